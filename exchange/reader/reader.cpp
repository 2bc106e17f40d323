#include "exchange/reader/reader.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/base/scratch_folder.h"
#include "exchange/reader/formats/html_reader.h"
#include "exchange/reader/formats/json_reader.h"
#include "exchange/reader/formats/ods_reader.h"
#include "exchange/reader/formats/text_reader.h"
#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/formats/xls_reader.h"
#include "exchange/reader/xlsx/xlsx_reader.h"

namespace vl::filereader {

namespace {

constexpr const char* kXlsxProblem =
    "This Excel file could not be opened. It may be damaged or protected with a password. Open it in Excel and save "
    "it again, then try once more.";
constexpr const char* kNoData = "The file has no data in it.";

const std::map<std::string_view, std::string_view>& kind_names() {
    static const std::map<std::string_view, std::string_view> m = {
        {"xlsx", "Excel"},          {"xls", "Excel (old .xls)"},
        {"ods", "OpenDocument sheet"}, {"pdf", "PDF"},
        {"image", "picture"},       {"xml", "XML"},
        {"json", "JSON"},           {"html", "web page (HTML)"},
        {"text", "text / CSV"},     {"zip", "zip file"},
        {"unknown", "unknown"}};
    return m;
}

// Excel's limits for what ensure_xlsx writes.
constexpr size_t kMaxSheetRows = 1048576;
constexpr size_t kMaxRowCells = 200;
constexpr size_t kMaxCellText = 32767;

// A worksheet title Excel accepts, unique without regard to case.
std::string clean_title(const std::string& title) {
    std::string t;
    for (char c : title) t += (c == '[' || c == ']' || c == '*' || c == '?' || c == '/' || c == '\\' || c == ':') ? ' ' : c;
    return t;
}

// The first `n` characters (not bytes) of UTF-8 text.
std::string cut_chars(const std::string& s, size_t n) {
    size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) break;
            ++chars;
        }
    }
    return s.substr(0, i);
}

