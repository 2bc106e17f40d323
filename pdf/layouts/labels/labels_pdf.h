// The sheet of product barcode labels: A4 pages of 3 columns x 8 rows (24
// labels a page, 8 mm margins), each label with the product's name, its Code
// 128 barcode with the code printed under the bars, and its selling price.
// Drawn directly on the pages: no watermark, no signatory gap, nothing fitted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/money/money.h"

namespace vl::pdf {

struct LabelProduct {
    std::string name;
    std::string barcode_code;  // empty: the label has no barcode
    Number selling_price;      // empty counts as 0
};

// Label geometry, in points.
inline constexpr int kLabelColumns = 3;
inline constexpr int kLabelRows = 8;
inline constexpr double kLabelMargin = 8 * 72.0 / 25.4;
// Narrowest bar (at most; a long code narrows it to fit) and bar height of
// the barcodes. Each barcode is centred in its label with a quiet zone of at
// least kLabelQuietModules modules each side, all inside the outline with
// kLabelOutlineClear to spare. (Code 128 packs runs of digits two to a
// symbol character, which zint chooses by itself.)
inline constexpr double kLabelModule = 0.32 * 72.0 / 25.4;
inline constexpr double kLabelBarHeight = 12 * 72.0 / 25.4;
inline constexpr double kLabelQuietModules = 10;
inline constexpr double kLabelOutlineClear = 0.5 * 72.0 / 25.4;

// The labels' PDF bytes, products in the given order (the label route passes
// the company's active products by name); `currency_symbol` is printed
// directly in front of the price ("Rs.", "$"). An empty list gives one empty
// page. A name prints its first 38 characters. Throws layout::BarcodeError
// for a code Code 128 cannot carry, std::runtime_error when drawing fails.
// Writes no file. Thread-safe.
std::string build_barcode_labels_pdf(const std::vector<LabelProduct>& products, const std::string& currency_symbol);

// The symbol the label route prints for its `currency` query argument: the
// symbol of that code in CURRENCIES ("INR" when the argument is empty), and
// "Rs." for a code that is not there.
//
//     std::vector<pdf::LabelProduct> list;
//     for (const Row& r : active_products_by_name)
//         list.push_back({r.s("name"), r.s("barcode_code"), Number(r["selling_price"])});
//     std::string bytes = pdf::build_barcode_labels_pdf(list, pdf::label_currency_symbol(req.query("currency")));
//     return pdf::pdf_response(req, std::move(bytes), "labels", current_year, "Barcode-Labels", "Barcode-Labels.pdf");
std::string label_currency_symbol(std::string_view currency_code);

}  // namespace vl::pdf
