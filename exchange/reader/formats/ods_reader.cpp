/*
 * Streams content.xml out of the zip archive into an XML parser whose start, text and end events
 * drive Handler. Handler tests its state from the inside out, cell before row before table, so an
 * event is handled at the innermost level that is open. Starting a row or cell resets its fields,
 * text collects paragraphs, and ending a cell adds its value to the row, which goes to the open
 * sheets when it ends. Size is checked while a row grows and again for each copy kept.
 */
#include "exchange/reader/formats/ods_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/reader/archive/dates.h"
#include "exchange/reader/archive/xml_stream.h"
#include "exchange/reader/archive/zip_archive.h"
#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/problems.h"

namespace vl::filereader {

namespace {

using archive::attr;

constexpr const char* kOdsProblem =
    "This OpenDocument (.ods) file could not be opened. Save it as .xlsx or .csv and try again.";

// Not caught by name: it reaches the std::exception handler of read_ods and becomes the general
// .ods message.
struct BadRepeat : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// With a cap of 1000, a missing attribute gives 1, "0" gives 1 and "5000" gives 1000, while "3x"
// throws.
long repeat_count(const char* text, long cap) {
    if (!text) return 1;
    long n = 0;
    const char* end = text + std::strlen(text);
    auto res = std::from_chars(text, end, n);
    if (res.ec != std::errc() || res.ptr != end) {
        // A count beyond a long is still a count: it is capped anyway.
        if (res.ec == std::errc::result_out_of_range) return cap;
        throw BadRepeat("repeat count is not a whole number");
    }
    if (n < 1) n = 1;
    return n > cap ? cap : n;
}

Cell number_cell(const char* value) {
    std::string v = value ? value : "0";
    double d = 0;
    auto res = std::from_chars(v.data(), v.data() + v.size(), d);
    // The whole text must be a finite number: "1,5" stops at the comma and gives an empty cell.
    // from_chars accepts "inf" and "nan", hence the isfinite test.
    if (res.ec != std::errc() || res.ptr != v.data() + v.size() || !std::isfinite(d)) return Cell();
    // Whole doubles below 1e15 convert to int64_t exactly: "3.0" becomes 3, while "2.5" and "1e15"
    // stay doubles.
    if (std::floor(d) == d && std::fabs(d) < 1e15) return Cell(int64_t(d));
    return Cell(d);
}

struct Handler : archive::XmlHandler {
    struct Open {
        size_t sheet;
    };
    Sheets sheets;
    // Indexes into sheets rather than pointers, because adding a sheet may move the others in
    // memory.
    std::vector<size_t> open_tables;
    CellBudget budget;
    size_t building = 0;  // bytes of the row being read and of its cell's text

    // The row being read.
    int row_depth = 0;  // element depth inside the row
    bool in_row = false;
    long row_repeat = 1;
    CellRow row;
    // The cell being read.
    bool in_cell = false;
    int cell_depth = 0;
    long cell_repeat = 1;
    // When set, the value is made from the paragraphs as the cell ends; otherwise start_cell has
    // already set it from the attributes.
    bool text_cell = false;
    Cell value;
    std::string para;
    std::vector<std::string> paras;
    int p_depth = 0;          // inside a text:p (nesting counted)
    int annotation_depth = 0;  // inside an office:annotation

    explicit Handler(CellLimits limits) : budget(limits) {}

    void add_row_to_open_tables(const CellRow& r, long times) {
        for (size_t t : open_tables) {
            auto& rows = sheets[t].rows;
            for (long k = 0; k < times; ++k) {
                // Each copy is charged before it is stored, and a row inside two open tables is
                // charged for both.
                if (!budget.take(r)) throw TooManyCells();
                rows.push_back(r);
            }
        }
    }

    // A repeated cell or a long text can swell one row before it is kept.
    void grow(size_t bytes) {
        building += bytes;
        // Callers grow first and add the characters or cells afterwards, so an oversized run
        // throws before it takes memory.
        if (!budget.fits(building)) throw TooManyCells();
    }

    void start(std::string_view name, const char** attrs) override {
        if (in_cell) {
            // Counted for every element, even inside annotations, since end relies on it to
            // recognise the cell's own end tag.
            ++cell_depth;
            if (name == "annotation") ++annotation_depth;
            if (annotation_depth) return;
            if (name == "p") {
                // Only the outermost paragraph clears the buffer; text of a paragraph nested in it
                // joins the same para.
                if (p_depth++ == 0) para.clear();
            } else if (p_depth) {
                if (name == "s") {
                    const char* c = attr(attrs, "c");
                    long n = c ? std::strtol(c, nullptr, 10) : 1;
                    // strtol gives 0 for text that is not a number, which becomes one blank here.
                    n = n < 1 ? 1 : n > 1000 ? 1000 : n;
                    grow(size_t(n));
                    para.append(size_t(n), ' ');
                } else if (name == "tab") {
                    para += '\t';
                } else if (name == "line-break") {
                    para += '\n';
                }
            }
            return;
        }
        if (in_row) {
            ++row_depth;
            // Depth 1 means a direct child of the row. row_depth then stands still until the cell
            // ends, as the branch above takes its inner elements.
            if (row_depth == 1 && (name == "table-cell" || name == "covered-table-cell")) start_cell(attrs);
            return;
        }
        if (name == "table") {
            const char* n = attr(attrs, "name");
            Sheet s;
            s.title = n && *n ? n : "Sheet";
            sheets.push_back(std::move(s));
            open_tables.push_back(sheets.size() - 1);
        } else if (name == "table-row" && !open_tables.empty()) {
            in_row = true;
            row_depth = 0;
            row.clear();
            building = 0;
            row_repeat = repeat_count(attr(attrs, "number-rows-repeated"), 1000);
        }
    }

