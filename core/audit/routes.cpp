// The audit trail page, undo of a delete, and the hooks that set the acting
// user of each request.
//
//   GET  /audit                     audit_trail  web::Admin
//   POST /audit/undo/<int:audit_id> audit_undo   web::SignedIn (the view needs the open company)
//
// Hooks: _audit_actor and _undo_mark (stage audit), _undo_offer (stage
// undo_offer), _audit_clear (teardown stage audit); page value `undo_offer`.
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "core/site/pipeline.h"
#include "core/audit/audit.h"
#include "core/audit/triggers.h"
#include "core/site/guards.h"
#include "core/base/log.h"
#include "core/site/form_guard.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "core/web/util.h"

namespace vl::audit {

using json = nlohmann::json;

namespace {
web::Response audit_trail(web::Request& req);
web::Response audit_undo(web::Request& req);
std::optional<web::Response> audit_actor(web::Request& req);
std::optional<web::Response> undo_mark(web::Request& req);
void undo_offer_hook(web::Request& req, web::Response& resp);
void undo_offer_value(web::Request& req, web::Json& ctx);
}  // namespace

void register_audit(web::App& app) {
    app.get("/audit", "audit_trail", web::Admin, audit_trail);
    app.post("/audit/undo/<int:audit_id>", "audit_undo", web::SignedIn, audit_undo);
    app.before_request(site::stage::audit, "_audit_actor", audit_actor);
    app.before_request(site::stage::audit, "_undo_mark", undo_mark);
    app.after_request(site::stage::undo_offer, "_undo_offer", undo_offer_hook);
    // Request threads are reused: the next request on this thread must never
    // write under this one's user, whatever path this one ended on.
    app.teardown_request(site::stage::audit, "_audit_clear", [](web::Request&, std::exception_ptr) { clear_actor(); });
    // An offer waiting in the session is taken by the page that shows it.
    app.context_processor(site::stage::page_values, "undo_offer", undo_offer_value,
                          [](web::Request& req) -> std::optional<std::string> {
                              if (req.session().has("undo")) return std::nullopt;
                              return std::string();
                          });
}

namespace {

constexpr const char* kMarkKey = "_audit_mark";

std::optional<web::Response> audit_actor(web::Request& req) {
    clear_actor();
    int64_t uid = session_user_id(req);
    if (uid == 0 || req.endpoint() == "static") return std::nullopt;
    set_actor(uid, display_name(req.db(), uid));
    maybe_ensure(req.db());
    return std::nullopt;
}

std::optional<web::Response> undo_mark(web::Request& req) {
    if (req.method() != "POST" || session_user_id(req) == 0) return std::nullopt;
    try {
        req.g()[kMarkKey] = last_log_id(req.db());
    } catch (const std::exception&) {
        // No mark: no undo offer for this request.
    }
    return std::nullopt;
}

void undo_offer_hook(web::Request& req, web::Response& resp) {
    try {
        auto* mark = req.g_get<int64_t>(kMarkKey);
        int64_t uid = session_user_id(req);
        if (!mark || resp.status >= 400 || uid == 0) return;
        if (auto offer = undo_offer_after(req.db(), *mark, uid))
            req.session().set("undo", json{{"id", offer->id}, {"what", offer->what}, {"label", offer->label}});
    } catch (const std::exception&) {
        // The offer is a convenience; it never fails a request.
    }
}

void undo_offer_value(web::Request& req, web::Json& ctx) {
    if (!req.session().has("undo")) return;
    json offer = req.session().pop("undo");
    if (!offer.is_object()) return;
    std::string text = offer.value("what", "") + " " + offer.value("label", "");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    offer["text"] = text;
    ctx["undo_offer"] = offer;
}

int page_number(const std::string& raw) {
    if (raw.empty() || raw.size() > 9) return 1;
    for (char c : raw)
        if (c < '0' || c > '9') return 1;
    return std::max(1, std::stoi(raw));
}

std::string page_url(web::Request& req, const TrailFilter& f, int page) {
    web::UrlArgs args;
    auto add = [&](const char* k, const std::string& v) {
        if (!v.empty()) args.emplace_back(k, v);
    };
    add("user", f.user);
    add("kind", f.kind);
    add("action", f.action);
    add("start", f.start);
    add("end", f.end);
    add("q", f.q);
    args.emplace_back("page", page);
    return web::url_for("audit_trail", args);
}

web::Response audit_trail(web::Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    maybe_ensure(db, /*force=*/true);
    TrailFilter f;
    f.user = req.query("user");
    f.kind = req.query("kind");
    f.action = req.query("action");
    f.start = req.query("start");
    f.end = req.query("end");
    f.q = req.query("q");
    f.page = page_number(req.query("page"));
    // Sign-ins and account changes belong to no company: only the administrator
    // of the whole installation sees them, not every company's owner.
    bool companyless = is_installation_admin(db, session_user_id(req));
    TrailPage tp = trail(db, company.i("id"), companyless, f);

    json entries = json::array();
    // A row's newest line on the page is the one that may offer its undo
    // (the lines come newest first): an older delete of a row deleted again
    // offers nothing.
    std::set<std::pair<std::string, int64_t>> seen;
    const int64_t uid = session_user_id(req);
    for (const Row& r : tp.rows) {
        json ch = json::array();
        for (const auto& c : changes(r.s("action"), r.s("old_json"), r.s("new_json")))
            ch.push_back({{"field", c.field}, {"label", field_label(c.field)}, {"old", c.old_value}, {"new", c.new_value}, {"same", c.old_value == c.new_value}});
        const bool newest = seen.emplace(r.s("table_name"), r["row_id"].is_null() ? 0 : r.i("row_id")).second;
        const bool undo = newest && undoable_line(db, r, uid, company.i("id"));
        entries.push_back({{"row", web::row_json(r)},
                           {"what", friendly(r.s("table_name"))},
                           {"changes", ch},
                           {"has_changes", !ch.empty()},
                           {"undo_url", undo ? web::url_for("audit_undo", {{"audit_id", r.i("id")}}) : ""}});
    }
    json users = json::array();
    for (const auto& u : tp.users) users.push_back({{"value", u}, {"selected", u == f.user}});
    json kinds = json::array();
    for (const auto& [k, label] : tp.kinds) kinds.push_back({{"value", k}, {"label", label}, {"selected", k == f.kind}});
    json actions = json::array();
    for (const char* a : {"created", "edited", "deleted"}) actions.push_back({{"value", a}, {"selected", f.action == a}});

    json ctx = {
        {"page_title", "Audit trail"},
        {"entries", entries},
        {"has_entries", !entries.empty()},
        {"users", users},
        {"kinds", kinds},
        {"actions", actions},
        {"total", tp.total},
        {"page", tp.page},
        {"pages", tp.pages},
        {"args", {{"user", f.user}, {"kind", f.kind}, {"action", f.action}, {"start", f.start}, {"end", f.end}, {"q", f.q},
                  {"page", req.query("page")}}},
        {"has_prev", tp.page > 1},
        {"has_next", tp.page < tp.pages},
        {"prev_url", tp.page > 1 ? page_url(req, f, std::min(tp.page - 1, tp.pages)) : ""},
        {"next_url", tp.page < tp.pages ? page_url(req, f, tp.page + 1) : ""},
    };
    return web::render(req, "audit_log.html", ctx);
}

web::Response audit_undo(web::Request& req) {
    Row company = need_company(req);
    auto back = [&] {
        return req.app().has_endpoint("dashboard") ? web::redirect_to(req, "dashboard") : web::redirect("/");
    };
    UndoResult r = undo_delete(req.db(), req.arg_int("audit_id"), session_user_id(req), company.i("id"));
    web::flash(req, r.message, r.category);
    if (!r.restored) return back();
    // Back to the page the undo came from, only when that is a page of this
    // program: the referrer is whatever the browser sent.
    std::string target = web::back_url(req, "");
    if (!target.empty()) return web::redirect(target);
    return back();
}

}  // namespace

}  // namespace vl::audit
