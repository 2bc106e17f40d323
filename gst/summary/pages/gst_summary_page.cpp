/*
 * Answers the GST summary request and gives the workbook export a source for the same month's
 * bills. A request passes the company guard and a cheap shape check, then monthly_page calls back
 * with the list lengths so that both pagers are settled before the bills are read. The figures
 * then become JSON with amounts as text, and the template renders them. The two pager values
 * filled in that callback are used by the rest of the handler, so they mean something only once
 * monthly_page has returned.
 */
#include "gst/summary/pages/gst_summary_page.h"

#include <cctype>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/paging.h"
#include "core/web/app.h"
#include "exchange/excel_out/workbooks.h"
#include "gst/summary/gst_summary.h"

namespace vl::gst {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead so that the registration can name it while the body stays below its helpers; the
// unnamed blocks of this file are one namespace, so both refer to the same function.
Response summary_page(Request& req);

}  // namespace

void register_gst_summary_routes(web::App& app) {
    app.get("/gst-summary", "gst_summary_page", web::OwnerLevel, summary_page);
    // The data screen's GST workbook lists the same month's bills.
    exchange::excel_out::set_gst_month_source([](Db& db, int64_t company_id, const std::string& month) {
        // Reads the whole month, since the workbook lists full sides rather than a page's stretch.
        // A bad month leaves here as std::invalid_argument for the caller of the source; nothing
        // turns it into a 400.
        const MonthlyGstSummary m = monthly(db, company_id, month);
        exchange::excel_out::GstMonth out;
        const std::pair<const SummarySide*, std::vector<exchange::excel_out::GstBill>*> sides[2] = {
            {&m.sales, &out.sales}, {&m.purchases, &out.purchases}};
        for (const auto& [from, to] : sides) {
            to->reserve(from->bills.size());
            // The values are matched to the fields by position alone, so their order must follow
            // GstBill's.
            for (const auto& b : from->bills) to->push_back({b.date, b.number, b.party, b.taxable, b.cgst, b.sgst, b.igst});
        }
        return out;
    });
}

namespace {

// The month by the server's local time zone. tm_year counts from 1900 and tm_mon from 0, so 126
// and 10 give "2026-11".
std::string this_month() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d", tm.tm_year + 1900, tm.tm_mon + 1);
    return buf;
}

// Judges the shape only: 2026-13 passes here and is refused later by monthly_page. The length is
// tested first so that m[4] exists, and the cast keeps isdigit defined for bytes above 127.
bool month_shaped(const std::string& m) {
    if (m.size() != 7 || m[4] != '-') return false;
    for (size_t i = 0; i < m.size(); ++i)
        if (i != 4 && !std::isdigit(static_cast<unsigned char>(m[i]))) return false;
    return true;
}

std::string shown(const Decimal& d) { return money(d.to_string()); }

Json heads_json(const Decimal& taxable, const Decimal& cgst, const Decimal& sgst, const Decimal& igst,
                const Decimal& tax) {
    return {{"taxable", shown(taxable)}, {"cgst", shown(cgst)}, {"sgst", shown(sgst)},
            {"igst", shown(igst)},       {"tax", shown(tax)}};
}

// A side's sums and the one page of its bills shown (the side's `bills`);
// the sums are the whole month's on every page.
Json side_json(const SummarySide& side, const site::ListPage& page) {
    Json j = heads_json(side.taxable, side.cgst, side.sgst, side.igst, side.tax);
    Json bills = Json::array();
    for (const SummaryBill& b : side.bills) {
        Json row = heads_json(b.taxable, b.cgst, b.sgst, b.igst, b.tax);
        row["date"] = b.date;
        row["number"] = b.number;
        row["entry_no"] = b.entry_no;
        row["has_entry_no"] = !b.entry_no.empty();
        row["party"] = b.party;
        row["gstin"] = b.gstin;
        row["kind"] = b.kind;
        bills.push_back(std::move(row));
    }
    // Taken from the pager, because the side's own list holds only the stretch that was read.
    j["has_bills"] = page.count > 0;
    j["bills"] = std::move(bills);
    return j;
}

