// The checks of the invoice save, in the order the person meets them: the
// header (number, date, currency, rate, lengths, places, parties, GST details,
// charges), then the goods and packing rows. The first failing check wins.
#include <array>
#include <cmath>
#include <ctime>
#include <set>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/india/locations.h"
#include "core/money/decimal.h"
#include "core/money/numcheck.h"
#include "core/site/guards.h"
#include "core/web/app.h"
#include "core/web/forms.h"
#include "documents/invoices/form/invoice_save.h"
#include "documents/parties/party_checks.h"
#include "records/products/product_store.h"
#include "core/rates/live_rates.h"
#include "core/money/rounding.h"
#include "records/invoices/invoice_store.h"

namespace vl::invoices {

namespace {

// Turns a posted invoice form into a records::Invoice draft, or throws the sentence of the first
// check that fails. read_posted wraps the fields; check_header settles type, currency, rate,
// parties, GST details and charges; check_lines works out the goods with their tax and the packing
// rows; draft_of joins the two results and adds the round-off. check_lines takes the seller's and
// buyer's states, which check_header has settled, and draft_of expects the complete fields map
// that check_header fills. Party and place checks also come in versions that read straight from a
// request.
std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// The first `n` characters of UTF-8 text.
std::string cut_chars(const std::string& s, size_t n) {
    // Steps by the length the lead byte announces, so a character is not split: cutting "é1" to 1
    // keeps both bytes of "é". Text of n characters or fewer comes back whole.
    size_t count = 0, i = 0;
    while (i < s.size()) {
        if (count == n) return s.substr(0, i);
        unsigned char c = static_cast<unsigned char>(s[i]);
        i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        ++count;
    }
    return s;
}

// A whole number as people type it: optional sign, digits.
std::optional<int64_t> whole_number(std::string_view raw) {
    // Gives no value for blank text, a lone sign, a decimal point or more than 18 digits. The
    // digit limit keeps std::stoll within 64 bits, so it cannot throw here. "+42" gives 42 and
    // "4.0" gives nothing.
    std::string t = trimmed(raw);
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i >= t.size() || t.size() - i > 18) return std::nullopt;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(t);
}


// Makes a field prefix readable in a refusal: "bill_to" becomes "Bill To". An underscore turns
// into a space and the letter after it is raised.
std::string title_label(std::string_view prefix) {
    std::string out;
    bool start = true;
    for (char c : prefix) {
        if (c == '_') {
            out += ' ';
            start = true;
            continue;
        }
        out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                     : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        start = false;
    }
    return out;
}

// The reader holds the request by reference, so it must not outlive it.
FieldReader reader_of(const web::Request& req) {
    return [&req](const std::string& name) { return req.form(name); };
}

// Whose place a block holds, as a refusal names it.
std::string place_owner(std::string_view prefix) {
    if (prefix == "bill_to") return "Buyer";
    if (prefix == "ship_to") return "Consignee";
    return title_label(prefix);
}

// The location check of one place, its refusal said of whose place it is
// ("Consignee: Choose a city from the selected state or region.") and naming
// the field it is about, so the page can mark it and put the cursor there.
locations::Location checked_place(const std::string& owner, const std::string& country, const std::string& state,
                                  const std::string& city, const std::string& location_data,
                                  const std::array<std::string, 3>& fields) {
    // The sentence's opening words tell which of the three fields is at fault, so a change of
    // wording in the location check has to be matched here. A sentence that fits neither the state
    // nor the city pattern points at the country.
    try {
        return locations::validate_location(country, state, city, location_data);
    } catch (const FieldError&) {
        // Already names its field, so it passes through untouched; the handler below would prefix
        // it again and replace the field.
        throw;
    } catch (const UserError& e) {
        const std::string sentence = e.what();
        size_t which = 0;  // country
        if (sentence.rfind("State or region", 0) == 0 || sentence.rfind("Choose a state or region", 0) == 0)
            which = 1;
        else if (sentence.rfind("City", 0) == 0 || sentence.rfind("Choose a city", 0) == 0)
            which = 2;
        throw FieldError(owner + ": " + sentence, fields[which]);
    }
}

// The order country, state, city is what checked_place indexes with 0, 1 and 2.
std::array<std::string, 3> place_fields(const std::string& prefix) {
    return {prefix + "_country", prefix + "_state", prefix + "_city"};
}

}  // namespace

