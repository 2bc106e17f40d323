// Tables written: purchase_entries, purchase_entry_items, stock_movements
// (through records/stock).
#include "records/purchases/purchase_store.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/money/rounding.h"
#include "core/numbering/numbering.h"
#include "records/base/cursor.h"
#include "records/base/kept_rows.h"
#include "records/base/paise_sums.h"
#include "records/base/stored.h"
#include "records/stock/stock_movements.h"

namespace vl::purchase_store {

namespace {

using stored::need_transaction;

using stored::Sum;

// The four per-row sums of each entry of a company (only entries that have rows).
struct Sums {
    Sum taxable, cgst, sgst, igst;
    // Leaves out the round-off, which is a header figure, so callers add it themselves. Rows worth
    // 1000 taxable with 90 CGST, 90 SGST and no IGST give 1180.
    Decimal all() const { return taxable.value() + cgst.value() + sgst.value() + igst.value(); }
};

// `where` is joined into the SQL as text, so it may hold only fixed conditions on the alias `e`,
// with every value passed through `params`. The inner join means an entry without item rows gets
// no key in the map. Callers must look it up with find() and treat a miss as zero.
std::unordered_map<int64_t, Sums> sums_by_entry(Db& db, const std::string& where, const Params& params) {
    std::unordered_map<int64_t, Sums> out;
    auto rows = db.query("SELECT t.purchase_id, t.taxable, t.cgst, t.sgst, t.igst FROM purchase_entry_items t "
                         "JOIN purchase_entries e ON e.id = t.purchase_id WHERE " + where,
                         params);
    for (const auto& r : rows) {
        // operator[] makes a fresh Sums at an entry's first row and returns the same one for later
        // rows, so the rows of an entry need not arrive together.
        Sums& s = out[r.at(0).as_int()];
        s.taxable.add(r.at(1));
        s.cgst.add(r.at(2));
        s.sgst.add(r.at(3));
        s.igst.add(r.at(4));
    }
    return out;
}

// Columns are read by name because lines_of selects `*`, so the table's column order does not
// matter here. Quantity and GST rate are read as plain numbers, while the rate, taxable value and
// taxes are read as amounts, the same split create() makes when it writes them.
PurchaseLine line_of(const Row& r) {
    PurchaseLine l;
    l.id = r.i("id");
    l.product_id = stored::id(r["product_id"]);
    l.description = stored::text(r["description"]);
    l.unit = stored::text(r["unit"]);
    l.hsn_code = stored::text(r["hsn_code"]);
    l.quantity = stored::number(r["quantity"]);
    l.gst_rate = stored::number(r["gst_rate"]);
    l.rate = stored::amount(r["rate"]);
    l.taxable = stored::amount(r["taxable"]);
    l.cgst = stored::amount(r["cgst"]);
    l.sgst = stored::amount(r["sgst"]);
    l.igst = stored::amount(r["igst"]);
    return l;
}

// There is no company in this condition, so the caller must first have checked that the entry
// belongs to the company, as find() does. Id order is the order in which create() inserted the
// lines.
std::vector<PurchaseLine> lines_of(Db& db, int64_t entry_id) {
    std::vector<PurchaseLine> out;
    for (const auto& r : db.query("SELECT * FROM purchase_entry_items WHERE purchase_id = ? ORDER BY id", {entry_id}))
        out.push_back(line_of(r));
    return out;
}

// No product is stored as NULL rather than 0. settle() skips lines by `product_id IS NOT NULL`, so
// a 0 here would be taken for a product.
Value optional_id(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); }

}  // namespace

