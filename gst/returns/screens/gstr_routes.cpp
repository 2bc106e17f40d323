/*
 * Answers the GST return pages: the overview of due dates and filings, GSTR-3B, GSTR-9 and the
 * matching of GSTR-2B imports against the books. A handler typically takes the company row,
 * settles the period or year from the query, calls the calculation, and then either renders a
 * template from formatted text or hands back a file. Handlers that change data check their input
 * first, write inside a transaction, commit, and then leave a message and redirect. The period
 * helpers in the middle also serve the GSTR-1 page, which is registered from here.
 */
#include "gst/returns/screens/gstr_routes.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "gst/periods/periods.h"
#include "gst/returns/gstr2b/gstr2b.h"
#include "gst/returns/inward/gstr3b.h"
#include "gst/returns/screens/gstr1_pages.h"
#include "gst/returns/screens/returns_store.h"

namespace vl::gst {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response returns_page(Request& req);
Response frequency_post(Request& req);
Response filed_post(Request& req);
Response gstr3b_page(Request& req);
Response gstr3b_xlsx(Request& req);
// The name is shared with a function further down that takes a Gstr3bResult and builds the page's
// data; the argument type decides which one is meant.
Response gstr3b_json(Request& req);
Response gstr9_page(Request& req);
Response gstr9_json(Request& req);
Response gstr9_xlsx(Request& req);
Response gstr2b_page(Request& req);
Response gstr2b_import(Request& req);
Response gstr2b_delete(Request& req);

}  // namespace

void register_gstr_routes(web::App& app) {
    app.get("/gst/returns", "gst_returns", web::OwnerLevel, returns_page);
    app.post("/gst/returns/frequency", "gst_frequency", web::OwnerLevel, frequency_post);
    app.post("/gst/returns/filed", "gst_filed", web::OwnerLevel, filed_post);
    register_gstr1_pages(app);  // gst_gstr1, gst_gstr1_json, gst_gstr1_xlsx
    app.get("/gst/gstr3b", "gst_gstr3b", web::OwnerLevel, gstr3b_page);
    app.get("/gst/gstr3b.xlsx", "gst_gstr3b_xlsx", web::OwnerLevel, gstr3b_xlsx);
    app.get("/gst/gstr3b.json", "gst_gstr3b_json", web::OwnerLevel, gstr3b_json);
    app.get("/gst/gstr9", "gst_gstr9", web::OwnerLevel, gstr9_page);
    app.get("/gst/gstr9.json", "gst_gstr9_json", web::OwnerLevel, gstr9_json);
    app.get("/gst/gstr9.xlsx", "gst_gstr9_xlsx", web::OwnerLevel, gstr9_xlsx);
    app.get("/gst/gstr2b", "gst_gstr2b", web::OwnerLevel, gstr2b_page);
    // The handler reads the posted file through `req.file`, so this route is the one registered
    // with uploads switched on.
    app.post("/gst/gstr2b/import", "gst_gstr2b_import", web::OwnerLevel, gstr2b_import, {.uploads = true});
    // Deleting an import asks for a different access level from the other routes here. The name
    // `import_id` in the path must stay the same as the one the handler passes to `arg_int`.
    app.post("/gst/gstr2b/<int:import_id>/delete", "gst_gstr2b_delete", web::Admin, gstr2b_delete);
}

// ---- shared by the period pages -------------------------------------------------

std::string chosen_period(Request& req, const Row& company) {
    // Returns a key that `period_bounds` accepts, which lets callers pass it on to the
    // calculations and to `period_choices` without checking it again. An absent and an empty
    // `period` are treated alike.
    std::string period = req.query("period");
    if (period.empty()) period = previous_period(company_frequency(company));
    try {
        // Called only for the exception it throws on a bad key; the bounds themselves are not used
        // here.
        period_bounds(period);
    } catch (const std::invalid_argument&) {
        web::abort(400, kChooseReturnPeriod);
    }
    return period;
}

