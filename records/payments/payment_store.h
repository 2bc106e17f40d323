// The one owner of a company's payments: every read and write of
// `customer_payments` (money received against an invoice or a sales bill)
// and `supplier_payments` (money paid to a supplier) goes through here. The
// customer and supplier ledgers, their receipts and the pages read typed
// records (records/payments/payment.h) and hand drafts back.
//
// Tables written: customer_payments, supplier_payments (insert). The books
// learn of every write by the triggers on these tables
// (core/schema/books_stale.cpp), in the same transaction.
//
// Sums of stored amounts are exact: amounts kept to paise are counted in
// whole paise, anything else is added as a decimal, so long lists stay fast
// and every paisa is kept.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (Immediate, opened before the
// balance it checks is read; without one it throws std::logic_error), reads
// need none. Every function acts only on the rows of the company given.
// Engine failures throw DbError; a stored amount that cannot be read throws
// stored::BadStoredValue. No state of its own: thread-safe in the sense of
// the Db (one connection per thread).
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "records/payments/payment.h"

namespace vl::payment_store {

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"customer_payments", "supplier_payments"};

using records::CustomerPayment;
using records::SupplierPayment;

// ---------------------------------------------------------------- customers

// The two kinds of bill a customer pays (customer_payments' link columns).
inline constexpr std::string_view kInvoice = "invoice";
inline constexpr std::string_view kSalesBill = "sales_bill";

// What was recorded against each bill of the company, per bill id. `kind` is
// kInvoice or kSalesBill (any other throws std::invalid_argument).
std::unordered_map<int64_t, Decimal> recorded_by_bill(Db& db, int64_t company_id, std::string_view kind);
// The same for one bill.
Decimal recorded_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

// Every payment of the company entered on this customer's ledger, newest
// payment date first and then highest id, each with its bill's number and
// currency (invoice's, else sales bill's).
std::vector<CustomerPayment> of_customer(Db& db, int64_t company_id, int64_t customer_id);

// The company's payment with that id, with its bill's number and currency
// (the invoice's, else the sales bill's, each only when the bill is the
// company's; both blank without one) and `customer_name` (blank without a
// customer of the company); none when the company has no such payment.
struct Receipt {
    CustomerPayment payment;
    std::string customer_name;
};
std::optional<Receipt> find_customer_payment(Db& db, int64_t company_id, int64_t payment_id);

struct CustomerPaymentDraft {
    int64_t customer_id = 0;
    std::string_view kind;  // kInvoice or kSalesBill
    int64_t bill_id = 0;
    Decimal amount;         // written as the nearest double, as the form read it
    std::string payment_date, method, reference, notes;
};
// Inserts the payment; returns its id. An unknown kind throws std::invalid_argument.
int64_t create(Db& db, int64_t company_id, const CustomerPaymentDraft& draft);

// ---------------------------------------------------------------- suppliers

// Every payment of the company to the supplier, newest payment_date first,
// then newest id (`supplier` left empty).
std::vector<SupplierPayment> of_supplier(Db& db, int64_t company_id, int64_t supplier_id);

// Currency code to what was paid to the supplier in it, for every currency
// the supplier has a payment in.
std::map<std::string, Decimal> paid_to_supplier(Db& db, int64_t company_id, int64_t supplier_id);

// The payment with its supplier's name; none when not the company's.
std::optional<SupplierPayment> find_supplier_payment(Db& db, int64_t company_id, int64_t payment_id);

struct SupplierPaymentDraft {
    int64_t supplier_id = 0;
    std::string payment_date, currency, payment_mode, notes;
    Decimal amount;  // written as the nearest double, as the form read it
};
// Inserts the payment; returns its id.
int64_t create(Db& db, int64_t company_id, const SupplierPaymentDraft& draft);

// ---------------------------------------------------------------- what a bill was paid

// The bills payments are recorded against: a customer's invoices and sales
// bills (kInvoice, kSalesBill) and the purchase entries paid to a supplier.
inline constexpr std::string_view kPurchaseEntry = "purchase_entry";

// What was recorded against each bill of that kind (any other kind throws
// std::invalid_argument), in whole paise: each payment's amount rounded to
// paise by the database, then added. Handed to `each` one bill at a time
// (bill id, paise). Without `bills`, every bill of the company with a
// payment against it; with them, only those (none for an empty list).
void each_paise_by_bill(Db& db, int64_t company_id, std::string_view kind, const std::vector<int64_t>* bills,
                        const std::function<void(int64_t, int64_t)>& each);
// The same for one bill (0 without payments).
int64_t paise_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

// What was recorded against the customer's bill (kInvoice or kSalesBill) as
// the database adds the stored floating amounts (TOTAL: 0 without payments),
// as the Decimal of that sum (stored::floating): to_double gives the engine's
// very double back, a sum of typed places is not rounded to paise here.
Decimal amount_total_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

// The company's receipts, each with the number of the bill it names (the
// invoice's, else the sales bill's, each only when the bill is the
// company's; "" without one), handed to `each` as (payment id, number).
void each_receipt_bill_number(Db& db, int64_t company_id,
                              const std::function<void(int64_t, const std::string&)>& each);

