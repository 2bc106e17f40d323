/*
 * Lays out marked-up text in lines that can be measured, split and drawn. A paragraph is a range
 * of lines over a Shared that holds the markup, the style and a small cache of laid-out blocks;
 * splitting makes two ranges over the same Shared, so the halves reuse the layout. wrap has to
 * come before draw, which uses the width wrap stored. Lines go to the canvas's text batch when
 * there is one and the block has glyph lines, otherwise straight to Cairo.
 */
#include "pdf/layout/paragraph.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "pdf/layout/text.h"

namespace vl::layout {

namespace {

struct WidthEntry {
    double width;
    TextBlockPtr block;
};

}  // namespace

struct Paragraph::Shared {
    std::string markup;
    std::shared_ptr<const ParagraphStyle> style_ptr;
    const ParagraphStyle& style;

    // style refers into *style_ptr, so style_ptr must stay declared before it.
    Shared(std::string m, std::shared_ptr<const ParagraphStyle> st)
        : markup(std::move(m)), style_ptr(std::move(st)), style(*style_ptr) {}
    // A few widths, most recent last, in place: a long table makes a
    // paragraph per cell, mostly laid out at one width.
    std::array<WidthEntry, 4> cache;
    size_t widths = 0;

    // A hit does not move its entry: with text widths 100, 200, 300 and 400 cached, a fifth drops
    // 100, the first laid out, even if it was just used. The returned reference should not be kept
    // across later calls, which may drop its block.
    const TextBlock& at(double width) {
        double text_w = std::max(1.0, width - style.left_indent - style.right_indent);
        for (size_t i = 0; i < widths; ++i)
            if (std::abs(cache[i].width - text_w) < 1e-6) return *cache[i].block;
        if (widths == cache.size()) {
            std::move(cache.begin() + 1, cache.end(), cache.begin());
            --widths;
        }
        // paragraph_block gets the full width because it takes off the indents itself; given
        // text_w it would take them off twice.
        cache[widths] = {text_w, paragraph_block(markup, style, width)};
        return *cache[widths++].block;
    }
};

Paragraph::Paragraph(std::string markup, ParagraphStyle style)
    : Paragraph(std::move(markup), std::make_shared<const ParagraphStyle>(std::move(style))) {}

Paragraph::Paragraph(std::string markup, std::shared_ptr<const ParagraphStyle> style)
    : s_(std::make_shared<Shared>(std::move(markup), std::move(style))) {}

Paragraph::Paragraph(std::shared_ptr<Shared> s, int first, int end) : s_(std::move(s)), first_(first), end_(end) {}

TextBlockPtr paragraph_block(const std::string& markup, const ParagraphStyle& style, double width) {
    static const TextBlockPtr kNone = std::make_shared<TextBlock>();
    if (markup.empty()) return kNone;
    return lay_out(markup, style, std::max(1.0, width - style.left_indent - style.right_indent));
}

std::string plain_markup(std::string_view text) {
    bool special = false;
    for (char c : text)
        if (c == '&' || c == '<' || c == '>' || c == '"' || c == '\r' || c == '\n') special = true;
    if (!special) return std::string(text);
    std::string m = escape_markup(text);
    std::string out;
    out.reserve(m.size());
    // Escaping came first, so the tags added here stay tags. A \r\n pair gives one break: the \r
    // is skipped and the \n writes it.
    for (size_t i = 0; i < m.size(); ++i) {
        if (m[i] == '\r') {
            if (i + 1 < m.size() && m[i + 1] == '\n') continue;
            out += "<br/>";
        } else if (m[i] == '\n') {
            out += "<br/>";
        } else {
            out += m[i];
        }
    }
    return out;
}

std::shared_ptr<Paragraph> Paragraph::plain(std::string_view text, ParagraphStyle style) {
    return std::make_shared<Paragraph>(plain_markup(text), std::move(style));
}

std::shared_ptr<Paragraph> Paragraph::plain(std::string_view text, std::shared_ptr<const ParagraphStyle> style) {
    return std::make_shared<Paragraph>(plain_markup(text), std::move(style));
}

const ParagraphStyle& Paragraph::style() const { return s_->style; }
const std::string& Paragraph::markup() const { return s_->markup; }

// end_ is exclusive, and negative means through the last line. It is clamped because another width
// may give fewer lines: a range from 3 to 6 counts 2 in a block of 5 lines and 0 in one of 2.
int Paragraph::line_count(double width) {
    const auto& b = s_->at(width);
    int end = end_ < 0 ? int(b.lines.size()) : std::min(end_, int(b.lines.size()));
    return std::max(0, end - first_);
}

double Paragraph::content_width(double width) { return s_->at(width).max_line_w; }

bool Paragraph::draws_text_only() const { return true; }

double Paragraph::space_before() const { return first_ == 0 ? s_->style.space_before : 0; }
double Paragraph::space_after() const { return end_ < 0 ? s_->style.space_after : 0; }

Size Paragraph::wrap(double avail_w, double) {
    width_ = avail_w;
    return {avail_w, line_count(avail_w) * s_->style.leading};
}

void Paragraph::draw(Canvas& c, double x, double y) {
    const TextBlock& b = s_->at(width_);
    int end = end_ < 0 ? int(b.lines.size()) : std::min(end_, int(b.lines.size()));
    draw_paragraph_lines(c, b, s_->style, x, y, first_, end);
}

void draw_paragraph_lines(Canvas& c, const TextBlock& b, const ParagraphStyle& st, double x, double y, int first,
                          int end) {
    double base = baseline_offset(st.font_size, st.leading);
    if (c.text_batch && !b.glyph_lines.empty()) {
        for (int i = first; i < end; ++i) {
            const auto& li = b.lines[i];
            cairo_move_to(c.cr, x + st.left_indent + li.x_offset, y + (i - first) * st.leading + base);
            c.text_batch->add(*li.glyphs, st.text_color);
        }
        return;
    }
    if (c.text_batch) c.text_batch->flush();
    cairo_save(c.cr);
    cairo_set_source_rgba(c.cr, st.text_color.r, st.text_color.g, st.text_color.b, st.text_color.a);
    for (int i = first; i < end; ++i) {
        const auto& li = b.lines[i];
        cairo_move_to(c.cr, x + st.left_indent + li.x_offset, y + (i - first) * st.leading + base);
        show_line(c.cr, li);
    }
    cairo_restore(c.cr);
}

std::vector<FlowablePtr> Paragraph::split(double avail_w, double avail_h) {
    if (s_->style.leading <= 0) return {};
    int n = line_count(avail_w);
    int fit = int(std::floor((avail_h + 1e-6) / s_->style.leading));
    if (fit <= 0 || fit >= n) return {};
    int end_all = end_;
    auto a = std::shared_ptr<Paragraph>(new Paragraph(s_, first_, first_ + fit));
    auto b = std::shared_ptr<Paragraph>(new Paragraph(s_, first_ + fit, end_all));
    a->h_align = b->h_align = h_align;
    return {a, b};
}

double draw_paragraph(Canvas& c, const std::string& markup, const ParagraphStyle& style, double x, double y,
                      double width) {
    Paragraph p(markup, style);
    // This call also stores the width that draw needs; the height returned leaves out the style's
    // space before and after.
    double h = p.wrap(width, 1e9).h;
    p.draw(c, x, y);
    return h;
}

}  // namespace vl::layout
