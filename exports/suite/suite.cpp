/*
 * Puts the export tools in place in the web program and answers four of its pages itself: the form
 * for the realization period and the reports on exchange differences, benefits and profit.
 * register_export_suite ties handlers, context values, template lambdas and menu entries to the
 * app, and hands out the dashboard boxes as a service. The reports share one path: read all rows
 * of the open company, let list_page choose the slice to show, sum over the whole set, then
 * render. Values lent to other pages turn a failure into a blank, while the report handlers let
 * theirs pass to the caller.
 */
#include "exports/suite/suite.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "core/site/pipeline.h"
#include "core/auth/login_security.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/site/services.h"
#include "exports/container/container.h"
#include "exports/month_end/month_report.h"
#include "exports/month_end/month_routes.h"
#include "exports/risk/risk.h"
#include "exports/shipment/shipment.h"
#include "exports/shipment/shipment_routes.h"
#include "exports/tracking/document_reads.h"
#include "exports/tracking/list_pages.h"
#include "exports/tracking/tracking_routes.h"

namespace vl::exports {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because register_export_suite names these functions before their bodies. The
// bodies stand in a later unnamed namespace, which within one source file is the same namespace as
// this one.
Response period_save(Request& req);
Response fx_report(Request& req);
Response benefits_report(Request& req);
Response profit_report(Request& req);
void export_context(Request& req, Json& ctx);

// Lets code that knows only site::ExportDashboard reach export_dashboard. The call leaves both
// defaults in place, so the boxes are worked out for today and carry the whole lists.
struct Boxes final : site::ExportDashboard {
    Json boxes(Request& req) override { return export_dashboard(req); }
};

// An invoice of the open company named by a template (its id as text).
std::optional<Row> template_invoice(Request& req, const std::string& text) {
    // Pages shown before login can use these lambdas too, so a session without a user ends here,
    // before any company is looked up.
    if (!req.session().user_id()) return std::nullopt;
    std::string id(text::trim(text));
    // Digits only, so "-5" and "12a" are refused. At most 18 digits, because the largest such
    // number, 999999999999999999, still fits a long long, and std::stoll therefore cannot throw
    // for range.
    if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    auto company = current_company(req);
    if (!company) return std::nullopt;
    // The lookup takes the open company's id as well, so the id of another company's invoice finds
    // nothing and the badge stays blank.
    auto inv = docs::invoice(req.db(), company->i("id"), std::stoll(id));
    if (!inv) return std::nullopt;
    return inv->row;
}

// A template value that must never fail its page.
std::string quietly(const char* what, const std::function<std::string()>& fn) {
    try {
        return fn();
    } catch (const web::Halt&) {
        // This clause has to stay first: a Halt gives an empty text without a log entry, and what
        // remains of std::exception is logged under the name passed in `what`.
        return {};
    } catch (const std::exception&) {
        log::exception("exports", what);
        return {};
    }
}

}  // namespace

