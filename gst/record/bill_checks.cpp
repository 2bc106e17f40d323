/*
 * Lists what still stops a bill from becoming an e-invoice or an e-way bill, as short texts for
 * the person to act on. `readiness` runs the two lists independently on the same bill. Each list
 * collects its problems instead of stopping at the first, and an empty list means these checks
 * found nothing. Helpers for parties, items and document numbers hold the shared rules, and the
 * two documents differ in how strict they are. Nothing here changes the bill.
 */
#include "gst/record/bill_checks.h"

#include <algorithm>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"

namespace vl::gst {

namespace checks {

namespace {

using Problems = std::vector<std::string>;

bool blank(std::string_view s) { return text::trim(s).empty(); }
// The length is taken after trimming, so a name padded with spaces does not pass.
bool shorter_than(std::string_view s, size_t n) { return text::char_count(text::trim(s)) < n; }
bool capital(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The name an item goes by in a problem: its description, else "item <n>".
std::string item_name(const Item& it, size_t n) { return blank(it.desc) ? "item " + std::to_string(n) : it.desc; }

// Appends one party's problems, each starting with `label`. Without `need_gstin` the GSTIN is not
// looked at, not even its format; without `need_indian` the PIN and state code are skipped, while
// name, address and city are still required.
void party_checks(Problems& out, const std::string& label, const Party& p, bool need_gstin, bool need_indian) {
    if (need_gstin) {
        if (blank(p.gstin))
            out.push_back(label + " GSTIN");
        else if (!gst_codes::gstin_format_ok(p.gstin))
            out.push_back(label + " GSTIN is not valid");
    }
    if (shorter_than(p.legal_name, 3)) out.push_back(label + " legal name");
    if (address_lines(p.address).first.empty()) out.push_back(label + " address");
    if (shorter_than(p.city, 3)) out.push_back(label + " city");
    if (need_indian) {
        if (!gst_codes::pin_ok(p.pin)) out.push_back(label + " PIN code (6 digits)");
        if (!gst_codes::is_state_code(p.state_code)) out.push_back(label + " state code");
    }
}

// An exact match with no tolerance: a rate that is off by a rounding error counts as not official.
bool official_rate(double rate) { return std::find(GST_RATES.begin(), GST_RATES.end(), rate) != GST_RATES.end(); }

void einvoice_item_checks(Problems& out, const std::vector<Item>& items) {
    if (items.empty()) out.push_back("at least one item");
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        const size_t n = i + 1;
        const std::string name = item_name(it, n);
        // Either the missing or the too-short message is given, not both. The HSN check below
        // works the same way, testing the narrower e-invoice lengths only once the general format
        // has passed.
        if (blank(it.desc))
            out.push_back("item " + std::to_string(n) + ": description");
        else if (shorter_than(portal_text(it.desc), 3))
            out.push_back(name + ": description of at least 3 characters");
        if (!gst_codes::hsn_ok(it.hsn))
            out.push_back(name + ": HSN code (4 to 8 digits)");
        else if (!einvoice_hsn_ok(it.hsn))
            out.push_back(name + ": HSN code of 4, 6 or 8 digits (the e-invoice takes no other length)");
        if (!gst_codes::is_uqc(it.uqc)) out.push_back(name + ": GST unit (UQC)");
        // Zero and negative quantities are both reported.
        if (!(it.qty > 0)) out.push_back(name + ": quantity");
        if (!official_rate(it.gst_rate))
            out.push_back(name + ": GST rate " + shortest_text(it.gst_rate) + "% is not an official GST rate");
    }
}

}  // namespace

// Beyond the length, at least one digit must be other than zero: "998314" passes, while "99831"
// fails on length and "0000" for being all zeros.
bool einvoice_hsn_ok(std::string_view hsn) {
    hsn = text::trim(hsn);
    const bool length = hsn.size() == 4 || hsn.size() == 6 || hsn.size() == 8;
    return length && std::all_of(hsn.begin(), hsn.end(), digit) &&
           std::any_of(hsn.begin(), hsn.end(), [](char c) { return c != '0'; });
}

// Trims, then swaps characters one for one, a double quote to a single one and a backslash to a
// slash, so the length after trimming does not change. Both replaced characters would need
// escaping inside a JSON string.
std::string portal_text(std::string_view s) {
    std::string out(text::trim(s));
    for (char& c : out) {
        if (c == '"') c = '\'';
        if (c == '\\') c = '/';
    }
    return out;
}

// The first character is held to a stricter rule than the rest: "INV/001" and "1-A" pass, "001"
// and "/1" do not. The empty check must come first, because `s[0]` and `begin() + 1` need at least
// one character.
bool doc_no_ok(std::string_view s) {
    if (s.empty() || s.size() > 16) return false;
    if (!capital(s[0]) && !(s[0] >= '1' && s[0] <= '9')) return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) { return capital(c) || digit(c) || c == '/' || c == '-'; });
}

