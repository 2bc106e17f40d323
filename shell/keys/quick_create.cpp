/*
 * Creates a ledger, party or item from a small dialog and answers in JSON with its id, name and a
 * message. create checks the kind, the company and the person's right, then runs one maker inside
 * a transaction. Each maker reads the form itself and throws UserError for bad input, which create
 * turns into a translated 400. form tells the dialog beforehand which kinds and ledger groups to
 * offer.
 */
#include "shell/keys/quick_create.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/chart/chart.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "documents/parties/party_checks.h"
#include "documents/parties/party_writes.h"
#include "records/products/product_store.h"

namespace vl::quick_create {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Also the answer when a converted price fails, or when a UserError carries no text.
const char* kAmounts = "Type the amounts as numbers.";

// What a maker hands back to create. `extra` is merged into the top level of the reply, so its
// names must differ from ok, kind, id, name and message or they would replace them.
struct Made {
    int64_t id = 0;
    std::string name, message;
    Json extra = Json::object();
};

// A typed amount, empty meaning 0. The number check's own complaint about text
// that is not a number becomes the dialog's one sentence for every amount.
double amount(const std::string& raw) {
    try {
        return number_value(raw, "Amount");
    } catch (const UserError& e) {
        const std::string said = e.what();
        // Compares the whole sentence, which contains the field name passed above; a change to
        // either text would let the original wording through. Other complaints, such as one about
        // range, are passed on unchanged.
        if (said == "Amount must be a number.") throw UserError(kAmounts);
        throw;
    }
}

// Only the name inside the message is clipped; the reply's own `name` stays whole.
std::string quoted(Request& req, const std::string& form, const std::string& name) {
    return translate_format(req, form, {{"name", text::clip(name)}});
}

Made make_ledger(Request& req, Db& db, int64_t cid) {
    const std::string name = text::collapse_spaces(req.f("name"));
    // Comes before the ledger is saved, so that the company's default accounts are in place.
    accounting::ensure_defaults(db, cid);
    // A group that is not a whole number becomes 0 and is left to save_ledger to judge.
    const int64_t group = text::whole_number(req.f("group_id")).value_or(0);
    double opening = amount(req.f("opening"));
    // Credit is stored as a negative amount: 500 with "cr" becomes -500, and with any other side
    // stays 500. A typed minus is refused because -500 with "cr" would turn into a debit.
    if (opening < 0) throw UserError("Type the opening balance without a minus sign and choose Dr or Cr.");
    if (req.f("opening_side") == "cr") opening = -opening;
    Made m;
    m.id = accounting::save_ledger(db, cid, name, group, opening);
    // Read back from the table, so the reply shows the name as it was stored.
    m.name = db.scalar("SELECT name FROM acc_ledgers WHERE id = ?", {m.id}).as_text();
    m.message = quoted(req, "Ledger \"{name}\" created.", m.name);
    return m;
}

// One path for three kinds. Consignees have their own set of checks, and the test for a taken name
// is made here only for suppliers.
Made make_party(Request& req, Db& db, int64_t cid, party_store::Kind kind) {
    const parties::PartyValues v =
        kind == party_store::Kind::Consignee ? parties::validated_consignee_values(req) : parties::validated_party_values(req);
    if (kind == party_store::Kind::Supplier && party_store::supplier_name_taken(db, cid, v.name))
        throw UserError("A supplier with that name already exists in this company.");
    Made m;
    m.id = parties::add_party(db, kind, cid, v);
    m.name = v.name;
    const char* form = kind == party_store::Kind::Customer   ? "Customer \"{name}\" added."
                       : kind == party_store::Kind::Supplier ? "Supplier \"{name}\" added."
                                                             : "Consignee \"{name}\" added.";
    m.message = quoted(req, form, m.name);
    return m;
}

// An empty code fails here too; the caller tests for empty first, since the code is optional.
bool hsn_digits(const std::string& hsn) {
    if (hsn.size() < 4 || hsn.size() > 8) return false;
    for (char c : hsn)
        if (c < '0' || c > '9') return false;
    return true;
}

// Checks come before any conversion and the insert, so the first problem found is the one
// reported.
Made make_item(Request& req, Db& db, int64_t cid) {
    product_store::Fields f;
    f.name = text::collapse_spaces(req.f("name"));
    f.unit = text::collapse_spaces(req.f("unit"));
    if (f.unit.empty()) f.unit = "meters";
    // Lengths are counted in characters, not bytes, so names in other scripts get the same room.
    const size_t len = text::char_count(f.name);
    if (len < 1 || len > 160) throw UserError("Type an item name of 1 to 160 characters.");
    if (text::char_count(f.unit) > 20) throw UserError("Enter a unit of up to 20 characters.");
    f.hsn_code = std::string(text::trim(req.f("hsn_code")));
    if (!f.hsn_code.empty() && !hsn_digits(f.hsn_code)) throw UserError("HSN code must contain 4 to 8 digits.");
    f.selling_price = amount(req.f("selling_price"));
    f.purchase_price = amount(req.f("purchase_price"));
    if (f.selling_price < 0 || f.purchase_price < 0) throw UserError("Prices cannot be negative.");
    if (product_store::name_taken(db, cid, f.name, 0)) throw UserError("A product with this name already exists.");
    // Opened over a document in another currency, the dialog's prices are in
    // that currency; a product keeps rupees: at the document's rate, or none
    // while the document has no rate.
    const std::string currency = text::ascii_upper(text::trim(req.f("currency")));
    // An empty currency counts as rupees, and the prices are then kept as typed.
    const bool foreign = !currency.empty() && currency != "INR";
    std::optional<Decimal> rate;
    if (foreign) {
        rate = Decimal::parse(req.f("exchange_rate"));
        // A rate of zero, below zero or too large for a double is treated as no rate at all, as is
        // text that cannot be parsed.
        if (rate && (rate->sign() <= 0 || !std::isfinite(rate->to_double()))) rate.reset();
        // Half-up to paise, and held to the range every typed amount keeps.
        auto rupees = [&](double price) {
            // Without a rate the price becomes 0, and the item is still created.
            if (!rate) return 0.0;
            std::string converted;
            try {
                // Decimal arithmetic avoids binary rounding errors: 12.50 at a rate of 83.215 is
                // 1040.1875 and is kept as 1040.19.
                converted = (Decimal::from_double(price) * *rate).round(2, Rounding::half_up).to_string();
            } catch (const std::exception&) {
                throw UserError(kAmounts);
            }
            // The product can leave the allowed range although the price and the rate were each
            // acceptable, so it goes through the amount check again.
            return amount(converted);
        };
        f.selling_price = rupees(f.selling_price);
        f.purchase_price = rupees(f.purchase_price);
    }
    f.category = "fabric";
    Made m;
    m.id = product_store::insert_with_code_from_id(db, cid, f);
    m.name = f.name;
    m.message = quoted(req, "Item \"{name}\" created.", m.name);
    // The person is told what happened to the prices: converted, with the rate used, or left empty
    // for want of a rate. For rupees nothing is added.
    if (foreign && rate)
        m.message +=
            " " + translate_format(req, "Its prices were typed in {currency} and are kept in rupees at {rate}.",
                                   {{"currency", currency}, {"rate", rate->to_string()}});
    else if (foreign)
        m.message += " " + translate_format(req,
                                            "This {currency} document has no exchange rate yet, so the item's prices "
                                            "were left empty: type them on the item in rupees.",
                                            {{"currency", currency}});
    // The price sent back is the stored rupee price, not the figure typed in the foreign currency.
    m.extra = {{"unit", f.unit}, {"hsn", f.hsn_code}, {"price", f.selling_price}};
    return m;
}

Response refused(Request& req, const std::string& sentence) {
    return Response::json({{"ok", false}, {"error", translate(req, sentence)}}, 400);
}

}  // namespace

