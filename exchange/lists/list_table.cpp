/*
 * Reads an uploaded spreadsheet or text file and turns its rows into records of a list. The Table
 * constructor settles the kind of file, converts some formats to a scratch .xlsx, picks encoding
 * and separator for text, and finds the heading row. After that each call of rows() reads the file
 * again from its start through raw_rows(), leaving out what stands above the records and the sums
 * and notes below them. guess_mapping() pairs headings with fields, and ListRecords uses such a
 * mapping to make parties, items or bills for its sink. A bill is held until a row of another bill
 * arrives, so finish() must follow the last row.
 */
#include "exchange/lists/list_table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <sstream>

#include "core/base/text_norm.h"
#include "exchange/reader/formats/decode_text.h"
#include "exchange/reader/formats/text_reader.h"
#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/reader.h"

namespace vl::exchange {

namespace fs = std::filesystem;
using filereader::DateTime;

namespace {

// One MiB: the size of the head looked at for encoding and separator, and of each read of a text
// file.
constexpr size_t kPiece = 1048576;
// The longest line of a text file read, as many bytes as all the cells of a
// workbook read whole may take: reading it takes about twice as much.
constexpr size_t kLongestLine = filereader::MAX_CELL_BYTES;
// The 128 MB is written out by hand, so this sentence must be changed whenever the limit behind
// kLongestLine is.
constexpr const char* kRowTooLong =
    "One row of this file is longer than 128 MB, far more than any list holds, so it cannot be read. Check the file, "
    "save it again and try once more.";
constexpr const char* kNoRows = "The file has no rows.";
constexpr const char* kBadWorkbook = "This Excel file cannot be opened. Save it again as .xlsx and try once more.";

// Binary mode keeps offsets and byte counts equal to those on disk, which the seeking and the
// progress figure in raw_rows() count on.
std::unique_ptr<std::istream> open_binary(const fs::path& p) {
    auto in = std::make_unique<std::ifstream>(p, std::ios::binary);
    if (!*in) throw std::runtime_error("The upload " + p.string() + " could not be opened.");
    return in;
}

// A file shorter than `n` gives just the bytes it has, and an empty file an empty string, which
// the Table constructor reports as having no rows.
std::string read_head(const fs::path& p, size_t n) {
    auto in = open_binary(p);
    std::string buf(n, '\0');
    in->read(buf.data(), std::streamsize(n));
    buf.resize(size_t(in->gcount()));
    return buf;
}

// str() copies the buffer, so for a moment this takes twice the size of the file; the constructor
// checks the size before calling it.
std::string read_whole(const fs::path& p) {
    auto in = open_binary(p);
    std::ostringstream ss;
    ss << in->rdbuf();
    return ss.str();
}

bool blank_text(std::string_view s) { return text::trim(s).empty(); }

// Text of nothing but blanks counts as empty, while a number 0 or a False counts as filled.
bool cell_filled(const Cell& c) { return !c.is_null() && (!c.is_text() || !blank_text(c.text())); }

bool row_filled(const CellRow& row) {
    for (const auto& c : row)
        if (cell_filled(c)) return true;
    return false;
}

size_t filled_cells(const CellRow& row) {
    size_t n = 0;
    for (const auto& c : row) n += cell_filled(c);
    return n;
}

// Rows looked at for the headings below title rows.
constexpr size_t kHeadingSearch = 10;
// The characters of a heading kept.
constexpr size_t kLongestHeading = 1024;
// Rows after the last record held back at most, and their cells: a file
// whose every row fills no chosen column is read through, not kept.
constexpr size_t kMostHeldRows = 1000;
// 1,048,576 cells. Up to 1048 columns the row limit is met first; a list of 2000 columns could
// hold 524 rows, since 525 would make 1,050,000 cells.
constexpr size_t kMostHeldCells = 1u << 20;

// Every name a field of a list is known by (labels and synonyms of all the
// kinds), as norm_name gives it.
const std::unordered_set<std::string>& field_names() {
    // Built once, at the first call, and shared by all later ones; the language makes that first
    // build happen once even with several threads.
    static const std::unordered_set<std::string> names = [] {
        std::unordered_set<std::string> out;
        for (const auto& kind : KINDS())
            for (const auto& field : fields_for(kind.kind)) {
                out.insert(norm_name(field.label));
                std::string_view syn = field.synonyms;
                while (!syn.empty()) {
                    // Synonyms are parted by '|'. At the last one `bar` is npos, so substr takes
                    // all that is left and the loop ends.
                    const auto bar = syn.find('|');
                    out.insert(norm_name(syn.substr(0, bar)));
                    if (bar == std::string_view::npos) break;
                    syn.remove_prefix(bar + 1);
                }
            }
        // A label or synonym that norm_name reduces to nothing would otherwise make blank cells
        // count as headings.
        out.erase(std::string());
        return out;
    }();
    return names;
}

// How many cells of a row name a field; no field's name is long, so a long
// cell is not looked at.
size_t field_headings(const CellRow& row) {
    size_t n = 0;
    for (const auto& c : row)
        if (c.is_text() && c.text().size() <= 64 && field_names().count(norm_name(c.text()))) ++n;
    return n;
}

// Empty cells are passed over, so a blank row also gives true; heading_row() asks for more than
// one filled cell as well.
bool only_text(const CellRow& row) {
    for (const auto& c : row)
        if (cell_filled(c) && !c.is_text()) return false;
    return true;
}

// The heading row among the first non-empty rows (Table::headers).
size_t heading_row(const std::vector<CellRow>& top) {
    // The row naming the most fields wins, and the strict comparison keeps the earliest of equals:
    // counts of 0, 3, 3 choose the second row.
    size_t best = 0, most = 0;
    for (size_t i = 0; i < top.size(); ++i)
        if (const size_t n = field_headings(top[i]); n > most) most = n, best = i;
    if (most > 0) return best;
    // No row names a known field. The first row of text alone with two or more filled cells is
    // taken, then the first with two or more of whatever type, then the very first. A title
    // filling one cell is passed over where a wider row follows.
    for (bool text_only : {true, false})
        for (size_t i = 0; i < top.size(); ++i)
            if (filled_cells(top[i]) > 1 && (!text_only || only_text(top[i]))) return i;
    return 0;
}

// A row of sums: its first filled cell says "Total", "Totals", "Grand
// Total", "Sub total" or "Net total".
bool total_row(const CellRow& row) {
    // Only the first filled cell decides, and it is compared whole: a row starting with a number,
    // or with a name that merely begins with "Total", is no sum.
    for (const auto& c : row) {
        if (!cell_filled(c)) continue;
        if (!c.is_text()) return false;
        const std::string key = norm_name(c.text());
        return key == "total" || key == "totals" || key == "grandtotal" || key == "subtotal" || key == "nettotal";
    }
    return false;
}

// Valid UTF-8, a sequence cut by the end of the piece read not counting against it.
bool utf8_but_for_cut_end(std::string_view s) {
    // Steps back over continuation bytes (10xxxxxx) to the lead byte (11xxxxxx) of the last
    // character, then tests the text without it. If a piece ends in E2 82, the first two bytes of
    // ₹, cut 1 meets 82, cut 2 meets E2, and both are left off. A plain ASCII byte at the end
    // means nothing was cut, so the text is invalid for some other reason.
    if (filereader::valid_utf8(s)) return true;
    for (size_t cut = 1; cut <= 3 && cut < s.size(); ++cut) {
        auto c = static_cast<unsigned char>(s[s.size() - cut]);
        if ((c & 0xC0) == 0xC0) return filereader::valid_utf8(s.substr(0, s.size() - cut));
        if ((c & 0xC0) != 0x80) break;
    }
    return false;
}

// Twelve hex digits, 48 random bits, so that two readings of the same upload do not write to one
// scratch file.
std::string random_suffix() {
    std::random_device rd;
    static const char* hex = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 12; ++i) s += hex[rd() & 15];
    return s;
}

// The converted workbook beside the upload. A write that fails keeps its
// cause (a full disk is told as such) and leaves no part behind.
void write_converted(const fs::path& file, std::string_view bytes) {
    // Streams report only that they failed. errno is cleared first so that a value left by some
    // earlier call is not taken for the cause.
    errno = 0;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out) out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing writes out what is still buffered, so a full disk may show only here; the check for
    // failure has to come after it.
    if (out) out.close();
    if (!out) {
        // Saved before the removal below, which may itself change errno.
        const int cause = errno ? errno : EIO;
        std::error_code ec;
        fs::remove(file, ec);
        throw fs::filesystem_error("The converted workbook could not be written", file,
                                   std::error_code(cause, std::generic_category()));
    }
}

}  // namespace

