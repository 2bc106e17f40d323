// Tables written: sales_bills, sales_bill_items, purchase_bills; stock and
// the GST masters through their own rooms.
#include "documents/sales_bills/form/bill_form.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/money/numcheck.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/forms.h"
#include "core/web/row_json.h"
#include "documents/invoices/form/invoice_form.h"
#include "documents/parties/party_checks.h"
#include "records/products/product_store.h"
#include "documents/stock/bill_kinds.h"
#include "records/stock/stock_movements.h"
#include "gst/details/gst_details.h"

namespace vl::sales_bills {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared early so that the route registration below can name it; the body stands at the end,
// after the helpers it calls.
Response form_view(Request& req);

}  // namespace

// Both addresses share one handler, which tells a new bill from an edit by whether the address
// carries a bid.
void register_bill_form_routes(web::App& app) {
    app.route("GET,POST", "/bills/<kind>/new", "bill_form", web::Member, form_view);
    // One endpoint name belongs to one pattern: the edit address has its own.
    app.route("GET,POST", "/bills/<kind>/<int:bid>/edit", "bill_edit", web::Member, form_view);
}

namespace {

// The columns the two forms share, posted under their own names.
constexpr std::string_view kPlaceFields[] = {"bill_to_address", "bill_to_country", "bill_to_state", "bill_to_city",
                                             "bill_to_gst",     "bill_to_email",   "ship_to_address",
                                             "ship_to_country", "ship_to_state",   "ship_to_city"};

std::string trimmed_field(std::string_view s) { return std::string(text::trim(s)); }

// Minus zero compares equal to 0, so it is swapped for plain 0.0 and the form does not show "-0".
std::string shown(double v) { return shortest_text(v == 0 ? 0.0 : v); }

std::string today_iso() {
    auto d = bill_numbers::today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

// A whole number as people type it: optional sign, digits.
std::optional<int64_t> whole_field(std::string_view raw) {
    // Eighteen digits are the most that surely fit int64, so std::stoll cannot overflow. "-" alone
    // and "12a" give nullopt, which the callers turn into their own refusal.
    std::string t = trimmed_field(raw);
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i >= t.size() || t.size() - i > 18) return std::nullopt;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(t);
}


Json kind_json(const stock::BillKind& k) {
    return {{"kind", k.kind}, {"table", k.table}, {"title", k.title}, {"one", k.one}, {"party_label", k.party_label}};
}

// The kind of the address; a purchase bill is for the owner and accountants.
const stock::BillKind& kind_for(Request& req, const Row& company) {
    // An unknown kind stops here, before the owner check, so the rest of the form deals with known
    // kinds only.
    const stock::BillKind& k = stock::kind_or_404(req.arg("kind"));
    if (k.kind == "purchase" && !is_company_owner(req, &company)) web::abort(403, kOwnerOnly);
    return k;
}

// ---------------------------------------------------------------- page values

// The bill being edited: a sales bill as its record (its header; its
// lines are read for the form alone), or an older purchase bill's record.
struct Stored {
    // form_view fills at most one of the two, by the kind in the address; both stay empty for a
    // new bill. Call id() only after testing the object, since with neither set it would read an
    // empty optional.
    std::optional<records::SalesBill> sale;
    std::optional<records::PurchaseBill> purchase;
    explicit operator bool() const { return sale || purchase; }
    int64_t id() const { return sale ? sale->id : purchase->id; }
};

// Everything render_form draws from, whether the source is a stored bill, a refused post or a
// blank start. posted_gst is set only after a refusal, and then the GST fields get the posted
// values as well as the saved ones.
struct FormState {
    Stored stored;
    Json values = Json::object();
    Json items = Json::array();
    Json taxes = Json::array();
    std::optional<gst_fields::Form> posted_gst;
};

// No id becomes an empty string, the same text a form posts when nothing is picked, so ids can be
// compared as text when the lists are drawn.
std::string id_text(const std::optional<int64_t>& id) { return id ? std::to_string(*id) : std::string(); }

// The keys must match those of blank_item and posted_items, since the page draws rows from all
// three. product_name is absent here because render_form adds it to every row.
Json item_json(const records::SalesBillLine& l) {
    return {{"desc", l.description},
            {"detail", l.detail},
            {"hsn", l.hsn_code},
            {"qty", shown(l.quantity)},
            {"unit", l.unit},
            {"rate", shown(l.rate)},
            {"disc", shown(l.discount_percent)},
            {"gst", shown(l.gst_rate)},
            {"product", id_text(l.product_id)},
            {"uqc", l.uqc}};
}

Json blank_item() {
    return {{"desc", ""}, {"detail", ""}, {"hsn", ""},     {"qty", ""}, {"unit", ""}, {"rate", ""},
            {"disc", ""}, {"gst", ""},    {"product", ""}, {"uqc", ""}, {"product_name", ""}};
}
Json blank_tax() { return {{"name", ""}, {"rate", ""}}; }

// The posted rows, one per place up to the longest list, blank rows kept.
Json posted_items(const Posted& p) {
    // Pairs each posted list with the key the page reads. The unit code is an ordinary column
    // here, although the row check leaves it out of its count.
    static constexpr std::pair<std::string_view, const char*> kCols[] = {
        {"si_desc", "desc"}, {"si_detail", "detail"}, {"si_hsn", "hsn"},  {"si_qty", "qty"},         {"si_unit", "unit"},
        {"si_rate", "rate"}, {"si_disc", "disc"},     {"si_gst", "gst"},  {"si_product", "product"}, {"si_uqc", "uqc"}};
    std::vector<std::vector<std::string>> lists;
    size_t n = 0;
    for (const auto& [name, key] : kCols) {
        lists.push_back(p.list(name));
        n = std::max(n, lists.back().size());
    }
    Json rows = Json::array();
    for (size_t i = 0; i < n; ++i) {
        Json r = Json::object();
        // Lists of unequal length are what the row check refuses, so they must still be drawn: a
        // place missing from a shorter list becomes an empty string.
        for (size_t c = 0; c < lists.size(); ++c) r[kCols[c].second] = i < lists[c].size() ? lists[c][i] : "";
        rows.push_back(r);
    }
    return rows;
}

Json posted_taxes(const Posted& p) {
    auto names = p.list("tax_name"), rates = p.list("tax_rate");
    Json rows = Json::array();
    // Runs to the longer of the two lists, so a name without a rate, or a rate without a name,
    // goes back to the page.
    for (size_t i = 0; i < std::max(names.size(), rates.size()); ++i)
        rows.push_back({{"name", i < names.size() ? names[i] : ""}, {"rate", i < rates.size() ? rates[i] : ""}});
    return rows;
}

// The values a new bill starts with.
Json starting_values() {
    // This is also the list of fields that posted_values reads back. A field left out here would
    // be lost when a refused form is shown again. Its type matters too: strings are refilled in a
    // loop, the two booleans by hand.
    Json v = {{"bill_no", ""},      {"bill_date", today_iso()}, {"currency", "INR"}, {"quantity", "0"},
              {"unit_price", "0"},  {"other_charges", "0"},     {"party_id", ""},    {"product_id", ""},
              {"description", ""},  {"notes", ""},              {"ship_to_same", false},
              {"include_signature", true}};
    for (auto f : kPlaceFields) v[std::string(f)] = "";
    for (auto f : SALES_BILL_TEXT_FIELDS) v[std::string(f)] = "";
    return v;
}

// A stored sales bill's values, from its record.
Json stored_values(const records::SalesBill& b) {
    // Starting from the blank set keeps every key the page expects, including those a sales bill
    // has no value for, such as quantity and product_id.
    Json v = starting_values();
    v["bill_no"] = b.bill_no;
    v["bill_date"] = b.bill_date;
    v["currency"] = b.currency;
    v["description"] = b.description;
    v["notes"] = b.notes;
    // Pointers into the record, which outlives this list, so no text is copied on the way.
    const std::pair<const char*, const std::string*> places[] = {
        {"bill_to_address", &b.bill_to.address}, {"bill_to_country", &b.bill_to.country},
        {"bill_to_state", &b.bill_to.state},     {"bill_to_city", &b.bill_to.city},
        {"bill_to_gst", &b.bill_to.gst},         {"bill_to_email", &b.bill_to.email},
        {"ship_to_address", &b.ship_to.address}, {"ship_to_country", &b.ship_to.country},
        {"ship_to_state", &b.ship_to.state},     {"ship_to_city", &b.ship_to.city}};
    for (const auto& [name, value] : places) v[name] = *value;
    v["other_charges"] = shown(b.other_charges.to_double());
    v["ship_to_same"] = b.ship_to_same;
    v["party_id"] = id_text(b.customer_id);
    // The order must follow SALES_BILL_TEXT_FIELDS, as values are matched by position. The assert
    // below catches a wrong count but not two swapped entries, which would put one field's text
    // under another's name.
    const std::string* texts[] = {&b.salesperson,     &b.delivery_note,     &b.payment_terms,   &b.reference_no,
                                  &b.other_reference, &b.buyer_order_no,    &b.buyer_order_date, &b.dispatch_doc_no,
                                  &b.delivery_note_date, &b.dispatched_through, &b.destination, &b.lr_no,
                                  &b.vehicle_no,      &b.terms};
    static_assert(std::size(texts) == sales_bill_store::kTextCount);
    for (size_t i = 0; i < sales_bill_store::kTextCount; ++i) v[std::string(SALES_BILL_TEXT_FIELDS[i])] = *texts[i];
    v["include_signature"] = b.include_signature;
    return v;
}

// A stored older purchase bill's values, from its record.
Json stored_values(const records::PurchaseBill& b) {
    // The sales-only text fields keep their blank start, as a purchase bill record fills none of
    // them.
    Json v = starting_values();
    v["bill_no"] = b.bill_no;
    v["bill_date"] = b.bill_date;
    v["currency"] = b.currency;
    v["description"] = b.description;
    v["notes"] = b.notes;
    // Bills kept before the bill-to block existed have only the supplier copies.
    auto or_supplier = [](const std::string& own, const std::string& supplier) { return own.empty() ? supplier : own; };
    // Holds strings, not pointers as the sales version does, because or_supplier returns a new
    // string that would be gone by the time of the loop.
    const std::pair<const char*, std::string> places[] = {
        {"bill_to_address", or_supplier(b.bill_to.address, b.supplier_address)},
        {"bill_to_country", b.bill_to.country},
        {"bill_to_state", b.bill_to.state},
        {"bill_to_city", b.bill_to.city},
        {"bill_to_gst", or_supplier(b.bill_to.gst, b.supplier_gst)},
        {"bill_to_email", or_supplier(b.bill_to.email, b.supplier_email)},
        {"ship_to_address", b.ship_to.address},
        {"ship_to_country", b.ship_to.country},
        {"ship_to_state", b.ship_to.state},
        {"ship_to_city", b.ship_to.city}};
    for (const auto& [name, value] : places) v[name] = value;
    v["other_charges"] = shown(b.other_charges);
    v["ship_to_same"] = b.ship_to_same;
    v["party_id"] = id_text(b.supplier_id);
    v["product_id"] = id_text(b.product_id);
    v["quantity"] = shown(b.quantity);
    v["unit_price"] = shown(b.unit_price);
    return v;
}

Json posted_values(const Posted& p) {
    // Only the keys and types of the starting values matter here. Each text is overwritten by what
    // was posted, and a field that was not posted turns blank instead of keeping its default such
    // as "INR" or today's date.
    Json v = starting_values();
    for (auto& [key, value] : v.items())
        if (value.is_string()) value = p.f(key);
    // An unticked box posts nothing, so both flags are set outright; otherwise include_signature
    // would fall back to its starting true. The signature counts by its presence alone, the
    // ship-to box by the value "on".
    v["ship_to_same"] = p.f("ship_to_same") == "on";
    v["include_signature"] = p.has("include_signature");
    return v;
}

Json currencies_json(const std::string& chosen) {
    Json out = Json::array();
    for (const auto& c : vl::currencies())
        out.push_back({{"code", c.code}, {"symbol", c.symbol}, {"selected", c.code == chosen}});
    return out;
}

Response render_form(Request& req, const Row& company, const stock::BillKind& k, FormState& st) {
    Db& db = req.db();
    const int64_t company_id = company.i("id");
    const bool sales = k.kind == "sales";
    const std::string party_id = st.values.value("party_id", "");
    // The table follows the kind, and the company filter keeps other companies' parties off the
    // page.
    auto parties = db.query(sales ? "SELECT * FROM customers WHERE company_id = ? ORDER BY name, id"
                                  : "SELECT * FROM suppliers WHERE company_id = ? ORDER BY name, id",
                            {company_id});
    Json parties_j = Json::array();
    // Points into the parties rows, so that result must stay alive and unchanged until form_values
    // has used it below. It stays null when no party is chosen or the id is not in this company's
    // list.
    const Row* party = nullptr;
    for (const auto& r : parties) {
        Json j = web::row_json(r);
        j["selected"] = r.s("id") == party_id;
        if (r.s("id") == party_id) party = &r;
        parties_j.push_back(j);
    }
    Json products_j = Json::array();
    std::map<std::string, std::string> product_names;
    const std::string product_id = st.values.value("product_id", "");
    // Archived products are read as well and marked as such, so a bill that already uses one can
    // still show it by name.
    for (const auto& r : db.query("SELECT id, name, category, unit, hsn_code, purchase_price, selling_price, "
                                  "is_active FROM products WHERE company_id = ? ORDER BY name, id",
                                  {company_id})) {
        Json j = web::row_json(r);
        j["purchase_price_text"] = shown(r.d("purchase_price"));
        j["selling_price_text"] = shown(r.d("selling_price"));
        j["archived"] = r.i("is_active", 1) == 0;
        j["selected"] = r.s("id") == product_id;
        product_names[r.s("id")] = r.s("name");
        products_j.push_back(j);
    }
    // The page gets at least one row to type in, even for a new bill or a post without rows.
    if (st.items.empty()) st.items.push_back(blank_item());
    // The map's [] gives an empty name for a blank id or one that is not in this company's list,
    // so a posted id of any shape can be drawn.
    for (auto& item : st.items) item["product_name"] = product_names[item.value("product", "")];
    if (st.taxes.empty()) st.taxes.push_back(blank_tax());

    Json gv_j = Json::object();
    Json transporters = Json::array();
    if (sales) {
        // A view into the record held by st, valid while st.stored is left alone. A new bill
        // passes nullopt, meaning there are no saved details.
        const std::optional<std::string_view> saved =
            st.stored.sale ? std::optional<std::string_view>(st.stored.sale->gst_details) : std::nullopt;
        // Brings together the saved details, the company, the chosen party and, after a refusal,
        // the posted g_ fields. The party must therefore be found before this call.
        gst_fields::Form gv =
            gst_fields::form_values(saved, company, party, nullptr, st.posted_gst ? &*st.posted_gst : nullptr);
        for (const auto& [key, val] : gv) gv_j[key] = val;
        for (const auto& t : gst_fields::transporters(db, company_id))
            transporters.push_back({{"name", t.name}, {"transporter_id", t.transporter_id}});
    }
    Json uqc = Json::array();
    for (const auto& c : gst_codes::UQC) uqc.push_back({{"code", std::string(c.code)}, {"name", std::string(c.name)}});

    // Decides the title and the address the form posts to. A refused edit keeps its stored bill,
    // so sending it again goes to the same bill and does not create a second one.
    const bool editing = static_cast<bool>(st.stored);
    const std::string kind(k.kind);
    const std::string list_url = "/bills/" + kind;
    Json ctx = {{"kind", kind},
                {"k", kind_json(k)},
                {"is_sales", sales},
                {"is_purchase", !sales},
                {"row", st.stored.purchase ? Json{{"bill_no", st.stored.purchase->bill_no}}
                        : st.stored.sale   ? Json{{"bill_no", st.stored.sale->bill_no}}
                                           : Json(nullptr)},
                {"editing", editing},
                {"parties", parties_j},
                {"products", products_j},
                {"values", st.values},
                {"gv", gv_j},
                {"transporters", transporters},
                {"sale_items", st.items},
                {"tax_rows", st.taxes},
                {"blank_item", blank_item()},
                {"blank_tax", blank_tax()},
                {"location_url", req.app().has_endpoint("locations_data") ? req.app().url_for("locations_data")
                                                                          : std::string()},
                {"today", today_iso()},
                {"currencies", currencies_json(st.values.value("currency", "INR"))},
                {"uqc_codes", uqc},
                {"seller_state", trimmed_field(company.s("gst_state"))},
                {"action", editing ? list_url + "/" + std::to_string(st.stored.id()) + "/edit" : list_url + "/new"},
                {"cancel_url", list_url},
                {"page_title", translate(req, editing ? (sales ? "Edit sales bill" : "Edit purchase bill")
                                                      : (sales ? "New sales bill" : "New purchase bill"))}};
    return web::render(req, "bill_form.html", ctx);
}

// ---------------------------------------------------------------- GET

Response show_form(Request& req, const Row& company, const stock::BillKind& k, const Stored& stored) {
    FormState st;
    st.stored = stored;
    if (stored.sale) {
        // Read whole now: its lines, and a fault in its stored figures shows here.
        const auto bill = sales_bill_store::find(req.db(), stored.sale->id, company.i("id"));
        // The bill was found a moment ago in form_view, but this is a second read and may come
        // back empty, for instance if the bill was deleted in between.
        if (!bill) web::abort(404);
        st.values = stored_values(*bill);
        for (const auto& l : bill->lines) st.items.push_back(item_json(l));
    } else if (stored.purchase) {
        st.values = stored_values(*stored.purchase);
        // A purchase bill keeps its taxes as JSON text in its own record, so no second read is
        // needed, unlike a sales bill's lines.
        for (const auto& t : sales_bill_store::stored_tax_rows(Value(stored.purchase->taxes_json)))
            st.taxes.push_back({{"name", t.name}, {"rate", shown(t.rate)}});
    } else {
        // Neither record is set, so this is a new bill; render_form adds the first blank item and
        // tax row.
        st.values = starting_values();
    }
    return render_form(req, company, k, st);
}

// ---------------------------------------------------------------- POST

Response show_refused(Request& req, const Row& company, const stock::BillKind& k, const Stored& stored,
                      const Posted& posted, const std::string& sentence) {
    // Flashed before the page is drawn, so that the refusal can appear on the very page that shows
    // the form again.
    web::flash(req, sentence, "error");
    FormState st;
    st.stored = stored;
    // Values, rows and taxes come from the post and not from the stored bill, so the user's typing
    // survives the refusal.
    st.values = posted_values(posted);
    st.items = posted_items(posted);
    st.taxes = posted_taxes(posted);
    // Collected by the same rule as in write_bill, where the first value of a repeated g_ key
    // wins, so the page shows the values that were checked.
    gst_fields::Form gst;
    for (const auto& [key, val] : posted.raw)
        if (key.rfind("g_", 0) == 0 && !gst.count(key)) gst[key] = val;
    st.posted_gst = std::move(gst);
    return render_form(req, company, k, st);
}

using sales_bill_store::Place;

// Checks and writes the bill; returns its id. Everything runs in one
// immediate transaction begun before the number in use is looked up, so a
// refusal anywhere leaves every table as it was.
int64_t write_bill(Request& req, const Row& company, const stock::BillKind& k, const Stored& stored,
                   const Posted& posted) {
    Db& db = req.db();
    const int64_t company_id = company.i("id");
    const bool sales = k.kind == "sales";
    // Empty for a new bill. Both the number check and the row check use it to tell an edit from a
    // new bill.
    const std::optional<int64_t> bill_id = stored ? std::optional<int64_t>(stored.id()) : std::nullopt;
    Transaction tx(db, Transaction::Immediate);

    // 1-2. The number.
    const std::string bill_no = posted.f("bill_no");
    // Counts characters, not bytes, so a number in a non-Latin script gets the same 80 places. f()
    // has already trimmed it, so spaces alone count as empty.
    const size_t number_chars = text::char_count(bill_no);
    if (number_chars < 1 || number_chars > 80) throw UserError(kNumberLength);
    if (!bill_numbers::number_names_a_file(bill_no)) throw UserError(bill_numbers::kNumberNamesNoFile);
    if (sales) {
        // An edit passes its own id so that keeping its number is not a clash; a new bill passes
        // 0. Purchase bill numbers are not looked up.
        if (sales_bill_store::number_taken(db, company_id, bill_no, bill_id.value_or(0)))
            throw UserError(number_taken(bill_no));
    }
    // 3. The date, stored in its plain ISO form.
    auto day = gst_fields::parse_form_date(posted.f("bill_date"));
    if (!day) throw UserError(kBadDate);
    char bill_date[16];
    std::snprintf(bill_date, sizeof bill_date, "%04d-%02u-%02u", int(day->year()), unsigned(day->month()),
                  unsigned(day->day()));
    // 4. The currency.
    const std::string currency = posted.f("currency");
    // The code must match one in the list exactly, so a blank or lower-case code is refused.
    bool known = false;
    for (const auto& c : vl::currencies()) known = known || c.code == currency;
    if (!known) throw UserError(kBadCurrency);
    // 5. Lengths.
    std::string description = posted.f("description");
    const std::string notes = posted.f("notes");
    if (text::char_count(description) > 500 || text::char_count(notes) > 4000) throw UserError(kTextTooLong);
    // 6-8. The amounts.
    const double quantity = sales ? 0.0 : number_value(posted.f("quantity"), "Quantity");
    // A sales bill has its quantities and prices in its rows, so the single-product fields are not
    // read and count as 0 in the checks below.
    const double unit_price = sales ? 0.0 : number_value(posted.f("unit_price"), "Unit price");
    const double other_charges = number_value(posted.f("other_charges"), "Other charges");
    if (quantity < 0 || unit_price < 0 || other_charges < 0) throw UserError(kNegative);
    numcheck::guard(Number(quantity), Number(unit_price), "This bill");
    numcheck::guard_value(Number(other_charges), "Other charges");
    // 9. A purchase bill's product.
    std::optional<int64_t> product_id;
    // A purchase bill may go without a product; only an id that was actually sent is checked.
    if (!sales && !posted.f("product_id").empty()) {
        auto id = whole_field(posted.f("product_id"));
        if (!id) throw UserError(kBadProduct);
        auto p = product_store::find(db, company_id, *id);
        // An archived product may stay on the bill that already names it, but cannot be newly
        // chosen. For a new bill this is false.
        const bool already = stored.purchase && stored.purchase->product_id == *id;
        if (!p || (!p->active && !already)) throw UserError(kInactiveProduct);
        product_id = p->id;
        if (description.empty()) description = p->name;
    }
    // 10. A purchase bill's tax rows.
    std::vector<sales_bill_store::TaxRow> taxes;
    // The rates are added together, not compounded, and apply to the other charges too. With
    // quantity 10, price 50, charges 100 and taxes of 18 and 2 percent, the total checked is (500
    // + 100) * 1.20 = 720.
    if (!sales) {
        taxes = tax_rows_from_form(posted);
        double tax_percent = 0;
        for (const auto& t : taxes) tax_percent += t.rate;
        numcheck::guard_total(Number((quantity * unit_price + other_charges) * (1 + tax_percent / 100)),
                              "The bill total");
    }
    // 11. The party.
    std::optional<int64_t> party_id;
    std::optional<Row> party;
    // The id is looked up within this company, among customers or suppliers by kind. party and
    // party_id are set together or not at all.
    if (!posted.f("party_id").empty()) {
        auto id = whole_field(posted.f("party_id"));
        if (!id) throw UserError(kBadParty);
        party = own_row(req, sales ? "customers" : "suppliers", *id, company_id);
        party_id = id;
    }
    // A sales bill may go without a saved customer, but a purchase bill takes its supplier name
    // from the party row below.
    if (!sales && !party_id) throw UserError(kNeedSupplier);
    // 12-15. Bill to and ship to.
    const std::string location_data = req.app().settings().config.LOCATION_DATA.string();
    // The location check reads its fields through this function, so one check serves both blocks,
    // told apart by the prefix "bill_to" or "ship_to".
    auto read = [&posted](const std::string& name) { return posted.f(name); };
    auto bill_loc = invoices::validated_bill_location_fields(read, "bill_to", location_data);
    Place bill_to{bill_loc.address, bill_loc.country, bill_loc.state, bill_loc.city};
    const std::string bill_to_gst = parties::validated_gst(posted.f("bill_to_gst"), "Bill To GST number");
    // Put in lower case before the checks, so the text that is checked is the text that is stored.
    const std::string bill_to_email = text::ascii_lower(posted.f("bill_to_email"));
    if (text::char_count(bill_to_email) > 254) throw UserError(kEmailTooLong);
    if (!bill_to_email.empty() && !web::email_address(bill_to_email)) throw UserError(kBadEmail);
    const bool ship_same = posted.f("ship_to_same") == "on";
    // With the box ticked the posted ship-to fields are not looked at, and a leftover error in
    // them cannot stop the save.
    Place ship_to = bill_to;
    if (!ship_same) {
        auto loc = invoices::validated_bill_location_fields(read, "ship_to", location_data);
        ship_to = {loc.address, loc.country, loc.state, loc.city};
    }
    // 16-17. A sales bill's rows, texts and GST details, and writing.
    int64_t id = 0;
    if (sales) {
        sales_bill_store::SalesBillDraft d;
        // Needs the bill-to state as validated above, since comparing it with the company's state
        // decides the tax split of each row. Moving this before the address check would leave only
        // the raw posted state to compare.
        d.lines = sales_lines_from_form(db, company_id, bill_id, posted, trimmed_field(company.s("gst_state")),
                                        bill_to.state);
        const SalesTotals t = sales_totals(d.lines, other_charges, currency);
        // Single rows are guarded as they are read, but many large rows can add up to too much, so
        // the sum is checked again.
        numcheck::guard_total(Number(t.grand_total.to_double()), "The bill total");
        for (size_t i = 0; i < sales_bill_store::kTextCount; ++i) {
            // Longer texts are cut to 200 characters without a message, unlike the description and
            // notes, which are refused.
            std::string value(text::cut_chars(posted.f(SALES_BILL_TEXT_FIELDS[i]), 200));
            // The result replaces the typed text, so what is stored is the form check_vehicle
            // returns.
            if (SALES_BILL_TEXT_FIELDS[i] == "vehicle_no") value = gst_fields::check_vehicle(value);
            d.texts[i] = std::move(value);
        }
        gst_fields::Form form;
        // Keeps the first value of a repeated key, as Posted::f does.
        for (const auto& [key, val] : posted.raw)
            if (key.rfind("g_", 0) == 0 && !form.count(key)) form[key] = val;
        // Uses the validated states of both places, so it has to come after the ship-to block is
        // settled.
        const gst_fields::GstDetails gst = gst_fields::parse(form, "sales_bill", bill_to.state, ship_to.state);
        d.bill_no = bill_no;
        d.bill_date = bill_date;
        d.currency = currency;
        d.notes = notes;
        d.customer_id = party_id;
        d.other_charges = other_charges;
        d.bill_to = bill_to;
        d.ship_to = ship_to;
        d.bill_to_gst = bill_to_gst;
        d.bill_to_email = bill_to_email;
        d.ship_to_same = ship_same;
        d.items_subtotal = t.items_subtotal;
        d.round_off = t.round_off;
        d.grand_total = t.grand_total;
        d.include_signature = posted.has("include_signature");
        d.gst_details = gst_fields::dumps(gst);
        // An edit writes over the bill under its own id, while a new one gets its id from the
        // store. The user is passed only on creation; stamp_edit names the editor of a change.
        if (stored) {
            id = *bill_id;
            sales_bill_store::replace(db, company_id, id, d);
        } else {
            id = sales_bill_store::create(db, company_id, session_user_id(req), d);
        }
        // Runs before the commit, on the same connection, so remembered details are kept only if
        // the bill itself is.
        gst_fields::remember(db, company, gst, party_id, std::nullopt, bill_to_gst);
    } else {
        sales_bill_store::PurchaseBillDraft d;
        d.bill_no = bill_no;
        d.bill_date = bill_date;
        d.currency = currency;
        d.supplier_id = party_id;
        // party is set here: a purchase bill without one was refused at step 11.
        d.supplier_name = party->s("name");
        d.product_id = product_id;
        // This is the typed text or, if that was blank, the product's name from step 9.
        d.description = description;
        d.quantity = quantity;
        d.unit_price = unit_price;
        d.other_charges = other_charges;
        d.taxes = taxes;
        d.notes = notes;
        d.bill_to = bill_to;
        d.ship_to = ship_to;
        d.bill_to_gst = bill_to_gst;
        d.bill_to_email = bill_to_email;
        d.ship_to_same = ship_same;
        if (stored) {
            id = *bill_id;
            sales_bill_store::replace(db, company_id, id, d);
        } else {
            id = sales_bill_store::create(db, company_id, session_user_id(req), d);
        }
    }
    // Only edits are stamped, and within the transaction, so a stamp cannot outlast a failed save.
    if (stored) sales_bill_store::stamp_edit(db, k.kind, company_id, id, session_user_id(req), edit_time_now());
    // Every refusal above leaves by exception before this line, and so without a commit.
    tx.commit();
    return id;
}

Response save(Request& req, const Row& company, const stock::BillKind& k, const Stored& stored) {
    // Built outside the try block, because a refusal needs the same fields to draw the form again.
    Posted posted;
    for (const auto& kv : req.form_fields()) posted.raw.push_back(kv);
    int64_t id = 0;
    // Only a UserError becomes a message on the form; any other exception passes on. By the time
    // the handler runs, write_bill's transaction object is gone, so the form's lists are read
    // outside it.
    try {
        id = write_bill(req, company, k, stored, posted);
    } catch (const UserError& e) {
        return show_refused(req, company, k, stored, posted, e.what());
    }
    web::flash(req, std::string(k.one) + " saved.", "ok");
    // Comes after the commit, so it concerns a bill that is already saved and cannot undo it.
    if (k.kind == "sales") invoices::flash_gst_readiness(req, "sales_bill", id);
    // Redirecting after the post means that reloading the list does not send the bill again.
    return web::redirect("/bills/" + std::string(k.kind));
}

Response form_view(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    Stored stored;
    // Only the edit address has a bid. Without it stored stays empty, which everything below takes
    // to mean a new bill.
    if (req.view_args().count("bid")) {
        const int64_t bid = req.arg_int("bid");
        if (k.kind == "sales") {
            // The header as found: a bill whose stored figures are faulty can
            // still be saved over.
            if (auto found = sales_bill_store::find_with_customer(req.db(), bid, company.i("id")))
                stored.sale = std::move(found->bill);
        } else if (k.kind == "purchase") {
            stored.purchase = sales_bill_store::find_purchase_bill(req.db(), bid, company.i("id"));
        }
        // The look-ups are given the company's id, so another company's bill ends here like one
        // that does not exist, before any check on who may edit it.
        if (!stored) web::abort(404);
        // Only sales bills need this check, which goes by who created the bill; kind_for has
        // already limited purchase bills. It comes before the method is looked at, so it covers
        // both viewing the edit form and saving it.
        if (stored.sale) require_bill_editor(req, stored.sale->created_by, &company);
    }
    // The routes accept only GET and POST, so whatever is not a POST is a request to see the form.
    if (req.method() == "POST") return save(req, company, k, stored);
    return show_form(req, company, k, stored);
}

}  // namespace

}  // namespace vl::sales_bills
