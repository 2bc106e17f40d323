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
#include "core/base/text_norm.h"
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
#include "records/invoices/invoice_store.h"
#include "gst/details/gst_details.h"
#include "gst/documents/pdf_block.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "pdf/layouts/invoice/export_invoice.h"
#include "records/company/company_store.h"

namespace vl::invoices {

using records::Invoice;
using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead so that the route table can stand above the handlers it names.
Response list_page(Request& req);
Response view_page(Request& req);
Response invoice_pdf(Request& req);
Response packing_pdf(Request& req);
Response email_invoice(Request& req);
Response packing_public(Request& req);
Response change_status(Request& req);
Response delete_invoice(Request& req);

}  // namespace

// The second argument is the endpoint name by which redirect_to and url_for find a page. view_page
// writes the paths for edit, PDF, e-mail, status, delete and the packing link by hand, so a
// changed path must be changed there too. Deleting needs an admin, and the packing list by token
// is open to visitors who are not signed in.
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


// Gives no path when the company has no logo, when the name does not resolve or when no regular
// file is there. The error_code form keeps a file system error from throwing, so a missing logo
// leaves the PDF without one instead of stopping it.
std::optional<std::string> logo_path(Request& req, const records::Company& company) {
    if (company.logo_filename.empty()) return std::nullopt;
    auto path = settings_page::company_logo_path(req.app(), company.logo_filename);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path->string();
}

// A language without an entry in the settings gives an empty set of labels, not an error.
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
    // Works byte by byte, so a letter outside ASCII becomes one dash for each of its bytes: "A/1
    // é" turns into "A-1---", the last two dashes standing for the two bytes of "é".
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
        // Near the end of the text compare looks at fewer than three characters and simply does
        // not match. On a match i moves on by two here and by one in the loop, past the whole
        // "%20": "a%20b" becomes "a+b".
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
    // Only the top level is changed: texts inside nested objects or arrays stay, and so do numbers
    // and nulls. The argument is a copy, so the caller's own value is untouched.
    if (j.is_object()) {
        for (auto& [key, value] : j.items())
            if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    } else if (j.is_string() && j.get_ref<const std::string&>().empty()) {
        j = false;
    }
    return j;
}

// Looks up by id and company together, so an invoice of another company gets the same 404 as one
// that does not exist. Handlers that use the result need no further company check.
Invoice own_invoice(Request& req, int64_t company_id) {
    auto inv = invoice_store::find(req.db(), req.arg_int("iid"), company_id);
    if (!inv) web::abort(404);
    return std::move(*inv);
}

// The facts the payment states read of an invoice.
accounting::billwise::BillFacts facts_of(const Invoice& inv) {
    // Filled by position, so the order must follow BillFacts. list_page builds the same facts from
    // its lighter list rows in state_of; a change to one belongs in the other, or the list and the
    // invoice page could show different states.
    return {inv.id, inv.customer_id, inv.invoice_no, inv.bill_to.name, inv.currency, inv.status};
}

// Which state badge a payment state wears; its words come from the
// templates' pay_label.
struct StateLook {
    const char* css;
};
// Any word other than the three tested wears the unpaid badge. The class for "partial" is spelled
// "state-partly-paid", so it cannot be built from the state's own word.
StateLook state_look(const std::string& pay) {
    if (pay == "paid") return {"state-paid"};
    if (pay == "partial") return {"state-partly-paid"};
    if (pay == "cancelled") return {"state-cancelled"};
    return {"state-unpaid"};
}

