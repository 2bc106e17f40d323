/*
 * Turns a customer's trade documents and book entries into a dated statement in one currency.
 * Bills and payments from the different stores are first brought to one common Entry form,
 * whatever their date. Then the currency is settled, the entries before the period are folded into
 * the opening balance, and the rest are sorted and given a running balance. The choice of period
 * and the helpers for labels, file names and address lines stand apart from that path. Amounts
 * stay unrounded decimals in the entries and become paise only in the balances and totals.
 */
#include "accounting/statements/statements.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "accounting/chart/numbers.h"
#include "accounting/posting/posting.h"
#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "records/invoices/invoice_store.h"
#include "records/payments/payment_store.h"
#include "records/sales_bills/sales_bill_store.h"
#include "core/money/decimal.h"
#include "core/money/rounding.h"

namespace vl::accounting::statements {

const std::array<Period, 3> PERIODS = {{
    {"month", "This month"},
    {"fy", "This financial year"},
    {"custom", "Custom dates"},
}};

namespace {

// Missing and null columns give empty text, and the rest is trimmed, so a value of blanks only
// also counts as empty for the callers.
std::string col(const Row& r, std::string_view name) {
    return r.has(name) && !r[name].is_null() ? std::string(text::trim(r[name].as_text())) : std::string();
}

// A strict ISO date (YYYY-MM-DD, a real day), or nothing.
std::optional<Date> iso_date(std::string_view text) {
    // The shape is checked before any conversion, so std::stoi below sees digits only and cannot
    // throw.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    const Date d{std::chrono::year(std::stoi(std::string(text.substr(0, 4)))),
                 std::chrono::month(unsigned(std::stoi(std::string(text.substr(5, 2))))),
                 std::chrono::day(unsigned(std::stoi(std::string(text.substr(8, 2)))))};
    // Digits alone do not make a date: 2025-02-30 gets this far and is refused here.
    if (!d.ok()) return std::nullopt;
    return d;
}

Decimal dec(double v) { return Decimal::from_double(v); }
// The statement's figures are rounded half-even to paise, as the GST returns round theirs.
Money paise_of(const Decimal& v) { return rounding::returns(v); }

// A document without a currency is taken as rupees. A payment that names no bill does not pass
// through here and keeps its empty currency until statement_data places it.
std::string currency_or_inr(const std::string& code) { return code.empty() ? std::string("INR") : code; }

}  // namespace

// Works out the two inclusive dates of the chosen period. A bad custom range sets only the error
// and leaves both dates empty, so the caller must look at the error before using them. The start
// and end arguments count only for a custom period, while today is converted in each case.
StatementPeriod statement_period(std::string_view period, std::string_view start, std::string_view end,
                                 std::string_view today) {
    StatementPeriod out;
    out.key = period == "fy" || period == "custom" ? std::string(period) : std::string("month");
    const Date now = to_date(today);
    if (out.key == "month") {
        // The last day comes from the calendar, so February 2024 ends on the 29th and February
        // 2025 on the 28th.
        const auto ym = now.year() / now.month();
        out.start = iso(Date{ym / std::chrono::day(1)});
        out.end = iso(Date{std::chrono::year_month_day_last(ym / std::chrono::last)});
    } else if (out.key == "fy") {
        out.start = iso(fy_start(now));
        out.end = iso(fy_end(now));
    } else {
        // The checks depend on this order: both dates must have parsed before they are
        // dereferenced and compared. The limit is on the difference in days, so 2025-04-01 to
        // 2035-04-01, 3652 days, is accepted.
        const auto s = iso_date(text::trim(start)), e = iso_date(text::trim(end));
        if (!s || !e) {
            out.error = "Choose a valid start and end date.";
        } else if (std::chrono::sys_days(*s) > std::chrono::sys_days(*e)) {
            out.error = "The start date must be on or before the end date.";
        } else if ((std::chrono::sys_days(*e) - std::chrono::sys_days(*s)).count() > 3660) {
            out.error = "Choose a date range of at most 10 years.";
        } else {
            out.start = iso(*s);
            out.end = iso(*e);
        }
    }
    return out;
}

