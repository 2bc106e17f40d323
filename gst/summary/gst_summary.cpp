// Reads the month's invoices, sales bills, purchase entries and purchase
// bills through their stores.
#include "gst/summary/gst_summary.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "records/base/cursor.h"
#include "records/base/stored.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::gst {

namespace {

using nlohmann::json;

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

Decimal amount(const stored::Cursor& c, int col) { return stored::amount(c.value(col)); }

Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }

// An empty currency is rupees.
std::string currency_of(const stored::Cursor& c, int col) {
    std::string cur(text::trim(c.text(col)));
    return cur.empty() ? "INR" : cur;
}

// The four sums of one bill, in rupees, unrounded.
struct Sums {
    Decimal taxable, cgst, sgst, igst;
    Sums& add(const Sums& o) {
        taxable += o.taxable;
        cgst += o.cgst;
        sgst += o.sgst;
        igst += o.igst;
        return *this;
    }
    Sums times(const Decimal& k) const { return {taxable * k, cgst * k, sgst * k, igst * k}; }
};

// A store's read of the month's rows, handing each to the function given.
using Each = std::function<void(const stored::Cursor&)>;
using Read = std::function<void(const Each&)>;

// Sums of item rows by their bill id: `read` hands bill_id, taxable, cgst,
// sgst, igst for the company and the month.
std::map<int64_t, Sums> sums_by_bill(const Read& read) {
    std::map<int64_t, Sums> out;
    read([&](const stored::Cursor& c) {
        Sums& s = out[c.integer(0)];
        s.add({amount(c, 1), amount(c, 2), amount(c, 3), amount(c, 4)});
    });
    return out;
}

// The side in its unrounded sums while the bills are added.
struct Running {
    Sums sums;
    Decimal tax;
    std::vector<SummaryBill> bills;

    void add(SummaryBill bill, const Sums& s) {
        sums.add(s);
        tax += s.cgst + s.sgst + s.igst;
        bill.taxable = r2(s.taxable);
        bill.cgst = r2(s.cgst);
        bill.sgst = r2(s.sgst);
        bill.igst = r2(s.igst);
        bill.tax = r2(bill.cgst + bill.sgst + bill.igst);
        bills.push_back(std::move(bill));
    }
    SummarySide side() && {
        return {r2(sums.taxable), r2(sums.cgst), r2(sums.sgst), r2(sums.igst), r2(tax), std::move(bills)};
    }
};

// A single-line bill's sums from its quantity, unit price, other charges and
// typed taxes, read from four columns in that order starting at `first`.
Sums legacy_sums(const stored::Cursor& c, int first) {
    Decimal base = amount(c, first) * amount(c, first + 1) + amount(c, first + 2);
    TaxHeads heads = split_legacy(base, tax_rows(c.text(first + 3)));
    return {base, heads.cgst, heads.sgst, heads.igst};
}

SummaryBill entry(std::string date, std::string number, std::string entry_no, std::string party, std::string gstin,
                  std::string kind) {
    SummaryBill b;
    b.date = std::move(date);
    b.number = std::move(number);
    b.entry_no = std::move(entry_no);
    b.party = std::move(party);
    b.gstin = std::move(gstin);
    b.kind = std::move(kind);
    return b;
}

bool has_value(const stored::Cursor& c, int col) {
    return !c.is_null(col) && !(c.value(col).is_text() && text::trim(c.text(col)).empty());
}

// The month's bills come with the sums of their item rows, one row a bill,
// added by SQLite in whole paise (stored::grouped_paise_sums): a month of a
// large company holds tens of thousands of item rows. Grouped in the order of
// the date index, so no sorting is needed; invoice rows are summed from the
// index that holds their tax heads. A side with any odd row has its rows
// added one by one as decimals instead.

