// CSV, TSV and text files: the separator's score, quoting, and refusals.
#include <gtest/gtest.h>

#include "exchange/reader/formats/text_reader.h"
#include "exchange/reader/reader.h"

using namespace vl::filereader;

namespace {
std::vector<std::vector<std::string>> texts(const std::vector<CellRow>& rows) {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : rows) {
        std::vector<std::string> t;
        for (const auto& c : r) {
            EXPECT_TRUE(c.is_text());
            t.push_back(c.to_text());
        }
        out.push_back(t);
    }
    return out;
}
}  // namespace

TEST(FileText, SeparatorScore) {
    EXPECT_EQ(choose_separator("a;b;c\n1;2;3\n4;5;6\n"), ';');
    EXPECT_EQ(choose_separator("a\tb\n1\t2\n"), '\t');
    EXPECT_EQ(choose_separator("a|b|c\n1|2|3\n"), '|');
    EXPECT_EQ(choose_separator("one\ntwo\nthree\n"), ',');  // no separator anywhere: comma
    // Commas inside quotes do not count; the semicolons give 3 on every line.
    EXPECT_EQ(choose_separator("\"1,5\";\"2,5\";x\n\"3,1\";\"4,0\";y\n"), ';');
    // A comma in one line of semicolon lines: the semicolon scores more lines.
    EXPECT_EQ(choose_separator("Date;Amount;Note\n01/04;10;a, b\n02/04;20;c\n"), ';');
}

TEST(FileText, CsvRecords) {
    auto rows = vl::filereader::rows("a.csv", "name,amount\r\n\"Shah, A\",\"1,200\"\n\"say \"\"hi\"\"\",\"two\nlines\"\n\nx,\n");
    EXPECT_EQ(texts(rows), (std::vector<std::vector<std::string>>{{"name", "amount"},
                                                                   {"Shah, A", "1,200"},
                                                                   {"say \"hi\"", "two\nlines"},
                                                                   {},
                                                                   {"x", ""}}));
    // Lines without any separator: one field per line, read with the comma.
    EXPECT_EQ(texts(vl::filereader::rows("a.txt", "one\ntwo\n")), (std::vector<std::vector<std::string>>{{"one"}, {"two"}}));
    // Fields are not trimmed; a quote inside an unquoted field is plain text.
    EXPECT_EQ(texts(vl::filereader::rows("a.csv", " a ,b\"c\n")), (std::vector<std::vector<std::string>>{{" a ", "b\"c"}}));
}

TEST(FileText, Refusals) {
    try {
        sheets("list.xlsx", "one\ntwo\n");
        FAIL();
    } catch (const ReadProblem& e) {
        EXPECT_STREQ(e.what(),
                     "This Excel file could not be opened. It may be damaged, or it is not really an Excel file. Open "
                     "it in Excel and save it again, then try once more.");
    }
    auto ok = sheets("list.csv", "one\ntwo\n");
    ASSERT_EQ(ok.size(), 1u);
    EXPECT_EQ(ok[0].title, "Sheet1");
    for (const char* blank : {"", " \n\t\r\n"}) {
        try {
            sheets("a.csv", blank, "text");
            FAIL();
        } catch (const ReadProblem& e) {
            EXPECT_STREQ(e.what(), "The file is empty.");
        }
    }
}

TEST(FileText, Utf16AndWindows1252) {
    std::string utf16 = std::string("a\0,\0b\0\n\0001\0,\0002\0", 14);
    EXPECT_EQ(texts(vl::filereader::rows("a.csv", utf16)), (std::vector<std::vector<std::string>>{{"a", "b"}, {"1", "2"}}));
    EXPECT_EQ(texts(vl::filereader::rows("a.csv", "caf\xE9,\x80" "5\n")),
              (std::vector<std::vector<std::string>>{{"caf\xC3\xA9", "\xE2\x82\xAC" "5"}}));
}

TEST(FileText, StreamingStops) {
    int seen = 0;
    for_each_text_row("a,b\n1,2\n3,4\n", [&](CellRow& r) {
        ++seen;
        return seen < 2;
    });
    EXPECT_EQ(seen, 2);
}
