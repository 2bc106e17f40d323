// Tables written: sales_bills, purchase_bills (status, delete),
// stock_movements (delete).
#include "records/sales_bills/sales_bill_store.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "core/base/text_norm.h"
#include "core/money/rounding.h"
#include "records/base/cursor.h"
#include "records/base/kept_rows.h"
#include "records/base/paise_sums.h"
#include "records/base/stored.h"
#include "records/stock/stock_movements.h"

namespace vl::sales_bill_store {

namespace {

using stored::need_transaction;

using Columns = std::shared_ptr<const std::vector<std::string>>;

// A rate as a JSON number that always shows it is a fraction: the shortest
// digits that read back as the same double, plain between 1e-4 and 1e16
// ("9.0", "0.0001", "2.5") and with an exponent of at least two digits
// outside it ("1e-05", "1e+16"): the form every stored row already has.
std::string rate_text(double v) {
    // Zero and negative zero compare equal, so the sign bit is what tells them apart and lets -0.0
    // keep its sign in the text.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision std::to_chars writes the fewest digits that read back as the same
    // double, which fit easily in the buffer. The rate has to be finite: "inf" and "nan" have no
    // exponent, and std::stoi below throws on them.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);  // "-d.ddde+XX"
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    auto e = sci.find('e');
    int exp10 = std::stoi(sci.substr(e + 1));
    std::string digits;
    // Dropping the point leaves the bare significant digits, and exp10 says where the point
    // belongs: 12.5 comes as "1.25e+01", which gives the digits 125 and the exponent 1.
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    std::string out = neg ? "-" : "";
    if (exp10 >= -4 && exp10 < 16) {
        if (exp10 < 0) {
            // 0.05 is "5e-02": the exponent -2 asks for one zero after the point, giving "0.05".
            out += "0." + std::string(size_t(-exp10 - 1), '0') + digits;
        } else if (size_t(exp10) + 1 >= digits.size()) {
            // The digits end at or before the point, so zeros fill the gap and ".0" marks a
            // fraction. 100 is "1e+02": one digit plus two zeros, then ".0", gives "100.0". 18
            // needs no filling and gives "18.0".
            out += digits + std::string(size_t(exp10) + 1 - digits.size(), '0') + ".0";
        } else {
            // The point falls inside the digits: 125 with exponent 1 splits after two digits into
            // "12.5".
            out += digits.substr(0, size_t(exp10) + 1) + "." + digits.substr(size_t(exp10) + 1);
        }
        return out;
    }
    // The exponent form has one digit before the point and no ".0" when that digit is the only
    // one: 0.000015 gives "1.5e-05" and 0.00001 gives "1e-05".
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char sign = exp10 < 0 ? '-' : '+';
    int mag = std::abs(exp10);
    out += 'e';
    out += sign;
    // std::stoi dropped the zero that padded a one-digit exponent, so it is put back here.
    if (mag < 10) out += '0';
    out += std::to_string(mag);
    return out;
}

// A JSON string with every character outside printable ASCII escaped, code
// points above U+FFFF as surrogate pairs; invalid UTF-8 bytes as U+FFFD.
std::string ascii_json_string(std::string_view s) {
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    // Writes four lower-case hex digits, highest first, so the code point must fit 16 bits. Larger
    // ones are split into two before they get here.
    auto u_escape = [&](unsigned cp) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
    };
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || c == 0x7f) u_escape(c);
                    else out += char(c);
            }
            continue;
        }
        unsigned cp = 0xFFFD;
        // The lead byte tells how many bytes the character should take. A continuation byte with
        // no lead before it (0x80 to 0xBF) counts as one byte and comes out as U+FFFD.
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (len > 1 && i + len <= s.size()) {
            // The mask drops the length marks of the lead byte, and each further byte adds six
            // bits. The rupee sign, E2 82 B9, starts as 2, becomes 0x82 and ends as 0x20B9.
            unsigned v = c & (0xFF >> (len + 1));
            bool ok = true;
            for (size_t k = 1; k < len; ++k) {
                unsigned char cc = static_cast<unsigned char>(s[i + k]);
                if ((cc & 0xC0) != 0x80) { ok = false; break; }
                v = (v << 6) | (cc & 0x3F);
            }
            // After a broken sequence just the lead byte is skipped, so the next byte is read
            // afresh and a good character right behind a damaged one is kept.
            if (ok) cp = v; else len = 1;
        } else {
            len = 1;
        }
        i += len;
        if (cp >= 0x10000) {
            // A JSON escape holds 16 bits, so a higher code point takes two. For U+1F600 the rest
            // is 0xF600: its upper ten bits give D83D and its lower ten bits DE00.
            cp -= 0x10000;
            u_escape(0xD800 + (cp >> 10));
            u_escape(0xDC00 + (cp & 0x3FF));
        } else {
            u_escape(cp);
        }
    }
    return out + "\"";
}

// An infinity or a NaN counts 0 here, so the decimal sums of an older bill's line go on without
// it.
Decimal dec(double v) { return std::isfinite(v) ? Decimal::from_double(v) : Decimal(); }

// The names for the line item_rows makes up, paired by position with its list of values: a column
// added here needs its value at the same place there. "uqc" is not among them, which is why
// line_of asks whether the row has it. The list is built once and shared by the rows made from it.
const Columns& older_item_columns() {
    static const Columns cols = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{
        "id", "product_id", "description", "detail", "hsn_code", "quantity", "unit", "rate", "discount_percent",
        "gst_rate", "taxable", "cgst", "sgst", "igst", "cost_price"});
    return cols;
}

// What a read does with a stored value no bill can hold.
enum class Unreadable {
    refuse,       // throws stored::BadStoredValue
    amount_zero,  // an amount counts 0; a quantity or rate is refused
    zero,         // any such value counts 0: for reads that never refused one
};

// Both lenient modes read an unreadable amount as 0; they differ just in what number_read does
// with a quantity, rate or percentage.
Decimal amount_read(const Value& v, Unreadable u) {
    return u == Unreadable::refuse ? stored::amount(v) : stored::amount_or_zero(v);
}

// stored::number throws on a value it cannot read. Under `zero` that one exception is turned into
// 0, while `refuse` and `amount_zero` let it pass to the caller. Engine failures are not caught in
// any mode.
double number_read(const Value& v, Unreadable u) {
    if (u != Unreadable::zero) return stored::number(v);
    try {
        return stored::number(v);
    } catch (const stored::BadStoredValue&) {
        return 0.0;
    }
}

// The record's header of a `sales_bills` row, its total worked out; no lines.
// `with_total`: work the total out (else left 0 for the caller to set).
records::SalesBill header_of(const Row& r, Unreadable unreadable = Unreadable::refuse, bool with_total = true,
                             BlankTotal blank = BlankTotal::keeps_lines) {
    using stored::text;
    // The two short names fix the chosen mode once, so the column reads below cannot mix modes by
    // accident.
    auto amount = [&](const Value& v) { return amount_read(v, unreadable); };
    auto number = [&](const Value& v) { return number_read(v, unreadable); };
    records::SalesBill b;
    b.id = r.i("id");
    b.company_id = r.i("company_id");
    b.customer_id = stored::id(r["customer_id"]);
    b.bill_no = text(r["bill_no"]);
    b.bill_date = text(r["bill_date"]);
    b.currency = text(r["currency"]);
    b.status = text(r["status"]);
    // The members are given by position. The two blanks are the name and the phone, which a sales
    // bill does not keep for its parties, and the ship-to party below leaves its GSTIN and e-mail
    // blank as well.
    b.bill_to = {"", text(r["bill_to_address"]), text(r["bill_to_country"]), text(r["bill_to_state"]),
                 text(r["bill_to_city"]), "", text(r["bill_to_gst"]), text(r["bill_to_email"])};
    b.ship_to = {"", text(r["ship_to_address"]), text(r["ship_to_country"]), text(r["ship_to_state"]),
                 text(r["ship_to_city"]), "", "", ""};
    b.ship_to_same = stored::flag(r["ship_to_same"], false);
    b.salesperson = text(r["salesperson"]);
    b.delivery_note = text(r["delivery_note"]);
    b.payment_terms = text(r["payment_terms"]);
    b.reference_no = text(r["reference_no"]);
    b.other_reference = text(r["other_reference"]);
    b.buyer_order_no = text(r["buyer_order_no"]);
    b.buyer_order_date = text(r["buyer_order_date"]);
    b.dispatch_doc_no = text(r["dispatch_doc_no"]);
    b.delivery_note_date = text(r["delivery_note_date"]);
    b.dispatched_through = text(r["dispatched_through"]);
    b.destination = text(r["destination"]);
    b.lr_no = text(r["lr_no"]);
    b.vehicle_no = text(r["vehicle_no"]);
    b.terms = text(r["terms"]);
    b.notes = text(r["notes"]);
    b.include_signature = stored::flag(r["include_signature"], true);
    b.gst_details = text(r["gst_details"]);
    b.other_charges = amount(r["other_charges"]);
    b.round_off = amount(r["round_off"]);
    // A null stays unset and is not turned into 0, so an older single-item bill can be told from a
    // bill whose lines add up to nothing.
    if (!r["items_subtotal"].is_null()) b.items_subtotal = amount(r["items_subtotal"]);
    // A blank grand total still marks a bill that keeps lines, as
    // has_item_rows reads it, unless the reader takes it for none.
    if (has_item_rows(r)) {
        // Blank means a text of nothing but white space. Under BlankTotal::none such a bill gets
        // no grand total, so keeps_lines() is false for it although has_item_rows said yes; under
        // the default the blank goes through amount() in the mode the caller chose.
        const Value& grand = r["grand_total"];
        const bool blank_grand = grand.is_text() && text::trim(grand.as_text()).empty();
        if (!(blank == BlankTotal::none && blank_grand)) b.grand_total = amount(grand);
    }
    b.product_id = stored::id(r["product_id"]);
    b.description = text(r["description"]);
    b.quantity = number(r["quantity"]);
    b.unit_price = number(r["unit_price"]);
    b.cost_price = number(r["cost_price"]);
    b.taxes_json = text(r["taxes_json"]);
    b.created_by = stored::id(r["created_by"]);
    b.updated_by = stored::id(r["updated_by"]);
    b.last_reminder = text(r["last_reminder"]);
    b.created_at = text(r["created_at"]);
    b.updated_at = text(r["updated_at"]);
    b.import_source = text(r["import_source"]);
    b.import_file = text(r["import_file"]);
    // The total is worked out from the row, not from the record filled above, so it needs a row
    // that holds the columns sales_bill_total reads. Skipping it leaves b.total at 0 and the
    // stored tax rows unread.
    if (with_total) b.total = stored::floating(sales_bill_total(r));
    return b;
}

