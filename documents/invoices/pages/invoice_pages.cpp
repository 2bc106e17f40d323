// Tables written: invoices (status, delete) and stock_movements, through
// invoice_store and documents/stock.
#include "documents/invoices/pages/invoice_pages.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "accounting/billwise/billwise.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/base/user_error.h"
#include "core/cloud/mail.h"
#include "core/company/settings_page.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/paging.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "core/web/util.h"
#include "documents/stock/stock_movements.h"
#include "gst/documents/pdf_block.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "pdf/layouts/invoice/export_invoice.h"

namespace vl::invoices {

using invoice_store::Bundle;
using web::Json;
using web::Request;
using web::Response;

namespace {

Response list_page(Request& req);
Response view_page(Request& req);
Response invoice_pdf(Request& req);
Response packing_pdf(Request& req);
Response email_invoice(Request& req);
Response packing_public(Request& req);
Response change_status(Request& req);
Response delete_invoice(Request& req);

}  // namespace

void register_invoice_pages(web::App& app) {
    app.get("/invoices", "invoices", web::Member, list_page);
    app.get("/invoices/<int:iid>", "invoice_view", web::Member, view_page);
    app.get("/invoices/<int:iid>/pdf", "invoice_pdf", web::Member, invoice_pdf);
    app.get("/invoices/<int:iid>/packing-pdf", "packing_pdf", web::Member, packing_pdf);
    app.post("/invoices/<int:iid>/email", "invoice_email", web::Member, email_invoice);
    app.get("/packing/<token>", "packing_public", web::Open, packing_public);
    app.post("/invoices/<int:iid>/status", "invoice_status", web::Member, change_status);
    app.post("/invoices/<int:iid>/delete", "invoice_delete", web::Admin, delete_invoice);
}

namespace {

bool is_domestic(const Row& invoice) { return invoice.s("invoice_type") == "domestic"; }

std::optional<std::string> logo_path(Request& req, const Row& company) {
    std::string name = company.s("logo_filename");
    if (name.empty()) return std::nullopt;
    auto path = settings_page::company_logo_path(req.app(), name);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path->string();
}

pdf::Labels page_texts(Request& req, const std::string& language) {
    pdf::Labels out;
    const auto& all = req.app().settings().TRANSLATIONS;
    auto t = all.find(language);
    if (t != all.end()) out.insert(t->second.begin(), t->second.end());
    return out;
}

// "/" cannot stand in a file name.
std::string slashes_to_dashes(std::string s) {
    for (char& c : s)
        if (c == '/') c = '-';
    return s;
}

// An e-mail attachment's name keeps ASCII letters, digits, "_" and "-" only.
std::string attachment_safe(std::string s) {
    for (char& c : s) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!keep) c = '-';
    }
    return s;
}

// The values of a form body: spaces as "+", the rest percent-encoded.
std::string form_encode(std::string_view text) {
    std::string enc = web::url_encode(text), out;
    out.reserve(enc.size());
    for (size_t i = 0; i < enc.size(); ++i) {
        if (enc.compare(i, 3, "%20") == 0) {
            out += '+';
            i += 2;
        } else {
            out += enc[i];
        }
    }
    return out;
}

// Templates test a value with a section ({{#x}} ... {{/x}}), and an empty
// text counts as present there: empty texts become false, which also prints
// nothing.
Json blank_to_false(Json j) {
    if (j.is_object()) {
        for (auto& [key, value] : j.items())
            if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    } else if (j.is_string() && j.get_ref<const std::string&>().empty()) {
        j = false;
    }
    return j;
}

Bundle own_invoice(Request& req, int64_t company_id) {
    auto b = invoice_store::invoice_bundle(req.db(), req.arg_int("iid"), company_id);
    if (!b) web::abort(404);
    return std::move(*b);
}

// Which state badge a payment state wears; its words come from the
// templates' pay_label.
struct StateLook {
    const char* css;
};
StateLook state_look(const std::string& pay) {
    if (pay == "paid") return {"state-paid"};
    if (pay == "partial") return {"state-partly-paid"};
    if (pay == "cancelled") return {"state-cancelled"};
    return {"state-unpaid"};
}

