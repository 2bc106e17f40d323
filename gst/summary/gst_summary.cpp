// Reads the month's invoices, sales bills, purchase entries and purchase
// bills through their stores.
#include "gst/summary/gst_summary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <unordered_set>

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

// A side's figures from its unrounded sums.
void finish_side(SummarySide& side, const Sums& s, const Decimal& tax) {
    side.taxable = r2(s.taxable);
    side.cgst = r2(s.cgst);
    side.sgst = r2(s.sgst);
    side.igst = r2(s.igst);
    side.tax = r2(tax);
}

// The difference of the rounded sides.
void finish_difference(MonthlyGstSummary& out) {
    out.difference = {r2(out.sales.cgst - out.purchases.cgst), r2(out.sales.sgst - out.purchases.sgst),
                      r2(out.sales.igst - out.purchases.igst), r2(out.sales.tax - out.purchases.tax)};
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
        SummarySide out;
        finish_side(out, sums, tax);
        out.bills = std::move(bills);
        return out;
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

// The four kinds of bill in the order the summary lists them: invoices, then
// sales bills on the sales side; purchase entries, then purchase bills on
// the purchases side.
enum BillKind : int { kInvoices, kSalesBills, kEntries, kPurchaseBills, kKinds };

// The days a read covers and, when given, the only bills it wants (those of
// a page): the others are passed over.
struct Window {
    std::string_view from, to;
    const std::unordered_set<int64_t>* only = nullptr;
    bool wants(int64_t id) const { return !only || only->count(id) != 0; }
};

// Which bills the summary leaves out, each answering the sentence that names
// one (or nothing for a bill it lists): the same rule for the full read and
// for the read of a page's keys, so both list the same bills. An invoice in
// another currency needs its saved rate, which `rate` takes (1 for rupees).
std::optional<std::string> invoice_left_out(const stored::Cursor& c, int number, int cur, int rate_col,
                                            Decimal* rate) {
    std::string currency = currency_of(c, cur);
    Decimal r(1);
    if (currency != "INR") {
        r = amount(c, rate_col);
        if (r.is_zero()) return "Invoice " + c.text(number) + " (" + currency + ", no saved exchange rate)";
    }
    if (rate) *rate = std::move(r);
    return std::nullopt;
}
// Sales bills, purchase entries and purchase bills: rupees only.
constexpr const char* kNamed[kKinds] = {"Invoice", "Sales bill", "Purchase", "Purchase bill"};
std::optional<std::string> other_currency(BillKind kind, const stored::Cursor& c, int number, int cur) {
    std::string currency = currency_of(c, cur);
    if (currency == "INR") return std::nullopt;
    return std::string(kNamed[kind]) + " " + c.text(number) + " (" + currency + ")";
}

// The bills of one kind in the window, in date then id order; the sentences
// of those left out go to `skipped`.
PendingBills read_bills(BillKind kind, Db& db, int64_t company_id, const Window& w,
                        std::vector<std::string>& skipped) {
    PendingBills out;
    switch (kind) {
        case kInvoices:  // converted with their saved rate
            invoice_store::each_summary_bill(db, company_id, w.from, w.to, [&](const stored::Cursor& c) {
                if (!w.wants(c.integer(0))) return;
                if (odd_row(c, 12)) out.paise = false;
                Decimal rate;
                if (auto why = invoice_left_out(c, 1, 4, 5, &rate)) {
                    skipped.push_back(std::move(*why));
                    return;
                }
                Pending& p = out.bills.emplace_back();
                p.bill = entry(c.text(2), c.text(1), "", c.text(6), c.text(7),
                               c.text(3) == "domestic" ? "Tax invoice" : "Export invoice");
                p.id = c.integer(0);
                p.sums = paise_sums(c, 8);
                p.rate = std::move(rate);
            });
            break;
        case kSalesBills:  // item rows, or a legacy single line with typed taxes
            sales_bill_store::each_summary_bill(db, company_id, w.from, w.to, [&](const stored::Cursor& c) {
                if (!w.wants(c.integer(0))) return;
                if (odd_row(c, 16)) out.paise = false;
                if (auto why = other_currency(kind, c, 1, 3)) {
                    skipped.push_back(std::move(*why));
                    return;
                }
                std::string gstin = c.text(9);
                if (text::trim(gstin).empty()) gstin = c.text(11);
                Pending& p = out.bills.emplace_back();
                p.bill = entry(c.text(2), c.text(1), "", c.text(10), std::move(gstin), "Sales bill");
                p.id = c.integer(0);
                p.grouped = has_value(c, 4);
                p.sums = p.grouped ? paise_sums(c, 12) : legacy_sums(c, 5);
            });
            break;
        case kEntries:  // purchase entries with their lines
            purchase_store::each_summary_bill(db, company_id, w.from, w.to, [&](const stored::Cursor& c) {
                if (!w.wants(c.integer(0))) return;
                if (odd_row(c, 11)) out.paise = false;
                if (auto why = other_currency(kind, c, 1, 4)) {
                    skipped.push_back(std::move(*why));
                    return;
                }
                Pending& p = out.bills.emplace_back();
                p.bill = entry(c.text(3), c.text(1), c.text(2), c.text(5), c.text(6), "Purchase");
                p.id = c.integer(0);
                p.sums = paise_sums(c, 7);
            });
            break;
        case kPurchaseBills:  // one line with typed taxes
            sales_bill_store::each_summary_purchase_bill(db, company_id, w.from, w.to, [&](const stored::Cursor& c) {
                if (!w.wants(c.integer(11))) return;
                if (auto why = other_currency(kind, c, 0, 2)) {
                    skipped.push_back(std::move(*why));
                    return;
                }
                std::string party = c.is_null(9) ? c.text(7) : c.text(9);
                std::string gstin = c.text(10);
                if (text::trim(gstin).empty()) gstin = c.text(8);
                Pending& p = out.bills.emplace_back();
                p.bill = entry(c.text(1), c.text(0), "", std::move(party), std::move(gstin), "Purchase bill");
                p.id = c.integer(11);
                p.grouped = false;
                p.sums = legacy_sums(c, 3);
            });
            break;
        default: break;
    }
    return out;
}

// The item rows of the window's bills of one kind, for add_all (none for
// purchase bills, single lines all).
Read rows_of(BillKind kind, Db& db, int64_t company_id, const Window& w) {
    switch (kind) {
        case kInvoices:
            return [&db, company_id, w](const Each& each) {
                invoice_store::each_summary_row(db, company_id, w.from, w.to, each);
            };
        case kSalesBills:
            return [&db, company_id, w](const Each& each) {
                sales_bill_store::each_summary_row(db, company_id, w.from, w.to, each);
            };
        case kEntries:
            return [&db, company_id, w](const Each& each) {
                purchase_store::each_summary_row(db, company_id, w.from, w.to, each);
            };
        default: return {};
    }
}

// The month read bill by bill: the summary, with each side's unrounded sums
// and the number of bills each kind lists.
struct Walked {
    MonthlyGstSummary summary;
    Sums sums[2];
    Decimal tax[2];
    int64_t listed[kKinds] = {};
};

void name_month(MonthlyGstSummary& out, std::string_view month, const MonthBounds& b) {
    out.month = std::string(month);
    out.label = b.label;
    out.start = b.start;
    out.end = b.end;
}

// The month's bills are read through one statement each, their columns read
// in place: a busy month holds thousands of bills.
Walked walk_month(Db& db, int64_t company_id, std::string_view month, const MonthBounds& b) {
    Walked w;
    MonthlyGstSummary& out = w.summary;
    name_month(out, month, b);
    const Window all{b.start, b.end};
    SummarySide* to[2] = {&out.sales, &out.purchases};
    for (int side = 0; side < 2; ++side) {
        const BillKind kinds[2] = {BillKind(2 * side), BillKind(2 * side + 1)};
        PendingBills read[2];
        for (int i = 0; i < 2; ++i) read[i] = read_bills(kinds[i], db, company_id, all, out.skipped);
        // Every bill of the month is kept for the list: room for them all at
        // once, so none is moved while the list grows.
        Running running;
        running.bills.reserve(read[0].bills.size() + read[1].bills.size());
        for (int i = 0; i < 2; ++i) {
            w.listed[kinds[i]] = int64_t(read[i].bills.size());
            add_all(running, read[i], rows_of(kinds[i], db, company_id, all));
        }
        w.sums[side] = running.sums;
        w.tax[side] = running.tax;
        *to[side] = std::move(running).side();
    }
    finish_difference(out);
    return w;
}

// ---- the kept month (gst_month_sums)
// One row a company and month, there only while no write has touched a bill
// of the month since it was read (the triggers of
// core/schema/kept_gst_sums.cpp drop it): each side's unrounded sums as
// decimal text, the number of bills each kind lists and the sentences of the
// bills left out, in the summary's order.

constexpr const char* kKeptColumns =
    "sales_taxable, sales_cgst, sales_sgst, sales_igst, sales_tax, purchases_taxable, purchases_cgst, "
    "purchases_sgst, purchases_igst, purchases_tax, invoices, sales_bills, entries, purchase_bills, skipped";

struct Kept {
    Sums sums[2];
    Decimal tax[2];
    int64_t listed[kKinds] = {};
    std::vector<std::string> skipped;
};

// The kept month, or nothing when none is kept (or what is kept cannot be
// read back: the month is then read and kept afresh).
std::optional<Kept> read_kept(Db& db, int64_t company_id, const std::string& month) {
    stored::Cursor c(db, std::string("SELECT ") + kKeptColumns + " FROM gst_month_sums WHERE company_id = ? AND month = ?",
                     {company_id, month});
    if (!c.next()) return std::nullopt;
    try {
        Kept k;
        auto dec = [&](int col) { return Decimal::from_text(c.text(col)); };
        for (int side = 0; side < 2; ++side) {
            const int at = 5 * side;
            k.sums[side] = {dec(at), dec(at + 1), dec(at + 2), dec(at + 3)};
            k.tax[side] = dec(at + 4);
        }
        for (int i = 0; i < kKinds; ++i) k.listed[i] = c.integer(10 + i);
        for (const json& sentence : json::parse(c.text(14))) k.skipped.push_back(sentence.get<std::string>());
        return k;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void keep(Db& db, int64_t company_id, const std::string& month, const Walked& w) {
    Params params{company_id, month};
    for (int side = 0; side < 2; ++side)
        for (const Decimal* d : {&w.sums[side].taxable, &w.sums[side].cgst, &w.sums[side].sgst, &w.sums[side].igst,
                                 &w.tax[side]})
            params.emplace_back(d->to_string());
    for (int64_t n : w.listed) params.emplace_back(n);
    params.emplace_back(json(w.summary.skipped).dump());
    db.execute(std::string("INSERT OR REPLACE INTO gst_month_sums (company_id, month, ") + kKeptColumns +
                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               params);
}

// The bills at places [first, last) of one kind's list: the month's keys
// read in the list's order up to the last one wanted (from the date index),
// then only those bills read in full, from the first one's day to the last
// one's.
std::vector<SummaryBill> bills_at(BillKind kind, Db& db, int64_t company_id, const MonthBounds& b, size_t first,
                                  size_t last) {
    std::unordered_set<int64_t> ids;
    std::string from, to;
    size_t place = 0;
    auto each = [&](const stored::Cursor& c) {
        const bool listed = kind == kInvoices ? !invoice_left_out(c, 1, 3, 4, nullptr) : !other_currency(kind, c, 1, 3);
        if (!listed) return true;
        if (place >= first) {
            if (ids.empty()) from = c.text(2);
            to = c.text(2);
            ids.insert(c.integer(0));
        }
        return ++place < last;
    };
    switch (kind) {
        case kInvoices: invoice_store::each_summary_key(db, company_id, b.start, b.end, each); break;
        case kSalesBills: sales_bill_store::each_summary_key(db, company_id, b.start, b.end, each); break;
        case kEntries: purchase_store::each_summary_key(db, company_id, b.start, b.end, each); break;
        case kPurchaseBills: sales_bill_store::each_summary_purchase_key(db, company_id, b.start, b.end, each); break;
        default: break;
    }
    if (ids.empty()) return {};
    const Window w{from, to, &ids};
    std::vector<std::string> skipped;  // named by the kept month already
    PendingBills read = read_bills(kind, db, company_id, w, skipped);
    Running running;
    running.bills.reserve(read.bills.size());
    add_all(running, read, rows_of(kind, db, company_id, w));
    return std::move(running.bills);
}

// Keeps the stretch of a full list.
void cut(std::vector<SummaryBill>& bills, ListStretch s) {
    s.last = std::min(s.last, bills.size());
    s.first = std::min(s.first, s.last);
    bills.erase(bills.begin() + std::ptrdiff_t(s.last), bills.end());
    bills.erase(bills.begin(), bills.begin() + std::ptrdiff_t(s.first));
}

SummaryPage page_of_walk(Walked&& w, const PickStretches& pick) {
    SummaryPage page;
    page.sales_count = w.summary.sales.bills.size();
    page.purchases_count = w.summary.purchases.bills.size();
    const auto [sales, purchases] = pick(page.sales_count, page.purchases_count);
    page.summary = std::move(w.summary);
    cut(page.summary.sales.bills, sales);
    cut(page.summary.purchases.bills, purchases);
    return page;
}

SummaryPage page_of_kept(Db& db, int64_t company_id, std::string_view month, const MonthBounds& b, Kept&& k,
                         const PickStretches& pick) {
    SummaryPage page;
    MonthlyGstSummary& out = page.summary;
    name_month(out, month, b);
    finish_side(out.sales, k.sums[0], k.tax[0]);
    finish_side(out.purchases, k.sums[1], k.tax[1]);
    finish_difference(out);
    out.skipped = std::move(k.skipped);
    page.sales_count = size_t(k.listed[kInvoices] + k.listed[kSalesBills]);
    page.purchases_count = size_t(k.listed[kEntries] + k.listed[kPurchaseBills]);
    const auto [sales, purchases] = pick(page.sales_count, page.purchases_count);
    const ListStretch stretch[2] = {sales, purchases};
    SummarySide* to[2] = {&out.sales, &out.purchases};
    for (int side = 0; side < 2; ++side) {
        size_t at = 0;  // the place of the kind's first bill in the side's list
        for (const BillKind kind : {BillKind(2 * side), BillKind(2 * side + 1)}) {
            const size_t n = size_t(k.listed[kind]);
            auto within = [&](size_t place) { return std::clamp(place, at, at + n) - at; };
            const size_t first = within(stretch[side].first), last = within(stretch[side].last);
            if (first < last)
                for (SummaryBill& bill : bills_at(kind, db, company_id, b, first, last))
                    to[side]->bills.push_back(std::move(bill));
            at += n;
        }
    }
    return page;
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
    return walk_month(db, company_id, month, month_bounds(month)).summary;
}

SummaryPage monthly_page(Db& db, int64_t company_id, std::string_view month, const PickStretches& pick) {
    const MonthBounds b = month_bounds(month);
    const std::string key(month);
    if (std::optional<Kept> kept = read_kept(db, company_id, key))
        return page_of_kept(db, company_id, month, b, std::move(*kept), pick);
    // Read and kept under the write lock, so no bill can change between the
    // read and the write.
    std::optional<Walked> walked;
    if (!db.in_transaction()) {
        try {
            Transaction tx(db);
            walked = walk_month(db, company_id, month, b);
            keep(db, company_id, key, *walked);
            tx.commit();
        } catch (const DbError&) {
            // Read-only, or another writer held the lock past the wait.
        }
    }
    if (!walked) walked = walk_month(db, company_id, month, b);
    return page_of_walk(std::move(*walked), pick);
}

}  // namespace vl::gst