// The order of steps matters: raw_rows() is already used here to find the headings, so path_,
// size_, excel_, encoding_ and delimiter_ must be settled before that call. rows() also needs
// header_at_ and headers_, and can be used only once the constructor is done.
Table::Table(const fs::path& path, std::string_view filename, uint64_t size)
    : path_(path), name_(text::ascii_lower(filename)), size_(size) {
    std::string head = read_head(path, kPiece);
    if (head.empty()) throw ImportError(kNoRows);
    std::string filename_text(filename);
    filereader::Kind kind = filereader::sniff_file([&] { return open_binary(path); }, filename_text);
    if (kind == "xls" || kind == "ods" || kind == "html" || kind == "json") {
        // These are read whole, and their cells may take no more than that:
        // a larger file is refused before it is read into memory.
        std::error_code ec;
        // When the size cannot be had, file_size returns the largest possible number, which would
        // pass for a file too large; testing `ec` as well prevents that false message.
        if (fs::file_size(path, ec) > filereader::MAX_CELL_BYTES && !ec) throw ImportError(filereader::kTooManyCells);
        std::pair<std::string, std::string> converted;
        try {
            converted = filereader::ensure_xlsx(filename_text, read_whole(path));
        } catch (const filereader::ReadProblem& e) {
            throw ImportError(e.what());
        }
        const fs::path scratch = path.string() + "." + random_suffix() + ".xlsx";
        write_converted(scratch, converted.second);
        // Set as soon as the file exists: if a later step here throws, ~Table does not run, but
        // the finished members are still destroyed, and ~Scratch removes the file.
        converted_.path = scratch;
        path_ = scratch;
        name_ = text::ascii_lower(converted.first);
        size_ = converted.second.size();
        // From here on the converted copy is treated like an uploaded .xlsx, with its own path,
        // name and size.
        kind = "xlsx";
    }
    if (kind != "xlsx" && kind != "text")
        throw ImportError("This file is a " + filereader::describe(kind) +
                           " file, not a spreadsheet. Please choose an Excel (.xlsx .xls .xlsm .ods), CSV or text file.");
    excel_ = kind == "xlsx";
    if (!excel_) {
        // The byte order mark is tested first because text with the mark is valid UTF-8 too. Just
        // the first MiB is judged: a file whose first invalid byte comes later stays "utf-8", and
        // decode() in raw_rows() then reads the pieces concerned lossily.
        if (head.size() >= 3 && head.compare(0, 3, "\xEF\xBB\xBF") == 0)
            encoding_ = "utf-8-sig";
        else if (utf8_but_for_cut_end(head))
            encoding_ = "utf-8";
        else
            encoding_ = "cp1252";
        std::string start = head.substr(0, 8192);
        if (encoding_ == "utf-8-sig") start = start.substr(3);
        std::string decoded = encoding_ == "cp1252" ? filereader::decode_cp1252(start)
                                                    : filereader::decode_utf8_lossy(start);
        // The first 4096 characters, not bytes.
        size_t chars = 0, cut = decoded.size();
        // Bytes of the form 10xxxxxx continue a character and are not counted. The test holds at
        // the first byte of character 4097, so the cut never splits a character; shorter text is
        // kept whole.
        for (size_t i = 0; i < decoded.size(); ++i)
            if ((static_cast<unsigned char>(decoded[i]) & 0xC0) != 0x80 && chars++ == 4096) {
                cut = i;
                break;
            }
        char sep = filereader::choose_separator(std::string_view(decoded).substr(0, cut));
        // Only a semicolon or a tab is taken over; with every other answer the file is read as
        // comma-separated.
        delimiter_ = (sep == ';' || sep == '\t') ? sep : ',';
    }
    // The first rows, each kept to one cell past the most columns a list
    // may have (that much tells a heading row too wide), and texts longer
    // than any heading kept cut: the column page shows them cut anyway.
    std::vector<CellRow> top;
    raw_rows([&](CellRow& row) {
        CellRow& kept = top.emplace_back();
        kept.reserve(std::min(row.size(), kMaxColumns + 1));
        for (size_t i = 0; i < row.size() && i <= kMaxColumns; ++i) {
            const Cell& c = row[i];
            kept.push_back(c.is_text() && c.text().size() > kLongestHeading
                               ? Cell(std::string(text::cut_chars(c.text(), kLongestHeading)))
                               : c);
        }
        return top.size() < kHeadingSearch;
    });
    if (top.empty()) throw ImportError(kNoRows);
    // The index counts non-empty rows, as raw_rows() gives them, not lines of the file: with a
    // blank line, a title and then the headings it is 1. rows() counts the same way.
    header_at_ = heading_row(top);
    if (top[header_at_].size() > kMaxColumns) throw ImportError(kTooManyColumns);
    // Blank headings are kept as empty strings, so that an index into headers_ is also the index
    // of the column in each row.
    for (const auto& c : top[header_at_]) headers_.push_back(std::string(text::trim(cell_text(c))));
}

