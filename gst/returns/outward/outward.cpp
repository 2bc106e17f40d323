// Tables read: companies (the row given); the invoices, the sales bills, the
// sales notes and the delivery challans through their stores
// (records/invoices, records/sales_bills, records/notes, records/challans).
#include "gst/returns/outward/outward.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <tuple>
#include <unordered_map>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "records/base/stored.h"
#include "records/challans/challan_store.h"
#include "records/invoices/invoice_store.h"
#include "records/notes/note_store.h"
#include "records/sales_bills/sales_bill_store.h"
#include "gst/details/gst_details.h"
#include "gst/periods/periods.h"
#include "gst/summary/gst_summary.h"

namespace vl::gst {

namespace {

// Half-even sends a tie to the even digit: 0.125 gives 0.12 and 0.135 gives 0.14.
Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }
// The rounded figure as the return file carries it; never a negative zero.
double out2(const Decimal& d) { return r2(d).to_double() + 0.0; }
double out3(const Decimal& d) { return d.round(3, Rounding::half_even).to_double() + 0.0; }

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }
std::string col(const Row& r, std::string_view c) { return r.has(c) ? r.s(c) : std::string(); }

// Empty text is refused, so a blank state is not padded to "00" in party_state_code.
bool digits_only(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool gstin_valid(std::string_view gstin) { return gst_codes::gstin_format_ok(gstin); }

// Builds a line in rupees: k is the document's exchange rate and multiplies the four amounts,
// while quantity and GST rate stay as stored. The products are not rounded, so sums made later
// lose nothing.
SupplyLine make_line(std::string_view hsn, std::string_view desc, std::string_view unit, const Decimal& qty,
                     const Decimal& rate, const Decimal& taxable, const Decimal& cgst, const Decimal& sgst,
                     const Decimal& igst, std::string_view stored_uqc, const Decimal& k) {
    SupplyLine l;
    l.hsn = text::remove_spaces(hsn);
    l.desc = std::string(text::cut_chars(desc, 100));
    l.unit = std::string(unit);
    std::string uqc = trimmed(stored_uqc);
    // The stored unit code wins, then a guess from the unit, and OTH when neither gives one.
    if (uqc.empty()) uqc = gst_codes::guess_uqc(unit);
    l.uqc = uqc.empty() ? "OTH" : uqc;
    l.qty = qty;
    l.rate = rate;
    l.taxable = taxable * k;
    l.cgst = cgst * k;
    l.sgst = sgst * k;
    l.igst = igst * k;
    return l;
}

Decimal line_total(const SupplyLine& l) { return l.taxable + l.cgst + l.sgst + l.igst; }

// Place of supply, `inter` and value, once the lines and charges are known.
void add_doc(SalesDoc& d, const std::string& seller) {
    // A document with no place of supply, as each export invoice is here, takes the seller's state
    // and so is not inter-state. `inter` is true only when both codes are known and differ: seller
    // 27 and place 29 give true, an unknown seller gives false.
    if (d.pos.empty()) d.pos = seller;
    d.seller_code = seller;
    d.inter = !d.pos.empty() && !seller.empty() && d.pos != seller;
    // The extra charges belong to the value but to no line: 50 of freight and a line of 1,000 + 90
    // + 90 make 1,230.00. Rounding happens once, after the sum.
    Decimal v = d.extra;
    for (const SupplyLine& l : d.items) v += line_total(l);
    d.value = r2(v);
}

// Rows of an item query grouped by their document id, each group in id order.
// Rows grouped by the document their `column` names, in their order.
const std::string& block_field(const gst_fields::Block& b, const std::string& key) {
    return gst_fields::GstDetails::get(b, key);
}

std::string first_nonempty(std::initializer_list<std::string> texts) {
    for (const std::string& t : texts)
        if (!text::trim(t).empty()) return t;
    return {};
}

// Two places, commas between thousands: 1,234.50.
std::string grouped(const Decimal& d) {
    std::string s = d.to_fixed(2, Rounding::half_even);
    if (s == "-0.00") s.erase(0, 1);  // a zero is never shown with a minus
    return group_digits(s, DigitGroups::thousands);
}

// 18, 12.5, 0.25.
std::string plain_rate(const Decimal& rate) {
    std::string s = rate.to_string();
    // Zeros are cut only after a decimal point; without this test 100 would turn into 1.
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s;
}

// Sums of one rate group, exact until the group is made.
struct GroupSums {
    Decimal txval, iamt, camt, samt;
};

// A number's series: the number without its trailing run of digits.
std::pair<std::string, std::string> split_series(const std::string& number) {
    // INV/24-007 splits into "INV/24-" and "007". A number that does not end in a digit is all
    // prefix, with an empty second part.
    size_t i = number.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(number[i - 1]))) --i;
    return {number.substr(0, i), number.substr(i)};
}

