#include "documents/reports/business_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "records/invoices/invoice_store.h"
#include "core/money/decimal.h"
#include "core/numbering/numbering.h"
#include "documents/customers/bill_states.h"
#include "documents/pay_states/pay_states.h"
#include "records/base/cursor.h"
#include "records/base/stored.h"
#include "records/expenses/expense_store.h"
#include "records/payments/payment_store.h"
#include "records/purchases/purchase_store.h"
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

// A hash of a few texts together (the rankings' keys).
// A key of views hashes as its texts do, so a row looks its key up without
// copying the texts.
struct TextsHash {
    using is_transparent = void;
    template <class... T>
    size_t operator()(const std::tuple<T...>& key) const {
        return std::apply([](const auto&... part) { return combine({std::hash<std::string_view>{}(part)...}); },
                          key);
    }
    static size_t combine(std::initializer_list<size_t> parts) {
        size_t h = 0;
        for (size_t p : parts) h ^= p + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

// The GST table's order (rate, then currency), also for a look-up by a
// currency's view.
struct PairLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        if (a.first < b.first) return true;
        if (b.first < a.first) return false;
        return std::string_view(a.second) < std::string_view(b.second);
    }
};

// First-appearance order with a hash lookup beside it.
template <class K, class V>
struct Ordered {
    std::unordered_map<K, size_t, TextsHash, std::equal_to<>> at;
    std::vector<V> items;
    // The item of `key` (the key's texts, or views of them), added as
    // `fresh()` gives it when new (most rows meet a key already there:
    // nothing is built or copied for them).
    template <class Key, class Fresh>
    V& get(const Key& key, Fresh&& fresh) {
        if (auto it = at.find(key); it != at.end()) return items[it->second];
        at.emplace(std::make_from_tuple<K>(key), items.size());
        items.push_back(fresh());
        return items.back();
    }
};

// A bound the stored dates of a period can be sought by in a date index:
// every stored date whose first ten characters are at most `day` sorts
// before the returned text (`day` with its last character raised). Only
// for an ISO date (ten ASCII characters); anything else gets an empty blob,
// which sorts after every text and so bounds nothing a text could match.
Value before_day_after(const std::string& day) {
    bool ascii = day.size() == 10;
    for (char ch : day) ascii = ascii && ch > 0 && ch < 0x7f;
    if (!ascii) return Value(Blob{});
    std::string bound = day;
    ++bound.back();
    return Value(bound);
}


// ---- the kept month sums (report_month_sums)
// What the report adds from the goods rows of the invoices and sales bills of
// a stretch of days (a month, or the part of one a range keeps): each goods
// key's quantity, sales and profit, each GST rate's amounts, every sum added
// in the order the rows are read (the bills by date and id, a bill's rows by
// id). Goods are kept by product id: their names are the ones of the moment
// of reading. The bills' own figures (sales, customers, balances) are read
// bill by bill from the date indexes, so those sums are the walk's own.
// With each sum, how far a sum of the same terms added in another order can
// lie from it: the count of its terms and the sum of their sizes (a sum of
// whole quantities is exact in any order).
struct Spread {
    int64_t terms = 0;
    bool whole = true;  // every quantity a whole number
    double size[4] = {0, 0, 0, 0};
    void add(const Spread& o) {
        terms += o.terms;
        whole = whole && o.whole;
        for (int i = 0; i < 4; ++i) size[i] += o.size[i];
    }
};
struct GoodsSum {
    int64_t product_id = 0;
    std::string unit, currency;  // unit: the invoice row's (a sales bill's goods take the product's)
    double quantity = 0, sales = 0, profit = 0;
    Spread spread{};  // sizes: quantity, sales, profit
    void add(double qty, double sale, double gain) {
        quantity += qty;
        sales += sale;
        profit += gain;
        ++spread.terms;
        spread.whole = spread.whole && qty == std::floor(qty) && std::abs(qty) < 0x1p52;
        spread.size[0] += std::abs(qty);
        spread.size[1] += std::abs(sale);
        spread.size[2] += std::abs(gain);
    }
};
struct RateSum {
    double rate = 0;
    std::string currency;
    double taxable = 0, cgst = 0, sgst = 0, igst = 0;
    Spread spread{};  // sizes: the four amounts
};

// True when a figure shown to `places` decimals (3 or 2) could show
// otherwise had its terms been added in another order: some rounding
// boundary lies within the figure's reach (for a figure shown with its sign,
// `with_sign`, zero too).
bool shown_unsure(double v, const Spread& spread, int field, int places, bool with_sign = false) {
    if (spread.terms <= 1 || spread.size[field] == 0 || (field == 0 && spread.whole)) return false;
    const double reach = 4.0 * double(spread.terms) * 0x1p-53 * spread.size[field] + std::abs(v) * 0x1p-50 + 1e-12;
    const double step = places == 3 ? 0.001 : 0.01;
    const double lo = (v - reach) / step, hi = (v + reach) / step;
    return std::floor(lo - 0.5) != std::floor(hi - 0.5) || (with_sign && lo <= 0 && hi >= 0);
}
struct Stretch {
    bool any = false;  // a bill was met; lo and hi are then its first and last day
    std::string lo, hi;
    // [0] invoices, [1] sales bills; each in the order its keys first appear
    std::vector<GoodsSum> goods[2];
    std::vector<RateSum> rates;
};

// The parts of a kept month: the mark (the month's first and last day), the
// invoices' goods, the sales bills' goods, the GST rates; `seq` their order
// in the month.
enum Part : int { kMarkPart = 0, kInvoiceGoodsPart, kBillGoodsPart, kRatePart };

// Above every byte a text of UTF-8 holds: `m + kTop` is past every date in
// month m.
const std::string kTop = "\xff";

// The date index's bound of a stretch ending on `to`: a stretch that ends
// with its month (`m + kTop`) is bound by that text itself.
Value stretch_bound(const std::string& to) {
    return !to.empty() && to.back() == kTop.back() ? Value(to) : before_day_after(to);
}