Table::~Table() = default;

// An empty path means nothing was converted. The error code form of remove is used since a
// destructor must not throw.
Table::Scratch::~Scratch() {
    if (!path.empty()) {
        std::error_code ec;
        fs::remove(path, ec);
    }
}

// Gives each row with a filled cell to `row`, until that returns false or the file ends. The row
// is passed for changing, so the callback may cut it or move it away. fraction_ runs from 0 to 1
// and is also set to 1 when the callback stops early.
void Table::raw_rows(const std::function<bool(CellRow&)>& row) {
    fraction_ = 0;
    // A failure (or a cancel) inside `row` must reach the caller as it was,
    // not as the reader's own sentence: it is kept and thrown after the read.
    std::exception_ptr inner;
    auto guarded = [&](CellRow& cells) {
        try {
            return row(cells);
        } catch (...) {
            inner = std::current_exception();
            return false;
        }
    };
    if (excel_) {
        int declared = 0;
        try {
            filereader::for_each_xlsx_row(
                path_.string(), 0, [&](int rows) { declared = rows; },
                [&](int index, CellRow& cells) {
                    // Set before empty rows are skipped, so that a long blank stretch still moves
                    // the progress on. Index 49 of 200 declared rows gives 0.25; the cap covers a
                    // workbook that declares fewer rows than it has.
                    if (declared > 0) fraction_ = std::min(1.0, double(index + 1) / declared);
                    if (!row_filled(cells)) return true;
                    return guarded(cells);
                });
        } catch (const filereader::ReadProblem&) {
            // If the callback failed too, its failure is the one the caller must see, not the
            // message about the workbook.
            if (inner) std::rethrow_exception(inner);
            throw ImportError(kBadWorkbook);
        }
        if (inner) std::rethrow_exception(inner);
        fraction_ = 1;
        return;
    }

    auto in = open_binary(path_);
    bool go = true;
    filereader::CsvStream csv(delimiter_, [&](CellRow& cells) {
        if (!row_filled(cells)) return true;
        // `go` carries the callback's answer out of the parser, so that once it is false the loop
        // below ends and finish() is left out.
        return go = guarded(cells);
    });
    // Valid UTF-8 goes to the parser as it lies: a copy of each piece would
    // double what a line of many megabytes takes.
    std::string decoded;
    // The view given back points into `bytes` or into `decoded`. It holds only until the next call
    // or until the carried text is changed, so it must be fed to the parser at once.
    auto decode = [&](std::string_view bytes) -> std::string_view {
        if (encoding_ != "cp1252" && filereader::valid_utf8(bytes)) return bytes;
        decoded = encoding_ == "cp1252" ? filereader::decode_cp1252(bytes) : filereader::decode_utf8_lossy(bytes);
        return decoded;
    };
    // `carry` holds the start of a line whose end has not been read yet, followed by each new
    // piece.
    std::string buf(kPiece, '\0'), carry;
    uint64_t consumed = 0;
    bool first = true;
    // Whether the end of the line being carried has been looked for.
    bool measured = false;
    // A line of many megabytes: its end is looked for first, reading on
    // without keeping what is read, so that it is refused when too long and
    // otherwise takes its room once instead of growing into twice as much.
    auto measure_line = [&] {
        // Uses `buf` again, which is fine because its bytes are already in `carry`. The position
        // is kept so that the main loop reads the same bytes once more; `consumed` is therefore
        // left alone here.
        const auto here = in->tellg();
        uint64_t rest = 0;
        for (;;) {
            in->read(buf.data(), std::streamsize(buf.size()));
            const size_t got = size_t(in->gcount());
            if (got == 0) break;
            const size_t end = std::string_view(buf.data(), got).find_first_of("\r\n");
            rest += end == std::string_view::npos ? got : end + 1;
            // Checked after each piece, so that a line without end is refused soon after it passes
            // the limit, not after the whole file has been read.
            if (carry.size() + rest > kLongestLine) throw ImportError(kRowTooLong);
            if (end != std::string_view::npos) break;
        }
        // Reading to the end of the file leaves the stream in a failed state, in which seekg would
        // do nothing; clear() has to come first.
        in->clear();
        in->seekg(here);
        // The extra piece makes room for what follows the line's end in the last read, so that
        // `carry` need not grow again.
        carry.reserve(carry.size() + rest + kPiece);
        measured = true;
    };
    try {
        while (go) {
            in->read(buf.data(), std::streamsize(buf.size()));
            size_t got = size_t(in->gcount());
            if (got == 0) break;
            consumed += got;
            carry.append(buf.data(), got);
            if (first) {
                first = false;
                if (encoding_ == "utf-8-sig" && carry.compare(0, 3, "\xEF\xBB\xBF") == 0) carry.erase(0, 3);
            }
            // Whole lines only, so that no character is cut in two. What was
            // carried over holds no line break: only the new piece is searched.
            const size_t fresh = carry.size() > got ? carry.size() - got : 0;
            // With 5 bytes carried, a new piece of 10 and its last break at offset 7, `fresh` is 5
            // and `cut` becomes 12: 13 bytes are fed and 2 carried on. After the byte order mark
            // is removed `carry` is shorter than the piece, and `fresh` is then 0.
            size_t cut = std::string_view(carry).substr(fresh).find_last_of("\r\n");
            if (cut == std::string::npos) {
                // Lines up to four pieces long simply grow in `carry`. A longer one is measured
                // once; `measured` is cleared when its end has been fed.
                if (!measured && carry.size() > 4 * kPiece) measure_line();
                continue;
            }
            cut += fresh;
            // Bytes still carried do not count as done: 3 MiB read with half a MiB carried, of a
            // file of 8 MiB, gives 0.3125.
            if (size_ > 0) fraction_ = std::min(1.0, double(consumed - (carry.size() - cut - 1)) / double(size_));
            go = csv.feed(decode(std::string_view(carry).substr(0, cut + 1)));
            // Must come after the feed, since the view given to the parser may lie in `carry`
            // itself.
            carry.erase(0, cut + 1);
            measured = false;
            // The room of a line of many megabytes is given back once it is read.
            if (carry.capacity() > 4 * kPiece) carry.shrink_to_fit();
        }
        if (go) {
            // The last line may have no line break, and so is still in `carry` when the file ends.
            if (!carry.empty()) go = csv.feed(decode(carry));
            if (go) csv.finish();
        }
    } catch (const filereader::ReadProblem& e) {
        if (inner) std::rethrow_exception(inner);
        throw ImportError(e.what());
    }
    if (inner) std::rethrow_exception(inner);
    fraction_ = 1;
}

