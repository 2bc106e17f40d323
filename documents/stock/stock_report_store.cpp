// Tables written: none.
#include "documents/stock/stock_report_store.h"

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

}  // namespace

std::optional<Product> product(Db& db, int64_t company_id, int64_t product_id) {
    auto row = db.query_one(std::string("SELECT ") + kProductColumns + " FROM products p WHERE p.id = ? AND p.company_id = ?",
                            {product_id, company_id});
    if (!row) return std::nullopt;
    return product_of(*row);
}

std::vector<SummaryFigures> summary_figures(Db& db, int64_t company_id, const std::string& start,
                                            const std::string& end, const std::string& search) {
    std::string sql = std::string("SELECT ") + kProductColumns +
                      ", COALESCE(a.before, 0) AS before, COALESCE(a.inward, 0) AS inward, "
                      "COALESCE(a.outward, 0) AS outward "
                      "FROM products p LEFT JOIN ("
                      " SELECT product_id,"
                      "  TOTAL(CASE WHEN d < ?2 THEN q END) AS before,"
                      "  TOTAL(CASE WHEN d >= ?2 AND d <= ?3 AND q > 0 THEN q END) AS inward,"
                      "  TOTAL(CASE WHEN d >= ?2 AND d <= ?3 AND q < 0 THEN -q END) AS outward"
                      " FROM (" +
                      std::string(kDatedMovements);
    // With a search, only the movements of the products it finds are dated.
    if (!search.empty())
        sql += std::string(" AND m.product_id IN (SELECT p.id FROM products p WHERE p.company_id = ?1 AND ") +
               kSearchCondition + ")";
    sql += ") GROUP BY product_id) a ON a.product_id = p.id WHERE p.company_id = ?1 AND p.is_active = 1";
    Params params = {company_id, start, end};
    if (!search.empty()) {
        sql += std::string(" AND ") + kSearchCondition;
        params.push_back(contains_pattern(search));
    }
    sql += " ORDER BY p.name COLLATE NOCASE, p.id";
    std::vector<SummaryFigures> out;
    for (const auto& r : db.query(sql, params)) {
        SummaryFigures f;
        f.product = product_of(r);
        f.before = r.d("before");
        f.inward = r.d("inward");
        f.outward = r.d("outward");
        out.push_back(std::move(f));
    }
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
    std::string sql = std::string("SELECT ") + kProductColumns +
                      ", COALESCE(a.moved, 0) AS moved FROM products p LEFT JOIN ("
                      " SELECT product_id, TOTAL(q) AS moved FROM (" +
                      std::string(kDatedMovements) +
                      ") WHERE d <= ?2 GROUP BY product_id"
                      ") a ON a.product_id = p.id "
                      "WHERE p.company_id = ?1 AND p.is_active = 1 ORDER BY p.name COLLATE NOCASE, p.id";
    std::vector<GodownFigures> out;
    std::unordered_map<int64_t, size_t> at;
    for (const auto& r : db.query(sql, {company_id, end})) {
        GodownFigures f;
        f.product = product_of(r);
        f.moved = r.d("moved");
        at[f.product.id] = out.size();
        out.push_back(std::move(f));
    }
    for (const auto& r : db.query("SELECT product_id, godown, quantity FROM stock_godowns WHERE company_id = ? ORDER BY id",
                                  {company_id})) {
        auto it = at.find(r.i("product_id"));
        if (it != at.end()) out[it->second].openings.push_back({r.s("godown"), r.d("quantity")});
    }
    return out;
}

}  // namespace vl::stock_store