std::string fold(const std::string& s) {
    std::string out = s;
    for (auto& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The sentence of a failure of the xlsx reader.
[[noreturn]] void refuse_xlsx(const std::exception& e) {
    if (dynamic_cast<const xlsx::XlsxTooLarge*>(&e)) throw ReadProblem(kTooManyCells);
    if (dynamic_cast<const xlsx::XlsxTooDeep*>(&e)) throw ReadProblem(kTooDeep);
    throw ReadProblem(kXlsxProblem);
}

lxw_datetime lxw_from(const DateTime& d) {
    lxw_datetime t;
    t.year = d.year;
    t.month = d.month;
    t.day = d.day;
    t.hour = d.hour;
    t.min = d.minute;
    t.sec = d.second + d.microsecond / 1e6;
    return t;
}

}  // namespace

std::string describe(std::string_view kind) {
    auto it = kind_names().find(kind);
    return std::string(it == kind_names().end() ? "unknown" : it->second);
}

Sheets sheets(std::string_view filename, std::string_view data, std::string_view kind_in) {
    if (data.empty()) throw ReadProblem("The file is empty.");
    Kind kind = kind_in.empty() ? sniff(filename, data) : Kind(kind_in);
    const CellLimits limits{MAX_CELLS, MAX_CELL_BYTES};
    if (kind == "xlsx") {
        try {
            return xlsx::read_workbook(data, limits);
        } catch (const std::exception& e) {
            refuse_xlsx(e);
        }
    }
    if (kind == "xls") return read_xls(data, limits);
    if (kind == "ods") return read_ods(data, limits);
    if (kind == "text") return read_text(filename, data, limits);
    if (kind == "html") return read_html(data, limits);
    if (kind == "json") return read_json(data, limits);
    if (kind == "xlsb")
        throw ReadProblem(
            "Binary Excel (.xlsb) files are not supported. In Excel use File > Save As > Excel Workbook (.xlsx).");
    throw ReadProblem("This file (" + describe(kind) +
                      ") is not a type this screen can read. Please choose an Excel (.xlsx .xls .ods), CSV or text file.");
}

const Sheet& main_sheet(const Sheets& list) {
    const Sheet* best = nullptr;
    size_t most = 0;
    for (const auto& s : list) {
        size_t n = filled_cells(s);
        if (!best || n > most) {
            best = &s;
            most = n;
        }
    }
    if (!best || most == 0) throw ReadProblem(kNoData);
    return *best;
}

std::vector<CellRow> rows(std::string_view filename, std::string_view data, std::string_view kind) {
    Sheets all = sheets(filename, data, kind);
    const Sheet& best = main_sheet(all);
    for (auto& s : all)
        if (&s == &best) return std::move(s.rows);
    return {};
}

std::pair<std::string, std::string> ensure_xlsx(std::string_view filename, std::string_view data) {
    std::string name(filename);
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name = name.substr(slash + 1);
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (stem.empty()) stem = "file";
    std::string out_name = stem + ".xlsx";
    if (sniff(filename, data) == "xlsx") return {std::string(filename), std::string(data)};

    Sheets all = sheets(filename, data);
    if (all.empty()) throw ReadProblem(kNoData);
    for (const auto& s : all)
        if (s.rows.size() > kMaxSheetRows)
            throw ReadProblem(
                "This file has more rows in one sheet than an Excel sheet holds (1,048,576). Split it into smaller "
                "files and try again.");

    // The cause of a failed write is read from errno after the workbook
    // is closed: a full disk is told as such.
    errno = 0;
    ScratchFolder folder("veldora-ensure");
    std::string path = (folder.path() / "book.xlsx").string();
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char*>(folder.path().c_str());
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &options);
    if (!wb) throw std::runtime_error("the workbook could not be made");
    lxw_format* date_fmt = workbook_add_format(wb);
    format_set_num_format(date_fmt, "yyyy-mm-dd");
    lxw_format* datetime_fmt = workbook_add_format(wb);
    format_set_num_format(datetime_fmt, "yyyy-mm-dd hh:mm:ss");
    lxw_format* clock_fmt = workbook_add_format(wb);
    format_set_num_format(clock_fmt, "[h]:mm:ss");

    std::set<std::string> taken;
    for (const auto& s : all) {
        std::string base = cut_chars(clean_title(s.title), 28);
        if (base.empty()) base = "Sheet";
        std::string title = base;
        for (int n = 2; taken.count(fold(title)); ++n) title = cut_chars(base, 25) + " " + std::to_string(n);
        taken.insert(fold(title));
        lxw_worksheet* ws = workbook_add_worksheet(wb, title.c_str());
        if (!ws) {
            workbook_close(wb);
            throw std::runtime_error("a worksheet could not be added");
        }
        for (size_t r = 0; r < s.rows.size(); ++r) {
            const CellRow& row = s.rows[r];
            for (size_t c = 0; c < row.size() && c < kMaxRowCells; ++c) {
                const Cell& v = row[c];
                auto rr = lxw_row_t(r);
                auto cc = lxw_col_t(c);
                if (v.is_null()) {
                    worksheet_write_string(ws, rr, cc, "", nullptr);
                } else if (v.is_text()) {
                    std::string t = v.text().size() > kMaxCellText ? cut_chars(v.text(), kMaxCellText) : v.text();
                    worksheet_write_string(ws, rr, cc, t.c_str(), nullptr);
                } else if (v.is_int()) {
                    worksheet_write_number(ws, rr, cc, double(v.whole()), nullptr);
                } else if (v.is_double() && std::isfinite(v.decimal())) {
                    worksheet_write_number(ws, rr, cc, v.decimal(), nullptr);
                } else if (v.is_bool()) {
                    worksheet_write_boolean(ws, rr, cc, v.boolean(), nullptr);
                } else if (v.is_datetime()) {
                    lxw_datetime t = lxw_from(v.datetime());
                    worksheet_write_datetime(ws, rr, cc, &t, v.datetime().midnight() ? date_fmt : datetime_fmt);
                } else if (v.is_clock()) {
                    worksheet_write_number(ws, rr, cc, double(v.clock().microseconds) / 86400e6, clock_fmt);
                } else {
                    worksheet_write_string(ws, rr, cc, v.to_text().c_str(), nullptr);
                }
            }
        }
    }
    lxw_error err = workbook_close(wb);
    if (err != LXW_NO_ERROR) {
        if (const int cause = errno; cause == ENOSPC || cause == EDQUOT)
            throw std::filesystem::filesystem_error("The converted workbook could not be written", path,
                                                    std::error_code(cause, std::generic_category()));
        throw std::runtime_error(std::string("the workbook could not be written: ") + lxw_strerror(err));
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return {out_name, ss.str()};
}

namespace {

struct StreamVisitor : xlsx::RowVisitor {
    const std::function<void(int)>& progress;
    const std::function<bool(int, CellRow&)>& fn;
    bool told = false;
    StreamVisitor(const std::function<void(int)>& p, const std::function<bool(int, CellRow&)>& f) : progress(p), fn(f) {}
    void dimension(int rows, int) override {
        told = true;
        if (progress) progress(rows);
    }
    bool row(int index, CellRow& cells) override {
        if (!told) {
            told = true;
            if (progress) progress(0);
        }
        return fn(index, cells);
    }
};

}  // namespace

void for_each_xlsx_row(const std::string& path, size_t sheet_index, const std::function<void(int)>& progress,
                       const std::function<bool(int, CellRow&)>& row) {
    try {
        auto wb = xlsx::Workbook::open_file(path);
        StreamVisitor v(progress, row);
        wb->read_sheet(sheet_index, v);
    } catch (const ReadProblem&) {
        throw;
    } catch (const std::exception& e) {
        refuse_xlsx(e);
    }
}

void for_each_text_row(std::string_view data, const std::function<bool(CellRow&)>& row) {
    std::string owned;
    const std::string_view text = decoded_text(data, owned);
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) throw ReadProblem("The file is empty.");
    read_csv(text, choose_separator(text), row);
}

}  // namespace vl::filereader