std::string no_live_rate(std::string_view currency) {
    return "No live rate for " + std::string(currency) +
           " is available right now. Type the exchange rate (for example the customs or bank rate).";
}

// The present moment in the same text form that live rates use for their update time, so manual
// and live stamps read alike.
std::string local_time_now() { return rates::local_time_text(static_cast<int64_t>(std::time(nullptr))); }

// ---------------------------------------------------------------- parties

InvoiceParty validated_invoice_party(const FieldReader& read, std::string_view prefix, bool include_email,
                                     const std::string& location_data) {
    // Checks the GST number, then lengths, then the e-mail, then the place. Each failure is a
    // FieldError built from the prefix, such as "bill_to_gst", so the page can mark the box.
    std::string p(prefix);
    auto field = [&](const char* suffix) { return trimmed(read(p + suffix)); };
    std::string label = title_label(prefix);
    InvoiceParty out;
    // The GST check knows no form field, so its sentence is thrown again with the field attached.
    try {
        out.gst = parties::validated_gst(field("_gst"), label + " GST number");
    } catch (const UserError& e) {
        throw FieldError(e.what(), p + "_gst");
    }
    // Without include_email the field is not read and the e-mail keeps its default, which suits
    // the consignee block.
    if (include_email) out.email = text::ascii_lower(field("_email"));
    out.name = field("_name");
    out.address = field("_address");
    out.phone = field("_phone");
    // Picks the first field over its limit in the order name, address, phone; a null pointer means
    // all three fit. Limits count characters, not bytes.
    const char* too_long = text::char_count(out.name) > 120      ? "_name"
                           : text::char_count(out.address) > 4000 ? "_address"
                           : text::char_count(out.phone) > 100    ? "_phone"
                                                                  : nullptr;
    if (too_long) throw FieldError(label + " details are too long.", p + too_long);
    // A blank e-mail is accepted; one that is filled in must fit 254 characters and look like an
    // address.
    if (include_email && (text::char_count(out.email) > 254 || (!out.email.empty() && !web::email_address(out.email))))
        throw FieldError("Enter a valid " + label + " e-mail or leave it blank.", p + "_email");
    auto place = checked_place(place_owner(prefix), field("_country"), field("_state"), field("_city"), location_data,
                               place_fields(p));
    // The names returned by the location check are kept, not the ones typed.
    out.country = place.country;
    out.state = place.state;
    out.city = place.city;
    return out;
}

// Same checks for a caller that has a request at hand: fields come from its form and the location
// data from its settings.
InvoiceParty validated_invoice_party(const web::Request& req, std::string_view prefix, bool include_email) {
    return validated_invoice_party(reader_of(req), prefix, include_email,
                                   req.app().settings().config.LOCATION_DATA.string());
}

BillLocation validated_bill_location_fields(const FieldReader& read, std::string_view prefix,
                                            const std::string& location_data) {
    // A party's place and address without name, GST number or contact details. The place is
    // checked before the address length, so a wrong city is reported first.
    std::string p(prefix);
    auto field = [&](const char* suffix) { return trimmed(read(p + suffix)); };
    auto place = checked_place(place_owner(prefix), field("_country"), field("_state"), field("_city"), location_data,
                               place_fields(p));
    BillLocation out{field("_address"), place.country, place.state, place.city};
    if (text::char_count(out.address) > 4000) throw UserError(title_label(prefix) + " address is too long.");
    return out;
}

BillLocation validated_bill_location_fields(const web::Request& req, std::string_view prefix) {
    return validated_bill_location_fields(reader_of(req), prefix, req.app().settings().config.LOCATION_DATA.string());
}

// ---------------------------------------------------------------- the posted form

std::string Posted::f(const std::string& name) const {
    // A missing field and a blank one both give "", so callers cannot tell them apart. For
    // repeated names such as the row columns use list().
    auto it = raw.find(name);
    return it == raw.end() ? std::string() : trimmed(it->second);
}