// Gives the rows below the headings, each made exactly as wide as headers_. With a mapping, a row
// counts as a record only if it fills a chosen column; without one, every column counts. Columns
// in the mapping that lie outside the headings are ignored.
void Table::rows(const std::function<bool(CellRow&)>& row, const Mapping* mapping) {
    const size_t width = headers_.size();
    std::vector<bool> field_column(width, mapping == nullptr);
    if (mapping)
        for (const auto& [key, col] : *mapping)
            if (col && *col >= 0 && size_t(*col) < width) field_column[size_t(*col)] = true;
    auto fills_a_field = [&](const CellRow& cells) {
        for (size_t i = 0; i < cells.size(); ++i)
            if (field_column[i] && cell_filled(cells[i])) return true;
        return false;
    };
    size_t seen = 0;
    // Rows that are no records at the end of the list wait until a record
    // follows them: at the end they are dropped.
    std::vector<CellRow> held;
    bool held_sum = false;
    raw_rows([&](CellRow& cells) {
        // With header_at_ 2 the rows seen as 0, 1 and 2 are skipped, and the fourth non-empty row
        // is the first given.
        if (seen++ <= header_at_) return true;
        // Judged on the full row, because its first filled cell may lie past the last heading and
        // be cut off next. The resize must in turn come before fills_a_field(), whose field_column
        // has only `width` entries.
        const bool total = total_row(cells);
        cells.resize(width);
        // After a held sum, a row with a single filled cell, such as a note, counts as trailing
        // too, even when that cell is in a chosen column.
        const bool trailing = total || !fills_a_field(cells) || (held_sum && filled_cells(cells) <= 1);
        // When the hold is full, a trailing row is not dropped: it goes on below, where the held
        // rows and then the row itself are given to the callback, and holding starts afresh.
        if (trailing && held.size() < kMostHeldRows && (held.size() + 1) * width <= kMostHeldCells) {
            held_sum = held_sum || total;
            held.push_back(std::move(cells));
            return true;
        }
        // A record has followed, so the held rows belong to the list and go first, in file order.
        // A record, "Total", a one-cell note and another record are all given; if the file ends
        // after the note, only the first record is.
        for (auto& t : held)
            if (!row(t)) return false;
        held.clear();
        held_sum = false;
        return row(cells);
    });
}

