/*
 * Builds table style commands and lays out, splits and draws tables on a cairo canvas. Commands
 * first gather in a style in call order; the first layout turns them into properties per cell,
 * where a later command overrides an earlier one, and then sets column widths and row heights.
 * Pieces made by a split share that one data block and differ in their list of row indices and in
 * the parts of rows cut in two. Measuring comes before cutting or drawing, and drawing lays out
 * again at the piece's own width if the shared data was last laid out at another. Cell backgrounds
 * and contents are painted first, the lines over them.
 */
#include "pdf/layout/table.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "pdf/layout/paragraph.h"
#include "pdf/layout/text.h"

namespace vl::layout {

// ---- style commands -------------------------------------------------------

namespace {
TableCommand cmd(TableCmd k, CellRef a, CellRef b) {
    TableCommand c;
    c.cmd = k;
    c.from = a;
    c.to = b;
    return c;
}
TableCommand valued(TableCmd k, CellRef a, CellRef b, double v) {
    TableCommand c = cmd(k, a, b);
    c.value = v;
    return c;
}
// A line command carries its width in `value`, the field that holds the amount for a padding
// command; draw() reads it back as the stroke width.
TableCommand line(TableCmd k, CellRef a, CellRef b, double w, Color col) {
    TableCommand c = cmd(k, a, b);
    c.value = w;
    c.color = col;
    return c;
}
}  // namespace

// The corners are kept as given, negative ones included; they become real indices in
// Data::resolve(), once the size of the table is known.
TableStyle& TableStyle::grid(CellRef a, CellRef b, double w, Color c) { return add(line(TableCmd::Grid, a, b, w, c)); }
TableStyle& TableStyle::box(CellRef a, CellRef b, double w, Color c) { return add(line(TableCmd::Box, a, b, w, c)); }
TableStyle& TableStyle::inner_grid(CellRef a, CellRef b, double w, Color c) {
    return add(line(TableCmd::InnerGrid, a, b, w, c));
}
TableStyle& TableStyle::line_above(CellRef a, CellRef b, double w, Color c) {
    return add(line(TableCmd::LineAbove, a, b, w, c));
}
TableStyle& TableStyle::line_below(CellRef a, CellRef b, double w, Color c) {
    return add(line(TableCmd::LineBelow, a, b, w, c));
}
TableStyle& TableStyle::line_before(CellRef a, CellRef b, double w, Color c) {
    return add(line(TableCmd::LineBefore, a, b, w, c));
}
TableStyle& TableStyle::line_after(CellRef a, CellRef b, double w, Color c) {
    return add(line(TableCmd::LineAfter, a, b, w, c));
}
TableStyle& TableStyle::background(CellRef a, CellRef b, Color color) {
    TableCommand c = cmd(TableCmd::Background, a, b);
    c.color = color;
    return add(c);
}
// The colours repeat down the range, counted from its first row and not from the top of the table.
// An empty list leaves the backgrounds as they were.
TableStyle& TableStyle::row_backgrounds(CellRef a, CellRef b, std::vector<Color> colors) {
    TableCommand c = cmd(TableCmd::RowBackgrounds, a, b);
    c.colors = std::move(colors);
    return add(c);
}
TableStyle& TableStyle::span(CellRef a, CellRef b) { return add(cmd(TableCmd::Span, a, b)); }
TableStyle& TableStyle::valign(CellRef a, CellRef b, VAlign v) {
    TableCommand c = cmd(TableCmd::VAlign, a, b);
    c.valign = v;
    return add(c);
}
// Works twice in resolve(): it places flowables narrower than the cell, and it sets the alignment
// of the cell's text style.
TableStyle& TableStyle::align(CellRef a, CellRef b, layout::Align h) {
    TableCommand c = cmd(TableCmd::Align, a, b);
    c.align = h;
    return add(c);
}
TableStyle& TableStyle::padding(CellRef a, CellRef b, double all) { return padding(a, b, all, all, all, all); }
// Becomes four separate commands, so a later call for one side alone changes that side and leaves
// the other three.
TableStyle& TableStyle::padding(CellRef a, CellRef b, double l, double r, double t, double bt) {
    left_padding(a, b, l);
    right_padding(a, b, r);
    top_padding(a, b, t);
    return bottom_padding(a, b, bt);
}
TableStyle& TableStyle::left_padding(CellRef a, CellRef b, double v) {
    return add(valued(TableCmd::LeftPadding, a, b, v));
}
TableStyle& TableStyle::right_padding(CellRef a, CellRef b, double v) {
    return add(valued(TableCmd::RightPadding, a, b, v));
}
TableStyle& TableStyle::top_padding(CellRef a, CellRef b, double v) {
    return add(valued(TableCmd::TopPadding, a, b, v));
}
TableStyle& TableStyle::bottom_padding(CellRef a, CellRef b, double v) {
    return add(valued(TableCmd::BottomPadding, a, b, v));
}
// An empty family keeps the cell's family, and a size or leading of 0 or less is not taken as a
// value. `bold` has no such neutral value: it is set each time.
TableStyle& TableStyle::font(CellRef a, CellRef b, const std::string& family, bool bold, double size, double leading) {
    TableCommand c = cmd(TableCmd::Font, a, b);
    c.family = family;
    c.bold = bold;
    c.size = size;
    c.leading = leading;
    return add(c);
}
TableStyle& TableStyle::text_color(CellRef a, CellRef b, Color color) {
    TableCommand c = cmd(TableCmd::TextColor, a, b);
    c.color = color;
    return add(c);
}

// ---- data shared by the pieces of one table -------------------------------

namespace {
// What the commands come to for one cell. Span sizes count only on the owning cell; a covered cell
// is skipped in measuring and drawing because its `owner` is not its own index.
struct CellProps {
    double lp = 6, rp = 6, tp = 3, bp = 3;
    VAlign va = VAlign::Top;
    Align ha = Align::Left;
    std::optional<Color> bg;
    int text = 0;  // the text style, an index into Data::text_styles
    int span_cols = 1, span_rows = 1;
    int owner = -1;  // index of the cell that owns this one's span; itself when none
};
}  // namespace

// One block for the whole table, held by shared pointer in each piece. Row numbers in it are those
// of the whole table, never positions within a piece. It keeps the layout of one width at a time.
struct Table::Data {
    int nrows = 0, ncols = 0;
    std::vector<TableRow> rows;
    // Either list may be shorter than the table. A missing entry, or one of 0 or less, means the
    // size is worked out from the contents or the free width.
    std::vector<double> col_given, row_given;
    std::vector<TableCommand> cmds;  // indices made non-negative
    int repeat_rows = 0;
    ParagraphStyle text_style;
    bool resolved = false;
    std::vector<CellProps> props;
    // The text styles the cells use: the default, then one per change a
    // command makes to a style; shared by the cells' paragraphs.
    std::vector<std::shared_ptr<const ParagraphStyle>> text_styles;
    // Per cell: its flowables, or for a plain text cell its text alone,
    // laid out at the cell's width without a paragraph of its own (a long
    // table has hundreds of thousands of such cells).
    std::vector<Story> content;
    // The block is made when first asked for and remade when the width changes, so measuring and
    // drawing at the same width share one shaping.
    struct Text {
        std::string markup;
        bool is = false;
        TextBlockPtr block;  // at text_w
        double text_w = -1;
    };
    std::vector<Text> texts;
    std::vector<char> cut_ok;  // cut_ok[r]: a page may end between row r-1 and row r