// Takes stored item rows and also the line item_rows makes up for an older bill, so both kinds
// reach the callers in one shape. By default a value that cannot be read throws.
records::SalesBillLine line_of(const Row& r, Unreadable unreadable = Unreadable::refuse) {
    using stored::text;
    auto amount = [&](const Value& v) { return amount_read(v, unreadable); };
    auto number = [&](const Value& v) { return number_read(v, unreadable); };
    records::SalesBillLine l;
    l.id = r.i("id");
    l.product_id = stored::id(r["product_id"]);
    l.description = text(r["description"]);
    l.detail = text(r["detail"]);
    l.hsn_code = text(r["hsn_code"]);
    l.unit = text(r["unit"]);
    // The line made up for an older bill has no such column, so it is asked for first and left
    // empty there.
    l.uqc = r.has("uqc") ? text(r["uqc"]) : std::string();
    l.quantity = number(r["quantity"]);
    l.rate = number(r["rate"]);
    l.discount_percent = number(r["discount_percent"]);
    l.gst_rate = number(r["gst_rate"]);
    l.taxable = amount(r["taxable"]);
    l.cgst = amount(r["cgst"]);
    l.sgst = amount(r["sgst"]);
    l.igst = amount(r["igst"]);
    l.cost_price = number(r["cost_price"]);
    return l;
}

// The record of a `purchase_bills` row, of whichever of its columns the row
// holds (others stay empty or 0; columns of other tables are passed over).
records::PurchaseBill purchase_of(const Row& r) {
    // Names the columns this record can take, so that the loop below can switch on them. A new
    // column needs an entry here, one in the map and a case; without the map entry the column is
    // passed over silently.
    enum Field {
        id, company_id, supplier_id, product_id, bill_no, bill_date, currency, status, supplier_name,
        supplier_address, supplier_gst, supplier_email, bill_to_address, bill_to_country, bill_to_state,
        bill_to_city, bill_to_gst, bill_to_email, ship_to_address, ship_to_country, ship_to_state, ship_to_city,
        ship_to_same, description, notes, quantity, unit_price, other_charges, taxes_json, created_by, updated_by,
        created_at, updated_at
    };
    // Built on the first call and kept, since a list of bills calls this once a row. The keys view
    // string literals, which outlive the map.
    static const std::unordered_map<std::string_view, Field> kFields = {
        {"id", id},
        {"company_id", company_id},
        {"supplier_id", supplier_id},
        {"product_id", product_id},
        {"bill_no", bill_no},
        {"bill_date", bill_date},
        {"currency", currency},
        {"status", status},
        {"supplier_name", supplier_name},
        {"supplier_address", supplier_address},
        {"supplier_gst", supplier_gst},
        {"supplier_email", supplier_email},
        {"bill_to_address", bill_to_address},
        {"bill_to_country", bill_to_country},
        {"bill_to_state", bill_to_state},
        {"bill_to_city", bill_to_city},
        {"bill_to_gst", bill_to_gst},
        {"bill_to_email", bill_to_email},
        {"ship_to_address", ship_to_address},
        {"ship_to_country", ship_to_country},
        {"ship_to_state", ship_to_state},
        {"ship_to_city", ship_to_city},
        {"ship_to_same", ship_to_same},
        {"description", description},
        {"notes", notes},
        {"quantity", quantity},
        {"unit_price", unit_price},
        {"other_charges", other_charges},
        {"taxes_json", taxes_json},
        {"created_by", created_by},
        {"updated_by", updated_by},
        {"created_at", created_at},
        {"updated_at", updated_at},
    };
    using stored::text;
    records::PurchaseBill b;
    const std::vector<std::string>& columns = r.columns();
    // Walks the columns the row really has and does not ask for a fixed set, so a SELECT of a few
    // columns is enough. When a join gives two columns of the same name the later one wins, so
    // columns of another table that share a name with this record need an alias.
    for (size_t i = 0; i < columns.size(); ++i) {
        auto f = kFields.find(columns[i]);
        // Extra columns of a query, such as `day` or `linked_name`, end here, and their readers
        // take them from the row themselves.
        if (f == kFields.end()) continue;
        const Value& v = r.at(i);
        switch (f->second) {
            case id: b.id = v.as_int(); break;
            case company_id: b.company_id = v.as_int(); break;
            case supplier_id: b.supplier_id = stored::id(v); break;
            case product_id: b.product_id = stored::id(v); break;
            case bill_no: b.bill_no = text(v); break;
            case bill_date: b.bill_date = text(v); break;
            case currency: b.currency = text(v); break;
            case status: b.status = text(v); break;
            case supplier_name: b.supplier_name = text(v); break;
            case supplier_address: b.supplier_address = text(v); break;
            case supplier_gst: b.supplier_gst = text(v); break;
            case supplier_email: b.supplier_email = text(v); break;
            case bill_to_address: b.bill_to.address = text(v); break;
            case bill_to_country: b.bill_to.country = text(v); break;
            case bill_to_state: b.bill_to.state = text(v); break;
            case bill_to_city: b.bill_to.city = text(v); break;
            case bill_to_gst: b.bill_to.gst = text(v); break;
            case bill_to_email: b.bill_to.email = text(v); break;
            case ship_to_address: b.ship_to.address = text(v); break;
            case ship_to_country: b.ship_to.country = text(v); break;
            case ship_to_state: b.ship_to.state = text(v); break;
            case ship_to_city: b.ship_to.city = text(v); break;
            case ship_to_same: b.ship_to_same = stored::flag(v, false); break;
            case description: b.description = text(v); break;
            case notes: b.notes = text(v); break;
            // The engine's doubles, as every reader of these bills took them.
            case quantity: b.quantity = v.as_double(); break;
            case unit_price: b.unit_price = v.as_double(); break;
            case other_charges: b.other_charges = v.as_double(); break;
            case taxes_json: b.taxes_json = text(v); break;
            case created_by: b.created_by = stored::id(v); break;
            case updated_by: b.updated_by = stored::id(v); break;
            case created_at: b.created_at = text(v); break;
            case updated_at: b.updated_at = text(v); break;
        }
    }
    return b;
}

std::vector<records::PurchaseBill> purchases_of(const std::vector<Row>& rows) {
    std::vector<records::PurchaseBill> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(purchase_of(r));
    return out;
}

// The whole row, which header_of and item_rows both need; a bill of another company answers none.
std::optional<Row> sales_row(Db& db, int64_t bill_id, int64_t company_id) {
    return db.query_one("SELECT * FROM sales_bills WHERE id = ? AND company_id = ?", {bill_id, company_id});
}

// The item rows of a sales bill's row, or the one row an older single-item
// bill is made of (the header describes it at records::SalesBill's lines).
std::vector<Row> item_rows(Db& db, const Row& bill) {
    // Stored rows are used whenever there are some. A bill that keeps lines but has none stored
    // gives an empty list, so a line is made up just for a bill without a grand total.
    auto rows = db.query("SELECT * FROM sales_bill_items WHERE bill_id = ? ORDER BY id", {bill.i("id")});
    if (!rows.empty() || has_item_rows(bill)) return rows;

    const double quantity = bill.d("quantity"), price = bill.d("unit_price");
    std::string description = bill.s("description");
    // An older bill with no quantity, no price and no description has nothing to make a line from
    // and gives none.
    if (quantity == 0 && price == 0 && description.empty()) return rows;

    std::optional<Row> product;
    // The product is looked up within the bill's company. When it is not found there, the HSN code
    // and the unit stay empty and the description stays as the bill has it.
    if (!bill["product_id"].is_null())
        product = db.query_one("SELECT name, hsn_code, unit FROM products WHERE id = ? AND company_id = ?",
                               {bill.i("product_id"), bill.i("company_id")});
    if (description.empty() && product) description = product->s("name");

    // Quantity and price are multiplied as decimals and the result is rounded to two places: 3 x
    // 33.333 = 99.999 gives 100.00. Other charges are not part of the line's taxable value.
    const double taxable = rounding::binary_to((dec(quantity) * dec(price)).to_double(), 2);
    double cgst = 0, sgst = 0, igst = 0, gst_rate = 0;
    Decimal rate_sum;
    // Each tax row is worked on the rounded taxable value and rounded on its own before it is
    // added to its head, so several rows of one head add up rounded amounts.
    for (const auto& t : stored_tax_rows(bill["taxes_json"])) {
        double amount = rounding::binary_to(row_tax(dec(taxable), t).to_double(), 2);
        switch (tax_head(t.name)) {
            // The sums are kept as doubles but added as decimals, so adding does not pile up
            // binary error from row to row.
            case TaxHead::cgst: cgst = (dec(cgst) + dec(amount)).to_double(); break;
            case TaxHead::sgst: sgst = (dec(sgst) + dec(amount)).to_double(); break;
            case TaxHead::igst: igst = (dec(igst) + dec(amount)).to_double(); break;
        }
        // The line's GST rate is the sum of the rates of the bill's tax rows, whatever their head:
        // CGST 9 and SGST 9 give 18.
        rate_sum += dec(t.rate);
    }
    gst_rate = rate_sum.to_double();
    Value product_id = bill["product_id"].is_null() ? Value() : Value(bill.i("product_id"));
    // The id 0 marks a line that has no stored row. The values follow the order of
    // older_item_columns; detail is empty and the discount 0, as an older bill holds neither.
    rows.emplace_back(older_item_columns(),
                      std::vector<Value>{Value(int64_t(0)), product_id, Value(description), Value(""),
                                         Value(product ? product->s("hsn_code") : ""),
                                         Value(quantity), Value(product ? product->s("unit") : ""), Value(price),
                                         Value(0.0), Value(gst_rate), Value(taxable), Value(cgst), Value(sgst),
                                         Value(igst), Value(bill.d("cost_price"))});
    return rows;
}

}  // namespace

// ---------------------------------------------------------------- tax rows

TaxHead tax_head(std::string_view name) {
    // The name is matched without regard to case and anywhere in the text, so "Output CGST 9%"
    // counts as CGST. CGST is looked for first and wins if a name holds both, and a name with
    // neither, such as "IGST" or "VAT", falls to IGST.
    std::string folded = text::casefold(name);
    if (folded.find("cgst") != std::string::npos) return TaxHead::cgst;
    if (folded.find("sgst") != std::string::npos) return TaxHead::sgst;
    return TaxHead::igst;
}