std::vector<CellRow> Table::sample(int count) {
    std::vector<CellRow> out;
    // Needed because the count is tested after a row is added: without it a count of 0 would still
    // give one row.
    if (count <= 0) return out;
    rows([&](CellRow& cells) {
        out.push_back(cells);
        return int(out.size()) < count;
    });
    return out;
}

// ---------------------------------------------------------------- columns

Mapping guess_mapping(std::string_view kind, const std::vector<std::string>& headers) {
    // Fields are served in the order of fields_for(), and each takes at most one column. Its label
    // is tried on all columns before its first synonym: for a label "Rate" with the synonym
    // "price", the headings "Price", "Rate" give column 1. Every field gets an entry, empty when
    // nothing matches.
    std::vector<std::string> keys;
    for (const auto& h : headers) keys.push_back(norm_name(h));
    std::vector<bool> taken(keys.size(), false);
    Mapping out;
    for (const auto& field : fields_for(kind)) {
        std::vector<std::string> names{norm_name(field.label)};
        std::string_view syn = field.synonyms;
        while (!syn.empty()) {
            auto bar = syn.find('|');
            names.push_back(norm_name(syn.substr(0, bar)));
            if (bar == std::string_view::npos) break;
            syn.remove_prefix(bar + 1);
        }
        std::optional<int> col;
        for (const auto& name : names) {
            // An empty name would match the first column with a blank heading.
            if (name.empty()) continue;
            for (size_t i = 0; i < keys.size(); ++i)
                if (!taken[i] && keys[i] == name) {
                    col = int(i);
                    break;
                }
            if (col) break;
        }
        // Keeps a later field that shares a synonym from claiming the same column; of two equal
        // headings the left one is taken first.
        if (col) taken[size_t(*col)] = true;
        out[field.key] = col;
    }
    return out;
}

// ---------------------------------------------------------------- cells