// Compares digit runs by their value, whatever their length or leading zeros.
int compare_digits(std::string_view a, std::string_view b) {
    while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
    while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
    // With leading zeros gone the longer run is the larger number, so 0099 comes before 100. No
    // conversion to an integer is made, so a long run cannot overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

// Makes one range for each prefix from live and cancelled numbers together. INV-1 and INV-2 live
// with INV-3 cancelled give from INV-1 to INV-3, total 3, cancelled 1, net 2. The total counts
// entries, not the distance between the ends, so a gap in the series adds nothing.
std::vector<DocRange> ranges_of(const std::vector<std::string>& numbers, const std::vector<std::string>& cancelled) {
    struct Entry {
        std::string number;
        bool cancelled;
    };
    std::map<std::string, std::vector<Entry>> series;
    for (const auto& n : numbers) series[split_series(n).first].push_back({n, false});
    for (const auto& n : cancelled) series[split_series(n).first].push_back({n, true});
    std::vector<DocRange> out;
    for (auto& [key, entries] : series) {
        DocRange r;
        // A bare INV shares the series of INV7, since both have the prefix INV. It still counts in
        // the total but cannot be an end of the range while a numbered entry exists.
        std::vector<const Entry*> numbered;
        for (const Entry& e : entries)
            if (!split_series(e.number).second.empty()) numbered.push_back(&e);
        if (!numbered.empty()) {
            auto less = [](const Entry* a, const Entry* b) {
                // By value INV-9 comes before INV-10, which text order would reverse. Equal values
                // such as 007 and 7 fall back to text, so the order stays definite.
                int c = compare_digits(split_series(a->number).second, split_series(b->number).second);
                return c != 0 ? c < 0 : a->number < b->number;
            };
            r.from = (*std::min_element(numbered.begin(), numbered.end(), less))->number;
            r.to = (*std::max_element(numbered.begin(), numbered.end(), less))->number;
        } else {
            // Reached when no entry ends in a digit; each number is then the prefix itself, so
            // both ends are the same text.
            auto by_text = [](const Entry& a, const Entry& b) { return a.number < b.number; };
            r.from = std::min_element(entries.begin(), entries.end(), by_text)->number;
            r.to = std::max_element(entries.begin(), entries.end(), by_text)->number;
        }
        r.total = int(entries.size());
        r.cancelled = int(std::count_if(entries.begin(), entries.end(), [](const Entry& e) { return e.cancelled; }));
        r.net = r.total - r.cancelled;
        out.push_back(std::move(r));
    }
    return out;
}

// The HSN summary while it is being added up; rows keep the order they were made in.
class HsnTable {
public:
    // Adds a line to the row of its HSN, unit code and exact rate; the row keeps the description
    // of the line that made it. `sign` is -1 for a credit note. With move_qty false only the money
    // changes: a price reduction on 10 units still leaves 10 sold.
    void add(const SupplyLine& l, int sign, bool move_qty) {
        auto key = std::make_tuple(l.hsn, l.uqc, l.rate);
        // The size is taken before the push, so it is the place the new row gets. Positions are
        // stored rather than pointers, which a growing vector would invalidate.
        auto [it, fresh] = index_.try_emplace(key, rows_.size());
        if (fresh) rows_.push_back({l.hsn, l.desc, l.uqc, l.rate, {}, {}, {}, {}, {}, {}});
        Acc& a = rows_[it->second];
        const Decimal k(sign);
        if (move_qty) a.qty += l.qty * k;
        a.val += line_total(l) * k;
        a.taxable += l.taxable * k;
        a.igst += l.igst * k;
        a.cgst += l.cgst * k;
        a.sgst += l.sgst * k;
    }
    std::vector<HsnRow> rows() const {
        // Sorting pointers leaves rows_ in place, as index_ refers to its positions. HSN codes
        // compare as text, then rates by value; rows that differ only in unit code keep the order
        // they were made in.
        std::vector<const Acc*> order;
        for (const Acc& a : rows_) order.push_back(&a);
        std::stable_sort(order.begin(), order.end(), [](const Acc* a, const Acc* b) {
            if (a->hsn != b->hsn) return a->hsn < b->hsn;
            return a->rate < b->rate;
        });
        std::vector<HsnRow> out;
        for (const Acc* a : order)
            out.push_back({a->hsn, a->desc, a->uqc, out2(a->rate), out3(a->qty), out2(a->val), out2(a->taxable),
                           out2(a->igst), out2(a->cgst), out2(a->sgst)});
        return out;
    }

private:
    struct Acc {
        std::string hsn, desc, uqc;
        Decimal rate, qty, val, taxable, igst, cgst, sgst;
    };
    std::vector<Acc> rows_;
    std::map<std::tuple<std::string, std::string, Decimal>, size_t> index_;
};

}  // namespace

