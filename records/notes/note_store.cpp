// Tables written: gst_notes, gst_note_items, stock_movements (through
// records/stock).
#include "records/notes/note_store.h"

#include <unordered_map>

#include "core/base/text_norm.h"
#include "records/base/cursor.h"
#include "records/base/stored.h"
#include "records/stock/stock_movements.h"

namespace vl::note_store {

namespace {

using stored::need_transaction;
using stored::Sum;

// Columns are looked up by name, so the SELECT * in find may return them in any order. Money goes
// into Decimal, while quantity and GST rate stay doubles, as NoteLine declares them.
NoteLine line_of(const Row& r) {
    NoteLine l;
    l.id = r.i("id");
    l.product_id = stored::id(r["product_id"]);
    l.description = stored::text(r["description"]);
    l.hsn_code = stored::text(r["hsn_code"]);
    l.unit = stored::text(r["unit"]);
    l.quantity = stored::number(r["quantity"]);
    l.gst_rate = stored::number(r["gst_rate"]);
    l.rate = stored::amount(r["rate"]);
    l.taxable = stored::amount(r["taxable"]);
    l.cgst = stored::amount(r["cgst"]);
    l.sgst = stored::amount(r["sgst"]);
    l.igst = stored::amount(r["igst"]);
    return l;
}

// Fills the header fields only; lines stays empty until find adds them. Each default of Note that
// has a column here is overwritten, so a null reason reads back as empty text and not as "Sales
// return", and a null currency stays empty until currency_or_inr turns it into "INR". A source id
// without a value becomes 0, the draft's own mark for no amended bill.
Note note_of(const Row& r) {
    Note n;
    n.id = r.i("id");
    n.company_id = r.i("company_id");
    n.note_type = stored::text(r["note_type"]);
    n.side = stored::text(r["side"]);
    n.note_no = stored::text(r["note_no"]);
    n.note_date = stored::text(r["note_date"]);
    n.reason = stored::text(r["reason"]);
    n.source_type = stored::text(r["source_type"]);
    n.source_id = stored::id(r["source_id"]).value_or(0);
    n.original_no = stored::text(r["original_no"]);
    n.original_date = stored::text(r["original_date"]);
    n.customer_id = stored::id(r["customer_id"]);
    n.supplier_id = stored::id(r["supplier_id"]);
    n.party_name = stored::text(r["party_name"]);
    n.party_gstin = stored::text(r["party_gstin"]);
    n.party_state = stored::text(r["party_state"]);
    n.party_address = stored::text(r["party_address"]);
    n.export_note = stored::flag(r["export_note"], false);
    n.currency = stored::text(r["currency"]);
    n.exchange_rate = stored::amount_or_null(r["exchange_rate"]);
    n.notes = stored::text(r["notes"]);
    n.created_by = stored::id(r["created_by"]);
    n.created_at = stored::text(r["created_at"]);
    return n;
}

// An empty optional is bound as an empty Value, so the column records that there is no id. An
// optional holding 0 is bound as 0, which is why settle tests product_id for both null and 0.
Value optional_id(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); }

}  // namespace

// The header query is the company check. The line query filters by note id alone, so it must run
// only after the header was found for this company.
std::optional<Note> find(Db& db, int64_t note_id, int64_t company_id) {
    auto r = db.query_one("SELECT * FROM gst_notes WHERE id = ? AND company_id = ?", {note_id, company_id});
    if (!r) return std::nullopt;
    Note n = note_of(*r);
    for (const auto& it : db.query("SELECT * FROM gst_note_items WHERE note_id = ? ORDER BY id", {n.id}))
        n.lines.push_back(line_of(it));
    return n;
}

