// Tables written: invoices (status, delete), stock_movements (delete).
#include "documents/invoices/store/invoice_store.h"


#include <unordered_map>

#include "core/db/db.h"
#include "core/money/bill_totals.h"
#include "gst/details/gst_details.h"
#include "documents/stock/stock_movements.h"

namespace vl::invoice_store {

// ---------------------------------------------------------------- one invoice

std::optional<Row> find(Db& db, int64_t iid, int64_t company_id) {
    // Another company's invoice gives the same empty result as an id that does not exist;
    // invoice_bundle and remove both lean on this as their ownership check.
    return db.query_one("SELECT * FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id});
}

// Takes no company, so the caller must first have matched the invoice to its company, as
// invoice_bundle does through find. Ordering by id keeps the lines in one fixed order; without it
// SQL promises none.
std::vector<Row> goods_rows(Db& db, int64_t iid) {
    return db.query("SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY id", {iid});
}

// Filters by invoice id alone, under the same precondition as goods_rows.
std::vector<Row> packing_rows(Db& db, int64_t iid) {
    return db.query("SELECT * FROM packing_lines WHERE invoice_id = ? ORDER BY id", {iid});
}

std::optional<Row> customer_row(Db& db, int64_t customer_id, int64_t company_id) {
    // An id of zero or below stands for no customer and is answered without a query.
    if (customer_id <= 0) return std::nullopt;
    return db.query_one("SELECT * FROM customers WHERE id = ? AND company_id = ?", {customer_id, company_id});
}

std::optional<Bundle> invoice_bundle(Db& db, int64_t iid, int64_t company_id) {
    // This lookup must come first: it is the only company check that covers the goods and packing
    // rows read below.
    auto inv = find(db, iid, company_id);
    if (!inv) return std::nullopt;
    Bundle b;
    b.items = goods_rows(db, iid);
    b.packing = packing_rows(db, iid);
    b.customer = customer_row(db, inv->i("customer_id"), company_id);
    // Moved last because customer_id is still read from the row just above.
    b.invoice = std::move(*inv);
    return b;
}

std::optional<Row> find_by_token(Db& db, std::string_view token) {
    // Without this, an empty token would match an invoice whose token column holds empty text.
    if (token.empty()) return std::nullopt;
    return db.query_one("SELECT * FROM invoices WHERE token = ?", {token});
}

// ---------------------------------------------------------------- totals

double invoice_total(Db& db, const Row& invoice) {
    // The list reaches its totals by another path, summing the goods itself and calling
    // finished_invoice_total, so a change to how goods are summed has to be made in both places.
    return bill_totals::invoice_total(db, invoice);
}

// ---------------------------------------------------------------- the list

std::vector<Listed> list(Db& db, int64_t company_id, Kind kind) {
    std::string where = "i.company_id = ?1";
    if (kind == Kind::Domestic) where += " AND i.invoice_type = 'domestic'";
    // An invoice with a null type counts as export. A plain <> on null yields null, which would
    // drop the row from both the domestic and the export list. A kind matching neither test adds
    // no condition and lists both.
    if (kind == Kind::Export) where += " AND COALESCE(i.invoice_type, '') <> 'domestic'";
    // The left join keeps invoices whose customer is unset or not found within the same company;
    // their customer name comes back null.
    auto rows = db.query(
        "SELECT i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.currency, i.status, i.bill_to_name, "
        "i.created_by, i.freight, i.insurance, i.round_off, c.name AS customer, i.customer_id "
        "FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id AND c.company_id = i.company_id "
        "WHERE " + where + " ORDER BY i.invoice_date DESC, i.id DESC",
        {company_id});

    // The goods of all the company's invoices in one pass over the rows'
    // index, each invoice's rows in the order the single-invoice expression adds them.
    std::unordered_map<int64_t, double> goods;
    goods.reserve(rows.size());
    // COALESCE works per column: a line with taxable 1000, CGST 90, SGST 90 and a null IGST adds
    // 1180, where a bare sum would be null and TOTAL would skip the whole line. The kind is not
    // applied here, so a filtered list simply leaves some sums unused.
    for (const auto& g : db.query(
             "SELECT it.invoice_id, TOTAL(COALESCE(it.taxable_value, 0) + COALESCE(it.cgst_amount, 0) + "
             "COALESCE(it.sgst_amount, 0) + COALESCE(it.igst_amount, 0)) AS goods FROM invoice_items it "
             "WHERE it.invoice_id IN (SELECT id FROM invoices WHERE company_id = ?) GROUP BY it.invoice_id",
             {company_id}))
        goods.emplace(g.i("invoice_id"), g.d("goods"));

    std::vector<Listed> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        Listed l;
        l.id = r.i("id");
        l.invoice_no = r.s("invoice_no");
        l.invoice_date = r.s("invoice_date");
        l.invoice_type = r.s("invoice_type");
        l.currency = r.s("currency");
        l.status = r.s("status");
        l.bill_to_name = r.s("bill_to_name");
        l.created_by = r.i("created_by");
        // The name is set only when the join found a customer, while the id below needs just a
        // non-null column. An invoice pointing at customer 7 with no matching row keeps id 7 and
        // gets no name.
        if (!r["customer_id"].is_null() && !r["customer"].is_null()) l.customer = r.s("customer");
        if (!r["customer_id"].is_null()) l.customer_id = r.i("customer_id");
        auto g = goods.find(l.id);
        // An invoice without goods lines has no entry in the map and starts from 0.0. The row goes
        // along with its freight, insurance and round_off, so those columns must stay in the list
        // query.
        l.total = bill_totals::finished_invoice_total(g == goods.end() ? 0.0 : g->second, r);
        out.push_back(std::move(l));
    }
    return out;
}

// ---------------------------------------------------------------- records

pdf::Invoice pdf_invoice(const Row& r) {
    pdf::Invoice inv;
    inv.id = r.i("id");
    inv.company_id = r.i("company_id");
    inv.customer_id = r.i("customer_id");
    inv.invoice_no = r.s("invoice_no");
    inv.invoice_date = r.s("invoice_date");
    inv.currency = r.s("currency");
    inv.unit_of_measure = r.s("unit_of_measure");
    // Filled by position: name, address, country, state, city, phone, GST, e-mail. All are text,
    // so two swapped entries would still compile and print in the wrong place.
    inv.bill_to = {r.s("bill_to_name"),    r.s("bill_to_address"), r.s("bill_to_country"), r.s("bill_to_state"),
                   r.s("bill_to_city"),    r.s("bill_to_phone"),   r.s("bill_to_gst"),     r.s("bill_to_email")};
    // Same order as the bill-to party; the last place, e-mail, is left empty.
    inv.ship_to = {r.s("ship_to_name"), r.s("ship_to_address"), r.s("ship_to_country"), r.s("ship_to_state"),
                   r.s("ship_to_city"), r.s("ship_to_phone"),   r.s("ship_to_gst"),     ""};
    // Only the flag is carried over; the ship-to fields above come from their own columns even
    // when it is set.
    inv.ship_to_same = r.i("ship_to_same") != 0;
    inv.other_reference = r.s("other_reference");
    inv.buyer_other = r.s("buyer_other");
    inv.country_origin = r.s("country_origin");
    inv.country_destination = r.s("country_destination");
    inv.destination_state = r.s("destination_state");
    inv.destination_city = r.s("destination_city");
    inv.pre_carriage = r.s("pre_carriage");
    inv.place_of_receipt = r.s("place_of_receipt");
    inv.terms = r.s("terms");
    inv.transport_mode = r.s("transport_mode");
    inv.port_of_loading = r.s("port_of_loading");
    inv.port_of_discharge = r.s("port_of_discharge");
    inv.place_of_delivery = r.s("place_of_delivery");
    inv.payment_terms = r.s("payment_terms");
    inv.salesperson = r.s("salesperson");
    inv.buyer_order_no = r.s("buyer_order_no");
    inv.delivery_note_date = r.s("delivery_note_date");
    inv.dispatched_through = r.s("dispatched_through");
    inv.vehicle_no = r.s("vehicle_no");
    inv.freight = r.d("freight");
    inv.insurance = r.d("insurance");
    inv.round_off = r.d("round_off");
    inv.notes = r.s("notes");
    // A null counts as yes, so only a stored 0 leaves the signature out.
    inv.include_signature = r["include_signature"].is_null() || r.i("include_signature") != 0;
    // The GST details record and the transport document number, as the
    // printed lines.
    inv.transport_lines = gst_fields::transport_print(r);
    // Both sets of lines are requested whatever the invoice type, which is not copied into this
    // record.
    inv.export_lines = gst_fields::export_print(r);
    return inv;
}

// Shares its column set with pdf_items, so a line converted alone and one converted in a list are
// read from the same columns.
pdf::BillItem pdf_item(const Row& r) { return pdf::bill_item(r, pdf::kInvoiceItemColumns); }

std::vector<pdf::BillItem> pdf_items(const std::vector<Row>& items) {
    return pdf::bill_items(items, pdf::kInvoiceItemColumns);
}

pdf::PackingLine pdf_packing_line(const Row& r) {
    pdf::PackingLine p;
    p.marks_nos = r.s("marks_nos");
    p.kind_of_pkgs = r.s("kind_of_pkgs");
    p.description = r.s("description");
    p.bundles = r.d("bundles");
    p.net_wt = r.d("net_wt");
    p.gross_wt = r.d("gross_wt");
    return p;
}

// Gives one printed line per row, in the order received, which for packing_rows is by id.
std::vector<pdf::PackingLine> pdf_packing(const std::vector<Row>& packing) {
    std::vector<pdf::PackingLine> out;
    out.reserve(packing.size());
    for (const auto& r : packing) out.push_back(pdf_packing_line(r));
    return out;
}

// ---------------------------------------------------------------- writes

bool set_status(Db& db, int64_t iid, int64_t company_id, std::string_view status) {
    // IS NOT compares nulls as values, so a row with a null status is still updated, where <>
    // would pass it over. Setting the status an invoice already has changes no row and returns
    // false, the same answer as for an invoice not found in this company.
    return db.execute("UPDATE invoices SET status = ? WHERE id = ? AND company_id = ? AND status IS NOT ?",
                      {status, iid, company_id, status}) > 0;
}

bool remove(Db& db, int64_t iid, int64_t company_id) {
    // Stops before any stock movement is touched when the invoice is not this company's.
    if (!find(db, iid, company_id)) return false;
    stock::delete_movements(db, company_id, stock::kInvoice, iid);
    return db.execute("DELETE FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id}) > 0;
}

}  // namespace vl::invoice_store
