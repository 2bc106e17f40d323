/*
 * Reads the tables of an HTML page into sheets in one forward pass, without building a tree. The
 * main loop in read_html moves through the decoded text and keeps a stack of open tables plus the
 * state of one current cell. Raw cell text gathers in a buffer; the cell's end tag has it decoded,
 * squashed and added to the innermost table. A closed table moves to the finished list, from which
 * the sheets are made and numbered at the end. Rows and cells are charged to the budget as they
 * are added, and going past it ends the read with a ReadProblem.
 */
#include "exchange/reader/formats/html_reader.h"

#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "exchange/reader/formats/decode_text.h"
#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/problems.h"

namespace vl::filereader {

namespace {

// A numeric reference can name any number, so zero, surrogates and values past 10FFFF are turned
// into U+FFFD before encoding.
void put_code_point(std::string& out, uint32_t cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Built once, on the first call. The keys are views of string literals, which live as long as the
// program. Names are case-sensitive: "eacute" and "Eacute" are different letters.
const std::unordered_map<std::string_view, uint32_t>& named_entities() {
    static const std::unordered_map<std::string_view, uint32_t> m = {
        {"amp", '&'},      {"lt", '<'},       {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
        {"nbsp", 0xA0},    {"copy", 0xA9},    {"reg", 0xAE},     {"trade", 0x2122}, {"deg", 0xB0},
        {"plusmn", 0xB1},  {"middot", 0xB7},  {"times", 0xD7},   {"divide", 0xF7},  {"para", 0xB6},
        {"sect", 0xA7},    {"laquo", 0xAB},   {"raquo", 0xBB},   {"lsquo", 0x2018}, {"rsquo", 0x2019},
        {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"sbquo", 0x201A}, {"bdquo", 0x201E}, {"ndash", 0x2013},
        {"mdash", 0x2014}, {"hellip", 0x2026}, {"bull", 0x2022}, {"euro", 0x20AC},  {"pound", 0xA3},
        {"yen", 0xA5},     {"cent", 0xA2},    {"curren", 0xA4},  {"rupee", 0x20B9}, {"percnt", '%'},
        {"num", '#'},      {"dollar", '$'},   {"comma", ','},    {"period", '.'},   {"colon", ':'},
        {"semi", ';'},     {"lpar", '('},     {"rpar", ')'},     {"sol", '/'},      {"bsol", '\\'},
        {"ensp", 0x2002},  {"emsp", 0x2003},  {"thinsp", 0x2009}, {"zwnj", 0x200C}, {"zwj", 0x200D},
        {"shy", 0xAD},     {"iexcl", 0xA1},   {"iquest", 0xBF},  {"frac12", 0xBD},  {"frac14", 0xBC},
        {"frac34", 0xBE},  {"sup2", 0xB2},    {"sup3", 0xB3},    {"micro", 0xB5},   {"acute", 0xB4},
        {"eacute", 0xE9},  {"Eacute", 0xC9},  {"aacute", 0xE1},  {"agrave", 0xE0},  {"egrave", 0xE8},
        {"ccedil", 0xE7},  {"uuml", 0xFC},    {"ouml", 0xF6},    {"auml", 0xE4},    {"szlig", 0xDF},
        {"ntilde", 0xF1},  {"iacute", 0xED},  {"oacute", 0xF3},  {"uacute", 0xFA},  {"larr", 0x2190},
        {"rarr", 0x2192},  {"uarr", 0x2191},  {"darr", 0x2193},  {"check", 0x2713}, {"minus", 0x2212},
    };
    return m;
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Every run of white space (the no-break space too) made one blank; trimmed.
std::string squash(std::string_view s) {
    std::string out;
    bool pending = false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool ws = space(s[i]);
        size_t skip = 1;
        // C2 A0 is the no-break space in UTF-8. References must be decoded before this runs, or
        // "&nbsp;" would not count as white space.
        if (!ws && s[i] == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
            ws = true;
            skip = 2;
        }
        if (ws) {
            // A blank is only owed here and is written when the next visible character comes, and
            // none is owed before the first one. That trims both ends: "  a \n b " gives "a b".
            pending = !out.empty();
            i += skip - 1;
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += s[i];
    }
    return out;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower needs a value in the unsigned char range; a plain negative char would be undefined
    // behaviour.
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct Table {
    std::vector<CellRow> rows;
};

}  // namespace

// Works in a single pass and never decodes its own output, so "&amp;lt;" gives "&lt;" and not "<".
// A reference it does not know stays as written.
std::string decode_entities(std::string_view t) {
    if (t.find('&') == std::string_view::npos) return std::string(t);
    std::string out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size();) {
        if (t[i] != '&') {
            out += t[i++];
            continue;
        }
        size_t j = i + 1;
        if (j < t.size() && t[j] == '#') {
            ++j;
            bool hex = j < t.size() && (t[j] == 'x' || t[j] == 'X');
            if (hex) ++j;
            size_t start = j;
            uint64_t v = 0;
            // At most eight digits are read, which keeps v far from overflow. For "&#233;" v goes
            // 2, 23, 233.
            while (j < t.size() && j - start < 8 &&
                   (hex ? std::isxdigit(static_cast<unsigned char>(t[j])) : std::isdigit(static_cast<unsigned char>(t[j])))) {
                char c = t[j];
                v = v * (hex ? 16 : 10) + uint64_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
                ++j;
            }
            // With no digits, as in "&#;", control falls to the end of the loop, which copies the
            // "&" alone and goes on after it.
            if (j > start) {
                if (j < t.size() && t[j] == ';') ++j;
                put_code_point(out, v > 0x10FFFF ? 0xFFFD : uint32_t(v));
                i = j;
                continue;
            }
        } else {
            size_t start = j;
            while (j < t.size() && j - start < 10 && std::isalnum(static_cast<unsigned char>(t[j]))) ++j;
            // The whole run of up to ten letters and digits is looked up, not its longest known
            // start: "&ampx" stays as it is, while "&amp x" is decoded.
            auto it = named_entities().find(t.substr(start, j - start));
            if (j > start && it != named_entities().end()) {
                // The semicolon is optional, and is swallowed when present.
                if (j < t.size() && t[j] == ';') ++j;
                put_code_point(out, it->second);
                i = j;
                continue;
            }
        }
        out += t[i++];
    }
    return out;
}

Sheets read_html(std::string_view data, CellLimits limits) {
    std::string owned;
    // s may be a view into owned, so owned must stay unchanged for the whole read.
    const std::string_view s = decoded_text(data, owned);
    std::vector<Table> open;
    std::vector<Table> done;
    // One cell state serves every open table, so a cell that starts in a nested table takes over
    // from the outer cell and drops its text so far.
    bool in_cell = false;
    std::string buffer;
    int colspan = 1;
    CellBudget budget(limits);
    // Charges are never given back, so rows dropped later at the table's end still count against
    // the limits.
    auto take = [&](size_t cells, size_t bytes) {
        if (!budget.take(cells, bytes)) throw ReadProblem(kTooManyCells);
    };
    auto add_row = [&](Table& t) {
        // A row counts as one cell besides the cells it holds, so a file of empty rows also
        // reaches the limit.
        take(1, sizeof(CellRow));
        t.rows.emplace_back();
    };

    auto close_cell = [&] {
        if (!in_cell) return;
        in_cell = false;
        // The table may have ended before its cell did; with no outer table left, the text has
        // nowhere to go.
        if (open.empty()) return;
        Table& t = open.back();
        // A nested table may have begun inside the cell and still have no row; back() on an empty
        // list would be undefined.
        if (t.rows.empty()) add_row(t);
        std::string v = squash(decode_entities(buffer));
        CellRow& row = t.rows.back();
        Cell cell = v.empty() ? Cell() : Cell(std::move(v));
        // Charged before anything is pushed. With colspan 3 that is three cells: the bytes of the
        // filled one plus two empty Cells.
        take(size_t(colspan), cell_bytes(cell) + size_t(colspan - 1) * sizeof(Cell));
        row.push_back(std::move(cell));
        // Null cells fill the rest of the span, so that later cells of the row keep their column.
        for (int k = 1; k < colspan; ++k) row.emplace_back();
    };

    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '<') {
            size_t j = s.find('<', i);
            if (j == std::string_view::npos) j = s.size();
            if (in_cell) {
                // A cell's text is copied twice more while it is cleaned.
                if (!budget.fits(3 * (buffer.size() + j - i))) throw ReadProblem(kTooManyCells);
                buffer.append(s.substr(i, j - i));
            }
            i = j;
            continue;
        }
        // A comment, a declaration or a processing instruction: skipped.
        if (s.compare(i, 4, "<!--") == 0) {
            // Must come before the general "<!" case, since a comment may hold ">". One that is
            // never closed runs to the end of the text.
            size_t j = s.find("-->", i + 4);
            i = j == std::string_view::npos ? s.size() : j + 3;
            continue;
        }
        if (i + 1 < s.size() && (s[i + 1] == '!' || s[i + 1] == '?')) {
            size_t j = s.find('>', i);
            i = j == std::string_view::npos ? s.size() : j + 1;
            continue;
        }
        bool closing = i + 1 < s.size() && s[i + 1] == '/';
        size_t n = i + (closing ? 2 : 1);
        size_t name_start = n;
        while (n < s.size() && (std::isalnum(static_cast<unsigned char>(s[n])) || s[n] == '-' || s[n] == ':')) ++n;
        if (n == name_start) {  // "<" that starts no tag is text
            if (in_cell) buffer += '<';
            ++i;
            continue;
        }
        std::string name = lower(s.substr(name_start, n - name_start));
        // Attributes, up to the tag's end (quotes may hold ">").
        int span = 1;
        size_t j = n;
        // Every round moves j on, even at a stray "=", which is read as an attribute with an empty
        // name. That keeps the loop from standing still on odd markup.
        while (j < s.size() && s[j] != '>') {
            if (space(s[j]) || s[j] == '/') {
                ++j;
                continue;
            }
            size_t an = j;
            while (j < s.size() && !space(s[j]) && s[j] != '=' && s[j] != '>' && s[j] != '/') ++j;
            std::string aname = lower(s.substr(an, j - an));
            while (j < s.size() && space(s[j])) ++j;
            std::string value;
            if (j < s.size() && s[j] == '=') {
                ++j;
                while (j < s.size() && space(s[j])) ++j;
                if (j < s.size() && (s[j] == '"' || s[j] == '\'')) {
                    char q = s[j++];
                    size_t vs = j;
                    while (j < s.size() && s[j] != q) ++j;
                    value = std::string(s.substr(vs, j - vs));
                    if (j < s.size()) ++j;
                } else {
                    // An unquoted value ends at white space or ">" only, so a "/" inside it is
                    // kept.
                    size_t vs = j;
                    while (j < s.size() && !space(s[j]) && s[j] != '>') ++j;
                    value = std::string(s.substr(vs, j - vs));
                }
            }
            if (aname == "colspan") {
                std::string v = decode_entities(value);
                // Two digits at most, so std::stoi can neither throw nor overflow. "3" gives 3,
                // while "45", "0" and "100" all give 1.
                bool digits = !v.empty() && v.size() <= 2;
                for (char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c));
                int cs = digits ? std::stoi(v) : 1;
                span = cs >= 1 && cs < 30 ? cs : 1;
            }
        }
        // A tag cut off by the end of the text is still acted on below; i then ends the loop.
        i = j < s.size() ? j + 1 : s.size();

        if (!closing && (name == "script" || name == "style")) {
            // Their contents are never text of a cell.
            std::string end = "</" + name;
            size_t k = i;
            for (;;) {
                // Only "</" followed by the same name, in either case, ends the contents. A "</b>"
                // inside a script is passed over.
                k = s.find("</", k);
                if (k == std::string_view::npos) {
                    k = s.size();
                    break;
                }
                if (lower(s.substr(k, end.size())) == end) break;
                k += 2;
            }
            size_t close = s.find('>', k);
            i = close == std::string_view::npos ? s.size() : close + 1;
            continue;
        }
        if (!closing) {
            if (name == "table") {
                // Checked before the push, so the stack never holds more than MAX_NESTING tables.
                if (open.size() >= size_t(MAX_NESTING)) throw ReadProblem(kTooDeep);
                open.emplace_back();
            } else if (name == "tr") {
                // A new row does not finish an open cell. Its text goes to whichever row is last
                // when the cell's end tag comes.
                if (!open.empty()) add_row(open.back());
            } else if (name == "td" || name == "th") {
                if (!open.empty()) {
                    if (open.back().rows.empty()) add_row(open.back());
                    in_cell = true;
                    buffer.clear();
                    colspan = span;
                }
            } else if (name == "br") {
                // Without this blank "a<br>b" would read "ab"; squash merges it with any white
                // space around it.
                if (in_cell) buffer += ' ';
            }
        } else {
            if (name == "td" || name == "th") {
                // Either end tag closes the current cell, whichever of the two opened it.
                close_cell();
            } else if (name == "table") {
                if (!open.empty()) {
                    Table t = std::move(open.back());
                    open.pop_back();
                    if (!t.rows.empty()) {
                        Table kept;
                        for (auto& r : t.rows) {
                            bool filled = false;
                            for (const auto& c : r) filled = filled || c.filled();
                            // Rows are kept whole, null cells included, so that columns stay in
                            // line.
                            if (filled) kept.rows.push_back(std::move(r));
                        }
                        // May be a table with no rows left, when all its cells were empty; it is
                        // passed over below.
                        done.push_back(std::move(kept));
                    }
                }
            }
        }
    }
    Sheets out;
    int number = 0;
    for (auto& t : done) {
        // Skipped before the number goes up, so the titles count without gaps.
        if (t.rows.empty()) continue;
        Sheet sh;
        sh.title = "Table " + std::to_string(++number);
        sh.rows = std::move(t.rows);
        out.push_back(std::move(sh));
    }
    // Also reached when tables were there but none had a filled cell.
    if (out.empty()) throw ReadProblem("No table was found in this web page (HTML) file.");
    return out;
}

}  // namespace vl::filereader
