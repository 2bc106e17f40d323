// Tables: cells of text or flowables, column widths, spans, padding, borders
// and backgrounds set by style commands over cell ranges, header rows repeated
// on every page, and splitting between rows across pages.
//
// Cell ranges are (column, row) pairs, both ends included; negative indices
// count from the end of the whole table (-1 is the last column or row). When a
// table is split, each command covers the rows of each piece that it covered
// in the whole table, so a BOX drawn round the whole table is drawn round each
// piece, and a repeated header row keeps its own commands.
//
// Defaults where no command says otherwise: padding 6 points left and right,
// 3 top and bottom; cells aligned to the top and left; no lines; text in the
// table's default text style (kDefaultFontFamily 10 / 12). A table stands centred in
// its frame unless `h_align` says otherwise.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/layout/flowable.h"

namespace vl::layout {

struct CellRef {
    int col = 0, row = 0;
};

enum class TableCmd {
    Grid,        // every line in the range
    Box,         // the outline of the range (also "OUTLINE")
    InnerGrid,   // lines between the cells of the range
    LineAbove,   // above each row of the range
    LineBelow,   // below each row of the range
    LineBefore,  // left of each column of the range
    LineAfter,   // right of each column of the range
    Background,
    RowBackgrounds,  // colours taken in turn, row by row, from the range's first row
    Span,
    VAlign,
    Align,
    LeftPadding,
    RightPadding,
    TopPadding,
    BottomPadding,
    Font,       // text cells: family (empty keeps), bold, size and leading (0 keeps)
    TextColor,  // text cells
};

struct TableCommand {
    TableCmd cmd;
    CellRef from, to;
    double value = 0;  // line width, padding
    Color color = kBlack;
    layout::Align align = layout::Align::Left;
    layout::VAlign valign = layout::VAlign::Top;
    std::string family;
    bool bold = false;
    double size = 0, leading = 0;
    std::vector<Color> colors;  // RowBackgrounds
};

// A list of style commands, in order; later commands win for per-cell values.
class TableStyle {
public:
    TableStyle() = default;
    TableStyle& add(TableCommand c) {
        cmds_.push_back(std::move(c));
        return *this;
    }
    TableStyle& add(const TableStyle& other) {
        cmds_.insert(cmds_.end(), other.cmds_.begin(), other.cmds_.end());
        return *this;
    }
    TableStyle& grid(CellRef a, CellRef b, double width, Color color = kBlack);
    TableStyle& box(CellRef a, CellRef b, double width, Color color = kBlack);
    TableStyle& inner_grid(CellRef a, CellRef b, double width, Color color = kBlack);
    TableStyle& line_above(CellRef a, CellRef b, double width, Color color = kBlack);
    TableStyle& line_below(CellRef a, CellRef b, double width, Color color = kBlack);
    TableStyle& line_before(CellRef a, CellRef b, double width, Color color = kBlack);
    TableStyle& line_after(CellRef a, CellRef b, double width, Color color = kBlack);
    TableStyle& background(CellRef a, CellRef b, Color color);
    TableStyle& row_backgrounds(CellRef a, CellRef b, std::vector<Color> colors);
    TableStyle& span(CellRef a, CellRef b);
    TableStyle& valign(CellRef a, CellRef b, VAlign v);
    TableStyle& align(CellRef a, CellRef b, layout::Align h);
    // Padding on all four sides.
    TableStyle& padding(CellRef a, CellRef b, double all);
    TableStyle& padding(CellRef a, CellRef b, double left, double right, double top, double bottom);
    TableStyle& left_padding(CellRef a, CellRef b, double v);
    TableStyle& right_padding(CellRef a, CellRef b, double v);
    TableStyle& top_padding(CellRef a, CellRef b, double v);
    TableStyle& bottom_padding(CellRef a, CellRef b, double v);
    TableStyle& font(CellRef a, CellRef b, const std::string& family, bool bold, double size = 0, double leading = 0);
    TableStyle& text_color(CellRef a, CellRef b, Color c);

    const std::vector<TableCommand>& commands() const { return cmds_; }
    // The commands, moved out of the style.
    std::vector<TableCommand> take_commands() { return std::move(cmds_); }

private:
    std::vector<TableCommand> cmds_;
};

// One cell: plain text (drawn in the cell's text style) or flowables stacked.
struct Cell {
    Cell() = default;
    Cell(const char* t) : text(t), is_text(true) {}
    Cell(std::string t) : text(std::move(t)), is_text(true) {}
    Cell(FlowablePtr f) {
        if (f) content.push_back(std::move(f));
    }
    Cell(Story fs) : content(std::move(fs)) {}
    template <class T>
    Cell(std::shared_ptr<T> f) : Cell(FlowablePtr(std::move(f))) {}

    std::string text;
    bool is_text = false;
    Story content;
};
using TableRow = std::vector<Cell>;

class Table : public Flowable {
public:
    // `col_widths`: one per column; a width <= 0 shares what is left of the
    // available width; no widths at all share it equally. `row_heights`: a
    // height > 0 fixes that row's height, else the row takes its natural height.
    Table(std::vector<TableRow> rows, std::vector<double> col_widths = {}, TableStyle style = {}, int repeat_rows = 0,
          std::vector<double> row_heights = {});

    // The style of text cells before Font and TextColor commands; set before the first wrap.
    void set_default_text_style(const ParagraphStyle& s);
    // Rows of the whole table, of this piece.
    int row_count() const;
    int column_count() const;
    // Natural height of a row of the whole table at the last wrapped width.
    double row_height(int full_row);

    Size wrap(double avail_w, double avail_h) override;
    void draw(Canvas& c, double x, double y) override;
    std::vector<FlowablePtr> split(double avail_w, double avail_h) override;
    // Cuts the first body row itself (its cells' contents split where they
    // can) when it and the header rows are taller than `frame_h`. Rows joined
    // by a row span and rows of fixed height are not cut.
    std::vector<FlowablePtr> split_forced(double avail_w, double avail_h, double frame_h) override;

    struct Data;
    struct RowPart;

private:
    using Overrides = std::vector<std::pair<int, std::shared_ptr<RowPart>>>;
    Table(std::shared_ptr<Data> d, std::vector<int> rows, Overrides overrides = {});
    RowPart* part_of(int full_row) const;
    double height_of(int full_row) const;
    std::shared_ptr<Data> d_;
    std::vector<int> rows_;  // rows of the whole table shown in this piece, in order
    Overrides overrides_;    // rows of this piece that show only part of their contents
    double avail_w_ = 0;
};

}  // namespace vl::layout