// Written by hand so that the text has the spacing, the ASCII escapes and the rate form of the
// stored rows: one row of CGST at 9 gives [{"name": "CGST", "rate": 9.0}], and no rows give [].
std::string tax_rows_json(const std::vector<TaxRow>& rows) {
    std::string out = "[";
    for (size_t i = 0; i < rows.size(); ++i) {
        if (i) out += ", ";
        out += "{\"name\": " + ascii_json_string(rows[i].name) + ", \"rate\": " + rate_text(rows[i].rate) + "}";
    }
    return out + "]";
}

// ---------------------------------------------------------------- one bill

std::optional<records::PurchaseBill> find_purchase_bill(Db& db, int64_t bill_id, int64_t company_id) {
    auto r = db.query_one("SELECT * FROM purchase_bills WHERE id = ? AND company_id = ?", {bill_id, company_id});
    if (!r) return std::nullopt;
    return purchase_of(*r);
}

// Gives the header with the customer's name, for a caller that works the total out itself: `total`
// stays 0 and `lines` stays empty. Values that cannot be read count 0, so this read opens bills
// that find refuses.
std::optional<BillAndCustomer> find_with_customer(Db& db, int64_t bill_id, int64_t company_id, BlankTotal blank) {
    // The join asks for the customer's company too, so an id that points at another company's
    // customer brings no name, while the LEFT JOIN still returns the bill.
    auto r = db.query_one(
        "SELECT s.*, c.name AS customer_name FROM sales_bills s LEFT JOIN customers c ON c.id = s.customer_id AND "
        "c.company_id = s.company_id WHERE s.id = ? AND s.company_id = ?",
        {bill_id, company_id});
    if (!r) return std::nullopt;
    return BillAndCustomer{header_of(*r, Unreadable::zero, false, blank), r->s("customer_name")};
}

std::optional<records::SalesBill> find(Db& db, int64_t bill_id, int64_t company_id) {
    auto r = sales_row(db, bill_id, company_id);
    if (!r) return std::nullopt;
    return whole(db, *r);
}

// Takes the bill's full row and adds its lines, made up where the bill is an older one. Both reads
// are strict, so one bad amount in the header or in a line throws and no half-read bill is
// returned.
records::SalesBill whole(Db& db, const Row& bill) {
    records::SalesBill b = header_of(bill);
    for (const auto& r : item_rows(db, bill)) b.lines.push_back(line_of(r));
    return b;
}

// Answers none for an unknown kind as well as for a bill the company does not have, so the two
// cannot be told apart by the caller.
std::optional<std::string> status_of(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id) {
    const char* sql = kind == "sales"      ? "SELECT status FROM sales_bills WHERE id = ? AND company_id = ?"
                      : kind == "purchase" ? "SELECT status FROM purchase_bills WHERE id = ? AND company_id = ?"
                                           : nullptr;
    if (!sql) return std::nullopt;
    auto r = db.query_one(sql, {bill_id, company_id});
    if (!r) return std::nullopt;
    return r->s("status");
}

std::optional<Stamps> stamps_of(Db& db, int64_t bill_id, int64_t company_id) {
    auto r = db.query_one("SELECT created_by, updated_by, updated_at FROM sales_bills WHERE id = ? AND company_id = ?",
                          {bill_id, company_id});
    if (!r) return std::nullopt;
    return Stamps{stored::id((*r)["created_by"]), stored::id((*r)["updated_by"]), stored::text((*r)["updated_at"])};
}

// Gives the stored rows alone: an older single-item bill comes back empty, with no line made up.
// No company is asked for, so the id should come from a bill already found for the company.
std::vector<records::SalesBillLine> stored_items(Db& db, int64_t bill_id) {
    std::vector<records::SalesBillLine> out;
    for (const auto& r : db.query("SELECT * FROM sales_bill_items WHERE bill_id = ? ORDER BY id", {bill_id}))
        out.push_back(line_of(r, Unreadable::zero));
    return out;
}

// Newest first and with cancelled bills included. These are headers with their totals and without
// lines, read strictly, so one unreadable amount throws for the whole list.
std::vector<records::SalesBill> of_customer(Db& db, int64_t company_id, int64_t customer_id) {
    std::vector<records::SalesBill> out;
    for (const auto& r : db.query(
             "SELECT * FROM sales_bills WHERE company_id = ? AND customer_id = ? ORDER BY bill_date DESC, id DESC",
             {company_id, customer_id}))
        out.push_back(header_of(r));
    return out;
}

// Leaves out cancelled bills, and leaves each total at 0 for the caller to work out. A grand total
// of blanks counts as none here, unlike in of_customer. No order is asked for, so callers must not
// rely on one.
std::vector<records::SalesBill> open_of_customer(Db& db, int64_t company_id, int64_t customer_id) {
    std::vector<records::SalesBill> out;
    // A null status compared with <> gives null, which would drop the bill; COALESCE makes it an
    // empty text, so a bill without a status counts as open. The same guard stands in the other
    // statements that leave out cancelled bills.
    for (const auto& r : db.query(
             "SELECT * FROM sales_bills WHERE company_id = ? AND customer_id = ? AND COALESCE(status, '') <> 'cancelled'",
             {company_id, customer_id}))
        out.push_back(header_of(r, Unreadable::zero, false, BlankTotal::none));
    return out;
}

// ---------------------------------------------------------------- lists

int64_t count(Db& db, std::string_view kind, int64_t company_id) {
    if (kind == "sales") return db.scalar("SELECT COUNT(*) FROM sales_bills WHERE company_id = ?", {company_id}).as_int();
    if (kind == "purchase")
        return db.scalar("SELECT COUNT(*) FROM purchase_bills WHERE company_id = ?", {company_id}).as_int();
    return 0;
}

namespace {

// The part of a list's statement that keeps one page of bills (`page`:
// limit, offset), read by the company's date index.
std::string page_part(std::optional<std::pair<int64_t, int64_t>> page, const char* table, const char* id) {
    // Without a page the condition is empty and the statement reads all bills of the company. With
    // one, the inner SELECT picks the ids of the page, so wide rows are read just for those. ?1 is
    // the company in both the inner and the outer statement.
    if (!page) return "";
    return std::string(" AND ") + id + " IN (SELECT id FROM " + table +
           " WHERE company_id = ?1 ORDER BY bill_date DESC, id DESC LIMIT ?2 OFFSET ?3)";
}

// Has to give as many values as page_part uses: the company alone without a page, and the company,
// limit and offset with one.
Params page_params(int64_t company_id, std::optional<std::pair<int64_t, int64_t>> page) {
    return page ? Params{company_id, page->first, page->second} : Params{company_id};
}

// Every sales bill, or with `page` one page of them.
std::vector<ListedSalesBill> sales_listed(Db& db, int64_t company_id, std::optional<std::pair<int64_t, int64_t>> page) {
    // The outer ORDER BY repeats the order of the page's inner SELECT, because IN picks rows
    // without ordering them.
    auto rows = db.query(
        "SELECT b.*, c.name AS customer_name FROM sales_bills b "
        "LEFT JOIN customers c ON c.id = b.customer_id AND c.company_id = b.company_id "
        "WHERE b.company_id = ?1" +
            page_part(page, "sales_bills", "b.id") + " ORDER BY b.bill_date DESC, b.id DESC",
        page_params(company_id, page));
    std::vector<ListedSalesBill> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back({header_of(r), r.s("customer_name")});
    return out;
}

// Every older purchase bill, or with `page` one page of them.
std::vector<Listed> listed(Db& db, std::string_view kind, int64_t company_id,
                           std::optional<std::pair<int64_t, int64_t>> page) {
    std::vector<Listed> out;
    // Sales bills have their own list (sales_listed), so any kind but "purchase" gives an empty
    // list here.
    if (kind != "purchase") return out;
    auto rows = db.query("SELECT * FROM purchase_bills WHERE company_id = ?1" +
                             page_part(page, "purchase_bills", "id") + " ORDER BY bill_date DESC, id DESC",
                         page_params(company_id, page));
    out.reserve(rows.size());
    for (const auto& r : rows) {
        Listed l;
        l.bill = purchase_of(r);
        l.party = l.bill.supplier_name;
        // Worked from the record just filled, so it depends on the SELECT naming the columns
        // purchase_bill_total uses; SELECT * covers them.
        l.total = purchase_bill_total(l.bill);
        out.push_back(std::move(l));
    }
    return out;
}

}  // namespace

// The newest bills that are not cancelled, those without a status included. Just the four shown
// columns are read, so no amount is parsed and a bill with an unreadable one can still be picked.
std::vector<Pick> open_picks(Db& db, int64_t company_id, int64_t limit) {
    std::vector<Pick> out;
    for (const auto& r : db.query(
             "SELECT s.id, s.bill_no, s.bill_date, c.name FROM sales_bills s LEFT JOIN customers c ON c.id = "
             "s.customer_id WHERE s.company_id = ? AND COALESCE(s.status, '') <> 'cancelled' "
             "ORDER BY s.bill_date DESC, s.id DESC LIMIT ?",
             {company_id, limit}))
        out.push_back({r.i("id"), r.s("bill_no"), r.s("bill_date"), r.s("name")});
    return out;
}

std::vector<Pick> numbers_like(Db& db, int64_t company_id, std::string_view pattern, int64_t limit) {
    std::vector<Pick> out;
    // The pattern is used as given, so the caller adds the % signs and puts a backslash before any
    // % or _ meant literally. Cancelled bills are found too, and the party's name is left empty.
    for (const auto& r : db.query("SELECT id, bill_no, bill_date FROM sales_bills WHERE company_id = ? AND bill_no "
                                  "LIKE ? ESCAPE '\\' ORDER BY bill_date DESC, id DESC LIMIT ?",
                                  {company_id, pattern, limit}))
        out.push_back({r.i("id"), r.s("bill_no"), r.s("bill_date"), {}});
    return out;
}

std::vector<records::SalesBill> live_bills(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids) {
    std::string sql = "SELECT * FROM sales_bills WHERE company_id = ? AND COALESCE(status, '') <> 'cancelled'";
    Params params{company_id};
    // A null pointer means no restriction by customer. stored::among adds its values to `params`
    // as it returns the condition, so the company must already be in there, and the text must
    // follow the company's place in the statement.
    if (customer_ids) sql += stored::among("customer_id", *customer_ids, params);
    std::vector<records::SalesBill> out;
    // An unreadable amount counts 0 so that one old bill does not stop the whole read, but an
    // unreadable quantity, unit price or cost price still throws.
    for (const auto& r : db.query(sql + " ORDER BY id", params)) out.push_back(header_of(r, Unreadable::amount_zero));
    return out;
}

