// The suggested entry of one bank statement line, with a colour that says how
// sure it is and one sentence that says why: a receipt against an open bill,
// a realisation of an export invoice, a payment against an open purchase, a
// posting to a ledger (bank charges, interest, GST, salary, rent, a contra
// with Cash), or nothing. A line already in the Bank Book is recognised and
// not posted again; what was chosen before for a kind of description is
// suggested again.
//
// The rules are tried in a fixed order and the first that applies decides.
// `suggest` changes the Books so that later lines of the same statement never
// take the same Bank Book entry, bill or purchase by amount, or more of an
// export invoice than is pending. Pure apart from the Books; not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accounting/bank/reading/statement.h"
#include "accounting/bank/suggest/books.h"

namespace vl::accounting::bank {

// The actions with their labels on the review screen, in order.
extern const std::vector<std::pair<std::string_view, std::string_view>> ACTIONS;
bool is_action(std::string_view action);

// A bill's open balance matches a line's amount within half a rupee.
inline constexpr Paise AMOUNT_TOLERANCE = 50;
// A debit naming GST is a bank charge only below this.
inline constexpr Paise GST_CHARGE_LIMIT = 500000;

struct LineSuggestion {
    std::string action = "skip";
    std::string target;
    std::optional<int64_t> ledger_id;
    std::optional<int64_t> fc_amount;  // hundredths of the export invoice's currency
    std::string confidence = "red";
    std::string reason;
    std::string status = "pending";  // pending, booked (create_batch also uses duplicate)
    std::string learn_key;
};

LineSuggestion suggest(Books& books, const StatementLine& line);

// The first rule on its own: the first Bank Book entry not yet taken whose
// money is the line's (a deposit meets a debit of the bank) within
// DATE_WINDOW days of it. The entry is taken; the answer is the sentence of
// a line the books hold already ("Already in your books as receipt 12: it
// will be matched, not posted again."), or none.
std::optional<std::string> take_booked(Books& books, const StatementLine& line);

// The sentence posting would refuse an entry of the line with, or none: the
// action against the line's direction, a bill, purchase, party, ledger or
// export invoice the Books do not offer, a foreign amount of nothing or of
// more than is pending, or money that came before its export invoice. Posting
// asks it before it writes, and a suggestion is never "sure" of an entry it
// refuses. Reads the Books only.
std::optional<std::string> refusal(const Books& books, std::string_view action, std::string_view target,
                                   std::optional<int64_t> ledger_id, std::optional<int64_t> fc_amount,
                                   const StatementLine& line);

// Whether a line's text (its description and reference) names the party an
// entry points at - the bill's, purchase's or export invoice's party, or the
// party ledger taking money on account - so that the entry may be ticked for
// posting before the person has looked at it: every name word of the party
// is in the text. Parties that share trade words ("Yarn Mills") are so never
// taken for one another. An entry that points at no party (a ledger, a skip,
// a remittance without its invoice) has no name to find: true. One whose
// party is not in the Books, or has no name words: false.
bool names_party(const Books& books, std::string_view action, std::string_view target, const StatementLine& line);

}  // namespace vl::accounting::bank
