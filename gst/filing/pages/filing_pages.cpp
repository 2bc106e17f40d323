/*
 * Serves the owner-level screens that carry a GST return from the books to the portal, with the
 * GSTR-2B download, ledgers, payment challans and portal log beside them. A return moves through
 * save, submit and file; each POST does one step, leaves a flash message and redirects, usually to
 * the review page or, when the portal session has ended, to the filing page. Steps on a return
 * pass through run(), which logs them, while connect, verify and disconnect call the provider
 * directly and log for themselves. Review and filing share gather(), which builds the return,
 * reads the portal and computes a fingerprint: the review seals it in a token, and filing
 * recomputes it and refuses when the two differ. Between connect and verify the OTP request waits
 * in the web session under "gst_otp"; the portal session itself is a database row.
 */
#include "gst/filing/pages/filing_pages.h"

#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/site/pipeline.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/web/app.h"
#include "core/web/util.h"
#include "gst/documents/portal_time.h"
#include "gst/filing/filing_core.h"
#include "gst/filing/return_build.h"
#include "gst/periods/periods.h"
#include "gst/portal/mock_gsp.h"
#include "gst/returns/gstr2b/gstr2b.h"
#include "core/base/user_error.h"
#include "gst/portal/mock_returns.h"
#include "pdf/render_record.h"
#include "pdf/signing/signing.h"
#include "records/company/company_store.h"

namespace vl::gst::filing {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response filing_page(Request& req);
Response connect(Request& req);
Response verify(Request& req);
Response disconnect(Request& req);
Response keepalive(Request& req);
Response refresh(Request& req);
Response save(Request& req);
Response review(Request& req);
Response submit(Request& req);
Response evc(Request& req);
Response file(Request& req);
Response gstr2b(Request& req);
Response download(Request& req);
Response ledger_page(Request& req);
Response challan(Request& req);
Response log_page(Request& req);
void session_badge(Request& req, Json& ctx);

}  // namespace

void register_filing_routes(web::App& app) {
    app.get("/gst/filing", "gst_filing", web::OwnerLevel, filing_page);
    app.post("/gst/filing/connect", "gst_filing_connect", web::OwnerLevel, connect);
    app.post("/gst/filing/verify", "gst_filing_verify", web::OwnerLevel, verify);
    app.post("/gst/filing/disconnect", "gst_filing_disconnect", web::OwnerLevel, disconnect);
    app.post("/gst/filing/keepalive", "gst_filing_keepalive", web::OwnerLevel, keepalive);
    app.post("/gst/filing/refresh", "gst_filing_refresh", web::OwnerLevel, refresh);
    app.post("/gst/filing/save", "gst_filing_save", web::OwnerLevel, save);
    app.get("/gst/filing/review", "gst_filing_review", web::OwnerLevel, review);
    app.post("/gst/filing/submit", "gst_filing_submit", web::OwnerLevel, submit);
    app.post("/gst/filing/evc", "gst_filing_evc", web::OwnerLevel, evc);
    app.post("/gst/filing/file", "gst_filing_file", web::OwnerLevel, file);
    app.post("/gst/filing/gstr2b", "gst_filing_gstr2b", web::OwnerLevel, gstr2b);
    app.post("/gst/filing/download", "gst_filing_download", web::OwnerLevel, download);
    app.get("/gst/filing/ledger", "gst_filing_ledger", web::OwnerLevel, ledger_page);
    // One handler serves both the empty or prefilled form and its submission; challan() branches
    // on the request method.
    app.route("GET,POST", "/gst/filing/challan", "gst_filing_challan", web::OwnerLevel, challan);
    app.get("/gst/filing/log", "gst_filing_log", web::OwnerLevel, log_page);
    // The badge is read from the database once a person and a company are known.
    app.context_processor(site::stage::page_values, "gst_session", session_badge,
                          [](Request& req) -> std::optional<std::string> {
                              if (req.session().get_int("company_id") && req.session().get_int("user_id"))
                                  return std::nullopt;
                              return std::string();
                          });
    portal::register_test_portal();
}

namespace {

namespace chr = std::chrono;

// These names do three jobs: they are the keys looked up in the portal's ledger answers, the two
// halves of the challan form's field names (igst_tax, cess_fee) and the row and column order of
// the tables. ledger_page() and challan() repeat the lists for their templates, so a change here
// must be made there too.
constexpr const char* kHeads[] = {"igst", "cgst", "sgst", "cess"};
constexpr const char* kParts[] = {"tax", "interest", "penalty", "fee", "other"};

// A session without a user gives id 0, which becomes "no user" so that the log never points at a
// user numbered 0.
std::optional<int64_t> user_of(Request& req) {
    int64_t id = session_user_id(req);
    return id ? std::optional<int64_t>(id) : std::nullopt;
}

std::string shown(double v) { return money(v); }
// The badge look of a return state: the shared state colours, words beside them.
std::string state_class(const std::string& st) {
    if (st == "FILED") return "state-paid";
    if (st == "SUBMITTED" || st == "SAVED") return "state-partly-paid";
    // NOT_STARTED ends up here, and so does a state the portal reports that is not in the list.
    return "state-cancelled";
}
// Portal amounts may arrive as numbers or as text, so both are read. Null, other types and text
// that does not parse count as 0 instead of raising an error, which lets the callers pass Json(0)
// for a missing key and add up without checks.
double number(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string())
        if (auto d = Decimal::parse(v.get<std::string>())) return d->to_double();
    return 0;
}

