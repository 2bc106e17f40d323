/*
 * Checks a typed voucher as a whole and only then hands it to voucher_store, which does the
 * writing. save_voucher turns each typed line into a Kept record in signed paise, tests the
 * balance and the cash and bank rules over the set, and then rewrites an existing voucher or
 * inserts a new one. next_number proposes a number and also serves save_voucher when none was
 * typed. Saving over a voucher, deleting it and setting its rate each read its head first, because
 * source_type decides which of them is allowed.
 */
#include "accounting/vouchers/vouchers.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "accounting/chart/vocabulary.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "records/vouchers/voucher_store.h"

namespace vl::accounting {

namespace {

// Turns a failed lookup into an AccountingError, so next_number can read the prefix without a null
// check; save_voucher calls it for the check alone.
const VoucherTypeDef& need_type(std::string_view vtype) {
    if (const auto* t = voucher_type(vtype)) return *t;
    throw AccountingError("Choose a voucher type.");
}

Date need_date(std::string_view vdate) {
    // The whole field is the date: "2025-04-01 and more" is no date.
    vdate = text::trim(vdate);
    if (vdate.size() == 10)
        if (auto d = try_date(vdate)) return *d;
    throw AccountingError("Type a valid voucher date.");
}

// The digits at the end of a number without leading zeros ("" for none or all zeros).
std::string trailing_value(std::string_view number) {
    // Walks back from the end: "PMT/2025-26/0009" stops at the slash and gives "9", while a number
    // ending in a letter gives an empty text.
    size_t end = number.size(), start = end;
    while (start > 0 && number[start - 1] >= '0' && number[start - 1] <= '9') --start;
    std::string_view digits = number.substr(start, end - start);
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    return std::string(digits);
}

// Numbers kept as digit text, so a typed number of any length never overflows.
bool digits_less(const std::string& a, const std::string& b) {
    // Holds only for digits without leading zeros, as trailing_value returns them: the longer text
    // is then the larger number, so "9" sorts before "10", and equal lengths compare digit by
    // digit.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string digits_plus_one(std::string d) {
    // Adds one with a carry from the right, so "199" becomes "200". When all digits were 9 the
    // loop ends at -1 and a 1 goes in front: "99" becomes "100".
    int i = int(d.size()) - 1;
    for (; i >= 0; --i) {
        if (d[i] == '9') {
            d[i] = '0';
        } else {
            ++d[i];
            break;
        }
    }
    if (i < 0) d.insert(d.begin(), '1');
    return d;
}

int64_t amount_paise(const std::optional<double>& amount) {
    if (!amount) return 0;
    if (!std::isfinite(*amount)) throw AccountingError("Type debit and credit amounts as numbers.");
    // Tested before the conversion: 1e13 rupees are 1e15 paise, which int64_t holds with room to
    // spare for the totals.
    if (std::fabs(*amount) > 1e13) throw AccountingError("The amount is too large.");
    return paise(*amount);
}

std::string in_quotes(std::string_view s) { return "\"" + text::clip(s) + "\""; }

struct Kept {
    int64_t ledger;
    // Debit positive, credit negative; save_voucher keeps no line where this would be zero.
    int64_t signed_paise;
    std::string bill_type;  // empty: no allocation
    std::string bill_ref;
};

}  // namespace

std::string next_number(Db& db, int64_t cid, std::string_view vtype, std::string_view vdate) {
    const auto& type = need_type(vtype);
    const Date day = need_date(vdate);
    std::string best;
    // The range is the financial year around the date, so each type counts afresh every year. A
    // number without digits at its end gives an empty value and cannot become the best.
    for (const std::string& number : voucher_store::typed_numbers(db, cid, vtype, iso(fy_start(day)), iso(fy_end(day)))) {
        std::string value = trailing_value(number);
        if (digits_less(best, value)) best = std::move(value);
    }
    std::string next = digits_plus_one(best.empty() ? "0" : best);
    // Pads to four digits and never shortens: "10" becomes "0010", "12345" stays as it is.
    if (next.size() < 4) next.insert(0, 4 - next.size(), '0');
    return std::string(type.prefix) + "/" + fy_label(day) + "/" + next;
}

int64_t save_voucher(Db& db, int64_t cid, const VoucherInput& v) {
    need_type(v.vtype);
    const Date day = need_date(v.vdate);

    std::vector<Kept> kept;
    for (const auto& line : v.lines) {
        const bool has_amount = ((line.debit && *line.debit != 0) || (line.credit && *line.credit != 0));
        // A row with neither ledger nor amount is an unused row of the form and is skipped. A row
        // with only one of the two goes on and is refused below.
        if (!line.ledger && !has_amount) continue;
        const int64_t dr = amount_paise(line.debit);
        const int64_t cr = amount_paise(line.credit);
        if (dr < 0 || cr < 0) throw AccountingError("Debit and credit amounts cannot be negative.");
        if (!line.ledger) throw AccountingError("Choose a ledger on every line that has an amount.");
        // Refuses both sides filled and both sides empty in one test, after conversion, so an
        // amount that comes to zero paise counts as empty.
        if ((dr != 0) == (cr != 0))
            throw AccountingError("Each line needs either a debit or a credit amount (not both).");
        if (!db.query_one("SELECT 1 FROM acc_ledgers WHERE id = ? AND company_id = ?", {*line.ledger, cid}))
            throw AccountingError("A chosen ledger no longer exists.");
        // A debit of 250.00 is kept as 25000, a credit of 250.00 as -25000.
        Kept k{*line.ledger, dr - cr, "", ""};
        if (line.bill && !line.bill_type.empty()) {
            if (std::find(BILL_TYPES.begin(), BILL_TYPES.end(), line.bill_type) == BILL_TYPES.end())
                throw AccountingError("Choose Agst Ref, On Account or Advance for the bill.");
            std::string ref(text::cut_chars(text::trim(line.bill_ref), 120));
            // On Account is the one type that may go without a reference.
            if (ref.empty() && line.bill_type != "On Account")
                throw AccountingError("Type or choose the bill reference for " + in_quotes(line.bill_type) + ".");
            k.bill_type = line.bill_type;
            k.bill_ref = std::move(ref);
        }
        kept.push_back(std::move(k));
    }
    // Counts lines only: two debits pass here and fail the balance test below. As no kept line is
    // zero, equal totals then prove that both sides are present.
    if (kept.size() < 2) throw AccountingError("A voucher needs at least one debit and one credit line.");

    int64_t debit = 0, credit = 0;
    // Summed in whole paise, so the comparison is exact and needs no tolerance.
    for (const auto& k : kept) (k.signed_paise > 0 ? debit : credit) += std::llabs(k.signed_paise);
    if (debit != credit)
        throw AccountingError("Debit (" + thousands(double(debit) / 100) + ") and credit (" +
                              thousands(double(credit) / 100) + ") totals must be equal. Difference: " +
                              thousands(double(std::llabs(debit - credit)) / 100) + ".");

    if (v.vtype == "contra" || v.vtype == "payment" || v.vtype == "receipt") {
        const auto money = cash_bank_ids(db, cid);
        if (v.vtype == "contra") {
            // A contra needs all its lines on cash or bank ledgers; a payment or receipt needs
            // just one, on the proper side, and leaves its other lines free.
            for (const auto& k : kept)
                if (!money.count(k.ledger))
                    throw AccountingError("A Contra voucher only moves money between Cash and Bank ledgers.");
        } else {
            const bool payment = v.vtype == "payment";
            const bool ok = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
                return money.count(k.ledger) && (payment ? k.signed_paise < 0 : k.signed_paise > 0);
            });
            if (!ok)
                throw AccountingError(payment ? "A Payment voucher must credit a Cash or Bank ledger (the money paid out)."
                                              : "A Receipt voucher must debit a Cash or Bank ledger (the money received).");
        }
    }

    const std::string narration(text::cut_chars(text::trim(v.narration), 1000));
    std::string number(text::cut_chars(text::collapse_spaces(v.number), 60));
    const std::string mode(text::trim(v.mode));
    if (!mode.empty() && std::find(PAY_MODES.begin(), PAY_MODES.end(), mode) == PAY_MODES.end())
        throw AccountingError("Choose Cash, Cheque, NEFT, RTGS or UPI as the mode.");
    const std::string reference(text::cut_chars(text::collapse_spaces(v.reference), 60));
    const std::string vdate = iso(day);
    const std::string now = local_now();

    voucher_store::Voucher out;
    out.company_id = cid;
    out.vtype = v.vtype;
    out.vdate = vdate;
    out.narration = narration;
    out.mode = mode;
    out.reference = reference;
    out.created_by = v.user_id;
    out.updated_at = now;
    for (size_t i = 0; i < kept.size(); ++i) {
        const auto& k = kept[i];
        // One line goes out for each kept one, in the same order, so the index i stored in an
        // allocation points at its own line.
        out.lines.push_back({k.ledger, k.signed_paise, "", ""});
        if (!k.bill_type.empty())
            out.allocs.push_back({int64_t(i), k.ledger, k.bill_ref, k.bill_type,
                                  Money::from_paise(k.signed_paise).abs().decimal(), k.signed_paise > 0 ? 1 : -1});
    }
    if (v.voucher_id) {
        auto head = voucher_store::find_head(db, cid, *v.voucher_id);
        if (!head) throw AccountingError("That voucher no longer exists.");
        // A voucher with a source_type belongs to the bill that posted it, so typed changes are
        // refused before the rewrite.
        if (!head->source_type.empty())
            throw AccountingError("This voucher was posted from a bill. Change the bill instead.");
        out.id = *v.voucher_id;
        // An empty number keeps the one the voucher already has; next_number serves new vouchers
        // only.
        out.number = number.empty() ? head->number : number;
        voucher_store::rewrite(db, out);
        return out.id;
    }
    out.number = number.empty() ? next_number(db, cid, v.vtype, vdate) : number;
    return voucher_store::insert(db, out);
}

bool has_voucher(Db& db, int64_t cid, int64_t voucher_id) {
    return voucher_store::has(db, cid, voucher_id);
}

void delete_voucher(Db& db, int64_t cid, int64_t voucher_id) {
    auto head = voucher_store::find_head(db, cid, voucher_id);
    if (!head) throw AccountingError("That voucher no longer exists.");
    if (!head->source_type.empty())
        throw AccountingError("This voucher was posted from a bill. Delete or cancel the bill instead.");
    voucher_store::remove(db, cid, voucher_id);
}

void set_exchange_rate(Db& db, int64_t cid, int64_t voucher_id, double rate) {
    auto head = voucher_store::find_head(db, cid, voucher_id);
    if (!head || head->source_type.empty() || head->currency == "INR")
        throw AccountingError("Only foreign-currency vouchers posted from bills take an exchange rate here.");
    // Written as a negated range so that NaN, for which each comparison is false, is refused as
    // well.
    if (!(rate > 0 && rate <= 1000000)) throw AccountingError("Type an exchange rate greater than 0.");
    voucher_store::set_rate(db, cid, voucher_id, rounding::binary_to(rate, 6), local_now());
}

}  // namespace vl::accounting