// Amounts are sent as finished text with the currency symbol, quantities and weights as plain
// number text. The has_ flags are needed because the text of a zero amount is not empty and would
// count as present in a template. has_cgst covers both halves of the tax: it is true when either
// CGST or SGST is not zero.
Json totals_json(const records::InvoiceTotals& t, const std::string& symbol) {
    auto m = [&](const Money& v) { return symbol + money(v); };
    return {{"goods_total", m(t.goods_total)},     {"subtotal", m(t.subtotal)},
            {"discount_total", m(t.discount_total)}, {"has_discount", !t.discount_total.is_zero()},
            {"taxable_total", m(t.taxable_total)}, {"cgst_total", m(t.cgst_total)},
            {"sgst_total", m(t.sgst_total)},       {"igst_total", m(t.igst_total)},
            {"has_cgst", !t.cgst_total.is_zero() || !t.sgst_total.is_zero()}, {"has_igst", !t.igst_total.is_zero()},
            {"tax_total", m(t.tax_total)},         {"grand_total", m(t.grand_total)},
            {"total_qty", num(t.total_qty)},       {"total_packages", num(t.total_packages)},
            {"total_bundles", num(t.total_bundles)}, {"total_net", num(t.total_net)},
            {"total_gross", num(t.total_gross)}};
}

// ---------------------------------------------------------------- the list

Response list_page(Request& req) {
    // There are two ways to fill the page. With a state filter every invoice is read, its state
    // worked out and the matches cut to one page; without it the database does the paging. Both
    // leave the page's invoices in kept and their states in pays, and the rest of the handler does
    // not care which way was taken.
    Row company = need_company(req);
    const std::string status = req.query("status"), type = req.query("type");
    // An unknown type becomes empty, which lists all kinds, and page_url then leaves it out of the
    // links.
    const std::string kind = type == "domestic" || type == "export" ? type : "";
    const invoice_store::Kind store_kind = kind == "domestic" ? invoice_store::Kind::Domestic
                                           : kind == "export"   ? invoice_store::Kind::Export
                                                                : invoice_store::Kind::All;
    // Any other status counts as no filter, so an unknown word shows the full list and not an
    // empty one.
    const bool filter_state = status == "unpaid" || status == "partial" || status == "paid" || status == "cancelled";

    // Words every row repeats are translated once.
    std::map<std::string, std::string> words;
    // The returned reference stays good while more words are added, because inserting into a
    // std::map does not move its entries.
    auto word = [&](const std::string& english) -> const std::string& {
        auto it = words.find(english);
        if (it == words.end()) it = words.emplace(english, translate(req, english)).first;
        return it->second;
    };
    // The index is passed in so that one reading of the payments serves every row, instead of one
    // reading per invoice.
    auto state_of = [](const accounting::billwise::Index& paid, const invoice_store::Listed& l) {
        accounting::billwise::BillFacts facts{l.id, l.customer_id, l.invoice_no, l.bill_to_name, l.currency, l.status};
        return accounting::billwise::invoice_state(paid, facts, l.total).state;
    };
    // kept holds pointers into listed, and the rows are built from them after both branches have
    // ended. So listed is declared out here, and nothing may be added to or removed from it once
    // the first pointer is taken.
    std::vector<invoice_store::Listed> listed;
    std::vector<const invoice_store::Listed*> kept;
    std::vector<std::string> pays;
    site::ListPage page;
    if (filter_state) {
        // A payment state is worked out from payments, realisations and
        // vouchers, not stored: every invoice's is needed to know which
        // ones the page holds.
        listed = invoice_store::list(req.db(), company.i("id"), store_kind);
        kept.reserve(listed.size());
        // Built without a scope, since the loop below needs the state of every invoice listed.
        const accounting::billwise::Index paid(req.db(), company.i("id"));
        for (const auto& l : listed) {
            std::string pay = state_of(paid, l);
            if (pay != status) continue;
            kept.push_back(&l);
            pays.push_back(std::move(pay));
        }
        // The page can be fixed only now, as its count is that of the matches and not of all
        // invoices. last is one past the end: with first 50 and last 75, the entries 50 to 74
        // stay. Both vectors must be cut by the same bounds, or states would land on the wrong
        // invoices.
        page = site::list_page(req, kept.size());
        kept = std::vector<const invoice_store::Listed*>(kept.begin() + page.first, kept.begin() + page.last);
        pays = std::vector<std::string>(pays.begin() + page.first, pays.begin() + page.last);
    } else {
        // The count and the page's rows come from the database; only the
        // page's invoices have their states worked out.
        page = site::list_page(req, size_t(invoice_store::count(req.db(), company.i("id"), store_kind)));
        // The last argument is a number of rows, not an end position: a page with first 50 and
        // last 75 asks for 25 rows starting at 50.
        listed = invoice_store::list_part(req.db(), company.i("id"), store_kind, int64_t(page.first),
                                          int64_t(page.last - page.first));
        // Names the page's invoices by id and by number, so that the index is built for these
        // alone and the work does not grow with the company's whole list.
        accounting::billwise::Scope scope;
        for (const auto& l : listed) {
            scope.invoices.push_back(l.id);
            scope.numbers.push_back(l.invoice_no);
        }
        const accounting::billwise::Index paid(req.db(), company.i("id"), scope);
        for (const auto& l : listed) {
            kept.push_back(&l);
            pays.push_back(state_of(paid, l));
        }
    }

    std::map<std::string, std::string> symbols;
    Json rows = Json::array();
    // kept[k] and pays[k] belong to the same invoice, in either branch above.
    for (size_t k = 0; k < kept.size(); ++k) {
        const auto& l = *kept[k];
        const std::string& pay = pays[k];
        auto sym = symbols.find(l.currency);
        // Each currency's symbol is looked up once, however many rows use it.
        if (sym == symbols.end()) sym = symbols.emplace(l.currency, currency_symbol(l.currency)).first;
        StateLook look = state_look(pay);
        // The linked customer's name is shown when there is one, otherwise the buyer name kept on
        // the invoice. The total goes out twice, as a bare number and as text with its symbol.
        rows.push_back({{"id", l.id},
                        {"invoice_no", l.invoice_no},
                        {"invoice_date", l.invoice_date},
                        {"kind", word(l.invoice_type == "domestic" ? "Domestic" : "Export")},
                        {"party", l.customer ? *l.customer : l.bill_to_name},
                        {"currency", l.currency},
                        {"total", l.total.to_double()},
                        {"total_text", sym->second + money(l.total)},
                        {"pay", pay},
                        {"pay_class", look.css}});
    }
    // Carries the filters into the newer and older links, so that paging stays within the chosen
    // list. Page 1 gets no page argument, which gives it the same address as the list opened
    // afresh.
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
    // When the status is not one of the four, the empty value is passed as the chosen one, so "All
    // states" is selected and agrees with the unfiltered rows.
    Json states = Json::array({option("", "All states", filter_state ? status : ""),
                               option("unpaid", "Unpaid", status), option("partial", "Partly Paid", status),
                               option("paid", "Paid", status), option("cancelled", "Cancelled", status)});
    // Asks whether the form's endpoint is registered before making links to it; without it the
    // page goes out with empty addresses and can_add false.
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
    // Read back from ctx because rows itself was moved into it and can no longer be tested.
    ctx["has_rows"] = !ctx["rows"].empty();
    return web::render(req, "invoices.html", ctx);
}

