// The products of a company as the product pages see them: every statement
// of the product list, the product form, archiving and the label sheet.
//
// Tables written: products (insert, update of the form's fields, archive).
// Tables read: products; the stock on hand through records/stock, which sums
// the movements.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Functions act only on rows of the
// company they are given. Every function throws DbError for an engine
// failure (a second product with the same barcode code in a company is a
// constraint failure: check with barcode_taken first, inside the same
// immediate transaction). No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vl {
class Db;
class Row;
}  // namespace vl

namespace vl::product_store {

// A products row, every column, as stored.
struct Product {
    int64_t id = 0;
    int64_t company_id = 0;
    std::string name, category, hsn_code, unit, barcode_code;
    double purchase_price = 0, selling_price = 0, opening_stock = 0, min_stock = 0;
    bool active = true;
    std::string created_at;
    std::optional<double> gst_rate;
    std::string alias, godown;
    double opening_value = 0;
};

// A listed product: the row and its stock on hand (opening stock plus the
// sum of its movements).
struct Listed {
    Product product;
    double on_hand = 0;
    bool low() const { return product.min_stock > 0 && on_hand <= product.min_stock; }
};

// Every active product of the company with its stock on hand, in plain text
// (byte) order of name, then id. One statement (stock::products_with_stock):
// the movements are summed by the engine.
std::vector<Listed> list_active(Db& db, int64_t company_id);

// The product of the company (archived ones too), or nothing.
std::optional<Product> find(Db& db, int64_t company_id, int64_t product_id);

// Whether another product of the company (archived ones too; not
// `except_id`) has this name, compared after lower-casing ASCII letters.
bool name_taken(Db& db, int64_t company_id, const std::string& name, int64_t except_id);
// Whether another product of the company (not `except_id`) has this barcode code.
bool barcode_taken(Db& db, int64_t company_id, const std::string& code, int64_t except_id);

// The fields of the product form.
struct Fields {
    std::string name, category, hsn_code, unit, barcode_code;
    double purchase_price = 0, selling_price = 0, opening_stock = 0, min_stock = 0;
};

// A new active product; returns its id. The columns the form does not show
// take their defaults.
int64_t insert(Db& db, int64_t company_id, const Fields& fields);
// Replaces the form's fields of the company's product; the other columns
// stay as they are. False when the company has no such product.
bool update(Db& db, int64_t company_id, int64_t product_id, const Fields& fields);
// Sets is_active to 0. False when the company has no such product.
bool archive(Db& db, int64_t company_id, int64_t product_id);

// A label of the label sheet.
struct Label {
    std::string name, barcode_code;
    double selling_price = 0;
};
// The active products of the company in plain text order of name (then id).
std::vector<Label> labels(Db& db, int64_t company_id);

}  // namespace vl::product_store
