// Tables written: gst_notes, gst_note_items and stock_movements, through
// records/notes (the form's save and the delete).
#include "documents/notes/notes.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "documents/notes/note_form.h"
#include "documents/notes/note_sources.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/modern/modern_layout.h"
#include "records/notes/note_store.h"
#include "records/company/company_store.h"

namespace vl::notes {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared here so that the route table can name the handlers before they are defined; the unnamed
// namespace reopened below is the same one within this source file.
Response list_page(Request& req);
Response new_note(Request& req);
Response source_json(Request& req);
Response view_page(Request& req);
Response open_pdf(Request& req);
Response note_pdf(Request& req);
Response delete_note(Request& req);

}  // namespace

// Reading a note and writing a new one ask for OwnerLevel; delete is registered with web::Admin
// and answers POST alone, so following a link cannot remove a note. The fixed paths new and source
// sit beside the int pattern without clashing, since neither word is a number.
void register_note_routes(web::App& app) {
    app.get("/notes", "notes_list", web::OwnerLevel, list_page);
    app.route("GET,POST", "/notes/new", "note_new", web::OwnerLevel, new_note);
    app.get("/notes/source", "note_source", web::OwnerLevel, source_json);
    app.get("/notes/<int:nid>", "note_view", web::OwnerLevel, view_page);
    app.get("/notes/<int:nid>/open-pdf", "note_open_pdf", web::OwnerLevel, open_pdf);
    app.get("/notes/<int:nid>/pdf", "note_pdf", web::OwnerLevel, note_pdf);
    app.post("/notes/<int:nid>/delete", "note_delete", web::Admin, delete_note);
}

