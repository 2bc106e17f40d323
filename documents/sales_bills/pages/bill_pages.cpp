// Tables written: sales_bills, purchase_bills (status, delete) and
// stock_movements, through sales_bill_store and documents/stock.
#include "documents/sales_bills/pages/bill_pages.h"

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/billwise/billwise.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/base/user_error.h"
#include "core/company/settings_page.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/paging.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "documents/dashboard/pending.h"
#include "records/sales_bills/sales_bill_store.h"
#include "documents/stock/bill_kinds.h"
#include "records/stock/stock_movements.h"
#include "pdf/answer/answer.h"
#include "pdf/answer/bills_store.h"
#include "pdf/answer/signing.h"
#include "gst/details/gst_details.h"
#include "gst/documents/pdf_block.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "pdf/layouts/business/business_pdf.h"
#include "pdf/render_record.h"
#include "records/company/company_store.h"

namespace vl::sales_bills {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response list_page(Request& req);
Response view_page(Request& req);
Response change_status(Request& req);
Response delete_bill(Request& req);
Response open_pdf(Request& req);

}  // namespace

// The Tally export reads the sales bills through this room (bill_tally.cpp).
void hand_sales_bills_to_tally();

void register_bill_pages(web::App& app) {
    hand_sales_bills_to_tally();
    app.get("/bills/<kind>", "bills", web::Member, list_page);
    app.get("/bills/<kind>/<int:bid>", "bill_view", web::Member, view_page);
    app.post("/bills/<kind>/<int:bid>/status", "bill_status", web::Member, change_status);
    app.post("/bills/<kind>/<int:bid>/delete", "bill_delete", web::Admin, delete_bill);
    app.get("/bills/<kind>/<int:bill_id>/open-pdf", "old_bill_open_pdf", web::Member, open_pdf);
}