// The left join keeps an entry readable when its supplier row is absent. The header is fetched
// first with the company in its condition, and only a match goes on to read the lines.
std::optional<Purchase> find(Db& db, int64_t company_id, int64_t entry_id) {
    auto r = db.query_one("SELECT e.*, s.name AS supplier, s.address AS address, s.phone AS phone, s.gst AS gst, "
                          "s.state AS state FROM purchase_entries e LEFT JOIN suppliers s ON s.id = e.supplier_id "
                          "WHERE e.id = ? AND e.company_id = ?",
                          {entry_id, company_id});
    if (!r) return std::nullopt;
    Purchase p;
    p.id = r->i("id");
    p.company_id = r->i("company_id");
    p.supplier_id = r->i("supplier_id");
    p.purchase_no = stored::text((*r)["purchase_no"]);
    p.entry_no = stored::text((*r)["entry_no"]);
    p.purchase_date = stored::text((*r)["purchase_date"]);
    p.currency = stored::text((*r)["currency"]);
    p.notes = stored::text((*r)["notes"]);
    p.round_off = stored::amount((*r)["round_off"]);
    p.include_signature = stored::flag((*r)["include_signature"], true);
    p.attachment_file = stored::text((*r)["attachment_file"]);
    p.attachment_name = stored::text((*r)["attachment_name"]);
    p.import_source = stored::text((*r)["import_source"]);
    p.created_at = stored::text((*r)["created_at"]);
    // A null name leaves the field as Purchase initialises it, while the other supplier fields go
    // through stored::text.
    if (!(*r)["supplier"].is_null()) p.supplier.name = (*r)["supplier"].as_text();
    p.supplier.address = stored::text((*r)["address"]);
    p.supplier.phone = stored::text((*r)["phone"]);
    p.supplier.gst = stored::text((*r)["gst"]);
    p.supplier.state = stored::text((*r)["state"]);
    p.lines = lines_of(db, p.id);
    return p;
}

// The supplier is not part of the condition, so a number already used for one supplier counts as
// taken for every other supplier of the same company.
bool purchase_no_taken(Db& db, int64_t company_id, const std::string& purchase_no) {
    return db.query_one("SELECT 1 FROM purchase_entries WHERE company_id = ? AND purchase_no = ?",
                        {company_id, purchase_no})
        .has_value();
}

// ---------------------------------------------------------------- numbers

namespace {

// Each entry keeps normalise(its entry number) in `number_key`, written with
// the number; a row whose key is null (an older program's, until the file is
// opened again and back-fills it) is read and normalised instead. The check
// is one lookup through (company_id, number_key) and one through the partial
// index of the rows still without a key (none once the file was opened).
class PurchaseNumberScope final : public bill_numbers::NumberScope {
public:
    // `key` must already be normalised, since it is compared directly with the stored
    // `number_key`. Pass `exclude_id` when an existing entry is being checked, so that it does not
    // clash with its own number.
    bool key_taken(Db& db, int64_t company_id, const std::string& key,
                   std::optional<int64_t> exclude_id) const override {
        // `IS NOT` matters when `exclude_id` is empty and binds as null: `id IS NOT NULL` holds
        // for every row, whereas `id <> NULL` would hold for none and no clash would be found. The
        // query selects the constant 1, so a null result can only mean that no row matched.
        if (!db.scalar("SELECT 1 FROM purchase_entries WHERE company_id = ? AND number_key = ? AND id IS NOT ? LIMIT 1",
                       {company_id, key, exclude_id})
                 .is_null())
            return true;
        // Rows without a key cannot be matched in SQL, so their numbers are normalised here with
        // the same function create() uses for `number_key`. The two paths agree only as long as
        // both use that function.
        for (const auto& r : db.query("SELECT entry_no AS n FROM purchase_entries "
                                      "WHERE company_id = ? AND number_key IS NULL AND id IS NOT ?",
                                      {company_id, exclude_id}))
            if (bill_numbers::normalise(r.s("n")) == key) return true;
        return false;
    }

    // The purchase series is the only one in this scope.
    void each_number(Db& db, int64_t company_id, std::string_view,
                     const std::function<void(const std::string&)>& each) const override {
        // Numbers are handed over as stored, not normalised, and in no promised order.
        for (const auto& r : db.query("SELECT entry_no AS n FROM purchase_entries WHERE company_id = ?", {company_id}))
            each(r.s("n"));
    }
};

}  // namespace

