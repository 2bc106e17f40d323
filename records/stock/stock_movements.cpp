// Tables written: stock_movements (stock_totals follows it through its triggers).
#include "records/stock/stock_movements.h"

#include <stdexcept>

#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/money/money.h"
#include "records/base/stored.h"

namespace vl::stock {

const std::array<BillKind, 2> BILL_KINDS = {{
    {"sales", "sales_bills", "Sales Bills", "Sales Bill", "Customer", kSalesBill},
    {"purchase", "purchase_bills", "Purchase Bills", "Purchase Bill", "Supplier", kPurchaseBill},
}};

std::string not_enough_stock(const std::string& name, double on_hand, const std::string& unit) {
    return "Not enough stock for " + name + ". Available: " + num(on_hand) + " " + unit + ".";
}

namespace {

// The writers belong to the caller's transaction; and the stock they check
// must stay as read until that transaction commits, which only the write
// lock guarantees.
using stored::need_transaction;

}  // namespace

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

void insert_stock_movement(Db& db, int64_t company_id, int64_t product_id, std::string_view source_type,
                           int64_t source_id, int64_t source_line_id, double quantity_delta) {
    need_transaction(db, "stock::insert_stock_movement");
    Transaction tx(db, Transaction::Immediate);
    auto stock = product_stock(db, company_id, product_id);
    if (!stock) throw UserError(kProductGone);
    if (quantity_delta < 0 && stock->on_hand + quantity_delta < -kShortfallTolerance)
        throw UserError(not_enough_stock(stock->name, stock->on_hand, stock->unit));
    db.execute(
        "INSERT INTO stock_movements (company_id, product_id, source_type, source_id, source_line_id, "
        "quantity_delta) VALUES (?, ?, ?, ?, ?, ?)",
        {company_id, product_id, source_type, source_id, source_line_id, quantity_delta});
    tx.commit();
}

int64_t delete_movements(Db& db, int64_t company_id, std::string_view source_type, int64_t source_id) {
    need_transaction(db, "stock::delete_movements");
    return db.execute("DELETE FROM stock_movements WHERE company_id = ? AND source_type = ? AND source_id = ?",
                      {company_id, source_type, source_id});
}

void replace_movements(Db& db, int64_t company_id, std::string_view source_type, int64_t source_id,
                       const std::vector<StockLine>& lines) {
    need_transaction(db, "stock::replace_movements");
    Transaction tx(db, Transaction::Immediate);
    delete_movements(db, company_id, source_type, source_id);
    for (const auto& l : lines)
        insert_stock_movement(db, company_id, l.product_id, source_type, source_id, l.line_id, l.quantity_delta);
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
