/*
 * Stores quotations in SQL and reads them back, and works out their totals and running numbers. A
 * new quotation takes its number from next_number, which scans the stored ones, and insert then
 * writes that number with the header and item rows. Both steps belong in one caller-held
 * transaction, since a number is not reserved until its row exists. Later status changes update
 * the header row alone.
 */
#include "documents/quotations/quotation_store.h"

#include <cstdio>

#include "core/money/decimal.h"

namespace vl::quotation_store {

std::optional<Row> find(Db& db, int64_t company_id, int64_t quotation_id) {
    return db.query_one("SELECT * FROM quotations WHERE id = ? AND company_id = ?", {quotation_id, company_id});
}

// Filters by quotation id alone, so the company check has to come from find beforehand.
std::vector<Row> items(Db& db, int64_t quotation_id) {
    return db.query("SELECT * FROM quotation_items WHERE quotation_id = ? ORDER BY id", {quotation_id});
}

std::vector<Row> list(Db& db, int64_t company_id) {
    // The sum repeats the formula in total(), so change both together. Dividing by 100.0 forces
    // real arithmetic: an integer rate of 18 over 100 would give 0.
    return db.query(
        "SELECT q.*, COALESCE((SELECT SUM(quantity * rate * (1 + gst_rate / 100.0)) FROM quotation_items "
        "WHERE quotation_id = q.id), 0) AS total FROM quotations q WHERE q.company_id = ? "
        "ORDER BY q.quote_date DESC, q.id DESC",
        {company_id});
}

double total(const std::vector<Row>& rows) {
    double sum = 0;
    for (const Row& r : rows) sum += r.d("quantity") * r.d("rate") * (1 + r.d("gst_rate") / 100);
    return sum;
}

std::string financial_year_text(std::string_view iso_date) {
    int y = std::stoi(std::string(iso_date.substr(0, 4)));
    int m = std::stoi(std::string(iso_date.substr(5, 2)));
    // January to March belong to the year that began the previous April: 2027-03-31 gives start
    // 2026 and "2026-27". The modulo keeps two digits at a century, as in "2099-00".
    int start = m >= 4 ? y : y - 1;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", start, (start + 1) % 100);
    return buf;
}

std::string next_number(Db& db, int64_t company_id, std::string_view iso_date) {
    const std::string prefix = "QT/" + financial_year_text(iso_date) + "/";
    int64_t best = 0;
    // GLOB counts case and narrows the scan; the digits are checked here.
    for (const Row& r : db.query("SELECT quote_no FROM quotations WHERE company_id = ? AND quote_no GLOB ?",
                                 {company_id, prefix + "[0-9]*"})) {
        const std::string n = r.s("quote_no");
        if (n.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = n.substr(prefix.size());
        // The pattern only proves that one digit follows the prefix, so "0010A" reaches this check
        // and is skipped. Eighteen digits always fit in int64_t, so std::stoll cannot overflow.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Compares as numbers, because as text "9999" would sort above "10000". Gaps are not
        // refilled: 0001 and 0007 lead to 0008.
        best = std::max<int64_t>(best, std::stoll(digits));
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(best + 1));
    return prefix + buf;
}

int64_t insert(Db& db, int64_t company_id, const std::string& number, const Quotation& q) {
    const Customer& c = q.customer;
    db.execute("INSERT INTO quotations (company_id, customer_id, quote_no, quote_date, valid_until, currency, "
               "customer_name, customer_address, customer_phone, customer_email, customer_gst, customer_country, "
               "customer_state, customer_city, notes, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
               "'Pending')",
               {company_id, c.id, number, q.quote_date, q.valid_until, q.currency, c.name, c.address, c.phone,
                c.email, c.gst, c.country, c.state, c.city, q.notes});
    // Read before the item inserts, which would replace the last inserted id.
    const int64_t id = db.last_insert_id();
    for (const Item& it : q.items)
        db.execute("INSERT INTO quotation_items (quotation_id, product_id, description, hsn_code, quantity, unit, "
                   "rate, gst_rate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, it.product_id, it.description, it.hsn_code, it.quantity, it.unit, it.rate, it.gst_rate});
    return id;
}

void set_status(Db& db, int64_t company_id, int64_t quotation_id, std::string_view status,
                std::optional<int64_t> invoice_id) {
    // Without an invoice id the stored invoice_id stays as it was; it is not cleared.
    if (invoice_id)
        db.execute("UPDATE quotations SET status = ?, invoice_id = ? WHERE id = ? AND company_id = ?",
                   {status, *invoice_id, quotation_id, company_id});
    else
        db.execute("UPDATE quotations SET status = ? WHERE id = ? AND company_id = ?",
                   {status, quotation_id, company_id});
}

}  // namespace vl::quotation_store
