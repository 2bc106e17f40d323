// The HSN and SAC lookup's routes: the JSON answers page scripts ask for
// (search, check, recall, remember), the lookup page in the GST menu, and the
// list's import and update, offered on the lookup page and in the settings
// page's billing section.
#include "gst/hsn/hsn_routes.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/text_norm.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/web/app.h"
#include "gst/hsn/hsn.h"
#include "gst/hsn/hsn_update.h"

namespace vl::gst::hsn {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Turns requests into calls on the lookup, and its answers into JSON, a redirect or the rendered
// page. register_hsn_routes ties these handlers to their paths, and each handler calls
// need_company before its work. Lookups share result_json and check_json, so the page and the
// scripts see the same fields. The handlers for remembering and importing open the transaction
// themselves, because the functions they call do not commit, whereas update_now commits its own
// work. Import and update end with a flashed message and a redirect through back.
Response hsn_page(Request& req);
Response hsn_search(Request& req);
Response hsn_check(Request& req);
Response hsn_recall(Request& req);
Response hsn_remember(Request& req);
Response hsn_import(Request& req);
Response hsn_update_now(Request& req);
void hsn_globals(Request& req, Json& ctx);

}  // namespace

void register_hsn_routes(web::App& app) {
    // Lookups and remembering are open to Member; importing and updating rewrite the list that
    // every company shares and take OwnerLevel.
    app.get("/hsn", "hsn_page", web::Member, hsn_page);
    app.get("/hsn/search", "hsn_search", web::Member, hsn_search);
    app.get("/hsn/check", "hsn_check", web::Member, hsn_check);
    app.get("/hsn/recall", "hsn_recall", web::Member, hsn_recall);
    app.post("/hsn/remember", "hsn_remember", web::Member, hsn_remember);
    // The upload is taken whole to a temporary file, so a list over the
    // limit is refused with a sentence instead of being cut short.
    app.post("/settings/hsn/import", "hsn_import", web::OwnerLevel, hsn_import, {.uploads = true});
    app.post("/settings/hsn/update", "hsn_update_now", web::OwnerLevel, hsn_update_now);
    // The list's figures are read from the database by the pages that show them.
    app.context_processor(site::stage::page_values, "hsn_globals", hsn_globals,
                          [](Request& req) -> std::optional<std::string> {
                              // This uses the same test as hsn_globals and must stay in step with
                              // it: nothing is returned for a page that shows the figures, an
                              // empty string for other pages.
                              if (web::page_mentions(req, "hsn_stats")) return std::nullopt;
                              return std::string();
                          });

    // The third value is the route name registered above; the two must match.
    site::menu(app).add({"GST", "HSN / SAC codes", "hsn_page", ""});
}