// A receipt from the customer with its bill's number, currency and status:
// the invoice's when it names one of the company, else the sales bill's
// (none when it names no bill of the company). Texts as stored, null "".
struct ReceiptOfBill {
    int64_t id = 0;
    Decimal amount;  // the Decimal of the stored floating value (null 0)
    std::string payment_date, method, reference;
    std::optional<std::string> invoice_no;
    std::string invoice_currency, invoice_status;
    std::optional<std::string> bill_no;
    std::string bill_currency, bill_status;
};
// Every receipt of the company entered on the customer's ledger, in the
// order the database reads them (a statement sorts its entries itself).
std::vector<ReceiptOfBill> of_customer_with_bills(Db& db, int64_t company_id, int64_t customer_id);

// ---------------------------------------------------------------- the export follow-up

// A receipt of a period with the bill it names: the invoice's number,
// currency and rate when it names an invoice of the company, else the sales
// bill's number and currency (each none when it names no such bill). The
// amount and the rate are the Decimals of the stored floating values (null
// 0), texts as stored (null "").
struct ReceiptInPeriod {
    Decimal amount;
    std::string day;  // the first ten characters of the payment date
    std::string reference;
    std::optional<std::string> invoice_no;
    std::string invoice_currency;
    Decimal invoice_rate;
    std::optional<std::string> bill_no;
    std::string bill_currency;
};
// The company's receipts whose payment day is from `start` to `end` (ISO
// days), by day, then id.
std::vector<ReceiptInPeriod> receipts_between(Db& db, int64_t company_id, std::string_view start,
                                              std::string_view end);

// Each receipt's invoice id, sales bill id and payment date as stored (the
// follow-up keeps the latest date by the database's order of values), handed
// to `each` as the engine steps: every receipt of the company; or, with
// `customer_ids`, the receipts against those customers' invoices, then those
// against their sales bills (the bills' own customer, as a receipt's
// customer column may name no one; none for an empty list).
void each_receipt_date(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids,
                       const std::function<void(const Value&, const Value&, const Value&)>& each);

// ---------------------------------------------------------------- the books

// A payment as the books post it; the amount is the Decimal of the stored
// floating value (stored::floating; null 0), the figure the books have
// always posted, not rounded: a stored payment keeps its typed places.
struct CustomerForBooks {
    int64_t id = 0;
    std::optional<int64_t> invoice_id, sales_bill_id, customer_id;
    Decimal amount;
    std::string payment_date, method, reference, notes;
};
struct SupplierForBooks {
    int64_t id = 0;
    std::optional<int64_t> supplier_id;
    Decimal amount;
    std::string payment_date, payment_mode, currency, notes;
};
// Every customer payment, or every supplier payment, of the company in id
// order, handed to `each` one at a time as the engine steps; the record
// handed over is reused for the next.
void each_customer_payment_for_books(Db& db, int64_t company_id,
                                     const std::function<void(const CustomerForBooks&)>& each);
void each_supplier_payment_for_books(Db& db, int64_t company_id,
                                     const std::function<void(const SupplierForBooks&)>& each);
// The suppliers of the company that have a payment recorded (an older
// purchase bill marked paid is then taken as paid by those payments).
std::unordered_set<int64_t> suppliers_paid(Db& db, int64_t company_id);

// Reads for pay states, the business report and live cards.

// What was recorded against each bill of that kind (kInvoice or kSalesBill;
// any other throws std::invalid_argument) as the database adds the stored
// floating amounts (TOTAL), handed to `each` as (bill id, sum) for every bill
// of the company with a payment against it; the sum comes as its Decimal, as
// amount_total_for gives it.
void each_amount_total_by_bill(Db& db, int64_t company_id, std::string_view kind,
                               const std::function<void(int64_t, const Decimal&)>& each);
// The same sums for the named bills only, read together: a few hundred bills
// cost one walk over the company's payments instead of one walk each. Bills
// without a payment are left out, as above.
void each_amount_total_of_bills(Db& db, int64_t company_id, std::string_view kind, const std::vector<int64_t>& bill_ids,
                                const std::function<void(int64_t, const Decimal&)>& each);

// A receipt as today's timeline shows it: the Decimal of the stored floating
// amount (null 0), the method and the name of its customer (texts null "").
struct OfDay {
    Decimal amount;
    std::string method, customer_name;
};
// The company's `limit` newest receipts (by id) dated exactly `day` (the
// date as stored).
std::vector<OfDay> of_day(Db& db, int64_t company_id, std::string_view day, int64_t limit);

// Reads for export tracking and the screens.

// Each receipt of the company that names an invoice, as (invoice id, the
// stored amount as a Value), handed to `each` as the engine steps.
void each_invoice_receipt(Db& db, int64_t company_id, const std::function<void(int64_t, const Value&)>& each);
// The stored amount of each receipt of the company against the invoice.
void each_amount_for_invoice(Db& db, int64_t company_id, int64_t invoice_id,
                             const std::function<void(const Value&)>& each);
// The latest payment date (MAX, as stored) of the receipts against each bill
// of that kind (kInvoice or kSalesBill; any other throws
// std::invalid_argument), handed to `each` as (bill id, date).
void each_last_payment_date(Db& db, int64_t company_id, std::string_view kind,
                            const std::function<void(int64_t, const std::string&)>& each);
// The stored customer of a customer payment, and the stored supplier of a
// supplier payment, of whatever company (null when none or no such payment).
Value customer_of_payment(Db& db, int64_t payment_id);
Value supplier_of_payment(Db& db, int64_t payment_id);

}  // namespace vl::payment_store