// The values are left untrimmed and blanks are kept, because a value's position ties it to its
// row: the third item_qty belongs to the third item_desc.
std::vector<std::string> Posted::list(std::string_view name) const {
    std::vector<std::string> out;
    auto [a, b] = raw.equal_range(std::string(name));
    for (auto it = a; it != b; ++it) out.push_back(it->second);
    return out;
}

// Collects the fields whose names begin with "g_", prefix included. When a name is repeated, the
// first one met in raw is kept.
gst_fields::Form Posted::gst_form() const {
    gst_fields::Form out;
    for (const auto& [k, v] : raw)
        if (k.rfind("g_", 0) == 0 && !out.count(k)) out[k] = v;
    return out;
}

Posted read_posted(const web::Request& req) { return Posted{req.form_fields()}; }

// A stored invoice keeps its type whatever the form says. Any value other than "domestic" counts
// as "export", blank included.
std::string invoice_type_of(const std::optional<records::Invoice>& stored, std::string_view posted_type) {
    std::string t = stored ? stored->invoice_type : std::string(text::trim(posted_type));
    return t == "domestic" ? "domestic" : "export";
}

// ---------------------------------------------------------------- the header

namespace {

// The longest text allowed in a header field, in characters after trimming.
struct Limit {
    std::string_view field;
    size_t max;
};
// The names must match the keys of the fields map. The check looks them up with [], so a misspelt
// name would add a blank entry and its limit would never apply.
constexpr Limit kLimits[] = {
    {"other_reference", 500},   {"consignee", 2000},        {"buyer_other", 2000},       {"country_origin", 120},
    {"pre_carriage", 120},      {"place_of_receipt", 120},  {"terms", 120},              {"transport_mode", 120},
    {"port_of_loading", 120},   {"port_of_discharge", 120}, {"place_of_delivery", 120},  {"payment_terms", 120},
    {"delivery_note", 120},     {"reference_no", 120},      {"buyer_order_no", 120},     {"dispatch_doc_no", 120},
    {"dispatched_through", 120}, {"salesperson", 120},      {"lr_no", 120},              {"marks_nos", 200},
    {"packages_kind", 200},     {"unit_of_measure", 40},    {"notes", 4000},             {"delivery_note_date", 40},
    {"buyer_order_date", 40},   {"vehicle_no", 40}};

// Tries three sources in turn: INR needs no rate, a typed rate is used as given, and a blank field
// takes the live rate. The source and time text record where the number came from.
RateChoice exchange_rate_of(web::Request& req, const Posted& posted, const std::string& currency,
                            const std::optional<records::Invoice>& stored) {
    RateChoice r;
    if (currency == "INR") return r;  // rate 1, fixed
    std::string typed = posted.f("exchange_rate");
    if (!typed.empty()) {
        double v = number_value(typed, "Exchange rate");
        // The form !(v > 0) refuses a NaN too, which v <= 0 would let through.
        if (!(v > 0) || v > 1000000) throw UserError(kBadRate);
        r.rate = rounding::binary_to(v, 6);
        // Saving an invoice again with its rate untouched must not relabel it. A stored USD rate
        // of 83.25 marked "live" and posted as 83.25 keeps its source and time; 83.26, or the same
        // number in another currency, is labelled afresh.
        bool keep = false;
        if (stored && stored->exchange_rate) {
            double old = stored->exchange_rate->to_double();
            // The tolerance absorbs binary noise and is far below the sixth decimal, the smallest
            // step a rounded rate can take.
            keep = old != 0 && stored->currency == currency && std::fabs(r.rate - old) < 0.000000001;
        }
        if (keep) {
            r.source = stored->exchange_rate_source;
            r.updated = stored->exchange_rate_updated;
        } else if (posted.f("exchange_rate_source") == "live") {
            // The form says the typed number was filled from a live rate. Its time text comes from
            // the form as well, hence the cut to 40 characters.
            r.source = "live";
            r.updated = cut_chars(posted.f("exchange_rate_updated"), 40);
        } else {
            r.source = "manual";
            r.updated = local_time_now();
        }
        return r;
    }
    // With no typed rate and no live one the save stops and asks for a rate.
    auto live = rates::rate_for(rates::current_source(req.app().settings().config.DATA_DIR), currency);
    if (!live.inr) throw UserError(no_live_rate(currency));
    r.rate = rounding::binary_to(*live.inr, 6);
    r.source = "live";
    r.updated = rates::local_time_text(live.updated_at);
    return r;
}

}  // namespace