Json totals_json(const InvoiceTotals& t, const std::string& symbol) {
    auto m = [&](double v) { return symbol + money(v); };
    return {{"goods_total", m(t.goods_total)},     {"subtotal", m(t.subtotal)},
            {"discount_total", m(t.discount_total)}, {"has_discount", t.discount_total != 0},
            {"taxable_total", m(t.taxable_total)}, {"cgst_total", m(t.cgst_total)},
            {"sgst_total", m(t.sgst_total)},       {"igst_total", m(t.igst_total)},
            {"has_cgst", t.cgst_total != 0 || t.sgst_total != 0}, {"has_igst", t.igst_total != 0},
            {"tax_total", m(t.tax_total)},         {"grand_total", m(t.grand_total)},
            {"total_qty", num(t.total_qty)},       {"total_packages", num(t.total_packages)},
            {"total_bundles", num(t.total_bundles)}, {"total_net", num(t.total_net)},
            {"total_gross", num(t.total_gross)}};
}

// ---------------------------------------------------------------- the list

Response list_page(Request& req) {
    Row company = need_company(req);
    const std::string status = req.query("status"), type = req.query("type");
    const std::string kind = type == "domestic" || type == "export" ? type : "";
    auto listed = invoice_store::list(req.db(), company.i("id"),
                                      kind == "domestic" ? invoice_store::Kind::Domestic
                                      : kind == "export" ? invoice_store::Kind::Export
                                                         : invoice_store::Kind::All);
    const bool filter_state = status == "unpaid" || status == "partial" || status == "paid" || status == "cancelled";

    // Words every row repeats are translated once.
    std::map<std::string, std::string> words;
    auto word = [&](const std::string& english) -> const std::string& {
        auto it = words.find(english);
        if (it == words.end()) it = words.emplace(english, translate(req, english)).first;
        return it->second;
    };
    std::vector<const invoice_store::Listed*> kept;
    std::vector<std::string> pays;
    kept.reserve(listed.size());
    // One index for the whole list: the states of every row come from it
    // without a query per row.
    const accounting::billwise::Index paid(req.db(), company.i("id"));
    for (const auto& l : listed) {
        accounting::billwise::BillFacts facts{l.id, l.customer_id, l.invoice_no, l.bill_to_name, l.currency, l.status};
        std::string pay = accounting::billwise::invoice_state(paid, facts, l.total).state;
        if (filter_state && pay != status) continue;
        kept.push_back(&l);
        pays.push_back(std::move(pay));
    }
    // A page of rows at a time: the whole list is worked out (the state
    // filter needs every total), only one page of it is drawn.
    const site::ListPage page = site::list_page(req, kept.size());

    std::map<std::string, std::string> symbols;
    Json rows = Json::array();
    for (size_t k = page.first; k < page.last; ++k) {
        const auto& l = *kept[k];
        const std::string& pay = pays[k];
        auto sym = symbols.find(l.currency);
        if (sym == symbols.end()) sym = symbols.emplace(l.currency, currency_symbol(l.currency)).first;
        StateLook look = state_look(pay);
        rows.push_back({{"id", l.id},
                        {"invoice_no", l.invoice_no},
                        {"invoice_date", l.invoice_date},
                        {"kind", word(l.invoice_type == "domestic" ? "Domestic" : "Export")},
                        {"party", l.customer ? *l.customer : l.bill_to_name},
                        {"currency", l.currency},
                        {"total", l.total},
                        {"total_text", sym->second + money(l.total)},
                        {"pay", pay},
                        {"pay_class", look.css}});
    }
    auto page_url = [&](int64_t to) {
        web::UrlArgs args;
        if (!kind.empty()) args.push_back({"type", kind});
        if (!status.empty()) args.push_back({"status", status});
        if (to > 1) args.push_back({"page", to});
        return web::url_for("invoices", args);
    };
    auto option = [](const std::string& value, const char* label, const std::string& chosen) {
        return Json{{"value", value}, {"label", label}, {"selected", value == chosen}};
    };
    Json kinds = Json::array({option("", "All kinds", kind), option("export", "Export", kind),
                              option("domestic", "Domestic", kind)});
    Json states = Json::array({option("", "All states", filter_state ? status : ""),
                               option("unpaid", "Unpaid", status), option("partial", "Partly Paid", status),
                               option("paid", "Paid", status), option("cancelled", "Cancelled", status)});
    bool can_add = req.app().has_endpoint("invoice_form");
    Json ctx = {{"rows", std::move(rows)},
                {"status", status},
                {"kind", kind},
                {"kinds", kinds},
                {"states", states},
                {"filtered", !kind.empty() || filter_state},
                {"paged", page.paged()},
                {"shown_text", site::shown_text(req, page)},
                {"newer_url", page.has_newer() ? Json(page_url(page.page - 1)) : Json(false)},
                {"older_url", page.has_older() ? Json(page_url(page.page + 1)) : Json(false)},
                {"can_add", can_add},
                {"new_export_url", can_add ? web::url_for("invoice_form") : ""},
                {"new_domestic_url", can_add ? web::url_for("invoice_form", {{"type", "domestic"}}) : ""},
                {"page_title", translate(req, kind == "domestic" ? "Domestic invoices"
                                              : kind == "export" ? "Export invoices"
                                                                 : "Invoices")}};
    ctx["has_rows"] = !ctx["rows"].empty();
    return web::render(req, "invoices.html", ctx);
}