// An unknown kind ends in 404 before the company is looked up. Missing rights give a 403 before
// any transaction is opened.
Response create(Request& req) {
    const std::string kind = req.arg("kind");
    bool known = false;
    for (const char* k : kKinds) known = known || kind == k;
    if (!known) web::abort(404);
    Row company = need_company(req);
    const int64_t cid = company.i("id");
    // Customers are the one kind that staff may create; form offers them the same single choice.
    if (kind != "customer" && !is_company_owner(req, &company)) {
        const char* who = kind == "ledger"     ? "Only the owner can create ledgers."
                          : kind == "supplier" ? "Only the owner can create suppliers."
                          : kind == "consignee" ? "Only the owner can create consignees."
                                                : "Only the owner can create items.";
        return Response::json({{"ok", false}, {"error", translate(req, who)}}, 403);
    }
    Db& db = req.db();
    Made m;
    try {
        // The commit is reached only if the maker returns. A thrown UserError skips it, so default
        // accounts and the new record stand or fall together.
        Transaction tx(db);
        if (kind == "ledger") m = make_ledger(req, db, cid);
        else if (kind == "customer") m = make_party(req, db, cid, party_store::Kind::Customer);
        else if (kind == "supplier") m = make_party(req, db, cid, party_store::Kind::Supplier);
        else if (kind == "consignee") m = make_party(req, db, cid, party_store::Kind::Consignee);
        else m = make_item(req, db, cid);
        tx.commit();
    } catch (const UserError& e) {
        const std::string said = e.what();
        return refused(req, said.empty() ? kAmounts : said);
    }
    Json out = {{"ok", true}, {"kind", kind}, {"id", m.id}, {"name", m.name}, {"message", m.message}};
    // Extra fields, at present those of an item, land beside id and name in the reply.
    for (auto it = m.extra.begin(); it != m.extra.end(); ++it) out[it.key()] = it.value();
    return Response::json(out);
}

// For staff the group list stays empty, since ledgers are for owners only.
Response form(Request& req) {
    Row company = need_company(req);
    const bool owner = is_company_owner(req, &company);
    Json groups = Json::array(), kinds = Json::array();
    if (owner) {
        Db& db = req.db();
        {
            // Closed before the query, so a company's first dialog already lists the default
            // groups.
            Transaction tx(db);
            accounting::ensure_defaults(db, company.i("id"));
            tx.commit();
        }
        // Sorting uses the stored names, with the id to settle ties. Translation comes afterwards,
        // so the order is the same in each language.
        for (const auto& g : db.query("SELECT id, name FROM acc_groups WHERE company_id = ? ORDER BY lower(name), id",
                                      {company.i("id")}))
            groups.push_back({{"id", g.i("id")}, {"name", translate(req, g.s("name"))}});
        for (const char* k : kKinds) kinds.push_back(k);
    } else {
        kinds.push_back("customer");
    }
    return Response::json({{"owner", owner}, {"groups", groups}, {"kinds", kinds}});
}

}  // namespace vl::quick_create
