// A candidate kept as JSON in the review state between requests, and the
// steps of the review that need no database: the form's edits, the check,
// the status, the closing note and the numbers as the page writes them.
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "exchange/workbooks/cells.h"
#include "exchange/workbooks/import/invoice_import.h"
#include "exchange/workbooks/upload/upload.h"
#include "exchange/workbooks/workbook.h"

namespace nlohmann {
// Writes an absent value as null and reads null back as absent, which lets the field lists below
// hold optional members like plain ones.
template <class T>
struct adl_serializer<std::optional<T>> {
    static void to_json(json& j, const std::optional<T>& v) {
        if (v)
            j = *v;
        else
            j = nullptr;
    }
    static void from_json(const json& j, std::optional<T>& v) {
        if (j.is_null())
            v.reset();
        else
            v = j.get<T>();
    }
};
// The review state keeps an amount as the double it has always held.
template <>
struct adl_serializer<vl::Money> {
    static void to_json(json& j, const vl::Money& m) { j = m.to_double(); }
    static void from_json(const json& j, vl::Money& m) {
        const double v = j.get<double>();
        // A value that is not finite or is beyond the limit, compared in hundredths, leaves the
        // amount as it was instead of throwing.
        if (std::isfinite(v) && std::fabs(v) * 100 <= double(vl::Money::kLimit)) m = vl::rounding::binary(v);
    }
};
}  // namespace nlohmann

namespace vl::workbooks {

// In these types a key absent from the JSON takes the value of a default-constructed object, so a
// state with fewer fields still loads. The member names are the keys: renaming one drops its value
// from states already kept.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ItemRow, name, hsn, quantity, unit, rate, amount, gst_rate,
                                                discount_percent, discount_amount, no_description)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Charge, label, kind, amount, percent, on)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PackingLine, marks, kind, description, bundles, net, gross, packages)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(PackingList, net, gross, packages, bundles, lines, notes, default_kind)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(CheckedLine, name, hsn, unit, quantity, rate, gst_rate,
                                                discount_percent, line_percent, gross, taxable, cgst, sgst, igst,
                                                amount, charge)

#define INVOICE_FIELDS(X)                                                                                          \
    X(number) X(date) X(party) X(gstin) X(address) X(state) X(country) X(currency) X(items) X(charges)           \
    X(sheet_totals) X(problems) X(hint) X(consignee_name) X(consignee_address) X(consignee_country) X(buyer_name) \
    X(buyer_address) X(buyer_country) X(buyer_same) X(buyer_box) X(consignee_box) X(exporter_name)                \
    X(exporter_address) X(iec) X(ship_to) X(ship_name) X(ship_address) X(ship_country) X(order_no) X(order_date)  \
    X(country_origin) X(country_destination) X(pre_carriage) X(place_of_receipt) X(vessel) X(port_of_loading)     \
    X(port_of_discharge) X(place_of_delivery) X(terms) X(other_reference) X(payment_terms) X(export_layout)       \
    X(marks) X(packages) X(notes) X(net_wt) X(gross_wt) X(words) X(words_total) X(file) X(sheet) X(fatal)         \
    X(packing) X(packages_total) X(kind) X(gstin_valid) X(same_state) X(bill_discount) X(bill_discount_percent)   \
    X(lines) X(goods) X(taxable) X(cgst) X(sgst) X(igst) X(tax) X(freight) X(insurance) X(other) X(discount)     \
    X(calc_total) X(calc_round) X(file_total) X(match) X(difference) X(keep) X(total) X(gross) X(round_off)       \
    X(duplicate) X(errors) X(warnings)

