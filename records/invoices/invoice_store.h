// The one owner of a company's invoices (export and domestic): every read and
// every write of `invoices`, `invoice_items` and `packing_lines` goes through
// here. The invoice form, the quotation and challan conversions, the
// customer ledger, the pages, the PDFs and the imports read typed records
// (records/invoices/invoice.h) and hand drafts back.
//
// Tables written: invoices, invoice_items, packing_lines; stock_movements
// (through records/stock: an invoice that is not cancelled takes its goods
// out of stock); bill_sequences (through core/numbering, when a number is
// taken). core/numbering reads the invoices' numbers only through
// number_scope(). The books learn of every write by the triggers on these
// tables (core/schema/books_stale.cpp), in the same transaction.
//
// Each write ends in one place, `settle`, which rewrites what follows from
// the stored invoice (today its stock movements): a figure kept beside the
// invoices belongs there.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (Immediate, opened before the
// save's first read; without one it throws std::logic_error), reads need
// none. Every function that takes a company acts only on that company's
// rows. Engine failures throw DbError; a stored value that cannot be read
// throws stored::BadStoredValue; the stock check throws UserError with its
// sentence; a number already in use throws BillNumberError. No state of its
// own: thread-safe in the sense of the Db (one connection per thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/numbering/numbering.h"
#include "records/base/cursor.h"
#include "records/invoices/invoice.h"

namespace vl::invoice_store {

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"invoices", "invoice_items", "packing_lines"};

using records::Invoice;
using records::InvoiceLine;
using records::PackingLine;

// ---------------------------------------------------------------- one invoice

// The company's invoice with its lines, packing lines and total; none when
// the company has no such invoice (the pages answer 404).
std::optional<Invoice> find(Db& db, int64_t iid, int64_t company_id);

// The invoice whose `token` is exactly `token`, of whatever company, with
// its lines; none for an empty token or when no invoice has it (the public
// packing-list page).
std::optional<Invoice> find_by_token(Db& db, std::string_view token);

// The products on the invoice's stored lines (an archived product may stay
// on an invoice that already has it).
std::vector<int64_t> products_on(Db& db, int64_t iid);

// ---------------------------------------------------------------- lists

// One invoice of a list: the columns a list shows, the customer's name and
// the total as Invoice::total gives it (the two agree to the bit).
struct Listed {
    int64_t id = 0;
    std::string invoice_no, invoice_date, invoice_type, currency, status;
    std::string bill_to_name, bill_to_email, bill_to_phone, last_reminder;
    std::optional<std::string> customer;  // the customer's name; none without a customer of the company
    std::string customer_phone;           // the customer's phone; empty without one
    std::optional<int64_t> customer_id;   // as stored, even when the customer is gone
    std::optional<Decimal> exchange_rate;
    int64_t created_by = 0;               // 0: not known
    Decimal total;
    Decimal unfloored_total;              // the same sum without the floor at 0 (the due reminders' figure)
    std::string customer_email;           // for_reminders only: the customer's e-mail
    std::string first_goods;              // of_customer only: the description of its first goods line
};

enum class Kind { All, Export, Domestic };

// Every invoice of the company of that kind (an invoice without a type
// counts as export), newest invoice date first, then highest id first.
std::vector<Listed> list(Db& db, int64_t company_id, Kind kind = Kind::All);
// How many invoices list() gives, and `limit` of them from place `offset` in
// its order (one page of the list, read by the company's date index).
int64_t count(Db& db, int64_t company_id, Kind kind = Kind::All);
std::vector<Listed> list_part(Db& db, int64_t company_id, Kind kind, int64_t offset, int64_t limit);

// The customer's invoices of the company, in the same order, with the
// description of each one's first goods line (the customer ledger and the
// statements).
std::vector<Listed> of_customer(Db& db, int64_t company_id, int64_t customer_id);

// The company's `limit` newest invoices by id (the staff dashboard).
std::vector<Listed> recent(Db& db, int64_t company_id, int64_t limit);

