/*
 * Turns bills into the XML text of a Tally import: write() lays out the envelope, then the masters
 * if asked for, then one voucher for each bill. All of it is appended to the single string inside
 * an Xml object that the helpers pass along, so the order of the calls is the order of the file.
 * Sales and purchases share the same code and differ in ledgers, parent groups and signs. Debits
 * are negative and marked as deemed positive, and a rounding line takes up what the other lines
 * leave of the total.
 */
#include "exchange/tally/tally_export.h"

#include <cstdio>
#include <map>
#include <set>

#include "core/money/decimal.h"

namespace vl::exchange::tally {

namespace writer {

// Text from data made ASCII: markup escaped, every other character a decimal
// reference (a byte that is not UTF-8 becomes U+FFFD).
void put_escaped(std::string& out, const std::string& s, bool attribute) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c < 0x80) {
            if (c == '&') out += "&amp;";
            else if (c == '<') out += "&lt;";
            else if (c == '>') out += "&gt;";
            else if (c == '"' && attribute) out += "&quot;";
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length comes from the lead byte, 0 for a byte that leads none. 0xF5 and above would
        // pass the 0xE0 test as length 3, so they are set to 0 afterwards.
        int len = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        if (c >= 0xF5) len = 0;
        uint32_t cp = 0;
        bool ok = len > 0 && i + len <= n;
        if (ok) {
            // Keeps the lead byte's own bits: the mask is 0x1F, 0x0F or 0x07 for two, three or
            // four bytes. E2 82 B9 gives 8377 and is written as `&#8377;`.
            cp = c & (0x7F >> len);
            for (int k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80) { ok = false; break; }
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // Overlong forms, surrogates and values beyond U+10FFFF are refused. Two-byte
            // overlongs need no test, as 0xC0 and 0xC1 already have length 0.
            if (ok && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                       (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
        }
        if (!ok) {
            out += "&#65533;";
            // Only the bad byte is passed over, so a good character right behind it is still read.
            ++i;
        } else {
            out += "&#" + std::to_string(cp) + ";";
            i += len;
        }
    }
}

// Appends tags to `out` without keeping track of what is open, so the caller closes them in the
// right order. Attribute values and leaf texts are escaped; tag and attribute names go out as
// given.
class Xml {
public:
    std::string out;
    void open(const char* tag) { out += '<'; out += tag; out += '>'; }
    void open(const char* tag, std::initializer_list<std::pair<const char*, std::string>> attrs) {
        out += '<';
        out += tag;
        for (const auto& [k, v] : attrs) {
            out += ' ';
            out += k;
            out += "=\"";
            put_escaped(out, v, true);
            out += '"';
        }
        out += '>';
    }
    void close(const char* tag) { out += "</"; out += tag; out += '>'; }
    void leaf(const char* tag, const std::string& text) {
        open(tag);
        put_escaped(out, text, false);
        close(tag);
    }
    // Text already in the file's form (Tally's &#4; markers).
    void raw(const char* tag, const char* text) {
        open(tag);
        out += text;
        close(tag);
    }
};

Decimal money(double v) { return Decimal::from_double(v); }
Decimal cents(const Decimal& d) { return d.round(2, Rounding::half_up); }
std::string amount(const Decimal& d) { return d.to_fixed(2, Rounding::half_up); }
std::string fixed2(double v) { return amount(money(v)); }

// Takes the dashes out of a date: 2024-04-01 becomes 20240401.
std::string compact(const std::string& iso) {
    std::string s;
    for (char c : iso)
        if (c != '-') s += c;
    return s;
}

std::string strip(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Splits at commas, trims each part and drops empty ones: "12 Main Road, , Pune" gives two parts.
// The loop runs while `start` equals the size, so that the end of the text is handled like a
// comma.
std::vector<std::string> address_parts(const std::string& address) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= address.size()) {
        size_t comma = address.find(',', start);
        if (comma == std::string::npos) comma = address.size();
        std::string part = strip(address.substr(start, comma - start));
        if (!part.empty()) parts.push_back(part);
        start = comma + 1;
    }
    return parts;
}

// Leaves both LEDGER and TALLYMESSAGE open so that the caller can add fields; end_message has to
// follow.
void simple_ledger(Xml& x, const std::string& name, const char* parent) {
    x.open("TALLYMESSAGE", {{"xmlns:UDF", "TallyUDF"}});
    x.open("LEDGER", {{"NAME", name}, {"RESERVEDNAME", ""}});
    x.leaf("NAME", name);
    x.leaf("PARENT", parent);
}

void end_message(Xml& x, const char* tag) {
    x.close(tag);
    x.close("TALLYMESSAGE");
}

// The sign and the flag come in separately and are not compared, so the caller keeps them in step:
// a negative amount goes with Yes.
void ledger_line(Xml& x, const std::string& ledger, bool deemed_positive, const Decimal& amt) {
    x.open("LEDGERENTRIES.LIST");
    x.leaf("LEDGERNAME", ledger);
    x.leaf("ISDEEMEDPOSITIVE", deemed_positive ? "Yes" : "No");
    x.leaf("AMOUNT", amount(amt));
    x.close("LEDGERENTRIES.LIST");
}

// Writes ledgers first, then units, then stock items, so that a unit stands before the items that
// name it in BASEUNITS.
void masters(Xml& x, bool sales, const std::vector<ExportBill>& bills, const LedgerNames& names) {
    std::vector<std::string> parties;
    // Parties keep the order in which they first appear, but address, state and GSTIN come from
    // the party's last bill in the list. The pointers are into `bills`, which must not change
    // meanwhile.
    std::map<std::string, const ExportBill*> last;
    for (const auto& b : bills) {
        if (!last.count(b.party)) parties.push_back(b.party);
        last[b.party] = &b;
    }
    for (const auto& party : parties) {
        const ExportBill& b = *last[party];
        x.open("TALLYMESSAGE", {{"xmlns:UDF", "TallyUDF"}});
        x.open("LEDGER", {{"NAME", party}, {"RESERVEDNAME", ""}});
        x.leaf("NAME", party);
        x.leaf("PARENT", sales ? "Sundry Debtors" : "Sundry Creditors");
        const auto parts = address_parts(b.party_address);
        if (!parts.empty()) {
            x.open("ADDRESS.LIST", {{"TYPE", "String"}});
            for (const auto& p : parts) x.leaf("ADDRESS", p);
            x.close("ADDRESS.LIST");
        }
        if (!b.party_state.empty()) x.leaf("LEDSTATENAME", b.party_state);
        if (!b.party_gstin.empty()) {
            x.leaf("PARTYGSTIN", b.party_gstin);
            x.leaf("GSTREGISTRATIONTYPE", "Regular");
        }
        x.leaf("ISBILLWISEON", "Yes");
        end_message(x, "LEDGER");
    }

    simple_ledger(x, sales ? names.sales : names.purchase, sales ? "Sales Accounts" : "Purchase Accounts");
    end_message(x, "LEDGER");
    // All three tax ledgers are written even when no bill bears that tax, unlike the charges
    // ledger below.
    const std::pair<const std::string*, const char*> heads[] = {
        {&names.cgst, "Central Tax"}, {&names.sgst, "State Tax"}, {&names.igst, "Integrated Tax"}};
    for (const auto& [name, head] : heads) {
        simple_ledger(x, *name, "Duties & Taxes");
        x.leaf("TAXTYPE", "GST");
        x.leaf("GSTDUTYHEAD", head);
        end_message(x, "LEDGER");
    }
    simple_ledger(x, names.round_off, "Indirect Expenses");
    end_message(x, "LEDGER");
    bool any_charges = false;
    for (const auto& b : bills) any_charges = any_charges || !b.charges.is_zero();
    if (any_charges) {
        simple_ledger(x, names.charges, sales ? "Indirect Incomes" : "Indirect Expenses");
        end_message(x, "LEDGER");
    }

    std::set<std::string> seen_units;
    for (const auto& b : bills)
        for (const auto& it : b.items) {
            if (it.unit.empty() || !seen_units.insert(it.unit).second) continue;
            x.open("TALLYMESSAGE", {{"xmlns:UDF", "TallyUDF"}});
            x.open("UNIT", {{"NAME", it.unit}});
            x.leaf("NAME", it.unit);
            x.leaf("ISSIMPLEUNIT", "Yes");
            end_message(x, "UNIT");
        }

    // The first line with a name settles its unit, HSN and rate; later lines with the same name
    // are passed over.
    std::set<std::string> seen_items;
    for (const auto& b : bills)
        for (const auto& it : b.items) {
            if (!seen_items.insert(it.name).second) continue;
            x.open("TALLYMESSAGE", {{"xmlns:UDF", "TallyUDF"}});
            x.open("STOCKITEM", {{"NAME", it.name}, {"RESERVEDNAME", ""}});
            x.leaf("NAME", it.name);
            x.leaf("BASEUNITS", it.unit);
            // Either one is enough, so an item with an HSN and a rate of 0 still gets its GST
            // details.
            if (!it.hsn.empty() || it.gst_rate != 0) {
                x.raw("GSTAPPLICABLE", "&#4; Applicable");
                x.open("GSTDETAILS.LIST");
                x.leaf("APPLICABLEFROM", "20170701");
                x.leaf("CALCULATIONTYPE", "On Value");
                x.leaf("HSNCODE", it.hsn);
                x.leaf("TAXABILITY", "Taxable");
                x.open("STATEWISEDETAILS.LIST");
                x.raw("STATENAME", "&#4; Any");
                // The central and state heads take half each: a rate of 18 is written as 9, 9 and
                // 18.
                const std::pair<const char*, double> rates[] = {
                    {"CGST", it.gst_rate / 2}, {"SGST/UTGST", it.gst_rate / 2}, {"IGST", it.gst_rate}};
                for (const auto& [head, rate] : rates) {
                    x.open("RATEDETAILS.LIST");
                    x.leaf("GSTRATEDUTYHEAD", head);
                    x.leaf("GSTRATE", general_number(rate));
                    x.close("RATEDETAILS.LIST");
                }
                x.close("STATEWISEDETAILS.LIST");
                x.close("GSTDETAILS.LIST");
            }
            end_message(x, "STOCKITEM");
        }
}

void voucher(Xml& x, bool sales, const ExportBill& b, const LedgerNames& names) {
    // Sales credit the stock, tax and charges lines and debit the party;
    // purchases the other way round. Tally's debit is negative.
    const char* type = sales ? "Sales" : "Purchase";
    const bool line_positive = !sales;
    const int line_sign = sales ? 1 : -1;
    const std::string date = compact(b.date);
    x.open("TALLYMESSAGE", {{"xmlns:UDF", "TallyUDF"}});
    x.open("VOUCHER", {{"VCHTYPE", type}, {"ACTION", "Create"}, {"OBJVIEW", "Invoice Voucher View"}});
    x.leaf("DATE", date);
    x.leaf("EFFECTIVEDATE", date);
    x.leaf("VOUCHERTYPENAME", type);
    x.leaf("VOUCHERNUMBER", b.voucher_number.empty() ? b.number : b.voucher_number);
    if (!sales) {
        x.leaf("REFERENCE", b.number);
        x.leaf("REFERENCEDATE", date);
    }
    x.leaf("PARTYLEDGERNAME", b.party);
    x.leaf("PARTYNAME", b.party);
    if (!b.party_gstin.empty()) x.leaf("PARTYGSTIN", b.party_gstin);
    if (!b.party_state.empty()) {
        x.leaf("STATENAME", b.party_state);
        x.leaf("PLACEOFSUPPLY", b.party_state);
    }
    if (!b.notes.empty()) x.leaf("NARRATION", b.notes);
    x.leaf("PERSISTEDVIEW", "Invoice Voucher View");
    x.leaf("ISINVOICE", "Yes");

    const Decimal total = b.total.decimal();
    const Decimal party_amount = sales ? -total : total;
    x.open("LEDGERENTRIES.LIST");
    x.leaf("LEDGERNAME", b.party);
    x.leaf("ISDEEMEDPOSITIVE", sales ? "Yes" : "No");
    x.leaf("ISPARTYLEDGER", "Yes");
    x.leaf("AMOUNT", amount(party_amount));
    x.open("BILLALLOCATIONS.LIST");
    x.leaf("NAME", b.number);
    x.leaf("BILLTYPE", "New Ref");
    x.leaf("AMOUNT", amount(party_amount));
    x.close("BILLALLOCATIONS.LIST");
    x.close("LEDGERENTRIES.LIST");

    const std::string& stock_ledger = sales ? names.sales : names.purchase;
    Decimal taxable_sum, cgst, sgst, igst;
    for (const auto& it : b.items) {
        const Decimal taxable = it.taxable;
        taxable_sum += taxable;
        cgst += it.cgst;
        sgst += it.sgst;
        igst += it.igst;
        // Used for the item and for its ledger allocation, so that the two carry the same amount.
        const std::string signed_taxable = amount(sales ? taxable : -taxable);
        x.open("ALLINVENTORYENTRIES.LIST");
        x.leaf("STOCKITEMNAME", it.name);
        x.leaf("ISDEEMEDPOSITIVE", line_positive ? "Yes" : "No");
        x.leaf("RATE", fixed2(it.rate) + (it.unit.empty() ? "" : "/" + it.unit));
        if (it.discount_percent != 0) x.leaf("DISCOUNT", general_number(it.discount_percent));
        x.leaf("AMOUNT", signed_taxable);
        const std::string qty = quantity_text(it.quantity, it.unit);
        x.leaf("ACTUALQTY", qty);
        x.leaf("BILLEDQTY", qty);
        x.open("ACCOUNTINGALLOCATIONS.LIST");
        x.leaf("LEDGERNAME", stock_ledger);
        x.leaf("ISDEEMEDPOSITIVE", line_positive ? "Yes" : "No");
        x.leaf("AMOUNT", signed_taxable);
        x.close("ACCOUNTINGALLOCATIONS.LIST");
        x.close("ALLINVENTORYENTRIES.LIST");
    }

    // Each tax is rounded once, on the voucher's sum. If three lines held 0.333 each, the sum
    // would give 1.00, where rounding them singly would give 0.99.
    const std::pair<const std::string*, Decimal> heads[] = {
        {&names.cgst, cents(cgst)}, {&names.sgst, cents(sgst)}, {&names.igst, cents(igst)}};
    // The rounded taxes are taken off, as they are what the voucher shows, so the cents lost or
    // won by rounding them end up in the rounding line.
    Decimal rest = total - taxable_sum;
    for (const auto& [ledger, head] : heads) {
        rest -= head;
        if (!head.is_zero()) ledger_line(x, *ledger, line_positive, head * line_sign);
    }
    const Decimal charges = b.charges.decimal();
    rest -= charges;
    if (!charges.is_zero()) ledger_line(x, names.charges, line_positive, charges * line_sign);

    // Whatever is left between the total and the other lines.
    const Decimal round_off = cents(rest);
    // With a total of 1180 and lines adding up to 1180.48, the rest is -0.48. A sale writes it as
    // -0.48 with Yes, a purchase as 0.48 with No, and either way the voucher adds up to zero.
    if (!round_off.is_zero()) {
        if (sales)
            ledger_line(x, names.round_off, round_off.sign() < 0, round_off);
        else
            ledger_line(x, names.round_off, round_off.sign() > 0, -round_off);
    }
    end_message(x, "VOUCHER");
}

}  // namespace writer