nlohmann::json candidate_json(const Candidate& c) {
    // INVOICE_FIELDS drives both the writing here and the reading in candidate_from_json. A new
    // invoice member survives between requests only once it is added to that list.
    nlohmann::json inv = nlohmann::json::object();
#define PUT(f) inv[#f] = c.inv.f;
    INVOICE_FIELDS(PUT)
#undef PUT
    nlohmann::json j = {{"inv", inv}, {"skip", c.skip}, {"source_file", c.source_file}};
    j["skip_default"] = c.skip_default;
    // Kept as a two-element array such as ["invoice", 12], or null when there is no earlier row.
    // The reader checks for exactly this shape.
    j["reimport"] = c.reimport ? nlohmann::json::array({c.reimport->first, c.reimport->second}) : nlohmann::json();
    return j;
}

Candidate candidate_from_json(const nlohmann::json& j) {
    Candidate c;
    // A state that is not an object gives a default candidate rather than an error.
    if (!j.is_object()) return c;
    if (auto it = j.find("inv"); it != j.end() && it->is_object()) {
        const auto& inv = *it;
// Each field has its own try, so a value of the wrong type costs that field alone and the rest
// still load. Null is passed over, leaving the member at its default.
#define TAKE(f)                                                       \
    if (auto f_ = inv.find(#f); f_ != inv.end() && !f_->is_null()) { \
        try {                                                         \
            f_->get_to(c.inv.f);                                      \
        } catch (const nlohmann::json::exception&) {                  \
        }                                                             \
    }
        INVOICE_FIELDS(TAKE)
#undef TAKE
    }
    c.skip = j.value("skip", false);
    c.source_file = j.value("source_file", std::string());
    if (auto it = j.find("skip_default"); it != j.end() && it->is_boolean()) c.skip_default = it->get<bool>();
    // The size is tested before the elements are touched, and both types before they are read, so
    // a malformed pair simply means no re-import.
    if (auto it = j.find("reimport"); it != j.end() && it->is_array() && it->size() == 2 && (*it)[0].is_string() &&
                                      (*it)[1].is_number_integer())
        c.reimport = std::make_pair((*it)[0].get<std::string>(), (*it)[1].get<int64_t>());
    return c;
}

std::string status_of(const Candidate& c) {
    // Duplicate is tested before errors because check_all can give one candidate both the flag and
    // an error, and it should then read "duplicate", not "skipped".
    if (c.inv.duplicate) return "duplicate";
    if (!c.inv.errors.empty()) return "skipped";
    if (c.reimport) return "update";
    return "ready";
}

namespace {

// Saved numbers are kept trimmed and case-folded, so lookups must go through this too: " INV-7 "
// and "inv-7" are the same number.
std::string key_of(std::string_view number) { return text::casefold(text::trim(number)); }

std::optional<double> number_of(const std::optional<std::string>& s) {
    // A blank box gives no value rather than 0, so that callers can tell a cleared field from a
    // typed zero.
    if (!s || text::trim(*s).empty()) return std::nullopt;
    return number(Cell(*s));
}

std::string trimmed(const std::optional<std::string>& s) { return s ? std::string(text::trim(*s)) : std::string(); }

// A box of several lines as a browser sends it ("\r\n" between lines), with
// "\n" between them as the workbook reader gives them.
std::string box_text(const std::optional<std::string>& s) {
    const std::string t = trimmed(s);
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        // A "\r" before "\n" is dropped and the "\n" copied on the next turn, while a lone "\r"
        // becomes "\n". So "a\r\nb" and "a\rb" both give "a\nb".
        if (t[i] != '\r') {
            out += t[i];
        } else if (i + 1 >= t.size() || t[i + 1] != '\n') {
            out += '\n';
        }
    }
    return out;
}

std::string stem_of(const std::string& file) {
    std::string base = base_name(file);
    const auto dot = base.rfind('.');
    // Only the last extension goes: "march.v2.xlsx" gives "march.v2". A name whose only dot comes
    // first, such as ".xlsx", is kept whole, as cutting it would leave nothing.
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return base;
}

}  // namespace

