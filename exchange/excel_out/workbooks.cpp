/*
 * Builds the import templates and the Excel exports and returns each as the bytes of an .xlsx
 * file. template_workbook and export_excel both fill a Book, which lets libxlsxwriter write into a
 * scratch folder and reads the finished file back when bytes() closes it. Plain lists go through
 * list_sheet as headings plus lines of cells, with bill rows coming from bills(). The GST workbook
 * lays out its own sheets, month by month, from a source that must have been set beforehand.
 * Library errors become exceptions, and the Book then closes itself while the stack unwinds.
 */
#include "exchange/excel_out/workbooks.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <variant>
#include <vector>

#include "core/base/scratch_folder.h"
#include "core/money/decimal.h"
#include "exchange/excel_out/bills.h"
#include "exchange/records/records.h"

namespace vl::exchange::excel_out {

namespace {

GstMonthSource& gst_month_source() {
    static GstMonthSource source;
    return source;
}

// Unlike a missing sales bill source, which just leaves those bills out, a missing GST source
// throws, so no summary of zeros can pass for a real one.
GstMonth gst_month(Db& db, int64_t company_id, const std::string& month) {
    if (!gst_month_source()) throw std::runtime_error("The GST summary is not available.");
    return gst_month_source()(db, company_id, month);
}

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// One cell to write: nothing, text (always a text cell) or a number.
using Cell = std::variant<std::monostate, std::string, double>;
using Line = std::vector<Cell>;

// Null and empty text both leave the cell unwritten. Integers and reals become numbers, while text
// made of digits stays text.
Cell cell_of(const Value& v) {
    if (v.is_null()) return std::monostate{};
    if (v.is_int() || v.is_real()) return v.as_double();
    std::string s = v.as_text();
    if (s.empty()) return std::monostate{};
    return s;
}

// libxlsxwriter reports failures as return codes, which would go unnoticed unless passed through
// here.
void check(lxw_error e) {
    if (e != LXW_NO_ERROR) throw std::runtime_error(std::string("The workbook could not be written: ") + lxw_strerror(e));
}

// A workbook written to a scratch file and read back as bytes.
class Book {
public:
    // Both paths are built from folder_, which therefore has to exist first. Setting tmpdir puts
    // the library's own temporary files in the same scratch folder instead of the system's.
    Book() : file_((folder_.path() / "book.xlsx").string()), tmp_(folder_.path().string()) {
        lxw_workbook_options options{};
        options.tmpdir = tmp_.data();
        book_ = workbook_new_opt(file_.c_str(), &options);
        if (!book_) throw std::runtime_error("The workbook could not be started.");
    }
    // Closes a book abandoned before bytes(), for example when a query threw. The result is
    // ignored because a destructor must not throw during unwinding.
    ~Book() {
        if (book_) workbook_close(book_);
    }
    // A copy would close the same workbook twice.
    Book(const Book&) = delete;
    Book& operator=(const Book&) = delete;

    lxw_workbook* get() { return book_; }

    lxw_worksheet* sheet(const std::string& title) {
        // Sheet titles hold at most 31 characters (cut on a character).
        std::string t = title;
        size_t chars = 0, i = 0;
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The loop
        // stops at the first byte of the 32nd character, so none is split: 32 two-byte letters are
        // cut at byte 62.
        for (; i < t.size(); ++i)
            if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80 && ++chars > 31) break;
        t.resize(i);
        lxw_worksheet* ws = workbook_add_worksheet(book_, t.c_str());
        // The library gives null for a title it refuses, such as one already used in the book.
        if (!ws) throw std::runtime_error("The workbook could not be written: a sheet could not be added.");
        return ws;
    }

    // Made at first use and shared by all headings of the book. The workbook owns the format, so
    // it is not freed here and must not be used after bytes().
    lxw_format* heading() {
        if (!heading_) {
            heading_ = workbook_add_format(book_);
            format_set_bold(heading_);
            format_set_pattern(heading_, LXW_PATTERN_SOLID);
            format_set_bg_color(heading_, 0xE8EEF8);
        }
        return heading_;
    }

