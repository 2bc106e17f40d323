#include "documents/dashboard/pending.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <unordered_map>

#include "accounting/billwise/billwise.h"
#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "records/invoices/invoice_store.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/numbering/numbering.h"
#include "documents/dashboard/pay_states.h"
#include "documents/sales_bills/store/sales_bill_store.h"

namespace vl::extras {

namespace {

double r2(double v) {
    double r = round_double(v, 2);
    return r == 0 ? 0.0 : r;  // never a negative zero
}

}  // namespace

std::string wa_number(std::string_view phone, std::string_view default_country) {
    std::string digits;
    for (char c : phone)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.rfind("00", 0) == 0)
        digits.erase(0, 2);
    else if (digits.size() == 11 && digits[0] == '0')
        digits.erase(0, 1);
    if (digits.size() == 10) digits = std::string(default_country) + digits;
    return digits.size() >= 8 && digits.size() <= 15 ? digits : std::string();
}

std::string wa_url(std::string_view phone, std::string_view message) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = kWhatsAppPrefix + wa_number(phone) + "?text=";
    for (unsigned char c : message) {
        if (std::isalnum(c) && c < 0x80) {
            out += char(c);
        } else if (c == '_' || c == '.' || c == '-' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string currency_symbol(std::string_view code) {
    for (const auto& c : currencies())
        if (c.code == code) return c.symbol;
    return "";
}

namespace {

// The unpaid and partly paid bills of the company in reading order, each
// handed to `take` with its payment state and its stored date's first 10
// characters. With `late_only`, a bill not yet past its due date is passed
// over before its payment state is worked out.
// The kept state of a bill, read beside its row.
accounting::billwise::PayState kept_state(const Row& r) {
    accounting::billwise::PayState st;
    st.total = r.d("pay_total");
    st.received = r.d("pay_received");
    st.balance = r.d("pay_balance");
    st.state = r.s("pay_state");
    st.label = accounting::billwise::label(st.state);
    st.currency = r.s("pay_currency");
    return st;
}

constexpr const char* kKeptColumns =
    "s.total AS pay_total, s.received AS pay_received, s.balance AS pay_balance, s.state AS pay_state, "
    "s.currency AS pay_currency";

// The pending bills from their kept states, in the walk's order, inside one
// read snapshot in which every bill has its kept row. False (nothing taken)
// when the kept states cannot be brought up to date.
template <class Take>
bool walk_kept(Db& db, int64_t company_id, Take take) {
    if (db.in_transaction()) return false;
    // A write landing between keeping the states and reading them drops the
    // rows it touches: the snapshot is checked whole, else kept again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!pay_states::refresh(db, company_id)) return false;
        Transaction snapshot(db, Transaction::Deferred);
        if (!pay_states::complete(db, company_id)) continue;
        for (const auto& r : db.query(
                 std::string("SELECT i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.bill_to_name, "
                             "i.bill_to_phone, c.phone AS customer_phone, ") +
                     kKeptColumns +
                     " FROM bill_pay_states s JOIN invoices i ON i.id = s.bill_id "
                     "LEFT JOIN customers c ON c.id = i.customer_id AND c.company_id = i.company_id "
                     "WHERE s.company_id = ? AND s.kind = 'invoice' AND s.state IN ('unpaid', 'partial') "
                     "ORDER BY s.bill_id",
                 {company_id}))
            take(r, kept_state(r), true);
        for (const auto& r : db.query(
                 std::string("SELECT b.id, b.bill_no, b.bill_date, c.name AS customer_name, "
                             "c.phone AS customer_phone, ") +
                     kKeptColumns +
                     " FROM bill_pay_states s JOIN sales_bills b ON b.id = s.bill_id "
                     "LEFT JOIN customers c ON c.id = b.customer_id AND c.company_id = b.company_id "
                     "WHERE s.company_id = ? AND s.kind = 'sales_bill' AND s.state IN ('unpaid', 'partial') "
                     "ORDER BY s.bill_id",
                 {company_id}))
            take(r, kept_state(r), false);
        snapshot.commit();
        return true;
    }
    return false;
}

// How many pending bills are late, from their kept states and dates alone;
// nothing when the kept states cannot be brought up to date.
template <class Late>
std::optional<int> count_kept(Db& db, int64_t company_id, Late late) {
    if (db.in_transaction()) return std::nullopt;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!pay_states::refresh(db, company_id)) return std::nullopt;
        Transaction snapshot(db, Transaction::Deferred);
        if (!pay_states::complete(db, company_id)) continue;
        int count = 0;
        for (const auto& r : db.query(
                 "SELECT i.invoice_date FROM bill_pay_states s JOIN invoices i ON i.id = s.bill_id "
                 "WHERE s.company_id = ? AND s.kind = 'invoice' AND s.state IN ('unpaid', 'partial') "
                 "UNION ALL SELECT b.bill_date FROM bill_pay_states s JOIN sales_bills b ON b.id = s.bill_id "
                 "WHERE s.company_id = ? AND s.kind = 'sales_bill' AND s.state IN ('unpaid', 'partial')",
                 {company_id, company_id}))
            if (late(r.at(0).as_text())) ++count;
        snapshot.commit();
        return count;
    }
    return std::nullopt;
}

