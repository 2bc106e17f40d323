// Text shaping shared by every flowable: the per-thread Pango context, the
// paragraph mark-up, laid-out text blocks, the per-build text cache, batched
// drawing, and single-line text measuring and drawing.
//
// Measuring and drawing use the same shaped glyphs, made on a context with
// hinting switched off and a resolution of 72 dpi, so one font size unit is
// one point and a measured width is exactly the drawn width.
//
// Two ways lead from mark-up to glyphs, with the same result: a PangoLayout
// (any mark-up, any script, wrapped lines), and, inside a build, a direct one
// for lines of plain printable ASCII (whole lines in bold, italic or a colour
// included) that need no wrapping: Pango shapes each line with the font and
// script analysis a layout of the same font gives such text, without the
// layout's itemizing and line breaking. Tables are mostly such cells.
#pragma once

#include <cairo.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pdf/layout/style.h"

typedef struct _PangoContext PangoContext;
typedef struct _PangoLayout PangoLayout;
typedef struct _PangoLayoutLine PangoLayoutLine;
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

// ---- laid-out text ----------------------------------------------------------

// One line of glyphs in one font, shaped without a layout.
struct GlyphLine {
    std::string text;                            // what the glyphs show, UTF-8
    std::vector<cairo_glyph_t> glyphs;           // from the left end of the baseline
    std::vector<cairo_text_cluster_t> clusters;  // text bytes to glyphs, in order
    cairo_scaled_font_t* font = nullptr;         // kept alive by `owner`
    std::shared_ptr<void> owner;                 // the PangoFont
    bool has_color = false;                      // a colour of the mark-up's own,
    Color color;                                 // else the paragraph's
};

// A line of a block: a line of its Pango layout, or its glyph line.
struct TextLine {
    PangoLayoutLine* pango = nullptr;
    const GlyphLine* glyphs = nullptr;
    double x_offset = 0;  // from the left edge of the text box (alignment)
    double width = 0;
};

// Text laid out at one width; read-only once made, so paragraphs of one build
// share the blocks of equal texts.
struct TextBlock {
    LayoutPtr layout;                                     // null for glyph lines
    std::vector<std::unique_ptr<GlyphLine>> glyph_lines;  // or one per line
    std::vector<TextLine> lines;
    double max_line_w = 0;
};
using TextBlockPtr = std::shared_ptr<const TextBlock>;

// Shaped text and font descriptions of one build, on the thread that builds.
// Not thread-safe and never shared: each build (or fit of a bill, whose tries
// repeat the same texts) opens its own with a TextCacheScope.
//
// A document drawn as it flows turns its pages through turn_page(): the
// texts shaped lately stay for the pages after (a long table repeats its
// dates, names and amounts on page after page), and the texts held are
// bounded: once more than a turn's worth are kept, those not asked for since
// the turn before go.
class TextCache {
public:
    TextCache();
    ~TextCache();
    TextCache(const TextCache&) = delete;
    TextCache& operator=(const TextCache&) = delete;

    // `markup` (engine mark-up) in the style's font, wrapped at `width`
    // (unwrapped when <= 0), as make_layout lays it out.
    TextBlockPtr block(std::string_view markup, const ParagraphStyle& style, double width);
    // Plain text (no mark-up) in an upright font, unwrapped.
    TextBlockPtr plain_line(std::string_view text, const std::string& family, double size, bool bold);
    // A page drawn: see above.
    void turn_page();

    struct Font;

private:
    Font& font(const std::string& family, double size, bool bold, bool italic);
    TextBlockPtr direct_block(std::string_view markup, const ParagraphStyle& style, int units);
    // The block kept under key_, moved up from the older texts when there.
    const TextBlockPtr* find_block();
    using Blocks = std::unordered_map<std::string, TextBlockPtr>;
    Blocks blocks_;  // asked for since the last turn that let texts go
    Blocks older_;   // asked for in the turn before, not since
    std::unordered_map<std::string, std::unique_ptr<Font>> fonts_;
    std::string key_;
    Font* last_font_ = nullptr;
    std::string last_family_;
    double last_size_ = 0;
    bool last_bold_ = false, last_italic_ = false;
};

