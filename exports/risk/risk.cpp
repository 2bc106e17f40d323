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
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/site/paging.h"
#include "documents/pay_states/pay_states.h"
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
    r.outstanding = r2(outstanding);
    r.billed = r2(billed);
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

// Every buyer group, or with `only` just the groups of those customers, read
// from their own bills alone (a customer's group holds only the bills that
// name it), before the day's figures are worked out.
std::map<GroupKey, Work> collect(Db& db, const Row& company, const std::vector<int64_t>* only) {
    const int64_t cid = company.i("id");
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
    const bool kept = pay_states::complete(db, cid);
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
            kept_bill.emplace(k.bill.id, KeptState{k.balance, k.state});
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
                       *scoped, accounting::billwise::facts_of(sb), Decimal::from_double(sb.total)));
        std::string currency(text::trim(sb.currency));
        if (currency.empty()) currency = "INR";
        const int64_t id = sb.id;
        auto paid = paid_bill.find(id);
        Bill b{sb.total, st.balance, currency == "INR" ? 1.0 : 0.0, st.state, currency, sb.bill_date,
               paid != paid_bill.end() ? paid->second : "", 30};
        add_bill(w, b);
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
    for (auto& [key, w] : collect(db, company, only)) all.emplace_hint(all.end(), key, finished(w, now));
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
        w.rec.bills = int(r.i("bills"));
        w.rec.late = int(r.i("late"));
        w.outstanding = Decimal::from_text(r.s("outstanding"));
        w.billed = Decimal::from_text(r.s("billed"));
        const nlohmann::json open = nlohmann::json::parse(r.s("foreign_open"));
        for (auto it = open.begin(); it != open.end(); ++it) w.rec.foreign_open[it.key()] = it->get<double>();
        w.open_due = nlohmann::json::parse(r.s("open_due")).get<std::vector<int64_t>>();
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

bool keep_risk(Db& db, const Row& company, const std::vector<int64_t>& customer_ids) {
    if (db.in_transaction()) return false;  // a reader's snapshot or a writer's work: not ours to write into
    // A background import drops the figures of the customers it bills again
    // and keeps the payment states of its bills itself: the figures are
    // worked out from those meanwhile, without waiting for its lock.
    if (long_write_running()) return false;
    if (customer_ids.empty()) return true;
    if (customer_ids.size() > kMostKeptAtOnce) return false;
    const int64_t cid = company.i("id");
    try {
        // A customer's figures are kept only from bills whose payment
        // states are all kept: a later change to any of them then drops the
        // state and, with it, the figures.
        if (!pay_states::refresh(db, cid)) return false;
        Transaction tx(db);
        if (!pay_states::complete(db, cid)) return false;
        Params params{cid};
        std::vector<int64_t> missing;
        for (const auto& r : db.query("SELECT c.id FROM customers c WHERE c.company_id = ?" +
                                          ids_among(customer_ids, params) +
                                          " AND NOT EXISTS (SELECT 1 FROM customer_risk_sums k WHERE "
                                          "k.customer_id = c.id AND k.company_id = c.company_id)",
                                      params))
            missing.push_back(r.i("id"));
        if (missing.empty()) return true;
        for (const auto& [key, w] : collect(db, company, &missing)) {
            if (!w.rec.customer_id) continue;
            nlohmann::json foreign = nlohmann::json::object();
            for (const auto& [code, amount] : w.rec.foreign_open) foreign[code] = amount;
            db.execute("INSERT OR REPLACE INTO customer_risk_sums (customer_id, company_id, bills, late, "
                       "outstanding, billed, foreign_open, open_due) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       {*w.rec.customer_id, cid, int64_t(w.rec.bills), int64_t(w.rec.late), w.outstanding.to_string(),
                        w.billed.to_string(), foreign.dump(), nlohmann::json(w.open_due).dump()});
        }
        tx.commit();
    } catch (const DbError&) {
        // Read-only, or another writer kept the lock past the wait: the
        // figures are worked out this time.
        return false;
    }
    return true;
}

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
              {"outstanding", r.outstanding},
              {"outstanding_text", money(r.outstanding)},
              {"billed", r.billed},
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