std::vector<ListedSalesBill> not_cancelled(Db& db, int64_t company_id) {
    std::vector<ListedSalesBill> out;
    for (const auto& r : db.query("SELECT b.*, COALESCE(c.name, '') AS customer_name FROM sales_bills b "
                                  "LEFT JOIN customers c ON c.id = b.customer_id "
                                  "WHERE b.company_id = ? AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.id",
                                  {company_id})) {
        // The header is read without its total, which is then worked out for rupee bills alone.
        ListedSalesBill l{header_of(r, Unreadable::zero, false), r.s("customer_name")};
        // A bank line pays rupees: another currency's bill is never matched,
        // so its stored tax rows are not read either.
        const std::string currency = text::ascii_upper(text::trim(l.bill.currency));
        if (currency.empty() || currency == "INR") l.bill.total = stored::floating(sales_bill_total(r));
        out.push_back(std::move(l));
    }
    return out;
}

std::vector<Listed> list(Db& db, std::string_view kind, int64_t company_id) {
    return listed(db, kind, company_id, std::nullopt);
}

std::vector<Listed> list_part(Db& db, std::string_view kind, int64_t company_id, int64_t offset, int64_t limit) {
    // SQLite takes a negative LIMIT as no limit at all, so without this check a limit of -1 would
    // return the whole list.
    if (limit <= 0) return {};
    // The pair holds the limit first and the offset second, the reverse of this function's
    // parameters, because page_params binds them as ?2 and ?3 in that order.
    return listed(db, kind, company_id, std::pair{limit, std::max<int64_t>(0, offset)});
}

std::vector<ListedSalesBill> sales_list(Db& db, int64_t company_id) { return sales_listed(db, company_id, std::nullopt); }

std::vector<ListedSalesBill> sales_list_part(Db& db, int64_t company_id, int64_t offset, int64_t limit) {
    // The same guard as in list_part: a negative limit must not reach SQLite, which would read it
    // as no limit.
    if (limit <= 0) return {};
    return sales_listed(db, company_id, std::pair{limit, std::max<int64_t>(0, offset)});
}

// Both ends of the period are included and cancelled bills are left out. Unlike find, unreadable
// values count 0 in the header and in the lines, so one bad row does not stop the export of a
// period.
std::vector<ListedSalesBill> in_period(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    std::vector<ListedSalesBill> out;
    for (const auto& r : db.query(
             "SELECT b.*, c.name AS customer_name FROM sales_bills b LEFT JOIN customers c ON c.id = b.customer_id "
             "WHERE b.company_id = ? AND b.bill_date >= ? AND b.bill_date <= ? "
             "AND COALESCE(b.status, '') != 'cancelled' ORDER BY b.bill_date, b.id",
             {company_id, from, to})) {
        ListedSalesBill l{header_of(r, Unreadable::zero), r.s("customer_name")};
        // The lines are read bill by bill through item_rows, so an older single-item bill also
        // arrives with its one line.
        for (const auto& it : item_rows(db, r)) l.bill.lines.push_back(line_of(it, Unreadable::zero));
        out.push_back(std::move(l));
    }
    return out;
}

// ---------------------------------------------------------------- the returns

std::vector<ForReturns> for_returns(Db& db, int64_t company_id, std::string_view from, std::string_view to) {
    using stored::text;
    // The goods rows of the period are read in one statement and sorted into their bills, which
    // spares a query for each bill. Reading them in id order keeps each bill's lines in the order
    // they were written.
    std::unordered_map<int64_t, std::vector<Row>> item_rows_of;
    for (auto& r : db.query(
             "SELECT it.bill_id, it.hsn_code, it.description, it.unit, it.quantity, it.gst_rate, it.taxable, "
             "it.cgst, it.sgst, it.igst, it.uqc FROM sales_bill_items it JOIN sales_bills s ON s.id = it.bill_id "
             "WHERE s.company_id = ? AND s.bill_date >= ? AND s.bill_date <= ? ORDER BY it.id",
             {company_id, from, to}))
        item_rows_of[r.i("bill_id")].push_back(std::move(r));

    std::vector<ForReturns> out;
    // Cancelled bills are not filtered out here: they are returned with their texts so that the
    // caller can still see their numbers. The period must be the same as in the statement above,
    // or bills would come without their lines.
    for (const auto& r : db.query(
             "SELECT s.id, s.bill_no, s.bill_date, s.currency, s.status, s.grand_total, s.round_off, s.quantity, "
             "s.unit_price, s.other_charges, s.taxes_json, s.description, s.bill_to_gst, s.bill_to_state, "
             "s.gst_details, c.name AS customer FROM sales_bills s LEFT JOIN customers c ON c.id = s.customer_id "
             "WHERE s.company_id = ? AND s.bill_date >= ? AND s.bill_date <= ? ORDER BY s.bill_date, s.id",
             {company_id, from, to})) {
        ForReturns b;
        b.id = r.i("id");
        b.bill_no = text(r["bill_no"]);
        b.bill_date = text(r["bill_date"]);
        b.currency = text(r["currency"]);
        b.status = text(r["status"]);
        b.description = text(r["description"]);
        b.taxes_json = text(r["taxes_json"]);
        b.bill_to_gst = text(r["bill_to_gst"]);
        b.bill_to_state = text(r["bill_to_state"]);
        b.gst_details = text(r["gst_details"]);
        b.customer = text(r["customer"]);
        const Value& grand = r["grand_total"];
        // A grand total of nothing but blanks counts as none, so the bill is then read as an older
        // single-item one, by its own quantity and price.
        b.keeps_lines = !grand.is_null() && !(grand.is_text() && text::trim(grand.as_text()).empty());
        const std::string currency = std::string(text::trim(b.currency));
        // Cancelled and foreign-currency bills leave before any amount is read, so an unreadable
        // figure on one of them cannot throw. Their amounts and lines stay at the defaults. The
        // currency is trimmed but not put in upper case, so "inr" counts as foreign here.
        if (b.cancelled() || !(currency.empty() || currency == "INR")) {
            out.push_back(std::move(b));
            continue;
        }
        if (b.keeps_lines) {
            // A bill with a grand total but no stored rows goes out with empty `lines`; nothing is
            // made up for it. The members of a line are given by position, so the order here must
            // follow the struct.
            if (auto it = item_rows_of.find(b.id); it != item_rows_of.end())
                for (const Row& l : it->second)
                    b.lines.push_back({text(l["hsn_code"]), text(l["description"]), text(l["unit"]), text(l["uqc"]),
                                       stored::amount(l["quantity"]), stored::amount(l["gst_rate"]),
                                       stored::amount(l["taxable"]), stored::amount(l["cgst"]),
                                       stored::amount(l["sgst"]), stored::amount(l["igst"])});
            b.round_off = stored::amount(r["round_off"]);
        } else {
            // An older bill hands over its raw figures together with taxes_json, and the reader
            // works the taxable value and the taxes out from them.
            b.quantity = stored::amount(r["quantity"]);
            b.unit_price = stored::amount(r["unit_price"]);
            b.other_charges = stored::amount(r["other_charges"]);
        }
        out.push_back(std::move(b));
    }
    return out;
}

std::unordered_map<int64_t, int64_t> count_by_customer(Db& db, int64_t company_id,
                                                       const std::vector<int64_t>& customer_ids) {
    return stored::count_by_customer(db, "sales_bills", company_id, customer_ids);
}

// ---------------------------------------------------------------- the monthly GST summary

void each_summary_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                       const std::function<void(const stored::Cursor&)>& each) {
    // The LEFT JOIN keeps a bill without goods rows, so an older single-item bill still comes
    // once, with its quantity, price and tax rows to work from. Grouping gives one row for each
    // bill, with the paise sums last. A cursor is read by position, so a column put in the middle
    // would shift what the callback reads.
    stored::each_row(db,
                     "SELECT s.id, s.bill_no, s.bill_date, s.currency, s.grand_total, s.quantity, s.unit_price, "
                     "s.other_charges, s.taxes_json, s.bill_to_gst, c.name AS customer, c.gst AS customer_gst, " +
                         stored::grouped_paise_sums("it.", "taxable", "cgst", "sgst", "igst") +
                         " FROM sales_bills s LEFT JOIN customers c ON c.id = s.customer_id "
                         "LEFT JOIN sales_bill_items it ON it.bill_id = s.id WHERE s.company_id = ? "
                         "AND s.bill_date >= ? AND s.bill_date <= ? AND COALESCE(s.status, '') != 'cancelled' "
                         "GROUP BY s.bill_date, s.id ORDER BY s.bill_date, s.id",
                     {company_id, from, to}, each);
}

void each_summary_row(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<void(const stored::Cursor&)>& each) {
    // Rows come in the order of their own ids across the whole period, so those of one bill need
    // not stand together; bill_id comes first to let the reader sort them. Older single-item bills
    // have no rows and do not appear.
    stored::each_row(db,
                     "SELECT it.bill_id, it.taxable, it.cgst, it.sgst, it.igst FROM sales_bill_items it "
                     "JOIN sales_bills s ON s.id = it.bill_id WHERE s.company_id = ? AND s.bill_date >= ? AND "
                     "s.bill_date <= ? AND COALESCE(s.status, '') != 'cancelled' ORDER BY it.id",
                     {company_id, from, to}, each);
}

void each_summary_purchase_bill(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                                const std::function<void(const stored::Cursor&)>& each) {
    // Gives both the supplier as the bill keeps it and the linked supplier's present name and GST
    // number. The LEFT JOIN keeps a bill whose supplier is not found, with the linked columns
    // null.
    stored::each_row(db,
                     "SELECT b.bill_no, b.bill_date, b.currency, b.quantity, b.unit_price, b.other_charges, "
                     "b.taxes_json, b.supplier_name, b.supplier_gst, s.name AS linked_name, s.gst AS linked_gst, "
                     "b.id FROM purchase_bills b LEFT JOIN suppliers s ON s.id = b.supplier_id WHERE b.company_id = ? "
                     "AND b.bill_date >= ? AND b.bill_date <= ? AND COALESCE(b.status, '') != 'cancelled' "
                     "ORDER BY b.bill_date, b.id",
                     {company_id, from, to}, each);
}

