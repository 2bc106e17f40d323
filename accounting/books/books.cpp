#include "accounting/books/books.h"

#include <algorithm>
#include <cmath>

#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"

namespace vl::accounting {

double stock_value(Db& db, int64_t cid, std::string_view upto) {
    std::unordered_map<int64_t, double> moved;
    if (!upto.empty()) {
        // Each movement is dated by its document; a deleted document leaves the movement's own day.
        for (const auto& r : db.query(
                 "SELECT m.product_id, TOTAL(m.quantity_delta) AS moved FROM stock_movements m "
                 "LEFT JOIN invoices i ON m.source_type = 'invoice' AND i.id = m.source_id "
                 "LEFT JOIN sales_bills sb ON m.source_type = 'sales_bill' AND sb.id = m.source_id "
                 "LEFT JOIN purchase_bills pb ON m.source_type = 'purchase_bill' AND pb.id = m.source_id "
                 "LEFT JOIN purchase_entries pe ON m.source_type = 'purchase_entry' AND pe.id = m.source_id "
                 "LEFT JOIN gst_notes n ON m.source_type = 'gst_note' AND n.id = m.source_id "
                 "WHERE m.company_id = ? AND substr(COALESCE(i.invoice_date, sb.bill_date, pb.bill_date, "
                 "pe.purchase_date, n.note_date, m.created_at), 1, 10) <= ? "
                 "GROUP BY m.product_id",
                 {cid, std::string(upto)}))
            moved[r.i("product_id")] = r.d("moved");
    }
    int64_t total = 0;
    for (const auto& r : db.query("SELECT id, opening_stock, purchase_price FROM products WHERE company_id = ?", {cid})) {
        double qty = r.d("opening_stock");
        if (auto it = moved.find(r.i("id")); it != moved.end()) qty += it->second;
        if (qty < 0) qty = 0;
        const double value = qty * r.d("purchase_price");
        if (std::isfinite(value)) total += paise(value);
    }
    return double(total) / 100;
}

Books::Books(Db& db_, const Row& company_) : db(db_), company(company_), cid(company_.i("id")) { load(); }

Books::Books(Db& db_, int64_t cid_) : db(db_), cid(cid_) {
    if (auto row = db.query_one("SELECT * FROM companies WHERE id = ?", {cid})) company = *row;
    load();
}

void Books::load() {
    for (const auto& r : db.query(
             "SELECT id, code, name, parent_id, nature, direct, sort FROM acc_groups WHERE company_id = ? "
             "ORDER BY sort, name",
             {cid})) {
        GroupRecord g;
        g.id = r.i("id");
        g.code = r.s("code");
        g.name = r.s("name");
        if (!r["parent_id"].is_null()) g.parent_id = r.i("parent_id");
        g.nature = r.s("nature");
        g.direct = r.i("direct") != 0;
        g.sort = r.i("sort");
        group_index_[g.id] = groups.size();
        groups.push_back(std::move(g));
    }
    // A group's own nature counts only at the top; a loop or a foreign parent ends the walk.
    for (auto& g : groups) {
        const GroupRecord* top = &g;
        std::set<int64_t> met{g.id};
        while (top->parent_id) {
            auto it = group_index_.find(*top->parent_id);
            if (it == group_index_.end() || !met.insert(*top->parent_id).second) break;
            top = &groups[it->second];
        }
        g.top_id = top->id;
    }
    for (auto& g : groups) {
        const auto& top = groups[group_index_[g.top_id]];
        g.nature = top.nature;
        g.direct = top.direct;
    }
    std::vector<std::pair<std::string, LedgerRecord>> rows;
    for (const auto& r : db.query(
             "SELECT id, group_id, name, code, opening, gstin, notes, created_at FROM acc_ledgers WHERE company_id = ?",
             {cid})) {
        LedgerRecord l;
        l.id = r.i("id");
        l.group_id = r.i("group_id");
        l.name = r.s("name");
        l.code = r.s("code");
        l.opening = r.d("opening");
        l.gstin = r.s("gstin");
        l.notes = r.s("notes");
        l.created_at = r.s("created_at");
        if (const auto* g = group(l.group_id)) {
            l.nature = g->nature;
            l.direct = g->direct;
        }
        l.pl = l.nature == "income" || l.nature == "expense";
        rows.emplace_back(text::casefold(l.name), std::move(l));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [key, l] : rows) {
        ledger_index_[l.id] = ledgers.size();
        if (!l.code.empty()) {
            code_ids.emplace(l.code, l.id);
            if (l.code == "stock" && !stock_ledger) stock_ledger = l.id;
        }
        ledgers.push_back(std::move(l));
    }
    initial_stock = stock_at("");
}

const GroupRecord* Books::group(int64_t id) const {
    auto it = group_index_.find(id);
    return it == group_index_.end() ? nullptr : &groups[it->second];
}

const LedgerRecord* Books::ledger(int64_t id) const {
    auto it = ledger_index_.find(id);
    return it == ledger_index_.end() ? nullptr : &ledgers[it->second];
}

const GroupRecord* Books::group_by_code(std::string_view code) const {
    for (const auto& g : groups)
        if (g.code == code) return &g;
    return nullptr;
}

std::vector<const GroupRecord*> Books::children(int64_t group_id) const {
    std::vector<const GroupRecord*> out;
    for (const auto& g : groups)
        if (g.parent_id && *g.parent_id == group_id) out.push_back(&g);
    return out;
}

std::vector<const LedgerRecord*> Books::ledgers_in(int64_t group_id) const {
    std::vector<const LedgerRecord*> out;
    for (const auto& l : ledgers)
        if (l.group_id == group_id) out.push_back(&l);
    return out;
}

std::set<int64_t> Books::subtree(int64_t group_id) const {
    std::set<int64_t> out{group_id};
    std::vector<int64_t> todo{group_id};
    while (!todo.empty()) {
        const int64_t g = todo.back();
        todo.pop_back();
        for (const auto* c : children(g))
            if (out.insert(c->id).second) todo.push_back(c->id);
    }
    return out;
}

std::vector<const LedgerRecord*> Books::ledgers_under(std::string_view group_code) const {
    std::vector<const LedgerRecord*> out;
    const auto* g = group_by_code(group_code);
    if (!g) return out;
    const auto ids = subtree(g->id);
    for (const auto& l : ledgers)
        if (ids.count(l.group_id)) out.push_back(&l);
    return out;
}

double Books::stock_at(const std::string& day) {
    if (auto it = stock_cache_.find(day); it != stock_cache_.end()) return it->second;
    const double v = stock_value(db, cid, day);
    stock_cache_[day] = v;
    return v;
}

double Books::opening_master(int64_t ledger_id) const {
    if (stock_ledger && ledger_id == *stock_ledger) return initial_stock;
    const auto* l = ledger(ledger_id);
    return l ? l->opening : 0.0;
}

namespace {

// The dated filter of the period sums; voucher dates compare as ISO text.
std::string period_sql(const std::string& start, const std::string& end, Params& params) {
    std::string sql;
    if (!start.empty()) {
        sql += " AND v.vdate >= ?";
        params.emplace_back(start);
    }
    if (!end.empty()) {
        sql += " AND v.vdate <= ?";
        params.emplace_back(end);
    }
    return sql;
}

}  // namespace

std::map<int64_t, double> Books::sums(const std::string& start, const std::string& end) const {
    Params params{cid};
    const std::string where = period_sql(start, end, params);
    std::map<int64_t, double> out;
    for (const auto& r : db.query("SELECT e.ledger_id, TOTAL(e.amount) AS s FROM acc_entries e "
                                  "JOIN acc_vouchers v ON v.id = e.voucher_id WHERE v.company_id = ?" +
                                      where + " GROUP BY e.ledger_id",
                                  params))
        out[r.i("ledger_id")] = r2(r.d("s"));
    return out;
}

std::map<int64_t, std::pair<double, double>> Books::sums_two_sided(const std::string& start,
                                                                   const std::string& end) const {
    Params params{cid};
    const std::string where = period_sql(start, end, params);
    std::map<int64_t, std::pair<double, double>> out;
    for (const auto& r : db.query(
             "SELECT e.ledger_id, TOTAL(CASE WHEN e.amount > 0 THEN e.amount ELSE 0 END) AS dr, "
             "TOTAL(CASE WHEN e.amount < 0 THEN -e.amount ELSE 0 END) AS cr FROM acc_entries e "
             "JOIN acc_vouchers v ON v.id = e.voucher_id WHERE v.company_id = ?" +
                 where + " GROUP BY e.ledger_id",
             params))
        out[r.i("ledger_id")] = {r2(r.d("dr")), r2(r.d("cr"))};
    return out;
}

double Books::sums_for(int64_t ledger_id, const std::string& start, const std::string& end) const {
    Params params{cid, ledger_id};
    const std::string where = period_sql(start, end, params);
    return r2(db.scalar("SELECT TOTAL(e.amount) FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                        "WHERE v.company_id = ? AND e.ledger_id = ?" +
                            where,
                        params)
                  .as_double());
}

double Books::opening_total() const {
    double total = 0;
    for (const auto& l : ledgers) total += opening_master(l.id);
    return r2(total);
}

double Books::balance(int64_t ledger_id, const std::string& upto, const std::string& fy_from) {
    const auto* l = ledger(ledger_id);
    if (l && l->pl) return sums_for(ledger_id, fy_from.empty() ? fy_start(upto) : fy_from, upto);
    return r2(opening_master(ledger_id) + sums_for(ledger_id, "", upto));
}

double Books::pl_lines(const std::string& start, const std::string& end) const {
    double total = 0;
    for (const auto& [id, s] : sums(start, end))
        if (const auto* l = ledger(id); l && l->pl) total += s;
    return total;
}

double Books::profit(const std::string& start, const std::string& end) {
    const double opening = start.empty() ? initial_stock : stock_at(day_before(start));
    return r2(-pl_lines(start, end) + stock_at(end) - opening);
}

double Books::profit_before(const std::string& day) {
    const std::string before = day_before(day);
    return r2(-pl_lines("", before) + stock_at(before) - initial_stock);
}

}  // namespace vl::accounting
