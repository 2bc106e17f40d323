// Tables written: invoices, invoice_items, packing_lines; stock_movements
// (through records/stock); bill_sequences (through core/numbering).
#include "records/invoices/invoice_store.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "core/base/text_norm.h"
#include "core/numbering/numbering.h"
#include "records/base/cursor.h"
#include "records/base/kept_rows.h"
#include "records/base/paise_sums.h"
#include "records/base/stored.h"
#include "records/stock/stock_movements.h"

namespace vl::invoice_store {

// The one expression of an invoice's goods: a single invoice and every list
// add it the same way, so they agree to the bit.
const char* const kGoodsOf =
    "(SELECT TOTAL(COALESCE(it.taxable_value, 0) + COALESCE(it.cgst_amount, 0) + COALESCE(it.sgst_amount, 0) + "
    "COALESCE(it.igst_amount, 0)) FROM invoice_items it WHERE it.invoice_id = i.id)";

namespace {

// ---------------------------------------------------------------- reading

// `_invoice_total` from the goods the database added: plus freight, insurance
// and round-off (null counts 0), in floating arithmetic; `floored` keeps it
// from going below 0.
Decimal total_of(double goods, const Row& r, bool floored) {
    // The sum runs in doubles and in this fixed order, because adding doubles in another order can
    // change the last bits, and the lists and the single page must show the same figure. Goods
    // 1180, freight 50, no insurance and round-off -0.4 come to 1229.6.
    double total = goods + stored::number(r["freight"]) + stored::number(r["insurance"]) +
                   stored::number(r["round_off"]);
    // Written as not greater than 0 so that a NaN, which fails each comparison, also becomes 0.
    // Goods of 100 with a round-off of -150 make -50, which is given back as 0 when floored and as
    // -50 when not.
    if (floored && !(total > 0)) total = 0.0;
    return Decimal::from_double(total);
}

// Builds the column names by joining prefix and suffix, so "bill_to" reads bill_to_name,
// bill_to_address and so on. The ship-to party is read without an e-mail, since the document
// columns hold bill_to_email but no ship_to_email; its field stays empty.
records::PartySnapshot party_of(const Row& r, const std::string& prefix, bool with_email) {
    auto t = [&](const char* suffix) { return stored::text(r[prefix + suffix]); };
    // The values are positional, so their order must follow the fields of PartySnapshot. Phone and
    // GST number come before the e-mail here, while document_values binds the e-mail first; the
    // two orders are independent of each other.
    records::PartySnapshot p{t("_name"), t("_address"), t("_country"), t("_state"), t("_city"),
                             t("_phone"), t("_gst"),    with_email ? t("_email") : std::string()};
    return p;
}

// Turns one row of `SELECT i.*` into an Invoice without its lines. The row must also carry a
// column named goods, made with kGoodsOf, because the total is worked out from it; a plain `SELECT
// *` is not enough.
Invoice header_of(const Row& r) {
    using stored::text;
    Invoice inv;
    inv.id = r.i("id");
    inv.company_id = r.i("company_id");
    inv.customer_id = stored::id(r["customer_id"]);
    inv.consignee_id = stored::id(r["consignee_id"]);
    inv.invoice_no = text(r["invoice_no"]);
    inv.invoice_date = text(r["invoice_date"]);
    inv.invoice_type = text(r["invoice_type"]);
    inv.currency = text(r["currency"]);
    inv.status = text(r["status"]);
    inv.bill_to = party_of(r, "bill_to", true);
    inv.ship_to = party_of(r, "ship_to", false);
    // The second argument repeats the default that the Invoice struct gives the same field: true
    // here, for include_signature and for cloud_enabled, false for cloud_dirty. Change a default
    // in both places, or a read record and a new draft will disagree.
    inv.ship_to_same = stored::flag(r["ship_to_same"], true);
    inv.seller_gst = text(r["seller_gst"]);
    inv.seller_state = text(r["seller_state"]);
    inv.other_reference = text(r["other_reference"]);
    inv.consignee = text(r["consignee"]);
    inv.buyer_other = text(r["buyer_other"]);
    inv.country_origin = text(r["country_origin"]);
    inv.country_destination = text(r["country_destination"]);
    inv.destination_state = text(r["destination_state"]);
    inv.destination_city = text(r["destination_city"]);
    inv.pre_carriage = text(r["pre_carriage"]);
    inv.place_of_receipt = text(r["place_of_receipt"]);
    inv.terms = text(r["terms"]);
    inv.transport_mode = text(r["transport_mode"]);
    inv.port_of_loading = text(r["port_of_loading"]);
    inv.port_of_discharge = text(r["port_of_discharge"]);
    inv.place_of_delivery = text(r["place_of_delivery"]);
    inv.payment_terms = text(r["payment_terms"]);
    inv.marks_nos = text(r["marks_nos"]);
    inv.packages_kind = text(r["packages_kind"]);
    inv.unit_of_measure = text(r["unit_of_measure"]);
    inv.delivery_note = text(r["delivery_note"]);
    inv.delivery_note_date = text(r["delivery_note_date"]);
    inv.reference_no = text(r["reference_no"]);
    inv.buyer_order_no = text(r["buyer_order_no"]);
    inv.buyer_order_date = text(r["buyer_order_date"]);
    inv.dispatch_doc_no = text(r["dispatch_doc_no"]);
    inv.dispatched_through = text(r["dispatched_through"]);
    inv.lr_no = text(r["lr_no"]);
    inv.vehicle_no = text(r["vehicle_no"]);
    inv.salesperson = text(r["salesperson"]);
    inv.freight = stored::amount(r["freight"]);
    inv.insurance = stored::amount(r["insurance"]);
    inv.round_off = stored::amount(r["round_off"]);
    // Kept as an optional so that a missing rate stays distinct from a number. document_values
    // writes an empty optional back as an empty Value, so a read followed by a replace does not
    // invent a rate.
    inv.exchange_rate = stored::amount_or_null(r["exchange_rate"]);
    inv.exchange_rate_source = text(r["exchange_rate_source"]);
    inv.exchange_rate_updated = text(r["exchange_rate_updated"]);
    inv.notes = text(r["notes"]);
    inv.include_signature = stored::flag(r["include_signature"], true);
    inv.gst_details = text(r["gst_details"]);
    inv.created_by = stored::id(r["created_by"]);
    inv.updated_by = stored::id(r["updated_by"]);
    inv.token = text(r["token"]);
    inv.public_token = text(r["public_token"]);
    inv.last_reminder = text(r["last_reminder"]);
    inv.created_at = text(r["created_at"]);
    inv.updated_at = text(r["updated_at"]);
    inv.import_source = text(r["import_source"]);
    inv.import_file = text(r["import_file"]);
    inv.drive_file_id = text(r["drive_file_id"]);
    inv.packing_public_url = text(r["packing_public_url"]);
    inv.cloud_enabled = stored::flag(r["cloud_enabled"], true);
    inv.cloud_dirty = stored::flag(r["cloud_dirty"], false);
    // Taken from the sum the database made, not from the lines, which are not loaded yet at this
    // point. Changing the lines of a loaded Invoice therefore leaves this total as it was.
    inv.total = total_of(r.d("goods"), r, true);
    return inv;
}

// Maps one full invoice_items row to a line. It serves both the single invoice and in_period, so
// both queries select every column of the table.
InvoiceLine line_of(const Row& r) {
    using stored::text;
    InvoiceLine l;
    l.id = r.i("id");
    l.product_id = stored::id(r["product_id"]);
    l.cost_price = stored::amount(r["cost_price"]);
    l.description = text(r["description"]);
    l.detail = text(r["detail"]);
    l.hsn_code = text(r["hsn_code"]);
    l.unit = text(r["unit"]);
    l.uqc = text(r["uqc"]);
    l.quantity = stored::number(r["quantity"]);
    l.unit_price = stored::amount(r["unit_price"]);
    l.discount_percent = stored::number(r["discount_percent"]);
    l.gst_rate = stored::number(r["gst_rate"]);
    // A null must reach the field as an empty optional. A new InvoiceLine starts with a taxable
    // value of 0, not with none, so skipping this assignment for null rows would make an old row
    // look as if 0 had been stored.
    l.taxable_value = stored::amount_or_null(r["taxable_value"]);
    l.cgst_amount = stored::amount(r["cgst_amount"]);
    l.sgst_amount = stored::amount(r["sgst_amount"]);
    l.igst_amount = stored::amount(r["igst_amount"]);
    return l;
}

// Maps one packing_lines row. The id is filled as well, so a record read from the store can be
// told from a draft line, whose id is 0.
PackingLine packing_of(const Row& r) {
    PackingLine p;
    p.id = r.i("id");
    p.marks_nos = stored::text(r["marks_nos"]);
    p.kind_of_pkgs = stored::text(r["kind_of_pkgs"]);
    p.description = stored::text(r["description"]);
    p.bundles = stored::number(r["bundles"]);
    p.net_wt = stored::number(r["net_wt"]);
    p.gross_wt = stored::number(r["gross_wt"]);
    return p;
}

// Completes an invoice from its header row with two more queries. Neither checks the company,
// because the caller found the header by company or by token first. A missing invoice must be
// dealt with before this is called.
Invoice whole(Db& db, const Row& header) {
    Invoice inv = header_of(header);
    // Ordering by id gives the lines back in the order write_lines inserted them, which is the
    // order of the draft. Without it the database may return them in any order.
    for (const auto& r : db.query("SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY id", {inv.id}))
        inv.lines.push_back(line_of(r));
    for (const auto& r : db.query("SELECT * FROM packing_lines WHERE invoice_id = ? ORDER BY id", {inv.id}))
        inv.packing.push_back(packing_of(r));
    return inv;
}

// Fills the part that every list shares. The goods come as an argument rather than from the row
// because list() adds them in a separate query, while the other lists read them from the row's
// goods column. The row must hold all of kListColumns.
Listed listed_of(const Row& r, double goods) {
    Listed l;
    l.id = r.i("id");
    l.invoice_no = stored::text(r["invoice_no"]);
    l.invoice_date = stored::text(r["invoice_date"]);
    l.invoice_type = stored::text(r["invoice_type"]);
    l.currency = stored::text(r["currency"]);
    l.status = stored::text(r["status"]);
    l.bill_to_name = stored::text(r["bill_to_name"]);
    l.bill_to_email = stored::text(r["bill_to_email"]);
    l.bill_to_phone = stored::text(r["bill_to_phone"]);
    l.last_reminder = stored::text(r["last_reminder"]);
    l.created_by = r.i("created_by");
    l.customer_id = stored::id(r["customer_id"]);
    // The join demands that the customer belong to the invoice's company, so customer_id can be
    // set while the joined name is null. In that case the name is left unset, and the caller can
    // still fall back on bill_to_name.
    if (l.customer_id && !r["customer"].is_null()) l.customer = r.s("customer");
    l.customer_phone = stored::text(r["customer_phone"]);
    l.exchange_rate = stored::amount_or_null(r["exchange_rate"]);
    l.total = total_of(goods, r, true);
    // Keeps the sign that the ordinary total loses. If the goods and charges come to -50, total is
    // 0 and this is -50; for sums above 0 the two are equal.
    l.unfloored_total = total_of(goods, r, false);
    return l;
}

// Needs the aliases i for invoices and c for customers in the FROM clause. Freight, insurance and
// round-off are selected for total_of, although Listed has no fields filled from them directly.
// The goods are left out because list() sums them separately; the other queries append kGoodsOf.
constexpr const char* kListColumns =
    "i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.currency, i.status, i.bill_to_name, i.bill_to_email, "
    "i.bill_to_phone, i.last_reminder, i.created_by, i.freight, i.insurance, i.round_off, i.exchange_rate, "
    "i.customer_id, c.name AS customer, c.phone AS customer_phone";

// ---------------------------------------------------------------- writing

// The columns of the document itself, in one fixed order: what create and
// replace write (the invoice form owns every one of them).
constexpr std::array<const char*, 61> kDocumentColumns{
    "invoice_no",         "invoice_date",      "currency",            "other_reference",   "consignee",
    "buyer_other",        "country_origin",    "country_destination", "destination_state", "destination_city",
    "pre_carriage",       "place_of_receipt",  "terms",               "transport_mode",    "port_of_loading",
    "port_of_discharge",  "place_of_delivery", "payment_terms",       "marks_nos",         "packages_kind",
    "unit_of_measure",    "notes",             "invoice_type",        "delivery_note",     "delivery_note_date",
    "reference_no",       "buyer_order_no",    "buyer_order_date",    "dispatch_doc_no",   "dispatched_through",
    "lr_no",              "vehicle_no",        "salesperson",         "customer_id",       "consignee_id",
    "bill_to_name",       "bill_to_address",   "bill_to_country",     "bill_to_state",     "bill_to_city",
    "bill_to_email",      "bill_to_phone",     "bill_to_gst",         "ship_to_name",      "ship_to_address",
    "ship_to_country",    "ship_to_state",     "ship_to_city",        "ship_to_phone",     "ship_to_gst",
    "ship_to_same",       "seller_gst",        "seller_state",        "freight",           "insurance",
    "round_off",          "include_signature", "exchange_rate",       "exchange_rate_source",
    "exchange_rate_updated", "gst_details"};

// Amounts are bound as doubles, so a Decimal passes through binary floating point on its way to
// the table. All amounts of the header and the lines go through here, which keeps them stored in
// one form.
Value amount_value(const Decimal& d) { return Value(d.to_double()); }

// Gives the values for kDocumentColumns, position by position; create and replace pair the two by
// index alone. Status, token, created_by and the import fields are not among them, so replacing an
// invoice leaves those columns as they are. A new column needs an entry at the same position in
// both lists.
Params document_values(const Invoice& d) {
    const auto& b = d.bill_to;
    const auto& s = d.ship_to;
    Params p{d.invoice_no,
             d.invoice_date,
             d.currency,
             d.other_reference,
             d.consignee,
             d.buyer_other,
             d.country_origin,
             d.country_destination,
             d.destination_state,
             d.destination_city,
             d.pre_carriage,
             d.place_of_receipt,
             d.terms,
             d.transport_mode,
             d.port_of_loading,
             d.port_of_discharge,
             d.place_of_delivery,
             d.payment_terms,
             d.marks_nos,
             d.packages_kind,
             d.unit_of_measure,
             d.notes,
             d.invoice_type,
             d.delivery_note,
             d.delivery_note_date,
             d.reference_no,
             d.buyer_order_no,
             d.buyer_order_date,
             d.dispatch_doc_no,
             d.dispatched_through,
             d.lr_no,
             d.vehicle_no,
             d.salesperson,
             d.customer_id,
             d.consignee_id,
             b.name,
             b.address,
             b.country,
             b.state,
             b.city,
             b.email,
             b.phone,
             b.gst,
             s.name,
             s.address,
             s.country,
             s.state,
             s.city,
             s.phone,
             s.gst,
             d.ship_to_same ? 1 : 0,
             d.seller_gst,
             d.seller_state,
             amount_value(d.freight),
             amount_value(d.insurance),
             amount_value(d.round_off),
             d.include_signature ? 1 : 0,
             d.exchange_rate ? amount_value(*d.exchange_rate) : Value(),
             d.exchange_rate_source,
             d.exchange_rate_updated,
             d.gst_details};
    // Catches a value or column that was added on one side only, before any SQL runs. It compares
    // just the counts: swapping consignee with buyer_other would pass here and store each text in
    // the other's column.
    if (p.size() != kDocumentColumns.size()) throw std::logic_error("invoice columns and values differ");
    return p;
}

// The lines replace whatever the invoice had, in the draft's order.
void write_lines(Db& db, int64_t iid, const Invoice& d) {
    // Both tables are emptied for this invoice first, so the same function serves a new invoice
    // and an edited one. The goods lines get new ids each time, which is why create and replace
    // call settle afterwards: the stock movements refer to line ids. The company is not checked
    // here; callers do that before.
    db.execute("DELETE FROM invoice_items WHERE invoice_id = ?", {iid});
    db.execute("DELETE FROM packing_lines WHERE invoice_id = ?", {iid});
    // The values follow the column list of the statement, not the order of the struct: quantity
    // and unit price stand before the HSN code. A line without a taxable value is written as null,
    // not as 0, so counted_taxable can still tell the two apart after a reload.
    for (const auto& g : d.lines)
        db.execute(
            "INSERT INTO invoice_items (invoice_id, product_id, cost_price, description, detail, quantity, "
            "unit_price, hsn_code, unit, uqc, discount_percent, gst_rate, taxable_value, cgst_amount, sgst_amount, "
            "igst_amount) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {iid, g.product_id, amount_value(g.cost_price), g.description, g.detail, g.quantity,
             amount_value(g.unit_price), g.hsn_code, g.unit, g.uqc, g.discount_percent, g.gst_rate,
             g.taxable_value ? amount_value(*g.taxable_value) : Value(), amount_value(g.cgst_amount),
             amount_value(g.sgst_amount), amount_value(g.igst_amount)});
    // Packing lines are inserted in the draft's order as well, and `whole` relies on the growing
    // ids to read them back in that order. They have no effect on stock, so settle does not look
    // at them.
    for (const auto& p : d.packing)
        db.execute(
            "INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, description, bundles, net_wt, gross_wt) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {iid, p.marks_nos, p.kind_of_pkgs, p.description, p.bundles, p.net_wt, p.gross_wt});
}

}  // namespace

// ---------------------------------------------------------------- one invoice

std::optional<Invoice> find(Db& db, int64_t iid, int64_t company_id) {
    // The company is part of the condition, so an id belonging to another company gives the same
    // empty result as an id that does not exist. The column must be named goods and the table i,
    // because header_of reads the first and kGoodsOf refers to the second.
    auto r = db.query_one("SELECT i.*, " + std::string(kGoodsOf) + " AS goods FROM invoices i "
                          "WHERE i.id = ? AND i.company_id = ?",
                          {iid, company_id});
    if (!r) return std::nullopt;
    return whole(db, *r);
}

// Finds an invoice by its token alone, with no company to narrow the search, so holding the token
// is enough to read the whole record. Cancelled invoices are found too; a caller that must not
// show them checks the status itself.
std::optional<Invoice> find_by_token(Db& db, std::string_view token) {
    // Stops before the query, because a comparison with an empty text would match an invoice whose
    // stored token is empty and return somebody's document for no token at all.
    if (token.empty()) return std::nullopt;
    auto r = db.query_one("SELECT i.*, " + std::string(kGoodsOf) + " AS goods FROM invoices i WHERE i.token = ?",
                          {token});
    if (!r) return std::nullopt;
    return whole(db, *r);
}

// Gives one entry for each line that has a product, so a product on two lines appears twice. No
// order is promised and no company is checked; the caller must know that the invoice is its own.
std::vector<int64_t> products_on(Db& db, int64_t iid) {
    std::vector<int64_t> out;
    for (const auto& r :
         db.query("SELECT product_id FROM invoice_items WHERE invoice_id = ? AND product_id IS NOT NULL", {iid}))
        out.push_back(r.i("product_id"));
    return out;
}

// ---------------------------------------------------------------- lists

namespace {

// The shared filter of the counts and lists. It uses the alias i and the numbered placeholder ?1
// for the company, so callers bind the company first. A kind that is neither Domestic nor Export
// adds no condition and takes in all invoices.
std::string kind_where(Kind kind) {
    std::string where = "i.company_id = ?1";
    if (kind == Kind::Domestic) where += " AND i.invoice_type = 'domestic'";
    // An invoice without a type counts as export. The COALESCE is needed for that: in SQL null <>
    // 'domestic' is null, not true, and the row would drop out of both kinds.
    if (kind == Kind::Export) where += " AND COALESCE(i.invoice_type, '') <> 'domestic'";
    return where;
}

}  // namespace

// Uses the same filter as list_part, so the number of pages worked out from this count fits the
// pages that function returns. Cancelled invoices are counted, as they are listed.
int64_t count(Db& db, int64_t company_id, Kind kind) {
    return db.scalar("SELECT COUNT(*) FROM invoices i WHERE " + kind_where(kind), {company_id}).as_int();
}

// Returns one page, newest date first. With offset 40 and limit 20 it gives the 41st to the 60th
// invoice. The id settles the order among invoices of one date, so neighbouring pages neither
// repeat nor skip a row while the data stays the same.
std::vector<Listed> list_part(Db& db, int64_t company_id, Kind kind, int64_t offset, int64_t limit) {
    std::vector<Listed> out;
    // SQLite reads a negative LIMIT as no limit, so without this check a limit of -1 would return
    // the whole list instead of nothing. A negative offset is raised to 0 further down.
    if (limit <= 0) return out;
    // The page's ids first, by the date index alone; then their rows, goods
    // summed as the whole list sums them.
    auto rows = db.query("SELECT " + std::string(kListColumns) + ", " + kGoodsOf +
                             " AS goods FROM (SELECT id FROM invoices i WHERE " + kind_where(kind) +
                             " ORDER BY i.invoice_date DESC, i.id DESC LIMIT ?2 OFFSET ?3) page "
                             "JOIN invoices i ON i.id = page.id LEFT JOIN customers c ON c.id = i.customer_id "
                             "AND c.company_id = i.company_id ORDER BY i.invoice_date DESC, i.id DESC",
                         {company_id, limit, std::max<int64_t>(0, offset)});
    // The ordering is stated both inside and outside the subquery: the inner one decides which ids
    // make up the page, and the outer one is needed because a join does not have to keep the order
    // of its subquery.
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(listed_of(r, r.d("goods")));
    return out;
}

// Gives the full list with two queries joined in memory, instead of one goods subquery for each
// invoice. Order and filter are those of list_part, so the pages put together equal this list.
std::vector<Listed> list(Db& db, int64_t company_id, Kind kind) {
    const std::string where = kind_where(kind);
    auto rows = db.query("SELECT " + std::string(kListColumns) +
                             " FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id AND c.company_id = "
                             "i.company_id WHERE " + where + " ORDER BY i.invoice_date DESC, i.id DESC",
                         {company_id});

    // The goods of all the company's invoices in one pass over the rows'
    // index, each invoice's rows in the order the single-invoice expression adds them.
    std::unordered_map<int64_t, double> goods;
    // The goods query filters by company but not by kind, so the map may hold sums of invoices
    // that are not in rows. They are simply not looked up, and the reserved size is just a
    // starting point.
    goods.reserve(rows.size());
    for (const auto& g : db.query(
             "SELECT it.invoice_id, TOTAL(COALESCE(it.taxable_value, 0) + COALESCE(it.cgst_amount, 0) + "
             "COALESCE(it.sgst_amount, 0) + COALESCE(it.igst_amount, 0)) AS goods FROM invoice_items it "
             "WHERE it.invoice_id IN (SELECT id FROM invoices WHERE company_id = ?) GROUP BY it.invoice_id",
             {company_id}))
        goods.emplace(g.i("invoice_id"), g.d("goods"));

    std::vector<Listed> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        // An invoice without lines has no group in the second query and so no entry here. It gets
        // 0.0, the value TOTAL gives over no rows in kGoodsOf, and its total is then freight,
        // insurance and round-off alone.
        auto g = goods.find(r.i("id"));
        out.push_back(listed_of(r, g == goods.end() ? 0.0 : g->second));
    }
    return out;
}

