// Tables written: delivery_challans, delivery_challan_items.
#include "records/challans/challan_store.h"

#include <algorithm>
#include <unordered_map>

#include "core/base/text_norm.h"
#include "core/numbering/numbering.h"
#include "records/base/kept_rows.h"
#include "records/base/stored.h"

namespace vl::challan_store {

namespace {

using stored::need_transaction;

// Builds a line from a row of SELECT *. Quantities and amounts pass through the stored:: readers,
// so a value that is not a number throws BadStoredValue and the challan is not read.
ChallanLine line_of(const Row& r) {
    ChallanLine l;
    l.id = r.i("id");
    l.description = stored::text(r["description"]);
    l.hsn_code = stored::text(r["hsn_code"]);
    l.unit = stored::text(r["unit"]);
    l.quantity = stored::number(r["quantity"]);
    l.gst_rate = r.has("gst_rate") ? stored::number(r["gst_rate"]) : 0.0;
    l.approx_value = stored::amount(r["approx_value"]);
    // Each pair ties a column name to the ChallanLine member it fills. A column the row does not
    // have leaves its field at zero, which has_stored_amounts takes as not stored.
    for (auto [column, field] : {std::pair{"rate", &ChallanLine::rate}, std::pair{"cgst", &ChallanLine::cgst},
                                 std::pair{"sgst", &ChallanLine::sgst}, std::pair{"igst", &ChallanLine::igst},
                                 std::pair{"line_total", &ChallanLine::line_total}})
        if (r.has(column)) l.*field = stored::amount(r[column]);
    return l;
}

// Reads a column that the row may lack; a missing column and a null both come back as empty text.
std::string text_if(const Row& r, const char* column) { return r.has(column) ? stored::text(r[column]) : std::string(); }

Challan challan_of(const Row& r) {
    Challan c;
    c.id = r.i("id");
    c.company_id = r.i("company_id");
    c.challan_no = stored::text(r["challan_no"]);
    c.challan_date = stored::text(r["challan_date"]);
    c.reason = stored::text(r["reason"]);
    // Both party blocks have the same columns apart from the prefix, so "consignor_" with "name"
    // reads consignor_name. The pointers lead into c, so the loop fills the challan itself.
    for (auto [side, party] : {std::pair{"consignor_", &c.consignor}, std::pair{"consignee_", &c.consignee}}) {
        const std::string s(side);
        party->name = stored::text(r[s + "name"]);
        party->gstin = stored::text(r[s + "gstin"]);
        party->address = stored::text(r[s + "address"]);
        party->state = stored::text(r[s + "state"]);
        party->pin = stored::text(r[s + "pin"]);
    }
    c.customer_id = stored::id(r["customer_id"]);
    c.transporter = stored::text(r["transporter"]);
    c.vehicle_no = stored::text(r["vehicle_no"]);
    c.transport_mode = stored::text(r["transport_mode"]);
    c.lr_no = stored::text(r["lr_no"]);
    c.remarks = stored::text(r["remarks"]);
    c.status = stored::text(r["status"]);
    c.invoice_id = stored::id(r["invoice_id"]);
    c.created_by = stored::id(r["created_by"]);
    c.created_at = stored::text(r["created_at"]);
    c.consignor_state_code = text_if(r, "consignor_state_code");
    c.consignee_state_code = text_if(r, "consignee_state_code");
    c.place_of_supply = text_if(r, "place_of_supply");
    c.import_source = text_if(r, "import_source");
    c.import_file = text_if(r, "import_file");
    return c;
}

// The way back of stored::id: an empty optional is written as a default Value, not as the id 0.
Value optional_id(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(); }

// The form's columns with the draft's values, in one order for inserts and
// updates.
std::vector<std::pair<const char*, Value>> form_columns(const Challan& d) {
    // create and replace both take their columns from here, so a field added to the form needs
    // adding only once for writing. Status, created_by, invoice_id and the import columns are left
    // out on purpose of the list's use in replace, which must not change them.
    return {{"challan_no", d.challan_no},
            {"challan_date", d.challan_date},
            {"reason", d.reason},
            {"consignor_name", d.consignor.name},
            {"consignor_gstin", d.consignor.gstin},
            {"consignor_address", d.consignor.address},
            {"consignor_state", d.consignor.state},
            {"consignor_pin", d.consignor.pin},
            {"consignee_name", d.consignee.name},
            {"consignee_gstin", d.consignee.gstin},
            {"consignee_address", d.consignee.address},
            {"consignee_state", d.consignee.state},
            {"consignee_pin", d.consignee.pin},
            {"customer_id", optional_id(d.customer_id)},
            {"transporter", d.transporter},
            {"vehicle_no", d.vehicle_no},
            {"transport_mode", d.transport_mode},
            {"lr_no", d.lr_no},
            {"remarks", d.remarks}};
}

// Writes the lines in the vector's order. The ids in the given lines are not used: each row gets a
// new one, and find sorts by it, which keeps the order of the draft. Amounts are stored as
// doubles.
void insert_lines(Db& db, int64_t challan_id, const std::vector<ChallanLine>& lines) {
    for (const ChallanLine& l : lines)
        db.execute("INSERT INTO delivery_challan_items (challan_id, description, hsn_code, quantity, unit, "
                   "approx_value, gst_rate, rate, cgst, sgst, igst, line_total) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   {challan_id, l.description, l.hsn_code, l.quantity, l.unit, l.approx_value.to_double(), l.gst_rate,
                    l.rate.to_double(), l.cgst.to_double(), l.sgst.to_double(), l.igst.to_double(),
                    l.line_total.to_double()});
}

}  // namespace

