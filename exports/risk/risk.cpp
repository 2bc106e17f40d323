#include "exports/risk/risk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <nlohmann/json.hpp>
#include <unordered_map>
#include <vector>

#include "accounting/billwise/billwise.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/long_write.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/site/paging.h"
#include "documents/pay_states/pay_states.h"
#include "exchange/run/kept_port.h"
#include "exports/shipment/shipment.h"
#include "exports/tracking/document_reads.h"
#include "records/base/stored.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::exports {

using web::Json;
using web::Request;
using web::Response;

namespace {

using GroupKey = std::pair<std::string, std::string>;

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Does "days", "day" or "d" (any case) start at `at` and end at a word boundary?
size_t day_word(std::string_view s, size_t at) {
    for (std::string_view w : {"days", "day", "d"}) {
        if (s.size() - at < w.size()) continue;
        bool same = true;
        for (size_t k = 0; k < w.size() && same; ++k)
            same = std::tolower(static_cast<unsigned char>(s[at + k])) == w[k];
        if (same && (at + w.size() == s.size() || !word_char(s[at + w.size()]))) return w.size();
    }
    return 0;
}

// The first "<1-3 digits><blanks>day(s)|d" of the text, as a regular
// expression search would find it; none when there is none.
std::optional<int> terms_days(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        for (size_t len = 3; len >= 1; --len) {
            if (i + len > s.size()) continue;
            bool digits = true;
            for (size_t k = i; k < i + len && digits; ++k) digits = std::isdigit(static_cast<unsigned char>(s[k]));
            if (!digits) continue;
            size_t at = i + len;
            while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
            if (at < s.size() && day_word(s, at)) return std::stoi(std::string(s.substr(i, len)));
        }
    }
    return std::nullopt;
}

std::string first10(const std::string& s) { return s.substr(0, std::min<size_t>(10, s.size())); }

// A buyer group while its bills are added: the record, its rupee sums and
// the due days (days since 1970-01-01) of its open bills, from which the
// overdue count and the oldest are worked out on the day asked for.
struct Work {
    RiskRecord rec;
    Decimal outstanding, billed;
    std::vector<int64_t> open_due;
};

class Groups {
public:
    explicit Groups(const std::map<int64_t, std::string>& customers) : customers_(customers) {}

    Work& of(const Value& customer_id, const std::string& party_name) {
        if (!customer_id.is_null()) {
            const int64_t id = customer_id.as_int();
            // Most bills name a customer: find its group without building a key.
            if (auto seen = by_customer_.find(id); seen != by_customer_.end()) return *seen->second;
            if (auto c = customers_.find(id); c != customers_.end()) {
                GroupKey key{"c", std::to_string(c->first)};
                auto [it, fresh] = all.try_emplace(key);
                if (fresh) {
                    it->second.rec.key = key;
                    it->second.rec.customer_id = c->first;
                    it->second.rec.name = c->second;
                }
                by_customer_.emplace(id, &it->second);
                return it->second;
            }
        }
        std::string name = text::collapse_spaces(party_name);
        GroupKey key{"n", text::casefold(name)};
        auto [it, fresh] = all.try_emplace(key);
        if (fresh) {
            it->second.rec.key = key;
            it->second.rec.name = name.empty() ? "(no name)" : name;
        }
        return it->second;
    }

    std::map<GroupKey, Work> all;

private:
    const std::map<int64_t, std::string>& customers_;
    std::unordered_map<int64_t, Work*> by_customer_;
};

struct Bill {
    double total = 0, balance = 0, rate = 0;
    std::string state, currency, date, last_paid;
    int credit = 30;
};

void add_bill(Work& w, const Bill& b) {
    RiskRecord& r = w.rec;
    ++r.bills;
    w.billed += Decimal::from_double(b.total) * Decimal::from_double(b.rate);
    std::optional<Date> due;
    if (auto d = iso_date(first10(b.date))) due = std::chrono::sys_days(*d) + std::chrono::days(b.credit);
    if (b.state == "paid") {
        if (due && !b.last_paid.empty() && first10(b.last_paid) > iso(*due)) ++r.late;
    } else if (b.state == "unpaid" || b.state == "partial") {
        if (b.rate != 0)
            w.outstanding += Decimal::from_double(b.balance) * Decimal::from_double(b.rate);
        else
            r.foreign_open[b.currency] =
                r2(Decimal::from_double(r.foreign_open[b.currency]) + Decimal::from_double(b.balance));
        if (due) w.open_due.push_back(std::chrono::sys_days(*due).time_since_epoch().count());
    }
}