// The company's invoices that are not cancelled and are dated from `from`
// to `to` (ISO days; the first ten characters of the date compared), oldest
// first (date, then id), each with its goods lines (the business report).
struct WithLines {
    Listed invoice;
    std::vector<InvoiceLine> lines;
};
std::vector<WithLines> in_period(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// The company's invoices that are not cancelled and have a customer of the
// company, in id order, with the customer's name and e-mail (the due
// reminders).
std::vector<Listed> for_reminders(Db& db, int64_t company_id);

// ---------------------------------------------------------------- totals in SQL

// For the readers that still select invoices with their own SQL (export
// follow-up, until it reads through this store): the SQL expression for the
// goods of the invoice aliased `i` (its rows' taxable values and taxes added
// as floating values by the database, 0 without rows), to embed in a select
// over `invoices i`; and the invoice's total from those goods: plus freight,
// insurance and round-off (null counts 0) in floating arithmetic, never below
// 0. The two together give Invoice::total to the bit. `invoice` needs
// `freight`, `insurance` and `round_off`; a stored value that cannot be read
// throws stored::BadStoredValue. `goods` is the Decimal of the engine's sum
// (stored::floating), worked as that very double.
extern const char* const kGoodsOf;
Decimal total_from_goods(const Decimal& goods, const Row& invoice);

// ---------------------------------------------------------------- numbers

// The invoices as core/numbering checks numbers against them: every invoice
// of a company, export and domestic alike (they share one set of numbers),
// cancelled ones too. Hand it to bill_numbers for the export and domestic
// series.
const bill_numbers::NumberScope& number_scope();

// `allocate_invoice_number`: the number to store on a new or renumbered
// invoice of `series` ("export" or "domestic"; the two share one set of
// numbers) dated `date` (ISO; today when it is not one); empty `requested`
// takes the next number. Inside the caller's immediate Transaction (see
// core/numbering). Throws BillNumberError with its sentence.
std::string take_number(Db& db, const Row& company, std::string_view date, std::string_view series = "export",
                        std::string_view requested = {}, std::optional<int64_t> exclude_id = std::nullopt);

// The next number of the series for the ISO date (today when it is not
// one), not reserved.
std::string suggest_number(Db& db, const Row& company, std::string_view date, std::string_view series = "export");

// A new packing-page token: 24 bytes of the secure random source as URL-safe
// Base64 without padding (32 characters).
std::string new_token();

// ---------------------------------------------------------------- writes

// Stores a new invoice of the company from the draft: its header (a new
// token when the draft has none), its lines and packing lines in order; then
// settles it. The number is stored as the draft has it (take_number first).
// Returns the new id.
int64_t create(Db& db, int64_t company_id, const Invoice& draft);

// Rewrites the invoice's document from the draft (every field the invoice
// form owns: the header fields, parties, charges, round-off, rate, GST
// details and signature flag; the lines and packing lines), with the
// draft's edit stamp (updated_by, updated_at) when it has one, then settles
// it. Status, token, creator, reminders and the cloud and import fields stay.
// Returns false when the company has no such invoice.
bool replace(Db& db, int64_t company_id, int64_t iid, const Invoice& draft);

// Sets the stored status; returns whether it changed (false also when the
// company has no such invoice). An invoice that goes into or out of
// "cancelled" is settled: its goods go back into stock or out again.
bool set_status(Db& db, int64_t iid, int64_t company_id, std::string_view status);

// The day of the last due reminder.
void set_last_reminder(Db& db, int64_t iid, int64_t company_id, std::string_view day);

// Fills a missing booked rate: stores `rate` as the exchange rate with
// source "manual", only when the company's invoice has none (null, empty or
// 0); a rate the invoice has is never changed. Returns whether it stored it.
bool fill_missing_rate(Db& db, int64_t company_id, int64_t iid, double rate);

// Replaces the invoice's GST details text (the shipping bill and port the
// export pages keep there). Returns false when the company has no such
// invoice.
bool set_gst_details(Db& db, int64_t company_id, int64_t iid, std::string_view json);

// Sets the file an import read the invoice from (an invoice an import
// rewrote takes the newer file's name). Returns false when the company has
// no such invoice.
bool set_import_file(Db& db, int64_t company_id, int64_t iid, std::string_view import_file);

// Adds one packing row after the invoice's others. Packing rows move no
// stock, so the stock is not settled again: a row added to an invoice whose
// goods ran short since is still kept. Returns the row's id, or none when the
// company has no such invoice.
std::optional<int64_t> add_packing_line(Db& db, int64_t company_id, int64_t iid, const PackingLine& row);

// Deletes the invoice's stock movements, then the invoice itself; its goods,
// packing and export tracking rows go with it, and other documents that
// pointed to it lose the reference (foreign keys). Returns whether an
// invoice was deleted.
bool remove(Db& db, int64_t iid, int64_t company_id);

// `_replace_invoice_stock`: rewrites the invoice's stock movements from its
// stored lines: none when it is cancelled or gone, else -quantity for each
// line (in id order) with a product and a quantity other than 0, the line
// id as the movement's line. Each line's check sees the stock without the
// invoice's former movements but with the lines written before it. Throws
// the stock check's UserError. Every write above ends in it.
void settle(Db& db, int64_t company_id, int64_t iid);

// ---------------------------------------------------------------- rows and totals
// Reads for the bank suggestions, the statements, export tracking, the bill workbooks and the invoice import.

// An invoice row of the columns its read names, with the total Invoice::total
// gives (the goods added by the database as in kGoodsOf, then the charges; a
// stored charge that cannot be read throws stored::BadStoredValue). The row
// also holds the goods as `_goods`. The total is the Decimal of that floating
// sum, not rounded here: to_double gives the very double it was worked in.
struct Totalled {
    Row row;
    Decimal total;
};

// The company's invoices that are not cancelled, in id order, with these
// columns: id, customer_id, invoice_type, invoice_no, invoice_date, status,
// currency, exchange_rate, bill_to_name, payment_terms, freight, insurance,
// round_off. With `customer_ids`, only those customers' invoices (none for
// an empty list).
std::vector<Totalled> live_terms(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids = nullptr);
// Of those, only the invoices in rupees (a currency that, trimmed and in
// capitals, is empty or "INR"); the others' charges are not read.
std::vector<Totalled> live_terms_in_rupees(Db& db, int64_t company_id);

// The company's invoices that are not cancelled, newest invoice date first,
// then highest id, with these columns: id, company_id, customer_id,
// invoice_type, invoice_no, invoice_date, status, currency, exchange_rate,
// bill_to_name, payment_terms, gst_details, freight, insurance, round_off.
// With `may_be_export`, only those that may be export invoices: every one
// but those whose type has letters without "export" in it and whose currency
// is stored as rupees or left empty (whatever spacing or script a stored
// value has, a reader that asks for export invoices finds all of them here).
std::vector<Totalled> live_newest_first(Db& db, int64_t company_id, bool may_be_export);

// One invoice of the company with every column, whatever its status; none
// when the company has no such invoice.
std::optional<Totalled> row_with_total(Db& db, int64_t company_id, int64_t iid);

// The company's `limit` newest invoices that are not cancelled (invoice
// date, then id, newest first), with id, invoice_no and invoice_date.
std::vector<Row> latest_live(Db& db, int64_t company_id, int64_t limit);

// Every column of the invoice's goods rows in id order; and of every invoice
// of the company, by invoice id.
std::vector<Row> item_rows(Db& db, int64_t iid);
std::map<int64_t, std::vector<Row>> item_rows_by_invoice(Db& db, int64_t company_id);

// What was received against each invoice of the company that
// live_newest_first(may_be_export) may return, whatever its status, per
// invoice id; each amount as stored::amount_or_zero reads it.
std::map<int64_t, Decimal> received_by_may_be_export(Db& db, int64_t company_id);

// A foreign-currency invoice of the company that is not cancelled (its
// currency, trimmed and in capitals, is neither empty nor "INR"), with what
// was realised against it in its currency and what was received against it,
// each as the database adds the stored floating values (0 without any).
// Each figure is the Decimal of the double read or worked (stored::floating),
// not rounded here.
struct ForeignLive {
    int64_t id = 0;
    std::string invoice_no, invoice_date, bill_to_name, currency;
    std::optional<Decimal> exchange_rate;  // none when null
    Decimal total;                         // as Invoice::total gives it
    Decimal realised, received;
};
// Newest invoice date first, then highest id. Reads the realisations table.
std::vector<ForeignLive> foreign_live(Db& db, int64_t company_id);

// The invoice a realisation is against, when that invoice still exists (of
// whatever company); none otherwise.
std::optional<int64_t> invoice_of_realisation(Db& db, int64_t realisation_id);

// A realisation against an invoice of the company, with the invoice's
// number, customer and currency. Texts as stored (null ""), figures as the
// Decimals of the stored floating values (stored::floating; null 0).
struct Realised {
    int64_t id = 0, invoice_id = 0;
    std::string realized_on, brc_no, bank_ref;
    Decimal amount_fc, exchange_rate;
    std::string invoice_no, bill_to_name, currency;
    Decimal booked;  // the invoice's exchange rate
};
// The realisations of the company against invoices of this customer that
// are not cancelled, in the order the database reads them (a statement sorts
// its entries itself); `bank_ref`, `exchange_rate` and `booked` not read.
std::vector<Realised> realised_of_customer(Db& db, int64_t company_id, int64_t customer_id);
// The company's realisations made from `start` to `end` (ISO days; an empty
// bound is open), against invoices that still exist, by day, then id;
// `brc_no` not read.
std::vector<Realised> realised_between(Db& db, int64_t company_id, std::string_view start, std::string_view end);

// The ids of the company's invoices that are not cancelled and are dated
// from `start` to `end` (compared as stored), oldest first (date, then id).
std::vector<int64_t> live_ids_between(Db& db, int64_t company_id, std::string_view start, std::string_view end);

// The number of every invoice of the company, in table order, handed to
// `each` as the engine steps.
void each_invoice_number(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each);
// The id and number of each of the company's invoices an import with that
// source tag made, in id order.
std::vector<std::pair<int64_t, std::string>> imported_invoices(Db& db, int64_t company_id,
                                                               std::string_view import_source);
// How many of the company's invoices the import batch recorded as its rows
// (the import's own table of rows) are stored.
int64_t count_of_import_batch(Db& db, int64_t company_id, int64_t batch_id);

// ---------------------------------------------------------------- the returns

// An invoice of a period as the outward return reads it. A cancelled
// invoice (status exactly "cancelled") carries its number alone. `rate` is 1
// for an invoice in rupees (no currency or "INR", spaces aside; its stored
// rate is not read); for another currency it is the stored exchange rate,
// and an invoice whose rate is null or 0 comes back with `no_rate` set, rate
// 0 and nothing else read. Amounts, quantities and GST rates are read through
// the one checked conversion (refused as it refuses), only for the invoices
// that are neither cancelled nor without a rate.
struct ForReturns {
    struct Line {
        std::string hsn_code, description, unit, uqc;
        Decimal quantity, gst_rate, taxable_value, cgst_amount, sgst_amount, igst_amount;
    };
    int64_t id = 0;
    std::string invoice_no, invoice_date, invoice_type, currency, status;
    std::string bill_to_name, bill_to_gst, bill_to_state;
    std::string gst_details;  // as stored ("" when null)
    bool cancelled = false;
    bool no_rate = false;
    Decimal rate;
    Decimal freight, insurance, round_off;
    std::vector<Line> lines;  // in the order written
};
// The company's invoices dated from `from` to `to` (ISO days, compared as
// stored), oldest first (date, then id).
std::vector<ForReturns> for_returns(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// The earliest invoice date of the company as stored (compared as text);
// none without invoices.
std::optional<std::string> first_date(Db& db, int64_t company_id);

// The stored status of the company's invoice ("" when null); none when the
// company has no such invoice.
std::optional<std::string> status_of(Db& db, int64_t iid, int64_t company_id);

// Who made the company's invoice, for the rule that staff edit only their
// own bills (none when not known); nothing when the company has no such
// invoice.
struct Made {
    std::optional<int64_t> created_by;
};
std::optional<Made> made_by(Db& db, int64_t iid, int64_t company_id);
// The company's `invoices` row, every column as stored; none when the
// company has no such invoice (who made and last changed it, for the
// document pages' audit line).
std::optional<Row> stored_row(Db& db, int64_t iid, int64_t company_id);

// The e-way bill's transport fields of the invoice: the GST details record
// (stored text), the vehicle number and the transport document number.
void set_transport(Db& db, int64_t iid, int64_t company_id, std::string_view gst_details,
                   std::string_view vehicle_no, std::string_view lr_no);
// The vehicle number alone (a vehicle changed on the e-way bill).
void set_vehicle(Db& db, int64_t iid, int64_t company_id, std::string_view vehicle_no);

// How many invoices of the company each of these customers has; a customer
// without one is left out.
std::unordered_map<int64_t, int64_t> count_by_customer(Db& db, int64_t company_id,
                                                       const std::vector<int64_t>& customer_ids);

// ---------------------------------------------------------------- the notes

// An invoice as a credit or debit note copies it: the header fields the note
// takes and each row's figures as the floating values stored (the note page
// works in floating values and rounds its rates itself). Ids and the rate as
// stored; null gives none, a null text "".
struct ForNote {
    struct Line {
        std::optional<int64_t> product_id;
        std::string description, hsn_code, unit;
        double quantity = 0, gst_rate = 0, taxable_value = 0;
    };
    std::string invoice_no, invoice_date, currency, invoice_type;
    std::optional<double> exchange_rate;
    std::optional<int64_t> customer_id;
    std::string bill_to_name, bill_to_gst, bill_to_state, bill_to_address;
    std::vector<Line> lines;  // in id order
};
// None when the company has no such invoice.
std::optional<ForNote> for_note(Db& db, int64_t iid, int64_t company_id);

// An invoice to pick (a note's amended bill): the company's `limit` newest
// invoices that are not cancelled (invoice date, then id, newest first).
struct Pick {
    int64_t id = 0;
    std::string invoice_no, invoice_date, bill_to_name;
};
std::vector<Pick> open_picks(Db& db, int64_t company_id, int64_t limit);

// ---------------------------------------------------------------- the monthly GST summary

// The reads of the monthly GST summary, each stepping one statement and
// handing every row to `each` as the engine gives it (the columns read in
// place by position; no list is built: a busy month holds thousands of
// bills). The cursor handed over is valid only during the call.
//
// The company's invoices dated from `from` to `to` (ISO days, compared as
// stored) that are not cancelled, one row an invoice in date then id order:
// id, invoice_no, invoice_date, invoice_type, currency, exchange_rate,
// bill_to_name, bill_to_gst, then stored::grouped_paise_sums of its rows'
// taxable value, CGST, SGST and IGST (columns 8 to 12).
void each_summary_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                       const std::function<void(const stored::Cursor&)>& each);
// The item rows of those invoices in id order: invoice id, taxable value,
// CGST, SGST, IGST.
void each_summary_row(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<void(const stored::Cursor&)>& each);
// The same invoices in the same order with only what says whether the
// summary lists one: id, invoice_no, invoice_date, currency, exchange_rate;
// read from the date index alone. Stops when `each` answers false.
void each_summary_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<bool(const stored::Cursor&)>& each);