void register_export_suite(web::App& app) {
    // The second argument is the endpoint name. Menu entries and paging links further down repeat
    // the names of the three reports, so a renamed endpoint must be changed there as well.
    app.post("/settings/export-period", "export_period_save", web::OwnerLevel, period_save);
    register_shipment_routes(app);
    app.get("/exports/exchange-gain-loss", "export_fx_report", web::OwnerLevel, fx_report);
    app.get("/exports/benefits", "export_benefits_report", web::OwnerLevel, benefits_report);
    app.get("/exports/profit", "export_profit_report", web::OwnerLevel, profit_report);
    register_risk_routes(app);
    register_container_routes(app);
    register_month_end_routes(app);
    // The fixed lists are the same on every page; the dashboard and a
    // shipment's sections are read from the database.
    app.context_processor(site::stage::page_values, "export_context", export_context,
                          [](Request& req) -> std::optional<std::string> {
                              // These are the same two conditions under which export_context reads
                              // the database. They answer nullopt, and each other page gets one
                              // and the same empty text. A new value in export_context that
                              // depends on the request or on stored data needs its condition here
                              // too.
                              if (web::page_mentions(req, "export_dashboard") ||
                                  (req.view_args().count("iid") && web::page_mentions(req, "export_shipment")))
                                  return std::nullopt;
                              return std::string();
                          });

    app.template_lambda("export_doc_status", [](const std::string& text, Request& req) {
        return quietly("Export document status failed", [&] {
            auto inv = template_invoice(req, text);
            if (!inv || !is_export(*inv)) return std::string();
            // With 3 documents done out of 5 the filled text reads "Shipping documents: 3 of 5".
            // An unknown invoice or one that is not an export has already left with a blank.
            DocStatus d = doc_status(req.db(), inv->i("id"));
            // The key names its label, so that no other "x of y" text takes its form.
            return translate_format(req, "Shipping documents: {done} of {total}",
                                    {{"done", std::to_string(d.done)}, {"total", std::to_string(d.total)}});
        });
    });
    app.template_lambda("export_benefit_row", [](const std::string& text, Request& req) {
        return quietly("Export benefits failed", [&] {
            auto inv = template_invoice(req, text);
            if (!inv || !is_export(*inv)) return std::string();
            BenefitRow b = benefit_row(req.db(), *inv);
            // An invoice with no saved benefits shows nothing at all, which keeps it apart from
            // one saved with zero amounts.
            if (!b.saved) return std::string();
            // Stays in force when the stored status matches no key of BENEFIT_STATES, so the
            // brackets are never empty.
            std::string label = "Pending";
            for (const auto& s : BENEFIT_STATES)
                if (s.key == b.status) label = std::string(s.label);
            // The two benefits are added first and rounded once: 1200.50 and 300.25 go to money as
            // 1500.75.
            return translate(req, "Export benefits") + ": Rs. " +
                   money(r2(b.rodtep + b.drawback)) + " (" +
                   translate(req, label) + ")";
        });
    });
    app.template_lambda("export_profit", [](const std::string& text, Request& req) {
        return quietly("Export profit failed", [&] {
            auto inv = template_invoice(req, text);
            if (!inv || !is_export(*inv)) return std::string();
            Profit p = profit_for(req.db(), *inv);
            // Both tests are needed: a profit is shown only once costs were saved for the invoice,
            // and p.profit is an optional that is dereferenced just below.
            if (!p.costs.saved || !p.profit) return std::string();
            return translate(req, "Profit") + ": Rs. " + money(*p.profit) +
                   (p.pct ? " (" + format_fixed(*p.pct, 1) + "%)" : std::string());
        });
    });
    // The text argument is ignored, since the answer depends on the open company alone. Without a
    // user or a company the result is blank.
    app.template_lambda("export_months", [](const std::string&, Request& req) {
        return quietly("Export period failed", [&] {
            auto company = req.session().user_id() ? current_company(req) : std::nullopt;
            return company ? std::to_string(realization_months(*company)) : std::string();
        });
    });

    site::menu(app).add({"Exports", "Exchange gain and loss", "export_fx_report", "owner"});
    site::menu(app).add({"Exports", "Export benefits", "export_benefits_report", "owner"});
    site::menu(app).add({"Exports", "Profit per shipment", "export_profit_report", "owner"});
    site::menu(app).add({"Exports", "Customer risk", "customer_risk_report", "owner"});
    // One Boxes object can serve every request because it holds no data of its own; all it needs
    // comes in with the request.
    app.settings().services.provide<site::ExportDashboard>(std::make_shared<Boxes>(), "export tools");
}

