/*
 * Serves the delivery challan pages: list, form, view, PDF, copy, status, delete and conversion to
 * an invoice. A posted form goes through read_form, which turns it into a Challan or throws a
 * UserError; the view catches that, flashes the message and shows the form again with what was
 * typed. Form saving, status changes and conversion test their conditions again inside an
 * Immediate transaction, because the first read happens without the lock. Successful writes end in
 * a redirect, so reloading the page does not post twice. Challan numbers left blank are worked out
 * by automatic_number at saving time.
 */
#include "documents/challans/challans.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/numcheck.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "documents/invoices/form/invoice_form.h"
#include "core/money/rounding.h"
#include "records/challans/challan_store.h"
#include "records/invoices/invoice_store.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/challan/challan_pdf.h"
#include "records/company/company_store.h"

namespace vl::challans {

using records::Challan;
using records::ChallanLine;
using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the route table comes before the definitions. The unnamed namespace is
// reopened further down, and within one source file that is the same namespace, so these are the
// functions defined there.
Response list_view(Request& req);
Response new_view(Request& req);
Response edit_view(Request& req);
Response show_view(Request& req);
Response open_pdf_view(Request& req);
Response pdf_view(Request& req);
Response duplicate_view(Request& req);
Response status_view(Request& req);
Response delete_view(Request& req);
Response convert_view(Request& req);

}  // namespace

// The second argument of a route is the name redirects use ("challan_view"), and <int:cid> is the
// argument owned_challan reads, so renaming either means changing the views too. Deleting asks for
// Admin; the other routes ask for Member, and the views add their own ownership checks.
void register_challan_routes(web::App& app) {
    app.get("/challans", "challans", web::Member, list_view);
    app.route("GET,POST", "/challans/new", "challan_new", web::Member, new_view);
    app.route("GET,POST", "/challans/<int:cid>/edit", "challan_edit", web::Member, edit_view);
    app.get("/challans/<int:cid>", "challan_view", web::Member, show_view);
    app.get("/challans/<int:cid>/open-pdf", "challan_open_pdf", web::Member, open_pdf_view);
    app.get("/challans/<int:cid>/pdf", "challan_pdf", web::Member, pdf_view);
    app.post("/challans/<int:cid>/duplicate", "challan_duplicate", web::Member, duplicate_view);
    app.post("/challans/<int:cid>/status", "challan_status", web::Member, status_view);
    app.post("/challans/<int:cid>/delete", "challan_delete", web::Admin, delete_view);
    app.post("/challans/<int:cid>/convert", "challan_convert", web::Member, convert_view);
}