// ---------------------------------------------------------------- the page

std::string whatsapp_url(const Row& inv, const Row& company, const std::string& symbol, double grand_total) {
    std::string digits;
    for (char c : inv.s("bill_to_phone"))
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty()) return "";
    std::string name = inv.s("bill_to_name");
    std::string text = "Hello " + (name.empty() ? std::string("there") : name) + ", your invoice " +
                       inv.s("invoice_no") + " from " + company.s("company_name") + " totals " + symbol +
                       money(grand_total) + ".";
    return "https://wa.me/" + digits + "?text=" + form_encode(text);
}

Json item_json(const Row& r) {
    Json j = blank_to_false(web::row_json(r));
    j["quantity_text"] = num(r["quantity"]);
    j["unit_price_text"] = money(r["unit_price"]);
    j["discount_text"] = num(r["discount_percent"]);
    j["gst_rate_text"] = num(r["gst_rate"]);
    j["taxable_text"] = money(r["taxable_value"]);
    Decimal tax = Decimal::from_double(r.d("cgst_amount")) + Decimal::from_double(r.d("sgst_amount")) +
                  Decimal::from_double(r.d("igst_amount"));
    j["tax_text"] = money(tax.to_double());
    j["has_tax"] = !tax.is_zero();
    return j;
}

Json packing_json(const Row& r) {
    Json j = blank_to_false(web::row_json(r));
    j["bundles_text"] = num(r["bundles"]);
    j["net_text"] = num(r["net_wt"]);
    j["gross_text"] = num(r["gross_wt"]);
    return j;
}

Response view_page(Request& req) {
    Row company = need_company(req);
    Bundle b = own_invoice(req, company.i("id"));
    const Row& inv = b.invoice;
    const int64_t iid = inv.i("id");
    const std::string currency = inv.s("currency"), symbol = currency_symbol(currency);
    InvoiceTotals totals = invoice_totals(inv, b.items, b.packing);
    const auto paid = accounting::billwise::invoice_state(req.db(), company.i("id"), inv,
                                                          invoice_store::invoice_total(req.db(), inv));
    const std::string& pay = paid.state;
    StateLook look = state_look(pay);

    Json items = Json::array(), packing = Json::array();
    for (const auto& r : b.items) items.push_back(item_json(r));
    for (const auto& r : b.packing) packing.push_back(packing_json(r));
    const bool domestic = is_domestic(inv), cancelled = inv.s("status") == "cancelled";
    const bool can_edit = can_edit_bill(req, inv, &company);
    const std::string here = "/invoices/" + std::to_string(iid);
    auto option = [](const char* value, const char* label, bool selected) {
        return Json{{"value", value}, {"label", label}, {"selected", selected}};
    };
    std::string lang = get_user_preferences(req).language;
    Json languages = Json::array({option("en", "English", lang == "en"), option("ta", "Tamil", lang == "ta"),
                                  option("hi", "Hindi", lang == "hi")});
    Json copies = Json::array({option("original", "Original", true), option("duplicate", "Duplicate", false),
                               option("triplicate", "Triplicate", false), option("all", "All three copies", false)});
    Json inv_json = blank_to_false(web::row_json(inv));
    inv_json["freight_text"] = symbol + money(inv["freight"]);
    inv_json["insurance_text"] = symbol + money(inv["insurance"]);
    inv_json["round_off_text"] = symbol + money(inv["round_off"]);
    inv_json["has_freight"] = inv.d("freight") != 0;
    inv_json["has_insurance"] = inv.d("insurance") != 0;
    inv_json["has_round_off"] = inv.d("round_off") != 0;
    inv_json["ship_to_other"] = inv.i("ship_to_same", 1) == 0;

    Json ctx = {{"inv", inv_json},
                {"items", items},
                {"packing", packing},
                {"has_items", !b.items.empty()},
                {"has_packing", !b.packing.empty()},
                {"cust", b.customer ? web::row_json(*b.customer) : Json(nullptr)},
                {"totals", totals_json(totals, symbol)},
                {"words", amount_in_words(totals.grand_total, currency)},
                {"symbol", symbol},
                {"whatsapp_url", blank_to_false(whatsapp_url(inv, company, symbol, totals.grand_total))},
                {"pay", pay},
                {"pay_class", look.css},
                {"domestic", domestic},
                {"kind_label", translate(req, domestic ? "Domestic tax invoice" : "Export invoice")},
                {"cancelled", cancelled},
                {"can_edit", can_edit},
                {"can_open_form", can_edit && req.app().has_endpoint("invoice_form")},
                {"edit_url", here + "/edit"},
                {"copy_url", req.app().has_endpoint("invoice_form")
                                 ? Json(web::url_for("invoice_form", {{"copy", iid}}))
                                 : Json(false)},
                {"pdf_url", here + "/pdf"},
                {"packing_pdf_url", here + "/packing-pdf"},
                {"email_url", here + "/email"},
                {"status_url", here + "/status"},
                {"delete_url", here + "/delete"},
                {"packing_link", cancelled ? Json(false) : Json("/packing/" + inv.s("token"))},
                {"pdf_languages", languages},
                {"copies", copies},
                {"has_email", !inv.s("bill_to_email").empty()},
                {"page_title", translate(req, "Invoice") + " " + inv.s("invoice_no")}};
    return web::render(req, "invoice_view.html", ctx);
}