// Gives null instead of boxes when there is no user, no open company or no owner's right to it,
// and also when something fails, so a caller must be ready for null.
Json export_dashboard(Request& req, std::optional<Date> today, bool lists) {
    try {
        if (!req.session().user_id()) return nullptr;
        auto company = current_company(req);
        if (!company || !is_company_owner(req, &*company)) return nullptr;
        const Date now = today.value_or(local_today());
        Db& db = req.db();
        std::vector<TrackingRow> on_day;  // a day other than today's is read apart
        if (today) on_day = due_tracking_rows(db, *company, now);
        // A given day uses the rows read just above; otherwise the request's own due rows are
        // taken. The loops below follow pointers to tracking rows, so `rows` must live until both
        // have finished.
        const std::vector<TrackingRow>& rows = today ? on_day : request_due_rows(req, *company);
        const auto [overdue, soon] = due_rows(rows);
        // The whole lists for the live cards; their first few for a dashboard box.
        constexpr size_t kTop = 5;
        Json soon_j = Json::array(), overdue_j = Json::array(), missing_j = Json::array();
        Json soon_top = Json::array(), overdue_top = Json::array(), missing_top = Json::array();
        for (const auto* t : soon) {
            // With 12 rows due soon and `lists` false, five are converted and the loop stops;
            // soon_count still says 12, as it comes from soon.size(). With `lists` true all 12 go
            // into soon_j and the first five also into soon_top.
            if (!lists && soon_top.size() >= kTop) break;
            soon_j.push_back(to_json(*t));
            if (soon_top.size() < kTop) soon_top.push_back(soon_j.back());
        }
        // Follows the same rule as the loop above, for payments already overdue.
        for (const auto* t : overdue) {
            if (!lists && overdue_top.size() >= kTop) break;
            overdue_j.push_back(to_json(*t));
            if (overdue_top.size() < kTop) overdue_top.push_back(overdue_j.back());
        }
        size_t missing_count = 0;
        // The whole list is built only when asked for, and the count is then its length. Otherwise
        // the box read brings its own count along with the first rows, because the number of rows
        // it returns is capped at kTop.
        if (lists) {
            for (const auto& m : missing_docs(db, *company)) {
                missing_j.push_back({{"id", m.id}, {"invoice", m.invoice}, {"customer", m.customer}, {"done", m.done},
                                     {"missing", m.missing}});
                if (missing_top.size() < kTop) missing_top.push_back(missing_j.back());
            }
            missing_count = missing_j.size();
        } else {
            const MissingBox box = missing_docs_box(db, *company, kTop);
            for (const auto& m : box.first)
                missing_top.push_back({{"id", m.id}, {"invoice", m.invoice}, {"customer", m.customer}, {"done", m.done},
                                       {"missing", m.missing}});
            missing_count = box.count;
        }
        const std::string previous = previous_month(now);
        // True on the 1st, 2nd and 3rd of a month. On 2 May the month-end report of April is
        // offered through month_ready; from 4 May that text is empty. The label below is filled on
        // every day, so a template has to ask has_month_ready before showing it.
        const bool early = unsigned(now.day()) <= 3;
        Json out = {{"due",
                 {{"months", realization_months(*company)},
                  {"soon_count", soon.size()},
                  {"overdue_count", overdue.size()},
                  {"has_soon", !soon.empty()},
                  {"has_overdue", !overdue.empty()},
                  {"soon_top", soon_top},
                  {"overdue_top", overdue_top}}},
                {"missing_top", missing_top},
                {"missing_count", missing_count},
                {"has_missing", missing_count > 0},
                {"month_ready", early ? previous : std::string()},
                {"has_month_ready", early},
                {"month_ready_label", month_label(previous)}};
        // The moves come last because they empty the arrays: the first few rows were copied out of
        // them and missing_count was taken before. Without `lists` these three keys are absent,
        // not empty.
        if (lists) {
            out["due"]["soon"] = std::move(soon_j);
            out["due"]["overdue"] = std::move(overdue_j);
            out["missing"] = std::move(missing_j);
        }
        return out;
    } catch (const web::Halt&) {
        return nullptr;
    } catch (const std::exception&) {
        log::exception("exports", "Export dashboard boxes failed");
        return nullptr;
    }
}