// The settings without their secret fields: no page ever sees those.
Json visible_settings(const GspSettings& s) {
    Json out = public_json(s);
    out["live"] = mode_of(s) == "live";
    return out;
}
// Converts by writing the value out as text and parsing it again as the type the provider
// interface takes.
GspJson ordered(const Json& j) { return GspJson::parse(j.dump()); }
// Text for a template section: an empty text is left out of the page.
Json shown_if(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

Response go_filing(Request& req) { return web::redirect_to(req, "gst_filing"); }
Response go_review(Request& req, const std::string& kind, const std::string& period) {
    return web::redirect_to(req, "gst_filing_review", {{"return_type", kind}, {"period", period}});
}
// Where a failed step of one return goes back to.
Response back_to_review(Request& req, const GspError& e, const std::string& kind, const std::string& period) {
    web::flash(req, e.what(), "error");
    // The review page talks to the portal itself, so without a session it would fail at once; the
    // filing page is where the user can connect again.
    if (e.code() == "SESSION") return go_filing(req);
    return go_review(req, kind, period);
}
Response back_to_filing(Request& req, const std::string& sentence) {
    web::flash(req, sentence, "error");
    return go_filing(req);
}

Json lines_json(const std::vector<std::pair<std::string, std::string>>& lines) {
    Json out = Json::array();
    for (auto& [l, v] : lines) out.push_back({{"label", l}, {"value", v}});
    return out;
}
// Keeps entries that are arrays of at least two items and skips the rest, so an odd portal answer
// shortens the table instead of breaking the page. Items that are not text are written as JSON:
// ["Taxable value", 1200] gives the label "Taxable value" and the value "1200". A missing or null
// summary gives an empty list.
Json portal_lines(const Json& portal) {
    Json out = Json::array();
    if (!portal.is_object() || !portal.contains("lines") || !portal["lines"].is_array()) return out;
    for (auto& l : portal["lines"]) {
        if (l.is_array() && l.size() >= 2)
            out.push_back({{"label", l[0].is_string() ? l[0].get<std::string>() : l[0].dump()},
                           {"value", l[1].is_string() ? l[1].get<std::string>() : l[1].dump()}});
    }
    return out;
}

// ---- the review data ----------------------------------------------------------

struct Review {
    // The result of one gather(). Whether status, portal and cash are filled depends on how far
    // the portal reading got, so they are read with defaults: an empty status counts as
    // NOT_STARTED, and a null portal or cash leaves its block out of the page.
    std::string kind, period, label;
    ReturnBuild built;
    Json status = Json::object();
    Json portal;  // null when none
    Json cash;    // GSTR-3B only
    std::string portal_error;
    std::string fingerprint;
};

// Builds the return and reads the portal's status, summary and (GSTR-3B) cash
// ledger, stopping at the first refusal, which is kept in portal_error. A
// SESSION refusal and a refused build are thrown.
Review gather(Request& req, const Row& company, const std::string& kind, const std::string& period) {
    Review r;
    r.kind = kind;
    r.period = period;
    r.label = return_label(kind);
    // Stays outside the try below so that a refused build reaches the caller. Inside it, the
    // refusal would be taken for a portal error and the page would show an empty return.
    r.built = build(req.db(), company, kind, period);
    auto& app = req.app();
    Db& db = req.db();
    auto uid = user_of(req);
    GspSettings settings = load_settings(app, company);
    std::string mode = mode_of(settings);
    try {
        // The status comes first because it decides whether a summary is asked for, and it is
        // stored at once, so it is kept even when a later call is refused.
        r.status = run(app, db, company, uid, "Check status", kind, period,
                       [&](GspProvider& p, const std::string& t) { return p.return_status(t, kind, period); });
        store_status(db, company.i("id"), mode, kind, period, r.status);
        // With nothing saved on the portal there is no summary to compare, so the call is left out
        // and portal stays null.
        if (r.status.value("status", std::string("NOT_STARTED")) != "NOT_STARTED")
            r.portal = run(app, db, company, uid, "Portal summary", kind, period,
                           [&](GspProvider& p, const std::string& t) { return p.return_summary(t, kind, period); });
        if (kind == "GSTR3B") {
            Json l = run(app, db, company, uid, "Cash ledger", kind, period,
                         [&](GspProvider& p, const std::string& t) { return p.ledger(t, "cash", "", ""); });
            // An answer without balances becomes an empty object, not null, so the review shows a
            // cash table of zeros instead of leaving the table out.
            r.cash = l.value("balances", Json::object());
        }
    } catch (const GspError& e) {
        // run() has already dropped the stored session at this point, so nothing more can be read
        // until the user connects again.
        if (e.code() == "SESSION") throw;
        r.portal_error = e.what();
        // A refusal at the first call leaves no status, and the page needs one. A refusal at the
        // summary or the ledger comes later and keeps the status that was just read.
        if (r.status.empty() || !r.status.contains("status")) r.status = {{"status", "NOT_STARTED"}};
    }
    // Covers the payload built from the books and the portal's summary, but not the cash ledger. A
    // summary that could not be read counts as null, so a token made while the summary was
    // readable does not match any more.
    r.fingerprint = fingerprint(plain(r.built.payload), r.portal);
    return r;
}

std::string portal_status(const Review& r) { return r.status.value("status", std::string("NOT_STARTED")); }

// GSTR-9 periods are financial years and are not given to period_bounds(): "2024-25" becomes
// "Financial year 2024-25". A period that period_bounds() rejects is shown as it was typed.
std::string period_label(const std::string& kind, const std::string& period) {
    if (kind == "GSTR9") return "Financial year " + period;
    try {
        return period_bounds(period).label;
    } catch (const std::invalid_argument&) {
        return period;
    }
}

Json review_json(const Review& r) {
    Json problems = Json::array();
    for (auto& p : r.built.problems) problems.push_back(p);
    std::string st = portal_status(r);
    Json cash_rows = Json::array();
    // Gives one row for each head and one amount for each part, with 0 where the ledger has no
    // figure. When the cash ledger was not read, no rows are made and the "cash" value below is
    // null.
    if (r.cash.is_object())
        for (const char* h : kHeads) {
            Json row = {{"head", std::string(h)}};
            for (const char* p : kParts) row[p] = shown(r.cash.contains(h) ? number(r.cash[h].value(p, Json(0))) : 0);
            cash_rows.push_back(row);
        }
    // The flags follow the order of the steps: NOT_STARTED and SAVED allow saving, so a return can
    // be saved again after a correction; SAVED alone allows submitting; SUBMITTED alone leads to
    // filing. A status that is not listed is shown by its raw name and turns on none of them.
    return {{"kind", r.kind},
            {"period", r.period},
            {"label", r.label},
            {"period_label", period_label(r.kind, r.period)},
            {"our", lines_json(r.built.lines)},
            {"problems", problems},
            {"has_problems", !problems.empty()},
            {"totals", r.built.totals},
            {"status", st},
            {"status_label", status_label(st).empty() ? st : status_label(st)},
            {"state_class", state_class(st)},
            {"arn", r.status.value("arn", std::string())},
            {"arn_date", r.status.value("arn_date", std::string())},
            {"submitted", st == "SUBMITTED"},
            {"filed", st == "FILED"},
            {"can_save", st == "NOT_STARTED" || st == "SAVED"},
            {"can_submit", st == "SAVED"},
            {"portal", r.portal.is_null() ? Json(nullptr) : Json{{"lines", portal_lines(r.portal)}}},
            {"cash", r.cash.is_null() ? Json(nullptr) : Json{{"rows", cash_rows}}},
            {"portal_error", shown_if(r.portal_error)},
            {"fingerprint", r.fingerprint}};
}

// ---- the filing page ----------------------------------------------------------------

Response filing_page(Request& req) {
    Row company = need_company(req);
    auto& app = req.app();
    Db& db = req.db();
    // Loaded separately from provider_for(), which throws when the connection is off; the page
    // must still show the settings and the stored statuses then.
    GspSettings settings = load_settings(app, company);
    std::string problem;
    Json provider = nullptr, sess = nullptr;
    int remaining = 0;
    try {
        ProviderChoice c = provider_for(app, company);
        provider = {{"label", c.provider->label()}};
        if (auto s = active_session(app, db, company, c.settings)) {
            // The token is left out on purpose: the template receives what describes the session,
            // never what opens it.
            sess = {{"provider", s->provider},     {"gstin", s->gstin},           {"username", s->username},
                    {"mode", s->mode},             {"live", s->mode == "live"},   {"started_at", nice_time(s->started_at)},
                    {"last_active", nice_time(s->last_active)}, {"expires_at", nice_time(s->expires_at)}};
            std::string e = s->expires_at;
            // Session stamps are written as YYYY-MM-DDTHH:MM:SS, 19 characters with a T at index
            // 10, while read_stored() is given the form with a blank there.
            if (e.size() == 19) e[10] = ' ';
            // Whole minutes, cut and not rounded: 4 minutes 50 seconds left shows as 4. A stamp
            // that cannot be read leaves 0.
            if (auto t = read_stored(e)) remaining = int(chr::duration_cast<chr::minutes>(*t - gst::now()).count());
            if (remaining < 0) remaining = 0;
        }
    } catch (const GspError& e) {
        problem = e.what();
    }
    std::string mode = mode_of(settings);
    // The states on this page are those stored by earlier checks, not fresh portal answers, and
    // they are kept apart by mode: a return filed in the sandbox does not appear as filed once the
    // company goes live.
    auto have = statuses(db, company.i("id"), mode);
    // A return without a stored row was never checked in this mode and shows as NOT_STARTED with
    // no ARN and no check time.
    auto kind_cell = [&](const std::string& kind, const std::string& period) {
        Json cell = {{"kind", kind}, {"name", return_label(kind)}, {"period", period}};
        auto it = have.find({kind, period});
        std::string st = it == have.end() ? "NOT_STARTED" : it->second.s("status");
        cell["status"] = st;
        cell["status_label"] = status_label(st).empty() ? st : status_label(st);
        cell["arn"] = it == have.end() ? "" : it->second.s("arn");
        cell["checked_at"] = it == have.end() ? "" : nice_time(it->second.s("checked_at"));
        cell["filed"] = st == "FILED";
        cell["state_class"] = state_class(st);
        return cell;
    };
    Json rows = Json::array();
    // GSTR-1 and GSTR-3B share the company's own filing frequency, so one row carries both. The
    // annual return has a single row of its own after the loop, with the financial year as its
    // period.
    for (auto& p : recent_periods(company_frequency(company), 6)) {
        rows.push_back({{"period", p},
                        {"label", period_bounds(p).label},
                        {"kinds", Json::array({kind_cell("GSTR1", p), kind_cell("GSTR3B", p)})}});
    }
    std::string fy = last_financial_year();
    rows.push_back({{"period", fy},
                    {"label", "Financial year " + fy + " (annual return)"},
                    {"kinds", Json::array({kind_cell("GSTR9", fy)})}});
    Json months = Json::array();
    for (auto& m : recent_periods("monthly", 12)) months.push_back({{"value", m}, {"label", period_bounds(m).label}});
    Json otp = nullptr;
    // The OTP form is offered while a request from connect() is waiting and no session is open;
    // with an open session a leftover request is ignored.
    if (sess.is_null()) {
        Json pending = req.session().get("gst_otp");
        if (pending.is_object()) otp = {{"txn", pending.value("txn", "")}, {"username", pending.value("username", "")}};
    }
    Json labels = Json::array(), status_labels = Json::array();
    for (auto& r : RETURNS) labels.push_back({{"key", r.key}, {"label", r.label}});
    for (auto& s : STATUS_LABELS) status_labels.push_back({{"key", s.key}, {"label", s.label}});
    Json ctx = {{"page_title", "Return filing"},
                {"settings", visible_settings(settings)},
                {"problem", shown_if(problem)},
                {"provider", provider},
                {"sess", sess},
                {"rows", rows},
                {"labels", labels},
                {"status_labels", status_labels},
                {"otp", otp},
                {"username", settings.gst_username},
                {"months", months},
                {"remaining", remaining}};
    return web::render(req, "gst_filing.html", ctx);
}

// ---- connect, verify, disconnect, keep-alive ------------------------------------

std::string squeeze(const std::string& raw) {
    std::string out;
    bool blank = false;
    for (char c : raw) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            // A blank is remembered, not written, until another character follows. Before the
            // first character nothing is remembered, so blanks at either end vanish and runs
            // inside become one space: "  ab \t cd " gives "ab cd".
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    // Cut to 100 characters (code points).
    size_t chars = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted. The cut falls
    // just before the first byte of character 101, so a character of several bytes is never split.
    for (size_t i = 0; i < out.size(); ++i)
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
            if (chars == 100) return out.substr(0, i);
            ++chars;
        }
    return out;
}