namespace {

// An unknown rate becomes null, so a script can tell it from a rate of 0.
Json rate_json(const std::optional<double>& r) { return r ? Json(*r) : Json(nullptr); }

Json result_json(const Result& r) {
    return {{"code", r.code}, {"description", r.description}, {"rate", rate_json(r.rate)}, {"remembered", r.remembered}};
}

Json check_json(const CheckResult& c) {
    // Stays null when the list has no matching code, so the key is present in every answer.
    Json match = nullptr;
    if (c.match) match = {{"code", c.match->code}, {"description", c.match->description}, {"rate", rate_json(c.match->rate)}};
    return {{"ok", c.ok}, {"warnings", c.warnings}, {"match", match}, {"note", NOTE}};
}

// A typed rate: trimmed; empty or not a number counts as no rate.
std::optional<double> typed_rate(const std::string& raw) {
    std::string t(text::trim(raw));
    if (t.empty()) return std::nullopt;
    try {
        size_t used = 0;
        double d = std::stod(t, &used);
        // stod stops quietly at the first character it cannot use, so "12%" is caught by the
        // count. It also reads "inf" and "nan", which isfinite turns away.
        if (used != t.size() || !std::isfinite(d)) return std::nullopt;
        return d;
    } catch (...) {
        return std::nullopt;
    }
}

// %g drops trailing zeros: 12.0 is shown as 12% and 12.5 as 12.5%.
std::string rate_shown(const std::optional<double>& r) {
    if (!r) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", *r);
    return std::string(buf) + "%";
}

Json stats_json(Db& db) {
    Stats s = stats(db);
    return {{"count", s.count},     {"version", s.version}, {"date", s.date},
            {"checked", s.checked}, {"custom", s.custom},   {"has_checked", !s.checked.empty()}};
}

Response hsn_search(Request& req) {
    Row company = need_company(req);
    Json results = Json::array();
    for (const auto& r : search(req.db(), company.i("id"), req.query("q"))) results.push_back(result_json(r));
    return Response::json({{"results", results}, {"note", NOTE}});
}

Response hsn_check(Request& req) {
    need_company(req);
    // A rate that is not a number is passed on as none, so the code is still checked, only without
    // the rate comparison.
    return Response::json(check_json(check(req.db(), req.query("code"), typed_rate(req.query("rate")))));
}

Response hsn_recall(Request& req) {
    Row company = need_company(req);
    auto found = recall(req.db(), company.i("id"), req.query("name"));
    // Has the same keys as the found answer, so scripts can read both alike.
    if (!found) return Response::json({{"found", false}, {"hsn", ""}, {"rate", nullptr}});
    return Response::json({{"found", true}, {"hsn", found->first}, {"rate", rate_json(found->second)}});
}

Response hsn_remember(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    // Must come before the Transaction: filling an empty list opens a transaction of its own. The
    // call inside remember then finds the list filled.
    ensure_tables(db);
    Transaction tx(db);
    bool ok = remember(db, company.i("id"), req.f("name"), req.f("hsn"), typed_rate(req.f("rate")));
    // When remember refuses the name or the code it has written nothing, so there is nothing to
    // commit.
    if (ok) tx.commit();
    return Response::json({{"ok", ok}});
}

// Back to the page the form came from (the lookup page or the settings
// page), else the settings page's billing section.
Response back(Request& req) {
    return web::redirect(web::back_url(req, web::url_for("settings", {{"section", "billing"}}) + "#hsn-list"));
}

Response hsn_import(Request& req) {
    need_company(req);
    const web::UploadedFile* file = req.file("file");
    if (!file || file->filename.empty()) {
        web::flash(req, "Please choose the Excel file with the HSN list.", "error");
        return back(req);
    }
    // Checked before the file is read into memory. A file of exactly MAX_IMPORT bytes is still
    // taken.
    if (file->size > MAX_IMPORT) {
        web::flash(req, "This file is larger than 10 MB, more than an HSN list can be. Please choose the right file.",
                   "error");
        return back(req);
    }
    std::string data;
    {
        // Binary mode keeps the bytes of the workbook unchanged, and the block closes the file
        // before the import starts.
        std::ifstream in(file->path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        data = ss.str();
    }
    Db& db = req.db();
    ensure_tables(db);
    try {
        Transaction tx(db);
        // Any text in the replace field asks for replacement, even "0"; only an empty field keeps
        // the present rows.
        auto [added, changed] = import_list(db, file->filename, data, !req.f("replace").empty());
        tx.commit();
        web::flash(req,
                   "HSN list updated: " + std::to_string(added) + " added, " + std::to_string(changed) + " changed.",
                   "ok");
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
    }
    return back(req);
}

Response hsn_update_now(Request& req) {
    need_company(req);
    HsnSources src = hsn_sources();
    // Force is true, so the seven-day wait does not apply and the outcome is never "skipped". The
    // lambda holds its own copy of the sources.
    UpdateOutcome out = update_now(req.db(), true, [src] { return fetch_remote(src); }, today_iso());
    web::flash(req, out.message, out.status == "updated" || out.status == "current" ? "ok" : "warning");
    return back(req);
}

Response hsn_page(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    std::string q = text::collapse_spaces(req.query("q"));
    Json results = Json::array();
    if (!q.empty())
        for (const auto& r : search(db, company.i("id"), q)) {
            Json j = result_json(r);
            j["rate_shown"] = rate_shown(r.rate);
            results.push_back(j);
        }
    Json ctx = {{"q", q},
                {"searched", !q.empty()},
                {"results", results},
                {"has_results", !results.empty()},
                {"code", req.query("code")},
                {"rate", req.query("rate")},
                {"page_title", translate(req, "HSN / SAC codes")}};
    // Tests for the field rather than its text: a form sent with an empty code gets the warning
    // that it is missing, while a plain visit shows no check.
    if (req.has_query("code")) {
        CheckResult c = check(db, req.query("code"), typed_rate(req.query("rate")));
        Json cj = check_json(c);
        // Only with a match: indexing the null value would turn it into an object that looks like
        // a match.
        if (c.match) cj["match"]["rate_shown"] = rate_shown(c.match->rate);
        ctx["checked"] = cj;
    }
    return web::render(req, "hsn.html", ctx);
}

// The template globals: the list's figures (only for a page that shows
// them) and the reminder that rates change.
void hsn_globals(Request& req, Json& ctx) {
    ctx["hsn_note"] = NOTE;
    // The figures cost database queries, so pages that do not show them stop here with the note
    // alone.
    if (!web::page_mentions(req, "hsn_stats")) return;
    try {
        Json st = stats_json(req.db());
        // The company is tested first, so is_company_owner is asked only when there is one.
        st["owner"] = current_company(req).has_value() && is_company_owner(req);
        ctx["hsn_stats"] = st;
    } catch (...) {
        // Repeats the keys of stats_json with the built-in list's values, so the page can still be
        // drawn; the owner key is left out.
        ctx["hsn_stats"] = {{"count", 0}, {"version", LIST_VERSION}, {"date", LIST_DATE},
                            {"checked", ""}, {"custom", 0},          {"has_checked", false}};
    }
}

}  // namespace

}  // namespace vl::gst::hsn
