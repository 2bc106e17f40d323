/*
 * Turns template text into a tree of nodes and renders that tree against JSON page values.
 * parse_into cuts the text up, check_sections verifies and drops the closing tags, and finish
 * prepares dotted names and section bodies; a syntax error is kept in the Template and thrown when
 * it is rendered. Renderer walks the tree with a stack of the values whose sections are open and
 * looks names up through it. Line tracks the line being written, so that lines of nothing but
 * section tags leave no blank line behind.
 */
#include "core/web/mustache.h"

#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

namespace vl::web::mustache {

namespace {

// Nothing stands for comments and delimiter changes, which write no text. SectionEnd exists during
// parsing; check_sections removes it from a tree that passes.
enum class Kind : uint8_t { Text, Newline, Var, Raw, Section, Inverted, SectionEnd, Partial, Nothing };

struct Node;

// A section's own text parsed as a template of its own, made the first time a
// lambda asks for it.
struct Body {
    std::once_flag once;
    std::shared_ptr<const Template> parsed;
};

struct Node {
    Kind kind = Kind::Text;
    std::string text;               // the text, or the tag's name
    std::vector<std::string> path;  // the parts of a dotted name
    std::vector<Node> children;     // of a section
    std::string section_text;       // of a section: its text as written
    std::string open, close;        // of a section: the delimiters its text is in
    std::unique_ptr<Body> body;     // of a section
    size_t position = 0;
};

std::string trim_blanks(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

// "a.b.c" into its parts, as std::getline splits them (an empty last part is dropped).
std::vector<std::string> split_dots(const std::string& s) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < s.size()) {
        size_t dot = s.find('.', pos);
        if (dot == std::string::npos) dot = s.size();
        out.push_back(s.substr(pos, dot - pos));
        pos = dot + 1;
    }
    return out;
}

}  // namespace

class Template {
public:
    std::vector<Node> nodes;
    std::string error;
};