// Lists one customer's invoices, newest first, cancelled ones included. Each also carries the
// description of its line with the lowest id, which is the first line as written.
std::vector<Listed> of_customer(Db& db, int64_t company_id, int64_t customer_id) {
    std::vector<Listed> out;
    for (const auto& r : db.query("SELECT " + std::string(kListColumns) + ", " + kGoodsOf +
                                      " AS goods, (SELECT description FROM invoice_items it WHERE it.invoice_id = "
                                      "i.id ORDER BY it.id LIMIT 1) AS first_goods FROM invoices i LEFT JOIN "
                                      "customers c ON c.id = i.customer_id AND c.company_id = i.company_id WHERE "
                                      "i.company_id = ? AND i.customer_id = ? ORDER BY i.invoice_date DESC, i.id DESC",
                                  {company_id, customer_id})) {
        Listed l = listed_of(r, r.d("goods"));
        // Set here rather than in listed_of, because this query alone selects the column. An
        // invoice without lines yields null from the subquery, and stored::text turns that into an
        // empty text.
        l.first_goods = stored::text(r["first_goods"]);
        out.push_back(std::move(l));
    }
    return out;
}

// Orders by id, not by date, so it returns the invoices entered last. One entered today with last
// month's date stands at the top here, but further down in list().
std::vector<Listed> recent(Db& db, int64_t company_id, int64_t limit) {
    std::vector<Listed> out;
    for (const auto& r : db.query("SELECT " + std::string(kListColumns) + ", " + kGoodsOf +
                                      " AS goods FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id AND "
                                      "c.company_id = i.company_id WHERE i.company_id = ? ORDER BY i.id DESC LIMIT ?",
                                  {company_id, limit}))
        out.push_back(listed_of(r, r.d("goods")));
    return out;
}

