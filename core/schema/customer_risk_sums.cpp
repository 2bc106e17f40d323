// The triggers behind the customers' kept risk figures. A customer's row is
// only ever dropped here, never changed: the next reader works it out again
// from the customer's bills with the same code the badges always used.
//
// A row depends on the customer's bills (their dates, terms, currencies,
// statuses and owners), on each bill's kept payment state and on the last
// date each bill was paid or realised. Every write that may change a bill's
// payment state already drops that bill's `bill_pay_states` row, so dropping
// a payment state drops its customer's row too; a row is only ever worked
// out while every bill of the customer has its payment state kept, so no
// change can slip past both. What it reads of each table is declared in
// core/schema/kept_reads.h.
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"

namespace vl::init_steps {

namespace {

// Drops the row of customer `id` (an SQL expression; null drops nothing).
std::string drop(const std::string& id) {
    return " DELETE FROM customer_risk_sums WHERE customer_id = " + id + ";";
}

// Drops the rows of the customers of the invoice and the sales bill a
// payment names (`x` is OLD or NEW of customer_payments).
std::string drop_paid(const std::string& x) {
    return " DELETE FROM customer_risk_sums WHERE customer_id IN (SELECT customer_id FROM invoices WHERE id = " + x +
           ".invoice_id UNION ALL SELECT customer_id FROM sales_bills WHERE id = " + x + ".sales_bill_id);";
}

// Drops the row of the customer of the invoice a realisation names.
std::string drop_realised(const std::string& x) {
    return " DELETE FROM customer_risk_sums WHERE customer_id = (SELECT customer_id FROM invoices WHERE id = " + x +
           ".invoice_id);";
}

}  // namespace

void add_customer_risk_sums(Db& db) {
    db.exec_script(table_sql("customer_risk_sums"));
    // A bill that goes has already taken its payment state along (its own
    // trigger finds no bill then), so the bill triggers name the customer.
    const std::vector<KeptTrigger> triggers{
        {"invoices_i", "AFTER INSERT ON invoices", drop("NEW.customer_id")},
        {"invoices_u", on_update(kept::risk::kInvoices), drop("OLD.customer_id") + drop("NEW.customer_id")},
        {"invoices_d", "AFTER DELETE ON invoices", drop("OLD.customer_id")},
        {"sales_bills_i", "AFTER INSERT ON sales_bills", drop("NEW.customer_id")},
        {"sales_bills_u", on_update(kept::risk::kSalesBills), drop("OLD.customer_id") + drop("NEW.customer_id")},
        {"sales_bills_d", "AFTER DELETE ON sales_bills", drop("OLD.customer_id")},
        // The last payment date of a bill is no part of its payment state.
        {"customer_payments_i", "AFTER INSERT ON customer_payments", drop_paid("NEW")},
        {"customer_payments_u", on_update(kept::risk::kPayments), drop_paid("OLD") + drop_paid("NEW")},
        {"customer_payments_d", "AFTER DELETE ON customer_payments", drop_paid("OLD")},
        {"export_realizations_i", "AFTER INSERT ON export_realizations", drop_realised("NEW")},
        {"export_realizations_u", on_update(kept::risk::kRealizations), drop_realised("OLD") + drop_realised("NEW")},
        {"export_realizations_d", "AFTER DELETE ON export_realizations", drop_realised("OLD")},
        // Whatever drops a bill's payment state ("Agst Ref" allocations,
        // ledgers, items) drops its customer's figures.
        {"pay_states_d", "AFTER DELETE ON bill_pay_states",
         " DELETE FROM customer_risk_sums WHERE customer_id = (CASE OLD.kind WHEN 'invoice' THEN (SELECT "
         "customer_id FROM invoices WHERE id = OLD.bill_id) ELSE (SELECT customer_id FROM sales_bills WHERE id = "
         "OLD.bill_id) END);"},
        {"customers_u", on_update(kept::risk::kCustomers), drop("OLD.id") + drop("NEW.id")},
        {"customers_d", "AFTER DELETE ON customers", drop("OLD.id")},
    };
    std::string script = kept_trigger_script("customer_risk_sums_", triggers);
    // An older program wrote bills and payments without the triggers.
    script += "DELETE FROM customer_risk_sums;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
