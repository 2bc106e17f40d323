/*
 * Turns strings, marked up or plain, into positioned lines of glyphs, measures them and draws them
 * with Cairo. Mark-up is rewritten into Pango's own and laid out by Pango; printable ASCII that
 * needs no wrapping is shaped directly, or put together from glyphs learned earlier. While a
 * TextCacheScope is alive on the thread, results are kept in its TextCache; otherwise a layout is
 * built per call. Either way a TextBlock comes out, whose lines hold a Pango line or a GlyphLine,
 * and show_line draws both kinds at the current point. Pango contexts belong to one thread, while
 * learned glyphs are shared by the process under locks.
 */
#include "pdf/layout/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "core/base/markup_escape.h"

namespace vl::layout {

// Takes exactly six hex digits in either case, with or without one leading '#'; any other length
// or character gives nullopt, so a caller can tell a bad colour from black. "#ff8000" gives 255,
// 128 and 0, stored as 1.0, about 0.502 and 0.0, with alpha 1.
std::optional<Color> Color::parse_hex(std::string_view t) {
    if (!t.empty() && t[0] == '#') t.remove_prefix(1);
    if (t.size() != 6) return std::nullopt;
    int v[3];
    for (int i = 0; i < 3; ++i) {
        int n = 0;
        for (int k = 0; k < 2; ++k) {
            char c = t[i * 2 + k];
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else
                return std::nullopt;
            // The first digit is worth sixteen times the second: "1a" goes 1, then 1 * 16 + 10 =
            // 26.
            n = n * 16 + d;
        }
        v[i] = n;
    }
    return Color{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, 1};
}

// For callers that need some colour whatever the text: unreadable text gives black, with no sign
// that it failed. Use parse_hex where that matters.
Color Color::hex(std::string_view text) { return parse_hex(text).value_or(kBlack); }

// Alpha is not written. Components are clamped before scaling, so the result keeps two digits per
// channel, and rounding to the nearest step gives back the bytes parse_hex read: 26 / 255 * 255
// becomes 26 again, and 0.5 becomes 128, or "80".
std::string Color::to_hex() const {
    auto c = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    // Room for '#', six digits and the closing zero byte.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c(r), c(g), c(b));
    return buf;
}

// Case does not matter, and both spellings of centre are taken. An unknown or empty name falls
// back to Left instead of failing.
Align align_from_name(std::string_view n) {
    std::string u;
    for (char c : n) u += char(std::toupper(static_cast<unsigned char>(c)));
    if (u == "RIGHT") return Align::Right;
    if (u == "CENTER" || u == "CENTRE") return Align::Center;
    if (u == "JUSTIFY") return Align::Justify;
    return Align::Left;
}

// Gives up one reference; the object lives on while others hold it.
void GObjectDeleter::operator()(void* p) const {
    if (p) g_object_unref(p);
}

namespace {

// Holds the thread's one Pango context. Its settings decide every measurement, so layouts from
// different threads agree only because each context is set up alike.
struct ThreadContext {
    PangoContext* ctx = nullptr;
    ThreadContext() {
        // A font map of our own per thread: Pango font maps are not thread-safe.
        PangoFontMap* map = pango_cairo_font_map_new();
        ctx = pango_font_map_create_context(map);
        g_object_unref(map);  // the context keeps it
        cairo_font_options_t* fo = cairo_font_options_create();
        // With metrics hinting off, advances keep their fractions instead of being rounded to
        // whole pixels, so text measures in proportion to its size.
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(ctx, fo);
        cairo_font_options_destroy(fo);
        // At 72 dots per inch a point is one Cairo unit, so sizes given in points inside mark-up
        // match the absolute size that font_description sets.
        pango_cairo_context_set_resolution(ctx, 72.0);
        // Pango rounds glyph positions to whole units by default, which would move letters at
        // small sizes and undo the unhinted metrics.
        pango_context_set_round_glyph_positions(ctx, FALSE);
        // A fixed language keeps font choice and shaping from following the locale of the machine.
        pango_context_set_language(ctx, pango_language_from_string("en"));
    }
    ~ThreadContext() {
        if (ctx) g_object_unref(ctx);
    }
};

}  // namespace

// Made on the thread's first call and released when the thread ends. The pointer is borrowed:
// callers must not unref it, and should not hand it to another thread.
PangoContext* pango_context() {
    thread_local ThreadContext tc;
    return tc.ctx;
}

// The caller owns the result and frees it with pango_font_description_free. The size is absolute,
// in 1/1024 units, so the context's resolution does not scale it: size 10 is set as 10240.
PangoFontDescription* font_description(const std::string& family, double size, bool bold, bool italic) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family.c_str());
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

// The family list is read once for the process, on the first call, so a font installed later is
// not seen. The name must match exactly, case included. The lock covers both the first load and
// the lookups.
bool font_family_installed(const std::string& family) {
    static std::mutex mu;
    static std::set<std::string> names;
    static bool loaded = false;
    std::lock_guard lock(mu);
    if (!loaded) {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoFontFamily** fams = nullptr;
        int n = 0;
        pango_font_map_list_families(map, &fams, &n);
        for (int i = 0; i < n; ++i) names.insert(pango_font_family_get_name(fams[i]));
        // Frees just the array; the families belong to the map. Their names were copied into the
        // set above, so the map can go next.
        g_free(fams);
        g_object_unref(map);
        loaded = true;
    }
    return names.count(family) > 0;
}

std::string escape_markup(std::string_view text) {
    return vl::text::escape_markup(text, /*apostrophe=*/false);
}

