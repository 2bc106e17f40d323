// Tables read: invoices, invoice_items, sales_bills, sales_bill_items,
// customers, purchase_entries, purchase_entry_items, suppliers, purchase_bills.
#include "gst/summary/gst_summary.h"

#include <cctype>
#include <cmath>
#include <deque>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "records/base/cursor.h"
#include "records/base/stored.h"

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

// Sums of item rows by their bill id: `sql` selects bill_id, taxable, cgst,
// sgst, igst for the company and the date range.
std::map<int64_t, Sums> sums_by_bill(Db& db, std::string_view sql, const Params& params) {
    std::map<int64_t, Sums> out;
    stored::Cursor c(db, sql, params);
    while (c.next()) {
        Sums& s = out[c.integer(0)];
        s.add({amount(c, 1), amount(c, 2), amount(c, 3), amount(c, 4)});
    }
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

// The month's bills with the sums of their item rows, one row a bill, added
// by SQLite: a month of a large company holds tens of thousands of item rows.
// Grouped in the order of the date index, so no sorting is needed; invoice
// rows are summed from the index that holds their tax heads.
// Each amount is counted in whole paise, which is exact for every amount kept
// to paise (a stored number whose hundredfold is whole, as stored::Sum counts
// it); `odd` counts the rows holding anything else (more places, text, a
// thousand crore or more, which could carry the sum past what SQLite adds in
// integers), and a side with any such row has its rows added one by one as
// decimals instead.
std::string paise_sum(std::string_view column, std::string_view as) {
    const std::string col(column);
    return "SUM(CASE WHEN abs(" + col + ") < 1e11 THEN CAST(ROUND(" + col + " * 100) AS INTEGER) END) AS " +
           std::string(as);
}
std::string odd_rows(std::initializer_list<std::string_view> columns) {
    std::string sql = "SUM(";
    bool first = true;
    for (std::string_view c : columns) {
        const std::string col(c);
        sql += (first ? "(" : " + (") + col + " IS NOT NULL AND NOT (typeof(" + col +
               ") IN ('integer', 'real') AND abs(" + col + ") < 1e11 AND ROUND(" + col + " * 100) / 100 = " + col +
               "))";
        first = false;
    }
    return sql + ") AS odd";
}
// Placed last in each grouped query's columns: the four paise sums, then odd.
std::string grouped_sums(std::string_view prefix, std::string_view taxable, std::string_view cgst,
                         std::string_view sgst, std::string_view igst) {
    auto col = [&](std::string_view c) { return std::string(prefix) + std::string(c); };
    return paise_sum(col(taxable), "taxable_p") + ", " + paise_sum(col(cgst), "cgst_p") + ", " +
           paise_sum(col(sgst), "sgst_p") + ", " + paise_sum(col(igst), "igst_p") + ", " +
           odd_rows({col(taxable), col(cgst), col(sgst), col(igst)});
}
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
// added one by one as decimals, read once by `rows_sql` (bill_id, taxable,
// cgst, sgst, igst).
void add_all(Running& side, PendingBills& read, Db& db, std::string_view rows_sql, const Params& range) {
    std::map<int64_t, Sums> by_bill;
    if (!read.paise) by_bill = sums_by_bill(db, rows_sql, range);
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
    const Params range{company_id, b.start, b.end};
    Running sales, purchases;

    // The month's bills are read through one statement each, their columns
    // read in place: a busy month holds thousands of bills.

    // 1. Invoices, converted with their saved rate.
    PendingBills invoices;
    {
        stored::Cursor c(db,
                         "SELECT i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.currency, i.exchange_rate, "
                         "i.bill_to_name, i.bill_to_gst, " +
                             grouped_sums("it.", "taxable_value", "cgst_amount", "sgst_amount", "igst_amount") +
                             " FROM invoices i LEFT JOIN invoice_items it ON it.invoice_id = i.id WHERE i.company_id = "
                             "? AND i.invoice_date >= ? AND i.invoice_date <= ? AND COALESCE(i.status, '') != "
                             "'cancelled' GROUP BY i.invoice_date, i.id ORDER BY i.invoice_date, i.id",
                         range);
        while (c.next()) {
            if (odd_row(c, 12)) invoices.paise = false;
            std::string currency = currency_of(c, 4);
            Decimal rate(1);
            if (currency != "INR") {
                rate = amount(c, 5);
                if (rate.is_zero()) {
                    out.skipped.push_back("Invoice " + c.text(1) + " (" + currency + ", no saved exchange rate)");
                    continue;
                }
            }
            Pending& p = invoices.bills.emplace_back();
            p.bill = entry(c.text(2), c.text(1), "", c.text(6), c.text(7),
                           c.text(3) == "domestic" ? "Tax invoice" : "Export invoice");
            p.id = c.integer(0);
            p.sums = paise_sums(c, 8);
            p.rate = std::move(rate);
        }
    }

    // 2. Sales bills: item rows, or a legacy single line with typed taxes.
    PendingBills sales_bills;
    {
        stored::Cursor c(db,
                         "SELECT s.id, s.bill_no, s.bill_date, s.currency, s.grand_total, s.quantity, s.unit_price, "
                         "s.other_charges, s.taxes_json, s.bill_to_gst, c.name AS customer, c.gst AS customer_gst, " +
                             grouped_sums("it.", "taxable", "cgst", "sgst", "igst") +
                             " FROM sales_bills s LEFT JOIN customers c ON c.id = s.customer_id "
                             "LEFT JOIN sales_bill_items it ON it.bill_id = s.id WHERE s.company_id = ? "
                             "AND s.bill_date >= ? AND s.bill_date <= ? AND COALESCE(s.status, '') != 'cancelled' "
                             "GROUP BY s.bill_date, s.id ORDER BY s.bill_date, s.id",
                         range);
        while (c.next()) {
            if (odd_row(c, 16)) sales_bills.paise = false;
            std::string currency = currency_of(c, 3);
            if (currency != "INR") {
                out.skipped.push_back("Sales bill " + c.text(1) + " (" + currency + ")");
                continue;
            }
            std::string gstin = c.text(9);
            if (text::trim(gstin).empty()) gstin = c.text(11);
            Pending& p = sales_bills.bills.emplace_back();
            p.bill = entry(c.text(2), c.text(1), "", c.text(10), std::move(gstin), "Sales bill");
            p.id = c.integer(0);
            p.grouped = has_value(c, 4);
            p.sums = p.grouped ? paise_sums(c, 12) : legacy_sums(c, 5);
        }
    }
    // Every bill of the month is kept for the page's list: room for them all
    // at once, so none is moved while the list grows.
    sales.bills.reserve(invoices.bills.size() + sales_bills.bills.size());
    add_all(sales, invoices, db,
            "SELECT it.invoice_id AS bill_id, it.taxable_value AS taxable, it.cgst_amount AS cgst, it.sgst_amount "
            "AS sgst, it.igst_amount AS igst FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id "
            "WHERE i.company_id = ? AND i.invoice_date >= ? AND i.invoice_date <= ? "
            "AND COALESCE(i.status, '') != 'cancelled' ORDER BY it.id",
            range);
    add_all(sales, sales_bills, db,
            "SELECT it.bill_id, it.taxable, it.cgst, it.sgst, it.igst FROM sales_bill_items it "
            "JOIN sales_bills s ON s.id = it.bill_id WHERE s.company_id = ? AND s.bill_date >= ? AND s.bill_date <= "
            "? AND COALESCE(s.status, '') != 'cancelled' ORDER BY it.id",
            range);

    // 3. Purchase entries with their lines.
    PendingBills entries;
    {
        stored::Cursor c(db,
                         "SELECT p.id, p.purchase_no, p.entry_no, p.purchase_date, p.currency, s.name AS supplier, "
                         "s.gst AS supplier_gst, " +
                             grouped_sums("it.", "taxable", "cgst", "sgst", "igst") +
                             " FROM purchase_entries p LEFT JOIN suppliers s ON s.id = p.supplier_id "
                             "LEFT JOIN purchase_entry_items it ON it.purchase_id = p.id WHERE p.company_id = ? "
                             "AND p.purchase_date >= ? AND p.purchase_date <= ? GROUP BY p.purchase_date, p.id "
                             "ORDER BY p.purchase_date, p.id",
                         range);
        while (c.next()) {
            if (odd_row(c, 11)) entries.paise = false;
            std::string currency = currency_of(c, 4);
            if (currency != "INR") {
                out.skipped.push_back("Purchase " + c.text(1) + " (" + currency + ")");
                continue;
            }
            Pending& p = entries.bills.emplace_back();
            p.bill = entry(c.text(3), c.text(1), c.text(2), c.text(5), c.text(6), "Purchase");
            p.id = c.integer(0);
            p.sums = paise_sums(c, 7);
        }
    }

    // 4. Purchase bills: one line with typed taxes.
    PendingBills purchase_bills;
    {
        stored::Cursor c(db,
                         "SELECT b.bill_no, b.bill_date, b.currency, b.quantity, b.unit_price, b.other_charges, "
                         "b.taxes_json, b.supplier_name, b.supplier_gst, s.name AS linked_name, s.gst AS linked_gst "
                         "FROM purchase_bills b LEFT JOIN suppliers s ON s.id = b.supplier_id WHERE b.company_id = ? "
                         "AND b.bill_date >= ? AND b.bill_date <= ? AND COALESCE(b.status, '') != 'cancelled' "
                         "ORDER BY b.bill_date, b.id",
                         range);
        while (c.next()) {
            std::string currency = currency_of(c, 2);
            if (currency != "INR") {
                out.skipped.push_back("Purchase bill " + c.text(0) + " (" + currency + ")");
                continue;
            }
            std::string party = c.is_null(9) ? c.text(7) : c.text(9);
            std::string gstin = c.text(10);
            if (text::trim(gstin).empty()) gstin = c.text(8);
            Pending& p = purchase_bills.bills.emplace_back();
            p.bill = entry(c.text(1), c.text(0), "", std::move(party), std::move(gstin), "Purchase bill");
            p.grouped = false;
            p.sums = legacy_sums(c, 3);
        }
    }
    purchases.bills.reserve(entries.bills.size() + purchase_bills.bills.size());
    add_all(purchases, entries, db,
            "SELECT it.purchase_id AS bill_id, it.taxable, it.cgst, it.sgst, it.igst FROM purchase_entry_items it "
            "JOIN purchase_entries p ON p.id = it.purchase_id WHERE p.company_id = ? AND p.purchase_date >= ? "
            "AND p.purchase_date <= ? ORDER BY it.id",
            range);
    add_all(purchases, purchase_bills, db, "", range);

    out.sales = std::move(sales).side();
    out.purchases = std::move(purchases).side();
    out.difference = {r2(out.sales.cgst - out.purchases.cgst), r2(out.sales.sgst - out.purchases.sgst),
                      r2(out.sales.igst - out.purchases.igst), r2(out.sales.tax - out.purchases.tax)};
    return out;
}

}  // namespace vl::gst