// ---------------------------------------------------------------- PDFs

std::string year_of(const Row& inv) { return inv.s("invoice_date").substr(0, 4); }

// A failure of drawing: a sentence for the person goes back to the invoice
// page; anything else is logged and answered as the request asked.
Response pdf_failure(Request& req, int64_t iid, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return web::redirect_to(req, "invoice_view", {{"iid", iid}});
    } catch (const std::exception& e) {
        log::exception("invoices", "Invoice PDF failed for invoice " + std::to_string(iid), failure);
        if (pdf::wants_path(req)) return Response::json_error(std::string(kPdfFailed) + e.what(), 500);
        throw;
    }
}

Response invoice_pdf(Request& req) {
    Row company = need_company(req);
    Bundle b = own_invoice(req, company.i("id"));
    std::string language = req.has_query("language") ? req.query("language") : get_user_preferences(req).language;
    if (language.empty()) language = "en";
    if (language != "en" && language != "ta" && language != "hi") web::abort(400, kBadLanguage);
    std::string copy = req.query("copy", "original");
    if (copy != "original" && copy != "duplicate" && copy != "triplicate" && copy != "all") web::abort(400, kBadCopy);

    const Row& inv = b.invoice;
    std::string bytes;
    try {
        bytes = invoice_pdf_bytes(req, company, b, language, copy);
    } catch (...) {
        return pdf_failure(req, inv.i("id"), std::current_exception());
    }
    std::string number = inv.s("invoice_no");
    if (copy != "original") number += "-" + copy;
    if (language == "ta" && !is_domestic(inv)) number += "-tamil";
    std::string download = "Invoice_" + slashes_to_dashes(inv.s("invoice_no")) + "_" + language + ".pdf";
    return pdf::pdf_response(req, std::move(bytes), "sales-invoice", year_of(inv), number, download);
}

Response packing_pdf(Request& req) {
    Row company = need_company(req);
    Bundle b = own_invoice(req, company.i("id"));
    const Row& inv = b.invoice;
    std::string bytes;
    try {
        bytes = pdf::build_packing_pdf(company, invoice_store::pdf_invoice(inv), invoice_store::pdf_items(b.items),
                                       invoice_store::pdf_packing(b.packing), logo_path(req, company).value_or(""));
    } catch (...) {
        return pdf_failure(req, inv.i("id"), std::current_exception());
    }
    std::string download = "PackingList_" + slashes_to_dashes(inv.s("invoice_no")) + ".pdf";
    return pdf::pdf_response(req, std::move(bytes), "packing-list", year_of(inv), inv.s("invoice_no"), download);
}

// ---------------------------------------------------------------- e-mail