namespace {

bool delimiter_ok(const std::string& d) {
    for (char c : d)
        if (c == '=' || std::isspace(static_cast<unsigned char>(c))) return false;
    return true;
}

// Reads the inside of a delimiter tag, equals signs included: "=<% %>=" gives "<%" and "%>". Both
// strings stay as they were on failure. A third word is refused, since the second part would then
// contain a space.
bool set_delimiters(const std::string& contents, std::string& open, std::string& close) {
    if (contents.size() < 5 || contents.back() != '=') return false;
    std::string inner = trim_blanks(std::string_view(contents).substr(1, contents.size() - 2));
    size_t space = inner.find(' ');
    if (space == std::string::npos) return false;
    size_t rest = inner.find_first_not_of(' ', space + 1);
    if (rest == std::string::npos) return false;
    std::string b = inner.substr(0, space), e = inner.substr(rest);
    if (!delimiter_ok(b) || !delimiter_ok(e)) return false;
    open = b;
    close = e;
    return true;
}

// Sets kind and name from the trimmed contents. A leading mark is cut off with the blanks after
// it, so "# items" names "items"; inside triple braces marks have no meaning and the contents are
// the name.
void tag_of(bool unescaped, const std::string& contents, Node& n) {
    if (unescaped) {
        n.kind = Kind::Raw;
        n.text = contents;
        return;
    }
    if (contents.empty()) {
        n.kind = Kind::Var;
        return;
    }
    switch (contents[0]) {
        case '#': n.kind = Kind::Section; break;
        case '^': n.kind = Kind::Inverted; break;
        case '/': n.kind = Kind::SectionEnd; break;
        case '>': n.kind = Kind::Partial; break;
        case '&': n.kind = Kind::Raw; break;
        case '!': n.kind = Kind::Nothing; break;
        default: n.kind = Kind::Var; break;
    }
    n.text = n.kind == Kind::Var ? contents : trim_blanks(std::string_view(contents).substr(1));
}

// Every section ends with its own closing tag, which is then dropped.
bool check_sections(std::vector<Node>& nodes, std::string& error) {
    for (auto& n : nodes) {
        if (n.kind != Kind::Section && n.kind != Kind::Inverted) continue;
        // The parser puts a closing tag last among the children of the innermost open section,
        // whatever its name. So a missing closer and a wrong one, as in "{{#a}}x{{/b}}", are both
        // reported here as "a" being unclosed.
        if (n.children.empty() || n.children.back().kind != Kind::SectionEnd || n.children.back().text != n.text) {
            error = "Unclosed section \"" + n.text + "\" at " + std::to_string(n.position);
            return false;
        }
        n.children.pop_back();
        if (!check_sections(n.children, error)) return false;
    }
    return true;
}

// Partial names get no path, so a dot in one is an ordinary character. Bodies are created empty
// here because rendering sees the nodes as const and needs the once_flag in place.
void finish(std::vector<Node>& nodes) {
    for (auto& n : nodes) {
        if ((n.kind == Kind::Var || n.kind == Kind::Raw || n.kind == Kind::Section || n.kind == Kind::Inverted) &&
            n.text.size() > 1 && n.text.find('.') != std::string::npos)
            n.path = split_dots(n.text);
        if (n.kind == Kind::Section || n.kind == Kind::Inverted) {
            n.body = std::make_unique<Body>();
            finish(n.children);
        }
    }
}

// Walks the text once, adding each node to the innermost open section. The delimiters are copies,
// since a delimiter tag changes them for the rest of the text, even past the end of its section.
// After an error finish has not run, so the tree must not be rendered.
void parse_into(std::string_view in, std::string open, std::string close, Template& t) {
    bool braces = open == "{{" && close == "}}";
    std::vector<Node*> sections{nullptr};
    std::vector<size_t> starts;
    auto here = [&]() -> std::vector<Node>& { return sections.back() ? sections.back()->children : t.nodes; };
    std::string text;
    size_t text_at = 0;
    auto flush_text = [&] {
        if (text.empty()) return;
        Node n;
        n.text = std::move(text);
        n.position = text_at;
        here().push_back(std::move(n));
        text.clear();
    };
    for (size_t pos = 0; pos != in.size();) {
        if (in.compare(pos, open.size(), open) != 0) {
            // Length of the line break here: 2 for CR LF, 1 for a lone CR or LF, 0 for any other
            // character. Breaks get nodes of their own because end_line decides on each one.
            size_t nl = in[pos] == '\r' ? (pos + 1 < in.size() && in[pos + 1] == '\n' ? 2 : 1) : (in[pos] == '\n');
            if (nl) {
                flush_text();
                Node n;
                n.kind = Kind::Newline;
                n.text = std::string(in.substr(pos, nl));
                n.position = pos;
                here().push_back(std::move(n));
                pos += nl;
            } else {
                if (text.empty()) text_at = pos;
                text.push_back(in[pos++]);
            }
            continue;
        }
        flush_text();
        const size_t start = pos;
        size_t inside = start + open.size();
        // The position test comes before the index: when the text ends in "{{" there is no byte
        // after it to read.
        const bool triple = braces && start != in.size() - 2 && in[inside] == open[0];
        // The conditional yields a new string, so this is a copy of close. It has to be:
        // set_delimiters may change close before pos moves on by the old length. For "{{=| |=}}"
        // that length is 2, while the new delimiter has 1.
        const std::string& end = triple ? std::string("}}}") : close;
        if (triple) ++inside;
        size_t stop = in.find(end, inside);
        if (stop == std::string_view::npos) {
            t.error = "Unclosed tag at " + std::to_string(start);
            return;
        }
        const std::string contents = trim_blanks(in.substr(inside, stop - inside));
        Node n;
        n.position = start;
        if (!contents.empty() && contents[0] == '=') {
            if (!set_delimiters(contents, open, close)) {
                t.error = "Invalid set delimiter tag at " + std::to_string(start);
                return;
            }
            braces = open == "{{" && close == "}}";
            n.kind = Kind::Nothing;
        } else {
            tag_of(triple, contents, n);
        }
        pos = stop + end.size();
        const Kind kind = n.kind;
        if (kind == Kind::Section || kind == Kind::Inverted) {
            // The delimiters in force right after the opening tag, which body_of needs to read the
            // same text again.
            n.open = open;
            n.close = close;
        }
        here().push_back(std::move(n));
        if (kind == Kind::Section || kind == Kind::Inverted) {
            // The pointer stays valid while the section is open: new nodes go into its children,
            // so the list that holds it does not grow until it is popped.
            sections.push_back(&here().back());
            starts.push_back(pos);
        } else if (kind == Kind::SectionEnd) {
            if (sections.size() == 1) {
                t.error = "Unopened section \"" + here().back().text + "\" at " + std::to_string(start);
                return;
            }
            sections.back()->section_text = std::string(in.substr(starts.back(), start - starts.back()));
            sections.pop_back();
            starts.pop_back();
        }
    }
    flush_text();
    if (check_sections(t.nodes, t.error)) finish(t.nodes);
}

// ---------------------------------------------------------------- rendering

// What a name stands for.
struct Value {
    enum Kind : uint8_t { None, Root, Json_, Lambda, Partial } kind = None;
    const Json* j = nullptr;
    const std::string* name = nullptr;  // of a lambda
    explicit operator bool() const { return kind != None; }
};

// The line being written: `start` is where it began in `out`, `section` says
// whether a section tag was rendered on it (a line of only those and blanks
// is left out).
struct Line {
    std::string& out;
    size_t start = 0;
    bool section = false;
};

// Limit on partials inside partials: the 101st level throws. A partial that includes itself
// without end would otherwise use up the stack.
constexpr int kMaxDepth = 100;

struct Renderer {
    const Json& root;
    Names& names;
    std::vector<Value> stack;
    int depth = 0;