// Works in two passes to avoid one query per note: the first adds up the lines of all the
// company's notes, the second reads the headers that match the filters and picks up each sum by
// note id. The first pass ignores q and kind, so it also sums notes that the second leaves out.
std::vector<Listed> list(Db& db, int64_t company_id, std::string_view q, std::string_view kind) {
    // Each note's lines added exactly, as Note::total adds them.
    std::unordered_map<int64_t, Sum> totals;
    for (const auto& r : db.query("SELECT it.note_id, it.taxable, it.cgst, it.sgst, it.igst FROM gst_note_items it "
                                  "JOIN gst_notes n ON n.id = it.note_id WHERE n.company_id = ?",
                                  {company_id})) {
        // The first line of a note creates its Sum. Columns 1 to 4 are the taxable value and the
        // three taxes, so a line with taxable 100, CGST 9, SGST 9 and IGST 0 adds 118.
        Sum& s = totals[r.at(0).as_int()];
        for (int i = 1; i <= 4; ++i) s.add(r.at(i));
    }
    // SQLite's lower() folds ASCII letters only, which is the comparison the
    // search wants.
    std::string sql = "SELECT n.id, n.note_type, n.side, n.note_no, n.note_date, n.reason, n.original_no, "
                      "n.party_name, n.currency FROM gst_notes n WHERE n.company_id = ?";
    // Values are bound by position, so each condition appended to the SQL must push its values in
    // the same order. With both filters set the list is company, kind, then q three times.
    Params p{company_id};
    if (kind == "credit" || kind == "debit") {
        sql += " AND n.note_type = ?";
        p.push_back(kind);
    }
    if (!q.empty()) {
        // instr looks for the text literally, so a % or _ typed into the search has no wildcard
        // meaning, as it would with LIKE.
        sql += " AND (instr(lower(n.note_no), lower(?)) > 0 OR instr(lower(n.party_name), lower(?)) > 0 OR "
               "instr(lower(n.original_no), lower(?)) > 0)";
        for (int i = 0; i < 3; ++i) p.push_back(q);
    }
    // The id settles the order of notes that share a date, so the list doesn't shuffle between
    // calls.
    sql += " ORDER BY n.note_date DESC, n.id DESC";
    std::vector<Listed> out;
    for (const auto& r : db.query(sql, p)) {
        Listed l;
        l.id = r.at(0).as_int();
        l.note_type = stored::text(r.at(1));
        l.side = stored::text(r.at(2));
        l.note_no = stored::text(r.at(3));
        l.note_date = stored::text(r.at(4));
        l.reason = stored::text(r.at(5));
        l.original_no = stored::text(r.at(6));
        l.party_name = stored::text(r.at(7));
        l.currency = stored::text(r.at(8));
        // A note without lines has no entry, because the first query is an inner join; its total
        // keeps the default Decimal, the value Note::total also starts from.
        if (auto it = totals.find(l.id); it != totals.end()) l.total = it->second.value();
        out.push_back(std::move(l));
    }
    return out;
}

// The result has no defined order, and a number carried by both a sales and a purchase note of
// this type appears twice.
std::vector<std::string> numbers_of_type(Db& db, int64_t company_id, std::string_view note_type) {
    std::vector<std::string> out;
    for (const auto& r :
         db.query("SELECT note_no FROM gst_notes WHERE company_id = ? AND note_type = ?", {company_id, note_type}))
        out.push_back(stored::text(r.at(0)));
    return out;
}

// This is a wider test than the exact one the table makes on insert: with "CN-7" stored, "cn-7"
// counts as used here. create doesn't call it, so a caller that wants this comparison has to ask
// before saving.
bool number_used(Db& db, int64_t company_id, std::string_view note_type, std::string_view side,
                 std::string_view number) {
    return db.query_one("SELECT 1 FROM gst_notes WHERE company_id = ? AND note_type = ? AND side = ? AND "
                        "lower(note_no) = lower(?) LIMIT 1",
                        {company_id, note_type, side, number})
        .has_value();
}