template <class Take>
void walk_pending(Db& db, int64_t company_id, int credit_days, std::optional<std::chrono::year_month_day> today,
                  bool late_only, Take take) {
    using namespace std::chrono;
    const sys_days now{today ? *today : bill_numbers::today()};

    auto days_of = [&](const std::string& date) {
        auto d = bill_numbers::parse_day(date);
        if (!d || !d->ok()) return 0;
        return int((now - (sys_days(*d) + days(credit_days))).count());
    };
    auto first10 = [](const std::string& stored) { return stored.substr(0, std::min<size_t>(10, stored.size())); };

    if (walk_kept(db, company_id,
                  [&](const Row& r, const accounting::billwise::PayState& st, bool invoice) {
                      const std::string date = first10(r.s(invoice ? "invoice_date" : "bill_date"));
                      const int late = days_of(date);
                      if (late_only && late <= 0) return;
                      take(r, st, date, late, invoice);
                  }))
        return;

    // Worked out afresh: a connection inside a transaction, or one that
    // cannot write the kept states.
    accounting::billwise::Index index(db, company_id);

    // Invoices: the goods of all of them in one grouped pass, summed the way
    // the invoice store sums one invoice, so the totals agree to the bit.
    std::unordered_map<int64_t, double> goods;
    for (const auto& g : db.query(
             "SELECT it.invoice_id, TOTAL(COALESCE(it.taxable_value, 0) + COALESCE(it.cgst_amount, 0) + "
             "COALESCE(it.sgst_amount, 0) + COALESCE(it.igst_amount, 0)) AS goods FROM invoice_items it "
             "WHERE it.invoice_id IN (SELECT id FROM invoices WHERE company_id = ?) GROUP BY it.invoice_id",
             {company_id}))
        goods.emplace(g.i("invoice_id"), g.d("goods"));
    for (const auto& r : db.query(
             "SELECT i.id, i.invoice_no, i.invoice_date, i.invoice_type, i.currency, i.status, i.bill_to_name, "
             "i.bill_to_phone, i.customer_id, i.freight, i.insurance, i.round_off, c.phone AS customer_phone "
             "FROM invoices i LEFT JOIN customers c ON c.id = i.customer_id AND c.company_id = i.company_id "
             "WHERE i.company_id = ? ORDER BY i.id",
             {company_id})) {
        const std::string date = first10(r.s("invoice_date"));
        const int late = days_of(date);
        if (late_only && late <= 0) continue;
        auto g = goods.find(r.i("id"));
        double total = invoice_store::total_from_goods(g == goods.end() ? 0.0 : g->second, r).to_double();
        accounting::billwise::BillFacts facts;
        facts.id = r.i("id");
        if (!r["customer_id"].is_null()) facts.party_id = r.i("customer_id");
        facts.number = r.s("invoice_no");
        facts.party_name = r.s("bill_to_name");
        facts.currency = r.s("currency");
        facts.status = r.s("status");
        auto st = accounting::billwise::invoice_state(index, facts, total);
        if (st.state != "unpaid" && st.state != "partial") continue;
        take(r, st, date, late, true);
    }

    for (const auto& r : db.query(
             "SELECT b.*, c.name AS customer_name, c.phone AS customer_phone FROM sales_bills b "
             "LEFT JOIN customers c ON c.id = b.customer_id AND c.company_id = b.company_id "
             "WHERE b.company_id = ? ORDER BY b.id",
             {company_id})) {
        // Worked out first: a bill whose stored tax rows cannot be read fails
        // the whole list, due or not.
        double total = sales_bill_store::sales_bill_total(r);
        const std::string date = first10(r.s("bill_date"));
        const int late = days_of(date);
        if (late_only && late <= 0) continue;
        auto st = accounting::billwise::sales_bill_state(index, r, total);
        if (st.state != "unpaid" && st.state != "partial") continue;
        take(r, st, date, late, false);
    }
}

}  // namespace