// Looser than `doc_no_ok`: small letters are allowed and the first character has no rule of its
// own, so "inv/01" and "001" pass here.
bool ewb_doc_no_ok(std::string_view s) {
    if (s.empty() || s.size() > 16) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return capital(c) || (c >= 'a' && c <= 'z') || digit(c) || c == '/' || c == '-'; });
}

bool is_export(const GstBill& bill) { return bill.type == "export"; }

// An export without a Ship To state code counts as going abroad, as does code "96". An export
// shipped to any other state code gets the Indian PIN and state checks in `einvoice_problems`.
bool ship_abroad(const GstBill& bill) {
    return is_export(bill) && (bill.ship.state_code.empty() || bill.ship.state_code == "96");
}

Problems einvoice_problems(const GstBill& bill) {
    Problems out;
    const bool exp = is_export(bill);
    if (bill.status == "cancelled") out.push_back("the bill is cancelled");
    const std::string upper = text::ascii_upper(bill.number);
    // The comparison with the capitalised copy refuses small letters: "inv/1" becomes "INV/1",
    // which has a valid form but differs from the number on the bill.
    if (!doc_no_ok(upper) || upper != bill.number)
        out.push_back("bill number: up to 16 characters, capital letters, digits, / and -, not starting with 0");
    if (!exp && blank(bill.buyer.gstin))
        out.push_back("buyer GSTIN (e-invoice is only for registered buyers and exports)");
    // A rupee bill may leave the rate at zero; for other currencies zero means it was not entered.
    if (bill.currency != "INR" && bill.rate == 0) out.push_back("exchange rate (e-invoice values are in rupees)");
    party_checks(out, "Seller", bill.seller, true, true);
    // For an export both flags are off, so a foreign buyer needs no GSTIN, PIN or state code.
    party_checks(out, "Buyer", bill.buyer, !exp, !exp);
    if (!exp && bill.pos_code.empty()) out.push_back("place of supply");
    // A separate Ship To is checked without its GSTIN.
    if (!bill.same_ship) party_checks(out, "Ship To", bill.ship, false, !ship_abroad(bill));
    einvoice_item_checks(out, bill.items);
    if (exp) {
        const std::string& type = bill.export_.type;
        if (!gst_codes::is_export_type(type)) out.push_back("export type (with or without payment of tax)");
        const std::string& cc = bill.export_.country_code;
        // The size test comes first so that both characters exist when they are read.
        if (!(cc.size() == 2 && capital(cc[0]) && capital(cc[1])))
            out.push_back("country code of the buyer (2 letters)");
        Decimal tax;
        bool intra_tax = false;
        for (const Item& it : bill.items) {
            // Adds the three taxes over the items, and notes separately whether CGST or SGST
            // appears, because the total alone cannot show which tax it came from.
            tax += (it.igst + it.cgst + it.sgst).decimal();
            if (!it.cgst.is_zero() || !it.sgst.is_zero()) intra_tax = true;
        }
        if (type == "EXPWOP" && !tax.is_zero()) out.push_back("GST must be 0% for export without payment of tax (LUT)");
        // Two cases share this message: no tax at all, or some CGST or SGST, even when IGST is
        // present too.
        if (type == "EXPWP" && (tax.is_zero() || intra_tax))
            out.push_back("export with payment of tax needs IGST on the items");
    }
    return out;
}

