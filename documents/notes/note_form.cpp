// Tables written: gst_notes, gst_note_items and stock_movements, through
// records/notes.
#include "documents/notes/note_form.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/numcheck.h"
#include "core/money/rounding.h"
#include "core/numbering/numbering.h"
#include "documents/notes/note_sources.h"
#include "records/notes/note_store.h"
#include "records/stock/stock_movements.h"

namespace vl::notes {

namespace {

// The first entry is the side's default. parse_form matches these texts exactly, and its return
// limit compares with "Sales return" and "Purchase return" again as literals, so a reworded entry
// must be reworded there too or the limit stops applying.
constexpr std::array<std::string_view, 3> kSalesReasons = {"Sales return", "Rate difference", "Other"};
constexpr std::array<std::string_view, 3> kPurchaseReasons = {"Purchase return", "Rate difference", "Other"};

constexpr const char* kBadKind = "Choose a credit or debit note, and sales or purchase.";
constexpr const char* kBadDate = "Enter a valid note date.";
constexpr const char* kBadReason = "Choose a reason.";
constexpr const char* kBadSource = "Choose the original bill from the list.";
constexpr const char* kSourceMissing = "The original bill was not found.";
constexpr const char* kNoRate = "The original bill has no saved exchange rate. Save one on the invoice first.";
constexpr const char* kNoParty = "Enter the customer or supplier name.";
constexpr const char* kBadGstin = "GSTIN must be a valid 15-character GST number, or left blank.";
constexpr const char* kBadNumber = "A note number may use only letters, numbers and / - _ . (up to 80 characters).";
constexpr const char* kLinesIncomplete = "The item lines are incomplete. Reload the page and try again.";
constexpr const char* kNoDescription = "Every item line needs a description.";
constexpr const char* kNoLines = "Add at least one item to the note.";
constexpr const char* kNoFreeNumber = "Could not give the note a free number. Please try again.";

constexpr double kLimit = 1e12;

// Eighteen digits always fit an int64_t, whose largest value has nineteen, so a text that passes
// can go to std::stoll without overflow. Empty text, signs and spaces fail.
bool all_digits(std::string_view s) {
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string ascii_lower(std::string_view s) { return text::ascii_lower(s); }

std::string number_taken(const std::string& number) { return "Note number " + number + " is already used."; }

// A typed number: commas dropped, blank as 0; none when it is not a number.
std::optional<double> typed_number(const std::string& raw) {
    std::string t;
    // Commas go wherever they stand, so "1,25,000" reads as 125000. A blank rate or GST % becomes
    // a valid 0, while a blank quantity is refused later by the more-than-zero check.
    for (char c : raw)
        if (c != ',') t += c;
    t = std::string(text::trim(t));
    if (t.empty()) return 0.0;
    auto d = Decimal::parse(t);
    if (!d) return std::nullopt;
    return d->to_double();
}

// The finite test is needed for NaN, which compares false with both zero and the limit and would
// otherwise pass the range checks.
bool out_of_range(double v) { return !std::isfinite(v) || std::fabs(v) > kLimit; }

}  // namespace

// Any side but "purchase" gets the sales reasons, so parse_form checks the side first.
const std::array<std::string_view, 3>& reasons(std::string_view side) {
    return side == "purchase" ? kPurchaseReasons : kSalesReasons;
}

bool source_allowed(std::string_view side, std::string_view kind) {
    if (side == "sales") return kind == "invoice" || kind == "sales_bill";
    if (side == "purchase") return kind == "purchase_entry";
    return false;
}

// ---------------------------------------------------------------- numbers

std::string suggest_number(Db& db, const Row& company, std::string_view note_type, std::string_view iso_day) {
    std::string short_name;
    for (const auto& s : bill_numbers::SERIES) {
        short_name = bill_numbers::short_name(company, s.name);
        if (!short_name.empty()) break;
    }
    const std::string code = note_type == "debit" ? "DN" : "CN";
    const std::string fy = bill_numbers::financial_year(iso_day);
    // The pattern a stored number must fit, part by part and in lower case. Short name "ABC" gives
    // abc, cn, an open slot and 26-27, with digits_at 2; without a short name the slot is at 1.
    std::vector<std::string> want;
    if (!short_name.empty()) want.push_back(ascii_lower(short_name));
    want.push_back(ascii_lower(code));
    const size_t digits_at = want.size();
    want.push_back("");
    want.push_back(ascii_lower(fy));

    int64_t highest = 0;
    for (const auto& number : note_store::numbers_of_type(db, company.i("id"), note_type)) {
        std::vector<std::string> parts;
        size_t start = 0;
        for (size_t at; (at = number.find('/', start)) != std::string::npos; start = at + 1)
            parts.push_back(number.substr(start, at - start));
        parts.push_back(number.substr(start));
        if (parts.size() != want.size()) continue;
        bool fits = true;
        for (size_t i = 0; i < parts.size() && fits; ++i) {
            // At most nine digits keeps std::stoll in range; a longer counter is passed over.
            // Leading zeros are accepted: 007 counts as 7.
            if (i == digits_at)
                fits = !parts[i].empty() && parts[i].size() <= 9 &&
                       std::all_of(parts[i].begin(), parts[i].end(), [](char c) { return c >= '0' && c <= '9'; });
            else
                fits = ascii_lower(parts[i]) == want[i];
        }
        // The financial year is part of the match, so the counter starts again at 1 each year.
        // With CN/3/26-27 and cn/7/26-27 stored, the next is CN/8/26-27; gaps below the highest
        // are not refilled.
        if (fits) highest = std::max<int64_t>(highest, std::stoll(parts[digits_at]));
    }
    std::string out = short_name.empty() ? "" : short_name + "/";
    return out + code + "/" + std::to_string(highest + 1) + "/" + fy;
}

// ---------------------------------------------------------------- the form

std::string Posted::f(const std::string& name) const {
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
}

const std::vector<std::string>& Posted::list(const std::string& name) const {
    // One shared empty list lets the method return a reference even for a name the form did not
    // send.
    static const std::vector<std::string> none;
    auto it = lists.find(name);
    return it == lists.end() ? none : it->second;
}

// Settles the kind of note first, then the amended bill, the party and the number, because the
// lines need the export flag, the party's state and the bill's items. It only reads the database,
// so its answers on used numbers and earlier returns hold just as long as the caller's
// transaction; save_note opens that before calling.
records::Note parse_form(Db& db, const Row& company, const Posted& posted) {
    const int64_t company_id = company.i("id");
    records::Note n;

    n.note_type = posted.f("note_type");
    n.side = posted.f("side");
    if ((n.note_type != "credit" && n.note_type != "debit") || (n.side != "sales" && n.side != "purchase"))
        throw UserError(kBadKind);
    n.note_date = std::string(text::trim(posted.f("note_date")));
    if (!bill_numbers::parse_day(n.note_date)) throw UserError(kBadDate);
    n.reason = posted.f("reason");
    const auto& side_reasons = reasons(n.side);
    if (std::find(side_reasons.begin(), side_reasons.end(), n.reason) == side_reasons.end()) throw UserError(kBadReason);
    n.notes = std::string(text::cut_chars(text::collapse_spaces(posted.f("notes")), 1000));

    std::optional<SourceBill> bill;
    // A source is "kind:id", such as "invoice:42", as bill_choices builds it. Blank means a note
    // without an original bill, which then has no return limit either.
    const std::string source = std::string(text::trim(posted.f("source")));
    if (!source.empty()) {
        const size_t colon = source.find(':');
        const std::string kind = colon == std::string::npos ? source : source.substr(0, colon);
        const std::string id = colon == std::string::npos ? "" : source.substr(colon + 1);
        // Without a colon the id is empty and fails here. The side check stops a sales note from
        // amending a purchase, and the digit check guards the std::stoll below.
        if (!source_allowed(n.side, kind) || !all_digits(id)) throw UserError(kBadSource);
        bill = source_bill(db, company_id, kind, std::stoll(id));
        if (!bill) throw UserError(kSourceMissing);
        if (bill->currency != "INR" && !bill->rate) throw UserError(kNoRate);
        n.source_type = bill->kind;
        n.source_id = bill->id;
        n.original_no = bill->number;
        n.original_date = bill->date;
        n.currency = bill->currency;
        if (bill->rate) n.exchange_rate = Decimal::from_double(*bill->rate);
        n.export_note = bill->is_export;
        n.customer_id = bill->customer_id;
        n.supplier_id = bill->supplier_id;
    }

    // Party name, GSTIN, state and address come from the form even when a bill is amended; of the
    // party, the bill gives only the customer or supplier id.
    n.party_name = std::string(text::cut_chars(text::collapse_spaces(posted.f("party_name")), 120));
    if (n.party_name.empty()) throw UserError(kNoParty);
    n.party_gstin = text::ascii_upper(text::collapse_spaces(posted.f("party_gstin")));
    if (!n.party_gstin.empty() && !gst_codes::gstin_format_ok(n.party_gstin)) throw UserError(kBadGstin);
    n.party_state = std::string(text::cut_chars(text::collapse_spaces(posted.f("party_state")), 120));
    n.party_address = std::string(text::cut_chars(text::trim(posted.f("party_address")), 1000));

    n.note_no = text::collapse_spaces(posted.f("note_no"));
    if (!n.note_no.empty()) {
        if (!bill_numbers::number_ok(n.note_no)) throw UserError(kBadNumber);
        if (!bill_numbers::number_names_a_file(n.note_no)) throw UserError(bill_numbers::kNumberNamesNoFile);
        if (note_store::number_used(db, company_id, n.note_type, n.side, n.note_no)) throw UserError(number_taken(n.note_no));
    }

    // CGST and SGST apply only when the seller's and the party's state match, ignoring case, and
    // the note is not an export note. A blank party state is taken from the first two characters
    // of the GSTIN. If either state stays unknown, the note falls to IGST.
    const std::string seller = text::casefold(text::trim(company.s("gst_state")));
    std::string buyer = text::casefold(n.party_state);
    if (buyer.empty() && n.party_gstin.size() >= 2) buyer = text::casefold(gst_codes::state_name(n.party_gstin.substr(0, 2)));
    const bool intra = !seller.empty() && seller == buyer;
    const bool all_igst = n.export_note || !intra;

    // The lists are parallel: index i is the same line in each. Their sizes are compared before
    // the loop indexes them, so the form must send an entry for every line, blank where nothing
    // was typed.
    const auto& descriptions = posted.list("description");
    for (const char* name : {"hsn_code", "quantity", "unit", "rate", "gst_rate", "product_id"})
        if (posted.list(name).size() != descriptions.size()) throw UserError(kLinesIncomplete);

    for (size_t i = 0; i < descriptions.size(); ++i) {
        const std::string description = text::collapse_spaces(descriptions[i]);
        const std::string raw_qty = std::string(text::trim(posted.list("quantity")[i]));
        const std::string raw_rate = std::string(text::trim(posted.list("rate")[i]));
        // A row counts as unused when description, quantity and rate are all blank; a unit, HSN
        // code or GST % left in it does not keep it.
        if (description.empty() && raw_qty.empty() && raw_rate.empty()) continue;
        if (description.empty()) throw UserError(kNoDescription);
        auto qty = typed_number(raw_qty);
        if (!qty) throw UserError("Quantity must be a number.");
        // Tested at three decimals, so 0.0004 rounds to 0 and is refused while 0.001 passes. The
        // line itself keeps the unrounded quantity.
        if (rounding::binary_to(*qty, 3) <= 0 || out_of_range(*qty)) throw UserError("Quantity must be more than zero.");
        auto rate = typed_number(raw_rate);
        if (!rate) throw UserError("Rate must be a number.");
        if (*rate < 0 || out_of_range(*rate)) throw UserError("Rate must be zero or more.");
        auto gst = typed_number(posted.list("gst_rate")[i]);
        if (!gst) throw UserError("GST % must be a number.");
        if (*gst < 0 || out_of_range(*gst)) throw UserError("GST % must be zero or more.");
        if (*gst > 100) throw UserError("GST % must be between 0 and 100.");
        numcheck::guard(*qty, *rate, "Item " + description);

        records::NoteLine item;
        item.quantity = *qty;
        item.rate = Decimal::from_double(*rate);
        item.gst_rate = *gst;
        const double taxable = numcheck::amount(*qty, *rate);
        item.taxable = Decimal::from_double(taxable);
        // The tax of a note is the double product rounded as the books read
        // it back (ties to even), not the half-up of the bill lines.
        const double tax = rounding::binary_to(taxable * *gst / 100.0, 2);
        if (all_igst) {
            item.igst = Decimal::from_double(tax);
        } else {
            // CGST is rounded and SGST takes the remainder, so the two add up to the tax. A tax of
            // 0.25 halves to 0.125, which ties to even as 0.12 and leaves 0.13 for SGST; rounding
            // both halves would give only 0.24.
            const double cgst = rounding::binary_to(tax / 2, 2);
            item.cgst = Decimal::from_double(cgst);
            item.sgst = Decimal::from_double(rounding::binary_to(tax - cgst, 2));
        }

        const std::string raw_product = std::string(text::trim(posted.list("product_id")[i]));
        // An all-digit id must name a product of the company. Other text counts as no choice, and
        // the product is looked for by description: first among the bill's lines, where the first
        // match with a product wins, then among the company's products. The line may end up
        // without one.
        if (all_digits(raw_product)) {
            const int64_t pid = std::stoll(raw_product);
            if (!product_exists(db, company_id, pid)) throw UserError(stock::kProductGone);
            item.product_id = pid;
        } else {
            if (bill) {
                const std::string folded = text::casefold(description);
                for (const auto& it : bill->items)
                    if (it.product_id && text::casefold(text::collapse_spaces(it.description)) == folded) {
                        item.product_id = it.product_id;
                        break;
                    }
            }
            if (!item.product_id) item.product_id = product_named(db, company_id, description);
        }
        item.description = std::string(text::cut_chars(description, 300));
        item.hsn_code = std::string(text::cut_chars(text::trim(posted.list("hsn_code")[i]), 20));
        item.unit = std::string(text::cut_chars(text::trim(posted.list("unit")[i]), 20));
        n.lines.push_back(std::move(item));
    }
    if (n.lines.empty()) throw UserError(kNoLines);
    numcheck::guard_total(Number(n.total().to_double()), "The note total", Number(bill ? bill->rate : std::nullopt));

    // What may still come back against the amended bill: its quantities per
    // description, less what earlier return notes against it took back.
    if (bill && (n.reason == "Sales return" || n.reason == "Purchase return")) {
        // Counts per folded description, not per line. Bill lines of 6 and 4 with 3 returned
        // earlier leave 7; a note with lines of 5 and 3 asks for 8 and is refused with "only 7" in
        // the sentence.
        std::map<std::string, Decimal> allowance;
        for (const auto& it : bill->items)
            allowance[text::casefold(text::collapse_spaces(it.description))] += Decimal::from_double(it.quantity);
        // These descriptions are used as keys just as they come, so they must already be folded
        // the way the bill's are above, or earlier returns would not reduce the allowance.
        for (const auto& [desc, qty] : note_store::returned_before(db, company_id, n.source_type, n.source_id))
            allowance[desc] -= qty;
        const Decimal tolerance = Decimal::from_parts(1, -9);
        std::map<std::string, Decimal> asked;
        for (const auto& item : n.lines) {
            const std::string key = text::casefold(item.description);
            auto limit = allowance.find(key);
            if (limit == allowance.end()) continue;
            // Summed over the note's lines so far, so a return split over several lines cannot
            // pass the limit.
            Decimal& sum = asked[key];
            sum += Decimal::from_double(item.quantity);
            if (sum > limit->second + tolerance) {
                const Decimal remaining = limit->second.sign() < 0 ? Decimal() : limit->second;
                throw UserError(text::clip(item.description) + ": only " + num(remaining.to_double()) +
                                " can still be returned against " + text::clip(n.original_no) + ".");
            }
        }
    }
    return n;
}

// ---------------------------------------------------------------- the save

int64_t save_note(Db& db, const Row& company, const Posted& posted, int64_t user_id) {
    const int64_t company_id = company.i("id");
    // Begun before the first read: the return limit, the stock check and the
    // numbers in use all hold until the commit.
    Transaction tx(db, Transaction::Immediate);
    records::Note draft = parse_form(db, company, posted);
    draft.created_by = user_id;
    const bool typed = !draft.note_no.empty();

    int64_t id = 0;
    // id stays 0 until an insert succeeds. Each round starts from a fresh copy of the draft and
    // works out an automatic number anew from the note's own date, so a note dated in another
    // financial year joins that year's series.
    for (int attempt = 0; attempt < 5 && id == 0; ++attempt) {
        records::Note n = draft;
        if (!typed) n.note_no = suggest_number(db, company, n.note_type, n.note_date);
        try {
            // The inner transaction undoes a failed attempt on its own while tx stays open for the
            // next round. Its commit is not final: the note lasts only once tx commits below.
            Transaction one(db);
            id = note_store::create(db, company_id, n);
            one.commit();
        } catch (const DbError& e) {
            // Only a constraint failure is read as a clash of numbers; another database error
            // leaves the method with tx uncommitted. A typed number is not tried again, since the
            // same number would clash again.
            if (!e.constraint()) throw;
            id = 0;
            if (typed) throw UserError(number_taken(n.note_no));
        }
    }
    if (id == 0) throw UserError(kNoFreeNumber);
    tx.commit();
    return id;
}

}  // namespace vl::notes