namespace {

std::string iso(bill_numbers::Day d) {
    char buf[16];
    // Zero padding matters: challan dates are ordered and filtered as text, and the PDF views cut
    // the year out of the first four characters.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}
std::string today_iso() { return iso(bill_numbers::today()); }

bool one_of(std::string_view v, const auto& list) {
    for (auto x : list)
        if (x == v) return true;
    return false;
}

// The series short name a challan number starts with: export, else domestic,
// else purchase.
std::string challan_short_name(const Row& company) {
    for (auto series : {"export", "domestic", "purchase"}) {
        std::string s(text::trim(bill_numbers::short_name(company, series)));
        if (!s.empty()) return s;
    }
    return {};
}

}  // namespace

// Proposes the number after the highest one in use, for the financial year of the given date or of
// today when the date does not parse. With short name "AB" and 6 as the highest, the result is
// "AB/DC/7/" and the year; without a short name it starts at "DC/". Nothing is reserved, so the
// number only stays free while the caller holds the write lock, as save_new does.
std::string automatic_number(Db& db, const Row& company, std::string_view date) {
    auto day = bill_numbers::parse_day(date);
    const std::string fy = bill_numbers::financial_year(day ? *day : bill_numbers::today());
    const std::string short_name = challan_short_name(company);
    const int64_t next = challan_store::highest_counter(db, company.i("id"), short_name, fy) + 1;
    return (short_name.empty() ? std::string() : short_name + "/") + "DC/" + std::to_string(next) + "/" + fy;
}

namespace {

// ---------------------------------------------------------------- reading the form

// The form's header fields besides the consignor and consignee blocks.
const std::array<const char*, 9> kHeaderFields{"challan_no", "challan_date", "reason",  "transport_mode", "customer_id",
                                               "transporter", "vehicle_no",  "lr_no",   "remarks"};
// Joined to "consignor_" or "consignee_" these form the field names, such as "consignee_pin".
// challan_json must offer the same keys, since stored_defaults looks them up with at(), which
// throws on a missing one.
const std::array<const char*, 5> kPartyParts{"name", "gstin", "address", "state", "pin"};
// posted_items pairs these names with its lists by position.
const std::array<const char*, 6> kRowFields{"description", "hsn_code", "quantity", "unit", "approx_value", "gst_rate"};

// Tests the pattern alone: two digits, five capitals, four digits, a capital, 1-9 or a capital,
// 'Z', then a digit or capital. The last character is not computed from the others. Lower case
// fails, so read_form converts to upper case first. The length test has to stay in front of the
// indexing.
bool gstin_shape(std::string_view g) {
    if (g.size() != 15) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    for (int i = 0; i < 2; ++i)
        if (!digit(g[i])) return false;
    for (int i = 2; i < 7; ++i)
        if (!upper(g[i])) return false;
    for (int i = 7; i < 11; ++i)
        if (!digit(g[i])) return false;
    return upper(g[11]) && ((g[12] >= '1' && g[12] <= '9') || upper(g[12])) && g[13] == 'Z' &&
           (digit(g[14]) || upper(g[14]));
}

// A text field: short ones have their runs of white space collapsed, long
// ones (addresses, remarks) are only trimmed.
std::string text_field(const Request& req, const std::string& name, const std::string& label, size_t limit,
                       bool required = false) {
    const std::string raw = req.form(name);
    // The limit also picks the cleaning: up to 200 the runs of spaces collapse, above that the
    // inner line breaks of an address or remark survive. Length is measured after cleaning, so
    // stray spaces do not use up the limit.
    std::string v = limit <= 200 ? text::collapse_spaces(raw) : std::string(text::trim(raw));
    v = std::string(text::trim(v));
    if (text::char_count(v) > limit)
        throw UserError(label + " must be " + std::to_string(limit) + " characters or fewer.");
    if (required && v.empty()) throw UserError("Enter the " + label + ".");
    return v;
}

// A number of a row: commas dropped, empty as 0.
double row_number(const std::string& raw, const std::string& label, bool zero_ok) {
    // "1,250.50" is read as 1250.5. Commas are dropped wherever they stand, without checking the
    // grouping.
    std::string t;
    for (char c : raw)
        if (c != ',') t += c;
    t = std::string(text::trim(t));
    // An empty field becomes 0, which passes for a rate or value but is refused for a quantity,
    // where zero_ok is false.
    if (t.empty()) t = "0";
    // Decimal digits only: "0x10", "inf" and "1e5x" are not numbers here.
    auto d = Decimal::parse(t);
    if (!d) throw UserError(label + " must be a number.");
    double v = d->to_double();
    // A quantity is kept to three places: one that rounds to nothing is nothing.
    if (!std::isfinite(v) || v < 0 || v > 1e12 || (!zero_ok && rounding::binary_to(v, 3) == 0))
        throw UserError(label + " must be " + (zero_ok ? "zero or more" : "more than zero") + ".");
    // Returned unrounded: the three-place rounding above only decides whether a quantity counts as
    // zero. So 0.0004 is refused as a quantity, while 0.0014 passes and stays 0.0014.
    return v;
}

// The form's challan as a draft; its number may be empty: automatic.
Challan read_form(Request& req, int64_t company_id, std::optional<int64_t> exclude_id) {
    // Checks run in a fixed order and the first failure throws, so one message is shown at a time.
    // exclude_id is the challan being edited, or nothing for a new one, and is needed for the
    // duplicate number test alone.
    Challan out;
    const std::string date = req.f("challan_date");
    if (!bill_numbers::parse_day(date)) throw UserError("Enter a valid challan date.");
    out.challan_date = date;
    const std::string reason = req.f("reason");
    if (!one_of(reason, REASONS)) throw UserError("Choose a reason for the delivery challan.");
    out.reason = reason;
    std::string mode = req.f("transport_mode");
    // A blank mode counts as "Road", the same choice render_form preselects.
    if (mode.empty()) mode = "Road";
    if (!one_of(mode, MODES)) throw UserError("Choose a valid mode of transport.");
    out.transport_mode = mode;

    // The side's name is both the prefix of the field names and, capitalised, the start of the
    // messages, so one body handles the two blocks. Only the name is compulsory.
    for (std::string side : {"consignor", "consignee"}) {
        const std::string Label = side == "consignor" ? "Consignor" : "Consignee";
        records::ChallanParty& party = side == "consignor" ? out.consignor : out.consignee;
        party.name = text_field(req, side + "_name", Label + " name", 120, true);
        // Upper-cased before the shape test, so a GSTIN typed in small letters is accepted and
        // stored in capitals.
        std::string gst = text::ascii_upper(text_field(req, side + "_gstin", Label + " GSTIN", 15));
        if (!gst.empty() && !gstin_shape(gst))
            throw UserError(Label + " GSTIN must be a valid 15-character GST number, or left blank.");
        party.gstin = gst;
        party.address = text_field(req, side + "_address", Label + " address", 1000);
        party.state = text_field(req, side + "_state", Label + " state", 120);
        // text_field already refuses more than six characters; the test below then catches shorter
        // or non-digit ones. "400001" passes, "4000" does not, and blank is allowed.
        std::string pin = text_field(req, side + "_pin", Label + " PIN code", 6);
        if (!pin.empty() && (pin.size() != 6 || pin.find_first_not_of("0123456789") != std::string::npos))
            throw UserError(Label + " PIN code must be 6 digits, or left blank.");
        party.pin = pin;
    }
    out.transporter = text_field(req, "transporter", "Transporter", 120);
    out.vehicle_no = text::ascii_upper(text_field(req, "vehicle_no", "Vehicle number", 20));
    out.lr_no = text_field(req, "lr_no", "LR number", 40);
    out.remarks = text_field(req, "remarks", "Remarks", 2000);

    const std::string cust = req.f("customer_id");
    // Digits only and fewer than 19 of them, so std::stoll cannot overflow an int64. An id that
    // fails this, or that is no customer of this company, leaves customer_id unset without an
    // error, as the challan carries its own consignee details.
    if (!cust.empty() && cust.size() < 19 && cust.find_first_not_of("0123456789") == std::string::npos) {
        auto found = req.db().scalar("SELECT id FROM customers WHERE id = ? AND company_id = ?",
                                     {std::stoll(cust), company_id});
        if (!found.is_null()) out.customer_id = found.as_int();
    }

    // A blank number passes through as empty, which save_new reads as automatic and edit_view as
    // unchanged. For a new challan the duplicate test here runs before the lock is taken, so
    // save_new has to repeat it.
    const std::string number = std::string(text::trim(text::collapse_spaces(req.form("challan_no"))));
    if (!number.empty()) {
        if (!bill_numbers::number_ok(number))
            throw UserError("A challan number may use only letters, numbers and / - _ . (up to 80 characters).");
        if (!bill_numbers::number_names_a_file(number)) throw UserError(bill_numbers::kNumberNamesNoFile);
        if (challan_store::number_taken(req.db(), company_id, number, exclude_id))
            throw UserError("Challan number " + text::clip(number) + " is already used.");
    }
    out.challan_no = number;

    std::vector<std::string> desc = req.form_list("description"), gst = req.form_list("gst_rate");
    const size_t n = desc.size();
    // GST rates may be missing at the end: the list is brought to the number of descriptions, and
    // an added empty text is later read as 0. The other lists get no such help.
    gst.resize(n);
    std::vector<std::string> hsn = req.form_list("hsn_code"), qty = req.form_list("quantity"),
                             unit = req.form_list("unit"), value = req.form_list("approx_value");
    // Lines are put together by index, so lists of unequal length could attach a quantity to the
    // wrong description. The whole form is refused instead.
    if (hsn.size() != n || qty.size() != n || unit.size() != n || value.size() != n)
        throw UserError("The item lines are incomplete. Reload the page and try again.");
    for (size_t i = 0; i < n; ++i) {
        ChallanLine it;
        it.description = std::string(text::trim(text::collapse_spaces(desc[i])));
        it.hsn_code = std::string(text::trim(hsn[i]));
        it.unit = std::string(text::trim(unit[i]));
        // A line counts as unused when description, HSN, quantity and value are all blank. Unit
        // and GST rate are ignored in this test, so a row with only those filled in is dropped
        // without complaint.
        if (it.description.empty() && it.hsn_code.empty() && text::trim(qty[i]).empty() &&
            text::trim(value[i]).empty())
            continue;
        if (it.description.empty()) throw UserError("Every item line needs a description.");
        if (text::char_count(it.description) > 300 || text::char_count(it.hsn_code) > 20 ||
            text::char_count(it.unit) > 20)
            throw UserError("An item description, HSN or unit is too long.");
        // row_number refuses negative rates and the next line those above 100, which together give
        // the range 0 to 100.
        it.gst_rate = row_number(gst[i], "GST %", true);
        if (it.gst_rate > 100) throw UserError("GST % must be between 0 and 100.");
        it.quantity = row_number(qty[i], "Quantity", false);
        const double approx_value = row_number(value[i], "Approximate value", true);
        numcheck::guard(it.quantity, 0, "Item " + it.description);
        numcheck::guard_value(approx_value, "Approximate value of " + it.description + ":");
        it.approx_value = Decimal::from_double(approx_value);
        out.lines.push_back(std::move(it));
    }
    if (out.lines.empty()) throw UserError("Add at least one item to the challan.");
    // Each value is taken with its tax: 1000 at 18% adds 1180. The total serves this limit check
    // only and is not stored in the draft.
    Decimal total;
    for (const auto& it : out.lines)
        total += it.approx_value * (Decimal(1) + Decimal::from_double(it.gst_rate) / Decimal(100));
    numcheck::guard_total(Number(total.to_double()), "The challan total");
    // Counts the lines kept, so unused rows on the form do not use up the allowance.
    if (out.lines.size() > MAX_ITEMS)
        throw UserError("A challan can have up to " + std::to_string(MAX_ITEMS) + " items.");
    return out;
}

// ---------------------------------------------------------------- saving

class TypedNumberTaken : public UserError {
public:
    using UserError::UserError;
};

// Saves a new challan, taking a fresh automatic number when a save beside it
// took the one it had. A typed number is checked again under the write lock,
// so two saves typing numbers that differ only in case or leading zeros
// cannot both win.
int64_t save_new(Request& req, const Row& company, Challan draft) {
    Db& db = req.db();
    const int64_t company_id = company.i("id");
    // Kept apart because draft.challan_no is overwritten with an automatic number on each attempt.
    // Whether this is empty decides between retrying and reporting a clash.
    const std::string typed = draft.challan_no;
    draft.status = "Open";
    // A session id of 0 means no user, and created_by is then left unset.
    if (const int64_t user = session_user_id(req)) draft.created_by = user;
    for (int attempt = 0; attempt < 5; ++attempt) {
        try {
            // Immediate takes the write lock at the start, so no other save can slip in between
            // working out the number and storing it. tx lives inside the try block and is
            // destroyed before the handler runs, so the next attempt opens its own.
            Transaction tx(db, Transaction::Immediate);
            if (typed.empty()) {
                draft.challan_no = automatic_number(db, company, draft.challan_date);
            } else if (challan_store::number_taken(db, company_id, typed, std::nullopt)) {
                // Not a DbError, so the handler below does not see it; it travels on to the view,
                // which shows the message on the form.
                throw TypedNumberTaken("Challan number " + text::clip(typed) + " is already used.");
            }
            int64_t id = challan_store::create(db, company_id, draft);
            tx.commit();
            return id;
        } catch (const DbError& e) {
            // Only a broken constraint or a busy database is worth another attempt; other failures
            // go up unchanged. With an automatic number the loop goes round and works out a fresh
            // one from the table as it then stands.
            if (!e.constraint() && !e.busy()) throw;
            if (!typed.empty()) throw UserError("Challan number " + text::clip(typed) + " is already used.");
        }
    }
    // Reached only with an automatic number, after five failed attempts: a typed number has
    // returned or thrown in the first round.
    throw UserError(kNoFreeNumber);
}

// ---------------------------------------------------------------- page values

std::string shown(double v) { return shortest_text(v == 0 ? 0.0 : v); }

// Empty texts as false, so the page's sections skip them.
Json blank_to_false(Json j) {
    // Covers the top level only; numbers, nulls and nested values stay as they are. The argument
    // is a copy, so the caller's object is untouched.
    for (auto& [key, value] : j.items())
        if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    return j;
}

Json list_of(const auto& values) {
    Json out = Json::array();
    for (auto v : values) out.push_back(std::string(v));
    return out;
}

Json choices(const auto& values, const std::string& chosen) {
    Json out = Json::array();
    // The match is exact. A stored value that is not in the list leaves every choice unselected.
    for (auto v : values) out.push_back({{"value", std::string(v)}, {"selected", std::string(v) == chosen}});
    return out;
}

Json posted_defaults(const Request& req) {
    // Takes the raw texts, not read_form's cleaned ones: this feeds the form after a refusal, when
    // there may be no valid challan, and the person should find their own typing again.
    Json d = Json::object();
    for (auto f : kHeaderFields) d[f] = req.form(f);
    for (std::string side : {"consignor", "consignee"})
        for (auto part : kPartyParts) d[side + "_" + part] = req.form(side + "_" + part);
    return d;
}

Json posted_items(const Request& req) {
    std::vector<std::vector<std::string>> lists;
    size_t n = 0;
    for (auto f : kRowFields) {
        lists.push_back(req.form_list(f));
        // The longest list sets the number of rows and shorter ones are filled with empty texts.
        // Three descriptions and two quantities give three rows, the last without a quantity.
        // read_form would refuse that form, but here nothing typed may be lost.
        n = std::max(n, lists.back().size());
    }
    Json rows = Json::array();
    for (size_t i = 0; i < n; ++i) {
        Json r = Json::object();
        for (size_t k = 0; k < lists.size(); ++k) r[kRowFields[k]] = i < lists[k].size() ? lists[k][i] : "";
        rows.push_back(r);
    }
    return rows;
}

// The challan's columns as the pages name them: texts as stored, ids as
// numbers or null.
Json challan_json(const Challan& ch) {
    auto id_or_null = [](const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
    Json j = {{"id", ch.id},
              {"company_id", ch.company_id},
              {"challan_no", ch.challan_no},
              {"challan_date", ch.challan_date},
              {"reason", ch.reason},
              {"customer_id", id_or_null(ch.customer_id)},
              {"transporter", ch.transporter},
              {"vehicle_no", ch.vehicle_no},
              {"transport_mode", ch.transport_mode},
              {"lr_no", ch.lr_no},
              {"remarks", ch.remarks},
              {"status", ch.status},
              {"invoice_id", id_or_null(ch.invoice_id)},
              {"created_by", id_or_null(ch.created_by)},
              {"created_at", ch.created_at},
              {"consignor_state_code", ch.consignor_state_code},
              {"consignee_state_code", ch.consignee_state_code},
              {"place_of_supply", ch.place_of_supply},
              {"import_source", ch.import_source}};
    // Writes both parties with one body, the prefix making keys such as "consignor_gstin". The
    // pointers refer to ch, so the parties are not copied.
    for (auto [side, party] : {std::pair{"consignor_", &ch.consignor}, std::pair{"consignee_", &ch.consignee}}) {
        const std::string s(side);
        j[s + "name"] = party->name;
        j[s + "gstin"] = party->gstin;
        j[s + "address"] = party->address;
        j[s + "state"] = party->state;
        j[s + "pin"] = party->pin;
    }
    return j;
}

// The stored challan as the form's fields: every field a text.
Json stored_defaults(const Challan& ch) {
    const Json all = challan_json(ch);
    auto text_of = [&](const std::string& key) {
        const Json& v = all.at(key);
        // Null becomes an empty text, and a number such as customer id 42 becomes "42".
        // render_form depends on this: it reads customer_id as a string, and the JSON library
        // throws for a value of another type.
        return v.is_null() ? std::string() : v.is_string() ? v.get<std::string>() : v.dump();
    };
    Json d = Json::object();
    for (auto f : kHeaderFields) d[f] = text_of(f);
    for (std::string side : {"consignor", "consignee"})
        for (auto part : kPartyParts) d[side + "_" + part] = text_of(side + "_" + part);
    return d;
}

// Uses the keys of kRowFields, so stored, posted and blank rows can go through the same template.
// Numbers pass through shown to become editable text.
Json stored_items(const std::vector<ChallanLine>& lines) {
    Json out = Json::array();
    for (const ChallanLine& l : lines)
        out.push_back({{"description", l.description},
                       {"hsn_code", l.hsn_code},
                       {"quantity", shown(l.quantity)},
                       {"unit", l.unit},
                       {"approx_value", shown(l.approx_value.to_double())},
                       {"gst_rate", shown(l.gst_rate)}});
    return out;
}

Json company_defaults(const Row& company) {
    Json d = Json::object();
    // Every field is first set to an empty text, then the known ones are overwritten, so the
    // template finds all keys. challan_no stays empty, which asks for an automatic number.
    for (auto f : kHeaderFields) d[f] = "";
    for (std::string side : {"consignor", "consignee"})
        for (auto part : kPartyParts) d[side + "_" + part] = "";
    d["consignor_name"] = std::string(text::trim(company.s("company_name")));
    d["consignor_gstin"] = std::string(text::trim(company.s("gst")));
    std::string address;
    // Joins the parts that are present: "12 Main Road" and "Pune" give "12 Main Road, Pune", and
    // an empty part leaves no stray comma.
    for (auto col : {"address", "location"}) {
        std::string part(text::trim(company.s(col)));
        if (part.empty()) continue;
        address += (address.empty() ? "" : ", ") + part;
    }
    d["consignor_address"] = address;
    d["consignor_state"] = std::string(text::trim(company.s("gst_state")));
    // The column is tested first, as the row may come without it.
    d["consignor_pin"] = std::string(text::trim(company.has("gst_pin") ? company.s("gst_pin") : ""));
    d["challan_date"] = today_iso();
    d["reason"] = "Supply on approval";
    d["transport_mode"] = "Road";
    return d;
}

// Draws the form for new and existing challans, on first display and after a refused post. The
// presence of challan decides the address posted to, the title and the challan data, while the
// field contents come from defaults and items alone. That separation lets a refused edit show the
// typed values beside the stored challan.
Response render_form(Request& req, const Row& company, const std::optional<Challan>& challan, Json defaults,
                     Json items, const std::string& suggested) {
    Db& db = req.db();
    const int64_t company_id = company.i("id");
    Json customers = Json::array();
    const std::string chosen = defaults.value("customer_id", "");
    for (const Row& r : db.query("SELECT id, name, gst, address, state, city, pin FROM customers WHERE company_id = ? "
                                 "ORDER BY name",
                                 {company_id})) {
        Json j = web::row_json(r);
        // Compares ids as texts, since defaults holds texts. The test for an empty choice keeps a
        // new form from preselecting anyone.
        j["selected"] = !chosen.empty() && r.s("id") == chosen;
        customers.push_back(j);
    }
    Json products = Json::array();
    // Inactive products are not offered for new lines; stored lines hold their own texts and do
    // not depend on this list. A product without a GST rate gives an empty text, so it is not
    // mistaken for a rate of 0.
    for (const Row& r : db.query("SELECT name, hsn_code, unit, gst_rate FROM products WHERE company_id = ? AND "
                                 "is_active = 1 ORDER BY name",
                                 {company_id}))
        products.push_back({{"name", r.s("name")},
                            {"hsn_code", r.s("hsn_code")},
                            {"unit", r.s("unit")},
                            {"gst_rate", r["gst_rate"].is_null() ? std::string() : shown(r.d("gst_rate"))}});
    Json states = Json::array();
    for (const auto& s : gst_codes::STATE_CHOICES) states.push_back(std::string(s.name));
    // The form needs at least one row to type in, so an empty list gets a blank one with the same
    // six keys.
    if (items.empty()) items.push_back({{"description", ""}, {"hsn_code", ""}, {"quantity", ""}, {"unit", ""},
                                        {"approx_value", ""}, {"gst_rate", ""}});
    const std::string reason = defaults.value("reason", ""), mode = defaults.value("transport_mode", "");
    Json ctx = {{"challan", challan ? challan_json(*challan) : Json(false)},
                {"items", items},
                {"defaults", defaults},
                {"customers", customers},
                {"products", products},
                {"reasons", choices(REASONS, reason)},
                {"modes", choices(MODES, mode.empty() ? std::string("Road") : mode)},
                {"states", states},
                {"suggested", suggested},
                {"action", challan ? "/challans/" + std::to_string(challan->id) + "/edit"
                                   : std::string("/challans/new")},
                {"page_title", translate(req, challan ? "Edit delivery challan" : "New delivery challan")}};
    return web::render(req, "challan_form.html", ctx);
}

// Looks the challan up within the company, so another company's id answers 404 exactly as a
// missing one does. The result is moved out of the local optional to spare a copy of its lines.
Challan owned_challan(Request& req, int64_t company_id) {
    auto ch = challan_store::find(req.db(), company_id, req.arg_int("cid"));
    if (!ch) web::abort(404);
    return std::move(*ch);
}

// Kept apart from owned_challan because viewing, printing and duplicating need no right to edit.
// Views that change a stored challan for members call it after owned_challan.
void require_editor(Request& req, const Challan& ch, const Row& company) {
    if (!can_edit_bill(req, ch.created_by, &company)) web::abort(403, kStaffOwnChallans);
}

Response back_to(Request& req, int64_t cid) { return web::redirect_to(req, "challan_view", {{"cid", cid}}); }

// ---------------------------------------------------------------- views

Response list_view(Request& req) {
    Row company = need_company(req);
    challan_store::Filter filter;
    // Spaces are collapsed and trimmed before the cut, so the 80 characters go to real search
    // text.
    filter.q = std::string(text::cut_chars(text::trim(text::collapse_spaces(req.query("q"))), 80));
    const std::string status = req.query("status");
    // A status or date that is not recognised is left out of the filter instead of causing an
    // error, so a mistyped address still lists challans.
    if (one_of(status, STATUSES)) filter.status = status;
    const std::string start = req.query("from"), end = req.query("to");
    if (bill_numbers::parse_day(start)) filter.from = start;
    if (bill_numbers::parse_day(end)) filter.to = end;
    Json rows = Json::array();
    for (const challan_store::Listed& r : challan_store::list(req.db(), company.i("id"), filter)) {
        Json j = {{"id", r.id},
                  {"challan_no", r.challan_no},
                  {"challan_date", r.challan_date},
                  {"reason", r.reason},
                  {"consignee_name", r.consignee_name},
                  {"vehicle_no", r.vehicle_no},
                  {"status", r.status}};
        j["total_qty_text"] = num(r.total_qty);
        j["total_value_text"] = money(r.total_value.to_double());
        const std::string& st = r.status;
        // Any status other than Billed and Returned, Open included, falls to the unpaid style.
        // show_view makes the same choice, so change both together.
        j["state_class"] = st == "Billed" ? "state-paid" : st == "Returned" ? "state-cancelled" : "state-unpaid";
        rows.push_back(j);
    }
    // status, start and end go back as received so the search fields keep their content, whereas
    // "filtered" looks only at the values that were accepted.
    Json ctx = {{"rows", rows},
                {"has_rows", !rows.empty()},
                {"q", filter.q},
                {"status", req.query("status")},
                {"start", start},
                {"end", end},
                {"statuses", choices(STATUSES, status)},
                {"owner", is_company_owner(req, &company)},
                {"filtered", !filter.q.empty() || !filter.status.empty() || !filter.from.empty() || !filter.to.empty()},
                {"page_title", translate(req, "Delivery challans")}};
    return web::render(req, "challans.html", ctx);
}

// Shows an empty form or saves a posted one. The number suggested is for today; the number
// actually given follows the posted challan date, so a date in another financial year leads to a
// different one.
Response new_view(Request& req) {
    Row company = need_company(req);
    if (req.method() != "POST")
        return render_form(req, company, std::nullopt, company_defaults(company), Json::array(),
                           automatic_number(req.db(), company, today_iso()));
    try {
        int64_t id = save_new(req, company, read_form(req, company.i("id"), std::nullopt));
        web::flash(req, kSaved, "ok");
        return back_to(req, id);
    } catch (const UserError& e) {
        // Nothing was stored, so the form is drawn again from the posted texts and the answer is a
        // page, not a redirect, which would lose them.
        web::flash(req, e.what(), "error");
        return render_form(req, company, std::nullopt, posted_defaults(req), posted_items(req),
                           automatic_number(req.db(), company, today_iso()));
    }
}

Response edit_view(Request& req) {
    Row company = need_company(req);
    Challan ch = owned_challan(req, company.i("id"));
    require_editor(req, ch, company);
    const int64_t cid = ch.id;
    // Covers opening the form as well as posting it, and spares the lock in the usual case. It
    // cannot replace the second test below, as the challan may be billed in between.
    if (ch.status == "Billed") {
        web::flash(req, "This challan is already billed, so it can no longer be changed.", "error");
        return back_to(req, cid);
    }
    if (req.method() != "POST")
        return render_form(req, company, ch, stored_defaults(ch), stored_items(ch.lines), ch.challan_no);
    try {
        Transaction tx(req.db(), Transaction::Immediate);
        // Read again under the write lock: a conversion that finished while
        // the form was posted makes the challan uneditable.
        auto fresh = challan_store::find(req.db(), company.i("id"), cid);
        if (!fresh) web::abort(404);
        if (fresh->status == "Billed") {
            web::flash(req, "This challan is already billed, so it can no longer be changed.", "error");
            // Leaves without a commit, before anything has been written.
            return back_to(req, cid);
        }
        // Read inside the transaction, so the duplicate number test in read_form still holds when
        // the challan is stored. Passing cid keeps the challan from clashing with its own number.
        Challan form = read_form(req, company.i("id"), cid);
        // A cleared number field keeps the present number; an edit does not draw a new automatic
        // one, even when the date moves to another year.
        if (form.challan_no.empty()) form.challan_no = fresh->challan_no;
        try {
            challan_store::replace(req.db(), company.i("id"), cid, form);
        } catch (const DbError& e) {
            // A constraint failure is turned into a UserError so that the outer handler can show
            // the form again. Other database errors are not the person's to correct and go up as
            // they are.
            if (!e.constraint()) throw;
            throw UserError("That challan number is already used.");
        }
        tx.commit();
        web::flash(req, kSaved, "ok");
        return back_to(req, cid);
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        // ch is the challan as read before the lock and supplies the id and the suggested number;
        // the fields shown are the posted ones.
        return render_form(req, company, ch, posted_defaults(req), posted_items(req), ch.challan_no);
    }
}

Response show_view(Request& req) {
    Row company = need_company(req);
    Challan ch = owned_challan(req, company.i("id"));
    double qty = 0, value = 0;
    Decimal amount;
    Json items = Json::array();
    int sn = 0;
    for (const ChallanLine& l : ch.lines) {
        const double approx_value = l.approx_value.to_double(), line_total = l.line_total.to_double();
        qty += l.quantity;
        value += approx_value;
        // A line total that was stored wins over the computed one. Without it, 500 at 18% gives
        // 590. Zero is taken to mean that no total was stored.
        double with_tax = line_total != 0 ? line_total : approx_value * (1 + l.gst_rate / 100);
        amount = amount + Decimal::from_double(with_tax);
        Json j = {{"id", l.id}, {"description", l.description}, {"hsn_code", l.hsn_code}, {"unit", l.unit}};
        j["sn"] = ++sn;
        j["quantity_text"] = num(l.quantity);
        j["approx_value_text"] = money(approx_value);
        j["gst_rate_text"] = num(l.gst_rate);
        items.push_back(j);
    }
    // The sum is kept exact and rounded once, as a double would round it.
    const double total_amount = rounding::binary_to(amount.to_double(), 2);
    // Used to hide buttons only; the views behind them make their own checks, because a request
    // can be sent without the page.
    const bool can_change = can_edit_bill(req, ch.created_by, &company);
    const bool billed = ch.billed_with_invoice();
    // Works on a JSON copy, so the changes below affect the page and not ch. A PIN set to false is
    // skipped just as a blank one is.
    Json cj = blank_to_false(challan_json(ch));
    const std::string& st = ch.status;
    cj["state_class"] = st == "Billed" ? "state-paid" : st == "Returned" ? "state-cancelled" : "state-unpaid";
    // An address that already ends its last line with the PIN code (as a
    // customer's address does) does not show the PIN twice.
    for (auto [side, party] : {std::pair{"consignor", &ch.consignor}, std::pair{"consignee", &ch.consignee}}) {
        if (!party->pin.empty() && party->address.find(party->pin) != std::string::npos)
            cj[std::string(side) + "_pin"] = false;
    }
    // The can_ flags repeat the tests of the target views: edit_view goes by the status text,
    // status_view and convert_view by billed_with_invoice, and conversion also needs a line.
    // Changing a rule there means changing it here, or the page offers actions that are refused.
    Json ctx = {{"challan", cj},
                {"items", items},
                {"total_qty", num(qty)},
                {"total_value", money(value)},
                {"total_amount", money(total_amount)},
                {"can_change", can_change},
                {"can_edit", can_change && st != "Billed"},
                {"can_set_status", can_change && !billed},
                {"can_convert", can_change && !billed && !ch.lines.empty()},
                {"invoice_url", !ch.invoice_id ? Json(false)
                                               : Json(web::url_for("invoice_view", {{"iid", *ch.invoice_id}}))},
                {"owner", is_company_owner(req, &company)},
                {"is_open", st == "Open"},
                {"copies", Json::array({{{"key", "original"}, {"label", "Original"}},
                                        {{"key", "duplicate"}, {"label", "Duplicate"}},
                                        {{"key", "triplicate"}, {"label", "Triplicate"}}})},
                {"page_title", translate(req, "Delivery challan") + " " + ch.challan_no}};
    return web::render(req, "challan_view.html", ctx);
}

std::vector<std::string> wanted_copies(Request& req) {
    std::vector<std::string> out;
    // A comma-separated list; the page's tick boxes send the argument once
    // per box, which reads the same.
    std::string raw;
    // Two ticked boxes, copies=original and copies=triplicate, become "original,triplicate", so
    // one parser serves both ways of asking.
    for (const auto& part : req.query_list("copies")) raw += (raw.empty() ? "" : ",") + part;
    size_t start = 0;
    // An empty text still makes one round, finds no match and leaves at the break. Names keep the
    // order of the request, and a name given twice is kept twice.
    while (start <= raw.size()) {
        size_t comma = raw.find(',', start);
        std::string part(text::trim(raw.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        for (const auto& c : pdf::CHALLAN_COPIES)
            if (part == c.key) out.push_back(part);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    // No usable name, whether none was sent or none was known, means the full set of three.
    if (out.empty()) out = {"original", "duplicate", "triplicate"};
    return out;
}

// Shared by both PDF views, so the saved file and the one sent to the browser are built the same
// way and accept the same choice of copies.
std::string challan_pdf_bytes(Request& req, const Row& company, const Challan& ch) {
    return pdf::build_challan_pdf(company::from_row(company), ch, wanted_copies(req));
}

std::string download_name(const Challan& ch) {
    std::string n = ch.challan_no;
    for (char& c : n)
        if (c == '/') c = '-';
    return n + ".pdf";
}

// Writes the PDF to disk and answers with its path as JSON, where pdf_view sends the bytes
// themselves. Both file it under the year, the first four characters of the ISO date.
Response open_pdf_view(Request& req) {
    Row company = need_company(req);
    Challan ch = owned_challan(req, company.i("id"));
    std::string bytes = challan_pdf_bytes(req, company, ch);
    std::string path = pdf::save_business_pdf(req, "delivery-challan", ch.challan_date.substr(0, 4), ch.challan_no,
                                              bytes);
    return Response::json({{"path", path}});
}

Response pdf_view(Request& req) {
    Row company = need_company(req);
    Challan ch = owned_challan(req, company.i("id"));
    std::string bytes = challan_pdf_bytes(req, company, ch);
    return pdf::pdf_response(req, std::move(bytes), "delivery-challan", ch.challan_date.substr(0, 4), ch.challan_no,
                             download_name(ch), true);
}

Response duplicate_view(Request& req) {
    Row company = need_company(req);
    const Challan ch = owned_challan(req, company.i("id"));
    // The copy keeps the form's fields and each line's goods, value and rate;
    // amounts an import stored beside a line stay with the original.
    Challan copy;
    // A copy is dated today. Its number is left empty, so save_new takes an automatic one and sets
    // the status to Open; the invoice link and the original's creator are not carried over either.
    copy.challan_date = today_iso();
    copy.reason = ch.reason;
    copy.consignor = ch.consignor;
    copy.consignee = ch.consignee;
    copy.customer_id = ch.customer_id;
    copy.transporter = ch.transporter;
    copy.vehicle_no = ch.vehicle_no;
    copy.transport_mode = ch.transport_mode;
    copy.lr_no = ch.lr_no;
    copy.remarks = ch.remarks;
    for (const ChallanLine& l : ch.lines) {
        ChallanLine c;
        c.description = l.description;
        c.hsn_code = l.hsn_code;
        c.unit = l.unit;
        c.quantity = l.quantity;
        c.approx_value = l.approx_value;
        c.gst_rate = l.gst_rate;
        copy.lines.push_back(std::move(c));
    }
    int64_t id = 0;
    try {
        id = save_new(req, company, std::move(copy));
    } catch (const UserError& e) {
        // Five numbers taken in a row is not the person's doing.
        throw std::runtime_error(e.what());
    }
    web::flash(req, "Challan duplicated. Check the details and save.", "ok");
    // Goes to the edit form instead of the view, since the copy is already stored and is meant to
    // be adjusted.
    return web::redirect_to(req, "challan_edit", {{"cid", id}});
}

Response status_view(Request& req) {
    Row company = need_company(req);
    Challan ch = owned_challan(req, company.i("id"));
    require_editor(req, ch, company);
    const std::string status = req.f("status");
    // Billed cannot be chosen here: convert_view sets it together with the invoice it belongs to.
    if (status != "Open" && status != "Returned") web::abort(400, "Choose Open or Returned.");
    {
        Transaction tx(req.db(), Transaction::Immediate);
        // Read again under the lock, because a conversion may have billed the challan since ch was
        // loaded. Without this the status could be reset while an invoice exists.
        auto fresh = challan_store::find(req.db(), company.i("id"), ch.id);
        if (!fresh) web::abort(404);
        if (fresh->billed_with_invoice()) {
            web::flash(req, "This challan is billed. Delete the invoice first to change its status.", "error");
            return back_to(req, ch.id);
        }
        // No invoice id is passed, so this call asks for a change of status alone.
        challan_store::set_status(req.db(), company.i("id"), ch.id, status);
        tx.commit();
    }
    web::flash(req, "Challan marked " + status + ".", "ok");
    return back_to(req, ch.id);
}

// Has no require_editor call because its route already demands Admin. The company id goes into the
// delete itself, so no separate lookup is needed: a false result covers both a missing challan and
// one of another company.
Response delete_view(Request& req) {
    Row company = need_company(req);
    Transaction tx(req.db(), Transaction::Immediate);
    if (!challan_store::remove(req.db(), company.i("id"), req.arg_int("cid"))) web::abort(404);
    tx.commit();
    web::flash(req, "Challan deleted.", "ok");
    return web::redirect_to(req, "challans");
}

// One invoice line made from a challan row: its approximate value is the
// taxable value, and the line keeps the binary-value rule of an invoice made
// from a challan.
records::InvoiceLine invoice_line(const ChallanLine& r, bool intra_state) {
    records::InvoiceLine l;
    l.description = r.description;
    l.hsn_code = r.hsn_code;
    l.unit = r.unit;
    l.quantity = r.quantity;
    l.gst_rate = r.gst_rate;
    // The value is rounded first, and price and tax are both worked out from the rounded amount,
    // so they agree with the figure on the invoice.
    const Money taxable = rounding::binary(r.approx_value.to_double());
    l.taxable_value = taxable.decimal();
    // The price is derived from the value and not the reverse: 1000 for 3 units gives 333.3333,
    // which multiplied back is 999.9999, so taxable_value remains the figure that counts. A
    // quantity of 0 gives price 0 and avoids the division.
    l.unit_price = Decimal::from_double(l.quantity == 0 ? 0 : rounding::binary_to(taxable.to_double() / l.quantity, 4));
    const Money tax = rounding::binary(taxable.to_double() * l.gst_rate / 100);
    if (intra_state) {
        const Money cgst = rounding::binary(tax.to_double() / 2);
        l.cgst_amount = cgst.decimal();
        // The remainder of the tax, not a second halving, so that the two parts add up to it. If
        // the tax is 5.01 and its half is rounded to 2.51, this part is 2.50; halving twice could
        // give 5.02.
        l.sgst_amount = rounding::binary((tax - cgst).to_double()).decimal();
    } else {
        l.igst_amount = tax.decimal();
    }
    return l;
}

// Makes a domestic invoice from the challan and marks the challan as billed with it. Number,
// invoice and status share one transaction, so the challan is not marked without its invoice.
// Tests made before the lock give a quick answer; those repeated on fresh are the ones that
// decide.
Response convert_view(Request& req) {
    Row company = need_company(req);
    Challan ch = owned_challan(req, company.i("id"));
    require_editor(req, ch, company);
    const int64_t cid = ch.id, company_id = company.i("id");
    if (ch.billed_with_invoice()) {
        web::flash(req, kAlreadyBilled, "error");
        return back_to(req, cid);
    }
    if (ch.lines.empty()) web::abort(400, kNoItems);
    Db& db = req.db();
    int64_t invoice_id = 0;
    try {
        Transaction tx(db, Transaction::Immediate);
        // Checked again under the write lock: of two conversions sent at once
        // only the first makes an invoice.
        auto fresh = challan_store::find(db, company_id, cid);
        if (!fresh) web::abort(404);
        if (fresh->billed_with_invoice()) {
            web::flash(req, kAlreadyBilled, "error");
            return back_to(req, cid);
        }
        if (fresh->lines.empty()) web::abort(400, kNoItems);
        // From here on the invoice is built from the copy read under the lock. ch may be out of
        // date if an edit was saved in the meantime.
        const Challan& c = *fresh;
        const std::string today = today_iso();
        records::Invoice draft;
        // Taken inside the transaction for the invoice date, which is today and not the challan's
        // date.
        draft.invoice_no = invoice_store::take_number(db, company, today, "domestic");
        draft.invoice_date = today;
        draft.invoice_type = "domestic";
        draft.currency = "INR";
        draft.customer_id = c.customer_id;
        const std::string& state = c.consignee.state;
        // Filled by position, so the order must follow the address type's fields. The consignee
        // becomes the buyer, and the goods are shipped to the same address.
        draft.bill_to = {c.consignee.name, c.consignee.address, "India", state, "", "", c.consignee.gstin, ""};
        draft.ship_to = draft.bill_to;
        draft.ship_to_same = true;
        draft.notes = "Against delivery challan " + c.challan_no + " dated " + c.challan_date + ".";
        // Seller details come from the company record as it is now, not from the consignor block
        // on the challan.
        draft.seller_gst = company.s("gst");
        draft.seller_state = company.s("gst_state");
        draft.transport_mode = c.transport_mode;
        draft.dispatched_through = c.transporter;
        draft.lr_no = c.lr_no;
        draft.vehicle_no = c.vehicle_no;
        draft.payment_terms = invoices::default_payment_terms(company);
        if (const int64_t user = session_user_id(req)) draft.created_by = user;
        const std::string seller_state(text::trim(company.s("gst_state"))), buyer_state(text::trim(state));
        // CGST and SGST apply only when both states are known and match. If either is blank, the
        // whole tax goes to IGST.
        const bool intra = !seller_state.empty() && !buyer_state.empty() && text::iequal_fold(seller_state, buyer_state);
        for (const ChallanLine& l : c.lines) draft.lines.push_back(invoice_line(l, intra));
        // The invoice has to exist first, because its id is stored with the Billed status that
        // keeps the challan from being converted again.
        invoice_id = invoice_store::create(db, company_id, draft);
        challan_store::set_status(db, company_id, cid, "Billed", invoice_id);
        tx.commit();
    } catch (const UserError& e) {
        // The message is shown on the challan page, as there is no form to return to. Other
        // exceptions pass through.
        web::flash(req, e.what(), "error");
        return back_to(req, cid);
    }
    web::flash(req, kConverted, "ok");
    return web::redirect_to(req, "invoice_view", {{"iid", invoice_id}});
}

}  // namespace

}  // namespace vl::challans