// The stretch of the bills whose date's first ten characters lie from `from`
// to `to`, read from the report's indexes as the report's own walk reads
// them.
Stretch walk_stretch(Db& db, int64_t company_id, const std::string& from, const std::string& to) {
    Stretch s;
    auto seen = [&](const std::string& day) {
        if (!s.any || day < s.lo) s.lo = day;
        if (!s.any || day > s.hi) s.hi = day;
        s.any = true;
    };
    std::map<std::tuple<int64_t, std::string, std::string>, size_t> goods_at[2];
    std::map<std::pair<double, std::string>, size_t> rate_at;
    auto goods_of = [&](int kind, int64_t id, const std::string& unit, const std::string& cur) -> GoodsSum& {
        auto [it, fresh] = goods_at[kind].try_emplace({id, unit, cur}, s.goods[kind].size());
        if (fresh) s.goods[kind].push_back({id, unit, cur});
        return s.goods[kind][it->second];
    };
    auto rate_of = [&](double rate, const std::string& cur) -> RateSum& {
        auto [it, fresh] = rate_at.try_emplace({rate, cur}, s.rates.size());
        if (fresh) s.rates.push_back({rate, cur});
        return s.rates[it->second];
    };
    auto add_rate = [&](double rate, const std::string& cur, double taxable, double cgst, double sgst, double igst) {
        RateSum& r = rate_of(rate, cur);
        r.taxable += taxable;
        r.cgst += cgst;
        r.sgst += sgst;
        r.igst += igst;
        ++r.spread.terms;
        r.spread.size[0] += std::abs(taxable);
        r.spread.size[1] += std::abs(cgst);
        r.spread.size[2] += std::abs(sgst);
        r.spread.size[3] += std::abs(igst);
    };
    const Value bound = stretch_bound(to);

    // The invoices, each one's goods rows (read in no set order) added by id.
    struct Row_ {
        int64_t id = 0;
        std::optional<int64_t> product_id;
        std::string unit;
        double quantity = 0, taxable = 0, cost_price = 0, gst_rate = 0, cgst = 0, sgst = 0, igst = 0;
    };
    std::optional<int64_t> at;
    std::string cur;
    bool convert = false;
    double rate = 0;
    std::vector<Row_> rows;
    auto add_rows = [&] {
        std::stable_sort(rows.begin(), rows.end(), [](const Row_& a, const Row_& b) { return a.id < b.id; });
        for (const Row_& g : rows) {
            if (g.product_id) {
                double cost = g.quantity * g.cost_price;
                if (convert) cost /= rate;
                goods_of(0, *g.product_id, g.unit, cur).add(g.quantity, g.taxable, g.taxable - cost);
            }
            add_rate(g.gst_rate + 0.0, cur, g.taxable, g.cgst, g.sgst, g.igst);
        }
        rows.clear();
    };
    invoice_store::each_report_row(db, company_id, from, to, bound, [&](const stored::Cursor& c) {
        const int64_t id = c.integer(0);
        if (at != id) {
            if (at) add_rows();
            at = id;
            cur = c.text(3);
            if (cur.empty()) cur = "INR";
            // The goods' cost is in rupees; an invoice in another currency
            // sets it against its sales only in that currency. A stored
            // double is the one its Decimal gives back.
            if (c.kind(4) == stored::Cursor::Kind::real) {
                rate = stored::number(c, 4);
            } else {
                auto r = stored::amount_or_null(c.value(4));
                rate = r ? r->to_double() : 0.0;
            }
            convert = cur != "INR" && rate > 0;
            seen(c.text(6));
        }
        if (c.is_null(7)) return;  // an invoice without goods rows
        rows.push_back({c.integer(7), stored::id(c, 8), c.text(9), stored::number(c, 10), stored::number(c, 11),
                        stored::number(c, 12), stored::number(c, 13), stored::number(c, 14), stored::number(c, 15),
                        stored::number(c, 16)});
    });
    if (at) add_rows();

    // The sales bills' goods, as the report's own walk reads them.
    at.reset();
    bool item_rows = false;
    auto add_product = [&](int64_t product_id, double qty, double sales, double cost) {
        goods_of(1, product_id, std::string(), cur).add(qty, sales, sales - qty * cost);
    };
    sales_bill_store::each_report_row(db, company_id, from, to, bound, [&](const stored::Cursor& c) {
        const int64_t id = c.integer(0);
        if (at != id) {
            at = id;
            seen(c.text(1));
            cur = c.text(4);
            if (cur.empty()) cur = "INR";
            item_rows = !c.is_null(5);
            if (!item_rows && !c.is_null(6)) {
                const double qty = c.real(7);
                add_product(c.integer(6), qty, qty * c.real(8), c.real(11));
            }
        }
        if (!item_rows || c.is_null(12) || c.is_null(13)) return;
        add_product(c.integer(13), c.real(14), c.real(15), c.real(16));
    });
    return s;
}

// Writes month `month`'s stretch in place of what was kept of it, with its mark.
void keep_month(Db& db, int64_t company_id, const std::string& month, const Stretch& s) {
    db.execute("DELETE FROM report_month_sums WHERE company_id = ? AND month = ?", {company_id, month});
    const std::string sql =
        "INSERT INTO report_month_sums (company_id, month, part, seq, currency, key_id, unit, rate, a, b, c, d, terms, "
        "whole, ea, eb, ec, ed, lo, hi) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    auto put = [&](int part, size_t seq, Value cur, Value key, Value unit, Value rate, double a, double b, double c,
                   double d, const Spread& e, const std::string& lo = {}, const std::string& hi = {}) {
        db.execute(sql, {company_id, month, part, int64_t(seq), std::move(cur), std::move(key), std::move(unit),
                         std::move(rate), a, b, c, d, e.terms, e.whole, e.size[0], e.size[1], e.size[2], e.size[3],
                         lo, hi});
    };
    put(kMarkPart, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, Spread{}, s.lo, s.hi);
    for (int kind = 0; kind < 2; ++kind)
        for (size_t i = 0; i < s.goods[kind].size(); ++i) {
            const GoodsSum& g = s.goods[kind][i];
            put(kind ? kBillGoodsPart : kInvoiceGoodsPart, i, g.currency, g.product_id, g.unit, nullptr, g.quantity,
                g.sales, g.profit, 0, g.spread);
        }
    for (size_t i = 0; i < s.rates.size(); ++i) {
        const RateSum& r = s.rates[i];
        put(kRatePart, i, r.currency, nullptr, nullptr, r.rate, r.taxable, r.cgst, r.sgst, r.igst, r.spread);
    }
}

