// The one owner of a company's sales bills and older purchase bills: every
// read and every write of `sales_bills`, `sales_bill_items` and
// `purchase_bills` goes through here. One bill, the rows of a sales bill
// (stored item rows, or the one row an older single-item bill is made of),
// the typed tax rows (`taxes_json`) and the tax they give, a bill's total,
// the bill lists; and the writes:
// a new or rewritten bill from a writer's draft, the stored status, deleting
// a bill.
//
// Tables written: sales_bills, sales_bill_items, purchase_bills;
// stock_movements (through records/stock: a bill that is not cancelled moves
// its goods). Deleting a bill takes its item rows with it by their foreign
// key, and receipts against it keep their row with the bill link cleared.
// The books learn of every write by the triggers on these tables
// (core/schema/books_stale.cpp), in the same transaction. Each write ends in
// `settle`.
//
// `taxes_json` is one text in one form everywhere it is written: a JSON array
// of {"name": text, "rate": number} objects, keys in that order, ", " and
// ": " as separators, every character outside printable ASCII as a \u escape
// and the rate as a JSON number with a fraction (9 is written 9.0), "[]"
// without rows. tax_rows_json writes it; stored_tax_rows reads it.
//
// One sales bill reads as its record (records/sales_bills/sales_bill.h), as
// its page, the PDF, the form, the GST record and the export follow-up take
// it; the bill lists, a customer's bills and open bills, the pending and
// payment-state reads, the period's bills and a bill's stored lines are
// records too (read structs pair a record with its customer's name where a
// reader needs it). An older purchase bill reads as its own record
// (records/sales_bills/purchase_bill.h), whole or with the columns a read
// names. A bill's customer is read through the party store
// (records/parties/party_store.h).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Every function that takes a company acts
// only on that company's rows. Engine failures throw DbError; stored tax rows
// not in the form above throw BadStoredTaxRows (a fault of the data, not of
// the person: the page that meets it fails and logs it); the stock check
// throws UserError with its sentence. No state of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "records/base/cursor.h"
#include "records/base/bill_totals.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "records/sales_bills/purchase_bill.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::sales_bill_store {

// ---------------------------------------------------------------- tax rows

// One typed tax row of an older bill: "CGST" at 9 percent. The reading of
// the stored rows and what a bill comes to live with the other bill totals
// (records/base/bill_totals.h), which the books read too; they are named here
// as well so the bill pages find them with the rest of the store.
using bill_totals::TaxRow;

// Which GST head a typed tax row counts under, by its case-folded name: one
// containing "cgst" is central tax, else one containing "sgst" is state tax,
// else integrated tax. (The books read the names with their own, finer rule.)
enum class TaxHead { cgst, sgst, igst };
TaxHead tax_head(std::string_view name);

// The sentence of stored tax rows that are not in the `taxes_json` form, the
// fault thrown with it, and `_stored_tax_rows`: the rows of a stored
// `taxes_json` (see records/base/bill_totals.h).
using bill_totals::BadStoredTaxRows;
using bill_totals::kBadTaxRow;
using bill_totals::stored_tax_rows;

// The `taxes_json` text of the rows, byte for byte in the form above.
std::string tax_rows_json(const std::vector<TaxRow>& rows);

// `_tax_total`: the sum over the rows of base x rate / 100, and the tax of one
// row on a base, neither rounded.
using bill_totals::row_tax;
using bill_totals::tax_total;

// ---------------------------------------------------------------- one bill

// The company's older purchase bill as its record, every column read; none
// when the company has no such bill.
std::optional<records::PurchaseBill> find_purchase_bill(Db& db, int64_t bill_id, int64_t company_id);

// What a read makes of a grand total stored as blank text (no form writes
// one). Most readers, like has_item_rows, take it for a bill that keeps its
// goods as item rows, its total 0; the GST record and the customer's
// statement take it for no grand total at all, as an older single-item bill
// has none, and work the total out from the goods.
enum class BlankTotal { keeps_lines, none };

// The company's sales bill as its record, its lines not read and its total
// not worked out (left 0), with the name of its customer of the same company
// ("" without one). An amount no bill can hold counts 0 here.
struct BillAndCustomer {
    records::SalesBill bill;
    std::string customer;
};
std::optional<BillAndCustomer> find_with_customer(Db& db, int64_t bill_id, int64_t company_id,
                                                  BlankTotal blank = BlankTotal::keeps_lines);