    // The page values are searched first: most names are found there, and a
    // lambda only stands for a name the page values do not have.
    Value at_root(const std::string& name) const {
        auto it = root.find(name);
        if (it == root.end() && names.has_lambda(name)) return {Value::Lambda, nullptr, &name};
        if (names.partial(name)) return {Value::Partial, nullptr, &name};
        if (it != root.end()) return {Value::Json_, &*it, nullptr};
        return {};
    }

    Value get(const Value& in, const std::string& name) const {
        if (in.kind == Value::Root) return at_root(name);
        if (in.kind == Value::Json_ && in.j->is_object()) {
            auto it = in.j->find(name);
            if (it != in.j->end()) return {Value::Json_, &*it, nullptr};
        }
        return {};
    }

    // Searches from the innermost value outwards. A dotted name must resolve completely from one
    // stack entry: for "a.b", an inner "a" without "b" is passed over and the search goes on
    // outside. A key holding null counts as found and hides an outer key of the same name.
    Value lookup(const Node& n) const {
        if (n.text.size() == 1 && n.text[0] == '.') return stack.back();
        for (auto f = stack.rbegin(); f != stack.rend(); ++f) {
            if (n.path.empty()) {
                if (Value v = get(*f, n.text)) return v;
                continue;
            }
            Value v = *f;
            for (const auto& part : n.path)
                if (!(v = get(v, part))) break;
            if (v) return v;
        }
        return {};
    }

    // Zero, an empty string and an empty object are not false, so "{{#count}}" with 0 is rendered.
    // A missing name is not covered here; the callers test for it first.
    static bool is_false(const Value& v) {
        if (v.kind != Value::Json_) return false;
        switch (v.j->type()) {
            case Json::value_t::object:
            case Json::value_t::array:
            case Json::value_t::string:
            case Json::value_t::number_integer:
            case Json::value_t::number_unsigned:
            case Json::value_t::number_float:
                return false;
            case Json::value_t::boolean:
                return !v.j->get<bool>();
            default:
                return true;
        }
    }
    static bool is_empty_list(const Value& v) { return v.kind == Value::Json_ && v.j->is_array() && v.j->empty(); }

