// Tables written: stock_movements (stock_totals follows it through its triggers);
// stock_totals (drop_empty_totals only).
#include "records/stock/stock_movements.h"

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/money/money.h"
#include "records/base/cursor.h"
#include "records/base/stored.h"

namespace vl::stock {

const std::array<BillKind, 2> BILL_KINDS = {{
    {"sales", "sales_bills", "Sales Bills", "Sales Bill", "Customer", kSalesBill},
    {"purchase", "purchase_bills", "Purchase Bills", "Purchase Bill", "Supplier", kPurchaseBill},
}};

std::string not_enough_stock(const std::string& name, double on_hand, const std::string& unit) {
    return "Not enough stock for " + text::clip(name) + ". Available: " + num(on_hand) + " " + unit + ".";
}

namespace {

// The writers belong to the caller's transaction; and the stock they check
// must stay as read until that transaction commits, which only the write
// lock guarantees.
using stored::need_transaction;

}  // namespace

// ---------------------------------------------------------------- dated movements
// Reads for the books' stock value and the stock report.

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

}  // namespace

void each_moved_upto(Db& db, int64_t company_id, std::string_view upto,
                     const std::function<void(int64_t, double)>& each) {
    for (stored::Cursor r(db,
                          "SELECT m.product_id, TOTAL(m.quantity_delta) AS moved FROM stock_movements m "
                          "LEFT JOIN invoices i ON m.source_type = 'invoice' AND i.id = m.source_id "
                          "LEFT JOIN sales_bills sb ON m.source_type = 'sales_bill' AND sb.id = m.source_id "
                          "LEFT JOIN purchase_bills pb ON m.source_type = 'purchase_bill' AND pb.id = m.source_id "
                          "LEFT JOIN purchase_entries pe ON m.source_type = 'purchase_entry' AND pe.id = m.source_id "
                          "LEFT JOIN gst_notes n ON m.source_type = 'gst_note' AND n.id = m.source_id "
                          "WHERE m.company_id = ? AND substr(COALESCE(i.invoice_date, sb.bill_date, pb.bill_date, "
                          "pe.purchase_date, n.note_date, m.created_at), 1, 10) <= ? "
                          "GROUP BY m.product_id",
                          {company_id, std::string(upto)});
         r.next();)
        each(r.integer(0), r.real(1));
}

const char* const kProductSearch =
    "(p.name LIKE ?4 ESCAPE '\\' OR p.alias LIKE ?4 ESCAPE '\\' OR p.hsn_code LIKE ?4 ESCAPE '\\'"
    " OR p.category LIKE ?4 ESCAPE '\\')";

void each_dated_movement(Db& db, int64_t company_id, const std::string* search,
                         const std::function<void(int64_t, double, std::string_view)>& each) {
    std::string sql = kDatedMovements;
    // With a search, the condition's ?4 follows two places the statement leaves unused.
    std::vector<std::string> texts;
    if (search) {
        sql += std::string(" AND m.product_id IN (SELECT p.id FROM products p WHERE p.company_id = ?1 AND ") +
               kProductSearch + ")";
        texts = {"", "", *search};
    }
    // Stepped here rather than grouped by the engine: the walk is in document
    // order, and grouping it by product would make the engine sort a million
    // rows first.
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
        if (!d) continue;  // no date at all: no comparison of days counts it
        each(sqlite3_column_int64(raw, 0), sqlite3_column_double(raw, 1),
             std::string_view(reinterpret_cast<const char*>(d), size_t(sqlite3_column_bytes(raw, 2))));
    }
    if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errmsg(h));
}

double moved_before(Db& db, int64_t company_id, int64_t product_id, const std::string& start) {
    return db
        .scalar(std::string("SELECT TOTAL(q) FROM (") + kDatedMovementsOfProduct + ") WHERE d < ?3",
                {company_id, product_id, start})
        .as_double();
}