// ---------------------------------------------------------------- the page

std::string whatsapp_url(const Invoice& inv, const Row& company, const std::string& symbol, const Money& grand_total) {
    // wa.me takes the number as digits alone, so "+00 123-45" becomes "0012345". No country code
    // is added: the stored phone must already carry it. A phone without digits gives an empty
    // address, which view_page turns into false.
    std::string digits;
    for (char c : inv.bill_to.phone)
        if (c >= '0' && c <= '9') digits += c;
    if (digits.empty()) return "";
    const std::string& name = inv.bill_to.name;
    std::string text = "Hello " + (name.empty() ? std::string("there") : name) + ", your invoice " +
                       inv.invoice_no + " from " + company.s("company_name") + " totals " + symbol +
                       money(grand_total) + ".";
    // Only the message is encoded, as it holds spaces, a currency symbol and names in any script;
    // the digits need nothing.
    return "https://wa.me/" + digits + "?text=" + form_encode(text);
}

Json item_json(const records::InvoiceLine& l, int64_t invoice_id) {
    // Blanks are turned to false on the stored fields first; the display texts are added after
    // that and stay texts. Nulls remain nulls, so a line without a product can be told from one
    // with an id.
    Json j = blank_to_false(Json{{"id", l.id},
                                 {"invoice_id", invoice_id},
                                 {"product_id", l.product_id ? Json(*l.product_id) : Json(nullptr)},
                                 {"cost_price", l.cost_price.to_double()},
                                 {"description", l.description},
                                 {"quantity", l.quantity},
                                 {"unit_price", l.unit_price.to_double()},
                                 {"hsn_code", l.hsn_code},
                                 {"unit", l.unit},
                                 {"discount_percent", l.discount_percent},
                                 {"gst_rate", l.gst_rate},
                                 {"taxable_value", l.taxable_value ? Json(l.taxable_value->to_double()) : Json(nullptr)},
                                 {"cgst_amount", l.cgst_amount.to_double()},
                                 {"sgst_amount", l.sgst_amount.to_double()},
                                 {"igst_amount", l.igst_amount.to_double()},
                                 {"detail", l.detail},
                                 {"uqc", l.uqc}});
    j["quantity_text"] = num(l.quantity);
    j["unit_price_text"] = money(l.unit_price);
    j["discount_text"] = num(l.discount_percent);
    j["gst_rate_text"] = num(l.gst_rate);
    // A line may have no stored taxable value: the raw field above is then null, while the text
    // shows zero as money.
    j["taxable_text"] = money(l.taxable_value.value_or(Decimal()));
    const Decimal tax = l.tax();
    j["tax_text"] = money(tax);
    // Needed beside tax_text, since the text of a zero tax is not empty and would still count as
    // present.
    j["has_tax"] = !tax.is_zero();
    return j;
}