// The scope object holds no data and gets its connection with each call, so one instance serves
// all callers. Being a function-local static, it is built on the first call and the returned
// reference stays valid until the program ends.
const bill_numbers::NumberScope& number_scope() {
    static const PurchaseNumberScope scope;
    return scope;
}

namespace {

// Every entry, or with `page` (limit, offset) one page of them.
std::vector<Listed> listed(Db& db, int64_t company_id, std::optional<std::pair<int64_t, int64_t>> page) {
    // The same page condition goes into both queries below, so the sums cover exactly the entries
    // listed. The id breaks ties between entries of one date; without it, neighbouring pages could
    // repeat or miss an entry. Numbered parameters let ?1 stand for the company in both the outer
    // query and the subquery.
    const std::string in_page = page ? " AND e.id IN (SELECT id FROM purchase_entries WHERE company_id = ?1 "
                                       "ORDER BY purchase_date DESC, id DESC LIMIT ?2 OFFSET ?3)"
                                     : "";
    // The values must match the placeholders in use: three with a page, where `first` is the limit
    // and `second` the offset, and only the company without one.
    const Params params = page ? Params{company_id, page->first, page->second} : Params{company_id};
    auto sums = sums_by_entry(db, "e.company_id = ?1" + in_page, params);
    auto rows = db.query("SELECT e.id, e.supplier_id, e.purchase_no, e.entry_no, e.purchase_date, e.currency, "
                         "e.attachment_file, e.round_off, s.name AS supplier FROM purchase_entries e "
                         "LEFT JOIN suppliers s ON s.id = e.supplier_id WHERE e.company_id = ?1" + in_page +
                             " ORDER BY e.purchase_date DESC, e.id DESC",
                         params);
    std::vector<Listed> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        Listed l;
        l.id = r.at(0).as_int();
        l.supplier_id = r.at(1).as_int();
        l.purchase_no = stored::text(r.at(2));
        l.entry_no = stored::text(r.at(3));
        l.purchase_date = stored::text(r.at(4));
        l.currency = stored::text(r.at(5));
        l.attachment_file = stored::text(r.at(6));
        if (!r.at(8).is_null()) l.supplier = r.at(8).as_text();
        // The total starts from the round-off and then gains the line sums if there are any. Sums
        // of 1180.40 with a round-off of -0.40 give 1180.00; an entry without lines totals just
        // its round-off.
        Sum round_off;
        round_off.add(r.at(7));
        l.total = round_off.value();
        if (auto it = sums.find(l.id); it != sums.end()) l.total += it->second.all();
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace

std::vector<Listed> list(Db& db, int64_t company_id) { return listed(db, company_id, std::nullopt); }

int64_t count(Db& db, int64_t company_id) {
    return db.scalar("SELECT COUNT(*) FROM purchase_entries WHERE company_id = ?", {company_id}).as_int();
}

// SQLite reads a negative LIMIT as no limit at all, so anything below 1 returns an empty list
// before the query. A negative offset counts as 0. The pair is built as (limit, offset), the
// reverse of this function's arguments. With 45 entries, offset 40 and limit 20 give the last 5.
std::vector<Listed> list_part(Db& db, int64_t company_id, int64_t offset, int64_t limit) {
    if (limit <= 0) return {};
    return listed(db, company_id, std::pair{limit, std::max<int64_t>(0, offset)});
}

std::vector<RegisterRow> register_rows(Db& db, int64_t company_id, const std::string& start, const std::string& end) {
    // This condition and the one in the query below must stay the same: an entry listed there but
    // missed here would show zero sums.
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
        RegisterRow g;
        g.date = stored::text(r.at(1));
        g.entry_no = stored::text(r.at(2));
        g.bill_no = stored::text(r.at(3));
        Sum round_off;
        round_off.add(r.at(4));
        g.round_off = round_off.value();
        g.supplier = stored::text(r.at(5));
        g.gst = stored::text(r.at(6));
        g.state = stored::text(r.at(7));
        // An entry without lines is missing from the map and keeps this fresh Sums, so its total
        // is made of the round-off alone.
        Sums s;
        if (auto it = sums.find(r.at(0).as_int()); it != sums.end()) s = it->second;
        g.taxable = s.taxable.value();
        g.cgst = s.cgst.value();
        g.sgst = s.sgst.value();
        g.igst = s.igst.value();
        // The sums and the round-off are added as Decimals and turned into a double once, at the
        // end, for the rounding rule. The separate columns stay unrounded, unlike this total.
        g.total = rounding::binary((s.all() + g.round_off).to_double());
        out.push_back(std::move(g));
    }
    return out;
}

// ---------------------------------------------------------------- writes

int64_t create(Db& db, int64_t company_id, const Purchase& draft, Stock stock) {
    // The header, the lines and the stock movements are separate statements, so a failure part way
    // through must be undone by the caller's rollback. Without a transaction, an entry could be
    // left with only some of its lines.
    need_transaction(db, "purchase_store::create");
    // `number_key` is written together with `entry_no`, which lets key_taken() find the entry by
    // key; code that changes one must change the other. The draft's attachment fields are not
    // stored here. They are set by set_attachment(), which needs the new id.
    db.execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date, currency, notes, "
               "round_off, entry_no, include_signature, import_source, number_key) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {company_id, draft.supplier_id, draft.purchase_no, draft.purchase_date, draft.currency, draft.notes,
                draft.round_off.to_double(), draft.entry_no, draft.include_signature ? 1 : 0,
                draft.import_source, bill_numbers::normalise(draft.entry_no)});
    // Must be read before the lines are inserted, because each of those inserts replaces the
    // connection's last id.
    const int64_t id = db.last_insert_id();
    // Insertion order gives the lines rising ids, and the reads that sort by id depend on this to
    // return them in the draft's order. Any ids already in the draft's lines are ignored.
    for (const auto& l : draft.lines)
        db.execute("INSERT INTO purchase_entry_items (purchase_id, product_id, description, quantity, unit, rate, "
                   "gst_rate, taxable, cgst, sgst, igst, hsn_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, optional_id(l.product_id), l.description, l.quantity, l.unit, l.rate.to_double(), l.gst_rate,
                    l.taxable.to_double(), l.cgst.to_double(), l.sgst.to_double(), l.igst.to_double(), l.hsn_code});
    // settle() reads the lines back from the table, so it has to run after all of them are
    // inserted.
    if (stock == Stock::In) settle(db, company_id, id);
    return id;
}