Response connect(Request& req) {
    Row company = need_company(req);
    auto& app = req.app();
    std::string username = squeeze(req.form("username"));
    // The error object is built for its text and not thrown, so an empty username reaches neither
    // the provider nor the log.
    if (username.empty()) return back_to_filing(req, GspError("Type the company's GST portal username.", "SETUP").what());
    GspSettings settings = load_settings(app, company);
    Json answer;
    try {
        // run() cannot be used here, because it needs a stored session and that is what this step
        // and verify() create. Both therefore write their own log entries for success and refusal.
        ProviderChoice c = provider_for(app, company);
        answer = plain(c.provider->request_otp(username));
    } catch (const GspError& e) {
        // The log gets the portal's message and the code, while the user sees the text of what().
        log(req.db(), company.i("id"), user_of(req), mode_of(settings),
            {"Ask for OTP", "", "", false, e.code(), e.portal_message(), ""});
        return back_to_filing(req, e.what());
    }
    // verify() needs the same username and transaction that the OTP was asked with, so both are
    // kept here and not taken from the next form. Asking again overwrites them, and from then on
    // the earlier transaction is forgotten.
    req.session().set("gst_otp", Json{{"txn", answer.value("txn", std::string())}, {"username", username}});
    log(req.db(), company.i("id"), user_of(req), mode_of(settings), {"Ask for OTP", "", "", true, "", "OTP sent", ""});
    std::string msg = answer.value("message", std::string());
    web::flash(req, msg.empty() ? "An OTP was sent to your registered mobile number." : msg, "ok");
    return go_filing(req);
}