// The kept months from `first` to `last` (YYYY-MM) that have their mark.
std::map<std::string, Stretch> kept_months(Db& db, int64_t company_id, const std::string& first,
                                           const std::string& last) {
    std::map<std::string, Stretch> out;
    std::set<std::string> marked;
    stored::Cursor c(db,
                     "SELECT month, part, currency, key_id, unit, rate, a, b, c, d, lo, hi, terms, whole, ea, eb, ec, ed "
                     "FROM report_month_sums "
                     "WHERE company_id = ?1 AND month BETWEEN ?2 AND ?3 ORDER BY month, part, seq",
                     {company_id, first, last});
    std::string at;
    Stretch* s = nullptr;
    while (c.next()) {
        if (!s || c.text(0) != at) {
            at = c.text(0);
            s = &out[at];
        }
        Spread e;
        e.terms = c.integer(12);
        e.whole = c.integer(13) != 0;
        for (int i = 0; i < 4; ++i) e.size[i] = c.real(14 + i);
        switch (c.integer(1)) {
            case kMarkPart:
                marked.insert(at);
                s->lo = c.text(10);
                s->hi = c.text(11);
                s->any = !s->lo.empty() || !s->hi.empty();
                break;
            case kInvoiceGoodsPart:
            case kBillGoodsPart:
                s->goods[c.integer(1) == kBillGoodsPart].push_back(
                    {c.integer(3), c.text(4), c.text(2), c.real(6), c.real(7), c.real(8), e});
                break;
            case kRatePart:
                s->rates.push_back({c.real(5), c.text(2), c.real(6), c.real(7), c.real(8), c.real(9), e});
                break;
            default: break;
        }
    }
    std::erase_if(out, [&](const auto& m) { return !marked.count(m.first); });
    return out;
}

// The months (YYYY-MM) a range of ISO dates touches.
std::vector<std::string> months_of(const Ymd& first, const Ymd& last) {
    std::vector<std::string> out;
    std::chrono::year_month m{first.year(), first.month()}, stop{last.year(), last.month()};
    for (; m <= stop; m += std::chrono::months(1)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02u", int(m.year()), unsigned(m.month()));
        out.push_back(buf);
    }
    return out;
}

// Works out and keeps the months among `months` that have no mark, under the
// write lock, so no bill can change between the read and the write. Nothing
// inside the caller's transaction, on a read-only connection or when another
// writer holds the lock past the wait: the report then walks those months.
void keep_missing_months(Db& db, int64_t company_id, const std::vector<std::string>& months) {
    if (months.empty() || db.in_transaction()) return;
    std::set<std::string> marked;
    {
        stored::Cursor c(db,
                         "SELECT month FROM report_month_sums WHERE company_id = ?1 AND month BETWEEN ?2 AND ?3 "
                         "AND part = 0",
                         {company_id, months.front(), months.back()});
        while (c.next()) marked.insert(c.text(0));
    }
    std::vector<std::string> missing;
    for (const auto& m : months)
        if (!marked.count(m)) missing.push_back(m);
    if (missing.empty()) return;
    try {
        Transaction tx(db);
        for (const auto& m : missing) keep_month(db, company_id, m, walk_stretch(db, company_id, m, m + kTop));
        tx.commit();
    } catch (const DbError&) {
        // Read-only, or another writer held the lock past the wait.
    }
}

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

