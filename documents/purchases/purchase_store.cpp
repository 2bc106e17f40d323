/*
 * Reads and writes purchase entries with plain SQL and adds up their money without binary drift.
 * Item amounts are stored as doubles, so totals pass through Sum, which counts whole paise where
 * it can and falls back to Decimal, and become doubles again only at the end. The list and the
 * register each run two queries, one for the item sums grouped by entry and one for the entries,
 * and join them in memory by entry id. Inserting an entry must come before its items, which need
 * its id.
 */
#include "documents/purchases/purchase_store.h"

#include <memory>
#include <cmath>
#include <unordered_map>

#include "core/numbering/numbering.h"

namespace vl::purchase_store {

namespace {

// An exact sum of stored amounts. Amounts kept to paise (all below 10^13)
// are counted in whole paise, which is the value their shortest text reads
// without the text round trip; anything else (more places, huge values) is
// added as a decimal. Long lists stay fast and every paisa is kept.
struct Sum {
    long long paise = 0;
    Decimal rest;
    // Takes the fast path only when the value survives the trip through paise: 12.34 gives 1234
    // and 1234 / 100 is 12.34 again, while 0.125 gives 12 and 0.12 differs, so it goes to the
    // decimal part.
    void add(double v) {
        // Below this bound the value in paise stays under 10^15, within the range where a double
        // holds every whole number exactly.
        if (std::fabs(v) < 1e13) {
            double p = std::nearbyint(v * 100);
            if (p / 100 == v) {
                paise += static_cast<long long>(p);
                return;
            }
        }
        rest += Decimal::from_double(v);
    }
    // The paise count is scaled by 10^-2, so 1234 adds 12.34 to whatever went the decimal way.
    Decimal value() const { return rest + Decimal::from_parts(paise, -2); }
};
// Converts one stored amount by the same rule as the sums, so a round-off added to them is read in
// the same way.
Decimal dec(double v) {
    Sum s;
    s.add(v);
    return s.value();
}

// The four per-row sums of each entry of a company (only entries that have rows).
struct Sums {
    Sum taxable, cgst, sgst, igst;
    Decimal all() const { return taxable.value() + cgst.value() + sgst.value() + igst.value(); }
};

// The condition is pasted into the SQL, so it must be fixed text with "?" marks and use the alias
// e for the entry; the values go in params, in the order of the marks.
std::unordered_map<int64_t, Sums> sums_by_entry(Db& db, const std::string& where, const Params& params) {
    std::unordered_map<int64_t, Sums> out;
    auto rows = db.query("SELECT t.purchase_id, t.taxable, t.cgst, t.sgst, t.igst FROM purchase_entry_items t "
                         "JOIN purchase_entries e ON e.id = t.purchase_id WHERE " + where,
                         params);
    for (const auto& r : rows) {
        // The first row of an entry creates its zeroed sums; an entry without rows gets no key,
        // and callers must allow for that.
        Sums& s = out[r.at(0).as_int()];
        s.taxable.add(r.at(1).as_double());
        s.cgst.add(r.at(2).as_double());
        s.sgst.add(r.at(3).as_double());
        s.igst.add(r.at(4).as_double());
    }
    return out;
}

}  // namespace

// Looks up by entry id alone, so the caller must already know that the entry belongs to its
// company. With no rows the result is the round-off itself.
Decimal entry_total(Db& db, int64_t entry_id, double round_off) {
    Sum total;
    for (const auto& r : db.query("SELECT taxable, cgst, sgst, igst FROM purchase_entry_items WHERE purchase_id = ?",
                                  {entry_id}))
        for (size_t i = 0; i < 4; ++i) total.add(r.at(i).as_double());
    total.add(round_off);
    return total.value();
}

std::vector<Row> list(Db& db, int64_t company_id) {
    auto sums = sums_by_entry(db, "e.company_id = ?", {company_id});
    // The 0.0 placeholder reserves the total column and must stay last in the select, because the
    // loop below overwrites the last value of each row.
    auto rows = db.query("SELECT e.*, s.name AS supplier, 0.0 AS total FROM purchase_entries e "
                         "LEFT JOIN suppliers s ON s.id = e.supplier_id WHERE e.company_id = ? "
                         "ORDER BY e.purchase_date DESC, e.id DESC",
                         {company_id});
    std::vector<Row> out;
    out.reserve(rows.size());
    std::shared_ptr<const std::vector<std::string>> cols;
    for (auto& r : rows) {
        // The column names are copied once, from the first row, and shared by all the rebuilt
        // rows.
        if (!cols) cols = std::make_shared<const std::vector<std::string>>(r.columns());
        Decimal total = dec(r.d("round_off"));
        auto it = sums.find(r.i("id"));
        if (it != sums.end()) total += it->second.all();
        std::vector<Value> vals = r.values();
        vals.back() = Value(total.to_double());
        out.emplace_back(cols, std::move(vals));
    }
    return out;
}

// The left join keeps an entry whose supplier row is missing; its supplier columns are then null.
std::optional<Row> find(Db& db, int64_t company_id, int64_t entry_id) {
    return db.query_one("SELECT e.*, s.name AS supplier, s.address AS address, s.phone AS phone, s.gst AS gst, "
                        "s.state AS state FROM purchase_entries e LEFT JOIN suppliers s ON s.id = e.supplier_id "
                        "WHERE e.id = ? AND e.company_id = ?",
                        {entry_id, company_id});
}

// Not limited to a company: check the entry with find first.
std::vector<Row> items(Db& db, int64_t entry_id) {
    return db.query("SELECT * FROM purchase_entry_items WHERE purchase_id = ? ORDER BY id", {entry_id});
}

bool purchase_no_taken(Db& db, int64_t company_id, const std::string& purchase_no) {
    return db.query_one("SELECT 1 FROM purchase_entries WHERE company_id = ? AND purchase_no = ?",
                        {company_id, purchase_no})
        .has_value();
}

std::vector<Row> suppliers(Db& db, int64_t company_id) {
    return db.query("SELECT id, name, gst, state, phone, email, address, city FROM suppliers WHERE company_id = ? "
                    "ORDER BY name, id",
                    {company_id});
}

std::vector<Row> active_products(Db& db, int64_t company_id) {
    return db.query("SELECT id, name, unit, purchase_price, hsn_code FROM products WHERE company_id = ? "
                    "AND is_active = 1 ORDER BY name, id",
                    {company_id});
}

std::optional<Row> active_product(Db& db, int64_t company_id, int64_t product_id) {
    return db.query_one("SELECT * FROM products WHERE id = ? AND company_id = ? AND is_active = 1",
                        {product_id, company_id});
}

int64_t insert_entry(Db& db, int64_t company_id, const NewEntry& e) {
    db.execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, currency, notes, "
               "round_off, entry_no, include_signature, number_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {company_id, e.supplier_id, e.purchase_no, e.purchase_date, e.currency, e.notes, e.round_off,
                e.entry_no, e.include_signature ? 1 : 0, bill_numbers::normalise(e.entry_no)});
    // Must be read before any other insert on this connection, which would replace the id.
    return db.last_insert_id();
}