    // The width of the current layout; -1 means there is none yet, or that it was dropped by a
    // change of text style.
    double avail_w = -1;
    // Left edges of the columns with the right edge of the table as the last entry: widths 100,
    // 50, 80 give 0, 100, 150, 230.
    std::vector<double> colw, colx;  // colx has ncols + 1 entries
    std::vector<double> row_h;
    std::vector<double> content_h;  // per cell, at the current widths

    CellProps& at(int c, int r) { return props[size_t(r) * ncols + c]; }

    // Applies the commands in order to fresh properties, then gathers the contents and the allowed
    // page cuts. Runs once until set_default_text_style() clears the flag.
    void resolve() {
        if (resolved) return;
        resolved = true;
        props.assign(size_t(nrows) * ncols, CellProps{});
        for (int i = 0; i < int(props.size()); ++i) props[i].owner = i;
        // Entry 0 is the default style, which a fresh CellProps points to with `text` 0.
        text_styles.assign(1, std::make_shared<const ParagraphStyle>(text_style));
        // A command changes every style it meets the same way: each once.
        std::vector<int> changed;
        // Gives a cell the changed form of its present style. `changed` maps an old style index to
        // the new one, so a bold command over 1000 cells that all use style 0 adds one style, not
        // 1000. This holds only while `change` does the same for each cell of the command.
        auto restyle = [&](CellProps& p, auto&& change) {
            if (int(changed.size()) <= p.text) changed.resize(p.text + 1, -1);
            int& to = changed[p.text];
            if (to < 0) {
                ParagraphStyle st = *text_styles[p.text];
                change(st);
                to = int(text_styles.size());
                text_styles.push_back(std::make_shared<const ParagraphStyle>(std::move(st)));
            }
            p.text = to;
        };
        // Negative indices count from the end and the result is held inside the table. With n = 5,
        // -1 gives 4, 9 gives 4, and -7 gives -2 and then 0.
        auto norm = [](int v, int n) { return std::clamp(v < 0 ? v + n : v, 0, std::max(0, n - 1)); };
        std::vector<TableCommand> kept;
        kept.reserve(cmds.size());
        for (auto& given : cmds) {
            // With no cells there is nothing to clamp to, and indexing would go out of range; the
            // commands are dropped.
            if (nrows == 0 || ncols == 0) break;
            given.from.col = norm(given.from.col, ncols);
            given.to.col = norm(given.to.col, ncols);
            given.from.row = norm(given.from.row, nrows);
            given.to.row = norm(given.to.row, nrows);
            // A range whose start lies after its end, once clamped, covers nothing. It is not
            // kept, so draw() does not meet it either.
            if (given.from.col > given.to.col || given.from.row > given.to.row) continue;
            const TableCommand& c = kept.emplace_back(std::move(given));
            // The map belongs to one command; a leftover entry would give cells the change of the
            // command before.
            changed.clear();
            for (int r = c.from.row; r <= c.to.row; ++r) {
                for (int col = c.from.col; col <= c.to.col; ++col) {
                    CellProps& p = at(col, r);
                    switch (c.cmd) {
                        case TableCmd::Background:
                            p.bg = c.color;
                            break;
                        case TableCmd::RowBackgrounds:
                            // With a range starting at row 1 and two colours, row 1 takes colour
                            // 0, row 2 colour 1 and row 3 colour 0 again.
                            if (!c.colors.empty()) p.bg = c.colors[size_t(r - c.from.row) % c.colors.size()];
                            break;
                        case TableCmd::VAlign:
                            p.va = c.valign;
                            break;
                        case TableCmd::Align:
                            p.ha = c.align;
                            restyle(p, [&](ParagraphStyle& st) { st.alignment = c.align; });
                            break;
                        case TableCmd::LeftPadding:
                            p.lp = c.value;
                            break;
                        case TableCmd::RightPadding:
                            p.rp = c.value;
                            break;
                        case TableCmd::TopPadding:
                            p.tp = c.value;
                            break;
                        case TableCmd::BottomPadding:
                            p.bp = c.value;
                            break;
                        case TableCmd::Font:
                            restyle(p, [&](ParagraphStyle& st) {
                                if (!c.family.empty()) st.font_family = c.family;
                                st.bold = c.bold;
                                // A size of 10 without a leading gives a leading of 12. Both are
                                // set together, as row heights come from the leading and not from
                                // the font size.
                                if (c.size > 0) {
                                    // Without a leading of its own the text keeps the default's proportion.
                                    st.leading = c.leading > 0 ? c.leading : c.size * 1.2;
                                    st.font_size = c.size;
                                } else if (c.leading > 0) {
                                    st.leading = c.leading;
                                }
                            });
                            break;
                        case TableCmd::TextColor:
                            restyle(p, [&](ParagraphStyle& st) { st.text_color = c.color; });
                            break;
                        // Line commands change no cell; they stay in `cmds` for draw(). Spans are
                        // handled after the loop, on the range as a whole.
                        default:
                            break;
                    }
                }
            }
            if (c.cmd == TableCmd::Span) {
                int owner = c.from.row * ncols + c.from.col;
                if (props[owner].owner != owner) continue;  // already inside another span
                // A span from column 1, row 0 to column 3, row 1 gives its first cell 3 columns
                // and 2 rows; the other five cells then point to it as their owner.
                at(c.from.col, c.from.row).span_cols = c.to.col - c.from.col + 1;
                at(c.from.col, c.from.row).span_rows = c.to.row - c.from.row + 1;
                for (int r = c.from.row; r <= c.to.row; ++r)
                    for (int col = c.from.col; col <= c.to.col; ++col)
                        if (!(r == c.from.row && col == c.from.col)) at(col, r).owner = owner;
            }
        }
        // The kept commands have indices already inside the table, which `norm` leaves alone, so
        // resolving a second time gives the same cells.
        cmds = std::move(kept);
        content.assign(props.size(), {});
        texts.assign(props.size(), {});
        for (int r = 0; r < nrows; ++r) {
            for (int c = 0; c < ncols; ++c) {
                size_t i = size_t(r) * ncols + c;
                // The contents of a cell covered by a span are left out here and so are never
                // measured or drawn.
                if (props[i].owner != int(i)) continue;
                Cell& cell = rows[r][c];
                if (cell.is_text) {
                    texts[i].markup = plain_markup(cell.text);
                    texts[i].is = true;
                } else {
                    // Copied, not moved: `rows` must still hold the contents if the table is
                    // resolved again.
                    content[i] = cell.content;
                }
            }
        }
        cut_ok.assign(size_t(nrows) + 1, 1);
        for (int r = 0; r < nrows; ++r)
            for (int c = 0; c < ncols; ++c) {
                const CellProps& p = at(c, r);
                // A span of 3 rows starting at row 2 forbids a cut before rows 3 and 4. Cuts
                // before row 2 and before row 5 stay open unless another span forbids them.
                for (int k = r + 1; k < r + p.span_rows; ++k) cut_ok[k] = 0;
            }
    }