Response verify(Request& req) {
    Row company = need_company(req);
    auto& app = req.app();
    Json pending = req.session().get("gst_otp");
    if (!pending.is_object()) return back_to_filing(req, GspError("Ask for an OTP first.", "SETUP").what());
    GspSettings settings = load_settings(app, company);
    std::string username = pending.value("username", std::string());
    try {
        ProviderChoice c = provider_for(app, company);
        Json r = plain(c.provider->verify_otp(username, req.form("otp"), pending.value("txn", std::string())));
        // Reached once the provider has accepted the OTP. After a refusal the waiting request
        // stays, so a mistyped OTP can be entered again without asking for a new one.
        req.session().erase("gst_otp");
        start_session(app, req.db(), company, c.settings, username, r.value("token", std::string()),
                      r.value("expires_at", std::string()));
    } catch (const GspError& e) {
        log(req.db(), company.i("id"), user_of(req), mode_of(settings),
            {"Connect (OTP)", "", "", false, e.code(), e.portal_message(), ""});
        return back_to_filing(req, e.what());
    }
    log(req.db(), company.i("id"), user_of(req), mode_of(settings), {"Connect (OTP)", "", "", true, "", "Connected", ""});
    web::flash(req,
               mode_of(settings) == "live" ? "You are connected to the REAL GST portal (LIVE). Filing is final."
                                           : "Connected to the test portal (Sandbox). Nothing here is really filed.",
               "ok");
    return go_filing(req);
}

Response disconnect(Request& req) {
    Row company = need_company(req);
    auto& app = req.app();
    GspSettings settings = load_settings(app, company);
    // Ending the session at the provider is a best effort. With the connection off, no stored
    // session or a portal refusal, the code still goes on to delete the local row, so the user can
    // always disconnect on this side.
    try {
        ProviderChoice c = provider_for(app, company);
        if (auto s = active_session(app, req.db(), company, c.settings)) {
            try {
                c.provider->end_session(s->token);
            } catch (const GspError&) {
                // The portal forgets an unused session by itself; ours ends below either way.
            }
        }
    } catch (const GspError&) {
    }
    drop_session(req.db(), company.i("id"));
    req.session().erase("gst_otp");
    log(req.db(), company.i("id"), user_of(req), mode_of(settings), {"Disconnect", "", "", true, "", "Disconnected", ""});
    web::flash(req, "Disconnected from the GST portal.", "ok");
    return go_filing(req);
}

// Answers a script with JSON instead of a redirect. It calls the provider directly and not through
// run(), so keep-alives leave no entries in the portal log, neither for a success nor for a
// refusal.
Response keepalive(Request& req) {
    Row company = need_company(req);
    auto& app = req.app();
    GspSettings settings = load_settings(app, company);
    auto sess = active_session(app, req.db(), company, settings);
    if (!sess) return Response::json({{"active", false}, {"message", "The portal session has ended. Connect again."}});
    try {
        ProviderChoice c = provider_for(app, company);
        Json r = plain(c.provider->refresh_session(sess->token));
        std::string exp = r.value("expires_at", std::string());
        // A provider may answer without an expiry. The idle limit is then counted from now, so at
        // 10:00:00 the new expiry is 10:30:00, with the blank at index 10 replaced by the T that
        // session stamps carry.
        if (exp.empty()) {
            std::string s = stored_form(gst::now() + chr::minutes(IDLE_MINUTES));
            s[10] = 'T';
            exp = s;
        }
        touch_session(req.db(), company.i("id"), exp, true);
        return Response::json({{"active", true}, {"expires_at", exp}, {"mode", sess->mode}});
    } catch (const GspError& e) {
        // Other refusals, such as a provider that fails for a moment, keep the stored session,
        // although this answer reports it as not active.
        if (e.code() == "SESSION") drop_session(req.db(), company.i("id"));
        return Response::json({{"active", false}, {"message", e.what()}});
    }
}

// ---- statuses, save, review, submit, EVC, file ----------------------------------------

Response refresh(Request& req) {
    Row company = need_company(req);
    auto& app = req.app();
    std::vector<std::pair<std::string, std::string>> todo;
    // With a return named in the form just that one is checked. Otherwise the list matches the
    // rows of the filing page: 6 periods with two returns each and one annual return make 2 x 6 +
    // 1 = 13 portal calls.
    if (req.has_form("return_type")) {
        std::string kind = req.f("return_type"), period = req.f("period");
        check_period(kind, period);
        todo.push_back({kind, period});
    } else {
        for (auto& p : recent_periods(company_frequency(company), 6)) {
            todo.push_back({"GSTR1", p});
            todo.push_back({"GSTR3B", p});
        }
        todo.push_back({"GSTR9", last_financial_year()});
    }
    std::string mode = mode_of(load_settings(app, company));
    try {
        // The first refusal ends the loop. Statuses stored before it remain, because each
        // store_status() commits by itself.
        for (auto& [kind, period] : todo) {
            // Plain references are needed because C++17 does not let a lambda capture the names of
            // a structured binding.
            const std::string& k = kind;
            const std::string& p = period;
            Json st = run(app, req.db(), company, user_of(req), "Check status", k, p,
                          [&](GspProvider& f, const std::string& t) { return f.return_status(t, k, p); });
            store_status(req.db(), company.i("id"), mode, k, p, st);
        }
    } catch (const GspError& e) {
        return back_to_filing(req, e.what());
    }
    web::flash(req, "Status updated from the portal for " + std::to_string(todo.size()) + " return(s).", "ok");
    return go_filing(req);
}