// An id that is not the company's matches no row, and nothing is changed or reported. Lines are
// untouched, so the stock movements need no settling afterwards.
void set_attachment(Db& db, int64_t company_id, int64_t entry_id, const std::string& stored_name,
                    const std::string& display_name) {
    need_transaction(db, "purchase_store::set_attachment");
    db.execute("UPDATE purchase_entries SET attachment_file = ?, attachment_name = ? WHERE id = ? AND company_id = ?",
               {stored_name, display_name, entry_id, company_id});
}

// Builds the full set of movements anew and replaces the old set, so it can be run again after any
// change. Lines of 10 of product 5, a freight charge without a product, and 2 of product 7 give
// two movements, +10 and +2.
void settle(Db& db, int64_t company_id, int64_t entry_id) {
    std::vector<stock::StockLine> moves;
    if (db.query_one("SELECT 1 FROM purchase_entries WHERE id = ? AND company_id = ?", {entry_id, company_id}))
        for (const auto& r : db.query("SELECT id, product_id, quantity FROM purchase_entry_items "
                                      "WHERE purchase_id = ? AND product_id IS NOT NULL ORDER BY id",
                                      {entry_id}))
            moves.push_back({r.i("id"), r.i("product_id"), stored::number(r["quantity"])});
    // Called even when `moves` is empty: that is how the movements of a deleted entry, or of one
    // with no product lines left, are cleared.
    stock::replace_movements(db, company_id, stock::kPurchaseEntry, entry_id, moves);
}

