/*
 * Serves the stock pages and their .xlsx downloads. A handler finds the open company, reads the
 * query values, runs the matching report for that company's id and hands the record either to a
 * template as JSON or to a workbook writer. The page and the download of one report share the same
 * query reader and report function, so equal query values select the same rows in both. Bad dates
 * end the request with a 400 from the readers, before the report is run.
 */
#include "documents/stock/stock_routes.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/numbering/numbering.h"
#include "documents/stock/stock_reports.h"
#include "documents/stock/stock_workbooks.h"

namespace vl::stock {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead of register_stock_routes so that it can name the handlers; the bodies follow in
// the reopened unnamed namespace.
Response summary_page(Request& req);
Response summary_xlsx(Request& req);
Response item_page(Request& req);
Response item_xlsx(Request& req);
Response godowns_page(Request& req);

}  // namespace

void register_stock_routes(web::App& app) {
    // The second argument is the route's name, which the pages pass to url_for to build their
    // download links; renaming a workbook route means changing those calls too.
    app.get("/stock", "stock_summary", web::Member, summary_page);
    app.get("/stock.xlsx", "stock_summary_xlsx", web::Member, summary_xlsx);
    app.get("/stock/item/<int:pid>", "stock_item", web::Member, item_page);
    // The router takes whole segments only: "<pid>.xlsx" is read by the view,
    // and a bare number still goes to stock_item (an int segment ranks first).
    app.get("/stock/item/<file>", "stock_item_xlsx", web::Member, item_xlsx);
    app.get("/stock/godowns", "stock_godowns", web::Member, godowns_page);
}