namespace {

// The report; without `lists` its sale and purchase lists may stay empty, and
// the range's invoices and sales bills are then added from the kept month
// sums when they can answer.
Report report_of(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                 const std::string& currency, std::optional<Ymd> today_given, bool lists) {
    const Ymd today = today_given ? *today_given : bill_numbers::today();
    const std::string today_iso = iso(today);
    const std::string month_first = iso(Ymd{today.year(), today.month(), std::chrono::day{1}});

    Report rep;
    // The profit of the currency the rows before were in, at hand.
    std::string profit_currency;
    double* profit_sum = nullptr;
    auto profit_of = [&](const std::string& cur) -> double& {
        if (!profit_sum || profit_currency != cur) {
            profit_currency = cur;
            profit_sum = &rep.profit[cur];
        }
        return *profit_sum;
    };
    rep.start = start;
    rep.end = end;
    rep.currency = currency;

    std::unordered_map<std::string, double> day_sales, day_purchases, month_sales_series, month_purchases_series;
    Ordered<std::tuple<std::string, std::string>, TopCustomer> customers;
    Ordered<std::tuple<std::string, std::string, std::string>, TopProduct> products;
    using Views2 = std::tuple<std::string_view, std::string_view>;
    using Views3 = std::tuple<std::string_view, std::string_view, std::string_view>;
    std::map<std::pair<double, std::string>, GstEntry, PairLess> gst;
    auto gst_entry = [&](double rate, const std::string& cur) -> GstEntry& {
        // The rows of a report meet a few rates: most find theirs.
        if (auto it = gst.find(std::pair<double, std::string_view>{rate + 0.0, cur}); it != gst.end())
            return it->second;
        auto [it, added] = gst.try_emplace({rate + 0.0, cur});
        it->second.rate = rate + 0.0;
        it->second.currency = cur;
        return it->second;
    };
    // The bills come by date: most meet the day and month of the one before,
    // whose sums are kept at hand (a map's entries stay where they are).
    struct AtHand {
        std::string key;
        double* sum = nullptr;
        double& in(std::unordered_map<std::string, double>& sums, std::string_view k) {
            if (!sum || key != k) {
                key = k;
                sum = &sums[key];
            }
            return *sum;
        }
    };
    AtHand sales_day, sales_month;
    auto add_sale = [&](Sale s) {
        const double total = s.total.to_double();
        if (s.currency == currency) {
            sales_day.in(day_sales, s.date) += total;
            sales_month.in(month_sales_series, std::string_view(s.date).substr(0, 7)) += total;
        }
        if (!s.customer.empty())
            customers.get(Views2{s.customer, s.currency}, [&] { return TopCustomer{s.customer, s.currency, 0}; }).total +=
                total;
        rep.sales.push_back(std::move(s));
    };
    auto add_purchase = [&](Purchase p) {
        if (p.currency == currency) {
            const double total = p.total.to_double();
            day_purchases[p.date] += total;
            month_purchases_series[p.date.substr(0, 7)] += total;
        }
        rep.purchases.push_back(std::move(p));
    };

    std::unordered_map<int64_t, std::pair<std::string, std::string>> product_names;  // id -> (name, unit)
    for (const auto& p : db.query("SELECT id, name, unit FROM products WHERE company_id = ?", {company_id}))
        product_names.emplace(p.i("id"), std::make_pair(p.s("name"), p.s("unit")));
    // The customers' names, read once instead of looked up for every bill;
    // a bill whose customer_id is no id of the company's customers has none.
    std::unordered_map<int64_t, std::string> customer_names;
    {
        stored::Cursor c(db, "SELECT id, name FROM customers WHERE company_id = ?", {company_id});
        while (c.next()) customer_names.emplace(c.integer(0), c.text(1));
    }
    auto customer_of = [&](const stored::Cursor& c, int col) {
        if (c.kind(col) != stored::Cursor::Kind::integer) return std::string();
        auto it = customer_names.find(c.integer_of_kind(col));
        return it == customer_names.end() ? std::string() : it->second;
    };

    // Today's and this month's sales, whatever the range.
    auto recent_sale = [&](const std::string& day, const std::string& cur, double total) {
        if (day >= month_first && day <= today_iso) {
            rep.month_sales[cur] += total;
            if (day == today_iso) rep.today_sales[cur] += total;
        }
    };
    // The months of the range the kept month sums may answer for, kept
    // before the snapshot is taken (a write cannot join it).
    std::vector<std::string> months;
    if (!lists) {
        const auto first = read_iso_date(start), last = read_iso_date(end);
        if (first && last && *first <= *last && iso(*first) == start && iso(*last) == end) {
            months = months_of(*first, *last);
            keep_missing_months(db, company_id, months);
        }
    }
    // ---- the kept payment states
    // Each bill's total and ledger balance, read once per kind from one
    // index: a kept row belongs to its bill's company (any change of the
    // bill drops it), and every bill has one when they are all kept.
    std::optional<Transaction> snapshot;
    const bool kept = pay_states::read_with_all_kept(db, company_id, snapshot);
    struct KeptFigures {
        int64_t bill_id = 0;
        double total = 0, balance = 0;
    };
    // By bill id; a bill found in neither is left out, as a join would.
    std::vector<KeptFigures> kept_invoices, kept_sales_bills;
    if (kept)
        for (auto [kind, figures] : {std::pair{"invoice", &kept_invoices}, std::pair{"sales_bill", &kept_sales_bills}}) {
            stored::Cursor c(db,
                             "SELECT bill_id, bill_total, ledger_balance FROM bill_pay_states INDEXED BY "
                             "idx_bill_pay_states_ledger WHERE company_id = ?1 AND kind = ?2 ORDER BY bill_id",
                             {company_id, kind});
            while (c.next()) figures->push_back({c.integer(0), c.real(1), c.real(2)});
        }
    // Every bill of the range is among the kept ones.
    if (lists) rep.sales.reserve(kept_invoices.size() + kept_sales_bills.size());
    auto kept_of = [](const std::vector<KeptFigures>& figures, int64_t bill_id) -> const KeptFigures* {
        auto it = std::lower_bound(figures.begin(), figures.end(), bill_id,
                                   [](const KeptFigures& k, int64_t id) { return k.bill_id < id; });
        return it != figures.end() && it->bill_id == bill_id ? &*it : nullptr;
    };
    // A bill's kept ledger balance and total, for the balances due (whatever
    // the date) and the recent sales.
    auto kept_bill = [&](const std::string& day, const std::string& cur, const KeptFigures& k) {
        rep.pending[cur] += k.balance;
        recent_sale(day, cur, k.total);
    };
    // The bills of one kind dated before or after the range, with their kept
    // figures, in date and id order. The range's own bills add theirs as
    // they are read below, so every balance and recent sale is added in one
    // walk's order (the invoices by date and id, then the sales bills) and
    // the sums agree to the bit with adding them bill by bill. A stored date
    // is in the range, before or after it by its first ten characters; the
    // plain date conditions only let the date index find the rows (each
    // holds for every row the first ones keep).
    using Outside = void (*)(Db&, int64_t, bool, std::string_view, std::string_view, const Value&,
                             const std::function<void(const stored::Cursor&)>&);
    auto kept_bills_outside = [&](Outside read, const std::vector<KeptFigures>& figures, bool before) {
        read(db, company_id, before, start, end, before_day_after(start), [&](const stored::Cursor& c) {
            const KeptFigures* k = kept_of(figures, c.integer(0));
            if (!k) return;
            std::string cur = c.text(2);
            if (cur.empty()) cur = "INR";
            kept_bill(c.text(1), cur, *k);
        });
    };

    // ---- the range's invoices and sales bills from the kept month sums
    // The goods rows of each month of the range are its kept sums when the
    // range holds all its days, else they are walked; the months' sums are
    // added month by month, the invoices' first, as the rows are read. The
    // bills themselves are read one by one from the date indexes.
    std::map<std::string, double> sales_sum;
    bool from_kept = false;
    if (kept && !months.empty()) {
        std::map<std::string, Stretch> stored_months = kept_months(db, company_id, months.front(), months.back());
        std::vector<Stretch> pieces;
        pieces.reserve(months.size());
        for (const auto& m : months) {
            auto it = stored_months.find(m);
            if (it != stored_months.end() && (!it->second.any || (start <= it->second.lo && it->second.hi <= end)))
                pieces.push_back(std::move(it->second));
            else
                pieces.push_back(walk_stretch(db, company_id, std::max(start, m), std::min(end, m + kTop)));
        }
        // A goods row of a product the company no longer has is named by its
        // own description, which only the bills hold.
        from_kept = std::all_of(pieces.begin(), pieces.end(), [&](const Stretch& p) {
            return std::all_of(p.goods[0].begin(), p.goods[0].end(),
                               [&](const GoodsSum& g) { return product_names.count(g.product_id) > 0; });
        });
        if (from_kept) {
            std::vector<Spread> product_spread;              // by place in products.items
            std::map<std::string, Spread> profit_spread;     // by currency
            std::map<std::pair<double, std::string>, Spread> rate_spread;
            for (int kind = 0; kind < 2; ++kind)
                for (const Stretch& p : pieces)
                    for (const GoodsSum& g : p.goods[kind]) {
                        auto n = product_names.find(g.product_id);
                        if (n == product_names.end()) continue;  // a sales bill's goods count only then
                        const std::string& unit = kind ? n->second.second : g.unit;
                        auto& tp = products.get(Views3{n->second.first, unit, g.currency}, [&] {
                            return TopProduct{n->second.first, unit, g.currency, 0, 0};
                        });
                        tp.quantity += g.quantity;
                        tp.sales += g.sales;
                        profit_of(g.currency) += g.profit;
                        const size_t at = size_t(&tp - products.items.data());
                        if (at >= product_spread.size()) product_spread.resize(at + 1);
                        product_spread[at].add(g.spread);
                        profit_spread[g.currency].add(g.spread);
                    }
            for (const Stretch& p : pieces)
                for (const RateSum& r : p.rates) {
                    auto& e = gst_entry(r.rate, r.currency);
                    e.taxable += r.taxable;
                    e.cgst += r.cgst;
                    e.sgst += r.sgst;
                    e.igst += r.igst;
                    rate_spread[{r.rate + 0.0, r.currency}].add(r.spread);
                }
            // The months' sums are added in another order than the rows: a
            // figure that could show otherwise for it (a half paisa's
            // boundary within its reach, quantities ranked that could swap)
            // is left to the rows' own walk.
            bool unsure = false;
            for (size_t i = 0; i < products.items.size() && !unsure; ++i) {
                const Spread& e = product_spread[i];
                unsure = shown_unsure(products.items[i].quantity, e, 0, 3) ||
                         shown_unsure(products.items[i].sales, e, 1, 2);
            }
            if (!unsure) {
                auto reach = [&](size_t i) {
                    const Spread& e = product_spread[i];
                    return e.whole ? 0.0 : 4.0 * double(e.terms) * 0x1p-53 * e.size[0] + 1e-12;
                };
                std::vector<size_t> order(products.items.size());
                for (size_t i = 0; i < order.size(); ++i) order[i] = i;
                std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    return products.items[a].quantity > products.items[b].quantity;
                });
                for (size_t i = 1; i < order.size() && !unsure; ++i) {
                    const size_t a = order[i - 1], b = order[i];
                    const double gap = products.items[a].quantity - products.items[b].quantity;
                    unsure = (reach(a) > 0 || reach(b) > 0) && gap <= reach(a) + reach(b);
                }
            }
            for (const auto& [cur, e] : profit_spread) unsure = unsure || shown_unsure(rep.profit[cur], e, 2, 2, true);
            for (const auto& [key, e] : rate_spread) {
                const GstEntry& g = gst_entry(key.first, key.second);
                unsure = unsure || shown_unsure(g.taxable, e, 0, 2) || shown_unsure(g.cgst, e, 1, 2) ||
                         shown_unsure(g.sgst, e, 2, 2) || shown_unsure(g.igst, e, 3, 2);
            }
            if (unsure) {
                products = {};
                gst.clear();
                rep.profit.clear();
                profit_sum = nullptr;
                from_kept = false;
            }
        }
        if (from_kept) {
            // Every bill, the invoices first, each kind by date and id: its
            // kept balance and recent sale, and for a bill of the range its
            // sale, each added where the bills' own walk adds it.
            // A bill's kept figures by its id's place when a kind's ids lie
            // close together (as a company's do), else by a search.
            auto slots_of = [](const std::vector<KeptFigures>& f) {
                std::vector<uint32_t> slot;
                if (!f.empty() && uint64_t(f.back().bill_id - f.front().bill_id) <= 4 * uint64_t(f.size()) + 4096) {
                    slot.assign(size_t(f.back().bill_id - f.front().bill_id) + 1, 0);
                    for (size_t i = 0; i < f.size(); ++i)
                        slot[size_t(f[i].bill_id - f.front().bill_id)] = uint32_t(i + 1);
                }
                return slot;
            };
            auto find_kept = [&](const std::vector<KeptFigures>& f, const std::vector<uint32_t>& slot,
                                 int64_t id) -> const KeptFigures* {
                if (slot.empty()) return kept_of(f, id);
                if (id < f.front().bill_id || id > f.back().bill_id) return nullptr;
                const uint32_t at = slot[size_t(id - f.front().bill_id)];
                return at ? &f[at - 1] : nullptr;
            };
            // While no two of the company's customers share a name, a name's
            // sum is its one id's, added in the same order: summed by id, and
            // named once at the end.
            bool names_unique = true;
            {
                std::unordered_map<std::string_view, int> seen;
                for (const auto& [id, name] : customer_names)
                    if (++seen[name] > 1) names_unique = false;
            }
            struct CustomerSum {
                int64_t id = 0;
                std::string currency;
                double total = 0;
            };
            std::vector<CustomerSum> by_id;  // in the order they first appear
            std::vector<std::pair<std::string, std::unordered_map<int64_t, uint32_t>>> place_of;  // per currency
            size_t place_at = 0;

            std::string cur;
            std::string sales_cur, pending_cur;
            double *sales_of_cur = nullptr, *pending_of_cur = nullptr;
            auto keep_balance = [&](const std::string& day, const KeptFigures& k) {
                if (!pending_of_cur || pending_cur != cur) {
                    pending_cur = cur;
                    pending_of_cur = &rep.pending[cur];
                }
                *pending_of_cur += k.balance;
                recent_sale(day, cur, k.total);
            };
            auto count_sale = [&](const std::string& day, const stored::Cursor& c, int customer_col, double total) {
                if (cur == currency) {
                    sales_day.in(day_sales, day) += total;
                    sales_month.in(month_sales_series, std::string_view(day).substr(0, 7)) += total;
                }
                if (c.kind(customer_col) == stored::Cursor::Kind::integer) {
                    const int64_t id = c.integer_of_kind(customer_col);
                    auto name = customer_names.find(id);
                    if (name != customer_names.end() && !name->second.empty()) {
                        if (names_unique) {
                            if (place_at >= place_of.size() || place_of[place_at].first != cur) {
                                place_at = 0;
                                while (place_at < place_of.size() && place_of[place_at].first != cur) ++place_at;
                                if (place_at == place_of.size()) place_of.push_back({cur, {}});
                            }
                            uint32_t& at = place_of[place_at].second[id];
                            if (!at) {
                                by_id.push_back({id, cur, 0});
                                at = uint32_t(by_id.size());
                            }
                            by_id[at - 1].total += total;
                        } else {
                            customers.get(Views2{name->second, cur}, [&] {
                                return TopCustomer{name->second, cur, 0};
                            }).total += total;
                        }
                    }
                }
                if (!sales_of_cur || sales_cur != cur) {
                    sales_cur = cur;
                    sales_of_cur = &sales_sum[cur];
                }
                *sales_of_cur += total;
            };
            const std::vector<uint32_t> invoice_slots = slots_of(kept_invoices);
            invoice_store::each_report_bill(db, company_id, [&](const stored::Cursor& c) {
                const KeptFigures* k = find_kept(kept_invoices, invoice_slots, c.integer(0));
                if (!k) return;
                cur = c.text(2);
                if (cur.empty()) cur = "INR";
                const std::string day = c.text(1);
                keep_balance(day, *k);
                if (day >= start && day <= end) count_sale(day, c, 3, k->total);
            });
            const std::vector<uint32_t> bill_slots = slots_of(kept_sales_bills);
            sales_bill_store::each_report_bill(db, company_id, [&](const stored::Cursor& c) {
                cur = c.text(2);
                if (cur.empty()) cur = "INR";
                const std::string day = c.text(1);
                if (const KeptFigures* k = find_kept(kept_sales_bills, bill_slots, c.integer(0))) keep_balance(day, *k);
                if (day < start || day > end) return;
                double total = 0;
                if (!c.is_null(4)) {
                    total = c.real(4);
                } else {
                    static const auto older_columns = std::make_shared<const std::vector<std::string>>(
                        std::vector<std::string>{"quantity", "unit_price", "other_charges", "taxes_json"});
                    total = sales_bill_store::sales_bill_total(
                        Row(older_columns, {c.value(5), c.value(6), c.value(7), c.value(8)}));
                }
                count_sale(day, c, 3, total);
            });
            for (const CustomerSum& e : by_id) {
                const std::string& name = customer_names.at(e.id);
                customers.get(Views2{name, e.currency}, [&] { return TopCustomer{name, e.currency, 0}; }).total +=
                    e.total;
            }
        }
    }

    // ---- otherwise the bills' own walk, invoices in the range first
    if (!from_kept) {
        // Kept payment states carry each bill's total, so the range's invoices
        // and their goods rows are read in one pass, column by column, with the
        // conversions the invoice store applies to them.
        auto add_goods_row = [&](const std::string& cur, bool convert, double rate, std::optional<int64_t> product_id,
                                 const std::string& description, const std::string& unit, double qty, double taxable,
                                 double cost_price, double gst_rate, double cgst, double sgst, double igst) {
            if (product_id) {
                auto p = product_names.find(*product_id);
                const std::string_view name =
                    p != product_names.end() ? std::string_view(p->second.first) : std::string_view(description);
                auto& tp = products.get(Views3{name, unit, cur},
                                        [&] { return TopProduct{std::string(name), unit, cur, 0, 0}; });
                tp.quantity += qty;
                tp.sales += taxable;
                double cost = qty * cost_price;
                if (convert) cost /= rate;
                profit_of(cur) += taxable - cost;
            }
            auto& e = gst_entry(gst_rate, cur);
            e.taxable += taxable;
            e.cgst += cgst;
            e.sgst += sgst;
            e.igst += igst;
        };
        if (kept) {
            kept_bills_outside(invoice_store::each_report_bill_outside, kept_invoices, true);
            // Read from the report's indexes alone: a goods row's description is
            // looked up only when it names a product the company no longer has
            // (its name is then the description). An amount read as a number is
            // the double its Decimal gives back (shortest digits round-trip) but
            // for the sign of a zero, which no sum below can show.
            // A goods row, added in id order with its invoice's others.
            struct Goods {
                int64_t id = 0;
                std::optional<int64_t> product_id;
                std::string unit;
                double quantity = 0, taxable = 0, cost_price = 0, gst_rate = 0, cgst = 0, sgst = 0, igst = 0;
            };
            // First the invoices in date and id order, each adding its kept
            // figures as it is read; then their goods rows, gathered by invoice;
            // then each invoice's goods and sale added in the invoices' order.
            struct Head {
                Sale sale;
                bool convert = false;
                double rate = 0;
            };
            std::vector<Head> heads;
            heads.reserve(kept_invoices.size());
            std::unordered_map<int64_t, uint32_t> head_of;  // invoice id -> its place in heads
            head_of.reserve(kept_invoices.size());
            int64_t first_id = 0, last_id = 0;
            invoice_store::each_report_invoice(db, company_id, start, end, before_day_after(end),
                                               [&](const stored::Cursor& c) {
                const int64_t id = c.integer(0);
                const KeptFigures* k = kept_of(kept_invoices, id);
                if (!k) return;  // no kept state (all have one when they are all kept)
                Head h{Sale{c.text(1).substr(0, 10), c.text(2), customer_of(c, 5), c.text(3),
                            stored::floating(k->total)}};
                if (h.sale.currency.empty()) h.sale.currency = "INR";
                // The goods' cost is in rupees; an invoice in another currency
                // sets it against its sales only in that currency. A stored
                // double is the one its Decimal gives back.
                if (c.kind(4) == stored::Cursor::Kind::real) {
                    h.rate = stored::number(c, 4);
                } else {
                    auto r = stored::amount_or_null(c.value(4));
                    h.rate = r ? r->to_double() : 0.0;
                }
                h.convert = h.sale.currency != "INR" && h.rate > 0;
                kept_bill(c.text(6), h.sale.currency, *k);
                if (heads.empty() || id < first_id) first_id = id;
                if (heads.empty() || id > last_id) last_id = id;
                head_of.emplace(id, uint32_t(heads.size()));
                heads.push_back(std::move(h));
            });
            // The goods rows with the place of their invoice, as read.
            std::vector<std::pair<uint32_t, Goods>> found;
            auto gather = [&](const stored::Cursor& c, int at) {  // the invoice id in column 0, the row from `at`
                auto h = head_of.find(c.integer(0));
                if (h == head_of.end()) return;
                found.push_back({h->second,
                                 {c.integer(at), stored::id(c, at + 1), c.text(at + 2), stored::number(c, at + 3),
                                  stored::number(c, at + 4), stored::number(c, at + 5), stored::number(c, at + 6),
                                  stored::number(c, at + 7), stored::number(c, at + 8), stored::number(c, at + 9)}});
            };
            if (!heads.empty()) {
                // One pass over the goods of the ids between, when they lie close
                // together (as a range's invoices do, made one after another);
                // else a look-up per invoice.
                if (uint64_t(last_id - first_id) <= 4 * uint64_t(heads.size()) + 4096)
                    invoice_store::each_report_goods(db, first_id, last_id,
                                                     [&](const stored::Cursor& c) { gather(c, 1); });
                else
                    invoice_store::each_report_row(db, company_id, start, end, before_day_after(end),
                                                   [&](const stored::Cursor& c) {
                                                       if (!c.is_null(7)) gather(c, 7);
                                                   });
            }
            // By invoice, each one's rows in the order read.
            std::vector<uint32_t> from(heads.size() + 1, 0);
            for (const auto& f : found) ++from[f.first + 1];
            for (size_t i = 0; i < heads.size(); ++i) from[i + 1] += from[i];
            std::vector<Goods> goods(found.size());
            {
                std::vector<uint32_t> next(from.begin(), from.end() - 1);
                for (auto& f : found) goods[next[f.first]++] = std::move(f.second);
            }
            for (size_t i = 0; i < heads.size(); ++i) {
                Head& h = heads[i];
                const auto first = goods.begin() + from[i], last = goods.begin() + from[i + 1];
                auto by_id = [](const Goods& a, const Goods& b) { return a.id < b.id; };
                if (!std::is_sorted(first, last, by_id)) std::sort(first, last, by_id);
                for (auto g = first; g != last; ++g) {
                    std::string description;
                    if (g->product_id && !product_names.count(*g->product_id))
                        description = invoice_store::goods_description(db, g->id);
                    add_goods_row(h.sale.currency, h.convert, h.rate, g->product_id, description, g->unit, g->quantity,
                                  g->taxable, g->cost_price, g->gst_rate, g->cgst, g->sgst, g->igst);
                }
                add_sale(std::move(h.sale));
            }
            kept_bills_outside(invoice_store::each_report_bill_outside, kept_invoices, false);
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
                add_sale({inv.invoice_date.substr(0, 10), inv.invoice_no, inv.customer.value_or(""), cur,
                          stored::floating(total)});
            }
        }

        // ---- sales bills in the range
        // Each bill with its stored goods rows in one pass (an older single-item
        // bill has none: its one row is the bill's own columns), read column by
        // column as the bill rows give them, with its kept figures when they
        // are all kept.
        {
            if (kept) kept_bills_outside(sales_bill_store::each_report_bill_outside, kept_sales_bills, true);
            auto add_product = [&](int64_t product_id, const std::string& cur, double qty, double sales, double cost) {
                auto p = product_names.find(product_id);
                if (p == product_names.end()) return;
                auto& tp = products.get(Views3{p->second.first, p->second.second, cur}, [&] {
                    return TopProduct{p->second.first, p->second.second, cur, 0, 0};
                });
                tp.quantity += qty;
                tp.sales += sales;
                profit_of(cur) += sales - qty * cost;
            };
            std::optional<int64_t> at;  // the bill whose rows are being read
            Sale sale;
            bool item_rows = false;
            const Value end_bound = before_day_after(end);
            sales_bill_store::each_report_row(db, company_id, start, end, end_bound, [&](const stored::Cursor& c) {
                const int64_t id = c.integer(0);
                if (at != id) {
                    if (at) add_sale(std::move(sale));
                    at = id;
                    sale = Sale{c.text(1), c.text(2), customer_of(c, 3), c.text(4), Decimal()};
                    if (sale.currency.empty()) sale.currency = "INR";
                    if (kept)
                        if (const KeptFigures* k = kept_of(kept_sales_bills, id))
                            kept_bill(c.text(1), sale.currency, *k);
                    item_rows = !c.is_null(5);
                    if (item_rows) {
                        sale.total = stored::floating(c, 5);
                    } else {
                        static const auto older_columns = std::make_shared<const std::vector<std::string>>(
                            std::vector<std::string>{"quantity", "unit_price", "other_charges", "taxes_json"});
                        sale.total = stored::floating(sales_bill_store::sales_bill_total(
                            Row(older_columns, {c.value(7), c.value(8), c.value(9), c.value(10)})));
                        if (!c.is_null(6)) {
                            const double qty = c.real(7);
                            add_product(c.integer(6), sale.currency, qty, qty * c.real(8), c.real(11));
                        }
                    }
                }
                if (!item_rows || c.is_null(12) || c.is_null(13)) return;
                add_product(c.integer(13), sale.currency, c.real(14), c.real(15), c.real(16));
            });
            if (at) add_sale(std::move(sale));
            if (kept) kept_bills_outside(sales_bill_store::each_report_bill_outside, kept_sales_bills, false);
        }

    }  // the bills' own walk

    // ---- older purchase bills
    for (const auto& [bill, day] : sales_bill_store::purchase_bills_in_range(db, company_id, start, end)) {
        const std::string cur = bill.currency_or_inr();
        auto taxes = sales_bill_store::stored_tax_rows(Value(bill.taxes_json));
        double base = bill.quantity * bill.unit_price + bill.other_charges;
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
        add_purchase({day, bill.bill_no, cur, stored::floating(total)});
    }

    // ---- purchase entries: the items with their tax, plus the round-off,
    // each entry with its items in one pass
    {
        std::optional<int64_t> at;  // the entry whose items are being read
        Purchase entry;
        double items = 0, round_off = 0;  // added as doubles, the round-off last
        auto add_entry = [&] {
            entry.total = stored::floating(items + round_off);
            add_purchase(std::move(entry));
        };
        purchase_store::each_report_row(db, company_id, start, end, [&](const stored::Cursor& c) {
            const int64_t id = c.integer(0);
            if (at != id) {
                if (at) add_entry();
                at = id;
                entry = Purchase{c.text(2), c.text(1), c.text(3), Decimal()};
                items = 0;
                if (entry.currency.empty()) entry.currency = "INR";
                round_off = c.real(4);
            }
            if (c.is_null(5)) return;  // an entry without items
            const double cgst = c.real(8), sgst = c.real(9), igst = c.real(10);
            items += c.real(7) + cgst + sgst + igst;
            auto& g = gst_entry(c.real(6), entry.currency);
            g.input_cgst += cgst;
            g.input_sgst += sgst;
            g.input_igst += igst;
        });
        if (at) add_entry();
    }

    // ---- expenses
    expense_store::each_amount_in_period(
        db, company_id, start, end, [&](const std::string& currency, const Decimal& amount) {
            rep.expenses[currency.empty() ? std::string("INR") : currency] += amount.to_double();
        });

    // ---- balances due (whatever the date), today's and this month's sales:
    // from the kept states, they were added with the bills above
    if (!kept) {
        // A connection that cannot keep the states works them out.
        customer_ledger::Settlements settled(db, company_id);
        std::unordered_map<int64_t, double> paid_invoice, paid_bill;
        payment_store::each_amount_total_by_bill(
            db, company_id, payment_store::kInvoice,
            [&](int64_t id, const Decimal& sum) { paid_invoice[id] = sum.to_double(); });
        payment_store::each_amount_total_by_bill(
            db, company_id, payment_store::kSalesBill,
            [&](int64_t id, const Decimal& sum) { paid_bill[id] = sum.to_double(); });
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
            rep.pending[cur] += st.balance.to_double();
            recent_sale(inv.invoice_date.substr(0, 10), cur, total);
        }
        for (const auto& bill : sales_bill_store::open_by_date(db, company_id)) {
            const double total = bill.total.to_double();
            auto p = paid_bill.find(bill.id);
            auto st = customer_ledger::bill_payment_state(
                bill.status, bill.total, Decimal::from_double(p == paid_bill.end() ? 0.0 : p->second),
                settled.settled("sales_bill", accounting::billwise::BillFacts{bill.id, bill.customer_id, bill.bill_no,
                                                                              "", bill.currency, ""}));
            const std::string cur = bill.currency_or_inr();
            rep.pending[cur] += st.balance.to_double();
            recent_sale(bill.bill_date.substr(0, 10), cur, total);
        }
    }

    if (snapshot) snapshot->commit();

    // ---- summary per currency
    std::map<std::string, double> purchase_sum;
    for (const auto& s : rep.sales) sales_sum[s.currency] += s.total.to_double();
    for (const auto& p : rep.purchases) purchase_sum[p.currency] += p.total.to_double();
    for (const auto* m : {&sales_sum, &purchase_sum, &rep.profit, &rep.pending, &rep.today_sales, &rep.month_sales,
                          &rep.expenses})
        for (const auto& [code, v] : *m) rep.summary.try_emplace(code);
    auto get = [](const auto& m, const std::string& k) {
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

}  // namespace

Report report_data(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                   const std::string& currency, std::optional<Ymd> today) {
    return report_of(db, company_id, start, end, currency, today, true);
}

Report report_figures(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                      const std::string& currency, std::optional<Ymd> today) {
    return report_of(db, company_id, start, end, currency, today, false);
}

}  // namespace vl::business_reports