// ---------------------------------------------------------------- the returns

std::vector<ForReturns> for_returns(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    // The views are copied into strings once, and both queries share these values, so they cover
    // the same period.
    const Params range{company_id, std::string(from), std::string(to)};
    struct Lines {
        Decimal taxable, igst, cgst, sgst, untaxed;
    };
    std::unordered_map<int64_t, Lines> lines;
    for (const Row& r : db.query(
             "SELECT it.purchase_id, it.taxable, it.igst, it.cgst, it.sgst FROM purchase_entry_items it "
             "JOIN purchase_entries p ON p.id = it.purchase_id WHERE p.company_id = ? AND p.purchase_date >= ? "
             "AND p.purchase_date <= ? ORDER BY it.id",
             range)) {
        Lines& l = lines[r.i("purchase_id")];
        const Decimal taxable = stored::amount(r["taxable"]), igst = stored::amount(r["igst"]),
                      cgst = stored::amount(r["cgst"]), sgst = stored::amount(r["sgst"]);
        l.taxable += taxable;
        l.igst += igst;
        l.cgst += cgst;
        l.sgst += sgst;
        // Decided by the tax amounts, not by the GST rate. An entry with a line of 1000 taxed 90
        // and 90 and a line of 500 with no tax gets taxable 1500 and untaxed 500.
        if (igst.is_zero() && cgst.is_zero() && sgst.is_zero()) l.untaxed += taxable;
    }
    std::vector<ForReturns> out;
    // An inner join, unlike register_rows(): an entry whose supplier row is absent is left out
    // here, though its lines were still read and converted above.
    for (const Row& r : db.query(
             "SELECT p.id, p.purchase_no, p.purchase_date, p.currency, s.name AS supplier, s.gst AS supplier_gst "
             "FROM purchase_entries p JOIN suppliers s ON s.id = p.supplier_id WHERE p.company_id = ? "
             "AND p.purchase_date >= ? AND p.purchase_date <= ? ORDER BY p.purchase_date, p.id",
             range)) {
        ForReturns f;
        f.id = r.i("id");
        f.purchase_no = stored::text(r["purchase_no"]);
        f.purchase_date = stored::text(r["purchase_date"]);
        f.currency = stored::text(r["currency"]);
        f.supplier = stored::text(r["supplier"]);
        f.supplier_gst = stored::text(r["supplier_gst"]);
        if (auto it = lines.find(f.id); it != lines.end()) {
            f.taxable = it->second.taxable;
            f.igst = it->second.igst;
            f.cgst = it->second.cgst;
            f.sgst = it->second.sgst;
            f.untaxed = it->second.untaxed;
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::optional<std::string> first_date(Db& db, int64_t company_id) {
    // MIN over no rows still gives one row, holding null, so the null test covers a company
    // without entries. ISO dates sort as text in calendar order, which makes the smallest text the
    // earliest day.
    const Value d = db.scalar("SELECT MIN(purchase_date) FROM purchase_entries WHERE company_id = ?", {company_id});
    if (d.is_null()) return std::nullopt;
    return stored::text(d);
}

// ---------------------------------------------------------------- the notes

std::optional<ForNote> for_note(Db& db, int64_t company_id, int64_t entry_id) {
    std::optional<ForNote> out;
    {
        // The inner block ends the header's cursor before the statement for the lines is opened.
        // The company is checked only here; the second query relies on it and asks by entry id
        // alone.
        stored::Cursor c(db,
                         "SELECT p.purchase_no, p.purchase_date, p.currency, p.supplier_id, s.name, s.gst, s.state, "
                         "s.address FROM purchase_entries p LEFT JOIN suppliers s ON s.id = p.supplier_id "
                         "WHERE p.id = ? AND p.company_id = ?",
                         {entry_id, company_id});
        if (!c.next()) return out;
        ForNote& n = out.emplace();
        n.purchase_no = c.text(0);
        n.purchase_date = c.text(1);
        n.currency = c.text(2);
        n.supplier_id = c.integer_or_null(3);
        n.supplier_name = c.text(4);
        n.supplier_gst = c.text(5);
        n.supplier_state = c.text(6);
        n.supplier_address = c.text(7);
    }
    stored::Cursor c(db,
                     "SELECT product_id, description, hsn_code, unit, quantity, gst_rate, taxable "
                     "FROM purchase_entry_items WHERE purchase_id = ? ORDER BY id",
                     {entry_id});
    // The fields are filled by position, so the SELECT's column order must follow the field order
    // of ForNote::Line. Swapping two text columns would still compile.
    while (c.next())
        out->lines.push_back({c.integer_or_null(0), c.text(1), c.text(2), c.text(3), c.real(4), c.real(5), c.real(6)});
    return out;
}

std::vector<Pick> picks(Db& db, int64_t company_id, int64_t limit) {
    std::vector<Pick> out;
    // `limit` is bound as given, without the lower bound list_part() applies. The columns match
    // Pick's fields by position.
    stored::Cursor c(db,
                     "SELECT p.id, p.purchase_no, p.purchase_date, s.name FROM purchase_entries p LEFT JOIN suppliers "
                     "s ON s.id = p.supplier_id WHERE p.company_id = ? ORDER BY p.purchase_date DESC, p.id DESC "
                     "LIMIT ?",
                     {company_id, limit});
    while (c.next()) out.push_back({c.integer(0), c.text(1), c.text(2), c.text(3)});
    return out;
}

// ---------------------------------------------------------------- the monthly GST summary

void each_summary_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                       const std::function<void(const stored::Cursor&)>& each) {
    // The id alone already tells the groups apart; the date in GROUP BY adds none and matches the
    // sort order. The left join to the items keeps entries without rows, and the "it." prefix must
    // match that table's alias.
    stored::each_row(db,
                     "SELECT p.id, p.purchase_no, p.entry_no, p.purchase_date, p.currency, s.name AS supplier, "
                     "s.gst AS supplier_gst, " +
                         stored::grouped_paise_sums("it.", "taxable", "cgst", "sgst", "igst") +
                         " FROM purchase_entries p LEFT JOIN suppliers s ON s.id = p.supplier_id "
                         "LEFT JOIN purchase_entry_items it ON it.purchase_id = p.id WHERE p.company_id = ? "
                         "AND p.purchase_date >= ? AND p.purchase_date <= ? GROUP BY p.purchase_date, p.id "
                         "ORDER BY p.purchase_date, p.id",
                     {company_id, from, to}, each);
}

void each_summary_row(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<void(const stored::Cursor&)>& each) {
    // Rows come in item id order, not in the date order of each_summary_bill(), so a caller using
    // both must match them by `bill_id`.
    stored::each_row(db,
                     "SELECT it.purchase_id AS bill_id, it.taxable, it.cgst, it.sgst, it.igst FROM "
                     "purchase_entry_items it JOIN purchase_entries p ON p.id = it.purchase_id WHERE p.company_id = "
                     "? AND p.purchase_date >= ? AND p.purchase_date <= ? ORDER BY it.id",
                     {company_id, from, to}, each);
}

void each_summary_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<bool(const stored::Cursor&)>& each) {
    stored::Cursor c(db,
                     "SELECT id, purchase_no, purchase_date, currency FROM purchase_entries WHERE company_id = ? "
                     "AND purchase_date >= ? AND purchase_date <= ? ORDER BY purchase_date, id",
                     {company_id, from, to});
    // A false answer returns at once, and the cursor's destructor ends the statement with the
    // remaining rows unread.
    while (c.next())
        if (!each(c)) return;
}

// ---------------------------------------------------------------- the books

void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each) {
    // TOTAL gives 0.0 where SUM would give null, so an entry without rows, kept by the left join,
    // still has four readable figures.
    stored::Cursor c(db,
                     "SELECT e.id, e.import_source, e.supplier_id, e.currency, e.round_off, e.purchase_no, "
                     "e.purchase_date, TOTAL(t.taxable), TOTAL(t.cgst), TOTAL(t.sgst), TOTAL(t.igst) "
                     "FROM purchase_entries e LEFT JOIN purchase_entry_items t ON t.purchase_id = e.id "
                     "WHERE e.company_id = ? GROUP BY e.id ORDER BY e.id",
                     {company_id});
    // One record serves all rows. Each pass assigns every field, so nothing carries over from the
    // entry before; a field added to ForBooks must be set in the loop too. A callback that keeps
    // the record must copy it.
    ForBooks r;
    while (c.next()) {
        r.id = c.integer(0);
        r.import_source = c.text(1);
        r.supplier_id = c.integer_or_null(2);
        r.currency = c.text(3);
        r.round_off = stored::floating(c, 4);
        r.purchase_no = c.text(5);
        r.purchase_date = c.text(6);
        r.taxable = stored::floating(c, 7);
        r.cgst = stored::floating(c, 8);
        r.sgst = stored::floating(c, 9);
        r.igst = stored::floating(c, 10);
        each(r);
    }
}