// "Check status" and storing what it says.
Json check_and_store(Request& req, const Row& company, const std::string& kind, const std::string& period) {
    auto& app = req.app();
    // Used after a save or a submit, so that the stored status is what the portal reports and not
    // what the step was expected to produce.
    Json st = run(app, req.db(), company, user_of(req), "Check status", kind, period,
                  [&](GspProvider& f, const std::string& t) { return f.return_status(t, kind, period); });
    store_status(req.db(), company.i("id"), mode_of(load_settings(app, company)), kind, period, st);
    return st;
}

Response save(Request& req) {
    Row company = need_company(req);
    std::string kind = req.f("return_type"), period = req.f("period");
    check_period(kind, period);
    try {
        ReturnBuild b = build(req.db(), company, kind, period);
        // Problems stop the save before the portal is contacted, so no log entry is made. At most
        // three are quoted: with five the text reads "5 problem(s) must be fixed before saving: a;
        // b; c ...". The review page the user returns to lists them all.
        if (!b.problems.empty()) {
            std::string text = std::to_string(b.problems.size()) + " problem(s) must be fixed before saving: ";
            for (size_t i = 0; i < b.problems.size() && i < 3; ++i) text += (i ? "; " : "") + b.problems[i];
            if (b.problems.size() > 3) text += " ...";
            throw GspError(text, "FIX");
        }
        // The log records the size of the payload's canonical text in place of the return data,
        // which must not be logged.
        std::string detail = std::to_string(canonical_json(plain(b.payload)).size()) + " bytes";
        run(req.app(), req.db(), company, user_of(req), "Save to portal", kind, period,
            [&](GspProvider& f, const std::string& t) { return f.save_return(t, kind, period, b.payload); }, detail);
        check_and_store(req, company, kind, period);
    } catch (const GspError& e) {
        return back_to_review(req, e, kind, period);
    }
    web::flash(req, return_label(kind) + " saved on the portal. Check the portal's summary, then submit.", "ok");
    return go_review(req, kind, period);
}

// Although it is a GET, each view builds the return again, calls the portal through gather() and
// stores the status it reads. The figures, the fingerprint and the token therefore belong to the
// same moment.
Response review(Request& req) {
    Row company = need_company(req);
    std::string kind = req.query("return_type"), period = req.query("period");
    check_period(kind, period);
    Review r;
    try {
        r = gather(req, company, kind, period);
    } catch (const GspError& e) {
        // The errors that arrive here are an ended session and a refused build. Redirecting to the
        // review would run into the same error again, so the user goes to the filing page.
        return back_to_filing(req, e.what());
    }
    std::string cash_short;
    Json differences = Json::array();
    if (kind == "GSTR3B") {
        double books_cash = number(r.built.totals.value("cash", Json(0)));
        // Nothing is compared when the ledger could not be read or when nothing is payable in
        // cash. The sum takes the "tax" part of each head and leaves out interest, penalty, fee
        // and other.
        if (r.cash.is_object() && books_cash != 0) {
            Decimal sum;
            for (const char* h : kHeads)
                if (r.cash.contains(h)) sum += Decimal::from_double(number(r.cash[h].value("tax", Json(0))));
            // The 0.005 absorbs fractions below a paisa. For 1000.00 to pay, a ledger of 999.996
            // passes because 1000.001 is not less, while 999.99 gives 999.995 and the message
            // appears.
            if (sum + Decimal::from_parts(5, -3) < Decimal::from_double(books_cash))
                cash_short = "The cash ledger has " + shown(sum.to_double()) + " but " + shown(books_cash) +
                             " must be paid in cash. Create a payment challan before filing.";
        }
        if (r.portal.is_object() && r.portal.contains("totals") && r.portal["totals"].contains("cash")) {
            double theirs = number(r.portal["totals"]["cash"]);
            // Differences of up to 1 are put down to rounding: books 1000 against portal 1001 is
            // silent, against 1001.50 it is reported. These messages inform the user and do not
            // block filing.
            if (std::fabs(theirs - books_cash) > 1)
                differences.push_back("Cash payable: the books say " + shown(books_cash) + ", the portal says " +
                                      shown(theirs) + ".");
        }
    } else if (kind == "GSTR1") {
        if (r.portal.is_object() && r.portal.contains("totals") && r.portal["totals"].contains("taxable")) {
            double ours = number(r.built.totals.value("taxable", Json(0)));
            double theirs = number(r.portal["totals"]["taxable"]);
            // The same margin of 1 applies here. A larger gap usually means that the books changed
            // after the return was saved on the portal.
            if (std::fabs(theirs - ours) > 1)
                differences.push_back("Taxable value: the books say " + shown(ours) + ", the portal has " +
                                      shown(theirs) + " saved. Save the return again if the books changed.");
        }
    }
    std::string token;
    // A token is issued in the one state from which file() accepts a return. It binds company,
    // user, return, period and fingerprint, so it cannot be used for another return or by another
    // user.
    if (portal_status(r) == "SUBMITTED")
        token = make_token(secret_key(req.app()), company.i("id"), session_user_id(req), kind, period, r.fingerprint);
    bool dsc_ready = false;
    // The signing state decides whether DSC is offered on the page. A failure to read it leaves
    // dsc_ready false, and the review still opens.
    try {
        auto st = dsc::state(req, company::from_row(company));
        dsc_ready = st.on && !st.needs_pin;
    } catch (const std::exception&) {
    }
    Json status_labels = Json::array();
    for (auto& s : STATUS_LABELS) status_labels.push_back({{"key", s.key}, {"label", s.label}});
    Json ctx = {{"page_title", r.label + " " + r.period},
                {"d", review_json(r)},
                {"settings", visible_settings(load_settings(req.app(), company))},
                {"token", shown_if(token)},
                {"differences", differences},
                {"has_differences", !differences.empty()},
                {"cash_short", shown_if(cash_short)},
                {"status_labels", status_labels},
                {"dsc_ready", dsc_ready},
                {"gstr3b", kind == "GSTR3B"}};
    return web::render(req, "gst_filing_review.html", ctx);
}