// ---------------------------------------------------------------- the books

// One invoice as the books post it: its header and its rows' taxable values
// and taxes added by the database as floating values (0 without rows), the
// figures the books have always posted (they round each voucher line to
// paise as they write it). Each figure is the Decimal of the double read
// (stored::floating): rows kept from other programs hold more places than
// paise, so none is rounded here. Ids as stored; an exchange rate of null is
// none.
struct ForBooks {
    int64_t id = 0;
    std::optional<int64_t> customer_id;
    std::optional<Decimal> exchange_rate;
    std::string bill_to_name, currency, status, invoice_type, invoice_no, invoice_date;
    Decimal freight, insurance, round_off;
    Decimal taxable, cgst, sgst, igst;
};
// Every invoice of the company, in id order, handed to `each` one at a time
// as the engine steps (no list is built: the books rebuild reads every
// invoice of a busy year). The record handed over is reused for the next.
void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each);

// Reads for pay states, pending, the business report, live cards, risk, export states, the ledger, search, hub.

// True when every invoice of the company has its kept payment state
// (`bill_pay_states`).
bool every_pay_state_kept(Db& db, int64_t company_id);
// The company's invoices without a kept payment state, in id order: id,
// invoice_no, currency, status, bill_to_name, customer_id, freight,
// insurance, round_off, invoice_date, bill_to_phone, the phone of the
// customer of the company as `customer_phone`, and the goods as the
// database adds them (kGoodsOf) as `goods`. Only the invoices whose id is
// above `after_id`: those written since the ones already looked at.
std::vector<Row> without_pay_state(Db& db, int64_t company_id, int64_t after_id = 0);

