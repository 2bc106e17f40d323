/*
 * Binds the addresses of the books' screens to their handlers, and holds the handlers for the
 * chart, the ledger list, the ledger form, deletions, new groups and the period kept in the
 * session. A screen that shows figures first brings the postings up to date through
 * synced_company, then loads a Books for the company and turns it into the JSON its template
 * reads. The period set by one request is read back from the session by page_period in later ones.
 * Forms that change ledgers or groups write inside a transaction, and a refusal from the store
 * arrives as an AccountingError that becomes a flashed message.
 */
#include <nlohmann/json.hpp>

#include "accounting/routes/accounting_routes.h"

#include <array>
#include <map>

#include "accounting/books/books.h"
#include "accounting/chart/chart.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/import_books/import_books.h"
#include "accounting/posting/sync.h"
#include "accounting/reports/reports.h"
#include "accounting/routes/screen_store.h"
#include "accounting/routes/screens.h"
#include "core/site/pipeline.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"

namespace vl::accounting {

// The level given with a route is the access it asks for: the two deletions ask for web::Admin,
// the period for web::SignedIn, and the rest for web::OwnerLevel. A new route must choose its
// level here, since the handlers make no check of it themselves.
void register_accounting_routes(web::App& app) {
    using namespace screens;
    app.get("/accounting", "accounting_home", web::OwnerLevel, home);
    app.get("/accounting/ledgers", "acc_ledgers", web::OwnerLevel, chart);
    app.get("/ledgers", "ledgers_list", web::OwnerLevel, ledgers_list);
    // One endpoint name belongs to one pattern: the new-ledger address has its own.
    app.route("GET,POST", "/accounting/ledgers/new", "acc_ledger_new", web::OwnerLevel, ledger_edit);
    // Shares its handler with the new-ledger address. ledger_edit tells the two apart by whether
    // lid is among the address arguments, so renaming it here without changing the handler would
    // turn edits into new ledgers.
    app.route("GET,POST", "/accounting/ledgers/<int:lid>/edit", "acc_ledger_edit", web::OwnerLevel, ledger_edit);
    app.post("/accounting/ledgers/<int:lid>/delete", "acc_ledger_delete", web::Admin, ledger_delete);
    app.post("/accounting/groups/new", "acc_group_new", web::OwnerLevel, group_new);
    app.route("GET,POST", "/accounting/vouchers/new", "acc_voucher_new", web::OwnerLevel, voucher_new);
    app.get("/accounting/vouchers/<int:vid>", "acc_voucher_view", web::OwnerLevel, voucher_view);
    app.route("GET,POST", "/accounting/vouchers/<int:vid>/edit", "acc_voucher_edit", web::OwnerLevel, voucher_edit);
    app.post("/accounting/vouchers/<int:vid>/delete", "acc_voucher_delete", web::Admin, voucher_delete);
    app.post("/accounting/vouchers/<int:vid>/rate", "acc_voucher_rate", web::OwnerLevel, voucher_rate);
    // The key is free text to the router; the report screen looks it up among the known reports
    // and answers 404 for others.
    app.get("/accounting/report/<key>", "acc_report", web::OwnerLevel, report);
    // One segment holds the report and the format: /accounting/export/trial_balance.pdf
    app.get("/accounting/export/<file>", "acc_report_export", web::OwnerLevel, report_export);
    // Stores nothing but two dates in the caller's own session, so it touches no books.
    app.post("/accounting/period", "acc_period", web::SignedIn, period);
    // The import engine writes a Tally file's ledgers, masters and vouchers
    // through the books' own writer, which it knows only by its port.
    app.settings().services.provide(std::make_shared<exchange::BooksWriters>(exchange::BooksWriters{make_import_books}),
                                    "the books");
}

namespace screens {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Ledgers whose code says they were made by a person or on the fly for a
// bill; system and party ledgers are never offered for deletion.
bool deletable_code(const std::string& code) {
    // rfind with position 0 can match only at the very start, which makes these prefix tests: a
    // code that merely contains one of the words further on does not pass.
    return code.empty() || code.rfind(codes::expense, 0) == 0 || code.rfind(codes::debtor, 0) == 0 ||
           code.rfind(codes::creditor, 0) == 0;
}

// One choice above the ledger list. The key is what the address carries in its group argument, and
// groups holds group codes whose whole subtrees belong to the choice; an empty list means no
// restriction, not an empty result.
struct LedgerFilter {
    const char* key;
    const char* label;
    std::vector<const char*> groups;
};
// The first entry is the fallback of ledgers_list for a missing or unknown key, so the
// unrestricted one must stay first. The array size must follow the number of entries: a spare slot
// would hold a null key, which the comparison with the address would then read.
const std::array<LedgerFilter, 6> kLedgerFilters = {{
    {"all", "All ledgers", {}},
    {"customers", "Customers (Sundry Debtors)", {"debtors"}},
    {"suppliers", "Suppliers (Sundry Creditors)", {"creditors"}},
    {"bank", "Bank", {"bank", "bank_od"}},
    {"expenses", "Expenses", {"direct_exp", "indirect_exp", "purchases"}},
    {"income", "Income", {"sales", "direct_inc", "indirect_inc"}},
}};

// Collects the ids of the filter's groups and their subgroups; overlapping subtrees leave an id in
// the set once, and a code the books lack adds nothing. The result is empty both for an
// unrestricted filter and for one whose groups are missing, so callers must test f.groups to tell
// the two apart.
std::set<int64_t> filter_groups(const Books& books, const LedgerFilter& f) {
    std::set<int64_t> out;
    for (const char* code : f.groups)
        if (const GroupRecord* g = books.group_by_code(code)) out.merge(books.subtree(g->id));
    return out;
}

// The pointers lead into books.groups, so the result must not outlive the Books or a change to
// that list. Names that differ only in letter case keep the order they have in the books.
std::vector<const GroupRecord*> groups_by_name(const Books& books) {
    std::vector<const GroupRecord*> out;
    for (const auto& g : books.groups) out.push_back(&g);
    std::stable_sort(out.begin(), out.end(), [](auto* a, auto* b) {
        return text::casefold(a->name) < text::casefold(b->name);
    });
    return out;
}

// A next in the posted form wins over one in the address, even when it is empty. A target that
// safe_next refuses comes back as empty text, which the callers replace with the chart's address.
std::string safe_next_of(Request& req) {
    std::string next = req.has_form("next") ? req.form("next") : req.query("next");
    return safe_next(next) ? next : "";
}

// Templates take an empty text as shown: a blank value is passed as null so
// that its section stays closed.
// The ledger form; `typed` holds the posted fields after a refusal.
Response ledger_form(Request& req, Books& books, const LedgerRecord* ledger, const Json& typed) {
    // The selected group is settled in three steps, later ones winning: the default (indirect
    // expenses, or the group named in the address by id or code), then the ledger's own group,
    // then the group posted with a refused form.
    Json groups = Json::array();
    std::string wanted = req.query("group");
    int64_t default_group = 0;
    if (const GroupRecord* g = books.group_by_code("indirect_exp")) default_group = g->id;
    for (const GroupRecord* g : groups_by_name(books)) {
        if (!wanted.empty() && (wanted == std::to_string(g->id) || wanted == g->code)) default_group = g->id;
    }
    int64_t chosen = ledger ? ledger->group_id : default_group;
    if (typed.is_object() && typed.contains("group_id")) {
        // Compared as text, so a posted value that is no number matches no group and leaves the
        // earlier choice standing instead of failing in a conversion.
        std::string t = typed["group_id"].get<std::string>();
        for (const auto& g : books.groups)
            if (std::to_string(g.id) == t) chosen = g.id;
    }
    for (const GroupRecord* g : groups_by_name(books))
        groups.push_back({{"id", g->id}, {"name", g->name}, {"selected", g->id == chosen}});
    Json shown;
    if (typed.is_object()) {
        shown = typed;
    } else if (ledger) {
        // An opening balance is stored signed, debit above zero and credit below. The form splits
        // it into a size and a side: -1500 is shown as 1500 with cr, and ledger_edit puts the sign
        // back on saving.
        const double opening = ledger->opening.to_double();
        shown = {{"name", ledger->name},
                 {"opening", plain_amount(std::fabs(opening))},
                 {"opening_side", opening < 0 ? "cr" : "dr"},
                 {"gstin", ledger->gstin},
                 {"notes", ledger->notes}};
    } else {
        shown = {{"name", ""}, {"opening", ""}, {"opening_side", "dr"}, {"gstin", ""}, {"notes", ""}};
    }
    // Set after the three branches so that it holds for posted, stored and blank fields alike.
    // Whatever is not exactly cr counts as debit, the same rule ledger_edit uses when it signs the
    // amount.
    shown["side_cr"] = shown.value("opening_side", "") == "cr";
    Json ctx = {{"ledger", ledger ? Json{{"id", ledger->id}, {"name", ledger->name}} : Json(nullptr)},
                {"groups", groups},
                {"default_group", default_group},
                {"next", safe_next_of(req)},
                {"initial_stock", money_text(books.initial_stock.to_double())},
                {"form", shown},
                {"action", ledger ? "/accounting/ledgers/" + std::to_string(ledger->id) + "/edit"
                                  : std::string("/accounting/ledgers/new")},
                {"page_title", translate(req, ledger ? "Edit ledger" : "New ledger")}};
    return web::render(req, "acc_ledger_form.html", ctx);
}

}  // namespace

// The order matters: the warning lists what the sync could not post, so it must come after it.
// Callers build their Books from the returned row only afterwards, so that they load the postings
// the sync has just written.
Row synced_company(Request& req) {
    Row company = need_company(req);
    sync(req.db(), company);
    warn_unposted(req, company.i("id"));
    return company;
}

// Flashes a warning for documents left out of the books. A request that wants JSON gets none, and
// the list is not read for it.
void warn_unposted(Request& req, int64_t company_id) {
    if (req.wants_json()) return;
    static const std::map<std::string, std::string> kNames = {
        {"invoice", "invoice"},
        {"sales_bill", "sales bill"},
        {"purchase_entry", "purchase"},
        {"purchase_bill", "purchase bill"},
        {"purchase_paid", "payment of purchase bill"},
        {"customer_payment", "customer payment"},
        {"bill_paid", "payment of bill"},
        {"supplier_payment", "supplier payment"},
        {"expense", "expense"},
        {"export_realization", "export realisation"},
        {"gst_note", "note"}};
    const auto list = unposted(req.db(), company_id);
    constexpr size_t kShown = 3;
    // Names the first three documents and sums up the rest: with five left out, three messages are
    // followed by one that says 2 more.
    for (size_t i = 0; i < list.size() && i < kShown; ++i) {
        const Unposted& u = list[i];
        auto it = kNames.find(u.kind);
        // A kind without an entry in the table is shown by its raw name, and a document without a
        // number by its id, as in #42.
        std::string what = (it == kNames.end() ? u.kind : it->second) + " " +
                           (u.number.empty() ? "#" + std::to_string(u.id) : text::clip(u.number));
        web::flash(req, "The books leave out " + what + ": its amounts are too large to post. Correct or delete it.",
                   "warning");
    }
    if (list.size() > kShown)
        web::flash(req, "The books leave out " + std::to_string(list.size() - kShown) + " more documents for the same "
                        "reason.", "warning");
}

// Settles the period of a screen from the address arguments, the period kept in the session and
// today's date. Dates that report_period refuses end the request with a 400 that carries its
// message.
Period page_period(Request& req) {
    std::optional<Period> kept;
    Json stored = req.session().get("acc_period");
    // The object test must come first, because value() throws on JSON of another type. A missing
    // date reads as null and fails the string test, so a half-stored period is ignored as a whole.
    if (stored.is_object() && stored.value("start", Json()).is_string() && stored.value("end", Json()).is_string())
        kept = Period{stored["start"].get<std::string>(), stored["end"].get<std::string>()};
    try {
        return report_period(req.query("fy"), req.query("start"), req.query("end"), kept, today());
    } catch (const PeriodError& e) {
        web::abort(400, e.what());
    }
}

// Keeps the chosen period for the session, where page_period finds it. Dates that are refused
// leave the earlier period in place.
Response period(Request& req) {
    auto chosen = chosen_period(req.form("start"), req.form("end"));
    if (!chosen) return Response::json_error("Choose valid From and To dates (To on or after From).", 400);
    req.session().set("acc_period", Json{{"start", chosen->start}, {"end", chosen->end}});
    return Response::json({{"ok", true}, {"start", chosen->start}, {"end", chosen->end}});
}

// ---------------------------------------------------------------- ledgers

Response chart(Request& req) {
    Row company = synced_company(req);
    Books books(req.db(), company);
    Json rows = Json::array();
    // Group rows with their nature; ledger rows with their opening balance and a link to their form.
    for (const ReportRow& r : chart_of_accounts(books)) {
        // Text of one cell, empty when the row is short or the cell holds nothing. The tests for
        // none and text must precede the last line, since std::get throws when the cell holds
        // another kind of value.
        auto text = [&](size_t i) {
            if (i >= r.cells.size() || is_none(r.cells[i])) return std::string();
            if (is_text(r.cells[i])) return std::get<std::string>(r.cells[i]);
            return money_dc(std::get<double>(r.cells[i]));
        };
        rows.push_back({{"name", text(0)},
                        {"nature", opt(text(1))},
                        {"opening", text(2)},
                        {"indent", r.level * 1.2},
                        {"is_group", r.group.has_value()},
                        {"href", r.ledger ? Json("/accounting/ledgers/" + std::to_string(r.ledger->id) + "/edit")
                                          : Json(nullptr)}});
    }
    Json groups = Json::array();
    for (const GroupRecord* g : groups_by_name(books)) groups.push_back({{"id", g->id}, {"name", g->name}});
    Json masters = Json::array();
    for (const auto& m : screens::masters(req.db(), company.i("id")))
        masters.push_back({{"kind", m.kind}, {"name", m.name}, {"parent", m.parent}, {"extra", m.extra}});
    Json ctx = {{"rows", rows},
                {"groups", groups},
                {"masters", masters},
                {"has_masters", !masters.empty()},
                {"opening_difference", money_dc(books.opening_total().to_double())},
                {"initial_stock", money_text(books.initial_stock.to_double())},
                {"page_title", translate(req, "Chart of accounts")}};
    return web::render(req, "acc_ledgers.html", ctx);
}

Response ledgers_list(Request& req) {
    Row company = synced_company(req);
    Period p = page_period(req);
    Books books(req.db(), company);
    std::string chosen = req.query("group");
    // Points into the static filter table, which lets the loop below recognise the chosen filter
    // by its address.
    const LedgerFilter* filter = &kLedgerFilters[0];
    for (const auto& f : kLedgerFilters)
        if (chosen == f.key) filter = &f;
    auto used = ledgers_with_entries(req.db(), company.i("id"));
    Json filters = Json::array(), counts = Json::object();
    std::set<int64_t> shown_groups;
    // Counts go over the ledgers of the whole company for each filter, whichever one is chosen: a
    // customer's ledger counts under both all and customers. The group set of the chosen filter is
    // kept for the rows below.
    for (const auto& f : kLedgerFilters) {
        auto groups = filter_groups(books, f);
        size_t n = 0;
        for (const auto& l : books.ledgers)
            if (f.groups.empty() || groups.count(l.group_id)) ++n;
        counts[f.key] = n;
        filters.push_back({{"key", f.key}, {"label", f.label}, {"count", n}, {"chosen", &f == filter}});
        if (&f == filter) shown_groups = std::move(groups);
    }
    Json rows = Json::array();
    for (const auto& l : books.ledgers) {  // already by name, letter case ignored
        // The filter's own list is tested first because the unrestricted choice has an empty
        // shown_groups, which would otherwise hide every ledger.
        if (!filter->groups.empty() && !shown_groups.count(l.group_id)) continue;
        const GroupRecord* g = books.group(l.group_id);
        // The balance is the one at the end of the period; its start plays no part. The deletable
        // flag only steers what the list offers: on a deletion the decision lies with
        // delete_ledger.
        rows.push_back({{"id", l.id},
                        {"name", l.name},
                        {"group", g ? g->name : ""},
                        {"gstin", l.gstin},
                        {"balance", money_dc(books.balance(l.id, p.end).to_double())},
                        {"deletable", deletable_code(l.code) && !used.count(l.id)}});
    }
    Json ctx = {{"rows", rows},
                {"has_rows", !rows.empty()},
                {"filters", filters},
                {"counts", counts},
                {"chosen", filter->key},
                {"next", std::string("/ledgers?group=") + filter->key},
                {"start", p.start},
                {"end", p.end},
                {"page_title", translate(req, "Ledgers")}};
    return web::render(req, "ledgers_list.html", ctx);
}

// Serves both the new and the edit address, for showing the form and for saving it. A null ledger
// means a new one throughout.
Response ledger_edit(Request& req) {
    Row company = synced_company(req);
    const int64_t cid = company.i("id");
    Books books(req.db(), company);
    const LedgerRecord* ledger = nullptr;
    if (req.view_args().count("lid")) {
        // Looked up in the books of the current company, so an id they do not hold ends in 404
        // before a form is shown or saved.
        ledger = books.ledger(req.arg_int("lid"));
        if (!ledger) web::abort(404);
    }
    if (req.method() != "POST") return ledger_form(req, books, ledger, nullptr);

    // Keeps the fields as raw text before they are parsed, so a refused form comes back exactly as
    // typed. The names must match those ledger_form builds from a stored ledger.
    Json typed = {{"name", req.form("name")},       {"group_id", req.form("group_id")},
                  {"opening", req.form("opening")}, {"opening_side", req.form("opening_side")},
                  {"gstin", req.form("gstin")},     {"notes", req.form("notes")}};
    try {
        bool ok = true;
        auto opening = typed_amount(req.form("opening"), ok);
        if (!ok) throw AccountingError("Type the opening balance as a number.");
        if (opening && *opening < 0)
            throw AccountingError("Type the opening balance without a minus sign and choose Dr or Cr.");
        // A field that yields no amount without being an error counts as zero. An amount of 2500
        // with cr becomes -2500; the refusal of minus signs above keeps the two ways of saying
        // credit from cancelling out.
        double signed_opening = opening.value_or(0.0) * (req.form("opening_side") == "cr" ? -1 : 1);
        // A group that is not a whole number becomes 0 and is left for save_ledger to judge.
        int64_t group_id = whole_number(req.form("group_id")).value_or(0);
        Transaction tx(req.db(), Transaction::Immediate);
        // The commit is reached only if this returns; an AccountingError skips it and leads to the
        // refused form below.
        save_ledger(req.db(), cid, req.form("name"), group_id, signed_opening,
                    ledger ? std::optional<int64_t>(ledger->id) : std::nullopt,
                    text::ascii_upper(text::trim(req.form("gstin"))), std::string(text::trim(req.form("notes"))));
        tx.commit();
    } catch (const AccountingError& e) {
        web::flash(req, e.what(), "error");
        return ledger_form(req, books, ledger, typed);
    }
    web::flash(req, "Ledger saved.", "ok");
    std::string next = safe_next_of(req);
    return web::redirect(next.empty() ? "/accounting/ledgers" : next);
}

// Uses need_company alone, so a deletion neither syncs the postings nor flashes the left-out
// warnings. Success and refusal end in the same redirect and differ only in the message.
Response ledger_delete(Request& req) {
    Row company = need_company(req);
    try {
        Transaction tx(req.db(), Transaction::Immediate);
        delete_ledger(req.db(), company.i("id"), req.arg_int("lid"));
        tx.commit();
        // Flashed after the commit, so a commit that throws does not leave a message of success
        // behind.
        web::flash(req, "Ledger deleted.", "ok");
    } catch (const AccountingError& e) {
        web::flash(req, e.what(), "error");
    }
    std::string next = safe_next_of(req);
    return web::redirect(next.empty() ? "/accounting/ledgers" : next);
}

// Has no form page of its own: a refusal goes back to the chart with its message, and the typed
// name is not kept.
Response group_new(Request& req) {
    Row company = need_company(req);
    try {
        int64_t parent_id = whole_number(req.form("parent_id")).value_or(0);
        Transaction tx(req.db(), Transaction::Immediate);
        save_group(req.db(), company.i("id"), req.form("name"), parent_id);
        tx.commit();
        web::flash(req, "Group created.", "ok");
    } catch (const AccountingError& e) {
        web::flash(req, e.what(), "error");
    }
    return web::redirect("/accounting/ledgers");
}

}  // namespace screens
}  // namespace vl::accounting