// Less strict than the e-invoice list on items, where GST rate, quantity and description are not
// checked, but it adds the transport details.
Problems ewb_problems(const GstBill& bill) {
    Problems out;
    const bool exp = is_export(bill);
    if (bill.status == "cancelled") out.push_back("the bill is cancelled");
    if (!ewb_doc_no_ok(bill.number)) out.push_back("bill number: up to 16 letters, digits, / and -");
    if (bill.currency != "INR" && bill.rate == 0) out.push_back("exchange rate (e-way bill values are in rupees)");
    party_checks(out, "Seller", bill.seller, true, true);
    if (!exp) {
        const Party& buyer = bill.buyer;
        // A blank buyer GSTIN is accepted here; only one that is filled in must have the right
        // format.
        if (!blank(buyer.gstin) && !gst_codes::gstin_format_ok(buyer.gstin)) out.push_back("Buyer GSTIN is not valid");
        if (shorter_than(buyer.legal_name, 3)) out.push_back("Buyer legal name");
        if (!gst_codes::is_state_code(buyer.state_code)) out.push_back("Buyer state code");
        // PIN and state are read from `bill.ship` in both cases and only the wording changes, so
        // `bill.ship` must hold the buyer's place when `same_ship` is set.
        const std::string word = bill.same_ship ? "Buyer" : "Ship To";
        if (!gst_codes::pin_ok(bill.ship.pin)) out.push_back(word + " PIN code (6 digits)");
        if (!gst_codes::is_state_code(bill.ship.state_code)) out.push_back(word + " state code");
    } else {
        // For an export the port's PIN and state are checked in place of the buyer's and the Ship
        // To details.
        if (!gst_codes::pin_ok(bill.export_.port_pin)) out.push_back("PIN code of the port of export");
        if (gst_codes::state_code(bill.export_.port_state).empty()) out.push_back("state of the port of export");
    }
    for (size_t i = 0; i < bill.items.size(); ++i) {
        const Item& it = bill.items[i];
        const std::string name = item_name(it, i + 1);
        if (!gst_codes::hsn_ok(it.hsn)) out.push_back(name + ": HSN code");
        if (!gst_codes::is_uqc(it.uqc)) out.push_back(name + ": GST unit (UQC)");
    }
    if (bill.items.empty()) out.push_back("at least one item");
    const Transport& t = bill.transport;
    if (blank(t.distance_km)) out.push_back("approximate distance in km");
    if (blank(t.mode)) out.push_back("transport mode");
    // By road a transporter ID is enough without a vehicle. A vehicle number of only spaces is not
    // empty, so it passes this test and goes to the format check below.
    if (t.mode == "road" && t.vehicle_no.empty() && blank(t.transporter_id))
        out.push_back("vehicle number (or the transporter ID, to add the vehicle later)");
    // Number and date are both required, and one message covers either being blank.
    if ((t.mode == "rail" || t.mode == "air" || t.mode == "ship") && (blank(t.doc_no) || blank(t.doc_date)))
        out.push_back("transport document number and date (needed for rail, air and ship)");
    if (!t.vehicle_no.empty() && !gst_codes::vehicle_ok(t.vehicle_no))
        out.push_back("vehicle number format (like TN01AB1234)");
    return out;
}

}  // namespace checks

// The braces fill `Readiness` by position, so the e-invoice list must stay first and the e-way
// bill list second.
Readiness readiness(const GstBill& bill) { return {checks::einvoice_problems(bill), checks::ewb_problems(bill)}; }

}  // namespace vl::gst