int Gstr1Result::error_count() const {
    int n = 0;
    for (const Problem& p : problems) n += p.level == "error";
    return n;
}

bool invoice_no_ok(std::string_view number) {
    // Length is counted in bytes. INV/2024-25/0012 is exactly 16 and passes; a space, a dot or an
    // empty number fails.
    if (number.empty() || number.size() > 16) return false;
    for (char c : number)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-') return false;
    return true;
}

// Finds a two-digit state code, trying the GSTIN before the state text. The GSTIN need not be
// valid as a whole: 27ABC still gives 27, because its first two digits are a known code.
std::string party_state_code(std::string_view state, std::string_view gstin) {
    std::string g = text::ascii_upper(text::trim(gstin));
    if ((gstin_valid(g) || (g.size() >= 2 && std::isdigit(static_cast<unsigned char>(g[0])) &&
                            std::isdigit(static_cast<unsigned char>(g[1])))) &&
        gst_codes::is_state_code(g.substr(0, 2)))
        return g.substr(0, 2);
    std::string s = trimmed(state);
    if (digits_only(s)) {
        // A state typed as a bare number is padded, so 7 becomes 07. A number that is no state
        // code goes on to state_code like any other text.
        std::string padded = s.size() < 2 ? std::string(2 - s.size(), '0') + s : s;
        if (gst_codes::is_state_code(padded)) return padded;
    }
    return state_code(s);
}

// An export line at rate 0 is zero rated, not nil. A line with rate 0 but a tax amount is not nil
// either, so its tax still reaches a rate group.
bool is_nil(const SupplyLine& line, bool is_export) {
    return !is_export && line.rate.is_zero() && line.cgst.is_zero() && line.sgst.is_zero() && line.igst.is_zero();
}

namespace {

// Rate groups of the lines, leaving out nil-rated ones when asked.
std::vector<RateGroup> groups_of(const std::vector<SupplyLine>& lines, bool skip_nil, bool is_export) {
    std::map<Decimal, GroupSums> groups;
    for (const SupplyLine& l : lines) {
        if (skip_nil && is_nil(l, is_export)) continue;
        // Rates are rounded before they serve as keys, so 18 and 18.004 fall in one group. The
        // amounts stay exact until the group is made, and the map gives the groups in rising order
        // of rate.
        GroupSums& g = groups[r2(l.rate)];
        g.txval += l.taxable;
        g.iamt += l.igst;
        g.camt += l.cgst;
        g.samt += l.sgst;
    }
    std::vector<RateGroup> out;
    for (const auto& [rt, g] : groups) out.push_back({out2(rt), out2(g.txval), out2(g.iamt), out2(g.camt), out2(g.samt), 0});
    return out;
}

}  // namespace