void count_overdue(RiskRecord& r, const std::vector<int64_t>& open_due, const Date& today) {
    for (int64_t day : open_due) {
        const Date due{std::chrono::sys_days(std::chrono::days(day))};
        if (days_between(due, today) > 0) {
            ++r.overdue;
            r.oldest = std::max(r.oldest, days_between(due, today));
        }
    }
}

void finish(RiskRecord& r, const Decimal& outstanding, const Decimal& billed) {
    Decimal share = billed.sign() > 0 ? outstanding / billed : Decimal();
    // 35 x share rounded half to even (2.5 -> 2, 17.5 -> 18), worked in decimal.
    long long share_points = *(Decimal(35) * share).round(0, Rounding::half_even).to_int64();
    int score = 100 - std::min(40, 10 * r.late) - std::min(45, 15 * r.overdue) - int(std::min(35LL, share_points));
    if (r.oldest > 90) score -= 10;
    r.score = std::clamp(score, 0, 100);
    for (const auto& l : RISK_LEVELS)
        if (r.score >= l.floor) {
            r.level = l.level;
            r.label = l.label;
            break;
        }
    r.outstanding = rounding::binary(outstanding.to_double());
    r.billed = rounding::binary(billed.to_double());
    if (r.overdue > 0)
        r.tips.push_back(std::to_string(r.overdue) + " bill(s) overdue, the oldest by " + std::to_string(r.oldest) +
                         " days - collect before the next shipment.");
    if (r.late >= 2)
        r.tips.push_back("Paid late " + std::to_string(r.late) + " times - consider advance payment.");
    else if (r.late == 1)
        r.tips.push_back("Paid late once - keep an eye on the due date.");
    if (share >= Decimal::from_parts(5, -1) && outstanding.sign() > 0)
        r.tips.push_back("More than half of the billed amount is still unpaid - ask for part advance.");
    if (r.bills == 0) r.tips.push_back("No bills yet.");
    r.tip = r.tips.empty() ? "Pays on time." : r.tips.front();
}

Response risk_report(Request& req);

}  // namespace

namespace {

int credit_days_of(std::string_view terms, bool export_invoice) {
    if (auto d = terms_days(terms); d && *d >= 1 && *d <= 365) return *d;
    return export_invoice ? 60 : 30;
}

}  // namespace

int credit_days(const Row& invoice) {
    std::string terms = invoice.has("payment_terms") ? invoice.s("payment_terms") : "";
    return credit_days_of(terms, is_export(invoice));
}

