// Tables written: products, stock_godowns.
#include "records/products/product_store.h"

#include <cstdio>
#include <random>

#include "core/db/db.h"
#include "records/base/kept_rows.h"
#include "records/base/stored.h"
#include "records/stock/stock_movements.h"

namespace vl::product_store {

namespace {

// Reads columns by name, so the row must carry every `products` column: find() gets them with
// SELECT *, list_active() from the stock query, whose rows also hold `on_hand`.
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
    // A null rate leaves the optional empty, which keeps "no rate recorded" apart from a stored
    // rate of 0.
    if (!r["gst_rate"].is_null()) p.gst_rate = r.d("gst_rate");
    p.alias = r.s("alias");
    p.godown = r.s("godown");
    p.opening_value = stored::floating(r.d("opening_value"));
    return p;
}

// Held only until the row's id gives the lasting code, in the same
// transaction; random, so that it never meets another product's code in the
// company's unique index.
std::string passing_code() {
    // One generator per thread, seeded on that thread's first call, so concurrent callers share no
    // state and need no lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    uint64_t v = gen();
    std::string s = "NEW-";
    // Turns the 64 bits into sixteen hex digits, lowest four bits first: 0x1a gives "NEW-a1"
    // followed by fourteen zeros.
    for (int i = 0; i < 16; ++i) s += hex[(v >> (i * 4)) & 15];
    return s;
}

void give_code_from_id(Db& db, int64_t company_id, int64_t id) {
    db.execute("UPDATE products SET barcode_code = ? WHERE id = ? AND company_id = ?",
               {barcode_from_id(company_id, id), id, company_id});
}

}  // namespace

// The widths are minimums, so a longer id widens the code instead of being cut: company 12345 with
// product 7 gives "T1234500000007". Two 64-bit numbers at their longest still fit the 48 bytes.
std::string barcode_from_id(int64_t company_id, int64_t product_id) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "T%04lld%08lld", static_cast<long long>(company_id),
                  static_cast<long long>(product_id));
    return buf;
}

std::vector<Listed> list_active(Db& db, int64_t company_id) {
    auto rows = stock::products_with_stock(db, company_id);
    std::vector<Listed> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back({product_of(r), r.d("on_hand")});
    return out;
}

// Another company's product id gives nothing, just as an unknown id does, because both ids must
// match.
std::optional<Product> find(Db& db, int64_t company_id, int64_t product_id) {
    auto row = db.query_one("SELECT * FROM products WHERE id = ? AND company_id = ?", {product_id, company_id});
    if (!row) return std::nullopt;
    return product_of(*row);
}

// `except_id` keeps a product being saved under its present name from meeting itself; an id that
// matches no row excludes nothing.
bool name_taken(Db& db, int64_t company_id, const std::string& name, int64_t except_id) {
    // SQLite's lower() changes ASCII letters only, as the rule asks.
    return db
        .query_one("SELECT 1 FROM products WHERE company_id = ? AND lower(name) = lower(?) AND id != ? LIMIT 1",
                   {company_id, name, except_id})
        .has_value();
}

// Compares the code as given, without the lower() of name_taken. Archived products are not
// filtered out, so their codes stay taken.
bool barcode_taken(Db& db, int64_t company_id, const std::string& code, int64_t except_id) {
    return db
        .query_one("SELECT 1 FROM products WHERE company_id = ? AND barcode_code = ? AND id != ? LIMIT 1",
                   {company_id, code, except_id})
        .has_value();
}

std::vector<Label> labels(Db& db, int64_t company_id) {
    std::vector<Label> out;
    for (const auto& r : db.query(
             "SELECT name, barcode_code, selling_price FROM products WHERE company_id = ? AND is_active = 1 "
             "ORDER BY name, id",
             {company_id}))
        out.push_back({r.s("name"), r.s("barcode_code"), r.d("selling_price")});
    return out;
}

// The id must be read straight after the INSERT on the same connection, since a later insert would
// replace it.
int64_t insert(Db& db, int64_t company_id, const Fields& f) {
    db.execute(
        "INSERT INTO products (company_id, name, category, hsn_code, unit, purchase_price, selling_price, "
        "opening_stock, min_stock, barcode_code) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {company_id, f.name, f.category, f.hsn_code, f.unit, f.purchase_price, f.selling_price, f.opening_stock,
         f.min_stock, f.barcode_code});
    return db.last_insert_id();
}

// `f` is a copy, so the passing code never reaches the caller's fields. The insert has to come
// first because the lasting code is built from the new id; if the second write throws, rolling
// back the caller's transaction removes the row along with its passing code.
int64_t insert_with_code_from_id(Db& db, int64_t company_id, Fields f) {
    f.barcode_code = passing_code();
    const int64_t id = insert(db, company_id, f);
    give_code_from_id(db, company_id, id);
    return id;
}

// The result rests on rows matched, not values changed: saving an unedited form still gives true.
// The barcode code is written as given; none is made from the id here.
bool update(Db& db, int64_t company_id, int64_t product_id, const Fields& f) {
    return db.execute(
               "UPDATE products SET name = ?, category = ?, hsn_code = ?, unit = ?, purchase_price = ?, "
               "selling_price = ?, opening_stock = ?, min_stock = ?, barcode_code = ? WHERE id = ? AND company_id = ?",
               {f.name, f.category, f.hsn_code, f.unit, f.purchase_price, f.selling_price, f.opening_stock,
                f.min_stock, f.barcode_code, product_id, company_id}) > 0;
}

// The row stays, so find() still returns it while list_active() and labels() leave it out.
// Archiving an already archived product also gives true.
bool archive(Db& db, int64_t company_id, int64_t product_id) {
    return db.execute("UPDATE products SET is_active = 0 WHERE id = ? AND company_id = ?", {product_id, company_id}) >
           0;
}

// The literal 0 among the placeholders is `min_stock`, so Listed::low() is false for an imported
// product at any stock until a level is set.
int64_t insert_imported(Db& db, int64_t company_id, const Imported& p) {
    db.execute(
        "INSERT INTO products (company_id, name, category, hsn_code, unit, purchase_price, selling_price, "
        "opening_stock, min_stock, barcode_code, gst_rate, alias, godown, opening_value) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?)",
        {company_id, p.name, p.category, p.hsn_code, p.unit, p.purchase_price, p.selling_price, p.opening_stock,
         passing_code(), p.gst_rate ? Value(*p.gst_rate) : Value(), p.alias, p.godown, p.opening_value});
    // Kept before the godown rows go in, because each of those inserts changes the connection's
    // last insert id.
    const int64_t id = db.last_insert_id();
    give_code_from_id(db, company_id, id);
    for (const auto& g : p.godowns)
        db.execute("INSERT INTO stock_godowns (company_id, product_id, godown, quantity, value) VALUES (?, ?, ?, ?, ?)",
                   {company_id, id, g.godown, g.quantity, g.value});
    return id;
}

// Describes a product as a `products` row with its `stock_godowns` rows tied by `product_id`, and
// leaves the deleting to the shared helper. No company is checked, so the caller must pass only
// ids its own import created.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids) {
    static const stored::KeptDocument product{"products", {{"stock_godowns", "product_id", ""}}};
    return stored::remove_documents(db, product, ids);
}

}  // namespace vl::product_store