    // The text of a value shown as text (strings and numbers), or false.
    static bool text_of(const Json& j, std::string& tmp, const std::string*& text) {
        switch (j.type()) {
            case Json::value_t::string:
                // No copy is made: the pointer leads into the page values. For numbers it leads to
                // tmp, which must therefore live as long as the text is used.
                text = &j.get_ref<const std::string&>();
                return true;
            case Json::value_t::number_integer:
                tmp = std::to_string(j.get<int64_t>());
                break;
            case Json::value_t::number_unsigned:
                tmp = std::to_string(j.get<uint64_t>());
                break;
            case Json::value_t::number_float:
                tmp = j.dump();
                break;
            default:
                return false;
        }
        text = &tmp;
        return true;
    }

    // Decides on a line once its newline is reached. With a section tag on it and nothing but
    // blanks written, it is cut back to its start and the newline left out. A blank line without
    // such a tag keeps its newline.
    static void end_line(Line& l, std::string_view newline) {
        bool blank = l.section;
        for (size_t i = l.start; blank && i < l.out.size(); ++i) blank = l.out[i] == ' ' || l.out[i] == '\t';
        if (blank)
            l.out.resize(l.start);
        else
            l.out.append(newline);
        l.start = l.out.size();
        l.section = false;
    }

    // Renders the children once per list item, otherwise once. The mark is set before and after
    // each walk because end_line clears it between the opening and closing tags. With a = [1,2],
    // the three lines "{{#a}}", "x" and "{{/a}}" give "x" twice and no blank lines. A missing
    // value, possible for an inverted section, adds no stack entry.
    void section(const Node& n, const Value& v, Line& l) {
        if (v.kind == Value::Json_ && v.j->is_array() && !v.j->empty()) {
            for (const auto& item : *v.j) {
                l.section = true;
                stack.push_back({Value::Json_, &item, nullptr});
                walk(n.children, l);
                stack.pop_back();
                l.section = true;
            }
        } else if (v) {
            l.section = true;
            stack.push_back(v);
            walk(n.children, l);
            stack.pop_back();
            l.section = true;
        } else {
            l.section = true;
            walk(n.children, l);
            l.section = true;
        }
    }

    const Template& body_of(const Node& n) {
        // Parsing waits until a lambda asks, since other sections are rendered from their
        // children. call_once lets threads sharing the template parse the body a single time.
        std::call_once(n.body->once, [&] {
            auto t = std::make_shared<Template>();
            parse_into(n.section_text, n.open, n.close, *t);
            n.body->parsed = std::move(t);
        });
        return *n.body->parsed;
    }

    // Renders a lambda's section into a string of its own. The value stack is shared, so names
    // mean what they mean around the section, while a separate Line leaves the outer line's state
    // alone.
    std::string render_alone(const Template& t) {
        if (!t.error.empty()) throw TemplateError(t.error);
        std::string s;
        Line l{s};
        walk(t.nodes, l);
        end_line_last(l);
        return s;
    }

    // The end of the text has no newline to trigger end_line, so blanks beside a last section tag
    // are removed here.
    static void end_line_last(Line& l) {
        if (!l.section) return;
        for (size_t i = l.start; i < l.out.size(); ++i)
            if (l.out[i] != ' ' && l.out[i] != '\t') return;
        l.out.resize(l.start);
    }

