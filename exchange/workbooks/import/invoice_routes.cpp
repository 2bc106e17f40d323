// The upload, review and save routes of the invoice workbook import.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/base/dates.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/party_match/party_match.h"
#include "core/db/sql_quote.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "exchange/batches/batches.h"
#include "exchange/importer/document_writes.h"
#include "exchange/importer/importer.h"
#include "exchange/pending/pending.h"
#include "exchange/workbooks/cells.h"
#include "exchange/workbooks/challan_import/challan_import.h"
#include "exchange/workbooks/import/invoice_import.h"
#include "exchange/workbooks/upload/upload.h"
#include "exchange/workbooks/workbook.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::workbooks {

namespace {

using web::Request;
using web::Response;
using Json = nlohmann::json;
using DbRow = vl::Row;

// Wraps a parsed record and leaves the other fields of the candidate at their defaults. The
// duplicate, re-import and skip decisions come later, from check and the upload route.
Candidate candidate(InvoiceRecord rec) {
    Candidate c;
    c.inv = std::move(rec);
    return c;
}

constexpr const char* kExpired = "That preview has expired. Choose the files again.";
constexpr const char* kLogger = "invoice_import";

// The settings are read under a shared lock and returned by value, so the lock is released on
// return and the caller's path stays valid even if the settings change afterwards. The next two
// helpers do the same.
std::filesystem::path data_dir(Request& req) {
    std::shared_lock lock(req.app().settings().mutex);
    return req.app().settings().config.DATA_DIR;
}

std::string database_path(Request& req) {
    std::shared_lock lock(req.app().settings().mutex);
    return req.app().settings().config.DATABASE.string();
}

std::string log_file(Request& req) {
    std::shared_lock lock(req.app().settings().mutex);
    return req.app().settings().config.LOG_FILE.string();
}

// The one form in which invoice numbers are compared: trimmed and case-folded, so " inv-7 " and
// "INV-7" are the same number. Both number lookups below must use it, or a repeat would be missed.
std::string number_key(std::string_view number) { return text::casefold(text::trim(number)); }

// A blank currency counts as rupees, and case and outer spaces do not matter: "" and " inr " are
// rupees, "USD" is not.
bool is_rupees(std::string_view currency) {
    const std::string c = text::ascii_upper(text::trim(currency));
    return c.empty() || c == "INR";
}

// Amounts are added as doubles, so a sum can carry binary noise: 0.1 + 0.2 gives
// 0.30000000000000004, which comes out here as 0.3.
double r2(double v) { return rounding::binary_to(v, 2); }
Decimal dec(double v) { return Decimal::from_double(r2(v)); }

// Sales bills and export invoices go into one set, so a number taken in either store counts as
// taken for the whole company.
std::set<std::string> existing_numbers(Db& db, int64_t cid) {
    std::set<std::string> out;
    sales_bill_store::each_sales_bill_number(db, cid, [&](const std::string& n) { out.insert(number_key(n)); });
    invoice_store::each_invoice_number(db, cid, [&](const std::string& n) { out.insert(number_key(n)); });
    return out;
}

// Maps each number to the id saved by an earlier import under this source tag. The two stores stay
// apart because do_import treats them differently: an invoice is updated in place, a bill is
// replaced. If two rows share a key, the one listed last wins.
ImportedNumbers imported_numbers(Db& db, int64_t cid) {
    ImportedNumbers out;
    for (const auto& [id, n] : invoice_store::imported_invoices(db, cid, SOURCE_TAG)) out.invoices[number_key(n)] = id;
    for (const auto& [id, n] : sales_bill_store::imported_sales_bills(db, cid, SOURCE_TAG)) out.bills[number_key(n)] = id;
    return out;
}

// Reads back what put_candidates stored. A state without the list gives an empty vector rather
// than an error.
std::vector<Candidate> candidates_of(const Json& state) {
    std::vector<Candidate> out;
    for (const auto& c : state.value("candidates", Json::array())) out.push_back(candidate_from_json(c));
    return out;
}

// Replaces the whole list in the state, so edits and fresh check results overwrite the earlier
// ones. The order is kept, and the review page numbers its rows by that position.
void put_candidates(Json& state, const std::vector<Candidate>& candidates) {
    Json list = Json::array();
    for (const auto& c : candidates) list.push_back(candidate_json(c));
    state["candidates"] = std::move(list);
}

// Both number lists are read from the database at each call, so an invoice saved between the
// upload and a later submit of the review is taken into account.
void check(Db& db, const DbRow& company, std::vector<Candidate>& candidates) {
    check_all(candidates, company.s("gst"), company.s("gst_state"), existing_numbers(db, company.i("id")),
              imported_numbers(db, company.i("id")));
}

// The import's sentences in the reader's language.
Say say_to(Request& req) {
    return [&req](const std::string& form, const std::vector<std::pair<std::string, std::string>>& values) {
        return translate_format(req, form, values);
    };
}

Response to_data_page(Request& req, const std::string& sentence, const std::string& level) {
    web::flash(req, sentence, level);
    return web::redirect_to(req, "data_exchange");
}

std::string review_url(Request& req, const std::string& token) {
    return req.app().url_for("import_invoices_review", {{"token", token}});
}

// ---------------------------------------------------------------- saving

std::string company_default_terms(const DbRow& company) {
    // The column may be absent from the company row, so it is tested before it is read; absent
    // means no default terms.
    return company.has("default_payment_terms") ? company.s("default_payment_terms") : std::string();
}

// Puts a name above its address with a line break only when both have text: "Acme" and "" give
// "Acme", while "Acme" and "Main Road" give two lines. Blankness is judged on the trimmed text,
// but the text is added as it stands.
std::string joined(const std::string& a, const std::string& b) {
    std::string out;
    for (const auto* s : {&a, &b})
        if (!text::trim(*s).empty()) out += (out.empty() ? "" : "\n") + *s;
    return out;
}

// Lower-cased, trimmed product name -> the company's first product of it.
using ProductNames = std::map<std::string, int64_t>;

// emplace leaves an existing key alone, so the ORDER BY id is what makes the lowest id win when
// two products share a name.
ProductNames product_names(Db& db, int64_t cid) {
    ProductNames out;
    for (const auto& r : db.query("SELECT id, name FROM products WHERE company_id = ? ORDER BY id", {cid}))
        out.emplace(text::lower(text::trim(r.s("name"))), r.i("id"));
    return out;
}

// Builds the complete export invoice in memory; its only use of the database is the customer
// lookup. do_import feeds an unknown buyer to the importer before calling this, so the lookup can
// find the new row. The products map must hold real ids only, since any id found in it is written
// on a line.
records::Invoice export_draft(Db& db, const DbRow& company, int64_t user_id, const Candidate& c,
                              const std::string& party, const std::string& gstin, const ProductNames& products) {
    const InvoiceRecord& inv = c.inv;
    const int64_t cid = company.i("id");
    auto customer = party_match::find_in_db(db, "customers", cid, party, gstin).row;
    records::Invoice d;
    // With no matching customer the invoice is still built: it carries the party's name and the
    // file's address, but no customer id.
    d.customer_id = customer ? std::optional<int64_t>(customer->i("id")) : std::nullopt;
    // The file's own country comes first, then the matched customer's, then blank. The address
    // follows the same order, and the result also feeds the shipping country and the country of
    // destination.
    const std::string country =
        !text::trim(inv.country).empty() ? inv.country : customer ? customer->s("country") : std::string();
    const std::string address =
        !text::trim(inv.address).empty() ? inv.address : customer ? customer->s("address") : std::string();
    const std::string ship_country = !text::trim(inv.ship_country).empty() ? inv.ship_country : country;
    // A blank shipping name means the goods go to the buyer. A name given in the file counts as
    // the buyer's when it matches after trimming and case-folding and its address is blank or
    // exactly the billing address.
    const bool same = text::trim(inv.ship_name).empty() ||
                      (number_key(inv.ship_name) == number_key(party) &&
                       (text::trim(inv.ship_address).empty() || inv.ship_address == address));
    d.bill_to.name = party;
    d.bill_to.address = address;
    d.bill_to.country = country;
    d.bill_to.gst = gstin;
    d.ship_to.name = !text::trim(inv.ship_name).empty() ? inv.ship_name : party;
    d.ship_to.address = !text::trim(inv.ship_address).empty() ? inv.ship_address : address;
    d.ship_to.country = ship_country;
    d.ship_to_same = same;
    d.seller_gst = company.s("gst");
    d.seller_state = company.s("gst_state");
    d.invoice_no = inv.number;
    d.invoice_date = inv.date;
    d.currency = inv.currency;
    // The draft gets one freight amount, so other charges are added to it and the note keeps the
    // split. Freight 100 with other charges 20 is saved as 120, and the note says that 20 of it is
    // other charges.
    const double freight = r2(inv.freight + inv.other);
    std::string note;
    if (inv.other != 0)
        note = " (the freight of " + money(freight) + " includes other charges of " + money(inv.other) + ")";
    if (!text::trim(inv.notes).empty()) note += " " + inv.notes;
    // Both parts of the note begin with a space, which the trim removes from the front. The cut
    // comes after the trim, so leading blanks do not use up the 2000 characters.
    d.notes = std::string(text::cut_chars(text::trim(note), 2000));
    d.freight = dec(freight);
    d.insurance = dec(inv.insurance);
    d.round_off = dec(inv.round_off);
    d.status = "unpaid";
    d.token = invoice_store::new_token();
    d.invoice_type = "export";
    // The invoice as a whole takes the unit of its first line; with no lines, or no unit on the
    // first, it is "Kg". Each line still gets its own unit below.
    d.unit_of_measure = !inv.lines.empty() && !inv.lines.front().unit.empty() ? inv.lines.front().unit : "Kg";
    d.country_origin = inv.country_origin;
    d.country_destination = !inv.country_destination.empty() ? inv.country_destination : country;
    // The text of the sheet's consignee box is used whole when there is one; only otherwise is it
    // put together from name and address. The buyer box works the same way.
    d.consignee = cut(!inv.consignee_box.empty() ? inv.consignee_box : joined(inv.consignee_name, inv.consignee_address),
                      800);
    d.buyer_other = cut(!inv.buyer_box.empty() ? inv.buyer_box : joined(inv.buyer_name, inv.buyer_address), 800);
    d.pre_carriage = !inv.pre_carriage.empty() ? inv.pre_carriage : "N.A.";
    d.place_of_receipt = !inv.place_of_receipt.empty() ? inv.place_of_receipt : "N.A.";
    d.terms = !inv.terms.empty() ? inv.terms : "CIF";
    d.transport_mode = inv.vessel;
    d.port_of_loading = inv.port_of_loading;
    d.port_of_discharge = inv.port_of_discharge;
    d.place_of_delivery = inv.place_of_delivery;
    d.other_reference = inv.other_reference;
    d.marks_nos = inv.marks;
    d.packages_kind = inv.packages;
    // The company's default terms and the record both go to the shared helper, which the sales
    // bill path calls too, so the two kinds of invoice get their terms by one rule.
    d.payment_terms = payment_terms_for(company_default_terms(company), inv);
    d.import_file = cut(c.source_file, 300);
    d.buyer_order_no = inv.order_no;
    d.buyer_order_date = inv.order_date;
    d.created_by = user_id;
    d.import_source = SOURCE_TAG;
    for (const auto& l : inv.lines) {
        records::InvoiceLine line;
        // A charge line is never linked to a product, even when its name matches one, because
        // linked lines move stock. A name that is not in the map leaves the line without a
        // product.
        if (auto it = products.find(text::lower(text::trim(l.name))); it != products.end() && !l.charge)
            line.product_id = it->second;
        line.description = l.name;
        line.quantity = l.quantity;
        // The rate is converted without r2, unlike the freight and insurance above, so a unit
        // price such as 12.3456 is not cut to two decimals here.
        line.unit_price = Decimal::from_double(l.rate);
        line.hsn_code = l.hsn;
        // Without a unit in the file, a charge is counted in "Nos" and goods in "Kg".
        line.unit = !l.unit.empty() ? l.unit : l.charge ? "Nos" : "Kg";
        line.discount_percent = l.discount_percent;
        line.gst_rate = l.gst_rate;
        // The taxable value and the taxes are copied as already worked out on the record; nothing
        // is recalculated from quantity and rate here.
        line.taxable_value = l.taxable.decimal();
        line.cgst_amount = l.cgst.decimal();
        line.sgst_amount = l.sgst.decimal();
        line.igst_amount = l.igst.decimal();
        d.lines.push_back(std::move(line));
    }
    // A packing list with rows is copied row by row. Without one, the invoice's total weights
    // become a single row with no description and 0 bundles. A weight that is missing is written
    // as 0 as long as the other is present; with neither there is no packing row.
    if (inv.packing && !inv.packing->lines.empty()) {
        for (const auto& p : inv.packing->lines)
            d.packing.push_back({p.marks, p.kind, p.description, p.bundles, p.net, p.gross});
    } else if (inv.net_wt || inv.gross_wt) {
        d.packing.push_back({inv.marks, inv.packages, "", 0, inv.net_wt.value_or(0), inv.gross_wt.value_or(0)});
    }
    return d;
}

// Writes a draft through the invoice store. An old invoice whose goods the
// stock on hand no longer covers is still the record of what was sold: it
// is saved with its lines unlinked from the products (so it moves no stock)
// rather than failing the whole import. Gives the id; `unlinked` counts them.
int64_t store_invoice(Db& db, int64_t cid, records::Invoice& draft, std::optional<int64_t> update_id,
                      int64_t& unlinked) {
    // At most two attempts are made. Each has a transaction of its own, which ends uncommitted
    // when an exception leaves the try block, before the handler runs, so the second attempt does
    // not build on half-written rows.
    for (int attempt = 0;; ++attempt) {
        Transaction sp(db);
        try {
            int64_t id;
            if (update_id) {
                invoice_store::replace(db, cid, *update_id, draft);
                id = *update_id;
            } else {
                id = invoice_store::create(db, cid, draft);
            }
            sp.commit();
            return id;
        } catch (const UserError&) {
            // A refusal on the second attempt has nothing to do with product links, so it goes on
            // to do_import, whose handler abandons the whole import. Errors other than UserError
            // are not retried at all.
            if (attempt) throw;
            // The links are cleared in the caller's draft, which is passed by reference. The count
            // goes up once per invoice, however many lines it has.
            for (auto& l : draft.lines) l.product_id.reset();
            ++unlinked;
        }
    }
}

// An earlier imported sales bill moved to the export invoices: gone unless
// another row (a payment) still points at it.
bool remove_earlier_bill(Db& db, int64_t batch_id, int64_t cid, int64_t bill_id) {
    // The id was found when the candidates were checked, so the bill is looked up again for this
    // company before anything is removed.
    if (!sales_bill_store::status_of(db, "sales", bill_id, cid)) return false;
    const auto keys = exchange::foreign_keys_of(db);
    // The schema's own foreign keys tell which tables can point at a sales bill, so a table added
    // later with such a key is covered without a change here.
    if (auto it = keys.find("sales_bills"); it != keys.end())
        for (const auto& [table, column] : it->second) {
            // The bill's own item rows belong to it and do not count as outside references;
            // without this exception, a bill with items could not be moved.
            if (table == "sales_bill_items") continue;
            // Table and column names cannot be bound as parameters, so they are quoted into the
            // text; the bill id is bound. One matching row is enough to keep the bill.
            if (!db.query("SELECT 1 FROM " + sql::quote_ident(table) + " WHERE " + sql::quote_ident(column) +
                              " = ? LIMIT 1",
                          {bill_id})
                     .empty())
                return false;
        }
    // The batch id goes along, so the removal is made as part of this import's batch.
    return exchange::writes::remove_sales_bill(db, batch_id, bill_id);
}

// The counts overlap in one place: a converted bill is also created as an invoice, so it counts in
// both converted and exported. An invoice updated in place counts only in relinked. With 5
// invoices created, 2 of them former bills, and 3 updated, exported is 5, converted 2 and relinked
// 3.
struct Outcome {
    int64_t exported = 0, relinked = 0, converted = 0, unlinked = 0;
    // These are filled from the importer's report once all candidates are through, and saved is
    // sales plus exported.
    int64_t saved = 0, sales = 0, failed = 0, dupes = 0, made_customers = 0, made_items = 0;
    // The invoices saved in another currency with no rate of their own:
    // "number (currency)".
    std::vector<std::string> no_rate;
};

// An empty token means the import ran straight from the upload, with no stored preview to return
// to.
Response go_back(Request& req, const std::string& token) {
    return token.empty() ? web::redirect_to(req, "data_exchange") : web::redirect(review_url(req, token));
}

// The session entry is erased only if it still names this token. If the user has uploaded again in
// the meantime, the newer preview stays reachable.
void drop_state(Request& req, const std::string& token) {
    exchange::drop_pending_file(data_dir(req), token, nullptr);
    if (req.session().get_str("import_token").value_or("") == token) req.session().erase("import_token");
}

// The re-count on a connection of its own, the messages and the data page.
Response finish_import(Request& req, const DbRow& company, const std::vector<Candidate>& candidates, const Outcome& out,
                       int64_t batch, const std::string& backup) {
    const int64_t cid = company.i("id");
    const Say say = say_to(req);
    const std::string database = database_path(req);
    std::optional<int64_t> found;
    try {
        // A new connection sees only what was committed, so this count tests the database itself
        // and not the state of the connection that did the writing.
        auto fresh = Db::connect(database);
        found = invoice_store::count_of_import_batch(*fresh, cid, batch);
    } catch (const std::exception&) {
        log::exception(kLogger, "Could not re-read the database after the invoice import");
    }
    log::info(kLogger, "Invoice import batch " + std::to_string(batch) + " company " + std::to_string(cid) + ": " +
                           std::to_string(out.exported) + " export invoice(s) saved, " +
                           (found ? std::to_string(*found) : std::string("None")) + " found in " + database +
                           " on re-read; " + std::to_string(out.sales) + " sales bill(s); " +
                           std::to_string(out.failed) + " error(s)");
    // The comparison is with newly created invoices only; those updated from the file are counted
    // in relinked and not expected here.
    if (found && *found != out.exported) {
        log::error(kLogger, "Invoice import batch " + std::to_string(batch) + ": expected " +
                                std::to_string(out.exported) + " export invoices in the database but found " +
                                std::to_string(*found));
        web::flash(req,
                   say("WARNING: {expected} export invoice(s) should have been saved but only {found} were found in "
                       "the database. Nothing has been hidden: please send the file {file} from the app's data folder.",
                       {{"expected", std::to_string(out.exported)},
                        {"found", std::to_string(*found)},
                        {"file", log_file(req)}}),
                   "error");
    }
    if (out.failed)
        web::flash(req,
                   say("{count} invoice(s) could not be saved as sales bills (see the log).",
                       {{"count", std::to_string(out.failed)}}),
                   "error");
    const std::string name = text::clip(company.s("company_name"));
    const std::string note = skipped_note(candidates, out.dupes, say);
    if (out.saved || out.relinked || out.converted) {
        // Sales bills are listed in the Bill book; the Sales section's "Sales
        // bills" tile lists domestic invoices, where none of these are.
        const int64_t bills = out.saved - out.exported;
        const char* form =
            bills > 0 ? "{count} invoice(s) imported from Excel into company \"{company}\" ({export} in Export "
                        "Invoices, {bills} in the Bill book), with {customers} new customer(s) and {items} new "
                        "item(s). A backup was saved first ({backup}). \"Undo last import\" takes them out again."
                      : "{count} invoice(s) imported from Excel into company \"{company}\" ({export} in Export "
                        "Invoices), with {customers} new customer(s) and {items} new item(s). A backup was saved "
                        "first ({backup}). \"Undo last import\" takes them out again.";
        web::flash(req,
                   say(form, {{"count", std::to_string(out.saved)},
                              {"company", name},
                              {"export", std::to_string(out.exported)},
                              {"bills", std::to_string(bills)},
                              {"customers", std::to_string(out.made_customers)},
                              {"items", std::to_string(out.made_items)},
                              {"backup", backup}}),
                   "ok");
    } else {
        web::flash(req,
                   say("Nothing was saved into company \"{company}\": every invoice was skipped, already saved or had "
                       "no items. {note}",
                       {{"company", name}, {"note", note}}),
                   "error");
    }
    if (!out.no_rate.empty()) {
        // The books post these at a rate that is not theirs: say which they
        // are and where their rate is given.
        constexpr size_t kNamed = 10;
        std::string names;
        // At most ten invoices are named, the rest only counted: with 13 in the list, ten are
        // written out, followed by "and 3 more".
        for (size_t i = 0; i < out.no_rate.size() && i < kNamed; ++i) names += (i ? ", " : "") + out.no_rate[i];
        if (out.no_rate.size() > kNamed)
            names += ", " + say("and {count} more", {{"count", std::to_string(out.no_rate.size() - kNamed)}});
        web::flash(req,
                   say("{count} invoice(s) in a foreign currency were saved without an exchange rate: {invoices}. "
                       "The books count them at the saved live rate, or at 1.0 as \"waiting for an exchange "
                       "rate\" when there is none, until you type each one's rate on its voucher page in "
                       "Accounting.",
                       {{"count", std::to_string(out.no_rate.size())}, {"invoices", names}}),
                   "warning");
    }
    if (out.relinked || out.converted) {
        std::string msg;
        if (out.relinked)
            msg += say("{count} invoice(s) from an earlier import were updated from the file (no second copy).",
                       {{"count", std::to_string(out.relinked)}}) +
                   " ";
        if (out.converted)
            msg += say("{count} invoice(s) saved earlier as sales bills moved to Export Invoices.",
                       {{"count", std::to_string(out.converted)}});
        // The first sentence ends in a space so that the second can follow it; the trim takes that
        // space off when it stands alone.
        web::flash(req, std::string(text::trim(msg)), "info");
    }
    if (out.unlinked)
        web::flash(req,
                   say("{count} old invoice(s) sold more than the stock now on hand: they were saved without taking "
                       "their goods out of stock.",
                       {{"count", std::to_string(out.unlinked)}}),
                   "info");
    // The pages where the saved invoices are, for the data page to link to.
    const auto& app = req.app();
    // A link is offered only when this import put something on that page and the app has the
    // endpoint, so no address is built for a page that is not registered.
    const bool to_export = (out.exported > 0 || out.converted > 0) && app.has_endpoint("invoices");
    const bool to_bills = out.saved - out.exported > 0 && app.has_endpoint("bills");
    // Kept in the session because the answer is a redirect: the data page is a separate request.
    // An address without a target is stored as false, which a template can test directly.
    req.session().set(
        "import_result",
        Json{{"count", out.saved},
             {"export", out.exported},
             {"sales", out.sales},
             {"relinked", out.relinked},
             {"converted", out.converted},
             {"export_url", to_export ? Json(app.url_for("invoices", {{"type", "export"}})) : Json(false)},
             {"bills_url", to_bills ? Json(app.url_for("bills", {{"kind", "sales"}})) : Json(false)},
             {"both", to_export && to_bills},
             {"has_links", to_export || to_bills}});
    if (!note.empty()) web::flash(req, note, "info");
    return web::redirect_to(req, "data_exchange");
}

// Expects candidates that check has already been through. The backup comes first, then the batch
// is opened, then all rows are written in one transaction; the stored preview is dropped only
// after the commit. An empty token means there is no preview.
Response do_import(Request& req, const DbRow& company, std::vector<Candidate>& candidates, const Json& state,
                   const std::string& token) {
    Db& db = req.db();
    const int64_t cid = company.i("id");
    const int64_t uid = session_user_id(req);
    // These are pointers into the candidates vector, so it must not grow or be reordered while
    // they are in use. The loop changes the records through them, for example by filling in a
    // missing date.
    std::vector<Candidate*> chosen;
    for (auto& c : candidates)
        if (!c.skip && c.inv.errors.empty()) chosen.push_back(&c);
    if (chosen.empty()) {
        const std::string note = skipped_note(candidates, 0, say_to(req));
        web::flash(req, note.empty() ? "Nothing new to import." : note, "info");
        return go_back(req, token);
    }
    std::filesystem::path backup;
    // The backup comes before any write of the import, so when it fails the function can return
    // with nothing to undo.
    try {
        backup = create_database_backup(backup_places(req.app()));
    } catch (const std::exception& e) {
        log::exception(kLogger, "Backup before invoice import failed");
        web::flash(req, say_to(req)(BACKUP_FAILED_FORM, {{"reason", translate(req, e.what())}}), "error");
        return go_back(req, token);
    }
    exchange::ensure_batch_tables(db);
    const std::string source = state.value("source", std::string("Excel invoices"));
    // The batch is opened before the main transaction starts. A rollback therefore does not remove
    // it, which is why the failure handler drops it separately.
    const int64_t batch = exchange::open_batch(db, cid, uid, source, backup.filename().string());
    const exchange::BatchWriting writing(batch);
    Outcome out;
    try {
        // Immediate takes the write lock at the start, so no other writer can change customers,
        // products or stock between the lookups in the loop and the writes that rest on them.
        Transaction tx(db, Transaction::Immediate);
        auto importer = exchange::make_importer(db, company, {}, batch, "unpaid", uid, SOURCE_TAG);
        ProductNames products = product_names(db, cid);
        const std::string today = dates::iso(dates::today());
        for (Candidate* cp : chosen) {
            Candidate& c = *cp;
            InvoiceRecord& inv = c.inv;
            const std::string party = text::trim(inv.party).empty() ? "Unknown buyer" : std::string(text::trim(inv.party));
            // A GSTIN that did not pass validation is left blank, so it is neither used to match a
            // customer nor saved on one.
            const std::string gstin = inv.gstin_valid ? inv.gstin : std::string();
            // Looked up afresh for each candidate, so a buyer created for an earlier invoice of
            // the same upload is found here and not created twice.
            const bool known = party_match::find_in_db(db, "customers", cid, party, gstin).row.has_value();
            const bool is_export = inv.kind == "export";
            std::optional<int64_t> update_id;
            // A number already imported is handled by what it is now: a domestic one is left as
            // saved, an export invoice is updated under its existing id, and an export saved
            // earlier as a sales bill has that bill removed before a new invoice is written. If
            // the bill has to stay, the candidate is passed over, so the sale is not entered
            // twice.
            if (c.reimport) {
                if (!is_export) continue;
                if (c.reimport->first == "invoice") {
                    update_id = c.reimport->second;
                } else {
                    if (!remove_earlier_bill(db, batch, cid, c.reimport->second)) continue;
                    ++out.converted;
                }
            }
            if (!known) {
                exchange::PartyRecord p;
                p.name = party;
                p.gstin = gstin;
                p.address = inv.address;
                p.state = inv.state;
                // Without a country in the file, a domestic buyer is taken to be in India. For an
                // export the field is left blank, since nothing shows which country it is.
                p.country = !inv.country.empty() ? inv.country : is_export ? std::string() : std::string("India");
                importer->feed({std::string(exchange::kCustomers), p});
            }
            for (const auto& l : inv.lines) {
                const std::string key = text::lower(text::trim(l.name));
                // Charges such as freight are not goods, a blank name cannot be matched, and a
                // known name needs no new product.
                if (l.charge || key.empty() || products.count(key)) continue;
                exchange::ItemRecord item;
                item.name = l.name;
                item.hsn = l.hsn;
                item.unit = !l.unit.empty() ? l.unit : "Nos";
                item.gst_rate = l.gst_rate;
                // A product keeps its price in rupees: a line in another
                // currency gives none, since the file gives no rate to
                // convert it at.
                if (is_rupees(inv.currency)) item.selling_price = l.rate;
                importer->feed({std::string(exchange::kItems), item});
                // The map is read again because the new product's id is known only to the
                // database, and later lines with the same name need it.
                products = product_names(db, cid);
                // The id 0 marks a name the importer did not turn into a product. It keeps the
                // same name from being fed again on the next line or invoice.
                if (!products.count(key)) products.emplace(key, 0);  // refused: not asked again
            }
            if (inv.date.empty()) inv.date = today;
            // Gives "march.xlsx / Sheet1" for a file with a sheet name, or just the file name. It
            // must be set before export_draft, which copies it to the draft.
            c.source_file = base_name(inv.file) + (inv.sheet.empty() ? "" : " / " + inv.sheet);
            if (is_export) {
                ProductNames linked;
                // Drops the 0 markers, so that no invoice line is linked to a product that does
                // not exist.
                for (const auto& [k, id] : products)
                    if (id) linked.emplace(k, id);
                records::Invoice draft = export_draft(db, company, uid, c, party, gstin, linked);
                if (update_id) {
                    const auto earlier = invoice_store::find(db, *update_id, cid);
                    // The invoice may have been deleted since the check, in which case there is
                    // nothing to update and the candidate is passed over.
                    if (!earlier) continue;
                    // This has to come before store_invoice, which replaces the row: afterwards
                    // the earlier content could no longer be read and kept for the batch.
                    exchange::writes::keep_invoice(db, batch, *update_id);
                    // What is already in the saved invoice wins here: its payment terms unless
                    // they are blank, and its notes even when they are. This keeps text typed
                    // since the first import.
                    if (!text::trim(earlier->payment_terms).empty()) draft.payment_terms = earlier->payment_terms;
                    draft.notes = earlier->notes;
                    // The file gives no rate: one typed since stays.
                    if (earlier->currency == draft.currency) {
                        draft.exchange_rate = earlier->exchange_rate;
                        draft.exchange_rate_source = earlier->exchange_rate_source;
                        draft.exchange_rate_updated = earlier->exchange_rate_updated;
                    }
                    store_invoice(db, cid, draft, update_id, out.unlinked);
                    invoice_store::set_import_file(db, cid, *update_id, draft.import_file);
                    ++out.relinked;
                } else {
                    const int64_t id = store_invoice(db, cid, draft, std::nullopt, out.unlinked);
                    // Enters the new invoice in the batch. An updated one is not listed as
                    // created, since it existed before this import.
                    exchange::list_row(db, batch, "invoices", id);
                    ++out.exported;
                }
                // Tested after the earlier rate has been carried over, so an updated invoice whose
                // rate was already typed in is not reported.
                if (!is_rupees(draft.currency) && !draft.exchange_rate)
                    out.no_rate.push_back(draft.invoice_no + " (" + draft.currency + ")");
                continue;
            }
            exchange::BillRecord b;
            b.number = inv.number;
            b.date = inv.date;
            b.party = party;
            b.party_gstin = gstin;
            b.party_state = inv.state;
            b.taxes_given = true;
            b.total = inv.total;
            // A sales bill has one field for added charges where the export draft keeps insurance
            // apart: freight 500, insurance 120.50 and other 30 become 650.50.
            b.other_charges = r2(inv.freight + inv.insurance + inv.other);
            b.round_off = inv.round_off;
            b.currency = inv.currency;
            b.label = inv.number + " (" + inv.file + ")";
            b.notes = std::string(text::cut_chars(text::trim(inv.notes), 2000));
            for (const auto& l : inv.lines) {
                exchange::BillLine line;
                line.name = l.name;
                line.hsn = l.hsn;
                line.quantity = l.quantity;
                line.unit = l.unit;
                line.rate = l.rate;
                line.discount_percent = l.discount_percent;
                line.gst_rate = l.gst_rate;
                // These amounts go along with taxes_given set, so the bill carries the taxes
                // worked out on the record.
                line.taxable = l.taxable.to_double();
                line.cgst = l.cgst.to_double();
                line.sgst = l.sgst.to_double();
                line.igst = l.igst.to_double();
                b.items.push_back(std::move(line));
            }
            importer->feed({std::string(exchange::kSales), b});
            // Terms and file name are filled in by invoice number and source tag, so the bill must
            // have been fed first for there to be a row to find.
            sales_bill_store::fill_imported_payment_terms(
                db, cid, inv.number, SOURCE_TAG, payment_terms_for(company_default_terms(company), inv));
            sales_bill_store::fill_imported_file(db, cid, inv.number, SOURCE_TAG, cut(c.source_file, 300));
        }
        // The report is read only after finish, inside the transaction, so the totals and the
        // batch's description are committed together with the rows they describe.
        const auto& report = importer->finish();
        out.sales = std::max<int64_t>(0, report.of(exchange::kSales).created);
        out.saved = out.sales + out.exported;
        out.dupes = report.of(exchange::kSales).duplicate;
        out.failed = report.of(exchange::kSales).error;
        out.made_customers = report.of(exchange::kCustomers).created;
        out.made_items = report.of(exchange::kItems).created;
        exchange::finish_batch(db, batch,
                               std::to_string(out.saved) + " Excel invoice(s), " + std::to_string(out.made_customers) +
                                   " new customer(s), " + std::to_string(out.made_items) + " new item(s)");
        tx.commit();
    } catch (const std::exception&) {
        log::exception(kLogger, "Invoice import failed");
        // The main transaction has already ended without a commit when this handler runs, so the
        // batch opened before it needs a transaction of its own to be removed. If that fails too,
        // it is only logged, and the user still gets the message below.
        try {
            Transaction tx(db, Transaction::Immediate);
            exchange::drop_batch(db, batch);
            tx.commit();
        } catch (...) {
            log::exception(kLogger, "The failed invoice import's batch could not be removed");
        }
        web::flash(req, "The import failed and nothing was changed. Your data is as it was.", "error");
        return go_back(req, token);
    }
    // Reached only after the commit. A failed import returns earlier and keeps the preview, so the
    // user can try again without uploading the files once more.
    if (!token.empty()) drop_state(req, token);
    return finish_import(req, company, candidates, out, batch, backup.filename().string());
}

// ---------------------------------------------------------------- routes

Response import_invoices_upload(Request& req) {
    const DbRow company = need_company(req);
    std::vector<UploadEntry> entries;
    // A file field submitted with nothing chosen can arrive as an entry without a name; such
    // entries are left out so that they do not count as files.
    for (const auto* f : req.files("files"))
        if (f && !f->filename.empty()) entries.push_back({f->filename, f->path});
    if (entries.empty()) return to_data_page(req, NO_FILES_CHOSEN, "error");
    std::vector<Candidate> candidates;
    const std::string own_gstin = company.s("gst");
    const UploadCounts counts = read_upload(entries, [&](UploadFile& f) {
        // A file that could not be read still becomes a candidate, one that carries the problem as
        // its error. The review then shows it among the others, and do_import leaves it out.
        if (!f.problem.empty()) {
            candidates.push_back(candidate(failed_record(f.name, "", f.problem)));
            return;
        }
        // One workbook can give several invoices, each a candidate of its own. The company's GSTIN
        // goes to the parser with the file.
        for (auto& rec : parse_invoice_workbook(f.name, f.data, own_gstin)) candidates.push_back(candidate(std::move(rec)));
    });
    if (candidates.empty()) return to_data_page(req, NO_SPREADSHEETS, "error");
    if (counts.passed_over) web::flash(req, passed_over_message(counts.passed_over), "warning");
    for (auto& c : candidates) c.skip = false;
    check(req.db(), company, candidates);
    // Records with errors and duplicates start out as skipped. This can only follow check, which
    // works out both. On a later submit of the review, the skip choice comes from the form
    // instead.
    for (auto& c : candidates)
        if (!c.inv.errors.empty() || c.inv.duplicate) c.skip = true;
    Json state = {{"kind", "invoices"},
                  {"company_id", company.i("id")},
                  {"ignored", counts.ignored},
                  {"files", counts.read},
                  {"source", "Excel invoices (" + std::to_string(counts.read) +
                                 (counts.read == 1 ? " file)" : " files)")}};
    // The direct import saves no preview, so it passes an empty token; do_import then has no state
    // to drop and returns to the data page on failure.
    if (req.form("action") == "import") return do_import(req, company, candidates, state, "");
    put_candidates(state, candidates);
    const std::string token = exchange::save_pending_file(data_dir(req), state);
    // The review route accepts only the token held here, so a new upload in the same session takes
    // the place of the earlier preview.
    req.session().set_str("import_token", token);
    return web::redirect(review_url(req, token));
}

// Shapes one candidate for the template. The editable rows come from items, as read from the
// sheet, whereas saving uses the worked-out lines; the totals are shown formatted beside them.
Json view_of(const Candidate& c, size_t i, const std::string& status, bool new_customer) {
    const InvoiceRecord& inv = c.inv;
    // A missing number becomes an empty field, not 0, so the reviewer can tell a value the file
    // did not give from a real zero.
    auto plain = [](const std::optional<double>& v) { return v ? shortest_text(*v) : std::string(); };
    Json lines = Json::array();
    for (size_t j = 0; j < inv.items.size(); ++j) {
        const ItemRow& it = inv.items[j];
        lines.push_back({{"j", j},
                         {"name", it.name},
                         {"hsn", it.hsn},
                         {"qty", plain(it.quantity)},
                         {"unit", it.unit},
                         {"rate", plain(it.rate)},
                         {"amount", plain(it.amount)},
                         {"gst", plain(it.gst_rate)},
                         {"disc", it.discount_percent ? shortest_text(it.discount_percent) : std::string()},
                         {"disc_amt", plain(it.discount_amount)}});
    }
    const auto summary = charge_summary(inv.charges);
    // A charge that is absent and one that is 0 both show as an empty field.
    auto charge = [&](const char* k) {
        auto it = summary.find(k);
        return it != summary.end() && it->second != 0 ? shortest_text(it->second) : std::string();
    };
    static const std::map<std::string, std::string> labels = {{"terms", "Terms of delivery"},
                                                              {"country_origin", "Country of origin"},
                                                              {"country_destination", "Country of final destination"},
                                                              {"place_of_receipt", "Place of receipt"},
                                                              {"vessel", "Vessel / flight"},
                                                              {"port_of_loading", "Port of loading"},
                                                              {"port_of_discharge", "Port of discharge"},
                                                              {"place_of_delivery", "Place of delivery"},
                                                              {"other_reference", "Other reference"},
                                                              {"order_no", "Buyer's order no."}};
    const std::map<std::string, const std::string*> ship = {
        {"terms", &inv.terms},
        {"country_origin", &inv.country_origin},
        {"country_destination", &inv.country_destination},
        {"place_of_receipt", &inv.place_of_receipt},
        {"vessel", &inv.vessel},
        {"port_of_loading", &inv.port_of_loading},
        {"port_of_discharge", &inv.port_of_discharge},
        {"place_of_delivery", &inv.place_of_delivery},
        {"other_reference", &inv.other_reference},
        {"order_no", &inv.order_no}};
    Json ship_fields = Json::array();
    // Both maps are read with at, which throws for an unknown key. A field added to SHIP_FIELDS
    // therefore needs an entry in labels and in ship, or the review page fails.
    for (const char* f : SHIP_FIELDS) ship_fields.push_back({{"key", f}, {"label", labels.at(f)}, {"value", *ship.at(f)}});
    std::string label = base_name(inv.file);
    // The sheet name is added only when it says something the file name does not.
    if (!inv.sheet.empty() && inv.sheet != inv.file) label += " / " + inv.sheet;
    auto grand = inv.sheet_totals.find("grand");
    return {{"i", i},
            {"status", status},
            {"is_" + status, true},
            {"new_customer", new_customer},
            {"label", label},
            {"number", inv.number},
            {"date", inv.date},
            {"party", inv.party},
            {"gstin", inv.gstin},
            {"address", inv.address},
            {"state", inv.state},
            {"country", inv.country},
            {"currency", inv.currency},
            {"kind_export", inv.kind == "export"},
            {"kind_domestic", inv.kind == "domestic"},
            {"total", grand != inv.sheet_totals.end() ? shortest_text(grand->second) : std::string()},
            {"charge_freight", charge("freight")},
            {"charge_insurance", charge("insurance")},
            {"charge_other", charge("other")},
            {"charge_discount_pct", charge("discount_percent")},
            {"charge_discount", charge("discount")},
            {"keep_calculated", inv.keep == "calculated"},
            {"skip", c.skip},
            {"ship", ship_fields},
            {"lines", lines},
            {"n", lines.size()},
            {"calc_total", indian(inv.calc_total)},
            {"saved_total", indian(inv.total)},
            {"taxable", indian(inv.taxable.to_double())},
            {"tax", indian(inv.tax.to_double())},
            {"file_total", inv.file_total ? indian(*inv.file_total) : std::string()},
            {"has_file_total", inv.file_total.has_value()},
            {"errors", inv.errors},
            {"warnings", inv.warnings},
            {"has_errors", !inv.errors.empty()},
            {"has_warnings", !inv.warnings.empty()}};
}

Response render_review(Request& req, const DbRow& company, const std::string& token, const Json& state,
                       const std::vector<Candidate>& candidates) {
    // The company's customers are loaded once into an index, so matching each candidate needs no
    // query of its own.
    party_match::Index index;
    for (const auto& r : req.db().query("SELECT id, name, gst FROM customers WHERE company_id = ?", {company.i("id")}))
        index.add(r.i("id"), r.s("name"), r.s("gst"));
    Json rows = Json::array();
    // The four statuses start at 0 so that the page has a number for each, even when no candidate
    // has that status.
    std::map<std::string, int64_t> counts = {{"ready", 0}, {"update", 0}, {"skipped", 0}, {"duplicate", 0}};
    for (size_t i = 0; i < candidates.size(); ++i) {
        const auto& c = candidates[i];
        const std::string status = status_of(c);
        ++counts[status];
        // A blank party is not marked as a new customer here; do_import saves such an invoice
        // under "Unknown buyer".
        const bool new_customer = !text::trim(c.inv.party).empty() && !index.find(c.inv.party, c.inv.gstin).id;
        rows.push_back(view_of(c, i, status, new_customer));
    }
    Json ctx = {{"page_title", "Review the invoices"},
                {"rows", rows},
                {"token", token},
                {"counts", counts},
                {"source", state.value("source", std::string())},
                {"ignored", state.value("ignored", int64_t(0))},
                {"has_ignored", state.value("ignored", int64_t(0)) > 0}};
    return web::render(req, "invoice_import_review.html", ctx);
}

// GET shows the stored preview as it was last saved. POST applies the form to it, checks it again
// and saves it, and then either imports or returns to the page.
Response import_invoices_review(Request& req) {
    const DbRow company = need_company(req);
    const std::string token = req.method() == "POST" ? req.form("token", req.query("token")) : req.query("token");
    std::optional<Json> state;
    // The token must be well formed and be the one in this session before the file is read, so a
    // token from another session opens nothing.
    if (exchange::token_ok(token) && req.session().get_str("import_token").value_or("") == token)
        state = exchange::read_pending_file(data_dir(req), token);
    // The preview must also be of this kind and for the company now selected. After a switch of
    // company it counts as expired, so its invoices cannot be saved into the wrong books. A state
    // without a company id gives -1, which matches none.
    if (!state || state->value("kind", std::string()) != "invoices" ||
        state->value("company_id", int64_t(-1)) != company.i("id"))
        return to_data_page(req, kExpired, "error");
    std::vector<Candidate> candidates = candidates_of(*state);
    if (req.method() == "POST") {
        apply_edits(candidates, [&](const std::string& name) -> std::optional<std::string> {
            // A field missing from the form is reported as no value, which is different from one
            // sent empty: the first says nothing about the field, the second clears it.
            if (!req.has_form(name)) return std::nullopt;
            return req.form(name);
        });
        // An edit can change a number, an amount or the buyer, so errors and duplicates are worked
        // out again before anything is saved or imported.
        check(req.db(), company, candidates);
        put_candidates(*state, candidates);
        // Saved under the same token before the import starts, so if the import fails the review
        // page still shows the user's changes.
        exchange::save_pending_file(data_dir(req), *state, token);
        if (req.form("action") == "import") return do_import(req, company, candidates, *state, token);
        web::flash(req, "Checked again with your changes.", "ok");
        // A redirect rather than a page, so that reloading the browser does not send the form
        // again.
        return web::redirect(review_url(req, token));
    }
    return render_review(req, company, token, *state, candidates);
}

}  // namespace

void register_invoice_import_routes(web::App& app) {
    // Only the upload route takes files and the larger body limit; the review form is registered
    // without these options. All these routes need owner level.
    const web::RouteOptions upload{.max_body = MAX_UPLOAD_BODY, .uploads = true};
    app.post("/data/import/invoices", "import_invoices_upload", web::OwnerLevel, import_invoices_upload, upload);
    app.route("GET,POST", "/data/import/invoices/review", "import_invoices_review", web::OwnerLevel,
              import_invoices_review);
    // The challan workbook import shares this upload's limits.
    exchange::challan_import::register_challan_import_route(app);
}

}  // namespace vl::workbooks
