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
#include "records/parties/party_store.h"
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

// Declared ahead of register_bill_pages, which names the five handlers as route targets before
// their bodies appear further down.
Response list_page(Request& req);
Response view_page(Request& req);
Response change_status(Request& req);
Response delete_bill(Request& req);
Response open_pdf(Request& req);

}  // namespace

// The Tally export reads the sales bills through this room (bill_tally.cpp).
void hand_sales_bills_to_tally();

// The Tally hand-over runs along with the route registration. Viewing, changing status and opening
// the PDF ask for Member and delete asks for Admin; the handlers then narrow this per bill through
// kind_for and, for sales bills, the creator checks.
void register_bill_pages(web::App& app) {
    hand_sales_bills_to_tally();
    app.get("/bills/<kind>", "bills", web::Member, list_page);
    app.get("/bills/<kind>/<int:bid>", "bill_view", web::Member, view_page);
    app.post("/bills/<kind>/<int:bid>/status", "bill_status", web::Member, change_status);
    app.post("/bills/<kind>/<int:bid>/delete", "bill_delete", web::Admin, delete_bill);
    // This route names its number bill_id while the others use bid, so open_pdf has to read
    // "bill_id"; renaming it here means changing both lookups in open_pdf too.
    app.get("/bills/<kind>/<int:bill_id>/open-pdf", "old_bill_open_pdf", web::Member, open_pdf);
}

