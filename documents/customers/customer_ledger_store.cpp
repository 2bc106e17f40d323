/*
 * Receivables queries for one customer. Sales bills are read and changed through sales_bill_store,
 * while the customer row and the reminder switch are read straight from their tables with the
 * company id in the query.
 */
#include "documents/customers/customer_ledger_store.h"

#include <stdexcept>

#include "records/sales_bills/sales_bill_store.h"

namespace vl::customer_ledger {

namespace {

// Runs before either store call, so an invoice's id can't be looked up or updated as if it were a
// sales bill's.
void need_sales_bill(std::string_view kind) {
    if (kind != kSalesBill) throw std::invalid_argument("unknown bill kind");
}

}  // namespace

std::optional<Row> find_customer(Db& db, int64_t customer_id, int64_t company_id) {
    return db.query_one("SELECT * FROM customers WHERE id = ? AND company_id = ?", {customer_id, company_id});
}

std::vector<records::SalesBill> customer_sales_bills(Db& db, int64_t company_id, int64_t customer_id) {
    return sales_bill_store::of_customer(db, company_id, customer_id);
}

std::optional<records::SalesBill> find_bill(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id) {
    need_sales_bill(kind);
    return sales_bill_store::find(db, bill_id, company_id);
}

void set_bill_status(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id, std::string_view status) {
    need_sales_bill(kind);
    sales_bill_store::set_receipt_status(db, bill_id, company_id, status);
}

bool reminders_on(Db& db, int64_t company_id) {
    auto v = db.scalar("SELECT reminders_on FROM companies WHERE id = ?", {company_id});
    // A null counts as off, and so does any number but 1.
    return !v.is_null() && v.as_int() == 1;
}

}  // namespace vl::customer_ledger