// For a bill without a stored grand total, the other charges are part of the base the taxes are
// worked on: 10 units at 100 with charges of 50 give a base of 1050, and the taxes are added to
// that.
double sales_bill_total(const records::SalesBill& bill) {
    if (bill.grand_total) return bill.grand_total->to_double();
    const Decimal base = dec(bill.quantity) * dec(bill.unit_price) + dec(bill.other_charges.to_double());
    const double taxes = taxes_split(std::string(text::trim(bill.taxes_json)), base.to_double()).total();
    const Decimal total = base + dec(taxes);
    return total.sign() < 0 ? 0.0 : total.to_double();
}

// Gathers the entries source by source: invoices, realisations, sales bills, customer payments,
// then the books. The first number of each order pair ranks entries of the same day: 0 for a bill,
// 1 for "Marked as paid", 2 for money received. A new source must give a rank too, since
// statement_data sorts by it.
std::vector<Entry> customer_entries(Db& db, int64_t cid, int64_t customer_id) {
    std::vector<Entry> out;
    // Bills with nothing entered against them that are stored as paid.
    auto payments_of = [&](std::string_view kind, int64_t id) {
        return payment_store::amount_total_for(db, cid, kind, id);
    };
    for (const auto& inv : invoice_store::of_customer(db, cid, customer_id)) {
        if (inv.status == "cancelled") continue;
        const int64_t id = inv.id;
        // The total as the double a page shows it by.
        const Decimal total = dec(inv.total.to_double());
        const std::string currency = currency_or_inr(inv.currency);
        std::string description = inv.invoice_type == "domestic" ? "Tax invoice" : "Export invoice";
        if (!inv.first_goods.empty()) description += ": " + inv.first_goods;
        // Only the day is kept, because dates are later compared as text: "2025-04-30 10:15" would
        // sort after an end date of "2025-04-30" and drop out of the period.
        const std::string date = inv.invoice_date.substr(0, 10);
        out.push_back({date, "bill", {0, id}, inv.invoice_no, description, total, 0, currency});
        // Without a recorded payment, a bill stored as paid would stay due for ever, so a payment
        // of the full total is added on the bill's own date.
        if (inv.status == "paid" && payments_of(payment_store::kInvoice, id).sign() <= 0)
            out.push_back({date, "payment", {1, id}, inv.invoice_no, "Marked as paid", 0, total, currency});
    }
    // Realisations are the buyer's payments in the invoice's own currency.
    if (!db.scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'export_realizations'").is_null())
        for (const auto& r : invoice_store::realised_of_customer(db, cid, customer_id)) {
            auto trimmed = [](const std::string& t) { return std::string(text::trim(t)); };
            std::string description = "Export realisation";
            if (const std::string brc = trimmed(r.brc_no); !brc.empty()) description += " (BRC " + brc + ")";
            out.push_back({trimmed(r.realized_on).substr(0, 10), "payment", {2, r.id}, trimmed(r.invoice_no),
                           description, 0, r.amount_fc, currency_or_inr(trimmed(r.currency))});
        }
    for (const auto& b : sales_bill_store::open_of_customer(db, cid, customer_id)) {
        auto trimmed = [](const std::string& t) { return std::string(text::trim(t)); };
        const int64_t id = b.id;
        const double total = sales_bill_total(b);
        const std::string currency = currency_or_inr(trimmed(b.currency));
        std::string description = "Sales bill";
        if (const std::string d = trimmed(b.description); !d.empty()) description += ": " + d;
        const std::string date = trimmed(b.bill_date).substr(0, 10);
        const std::string number = trimmed(b.bill_no);
        out.push_back({date, "bill", {0, id}, number, description, dec(total), 0, currency});
        if (trimmed(b.status) == "paid" && payments_of(payment_store::kSalesBill, id).sign() <= 0)
            out.push_back({date, "payment", {1, id}, number, "Marked as paid", 0, dec(total), currency});
    }
    auto trimmed = [](const std::string& t) { return std::string(text::trim(t)); };
    for (const auto& p : payment_store::of_customer_with_bills(db, cid, customer_id)) {
        // These defaults stand for a payment that names neither an invoice nor a sales bill; the
        // empty currency marks it for statement_data.
        std::string bill_no = "-", currency;
        if (p.invoice_no) {
            // A payment goes when its invoice is cancelled, as the invoice itself is left out
            // above and the payment would otherwise appear as a credit against nothing.
            if (trimmed(p.invoice_status) == "cancelled") continue;
            bill_no = trimmed(*p.invoice_no);
            currency = currency_or_inr(trimmed(p.invoice_currency));
        } else if (p.bill_no) {
            if (trimmed(p.bill_status) == "cancelled") continue;
            bill_no = trimmed(*p.bill_no);
            currency = currency_or_inr(trimmed(p.bill_currency));
        }
        std::string description = "Payment received (" + trimmed(p.method);
        if (const std::string ref = trimmed(p.reference); !ref.empty()) description += " " + ref;
        description += ")";
        out.push_back({trimmed(p.payment_date).substr(0, 10), "payment", {2, p.id}, bill_no, description, 0,
                       p.amount, currency});
    }
    // Receipts and credit notes of the books that name a bill. The receipts
    // the books post for realisations are left out: the realisation itself
    // is already an entry, in the invoice's currency.
    const Value ledger = db.scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ? ORDER BY id LIMIT 1",
                                   {cid, "party:c:" + std::to_string(customer_id)});
    // A customer without a ledger in the books simply adds no entries here. Those that are added
    // carry INR, so they appear only on a rupee statement.
    if (!ledger.is_null())
        for (const auto& a : db.query(
                 "SELECT a.bill_ref, a.amount, v.id AS vid, v.vdate, v.vtype, v.number FROM acc_bill_allocs a "
                 "JOIN acc_vouchers v ON v.id = a.voucher_id WHERE v.company_id = ? AND a.ledger_id = ? "
                 "AND a.bill_type = 'Agst Ref' AND a.side < 0 AND v.source_type <> 'export_realization'",
                 {cid, ledger.as_int()})) {
            std::string description = "Credit note";
            if (col(a, "vtype") != "credit_note") {
                description = "Receipt";
                if (const std::string n = col(a, "number"); !n.empty()) description += " " + n;
            }
            const std::string ref = col(a, "bill_ref");
            out.push_back({col(a, "vdate").substr(0, 10), "payment", {2, a.i("vid")}, ref.empty() ? "-" : ref,
                           description, 0, dec(a.d("amount")), "INR"});
        }
    return out;
}