    // The name may stand for a template from names or for a page value, whose text is parsed on
    // each use with the standard delimiters. An unknown name writes nothing. Output goes to the
    // caller's Line, so blanks before the tag precede the first line and are not repeated on later
    // ones.
    void partial(const Node& n, Line& l) {
        Value v;
        for (auto f = stack.rbegin(); f != stack.rend() && !v; ++f) v = get(*f, n.text);
        if (!v || v.kind == Value::Lambda || v.kind == Value::Root) return;
        std::shared_ptr<const Template> own;
        const Template* t = nullptr;
        if (v.kind == Value::Partial) {
            t = names.partial(n.text);
        } else {
            std::string tmp;
            const std::string* text = nullptr;
            if (!text_of(*v.j, tmp, text)) return;
            own = parse(*text);
            t = own.get();
        }
        if (!t) return;
        if (!t->error.empty()) throw TemplateError(t->error);
        if (++depth > kMaxDepth) throw TemplateError("Partials nested too deeply at \"" + n.text + "\"");
        walk(t->nodes, l);
        --depth;
    }

    void walk(const std::vector<Node>& nodes, Line& l) {
        std::string tmp;
        for (const Node& n : nodes) {
            switch (n.kind) {
                case Kind::Text:
                    l.out.append(n.text);
                    break;
                case Kind::Newline:
                    end_line(l, n.text);
                    break;
                case Kind::Var:
                case Kind::Raw: {
                    Value v = lookup(n);
                    if (v.kind == Value::Lambda)
                        throw TemplateError("Lambda with render argument is not allowed for regular variables");
                    const std::string* text = nullptr;
                    if (v.kind != Value::Json_ || !text_of(*v.j, tmp, text)) break;
                    if (n.kind == Kind::Var)
                        append_escaped(l.out, *text);
                    else
                        l.out.append(*text);
                    break;
                }
                case Kind::Section: {
                    Value v = lookup(n);
                    if (!v) break;
                    if (v.kind == Value::Lambda) {
                        // The lambda gets the section's text as written and a callback that
                        // renders it; what it returns is added without escaping.
                        l.out.append(names.call_lambda(*v.name, n.section_text,
                                                       [&] { return render_alone(body_of(n)); }));
                    } else if (!is_false(v) && !is_empty_list(v)) {
                        section(n, v, l);
                    }
                    break;
                }
                case Kind::Inverted: {
                    Value v = lookup(n);
                    if (!v || is_false(v) || is_empty_list(v)) section(n, v, l);
                    break;
                }
                case Kind::Partial:
                    partial(n, l);
                    break;
                default:
                    break;
            }
        }
    }
};

// Characters that need escaping, and what they become.
struct EscapeTable {
    bool special[256] = {};
    EscapeTable() {
        for (unsigned char c : std::string_view("&<>\"'")) special[c] = true;
    }
};
const EscapeTable kEscape;

}  // namespace

std::shared_ptr<const Template> parse(std::string_view text) {
    auto t = std::make_shared<Template>();
    parse_into(text, "{{", "}}", *t);
    if (!t->error.empty()) t->nodes.clear();
    return t;
}

const std::string& error_of(const Template& t) { return t.error; }

std::string render(const Template& t, const Json& root, Names& names) {
    if (!t.error.empty()) throw TemplateError(t.error);
    Renderer r{root, names, {}, 0};
    r.stack.reserve(16);
    r.stack.push_back({Value::Root, &root, nullptr});
    std::string out;
    out.reserve(16 * 1024);
    Line l{out};
    r.walk(t.nodes, l);
    Renderer::end_line_last(l);
    return out;
}

// Copies the stretches between special characters whole: "a<b" is added as "a", "&lt;" and "b".
// The text must not point into out, whose storage may move as it grows.
void append_escaped(std::string& out, std::string_view s) {
    const char* p = s.data();
    const char* end = p + s.size();
    out.reserve(out.size() + s.size());
    while (p < end) {
        const char* run = p;
        while (p < end && !kEscape.special[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, size_t(p - run));
        if (p == end) break;
        switch (*p++) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            // The apostrophe is the one character left for this case. A character added to
            // EscapeTable needs a case of its own, or it would come out as an apostrophe.
            default: out.append("&apos;"); break;
        }
    }
}

}  // namespace vl::web::mustache