// Keeps nil-rated lines as a group of rate 0; with skipping off, the export flag has no effect.
std::vector<RateGroup> rate_groups(const std::vector<SupplyLine>& lines) { return groups_of(lines, false, false); }

// Each invoice, bill and note read ends in one place: the documents or notes, `skipped` with its
// reason, or, for a cancelled invoice or bill, `cancelled`. Amounts are in rupees from here on,
// and a note's are not yet signed.
OutwardSupplies outward(Db& db, const Row& company, std::string_view start, std::string_view end) {
    OutwardSupplies out;
    const int64_t cid = company.i("id");
    out.seller_code = party_state_code(col(company, "gst_state"), col(company, "gst"));
    const std::string& seller = out.seller_code;

    // 1. Invoices.
    for (const invoice_store::ForReturns& r : invoice_store::for_returns(db, cid, start, end)) {
        // Tested before currency and rate, because a cancelled number must be counted in the
        // document summary even when the invoice has no rate.
        if (r.cancelled) {
            out.cancelled.push_back(r.invoice_no);
            continue;
        }
        SalesDoc d;
        d.kind = "invoice";
        d.id = r.id;
        d.number = r.invoice_no;
        d.date = r.invoice_date;
        d.currency = trimmed(r.currency);
        if (d.currency.empty()) d.currency = "INR";
        if (r.no_rate) {
            out.skipped.push_back("Invoice " + d.number + " (" + d.currency + "): no saved exchange rate, left out");
            continue;
        }
        const Decimal& k = r.rate;
        const std::string type = trimmed(r.invoice_type);
        d.is_export = type == "export" || type.empty();
        d.gstin = text::ascii_upper(text::trim(r.bill_to_gst));
        d.party = r.bill_to_name;
        d.state = r.bill_to_state;
        const gst_fields::GstDetails details = gst_fields::load_text(r.gst_details);
        Decimal igst_sum;
        for (const auto& l : r.lines) {
            d.items.push_back(make_line(l.hsn_code, l.description, l.unit, l.quantity, l.gst_rate, l.taxable_value,
                                        l.cgst_amount, l.sgst_amount, l.igst_amount, l.uqc, k));
            igst_sum += d.items.back().igst;
        }
        if (d.is_export) {
            const std::string& t = block_field(details.export_, "type");
            // A type given in the GST details wins. Otherwise the IGST on the lines decides: a
            // positive sum means export with payment of tax (EXPWP), else without (EXPWOP).
            d.export_type = !trimmed(t).empty() ? trimmed(t) : (igst_sum.sign() > 0 ? "EXPWP" : "EXPWOP");
            d.port = trimmed(block_field(details.export_, "port_code"));
            d.sb_no = trimmed(block_field(details.export_, "shipping_bill_no"));
            d.sb_date = trimmed(block_field(details.export_, "shipping_bill_date"));
        } else {
            d.pos = party_state_code(first_nonempty({details.place_of_supply, block_field(details.buyer, "state_code"),
                                                     r.bill_to_state}),
                                     d.gstin);
        }
        // These charges are turned into rupees at the same rate as the lines. They raise the value
        // but no rate group, as they are not in `items`.
        d.extra = (r.freight + r.insurance + r.round_off) * k;
        add_doc(d, seller);
        out.docs.push_back(std::move(d));
    }

    // 2. Sales bills: item rows, or a legacy single line with typed taxes.
    std::vector<std::string> cancelled_bills;
    for (const sales_bill_store::ForReturns& r : sales_bill_store::for_returns(db, cid, start, end)) {
        if (r.cancelled()) {
            cancelled_bills.push_back(r.bill_no);
            continue;
        }
        SalesDoc d;
        d.kind = "sales_bill";
        d.id = r.id;
        d.number = r.bill_no;
        d.date = r.bill_date;
        const std::string currency = trimmed(r.currency);
        // A sales bill is not converted: one in another currency is left out, so the lines of the
        // rest use a factor of 1.
        if (!currency.empty() && currency != "INR") {
            out.skipped.push_back("Sales bill " + d.number + " (" + currency + "): left out");
            continue;
        }
        d.currency = "INR";
        d.gstin = text::ascii_upper(text::trim(r.bill_to_gst));
        d.party = r.customer;
        d.state = r.bill_to_state;
        const Decimal one(1);
        if (r.keeps_lines) {
            for (const auto& l : r.lines)
                d.items.push_back(make_line(l.hsn_code, l.description, l.unit, l.quantity, l.gst_rate, l.taxable,
                                            l.cgst, l.sgst, l.igst, l.uqc, one));
            d.extra = r.round_off;
        } else {
            const Decimal base = r.quantity * r.unit_price + r.other_charges;
            const TaxHeads heads = split_legacy(base, tax_rows(r.taxes_json));
            const Decimal tax = heads.cgst + heads.sgst + heads.igst;
            // The rate of a legacy bill is worked back from its taxes: 900 + 900 on a base of
            // 10,000 gives 18.00. A zero base gives rate 0 instead of a division by zero.
            const Decimal rate = base.is_zero() ? Decimal() : r2(tax / base * Decimal(100));
            d.items.push_back(make_line("", r.description, "", r.quantity, rate, base, heads.cgst, heads.sgst,
                                        heads.igst, "", one));
        }
        const gst_fields::GstDetails details = gst_fields::load_text(r.gst_details);
        d.pos = party_state_code(first_nonempty({details.place_of_supply, r.bill_to_state}), d.gstin);
        add_doc(d, seller);
        out.docs.push_back(std::move(d));
    }
    out.cancelled.insert(out.cancelled.end(), cancelled_bills.begin(), cancelled_bills.end());

    // 3. Sales notes.
    for (const note_store::ForReturns& r : note_store::sales_in(db, cid, start, end)) {
        SalesNote n;
        n.id = r.id;
        n.number = r.note_no;
        n.date = r.note_date;
        if (r.no_rate) {
            out.skipped.push_back("Note " + n.number + ": no exchange rate, left out");
            continue;
        }
        const Decimal& k = r.rate;
        // Any type other than "credit" becomes a debit note. The amounts keep the sign they are
        // stored with; gstr1 and read_outward take -1 or +1 from this letter.
        n.type = r.note_type == "credit" ? "C" : "D";
        n.orig_no = r.original_no;
        n.orig_date = r.original_date;
        n.gstin = text::ascii_upper(text::trim(r.party_gstin));
        n.party = r.party_name;
        n.state = r.party_state;
        n.is_export = r.export_note;
        n.reason = r.reason;
        n.pos = party_state_code(n.state, n.gstin);
        // The same rule as in add_doc, written out for notes. The two have to stay in step, since
        // the B2C small rows mix documents and notes by `inter` and place.
        if (n.pos.empty()) n.pos = seller;
        n.inter = !n.pos.empty() && !seller.empty() && n.pos != seller;
        Decimal v;
        for (const auto& l : r.lines) {
            n.items.push_back(make_line(l.hsn_code, l.description, l.unit, l.quantity, l.gst_rate, l.taxable, l.cgst,
                                        l.sgst, l.igst, "", k));
            v += line_total(n.items.back());
        }
        n.value = r2(v);
        out.notes.push_back(std::move(n));
    }

    // 4. Delivery challans, whatever their status.
    for (auto& c : challan_store::issued_in(db, cid, start, end))
        out.challans.push_back({std::move(c.challan_no), std::move(c.reason)});
    return out;
}

