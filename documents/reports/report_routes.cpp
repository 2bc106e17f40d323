// The business report page, its workbook, its PDF and the stored PDF.
#include <stdlib.h>
#include <xlsxwriter.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/config.h"
#include "core/base/scratch_folder.h"
#include "core/money/money.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/util.h"
#include "documents/reports/business_report.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/report/report_pdf.h"

namespace vl::business_reports {

using web::Json;
using web::Request;
using web::Response;

namespace {

// The handlers are declared ahead of register_report_routes, which takes their addresses, and
// defined further down. Both unnamed namespace blocks in a source file are one namespace, so a
// definition must keep exactly this signature, or the declaration here is left without a body.
Response reports_page(Request& req);
Response export_excel(Request& req);
Response export_pdf(Request& req);
Response open_pdf(Request& req);

}  // namespace

// All four routes are GETs at owner level. The page reads report_figures, while the three exports
// build report_data, whose sale list is always filled.
void register_report_routes(web::App& app) {
    app.get("/reports", "reports", web::OwnerLevel, reports_page);
    app.get("/reports/export.xlsx", "reports_export_excel", web::OwnerLevel, export_excel);
    app.get("/reports/export.pdf", "reports_export_pdf", web::OwnerLevel, export_pdf);
    app.get("/reports/open-pdf", "reports_open_pdf", web::OwnerLevel, open_pdf);
}

namespace {

namespace fs = std::filesystem;

// The match is exact, so "inr" is not taken for "INR". The page answers an unknown code by falling
// back to INR, the exports by a 400.
bool known_currency(const std::string& code) {
    for (const auto& c : currencies())
        if (c.code == code) return true;
    return false;
}

// Keeps a missing parameter apart from an empty one: date_bounds gives a missing date its default
// but refuses an empty one, so "?start=" ends in a RangeError while no start at all means the
// first of the month.
std::optional<std::string> query_of(Request& req, const char* name) {
    if (!req.has_query(name)) return std::nullopt;
    return req.query(name);
}

// Throws RangeError for dates the person can correct; each caller turns it into its own answer, a
// redirect on the page and a 400 on the exports.
Range range_of(Request& req) {
    return date_bounds(query_of(req, "start"), query_of(req, "end"), bill_numbers::today());
}

// The range and currency of an export, or a 400 answer with the sentence.
std::pair<Range, std::string> export_args(Request& req) {
    // Declared outside the try block because it is returned after it. The code below relies on
    // web::abort not returning: otherwise an empty range would go on to the report.
    Range r;
    try {
        r = range_of(req);
    } catch (const RangeError& e) {
        web::abort(400, e.what());
    }
    // A currency left out of the query means INR, and passes the same check as one that was given.
    std::string currency = req.query("currency", "INR");
    if (!known_currency(currency)) web::abort(400, kBadCurrency);
    return {r, currency};
}

// Gives the amount without a currency symbol. Callers that need one put it in front, as the
// summary, customer and product rows do; the series and GST rows go without.
std::string shown(double v) { return money(v); }

// The company comes from need_company and not from the query, so the address can choose only dates
// and currency. Bad dates lead to a redirect with a message, and an unknown currency is replaced
// without one.
Response reports_page(Request& req) {
    Row company = need_company(req);
    Range r;
    try {
        r = range_of(req);
    } catch (const RangeError& e) {
        web::flash(req, e.what(), "error");
        // With both dates missing, date_bounds gives the first of this month up to today, a range
        // that passes its own checks, so the redirect cannot loop. The new address carries no
        // currency, so the page then opens in INR.
        Range fallback = date_bounds(std::nullopt, std::nullopt, bill_numbers::today());
        return web::redirect("/reports?start=" + fallback.start + "&end=" + fallback.end);
    }
    std::string currency = req.query("currency", "INR");
    if (!known_currency(currency)) currency = "INR";
    Report rep = report_figures(req.db(), company.i("id"), r.start, r.end, currency);

    // Bills keep their own currency, so a code in the report may be absent from currencies(). The
    // amount is then shown with no symbol. Both returns must have the same type, as the lambda's
    // return type is deduced from them.
    auto sym = [](const std::string& code) {
        for (const auto& c : currencies())
            if (c.code == code) return c.symbol;
        return std::string();
    };
    // Metrics down, currencies across: a few currencies fit the page where
    // eight columns would not.
    Json currencies_seen = Json::array();
    // Column headings and the cells of each row below both walk rep.summary, a map sorted by code,
    // so the third heading always belongs to the third value. Filtering or sorting one without the
    // other would put amounts under the wrong currency.
    for (const auto& [code, sum] : rep.summary) currencies_seen.push_back(code);
    Json summary_rows = Json::array();
    // Each metric is a label with a pointer to its Summary field, so one loop builds every row.
    // The order here is the order of the rows; a new metric needs only a new entry.
    const std::pair<const char*, double Summary::*> metrics[] = {
        {"Sales", &Summary::sales},
        {"Purchases", &Summary::purchases},
        {"Profit (tracked product cost)", &Summary::profit},
        {"Expenses", &Summary::expenses},
        {"Net profit", &Summary::net_profit},
        {"Pending balance", &Summary::pending},
        {"Today's sales", &Summary::today_sales},
        {"Current month sales", &Summary::month_sales}};
    for (const auto& [label, field] : metrics) {
        Json values = Json::array();
        for (const auto& [code, s] : rep.summary) {
            double v = s.*field;
            // The sign is taken off before formatting and put before the symbol: -250 in INR
            // becomes a minus, the INR symbol, then the text of 250. The negative flag travels
            // separately, so the template need not inspect the text.
            values.push_back({{"text", (v < 0 ? "-" : "") + sym(code) + shown(std::abs(v))}, {"negative", v < 0}});
        }
        summary_rows.push_back({{"label", label}, {"values", values}});
    }
    Json monthly = Json::array();
    for (const auto& m : rep.monthly)
        monthly.push_back({{"month", m.month}, {"sales", shown(m.sales)}, {"purchases", shown(m.purchases)}});
    Json daily = Json::array();
    // Days with neither sales nor purchases are dropped here, though the workbook lists them. A
    // range without any movement therefore leaves the list empty and has_daily false.
    for (const auto& d : rep.daily)
        if (d.sales != 0 || d.purchases != 0)
            daily.push_back({{"date", d.date}, {"sales", shown(d.sales)}, {"purchases", shown(d.purchases)}});
    Json customers = Json::array();
    for (const auto& c : rep.top_customers)
        customers.push_back({{"name", c.name}, {"currency", c.currency}, {"total", sym(c.currency) + shown(c.total)}});
    Json products = Json::array();
    for (const auto& p : rep.top_products)
        products.push_back({{"name", p.name},
                            {"unit", p.unit},
                            {"currency", p.currency},
                            {"quantity", num(p.quantity)},
                            {"sales", sym(p.currency) + shown(p.sales)}});
    Json gst = Json::array();
    for (const auto& g : rep.gst)
        gst.push_back({{"rate", num(g.rate)},
                       {"currency", g.currency},
                       {"taxable", shown(g.taxable)},
                       {"cgst", shown(g.cgst)},
                       {"sgst", shown(g.sgst)},
                       {"igst", shown(g.igst)},
                       {"input_cgst", shown(g.input_cgst)},
                       {"input_sgst", shown(g.input_sgst)},
                       {"input_igst", shown(g.input_igst)}});
    // The selected entry follows the currency after the fallback, so an unknown code in the
    // address shows INR as chosen, matching the figures.
    Json currency_list = Json::array();
    for (const auto& c : currencies())
        currency_list.push_back({{"code", c.code}, {"selected", c.code == currency}});
    // Built from the report's dates and the checked currency rather than the raw query, in the
    // names export_args reads, so an export opened with it covers what the page shows.
    std::string query = "start=" + web::url_encode(rep.start) + "&end=" + web::url_encode(rep.end) +
                        "&currency=" + web::url_encode(currency);
    Json report = {{"start", rep.start},
                   {"end", rep.end},
                   {"currency", currency},
                   {"summary_currencies", currencies_seen},
                   {"summary_rows", summary_rows},
                   {"has_summary", !rep.summary.empty()},
                   {"monthly", monthly},
                   {"daily", daily},
                   {"has_daily", !daily.empty()},
                   {"top_customers", customers},
                   {"has_customers", !customers.empty()},
                   {"top_products", products},
                   {"has_products", !products.empty()},
                   {"gst", gst},
                   {"has_gst", !gst.empty()},
                   {"sales_label", translate(req, "Sales")},
                   {"purchases_label", translate(req, "Purchases")}};
    Json ctx = {{"report", report},
                {"currencies", currency_list},
                {"query", query},
                {"page_title", translate(req, "Business report")}};
    return web::render(req, "reports.html", ctx);
}

// Uses report_data because the cells hold the unrounded doubles, and the sums of report_figures
// may differ from these in their last bits.
Response export_excel(Request& req) {
    Row company = need_company(req);
    auto [r, currency] = export_args(req);
    Report rep = report_data(req.db(), company.i("id"), r.start, r.end, currency);
    return Response::bytes(report_workbook(rep, company.s("company_name")),
                           "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                           "PelvaroApp-Report-" + r.start + "-to-" + r.end + ".xlsx", true);
}

Response export_pdf(Request& req) {
    Row company = need_company(req);
    auto [r, currency] = export_args(req);
    Report rep = report_data(req.db(), company.i("id"), r.start, r.end, currency);
    // The year passed along is that of the end date: a report from 2024-12-15 to 2025-01-10 goes
    // under 2025. The PDF needs report_data, since its sales come from the bill-by-bill list that
    // report_figures may leave empty.
    return pdf::pdf_response(req, report_pdf(rep, company.s("company_name")), "reports", r.end.substr(0, 4),
                             "Report-" + r.start + "-to-" + r.end + "-" + currency,
                             "PelvaroApp-Report-" + r.start + "-to-" + r.end + ".pdf", /*as_attachment=*/true);
}

// Stores the same PDF and answers with its path as JSON instead of sending the bytes.
Response open_pdf(Request& req) {
    Row company = need_company(req);
    auto [r, currency] = export_args(req);
    Report rep = report_data(req.db(), company.i("id"), r.start, r.end, currency);
    std::string path = pdf::save_business_pdf(req, "reports", r.end.substr(0, 4),
                                              "PelvaroApp-Report-" + r.start + "-to-" + r.end,
                                              report_pdf(rep, company.s("company_name")));
    return Response::json({{"path", path}});
}

}  // namespace

std::string report_workbook(const Report& rep, const std::string& company_name) {
    // Holds both the finished workbook and the library's temporary files. It must outlive the read
    // at the end, so the bytes are copied into a string before the function returns.
    ScratchFolder folder("veldora-report");
    fs::path file = folder.path() / "report.xlsx";
    lxw_workbook_options options{};
    std::string tmp = folder.path().string();
    // The option is a plain char pointer, so the path needs a named string that is still alive
    // when workbook_new_opt reads it; a temporary would leave it dangling.
    options.tmpdir = tmp.data();
    lxw_workbook* book = workbook_new_opt(file.c_str(), &options);
    if (!book) throw std::runtime_error("The workbook could not be started.");
    // Texts are always string cells: a name beginning with "=" stays text.
    auto text = [](lxw_worksheet* s, lxw_row_t r, lxw_col_t c, const std::string& v) {
        // With no format given, the library writes no cell for an empty text, so an empty unit
        // leaves a gap and the other columns stay in place.
        worksheet_write_string(s, r, c, v.c_str(), nullptr);
    };
    // Negative zero compares equal to 0 and is replaced by plain 0.0, so a sum that ends at -0.0
    // does not show a minus sign. Other values go in unrounded.
    auto number = [](lxw_worksheet* s, lxw_row_t r, lxw_col_t c, double v) {
        worksheet_write_number(s, r, c, v == 0 ? 0.0 : v, nullptr);
    };

    lxw_worksheet* summary = workbook_add_worksheet(book, "Summary");
    text(summary, 0, 0, "VELDORA report");
    text(summary, 0, 1, company_name);
    text(summary, 1, 0, "Date range");
    text(summary, 1, 1, rep.start);
    text(summary, 1, 2, "to");
    text(summary, 1, 3, rep.end);
    text(summary, 2, 0, "Metric");
    text(summary, 2, 1, "Currency");
    text(summary, 2, 2, "Amount");
    // Rows 0 to 2 hold the title, the dates and the headings. Each currency then takes eight rows:
    // the first fills rows 3 to 10, the second 11 to 18.
    lxw_row_t row = 3;
    for (const auto& [code, s] : rep.summary) {
        const std::pair<const char*, double> lines[] = {
            {"Sales in date range", s.sales},  {"Purchases in date range", s.purchases},
            {"Profit (tracked product cost)", s.profit}, {"Expenses", s.expenses},
            {"Net profit", s.net_profit},      {"Pending balance", s.pending},
            {"Today's sales", s.today_sales},  {"Current month sales", s.month_sales}};
        for (const auto& [label, value] : lines) {
            text(summary, row, 0, label);
            text(summary, row, 1, code);
            number(summary, row, 2, value);
            ++row;
        }
    }
    worksheet_set_column(summary, 0, 0, 30, nullptr);

    lxw_worksheet* gst = workbook_add_worksheet(book, "GST Summary");
    const char* gst_head[] = {"GST rate %",         "Currency",           "Sales taxable",
                              "Sales CGST",         "Sales SGST",         "Sales IGST",
                              "Purchase input CGST", "Purchase input SGST", "Purchase input IGST"};
    for (lxw_col_t c = 0; c < 9; ++c) text(gst, 0, c, gst_head[c]);
    row = 1;
    for (const auto& g : rep.gst) {
        number(gst, row, 0, g.rate);
        text(gst, row, 1, g.currency);
        // The order must match gst_head from its third entry on: values[0], the taxable amount,
        // lands in column 2 and values[6], the input IGST, in column 8.
        const double values[] = {g.taxable, g.cgst, g.sgst, g.igst, g.input_cgst, g.input_sgst, g.input_igst};
        for (lxw_col_t c = 0; c < 7; ++c) number(gst, row, lxw_col_t(c + 2), values[c]);
        ++row;
    }

    lxw_worksheet* customers = workbook_add_worksheet(book, "Top Customers");
    text(customers, 0, 0, "Customer");
    text(customers, 0, 1, "Currency");
    text(customers, 0, 2, "Sales");
    row = 1;
    for (const auto& c : rep.top_customers) {
        text(customers, row, 0, c.name);
        text(customers, row, 1, c.currency);
        number(customers, row, 2, c.total);
        ++row;
    }

    lxw_worksheet* products = workbook_add_worksheet(book, "Top Products");
    const char* product_head[] = {"Product", "Unit", "Currency", "Quantity", "Sales"};
    for (lxw_col_t c = 0; c < 5; ++c) text(products, 0, c, product_head[c]);
    row = 1;
    for (const auto& p : rep.top_products) {
        text(products, row, 0, p.name);
        text(products, row, 1, p.unit);
        text(products, row, 2, p.currency);
        number(products, row, 3, p.quantity);
        number(products, row, 4, p.sales);
        ++row;
    }

    lxw_worksheet* daily = workbook_add_worksheet(book, "Daily Sales");
    const char* daily_head[] = {"Date", "Currency", "Sales", "Purchases"};
    for (lxw_col_t c = 0; c < 4; ++c) text(daily, 0, c, daily_head[c]);
    row = 1;
    // Every day of the range gets a row, also those at zero, so the sheet is an unbroken series of
    // at most 366 rows under the heading.
    for (const auto& d : rep.daily) {
        text(daily, row, 0, d.date);
        text(daily, row, 1, rep.currency);
        number(daily, row, 2, d.sales);
        number(daily, row, 3, d.purchases);
        ++row;
    }

    // Closing is what assembles and writes the file, and it also frees the book with its sheets,
    // so no sheet pointer may be used after this line.
    lxw_error rc = workbook_close(book);
    if (rc != LXW_NO_ERROR)
        throw std::runtime_error(std::string("The workbook could not be written: ") + lxw_strerror(rc));
    // Binary mode keeps the zip bytes unchanged. A failed open leaves its mark on the stream
    // through the copy, so the test below still sees it.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (!in) throw std::runtime_error("The workbook could not be read back.");
    return ss.str();
}

// Carries the report over into the layout's own record, turning doubles into Decimals. Of a sale
// or purchase only currency and total go along, and the daily and monthly series are left out.
std::string report_pdf(const Report& rep, const std::string& company_name) {
    pdf::BusinessReport b;
    b.start = rep.start;
    b.end = rep.end;
    b.currency = rep.currency;
    auto dec = [](double v) { return Decimal::from_double(v); };
    // The total goes back to the double it was made from and through the same conversion as the
    // other amounts, so bills and sums reach the layout alike.
    for (const auto& s : rep.sales) b.sales.push_back({s.currency, dec(s.total.to_double())});
    for (const auto& p : rep.purchases) b.purchases.push_back({p.currency, dec(p.total.to_double())});
    for (const auto& [k, v] : rep.pending) b.pending[k] = dec(v);
    for (const auto& [k, v] : rep.profit) b.profit[k] = dec(v);
    for (const auto& [k, v] : rep.expenses) b.expenses[k] = dec(v);
    // Net profit is taken from the summary, so every currency there gets an entry, while the
    // pending, profit and expenses maps hold only the currencies found in their own source.
    for (const auto& [k, s] : rep.summary) b.net_profit[k] = dec(s.net_profit);
    for (const auto& g : rep.gst)
        b.gst.push_back({dec(g.rate), g.currency, dec(g.taxable), dec(g.cgst), dec(g.sgst), dec(g.igst),
                         dec(g.input_cgst), dec(g.input_sgst), dec(g.input_igst)});
    for (const auto& c : rep.top_customers) b.top_customers.push_back({c.name, c.currency, dec(c.total)});
    for (const auto& p : rep.top_products)
        b.top_products.push_back({p.name, p.unit, p.currency, dec(p.quantity), dec(p.sales)});
    return pdf::build_report_pdf(b, company_name, pdf::currency_symbols());
}

}  // namespace vl::business_reports
