// What export management reads of the trade documents, and the three small
// writes it makes to them. Every query export management runs against the
// tables of the trade documents is here, so that moving onto the documents'
// own stores is a change of this file alone.
//
// Tables read: customer_payments, customers, purchase_entries,
// purchase_entry_items, purchase_bills, expenses; the invoices, their goods
// rows and the sales bills through their stores. Tables written: invoices
// (the booked rate, the export block of gst_details), packing_lines (one row
// added).
//
// Every function works on the caller's connection and acts only on the
// given company's rows. None commits: writes run inside the caller's
// vl::Transaction. Totals are the documents' own (`_invoice_total`,
// `_sales_bill_total`), worked out exactly as the invoice pages do, so the
// figures here agree with theirs to the bit. Engine failures throw DbError;
// a sales or purchase bill with unreadable stored tax rows throws what the
// sales bill store throws. No state: thread-safe per connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::exports::docs {

// An invoice row (the columns its read names) with its total in its currency.
using Invoice = invoice_store::Totalled;

// The company's invoices that are not cancelled, newest invoice date first,
// then highest id first. Their rows hold the columns the follow-up reads:
// id, company_id, customer_id, invoice_type, invoice_no, invoice_date,
// status, currency, exchange_rate, bill_to_name, payment_terms,
// gst_details, freight, insurance, round_off.
std::vector<Invoice> live_invoices(Db& db, int64_t company_id);
// Of those, in the same order with the same columns, the ones that may be
// export invoices (an export type, no type, or a currency other than
// rupees): the pages that keep only is_export's rows read a third of a
// year's invoices instead of all of them. Callers still ask is_export.
std::vector<Invoice> live_export_invoices(Db& db, int64_t company_id);
// The same invoices in id order with only the columns the customer risk
// reads, in this order: id, customer_id, invoice_type, invoice_no,
// invoice_date, status, currency, exchange_rate, bill_to_name,
// payment_terms, freight, insurance, round_off. Totals as live_invoices.
std::vector<Invoice> live_invoice_terms(Db& db, int64_t company_id);
// Only the invoices of the customers `customer_ids` (one page of a customer
// list), in the same order with the same columns.
std::vector<Invoice> live_invoice_terms(Db& db, int64_t company_id, const std::vector<int64_t>& customer_ids);
// One invoice of the company, whatever its status; none for another
// company's or a missing id.
std::optional<Invoice> invoice(Db& db, int64_t company_id, int64_t invoice_id);
// The company's newest invoices that are not cancelled (id, invoice_no,
// invoice_date), at most `limit`.
std::vector<Row> latest_invoices(Db& db, int64_t company_id, int limit);

// The goods rows of one invoice, in id order, and of every invoice of the
// company by invoice id.
std::vector<Row> invoice_items(Db& db, int64_t invoice_id);
std::map<int64_t, std::vector<Row>> items_by_invoice(Db& db, int64_t company_id);

// What customers paid against each invoice of the company (customer_payments
// that name an invoice), in the invoice's currency.
std::map<int64_t, Decimal> payments_by_invoice(Db& db, int64_t company_id);
// The same for the invoices live_export_invoices may return.
std::map<int64_t, Decimal> payments_by_export_invoice(Db& db, int64_t company_id);
Decimal payments_of_invoice(Db& db, int64_t company_id, int64_t invoice_id);
// The latest payment date (ISO text as stored) per invoice and per sales bill.
std::map<int64_t, std::string> last_payment_by_invoice(Db& db, int64_t company_id);
std::map<int64_t, std::string> last_payment_by_sales_bill(Db& db, int64_t company_id);
// Both of the above from one pass over the company's payments, for a caller
// that wants them together (the same dates; a bill paid only with dates
// missing has none here and "" above, which readers take alike).
struct LastPayments {
    std::unordered_map<int64_t, std::string> invoice, sales_bill;
};
LastPayments last_payments(Db& db, int64_t company_id);
// The same for the invoices and sales bills of the customers `customer_ids`.
LastPayments last_payments(Db& db, int64_t company_id, const std::vector<int64_t>& customer_ids);

// A customer payment received in a period, with what it was paid against.
struct Receipt {
    Decimal amount;  // as stored (stored::floating)
    std::string date, reference;
    // "invoice", "sales_bill" or "" (against no bill).
    std::string against;
    std::string number;    // the bill's number, empty against no bill
    std::string currency;  // the bill's currency, INR when empty or against no bill
    double rate = 0;       // the invoice's exchange rate (0 when missing); 0 for sales bills
};
// The company's customer payments dated from `start` to `end` (ISO, both
// included), in date then id order.
std::vector<Receipt> receipts_between(Db& db, int64_t company_id, std::string_view start, std::string_view end);

// The company's customers, id to name.
std::map<int64_t, std::string> customer_names(Db& db, int64_t company_id);

// A sales bill is read as its record (its lines not read), its total in its
// currency.
using SalesBill = records::SalesBill;
// The company's sales bills that are not cancelled, in id order.
std::vector<SalesBill> live_sales_bills(Db& db, int64_t company_id);
// Only the sales bills of the customers `customer_ids`, in the same order.
std::vector<SalesBill> live_sales_bills(Db& db, int64_t company_id, const std::vector<int64_t>& customer_ids);

// A purchase of a period in its currency (INR when empty).
struct Purchase {
    std::string currency;
    Decimal amount;
};
// Purchase entries (items' taxable values and taxes plus round-off) and the
// older purchase bills that are not cancelled (their base plus typed taxes),
// dated from `start` to `end`.
std::vector<Purchase> purchases_between(Db& db, int64_t company_id, std::string_view start, std::string_view end);
// The sum of the company's expenses entered in rupees, dated from `start` to `end`.
Decimal rupee_expenses_between(Db& db, int64_t company_id, std::string_view start, std::string_view end);

}  // namespace vl::exports::docs