    void start_cell(const char** attrs) {
        in_cell = true;
        cell_depth = 0;
        p_depth = 0;
        annotation_depth = 0;
        paras.clear();
        para.clear();
        text_cell = false;
        value = Cell();
        cell_repeat = repeat_count(attr(attrs, "number-columns-repeated"), 60);
        const char* type = attr(attrs, "value-type");
        std::string t = type ? type : "";
        if (t == "float" || t == "percentage" || t == "currency") {
            value = number_cell(attr(attrs, "value"));
        } else if (t == "date") {
            const char* dv = attr(attrs, "date-value");
            std::string d = dv ? dv : "";
            std::optional<DateTime> parsed;
            // 19 characters cover "2024-03-05T10:20:30", so fractions of a second or a zone after
            // it are cut off before parsing.
            if (d.find('T') != std::string::npos) parsed = archive::parse_iso_datetime(std::string_view(d).substr(0, 19));
            else parsed = archive::parse_iso_date(std::string_view(d).substr(0, 10));
            // A date that does not parse is kept as its text; a missing one leaves the cell empty.
            if (parsed) value = Cell(*parsed);
            else if (!d.empty()) value = Cell(d);
        } else if (t == "boolean") {
            const char* b = attr(attrs, "boolean-value");
            value = Cell(b && std::strcmp(b, "true") == 0);
        } else {
            text_cell = true;
        }
    }

    void text(const char* s, int len) override {
        if (!in_cell || !p_depth || annotation_depth) return;
        grow(size_t(len));
        // Appends because one paragraph may arrive in several calls, for instance around inner
        // elements.
        para.append(s, size_t(len));
    }

    static std::string trim(const std::string& s) {
        size_t a = s.find_first_not_of(" \t\r\n\f\v");
        if (a == std::string::npos) return {};
        size_t b = s.find_last_not_of(" \t\r\n\f\v");
        return s.substr(a, b - a + 1);
    }

    void end(std::string_view name) override {
        if (in_cell) {
            if (cell_depth > 0) {
                --cell_depth;
                if (name == "annotation") {
                    --annotation_depth;
                } else if (!annotation_depth && name == "p" && p_depth && --p_depth == 0) {
                    // Empty paragraphs are kept too, so "a", "" and "b" join to a text with a
                    // blank line between.
                    paras.push_back(para);
                }
                return;
            }
            // The cell itself ends.
            in_cell = false;
            // Undoes the step start made for the cell's own tag, so the next cell is again seen at
            // depth 1.
            --row_depth;
            if (text_cell) {
                std::string joined;
                for (size_t i = 0; i < paras.size(); ++i) joined += (i ? "\n" : "") + paras[i];
                joined = trim(joined);
                value = joined.empty() ? Cell() : Cell(std::move(joined));
            }
            // Charged for all copies before any is made: a value of 1000 bytes repeated 60 times
            // adds 60000.
            grow(cell_bytes(value) * size_t(cell_repeat));
            for (long k = 0; k < cell_repeat; ++k) row.push_back(value);
            if (row.size() > 100000) throw TooManyCells();
            return;
        }
        if (in_row) {
            if (row_depth > 0) {
                --row_depth;
                return;
            }
            in_row = false;
            while (!row.empty() && !row.back().filled()) row.pop_back();
            long times = row_repeat;
            // The emptied row is still added once, so the rows below it keep a gap above them.
            if (row.empty() && times > 1) times = 1;
            add_row_to_open_tables(row, times);
            return;
        }
        if (name == "table" && !open_tables.empty()) {
            auto& rows = sheets[open_tables.back()].rows;
            // Stops at the last row with a filled cell; empty rows between filled ones stay.
            while (!rows.empty()) {
                bool filled = false;
                for (const auto& c : rows.back()) filled = filled || c.filled();
                if (filled) break;
                rows.pop_back();
            }
            open_tables.pop_back();
        }
    }
};

}  // namespace

Sheets read_ods(std::string_view data, CellLimits limits) {
    try {
        auto zip = archive::ZipArchive::from_memory(data);
        Handler h(limits);
        archive::XmlStream s(h);
        zip->stream("content.xml", [&](const char* p, size_t n) {
            s.feed(p, n);
            return true;
        });
        s.finish();
        // The move is needed because a member of a local object would otherwise be copied on
        // return.
        return std::move(h.sheets);
    } catch (const TooManyCells&) {
        // TooManyCells is itself a std::exception, so its handler must stay ahead of the general
        // one to keep its own message.
        throw ReadProblem(kTooManyCells);
    } catch (const archive::XmlTooDeep&) {
        throw ReadProblem(kTooDeep);
    } catch (const std::exception&) {
        throw ReadProblem(kOdsProblem);
    }
}

}  // namespace vl::filereader
