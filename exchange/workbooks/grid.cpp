/*
 * Turns a worksheet into rows of equal width, filling blank cells from their formulas. A cell
 * passes through stored(), which clips it to the sheet window, and then through the lookup in
 * grid(), which turns to the evaluator only when nothing was stored. The evaluator calls the same
 * lookup for the cells a formula names, so one request can work out a chain of others. The memo of
 * results lives for one grid() call and is not shared between sheets. sheet_grid gathers rows and
 * formulas through a visitor before handing them to grid().
 */
#include "exchange/workbooks/grid.h"

#include <map>
#include <optional>

#include "exchange/workbooks/formula.h"

namespace vl::workbooks {

namespace {

// find_first_not_of gives npos for an empty string too, so the empty test keeps a blank text from
// counting as hashes. "#REF!" does not count, since it holds other characters.
bool only_hashes(const Cell& c) {
    if (!c.is_text()) return false;
    std::string t = strip(c.text());
    return !t.empty() && t.find_first_not_of('#') == std::string::npos;
}

// The stored value of a sheet cell within the window, empty outside it.
Cell stored(const filereader::Sheet& sheet, int row, int col) {
    // Formulas may name a cell anywhere, so the position is checked against the window first and
    // then against the rows, which can differ in length.
    if (row < 0 || col < 0 || row >= MAX_SHEET_ROWS || col >= MAX_COLS) return {};
    if (size_t(row) >= sheet.rows.size()) return {};
    const auto& r = sheet.rows[size_t(row)];
    if (size_t(col) >= r.size()) return {};
    const Cell& c = r[size_t(col)];
    if (only_hashes(c)) return {};
    if (c.is_text() && c.text().size() > MAX_CELL_TEXT) return Cell(cut(c.text(), MAX_CELL_TEXT));
    return c;
}

}  // namespace

const Cell& at(const Grid& g, int row, int col) {
    // The empty cell is static so that the returned reference outlives the call. A reference into
    // the grid lasts only while the grid is left unchanged.
    static const Cell empty;
    if (row < 0 || col < 0 || size_t(row) >= g.size() || size_t(col) >= g[size_t(row)].size()) return empty;
    return g[size_t(row)][size_t(col)];
}

bool row_blank(const Row& r) {
    for (const auto& c : r)
        if (!text(c).empty()) return false;
    return true;
}

std::string first_rows_text(const Grid& g, int rows) {
    std::string out;
    for (int r = 0; r < rows && r < int(g.size()); ++r)
        for (const auto& c : g[size_t(r)])
            if (c.is_text())
                if (std::string t = text(c); !t.empty()) out += (out.empty() ? "" : " ") + t;
    return out;
}

Grid grid(const filereader::Sheet& sheet, bool use_formulas) {
    // Formula results of this sheet, each worked out once; a cell is
    // remembered (as no value) before its formula runs, so a cycle reads 0.
    std::map<std::pair<int, int>, std::optional<double>> memo;
    // The lookup captures itself by reference and hands itself to eval_formula, which is why it is
    // a named std::function. A stored value wins over the cell's formula.
    CellLookup lookup = [&](int row, int col, int depth) -> Cell {
        Cell v = stored(sheet, row, col);
        if (v.filled() || !use_formulas) return v;
        auto key = std::make_pair(row, col);
        auto it = memo.find(key);
        if (it == memo.end()) {
            // With A1 "=B1+1" and B1 "=A1+1", B1 finds this entry for A1 and gets an empty cell
            // instead of starting A1 again.
            memo[key] = std::nullopt;
            auto f = sheet.formulas.find(key);
            std::optional<double> result;
            if (f != sheet.formulas.end() && !f->second.empty() && f->second[0] == '=')
                result = eval_formula(f->second, lookup, depth);
            it = memo.insert_or_assign(key, result).first;
        }
        return it->second ? Cell(*it->second) : Cell();
    };

    Grid g;
    size_t n = std::min(sheet.rows.size(), size_t(MAX_SHEET_ROWS));
    // A formula may stand in a row past the stored ones.
    for (const auto& [pos, f] : sheet.formulas)
        if (pos.first < MAX_SHEET_ROWS && pos.second < MAX_COLS) n = std::max(n, size_t(pos.first) + 1);
    g.reserve(n);
    for (size_t r = 0; r < n; ++r) {
        Row row(MAX_COLS);
        for (int c = 0; c < MAX_COLS; ++c) row[size_t(c)] = lookup(int(r), c, 0);
        g.push_back(std::move(row));
    }
    while (!g.empty() && row_blank(g.back())) g.pop_back();
    return g;
}

namespace {

// A sheet read only as far as the grid looks, formulas included.
struct Window : filereader::xlsx::RowVisitor {
    filereader::Sheet sheet;
    bool row(int index, filereader::CellRow& cells) override {
        if (index >= MAX_SHEET_ROWS) return false;
        if (cells.size() > size_t(MAX_COLS)) cells.resize(MAX_COLS);
        // Skipped rows are filled with empty ones, so a position in the vector stays the sheet's
        // row number: row 4 arriving after row 1 leaves 2 and 3 empty.
        if (sheet.rows.size() <= size_t(index)) sheet.rows.resize(size_t(index) + 1);
        sheet.rows[size_t(index)] = std::move(cells);
        return true;
    }
    void formula(int row, int col, std::string text) override {
        if (row < MAX_SHEET_ROWS) sheet.formulas[{row, col}] = std::move(text);
    }
};

}  // namespace

// The index is not checked here, so the caller must pass one below the number of sheets.
Grid sheet_grid(filereader::xlsx::Workbook& book, size_t index) {
    Window w;
    w.sheet.title = book.sheets()[index].title;
    book.read_sheet(index, w);
    return grid(w.sheet);
}

}  // namespace vl::workbooks