// Six significant digits without trailing zeros: 18 gives "18" and 2.5 gives "2.5".
std::string general_number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Up to four decimals, with a blank in front and the unit behind: 2.5 of kg gives " 2.5 kg". Zeros
// are cut only after a point, so 10.0000 becomes 10 and not 1.
std::string quantity_text(double quantity, const std::string& unit) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4f", quantity);
    std::string q = buf;
    if (q.find('.') != std::string::npos) {
        while (!q.empty() && q.back() == '0') q.pop_back();
        if (!q.empty() && q.back() == '.') q.pop_back();
    }
    // A tiny negative quantity rounds to -0.0000, which the cutting turns into "-0".
    if (q == "-0") q = "0";
    return " " + q + (unit.empty() ? "" : " " + unit);
}

// Makes each run of blanks one space, drops those at both ends and keeps 80 characters at most. A
// name that is empty or all blanks gives `fallback`.
std::string ledger_name(const std::string& typed, const std::string& fallback) {
    std::string s;
    for (char c : typed) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (space) {
            if (!s.empty() && s.back() != ' ') s += ' ';
        } else {
            s += c;
        }
    }
    if (!s.empty() && s.back() == ' ') s.pop_back();
    // 80 characters, not bytes.
    size_t chars = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
        if (chars == 80) break;
        ++chars;
    }
    // `i` is the end of the text or the first byte of the 81st character, so no character is cut
    // in two.
    s.resize(i);
    return s.empty() ? fallback : s;
}