namespace {

void append_utf8(std::string& out, uint32_t cp) {
    // Zero would end the C string later given to Pango, and surrogates and values past 0x10FFFF
    // have no valid UTF-8 form. Such a reference adds nothing to the text.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    char buf[8];
    int n = g_unichar_to_utf8(cp, buf);
    out.append(buf, n);
}

// Text content: decode our entities, re-escape for Pango.
void append_text(std::string& out, std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '&') {
            size_t semi = s.find(';', i);
            // At most nine characters may stand between '&' and ';', enough for "#x10FFFF" with
            // its eight. When the next semicolon is further off, the '&' is taken as ordinary text
            // and escaped on its own.
            if (semi != std::string_view::npos && semi - i <= 10) {
                std::string_view ent = s.substr(i + 1, semi - i - 1);
                std::string decoded;
                if (ent == "amp")
                    decoded = "&";
                else if (ent == "lt")
                    decoded = "<";
                else if (ent == "gt")
                    decoded = ">";
                else if (ent == "quot")
                    decoded = "\"";
                else if (ent == "apos")
                    decoded = "'";
                else if (ent == "nbsp")
                    decoded = "\xC2\xA0";
                else if (ent.size() > 1 && ent[0] == '#') {
                    // The length limit above leaves at most seven hex or eight decimal digits, so
                    // 32 bits cannot overflow before append_utf8 checks the range.
                    uint32_t cp = 0;
                    bool ok = true;
                    if (ent[1] == 'x' || ent[1] == 'X') {
                        for (size_t k = 2; k < ent.size() && ok; ++k) {
                            int d = g_ascii_xdigit_value(ent[k]);
                            if (d < 0)
                                ok = false;
                            else
                                cp = cp * 16 + d;
                        }
                        // A hex reference needs at least one digit after the 'x'; without one it
                        // is printed as written.
                        ok = ok && ent.size() > 2;
                    } else {
                        for (size_t k = 1; k < ent.size() && ok; ++k) {
                            if (!g_ascii_isdigit(ent[k]))
                                ok = false;
                            else
                                cp = cp * 10 + (ent[k] - '0');
                        }
                    }
                    // A well-formed reference is decoded: "#65" gives 'A'. One with a wrong digit
                    // keeps its source text, which is then escaped like any other.
                    if (ok)
                        append_utf8(decoded, cp);
                    else
                        decoded = std::string(s.substr(i, semi - i + 1));
                } else {
                    decoded = std::string(s.substr(i, semi - i + 1));  // unknown: print as written
                }
                // Escaped again after decoding, because the result is parsed once more by Pango: a
                // decoded '<' must reach it as an entity, not as the start of a tag. Named
                // entities Pango does not know, such as nbsp, arrive as their plain bytes.
                out += escape_markup(decoded);
                i = semi + 1;
                continue;
            }
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '\r') {
            // dropped; "\r\n" gives one line end
        } else {
            // Going byte by byte is sound in UTF-8: the bytes of a longer character are all 0x80
            // or above and cannot equal the ASCII signs tested here.
            out += c;
        }
        ++i;
    }
}

struct Attr {
    std::string name, value;
};

// A forgiving scan of what follows the tag name: values may be in double quotes, single quotes or
// none, with spaces around '='. Nothing is rejected here; span_attrs decides what is used.
// Repeated names are all kept, in their order.
std::vector<Attr> parse_attrs(std::string_view s) {
    std::vector<Attr> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        size_t start = i;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '-')) ++i;
        std::string name(s.substr(start, i - start));
        if (name.empty()) {
            // Steps over a character that cannot start a name; without this the loop would never
            // end on a stray sign.
            ++i;
            continue;
        }
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        // Stays empty for a bare name with no '=', and safe_attr_value later refuses empty values,
        // so such an attribute has no effect.
        std::string value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                char q = s[i++];
                size_t e = s.find(q, i);
                // A quote that is never closed takes the rest of the tag as its value. The index
                // then ends one past the end, which the bounds tests in the loops allow for.
                if (e == std::string_view::npos) e = s.size();
                value = std::string(s.substr(i, e - i));
                i = e + 1;
            } else {
                size_t vs = i;
                while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                value = std::string(s.substr(vs, i - vs));
            }
        }
        // Names compare without regard to case; values keep theirs, as font families need it.
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        out.push_back({name, value});
    }
    return out;
}

// Values are written between double quotes without escaping, so a quote or mark-up sign would make
// Pango refuse the whole text. Values that are empty or longer than 200 bytes are refused as well.
bool safe_attr_value(const std::string& v) {
    if (v.empty() || v.size() > 200) return false;
    for (char c : v)
        if (c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') return false;
    return true;
}

// The span attributes for a <font> or <span> tag.
std::string span_attrs(const std::vector<Attr>& attrs) {
    std::string out;
    for (const auto& a : attrs) {
        if (!safe_attr_value(a.value)) continue;
        // Four names for the family are accepted. The attributes are rewritten to Pango's names,
        // and names not listed in this chain are left out.
        if (a.name == "name" || a.name == "face" || a.name == "font" || a.name == "fontname") {
            std::string fam = a.value;
            bool bold = false;
            // A weight written as part of the name is taken off and set as an attribute:
            // "Foo-Bold" becomes family "Foo" with bold weight. A name made of the suffix alone is
            // left whole, so the family cannot become empty.
            for (const char* suffix : {"-Bold", "-bold", " Bold"}) {
                std::string sfx(suffix);
                if (fam.size() > sfx.size() && fam.compare(fam.size() - sfx.size(), sfx.size(), sfx) == 0) {
                    fam.resize(fam.size() - sfx.size());
                    bold = true;
                }
            }
            // Compared after the suffix is cut, so the bold form of this name is replaced too and
            // keeps its weight.
            if (fam == "Helvetica") fam = "Nimbus Sans";
            out += " font_family=\"" + fam + "\"";
            if (bold) out += " weight=\"bold\"";
        } else if (a.name == "color" || a.name == "colour" || a.name == "textcolor" || a.name == "fgcolor") {
            // Letters, digits and '#' cover colour names and hex colours. A value with any other
            // character is dropped and the text keeps the surrounding colour.
            bool ok = true;
            for (char c : a.value)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '#')) ok = false;
            if (ok) out += " foreground=\"" + a.value + "\"";
        } else if (a.name == "size" || a.name == "fontsize") {
            char* end = nullptr;
            // Reads the leading number and lets a unit follow, so "12pt" counts as 12. The result
            // is written in 1/1024 points: 9.5 gives 9728. Zero, negative, huge or unreadable
            // sizes leave the size as it was.
            double pt = std::strtod(a.value.c_str(), &end);
            if (end != a.value.c_str() && pt > 0 && pt < 1000)
                out += " size=\"" + std::to_string(long(std::lround(pt * PANGO_SCALE))) + "\"";
        } else if (a.name == "backcolor" || a.name == "bgcolor" || a.name == "background") {
            out += " background=\"" + a.value + "\"";
        }
    }
    return out;
}

}  // namespace

// Valid text is returned as it is. Pango expects valid UTF-8, so strings pass through here before
// they reach a layout.
std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
    char* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

