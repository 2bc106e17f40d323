// The three stock reports as records: the stock summary over a period, the
// item register of one product, and godown-wise stock as at a date. The
// stock pages and their workbooks show these records as they are.
//
// Figures: quantities are rounded to 3 places and values to paise by rounding
// the double to the nearest, a tie going to the even digit (round_double,
// rounding::binary); a value is the larger of the quantity and 0 times the
// purchase price, the product worked in decimal, and a total adds the values
// shown. Stock is valued at the purchase price.
//
// Every function reads through the caller's connection (no writes) and
// throws DbError for an engine failure. No state of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/money/paise.h"

namespace vl {
class Db;
}

namespace vl::stock {

using Day = std::chrono::year_month_day;

// The name shown for a movement's source type: "Invoice", "Sales bill",
// "Purchase bill", "Purchase", "Note"; any other type as stored.
std::string source_name(std::string_view source_type);

struct Period {
    std::string start, end;  // ISO dates
};

// The financial year that holds `today`: 1 April to the following 31 March.
Period default_period(Day today);

// The period of the query values `start` and `end` (trimmed; a blank one
// takes the default period's bound). Throws web::HttpError 400 "Choose
// valid dates." for a value that is not an ISO date, and "The start date
// must be on or before the end date." for a reversed period.
Period read_period(const std::string& start, const std::string& end, Day today);

// The `end` of the godown page: blank is today; not an ISO date throws
// web::HttpError 400 "Choose a valid date.".
std::string read_as_at(const std::string& end, Day today);

// The search text of the summary: runs of blanks made one space, trimmed,
// cut to 80 characters.
std::string clean_search(const std::string& q);

// --- A. the stock summary

struct SummaryRow {
    int64_t id = 0;
    std::string name, alias, group, unit, hsn;
    double opening = 0, inward = 0, outward = 0, closing = 0;  // 3 places
    double rate = 0;                                           // purchase price
    Money value;
    double minimum = 0;
    bool low = false;  // minimum above 0 and closing at most minimum
};

struct Summary {
    std::vector<SummaryRow> rows;
    Money total_value;
    int low_count = 0;
    std::string start, end;
};

// Every active product of the company (those the search finds, when given),
// in order of name ignoring ASCII case; with `low_only` only the low ones.
Summary stock_summary(Db& db, int64_t company_id, const Period& period, const std::string& search, bool low_only);

// --- B. the item register

struct RegisterLine {
    std::string date, kind, number, party;
    double inward = 0, outward = 0;  // as moved (one of them is 0)
    double balance = 0;              // running, 3 places
    std::string source_type;
    int64_t source_id = 0;
};

struct RegisterProduct {
    int64_t id = 0;
    std::string name, unit, hsn_code, category;
    double purchase_price = 0;
    bool active = true;
};

struct Register {
    RegisterProduct product;
    double opening = 0, closing = 0;  // 3 places
    std::vector<RegisterLine> lines;
    double inward = 0, outward = 0;  // the period's totals, 3 places
    Money value;
    std::string start, end;
};

// The register of a product of the company (archived ones too), or nothing
// when the company has no such product.
std::optional<Register> item_register(Db& db, int64_t company_id, int64_t product_id, const Period& period);

// --- C. godown-wise stock

struct GodownRow {
    int64_t id = 0;
    std::string name, unit;
    double quantity = 0;  // 3 places
    Money value;
};

struct Godown {
    std::string godown;
    std::vector<GodownRow> rows;
    double quantity_total = 0;  // 3 places
    Money value;
};

struct GodownStock {
    std::vector<Godown> godowns;  // by godown name, plain text order
    Money value;
    std::string end;
};

// Products without godown rows stand in their own `godown` (or "Main (no
// godown)"); with rows, in those godowns, the first one taking any
// difference to the opening stock and every movement up to `end`.
GodownStock godown_stock(Db& db, int64_t company_id, const std::string& end);

inline constexpr const char* kMainGodown = "Main (no godown)";

}  // namespace vl::stock
