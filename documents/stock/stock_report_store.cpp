// Tables written: none.
#include "documents/stock/stock_report_store.h"

#include <sqlite3.h>

#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/db/db.h"

namespace vl::stock_store {

namespace {

// Every movement of the company ?1 as (product_id, q, d), `d` its date. Only
// the join of the movement's own type can match, so the COALESCE picks that
// document's date, else the day the movement was written.
//
// The walk goes through the company's movements in document order (the
// index is named so the engine cannot choose the per-product one instead):
// documents are then looked up in the order they are stored, each page read
// once, instead of at random, which on a large file is many times slower.
constexpr const char* kDatedMovements =
    "SELECT m.product_id, m.quantity_delta AS q,"
    " COALESCE(i.invoice_date, sb.bill_date, pb.bill_date, pe.purchase_date, n.note_date,"
    "  substr(m.created_at, 1, 10)) AS d"
    " FROM stock_movements m INDEXED BY idx_stock_movements_document"
    " LEFT JOIN invoices i ON m.source_type = 'invoice' AND i.id = m.source_id AND i.company_id = m.company_id"
    " LEFT JOIN sales_bills sb ON m.source_type = 'sales_bill' AND sb.id = m.source_id"
    "  AND sb.company_id = m.company_id"
    " LEFT JOIN purchase_bills pb ON m.source_type = 'purchase_bill' AND pb.id = m.source_id"
    "  AND pb.company_id = m.company_id"
    " LEFT JOIN purchase_entries pe ON m.source_type = 'purchase_entry' AND pe.id = m.source_id"
    "  AND pe.company_id = m.company_id"
    " LEFT JOIN gst_notes n ON m.source_type = 'gst_note' AND n.id = m.source_id AND n.company_id = m.company_id"
    " WHERE m.company_id = ?1";

// The condition on products `p` of a search text bound as ?4.
constexpr const char* kSearchCondition =
    "(p.name LIKE ?4 ESCAPE '\\' OR p.alias LIKE ?4 ESCAPE '\\' OR p.hsn_code LIKE ?4 ESCAPE '\\'"
    " OR p.category LIKE ?4 ESCAPE '\\')";

// The same for one product ?2 of the company, through the per-product index.
constexpr const char* kDatedMovementsOfProduct =
    "SELECT m.id, m.quantity_delta AS q, m.source_type, m.source_id,"
    " COALESCE(i.invoice_date, sb.bill_date, pb.bill_date, pe.purchase_date, n.note_date,"
    "  substr(m.created_at, 1, 10)) AS d,"
    " COALESCE(i.invoice_no, sb.bill_no, pb.bill_no, pe.purchase_no, n.note_no, '') AS number,"
    " COALESCE(i.bill_to_name, c.name, pb.supplier_name, s.name, n.party_name, '') AS party"
    " FROM stock_movements m"
    " LEFT JOIN invoices i ON m.source_type = 'invoice' AND i.id = m.source_id AND i.company_id = m.company_id"
    " LEFT JOIN sales_bills sb ON m.source_type = 'sales_bill' AND sb.id = m.source_id"
    "  AND sb.company_id = m.company_id"
    " LEFT JOIN customers c ON c.id = sb.customer_id"
    " LEFT JOIN purchase_bills pb ON m.source_type = 'purchase_bill' AND pb.id = m.source_id"
    "  AND pb.company_id = m.company_id"
    " LEFT JOIN purchase_entries pe ON m.source_type = 'purchase_entry' AND pe.id = m.source_id"
    "  AND pe.company_id = m.company_id"
    " LEFT JOIN suppliers s ON s.id = pe.supplier_id"
    " LEFT JOIN gst_notes n ON m.source_type = 'gst_note' AND n.id = m.source_id AND n.company_id = m.company_id"
    " WHERE m.company_id = ?1 AND m.product_id = ?2";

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
    std::string out = "%";
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('%');
    return out;
}

// Runs a statement of kDatedMovements' shape (product_id, q, d), the
// company bound as ?1 and `texts` as ?2, ?3, ..., and hands every row to
// `each(product_id, q, d)` as the engine steps. The sums are made here
// rather than by GROUP BY: the walk is in document order, and grouping it
// by product would make the engine sort a million rows first.
template <class Each>
void each_dated_movement(Db& db, const std::string& sql, int64_t company_id, const std::vector<std::string>& texts,
                         Each each) {
    sqlite3* h = db.handle();
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(h, sql.data(), int(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> stmt(raw, sqlite3_finalize);
    if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(h));
    rc = sqlite3_bind_int64(raw, 1, company_id);
    for (size_t i = 0; rc == SQLITE_OK && i < texts.size(); ++i)
        rc = sqlite3_bind_text(raw, int(i) + 2, texts[i].data(), int(texts[i].size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) throw DbError(rc, sqlite3_errmsg(h));
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        const unsigned char* d = sqlite3_column_text(raw, 2);
        if (!d) continue;  // no date at all: the report's comparisons never count it
        each(sqlite3_column_int64(raw, 0), sqlite3_column_double(raw, 1),
             std::string_view(reinterpret_cast<const char*>(d), size_t(sqlite3_column_bytes(raw, 2))));
    }
    if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(h));
}

}  // namespace

