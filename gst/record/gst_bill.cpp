// Reads one invoice or sales bill into the GST record, each through its store.
#include "gst/record/gst_bill.h"

#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::gst {

namespace {

using gst_fields::GstDetails;

// A column of a row, empty text when the row has no such column or it is null:
// older files may lack a later column, and a missing value reads as nothing.
std::string col(const Row& row, std::string_view name) {
    if (!row.has(name)) return {};
    return row[name].as_text();
}

// Text of nothing but spaces counts as blank, so such a stored field gives way to its fallback
// just as an empty one does.
bool blank(std::string_view s) { return text::trim(s).empty(); }

const std::string& block(const gst_fields::Block& b, const std::string& field) { return GstDetails::get(b, field); }

// The block's value when filled, else the fallback.
std::string filled_or(const gst_fields::Block& b, const std::string& field, const std::string& fallback) {
    const std::string& v = block(b, field);
    // The test trims but the result does not: a filled value comes back with any outer spaces it
    // was stored with.
    return blank(v) ? fallback : v;
}

// A sum of amounts, added exactly.
double exact_sum(std::initializer_list<double> values) {
    Decimal sum;
    for (double v : values) sum += Decimal::from_double(v);
    return sum.to_double();
}

// To paise by round_amount's rule.
Money paise_of(double value) { return rounding::binary(value); }

// One stored line in the bill's currency, before conversion.
struct RawLine {
    // Both line readers fill this by position, so the member order is part of their contract.
    // Swapping two of the doubles here would still compile and would silently exchange, say, a
    // rate and a discount.
    std::string desc, hsn, unit, uqc;
    double qty = 0, rate = 0, discount_percent = 0, gst_rate = 0, taxable = 0, cgst = 0, sgst = 0, igst = 0;
};

// Turns a stored line into rupees at `r` rupees per unit. For quantity 3 at 10.50 with a stored
// taxable of 28.35, IGST of 5.10 and `r` 80: gross is 2520.00, taxable 2268.00, discount 252.00,
// IGST 408.00 and total 2676.00.
Item convert(const RawLine& l, double r) {
    Item it;
    it.desc = l.desc;
    it.hsn = l.hsn;
    it.qty = l.qty;
    it.unit = l.unit;
    // A stored unit code wins; the guess from the printed unit only fills a gap.
    it.uqc = blank(l.uqc) ? gst_codes::guess_uqc(l.unit) : l.uqc;
    it.rate = l.rate;
    it.discount_percent = l.discount_percent;
    it.gst_rate = l.gst_rate;
    // Without an exchange rate the rupee amounts keep their zero defaults, while the description,
    // quantity and rates above are still carried over.
    if (r != 0) {
        // Worked from the unrounded rate, not from `unit_price`. At 1000 pieces of 0.01234 and `r`
        // 1 the gross is 12.34, though the unit price shows 0.012, which would give only 12.00.
        it.gross = paise_of(l.qty * l.rate * r);
        it.unit_price = Decimal::from_double(round_amount(l.rate * r, 3));
        // Taken from the stored taxable value rather than `discount_percent`, so it follows what
        // the bill really charged. It is rounded on its own, so gross less discount can differ
        // from taxable by a paisa.
        it.discount = paise_of((l.qty * l.rate - l.taxable) * r);
        it.taxable = paise_of(l.taxable * r);
        it.cgst = paise_of(l.cgst * r);
        it.sgst = paise_of(l.sgst * r);
        it.igst = paise_of(l.igst * r);
    }
    // Adds the amounts already rounded, so the line total agrees to the paisa with the parts shown
    // beside it. Rounding the unrounded sum instead could break that.
    it.total = it.taxable + it.cgst + it.sgst + it.igst;
    return it;
}

std::vector<RawLine> invoice_lines(const records::Invoice& inv) {
    std::vector<RawLine> out;
    // A line with no stored taxable value is read as 0.
    for (const auto& l : inv.lines)
        out.push_back({l.description, l.hsn_code, l.unit, l.uqc, l.quantity, l.unit_price.to_double(),
                       l.discount_percent, l.gst_rate, l.taxable_value.value_or(Decimal()).to_double(),
                       l.cgst_amount.to_double(), l.sgst_amount.to_double(), l.igst_amount.to_double()});
    return out;
}

// The stored item rows of a sales bill, as the bill screens keep them. An
// older single-item bill without item rows gives no lines here.
std::vector<RawLine> sales_bill_lines(Db& db, int64_t bill_id) {
    std::vector<RawLine> out;
    for (const auto& l : sales_bill_store::stored_items(db, bill_id))
        out.push_back({l.description, l.hsn_code, l.unit, l.uqc, l.quantity, l.rate, l.discount_percent, l.gst_rate,
                       l.taxable.to_double(), l.cgst.to_double(), l.sgst.to_double(), l.igst.to_double()});
    return out;
}

// The stored fields of a bill that the GST record reads beside its lines and
// charges, whichever kind of bill it is.
struct Fields {
    std::string number, date, status, currency;
    std::string bill_to_gst, bill_to_address, bill_to_city, bill_to_state, bill_to_country, bill_to_email,
        bill_to_phone;
    std::string ship_to_address, ship_to_city, ship_to_state, ship_to_country;
    bool ship_to_same = false;
    std::string vehicle_no, lr_no;
};

// What an invoice and a sales bill share: their parties as printed on them.
void put_parties(Fields& f, const records::PartySnapshot& bill_to, const records::PartySnapshot& ship_to) {
    // The party names and the ship-to GSTIN are not copied here, because the two bill kinds keep
    // them in different places; `load` picks them per kind.
    f.bill_to_gst = bill_to.gst;
    f.bill_to_address = bill_to.address;
    f.bill_to_city = bill_to.city;
    f.bill_to_state = bill_to.state;
    f.bill_to_country = bill_to.country;
    f.bill_to_email = bill_to.email;
    f.bill_to_phone = bill_to.phone;
    f.ship_to_address = ship_to.address;
    f.ship_to_city = ship_to.city;
    f.ship_to_state = ship_to.state;
    f.ship_to_country = ship_to.country;
}

// `load` reads the result without caring which overload made it, so a member added to `Fields` has
// to be set in both of them.
Fields fields_of(const records::Invoice& inv) {
    Fields f;
    f.number = inv.invoice_no;
    f.date = inv.invoice_date;
    f.status = inv.status;
    f.currency = inv.currency;
    put_parties(f, inv.bill_to, inv.ship_to);
    f.ship_to_same = inv.ship_to_same;
    f.vehicle_no = inv.vehicle_no;
    f.lr_no = inv.lr_no;
    return f;
}

Fields fields_of(const records::SalesBill& bill) {
    Fields f;
    f.number = bill.bill_no;
    f.date = bill.bill_date;
    f.status = bill.status;
    f.currency = bill.currency;
    put_parties(f, bill.bill_to, bill.ship_to);
    f.ship_to_same = bill.ship_to_same;
    f.vehicle_no = bill.vehicle_no;
    f.lr_no = bill.lr_no;
    return f;
}

// Each seller value comes from the bill's own GST details when filled there, else from the company
// row. Trade name, phone and e-mail have no such override and come from the company alone.
Party seller_of(const Row& company, const GstDetails& d) {
    Party p;
    std::string legal = col(company, "gst_legal_name");
    // The legal name thus has three sources in turn: the bill's details, the company's GST legal
    // name, then its ordinary name.
    if (blank(legal)) legal = col(company, "company_name");
    p.gstin = filled_or(d.seller, "gstin", col(company, "gst"));
    p.legal_name = filled_or(d.seller, "legal_name", legal);
    p.address = filled_or(d.seller, "address", col(company, "address"));
    p.city = filled_or(d.seller, "city", col(company, "gst_city"));
    p.pin = filled_or(d.seller, "pin", col(company, "gst_pin"));
    p.state = filled_or(d.seller, "state", col(company, "gst_state"));
    // Derived from `p.state`, which is already settled above, so a state overridden on the bill
    // brings its own code with it. A filled `state_code` still wins over both.
    p.state_code = filled_or(d.seller, "state_code", state_code(p.state));
    p.trade_name = col(company, "company_name");
    p.phone = col(company, "phone");
    p.email = col(company, "email");
    return p;
}

}  // namespace

