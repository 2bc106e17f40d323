/*
 * Serves a company's month-end report as an HTML page and as a PDF, through two owner-level GET
 * routes that share a "month" query parameter. Both handlers resolve the company first, settle on
 * a month and have month_report work out the figures anew, so nothing is kept here between
 * requests. The page passes the report through report_json, which formats amounts and cuts long
 * tables, and the PDF builder receives the uncut report.
 */
#include "exports/month_end/month_routes.h"

#include <nlohmann/json.hpp>

#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "documents/dashboard/pending.h"
#include "exports/month_end/month_pdf.h"
#include "exports/month_end/month_report.h"
#include "pdf/answer/answer.h"

namespace vl::exports {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the registration function names both handlers before their bodies, which
// sit in a later block of the same unnamed namespace.
Response month_page(Request& req);
Response month_pdf(Request& req);

// Rows follow the map's order, sorted by currency code. An empty map gives an empty array, not
// null.
Json money_list(const std::map<std::string, double>& sums) {
    Json out = Json::array();
    for (const auto& [code, v] : sums) out.push_back({{"currency", code}, {"amount", money(v)}});
    return out;
}

// The page lists this many rows of each table; the rest are counted.
constexpr size_t kPageRows = 50;

// Gives a number or false, never 0: 53 rows give 3, while exactly 50 give false.
Json more_than_shown(size_t count) { return count > kPageRows ? Json(count - kPageRows) : Json(false); }

Json report_json(const MonthReport& r) {
    Json overdue = Json::array(), risky = Json::array(), missing = Json::array(), chart = Json::array();
    for (size_t k = 0; k < r.overdue.size() && k < kPageRows; ++k) overdue.push_back(to_json(r.overdue[k]));
    for (size_t k = 0; k < r.risky.size() && k < kPageRows; ++k) risky.push_back(to_json(r.risky[k]));
    for (size_t k = 0; k < r.missing.size() && k < kPageRows; ++k) {
        const auto& m = r.missing[k];
        missing.push_back({{"id", m.id}, {"invoice", m.invoice}, {"customer", m.customer}, {"done", m.done}, {"missing", m.missing}});
    }
    // The chart is not cut at kPageRows. Percentages go out as text with one decimal.
    for (const auto& m : r.chart)
        chart.push_back({{"key", m.key},
                         {"label", m.label},
                         {"sales", money(m.sales)},
                         {"purchases", money(m.purchases)},
                         {"sales_pct", format_fixed(m.sales_pct, 1)},
                         {"purchases_pct", format_fixed(m.purchases_pct, 1)}});
    // Rupee sales already go out as sales_inr, so INR is skipped here. That is why
    // has_sales_foreign tests this filtered list: a map holding only INR must give false.
    Json foreign = Json::array();
    for (const auto& [code, v] : r.sales_by_currency)
        if (code != "INR") foreign.push_back({{"currency", code}, {"amount", money(v)}});
    std::string joined_no_rate, joined_receipts;
    // The separator is chosen before the name is appended, so "A" and "B" become "A, B" with no
    // leading comma.
    for (const auto& n : r.no_rate) joined_no_rate += (joined_no_rate.empty() ? "" : ", ") + n;
    for (const auto& n : r.received_no_rate) joined_receipts += (joined_receipts.empty() ? "" : ", ") + n;
    // The more_ values count from the report's full lists; taken from the cut arrays they would
    // always be false. A gross profit of zero is not flagged as a loss.
    return {{"ym", r.ym},
            {"label", r.label},
            {"start", r.start},
            {"end", r.end},
            {"company", r.company},
            {"sales_inr", money(r.sales_inr)},
            {"sales_foreign", foreign},
            {"has_sales_foreign", !foreign.empty()},
            {"purchases_inr", money(r.purchases_inr)},
            {"purchases_other", money_list(r.purchases_other)},
            {"has_purchases_other", !r.purchases_other.empty()},
            {"expenses_inr", money(r.expenses_inr)},
            {"gross_profit", money(r.gross_profit)},
            {"gross_loss", r.gross_profit.sign() < 0},
            {"shipment_profit", money(r.shipment_profit)},
            {"shipments_costed", r.shipments_costed},
            {"received_inr", money(r.received_inr)},
            {"pending_inr", money(r.pending_inr)},
            {"pending_foreign", money_list(r.pending_foreign)},
            {"has_pending_foreign", !r.pending_foreign.empty()},
            {"overdue", overdue},
            {"has_overdue", !overdue.empty()},
            {"more_overdue", more_than_shown(r.overdue.size())},
            {"more_risky", more_than_shown(r.risky.size())},
            {"more_missing", more_than_shown(r.missing.size())},
            {"risky", risky},
            {"has_risky", !risky.empty()},
            {"missing", missing},
            {"has_missing", !missing.empty()},
            {"chart", chart},
            {"no_rate", joined_no_rate},
            {"has_no_rate", !r.no_rate.empty()},
            {"received_no_rate", joined_receipts},
            {"has_received_no_rate", !r.received_no_rate.empty()},
            {"generated", r.generated}};
}

}  // namespace