Json summary_json(const MonthlyGstSummary& s, const site::ListPage& sales_page, const site::ListPage& purchases_page) {
    // The sign is tested on the Decimal, before it becomes display text. Tax of 900 on sales
    // against 1200 on purchases gives -300 and sets credit_larger; equal sides leave it false.
    Json diff = {{"cgst", shown(s.difference.cgst)},
                 {"sgst", shown(s.difference.sgst)},
                 {"igst", shown(s.difference.igst)},
                 {"tax", shown(s.difference.tax)},
                 {"credit_larger", s.difference.tax.sign() < 0}};
    return {{"month", s.month},
            {"label", s.label},
            {"start", s.start},
            {"end", s.end},
            {"sales", side_json(s.sales, sales_page)},
            {"purchases", side_json(s.purchases, purchases_page)},
            {"difference", diff},
            {"skipped", s.skipped},
            {"has_skipped", !s.skipped.empty()}};
}

// The request names each list's page apart ("page" for sales,
// "purchases_page" for purchases); a link keeps the month and the other list's page.
constexpr const char* kSalesPage = "page";
constexpr const char* kPurchasesPage = "purchases_page";

Response summary_page(Request& req) {
    Row company = need_company(req);
    std::string month = req.query("month");
    if (month.empty()) month = this_month();
    if (!month_shaped(month)) web::abort(400, kChooseValidMonth);
    // The month's figures on every page; of its bills only the pages shown are read.
    site::ListPage sales_page, purchases_page;
    // Runs inside monthly_page, and captures by reference because the links and pagers below need
    // the pages it works out.
    auto pick = [&](size_t sales, size_t purchases) {
        sales_page = site::list_page(req, sales, kSalesPage);
        purchases_page = site::list_page(req, purchases, kPurchasesPage);
        return std::pair{ListStretch{sales_page.first, sales_page.last},
                         ListStretch{purchases_page.first, purchases_page.last}};
    };
    MonthlyGstSummary summary;
    // Only a month that is not real becomes a 400; a database error passes through to the caller.
    try {
        summary = monthly_page(req.db(), company.i("id"), month, pick).summary;
    } catch (const std::invalid_argument&) {
        web::abort(400, kChooseValidMonth);
    }
    // Moves one list and holds the other still. With sales on page 3 and purchases on page 2, the
    // older sales link carries page=4 and purchases_page=2. Page 1 is left out of the link, as it
    // is where a list starts without a parameter.
    auto page_url = [&](const char* param, int64_t to) {
        const bool sales = std::string_view(param) == kSalesPage;
        const int64_t sales_to = sales ? to : sales_page.page;
        const int64_t purchases_to = sales ? purchases_page.page : to;
        web::UrlArgs args{{"month", summary.month}};
        if (sales_to > 1) args.push_back({kSalesPage, sales_to});
        if (purchases_to > 1) args.push_back({kPurchasesPage, purchases_to});
        return web::url_for("gst_summary_page", args);
    };
    // Newer bills lie on lower page numbers. A missing link is false, wrapped in Json so that both
    // arms of the conditional have one type.
    auto pager = [&](const site::ListPage& pg, const char* param) {
        return Json{{"paged", pg.paged()},
                    {"shown_text", site::shown_text(req, pg)},
                    {"newer_url", pg.has_newer() ? Json(page_url(param, pg.page - 1)) : Json(false)},
                    {"older_url", pg.has_older() ? Json(page_url(param, pg.page + 1)) : Json(false)}};
    };
    Json ctx = {{"summary", summary_json(summary, sales_page, purchases_page)},
                {"sales_pages", pager(sales_page, kSalesPage)},
                {"purchases_pages", pager(purchases_page, kPurchasesPage)},
                {"page_title", translate(req, "GST summary") + " " + summary.label}};
    return web::render(req, "gst_summary.html", ctx);
}

}  // namespace

}  // namespace vl::gst
