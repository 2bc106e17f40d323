// Tables written: quotations, quotation_items.
#include "records/quotations/quotation_store.h"

#include <algorithm>
#include <cstdio>

#include "records/base/stored.h"

namespace vl::quotation_store {

namespace {

using stored::need_transaction;

// Columns are read by name, so the row has to come from a SELECT that gives all of them. A
// quantity, rate or amount that cannot be read throws stored::BadStoredValue and stops the whole
// find.
QuotationLine line_of(const Row& r) {
    QuotationLine l;
    l.id = r.i("id");
    l.product_id = stored::id(r["product_id"]);
    l.description = stored::text(r["description"]);
    l.hsn_code = stored::text(r["hsn_code"]);
    l.unit = stored::text(r["unit"]);
    l.quantity = stored::number(r["quantity"]);
    l.gst_rate = stored::number(r["gst_rate"]);
    l.rate = stored::amount(r["rate"]);
    return l;
}

// Fills the header alone and leaves `lines` empty; find adds them from the second table. The
// status is taken as stored and is not checked against the four known words.
Quotation quotation_of(const Row& r) {
    Quotation q;
    q.id = r.i("id");
    q.company_id = r.i("company_id");
    q.customer_id = stored::id(r["customer_id"]);
    q.quote_no = stored::text(r["quote_no"]);
    q.quote_date = stored::text(r["quote_date"]);
    q.valid_until = stored::text(r["valid_until"]);
    q.currency = stored::text(r["currency"]);
    q.customer.name = stored::text(r["customer_name"]);
    q.customer.address = stored::text(r["customer_address"]);
    q.customer.phone = stored::text(r["customer_phone"]);
    q.customer.email = stored::text(r["customer_email"]);
    q.customer.gst = stored::text(r["customer_gst"]);
    q.customer.country = stored::text(r["customer_country"]);
    q.customer.state = stored::text(r["customer_state"]);
    q.customer.city = stored::text(r["customer_city"]);
    q.notes = stored::text(r["notes"]);
    q.status = stored::text(r["status"]);
    q.invoice_id = stored::id(r["invoice_id"]);
    q.created_at = stored::text(r["created_at"]);
    return q;
}

// A missing id is bound as an empty Value, so the column holds null and stored::id reads it back
// as no id, where a 0 would look like a reference.
Value optional_id(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); }

}  // namespace

std::optional<Quotation> find(Db& db, int64_t company_id, int64_t quotation_id) {
    // The company is part of the condition, so another company's quotation id answers none, just
    // as an unknown id does. The lines can then be read by q.id without asking for the company
    // again.
    auto r = db.query_one("SELECT * FROM quotations WHERE id = ? AND company_id = ?", {quotation_id, company_id});
    if (!r) return std::nullopt;
    Quotation q = quotation_of(*r);
    for (const Row& row : db.query("SELECT * FROM quotation_items WHERE quotation_id = ? ORDER BY id", {q.id}))
        q.lines.push_back(line_of(row));
    return q;
}

std::vector<Listed> list(Db& db, int64_t company_id) {
    std::vector<Listed> out;
    // The database adds the lines itself, so a long list loads no line rows. SUM over no rows is
    // null, which COALESCE makes 0. The 100.0 keeps the division fractional for a rate stored as
    // an integer: 2 x 500 at 18 gives 1000 x 1.18 = 1180, where 18 / 100 in integers would be 0.
    for (const Row& r : db.query(
             "SELECT q.id, q.quote_no, q.quote_date, q.valid_until, q.currency, q.customer_name, q.status, "
             "COALESCE((SELECT SUM(quantity * rate * (1 + gst_rate / 100.0)) FROM quotation_items "
             "WHERE quotation_id = q.id), 0) AS total FROM quotations q WHERE q.company_id = ? "
             "ORDER BY q.quote_date DESC, q.id DESC",
             {company_id})) {
        Listed l;
        l.id = r.at(0).as_int();
        l.quote_no = stored::text(r.at(1));
        l.quote_date = stored::text(r.at(2));
        l.valid_until = stored::text(r.at(3));
        l.currency = stored::text(r.at(4));
        l.customer_name = stored::text(r.at(5));
        l.status = stored::text(r.at(6));
        l.total = stored::floating(stored::number(r.at(7)));
        out.push_back(std::move(l));
    }
    return out;
}