std::string cell_text(const Cell& c) {
    if (c.is_null()) return {};
    if (c.is_text()) return c.text();
    if (c.is_int()) return std::to_string(c.whole());
    if (c.is_double()) {
        double d = c.decimal();
        // Whole numbers lose their decimal part, so a phone number held as 9876543210.0 reads
        // "9876543210". The bound of 1e18 keeps the cast within int64_t, which ends near 9.22e18.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e18) return std::to_string(int64_t(d));
        return Cell::number_text(d);
    }
    if (c.is_bool()) return c.boolean() ? "True" : "False";
    if (c.is_datetime()) return c.datetime().text();
    return c.clock().text();
}

// A field without a column, or a row too short, gives empty text, so callers need no check of
// their own. Date cells stay as they are for parse_date(); everything else becomes text, numbers
// included.
Cell row_cell(const CellRow& row, std::optional<int> index) {
    if (!index || *index < 0 || size_t(*index) >= row.size()) return Cell(std::string());
    const Cell& c = row[size_t(*index)];
    if (c.is_datetime()) return c;
    if (c.is_text()) return Cell(std::string(text::trim(c.text())));
    return Cell(cell_text(c));
}

// An empty cell gives no value, which is not the same as 0, and what cannot be read throws with
// `label` in the message. Commas, percent signs and ₹ are dropped wherever they stand: "₹1,250.50"
// gives 1250.5, and "18%" gives 18, not 0.18.
std::optional<double> number_in_cell(const Cell& value, std::string_view label) {
    if (value.is_null()) return std::nullopt;
    if (value.is_int()) return double(value.whole());
    if (value.is_double()) {
        if (std::isfinite(value.decimal())) return value.decimal();
    } else {
        std::string raw = cell_text(value);
        if (raw.empty()) return std::nullopt;
        std::string t;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == ',' || raw[i] == '%') continue;
            if (raw.compare(i, 3, "\xE2\x82\xB9") == 0) {  // ₹
                // The sign takes three bytes: two are skipped here and the third by the loop's own
                // step.
                i += 2;
                continue;
            }
            t += raw[i];
        }
        std::string s(text::trim(t));
        // A decimal number: sign, digits with an optional point, optional exponent.
        size_t i = 0;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // Counts the digits on both sides of the point together, so "5." and ".5" pass while "."
        // alone does not.
        size_t digits = 0;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
        if (i < s.size() && s[i] == '.') {
            ++i;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
        }
        bool ok = digits > 0;
        if (ok && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            size_t exp_digits = 0;
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
            ok = exp_digits > 0;
        }
        if (ok && i == s.size()) {
            // The form is checked by hand first because strtod would also take "inf", "nan" and
            // hexadecimal. A number too large, such as 1e999, comes back infinite and ends in the
            // error below.
            double d = std::strtod(s.c_str(), nullptr);
            if (std::isfinite(d)) return d;
        }
    }
    throw ImportError(std::string(label) + " \"" + text::clip(cell_text(value)) + "\" is not a number");
}

// ---------------------------------------------------------------- dates

namespace {

// In lower case, to be compared with lowered text; the index plus one is the month.
const char* const kMonthNames[12] = {"january", "february", "march",     "april",   "may",      "june",
                                     "july",    "august",   "september", "october", "november", "december"};

// Also refuses the -1 that read_form() starts month and day with. 29 February passes for 2024 and
// 2000 but not for 1900.
bool valid_day(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1) return false;
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int most = days[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) most = 29;
    return d <= most;
}

std::string iso_day(int y, int m, int d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// The day `n` days after 30 December 1899.
std::string serial_day(long long n) {
    using namespace std::chrono;
    // Day 45292 gives 2024-01-01. Counting from this day agrees with Excel's day numbers from 1
    // March 1900 on.
    sys_days day = sys_days(year{1899} / December / 30) + days(n);
    year_month_day ymd(day);
    return iso_day(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())));
}

