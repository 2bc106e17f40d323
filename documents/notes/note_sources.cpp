// Reads only.
#include "documents/notes/note_sources.h"

#include "core/money/decimal.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::notes {

namespace {

std::optional<int64_t> opt_id(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_int();
}

// taxable / quantity to 4 places as a double (0 for no quantity).
double unit_rate(double taxable, double quantity) {
    return quantity == 0 ? 0.0 : round_double(taxable / quantity, 4);
}

}  // namespace

// ---------------------------------------------------------------- amended bills

std::optional<SourceBill> source_bill(Db& db, int64_t company_id, std::string_view kind, int64_t id) {
    SourceBill b;
    b.kind = std::string(kind);
    b.id = id;
    if (kind == "invoice") {
        auto r = db.query_one("SELECT * FROM invoices WHERE id = ? AND company_id = ?", {id, company_id});
        if (!r) return std::nullopt;
        b.side = "sales";
        b.number = r->s("invoice_no");
        b.date = r->s("invoice_date");
        b.currency = r->s("currency");
        if (!(*r)["exchange_rate"].is_null()) b.rate = r->d("exchange_rate");
        const std::string type = r->s("invoice_type");
        b.customer_id = opt_id((*r)["customer_id"]);
        b.party_name = r->s("bill_to_name");
        b.party_gstin = r->s("bill_to_gst");
        b.party_state = r->s("bill_to_state");
        b.party_address = r->s("bill_to_address");
        if (b.currency.empty()) b.currency = "INR";
        b.is_export = (type == "export" || type.empty()) && b.currency != "INR";
        for (const auto& it : db.query("SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY id", {id}))
            b.items.push_back({opt_id(it["product_id"]), it.s("description"), it.s("hsn_code"), it.s("unit"),
                               it.d("quantity"), it.d("gst_rate"), unit_rate(it.d("taxable_value"), it.d("quantity"))});
        return b;
    }
    if (kind == "sales_bill") {
        auto r = sales_bill_store::find_with_customer(db, id, company_id);
        if (!r) return std::nullopt;
        b.side = "sales";
        b.number = r->s("bill_no");
        b.date = r->s("bill_date");
        b.currency = r->s("currency");
        if (b.currency.empty()) b.currency = "INR";
        b.customer_id = opt_id((*r)["customer_id"]);
        b.party_name = r->s("customer_name");
        b.party_gstin = r->s("bill_to_gst");
        b.party_state = r->s("bill_to_state");
        b.party_address = r->s("bill_to_address");
        for (const auto& it : sales_bill_store::stored_items(db, id))
            b.items.push_back({opt_id(it["product_id"]), it.s("description"), it.s("hsn_code"), it.s("unit"),
                               it.d("quantity"), it.d("gst_rate"), unit_rate(it.d("taxable"), it.d("quantity"))});
        return b;
    }
    if (kind == "purchase_entry") {
        auto r = db.query_one(
            "SELECT p.*, s.name AS supplier_name, s.gst AS supplier_gst, s.state AS supplier_state, s.address AS "
            "supplier_address FROM purchase_entries p LEFT JOIN suppliers s ON s.id = p.supplier_id "
            "WHERE p.id = ? AND p.company_id = ?",
            {id, company_id});
        if (!r) return std::nullopt;
        b.side = "purchase";
        b.number = r->s("purchase_no");
        b.date = r->s("purchase_date");
        b.currency = r->s("currency");
        if (b.currency.empty()) b.currency = "INR";
        b.supplier_id = opt_id((*r)["supplier_id"]);
        b.party_name = r->s("supplier_name");
        b.party_gstin = r->s("supplier_gst");
        b.party_state = r->s("supplier_state");
        b.party_address = r->s("supplier_address");
        for (const auto& it : db.query("SELECT * FROM purchase_entry_items WHERE purchase_id = ? ORDER BY id", {id}))
            b.items.push_back({opt_id(it["product_id"]), it.s("description"), it.s("hsn_code"), it.s("unit"),
                               it.d("quantity"), it.d("gst_rate"), unit_rate(it.d("taxable"), it.d("quantity"))});
        return b;
    }
    return std::nullopt;
}

std::vector<Choice> bill_choices(Db& db, int64_t company_id, std::string_view side) {
    static const std::string dot = " \xC2\xB7 ";
    std::vector<Choice> out;
    if (side == "sales") {
        for (const auto& r : db.query("SELECT id, invoice_no, invoice_date, bill_to_name FROM invoices WHERE company_id = "
                                      "? AND COALESCE(status, '') <> 'cancelled' ORDER BY invoice_date DESC, id DESC "
                                      "LIMIT 400",
                                      {company_id}))
            out.push_back({"invoice:" + r.s("id"),
                           "Invoice " + r.s("invoice_no") + dot + r.s("invoice_date") + dot + r.s("bill_to_name")});
        for (const auto& b : sales_bill_store::open_picks(db, company_id, 400))
            out.push_back({"sales_bill:" + std::to_string(b.id),
                           "Sales bill " + b.bill_no + dot + b.bill_date + dot + b.customer});
    } else if (side == "purchase") {
        for (const auto& r : db.query(
                 "SELECT p.id, p.purchase_no, p.purchase_date, s.name FROM purchase_entries p LEFT JOIN suppliers s ON "
                 "s.id = p.supplier_id WHERE p.company_id = ? ORDER BY p.purchase_date DESC, p.id DESC LIMIT 400",
                 {company_id}))
            out.push_back({"purchase_entry:" + r.s("id"),
                           "Purchase " + r.s("purchase_no") + dot + r.s("purchase_date") + dot + r.s("name")});
    }
    return out;
}

// ---------------------------------------------------------------- products

std::vector<Row> products(Db& db, int64_t company_id) {
    return db.query("SELECT id, name, hsn_code, unit, gst_rate FROM products WHERE company_id = ? AND is_active = 1 "
                    "ORDER BY name COLLATE NOCASE, id",
                    {company_id});
}

bool product_exists(Db& db, int64_t company_id, int64_t product_id) {
    return db.query_one("SELECT 1 FROM products WHERE id = ? AND company_id = ?", {product_id, company_id}).has_value();
}

std::optional<int64_t> product_named(Db& db, int64_t company_id, std::string_view name) {
    auto r = db.query_one("SELECT id FROM products WHERE company_id = ? AND lower(name) = lower(?) ORDER BY id LIMIT 1",
                          {company_id, name});
    if (!r) return std::nullopt;
    return r->i("id");
}

}  // namespace vl::notes
