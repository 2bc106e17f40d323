// Tables read: invoices, invoice_items, sales_bills, sales_bill_items,
// customers, purchase_entries, purchase_entry_items, suppliers, purchase_bills.
#include "gst/summary/gst_summary.h"

#include <cctype>
#include <cmath>
#include <initializer_list>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "records/base/stored.h"

namespace vl::gst {

namespace {

using nlohmann::json;

constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

Decimal amount(const Row& r, std::string_view column) { return stored::amount(r[column]); }

Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }

// An empty currency is rupees.
std::string currency_of(const Row& r) {
    std::string c(text::trim(r.s("currency")));
    return c.empty() ? "INR" : c;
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
    for (const Row& r : db.query(sql, params)) {
        Sums& s = out[r.i("bill_id")];
        s.add({amount(r, "taxable"), amount(r, "cgst"), amount(r, "sgst"), amount(r, "igst")});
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

Sums legacy_sums(const Row& r) {
    Decimal base = amount(r, "quantity") * amount(r, "unit_price") + amount(r, "other_charges");
    TaxHeads heads = split_legacy(base, tax_rows(r.s("taxes_json")));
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

bool has_value(const Value& v) { return !v.is_null() && !(v.is_text() && text::trim(v.as_text()).empty()); }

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
std::string grouped_sums(std::string_view prefix, std::string_view taxable, std::string_view cgst,
                         std::string_view sgst, std::string_view igst) {
    auto col = [&](std::string_view c) { return std::string(prefix) + std::string(c); };
    return paise_sum(col(taxable), "taxable_p") + ", " + paise_sum(col(cgst), "cgst_p") + ", " +
           paise_sum(col(sgst), "sgst_p") + ", " + paise_sum(col(igst), "igst_p") + ", " +
           odd_rows({col(taxable), col(cgst), col(sgst), col(igst)});
}
Sums paise_sums(const Row& r) {
    auto d = [&](std::string_view c) { return Decimal::from_parts(r[c].is_null() ? 0 : r.i(c), -2); };
    return {d("taxable_p"), d("cgst_p"), d("sgst_p"), d("igst_p")};
}
// Whether a grouped query's bills all came in whole paise.
bool all_paise(const std::vector<Row>& rows) {
    for (const Row& r : rows)
        if (!r["odd"].is_null() && r.i("odd") != 0) return false;
    return true;
}

// The item sums of one side's bills: each bill's grouped row when every bill
// came in whole paise, else its rows added one by one as decimals, read once
// by `rows_sql` (bill_id, taxable, cgst, sgst, igst).
class BillSums {
public:
    BillSums(Db& db, const std::vector<Row>& bills, std::string_view rows_sql, const Params& range)
        : paise_(all_paise(bills)) {
        if (!paise_) by_bill_ = sums_by_bill(db, rows_sql, range);
    }
    Sums of(const Row& bill) { return paise_ ? paise_sums(bill) : by_bill_[bill.i("id")]; }

private:
    bool paise_;
    std::map<int64_t, Sums> by_bill_;
};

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

std::vector<TaxRow> tax_rows(std::string_view raw) {
    if (text::trim(raw).empty()) return {};
    json list = json::parse(raw, nullptr, false);
    if (!list.is_array()) return {};
    std::vector<TaxRow> out;
    for (const auto& item : list) {
        if (!item.is_object() || !item.contains("rate")) continue;
        const json& rate = item["rate"];
        if (!rate.is_number()) continue;  // booleans are not numbers here; text is dropped
        double v = rate.get<double>();
        if (!std::isfinite(v)) continue;
        std::string name;
        if (item.contains("name") && item["name"].is_string()) name = item["name"].get<std::string>();
        out.push_back({std::move(name), v});
    }
    return out;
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

    // 1. Invoices, converted with their saved rate.
    const std::vector<Row> invoices = db.query(
        "SELECT i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.currency, i.exchange_rate, i.bill_to_name, "
        "i.bill_to_gst, " + grouped_sums("it.", "taxable_value", "cgst_amount", "sgst_amount", "igst_amount") +
        " FROM invoices i LEFT JOIN invoice_items it ON it.invoice_id = i.id WHERE i.company_id = ? "
        "AND i.invoice_date >= ? AND i.invoice_date <= ? AND COALESCE(i.status, '') != 'cancelled' "
        "GROUP BY i.invoice_date, i.id ORDER BY i.invoice_date, i.id",
        range);
    const std::vector<Row> sales_bills = db.query(
        "SELECT s.id, s.bill_no, s.bill_date, s.currency, s.grand_total, s.quantity, s.unit_price, "
        "s.other_charges, s.taxes_json, s.bill_to_gst, c.name AS customer, c.gst AS customer_gst, " +
            grouped_sums("it.", "taxable", "cgst", "sgst", "igst") +
            " FROM sales_bills s LEFT JOIN customers c ON c.id = s.customer_id "
            "LEFT JOIN sales_bill_items it ON it.bill_id = s.id WHERE s.company_id = ? "
            "AND s.bill_date >= ? AND s.bill_date <= ? AND COALESCE(s.status, '') != 'cancelled' "
            "GROUP BY s.bill_date, s.id ORDER BY s.bill_date, s.id",
        range);
    // Every bill of the month is kept for the page's list: room for them all
    // at once, so none is moved while the list grows.
    sales.bills.reserve(invoices.size() + sales_bills.size());
    BillSums invoice_sums(
        db, invoices,
        "SELECT it.invoice_id AS bill_id, it.taxable_value AS taxable, it.cgst_amount AS cgst, it.sgst_amount AS "
        "sgst, it.igst_amount AS igst FROM invoice_items it JOIN invoices i ON i.id = it.invoice_id "
        "WHERE i.company_id = ? AND i.invoice_date >= ? AND i.invoice_date <= ? "
        "AND COALESCE(i.status, '') != 'cancelled' ORDER BY it.id",
        range);
    for (const Row& r : invoices) {
        std::string currency = currency_of(r);
        Decimal rate(1);
        if (currency != "INR") {
            rate = amount(r, "exchange_rate");
            if (rate.is_zero()) {
                out.skipped.push_back("Invoice " + r.s("invoice_no") + " (" + currency + ", no saved exchange rate)");
                continue;
            }
        }
        SummaryBill bill = entry(r.s("invoice_date"), r.s("invoice_no"), "", r.s("bill_to_name"), r.s("bill_to_gst"),
                         r.s("invoice_type") == "domestic" ? "Tax invoice" : "Export invoice");
        sales.add(std::move(bill), invoice_sums.of(r).times(rate));
    }

    // 2. Sales bills: item rows, or a legacy single line with typed taxes.
    BillSums sales_sums(
        db, sales_bills,
        "SELECT it.bill_id, it.taxable, it.cgst, it.sgst, it.igst FROM sales_bill_items it "
        "JOIN sales_bills s ON s.id = it.bill_id WHERE s.company_id = ? AND s.bill_date >= ? AND s.bill_date <= ? "
        "AND COALESCE(s.status, '') != 'cancelled' ORDER BY it.id",
        range);
    for (const Row& r : sales_bills) {
        std::string currency = currency_of(r);
        if (currency != "INR") {
            out.skipped.push_back("Sales bill " + r.s("bill_no") + " (" + currency + ")");
            continue;
        }
        std::string gstin = r.s("bill_to_gst");
        if (text::trim(gstin).empty()) gstin = r.s("customer_gst");
        SummaryBill bill = entry(r.s("bill_date"), r.s("bill_no"), "", r.s("customer"), gstin, "Sales bill");
        sales.add(std::move(bill), has_value(r["grand_total"]) ? sales_sums.of(r) : legacy_sums(r));
    }

    // 3. Purchase entries with their lines.
    const std::vector<Row> entries = db.query(
        "SELECT p.id, p.purchase_no, p.entry_no, p.purchase_date, p.currency, s.name AS supplier, "
        "s.gst AS supplier_gst, " + grouped_sums("it.", "taxable", "cgst", "sgst", "igst") +
            " FROM purchase_entries p LEFT JOIN suppliers s ON s.id = p.supplier_id "
            "LEFT JOIN purchase_entry_items it ON it.purchase_id = p.id WHERE p.company_id = ? "
            "AND p.purchase_date >= ? AND p.purchase_date <= ? GROUP BY p.purchase_date, p.id ORDER BY p.purchase_date, p.id",
        range);
    const std::vector<Row> purchase_bills = db.query(
        "SELECT b.bill_no, b.bill_date, b.currency, b.quantity, b.unit_price, b.other_charges, b.taxes_json, "
        "b.supplier_name, b.supplier_gst, s.name AS linked_name, s.gst AS linked_gst FROM purchase_bills b "
        "LEFT JOIN suppliers s ON s.id = b.supplier_id WHERE b.company_id = ? AND b.bill_date >= ? "
        "AND b.bill_date <= ? AND COALESCE(b.status, '') != 'cancelled' ORDER BY b.bill_date, b.id",
        range);
    purchases.bills.reserve(entries.size() + purchase_bills.size());
    BillSums entry_sums(
        db, entries,
        "SELECT it.purchase_id AS bill_id, it.taxable, it.cgst, it.sgst, it.igst FROM purchase_entry_items it "
        "JOIN purchase_entries p ON p.id = it.purchase_id WHERE p.company_id = ? AND p.purchase_date >= ? "
        "AND p.purchase_date <= ? ORDER BY it.id",
        range);
    for (const Row& r : entries) {
        std::string currency = currency_of(r);
        if (currency != "INR") {
            out.skipped.push_back("Purchase " + r.s("purchase_no") + " (" + currency + ")");
            continue;
        }
        SummaryBill bill = entry(r.s("purchase_date"), r.s("purchase_no"), r.s("entry_no"),
                         r.s("supplier"),      r.s("supplier_gst"), "Purchase");
        purchases.add(std::move(bill), entry_sums.of(r));
    }

    // 4. Purchase bills: one line with typed taxes.
    for (const Row& r : purchase_bills) {
        std::string currency = currency_of(r);
        if (currency != "INR") {
            out.skipped.push_back("Purchase bill " + r.s("bill_no") + " (" + currency + ")");
            continue;
        }
        std::string party = r["linked_name"].is_null() ? r.s("supplier_name") : r.s("linked_name");
        std::string gstin = r.s("linked_gst");
        if (text::trim(gstin).empty()) gstin = r.s("supplier_gst");
        SummaryBill bill = entry(r.s("bill_date"), r.s("bill_no"), "", party, gstin, "Purchase bill");
        purchases.add(std::move(bill), legacy_sums(r));
    }

    out.sales = std::move(sales).side();
    out.purchases = std::move(purchases).side();
    out.difference = {r2(out.sales.cgst - out.purchases.cgst), r2(out.sales.sgst - out.purchases.sgst),
                      r2(out.sales.igst - out.purchases.igst), r2(out.sales.tax - out.purchases.tax)};
    return out;
}

}  // namespace vl::gst