// Opens a text cache for the calling thread, unless one is open already (the
// outer one then serves), and closes it at the end of the scope.
class TextCacheScope {
public:
    TextCacheScope();
    ~TextCacheScope();
    TextCacheScope(const TextCacheScope&) = delete;
    TextCacheScope& operator=(const TextCacheScope&) = delete;

private:
    std::unique_ptr<TextCache> own_;
};

// A page drawn as it flowed: the thread's open text cache keeps the texts
// of the latest pages and lets older ones go (TextCache::turn_page).
void turn_text_page();

// How many shaped texts a cache keeps across pages before it lets those not
// used lately go (the latest pages' texts then stay: at most twice this
// many are held). 0 lets every page's texts go once it is drawn. For all
// threads; tests compare what a document draws either way.
size_t shaped_texts_kept();
void set_shaped_texts_kept(size_t n);

// `markup` laid out like make_layout does; through the thread's text cache
// when one is open (equal texts then share one block), else a fresh layout.
TextBlockPtr lay_out(std::string_view markup, const ParagraphStyle& style, double width);

// Glyph lines gathered while a table draws its cells, shown with one cairo
// call per run of lines in the same font and colour instead of one per cell.
// Whatever else is painted flushes the batch first, so the order of painting
// stays as it was.
class TextBatch {
public:
    explicit TextBatch(cairo_t* cr) : cr_(cr) {}
    ~TextBatch() { flush(); }
    TextBatch(const TextBatch&) = delete;
    TextBatch& operator=(const TextBatch&) = delete;
    // The line with the left end of its baseline at the current point, in
    // its own colour or else the paragraph's.
    void add(const GlyphLine& line, const Color& paragraph_color);
    void flush();

private:
    cairo_t* cr_;
    cairo_scaled_font_t* font_ = nullptr;
    Color color_;
    std::string text_;
    std::vector<cairo_glyph_t> glyphs_;
    std::vector<cairo_text_cluster_t> clusters_;
};

// Draws the line with the left end of its baseline at the current point, in
// the current source colour unless the mark-up gave the line its own, as
// pango_cairo_show_layout_line does.
void show_line(cairo_t* cr, const TextLine& line);
// Pages laid out on one thread and drawn on another: the glyph lines drawn
// there need only Cairo, which is thread-safe, but lines of other scripts
// are Pango layouts made with the laying-out thread's font map, which is
// not. While one of these is alive, the calling thread draws the lines of
// layouts it did not make holding `shaping`, which the laying-out thread
// holds while it shapes.
class ForeignLayoutsScope {
public:
    explicit ForeignLayoutsScope(std::mutex& shaping);
    ~ForeignLayoutsScope();
    ForeignLayoutsScope(const ForeignLayoutsScope&) = delete;
    ForeignLayoutsScope& operator=(const ForeignLayoutsScope&) = delete;

private:
    std::mutex* previous_;
};

// Threads drawing pages of one document at once with the same fonts would
// wait for each other: Cairo guards each font's glyph cache with a lock it
// takes for every run of glyphs drawn. While one of these is alive, the
// calling thread draws glyph lines with twins of their fonts of its own
// (the same face, size and outlines, so the same PDF; only an option that
// plays no part in a PDF tells them apart). `thread` picks the option: up
// to four threads get fonts apart.
class OwnFontsScope {
public:
    explicit OwnFontsScope(int thread);
    ~OwnFontsScope();
    OwnFontsScope(const OwnFontsScope&) = delete;
    OwnFontsScope& operator=(const OwnFontsScope&) = delete;

private:
    void* own_;
    void* previous_;
};

// Width in points of one line of plain text.
double text_width(std::string_view text, const std::string& family, double size, bool bold = false);

// Draws one line of plain text with its baseline at y; `align` places it
// left of, centred on, or right of x.
void draw_text_line(cairo_t* cr, std::string_view text, const std::string& family, double size, bool bold,
                    const Color& color, double x, double baseline_y, Align align = Align::Left);

// Where the first baseline of a line box sits below its top.
double baseline_offset(double font_size, double leading);

}  // namespace vl::layout