Response email_invoice(Request& req) {
    Row company = need_company(req);
    Bundle b = own_invoice(req, company.i("id"));
    const Row& inv = b.invoice;
    auto back = [&] { return web::redirect_to(req, "invoice_view", {{"iid", inv.i("id")}}); };
    const std::string to = inv.s("bill_to_email");
    if (to.empty()) {
        web::flash(req, kNoBuyerEmail, "error");
        return back();
    }
    std::string bytes;
    try {
        std::string language = get_user_preferences(req).language;
        if (language != "ta" && language != "hi") language = "en";
        bytes = invoice_pdf_bytes(req, company, b, language, "original");
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return back();
    }
    const std::string symbol = currency_symbol(inv.s("currency"));
    InvoiceTotals totals = invoice_totals(inv, b.items, b.packing);
    std::string buyer = inv.s("bill_to_name");
    nlohmann::ordered_json values = {{"customer_name", buyer.empty() ? std::string("Customer") : buyer},
                                     {"company_name", company.s("company_name")},
                                     {"invoice_no", inv.s("invoice_no")},
                                     {"invoice_date", inv.s("invoice_date")},
                                     {"amount", symbol + money(totals.grand_total)}};
    std::vector<mail::Attachment> files{
        {"Invoice_" + attachment_safe(inv.s("invoice_no")) + ".pdf", std::move(bytes), "application/pdf"}};
    std::string subject = "Invoice " + inv.s("invoice_no") + " from " + company.s("company_name");
    auto [sent, message] = mail::send_app_email(to, subject, subject + ".", "invoice", files, values);
    if (sent)
        web::flash(req, "Invoice emailed to " + to + ".", "ok");
    else
        web::flash(req, message, "error");
    return back();
}

// ---------------------------------------------------------------- public packing list

Response packing_public(Request& req) {
    auto inv = invoice_store::find_by_token(req.db(), req.arg("token"));
    if (!inv || inv->s("status") == "cancelled") web::abort(404);
    auto company = req.db().query_one("SELECT * FROM companies WHERE id = ?", {inv->i("company_id")});
    if (!company) web::abort(404);
    auto items = invoice_store::goods_rows(req.db(), inv->i("id"));
    auto packing = invoice_store::packing_rows(req.db(), inv->i("id"));
    Json rows = Json::array();
    for (const auto& r : packing) rows.push_back(packing_json(r));
    Json ctx = {{"inv", blank_to_false(web::row_json(*inv))},
                {"co", blank_to_false(web::row_json(*company))},
                {"packing", rows},
                {"has_packing", !packing.empty()},
                {"totals", totals_json(invoice_totals(*inv, items, packing), currency_symbol(inv->s("currency")))},
                {"page_title", translate(req, "Packing list") + " " + inv->s("invoice_no")}};
    return web::render(req, "packing_public.html", ctx);
}

// ---------------------------------------------------------------- status and delete

Response change_status(Request& req) {
    Row company = need_company(req);
    const int64_t company_id = company.i("id"), iid = req.arg_int("iid");
    auto inv = invoice_store::find(req.db(), iid, company_id);
    if (!inv) web::abort(404);
    require_bill_editor(req, *inv, &company);
    const std::string status = req.f("status");
    if (status != "cancelled" && status != "unpaid") web::abort(400);

    try {
        Transaction tx(req.db(), Transaction::Immediate);
        if (invoice_store::set_status(req.db(), iid, company_id, status))
            stock::replace_invoice_stock(req.db(), company_id, iid);
        tx.commit();
        web::flash(req, status == "cancelled" ? kCancelled : kRestored, "ok");
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
    }
    return web::redirect(web::back_url(req, web::url_for("invoices")));
}

Response delete_invoice(Request& req) {
    Row company = need_company(req);
    Transaction tx(req.db(), Transaction::Immediate);
    if (!invoice_store::remove(req.db(), req.arg_int("iid"), company.i("id"))) web::abort(404);
    tx.commit();
    web::flash(req, kDeleted, "ok");
    return web::redirect_to(req, "invoices");
}

}  // namespace

std::string invoice_pdf_bytes(Request& req, const Row& company, const Bundle& b, const std::string& language,
                              const std::string& copy) {
    const std::string logo = logo_path(req, company).value_or("");
    pdf::Invoice inv = invoice_store::pdf_invoice(b.invoice);
    inv.e_invoice_block = gst::block_for(req.db(), b.invoice);
    auto items = invoice_store::pdf_items(b.items);
    if (is_domestic(b.invoice)) {
        if (copy == "all") return pdf::build_tax_invoice_set_pdf(company, inv, items, logo);
        return pdf::build_tax_invoice_pdf(company, inv, items, copy, logo);
    }
    return pdf::build_invoice_pdf(company, inv, items, invoice_store::pdf_packing(b.packing),
                                  currency_symbol(b.invoice.s("currency")), logo, language,
                                  language == "en" ? pdf::Labels{} : page_texts(req, language));
}

}  // namespace vl::invoices