// Scans from tag to tag, escaping the text between and rewriting the tags it knows, so that the
// output is well nested whatever the input. A tag ends at the first '>', even one inside a quoted
// value.
std::string to_pango_markup(std::string_view input) {
    // Broken bytes in data become U+FFFD instead of losing the whole text.
    const std::string valid = valid_utf8(input);
    std::string_view m = valid;
    std::string out;
    out.reserve(m.size() + 16);
    // Pango refuses tags that cross or stay open, so each opening tag written to the output has
    // its closing text kept here until it is written too.
    std::vector<std::string> open;  // pango closing tags, innermost last
    size_t i = 0;
    while (i < m.size()) {
        size_t lt = m.find('<', i);
        if (lt == std::string_view::npos) {
            append_text(out, m.substr(i));
            break;
        }
        append_text(out, m.substr(i, lt - i));
        size_t gt = m.find('>', lt);
        if (gt == std::string_view::npos) {  // a lone '<' prints as itself
            append_text(out, m.substr(lt));
            break;
        }
        std::string_view tag = m.substr(lt + 1, gt - lt - 1);
        // Moved past the tag before it is examined, so that every continue below makes progress.
        i = gt + 1;
        bool closing = !tag.empty() && tag[0] == '/';
        if (closing) tag.remove_prefix(1);
        // The slash is cut off before the name is read, so a break is recognised with or without
        // it.
        bool self_closing = !tag.empty() && tag.back() == '/';
        if (self_closing) tag.remove_suffix(1);
        size_t ne = 0;
        while (ne < tag.size() && std::isalnum(static_cast<unsigned char>(tag[ne]))) ++ne;
        std::string name(tag.substr(0, ne));
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (name.empty()) {  // "< 5" and the like: text, not a tag
            append_text(out, m.substr(lt, gt - lt + 1));
            continue;
        }
        // Handled before the open and closing forms are told apart: each form of a break gives one
        // line end, and nothing is pushed on the stack.
        if (name == "br") {
            out += '\n';
            continue;
        }
        std::string pango_open, pango_close;
        if (name == "b" || name == "strong")
            pango_open = "<b>", pango_close = "</b>";
        else if (name == "i" || name == "em")
            pango_open = "<i>", pango_close = "</i>";
        else if (name == "u")
            pango_open = "<u>", pango_close = "</u>";
        else if (name == "sub")
            pango_open = "<sub>", pango_close = "</sub>";
        else if (name == "super" || name == "sup")
            pango_open = "<sup>", pango_close = "</sup>";
        else if (name == "strike" || name == "s")
            pango_open = "<s>", pango_close = "</s>";
        else if (name == "font" || name == "span")
            pango_open = "<span" + span_attrs(parse_attrs(tag.substr(ne))) + ">", pango_close = "</span>";
        else
            continue;  // unknown tag: dropped
        if (closing) {
            // Close up to the matching tag; a stray closing tag is ignored.
            for (size_t k = open.size(); k-- > 0;) {
                // Compared by Pango's closing text, so tags with the same meaning close each
                // other: b ends strong, and span ends font. If b and then i are open and b is
                // closed, i is closed first and then b; the i is not opened again for the text
                // that follows.
                if (open[k] == pango_close) {
                    while (open.size() > k) {
                        out += open.back();
                        open.pop_back();
                    }
                    break;
                }
            }
        } else if (!self_closing) {
            out += pango_open;
            open.push_back(pango_close);
        }
    }
    // Tags left open run to the end of the text and are closed innermost first.
    while (!open.empty()) {
        out += open.back();
        open.pop_back();
    }
    return out;
}

namespace {

void set_layout_markup(PangoLayout* layout, std::string_view markup, const ParagraphStyle& style, double width) {
    // A width of zero or less means no wrapping. Otherwise lines break between words, and inside a
    // word only when it does not fit on a line by itself. The width is rounded down, so a line
    // never gets more room than was asked for.
    if (width > 0) {
        pango_layout_set_width(layout, int(std::floor(width * PANGO_SCALE)));
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    switch (style.alignment) {
        case Align::Center:
            pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
            break;
        case Align::Right:
            pango_layout_set_alignment(layout, PANGO_ALIGN_RIGHT);
            break;
        // Justify is a separate switch in Pango; the alignment stays left, which is how a
        // paragraph's last line then stands.
        case Align::Justify:
            pango_layout_set_justify(layout, TRUE);
            break;
        case Align::Left:
            break;
    }
    std::string pm = to_pango_markup(markup);
    GError* err = nullptr;
    PangoAttrList* attrs = nullptr;
    char* text = nullptr;
    // Splits the mark-up into bare text and attributes over byte ranges of it. The layout keeps
    // its own copy of the text and its own reference to the attributes, so both are released here.
    if (pango_parse_markup(pm.c_str(), -1, 0, &attrs, &text, nullptr, &err)) {
        pango_layout_set_text(layout, text, -1);
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);
        g_free(text);
    } else {
        // Refused mark-up, for instance with a colour name Pango does not know, is shown as its
        // source, tags included, so that the content is not lost.
        if (err) g_error_free(err);
        pango_layout_set_text(layout, valid_utf8(markup).c_str(), -1);
    }
}

}  // namespace

// The layout is bound to the calling thread's context. Its font comes from the style, and
// attributes in the mark-up apply on top of that for their own ranges.
LayoutPtr make_layout(std::string_view markup, const ParagraphStyle& style, double width) {
    LayoutPtr layout(pango_layout_new(pango_context()));
    PangoFontDescription* d = font_description(style.font_family, style.font_size, style.bold, style.italic);
    pango_layout_set_font_description(layout.get(), d);
    // The layout took a copy, so the description can be freed at once.
    pango_font_description_free(d);
    set_layout_markup(layout.get(), markup, style, width);
    return layout;
}

namespace {

// Plain text (no mark-up) in one upright font, not wrapped.
LayoutPtr plain_layout(std::string_view text, const PangoFontDescription* d) {
    LayoutPtr layout(pango_layout_new(pango_context()));
    pango_layout_set_font_description(layout.get(), d);
    pango_layout_set_text(layout.get(), valid_utf8(text).c_str(), -1);
    return layout;
}

LayoutPtr plain_layout(std::string_view text, const std::string& family, double size, bool bold) {
    PangoFontDescription* d = font_description(family, size, bold, false);
    LayoutPtr layout = plain_layout(text, d);
    pango_font_description_free(d);
    return layout;
}

// Takes the layout over, because the block's lines point into it: they stay valid as long as the
// block does. Offsets and widths are logical extents in points, and an empty text still gives one
// line.
TextBlockPtr block_of(LayoutPtr layout) {
    auto b = std::make_shared<TextBlock>();
    PangoLayoutIter* it = pango_layout_get_iter(layout.get());
    do {
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(it, nullptr, &logical);
        TextLine li;
        // The read-only call promises that the line is not changed, which lets Pango keep what it
        // has cached for the layout.
        li.pango = pango_layout_iter_get_line_readonly(it);
        li.x_offset = double(logical.x) / PANGO_SCALE;
        li.width = double(logical.width) / PANGO_SCALE;
        b->max_line_w = std::max(b->max_line_w, li.width);
        b->lines.push_back(li);
    } while (pango_layout_iter_next_line(it));
    pango_layout_iter_free(it);
    b->layout = std::move(layout);
    return b;
}

// The text that engine mark-up shows when it is printable ASCII with no tags
// and no entities but &amp; &lt; &gt; &quot; &apos;; false for anything else.
bool plain_ascii(std::string_view markup, std::string& out) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    out.clear();
    for (size_t i = 0; i < markup.size(); ++i) {
        char c = markup[i];
        // Bytes of 0x80 and above fail here whether char is signed, and they are negative, or
        // unsigned, and they are above 0x7e.
        if (c < 0x20 || c > 0x7e || c == '<') return false;
        if (c == '&') {
            bool known = false;
            for (const auto& [name, ch] : kEntities) {
                if (markup.substr(i, name.size()) == name) {
                    out += ch;
                    // One less than the entity's length, as the loop adds the last step.
                    i += name.size() - 1;
                    known = true;
                    break;
                }
            }
            if (!known) return false;
            continue;
        }
        out += c;
    }
    // Empty text is left to a layout, which gives an empty line its extents; shaping it would
    // yield no glyphs.
    return !out.empty();
}

