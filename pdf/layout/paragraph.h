// A paragraph of styled text with the engine's small mark-up (see text.h).
//
// Its height is the number of lines times the style's leading, so measuring is
// exact and cheap. The text block of each width is made once and shared by
// the pieces of a paragraph split across pages (and, inside a build, by every
// paragraph of the same text and font: see TextCache).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pdf/layout/flowable.h"
#include "pdf/layout/text.h"

namespace vl::layout {

class Paragraph : public Flowable {
public:
    // `markup` uses the engine mark-up; data must be escaped first (escape_markup).
    Paragraph(std::string markup, ParagraphStyle style);
    // The same with a style shared with other paragraphs (table cells).
    Paragraph(std::string markup, std::shared_ptr<const ParagraphStyle> style);
    // Plain text: escaped, line ends kept as line breaks.
    static std::shared_ptr<Paragraph> plain(std::string_view text, ParagraphStyle style);
    static std::shared_ptr<Paragraph> plain(std::string_view text, std::shared_ptr<const ParagraphStyle> style);

    Size wrap(double avail_w, double avail_h) override;
    void draw(Canvas& c, double x, double y) override;
    std::vector<FlowablePtr> split(double avail_w, double avail_h) override;
    double space_before() const override;
    double space_after() const override;
    bool draws_text_only() const override;

    const ParagraphStyle& style() const;
    const std::string& markup() const;
    // Lines at this width (for tests and for callers that size boxes).
    int line_count(double width);
    // Width of the widest line at this width.
    double content_width(double width);

    struct Shared;

private:
    Paragraph(std::shared_ptr<Shared> s, int first, int end);
    std::shared_ptr<Shared> s_;
    int first_ = 0, end_ = -1;  // line range of this piece; end -1 = all
    double width_ = 0;
};

// What a paragraph of `markup` lays out at `width` (its style's indents
// taken off), and draws: lines [first, end) of `block` with the top of
// line `first` at y, as a paragraph draws them. For tables, whose plain
// text cells are laid out so without a paragraph each.
TextBlockPtr paragraph_block(const std::string& markup, const ParagraphStyle& style, double width);
void draw_paragraph_lines(Canvas& c, const TextBlock& block, const ParagraphStyle& style, double x, double y, int first,
                          int end);
// Plain text as mark-up: escaped, line ends as line breaks.
std::string plain_markup(std::string_view text);

// Draws mark-up as a paragraph of `width` with its top at (x, y), for page
// callbacks (headers, footers); returns the height drawn.
double draw_paragraph(Canvas& c, const std::string& markup, const ParagraphStyle& style, double x, double y,
                      double width);

}  // namespace vl::layout
