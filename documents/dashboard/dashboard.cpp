/*
 * Serves /dashboard. dashboard_view sends staff to a list of recent invoices with their payment
 * state. For the owner's page it gathers low stock, pending payments, GST and export reminders,
 * passes them to dash_simple::build_with_alerts and turns the result into display text for the
 * template. The three reminder sources are guarded one by one: a failure is logged and its list
 * left empty, so the page still opens.
 */
#include "documents/dashboard/dashboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "accounting/billwise/billwise.h"
#include "accounting/chart/numbers.h"
#include "core/base/log.h"
#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/services.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "documents/dashboard/pending.h"
#include "records/invoices/invoice_store.h"
#include "records/stock/stock_movements.h"
#include "gst/periods/periods.h"

namespace vl::dashboard {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the route registration below needs it before its definition.
Response dashboard_view(Request& req);

}  // namespace

void register_dashboard_routes(web::App& app) {
    // The route lets members in; what a member gets to see is decided inside the view.
    app.get("/dashboard", "dashboard", web::Member, dashboard_view);
}

int low_stock_count(Db& db, int64_t company_id) { return int(stock::count_low(db, company_id)); }

std::vector<dash_simple::GstDue> gst_due_soon(Db& db, const Row& company) {
    std::vector<dash_simple::GstDue> out;
    for (const auto& r : gst::reminders(db, company)) {
        // Overdue returns have negative days and so pass this test; no lower limit is set.
        if (r.days > 10) continue;
        // The name is preferred, then the type code, then plain "GST", so an alert's title does
        // not start blank.
        std::string type = !r.name.empty() ? r.name : !r.type.empty() ? r.type : "GST";
        out.push_back({type, r.label, r.period, r.due, r.days});
    }
    return out;
}

