/*
 * Answers export management's reads of the trade documents, mostly by passing them on to the
 * record stores and shaping what returns into sums, latest dates, receipts and purchases.
 * Functions that take customer ids hand the store a pointer to the list, and their counterparts
 * hand it none, so both forms run through the same store function. Amounts from payments and
 * purchase entries pass through stored::amount_or_zero before they are added. Nothing is kept
 * between calls.
 */
#include "exports/tracking/document_reads.h"

#include <iterator>
#include <string>

#include "core/money/money.h"
#include "records/sales_bills/sales_bill_store.h"
#include "records/expenses/expense_store.h"
#include "records/invoices/invoice_store.h"
#include "records/payments/payment_store.h"
#include "records/purchases/purchase_store.h"
#include "records/base/stored.h"

namespace vl::exports::docs {

namespace {

// This overload and the one below keep a single rule for stored values and plain texts: an empty
// currency means rupees. receipts_between relies on it when it picks a rate.
std::string currency_or_inr(const Value& v) {
    std::string c = v.as_text();
    return c.empty() ? "INR" : c;
}
std::string currency_or_inr(const std::string& c) { return c.empty() ? "INR" : c; }

}  // namespace

std::vector<Invoice> live_invoices(Db& db, int64_t company_id) {
    return invoice_store::live_newest_first(db, company_id, false);
}

std::vector<Invoice> live_export_invoices(Db& db, int64_t company_id) {
    // The flag is the only difference from live_invoices; it makes the store leave out invoices
    // that cannot be exports.
    return invoice_store::live_newest_first(db, company_id, true);
}

std::vector<Invoice> live_invoice_terms(Db& db, int64_t company_id) {
    return invoice_store::live_terms(db, company_id);
}

std::vector<Invoice> live_invoice_terms(Db& db, int64_t company_id, const std::vector<int64_t>& customer_ids) {
    // An empty list still gives a non-null pointer, so it is not the same request as the overload
    // without a list. The pointer is to the caller's vector.
    return invoice_store::live_terms(db, company_id, &customer_ids);
}

std::optional<Invoice> invoice(Db& db, int64_t company_id, int64_t invoice_id) {
    return invoice_store::row_with_total(db, company_id, invoice_id);
}

std::vector<Row> latest_invoices(Db& db, int64_t company_id, int limit) {
    return invoice_store::latest_live(db, company_id, limit);
}

std::vector<Row> invoice_items(Db& db, int64_t invoice_id) { return invoice_store::item_rows(db, invoice_id); }

std::map<int64_t, std::vector<Row>> items_by_invoice(Db& db, int64_t company_id) {
    return invoice_store::item_rows_by_invoice(db, company_id);
}

std::map<int64_t, Decimal> payments_by_invoice(Db& db, int64_t company_id) {
    std::map<int64_t, Decimal> out;
    payment_store::each_invoice_receipt(db, company_id, [&](int64_t invoice_id, const Value& amount) {
        // A new key starts from zero, so receipts of 100 and 50.25 for one invoice give 150.25. An
        // invoice without receipts has no key, and callers must allow for that.
        out[invoice_id] += stored::amount_or_zero(amount);
    });
    return out;
}

std::map<int64_t, Decimal> payments_by_export_invoice(Db& db, int64_t company_id) {
    return invoice_store::received_by_may_be_export(db, company_id);
}

Decimal payments_of_invoice(Db& db, int64_t company_id, int64_t invoice_id) {
    // Stays zero when the invoice has no payments.
    Decimal sum;
    payment_store::each_amount_for_invoice(db, company_id, invoice_id,
                                           [&](const Value& amount) { sum += stored::amount_or_zero(amount); });
    return sum;
}

std::map<int64_t, std::string> last_payment_by_invoice(Db& db, int64_t company_id) {
    std::map<int64_t, std::string> out;
    payment_store::each_last_payment_date(db, company_id, payment_store::kInvoice,
                                          [&](int64_t id, const std::string& last) { out[id] = last; });
    return out;
}

std::map<int64_t, std::string> last_payment_by_sales_bill(Db& db, int64_t company_id) {
    std::map<int64_t, std::string> out;
    payment_store::each_last_payment_date(db, company_id, payment_store::kSalesBill,
                                          [&](int64_t id, const std::string& last) { out[id] = last; });
    return out;
}

namespace {

// Does `a` come after `b` in SQLite's order of values (numbers, then text by
// its bytes, then blobs)? What MAX() keeps; nulls never reach here.
bool sorts_after(const Value& a, const Value& b) {
    // Whole and fractional numbers share a rank, so they compare by value, while any text comes
    // after any number: "2024-05-01" beats 20240501. Two ISO dates order correctly as text,
    // "2024-10-01" after "2024-09-30".
    auto rank = [](const Value& v) { return v.is_text() ? 2 : v.is_blob() ? 3 : 1; };
    if (rank(a) != rank(b)) return rank(a) > rank(b);
    if (a.is_text()) return a.as_text() > b.as_text();
    if (a.is_blob()) return a.as_blob().bytes > b.as_blob().bytes;
    // Two integers are compared as integers because a double cannot hold each one above 2^53
    // exactly.
    if (a.is_int() && b.is_int()) return a.as_int() > b.as_int();
    return a.as_double() > b.as_double();
}

void keep_latest(std::unordered_map<int64_t, Value>& latest, const Value& id, const Value& date) {
    // A payment that names no such bill, or has no date, leaves no trace in the map.
    if (id.is_null() || date.is_null()) return;
    auto [it, fresh] = latest.try_emplace(id.as_int(), date);
    // The first date seen for an id is stored at once and later ones replace it only when they
    // sort after it: 1 May, 30 April, 3 May ends with 3 May.
    if (!fresh && sorts_after(date, it->second)) it->second = date;
}

}  // namespace

namespace {

LastPayments latest_of(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids) {
    // One pass fills both maps. Dates stay in their stored type until the pass is over, as turning
    // them into text earlier would change how numbers and text compare.
    std::unordered_map<int64_t, Value> invoice, bill;
    payment_store::each_receipt_date(db, company_id, customer_ids,
                                     [&](const Value& invoice_id, const Value& bill_id, const Value& date) {
                                         keep_latest(invoice, invoice_id, date);
                                         keep_latest(bill, bill_id, date);
                                     });
    LastPayments out;
    out.invoice.reserve(invoice.size());
    for (const auto& [id, date] : invoice) out.invoice.emplace(id, date.as_text());
    out.sales_bill.reserve(bill.size());
    for (const auto& [id, date] : bill) out.sales_bill.emplace(id, date.as_text());
    return out;
}

}  // namespace

// The null pointer asks for all customers of the company.
LastPayments last_payments(Db& db, int64_t company_id) { return latest_of(db, company_id, nullptr); }

LastPayments last_payments(Db& db, int64_t company_id, const std::vector<int64_t>& customer_ids) {
    return latest_of(db, company_id, &customer_ids);
}

std::vector<Receipt> receipts_between(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    std::vector<Receipt> out;
    for (const auto& r : payment_store::receipts_between(db, company_id, start, end)) {
        Receipt rc;
        rc.amount = r.amount;
        rc.date = r.day;
        rc.reference = r.reference;
        // The invoice is tested first, so a payment that carried both numbers would count against
        // the invoice.
        if (r.invoice_no) {
            rc.against = "invoice";
            rc.number = *r.invoice_no;
            rc.currency = currency_or_inr(r.invoice_currency);
            // A rupee invoice gets 1 whatever rate is stored with it; an invoice in another
            // currency at 83.2 gets 83.2.
            rc.rate = rc.currency == "INR" ? 1.0 : r.invoice_rate.to_double();
        } else if (r.bill_no) {
            rc.against = "sales_bill";
            rc.number = *r.bill_no;
            rc.currency = currency_or_inr(r.bill_currency);
            // Only a rupee sales bill has a usable rate here. For another currency 0 means that no
            // rate is known, so a caller must not multiply by it blindly.
            rc.rate = rc.currency == "INR" ? 1.0 : 0.0;
        } else {
            // The fields `against` and `number` keep their empty defaults, which marks money
            // received against no bill.
            rc.currency = "INR";
            rc.rate = 1.0;
        }
        out.push_back(std::move(rc));
    }
    return out;
}

std::map<int64_t, std::string> customer_names(Db& db, int64_t company_id) {
    std::map<int64_t, std::string> out;
    for (const auto& r : db.query("SELECT id, name FROM customers WHERE company_id = ?", {company_id}))
        out[r.i("id")] = r.s("name");
    return out;
}

std::vector<SalesBill> live_sales_bills(Db& db, int64_t company_id) {
    return sales_bill_store::live_bills(db, company_id);
}

std::vector<SalesBill> live_sales_bills(Db& db, int64_t company_id, const std::vector<int64_t>& customer_ids) {
    return sales_bill_store::live_bills(db, company_id, &customer_ids);
}

std::vector<Purchase> purchases_between(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    std::vector<Purchase> out;
    // One row per item (or one without items): the entry's round-off comes once.
    int64_t last_entry = 0;
    purchase_store::each_with_items_between(db, company_id, start, end, [&](const stored::Cursor& r) {
        // Starts a purchase whenever the entry id changes, which needs the rows of one entry to
        // arrive together. With a round-off of 0.40 and items of 118 and 236, the first row makes
        // 0.40 and then 118.40, and the second makes 354.40.
        if (out.empty() || r.integer(0) != last_entry) {
            out.push_back({currency_or_inr(r.value(1)), stored::amount_or_zero(r.value(2))});
            last_entry = r.integer(0);
        }
        // Runs for the first row of an entry too, so its item is not lost. Missing values count as
        // zero, so an entry without items keeps just its round-off.
        out.back().amount += stored::amount_or_zero(r.value(3)) + stored::amount_or_zero(r.value(4)) +
                             stored::amount_or_zero(r.value(5)) + stored::amount_or_zero(r.value(6));
    });
    // Older bills are appended after all entries, one purchase each, so the result as a whole is
    // not in date order.
    for (const auto& b : sales_bill_store::live_purchase_bills_between(db, company_id, start, end))
        out.push_back({b.currency_or_inr(), Decimal::from_double(sales_bill_store::purchase_bill_total(b).to_double())});
    return out;
}

Decimal rupee_expenses_between(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    return expense_store::rupee_total_between(db, company_id, start, end);
}

}  // namespace vl::exports::docs