// Follows a fixed order, B1 to B16, so the person meets the errors from the top of the form down.
// Later steps use values settled earlier: the type decides the currency, the currency decides the
// rate, and the checked states feed the GST details.
CheckedHeader check_header(web::Request& req, const Posted& posted, const Row& company,
                           const std::optional<records::Invoice>& stored) {
    try {
        CheckedHeader h;
        const std::string location_data = req.app().settings().config.LOCATION_DATA.string();
        // B1, B2
        for (const auto& f : INVOICE_FIELDS) h.fields[std::string(f.name)] = posted.f(std::string(f.name));
        h.type = invoice_type_of(stored, h.fields["invoice_type"]);
        h.fields["invoice_type"] = h.type;
        // Set before the currency and rate checks, so a domestic invoice ignores any posted
        // currency and always has the fixed rate.
        if (h.type == "domestic") h.fields["currency"] = "INR";
        // B3
        if (stored) {
            // Asked of a stored invoice alone; for a new one the number in the posted field is not
            // checked here.
            size_t n = text::char_count(h.fields["invoice_no"]);
            if (n < 1 || n > 80) throw UserError(kNumberLength);
        }
        // B4
        auto day = gst_fields::parse_form_date(h.fields["invoice_date"]);
        if (!day) throw UserError(kBadDate);
        char iso[16];
        std::snprintf(iso, sizeof iso, "%04d-%02u-%02u", int(day->year()), unsigned(day->month()),
                      unsigned(day->day()));
        // Whatever form the date was typed in, it goes on as YYYY-MM-DD.
        h.fields["invoice_date"] = iso;
        // B5
        bool known = false;
        for (const auto& c : vl::currencies()) known = known || c.code == h.fields["currency"];
        if (!known) throw UserError(kBadCurrency);
        // B6
        h.rate = exchange_rate_of(req, posted, h.fields["currency"], stored);
        // B7
        for (const auto& l : kLimits)
            if (text::char_count(h.fields[std::string(l.field)]) > l.max) throw UserError(kTooLong);
        // B8
        if (h.type == "domestic") {
            // A domestic invoice has no destination abroad, so values left over from an export
            // form are cleared instead of checked.
            h.fields["country_destination"] = h.fields["destination_state"] = h.fields["destination_city"] = "";
        } else {
            auto place = checked_place("Destination", h.fields["country_destination"], h.fields["destination_state"],
                                       h.fields["destination_city"], location_data,
                                       {"country_destination", "destination_state", "destination_city"});
            h.fields["country_destination"] = place.country;
            h.fields["destination_state"] = place.state;
            h.fields["destination_city"] = place.city;
        }
        const int64_t company_id = company.i("id");
        // B9
        std::string cust = posted.f("customer_id");
        // Blank means the buyer was typed in and not picked, and customer_id stays unset. A picked
        // id goes through own_row with this company's id before it is kept.
        if (!cust.empty()) {
            auto id = whole_number(cust);
            if (!id) throw UserError(kBadCustomer);
            own_row(req, "customers", *id, company_id);
            h.customer_id = id;
        }
        // B10
        auto read = [&posted](const std::string& name) { return posted.f(name); };
        h.buyer = validated_invoice_party(read, "bill_to", true, location_data);
        // B11
        h.seller_state = trimmed(company.s("gst_state"));
        if (h.type == "domestic" && (h.buyer.state.empty() || h.seller_state.empty())) throw UserError(kNeedStates);
        // B12
        bool different = posted.f("consignee_different") == "on";
        // The consignee block is read just when its box is ticked. Otherwise anything posted in it
        // is ignored, consignee_id included.
        if (different) {
            std::string cons = posted.f("consignee_id");
            if (!cons.empty()) {
                auto id = whole_number(cons);
                if (!id) throw UserError(kBadConsignee);
                own_row(req, "consignees", *id, company_id);
                h.consignee_id = id;
            }
            h.ship = validated_invoice_party(read, "ship_to", false, location_data);
        } else {
            // Shipping to the buyer copies the whole party, then drops the e-mail so that both
            // branches give a consignee without one.
            h.ship = h.buyer;
            h.ship.email.clear();
        }
        // These two fields do not come from the form: the posted texts are replaced by the
        // consignee's name and by the stored value, blank on a new invoice.
        h.fields["consignee"] = h.ship.name;
        h.fields["buyer_other"] = stored ? stored->buyer_other : std::string();
        h.ship_to_same = !different;
        h.seller_gst = company["gst"].is_null() ? std::string() : company.s("gst");
        h.seller_state_stored = company["gst_state"].is_null() ? std::string() : company.s("gst_state");
        // B13
        h.fields["vehicle_no"] = gst_fields::check_vehicle(h.fields["vehicle_no"]);
        // B14
        h.gst = gst_fields::parse(posted.gst_form(), "invoice", h.buyer.state, h.ship.state, h.type == "export");
        // B15
        h.freight = number_value(posted.f("freight"), "Freight");
        h.insurance = number_value(posted.f("insurance"), "Insurance");
        if (h.freight < 0 || h.insurance < 0) throw UserError(kNegativeCharges);
        // A checkbox posts its field when ticked and nothing when not, so any text at all counts
        // as yes.
        h.include_signature = !posted.f("include_signature").empty();
        return h;
    } catch (const UserError& e) {
        // B16
        if (std::string_view(e.what()).empty()) throw UserError(kBadCustomer);
        throw;
    }
}