// Field names are built from the candidate's position, as in "c0_number", so the list must be in
// the same order as when the page was drawn.
void apply_edits(std::vector<Candidate>& candidates, const FormField& form) {
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string p = "c" + std::to_string(i) + "_";
        auto f = [&](const std::string& name) { return form(p + name); };
        // An absent number field means that the form did not carry this candidate, which is then
        // left untouched. When the field is there, even empty, most other fields are overwritten,
        // an absent one counting as empty.
        if (!f("number")) continue;
        Candidate& c = candidates[i];
        InvoiceRecord& inv = c.inv;
        const auto skip = f("skip");
        // An absent or empty field means not skipped, so an earlier skip is cleared unless the
        // form sends it again.
        c.skip = skip && !skip->empty();
        inv.number = trimmed(f("number"));
        inv.party = trimmed(f("party"));
        inv.gstin = trimmed(f("gstin"));
        inv.address = box_text(f("address"));
        inv.state = trimmed(f("state"));
        inv.country = trimmed(f("country"));
        inv.date = trimmed(f("date"));
        inv.currency = cut(upper(trimmed(f("currency"))), 5);
        for (const char* field : SHIP_FIELDS) {
            const auto v = f(std::string("ship_") + field);
            // Unlike the fields above, an absent shipping field keeps its present value; one sent
            // empty clears it. A name added to SHIP_FIELDS needs its own branch below, or its
            // edits are dropped.
            if (!v) continue;
            const std::string value = cut(text::trim(*v), 200);
            const std::string name = field;
            if (name == "terms") inv.terms = value;
            else if (name == "country_origin") inv.country_origin = value;
            else if (name == "country_destination") inv.country_destination = value;
            else if (name == "place_of_receipt") inv.place_of_receipt = value;
            else if (name == "vessel") inv.vessel = value;
            else if (name == "port_of_loading") inv.port_of_loading = value;
            else if (name == "port_of_discharge") inv.port_of_discharge = value;
            else if (name == "place_of_delivery") inv.place_of_delivery = value;
            else if (name == "other_reference") inv.other_reference = value;
            else if (name == "order_no") inv.order_no = value;
        }
        const std::string kind = trimmed(f("kind"));
        // Any other answer is stored as an empty kind, so the field holds "export", "domestic" or
        // nothing.
        inv.kind = kind == "export" || kind == "domestic" ? kind : std::string();
        // A blank total removes the entry rather than storing 0, so no stated total is left
        // behind.
        if (auto total = number_of(f("total")))
            inv.sheet_totals["grand"] = *total;
        else
            inv.sheet_totals.erase("grand");
        // The page edits the charges, not the tax a row levied on one of
        // them: that stays as the file stated it, and a charge keeps the
        // file's label ("Freight Charges"), which names it where it is taxed.
        std::map<std::string, std::string> labels;
        // The labels must be collected before the next step erases their charges. The first charge
        // of a kind gives the label, and a charge without a kind counts as "other".
        for (const auto& ch : inv.charges) labels.try_emplace(ch.kind.empty() ? "other" : ch.kind, ch.label);
        std::erase_if(inv.charges, [](const Charge& ch) { return ch.kind != "tax"; });
        const std::pair<const char*, const char*> kinds[] = {
            {"freight", "Freight"}, {"insurance", "Insurance"}, {"other", "Other charges"}};
        // Each kind comes back as at most one charge, so two freight charges in the file become
        // the single figure from the form. A blank or zero box adds nothing, which is how a charge
        // is removed.
        for (const auto& [k, label] : kinds)
            if (auto v = number_of(f(std::string("charge_") + k)); v && *v != 0) {
                auto kept = labels.find(k);
                inv.charges.push_back(
                    {kept != labels.end() && !kept->second.empty() ? kept->second : label, k, *v, std::nullopt, ""});
            }
        const auto pct = number_of(f("charge_discount_pct"));
        const auto amount = number_of(f("charge_discount"));
        // Percent and amount go into one discount charge. With 5 in the percent box and the amount
        // blank, it gets amount 0.0 and percent 5; with both blank or zero there is no discount.
        if ((pct && *pct != 0) || (amount && *amount != 0)) {
            Charge d{"Discount", "discount", amount.value_or(0.0), std::nullopt, ""};
            if (pct && *pct != 0) d.percent = *pct;
            inv.charges.push_back(d);
        }
        inv.keep = f("keep").value_or("file");
        int64_t n = 0;
        // A count that is absent or not a whole number reads as 0, and the invoice then ends up
        // with no items.
        if (auto count = f("n")) n = text::whole_number(text::trim(*count)).value_or(0);
        std::vector<ItemRow> items;
        // The fixed cap bounds the loop whatever count the form sends. A row without a name is
        // passed over and the numbering goes on, so gaps left by removed rows do no harm.
        for (int64_t j = 0; j < n && j < 100000; ++j) {
            const std::string q = std::to_string(j) + "_";
            const std::string name(text::trim(f(q + "name").value_or("")));
            if (name.empty()) continue;
            // Rows are built afresh from the form and replace the old list as a whole, so an item
            // member that is not read here returns to its default.
            ItemRow row;
            row.name = name;
            // Keeps the first eight digits and drops everything else: "84.71-30" gives "847130".
            for (char ch : f(q + "hsn").value_or(""))
                if (ch >= '0' && ch <= '9' && row.hsn.size() < 8) row.hsn += ch;
            row.quantity = number_of(f(q + "qty"));
            row.rate = number_of(f(q + "rate"));
            row.amount = number_of(f(q + "amount"));
            row.gst_rate = number_of(f(q + "gst"));
            row.unit = cut(trimmed(f(q + "unit")), 20);
            row.discount_percent = number_of(f(q + "disc")).value_or(0.0);
            // A discount the file wrote as an amount stays one, so that the
            // line is saved with the discount the page showed.
            if (auto amount = number_of(f(q + "disc_amt")); amount && *amount != 0)
                row.discount_amount = std::abs(*amount);
            items.push_back(std::move(row));
        }
        inv.items = std::move(items);
        inv.hint.clear();
    }
}

