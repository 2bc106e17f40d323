/*
 * Turns stored product and movement figures into the rows and totals that the stock pages and
 * workbooks show. The query values are settled first by the read functions and clean_search; a
 * report function then takes its figures from stock_store and derives opening, closing and value
 * from them. Running sums stay unrounded and only the copy put into a row is rounded, so one row's
 * rounding does not reach the next. Value totals and godown quantity totals work the other way and
 * add the rounded figures.
 */
#include "documents/stock/stock_reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "core/web/http.h"
#include "core/numbering/numbering.h"
#include "documents/stock/stock_report_store.h"

namespace vl::stock {

namespace {

double qty3(double v) { return rounding::binary_to(v, 3); }

// The larger of the quantity and 0, times the rate, to paise.
Money stock_value(double quantity, double rate) {
    // Written as a negation so that NaN is turned away together with 0 and negative stock: -5
    // pieces at 10.00 are worth 0, not -50.
    if (!(quantity > 0) || !std::isfinite(rate)) return Money();
    Decimal v = Decimal::from_double(quantity) * Decimal::from_double(rate);
    return rounding::binary(v.to_double());
}

// Sums of quantities already rounded for display, in decimal so that the
// total is the sum of what the rows show.
class Sum {
public:
    void add(double v) { total_ += Decimal::from_double(v); }
    double rounded(int places) const { return rounding::binary_to(total_.to_double(), places); }

private:
    Decimal total_;
};

std::string iso(Day d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

}  // namespace

std::string source_name(std::string_view source_type) {
    if (source_type == "invoice") return "Invoice";
    if (source_type == "sales_bill") return "Sales bill";
    if (source_type == "purchase_bill") return "Purchase bill";
    if (source_type == "purchase_entry") return "Purchase";
    if (source_type == "gst_note") return "Note";
    return std::string(source_type);
}

// January to March belong to the year begun the April before: 10 February 2025 gives y = 2024, so
// 2024-04-01 to 2025-03-31.
Period default_period(Day today) {
    int y = int(today.year());
    if (unsigned(today.month()) < 4) --y;
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%04d-04-01", y);
    std::snprintf(b, sizeof b, "%04d-03-31", y + 1);
    return {a, b};
}

Period read_period(const std::string& start, const std::string& end, Day today) {
    Period p = default_period(today);
    std::string s(text::trim(start)), e(text::trim(end));
    if (!s.empty()) {
        if (!bill_numbers::parse_day(s)) web::abort(400, "Choose valid dates.");
        p.start = s;
    }
    if (!e.empty()) {
        if (!bill_numbers::parse_day(e)) web::abort(400, "Choose valid dates.");
        p.end = e;
    }
    // Checked once both bounds are settled, because a given date can clash with a default one: on
    // 10 February 2025 a start of 2025-05-01 with a blank end is refused, the default end being
    // 2025-03-31.
    if (p.start > p.end) web::abort(400, "The start date must be on or before the end date.");
    return p;
}

std::string read_as_at(const std::string& end, Day today) {
    std::string e(text::trim(end));
    if (e.empty()) return iso(today);
    if (!bill_numbers::parse_day(e)) web::abort(400, "Choose a valid date.");
    return e;
}

std::string clean_search(const std::string& q) {
    // Blanks are collapsed before the cut, so padding does not use up the 80 characters.
    return std::string(text::cut_chars(text::collapse_spaces(q), 80));
}

Summary stock_summary(Db& db, int64_t company_id, const Period& period, const std::string& search, bool low_only) {
    Summary out;
    out.start = period.start;
    out.end = period.end;
    Money total;
    for (const auto& f : stock_store::summary_figures(db, company_id, period.start, period.end, search)) {
        const auto& p = f.product;
        double opening = p.opening_stock + f.before;
        double closing = opening + f.inward - f.outward;
        // Compares the unrounded closing, and a minimum of 0 switches the warning off. With a
        // minimum of 5, a closing of 5 is low and 5.001 is not.
        bool low = p.min_stock > 0 && closing <= p.min_stock;
        // Skipping here, before the sums below, makes the total value and the low count cover just
        // the rows that are returned.
        if (low_only && !low) continue;
        SummaryRow r;
        r.id = p.id;
        r.name = p.name;
        r.alias = p.alias;
        r.group = p.category;
        r.unit = p.unit;
        r.hsn = p.hsn_code;
        r.opening = qty3(opening);
        r.inward = qty3(f.inward);
        r.outward = qty3(f.outward);
        r.closing = qty3(closing);
        r.rate = p.purchase_price;
        // Valued from the unrounded closing, so it can differ from the shown closing times the
        // rate: 1.0004 at 1000 shows 1 in stock but a value of 1000.40.
        r.value = stock_value(closing, p.purchase_price);
        r.minimum = p.min_stock;
        r.low = low;
        total += r.value;
        if (low) ++out.low_count;
        out.rows.push_back(std::move(r));
    }
    out.total_value = total;
    return out;
}

std::optional<Register> item_register(Db& db, int64_t company_id, int64_t product_id, const Period& period) {
    auto p = stock_store::product(db, company_id, product_id);
    if (!p) return std::nullopt;
    Register out;
    out.product = {p->id, p->name, p->unit, p->hsn_code, p->category, p->purchase_price, p->active};
    out.start = period.start;
    out.end = period.end;
    double opening = p->opening_stock + stock_store::moved_before(db, company_id, product_id, period.start);
    double balance = opening, inward = 0, outward = 0;
    for (auto& m : stock_store::movements_between(db, company_id, product_id, period.start, period.end)) {
        RegisterLine line;
        line.date = std::move(m.date);
        // Must run before source_type is moved into the line further down.
        line.kind = source_name(m.source_type);
        line.number = std::move(m.number);
        line.party = std::move(m.party);
        line.inward = m.quantity > 0 ? m.quantity : 0;
        line.outward = m.quantity < 0 ? -m.quantity : 0;
        balance += m.quantity;
        inward += line.inward;
        outward += line.outward;
        // Only the shown figure is rounded; balance carries on in full. Three movements of 0.0004
        // from 0 end at 0.001, where rounding at each step would have stayed at 0.
        line.balance = qty3(balance);
        line.source_type = std::move(m.source_type);
        line.source_id = m.source_id;
        out.lines.push_back(std::move(line));
    }
    out.opening = qty3(opening);
    out.closing = qty3(balance);
    out.inward = qty3(inward);
    out.outward = qty3(outward);
    out.value = stock_value(balance, p->purchase_price);
    return out;
}

GodownStock godown_stock(Db& db, int64_t company_id, const std::string& end) {
    GodownStock out;
    out.end = end;
    std::map<std::string, Godown> by_name;  // plain text order of the name
    for (const auto& f : stock_store::godown_figures(db, company_id, end)) {
        const auto& p = f.product;
        std::vector<stock_store::GodownPlace> places = f.openings;
        // Both branches leave at least one place, which the front() calls rely on.
        if (places.empty()) {
            places.push_back({p.godown.empty() ? kMainGodown : p.godown, p.opening_stock});
        } else {
            double listed = 0;
            for (const auto& g : places) listed += g.quantity;
            // With an opening stock of 100 and rows of 60 and 30, the first row takes the missing
            // 10 and becomes 70; a moved sum of -20 then brings it to 50.
            if (std::fabs(p.opening_stock - listed) > 0.0005) places.front().quantity += p.opening_stock - listed;
        }
        places.front().quantity += f.moved;
        for (const auto& g : places) {
            // Drops places that would show as 0.000. Negative quantities beyond the tolerance
            // stay, with a value of 0.
            if (std::fabs(g.quantity) <= 0.0005) continue;
            Godown& gd = by_name[g.godown];
            gd.godown = g.godown;
            gd.rows.push_back({p.id, p.name, p.unit, qty3(g.quantity), stock_value(g.quantity, p.purchase_price)});
        }
    }
    Money all;
    for (auto& [name, gd] : by_name) {
        Sum q;
        Money v;
        for (const auto& r : gd.rows) {
            q.add(r.quantity);
            v += r.value;
        }
        gd.quantity_total = q.rounded(3);
        gd.value = v;
        all += gd.value;
        // Moves the group out of the map, so its totals have to be set and added to the overall
        // value first.
        out.godowns.push_back(std::move(gd));
    }
    out.value = all;
    return out;
}

}  // namespace vl::stock
