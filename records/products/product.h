// A product (an item the company buys, sells and keeps in stock): the one
// record the product pages, the quick create and the imports read and hand
// over a product as; its store (records/products/product_store.h) fills it
// from the product's row.
//
// Field names are the columns' names; text that was null in the row is
// empty here. Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"

namespace vl::records {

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
    Decimal opening_value;  // as stored (an imported value keeps its places)
};

// The quantity and value of a product's opening stock kept in one godown.
struct GodownOpening {
    std::string godown;
    double quantity = 0, value = 0;
};

}  // namespace vl::records
