// The invoice writes of the save: header, rate, rows, GST details, round-off.
// Column names come only from the constant lists; every value is bound.
#include <string>

#include "core/db/db.h"
#include "documents/invoices/form/invoice_save.h"

namespace vl::invoices::writer {

namespace {

// Every column the save writes on the header, in one statement, so that an
// invoice row is written (and audited) once per save.
void bind_header(const HeaderWrite& w, std::string& cols, Params& params, bool for_update) {
    const CheckedHeader& h = w.header;
    // Serves both statements: for an INSERT the text grows as "freight, insurance", for an UPDATE
    // as "freight = ?, insurance = ?". The column and its value are added in the same call, so the
    // order of the names and the order of the parameters cannot drift apart.
    auto add = [&](std::string_view col, Value v) {
        if (!cols.empty()) cols += ", ";
        cols += col;
        if (for_update) cols += " = ?";
        params.push_back(std::move(v));
    };
    // The number comes from w.number, the one taken for this save, and not from the posted fields.
    // The other names are looked up with at(), which throws when the checked header lacks one, so
    // a forgotten field stops the save instead of storing a blank.
    for (auto name : INVOICE_FIELDS)
        add(name, name == "invoice_no" ? w.number : h.fields.at(std::string(name)));
    add("customer_id", h.customer_id);
    add("consignee_id", h.consignee_id);
    for (const auto& [col, v] : h.snapshot) add(col, v);
    add("freight", h.freight);
    add("insurance", h.insurance);
    add("round_off", w.round_off);
    add("include_signature", h.include_signature ? 1 : 0);
    add("exchange_rate", h.rate.rate);
    add("exchange_rate_source", h.rate.source);
    add("exchange_rate_updated", h.rate.updated);
    add("gst_details", w.gst_details);
}

}  // namespace

int64_t insert_header(Db& db, int64_t company_id, const HeaderWrite& w, const std::string& token, int64_t user_id) {
    std::string cols;
    Params p;
    bind_header(w, cols, p, false);
    // These three columns are set at creation only; update_header leaves them as they are. Their
    // order here must match the three pushes below.
    cols += ", company_id, token, created_by";
    p.push_back(company_id);
    p.push_back(token);
    // A user id of 0 means no known user and is bound as an empty Value, not as the number 0.
    p.push_back(user_id ? Value(user_id) : Value());
    std::string marks;
    // One mark for each parameter: three parameters give "?, ?, ?".
    for (size_t i = 0; i < p.size(); ++i) marks += i ? ", ?" : "?";
    db.execute("INSERT INTO invoices (" + cols + ") VALUES (" + marks + ")", p);
    return db.last_insert_id();
}

void update_header(Db& db, int64_t company_id, int64_t invoice_id, const HeaderWrite& w) {
    std::string cols;
    Params p;
    bind_header(w, cols, p, true);
    // The marks of the WHERE part come after those of the SET part, so the invoice id and then the
    // company id must be pushed last. With an id of another company the condition matches no row
    // and nothing changes.
    p.push_back(invoice_id);
    p.push_back(company_id);
    db.execute("UPDATE invoices SET " + cols + " WHERE id = ? AND company_id = ?", p);
}

// The rows are deleted and written anew, so their ids change with every save. No transaction is
// opened here: the caller must hold one, or a failure halfway would leave the invoice without some
// of its rows.
void replace_lines(Db& db, int64_t invoice_id, const CheckedLines& lines) {
    db.execute("DELETE FROM invoice_items WHERE invoice_id = ?", {invoice_id});
    db.execute("DELETE FROM packing_lines WHERE invoice_id = ?", {invoice_id});
    for (const auto& g : lines.goods)
        db.execute(
            "INSERT INTO invoice_items (invoice_id, product_id, cost_price, description, detail, quantity, "
            "unit_price, hsn_code, unit, uqc, discount_percent, gst_rate, taxable_value, cgst_amount, sgst_amount, "
            "igst_amount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {invoice_id, g.product_id, g.cost_price, g.description, g.detail, g.quantity, g.unit_price, g.hsn_code,
             g.unit, g.uqc, g.discount, g.gst_rate, g.totals.taxable_value, g.totals.cgst_amount,
             g.totals.sgst_amount, g.totals.igst_amount});
    for (const auto& p : lines.packing)
        db.execute(
            "INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, description, bundles, net_wt, gross_wt) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {invoice_id, p.marks, p.kind, p.description, p.bundles, p.net, p.gross});
}

}  // namespace vl::invoices::writer