// Gives the challan with its lines, or nothing when the id does not exist or belongs to another
// company.
std::optional<Challan> find(Db& db, int64_t company_id, int64_t challan_id) {
    auto r = db.query_one("SELECT * FROM delivery_challans WHERE id = ? AND company_id = ?", {challan_id, company_id});
    if (!r) return std::nullopt;
    Challan c = challan_of(*r);
    // The items are selected by challan id alone; the company was already checked by the query
    // above, so the order of the two reads matters.
    for (const Row& row : db.query("SELECT * FROM delivery_challan_items WHERE challan_id = ? ORDER BY id", {c.id}))
        c.lines.push_back(line_of(row));
    return c;
}

// Runs two queries over the same challans, one for the sums of their lines and one for the rows to
// show, and joins them by challan id in memory.
std::vector<Listed> list(Db& db, int64_t company_id, const Filter& filter) {
    // Both queries share this condition and its parameters, so each must name delivery_challans as
    // c. Every condition added below must push its values in the order of its question marks.
    std::string where = "c.company_id = ?";
    Params p{company_id};
    if (!filter.q.empty()) {
        // LIKE ignores the case of ASCII letters; "%" and "_" typed in the
        // search keep their wildcard meaning.
        where += " AND (c.challan_no LIKE ? OR c.consignee_name LIKE ? OR c.vehicle_no LIKE ? OR c.lr_no LIKE ? "
                 "OR c.consignee_gstin LIKE ? OR c.remarks LIKE ?)";
        const std::string like = "%" + filter.q + "%";
        // One copy of the pattern for each of the six LIKE placeholders above; a column added to
        // the search needs this count raised too.
        for (int i = 0; i < 6; ++i) p.push_back(like);
    }
    if (!filter.status.empty()) {
        where += " AND c.status = ?";
        p.push_back(filter.status);
    }
    // Dates are compared as text, which gives the right order for forms such as 2024-04-01 that
    // sort as they are read. Both ends of the range are included.
    if (!filter.from.empty()) {
        where += " AND c.challan_date >= ?";
        p.push_back(filter.from);
    }
    if (!filter.to.empty()) {
        where += " AND c.challan_date <= ?";
        p.push_back(filter.to);
    }
    struct Sums {
        double qty = 0;
        stored::Sum value;
    };
    std::unordered_map<int64_t, Sums> sums;
    // Reads the item rows one by one instead of using SQL's SUM, so that stored::Sum can add the
    // values exactly. Three lines of 0.10 come to 0.30, without the drift of added doubles.
    for (const Row& r : db.query("SELECT i.challan_id, i.quantity, i.approx_value FROM delivery_challan_items i "
                                 "JOIN delivery_challans c ON c.id = i.challan_id WHERE " + where + " ORDER BY i.id",
                                 p)) {
        // The first line of a challan creates its entry with both sums at zero.
        Sums& s = sums[r.at(0).as_int()];
        s.qty += stored::number(r.at(1));
        s.value.add(r.at(2));
    }
    std::vector<Listed> out;
    for (const Row& r : db.query("SELECT c.id, c.challan_no, c.challan_date, c.reason, c.consignee_name, c.vehicle_no, "
                                 "c.status FROM delivery_challans c WHERE " + where +
                                     " ORDER BY c.challan_date DESC, c.id DESC",
                                 p)) {
        Listed l;
        l.id = r.at(0).as_int();
        l.challan_no = stored::text(r.at(1));
        l.challan_date = stored::text(r.at(2));
        l.reason = stored::text(r.at(3));
        l.consignee_name = stored::text(r.at(4));
        l.vehicle_no = stored::text(r.at(5));
        l.status = stored::text(r.at(6));
        // A challan without lines has no entry in sums and keeps the totals a new Listed starts
        // with.
        if (auto it = sums.find(l.id); it != sums.end()) {
            l.total_qty = it->second.qty;
            l.total_value = it->second.value.value();
        }
        out.push_back(std::move(l));
    }
    return out;
}

