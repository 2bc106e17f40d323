#include "pdf/layout/text.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <vector>

#include "core/base/markup_escape.h"

namespace vl::layout {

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
            n = n * 16 + d;
        }
        v[i] = n;
    }
    return Color{v[0] / 255.0, v[1] / 255.0, v[2] / 255.0, 1};
}

Color Color::hex(std::string_view text) { return parse_hex(text).value_or(kBlack); }

std::string Color::to_hex() const {
    auto c = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c(r), c(g), c(b));
    return buf;
}

Align align_from_name(std::string_view n) {
    std::string u;
    for (char c : n) u += char(std::toupper(static_cast<unsigned char>(c)));
    if (u == "RIGHT") return Align::Right;
    if (u == "CENTER" || u == "CENTRE") return Align::Center;
    if (u == "JUSTIFY") return Align::Justify;
    return Align::Left;
}

void GObjectDeleter::operator()(void* p) const {
    if (p) g_object_unref(p);
}

namespace {

struct ThreadContext {
    PangoContext* ctx = nullptr;
    ThreadContext() {
        // A font map of our own per thread: Pango font maps are not thread-safe.
        PangoFontMap* map = pango_cairo_font_map_new();
        ctx = pango_font_map_create_context(map);
        g_object_unref(map);  // the context keeps it
        cairo_font_options_t* fo = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_GRAY);
        pango_cairo_context_set_font_options(ctx, fo);
        cairo_font_options_destroy(fo);
        pango_cairo_context_set_resolution(ctx, 72.0);
        pango_context_set_round_glyph_positions(ctx, FALSE);
        pango_context_set_language(ctx, pango_language_from_string("en"));
    }
    ~ThreadContext() {
        if (ctx) g_object_unref(ctx);
    }
};

}  // namespace

PangoContext* pango_context() {
    thread_local ThreadContext tc;
    return tc.ctx;
}

PangoFontDescription* font_description(const std::string& family, double size, bool bold, bool italic) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family.c_str());
    pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
    pango_font_description_set_weight(d, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    return d;
}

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
                        ok = ok && ent.size() > 2;
                    } else {
                        for (size_t k = 1; k < ent.size() && ok; ++k) {
                            if (!g_ascii_isdigit(ent[k]))
                                ok = false;
                            else
                                cp = cp * 10 + (ent[k] - '0');
                        }
                    }
                    if (ok)
                        append_utf8(decoded, cp);
                    else
                        decoded = std::string(s.substr(i, semi - i + 1));
                } else {
                    decoded = std::string(s.substr(i, semi - i + 1));  // unknown: print as written
                }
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
            out += c;
        }
        ++i;
    }
}

struct Attr {
    std::string name, value;
};