namespace {

// Sets a key only when the page mentions it, so a page that names none of them causes no work
// here. The database conditions must stay in step with the lambda registered beside this function.
void export_context(Request& req, Json& ctx) {
    if (web::page_mentions(req, "export_docs_list")) ctx["export_docs_list"] = vocabulary(DOCS.data(), DOCS.size());
    if (web::page_mentions(req, "benefit_states"))
        ctx["benefit_states"] = vocabulary(BENEFIT_STATES.data(), BENEFIT_STATES.size());
    if (web::page_mentions(req, "cost_fields")) ctx["cost_fields"] = vocabulary(COSTS.data(), COSTS.size());
    // The page shows the counts and the first few rows only.
    if (web::page_mentions(req, "export_dashboard"))
        ctx["export_dashboard"] = export_dashboard(req, std::nullopt, false);
    // The export invoice page's benefits, documents and costs sections, also
    // when the page answers a refused form of it.
    if (req.view_args().count("iid") && web::page_mentions(req, "export_shipment")) {
        // When the company or the invoice is not found the key is simply not set. A failed read is
        // logged and the page goes on without its sections.
        try {
            if (auto company = current_company(req))
                if (auto inv = docs::invoice(req.db(), company->i("id"), req.arg_int("iid")))
                    ctx["export_shipment"] = shipment_sections(req, inv->row);
        } catch (const web::HttpError&) {
            // An HTTP error has an answer of its own for the browser, so it passes through and is
            // not swallowed by the broader clause below, which must come after it.
            throw;
        } catch (const std::exception&) {
            log::exception("exports", "Export invoice sections failed");
        }
    }
}

// A whole number with blanks around it allowed; anything else is 0.
long long whole_number(std::string_view text) {
    std::string t(text::trim(text));
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    // Refuses an empty text, a sign standing alone, more than nine digits and any other character.
    // " +12 " gives 12, while "12.5" and "1 2" give 0.
    if (i >= t.size() || t.size() - i > 9 || t.find_first_not_of("0123456789", i) != std::string::npos) return 0;
    return std::stoll(t);
}

// Saves the realization period of the open company. A refused and a saved form both end in a
// redirect, and the flash message carries the outcome to the next page.
Response period_save(Request& req) {
    Row company = need_company(req);
    const long long months = whole_number(req.form("realization_months"));
    // The 0 that whole_number returns for unreadable text lies outside the range, so "abc" and an
    // empty field are refused by the same test as 61.
    if (months < 1 || months > 60) {
        web::flash(req, "Enter the export payment realization period as whole months from 1 to 60.", "error");
    } else {
        Db& db = req.db();
        // Immediate takes SQLite's write lock at the start and not at the first write. The success
        // message is set only after the commit, so it never announces a change that failed to
        // save.
        Transaction tx(db, Transaction::Immediate);
        db.execute("UPDATE companies SET realization_months = ? WHERE id = ?", {months, company.i("id")});
        tx.commit();
        web::flash(req, "Export payment realization period saved: " + std::to_string(months) + " months.", "ok");
    }
    // The one check of a page to return to: a path of this program, never
    // another site (a backslash or a second slash could name one).
    std::string next = login_security::safe_next(req.form("next"));
    // An empty result means that there was no usable path to return to, and the billing section of
    // the settings is opened instead.
    if (!next.empty()) return web::redirect(next);
    return web::redirect_to(req, "settings", {{"section", "billing"}});
}

std::string date_bound(const std::string& text) {
    // Only the first ten characters count, so "2024-05-01T10:30" becomes "2024-05-01". Anything
    // iso_date does not accept becomes empty, the same as a bound that was not given.
    std::string head = text.substr(0, std::min<size_t>(10, text.size()));
    return iso_date(head) ? head : std::string();
}

// Reads the rows of the whole period even though one page is shown, because the total and both
// groupings cover the full period.
Response fx_report(Request& req) {
    Row company = need_company(req);
    const std::string start = date_bound(req.query("start")), end = date_bound(req.query("end"));
    auto rows = fx_rows(req.db(), company, start, end);
    const site::ListPage page = site::list_page(req, rows.size());
    Json list = Json::array();
    Decimal total;
    bool unknown = false;
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto& f = rows[k];
        // A row without a gain is left out of the total and raises the flag, which tells the page
        // that the total is incomplete.
        if (f.gain)
            total += f.gain->decimal();
        else
            unknown = true;
        // This test must follow the sum above; placed before it, the total would cover the shown
        // page only. The slice runs from page.first up to but not including page.last.
        if (k < page.first || k >= page.last) continue;
        // An absent gain and a booked rate of 0 are sent as empty texts. has_gain lets the
        // template tell a missing gain from one that is zero.
        Json j = {{"invoice_id", f.invoice_id}, {"invoice", f.invoice},      {"customer", f.customer},
                  {"date", f.date},             {"currency", f.currency},    {"amount", money(f.amount.to_double())},
                  {"rate", shortest_text(f.rate)}, {"booked", f.booked != 0 ? shortest_text(f.booked) : std::string()},
                  {"inr", money(f.inr)},        {"bank_ref", f.bank_ref},    {"has_gain", f.gain.has_value()},
                  {"gain", f.gain ? money(*f.gain) : std::string()},        {"is_loss", f.gain && f.gain->sign() < 0}};
        list.push_back(std::move(j));
    }
    // Groups all rows of the period by the given key. Only month keys go through month_label; a
    // customer key is its own label.
    auto groups = [&](const char* key) {
        Json out = Json::array();
        for (const auto& g : group_sum(rows, key))
            out.push_back({{"key", g.key},
                           {"label", std::string(key) == "month" ? month_label(g.key) : g.key},
                           {"total", money(g.total)},
                           {"is_loss", g.total.sign() < 0},
                           {"count", g.count}});
        return out;
    };
    Json ctx = {{"page_title", translate(req, "Exchange gain and loss")},
                {"rows", list},
                {"has_rows", !list.empty()},
                {"by_month", groups("month")},
                {"by_customer", groups("customer")},
                {"total", money(r2(total))},
                {"total_is_loss", total.sign() < 0},
                {"has_unknown", unknown},
                {"start", start},
                {"end", end}};
    // Page links carry the bounds that passed date_bound, so the next page shows the same period
    // and a rejected date is not passed on.
    web::UrlArgs args;
    if (!start.empty()) args.push_back({"start", start});
    if (!end.empty()) args.push_back({"end", end});
    add_paging(req, ctx, page, "export_fx_report", args, false);
    return web::render(req, "export_fx.html", ctx);
}