// Lists the current period and twelve recent ones, with `chosen` marked. `chosen` must already be
// a valid key, because its label comes from `period_bounds`, which throws otherwise.
Json period_choices(const Row& company, const std::string& chosen) {
    Json list = Json::array();
    bool found = false;
    // The period under way comes first, so this month's figures can be read
    // (and sent) before its returns fall due.
    const std::string frequency = company_frequency(company);
    std::vector<std::string> periods = recent_periods(frequency, 12);
    periods.insert(periods.begin(), current_period(frequency));
    for (const auto& p : periods) {
        found = found || p == chosen;
        list.push_back({{"key", p}, {"label", period_bounds(p).label}, {"selected", p == chosen}});
    }
    // Covers a period older than the list and a key of the other frequency, such as a quarter
    // asked for by a company that files monthly. Without this entry the picker would have nothing
    // selected and would not show the period on the page.
    if (!found) list.insert(list.begin(), Json{{"key", chosen}, {"label", period_bounds(chosen).label}, {"selected", true}});
    return list;
}

Json return_head(const std::string& name, const std::string& path, const std::string& field, const std::string& key,
                 const std::string& title, Json choices, bool json_first) {
    // `is_year` follows from the field name alone, so a page that picks a financial year has to
    // pass exactly "fy" as `field`.
    return {{"name", name},   {"path", path},       {"field", field},
            {"key", key},     {"title", title},     {"choices", std::move(choices)},
            {"is_year", field == "fy"}, {"json_first", json_first}};
}

// Passes the amount on as decimal text rather than as a double, so no binary rounding comes in
// before it is formatted.
std::string shown(const Decimal& d) { return money(d.to_string()); }