// The company's sales bill as its record: every column, its lines (its
// stored item rows, or an older single-item bill's one made-up line; see
// `lines` below) and its total as sales_bill_total gives it. None when the
// company has no such bill. Throws BadStoredTaxRows as those reads throw, and
// stored::BadStoredValue for an amount no bill can hold.
std::optional<records::SalesBill> find(Db& db, int64_t bill_id, int64_t company_id);
// The same record of a `sales_bills` row already read (every column).
records::SalesBill whole(Db& db, const Row& bill);

// The stored status of the company's bill of that kind ("" when null); none
// when the company has no such bill, or for another kind.
std::optional<std::string> status_of(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id);

// Who made the company's sales bill and who last changed it when (the edit
// stamp as stored, "" when null): the rule that staff edit only their own
// bills, and the line a page shows of it. None when the company has no such
// bill.
struct Stamps {
    std::optional<int64_t> created_by, updated_by;
    std::string updated_at;
};
std::optional<Stamps> stamps_of(Db& db, int64_t bill_id, int64_t company_id);

// True when the bill keeps its goods in `sales_bill_items` (its grand_total
// is set); false for an older single-item sales bill.
using bill_totals::has_item_rows;

// The lines of a sales bill's record (find, whole): its `sales_bill_items`
// rows in id order. An older single-item bill (no stored rows, no
// grand_total) has none when its quantity, unit price and description are
// all empty or 0, else one line made from the bill: id 0, no uqc; product_id
// the bill's (none without one); description the bill's, else the product's
// name, else ""; detail ""; hsn_code and unit the product's, else "";
// quantity and rate the bill's quantity and unit price; discount_percent 0;
// taxable the quantity x unit price rounded to 2 places as a double (ties to
// even on the binary value; other charges are not part of it); each typed tax
// row's amount on that taxable, rounded the same way, added to cgst, sgst or
// igst by tax_head; gst_rate the sum of the typed rates; cost_price the
// bill's. Reading such a bill throws BadStoredTaxRows for malformed tax rows.

// The stored `sales_bill_items` rows of a sales bill alone, as lines in id
// order: an older single-item bill without item rows gives none. A value no
// line can hold counts 0 here instead of being refused.
std::vector<records::SalesBillLine> stored_items(Db& db, int64_t bill_id);

// `_sales_bill_total`: a sales bill's total in its own currency, and an older
// purchase bill's (see records/base/bill_totals.h). Throw BadStoredTaxRows as
// above.
using bill_totals::purchase_bill_total;
using bill_totals::sales_bill_total;

// The customer's sales bills of the company as records with their totals,
// their lines not read, newest bill date first, then highest id first (the
// customer ledger).
std::vector<records::SalesBill> of_customer(Db& db, int64_t company_id, int64_t customer_id);

// The same customer's sales bills that are not cancelled, in table order,
// as records with their lines not read and their total not worked out (left
// 0): the customer's statement, which works its totals out its own way. A
// blank grand total counts as none (BlankTotal::none) and an amount no bill
// can hold counts 0 here.
std::vector<records::SalesBill> open_of_customer(Db& db, int64_t company_id, int64_t customer_id);

// ---------------------------------------------------------------- lists

// One sales bill of the list: its record with its total, its lines not
// read, and the name of its customer of the company ("" without one).
struct ListedSalesBill {
    records::SalesBill bill;
    std::string customer;
};

// Every sales bill of the company, newest bill date first, then highest id
// first. Throws BadStoredTaxRows when a bill's rows are malformed, and
// stored::BadStoredValue for an amount no bill can hold.
std::vector<ListedSalesBill> sales_list(Db& db, int64_t company_id);

// One older purchase bill of a list: its whole record, its supplier_name and
// its total as purchase_bill_total gives it.
struct Listed {
    records::PurchaseBill bill;
    std::string party;
    Decimal total;
};

// Every older purchase bill of the company (kind "purchase"; any other kind
// gives none), in the same order. Throws BadStoredTaxRows when a bill's rows
// are malformed.
std::vector<Listed> list(Db& db, std::string_view kind, int64_t company_id);
// A sales bill to pick (a note's amended bill): the company's `limit` newest
// bills that are not cancelled (bill date, then id, newest first), each with
// the name of the customer of its customer id ("" without one).
struct Pick {
    int64_t id = 0;
    std::string bill_no, bill_date, customer;
};
std::vector<Pick> open_picks(Db& db, int64_t company_id, int64_t limit);

