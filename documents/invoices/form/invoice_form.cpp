/*
 * Serves the page that creates or edits an invoice, and a JSON look-up for bill numbers. A GET
 * fills a FormState from the stored invoice, from a copy source or from nothing, while a refused
 * POST fills it from the posted text; both end in render_form, so one template covers these cases.
 * A POST runs through save: the header is checked first, then write_invoice settles the number,
 * checks the rows and stores the invoice in one transaction. A UserError from either step brings
 * the same page back with the sentence flashed and the typed values kept.
 */
#include "documents/invoices/form/invoice_form.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/money/numcheck.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "core/web/util.h"
#include "documents/invoices/form/invoice_save.h"
#include "core/money/rounding.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "gst/details/gst_details.h"

namespace vl::invoices {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response form_view(Request& req);
Response number_check_view(Request& req);

}  // namespace

// Both form addresses lead to form_view, which tells a new invoice from an edit by whether the
// address carries iid.
void register_invoice_form_routes(web::App& app) {
    app.route("GET,POST", "/invoices/new", "invoice_form", web::Member, form_view);
    // One endpoint name belongs to one pattern: the edit address has its own.
    app.route("GET,POST", "/invoices/<int:iid>/edit", "invoice_edit", web::Member, form_view);
    app.get("/bill-numbers/check", "bill_number_check", web::Member, number_check_view);

    app.template_lambda("default_payment_terms", [](const std::string&, Request& req) {
        auto company = current_company(req);
        return company ? default_payment_terms(*company) : std::string("D.A");
    });
}

// ---------------------------------------------------------------- operations

std::string default_payment_terms(const Row& company) {
    // A missing or null column gives "D.A", but a stored blank text comes back empty, so a company
    // can have no default terms.
    if (!company.has("default_payment_terms") || company["default_payment_terms"].is_null()) return "D.A";
    return std::string(text::trim(company.s("default_payment_terms")));
}

std::string new_invoice_token() { return invoice_store::new_token(); }

// Returns the amount that brings the sum to a whole unit, not the rounded sum itself. Lines of
// 100.25 and 50.50 with freight 10 make 160.75; rounded to 161, the result is 0.25. It is negative
// when rounding goes down. The sum is kept in Decimal so that binary fractions do not drift as
// lines are added.
double invoice_round_off(const std::vector<double>& line_amounts, double freight, double insurance) {
    Decimal total;
    for (double v : line_amounts) total = total + Decimal::from_double(v);
    total = total + Decimal::from_double(freight) + Decimal::from_double(insurance);
    const Decimal rounded = rounding::document_to(total, 0);
    return rounding::document(rounded - total).to_double();
}