std::map<std::string, Decimal> returned_before(Db& db, int64_t company_id, std::string_view source_type,
                                               int64_t source_id) {
    // Grouping is done here and not in SQL because SQLite's lower() folds only ASCII letters.
    // Lines "Widget" with 2 and "WIDGET" with 3 end up under one key with 5. A caller must fold
    // its description with text::casefold before looking it up, and a missing key means nothing
    // was returned yet.
    std::map<std::string, Decimal> sums;
    for (const auto& r : db.query(
             "SELECT it.description, it.quantity FROM gst_note_items it JOIN gst_notes n ON n.id = it.note_id "
             "WHERE n.company_id = ? AND n.source_type = ? AND n.source_id = ? AND n.reason IN ('Sales return', "
             "'Purchase return') ORDER BY it.id",
             {company_id, source_type, source_id}))
        sums[text::casefold(stored::text(r.at(0)))] += stored::amount(r.at(1));
    return sums;
}

// ---------------------------------------------------------------- writes

int64_t create(Db& db, int64_t company_id, const Note& n) {
    // The note, its lines and its stock movements have to stand or fall together. settle can
    // refuse after the rows are already inserted, and only the caller's rollback then removes
    // them.
    need_transaction(db, "note_store::create");
    // The company comes from the argument; the draft's own id, company_id and created_at are not
    // used. A created_by of 0 is stored like a missing one, while a source_id of 0 is stored as 0.
    db.execute(
        "INSERT INTO gst_notes (company_id, note_type, side, note_no, note_date, reason, source_type, source_id, "
        "original_no, original_date, customer_id, supplier_id, party_name, party_gstin, party_state, party_address, "
        "export_note, currency, exchange_rate, notes, created_by) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {company_id, n.note_type, n.side, n.note_no, n.note_date, n.reason, n.source_type, n.source_id, n.original_no,
         n.original_date, optional_id(n.customer_id), optional_id(n.supplier_id), n.party_name, n.party_gstin,
         n.party_state, n.party_address, n.export_note ? 1 : 0, n.currency,
         n.exchange_rate ? Value(n.exchange_rate->to_double()) : Value(), n.notes,
         n.created_by && *n.created_by ? Value(*n.created_by) : Value()});
    // Must be read before the lines go in, since each insert below changes the last insert id.
    const int64_t id = db.last_insert_id();
    // Lines are inserted one by one in draft order, and the reads that sort by line id depend on
    // this to give that order back.
    for (const auto& l : n.lines)
        db.execute("INSERT INTO gst_note_items (note_id, product_id, description, hsn_code, quantity, unit, rate, "
                   "gst_rate, taxable, cgst, sgst, igst) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {id, optional_id(l.product_id), l.description, l.hsn_code, l.quantity, l.unit, l.rate.to_double(),
                    l.gst_rate, l.taxable.to_double(), l.cgst.to_double(), l.sgst.to_double(), l.igst.to_double()});
    // Comes last because settle works from the stored rows, not from the draft; called before the
    // line inserts it would find no lines and write no movements.
    settle(db, company_id, id);
    return id;
}

bool remove(Db& db, int64_t note_id, int64_t company_id) {
    need_transaction(db, "note_store::remove");
    // Checked before anything is deleted, so an id belonging to another company returns false with
    // no stock touched.
    if (!db.query_one("SELECT 1 FROM gst_notes WHERE id = ? AND company_id = ?", {note_id, company_id})) return false;
    stock::delete_movements(db, company_id, stock::kGstNote, note_id);
    return db.execute("DELETE FROM gst_notes WHERE id = ? AND company_id = ?", {note_id, company_id}) > 0;
}

// Rebuilds the movements from what is stored instead of adjusting them, so calling it again for an
// unchanged note yields the same set of lines.
void settle(Db& db, int64_t company_id, int64_t note_id) {
    need_transaction(db, "note_store::settle");
    std::vector<stock::StockLine> moves;
    auto note = db.query_one("SELECT note_type, side, reason FROM gst_notes WHERE id = ? AND company_id = ?",
                             {note_id, company_id});
    const int sign = note ? records::note_stock_sign(stored::text((*note)["note_type"]), stored::text((*note)["side"]),
                                                     stored::text((*note)["reason"]))
                          : 0;
    // For a quantity of 3, a sales return credit note yields +3 and a purchase return debit note
    // -3. COALESCE makes a null product or quantity count as 0, which drops the line.
    if (sign != 0)
        for (const auto& r : db.query("SELECT id, product_id, quantity FROM gst_note_items WHERE note_id = ? AND "
                                      "COALESCE(product_id, 0) != 0 AND COALESCE(quantity, 0) != 0 ORDER BY id",
                                      {note_id}))
            moves.push_back({r.i("id"), r.i("product_id"), sign * stored::number(r["quantity"])});
    // Runs even when moves is empty: that is how a note that is gone or moves no stock loses
    // movements written for it earlier.
    stock::replace_movements(db, company_id, stock::kGstNote, note_id, moves);
}

