/*
 * Serves the product pages of the signed-in user's company: the list with its low-stock part, the
 * form for new and existing products, archiving and the barcode label sheet. Requests first settle
 * the company, and product_store then reads or writes rows of that company. The form's path is the
 * longest: the posted text is trimmed, checked and turned into numbers before a transaction opens,
 * then name and barcode code are checked for duplicates and the row is written under one lock. A
 * refused form is shown again with what was typed, while a successful write ends in a redirect to
 * the list.
 */
#include "documents/products/products.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/forms.h"
#include "core/web/util.h"
#include "records/stock/stock_movements.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/labels/labels_pdf.h"

namespace vl::products {

using product_store::Product;
using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead so that register_product_routes can name the views, whose definitions follow
// further down.
Response list_view(Request& req);
Response form_view(Request& req);
Response archive_view(Request& req);
Response labels_view(Request& req);

}  // namespace

void register_product_routes(web::App& app) {
    // The list asks for Member, while the form, archiving and the labels ask for OwnerLevel.
    app.get("/products", "products", web::Member, list_view);
    app.route("GET,POST", "/products/new", "product_form", web::OwnerLevel, form_view);
    // One endpoint name belongs to one pattern here: the edit address has its own.
    app.route("GET,POST", "/products/<int:pid>/edit", "product_edit", web::OwnerLevel, form_view);
    // Registered for POST alone, so opening the address as a plain link does not archive anything.
    app.post("/products/<int:pid>/archive", "product_archive", web::OwnerLevel, archive_view);
    app.get("/products/barcode-labels.pdf", "product_barcode_labels", web::OwnerLevel, labels_view);
}

// Builds "T", the company id padded to four digits and random hex: company 7 starts with T0007,
// company 12345 with T12345. The hex is upper-cased because barcode_code_ok accepts no small
// letters. Nothing here checks that the code is free; form_view does that with barcode_taken
// before it writes.
std::string new_barcode_code(int64_t company_id) {
    std::string id = std::to_string(company_id);
    if (id.size() < 4) id.insert(0, 4 - id.size(), '0');
    return "T" + id + text::ascii_upper(web::random_hex(5));
}

// Expects a code already trimmed and upper-cased, since small letters and spaces are refused. An
// empty code fails too, so form_view tests for that case first.
bool barcode_code_ok(std::string_view code) {
    if (code.empty() || code.size() > 64) return false;
    for (char c : code)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
    return true;
}

// Archived products are found as well, so their edit page still opens. The abort has to leave the
// function, because the next line reads the optional without another check.
Product owned_product(Request& req, int64_t product_id, int64_t company_id) {
    auto p = product_store::find(req.db(), company_id, product_id);
    if (!p) web::abort(404);
    return *p;
}