    // Height of flowables set one under another. Space before the first and after the last is not
    // counted; between two, both spaces add up. Heights 10 and 20 with 4 after the first and 2
    // before the second make 36. The 1e9 stands for unlimited height.
    static double stack_height(Story& fs, double w) {
        double h = 0;
        for (size_t i = 0; i < fs.size(); ++i) {
            if (i > 0) h += fs[i]->space_before();
            h += fs[i]->wrap(w, 1e9).h;
            if (i + 1 < fs.size()) h += fs[i]->space_after();
        }
        return h;
    }

    // Taken from the column edges, so a span includes the columns between; the end is held at the
    // right edge of the table.
    double span_width(int c, int n) const { return colx[std::min(ncols, c + n)] - colx[c]; }

    const ParagraphStyle& text_style_of(size_t i) const { return *text_styles[props[i].text]; }

    // A text cell's lines at `w`, as its paragraph would lay them out.
    const TextBlock& text_block(size_t i, double w) {
        Text& t = texts[i];
        // The tolerance lets widths that differ only by rounding reuse the block. A style change
        // needs no test here, since resolve() empties `texts`.
        if (!t.block || std::abs(t.text_w - w) >= 1e-6) {
            t.block = paragraph_block(t.markup, text_style_of(i), w);
            t.text_w = w;
        }
        return *t.block;
    }

