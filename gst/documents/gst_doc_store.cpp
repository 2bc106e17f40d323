// Table written: gst_documents.
#include "gst/documents/gst_doc_store.h"

#include <algorithm>
#include <stdexcept>

#include "gst/documents/portal_time.h"
#include "gst/record/gst_bill.h"

namespace vl::gst {

namespace {

// Called by record and save before they touch the database, so a misspelt kind fails loudly
// instead of looking like a bill without a document.
void need_kind(std::string_view kind) {
    if (!is_kind(kind)) throw std::invalid_argument("not a GST bill kind: " + std::string(kind));
}

// Text fields are filled by position: text_fields[i] takes the column document_columns()[i]. Both
// lists must keep the same length and order. A column added only to the other list would index
// past the end of this array, and two swapped entries would silently land in each other's fields.
GstDocument from_row(const Row& r) {
    GstDocument d;
    d.id = r.i("id");
    d.company_id = r.i("company_id");
    d.bill_kind = r.s("bill_kind");
    d.bill_id = r.i("bill_id");
    std::string* text_fields[] = {&d.irn,
                                  &d.ack_no,
                                  &d.ack_date,
                                  &d.signed_qr,
                                  &d.signed_invoice,
                                  &d.irn_status,
                                  &d.irn_source,
                                  &d.irn_generated_at,
                                  &d.irn_cancelled_at,
                                  &d.irn_cancel_reason,
                                  &d.ewb_no,
                                  &d.ewb_date,
                                  &d.ewb_valid_till,
                                  &d.ewb_vehicle,
                                  &d.ewb_status,
                                  &d.ewb_source,
                                  &d.ewb_generated_at,
                                  &d.ewb_cancelled_at,
                                  &d.ewb_cancel_reason,
                                  &d.ewb_history};
    const auto& cols = document_columns();
    for (size_t i = 0; i < cols.size(); ++i) *text_fields[i] = r.s(cols[i]);
    // An empty history is handed out as an empty JSON list, so it can be parsed without a special
    // case.
    if (d.ewb_history.empty()) d.ewb_history = "[]";
    return d;
}

}  // namespace

const std::vector<std::string_view>& document_columns() {
    // Built once on first use. The views point at string literals, so they stay valid for the
    // whole run.
    static const std::vector<std::string_view> cols{
        "irn",        "ack_no",         "ack_date",         "signed_qr",        "signed_invoice",
        "irn_status", "irn_source",     "irn_generated_at", "irn_cancelled_at", "irn_cancel_reason",
        "ewb_no",     "ewb_date",       "ewb_valid_till",   "ewb_vehicle",      "ewb_status",
        "ewb_source", "ewb_generated_at", "ewb_cancelled_at", "ewb_cancel_reason", "ewb_history"};
    return cols;
}

std::optional<GstDocument> record(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    need_kind(kind);
    auto r = db.query_one("SELECT * FROM gst_documents WHERE company_id = ? AND bill_kind = ? AND bill_id = ?",
                          {company_id, kind, bill_id});
    if (!r) return std::nullopt;
    return from_row(*r);
}

// Names are checked while the statement is being built, so an unknown column throws before the
// insert and leaves nothing half done.
void save(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id, const DocumentValues& values) {
    need_kind(kind);
    const auto& cols = document_columns();
    // Column names go into the statement's text, so only the table's own are
    // taken; the values are bound.
    std::string sets;
    Params params;
    for (const auto& [name, value] : values) {
        if (std::find(cols.begin(), cols.end(), name) == cols.end())
            throw std::invalid_argument("not a gst_documents column: " + name);
        if (!sets.empty()) sets += ", ";
        sets += name + " = ?";
        // Pushed in the same order as the "?" marks in sets; the three key values follow later for
        // the WHERE part.
        params.push_back(value.is_null() ? Value(name == "ewb_history" ? "[]" : "") : value);
    }
    // OR IGNORE skips the insert only on a constraint conflict, so keeping one row per bill rests
    // on the table's uniqueness over these three columns.
    db.execute("INSERT OR IGNORE INTO gst_documents (company_id, bill_kind, bill_id) VALUES (?, ?, ?)",
               {company_id, kind, bill_id});
    // An empty list of values still makes the row; the update is left out because its SET part
    // would be empty.
    if (!sets.empty()) {
        params.emplace_back(company_id);
        params.emplace_back(kind);
        params.emplace_back(bill_id);
        db.execute("UPDATE gst_documents SET " + sets + " WHERE company_id = ? AND bill_kind = ? AND bill_id = ?",
                   params);
    }
}

// The order of the tests decides: a cancelled bill whose validity has also passed shows
// "Cancelled", not "Expired". Validity ending at this very second still counts as "Active", since
// the comparison is strict.
std::string ewb_status(const GstDocument* row) {
    if (!row || row->ewb_no.empty()) return {};
    if (row->ewb_status == "cancelled") return "Cancelled";
    if (row->ewb_valid_till.empty()) return "Part A only";
    // Both in the stored form, which sorts as time does.
    if (row->ewb_valid_till < now_text()) return "Expired";
    return "Active";
}

}  // namespace vl::gst
