// The reads of the stock reports: products with their movements summed by
// document date, one product's movements with their documents, and the
// godown-wise opening quantities.
//
// Tables read: products, stock_godowns; the dated movements through
// records/stock. Tables written: none.
//
// A movement is dated by its document: the invoice date, the sales bill date,
// the older purchase bill date, the purchase date of the purchase entry or
// the note date; when the document no longer exists, by the first ten
// characters of its own created_at. Dates are ISO texts compared as text.
// Each report walks the company's dated movements once (never one
// statement per product) and sums them per product as the rows arrive;
// quantities are doubles, as stored.
//
// Every function throws DbError for an engine failure. No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/stock/stock_movements.h"

namespace vl {
class Db;
}

namespace vl::stock_store {

struct Product {
    int64_t id = 0;
    std::string name, alias, category, unit, hsn_code, godown;
    double opening_stock = 0, purchase_price = 0, min_stock = 0;
    bool active = true;
};

// The product of the company (archived ones too), or nothing.
std::optional<Product> product(Db& db, int64_t company_id, int64_t product_id);

struct SummaryFigures {
    Product product;
    double before = 0;   // movements dated before `start`
    double inward = 0;   // positive movements dated from `start` to `end`
    double outward = 0;  // negative ones in the same days, as a positive figure
};

// Every active product of the company, ordered by name ignoring the case of
// ASCII letters (then id), with its sums. A non-empty `search` keeps the
// products whose name, alias, HSN code or category contains it, ASCII
// letters matched without regard to case (its own % and _ match themselves).
std::vector<SummaryFigures> summary_figures(Db& db, int64_t company_id, const std::string& start,
                                            const std::string& end, const std::string& search);

// The sum of the product's movements dated before `start`.
double moved_before(Db& db, int64_t company_id, int64_t product_id, const std::string& start);

using Movement = stock::DatedMovement;

// The product's movements dated from `start` to `end`, in order of date, then id.
std::vector<Movement> movements_between(Db& db, int64_t company_id, int64_t product_id, const std::string& start,
                                        const std::string& end);

struct GodownPlace {
    std::string godown;
    double quantity = 0;
};

struct GodownFigures {
    Product product;
    double moved = 0;                   // movements dated on or before `end`
    std::vector<GodownPlace> openings;  // its stock_godowns rows in the order written; may be empty
};

// Every active product of the company in the summary's order, with its sums
// up to `end` and its godown-wise opening quantities.
std::vector<GodownFigures> godown_figures(Db& db, int64_t company_id, const std::string& end);

}  // namespace vl::stock_store