std::vector<DocBlock> document_summary(const OutwardSupplies& data) {
    std::vector<DocBlock> out;
    auto add = [&](int num, std::string name, const std::vector<std::string>& numbers,
                   const std::vector<std::string>& cancelled) {
        auto ranges = ranges_of(numbers, cancelled);
        if (!ranges.empty()) out.push_back({num, std::move(name), std::move(ranges)});
    };
    std::vector<std::string> docs, debit, credit, job, approval, other;
    for (const SalesDoc& d : data.docs) docs.push_back(d.number);
    for (const SalesNote& n : data.notes) (n.type == "C" ? credit : debit).push_back(n.number);
    for (const ChallanRef& c : data.challans) {
        if (c.reason == "Job work")
            job.push_back(c.number);
        else if (c.reason == "Supply on approval")
            approval.push_back(c.number);
        else
            other.push_back(c.number);
    }
    // Cancelled numbers are collected only for invoices and sales bills, so the other blocks show
    // a net equal to their total.
    add(1, "Invoices for outward supply", docs, data.cancelled);
    add(4, "Debit note", debit, {});
    add(5, "Credit note", credit, {});
    add(9, "Delivery challan for job work", job, {});
    add(10, "Delivery challan for supply on approval", approval, {});
    add(12, "Delivery challan in cases other than 9, 10 and 11", other, {});
    return out;
}