// Feeds both view_page and packing_public, so whatever is added here also goes to the template of
// the open page.
Json packing_json(const records::PackingLine& p, int64_t invoice_id) {
    Json j = blank_to_false(Json{{"id", p.id},
                                 {"invoice_id", invoice_id},
                                 {"marks_nos", p.marks_nos},
                                 {"kind_of_pkgs", p.kind_of_pkgs},
                                 {"description", p.description},
                                 {"bundles", p.bundles},
                                 {"net_wt", p.net_wt},
                                 {"gross_wt", p.gross_wt}});
    j["bundles_text"] = num(p.bundles);
    j["net_text"] = num(p.net_wt);
    j["gross_text"] = num(p.gross_wt);
    return j;
}

// Loads the invoice once, then derives everything from that one copy: line and packing rows,
// totals, payment state, links and what the user may do. Nothing is written.
Response view_page(Request& req) {
    Row company = need_company(req);
    const Invoice inv = own_invoice(req, company.i("id"));
    const int64_t iid = inv.id;
    const std::string currency = inv.currency, symbol = currency_symbol(currency);
    // The totals block, the amount in words and the WhatsApp message all use this one result, so
    // they agree with each other. The payment state below is worked out from inv.total.
    const records::InvoiceTotals totals = records::invoice_totals(inv);
    const auto paid =
        accounting::billwise::invoice_state(req.db(), company.i("id"), facts_of(inv), inv.total);
    // A reference into paid, which must therefore stay alive until the page is rendered.
    const std::string& pay = paid.state;
    StateLook look = state_look(pay);

    Json items = Json::array(), packing = Json::array();
    for (const auto& l : inv.lines) items.push_back(item_json(l, iid));
    for (const auto& p : inv.packing) packing.push_back(packing_json(p, iid));
    const bool domestic = inv.domestic(), cancelled = inv.cancelled();
    // Decides what the page offers. change_status checks the right again for itself, because a
    // request can be posted without this page.
    const bool can_edit = can_edit_bill(req, inv.created_by, &company);
    const std::string here = "/invoices/" + std::to_string(iid);
    auto option = [](const char* value, const char* label, bool selected) {
        return Json{{"value", value}, {"label", label}, {"selected", selected}};
    };
    // The user's own language is preselected. The codes here and those of the copies below must be
    // ones that invoice_pdf accepts, as it answers 400 to any other; a new choice has to be added
    // in both places.
    std::string lang = get_user_preferences(req).language;
    Json languages = Json::array({option("en", "English", lang == "en"), option("ta", "Tamil", lang == "ta"),
                                  option("hi", "Hindi", lang == "hi")});
    Json copies = Json::array({option("original", "Original", true), option("duplicate", "Duplicate", false),
                               option("triplicate", "Triplicate", false), option("all", "All three copies", false)});
    // The order matters: blanks are turned to false first, and the texts and flags are added to
    // the result. The flags come from the decimal amounts, so a charge of zero can be left out
    // although its text is not empty.
    Json inv_json = blank_to_false(invoice_json(inv));
    inv_json["freight_text"] = symbol + money(inv.freight);
    inv_json["insurance_text"] = symbol + money(inv.insurance);
    inv_json["round_off_text"] = symbol + money(inv.round_off);
    inv_json["has_freight"] = !inv.freight.is_zero();
    inv_json["has_insurance"] = !inv.insurance.is_zero();
    inv_json["has_round_off"] = !inv.round_off.is_zero();
    inv_json["ship_to_other"] = !inv.ship_to_same;

    // The packing link is withheld for a cancelled invoice because packing_public would answer it
    // with 404. Opening the form needs both the right to edit and a registered form, while copying
    // depends on the form alone, as it leaves this invoice unchanged.
    Json ctx = {{"inv", inv_json},
                {"items", items},
                {"packing", packing},
                {"has_items", !inv.lines.empty()},
                {"has_packing", !inv.packing.empty()},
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
                {"packing_link", cancelled ? Json(false) : Json("/packing/" + inv.token)},
                {"pdf_languages", languages},
                {"copies", copies},
                {"has_email", !inv.bill_to.email.empty()},
                {"page_title", translate(req, "Invoice") + " " + inv.invoice_no}};
    return web::render(req, "invoice_view.html", ctx);
}