namespace {

// The sentence spells out the limit, while the check in `gstr2b_import` compares with
// kGstr2bMaxBytes; change the two together.
const char* const kBigFile = "That file is too big (30 MB at most).";

Json heads_json(const Gstr3bHeads& h) { return {{"igst", shown(h.igst)}, {"cgst", shown(h.cgst)}, {"sgst", shown(h.sgst)}}; }

// ---- the returns overview ---------------------------------------------------------

Response returns_page(Request& req) {
    // Shows two things side by side: a grid of the six recent periods with GSTR-1 and GSTR-3B for
    // each, and the list of reminders. Both are worked out from the one `today` taken here, so a
    // request that runs over midnight cannot mix two dates.
    Row company = need_company(req);
    const int64_t cid = company.i("id");
    const std::string frequency = company_frequency(company);
    const Date today = gst::today();
    using namespace std::chrono;
    // Months before the company existed are listed but owe nothing.
    const std::optional<Date> first = first_return_day(req.db(), company);
    Json rows = Json::array();
    for (const auto& p : recent_periods(frequency, 6, today)) {
        // A period is owed when it ends on or after the first return day, so a company starting on
        // 10 June owes June but not May. When no first day is known, every listed period counts as
        // owed.
        const bool owed = !first || sys_days{period_bounds(p).end} >= sys_days{*first};
        Json returns = Json::array();
        for (std::string_view type : {GSTR1, GSTR3B}) {
            const Date due = due_date(type, p, frequency, company.s("gst_state"));
            // Whole calendar days until the due date: 0 on the day itself and -1 the day after, so
            // a return becomes overdue only once its due date has passed.
            const int days = int((sys_days{due} - sys_days{today}).count());
            // Empty text means not filed; both `overdue` and `is_filed` below rest on that.
            const std::string filed = filed_on(req.db(), cid, type, p);
            returns.push_back({{"type", std::string(type)},
                               {"name", return_name(type)},
                               {"due", iso(due)},
                               {"days", days},
                               {"overdue", owed && days < 0 && filed.empty()},
                               {"filed", filed},
                               {"is_filed", !filed.empty()},
                               {"is_gstr1", type == GSTR1}});
        }
        rows.push_back({{"period", p}, {"label", period_bounds(p).label}, {"returns", std::move(returns)}});
    }
    Json reminders_json = Json::array();
    for (const auto& r : reminders(req.db(), company, today))
        reminders_json.push_back({{"type", r.type},
                                  {"name", r.name},
                                  {"period", r.period},
                                  {"label", r.label},
                                  {"due", r.due},
                                  {"days", r.days},
                                  {"status", r.status},
                                  {"overdue", r.status == "overdue"}});
    Json ctx = {{"rows", rows},
                {"frequency", frequency},
                {"is_monthly", frequency == "monthly"},
                {"is_quarterly", frequency == "quarterly"},
                {"reminders", reminders_json},
                {"has_reminders", !reminders_json.empty()},
                {"page_title", translate(req, "GST returns")}};
    return web::render(req, "gst_returns.html", ctx);
}

Response frequency_post(Request& req) {
    Row company = need_company(req);
    const std::string frequency = req.f("frequency");
    // Only these two words are accepted, so the posted text can be stored and also placed in the
    // message below as it stands.
    if (frequency != "monthly" && frequency != "quarterly") web::abort(400, "Choose monthly or quarterly.");
    Db& db = req.db();
    Transaction tx(db);
    set_frequency(db, company.i("id"), frequency);
    // Committed before the message is set: if the commit throws, the user is not told that the
    // change was made.
    tx.commit();
    web::flash(req, "Returns are now filed " + frequency + ".", "ok");
    return web::redirect_to(req, "gst_returns");
}

// Marks a return as filed or takes the mark back. Type and period are both checked before the
// transaction opens, and the bounds are kept because their label goes into the message.
Response filed_post(Request& req) {
    Row company = need_company(req);
    const std::string type = req.f("return_type");
    const std::string period = req.f("period");
    if (type != GSTR1 && type != GSTR3B) web::abort(400);
    PeriodBounds bounds;
    try {
        bounds = period_bounds(period);
    } catch (const std::invalid_argument&) {
        web::abort(400);
    }
    Db& db = req.db();
    Transaction tx(db);
    // Any text in `undo` takes the mark away, whatever it says; an absent or empty field means
    // mark as filed.
    if (!req.f("undo").empty()) {
        unmark_filed(db, company.i("id"), type, period);
        tx.commit();
        web::flash(req, "Marked as not filed.", "ok");
    } else {
        // The filing date recorded is today's, not one entered by the user, so a return filed last
        // week and marked now carries the day of marking.
        mark_filed(db, company.i("id"), type, period, iso(gst::today()));
        tx.commit();
        web::flash(req, return_name(type) + " for " + bounds.label + " marked as filed.", "ok");
    }
    // Only a page of this program: back_url never names another site.
    return web::redirect(web::back_url(req, web::url_for("gst_returns")));
}

// ---- GSTR-3B ------------------------------------------------------------------------

Json gstr3b_json(const Gstr3bResult& r) {
    // Turns the calculated return into the data of the GSTR-3B page. Amounts become display text
    // such as 1,234.50 and can no longer be added up, so any new total belongs in the calculation
    // or must be summed before this point. The counts stay numbers.
    Json unreg = Json::array();
    for (const auto& u : r.unregistered)
        unreg.push_back({{"pos", u.pos}, {"taxable", shown(u.taxable)}, {"igst", shown(u.igst)}});
    return {
        {"period", r.period},
        {"label", r.label},
        {"start", r.start},
        {"end", r.end},
        {"outward",
         {{"taxable", shown(r.outward.taxable)},
          {"igst", shown(r.outward.igst)},
          {"cgst", shown(r.outward.cgst)},
          {"sgst", shown(r.outward.sgst)},
          {"cess", shown(r.outward.cess)}}},
        {"zero_rated", {{"taxable", shown(r.zero_rated.taxable)}, {"igst", shown(r.zero_rated.igst)}}},
        {"nil_rated", shown(r.nil_rated)},
        {"unregistered", unreg},
        {"has_unregistered", !unreg.empty()},
        {"itc", heads_json(r.itc)},
        {"itc_total", shown(r.itc_total)},
        {"nil_inward", {{"inter", shown(r.nil_inward.inter)}, {"intra", shown(r.nil_inward.intra)}}},
        {"liability", heads_json(r.liability)},
        {"liability_total", shown(r.liability_total)},
        {"used", {{"igst", heads_json(r.used.igst)}, {"cgst", heads_json(r.used.cgst)}, {"sgst", heads_json(r.used.sgst)}}},
        {"carry_forward", heads_json(r.carry_forward)},
        {"cash", heads_json(r.cash)},
        {"net_payable", shown(r.net_payable)},
        {"problems", r.problems},
        {"has_problems", !r.problems.empty()},
        {"skipped", r.skipped},
        {"has_skipped", !r.skipped.empty()},
        {"counts", {{"sales", r.counts.sales}, {"purchases", r.counts.purchases}, {"notes", r.counts.notes}}},
    };
}

Response gstr3b_page(Request& req) {
    // The page and both downloads work the return out afresh from the books on each request, so a
    // download shows changes made since the page was opened.
    Row company = need_company(req);
    const std::string period = chosen_period(req, company);
    const Gstr3bResult r = gstr3b(req.db(), company, period);
    const Json periods = period_choices(company, period);
    Json ctx = {{"r", gstr3b_json(r)},
                {"head", return_head("GSTR-3B", "/gst/gstr3b", "period", period, r.label, periods)},
                {"period", period},
                {"periods", periods},
                {"frequency", company_frequency(company)},
                {"page_title", "GSTR-3B " + r.label}};
    return web::render(req, "gstr3b.html", ctx);
}

Response gstr3b_xlsx(Request& req) {
    Row company = need_company(req);
    const std::string period = chosen_period(req, company);
    const Gstr3bResult r = gstr3b(req.db(), company, period);
    // The period key goes straight into the file name, for example GSTR3B_2024-05.xlsx; it has
    // passed `period_bounds` by then.
    return Response::bytes(gstr3b_workbook(company, r),
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           "GSTR3B_" + period + ".xlsx");
}

// The data the return filing saves on the portal, indented for a reader.
Response gstr3b_json(Request& req) {
    Row company = need_company(req);
    const Gstr3bResult r = gstr3b(req.db(), company, chosen_period(req, company));
    return Response::bytes(nlohmann::ordered_json::parse(gstr3b_payload(company, r)).dump(1, ' ', false),
                           "application/json", gstr3b_file_name(company, r));
}

// ---- GSTR-9 ---------------------------------------------------------------------------

// The financial year of the GSTR-9 pages: the query `fy`, else the last
// finished year.
std::string chosen_year(Request& req) {
    std::string fy = req.query("fy");
    if (fy.empty()) fy = previous_financial_year();
    try {
        // As with periods, the call is made for its exception alone; a year that gets past it can
        // be given to `gstr9`.
        financial_year_months(fy);
    } catch (const std::invalid_argument&) {
        web::abort(400, kChooseFinancialYear);
    }
    return fy;
}

// The year in progress and the five before it, newest first; a year asked for
// outside them is put first.
Json year_choices(const std::string& chosen) {
    // Walks back from today one year at a time and asks which financial year each day falls in. On
    // 15 May 2024 the first day tested is in the year that began in April 2024, the next is 1 May
    // 2023, and so on for six entries.
    Json list = Json::array();
    bool found = false;
    Date day = gst::today();
    using namespace std::chrono;
    for (int i = 0; i < 6; ++i) {
        const std::string fy = financial_year_of(day);
        found = found || fy == chosen;
        list.push_back({{"key", fy}, {"label", fy}, {"selected", fy == chosen}});
        // The day is set to the first because 29 February has no counterpart a year earlier: 29
        // February 2024 would become a date that does not exist, while 1 February 2023 does. The
        // month is kept, and since financial years begin on 1 April, the first of a month lies in
        // the same year as the rest of it.
        day = Date{day.year() - years{1}, day.month(), std::chrono::day{1}};
    }
    if (!found) list.insert(list.begin(), Json{{"key", chosen}, {"label", chosen}, {"selected", true}});
    return list;
}

Json gstr9_view(const Gstr9Result& g) {
    Json months = Json::array();
    for (const auto& m : g.by_month)
        months.push_back({{"period", m.period},
                          {"label", m.label},
                          {"turnover", shown(m.turnover)},
                          {"tax_payable", shown(m.tax_payable)},
                          {"itc_availed", shown(m.itc_availed)}});
    // These two totals are added up from the exact decimals and formatted afterwards; adding the
    // displayed figures would not be possible, as they are text by then.
    const Decimal payable = g.liability.igst + g.liability.cgst + g.liability.sgst;
    const Decimal itc = g.itc.igst + g.itc.cgst + g.itc.sgst;
    return {{"fy", g.fy},
            {"outward",
             {{"taxable", shown(g.outward.taxable)},
              {"igst", shown(g.outward.igst)},
              {"cgst", shown(g.outward.cgst)},
              {"sgst", shown(g.outward.sgst)}}},
            {"zero_rated", {{"taxable", shown(g.zero_rated.taxable)}, {"igst", shown(g.zero_rated.igst)}}},
            {"nil_rated", shown(g.nil_rated)},
            {"itc", heads_json(g.itc)},
            {"liability", heads_json(g.liability)},
            {"turnover", shown(g.turnover)},
            {"tax_payable", shown(payable)},
            {"itc_availed", shown(itc)},
            {"months", months},
            {"problems", g.problems},
            {"has_problems", !g.problems.empty()}};
}

Response gstr9_page(Request& req) {
    Row company = need_company(req);
    const std::string fy = chosen_year(req);
    const Gstr9Result g = gstr9(req.db(), company, fy);
    Json ctx = {{"r", gstr9_view(g)},
                {"head", return_head("GSTR-9", "/gst/gstr9", "fy", fy, fy, year_choices(fy))},
                {"page_title", "GSTR-9 " + fy}};
    return web::render(req, "gstr9.html", ctx);
}

// The data the return filing sends, indented for a reader who opens the file.
Response gstr9_json(Request& req) {
    Row company = need_company(req);
    const Gstr9Result g = gstr9(req.db(), company, chosen_year(req));
    // The GSTR-9 result already carries its payload, so nothing has to be built from the company
    // here as for GSTR-3B. Parsing into the ordered type again keeps the key order while
    // indenting.
    return Response::bytes(nlohmann::ordered_json::parse(g.payload).dump(1, ' ', false), "application/json",
                           gstr9_file_name(company, g));
}

Response gstr9_xlsx(Request& req) {
    Row company = need_company(req);
    const Gstr9Result g = gstr9(req.db(), company, chosen_year(req));
    return Response::bytes(gstr9_workbook(company, g),
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           "GSTR9_" + g.fy + ".xlsx");
}

// ---- GSTR-2B --------------------------------------------------------------------------

Json doc_json(const Gstr2bDoc& d) {
    // One shape serves invoices and notes. `is_note` is true for the kind CDNR, the same test by
    // which `gstr2b_page` picks out its separate list of notes.
    return {{"kind", d.kind},           {"ctin", d.ctin},          {"trade_name", d.trade_name},
            {"inum", d.inum},           {"idate", d.idate},        {"value", shown(d.value)},
            {"txval", shown(d.txval)},  {"igst", shown(d.igst)},   {"cgst", shown(d.cgst)},
            {"sgst", shown(d.sgst)},    {"itc", d.itc},            {"note_type", d.note_type},
            {"is_note", d.kind == "CDNR"}};
}

Json book_json(const InwardBill& b) {
    // Any kind other than "purchase_bill" is shown as a plain purchase, so a new kind of inward
    // bill would appear under that name until it is given its own.
    return {{"kind", b.kind == "purchase_bill" ? "Purchase bill" : "Purchase"},
            {"number", b.number},
            {"date", b.date},
            {"supplier", b.supplier},
            {"gstin", b.gstin},
            {"taxable", shown(b.taxable)},
            {"igst", shown(b.igst)},
            {"cgst", shown(b.cgst)},
            {"sgst", shown(b.sgst)}};
}

// Used for matched and mismatched pairs alike: the supplier's document, the entry in the books,
// the differences by amount and the reasons given for them.
Json rows_json(const std::vector<Gstr2bRow>& rows) {
    Json out = Json::array();
    for (const auto& r : rows)
        out.push_back({{"doc", doc_json(r.doc)},
                       {"book", book_json(r.book)},
                       {"diffs",
                        {{"taxable", shown(r.diffs.taxable)},
                         {"igst", shown(r.diffs.igst)},
                         {"cgst", shown(r.diffs.cgst)},
                         {"sgst", shown(r.diffs.sgst)}}},
                       {"reasons", r.reasons}});
    return out;
}

Json match_json(const Gstr2bMatch& m) {
    // The two missing lists hold single documents instead of pairs: `missing_books` has supplier
    // documents without an entry in the books, `missing_2b` has book entries without a supplier
    // document. Hence they use the one-sided helpers and not `rows_json`.
    Json missing_books = Json::array(), missing_2b = Json::array();
    for (const auto& d : m.missing_books) missing_books.push_back(doc_json(d));
    for (const auto& b : m.missing_2b) missing_2b.push_back(book_json(b));
    return {{"matched", rows_json(m.matched)},
            {"mismatched", rows_json(m.mismatched)},
            {"missing_books", missing_books},
            {"missing_2b", missing_2b},
            {"has_matched", !m.matched.empty()},
            {"has_mismatched", !m.mismatched.empty()},
            {"has_missing_books", !m.missing_books.empty()},
            {"has_missing_2b", !m.missing_2b.empty()},
            {"totals",
             {{"matched", m.matched.size()},
              {"mismatched", m.mismatched.size()},
              {"missing_books", m.missing_books.size()},
              {"missing_2b", m.missing_2b.size()}}}};
}

Json import_json(const Gstr2bImport& i) {
    // The label starts as the stored key and is replaced only if that key is a valid period, so
    // one import with an odd key cannot stop the whole list from showing.
    std::string label = i.period;
    try {
        label = period_bounds(i.period).label;
    } catch (const std::invalid_argument&) {
    }
    return {{"id", i.id},
            {"period", i.period},
            {"label", label},
            {"filename", i.filename},
            {"imported_at", i.imported_at},
            {"doc_count", i.doc_count}};
}

// Lists the company's imports and shows one of them in full, matched against the books at the time
// of the request. `current` and `result` stay null when there is nothing to show, for instance
// before the first import.
Response gstr2b_page(Request& req) {
    Row company = need_company(req);
    const int64_t cid = company.i("id");
    Db& db = req.db();
    const auto imports = list_imports(db, cid);
    std::optional<int64_t> chosen;
    const std::string asked = req.query("import");
    // Digits only and at most 17 of them: the largest such number is below the limit of a 64-bit
    // integer, so `stoll` cannot throw. Anything else in the query falls back to the first import
    // of the list.
    if (!asked.empty() && asked.find_first_not_of("0123456789") == std::string::npos && asked.size() < 18)
        chosen = std::stoll(asked);
    else if (!imports.empty())
        chosen = imports.front().id;

    Json list = Json::array();
    Json current, result, notes = Json::array();
    for (const auto& i : imports) {
        Json row = import_json(i);
        row["current"] = chosen && *chosen == i.id;
        list.push_back(row);
        // Documents are loaded only for an id found in this company's list. A number that is not
        // in it loads nothing and leaves no import marked as current; it does not fall back to the
        // first one.
        if (chosen && *chosen == i.id) {
            current = import_json(i);
            const auto docs = import_docs(db, i.id);
            // Notes are copied to a list of their own for the page, but the matching below still
            // receives all the documents, notes included.
            for (const auto& d : docs)
                if (d.kind == "CDNR") notes.push_back(doc_json(d));
            try {
                result = match_json(match_gstr2b(db, cid, i.period, docs));
            } catch (const std::invalid_argument&) {
                // An import stored under a key that is no period shows its documents unmatched.
            }
        }
    }
    Json ctx = {{"imports", list},
                {"has_imports", !list.empty()},
                {"current", current},
                {"result", result},
                {"notes", notes},
                {"has_notes", !notes.empty()},
                {"default_period", previous_period("monthly")},
                {"page_title", translate(req, "GSTR-2B matching")}};
    return web::render(req, "gstr2b.html", ctx);
}

// The common way out for a refused import: the sentence is shown as an error on the GSTR-2B page,
// so the user can try again from there instead of meeting a bare error page.
Response back_to_2b(Request& req, const std::string& sentence) {
    web::flash(req, sentence, "error");
    return web::redirect_to(req, "gst_gstr2b");
}

// Every check runs before anything is written: a refused file stores nothing.
Response gstr2b_import(Request& req) {
    Row company = need_company(req);
    const web::UploadedFile* file = req.file("file");
    if (!file || file->filename.empty()) return back_to_2b(req, "Choose the GSTR-2B JSON file from the GST portal.");

    std::string raw;
    {
        std::ifstream in(file->path, std::ios::binary);
        // Room for one byte more than the limit. A file that fills it is too big, a file of
        // exactly the limit is accepted, and a huge file is never read further than needed to
        // tell. The buffer is then cut to the bytes that arrived, which is none if the file could
        // not be opened.
        raw.resize(kGstr2bMaxBytes + 1);
        in.read(raw.data(), std::streamsize(raw.size()));
        raw.resize(size_t(in.gcount()));
    }
    if (raw.size() > kGstr2bMaxBytes) return back_to_2b(req, kBigFile);

    Gstr2bFile parsed;
    try {
        parsed = parse_gstr2b(raw);
    } catch (const UserError& e) {
        return back_to_2b(req, e.what());
    }
    // The month named in the file wins; the one chosen in the form counts only when the file names
    // none. Either way it must be a valid period before the import goes on.
    std::string period = parsed.period;
    if (period.empty()) period = std::string(text::trim(req.f("period")));
    PeriodBounds bounds;
    try {
        bounds = period_bounds(period);
    } catch (const std::invalid_argument&) {
        return back_to_2b(req, "The file does not say which month it is for. Choose the month and import again.");
    }
    const std::string own = company.s("gst");
    // The company's GSTIN is trimmed and put in capitals for the comparison, so spaces or small
    // letters in the stored value do not cause a refusal. The message further down shows it as
    // stored.
    std::string own_upper(text::trim(own));
    for (char& c : own_upper)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    // Compared only when both sides are known: a file without a GSTIN, or a company that has none
    // entered, is let through.
    if (!parsed.gstin.empty() && !own_upper.empty() && parsed.gstin != own_upper)
        return back_to_2b(req, "This GSTR-2B is for " + parsed.gstin + ", not for this company's GSTIN " + own + ".");

    Db& db = req.db();
    Transaction tx(db);
    const int64_t id = store_gstr2b(db, company.i("id"), period, file->filename, parsed.docs);
    tx.commit();
    web::flash(req, std::to_string(parsed.docs.size()) + " supplier document(s) imported for " + bounds.label + ".",
               "ok");
    // The new id goes along in the query, so the page opens on the import just stored instead of
    // on the first of the list.
    return web::redirect_to(req, "gst_gstr2b", {{"import", std::to_string(id)}});
}

Response gstr2b_delete(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Transaction tx(db);
    // The company's id is passed with the import's id, and a false result is answered with a 404
    // before the commit is reached.
    if (!remove_import(db, company.i("id"), req.arg_int("import_id"))) web::abort(404);
    tx.commit();
    web::flash(req, "The GSTR-2B import was removed.", "ok");
    return web::redirect_to(req, "gst_gstr2b");
}

}  // namespace

}  // namespace vl::gst
