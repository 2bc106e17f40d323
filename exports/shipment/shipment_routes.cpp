/*
 * Takes the three shipment forms of an export invoice from request to stored row, and fills the
 * same sections when the invoice page is shown. The saving handlers settle the company and the
 * invoice first, check the input, write through shipment_store in one immediate transaction and
 * redirect to their section. Benefits and costs refuse a bad form before anything is written and
 * answer the page again, with the typed values laid over what shipment_sections gives. Files
 * cannot be rolled back with the rows, so new ones are stored before the transaction begins and
 * old ones are deleted after its commit.
 */
#include "exports/shipment/shipment_routes.h"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "exports/shipment/shipment.h"
#include "exports/shipment/shipment_store.h"
#include "exports/tracking/realizations.h"
#include "exports/tracking/tracking_routes.h"
#include "pdf/answer/answer.h"

namespace vl::exports {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the registration below names them, while benefits_save and costs_save
// reach shipment_sections through refused_section.
Response benefits_save(Request& req);
Response documents_save(Request& req);
Response document_file(Request& req);
Response document_remove(Request& req);
Response costs_save(Request& req);

// Seven files of the largest size, with room for the form around them: a
// larger file is still read far enough to be refused by name.
constexpr uint64_t kDocumentsBody = 8 * MAX_DOC_BYTES;

}  // namespace

// shipment_sections looks up two of these endpoint names with url_for, so a rename has to be made
// in both places. The documents form is the one route here that takes uploads and sets its own
// body limit. Removing a file asks for the Admin level, the other four for OwnerLevel.
void register_shipment_routes(web::App& app) {
    app.post("/exports/<int:iid>/benefits", "export_benefits_save", web::OwnerLevel, benefits_save);
    app.post("/exports/<int:iid>/documents", "export_documents_save", web::OwnerLevel, documents_save,
             {.max_body = kDocumentsBody, .uploads = true});
    app.get("/exports/<int:iid>/documents/<key>", "export_document_file", web::OwnerLevel, document_file);
    app.post("/exports/<int:iid>/documents/<key>/remove", "export_document_remove", web::Admin, document_remove);
    app.post("/exports/<int:iid>/costs", "export_costs_save", web::OwnerLevel, costs_save);
}

// refused_section calls this too and then overwrites single values, so the lambdas in
// benefits_save and costs_save depend on the key names set here.
Json shipment_sections(Request& req, const Row& invoice) {
    Db& db = req.db();
    const int64_t iid = invoice.i("id");
    Json j;
    BenefitRow b = benefit_row(db, invoice);
    Json bj = to_json(b);
    Json states = Json::array();
    for (const auto& s : BENEFIT_STATES)
        states.push_back({{"key", std::string(s.key)}, {"label", std::string(s.label)}, {"selected", s.key == b.status}});
    j["benefit"] = bj;
    j["benefit_states"] = states;

    DocStatus d = doc_status(db, iid);
    Json dj = to_json(d);
    // Both links are made for each item, with or without a file; following file_url where no file
    // is attached ends in the 404 of document_file.
    for (auto& item : dj["items"]) {
        item["file_url"] = req.app().url_for("export_document_file", {{"iid", iid}, {"key", item["key"].get<std::string>()}});
        item["remove_url"] =
            req.app().url_for("export_document_remove", {{"iid", iid}, {"key", item["key"].get<std::string>()}});
    }
    j["docs"] = dj;

    // The profit carries the cost row it was worked from, so the form fields and the profit shown
    // come from one reading.
    Profit p = profit_for(db, invoice);
    j["profit"] = to_json(p);
    Json fields = Json::array();
    for (const auto& c : COSTS) {
        double v = p.costs.values[std::string(c.key)];
        // A saved cost of 0 is shown as 0.00, while an invoice without a cost row gets empty
        // fields, so nothing looks entered that was not.
        fields.push_back({{"key", std::string(c.key)},
                          {"label", std::string(c.label)},
                          {"value", p.costs.saved ? format_fixed(v, 2) : std::string()}});
    }
    j["cost_fields"] = fields;
    j["costs"] = {{"saved", p.costs.saved},
                  {"notes", p.costs.notes},
                  {"suggested_goods", money(p.costs.suggested_goods)},
                  {"has_suggestion", p.costs.suggested_goods > 0}};
    return j;
}