// ---------------------------------------------------------------- PDFs

std::string year_of(const Invoice& inv) { return inv.invoice_date.substr(0, 4); }

// A failure of drawing: a sentence for the person goes back to the invoice
// page; anything else is logged and answered as the request asked.
Response pdf_failure(Request& req, int64_t iid, std::exception_ptr failure) {
    // Throws the stored failure again so that it can be sorted by type. The UserError handler
    // stands first to keep a sentence meant for the person out of the error log. Something that is
    // not a std::exception passes through both handlers to the caller.
    try {
        std::rethrow_exception(failure);
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return web::redirect_to(req, "invoice_view", {{"iid", iid}});
    } catch (const std::exception& e) {
        log::exception("invoices", "Invoice PDF failed for invoice " + std::to_string(iid), failure);
        // A request that wants a path is answered in JSON with status 500. For the others the bare
        // throw hands the same exception on to whoever called the route.
        if (pdf::wants_path(req)) return Response::json_error(std::string(kPdfFailed) + e.what(), 500);
        throw;
    }
}

Response invoice_pdf(Request& req) {
    Row company = need_company(req);
    const Invoice inv = own_invoice(req, company.i("id"));
    // A language in the address beats the user's preference, even when it is empty: "?language="
    // gives English, not the preferred language. The check below covers the preference too, not
    // just what was typed.
    std::string language = req.has_query("language") ? req.query("language") : get_user_preferences(req).language;
    if (language.empty()) language = "en";
    if (language != "en" && language != "ta" && language != "hi") web::abort(400, kBadLanguage);
    // Without the parameter the original is drawn. The copy is checked for export invoices as
    // well, though only a domestic one is drawn differently by it.
    std::string copy = req.query("copy", "original");
    if (copy != "original" && copy != "duplicate" && copy != "triplicate" && copy != "all") web::abort(400, kBadCopy);

    std::string bytes;
    // Only the drawing stands inside the try. The 400 and 404 answers above are thrown outside it
    // and so never reach pdf_failure.
    try {
        bytes = invoice_pdf_bytes(req, company, inv, language, copy);
    } catch (...) {
        return pdf_failure(req, inv.id, std::current_exception());
    }
    std::string number = inv.invoice_no;
    // The copy becomes part of the number the file is filed under: "INV/7" as a duplicate gives
    // "INV/7-duplicate", so it does not share a number with the original.
    if (copy != "original") number += "-" + copy;
    if (language == "ta" && !inv.domestic()) number += "-tamil";
    // Built from the plain invoice number, without the copy: "INV/7" in Hindi downloads as
    // "Invoice_INV-7_hi.pdf".
    std::string download = "Invoice_" + slashes_to_dashes(inv.invoice_no) + "_" + language + ".pdf";
    // The stored file's number tells the copies and languages apart; sentences name the invoice.
    return pdf::pdf_response(req, std::move(bytes), "sales-invoice", year_of(inv), number, download, false,
                             inv.invoice_no);
}