// Reads for the business report and search.

void each_report_row(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                     const std::function<void(const stored::Cursor&)>& each) {
    // The date is cut to ten characters so that one stored with a time still falls on its day:
    // '2024-03-31 10:00' compared whole sorts after '2024-03-31'. The round-off repeats on each
    // item row of an entry, so a caller must count it once per entry id.
    stored::each_row(db,
        "SELECT e.id, e.purchase_no, substr(e.purchase_date, 1, 10), e.currency, e.round_off, t.id, t.gst_rate, "
        "t.taxable, t.cgst, t.sgst, t.igst FROM purchase_entries e "
        "LEFT JOIN purchase_entry_items t ON t.purchase_id = e.id "
        "WHERE e.company_id = ?1 AND substr(e.purchase_date, 1, 10) BETWEEN ?2 AND ?3 "
        "ORDER BY e.purchase_date, e.id, t.id",
        {company_id, start, end}, each);
}

// The caller supplies the wildcards and escapes literal ones: 50\%% finds numbers starting with
// "50%". The pattern is bound twice, once for each column. A match on the entry number alone still
// returns the purchase number.
std::vector<Named> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit) {
    std::vector<Named> out;
    for (const auto& r : db.query("SELECT id, purchase_no, purchase_date FROM purchase_entries WHERE "
                                  "company_id = ? AND (purchase_no LIKE ? ESCAPE '\\' OR entry_no LIKE ? ESCAPE '\\') "
                                  "ORDER BY purchase_date DESC, id DESC LIMIT ?",
                                  {company_id, pattern, pattern, limit}))
        out.push_back({r.i("id"), r.s("purchase_no"), r.s("purchase_date")});
    return out;
}