bool is_kind(std::string_view kind) {
    // The match is exact, case included: "Invoice" is not a kind.
    for (const auto& k : KINDS)
        if (k.kind == kind) return true;
    return false;
}

// An exact binary tie goes to the even digit: 0.125 to 2 places gives 0.12, and 2.5 to 0 places
// gives 2.
double round_amount(double value, int places) {
    double r = rounding::binary_to(value, places);
    return r == 0 ? 0.0 : r;  // no "-0.0" in a payload
}

std::optional<GstBill> load(Db& db, const Row& company, std::string_view kind, int64_t bill_id) {
    // Checked before anything is read, because everything below treats a kind other than "invoice"
    // as a sales bill.
    if (!is_kind(kind)) throw std::invalid_argument("unknown bill kind: " + std::string(kind));
    const bool invoice = kind == "invoice";
    const int64_t company_id = company["id"].as_int();
    std::optional<records::Invoice> inv;
    // A blank grand total counts as none: the total then comes from the lines.
    std::optional<sales_bill_store::BillAndCustomer> found;
    if (invoice) {
        inv = invoice_store::find(db, bill_id, company_id);
        if (!inv) return std::nullopt;
    } else {
        found = sales_bill_store::find_with_customer(db, bill_id, company_id, sales_bill_store::BlankTotal::none);
        if (!found) return std::nullopt;
    }
    // Past the early returns exactly one of `inv` and `found` is filled, which is what makes the
    // plain dereferences from here on valid.
    const Fields f = inv ? fields_of(*inv) : fields_of(found->bill);

    GstBill b;
    b.kind = std::string(kind);
    b.id = bill_id;
    b.details = gst_fields::load_text(inv ? inv->gst_details : found->bill.gst_details);
    // A reference into `b`, not a copy: `b.details` must be loaded before this point and must not
    // be replaced while the code below still reads `d`.
    const GstDetails& d = b.details;
    // Any invoice type other than "domestic", empty text included, makes the bill an export.
    b.type = !invoice ? "sales_bill" : inv->invoice_type == "domestic" ? "domestic" : "export";
    b.number = f.number;
    b.date = f.date;
    b.status = f.status;
    b.currency = f.currency;
    if (b.currency.empty()) b.currency = "INR";
    // An exchange rate stored on an INR invoice is ignored. A USD invoice with a rate of 83.5 gets
    // 83.5, and without one gets 0, which leaves the rupee amounts at zero instead of passing
    // dollars off as rupees.
    b.rate = b.currency == "INR" ? 1.0 : invoice ? (inv->exchange_rate ? inv->exchange_rate->to_double() : 0.0) : 0.0;
    const double r = b.rate;

    b.seller = seller_of(company, d);

    // Lines, grand total and other charges in the bill's own currency.
    std::vector<RawLine> lines;
    double grand = 0, other = 0;
    std::string buyer_name, ship_gstin, ship_name;
    if (invoice) {
        grand = records::invoice_totals(*inv).grand_total.to_double();
        lines = invoice_lines(*inv);
        other = exact_sum({inv->freight.to_double(), inv->insurance.to_double()});
        buyer_name = inv->bill_to.name;
        ship_gstin = inv->ship_to.gst;
        ship_name = inv->ship_to.name;
    } else {
        const records::SalesBill& bill = found->bill;
        buyer_name = found->customer;
        lines = sales_bill_lines(db, bill_id);
        other = bill.other_charges.to_double();
        if (bill.grand_total) {
            grand = bill.grand_total->to_double();
        } else {
            // No stored total, so it is rebuilt from the parts: other charges of 50 and one line
            // of 1000 taxable with CGST and SGST of 90 each give 1230.
            Decimal sum = Decimal::from_double(other);
            for (const RawLine& l : lines)
                for (double v : {l.taxable, l.cgst, l.sgst, l.igst}) sum += Decimal::from_double(v);
            grand = sum.to_double();
        }
        // A sales bill takes the ship-to GSTIN from its GST details. `ship_name` stays empty here,
        // so the buyer's legal name stands in for it below unless the details name one.
        ship_gstin = block(d.ship, "gstin");
    }

    // Buyer and ship-to.
    Party& buyer = b.buyer;
    buyer.gstin = text::ascii_upper(f.bill_to_gst);
    // The legal name can be overridden in the details, while the trade name stays the one on the
    // bill.
    buyer.legal_name = filled_or(d.buyer, "legal_name", buyer_name);
    buyer.trade_name = buyer_name;
    buyer.address = f.bill_to_address;
    buyer.city = f.bill_to_city;
    buyer.state = f.bill_to_state;
    buyer.country = f.bill_to_country;
    buyer.email = f.bill_to_email;
    buyer.phone = f.bill_to_phone;
    buyer.pin = block(d.buyer, "pin");
    buyer.state_code = filled_or(d.buyer, "state_code", state_code(buyer.state));

    b.same_ship = f.ship_to_same;
    Party& ship = b.ship;
    // The copy has to come after the buyer is complete, its PIN and state code included. Filling
    // the ship-to even when it is the same lets later code read the destination from `b.ship`
    // without asking. Trade name, phone and e-mail are left out on purpose of the `Party`
    // contract.
    if (b.same_ship) {
        ship.gstin = buyer.gstin;
        ship.legal_name = buyer.legal_name;
        ship.address = buyer.address;
        ship.city = buyer.city;
        ship.pin = buyer.pin;
        ship.state = buyer.state;
        ship.state_code = buyer.state_code;
        ship.country = buyer.country;
    } else {
        ship.gstin = text::ascii_upper(ship_gstin);
        ship.legal_name = filled_or(d.ship, "legal_name", blank(ship_name) ? buyer.legal_name : ship_name);
        ship.address = f.ship_to_address;
        ship.city = f.ship_to_city;
        ship.state = f.ship_to_state;
        ship.country = f.ship_to_country;
        ship.pin = block(d.ship, "pin");
        ship.state_code = filled_or(d.ship, "state_code", state_code(ship.state));
    }

    b.pos = blank(d.place_of_supply) ? buyer.state : d.place_of_supply;
    // An export gets the fixed code whatever place of supply is stored, so `pos` and `pos_code`
    // need not describe the same place there.
    b.pos_code = b.type == "export" ? "96" : state_code(b.pos);

    // Items and amounts in rupees.
    Money items_total;
    for (const RawLine& l : lines) {
        // Drops an empty row. A line with either a description or a quantity is kept.
        if (blank(l.desc) && l.qty == 0) continue;
        b.items.push_back(convert(l, r));
        items_total += b.items.back().total;
    }
    // The total is converted from the bill's grand total, not added up from the items, so it
    // matches the printed figure.
    b.total = r != 0 ? paise_of(grand * r) : Money();
    b.other = r != 0 ? paise_of(other * r) : Money();
    // Takes up whatever the other two do not explain: the bill's own rounding and the paise lost
    // in converting each line. Items of 1180.40 with no other charges and a total of 1180.00 give
    // -0.40. This difference is what makes the payload amounts add up.
    b.round_off = b.total - items_total - b.other;
    // Not multiplied by the rate, so it is filled even when `r` is 0.
    b.foreign_total = paise_of(grand);

    const auto& t = d.transport;
    // Filled by position, so the order must follow the members of `Transport`; all are strings,
    // and a swap would compile unnoticed.
    b.transport = {block(t, "transporter_name"),
                   block(t, "transporter_id"),
                   block(t, "mode"),
                   block(t, "vehicle_type"),
                   block(t, "distance_km"),
                   block(t, "doc_date"),
                   gst_codes::clean_vehicle(f.vehicle_no),
                   f.lr_no};
    // Export details still stored on a bill that is not an export are not copied, which keeps them
    // out of the payloads.
    if (b.type == "export") {
        const auto& e = d.export_;
        b.export_ = {block(e, "type"),
                     block(e, "port_code"),
                     block(e, "shipping_bill_no"),
                     block(e, "shipping_bill_date"),
                     block(e, "country_code"),
                     block(e, "port_pin"),
                     block(e, "port_state")};
    }
    return b;
}

