/*
 * Reads an xlsx workbook by streaming its XML parts out of the zip into small handlers. Opening a
 * Workbook runs load, which finds the workbook part, its worksheets, the number kind of each cell
 * style and the shared strings. read_sheet then needs the last two to turn cell text into values,
 * and passes rows, formulas and merged ranges to a RowVisitor as they are met, so no sheet is held
 * here. read_workbook is the visitor that keeps everything, within one budget. Failures leave as
 * XlsxError or its more exact companions, XlsxTooLarge and XlsxTooDeep.
 */
#include "exchange/reader/xlsx/xlsx_reader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <unordered_map>

#include "exchange/reader/archive/dates.h"
#include "exchange/reader/archive/xml_stream.h"
#include "exchange/reader/archive/zip_archive.h"
#include "exchange/reader/xlsx/number_formats.h"

namespace vl::filereader::xlsx {

using archive::attr;
using archive::XmlHandler;
using archive::XmlStream;
using archive::ZipArchive;

namespace {

constexpr int kMaxRows = 1048576;
constexpr int kMaxCols = 16384;
constexpr const char* kOfficeDocument = "/officeDocument";

// OOXML writes characters XML cannot hold as "_xHHHH_".
void unescape_ooxml(std::string& s) {
    if (s.find("_x") == std::string::npos) return;
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size();) {
        // The escape is seven characters long, so i + 6 must still be inside the text.
        if (s[i] == '_' && i + 6 < s.size() && s[i + 1] == 'x' && s[i + 6] == '_') {
            int v = 0;
            bool ok = true;
            for (int k = 2; k < 6; ++k) {
                int h = hex(s[i + k]);
                if (h < 0) ok = false;
                v = v * 16 + h;
            }
            // "_x000D_" gives 13, a carriage return. "_x005F_" gives an underscore, and since the
            // output is not scanned again, "_x005F_x000D_" ends as the literal text "_x000D_".
            if (ok) {
                if (v < 0x80) {
                    out += char(v);
                } else if (v < 0x800) {
                    out += char(0xC0 | (v >> 6));
                    out += char(0x80 | (v & 0x3F));
                } else if (v >= 0xD800 && v <= 0xDFFF) {
                    // Half of a surrogate pair has no UTF-8 form, so each half becomes the
                    // replacement character U+FFFD.
                    out += "\xEF\xBF\xBD";
                } else {
                    out += char(0xE0 | (v >> 12));
                    out += char(0x80 | ((v >> 6) & 0x3F));
                    out += char(0x80 | (v & 0x3F));
                }
                i += 7;
                continue;
            }
        }
        out += s[i++];
    }
    s.swap(out);
}

// "xl/" + "worksheets/sheet1.xml", "../x", "/xl/..." -> a member name.
std::string resolve(const std::string& base_dir, const std::string& target) {
    // A leading slash means the root of the package, so `base_dir` is left out.
    std::string path = target.size() && target[0] == '/' ? target.substr(1) : base_dir + target;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string p = path.substr(start, end - start);
        if (p == "..") {
            // ".." at the root is dropped, so the result stays inside the package: "xl/" with
            // "../../x" gives "x".
            if (!parts.empty()) parts.pop_back();
        } else if (!p.empty() && p != ".") {
            parts.push_back(p);
        }
        start = end + 1;
    }
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

// Keeps the trailing slash, so a target can be appended directly; a part at the root gives an
// empty string.
std::string dir_of(const std::string& part) {
    size_t slash = part.rfind('/');
    return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// "xl/workbook.xml" has its relationships in "xl/_rels/workbook.xml.rels".
std::string rels_of(const std::string& part) {
    return dir_of(part) + "_rels/" + part.substr(dir_of(part).size()) + ".rels";
}

struct Rel {
    std::string type, target;
};

// A relationships part: id -> (type, target resolved against `base_dir`).
struct RelsHandler : XmlHandler {
    // Must be set before parsing, because targets are resolved as they are read. It stays empty
    // for the package's own relationships.
    std::string base_dir;
    std::map<std::string, Rel> rels;
    // The ids in document order, which the map loses by sorting; load takes the first fitting
    // office document.
    std::vector<std::string> order;
    void start(std::string_view name, const char** attrs) override {
        if (name != "Relationship") return;
        const char* id = attr(attrs, "Id");
        const char* type = attr(attrs, "Type");
        const char* target = attr(attrs, "Target");
        const char* mode = attr(attrs, "TargetMode");
        // An external target lies outside the package and has no member to open.
        if (!id || !target || (mode && std::strcmp(mode, "External") == 0)) return;
        rels[id] = {type ? type : "", resolve(base_dir, target)};
        order.push_back(id);
    }
    void end(std::string_view) override {}
};

// Relationship types are compared by their ending, because the strict and transitional forms of
// OOXML put different addresses before the same last word.
bool ends_with(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct WorkbookHandler : XmlHandler {
    bool date1904 = false;
    struct Entry {
        std::string name, rid;
    };
    // In the order of the workbook part, which becomes the order of the sheets for callers.
    std::vector<Entry> sheets;
    void start(std::string_view name, const char** attrs) override {
        if (name == "workbookPr") {
            const char* d = attr(attrs, "date1904");
            // Says which day serial 0 stands for; every date in the workbook depends on it.
            date1904 = d && (std::strcmp(d, "1") == 0 || std::strcmp(d, "true") == 0);
        } else if (name == "sheet") {
            const char* n = attr(attrs, "name");
            const char* rid = nullptr;
            // The relationship id is "r:id" (any prefix); a plain "id" is not it.
            for (const char** a = attrs; *a; a += 2)
                if (std::strchr(*a, ':') && archive::local_name(*a) == "id") rid = a[1];
            sheets.push_back({n ? n : "", rid ? rid : ""});
        }
    }
    void end(std::string_view) override {}
};

struct StylesHandler : XmlHandler {
    std::unordered_map<int, std::string> codes;
    // One kind for each xf of cellXfs, in order: the index is the number in a cell's "s"
    // attribute, so an xf without a format id must add an entry too.
    std::vector<NumberKind> kinds;
    // Other lists, such as cellStyleXfs, hold xf elements as well; counting them would shift every
    // style index.
    bool in_cell_xfs = false;
    void start(std::string_view name, const char** attrs) override {
        if (name == "numFmt") {
            const char* id = attr(attrs, "numFmtId");
            const char* code = attr(attrs, "formatCode");
            if (id && code) codes[std::atoi(id)] = code;
        } else if (name == "cellXfs") {
            in_cell_xfs = true;
        } else if (name == "xf" && in_cell_xfs) {
            const char* id = attr(attrs, "numFmtId");
            int fid = id ? std::atoi(id) : 0;
            // Relies on the numFmt elements standing before cellXfs, as the format's schema orders
            // them. A code from the workbook wins over the built-in meaning of the same id.
            auto it = codes.find(fid);
            kinds.push_back(it != codes.end() ? kind_of_code(it->second) : kind_of_builtin(fid));
        }
    }
    void end(std::string_view name) override {
        if (name == "cellXfs") in_cell_xfs = false;
    }
};

// The shared strings in one buffer, each found by where it ends: a string
// costs its text and four bytes, however many there are.
class SharedStrings {
public:
    size_t size() const { return ends_.size(); }
    // `i` must be below size(). With "ab", "" and "cde" the ends are 2, 2 and 5, so at(2) is the 3
    // bytes from 2. The view points into the buffer, so another add may invalidate it.
    std::string_view at(size_t i) const {
        const size_t from = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(text_).substr(from, ends_[i] - from);
    }
    // Adds one; XlsxTooLarge past kMaxSharedStringBytes.
    void add(const std::string& s) {
        if (!fits(s.size())) throw XlsxTooLarge("too many shared strings");
        text_ += s;
        // The ends have 32 bits, so kMaxSharedStringBytes must stay below 4 GiB or they would
        // wrap.
        ends_.push_back(uint32_t(text_.size()));
    }
    // Whether a string of `n` bytes would still fit.
    bool fits(size_t n) const {
        // Counts the capacity, not just the length, because memory reserved by growth is in use as
        // well.
        const size_t text = std::max(text_.capacity(), text_.size() + n);
        const size_t ends = std::max(ends_.capacity(), ends_.size() + 1) * sizeof(uint32_t);
        return text + ends <= kMaxSharedStringBytes;
    }

private:
    std::string text_;
    std::vector<uint32_t> ends_;
};

struct SharedStringsHandler : XmlHandler {
    SharedStrings strings;
    std::string cur;
    bool in_si = false, in_t = false;
    // Text inside rPh is a reading aid for the string, not part of it, and is left out.
    int phonetic = 0;
    void start(std::string_view name, const char**) override {
        if (name == "si") {
            in_si = true;
            cur.clear();
        } else if (name == "rPh") {
            ++phonetic;
        } else if (name == "t" && in_si && phonetic == 0) {
            in_t = true;
        }
    }
    void end(std::string_view name) override {
        if (name == "t") {
            in_t = false;
        } else if (name == "rPh") {
            --phonetic;
        } else if (name == "si") {
            // Waits for the end of the string because an escape may be split between two pieces of
            // text. An empty string is added too, since cells refer to strings by position.
            unescape_ooxml(cur);
            strings.add(cur);
            cur.clear();
            in_si = false;
        }
    }
    void text(const char* s, int len) override {
        if (!in_t) return;
        // One string never outgrows what all of them may take.
        if (!strings.fits(cur.size() + size_t(len))) throw XlsxTooLarge("too many shared strings");
        cur.append(s, size_t(len));
    }
};

bool whole_number_text(std::string_view t) {
    size_t i = (t.size() && (t[0] == '-' || t[0] == '+')) ? 1 : 0;
    // Up to 18 digits fit an int64_t whatever they are; a lone sign is refused.
    if (i >= t.size() || t.size() - i > 18) return false;
    for (; i < t.size(); ++i)
        if (t[i] < '0' || t[i] > '9') return false;
    return true;
}

// The stream of one worksheet.
struct SheetHandler : XmlHandler {
    enum class Type { Number, Shared, Inline, Str, Bool, Error, Date };
    // Which buffer text() appends to at the moment.
    enum class Capture { None, V, F, IsT };

    RowVisitor& visitor;
    const std::vector<NumberKind>& kinds;
    const SharedStrings& sst;
    bool date1904;
    // Set by read_sheet after construction, since the stream itself needs the handler first.
    XmlStream* stream = nullptr;

    // `next_row` is the first row not yet given to the visitor, and `next_col` the place of a cell
    // that names no column.
    int next_row = 0, cur_row = -1, next_col = 0;
    bool in_row = false, in_cell = false, in_is = false;
    int phonetic = 0;
    CellRow row;
    CellRow empty;
    // The cell being read.
    int col = 0, style = 0;
    Type type = Type::Number;
    Capture cap = Capture::None;
    std::string v, f, is_text;
    bool has_f = false, f_shared = false;
    std::string f_si;
    // Shared formulas: group id -> (anchor row, anchor col, formula text).
    struct Group {
        int row, col;
        std::string text;
    };
    // Lasts as long as the handler, so a group is known within one sheet.
    std::unordered_map<std::string, Group> groups;

    SheetHandler(RowVisitor& v, const std::vector<NumberKind>& k, const SharedStrings& s, bool d1904)
        : visitor(v), kinds(k), sst(s), date1904(d1904) {}

    bool stop_requested = false;

    // Gives the visitor an empty row for each one the file leaves out, so indexes arrive without
    // holes. With next_row at 2, a row marked r="5" has index 4, and rows 2 and 3 are sent first.
    // `empty` is cleared each time because the visitor may have changed it.
    void emit_gap_rows(int upto) {
        while (next_row < upto && !stop_requested) {
            empty.clear();
            if (!visitor.row(next_row, empty)) stop_requested = true;
            ++next_row;
        }
    }

    void start(std::string_view name, const char** attrs) override {
        // After a stop, parser events still to come from the current chunk must not reach the
        // visitor.
        if (stop_requested) return;
        switch (name.size()) {
            case 1:
                if (name[0] == 'c' && in_row) {
                    start_cell(attrs);
                } else if (name[0] == 'v' && in_cell) {
                    cap = Capture::V;
                } else if (name[0] == 'f' && in_cell) {
                    start_formula(attrs);
                } else if (name[0] == 't' && in_is && phonetic == 0) {
                    cap = Capture::IsT;
                }
                return;
            case 2:
                if (name == "is" && in_cell) in_is = true;
                return;
            case 3:
                if (name == "row") start_row(attrs);
                else if (name == "rPh") ++phonetic;
                return;
            default:
                if (name == "dimension") {
                    dimension(attrs);
                } else if (name == "mergeCell") {
                    const char* ref = attr(attrs, "ref");
                    CellRange r;
                    if (ref && range(ref, r)) visitor.merged(r);
                }
                return;
        }
    }

    static bool range(std::string_view ref, CellRange& r) {
        size_t colon = ref.find(':');
        std::string_view a = ref.substr(0, colon);
        // A single address such as "B2" makes a range of one cell.
        std::string_view b = colon == std::string_view::npos ? a : ref.substr(colon + 1);
        std::string sa(a), sb(b);
        auto strip = [](std::string& s) { s.erase(std::remove(s.begin(), s.end(), '$'), s.end()); };
        // parse_ref refuses dollars, so "$A$1:$B$2" is read without them.
        strip(sa);
        strip(sb);
        return parse_ref(sa, r.first_row, r.first_col) && parse_ref(sb, r.last_row, r.last_col);
    }

    void dimension(const char** attrs) {
        const char* ref = attr(attrs, "ref");
        CellRange r;
        // Last indexes become counts: "B2:D10" reports 10 rows and 4 columns. This is what the
        // sheet declares, not what was counted.
        if (ref && range(ref, r)) visitor.dimension(r.last_row + 1, r.last_col + 1);
    }

    void start_row(const char** attrs) {
        const char* r = attr(attrs, "r");
        int index = next_row;
        if (r) {
            long n = std::strtol(r, nullptr, 10);
            // Text that is no number gives 0 and is refused here as well. The upper limit also
            // bounds how many empty rows a single number can ask for.
            if (n < 1 || n > kMaxRows) throw XlsxError("row number out of range");
            // A number that goes backwards is ignored: after row 5, a row marked r="3" gets index
            // 5. Indexes given to the visitor therefore keep rising.
            if (n - 1 >= next_row) index = int(n - 1);
        }
        emit_gap_rows(index);
        cur_row = index;
        in_row = true;
        row.clear();
        next_col = 0;
    }

    void start_cell(const char** attrs) {
        in_cell = true;
        col = next_col;
        style = 0;
        type = Type::Number;
        // The buffers are reused from cell to cell, so leftovers must go; `f` is cleared when a
        // formula starts.
        v.clear();
        is_text.clear();
        has_f = false;
        for (const char** a = attrs; *a; a += 2) {
            const char* an = *a;
            if (an[0] == 'r' && an[1] == 0) {
                // Only the column counts here: letters, then the row's digits.
                const char* p = a[1];
                int c = 0, letters = 0;
                for (; letters < 4 && ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')); ++p, ++letters)
                    c = c * 26 + ((*p | 0x20) - 'a' + 1);
                // "AB12" gives 1, then 28, so column 27. An address that does not look like this
                // keeps the column after the previous cell.
                if (letters >= 1 && letters <= 3 && *p >= '1' && *p <= '9') col = c - 1;
            } else if (an[0] == 's' && an[1] == 0) {
                style = std::atoi(a[1]);
            } else if (an[0] == 't' && an[1] == 0) {
                const char* t = a[1];
                if (t[0] == 's' && t[1] == 0) type = Type::Shared;
                else if (t[0] == 'n' && t[1] == 0) type = Type::Number;
                else if (std::strcmp(t, "inlineStr") == 0) type = Type::Inline;
                else if (std::strcmp(t, "str") == 0) type = Type::Str;
                else if (t[0] == 'b' && t[1] == 0) type = Type::Bool;
                else if (t[0] == 'e' && t[1] == 0) type = Type::Error;
                else if (t[0] == 'd' && t[1] == 0) type = Type::Date;
            }
        }
        // Three letters reach "ZZZ", column 18278, beyond the sheet's 16384. A cell without an
        // address after the last column ends here too.
        if (col < 0 || col >= kMaxCols) throw XlsxError("column out of range");
    }

    void start_formula(const char** attrs) {
        cap = Capture::F;
        has_f = true;
        f.clear();
        f_shared = false;
        f_si.clear();
        const char* t = attr(attrs, "t");
        if (t && std::strcmp(t, "shared") == 0) {
            // Within a shared group the text stands in one cell, and the others carry just the
            // group's id.
            f_shared = true;
            const char* si = attr(attrs, "si");
            if (si) f_si = si;
        }
    }

    void text(const char* s, int len) override {
        switch (cap) {
            // Appends, because the parser may deliver one value in several pieces.
            case Capture::V: v.append(s, size_t(len)); break;
            case Capture::F: f.append(s, size_t(len)); break;
            case Capture::IsT: is_text.append(s, size_t(len)); break;
            default: break;
        }
    }

    void end(std::string_view name) override {
        if (stop_requested) return;
        switch (name.size()) {
            case 1:
                if (name[0] == 'c' && in_cell) end_cell();
                else if (name[0] == 'v' || name[0] == 'f' || name[0] == 't') cap = Capture::None;
                return;
            case 2:
                if (name == "is") in_is = false;
                return;
            case 3:
                if (name == "row" && in_row) {
                    in_row = false;
                    // The visitor may move the cells out of `row`; start_row clears it before it
                    // is used again.
                    if (!visitor.row(cur_row, row)) stop_requested = true;
                    next_row = cur_row + 1;
                    if (stop_requested && stream) stream->stop();
                } else if (name == "rPh") {
                    --phonetic;
                }
                return;
            default:
                return;
        }
    }

    Cell number_cell() {
        if (v.empty()) return Cell();
        // A style outside the table, or a workbook without styles, reads as a plain number.
        NumberKind kind = style >= 0 && size_t(style) < kinds.size() ? kinds[size_t(style)] : NumberKind::Number;
        const char* b = v.data();
        const char* e = b + v.size();
        // Whole numbers stay exact as int64_t, where a double loses digits beyond 2^53. Dates and
        // times skip this, since they are worked out from a double.
        if (kind == NumberKind::Number && whole_number_text(v)) {
            int64_t i = 0;
            // from_chars does not accept a leading plus, so it is stepped over.
            auto res = std::from_chars(b + (*b == '+'), e, i);
            if (res.ec == std::errc() && res.ptr == e) return Cell(i);
        }
        double d = 0;
        auto res = std::from_chars(b, e, d);
        if (res.ec != std::errc() || res.ptr != e) return Cell(v);  // an odd value stays text
        switch (kind) {
            case NumberKind::Number:
                return Cell(d);
            case NumberKind::Elapsed:
                return Cell(archive::clock_from_days(d, true));
            case NumberKind::Time:
                // 0.75 is a time within one day. 1.5 holds a day as well, so it falls through and
                // is read as a date.
                if (d >= 0 && d < 1) return Cell(archive::clock_from_days(d, false));
                [[fallthrough]];
            case NumberKind::Date:
                if (auto t = archive::from_serial(d, date1904)) return Cell(*t);
                // A serial with no date for it keeps its number.
                return Cell(d);
        }
        return Cell(d);
    }

    void end_cell() {
        in_cell = false;
        cap = Capture::None;
        Cell value;
        switch (type) {
            case Type::Number:
                value = number_cell();
                break;
            case Type::Shared: {
                size_t idx = 0;
                auto res = std::from_chars(v.data(), v.data() + v.size(), idx);
                // An index outside the table leaves the cell empty.
                if (res.ec == std::errc() && idx < sst.size()) value = Cell(std::string(sst.at(idx)));
                break;
            }
            case Type::Inline:
                unescape_ooxml(is_text);
                value = Cell(std::move(is_text));
                // Puts the moved-from string back into a known state.
                is_text.clear();
                break;
            case Type::Str:
                unescape_ooxml(v);
                value = Cell(v);
                break;
            case Type::Bool:
                if (!v.empty()) value = Cell(v == "1" || v == "true");
                break;
            case Type::Error:
                // The error stays as its text, for example "#DIV/0!".
                if (!v.empty()) value = Cell(v);
                break;
            case Type::Date:
                // Nineteen characters hold "2024-05-01T10:30:00"; fractions and zones behind them
                // are cut off. A bare date is accepted if the value has no more than 10
                // characters, and anything else stays text.
                if (auto t = archive::parse_iso_datetime(v.substr(0, 19))) value = Cell(*t);
                else if (auto d = archive::parse_iso_date(v.substr(0, 10)); d && v.size() <= 10) value = Cell(*d);
                else if (!v.empty()) value = Cell(v);
                break;
        }
        // Runs before the row is delivered, so the visitor gets a formula ahead of the row it
        // belongs to.
        if (has_f) formula_done();
        // Columns skipped by the file become empty cells: a first cell in column C makes the row 3
        // long. A second cell for the same column replaces the first.
        if (size_t(col) >= row.size()) row.resize(size_t(col) + 1);
        row[size_t(col)] = std::move(value);
        next_col = col + 1;
    }

    void formula_done() {
        std::string text;
        if (f_shared && !f_si.empty()) {
            auto it = groups.find(f_si);
            if (!f.empty()) {
                // The cell with the text becomes the group's anchor; a later text for the same id
                // replaces it.
                groups[f_si] = {cur_row, col, f};
                text = f;
            } else if (it != groups.end()) {
                // With "A2*2" anchored in C2, cell C5 lies 3 rows down and 0 columns across, so it
                // gets "A5*2". A cell met before its anchor reports no formula but keeps its
                // value.
                text = shift_formula(it->second.text, cur_row - it->second.row, col - it->second.col);
            }
        } else {
            text = f;
        }
        // The file stores formulas without the equals sign.
        if (!text.empty()) visitor.formula(cur_row, col, "=" + text);
    }
};

// The collector of read_workbook.
struct Collect : RowVisitor {
    Sheet& sheet;
    CellBudget& budget;
    Collect(Sheet& s, CellBudget& b) : sheet(s), budget(b) {}
    bool row(int index, CellRow& r) override {
        // Charged before the row is kept, so a sheet over the limit fails before it is added.
        if (!budget.take(r)) throw XlsxTooLarge("too many cells");
        sheet.rows.push_back(std::move(r));
        r = CellRow();
        return true;
    }
    void formula(int row, int col, std::string text) override {
        // Takes no cells from the budget, just bytes: the map entry, 32 more, and the text's
        // capacity.
        if (!budget.take(0, sizeof(std::pair<const std::pair<int, int>, std::string>) + 32 + text.capacity()))
            throw XlsxTooLarge("too many cells");
        sheet.formulas[{row, col}] = std::move(text);
    }
    void merged(const CellRange& range) override {
        if (!budget.take(0, sizeof(CellRange))) throw XlsxTooLarge("too many cells");
        sheet.merged.push_back(range);
    }
};

void parse_member(ZipArchive& zip, const std::string& name, XmlHandler& h, uint64_t cap) {
    XmlStream s(h);
    zip.stream(
        name,
        [&](const char* p, size_t n) {
            s.feed(p, n);
            // Returning false ends the unpacking once the parser has stopped.
            return !s.stopped();
        },
        cap);
    s.finish();
}

}  // namespace

// Filled once by load and then read by each read_sheet.
struct Workbook::Impl {
    std::vector<NumberKind> kinds;
    SharedStrings sst;
};

Workbook::Workbook() : impl_(std::make_unique<Impl>()) {}
// Defined here because deleting Impl needs its full type, which the header does not have.
Workbook::~Workbook() = default;

namespace {

void load(Workbook& wb, ZipArchive& zip, std::vector<Workbook::SheetInfo>& sheets, bool& date1904,
          Workbook::Impl& impl) {
    // The workbook part, named by the package's relationships (xl/workbook.xml
    // in every file Excel writes).
    std::string wb_part = "xl/workbook.xml";
    if (zip.has("_rels/.rels")) {
        RelsHandler root;
        archive::parse_xml(zip.read("_rels/.rels"), root);
        for (const auto& id : root.order) {
            const Rel& r = root.rels[id];
            if (ends_with(r.type, kOfficeDocument) && zip.has(r.target)) {
                wb_part = r.target;
                break;
            }
        }
    }
    if (!zip.has(wb_part)) throw XlsxError("no workbook part");
    WorkbookHandler book;
    archive::parse_xml(zip.read(wb_part), book);
    date1904 = book.date1904;

    RelsHandler rels;
    // Targets are relative to the folder of the workbook part, which need not be "xl/".
    rels.base_dir = dir_of(wb_part);
    std::string rels_part = rels_of(wb_part);
    if (zip.has(rels_part)) archive::parse_xml(zip.read(rels_part), rels);

    for (const auto& s : book.sheets) {
        auto it = rels.rels.find(s.rid);
        // A sheet without a relationship is left out, so sheet indexes count the worksheets kept
        // here, not the entries of the workbook part.
        if (it == rels.rels.end()) continue;
        // Chart sheets and dialog sheets are not worksheets.
        if (!ends_with(it->second.type, "/worksheet")) continue;
        // Refuses the whole workbook, since leaving the sheet out would lose its data without a
        // word.
        if (!zip.has(it->second.target)) throw XlsxError("a worksheet part is missing");
        sheets.push_back({s.name, it->second.target});
    }
    std::string styles_part, strings_part;
    for (const auto& [id, r] : rels.rels) {
        if (ends_with(r.type, "/styles")) styles_part = r.target;
        if (ends_with(r.type, "/sharedStrings")) strings_part = r.target;
    }
    // The usual names serve when the relationships do not mention these parts.
    if (styles_part.empty() && zip.has("xl/styles.xml")) styles_part = "xl/styles.xml";
    if (strings_part.empty() && zip.has("xl/sharedStrings.xml")) strings_part = "xl/sharedStrings.xml";
    if (!styles_part.empty() && zip.has(styles_part)) {
        StylesHandler st;
        archive::parse_xml(zip.read(styles_part), st);
        impl.kinds = std::move(st.kinds);
    }
    if (!strings_part.empty() && zip.has(strings_part)) {
        SharedStringsHandler ss;
        // Fed to the parser piece by piece, so the XML of a large string table is not held beside
        // the strings.
        parse_member(zip, strings_part, ss, archive::kMaxKeptMember);
        impl.sst = std::move(ss.strings);
    }
    (void)wb;
}

}  // namespace

std::unique_ptr<Workbook> Workbook::open_memory(std::string_view data) {
    std::unique_ptr<Workbook> wb(new Workbook);
    try {
        wb->zip_ = ZipArchive::from_memory(data);
        // The order of the handlers below matters: XlsxError passes as thrown and XmlTooDeep
        // becomes XlsxTooDeep, before the last one turns any other exception into an XlsxError
        // with the same message.
        load(*wb, *wb->zip_, wb->sheets_, wb->date1904_, *wb->impl_);
    } catch (const XlsxError&) {
        throw;
    } catch (const archive::XmlTooDeep&) {
        throw XlsxTooDeep();
    } catch (const std::exception& e) {
        throw XlsxError(e.what());
    }
    return wb;
}

std::unique_ptr<Workbook> Workbook::open_file(const std::string& path) {
    std::unique_ptr<Workbook> wb(new Workbook);
    try {
        wb->zip_ = ZipArchive::from_file(path);
        load(*wb, *wb->zip_, wb->sheets_, wb->date1904_, *wb->impl_);
    } catch (const XlsxError&) {
        throw;
    } catch (const archive::XmlTooDeep&) {
        throw XlsxTooDeep();
    } catch (const std::exception& e) {
        throw XlsxError(e.what());
    }
    return wb;
}

void Workbook::read_sheet(size_t index, RowVisitor& visitor) {
    if (index >= sheets_.size()) throw XlsxError("no such sheet");
    // Fresh for each call, so row positions and shared formula groups start anew.
    SheetHandler h(visitor, impl_->kinds, impl_->sst, date1904_);
    try {
        XmlStream s(h);
        h.stream = &s;
        zip_->stream_ahead(sheets_[index].part, [&](const char* p, size_t n) {
            s.feed(p, n);
            // The second test is needed because a stop during gap rows sets the flag without
            // stopping the stream.
            return !s.stopped() && !h.stop_requested;
        });
        // After a stop the XML was left half read, so it must not be checked for a proper end.
        if (!h.stop_requested) s.finish();
    } catch (const XlsxError&) {
        throw;
    } catch (const archive::XmlTooDeep&) {
        throw XlsxTooDeep();
    } catch (const std::exception& e) {
        throw XlsxError(e.what());
    }
}

Sheets read_workbook(std::string_view data, CellLimits limits) {
    auto wb = Workbook::open_memory(data);
    Sheets out;
    // One budget for all sheets: the limits hold for the workbook as a whole.
    CellBudget budget(limits);
    for (size_t i = 0; i < wb->sheets().size(); ++i) {
        Sheet sheet;
        sheet.title = wb->sheets()[i].title;
        Collect c(sheet, budget);
        wb->read_sheet(i, c);
        // Collect refers to `sheet`, so it is moved away after the reading is done.
        out.push_back(std::move(sheet));
    }
    return out;
}

}  // namespace vl::filereader::xlsx