namespace {

// "Sunday, 06 December 2026"; the page puts its names in the reader's language.
std::string today_text() {
    static const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    static const char* months[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // Uses the server's local time zone. localtime_r fills the caller's tm, so requests on other
    // threads can't overwrite it.
    localtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d", days[tm.tm_wday], tm.tm_mday, months[tm.tm_mon],
                  tm.tm_year + 1900);
    return buf;
}

std::string rupees(const std::optional<double>& v) {
    // A figure that could not be worked out shows as a dash, which keeps it apart from a true
    // zero.
    if (!v) return "—";
    // The minus sign goes before "Rs.", so the number itself is formatted without its sign.
    return (*v < 0 ? "-Rs." : "Rs.") + accounting::indian(std::abs(*v));
}

const char* state_css(const std::string& state) {
    if (state == "paid") return "state-paid";
    if (state == "partial") return "state-partly-paid";
    if (state == "cancelled") return "state-cancelled";
    // Any state not listed above is styled as unpaid.
    return "state-unpaid";
}

// The six-month chart as plain shapes for an inline SVG the page draws
// without a script: bars scaled to the largest value, negatives drawn flat.
Json chart_json(const dash_simple::Chart& c) {
    constexpr double kTop = 20, kBase = 190, kHeight = kBase - kTop;
    // Starting at 0 keeps the scale from going negative when every month is negative; the bars are
    // then all flat.
    double most = 0;
    for (double v : c.sales) most = std::max(most, v);
    for (double v : c.purchases) most = std::max(most, v);
    Json months = Json::array();
    for (size_t i = 0; i < c.labels.size(); ++i) {
        auto bar = [&](double v, double x) {
            // With a largest value of 200000, a value of 50000 gives 0.25 * 170 = 42.5. A tiny
            // positive value still gets a height of 1, and the test on most avoids dividing by
            // zero.
            double h = most > 0 && v > 0 ? std::max(1.0, v / most * kHeight) : 0.0;
            char y[32], hh[32];
            // SVG measures y downwards, so a bar of height 42.5 starts at 190 - 42.5 = 147.5 and
            // ends on the base line.
            std::snprintf(y, sizeof y, "%.1f", kBase - h);
            std::snprintf(hh, sizeof hh, "%.1f", h);
            return Json{{"x", x}, {"y", y}, {"h", hh}, {"text", rupees(v)}};
        };
        // Each month has a slot 100 wide: the label at its middle, sales from 20 and purchases
        // from 52. For the third month these are 250, 220 and 252.
        double left = double(i) * 100;
        months.push_back({{"label", c.labels[i]},
                          {"label_x", left + 50},
                          {"sales", bar(c.sales[i], left + 20)},
                          {"purchases", bar(c.purchases[i], left + 52)}});
    }
    return {{"has", !months.empty()}, {"months", months}, {"base", kBase}};
}

const char* alert_url(const dash_simple::Alert& a) {
    if (a.url == "pending") return "/reports/pending-payments";
    if (a.url == "gst") return "/gst-summary";
    if (a.url == "export") return "/exports";
    return "";
}

Json owner_json(const dash_simple::OwnerDashboard& d) {
    Json alerts = Json::array();
    for (const auto& a : d.alerts) {
        std::string url = alert_url(a);
        // An alert about one invoice links to that invoice's own page instead of the general list.
        if (a.invoice_id) url = (a.url == "export" ? "/exports/" : "/invoices/") + std::to_string(*a.invoice_id);
        const char* word = a.level == "bad" ? "Urgent" : a.level == "warn" ? "Soon" : "Upcoming";
        alerts.push_back({{"kind", a.kind},   {"level", a.level}, {"level_label", word},
                          {"title", a.title}, {"text", a.text},   {"url", url}});
    }
    Json recent = Json::array();
    for (const auto& r : d.recent)
        recent.push_back({{"id", r.id},
                          {"type", r.type},
                          {"number", r.number},
                          {"date", r.date},
                          {"party", r.party},
                          {"amount", r.amount.to_double()},
                          {"amount_text", accounting::indian(r.amount.to_double())}});
    // Money goes out as finished text, so the template can't tell a sign from it; bank_negative
    // carries that separately and is false when the bank figure is empty.
    return {{"sales_today", rupees(d.sales_today)},
            {"received_today", rupees(d.received_today)},
            {"due_week", rupees(d.due_week.to_double())},
            {"due_week_count", d.due_week_count},
            {"low_stock", d.low_stock},
            {"receivable", rupees(d.receivable)},
            {"payable", rupees(d.payable)},
            {"bank", rupees(d.bank)},
            {"bank_negative", d.bank && *d.bank < 0},
            {"alerts", alerts},
            {"has_alerts", !alerts.empty()},
            {"chart", chart_json(d.chart)},
            {"recent", recent},
            {"has_recent", !recent.empty()},
            {"today", d.today}};
}

Response staff_view(Request& req, const Row& company) {
    Db& db = req.db();
    int64_t cid = company.i("id");
    // Built once before the loop and shared by all the invoices below, so the index is not made
    // again for each row.
    accounting::billwise::Index index(db, cid);
    Json rows = Json::array();
    for (const auto& inv : invoice_store::recent(db, cid, 10)) {
        const double total = inv.total.to_double();
        // The state is worked out from the bill-wise index and the invoice's total, and is kept
        // apart from the invoice's own status, which goes out as its own field.
        auto pay = accounting::billwise::invoice_state(
            index, {inv.id, inv.customer_id, inv.invoice_no, inv.bill_to_name, inv.currency, inv.status}, inv.total);
        Json j = {{"id", inv.id},
                  {"invoice_no", inv.invoice_no},
                  {"invoice_date", inv.invoice_date},
                  {"invoice_type", inv.invoice_type},
                  {"currency", inv.currency},
                  {"status", inv.status},
                  {"bill_to_name", inv.bill_to_name}};
        j["total"] = total;
        j["total_text"] = extras::currency_symbol(inv.currency) + money(total);
        j["pay"] = {{"total", pay.total.to_double()}, {"received", pay.received.to_double()}, {"balance", pay.balance.to_double()},
                    {"state", pay.state}, {"label", pay.label},       {"currency", pay.currency}};
        j["pay_class"] = state_css(pay.state);
        // An invoice without a customer name shows the name it was billed to.
        j["party"] = inv.customer.value_or(inv.bill_to_name);
        rows.push_back(std::move(j));
    }
    Json ctx = {{"recent", rows}, {"has_recent", !rows.empty()}, {"page_title", translate(req, "Dashboard")}};
    return web::render(req, "staff_dashboard.html", ctx);
}

Response dashboard_view(Request& req) {
    Row company = need_company(req);
    // This comes before any of the company-wide figures are read, so a staff request neither
    // computes nor receives them.
    if (!is_company_owner(req, &company)) return staff_view(req, company);
    Db& db = req.db();
    int64_t cid = company.i("id");
    int low = low_stock_count(db, cid);

    extras::PendingAlerts pending;
    try {
        // The hook's ready-made alerts are preferred; its row function is the fallback, with the
        // rows summed up here. If neither is registered, pending keeps its empty defaults and the
        // page shows no dues.
        if (auto* hook = req.app().settings().services.find<extras::PendingRowsHook>(); hook && hook->alerts)
            pending = hook->alerts(db, cid, 30);
        else if (hook && hook->fn)
            pending = extras::pending_alerts(hook->fn(db, cid, 30));
    } catch (const std::exception&) {
        log::exception("app", "Dashboard: pending payments failed");
        // Back to the defaults, so nothing half-filled reaches the page.
        pending = {};
    }
    std::vector<dash_simple::GstDue> gst_due;
    try {
        gst_due = gst_due_soon(db, company);
    } catch (const std::exception&) {
        log::exception("app", "Dashboard: GST reminders failed");
        gst_due.clear();
    }
    std::vector<dash_simple::ExportDue> export_due;
    try {
        // Export reminders are an optional service; when it is not registered the list stays empty
        // and nothing is logged.
        if (auto* exports = req.app().settings().services.find<site::ExportReminders>())
            for (const auto& r : exports->reminders(db, company, 30))
                export_due.push_back({r.kind, r.days, r.text, r.invoice_id});
    } catch (const std::exception&) {
        log::exception("app", "Dashboard: export reminders failed");
        export_due.clear();
    }

    // No date is passed, so the build takes accounting::today(). Errors in the ledger figures are
    // handled inside it and show up here as empty values.
    auto d = dash_simple::build_with_alerts(db, company, pending, low, gst_due, export_due);
    Json ctx = {{"d", owner_json(d)}, {"today_text", today_text()}, {"page_title", translate(req, "Dashboard")}};
    return web::render(req, "dashboard.html", ctx);
}

}  // namespace

}  // namespace vl::dashboard