    // Cell i's contents as flowables; a text cell's as its paragraph.
    Story story_of(size_t i) const {
        // Makes a new paragraph on each call; split_forced() uses it because a paragraph can be
        // split between its lines.
        if (!texts[i].is) return content[i];
        return {std::make_shared<Paragraph>(texts[i].markup, text_styles[props[i].text])};
    }

    double content_height(size_t i, double w) {
        // Three lines at a leading of 12 make 36. draw() uses the same block and style, so the
        // measured height matches what is drawn.
        if (texts[i].is) return double(text_block(i, w).lines.size()) * text_style_of(i).leading;
        return stack_height(content[i], w);
    }

    // Works out column edges and row heights for the whole table at width `w`, not just for the
    // rows of one piece, so all pieces at that width agree.
    void layout(double w) {
        // Must come before the width test and the measuring: the paddings, spans and text styles
        // used below are set here.
        resolve();
        if (std::abs(w - avail_w) < 1e-9) return;
        avail_w = w;
        colw.assign(ncols, 0);
        double fixed = 0;
        int flex = 0;
        for (int c = 0; c < ncols; ++c) {
            double s = c < int(col_given.size()) ? col_given[c] : 0;
            if (s > 0)
                fixed += s, colw[c] = s;
            else
                ++flex;
        }
        // Columns without a width share what is left equally: at 500 wide with one column of 100
        // and two open ones, each open one gets 200. If the given widths already exceed `w`, the
        // share is 0 and the table is wider than asked.
        double share = flex ? std::max(0.0, w - fixed) / flex : 0;
        for (int c = 0; c < ncols; ++c)
            if (!(c < int(col_given.size()) && col_given[c] > 0)) colw[c] = share;
        colx.assign(ncols + 1, 0);
        for (int c = 0; c < ncols; ++c) colx[c + 1] = colx[c] + colw[c];

        row_h.assign(nrows, 0);
        content_h.assign(props.size(), 0);
        for (int r = 0; r < nrows; ++r) {
            double h = 0;
            bool any = false;
            for (int c = 0; c < ncols; ++c) {
                size_t i = size_t(r) * ncols + c;
                CellProps& p = props[i];
                if (p.owner != int(i)) continue;
                // Paddings wider than the cell leave 0, never a negative width.
                double inner = std::max(0.0, span_width(c, p.span_cols) - p.lp - p.rp);
                content_h[i] = content_height(i, inner);
                // A cell spanning several rows does not raise its first row; its height is dealt
                // with after all rows have one.
                if (p.span_rows == 1) {
                    h = std::max(h, content_h[i] + p.tp + p.bp);
                    any = true;
                }
            }
            // No cell of this row sets its height alone, as when row spans cover it all. It gets 6
            // points, the sum of the default top and bottom paddings.
            if (!any) h = 3 + 3;
            double fixed_h = r < int(row_given.size()) ? row_given[r] : 0;
            // A given height wins even over taller contents.
            row_h[r] = fixed_h > 0 ? fixed_h : h;
        }
        // Row spans: the last row of the span takes what the spanned rows lack.
        for (int r = 0; r < nrows; ++r)
            for (int c = 0; c < ncols; ++c) {
                size_t i = size_t(r) * ncols + c;
                CellProps& p = props[i];
                if (p.owner != int(i) || p.span_rows == 1) continue;
                int last = std::min(nrows - 1, r + p.span_rows - 1);
                double have = 0;
                for (int k = r; k <= last; ++k) have += row_h[k];
                double need = content_h[i] + p.tp + p.bp;
                bool fixed_last = last < int(row_given.size()) && row_given[last] > 0;
                // Rows of 12 and 18 under a span that needs 42 lack 12, so the last grows to 30.
                // Spans are taken from the top down, and a later one counts what earlier ones
                // added. A last row with a given height keeps it.
                if (need > have && !fixed_last) row_h[last] += need - have;
            }
    }
};

// Part of a row's contents, for a row cut across pages.
struct Table::RowPart {
    std::vector<Story> content;     // per cell of the row
    std::vector<double> content_h;  // per cell
    // The tallest cell of this part with its paddings; height_of() returns it in place of the
    // row's full height.
    double height = 0;
};

// ---- the flowable -----------------------------------------------------------

Table::Table(std::vector<TableRow> rows, std::vector<double> col_widths, TableStyle style, int repeat_rows,
             std::vector<double> row_heights)
    : d_(std::make_shared<Data>()) {
    d_->nrows = int(rows.size());
    // The widest row or the list of widths, whichever is longer, sets the column count: rows of 3
    // and 5 cells with 4 widths make 5 columns.
    for (auto& r : rows) d_->ncols = std::max(d_->ncols, int(r.size()));
    d_->ncols = std::max(d_->ncols, int(col_widths.size()));
    // Short rows are filled up so that resolve() can index `rows[r][c]` for each column.
    for (auto& r : rows) r.resize(d_->ncols);
    d_->rows = std::move(rows);
    d_->col_given = std::move(col_widths);
    d_->row_given = std::move(row_heights);
    d_->cmds = style.take_commands();
    d_->repeat_rows = std::clamp(repeat_rows, 0, d_->nrows);
    for (int r = 0; r < d_->nrows; ++r) rows_.push_back(r);
    h_align = Align::Center;
}

// Makes a piece over the same data. It sets no alignment, width or outer spacing; the splitting
// methods copy those afterwards.
Table::Table(std::shared_ptr<Data> d, std::vector<int> rows, Overrides overrides)
    : d_(std::move(d)), rows_(std::move(rows)), overrides_(std::move(overrides)) {}

// The part of a cut row that this piece holds, or null when it holds the row whole. The argument
// is a row of the whole table.
Table::RowPart* Table::part_of(int full_row) const {
    for (const auto& [r, part] : overrides_)
        if (r == full_row) return part.get();
    return nullptr;
}

// Needs a layout first, since `row_h` is filled there.
double Table::height_of(int full_row) const {
    const RowPart* part = part_of(full_row);
    return part ? part->height : d_->row_h[full_row];
}

// Drops both the resolved cells and the layout, because a new style changes the shaping and the
// heights. The data is shared, so this reaches all pieces of the table.
void Table::set_default_text_style(const ParagraphStyle& s) {
    d_->text_style = s;
    d_->resolved = false;
    d_->avail_w = -1;
}

int Table::row_count() const { return int(rows_.size()); }
int Table::column_count() const { return d_->ncols; }

// Gives the height of the full row, even when this piece holds only a part of it. An index outside
// the table throws.
double Table::row_height(int full_row) {
    d_->layout(avail_w_);
    return d_->row_h.at(full_row);
}

// The height limit is ignored: the full height is returned for the caller to compare. The width is
// kept for draw() and row_height().
Size Table::wrap(double avail_w, double) {
    avail_w_ = avail_w;
    d_->layout(avail_w);
    double h = 0;
    for (int r : rows_) h += height_of(r);
    return {d_->colx.empty() ? 0 : d_->colx.back(), h};
}

// Meant for a piece that does not fit. It takes the last allowed cut above which all rows fit;
// with no such cut it returns nothing. On a piece that fits, it would still move the last rows to
// a second one.
std::vector<FlowablePtr> Table::split(double avail_w, double avail_h) {
    wrap(avail_w, avail_h);
    size_t head = 0;
    while (head < rows_.size() && rows_[head] < d_->repeat_rows) ++head;
    double y = 0;
    size_t best = 0;
    for (size_t k = 0; k < rows_.size(); ++k) {
        y += height_of(rows_[k]);
        if (y > avail_h + 1e-6) break;
        size_t cut = k + 1;  // rows [0, cut) on this page
        // At least one body row must come before the cut, or the next piece would be as long as
        // this one. With a heading of 20, rows of 15 and room for 70, the heading and three rows
        // take 65, so `cut` is 4 if no row span crosses it.
        if (cut > head && cut < rows_.size() && d_->cut_ok[rows_[cut]] && rows_[cut] == rows_[k] + 1) best = cut;
    }
    if (best == 0) return {};
    std::vector<int> first(rows_.begin(), rows_.begin() + best);
    // The rest starts with the heading rows again, so they are measured and drawn on the next page
    // like ordinary rows: from rows 0 to 9 cut at 4, it holds 0, 4, 5 and so on.
    std::vector<int> rest(rows_.begin(), rows_.begin() + head);
    rest.insert(rest.end(), rows_.begin() + best, rows_.end());
    // Both pieces take all the row parts; they are found by row index, so a part of a row that a
    // piece lacks is not reached.
    auto a = std::shared_ptr<Table>(new Table(d_, std::move(first), overrides_));
    auto b = std::shared_ptr<Table>(new Table(d_, std::move(rest), overrides_));
    for (auto* t : {a.get(), b.get()}) {
        t->h_align = h_align;
        t->avail_w_ = avail_w_;
    }
    // The outer spacing belongs to the ends: the space before goes to the first piece and the
    // space after to the last.
    a->space_before_ = space_before_;
    b->space_after_ = space_after_;
    return {a, b};
}

// Cuts inside the first body row, for a row too tall for even an empty frame. Returns nothing when
// the row may not or need not be cut, or when a cut would gain nothing.
std::vector<FlowablePtr> Table::split_forced(double avail_w, double avail_h, double frame_h) {
    wrap(avail_w, avail_h);
    Data& d = *d_;
    size_t head = 0;
    double head_h = 0;
    while (head < rows_.size() && rows_[head] < d.repeat_rows) head_h += height_of(rows_[head++]);
    if (head >= rows_.size()) return {};
    const int r = rows_[head];
    bool fixed = r < int(d.row_given.size()) && d.row_given[r] > 0;
    // `frame_h` is the height of a whole frame, `avail_h` what is left of this one. In a frame of
    // 700 with a heading of 20, a row of 650 is left whole for the next page, while one of 690 is
    // cut.
    if (fixed || head_h + height_of(r) <= frame_h + 1e-6) return {};
    double room = avail_h - head_h;
    // A row already cut goes on from the part this piece holds, so it can run over more than two
    // pages.
    const RowPart* current = part_of(r);
    auto top = std::make_shared<RowPart>(), bottom = std::make_shared<RowPart>();
    top->content.resize(d.ncols);
    bottom->content.resize(d.ncols);
    top->content_h.assign(d.ncols, 0);
    bottom->content_h.assign(d.ncols, 0);
    bool moved_any = false, any_top = false;
    for (int c = 0; c < d.ncols; ++c) {
        size_t i = size_t(r) * d.ncols + c;
        const CellProps& pr = d.props[i];
        if (pr.owner != int(i)) {
            // A row tied to others by a row span is not cut. A cell covered only from the side is
            // skipped, as its owner in this row stands for it.
            if (d.props[pr.owner].span_rows > 1) return {};  // inside a row span
            continue;
        }
        if (pr.span_rows > 1) return {};
        // A copy of the list; moving flowables between the parts leaves the shared data as it was.
        const Story fs = current ? current->content[c] : d.story_of(i);
        double w = std::max(0.0, d.span_width(c, pr.span_cols) - pr.lp - pr.rp);
        double cell_room = room - pr.tp - pr.bp;
        double y = 0;
        size_t k = 0;
        for (; k < fs.size(); ++k) {
            double sb = k > 0 ? fs[k]->space_before() : 0;
            double h = fs[k]->wrap(w, 1e9).h;
            // With 60 used of 100, a space of 4 and a height of 30 reach 94 and stay. The space
            // after is added to `y` for the next flowable but does not count against this one.
            if (y + sb + h <= cell_room + 1e-6) {
                top->content[c].push_back(fs[k]);
                y += sb + h + fs[k]->space_after();
                continue;
            }
            // A flowable that does not fit is split in the room left, when there is any. One that
            // cannot be split goes down whole.
            auto parts = cell_room - y - sb > 0 ? fs[k]->split(w, cell_room - y - sb) : std::vector<FlowablePtr>{};
            if (!parts.empty()) {
                top->content[c].push_back(parts[0]);
                bottom->content[c].insert(bottom->content[c].end(), parts.begin() + 1, parts.end());
            } else {
                bottom->content[c].push_back(fs[k]);
            }
            ++k;
            // After the first one that does not fit, all the others go to the bottom part, even if
            // a small one would fit, so that the order is kept.
            break;
        }
        for (; k < fs.size(); ++k) bottom->content[c].push_back(fs[k]);
        if (!bottom->content[c].empty()) moved_any = true;
        if (!top->content[c].empty()) any_top = true;
        // Measured afresh because the parts hold other flowables than the row did; draw() needs
        // these heights to place contents in the middle or at the bottom.
        top->content_h[c] = Data::stack_height(top->content[c], w);
        bottom->content_h[c] = Data::stack_height(bottom->content[c], w);
        top->height = std::max(top->height, top->content_h[c] + pr.tp + pr.bp);
        bottom->height = std::max(bottom->height, bottom->content_h[c] + pr.tp + pr.bp);
    }
    // A cut must leave something on both sides. The top part can still be too tall when the
    // paddings of a cell alone exceed the room.
    if (!moved_any || !any_top || top->height > room + 1e-6) return {};
    auto with = [&](std::shared_ptr<RowPart> part) {
        Overrides o;
        // Replaces an earlier part of this row, since part_of() returns the first match, and keeps
        // the parts of other rows.
        for (const auto& e : overrides_)
            if (e.first != r) o.push_back(e);
        o.emplace_back(r, std::move(part));
        return o;
    };
    // The cut row is in both pieces under the same index; the top part is the last row of the
    // first, the bottom part the first body row of the second.
    std::vector<int> first(rows_.begin(), rows_.begin() + head + 1);
    std::vector<int> rest(rows_.begin(), rows_.begin() + head);
    rest.insert(rest.end(), rows_.begin() + head, rows_.end());
    auto a = std::shared_ptr<Table>(new Table(d_, std::move(first), with(top)));
    auto b = std::shared_ptr<Table>(new Table(d_, std::move(rest), with(bottom)));
    for (auto* t : {a.get(), b.get()}) {
        t->h_align = h_align;
        t->avail_w_ = avail_w_;
    }
    a->space_before_ = space_before_;
    b->space_after_ = space_after_;
    return {a, b};
}

void Table::draw(Canvas& canvas, double x, double y) {
    Data& d = *d_;
    // Another piece may have laid out the shared data at a different width since this one was
    // measured. At the same width this returns at once.
    d.layout(avail_w_);
    cairo_t* cr = canvas.cr;
    const int n = int(rows_.size());
    // Row edges by position in this piece: entry p is the top of row p and entry n the bottom of
    // the last one.
    std::vector<double> ypos(n + 1, y);
    for (int p = 0; p < n; ++p) ypos[p + 1] = ypos[p] + height_of(rows_[p]);
    // Row of the whole table -> position in this piece (spans never cross a cut).
    auto piece_rows = [&](int p, int span) {
        int q = p;
        while (q + 1 < n && q + 1 < p + span && rows_[q + 1] == rows_[q] + 1) ++q;
        return q;
    };

    // Cell by cell, its background, then its contents. Plain text lines
    // gather in a batch; each background flushes it, so a background still
    // covers whatever text was drawn before it.
    TextBatch local_batch(cr);
    // Uses the caller's batch if there is one, and puts its own on the canvas otherwise, so that
    // flowables in the cells draw into the same batch. The canvas gets its former value back
    // below.
    TextBatch* batch = canvas.text_batch ? canvas.text_batch : &local_batch;
    TextBatch* outer_batch = canvas.text_batch;
    canvas.text_batch = batch;
    for (int p = 0; p < n; ++p) {
        int r = rows_[p];
        for (int c = 0; c < d.ncols; ++c) {
            size_t i = size_t(r) * d.ncols + c;
            CellProps& pr = d.props[i];
            if (pr.owner != int(i)) continue;
            int q = piece_rows(p, pr.span_rows);
            double cx = x + d.colx[c], cw = d.span_width(c, pr.span_cols);
            double cy = ypos[p], ch = ypos[q + 1] - ypos[p];
            if (pr.bg) {
                batch->flush();
                cairo_set_source_rgba(cr, pr.bg->r, pr.bg->g, pr.bg->b, pr.bg->a);
                cairo_rectangle(cr, cx, cy, cw, ch);
                cairo_fill(cr);
            }
            // Parts exist only for rows without row spans, as split_forced() refuses the others.
            // In a part, text cells are paragraphs too, so their entry in `texts` is not used.
            RowPart* part = pr.span_rows == 1 ? part_of(r) : nullptr;
            const bool text = !part && d.texts[i].is;
            auto& fs = part ? part->content[c] : d.content[i];
            if (fs.empty() && !text) continue;
            double inner = std::max(0.0, cw - pr.lp - pr.rp);
            double hc = part ? part->content_h[c] : d.content_h[i];
            // In a cell 60 high with paddings of 3 and contents of 24, the contents start 3 down
            // at the top, 33 down at the bottom and 18 down in the middle.
            double top = pr.va == VAlign::Top      ? cy + pr.tp
                         : pr.va == VAlign::Bottom ? cy + ch - pr.bp - hc
                                                   : cy + pr.tp + (ch - pr.tp - pr.bp - hc) / 2;
            if (text) {
                // As its paragraph would: the whole width of the cell, every line.
                const TextBlock& b = d.text_block(i, inner);
                draw_paragraph_lines(canvas, b, d.text_style_of(i), cx + pr.lp, top, 0, int(b.lines.size()));
                continue;
            }
            double fy = top;
            for (size_t k = 0; k < fs.size(); ++k) {
                if (k > 0) fy += fs[k]->space_before();
                // Wrapped again at the width of this cell before it is drawn; the size gives the
                // sideways shift and the step down.
                Size s = fs[k]->wrap(inner, 1e9);
                double dx = 0;
                if (s.w < inner) {
                    if (pr.ha == Align::Center)
                        dx = (inner - s.w) / 2;
                    else if (pr.ha == Align::Right)
                        dx = inner - s.w;
                }
                // Text still waiting in the batch would otherwise be painted after this flowable,
                // and so over it.
                if (!fs[k]->draws_text_only()) batch->flush();
                fs[k]->draw(canvas, cx + pr.lp + dx, fy);
                fy += s.h;
                if (k + 1 < fs.size()) fy += fs[k]->space_after();
            }
        }
    }
    // The waiting text must be out before the lines are stroked, or it would cover them.
    batch->flush();
    canvas.text_batch = outer_batch;

    // Lines, command by command, over the runs of this piece's rows each covers.
    auto owner = [&](int c, int p) { return d.props[size_t(rows_[p]) * d.ncols + c].owner; };
    cairo_save(cr);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    for (const auto& cm : d.cmds) {
        switch (cm.cmd) {
            case TableCmd::Grid:
            case TableCmd::Box:
            case TableCmd::InnerGrid:
            case TableCmd::LineAbove:
            case TableCmd::LineBelow:
            case TableCmd::LineBefore:
            case TableCmd::LineAfter:
                break;
            default:
                continue;
        }
        if (cm.value <= 0) continue;
        bool any = false;
        // Neighbouring pieces of one line go out as one segment: the same ink
        // (square caps close the joints) in a fraction of the file.
        auto hline = [&](int b, int c0, int c1, bool skip_spans) {
            for (int c = c0; c <= c1; ++c) {
                // The same owner above and below means the edge lies inside a span. The top and
                // bottom of the piece have no row beyond them to compare, so the test is left out
                // there.
                if (skip_spans && b > 0 && b < n && owner(c, b - 1) == owner(c, b)) continue;
                // Runs on while the edge is not inside a span: over columns 0 to 4 with a span
                // crossing at 2, the segments are columns 0 to 1 and 3 to 4.
                int e = c;
                while (e + 1 <= c1 && !(skip_spans && b > 0 && b < n && owner(e + 1, b - 1) == owner(e + 1, b))) ++e;
                cairo_move_to(cr, x + d.colx[c], ypos[b]);
                cairo_line_to(cr, x + d.colx[e + 1], ypos[b]);
                any = true;
                c = e;
            }
        };
        auto vline = [&](int k, int p0, int p1, bool skip_spans) {
            // The same test sideways, between the columns left and right of edge `k`; the outer
            // edges of the table are not skipped.
            auto skipped = [&](int p) { return skip_spans && k > 0 && k < d.ncols && owner(k - 1, p) == owner(k, p); };
            for (int p = p0; p <= p1; ++p) {
                if (skipped(p)) continue;
                int e = p;
                while (e + 1 <= p1 && !skipped(e + 1)) ++e;
                cairo_move_to(cr, x + d.colx[k], ypos[p]);
                cairo_line_to(cr, x + d.colx[k], ypos[e + 1]);
                any = true;
                p = e;
            }
        };
        int c0 = cm.from.col, c1 = cm.to.col;
        int p = 0;
        while (p < n) {
            // Finds runs by position in the piece, so a heading row and row 40 under it form one
            // run if the command covers both. A box over the whole table is thus closed on each
            // page.
            if (rows_[p] < cm.from.row || rows_[p] > cm.to.row) {
                ++p;
                continue;
            }
            int p0 = p;
            while (p + 1 < n && rows_[p + 1] >= cm.from.row && rows_[p + 1] <= cm.to.row) ++p;
            int p1 = p;
            ++p;
            switch (cm.cmd) {
                case TableCmd::Grid:
                    // The outer edges of the run are drawn in full; only inner edges are checked
                    // for spans.
                    for (int b = p0; b <= p1 + 1; ++b) hline(b, c0, c1, b != p0 && b != p1 + 1);
                    for (int k = c0; k <= c1 + 1; ++k) vline(k, p0, p1, k != c0 && k != c1 + 1);
                    break;
                case TableCmd::Box:
                    hline(p0, c0, c1, false);
                    hline(p1 + 1, c0, c1, false);
                    vline(c0, p0, p1, false);
                    vline(c1 + 1, p0, p1, false);
                    break;
                case TableCmd::InnerGrid:
                    // From the second row edge to the last but one, so the outline is left to
                    // other commands. A run of one row has no inner horizontal edge.
                    for (int b = p0 + 1; b <= p1; ++b) hline(b, c0, c1, true);
                    for (int k = c0 + 1; k <= c1; ++k) vline(k, p0, p1, true);
                    break;
                case TableCmd::LineAbove:
                    for (int b = p0; b <= p1; ++b) hline(b, c0, c1, true);
                    break;
                case TableCmd::LineBelow:
                    // The line below row p is edge p + 1, hence the range moved by one from that
                    // of LineAbove.
                    for (int b = p0 + 1; b <= p1 + 1; ++b) hline(b, c0, c1, true);
                    break;
                case TableCmd::LineBefore:
                    for (int k = c0; k <= c1; ++k) vline(k, p0, p1, true);
                    break;
                case TableCmd::LineAfter:
                    for (int k = c0 + 1; k <= c1 + 1; ++k) vline(k, p0, p1, true);
                    break;
                default:
                    break;
            }
        }
        // All segments of a command are stroked as one path, so a translucent colour is laid down
        // once where they cross. Commands go in order, a later line over an earlier one.
        if (any) {
            cairo_set_source_rgba(cr, cm.color.r, cm.color.g, cm.color.b, cm.color.a);
            cairo_set_line_width(cr, cm.value);
            cairo_stroke(cr);
        } else {
            cairo_new_path(cr);
        }
    }
    cairo_restore(cr);
}

}  // namespace vl::layout