// Reads for the supplier ledger, export tracking, the bank suggestions, the bill workbooks and the importers.

void each_supplier_item(Db& db, int64_t company_id, int64_t supplier_id,
                        const std::function<void(const stored::Cursor&)>& each) {
    // The inner join gives no row for an entry without items, and the round-off is not among the
    // columns. each_of_supplier() gives both, one row per entry, to be joined by entry id.
    stored::each_row(db,
                     "SELECT t.purchase_id, t.taxable, t.cgst, t.sgst, t.igst FROM purchase_entry_items t "
                     "JOIN purchase_entries e ON e.id = t.purchase_id "
                     "WHERE e.company_id = ? AND e.supplier_id = ?",
                     {company_id, supplier_id}, each);
}

void each_of_supplier(Db& db, int64_t company_id, int64_t supplier_id,
                      const std::function<void(const stored::Cursor&)>& each) {
    stored::each_row(db,
                     "SELECT id, purchase_no, purchase_date, currency, round_off FROM purchase_entries "
                     "WHERE company_id = ? AND supplier_id = ? ORDER BY purchase_date DESC, id DESC",
                     {company_id, supplier_id}, each);
}

void each_with_items_between(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                             const std::function<void(const stored::Cursor&)>& each) {
    // An entry with three items comes as three rows with the same currency and round-off, so the
    // round-off must be taken once per id. Sorting by id keeps an entry's rows together.
    stored::each_row(db,
                     "SELECT e.id, e.currency, e.round_off, it.taxable, it.cgst, it.sgst, it.igst FROM purchase_entries e "
                     "LEFT JOIN purchase_entry_items it ON it.purchase_id = e.id "
                     "WHERE e.company_id = ? AND substr(e.purchase_date, 1, 10) BETWEEN ? AND ? ORDER BY e.id, it.id",
                     {company_id, std::string(start), std::string(end)}, each);
}