namespace {

// The callback returns false to stop. Rows are stepped one at a time, so a reader that has seen
// enough spares the rest of the period, which a plain query into a vector would have read whole.
void each_key(Db& db, std::string_view sql, const Params& params,
              const std::function<bool(const stored::Cursor&)>& each) {
    stored::Cursor c(db, sql, params);
    while (c.next())
        if (!each(c)) return;
}

}  // namespace

void each_summary_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                      const std::function<bool(const stored::Cursor&)>& each) {
    // The same period, status condition and order as each_summary_bill, so the keys arrive in the
    // order of that function's bills. A change to one condition belongs in the other too.
    each_key(db,
             "SELECT id, bill_no, bill_date, currency FROM sales_bills WHERE company_id = ? AND bill_date >= ? AND "
             "bill_date <= ? AND COALESCE(status, '') != 'cancelled' ORDER BY bill_date, id",
             {company_id, from, to}, each);
}

void each_summary_purchase_key(Db& db, int64_t company_id, std::string_view from, std::string_view to,
                               const std::function<bool(const stored::Cursor&)>& each) {
    // Keeps step in the same way with each_summary_purchase_bill: equal conditions and equal
    // order.
    each_key(db,
             "SELECT id, bill_no, bill_date, currency FROM purchase_bills WHERE company_id = ? AND bill_date >= ? "
             "AND bill_date <= ? AND COALESCE(status, '') != 'cancelled' ORDER BY bill_date, id",
             {company_id, from, to}, each);
}

// ---------------------------------------------------------------- the books

void each_for_books(Db& db, int64_t company_id, const std::function<void(const ForBooks&)>& each) {
    // One record is reused for all bills, so the callback must copy what it wants to keep. It also
    // means that each field has to be set again for every row, or the value of the bill before
    // would stay.
    ForBooks b;
    // TOTAL gives 0.0 where a bill has no goods rows, while SUM would give null. Cancelled bills
    // come too, with their status for the caller to judge. The numbers below are the places of the
    // columns in this SELECT, so the two change together.
    for (stored::Cursor r(
             db,
             "SELECT b.id, b.import_source, b.customer_id, b.currency, b.status, b.other_charges, b.grand_total, "
             "b.quantity, b.unit_price, b.taxes_json, b.bill_no, b.bill_date, "
             "TOTAL(t.taxable), TOTAL(t.cgst), TOTAL(t.sgst), TOTAL(t.igst) "
             "FROM sales_bills b LEFT JOIN sales_bill_items t ON t.bill_id = b.id "
             "WHERE b.company_id = ? GROUP BY b.id ORDER BY b.id",
             {company_id});
         r.next();) {
        b.id = r.integer(0);
        b.import_source = r.text(1);
        b.customer_id = r.integer_or_null(2);
        b.currency = r.text(3);
        b.status = r.text(4);
        b.other_charges = stored::floating(r, 5);
        // A blank text counts as no grand total, the same reading as in for_returns. The reset in
        // the other branch clears what the bill before may have left.
        const Value grand = r.value(6);
        if (!grand.is_null() && !(grand.is_text() && text::trim(grand.as_text()).empty()))
            b.grand_total = stored::floating(grand.as_double());
        else
            b.grand_total.reset();
        b.quantity = r.real(7);
        b.unit_price = r.real(8);
        b.taxes_json = r.text(9);
        b.bill_no = r.text(10);
        b.bill_date = r.text(11);
        b.taxable = stored::floating(r, 12);
        b.cgst = stored::floating(r, 13);
        b.sgst = stored::floating(r, 14);
        b.igst = stored::floating(r, 15);
        each(b);
    }
}

// ---------------------------------------------------------------- numbers

Value first_date(Db& db, std::string_view kind, int64_t company_id) {
    // MIN over no rows is null, so a company without bills answers a null Value, the same as an
    // unknown kind does.
    if (kind == "sales") return db.scalar("SELECT MIN(bill_date) FROM sales_bills WHERE company_id = ?", {company_id});
    if (kind == "purchase")
        return db.scalar("SELECT MIN(bill_date) FROM purchase_bills WHERE company_id = ?", {company_id});
    return Value();
}

bool number_taken(Db& db, int64_t company_id, std::string_view bill_no, int64_t except_id) {
    // The stored number is trimmed and put in lower case, but the given one is only put in lower
    // case, so the caller passes it trimmed: "inv-7" then matches a stored " INV-7 ". `except_id`
    // leaves out the bill being edited, which would otherwise clash with itself. Cancelled bills
    // still hold their numbers.
    return db.scalar(
                 "SELECT COUNT(*) FROM sales_bills WHERE company_id = ? AND lower(trim(bill_no)) = lower(?) "
                 "AND id <> ?",
                 {company_id, bill_no, except_id})
               .as_int() > 0;
}

// The products of the goods rows, then the bill's own product, which an older single-item bill has
// and write_sales_body clears. A product on two lines comes twice.
std::vector<int64_t> products_on(Db& db, int64_t bill_id) {
    std::vector<int64_t> out;
    for (const auto& r :
         db.query("SELECT product_id FROM sales_bill_items WHERE bill_id = ? AND product_id IS NOT NULL", {bill_id}))
        out.push_back(r.i("product_id"));
    if (auto own = db.query_one("SELECT product_id FROM sales_bills WHERE id = ? AND product_id IS NOT NULL", {bill_id}))
        out.push_back(own->i("product_id"));
    return out;
}

void each_sales_bill_number(Db& db, int64_t company_id, const std::function<void(const std::string&)>& each) {
    // Stepped with a cursor, so the numbers of a large company are not all held at once. They come
    // in no promised order, cancelled bills included.
    for (stored::Cursor r(db, "SELECT bill_no FROM sales_bills WHERE company_id = ?", {company_id}); r.next();)
        each(r.text(0));
}

std::vector<std::pair<int64_t, std::string>> imported_sales_bills(Db& db, int64_t company_id,
                                                                  std::string_view import_source) {
    std::vector<std::pair<int64_t, std::string>> out;
    for (const auto& r : db.query("SELECT id, bill_no FROM sales_bills WHERE company_id = ? AND import_source = ? "
                                  "ORDER BY id",
                                  {company_id, import_source}))
        out.emplace_back(r.i("id"), r.s("bill_no"));
    return out;
}

// Reads for pay states, pending, the business report, live cards, risk and the ledger.

bool every_pay_state_kept(Db& db, int64_t company_id) {
    // A kept row only ever names a bill of its own company: it is kept for
    // that company's bill and dropped by any change of the bill (its company
    // too) or its going. So the rows of the company number its bills
    // exactly when none is missing, and two counts over covering indexes
    // tell it without looking up every bill's row.
    return db.scalar("SELECT (SELECT COUNT(*) FROM sales_bills WHERE company_id = ?1) = "
                     "(SELECT COUNT(*) FROM bill_pay_states WHERE company_id = ?1 AND kind = 'sales_bill')",
                     {company_id})
               .as_int() != 0;
}

namespace {

// Serves queries that give the whole bill plus customer_name and customer_phone under just those
// names. Totals are worked out, lines are not read, and unreadable values count 0.
std::vector<BillWithCustomer> with_customers(const std::vector<Row>& rows) {
    std::vector<BillWithCustomer> out;
    out.reserve(rows.size());
    for (const auto& r : rows)
        out.push_back({header_of(r, Unreadable::zero), r.s("customer_name"), r.s("customer_phone")});
    return out;
}

}  // namespace

// The bills for which no pay state is kept yet, in id order and cancelled ones included.
// `after_id` is left out itself, so a caller can go on from the last id it has seen, or start from
// 0.
std::vector<BillWithCustomer> without_pay_state(Db& db, int64_t company_id, int64_t after_id) {
    return with_customers(
        db.query("SELECT b.*, c.name AS customer_name, c.phone AS customer_phone FROM sales_bills b "
                 "LEFT JOIN customers c ON c.id = b.customer_id AND c.company_id = b.company_id "
                 "WHERE b.company_id = ? AND b.id > ? AND NOT EXISTS "
                 "(SELECT 1 FROM bill_pay_states s WHERE s.kind = 'sales_bill' AND s.bill_id = b.id) ORDER BY b.id",
                 {company_id, after_id}));
}

std::vector<BillWithCustomer> with_customer(Db& db, int64_t company_id) {
    return with_customers(
        db.query("SELECT b.*, c.name AS customer_name, c.phone AS customer_phone FROM sales_bills b "
                 "LEFT JOIN customers c ON c.id = b.customer_id AND c.company_id = b.company_id "
                 "WHERE b.company_id = ? ORDER BY b.id",
                 {company_id}));
}

void each_report_bill_outside(Db& db, int64_t company_id, bool before, std::string_view start, std::string_view end,
                              const Value& start_bound, const std::function<void(const stored::Cursor&)>& each) {
    // Each side asks twice for the date. The condition on the raw column lets the index narrow the
    // scan, and the one on the first ten characters decides by day: with an end of 2026-03-31, a
    // bill dated "2026-03-31 18:00" sorts after the end as text, yet its day is not after it, so
    // it is left out. SQLite refuses a statement whose INDEXED BY names a missing index, so the
    // index must keep this name.
    const std::string sql =
        std::string("SELECT b.id, substr(b.bill_date, 1, 10), b.currency FROM sales_bills b INDEXED BY "
                    "idx_sales_bills_company_report WHERE b.company_id = ?1 AND ") +
        (before ? "b.bill_date < ?3 AND substr(b.bill_date, 1, 10) < ?2"
                : "b.bill_date > ?3 AND substr(b.bill_date, 1, 10) > ?3 AND substr(b.bill_date, 1, 10) >= ?2") +
        " AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.bill_date, b.id";
    // ?3 has two meanings: `start_bound` when reading the bills before the period, and `end` when
    // reading those after it. `start` is ?2 in both, so `end` goes unused for the first and
    // `start_bound` for the second.
    stored::each_row(db, sql, before ? Params{company_id, start, start_bound} : Params{company_id, start, end}, each);
}

void each_report_bill(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each) {
    // The four CASE columns are null on a bill that has a grand total, so a reader must look at
    // grand_total before it uses them. Bills without a date are left out, as they belong to no
    // period.
    stored::each_row(db,
                     "SELECT b.id, substr(b.bill_date, 1, 10), b.currency, b.customer_id, b.grand_total, "
                     "CASE WHEN b.grand_total IS NULL THEN b.quantity END, "
                     "CASE WHEN b.grand_total IS NULL THEN b.unit_price END, "
                     "CASE WHEN b.grand_total IS NULL THEN b.other_charges END, "
                     "CASE WHEN b.grand_total IS NULL THEN b.taxes_json END FROM sales_bills b INDEXED BY "
                     "idx_sales_bills_company_report WHERE b.company_id = ?1 AND b.bill_date IS NOT NULL "
                     "AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.bill_date, b.id",
                     {company_id}, each);
}

