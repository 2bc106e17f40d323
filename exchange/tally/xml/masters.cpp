// Tally masters to import records: the company, ledgers as customers,
// suppliers or ledgers of the books, stock items with their GST rate, and
// the small masters (stock groups, units, godowns, cost centres).
#include <cmath>
#include <set>

#include "core/base/text_norm.h"
#include "exchange/tally/xml/convert.h"

namespace vl::exchange::tally {

namespace {

// Blanks inside the number go as well as those around it, and letters become capitals, so numbers
// typed in different ways compare equal. The form is not checked: other text passes through in
// capitals.
std::string gstin_of(std::string_view s) { return text::ascii_upper(text::remove_spaces(s)); }

// Empty parts are left out together with their separator: "a", "" and "b" joined with ", " give
// "a, b".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += sep;
        out += p;
    }
    return out;
}

// Used for stock quantities, rates and values, where only the size counts; ledger balances keep
// their sign and do not go through here.
double positive(double v) { return std::fabs(v); }

// A date that tally_date refuses becomes empty, so one bad date does not lose the whole company
// record. Only std::invalid_argument is caught; other exceptions pass on.
std::string iso_or_empty(const std::string& text) {
    if (text.empty()) return {};
    try {
        return tally_date(text);
    } catch (const std::invalid_argument&) {
        return {};
    }
}

}  // namespace

// Keys must be written case-folded, because group_chain looks them up with a folded name. Several
// names may share a code, as "direct incomes" and "income (direct)" do.
const std::map<std::string, std::string>& TALLY_GROUPS() {
    static const std::map<std::string, std::string> groups = {
        {"capital account", "capital"},        {"reserves & surplus", "reserves"},
        {"retained earnings", "reserves"},     {"loans (liability)", "loans"},
        {"secured loans", "secured"},          {"unsecured loans", "unsecured"},
        {"bank od a/c", "bank_od"},            {"bank occ a/c", "bank_od"},
        {"current liabilities", "current_liab"}, {"duties & taxes", "duties"},
        {"provisions", "provisions"},          {"sundry creditors", "creditors"},
        {"suspense a/c", "suspense"},          {"fixed assets", "fixed"},
        {"investments", "investments"},        {"current assets", "current_assets"},
        {"sundry debtors", "debtors"},         {"cash-in-hand", "cash"},
        {"bank accounts", "bank"},             {"stock-in-hand", "stock"},
        {"deposits (asset)", "deposits"},      {"loans & advances (asset)", "advances"},
        {"misc. expenses (asset)", "current_assets"}, {"branch / divisions", "current_liab"},
        {"sales accounts", "sales"},           {"direct incomes", "direct_inc"},
        {"income (direct)", "direct_inc"},     {"purchase accounts", "purchases"},
        {"direct expenses", "direct_exp"},     {"expenses (direct)", "direct_exp"},
        {"indirect incomes", "indirect_inc"},  {"income (indirect)", "indirect_inc"},
        {"indirect expenses", "indirect_exp"}, {"expenses (indirect)", "indirect_exp"},
    };
    return groups;
}

// The whole text must match after folding: "Primary" becomes empty, "Primary Goods" stays. Text
// that is kept keeps its own case.
std::string plain_text(std::string_view text) {
    std::string s(text::trim(text));
    const std::string f = fold(s);
    if (f == "not applicable" || f == "any" || f == "primary" || f == "none") return {};
    return s;
}