// Totals are worked out over every benefit row, and the status in the address narrows only the
// list below them.
Response benefits_report(Request& req) {
    Row company = need_company(req);
    const std::string status = req.query("status");
    auto rows = benefit_rows(req.db(), company);
    std::map<std::string, Decimal> rodtep, drawback;
    std::map<std::string, int> counts;
    // Holds pointers into `rows`, which must not grow or be reordered after this point.
    std::vector<const BenefitListRow*> listed;
    for (const auto& r : rows) {
        // Summed before the status test, so choosing one status leaves the totals of the others as
        // they are.
        rodtep[r.benefit.status] += r.benefit.rodtep;
        drawback[r.benefit.status] += r.benefit.drawback;
        // A row whose benefits come to 0 can be listed but is not counted: amounts of 500, 0 and
        // 120 under one status give a count of 2.
        if (r.total.sign() > 0) ++counts[r.benefit.status];
        if (status.empty() || r.benefit.status == status) listed.push_back(&r);
    }
    const site::ListPage page = site::list_page(req, listed.size());
    Json shown = Json::array();
    // Indexes `listed` directly, which is why the page was cut from listed.size() and not from
    // rows.size().
    for (size_t k = page.first; k < page.last; ++k) {
        const BenefitListRow& r = *listed[k];
        Json j = to_json(r.benefit);
        j["id"] = r.id;
        j["invoice"] = r.invoice;
        j["date"] = r.date;
        j["customer"] = r.customer;
        j["total"] = money(r.total.to_double());
        shown.push_back(std::move(j));
    }
    Json states = Json::array(), totals = Json::array();
    for (const auto& s : BENEFIT_STATES) {
        const std::string k(s.key);
        states.push_back({{"key", k}, {"label", std::string(s.label)}, {"selected", k == status}});
        // The index operator adds a zero entry for a state that no row has, so each state gets its
        // line even when nothing stands under it.
        totals.push_back({{"key", k},
                          {"label", std::string(s.label)},
                          {"rodtep", money(r2(rodtep[k]))},
                          {"drawback", money(r2(drawback[k]))},
                          {"count", counts[k]}});
    }
    Json ctx = {{"page_title", translate(req, "Export benefits")},
                {"rows", shown},
                {"has_rows", !shown.empty()},
                {"status", status},
                {"states", states},
                {"totals", totals}};
    add_paging(req, ctx, page, "export_benefits_report", status.empty() ? web::UrlArgs{} : web::UrlArgs{{"status", status}});
    return web::render(req, "export_benefits.html", ctx);
}

