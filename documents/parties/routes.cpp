// Tables written: customers, suppliers, consignees through the party writes
// (their ledgers following them), and the GST extras of customers and
// suppliers through gst_fields::save_party_extras.
#include "documents/parties/routes.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/paging.h"
#include "core/web/app.h"
#include "documents/parties/party_checks.h"
#include "documents/parties/party_writes.h"
#include "gst/details/gst_details.h"

namespace vl::parties {

using party_store::Kind;
using party_store::Party;
using web::Json;
using web::Request;
using web::Response;

namespace {

Response customers_page(Request& req);
Response customer_new(Request& req);
Response customer_edit(Request& req);
Response customer_delete(Request& req);
Response suppliers_page(Request& req);
Response supplier_new(Request& req);
Response supplier_edit(Request& req);
Response supplier_delete(Request& req);
Response consignees_page(Request& req);
Response consignee_view(Request& req);
Response consignee_new(Request& req);
Response consignee_edit(Request& req);
Response consignee_inline_create(Request& req);
Response locations_data(Request& req);

}  // namespace

void register_party_routes(web::App& app) {
    // The edit addresses have endpoints of their own: one endpoint name
    // belongs to one pattern in this framework.
    app.get("/customers", "customers", web::Member, customers_page);
    app.route("GET,POST", "/customers/new", "customer_form", web::Member, customer_new);
    app.route("GET,POST", "/customers/<int:cid>/edit", "customer_edit", web::Member, customer_edit);
    app.post("/customers/<int:cid>/delete", "customer_delete", web::Admin, customer_delete);
    app.get("/suppliers", "suppliers", web::Member, suppliers_page);
    app.route("GET,POST", "/suppliers/new", "supplier_form", web::OwnerLevel, supplier_new);
    app.route("GET,POST", "/suppliers/<int:sid>/edit", "supplier_edit", web::OwnerLevel, supplier_edit);
    app.post("/suppliers/<int:sid>/delete", "supplier_delete", web::Admin, supplier_delete);
    app.get("/consignees", "consignees", web::Member, consignees_page);
    app.get("/consignees/<int:cid>", "consignee_view", web::Member, consignee_view);
    app.route("GET,POST", "/consignees/new", "consignee_form", web::OwnerLevel, consignee_new);
    app.route("GET,POST", "/consignees/<int:cid>/edit", "consignee_edit", web::OwnerLevel, consignee_edit);
    app.post("/consignees/inline", "consignee_inline_create", web::OwnerLevel, consignee_inline_create);
    app.get("/locations/data", "locations_data", web::Open, locations_data);
}

namespace {

// What differs between the three lists.
struct KindInfo {
    Kind kind;
    const char* list_endpoint;
    const char* new_endpoint;
    const char* edit_endpoint;
    const char* delete_endpoint;  // empty: no delete
    const char* arg;              // the id's name in the edit address
    const char* list_template;
    const char* form_template;
    const char* list_title;
    const char* new_title;
    const char* edit_title;
    const char* added;
    const char* updated;
    const char* deleted;
    bool extras;  // legal name, PIN and state code on the form
};

const KindInfo kCustomer{.kind = Kind::Customer,
                         .list_endpoint = "customers",
                         .new_endpoint = "customer_form",
                         .edit_endpoint = "customer_edit",
                         .delete_endpoint = "customer_delete",
                         .arg = "cid",
                         .list_template = "customers.html",
                         .form_template = "customer_form.html",
                         .list_title = "Customers",
                         .new_title = "New customer",
                         .edit_title = "Edit customer",
                         .added = "Customer added.",
                         .updated = "Customer updated.",
                         .deleted = "Customer deleted.",
                         .extras = true};
const KindInfo kSupplier{.kind = Kind::Supplier,
                         .list_endpoint = "suppliers",
                         .new_endpoint = "supplier_form",
                         .edit_endpoint = "supplier_edit",
                         .delete_endpoint = "supplier_delete",
                         .arg = "sid",
                         .list_template = "suppliers.html",
                         .form_template = "supplier_form.html",
                         .list_title = "Suppliers",
                         .new_title = "New supplier",
                         .edit_title = "Edit supplier",
                         .added = "Supplier added.",
                         .updated = "Supplier updated.",
                         .deleted = "Supplier deleted. Existing bills keep their saved supplier details.",
                         .extras = true};
const KindInfo kConsignee{.kind = Kind::Consignee,
                          .list_endpoint = "consignees",
                          .new_endpoint = "consignee_form",
                          .edit_endpoint = "consignee_edit",
                          .delete_endpoint = "",
                          .arg = "cid",
                          .list_template = "consignees.html",
                          .form_template = "consignee_form.html",
                          .list_title = "Consignees",
                          .new_title = "New consignee",
                          .edit_title = "Edit consignee",
                          .added = "Consignee added.",
                          .updated = "Consignee updated.",
                          .deleted = "",
                          .extras = false};

// The fields a party form posts, shown again as typed after a refusal.
constexpr const char* kPartyFields[] = {"name", "email", "phone", "gst", "country", "state", "city", "address"};
constexpr const char* kExtraFields[] = {"legal_name", "pin", "state_code"};

std::string place_text(const Party& p) {
    std::string out;
    for (const std::string* part : {&p.city, &p.state, &p.country}) {
        if (part->empty()) continue;
        if (!out.empty()) out += ", ";
        out += *part;
    }
    return out;
}

Json party_json(const Party& p) {
    return {{"id", p.id},           {"name", p.name},       {"email", p.email},
            {"phone", p.phone},     {"gst", p.gst},         {"country", p.country},
            {"state", p.state},     {"city", p.city},       {"address", p.address},
            {"legal_name", p.legal_name}, {"pin", p.pin},   {"state_code", p.state_code},
            {"place", place_text(p)}};
}

// A row of a list page, with the addresses its buttons need.
Json list_row(Request& req, const KindInfo& k, const Party& p) {
    Json j = party_json(p);
    j["edit_url"] = req.app().url_for(k.edit_endpoint, {{k.arg, p.id}});
    if (*k.delete_endpoint) j["delete_url"] = req.app().url_for(k.delete_endpoint, {{k.arg, p.id}});
    if (k.kind == Kind::Consignee) j["view_url"] = req.app().url_for("consignee_view", {{"cid", p.id}});
    return j;
}

Json rows_json(Request& req, const KindInfo& k, const std::vector<Party>& parties) {
    Json rows = Json::array();
    for (const auto& p : parties) rows.push_back(list_row(req, k, p));
    return rows;
}

Json posted_values(Request& req, const KindInfo& k) {
    Json v = Json::object();
    for (const char* f : kPartyFields) v[f] = std::string(text::trim(req.form(f)));
    if (k.extras)
        for (const char* f : kExtraFields) v[f] = std::string(text::trim(req.form(f)));
    return v;
}

// GST state codes for the state-code field's suggestions.
Json state_code_choices() {
    Json out = Json::array();
    for (const auto& s : gst_codes::STATES) out.push_back({{"code", s.code}, {"name", s.name}});
    return out;
}

// A new supplier asked for from the purchase form goes back to that form
// with the supplier chosen; the form's script keeps what was typed there.
bool back_to_purchase(Request& req, const KindInfo& k, bool editing) {
    if (k.kind != Kind::Supplier || editing || !req.app().has_endpoint("purchase_entry_new")) return false;
    return (req.method() == "POST" ? req.f("return_to") : req.query("return_to")) == "purchase";
}

Response render_form(Request& req, const KindInfo& k, const std::optional<Party>& row, Json values,
                     const std::string& error_field) {
    Json err = Json::object(), focus = Json::object();
    if (!error_field.empty()) err[error_field] = true;
    focus[error_field.empty() ? "name" : error_field] = true;
    std::string action =
        row ? req.app().url_for(k.edit_endpoint, {{k.arg, row->id}}) : req.app().url_for(k.new_endpoint);
    const bool for_purchase = back_to_purchase(req, k, row.has_value());
    Json ctx = {{"row", row ? party_json(*row) : Json(nullptr)},
                {"values", std::move(values)},
                {"err", err},
                {"focus", focus},
                {"action", action},
                {"return_to", for_purchase ? Json("purchase") : Json(false)},
                {"list_url", for_purchase ? req.app().url_for("purchase_entry_new")
                                          : req.app().url_for(k.list_endpoint)},
                {"editing", row.has_value()},
                {"page_title", row ? k.edit_title : k.new_title}};
    if (k.extras) ctx["state_codes"] = state_code_choices();
    if (k.kind == Kind::Consignee) ctx["country_required"] = true;
    return web::render(req, k.form_template, ctx);
}

// The field a sentence of the GST extras is about.
std::string extras_field(const std::string& sentence) {
    if (sentence.rfind("The PIN", 0) == 0) return "pin";
    if (sentence.rfind("The state code", 0) == 0) return "state_code";
    return "legal_name";
}

// Checks and stores the posted party; throws UserError (PartyFieldError when
// it names a field) without writing anything.
int64_t save_party(Request& req, const KindInfo& k, int64_t company_id, const std::optional<Party>& row) {
    PartyValues v = k.kind == Kind::Consignee ? validated_consignee_values(req) : validated_party_values(req);
    gst_fields::PartyExtras extras;
    if (k.extras) {
        gst_fields::Form form;
        for (const char* f : kExtraFields) form[f] = req.form(f);
        form["state"] = v.state;
        try {
            extras = gst_fields::party_extras(form);
        } catch (const UserError& e) {
            throw PartyFieldError(e.what(), extras_field(e.what()));
        }
    }
    Db& db = req.db();
    // Immediate: the name check and the write it allows see the same file.
    Transaction tx(db, Transaction::Immediate);
    if (k.kind == Kind::Supplier && party_store::supplier_name_taken(db, company_id, v.name, row ? row->id : 0))
        throw PartyFieldError(kSupplierNameTaken, "name");
    int64_t id = 0;
    if (row) {
        change_party(db, k.kind, row->id, company_id, v);
        id = row->id;
    } else {
        id = add_party(db, k.kind, company_id, v);
    }
    if (k.extras) gst_fields::save_party_extras(db, party_store::table_of(k.kind), id, company_id, extras);
    tx.commit();
    return id;
}


Response party_form(Request& req, const KindInfo& k, bool editing) {
    Row company = need_company(req);
    int64_t company_id = company.i("id");
    std::optional<Party> row;
    if (editing) {
        row = party_store::find(req.db(), k.kind, req.arg_int(k.arg), company_id);
        if (!row) web::abort(404);
    }
    if (req.method() == "POST") {
        std::string field;
        try {
            const int64_t id = save_party(req, k, company_id, row);
            web::flash(req, row ? k.updated : k.added, "ok");
            if (back_to_purchase(req, k, editing))
                return web::redirect_to(req, "purchase_entry_new", {{"supplier", id}});
            return web::redirect_to(req, k.list_endpoint);
        } catch (const PartyFieldError& e) {
            web::flash(req, e.what(), "error");
            field = e.field;
        } catch (const UserError& e) {
            web::flash(req, e.what(), "error");
        }
        return render_form(req, k, row, posted_values(req, k), field);
    }
    return render_form(req, k, row, row ? party_json(*row) : Json::object(), "");
}

Response party_list(Request& req, const KindInfo& k) {
    Row company = need_company(req);
    std::vector<Party> parties;
    Json ctx = Json::object();
    if (k.kind == Kind::Customer) {
        // The count and one page of customers come from the database.
        const site::ListPage page =
            site::list_page(req, size_t(party_store::count(req.db(), k.kind, company.i("id"))));
        parties = party_store::list_part(req.db(), k.kind, company.i("id"), int64_t(page.first),
                                         int64_t(page.last - page.first));
        std::vector<int64_t> shown;
        for (const auto& p : parties) shown.push_back(p.id);
        req.g()[site::kShownCustomers] = std::move(shown);
        auto page_url = [&](int64_t to) {
            web::UrlArgs args;
            if (to > 1) args.push_back({"page", to});
            return req.app().url_for(k.list_endpoint, args);
        };
        ctx["paged"] = page.paged();
        ctx["shown_text"] = site::shown_text(req, page);
        ctx["newer_url"] = page.has_newer() ? Json(page_url(page.page - 1)) : Json(false);
        ctx["older_url"] = page.has_older() ? Json(page_url(page.page + 1)) : Json(false);
    } else {
        parties = party_store::list(req.db(), k.kind, company.i("id"));
    }
    // A company's thousands of rows are moved into the context, not copied
    // the way a braced list copies them.
    ctx["has_rows"] = !parties.empty();
    ctx["rows"] = rows_json(req, k, parties);
    ctx["new_url"] = req.app().url_for(k.new_endpoint);
    ctx["page_title"] = k.list_title;
    return web::render(req, k.list_template, ctx);
}

Response party_delete(Request& req, const KindInfo& k) {
    Row company = need_company(req);
    int64_t company_id = company.i("id");
    auto row = party_store::find(req.db(), k.kind, req.arg_int(k.arg), company_id);
    if (!row) web::abort(404);
    try {
        Transaction tx(req.db());
        delete_party(req.db(), k.kind, row->id, company_id);
        tx.commit();
    } catch (const DbError& e) {
        // Purchase entries and supplier payments hold on to their supplier
        // (the database restricts the delete); nothing was deleted.
        if (!e.constraint()) throw;
        web::flash(req, kSupplierInUse, "error");
        return web::redirect(web::back_url(req, req.app().url_for(k.list_endpoint)));
    }
    web::flash(req, k.deleted, "ok");
    return web::redirect_to(req, k.list_endpoint);
}

Response customers_page(Request& req) { return party_list(req, kCustomer); }
Response customer_new(Request& req) { return party_form(req, kCustomer, false); }
Response customer_edit(Request& req) { return party_form(req, kCustomer, true); }
Response customer_delete(Request& req) { return party_delete(req, kCustomer); }
Response suppliers_page(Request& req) { return party_list(req, kSupplier); }
Response supplier_new(Request& req) { return party_form(req, kSupplier, false); }
Response supplier_edit(Request& req) { return party_form(req, kSupplier, true); }
Response supplier_delete(Request& req) { return party_delete(req, kSupplier); }
Response consignee_new(Request& req) { return party_form(req, kConsignee, false); }
Response consignee_edit(Request& req) { return party_form(req, kConsignee, true); }

Response consignees_page(Request& req) {
    Row company = need_company(req);
    std::string query(text::cut_chars(text::trim(req.query("q")), 120));
    auto parties = party_store::search_consignees(req.db(), company.i("id"), query);
    Json rows = rows_json(req, kConsignee, parties);
    return web::render(req, kConsignee.list_template,
                       {{"rows", rows},
                        {"has_rows", !rows.empty()},
                        {"query", query},
                        {"new_url", req.app().url_for(kConsignee.new_endpoint)},
                        {"page_title", kConsignee.list_title}});
}

Response consignee_view(Request& req) {
    Row company = need_company(req);
    auto row = party_store::find(req.db(), Kind::Consignee, req.arg_int("cid"), company.i("id"));
    if (!row) web::abort(404);
    Json r = party_json(*row);
    r["edit_url"] = req.app().url_for(kConsignee.edit_endpoint, {{"cid", row->id}});
    return web::render(req, "consignee_view.html",
                       {{"row", r}, {"list_url", req.app().url_for(kConsignee.list_endpoint)}, {"page_title", row->name}});
}

// Always JSON: the invoice form's script adds a consignee without leaving the form.
Response consignee_inline_create(Request& req) {
    Row company = need_company(req);
    int64_t company_id = company.i("id");
    PartyValues v;
    try {
        v = validated_consignee_values(req);
    } catch (const UserError& e) {
        return Response::json_error(e.what(), 400);
    }
    Transaction tx(req.db());
    int64_t id = add_party(req.db(), Kind::Consignee, company_id, v);
    tx.commit();
    return Response::json({{"id", id},
                           {"name", v.name},
                           {"email", v.email},
                           {"phone", v.phone},
                           {"gst", v.gst},
                           {"country", v.country},
                           {"state", v.state},
                           {"city", v.city},
                           {"address", v.address}},
                          201);
}

// The installation's compressed file as it is: the browser unpacks it
// (Content-Encoding), so the page script reads plain JSON and the server never
// unpacks several megabytes per request.
Response locations_data(Request& req) {
    const std::filesystem::path& path = req.app().settings().config.LOCATION_DATA;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) throw std::runtime_error(kLocationFileMissing);
    Response r;
    r.file = path;
    r.content_type = "application/json";
    r.set_header("Content-Encoding", "gzip");
    r.set_header("Vary", "Accept-Encoding");
    return r;
}

}  // namespace

}  // namespace vl::parties