namespace {

// Builds the day as zero-padded text, so 7 April 2025 becomes 2025-04-07. The year is then the
// first four characters, which is what the PDF handlers cut out of a note's date.
std::string iso_today() {
    auto d = bill_numbers::today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

// Any type other than "debit" reads as a credit note. The result is also the text handed to
// translate, so rewording it here changes the phrase that is looked up.
const char* type_title(const std::string& note_type) { return note_type == "debit" ? "Debit note" : "Credit note"; }

// Replaces empty strings by false on the top level of the object; numbers, nulls and the text "0"
// stay as they are. The object is taken by value, so the caller's copy is not changed unless it is
// assigned back.
Json blank_to_false(Json j) {
    for (auto& [key, value] : j.items())
        if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    return j;
}

using records::Note;
using records::NoteLine;

// Loads the note through the company's id, so a note of another company and a note that does not
// exist both end as 404. The last line relies on web::abort not returning, because it dereferences
// the optional.
Note own_note(Request& req, int64_t company_id) {
    auto n = note_store::find(req.db(), req.arg_int("nid"), company_id);
    if (!n) web::abort(404);
    return std::move(*n);
}

// A missing id goes out as null rather than 0, so a page can tell "no customer" from an id.
Json optional_json(const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

// The note as the pages show it: every stored column under its own name.
Json note_json(const Note& n) {
    // The export flag goes out as 1 or 0, and a missing exchange rate as null, so neither is
    // touched when view_page passes the result through blank_to_false. An empty text column such
    // as the party's GSTIN does become false there.
    return {{"id", n.id},
            {"company_id", n.company_id},
            {"note_type", n.note_type},
            {"side", n.side},
            {"note_no", n.note_no},
            {"note_date", n.note_date},
            {"reason", n.reason},
            {"source_type", n.source_type},
            {"source_id", n.source_id},
            {"original_no", n.original_no},
            {"original_date", n.original_date},
            {"customer_id", optional_json(n.customer_id)},
            {"supplier_id", optional_json(n.supplier_id)},
            {"party_name", n.party_name},
            {"party_gstin", n.party_gstin},
            {"party_state", n.party_state},
            {"party_address", n.party_address},
            {"export_note", n.export_note ? 1 : 0},
            {"currency", n.currency},
            {"exchange_rate", n.exchange_rate ? Json(n.exchange_rate->to_double()) : Json(nullptr)},
            {"notes", n.notes},
            {"created_by", optional_json(n.created_by)},
            {"created_at", n.created_at}};
}

// One line as the note's page shows it: every stored column under its own name.
Json line_json(const NoteLine& l, int64_t note_id) {
    // The amounts become doubles here for the page's use as plain numbers. The texts people read
    // are formatted in view_page from the line's own Decimals, not from these.
    return {{"id", l.id},
            {"note_id", note_id},
            {"product_id", optional_json(l.product_id)},
            {"description", l.description},
            {"hsn_code", l.hsn_code},
            {"quantity", l.quantity},
            {"unit", l.unit},
            {"rate", l.rate.to_double()},
            {"gst_rate", l.gst_rate},
            {"taxable", l.taxable.to_double()},
            {"cgst", l.cgst.to_double()},
            {"sgst", l.sgst.to_double()},
            {"igst", l.igst.to_double()}};
}

// ---------------------------------------------------------------- the list

Response list_page(Request& req) {
    Row company = need_company(req);
    // Runs of spaces are collapsed before the cut, so they do not use up the 80 characters of the
    // search text.
    const std::string q = std::string(text::cut_chars(text::collapse_spaces(req.query("q")), 80));
    std::string kind = req.query("type");
    // An unknown type is treated as no filter: ?type=other lists both kinds, marks "All notes" as
    // selected and does not by itself count as filtered.
    if (kind != "credit" && kind != "debit") kind.clear();
    Json rows = Json::array();
    for (const auto& l : note_store::list(req.db(), company.i("id"), q, kind)) {
        Json j = {{"id", l.id},           {"note_type", l.note_type},     {"side", l.side},
                  {"note_no", l.note_no}, {"note_date", l.note_date},     {"reason", l.reason},
                  {"original_no", l.original_no}, {"party_name", l.party_name}, {"currency", l.currency}};
        j["total"] = l.total.to_double();
        // The INR fallback serves the symbol in total_text; the row's currency field keeps the
        // stored value, even when that is empty.
        const std::string currency = l.currency.empty() ? "INR" : l.currency;
        j["total_text"] = currency_symbol(currency) + money(l.total);
        j["type_label"] = translate(req, type_title(l.note_type));
        j["side_label"] = translate(req, l.side == "purchase" ? "Purchase" : "Sales");
        rows.push_back(std::move(j));
    }
    // Compares with the kind after it was narrowed to "", "credit" or "debit", so exactly one of
    // the three options comes out selected.
    auto option = [&](const std::string& value, const char* label) {
        return Json{{"value", value}, {"label", label}, {"selected", value == kind}};
    };
    Json ctx = {{"rows", rows},
                {"has_rows", !rows.empty()},
                {"q", q},
                {"kind", kind},
                {"kinds", Json::array({option("", "All notes"), option("credit", "Credit notes"),
                                       option("debit", "Debit notes")})},
                {"filtered", !q.empty() || !kind.empty()},
                {"page_title", translate(req, "Credit and debit notes")}};
    return web::render(req, "notes_list.html", ctx);
}

// ---------------------------------------------------------------- the form

Json item_json(const std::string& description, const std::string& hsn, const std::string& quantity,
               const std::string& unit, const std::string& rate, const std::string& gst_rate,
               const std::string& product_id) {
    // The one shape of a form line, shared by the blank line, a bill's items and a refused post.
    // All values are text, so a quantity typed as "abc" can be shown again just as it was entered.
    return {{"description", description}, {"hsn_code", hsn},       {"quantity", quantity},  {"unit", unit},
            {"rate", rate},               {"gst_rate", gst_rate},  {"product_id", product_id}};
}

// Takes the commas out of num's text, because the result fills an input field that is posted back
// as a number: 1,250.5 becomes 1250.5.
std::string plain_number(double v) {
    std::string s = num(v);
    s.erase(std::remove(s.begin(), s.end(), ','), s.end());
    return s;
}

// Turns a bill's items into editable form lines. An item without a product gets an empty
// product_id, which equals no product's id text, so render_form marks nothing in that line's
// picker.
Json source_items_json(const SourceBill& b) {
    Json items = Json::array();
    for (const auto& it : b.items)
        items.push_back(item_json(it.description, it.hsn, plain_number(it.quantity), it.unit,
                                  shortest_text(it.rate), plain_number(it.gst_rate),
                                  it.product_id ? std::to_string(*it.product_id) : ""));
    return items;
}

// What the form is drawn from, filled either by show_form for a fresh note or by show_refused from
// a failed post. The object d holds the single fields and items the lines; an empty suggest_date
// means the number is suggested for today.
struct FormState {
    std::string note_type = "credit", side = "sales";
    Json d = Json::object();
    Json items = Json::array();
    std::string suggest_date;
};

// Draws the form for both a fresh and a refused note. It changes the state it is given, adding a
// blank line where there is none and a product list to each line, so the state should not be
// reused afterwards.
Response render_form(Request& req, const Row& company, FormState& st) {
    Db& db = req.db();
    const int64_t company_id = company.i("id");
    // A form without lines still needs one to type into.
    if (st.items.empty()) st.items.push_back(item_json("", "", "", "", "", "", ""));
    Json products = Json::array();
    for (const auto& p : notes::products(db, company_id)) products.push_back(web::row_json(p));
    // Each line's product picker marks its own product.
    for (auto& line : st.items) {
        // Each line gets its own copy of the product list, because the selected mark differs from
        // line to line. With 3 lines and 200 products the page receives 600 options, besides the
        // plain list under "products".
        Json options = Json::array();
        const std::string chosen = line.value("product_id", "");
        for (const auto& p : products) {
            Json o = p;
            // The ids are compared as text because the chosen one may be raw posted input: "7"
            // selects product 7, while "07" or "x" selects nothing and raises no error.
            o["selected"] = std::to_string(p.value("id", int64_t(0))) == chosen;
            options.push_back(std::move(o));
        }
        line["products"] = std::move(options);
    }
    // The source is compared whole with each choice's value. A bill too old to be among those
    // listed can still have filled the form, but then no choice is marked.
    const std::string source = st.d.value("source", "");
    Json choices = Json::array();
    for (const auto& c : bill_choices(db, company_id, st.side))
        choices.push_back({{"value", c.value}, {"label", c.label}, {"selected", c.value == source}});
    const std::string reason = st.d.value("reason", "");
    Json reasons_json = Json::array();
    // The reasons depend on the side, so st.side must be final before this point; a reason
    // belonging to the other side would not be selected.
    for (auto r : reasons(st.side))
        reasons_json.push_back({{"value", std::string(r)}, {"selected", r == reason}});
    Json states = Json::array();
    for (const auto& s : gst_codes::STATE_CHOICES) states.push_back(std::string(s.name));
    // The suggested number depends on the note's day, so after a refused post it follows the date
    // the user gave rather than today's.
    const std::string day = st.suggest_date.empty() ? iso_today() : st.suggest_date;
    // A link is current when both type and side match, so a purchase debit note does not also
    // light up the sales debit link.
    auto kind_link = [&](const char* type, const char* side, const char* label) {
        return Json{{"url", web::url_for("note_new", {{"type", type}, {"side", side}})},
                    {"label", label},
                    {"current", st.note_type == type && st.side == side}};
    };
    Json ctx = {{"note_type", st.note_type},
                {"side", st.side},
                {"d", st.d},
                {"items", st.items},
                {"reasons", reasons_json},
                {"choices", choices},
                {"has_choices", !choices.empty()},
                {"products", products},
                {"suggested", suggest_number(db, company, st.note_type, day)},
                {"states", states},
                {"party_label", translate(req, st.side == "purchase" ? "Supplier" : "Customer")},
                {"kinds", Json::array({kind_link("credit", "sales", "Sales credit note"),
                                       kind_link("debit", "sales", "Sales debit note"),
                                       kind_link("debit", "purchase", "Purchase debit note"),
                                       kind_link("credit", "purchase", "Purchase credit note")})},
                {"page_title", translate(req, st.note_type == "debit" ? "New debit note" : "New credit note")}};
    return web::render(req, "note_form.html", ctx);
}

// The bill's own side replaces the one asked for in the address, so a purchase entry opened with
// side=sales still gives a purchase note. Call this before anything that reads st.side, such as
// the default reason or the bill choices.
void fill_from_source(FormState& st, const SourceBill& b) {
    st.side = b.side;
    st.d["party_name"] = b.party_name;
    st.d["party_gstin"] = b.party_gstin;
    st.d["party_state"] = b.party_state;
    st.d["party_address"] = b.party_address;
    st.items = source_items_json(b);
}

Response show_form(Request& req, const Row& company) {
    FormState st;
    // "type" wins whenever it is present, even if empty; "note_type" is read when "type" is
    // absent. Thus ?type=&note_type=debit opens a credit note.
    const std::string type = req.has_query("type") ? req.query("type") : req.query("note_type");
    st.note_type = type == "debit" ? "debit" : "credit";
    st.side = req.query("side") == "purchase" ? "purchase" : "sales";
    st.d["note_date"] = iso_today();
    const std::string source = std::string(text::trim(req.query("source")));
    st.d["source"] = source;
    // A source reads as kind, colon, id, for example invoice:12. One that is malformed or finds no
    // bill leaves the form without bill details instead of failing, unlike source_json, which
    // answers 404.
    if (const size_t colon = source.find(':'); colon != std::string::npos) {
        const std::string id = source.substr(colon + 1);
        // At most 18 digits are let through. The largest int64_t has 19, so std::stoll cannot
        // overflow here, and the digits-only test means it cannot meet a sign or a letter either.
        if (!id.empty() && id.size() < 19 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
            if (auto b = source_bill(req.db(), company.i("id"), source.substr(0, colon), std::stoll(id)))
                fill_from_source(st, *b);
    }
    // Set after the bill was read, since the bill may have changed the side and each side has its
    // own reasons. Taking the first one requires that reasons returns at least one entry for
    // either side.
    st.d["reason"] = std::string(reasons(st.side)[0]);
    return render_form(req, company, st);
}

// Copies the form's fields by fixed names. The lists run in parallel: position i in each of them
// describes line i. A new form field has to be added here to reach save_note and to be shown again
// after a refusal.
Posted read_posted(Request& req) {
    Posted p;
    for (const char* name : {"note_type", "side", "note_no", "note_date", "reason", "source", "party_name",
                             "party_gstin", "party_state", "party_address", "notes"})
        p.fields[name] = req.form(name);
    for (const char* name : {"description", "hsn_code", "quantity", "unit", "rate", "gst_rate", "product_id"})
        p.lists[name] = req.form_list(name);
    return p;
}

// Redraws the form from what was posted, with the sentence shown as an error. The amended bill is
// not read again, so lines and party details the user changed by hand are kept.
Response show_refused(Request& req, const Row& company, const Posted& posted, const std::string& sentence) {
    web::flash(req, sentence, "error");
    FormState st;
    st.note_type = posted.f("note_type") == "debit" ? "debit" : "credit";
    st.side = posted.f("side") == "purchase" ? "purchase" : "sales";
    // Type and side are left out because the state already holds them, narrowed to known values;
    // the rest goes back exactly as typed.
    for (const auto& [k, v] : posted.fields)
        if (k != "note_type" && k != "side") st.d[k] = v;
    const auto& desc = posted.list("description");
    // The description list sets the number of lines, and a shorter list is filled up with empty
    // text. With three descriptions and two units, the third line comes back with an empty unit.
    for (size_t i = 0; i < desc.size(); ++i) {
        auto at = [&](const char* name) {
            const auto& l = posted.list(name);
            return i < l.size() ? l[i] : std::string();
        };
        st.items.push_back(item_json(desc[i], at("hsn_code"), at("quantity"), at("unit"), at("rate"), at("gst_rate"),
                                     at("product_id")));
    }
    const std::string day = std::string(text::trim(posted.f("note_date")));
    // A date that does not parse is kept out of the number suggestion, which then falls back to
    // today. The note_date field still shows what the user typed.
    if (bill_numbers::parse_day(day)) st.suggest_date = day;
    return render_form(req, company, st);
}

// GET shows the form and POST saves it. A UserError from save_note brings the form back with its
// message and the user's input; other exceptions pass through to the caller.
Response new_note(Request& req) {
    Row company = need_company(req);
    if (req.method() != "POST") return show_form(req, company);
    Posted posted = read_posted(req);
    int64_t id = 0;
    try {
        id = save_note(req.db(), company, posted, session_user_id(req));
    } catch (const UserError& e) {
        return show_refused(req, company, posted, e.what());
    }
    web::flash(req, posted.f("note_type") == "debit" ? "Debit note saved." : "Credit note saved.", "ok");
    // Redirecting after the save means that reloading the resulting page repeats a GET and does
    // not post the note a second time.
    return web::redirect_to(req, "note_view", {{"nid", id}});
}

// Gives the form's script the same bill that show_form reads on the server, looked up within the
// company. A malformed source and a bill that is not found both answer 404.
Response source_json(Request& req) {
    Row company = need_company(req);
    const std::string source = std::string(text::trim(req.query("source")));
    const size_t colon = source.find(':');
    if (colon == std::string::npos) web::abort(404);
    const std::string id = source.substr(colon + 1);
    // The same limit as in show_form: 18 digits always fit an int64_t, so the conversion below
    // cannot throw.
    if (id.empty() || id.size() > 18 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        web::abort(404);
    auto b = source_bill(req.db(), company.i("id"), source.substr(0, colon), std::stoll(id));
    if (!b) web::abort(404);
    Json items = Json::array();
    // Quantities and rates go out as numbers, not as the text item_json uses, and the HSN key is
    // "hsn" here but "hsn_code" in the form's lines. The script has to allow for both differences.
    for (const auto& it : b->items)
        items.push_back({{"product_id", it.product_id ? Json(*it.product_id) : Json(nullptr)},
                         {"description", it.description},
                         {"hsn", it.hsn},
                         {"quantity", it.quantity},
                         {"unit", it.unit},
                         {"gst_rate", it.gst_rate},
                         {"rate", it.rate}});
    Json out = {{"side", b->side},
                {"number", b->number},
                {"date", b->date},
                {"currency", b->currency},
                {"rate", b->rate ? Json(*b->rate) : Json(nullptr)},
                {"export", b->is_export}};
    // One party key is sent, the one for the bill's side. On it null means the bill names no
    // stored party, while the other side's key is absent altogether.
    if (b->side == "sales")
        out["customer_id"] = b->customer_id ? Json(*b->customer_id) : Json(nullptr);
    else
        out["supplier_id"] = b->supplier_id ? Json(*b->supplier_id) : Json(nullptr);
    out["party"] = {{"name", b->party_name},
                    {"gstin", b->party_gstin},
                    {"state", b->party_state},
                    {"address", b->party_address}};
    out["items"] = items;
    return Response::json(out);
}

// ---------------------------------------------------------------- one note

Response view_page(Request& req) {
    Row company = need_company(req);
    const Note note = own_note(req, company.i("id"));
    const std::string currency = note.currency_or_inr();
    const std::string sym = currency_symbol(currency);
    Json list = Json::array();
    // These tell the page which tax columns have something in them. CGST and SGST share one flag,
    // so an amount in either sets it.
    bool any_cgst = false, any_igst = false;
    for (const auto& l : note.lines) {
        // Blanks are replaced before the formatted texts are added, so the _text values remain
        // strings.
        Json j = blank_to_false(line_json(l, note.id));
        j["quantity_text"] = num(l.quantity);
        j["rate_text"] = money(l.rate);
        j["gst_rate_text"] = num(l.gst_rate);
        j["taxable_text"] = money(l.taxable);
        j["cgst_text"] = money(l.cgst);
        j["sgst_text"] = money(l.sgst);
        j["igst_text"] = money(l.igst);
        any_cgst = any_cgst || !l.cgst.is_zero() || !l.sgst.is_zero();
        any_igst = any_igst || !l.igst.is_zero();
        list.push_back(std::move(j));
    }
    // The totals are added as Decimals and the texts are formatted from them; the doubles in the
    // context are copies. For example, 1000.00 taxable and 180.00 tax give 1180.00.
    const Decimal taxable = note.taxable(), tax = note.tax(), total = taxable + tax;
    // The links below are put together by hand from this path, so they must be kept in step with
    // the patterns in register_note_routes.
    const std::string here = "/notes/" + std::to_string(note.id);
    const std::string title = translate(req, type_title(note.note_type));
    Json ctx = {{"note", blank_to_false(note_json(note))},
                {"items", list},
                {"taxable", taxable.to_double()},
                {"tax", tax.to_double()},
                {"total", total.to_double()},
                {"taxable_text", sym + money(taxable)},
                {"tax_text", sym + money(tax)},
                {"total_text", sym + money(total)},
                {"any_cgst", any_cgst},
                {"any_igst", any_igst},
                {"type_label", title},
                {"side_label", translate(req, note.purchase() ? "Purchase" : "Sales")},
                {"party_label", translate(req, note.purchase() ? "Supplier" : "Customer")},
                {"currency", currency},
                {"pdf_url", here + "/pdf"},
                {"delete_url", here + "/delete"},
                {"page_title", title + " " + note.note_no}};
    return web::render(req, "note_view.html", ctx);
}

// Both PDF handlers take the document type from here, and pass the same year and number with it,
// so a note is described identically whichever way it is opened.
std::string doc_type(const Note& note) { return note.debit() ? "debit-note" : "credit-note"; }

Response open_pdf(Request& req) {
    Row company = need_company(req);
    const Note note = own_note(req, company.i("id"));
    // The year is the first four characters of the stored date, 2025 for 2025-04-07. An empty date
    // gives an empty year and does not throw, since the cut starts at position 0.
    std::string path = pdf::save_business_pdf(req, doc_type(note), note.note_date.substr(0, 4), note.note_no,
                                              build_pdf(company::from_row(company), note));
    return Response::json({{"path", path}});
}

Response note_pdf(Request& req) {
    Row company = need_company(req);
    const Note note = own_note(req, company.i("id"));
    // A slash would read as a folder separator in a file name, so a note numbered CN/25-26/007
    // downloads as CN-25-26-007.pdf. The number passed on beside it keeps its slashes.
    std::string download = note.note_no;
    std::replace(download.begin(), download.end(), '/', '-');
    return pdf::pdf_response(req, build_pdf(company::from_row(company), note), doc_type(note), note.note_date.substr(0, 4), note.note_no,
                             download + ".pdf", true);
}

Response delete_note(Request& req) {
    Row company = need_company(req);
    // The delete lasts only if commit is reached. When the company has no such note, the 404
    // leaves the function first and the transaction ends uncommitted.
    Transaction tx(req.db(), Transaction::Immediate);
    if (!note_store::remove(req.db(), req.arg_int("nid"), company.i("id"))) web::abort(404);
    tx.commit();
    web::flash(req, "Note deleted.", "ok");
    return web::redirect_to(req, "notes_list");
}

}  // namespace

// ---------------------------------------------------------------- the PDF

std::string build_pdf(const records::Company& company, const records::Note& note) {
    namespace m = pdf::modern;
    // Type and side together pick the titles, the party columns and the headings below. The
    // function reads nothing but its two arguments, so the note must arrive with its lines loaded.
    const bool debit = note.debit();
    const bool purchase = note.purchase();
    const std::string& number = note.note_no;
    const std::string& original = note.original_no;
    m::LayoutSpec s;
    s.company = company;
    s.title = debit ? "DEBIT NOTE" : "CREDIT NOTE";
    s.subtitle = original.empty() ? "" : "Against " + original;
    s.doc_title = (debit ? "Debit Note " : "Credit Note ") + number;
    s.doc_word = "note";
    // The id is taken from the column of the note's side. A party typed in by hand has none and is
    // passed to party_code as 0.
    const int64_t party = (purchase ? note.supplier_id : note.customer_id).value_or(0);
    s.meta = {{"Date", note.note_date}, {"Note #", number}, {"Party ID", m::party_code(purchase ? "SUP" : "CUST", party)}};
    s.left_title = purchase ? "SUPPLIER" : "CUSTOMER";
    // The values are matched by position. The two empty strings hold places for which this
    // function passes no value, so they must stay where they are.
    s.left_party = {note.party_name, "", note.party_address, note.party_state, "", note.party_gstin};
    // The party that issues the note: the company for a sales credit note and
    // a purchase debit note; it raises the other two.
    s.right_title = (!purchase && !debit) || (purchase && debit) ? "ISSUED BY" : "RAISED BY";
    // The company stands on the right for all four kinds of note; the heading above it is what
    // changes.
    s.right_party = m::company_as_party(company);
    const std::string& state = note.party_state;
    s.details = {{"Against bill", original.empty() ? "-" : original},
                 {"Bill date", note.original_date.empty() ? "-" : note.original_date},
                 {"Reason", note.reason},
                 {"Place of supply", state.empty() ? "-" : state}};
    double grand = 0;
    for (const auto& l : note.lines) {
        m::LayoutRow row;
        row.description = l.description;
        row.hsn = l.hsn_code;
        row.unit = l.unit;
        row.quantity = l.quantity;
        row.rate = l.rate.to_double();
        row.gst_rate = l.gst_rate;
        // Each amount is turned into a double once, and both the row's figures and the grand total
        // start from that same value.
        const double taxable = l.taxable.to_double(), cgst = l.cgst.to_double(), sgst = l.sgst.to_double(),
                     igst = l.igst.to_double();
        row.taxable = Decimal::from_double(taxable);
        row.cgst = Decimal::from_double(cgst);
        row.sgst = Decimal::from_double(sgst);
        row.igst = Decimal::from_double(igst);
        // The grand total has always been this sum in doubles.
        grand += taxable + cgst + sgst + igst;
        s.rows.push_back(std::move(row));
    }
    s.currency = note.currency_or_inr();
    s.comments = note.notes;
    // A note without remarks gets a sentence built from its reason, such as "Sales return against
    // INV-12." or, with no bill number, "Sales return against the bill."
    if (s.comments.empty()) s.comments = note.reason + " against " + (original.empty() ? "the bill" : original) + ".";
    // Rounded once after all lines are added, which removes the tail binary sums leave: 0.1 + 0.2
    // gives 0.30000000000000004 and becomes 0.30.
    s.grand = rounding::binary_to(grand, 2);
    return m::build(s);
}

}  // namespace vl::notes