// Engine mark-up that is plain ASCII text wrapped, as a whole, in bold,
// italic and colour tags (<b>, <strong>, <i>, <em>, <font color="#rrggbb">):
// what the paragraph helpers write for labels.
struct PlainSpan {
    bool bold = false, italic = false, has_color = false;
    Color color;
    std::string text;
};

// Strips opening tags from the front, then demands their closing tags in reverse order with
// nothing after them. A tag in the middle, or text outside the outer pair, gives false. On false
// `out` may be partly filled, so callers must drop it.
bool plain_span(std::string_view m, PlainSpan& out) {
    std::vector<std::string_view> closers;
    while (!m.empty() && m[0] == '<') {
        size_t gt = m.find('>');
        if (gt == std::string_view::npos) return false;
        std::string_view tag = m.substr(1, gt - 1);
        if (tag == "b" || tag == "strong") {
            out.bold = true;
            closers.push_back(tag == "b" ? "</b>" : "</strong>");
        } else if (tag == "i" || tag == "em") {
            out.italic = true;
            closers.push_back(tag == "i" ? "</i>" : "</em>");
        } else if (tag.size() == 20 && tag.substr(0, 12) == "font color=\"" && tag[12] == '#' && tag.back() == '"') {
            auto c = Color::parse_hex(tag.substr(12, 7));
            if (!c) return false;
            out.has_color = true;
            // With nested colour tags the inner one is read last and wins, as it does in Pango.
            out.color = *c;
            closers.push_back("</font>");
        } else {
            return false;
        }
        m.remove_prefix(gt + 1);
    }
    // With no further tag `lt` is npos and the body is the whole rest; the closing tags are then
    // still owed if there were openers, so the loop below returns false.
    size_t lt = m.find('<');
    std::string_view body = m.substr(0, lt);
    m.remove_prefix(body.size());
    for (size_t k = closers.size(); k-- > 0;) {
        if (m.substr(0, closers[k].size()) != closers[k]) return false;
        m.remove_prefix(closers[k].size());
    }
    return m.empty() && plain_ascii(body, out.text);
}

bool printable_ascii(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < 0x20 || c > 0x7e) return false;
    return true;
}

struct GlyphStringDeleter {
    void operator()(PangoGlyphString* g) const { pango_glyph_string_free(g); }
};

}  // namespace

namespace {

// Printable ASCII as its characters' own glyphs side by side: the glyph and
// advance of each character shaped alone, and which runs of two and three
// characters shape to exactly their characters' glyphs (no kerning, ligature
// or other context between them). A text whose every such run does is placed
// from these without shaping it whole: most of a long table's once-seen
// texts (amounts, balances, voucher numbers). Learned once per font for the
// process, as every thread's fonts of one description are the same font.
struct Alone {
    int glyph = -1;  // -1 not shaped yet; -2 not one plain glyph alone
    int width = 0, x_offset = 0, y_offset = 0;
};
struct Runs {
    // Indexed by character code; the callers pass printable ASCII, 0x20 to 0x7e.
    Alone alone[128];
    std::unordered_map<uint32_t, bool> clean;  // a run of 2 or 3 characters -> as its parts
};
struct LearnedRuns {
    // Guards both tables. TextCache::Font::assembled holds it from the first lookup to the last,
    // since shaping a new run writes to them.
    std::mutex mu;
    // Kept apart by script, because the same characters may shape differently under another
    // script's font rules.
    Runs runs[2];  // with the Common analysis, with the Latin one
};

// The key is the description of the font actually loaded, size included, so that caches on
// different threads find the same entry for the same font.
LearnedRuns& learned_runs(PangoFont* font) {
    static std::mutex mu;
    static std::unordered_map<std::string, std::unique_ptr<LearnedRuns>> all;
    PangoFontDescription* d = pango_font_describe_with_absolute_size(font);
    char* name = pango_font_description_to_string(d);
    std::string key = name;
    g_free(name);
    pango_font_description_free(d);
    std::lock_guard lock(mu);
    auto& slot = all[key];
    // Boxed so that its address survives growth of the map. Entries are never removed, so the
    // reference stays good after the lock is released, and fonts keep it as a bare pointer.
    if (!slot) slot = std::make_unique<LearnedRuns>();
    return *slot;
}

}  // namespace

// A font of the cache: its description and, once probed, the analysis a
// layout gives printable ASCII in it (one item: Latin when the text has a
// letter, Common otherwise; the same font, language and level either way).
struct TextCache::Font {
    PangoFontDescription* desc = nullptr;
    int probed = 0;  // 0 not yet, 1 plain ASCII is shaped directly, -1 it needs layouts
    PangoAnalysis latin{}, common{};
    std::shared_ptr<void> font_ref;  // the analyses' font, for the glyph lines

    LearnedRuns* learned = nullptr;       // those of this font, once probed
    PangoGlyphString* scratch = nullptr;  // for learning runs

    // Each analysis holds its own reference to the font. Finished lines hold another through
    // font_ref, so they can outlive this cache.
    ~Font() {
        if (desc) pango_font_description_free(desc);
        if (latin.font) g_object_unref(latin.font);
        if (common.font) g_object_unref(common.font);
        if (scratch) pango_glyph_string_free(scratch);
    }