std::optional<Product> product(Db& db, int64_t company_id, int64_t product_id) {
    auto row = db.query_one(std::string("SELECT ") + kProductColumns + " FROM products p WHERE p.id = ? AND p.company_id = ?",
                            {product_id, company_id});
    if (!row) return std::nullopt;
    return product_of(*row);
}

std::vector<SummaryFigures> summary_figures(Db& db, int64_t company_id, const std::string& start,
                                            const std::string& end, const std::string& search) {
    std::string products_sql = std::string("SELECT ") + kProductColumns +
                               " FROM products p WHERE p.company_id = ?1 AND p.is_active = 1";
    Params params = {company_id};
    if (!search.empty()) {
        // Bound as ?4, the number the condition is written with.
        products_sql += std::string(" AND ") + kSearchCondition;
        params = {company_id, Value(), Value(), contains_pattern(search)};
    }
    products_sql += " ORDER BY p.name COLLATE NOCASE, p.id";
    std::vector<SummaryFigures> out;
    std::unordered_map<int64_t, size_t> at;
    for (const auto& r : db.query(products_sql, params)) {
        SummaryFigures f;
        f.product = product_of(r);
        at.emplace(f.product.id, out.size());
        out.push_back(std::move(f));
    }
    if (out.empty()) return out;

    std::string sql = kDatedMovements;
    std::vector<std::string> texts;
    // With a search, only the movements of the products it finds are dated
    // (the condition's ?4 follows two places the statement leaves unused).
    if (!search.empty()) {
        sql += std::string(" AND m.product_id IN (SELECT p.id FROM products p WHERE p.company_id = ?1 AND ") +
               kSearchCondition + ")";
        texts = {"", "", contains_pattern(search)};
    }
    each_dated_movement(db, sql, company_id, texts, [&](int64_t product_id, double q, std::string_view d) {
        auto it = at.find(product_id);
        if (it == at.end()) return;  // archived, or not found by the search
        SummaryFigures& f = out[it->second];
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
    return db
        .scalar(std::string("SELECT TOTAL(q) FROM (") + kDatedMovementsOfProduct + ") WHERE d < ?3",
                {company_id, product_id, start})
        .as_double();
}

std::vector<Movement> movements_between(Db& db, int64_t company_id, int64_t product_id, const std::string& start,
                                        const std::string& end) {
    static const std::string sql = std::string("SELECT * FROM (") + kDatedMovementsOfProduct +
                                   ") WHERE d >= ?3 AND d <= ?4 ORDER BY d, id";
    std::vector<Movement> out;
    for (const auto& r : db.query(sql, {company_id, product_id, start, end})) {
        Movement m;
        m.id = r.i("id");
        m.quantity = r.d("q");
        m.source_type = r.s("source_type");
        m.source_id = r.i("source_id");
        m.date = r.s("d");
        m.number = r.s("number");
        m.party = r.s("party");
        out.push_back(std::move(m));
    }
    return out;
}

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
    each_dated_movement(db, kDatedMovements, company_id, {}, [&](int64_t product_id, double q, std::string_view d) {
        auto it = at.find(product_id);
        if (it != at.end() && d <= end) out[it->second].moved += q;
    });
    for (const auto& r : db.query("SELECT product_id, godown, quantity FROM stock_godowns WHERE company_id = ? ORDER BY id",
                                  {company_id})) {
        auto it = at.find(r.i("product_id"));
        if (it != at.end()) out[it->second].openings.push_back({r.s("godown"), r.d("quantity")});
    }
    return out;
}

}  // namespace vl::stock_store