Response packing_pdf(Request& req) {
    Row company = need_company(req);
    const Invoice inv = own_invoice(req, company.i("id"));
    std::string bytes;
    // Reading the company record and finding the logo are inside the try as well, so a failure in
    // either is handled like a failure of the drawing.
    try {
        const records::Company co = company::from_row(company);
        bytes = pdf::build_packing_pdf(co, inv, logo_path(req, co).value_or(""));
    } catch (...) {
        return pdf_failure(req, inv.id, std::current_exception());
    }
    std::string download = "PackingList_" + slashes_to_dashes(inv.invoice_no) + ".pdf";
    // The number is passed with its slashes as stored; only the download name has them replaced.
    return pdf::pdf_response(req, std::move(bytes), "packing-list", year_of(inv), inv.invoice_no, download);
}

// ---------------------------------------------------------------- e-mail

Response email_invoice(Request& req) {
    Row company = need_company(req);
    const Invoice inv = own_invoice(req, company.i("id"));
    auto back = [&] { return web::redirect_to(req, "invoice_view", {{"iid", inv.id}}); };
    const std::string to = inv.bill_to.email;
    // Checked before the PDF is drawn, so an invoice without a buyer address costs no drawing.
    if (to.empty()) {
        web::flash(req, kNoBuyerEmail, "error");
        return back();
    }
    std::string bytes;
    try {
        std::string language = get_user_preferences(req).language;
        // An unknown or empty preference falls back to English here, as the user has no language
        // to correct in this request.
        if (language != "ta" && language != "hi") language = "en";
        bytes = invoice_pdf_bytes(req, company, inv, language, "original");
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return back();
    }
    const std::string symbol = currency_symbol(inv.currency);
    const records::InvoiceTotals totals = records::invoice_totals(inv);
    const std::string& buyer = inv.bill_to.name;
    // The amount is the same grand total, with the same symbol, that the invoice page shows. A
    // buyer without a name is addressed as "Customer".
    nlohmann::ordered_json values = {{"customer_name", buyer.empty() ? std::string("Customer") : buyer},
                                     {"company_name", company.s("company_name")},
                                     {"invoice_no", inv.invoice_no},
                                     {"invoice_date", inv.invoice_date},
                                     {"amount", symbol + money(totals.grand_total)}};
    // The PDF is moved into the attachment, so bytes must not be used after this. The number
    // "INV/24 7" gives the name "Invoice_INV-24-7.pdf".
    std::vector<mail::Attachment> files{
        {"Invoice_" + attachment_safe(inv.invoice_no) + ".pdf", std::move(bytes), "application/pdf"}};
    std::string subject = "Invoice " + inv.invoice_no + " from " + company.s("company_name");
    auto [sent, message] = mail::send_app_email(to, subject, subject + ".", "invoice", files, values);
    if (sent)
        web::flash(req, "Invoice emailed to " + text::clip(to) + ".", "ok");
    else
        web::flash(req, message, "error");
    // Success and failure both end in a redirect, so reloading the page that follows does not send
    // the e-mail a second time.
    return back();
}

// ---------------------------------------------------------------- public packing list

Response packing_public(Request& req) {
    // The token stands in for the sign-in: there is no open company here, so the company is read
    // from the invoice that was found.
    auto inv = invoice_store::find_by_token(req.db(), req.arg("token"));
    // A cancelled invoice answers exactly like an unknown token. The token itself is not touched,
    // so the same link works again once the invoice is restored.
    if (!inv || inv->cancelled()) web::abort(404);
    auto company = req.db().query_one("SELECT * FROM companies WHERE id = ?", {inv->company_id});
    if (!company) web::abort(404);
    Json rows = Json::array();
    for (const auto& p : inv->packing) rows.push_back(packing_json(p, inv->id));
    Json ctx = {{"inv", blank_to_false(invoice_json(*inv))},
                {"co", blank_to_false(web::row_json(*company))},
                {"packing", rows},
                {"has_packing", !inv->packing.empty()},
                {"totals", totals_json(records::invoice_totals(*inv), currency_symbol(inv->currency))},
                {"page_title", translate(req, "Packing list") + " " + inv->invoice_no}};
    return web::render(req, "packing_public.html", ctx);
}