// ---------------------------------------------------------------- the returns

std::vector<ForReturns> sales_in(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    // Both queries share these bounds, so they cover the same notes. Both end dates are included;
    // the comparison is on text, which sorts ISO days in date order.
    const Params range{company_id, std::string(from), std::string(to)};
    std::vector<ForReturns> out;
    // Maps a note id to its position in out. Positions stay valid while out grows, where pointers
    // or references to its elements would not.
    std::unordered_map<int64_t, size_t> at;
    for (const Row& r : db.query("SELECT id, note_type, note_no, note_date, reason, original_no, original_date, "
                                 "party_name, party_gstin, party_state, export_note, currency, exchange_rate "
                                 "FROM gst_notes WHERE company_id = ? AND side = 'sales' AND note_date >= ? "
                                 "AND note_date <= ? ORDER BY note_date, id",
                                 range)) {
        ForReturns n;
        n.id = r.i("id");
        n.note_type = stored::text(r["note_type"]);
        n.note_no = stored::text(r["note_no"]);
        n.note_date = stored::text(r["note_date"]);
        n.reason = stored::text(r["reason"]);
        n.original_no = stored::text(r["original_no"]);
        n.original_date = stored::text(r["original_date"]);
        n.party_name = stored::text(r["party_name"]);
        n.party_gstin = stored::text(r["party_gstin"]);
        n.party_state = stored::text(r["party_state"]);
        n.export_note = r.i("export_note") != 0;
        // Trimmed so that a currency of only spaces counts as rupees. The comparison with "INR" is
        // case-sensitive.
        const std::string currency(text::trim(stored::text(r["currency"])));
        n.rate = Decimal(1);
        if (!currency.empty() && currency != "INR") {
            // A note in "USD" with a stored rate of 83.5 gets rate 83.5 and keeps its lines; with
            // a null or 0 rate it is flagged and stays out of the index below.
            n.rate = stored::amount(r["exchange_rate"]);
            n.no_rate = n.rate.is_zero();
        }
        // size() is the position this note is about to take, so the entry has to be made before
        // the push_back.
        if (!n.no_rate) at.emplace(n.id, out.size());
        out.push_back(std::move(n));
    }
    // With no notes, or only notes lacking a rate, there is no line to attach and the second query
    // is skipped.
    if (at.empty()) return out;
    for (const Row& l : db.query("SELECT it.note_id, it.hsn_code, it.description, it.unit, it.quantity, it.gst_rate, "
                                 "it.taxable, it.cgst, it.sgst, it.igst FROM gst_note_items it "
                                 "JOIN gst_notes n ON n.id = it.note_id WHERE n.company_id = ? AND n.side = 'sales' "
                                 "AND n.note_date >= ? AND n.note_date <= ? ORDER BY it.id",
                                 range)) {
        auto it = at.find(l.i("note_id"));
        // Skips lines of notes without a rate before any of their amounts is converted, so an
        // unreadable amount there can't make the whole period fail.
        if (it == at.end()) continue;
        // The values are matched to ForReturns::Line by position, so they must follow the order of
        // its fields. Rows of different notes may interleave, but each note's lines keep their id
        // order.
        out[it->second].lines.push_back({stored::text(l["hsn_code"]), stored::text(l["description"]),
                                         stored::text(l["unit"]), stored::amount(l["quantity"]),
                                         stored::amount(l["gst_rate"]), stored::amount(l["taxable"]),
                                         stored::amount(l["cgst"]), stored::amount(l["sgst"]),
                                         stored::amount(l["igst"])});
    }
    return out;
}