// Reads `text` whole by `pattern`: 'd' day (1-2 digits), 'm' month (1-2
// digits), 'Y' year (4 digits), 'y' year (2 digits), 'b' month abbreviation,
// 'B' full month name, 'D' eight digits YYYYMMDD, ' ' one or more blanks, any
// other character itself.
std::optional<std::string> read_form(std::string_view text, std::string_view pattern) {
    // `i` is the one position in the text, moved on by each pattern character; nothing is tried
    // twice. "5-3-24" by "d-m-y" gives 2024-03-05.
    size_t i = 0;
    int y = -1, m = -1, d = -1;
    auto digits = [&](size_t least, size_t most) -> std::optional<int> {
        size_t start = i;
        while (i < text.size() && i - start < most && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
        if (i - start < least) return std::nullopt;
        return std::stoi(std::string(text.substr(start, i - start)));
    };
    for (char p : pattern) {
        switch (p) {
            case 'd': {
                auto v = digits(1, 2);
                if (!v) return std::nullopt;
                d = *v;
                break;
            }
            case 'm': {
                auto v = digits(1, 2);
                if (!v) return std::nullopt;
                m = *v;
                break;
            }
            case 'Y': {
                auto v = digits(4, 4);
                if (!v) return std::nullopt;
                y = *v;
                break;
            }
            case 'y': {
                auto v = digits(2, 2);
                if (!v) return std::nullopt;
                // 69 to 99 fall in the 1900s and 00 to 68 in the 2000s; the year check at the end
                // then refuses 1969 to 1989.
                y = *v >= 69 ? 1900 + *v : 2000 + *v;
                break;
            }
            case 'D': {
                auto yy = digits(4, 4);
                auto mm = digits(2, 2);
                auto dd = digits(2, 2);
                if (!yy || !mm || !dd) return std::nullopt;
                y = *yy, m = *mm, d = *dd;
                break;
            }
            case 'b':
            case 'B': {
                size_t start = i;
                while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
                std::string word = text::ascii_lower(text.substr(start, i - start));
                m = -1;
                for (int k = 0; k < 12; ++k) {
                    std::string name = kMonthNames[k];
                    // 'b' needs exactly the first three letters and 'B' the full name, so "Sep"
                    // and "September" can match but "Sept" matches neither.
                    if ((p == 'b' && word == name.substr(0, 3)) || (p == 'B' && word == name)) m = k + 1;
                }
                if (m < 0) return std::nullopt;
                break;
            }
            case ' ': {
                size_t start = i;
                while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
                if (i == start) return std::nullopt;
                break;
            }
            default:
                if (i >= text.size() || text[i] != p) return std::nullopt;
                ++i;
        }
    }
    // Text left over refuses the form, which is what keeps "d-m-y" from reading "05-03-2024" as
    // the year 20.
    if (i != text.size() || !valid_day(y, m, d)) return std::nullopt;
    if (y < 1990 || y > 2100) return std::nullopt;
    return iso_day(y, m, d);
}

// Tried in this order, and the first that fits wins. The day stands before the month, so
// "03/04/2024" is 3 April; "24-03-05" fails the four-digit year forms and is read as 24 March
// 2005.
const char* const kDateForms[] = {"d-m-Y", "d/m/Y", "d.m.Y", "Y-m-d", "Y/m/d", "d-b-Y", "d b Y",
                                  "d-b-y", "d-m-y", "d/m/y", "D",     "d-B-Y", "d B Y"};

}  // namespace

// Gives the day as YYYY-MM-DD and drops the time of a date cell. Empty or unreadable input throws
// ImportError, which ListRecords turns into a problem of the bill.
std::string parse_date(const Cell& value) {
    if (value.is_datetime()) return value.datetime().date_text();
    std::string t(text::trim(cell_text(value)));
    if (t.empty()) throw ImportError("no date");
    // A workbook day number, with or without its ".0".
    if (t.size() >= 5 && std::all_of(t.begin(), t.begin() + 5, [](char c) { return c >= '0' && c <= '9'; })) {
        // "45292" and "45292.0" are day numbers. "20240305" starts with five digits too, but its
        // rest "305" is no zero fraction, so it goes on to the form 'D'.
        std::string_view rest = std::string_view(t).substr(5);
        bool serial = rest.empty() || (rest[0] == '.' && rest.substr(1).find_first_not_of('0') == std::string_view::npos);
        if (serial) return serial_day(std::stoll(t.substr(0, 5)));
    }
    for (const char* form : kDateForms)
        if (auto d = read_form(t, form)) return *d;
    throw ImportError("wrong date \"" + text::clip(t) + "\" (use DD-MM-YYYY)");
}

// ---------------------------------------------------------------- records

namespace {

std::string cut(std::string_view s, size_t n) { return std::string(text::cut_chars(s, n)); }

// Used for HSN codes: "8471.30" becomes "847130", and text without digits becomes empty.
std::string digits_only(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

uint64_t key_hash(std::string_view a, std::string_view b) {
    // FNV-1a over both keys with a separator no text holds.
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::string_view s) {
        for (unsigned char c : s) {
            h ^= c;
            h *= 1099511628211ull;
        }
    };
    mix(a);
    // The length is given because a view made from "\0" alone would be empty. Without the
    // separator the pairs "1", "23" and "12", "3" would hash alike.
    mix(std::string_view("\0", 1));
    mix(b);
    return h;
}

}  // namespace

ListRecords::ListRecords(std::string_view kind, Mapping mapping, RecordSink sink)
    : kind_(kind), mapping_(std::move(mapping)), sink_(std::move(sink)) {}

