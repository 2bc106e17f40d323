// The one owner of a company's products: every write of `products` and of
// their opening stock per godown (`stock_godowns`) goes through here (the
// product form, archiving, the quick create, the imports and their undo),
// and the reads of the product list, the product form and the label sheet,
// in typed records (records/products/product.h).
//
// Tables written: products (insert, update of the form's fields, the code
// given from the id, archive, delete of imported ones), stock_godowns
// (inserted with an imported product, deleted with it). Tables read:
// products; the stock on hand through records/stock, which sums the
// movements.
//
// A product made without a code of its own gets its lasting barcode code
// from its id (barcode_from_id): it is written with a passing code first,
// since the id is known only once the row is in, and given the lasting one
// in the same transaction.
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error), reads need none. Functions that take a company act only
// on its rows. Every function throws DbError for an engine failure (a second
// product with the same barcode code in a company is a constraint failure:
// check with barcode_taken first, inside the same immediate transaction). No
// state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/products/product.h"

namespace vl {
class Db;
}  // namespace vl

namespace vl::product_store {

using records::GodownOpening;
using records::Product;

// The tables no SQL outside this store writes.
inline constexpr const char* kOwnedTables[] = {"products", "stock_godowns"};

// The lasting barcode code of a product made without one: "T", the company
// id as at least four digits and the product id as at least eight
// ("T000700000042").
std::string barcode_from_id(int64_t company_id, int64_t product_id);

// --- reads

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

// A label of the label sheet.
struct Label {
    std::string name, barcode_code;
    double selling_price = 0;
};
// The active products of the company in plain text order of name (then id).
std::vector<Label> labels(Db& db, int64_t company_id);

// --- writes

// The fields of the product form.
struct Fields {
    std::string name, category, hsn_code, unit, barcode_code;
    double purchase_price = 0, selling_price = 0, opening_stock = 0, min_stock = 0;
};

// A new active product; returns its id. The columns the form does not show
// take their defaults.
int64_t insert(Db& db, int64_t company_id, const Fields& fields);
// The same for a product made without a code of its own (fields.barcode_code
// is not read): it gets barcode_from_id.
int64_t insert_with_code_from_id(Db& db, int64_t company_id, Fields fields);
// Replaces the form's fields of the company's product; the other columns
// stay as they are. False when the company has no such product.
bool update(Db& db, int64_t company_id, int64_t product_id, const Fields& fields);
// Sets is_active to 0. False when the company has no such product.
bool archive(Db& db, int64_t company_id, int64_t product_id);

// A product read from a file: the form's fields (no code of its own: it
// gets barcode_from_id; no low-stock level), the GST rate, the alias, the
// godown, the opening value and the opening stock of each godown.
struct Imported {
    std::string name, category, hsn_code, unit;
    double purchase_price = 0, selling_price = 0, opening_stock = 0, opening_value = 0;
    std::optional<double> gst_rate;
    std::string alias, godown;
    std::vector<GodownOpening> godowns;
};
// The product with one stock_godowns row per godown, in their order; returns
// its id.
int64_t insert_imported(Db& db, int64_t company_id, const Imported& product);

// For undoing an import: deletes the products of these ids, whatever
// company, with their godown rows; gives how many products were deleted.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids);

}  // namespace vl::product_store
