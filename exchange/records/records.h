// The one protocol of every import: a reader turns its file into a stream of
// import records (a kind and a record), and the import engine checks each one,
// shows the outcome in a preview and, when the person confirms, writes the new
// ones as one undoable batch.
//
// Readers of this program and of later ones (the Excel and CSV lists here, the
// Tally XML and report readers, the invoice and challan workbook imports)
// hand the engine these structs through a RecordSink. What the engine does
// with each field is said beside the field; a field a reader does not know is
// left at its default, and the engine applies the default named here.
//
// Texts are UTF-8, numbers doubles, money rupees, dates ISO "YYYY-MM-DD".
// Every record may carry `label` (how the preview names it; the engine falls
// back to its name) and `company` (the key of the file's company it belongs
// to; empty when the file names none, and only the Tally XML reader fills it).
//
// Order of a stream, on which the engine relies: every `company` record
// comes before any other record; parties, ledgers, masters and items come
// before the bills and vouchers that use them.
//
// Pure data and constant tables; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/user_error.h"

namespace vl::exchange {

// Why a file cannot be imported, in one sentence for the person. Every part
// of the engine raises it; the routes show its text unchanged and a
// background job keeps it as its message.
class ImportError : public UserError {
public:
    using UserError::UserError;
};

// A person's cancel of a background check or import (no text of its own).
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// `customers`, `suppliers`.
struct PartyRecord {
    std::string label, company;
    std::string name;     // runs of blanks made one, at most 200 kept; required
    std::string gstin;    // blanks removed, upper-cased; empty: unregistered; else a whole GSTIN
    std::string address;  // at most 500 kept
    std::string city;     // 100
    std::string state;    // trimmed, 100
    std::string country;  // trimmed; empty becomes "India"; 100
    std::string phone;    // 40
    std::string email;    // trimmed, 254
    std::string pin;      // not stored
    double opening = 0;   // rupees, debit positive (Tally readers)
    std::string notes;    // the ledger's other details, at most 900 (Tally XML reader)
};

// One godown's opening stock of an item.
struct GodownStock {
    std::string name;  // at most 120
    double qty = 0;    // not negative
    double value = 0;  // rupees, not negative
};

// `items`.
struct ItemRecord {
    std::string label, company;
    std::string name;  // collapsed, at most 200; required
    std::string hsn;   // kept only when 4 to 8 digits, else dropped with a message
    std::string unit;  // trimmed; empty becomes "Nos"; at most 20
    std::optional<double> gst_rate;  // percent, 0 to 100
    std::optional<double> selling_price, purchase_price, opening_stock;  // none or negative: 0
    double opening_value = 0;        // rupees (Tally readers)
    std::string alias;               // at most 120
    std::string category;            // the stock group (Tally readers), at most 80
    std::string godown;              // the first godown with opening stock, at most 120
    std::vector<GodownStock> godowns;
    std::vector<std::string> problems;  // faults a reader found; any one makes the record an error
    bool derived = false;               // set by the engine only: an item made from a Tally bill line
};

// One line of a bill.
struct BillLine {
    std::string name;  // the item's name (or the ledger's, for a Tally line without stock); at most 500
    std::string hsn;   // empty takes the known item's
    std::optional<double> quantity;  // must be more than 0
    std::string unit;                // empty takes the item's, then "Nos"; at most 20
    std::optional<double> rate;      // rupees per unit; not negative
    std::optional<double> discount_percent;  // none counts as 0
    std::optional<double> gst_rate;          // 0 to 100; none takes the item's, then 0
    // Taken only when the bill's taxes_given: `taxable` is then required and
    // an absent tax head counts as 0.
    std::optional<double> taxable, cgst, sgst, igst;
    bool stock = false;  // a line of a stock item (Tally readers); may make its missing item
};

// `sales` (party = customer), `purchases` (party = supplier).
struct BillRecord {
    std::string label, company;
    std::string number;       // collapsed, at most 100; required; the duplicate key
    std::string date;         // ISO, or empty when unreadable (a problem then names the date)
    std::string party;        // required
    std::string party_gstin;  // used when the party is new
    std::string party_state;  // new party's state; chooses CGST + SGST or IGST
    std::string notes;
    std::vector<BillLine> items;  // at least one
    // True when every line carries its taxable value and tax heads and the
    // bill its grand total (Tally XML, invoice import); false when the engine
    // works the GST out (lists, Tally report tables).
    bool taxes_given = false;
    double total = 0;          // read only with taxes_given
    double round_off = 0;      // read only for the source tag "excel-invoice"
    double other_charges = 0;  // read only for the source tag "excel-invoice"
    std::string voucher_number;  // Tally's own number; not read
    std::string currency;        // not read: imported bills are in rupees
    std::vector<std::string> problems;
};

// `ledgers`: handed unchanged to the books writer (accounting/import_books).
struct LedgerRecord {
    std::string label, company;
    std::string name;        // collapsed, at most 120
    std::string group_code;  // a standard group's code; empty or unknown: suspense
    std::string subgroup;    // the ledger's own group, made under the standard one
    double opening = 0;      // rupees, debit positive
    std::string gstin;       // at most 15
    std::string notes;       // at most 900
};

// `masters`: stock groups, units, godowns, cost centres and categories.
struct MasterRecord {
    std::string label, company;
    std::string kind;  // stockgroup, unit, godown, costcentre, costcategory
    std::string name, parent, extra;  // at most 120 each
};

struct BillAllocation {
    std::string bill_ref;   // at most 120
    std::string bill_type;  // New Ref, Agst Ref, Advance, On Account
    double amount = 0;      // rupees, not negative
};

struct VoucherEntry {
    std::string ledger;
    double amount = 0;  // rupees, debit positive
    std::string bill_ref, cost_centre;  // at most 120 each
    std::vector<BillAllocation> allocations;
};

// `vouchers`.
struct VoucherRecord {
    std::string label, company;
    std::string vtype;  // sales, purchase, receipt, payment, contra, journal, credit_note, debit_note
    std::string number;     // at most 60
    std::string date;       // ISO
    std::string narration;  // at most 1000
    std::vector<VoucherEntry> entries;  // amounts sum to zero in whole paise
};

// `company`: one company of a file that holds several.
struct CompanyRecord {
    std::string key;  // the name collapsed and case-folded; unique within the file
    std::string name;
    std::string formal_name, address, state, pin, country, email, phone, gstin, pan;
    std::string fy_start, books_from;  // ISO dates
    std::string mailing_name, currency;
};

// `skipped` and `errors` carry a text; `other_ledgers` a count.
using Record = std::variant<CompanyRecord, PartyRecord, ItemRecord, BillRecord, LedgerRecord, MasterRecord,
                            VoucherRecord, std::string, int64_t>;

struct ImportRecord {
    std::string kind;  // one of the kinds below
    Record record;
};

// Receives the records of a stream in order.
using RecordSink = std::function<void(ImportRecord&&)>;

// How a reader tells how far it is (0 to 1) and what it is doing ("Reading
// rows"), and asks whether the person cancelled (it then throws Cancelled).
// Readers call them every few hundred rows or records.
using Progress = std::function<void(double fraction, const std::string& phase)>;
using IsCancelled = std::function<bool()>;

// Kinds of the stream.
inline constexpr std::string_view kCompany = "company", kCustomers = "customers", kSuppliers = "suppliers",
                                  kItems = "items", kSales = "sales", kPurchases = "purchases",
                                  kLedgers = "ledgers", kMasters = "masters", kVouchers = "vouchers",
                                  kSkipped = "skipped", kErrors = "errors", kOtherLedgers = "other_ledgers";

// ---------------------------------------------------------------- catalogue

// One column of an Excel or CSV list.
struct Field {
    std::string key;
    std::string label;
    bool required = false;
    std::string synonyms;  // "|"-separated header synonyms
};

// One list kind of the Excel and CSV import, in catalogue order.
struct ListKind {
    std::string_view kind;
    std::string_view label;
    std::string_view party_word;  // "Customer" or "Supplier" for bills, else empty
    std::vector<std::string> example;  // the example row, in field order
};
// customers, suppliers, items, sales, purchases.
const std::vector<ListKind>& KINDS();
// The list kind of that name, or null.
const ListKind* list_kind(std::string_view kind);

// The fields of one of the five list kinds, the party word put in (as it
// stands into labels, in lower case into synonyms). Throws
// std::invalid_argument for any other kind: routes refuse one before.
std::vector<Field> fields_for(std::string_view kind);

// The eight kinds of every preview, count and summary line, in order.
struct ReportKind {
    std::string_view kind;
    std::string_view label;
};
inline constexpr ReportKind REPORT_KINDS[] = {
    {"customers", "Customers"},
    {"suppliers", "Suppliers"},
    {"items", "Items"},
    {"sales", "Sales bills"},
    {"purchases", "Purchase bills"},
    {"ledgers", "Ledgers"},
    {"vouchers", "Vouchers (sales, purchases, receipts, payments, journals ...)"},
    {"masters", "Stock groups, units, godowns and cost centres"},
};
inline constexpr size_t REPORT_KIND_COUNT = std::size(REPORT_KINDS);
// Each kind's noun in a summary line, for one record and for more, in
// REPORT_KINDS order ("1 supplier", "12 customers").
struct SummaryNoun {
    std::string_view one;
    std::string_view many;
};
inline constexpr SummaryNoun SUMMARY_NOUNS[] = {
    {"customer", "customers"},
    {"supplier", "suppliers"},
    {"item", "items"},
    {"sales bill", "sales bills"},
    {"purchase bill", "purchase bills"},
    {"ledger", "ledgers"},
    {"voucher", "vouchers"},
    {"stock group, unit, godown or cost centre", "stock groups, units, godowns and cost centres"},
};
static_assert(std::size(SUMMARY_NOUNS) == REPORT_KIND_COUNT);
// A number of records of a report kind as a summary line writes it: the
// number, a blank and the kind's noun ("1 supplier", "40 sales bills").
std::string counted(std::string_view kind, int64_t n);
// The index of a report kind, or -1.
int report_kind_index(std::string_view kind);
// A kind's label up to its first " (", lower case ("vouchers", "purchase bills").
std::string short_name(std::string_view kind);

// The Excel export choices offered on the data screen.
struct ExportKind {
    std::string_view kind;
    std::string_view label;
};
inline constexpr ExportKind EXPORTS[] = {{"customers", "Customers"}, {"suppliers", "Suppliers"}, {"items", "Items"},
                                         {"sales", "Sales"},         {"purchases", "Purchases"}, {"gst", "GST summary"}};

// Limits.
inline constexpr uint64_t MAX_UPLOAD = 2147483648ull;  // 2 GiB, the largest accepted upload
inline constexpr uint64_t UPLOAD_SLACK = 8388608ull;   // the multipart framing allowed beyond it
inline constexpr const char* MAX_UPLOAD_TEXT = "2 GB";
inline constexpr uint64_t SMALL_FILE = 2097152ull;  // checked and imported within the request up to this
inline constexpr int BATCH_RECORDS = 500;           // a background import commits after this many
inline constexpr int REPORT_ROWS = 500;             // preview lines kept per kind (errors up to twice)
inline constexpr const char* XLSX = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

inline constexpr const char* TALLY_XML_ADVICE =
    "This file is not XML. Tally's XML export is best: it holds the complete data (GST, bill references, godowns, "
    "cost centres). Excel, CSV, JSON, HTML and PDF carry only what is printed in the report, so please check the "
    "preview. In Tally: Gateway of Tally > Alt+E (Export) > Masters / Transactions > choose format XML > Export.";
inline constexpr const char* NO_PRODUCTS = "No products found. In Tally, export All Masters including inventory.";

// Whether the whole text has a GSTIN's form (gst_codes::gstin_format_ok: two
// digits, five capitals, four digits, a capital, a digit 1-9 or capital, Z,
// a digit or capital).
bool gstin_ok(std::string_view s);

// The comparison key of a column header or catalogue name: case-folded, then
// only a-z, 0-9 and "%" kept ("hsn/sac" and "hsn sac" meet, "GST %" keeps its sign).
std::string norm_name(std::string_view text);

// The value as text with every blank removed, upper-cased.
std::string tidy_gstin(std::string_view value);

}  // namespace vl::exchange