std::vector<PurchaseSums> purchases_in(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    const Params range{company_id, std::string(from), std::string(to)};
    std::unordered_map<int64_t, PurchaseSums> sums;
    for (const Row& r : db.query("SELECT it.note_id, it.taxable, it.igst, it.cgst, it.sgst FROM gst_note_items it "
                                 "JOIN gst_notes n ON n.id = it.note_id WHERE n.company_id = ? AND n.side = 'purchase' "
                                 "AND n.note_date >= ? AND n.note_date <= ? ORDER BY it.id",
                                 range)) {
        // A note's first line creates its entry with zero amounts; the text fields stay empty
        // until the header pass below.
        PurchaseSums& s = sums[r.i("note_id")];
        s.taxable += stored::amount(r["taxable"]);
        s.igst += stored::amount(r["igst"]);
        s.cgst += stored::amount(r["cgst"]);
        s.sgst += stored::amount(r["sgst"]);
    }
    std::vector<PurchaseSums> out;
    for (const Row& r : db.query("SELECT id, note_no, note_date, note_type, party_name FROM gst_notes "
                                 "WHERE company_id = ? AND side = 'purchase' AND note_date >= ? AND note_date <= ? "
                                 "ORDER BY note_date, id",
                                 range)) {
        PurchaseSums n;
        // The sums are taken over first and the header texts set afterwards, because this
        // assignment replaces the whole record. A note without lines keeps zero amounts but is
        // still listed.
        if (auto it = sums.find(r.i("id")); it != sums.end()) n = std::move(it->second);
        n.note_no = stored::text(r["note_no"]);
        n.note_date = stored::text(r["note_date"]);
        n.note_type = stored::text(r["note_type"]);
        n.party_name = stored::text(r["party_name"]);
        out.push_back(std::move(n));
    }
    return out;
}

// ---------------------------------------------------------------- the books

void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each) {
    // The LEFT JOIN keeps notes that have no lines, and TOTAL gives them 0 where SUM would give
    // null. Grouping by note id yields one row per note.
    stored::Cursor c(db,
                     "SELECT n.id, n.side, n.note_type, n.customer_id, n.supplier_id, n.party_name, n.export_note, "
                     "n.currency, n.exchange_rate, n.note_no, n.note_date, n.reason, n.original_no, "
                     "TOTAL(t.taxable), TOTAL(t.cgst), TOTAL(t.sgst), TOTAL(t.igst) "
                     "FROM gst_notes n LEFT JOIN gst_note_items t ON t.note_id = n.id "
                     "WHERE n.company_id = ? GROUP BY n.id ORDER BY n.id",
                     {company_id});
    // One record serves the whole walk, so every field has to be assigned on each pass; a field
    // left out would carry over the previous note's value. A callback that keeps data must copy
    // it.
    ForBooks r;
    while (c.next()) {
        // Columns are read by position, so a change to the select list above must be matched in
        // these indexes.
        r.id = c.integer(0);
        r.side = c.text(1);
        r.note_type = c.text(2);
        r.customer_id = c.integer_or_null(3);
        r.supplier_id = c.integer_or_null(4);
        r.party_name = c.text(5);
        r.export_note = c.integer(6);
        r.currency = c.text(7);
        r.exchange_rate = stored::floating_or_null(c, 8);
        r.note_no = c.text(9);
        r.note_date = c.text(10);
        r.reason = c.text(11);
        r.original_no = c.text(12);
        // These sums were added as doubles, so their last digits can differ from the exact sums
        // that Note::total and list produce.
        r.taxable = stored::floating(c, 13);
        r.cgst = stored::floating(c, 14);
        r.sgst = stored::floating(c, 15);
        r.igst = stored::floating(c, 16);
        // The callback runs while the cursor is still open on this row, and an exception from it
        // ends the walk with the later notes not visited.
        each(r);
    }
}

}  // namespace vl::note_store