// The goods of each invoice of the company that has item rows, as the
// database adds them (kGoodsOf), handed to `each` as (invoice id, goods), the
// goods as the Decimal of the engine's sum (stored::floating).
void each_goods_total(Db& db, int64_t company_id, const std::function<void(int64_t, const Decimal&)>& each);
// Every invoice of the company in id order: id, invoice_no, invoice_date,
// invoice_type, currency, status, bill_to_name, bill_to_phone, customer_id,
// freight, insurance, round_off and the phone of the customer of the company
// as `customer_phone` (null without one).
std::vector<Row> with_customer_phone(Db& db, int64_t company_id);
// Which kept payment states a slice of the pending list takes, and how.
// The store turns it into its own fixed statement: the bills of the company
// still unpaid or partly paid (the condition the partial index
// idx_bill_pay_states_pending is made for), in the list's order, `limit`
// of them after `offset`.
struct KeptSlice {
    enum class Bills {
        Pending,      // every pending bill
        PendingLate,  // only those due before `pivot`
    };
    // The list's order: due day, then party_key, number, kind and bill_id
    // (byte order). With UndatedAtPivot a bill without a due day counts as
    // due on `pivot`; with DueDay it sorts first, as the index has it.
    enum class Order { DueDay, UndatedAtPivot };
    int64_t company_id = 0;
    Bills bills = Bills::Pending;
    Order order = Order::DueDay;
    int64_t pivot = 0;  // a day number (days since 1970-01-01)
    int64_t limit = 0, offset = 0;
};

