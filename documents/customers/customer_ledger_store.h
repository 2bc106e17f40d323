// The customer side of receiving money: the customer, its sales bills, the
// bill a payment or reminder names and whether reminders are on. The
// payments themselves are the payment store's (records/payments), an
// invoice's own columns the invoice store's (records/invoices).
//
// The sales bills are the sales-bill store's (records/sales_bills).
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
#include <vector>

#include "core/db/db.h"
#include "records/payments/payment_store.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::customer_ledger {

// The two kinds of bill a customer pays (customer_payments' link columns).
using payment_store::kInvoice;
using payment_store::kSalesBill;

// The customer of the company with that id; none for another company's or a missing one.
std::optional<Row> find_customer(Db& db, int64_t customer_id, int64_t company_id);

// The customer's sales bills of the company as records with their totals
// (lines not read), in the same order.
std::vector<records::SalesBill> customer_sales_bills(Db& db, int64_t company_id, int64_t customer_id);

// The sales bill with that id when it belongs to the company, as its record;
// `kind` must be kSalesBill (invoices are read through their store).
std::optional<records::SalesBill> find_bill(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id);

// Sets the stored status of the company's sales bill (`kind` kSalesBill;
// an invoice's status is set through its store).
void set_bill_status(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id, std::string_view status);
// companies.reminders_on is 1.
bool reminders_on(Db& db, int64_t company_id);

}  // namespace vl::customer_ledger
