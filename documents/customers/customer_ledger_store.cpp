// Tables written: customer_payments (insert), sales_bills (status).
#include "documents/customers/customer_ledger_store.h"

#include <stdexcept>


namespace vl::customer_ledger {

namespace {

const char* link_column(std::string_view kind) {
    if (kind == kInvoice) return "invoice_id";
    if (kind == kSalesBill) return "sales_bill_id";
    throw std::invalid_argument("unknown bill kind");
}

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

std::unordered_map<int64_t, Decimal> recorded_by_bill(Db& db, int64_t company_id, std::string_view kind) {
    const std::string col = link_column(kind);
    std::unordered_map<int64_t, Decimal> out;
    for (const auto& r : db.query("SELECT " + col + " AS bill, amount FROM customer_payments WHERE company_id = ? AND " +
                                      col + " IS NOT NULL",
                                  {company_id}))
        out[r.i("bill")] += Decimal::from_double(r.d("amount"));
    return out;
}

Decimal recorded_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    const std::string col = link_column(kind);
    Decimal sum;
    for (const auto& r :
         db.query("SELECT amount FROM customer_payments WHERE company_id = ? AND " + col + " = ?", {company_id, bill_id}))
        sum += Decimal::from_double(r.d("amount"));
    return sum;
}

std::vector<Row> customer_payments(Db& db, int64_t company_id, int64_t customer_id) {
    return db.query(
        "SELECT p.*, COALESCE(i.invoice_no, s.bill_no, 'Deleted bill') AS bill_no, "
        "COALESCE(i.currency, s.currency, '') AS currency "
        "FROM customer_payments p "
        "LEFT JOIN invoices i ON i.id = p.invoice_id "
        "LEFT JOIN sales_bills s ON s.id = p.sales_bill_id "
        "WHERE p.company_id = ? AND p.customer_id = ? ORDER BY p.payment_date DESC, p.id DESC",
        {company_id, customer_id});
}

std::optional<Row> find_bill(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id) {
    return db.query_one("SELECT * FROM " + std::string(bill_table(kind)) + " WHERE id = ? AND company_id = ?",
                        {bill_id, company_id});
}

int64_t insert_payment(Db& db, int64_t company_id, const NewPayment& p) {
    const bool invoice = p.kind == kInvoice;
    if (!invoice && p.kind != kSalesBill) throw std::invalid_argument("unknown bill kind");
    db.execute(
        "INSERT INTO customer_payments (company_id, customer_id, invoice_id, sales_bill_id, amount, payment_date, "
        "method, reference, notes) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {company_id, p.customer_id, invoice ? Value(p.bill_id) : Value(), invoice ? Value() : Value(p.bill_id),
         p.amount, p.payment_date, p.method, p.reference, p.notes});
    return db.last_insert_id();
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