Statement statement_data(Db& db, int64_t cid, const Row& customer, const std::string& start, const std::string& end,
                         const std::string& currency) {
    Statement st;
    st.start = start;
    st.end = end;
    std::vector<Entry> entries = customer_entries(db, cid, customer.i("id"));

    // Only bills count towards the choice of currency; payments do not.
    std::map<std::string, int> bills;
    for (const auto& e : entries)
        if (e.kind == "bill") ++bills[e.currency];
    if (bills.count(currency)) {
        st.currency = currency;
    } else if (bills.empty()) {
        st.currency = "INR";
    } else {
        // The most bills; a tie goes to the code first in the alphabet (the map's order).
        int best = -1;
        for (const auto& [code, n] : bills)
            if (n > best) best = n, st.currency = code;
    }
    for (const auto& [code, n] : bills) st.currencies.push_back(code);
    // The codes come out of the map in alphabetical order and the sort is stable, so equal counts
    // keep that order. With EUR 2, INR 5 and USD 2 the list is INR, EUR, USD.
    std::stable_sort(st.currencies.begin(), st.currencies.end(),
                     [&](const std::string& a, const std::string& b) { return bills[a] > bills[b]; });
    if (st.currencies.empty()) st.currencies.push_back(st.currency);
    st.symbol = currency_symbol(st.currency);

    // A payment that names no bill belongs to the customer's one currency;
    // with bills in several, it cannot be placed and is shown in none.
    if (bills.size() <= 1)
        for (auto& e : entries)
            if (e.currency.empty()) e.currency = st.currency;

    std::vector<Entry> shown;
    Decimal opening, billed, received;
    for (auto& e : entries) {
        // ISO dates compare correctly as text. Earlier entries go into the opening balance, those
        // up to and including the end date are shown, and later ones are dropped.
        if (e.currency != st.currency) continue;
        if (e.date < start)
            opening += e.billed - e.received;
        else if (e.date <= end)
            shown.push_back(std::move(e));
    }
    // The second key settles entries of one day by rank and then by id, so a bill comes before the
    // payment made on the same day.
    std::stable_sort(shown.begin(), shown.end(), [](const Entry& a, const Entry& b) {
        return std::tie(a.date, a.order) < std::tie(b.date, b.order);
    });
    Money balance = paise_of(opening);
    st.opening = balance;
    for (auto& e : shown) {
        // Rounded after each step, as a person adding the column would.
        balance = paise_of(balance.decimal() + e.billed - e.received);
        e.balance = balance;
        billed += e.billed;
        received += e.received;
    }
    st.billed = paise_of(billed);
    st.received = paise_of(received);
    // Taken from the three rounded figures, so the printed summary adds up: 100.00 opening, 50.00
    // billed and 30.00 received close at 120.00.
    st.closing = st.opening + st.billed - st.received;
    st.rows = std::move(shown);
    return st;
}

