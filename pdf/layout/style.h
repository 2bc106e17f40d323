// Colours, alignments and paragraph styles of the layout engine.
//
// Every length is in PDF points (1/72 inch); `MM` converts millimetres.
// Styles are plain values: a build copies and scales them as it likes, nothing
// here is shared between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vl::layout {

inline constexpr double MM = 72.0 / 25.4;

struct Color {
    double r = 0, g = 0, b = 0, a = 1;

    // "#rrggbb" or "rrggbb" (any letter case); no value for anything else.
    static std::optional<Color> parse_hex(std::string_view text);
    // Like parse_hex, but black for text that does not parse.
    static Color hex(std::string_view text);
    static Color grey(double level) { return Color{level, level, level, 1}; }
    // "#rrggbb", lower case (alpha is not written).
    std::string to_hex() const;
    bool operator==(const Color&) const = default;
};

inline const Color kBlack{0, 0, 0, 1};
inline const Color kWhite{1, 1, 1, 1};

// The family list where none is given: the Noto families print Latin, Tamil,
// Devanagari and "₹"; Pango skips those not installed and ends at Nimbus Sans.
inline constexpr const char* kDefaultFontFamily = "Noto Sans, Noto Sans Tamil, Noto Sans Devanagari, Nimbus Sans";

enum class Align { Left, Center, Right, Justify };
enum class VAlign { Top, Middle, Bottom };

// "LEFT", "RIGHT", "CENTER"/"CENTRE" (any case); Left for anything else.
Align align_from_name(std::string_view name);

struct ParagraphStyle {
    std::string name;
    // A Pango family list, such as "Noto Sans, Noto Sans Tamil".
    std::string font_family = kDefaultFontFamily;
    double font_size = 10;
    double leading = 12;  // baseline to baseline
    Color text_color = kBlack;
    Align alignment = Align::Left;
    bool bold = false;
    bool italic = false;
    double space_before = 0;
    double space_after = 0;
    double left_indent = 0;
    double right_indent = 0;
};

}  // namespace vl::layout