CompanyRecord company_record(const Element& e) {
    CompanyRecord c;
    c.formal_name = child_text(e, {"BASICCOMPANYFORMALNAME"});
    c.name = element_name(e);
    if (c.name.empty()) c.name = c.formal_name;
    std::vector<const Element*> addr;
    descendants_named(e, {"ADDRESS"}, addr);
    std::vector<std::string> lines;
    // Blank address lines may enter the list here; join drops them.
    for (const Element* a : addr) lines.emplace_back(text::trim(a->text));
    c.address = join(lines, ", ");
    c.state = plain_text(child_text(e, {"STATENAME", "STATE"}));
    c.pin = child_text(e, {"PINCODE"});
    c.country = child_text(e, {"COUNTRYNAME"});
    if (c.country.empty()) c.country = "India";
    c.email = child_text(e, {"EMAIL"});
    c.phone = child_text(e, {"PHONENUMBER", "MOBILENUMBERS", "MOBILENO"});
    c.gstin = gstin_of(child_text(e, {"GSTREGISTRATIONNUMBER", "GSTIN", "PARTYGSTIN"}));
    c.pan = text::ascii_upper(child_text(e, {"INCOMETAXNUMBER"}));
    c.fy_start = iso_or_empty(child_text(e, {"STARTINGFROM"}));
    c.books_from = iso_or_empty(child_text(e, {"BOOKSFROM"}));
    c.mailing_name = child_text(e, {"MAILINGNAME", "BASICCOMPANYFORMALNAME"});
    c.currency = child_text(e, {"BASECURRENCYSYMBOL", "FORMALCURRENCYNAME", "BASECURRENCYNAME"});
    return c;
}

namespace {

// Gathers ledger details as labelled text, such as "PAN: ...; Credit period: 30 Days". Parts
// without a value are left out along with their label.
std::string ledger_notes(const Element& e, const std::vector<std::string>& address_lines) {
    std::vector<std::string> parts;
    if (auto m = child_text(e, {"MAILINGNAME", "LEDMAILINGNAME"}); !m.empty()) parts.push_back("Mailing name: " + m);
    if (auto a = join(address_lines, ", "); !a.empty()) parts.push_back("Address: " + a);
    // Each label with the value Tally wrote for it (a list of names is only
    // safe to pass straight into the call, so every look-up is spelled out).
    const std::pair<const char*, std::string> labelled[] = {
        {"PAN", child_text(e, {"INCOMETAXNUMBER"})},
        {"GST type", child_text(e, {"GSTREGISTRATIONTYPE"})},
        {"Contact", child_text(e, {"LEDGERCONTACT"})},
        {"Credit period", child_text(e, {"BILLCREDITPERIOD"})},
    };
    // These fields pass through plain_text, so a GST type of "Not Applicable" leaves no note.
    for (const auto& [label, value] : labelled)
        if (auto v = plain_text(value); !v.empty()) parts.push_back(std::string(label) + ": " + v);
    std::vector<std::string> bank;
    const std::pair<const char*, std::string> banks[] = {
        {"Bank", child_text(e, {"BANKNAME", "BANKINGCONFIGBANK"})},
        {"A/c no.", child_text(e, {"ACCOUNTNUMBER", "BANKACCOUNTNUMBER", "ACCOUNTNO"})},
        {"IFSC", child_text(e, {"IFSCODE", "IFSCCODE"})},
        {"Branch", child_text(e, {"BANKBRANCHNAME", "BRANCHNAME"})},
    };
    for (const auto& [label, value] : banks)
        if (!value.empty()) bank.push_back(std::string(label) + " " + value);
    if (!bank.empty()) parts.push_back("Bank details: " + join(bank, ", "));
    // The bank details come last, so they are the first to be lost when the notes exceed 900
    // characters.
    return cut(join(parts, "; "), 900);
}

}  // namespace