std::vector<Problem> check_gstr1(const Row& company, const OutwardSupplies& data, const Gstr1Result*) {
    std::vector<Problem> found;
    auto error = [&](const std::string& where, std::string text) { found.push_back({"error", where, std::move(text)}); };
    auto warning = [&](const std::string& where, std::string text) {
        found.push_back({"warning", where, std::move(text)});
    };

    const std::string own = text::ascii_upper(text::trim(col(company, "gst")));
    if (own.empty() || !gstin_valid(own)) error("Company", "Your own GSTIN is missing or not valid (Settings).");
    if (data.seller_code.empty())
        error("Company",
              "Your GST state is not set (Settings), so inter-state and intra-state supplies cannot be told apart.");

    // Documents and notes share this count, so a credit note with an invoice's number is reported
    // too. Testing for exactly 2 gives one message however often the number returns. Cancelled
    // numbers are not counted.
    std::map<std::string, int> seen;
    auto number_check = [&](const std::string& where, const std::string& number) {
        if (!invoice_no_ok(number))
            error(where, "The number must be 16 characters or fewer, letters, numbers, / and - only.");
        if (++seen[number] == 2) error(where, "This number is used more than once in the period.");
    };
    auto hsn_bad = [](const std::string& hsn) { return hsn.empty() || !gst_codes::hsn_ok(hsn); };

    for (const SalesDoc& d : data.docs) {
        const std::string where = (d.kind == "invoice" ? "Invoice " : "Sales bill ") + text::clip(d.number);
        number_check(where, d.number);
        // A blank GSTIN is passed over, as the buyer may be unregistered. The tests go from format
        // to state code to named state, each run only if the one before holds, so one bad GSTIN
        // gives one message here.
        if (!d.gstin.empty()) {
            if (!gstin_valid(d.gstin)) {
                error(where, "Buyer GSTIN \"" + text::clip(d.gstin) + "\" is not a valid 15-character GSTIN.");
            } else {
                const std::string first = d.gstin.substr(0, 2);
                if (!gst_codes::is_state_code(first)) {
                    error(where, "GSTIN " + d.gstin + " starts with " + first + ", which is not a GST state code.");
                } else {
                    const std::string named = state_code(d.state);
                    if (!named.empty() && named != first)
                        warning(where, "The state \"" + text::clip(d.state) + "\" (code " + named +
                                           ") does not match the GSTIN's state code " + first + ".");
                }
            }
        }
        // add_doc fills a blank place with the seller's state, so this fires only when the
        // seller's state is unknown as well.
        if (!d.is_export && d.pos.empty()) error(where, "Place of supply (state) is missing.");
        if (d.is_export && (d.sb_no.empty() || d.sb_date.empty() || d.port.empty()))
            warning(where, "Shipping bill number, date or port code is missing (add it under the invoice's GST details).");
        if (d.is_export && !d.sb_no.empty() &&
            std::none_of(d.sb_no.begin(), d.sb_no.end(), [](char c) { return c >= '0' && c <= '9'; }))
            warning(where,
                    "Shipping bill number \"" + text::clip(d.sb_no) +
                        "\" has no digits, so the return leaves it out (type the number from the shipping bill).");
        if (!d.is_export && d.gstin.empty() && d.inter && d.value > Decimal::from_double(B2CL_LIMIT) &&
            text::trim(d.state).empty())
            error(where, "An inter-state B2C invoice above 2.5 lakh needs the buyer's state.");
        for (const SupplyLine& l : d.items) {
            const std::string desc = l.desc.empty() ? "an item" : text::clip(l.desc);
            if (hsn_bad(l.hsn))
                error(where, "HSN \"" + text::clip(l.hsn) + "\" of " + desc + " must be 4 to 8 digits.");
            if (l.taxable.sign() < 0) error(where, desc + ": taxable value is negative.");
            if (!d.is_export) {
                const Decimal tax = l.cgst + l.sgst + l.igst;
                // For 1,000 at 18% the expected tax is 180. A small difference either way is
                // allowed before the warning.
                const Decimal expected = l.taxable * l.rate / Decimal(100);
                if ((tax - expected).abs() > Decimal::from_parts(101, -2))
                    warning(where, desc + ": tax " + grouped(tax) + " does not match " + plain_rate(l.rate) + "% of " +
                                       grouped(l.taxable) + ".");
                // An inter-state supply bears IGST alone and an intra-state one CGST with SGST, so
                // a wrong place of supply also shows up here.
                if (d.inter && (!l.cgst.is_zero() || !l.sgst.is_zero()))
                    error(where, desc + ": CGST/SGST on an inter-state supply (use IGST).");
                if (!d.inter && !l.igst.is_zero())
                    error(where, desc + ": IGST on an intra-state supply (use CGST and SGST).");
            }
        }
    }
    for (const SalesNote& n : data.notes) {
        const std::string where = (n.type == "C" ? "Credit note " : "Debit note ") + text::clip(n.number);
        number_check(where, n.number);
        if (text::trim(n.orig_no).empty() || text::trim(n.orig_date).empty())
            warning(where, "No original invoice number and date (GSTR-1 asks for them).");
        if (!n.gstin.empty() && !gstin_valid(n.gstin))
            error(where, "GSTIN \"" + text::clip(n.gstin) + "\" is not valid.");
        for (const SupplyLine& l : n.items)
            if (hsn_bad(l.hsn))
                error(where, "HSN \"" + text::clip(l.hsn) + "\" of " + text::clip(l.desc) + " must be 4 to 8 digits.");
    }
    for (const std::string& s : data.skipped) warning("Left out", s);

    // Errors go first; the stable form keeps the order of finding inside each level.
    std::stable_partition(found.begin(), found.end(), [](const Problem& p) { return p.level == "error"; });
    return found;
}