// Works through the candidates in list order, each one seeing the numbers claimed by those before
// it. Of two new candidates with the same number, the first acceptable one gets it.
void check_all(std::vector<Candidate>& candidates, const std::string& own_gstin, const std::string& own_state,
               const std::set<std::string>& existing, const ImportedNumbers& imported) {
    // Numbers from an earlier workbook import are taken out again, so that they are matched as
    // re-imports below instead of counting as taken.
    std::set<std::string> seen = existing;
    for (const auto& [k, id] : imported.invoices) seen.erase(k);
    for (const auto& [k, id] : imported.bills) seen.erase(k);
    for (auto& c : candidates) {
        InvoiceRecord& inv = c.inv;
        // An invoice with items but no number is named after its file. With "march" taken and
        // sheet "Sheet2", it tries "march Sheet2", then "march (2)", "march (3)" and so on, the
        // counter leaving the sheet name out. A name that an earlier import saved is not in
        // `seen`, so the same file read again can get its old number back.
        if (!inv.items.empty() && text::trim(inv.number).empty()) {
            std::string stem = stem_of(inv.file);
            if (text::trim(stem).empty()) stem = "Imported invoice";
            std::string number = stem;
            if (seen.count(key_of(stem)) && !inv.sheet.empty()) number = stem + " " + inv.sheet;
            for (int counter = 2; seen.count(key_of(number)); ++counter)
                number = stem + " (" + std::to_string(counter) + ")";
            inv.number = cut(number, 100);
        }
        // The callback answers for saved numbers and for those of earlier candidates alike. It
        // must run after the naming above, so that a made-up number is checked as well.
        validate(inv, own_gstin, own_state, [&](const std::string& n) { return seen.count(key_of(n)) > 0; });
        const std::string key = key_of(inv.number);
        // Cleared on every check, because the candidate may carry a match from before its number
        // was edited. The invoices are searched first, so a number found in both tables updates
        // the invoice.
        c.reimport.reset();
        if (inv.errors.empty()) {
            if (auto it = imported.invoices.find(key); it != imported.invoices.end())
                c.reimport = std::make_pair(std::string("invoice"), it->second);
            else if (auto b = imported.bills.find(key); b != imported.bills.end())
                c.reimport = std::make_pair(std::string("bill"), b->second);
        }
        // Only an export invoice may update an earlier row. The flag makes status_of answer
        // "duplicate", and the error keeps the number from being claimed below.
        if (c.reimport && inv.kind != "export") {
            c.reimport.reset();
            inv.duplicate = true;
            inv.errors.push_back("A bill numbered " + text::clip(inv.number) +
                                 " is already saved: this one will be skipped.");
        }
        // A skipped or faulty candidate does not claim its number, so a later one with the same
        // number can still be taken.
        if (!key.empty() && !c.skip && inv.errors.empty()) seen.insert(key);
        // This tests whether a default has been set, not whether it is true: a stored false stays
        // false on later checks.
        if ((!inv.errors.empty() || inv.duplicate) && !c.skip_default) c.skip_default = true;
    }
}