// The four paise sums starting at column `first` (a null sum is 0).
Sums paise_sums(const stored::Cursor& c, int first) {
    auto d = [&](int col) { return Decimal::from_parts(c.integer(col), -2); };
    return {d(first), d(first + 1), d(first + 2), d(first + 3)};
}
bool odd_row(const stored::Cursor& c, int col) { return !c.is_null(col) && c.integer(col) != 0; }

// One bill as its grouped row gave it, waiting for the side to know whether
// every bill came in whole paise. A bill with `grouped` false carries its
// final sums in `sums` (a single-line bill); otherwise `sums` holds its paise
// sums, to be replaced by its rows added as decimals when any bill of the
// side was odd. An invoice's `rate` converts its item sums to rupees.
struct Pending {
    SummaryBill bill;
    int64_t id = 0;
    bool grouped = true;
    Sums sums;
    std::optional<Decimal> rate;
};

// The bills of one grouped read in the order read. A deque, so a bill is never
// moved while the month's bills are read in.
struct PendingBills {
    std::deque<Pending> bills;
    bool paise = true;
};

// Adds the read bills to `side` in their order. Their item sums are the
// grouped paise sums when every bill came in whole paise, else their rows
// added one by one as decimals, read once by `rows` (bill_id, taxable, cgst,
// sgst, igst; none for a side whose bills are all single-line).
void add_all(Running& side, PendingBills& read, const Read& rows) {
    std::map<int64_t, Sums> by_bill;
    if (!read.paise) by_bill = sums_by_bill(rows);
    for (Pending& p : read.bills) {
        if (!p.grouped) {
            side.add(std::move(p.bill), p.sums);
            continue;
        }
        const Sums& s = read.paise ? p.sums : by_bill[p.id];
        side.add(std::move(p.bill), p.rate ? s.times(*p.rate) : s);
    }
}

}  // namespace

MonthBounds month_bounds(std::string_view month) {
    auto digits = [](std::string_view s) {
        for (char c : s)
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        return !s.empty();
    };
    if (month.size() != 7 || month[4] != '-' || !digits(month.substr(0, 4)) || !digits(month.substr(5, 2)))
        throw std::invalid_argument("not a month: " + std::string(month));
    int y = std::stoi(std::string(month.substr(0, 4)));
    int m = std::stoi(std::string(month.substr(5, 2)));
    if (y < 1 || m < 1 || m > 12) throw std::invalid_argument("not a month: " + std::string(month));
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = kDays[m - 1] + (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0) ? 1 : 0);
    std::string key(month);
    return {key + "-01", key + "-" + std::to_string(last), std::string(kMonthNames[m - 1]) + " " + std::to_string(y)};
}

TaxHeads split_legacy(const Decimal& base, const std::vector<TaxRow>& rows) {
    TaxHeads h;
    for (const TaxRow& row : rows) {
        Decimal tax = base * Decimal::from_double(row.rate) / Decimal(100);
        std::string name = text::ascii_lower(row.name);
        if (name.find("cgst") != std::string::npos)
            h.cgst += tax;
        else if (name.find("sgst") != std::string::npos)
            h.sgst += tax;
        else
            h.igst += tax;
    }
    return h;
}