// The slice's kept payment states with the shown columns of each one's
// bill, an invoice's or a sales bill's, in the slice's order: kind, bill_id
// as `id`, total, balance_paise, currency, due_day; invoice_no,
// invoice_date, invoice_type, bill_to_name, bill_to_phone (null unless an
// invoice); bill_no, bill_date (null unless a sales bill); the sales bill's
// customer's name as `customer_name` and the customer's phone as
// `customer_phone`.
std::vector<Row> kept_states_with_bills(Db& db, const KeptSlice& slice);

// The business report's reads, stepped, each row handed to `each` as the
// engine gives it (the cursor is valid only during the call; columns by
// position). A stored date is in the report's range, before or after it by
// its first ten characters; the plain date conditions only let the date
// index find the rows. `start_bound` and `end_bound` are texts every stored
// date of a day up to `start`, or `end`, sorts before.
//
// The company's invoices that are not cancelled, dated before `start` (`before`)
// or after `end`, in date then id order: id, the day, currency.
void each_report_bill_outside(Db& db, int64_t company_id, bool before, std::string_view start, std::string_view end,
                              const Value& start_bound, const std::function<void(const stored::Cursor&)>& each);
// Every dated invoice of the company that is not cancelled, in date then id
// order, from the report's date index alone: id, the day, currency,
// customer_id.
void each_report_bill(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each);
// The company's invoices of the range that are not cancelled, each with its
// goods rows (an invoice without rows comes once, its row columns null), in
// date then id order (an invoice's rows in no set order), read from the
// report's indexes alone (named: a file whose planner statistics predate
// them would not be steered to them): invoice id, invoice_date, invoice_no,
// currency, exchange_rate, customer_id, the day; the row's id, product_id,
// unit, quantity, taxable_value, cost_price, gst_rate, cgst_amount,
// sgst_amount, igst_amount.
void each_report_row(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                     const Value& end_bound, const std::function<void(const stored::Cursor&)>& each);
// The same invoices alone, one row each: the first seven columns above.
void each_report_invoice(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                         const Value& end_bound, const std::function<void(const stored::Cursor&)>& each);
// The goods rows of every invoice whose id is from `first_id` to `last_id`
// (of any company), in invoice then row id order, from the report's goods
// index alone: invoice_id, then the row's columns as above (id to
// igst_amount). One pass instead of a look-up per invoice when the ids of a
// range's invoices lie close together.
void each_report_goods(Db& db, int64_t first_id, int64_t last_id,
                       const std::function<void(const stored::Cursor&)>& each);