    bool probe() {
        // The answer is remembered either way. It is set to failure before the work starts, so
        // each way out below that does not reach success leaves it so.
        if (probed) return probed > 0;
        probed = -1;
        // Every printable character itemized as a layout itemizes: a single
        // item proves that one font has them all and gives the analysis to
        // shape with.
        static const std::string all = [] {
            std::string s;
            for (char c = 0x20; c <= 0x7e; ++c) s += c;
            return s;
        }();
        PangoAttrList* attrs = pango_attr_list_new();
        // Itemizing takes the font from the attributes, and without this one it would use the
        // context's default.
        pango_attr_list_insert(attrs, pango_attr_font_desc_new(desc));
        GList* items = pango_itemize(pango_context(), all.c_str(), 0, int(all.size()), attrs, nullptr);
        pango_attr_list_unref(attrs);
        bool ok = false;
        if (items && !items->next) {
            const PangoItem* item = static_cast<PangoItem*>(items->data);
            const PangoAnalysis& a = item->analysis;
            // Anything beyond one left-to-right Latin run in a Cairo font would need handling that
            // direct shaping does not give, so the font is then left to layouts.
            ok = item->length == int(all.size()) && !a.extra_attrs && a.level == 0 &&
                 a.script == PANGO_SCRIPT_LATIN && PANGO_IS_CAIRO_FONT(a.font);
            cairo_scaled_font_t* sf = ok ? pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(a.font)) : nullptr;
            ok = ok && sf && cairo_scaled_font_status(sf) == CAIRO_STATUS_SUCCESS;
            if (ok) {
                latin = a;
                g_object_ref(latin.font);
                common = a;
                // Characters such as digits and punctuation belong to the Common script and take
                // on Latin only beside letters. A text without a letter therefore needs its own
                // analysis to match what a layout does.
                common.script = PANGO_SCRIPT_COMMON;
                g_object_ref(common.font);
                font_ref = std::shared_ptr<void>(g_object_ref(a.font), g_object_unref);
                learned = &learned_runs(a.font);
                probed = 1;
            }
        }
        // Frees the analysis that `a` refers to, which is why the references to its font are taken
        // before this point.
        g_list_free_full(items, [](void* i) { pango_item_free(static_cast<PangoItem*>(i)); });
        return ok;
    }

    // Shapes `length` bytes of printable ASCII alone into `gs`.
    static void shape_alone(const char* text, int length, const PangoAnalysis& a, PangoGlyphString* gs) {
        pango_shape_with_flags(text, length, text, length, &a, gs, PANGO_SHAPE_NONE);
    }

    // Shapes a character the first time it is asked for and remembers the result, failure
    // included. The caller must hold the lock of the learned runs.
    const Alone& alone(Runs& r, const PangoAnalysis& a, char c, PangoGlyphString* gs) {
        Alone& one = r.alone[static_cast<unsigned char>(c)];
        if (one.glyph != -1) return one;
        // Marked as failed first, so that each early return below leaves that verdict in place and
        // the character is not tried again.
        one.glyph = -2;
        shape_alone(&c, 1, a, gs);
        if (gs->num_glyphs != 1) return one;
        const PangoGlyphInfo& gi = gs->glyphs[0];
        // An empty or unknown glyph cannot be placed as a plain one, and texts that contain the
        // character are shaped whole.
        if (gi.glyph == PANGO_GLYPH_EMPTY || (gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG) || gs->log_clusters[0] != 0)
            return one;
        one.glyph = int(gi.glyph);
        one.width = gi.geometry.width;
        one.x_offset = gi.geometry.x_offset;
        one.y_offset = gi.geometry.y_offset;
        return one;
    }

    // Whether the run `text[0, n)` (2 or 3 characters) shapes as its characters alone.
    bool clean(Runs& r, const PangoAnalysis& a, const char* text, int n, PangoGlyphString* gs) {
        // The length leads the key, then seven bits per character, so pairs and triples cannot
        // collide. "AB" gives 2, then 2 * 128 + 65 = 321, then 321 * 128 + 66 = 41154.
        uint32_t key = uint32_t(n);
        for (int i = 0; i < n; ++i) key = key << 7 | uint32_t(text[i] & 0x7f);
        // Entered as false and set to true only after all comparisons pass, so the early returns
        // leave the right answer behind. The characters must already have gone through alone(),
        // whose results are compared here.
        auto [it, fresh] = r.clean.try_emplace(key, false);
        if (!fresh) return it->second;
        shape_alone(text, n, a, gs);
        if (gs->num_glyphs != n) return false;
        for (int i = 0; i < n; ++i) {
            const Alone& one = r.alone[static_cast<unsigned char>(text[i])];
            const PangoGlyphInfo& gi = gs->glyphs[i];
            if (int(gi.glyph) != one.glyph || gi.geometry.width != one.width || gi.geometry.x_offset != one.x_offset ||
                gi.geometry.y_offset != one.y_offset || gs->log_clusters[i] != i)
                return false;
        }
        it->second = true;
        return true;
    }

    // The line of printable ASCII `text` (the whole text) placed from its
    // characters' glyphs, or null when some run in it does not shape as its
    // parts (the caller then shapes it whole).
    std::unique_ptr<GlyphLine> assembled(const std::string& text, bool letter, int& units) {
        const PangoAnalysis& a = letter ? latin : common;
        std::lock_guard lock(learned->mu);
        Runs& r = learned->runs[letter ? 1 : 0];
        const int n = int(text.size());
        if (!scratch) scratch = pango_glyph_string_new();
        // Fills in the table for every character before clean() reads it, and gives up on the
        // first one without a plain glyph.
        for (int i = 0; i < n; ++i)
            if (alone(r, a, text[i], scratch).glyph < 0) return nullptr;
        // A pair has no triple to cover it. A single character needs no check, and in longer texts
        // the overlapping triples cover the neighbours: "1,234" is tested as "1,2", ",23" and
        // "234".
        if (n == 2 && !clean(r, a, text.data(), 2, scratch)) return nullptr;
        for (int i = 0; i + 3 <= n; ++i)
            if (!clean(r, a, text.data() + i, 3, scratch)) return nullptr;
        auto line = std::make_unique<GlyphLine>();
        line->glyphs.reserve(size_t(n));
        int x = 0;
        for (int i = 0; i < n; ++i) {
            const Alone& one = r.alone[static_cast<unsigned char>(text[i])];
            cairo_glyph_t g;
            g.index = unsigned(one.glyph);
            // The pen moves in whole Pango units and is divided only for output, so rounding does
            // not build up along the line.
            g.x = double(x + one.x_offset) / PANGO_SCALE;
            g.y = one.y_offset == 0 ? 0.0 : double(one.y_offset) / PANGO_SCALE;
            line->glyphs.push_back(g);
            x += one.width;
        }
        // Each character is one byte with one glyph of its own.
        line->clusters.assign(size_t(n), cairo_text_cluster_t{1, 1});
        units = x;
        line->text = text;
        // This font is borrowed from the Pango font, so the line needs the owner set next to keep
        // it alive.
        line->font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(a.font));
        line->owner = font_ref;
        return line;
    }

    // Printable ASCII shaped in this font, or null when it needs a layout
    // (a glyph the font lacks): the line `text[offset, offset + length)`
    // of a text whose lines are apart by '\n', shaped in the context of the
    // whole text as a layout shapes it. `units`: the width in Pango units.
    std::unique_ptr<GlyphLine> shape(const std::string& text, int offset, int length, int& units) {
        if (!probe()) return nullptr;
        const char* line_text = text.data() + offset;
        // Picks the analysis a layout would choose: one letter anywhere in the line makes the
        // whole line Latin.
        bool letter = std::any_of(line_text, line_text + length, [](char c) { return g_ascii_isalpha(c); });
        // Only a text that is a single line can be put together from learned glyphs; a line of a
        // longer text is shaped with its neighbours as context.
        if (offset == 0 && size_t(length) == text.size() && length > 0)
            if (auto line = assembled(text, letter, units)) return line;
        const PangoAnalysis& a = letter ? latin : common;
        std::unique_ptr<PangoGlyphString, GlyphStringDeleter> gs(pango_glyph_string_new());
        pango_shape_with_flags(line_text, length, text.data(), int(text.size()), &a, gs.get(), PANGO_SHAPE_NONE);
        const int n = gs->num_glyphs;
        if (n == 0) return nullptr;
        auto line = std::make_unique<GlyphLine>();
        line->glyphs.reserve(n);
        int x = 0;
        for (int i = 0; i < n; ++i) {
            const PangoGlyphInfo& gi = gs->glyphs[i];
            // A glyph the font lacks would need a fallback font, which a layout finds, so the line
            // is given up.
            if (gi.glyph == PANGO_GLYPH_EMPTY || (gi.glyph & PANGO_GLYPH_UNKNOWN_FLAG)) return nullptr;
            // Placed as the Pango renderer places them, relative to the line's origin.
            cairo_glyph_t g;
            g.index = gi.glyph;
            g.x = double(x + gi.geometry.x_offset) / PANGO_SCALE;
            g.y = gi.geometry.y_offset == 0 ? 0.0 : double(gi.geometry.y_offset) / PANGO_SCALE;
            line->glyphs.push_back(g);
            x += gi.geometry.width;
        }
        // Clusters: glyphs that share a text position, in text order.
        line->clusters.reserve(n);
        // Counts the bytes and glyphs of each cluster from where the next one starts. If "fin"
        // shapes to a joined "fi" and an "n", the positions are 0 and 2, giving 2 bytes with 1
        // glyph and then 1 byte with 1 glyph.
        for (int i = 0; i < n;) {
            int start = gs->log_clusters[i], j = i + 1;
            while (j < n && gs->log_clusters[j] == start) ++j;
            int end = j < n ? gs->log_clusters[j] : length;
            // Positions that do not rise would give a cluster of no or negative length, which
            // Cairo does not accept.
            if (end <= start) return nullptr;
            line->clusters.push_back({end - start, j - i});
            i = j;
        }
        units = x;
        line->text.assign(line_text, size_t(length));
        line->font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(a.font));
        line->owner = font_ref;
        return line;
    }
};