MonthlyGstSummary monthly(Db& db, int64_t company_id, std::string_view month) {
    MonthBounds b = month_bounds(month);
    MonthlyGstSummary out;
    out.month = std::string(month);
    out.label = b.label;
    out.start = b.start;
    out.end = b.end;
    Running sales, purchases;

    // The month's bills are read through one statement each, their columns
    // read in place: a busy month holds thousands of bills.

    // 1. Invoices, converted with their saved rate.
    PendingBills invoices;
    invoice_store::each_summary_bill(db, company_id, b.start, b.end, [&](const stored::Cursor& c) {
        if (odd_row(c, 12)) invoices.paise = false;
        std::string currency = currency_of(c, 4);
        Decimal rate(1);
        if (currency != "INR") {
            rate = amount(c, 5);
            if (rate.is_zero()) {
                out.skipped.push_back("Invoice " + c.text(1) + " (" + currency + ", no saved exchange rate)");
                return;
            }
        }
        Pending& p = invoices.bills.emplace_back();
        p.bill = entry(c.text(2), c.text(1), "", c.text(6), c.text(7),
                       c.text(3) == "domestic" ? "Tax invoice" : "Export invoice");
        p.id = c.integer(0);
        p.sums = paise_sums(c, 8);
        p.rate = std::move(rate);
    });

    // 2. Sales bills: item rows, or a legacy single line with typed taxes.
    PendingBills sales_bills;
    sales_bill_store::each_summary_bill(db, company_id, b.start, b.end, [&](const stored::Cursor& c) {
        if (odd_row(c, 16)) sales_bills.paise = false;
        std::string currency = currency_of(c, 3);
        if (currency != "INR") {
            out.skipped.push_back("Sales bill " + c.text(1) + " (" + currency + ")");
            return;
        }
        std::string gstin = c.text(9);
        if (text::trim(gstin).empty()) gstin = c.text(11);
        Pending& p = sales_bills.bills.emplace_back();
        p.bill = entry(c.text(2), c.text(1), "", c.text(10), std::move(gstin), "Sales bill");
        p.id = c.integer(0);
        p.grouped = has_value(c, 4);
        p.sums = p.grouped ? paise_sums(c, 12) : legacy_sums(c, 5);
    });
    // Every bill of the month is kept for the page's list: room for them all
    // at once, so none is moved while the list grows.
    sales.bills.reserve(invoices.bills.size() + sales_bills.bills.size());
    add_all(sales, invoices,
            [&](const Each& each) { invoice_store::each_summary_row(db, company_id, b.start, b.end, each); });
    add_all(sales, sales_bills,
            [&](const Each& each) { sales_bill_store::each_summary_row(db, company_id, b.start, b.end, each); });

    // 3. Purchase entries with their lines.
    PendingBills entries;
    purchase_store::each_summary_bill(db, company_id, b.start, b.end, [&](const stored::Cursor& c) {
        if (odd_row(c, 11)) entries.paise = false;
        std::string currency = currency_of(c, 4);
        if (currency != "INR") {
            out.skipped.push_back("Purchase " + c.text(1) + " (" + currency + ")");
            return;
        }
        Pending& p = entries.bills.emplace_back();
        p.bill = entry(c.text(3), c.text(1), c.text(2), c.text(5), c.text(6), "Purchase");
        p.id = c.integer(0);
        p.sums = paise_sums(c, 7);
    });

    // 4. Purchase bills: one line with typed taxes.
    PendingBills purchase_bills;
    sales_bill_store::each_summary_purchase_bill(db, company_id, b.start, b.end, [&](const stored::Cursor& c) {
        std::string currency = currency_of(c, 2);
        if (currency != "INR") {
            out.skipped.push_back("Purchase bill " + c.text(0) + " (" + currency + ")");
            return;
        }
        std::string party = c.is_null(9) ? c.text(7) : c.text(9);
        std::string gstin = c.text(10);
        if (text::trim(gstin).empty()) gstin = c.text(8);
        Pending& p = purchase_bills.bills.emplace_back();
        p.bill = entry(c.text(1), c.text(0), "", std::move(party), std::move(gstin), "Purchase bill");
        p.grouped = false;
        p.sums = legacy_sums(c, 3);
    });
    purchases.bills.reserve(entries.bills.size() + purchase_bills.bills.size());
    add_all(purchases, entries,
            [&](const Each& each) { purchase_store::each_summary_row(db, company_id, b.start, b.end, each); });
    add_all(purchases, purchase_bills, {});

    out.sales = std::move(sales).side();
    out.purchases = std::move(purchases).side();
    out.difference = {r2(out.sales.cgst - out.purchases.cgst), r2(out.sales.sgst - out.purchases.sgst),
                      r2(out.sales.igst - out.purchases.igst), r2(out.sales.tax - out.purchases.tax)};
    return out;
}

}  // namespace vl::gst