namespace {

// What the badges need of a bill's payment state (the books' rule).
struct KeptState {
    KeptState(double b, std::string s) : balance(b), state(std::move(s)) {}
    explicit KeptState(const accounting::billwise::PayState& p) : balance(p.balance.to_double()), state(p.state) {}
    double balance = 0;
    std::string state;
};

// A sales bill added to its group, with its payment state and the last
// payment date of each bill.
void add_sales_bill(Work& w, const docs::SalesBill& sb, const KeptState& st,
                    const std::unordered_map<int64_t, std::string>& paid_bill) {
    std::string currency(text::trim(sb.currency));
    if (currency.empty()) currency = "INR";
    auto paid = paid_bill.find(sb.id);
    Bill b{sb.total.to_double(), st.balance, currency == "INR" ? 1.0 : 0.0, st.state, currency, sb.bill_date,
           paid != paid_bill.end() ? paid->second : "", 30};
    add_bill(w, b);
}

// Every buyer group, or with `only` just the groups of those customers, read
// from their own bills alone (a customer's group holds only the bills that
// name it), before the day's figures are worked out. `states_kept`: the
// caller has just found every bill's payment state kept, inside its own
// transaction, so they are not counted again.
std::map<GroupKey, Work> collect(Db& db, int64_t cid, const std::vector<int64_t>* only, bool states_kept = false) {
    auto customers = docs::customer_names(db, cid);
    std::vector<docs::Invoice> invoices;
    std::vector<docs::SalesBill> sales_bills;
    std::optional<accounting::billwise::Index> scoped;
    // Each bill's payment state as the books work it out is kept with the
    // bill, with its total: when every bill has its kept row the bills are
    // read with them. The badges never fill the rows themselves (they are
    // drawn on forms whose refusals must leave the file as it was); the
    // pages that list bills by state keep them filled.
    // One snapshot for the check and the reads: a write landing between
    // them would drop the rows of the bills it touched.
    std::optional<Transaction> snapshot;
    if (!db.in_transaction()) snapshot.emplace(db, Transaction::Deferred);
    const bool kept = states_kept || pay_states::complete(db, cid);
    std::unordered_map<int64_t, KeptState> kept_invoice, kept_bill;
    if (only) {
        const std::set<int64_t> wanted(only->begin(), only->end());
        std::erase_if(customers, [&](const auto& c) { return !wanted.count(c.first); });
    }
    if (kept) {
        // The invoices' columns in the places live_invoice_terms gives them.
        for (auto& r : invoice_store::live_with_pay_states(db, cid, only)) {
            kept_invoice.emplace(r.at(0).as_int(), KeptState{r.at(11).as_double(), r.at(12).as_text()});
            docs::Invoice inv;
            inv.total = stored::floating(r.at(10).as_double());
            inv.row = std::move(r);
            invoices.push_back(std::move(inv));
        }
        for (auto& k : sales_bill_store::live_with_pay_states(db, cid, only)) {
            kept_bill.emplace(k.bill.id, KeptState{k.balance.to_double(), k.state});
            sales_bills.push_back(std::move(k.bill));
        }
    } else if (only) {
        invoices = docs::live_invoice_terms(db, cid, *only);
        sales_bills = docs::live_sales_bills(db, cid, *only);
        accounting::billwise::Scope scope;
        for (const auto& inv : invoices) {
            scope.invoices.push_back(inv.row.at(0).as_int());
            scope.numbers.push_back(inv.row.at(3).is_null() ? std::string() : inv.row.at(3).as_text());
        }
        for (const auto& sb : sales_bills) {
            scope.sales_bills.push_back(sb.id);
            scope.numbers.push_back(sb.bill_no);
        }
        scoped.emplace(db, cid, scope);
    } else {
        invoices = docs::live_invoice_terms(db, cid);
        sales_bills = docs::live_sales_bills(db, cid);
        scoped.emplace(db, cid);
    }
    if (snapshot) snapshot->commit();
    auto kept_state = [](const std::unordered_map<int64_t, KeptState>& states, int64_t id) {
        auto it = states.find(id);
        // Every bill had its row in this read.
        if (it == states.end()) throw std::logic_error("a bill without its kept payment state");
        return it->second;
    };
    auto last_paid = only ? docs::last_payments(db, cid, *only) : docs::last_payments(db, cid);
    const auto& paid_invoice = last_paid.invoice;
    const auto& paid_bill = last_paid.sales_bill;
    std::unordered_map<int64_t, std::string> realised;
    for (const auto& r : db.query("SELECT invoice_id, MAX(realized_on) AS last FROM export_realizations "
                                  "WHERE company_id = ? GROUP BY invoice_id",
                                  {cid}))
        realised[r.i("invoice_id")] = r.s("last");

    Groups groups(customers);

    // The rows come in id order with their columns at fixed places (see
    // live_invoice_terms); a year of invoices is read by place, not by name.
    enum { ID, CUSTOMER, TYPE, NUMBER, DATE, STATUS, CURRENCY, RATE, BILL_TO, TERMS };
    auto text_of = [](const Value& v) { return v.is_null() ? std::string() : v.as_text(); };
    for (const auto& inv : invoices) {
        const Row& row = inv.row;
        const Value& customer_id = row.at(CUSTOMER);
        const std::string bill_to = row.at(BILL_TO).as_text();
        Work& w = groups.of(customer_id, bill_to);

        accounting::billwise::BillFacts facts;
        if (!row.at(ID).is_null()) facts.id = row.at(ID).as_int();
        if (!customer_id.is_null()) facts.party_id = customer_id.as_int();
        facts.number = text_of(row.at(NUMBER));
        facts.party_name = text_of(row.at(BILL_TO));
        facts.currency = text_of(row.at(CURRENCY));
        facts.status = text_of(row.at(STATUS));
        const KeptState st =
            kept ? kept_state(kept_invoice, *facts.id)
                 : KeptState(accounting::billwise::invoice_state(*scoped, facts, inv.total));

        // As currency_of, booked_rate and is_export read an invoice row.
        std::string currency(text::trim(row.at(CURRENCY).as_text()));
        if (currency.empty()) currency = "INR";
        double rate = 1.0;
        if (currency != "INR") {
            const double r = row.at(RATE).as_double();
            rate = std::isfinite(r) && r > 0 ? r : 0.0;
        }
        std::string type(text::trim(row.at(TYPE).as_text()));
        if (type.empty()) type = "export";
        const bool export_invoice = type == "export" || currency != "INR";

        Bill b{inv.total.to_double(),
               st.balance,
               rate,
               st.state,
               currency,
               row.at(DATE).as_text(),
               "",
               credit_days_of(row.at(TERMS).as_text(), export_invoice)};
        const int64_t id = row.at(ID).as_int();
        auto p = paid_invoice.find(id);
        auto q = realised.find(id);
        b.last_paid = std::max(p != paid_invoice.end() ? first10(p->second) : std::string(),
                               q != realised.end() ? first10(q->second) : std::string());
        add_bill(w, b);
    }
    for (const auto& sb : sales_bills) {
        Work& w = groups.of(sb.customer_id ? Value(*sb.customer_id) : Value(), "");
        const KeptState st =
            kept ? kept_state(kept_bill, sb.id)
                 : KeptState(accounting::billwise::sales_bill_state(
                       *scoped, accounting::billwise::facts_of(sb), sb.total));
        add_sales_bill(w, sb, st, paid_bill);
    }
    for (const auto& [id, name] : customers) {
        GroupKey key{"c", std::to_string(id)};
        auto [it, fresh] = groups.all.try_emplace(key);
        if (fresh) {
            it->second.rec.key = key;
            it->second.rec.customer_id = id;
            it->second.rec.name = name;
        }
    }
    return std::move(groups.all);
}

RiskRecord finished(Work& w, const Date& today) {
    count_overdue(w.rec, w.open_due, today);
    finish(w.rec, w.outstanding, w.billed);
    return std::move(w.rec);
}

std::map<GroupKey, RiskRecord> risk_groups(Db& db, const Row& company, std::optional<Date> today,
                                           const std::vector<int64_t>* only) {
    const Date now = today.value_or(local_today());
    std::map<GroupKey, RiskRecord> all;
    for (auto& [key, w] : collect(db, company.i("id"), only)) all.emplace_hint(all.end(), key, finished(w, now));
    return all;
}

std::map<int64_t, RiskRecord> by_customer_id(std::map<GroupKey, RiskRecord> all) {
    std::map<int64_t, RiskRecord> out;
    for (auto& [key, r] : all)
        if (r.customer_id) out.emplace(*r.customer_id, std::move(r));
    return out;
}

// " AND c.id IN (?, ...)" with the ids added to `params`.
std::string ids_among(const std::vector<int64_t>& ids, Params& params) {
    std::string in;
    for (int64_t id : ids) {
        in += in.empty() ? "?" : ", ?";
        params.emplace_back(id);
    }
    return " AND c.id IN (" + in + ")";
}

// A page of a customer list names at most a few hundred customers; a list
// this long is worked out the old way rather than bound one by one.
constexpr size_t kMostKeptAtOnce = 5000;

// The figures of a kept row (bills, late, outstanding, billed, foreign_open
// and open_due) into `w`, as they were before they were kept.
void read_sums(Work& w, const Row& r) {
    w.rec.bills = int(r.i("bills"));
    w.rec.late = int(r.i("late"));
    w.outstanding = Decimal::from_text(r.s("outstanding"));
    w.billed = Decimal::from_text(r.s("billed"));
    const nlohmann::json open = nlohmann::json::parse(r.s("foreign_open"));
    for (auto it = open.begin(); it != open.end(); ++it) w.rec.foreign_open[it.key()] = it->get<double>();
    w.open_due = nlohmann::json::parse(r.s("open_due")).get<std::vector<int64_t>>();
}

// The records of the company's customers (or of those among `only`) from
// their kept figures, the day's counts worked out for `today`; nothing when
// any of them has no kept row.
std::optional<std::map<int64_t, RiskRecord>> kept_records(Db& db, int64_t cid, const std::vector<int64_t>* only,
                                                          const Date& today) {
    std::map<int64_t, RiskRecord> out;
    Params params{cid};
    std::string among;
    if (only) {
        if (only->empty()) return out;
        if (only->size() > kMostKeptAtOnce) return std::nullopt;
        among = ids_among(*only, params);
    }
    for (const auto& r : db.query("SELECT c.id, c.name, k.customer_id AS kept, k.bills, k.late, k.outstanding, "
                                  "k.billed, k.foreign_open, k.open_due FROM customers c LEFT JOIN "
                                  "customer_risk_sums k ON k.customer_id = c.id AND k.company_id = c.company_id "
                                  "WHERE c.company_id = ?" + among,
                                  params)) {
        if (r["kept"].is_null()) return std::nullopt;
        const int64_t id = r.i("id");
        Work w;
        w.rec.key = {"c", std::to_string(id)};
        w.rec.customer_id = id;
        w.rec.name = r.s("name");
        read_sums(w, r);
        out.emplace(id, finished(w, today));
    }
    return out;
}

}  // namespace