TextCache::TextCache() = default;
TextCache::~TextCache() = default;

// The reference stays valid while other fonts are added, as entries are held by pointer. This
// overwrites key_, so a caller building a block key must ask for the font first.
TextCache::Font& TextCache::font(const std::string& family, double size, bool bold, bool italic) {
    // Runs of text in one font are the rule: the last font answers most asks.
    if (last_font_ && last_size_ == size && last_bold_ == bold && last_italic_ == italic && last_family_ == family)
        return *last_font_;
    key_.assign(family);
    // The zero byte ends the family name, so its letters cannot run into the bytes of the size.
    key_.push_back('\0');
    key_.append(reinterpret_cast<const char*>(&size), sizeof size);
    key_.push_back(char(bold | (italic << 1)));
    auto& slot = fonts_[key_];
    if (!slot) {
        slot = std::make_unique<Font>();
        slot->desc = font_description(family, size, bold, italic);
    }
    last_font_ = slot.get();
    last_family_ = family;
    last_size_ = size;
    last_bold_ = bold;
    last_italic_ = italic;
    return *slot;
}

// Tries the direct path first and falls back to a full layout; both results are kept under the
// same key. The key holds just what changes the layout, which leaves out the paragraph's colour.
TextBlockPtr TextCache::block(std::string_view markup, const ParagraphStyle& style, double width) {
    // Widths are compared in Pango units, as the layout uses them, so widths that round down alike
    // share one block: 100.3 becomes 102707. Without wrapping it is -1.
    const int units = width > 0 ? int(std::floor(width * PANGO_SCALE)) : -1;
    Font& f = font(style.font_family, style.font_size, style.bold, style.italic);
    // The font entry stands for family, size and weight in the key.
    const Font* fp = &f;
    key_.assign(reinterpret_cast<const char*>(&fp), sizeof fp);
    key_.push_back(char(style.alignment));
    key_.append(reinterpret_cast<const char*>(&units), sizeof units);
    key_.append(markup);
    if (const TextBlockPtr* kept = find_block()) return *kept;
    // A copy, because direct_block asks for fonts and that overwrites key_.
    std::string key = key_;

    TextBlockPtr out = direct_block(markup, style, units);
    if (!out) {
        LayoutPtr layout(pango_layout_new(pango_context()));
        pango_layout_set_font_description(layout.get(), f.desc);
        set_layout_markup(layout.get(), markup, style, width);
        out = block_of(std::move(layout));
    }
    blocks_.emplace(std::move(key), out);
    return out;
}

// Returns null as soon as a line needs more than direct shaping: other mark-up, other characters,
// an empty line or a width that would wrap. `units` below zero means an unlimited width.
TextBlockPtr TextCache::direct_block(std::string_view markup, const ParagraphStyle& style, int units) {
    // Lines apart by <br/>, each plain ASCII in one span.
    std::vector<PlainSpan> spans;
    for (size_t start = 0;;) {
        size_t br = markup.find("<br/>", start);
        spans.emplace_back();
        if (!plain_span(markup.substr(start, br == std::string_view::npos ? br : br - start), spans.back()))
            return nullptr;
        if (br == std::string_view::npos) break;
        start = br + 5;
    }
    std::string text;  // as the layout would hold it
    for (const auto& sp : spans) {
        // The lines are joined as the layout would hold them. Two lines "Total" and "Net" become
        // nine bytes, with the second at offset 6.
        if (!text.empty()) text += '\n';
        text += sp.text;
    }
    auto b = std::make_shared<TextBlock>();
    int offset = 0;
    for (const auto& sp : spans) {
        const int length = int(sp.text.size());
        int w = 0;
        auto glyphs = font(style.font_family, style.font_size, style.bold || sp.bold, style.italic || sp.italic)
                          .shape(text, offset, length, w);
        // A line exactly as wide as the box still fits.
        if (!glyphs || (units >= 0 && w > units)) return nullptr;  // wraps: a layout breaks it
        if (sp.has_color) {
            glyphs->has_color = true;
            glyphs->color = sp.color;
        }
        // Placed in the box as a layout places it.
        int x = 0;
        if (units >= 0) {
            if (style.alignment == Align::Right) {
                x = units - w;
            } else if (style.alignment == Align::Center) {
                // When both widths are whole points the start is rounded to a whole point as well:
                // a 2 point line in a 5 point box starts at 2, not 1.5. Left and justified lines
                // keep 0, since each line here ends its paragraph and is not stretched.
                x = (units - w) / 2;
                if (((units | w) & (PANGO_SCALE - 1)) == 0) x = PANGO_UNITS_ROUND(x);
            }
        }
        TextLine li;
        li.glyphs = glyphs.get();
        li.x_offset = double(x) / PANGO_SCALE;
        li.width = double(w) / PANGO_SCALE;
        b->max_line_w = std::max(b->max_line_w, li.width);
        b->lines.push_back(li);
        // The line keeps a bare pointer to the glyphs, and the block owns them. Moving the owning
        // pointer does not move the glyphs.
        b->glyph_lines.push_back(std::move(glyphs));
        // One more than the length, for the line end between the lines.
        offset += length + 1;
    }
    return b;
}

