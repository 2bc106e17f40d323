// Tables written: expenses, expense_categories.
#include "records/expenses/expense_store.h"

#include <stdexcept>
#include <tuple>

#include "core/base/text_norm.h"
#include "records/base/cursor.h"
#include "records/base/stored.h"

namespace vl::expense_store {

namespace {

// Reads columns by name, so the query must select all of these; both callers use SELECT *. An
// amount that cannot be read throws, which fails the whole list rather than dropping one expense.
Expense expense_of(const Row& r) {
    Expense e;
    e.id = r.i("id");
    e.company_id = r.i("company_id");
    e.expense_date = stored::text(r["expense_date"]);
    e.category = stored::text(r["category"]);
    e.currency = stored::text(r["currency"]);
    e.amount = stored::amount(r["amount"]);
    e.payment_mode = stored::text(r["payment_mode"]);
    e.notes = stored::text(r["notes"]);
    e.created_at = stored::text(r["created_at"]);
    return e;
}

// Keeps the order of the rows, so the ORDER BY of the calling query is the order the caller sees.
std::vector<Expense> expenses_of(const std::vector<Row>& rows) {
    std::vector<Expense> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(expense_of(r));
    return out;
}

}  // namespace

bool built_in_category(const std::string& name) {
    // Lowering the name first makes "Rent" and "RENT" both built in, so neither gets stored as a
    // category of the company. Spaces are not trimmed.
    std::string l = text::ascii_lower(name);
    return l == "rent" || l == "other" || l == "salary" || l == "transport" || l == "electricity";
}

int64_t create(Db& db, int64_t company_id, const Expense& e) {
    // Checked before anything is written, because the expense and its category name are two
    // inserts that must be kept or rolled back together.
    stored::need_transaction(db, "expense_store::create");
    // The company comes from the argument, not from the draft's company_id, and the draft's id and
    // created_at are not written. The amount is bound as a double.
    db.execute("INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode, notes) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               {company_id, e.expense_date, e.category, e.currency, e.amount.to_double(), e.payment_mode, e.notes});
    // Must be taken before the category insert below, which would replace the connection's last
    // inserted id with its own.
    int64_t id = db.last_insert_id();
    // The first expense under "Fuel" stores the name; a second one finds it and adds nothing.
    if (!built_in_category(e.category) &&
        !db.query_one("SELECT 1 FROM expense_categories WHERE company_id = ? AND name = ?", {company_id, e.category}))
        db.execute("INSERT INTO expense_categories (company_id, name) VALUES (?, ?)", {company_id, e.category});
    return id;
}

std::vector<Expense> latest(Db& db, int64_t company_id, int limit) {
    return expenses_of(db.query("SELECT * FROM expenses WHERE company_id = ? ORDER BY expense_date DESC, id DESC LIMIT ?",
                                {company_id, limit}));
}

std::vector<std::string> categories(Db& db, int64_t company_id) {
    std::vector<std::string> out;
    for (const auto& r : db.query("SELECT name FROM expense_categories WHERE company_id = ? ORDER BY name", {company_id}))
        out.push_back(r.at(0).as_text());
    return out;
}

std::vector<Expense> in_period(Db& db, int64_t company_id, const std::string& start, const std::string& end) {
    // Dates are compared as text, which agrees with calendar order only while the bounds and the
    // stored dates are in ISO form.
    return expenses_of(db.query("SELECT * FROM expenses WHERE company_id = ? AND expense_date >= ? AND expense_date <= ? "
                                "ORDER BY expense_date, id",
                                {company_id, start, end}));
}

// Reads the period once and adds each expense into three groupings: day with category and
// currency, month with currency, and currency alone. Currencies are never mixed or converted.
Report report(Db& db, int64_t company_id, const std::string& start, const std::string& end) {
    Report r;
    r.start = start;
    r.end = end;
    // The key order is what sorts the report's rows, since a map is walked in key order; no later
    // sort is done.
    std::map<std::tuple<std::string, std::string, std::string>, Decimal> by_day;  // date, category, currency
    std::map<std::pair<std::string, std::string>, Decimal> by_month;
    for (const auto& e : in_period(db, company_id, start, end)) {
        // Expenses sharing date, category and currency merge: 100 and 50 INR of rent on one day
        // become a single row of 150. A missing key starts from a zero Decimal.
        by_day[{e.expense_date, e.category, e.currency}] += e.amount;
        // The first seven characters of an ISO date are its month: 2024-03-15 gives 2024-03.
        by_month[{e.expense_date.substr(0, 7), e.currency}] += e.amount;
        r.totals[e.currency] += e.amount;
    }
    // ReportRow holds currency before category while the key has them the other way round, hence
    // element 2 before element 1.
    for (const auto& [k, a] : by_day) r.rows.push_back({std::get<0>(k), std::get<2>(k), std::get<1>(k), a});
    for (const auto& [k, a] : by_month) r.monthly.push_back({k.first, k.second, a});
    return r;
}

void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each) {
    // The numbers passed to the cursor below are positions in this column list, so the two must
    // change together.
    stored::Cursor c(db,
                     "SELECT id, category, amount, payment_mode, currency, expense_date, notes "
                     "FROM expenses WHERE company_id = ? ORDER BY id",
                     {company_id});
    // One record serves all rows and every field is overwritten each time; a callback that keeps
    // anything past its call must copy it.
    ForBooks r;
    while (c.next()) {
        r.id = c.integer(0);
        r.category = c.text(1);
        r.amount = stored::floating(c, 2);
        r.payment_mode = c.text(3);
        r.currency = c.text(4);
        r.expense_date = c.text(5);
        r.notes = c.text(6);
        each(r);
    }
}

void each_amount_in_period(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                           const std::function<void(const std::string& currency, const Decimal& amount)>& each) {
    // Cutting the stored date to ten characters keeps an expense on the last day in range even
    // when a time follows its date.
    stored::Cursor c(db,
                     "SELECT currency, amount FROM expenses WHERE company_id = ?1 AND "
                     "substr(expense_date, 1, 10) BETWEEN ?2 AND ?3 ORDER BY expense_date, id",
                     {company_id, start, end});
    while (c.next()) each(c.text(0), stored::floating(c, 1));
}

Decimal rupee_total_between(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    Decimal sum;
    // NULLIF turns an empty currency into null and COALESCE turns null into INR, so both count as
    // rupees. Expenses in other currencies are left out, not converted.
    for (const auto& r : db.query(
             "SELECT amount FROM expenses WHERE company_id = ? AND COALESCE(NULLIF(currency, ''), 'INR') = 'INR' "
             "AND substr(expense_date, 1, 10) BETWEEN ? AND ?",
             {company_id, std::string(start), std::string(end)}))
        sum += stored::amount_or_zero(r["amount"]);
    return sum;
}

}  // namespace vl::expense_store
