/*
 * Turns one bank statement line into one proposed entry. The line's text is cut into name tokens
 * and a learned-pattern key, then take_booked and separate rule chains for deposits and
 * withdrawals are tried from top to bottom, and the first rule that fits returns. The Books are
 * shared state: a match by amount, a remittance with its invoice or a Bank Book entry is used up
 * in them, so the lines of a statement have to go through the same Books one after another.
 * refusal checks an entry against the Books before a bill, purchase or invoice may turn green, and
 * names_party is a stricter test of the name on an entry already chosen.
 */
#include "accounting/bank/suggest/suggest.h"

#include <algorithm>
#include <cstdlib>

#include "accounting/bank/suggest/words.h"
#include "core/base/text_norm.h"

namespace vl::accounting::bank {

// The first of each pair is the key that suggest writes and refusal branches on, the second its
// label. A key added here without a branch in refusal would pass is_action and still be turned
// down by refusal's last sentence.
const std::vector<std::pair<std::string_view, std::string_view>> ACTIONS = {
    {"receipt", "Receipt against a bill"},
    {"fx", "Foreign remittance (export invoice)"},
    {"payment", "Payment against a purchase"},
    {"ledger", "Post to a ledger"},
    {"skip", "Skip this line"},
};

bool is_action(std::string_view action) {
    return std::any_of(ACTIONS.begin(), ACTIONS.end(), [&](const auto& a) { return a.first == action; });
}

namespace {

// Sets hold no duplicates, so a word repeated in a narration counts once: {ABC, TRADERS} against
// {ABC, MILLS} gives 1. An empty set gives 0.
size_t shared(const std::set<std::string>& a, const std::set<std::string>& b) {
    size_t n = 0;
    for (const auto& t : a) n += b.count(t);
    return n;
}

// The first item of the ranking: most shared name tokens, then fewest days
// between the line and the item, then (for a named foreign amount) the
// pending amount closest to it is asked for before the days; ties keep the
// list's order. A scan, not a sort: only the first is ever wanted.
template <class Item>
Item* best(const std::vector<Item*>& items, const std::set<std::string>& tokens, std::optional<int> line_day,
           std::optional<int64_t> named = std::nullopt) {
    // Stays null only for an empty list, which is why the callers test their list before they use
    // the result.
    Item* top = nullptr;
    size_t top_shared = 0;
    int top_days = 0;
    int64_t top_gap = 0;
    for (Item* it : items) {
        const size_t sh = shared(tokens, it->tokens);
        int days = 0;
        // When the line or the item has no date the distance stays 0, so an undated item ranks as
        // if it fell on the line's own day.
        if (line_day && it->day) days = std::abs(*it->day - *line_day);
        int64_t gap = 0;
        // Compiled only for item types that have a pending member. For the others, and when no
        // amount was named, the gap is 0 for the whole list and the days decide.
        if constexpr (requires { it->pending; })
            if (named) gap = std::llabs(it->pending - *named);
        bool better = !top;
        if (!better) {
            // Strict comparisons let a later item win only when it is really better, which keeps
            // the list's order on ties. With one shared word each, gaps of 0 and 500 and distances
            // of 30 and 2 days, the first item wins, because the days are not reached.
            if (sh != top_shared)
                better = sh > top_shared;
            else if (gap != top_gap)
                better = gap < top_gap;
            else
                better = days < top_days;
        }
        if (better) {
            top = it;
            top_shared = sh;
            top_days = days;
            top_gap = gap;
        }
    }
    return top;
}

std::string vtype_words(std::string s) {
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

int64_t hundredths(const Decimal& d) {
    return (d.round(2, Rounding::half_even) * Decimal(100)).to_int64().value_or(0);
}

// Sets the ledger id and the kind target together: refusal looks at the id first and at the kind
// only when there is no id.
void ledger_kind_rule(const Books& books, LineSuggestion& s, std::string_view kind) {
    s.action = "ledger";
    s.ledger_id = books.ledger_id_for(kind);
    s.target = "kind:" + std::string(kind);
}

// Without a ledger coded "cash" the suggestion has neither id nor target, and refusal then asks
// for a ledger.
std::optional<int64_t> cash_ledger(const Books& books) {
    for (const auto& l : books.ledgers)
        if (l.code == "cash") return l.id;
    return std::nullopt;
}

}  // namespace

// The order of the rules carries meaning: moving one changes the entry of lines that fit several.
// Fields a rule leaves alone keep their defaults, which are action skip, confidence red and status
// pending.
LineSuggestion suggest(Books& books, const StatementLine& line) {
    LineSuggestion s;
    const bool money_in = line.credit > 0;
    const Paise amount = money_in ? line.credit : line.debit;
    const std::string text = line.description + " " + line.reference;
    // The key comes from the description alone, while names and word lists also see the reference.
    // It is set before any rule can return, so booked lines carry it too.
    s.learn_key = learn_pattern(line.description);
    const LearnedChoice* learned = nullptr;
    // An empty key means the description held no usable word; looking it up could tie unrelated
    // lines together.
    if (!s.learn_key.empty())
        if (auto it = books.learned.find(s.learn_key); it != books.learned.end()) learned = &it->second;
    std::set<std::string> tokens = name_tokens(text);
    // The learned party's name words join those of the text, so a narration that shortens or omits
    // the name can still share words with that party's bills.
    if (learned && !learned->party_name.empty())
        for (auto& t : name_tokens(learned->party_name)) tokens.insert(t);
    const auto line_day = day_number(line.date);

    // 1. Already in the Bank Book.
    if (auto booked = take_booked(books, line)) {
        // The status tells this apart from a line nothing matched, which has action skip as well.
        s.action = "skip";
        s.status = "booked";
        s.confidence = "green";
        s.reason = std::move(*booked);
        return s;
    }
    // 2. Learned ledger.
    if (learned && learned->action == "ledger" && learned->ledger_id && books.ledger(*learned->ledger_id)) {
        // Reached only while the learned ledger is in the Books; otherwise the line goes on to the
        // later rules.
        s.action = "ledger";
        s.ledger_id = learned->ledger_id;
        s.confidence = "green";
        s.reason = "Same as the last time you booked a line like this.";
        return s;
    }

    if (money_in) {
        // 3. Foreign remittance.
        std::vector<ForeignBill*> pending, realisable;
        // The pointers lead into the Books, so amounts deducted below are seen by later lines. Two
        // lists are kept because a line with pending invoices but none old enough is still a
        // remittance, only one without an invoice to propose.
        for (auto& f : books.foreign) {
            if (f.pending <= 0) continue;
            pending.push_back(&f);
            // Money cannot realise an invoice made after it came: posting
            // refuses that, so such an invoice is never the one suggested.
            if (!(line.date < f.date)) realisable.push_back(&f);
        }
        // Foreign words with nothing pending do not end the search: the line goes on to the bill
        // rules.
        if (names(WordList::foreign, text) && !pending.empty()) {
            s.action = "fx";
            if (realisable.empty()) {
                s.confidence = "orange";
                s.reason =
                    "Looks like a foreign remittance. Choose the export invoice and type the amount received in the "
                    "foreign currency.";
                return s;
            }
            std::optional<int64_t> named;
            if (auto a = foreign_amount(text)) named = hundredths(*a);
            ForeignBill* c = best(realisable, tokens, line_day, named);
            const bool shares = shared(tokens, c->tokens) > 0;
            // Without an amount in the text, the whole pending amount is proposed.
            const int64_t received = named.value_or(c->pending);
            const int64_t before = c->pending;
            // Capped at what is pending, since refusal turns down more than that.
            const int64_t fc = std::min(received, c->pending);
            // The named amount may differ by 0.5 percent of the pending amount, or by 1.00 if that
            // is more. With 10,000.00 pending, 1000 * gap may reach 5,000,000, a gap of 50.00;
            // with 100.00 pending the floor of 100,000 applies, a gap of 1.00.
            const bool close = !named || 1000 * std::llabs(*named - c->pending) <= std::max<int64_t>(100000, 5 * c->pending);
            const std::string target = "invoice:" + std::to_string(c->id);
            // refusal has to be asked before the deduction below, because it compares the amount
            // with what is still pending.
            if (shares && close && !refusal(books, "fx", target, std::nullopt, fc, line)) {
                s.target = target;
                s.fc_amount = fc;
                s.confidence = "green";
                s.reason = "Foreign remittance from " + c->party + ": export invoice " + c->number + " (" +
                           c->currency + " " + money_text(before) + " pending).";
                c->pending -= fc;
            } else if (shares || books.foreign.size() == 1) {
                // A shared name whose amount is off or refused, or the sole foreign bill in the
                // Books, is worth proposing but not certain. The amount is deducted here too, so a
                // later line is not offered the same money.
                s.target = target;
                s.fc_amount = fc;
                s.confidence = "orange";
                s.reason = "Looks like a foreign remittance. Check the export invoice (" + c->number + ") and the " +
                           c->currency + " amount received.";
                c->pending = std::max<int64_t>(0, c->pending - fc);
            } else {
                // No name is shared and there are several invoices, so no target is set and
                // nothing is deducted.
                s.confidence = "orange";
                s.reason =
                    "Looks like a foreign remittance. Choose the export invoice and type the amount received in the "
                    "foreign currency.";
            }
            return s;
        }
        // 4. Bill by amount.
        std::vector<OpenBill*> open, near;
        for (auto& b : books.bills) {
            if (b.balance <= 0) continue;
            open.push_back(&b);
            // The tolerance is inclusive: for 1,000.00 received, a balance of 1,000.50 is near and
            // 1,000.51 is not.
            if (std::llabs(b.balance - amount) <= AMOUNT_TOLERANCE) near.push_back(&b);
        }
        if (!near.empty()) {
            OpenBill* b = best(near, tokens, line_day);
            const bool named = shared(tokens, b->tokens) > 0;
            s.action = "receipt";
            s.target = b->target();
            // Amount alone is not enough for green. It takes a shared name word, or a single near
            // bill together with a pattern that was learned before.
            const bool sure = named || (near.size() == 1 && learned);
            s.confidence =
                sure && !refusal(books, s.action, s.target, std::nullopt, std::nullopt, line) ? "green" : "orange";
            s.reason = "Matches " + std::string(b->kind == "invoice" ? "invoice" : "bill") + " " + b->number + " of " +
                       b->party + " (" + money_text(b->balance) + ").";
            if (!named) s.reason += " The name is not in the description: please check.";
            // Cleared only after the reason has quoted the balance. At zero the bill drops out of
            // both bill rules for the lines that follow.
            b->balance = 0;
            return s;
        }
        // 5. Bill by name.
        if (!open.empty()) {
            // best returns an item even when no name is shared, so the count is tested again
            // before the bill is proposed.
            OpenBill* b = best(open, tokens, line_day);
            if (shared(tokens, b->tokens) > 0) {
                // The balance is left as it is, so a later line may be offered this bill again.
                s.action = "receipt";
                s.target = b->target();
                s.confidence = "orange";
                s.reason = "From " + b->party + ", but the amount differs from the bill (" + money_text(b->balance) +
                           "). It is booked as a part payment against the oldest bill: please check.";
                return s;
            }
        }
        // 6. Learned customer.
        if (learned && learned->action == "receipt" && learned->party_ledger_id) {
            // No bill is known here, so the target names the party's ledger; refusal and
            // names_party read the id after the "party:" prefix.
            s.action = "receipt";
            s.target = "party:" + std::to_string(*learned->party_ledger_id);
            s.confidence = "orange";
            s.reason = "From " + (learned->party_name.empty() ? std::string("a customer you booked before")
                                                               : learned->party_name) +
                       ": booked on account. Please check.";
            return s;
        }
        // 7. Interest.
        if (names(WordList::interest_in, text)) {
            ledger_kind_rule(books, s, "interest_in");
            s.confidence = "green";
            s.reason = "Interest from the bank: Interest Received.";
            return s;
        }
        // 8. Cash.
        if (names(WordList::cash, text)) {
            s.action = "ledger";
            s.ledger_id = cash_ledger(books);
            s.confidence = "orange";
            s.reason = "Cash deposited in the bank: posted as a contra entry to Cash.";
            return s;
        }
        // 9.
        s.reason = "No matching bill was found. Choose what this money is for.";
        return s;
    }

    // 10. Purchase by amount.
    std::vector<OpenBill*> open, near;
    // The open list is kept for rule 17, which runs only after the expense rules have had their
    // turn.
    for (auto& p : books.purchases) {
        if (p.balance <= 0) continue;
        open.push_back(&p);
        if (std::llabs(p.balance - amount) <= AMOUNT_TOLERANCE) near.push_back(&p);
    }
    if (!near.empty()) {
        OpenBill* p = best(near, tokens, line_day);
        const bool named = shared(tokens, p->tokens) > 0;
        s.action = "payment";
        s.target = p->target();
        // Stricter than for bills: a learned pattern with a single near purchase stays orange, and
        // only a shared name word can make it green.
        s.confidence =
            named && !refusal(books, s.action, s.target, std::nullopt, std::nullopt, line) ? "green" : "orange";
        s.reason = "Matches purchase " + p->number + " of " + p->party + " (" + money_text(p->balance) + ").";
        if (!named) s.reason += " The name is not in the description: please check.";
        p->balance = 0;
        return s;
    }
    // 11. Cash.
    if (names(WordList::cash, text)) {
        s.action = "ledger";
        s.ledger_id = cash_ledger(books);
        s.confidence = "orange";
        s.reason = "Cash taken out of the bank: posted as a contra entry to Cash.";
        return s;
    }
    // 12. GST payment.
    if (names(WordList::gst_payment, text)) {
        ledger_kind_rule(books, s, "gst_paid");
        s.confidence = "orange";
        s.reason = "GST paid to the government.";
        return s;
    }
    // 13. Bank charge.
    if (names(WordList::charges, text) || (amount < GST_CHARGE_LIMIT && names(WordList::gst_on_charges, text))) {
        ledger_kind_rule(books, s, "bank_charges");
        s.confidence = "green";
        s.reason = "A bank charge (including GST on it): Bank Charges.";
        return s;
    }
    // 14 to 16.
    struct Plain {
        WordList list;
        const char* kind;
        const char* reason;
    };
    // Tried in this order, so a text that names both salary and rent is booked as salary.
    for (const Plain& p : {Plain{WordList::interest_out, "interest_out", "Interest charged by the bank: Interest Paid."},
                           Plain{WordList::salary, "salary", "Salary or wages."},
                           Plain{WordList::rent, "rent", "Rent."}}) {
        if (!names(p.list, text)) continue;
        ledger_kind_rule(books, s, p.kind);
        s.confidence = "orange";
        s.reason = p.reason;
        return s;
    }
    // 17. Purchase by name.
    if (!open.empty()) {
        // Names come after the expense words here, unlike on the deposit side: a debit that holds
        // RENT and a supplier's name goes to rent unless its amount matched a purchase.
        OpenBill* p = best(open, tokens, line_day);
        if (shared(tokens, p->tokens) > 0) {
            s.action = "payment";
            s.target = p->target();
            s.confidence = "orange";
            s.reason = "To " + p->party + ", but the amount differs from purchase " + p->number + " (" +
                       money_text(p->balance) + "). Booked as a part payment: please check.";
            return s;
        }
    }
    // 18. Learned supplier.
    if (learned && learned->action == "payment" && learned->party_ledger_id) {
        s.action = "payment";
        s.target = "party:" + std::to_string(*learned->party_ledger_id);
        s.confidence = "orange";
        s.reason = "To " + (learned->party_name.empty() ? std::string("a supplier you booked before")
                                                         : learned->party_name) +
                   ": booked on account. Please check.";
        return s;
    }
    // 19.
    s.reason = "No matching purchase or usual expense was found. Choose where this payment belongs.";
    return s;
}

std::optional<std::string> take_booked(Books& books, const StatementLine& line) {
    const auto line_day = day_number(line.date);
    // The lookup is by signed amount: a deposit of 500.00 asks for 50000, a withdrawal of 500.00
    // for -50000, so opposite movements never meet.
    const auto* same = books.book_of(line.credit - line.debit);
    if (!same || !line_day) return std::nullopt;
    for (size_t i : *same) {
        const BookEntry& e = books.book[i];
        // Two equal withdrawals need two entries in the book: the second line passes over the one
        // the first has taken.
        if (books.used_book.count(e.id)) continue;
        auto d = day_number(e.vdate);
        // An entry exactly DATE_WINDOW days before or after still matches; one whose date gives no
        // day number never does.
        if (!d || std::abs(*d - *line_day) > DATE_WINDOW) continue;
        // Calling this twice for one line would take a second entry or find none, so ask once per
        // line.
        books.used_book.insert(e.id);
        return "Already in your books as " + vtype_words(e.vtype) + " " + e.number +
               ": it will be matched, not posted again.";
    }
    return std::nullopt;
}

// The checks run in order and the first objection is the answer, so a person sees one sentence at
// a time even if several things are wrong.
std::optional<std::string> refusal(const Books& books, std::string_view action, std::string_view target,
                                   std::optional<int64_t> ledger_id, std::optional<int64_t> fc_amount,
                                   const StatementLine& line) {
    const bool money_in = line.credit > 0;
    if (action == "receipt" || action == "payment") {
        // True when exactly one of the two holds: a receipt on a withdrawal, or a payment on a
        // deposit.
        if ((action == "receipt") != money_in)
            return "A deposit is a receipt and a withdrawal is a payment. Please change the entry of this line.";
        // Only a party's own ledger of this company takes money on account:
        // an id typed into the form may name any ledger of any company.
        const bool found = target.rfind("party:", 0) == 0 ? books.party_ledger(target.substr(6)) != nullptr : [&] {
            // The bill's kind has to fit the direction as well, so a purchase cannot be named in a
            // receipt, and it needs a ledger to be posted against.
            const OpenBill* bill = books.bill(target);
            return bill && (money_in ? bill->kind != "purchase" : bill->kind == "purchase") && bill->ledger;
        }();
        if (!found) return "Please choose the bill this money belongs to.";
        return std::nullopt;
    }
    // An explicit id decides alone; the kind in the target is read only when there is no id.
    if (action == "ledger") {
        // The bank itself is no other side of its own money.
        const bool chosen = ledger_id ? *ledger_id != books.bank_ledger
                                      : target.rfind("kind:", 0) == 0 && ledger_kind(target.substr(5));
        if (!chosen) return "Please choose the ledger for this line.";
        return std::nullopt;
    }
    if (action == "fx") {
        if (!money_in) return "A foreign remittance is money received. Please change the entry of this line.";
        const ForeignBill* f = books.foreign_bill(target);
        if (!f) return "Please choose the export invoice for this remittance.";
        // A missing amount counts as 0 and gets the same request to type one.
        const int64_t fc = fc_amount.value_or(0);
        if (fc <= 0) return "Please type the amount received in " + f->currency + ".";
        if (fc > f->pending)  // within half a hundredth: the amounts are whole hundredths
            return "Only " + money_text(f->pending) + " " + f->currency + " is still to be realized on invoice " +
                   text::clip(f->number) + ".";
        // Money received on the day of the invoice is accepted.
        if (line.date < f->date)
            return "The money came before invoice " + text::clip(f->number) + " was made. Please check the invoice.";
        return std::nullopt;
    }
    // "skip" ends here along with unknown actions, so a caller should not ask about a line that is
    // to be skipped.
    return "Please choose what to do with this line (or skip it).";
}

// Stricter than the match in suggest, where one shared word is enough: for {ABC, TRADERS} a text
// with only TRADERS gives false here.
bool names_party(const Books& books, std::string_view action, std::string_view target, const StatementLine& line) {
    if (target.empty() || target.rfind("kind:", 0) == 0 || action == "ledger" || action == "skip") return true;
    std::set<std::string> party;
    if (target.rfind("party:", 0) == 0) {
        if (const LedgerInfo* l = books.party_ledger(target.substr(6))) party = name_tokens(l->name);
    } else if (action == "fx") {
        // The action decides which list is searched, and a target found in none leaves the party's
        // words empty.
        for (const auto& f : books.foreign)
            if ("invoice:" + std::to_string(f.id) == target) party = f.tokens;
    } else {
        for (const auto* list : {&books.bills, &books.purchases})
            for (const auto& b : *list)
                if (b.target() == target) party = b.tokens;
    }
    // Needed because all_of is true for an empty range, which would pass an unknown party as
    // named.
    if (party.empty()) return false;
    const std::set<std::string> words = name_tokens(line.description + " " + line.reference);
    return std::all_of(party.begin(), party.end(), [&](const std::string& w) { return words.count(w) > 0; });
}

}  // namespace vl::accounting::bank