// Up to `limit` of the company's sales bills whose number matches `pattern`
// (SQL LIKE, a backslash escaping), newest bill date first, then highest id
// first; without a customer name (search anywhere).
std::vector<Pick> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit);

// Every sales bill of the company that is not cancelled, in id order, as
// records with their lines not read, each with the name of the customer of
// its customer id ("" without one): the open bills a bank line may pay. Only
// a bill in rupees (no currency or INR, spaces and case aside) has its total
// worked out; the others keep 0. An amount no bill can hold counts 0 here.
std::vector<ListedSalesBill> not_cancelled(Db& db, int64_t company_id);

// The company's sales bills that are not cancelled, in id order, as records
// with their totals, their lines not read; with `customer_ids`, only those
// customers' bills (none for an empty list). The export follow-up's reads.
std::vector<records::SalesBill> live_bills(Db& db, int64_t company_id,
                                           const std::vector<int64_t>* customer_ids = nullptr);

// How many bills of the kind the company has ("sales" or "purchase"), and
// `limit` of them from place `offset` in the list's order (one page, read by
// the company's date index; only those bills' rows are read, so only theirs
// can throw).
int64_t count(Db& db, std::string_view kind, int64_t company_id);
std::vector<Listed> list_part(Db& db, std::string_view kind, int64_t company_id, int64_t offset, int64_t limit);
// The same of sales_list.
std::vector<ListedSalesBill> sales_list_part(Db& db, int64_t company_id, int64_t offset, int64_t limit);

// The company's sales bills dated from `from` to `to` (ISO days, compared as
// stored) that are not cancelled, oldest first (date, then id), each as its
// record with its total and its lines as find gives them, and the name of
// the customer of its customer id ("" without one): what the Tally file and
// the sales workbook write. An amount no bill can hold counts 0 here instead
// of being refused; throws BadStoredTaxRows as find does.
std::vector<ListedSalesBill> in_period(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// ---------------------------------------------------------------- the returns

// A sales bill as the outward return reads it. Amounts are read as
// stored::amount reads them (refused when no bill can hold them), and only
// those the return counts: none of a cancelled bill or of one in another
// currency than rupees (its currency, trimmed, neither empty nor "INR"), which
// the return names alone; of a bill that keeps lines (a grand total stored,
// not blank text) its round-off and its lines; of an older single-item bill
// its quantity, unit price and other charges. Text that was null is empty.
struct ForReturns {
    struct Line {
        std::string hsn_code, description, unit, uqc;
        Decimal quantity, gst_rate, taxable, cgst, sgst, igst;
    };
    int64_t id = 0;
    std::string bill_no, bill_date, currency, status;
    std::string description, taxes_json, bill_to_gst, bill_to_state, gst_details;
    std::string customer;  // the name of the customer of its customer id
    bool keeps_lines = false;
    Decimal round_off, quantity, unit_price, other_charges;
    std::vector<Line> lines;  // its item rows in id order
    bool cancelled() const { return status == "cancelled"; }
};
// The company's sales bills dated from `from` to `to` (ISO days, compared as
// stored), cancelled ones too, oldest first (date, then id).
std::vector<ForReturns> for_returns(Db& db, int64_t company_id, std::string_view from, std::string_view to);

// How many sales bills of the company each of these customers has; a
// customer without one is left out.
std::unordered_map<int64_t, int64_t> count_by_customer(Db& db, int64_t company_id,
                                                       const std::vector<int64_t>& customer_ids);

// ---------------------------------------------------------------- the monthly GST summary

// The reads of the monthly GST summary, each stepping one statement and
// handing every row to `each` as the engine gives it (the columns read in
// place by position; no list is built: a busy month holds thousands of
// bills). The cursor handed over is valid only during the call.
//
// The company's sales bills dated from `from` to `to` (ISO days, compared as
// stored) that are not cancelled, one row a bill in date then id order: id,
// bill_no, bill_date, currency, grand_total, quantity, unit_price,
// other_charges, taxes_json, bill_to_gst, the customer's name and GSTIN
// (null without a customer), then stored::grouped_paise_sums of its item
// rows' taxable, CGST, SGST and IGST (columns 12 to 16).
void each_summary_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                       const std::function<void(const stored::Cursor&)>& each);
// The item rows of those bills in id order: bill id, taxable, CGST, SGST,
// IGST.
void each_summary_row(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<void(const stored::Cursor&)>& each);
// The company's purchase bills dated from `from` to `to` that are not
// cancelled, in date then id order: bill_no, bill_date, currency, quantity,
// unit_price, other_charges, taxes_json, supplier_name, supplier_gst, the
// linked supplier's name and GSTIN (null without one), then the bill's id.
void each_summary_purchase_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                                const std::function<void(const stored::Cursor&)>& each);
// The same sales bills (each_summary_bill) and purchase bills
// (each_summary_purchase_bill) in the same order with only what says whether
// the summary lists one: id, number, date, currency. Stop when `each`
// answers false.
void each_summary_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<bool(const stored::Cursor&)>& each);
void each_summary_purchase_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                               const std::function<bool(const stored::Cursor&)>& each);

