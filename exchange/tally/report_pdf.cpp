// The sheets a Tally report is read from: a PDF's ruled tables, or its text
// lines laid out under the heading's columns; any other kind through the
// file reader.
#include <algorithm>
#include <cmath>

#include "core/base/text_norm.h"
#include "exchange/pdf_text/page_words.h"
#include "exchange/pdf_text/pdf_open.h"
#include "exchange/pdf_text/pdf_text.h"
#include "exchange/reader/reader.h"
#include "exchange/tally/report_tables.h"

namespace vl::exchange::tally::tables {

using filereader::Cell;
using filereader::CellRow;

namespace {

// One piece of a printed line between wide gaps, with its horizontal extent.
struct Chunk {
    std::string text;
    double x0 = 0, x1 = 0;
};

// The text lines of every page, each split where the words leave a gap wider
// than about two blanks (the page's text joins words with one blank, so the
// gaps are measured on the words' boxes).
std::vector<std::vector<Chunk>> pdf_lines(std::string_view data, const std::string& password) {
    auto doc = filereader::pdf::open_checked(data, password);
    std::vector<std::vector<Chunk>> out;
    for (int i = 0; i < doc->pages(); ++i) {
        std::vector<filereader::pdf::Word> words;
        if (!doc->words(i, words)) continue;
        std::stable_sort(words.begin(), words.end(), [](const auto& a, const auto& b) { return a.top < b.top; });
        std::vector<std::vector<filereader::pdf::Word>> lines;
        double line_top = 0;
        for (auto& w : words) {
            if (lines.empty() || std::fabs(w.top - line_top) > 3) {
                lines.emplace_back();
                line_top = w.top;
            }
            lines.back().push_back(std::move(w));
        }
        for (auto& line : lines) {
            std::stable_sort(line.begin(), line.end(), [](const auto& a, const auto& b) { return a.x0 < b.x0; });
            std::vector<Chunk> chunks;
            for (const auto& w : line) {
                const double height = std::max(1.0, w.bottom - w.top);
                if (!chunks.empty() && w.x0 - chunks.back().x1 <= 0.6 * height) {
                    chunks.back().text += " " + w.text;
                    chunks.back().x1 = std::max(chunks.back().x1, w.x1);
                } else {
                    chunks.push_back({w.text, w.x0, w.x1});
                }
            }
            out.push_back(std::move(chunks));
        }
    }
    return out;
}

// The column of a heading a piece stands under: the most overlap, else the nearest.
size_t column_under(const std::vector<Chunk>& heading, const Chunk& c) {
    size_t best = 0;
    double best_score = -1e300;
    for (size_t k = 0; k < heading.size(); ++k) {
        const double overlap = std::min(c.x1, heading[k].x1) - std::max(c.x0, heading[k].x0);
        if (overlap > best_score) {
            best_score = overlap;
            best = k;
        }
    }
    return best;
}

filereader::Sheet pdf_sheet(std::string_view data, const std::string& password) {
    filereader::Sheet sheet;
    sheet.title = "PDF";
    const auto table_rows = filereader::pdf_tables(data, password);
    int full = 0;
    for (const auto& r : table_rows)
        full += std::count_if(r.begin(), r.end(), [](const auto& c) { return c && !text::trim(*c).empty(); }) >= 2;
    if (full >= 2) {
        for (const auto& r : table_rows) {
            CellRow row;
            for (const auto& c : r) {
                if (c)
                    row.emplace_back(*c);
                else
                    row.emplace_back();
            }
            sheet.rows.push_back(std::move(row));
        }
        return sheet;
    }
    // No ruled table: the lines of at least two pieces. A row printed with
    // empty columns has fewer pieces than its heading, so once the heading
    // is found every row below it is laid out under the heading's columns.
    std::vector<std::vector<Chunk>> lines;
    for (auto& l : pdf_lines(data, password))
        if (l.size() >= 2) lines.push_back(std::move(l));
    for (const auto& l : lines) {
        CellRow row;
        for (const auto& c : l) row.emplace_back(c.text);
        sheet.rows.push_back(std::move(row));
    }
    const auto table = find_table(sheet.rows);
    if (!table) return sheet;
    const auto& heading = lines[size_t(table->heading_row)];
    for (size_t i = size_t(table->heading_row) + 1; i < lines.size(); ++i) {
        std::vector<std::string> cells(heading.size());
        for (const auto& c : lines[i]) {
            std::string& cell = cells[column_under(heading, c)];
            cell += (cell.empty() ? "" : " ") + c.text;
        }
        CellRow row;
        for (auto& c : cells) {
            if (c.empty())
                row.emplace_back();
            else
                row.emplace_back(std::move(c));
        }
        sheet.rows[i] = std::move(row);
    }
    return sheet;
}

}  // namespace

filereader::Sheets sheets_of(std::string_view filename, std::string_view data, std::string_view kind,
                             const std::string& password) {
    if (kind == "pdf") return {pdf_sheet(data, password)};
    if (kind == "image") throw filereader::ReadProblem(PICTURE);
    return filereader::sheets(filename, data, kind);
}

}  // namespace vl::exchange::tally::tables