// First-pass reading only: the parent is stored as written, and judge_ledger decides later whether
// this is a customer, a supplier or a ledger, since its group may stand further on in the file.
PendingLedger ledger_record(const Element& e) {
    PendingLedger out;
    PartyRecord& p = out.party;
    p.name = element_name(e);
    std::vector<std::string> lines;
    if (const Element* list = first_of(e, {"ADDRESS.LIST"}))
        for (const auto& c : list->children)
            if (auto t = std::string(text::trim(c->text)); !t.empty()) lines.push_back(t);
    p.pin = child_text(e, {"PINCODE"});
    std::vector<std::string> address = lines;
    if (!p.pin.empty()) {
        // The lines are joined with a blank before the search, so digits ending one line and
        // starting the next do not run together into a false match. With PIN 400001, the line
        // "Mumbai 400001" already holds it and nothing is added.
        std::string joined;
        for (const auto& l : lines) joined += (joined.empty() ? "" : " ") + l;
        if (joined.find(p.pin) == std::string::npos) address.push_back(p.pin);
    }
    p.address = join(address, ", ");
    p.gstin = gstin_of(child_text(e, {"PARTYGSTIN", "GSTIN"}));
    p.state = plain_text(child_text(e, {"LEDSTATENAME", "STATENAME", "STATE"}));
    p.country = child_text(e, {"COUNTRYNAME", "COUNTRYOFRESIDENCE"});
    if (p.country.empty()) p.country = "India";
    p.phone = child_text(e, {"LEDGERMOBILE", "LEDGERPHONE", "MOBILENUMBER", "PHONENUMBER"});
    p.email = child_text(e, {"EMAIL", "LEDGEREMAIL"});
    // The notes get the address lines as read, without the PIN code that may have been added
    // above.
    p.notes = ledger_notes(e, lines);
    // Tally writes debits negative and the records are debit positive, so "-1180.40" becomes
    // 1180.40.
    double opening = round2(-number(direct_text(e, {"OPENINGBALANCE"})));
    // Negating a zero balance can give -0.0, which equals 0 in the comparison and is replaced by a
    // plain 0.0.
    p.opening = opening == 0 ? 0.0 : opening;
    out.parent = direct_text(e, {"PARENT"});
    return out;
}

// Climbs from the ledger's parent to the nearest standard group. If "North Dealers" lies under
// "Sundry Debtors", a ledger in it gives ("debtors", "North Dealers"); one directly under "Sundry
// Debtors" gives ("debtors", "").
std::pair<std::string, std::string> group_chain(const WorkingSet& ws, const std::string& parent) {
    std::string own;
    std::string current = parent;
    std::set<std::string> seen;
    const auto& standard = TALLY_GROUPS();
    while (true) {
        std::string trimmed(text::trim(current));
        if (trimmed.empty()) break;
        const std::string key = fold(trimmed);
        // The standard table is asked before the file's own groups, so the climb ends at "Sundry
        // Debtors" and does not go on to whatever parent the file gives it.
        if (auto it = standard.find(key); it != standard.end()) return {it->second, own};
        // Groups that name each other as parent would loop forever; meeting a key again ends the
        // climb.
        if (!seen.insert(key).second) break;
        // Set once, so it stays the group directly above the ledger however many levels follow.
        if (own.empty()) own = trimmed;
        auto g = ws.groups.find(key);
        if (g == ws.groups.end()) break;
        current = g->second.second;
    }
    // Reached on an empty parent, a group missing from the working set or a loop. The ledger is
    // still imported, under suspense, with its own group name kept.
    return {"suspense", own};
}

// Needs ws.groups complete, or ledgers of groups not yet read would land in suspense. Customers
// and suppliers keep the full party record but not their subgroup; other ledgers keep the
// subgroup, while address and contact details survive only as far as the notes hold them.
ImportRecord judge_ledger(const WorkingSet& ws, const PendingLedger& l) {
    auto [code, own] = group_chain(ws, l.parent);
    PartyRecord p = l.party;
    p.company = ws.key;
    if (code == "debtors") return {std::string(kCustomers), std::move(p)};
    if (code == "creditors") return {std::string(kSuppliers), std::move(p)};
    LedgerRecord r;
    r.company = ws.key;
    r.name = p.name;
    r.label = p.name;
    r.group_code = code;
    r.subgroup = own;
    r.opening = p.opening;
    r.gstin = p.gstin;
    r.notes = p.notes;
    return {std::string(kLedgers), std::move(r)};
}

