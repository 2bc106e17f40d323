// The customer side of receiving money: a customer's invoices and sales bills
// with what was recorded against them, the payments recorded, the bill a
// payment or reminder names, and the invoices the due reminders look at.
//
// Tables written: customer_payments (insert), sales_bills (status). An
// invoice's own columns are the invoice store's (records/invoices).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error). Every function that takes a company acts only on that
// company's rows. Engine failures throw DbError. No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::customer_ledger {

// The two kinds of bill a customer pays (customer_payments' link columns).
inline constexpr std::string_view kInvoice = "invoice";
inline constexpr std::string_view kSalesBill = "sales_bill";

// The customer of the company with that id; none for another company's or a missing one.
std::optional<Row> find_customer(Db& db, int64_t customer_id, int64_t company_id);

// The customer's sales bills of the company (every `sales_bills` column), in the same order.
std::vector<Row> customer_sales_bills(Db& db, int64_t company_id, int64_t customer_id);

// What was recorded against each bill of the company, per bill id, summed in
// decimal from the stored amounts. `kind` is kInvoice or kSalesBill.
std::unordered_map<int64_t, Decimal> recorded_by_bill(Db& db, int64_t company_id, std::string_view kind);
// The same for one bill.
Decimal recorded_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

// Every payment of the company entered on this customer's ledger, newest
// payment date first and then highest id, each with all its columns plus
// `bill_no` (invoice number, else sales bill number, else "Deleted bill") and
// `currency` (the invoice's, else the sales bill's, else blank).
std::vector<Row> customer_payments(Db& db, int64_t company_id, int64_t customer_id);

// The sales bill with that id when it belongs to the company (every
// column); `kind` must be kSalesBill (invoices are read through their store).
std::optional<Row> find_bill(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id);

struct NewPayment {
    int64_t customer_id = 0;
    std::string_view kind;  // kInvoice or kSalesBill
    int64_t bill_id = 0;
    double amount = 0;
    std::string payment_date, method, reference, notes;
};
// Inserts the payment; returns its id.
int64_t insert_payment(Db& db, int64_t company_id, const NewPayment& p);
// Sets the stored status of the company's sales bill (`kind` kSalesBill;
// an invoice's status is set through its store).
void set_bill_status(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id, std::string_view status);
// companies.reminders_on is 1.
bool reminders_on(Db& db, int64_t company_id);

}  // namespace vl::customer_ledger