// ---------------------------------------------------------------- the books

// One sales bill as the books post it: its header and its item rows' taxable
// values and taxes added by the database as floating values (0 without rows).
// grand_total is none when the bill keeps no grand total (null or blank: an
// older single-item bill, posted from quantity x unit price and its typed
// tax rows). The amounts are the Decimals of the doubles read
// (stored::floating), not rounded: imported bills keep more places than
// paise. The quantity and unit price of an older bill stay the doubles the
// books multiply. Texts that were null are empty.
struct ForBooks {
    int64_t id = 0;
    std::optional<int64_t> customer_id;
    std::optional<Decimal> grand_total;
    std::string import_source, currency, status, taxes_json, bill_no, bill_date;
    Decimal other_charges;
    double quantity = 0, unit_price = 0;
    Decimal taxable, cgst, sgst, igst;
};
// Every sales bill of the company, in id order, handed to `each` one at a
// time as the engine steps. The record handed over is reused for the next.
void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each);

// ---------------------------------------------------------------- numbers

// The earliest bill date of the company's bills of that kind ("sales" or
// "purchase"), as stored; a null (no bills, or no dates) as it is.
Value first_date(Db& db, std::string_view kind, int64_t company_id);

// True when another sales bill of the company than `except_id` (0: none) has
// the number, its stored number trimmed and both without regard to case (the
// number as given is compared untrimmed).
bool number_taken(Db& db, int64_t company_id, std::string_view bill_no, int64_t except_id);

// The products a stored sales bill names: its item rows' products (repeats
// kept, in no set order), then an older bill's own product.
std::vector<int64_t> products_on(Db& db, int64_t bill_id);

// The bill number of every sales bill of the company, in table order, handed
// to `each` one at a time as the engine steps, none kept: for a company of a
// million bills.
void each_sales_bill_number(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each);
// The id and bill number of each of the company's sales bills an import with
// that source tag made, in id order.
std::vector<std::pair<int64_t, std::string>> imported_sales_bills(Db& db, int64_t company_id,
                                                                  std::string_view import_source);

// Reads for pay states, pending, the business report, live cards, risk and the ledger.

// True when every sales bill of the company has its kept payment state
// (`bill_pay_states`).
bool every_pay_state_kept(Db& db, int64_t company_id);
// A sales bill as a record with its total, its lines not read, and the
// name and phone of its customer of the company ("" without one).
struct BillWithCustomer {
    records::SalesBill bill;
    std::string customer_name, customer_phone;
};
// The company's sales bills without a kept payment state, in id order. Only
// the bills whose id is above `after_id`: those written since the ones
// already looked at. Throws BadStoredTaxRows when a bill's rows are
// malformed.
std::vector<BillWithCustomer> without_pay_state(Db& db, int64_t company_id, int64_t after_id = 0);
// Every sales bill of the company in id order, the same way.
std::vector<BillWithCustomer> with_customer(Db& db, int64_t company_id);

// The business report's reads, stepped, each row handed to `each` as the
// engine gives it (the cursor is valid only during the call; columns by
// position). A stored date is in the report's range, before or after it by
// its first ten characters; the plain date conditions only let the date
// index find the rows. `start_bound` and `end_bound` are texts every stored
// date of a day up to `start`, or `end`, sorts before.
//
// The company's sales bills that are not cancelled, dated before `start` (`before`)
// or after `end`, in date then id order: id, the day, currency.
void each_report_bill_outside(Db& db, int64_t company_id, bool before, std::string_view start, std::string_view end,
                              const Value& start_bound, const std::function<void(const stored::Cursor&)>& each);