// Takes the latest dated block that holds rates and reduces its tax heads to one total rate. No
// value means that no rate was written at all, which lets resolve_item_defaults look in the stock
// groups; a written 0 is a value and stops that search.
std::optional<double> gst_rate_of(const Element& e) {
    std::vector<const Element*> candidates;
    descendants_named(e, {"GSTDETAILS.LIST", "RATEDETAILS.LIST", "GSTRATEDETAILS.LIST"}, candidates);
    std::optional<std::map<std::string, double>> chosen;
    std::string chosen_date;
    std::vector<std::pair<std::string, double>> chosen_order;
    for (const Element* c : candidates) {
        // The block's own head and rate are read first, then those of the rate blocks nested below
        // it; a head met again overwrites the earlier rate.
        std::vector<const Element*> blocks{c};
        std::vector<const Element*> below;
        for (const auto& k : c->children) descendants_named(*k, {"RATEDETAILS.LIST"}, below);
        blocks.insert(blocks.end(), below.begin(), below.end());
        std::map<std::string, double> rates;
        for (const Element* b : blocks) {
            const std::string head = direct_text(*b, {"GSTRATEDUTYHEAD"});
            const std::string rate = direct_text(*b, {"GSTRATE"});
            if (!head.empty() && !rate.empty()) rates[fold(head)] = number(rate);
        }
        // Skipped before the dates are compared, so a newer block without rates cannot displace an
        // older one that has them.
        if (rates.empty()) continue;
        const std::string date = direct_text(*c, {"APPLICABLEFROM"});
        // Dates are compared as text, which needs the year-first form: "20170701" sorts before
        // "20200401". An empty date sorts before any other, and on equal dates the later candidate
        // wins.
        if (!chosen || date >= chosen_date) {
            chosen = std::move(rates);
            chosen_date = date;
        }
    }
    if (!chosen) {
        std::string t = child_text(e, {"GSTRATE"});
        if (t.empty()) return std::nullopt;
        return number(t);
    }
    // Gives the first non-zero rate among alternative names of one head, so synonyms are not added
    // together.
    auto head = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (auto it = chosen->find(n); it != chosen->end() && it->second != 0) return it->second;
        return 0.0;
    };
    // The integrated rate is already the whole tax. With IGST 18, CGST 9 and SGST 9 the result is
    // 18, not 36; without IGST the two halves add up to 18.
    if (double igst = head({"igst", "integrated tax"}); igst != 0) return igst;
    double both = head({"cgst", "central tax"}) + head({"sgst/utgst", "sgst", "utgst", "state tax"});
    if (both != 0) return both;
    // Neither the integrated rate nor the halves gave anything: the highest remaining head counts,
    // or 0 when all are zero.
    double most = 0;
    for (const auto& [k, v] : *chosen) most = std::max(most, v);
    return most;
}

// Keeps the first eight digits and drops everything else: "8471.30.10" gives "84713010". Text
// without digits gives empty, which resolve_item_defaults may fill from a group.
std::string hsn_of(const Element& e) {
    const std::string t = child_text(e, {"HSNCODE", "GSTHSNNAME", "HSNMASTERNAME", "SACCODE", "HSN"});
    std::string digits;
    for (char c : t)
        if (c >= '0' && c <= '9' && digits.size() < 8) digits += c;
    return digits;
}