Response submit(Request& req) {
    Row company = need_company(req);
    std::string kind = req.f("return_type"), period = req.f("period");
    check_period(kind, period);
    try {
        // No figures are sent: the portal submits what was saved there earlier. The state is not
        // checked on this side, so a return that is not ready comes back as a refusal from the
        // provider.
        run(req.app(), req.db(), company, user_of(req), "Submit", kind, period,
            [&](GspProvider& f, const std::string& t) { return f.submit_return(t, kind, period); });
        check_and_store(req, company, kind, period);
    } catch (const GspError& e) {
        return back_to_review(req, e, kind, period);
    }
    web::flash(req, return_label(kind) + " submitted. Review the final summary and file it.", "ok");
    return go_review(req, kind, period);
}

// Asks the portal to send the OTP and keeps nothing itself. The user types it on the review page,
// which is built anew by the redirect and carries a new token, and it reaches file() as evc_otp.
Response evc(Request& req) {
    Row company = need_company(req);
    std::string kind = req.f("return_type"), period = req.f("period");
    check_period(kind, period);
    Json r;
    try {
        r = run(req.app(), req.db(), company, user_of(req), "Ask for EVC OTP", kind, period,
                [&](GspProvider& f, const std::string& t) { return f.request_evc_otp(t, kind, period); });
    } catch (const GspError& e) {
        return back_to_review(req, e, kind, period);
    }
    std::string msg = r.value("message", std::string());
    web::flash(req, msg.empty() ? "An EVC OTP was sent to the authorised signatory." : msg, "ok");
    return go_review(req, kind, period);
}

// The checks run from cheap to final: confirmation, method, fresh figures, portal state, review
// token, signature. Each refusal throws a GspError and so returns to the review before anything is
// filed. After the filing call come the status check, the stored status and, for live filings, the
// entry in gst_filed.
Response file(Request& req) {
    Row company = need_company(req);
    auto& app = req.app();
    std::string kind = req.f("return_type"), period = req.f("period");
    check_period(kind, period);
    std::string method = req.f("method");
    GspSettings settings = load_settings(app, company);
    std::string mode = mode_of(settings);
    std::string arn, arn_date;
    try {
        if (req.f("confirm") != "yes") {
            // Logged by hand because run() is not reached without a confirmation, and the attempt
            // should still leave a trace.
            log(req.db(), company.i("id"), user_of(req), mode,
                {"File return", kind, period, false, "NOCONFIRM", "Filing was not confirmed (File return? Yes / No)", ""});
            throw GspError("Filing was not confirmed. Nothing was filed.", "NOCONFIRM");
        }
        if (method != "EVC" && method != "DSC") throw GspError("Choose how to file: EVC or DSC.", "SETUP");
        // Books and portal are read again here. Nothing in the form supplies figures, so the token
        // below is compared with the current state and not with what the browser sent.
        Review r = gather(req, company, kind, period);
        std::string st = portal_status(r);
        if (st != "SUBMITTED") {
            std::string shown_state = status_label(st).empty() ? "not ready" : status_label(st);
            throw GspError("The return is " + shown_state + " on the portal; only a submitted return can be filed.",
                           "STATE");
        }
        // The token holds the fingerprint of the summary the user saw. If the books or the portal
        // summary changed since, or more than 1200 seconds (20 minutes) passed, it does not match.
        // The check stands before the signing, so no signature is made for figures the user has
        // not seen.
        if (!check_token(secret_key(app), req.f("review_token"), company.i("id"), session_user_id(req), kind, period,
                         r.fingerprint))
            throw GspError(
                "The figures changed, or the summary is more than 20 minutes old. Look at the final summary again "
                "before filing.",
                "STALE");
        std::string signature;
        if (method == "DSC") {
            // The signature covers the fingerprint together with GSTIN, period and return, not the
            // payload itself. canonical_json() fixes key order and spacing, so the same values
            // give the same bytes to sign.
            Json what = {{"fp", r.fingerprint}, {"gstin", company.s("gst")}, {"period", period}, {"return", kind}};
            try {
                signature = dsc::sign_data(app, company::from_row(company), canonical_json(what));
            } catch (const pdf::DscError& e) {
                // Wrapped as a GspError so that a signing failure takes the same way back to the
                // review as the other refusals; the handler below catches no other type.
                throw GspError(e.what(), "DSC");
            }
        }
        std::string evc_otp = req.form("evc_otp");
        // Both proofs are handed over and the method tells which one counts; the signature is
        // empty for EVC. The log detail names the method and the first 12 of the fingerprint's 64
        // hex digits, enough to find the filing again, but neither the OTP nor the signature.
        Json filed = run(app, req.db(), company, user_of(req), "File return", kind, period,
                         [&](GspProvider& f, const std::string& t) {
                             return f.file_return(t, kind, period, method, evc_otp, signature);
                         },
                         "by " + method + "; fingerprint " + r.fingerprint.substr(0, 12));
        arn = filed.value("arn", std::string());
        arn_date = filed.value("arn_date", std::string());
        // check_and_store() is not used here because the answer may need the ARN added before it
        // is stored.
        Json st_after = run(app, req.db(), company, user_of(req), "Check status", kind, period,
                            [&](GspProvider& f, const std::string& t) { return f.return_status(t, kind, period); });
        // A status answer may not carry the ARN yet. The one from the filing answer is then put
        // in, with its date if the status has none, so that the stored row does not lose the proof
        // of filing.
        if (st_after.value("arn", std::string()).empty()) {
            st_after["arn"] = arn;
            if (st_after.value("arn_date", std::string()).empty()) st_after["arn_date"] = arn_date;
        }
        store_status(req.db(), company.i("id"), mode, kind, period, st_after);
        // Sandbox filings stay out of gst_filed, since nothing was really filed. GSTR-9 is not
        // recorded in this table either.
        if (mode == "live" && (kind == "GSTR1" || kind == "GSTR3B")) {
            // A transaction of its own is possible here because store_status() has already
            // committed. An existing row for the same return and period gets the new date instead
            // of causing a conflict.
            Transaction tx(req.db());
            req.db().execute(
                "INSERT INTO gst_filed (company_id, return_type, period, filed_on) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (company_id, return_type, period) DO UPDATE SET filed_on = excluded.filed_on",
                {company.i("id"), kind, period, iso(gst::today())});
            tx.commit();
        }
    } catch (const GspError& e) {
        return back_to_review(req, e, kind, period);
    }
    std::string msg = return_label(kind) + " FILED. ARN " + arn + " dated " + arn_date + ".";
    if (mode != "live") msg += " (Sandbox: nothing was really filed.)";
    web::flash(req, msg, "ok");
    return go_review(req, kind, period);
}