// Returns the invoices of a period, oldest first, each with its lines, using two queries instead
// of one for each invoice. Both ends of the period are included, and an invoice with no status
// counts as live.
std::vector<WithLines> in_period(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    // Used in both queries so that lines and headers cover the same invoices; the numbered
    // placeholders let one text serve both. The date is cut to ten characters because a stored
    // "2024-03-31 10:15" is greater than "2024-03-31" as text and would otherwise fall outside a
    // period ending that day.
    const std::string in_range = " AND substr(i.invoice_date, 1, 10) BETWEEN ?2 AND ?3 "
                                 "AND COALESCE(i.status, '') <> 'cancelled'";
    // Lines are gathered by invoice before the headers are read. The query's order by invoice and
    // line id puts each invoice's lines into its vector in the order they were written.
    std::unordered_map<int64_t, std::vector<InvoiceLine>> lines;
    for (const auto& r : db.query("SELECT it.* FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id "
                                  "WHERE i.company_id = ?1" + in_range + " ORDER BY it.invoice_id, it.id",
                                  {company_id, from, to}))
        lines[r.i("invoice_id")].push_back(line_of(r));
    std::vector<WithLines> out;
    for (const auto& r : db.query("SELECT " + std::string(kListColumns) + ", " + kGoodsOf +
                                      " AS goods FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id AND "
                                      "c.company_id = i.company_id WHERE i.company_id = ?1" + in_range +
                                      " ORDER BY i.invoice_date, i.id",
                                  {company_id, from, to})) {
        WithLines w{listed_of(r, r.d("goods")), {}};
        // The lines can be moved out because each invoice id comes up once in the header query. An
        // invoice without lines has no entry in the map and keeps the empty vector it was created
        // with.
        if (auto it = lines.find(w.invoice.id); it != lines.end()) w.lines = std::move(it->second);
        out.push_back(std::move(w));
    }
    return out;
}

// An inner join, unlike the other lists: an invoice with no customer record in its own company is
// left out, since there would be no customer address to write to. Paid invoices are still
// returned; choosing whom to remind is left to the caller.
std::vector<Listed> for_reminders(Db& db, int64_t company_id) {
    std::vector<Listed> out;
    for (const auto& r : db.query("SELECT " + std::string(kListColumns) + ", c.email AS customer_email, " +
                                      kGoodsOf +
                                      " AS goods FROM invoices i JOIN customers c ON c.id = i.customer_id AND "
                                      "c.company_id = i.company_id WHERE i.company_id = ? AND "
                                      "COALESCE(i.status, '') <> 'cancelled' ORDER BY i.id",
                                  {company_id})) {
        Listed l = listed_of(r, r.d("goods"));
        l.customer_email = stored::text(r["customer_email"]);
        out.push_back(std::move(l));
    }
    return out;
}

// ---------------------------------------------------------------- numbers

namespace {

// Each invoice keeps normalise(its number) in `number_key`, written with the
// number; a row whose key is null (an older program's, until the file is
// opened again and back-fills it) is read and normalised instead. The check
// is one lookup through (company_id, number_key) and one through the partial
// index of the rows still without a key (none once the file was opened).
class InvoiceNumberScope final : public bill_numbers::NumberScope {
public:
    // Expects a key that has already been through bill_numbers::normalise; a raw number would miss
    // rows stored under their key. There is no condition on the invoice type, so a domestic and an
    // export invoice of one company cannot share a number.
    bool key_taken(Db& db, int64_t company_id, const std::string& key,
                   std::optional<int64_t> exclude_id) const override {
        // IS NOT compares nulls as values. Without an exclude_id the condition reads `id IS NOT
        // NULL` and holds for each row; with 7 it skips invoice 7, so an edited invoice does not
        // clash with itself. With <> a null would make the condition null and hide every row.
        if (!db.scalar("SELECT 1 FROM invoices WHERE company_id = ? AND number_key = ? AND id IS NOT ? LIMIT 1",
                       {company_id, key, exclude_id})
                 .is_null())
            return true;
        // The key depends on the C++ normalisation, which SQL cannot repeat, so rows without a
        // stored key are read and compared here one by one. The same exclusion applies as in the
        // first query.
        for (const auto& r : db.query("SELECT invoice_no AS n FROM invoices "
                                      "WHERE company_id = ? AND number_key IS NULL AND id IS NOT ?",
                                      {company_id, exclude_id}))
            if (bill_numbers::normalise(r.s("n")) == key) return true;
        return false;
    }

    // A domestic series counts the domestic invoices; an export one the
    // rest (an invoice without a type is an export invoice).
    void each_number(Db& db, int64_t company_id, std::string_view series,
                     const std::function<void(const std::string&)>& each) const override {
        // Any series other than "domestic" is read as the export one. The export branch takes the
        // types 'export', empty and null by name, which is narrower than kind_where, where every
        // type except 'domestic' counts as export.
        const char* sql =
            series == "domestic"
                ? "SELECT invoice_no AS n FROM invoices WHERE company_id = ? AND invoice_type = 'domestic'"
                : "SELECT invoice_no AS n FROM invoices "
                  "WHERE company_id = ? AND COALESCE(invoice_type, '') IN ('export', '')";
        for (const auto& r : db.query(sql, {company_id})) each(r.s("n"));
    }
};

}  // namespace

// The scope holds no data of its own, so one object serves all callers. As a local static it is
// created once on first use, even with several threads, and the reference stays valid until the
// program ends.
const bill_numbers::NumberScope& number_scope() {
    static const InvoiceNumberScope scope;
    return scope;
}

// Allocates the number to be stored with an invoice. The series is reduced to the two names the
// numbering knows, with anything but "domestic" going to export. Pass the invoice's own id as
// exclude_id when it is being edited, or its present number will count as taken.
std::string take_number(Db& db, const Row& company, std::string_view date, std::string_view series,
                        std::string_view requested, std::optional<int64_t> exclude_id) {
    // A date that cannot be parsed gives no day, and the number is then worked out for today. A
    // mistyped date therefore does not stop the allocation, but it can place the number in today's
    // series period.
    auto day = bill_numbers::parse_day(date);
    return bill_numbers::allocate(db, number_scope(), company, series == "domestic" ? "domestic" : "export",
                                  day ? *day : bill_numbers::today(), requested, exclude_id);
}

// Uses the same series rule and the same fallback to today as take_number, so both ask the
// numbering about the same day and series. It takes no requested number and no invoice to leave
// out, so it suits a new invoice rather than an edited one.
std::string suggest_number(Db& db, const Row& company, std::string_view date, std::string_view series) {
    auto day = bill_numbers::parse_day(date);
    return bill_numbers::suggest(db, number_scope(), company, series == "domestic" ? "domestic" : "export",
                                 day ? *day : bill_numbers::today());
}

// Makes a token of 32 characters from 24 random bytes: 192 bits, six to a character. The
// characters are letters, digits, '-' and '_', so the token can stand in a web address without
// escaping.
std::string new_token() {
    unsigned char bytes[24];
    // RAND_bytes returns 1 on success. Any other result throws, because the buffer would then hold
    // bytes that are not random and the token could be predicted, while find_by_token asks for
    // nothing else.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no secure random bytes for a token");
    // There are exactly 64 characters, which matches the mask of 63 below. Six random bits then
    // pick each one with equal chance and cannot point past the end; a shorter alphabet would need
    // another way of choosing.
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve(32);
    // Takes three bytes at a time and reads bytes[i + 2], so the buffer's size must remain a
    // multiple of three. With 24 bytes there are eight rounds of four characters, which fills the
    // 32 reserved places.
    for (size_t i = 0; i < sizeof bytes; i += 3) {
        // Packs three bytes into 24 bits and cuts them into four groups of six, highest first. The
        // bytes 77, 97 and 110 make 0x4D616E, whose groups are 19, 22, 5 and 46, giving "TWFu".
        const uint32_t n = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(n >> shift) & 63];
    }
    return out;
}

// ---------------------------------------------------------------- writes