// Every dated sales bill of the company that is not cancelled, in date then
// id order: id, the day, currency, customer_id, grand_total, and only for a
// bill without a grand total (an older single-item bill, then looked up in
// the table) quantity, unit_price, other_charges and taxes_json; the others
// are read from the report's date index alone.
void each_report_bill(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each);
// The company's sales bills of the range that are not cancelled, each with
// its stored item rows (none for a bill without a grand total: an older
// single-item bill, whose one row is its own columns; a bill without rows
// comes once, its row columns null), in date, id, then row id order: id, the
// day, bill_no, customer_id, currency, grand_total, product_id, quantity,
// unit_price, other_charges, taxes_json, cost_price; the row's id,
// product_id, quantity, taxable, cost_price.
void each_report_row(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                     const Value& end_bound, const std::function<void(const stored::Cursor&)>& each);
// Every sales bill of the company that is not cancelled as records with
// their totals, their lines not read, by date, then id.
std::vector<records::SalesBill> open_by_date(Db& db, int64_t company_id);
// The company's older purchase bills of the range that are not cancelled, by
// date, then id: of each its bill_no, currency, quantity, unit_price,
// other_charges and taxes_json, and its day (the first ten characters of its
// date).
struct DatedPurchaseBill {
    records::PurchaseBill bill;
    std::string day;
};
std::vector<DatedPurchaseBill> purchase_bills_in_range(Db& db, int64_t company_id, std::string_view start,
                                                       std::string_view end);

// The company's `limit` newest sales bills (by id) dated exactly `day` (the
// date as stored), without a date or customer name (today's timeline).
std::vector<Pick> of_day(Db& db, int64_t company_id, std::string_view day, int64_t limit);

// A sales bill with its kept payment state: the record's id, company,
// customer, number, date, currency and status (nothing else of it read)
// with the state's kept bill total as its total, and the kept balance (the
// Decimal of exactly the double kept: stored::floating) and state.
struct KeptBill {
    records::SalesBill bill;
    Decimal balance;
    std::string state;
};
// The company's sales bills that are not cancelled, in id order, each with
// its kept payment state (a bill without one is left out). With
// `customer_ids`, only those customers' bills (none for an empty list).
std::vector<KeptBill> live_with_pay_states(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids);
// The same for the company's bills with an id above `after_id` alone.
std::vector<KeptBill> live_with_pay_states_after(Db& db, int64_t company_id, int64_t after_id);
// The highest sales bill id of any company (0 without bills): a bill written
// later has a higher one.
int64_t highest_id(Db& db);
// How many sales bills of the company, cancelled ones too, have an id above
// `after_id` (read by id: for the newest few).
int64_t count_after(Db& db, int64_t company_id, int64_t after_id);
// The kept settled amount (its exact decimal text) of each of the
// customer's sales bills that has a kept payment state, handed to `each` as
// (bill id, text).
void each_settled_of_customer(Db& db, int64_t company_id, int64_t customer_id,
                              const std::function<void(int64_t, const std::string&)>& each);

// ---------------------------------------------------------------- writes

// The reference and transport texts of a sales bill (their columns), in the
// order the form and the columns use them.
inline constexpr std::string_view kTextFields[] = {
    "salesperson",      "delivery_note",     "payment_terms",  "reference_no",    "other_reference",
    "buyer_order_no",   "buyer_order_date",  "dispatch_doc_no", "delivery_note_date", "dispatched_through",
    "destination",      "lr_no",             "vehicle_no",     "terms"};
inline constexpr size_t kTextCount = std::size(kTextFields);

// A place on a bill.
struct Place {
    std::string address, country, state, city;
};

// One item row of a sales bill, checked, with its GST worked out.
struct SalesLine {
    std::optional<int64_t> product_id;
    std::string description, detail, hsn_code, unit, uqc;
    double quantity = 0, rate = 0, discount_percent = 0, gst_rate = 0, cost_price = 0;
    GstLineTotals totals;
};

// What a writer hands over for a sales bill: every field it owns, checked.
// The totals are the ones the writer worked out for the lines and charges.
struct SalesBillDraft {
    std::string bill_no, bill_date, currency, notes;  // bill_date ISO
    std::optional<int64_t> customer_id;
    double other_charges = 0;
    Place bill_to, ship_to;
    std::string bill_to_gst, bill_to_email;
    bool ship_to_same = false;
    std::vector<SalesLine> lines;  // at least one
    Money items_subtotal, round_off, grand_total;  // stored as their doubles
    std::array<std::string, kTextCount> texts;  // by kTextFields
    bool include_signature = false;
    std::string gst_details;  // the GST details' stored text
};