std::map<GroupKey, RiskRecord> customer_risk(Db& db, const Row& company, std::optional<Date> today) {
    return risk_groups(db, company, today, nullptr);
}

std::map<int64_t, RiskRecord> risk_by_customer_id(Db& db, const Row& company) {
    if (auto kept = kept_records(db, company.i("id"), nullptr, local_today())) return std::move(*kept);
    return by_customer_id(risk_groups(db, company, std::nullopt, nullptr));
}

std::map<int64_t, RiskRecord> risk_by_customer_id(Db& db, const Row& company, const std::vector<int64_t>& only) {
    if (auto kept = kept_records(db, company.i("id"), &only, local_today())) return std::move(*kept);
    return by_customer_id(risk_groups(db, company, std::nullopt, &only));
}

namespace {

// Those of `customer_ids` (customers of the company) that have no kept row.
std::vector<int64_t> without_kept(Db& db, int64_t cid, const std::vector<int64_t>& customer_ids) {
    Params params{cid};
    std::vector<int64_t> missing;
    for (const auto& r : db.query("SELECT c.id FROM customers c WHERE c.company_id = ?" +
                                      ids_among(customer_ids, params) +
                                      " AND NOT EXISTS (SELECT 1 FROM customer_risk_sums k WHERE "
                                      "k.customer_id = c.id AND k.company_id = c.company_id)",
                                  params))
        missing.push_back(r.i("id"));
    return missing;
}

// Keeps the figures of customer `customer_id`. Inside the caller's write
// transaction.
void write_one(Db& db, int64_t cid, int64_t customer_id, const Work& w) {
    nlohmann::json foreign = nlohmann::json::object();
    for (const auto& [code, amount] : w.rec.foreign_open) foreign[code] = amount;
    db.execute("INSERT OR REPLACE INTO customer_risk_sums (customer_id, company_id, bills, late, "
               "outstanding, billed, foreign_open, open_due) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               {customer_id, cid, int64_t(w.rec.bills), int64_t(w.rec.late), w.outstanding.to_string(),
                w.billed.to_string(), foreign.dump(), nlohmann::json(w.open_due).dump()});
}