// ---------------------------------------------------------------- rows

namespace {

// A description with two numbers, shared by both tables: quantity and unit price for goods,
// bundles and net weight for packing.
struct RowTriple {
    std::string description;
    double a = 0, b = 0;
};

// Reads three parallel columns into rows; the labels put the right words in the refusals. The
// result keeps blank rows, so its indexes still match the other posted columns.
std::vector<RowTriple> validated_invoice_rows(const std::vector<std::string>& descs,
                                              const std::vector<std::string>& as,
                                              const std::vector<std::string>& bs, const char* label_desc,
                                              const char* label_a, const char* label_b) {
    // Columns of unequal length cannot be paired, so they are refused before any index is used. No
    // rows at all is accepted, and 100 is the most.
    if (descs.size() != as.size() || descs.size() != bs.size() || descs.size() > 100) throw UserError(kRowCount);
    std::vector<RowTriple> out;
    out.reserve(descs.size());
    for (size_t i = 0; i < descs.size(); ++i) {
        RowTriple r;
        r.description = trimmed(descs[i]);
        if (text::char_count(r.description) > 500)
            throw UserError(std::string(label_desc) + " must be 500 characters or less.");
        r.a = number_value(as[i], label_a);
        r.b = number_value(bs[i], label_b);
        if (r.a < 0 || r.b < 0) throw UserError(kNegativeRow);
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// Checks all goods rows, then the packing rows. Blank rows are dropped only at the end of each
// pass, after their values have been checked, so that index i means the same row in every column.
CheckedLines check_lines(Db& db, int64_t company_id, std::optional<int64_t> invoice_id, const Posted& posted,
                         std::string_view seller_state, std::string_view buyer_state) {
    CheckedLines out;
    // E1, E2
    auto goods = validated_invoice_rows(posted.list("item_desc"), posted.list("item_qty"), posted.list("item_price"),
                                        "Description", "Quantity", "Unit price");
    const size_t n = goods.size();
    // E3
    auto details = posted.list("item_detail");
    auto uqcs = posted.list("item_uqc");
    // These two columns may be missing or short: resize fills them with blanks, or cuts extras, to
    // match the goods. The columns read under E4 must match exactly.
    details.resize(n);
    uqcs.resize(n);
    for (auto& u : uqcs) {
        std::string t = trimmed(u);
        // A valid unit code stays; other text goes through guess_uqc. If the result is empty, the
        // row's final unit is tried further down.
        u = gst_codes::is_uqc(t) ? t : gst_codes::guess_uqc(t);
    }
    // E4
    auto hsns = posted.list("item_hsn"), units = posted.list("item_unit"), discounts = posted.list("item_discount"),
         rates = posted.list("item_gst_rate"), products = posted.list("item_product");
    for (const auto* l : {&hsns, &units, &discounts, &rates, &products})
        if (l->size() != n) throw UserError(kGoodsValues);
    // E5
    bool same_state = text::iequal_fold(text::trim(seller_state), text::trim(buyer_state));
    // E6
    std::set<int64_t> on_invoice;
    if (invoice_id)
        for (int64_t p : invoice_store::products_on(db, *invoice_id)) on_invoice.insert(p);
    // E7
    for (size_t i = 0; i < n; ++i) {
        records::InvoiceLine g;
        g.description = goods[i].description;
        g.quantity = goods[i].a;
        const double unit_price = goods[i].b;
        g.hsn_code = trimmed(hsns[i]);
        g.unit = trimmed(units[i]);
        g.detail = trimmed(details[i]);
        g.uqc = uqcs[i];
        if (text::char_count(g.detail) > 300) throw UserError(kDetailLong);
        std::string pid = trimmed(products[i]);
        // A picked product overrides the posted unit and supplies the cost price, while
        // description and HSN code are filled from it only where the person left them blank.
        if (!pid.empty()) {
            auto id = whole_number(pid);
            if (!id) throw UserError(kBadProduct);
            auto p = product_store::find(db, company_id, *id);
            if (!p || (!p->active && !on_invoice.count(*id))) throw UserError(kInactiveProduct);
            g.product_id = p->id;
            // The purchase price is copied to the line, so the cost stays as it was at the save.
            g.cost_price = Decimal::from_double(p->purchase_price);
            g.unit = p->unit;
            if (g.description.empty()) g.description = p->name;
            if (g.hsn_code.empty()) g.hsn_code = p->hsn_code;
        }
        g.discount_percent = number_value(discounts[i], "Discount");
        g.gst_rate = number_value(rates[i], "GST rate");
        // Guards the size of quantity and price before any tax is worked out from them, naming the
        // row by its description.
        numcheck::guard_line(Number(g.quantity), Number(unit_price),
                             g.description.empty() ? std::string("Item") : "Item " + g.description);
        if (!g.hsn_code.empty() && !web::digits(g.hsn_code, 4, 8)) throw UserError(kBadHsn);
        // Comes after the product step, so a product's own unit is measured too.
        size_t unit_chars = text::char_count(g.unit);
        if (unit_chars < 1 || unit_chars > 20) throw UserError(kBadUnit);
        if (g.discount_percent < 0 || g.discount_percent > 100) throw UserError(kBadDiscount);
        if (g.gst_rate < 0 || g.gst_rate > 100) throw UserError(kBadGstRate);
        // Without both states there is no telling which tax applies. A rate of 0 needs neither, so
        // untaxed rows pass.
        if (g.gst_rate != 0 && (text::trim(seller_state).empty() || text::trim(buyer_state).empty()))
            throw UserError(kGstStates);
        const GstLineTotals t = gst_line_totals(Number(g.quantity), Number(unit_price), Number(g.discount_percent),
                                                Number(g.gst_rate), same_state);
        g.unit_price = Decimal::from_double(unit_price);
        g.taxable_value = t.taxable_value.decimal();
        g.cgst_amount = t.cgst_amount.decimal();
        g.sgst_amount = t.sgst_amount.decimal();
        g.igst_amount = t.igst_amount.decimal();
        // Done last because the product may have replaced the unit the guess is made from.
        if (g.uqc.empty()) g.uqc = gst_codes::guess_uqc(g.unit);
        // A row with neither description nor quantity is taken as unused, even if it has a price.
        // A picked product normally brings its name as the description, so such a row stays at
        // quantity 0.
        if (!g.description.empty() || g.quantity != 0) out.goods.push_back(std::move(g));
    }
    // E8
    auto packing = validated_invoice_rows(posted.list("pk_desc"), posted.list("pk_bundles"), posted.list("pk_net"),
                                          "Packing description", "Bundles", "Net weight");
    const size_t m = packing.size();
    // Gross weight is a fourth column beside the three already paired, so its count and sign are
    // checked here.
    auto gross = posted.list("pk_gross");
    if (gross.size() != m) throw UserError(kPackingValues);
    std::vector<double> gross_values;
    for (const auto& raw : gross) {
        double v = number_value(raw, "Gross weight");
        if (v < 0) throw UserError(kPackingWeights);
        gross_values.push_back(v);
    }
    auto marks = posted.list("pk_marks"), kinds = posted.list("pk_kind");
    if (marks.size() != m || kinds.size() != m) throw UserError(kPackingValues);
    for (size_t i = 0; i < m; ++i) {
        records::PackingLine p;
        p.marks_nos = trimmed(marks[i]);
        p.kind_of_pkgs = trimmed(kinds[i]);
        if (text::char_count(p.marks_nos) > 120 || text::char_count(p.kind_of_pkgs) > 120)
            throw UserError(kPackingMarks);
        p.description = packing[i].description;
        p.bundles = packing[i].a;
        p.net_wt = packing[i].b;
        p.gross_wt = gross_values[i];
        // A packing row is kept if it has a description or any number. Marks or kind of packages
        // alone do not keep it.
        if (!p.description.empty() || p.bundles != 0 || p.net_wt != 0 || p.gross_wt != 0)
            out.packing.push_back(std::move(p));
    }
    return out;
}

// ---------------------------------------------------------------- the draft

std::string party_field(const records::Invoice& inv, std::string_view name) {
    // Expects a name beginning with "bill_to_" or "ship_to_", both 8 characters: "ship_to_city"
    // gives the consignee's city. Any other prefix is read as the consignee's, an unknown ending
    // gives "", and a name shorter than 8 makes substr throw.
    const bool bill = name.rfind("bill_to_", 0) == 0;
    const records::PartySnapshot& p = bill ? inv.bill_to : inv.ship_to;
    const std::string_view part = name.substr(bill ? 8 : 8);
    if (part == "name") return p.name;
    if (part == "address") return p.address;
    if (part == "country") return p.country;
    if (part == "state") return p.state;
    if (part == "city") return p.city;
    if (part == "email") return p.email;
    if (part == "phone") return p.phone;
    if (part == "gst") return p.gst;
    return {};
}

// Takes the lines by value so it can move them into the draft. It checks nothing itself and
// expects the results of check_header and check_lines.
records::Invoice draft_of(const CheckedHeader& h, const std::string& number, CheckedLines lines) {
    records::Invoice d;
    for (const auto& f : INVOICE_FIELDS) d.*f.member = h.fields.at(std::string(f.name));
    // Must follow the loop, which has just copied the posted number; the number passed in replaces
    // it.
    d.invoice_no = number;
    d.customer_id = h.customer_id;
    d.consignee_id = h.consignee_id;
    const auto party = [](const InvoiceParty& p, bool with_email) {
        return records::PartySnapshot{p.name, p.address, p.country, p.state, p.city,
                                      p.phone, p.gst, with_email ? p.email : std::string()};
    };
    d.bill_to = party(h.buyer, true);
    d.ship_to = party(h.ship, false);
    d.ship_to_same = h.ship_to_same;
    d.seller_gst = h.seller_gst;
    d.seller_state = h.seller_state_stored;
    d.freight = Decimal::from_double(h.freight);
    d.insurance = Decimal::from_double(h.insurance);
    d.include_signature = h.include_signature;
    d.exchange_rate = Decimal::from_double(h.rate.rate);
    d.exchange_rate_source = h.rate.source;
    d.exchange_rate_updated = h.rate.updated;
    d.gst_details = gst_fields::dumps(h.gst);
    // The taxable value and three taxes of every line, as plain numbers for the round-off.
    // check_lines fills taxable_value on each line it keeps, which the dereference below depends
    // on.
    std::vector<double> amounts;
    for (const auto& g : lines.goods)
        for (const Decimal* v : {&*g.taxable_value, &g.cgst_amount, &g.sgst_amount, &g.igst_amount})
            amounts.push_back(v->to_double());
    // Worked out before the lines are moved away just below, from the line amounts together with
    // freight and insurance.
    d.round_off = Decimal::from_double(invoice_round_off(amounts, h.freight, h.insurance));
    d.lines = std::move(lines.goods);
    d.packing = std::move(lines.packing);
    return d;
}

}  // namespace vl::invoices