std::vector<DatedMovement> dated_between(Db& db, int64_t company_id, int64_t product_id, const std::string& start,
                                         const std::string& end) {
    static const std::string sql = std::string("SELECT * FROM (") + kDatedMovementsOfProduct +
                                   ") WHERE d >= ?3 AND d <= ?4 ORDER BY d, id";
    std::vector<DatedMovement> out;
    for (const auto& r : db.query(sql, {company_id, product_id, start, end})) {
        DatedMovement m;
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

std::optional<ProductStock> product_stock(Db& db, int64_t company_id, int64_t product_id) {
    auto row = db.query_one(
        "SELECT p.name, p.unit, p.opening_stock + "
        "  COALESCE((SELECT t.moved FROM stock_totals t WHERE t.company_id = p.company_id AND "
        "   t.product_id = p.id), 0) AS on_hand "
        "FROM products p WHERE p.id = ? AND p.company_id = ?",
        {product_id, company_id});
    if (!row) return std::nullopt;
    return ProductStock{row->s("name"), row->s("unit"), row->d("on_hand")};
}

std::vector<Row> products_with_stock(Db& db, int64_t company_id) {
    // The movements are summed once for the whole company (one pass over its
    // index) instead of once per product.
    return db.query(
        "SELECT p.*, p.opening_stock + COALESCE(s.moved, 0) AS on_hand FROM products p "
        "LEFT JOIN (SELECT product_id, TOTAL(quantity_delta) AS moved FROM stock_movements WHERE company_id = ?1 "
        "GROUP BY product_id) s ON s.product_id = p.id "
        "WHERE p.company_id = ?1 AND p.is_active = 1 ORDER BY p.name, p.id",
        {company_id});
}

int64_t count_low(Db& db, int64_t company_id) {
    return db
        .scalar("SELECT COUNT(*) FROM products p WHERE p.company_id = ?1 AND p.is_active = 1 "
                "AND p.min_stock > 0 AND COALESCE(p.opening_stock, 0) + COALESCE((SELECT "
                "SUM(m.quantity_delta) FROM stock_movements m WHERE m.company_id = ?1 AND m.product_id = "
                "p.id), 0) <= p.min_stock",
                {company_id})
        .as_int();
}

namespace {

// The stock check and the movement, in the caller's transaction: an error
// leaves that transaction to roll back whatever this wrote.
void insert_checked(Db& db, int64_t company_id, int64_t product_id, std::string_view source_type, int64_t source_id,
                    int64_t source_line_id, double quantity_delta) {
    auto stock = product_stock(db, company_id, product_id);
    if (!stock) throw UserError(kProductGone);
    if (quantity_delta < 0 && stock->on_hand + quantity_delta < -kShortfallTolerance)
        throw UserError(not_enough_stock(stock->name, stock->on_hand, stock->unit));
    db.execute(
        "INSERT INTO stock_movements (company_id, product_id, source_type, source_id, source_line_id, "
        "quantity_delta) VALUES (?, ?, ?, ?, ?, ?)",
        {company_id, product_id, source_type, source_id, source_line_id, quantity_delta});
}

}  // namespace

void insert_stock_movement(Db& db, int64_t company_id, int64_t product_id, std::string_view source_type,
                           int64_t source_id, int64_t source_line_id, double quantity_delta) {
    need_transaction(db, "stock::insert_stock_movement");
    Transaction tx(db, Transaction::Immediate);
    insert_checked(db, company_id, product_id, source_type, source_id, source_line_id, quantity_delta);
    tx.commit();
}

int64_t delete_movements(Db& db, int64_t company_id, std::string_view source_type, int64_t source_id) {
    need_transaction(db, "stock::delete_movements");
    return db.execute("DELETE FROM stock_movements WHERE company_id = ? AND source_type = ? AND source_id = ?",
                      {company_id, source_type, source_id});
}

int64_t drop_empty_totals(Db& db) {
    need_transaction(db, "stock::drop_empty_totals");
    return db.execute("DELETE FROM stock_totals WHERE movements = 0");
}

void replace_movements(Db& db, int64_t company_id, std::string_view source_type, int64_t source_id,
                       const std::vector<StockLine>& lines) {
    need_transaction(db, "stock::replace_movements");
    Transaction tx(db, Transaction::Immediate);
    delete_movements(db, company_id, source_type, source_id);
    // One savepoint for all the rows (this Transaction's): a row refused
    // rolls back every row before it, as a savepoint of its own would have
    // left them for this one to roll back.
    for (const auto& l : lines)
        insert_checked(db, company_id, l.product_id, source_type, source_id, l.line_id, l.quantity_delta);
    tx.commit();
}

const BillKind* find_bill_kind(std::string_view kind) {
    for (const auto& k : BILL_KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

void replace_bill_stock(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    const BillKind* k = find_bill_kind(kind);
    if (!k) throw std::invalid_argument("unknown bill kind: " + std::string(kind));
    need_transaction(db, "stock::replace_bill_stock");
    Transaction tx(db, Transaction::Immediate);
    delete_movements(db, company_id, k->source_type, bill_id);
    // The table name comes from the fixed kinds above, never from the request.
    auto bill = db.query_one("SELECT status, product_id, quantity FROM " + std::string(k->table) +
                                 " WHERE id = ? AND company_id = ?",
                             {bill_id, company_id});
    if (bill && bill->s("status") != "cancelled") {
        bool sales = k->source_type == kSalesBill;
        if (sales) {
            auto rows = db.query(
                "SELECT id, product_id, quantity FROM sales_bill_items "
                "WHERE bill_id = ? AND COALESCE(product_id, 0) != 0 AND COALESCE(quantity, 0) != 0 ORDER BY id",
                {bill_id});
            for (const auto& r : rows)
                insert_stock_movement(db, company_id, r.i("product_id"), kSalesBill, bill_id, r.i("id"),
                                      -r.d("quantity"));
        }
        double quantity = bill->d("quantity");
        if (bill->i("product_id") != 0 && quantity != 0)
            insert_stock_movement(db, company_id, bill->i("product_id"), k->source_type, bill_id, 0,
                                  sales ? -quantity : quantity);
    }
    tx.commit();
}

}  // namespace vl::stock