namespace {

// ---------------------------------------------------------------- page values

std::string shown(double v) { return shortest_text(v == 0 ? 0.0 : v); }

// Takes the day from bill_numbers::today, as number_check_view does when it has no date, so the
// page and the check agree on what today is.
std::string today_iso() {
    auto d = bill_numbers::today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

// The company's invoice; any other id ends the request with 404.
records::Invoice owned_invoice(Request& req, int64_t iid, int64_t company_id) {
    auto inv = invoice_store::find(req.db(), iid, company_id);
    if (!inv) web::abort(404);
    return std::move(*inv);
}

// The keys match those of posted_rows and of blank_goods in render_form, so the template reads
// stored, posted and empty rows alike. A new column has to be added in all three. Numbers become
// text because posted values are text too.
Json goods_json(const records::InvoiceLine& l) {
    return {{"desc", l.description},
            {"qty", shown(l.quantity)},
            {"price", shown(l.unit_price.to_double())},
            {"hsn", l.hsn_code},
            {"unit", l.unit},
            {"discount", shown(l.discount_percent)},
            {"gst_rate", shown(l.gst_rate)},
            {"product", l.product_id ? std::to_string(*l.product_id) : std::string()},
            {"detail", l.detail},
            {"uqc", l.uqc}};
}
// Shares its keys with posted_packing and blank_packing, for the same reason as goods_json.
Json packing_json(const records::PackingLine& p) {
    return {{"marks", p.marks_nos},       {"kind", p.kind_of_pkgs},     {"desc", p.description},
            {"bundles", shown(p.bundles)}, {"net", shown(p.net_wt)}, {"gross", shown(p.gross_wt)}};
}

// The posted rows, one per position up to the longest list; a missing value
// is empty text, so blank rows keep their places.
Json posted_rows(const Posted& p, const std::array<std::string_view, 10>& goods_names) {
    // Keys pair with goods_names by position, so the order here must follow the order of the names
    // passed in.
    static const char* keys[] = {"desc", "qty", "price", "hsn", "unit", "discount", "gst_rate", "product", "detail", "uqc"};
    std::vector<std::vector<std::string>> lists;
    // The longest list sets the row count: with two descriptions and three quantities there are
    // three rows, and the third has an empty desc.
    size_t n = 0;
    for (auto name : goods_names) {
        lists.push_back(p.list(name));
        n = std::max(n, lists.back().size());
    }
    Json rows = Json::array();
    for (size_t i = 0; i < n; ++i) {
        Json r = Json::object();
        for (size_t k = 0; k < lists.size(); ++k) r[keys[k]] = i < lists[k].size() ? lists[k][i] : std::string();
        rows.push_back(r);
    }
    return rows;
}
Json posted_packing(const Posted& p) {
    // Paired by position with PACKING_LISTS, which must therefore keep this order and hold no more
    // names than there are keys.
    static const char* keys[] = {"marks", "kind", "desc", "bundles", "net", "gross"};
    std::vector<std::vector<std::string>> lists;
    size_t n = 0;
    for (auto name : PACKING_LISTS) {
        lists.push_back(p.list(name));
        n = std::max(n, lists.back().size());
    }
    Json rows = Json::array();
    for (size_t i = 0; i < n; ++i) {
        Json r = Json::object();
        for (size_t k = 0; k < lists.size(); ++k) r[keys[k]] = i < lists[k].size() ? lists[k][i] : std::string();
        rows.push_back(r);
    }
    return rows;
}

// No id becomes empty text, which find_by_id reads as nothing chosen.
std::string id_text(const std::optional<int64_t>& id) { return id ? std::to_string(*id) : std::string(); }

// What the page needs besides the fixed lists.
struct FormState {
    // Having a value is what makes the page an edit: it decides the title, the post address and
    // the id to exclude.
    std::optional<records::Invoice> stored;  // the edited invoice
    // On a copy this is set while stored stays empty, so the page shows the source's parties and
    // rows but posts to /invoices/new.
    std::optional<records::Invoice> source;  // the edited invoice or the copy source
    std::string type = "export";
    // Left empty when an edit is first opened, which tells render_form to read the header from
    // stored.
    Json form_values = Json::object();  // posted (refusal) or copied values
    Json items = Json::array(), packing = Json::array();
    Json party_values = Json::object();
    // Not owned. It points at a local of show_refused, which outlives the render_form call, and
    // stays null on a GET.
    const gst_fields::Form* posted_gst = nullptr;
    // ISO day for which a number is suggested; empty means today.
    std::string suggest_date;
    // Lets render_form read a missing checkbox value as unticked instead of as not yet set.
    bool refused = false;
    std::string error_field;  // the field a refusal names, marked and focused on the page
};

// Without a source every text is empty and the consignee box is unticked, so the template finds
// the same keys on a fresh form. The stored flag means "same", the page's flag means "different",
// hence the negation.
void party_values_from_source(FormState& st) {
    Json pv = Json::object();
    for (auto f : PARTY_FIELDS) pv[std::string(f)] = st.source ? party_field(*st.source, f) : std::string();
    pv["customer_id"] = st.source ? id_text(st.source->customer_id) : std::string();
    pv["consignee_id"] = st.source ? id_text(st.source->consignee_id) : std::string();
    pv["consignee_different"] = st.source ? !st.source->ship_to_same : false;
    st.party_values = std::move(pv);
}

// Builds the same keys as party_values_from_source. A browser sends "on" for a ticked box that has
// no value of its own and sends nothing for an unticked one, so anything but "on" counts as no
// separate consignee.
void party_values_from_post(FormState& st, const Posted& p) {
    Json pv = Json::object();
    for (auto f : PARTY_FIELDS) pv[std::string(f)] = p.f(std::string(f));
    pv["customer_id"] = p.f("customer_id");
    pv["consignee_id"] = p.f("consignee_id");
    pv["consignee_different"] = p.f("consignee_different") == "on";
    st.party_values = std::move(pv);
}

// The copied values: every invoice field not skipped, with the freight and
// insurance; never the rate or the status.
Json copied_values(const records::Invoice& src) {
    Json out = Json::object();
    for (const auto& f : INVOICE_FIELDS) {
        // A skipped field gets no key at all, so a starting value that render_form sets for it
        // survives the merge there.
        if (std::find(COPY_SKIP.begin(), COPY_SKIP.end(), f.name) != COPY_SKIP.end()) continue;
        out[std::string(f.name)] = src.*f.member;
    }
    out["freight"] = shown(src.freight.to_double());
    out["insurance"] = shown(src.insurance.to_double());
    return out;
}

// If chosen is not among the offered codes, no entry is marked selected. For a domestic invoice
// the list is cut down to INR.
Json currencies_json(const std::string& type, const std::string& chosen) {
    Json out = Json::array();
    for (const auto& c : vl::currencies()) {
        if (type == "domestic" && c.code != "INR") continue;
        out.push_back({{"code", c.code}, {"symbol", c.symbol}, {"selected", c.code == chosen}});
    }
    return out;
}

Json uqc_json() {
    Json out = Json::array();
    for (const auto& c : gst_codes::UQC) out.push_back({{"code", std::string(c.code)}, {"name", std::string(c.name)}});
    return out;
}

// The result points into rows, so that vector must stay alive and unchanged while it is used. An
// id that is not in the company's list, such as a forged or deleted one, gives null just as an
// empty id does.
const Row* find_by_id(const std::vector<Row>& rows, const std::string& id) {
    if (id.empty()) return nullptr;
    for (const auto& r : rows)
        if (r.s("id") == id) return &r;
    return nullptr;
}

// Expects type, party_values, items and packing to be set already. It also writes to st: each
// goods row gains a product_name.
Response render_form(Request& req, const Row& company, FormState& st) {
    Db& db = req.db();
    const int64_t company_id = company.i("id");
    auto custs = db.query("SELECT * FROM customers WHERE company_id = ? ORDER BY name, id", {company_id});
    auto consignees = db.query("SELECT * FROM consignees WHERE company_id = ? ORDER BY name, id", {company_id});
    // Archived products are fetched as well, so an old line still finds its product's name; the
    // archived flag below lets the page tell them apart.
    auto products = db.query(
        "SELECT id, name, category, hsn_code, unit, selling_price, is_active, barcode_code FROM products "
        "WHERE company_id = ? ORDER BY name, id",
        {company_id});

    // gv: the GST details values
    std::string cust_id = st.party_values.value("customer_id", "");
    std::string cons_id = st.party_values.value("consignee_id", "");
    const Row* cust = find_by_id(custs, cust_id);
    const Row* cons = find_by_id(consignees, cons_id);
    // On a refusal the posted GST form goes in along with the stored details. On a fresh form
    // there are no stored details, and cust and cons are null until a party is chosen.
    gst_fields::Form gv = gst_fields::form_values(
        st.source ? std::optional<std::string_view>(st.source->gst_details) : std::nullopt, company, cust, cons,
        st.posted_gst);

    // The header values the page shows: the posted or copied ones, else the
    // stored invoice, else a new invoice's starting values.
    Json v = Json::object();
    // Only an edit being opened comes here. A refused edit has posted values in form_values, so it
    // takes the other branch and the typed text is shown, not the stored one.
    if (st.stored && st.form_values.empty()) {
        const records::Invoice& s = *st.stored;
        for (const auto& f : INVOICE_FIELDS) v[std::string(f.name)] = s.*f.member;
        // A missing or zero rate is shown as an empty box, not as 0.
        v["exchange_rate"] = !s.exchange_rate || s.exchange_rate->is_zero() ? std::string()
                                                                             : shown(s.exchange_rate->to_double());
        v["exchange_rate_source"] = s.exchange_rate_source;
        v["exchange_rate_updated"] = s.exchange_rate_updated;
        v["freight"] = shown(s.freight.to_double());
        v["insurance"] = shown(s.insurance.to_double());
        v["include_signature"] = s.include_signature;
    } else {
        // starting values of a new invoice (the stored column defaults)
        v = {{"invoice_date", today_iso()},     {"currency", st.type == "domestic" ? "INR" : "USD"},
             {"pre_carriage", "N.A."},          {"place_of_receipt", "N.A."},
             {"terms", "CIF"},                  {"unit_of_measure", "Kg"},
             {"country_origin", "India"},       {"payment_terms", default_payment_terms(company)},
             {"freight", "0"},                  {"insurance", "0"},
             {"include_signature", true}};
        // Later values win key by key: a posted blank replaces a starting value, and a starting
        // value remains only where no key was posted or copied.
        for (auto& [k, val] : st.form_values.items()) v[k] = val;
        // An unticked box is not posted, so the starting true would tick it again after a refusal.
        // Here the presence of a posted value decides.
        if (st.refused) v["include_signature"] = !st.form_values.value("include_signature", "").empty();
    }
    // Set after the merge, so that a posted invoice_type cannot disagree with st.type, which the
    // rest of the page follows.
    v["invoice_type"] = st.type;
    // Overrides whatever currency was posted or copied, in step with the single entry
    // currencies_json offers.
    if (st.type == "domestic") v["currency"] = "INR";

    Json custs_j = Json::array();
    for (const auto& r : custs) {
        Json j = web::row_json(r);
        j["selected"] = r.s("id") == cust_id;
        custs_j.push_back(j);
    }
    Json cons_j = Json::array();
    for (const auto& r : consignees) {
        Json j = web::row_json(r);
        j["selected"] = r.s("id") == cons_id;
        cons_j.push_back(j);
    }
    Json prods_j = Json::array();
    std::map<std::string, std::string> product_names;
    for (const auto& r : products) {
        Json j = web::row_json(r);
        j["selling_price_text"] = shown(r.d("selling_price"));
        // A row without is_active counts as active.
        j["archived"] = r.i("is_active", 1) == 0;
        product_names[r.s("id")] = r.s("name");
        prods_j.push_back(j);
    }
    // Looking up an empty or unknown product id yields an empty name, so the key is present in
    // each row.
    for (auto& row : st.items) row["product_name"] = product_names[row.value("product", "")];

    Json gv_j = Json::object();
    for (const auto& [k, val] : gv) gv_j[k] = val;
    Json trans = Json::array();
    for (const auto& t : gst_fields::transporters(db, company_id))
        trans.push_back({{"name", t.name}, {"transporter_id", t.transporter_id}});

    // After a refusal the suggestion follows the typed date. It is only a proposal: write_invoice
    // settles the number later, inside its transaction.
    std::string suggest_date = st.suggest_date.empty() ? today_iso() : st.suggest_date;
    std::string suggested = invoice_store::suggest_number(db, company, suggest_date, st.type);
    bool editing = st.stored.has_value();
    // inv is null for new and copied invoices. Their exclude_id is 0, which number_check_view
    // treats as nothing to exclude.
    Json ctx = {{"inv", editing ? Json{{"id", st.stored->id}, {"invoice_no", st.stored->invoice_no}} : Json(nullptr)},
                {"editing", editing},
                {"custs", custs_j},
                {"consignees", cons_j},
                // Adding a consignee is the owner's right; staff pick or type one.
                {"can_add_consignee", is_company_owner(req, &company)},
                {"products", prods_j},
                {"invoice_type", st.type},
                {"is_export", st.type == "export"},
                {"is_domestic", st.type == "domestic"},
                {"gv", gv_j},
                {"transporters", trans},
                {"party_values", st.party_values},
                {"items", st.items},
                {"packing", st.packing},
                {"suggested", suggested},
                {"today", today_iso()},
                {"form_values", st.form_values},
                {"v", v},
                {"currencies", currencies_json(st.type, v.value("currency", ""))},
                {"exclude_id", editing ? st.stored->id : 0},
                {"error_field", st.error_field},
                {"action", editing ? "/invoices/" + std::to_string(st.stored->id) + "/edit" : "/invoices/new"},
                {"seller_state", std::string(text::trim(company.s("gst_state")))},
                {"blank_goods", {{"desc", ""}, {"qty", ""}, {"price", ""}, {"hsn", ""}, {"unit", "pcs"}, {"discount", ""},
                                 {"gst_rate", ""}, {"product", ""}, {"detail", ""}, {"uqc", ""}, {"product_name", ""}}},
                {"blank_packing", {{"marks", ""}, {"kind", ""}, {"desc", ""}, {"bundles", ""}, {"net", ""}, {"gross", ""}}},
                {"uqc_codes", uqc_json()},
                {"cancel_url", req.app().has_endpoint("invoices") ? req.app().url_for("invoices") : std::string("/")},
                {"page_title", translate(req, editing ? "Edit invoice"
                                              : st.type == "domestic" ? "New domestic invoice"
                                                                      : "New export invoice")}};
    return web::render(req, "invoice_form.html", ctx);
}

// ---------------------------------------------------------------- GET

Response show_form(Request& req, const Row& company, const std::optional<records::Invoice>& stored) {
    FormState st;
    st.stored = stored;
    const int64_t company_id = company.i("id");
    if (stored) {
        st.source = stored;
    } else {
        std::string copy = std::string(text::trim(req.query("copy")));
        // At most 18 digits, because any such number fits in 64 bits while a 19-digit one may make
        // stoll throw. Text that fails the test is ignored and a plain new form opens.
        bool whole = !copy.empty() && copy.size() < 19 &&
                     std::all_of(copy.begin(), copy.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Zero is ignored like bad text, but a well-formed id that is not one of the company's
        // invoices ends in 404.
        if (whole && std::stoll(copy) != 0) {
            records::Invoice src = owned_invoice(req, std::stoll(copy), company_id);
            web::flash(req,
                       "Copied from invoice " + text::clip(src.invoice_no) +
                           ". Check the date, the rates and the shipment details, then save.",
                       "info");
            // The values must be taken before src is moved into st.source, since its contents
            // cannot be relied on afterwards.
            st.form_values = copied_values(src);
            st.source = std::move(src);
        }
    }
    // The type in the address counts only on a fresh form, where anything other than "domestic"
    // means export.
    if (st.source)
        st.type = invoice_type_of(st.source, "");
    else
        st.type = req.query("type") == "domestic" ? "domestic" : "export";
    if (st.source) {
        for (const auto& l : st.source->lines) st.items.push_back(goods_json(l));
        for (const auto& p : st.source->packing) st.packing.push_back(packing_json(p));
    }
    party_values_from_source(st);
    return render_form(req, company, st);
}

// ---------------------------------------------------------------- POST

// The field a refusal is about, so the page can mark and focus it; a row
// sentence names the column (the page picks the first row that needs it).
std::string refused_field(const std::string& sentence) {
    static const std::pair<const char*, const char*> kFields[] = {
        {kNumberLength, "invoice_no"},     {kBadDate, "invoice_date"},          {kBadCurrency, "currency"},
        {kBadRate, "exchange_rate"},       {kBadCustomer, "customer_id"},       {kNeedStates, "bill_to_state"},
        {kBadConsignee, "consignee_id"},   {kNegativeCharges, "freight"},       {kRowCount, "item_qty"},
        {kNegativeRow, "item_qty"},        {kGoodsValues, "item_qty"},          {kDetailLong, "item_detail"},
        {kBadProduct, "item_product"},     {kInactiveProduct, "item_product"},  {kBadHsn, "item_hsn"},
        {kBadUnit, "item_unit"},           {kBadDiscount, "item_discount"},     {kBadGstRate, "item_gst_rate"},
        {kGstStates, "bill_to_state"},     {kPackingValues, "pk_net"},          {kPackingWeights, "pk_net"},
        {kPackingMarks, "pk_marks"},
    };
    for (const auto& [text, field] : kFields)
        if (sentence == text) return field;
    // The numbering's own sentences ("Bill number ... already exists ...").
    if (sentence.rfind("Bill number", 0) == 0 || sentence.rfind("A bill number", 0) == 0) return "invoice_no";
    return "";
}

// A field given by a FieldError wins; an empty one falls back to looking up the sentence.
Response show_refused(Request& req, const Row& company, const std::optional<records::Invoice>& stored,
                      const Posted& posted, const std::string& sentence, const std::string& field = {}) {
    web::flash(req, sentence, "error");
    FormState st;
    st.error_field = field.empty() ? refused_field(sentence) : field;
    st.stored = stored;
    // For a new invoice both stay empty, even if it began as a copy, and the page is rebuilt from
    // the post.
    st.source = stored;
    st.refused = true;
    st.type = invoice_type_of(stored, posted.f("invoice_type"));
    // Row lists are left out because items and packing carry them, and names with a leading
    // underscore are not echoed. If a name occurs twice, the first value stays.
    for (const auto& [k, val] : posted.raw)
        if (k.rfind("item_", 0) != 0 && k.rfind("pk_", 0) != 0 && k[0] != '_' && !st.form_values.contains(k))
            st.form_values[k] = std::string(text::trim(val));
    st.items = posted_rows(posted, GOODS_LISTS);
    st.packing = posted_packing(posted);
    party_values_from_post(st, posted);
    // Held in a local because FormState keeps only a pointer; it has to live until render_form
    // returns.
    gst_fields::Form gst = posted.gst_form();
    st.posted_gst = &gst;
    // The typed date is rewritten in ISO form, so 5 April 2025 becomes 2025-04-05. If either
    // parser rejects it, suggest_date stays empty and today is used.
    if (auto day = gst_fields::parse_form_date(posted.f("invoice_date"))) {
        char iso[16];
        std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", int(day->year()), unsigned(day->month()),
                      unsigned(day->day()));
        if (bill_numbers::parse_day(iso)) st.suggest_date = iso;
    }
    return render_form(req, company, st);
}

// The write, all in one immediate transaction begun before the numbers in use
// are read. Any UserError leaves the database as it was.
int64_t write_invoice(Request& req, const Row& company, const std::optional<records::Invoice>& stored,
                      CheckedHeader& h, const Posted& posted) {
    Db& db = req.db();
    const int64_t company_id = company.i("id");
    // Immediate asks for the write lock at the start, so two saves cannot both read the same
    // number as free and then both store it.
    Transaction tx(db, Transaction::Immediate);
    const std::string& typed = h.fields["invoice_no"];
    const std::string& date = h.fields["invoice_date"];
    std::string number;
    // A new invoice takes its number here. An edit takes one only if the number changed after
    // normalising, and passes its own id along; a mere change of spelling is kept as typed without
    // taking a number.
    if (!stored)
        number = invoice_store::take_number(db, company, date, h.type, typed);
    else if (bill_numbers::normalise(typed) != bill_numbers::normalise(stored->invoice_no))
        number = invoice_store::take_number(db, company, date, h.type, typed, stored->id);
    else
        number = typed;

    // Every row is checked before anything is written.
    CheckedLines lines = check_lines(db, company_id, stored ? std::optional<int64_t>(stored->id) : std::nullopt,
                                     posted, h.seller_state, h.buyer.state);
    records::Invoice draft = draft_of(h, number, std::move(lines));
    {
        // Freight 10, insurance 5, round-off -0.25 and one line of 100.25 with tax 18 give 133.00.
        // A line without a taxable value adds only its tax. The guard runs before the store calls,
        // so a total it refuses is not written.
        Decimal total = draft.freight + draft.insurance + draft.round_off;
        for (const auto& l : draft.lines) total += l.taxable_value.value_or(Decimal()) + l.tax();
        numcheck::guard_total(Number(total.to_double()), "The invoice total", Number(h.rate.rate));
    }
    int64_t id = 0;
    if (stored) {
        id = stored->id;
        draft.updated_by = session_user_id(req);
        draft.updated_at = edit_time_now();
        invoice_store::replace(db, company_id, id, draft);
    } else {
        // A user id of 0 leaves created_by unset instead of storing 0.
        if (int64_t user = session_user_id(req)) draft.created_by = user;
        id = invoice_store::create(db, company_id, draft);
    }
    // Done before the commit, so the remembered GST details are kept together with the invoice or
    // not at all.
    gst_fields::remember(db, company, h.gst, h.customer_id, h.consignee_id, h.buyer.gst);
    tx.commit();
    return id;
}

// Header errors are answered before a transaction is opened. In both steps FieldError is handled
// ahead of UserError because it names its field; other exceptions pass through to the caller.
Response save(Request& req, const Row& company, const std::optional<records::Invoice>& stored) {
    Posted posted = read_posted(req);
    CheckedHeader h;
    try {
        h = check_header(req, posted, company, stored);
    } catch (const FieldError& e) {
        return show_refused(req, company, stored, posted, e.what(), e.field);
    } catch (const UserError& e) {
        return show_refused(req, company, stored, posted, e.what());
    }
    int64_t id = 0;
    try {
        // When this throws, its transaction has already ended by the time a handler runs, so the
        // refused page reads the database without the failed write.
        id = write_invoice(req, company, stored, h, posted);
    } catch (const FieldError& e) {
        return show_refused(req, company, stored, posted, e.what(), e.field);
    } catch (const UserError& e) {
        return show_refused(req, company, stored, posted, e.what());
    }
    // Reached only after the commit. The GST readiness message therefore cannot stop the save, and
    // the redirect keeps a page reload from posting the invoice again.
    web::flash(req, kSaved, "ok");
    flash_gst_readiness(req, "invoice", id);
    if (req.app().has_endpoint("invoice_view")) return web::redirect_to(req, "invoice_view", {{"iid", id}});
    return web::redirect("/invoices/" + std::to_string(id));
}

// Ownership and the right to edit are checked before the method is looked at, so they hold for
// opening the page and for saving alike. Without iid, stored stays empty and the request is for a
// new invoice.
Response form_view(Request& req) {
    Row company = need_company(req);
    std::optional<records::Invoice> stored;
    if (req.view_args().count("iid")) {
        stored = owned_invoice(req, req.arg_int("iid"), company.i("id"));
        require_bill_editor(req, stored->created_by, &company);
    }
    if (req.method() == "POST") return save(req, company, stored);
    return show_form(req, company, stored);
}

// ---------------------------------------------------------------- number check

Response number_check_view(Request& req) {
    Row company = need_company(req);
    std::string series = req.query("series");
    // The series also picks the store whose numbers are searched, so an unknown one is refused
    // before any look-up.
    if (series != "export" && series != "domestic" && series != "purchase")
        return Response::json_error(kBadSeries, 400);
    auto day = bill_numbers::parse_day(req.query("date"));
    std::optional<int64_t> exclude;
    std::string ex(text::trim(req.query("exclude")));
    // Same digit limit as for the copy id. Bad text or 0 excludes nothing and is not an error.
    if (!ex.empty() && ex.size() < 19 && std::all_of(ex.begin(), ex.end(), [](char c) { return c >= '0' && c <= '9'; }))
        if (int64_t v = std::stoll(ex); v != 0) exclude = v;
    std::string number(text::trim(req.query("number")));
    Db& db = req.db();
    const bill_numbers::NumberScope& scope =
        series == "purchase" ? purchase_store::number_scope() : invoice_store::number_scope();
    // A blank number is reported as not existing, without a query.
    bool exists = !number.empty() && bill_numbers::number_exists(db, scope, company.i("id"), series, number, exclude);
    // A missing or unreadable date falls back to today. The suggestion is returned whether or not
    // the number exists, and nothing is reserved by asking.
    std::string suggested = bill_numbers::suggest(db, scope, company, series, day ? *day : bill_numbers::today());
    return Response::json({{"exists", exists}, {"suggested", suggested}});
}

}  // namespace

}  // namespace vl::invoices