std::vector<Attr> parse_attrs(std::string_view s) {
    std::vector<Attr> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        size_t start = i;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '-')) ++i;
        std::string name(s.substr(start, i - start));
        if (name.empty()) {
            ++i;
            continue;
        }
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::string value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                char q = s[i++];
                size_t e = s.find(q, i);
                if (e == std::string_view::npos) e = s.size();
                value = std::string(s.substr(i, e - i));
                i = e + 1;
            } else {
                size_t vs = i;
                while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
                value = std::string(s.substr(vs, i - vs));
            }
        }
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        out.push_back({name, value});
    }
    return out;
}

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
        if (a.name == "name" || a.name == "face" || a.name == "font" || a.name == "fontname") {
            std::string fam = a.value;
            bool bold = false;
            for (const char* suffix : {"-Bold", "-bold", " Bold"}) {
                std::string sfx(suffix);
                if (fam.size() > sfx.size() && fam.compare(fam.size() - sfx.size(), sfx.size(), sfx) == 0) {
                    fam.resize(fam.size() - sfx.size());
                    bold = true;
                }
            }
            if (fam == "Helvetica") fam = "Nimbus Sans";
            out += " font_family=\"" + fam + "\"";
            if (bold) out += " weight=\"bold\"";
        } else if (a.name == "color" || a.name == "colour" || a.name == "textcolor" || a.name == "fgcolor") {
            bool ok = true;
            for (char c : a.value)
                if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '#')) ok = false;
            if (ok) out += " foreground=\"" + a.value + "\"";
        } else if (a.name == "size" || a.name == "fontsize") {
            char* end = nullptr;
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

std::string valid_utf8(std::string_view text) {
    if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
    char* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
    std::string out = fixed;
    g_free(fixed);
    return out;
}

std::string to_pango_markup(std::string_view input) {
    // Broken bytes in data become U+FFFD instead of losing the whole text.
    const std::string valid = valid_utf8(input);
    std::string_view m = valid;
    std::string out;
    out.reserve(m.size() + 16);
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
        i = gt + 1;
        bool closing = !tag.empty() && tag[0] == '/';
        if (closing) tag.remove_prefix(1);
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
    while (!open.empty()) {
        out += open.back();
        open.pop_back();
    }
    return out;
}

LayoutPtr make_layout(std::string_view markup, const ParagraphStyle& style, double width) {
    LayoutPtr layout(pango_layout_new(pango_context()));
    PangoFontDescription* d = font_description(style.font_family, style.font_size, style.bold, style.italic);
    pango_layout_set_font_description(layout.get(), d);
    pango_font_description_free(d);
    if (width > 0) {
        pango_layout_set_width(layout.get(), int(std::floor(width * PANGO_SCALE)));
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    }
    switch (style.alignment) {
        case Align::Center:
            pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
            break;
        case Align::Right:
            pango_layout_set_alignment(layout.get(), PANGO_ALIGN_RIGHT);
            break;
        case Align::Justify:
            pango_layout_set_justify(layout.get(), TRUE);
            break;
        case Align::Left:
            break;
    }
    std::string pm = to_pango_markup(markup);
    GError* err = nullptr;
    PangoAttrList* attrs = nullptr;
    char* text = nullptr;
    if (pango_parse_markup(pm.c_str(), -1, 0, &attrs, &text, nullptr, &err)) {
        pango_layout_set_text(layout.get(), text, -1);
        pango_layout_set_attributes(layout.get(), attrs);
        pango_attr_list_unref(attrs);
        g_free(text);
    } else {
        if (err) g_error_free(err);
        pango_layout_set_text(layout.get(), valid_utf8(markup).c_str(), -1);
    }
    return layout;
}

namespace {

// Plain text (no mark-up) in one upright font, not wrapped.
LayoutPtr plain_layout(std::string_view text, const std::string& family, double size, bool bold) {
    LayoutPtr layout(pango_layout_new(pango_context()));
    PangoFontDescription* d = font_description(family, size, bold, false);
    pango_layout_set_font_description(layout.get(), d);
    pango_font_description_free(d);
    pango_layout_set_text(layout.get(), valid_utf8(text).c_str(), -1);
    return layout;
}

double logical_width(PangoLayout* layout) {
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    return double(logical.width) / PANGO_SCALE;
}

}  // namespace

double text_width(std::string_view text, const std::string& family, double size, bool bold) {
    return logical_width(plain_layout(text, family, size, bold).get());
}

void draw_text_line(cairo_t* cr, std::string_view text, const std::string& family, double size, bool bold,
                    const Color& color, double x, double baseline_y, Align align) {
    LayoutPtr layout = plain_layout(text, family, size, bold);
    double w = logical_width(layout.get());
    double dx = align == Align::Center ? -w / 2 : align == Align::Right ? -w : 0;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
    if (!line) return;
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    cairo_move_to(cr, x + dx, baseline_y);
    pango_cairo_show_layout_line(cr, line);
    cairo_restore(cr);
}

double baseline_offset(double font_size, double leading) {
    // The glyphs sit centred in the line box; 0.8 of the size is a Latin ascent.
    return (leading - font_size) / 2 + font_size * 0.8;
}

}  // namespace vl::layout