// ---- downloads, ledgers, challans, log -----------------------------------------------------

// Reads the downloaded GSTR-2B as an uploaded file would be read, keeps its
// documents for the matching screen (replacing an earlier import of the month)
// and opens that screen on it.
Response gstr2b_import_downloaded(Request& req, const Row& company, const std::string& period, const Json& data) {
    Gstr2bFile file;
    try {
        file = parse_gstr2b(data.dump());
    } catch (const UserError& e) {
        return back_to_filing(req, e.what());
    }
    int64_t id = 0;
    {
        // Opened after the download was logged and the file parsed, so a file that cannot be read
        // stores nothing and run() never meets an open transaction.
        Transaction tx(req.db());
        // The period named inside the file is preferred to the one that was asked for; the
        // requested month is the fallback and also forms the source name "portal " plus the month.
        id = store_gstr2b(req.db(), company.i("id"), file.period.empty() ? period : file.period, "portal " + period,
                          file.docs);
        tx.commit();
    }
    web::flash(req,
               "GSTR-2B for " + period_bounds(period).label + " downloaded: " + std::to_string(file.docs.size()) +
                   " supplier document(s). Matching with your purchases below.",
               "ok");
    return web::redirect_to(req, "gst_gstr2b", {{"import", id}});
}

Response gstr2b(Request& req) {
    Row company = need_company(req);
    std::string period = req.f("period");
    try {
        period_bounds(period);
        // period_bounds() also accepts quarters, but GSTR-2B is fetched by month. "2025-04"
        // passes, while "2025-Q1" has the same length and is caught by the Q at index 5. The local
        // throw joins the handler for malformed periods.
        if (period.size() != 7 || period[5] == 'Q') throw std::invalid_argument("not a month");
    } catch (const std::invalid_argument&) {
        return back_to_filing(req, "Choose a month for the GSTR-2B download.");
    }
    Json data;
    try {
        // "GSTR2B" is no return that can be filed and has no label in RETURNS; here it serves as
        // the kind written to the log.
        data = run(req.app(), req.db(), company, user_of(req), "Download GSTR-2B", "GSTR2B", period,
                   [&](GspProvider& f, const std::string& t) { return f.get_gstr2b(t, period); });
    } catch (const GspError& e) {
        return back_to_filing(req, e.what());
    }
    return gstr2b_import_downloaded(req, company, period, data);
}

Response download(Request& req) {
    Row company = need_company(req);
    std::string kind = req.f("return_type"), period = req.f("period");
    check_period(kind, period);
    Json r;
    try {
        r = run(req.app(), req.db(), company, user_of(req), "Download filed return", kind, period,
                [&](GspProvider& f, const std::string& t) { return f.get_filed_return(t, kind, period); });
    } catch (const GspError& e) {
        return back_to_filing(req, e.what());
    }
    // check_period() has limited kind and period to known values, so both can go into the file
    // name, as in GSTR1_2025-04_filed.json. The text is indented by one space and keeps characters
    // beyond ASCII as they are.
    return Response::bytes(r.dump(1, ' ', false), "application/json", kind + "_" + period + "_filed.json");
}

Response ledger_page(Request& req) {
    Row company = need_company(req);
    // Without the parameter the cash ledger is shown; a value other than the three names ends the
    // request with 400.
    std::string which = req.has_query("which") ? req.query("which") : "cash";
    if (which != "cash" && which != "credit" && which != "liability") web::abort(400, "Choose the cash, credit or liability ledger.");
    std::string action = which == "cash" ? "Cash ledger" : which == "credit" ? "Credit ledger" : "Liability ledger";
    Json r;
    try {
        r = run(req.app(), req.db(), company, user_of(req), action, "", "",
                [&](GspProvider& f, const std::string& t) { return f.ledger(t, which, "", ""); });
    } catch (const GspError& e) {
        return back_to_filing(req, e.what());
    }
    Json balances = r.value("balances", Json::object());
    Json rows = Json::array();
    for (const char* h : kHeads) {
        Json row = {{"head", h}};
        // The object check matters because value() throws on anything else. A head that is missing
        // or has another shape gives a row of zeros, so the table keeps its full size.
        for (const char* p : kParts)
            row[p] = shown(balances.contains(h) && balances[h].is_object() ? number(balances[h].value(p, Json(0))) : 0);
        rows.push_back(row);
    }
    Json entries = Json::array();
    if (r.contains("entries") && r["entries"].is_array())
        for (auto& e : r["entries"]) {
            Json row = {{"date", e.value("date", std::string())}, {"ref", e.value("ref", std::string())},
                        {"desc", e.value("desc", std::string())}};
            // An entry need not name each head; those it leaves out show as 0.
            for (const char* h : kHeads) row[h] = shown(e.contains(h) ? number(e[h]) : 0);
            entries.push_back(row);
        }
    Json ctx = {{"page_title", action},
                {"which", which},
                {"title", action},
                {"is_cash", which == "cash"},
                {"is_credit", which == "credit"},
                {"is_liability", which == "liability"},
                {"d", {{"balances", rows}, {"entries", entries}, {"has_entries", !entries.empty()}}},
                {"heads", Json::array({"igst", "cgst", "sgst", "cess"})},
                {"parts", Json::array({"tax", "interest", "penalty", "fee", "other"})}};
    return web::render(req, "gst_filing_ledger.html", ctx);
}