// The description of a goods row ("" when null or when there is no such row).
std::string goods_description(Db& db, int64_t row_id);

// An invoice as a short list names it (texts as stored, null "").
struct Named {
    int64_t id = 0;
    std::string invoice_no, invoice_date, bill_to_name;
};
// The company's `limit` newest invoices (by id) dated exactly `day` (the
// date as stored), without their dates (today's timeline).
std::vector<Named> of_day(Db& db, int64_t company_id, std::string_view day, int64_t limit);
// Up to `limit` of the company's invoices whose number or billed name
// matches `pattern` (SQL LIKE, a backslash escaping), newest invoice date
// first, then highest id first (search anywhere).
std::vector<Named> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit);
// The stored type of the company's invoice ("" when null or when the company
// has no such invoice).
std::string type_of(Db& db, int64_t iid, int64_t company_id);

// The ids of the company's invoices without a kept export state, in order.
std::vector<int64_t> without_export_state(Db& db, int64_t company_id);

// The company's invoices that are not cancelled, in id order, each with its
// kept payment state (an invoice without one is left out): id, customer_id,
// invoice_type, invoice_no, invoice_date, status, currency, exchange_rate,
// bill_to_name, payment_terms, the kept bill_total, balance and state. With
// `customer_ids`, only those customers' invoices (none for an empty list).
std::vector<Row> live_with_pay_states(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids);
// The highest invoice id of any company (0 without invoices): an invoice
// written later has a higher one.
int64_t highest_id(Db& db);
// How many invoices of the company, cancelled ones too, have an id above
// `after_id` (read by id: for the newest few).
int64_t count_after(Db& db, int64_t company_id, int64_t after_id);
// The customers named by the company's invoices with an id above `after_id`.
std::vector<int64_t> customers_after(Db& db, int64_t company_id, int64_t after_id);
// The kept settled amount (its exact decimal text) of each of the
// customer's invoices that has a kept payment state, handed to `each` as
// (invoice id, text).
void each_settled_of_customer(Db& db, int64_t company_id, int64_t customer_id,
                              const std::function<void(int64_t, const std::string&)>& each);

}  // namespace vl::invoice_store

// Undo of an import batch.
//
// An import that overwrites an invoice first keeps an exact copy of it (its
// row, lines, packing lines and stock movements; records/base/kept_rows.h),
// and undoing the import deletes the invoices it made and puts the kept ones
// back. These act on invoices of whatever company (the import may have made
// the company) and, like every write here, run inside the caller's
// Transaction; the books learn of each change by the triggers.
namespace vl::invoice_store {

// Copies the invoice into the batch's copies; false (nothing copied) when
// there is no invoice of that id.
bool keep_for_undo(Db& db, int64_t batch_id, int64_t iid);

// Puts the invoice back as the batch kept it, under its own id: an invoice
// standing there now is rewritten in place (what points at it stays linked),
// its lines, packing lines and stock movements replaced by the kept ones.
void restore_kept(Db& db, int64_t batch_id, int64_t iid);

// Deletes the batch's copies of invoices.
void forget_kept(Db& db, int64_t batch_id);

// Deletes the invoices of these ids with their lines, packing lines and stock
// movements; gives how many invoices were deleted.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids);

}  // namespace vl::invoice_store