// Keeps the figures of the customers among `groups` that `wanted` names (all
// of them without it). Inside the caller's write transaction.
void write_kept(Db& db, int64_t cid, const std::map<GroupKey, Work>& groups, const std::set<int64_t>* wanted) {
    for (const auto& [key, w] : groups) {
        if (!w.rec.customer_id || (wanted && !wanted->count(*w.rec.customer_id))) continue;
        write_one(db, cid, *w.rec.customer_id, w);
    }
}

}  // namespace

bool keep_risk(Db& db, const Row& company, const std::vector<int64_t>& customer_ids) {
    if (db.in_transaction()) return false;  // a reader's snapshot or a writer's work: not ours to write into
    // A background import drops the figures of the customers it bills again
    // and keeps them itself with each slice: the figures are read from what
    // it kept, or worked out meanwhile, without waiting for its lock.
    if (long_write_running()) return false;
    if (customer_ids.empty()) return true;
    if (customer_ids.size() > kMostKeptAtOnce) return false;
    const int64_t cid = company.i("id");
    try {
        // Mostly a page finds its customers' figures kept: the bills of the
        // whole company are then not counted, twice, for nothing.
        if (without_kept(db, cid, customer_ids).empty()) return true;
        // A customer's figures are kept only from bills whose payment
        // states are all kept: a later change to any of them then drops the
        // state and, with it, the figures.
        if (!pay_states::refresh(db, cid)) return false;
        Transaction tx(db);
        if (!pay_states::complete(db, cid)) return false;
        const std::vector<int64_t> missing = without_kept(db, cid, customer_ids);
        if (missing.empty()) return true;
        write_kept(db, cid, collect(db, cid, &missing, true), nullptr);
        tx.commit();
    } catch (const DbError&) {
        // Read-only, or another writer kept the lock past the wait: the
        // figures are worked out this time.
        return false;
    }
    return true;
}

