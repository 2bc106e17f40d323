// Tables written: sales_bills (status).
#include "documents/customers/customer_ledger_store.h"

#include <stdexcept>


namespace vl::customer_ledger {

namespace {

const char* bill_table(std::string_view kind) {
    if (kind == kSalesBill) return "sales_bills";
    throw std::invalid_argument("unknown bill kind");
}

}  // namespace

std::optional<Row> find_customer(Db& db, int64_t customer_id, int64_t company_id) {
    return db.query_one("SELECT * FROM customers WHERE id = ? AND company_id = ?", {customer_id, company_id});
}

std::vector<Row> customer_sales_bills(Db& db, int64_t company_id, int64_t customer_id) {
    return db.query(
        "SELECT * FROM sales_bills WHERE company_id = ? AND customer_id = ? ORDER BY bill_date DESC, id DESC",
        {company_id, customer_id});
}

std::optional<Row> find_bill(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id) {
    return db.query_one("SELECT * FROM " + std::string(bill_table(kind)) + " WHERE id = ? AND company_id = ?",
                        {bill_id, company_id});
}

void set_bill_status(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id, std::string_view status) {
    db.execute("UPDATE " + std::string(bill_table(kind)) + " SET status = ? WHERE id = ? AND company_id = ?",
               {status, bill_id, company_id});
}

bool reminders_on(Db& db, int64_t company_id) {
    auto v = db.scalar("SELECT reminders_on FROM companies WHERE id = ?", {company_id});
    return !v.is_null() && v.as_int() == 1;
}

}  // namespace vl::customer_ledger