namespace {

// The summary's filters after cleaning, with the period's blank bounds already filled in.
struct Query {
    Period period;
    std::string q;
    bool low = false;
};

// Shared by the summary page and its workbook, so a filter added here reaches both. Throws the 400
// of read_period for bad dates.
Query summary_query(Request& req) {
    Query out;
    out.period = read_period(req.query("start"), req.query("end"), bill_numbers::today());
    out.q = clean_search(req.query("q"));
    // Only the exact value 1 turns the filter on; a missing value or another word such as "true"
    // leaves it off.
    out.low = req.query("low") == "1";
    return out;
}

// Gives figures twice, as a plain number and as a formatted _text twin, so the template need not
// format them. Quantities go through num, the rate and values through money.
Json summary_json(const Summary& s) {
    // Started as an array so that a report without rows gives an empty list and not null.
    Json rows = Json::array();
    for (const auto& r : s.rows)
        rows.push_back({{"id", r.id},
                        {"name", r.name},
                        {"alias", r.alias},
                        {"has_alias", !r.alias.empty()},
                        {"group", r.group},
                        {"unit", r.unit},
                        {"hsn", r.hsn},
                        {"opening", r.opening},
                        {"inward", r.inward},
                        {"outward", r.outward},
                        {"closing", r.closing},
                        {"rate", r.rate},
                        {"value", r.value.to_double()},
                        {"minimum", r.minimum},
                        {"low", r.low},
                        {"opening_text", num(r.opening)},
                        {"inward_text", num(r.inward)},
                        {"outward_text", num(r.outward)},
                        {"closing_text", num(r.closing)},
                        {"rate_text", money(r.rate)},
                        {"value_text", money(r.value)},
                        {"minimum_text", num(r.minimum)}});
    return {{"rows", rows},
            {"has_rows", !s.rows.empty()},
            {"total_value", s.total_value.to_double()},
            {"total_value_text", money(s.total_value)},
            {"low_count", s.low_count},
            {"start", s.start},
            {"end", s.end}};
}

Response summary_page(Request& req) {
    Row company = need_company(req);
    Query query = summary_query(req);
    Summary s = stock_summary(req.db(), company.i("id"), query.period, query.q, query.low);
    // Built from the report's own dates, not the raw query, so the download keeps the period on
    // screen even when the page was opened with blank dates and the default period has since
    // changed.
    web::UrlArgs args = {{"start", s.start}, {"end", s.end}};
    // The search and the low filter join the link only when set, in the form summary_query reads
    // back, "1" for low.
    if (!query.q.empty()) args.push_back({"q", query.q});
    if (query.low) args.push_back({"low", "1"});
    Json ctx = {{"r", summary_json(s)},
                {"q", query.q},
                {"low", query.low},
                {"period_query", "start=" + s.start + "&end=" + s.end},
                {"xlsx_url", web::url_for("stock_summary_xlsx", args)},
                {"low_word", translate(req, "Low")},
                {"page_title", translate(req, "Stock summary")}};
    return web::render(req, "stock_summary.html", ctx);
}

Response summary_xlsx(Request& req) {
    Row company = need_company(req);
    Query query = summary_query(req);
    // The same call as in summary_page; the two must take the same arguments for the file to match
    // the screen.
    Summary s = stock_summary(req.db(), company.i("id"), query.period, query.q, query.low);
    return Response::bytes(summary_workbook(s, company.s("company_name")), kXlsxType, "Stock-summary.xlsx", true);
}

// Shared by the item page and its workbook. The period is read before the product is looked up, so
// a request with both a bad date and an unknown product answers 400, not 404.
Register register_or_404(Request& req, const Row& company, int64_t pid) {
    Period period = read_period(req.query("start"), req.query("end"), bill_numbers::today());
    auto reg = item_register(req.db(), company.i("id"), pid, period);
    // An empty result also covers a product of another company, so the answer does not tell the
    // two cases apart. web::abort throws, which is why reg can be dereferenced below.
    if (!reg) web::abort(404);
    return *reg;
}

Response item_page(Request& req) {
    Row company = need_company(req);
    int64_t pid = req.arg_int("pid");
    Register reg = register_or_404(req, company, pid);
    Json lines = Json::array();
    // A movement fills one side only, so the text of the 0 side is left blank while its number
    // stays 0; the balance text is written even when it is 0.
    for (const auto& l : reg.lines)
        lines.push_back({{"date", l.date},
                         {"kind", l.kind},
                         {"number", l.number},
                         {"party", l.party},
                         {"inward", l.inward},
                         {"outward", l.outward},
                         {"balance", l.balance},
                         {"source_type", l.source_type},
                         {"source_id", l.source_id},
                         {"inward_text", l.inward != 0 ? num(l.inward) : ""},
                         {"outward_text", l.outward != 0 ? num(l.outward) : ""},
                         {"balance_text", num(l.balance)}});
    // The period's dates come from the register, so a page opened with blank dates still shows the
    // bounds that were used.
    Json r = {{"product",
               {{"id", reg.product.id},
                {"name", reg.product.name},
                {"unit", reg.product.unit},
                {"hsn_code", reg.product.hsn_code},
                {"has_hsn", !reg.product.hsn_code.empty()},
                {"category", reg.product.category},
                {"purchase_price", reg.product.purchase_price},
                {"is_active", reg.product.active}}},
              {"opening", reg.opening},
              {"closing", reg.closing},
              {"lines", lines},
              {"has_lines", !reg.lines.empty()},
              {"inward", reg.inward},
              {"outward", reg.outward},
              {"value", reg.value.to_double()},
              {"opening_text", num(reg.opening)},
              {"closing_text", num(reg.closing)},
              {"inward_text", num(reg.inward)},
              {"outward_text", num(reg.outward)},
              {"value_text", money(reg.value)},
              {"start", reg.start},
              {"end", reg.end}};
    // The link's file part is the id with its suffix, for example "42.xlsx", which is the form
    // item_xlsx takes apart again.
    Json ctx = {{"r", r},
                {"xlsx_url", web::url_for("stock_item_xlsx", {{"file", std::to_string(pid) + ".xlsx"},
                                                               {"start", reg.start},
                                                               {"end", reg.end}})},
                {"page_title", reg.product.name}};
    return web::render(req, "stock_item.html", ctx);
}

Response item_xlsx(Request& req) {
    Row company = need_company(req);
    // "<digits>.xlsx", the digits an id as the int segment would read it.
    std::string file = req.arg("file");
    const std::string suffix = ".xlsx";
    // The size tests come first because the suffix position is an unsigned subtraction that would
    // wrap on a shorter name. More than the suffix length means at least one character for the id,
    // so ".xlsx" alone is a 404; the suffix must match in lower case.
    if (file.size() <= suffix.size() || file.size() > 18 + suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
        web::abort(404);
    std::string digits = file.substr(0, file.size() - suffix.size());
    // The cast matters because isdigit is undefined for negative char values, which bytes above
    // 127 can be. A sign or a blank is refused here too, although stoll would accept it.
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) web::abort(404);
    // Cannot throw: there are 1 to 18 digits, and the largest such number, 999999999999999999,
    // fits in 64 bits.
    int64_t pid = std::stoll(digits);
    Register reg = register_or_404(req, company, pid);
    // The name is made from the parsed number, so a request for "007.xlsx" is saved as
    // "Stock-7.xlsx".
    return Response::bytes(register_workbook(reg, company.s("company_name")), kXlsxType,
                           "Stock-" + std::to_string(pid) + ".xlsx", true);
}

Response godowns_page(Request& req) {
    Row company = need_company(req);
    // This page takes a single date, not a period: the stock is counted up to and including it.
    std::string end = read_as_at(req.query("end"), bill_numbers::today());
    GodownStock g = godown_stock(req.db(), company.i("id"), end);
    Json godowns = Json::array();
    for (const auto& gd : g.godowns) {
        Json rows = Json::array();
        for (const auto& r : gd.rows)
            rows.push_back({{"id", r.id},
                            {"name", r.name},
                            {"unit", r.unit},
                            {"quantity", r.quantity},
                            {"value", r.value.to_double()},
                            {"quantity_text", num(r.quantity)},
                            {"value_text", money(r.value)}});
        // The main flag compares the name with kMainGodown, the heading godown_stock gives to
        // products with neither godown rows nor a godown of their own.
        godowns.push_back({{"godown", gd.godown},
                           {"main", gd.godown == kMainGodown},
                           {"rows", rows},
                           {"quantity_total", gd.quantity_total},
                           {"value", gd.value.to_double()},
                           {"quantity_total_text", num(gd.quantity_total)},
                           {"value_text", money(gd.value)}});
    }
    Json r = {{"godowns", godowns},
              {"has_godowns", !g.godowns.empty()},
              {"value", g.value.to_double()},
              {"value_text", money(g.value)},
              {"end", g.end}};
    return web::render(req, "stock_godowns.html", {{"r", r}, {"page_title", translate(req, "Godown stock")}});
}

}  // namespace

}  // namespace vl::stock