int64_t insert_item(Db& db, int64_t entry_id, const NewItem& t) {
    db.execute("INSERT INTO purchase_entry_items (purchase_id, product_id, description, quantity, unit, rate, "
               "gst_rate, taxable, cgst, sgst, igst, hsn_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {entry_id, t.product_id ? Value(*t.product_id) : Value(), t.description, t.quantity, t.unit, t.rate,
                t.gst_rate, t.taxable, t.cgst, t.sgst, t.igst, t.hsn_code});
    return db.last_insert_id();
}

void set_attachment(Db& db, int64_t company_id, int64_t entry_id, const std::string& stored_name,
                    const std::string& display_name) {
    // An entry of another company matches no row, and the call then changes nothing without
    // reporting it.
    db.execute("UPDATE purchase_entries SET attachment_file = ?, attachment_name = ? WHERE id = ? AND company_id = ?",
               {stored_name, display_name, entry_id, company_id});
}

std::vector<RegisterRow> register_rows(Db& db, int64_t company_id, const std::string& start, const std::string& end) {
    // Both queries must use the same company and date condition, or entries would appear without
    // their sums. Dates compare as text, which follows the calendar because ISO dates are
    // zero-padded.
    auto sums = sums_by_entry(db, "e.company_id = ? AND e.purchase_date >= ? AND e.purchase_date <= ?",
                              {company_id, start, end});
    auto rows = db.query("SELECT e.id, e.purchase_date, e.entry_no, e.purchase_no, e.round_off, s.name, s.gst, s.state "
                         "FROM purchase_entries e LEFT JOIN suppliers s ON s.id = e.supplier_id "
                         "WHERE e.company_id = ? AND e.purchase_date >= ? AND e.purchase_date <= ? "
                         "ORDER BY e.purchase_date, e.id",
                         {company_id, start, end});
    std::vector<RegisterRow> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        // Fields are read by position, so this block must follow the column order of the select
        // above.
        RegisterRow g;
        g.date = r.at(1).as_text();
        g.entry_no = r.at(2).as_text();
        g.bill_no = r.at(3).as_text();
        g.round_off = r.at(4).as_double();
        g.supplier = r.at(5).as_text();
        g.gst = r.at(6).as_text();
        g.state = r.at(7).as_text();
        // Stays all zero for an entry without item rows, whose total is then only its round-off.
        Sums s;
        auto it = sums.find(r.at(0).as_int());
        if (it != sums.end()) s = it->second;
        g.taxable = s.taxable.value().to_double();
        g.cgst = s.cgst.value().to_double();
        g.sgst = s.sgst.value().to_double();
        g.igst = s.igst.value().to_double();
        // Adds the exact sums and rounds once, rather than adding the doubles already written to
        // the columns.
        g.total = round_double((s.all() + dec(g.round_off)).to_double(), 2);
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace vl::purchase_store
