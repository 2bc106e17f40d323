/*
 * Keeps delivery challans and their item rows in SQL tables, with values passed as bound
 * parameters. insert and update walk COLUMNS and the Header array by the same index, so the two
 * must stay in the same order. Items have no identity across an edit, since update deletes and
 * inserts them anew. The two number functions load the company's challan numbers and compare them
 * in C++, because their rules for case and normal form are not expressed in the queries.
 */
#include "documents/challans/challan_store.h"

#include "core/base/text_norm.h"
#include "core/numbering/numbering.h"

namespace vl::challan_store {

std::optional<Row> find(Db& db, int64_t company_id, int64_t challan_id) {
    return db.query_one("SELECT * FROM delivery_challans WHERE id = ? AND company_id = ?", {challan_id, company_id});
}

// The challan id is the only filter, so it has to be one already matched to the company, for
// instance by find.
std::vector<Row> items(Db& db, int64_t challan_id) {
    return db.query("SELECT * FROM delivery_challan_items WHERE challan_id = ? ORDER BY id", {challan_id});
}

std::vector<Row> list(Db& db, int64_t company_id, const Filter& filter) {
    // SUM over no rows is NULL, hence the COALESCE to 0. Subqueries are used instead of a join so
    // that a challan without items still appears, and appears once.
    std::string sql =
        "SELECT c.*, COALESCE((SELECT SUM(quantity) FROM delivery_challan_items WHERE challan_id = c.id), 0) "
        "AS total_qty, COALESCE((SELECT SUM(approx_value) FROM delivery_challan_items WHERE challan_id = c.id), 0) "
        "AS total_value FROM delivery_challans c WHERE c.company_id = ?";
    // Parameters are positional: each condition below must append its text and its values together
    // and in the same order.
    Params p{company_id};
    if (!filter.q.empty()) {
        // LIKE ignores the case of ASCII letters; "%" and "_" typed in the
        // search keep their wildcard meaning.
        sql += " AND (c.challan_no LIKE ? OR c.consignee_name LIKE ? OR c.vehicle_no LIKE ? OR c.lr_no LIKE ? "
               "OR c.consignee_gstin LIKE ? OR c.remarks LIKE ?)";
        const std::string like = "%" + filter.q + "%";
        // One value for each of the six LIKE marks above; a column added to the search needs the
        // count raised too.
        for (int i = 0; i < 6; ++i) p.push_back(like);
    }
    if (!filter.status.empty()) {
        sql += " AND c.status = ?";
        p.push_back(filter.status);
    }
    if (!filter.from.empty()) {
        // Dates compare as text, which gives calendar order only for zero-padded ISO dates. Both
        // ends of the range are included.
        sql += " AND c.challan_date >= ?";
        p.push_back(filter.from);
    }
    if (!filter.to.empty()) {
        sql += " AND c.challan_date <= ?";
        p.push_back(filter.to);
    }
    sql += " ORDER BY c.challan_date DESC, c.id DESC";
    return db.query(sql, p);
}

int64_t highest_counter(Db& db, int64_t company_id, std::string_view short_name, std::string_view fy) {
    const std::string prefix = text::ascii_lower(short_name.empty() ? std::string("dc/")
                                                                     : std::string(short_name) + "/dc/");
    const std::string suffix = "/" + text::ascii_lower(fy);
    int64_t best = 0;
    for (const Row& r : db.query("SELECT challan_no FROM delivery_challans WHERE company_id = ?", {company_id})) {
        const std::string n = text::ascii_lower(r.s("challan_no"));
        // Requires at least one character between prefix and suffix, which also keeps the length
        // subtraction below from wrapping. With short name "AB" and fy "24-25", "ab/DC/007/24-25"
        // leaves "007" and counts as 7.
        if (n.size() <= prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
        // Numbers typed by hand can have other text in the middle and are passed over. Nine digits
        // at most keeps std::stoll within range.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        best = std::max<int64_t>(best, std::stoll(digits));
    }
    return best;
}

bool number_taken(Db& db, int64_t company_id, std::string_view number, std::optional<int64_t> exclude_id) {
    const std::string wanted = bill_numbers::normalise(number);
    for (const Row& r :
         db.query("SELECT id, challan_no FROM delivery_challans WHERE company_id = ?", {company_id})) {
        // A challan being edited must not clash with its own stored number.
        if (exclude_id && r.i("id") == *exclude_id) continue;
        if (bill_numbers::normalise(r.s("challan_no")) == wanted) return true;
    }
    return false;
}

namespace {

void insert_rows(Db& db, int64_t challan_id, const std::vector<Item>& rows) {
    for (const Item& it : rows)
        db.execute("INSERT INTO delivery_challan_items (challan_id, description, hsn_code, quantity, unit, "
                   "approx_value, gst_rate) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {challan_id, it.description, it.hsn_code, it.quantity, it.unit, it.approx_value, it.gst_rate});
}

}  // namespace

int64_t insert(Db& db, int64_t company_id, const Header& header, int64_t created_by, const std::vector<Item>& rows) {
    std::string cols = "company_id", marks = "?";
    Params p{company_id};
    for (size_t i = 0; i < COLUMNS.size(); ++i) {
        cols += ", " + std::string(COLUMNS[i]);
        marks += ", ?";
        p.push_back(header[i]);
    }
    cols += ", status, created_by";
    marks += ", 'Open', ?";
    // A created_by of 0 stands for no known user and is bound as an empty Value instead of the
    // number 0.
    p.push_back(created_by ? Value(created_by) : Value());
    db.execute("INSERT INTO delivery_challans (" + cols + ") VALUES (" + marks + ")", p);
    // Read before insert_rows, whose own inserts would change the last id.
    const int64_t id = db.last_insert_id();
    insert_rows(db, id, rows);
    return id;
}

void update(Db& db, int64_t company_id, int64_t challan_id, const Header& header, const std::vector<Item>& rows) {
    std::string sets;
    Params p;
    for (size_t i = 0; i < COLUMNS.size(); ++i) {
        // The comma goes before each column but the first. Only COLUMNS are set, so status,
        // invoice and creator survive an edit. The ids are bound last because WHERE follows the
        // SET list.
        sets += (i ? ", " : "") + std::string(COLUMNS[i]) + " = ?";
        p.push_back(header[i]);
    }
    p.push_back(challan_id);
    p.push_back(company_id);
    db.execute("UPDATE delivery_challans SET " + sets + " WHERE id = ? AND company_id = ?", p);
    db.execute("DELETE FROM delivery_challan_items WHERE challan_id = ?", {challan_id});
    insert_rows(db, challan_id, rows);
}

int64_t set_status(Db& db, int64_t company_id, int64_t challan_id, std::string_view status,
                   std::optional<int64_t> invoice_id) {
    // Without an invoice id the stored invoice_id is left as it is, not cleared.
    if (invoice_id)
        return db.execute("UPDATE delivery_challans SET status = ?, invoice_id = ? WHERE id = ? AND company_id = ?",
                          {status, *invoice_id, challan_id, company_id});
    return db.execute("UPDATE delivery_challans SET status = ? WHERE id = ? AND company_id = ?",
                      {status, challan_id, company_id});
}

bool remove(Db& db, int64_t company_id, int64_t challan_id) {
    return db.execute("DELETE FROM delivery_challans WHERE id = ? AND company_id = ?", {challan_id, company_id}) > 0;
}

}  // namespace vl::challan_store