// number_ counts the rows given to this method, from 1, and not lines of the file. It rises before
// anything is checked, so rows that are then passed over still count in the labels.
void ListRecords::row(const CellRow& cells) {
    ++number_;
    // A key missing from the mapping and a key without a column are treated alike: the field reads
    // as empty.
    auto col = [&](const char* key) -> std::optional<int> {
        auto it = mapping_.find(key);
        return it == mapping_.end() ? std::nullopt : it->second;
    };
    auto text_of = [&](const char* key) { return cell_text(row_cell(cells, col(key))); };
    const std::string row_label = "Row " + std::to_string(number_);

    if (kind_ == kCustomers || kind_ == kSuppliers) {
        PartyRecord p;
        p.name = text_of("name");
        p.gstin = text_of("gstin");
        p.address = text_of("address");
        p.city = text_of("city");
        p.state = text_of("state");
        p.country = text_of("country");
        p.phone = text_of("phone");
        p.email = text_of("email");
        p.label = row_label;
        sink_({kind_, std::move(p)});
        return;
    }
    if (kind_ == kItems) {
        ItemRecord it;
        it.name = text_of("name");
        it.unit = text_of("unit");
        it.hsn = digits_only(text_of("hsn"));
        // Each number is tried on its own: one that cannot be read is left empty and noted, and
        // the rest are still read, so a single item may carry several problems.
        auto number = [&](const char* key, const char* label, std::optional<double>& into) {
            try {
                into = number_in_cell(row_cell(cells, col(key)), label);
            } catch (const ImportError& e) {
                into.reset();
                it.problems.push_back(e.what());
            }
        };
        number("gst_rate", "GST %", it.gst_rate);
        number("selling_price", "Selling price", it.selling_price);
        number("purchase_price", "Purchase price", it.purchase_price);
        number("opening_stock", "Opening stock", it.opening_stock);
        it.label = row_label;
        sink_({kind_, std::move(it)});
        return;
    }

    // Bills: adjacent rows with the same number and party make one bill.
    std::string number = text_of("number"), party = text_of("party"), item = text_of("item");
    // Such a row neither closes the open bill nor adds to it, so the bill goes on after it.
    if (number.empty() && party.empty() && item.empty()) return;
    const std::string where = "row " + std::to_string(number_) + ": ";
    // Case is ignored when rows are compared, while the record keeps the spelling of the bill's
    // first row.
    std::string key_number = text::casefold(number), key_party = text::casefold(party);
    std::string key = key_number;
    key += '\x1f';
    key += key_party;
    if (!bill_ || key != bill_key_) {
        // The bill before must be sent and entered in closed_ first, as bill_ is overwritten
        // below. Party details, notes and date are then read from the new bill's first row only.
        close_bill();
        BillRecord b;
        b.number = number;
        b.party = party;
        b.party_gstin = text_of("party_gstin");
        b.party_state = text_of("party_state");
        b.notes = cut(text_of("notes"), 500);
        b.label = "Bill " + (number.empty() ? std::string("(no number)") : number) + " (row " +
                  std::to_string(number_) + ")";
        try {
            b.date = parse_date(row_cell(cells, col("date")));
        } catch (const ImportError& e) {
            b.date.clear();
            b.problems.push_back(where + e.what());
        }
        // For rows of bills A, B and A again, the second A is not joined to the first, which has
        // already been sent: it becomes a bill of its own that carries this problem.
        if (closed_.count(key_hash(key_number, key_party)))
            b.problems.push_back(where +
                                 "more rows of this bill come after other bills. Sort the file by bill number so each "
                                 "bill's rows are together");
        bill_ = std::move(b);
        bill_key_ = key;
    }
    BillLine line;
    line.name = item;
    line.hsn = digits_only(text_of("hsn"));
    line.unit = text_of("unit");
    // The first number that fails leaves out the whole line and is noted on the bill, which stays
    // open for further rows. An empty discount counts as 0, whereas empty quantity, rate and GST
    // stay without a value.
    try {
        line.quantity = number_in_cell(row_cell(cells, col("quantity")), "Quantity");
        line.rate = number_in_cell(row_cell(cells, col("rate")), "Rate");
        line.discount_percent = number_in_cell(row_cell(cells, col("discount_percent")), "Discount").value_or(0.0);
        line.gst_rate = number_in_cell(row_cell(cells, col("gst_rate")), "GST %");
    } catch (const ImportError& e) {
        bill_->problems.push_back(where + e.what());
        return;
    }
    if (item.empty()) {
        bill_->problems.push_back(where + "no item name");
        return;
    }
    bill_->items.push_back(std::move(line));
}

// Splits bill_key_ at its separator to hash the same two parts that row() looks up in closed_;
// both must use key_hash() in the same way or split bills go unnoticed.
void ListRecords::close_bill() {
    if (!bill_) return;
    std::string_view sep = "\x1f";
    auto at = bill_key_.find(sep);
    closed_.insert(key_hash(std::string_view(bill_key_).substr(0, at), std::string_view(bill_key_).substr(at + 1)));
    sink_({kind_, std::move(*bill_)});
    // Moving from the record does not empty the optional; without the reset the bill would be sent
    // again.
    bill_.reset();
}

// Sends the last bill, which no following row has closed. For the other kinds, or when called
// twice, it does nothing.
void ListRecords::finish() { close_bill(); }

}  // namespace vl::exchange