namespace {

// The anchor brings its own "#", as in "#costs", and is appended as it stands.
std::string section_url(Request& req, int64_t iid, const char* anchor) {
    return req.app().url_for("export_invoice", {{"iid", iid}}) + anchor;
}

std::filesystem::path data_dir(Request& req) { return req.app().settings().config.DATA_DIR; }

// A typed amount of the section's field `name`; a refusal names the field.
Money typed_amount(Request& req, const std::string& name) {
    try {
        return amount_field(req.form(name));
    } catch (const UserError& e) {
        // Rethrown with the field's name so that refused_section can mark the field through
        // refused_field; the handlers catch it as a UserError.
        throw FieldError(e.what(), name);
    }
}

// A refused section answers the export invoice page again with its form as
// typed: `typed` puts the values over the saved ones of `section`.
Response refused_section(Request& req, const Row& company, const Row& invoice, const UserError& e, const char* section,
                         const std::function<void(Json& sections)>& typed) {
    // The order matters: the saved sections are built first, the typed values go over them, and
    // the error mark is added last. The lambda holds references to this function's arguments, so
    // `refused` must not be kept beyond the page call below.
    const RefusedForm refused{e.what(), [&](Json& ctx) {
                                  Json sections = shipment_sections(req, invoice);
                                  typed(sections);
                                  sections[section]["error_field"] = refused_field(e);
                                  ctx["export_shipment"] = std::move(sections);
                              }};
    return export_invoice_page(req, company, invoice.i("id"), &refused);
}

Response benefits_save(Request& req) {
    Row company = need_company(req);
    const int64_t iid = req.arg_int("iid");
    Row inv = export_invoice_of(req, company, iid);
    std::string status = req.f("status");
    if (status.empty()) status = "pending";
    Money rodtep, drawback;
    try {
        // The status is checked before the amounts and the first refusal ends the block, so one
        // field is marked even when several are wrong.
        if (!is_benefit_state(status)) throw FieldError("Choose Pending, Claimed or Received.", "status");
        rodtep = typed_amount(req, "rodtep");
        drawback = typed_amount(req, "drawback");
    } catch (const UserError& e) {
        return refused_section(req, company, inv, e, "benefit", [&](Json& sections) {
            Json& b = sections["benefit"];
            b["saved"] = true;  // the amounts are shown as typed
            // The text goes back as it was sent, not as a parsed amount, so an entry such as "12x"
            // is still there to be corrected.
            for (const char* name : {"rodtep", "drawback", "notes"}) b[name] = req.f(name);
            for (auto& st : sections["benefit_states"]) st["selected"] = st["key"] == status;
        });
    }
    Db& db = req.db();
    // Opened after the form is accepted, so a refused form starts no transaction.
    Transaction tx(db, Transaction::Immediate);
    shipment_store::save_benefits(db, company.i("id"), iid, rodtep, drawback, status, collapsed(req.form("notes"), 300));
    tx.commit();
    web::flash(req, "Export benefits saved.", "ok");
    return web::redirect(section_url(req, iid, "#benefits"));
}

// A new upload that already lies in the invoice's folder but is not yet named by a committed row.
// Until the commit, this list is what documents_save has to find such files again and delete them
// on a failure.
struct Staged {
    std::string key, own_name, stored_name;
};

Response documents_save(Request& req) {
    Row company = need_company(req);
    const int64_t cid = company.i("id");
    const int64_t iid = req.arg_int("iid");
    export_invoice_of(req, company, iid);
    const auto dir = data_dir(req);
    // Ticks are looked up by key in the loops over DOCS, so a sent key that is not in the
    // checklist has no effect.
    std::set<std::string> ticked;
    for (const auto& k : req.form_list("done")) ticked.insert(k);

    // A refused file does not stop the save. With a good PDF and a .txt sent together, the PDF is
    // stored, the ticks are saved and the .txt is reported afterwards.
    std::vector<std::string> problems;
    std::vector<Staged> staged;
    std::vector<std::string> replaced;
    Db& db = req.db();
    try {
        for (const auto& d : DOCS) {
            const auto* f = req.file("file_" + std::string(d.key));
            // A file field left empty is passed over, which leaves a file attached earlier as it
            // is.
            if (!f || f->filename.empty()) continue;
            auto [own, ext] = shipment_store::own_name_and_extension(f->filename);
            const std::string label(d.label);
            // One message per file, the first that applies. A file of exactly 15728640 bytes is
            // accepted, one byte more is refused.
            if (std::find(DOC_EXTENSIONS.begin(), DOC_EXTENSIONS.end(), ext) == DOC_EXTENSIONS.end())
                problems.push_back(label + ": only PDF, picture, Excel or Word files can be attached.");
            else if (f->size > MAX_DOC_BYTES)
                problems.push_back(label + ": the file is larger than 15 MB.");
            else if (f->size == 0)
                problems.push_back(label + ": the file is empty.");
            else
                staged.push_back({std::string(d.key), std::string(text::cut_chars(own, 120)),
                                  shipment_store::store_file(dir, cid, iid, std::string(d.key), ext, f->path)});
        }
        // The rows first; the files they replace go only once the rows are
        // committed, so a failed save loses neither the old file nor the new.
        Transaction tx(db, Transaction::Immediate);
        for (const auto& d : DOCS) {
            const std::string key(d.key);
            auto s = std::find_if(staged.begin(), staged.end(), [&](const Staged& x) { return x.key == key; });
            std::optional<std::pair<std::string, std::string>> file;
            if (s != staged.end()) {
                // The old stored name has to be read before save_document overwrites it, or the
                // replaced file could no longer be found.
                if (auto old = shipment_store::document_file(db, cid, iid, key)) replaced.push_back(old->first);
                file = std::make_pair(s->own_name, s->stored_name);
            }
            // Runs for every key of DOCS, so a box left unticked is saved as not done. A new file
            // ticks its document even when the box was left empty.
            shipment_store::save_document(db, cid, iid, key, ticked.count(key) || s != staged.end(), file);
        }
        tx.commit();
    } catch (...) {
        // The transaction has already gone out of scope here, so what remains to undo is the files
        // on disk.
        for (const auto& s : staged) shipment_store::remove_file(dir, cid, iid, s.stored_name);
        throw;
    }
    for (const auto& old : replaced) shipment_store::remove_file(dir, cid, iid, old);

    for (const auto& p : problems) web::flash(req, p, "error");
    DocStatus st = doc_status(db, iid);
    web::flash(req,
               "Document checklist saved: " + std::to_string(st.done) + " of " + std::to_string(st.total) + " done.",
               "ok");
    return web::redirect(section_url(req, iid, "#documents"));
}

Response document_file(Request& req) {
    Row company = need_company(req);
    const int64_t iid = req.arg_int("iid");
    export_invoice_of(req, company, iid);
    const std::string key = req.arg("key");
    if (!is_doc_key(key)) web::abort(404);
    // An unknown key, a document without a file, and a name whose file stored_path does not find
    // all answer 404.
    auto row = shipment_store::document_file(req.db(), company.i("id"), iid, key);
    if (!row) web::abort(404);
    auto path = shipment_store::stored_path(data_dir(req), company.i("id"), iid, row->first);
    if (!path) web::abort(404);
    // The type comes from the stored name, which keeps the full extension; the person's own name
    // was cut to 120 characters and may have lost it.
    Response r = Response::send_file(*path, shipment_store::content_type(row->first));
    // The person's own file name, encoded so that no name can add a header.
    r.set_header("Content-Disposition", pdf::content_disposition(row->second.empty() ? row->first : row->second, true));
    return r;
}

Response document_remove(Request& req) {
    Row company = need_company(req);
    const int64_t iid = req.arg_int("iid");
    export_invoice_of(req, company, iid);
    const std::string key = req.arg("key");
    if (!is_doc_key(key)) web::abort(404);
    Db& db = req.db();
    // Kept outside the block so that the file is deleted after the commit. If the commit throws,
    // the file is still there for the row that names it.
    std::string stored;
    {
        Transaction tx(db, Transaction::Immediate);
        stored = shipment_store::clear_document_file(db, company.i("id"), iid, key);
        tx.commit();
    }
    if (!stored.empty()) shipment_store::remove_file(data_dir(req), company.i("id"), iid, stored);
    web::flash(req, "Attached file removed (the tick is kept).", "ok");
    return web::redirect(section_url(req, iid, "#documents"));
}

Response costs_save(Request& req) {
    Row company = need_company(req);
    const int64_t iid = req.arg_int("iid");
    Row inv = export_invoice_of(req, company, iid);
    std::map<std::string, double> values;
    try {
        // All the cost heads are parsed before the first write, so one bad amount leaves the saved
        // costs untouched.
        for (const auto& c : COSTS) values[std::string(c.key)] = typed_amount(req, std::string(c.key)).to_double();
    } catch (const UserError& e) {
        return refused_section(req, company, inv, e, "costs", [&](Json& sections) {
            for (auto& f : sections["cost_fields"]) f["value"] = req.f(f["key"].get<std::string>());
            sections["costs"]["notes"] = req.f("notes");
        });
    }
    Db& db = req.db();
    {
        Transaction tx(db, Transaction::Immediate);
        shipment_store::save_costs(db, company.i("id"), iid, values, collapsed(req.form("notes"), 300));
        tx.commit();
    }
    // Worked out after the commit, so that the message tells the profit with the costs just saved.
    Profit p = profit_for(db, inv);
    if (!p.profit)
        web::flash(req, "Costs saved. Enter the invoice's exchange rate to see the profit in rupees.", "ok");
    else
        web::flash(req,
                   "Costs saved. Profit: Rs. " + money(*p.profit) + (p.pct ? " (" + format_fixed(*p.pct, 1) + "%)." : "."),
                   "ok");
    return web::redirect(section_url(req, iid, "#costs"));
}

}  // namespace

}  // namespace vl::exports
