/*
 * Turns a saved look (colours, font, text sizes, menu columns, dashboard boxes) into the CSS and
 * light or dark mode of a page. Saved text goes through load(), effective() and normalise(), which
 * replace what is unusable with defaults, while a submitted form goes through from_form(), which
 * refuses a bad colour, font, size or column count and builds the same shape. The later steps,
 * css_variables(), warnings() and dashboard_shown(), read that shape without checking for keys, so
 * they need settings from one of these paths. stored_text() gives the text that load() reads back.
 * The only shared state is the constant tables at the top.
 */
#include "shell/appearance/appearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>

namespace vl::appearance {

namespace {

// The order is a contract: each theme's colour list below is matched to these keys by position, so
// a key added, removed or moved here needs the same change in every theme.
const std::vector<ColorKey> kColorKeys = {
    {"bg", "App background"},   {"menu_box", "Menu boxes"},  {"button", "Buttons"},
    {"button_text", "Button text"}, {"heading", "Headings"}, {"text", "Normal text"},
    {"table_head", "Table headers"}, {"table_row", "Table rows"}, {"input", "Input boxes"},
    {"border", "Borders"}};

// Colours stand in the order of kColorKeys, so the third of each list is the button colour. They
// are written in capitals because from_form() compares them as text with the form's upper-cased
// colours; a small letter here would turn the theme into "custom" on saving.
const std::vector<Theme> kThemes = {
    {"blue_white", "Blue and White",
     {"#F4F7FF", "#FFFFFF", "#1E4FD8", "#FFFFFF", "#1E4FD8", "#1F2430", "#1E4FD8", "#FFFFFF", "#FFFFFF", "#C9D5F2"}},
    {"navy", "Navy",
     {"#EEF1F8", "#FFFFFF", "#1B2A4E", "#FFFFFF", "#1B2A4E", "#1F2430", "#1B2A4E", "#FFFFFF", "#FFFFFF", "#C5CCDD"}},
    {"maroon", "Maroon",
     {"#FAF3F3", "#FFFFFF", "#8F2D3D", "#FFFFFF", "#7A2433", "#2A1F22", "#8F2D3D", "#FFFFFF", "#FFFFFF", "#E3C9CD"}},
    {"green", "Green",
     {"#F1F8F4", "#FFFFFF", "#1F7A5C", "#FFFFFF", "#17624A", "#1B2823", "#1F7A5C", "#FFFFFF", "#FFFFFF", "#BFD8CB"}},
    {"dark", "Dark",
     {"#12151C", "#1C212B", "#5B86FF", "#0B1020", "#8FB0FF", "#E7EAF0", "#2A3550", "#1C212B", "#151922", "#3A4050"}},
    {"tally", "Tally Classic",
     {"#FDF8E1", "#FFFFEE", "#0B3C6F", "#FFFFFF", "#0B3C6F", "#10233A", "#0B3C6F", "#FFFFF4", "#FFFFFF", "#9FB3C8"}},
};

// The third text is a ready CSS font-family value, quotes included, and goes into the page as it
// stands. Each stack names Noto Sans Tamil, so Tamil text has a font to fall back on where the
// first one lacks the letters.
const std::vector<Font> kFonts = {
    {"segoe", "Segoe UI", "\"Segoe UI Variable Text\", \"Segoe UI\", \"Noto Sans Tamil\", system-ui, sans-serif"},
    {"roboto", "Roboto", "\"Roboto\", \"Noto Sans Tamil\", \"Segoe UI\", system-ui, -apple-system, sans-serif"},
    {"open_sans", "Open Sans", "\"Open Sans\", \"Noto Sans Tamil\", \"Segoe UI\", system-ui, -apple-system, sans-serif"},
    {"poppins", "Poppins", "\"Poppins\", \"Noto Sans Tamil\", \"Segoe UI\", system-ui, -apple-system, sans-serif"},
    {"noto_tamil", "Noto Sans Tamil", "\"Noto Sans Tamil\", \"Segoe UI\", system-ui, -apple-system, sans-serif"},
};

const std::vector<std::pair<std::string_view, std::string_view>> kSizeLabels = {
    {"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}, {"xl", "Extra large"}};
const std::vector<std::pair<std::string_view, std::string_view>> kSizeGroups = {
    {"heading", "Headings"}, {"text", "Normal text"}, {"table", "Tables"}, {"button", "Buttons"}};
// One size group's factors, a field for each key of kSizeLabels. A new size needs a field here and
// a branch in scale(), else it counts as medium.
struct ScaleRow {
    std::string_view group;
    double small, medium, large, xl;
};
// Medium is 1.0 throughout, so the default sizes leave the page's own measures unchanged. The
// groups are those of kSizeGroups; one without a row here would be scaled by 1.0 at every size.
const ScaleRow kScale[] = {{"heading", 0.85, 1.0, 1.2, 1.4},
                           {"text", 0.875, 1.0, 1.125, 1.25},
                           {"table", 0.85, 1.0, 1.15, 1.3},
                           {"button", 0.85, 1.0, 1.15, 1.3}};

// Kept as text because form fields arrive as text and text_of() turns a stored number 3 into "3"
// before the lookup.
const std::vector<std::string_view> kMenuCols = {"auto", "2", "3", "4"};

const std::vector<Widget> kWidgets = {{"stat_sales", "Sales total card"},
                                      {"stat_purchases", "Purchases total card"},
                                      {"stat_ledgers", "Ledgers box"},
                                      {"stat_unpaid_sales", "Unpaid sales bills card"},
                                      {"stat_unpaid_purchases", "Unpaid purchase bills card"},
                                      {"rates", "Live rates"},
                                      {"chart_month", "Monthly sales and purchases chart"},
                                      {"chart_year", "Yearly sales and purchases chart"},
                                      {"recent", "Recent invoices"}};

// The widgets the owner's dashboard has boxes for: sales today and received
// today (stat_sales), the bank balance (stat_ledgers), what customers owe and
// the bills due this week (stat_unpaid_sales), what is owed to suppliers
// (stat_unpaid_purchases), the live rates, the six-month chart (chart_month)
// and the latest entries (recent; the staff dashboard's latest invoices). The
// dashboard has no purchases total and no yearly chart.
const std::set<std::string_view> kOnDashboard = {
    "stat_sales", "stat_ledgers", "stat_unpaid_sales", "stat_unpaid_purchases", "rates", "chart_month", "recent"};

// Foreground key, background key and the label a warning shows. Both keys must stand in
// kColorKeys, since warnings() looks them up in the settings unchecked.
const std::vector<Pair> kPairs = {{"text", "bg", "Normal text on the app background"},
                                  {"text", "menu_box", "Normal text on the menu boxes"},
                                  {"text", "table_row", "Normal text on the table rows"},
                                  {"text", "input", "Normal text in the input boxes"},
                                  {"heading", "bg", "Headings on the app background"},
                                  {"heading", "menu_box", "Headings on the menu boxes"},
                                  {"button_text", "button", "Button text on the buttons"}};

bool is_hex_color(std::string_view s) {
    if (s.size() != 7 || s[0] != '#') return false;
    // The cast matters: isxdigit is undefined for a negative char, which a byte of UTF-8 text can
    // be.
    return std::all_of(s.begin() + 1, s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    const auto b = s.find_first_not_of(ws);
    // Blank text leaves here, so the last-character search below is sure to find something.
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Channel `i` (0 red, 1 green, 2 blue) as 0 to 255: for "#1E4FD8", channel 1 reads the characters
// "4F" and gives 79. The caller must have checked the colour with is_hex_color(), as the positions
// are read without a length check.
int channel(std::string_view color, int i) {
    int v = 0;
    std::from_chars(color.data() + 1 + 2 * i, color.data() + 3 + 2 * i, v, 16);
    return v;
}

bool is_size(std::string_view s) {
    for (const auto& [k, _] : kSizeLabels)
        if (k == s) return true;
    return false;
}

bool is_widget(std::string_view s) {
    for (const auto& w : kWidgets)
        if (w.id == s) return true;
    return false;
}

// The known ids of a list, each once, in their order.
std::vector<std::string> known_once(const std::vector<std::string>& ids) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const auto& id : ids)
        if (is_widget(id) && seen.insert(id).second) out.push_back(id);
    return out;
}

// The order always ends up naming every widget once: the known ids given come first and the rest
// follow in table order. Given "recent, bogus, recent, rates", it starts recent, rates,
// stat_sales, stat_purchases and goes on through the table. A widget added to the table later
// therefore appears at the end of an order saved before it.
OJson dashboard_of(const std::vector<std::string>& order, const std::vector<std::string>& hidden) {
    auto full = known_once(order);
    for (const auto& w : kWidgets)
        if (std::find(full.begin(), full.end(), std::string(w.id)) == full.end()) full.emplace_back(w.id);
    OJson d = OJson::object();
    d["hidden"] = known_once(hidden);
    d["order"] = full;
    return d;
}

// Anything but a list gives no strings, and items that are not strings are skipped, so a damaged
// saved list shrinks instead of throwing.
std::vector<std::string> strings_of(const nlohmann::json& list) {
    std::vector<std::string> out;
    if (list.is_array())
        for (const auto& v : list)
            if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::vector<std::string> split_commas(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    // The `<=` lets the last item through even when it is empty; setting `start` to one past the
    // end then stops the loop. Empty items are dropped, so "a,, b" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        std::string item = trim(text.substr(start, end - start));
        if (!item.empty()) out.push_back(item);
        start = end + 1;
    }
    return out;
}

// Whole numbers are accepted as text, so a stored 3 and "3" mean the same. Other kinds give an
// empty text, which the callers in normalise() treat as not set.
std::string text_of(const nlohmann::json& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    return {};
}

// The shortest decimal form with at least one decimal place: "1.0", "0.85".
std::string short_decimal(double v) {
    char buf[32];
    // to_chars writes a point whatever the locale, as CSS needs, and gives 1.0 as "1", hence the
    // ".0" added below.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    std::string s(buf, end);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
}

// The key must be there: looking up a missing key in a const JSON object is undefined, not null.
// Settings from normalise() or from_form() hold every colour.
std::string colour_of(const OJson& settings, std::string_view key) {
    return settings["colors"][std::string(key)].get<std::string>();
}

}  // namespace

const std::vector<ColorKey>& color_keys() { return kColorKeys; }
const std::vector<Theme>& themes() { return kThemes; }
const std::vector<Font>& fonts() { return kFonts; }
const std::vector<Pair>& pairs() { return kPairs; }
const std::vector<Widget>& dash_widgets() { return kWidgets; }
bool on_dashboard(std::string_view id) { return kOnDashboard.count(id) > 0; }

// The boxes to draw, in the user's order: those that the dashboard has and that are not hidden.
// Ids without a box stay in the saved order and are only left out here.
std::vector<std::string> dashboard_shown(const OJson& settings) {
    std::vector<std::string> out;
    const auto& dash = settings["dashboard"];
    const auto& hidden = dash["hidden"];
    for (const auto& id : dash["order"]) {
        const std::string w = id.get<std::string>();
        if (on_dashboard(w) && std::find(hidden.begin(), hidden.end(), id) == hidden.end()) out.push_back(w);
    }
    return out;
}
const std::vector<std::pair<std::string_view, std::string_view>>& size_groups() { return kSizeGroups; }
const std::vector<std::pair<std::string_view, std::string_view>>& size_labels() { return kSizeLabels; }
const std::vector<std::string_view>& menu_cols() { return kMenuCols; }

double scale(std::string_view group, std::string_view size) {
    for (const auto& r : kScale)
        if (r.group == group) {
            if (size == "small") return r.small;
            if (size == "large") return r.large;
            if (size == "xl") return r.xl;
            // An unknown size counts as medium.
            return r.medium;
        }
    return 1.0;
}

// The pointer is into the constant table and is not to be freed. "custom" is not a theme of the
// table, so it gives null like an unknown key.
const Theme* theme_of(std::string_view key) {
    for (const auto& t : kThemes)
        if (t.key == key) return &t;
    return nullptr;
}

const Font* font_of(std::string_view key) {
    for (const auto& f : kFonts)
        if (f.key == key) return &f;
    return nullptr;
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white: each channel is made
// linear, then weighted by how bright the eye finds it. Text that is not a colour counts as black.
double luminance(std::string_view color) {
    if (!is_hex_color(color)) return 0;
    const double weights[3] = {0.2126, 0.7152, 0.0722};
    double l = 0;
    for (int i = 0; i < 3; ++i) {
        double v = channel(color, i) / 255.0;
        v = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        l += weights[i] * v;
    }
    return l;
}

// The WCAG contrast ratio, from 1 for equal colours to 21 for black on white (1.05 / 0.05). The
// order of the two does not matter.
double contrast(std::string_view first, std::string_view second) {
    const double a = luminance(first), b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::string mix(std::string_view first, std::string_view second, double share) {
    if (!is_hex_color(first) || !is_hex_color(second)) return std::string(first);
    char out[8] = "#";
    for (int i = 0; i < 3; ++i) {
        const double a = channel(first, i), b = channel(second, i);
        long v = std::lrint(a + (b - a) * share);  // halves to the even number
        v = std::clamp(v, 0L, 255L);
        // Each call writes two digits and a closing zero, which the next call overwrites; the last
        // zero lands in out[7], the final byte of the buffer.
        std::snprintf(out + 1 + 2 * i, 3, "%02x", static_cast<unsigned>(v));
    }
    return std::string(out, 7);
}

namespace {

// Links stand on the page, on table rows and on the tinted second rows: the
// first candidate that reads well on all three, else the last.
std::string link_colour(const std::string& bg, const std::string& row, const std::string& row_alt,
                        const std::vector<std::string>& candidates) {
    for (const auto& c : candidates)
        if (contrast(c, bg) >= kMinContrast && contrast(c, row) >= kMinContrast && contrast(c, row_alt) >= kMinContrast)
            return c;
    // Needs at least one candidate. The last one is returned even if it fails the test, so the
    // list should end with the colour most likely to be readable.
    return candidates.back();
}

}  // namespace

// White or near-black, whichever contrasts more, with white winning a tie. On "#1E4FD8" white
// reaches about 6.6 and the near-black less than 3, so white is used.
std::string text_on(std::string_view color) {
    return contrast("#FFFFFF", color) >= contrast("#111111", color) ? "#FFFFFF" : "#111111";
}

nlohmann::json load(const std::string& raw) {
    // The `false` turns parse exceptions off: broken or empty text gives a discarded value, which
    // is not an object and so becomes an empty one, the same as nothing saved.
    auto j = nlohmann::json::parse(raw, nullptr, false);
    return j.is_object() ? j : nlohmann::json::object();
}

// Builds complete settings from whatever was stored: each part is checked by itself, so one bad
// value costs only that value. Unknown keys are dropped.
OJson normalise(const nlohmann::json& in) {
    const nlohmann::json data = in.is_object() ? in : nlohmann::json::object();
    OJson out = OJson::object();
    const std::string theme = data.contains("theme") ? text_of(data["theme"]) : "";
    // The name is kept without comparing it with the colours; only from_form() renames an altered
    // theme to "custom".
    out["theme"] = theme_of(theme) || theme == "custom" ? theme : std::string(kDefaultTheme);
    // Missing colours come from the default theme, not from the theme named in the data. The
    // pointer is used unchecked, so kDefaultTheme must be a key of kThemes.
    const Theme& base = *theme_of(kDefaultTheme);
    OJson colors = OJson::object();
    const nlohmann::json stored =
        data.contains("colors") && data["colors"].is_object() ? data["colors"] : nlohmann::json::object();
    for (size_t i = 0; i < kColorKeys.size(); ++i) {
        const std::string key(kColorKeys[i].key);
        const std::string v = stored.contains(key) ? text_of(stored[key]) : "";
        colors[key] = is_hex_color(v) ? upper(v) : std::string(base.colors[i]);
    }
    out["colors"] = colors;
    const std::string font = data.contains("font") ? text_of(data["font"]) : "";
    out["font"] = font_of(font) ? font : std::string(kDefaultFont);
    OJson sizes = OJson::object();
    const nlohmann::json ss =
        data.contains("sizes") && data["sizes"].is_object() ? data["sizes"] : nlohmann::json::object();
    for (const auto& [g, _] : kSizeGroups) {
        const std::string v = ss.contains(std::string(g)) ? text_of(ss[std::string(g)]) : "";
        sizes[std::string(g)] = is_size(v) ? v : "medium";
    }
    out["sizes"] = sizes;
    const std::string cols = data.contains("menu_cols") ? text_of(data["menu_cols"]) : "";
    out["menu_cols"] = std::find(kMenuCols.begin(), kMenuCols.end(), cols) != kMenuCols.end() ? cols : "auto";
    std::vector<std::string> order, hidden;
    if (data.contains("dashboard") && data["dashboard"].is_object()) {
        const auto& d = data["dashboard"];
        if (d.contains("order")) order = strings_of(d["order"]);
        if (d.contains("hidden")) hidden = strings_of(d["hidden"]);
    }
    out["dashboard"] = dashboard_of(order, hidden);
    return out;
}

// An empty object counts as not saved, just like unreadable text.
bool is_saved(const std::string& raw) { return !load(raw).empty(); }

// The colour mode matters only while nothing is saved; any saved look wins over it.
OJson effective(const std::string& raw, const std::string& color_mode) {
    nlohmann::json data = load(raw);
    if (data.empty() && color_mode == "dark") {
        const Theme& dark = *theme_of("dark");
        nlohmann::json colors = nlohmann::json::object();
        // The dark colours are written out in full because normalise() would otherwise fill the
        // gaps from the default theme, giving a theme called dark in the default's colours.
        for (size_t i = 0; i < kColorKeys.size(); ++i) colors[std::string(kColorKeys[i].key)] = dark.colors[i];
        data = {{"theme", "dark"}, {"colors", colors}};
    }
    return normalise(data);
}

// Stops at the first bad field, fills `error` if one is given, and returns a null JSON value, by
// which the caller can tell a refusal. Fields are trimmed, and an absent one counts as empty,
// which is refused for colours and the font.
OJson from_form(const std::function<std::optional<std::string>(const std::string&)>& field, FormError* error) {
    auto get = [&](const std::string& name) { return trim(field(name).value_or("")); };
    auto refuse = [&](std::string form, std::map<std::string, std::string> values = {}) {
        if (error) *error = FormError{std::move(form), std::move(values)};
        return OJson();
    };
    OJson colors = OJson::object();
    for (const auto& c : kColorKeys) {
        const std::string v = get("color_" + std::string(c.key));
        if (!is_hex_color(v)) return refuse("Choose a valid colour for {label}.", {{"label", std::string(c.label)}});
        colors[std::string(c.key)] = upper(v);
    }
    const std::string font = get("font");
    if (!font_of(font)) return refuse("Choose one of the listed fonts.");
    OJson sizes = OJson::object();
    for (const auto& [g, label] : kSizeGroups) {
        std::string v = get("size_" + std::string(g));
        // Only the button size may be left blank; the other groups refuse it.
        if (v.empty() && g == "button") v = "medium";
        if (!is_size(v)) return refuse("Choose a size for {label}.", {{"label", std::string(label)}});
        sizes[std::string(g)] = v;
    }
    std::string theme = get("theme");
    // The colours sent decide, not the theme name: a theme keeps its name only if all of its
    // colours match. "navy" with one changed colour is saved as "custom", and so is an unknown
    // name.
    if (const Theme* t = theme_of(theme)) {
        for (size_t i = 0; i < kColorKeys.size(); ++i)
            if (colors[std::string(kColorKeys[i].key)] != std::string(t->colors[i])) theme = "custom";
    } else {
        theme = "custom";
    }
    std::string cols = get("menu_cols");
    if (cols.empty()) cols = "auto";
    if (std::find(kMenuCols.begin(), kMenuCols.end(), cols) == kMenuCols.end())
        return refuse("Choose 2, 3 or 4 boxes per row, or Automatic.");
    OJson out = OJson::object();
    out["theme"] = theme;
    out["colors"] = colors;
    out["font"] = font;
    out["sizes"] = sizes;
    out["menu_cols"] = cols;
    // The dashboard lists are never refused: unknown ids and repeats are dropped and missing
    // widgets are added to the order.
    out["dashboard"] = dashboard_of(split_commas(get("dash_order")), split_commas(get("dash_hidden")));
    return out;
}

// The placeholders stand for the two texts of a Warning. The 4.5 is written out here while
// warnings() tests against kMinContrast, so a change to one needs a change to the other.
std::string warning_sentence_form() {
    return "{label} are too close in colour (contrast {ratio}:1; at least 4.5:1 reads well).";
}

std::vector<Warning> warnings(const OJson& settings) {
    std::vector<Warning> out;
    for (const auto& p : kPairs) {
        const double r = contrast(colour_of(settings, p.fg), colour_of(settings, p.bg));
        // The unrounded ratio is tested; the text carries one decimal place, so 3.27 is shown as
        // "3.3".
        if (r < kMinContrast) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%.1f", r);
            out.push_back({std::string(p.label), buf});
        }
    }
    return out;
}

// Names and values for the page's :root, in the order they are written out. page_context() picks
// some out again by name, so renaming one here needs the same change there. The tints are worked
// out on each call and not stored, so they follow the chosen colours.
std::vector<std::pair<std::string, std::string>> css_variables(const OJson& s) {
    auto c = [&](std::string_view key) { return colour_of(s, key); };
    const std::string font = s["font"].get<std::string>();
    const Font* f = font_of(font);
    auto sc = [&](std::string_view group) {
        return short_decimal(scale(group, s["sizes"][std::string(group)].get<std::string>()));
    };
    const std::string cols = s["menu_cols"].get<std::string>();
    // Worked out ahead of the list because the link colour must also be readable on this tinted
    // row.
    const std::string row_alt = mix(c("table_row"), c("button"), 0.06);
    return {{"--ap-bg", c("bg")},
            {"--ap-box", c("menu_box")},
            {"--ap-btn", c("button")},
            {"--ap-btn-text", c("button_text")},
            {"--ap-heading", c("heading")},
            {"--ap-text", c("text")},
            {"--ap-th", c("table_head")},
            {"--ap-th-text", text_on(c("table_head"))},
            {"--ap-row", c("table_row")},
            {"--ap-row-alt", row_alt},
            {"--ap-input", c("input")},
            {"--ap-border", c("border")},
            {"--ap-muted", mix(c("text"), c("bg"), 0.38)},
            {"--ap-soft", mix(c("menu_box"), c("button"), 0.12)},
            {"--ap-link", link_colour(c("bg"), c("table_row"), row_alt, {c("button"), c("heading"), c("text")})},
            {"--ap-top-border", mix(c("button"), "#000000", 0.28)},
            {"--ap-font", std::string(f ? f->stack : font_of(kDefaultFont)->stack)},
            {"--ap-head-scale", sc("heading")},
            {"--ap-text-scale", sc("text")},
            {"--ap-table-scale", sc("table")},
            {"--ap-btn-scale", sc("button")},
            {"--ap-menu-cols", cols == "auto" ? std::string("repeat(auto-fill, minmax(240px, 1fr))")
                                              : "repeat(" + cols + ", minmax(0, 1fr))"}};
}

// Everything a page needs from the saved text. The values enter the CSS unescaped, which relies on
// effective(): by then each colour is "#" and six hex digits, and the font stack and column count
// come from the tables.
PageValue page_context(const std::string& raw, const std::string& color_mode) {
    PageValue out;
    out.settings = effective(raw, color_mode);
    const auto vars = css_variables(out.settings);
    auto value = [&](const std::string& name) {
        for (const auto& [n, v] : vars)
            if (n == name) return v;
        // A name not in the list gives an empty value, not an error, so a misspelt name below
        // would show only as an empty CSS variable.
        return std::string();
    };
    const double text_scale = scale("text", out.settings["sizes"]["text"].get<std::string>());
    char base[16];
    // The root font size from a base of 16 px: small gives 14.0, medium 16.0, large 18.0 and extra
    // large 20.0. Lengths in rem follow it.
    std::snprintf(base, sizeof base, "%.1f", std::round(16 * text_scale * 100) / 100);
    std::string css = ":root{";
    for (size_t i = 0; i < vars.size(); ++i) css += (i ? ";" : "") + vars[i].first + ":" + vars[i].second;
    css += ";font-size:" + std::string(base) + "px}";
    // Further variable names for the same values, so styles using either set follow one choice:
    // the sidebar, main and accent colours are the button's, and the dash colours are the
    // heading's.
    css += ":root,body{--sidebar:" + value("--ap-btn") + ";--on-sidebar:" + value("--ap-btn-text") +
           ";--main:" + value("--ap-btn") + ";--on-main:" + value("--ap-btn-text") + ";--dash:" +
           value("--ap-heading") + ";--soft:" + value("--ap-soft") + ";--accent:" + value("--ap-btn") +
           ";--main-text:" + value("--ap-link") + ";--dash-text:" + value("--ap-heading") + "}";
    out.css = std::move(css);
    // Judged by the background in force, not by `color_mode`, so a saved dark background gives
    // "dark" even when the mode asked for is light. The Dark theme's background is below 0.01, far
    // under the limit.
    out.mode = luminance(colour_of(out.settings, "bg")) < 0.18 ? "dark" : "light";
    out.font_stack = value("--ap-font");
    return out;
}

// The same settings give the same text whatever order their keys were added in. A null value, as
// from_form() returns on refusal, becomes "{}", which is_saved() reads as nothing saved.
std::string stored_text(const OJson& settings) {
    // nlohmann::json keeps its keys sorted.
    const nlohmann::json sorted = nlohmann::json::parse(settings.dump());
    return sorted.empty() ? std::string("{}") : sorted.dump();
}

}  // namespace vl::appearance
