// The e-invoice and e-way-bill JSON built from a checked GstBill. A payload is
// built only from a bill without problems, so the number conversions below
// (PIN, state code, HSN code, distance) always have digits to read.
#include <charconv>
#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "gst/record/bill_checks.h"
#include "gst/record/gst_bill.h"

namespace vl::gst {

namespace {

using ojson = nlohmann::ordered_json;

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

std::string cut(std::string_view s, size_t n) { return std::string(text::cut_chars(s, n)); }

// Leading digits as a whole number (0 when there are none).
long long number_of(std::string_view s) {
    s = text::trim(s);
    long long v = 0;
    // `from_chars` stops at the first character that is not a digit and leaves `v` at 0 when there
    // is no number or it is out of range. Leading zeros are lost: "07" gives 7.
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// "2026-01-05" -> "05/01/2026". Text of another shape stays as it is.
std::string dmy(std::string_view iso) {
    // Only the length and the two dashes are tested, not the digits. Anything after the tenth
    // character is dropped, so "2026-01-05T10:00" also gives "05/01/2026".
    if (iso.size() < 10 || iso[4] != '-' || iso[7] != '-') return std::string(iso);
    return std::string(iso.substr(8, 2)) + "/" + std::string(iso.substr(5, 2)) + "/" + std::string(iso.substr(0, 4));
}

// Filled text is passed on untrimmed and uncleaned; only the blank test trims.
ojson text_or_null(std::string_view s) { return is_blank(s) ? ojson(nullptr) : ojson(std::string(s)); }

// A text field of the e-invoice: quote characters cleaned, cut to `max`
// characters; null when it has fewer than `min` (the schema's own bounds, so
// an optional field the portal would refuse is left out rather than sent).
ojson portal_field(std::string_view s, size_t max, size_t min = 1) {
    std::string t = cut(checks::portal_text(s), max);
    // Trimmed again because the cut can leave a space at the end, and the minimum must be measured
    // on the text that is really sent. With `min` 3, "AB" becomes null.
    t = std::string(text::trim(t));
    if (text::char_count(t) < min || t.empty()) return nullptr;
    return t;
}
// For the fields that are sent as text whatever they hold: unlike `portal_field`, it gives empty
// text rather than null and applies no minimum.
std::string portal_string(std::string_view s, size_t max) { return cut(checks::portal_text(s), max); }

// The last 12 digits of a phone number, or null (also for fewer than 6).
ojson phone(std::string_view s) {
    std::string digits;
    for (char c : s)
        if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.size() < 6) return nullptr;
    // Keeps the end of the number, where the subscriber's digits are: "0091 98765 43210" has 14
    // digits and becomes "919876543210".
    if (digits.size() > 12) digits.erase(0, digits.size() - 12);
    return digits;
}

// An e-mail address of the shape the e-invoice takes (6 to 100 characters,
// letters, digits and + _ . - around one @), else null.
ojson email(std::string_view s) {
    std::string e(text::trim(s));
    if (e.size() < 6 || e.size() > 100) return nullptr;
    const size_t at = e.find('@');
    // Refuses a missing @, one at either end, and a second one, so the loop below can treat `at`
    // as the single divider.
    if (at == std::string::npos || at == 0 || at + 1 == e.size() || e.find('@', at + 1) != std::string::npos)
        return nullptr;
    auto fits = [](char c, bool local) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               (local && (c == '+' || c == '_'));
    };
    for (size_t i = 0; i < e.size(); ++i)
        if (i != at && !fits(e[i], i < at)) return nullptr;
    return e;
}

std::string_view mode_code(std::string_view mode) {
    // An empty or unknown mode gives empty text, which the payloads then send as it is.
    for (const auto& m : gst_codes::TRANS_MODES)
        if (m.key == mode) return m.code;
    return {};
}

// "R" (regular) also when no type was chosen.
std::string_view vehicle_type_code(std::string_view type) {
    for (const auto& v : gst_codes::VEHICLE_TYPES)
        if (v.key == type) return v.code;
    return "R";
}

struct Sums {
    double taxable = 0, cgst = 0, sgst = 0, igst = 0;
};

// Adds in `Money` and converts once at the end, so the bill totals equal the sum of the item
// amounts to the paisa. Adding the doubles could drift.
Sums item_sums(const GstBill& bill) {
    Money t, c, s, i;
    for (const Item& it : bill.items) {
        t += it.taxable;
        c += it.cgst;
        s += it.sgst;
        i += it.igst;
    }
    return {t.to_double(), c.to_double(), s.to_double(), i.to_double()};
}

// Expects a bill that passed `einvoice_problems`; it tests nothing itself. The ordered JSON type
// keeps keys as they are inserted, so the order of the statements is the order in the payload.
ojson einvoice_json(const GstBill& bill) {
    const bool exp = checks::is_export(bill);
    ojson out;
    out["Version"] = "1.1";
    // A braced list of pairs that each begin with text becomes a JSON object, not an array.
    out["TranDtls"] = {{"TaxSch", "GST"},
                       {"SupTyp", exp ? bill.export_.type : std::string("B2B")},
                       {"RegRev", "N"},
                       {"EcmGstin", nullptr},
                       {"IgstOnIntra", "N"}};
    out["DocDtls"] = {{"Typ", "INV"}, {"No", bill.number}, {"Dt", dmy(bill.date)}};

    const Party& s = bill.seller;
    auto [s1, s2] = address_lines(s.address);
    ojson seller;
    seller["Gstin"] = s.gstin;
    seller["LglNm"] = portal_string(s.legal_name, 100);
    seller["TrdNm"] = portal_field(s.trade_name, 100, 3);
    seller["Addr1"] = portal_string(s1, 100);
    // The second address line is optional, so one shorter than 3 characters goes out as null,
    // while the first is sent as text.
    seller["Addr2"] = portal_field(s2, 100, 3);
    seller["Loc"] = portal_string(s.city, 50);
    seller["Pin"] = number_of(s.pin);
    seller["Stcd"] = s.state_code;
    seller["Ph"] = phone(s.phone);
    seller["Em"] = email(s.email);
    out["SellerDtls"] = seller;

    const Party& b = bill.buyer;
    auto [b1, b2] = address_lines(b.address);
    ojson buyer;
    // On an export the buyer's GSTIN, place of supply, PIN and state code are fixed values,
    // whatever the bill has stored for them.
    buyer["Gstin"] = exp ? std::string("URP") : b.gstin;
    buyer["LglNm"] = portal_string(b.legal_name, 100);
    buyer["TrdNm"] = portal_field(b.trade_name, 100, 3);
    buyer["Pos"] = exp ? std::string("96") : bill.pos_code;
    buyer["Addr1"] = portal_string(b1, 100);
    buyer["Addr2"] = portal_field(b2, 100, 3);
    buyer["Loc"] = portal_string(b.city, 50);
    buyer["Pin"] = exp ? 999999 : number_of(b.pin);
    buyer["Stcd"] = exp ? std::string("96") : b.state_code;
    buyer["Ph"] = phone(b.phone);
    buyer["Em"] = email(b.email);
    out["BuyerDtls"] = buyer;

    // The block is left out entirely when the goods go to the buyer's own address.
    if (!bill.same_ship) {
        const Party& p = bill.ship;
        const bool abroad = checks::ship_abroad(bill);
        auto [p1, p2] = address_lines(p.address);
        ojson ship;
        // A stored GSTIN is sent even for a destination abroad; only a blank one becomes "URP"
        // there, or null within India. Each branch is wrapped in `ojson` because text and null
        // have no common type.
        ship["Gstin"] = !is_blank(p.gstin) ? ojson(p.gstin) : abroad ? ojson("URP") : ojson(nullptr);
        ship["LglNm"] = portal_string(p.legal_name, 100);
        ship["Addr1"] = portal_string(p1, 100);
        ship["Addr2"] = portal_field(p2, 100, 3);
        ship["Loc"] = portal_string(p.city, 50);
        ship["Pin"] = abroad ? 999999 : number_of(p.pin);
        ship["Stcd"] = abroad ? std::string("96") : p.state_code;
        out["ShipDtls"] = ship;
    }

    ojson items = ojson::array();
    for (size_t i = 0; i < bill.items.size(); ++i) {
        const Item& it = bill.items[i];
        ojson o;
        o["SlNo"] = std::to_string(i + 1);
        o["PrdDesc"] = portal_string(it.desc, 300);
        // Codes under chapter 99 are services: "998314" gives "Y", "8471" gives "N".
        o["IsServc"] = it.hsn.rfind("99", 0) == 0 ? "Y" : "N";
        o["HsnCd"] = it.hsn;
        o["Qty"] = round_amount(it.qty, 3);
        o["Unit"] = it.uqc;
        o["UnitPrice"] = it.unit_price.to_double();
        o["TotAmt"] = it.gross.to_double();
        o["Discount"] = it.discount.to_double();
        o["AssAmt"] = it.taxable.to_double();
        o["GstRt"] = it.gst_rate;
        o["IgstAmt"] = it.igst.to_double();
        o["CgstAmt"] = it.cgst.to_double();
        o["SgstAmt"] = it.sgst.to_double();
        // `Item` carries no cess and no charge of its own, so these keys go out as zeros, in this
        // place in the order.
        for (const char* k :
             {"CesRt", "CesAmt", "CesNonAdvlAmt", "StateCesRt", "StateCesAmt", "StateCesNonAdvlAmt", "OthChrg"})
            o[k] = 0;
        o["TotItemVal"] = it.total.to_double();
        items.push_back(std::move(o));
    }
    out["ItemList"] = std::move(items);

    const Sums sums = item_sums(bill);
    ojson val;
    val["AssVal"] = sums.taxable;
    val["CgstVal"] = sums.cgst;
    val["SgstVal"] = sums.sgst;
    val["IgstVal"] = sums.igst;
    val["CesVal"] = 0;
    val["StCesVal"] = 0;
    // Line discounts are already taken off in `AssVal`: a gross of 1000 less 100 counts there as
    // 900. Giving them again here would deduct them twice.
    val["Discount"] = 0;
    val["OthChrg"] = bill.other.to_double();
    // Closes the sum by the way `load` defines it: 1000 taxable, 90 CGST, 90 SGST and 50.40 other
    // charges with -0.40 here give the total of 1230.
    val["RndOffAmt"] = bill.round_off.to_double();
    val["TotInvVal"] = bill.total.to_double();
    if (exp) val["TotInvValFc"] = bill.foreign_total.to_double();
    out["ValDtls"] = val;

    if (exp) {
        const Export& e = bill.export_;
        // A blank shipping bill number, date or port is sent as null, while currency and country
        // code go out as stored.
        out["ExpDtls"] = {{"ShipBNo", portal_field(e.shipping_bill_no, 20)},
                          {"ShipBDt", is_blank(e.shipping_bill_date) ? ojson(nullptr) : ojson(dmy(e.shipping_bill_date))},
                          {"Port", text_or_null(e.port_code)},
                          {"RefClm", "N"},
                          {"ForCur", bill.currency},
                          {"CntCode", e.country_code},
                          {"ExpDuty", nullptr}};
    }
    return out;
}

ojson ewaybill_json(const GstBill& bill) {
    const bool exp = checks::is_export(bill);
    const Party& s = bill.seller;
    const Party& b = bill.buyer;
    // `load` fills the ship-to also when it equals the buyer, so the destination needs no separate
    // case.
    const Party& dest = bill.ship;
    const Transport& t = bill.transport;
    auto [s1, s2] = address_lines(s.address);
    auto [d1, d2] = address_lines(dest.address);
    const Sums sums = item_sums(bill);

    ojson out;
    out["supplyType"] = "O";
    out["subSupplyType"] = exp ? "3" : "1";
    out["subSupplyDesc"] = "";
    out["docType"] = "INV";
    out["docNo"] = bill.number;
    out["docDate"] = dmy(bill.date);
    out["fromGstin"] = s.gstin;
    out["fromTrdName"] = portal_string(s.legal_name, 100);
    // `address_lines` already keeps each line within 100 characters, so this limit does not
    // shorten it. An empty second line is sent as empty text here, not as null.
    out["fromAddr1"] = portal_string(s1, 120);
    out["fromAddr2"] = portal_string(s2, 120);
    out["fromPlace"] = portal_string(s.city, 50);
    out["fromPincode"] = number_of(s.pin);
    out["actFromStateCode"] = number_of(s.state_code);
    out["fromStateCode"] = number_of(s.state_code);
    // A buyer without a GSTIN is sent as unregistered, as every export buyer is.
    out["toGstin"] = exp || is_blank(b.gstin) ? std::string("URP") : b.gstin;
    out["toTrdName"] = portal_string(b.legal_name, 100);
    // The name above is the buyer's, but address, place and PIN describe where the goods go. With
    // a separate ship-to the two belong to different parties.
    out["toAddr1"] = portal_string(d1, 120);
    out["toAddr2"] = portal_string(d2, 120);
    out["toPlace"] = portal_string(is_blank(dest.city) ? b.city : dest.city, 50);
    // For an export the goods' journey ends at the port, so its PIN and state are used, while
    // `toStateCode` marks the buyer as outside India. That code is 99 here, against 96 in the
    // e-invoice.
    out["toPincode"] = number_of(exp ? bill.export_.port_pin : dest.pin);
    out["actToStateCode"] = number_of(exp ? gst_codes::state_code(bill.export_.port_state) : dest.state_code);
    out["toStateCode"] = exp ? 99 : number_of(b.state_code);
    out["transactionType"] = bill.same_ship ? 1 : 2;
    // This payload has no key of its own for the round-off, so it is folded in: 50.40 and -0.40
    // give 50.00. Without it the taxable value, taxes and other value would not add up to
    // `totInvValue`.
    out["otherValue"] = (bill.other + bill.round_off).to_double();
    out["totalValue"] = sums.taxable;
    out["cgstValue"] = sums.cgst;
    out["sgstValue"] = sums.sgst;
    out["igstValue"] = sums.igst;
    out["cessValue"] = 0;
    out["cessNonAdvolValue"] = 0;
    out["totInvValue"] = bill.total.to_double();
    out["transporterId"] = t.transporter_id;
    out["transporterName"] = t.transporter_name;
    out["transDocNo"] = t.doc_no;
    out["transMode"] = std::string(mode_code(t.mode));
    // Sent as the stored text, unlike `ewb_by_irn_payload`, which sends the distance as a number.
    out["transDistance"] = t.distance_km;
    out["transDocDate"] = is_blank(t.doc_date) ? std::string() : dmy(t.doc_date);
    out["vehicleNo"] = t.vehicle_no;
    out["vehicleType"] = std::string(vehicle_type_code(t.vehicle_type));

    ojson items = ojson::array();
    for (const Item& it : bill.items) {
        ojson o;
        o["productName"] = portal_string(it.desc, 100);
        o["productDesc"] = portal_string(it.desc, 100);
        // As a number the code loses a leading zero: "09024020" goes out as 9024020.
        o["hsnCode"] = number_of(it.hsn);
        o["quantity"] = round_amount(it.qty, 3);
        o["qtyUnit"] = it.uqc;
        // The rates follow the tax actually charged on the line. At 18 percent, a line with CGST
        // and SGST shows 9, 9 and 0, and one with IGST shows 0, 0 and 18. A tax amount of zero
        // gives a zero rate.
        o["cgstRate"] = !it.cgst.is_zero() ? ojson(it.gst_rate / 2) : ojson(0);
        o["sgstRate"] = !it.sgst.is_zero() ? ojson(it.gst_rate / 2) : ojson(0);
        o["igstRate"] = !it.igst.is_zero() ? ojson(it.gst_rate) : ojson(0);
        o["cessRate"] = 0;
        o["cessNonadvol"] = 0;
        o["taxableAmount"] = it.taxable.to_double();
        items.push_back(std::move(o));
    }
    out["itemList"] = std::move(items);
    return out;
}

}  // namespace