// Finds the largest counter among the company's numbers of the form prefix, digits, suffix. With
// short name "ABC" and year "24-25", "ABC/DC/17/24-25" counts as 17; 0 means that no number fits.
int64_t highest_counter(Db& db, int64_t company_id, std::string_view short_name, std::string_view fy) {
    // Both sides are lowered, so "abc/dc/5/24-25" and "ABC/DC/5/24-25" count alike. Without a
    // short name the number must begin with "dc/" itself.
    const std::string prefix = text::ascii_lower(short_name.empty() ? std::string("dc/")
                                                                     : std::string(short_name) + "/dc/");
    const std::string suffix = "/" + text::ascii_lower(fy);
    int64_t best = 0;
    for (const Row& r : db.query("SELECT challan_no FROM delivery_challans WHERE company_id = ?", {company_id})) {
        const std::string n = text::ascii_lower(r.s("challan_no"));
        // The length test comes first: it leaves at least one character between prefix and suffix,
        // so the two cannot overlap and the substr length below cannot wrap around.
        if (n.size() <= prefix.size() + suffix.size() || n.compare(0, prefix.size(), prefix) != 0 ||
            n.compare(n.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - suffix.size());
        // Nine digits at most, so that stoll cannot overflow; a longer run or one with other
        // characters is passed over. Leading zeros are harmless: "007" gives 7.
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        best = std::max<int64_t>(best, std::stoll(digits));
    }
    return best;
}

// Compares numbers in their normalised form, which is why the company's rows are read and checked
// here and not matched in SQL.
bool number_taken(Db& db, int64_t company_id, std::string_view number, std::optional<int64_t> exclude_id) {
    const std::string wanted = bill_numbers::normalise(number);
    for (const Row& r :
         db.query("SELECT id, challan_no FROM delivery_challans WHERE company_id = ?", {company_id})) {
        // Lets a challan being edited keep its own number without clashing with itself.
        if (exclude_id && r.i("id") == *exclude_id) continue;
        if (bill_numbers::normalise(r.s("challan_no")) == wanted) return true;
    }
    return false;
}

// ---------------------------------------------------------------- writes

int64_t create(Db& db, int64_t company_id, const Challan& draft) {
    need_transaction(db, "challan_store::create");
    std::string cols = "company_id", marks = "?";
    Params p{company_id};
    // Column, question mark and value are added together in each step, so the three lists stay in
    // line. The same holds for the additions below.
    for (auto& [column, value] : form_columns(draft)) {
        cols += std::string(", ") + column;
        marks += ", ?";
        p.push_back(std::move(value));
    }
    cols += ", status, created_by";
    marks += ", ?, ?";
    // Status and created_by are written here and not by replace, so a later edit on the form keeps
    // them.
    p.push_back(draft.status);
    p.push_back(optional_id(draft.created_by));
    // What an import keeps beside the challan; a challan made on the form
    // has them empty, the columns' default.
    for (auto [column, value] : {std::pair{"consignor_state_code", &draft.consignor_state_code},
                                 std::pair{"consignee_state_code", &draft.consignee_state_code},
                                 std::pair{"place_of_supply", &draft.place_of_supply},
                                 std::pair{"import_source", &draft.import_source},
                                 std::pair{"import_file", &draft.import_file}}) {
        cols += std::string(", ") + column;
        marks += ", ?";
        p.push_back(*value);
    }
    db.execute("INSERT INTO delivery_challans (" + cols + ") VALUES (" + marks + ")", p);
    // Must be read straight after the challan's insert, since inserting the lines would change the
    // last id.
    const int64_t id = db.last_insert_id();
    insert_lines(db, id, draft.lines);
    settle(db, company_id, id);
    return id;
}

// Rewrites the form's columns and swaps all lines for the draft's. The lines get new ids, so an id
// read before the call no longer finds its line.
void replace(Db& db, int64_t company_id, int64_t challan_id, const Challan& draft) {
    need_transaction(db, "challan_store::replace");
    std::string sets;
    Params p;
    for (auto& [column, value] : form_columns(draft)) {
        sets += (sets.empty() ? "" : ", ") + std::string(column) + " = ?";
        p.push_back(std::move(value));
    }
    // The two ids go in after the SET values because their placeholders stand last in the
    // statement.
    p.emplace_back(challan_id);
    p.emplace_back(company_id);
    // The lines are touched only if the update hit a row. Without this test, an id of another
    // company would lose its lines, as the DELETE has no company condition.
    if (db.execute("UPDATE delivery_challans SET " + sets + " WHERE id = ? AND company_id = ?", p) > 0) {
        db.execute("DELETE FROM delivery_challan_items WHERE challan_id = ?", {challan_id});
        insert_lines(db, challan_id, draft.lines);
    }
    settle(db, company_id, challan_id);
}

int64_t set_status(Db& db, int64_t company_id, int64_t challan_id, std::string_view status,
                   std::optional<int64_t> invoice_id) {
    need_transaction(db, "challan_store::set_status");
    // Without an invoice_id the column is left as it is and not cleared, so a challan set back to
    // "Open" keeps the invoice it had. The result is the number of rows changed, 0 when the
    // company has no such challan.
    const int64_t changed =
        invoice_id ? db.execute("UPDATE delivery_challans SET status = ?, invoice_id = ? WHERE id = ? AND company_id = ?",
                                {status, *invoice_id, challan_id, company_id})
                   : db.execute("UPDATE delivery_challans SET status = ? WHERE id = ? AND company_id = ?",
                                {status, challan_id, company_id});
    settle(db, company_id, challan_id);
    return changed;
}

// True when a challan was deleted, false when the company has none with that id.
bool remove(Db& db, int64_t company_id, int64_t challan_id) {
    need_transaction(db, "challan_store::remove");
    const bool gone =
        db.execute("DELETE FROM delivery_challans WHERE id = ? AND company_id = ?", {challan_id, company_id}) > 0;
    settle(db, company_id, challan_id);
    return gone;
}

void settle(Db&, int64_t, int64_t) {}

// Lists the numbers and reasons of the challans dated from `from` to `to`, both days included. The
// order is that of the number as text, so "DC/10" comes before "DC/2".
std::vector<Issued> issued_in(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    std::vector<Issued> out;
    for (const Row& r : db.query("SELECT challan_no, reason FROM delivery_challans WHERE company_id = ? "
                                 "AND challan_date >= ? AND challan_date <= ? ORDER BY challan_no",
                                 {company_id, std::string(from), std::string(to)}))
        out.push_back({stored::text(r.at(0)), stored::text(r.at(1))});
    return out;
}

// ---------------------------------------------------------------- undo of an import batch

int64_t remove_imported(Db& db, const std::vector<int64_t>& ids) {
    stored::need_transaction(db, "challan_store::remove_imported");
    // Names the item table and the column that points at the challan, so that remove_documents
    // deletes the lines before their challans. The empty extra takes every line of a challan.
    static const stored::KeptDocument challan{"delivery_challans", {{"delivery_challan_items", "challan_id", ""}}};
    return stored::remove_documents(db, challan, ids);
}

}  // namespace vl::challan_store
