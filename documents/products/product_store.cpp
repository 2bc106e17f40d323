// Tables written: products.
#include "documents/products/product_store.h"

#include "core/db/db.h"
#include "records/stock/stock_movements.h"

namespace vl::product_store {

namespace {

// Reads columns by name, so the row must come from a statement that selects the whole products
// row, as find and list_active use.
Product product_of(const Row& r) {
    Product p;
    p.id = r.i("id");
    p.company_id = r.i("company_id");
    p.name = r.s("name");
    p.category = r.s("category");
    p.hsn_code = r.s("hsn_code");
    p.unit = r.s("unit");
    p.barcode_code = r.s("barcode_code");
    p.purchase_price = r.d("purchase_price");
    p.selling_price = r.d("selling_price");
    p.opening_stock = r.d("opening_stock");
    p.min_stock = r.d("min_stock");
    p.active = r.i("is_active") != 0;
    p.created_at = r.s("created_at");
    // A NULL rate stays an empty optional, so "no rate set" remains distinct from a rate of 0.
    if (!r["gst_rate"].is_null()) p.gst_rate = r.d("gst_rate");
    p.alias = r.s("alias");
    p.godown = r.s("godown");
    p.opening_value = r.d("opening_value");
    return p;
}

}  // namespace

std::vector<Listed> list_active(Db& db, int64_t company_id) {
    auto rows = stock::products_with_stock(db, company_id);
    std::vector<Listed> out;
    out.reserve(rows.size());
    // The joined row carries on_hand beside the product's own columns, so no further query per
    // product is needed.
    for (const auto& r : rows) out.push_back({product_of(r), r.d("on_hand")});
    return out;
}

std::optional<Product> find(Db& db, int64_t company_id, int64_t product_id) {
    // The company is part of the condition: another company's product id gives the same empty
    // result as an unknown id.
    auto row = db.query_one("SELECT * FROM products WHERE id = ? AND company_id = ?", {product_id, company_id});
    if (!row) return std::nullopt;
    return product_of(*row);
}

bool name_taken(Db& db, int64_t company_id, const std::string& name, int64_t except_id) {
    // SQLite's lower() changes ASCII letters only, as the rule asks.
    return db
        .query_one("SELECT 1 FROM products WHERE company_id = ? AND lower(name) = lower(?) AND id != ? LIMIT 1",
                   {company_id, name, except_id})
        .has_value();
}

// Compares the code exactly, case included, so the caller must pass it in the stored form; the
// product form upper-cases it first. Archived products still hold their codes.
bool barcode_taken(Db& db, int64_t company_id, const std::string& code, int64_t except_id) {
    return db
        .query_one("SELECT 1 FROM products WHERE company_id = ? AND barcode_code = ? AND id != ? LIMIT 1",
                   {company_id, code, except_id})
        .has_value();
}

int64_t insert(Db& db, int64_t company_id, const Fields& f) {
    db.execute(
        "INSERT INTO products (company_id, name, category, hsn_code, unit, purchase_price, selling_price, "
        "opening_stock, min_stock, barcode_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {company_id, f.name, f.category, f.hsn_code, f.unit, f.purchase_price, f.selling_price, f.opening_stock,
         f.min_stock, f.barcode_code});
    // The id belongs to the connection's latest insert, so it has to be read before anything else
    // is inserted there.
    return db.last_insert_id();
}

// The result comes from the number of rows the WHERE clause matched, so saving unchanged values
// still returns true.
bool update(Db& db, int64_t company_id, int64_t product_id, const Fields& f) {
    return db.execute(
               "UPDATE products SET name = ?, category = ?, hsn_code = ?, unit = ?, purchase_price = ?, "
               "selling_price = ?, opening_stock = ?, min_stock = ?, barcode_code = ? WHERE id = ? AND company_id = ?",
               {f.name, f.category, f.hsn_code, f.unit, f.purchase_price, f.selling_price, f.opening_stock,
                f.min_stock, f.barcode_code, product_id, company_id}) > 0;
}

// The row stays in the table, so find still returns it and its name and barcode code remain taken;
// list_active and labels leave it out. Archiving an archived product returns true again, as the
// condition does not look at is_active.
bool archive(Db& db, int64_t company_id, int64_t product_id) {
    return db.execute("UPDATE products SET is_active = 0 WHERE id = ? AND company_id = ?", {product_id, company_id}) >
           0;
}

std::vector<Label> labels(Db& db, int64_t company_id) {
    std::vector<Label> out;
    // The id settles the order of products with the same name, so the sheet comes out in the same
    // order on each run.
    for (const auto& r : db.query(
             "SELECT name, barcode_code, selling_price FROM products WHERE company_id = ? AND is_active = 1 "
             "ORDER BY name, id",
             {company_id}))
        out.push_back({r.s("name"), r.s("barcode_code"), r.d("selling_price")});
    return out;
}

}  // namespace vl::product_store