int64_t create(Db& db, int64_t company_id, const Invoice& draft) {
    // Stores a draft as a new invoice with its lines and stock movements and returns its id.
    // Names, placeholders and values grow side by side, so each column added to one must be added
    // to all three. The company comes from the argument; the draft's company_id is not looked at.
    std::string cols, marks;
    for (const char* c : kDocumentColumns) {
        cols += (cols.empty() ? "" : ", ") + std::string(c);
        marks += marks.empty() ? "?" : ", ?";
    }
    Params p = document_values(draft);
    // These columns are written on creation and, apart from number_key, are not touched by
    // replace. A draft without a token gets a new one, while a token it brings along is kept. The
    // number key is derived from the same text that goes into invoice_no, so the two agree.
    for (auto [col, v] : {std::pair<const char*, Value>{"company_id", company_id},
                          {"token", draft.token.empty() ? new_token() : draft.token},
                          {"status", draft.status},
                          {"created_by", draft.created_by},
                          {"import_source", draft.import_source},
                          {"import_file", draft.import_file},
                          {"number_key", bill_numbers::normalise(draft.invoice_no)}}) {
        cols += ", " + std::string(col);
        marks += ", ?";
        // The loop variable is a copy of the list's element, since elements of an initializer list
        // are constant. Moving it into the parameters therefore costs one copy rather than two.
        p.push_back(std::move(v));
    }
    db.execute("INSERT INTO invoices (" + cols + ") VALUES (" + marks + ")", p);
    // Read directly after the insert. Once write_lines has run, the last inserted id is that of a
    // goods or packing line, and both the lines and the returned id would be wrong.
    const int64_t iid = db.last_insert_id();
    write_lines(db, iid, draft);
    // Must follow write_lines, because settle reads the stored lines and their new ids back from
    // the table. Called earlier, it would find no lines and record no movements.
    settle(db, company_id, iid);
    return iid;
}

// Overwrites the document columns and all lines of an existing invoice. Status, token and creator
// stay as stored. Since settle looks at the stored status, editing a cancelled invoice changes its
// lines but still leaves it without stock movements.
bool replace(Db& db, int64_t company_id, int64_t iid, const Invoice& draft) {
    std::string sets;
    for (const char* c : kDocumentColumns) sets += (sets.empty() ? "" : ", ") + std::string(c) + " = ?";
    Params p = document_values(draft);
    // The key is rewritten together with invoice_no. If it kept the old value, key_taken would go
    // on blocking the former number and would not see the new one.
    sets += ", number_key = ?";
    p.push_back(bill_numbers::normalise(draft.invoice_no));
    // Without an updated_by the two columns are left alone, so a replace made for no particular
    // user does not erase who changed the invoice last. The time is the draft's own; it is not
    // taken from the clock here.
    if (draft.updated_by) {
        sets += ", updated_by = ?, updated_at = ?";
        p.push_back(*draft.updated_by);
        p.push_back(draft.updated_at);
    }
    // The id and company are bound last because their placeholders stand in the WHERE clause,
    // after all the SET columns and the optional pair.
    p.push_back(iid);
    p.push_back(company_id);
    // No matching row means the invoice does not exist or belongs to another company, and the
    // function returns before write_lines, which deletes by invoice id alone. SQLite counts a
    // matched row even if no value changes, so saving an unchanged invoice still goes through and
    // returns true.
    if (db.execute("UPDATE invoices SET " + sets + " WHERE id = ? AND company_id = ?", p) == 0) return false;
    write_lines(db, iid, draft);
    settle(db, company_id, iid);
    return true;
}