void each_report_row(Db& db, int64_t company_id, std::string_view start, std::string_view end,
                     const Value& end_bound, const std::function<void(const stored::Cursor&)>& each) {
    // A bill comes once for each of its goods rows with its own columns repeated, so a reader must
    // count the bill's amounts once: three lines give three rows with one b.id. The grand-total
    // test stands in the join's ON and not in WHERE, so an older bill still comes once, with the t
    // columns null. `end_bound` has to sort after any time on the last day, since the substr test
    // then settles the exact day.
    stored::each_row(db,
        // The older single-item columns only of a bill without a total (no
        // goods rows): the others are read from the indexes alone.
        "SELECT b.id, substr(b.bill_date, 1, 10), b.bill_no, b.customer_id, b.currency, b.grand_total, "
        "CASE WHEN b.grand_total IS NULL THEN b.product_id END, CASE WHEN b.grand_total IS NULL THEN b.quantity END, "
        "CASE WHEN b.grand_total IS NULL THEN b.unit_price END, "
        "CASE WHEN b.grand_total IS NULL THEN b.other_charges END, "
        "CASE WHEN b.grand_total IS NULL THEN b.taxes_json END, CASE WHEN b.grand_total IS NULL THEN b.cost_price END, "
        "t.id, t.product_id, t.quantity, t.taxable, t.cost_price FROM sales_bills b INDEXED BY "
        "idx_sales_bills_company_report "
        "LEFT JOIN sales_bill_items t INDEXED BY idx_sales_bill_items_report ON t.bill_id = b.id "
        "AND b.grand_total IS NOT NULL "
        "WHERE b.company_id = ?1 AND b.bill_date >= ?2 AND b.bill_date < ?4 "
        "AND substr(b.bill_date, 1, 10) BETWEEN ?2 AND ?3 "
        "AND COALESCE(b.status, '') <> 'cancelled' ORDER BY b.bill_date, b.id, t.id",
        {company_id, start, end, end_bound}, each);
}

// Oldest first, with the id deciding within a day, so the order is the same at every read. Bills
// marked "paid" are included; just the cancelled ones are left out. Totals are worked out, lines
// are not read.
std::vector<records::SalesBill> open_by_date(Db& db, int64_t company_id) {
    std::vector<records::SalesBill> out;
    for (const auto& r : db.query("SELECT * FROM sales_bills WHERE company_id = ? AND COALESCE(status, '') <> "
                                  "'cancelled' ORDER BY bill_date, id",
                                  {company_id}))
        out.push_back(header_of(r, Unreadable::zero));
    return out;
}

std::vector<DatedPurchaseBill> purchase_bills_in_range(Db& db, int64_t company_id, std::string_view start,
                                                       std::string_view end) {
    std::vector<DatedPurchaseBill> out;
    // The day is the first ten characters of the date, so a bill dated "2026-03-31 18:00" still
    // counts in a period that ends on 2026-03-31. purchase_of knows no column `day`, so it is read
    // from the row beside it. The record holds just the columns named here, and its id stays 0.
    for (const auto& r : db.query(
             "SELECT bill_no, substr(bill_date, 1, 10) AS day, currency, quantity, unit_price, other_charges, "
             "taxes_json FROM purchase_bills WHERE company_id = ?1 "
             "AND substr(bill_date, 1, 10) BETWEEN ?2 AND ?3 AND COALESCE(status, '') <> 'cancelled' "
             "ORDER BY bill_date, id",
             {company_id, start, end}))
        out.push_back({purchase_of(r), stored::text(r["day"])});
    return out;
}

std::vector<Pick> of_day(Db& db, int64_t company_id, std::string_view day, int64_t limit) {
    std::vector<Pick> out;
    // The whole stored date must equal `day`, and cancelled bills are included. Date and party
    // stay empty in the result, as the caller already has the day.
    for (const auto& r : db.query("SELECT id, bill_no FROM sales_bills WHERE company_id = ? AND bill_date = ? "
                                  "ORDER BY id DESC LIMIT ?",
                                  {company_id, day, limit}))
        out.push_back({r.i("id"), r.s("bill_no"), {}, {}});
    return out;
}

namespace {

// The bills of live_with_pay_states that `among` (a condition on b, its
// values in `params` after the company) keeps, read from `from` (the table
// as b, perhaps with a hint).
std::vector<KeptBill> live_kept_where(Db& db, const char* from, const std::string& among, const Params& params) {
    std::vector<KeptBill> out;
    // Only the columns the callers read: a year of bills is tens of
    // thousands of wide rows, and a page of customers reads theirs from all
    // over the table.
    stored::Cursor c(db,
             "SELECT b.id, b.company_id, b.customer_id, b.bill_no, b.bill_date, b.currency, b.status, s.bill_total, "
             "s.balance, s.state FROM " + std::string(from) + " JOIN bill_pay_states s ON s.kind = 'sales_bill' AND "
             "s.bill_id = b.id WHERE b.company_id = ? AND COALESCE(b.status, '') <> 'cancelled'" +
                 among + " ORDER BY b.id",
             params);
    while (c.next()) {
        // Fills just the columns read above, by position; the other fields of the bill keep their
        // defaults and mean nothing here. The total is the kept bill_total, so no tax row is read
        // or worked out. The plain JOIN leaves out bills with no kept state; without_pay_state
        // finds those.
        KeptBill k;
        k.bill.id = c.integer(0);
        k.bill.company_id = c.integer(1);
        k.bill.customer_id = stored::id(c.value(2));
        k.bill.bill_no = stored::text(c.value(3));
        k.bill.bill_date = stored::text(c.value(4));
        k.bill.currency = stored::text(c.value(5));
        k.bill.status = stored::text(c.value(6));
        k.bill.total = stored::floating(c, 7);
        k.balance = stored::floating(c, 8);
        k.state = c.text(9);
        out.push_back(std::move(k));
    }
    return out;
}

}  // namespace

std::vector<KeptBill> live_with_pay_states(Db& db, int64_t company_id, const std::vector<int64_t>* customer_ids) {
    // The company goes in first because the statement's first question mark is the company's, and
    // stored::among adds its own values behind it.
    Params params{company_id};
    const std::string among = customer_ids ? stored::among("b.customer_id", *customer_ids, params) : std::string();
    return live_kept_where(db, "sales_bills b", among, params);
}

std::vector<KeptBill> live_with_pay_states_after(Db& db, int64_t company_id, int64_t after_id) {
    // The newest bills by their ids: the company's indexes would walk all its bills.
    return live_kept_where(db, "sales_bills b NOT INDEXED", " AND b.id > ?", {company_id, after_id});
}

// Counted over all companies, not one, and 0 for an empty table, so the result can always be used
// as an `after_id`.
int64_t highest_id(Db& db) { return db.scalar("SELECT COALESCE(MAX(id), 0) FROM sales_bills").as_int(); }

int64_t count_after(Db& db, int64_t company_id, int64_t after_id) {
    // NOT INDEXED bars the table's named indexes but still lets SQLite seek by an integer primary
    // key, so the cost follows the number of newer bills and not the size of the company.
    return db
        .scalar("SELECT COUNT(*) FROM sales_bills NOT INDEXED WHERE id > ? AND company_id = ?", {after_id, company_id})
        .as_int();
}

void each_settled_of_customer(Db& db, int64_t company_id, int64_t customer_id,
                              const std::function<void(int64_t, const std::string&)>& each) {
    // Bills without a kept state are skipped by the join, and cancelled ones are not filtered out.
    // The settled figure is handed over as text, unparsed.
    for (const auto& r : db.query("SELECT s.bill_id, s.settled FROM sales_bills b JOIN bill_pay_states s ON s.kind = "
                                  "'sales_bill' AND s.bill_id = b.id WHERE b.company_id = ? AND b.customer_id = ?",
                                  {company_id, customer_id}))
        each(r.at(0).as_int(), r.at(1).as_text());
}

// ---------------------------------------------------------------- writes

namespace {

// The place columns both kinds share, in the order `place_params` gives them.
constexpr const char* kPlaceColumns =
    "bill_to_address, bill_to_gst, bill_to_email, bill_to_country, bill_to_state, bill_to_city, "
    "ship_to_address, ship_to_country, ship_to_state, ship_to_city, ship_to_same";
// The UPDATE form of kPlaceColumns: the same eleven columns in the same order. add_places gives
// the values for both, so a change to one of the three has to be made in all three.
constexpr const char* kPlaceSets =
    "bill_to_address = ?, bill_to_gst = ?, bill_to_email = ?, bill_to_country = ?, bill_to_state = ?, "
    "bill_to_city = ?, ship_to_address = ?, ship_to_country = ?, ship_to_state = ?, ship_to_city = ?, "
    "ship_to_same = ?";

// A template because the sales and the purchase draft are separate types that share these member
// names. It appends, so where it is called among the other values decides where the place columns
// must stand in the statement.
template <class Draft>
void add_places(Params& p, const Draft& d) {
    for (Value v : {Value(d.bill_to.address), Value(d.bill_to_gst), Value(d.bill_to_email), Value(d.bill_to.country),
                    Value(d.bill_to.state), Value(d.bill_to.city), Value(d.ship_to.address),
                    Value(d.ship_to.country), Value(d.ship_to.state), Value(d.ship_to.city),
                    Value(int64_t(d.ship_to_same ? 1 : 0))})
        p.push_back(std::move(v));
}

Value id_or_null(const std::optional<int64_t>& id) { return id ? Value(*id) : Value(); }

// The item rows, totals, texts, signature flag and GST details of a stored
// sales bill, from the draft.
void write_sales_body(Db& db, int64_t id, const SalesBillDraft& d) {
    // An empty draft is refused before the stored lines are deleted, and the front() further down
    // relies on it. On create the header row is already in by now, so the caller's transaction has
    // to roll back.
    if (d.lines.empty()) throw std::invalid_argument("sales_bill_store: a sales bill needs at least one line");
    // Lines are replaced, not matched up, so they get new ids at each save and anything that names
    // a line by its id has to be rebuilt afterwards. For a new bill there is nothing to delete.
    db.execute("DELETE FROM sales_bill_items WHERE bill_id = ?", {id});
    for (const auto& l : d.lines)
        db.execute(
            "INSERT INTO sales_bill_items (bill_id, product_id, description, detail, hsn_code, quantity, unit, "
            "uqc, rate, discount_percent, gst_rate, taxable, cgst, sgst, igst, cost_price) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {id, id_or_null(l.product_id), l.description, l.detail, l.hsn_code, l.quantity, l.unit, l.uqc, l.rate,
             l.discount_percent, l.gst_rate, l.totals.taxable_value.to_double(), l.totals.cgst_amount.to_double(),
             l.totals.sgst_amount.to_double(), l.totals.igst_amount.to_double(), l.cost_price});
    // Emptying the bill's own goods columns turns an older single-item bill into one that keeps
    // lines, so its goods do not stand in two places. The description is the first line's, cut to
    // 500 characters.
    db.execute(
        "UPDATE sales_bills SET items_subtotal = ?, round_off = ?, grand_total = ?, description = ?, "
        "quantity = 0, unit_price = 0, product_id = NULL, taxes_json = '[]', cost_price = 0 WHERE id = ?",
        {d.items_subtotal.to_double(), d.round_off.to_double(), d.grand_total.to_double(),
         std::string(text::cut_chars(d.lines.front().description, 500)),
         id});
    Params p;
    std::string sets;
    // kTextFields and the draft's `texts` are matched by index, so both must keep the same order.
    // Column names cannot be bound as values, which is why they are put into the text of the
    // statement.
    for (size_t i = 0; i < kTextCount; ++i) {
        sets += std::string(kTextFields[i]) + " = ?, ";  // the names come from the fixed list
        p.push_back(d.texts[i]);
    }
    // These three follow the texts because their question marks stand after the text columns in
    // the statement.
    p.push_back(int64_t(d.include_signature ? 1 : 0));
    p.push_back(d.gst_details);
    p.push_back(id);
    db.execute("UPDATE sales_bills SET " + sets + "include_signature = ?, gst_details = ? WHERE id = ?", p);
}