namespace {

// What a background import's slice found as it began, before it wrote: the
// company's kept figures (right then, as every kept row is) and how far its
// bills went.
struct SliceStart {
    int64_t invoice_max = 0, sales_bill_max = 0;
    int64_t invoices = 0, sales_bills = 0;
    std::unordered_map<int64_t, Row> kept;  // customer id -> its kept row
};

SliceStart slice_start(Db& db, int64_t company_id) {
    SliceStart s;
    s.invoice_max = invoice_store::highest_id(db);
    s.sales_bill_max = sales_bill_store::highest_id(db);
    s.invoices = invoice_store::count(db, company_id, invoice_store::Kind::All);
    s.sales_bills = sales_bill_store::count(db, "sales", company_id);
    for (auto& r : db.query("SELECT customer_id, bills, late, outstanding, billed, foreign_open, open_due FROM "
                            "customer_risk_sums WHERE company_id = ?",
                            {company_id}))
        s.kept.emplace(r.i("customer_id"), std::move(r));
    return s;
}

// Inside a background import's slice, before it commits: keeps the figures
// of the customers the slice billed, so the customer list opened meanwhile
// reads them instead of working them out from a growing pile of bills. A
// customer the slice only gave new sales bills is brought on from its
// figures at the start (`start`) by those bills alone: they come last in a
// customer's bills, after every one its figures were worked out from, so the
// sums run on in the same order a fresh working-out adds them.
void keep_imported_risk(Db& db, int64_t company_id, const SliceStart& start) {
    if (!db.in_transaction()) throw std::logic_error("keep_imported_risk runs inside the writer's transaction");
    // Kept only from bills whose payment states are all kept (see keep_risk);
    // otherwise the pages work the figures out as before. Inside the slice
    // only the import writes, and it keeps the states of its own new bills
    // alone: a bill of before whose state its writes dropped (an edit, a
    // payment) leaves the states incomplete, so every bill of before is as
    // the figures at the start took it, unless it went.
    if (!pay_states::complete(db, company_id)) return;
    std::set<int64_t> missing;
    size_t customers = 0;
    for (const auto& r : db.query("SELECT c.id, k.customer_id AS kept FROM customers c LEFT JOIN "
                                  "customer_risk_sums k ON k.customer_id = c.id AND k.company_id = c.company_id "
                                  "WHERE c.company_id = ?",
                                  {company_id})) {
        ++customers;
        if (r["kept"].is_null()) missing.insert(r.i("id"));
    }
    if (missing.empty()) return;

    const auto new_bills = sales_bill_store::live_with_pay_states_after(db, company_id, start.sales_bill_max);
    const auto invoiced = invoice_store::customers_after(db, company_id, start.invoice_max);
    const std::set<int64_t> new_invoice(invoiced.begin(), invoiced.end());
    std::set<int64_t> billed = new_invoice;
    for (const auto& k : new_bills)
        if (k.bill.customer_id) billed.insert(*k.bill.customer_id);
    // No bill of the company went in the slice.
    const bool none_gone =
        sales_bill_store::count(db, "sales", company_id) ==
            start.sales_bills + sales_bill_store::count_after(db, company_id, start.sales_bill_max) &&
        invoice_store::count(db, company_id, invoice_store::Kind::All) ==
            start.invoices + invoice_store::count_after(db, company_id, start.invoice_max);
    std::vector<int64_t> afresh, grown;
    for (int64_t id : billed) {
        if (!missing.count(id)) continue;
        // A new invoice goes among the customer's invoices, before its sales
        // bills: such a customer is worked out afresh.
        (none_gone && start.kept.count(id) && !new_invoice.count(id) ? grown : afresh).push_back(id);
    }

    if (!grown.empty()) {
        std::unordered_map<int64_t, Work> works;
        for (int64_t id : grown) read_sums(works[id], start.kept.at(id));
        const auto paid = docs::last_payments(db, company_id, grown).sales_bill;
        for (const auto& k : new_bills) {
            if (!k.bill.customer_id) continue;
            auto w = works.find(*k.bill.customer_id);
            if (w != works.end()) add_sales_bill(w->second, k.bill, KeptState{k.balance.to_double(), k.state}, paid);
        }
        for (const auto& [id, w] : works) write_one(db, company_id, id, w);
    }
    if (afresh.empty()) return;
    // A slice of a long list bills most of the buyers: one pass over the
    // company's bills costs less than finding each buyer's among them.
    if (afresh.size() > kMostKeptAtOnce || afresh.size() * 2 > customers) {
        const std::set<int64_t> wanted(afresh.begin(), afresh.end());
        write_kept(db, company_id, collect(db, company_id, nullptr, true), &wanted);
    } else {
        write_kept(db, company_id, collect(db, company_id, &afresh, true), nullptr);
    }
}

// An import's keeper: the payment states of its bills first (the documents'
// keeper, when the program has one), then, as a slice ends, the figures of
// the customers it billed, worked out from those states.
class ImportedRisk : public exchange::KeptKeeper {
public:
    explicit ImportedRisk(std::unique_ptr<exchange::KeptKeeper> states) : states_(std::move(states)) {}
    void keep(Db& db, int64_t company_id) override {
        if (states_) states_->keep(db, company_id);
    }
    void slice_begins(Db& db, int64_t company_id) override {
        if (states_) states_->slice_begins(db, company_id);
        starts_.erase(company_id);
        try {
            starts_.emplace(company_id, slice_start(db, company_id));
        } catch (const std::exception&) {
            // Without it, the slice's customers are worked out afresh.
        }
    }
    void before_commit(Db& db, int64_t company_id) override {
        if (states_) states_->before_commit(db, company_id);
        // Only the start of this slice: without it (a company the slice
        // began writing into) the pages work the figures out.
        auto it = starts_.find(company_id);
        if (it == starts_.end()) return;
        const SliceStart start = std::move(it->second);
        starts_.erase(it);
        try {
            Transaction own(db);
            keep_imported_risk(db, company_id, start);
            own.commit();
        } catch (const DbError&) {
            throw;  // the file refused a write: the import stops as for its own rows
        } catch (const std::exception&) {
            // Rolled back to before it, the states kept: the pages work the figures out.
            log::exception("exports", "The risk figures of imported customers were not kept");
        }
    }

private:
    std::unique_ptr<exchange::KeptKeeper> states_;
    std::map<int64_t, SliceStart> starts_;
};

}  // namespace

