// The words of bank narrations: name tokens, learned-pattern keys, the word
// lists that say what a line is (a foreign remittance, a bank charge, GST
// paid, interest, salary, rent, cash) and a foreign amount named in the text.
// Every list is found as whole words in any letter case. Pure; thread-safe.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/money/decimal.h"

namespace vl::accounting::bank {

// Runs of three or more letters A to Z (in upper case; any other character
// ends a run) that are not stop words.
std::set<std::string> name_tokens(std::string_view text);
// The learned-pattern key of a description: references (a run of letters
// and digits holding a digit) removed, then the first three runs of three or
// more letters that are neither stop words nor month words, in upper case,
// joined by single blanks; possibly empty. NEFT-ABC TRADERS PVT
// LTD-HDFC0001234 gives "ABC TRADERS".
std::string learn_pattern(std::string_view description);

enum class WordList { foreign, charges, gst_on_charges, gst_payment, interest_in, interest_out, salary, rent, cash };
// Whether `text` holds a word or phrase of the list.
bool names(WordList list, std::string_view text);

// The first foreign amount the text names: one of the nine currency codes
// followed by a number, or a number followed by the code (USD 1,000.00,
// 1000 USD, USD1000); commas removed. None when the text names none.
std::optional<Decimal> foreign_amount(std::string_view text);

}  // namespace vl::accounting::bank