namespace {

using sales_bill_store::TaxHead;

// The payment states the list accepts as ?status=. Any other text, the empty one included, means
// no filter and shows the whole list.
constexpr const char* kStatuses[] = {"unpaid", "partial", "paid", "cancelled"};

// The bill's worked-out payment state (payments against it and the vouchers
// that name it), never the stored status alone.
accounting::billwise::PayState pay_state_of(const accounting::billwise::Index& index, std::string_view kind,
                                            const accounting::billwise::BillFacts& bill, double total) {
    // The total comes from the caller because the two kinds get it differently: a sales bill
    // stores its total, while a purchase bill's is worked out from its item, charges and typed
    // taxes.
    const Decimal shown = Decimal::from_double(total);
    return kind == "sales" ? accounting::billwise::sales_bill_state(index, bill, shown)
                           : accounting::billwise::purchase_bill_state(index, bill, shown);
}

// The label must arrive already translated, since this function has no request to translate with.
// The money amounts leave Decimal here and become plain JSON numbers.
Json pay_json(const accounting::billwise::PayState& p, const std::string& label) {
    return {{"state", p.state},       {"label", label},         {"total", p.total.to_double()},
            {"received", p.received.to_double()}, {"balance", p.balance.to_double()},   {"currency", p.currency}};
}

// The kind of the address; purchase bills are for the owner and accountants.
const stock::BillKind& kind_for(Request& req, const Row& company) {
    // An unknown kind ends in 404 before the role is looked at, so 403 is only given for purchase
    // bills. Each page handler calls this before reading a bill, which is why the purchase
    // branches need no further role check.
    const stock::BillKind& k = stock::kind_or_404(req.arg("kind"));
    if (k.kind == "purchase" && !is_company_owner(req, &company)) web::abort(403, kOwnerOnly);
    return k;
}

// The company's older purchase bill of the address.
records::PurchaseBill own_purchase_bill(Request& req, int64_t company_id, const char* arg = "bid") {
    // The company id is part of the lookup, so a bill of another company gives the same 404 as one
    // that does not exist. The dereference below relies on web::abort not returning. arg names the
    // route's number: "bid" by default, "bill_id" for the PDF route.
    auto bill = sales_bill_store::find_purchase_bill(req.db(), req.arg_int(arg), company_id);
    if (!bill) web::abort(404);
    return std::move(*bill);
}

// The sales bill's customer of the company, when it has one.
std::optional<records::Party> customer_of(Db& db, const records::SalesBill& bill, int64_t company_id) {
    // A missing, zero or negative customer id counts as no customer. The lookup may also come back
    // empty, so callers must handle a sales bill without a party either way.
    if (!bill.customer_id || *bill.customer_id <= 0) return std::nullopt;
    return party_store::find(db, party_store::Kind::Customer, *bill.customer_id, company_id);
}

Json kind_json(const stock::BillKind& k) {
    return {{"kind", k.kind}, {"table", k.table}, {"title", k.title}, {"one", k.one}, {"party_label", k.party_label}};
}

// How a payment state is shown: the CSS class and the English label. Both point at string
// literals, so a StateLook can be copied freely; callers translate the label.
struct StateLook {
    const char* css;
    const char* label;
};
// Maps the worked-out state to its look, for example "partial" to state-partly-paid and "Partly
// Paid". Any state not named here falls through to Unpaid, so a new state needs its own line or it
// will read as unpaid.
StateLook state_look(const std::string& pay) {
    if (pay == "paid") return {"state-paid", "Paid"};
    if (pay == "partial") return {"state-partly-paid", "Partly Paid"};
    if (pay == "cancelled") return {"state-cancelled", "Cancelled"};
    return {"state-unpaid", "Unpaid"};
}

std::string amount(double v, const std::string& symbol) { return symbol + money(v); }

// Gives a path only when the company names a logo, the name resolves and a regular file is there.
// Otherwise the result is empty and open_pdf passes an empty path to the PDF builder.
std::optional<std::string> logo_path(Request& req, const Row& company) {
    std::string name = company.s("logo_filename");
    if (name.empty()) return std::nullopt;
    auto path = settings_page::company_logo_path(req.app(), name);
    // With an error code the file test reports a disk error as "not a file" instead of throwing,
    // so an unreadable logo folder does not stop the bill's PDF.
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path->string();
}

// Templates test a value with a section ({{#x}} ... {{/x}}), and an empty
// text counts as present there: empty texts become false, which also prints
// nothing.
Json blank_to_false(Json j) {
    // Only the top level of an object is changed; texts inside nested objects or arrays stay as
    // they are. Numbers, booleans and nulls pass through untouched.
    if (j.is_object()) {
        for (auto& [key, value] : j.items())
            if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    } else if (j.is_string() && j.get_ref<const std::string&>().empty()) {
        j = false;
    }
    return j;
}

// ---------------------------------------------------------------- the list

// One bill of the list: what the page shows of it, and the facts its
// payment state is worked out from.
struct ListEntry {
    // entry_of fills this struct by position, so the order of the fields here must match the order
    // of the values there.
    int64_t id = 0;
    std::string bill_no, currency, party;
    double total = 0;
    // The bill's own fields, ready for the template. list_page copies this and adds the party,
    // total and payment state to the copy.
    Json shown;
    accounting::billwise::BillFacts facts;
};

// Works for both bill records because they share these field names. Party and total are passed in
// since the two list queries hold them in different places: a sales bill carries its total, a
// purchase bill's comes beside it.
template <typename Bill>
ListEntry entry_of(const Bill& b, const std::string& party, double total) {
    return {b.id, b.bill_no, b.currency, party, total,
            Json{{"id", b.id}, {"bill_no", b.bill_no}, {"bill_date", b.bill_date}, {"currency", b.currency}},
            accounting::billwise::facts_of(b)};
}

accounting::billwise::PayState entry_state(const accounting::billwise::Index& index, const stock::BillKind& k,
                                           const ListEntry& e) {
    return pay_state_of(index, k.kind, e.facts, e.total);
}

// Shows one page of bills in two ways. With a status filter it loads every bill, works out each
// state, keeps the matches and then cuts the page out; without one the database does the paging
// first. Both ways leave the page's bills in kept, and the row building below is shared.
Response list_page(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    const std::string status = req.query("status");
    bool filter = false;
    // Only an exact match with a known state turns the filter on, so from here on a filtering
    // status is one of four plain words and can be put into a link as it stands.
    for (const char* s : kStatuses) filter = filter || status == s;

    // Each distinct label is translated once per request, however many rows show it. The
    // references handed out stay valid because a std::map does not move its entries when it grows.
    std::map<std::string, std::string> words;
    auto word = [&](const std::string& english) -> const std::string& {
        auto it = words.find(english);
        if (it == words.end()) it = words.emplace(english, translate(req, english)).first;
        return it->second;
    };
    const bool sales = k.kind == "sales";
    const int64_t company_id = company.i("id");
    std::vector<ListEntry> entries;
    auto take_sales = [&](const std::vector<sales_bill_store::ListedSalesBill>& bills) {
        for (const auto& l : bills) entries.push_back(entry_of(l.bill, l.customer, l.bill.total.to_double()));
    };
    auto take_purchases = [&](const std::vector<sales_bill_store::Listed>& bills) {
        for (const auto& l : bills) entries.push_back(entry_of(l.bill, l.party, l.total.to_double()));
    };
    // Holds pointers into entries, so entries must be completely filled before the first bill is
    // added here; a later push_back could move the bills and leave the pointers dangling.
    std::vector<std::pair<const ListEntry*, accounting::billwise::PayState>> kept;
    site::ListPage page;
    if (filter) {
        // A payment state is worked out, not stored: the filter needs every
        // bill's to know which ones the page holds.
        const accounting::billwise::Index index(req.db(), company_id);
        if (sales) take_sales(sales_bill_store::sales_list(req.db(), company_id));
        else take_purchases(sales_bill_store::list(req.db(), k.kind, company_id));
        kept.reserve(entries.size());
        for (const auto& e : entries) {
            auto state = entry_state(index, k, e);
            // Compares the worked-out state, so a bill whose stored status says something else is
            // still filtered by what the page will show for it.
            if (state.state != status) continue;
            kept.emplace_back(&e, std::move(state));
        }
        // The page is sized from the matches and not from all bills; otherwise the page count and
        // the older link would cover bills the filter has dropped.
        page = site::list_page(req, kept.size());
        // The tail goes first because page.last counts from the start of the full list. With 45
        // matches, first 20 and last 40, this drops 40 to 44 and the next line drops 0 to 19,
        // leaving 20. The other way round, only 25 would remain and position 40 would lie past the
        // end.
        kept.erase(kept.begin() + page.last, kept.end());
        kept.erase(kept.begin(), kept.begin() + page.first);
    } else {
        // The count and the page's bills come from the database; only the
        // page's bills have their states worked out.
        page = site::list_page(req, size_t(sales_bill_store::count(req.db(), k.kind, company_id)));
        // page.last is one past the final bill, so the difference is the number of bills to fetch:
        // first 20 and last 40 ask for 20 bills starting at offset 20.
        const auto first = int64_t(page.first), size = int64_t(page.last - page.first);
        if (sales) take_sales(sales_bill_store::sales_list_part(req.db(), company_id, first, size));
        else take_purchases(sales_bill_store::list_part(req.db(), k.kind, company_id, first, size));
        // Limits the payment index to the bills on this page, so it must be filled from entries
        // before the index is built. The filtered branch above uses the unscoped index because it
        // needs every bill's state.
        accounting::billwise::Scope scope;
        for (const auto& e : entries) {
            // An older purchase bill is settled by allocation lines only.
            if (sales) scope.sales_bills.push_back(e.id);
            scope.numbers.push_back(e.bill_no);
        }
        const accounting::billwise::Index index(req.db(), company_id, scope);
        for (const auto& e : entries) kept.emplace_back(&e, entry_state(index, k, e));
    }
    // Bills in one list may have different currencies, so the symbol is looked up by each bill's
    // own currency, once per currency.
    std::map<std::string, std::string> symbols;
    Json rows = Json::array();
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto& [e, state] = kept[i];
        StateLook look = state_look(state.state);
        auto sym = symbols.find(e->currency);
        if (sym == symbols.end()) sym = symbols.emplace(e->currency, currency_symbol(e->currency)).first;
        // A copy, because the entry is reached through a const pointer and the row needs more keys
        // than the entry holds.
        Json j = e->shown;
        j["party"] = e->party;
        j["total"] = e->total;
        j["total_text"] = amount(e->total, sym->second);
        j["pay"] = pay_json(state, word(look.label));
        j["pay_class"] = look.css;
        j["pay_label"] = word(look.label);
        rows.push_back(std::move(j));
    }
    const std::string list_url = "/bills/" + std::string(k.kind);
    // Builds the newer and older links and keeps the filter in them. Page 2 of paid sales bills
    // gives /bills/sales?status=paid&page=2; without a filter it is /bills/sales?page=2. Page 1
    // carries no page value, so it has the same address as the plain list.
    auto page_url = [&](int64_t to) {
        std::string url = list_url;
        std::string sep = "?";
        // Both parts of this comma expression belong to the if: the separator turns into an
        // ampersand only when a status was written, otherwise the page value still needs the
        // question mark.
        if (filter) url += sep + "status=" + status, sep = "&";
        if (to > 1) url += sep + "page=" + std::to_string(to);
        return url;
    };
    // "All" has an empty value, which list_page reads as no filter. It is also the selected choice
    // when the address held an unknown status.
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

// What both kinds of bill show around their goods and totals.
struct ViewParts {
    // Filled by sales_view or purchase_view and read by view_context. What a kind does not have
    // keeps its default, such as the purchase bill's phone, and the empty texts reach the template
    // as false.
    std::string party_name, party_email, party_phone, party_gst;
    // product is set only for a purchase bill and items only for a sales bill; the null and the
    // empty array tell the template which goods block is absent.
    Json bill, product = nullptr, items = Json::array(), tax_details = Json::array();
    // The tax heads are added up as Decimal so that many lines do not gather binary rounding
    // errors; view_context rounds them once, for display.
    Decimal cgst, sgst, igst, taxable;
    double total = 0, other_charges = 0, round_off = 0, quantity = 0, unit_price = 0;
    std::string id, bill_no, currency;
    // can_edit stays true for a purchase bill because kind_for has already turned away everyone
    // who may not handle one. sales_view overwrites it with the creator check.
    bool cancelled = false, can_edit = true;
};

// The typed tax rows of an older bill on its base (its goods and other
// charges), and their sum.
Decimal typed_taxes(const Value& taxes_json, const Decimal& base, const std::string& symbol, Json& details) {
    // Each row is worked out on the same base, never on the base plus earlier taxes, so the order
    // of the rows does not change the sum. With no stored rows the sum is zero and details stays
    // as it was.
    Decimal sum;
    for (const auto& t : sales_bill_store::stored_tax_rows(taxes_json)) {
        Decimal a = sales_bill_store::row_tax(base, t);
        sum += a;
        details.push_back({{"name", t.name},
                           {"rate", t.rate},
                           {"rate_text", num(t.rate)},
                           {"amount", a.to_double()},
                           {"amount_text", amount(a.to_double(), symbol)}});
    }
    return sum;
}

// Turns the gathered parts into the template's values for both kinds. Most amounts go out as
// finished text, with a separate has_ flag where the line can be left out, because the template
// can test a value but not compare it with zero.
Json view_context(Request& req, const stock::BillKind& k, const Row& company, const ViewParts& v,
                  const accounting::billwise::PayState& state) {
    const bool sales = k.kind == "sales";
    const std::string kind(k.kind), symbol = currency_symbol(v.currency);
    const StateLook look = state_look(state.state);
    const std::string here = "/bills/" + kind + "/" + v.id;
    // Brings each summed tax head to two decimals before it is shown. The has_cgst and has_igst
    // flags below look at the unrounded sums instead.
    auto two = [](const Decimal& d) { return rounding::binary_to(d.to_double(), 2); };
    Json sale_tax = {{"cgst", two(v.cgst)}, {"sgst", two(v.sgst)}, {"igst", two(v.igst)}, {"taxable", two(v.taxable)}};
    return {{"kind", kind},
            {"k", kind_json(k)},
            {"is_sales", sales},
            {"bill", v.bill},
            {"party_name", blank_to_false(v.party_name)},
            {"party_email", blank_to_false(v.party_email)},
            {"party_phone", blank_to_false(v.party_phone)},
            {"party_gst", blank_to_false(v.party_gst)},
            {"product", v.product},
            {"sale_items", v.items},
            {"has_items", !v.items.empty()},
            {"sale_tax", sale_tax},
            {"sale_tax_text",
             {{"cgst", amount(sale_tax["cgst"], symbol)},
              {"sgst", amount(sale_tax["sgst"], symbol)},
              {"igst", amount(sale_tax["igst"], symbol)},
              {"taxable", amount(sale_tax["taxable"], symbol)},
              {"has_cgst", !v.cgst.is_zero() || !v.sgst.is_zero()},
              {"has_igst", !v.igst.is_zero()}}},
            {"tax_details", v.tax_details},
            {"has_tax_details", !v.tax_details.empty()},
            {"total", v.total},
            {"total_text", amount(v.total, symbol)},
            {"other_charges_text", amount(v.other_charges, symbol)},
            {"has_other_charges", v.other_charges != 0},
            {"round_off_text", amount(v.round_off, symbol)},
            {"has_round_off", v.round_off != 0},
            {"quantity_text", num(v.quantity)},
            {"unit_price_text", amount(v.unit_price, symbol)},
            {"words", amount_in_words(v.total, v.currency.empty() ? "INR" : v.currency)},
            {"company", web::row_json(company)},
            {"symbol", symbol},
            {"pay", pay_json(state, translate(req, look.label))},
            {"pay_class", look.css},
            {"pay_label", translate(req, look.label)},
            {"cancelled", v.cancelled},
            {"can_edit", v.can_edit},
            {"edit_url", here + "/edit"},
            {"status_url", here + "/status"},
            {"delete_url", here + "/delete"},
            {"pdf_url", here + "/open-pdf"},
            {"sign_pdf_url", here + "/open-pdf"},
            {"list_url", "/bills/" + kind},
            {"page_title", translate(req, std::string(k.one)) + " " + v.bill_no}};
}

// What the bill page shows of a bill's own fields (a sales bill's or an
// older purchase bill's: the same columns); a blank text counts as absent.
template <class Bill>
Json page_fields(const Bill& bill) {
    // The blanks are replaced on the whole object in one go, which works because these fields all
    // sit at its top level.
    Json fields = blank_to_false(Json{{"id", bill.id},
                                      {"bill_no", bill.bill_no},
                                      {"bill_date", bill.bill_date},
                                      {"currency", bill.currency},
                                      {"bill_to_address", bill.bill_to.address},
                                      {"bill_to_city", bill.bill_to.city},
                                      {"bill_to_state", bill.bill_to.state},
                                      {"bill_to_country", bill.bill_to.country},
                                      {"bill_to_gst", bill.bill_to.gst},
                                      {"ship_to_address", bill.ship_to.address},
                                      {"ship_to_city", bill.ship_to.city},
                                      {"ship_to_state", bill.ship_to.state},
                                      {"ship_to_country", bill.ship_to.country},
                                      {"notes", bill.notes},
                                      {"description", bill.description}});
    // The record stores "same as Bill To", while the page needs the opposite: whether to show a
    // separate Ship To block.
    fields["ship_to_other"] = !bill.ship_to_same;
    return fields;
}

// A sales bill, read whole as its record.
Response sales_view(Request& req, const stock::BillKind& k, const Row& company) {
    const int64_t company_id = company.i("id");
    Db& db = req.db();
    const auto found = sales_bill_store::find(db, req.arg_int("bid"), company_id);
    if (!found) web::abort(404);
    // Refers into found, which therefore has to stay alive until the page is rendered.
    const records::SalesBill& bill = *found;
    const std::string symbol = currency_symbol(bill.currency);

    ViewParts v;
    v.id = std::to_string(bill.id);
    v.bill_no = bill.bill_no;
    v.currency = bill.currency;
    const std::optional<records::Party> customer = customer_of(db, bill, company_id);
    // Party details come from the customer's record as it is now. Without one they stay empty,
    // which also makes can_email false further down.
    if (customer) {
        v.party_name = customer->name;
        v.party_email = customer->email;
        v.party_phone = customer->phone;
        v.party_gst = customer->gst;
    }
    // The goods lines and their tax, each head summed over the lines.
    for (const auto& l : bill.lines) {
        Json j = {{"description", l.description}, {"detail", l.detail}, {"hsn_code", l.hsn_code}, {"unit", l.unit}};
        j["quantity_text"] = num(l.quantity);
        j["rate_text"] = amount(l.rate, symbol);
        j["discount_text"] = num(l.discount_percent);
        j["gst_rate_text"] = num(l.gst_rate);
        j["taxable_text"] = amount(l.taxable.to_double(), symbol);
        // The three heads are added as Decimal and converted once, so the line's tax text is the
        // exact sum and not a sum of three converted numbers.
        j["tax_text"] = amount((l.cgst + l.sgst + l.igst).to_double(), symbol);
        v.cgst += l.cgst;
        v.sgst += l.sgst;
        v.igst += l.igst;
        v.taxable += l.taxable;
        v.items.push_back(std::move(j));
    }
    // The base for typed tax rows is goods plus other charges: 2 at 500 with charges of 100 gives
    // 1100.
    const Decimal base = Decimal::from_double(bill.quantity) * Decimal::from_double(bill.unit_price) + bill.other_charges;
    // Called only to fill tax_details; the returned sum is dropped on purpose, because the total
    // shown below is the one stored with the bill.
    typed_taxes(Value(bill.taxes_json), base, symbol, v.tax_details);
    v.total = bill.total.to_double();
    v.other_charges = bill.other_charges.to_double();
    v.round_off = bill.round_off.to_double();
    v.quantity = bill.quantity;
    v.unit_price = bill.unit_price;
    v.cancelled = bill.cancelled();
    // Decides whether the page offers editing, from who created the bill. It only steers the page;
    // change_status makes its own check when a status is posted.
    v.can_edit = can_edit_bill(req, bill.created_by, &company);

    v.bill = page_fields(bill);

    const accounting::billwise::Index index(db, company_id);
    // The stored Decimal total goes in directly, without the trip through double that pay_state_of
    // makes.
    const auto state = accounting::billwise::sales_bill_state(index, accounting::billwise::facts_of(bill), bill.total);
    Json ctx = view_context(req, k, company, v, state);
    // Sharing a sales bill: the customer's WhatsApp chat with the bill's
    // message, and the bill's PDF sent to the customer's e-mail address.
    const std::string here = "/bills/sales/" + v.id;
    // These three keys are added after view_context because only sales bills can be shared; a
    // purchase bill's page does not have them at all.
    ctx["share_url"] = extras::sales_share(bill, customer, rounding::binary(v.total), company.s("company_name"));
    ctx["email_url"] = here + "/email";
    ctx["can_email"] = !v.party_email.empty();
    return web::render(req, "bill_view.html", ctx);
}

// An older purchase bill: one item with typed tax rows.
Response purchase_view(Request& req, const stock::BillKind& k, const Row& company) {
    const int64_t company_id = company.i("id");
    const records::PurchaseBill bill = own_purchase_bill(req, company_id);
    const std::string symbol = currency_symbol(bill.currency);
    Db& db = req.db();

    // Unlike a sales bill, the party's name, e-mail and GST number come from the bill's own
    // supplier fields, so no party record is looked up.
    ViewParts v;
    v.id = std::to_string(bill.id);
    v.bill_no = bill.bill_no;
    v.currency = bill.currency;
    v.party_name = bill.supplier_name;
    v.party_email = bill.supplier_email;
    v.party_gst = bill.supplier_gst;
    // The product is optional, and one that is no longer found in the company simply leaves
    // product null; the bill is still shown.
    if (bill.product_id)
        if (auto p = db.query_one("SELECT name, category, hsn_code, unit FROM products WHERE id = ? AND company_id = ?",
                                  {*bill.product_id, company_id}))
            v.product = blank_to_false(web::row_json(*p));
    // Quantity times price plus other charges, as for a sales bill: 10 at 50 with charges of 20
    // gives 520.
    const Decimal base = Decimal::from_double(bill.quantity) * Decimal::from_double(bill.unit_price) +
                         Decimal::from_double(bill.other_charges);
    const Decimal typed_tax = typed_taxes(Value(bill.taxes_json), base, symbol, v.tax_details);
    // Here the typed taxes do count towards the total: a base of 520 with tax rows adding up to
    // 93.60 shows 613.60. The payment state below is worked out against this same figure.
    v.total = (base + typed_tax).to_double();
    v.other_charges = bill.other_charges;
    v.quantity = bill.quantity;
    v.unit_price = bill.unit_price;
    v.cancelled = bill.cancelled();

    v.bill = page_fields(bill);

    const accounting::billwise::Index index(db, company_id);
    const auto state = pay_state_of(index, k.kind, accounting::billwise::facts_of(bill), v.total);
    return web::render(req, "bill_view.html", view_context(req, k, company, v, state));
}

Response view_page(Request& req) {
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    return k.kind == "sales" ? sales_view(req, k, company) : purchase_view(req, k, company);
}

// ---------------------------------------------------------------- status and delete

Response change_status(Request& req) {
    // Cancels a bill or brings it back. The bill and the right to change it are checked before the
    // posted status, so a wrong bill gives 404 or 403 even when the status is invalid.
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    const int64_t company_id = company.i("id");
    const int64_t bill_id = req.arg_int("bid");
    // A sales bill needs the creator check, for which its stamps are enough. A purchase bill needs
    // only to exist in this company, since kind_for has settled the role; its record is read for
    // the 404 alone.
    if (k.kind == "sales") {
        const auto stamps = sales_bill_store::stamps_of(req.db(), bill_id, company_id);
        if (!stamps) web::abort(404);
        require_bill_editor(req, stamps->created_by, &company);
    } else {
        own_purchase_bill(req, company_id);
    }
    const std::string status = req.f("status");
    // Only cancelled and unpaid can be set by hand. Partly paid and paid follow from the payments,
    // so posting them is refused with 400; a reopened bill is stored as unpaid and its shown state
    // is worked out again.
    if (status != "cancelled" && status != "unpaid") web::abort(400);
    try {
        // The transaction lives inside the try block, so when set_status refuses with a UserError
        // it ends uncommitted before the sentence is put up as a message.
        Transaction tx(req.db(), Transaction::Immediate);
        sales_bill_store::set_status(req.db(), k.kind, bill_id, company_id, status);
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
    // Removal is limited to the company, and finding nothing to remove ends in 404 before the
    // commit. The success message is set only after the commit, so it cannot announce a delete
    // that did not go through.
    if (!sales_bill_store::remove(req.db(), k.kind, req.arg_int("bid"), company.i("id"))) web::abort(404);
    tx.commit();
    web::flash(req, kDeleted, "ok");
    return web::redirect("/bills/" + std::string(k.kind));
}

// ---------------------------------------------------------------- PDFs

Response open_pdf(Request& req) {
    // The two kinds answer differently. A sales bill goes through its own layout and returns by
    // way of pdf_response; a purchase bill is laid out as a general business document, signed if
    // needed, saved, and answered with JSON holding the path.
    Row company = need_company(req);
    const stock::BillKind& k = kind_for(req, company);
    const int64_t company_id = company.i("id");
    if (k.kind == "sales") {
        const auto found = sales_bill_store::find(req.db(), req.arg_int("bill_id"), company_id);
        if (!found) web::abort(404);
        const records::SalesBill& bill = *found;
        // Only the customer's name and phone are handed over, and the value stays empty when the
        // bill has no customer that can be found.
        std::optional<pdf::CustomerFallback> customer;
        if (auto c = customer_of(req.db(), bill, company_id)) customer = pdf::CustomerFallback{c->name, c->phone};
        pdf::BillPrint print;
        print.transport_lines = gst_fields::transport_print(bill.gst_details, bill.lr_no);
        print.e_invoice_block = gst::block_for(req.db(), company_id, "sales_bill", bill.id);
        std::string bytes = pdf::build_sales_bill_pdf(company::from_row(company), bill, print, customer,
                                                      logo_path(req, company).value_or(""));
        std::string download = "SalesBill_" + bill.bill_no + ".pdf";
        // The first four characters of the stored bill date go in as a separate value. Taking them
        // from position 0 cannot throw, even when the date is empty or shorter.
        return pdf::pdf_response(req, std::move(bytes), "sales-bill", bill.bill_date.substr(0, 4), bill.bill_no,
                                 download);
    }

    const records::PurchaseBill bill = own_purchase_bill(req, company_id, "bill_id");
    const std::string& number = bill.bill_no;

    // An older purchase bill: its one item as a business document, stored.
    const double total = sales_bill_store::purchase_bill_total(bill).to_double();
    // The business document has room for one rate per item, so the typed rates are added into one:
    // rows of 9 and 9 print as 18. Adding them as Decimal keeps rates such as 0.1 and 0.2 at
    // exactly 0.3.
    Decimal rates;
    for (const auto& t : sales_bill_store::stored_tax_rows(Value(bill.taxes_json))) rates += Decimal::from_double(t.rate);
    std::string description = bill.description;
    std::string unit;
    if (bill.product_id)
        if (auto p = req.db().query_one("SELECT name, unit FROM products WHERE id = ? AND company_id = ?",
                                        {*bill.product_id, company_id})) {
            // The description typed on the bill wins and the product's name only fills a blank.
            // The unit comes from the product alone, so without a product it stays empty.
            if (description.empty()) description = p->s("name");
            unit = p->s("unit");
        }
    // Stays empty when the bill has no description, quantity or price, so that the document does
    // not print a blank item row.
    std::vector<pdf::BusinessItem> items;
    if (!description.empty() || bill.quantity != 0 || bill.unit_price != 0)
        items.push_back({description, Number(bill.quantity), unit, Number(bill.unit_price), Number(rates.to_double())});
    const std::string currency = bill.currency_or_inr();
    pdf::BusinessDetails details = {{"Bill No.", number},
                                    {"Date", bill.bill_date},
                                    {"Party", bill.supplier_name},
                                    {"Status", bill.status},
                                    {"Total", currency + " " + format_fixed(total, 2)}};
    const records::Company co = company::from_row(company);
    std::string bytes = pdf::build_business_document_pdf("Purchase Bill", &co, details, items, currency, bill.notes);
    pdf::SignedPdf signed_pdf;
    try {
        // bytes is moved away here, so only signed_pdf may be used afterwards. Its number, and not
        // the bill's, names the saved file below, so both must come from the same call.
        signed_pdf = pdf::maybe_sign(req, "purchase-bill", std::move(bytes), number);
    } catch (const pdf::DscError& e) {
        // A signing failure answers with its reason as a JSON error. Saving comes after this
        // point, so no file is stored for a bill whose signing failed.
        return Response::json_error(e.what(), 400);
    }
    std::string path =
        pdf::save_business_pdf(req, "purchase-bill", bill.bill_date.substr(0, 4), signed_pdf.number, signed_pdf.pdf);
    return Response::json({{"path", path}});
}

}  // namespace

}  // namespace vl::sales_bills