namespace {

// A stored quantity or price as the form shows it: the shortest text that
// reads back as the same number.
std::string shown(double v) { return shortest_text(v == 0 ? 0.0 : v); }

Json product_json(const Product& p) {
    Json j = {{"id", p.id},
              {"company_id", p.company_id},
              {"name", p.name},
              {"category", p.category},
              {"hsn_code", p.hsn_code},
              {"unit", p.unit},
              {"purchase_price", p.purchase_price},
              {"selling_price", p.selling_price},
              {"barcode_code", p.barcode_code},
              {"opening_stock", p.opening_stock},
              {"min_stock", p.min_stock},
              {"is_active", p.active ? 1 : 0},
              {"created_at", p.created_at},
              {"alias", p.alias},
              {"godown", p.godown},
              {"opening_value", p.opening_value.to_double()}};
    // Null tells the page that no rate is set, which a 0 would hide.
    j["gst_rate"] = p.gst_rate ? Json(*p.gst_rate) : Json(nullptr);
    return j;
}

// ---------------------------------------------------------------- the list

Response list_view(Request& req) {
    Row company = need_company(req);
    auto listed = product_store::list_active(req.db(), company.i("id"));
    Json rows = Json::array(), low = Json::array();
    for (const auto& l : listed) {
        Json j = product_json(l.product);
        // Both forms go to the page: the plain number for calculation or comparison, the text for
        // display.
        j["on_hand"] = l.on_hand;
        j["on_hand_text"] = num(l.on_hand);
        j["purchase_price_text"] = money(l.product.purchase_price);
        j["selling_price_text"] = money(l.product.selling_price);
        j["min_stock_text"] = num(l.product.min_stock);
        j["low"] = l.low();
        // The copy for the low-stock list must be taken before the next line moves j away.
        if (l.low()) low.push_back(j);
        rows.push_back(std::move(j));
    }
    Json currencies = Json::array();
    // Rupees are the preselected currency for the labels.
    for (const auto& c : vl::currencies()) currencies.push_back({{"code", c.code}, {"selected", c.code == "INR"}});
    Json ctx = {{"rows", rows},
                {"low_stock", low},
                {"label_currencies", currencies},
                {"labels_ready", req.app().has_endpoint("product_barcode_labels")},
                {"has_rows", !rows.empty()},
                {"has_low", !low.empty()},
                {"low_count", low.size()},
                {"low_word", translate(req, "Low")},
                {"edit_word", translate(req, "Edit")},
                {"page_title", translate(req, "Products")}};
    return web::render(req, "products.html", ctx);
}

// ---------------------------------------------------------------- the form

struct FormValues {
    std::string name, category = "fabric", hsn_code, unit = "meters";
    std::string purchase_price = "0", selling_price = "0", barcode_code;
    std::string opening_stock = "0", min_stock = "0";
};

// The values follow the member order of FormValues, as they do in posted_values; reordering the
// members means changing both.
FormValues stored_values(const Product& p) {
    return {p.name,  p.category, p.hsn_code, p.unit, shown(p.purchase_price), shown(p.selling_price), p.barcode_code,
            shown(p.opening_stock), shown(p.min_stock)};
}

// Trimming here means a field of blanks counts as empty in the later checks. The numbers stay
// text, so a refused form can show them exactly as typed.
FormValues posted_values(Request& req) {
    auto field = [&](const char* name) { return std::string(text::trim(req.form(name))); };
    return {field("name"),           field("category"),      field("hsn_code"),
            field("unit"),           field("purchase_price"), field("selling_price"),
            field("barcode_code"),   field("opening_stock"), field("min_stock")};
}

Json values_json(const FormValues& v) {
    return {{"name", v.name},
            {"category", v.category},
            {"hsn_code", v.hsn_code},
            {"unit", v.unit},
            {"purchase_price", v.purchase_price},
            {"selling_price", v.selling_price},
            {"barcode_code", v.barcode_code},
            {"opening_stock", v.opening_stock},
            {"min_stock", v.min_stock}};
}

// The form page. `error_field` names the field a refusal is about: it is
// marked and takes the focus (the name field otherwise).
Response render_form(Request& req, const std::optional<Product>& stored, int64_t company_id, const FormValues& values,
                     const std::string& error_field = {}) {
    // Stays null for a new product, which is how the template can tell the two uses of the form
    // apart.
    Json product = nullptr;
    if (stored) {
        product = product_json(*stored);
        auto stock = stock::product_stock(req.db(), company_id, stored->id);
        // Without a stock row the opening stock stands in for the stock on hand.
        double on_hand = stock ? stock->on_hand : stored->opening_stock;
        product["current_stock"] = on_hand;
        product["active"] = stored->active;  // a section needs a boolean: the number 0 would show it
        product["current_stock_text"] = num(on_hand);
    }
    Json errors = Json::object();
    // The object holds one true key, the refused field; "none" takes its place when there is no
    // refusal.
    errors[error_field.empty() ? "none" : error_field] = true;
    Json ctx = {{"product", product},
                {"values", values_json(values)},
                {"error", errors},
                {"focus", error_field.empty() ? "name" : error_field},
                {"action", stored ? "/products/" + std::to_string(stored->id) + "/edit" : "/products/new"},
                {"page_title", translate(req, stored ? "Edit product" : "New product")}};
    return web::render(req, "product_form.html", ctx);
}

Response form_view(Request& req) {
    Row company = need_company(req);
    int64_t company_id = company.i("id");
    std::optional<Product> stored;
    // The pid is present in the edit address alone, so an empty stored means a new product from
    // here on. Ownership is settled before the method is looked at, for showing and saving alike.
    if (req.view_args().count("pid")) stored = owned_product(req, req.arg_int("pid"), company_id);
    if (req.method() != "POST") return render_form(req, stored, company_id, stored ? stored_values(*stored) : FormValues{});

    FormValues v = posted_values(req);
    // Shows the form again with the posted values instead of redirecting, so the user's input is
    // kept. The checks run one after another and the first failure is the one reported.
    auto refuse = [&](const std::string& sentence, const std::string& field) {
        web::flash(req, sentence, "error");
        return render_form(req, stored, company_id, v, field);
    };

    // Lengths count characters, not bytes, so a name in a non-Latin script gets the same 160 as an
    // English one.
    size_t name_chars = text::char_count(v.name);
    if (name_chars < 1 || name_chars > 160) return refuse(kNameRule, "name");
    size_t category_chars = text::char_count(v.category);
    if (category_chars < 1 || category_chars > 80) return refuse(kCategoryRule, "category");
    size_t unit_chars = text::char_count(v.unit);
    if (unit_chars < 1 || unit_chars > 20) return refuse(kUnitRule, "unit");
    // An edit with the field cleared keeps the stored code.
    std::string code = text::ascii_upper(v.barcode_code.empty() && stored ? stored->barcode_code : v.barcode_code);
    // On an edit with the field cleared, this checks the stored code as well.
    if (!code.empty() && !barcode_code_ok(code)) return refuse(kBarcodeRule, "barcode_code");
    // Reached empty when neither the form nor the stored row gives a code, so the saved product
    // gets one in either case.
    if (code.empty()) code = new_barcode_code(company_id);
    if (!v.hsn_code.empty() && !web::digits(v.hsn_code, 4, 8)) return refuse(kHsnRule, "hsn_code");

    product_store::Fields f;
    f.name = v.name;
    f.category = v.category;
    f.unit = v.unit;
    f.hsn_code = v.hsn_code;
    f.barcode_code = code;
    // Ties the typed text to its label, its form field and its place in f. raw and out are
    // references, so v and f must outlive the table, and parsing writes straight into f.
    struct NumberField {
        const std::string& raw;
        const char* label;
        const char* field;
        double& out;
    };
    const NumberField numbers[] = {{v.purchase_price, "Purchase price", "purchase_price", f.purchase_price},
                                   {v.selling_price, "Selling price", "selling_price", f.selling_price},
                                   {v.opening_stock, "Opening stock", "opening_stock", f.opening_stock},
                                   {v.min_stock, "Minimum stock", "min_stock", f.min_stock}};
    // Parsing covers the four fields before the sign is looked at, so an unreadable minimum stock
    // is reported ahead of a negative purchase price.
    for (const auto& n : numbers) {
        try {
            n.out = number_value(n.raw, n.label);
        } catch (const UserError& e) {
            return refuse(e.what(), n.field);
        }
    }
    for (const auto& n : numbers)
        if (n.out < 0) return refuse(kNegative, n.field);

    // The uniqueness checks and the write hold the write lock together, so
    // two saves of the same name cannot both pass the check.
    Db& db = req.db();
    // A refusal below returns without a commit, so the transaction is rolled back when tx goes out
    // of scope.
    Transaction tx(db, Transaction::Immediate);
    // With 0 no row is left out of the duplicate checks, as SQLite numbers rows from 1; an edit
    // leaves out its own row, so keeping the name is no clash.
    int64_t self = stored ? stored->id : 0;
    if (product_store::name_taken(db, company_id, f.name, self)) return refuse(kNameTaken, "name");
    if (product_store::barcode_taken(db, company_id, f.barcode_code, self)) return refuse(kBarcodeTaken, "barcode_code");
    if (stored)
        product_store::update(db, company_id, stored->id, f);
    else
        product_store::insert(db, company_id, f);
    tx.commit();
    web::flash(req, kSaved, "ok");
    // Redirecting after the POST keeps a page reload from sending the form again.
    return web::redirect_to(req, "products");
}

// ---------------------------------------------------------------- archive

Response archive_view(Request& req) {
    Row company = need_company(req);
    int64_t company_id = company.i("id");
    // An unknown product ends in a 404 here, before any transaction is opened.
    Product p = owned_product(req, req.arg_int("pid"), company_id);
    Db& db = req.db();
    Transaction tx(db);
    product_store::archive(db, company_id, p.id);
    tx.commit();
    web::flash(req, kArchived, "ok");
    return web::redirect_to(req, "products");
}

}  // namespace

namespace {

// The label sheet of every active product, by name; the price carries the
// symbol of the chosen currency.
Response labels_view(Request& req) {
    int64_t company_id = need_company(req).i("id");
    std::vector<pdf::LabelProduct> list;
    for (const auto& l : product_store::labels(req.db(), company_id))
        list.push_back({l.name, l.barcode_code, Number(l.selling_price)});
    std::string bytes = pdf::build_barcode_labels_pdf(list, pdf::label_currency_symbol(req.query("currency")));
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // Fills a local struct rather than the shared one std::localtime returns, so requests on other
    // threads cannot overwrite it.
    localtime_r(&now, &local);
    // tm_year counts from 1900, so 125 becomes 2025; the year follows the server's local time.
    return pdf::pdf_response(req, std::move(bytes), "labels", local.tm_year + 1900, "Barcode-Labels",
                             "PelvaroApp-Barcode-Labels.pdf", /*as_attachment=*/true);
}

}  // namespace

}  // namespace vl::products