// Any kind other than "sales" is written as a purchase. An empty list of bills still gives a
// complete envelope, with the fixed ledgers in it when masters are asked for.
std::string write(const std::string& company_name, const std::string& kind, const std::vector<ExportBill>& bills,
                  const LedgerNames& names, bool include_masters) {
    const bool sales = kind == "sales";
    writer::Xml x;
    x.open("ENVELOPE");
    x.open("HEADER");
    x.leaf("TALLYREQUEST", "Import Data");
    x.close("HEADER");
    x.open("BODY");
    x.open("IMPORTDATA");
    x.open("REQUESTDESC");
    x.leaf("REPORTNAME", "Vouchers");
    x.open("STATICVARIABLES");
    x.leaf("SVCURRENTCOMPANY", company_name);
    x.close("STATICVARIABLES");
    x.close("REQUESTDESC");
    x.open("REQUESTDATA");
    // Masters stand ahead of the vouchers, which refer to ledgers, units and items by name.
    if (include_masters) writer::masters(x, sales, bills, names);
    for (const auto& b : bills) writer::voucher(x, sales, b, names);
    x.close("REQUESTDATA");
    x.close("IMPORTDATA");
    x.close("BODY");
    x.close("ENVELOPE");
    return std::move(x.out);
}

}  // namespace vl::exchange::tally