// What a writer hands over for an older purchase bill: one item with typed
// tax rows. The supplier's address, GST number and e-mail are stored as the
// bill-to ones.
struct PurchaseBillDraft {
    std::string bill_no, bill_date, currency, supplier_name, description, notes;
    std::optional<int64_t> supplier_id, product_id;
    double quantity = 0, unit_price = 0, other_charges = 0;
    std::vector<TaxRow> taxes;
    Place bill_to, ship_to;
    std::string bill_to_gst, bill_to_email;
    bool ship_to_same = false;
};

// Stores a new sales bill of the company from the draft (its header, its
// item rows in order, its totals), created by `created_by`,
// then settles it. Returns the new id.
int64_t create(Db& db, int64_t company_id, int64_t created_by, const SalesBillDraft& draft);
// Rewrites the company's sales bill from the draft; its item rows are
// replaced, and an older single-item bill loses its own item fields and keeps
// its goods as rows from now on. Status, creator and edit stamps stay. Then
// settles it. Returns false when the company has no such sales bill.
bool replace(Db& db, int64_t company_id, int64_t bill_id, const SalesBillDraft& draft);

// The same for an older purchase bill.
int64_t create(Db& db, int64_t company_id, int64_t created_by, const PurchaseBillDraft& draft);
bool replace(Db& db, int64_t company_id, int64_t bill_id, const PurchaseBillDraft& draft);

// Sets the stored status of the company's bill of that kind and settles it
// (a cancelled bill's goods go back into stock, or out again); returns
// whether it changed (false also when the company has no such bill).
bool set_status(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id, std::string_view status);

// Sets the status a receipt leaves ("paid" or "partial") on the company's
// sales bill. A bill that takes a receipt is not cancelled and stays so, so
// its goods do not move and the stock is not settled again.
void set_receipt_status(Db& db, int64_t bill_id, int64_t company_id, std::string_view status);

// The e-way bill's transport fields of the company's sales bill: the GST
// details record (stored text), the vehicle number and the transport
// document number; and the vehicle number alone (a vehicle changed on the
// e-way bill). The goods do not move, so neither settles.
void set_transport(Db& db, int64_t bill_id, int64_t company_id, std::string_view gst_details,
                   std::string_view vehicle_no, std::string_view lr_no);
void set_vehicle(Db& db, int64_t bill_id, int64_t company_id, std::string_view vehicle_no);

// Stamps an edit of the company's bill of that kind ("sales" or "purchase";
// any other kind: nothing): who edited it (`user_id` as the session has it)
// and when (`at`, as the edit stamp is shown).
void stamp_edit(Db& db, std::string_view kind, int64_t company_id, int64_t bill_id, int64_t user_id,
                std::string_view at);

// Deletes the bill's stock movements, then the bill itself, limited to the
// company; returns whether a bill was deleted.
bool remove(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id);

// ---------------------------------------------------------------- imports

// One item row of an imported sales bill, as its source gave it (worked-out
// figures included: an import keeps the source's own taxable and tax, which
// a file may give to more than two places, and they are stored as given).
struct ImportedLine {
    std::optional<int64_t> product_id;
    std::string description, hsn_code, unit;
    double quantity = 0, rate = 0, discount_percent = 0, gst_rate = 0;
    Decimal taxable, cgst, sgst, igst;
};

// What an import hands over for a sales bill. The party's place is stored as
// both the bill-to and the ship-to place (ship_to_same set), the currency is
// INR and the bill keeps its goods as item rows.
struct ImportedSalesBill {
    int64_t customer_id = 0;
    Place party;
    std::string party_gst, party_email;
    std::string bill_no, bill_date, notes, status, import_source;
    double other_charges = 0, items_subtotal = 0, round_off = 0, grand_total = 0;
    int64_t created_by = 0;  // 0: none
    std::vector<ImportedLine> lines;
    // Each line with an item takes its quantity out of stock as the source
    // recorded it: the books being imported already hold those movements, so
    // no stock check refuses them.
    bool stock_out = false;
};

