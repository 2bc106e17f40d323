// The product pages: the list with its low-stock view, the product form,
// archiving and the barcode label sheet, and the Products link of the
// Masters menu.
//
// Products are never deleted from here: an archived product leaves the list,
// the label sheet and the stock pages but keeps its movements, and its name
// and barcode code stay taken.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "records/products/product_store.h"

namespace vl::web {
class App;
class Request;
}  // namespace vl::web

namespace vl::products {

// Routes (a signed-in user with an open company; another company's product
// answers 404; staff are refused with kOwnerOnly on all but the list):
//   GET       /products                      products                page products.html {rows, low_stock}
//   GET,POST  /products/new                  product_form            page product_form.html {product, values}
//   GET,POST  /products/<int:pid>/edit       product_edit            the same form for a stored product
//   GET       /products/barcode-labels.pdf   product_barcode_labels  the label sheet of the active products
//             (joined with the label-sheet layout; the list shows its button once the route exists)
//   POST      /products/<int:pid>/archive    product_archive         archives, back to the list
void register_product_routes(web::App& app);

// A new barcode code: "T", the company id with at least four digits and ten
// capital hexadecimal digits from five bytes of the secure random source
// (T0007A1B2C3D4E5). Throws std::runtime_error when the source fails.
std::string new_barcode_code(int64_t company_id);

// 1 to 64 characters from capital letters, digits, '-' and '_'.
bool barcode_code_ok(std::string_view code);

// `_owned_product`: the product of the company; any other id ends the
// request with 404.
product_store::Product owned_product(web::Request& req, int64_t product_id, int64_t company_id);

// The form's refusals, in the order the checks run.
inline constexpr const char* kNameRule = "Product name is required and must be 160 characters or fewer.";
inline constexpr const char* kCategoryRule = "Enter a product category of up to 80 characters.";
inline constexpr const char* kUnitRule = "Enter a product unit of up to 20 characters.";
inline constexpr const char* kBarcodeRule = "Barcode code may contain only letters, numbers, dashes, and underscores.";
inline constexpr const char* kHsnRule = "HSN code must contain 4 to 8 digits.";
inline constexpr const char* kNegative = "Prices and stock quantities cannot be negative.";
inline constexpr const char* kNameTaken = "A product with this name already exists.";
inline constexpr const char* kBarcodeTaken = "That barcode code is already assigned to another product.";
inline constexpr const char* kSaved = "Product saved.";
inline constexpr const char* kArchived = "Product archived. Its historical stock movements have been retained.";

}  // namespace vl::products