// Fifteen values in the order in which both the INSERT and the UPDATE of a purchase bill name
// their columns. The bill-to address, GSTIN and e-mail go into the supplier columns here and into
// the bill-to columns through add_places, so the two copies agree after a save.
Params purchase_head(const PurchaseBillDraft& d) {
    return {d.bill_no,        d.bill_date,          d.currency,    id_or_null(d.supplier_id), d.supplier_name,
            d.bill_to.address, d.bill_to_gst,       d.bill_to_email, id_or_null(d.product_id), d.description,
            d.quantity,       d.unit_price,         d.other_charges, tax_rows_json(d.taxes),  d.notes};
}

}  // namespace

int64_t create(Db& db, int64_t company_id, int64_t created_by, const SalesBillDraft& d) {
    need_transaction(db, "sales_bill_store::create");
    // Eight values of its own plus the eleven of add_places make the nineteen question marks
    // below. The status is not named, so a new bill starts with the column's default.
    Params p = {company_id, created_by, d.bill_no, d.bill_date, d.currency,
                id_or_null(d.customer_id), d.notes, d.other_charges};
    add_places(p, d);
    db.execute(std::string("INSERT INTO sales_bills (company_id, created_by, bill_no, bill_date, currency, "
                           "customer_id, notes, other_charges, ") +
                   kPlaceColumns + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               p);
    // Read before the body is written, since each goods row inserted there moves the last insert
    // id on.
    const int64_t id = db.last_insert_id();
    write_sales_body(db, id, d);
    // Comes last: settle is given just the bill's id, so what it works from has to be stored by
    // then.
    settle(db, company_id, "sales", id);
    return id;
}

bool replace(Db& db, int64_t company_id, int64_t bill_id, const SalesBillDraft& d) {
    need_transaction(db, "sales_bill_store::replace");
    Params p = {d.bill_no, d.bill_date, d.currency, id_or_null(d.customer_id), d.notes, d.other_charges};
    add_places(p, d);
    p.push_back(bill_id);
    p.push_back(company_id);
    // SQLite counts the rows matched even if no value differs, so 0 means that the company has no
    // such bill. Returning here keeps the body, which goes by the bill's id alone, from touching
    // another company's lines.
    if (db.execute(std::string("UPDATE sales_bills SET bill_no = ?, bill_date = ?, currency = ?, customer_id = ?, "
                               "notes = ?, other_charges = ?, ") +
                       kPlaceSets + " WHERE id = ? AND company_id = ?",
                   p) == 0)
        return false;
    write_sales_body(db, bill_id, d);
    settle(db, company_id, "sales", bill_id);
    return true;
}

