// Tally vouchers to bills and ledger entries: sales and purchases become
// bills with Tally's exact taxes and a balanced books voucher; receipts,
// payments, contra, journals and notes become ledger lines; the rest notes.
#include <cmath>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "exchange/tally/xml/convert.h"

namespace vl::exchange::tally {

namespace {

bool has(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
// A flag that is absent reads as empty text and therefore as no.
bool yes(const std::string& s) { return fold(text::trim(s)) == "yes"; }

// Paise of a double already at two places (or rounded there, an exact tie to even).
Money paise(double v) { return rounding::binary(v); }

}  // namespace

// The keys are folded base type names, looked up by convert_voucher; the values become the
// record's vtype. The table is built once, on the first call, which the language makes sound from
// several threads.
const std::map<std::string, std::string>& ACCOUNT_VOUCHERS() {
    static const std::map<std::string, std::string> types = {
        {"receipt", "receipt"}, {"payment", "payment"},         {"contra", "contra"},
        {"journal", "journal"}, {"credit note", "credit_note"}, {"debit note", "debit_note"}};
    return types;
}

// Looks for the head anywhere in the ledger's name, so "Output CGST 9%" gives "cgst". Union
// territory tax shares the head of state tax. An empty result means the ledger is no tax ledger,
// and voucher_record then goes on to treat it as a possible charge line.
std::string tax_head_of(std::string_view ledger) {
    const std::string up = text::ascii_upper(ledger);
    if (has(up, "IGST") || has(up, "INTEGRATED")) return "igst";
    if (has(up, "CGST") || has(up, "CENTRAL TAX")) return "cgst";
    if (has(up, "SGST") || has(up, "UTGST") || has(up, "STATE TAX")) return "sgst";
    return {};
}

// Known names get their fixed spelling; other texts beginning with "agst" count as "Agst Ref", and
// the rest, empty text included, as "New Ref".
std::string bill_type(std::string_view raw) {
    const std::string t = fold(text::collapse_spaces(raw));
    if (t == "new ref") return "New Ref";
    if (t == "agst ref") return "Agst Ref";
    if (t == "advance") return "Advance";
    if (t == "on account") return "On Account";
    if (t.rfind("agst", 0) == 0) return "Agst Ref";
    return "New Ref";
}

// Splits each tax head over the lines by taxable amount times rate. With lines of 1000 at 18% and
// 500 at 5% the weights are 18000 and 2500, so a CGST of 102.50 becomes 90.00 and 12.50. Every
// line must be present before the call, as the shares depend on all of them.
void spread_taxes(std::vector<BillLine>& lines, double cgst, double sgst, double igst, double taxable) {
    if (lines.empty()) return;
    const double tax_total = cgst + sgst + igst;
    // The rate for lines that have none of their own: 180 of tax on 1000 gives 18. A taxable sum
    // of zero is kept out of the division.
    const double overall = taxable != 0 ? snap_rate(tax_total / taxable * 100) : 0.0;
    for (auto& l : lines)
        if (!l.gst_rate) l.gst_rate = tax_total != 0 ? overall : 0.0;
    std::vector<double> weights;
    bool all_zero = true;
    for (const auto& l : lines) {
        // The rate can be read without a check because the loop above has filled it on every line.
        weights.push_back(l.taxable.value_or(0) * *l.gst_rate);
        if (weights.back() != 0) all_zero = false;
    }
    // Happens when tax was charged although every line's rate is 0, or when all amounts are 0. The
    // taxable amounts alone then decide the shares.
    if (all_zero)
        for (size_t i = 0; i < lines.size(); ++i) weights[i] = lines[i].taxable.value_or(0);
    double sum = 0;
    for (double w : weights) sum += w;
    // With no amounts at all every share comes to 0 instead of a division by zero, and the last
    // line receives the whole head.
    if (sum == 0) sum = 1;
    const std::pair<double, std::optional<double> BillLine::*> heads[] = {
        {cgst, &BillLine::cgst}, {sgst, &BillLine::sgst}, {igst, &BillLine::igst}};
    for (const auto& [amount, field] : heads) {
        Money given = Money();
        for (size_t i = 0; i < lines.size(); ++i) {
            // Shares are rounded to paise and added up as Money, so the remainder is exact: 100.00
            // over three equal lines gives 33.33 each, 99.99 in all, and the last line ends with
            // 33.34.
            const Money share = paise(amount * weights[i] / sum);
            lines[i].*field = share.to_double();
            given += share;
        }
        // The last line takes what the shares' rounding left over, so the heads stay Tally's.
        const Money last = paise(*(lines.back().*field)) + (paise(amount) - given);
        lines.back().*field = last.to_double();
    }
}

// Stock entries become item lines first, then the ledger entries are sorted into party, tax heads,
// round-off and other charges. Amounts are taken without their sign, since sales and purchases
// carry opposite ones, so one code path serves both. Throws std::invalid_argument with a short
// reason that reason_sentence turns into a sentence.
BillRecord voucher_record(const Element& e, const std::string& kind, const std::map<std::string, ItemRecord>& items) {
    BillRecord bill;
    const std::string number = direct_text(e, {"VOUCHERNUMBER"});
    bill.date = tally_date(direct_text(e, {"DATE"}));
    std::string party = direct_text(e, {"PARTYLEDGERNAME"});
    if (party.empty()) party = direct_text(e, {"PARTYNAME"});
    const std::string reference = direct_text(e, {"REFERENCE"});

    const auto inventory = children_named(
        e, {"ALLINVENTORYENTRIES.LIST", "INVENTORYENTRIES.LIST", "INVENTORYENTRIESIN.LIST", "INVENTORYENTRIESOUT.LIST"});
    const auto ledgers = children_named(e, {"LEDGERENTRIES.LIST", "ALLLEDGERENTRIES.LIST"});
    // The ledgers that the stock entries are booked to. The same ledgers may also stand among the
    // voucher's ledger entries, where their amounts would count the items a second time.
    std::vector<std::string> allocation_ledgers;
    for (const Element* inv : inventory)
        for (const Element* a : children_named(*inv, {"ACCOUNTINGALLOCATIONS.LIST"}))
            allocation_ledgers.push_back(fold(direct_text(*a, {"LEDGERNAME"})));

    for (const Element* inv : inventory) {
        const std::string item_name = direct_text(*inv, {"STOCKITEMNAME"});
        if (item_name.empty()) continue;
        // Stays null when the item is not among the company's masters; the line is then filled
        // from the entry alone.
        const ItemRecord* master = nullptr;
        if (auto it = items.find(fold(item_name)); it != items.end()) master = &it->second;
        BillLine line;
        line.name = item_name;
        std::string qty_text = direct_text(*inv, {"BILLEDQTY"});
        if (qty_text.empty()) qty_text = direct_text(*inv, {"ACTUALQTY"});
        double qty = std::fabs(tally::number(qty_text));
        // A missing quantity counts as one, which keeps the division below away from zero and
        // makes the worked-out rate equal the amount.
        if (qty == 0) qty = 1.0;
        const double amount = std::fabs(tally::number(direct_text(*inv, {"AMOUNT"})));
        const std::string rate_text = direct_text(*inv, {"RATE"});
        double rate = std::fabs(tally::number(rate_text));
        // Four places keep the rate close to the amount: 100 for 3 pieces gives 33.3333.
        if (rate == 0) rate = rounding::binary_to(amount / qty, 4);
        line.quantity = qty;
        line.rate = rate;
        line.unit = unit_of(qty_text);
        if (line.unit.empty()) line.unit = unit_of(rate_text);
        if (line.unit.empty() && master) line.unit = master->unit;
        // For the HSN code the master comes before the entry. For the GST rate below it is the
        // other way round: what the voucher itself says wins, and the master only fills a gap.
        line.hsn = master && !master->hsn.empty() ? master->hsn : hsn_of(*inv);
        line.discount_percent = std::fabs(tally::number(direct_text(*inv, {"DISCOUNT"})));
        line.gst_rate = gst_rate_of(*inv);
        if (!line.gst_rate && master) line.gst_rate = master->gst_rate;
        line.taxable = round2(amount);
        line.stock = true;
        bill.items.push_back(std::move(line));
    }

    double heads[3] = {0, 0, 0};  // cgst, sgst, igst
    double party_total = 0;
    bool party_entry = false;
    for (const Element* le : ledgers) {
        const std::string name = direct_text(*le, {"LEDGERNAME"});
        const double amount = std::fabs(tally::number(direct_text(*le, {"AMOUNT"})));
        // The party's entry is known by its flag or by exactly the party's name. A flagged entry
        // also supplies the name when the voucher gave none, so entries after it are compared with
        // that name. Several party entries are added together.
        if (yes(direct_text(*le, {"ISPARTYLEDGER"})) || (!party.empty() && name == party)) {
            if (party.empty()) party = name;
            party_total += amount;
            party_entry = true;
            continue;
        }
        const std::string head = tax_head_of(name);
        if (!head.empty()) {
            heads[head == "cgst" ? 0 : head == "sgst" ? 1 : 2] += amount;
            continue;
        }
        const std::string folded = fold(name);
        // Rounding ledgers make no line; their effect comes back in round_off, worked out from the
        // party's total at the end.
        if (has(folded, "round")) continue;
        bool allocation = false;
        for (const auto& a : allocation_ledgers) allocation = allocation || a == folded;
        if (allocation || amount == 0) continue;
        // Any other ledger, freight for instance, becomes a line of quantity 1. It gets no rate
        // here, so spread_taxes gives it the voucher's overall rate.
        BillLine line;
        line.name = name;
        line.quantity = 1.0;
        line.rate = round2(amount);
        line.taxable = round2(amount);
        line.discount_percent = 0.0;
        bill.items.push_back(std::move(line));
    }
    // Checked only after the loop, because a flagged ledger entry may have named the party.
    if (party.empty()) throw std::invalid_argument("no party ledger");
    if (bill.items.empty()) throw std::invalid_argument("no items or amounts");

    // Added in paise rather than as doubles, so many lines cannot build up a binary error. Each
    // line made above has its taxable amount set.
    Money taxable_p, tax_p;
    for (const auto& l : bill.items) taxable_p += paise(*l.taxable);
    const double taxable = round2(taxable_p.to_double());
    const double tax_total = round2(heads[0] + heads[1] + heads[2]);
    spread_taxes(bill.items, heads[0], heads[1], heads[2], taxable);
    // The party's entry is the amount Tally itself arrived at. Without one the total is the sum of
    // the parts, and round_off comes out as zero.
    const double total = party_entry ? round2(party_total) : round2(taxable + tax_total);

    // A purchase is numbered by its reference when it has one; the voucher's own number is kept in
    // voucher_number either way.
    bill.number = kind == "purchase" && !reference.empty() ? reference : number;
    bill.voucher_number = number;
    bill.party = party;
    bill.party_gstin = text::ascii_upper(text::remove_spaces(direct_text(e, {"PARTYGSTIN"})));
    bill.party_state = plain_text(direct_text(e, {"STATENAME"}));
    if (bill.party_state.empty()) bill.party_state = plain_text(direct_text(e, {"PLACEOFSUPPLY"}));
    bill.notes = cut(direct_text(e, {"NARRATION"}), 500);
    bill.total = total;
    // What the party owes beyond goods and taxes: a total of 1179.00 with 999.50 taxable and
    // 179.92 tax gives -0.42.
    bill.round_off = (paise(total) - paise(taxable) - paise(tax_total)).to_double();
    bill.taxes_given = true;
    return bill;
}

namespace {

// Bill and cost centre allocations are searched at any depth below the entry. Every named bill is
// kept as an allocation, the first also as bill_ref. Allocation amounts carry no sign; the
// direction is only in the entry's own amount.
VoucherEntry entry_extras(const Element& entry, std::string ledger, double amount) {
    VoucherEntry v;
    v.ledger = std::move(ledger);
    v.amount = amount;
    std::vector<const Element*> bills, centres;
    descendants_named(entry, {"BILLALLOCATIONS.LIST"}, bills);
    descendants_named(entry, {"COSTCENTREALLOCATIONS.LIST"}, centres);
    for (const Element* b : bills) {
        const std::string name = direct_text(*b, {"NAME"});
        if (name.empty()) continue;
        if (v.bill_ref.empty()) v.bill_ref = cut(name, 120);
        v.allocations.push_back(
            {cut(name, 120), bill_type(direct_text(*b, {"BILLTYPE"})), std::fabs(tally::number(direct_text(*b, {"AMOUNT"})))});
    }
    // Only the first named cost centre is kept.
    for (const Element* c : centres)
        if (auto name = direct_text(*c, {"NAME"}); !name.empty()) {
            v.cost_centre = cut(name, 120);
            break;
        }
    return v;
}

}  // namespace

// Collects the ledger lines, then those allocated under stock entries, and insists that they
// balance to the paisa. A sale with the party at -1180, sales at 1000 and taxes at 180 becomes
// +1180, -1000 and -180, which sum to zero. The fallback ledger, when given, may take a
// difference; an empty one means the voucher must balance by itself.
VoucherRecord account_voucher_record(const Element& e, const std::string& vtype, const std::string& number,
                               const std::string& date, const std::string& fallback) {
    VoucherRecord r;
    r.vtype = vtype;
    r.number = number;
    r.date = date;
    Money sum;
    auto add = [&](const Element& entry) {
        const std::string name = direct_text(entry, {"LEDGERNAME"});
        const double raw = tally::number(direct_text(entry, {"AMOUNT"}));
        // Lines dropped here do not count towards the two that a voucher needs.
        if (name.empty() || raw == 0) return;
        // Turns Tally's sign round, so that debits are positive from here on.
        const Money amount = paise(-raw);
        sum += amount;
        r.entries.push_back(entry_extras(entry, name, amount.to_double()));
    };
    for (const Element* le : children_named(e, {"LEDGERENTRIES.LIST", "ALLLEDGERENTRIES.LIST"})) add(*le);
    const auto inventory = children_named(e, {"ALLINVENTORYENTRIES.LIST", "INVENTORYENTRIES.LIST"});
    for (const Element* inv : inventory)
        for (const Element* a : children_named(*inv, {"ACCOUNTINGALLOCATIONS.LIST"})) add(*a);
    // Stock value may be missing from the ledger lines: a party debit of 1180 and taxes of -180
    // leave 1000, so the fallback "Sales" gets -1000. This is done only for vouchers with stock
    // entries; in others a difference remains an error. The sum is cleared to pass the check
    // below.
    if (!inventory.empty() && !fallback.empty() && !sum.is_zero()) {
        VoucherEntry balance;
        balance.ledger = fallback;
        balance.amount = (-sum).to_double();
        r.entries.push_back(std::move(balance));
        sum = Money();
    }
    // Counted after the balancing line, so one ledger line plus the fallback is enough.
    if (r.entries.size() < 2) throw std::invalid_argument("fewer than two ledger lines");
    if (!sum.is_zero()) throw std::invalid_argument("debit and credit differ by " + money(sum.abs().to_double(), 2));
    r.narration = cut(direct_text(e, {"NARRATION"}), 1000);
    return r;
}

namespace {

// How a line about a voucher names it: its type and number ("Sales voucher
// S-4"), or, without a number, its place in the file; "Tally voucher" when
// it names no type.
struct VoucherNamed {
    // Held by reference, so the strings must outlive this object; in convert_voucher all are
    // locals or parameters of the same call.
    const std::string& vtype;
    const std::string& number;
    int64_t running;
    std::string line(const std::string& what) const {
        return (vtype.empty() ? std::string("Tally") : vtype) + " voucher " +
               (number.empty() ? "without a number (no. " + std::to_string(running) + " in the file)" : number) + " " +
               what;
    }
};

// A reason the conversions above give ("no party ledger") as the end of a
// sentence about the voucher.
std::string reason_sentence(const std::string& reason) {
    // Matched by the whole text, so a reason reworded where it is thrown must be reworded here
    // too. A reason found neither here nor by its beginning below is passed on as it stands with a
    // full stop.
    static const std::pair<std::string_view, std::string_view> kWhole[] = {
        {"no party ledger", "it names no party ledger (the customer or supplier it is for)."},
        {"no items or amounts", "it has no stock items and no amounts."},
        {"fewer than two ledger lines", "it has fewer than two ledger lines."},
        {"an amount is out of range", "one of its amounts is too large."},
        {"no date", "it has no date."},
    };
    for (const auto& [short_reason, sentence] : kWhole)
        if (reason == short_reason) return std::string(sentence);
    static const std::string kDiffer = "debit and credit differ by ", kDate = "wrong date ";
    if (reason.rfind(kDiffer, 0) == 0) return "its debits and credits differ by " + reason.substr(kDiffer.size()) + ".";
    if (reason.rfind(kDate, 0) == 0) return "its date " + reason.substr(kDate.size()) + " is not a real date.";
    return reason + ".";
}

// An amount beyond what paise can hold (or not a number at all) makes the
// voucher an error line instead of stopping the whole file.
template <class F>
auto judged(F&& convert) {
    // The two types share no base narrower than std::exception, hence two handlers. Both become
    // the std::invalid_argument that convert_voucher catches; one thrown by the conversion itself
    // passes through unchanged.
    try {
        return convert();
    } catch (const std::overflow_error&) {
        throw std::invalid_argument("an amount is out of range");
    } catch (const std::domain_error&) {
        throw std::invalid_argument("an amount is out of range");
    }
}

}  // namespace

// Finds the base type of the voucher, then takes one of three ways: a sale or purchase gives a
// bill and a books voucher, an account type gives a books voucher only, and the rest give a
// skipped line. Conversion failures become error lines, so one bad voucher does not end the read.
void convert_voucher(const Element& e, const WorkingSet& ws, int64_t running, const RecordSink& sink) {
    std::string vtype(text::trim(e.attr("VCHTYPE")));
    if (vtype.empty()) vtype = direct_text(e, {"VOUCHERTYPENAME"});
    std::string base = vtype;
    // Climbs from a user's own type to the one it was made from, such as "Export Sales" to
    // "Sales". It stops at a type that is unknown, has a blank parent or is its own parent; the
    // limit of five ends a circle such as A to B to A.
    for (int step = 0; step < 5; ++step) {
        auto it = ws.vtype_parents.find(fold(base));
        if (it == ws.vtype_parents.end() || text::trim(it->second).empty() || fold(it->second) == fold(base)) break;
        base = std::string(text::trim(it->second));
    }
    const std::string number = direct_text(e, {"VOUCHERNUMBER"});
    const std::string label =
        (vtype.empty() ? std::string("Voucher") : vtype) + " " + (number.empty() ? "#" + std::to_string(running) : number);
    const VoucherNamed named{vtype, number, running};
    const std::string b = fold(text::trim(base));
    std::string kind;
    std::string account;
    // Orders are kept out because nothing has been bought or sold yet: "Sales Order" matches
    // neither test, is no account type either, and ends as a skipped line.
    if (has(b, "purchase") && !has(b, "order"))
        kind = "purchase";
    else if (has(b, "sale") && !has(b, "order"))
        kind = "sales";
    else if (auto it = ACCOUNT_VOUCHERS().find(b); it != ACCOUNT_VOUCHERS().end())
        account = it->second;

    // Comes before any conversion, so a cancelled voucher that lacks a date or amounts is reported
    // as skipped and not as an error.
    if (yes(direct_text(e, {"ISCANCELLED"})) || yes(direct_text(e, {"ISOPTIONAL"})) ||
        fold(text::trim(e.attr("ACTION"))) == "delete") {
        sink({std::string(kSkipped), named.line("was skipped: it is cancelled or optional in Tally.")});
        return;
    }
    if (!kind.empty()) {
        BillRecord bill;
        try {
            bill = judged([&] { return voucher_record(e, kind, ws.items_by_name); });
        } catch (const std::invalid_argument& err) {
            sink({std::string(kErrors), named.line("was not imported: " + reason_sentence(err.what()))});
            return;
        }
        bill.label = label;
        bill.company = ws.key;
        // Copied now because the bill is moved away in the next statement, while the books voucher
        // still needs the date.
        const std::string date = bill.date;
        sink({std::string(kind == "sales" ? kSales : kPurchases), std::move(bill)});
        // The bill has already been handed out, so a failure here loses only the books voucher,
        // and the message says so.
        try {
            VoucherRecord v = judged(
                [&] { return account_voucher_record(e, kind, number, date, kind == "sales" ? "Sales" : "Purchase"); });
            v.label = label;
            v.company = ws.key;
            sink({std::string(kVouchers), std::move(v)});
        } catch (const std::invalid_argument& err) {
            sink({std::string(kErrors),
                  named.line("was imported as a bill, but not into the books: " + reason_sentence(err.what()))});
        }
        return;
    }
    if (!account.empty()) {
        try {
            // The date is read inside the guarded call, so a wrong or missing one becomes an error
            // line like the other reasons.
            VoucherRecord v =
                judged([&] { return account_voucher_record(e, account, number, tally_date(direct_text(e, {"DATE"})), ""); });
            v.label = label;
            v.company = ws.key;
            sink({std::string(kVouchers), std::move(v)});
        } catch (const std::invalid_argument& err) {
            sink({std::string(kErrors), named.line("was not imported: " + reason_sentence(err.what()))});
        }
        return;
    }
    sink({std::string(kSkipped), vtype.empty() ? named.line("was skipped: it names no voucher type.")
                                               : named.line("was skipped: " + vtype +
                                                            " vouchers (orders, stock journals, memos ...) are not "
                                                            "imported.")});
}

}  // namespace vl::exchange::tally
