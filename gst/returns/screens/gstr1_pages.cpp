/*
 * Shows the GSTR-1 of a period as a web page. The handler settles the company and the period, has
 * `gstr1` work out the return, and turns the result into a JSON tree of ready-made text for the
 * template. Amounts, rates and quantities are formatted here, so the template has no number to
 * round or group. Tables of documents and tables of notes take the same row shape through one
 * shared helper, which lets a single list of sections carry both.
 */
#include "gst/returns/screens/gstr1_pages.h"

#include <nlohmann/json.hpp>

#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/web/app.h"
#include "gst/periods/periods.h"
#include "gst/returns/outward/outward.h"

namespace vl::gst {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the route table names the handler before its body; the unnamed namespace
// opened again below is the same one, so this is the function defined there.
Response gstr1_page(Request& req);

}  // namespace

void register_gstr1_pages(web::App& app) {
    app.get("/gst/gstr1", "gst_gstr1", web::OwnerLevel, gstr1_page);
}

namespace {

std::string m2(double v) { return money(v); }

// Takes the two-place amount text and trims it: 18.00 loses its zeros and then the bare point to
// give 18, 12.50 gives 12.5, and 0.00 gives 0.
std::string rate_text(double v) {
    std::string s = money(v);
    // Rates read 18, 12.5 or 0.25: no grouping, no trailing zeros.
    std::string out;
    for (char c : s)
        if (c != ',') out += c;
    // Zeros are cut only after a decimal point has been found; without this test a text such as
    // 100 would shrink to 1.
    if (out.find('.') != std::string::npos) {
        while (!out.empty() && out.back() == '0') out.pop_back();
        if (!out.empty() && out.back() == '.') out.pop_back();
    }
    return out;
}

// Makes one row per GST rate of a document or note. Callers pass either `doc` or `note` and null
// for the other, since the two are separate types with the same identifying fields. `value` is the
// total of the whole document and is repeated on every rate row: an invoice with lines at 5 and 18
// percent gives two rows with the same value, so adding that column up would count it twice.
Json group_rows(const SalesDoc* doc, const SalesNote* note, double value, const std::vector<RateGroup>& groups) {
    Json rows = Json::array();
    for (const auto& g : groups) {
        Json row = {{"rt", rate_text(g.rt)}, {"txval", m2(g.txval)}, {"iamt", m2(g.iamt)},
                    {"camt", m2(g.camt)},   {"samt", m2(g.samt)},    {"value", m2(value)}};
        if (doc) row.update({{"number", doc->number}, {"date", doc->date}, {"party", doc->party},
                             {"gstin", doc->gstin}, {"pos", doc->pos}});
        if (note) row.update({{"number", note->number}, {"date", note->date}, {"party", note->party},
                              {"gstin", note->gstin}, {"pos", note->pos}});
        rows.push_back(std::move(row));
    }
    return rows;
}

Json doc_section(const char* title, const std::vector<Gstr1Doc>& docs) {
    Json list = Json::array();
    for (const auto& d : docs) list.push_back({{"rows", group_rows(&d.doc, nullptr, d.value.to_double(), d.rows)}});
    return {{"title", title}, {"docs", list}, {"has_docs", !list.empty()}};
}

Json note_section(const char* title, const std::vector<Gstr1Note>& notes) {
    Json list = Json::array();
    for (const auto& n : notes) list.push_back({{"rows", group_rows(nullptr, &n.note, n.value.to_double(), n.rows)}});
    return {{"title", title}, {"docs", list}, {"has_docs", !list.empty()}};
}

// Builds what the template reads as `r`. The `has_` flags and `is_error` are worked out here so
// that the template can test a plain boolean instead of a list's length or a level's text.
Json gstr1_json(const Gstr1Result& r) {
    Json problems = Json::array();
    for (const auto& p : r.problems)
        problems.push_back({{"level", p.level}, {"where", p.where}, {"text", p.text}, {"is_error", p.level == "error"}});
    Json b2cs = Json::array();
    for (const auto& b : r.b2cs)
        b2cs.push_back({{"pos", b.pos}, {"rt", rate_text(b.rt)}, {"type", b.type}, {"txval", m2(b.txval)},
                        {"iamt", m2(b.iamt)}, {"camt", m2(b.camt)}, {"samt", m2(b.samt)}});
    Json hsn = Json::array();
    for (const auto& h : r.hsn)
        hsn.push_back({{"hsn", h.hsn}, {"desc", h.desc}, {"uqc", h.uqc}, {"rate", rate_text(h.rate)},
                       {"qty", num(h.qty)}, {"val", m2(h.val)}, {"taxable", m2(h.taxable)},
                       {"igst", m2(h.igst)}, {"cgst", m2(h.cgst)}, {"sgst", m2(h.sgst)}});
    Json documents = Json::array();
    for (const auto& b : r.documents) {
        Json ranges = Json::array();
        for (const auto& x : b.ranges)
            ranges.push_back({{"from", x.from}, {"to", x.to}, {"total", x.total}, {"cancelled", x.cancelled},
                              {"net", x.net}});
        documents.push_back({{"num", b.num}, {"name", b.name}, {"ranges", ranges}});
    }
    // The order of this array is the order in which the sections reach the template.
    Json sections = Json::array({doc_section("B2B (registered buyers)", r.b2b), doc_section("B2C large", r.b2cl),
                                 doc_section("Exports", r.exports),
                                 note_section("Credit and debit notes (registered)", r.cdnr),
                                 note_section("Credit and debit notes (unregistered)", r.cdnur)});
    return {{"period", r.period},
            {"label", r.label},
            {"invoice_count", r.invoice_count},
            {"problems", problems},
            {"has_problems", !problems.empty()},
            {"errors", r.error_count()},
            {"totals", {{"b2b", m2(r.totals.b2b)}, {"b2cl", m2(r.totals.b2cl)}, {"b2cs", m2(r.totals.b2cs)},
                        {"exports", m2(r.totals.exports)}}},
            {"sections", sections},
            {"b2cs", b2cs},
            {"has_b2cs", !b2cs.empty()},
            {"nil", {{"inter_reg", m2(r.nil.inter_reg)}, {"inter_unreg", m2(r.nil.inter_unreg)},
                     {"intra_reg", m2(r.nil.intra_reg)}, {"intra_unreg", m2(r.nil.intra_unreg)}}},
            {"hsn", hsn},
            {"has_hsn", !hsn.empty()},
            {"documents", documents},
            {"has_documents", !documents.empty()},
            {"skipped", r.skipped},
            {"has_skipped", !r.skipped.empty()}};
}

Response gstr1_page(Request& req) {
    Row company = need_company(req);
    // A bad period key is answered with a 400 here, before `gstr1` is called, which would throw
    // std::invalid_argument for it.
    const std::string period = chosen_period(req, company);
    const Gstr1Result r = gstr1(req.db(), company, period);
    const Json periods = period_choices(company, period);
    Json ctx = {{"r", gstr1_json(r)},
                {"head", return_head("GSTR-1", "/gst/gstr1", "period", period, r.label, periods, true)},
                {"errors", r.error_count()},
                {"period", period},
                {"periods", periods},
                {"frequency", company_frequency(company)},
                {"page_title", "GSTR-1 " + r.label}};
    return web::render(req, "gstr1.html", ctx);
}

}  // namespace

}  // namespace vl::gst