// Collects the period once, then routes it: a taxed document goes to exports, B2B, B2C large or
// the B2C small sums, and a note to the registered or unregistered note table or into those same
// sums. The HSN summary takes the lines of them all. Entries are moved into the tables, so `data`
// must not be read afterwards.
Gstr1Result gstr1(Db& db, const Row& company, std::string_view period) {
    const PeriodBounds b = period_bounds(period);
    Gstr1Result r;
    r.period = std::string(period);
    r.label = b.label;
    r.start = iso(b.start);
    r.end = iso(b.end);
    r.months = b.months;

    OutwardSupplies data = outward(db, company, r.start, r.end);
    r.skipped = data.skipped;
    r.seller_code = data.seller_code;
    r.invoice_count = int(data.docs.size());
    // Read everything that needs the whole collection before its documents
    // move into the tables.
    r.documents = document_summary(data);
    r.problems = check_gstr1(company, data, &r);

    Decimal nil_inter_reg, nil_inter_unreg, nil_intra_reg, nil_intra_unreg;
    std::map<std::tuple<std::string, std::string, Decimal>, GroupSums> b2cs;
    HsnTable hsn;
    Decimal t_b2b, t_b2cl, t_exports;
    const Decimal limit = Decimal::from_double(B2CL_LIMIT);

    for (SalesDoc& d : data.docs) {
        const bool registered = gstin_valid(d.gstin);
        bool any_taxed = false;
        for (const SupplyLine& l : d.items) {
            // Nil lines go to one of four sums by kind of supply and buyer, and a document with
            // nothing else enters no invoice table. In a mixed document the taxed lines still go
            // on, with the whole document value beside them.
            if (is_nil(l, d.is_export)) {
                Decimal& slot = d.inter ? (registered ? nil_inter_reg : nil_inter_unreg)
                                        : (registered ? nil_intra_reg : nil_intra_unreg);
                slot += l.taxable;
            } else {
                any_taxed = true;
            }
            hsn.add(l, 1, true);
        }
        // The value and the rate groups are read into locals before the document is moved, as the
        // moved-from object can no longer be relied on for its lines.
        const Money value = rounding::returns(d.value);
        if (d.is_export) {
            t_exports += d.value;
            std::vector<RateGroup> rows = rate_groups(d.items);
            r.exports.push_back({std::move(d), value, std::move(rows)});
        } else if (any_taxed) {
            std::vector<RateGroup> rows = groups_of(d.items, true, false);
            // The order matters: a registered buyer goes to B2B whatever the value. Of the rest
            // only an inter-state value strictly above the limit is large; one equal to it is
            // small.
            if (registered) {
                t_b2b += d.value;
                r.b2b.push_back({std::move(d), value, std::move(rows)});
            } else if (d.inter && d.value > limit) {
                t_b2cl += d.value;
                r.b2cl.push_back({std::move(d), value, std::move(rows)});
            } else {
                for (const RateGroup& g : rows) {
                    GroupSums& s = b2cs[{d.inter ? "INTER" : "INTRA", d.pos, Decimal::from_double(g.rt)}];
                    // Adds figures already rounded for each document. Two documents of 10.004 give
                    // 10.00 + 10.00 = 20.00, where the exact sum 20.008 would give 20.01.
                    s.txval += Decimal::from_double(g.txval);
                    s.iamt += Decimal::from_double(g.iamt);
                    s.camt += Decimal::from_double(g.camt);
                    s.samt += Decimal::from_double(g.samt);
                }
            }
        }
    }
    for (SalesNote& n : data.notes) {
        const int sign = n.type == "C" ? -1 : 1;
        // Only a sales return brings goods back, so only that reason moves the quantity; a note
        // for any other reason changes the amounts alone.
        for (const SupplyLine& l : n.items) hsn.add(l, sign, n.reason == "Sales return");
        const bool registered = gstin_valid(n.gstin);
        const Money value = rounding::returns(n.value);
        std::vector<RateGroup> rows = rate_groups(n.items);
        if (!registered && !n.is_export && !(n.inter && n.value > limit)) {
            // A note to an unregistered buyer belongs in table 9B only for an
            // export or a large inter-state supply; any other is netted into
            // the B2C small row of its place, rate and kind (table 7).
            // Its nil-rated lines stay out, as a document's do.
            const Decimal s = Decimal(sign);
            for (const RateGroup& g : groups_of(n.items, true, false)) {
                // A credit note of 500 takes a row of 2,000 down to 1,500. If the period has no
                // sale with that key, a new row starts at zero and ends negative.
                GroupSums& sums = b2cs[{n.inter ? "INTER" : "INTRA", n.pos, Decimal::from_double(g.rt)}];
                sums.txval += s * Decimal::from_double(g.txval);
                sums.iamt += s * Decimal::from_double(g.iamt);
                sums.camt += s * Decimal::from_double(g.camt);
                sums.samt += s * Decimal::from_double(g.samt);
            }
            continue;
        }
        (registered ? r.cdnr : r.cdnur).push_back({std::move(n), value, std::move(rows)});
    }

    r.hsn = hsn.rows();
    Decimal t_b2cs;
    for (const auto& [key, s] : b2cs) {
        const auto& [type, pos, rt] = key;
        r.b2cs.push_back({pos, out2(rt), type, out2(s.txval), out2(s.iamt), out2(s.camt), out2(s.samt)});
        // Already net of the notes added above, while the B2B, B2C large and export totals are
        // document values that no note lowers.
        t_b2cs += s.txval + s.iamt + s.camt + s.samt;
    }
    r.nil = {out2(nil_inter_reg), out2(nil_inter_unreg), out2(nil_intra_reg), out2(nil_intra_unreg)};
    r.totals = {out2(t_b2b), out2(t_b2cl), out2(t_b2cs), out2(t_exports)};
    return r;
}

}  // namespace vl::gst