// Stores an imported sales bill of the company with its item rows in order
// (and, with stock_out, one stock movement per line with an item, whatever
// its status). Returns the new id.
int64_t create_imported(Db& db, int64_t company_id, const ImportedSalesBill& bill);

// Fills an imported sales bill's payment terms, or its source file, where
// they are still empty: the company's bill of that number made by an import
// with that source tag.
void fill_imported_payment_terms(Db& db, int64_t company_id, std::string_view bill_no,
                                 std::string_view import_source, std::string_view payment_terms);
void fill_imported_file(Db& db, int64_t company_id, std::string_view bill_no, std::string_view import_source,
                        std::string_view import_file);

// True when a sales bill with that id exists (of any company).
bool sales_bill_exists(Db& db, int64_t bill_id);
// Deletes a sales bill by id with its stock movements and item rows, for an
// import that replaces it (the caller has checked it and kept a copy).
// Returns whether a bill was deleted.
bool erase_sales_bill(Db& db, int64_t bill_id);

// Rewrites what follows from the stored bill of that kind (today its stock
// movements, through records/stock). Every write above ends in it: a figure
// kept beside the bills belongs there.
void settle(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

// Reads of the older purchase bills for the supplier ledger, export tracking, the bill workbooks, the inward return and the books.

// The company's purchase bills from the supplier, newest bill date first,
// then highest id, as records of their id, bill_no, bill_date, currency,
// quantity, unit_price, other_charges, taxes_json and status.
std::vector<records::PurchaseBill> purchase_bills_of_supplier(Db& db, int64_t company_id, int64_t supplier_id);
// The company's live purchase bills (every column) whose day (the first ten
// characters of the date) is from `start` to `end`, in id order.
std::vector<records::PurchaseBill> live_purchase_bills_between(Db& db, int64_t company_id, std::string_view start,
                                                               std::string_view end);
// The company's live purchase bills (every column) dated from `start` to
// `end` (compared as stored), in date then id order.
std::vector<records::PurchaseBill> live_purchase_bills_dated(Db& db, int64_t company_id, const std::string& start,
                                                             const std::string& end);
// The same bills as the inward return reads them: records of their id,
// bill_no, bill_date, currency, quantity, unit_price, other_charges,
// taxes_json, supplier_name and supplier_gst, with their linked supplier's
// id, name and GSTIN (none and empty without one). `base` is quantity x unit
// price + other charges, each read as stored::amount reads it (refused with
// stored::BadStoredValue when no bill can hold it), of a bill in rupees alone
// (its currency, trimmed, empty or "INR"): the return leaves another
// currency's bill out, so its amounts are not read and its base stays 0.
struct PurchaseBillForReturn {
    records::PurchaseBill bill;
    std::optional<int64_t> linked_id;
    std::string linked_name, linked_gst;
    Decimal base;
};
std::vector<PurchaseBillForReturn> live_purchase_bills_with_supplier(Db& db, int64_t company_id,
                                                                     const std::string& start,
                                                                     const std::string& end);
// Every purchase bill of the company in id order, handed to `each` as the
// engine steps (the cursor is valid only during the call): id, status,
// supplier_id, supplier_name, quantity, unit_price, other_charges,
// taxes_json, currency, bill_no, bill_date.
void each_purchase_bill_for_books(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each);

}  // namespace vl::sales_bill_store

// Undo of an import batch.
//
// An import that deletes a sales bill (one read again as an export invoice)
// first keeps an exact copy of it (its row, lines and stock movements;
// records/base/kept_rows.h), and undoing the import deletes the bills it made
// and puts the kept ones back. These act on bills of whatever company (the
// import may have made the company) and, like every write here, run inside
// the caller's Transaction; the books learn of each change by the triggers.
namespace vl::sales_bill_store {

// Copies the sales bill into the batch's copies; false (nothing copied) when
// there is no sales bill of that id.
bool keep_for_undo(Db& db, int64_t batch_id, int64_t bill_id);

// Puts the sales bill back as the batch kept it, under its own id: a bill
// standing there now is rewritten in place, its lines and stock movements
// replaced by the kept ones.
void restore_kept(Db& db, int64_t batch_id, int64_t bill_id);

// Deletes the batch's copies of sales bills.
void forget_kept(Db& db, int64_t batch_id);

// Deletes the sales bills of these ids with their lines and stock movements;
// gives how many bills were deleted.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids);

}  // namespace vl::sales_bill_store
