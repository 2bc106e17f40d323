// Appearance themes: six colour themes or ten colours of a person's own, a
// font, four text-size scales, menu columns and the dashboard widgets, kept
// per person in user_preferences.appearance (JSON, sorted keys; "{}" means
// nothing saved), checked for contrast (WCAG 2, 4.5:1) and turned into the
// CSS custom properties every page puts in its head. PDFs never use them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vl::appearance {

using OJson = nlohmann::ordered_json;

struct ColorKey {
    std::string_view key, label;
};
struct Theme {
    std::string_view key, name;
    std::vector<std::string_view> colors;  // in COLOR_KEYS order
};
struct Font {
    std::string_view key, name, stack;
};
struct Pair {
    std::string_view fg, bg, label;
};
struct Widget {
    std::string_view id, label;
};

const std::vector<ColorKey>& color_keys();
const std::vector<Theme>& themes();
const std::vector<Font>& fonts();
const std::vector<Pair>& pairs();
const std::vector<Widget>& dash_widgets();
// Whether the dashboard has a box for the widget (the others are kept in the
// stored order but show nothing, so the Appearance page does not offer them).
bool on_dashboard(std::string_view id);
// Size groups with labels, size keys with labels, and the scale of a group's size.
const std::vector<std::pair<std::string_view, std::string_view>>& size_groups();
const std::vector<std::pair<std::string_view, std::string_view>>& size_labels();
double scale(std::string_view group, std::string_view size);
const std::vector<std::string_view>& menu_cols();
inline constexpr double kMinContrast = 4.5;
inline constexpr std::string_view kDefaultTheme = "blue_white";
inline constexpr std::string_view kDefaultFont = "segoe";

const Theme* theme_of(std::string_view key);
const Font* font_of(std::string_view key);

// Colour arithmetic on "#RRGGBB".
double luminance(std::string_view color);
double contrast(std::string_view first, std::string_view second);
// The first colour with `share` of the second, channels rounded half to even, "#rrggbb".
std::string mix(std::string_view first, std::string_view second, double share);
std::string text_on(std::string_view color);

// The stored text as an object; anything else gives an empty object.
nlohmann::json load(const std::string& raw);
// The normalised settings (theme, colors, font, sizes, menu_cols, dashboard).
OJson normalise(const nlohmann::json& data);
OJson effective(const std::string& raw, const std::string& color_mode = "light");
bool is_saved(const std::string& raw);

// A refused form field: one sentence in English (the translation key) with its values.
struct FormError {
    std::string form;
    std::map<std::string, std::string> values;
};
// The settings read from the posted fields, or the first problem.
OJson from_form(const std::function<std::optional<std::string>(const std::string&)>& field, FormError* error);

struct Warning {
    std::string label;  // the pair's label (English)
    std::string ratio;  // one decimal place
};
std::vector<Warning> warnings(const OJson& settings);
std::string warning_sentence_form();  // "{label} are too close ..."

// The custom properties in order, name and value.
std::vector<std::pair<std::string, std::string>> css_variables(const OJson& settings);

// The widgets the dashboard shows, in the person's order, the hidden ones
// and those without a box left out.
std::vector<std::string> dashboard_shown(const OJson& settings);

struct PageValue {
    OJson settings;
    std::string css, mode, font_stack;
};
PageValue page_context(const std::string& raw, const std::string& color_mode = "light");

// The settings as stored: JSON with sorted keys.
std::string stored_text(const OJson& settings);

}  // namespace vl::appearance