ItemRecord stock_item_record(const Element& e) {
    ItemRecord it;
    const std::string opening_text = child_text(e, {"OPENINGBALANCE"});
    const double qty = positive(number(opening_text));
    it.opening_stock = qty;
    it.unit = child_text(e, {"BASEUNITS"});
    if (it.unit.empty()) it.unit = unit_of(opening_text);
    it.name = element_name(e);
    std::string alias = direct_text(e, {"ALIAS"});
    if (alias.empty()) {
        std::vector<const Element*> lists;
        descendants_named(e, {"NAME.LIST"}, lists);
        // The name list can repeat the item's own name, so the first entry that differs by more
        // than case becomes the alias.
        const std::string own = fold(it.name);
        for (const Element* l : lists) {
            for (const Element* n : children_named(*l, {"NAME"})) {
                std::string t(text::trim(n->text));
                if (!t.empty() && fold(t) != own) {
                    alias = t;
                    break;
                }
            }
            if (!alias.empty()) break;
        }
    }
    it.alias = cut(alias, 120);
    it.hsn = hsn_of(e);
    it.gst_rate = gst_rate_of(e);
    std::vector<const Element*> batches;
    descendants_named(e, {"BATCHALLOCATIONS.LIST"}, batches);
    for (const Element* b : batches) {
        const std::string godown = direct_text(*b, {"GODOWNNAME"});
        const double bq = number(direct_text(*b, {"OPENINGBALANCE"}));
        const std::string bv = direct_text(*b, {"OPENINGVALUE"});
        // A batch needs a godown, and either a quantity or a written value; one with value but no
        // quantity is kept. Batches of the same godown stay separate entries.
        if (godown.empty() || (bq == 0 && bv.empty())) continue;
        it.godowns.push_back({cut(godown, 120), positive(bq), positive(number(bv))});
    }
    if (!it.godowns.empty()) it.godown = it.godowns.front().name;
    const std::string value_text = direct_text(e, {"OPENINGVALUE"});
    const std::string rate_text = direct_text(e, {"OPENINGRATE"});
    const double rate = positive(number(rate_text));
    // A written value wins, even "0"; otherwise 10 pieces at 25.50 give 255.00.
    it.opening_value = !value_text.empty() ? positive(number(value_text)) : round2(rate * qty);
    // Without a written rate the price is worked back from the value: 255.00 for 10 pieces gives
    // 25.50. The zero test avoids dividing by an empty stock.
    if (!rate_text.empty())
        it.purchase_price = rate;
    else
        it.purchase_price = qty != 0 ? it.opening_value / qty : 0.0;
    it.selling_price = 0.0;
    it.category = plain_text(direct_text(e, {"PARENT"}));
    return it;
}

// Call it once all stock groups are read. Rate and HSN are filled separately, each from the
// nearest group that has it: the rate may come from the item's group and the HSN from that group's
// parent. What the item states itself is not overwritten.
void resolve_item_defaults(ItemRecord& item, const std::map<std::string, StockGroupInfo>& groups,
                            std::optional<double> default_rate) {
    std::set<std::string> seen;
    std::string current = item.category;
    while ((!item.gst_rate || item.hsn.empty()) && !current.empty()) {
        const std::string key = fold(current);
        // Ends the climb when stock groups form a loop.
        if (!seen.insert(key).second) break;
        auto g = groups.find(key);
        if (g == groups.end()) break;
        if (!item.gst_rate && g->second.rate) item.gst_rate = g->second.rate;
        if (item.hsn.empty() && !g->second.hsn.empty()) item.hsn = g->second.hsn;
        current = g->second.parent;
    }
    // The default rate comes last, after the whole chain; the HSN has no such default and may stay
    // empty.
    if (!item.gst_rate && default_rate) item.gst_rate = default_rate;
    item.label = item.name + (item.alias.empty() ? "" : " (" + item.alias + ")");
}

std::optional<MasterRecord> master_from(const Element& e, const std::string& kind) {
    const std::string name = element_name(e);
    if (name.empty()) return std::nullopt;
    MasterRecord m;
    m.kind = kind;
    m.name = cut(name, 120);
    m.parent = cut(plain_text(direct_text(e, {"PARENT"})), 120);
    // The meaning of extra depends on the kind: the category for "costcentre", the additional
    // units for any other.
    m.extra = cut(kind == "costcentre" ? direct_text(e, {"CATEGORY"}) : direct_text(e, {"ADDITIONALUNITS"}), 120);
    m.label = kind + " " + m.name;
    return m;
}

}  // namespace vl::exchange::tally