std::pair<std::string, std::string> address_lines(std::string_view address) {
    constexpr size_t LIMIT = 100;
    std::string line1, line2;
    bool second = false;
    auto fits = [&](const std::string& line, std::string_view piece) {
        // The 2 stands for the ", " separator and is counted even when the line is empty. A first
        // piece can therefore have at most 98 characters; one of 99 fits neither line and is
        // dropped.
        return text::char_count(line) + text::char_count(piece) + 2 <= LIMIT;
    };
    auto add = [](std::string& line, std::string_view piece) {
        if (!line.empty()) line += ", ";
        line += piece;
    };
    size_t start = 0;
    // The `<=` allows one last pass with `start` at the end of the text, where `substr` is still
    // valid and gives an empty piece. That covers an empty address and one ending in a comma.
    while (start <= address.size()) {
        size_t end = address.find_first_of("\r\n,", start);
        if (end == std::string_view::npos) end = address.size();
        std::string_view piece = text::trim(address.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        // Once a piece has gone to the second line the first is closed, which keeps the pieces in
        // order. With pieces of 90, 20 and 5 characters, the 20 goes to line two, and the 5
        // follows it though line one still has room. A dropped piece closes nothing.
        if (!second && fits(line1, piece)) {
            add(line1, piece);
        } else if (fits(line2, piece)) {
            add(line2, piece);
            second = true;
        }
    }
    return {line1, line2};
}

}  // namespace vl::gst