// Builds the input grid and the field names that challan() reads back on POST, so the two must
// stay in step. For igst and tax the name is "igst_tax", the head label "IGST" and the part "Tax".
// Amounts found in the map under that name are filled in; the others stay blank.
Json challan_fields(const std::map<std::string, std::string>& values) {
    Json heads = Json::array();
    for (const char* h : kHeads) {
        std::string up(h);
        for (auto& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
        Json parts = Json::array();
        for (const char* p : kParts) {
            std::string name = std::string(h) + "_" + p;
            auto it = values.find(name);
            std::string label(p);
            label[0] = char(std::toupper(static_cast<unsigned char>(label[0])));
            parts.push_back({{"name", name}, {"part", label}, {"value", it == values.end() ? "" : it->second}});
        }
        // CESS is no abbreviation like the other heads and is shown as "Cess".
        heads.push_back({{"head", h}, {"label", up == "CESS" ? "Cess" : up}, {"parts", parts}});
    }
    return heads;
}

Response challan(Request& req) {
    Row company = need_company(req);
    if (req.method() == "POST") {
        Json amounts = Json::object();
        Decimal total;
        try {
            // All twenty fields are read before the portal is called, so one amount that does not
            // parse stops the whole challan.
            for (const char* h : kHeads)
                for (const char* p : kParts) {
                    std::string raw = req.f(std::string(h) + "_" + p);
                    std::string plain;
                    // Commas are dropped wherever they stand, so "1,25,000" is read as 125000. A
                    // blank field counts as zero.
                    for (char c : raw)
                        if (c != ',') plain += c;
                    Decimal v;
                    if (!web::trim(plain).empty()) {
                        auto d = Decimal::parse(plain);
                        if (!d) throw GspError("Type the amounts as numbers.", "T031");
                        v = *d;
                    }
                    amounts[h][p] = v.to_double();
                    // The total is added up in Decimal, apart from the doubles sent to the
                    // provider, so the logged sum gathers no binary rounding errors.
                    total += v;
                }
            // This is the form's own field, passed on to the provider as it is; it has nothing to
            // do with the sandbox or live mode of the connection.
            std::string mode = req.f("mode");
            std::string detail = "total " + money(total.round(2, Rounding::half_even).to_double());
            Json c = run(req.app(), req.db(), company, user_of(req), "Create payment challan", "", "",
                         [&](GspProvider& f, const std::string& t) { return f.create_challan(t, ordered(amounts), mode); },
                         detail);
            web::flash(req,
                       "Challan created: CPIN " + c.value("cpin", std::string()) + " for " +
                           shown(number(c.value("amount", Json(0)))) + " (" + c.value("status", std::string()) +
                           "), valid until " + c.value("valid_until", std::string()) + ".",
                       "ok");
            return web::redirect_to(req, "gst_filing_ledger", {{"which", "cash"}});
        } catch (const GspError& e) {
            web::flash(req, e.what(), "error");
            return web::redirect_to(req, "gst_filing_challan");
        }
    }
    std::map<std::string, std::string> suggest;
    std::string note;
    std::string kind = req.query("return_type"), period = req.query("period");
    // The form can be opened for a GSTR-3B period, and the cash still to be paid is then worked
    // out from the books and filled in. For another return or no parameters the grid stays blank.
    if (kind == "GSTR3B") {
        try {
            period_bounds(period);
            ReturnBuild b = build(req.db(), company, kind, period);
            auto cash = mock_returns::cash_to_pay(plain(b.payload));
            // Zero amounts are left out so that their fields stay blank, and cess is not
            // suggested.
            for (const char* h : {"igst", "cgst", "sgst"})
                if (Decimal::from_text(cash[h]).sign() != 0) suggest[std::string(h) + "_tax"] = cash[h];
            note = "Amounts to pay in cash for GSTR-3B " + period_bounds(period).label + " are filled in.";
        } catch (const std::exception&) {
            // The prefill is a convenience. If the period is wrong or the build fails part way,
            // amounts already collected are removed so that the form does not open half filled.
            suggest.clear();
            note.clear();
        }
    }
    Json ctx = {{"page_title", "Payment challan"},
                {"heads", challan_fields(suggest)},
                {"parts", Json::array({"tax", "interest", "penalty", "fee", "other"})},
                {"suggest", suggest},
                {"note", shown_if(note)}};
    return web::render(req, "gst_filing_challan.html", ctx);
}

Response log_page(Request& req) {
    Row company = need_company(req);
    std::string show = req.query("show");
    // The LEFT JOIN keeps entries that have no user or whose user no longer exists; an inner join
    // would hide them.
    std::string sql = "SELECT l.*, u.username AS user_name FROM gst_portal_log l LEFT JOIN users u ON u.id = l.user_id "
                      "WHERE l.company_id = ?";
    // The filter is fixed text chosen by comparison; the request value itself never becomes part
    // of the SQL. It has to be added before the ORDER BY that follows.
    if (show == "errors") sql += " AND l.ok = 0";
    sql += " ORDER BY l.id DESC LIMIT 300";
    Json rows = Json::array();
    // Kinds without a label, such as GSTR2B or the empty kind of a ledger call, are shown as they
    // were stored.
    for (auto& r : req.db().query(sql, {company.i("id")}))
        rows.push_back({{"at", r.s("at")},
                        {"user", r.s("user_name")},
                        {"mode", r.s("mode")},
                        {"action", r.s("action")},
                        {"return_type", return_label(r.s("return_type")).empty() ? r.s("return_type") : return_label(r.s("return_type"))},
                        {"period", r.s("period")},
                        {"ok", r.i("ok") != 0},
                        {"code", r.s("code")},
                        {"message", r.s("message")},
                        {"detail", r.s("detail")}});
    Json ctx = {{"page_title", "Portal log"}, {"rows", rows}, {"has_rows", !rows.empty()}, {"only", show},
                {"only_errors", show == "errors"}};
    return web::render(req, "gst_filing_log.html", ctx);
}

// ---- the badge -------------------------------------------------------------------------

void session_badge(Request& req, Json& ctx) {
    // Set before anything else so that the template finds the key on each early return.
    ctx["gst_session"] = nullptr;
    try {
        auto cid = req.session().get_int("company_id");
        auto uid = req.session().get_int("user_id");
        if (!cid || !uid) return;
        // Reads two columns and neither decrypts the token nor deletes an outdated row, as
        // active_session() would. An expired session or an unreadable stamp just gives no badge.
        auto row = req.db().query_one("SELECT mode, expires_at FROM gst_portal_sessions WHERE company_id = ?", {*cid});
        if (!row) return;
        std::string e = row->s("expires_at");
        if (e.size() == 19) e[10] = ' ';
        auto t = read_stored(e);
        if (!t || *t < gst::now()) return;
        ctx["gst_session"] = {{"live", row->s("mode") == "live"}, {"mode", row->s("mode")}};
    } catch (const std::exception&) {
        // The badge is a side matter of the page, so a database error removes it and the page
        // itself still opens.
        ctx["gst_session"] = nullptr;
    }
}

}  // namespace

}  // namespace vl::gst::filing