// One shape for product, month and customer lines, so the template can treat them alike. A profit
// of exactly 0 is not a loss, and a missing percentage gives an empty text with has_pct false.
Json profit_json(const std::string& key, const std::string& label, double revenue, double cost, double profit,
                 int count, std::optional<double> pct) {
    return {{"key", key},
            {"label", label},
            {"revenue", money(revenue)},
            {"cost", money(cost)},
            {"profit", money(profit)},
            {"is_loss", profit < 0},
            {"count", count},
            {"pct", pct ? format_fixed(*pct, 1) : std::string()},
            {"has_pct", pct.has_value()}};
}

// Lists one page of shipments above totals and groupings that cover all rows profit_rows returned.
Response profit_report(Request& req) {
    Row company = need_company(req);
    auto pr = profit_rows(req.db(), company);
    Json rows = Json::array(), products = Json::array();
    Decimal revenue, cost, profit;
    const site::ListPage page = site::list_page(req, pr.rows.size());
    for (size_t k = 0; k < pr.rows.size(); ++k) {
        const auto& r = pr.rows[k];
        if (k >= page.first && k < page.last) {
            Json j = to_json(r.profit);
            j["id"] = r.id;
            j["invoice"] = r.invoice;
            j["date"] = r.date;
            j["customer"] = r.customer;
            rows.push_back(std::move(j));
        }
        // Runs for rows outside the shown page too. A missing revenue or profit adds 0. The sums
        // are kept in Decimal and rounded once at the end, so adding many doubles leaves no drift.
        revenue += Decimal::from_double(r.profit.revenue.value_or(0));
        cost += Decimal::from_double(r.profit.cost);
        profit += Decimal::from_double(r.profit.profit.value_or(0));
    }
    // Product lines carry no percentage, so has_pct is false for them, and the product key serves
    // as its label.
    for (const auto& p : pr.products)
        products.push_back(profit_json(p.key, p.key, p.revenue, p.cost, p.profit, p.count, std::nullopt));
    // Unlike the products, these groups are formed from the shipment rows and bring their own
    // percentage, which may be missing.
    auto groups = [&](const char* key) {
        Json out = Json::array();
        for (const auto& g : profit_groups(pr.rows, key))
            out.push_back(profit_json(g.key, std::string(key) == "month" ? month_label(g.key) : g.key, g.revenue,
                                      g.cost, g.profit, g.count, g.pct));
        return out;
    };
    Json ctx = {{"page_title", translate(req, "Profit per shipment")},
                {"rows", rows},
                {"has_rows", !rows.empty()},
                {"by_month", groups("month")},
                {"by_customer", groups("customer")},
                {"products", products},
                {"without", pr.left_out},
                {"has_without", pr.left_out > 0},
                {"total",
                 {{"revenue", money(r2(revenue))}, {"cost", money(r2(cost))}, {"profit", money(r2(profit))},
                  {"is_loss", profit.sign() < 0}}}};
    // The report has no filters, so its page links need no further arguments.
    add_paging(req, ctx, page, "export_profit_report", {});
    return web::render(req, "export_profit.html", ctx);
}

}  // namespace

}  // namespace vl::exports