// ---------------------------------------------------------------- status and delete

Response change_status(Request& req) {
    Row company = need_company(req);
    const int64_t company_id = company.i("id"), iid = req.arg_int("iid");
    auto inv = invoice_store::find(req.db(), iid, company_id);
    if (!inv) web::abort(404);
    // Comes after the lookup because the right to edit depends on who created the invoice.
    require_bill_editor(req, inv->created_by, &company);
    const std::string status = req.f("status");
    // Only cancelling and restoring can be posted, and "unpaid" is the word for restoring. Paid
    // and partly paid are worked out from the payments and cannot be set by hand.
    if (status != "cancelled" && status != "unpaid") web::abort(400);

    try {
        // Immediate takes the write lock at the start, before the store reads what it is about to
        // change. When set_status refuses with a UserError, tx is destroyed uncommitted before the
        // handler below runs, so the status and its stock movements are undone together.
        Transaction tx(req.db(), Transaction::Immediate);
        invoice_store::set_status(req.db(), iid, company_id, status);
        tx.commit();
        // Flashed after the commit, so the message cannot announce a change that was not stored.
        web::flash(req, status == "cancelled" ? kCancelled : kRestored, "ok");
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
    }
    // Goes back to the page the request came from, with the invoice list as the fallback, since
    // the status can be changed from more than one place.
    return web::redirect(web::back_url(req, web::url_for("invoices")));
}

Response delete_invoice(Request& req) {
    Row company = need_company(req);
    Transaction tx(req.db(), Transaction::Immediate);
    // The company id makes an invoice of another company count as not found. The abort leaves with
    // the transaction uncommitted, so nothing of an unsuccessful removal stays. There is no check
    // of the creator, as the route already asks for an admin.
    if (!invoice_store::remove(req.db(), req.arg_int("iid"), company.i("id"))) web::abort(404);
    tx.commit();
    web::flash(req, kDeleted, "ok");
    return web::redirect_to(req, "invoices");
}

}  // namespace

// The one way to the invoice's PDF, used by the download and by the e-mail, so both draw the same
// document. Language and copy are expected to be checked by the caller. Each matters for one type
// only: copy for a domestic invoice, language for an export one.
std::string invoice_pdf_bytes(Request& req, const Row& company, const Invoice& inv, const std::string& language,
                              const std::string& copy) {
    const records::Company co = company::from_row(company);
    // An empty path tells the layouts that there is no logo.
    const std::string logo = logo_path(req, co).value_or("");
    pdf::BillPrint print;
    // Gathers what is printed beside the invoice's own fields: transport and export lines from the
    // stored GST details, with the LR number from its own column, and the e-invoice block, which
    // is read from the database by bill kind and id.
    print.transport_lines = gst_fields::transport_print(inv.gst_details, inv.lr_no);
    print.export_lines = gst_fields::export_print(inv.gst_details);
    print.e_invoice_block = gst::block_for(req.db(), inv.company_id, "invoice", inv.id);
    if (inv.domestic()) {
        // "all" has to be split off first, since the other builder is given the name of a single
        // copy.
        if (copy == "all") return pdf::build_tax_invoice_set_pdf(co, inv, print, logo);
        return pdf::build_tax_invoice_pdf(co, inv, print, copy, logo);
    }
    // English gets an empty set of labels and the translations are not read; Tamil and Hindi get
    // the page texts of the settings.
    return pdf::build_invoice_pdf(co, inv, print, currency_symbol(inv.currency), logo, language,
                                  language == "en" ? pdf::Labels{} : page_texts(req, language));
}