void each_with_item_total(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each) {
    // The COALESCE calls work inside each row: 100 + null + 9 + 9 would be null and TOTAL would
    // skip the whole row, whereas this counts 118. Summing in a subquery keeps one result row per
    // entry. The round-off is a separate column and is not part of `items`.
    stored::each_row(db,
        "SELECT p.id, p.purchase_no, p.purchase_date, p.supplier_id, p.currency, p.round_off, "
        "COALESCE(s.name, '') AS supplier_name, "
        "(SELECT TOTAL(COALESCE(t.taxable, 0) + COALESCE(t.cgst, 0) + COALESCE(t.sgst, 0) + COALESCE(t.igst, 0)) "
        "FROM purchase_entry_items t WHERE t.purchase_id = p.id) AS items "
        "FROM purchase_entries p LEFT JOIN suppliers s ON s.id = p.supplier_id "
        "WHERE p.company_id = ? ORDER BY p.id",
        {company_id}, each);
}

std::vector<int64_t> ids_between(Db& db, int64_t company_id, const std::string& start, const std::string& end) {
    std::vector<int64_t> out;
    // Dates are compared whole, as in register_rows(), not cut to the day as in
    // each_with_items_between().
    stored::Cursor c(db,
                     "SELECT id FROM purchase_entries WHERE company_id = ? AND purchase_date >= ? AND purchase_date <= ? "
                     "ORDER BY purchase_date, id",
                     {company_id, start, end});
    while (c.next()) out.push_back(c.integer(0));
    return out;
}

void each_entry_no(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each) {
    // Null entry numbers are dropped as well, because comparing null with `<>` is never true. The
    // cursor lives in the loop header, so the statement stays open while `each` runs.
    for (stored::Cursor r(db, "SELECT entry_no FROM purchase_entries WHERE company_id = ? AND entry_no <> ''",
                          {company_id});
         r.next();)
        each(r.text(0));
}

void each_purchase_number(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each) {
    // No condition on the number here, unlike each_entry_no(), so every entry of the company gives
    // one call, and repeated values are passed on as they are.
    for (stored::Cursor r(db, "SELECT purchase_no FROM purchase_entries WHERE company_id = ?", {company_id}); r.next();)
        each(r.text(0));
}

// ---------------------------------------------------------------- undo of an import batch

int64_t remove_imported(Db& db, const std::vector<int64_t>& ids) {
    stored::need_transaction(db, "purchase_store::remove_imported");
    // Names the tables that hang off an entry and the column that points to it. `source_id` is
    // shared by movements of other source types, so the extra condition is needed: without it,
    // undoing entry 7 would also take the movements of another kind of document with id 7. It must
    // name the same source type settle() writes.
    static const stored::KeptDocument entry{
        "purchase_entries",
        {{"purchase_entry_items", "purchase_id", ""},
         {"stock_movements", "source_id", " AND source_type = 'purchase_entry'"}}};
    return stored::remove_documents(db, entry, ids);
}

}  // namespace vl::purchase_store
