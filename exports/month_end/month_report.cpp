/*
 * Gathers one company's figures for a month into a MonthReport. The live invoices and sales bills
 * are read once and reused for the month's sales, the pending balances, the shipment profit and
 * the chart. Amounts with no rupee rate are kept apart by currency or by name instead of being
 * guessed into the rupee totals. Sales, purchases, expenses and receipts belong to the month asked
 * for, while pending balances, overdue payments, risky customers and missing documents are not
 * limited to it. The chart comes last because its final bar reuses the month's own totals.
 */
#include "exports/month_end/month_report.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

#include "accounting/billwise/billwise.h"
#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "exports/tracking/document_reads.h"
#include "records/base/stored.h"

namespace vl::exports {

namespace {

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

Decimal dec(double v) { return Decimal::from_double(v); }
// Both overloads add in decimal and round the running sum to two places, so binary error does not
// build up over a long list.
double add2(double sum, const Decimal& v) { return r2(dec(sum) + v); }
Money add2(Money sum, const Decimal& v) { return rounding::binary((sum.decimal() + v).to_double()); }
// Keeps the first ten characters, the date of a stored date and time. Shorter text is returned
// whole.
std::string day_of(const Row& row, const char* column) {
    std::string d = row.s(column);
    return d.substr(0, std::min<size_t>(10, d.size()));
}
// Plain text comparison works because YYYY-MM-DD sorts as dates do. Both ends are included, and an
// empty day sorts before any start, so an undated document is in no month.
bool within(const std::string& day, const std::string& start, const std::string& end) {
    return day >= start && day <= end;
}

struct Bounds {
    std::string start, end;
};
// Needs a key that month_key accepts, since std::stoi throws on text without digits. "2024-02"
// gives 2024-02-01 to 2024-02-29, the last day coming from the calendar type.
Bounds bounds_of(std::string_view ym) {
    int y = std::stoi(std::string(ym.substr(0, 4)));
    unsigned m = unsigned(std::stoi(std::string(ym.substr(5, 2))));
    std::chrono::year_month_day_last last{std::chrono::year(y), std::chrono::month_day_last(std::chrono::month(m))};
    return {std::string(ym) + "-01", iso(Date(last))};
}

// The documents of a company read once, for the report month and the chart.
struct Books {
    std::vector<docs::Invoice> invoices;
    std::vector<docs::SalesBill> sales_bills;
};

struct Sales {
    Decimal inr;
    std::map<std::string, double> by_currency;
    std::vector<std::string> no_rate;
};

// Each invoice adds to its own currency's total, and also to the rupee sum when it has a booked
// rate: 100 USD at 83.5 adds 8350. Without a rate its number goes to no_rate. The currency totals
// are rounded after each addition; the rupee sum stays unrounded until the caller rounds it.
Sales sales_between(const Books& b, const std::string& start, const std::string& end) {
    Sales s;
    // Oldest first, as the bills were made.
    for (auto it = b.invoices.rbegin(); it != b.invoices.rend(); ++it) {
        const Row& r = it->row;
        if (!within(day_of(r, "invoice_date"), start, end)) continue;
        const std::string cur = currency_of(r);
        s.by_currency[cur] = add2(s.by_currency[cur], it->total);
        double rate = booked_rate(r);
        if (rate > 0)
            s.inr += it->total * dec(rate);
        else
            s.no_rate.push_back(r.s("invoice_no"));
    }
    // No rate is looked up for these bills, so one in a foreign currency is always named in
    // no_rate. A blank currency counts as INR.
    for (const auto& bill : b.sales_bills) {
        if (!within(bill.bill_date.substr(0, std::min<size_t>(10, bill.bill_date.size())), start, end)) continue;
        std::string cur(text::trim(bill.currency));
        if (cur.empty()) cur = "INR";
        s.by_currency[cur] = add2(s.by_currency[cur], bill.total);
        if (cur == "INR")
            s.inr += bill.total;
        else
            s.no_rate.push_back(bill.bill_no);
    }
    return s;
}

struct Purchases {
    Decimal inr;
    std::map<std::string, Decimal> other;
};
// Only INR amounts enter the rupee sum. The rest are totalled by currency and take no part in the
// profit.
Purchases purchases_of(Db& db, int64_t cid, const std::string& start, const std::string& end) {
    Purchases p;
    for (const auto& x : docs::purchases_between(db, cid, start, end)) {
        if (x.currency == "INR")
            p.inr += x.amount;
        else
            p.other[x.currency] += x.amount;
    }
    return p;
}

}  // namespace

// The check comes first because it guarantees a month from 1 to 12, and so an index from 0 to 11
// into kMonths.
std::string month_label(std::string_view ym) {
    if (!month_key(ym)) return std::string(ym);
    return std::string(kMonths[std::stoi(std::string(ym.substr(5, 2))) - 1]) + " " + std::string(ym.substr(0, 4));
}

// The length is tested before any character is read, and the digits before std::stoi, so odd input
// gives false instead of an exception. "2026-00" and "2026-13" fail the last test.
bool month_key(std::string_view ym) {
    if (ym.size() != 7 || ym[4] != '-') return false;
    for (size_t i : {0u, 1u, 2u, 3u, 5u, 6u})
        if (!std::isdigit(static_cast<unsigned char>(ym[i]))) return false;
    int m = std::stoi(std::string(ym.substr(5, 2)));
    return m >= 1 && m <= 12;
}

std::string month_before(std::string_view ym, int steps) {
    int y = std::stoi(std::string(ym.substr(0, 4)));
    int m = std::stoi(std::string(ym.substr(5, 2)));
    // Counts months from year 0, so crossing a year needs no special case. One step before
    // "2026-01" is 2026 * 12 + 0 - 1 = 24311, which divides into year 2025 and remainder 11,
    // giving "2025-12". The key is not checked here.
    int index = y * 12 + (m - 1) - steps;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d", index / 12, index % 12 + 1);
    return buf;
}

std::string previous_month(std::optional<Date> today) {
    Date d = today.value_or(local_today());
    return month_before(iso(d).substr(0, 7), 1);
}

MonthReport month_report(Db& db, const Row& company, std::string_view ym, std::optional<Date> today) {
    // Resolved once, so tracking, risk and the printed date all use the same day even if midnight
    // passes during the work.
    const Date now = today.value_or(local_today());
    const int64_t cid = company.i("id");
    MonthReport r;
    r.ym = std::string(ym);
    r.label = month_label(ym);
    // month_label accepts a malformed key but this does not, so callers must pass one that
    // month_key accepts.
    auto [start, end] = bounds_of(ym);
    r.start = start;
    r.end = end;
    r.company = company.s("company_name");
    r.generated = iso(now);

    Books books{docs::live_invoices(db, cid), docs::live_sales_bills(db, cid)};

    Sales sales = sales_between(books, start, end);
    r.sales_inr = rounding::binary(sales.inr.to_double());
    r.sales_by_currency = sales.by_currency;
    r.no_rate = sales.no_rate;

    Purchases purchases = purchases_of(db, cid, start, end);
    r.purchases_inr = rounding::binary(purchases.inr.to_double());
    for (const auto& [code, sum] : purchases.other) r.purchases_other[code] = r2(sum);
    r.expenses_inr = rounding::binary(docs::rupee_expenses_between(db, cid, start, end).to_double());
    // Taken from the three rounded figures, so the profit shown agrees with the sales, purchases
    // and expenses shown beside it.
    r.gross_profit = r.sales_inr - r.purchases_inr - r.expenses_inr;

    // Receipts in rupees at their bill's rate; one whose bill has no rupee
    // rate is named instead of being counted as rupees.
    Decimal received;
    for (const auto& p : docs::receipts_between(db, cid, start, end)) {
        if (p.rate > 0) {
            received += p.amount * dec(p.rate);
        } else {
            std::string line = money(p.amount.to_double()) + " " + p.currency;
            if (!p.number.empty()) line += " for " + p.number;
            r.received_no_rate.push_back(line);
        }
    }
    // Realisations join the receipts in the same sum, each at its own rate. An amount or rate that
    // reads as zero adds nothing and is not named in received_no_rate.
    for (const auto& x : db.query("SELECT amount_fc, exchange_rate FROM export_realizations WHERE company_id = ? "
                                  "AND substr(realized_on, 1, 10) BETWEEN ? AND ? ORDER BY realized_on, id",
                                  {cid, start, end}))
        received += stored::amount_or_zero(x["amount_fc"]) * stored::amount_or_zero(x["exchange_rate"]);
    r.received_inr = rounding::binary(received.to_double());

    // One index serves both loops. They go over all live bills, not just the month's, because the
    // figure is what is pending now. Only unpaid and partly paid bills add their balance; foreign
    // balances are kept by currency.
    accounting::billwise::Index index(db, cid);
    Decimal pending;
    for (const auto& inv : books.invoices) {
        auto st = accounting::billwise::invoice_state(index, inv.row, inv.total);
        if (st.state != "unpaid" && st.state != "partial") continue;
        if (st.currency == "INR")
            pending += st.balance.decimal();
        else
            r.pending_foreign[st.currency] = add2(r.pending_foreign[st.currency], st.balance.decimal());
    }
    for (const auto& bill : books.sales_bills) {
        auto st = accounting::billwise::sales_bill_state(index, accounting::billwise::facts_of(bill), bill.total);
        if (st.state != "unpaid" && st.state != "partial") continue;
        if (st.currency == "INR")
            pending += st.balance.decimal();
        else
            r.pending_foreign[st.currency] = add2(r.pending_foreign[st.currency], st.balance.decimal());
    }
    r.pending_inr = rounding::binary(pending.to_double());

    // A set, because an invoice may have several cost rows and must still count as one shipment.
    std::set<int64_t> costed;
    for (const auto& x : db.query("SELECT invoice_id FROM export_costs WHERE company_id = ?", {cid}))
        costed.insert(x.i("invoice_id"));
    for (auto it = books.invoices.rbegin(); it != books.invoices.rend(); ++it) {
        const Row& row = it->row;
        if (!is_export(row) || !costed.count(row.i("id")) || !within(day_of(row, "invoice_date"), start, end)) continue;
        Profit p = profit_for(db, row, it->total.to_double());
        // Skipped before the counter, so shipments_costed is the number of shipments actually in
        // shipment_profit.
        if (!p.profit) continue;
        r.shipment_profit = add2(r.shipment_profit, dec(*p.profit));
        ++r.shipments_costed;
    }

    // The rows are moved out of the returned list, which is not used again. Both this list and the
    // risk list are as of now, whichever month is reported.
    for (auto& t : tracking_rows(db, company, now))
        if (t.state == "overdue") r.overdue.push_back(std::move(t));
    for (auto& x : report_order(customer_risk(db, company, now)))
        if (x.level == "risky") r.risky.push_back(std::move(x));
    r.missing = missing_docs(db, company);

    // Six months ending with this one; the largest of the twelve bars is 100%.
    double largest = 1.0;
    // Counts down so the oldest month comes first. At 0 the totals already worked out are reused,
    // which saves a second read and keeps the last bar equal to the figures.
    for (int back = 5; back >= 0; --back) {
        ChartMonth m;
        m.key = month_before(ym, back);
        m.label = std::string(kMonths[std::stoi(m.key.substr(5, 2)) - 1]).substr(0, 3);
        auto [s, e] = bounds_of(m.key);
        m.sales = back == 0 ? r.sales_inr.to_double() : r2(sales_between(books, s, e).inr);
        m.purchases = back == 0 ? r.purchases_inr.to_double() : r2(purchases_of(db, cid, s, e).inr);
        largest = std::max({largest, m.sales, m.purchases});
        r.chart.push_back(m);
    }
    // A second pass, since the largest amount is known only after all six months. With a largest
    // of 200000, sales of 50000 become 25.0.
    for (auto& m : r.chart) {
        m.sales_pct = rounding::binary_to(m.sales / largest * 100, 1);
        m.purchases_pct = rounding::binary_to(m.purchases / largest * 100, 1);
    }
    return r;
}

}  // namespace vl::exports