// Takes the text literally, with no mark-up or wrapping, so the key needs neither alignment nor
// width. Text that is empty, not ASCII or not shaped directly goes through a layout.
TextBlockPtr TextCache::plain_line(std::string_view text, const std::string& family, double size, bool bold) {
    Font& f = font(family, size, bold, false);
    const Font* fp = &f;
    key_.assign(reinterpret_cast<const char*>(&fp), sizeof fp);
    key_.push_back('\x7f');  // apart from mark-up blocks
    key_.append(text);
    if (const TextBlockPtr* kept = find_block()) return *kept;
    std::string key = key_;

    TextBlockPtr out;
    int w = 0;
    std::unique_ptr<GlyphLine> glyphs;
    if (printable_ascii(text) && (glyphs = f.shape(std::string(text), 0, int(text.size()), w))) {
        auto b = std::make_shared<TextBlock>();
        TextLine li;
        li.glyphs = glyphs.get();
        li.width = double(w) / PANGO_SCALE;
        b->max_line_w = li.width;
        b->lines.push_back(li);
        b->glyph_lines.push_back(std::move(glyphs));
        out = std::move(b);
    } else {
        out = block_of(plain_layout(text, f.desc));
    }
    blocks_.emplace(std::move(key), out);
    return out;
}

namespace {
thread_local TextCache* t_text_cache = nullptr;
// About ten pages of a long table's distinct texts; a kept text holds its
// glyphs (a few hundred bytes) or, for other scripts, its layout.
std::atomic<size_t> g_shaped_texts_kept{2048};
}  // namespace

// Relaxed order is enough: the number stands alone and no other data is published with it.
size_t shaped_texts_kept() { return g_shaped_texts_kept.load(std::memory_order_relaxed); }
// Takes effect on a cache at its next turn of the page. Zero makes caches drop their texts at
// every turn.
void set_shaped_texts_kept(size_t n) { g_shaped_texts_kept.store(n, std::memory_order_relaxed); }

// Looks up key_, which the caller must have filled. A hit among the older texts moves back to the
// current ones without a copy, so it survives the next turn. The pointer is to an entry of the map
// and should be copied before the cache is used again.
const TextBlockPtr* TextCache::find_block() {
    if (auto it = blocks_.find(key_); it != blocks_.end()) return &it->second;
    auto node = older_.extract(key_);
    if (node.empty()) return nullptr;
    return &blocks_.insert(std::move(node)).position->second;
}

// Keeps two generations. With a limit of 2048, the turn that finds 2049 current texts drops the
// older ones and makes the current ones the older. A text is thus lost once it goes unused through
// a whole generation. Blocks still held elsewhere live on.
void TextCache::turn_page() {
    const size_t keep = shaped_texts_kept();
    if (keep == 0) {
        blocks_.clear();
        older_.clear();
    } else if (blocks_.size() > keep) {
        // The older texts go; the latest become the older, and their table,
        // grown to a turn's worth, takes the next turn's without growing.
        older_.clear();
        older_.swap(blocks_);
    }
}

// The outermost scope on a thread owns the cache, and scopes nested in it share that one.
TextCacheScope::TextCacheScope() {
    if (!t_text_cache) {
        own_ = std::make_unique<TextCache>();
        t_text_cache = own_.get();
    }
}

TextCacheScope::~TextCacheScope() {
    // Only the scope that made the cache clears the pointer, so an inner scope ending leaves the
    // outer one's cache in use.
    if (own_) t_text_cache = nullptr;
}

void turn_text_page() {
    if (TextCache* cache = t_text_cache) cache->turn_page();
}

// Callers get the same kind of block with or without a cache, but a cached one is shared with
// later callers and must not be changed.
TextBlockPtr lay_out(std::string_view markup, const ParagraphStyle& style, double width) {
    if (TextCache* cache = t_text_cache) return cache->block(markup, style, width);
    return block_of(make_layout(markup, style, width));
}

namespace {

TextBlockPtr plain_block(std::string_view text, const std::string& family, double size, bool bold) {
    if (TextCache* cache = t_text_cache) return cache->plain_line(text, family, size, bold);
    return block_of(plain_layout(text, family, size, bold));
}

// The clusters' byte and glyph counts must add up to the sizes of `text` and `glyphs`, or Cairo
// puts the context into an error state.
void show_glyphs(cairo_t* cr, const std::string& text, const std::vector<cairo_glyph_t>& glyphs,
                 const std::vector<cairo_text_cluster_t>& clusters) {
    // Clusters tie the glyphs to their text, for copying and searching; a
    // surface that cannot keep them gets the glyphs alone.
    if (cairo_surface_has_show_text_glyphs(cairo_get_target(cr)))
        cairo_show_text_glyphs(cr, text.data(), int(text.size()), glyphs.data(), int(glyphs.size()), clusters.data(),
                               int(clusters.size()), cairo_text_cluster_flags_t(0));
    else
        cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
}

// Moves glyphs from positions relative to the line's start to (x, y) and appends them, so that
// several lines can gather in one list.
void place(const GlyphLine& line, double x, double y, std::vector<cairo_glyph_t>& out) {
    for (const cairo_glyph_t& g : line.glyphs) out.push_back({g.index, x + g.x, g.y == 0 ? y : y + g.y});
}

}  // namespace

