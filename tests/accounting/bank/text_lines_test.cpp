// Lines of recognised statement text whose date the recogniser misread: the
// date's three groups of digits and look-alike letters read as they always
// were (the first way that fits, repaired or else the date of the line
// before); and texts and cells of a million characters read in one pass,
// a refusal quoting only the start of the cell.
#include <gtest/gtest.h>

#include "accounting/bank/reading/statement.h"
#include "tests/support/long_words.h"

namespace vl::test {
namespace {

using accounting::bank::BankError;
using accounting::bank::text_to_lines;
using filereader::Cell;

// "date|description" of each line read from `text`.
std::vector<std::string> read_lines(const std::string& text) {
    std::vector<std::string> out;
    for (const auto& l : text_to_lines(text, true).first) out.push_back(l.date + "|" + l.description);
    return out;
}

TEST(ScannedDates, MisreadDatesAreRepairedOrTakeTheDateBefore) {
    const std::string first = "01/03/2026 FIRST LINE 100.00 10,100.00\n";
    const std::pair<std::string, std::string> cases[] = {
        {"O1/O4/2O26 ATM CASH 1,000.00 9,100.00", "2026-04-01|ATM CASH"},
        {"l5.O4.2O26 NEFT 500.00 9,600.00", "2026-04-15|NEFT"},
        {"O1 O4 2O26 GAP 1.00 10,099.00", "2026-04-01|GAP"},
        {"O1-O4-26 SHORT YEAR 1.00 10,099.00", "2026-04-01|SHORT YEAR"},
        {"1O42O26 RUN 1.00 10,099.00", "2026-03-01|1O42O26 RUN"},
        {"SS/SS/SSSS FIVES 1.00 10,099.00", "2026-03-01|SS/SS/SSSS FIVES"},
        {"O1/O4 /2O26 BLANK BEFORE 1.00 10,099.00", "2026-04-01|BLANK BEFORE"},
        {"O1/ O4/ 2O26 BLANK AFTER 1.00 10,099.00", "2026-04-01|BLANK AFTER"},
        {"|1/O4/2O26 BAR 1.00 10,099.00", "2026-04-11|BAR"},
        {"Z9/O4/2O26 ZED 1.00 10,099.00", "2026-04-29|ZED"},
        {"B/O4/2O26 EIGHT 1.00 10,099.00", "2026-04-08|EIGHT"},
        {"I2/!2/2O25 MARKS 1.00 10,099.00", "2025-12-12|MARKS"},
        {"O1/O4/2O26 ONE AMOUNT 1.00", ""},
        {"O1/O4/2O26X GLUED 1.00 10,099.00", ""},
        {"O1//O4/2O26 TWO MARKS 1.00 10,099.00", ""},
        {"ATM O1/O4/2O26 1.00 10,099.00", ""},
        {"O1/O4/2O26\tTAB 1.00 10,099.00", "2026-04-01|TAB"},
    };
    for (const auto& [line, want] : cases) {
        auto got = read_lines(first + line + "\n");
        ASSERT_GE(got.size(), 1u) << line;
        EXPECT_EQ(got[0], "2026-03-01|FIRST LINE") << line;
        EXPECT_EQ(got.size() > 1 ? got[1] : std::string(), want) << line;
    }
}

// A million characters as a statement line, a scanned line and a cell.
TEST(ScannedDates, AMillionCharactersAreReadInOnePass) {
    for (const auto& [kind, word] : long_words()) {
        const std::string first = "01/03/2026 FIRST LINE 100.00 10,100.00\n";
        text_to_lines(first + word + " 1.00 2.00\n", true);
        text_to_lines(first + "O1/O4/2O26 " + word + " 1.00 2.00\n", true);
        text_to_lines(word, false);
        EXPECT_EQ(accounting::bank::to_date(word), "") << kind;
        try {
            accounting::bank::amount_of(Cell(word));
            ADD_FAILURE() << kind << ": read as an amount";
        } catch (const BankError& e) {
            const std::string sentence = e.what();
            EXPECT_LT(sentence.size(), 120u) << kind;
            EXPECT_EQ(sentence.find(word.substr(0, 20)), 1u) << kind;
            EXPECT_NE(sentence.find("\xE2\x80\xA6\" is not an amount."), std::string::npos) << kind;
        }
    }
}

}  // namespace
}  // namespace vl::test
