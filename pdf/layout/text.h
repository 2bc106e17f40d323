// Text shaping shared by every flowable: the per-thread Pango context, the
// paragraph mark-up, and single-line text measuring and drawing.
//
// Measuring and drawing use the same PangoLayout objects, made on a context
// with hinting switched off and a resolution of 72 dpi, so one font size unit
// is one point and a measured width is exactly the drawn width.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pdf/layout/style.h"

typedef struct _cairo cairo_t;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoFontDescription PangoFontDescription;

namespace vl::layout {

// The calling thread's Pango context (made on first use, kept for the thread's life).
PangoContext* pango_context();

// A font description for a family list, size in points, weight and slant.
// The caller frees it with pango_font_description_free.
PangoFontDescription* font_description(const std::string& family, double size, bool bold, bool italic);

// True when fontconfig knows a font of this exact family name.
bool font_family_installed(const std::string& family);

// Escapes `&`, `<`, `>` and `"` so data prints as itself inside mark-up.
std::string escape_markup(std::string_view text);

// The text with invalid UTF-8 bytes replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// Turns the engine's paragraph mark-up into Pango mark-up. The mark-up knows
// <b>, <strong>, <i>, <em>, <u>, <br/>, <font name= color= size=>, <span ...>
// with the same attributes, and the entities &amp; &lt; &gt; &quot; &apos;
// &nbsp; and &#N;. Unknown tags are dropped, unclosed ones closed, so the
// result always parses. Thread-safe.
std::string to_pango_markup(std::string_view markup);

// Owning handle of a GObject (PangoLayout and friends).
struct GObjectDeleter {
    void operator()(void* p) const;
};
using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

// A layout of `markup` (engine mark-up) in the style's font, unwrapped when
// width <= 0. Falls back to the plain text when the mark-up does not parse.
LayoutPtr make_layout(std::string_view markup, const ParagraphStyle& style, double width);

// Width in points of one line of plain text.
double text_width(std::string_view text, const std::string& family, double size, bool bold = false);

// Draws one line of plain text with its baseline at y; `align` places it
// left of, centred on, or right of x.
void draw_text_line(cairo_t* cr, std::string_view text, const std::string& family, double size, bool bold,
                    const Color& color, double x, double baseline_y, Align align = Align::Left);

// Where the first baseline of a line box sits below its top.
double baseline_offset(double font_size, double leading);

}  // namespace vl::layout
