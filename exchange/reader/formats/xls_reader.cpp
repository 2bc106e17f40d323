#include "exchange/reader/formats/xls_reader.h"

#include <fcntl.h>
#include <freexl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exchange/reader/archive/dates.h"
#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/formats/xls_records.h"
#include "exchange/reader/problems.h"

namespace vl::filereader {

namespace {

constexpr const char* kXlsProblem =
    "This old Excel (.xls) file could not be opened. Open it in Excel and save it as .xlsx, then try again.";
constexpr const char* kXlsLocked =
    "This Excel file is protected with a password. Open it in Excel, remove the password and save it again.";

// libfreexl reads from a path: the bytes go to a private temporary file,
// removed when the read ends.
class TempFile {
public:
    explicit TempFile(std::string_view data) {
        std::string dir = std::filesystem::temp_directory_path().string();
        std::string tmpl = dir + "/veldora-xls-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        int fd = ::mkstemp(buf.data());  // 0600
        if (fd < 0) throw std::runtime_error("temporary file");
        path_ = buf.data();
        size_t off = 0;
        while (off < data.size()) {
            ssize_t n = ::write(fd, data.data() + off, data.size() - off);
            if (n <= 0) {
                ::close(fd);
                throw std::runtime_error("temporary file write");
            }
            off += size_t(n);
        }
        ::close(fd);
    }
    ~TempFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Handle {
    const void* h = nullptr;
    ~Handle() {
        if (h) freexl_close(h);
    }
};

Cell date_cell(const char* text, bool date1904, int type) {
    std::string t = text ? text : "";
    if (type == FREEXL_CELL_DATE) {
        if (auto d = archive::parse_iso_date(t)) return Cell(*d);
    } else if (type == FREEXL_CELL_DATETIME) {
        if (auto d = archive::parse_iso_datetime(std::string_view(t).substr(0, 19))) return Cell(*d);
    } else if (t.size() >= 8 && t[2] == ':' && t[5] == ':') {
        // A time of day on the first day of the workbook's date system.
        DateTime d;
        if (date1904) d = {1904, 1, 1};
        else d = {1899, 12, 31};
        d.hour = std::atoi(t.substr(0, 2).c_str());
        d.minute = std::atoi(t.substr(3, 2).c_str());
        d.second = std::atoi(t.substr(6, 2).c_str());
        if (d.hour < 24 && d.minute < 60 && d.second < 60) return Cell(d);
    }
    return t.empty() ? Cell() : Cell(t);
}

// What FreeXL allocates for each cell of a sheet's area as it opens the file.
constexpr size_t kFreexlCellBytes = 16;

// Whether the sheets' areas fit the limits: FreeXL makes room for every cell
// of every sheet's area when it opens the file, and every row read here has
// the sheet's width, so a file of a few kilobytes that names a far corner
// would otherwise take gigabytes before a cell is read.
bool areas_fit(const xls::WorkbookRecords& book, CellLimits limits) {
    uint64_t cells = 0, bytes = 0;
    for (const auto& s : book.sheets) {
        const uint64_t area = uint64_t(s.rows) * s.cols;
        cells += area + s.rows;
        bytes += area * (sizeof(Cell) + kFreexlCellBytes) + uint64_t(s.rows) * sizeof(CellRow);
    }
    return cells <= limits.cells && bytes <= limits.bytes;
}

// The records of the FreeXL sheet `index` named `name`: by name, else by its
// place among the worksheets.
const xls::SheetRecords* records_of(const xls::WorkbookRecords& book, const std::string& name, unsigned index) {
    for (const auto& s : book.sheets)
        if (s.name == name) return &s;
    unsigned n = 0;
    for (const auto& s : book.sheets)
        if (s.worksheet && n++ == index) return &s;
    return nullptr;
}

}  // namespace

Sheets read_xls(std::string_view data, CellLimits limits) {
    try {
        CellBudget budget(limits);
        xls::WorkbookRecords book;
        try {
            book = xls::read_records(data, budget);
        } catch (const xls::XlsRecordsTooLarge&) {
            throw ReadProblem(kTooManyCells);
        } catch (const xls::XlsRecordsError&) {
            throw ReadProblem(kXlsProblem);
        }
        if (book.encrypted) throw ReadProblem(kXlsLocked);
        if (!areas_fit(book, limits)) throw ReadProblem(kTooManyCells);
        TempFile file(data);
        Handle h;
        int rc = freexl_open(file.path().c_str(), &h.h);
        if (rc != FREEXL_OK) {
            h.h = nullptr;
            throw ReadProblem(kXlsProblem);
        }
        unsigned int password = 0;
        if (freexl_get_info(h.h, FREEXL_BIFF_PASSWORD, &password) == FREEXL_OK && password == FREEXL_BIFF_OBFUSCATED)
            throw ReadProblem(kXlsLocked);
        unsigned int datemode = 0, sheet_count = 0;
        freexl_get_info(h.h, FREEXL_BIFF_DATEMODE, &datemode);
        if (freexl_get_info(h.h, FREEXL_BIFF_SHEET_COUNT, &sheet_count) != FREEXL_OK) throw ReadProblem(kXlsProblem);
        bool date1904 = datemode == FREEXL_BIFF_DATEMODE_1904;
        Sheets out;
        for (unsigned int s = 0; s < sheet_count; ++s) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(h.h, (unsigned short)s, &name) != FREEXL_OK) throw ReadProblem(kXlsProblem);
            if (freexl_select_active_worksheet(h.h, (unsigned short)s) != FREEXL_OK) throw ReadProblem(kXlsProblem);
            unsigned int rows = 0;
            unsigned short cols = 0;
            if (freexl_worksheet_dimensions(h.h, &rows, &cols) != FREEXL_OK) throw ReadProblem(kXlsProblem);
            Sheet sheet;
            sheet.title = name ? name : "";
            // FreeXL leaves formula cells empty: their stored results come from the records.
            const xls::SheetRecords* records = records_of(book, sheet.title, s);
            auto formula = records ? records->formulas.begin() : std::vector<xls::FormulaCell>::const_iterator();
            const auto formulas_end = records ? records->formulas.end() : formula;
            for (unsigned int r = 0; r < rows; ++r) {
                CellRow row(cols);
                for (unsigned short c = 0; c < cols; ++c) {
                    FreeXL_CellValue v;
                    if (freexl_get_cell_value(h.h, r, c, &v) != FREEXL_OK) continue;
                    switch (v.type) {
                        case FREEXL_CELL_INT: row[c] = Cell(int64_t(v.value.int_value)); break;
                        case FREEXL_CELL_DOUBLE:
                            row[c] = xls::number_value(v.value.double_value);
                            break;
                        case FREEXL_CELL_TEXT:
                        case FREEXL_CELL_SST_TEXT:
                            row[c] = Cell(std::string(v.value.text_value ? v.value.text_value : ""));
                            break;
                        case FREEXL_CELL_DATE:
                        case FREEXL_CELL_DATETIME:
                        case FREEXL_CELL_TIME:
                            row[c] = date_cell(v.value.text_value, date1904, v.type);
                            break;
                        default: break;  // empty
                    }
                }
                for (; formula != formulas_end && formula->row <= r; ++formula)
                    if (formula->row == r && formula->col < cols) row[formula->col] = formula->value;
                if (!budget.take(row)) throw ReadProblem(kTooManyCells);
                sheet.rows.push_back(std::move(row));
            }
            out.push_back(std::move(sheet));
        }
        return out;
    } catch (const ReadProblem&) {
        throw;
    } catch (const std::exception&) {
        throw ReadProblem(kXlsProblem);
    }
}

}  // namespace vl::filereader