// The year starts in April: 2026-02-10 has month 2, so the start is 2025 and the text "2025-26".
// The date must have digits at positions 0-3 and 5-6, since std::stoi throws on anything else.
std::string financial_year_text(std::string_view iso_date) {
    int y = std::stoi(std::string(iso_date.substr(0, 4)));
    int m = std::stoi(std::string(iso_date.substr(5, 2)));
    int start = m >= 4 ? y : y - 1;
    char buf[16];
    // The remainder keeps the second part at two digits across a century: a start of 2099 gives
    // "2099-00".
    std::snprintf(buf, sizeof buf, "%04d-%02d", start, (start + 1) % 100);
    return buf;
}

std::string next_number(Db& db, int64_t company_id, std::string_view iso_date) {
    const std::string prefix = "QT/" + financial_year_text(iso_date) + "/";
    // Starting from 0 makes the first number of a financial year end in 0001.
    int64_t best = 0;
    // GLOB counts case and narrows the scan; the digits are checked here.
    for (const Row& r : db.query("SELECT quote_no FROM quotations WHERE company_id = ? AND quote_no GLOB ?",
                                 {company_id, prefix + "[0-9]*"})) {
        const std::string n = r.s("quote_no");
        if (n.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string digits = n.substr(prefix.size());
        // The pattern asks for one digit and then anything, so "0012-A" gets this far and is
        // dropped here. At most 18 digits always fit an int64_t, so std::stoll cannot overflow,
        // nor can best + 1.
        if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Counters are compared as numbers, since as text "10000" would sort before "9999".
        best = std::max<int64_t>(best, std::stoll(digits));
    }
    char buf[32];
    // Four is the least width, not a limit: 12 becomes 0013, and 9999 is followed by 10000.
    std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(best + 1));
    return prefix + buf;
}

// Reads for search.

std::vector<Named> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit) {
    std::vector<Named> out;
    for (const auto& r : db.query("SELECT id, quote_no, quote_date FROM quotations WHERE company_id = ? AND quote_no "
                                  "LIKE ? ESCAPE '\\' ORDER BY quote_date DESC, id DESC LIMIT ?",
                                  {company_id, pattern, limit}))
        out.push_back({r.i("id"), r.s("quote_no"), r.s("quote_date")});
    return out;
}

// ---------------------------------------------------------------- writes

int64_t create(Db& db, int64_t company_id, const Quotation& draft) {
    // The check comes before the first insert, so the quotation and its lines are stored or rolled
    // back together.
    need_transaction(db, "quotation_store::create");
    const auto& c = draft.customer;
    // invoice_id and created_at are not named, so the columns' defaults stand; whatever the draft
    // holds in them, or in its own id and company_id, is passed over.
    db.execute("INSERT INTO quotations (company_id, customer_id, quote_no, quote_date, valid_until, currency, "
               "customer_name, customer_address, customer_phone, customer_email, customer_gst, customer_country, "
               "customer_state, customer_city, notes, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {company_id, optional_id(draft.customer_id), draft.quote_no, draft.quote_date, draft.valid_until,
                draft.currency, c.name, c.address, c.phone, c.email, c.gst, c.country, c.state, c.city, draft.notes,
                draft.status});
    // Taken before the lines go in, because each line's insert moves the last insert id on.
    const int64_t id = db.last_insert_id();
    for (const QuotationLine& l : draft.lines)
        db.execute("INSERT INTO quotation_items (quotation_id, product_id, description, hsn_code, quantity, unit, "
                   "rate, gst_rate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, optional_id(l.product_id), l.description, l.hsn_code, l.quantity, l.unit, l.rate.to_double(),
                    l.gst_rate});
    settle(db, company_id, id);
    return id;
}

int64_t set_status(Db& db, int64_t company_id, int64_t quotation_id, std::string_view status,
                   std::optional<int64_t> invoice_id) {
    need_transaction(db, "quotation_store::set_status");
    // Without an invoice id the stored one is left alone, so setting a converted quotation back to
    // "Pending" keeps its invoice and Quotation::converted() stays true.
    const int64_t changed =
        invoice_id ? db.execute("UPDATE quotations SET status = ?, invoice_id = ? WHERE id = ? AND company_id = ?",
                                {status, *invoice_id, quotation_id, company_id})
                   : db.execute("UPDATE quotations SET status = ? WHERE id = ? AND company_id = ?",
                                {status, quotation_id, company_id});
    settle(db, company_id, quotation_id);
    return changed;
}

void settle(Db&, int64_t, int64_t) {}

}  // namespace vl::quotation_store