Payload einvoice(const GstBill& bill) {
    Payload p;
    p.problems = checks::einvoice_problems(bill);
    // The JSON is made only when the list is empty, which is what lets the builder skip its own
    // tests. `dump()` throws if some text is not valid UTF-8.
    if (p.problems.empty()) p.json = einvoice_json(bill).dump();
    return p;
}

Payload ewaybill(const GstBill& bill) {
    Payload p;
    p.problems = checks::ewb_problems(bill);
    if (p.problems.empty()) p.json = ewaybill_json(bill).dump();
    return p;
}

// Runs no checks and has no way to report a problem, so a missing distance would simply go out as
// 0.
std::string ewb_by_irn_payload(const GstBill& bill, std::string_view irn) {
    const Transport& t = bill.transport;
    ojson out;
    out["Irn"] = std::string(irn);
    out["Distance"] = number_of(t.distance_km);
    out["TransMode"] = std::string(mode_code(t.mode));
    // Blank transport fields are null here, where the full e-way-bill payload sends empty text.
    out["TransId"] = text_or_null(t.transporter_id);
    out["TransName"] = text_or_null(t.transporter_name);
    out["TransDocDt"] = is_blank(t.doc_date) ? ojson(nullptr) : ojson(dmy(t.doc_date));
    out["TransDocNo"] = text_or_null(t.doc_no);
    out["VehNo"] = text_or_null(t.vehicle_no);
    out["VehType"] = std::string(vehicle_type_code(t.vehicle_type));
    // Only an export adds this block, and its address is the port's. The state code stays text, so
    // a leading zero survives, while the PIN is a number.
    if (checks::is_export(bill)) {
        const Export& e = bill.export_;
        out["ExpShipDtls"] = {{"Addr1", is_blank(e.port_code) ? std::string("Port") : "Port " + e.port_code},
                              {"Loc", e.port_state},
                              {"Pin", number_of(e.port_pin)},
                              {"Stcd", gst_codes::state_code(e.port_state)}};
    }
    return out.dump();
}

}  // namespace vl::gst
