#include "exchange/reader/formats/xls_records.h"

#include <gsf/gsf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

#include "exchange/reader/archive/dates.h"
#include "exchange/reader/formats/decode_text.h"
#include "exchange/reader/xlsx/number_formats.h"

namespace vl::filereader::xls {

namespace {

using xlsx::NumberKind;

// Record types.
constexpr uint16_t kFormula = 0x0006, kEof = 0x000A, kDateMode = 0x0022, kFilePass = 0x002F, kContinue = 0x003C,
                   kBoundSheet = 0x0085, kMulRk = 0x00BD, kMulBlank = 0x00BE, kLabelSst = 0x00FD, kRString = 0x00D6,
                   kXf = 0x00E0, kDimension = 0x0200, kBlank = 0x0201, kNumber = 0x0203, kLabel = 0x0204,
                   kBoolErr = 0x0205, kString = 0x0207, kRk = 0x027E, kFormat = 0x041E, kBof = 0x0809;

uint16_t u16(std::string_view d, size_t at) { return uint16_t(uint8_t(d[at]) | (uint16_t(uint8_t(d[at + 1])) << 8)); }
uint32_t u32(std::string_view d, size_t at) { return uint32_t(u16(d, at)) | (uint32_t(u16(d, at + 2)) << 16); }

struct Record {
    uint16_t type = 0;
    std::string_view data;
};

// The records of a stream one after another, from any offset.
class Records {
public:
    explicit Records(std::string_view stream) : s_(stream) {}
    void seek(size_t at) { at_ = at; }
    // False at the end of the stream or at a record cut short.
    bool next(Record& r) {
        if (at_ + 4 > s_.size()) return false;
        const size_t len = u16(s_, at_ + 2);
        if (at_ + 4 + len > s_.size()) return false;
        r.type = u16(s_, at_);
        r.data = s_.substr(at_ + 4, len);
        at_ += 4 + len;
        return true;
    }
    // The next record when it is a CONTINUE, without passing another.
    bool next_continue(Record& r) {
        const size_t at = at_;
        if (next(r) && r.type == kContinue) return true;
        at_ = at;
        return false;
    }

private:
    std::string_view s_;
    size_t at_ = 0;
};

// Characters of a BIFF8 string as UTF-16 little-endian units: stored one
// byte each (the first 256 code points) or as the units themselves, as the
// string's flags say. Appends at most `chars` of them from `d` at `at`; gives
// how many were taken.
size_t take_units(std::string_view d, size_t& at, bool wide, size_t chars, std::string& units) {
    size_t n = 0;
    for (; n < chars && at + (wide ? 2 : 1) <= d.size(); ++n) {
        if (wide) {
            units.append(d.substr(at, 2));
            at += 2;
        } else {
            units += d[at++];
            units += '\0';
        }
    }
    return n;
}

// A BIFF8 string of `chars` characters whose flags byte is at `at`, its
// characters running on into CONTINUE records (each opening with flags of
// its own). Rich-text runs and phonetic blocks are not part of a STRING
// record's string and are not looked for.
std::string biff8_string(std::string_view d, size_t at, size_t chars, Records* more) {
    std::string units;
    if (at >= d.size()) return {};
    bool wide = (uint8_t(d[at]) & 1) != 0;
    ++at;
    chars -= take_units(d, at, wide, chars, units);
    Record r;
    while (chars > 0 && more && more->next_continue(r) && !r.data.empty()) {
        size_t k = 1;
        wide = (uint8_t(r.data[0]) & 1) != 0;
        chars -= take_units(r.data, k, wide, chars, units);
    }
    return decode_utf16le(units);
}

// A BIFF5 string: 8-bit characters in the workbook's code page.
std::string biff5_string(std::string_view d, size_t at, size_t chars) {
    if (at >= d.size()) return {};
    return decode_cp1252(d.substr(at, std::min(chars, d.size() - at)));
}

struct Globals {
    bool biff8 = true;
    std::vector<int> xf_formats;                      // the format of each cell style, in order
    std::vector<std::pair<int, NumberKind>> formats;  // the workbook's own formats
    struct Sheet {
        uint32_t at = 0;
        SheetRecords records;
    };
    std::vector<Sheet> sheets;
};

NumberKind kind_of(const Globals& g, uint16_t xf) {
    if (xf >= g.xf_formats.size()) return NumberKind::Number;
    const int id = g.xf_formats[xf];
    for (const auto& [fid, kind] : g.formats)
        if (fid == id) return kind;
    return xlsx::kind_of_builtin(id);
}

// The workbook globals, up to their EOF.
Globals read_globals(Records& recs, WorkbookRecords& book) {
    Globals g;
    Record r;
    if (!recs.next(r) || r.type != kBof || r.data.size() < 4) throw XlsRecordsError("no workbook BOF record");
    g.biff8 = u16(r.data, 0) >= 0x0600;
    while (recs.next(r)) {
        const std::string_view d = r.data;
        switch (r.type) {
            case kEof:
                return g;
            case kFilePass:
                book.encrypted = true;
                return g;
            case kDateMode:
                if (d.size() >= 2) book.date1904 = u16(d, 0) == 1;
                break;
            case kXf:
                if (d.size() >= 4) g.xf_formats.push_back(u16(d, 2));
                break;
            case kFormat: {
                if (d.size() < 3) break;
                std::string code;
                if (g.biff8 && d.size() >= 5)
                    code = biff8_string(d, 4, u16(d, 2), &recs);
                else if (!g.biff8)
                    code = biff5_string(d, 3, uint8_t(d[2]));
                g.formats.emplace_back(u16(d, 0), xlsx::kind_of_code(code));
                break;
            }
            case kBoundSheet: {
                if (d.size() < 7) break;
                Globals::Sheet s;
                s.at = u32(d, 0);
                s.records.worksheet = uint8_t(d[5]) == 0;
                s.records.name =
                    g.biff8 ? biff8_string(d, 7, uint8_t(d[6]), nullptr) : biff5_string(d, 7, uint8_t(d[6]));
                g.sheets.push_back(std::move(s));
                break;
            }
            default:
                break;
        }
    }
    return g;
}

// A date or time by its cell's format, else the number as FreeXL's are given.
Cell number_cell(double d, NumberKind kind, bool date1904) {
    if (kind != NumberKind::Number)
        if (auto t = archive::from_serial(d, date1904)) return Cell(*t);
    return number_value(d);
}

// The row and the last column a cell record names, when it names one.
bool cell_place(const Record& r, bool biff8, uint32_t& row, uint32_t& last_col) {
    const std::string_view d = r.data;
    switch (r.type) {
        case kFormula:
        case kBlank:
        case kNumber:
        case kLabel:
        case kBoolErr:
        case kRk:
        case kLabelSst:
        case kRString:
            if (d.size() < 4) return false;
            row = u16(d, 0);
            last_col = u16(d, 2);
            return true;
        case kMulRk:
        case kMulBlank:
            if (d.size() < 6) return false;
            row = u16(d, 0);
            last_col = u16(d, d.size() - 2);
            return true;
        case kDimension:
            if (biff8 ? d.size() < 12 : d.size() < 8) return false;
            row = biff8 ? u32(d, 4) : u16(d, 2);
            last_col = u16(d, biff8 ? 10 : 6);
            // One past the last: an empty sheet names none.
            if (row == 0 || last_col == 0) return false;
            --row;
            --last_col;
            return true;
        default:
            return false;
    }
}

// One sheet's substream: its size and its formula results.
void read_sheet(Records& recs, const Globals& g, bool date1904, SheetRecords& sheet, CellBudget& budget) {
    Record r;
    if (!recs.next(r) || r.type != kBof) return;
    int depth = 1;  // charts inside a sheet have substreams of their own
    FormulaCell* text_result = nullptr;
    while (depth > 0 && recs.next(r)) {
        if (r.type == kBof) {
            ++depth;
            continue;
        }
        if (r.type == kEof) {
            --depth;
            continue;
        }
        if (depth > 1) continue;
        uint32_t row = 0, col = 0;
        if (cell_place(r, g.biff8, row, col)) {
            sheet.rows = std::max(sheet.rows, row + 1);
            sheet.cols = std::max(sheet.cols, col + 1);
            if (r.type != kDimension) text_result = nullptr;
        }
        const std::string_view d = r.data;
        if (r.type == kFormula && d.size() >= 14) {
            FormulaCell f;
            f.row = u16(d, 0);
            f.col = u16(d, 2);
            const bool special = uint8_t(d[12]) == 0xFF && uint8_t(d[13]) == 0xFF;
            if (!special) {
                double v = 0;
                std::memcpy(&v, d.data() + 6, sizeof v);
                f.value = number_cell(v, kind_of(g, u16(d, 4)), date1904);
            } else if (d[6] == 0) {
                f.value = Cell(std::string());  // the text follows in a STRING record
            } else if (d[6] == 1) {
                f.value = Cell(d[8] != 0);
            } else if (d[6] == 3) {
                f.value = Cell(std::string());
            }  // 2: an error, null as the reader gives error cells
            if (!budget.take(1, sizeof(FormulaCell))) throw XlsRecordsTooLarge();
            sheet.formulas.push_back(std::move(f));
            text_result = special && d[6] == 0 ? &sheet.formulas.back() : nullptr;
        } else if (r.type == kString && text_result && d.size() >= 2) {
            std::string text = g.biff8 ? biff8_string(d, 2, u16(d, 0), &recs) : biff5_string(d, 2, u16(d, 0));
            if (!budget.take(0, text.capacity() + 1)) throw XlsRecordsTooLarge();
            text_result->value = Cell(std::move(text));
            text_result = nullptr;
        }
    }
    std::stable_sort(sheet.formulas.begin(), sheet.formulas.end(), [](const FormulaCell& a, const FormulaCell& b) {
        return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
}

// The workbook stream of the OLE2 file: "Workbook" (BIFF8) or "Book" (BIFF5).
std::string workbook_stream(std::string_view data) {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
    struct Unref {
        void operator()(void* p) const {
            if (p) g_object_unref(p);
        }
    };
    std::unique_ptr<GsfInput, Unref> input(
        gsf_input_memory_new(reinterpret_cast<const guint8*>(data.data()), gsf_off_t(data.size()), FALSE));
    if (!input) throw XlsRecordsError("the file could not be read");
    GError* err = nullptr;
    std::unique_ptr<GsfInfile, Unref> ole(gsf_infile_msole_new(input.get(), &err));
    if (err) g_error_free(err);
    if (!ole) throw XlsRecordsError("not an OLE2 file");
    std::unique_ptr<GsfInput, Unref> stream;
    const int n = gsf_infile_num_children(ole.get());
    for (const char* want : {"workbook", "book"}) {
        for (int i = 0; i < n && !stream; ++i) {
            const char* name = gsf_infile_name_by_index(ole.get(), i);
            if (name && g_ascii_strcasecmp(name, want) == 0) stream.reset(gsf_infile_child_by_index(ole.get(), i));
        }
        if (stream) break;
    }
    if (!stream) throw XlsRecordsError("no workbook stream");
    const gsf_off_t size = gsf_input_size(stream.get());
    // A stream is made of the file's own sectors: one said to be larger is damaged.
    if (size < 0 || uint64_t(size) > data.size()) throw XlsRecordsError("workbook stream larger than the file");
    std::string out(size_t(size), '\0');
    if (size > 0 && !gsf_input_read(stream.get(), size_t(size), reinterpret_cast<guint8*>(out.data())))
        throw XlsRecordsError("workbook stream could not be read");
    return out;
}

}  // namespace

Cell number_value(double d) {
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15) return Cell(int64_t(d));
    return Cell(d);
}

WorkbookRecords read_records(std::string_view data, CellBudget& budget) {
    const std::string stream = workbook_stream(data);
    Records recs(stream);
    WorkbookRecords book;
    Globals g = read_globals(recs, book);
    if (book.encrypted) return book;
    for (auto& s : g.sheets) {
        if (s.records.worksheet) {
            recs.seek(s.at);
            read_sheet(recs, g, book.date1904, s.records, budget);
        }
        book.sheets.push_back(std::move(s.records));
    }
    return book;
}

}  // namespace vl::filereader::xls
