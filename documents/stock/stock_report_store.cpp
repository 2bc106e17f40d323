// Tables written: none.
#include "documents/stock/stock_report_store.h"

#include <string_view>
#include <unordered_map>

#include "core/db/db.h"

namespace vl::stock_store {

namespace {

// The columns carry the prefix p, so each query using this list must name the table `products p`.
// A column added here reaches callers only once product_of reads it too.
constexpr const char* kProductColumns =
    "p.id, p.name, p.alias, p.category, p.unit, p.hsn_code, p.godown, p.opening_stock, p.purchase_price, "
    "p.min_stock, p.is_active";

Product product_of(const Row& r) {
    Product p;
    p.id = r.i("id");
    p.name = r.s("name");
    p.alias = r.s("alias");
    p.category = r.s("category");
    p.unit = r.s("unit");
    p.hsn_code = r.s("hsn_code");
    p.godown = r.s("godown");
    p.opening_stock = r.d("opening_stock");
    p.purchase_price = r.d("purchase_price");
    p.min_stock = r.d("min_stock");
    p.active = r.i("is_active") != 0;
    return p;
}

// `text` for a LIKE pattern that matches it anywhere, with its own
// wildcards taken literally (escape character '\').
std::string contains_pattern(const std::string& text) {
    // For example, 50%_a becomes %50\%\_a%. Empty text gives %%, which matches any text that is
    // not null.
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

}  // namespace

// An id of another company gives nothing. Archived products are found here, unlike in the two
// lists below, which take active ones only.
std::optional<Product> product(Db& db, int64_t company_id, int64_t product_id) {
    auto row = db.query_one(std::string("SELECT ") + kProductColumns + " FROM products p WHERE p.id = ? AND p.company_id = ?",
                            {product_id, company_id});
    if (!row) return std::nullopt;
    return product_of(*row);
}

// Lists the products first, then adds each movement to its product in one pass. A product without
// movements keeps its row, and opening stock is not added into the figures here.
std::vector<SummaryFigures> summary_figures(Db& db, int64_t company_id, const std::string& start,
                                            const std::string& end, const std::string& search) {
    std::string products_sql = std::string("SELECT ") + kProductColumns +
                               " FROM products p WHERE p.company_id = ?1 AND p.is_active = 1";
    Params params = {company_id};
    if (!search.empty()) {
        // Bound as ?4, the number the condition is written with.
        products_sql += std::string(" AND ") + stock::kProductSearch;
        // The two empty values only hold places 2 and 3, so that the pattern lands in the fourth.
        params = {company_id, Value(), Value(), contains_pattern(search)};
    }
    products_sql += " ORDER BY p.name COLLATE NOCASE, p.id";
    std::vector<SummaryFigures> out;
    std::unordered_map<int64_t, size_t> at;
    for (const auto& r : db.query(products_sql, params)) {
        SummaryFigures f;
        f.product = product_of(r);
        // Holds positions rather than pointers, because `out` may move its elements as it grows.
        at.emplace(f.product.id, out.size());
        out.push_back(std::move(f));
    }
    if (out.empty()) return out;

    // With a search, only the movements of the products it finds are dated.
    const std::string pattern = contains_pattern(search);
    stock::each_dated_movement(db, company_id, search.empty() ? nullptr : &pattern,
                               [&](int64_t product_id, double q, std::string_view d) {
        auto it = at.find(product_id);
        if (it == at.end()) return;  // archived, or not found by the search
        SummaryFigures& f = out[it->second];
        // Dates compare as text, which is right only while all of them share one fixed-width,
        // year-first form. Both ends belong to the period: -3 on the start day makes outward 3,
        // while 5 on the day before goes into before. Movements after the end are dropped.
        if (d < start)
            f.before += q;
        else if (d <= end) {
            if (q > 0) f.inward += q;
            if (q < 0) f.outward -= q;
        }
    });
    return out;
}

double moved_before(Db& db, int64_t company_id, int64_t product_id, const std::string& start) {
    // The stock:: qualifier matters: without it the name would find this same function and recurse
    // without end.
    return stock::moved_before(db, company_id, product_id, start);
}

std::vector<Movement> movements_between(Db& db, int64_t company_id, int64_t product_id, const std::string& start,
                                        const std::string& end) {
    return stock::dated_between(db, company_id, product_id, start, end);
}

// Takes no start date: moved is the net of all movements up to and including the end date, over
// all godowns together. Only the openings are split by godown.
std::vector<GodownFigures> godown_figures(Db& db, int64_t company_id, const std::string& end) {
    std::vector<GodownFigures> out;
    std::unordered_map<int64_t, size_t> at;
    for (const auto& r : db.query(std::string("SELECT ") + kProductColumns +
                                      " FROM products p WHERE p.company_id = ? AND p.is_active = 1 "
                                      "ORDER BY p.name COLLATE NOCASE, p.id",
                                  {company_id})) {
        GodownFigures f;
        f.product = product_of(r);
        at.emplace(f.product.id, out.size());
        out.push_back(std::move(f));
    }
    if (out.empty()) return out;
    stock::each_dated_movement(db, company_id, nullptr, [&](int64_t product_id, double q, std::string_view d) {
        auto it = at.find(product_id);
        if (it != at.end() && d <= end) out[it->second].moved += q;
    });
    // Each stored row becomes its own opening, in id order, so two rows for one godown stay
    // separate. Rows of products not listed above are skipped.
    for (const auto& r : db.query("SELECT product_id, godown, quantity FROM stock_godowns WHERE company_id = ? ORDER BY id",
                                  {company_id})) {
        auto it = at.find(r.i("product_id"));
        if (it != at.end()) out[it->second].openings.push_back({r.s("godown"), r.d("quantity")});
    }
    return out;
}

}  // namespace vl::stock_store