int64_t create(Db& db, int64_t company_id, int64_t created_by, const PurchaseBillDraft& d) {
    need_transaction(db, "sales_bill_store::create");
    Params p = purchase_head(d);
    add_places(p, d);
    // The company and the creator go in after the place columns, the reverse of the sales INSERT,
    // so that purchase_head and add_places can serve replace with the same order.
    p.push_back(company_id);
    p.push_back(created_by);
    db.execute(std::string("INSERT INTO purchase_bills (bill_no, bill_date, currency, supplier_id, supplier_name, "
                           "supplier_address, supplier_gst, supplier_email, product_id, description, quantity, "
                           "unit_price, other_charges, taxes_json, notes, ") +
                   kPlaceColumns +
                   ", company_id, created_by) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               p);
    const int64_t id = db.last_insert_id();
    settle(db, company_id, "purchase", id);
    return id;
}

bool replace(Db& db, int64_t company_id, int64_t bill_id, const PurchaseBillDraft& d) {
    need_transaction(db, "sales_bill_store::replace");
    Params p = purchase_head(d);
    add_places(p, d);
    p.push_back(bill_id);
    p.push_back(company_id);
    // The id and the company are bound last, for the WHERE. Status and creator are not named and
    // stay as stored, and 0 rows changed means the company has no such bill.
    if (db.execute(std::string("UPDATE purchase_bills SET bill_no = ?, bill_date = ?, currency = ?, supplier_id = ?, "
                               "supplier_name = ?, supplier_address = ?, supplier_gst = ?, supplier_email = ?, "
                               "product_id = ?, description = ?, quantity = ?, unit_price = ?, other_charges = ?, "
                               "taxes_json = ?, notes = ?, ") +
                       kPlaceSets + " WHERE id = ? AND company_id = ?",
                   p) == 0)
        return false;
    settle(db, company_id, "purchase", bill_id);
    return true;
}

// ---------------------------------------------------------------- imports

int64_t create_imported(Db& db, int64_t company_id, const ImportedSalesBill& b) {
    need_transaction(db, "sales_bill_store::create_imported");
    // An import keeps the figures of its source, so the totals are stored as given and not worked
    // out from the lines. The currency is fixed as INR, the party fills both the bill-to and the
    // ship-to columns with ship_to_same set to 1, and a creator of 0 is stored as null. Unlike a
    // form's draft, a bill without lines is accepted here.
    db.execute(
        "INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, description, quantity, "
        "unit_price, other_charges, notes, status, bill_to_address, bill_to_gst, bill_to_email, bill_to_country, "
        "bill_to_state, bill_to_city, ship_to_address, ship_to_country, ship_to_state, ship_to_city, ship_to_same, "
        "taxes_json, items_subtotal, round_off, grand_total, created_by, import_source) "
        "VALUES (?, ?, ?, ?, 'INR', ?, 0, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, '[]', ?, ?, ?, ?, ?)",
        {company_id, b.customer_id, b.bill_no, b.bill_date, b.lines.empty() ? std::string() : b.lines[0].description,
         b.other_charges, b.notes, b.status, b.party.address, b.party_gst, b.party_email, b.party.country,
         b.party.state, b.party.city, b.party.address, b.party.country, b.party.state, b.party.city, b.items_subtotal,
         b.round_off, b.grand_total, b.created_by ? Value(b.created_by) : Value(), b.import_source});
    // Kept in its own variable because the loop needs both this id and the id of each line it
    // inserts.
    const int64_t bill_id = db.last_insert_id();
    for (const auto& l : b.lines) {
        db.execute(
            "INSERT INTO sales_bill_items (bill_id, product_id, description, detail, hsn_code, quantity, unit, rate, "
            "discount_percent, gst_rate, taxable, cgst, sgst, igst, cost_price) "
            "VALUES (?, ?, ?, '', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
            {bill_id, id_or_null(l.product_id), l.description, l.hsn_code, l.quantity, l.unit, l.rate,
             l.discount_percent, l.gst_rate, l.taxable.to_double(), l.cgst.to_double(), l.sgst.to_double(),
             l.igst.to_double()});
        // The movement is written here directly, as an import does not go through settle. Lines
        // without a product move nothing, and a bill whose `stock_out` is off moves no stock at
        // all. The last insert id is read before the movement goes in, so it is still the line's;
        // a line of 5 gives a change of -5.
        if (b.stock_out && l.product_id)
            db.execute(
                "INSERT INTO stock_movements (company_id, product_id, source_type, source_id, source_line_id, "
                "quantity_delta) VALUES (?, ?, 'sales_bill', ?, ?, ?)",
                {company_id, *l.product_id, bill_id, db.last_insert_id(), -l.quantity});
    }
    return bill_id;
}

void fill_imported_payment_terms(Db& db, int64_t company_id, std::string_view bill_no,
                                 std::string_view import_source, std::string_view payment_terms) {
    // Fills a gap and does not overwrite: terms that are more than blanks stay, so running the
    // same import again changes nothing. The number and the source must match exactly as stored.
    db.execute(
        "UPDATE sales_bills SET payment_terms = ? WHERE company_id = ? AND bill_no = ? AND import_source = ? "
        "AND trim(COALESCE(payment_terms, '')) = ''",
        {payment_terms, company_id, bill_no, import_source});
}

void fill_imported_file(Db& db, int64_t company_id, std::string_view bill_no, std::string_view import_source,
                        std::string_view import_file) {
    // Here just a null or an empty text counts as missing, without trimming, so a stored text of
    // blanks would stay.
    db.execute(
        "UPDATE sales_bills SET import_file = ? WHERE company_id = ? AND bill_no = ? AND import_source = ? "
        "AND COALESCE(import_file, '') = ''",
        {import_file, company_id, bill_no, import_source});
}

bool sales_bill_exists(Db& db, int64_t bill_id) {
    return !db.query("SELECT 1 FROM sales_bills WHERE id = ?", {bill_id}).empty();
}

// Goes by the id alone and asks for no company, so the caller must already know that the bill is
// its own. False means there was no such bill and nothing was deleted.
bool erase_sales_bill(Db& db, int64_t bill_id) {
    if (!sales_bill_exists(db, bill_id)) return false;
    // The source type is part of the condition because movements of other documents can carry the
    // same source id. What belongs to the bill goes before the bill itself, so no row is left
    // pointing at a bill that is gone.
    db.execute("DELETE FROM stock_movements WHERE source_type = 'sales_bill' AND source_id = ?", {bill_id});
    db.execute("DELETE FROM sales_bill_items WHERE bill_id = ?", {bill_id});
    db.execute("DELETE FROM sales_bills WHERE id = ?", {bill_id});
    return true;
}

// The last step of both create and both replace functions and of set_status, so a saved draft and
// a changed status reach the stock by one path. A new figure that follows from a bill belongs
// here.
void settle(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    stock::replace_bill_stock(db, company_id, kind, bill_id);
}

bool set_status(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id, std::string_view status) {
    // IS NOT also compares with null, so a bill without a status can be given one, where <> would
    // skip it. The status is bound twice: a bill that already has it gives 0 rows, and the stock
    // is not worked again.
    const char* sql = kind == "sales"
                          ? "UPDATE sales_bills SET status = ? WHERE id = ? AND company_id = ? AND status IS NOT ?"
                      : kind == "purchase"
                          ? "UPDATE purchase_bills SET status = ? WHERE id = ? AND company_id = ? AND status IS NOT ?"
                          : nullptr;
    if (!sql) return false;
    need_transaction(db, "sales_bill_store::set_status");
    // False covers three cases the caller cannot tell apart: an unknown kind, no such bill of the
    // company, and a bill that already has this status.
    if (db.execute(sql, {status, bill_id, company_id, status}) == 0) return false;
    settle(db, company_id, kind, bill_id);
    return true;
}

// Unlike set_status this does not settle and reports nothing back, so it suits changes that leave
// the stock as it is; a change the stock has to follow goes through set_status.
void set_receipt_status(Db& db, int64_t bill_id, int64_t company_id, std::string_view status) {
    need_transaction(db, "sales_bill_store::set_receipt_status");
    db.execute("UPDATE sales_bills SET status = ? WHERE id = ? AND company_id = ?", {status, bill_id, company_id});
}

// Overwrites all three columns together, so a caller that changes one must pass the stored values
// of the other two.
void set_transport(Db& db, int64_t bill_id, int64_t company_id, std::string_view gst_details,
                   std::string_view vehicle_no, std::string_view lr_no) {
    db.execute("UPDATE sales_bills SET gst_details = ?, vehicle_no = ?, lr_no = ? WHERE id = ? AND company_id = ?",
               {gst_details, vehicle_no, lr_no, bill_id, company_id});
}

// Changes the vehicle alone and leaves the GST details as they are, so a vehicle number repeated
// inside them is the caller's to keep in step.
void set_vehicle(Db& db, int64_t bill_id, int64_t company_id, std::string_view vehicle_no) {
    db.execute("UPDATE sales_bills SET vehicle_no = ? WHERE id = ? AND company_id = ?",
               {vehicle_no, bill_id, company_id});
}

// Kept apart from replace, which does not touch updated_by or updated_at: a save that should show
// who made it has to call this as well. An unknown kind does nothing, and the time is stored as
// the text given.
void stamp_edit(Db& db, std::string_view kind, int64_t company_id, int64_t bill_id, int64_t user_id,
                std::string_view at) {
    const char* sql = kind == "sales"
                          ? "UPDATE sales_bills SET updated_by = ?, updated_at = ? WHERE id = ? AND company_id = ?"
                      : kind == "purchase"
                          ? "UPDATE purchase_bills SET updated_by = ?, updated_at = ? WHERE id = ? AND company_id = ?"
                          : nullptr;
    if (!sql) return;
    need_transaction(db, "sales_bill_store::stamp_edit");
    db.execute(sql, {user_id, at, bill_id, company_id});
}

bool remove(Db& db, std::string_view kind, int64_t bill_id, int64_t company_id) {
    const bool sales = kind == "sales";
    // The bill is looked for within the company before anything is deleted, so a wrong id or
    // another company's bill leaves the movements alone.
    const bool found = sales                ? sales_row(db, bill_id, company_id).has_value()
                       : kind == "purchase" ? find_purchase_bill(db, bill_id, company_id).has_value()
                                            : false;
    if (!found) return false;
    stock::delete_movements(db, company_id, sales ? stock::kSalesBill : stock::kPurchaseBill, bill_id);
    return db.execute(sales ? "DELETE FROM sales_bills WHERE id = ? AND company_id = ?"
                            : "DELETE FROM purchase_bills WHERE id = ? AND company_id = ?",
                      {bill_id, company_id}) > 0;
}

// Reads of the older purchase bills for the supplier ledger, export tracking, the bill workbooks, the inward return and the books.

std::vector<records::PurchaseBill> purchase_bills_of_supplier(Db& db, int64_t company_id, int64_t supplier_id) {
    // Just the columns named here are filled; company, supplier, notes and the party boxes stay
    // empty or 0 in these records. Cancelled bills are included, with their status for the caller
    // to judge.
    return purchases_of(db.query("SELECT id, bill_no, bill_date, currency, quantity, unit_price, other_charges, "
                    "taxes_json, status FROM purchase_bills WHERE company_id = ? AND supplier_id = ? "
                    "ORDER BY bill_date DESC, id DESC",
                    {company_id, supplier_id}));
}

// Goes by the day, the first ten characters of the date, so a bill with a time on the last day
// still counts. live_purchase_bills_dated compares the whole stored text instead, and sorts by
// date where this one sorts by id.
std::vector<records::PurchaseBill> live_purchase_bills_between(Db& db, int64_t company_id, std::string_view start,
                                                               std::string_view end) {
    return purchases_of(
        db.query("SELECT * FROM purchase_bills WHERE company_id = ? AND COALESCE(status, '') <> 'cancelled' "
                 "AND substr(bill_date, 1, 10) BETWEEN ? AND ? ORDER BY id",
                 {company_id, std::string(start), std::string(end)}));
}

std::vector<records::PurchaseBill> live_purchase_bills_dated(Db& db, int64_t company_id, const std::string& start,
                                                             const std::string& end) {
    return purchases_of(
        db.query("SELECT * FROM purchase_bills WHERE company_id = ? AND bill_date >= ? AND bill_date <= ? "
                 "AND COALESCE(status, '') != 'cancelled' ORDER BY bill_date, id",
                 {company_id, start, end}));
}

std::vector<PurchaseBillForReturn> live_purchase_bills_with_supplier(Db& db, int64_t company_id,
                                                                     const std::string& start,
                                                                     const std::string& end) {
    std::vector<PurchaseBillForReturn> out;
    // The supplier's id needs its alias: purchase_of matches columns by name and the later one
    // wins, so a plain s.id would replace the bill's own id.
    for (const auto& r : db.query("SELECT b.id, b.bill_no, b.bill_date, b.currency, b.quantity, b.unit_price, b.other_charges, "
                    "b.taxes_json, b.supplier_name, b.supplier_gst, s.id AS linked_id, s.name AS linked_name, "
                    "s.gst AS linked_gst FROM purchase_bills b LEFT JOIN suppliers s ON s.id = b.supplier_id "
                    "WHERE b.company_id = ? AND b.bill_date >= ? AND b.bill_date <= ? "
                    "AND COALESCE(b.status, '') != 'cancelled' ORDER BY b.bill_date, b.id",
                    {company_id, start, end})) {
        PurchaseBillForReturn b{purchase_of(r), stored::id(r["linked_id"]), stored::text(r["linked_name"]),
                                stored::text(r["linked_gst"]), Decimal()};
        const std::string_view currency = text::trim(b.bill.currency);
        // The base is quantity x unit price plus other charges, before tax: 10 x 25.50 + 5 = 260.
        // It is worked from strict decimal reads of the row, not from the record's doubles, so an
        // unreadable figure on a rupee bill throws. A bill in another currency keeps a base of 0.
        if (currency.empty() || currency == "INR")
            b.base = stored::amount(r["quantity"]) * stored::amount(r["unit_price"]) +
                     stored::amount(r["other_charges"]);
        out.push_back(std::move(b));
    }
    return out;
}

void each_purchase_bill_for_books(Db& db, int64_t company_id, const std::function<void(const stored::Cursor&)>& each) {
    // Cancelled bills come too, so the callback has to look at the status, the second column.
    // Columns are read by position, so a new one goes at the end.
    stored::each_row(db,
                     "SELECT id, status, supplier_id, supplier_name, quantity, unit_price, other_charges, "
                     "taxes_json, currency, bill_no, bill_date FROM purchase_bills WHERE company_id = ? "
                     "ORDER BY id",
                     {company_id}, each);
}

// ---------------------------------------------------------------- undo of an import batch

namespace {

// One description of what makes up a sales bill, shared by the four functions below, so that
// keeping, restoring, forgetting and removing work on the same tables. Movements need the extra
// condition because the table also serves other documents: a source_id of 7 may belong to a
// purchase bill. Another table that hangs on a bill has to be added here.
const stored::KeptDocument& kept_bill() {
    static const stored::KeptDocument doc{
        "sales_bills",
        {{"sales_bill_items", "bill_id", ""}, {"stock_movements", "source_id", " AND source_type = 'sales_bill'"}}};
    return doc;
}

}  // namespace

bool keep_for_undo(Db& db, int64_t batch_id, int64_t bill_id) {
    stored::need_transaction(db, "sales_bill_store::keep_for_undo");
    return stored::keep_document(db, batch_id, kept_bill(), bill_id);
}

void restore_kept(Db& db, int64_t batch_id, int64_t bill_id) {
    stored::need_transaction(db, "sales_bill_store::restore_kept");
    stored::restore_document(db, batch_id, kept_bill(), bill_id);
}

// Drops what is kept for the whole batch, not for one bill, so no bill of that batch can be
// restored afterwards.
void forget_kept(Db& db, int64_t batch_id) {
    stored::need_transaction(db, "sales_bill_store::forget_kept");
    stored::drop_kept_documents(db, batch_id, kept_bill());
}

// Takes bill ids without a company, so the caller must have picked them from its own bills, for
// instance through imported_sales_bills.
int64_t remove_imported(Db& db, const std::vector<int64_t>& ids) {
    stored::need_transaction(db, "sales_bill_store::remove_imported");
    return stored::remove_documents(db, kept_bill(), ids);
}

}  // namespace vl::sales_bill_store