std::string skipped_note(const std::vector<Candidate>& candidates, int64_t extra_dupes, const Say& say) {
    std::vector<std::string> labels;
    int64_t dupes = extra_dupes;
    for (const auto& c : candidates) {
        // Duplicates are only counted. They leave the loop here, so their errors do not also list
        // the file by name.
        if (c.inv.duplicate) {
            ++dupes;
            continue;
        }
        if (c.inv.errors.empty()) continue;
        std::string label = base_name(c.inv.file);
        // The sheet is added only when it tells more than the file does, as in "book.xlsx /
        // March". Equal labels are listed once, even when several invoices on a sheet have errors.
        if (!c.inv.sheet.empty() && c.inv.sheet != c.inv.file) label += " / " + c.inv.sheet;
        if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
    }
    return workbooks::skipped_note(labels, dupes, "{count} already saved (same invoice number) skipped", say);
}

std::string indian(double value, int places) {
    if (!std::isfinite(value)) return "0.00";
    // The sign is taken off before grouping and put back afterwards, so that it is not counted as
    // a digit: -1234567.5 gives "-12,34,567.50".
    std::string plain = format_fixed(std::fabs(value), places);
    std::string out = (value < 0 ? "-" : "") + group_digits(plain, DigitGroups::indian);
    // At three places 1.500 becomes "1.5" and 2.000 becomes "2". The decimal point stops the loop,
    // so zeros of the whole part stay.
    if (places == 3 && out.find('.') != std::string::npos) {
        while (out.back() == '0') out.pop_back();
        if (out.back() == '.') out.pop_back();
    }
    return out;
}

std::string payment_terms_for(const std::string& company_default, const InvoiceRecord& inv) {
    std::string terms = text::collapse_spaces(text::trim(inv.payment_terms));
    // The search ignores case and steps past each replacement. The text shrinks by one character
    // each time, so its size is read again on every turn: "d.a. 60 days" becomes "D.A 60 days".
    for (size_t at = 0; at + 4 <= terms.size();) {
        if (text::ascii_lower(terms.substr(at, 4)) == "d.a.") {
            terms.replace(at, 4, "D.A");
            at += 3;
        } else {
            ++at;
        }
    }
    if (!terms.empty()) return std::string(text::cut_chars(terms, 120));
    // The company's default is only trimmed; the rewriting and the 120-character cut apply to the
    // file's own terms.
    const std::string fallback(text::trim(company_default));
    return fallback.empty() ? "D.A" : fallback;
}

}  // namespace vl::workbooks