std::vector<PendingRow> pending_rows(Db& db, int64_t company_id, int credit_days,
                                     std::optional<std::chrono::year_month_day> today) {
    std::vector<PendingRow> out;
    walk_pending(db, company_id, credit_days, today, false,
                 [&](const Row& r, const accounting::billwise::PayState& st, const std::string& date, int late,
                     bool invoice) {
                     PendingRow p;
                     if (invoice) {
                         p.kind = r.s("invoice_type") == "domestic" ? "Tax invoice" : "Export invoice";
                         p.number = r.s("invoice_no");
                         p.party = r.s("bill_to_name");
                         p.phone = !r.s("bill_to_phone").empty() ? r.s("bill_to_phone") : r.s("customer_phone");
                         p.url = "/invoices/" + std::to_string(r.i("id"));
                     } else {
                         p.kind = "Sales bill";
                         p.number = r.s("bill_no");
                         p.party = r.s("customer_name");
                         p.phone = r.s("customer_phone");
                         p.url = "/bills/sales/" + std::to_string(r.i("id"));
                     }
                     p.date = date;
                     if (p.party.empty()) p.party = "(no name)";
                     p.currency = st.currency.empty() ? "INR" : st.currency;
                     p.symbol = currency_symbol(p.currency);
                     p.total = r2(st.total);
                     p.balance = r2(st.balance);
                     p.days = late;
                     out.push_back(std::move(p));
                 });

    // Fold each party once, not once per comparison.
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) keys.emplace_back(text::casefold(out[i].party), i);
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        const PendingRow &x = out[a.second], &y = out[b.second];
        if (x.days != y.days) return x.days > y.days;
        if (a.first != b.first) return a.first < b.first;
        return x.number < y.number;
    });
    std::vector<PendingRow> sorted;
    sorted.reserve(out.size());
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

