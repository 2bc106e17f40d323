#include "documents/dashboard/pending.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <set>
#include <unordered_map>

#include "accounting/billwise/billwise.h"
#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/numbering/numbering.h"
#include "documents/pay_states/pay_states.h"
#include "records/sales_bills/sales_bill_store.h"
#include "records/base/cursor.h"
#include "records/invoices/invoice_store.h"

namespace vl::extras {

namespace {

double r2(double v) {
    double r = rounding::binary_to(v, 2);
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

using Ymd = std::chrono::year_month_day;

// The day number of `today` (this computer's date when not given).
int64_t day_of(std::optional<Ymd> today) {
    return int64_t(std::chrono::sys_days{today ? *today : bill_numbers::today()}.time_since_epoch().count());
}

void end_snapshot(std::unique_ptr<Transaction>& snapshot) {
    if (!snapshot) return;
    try {
        snapshot->commit();
    } catch (const std::exception&) {
        // Only read: nothing to lose when it ends by rolling back.
    }
    snapshot.reset();
}

// A read snapshot in which every bill of the company has its kept payment
// state; nothing when the kept states cannot be brought up to date (a
// connection inside a transaction, or one that cannot write them).
std::unique_ptr<Transaction> kept_snapshot(Db& db, int64_t company_id) {
    if (db.in_transaction()) return nullptr;
    // A write landing between keeping the states and reading them drops the
    // rows it touches: the snapshot is checked whole, else kept again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto snapshot = std::make_unique<Transaction>(db, Transaction::Deferred);
        if (pay_states::complete(db, company_id)) return snapshot;
        end_snapshot(snapshot);
        if (!pay_states::refresh(db, company_id)) return nullptr;
    }
    return nullptr;
}

// The pending bills among the kept states (?1 is the company). The
// partial index idx_bill_pay_states_pending is made for this condition,
// written the same way.
constexpr const char* kPendingWhere = "company_id = ?1 AND state IN ('unpaid', 'partial')";
// The currency as the list shows it.
constexpr const char* kListCurrency = "CASE WHEN currency = '' THEN 'INR' ELSE currency END";

// The list's order in SQL: most overdue first (a bill without a readable
// date counts as due today, ?2 being the day number of that due date), then
// the party folded to one case, then the number, then invoices before sales
// bills and each by id (the order the bills are walked in, which the sort
// keeps among equals). The folded party and the number are kept as the sort
// compares them, byte by byte as SQLite's BINARY collation does. Without an
// undated bill the index gives this order as it stands. A slice read with
// its bills (invoice_store::KeptSlice) comes in the same order.
std::string list_order(bool undated) {
    return std::string(undated ? "COALESCE(due_day, ?2)" : "due_day") + ", party_key, number, kind, bill_id";
}

// An invoice's row as the walk hands it on (a sales bill goes as its record).
struct InvoiceRow {
    const Row& row;
};

template <class Take>
void walk_pending(Db& db, int64_t company_id, int credit_days, std::optional<Ymd> today, bool late_only, Take take) {
    using namespace std::chrono;
    const sys_days now{today ? *today : bill_numbers::today()};

    auto days_of = [&](const std::string& date) {
        auto d = bill_numbers::parse_day(date);
        if (!d || !d->ok()) return 0;
        return int((now - (sys_days(*d) + days(credit_days))).count());
    };
    auto first10 = [](const std::string& stored) { return stored.substr(0, std::min<size_t>(10, stored.size())); };

    accounting::billwise::Index index(db, company_id);

    // Invoices: the goods of all of them in one grouped pass, summed the way
    // the invoice store sums one invoice, so the totals agree to the bit.
    std::unordered_map<int64_t, Decimal> goods;
    invoice_store::each_goods_total(db, company_id, [&](int64_t id, const Decimal& g) { goods.emplace(id, g); });
    for (const auto& r : invoice_store::with_customer_phone(db, company_id)) {
        const std::string date = first10(r.s("invoice_date"));
        const int late = days_of(date);
        if (late_only && late <= 0) continue;
        auto g = goods.find(r.i("id"));
        double total = invoice_store::total_from_goods(g == goods.end() ? Decimal() : g->second, r).to_double();
        accounting::billwise::BillFacts facts;
        facts.id = r.i("id");
        if (!r["customer_id"].is_null()) facts.party_id = r.i("customer_id");
        facts.number = r.s("invoice_no");
        facts.party_name = r.s("bill_to_name");
        facts.currency = r.s("currency");
        facts.status = r.s("status");
        auto st = accounting::billwise::invoice_state(index, facts, Decimal::from_double(total));
        if (st.state != "unpaid" && st.state != "partial") continue;
        take(InvoiceRow{r}, st, date, late);
    }

    // Read whole first: a bill whose stored tax rows cannot be read fails the
    // whole list, due or not.
    for (const auto& b : sales_bill_store::with_customer(db, company_id)) {
        const std::string date = first10(b.bill.bill_date);
        const int late = days_of(date);
        if (late_only && late <= 0) continue;
        auto st = accounting::billwise::sales_bill_state(index, accounting::billwise::facts_of(b.bill), b.bill.total);
        if (st.state != "unpaid" && st.state != "partial") continue;
        take(b, st, date, late);
    }
}

// A kept balance in paise as the list's rounded figure.
double from_paise(int64_t paise) { return r2(double(paise) / 100.0); }

// What a pending row names of its bill: its kind, number, party, phone and
// page.
struct Named {
    std::string kind, number, party, phone, url;
};

// From a bill's columns (an invoice's or a sales bill's, as the queries name
// them).
Named named(const Row& r, bool invoice) {
    if (invoice)
        return {r.s("invoice_type") == "domestic" ? "Tax invoice" : "Export invoice", r.s("invoice_no"),
                r.s("bill_to_name"), !r.s("bill_to_phone").empty() ? r.s("bill_to_phone") : r.s("customer_phone"),
                "/invoices/" + std::to_string(r.i("id"))};
    return {"Sales bill", r.s("bill_no"), r.s("customer_name"), r.s("customer_phone"),
            "/bills/sales/" + std::to_string(r.i("id"))};
}

Named named(const InvoiceRow& r) { return named(r.row, true); }

Named named(const sales_bill_store::BillWithCustomer& b) {
    return {"Sales bill", b.bill.bill_no, b.customer_name, b.customer_phone,
            "/bills/sales/" + std::to_string(b.bill.id)};
}

// One pending row from what it names of its bill and its figures.
PendingRow make_row(Named n, const std::string& date, const std::string& currency, Money total, Money balance,
                    int days) {
    PendingRow p;
    p.kind = std::move(n.kind);
    p.number = std::move(n.number);
    p.party = std::move(n.party);
    p.phone = std::move(n.phone);
    p.url = std::move(n.url);
    p.date = date;
    if (p.party.empty()) p.party = "(no name)";
    p.currency = currency.empty() ? "INR" : currency;
    p.symbol = currency_symbol(p.currency);
    p.total = total;
    p.balance = balance;
    p.days = days;
    return p;
}

// The whole list worked out from every bill, sorted.
std::vector<PendingRow> worked_out(Db& db, int64_t company_id, int credit_days, std::optional<Ymd> today) {
    std::vector<PendingRow> out;
    walk_pending(db, company_id, credit_days, today, false,
                 [&](const auto& r, const accounting::billwise::PayState& st, const std::string& date, int late) {
                     out.push_back(make_row(named(r), date, st.currency, st.total, st.balance, late));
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

// A slice of the pending rows from the kept states (with `late_only`, only
// those due before the pivot): the slice's keys in the list's order, then
// only its bills read in full, in the same order. The store orders the
// slice as list_order does.
std::vector<PendingRow> kept_rows(Db& db, int64_t company_id, int64_t pivot, bool undated, bool late_only,
                                  int64_t limit, int64_t offset) {
    using Slice = invoice_store::KeptSlice;
    Slice slice;
    slice.company_id = company_id;
    slice.bills = late_only ? Slice::Bills::PendingLate : Slice::Bills::Pending;
    slice.order = undated ? Slice::Order::UndatedAtPivot : Slice::Order::DueDay;
    slice.pivot = pivot;
    slice.limit = limit;
    slice.offset = offset;
    const auto kept = invoice_store::kept_states_with_bills(db, slice);
    std::vector<PendingRow> out;
    out.reserve(size_t(std::max<int64_t>(0, limit)));
    for (const auto& k : kept) {
        const bool invoice = k.s("kind") == "invoice";
        // A kept row always has its bill: deleting a bill drops its row.
        if (k[invoice ? "invoice_no" : "bill_no"].is_null()) continue;
        const std::string stored = k.s(invoice ? "invoice_date" : "bill_date");
        out.push_back(make_row(named(k, invoice), stored.substr(0, std::min<size_t>(10, stored.size())),
                               k.s("currency"), rounding::binary(k.d("total")), Money::from_paise(k.i("balance_paise")),
                               k["due_day"].is_null() ? 0 : int(pivot - k.i("due_day"))));
    }
    return out;
}

// The reminder's message and link, from its figures.
void word_reminder(CustomerReminder& g, const std::string& company_name) {
    std::string late =
        g.days > 0 ? ", the oldest (" + g.oldest + ") is " + std::to_string(g.days) + " day(s) overdue" : std::string();
    g.message = "Hello " + g.party + ", this is a friendly reminder from " + company_name + ". " +
                std::to_string(g.count) + " bill(s) totalling " + g.symbol + money(g.balance) + " are pending" + late +
                ". Please arrange the payment at the earliest. Thank you.";
    g.wa = wa_url(g.phone, g.message);
}

}  // namespace

PendingList::PendingList(Db& db, int64_t company_id, int credit_days, std::optional<Ymd> today)
    : db_(db), company_id_(company_id), pivot_(day_of(today) - credit_days) {
    snapshot_ = kept_snapshot(db, company_id);
    if (!snapshot_) {
        // Worked out afresh: a connection inside a transaction, or one that
        // cannot write the kept states.
        all_ = worked_out(db, company_id, credit_days, today);
        count_ = all_->size();
        totals_ = balance_totals(*all_);
        std::set<std::pair<std::string, std::string>> groups;
        for (const auto& r : *all_) {
            if (r.days > 0) ++overdue_;
            groups.emplace(text::casefold(r.party), r.currency);
        }
        groups_ = groups.size();
        return;
    }
    // One pass over the pending bills in the list's order, read from the
    // index alone: the count, the late ones (a due date before the pivot; an
    // undated bill counts as due today, never late), the totals in exact
    // paise, and the reminder groups, each met first at its first bill.
    undated_ = db.scalar(std::string("SELECT EXISTS (SELECT 1 FROM bill_pay_states WHERE ") + kPendingWhere +
                             " AND due_day IS NULL)",
                         {company_id})
                   .as_int() != 0;
    std::map<std::string, int64_t> paise;
    std::unordered_map<std::string, size_t> group_at;
    stored::Cursor c(db,
                     std::string("SELECT party_key, currency, due_day, balance_paise, phone, rowid FROM "
                                 "bill_pay_states WHERE ") +
                         kPendingWhere + " ORDER BY " + list_order(undated_),
                     undated_ ? Params{company_id, pivot_} : Params{company_id});
    std::string key;
    while (c.next()) {
        ++count_;
        const bool dated = !c.is_null(2);
        const int64_t due = dated ? c.integer(2) : pivot_;
        if (dated && due < pivot_) ++overdue_;
        std::string currency = c.text(1);
        if (currency.empty()) currency = "INR";
        const int64_t p = c.integer(3);
        paise[currency] += p;
        // The currency has no NUL: the key splits one way only.
        key = currency;
        key += '\0';
        key += c.text(0);
        auto [it, fresh] = group_at.try_emplace(key, kept_groups_.size());
        if (fresh) {
            Group g;
            g.currency = std::move(currency);
            g.first_row = c.integer(5);
            g.due = due;
            kept_groups_.push_back(std::move(g));
        }
        Group& g = kept_groups_[it->second];
        ++g.count;
        g.paise += p;
        if (g.phone.empty()) g.phone = c.text(4);
    }
    for (const auto& [currency, sum] : paise) totals_[currency] = from_paise(sum);
    groups_ = kept_groups_.size();
}

PendingList::~PendingList() { end_snapshot(snapshot_); }

std::vector<PendingRow> PendingList::rows(size_t first, size_t last) {
    last = std::min(last, count_);
    if (first >= last) return {};
    if (all_) return {all_->begin() + std::ptrdiff_t(first), all_->begin() + std::ptrdiff_t(last)};
    return kept_rows(db_, company_id_, pivot_, undated_, false, int64_t(last - first), int64_t(first));
}

std::vector<CustomerReminder> PendingList::reminders(size_t first, size_t last, const std::string& company_name) {
    last = std::min(last, groups_);
    if (first >= last) return {};
    if (all_) {
        auto groups = customer_reminders(*all_, company_name);
        return {std::make_move_iterator(groups.begin() + std::ptrdiff_t(first)),
                std::make_move_iterator(groups.begin() + std::ptrdiff_t(std::min(last, groups.size())))};
    }
    // A group (a party folded to one case, in one currency) shows its first
    // bill in the list's order (the most overdue: its party's name, its days
    // and number), its count and balance, and the first phone among its
    // bills; the groups come in the order of their first bills. Only the
    // shown groups' first bills are read.
    std::unordered_map<int64_t, std::pair<std::string, std::string>> first_bills;
    constexpr size_t kChunk = 500;
    for (size_t at = first; at < last; at += kChunk) {
        std::string sql = "SELECT rowid, party, number FROM bill_pay_states WHERE rowid IN (";
        Params ids;
        for (size_t i = at; i < std::min(last, at + kChunk); ++i) {
            sql += ids.empty() ? "?" : ", ?";
            ids.emplace_back(kept_groups_[i].first_row);
        }
        for (const auto& r : db_.query(sql + ")", ids)) first_bills[r.i("rowid")] = {r.s("party"), r.s("number")};
    }
    std::vector<CustomerReminder> out;
    out.reserve(last - first);
    for (size_t i = first; i < last; ++i) {
        const Group& k = kept_groups_[i];
        CustomerReminder g;
        const auto& bill = first_bills[k.first_row];
        g.party = bill.first;
        g.oldest = bill.second;
        g.currency = k.currency;
        g.symbol = currency_symbol(g.currency);
        g.phone = k.phone;
        g.count = k.count;
        g.balance = Money::from_paise(k.paise);
        g.days = int(pivot_ - k.due);
        word_reminder(g, company_name);
        out.push_back(std::move(g));
    }
    return out;
}

std::vector<PendingRow> pending_rows(Db& db, int64_t company_id, int credit_days, std::optional<Ymd> today) {
    PendingList list(db, company_id, credit_days, today);
    return list.rows(0, list.size());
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
        Money sum;
        bool first = true;
        for (const PendingRow* r : members[i]) {
            sum += r->balance;
            ++g.count;
            if (g.phone.empty()) g.phone = r->phone;
            if (first || r->days > g.days) {
                g.days = r->days;
                g.oldest = r->number;
            }
            first = false;
        }
        g.balance = sum;
    }
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.days > b.days; });
    for (auto& g : groups) word_reminder(g, company_name);
    return groups;
}

std::map<std::string, double> balance_totals(const std::vector<PendingRow>& rows) {
    std::map<std::string, double> totals;
    for (const auto& r : rows) totals[r.currency] = r2(totals[r.currency] + r.balance.to_double());
    return totals;
}

PendingAlerts pending_alerts(const std::vector<PendingRow>& rows) {
    PendingAlerts a;
    for (const auto& r : rows) {
        if (r.days < -7 || r.days > 0) continue;
        ++a.due_week_count;
        if (r.currency == "INR") a.due_week += r.balance.to_double();
    }
    for (const auto& r : rows)
        if (r.days > 0) {
            ++a.late;
            if (!a.worst || r.days > a.worst->days) a.worst = r;
        }
    return a;
}

PendingAlerts pending_alerts(Db& db, int64_t company_id, int credit_days, std::optional<Ymd> today) {
    auto snapshot = kept_snapshot(db, company_id);
    if (!snapshot) return pending_alerts(worked_out(db, company_id, credit_days, today));
    const int64_t pivot = day_of(today) - credit_days;
    PendingAlerts a;
    // Due this week: days overdue from -7 to 0, an undated bill among them,
    // summed in the list's order as the rows were.
    for (const auto& r : db.query(
             std::string("SELECT ") + kListCurrency +
                 " AS cur, balance_paise FROM "
                 "bill_pay_states WHERE " +
                 kPendingWhere + " AND (due_day BETWEEN ?2 AND ?2 + 7 OR due_day IS NULL) ORDER BY " + list_order(true),
             {company_id, pivot})) {
        ++a.due_week_count;
        if (r.s("cur") == "INR") a.due_week += from_paise(r.i("balance_paise"));
    }
    a.late =
        int(db.scalar(std::string("SELECT COUNT(*) FROM bill_pay_states WHERE ") + kPendingWhere + " AND due_day < ?2",
                      {company_id, pivot})
                .as_int());
    if (a.late > 0) {
        // The first late bill of the list: the most overdue.
        auto worst = kept_rows(db, company_id, pivot, false, true, 1, 0);
        if (!worst.empty()) a.worst = std::move(worst.front());
    }
    end_snapshot(snapshot);
    return a;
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

int overdue_count(Db& db, int64_t company_id, std::optional<Ymd> today) {
    // Late as the list counts it: past its due date at 30 credit days, by
    // the stored date's first 10 characters.
    if (auto snapshot = kept_snapshot(db, company_id)) {
        const int count = int(
            db.scalar(std::string("SELECT COUNT(*) FROM bill_pay_states WHERE ") + kPendingWhere + " AND due_day < ?2",
                      {company_id, day_of(today) - 30})
                .as_int());
        end_snapshot(snapshot);
        return count;
    }
    int count = 0;
    walk_pending(db, company_id, 30, today, true,
                 [&](const auto&, const accounting::billwise::PayState&, const std::string&, int) { ++count; });
    return count;
}

std::string invoice_share(const Row& invoice, Money grand_total, const std::string& company_name) {
    std::string name = invoice.s("bill_to_name");
    if (name.empty()) name = "there";
    std::string message = "Hello " + name + ", your invoice " + invoice.s("invoice_no") + " dated " +
                          invoice.s("invoice_date") + " from " + company_name + " is for " +
                          currency_symbol(invoice.s("currency")) + money(grand_total) + ". The PDF is attached.";
    return wa_url(invoice.s("bill_to_phone"), message);
}

std::string sales_share(const records::SalesBill& bill, const std::optional<records::Party>& customer, Money total,
                        const std::string& company_name) {
    std::string name = customer ? customer->name : std::string();
    if (name.empty()) name = "there";
    std::string message = "Hello " + name + ", your bill " + bill.bill_no + " dated " + bill.bill_date + " from " +
                          company_name + " is for " + currency_symbol(bill.currency) + money(total) +
                          ". The PDF is attached.";
    return wa_url(customer ? customer->phone : std::string(), message);
}

}  // namespace vl::extras