namespace {

using sales_bill_store::TaxHead;

constexpr const char* kStatuses[] = {"unpaid", "partial", "paid", "cancelled"};

// The bill's worked-out payment state (payments against it and the vouchers
// that name it), never the stored status alone.
accounting::billwise::PayState pay_state_of(const accounting::billwise::Index& index, std::string_view kind,
                                            const Row& bill, double total) {
    return kind == "sales" ? accounting::billwise::sales_bill_state(index, bill, total)
                           : accounting::billwise::purchase_bill_state(index, bill, total);
}

Json pay_json(const accounting::billwise::PayState& p, const std::string& label) {
    return {{"state", p.state},       {"label", label},         {"total", p.total},
            {"received", p.received}, {"balance", p.balance},   {"currency", p.currency}};
}

// The kind of the address; purchase bills are for the owner and accountants.
const stock::BillKind& kind_for(Request& req, const Row& company) {
    const stock::BillKind& k = stock::kind_or_404(req.arg("kind"));
    if (k.kind == "purchase" && !is_company_owner(req, &company)) web::abort(403, kOwnerOnly);
    return k;
}

Row own_bill(Request& req, const stock::BillKind& k, int64_t company_id, const char* arg = "bid") {
    auto row = sales_bill_store::find_bill(req.db(), k.kind, req.arg_int(arg), company_id);
    if (!row) web::abort(404);
    return *row;
}

Json kind_json(const stock::BillKind& k) {
    return {{"kind", k.kind}, {"table", k.table}, {"title", k.title}, {"one", k.one}, {"party_label", k.party_label}};
}

struct StateLook {
    const char* css;
    const char* label;
};
StateLook state_look(const std::string& pay) {
    if (pay == "paid") return {"state-paid", "Paid"};
    if (pay == "partial") return {"state-partly-paid", "Partly Paid"};
    if (pay == "cancelled") return {"state-cancelled", "Cancelled"};
    return {"state-unpaid", "Unpaid"};
}

std::string amount(double v, const std::string& symbol) { return symbol + money(v); }

std::optional<std::string> logo_path(Request& req, const Row& company) {
    std::string name = company.s("logo_filename");
    if (name.empty()) return std::nullopt;
    auto path = settings_page::company_logo_path(req.app(), name);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path->string();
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

std::string year_of(const Row& bill) { return bill.s("bill_date").substr(0, 4); }

// ---------------------------------------------------------------- the list

Response list_page(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    const std::string status = req.query("status");
    bool filter = false;
    for (const char* s : kStatuses) filter = filter || status == s;

    std::map<std::string, std::string> words;
    auto word = [&](const std::string& english) -> const std::string& {
        auto it = words.find(english);
        if (it == words.end()) it = words.emplace(english, translate(req, english)).first;
        return it->second;
    };
    std::vector<sales_bill_store::Listed> listed;
    std::vector<std::pair<const sales_bill_store::Listed*, accounting::billwise::PayState>> kept;
    site::ListPage page;
    if (filter) {
        // A payment state is worked out, not stored: the filter needs every
        // bill's to know which ones the page holds.
        const accounting::billwise::Index index(req.db(), company.i("id"));
        listed = sales_bill_store::list(req.db(), k.kind, company.i("id"));
        kept.reserve(listed.size());
        for (const auto& l : listed) {
            auto state = pay_state_of(index, k.kind, l.bill, l.total);
            if (state.state != status) continue;
            kept.emplace_back(&l, std::move(state));
        }
        page = site::list_page(req, kept.size());
        kept.erase(kept.begin() + page.last, kept.end());
        kept.erase(kept.begin(), kept.begin() + page.first);
    } else {
        // The count and the page's bills come from the database; only the
        // page's bills have their states worked out.
        page = site::list_page(req, size_t(sales_bill_store::count(req.db(), k.kind, company.i("id"))));
        listed = sales_bill_store::list_part(req.db(), k.kind, company.i("id"), int64_t(page.first),
                                             int64_t(page.last - page.first));
        accounting::billwise::Scope scope;
        for (const auto& l : listed) {
            // An older purchase bill is settled by allocation lines only.
            if (k.kind == "sales") scope.sales_bills.push_back(l.bill.i("id"));
            scope.numbers.push_back(l.bill.s("bill_no"));
        }
        const accounting::billwise::Index index(req.db(), company.i("id"), scope);
        for (const auto& l : listed) kept.emplace_back(&l, pay_state_of(index, k.kind, l.bill, l.total));
    }
    std::map<std::string, std::string> symbols;
    Json rows = Json::array();
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto& [l, state] = kept[i];
        const Row& b = l->bill;
        StateLook look = state_look(state.state);
        const std::string currency = b.s("currency");
        auto sym = symbols.find(currency);
        if (sym == symbols.end()) sym = symbols.emplace(currency, currency_symbol(currency)).first;
        Json j = web::row_json(b);
        j["party"] = l->party;
        j["total"] = l->total;
        j["total_text"] = amount(l->total, sym->second);
        j["pay"] = pay_json(state, word(look.label));
        j["pay_class"] = look.css;
        j["pay_label"] = word(look.label);
        rows.push_back(std::move(j));
    }
    const std::string list_url = "/bills/" + std::string(k.kind);
    auto page_url = [&](int64_t to) {
        std::string url = list_url;
        std::string sep = "?";
        if (filter) url += sep + "status=" + status, sep = "&";
        if (to > 1) url += sep + "page=" + std::to_string(to);
        return url;
    };
    Json states = Json::array({{{"value", ""}, {"label", "All"}, {"selected", !filter}}});
    for (auto [value, label] : {std::pair{"unpaid", "Unpaid"}, std::pair{"partial", "Partly Paid"},
                                std::pair{"paid", "Paid"}, std::pair{"cancelled", "Cancelled"}})
        states.push_back({{"value", value}, {"label", label}, {"selected", status == value}});
    const std::string kind(k.kind);
    Json ctx = {{"kind", kind},
                {"k", kind_json(k)},
                {"is_sales", kind == "sales"},
                {"rows", rows},
                {"has_rows", !rows.empty()},
                {"paged", page.paged()},
                {"newer_url", page.has_newer() ? Json(page_url(page.page - 1)) : Json(false)},
                {"older_url", page.has_older() ? Json(page_url(page.page + 1)) : Json(false)},
                {"shown_text", site::shown_text(req, page)},
                {"status", filter ? status : std::string()},
                {"filtered", filter},
                {"states", states},
                {"list_url", "/bills/" + kind},
                {"new_url", "/bills/" + kind + "/new"},
                {"page_title", translate(req, std::string(k.title))}};
    return web::render(req, "bills.html", ctx);
}

// ---------------------------------------------------------------- one bill

Response view_page(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    const int64_t company_id = company.i("id");
    Row bill = own_bill(req, k, company_id);
    const bool sales = k.kind == "sales";
    const std::string kind(k.kind), currency = bill.s("currency"), symbol = currency_symbol(currency);
    Db& db = req.db();

    std::string party_name, party_email, party_phone, party_gst;
    std::optional<Row> customer;
    if (sales) {
        customer = sales_bill_store::customer_row(db, bill.i("customer_id"), company_id);
        if (const auto& c = customer) {
            party_name = c->s("name");
            party_email = c->s("email");
            party_phone = c->s("phone");
            party_gst = c->s("gst");
        }
    } else {
        party_name = bill.s("supplier_name");
        party_email = bill.s("supplier_email");
        party_gst = bill.s("supplier_gst");
    }
    Json product = nullptr;
    if (!bill["product_id"].is_null())
        if (auto p = db.query_one("SELECT name, category, hsn_code, unit FROM products WHERE id = ? AND company_id = ?",
                                  {bill.i("product_id"), company_id}))
            product = blank_to_false(web::row_json(*p));

    // The rows and their tax, each head summed over the rows.
    Json items = Json::array();
    Decimal cgst, sgst, igst, taxable;
    if (sales) {
        for (const auto& r : sales_bill_store::sales_bill_items(db, bill)) {
            Json j = web::row_json(r);
            j["quantity_text"] = num(r.d("quantity"));
            j["rate_text"] = amount(r.d("rate"), symbol);
            j["discount_text"] = num(r.d("discount_percent"));
            j["gst_rate_text"] = num(r.d("gst_rate"));
            j["taxable_text"] = amount(r.d("taxable"), symbol);
            j["tax_text"] = amount((Decimal::from_double(r.d("cgst")) + Decimal::from_double(r.d("sgst")) +
                                    Decimal::from_double(r.d("igst")))
                                       .to_double(),
                                   symbol);
            cgst += Decimal::from_double(r.d("cgst"));
            sgst += Decimal::from_double(r.d("sgst"));
            igst += Decimal::from_double(r.d("igst"));
            taxable += Decimal::from_double(r.d("taxable"));
            items.push_back(std::move(j));
        }
    }
    auto two = [](const Decimal& d) { return rounding::binary_to(d.to_double(), 2); };
    Json sale_tax = {{"cgst", two(cgst)}, {"sgst", two(sgst)}, {"igst", two(igst)}, {"taxable", two(taxable)}};

    // The typed tax rows of an older bill on its base.
    const Decimal base = Decimal::from_double(bill.d("quantity")) * Decimal::from_double(bill.d("unit_price")) +
                         Decimal::from_double(bill.d("other_charges"));
    Json tax_details = Json::array();
    Decimal typed_tax;
    for (const auto& t : sales_bill_store::stored_tax_rows(bill["taxes_json"])) {
        Decimal a = sales_bill_store::row_tax(base, t);
        typed_tax += a;
        tax_details.push_back({{"name", t.name},
                               {"rate", t.rate},
                               {"rate_text", num(t.rate)},
                               {"amount", a.to_double()},
                               {"amount_text", amount(a.to_double(), symbol)}});
    }
    const double total = sales ? sales_bill_store::sales_bill_total(bill) : (base + typed_tax).to_double();
    const accounting::billwise::Index index(db, company_id);
    const auto state = pay_state_of(index, k.kind, bill, total);
    const StateLook look = state_look(state.state);
    const bool cancelled = bill.s("status") == "cancelled";
    const bool can_edit = sales ? can_edit_bill(req, bill, &company) : true;
    const std::string here = "/bills/" + kind + "/" + bill.s("id");

    Json bill_j = blank_to_false(web::row_json(bill));
    bill_j["ship_to_other"] = bill.i("ship_to_same") == 0;
    Json ctx = {{"kind", kind},
                {"k", kind_json(k)},
                {"is_sales", sales},
                {"bill", bill_j},
                {"party_name", blank_to_false(party_name)},
                {"party_email", blank_to_false(party_email)},
                {"party_phone", blank_to_false(party_phone)},
                {"party_gst", blank_to_false(party_gst)},
                {"product", product},
                {"sale_items", items},
                {"has_items", !items.empty()},
                {"sale_tax", sale_tax},
                {"sale_tax_text",
                 {{"cgst", amount(sale_tax["cgst"], symbol)},
                  {"sgst", amount(sale_tax["sgst"], symbol)},
                  {"igst", amount(sale_tax["igst"], symbol)},
                  {"taxable", amount(sale_tax["taxable"], symbol)},
                  {"has_cgst", !cgst.is_zero() || !sgst.is_zero()},
                  {"has_igst", !igst.is_zero()}}},
                {"tax_details", tax_details},
                {"has_tax_details", !tax_details.empty()},
                {"total", total},
                {"total_text", amount(total, symbol)},
                {"other_charges_text", amount(bill.d("other_charges"), symbol)},
                {"has_other_charges", bill.d("other_charges") != 0},
                {"round_off_text", amount(sales ? bill.d("round_off") : 0.0, symbol)},
                {"has_round_off", sales && bill.d("round_off") != 0},
                {"quantity_text", num(bill.d("quantity"))},
                {"unit_price_text", amount(bill.d("unit_price"), symbol)},
                {"words", amount_in_words(total, currency.empty() ? "INR" : currency)},
                {"company", web::row_json(company)},
                {"symbol", symbol},
                {"pay", pay_json(state, translate(req, look.label))},
                {"pay_class", look.css},
                {"pay_label", translate(req, look.label)},
                {"cancelled", cancelled},
                {"can_edit", can_edit},
                {"edit_url", here + "/edit"},
                {"status_url", here + "/status"},
                {"delete_url", here + "/delete"},
                {"pdf_url", here + "/open-pdf"},
                {"sign_pdf_url", here + "/open-pdf"},
                {"list_url", "/bills/" + kind},
                {"page_title", translate(req, std::string(k.one)) + " " + bill.s("bill_no")}};
    if (sales) {
        // Sharing a sales bill: the customer's WhatsApp chat with the bill's
        // message, and the bill's PDF sent to the customer's e-mail address.
        ctx["share_url"] = extras::sales_share(bill, customer, total, company.s("company_name"));
        ctx["email_url"] = here + "/email";
        ctx["can_email"] = !party_email.empty();
    }
    return web::render(req, "bill_view.html", ctx);
}

// ---------------------------------------------------------------- status and delete

Response change_status(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    const int64_t company_id = company.i("id");
    Row bill = own_bill(req, k, company_id);
    if (k.kind == "sales") require_bill_editor(req, bill, &company);
    const std::string status = req.f("status");
    if (status != "cancelled" && status != "unpaid") web::abort(400);
    try {
        Transaction tx(req.db(), Transaction::Immediate);
        sales_bill_store::set_status(req.db(), k.kind, bill.i("id"), company_id, status);
        tx.commit();
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
    }
    return web::redirect(web::back_url(req, "/bills/" + std::string(k.kind)));
}

Response delete_bill(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    Transaction tx(req.db(), Transaction::Immediate);
    if (!sales_bill_store::remove(req.db(), k.kind, req.arg_int("bid"), company.i("id"))) web::abort(404);
    tx.commit();
    web::flash(req, kDeleted, "ok");
    return web::redirect("/bills/" + std::string(k.kind));
}

// ---------------------------------------------------------------- PDFs

Response open_pdf(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    const int64_t company_id = company.i("id");
    Row bill = own_bill(req, k, company_id, "bill_id");
    const std::string number = bill.s("bill_no");
    if (k.kind == "sales") {
        std::optional<pdf::CustomerFallback> customer;
        if (auto c = sales_bill_store::customer_row(req.db(), bill.i("customer_id"), company_id))
            customer = pdf::CustomerFallback{c->s("name"), c->s("phone")};
        pdf::BillPrint print;
        print.transport_lines = gst_fields::transport_print(bill);
        print.e_invoice_block = gst::block_for(req.db(), bill);
        std::string bytes =
            pdf::build_sales_bill_pdf(company::from_row(company), sales_bill_store::whole(req.db(), bill), print,
                                      customer, logo_path(req, company).value_or(""));
        std::string download = "SalesBill_" + number + ".pdf";
        return pdf::pdf_response(req, std::move(bytes), "sales-bill", year_of(bill), number, download);
    }

    // An older purchase bill: its one item as a business document, stored.
    const double total = sales_bill_store::purchase_bill_total(bill);
    Decimal rates;
    for (const auto& t : sales_bill_store::stored_tax_rows(bill["taxes_json"])) rates += Decimal::from_double(t.rate);
    std::string description = bill.s("description");
    std::string unit;
    if (!bill["product_id"].is_null())
        if (auto p = req.db().query_one("SELECT name, unit FROM products WHERE id = ? AND company_id = ?",
                                        {bill.i("product_id"), company_id})) {
            if (description.empty()) description = p->s("name");
            unit = p->s("unit");
        }
    std::vector<pdf::BusinessItem> items;
    if (!description.empty() || bill.d("quantity") != 0 || bill.d("unit_price") != 0)
        items.push_back({description, Number(bill.d("quantity")), unit, Number(bill.d("unit_price")),
                         Number(rates.to_double())});
    const std::string currency = bill.s("currency").empty() ? "INR" : bill.s("currency");
    pdf::BusinessDetails details = {{"Bill No.", number},
                                    {"Date", bill.s("bill_date")},
                                    {"Party", bill.s("supplier_name")},
                                    {"Status", bill.s("status")},
                                    {"Total", currency + " " + format_fixed(total, 2)}};
    const records::Company co = company::from_row(company);
    std::string bytes = pdf::build_business_document_pdf("Purchase Bill", &co, details, items, currency,
                                                         bill.s("notes"));
    pdf::SignedPdf signed_pdf;
    try {
        signed_pdf = pdf::maybe_sign(req, "purchase-bill", std::move(bytes), number);
    } catch (const pdf::DscError& e) {
        return Response::json_error(e.what(), 400);
    }
    std::string path = pdf::save_business_pdf(req, "purchase-bill", year_of(bill), signed_pdf.number, signed_pdf.pdf);
    return Response::json({{"path", path}});
}

}  // namespace

}  // namespace vl::sales_bills
