// Every way each rule and each technical sign is written, as the filter has
// always read them: the exact letters or any case, whole words where a word
// is meant, the first usable pair of names; and texts of a million
// characters read in one pass, whatever they hold.
#include <gtest/gtest.h>

#include "shell/friendly/friendly.h"
#include "tests/shell/friendly/sentences.h"
#include "tests/support/long_words.h"

namespace vl {
namespace {

using friendly::GENERIC;
using namespace test;

// Pins down, sentence by sentence, what friendly::friendly gives back for an error text. A Case
// holds one input and the complete output expected for it; expect_shown runs a list of them, and
// plain() makes one whose two halves are equal, so near misses sit beside the texts they resemble.
// Three tests are such lists: rules that read names or constraint wording, rules that ignore case,
// and case-sensitive technical signs that end in GENERIC. The last test puts the same kinds of
// text next to very long words. No state passes from one call or test to the next.
struct Case {
    std::string text, shown;
};

// The whole sentence is compared, so a changed full stop fails a case. The input is streamed into
// the message because all cases share this one line, and EXPECT_EQ lets the rest of the list run
// after a failure.
void expect_shown(const std::vector<Case>& cases) {
    for (const auto& c : cases) EXPECT_EQ(friendly::friendly(c.text, false), c.shown) << c.text;
}

// The text unchanged: neither a rule nor a technical sign.
Case plain(const std::string& text) { return {text, text}; }

// Names are reworded before they are quoted: underscores become spaces, a plural table loses its s
// and capitals are lowered, so users gives "user", quote_no gives "quote no" and BILL_NO gives
// "bill no". A name ends at the first character that cannot belong to it, so email-2 is quoted as
// "email".
TEST(FriendlySigns, TheNamedRulesTakeTheFirstUsablePairOfNames) {
    // A pair needs a name on both sides of the dot and exactly one space after the colon. An
    // unusable match does not end the search: in the second UNIQUE case, "x" has no dot, so the
    // later users.email is taken. UNIQUE also wins over a NOT NULL that stands earlier in the
    // text. These phrases must keep their capitals.
    expect_shown({
        {"save: UNIQUE constraint failed: t_2.c_3x (19)", "This t 2 already exists. Please use a different c 3x."},
        {"UNIQUE constraint failed: users.email-2", "This user already exists. Please use a different email."},
        {"UNIQUE constraint failed: x UNIQUE constraint failed: users.email",
         "This user already exists. Please use a different email."},
        {"NOT NULL constraint failed: a.b; UNIQUE constraint failed: quotations.quote_no",
         "This quotation already exists. Please use a different quote no."},
        {"NOT NULL constraint failed: .x NOT NULL constraint failed: sales_bills.BILL_NO", "Please fill in bill no."},
        plain("UNIQUE constraint failed: customers."),
        plain("UNIQUE constraint failed: .name"),
        plain("UNIQUE constraint failed:  users.email"),
        plain("UNIQUE constraint failed: users .email"),
        plain("NOT NULL constraint failed: invoices"),
        plain("not null constraint failed: invoices.invoice_no"),
        {"FOREIGN KEY constraint failed (code 787)", kUsed},
        plain("foreign key constraint failed"),
        {"CHECK constraint failed: qty", kCheck},
        plain("Check constraint failed"),
    });
}

// Case is ignored here but spacing is not: two spaces inside "database  is locked" leave the text
// unchanged. When two rules match, their order decides, so the last case is shown as busy although
// the missing file comes first in it.
TEST(FriendlySigns, TheOtherRulesInAnyCase) {
    // Letters, digits and underscores count as word characters, so "x.stoll" matches while "_stoi"
    // and "restoi" do not. Error numbers are read whole: WinError 10054 and 10999 match, 1005 and
    // 100543 do not, and Errno 21 is not mistaken for Errno 2 but falls through to the technical
    // signs.
    expect_shown({
        {"Database Table Is Locked", kBusy},
        {"the database is locked now", kBusy},
        plain("database  is locked"),
        plain("database was locked"),
        {"DISK I/O ERROR", kDisk},
        {"Unable To Open Database File", kDisk},
        {"attempt to write a READONLY database", kDisk},
        {"Database or disk is full", kDisk},
        {"STOD", kNumber},
        {"call stoull(x)", kNumber},
        {"stold", kNumber},
        {"stof: no conversion", kNumber},
        {"stoul", kNumber},
        {"(stol)", kNumber},
        {"x.stoll", kNumber},
        {"std::stoi", kNumber},
        {"\xC3\xA9stoi", kNumber},  // a letter outside ASCII is no word character
        plain("stoix"),
        plain("_stoi"),
        plain("stoi_"),
        plain("restoi"),
        plain("sto"),
        {"NOT A NUMBER", kNumber},
        {"not a finite number", kNumber},
        {"Rate: not a whole number", kNumber},
        plain("not a  number"),
        plain("not a real number"),
        {"connection aborted", kNet},
        {"CONNECTION RESET by peer", kNet},
        {"connectionerror", kNet},
        plain("Connection  refused"),
        plain("connection lost"),
        {"Max retries exceeded with url: /", kNet},
        {"Name or service not known", kNet},
        {"getaddrinfo failed", kNet},
        {"Read TIMED OUT", kNet},
        {"couldn't resolve host", kNet},
        {"Couldn't connect to server", kNet},
        {"Failed to connect to cloud.example port 443", kNet},
        {"could not establish connection", kNet},
        {"Timeout was reached", kNet},
        {"Network is unreachable", kNet},
        {"No route to host", kNet},
        {"SSLError(bad handshake)", kNet},
        {"ssl routines::unexpected eof", kNet},
        {"SSL connect error", kNet},
        {"SSL connection failed", kNet},
        {"SSL server verification failed", kNet},
        {"CERTIFICATE VERIFY FAILED", kNet},
        {"winerror 10054", kNet},
        {"[WinError 10999] x", kNet},
        plain("SSL error"),
        plain("xSSLError"),
        plain("WinError 100543"),
        plain("xWinError 10054"),
        plain("WinError 1005"),
        {"PermissionError: x", kDenied},
        {"PERMISSION DENIED", kDenied},
        {"ACCESS IS DENIED", kDenied},
        {"Operation not permitted", kDenied},
        {"Read-only file system", kDenied},
        {"[winerror 5]", kDenied},
        {"[Errno 13] x", kDenied},
        plain("Permission  denied"),
        {"filenotfounderror", kMissing},
        {"No Such File Or Directory", kMissing},
        {"[WinError 3] path", kMissing},
        {"[errno 2]", kMissing},
        {"[Errno 21] Is a directory", GENERIC},
        {"no such file or directory; database is locked", kBusy},  // the rules' order, not the text's
    });
}

// These signs come after the rules and respect case: "Errno 5" is a sign, "errno 5" is not. Status
// numbers need exactly three digits starting with 5, so 500 and 599 match while 50, 404 and 5000
// stay as they are.
TEST(FriendlySigns, TechnicalSignsLettersAsTheyAre) {
    // A stack frame is a bracketed run without white space ending in +0x and hex digits, then one
    // space and a bracketed address. In "((a+0x1+0x2) [0x3]" the first offset is not followed by
    // the closing bracket, so the later one must be tried too. A source file name needs an ASCII
    // word character before its dot, which is why ".cpp" alone is plain.
    expect_shown({
        {"Traceback (most recent call last):", GENERIC},
        plain("traceback (most recent call last)"),
        {"at (_ZN2vl3fooEv+0x1f) [0xABCDEF]", GENERIC},
        {"((a+0x1+0x2) [0x3]", GENERIC},
        {"(a+0x1f) [0xFF]", GENERIC},
        plain("( x+0x1f) [0x1]"),
        plain("(a\tb+0x1) [0x1]"),
        plain("(a+0x) [0x1]"),
        plain("(a+0xg) [0x1]"),
        plain("(a+0x1f)[0x1]"),
        plain("(a+0x1f) [0x1"),
        plain("(a+0x1f) [0x]"),
        {"File x, line 12, in main", GENERIC},
        plain("line x, in"),
        plain("Line 12, in"),
        plain("line 12,in"),
        {"std::vector", GENERIC},
        {"vl::Foo", GENERIC},
        {"nlohmann::json", GENERIC},
        {"httplib::Client", GENERIC},
        {"std::_M", GENERIC},
        plain("std::1"),
        plain("mystd::abc"),
        plain("Std::abc"),
        {"out_of_range", GENERIC},
        {"bad_alloc!", GENERIC},
        {"(regex_error)", GENERIC},
        {"DbError", GENERIC},
        {"HttpError: 400", GENERIC},
        {"bad_any_cast", GENERIC},
        {"bad_optional_access", GENERIC},
        {"bad_variant_access", GENERIC},
        {"bad_function_call", GENERIC},
        {"bad_weak_ptr", GENERIC},
        {"system_error", GENERIC},
        {"filesystem_error", GENERIC},
        {"future_error", GENERIC},
        {"logic_error", GENERIC},
        {"domain_error", GENERIC},
        {"length_error", GENERIC},
        {"range_error", GENERIC},
        {"overflow_error", GENERIC},
        {"underflow_error", GENERIC},
        {"bad_cast", GENERIC},
        plain("logic_errors"),
        plain("my_runtime_error"),
        plain("dberror"),
        {"[json.exception.type_error.302]", GENERIC},
        plain("[json.Exception.x]"),
        {"SQLITE_BUSY", GENERIC},
        plain("SQLITE_busy"),
        plain("MYSQLITE_BUSY"),
        {"sqlite3_step", GENERIC},
        plain("sqlite3_"),
        plain("sqlite3_X"),
        plain("xsqlite3_step"),
        {"Errno 5", GENERIC},
        plain("errno 5"),
        plain("Errno x"),
        {"HTTP 500", GENERIC},
        {"status 503.", GENERIC},
        {"HTTP 599", GENERIC},
        plain("HTTP 5000"),
        plain("HTTP 50"),
        plain("Status 503"),
        plain("HTTP 404"),
        {"nullptr", GENERIC},
        plain("nullptrs"),
        {"basic_string::append", GENERIC},
        {"vector::_M_realloc_insert", GENERIC},
        {"_M_range_check", GENERIC},
        {"map::at", GENERIC},
        plain("hashmap::at"),
        plain("map::atx"),
        {"__n (which is 3)", GENERIC},
        {"pure virtual method called", GENERIC},
        {"terminate called", GENERIC},
        {"what():  boom", GENERIC},
        {"main.cpp", GENERIC},
        {"x.cc:12", GENERIC},
        {"x.hpp", GENERIC},
        {"report.h.", GENERIC},
        plain("x.hx"),
        plain("x.c"),
        plain(".cpp"),
        plain("file.cpp2"),
        plain("a.H"),
        plain("\xC3\xA9.cpp"),
        plain("Invoice INV/2024/001 saved for Kaveri Knits."),
    });
}

// A million characters of one kind: every rule and sign is looked for along
// the text once, a plain text comes back as it was, and a sentence made from
// names found in it quotes only the start of each.
TEST(FriendlySigns, AMillionCharactersAreReadInOnePass) {
    for (const auto& [kind, word] : test::long_words()) {
        // Shows that the word alone sets nothing off, so the results below come from what is added
        // to it.
        EXPECT_EQ(friendly::friendly(word, false), word) << kind;
        // The space matters: joined to a letter, stoi would no longer be a whole word.
        EXPECT_EQ(friendly::friendly(word + " stoi", false), kNumber) << kind;
        EXPECT_EQ(friendly::friendly(word + " at main.cpp", false), GENERIC) << kind;
        // The same long word serves as table and column, so both names need shortening.
        const std::string unique = friendly::friendly("UNIQUE constraint failed: " + word + "." + word, false);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test; an unchanged text would begin with UNIQUE.
        EXPECT_EQ(unique.rfind("This ", 0), 0u) << kind;
        EXPECT_LT(unique.size(), 300u) << kind;
        const std::string frame = "(" + word + "+0x1) [0x2]";
        // A frame's name may hold no white space, as the cases above show. The kind called "mixed"
        // is expected back unchanged, so renaming it or adding a similar kind to long_words means
        // changing this condition.
        EXPECT_EQ(friendly::friendly(frame, false), kind == "mixed" ? frame : GENERIC) << kind;
    }
}

}  // namespace
}  // namespace vl