// The endpoint names tie things together: the menu entry uses report_month_end and the page builds
// its PDF link from report_month_end_pdf, so rename them in step.
void register_month_end_routes(web::App& app) {
    app.get("/reports/month-end", "report_month_end", web::OwnerLevel, month_page);
    app.get("/reports/month-end.pdf", "report_month_end_pdf", web::OwnerLevel, month_pdf);
    site::menu(app).add({"Reports", "Month-end report", "report_month_end", "owner"});
}

namespace {

Response month_page(Request& req) {
    Row company = need_company(req);
    std::string ym = req.query("month");
    // A missing or malformed month falls back to the previous one here, whereas the PDF route
    // answers a malformed one with 404. The link and the selected option below use this settled
    // value.
    if (!month_key(ym)) ym = previous_month();
    MonthReport r = month_report(req.db(), company, ym);
    // The message goes out as the reader writes it, month name included.
    const std::string month = translate_dates(req, r.label);
    // Placeholders are filled by name, so a translation must keep them. Only rupee totals are
    // quoted; foreign balances appear on the page alone.
    std::string message = translate_format(
        req,
        "{company} - month-end report for {month}: sales Rs. {sales}, payments received Rs. {received}, pending Rs. "
        "{pending}. PDF attached.",
        {{"company", r.company},
         {"month", month},
         {"sales", money(r.sales_inr)},
         {"received", money(r.received_inr)},
         {"pending", money(r.pending_inr)}});
    Json months = Json::array();
    const std::string now = iso(local_today()).substr(0, 7);
    // Both ends count, giving 19 choices: from 2025-03 back to 2023-09. A requested month outside
    // that span is still reported, but no option is marked selected.
    for (int back = 0; back <= 18; ++back) {
        std::string key = month_before(now, back);
        months.push_back({{"key", key}, {"label", month_label(key)}, {"selected", key == ym}});
    }
    Json ctx = {{"page_title", translate(req, "Month-end report") + " " + month},
                {"r", report_json(r)},
                {"pdf_url", req.app().url_for("report_month_end_pdf", {{"month", ym}})},
                {"wa", extras::wa_url("", message)},
                {"message", message},
                {"months", months}};
    return web::render(req, "month_end.html", ctx);
}

Response month_pdf(Request& req) {
    Row company = need_company(req);
    std::string ym = req.query("month");
    // Only an empty month gets the default. The check also matters further down, where ym becomes
    // part of the file names.
    if (ym.empty())
        ym = previous_month();
    else if (!month_key(ym))
        web::abort(404);
    MonthReport r = month_report(req.db(), company, ym);
    // Passing money in makes the PDF write amounts with the same formatter as the page.
    std::string pdf = month_report_pdf(r, [](double v) { return money(v); });
    // For 2025-03 the arguments are "2025", "Month-End-2025-03" and
    // "Month-End-Report-2025-03.pdf". The PDF bytes are moved out, so the local string must not be
    // read afterwards.
    return pdf::pdf_response(req, std::move(pdf), "reports", ym.substr(0, 4), "Month-End-" + ym,
                             "Month-End-Report-" + ym + ".pdf");
}

}  // namespace

}  // namespace vl::exports
