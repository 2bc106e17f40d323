/*
 * Reads bank narrations in plain ASCII, without regard to locale. Names and learned keys are made
 * by cutting the text into runs of letters and dropping stop words, so both depend on the same
 * stop list. Questions of kind go through list_of to one fixed phrase list per WordList value, and
 * foreign_amount scans for a currency code next to a number with the small position helpers.
 * Nothing here changes after it is first built.
 */
#include "accounting/bank/suggest/words.h"

#include <array>
#include <unordered_set>

#include "accounting/bank/reading/phrase.h"

namespace vl::accounting::bank {

namespace {

// These words occur in narrations whoever the party is; kept as name tokens, a word like BANK
// would make unrelated parties share a name. A change here also changes the keys of learn_pattern,
// so choices learned under an old key may no longer be found.
const std::unordered_set<std::string>& stop_words() {
    static const std::unordered_set<std::string> words = {
        "LTD",     "PVT",    "LIMITED",  "PRIVATE", "CO",       "COMPANY", "THE",     "AND",         "NEFT",
        "IMPS",    "RTGS",   "UPI",      "CR",      "DR",       "BANK",    "TRANSFER", "PAYMENT",    "FROM",
        "TO",      "BY",     "INR",      "INB",     "IFSC",     "ONLINE",  "MOB",     "MOBILE",      "BANKING",
        "CREDIT",  "DEBIT",  "REF",      "NO",      "TXN",      "TRANSACTION", "CHQ", "CHEQUE",      "CLG",
        "CLEARING", "INWARD", "OUTWARD", "REMITTANCE", "FOREIGN", "SWIFT", "FIRC",    "ACCOUNT",     "ACC"};
    return words;
}

// Used for learned keys only, so that "SALARY APR" and "SALARY MAY" both give "SALARY".
// name_tokens keeps months, as they may be part of a party's name.
const std::unordered_set<std::string>& month_words() {
    static const std::unordered_set<std::string> words = {
        "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "SEPT", "OCT", "NOV", "DEC",
        "JANUARY", "FEBRUARY", "MARCH", "APRIL", "JUNE", "JULY", "AUGUST", "SEPTEMBER", "OCTOBER", "NOVEMBER",
        "DECEMBER"};
    return words;
}

// Knows capitals only, so callers pass the character through up first.
bool az(char c) { return c >= 'A' && c <= 'Z'; }
char up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The foreign list below repeats these codes. suggest reads an amount only after that list has
// matched, so a code added here alone would count only in texts with another foreign word.
const std::array<std::string_view, 9> kCodes = {"USD", "EUR", "GBP", "AED", "SGD", "JPY", "CHF", "CAD", "AUD"};

// Each list is built on the first call and then shared; the language makes that first construction
// of a local static thread-safe.
const PhraseList& list_of(WordList w) {
    // FIRC and SWIFT stand here while FIRC CHARGE and SWIFT CHG are charges. They do not collide,
    // because suggest asks this list for deposits and the charges list for withdrawals.
    static const PhraseList foreign{"|FIRC|",  "|SWIFT|", "|IRM|",     "|FCY|",     "|FOREIGN|", "|INWARD REMITTANCE|",
                                    "|INW REM|", "|REMITTANCE|", "|T/T|", "|TT|",   "|USD|",     "|EUR|",
                                    "|GBP|",   "|AED|",   "|SGD|",     "|JPY|",     "|CHF|",     "|CAD|",
                                    "|AUD|"};
    static const PhraseList charges{"|CHARGE|",        "|CHARGES|",         "|CHG|",         "|CHGS|",
                                    "|SMS|",           "|ATM~FEE|",         "|ATM~ANNUAL|",  "|AMC|",
                                    "|PROCESSING FEE|", "|COMMISSION|",     "|ANNUAL FEE|",  "|SERVICE CHARGE|",
                                    "|FIRC CHARGE|",   "|DD~COMM|",         "|CLEARING CHARGE|", "|MIN BAL|",
                                    "|MINIMUM BALANCE|", "|FOREX|",         "|SWIFT CHG|"};
    // Weak evidence by itself: suggest combines it with an amount limit and asks gst_payment
    // first.
    static const PhraseList gst_on_charges{"|GST|", "|CGST|", "|SGST|", "|IGST|"};
    static const PhraseList gst_payment{"|GSTN|",      "|CBIC|",        "|GST PAYMENT|", "|GST CHALLAN|",
                                        "|GST PMT|",   "|GOODS AND SERVICES TAX|", "|CENTRAL GST|",
                                        "|GOVT OF INDIA|"};
    // Holds the bare word INTEREST, which interest_out does not, so a withdrawal needs a more
    // exact phrase to count as interest.
    static const PhraseList interest_in{"|INT.?~PD|",          "|INTEREST CREDIT|",      "|INTEREST PAID|",
                                        "|INTEREST PAYMENT|",  "|INTEREST ON SAVINGS|",  "|INTEREST CAPITALISED|",
                                        "|INTEREST CAPITALIZED|", "|CREDIT INTEREST|",   "|SB INT|",
                                        "|INT.? ?CR|",         "|INTEREST|"};
    static const PhraseList interest_out{"|INT.?~COLL|",      "|INTEREST DEBIT|",  "|INTEREST DEBITED|",
                                         "|INTEREST CHARGED|", "|INTEREST ON LOAN|", "|INTEREST ON OD|",
                                         "|INTEREST ON CC|",  "|LOAN INT|",        "|OD INT|",
                                         "|CC INT|",          "|EMI|"};
    static const PhraseList salary{"|SALARY|", "|SAL|", "|WAGES|", "|PAYROLL|", "|STAFF PAY|", "|SALARIES|"};
    static const PhraseList rent{"|RENT|", "|LEASE|"};
    static const PhraseList cash{"|ATM~WDL|",     "|ATM~CASH|",        "|ATM~WITHDRAWAL|", "|CASH WDL|",
                                 "|CASH WITHDRAWAL|", "|CASH DEP|",     "|CASH DEPOSIT|",   "|SELF CHQ|",
                                 "|SELF CHEQUE|", "|BY CASH|",         "|TO CASH|"};
    switch (w) {
        case WordList::foreign: return foreign;
        case WordList::charges: return charges;
        case WordList::gst_on_charges: return gst_on_charges;
        case WordList::gst_payment: return gst_payment;
        case WordList::interest_in: return interest_in;
        case WordList::interest_out: return interest_out;
        case WordList::salary: return salary;
        case WordList::rent: return rent;
        case WordList::cash: return cash;
    }
    // Reached only by a value outside the enum. A new WordList value needs its own case above, or
    // it would be answered with the cash list.
    return cash;
}

// The end of a number (digits, commas, an optional decimal part) at i, or i.
size_t number_end(std::string_view s, size_t i) {
    if (i >= s.size() || !digit(s[i])) return i;
    size_t j = i + 1;
    while (j < s.size() && (digit(s[j]) || s[j] == ',')) ++j;
    // A point counts only with a digit after it, so in "500. USD" the number ends before the
    // point.
    if (j + 1 < s.size() && s[j] == '.' && digit(s[j + 1])) {
        j += 2;
        while (j < s.size() && digit(s[j])) ++j;
    }
    return j;
}

// Returns i itself when there is no blank, which is how "USD1000" and "1000USD" are read.
size_t blanks_end(std::string_view s, size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

bool code_at(std::string_view s, size_t i) {
    // Also covers a position at the very end of the text, so no character past it is read.
    if (i + 3 > s.size()) return false;
    for (auto c : kCodes)
        if (up(s[i]) == c[0] && up(s[i + 1]) == c[1] && up(s[i + 2]) == c[2]) return true;
    return false;
}

// Commas go wherever they stand, so 1,00,000 and 100,000 both read as 100000.
std::optional<Decimal> number_value(std::string_view s) {
    std::string plain;
    for (char c : s)
        if (c != ',') plain.push_back(c);
    return Decimal::parse(plain);
}

}  // namespace

std::set<std::string> name_tokens(std::string_view text) {
    std::set<std::string> out;
    std::string cur;
    auto flush = [&] {
        // The length is tested on the whole run, so the pieces of "M/S" are dropped. "NEFT-ABC
        // TRADERS PVT LTD" leaves {ABC, TRADERS}.
        if (cur.size() >= 3 && !stop_words().count(cur)) out.insert(cur);
        cur.clear();
    };
    for (char c : text) {
        char u = up(c);
        if (az(u))
            cur.push_back(u);
        else
            flush();
    }
    // A run that reaches the end of the text has no character after it to close it.
    flush();
    return out;
}

std::string learn_pattern(std::string_view description) {
    // A run of letters and digits that holds a digit is a reference: it goes whole.
    std::string kept;
    kept.reserve(description.size());
    // References have to go before the words are picked: the second pass ends a run at a digit and
    // would otherwise keep the letters of HDFC0001234 as a word.
    for (size_t i = 0; i < description.size();) {
        if (!alnum(description[i])) {
            kept.push_back(description[i]);
            ++i;
            continue;
        }
        size_t j = i;
        bool has_digit = false;
        while (j < description.size() && alnum(description[j])) {
            has_digit = has_digit || digit(description[j]);
            ++j;
        }
        if (!has_digit) kept.append(description.substr(i, j - i));
        else kept.push_back(' ');
        i = j;
    }
    std::string out;
    int taken = 0;
    std::string cur;
    auto flush = [&] {
        // Words keep their order and repeats count, so the key follows the wording: "UPI-ABC
        // STORES-4821XY-APR RENT" gives "ABC STORES RENT". Once three are taken, the rest is
        // ignored.
        if (cur.size() >= 3 && taken < 3 && !stop_words().count(cur) && !month_words().count(cur)) {
            if (!out.empty()) out.push_back(' ');
            out += cur;
            ++taken;
        }
        cur.clear();
    };
    for (char c : kept) {
        char u = up(c);
        if (az(u))
            cur.push_back(u);
        else
            flush();
    }
    flush();
    return out;
}

bool names(WordList list, std::string_view text) { return list_of(list).in(text); }

std::optional<Decimal> foreign_amount(std::string_view s) {
    // The leftmost position that gives a value wins, and at each position the code is tried before
    // the number. A number that does not parse lets the scan go on.
    for (size_t i = 0; i < s.size(); ++i) {
        // The code, a word's start, then the number.
        if (code_at(s, i) && (i == 0 || !word_char(s[i - 1]))) {
            size_t n = blanks_end(s, i + 3);
            size_t e = number_end(s, n);
            if (e > n)
                if (auto v = number_value(s.substr(n, e - n))) return v;
        }
        // The number, then the code ending a word.
        if (digit(s[i])) {
            size_t e = number_end(s, i);
            size_t c = blanks_end(s, e);
            // The check after the code keeps "500 CADRE" from being read as 500 CAD.
            if (code_at(s, c) && (c + 3 >= s.size() || !word_char(s[c + 3])))
                if (auto v = number_value(s.substr(i, e - i))) return v;
        }
    }
    return std::nullopt;
}

}  // namespace vl::accounting::bank