namespace {

// The record of a customer in the request's own table, which lives as long as
// the request: the badges of a list read it without copying it.
const RiskRecord* risk_ref(Request& req, int64_t customer_id) {
    using Cache = std::shared_ptr<const std::map<int64_t, RiskRecord>>;
    try {
        if (!req.session().user_id() || customer_id <= 0) return nullptr;
        Cache* kept = req.g_get<Cache>("export_risk");
        if (!kept) {
            Cache made;
            // A page that shows a few customers (a page of the customer
            // list) names them: only their bills are read.
            const auto* shown = req.g_get<std::vector<int64_t>>(site::kShownCustomers);
            if (auto company = current_company(req)) {
                // The customer list keeps the figures of its page; a form
                // drawn again after a refusal writes nothing.
                if (shown && req.method() == "GET") {
                    try {
                        keep_risk(req.db(), *company, *shown);
                    } catch (const std::exception&) {
                        // Worked out below as it always was, failure and all.
                    }
                }
                made = std::make_shared<const std::map<int64_t, RiskRecord>>(
                    shown ? risk_by_customer_id(req.db(), *company, *shown) : risk_by_customer_id(req.db(), *company));
            } else {
                made = std::make_shared<const std::map<int64_t, RiskRecord>>();
            }
            req.g()["export_risk"] = made;
            kept = req.g_get<Cache>("export_risk");
        }
        auto it = (*kept)->find(customer_id);
        if (it == (*kept)->end()) return nullptr;
        return &it->second;
    } catch (const web::Halt&) {
        return nullptr;
    } catch (const std::exception&) {
        log::exception("exports", "Customer risk failed");
        // One failure per request is enough in the log.
        req.g()["export_risk"] = Cache(std::make_shared<const std::map<int64_t, RiskRecord>>());
        return nullptr;
    }
}

}  // namespace