std::string day_text(const std::string& iso_day) {
    // A table of its own keeps the month names the same whatever the locale of the server.
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const Date x = to_date(iso_day);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02u %s %04d", unsigned(x.day()), kMonths[unsigned(x.month()) - 1],
                  int(x.year()));
    return buf;
}

std::string period_label(const std::string& start, const std::string& end) {
    return day_text(start) + " to " + day_text(end);
}

// The dash flag lets a run of other characters write a single "-": "Acme & Sons (Pvt)" becomes
// "Acme-Sons-Pvt-" and loses its last dash in the trimming. Letters outside ASCII are replaced as
// well, so a name written wholly in another script ends as "Customer".
std::string safe_name(std::string_view name) {
    std::string out;
    bool dash = false;
    for (char c : name) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        if (keep) {
            out += c;
            dash = false;
        } else if (!dash) {
            out += '-';
            dash = true;
        }
    }
    const size_t a = out.find_first_not_of('-');
    if (a == std::string::npos) return "Customer";
    out = out.substr(a, out.find_last_not_of('-') - a + 1);
    if (out.size() > 40) out.resize(40);
    return out.empty() ? std::string("Customer") : out;
}

std::vector<std::string> customer_lines(const Row& c) {
    std::vector<std::string> out;
    // Skips empty parts together with their separator, so a customer without a state gets "Pune,
    // India" and no stray comma.
    auto join = [](const std::vector<std::string>& parts, const std::string& sep) {
        std::string s;
        for (const auto& p : parts) {
            if (p.empty()) continue;
            if (!s.empty()) s += sep;
            s += p;
        }
        return s;
    };
    if (std::string a = col(c, "address"); !a.empty()) out.push_back(a);
    if (std::string l = join({col(c, "city"), col(c, "state"), col(c, "country")}, ", "); !l.empty()) out.push_back(l);
    const std::string phone = col(c, "phone"), email = col(c, "email");
    if (std::string t = join({phone.empty() ? "" : "Tel: " + phone, email.empty() ? "" : "Email: " + email}, " | ");
        !t.empty())
        out.push_back(t);
    // The presence of the "gst" column decides, not its content: when it exists but is empty,
    // "gstin" is not consulted.
    const std::string gstin = c.has("gst") ? col(c, "gst") : col(c, "gstin");
    if (!gstin.empty()) out.push_back("GSTIN: " + gstin);
    return out;
}

}  // namespace vl::accounting::statements
