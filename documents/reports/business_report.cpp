#include "documents/reports/business_report.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>

#include "records/invoices/invoice_store.h"
#include "core/money/decimal.h"
#include "core/numbering/numbering.h"
#include "documents/customers/bill_states.h"
#include "documents/pay_states/pay_states.h"
#include "records/base/cursor.h"
#include "records/base/stored.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::business_reports {

namespace {

using Ymd = std::chrono::year_month_day;
using std::chrono::sys_days;

std::string iso(const Ymd& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

bool all_digits(const std::string& s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}
int number_at(const std::string& s, size_t from, size_t n) { return std::stoi(s.substr(from, n)); }

std::optional<Ymd> week_date(int year, int week, int weekday) {
    using namespace std::chrono;
    if (year < 1 || week < 1 || weekday < 1 || weekday > 7) return std::nullopt;
    // Week 1 holds the year's first Thursday; its Monday is the start.
    sys_days jan4 = sys_days(std::chrono::year{year} / January / 4);
    unsigned iso_dow = std::chrono::weekday(jan4).iso_encoding();  // 1..7
    sys_days week1 = jan4 - days(iso_dow - 1);
    // A 53rd week exists only when the year has one.
    sys_days next_jan4 = sys_days(std::chrono::year{year + 1} / January / 4);
    sys_days next_week1 = next_jan4 - days(std::chrono::weekday(next_jan4).iso_encoding() - 1);
    if (week1 + weeks(week - 1) >= next_week1) return std::nullopt;
    return Ymd(week1 + weeks(week - 1) + days(weekday - 1));
}

std::string currency_of(const Row& r) {
    std::string c = r.s("currency");
    return c.empty() ? std::string("INR") : c;
}

// First-appearance order with a map lookup beside it.
template <class K, class V>
struct Ordered {
    std::map<K, size_t> at;
    std::vector<V> items;
    V& get(const K& key, const V& fresh) {
        auto [it, added] = at.try_emplace(key, items.size());
        if (added) items.push_back(fresh);
        return items[it->second];
    }
};

}  // namespace

std::optional<Ymd> read_iso_date(const std::string& s) {
    std::optional<Ymd> d;
    if (s.size() == 10 && s[4] == '-' && s[7] == '-' && all_digits(s, 0, 4) && all_digits(s, 5, 2) &&
        all_digits(s, 8, 2)) {
        d = Ymd{std::chrono::year{number_at(s, 0, 4)}, std::chrono::month{unsigned(number_at(s, 5, 2))},
                std::chrono::day{unsigned(number_at(s, 8, 2))}};
    } else if (s.size() == 8 && all_digits(s, 0, 8)) {
        d = Ymd{std::chrono::year{number_at(s, 0, 4)}, std::chrono::month{unsigned(number_at(s, 4, 2))},
                std::chrono::day{unsigned(number_at(s, 6, 2))}};
    } else if (s.size() >= 7 && all_digits(s, 0, 4)) {
        // Week dates: 2026-W05, 2026-W05-3, 2026W05, 2026W053.
        std::string rest = s.substr(4);
        bool extended = !rest.empty() && rest[0] == '-';
        if (extended) rest.erase(0, 1);
        if (rest.size() < 3 || rest[0] != 'W' || !all_digits(rest, 1, 2)) return std::nullopt;
        int week = number_at(rest, 1, 2), weekday = 1;
        std::string tail = rest.substr(3);
        if (!tail.empty()) {
            if (extended) {
                if (tail.size() != 2 || tail[0] != '-' || !all_digits(tail, 1, 1)) return std::nullopt;
                weekday = tail[1] - '0';
            } else {
                if (tail.size() != 1 || !all_digits(tail, 0, 1)) return std::nullopt;
                weekday = tail[0] - '0';
            }
        }
        return week_date(number_at(s, 0, 4), week, weekday);
    } else {
        return std::nullopt;
    }
    if (!d->ok() || int(d->year()) < 1) return std::nullopt;
    return d;
}

Range date_bounds(const std::optional<std::string>& start, const std::optional<std::string>& end, Ymd today) {
    Ymd first{today.year(), today.month(), std::chrono::day{1}};
    auto s = read_iso_date(start ? *start : iso(first));
    auto e = read_iso_date(end ? *end : iso(today));
    if (!s || !e) throw RangeError(kBadDates);
    auto days = (sys_days(*e) - sys_days(*s)).count();
    if (days < 0) throw RangeError(kEndBeforeStart);
    if (days > 365) throw RangeError(kRangeTooLong);
    return {iso(*s), iso(*e)};
}

Report report_data(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                   const std::string& currency, std::optional<Ymd> today_given) {
    const Ymd today = today_given ? *today_given : bill_numbers::today();
    const std::string today_iso = iso(today);
    const std::string month_first = iso(Ymd{today.year(), today.month(), std::chrono::day{1}});

    Report rep;
    rep.start = start;
    rep.end = end;
    rep.currency = currency;

    std::map<std::string, double> day_sales, day_purchases, month_sales_series, month_purchases_series;
    Ordered<std::pair<std::string, std::string>, TopCustomer> customers;
    Ordered<std::tuple<std::string, std::string, std::string>, TopProduct> products;
    std::map<std::pair<double, std::string>, GstEntry> gst;
    auto gst_entry = [&](double rate, const std::string& cur) -> GstEntry& {
        auto [it, added] = gst.try_emplace({rate + 0.0, cur});
        if (added) {
            it->second.rate = rate + 0.0;
            it->second.currency = cur;
        }
        return it->second;
    };
    auto add_sale = [&](Sale s) {
        if (s.currency == currency) {
            day_sales[s.date] += s.total;
            month_sales_series[s.date.substr(0, 7)] += s.total;
        }
        if (!s.customer.empty()) customers.get({s.customer, s.currency}, {s.customer, s.currency, 0}).total += s.total;
        rep.sales.push_back(std::move(s));
    };
    auto add_purchase = [&](Purchase p) {
        if (p.currency == currency) {
            day_purchases[p.date] += p.total;
            month_purchases_series[p.date.substr(0, 7)] += p.total;
        }
        rep.purchases.push_back(std::move(p));
    };

    std::unordered_map<int64_t, std::pair<std::string, std::string>> product_names;  // id -> (name, unit)
    for (const auto& p : db.query("SELECT id, name, unit FROM products WHERE company_id = ?", {company_id}))
        product_names.emplace(p.i("id"), std::make_pair(p.s("name"), p.s("unit")));

    // ---- invoices in the range
    // Kept payment states carry each bill's total, so the range's invoices
    // and their goods rows are read in one pass, column by column, with the
    // conversions the invoice store applies to them.
    std::optional<Transaction> snapshot;
    const bool kept = pay_states::read_with_all_kept(db, company_id, snapshot);
    auto add_goods_row = [&](const std::string& cur, bool convert, double rate, std::optional<int64_t> product_id,
                             const std::string& description, const std::string& unit, double qty, double taxable,
                             double cost_price, double gst_rate, double cgst, double sgst, double igst) {
        if (product_id) {
            auto p = product_names.find(*product_id);
            std::string name = p != product_names.end() ? p->second.first : description;
            auto& tp = products.get({name, unit, cur}, {name, unit, cur, 0, 0});
            tp.quantity += qty;
            tp.sales += taxable;
            double cost = qty * cost_price;
            if (convert) cost /= rate;
            rep.profit[cur] += taxable - cost;
        }
        auto& e = gst_entry(gst_rate, cur);
        e.taxable += taxable;
        e.cgst += cgst;
        e.sgst += sgst;
        e.igst += igst;
    };
    if (kept) {
        stored::Cursor c(
            db,
            "SELECT i.id, i.invoice_date, i.invoice_no, i.currency, i.exchange_rate, c.name, s.bill_total, it.id, "
            "it.product_id, it.description, it.unit, it.quantity, it.taxable_value, it.cost_price, it.gst_rate, "
            "it.cgst_amount, it.sgst_amount, it.igst_amount FROM invoices i "
            "JOIN bill_pay_states s ON s.kind = 'invoice' AND s.bill_id = i.id "
            "LEFT JOIN customers c ON c.id = i.customer_id AND c.company_id = i.company_id "
            "LEFT JOIN invoice_items it ON it.invoice_id = i.id "
            "WHERE i.company_id = ?1 AND substr(i.invoice_date, 1, 10) BETWEEN ?2 AND ?3 "
            "AND COALESCE(i.status, '') <> 'cancelled' ORDER BY i.invoice_date, i.id, it.id",
            {company_id, start, end});
        std::optional<int64_t> at;  // the invoice whose rows are being read
        Sale sale;
        std::string cur;
        bool convert = false;
        double rate = 0;
        while (c.next()) {
            const int64_t id = c.integer(0);
            if (at != id) {
                if (at) add_sale(std::move(sale));
                at = id;
                sale = Sale{stored::text(c.value(1)).substr(0, 10), stored::text(c.value(2)),
                            stored::text(c.value(5)), stored::text(c.value(3)), c.real(6)};
                if (sale.currency.empty()) sale.currency = "INR";
                cur = sale.currency;
                // The goods' cost is in rupees; an invoice in another currency
                // sets it against its sales only in that currency.
                auto r = stored::amount_or_null(c.value(4));
                rate = r ? r->to_double() : 0.0;
                convert = cur != "INR" && rate > 0;
            }
            if (c.is_null(7)) continue;  // an invoice without goods rows
            add_goods_row(cur, convert, rate, stored::id(c.value(8)), stored::text(c.value(9)),
                          stored::text(c.value(10)), stored::number(c.value(11)),
                          stored::amount_or_null(c.value(12)).value_or(Decimal()).to_double(),
                          stored::amount(c.value(13)).to_double(), stored::number(c.value(14)),
                          stored::amount(c.value(15)).to_double(), stored::amount(c.value(16)).to_double(),
                          stored::amount(c.value(17)).to_double());
        }
        if (at) add_sale(std::move(sale));
    } else {
        for (const auto& w : invoice_store::in_period(db, company_id, start, end)) {
            const invoice_store::Listed& inv = w.invoice;
            const std::string cur = inv.currency.empty() ? std::string("INR") : inv.currency;
            const double total = inv.total.to_double();
            double rate = inv.exchange_rate ? inv.exchange_rate->to_double() : 0.0;
            bool convert = cur != "INR" && rate > 0;
            for (const auto& row : w.lines)
                add_goods_row(cur, convert, rate, row.product_id, row.description, row.unit, row.quantity,
                              row.taxable_value.value_or(Decimal()).to_double(), row.cost_price.to_double(),
                              row.gst_rate, row.cgst_amount.to_double(), row.sgst_amount.to_double(),
                              row.igst_amount.to_double());
            add_sale({inv.invoice_date.substr(0, 10), inv.invoice_no, inv.customer.value_or(""), cur, total});
        }
    }

    // ---- sales bills in the range
    // Each bill with its stored goods rows in one pass (an older single-item
    // bill has none: its one row is the bill's own columns), read column by
    // column as the bill rows give them.
    {
        stored::Cursor c(
            db,
            "SELECT b.id, substr(b.bill_date, 1, 10), b.bill_no, c.name, b.currency, b.grand_total, b.product_id, "
            "b.quantity, b.unit_price, b.other_charges, b.taxes_json, b.cost_price, t.id, t.product_id, t.quantity, "
            "t.taxable, t.cost_price FROM sales_bills b "
            "LEFT JOIN customers c ON c.id = b.customer_id AND c.company_id = b.company_id "
            "LEFT JOIN sales_bill_items t ON t.bill_id = b.id AND b.grand_total IS NOT NULL "
            "WHERE b.company_id = ?1 AND substr(b.bill_date, 1, 10) BETWEEN ?2 AND ?3 "
            "AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.bill_date, b.id, t.id",
            {company_id, start, end});
        auto add_product = [&](int64_t product_id, const std::string& cur, double qty, double sales, double cost) {
            auto p = product_names.find(product_id);
            if (p == product_names.end()) return;
            auto& tp = products.get({p->second.first, p->second.second, cur},
                                    {p->second.first, p->second.second, cur, 0, 0});
            tp.quantity += qty;
            tp.sales += sales;
            rep.profit[cur] += sales - qty * cost;
        };
        std::optional<int64_t> at;  // the bill whose rows are being read
        Sale sale;
        bool item_rows = false;
        while (c.next()) {
            const int64_t id = c.integer(0);
            if (at != id) {
                if (at) add_sale(std::move(sale));
                at = id;
                sale = Sale{c.text(1), c.text(2), c.text(3), c.text(4), 0};
                if (sale.currency.empty()) sale.currency = "INR";
                item_rows = !c.is_null(5);
                if (item_rows) {
                    sale.total = c.real(5);
                } else {
                    static const auto older_columns = std::make_shared<const std::vector<std::string>>(
                        std::vector<std::string>{"quantity", "unit_price", "other_charges", "taxes_json"});
                    sale.total = sales_bill_store::sales_bill_total(
                        Row(older_columns, {c.value(7), c.value(8), c.value(9), c.value(10)}));
                    if (!c.is_null(6)) {
                        const double qty = c.real(7);
                        add_product(c.integer(6), sale.currency, qty, qty * c.real(8), c.real(11));
                    }
                }
            }
            if (!item_rows || c.is_null(12) || c.is_null(13)) continue;
            add_product(c.integer(13), sale.currency, c.real(14), c.real(15), c.real(16));
        }
        if (at) add_sale(std::move(sale));
    }

    // ---- older purchase bills
    for (const auto& bill : db.query(
             "SELECT bill_no, substr(bill_date, 1, 10) AS day, currency, quantity, unit_price, other_charges, "
             "taxes_json FROM purchase_bills WHERE company_id = ?1 "
             "AND substr(bill_date, 1, 10) BETWEEN ?2 AND ?3 AND COALESCE(status, '') <> 'cancelled' "
             "ORDER BY bill_date, id",
             {company_id, start, end})) {
        const std::string cur = currency_of(bill);
        auto taxes = sales_bill_store::stored_tax_rows(bill["taxes_json"]);
        double base = bill.d("quantity") * bill.d("unit_price") + bill.d("other_charges");
        double total = base;
        for (const auto& t : taxes) total += base * t.rate / 100;
        if (!taxes.empty()) {
            double rate_sum = 0;
            for (const auto& t : taxes) rate_sum += t.rate;
            auto& e = gst_entry(rate_sum, cur);
            for (const auto& t : taxes) {
                double amount = base * t.rate / 100;
                switch (sales_bill_store::tax_head(t.name)) {
                    case sales_bill_store::TaxHead::cgst: e.input_cgst += amount; break;
                    case sales_bill_store::TaxHead::sgst: e.input_sgst += amount; break;
                    default: e.input_igst += amount; break;
                }
            }
        }
        add_purchase({bill.s("day"), bill.s("bill_no"), cur, total});
    }

    // ---- purchase entries: the items with their tax, plus the round-off,
    // each entry with its items in one pass
    {
        stored::Cursor c(
            db,
            "SELECT e.id, e.purchase_no, substr(e.purchase_date, 1, 10), e.currency, e.round_off, t.id, t.gst_rate, "
            "t.taxable, t.cgst, t.sgst, t.igst FROM purchase_entries e "
            "LEFT JOIN purchase_entry_items t ON t.purchase_id = e.id "
            "WHERE e.company_id = ?1 AND substr(e.purchase_date, 1, 10) BETWEEN ?2 AND ?3 "
            "ORDER BY e.purchase_date, e.id, t.id",
            {company_id, start, end});
        std::optional<int64_t> at;  // the entry whose items are being read
        Purchase entry;
        double round_off = 0;
        auto add_entry = [&] {
            entry.total += round_off;
            add_purchase(std::move(entry));
        };
        while (c.next()) {
            const int64_t id = c.integer(0);
            if (at != id) {
                if (at) add_entry();
                at = id;
                entry = Purchase{c.text(2), c.text(1), c.text(3), 0};
                if (entry.currency.empty()) entry.currency = "INR";
                round_off = c.real(4);
            }
            if (c.is_null(5)) continue;  // an entry without items
            const double cgst = c.real(8), sgst = c.real(9), igst = c.real(10);
            entry.total += c.real(7) + cgst + sgst + igst;
            auto& g = gst_entry(c.real(6), entry.currency);
            g.input_cgst += cgst;
            g.input_sgst += sgst;
            g.input_igst += igst;
        }
        if (at) add_entry();
    }

    // ---- expenses
    for (const auto& x : db.query("SELECT currency, amount FROM expenses WHERE company_id = ?1 AND "
                                  "substr(expense_date, 1, 10) BETWEEN ?2 AND ?3 ORDER BY expense_date, id",
                                  {company_id, start, end}))
        rep.expenses[currency_of(x)] += x.d("amount");

    // ---- balances due (whatever the date), today's and this month's sales
    auto recent_sale = [&](const std::string& day, const std::string& cur, double total) {
        if (day >= month_first && day <= today_iso) {
            rep.month_sales[cur] += total;
            if (day == today_iso) rep.today_sales[cur] += total;
        }
    };
    if (kept) {
        // Each bill's kept balance by the ledger rule, added in the order
        // the walk below adds them, so the sums agree with it to the bit.
        for (const char* sql :
             {"SELECT substr(i.invoice_date, 1, 10), i.currency, s.bill_total, s.ledger_balance FROM invoices i "
              "JOIN bill_pay_states s ON s.kind = 'invoice' AND s.bill_id = i.id WHERE i.company_id = ? "
              "AND COALESCE(i.status, '') <> 'cancelled' ORDER BY i.invoice_date, i.id",
              "SELECT substr(b.bill_date, 1, 10), b.currency, s.bill_total, s.ledger_balance FROM sales_bills b "
              "JOIN bill_pay_states s ON s.kind = 'sales_bill' AND s.bill_id = b.id WHERE b.company_id = ? "
              "AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.bill_date, b.id"}) {
            stored::Cursor c(db, sql, {company_id});
            while (c.next()) {
                std::string cur = c.text(1);
                if (cur.empty()) cur = "INR";
                rep.pending[cur] += c.real(3);
                recent_sale(c.text(0), cur, c.real(2));
            }
        }
    } else {
        // A connection that cannot keep the states works them out.
        customer_ledger::Settlements settled(db, company_id);
        std::unordered_map<int64_t, double> paid_invoice, paid_bill;
        for (const auto& p : db.query("SELECT invoice_id, TOTAL(amount) AS s FROM customer_payments WHERE company_id = ? "
                                      "AND invoice_id IS NOT NULL GROUP BY invoice_id",
                                      {company_id}))
            paid_invoice[p.i("invoice_id")] = p.d("s");
        for (const auto& p : db.query("SELECT sales_bill_id, TOTAL(amount) AS s FROM customer_payments WHERE company_id = ? "
                                      "AND sales_bill_id IS NOT NULL GROUP BY sales_bill_id",
                                      {company_id}))
            paid_bill[p.i("sales_bill_id")] = p.d("s");
        auto open_invoices = invoice_store::list(db, company_id);
        std::erase_if(open_invoices, [](const auto& l) { return l.status == "cancelled"; });
        std::sort(open_invoices.begin(), open_invoices.end(), [](const auto& a, const auto& b) {
            return a.invoice_date != b.invoice_date ? a.invoice_date < b.invoice_date : a.id < b.id;
        });
        for (const auto& inv : open_invoices) {
            const double total = inv.total.to_double();
            auto p = paid_invoice.find(inv.id);
            auto st = customer_ledger::bill_payment_state(
                inv.status, Decimal::from_double(total), Decimal::from_double(p == paid_invoice.end() ? 0.0 : p->second),
                settled.settled("invoice", accounting::billwise::BillFacts{inv.id, inv.customer_id, inv.invoice_no,
                                                                            inv.bill_to_name, inv.currency, inv.status}));
            const std::string cur = inv.currency.empty() ? std::string("INR") : inv.currency;
            rep.pending[cur] += st.balance;
            recent_sale(inv.invoice_date.substr(0, 10), cur, total);
        }
        for (const auto& bill : db.query("SELECT * FROM sales_bills WHERE company_id = ? AND COALESCE(status, '') <> "
                                         "'cancelled' ORDER BY bill_date, id",
                                         {company_id})) {
            double total = sales_bill_store::sales_bill_total(bill);
            auto p = paid_bill.find(bill.i("id"));
            auto st = customer_ledger::bill_payment_state(
                bill.s("status"), Decimal::from_double(total),
                Decimal::from_double(p == paid_bill.end() ? 0.0 : p->second), settled.settled("sales_bill", bill));
            const std::string cur = currency_of(bill);
            rep.pending[cur] += st.balance;
            recent_sale(bill.s("bill_date").substr(0, 10), cur, total);
        }

    }

    if (snapshot) snapshot->commit();

    // ---- summary per currency
    std::map<std::string, double> sales_sum, purchase_sum;
    for (const auto& s : rep.sales) sales_sum[s.currency] += s.total;
    for (const auto& p : rep.purchases) purchase_sum[p.currency] += p.total;
    for (const auto* m : {&sales_sum, &purchase_sum, &rep.profit, &rep.pending, &rep.today_sales, &rep.month_sales,
                          &rep.expenses})
        for (const auto& [code, v] : *m) rep.summary.try_emplace(code);
    auto get = [](const std::map<std::string, double>& m, const std::string& k) {
        auto it = m.find(k);
        return it == m.end() ? 0.0 : it->second;
    };
    for (auto& [code, s] : rep.summary) {
        s.sales = get(sales_sum, code);
        s.purchases = get(purchase_sum, code);
        s.profit = get(rep.profit, code);
        s.expenses = get(rep.expenses, code);
        s.net_profit = s.sales - s.purchases - s.expenses;
        s.pending = get(rep.pending, code);
        s.today_sales = get(rep.today_sales, code);
        s.month_sales = get(rep.month_sales, code);
    }

    // ---- series
    auto first = read_iso_date(start), last = read_iso_date(end);
    if (first && last) {
        for (sys_days d = sys_days(*first); d <= sys_days(*last); d += std::chrono::days(1)) {
            std::string k = iso(Ymd(d));
            rep.daily.push_back({k, get(day_sales, k), get(day_purchases, k)});
        }
        using std::chrono::months;
        std::chrono::year_month m{first->year(), first->month()}, stop{last->year(), last->month()};
        for (; m <= stop; m += months(1)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d-%02u", int(m.year()), unsigned(m.month()));
            rep.monthly.push_back({buf, get(month_sales_series, buf), get(month_purchases_series, buf)});
        }
    }

    // ---- rankings: equal values keep the order their keys first appeared in
    rep.top_customers = customers.items;
    std::stable_sort(rep.top_customers.begin(), rep.top_customers.end(),
                     [](const auto& a, const auto& b) { return a.total > b.total; });
    if (rep.top_customers.size() > 10) rep.top_customers.resize(10);
    rep.top_products = products.items;
    std::stable_sort(rep.top_products.begin(), rep.top_products.end(),
                     [](const auto& a, const auto& b) { return a.quantity > b.quantity; });
    if (rep.top_products.size() > 10) rep.top_products.resize(10);
    for (auto& [key, e] : gst) rep.gst.push_back(e);
    return rep;
}

}  // namespace vl::business_reports