// Returns true only when the stored status really changed. False covers both an invoice that is
// not there and one that already has this status, so a caller who needs to know which must ask
// status_of.
bool set_status(Db& db, int64_t iid, int64_t company_id, std::string_view status) {
    // The old status has to be read before the update, since the decision about stock below needs
    // both values.
    auto before = db.query_one("SELECT status FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id});
    if (!before) return false;
    // IS NOT treats null as a value, so an invoice with no status can be given one. A plain <>
    // would compare to null and leave such a row unchanged for good.
    if (db.execute("UPDATE invoices SET status = ? WHERE id = ? AND company_id = ? AND status IS NOT ?",
                   {status, iid, company_id, status}) == 0)
        return false;
    // Stock depends only on whether an invoice is cancelled, so it is rebuilt just when that
    // changes. From unpaid to paid both sides are false and nothing happens; from paid to
    // cancelled they differ and settle takes the movements away; going back puts them in again.
    if ((before->s("status") == "cancelled") != (status == "cancelled")) settle(db, company_id, iid);
    return true;
}

// Writes the day as given and reports nothing back. An id of another company matches no row and
// changes nothing.
void set_last_reminder(Db& db, int64_t iid, int64_t company_id, std::string_view day) {
    db.execute("UPDATE invoices SET last_reminder = ? WHERE id = ? AND company_id = ?", {day, iid, company_id});
}

// Sets a rate only where none is kept, meaning null, an empty text or 0, and marks its source as
// manual. An existing rate is not overwritten: filling 83.5 into a row holding 0 returns true, and
// a second call returns false because the condition no longer holds.
bool fill_missing_rate(Db& db, int64_t company_id, int64_t iid, double rate) {
    stored::need_transaction(db, "invoice_store::fill_missing_rate");
    return db.execute(
               "UPDATE invoices SET exchange_rate = ?, exchange_rate_source = 'manual' WHERE id = ? AND "
               "company_id = ? AND (exchange_rate IS NULL OR exchange_rate = '' OR exchange_rate = 0)",
               {rate, iid, company_id}) > 0;
}

// Replaces the whole GST details text; the JSON is neither parsed nor merged here. A caller that
// wants to change one entry must read the record, edit it and write all of it back. False means no
// such invoice in this company.
bool set_gst_details(Db& db, int64_t company_id, int64_t iid, std::string_view json) {
    stored::need_transaction(db, "invoice_store::set_gst_details");
    return db.execute("UPDATE invoices SET gst_details = ? WHERE id = ? AND company_id = ?",
                      {json, iid, company_id}) > 0;
}

// Changes just the stored file reference, which create set from the draft and replace leaves
// alone. False means that the company has no such invoice.
bool set_import_file(Db& db, int64_t company_id, int64_t iid, std::string_view import_file) {
    stored::need_transaction(db, "invoice_store::set_import_file");
    return db.execute("UPDATE invoices SET import_file = ? WHERE id = ? AND company_id = ?",
                      {import_file, iid, company_id}) > 0;
}

// Adds one packing line behind the existing ones; its higher id makes it the last when the invoice
// is read. No settle is needed, as packing lines do not enter the stock. A later replace deletes
// it unless the draft holds it too.
std::optional<int64_t> add_packing_line(Db& db, int64_t company_id, int64_t iid, const PackingLine& row) {
    stored::need_transaction(db, "invoice_store::add_packing_line");
    // The insert names an invoice but no company, so ownership has to be tested separately
    // beforehand. Without this test a line could be attached to another company's invoice.
    if (!db.query_one("SELECT 1 FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id}))
        return std::nullopt;
    db.execute(
        "INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, description, bundles, net_wt, gross_wt) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)",
        {iid, row.marks_nos, row.kind_of_pkgs, row.description, row.bundles, row.net_wt, row.gross_wt});
    return db.last_insert_id();
}

// Deletes an invoice and its stock movements. False means that nothing was there to delete for
// this company.
bool remove(Db& db, int64_t iid, int64_t company_id) {
    // Tested first so that an id of another company or a missing one ends here, before the
    // movements are touched.
    if (!db.query_one("SELECT 1 FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id})) return false;
    stock::delete_movements(db, company_id, stock::kInvoice, iid);
    return db.execute("DELETE FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id}) > 0;
}

// Brings the stock movements of an invoice in line with what is stored. It reads the tables rather
// than a draft and replaces the former movements as a whole, so calling it again does no harm.
// Whatever changes the lines or crosses the cancelled status must call it afterwards.
void settle(Db& db, int64_t company_id, int64_t iid) {
    std::vector<stock::StockLine> lines;
    auto invoice = db.query_one("SELECT status FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id});
    // An invoice that is cancelled or not found leaves the list empty, and the replacement below
    // then clears its movements. Lines without a product or with quantity 0 are passed over. The
    // quantity is negated because a sale takes goods out: 5 sold is recorded as -5, and a line of
    // -2 as +2.
    if (invoice && invoice->s("status") != "cancelled")
        for (const auto& r : db.query("SELECT id, product_id, quantity FROM invoice_items WHERE invoice_id = ? AND "
                                      "COALESCE(product_id, 0) != 0 AND COALESCE(quantity, 0) != 0 ORDER BY id",
                                      {iid}))
            lines.push_back({r.i("id"), r.i("product_id"), -r.d("quantity")});
    stock::replace_movements(db, company_id, stock::kInvoice, iid, lines);
}

// For callers that already have the goods of an invoice, for instance from each_goods_total. It
// goes through the same arithmetic and floor as the other totals. The row must hold freight,
// insurance and round_off, as those from with_customer_phone do.
Decimal total_from_goods(const Decimal& goods, const Row& invoice) {
    return total_of(goods.to_double(), invoice, true);
}

// ---------------------------------------------------------------- rows and totals
// Reads for the bank suggestions, the statements, export tracking, the bill workbooks and the invoice import.

namespace {

// Pairs a row with its total. The query must name its goods column _goods here, not goods as the
// Invoice and Listed readers expect.
Totalled totalled(Row row) {
    Totalled t;
    // Worked out before the row is moved into the result; afterwards the local row could no longer
    // be read. The row is taken by value, so callers move theirs in and no columns are copied.
    t.total = total_of(row.d("_goods"), row, true);
    t.row = std::move(row);
    return t;
}

// Leaves out only the invoices that cannot be export invoices: a type with
// letters that does not hold "export" (so its trimmed text is neither empty
// nor "export") and a currency stored as rupees or left empty.
const char* const kMayBeExport =
    " AND (NOT (COALESCE(i.invoice_type, '') GLOB '*[a-zA-Z]*') OR i.invoice_type LIKE '%export%'"
    " OR NOT (i.currency IS NULL OR i.currency IN ('', 'INR')))";

// Fills what both realisation lists have in common. The remaining fields keep their defaults until
// the caller sets them, because each query selects different extra columns; reading those here
// would fail one of the two.
Realised realised_of(const Row& r) {
    Realised x;
    x.id = r.i("id");
    x.realized_on = r.s("realized_on");
    x.amount_fc = stored::floating(r.d("amount_fc"));
    x.invoice_no = r.s("invoice_no");
    x.currency = r.s("currency");
    return x;
}

}  // namespace

namespace {

// Trims and upper-cases before comparing, so " inr " counts as rupees, and so does an empty
// currency. This is why the test is made in C++ on each row and not in the query.
bool in_rupees(const std::string& currency) {
    const std::string c = text::ascii_upper(text::trim(currency));
    return c.empty() || c == "INR";
}

// The common body of the two live_terms functions. A null customer_ids means all customers.
// Cancelled invoices are left out, and an invoice without a status counts as live.
std::vector<Totalled> terms(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids, bool rupees_only) {
    // No gst_details: its text is the bulk of a row and no reader of this list needs it.
    static const std::string select =
        std::string("SELECT i.id, i.customer_id, i.invoice_type, i.invoice_no, i.invoice_date, i.status, i.currency, "
                    "i.exchange_rate, i.bill_to_name, i.payment_terms, i.freight, i.insurance, i.round_off, ") +
        kGoodsOf + " AS _goods FROM invoices i ";
    Params params{company_id};
    // Has to run before the query, because it adds the customer ids to params as well as returning
    // the condition. The ids come after the company, in the same order as the placeholders stand
    // in the finished text.
    const std::string only = customer_ids ? stored::among("i.customer_id", *customer_ids, params) : "";
    // Rows outside the wanted currency are dropped before totalled is called, so no total is
    // worked out for them. The others are moved out of the result, which is why the loop does not
    // take them as constant.
    auto rows = db.query(
        select + "WHERE i.company_id = ? AND COALESCE(i.status, '') <> 'cancelled'" + only + " ORDER BY i.id", params);
    std::vector<Totalled> out;
    out.reserve(rows.size());
    for (auto& r : rows)
        if (!rupees_only || in_rupees(r.s("currency"))) out.push_back(totalled(std::move(r)));
    return out;
}

}  // namespace

// Keeps every currency, so the totals in the result cannot be added up without looking at each
// row's currency and rate.
std::vector<Totalled> live_terms(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids) {
    return terms(db, company_id, customer_ids, false);
}

// Each total here is in rupees, so the totals can be compared and added directly. An invoice whose
// currency was left empty is among them.
std::vector<Totalled> live_terms_in_rupees(Db& db, int64_t company_id) { return terms(db, company_id, nullptr, true); }

// Gives the live invoices as rows with their totals, latest date first. With may_be_export the
// filter is deliberately wide, and the reader still has to decide which rows are exports.
std::vector<Totalled> live_newest_first(Db& db, int64_t company_id, bool may_be_export) {
    // Only the columns the readers use: a company's whole year of rows with
    // every column would cost more to copy than to read.
    static const std::string select =
        std::string("SELECT i.id, i.company_id, i.customer_id, i.invoice_type, i.invoice_no, i.invoice_date, i.status, "
                    "i.currency, i.exchange_rate, i.bill_to_name, i.payment_terms, i.gst_details, i.freight, "
                    "i.insurance, i.round_off, ") +
        kGoodsOf + " AS _goods FROM invoices i ";
    std::vector<Totalled> out;
    // With the filter on, type "domestic" in INR is left out, "domestic" in USD stays because of
    // its currency, and an empty type stays whatever the currency. The filter is appended behind
    // the company condition and brings no parameters of its own.
    for (auto& r : db.query(select + "WHERE i.company_id = ? AND COALESCE(i.status, '') <> 'cancelled'" +
                                (may_be_export ? kMayBeExport : "") + " ORDER BY i.invoice_date DESC, i.id DESC",
                            {company_id}))
        out.push_back(totalled(std::move(r)));
    return out;
}

// Returns all columns of one invoice with its total, whatever its status. Use stored_row when the
// total is not wanted; it spares the goods subquery.
std::optional<Totalled> row_with_total(Db& db, int64_t company_id, int64_t iid) {
    static const std::string sql = std::string("SELECT i.*, ") + kGoodsOf +
                                   " AS _goods FROM invoices i WHERE i.id = ? AND i.company_id = ?";
    auto r = db.query_one(sql, {iid, company_id});
    if (!r) return std::nullopt;
    return totalled(std::move(*r));
}

// "Latest" goes by invoice date, with the id deciding among equal dates, unlike recent, which goes
// by order of entry and keeps cancelled invoices.
std::vector<Row> latest_live(Db& db, int64_t company_id, int64_t limit) {
    return db.query(
        "SELECT id, invoice_no, invoice_date FROM invoices WHERE company_id = ? AND COALESCE(status, '') <> "
        "'cancelled' ORDER BY invoice_date DESC, id DESC LIMIT ?",
        {company_id, limit});
}

// Gives the raw rows, with nulls still visible, where `whole` would turn them into InvoiceLine
// values. The company is not checked, so the caller must have established that the invoice is its
// own.
std::vector<Row> item_rows(Db& db, int64_t iid) {
    return db.query("SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY id", {iid});
}

// Loads the lines of all the company's invoices at once, cancelled ones included. An invoice
// without lines has no key in the map, so look it up with find rather than at.
std::map<int64_t, std::vector<Row>> item_rows_by_invoice(Db& db, int64_t company_id) {
    std::map<int64_t, std::vector<Row>> out;
    for (auto& r : db.query("SELECT it.* FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id "
                            "WHERE i.company_id = ? ORDER BY it.invoice_id, it.id",
                            {company_id}))
        out[r.i("invoice_id")].push_back(std::move(r));
    return out;
}

// Adds up the payments received for each invoice that passes the export filter. Invoices without a
// payment are missing from the map, not present with 0. The company is bound twice, because
// payments and invoices are each limited to it.
std::map<int64_t, Decimal> received_by_may_be_export(Db& db, int64_t company_id) {
    std::map<int64_t, Decimal> out;
    // The amounts are added here as Decimal instead of with SQL's TOTAL, so the sum does not pass
    // through floating-point addition. A new entry starts from a default Decimal.
    for (const auto& r : db.query(std::string("SELECT invoice_id, amount FROM customer_payments "
                                              "WHERE company_id = ? AND invoice_id IN "
                                              "(SELECT i.id FROM invoices i WHERE i.company_id = ?") +
                                      kMayBeExport + ")",
                                  {company_id, company_id}))
        out[r.i("invoice_id")] += stored::amount_or_zero(r["amount"]);
    return out;
}

// Lists live invoices in a currency other than rupees with what was realised and what was paid
// against each, as two separate sums. Nothing is converted; the rate is handed over for the caller
// to use.
std::vector<ForeignLive> foreign_live(Db& db, int64_t company_id) {
    // Realisations and payments are summed in subqueries of their own. Joined together, two
    // realisations and three payments would make six rows and count each amount several times. The
    // currency is trimmed and upper-cased, and an empty one is taken as INR and so left out.
    static const std::string sql =
        std::string("SELECT i.id, i.invoice_no, i.invoice_date, i.bill_to_name, i.currency, i.exchange_rate, "
                    "i.freight, i.insurance, i.round_off, ") +
        kGoodsOf +
        " AS goods, "
        "(SELECT TOTAL(r.amount_fc) FROM export_realizations r WHERE r.invoice_id = i.id AND r.company_id = "
        "i.company_id) AS realised, "
        "(SELECT TOTAL(p.amount) FROM customer_payments p WHERE p.invoice_id = i.id) AS paid "
        "FROM invoices i WHERE i.company_id = ? AND COALESCE(i.status, '') <> 'cancelled' "
        "AND UPPER(COALESCE(NULLIF(TRIM(i.currency), ''), 'INR')) <> 'INR' "
        "ORDER BY i.invoice_date DESC, i.id DESC";
    std::vector<ForeignLive> out;
    for (const auto& r : db.query(sql, {company_id})) {
        ForeignLive f;
        f.id = r.i("id");
        f.invoice_no = r.s("invoice_no");
        f.invoice_date = r.s("invoice_date");
        f.bill_to_name = r.s("bill_to_name");
        f.currency = r.s("currency");
        // A missing rate leaves the field unset, so the caller can tell "no rate" from a rate of
        // 0. The two sums need no such test, because TOTAL gives 0.0 when there are no rows.
        if (!r["exchange_rate"].is_null()) f.exchange_rate = stored::floating(r.d("exchange_rate"));
        f.total = total_of(r.d("goods"), r, true);
        f.realised = stored::floating(r.d("realised"));
        f.received = stored::floating(r.d("paid"));
        out.push_back(std::move(f));
    }
    return out;
}

// The join makes sure that the invoice still exists, so a realisation pointing to a removed
// invoice gives an empty result. The company is not checked here; the caller has to compare the
// invoice's own.
std::optional<int64_t> invoice_of_realisation(Db& db, int64_t realisation_id) {
    auto r = db.query_one("SELECT r.invoice_id FROM export_realizations r JOIN invoices i ON i.id = r.invoice_id "
                          "WHERE r.id = ?",
                          {realisation_id});
    if (!r) return std::nullopt;
    return (*r)["invoice_id"].as_int();
}

// Finds realisations through the customer on the invoice, and requires the invoice and the
// realisation to be of the same company. Those on cancelled invoices are left out. The rows come
// in no particular order.
std::vector<Realised> realised_of_customer(Db& db, int64_t company_id, int64_t customer_id) {
    std::vector<Realised> out;
    for (const auto& r : db.query(
             "SELECT r.id, r.realized_on, r.amount_fc, r.brc_no, i.invoice_no, i.currency FROM export_realizations r "
             "JOIN invoices i ON i.id = r.invoice_id AND i.company_id = r.company_id "
             "WHERE r.company_id = ? AND i.customer_id = ? AND COALESCE(i.status, '') <> 'cancelled'",
             {company_id, customer_id})) {
        Realised x = realised_of(r);
        x.brc_no = stored::text(r["brc_no"]);
        out.push_back(std::move(x));
    }
    return out;
}

// Either end may be an empty text, which leaves that side open: an empty start with end
// "2024-03-31" gives everything up to and including that day. Realisations of cancelled invoices
// are included, unlike in realised_of_customer.
std::vector<Realised> realised_between(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    // The placeholders are numbered because start and end each appear twice in the condition but
    // are bound once.
    const std::string sql =
        "SELECT r.id, r.invoice_id, r.realized_on, r.amount_fc, r.exchange_rate, r.bank_ref, i.invoice_no, "
        "i.bill_to_name, i.currency, i.exchange_rate AS booked FROM export_realizations r "
        "JOIN invoices i ON i.id = r.invoice_id WHERE r.company_id = ?1 "
        "AND (?2 = '' OR r.realized_on >= ?2) AND (?3 = '' OR r.realized_on <= ?3) ORDER BY r.realized_on, r.id";
    std::vector<Realised> out;
    for (const auto& r : db.query(sql, {company_id, std::string(start), std::string(end)})) {
        Realised x = realised_of(r);
        x.invoice_id = r.i("invoice_id");
        // This is the rate of the realisation itself. The invoice's own rate is selected under the
        // name booked, since both tables have an exchange_rate column and the row could not tell
        // them apart by name.
        x.exchange_rate = stored::floating(r.d("exchange_rate"));
        x.bank_ref = r.s("bank_ref");
        x.bill_to_name = r.s("bill_to_name");
        x.booked = stored::floating(r.d("booked"));
        out.push_back(std::move(x));
    }
    return out;
}

// Both ends are included. The stored date is compared as a whole text, while in_period compares
// its first ten characters, so a date stored with a time on the last day is in that period but not
// in this one.
std::vector<int64_t> live_ids_between(Db& db, int64_t company_id, std::string_view start, std::string_view end) {
    std::vector<int64_t> out;
    for (const auto& r : db.query(
             "SELECT id FROM invoices WHERE company_id = ? AND invoice_date >= ? AND invoice_date <= ? "
             "AND COALESCE(status, '') != 'cancelled' ORDER BY invoice_date, id",
             {company_id, std::string(start), std::string(end)}))
        out.push_back(r.i("id"));
    return out;
}

// Passes each number on as it is read, without collecting the rows first, and includes cancelled
// invoices, whose numbers remain in use. The callback runs while the cursor is still open.
void each_invoice_number(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each) {
    for (stored::Cursor r(db, "SELECT invoice_no FROM invoices WHERE company_id = ?", {company_id}); r.next();)
        each(r.text(0));
}

// Lists the invoices that one import source created, in order of entry. The source must equal the
// text that the draft brought to create.
std::vector<std::pair<int64_t, std::string>> imported_invoices(Db& db, int64_t company_id,
                                                               std::string_view import_source) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& r : db.query("SELECT id, invoice_no FROM invoices WHERE company_id = ? AND import_source = ? "
                                  "ORDER BY id",
                                  {company_id, std::string(import_source)}))
        out.emplace_back(r.i("id"), r.s("invoice_no"));
    return out;
}

// Counts the invoices of a batch that are still in the table; one deleted since the import is no
// longer counted even if import_rows names it. COUNT always yields a row, so the result can be
// used without testing for its presence.
int64_t count_of_import_batch(Db& db, int64_t company_id, int64_t batch_id) {
    return db
        .query_one("SELECT COUNT(*) AS n FROM invoices WHERE company_id = ? AND id IN (SELECT row_id FROM "
                   "import_rows WHERE batch_id = ? AND table_name = 'invoices')",
                   {company_id, batch_id})
        ->i("n");
}

// ---------------------------------------------------------------- the returns

std::vector<ForReturns> for_returns(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    // Both queries share these bounds, so the lines fetched below belong to the same period as the
    // invoices. If one query's date condition changes, the other's must change with it, or
    // invoices will appear without their lines.
    const Params range{company_id, std::string(from), std::string(to)};
    std::vector<ForReturns> out;
    // Maps an invoice id to its index in out. An index stays right when the vector grows and moves
    // its elements, where a pointer would not. Cancelled invoices and those without a rate are not
    // entered, which keeps their lines out.
    std::unordered_map<int64_t, size_t> at;
    for (const Row& r : db.query("SELECT id, invoice_no, invoice_date, invoice_type, currency, exchange_rate, status, "
                                 "bill_to_name, bill_to_gst, bill_to_state, freight, insurance, round_off, "
                                 "gst_details FROM invoices WHERE company_id = ? AND invoice_date >= ? "
                                 "AND invoice_date <= ? ORDER BY invoice_date, id",
                                 range)) {
        ForReturns f;
        f.id = r.i("id");
        f.invoice_no = stored::text(r["invoice_no"]);
        f.status = stored::text(r["status"]);
        f.cancelled = f.status == "cancelled";
        // A cancelled invoice is still reported, but with its id, number and status alone. The
        // remaining fields keep their defaults, so the reader must test cancelled before using an
        // amount or the rate.
        if (f.cancelled) {
            out.push_back(std::move(f));
            continue;
        }
        f.invoice_date = stored::text(r["invoice_date"]);
        f.currency = stored::text(r["currency"]);
        const std::string currency(text::trim(f.currency));
        // Rupee invoices, and those with no currency, convert at 1. For any other currency the
        // stored rate takes its place, for example 83.25 for USD.
        f.rate = Decimal(1);
        if (!currency.empty() && currency != "INR") {
            f.rate = stored::amount(r["exchange_rate"]);
            // A rate of 0 is flagged instead of used, since multiplying by it would turn every
            // amount of the invoice into 0 without any sign that something is missing.
            f.no_rate = f.rate.is_zero();
        }
        // Here the date and currency are already filled, so the reader can say which invoice lacks
        // a rate. Its lines and charges are left out, because they cannot be expressed in rupees.
        if (f.no_rate) {
            out.push_back(std::move(f));
            continue;
        }
        f.invoice_type = stored::text(r["invoice_type"]);
        f.bill_to_name = stored::text(r["bill_to_name"]);
        f.bill_to_gst = stored::text(r["bill_to_gst"]);
        f.bill_to_state = stored::text(r["bill_to_state"]);
        f.gst_details = stored::text(r["gst_details"]);
        f.freight = stored::amount(r["freight"]);
        f.insurance = stored::amount(r["insurance"]);
        f.round_off = stored::amount(r["round_off"]);
        // Entered before the push, when the size is the index the new element will get: with two
        // entries in out, this one becomes number 2. It also has to precede the move, after which
        // f should not be read.
        at.emplace(f.id, out.size());
        out.push_back(std::move(f));
    }
    // With nothing in the map each line would be skipped below, so the second query is spared when
    // the period is empty or holds only cancelled invoices and ones without a rate.
    if (at.empty()) return out;
    for (const Row& l : db.query("SELECT it.invoice_id, it.hsn_code, it.description, it.unit, it.uqc, it.quantity, "
                                 "it.gst_rate, it.taxable_value, it.cgst_amount, it.sgst_amount, it.igst_amount "
                                 "FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id "
                                 "WHERE i.company_id = ? AND i.invoice_date >= ? AND i.invoice_date <= ? "
                                 "ORDER BY it.id",
                                 range)) {
        auto it = at.find(l.i("invoice_id"));
        // The line query does not filter by status or rate, so lines of the invoices reported in
        // short form do arrive here and are dropped.
        if (it == at.end()) continue;
        // The values are positional and follow the fields of the line type. Quantity and GST rate
        // are read as Decimal here, whereas InvoiceLine holds them as doubles.
        out[it->second].lines.push_back({stored::text(l["hsn_code"]), stored::text(l["description"]),
                                         stored::text(l["unit"]), stored::text(l["uqc"]),
                                         stored::amount(l["quantity"]), stored::amount(l["gst_rate"]),
                                         stored::amount(l["taxable_value"]), stored::amount(l["cgst_amount"]),
                                         stored::amount(l["sgst_amount"]), stored::amount(l["igst_amount"])});
    }
    return out;
}

// MIN over no rows still gives one row, holding null, and that becomes the empty result. Cancelled
// invoices count as well.
std::optional<std::string> first_date(Db& db, int64_t company_id) {
    const Value d = db.scalar("SELECT MIN(invoice_date) FROM invoices WHERE company_id = ?", {company_id});
    if (d.is_null()) return std::nullopt;
    return stored::text(d);
}

// An empty optional means that the company has no such invoice; an invoice that is there returns
// its status text.
std::optional<std::string> status_of(Db& db, int64_t iid, int64_t company_id) {
    auto r = db.query_one("SELECT status FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id});
    if (!r) return std::nullopt;
    return r->s("status");
}

// The result has two levels: no Made at all when the invoice is not found, and a Made holding an
// empty id when the invoice exists but its creator was not recorded. Callers deciding who may act
// on it must keep the two apart.
std::optional<Made> made_by(Db& db, int64_t iid, int64_t company_id) {
    auto r = db.query_one("SELECT created_by FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id});
    if (!r) return std::nullopt;
    return Made{stored::id((*r)["created_by"])};
}

// The row exactly as stored, without total or lines and whatever the status. It has no goods
// column, so it cannot be given to header_of or totalled.
std::optional<Row> stored_row(Db& db, int64_t iid, int64_t company_id) {
    return db.query_one("SELECT * FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id});
}

// Writes the three columns in one statement, so the GST details and the transport columns cannot
// end up from different saves. All three are overwritten; pass the present value for one that
// should stay.
void set_transport(Db& db, int64_t iid, int64_t company_id, std::string_view gst_details,
                   std::string_view vehicle_no, std::string_view lr_no) {
    db.execute("UPDATE invoices SET gst_details = ?, vehicle_no = ?, lr_no = ? WHERE id = ? AND company_id = ?",
               {gst_details, vehicle_no, lr_no, iid, company_id});
}

// Changes the vehicle number alone. Anything about the vehicle inside gst_details stays as it was;
// use set_transport to write both together.
void set_vehicle(Db& db, int64_t iid, int64_t company_id, std::string_view vehicle_no) {
    db.execute("UPDATE invoices SET vehicle_no = ? WHERE id = ? AND company_id = ?", {vehicle_no, iid, company_id});
}

// The shared helper does the counting; this function adds only the table name, so invoices are
// counted by the same rule as the other tables that use it.
std::unordered_map<int64_t, int64_t> count_by_customer(Db& db, int64_t company_id,
                                                       const std::vector<int64_t>& customer_ids) {
    return stored::count_by_customer(db, "invoices", company_id, customer_ids);
}

// ---------------------------------------------------------------- the notes

std::optional<ForNote> for_note(Db& db, int64_t iid, int64_t company_id) {
    // Reads the header and lines that a note needs straight from cursors, in place of building a
    // whole Invoice. Stays empty until the header row is found, and no status is checked, so a
    // cancelled invoice is returned too.
    std::optional<ForNote> out;
    {
        // The block ends the first cursor before the second one opens. Columns are read by
        // position from here on, so the numbers below must follow the order of the SELECT list.
        stored::Cursor c(db,
                         "SELECT invoice_no, invoice_date, currency, invoice_type, exchange_rate, customer_id, "
                         "bill_to_name, bill_to_gst, bill_to_state, bill_to_address FROM invoices "
                         "WHERE id = ? AND company_id = ?",
                         {iid, company_id});
        if (!c.next()) return out;
        ForNote& n = out.emplace();
        n.invoice_no = c.text(0);
        n.invoice_date = c.text(1);
        n.currency = c.text(2);
        n.invoice_type = c.text(3);
        // The rate and the customer id may be null and are read as such, so a note can tell a
        // missing rate from 0. The other columns are read as text.
        n.exchange_rate = c.real_or_null(4);
        n.customer_id = c.integer_or_null(5);
        n.bill_to_name = c.text(6);
        n.bill_to_gst = c.text(7);
        n.bill_to_state = c.text(8);
        n.bill_to_address = c.text(9);
    }
    // Runs only after the first query has confirmed the company, which is why this one can go by
    // invoice id alone. The values are placed in the line by position, in the order selected.
    stored::Cursor c(db,
                     "SELECT product_id, description, hsn_code, unit, quantity, gst_rate, taxable_value "
                     "FROM invoice_items WHERE invoice_id = ? ORDER BY id",
                     {iid});
    while (c.next())
        out->lines.push_back({c.integer_or_null(0), c.text(1), c.text(2), c.text(3), c.real(4), c.real(5), c.real(6)});
    return out;
}

// "Open" here means not cancelled; paid invoices are offered as well. The latest dates come first,
// so the limit cuts off the oldest.
std::vector<Pick> open_picks(Db& db, int64_t company_id, int64_t limit) {
    std::vector<Pick> out;
    stored::Cursor c(db,
                     "SELECT id, invoice_no, invoice_date, bill_to_name FROM invoices WHERE company_id = ? AND "
                     "COALESCE(status, '') <> 'cancelled' ORDER BY invoice_date DESC, id DESC LIMIT ?",
                     {company_id, limit});
    while (c.next()) out.push_back({c.integer(0), c.text(1), c.text(2), c.text(3)});
    return out;
}

// ---------------------------------------------------------------- the monthly GST summary

void each_summary_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                       const std::function<void(const stored::Cursor&)>& each) {
    // Gives one row for each live invoice with its tax sums behind the eight header columns. The
    // left join keeps an invoice that has no lines. Date and id are both in the grouping, so the
    // rows come out in the order asked for, and the callback reads them by position.
    stored::each_row(db,
                     "SELECT i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.currency, i.exchange_rate, "
                     "i.bill_to_name, i.bill_to_gst, " +
                         stored::grouped_paise_sums("it.", "taxable_value", "cgst_amount", "sgst_amount",
                                                    "igst_amount") +
                         " FROM invoices i LEFT JOIN invoice_items it ON it.invoice_id = i.id WHERE i.company_id = "
                         "? AND i.invoice_date >= ? AND i.invoice_date <= ? AND COALESCE(i.status, '') != "
                         "'cancelled' GROUP BY i.invoice_date, i.id ORDER BY i.invoice_date, i.id",
                     {company_id, from, to}, each);
}

void each_summary_row(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<void(const stored::Cursor&)>& each) {
    // The same invoices as each_summary_bill, but line by line and without adding up, so nulls and
    // exact stored values reach the callback. The order is that of the line ids, not of the bills;
    // the callback must use bill_id to assign each row.
    stored::each_row(db,
                     "SELECT it.invoice_id AS bill_id, it.taxable_value AS taxable, it.cgst_amount AS cgst, "
                     "it.sgst_amount AS sgst, it.igst_amount AS igst FROM invoice_items it JOIN invoices i ON i.id = "
                     "it.invoice_id WHERE i.company_id = ? AND i.invoice_date >= ? AND i.invoice_date <= ? "
                     "AND COALESCE(i.status, '') != 'cancelled' ORDER BY it.id",
                     {company_id, from, to}, each);
}

void each_summary_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<bool(const stored::Cursor&)>& each) {
    // Walks the invoices of the period in the order of each_summary_bill, without their lines. The
    // callback returns false to stop, and the remaining rows are then not read.
    stored::Cursor c(db,
                     "SELECT id, invoice_no, invoice_date, currency, exchange_rate FROM invoices WHERE company_id = ? "
                     "AND invoice_date >= ? AND invoice_date <= ? AND COALESCE(status, '') != 'cancelled' "
                     "ORDER BY invoice_date, id",
                     {company_id, from, to});
    while (c.next())
        if (!each(c)) return;
}

// ---------------------------------------------------------------- the books

void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each) {
    stored::Cursor c(db,
                     "SELECT i.id, i.customer_id, i.bill_to_name, i.currency, i.exchange_rate, i.status, "
                     "i.invoice_type, i.freight, i.insurance, i.round_off, i.invoice_no, i.invoice_date, "
                     "TOTAL(t.taxable_value), TOTAL(t.cgst_amount), TOTAL(t.sgst_amount), TOTAL(t.igst_amount) "
                     "FROM invoices i LEFT JOIN invoice_items t ON t.invoice_id = i.id "
                     "WHERE i.company_id = ? GROUP BY i.id ORDER BY i.id",
                     {company_id});
    // One record is reused for all rows. Each field is assigned on every round, so nothing carries
    // over from the invoice before, and a new field must be assigned the same way. The callback
    // gets a reference and has to copy whatever it wants to keep.
    ForBooks r;
    while (c.next()) {
        r.id = c.integer(0);
        r.customer_id = c.integer_or_null(1);
        r.bill_to_name = c.text(2);
        r.currency = c.text(3);
        r.exchange_rate = stored::floating_or_null(c, 4);
        r.status = c.text(5);
        r.invoice_type = c.text(6);
        r.freight = stored::floating(c, 7);
        r.insurance = stored::floating(c, 8);
        r.round_off = stored::floating(c, 9);
        r.invoice_no = c.text(10);
        r.invoice_date = c.text(11);
        r.taxable = stored::floating(c, 12);
        r.cgst = stored::floating(c, 13);
        r.sgst = stored::floating(c, 14);
        r.igst = stored::floating(c, 15);
        each(r);
    }
}

// Reads for pay states, pending, the business report, live cards, risk, export states, the ledger, search, hub.

bool every_pay_state_kept(Db& db, int64_t company_id) {
    // A kept row only ever names a bill of its own company: it is kept for
    // that company's bill and dropped by any change of the bill (its company
    // too) or its going. So the rows of the company number its bills
    // exactly when none is missing, and two counts over covering indexes
    // tell it without looking up every bill's row.
    return db.scalar("SELECT (SELECT COUNT(*) FROM invoices WHERE company_id = ?1) = "
                     "(SELECT COUNT(*) FROM bill_pay_states WHERE company_id = ?1 AND kind = 'invoice')",
                     {company_id})
               .as_int() != 0;
}

// Finds the invoices whose pay state has still to be worked out, starting above after_id; 0 takes
// them all. Each row brings the goods and the charges that total_from_goods needs.
std::vector<Row> without_pay_state(Db& db, int64_t company_id, int64_t after_id) {
    // The goods are added the way one invoice's are, so a total agrees with
    // its page to the bit.
    return db.query(
        "SELECT i.id, i.invoice_no, i.currency, i.status, i.bill_to_name, i.customer_id, i.freight, i.insurance, "
        "i.round_off, i.invoice_date, i.bill_to_phone, c.phone AS customer_phone, "
        "(SELECT TOTAL(COALESCE(it.taxable_value, 0) + COALESCE(it.cgst_amount, 0) + "
        "COALESCE(it.sgst_amount, 0) + COALESCE(it.igst_amount, 0)) FROM invoice_items it "
        "WHERE it.invoice_id = i.id) AS goods FROM invoices i "
        "LEFT JOIN customers c ON c.id = i.customer_id AND c.company_id = i.company_id "
        "WHERE i.company_id = ? AND i.id > ? AND NOT EXISTS "
        "(SELECT 1 FROM bill_pay_states s WHERE s.kind = 'invoice' AND s.bill_id = i.id) ORDER BY i.id",
        {company_id, after_id});
}

// Reports invoices that have at least one line; the others do not come up and count as 0.
// Cancelled invoices are included. Together with with_customer_phone it gives the totals of a
// company without a subquery for each invoice.
void each_goods_total(Db& db, int64_t company_id, const std::function<void(int64_t, const Decimal&)>& each) {
    stored::Cursor c(db,
                     "SELECT it.invoice_id, TOTAL(COALESCE(it.taxable_value, 0) + COALESCE(it.cgst_amount, 0) + "
                     "COALESCE(it.sgst_amount, 0) + COALESCE(it.igst_amount, 0)) AS goods FROM invoice_items it "
                     "WHERE it.invoice_id IN (SELECT id FROM invoices WHERE company_id = ?) GROUP BY it.invoice_id",
                     {company_id});
    while (c.next()) each(c.integer(0), stored::floating(c, 1));
}

// The rows carry the charges but no goods, so a total needs the sums from each_goods_total as
// well. The left join keeps invoices without a customer, whose customer_phone is then null.
std::vector<Row> with_customer_phone(Db& db, int64_t company_id) {
    return db.query(
        "SELECT i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.currency, i.status, i.bill_to_name, "
        "i.bill_to_phone, i.customer_id, i.freight, i.insurance, i.round_off, c.phone AS customer_phone "
        "FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id AND c.company_id = i.company_id "
        "WHERE i.company_id = ? ORDER BY i.id",
        {company_id});
}

namespace {

// The kept rows' order, over their columns as named (`prefix` "s." names
// them in the outer select).
std::string kept_order(KeptSlice::Order order, const char* prefix) {
    // The same ordering is needed twice: bare inside the subquery that cuts the page, and with
    // "s." in the outer query. Building both from one function keeps them from drifting apart.
    const std::string p = prefix;
    // With UndatedAtPivot a bill without a due day sorts as if due on the pivot: after the bills
    // already due before it and ahead of later ones. Otherwise SQLite places nulls first. Kind and
    // bill id come last, so no two bills tie and pages do not overlap.
    return (order == KeptSlice::Order::UndatedAtPivot ? "COALESCE(" + p + "due_day, ?2)" : p + "due_day") + ", " +
           p + "party_key, " + p + "number, " + p + "kind, " + p + "bill_id";
}

}  // namespace

std::vector<Row> kept_states_with_bills(Db& db, const KeptSlice& k) {
    // ?1 the company, ?2 the pivot, ?3 the limit, ?4 the offset.
    const std::string slice = std::string("company_id = ?1 AND state IN ('unpaid', 'partial')") +
                              (k.bills == KeptSlice::Bills::PendingLate ? " AND due_day < ?2" : "") + " ORDER BY " +
                              kept_order(k.order, "") + " LIMIT ?3 OFFSET ?4";
    // The page is cut from bill_pay_states before any join, so invoices and customers are looked
    // up just for the rows returned. A row has either the invoice columns or the sales bill
    // columns filled, by its kind. ?2 may be absent from the text; numbered placeholders still
    // allow all four values to be bound.
    return db.query(
        "SELECT s.kind, s.bill_id AS id, s.total, s.balance_paise, s.currency, s.due_day, i.invoice_no, "
        "i.invoice_date, i.invoice_type, i.bill_to_name, i.bill_to_phone, b.bill_no, b.bill_date, "
        "bc.name AS customer_name, COALESCE(ic.phone, bc.phone) AS customer_phone "
        "FROM (SELECT kind, bill_id, total, balance_paise, currency, due_day, party_key, number "
        "FROM bill_pay_states WHERE " +
            slice +
            ") s "
            "LEFT JOIN invoices i ON s.kind = 'invoice' AND i.id = s.bill_id "
            "LEFT JOIN customers ic ON ic.id = i.customer_id AND ic.company_id = i.company_id "
            "LEFT JOIN sales_bills b ON s.kind = 'sales_bill' AND b.id = s.bill_id "
            "LEFT JOIN customers bc ON bc.id = b.customer_id AND bc.company_id = b.company_id "
            "ORDER BY " +
            kept_order(k.order, "s."),
        {k.company_id, k.pivot, k.limit, k.offset});
}

// Visits live invoices dated before the start, or after the end, depending on `before`. INDEXED BY
// makes SQLite refuse the statement if the named index is missing, so renaming that index breaks
// this function.
void each_report_bill_outside(Db& db, int64_t company_id, bool before, std::string_view start, std::string_view end,
                              const Value& start_bound, const std::function<void(const stored::Cursor&)>& each) {
    // The plain comparison gives the index a range to walk, and the one on ten characters decides
    // the day. The last condition matters if start lies after end: with start 2024-04-10 and end
    // 2024-04-01, the day 2024-04-05 counts as before and not also as after.
    const std::string sql =
        std::string("SELECT b.id, substr(b.invoice_date, 1, 10), b.currency FROM invoices b INDEXED BY "
                    "idx_invoices_company_report WHERE b.company_id = ?1 AND ") +
        (before ? "b.invoice_date < ?3 AND substr(b.invoice_date, 1, 10) < ?2"
                : "b.invoice_date > ?3 AND substr(b.invoice_date, 1, 10) > ?3 AND "
                  "substr(b.invoice_date, 1, 10) >= ?2") +
        " AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.invoice_date, b.id";
    // ?3 has two meanings: the bound for the index when looking before the period, the end day
    // when looking after it. start_bound must not be lower than any stored date that belongs
    // before the start.
    stored::each_row(db, sql, before ? Params{company_id, start, start_bound} : Params{company_id, start, end}, each);
}

// All live invoices that have a date. The first three columns stand as in
// each_report_bill_outside, so one callback can read those from either, with the customer added
// behind them.
void each_report_bill(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each) {
    stored::each_row(db,
                     "SELECT b.id, substr(b.invoice_date, 1, 10), b.currency, b.customer_id FROM invoices b INDEXED BY "
                     "idx_invoices_company_report WHERE b.company_id = ?1 AND b.invoice_date IS NOT NULL "
                     "AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.invoice_date, b.id",
                     {company_id}, each);
}

// Gives one row for each goods line of the period, with the invoice's seven columns repeated in
// front. An invoice without lines comes once, with null in the ten line columns, so a callback
// must test the line id before counting goods.
void each_report_row(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                     const Value& end_bound, const std::function<void(const stored::Cursor&)>& each) {
    // end_bound is exclusive and limits the index range; it must lie above any stored date of the
    // last day. "2024-03-31 18:00" is greater than the end "2024-03-31" as text, so the range has
    // to reach further, and the test on ten characters then removes what lies beyond.
    stored::each_row(db,
        "SELECT i.id, i.invoice_date, i.invoice_no, i.currency, i.exchange_rate, i.customer_id, "
        "substr(i.invoice_date, 1, 10), it.id, it.product_id, it.unit, it.quantity, it.taxable_value, "
        "it.cost_price, it.gst_rate, it.cgst_amount, it.sgst_amount, it.igst_amount "
        "FROM invoices i INDEXED BY idx_invoices_company_report "
        "LEFT JOIN invoice_items it INDEXED BY idx_invoice_items_report ON it.invoice_id = i.id "
        "WHERE i.company_id = ?1 AND i.invoice_date >= ?2 AND i.invoice_date < ?4 "
        "AND substr(i.invoice_date, 1, 10) BETWEEN ?2 AND ?3 "
        "AND COALESCE(i.status, '') <> 'cancelled' ORDER BY i.invoice_date, i.id",
        {company_id, start, end, end_bound}, each);
}

// The same invoices and the same first seven columns as each_report_row, but once for each invoice
// and without goods. The bounds follow the same rules, and both must keep the same conditions to
// agree.
void each_report_invoice(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                         const Value& end_bound, const std::function<void(const stored::Cursor&)>& each) {
    stored::each_row(db,
                     "SELECT i.id, i.invoice_date, i.invoice_no, i.currency, i.exchange_rate, i.customer_id, "
                     "substr(i.invoice_date, 1, 10) FROM invoices i INDEXED BY idx_invoices_company_report "
                     "WHERE i.company_id = ?1 AND i.invoice_date >= ?2 AND i.invoice_date < ?4 "
                     "AND substr(i.invoice_date, 1, 10) BETWEEN ?2 AND ?3 "
                     "AND COALESCE(i.status, '') <> 'cancelled' ORDER BY i.invoice_date, i.id",
                     {company_id, start, end, end_bound}, each);
}

// Reads lines for a range of invoice ids, both ends included, with no test of company or status.
// Lines of other companies or cancelled invoices within the range arrive too, so the callback must
// keep just the ids it knows, for instance from each_report_invoice.
void each_report_goods(Db& db, int64_t first_id, int64_t last_id,
                       const std::function<void(const stored::Cursor&)>& each) {
    stored::each_row(db,
                     "SELECT it.invoice_id, it.id, it.product_id, it.unit, it.quantity, it.taxable_value, "
                     "it.cost_price, it.gst_rate, it.cgst_amount, it.sgst_amount, it.igst_amount "
                     "FROM invoice_items it INDEXED BY idx_invoice_items_report "
                     "WHERE it.invoice_id BETWEEN ?1 AND ?2 ORDER BY it.invoice_id, it.id",
                     {first_id, last_id}, each);
}

// Takes the id of a goods line, not of an invoice. The report queries leave the description out,
// so a reader fetches it here for the lines it shows. A missing line or a null description gives
// an empty text.
std::string goods_description(Db& db, int64_t row_id) {
    return stored::text(db.scalar("SELECT description FROM invoice_items WHERE id = ?", {row_id}));
}

// Matches the stored date exactly, and the newest entry comes first. The date field of the result
// is left empty, since the caller has just supplied the day.
std::vector<Named> of_day(Db& db, int64_t company_id, std::string_view day, int64_t limit) {
    std::vector<Named> out;
    for (const auto& r : db.query("SELECT id, invoice_no, bill_to_name FROM invoices WHERE company_id = ? AND "
                                  "invoice_date = ? ORDER BY id DESC LIMIT ?",
                                  {company_id, day, limit}))
        out.push_back({r.i("id"), r.s("invoice_no"), {}, r.s("bill_to_name")});
    return out;
}

// Expects a finished LIKE pattern: the caller adds the % signs and puts a backslash before any %,
// _ or backslash meant literally. To find "50%" anywhere the pattern is `%50\%%`. It is bound
// twice, once for the number and once for the name.
std::vector<Named> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit) {
    std::vector<Named> out;
    for (const auto& r : db.query("SELECT id, invoice_no, invoice_date, bill_to_name FROM invoices WHERE "
                                  "company_id = ? AND (invoice_no LIKE ? ESCAPE '\\' OR bill_to_name LIKE ? "
                                  "ESCAPE '\\') ORDER BY invoice_date DESC, id DESC LIMIT ?",
                                  {company_id, pattern, pattern, limit}))
        out.push_back({r.i("id"), r.s("invoice_no"), r.s("invoice_date"), r.s("bill_to_name")});
    return out;
}

// Does not tell a missing invoice from one whose type is null, as both give a null value here. Use
// find or status_of to learn whether the invoice exists.
std::string type_of(Db& db, int64_t iid, int64_t company_id) {
    return db.scalar("SELECT invoice_type FROM invoices WHERE id = ? AND company_id = ?", {iid, company_id}).as_text();
}

// Gives the ids that still need a row in export_states. Domestic and cancelled invoices are
// included, so the condition is purely whether a row exists.
std::vector<int64_t> without_export_state(Db& db, int64_t company_id) {
    std::vector<int64_t> out;
    for (const auto& r : db.query("SELECT i.id FROM invoices i WHERE i.company_id = ? AND NOT EXISTS "
                                  "(SELECT 1 FROM export_states s WHERE s.invoice_id = i.id) ORDER BY i.id",
                                  {company_id}))
        out.push_back(r.i("id"));
    return out;
}

// The inner join drops an invoice that has no kept pay state yet, so the list is complete only if
// every_pay_state_kept holds for the company. The totals are the kept ones and are not worked out
// again here.
std::vector<Row> live_with_pay_states(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids) {
    Params params{company_id};
    // Adds the customer ids to params behind the company, so it must run before the query is made.
    // A null pointer adds no condition and gives all customers.
    const std::string among = customer_ids ? stored::among("i.customer_id", *customer_ids, params) : std::string();
    return db.query("SELECT i.id, i.customer_id, i.invoice_type, i.invoice_no, i.invoice_date, i.status, "
                    "i.currency, i.exchange_rate, i.bill_to_name, i.payment_terms, s.bill_total, "
                    "s.balance, s.state FROM invoices i JOIN bill_pay_states s ON s.kind = 'invoice' "
                    "AND s.bill_id = i.id WHERE i.company_id = ? AND COALESCE(i.status, '') <> "
                    "'cancelled'" + among + " ORDER BY i.id",
                    params);
}

// Covers all companies, and gives 0 when the table is empty. Taken before some work, it serves as
// the mark that count_after and customers_after compare with to find what was added since.
int64_t highest_id(Db& db) { return db.scalar("SELECT COALESCE(MAX(id), 0) FROM invoices").as_int(); }

// NOT INDEXED keeps SQLite away from the secondary indexes but still lets it use the primary key.
// It can then start right behind after_id and read just the newest rows, rather than go through
// all those of the company.
int64_t count_after(Db& db, int64_t company_id, int64_t after_id) {
    return db.scalar("SELECT COUNT(*) FROM invoices NOT INDEXED WHERE id > ? AND company_id = ?", {after_id, company_id})
        .as_int();
}

// Reads the same tail of the table as count_after. Each customer comes once however many new
// invoices they have, and invoices without a customer add nothing.
std::vector<int64_t> customers_after(Db& db, int64_t company_id, int64_t after_id) {
    std::vector<int64_t> out;
    for (const auto& r : db.query("SELECT DISTINCT customer_id FROM invoices NOT INDEXED WHERE id > ? AND "
                                  "company_id = ? AND customer_id IS NOT NULL",
                                  {after_id, company_id}))
        out.push_back(r.at(0).as_int());
    return out;
}

// Only invoices with a kept pay state are passed on, cancelled ones among them. The settled value
// is handed over as text, just as it is kept, and the order is not fixed.
void each_settled_of_customer(Db& db, int64_t company_id, int64_t customer_id,
                              const std::function<void(int64_t, const std::string&)>& each) {
    for (const auto& r : db.query("SELECT s.bill_id, s.settled FROM invoices i JOIN bill_pay_states s ON s.kind = "
                                  "'invoice' AND s.bill_id = i.id WHERE i.company_id = ? AND i.customer_id = ?",
                                  {company_id, customer_id}))
        each(r.at(0).as_int(), r.at(1).as_text());
}

// ---------------------------------------------------------------- undo of an import batch

namespace {

// Describes what belongs to an invoice: each table, the column that points to it and an extra
// condition. Keeping, restoring and removing all use this one description, so they act on the same
// rows. A new table of invoice details must be added here, or an undo will miss it.
const stored::KeptDocument& kept_invoice() {
    // stock_movements needs the extra condition because source_id is not unique to invoices: a
    // movement of another kind of document can carry the same number, and without source_type it
    // would be treated as this invoice's. The condition is appended to a WHERE clause, hence the
    // leading AND.
    static const stored::KeptDocument doc{"invoices",
                                          {{"invoice_items", "invoice_id", ""},
                                           {"packing_lines", "invoice_id", ""},
                                           {"stock_movements", "source_id", " AND source_type = 'invoice'"}}};
    return doc;
}

}  // namespace

// Has to run before the import changes the invoice, since it keeps the rows as they stand at the
// time of the call. They are filed under the batch id, which restore_kept needs to find them
// again.
bool keep_for_undo(Db& db, int64_t batch_id, int64_t iid) {
    stored::need_transaction(db, "invoice_store::keep_for_undo");
    return stored::keep_document(db, batch_id, kept_invoice(), iid);
}

// The counterpart of keep_for_undo, called with the same batch and invoice. Stock movements come
// back with the kept rows, so settle is not called here.
void restore_kept(Db& db, int64_t batch_id, int64_t iid) {
    stored::need_transaction(db, "invoice_store::restore_kept");
    stored::restore_document(db, batch_id, kept_invoice(), iid);
}

// Drops what was kept for a whole batch, not for one invoice. After this the batch can no longer
// be restored through restore_kept.
void forget_kept(Db& db, int64_t batch_id) {
    stored::need_transaction(db, "invoice_store::forget_kept");
    stored::drop_kept_documents(db, batch_id, kept_invoice());
}

// Removes several invoices with everything kept_invoice lists, stock movements included. There is
// no company argument, so the ids must come from a source already limited to the right company and
// batch.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids) {
    stored::need_transaction(db, "invoice_store::remove_imported");
    return stored::remove_documents(db, kept_invoice(), ids);
}

}  // namespace vl::invoice_store