std::vector<CustomerReminder> customer_reminders(const std::vector<PendingRow>& rows, const std::string& company_name) {
    std::vector<CustomerReminder> groups;
    std::vector<std::vector<const PendingRow*>> members;
    std::map<std::pair<std::string, std::string>, size_t> at;
    for (const auto& r : rows) {
        auto key = std::make_pair(text::casefold(r.party), r.currency);
        auto [it, fresh] = at.try_emplace(key, groups.size());
        if (fresh) {
            CustomerReminder g;
            g.party = r.party;
            g.currency = r.currency;
            g.symbol = r.symbol;
            g.days = r.days;
            g.oldest = r.number;
            groups.push_back(std::move(g));
            members.emplace_back();
        }
        members[it->second].push_back(&r);
    }
    for (size_t i = 0; i < groups.size(); ++i) {
        auto& g = groups[i];
        Decimal sum;
        bool first = true;
        for (const PendingRow* r : members[i]) {
            sum += Decimal::from_double(r->balance);
            ++g.count;
            if (g.phone.empty()) g.phone = r->phone;
            if (first || r->days > g.days) {
                g.days = r->days;
                g.oldest = r->number;
            }
            first = false;
        }
        g.balance = r2(sum.to_double());
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.days > b.days; });
    for (auto& g : groups) {
        std::string late = g.days > 0 ? ", the oldest (" + g.oldest + ") is " + std::to_string(g.days) + " day(s) overdue"
                                      : std::string();
        g.message = "Hello " + g.party + ", this is a friendly reminder from " + company_name + ". " +
                    std::to_string(g.count) + " bill(s) totalling " + g.symbol + money(g.balance) + " are pending" +
                    late + ". Please arrange the payment at the earliest. Thank you.";
        g.wa = wa_url(g.phone, g.message);
    }
    return groups;
}

std::map<std::string, double> balance_totals(const std::vector<PendingRow>& rows) {
    std::map<std::string, double> totals;
    for (const auto& r : rows) totals[r.currency] = r2(totals[r.currency] + r.balance);
    return totals;
}

OverdueSummary overdue_summary(Db& db, const Row& company) {
    std::vector<PendingRow> late;
    for (auto& r : pending_rows(db, company.i("id"), 30))
        if (r.days > 0) late.push_back(std::move(r));
    OverdueSummary s;
    s.count = int(late.size());
    s.totals = balance_totals(late);
    auto groups = customer_reminders(late, company.s("company_name"));
    if (groups.size() > 3) groups.resize(3);
    s.top = std::move(groups);
    return s;
}

int overdue_count(Db& db, int64_t company_id, std::optional<std::chrono::year_month_day> today) {
    using namespace std::chrono;
    const sys_days now{today ? *today : bill_numbers::today()};
    // Late as the walk counts it: past its due date at 30 credit days, by
    // the stored date's first 10 characters.
    auto late = [&](const std::string& stored) {
        auto d = bill_numbers::parse_day(stored.substr(0, std::min<size_t>(10, stored.size())));
        if (!d || !d->ok()) return false;
        return (now - (sys_days(*d) + days(30))).count() > 0;
    };
    if (auto kept = count_kept(db, company_id, late)) return *kept;
    int count = 0;
    walk_pending(db, company_id, 30, today, true,
                 [&](const Row&, const accounting::billwise::PayState&, const std::string&, int, bool) { ++count; });
    return count;
}

std::string invoice_share(const Row& invoice, double grand_total, const std::string& company_name) {
    std::string name = invoice.s("bill_to_name");
    if (name.empty()) name = "there";
    std::string message = "Hello " + name + ", your invoice " + invoice.s("invoice_no") + " dated " +
                          invoice.s("invoice_date") + " from " + company_name + " is for " +
                          currency_symbol(invoice.s("currency")) + money(grand_total) + ". The PDF is attached.";
    return wa_url(invoice.s("bill_to_phone"), message);
}

std::string sales_share(const Row& bill, const std::optional<Row>& customer, double total,
                        const std::string& company_name) {
    std::string name = customer ? customer->s("name") : std::string();
    if (name.empty()) name = "there";
    std::string message = "Hello " + name + ", your bill " + bill.s("bill_no") + " dated " + bill.s("bill_date") +
                          " from " + company_name + " is for " + currency_symbol(bill.s("currency")) + money(total) +
                          ". The PDF is attached.";
    return wa_url(customer ? customer->s("phone") : std::string(), message);
}

}  // namespace vl::extras