// Gives the raw record: amounts as plain numbers, flags as 1 or 0, blank texts as they are.
// Callers that feed a template run it through blank_to_false and add their own display texts.
Json invoice_json(const Invoice& i) {
    auto id = [](const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
    // The prefix makes the keys, so "bill_to" gives "bill_to_name", "bill_to_address" and so on.
    // Without with_email the e-mail key is absent altogether, not blank.
    auto party = [](Json& j, const char* prefix, const records::PartySnapshot& p, bool with_email) {
        const std::string pre(prefix);
        j[pre + "_name"] = p.name;
        j[pre + "_address"] = p.address;
        j[pre + "_country"] = p.country;
        j[pre + "_state"] = p.state;
        j[pre + "_city"] = p.city;
        if (with_email) j[pre + "_email"] = p.email;
        j[pre + "_phone"] = p.phone;
        j[pre + "_gst"] = p.gst;
    };
    // Ids and the exchange rate become null when they are not set, which keeps "no rate stored"
    // apart from a rate of 0.
    Json j = {{"id", i.id},
              {"company_id", i.company_id},
              {"customer_id", id(i.customer_id)},
              {"consignee_id", id(i.consignee_id)},
              {"ship_to_same", i.ship_to_same ? 1 : 0},
              {"seller_gst", i.seller_gst},
              {"seller_state", i.seller_state},
              {"invoice_no", i.invoice_no},
              {"invoice_date", i.invoice_date},
              {"currency", i.currency},
              {"buyer_order_no", i.buyer_order_no},
              {"buyer_order_date", i.buyer_order_date},
              {"drive_file_id", i.drive_file_id},
              {"packing_public_url", i.packing_public_url},
              {"other_reference", i.other_reference},
              {"consignee", i.consignee},
              {"buyer_other", i.buyer_other},
              {"country_origin", i.country_origin},
              {"country_destination", i.country_destination},
              {"destination_state", i.destination_state},
              {"destination_city", i.destination_city},
              {"pre_carriage", i.pre_carriage},
              {"place_of_receipt", i.place_of_receipt},
              {"terms", i.terms},
              {"transport_mode", i.transport_mode},
              {"port_of_loading", i.port_of_loading},
              {"port_of_discharge", i.port_of_discharge},
              {"place_of_delivery", i.place_of_delivery},
              {"marks_nos", i.marks_nos},
              {"packages_kind", i.packages_kind},
              {"unit_of_measure", i.unit_of_measure},
              {"freight", i.freight.to_double()},
              {"insurance", i.insurance.to_double()},
              {"round_off", i.round_off.to_double()},
              {"notes", i.notes},
              {"status", i.status},
              {"token", i.token},
              {"last_reminder", i.last_reminder},
              {"created_at", i.created_at},
              {"public_token", i.public_token},
              {"cloud_enabled", i.cloud_enabled ? 1 : 0},
              {"cloud_dirty", i.cloud_dirty ? 1 : 0},
              {"payment_terms", i.payment_terms},
              {"invoice_type", i.invoice_type},
              {"delivery_note", i.delivery_note},
              {"delivery_note_date", i.delivery_note_date},
              {"reference_no", i.reference_no},
              {"dispatch_doc_no", i.dispatch_doc_no},
              {"dispatched_through", i.dispatched_through},
              {"lr_no", i.lr_no},
              {"vehicle_no", i.vehicle_no},
              {"include_signature", i.include_signature ? 1 : 0},
              {"salesperson", i.salesperson},
              {"exchange_rate", i.exchange_rate ? Json(i.exchange_rate->to_double()) : Json(nullptr)},
              {"exchange_rate_source", i.exchange_rate_source},
              {"exchange_rate_updated", i.exchange_rate_updated},
              {"created_by", id(i.created_by)},
              {"gst_details", i.gst_details},
              {"import_source", i.import_source},
              {"updated_by", id(i.updated_by)},
              {"updated_at", i.updated_at},
              {"import_file", i.import_file}};
    // Only the buyer carries an e-mail address; the ship-to party goes out without that key.
    party(j, "bill_to", i.bill_to, true);
    party(j, "ship_to", i.ship_to, false);
    return j;
}

}  // namespace vl::invoices