std::optional<RiskRecord> risk_of(Request& req, int64_t customer_id) {
    if (const RiskRecord* r = risk_ref(req, customer_id)) return *r;
    return std::nullopt;
}

std::vector<RiskRecord> report_order(const std::map<GroupKey, RiskRecord>& all) {
    std::vector<RiskRecord> rows;
    for (const auto& [k, r] : all) rows.push_back(r);
    std::stable_sort(rows.begin(), rows.end(), [](const RiskRecord& a, const RiskRecord& b) {
        if (a.score != b.score) return a.score < b.score;
        return text::casefold(a.name) < text::casefold(b.name);
    });
    return rows;
}

Json to_json(const RiskRecord& r) {
    Json foreign = Json::array();
    for (const auto& [code, amount] : r.foreign_open) foreign.push_back({{"currency", code}, {"amount", money(amount)}});
    Json j = {{"customer_id", r.customer_id ? Json(*r.customer_id) : Json(nullptr)},
              {"name", r.name},
              {"bills", r.bills},
              {"late", r.late},
              {"overdue", r.overdue},
              {"oldest", r.oldest},
              {"outstanding", r.outstanding.to_double()},
              {"outstanding_text", money(r.outstanding)},
              {"billed", r.billed.to_double()},
              {"billed_text", money(r.billed)},
              {"foreign_open", foreign},
              {"has_foreign_open", !foreign.empty()},
              {"score", r.score},
              {"level", r.level},
              {"label", r.label},
              {"tips", r.tips},
              {"tip", r.tip}};
    return j;
}

void register_risk_routes(web::App& app) {
    // The figures are kept after the payment states they are worked out
    // from: the import's keeper is the documents' one followed by ours.
    auto& services = app.settings().services;
    if (auto* offered = services.find<exchange::KeptKeepers>()) {
        offered->make = [states = offered->make] { return std::make_unique<ImportedRisk>(states ? states() : nullptr); };
    } else {
        services.provide<exchange::KeptKeepers>(
            std::make_shared<exchange::KeptKeepers>(
                exchange::KeptKeepers{[] { return std::make_unique<ImportedRisk>(nullptr); }}),
            "customer risk");
    }
    app.get("/customers/risk", "customer_risk_report", web::OwnerLevel, risk_report);
    app.template_lambda("risk_level", [](const std::string& text, Request& req) -> std::string {
        auto id = Number(text::trim(text)).to_double();
        if (!id) return {};
        const RiskRecord* r = risk_ref(req, int64_t(*id));
        return r ? r->level : std::string();
    });
    app.template_lambda("risk_of", [](const std::string& text, Request& req) -> std::string {
        auto id = Number(text::trim(text)).to_double();
        if (!id) return {};
        const RiskRecord* r = risk_ref(req, int64_t(*id));
        return r ? translate(req, r->label) + " " + std::to_string(r->score) : std::string();
    });
    // The buyer choices name only the buyers worth a second look.
    app.template_lambda("risk_note", [](const std::string& text, Request& req) -> std::string {
        auto id = Number(text::trim(text)).to_double();
        if (!id) return {};
        const RiskRecord* r = risk_ref(req, int64_t(*id));
        if (!r || r->level == "safe") return {};
        return " - " + translate(req, r->label) + " " + std::to_string(r->score);
    });
}

namespace {

Response risk_report(Request& req) {
    Row company = need_company(req);
    auto rows = report_order(customer_risk(req.db(), company));
    Json list = Json::array();
    std::map<std::string, int> counts;
    for (const auto& r : rows) {
        list.push_back(to_json(r));
        ++counts[r.level];
    }
    Json count_list = Json::array();
    for (const auto& l : RISK_LEVELS)
        count_list.push_back({{"level", l.level}, {"label", l.label}, {"count", counts[l.level]}});
    Json ctx = {{"page_title", translate(req, "Customer risk")},
                {"rows", list},
                {"has_rows", !list.empty()},
                {"counts", count_list}};
    return web::render(req, "customer_risk.html", ctx);
}

}  // namespace

}  // namespace vl::exports
