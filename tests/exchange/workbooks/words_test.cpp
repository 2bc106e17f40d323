// Charge labels and amounts in words, misspelt as people type them, and the
// similarity ratio their close matches rest on.
#include <gtest/gtest.h>

#include "exchange/workbooks/words.h"

namespace vl::workbooks {

// The ratio is twice the matched characters over the length of both texts together. "abxcd" and
// "abcd" share "ab" and "cd", 4 characters, so it is 2 x 4 / (5 + 4) = 8/9.
TEST(WorkbookWords, SimilarityRatioWorkedValues) {
    auto blocks = matching_blocks("abxcd", "abcd");
    // Each match is the start in the first text, the start in the second and the length. The list
    // closes with an empty match at both ends, here 5 and 4, which adds nothing to the ratio.
    std::vector<Match> want = {{0, 0, 2}, {3, 2, 2}, {5, 4, 0}};
    EXPECT_EQ(blocks, want);
    EXPECT_DOUBLE_EQ(similarity_ratio("abxcd", "abcd"), 8.0 / 9);
    // Of equal runs the earliest in the first text, then in the second.
    EXPECT_EQ(longest_match(" abcd", "abcd abcd", 0, 5, 0, 9), (Match{0, 4, 5}));
    // Both letters give a run of one. "a" comes first in the first text, so it wins although "b"
    // comes first in the second.
    EXPECT_EQ(longest_match("ab", "ba", 0, 2, 0, 2), (Match{0, 1, 1}));
    // "apple" and "appel" match in "app" and one letter more, hence 8/10. Two empty texts have no
    // length to divide by and count as equal, 1.0.
    struct Case {
        const char *a, *b;
        double want;
    } cases[] = {
        {"apple", "appel", 8.0 / 10},  {"ape", "appel", 6.0 / 8},     {"discount", "discouunt", 16.0 / 17},
        {"abcd", "bcde", 6.0 / 8},     {"", "", 1.0},                 {"abc", "", 0.0},
        {"three", "here", 6.0 / 9},    {"rounding", "round", 10.0 / 13},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(similarity_ratio(c.a, c.b), c.want) << c.a << " / " << c.b;
    // A second text of 200 or more: an element in more than 1 % of it is
    // matched only as the extension of a run, so "aa" is not found.
    std::string popular = "b" + std::string(199, 'a');
    // The text is 200 long and "a" fills nearly all of it, so the one match left is "b": 2 x 1 /
    // (3 + 200).
    EXPECT_DOUBLE_EQ(similarity_ratio("aab", popular), 2.0 / 203);
    // Cut to 150 characters the rule no longer applies and "aa" is found: 2 x 2 / (3 + 150).
    EXPECT_DOUBLE_EQ(similarity_ratio("aab", popular.substr(0, 150)), 4.0 / 153);

    // "apple" scores 0.8 and "ape" 0.75. "peach" and "puppy" share two letters with it, 0.4, and
    // fall below the 0.6 asked for.
    EXPECT_EQ(close_matches("appel", {"ape", "apple", "peach", "puppy"}, 3, 0.6),
              (std::vector<std::string>{"apple", "ape"}));
    // Equal ratios: the possibility that sorts later comes first.
    EXPECT_EQ(close_matches("abc", {"abd", "abe", "xyz"}, 3, 0.5), (std::vector<std::string>{"abe", "abd"}));
    // The limit is applied after the ordering, so of two equal ratios the one that sorts later is
    // kept.
    EXPECT_EQ(close_matches("abc", {"abd", "abe"}, 1, 0.5), (std::vector<std::string>{"abe"}));
}

// An empty kind means the label is no charge, while "other" is a charge of no special kind.
// "Less:" does not make a discount by itself: "Less: Labour charge" stays "other".
TEST(WorkbookWords, ChargeLabels) {
    struct Case {
        const char* label;
        const char* kind;
    } cases[] = {
        {"Less: Trade Discount", "discount"},
        {"Cash Disc", "discount"},
        {"Rebate", "discount"},
        {"DISCOUUNT", "discount"},
        {"Freight charges", "freight"},
        {"FRIGHT", "freight"},
        {"FREIGT", "freight"},
        {"Cartage", "freight"},
        {"Courier", "freight"},
        {"Insurance", "insurance"},
        {"INSURENCE", "insurance"},
        {"Round Off", "round"},
        {"Rounding", "round"},
        {"Round", "round"},
        {"Packing Charges", "other"},
        {"Bank Charges", "other"},
        {"TCS", "other"},
        {"Add: Courier Charge", "freight"},
        {"Less: Labour charge", "other"},
        {"PP WOVEN PACKING BAGS", "other"},
        {"COMISSION", "other"},
        {"Cotton Yarn 40s", ""},
        {"Goods sent to the buyer by road", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(classify_charge(c.label), c.kind) << c.label;
    // The label opens with a plain "Freight" but runs to 68 characters, and is not taken for a
    // charge.
    EXPECT_EQ(classify_charge("Freight " + std::string(60, 'x')), "");
}

// A row naming a tax head is tax before it is a charge: tax levied on the
// charge it names, or no charge at all.
TEST(WorkbookWords, TaxRowsAreNoChargesButNameTheChargeTheyTax) {
    // In each row at most one of the two answers is filled, so a label is never both a charge and
    // a tax on one. "GSTIN" does not count as the tax word "GST", and a tax on a discount names no
    // charge.
    const struct {
        const char* label;
        const char* kind;  // as a charge
        const char* on;    // the charge it taxes
    } cases[] = {
        {"CGST on Freight @ 9%", "", "freight"},
        {"SGST on Freight", "", "freight"},
        {"Add: IGST on Insurance", "", "insurance"},
        {"18% GST on Packing Charges", "", "other"},
        {"Output UTGST on Courier", "", "freight"},
        {"CGST 9%", "", ""},
        {"IGST on Discount", "", ""},
        {"Freight incl. GST", "freight", ""},
        {"Freight charges", "freight", ""},
        {"GSTIN Freight", "freight", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_charge(c.label), c.kind) << c.label;
        EXPECT_EQ(taxed_charge(c.label), c.on) << c.label;
    }
}

TEST(WorkbookWords, RunsOfLettersSplitIntoNumberWords) {
    using V = std::vector<std::string>;
    // No space or hyphen marks the border here; the run is cut where number words meet.
    EXPECT_EQ(split_words("seventysix"), (V{"seventy", "six"}));
    EXPECT_EQ(split_words("thirtty"), (V{"thirty"}));
    EXPECT_EQ(split_words("ninetythree"), (V{"ninety", "three"}));
    EXPECT_EQ(split_words("hunderedand"), (V{"hundred", "and"}));
    EXPECT_EQ(split_words("lacs"), (V{"lac"}));
    // One run that cannot be read gives no list at all, which differs from an empty list.
    EXPECT_EQ(split_words("qzxv"), std::nullopt);
    auto w = closest_word("thousnd");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->word, "thousand");
    EXPECT_FALSE(w->exact);
    EXPECT_EQ(closest_word("xyz"), std::nullopt);
    // "fourty" counts as exact although the word returned is "forty", while "thousnd" above is
    // found by closeness and is marked as not exact.
    EXPECT_TRUE(closest_word("fourty")->exact);
    EXPECT_EQ(closest_word("fourty")->word, "forty");
}

TEST(WorkbookWords, AmountsInWords) {
    // Indian and western scales both work: two crore five lacs is 2 x 10,000,000 + 5 x 100,000 =
    // 20,500,000. Fifty cents after 12,500 adds 0.50, but in "cents fifty" the number follows its
    // unit and is left out, giving 10.
    struct Case {
        const char* words;
        std::optional<double> want;
    } cases[] = {
        {"Rupees One Lakh Twenty Thousand Only", 120000.0},
        {"US Dollars Twelve Thousand Five Hundred And Fifty Cents Only", 12500.5},
        {"Two Million Three Hundred Thousand", 2300000.0},
        {"Hundred", 100.0},
        {"Paid by cheque", std::nullopt},
        {"Rupees Ten and cents fifty", 10.0},
        {"Fourty Five Thousand", 45000.0},
        {"ONE LAKH THIRTTY THOUSAND EIGHT HUNDRED SEVENTYSIX ONLY", 130876.0},
        {"Rupees Ninety-Nine and Fifty Paise Only", 99.5},
        {"USD: TWENTY THOUSEND FOUR HUNDERED NINTY ONLY", 20490.0},
        {"Two Crore Five Lacs", 20500000.0},
        {"Fifty Cents", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(words_to_number(c.words), c.want) << c.words;
    // A text needs a number word to read as an amount. One such word passes together with "Only",
    // and two pass without it.
    EXPECT_FALSE(reads_as_amount("Only"));
    EXPECT_TRUE(reads_as_amount("Five Only"));
    EXPECT_FALSE(reads_as_amount("Five"));
    EXPECT_TRUE(reads_as_amount("Twenty Five"));
    EXPECT_TRUE(reads_as_amount("Amount Chargeable: Rupees SEVENTYSIX Thousand Only"));
}

}  // namespace vl::workbooks