namespace {
thread_local std::mutex* t_foreign_layouts = nullptr;

// A drawing thread's twins of the fonts it draws with (see OwnFontsScope).
struct FontTwins {
    cairo_subpixel_order_t order;
    std::unordered_map<cairo_scaled_font_t*, cairo_scaled_font_t*> twins;
};
thread_local FontTwins* t_font_twins = nullptr;

cairo_scaled_font_t* drawn_font(cairo_scaled_font_t* font) {
    // Outside an OwnFontsScope the font is drawn as it is.
    FontTwins* own = t_font_twins;
    if (!own || !font) return font;
    auto [it, fresh] = own->twins.try_emplace(font, nullptr);
    if (fresh) {
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_scaled_font_get_font_options(font, fo);
        // The fonts set up here use grey antialiasing, for which Cairo ignores the subpixel order.
        // Changing it therefore leaves the look alone but makes Cairo treat the twin as a
        // different font, with its own state.
        cairo_font_options_set_subpixel_order(fo, own->order);
        cairo_matrix_t matrix, ctm;
        cairo_scaled_font_get_font_matrix(font, &matrix);
        cairo_scaled_font_get_ctm(font, &ctm);
        cairo_scaled_font_t* twin = cairo_scaled_font_create(cairo_scaled_font_get_font_face(font), &matrix, &ctm, fo);
        cairo_font_options_destroy(fo);
        if (cairo_scaled_font_status(twin) != CAIRO_STATUS_SUCCESS) {
            cairo_scaled_font_destroy(twin);
            // If no twin can be made, the font itself is used. The extra reference lets the
            // scope's end destroy every entry in the same way.
            twin = cairo_scaled_font_reference(font);
        }
        it->second = twin;
    }
    return it->second;
}
}  // namespace

OwnFontsScope::OwnFontsScope(int thread) : previous_(t_font_twins) {
    static constexpr cairo_subpixel_order_t kOrders[] = {CAIRO_SUBPIXEL_ORDER_RGB, CAIRO_SUBPIXEL_ORDER_BGR,
                                                         CAIRO_SUBPIXEL_ORDER_VRGB, CAIRO_SUBPIXEL_ORDER_VBGR};
    // Threads 0 to 3 get different orders, and the count then starts again: thread 5 gets 5 % 4 =
    // 1, BGR.
    auto* own = new FontTwins{kOrders[size_t(thread) % 4], {}};
    t_font_twins = own;
    own_ = own;
}

OwnFontsScope::~OwnFontsScope() {
    auto* own = static_cast<FontTwins*>(own_);
    for (auto& [font, twin] : own->twins) cairo_scaled_font_destroy(twin);
    delete own;
    // Scopes may nest if they end in reverse order on the thread that opened them.
    t_font_twins = static_cast<FontTwins*>(previous_);
}

// The mutex is not locked here, just made known to show_line on this thread, and must outlive the
// scope.
ForeignLayoutsScope::ForeignLayoutsScope(std::mutex& shaping) : previous_(t_foreign_layouts) {
    t_foreign_layouts = &shaping;
}
ForeignLayoutsScope::~ForeignLayoutsScope() { t_foreign_layouts = previous_; }

// Draws with the line's start on the baseline at the current point. A line with neither a Pango
// line nor glyphs draws nothing.
void show_line(cairo_t* cr, const TextLine& line) {
    if (line.pango) {
        std::mutex* shaping = t_foreign_layouts;
        // Drawing a Pango line uses its layout's context and font map, which are not safe to share
        // between threads. Layouts from this thread's own context skip the lock.
        if (shaping && pango_layout_get_context(line.pango->layout) != pango_context()) {
            std::lock_guard lock(*shaping);
            pango_cairo_show_layout_line(cr, line.pango);
        } else {
            pango_cairo_show_layout_line(cr, line.pango);
        }
        return;
    }
    if (!line.glyphs) return;
    const GlyphLine& gl = *line.glyphs;
    // cairo_save does not keep the path, so the current point is noted here and put back at the
    // end, or the path is cleared if there was none.
    bool had_point = cairo_has_current_point(cr);
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    std::vector<cairo_glyph_t> glyphs;
    glyphs.reserve(gl.glyphs.size());
    place(gl, x, y, glyphs);
    cairo_save(cr);
    // A colour from the mark-up replaces the current source for this line; otherwise the caller's
    // source is used.
    if (gl.has_color) cairo_set_source_rgba(cr, gl.color.r, gl.color.g, gl.color.b, 1.0);
    cairo_set_scaled_font(cr, drawn_font(gl.font));
    show_glyphs(cr, gl.text, glyphs, gl.clusters);
    cairo_restore(cr);
    if (had_point)
        cairo_move_to(cr, x, y);
    else
        cairo_new_path(cr);
}

// Gathers lines that share font and colour so that they go out in one call. The context's current
// point must be at the line's start for each add, and its transformation must not change before
// the flush.
void TextBatch::add(const GlyphLine& line, const Color& paragraph_color) {
    Color color = line.has_color ? Color{line.color.r, line.color.g, line.color.b, 1.0} : paragraph_color;
    // Must come before the new font and colour are stored, since flush draws the gathered glyphs
    // with the old ones.
    if (!glyphs_.empty() && (line.font != font_ || !(color == color_))) flush();
    font_ = line.font;
    color_ = color;
    double x = 0, y = 0;
    cairo_get_current_point(cr_, &x, &y);
    place(line, x, y, glyphs_);
    text_ += line.text;
    clusters_.insert(clusters_.end(), line.clusters.begin(), line.clusters.end());
}

// Does nothing when empty, so it can be called at any time. The lists are emptied but keep their
// memory for the next run.
void TextBatch::flush() {
    if (glyphs_.empty()) return;
    cairo_save(cr_);
    cairo_set_source_rgba(cr_, color_.r, color_.g, color_.b, color_.a);
    cairo_set_scaled_font(cr_, drawn_font(font_));
    show_glyphs(cr_, text_, glyphs_, clusters_);
    cairo_restore(cr_);
    glyphs_.clear();
    clusters_.clear();
    text_.clear();
}

// The advance width in points, spaces included, which is the width draw_text_line aligns by.
// Within a cache scope, measuring first and drawing after shapes the text once.
double text_width(std::string_view text, const std::string& family, double size, bool bold) {
    return plain_block(text, family, size, bold)->max_line_w;
}

void draw_text_line(cairo_t* cr, std::string_view text, const std::string& family, double size, bool bold,
                    const Color& color, double x, double baseline_y, Align align) {
    TextBlockPtr block = plain_block(text, family, size, bold);
    double w = block->max_line_w;
    // `x` is the left edge, middle or right edge of the text by alignment: a text 40 wide at x =
    // 100 starts at 100, 80 or 60. Justify counts as left.
    double dx = align == Align::Center ? -w / 2 : align == Align::Right ? -w : 0;
    if (block->lines.empty()) return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, x + dx, baseline_y);
    show_line(cr, block->lines[0]);
    cairo_restore(cr);
}

// The distance from the top of the line box down to the baseline. Size 10 with leading 12 gives 1
// + 8 = 9; a leading smaller than the size moves the baseline up.
double baseline_offset(double font_size, double leading) {
    // The glyphs sit centred in the line box; 0.8 of the size is a Latin ascent.
    return (leading - font_size) / 2 + font_size * 0.8;
}

}  // namespace vl::layout