    // Rows and columns count from 0. An empty Cell writes nothing, and text is written as a
    // string, so "007" keeps its zeros and "=A1" does not become a formula.
    static void put(lxw_worksheet* ws, int row, int col, const Cell& c, lxw_format* f = nullptr) {
        if (const auto* s = std::get_if<std::string>(&c))
            check(worksheet_write_string(ws, lxw_row_t(row), lxw_col_t(col), s->c_str(), f));
        else if (const auto* d = std::get_if<double>(&c))
            check(worksheet_write_number(ws, lxw_row_t(row), lxw_col_t(col), *d, f));
    }

    // Call it once and last: closing is what writes the file, and it also frees the workbook with
    // its sheets and formats.
    std::string bytes() {
        lxw_error e = workbook_close(book_);
        // Cleared before the check, because workbook_close has freed the book even when it failed;
        // if check throws, the destructor must not close it again.
        book_ = nullptr;
        check(e);
        std::ifstream in(file_, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    // Declared first so that it is built before the paths taken from it and destroyed after them,
    // once the destructor has closed the book.
    ScratchFolder folder_{"veldora-excel-out"};
    std::string file_, tmp_;
    lxw_workbook* book_ = nullptr;
    lxw_format* heading_ = nullptr;
};

// Counts UTF-8 characters, not bytes, so that headings with accents or symbols do not get columns
// that are too wide.
size_t chars_of(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The look of a list: bold headings on a light fill, columns as wide as
// their headings allow, the first row kept in view.
lxw_worksheet* list_sheet(Book& book, const std::string& title, const std::vector<std::string>& headings,
                          const std::vector<Line>& lines) {
    lxw_worksheet* ws = book.sheet(title);
    for (size_t c = 0; c < headings.size(); ++c) {
        Book::put(ws, 0, int(c), headings[c], book.heading());
        // Six characters of room, held between 12 and 40: "Type" would need 10 and gets 12, "Bill
        // Total (INR)" gets 22.
        const double width = std::clamp<double>(double(chars_of(headings[c]) + 6), 12, 40);
        check(worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), width, nullptr));
    }
    int row = 1;
    for (const auto& line : lines) {
        for (size_t c = 0; c < line.size(); ++c) Book::put(ws, row, int(c), line[c]);
        ++row;
    }
    worksheet_freeze_panes(ws, 1, 0);
    return ws;
}

// Headings and cells meet by position alone. A field added to, dropped from or moved in fields_for
// needs the same change in party_lines, item_lines or bill_lines, or values land under the wrong
// heading.
std::vector<std::string> labels_of(std::string_view kind) {
    std::vector<std::string> out;
    for (const auto& f : fields_for(kind)) out.push_back(f.label);
    return out;
}

std::string dashed(std::string_view label) {
    std::string s(label);
    std::replace(s.begin(), s.end(), ' ', '-');
    return s;
}

// "2026-04-05" -> "05-04-2026"; anything else as it stands.
std::string day_first(const std::string& iso) {
    // Checks the length and the two dashes, not the digits. Anything after the tenth character is
    // dropped, so "2026-04-05 10:30" also gives "05-04-2026".
    if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return iso;
    return iso.substr(8, 2) + "-" + iso.substr(5, 2) + "-" + iso.substr(0, 4);
}

double money(const Decimal& d) { return d.round(2, Rounding::half_up).to_double(); }

std::vector<Line> party_lines(Db& db, int64_t company_id, std::string_view table) {
    std::vector<Line> out;
    // The table name cannot be a bound parameter, so it is picked from two fixed words and the
    // caller's text never enters the SQL. Whatever is not "customers" reads the suppliers.
    const std::string sql = std::string("SELECT name, gst, address, city, state, country, phone, email FROM ") +
                            (table == "customers" ? "customers" : "suppliers") +
                            " WHERE company_id = ? ORDER BY name";
    for (const auto& r : db.query(sql, {company_id})) {
        Line l;
        // Every column of a party is text, whatever it looks like.
        for (const char* col : {"name", "gst", "address", "city", "state", "country", "phone", "email"}) {
            const std::string s = r.s(col);
            l.push_back(s.empty() ? Cell{} : Cell{s});
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<Line> item_lines(Db& db, int64_t company_id) {
    std::vector<Line> out;
    for (const auto& r : db.query("SELECT name, hsn_code, unit, gst_rate, selling_price, purchase_price, opening_stock "
                                  "FROM products WHERE company_id = ? ORDER BY name",
                                  {company_id})) {
        Line l;
        // Read as text so that a code such as "0902" keeps its leading zero; the four columns
        // after these go through cell_of and stay numbers.
        for (const char* col : {"name", "hsn_code", "unit"}) {
            const std::string s = r.s(col);
            l.push_back(s.empty() ? Cell{} : Cell{s});
        }
        for (const char* col : {"gst_rate", "selling_price", "purchase_price", "opening_stock"}) l.push_back(cell_of(r[col]));
        out.push_back(std::move(l));
    }
    return out;
}

// Gives one line per item, with the bill's own fields repeated on each. Notes and total stand on
// the bill's first line alone, so adding up the total column counts a bill once however many items
// it has. A bill without items gives no line.
std::vector<Line> bill_lines(Db& db, int64_t company_id, std::string_view kind, const std::string& start,
                             const std::string& end) {
    std::vector<Line> out;
    for (const auto& b : bills(db, company_id, std::string(kind), start, end)) {
        bool first = true;
        for (const auto& it : b.items) {
            // The order is fixed by the headings: the last seven cells, from the type on, belong
            // to the seven headings export_excel adds after the field labels.
            Line l{b.number,
                   day_first(b.date),
                   b.party,
                   b.party_gstin,
                   b.party_state,
                   it.name,
                   it.hsn,
                   it.quantity,
                   it.unit,
                   it.rate,
                   it.discount_percent,
                   it.gst_rate,
                   first ? Cell{b.notes} : Cell{},
                   b.type,
                   it.taxable.to_double(),
                   it.cgst.to_double(),
                   it.sgst.to_double(),
                   it.igst.to_double(),
                   b.currency,
                   first ? Cell{b.total.to_double()} : Cell{}};
            // Empty texts become unwritten cells; a number 0 is still written.
            for (auto& c : l)
                if (const auto* s = std::get_if<std::string>(&c); s && s->empty()) c = std::monostate{};
            out.push_back(std::move(l));
            first = false;
        }
    }
    return out;
}

// Fills a summary with one row per month and two sheets listing the bills behind it. Sales and
// purchases run through the same loops as side 0 and side 1.
void gst_workbook(Book& book, Db& db, const Row& company, const std::string& start, const std::string& end) {
    lxw_worksheet* summary = book.sheet("GST summary");
    Book::put(summary, 0, 0, std::string("GST summary"), book.heading());
    Book::put(summary, 0, 1, company.s("company_name"));
    Book::put(summary, 0, 2, start + " to " + end);
    const char* heads[] = {"Month",          "Sales taxable", "Output CGST", "Output SGST", "Output IGST",
                           "Purchase taxable", "Input CGST",  "Input SGST",  "Input IGST",  "Net CGST",
                           "Net SGST",       "Net IGST",      "Net GST payable"};
    for (int c = 0; c < 13; ++c) {
        Book::put(summary, 1, c, std::string(heads[c]), book.heading());
        check(worksheet_set_column(summary, lxw_col_t(c), lxw_col_t(c), c == 0 ? 12 : 18, nullptr));
    }
    lxw_worksheet* sides[2] = {book.sheet("Sales bills"), book.sheet("Purchase bills")};
    const char* bill_heads[] = {"Date", "Bill No", "Party", "Taxable", "CGST", "SGST", "IGST", "Total GST"};
    // The next free row of each bill sheet. It lives outside the month loop, so later months
    // continue below earlier ones.
    int side_row[2] = {1, 1};
    for (auto* ws : sides)
        for (int c = 0; c < 8; ++c) {
            Book::put(ws, 0, c, std::string(bill_heads[c]), book.heading());
            check(worksheet_set_column(ws, lxw_col_t(c), lxw_col_t(c), c == 2 ? 30 : 14, nullptr));
        }

    // Both dates must be ISO: the year is read from the first four characters and the month from
    // the sixth and seventh. Text that holds no number there makes std::stoi throw.
    int year = std::stoi(start.substr(0, 4)), month = std::stoi(start.substr(5, 2));
    const int last_year = std::stoi(end.substr(0, 4)), last_month = std::stoi(end.substr(5, 2));
    int row = 2;
    // Takes in both end months and turns December into January of the next year: 2025-11-15 to
    // 2026-02-10 gives four rows. A month without bills still gets its row, filled with zeros.
    for (; year < last_year || (year == last_year && month <= last_month); month == 12 ? (month = 1, ++year) : ++month) {
        // Exactly "2026-04" and the closing null.
        char key[8];
        std::snprintf(key, sizeof key, "%04d-%02d", year, month);
        const GstMonth m = gst_month(db, company.i("id"), key);
        // First index: 0 sales, 1 purchases. Second: taxable, CGST, SGST, IGST.
        Decimal sums[2][4];
        const std::vector<GstBill>* both[2] = {&m.sales, &m.purchases};
        for (int s = 0; s < 2; ++s) {
            for (const auto& b : *both[s]) {
                // The source is asked for a whole month, but the period may begin or end inside
                // one, so bills outside it are dropped from both the sheet and the sums.
                if (b.date < start || b.date > end) continue;
                lxw_worksheet* ws = sides[s];
                const int r = side_row[s]++;
                Book::put(ws, r, 0, b.date);
                Book::put(ws, r, 1, b.number);
                if (!b.party.empty()) Book::put(ws, r, 2, b.party);
                Book::put(ws, r, 3, money(b.taxable));
                Book::put(ws, r, 4, money(b.cgst));
                Book::put(ws, r, 5, money(b.sgst));
                Book::put(ws, r, 6, money(b.igst));
                Book::put(ws, r, 7, money(b.cgst + b.sgst + b.igst));
                // Sums the unrounded amounts and rounds once after the loop. Two bills of 10.004
                // show 10.00 each, but the month shows 20.01.
                sums[s][0] += b.taxable;
                sums[s][1] += b.cgst;
                sums[s][2] += b.sgst;
                sums[s][3] += b.igst;
            }
            for (auto& v : sums[s]) v = v.round(2, Rounding::half_up);
        }
        Book::put(summary, row, 0, std::string(kMonths[month - 1]) + " " + std::to_string(year));
        // Column 0 is the month, then four columns per side: purchases (s = 1) with SGST (k = 2)
        // land in column 7, "Input SGST".
        for (int s = 0; s < 2; ++s)
            for (int k = 0; k < 4; ++k) Book::put(summary, row, 1 + s * 4 + k, sums[s][k].to_double());
        Decimal net_total;
        // Starts at 1 because taxable has no net; the results go to columns 9 to 11. A net may be
        // negative and then lowers the total: -300, -300 and 500 give -100. Nothing is carried
        // over to the next month.
        for (int k = 1; k < 4; ++k) {
            const Decimal net = (sums[0][k] - sums[1][k]).round(2, Rounding::half_up);
            net_total += net;
            Book::put(summary, row, 8 + k, net.to_double());
        }
        Book::put(summary, row, 12, net_total.round(2, Rounding::half_up).to_double());
        ++row;
    }
}

}  // namespace

bool template_kind(std::string_view kind) { return list_kind(kind) != nullptr; }

// Needs a kind that template_kind accepts, since the entry found is used directly.
std::string template_name(std::string_view kind) {
    return "ZUV-Import-Template-" + dashed(list_kind(kind)->label) + ".xlsx";
}

// Makes a list sheet with one example row and a help sheet. The headings come from the same field
// list as the exports' labels, so the two stay in step.
std::string template_workbook(std::string_view kind) {
    const ListKind* k = list_kind(kind);
    if (!k) throw std::invalid_argument("not a template kind: " + std::string(kind));
    const auto fields = fields_for(kind);
    std::vector<std::string> headings;
    std::string required;
    for (const auto& f : fields) {
        headings.push_back(f.label);
        if (f.required) required += (required.empty() ? "" : ", ") + f.label;
    }
    // Example values are written as text, by position under the headings, with empty ones left
    // blank.
    Line example;
    for (const auto& v : k->example) example.push_back(v.empty() ? Cell{} : Cell{v});

    Book book;
    list_sheet(book, std::string(k->label), headings, {example});
    lxw_worksheet* help = book.sheet("How to fill");
    check(worksheet_set_column(help, 0, 0, 100, nullptr));
    const bool bills = kind == kSales || kind == kPurchases;
    const std::string lines[] = {
        std::string(k->label) + " template for VELDORA",
        "Keep the first row (the column names). Replace the example row with your data.",
        "Columns marked * in the app are required: " + required,
        bills ? "Dates: DD-MM-YYYY (for example 05-04-2026)." : "",
        bills ? "One row per item. Rows with the same bill number belong to the same bill." : "",
        "Duplicates are skipped: same GSTIN or name for parties, same name for items, same bill number.",
    };
    int row = 0;
    for (const auto& text : lines) {
        // A line left empty for this kind still uses up its row, so party and item templates have
        // a gap where the bill hints would be.
        if (!text.empty()) Book::put(help, row, 0, text);
        ++row;
    }
    return book.bytes();
}

bool export_kind(std::string_view kind) {
    for (const auto& e : EXPORTS)
        if (e.kind == kind) return true;
    return false;
}

std::string export_name(std::string_view kind, const std::string& start, const std::string& end) {
    for (const auto& e : EXPORTS)
        if (e.kind == kind) {
            const std::string base = "ZUV-" + dashed(e.label);
            // These three list what is stored now, whatever the period, so their names carry no
            // dates. Other names end like "-2026-04-01-to-2026-04-30.xlsx".
            if (kind == "customers" || kind == "suppliers" || kind == "items") return base + ".xlsx";
            return base + "-" + start + "-to-" + end + ".xlsx";
        }
    throw std::invalid_argument("not an export kind: " + std::string(kind));
}

// The company row must hold "id", and "company_name" for the GST export. The dates matter to bills
// and GST alone. An unknown kind throws after the Book was opened, and its destructor then closes
// it.
std::string export_excel(Db& db, const Row& company, std::string_view kind, const std::string& start,
                         const std::string& end) {
    const int64_t cid = company.i("id");
    Book book;
    if (kind == kCustomers || kind == kSuppliers) {
        list_sheet(book, kind == kCustomers ? "Customers" : "Suppliers", labels_of(kind), party_lines(db, cid, kind));
    } else if (kind == kItems) {
        list_sheet(book, "Items", labels_of(kind), item_lines(db, cid));
    } else if (kind == kSales || kind == kPurchases) {
        auto headings = labels_of(kind);
        for (const char* h : {"Type", "Taxable", "CGST", "SGST", "IGST", "Currency", "Bill Total (INR)"})
            headings.push_back(h);
        list_sheet(book, kind == kSales ? "Sales" : "Purchases", headings, bill_lines(db, cid, kind, start, end));
    } else if (kind == "gst") {
        gst_workbook(book, db, company, start, end);
    } else {
        throw std::invalid_argument("not an export kind: " + std::string(kind));
    }
    return book.bytes();
}

// Replaces whatever source was set before; an empty function makes the GST export throw again.
void set_gst_month_source(GstMonthSource source) { gst_month_source() = std::move(source); }

}  // namespace vl::exchange::excel_out
