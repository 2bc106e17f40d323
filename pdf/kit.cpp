// Fonts, styles and the paragraph helpers of the kit.
#include "pdf/kit.h"

#include "pdf/layout/text.h"

#include <glib.h>

namespace vl::pdf {

namespace {

// Both names carry the same family list and differ only in the bold flag; `tamil` is true only
// when all three Noto families were found.
struct Fonts {
    FontName regular, bold;
    bool tamil = false;
};

const Fonts& fonts() {
    // Runs once, on the first call from whichever thread comes first, and others wait for it; a
    // font installed later is not noticed until the program restarts.
    static const Fonts f = [] {
        Fonts out;
        // The Indian scripts come from their own Noto families; Pango falls
        // back along the list glyph by glyph, so one style prints all three.
        bool indian = layout::font_family_installed("Noto Sans") && layout::font_family_installed("Noto Sans Tamil") &&
                      layout::font_family_installed("Noto Sans Devanagari");
        // All or nothing: with one of the three families missing, even Latin text prints in Nimbus
        // Sans.
        std::string family = indian ? "Noto Sans, Noto Sans Tamil, Noto Sans Devanagari" : "Nimbus Sans";
        out.regular = {family, false};
        out.bold = {family, true};
        out.tamil = indian;
        return out;
    }();
    return f;
}

ParagraphStyle style(const std::string& name, bool bold, double size, double leading,
                     layout::Align align = layout::Align::Left) {
    ParagraphStyle s;
    s.name = name;
    s.font_family = bold ? fonts().bold.family : fonts().regular.family;
    s.bold = bold;
    s.font_size = size;
    s.leading = leading;
    s.alignment = align;
    return s;
}

// Sizes are computed from the base numbers here, not from what `st` holds, so repeated calls do
// not compound: 0.8 and then 0.64 gives c_body 7.8 * 0.64 = 4.992 points with 6.144 leading.
void set_compact(StyleSet& st, double k) {
    using layout::Align;
    st.scale = k;
    st.c_small = style("c_small", false, 6.5 * k, 8 * k);
    st.c_small_b = style("c_small_b", true, 6.5 * k, 8 * k);
    st.c_body = style("c_body", false, 7.8 * k, 9.6 * k);
    st.c_body_b = style("c_body_b", true, 7.8 * k, 9.6 * k);
    st.c_right = style("c_right", false, 7.8 * k, 9.6 * k, Align::Right);
    st.c_right_b = style("c_right_b", true, 7.8 * k, 9.6 * k, Align::Right);
    st.c_center_b = style("c_center_b", true, 7.8 * k, 9.6 * k, Align::Center);
    st.c_title_style = style("c_title_style", true, 11 * k, 13 * k, Align::Center);
    st.c_letterhead_style = style("c_letterhead_style", true, 18 * k, 21 * k, Align::Center);
}

}  // namespace

std::string upper(const std::string& s) {
    // g_utf8_strup expects valid UTF-8, so other text must leave before it.
    if (!g_utf8_validate(s.c_str(), -1, nullptr)) return s;
    char* u = g_utf8_strup(s.c_str(), -1);
    std::string out = u;
    // GLib allocated the string, so g_free releases it, after `out` has taken its copy.
    g_free(u);
    return out;
}

std::string trim(const std::string& s) {
    size_t a = s.find_first_not_of(" \t\r\n"), b = s.find_last_not_of(" \t\r\n");
    // Text of nothing but white space finds no first character and gives an empty string. For "
    // ab " a is 2 and b is 3, so two characters are kept.
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        // Tests the output rather than the position, so empty parts leave no stray separator: "",
        // "A", "", "B" with ", " gives "A, B".
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

const FontName& pdf_font() { return fonts().regular; }
const FontName& pdf_font_bold() { return fonts().bold; }
bool tamil_font_available() { return fonts().tamil; }

StyleSet make_styles(double scale) {
    using layout::Align;
    StyleSet st;
    st.small = style("small", false, 7.5, 9.5);
    st.small_b = style("small_b", true, 7.5, 9.5);
    st.body = style("body", false, 9, 11.5);
    st.body_b = style("body_b", true, 9, 11.5);
    st.right = style("right", false, 9, 11.5, Align::Right);
    st.right_b = style("right_b", true, 9, 11.5, Align::Right);
    st.title_style = style("title_style", true, 15, 18, Align::Center);
    st.company_style = style("company_style", true, 13, 16, Align::Center);
    // Only the compact styles follow `scale`; the normal ones above keep their sizes at any scale.
    set_compact(st, scale);
    return st;
}

void apply_scale(StyleSet& styles, double scale) { set_compact(styles, scale); }

const StyleSet& normal_styles() {
    // Shared by all threads, hence const: a build that needs another scale makes its own set.
    static const StyleSet s = make_styles(1.0);
    return s;
}

std::string esc(std::string_view text) { return layout::escape_markup(text); }

std::shared_ptr<layout::Paragraph> p(std::string_view text, const ParagraphStyle& style) {
    return layout::Paragraph::plain(text, style);
}

std::shared_ptr<layout::Paragraph> pc(std::string_view text, const ParagraphStyle& style) {
    return layout::Paragraph::plain(text, style);
}

std::shared_ptr<layout::Paragraph> pc(std::string_view text, const StyleSet& styles) {
    return layout::Paragraph::plain(text, styles.c_body);
}

std::string label(const Labels& translations, const std::string& text) {
    auto it = translations.find(text);
    // An entry with an empty translation counts as missing, so a label never prints blank because
    // of it.
    return it == translations.end() || it->second.empty() ? text : it->second;
}

}  // namespace vl::pdf
