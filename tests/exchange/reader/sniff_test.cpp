// What a file is, decided from its bytes; the names of kinds; text decoding.
#include <gtest/gtest.h>

#include <fstream>

#include "exchange/reader/reader.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace std::string_literals;
using namespace vl::filereader;

TEST(FileSniff, KindsFromBytes) {
    std::string xlsx = test::hand_xlsx({{"S", ""}});
    std::string ods = test::make_ods("<table:table table:name=\"A\"/>");
    std::string odt = test::make_ods("", "application/vnd.oasis.opendocument.text");
    std::string xlsb = test::make_zip({{"xl/workbook.bin", "x"}});
    std::string plain_zip = test::make_zip({{"a.txt", "hello"}});
    struct Case {
        std::string name, data, kind;
    } cases[] = {
        {"a.csv", "x,y\n%PDF-1.4\n", "pdf"},  // %PDF- within the first 1024 bytes wins over the name
        {"a.xlsx", xlsx, "xlsx"},
        {"a.zip", ods, "ods"},
        {"a.ods", odt, "zip"},
        {"a.xlsb", xlsb, "xlsb"},
        {"a.zip", plain_zip, "zip"},
        {"a.xlsx", std::string("PK\x03\x04", 4) + "broken", "unknown"},
        {"a.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "rest", "xls"},
        {"a.png", std::string("\x89PNG\r\n\x1A\n", 8) + "rest", "image"},
        {"a.jpg", "\xFF\xD8\xFF\xE0rest", "image"},
        {"a.txt", "BM this text begins with BM", "image"},
        {"a.gif", "GIF89a...", "image"},
        {"a.tif", std::string("II*\0", 4) + "rest", "image"},
        {"a.webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image"}, {"a.txt", "RIFF", "text"},
        {"a.txt", "<?xml version=\"1.0\"?><a/>", "xml"},
        {"a.txt", "  <ENVELOPE><HEADER/></ENVELOPE>", "xml"},
        {"a.txt", "junk <TALLYMESSAGE>", "xml"},
        {"a.txt", "<!DOCTYPE html><html><body>x</body></html>", "html"},
        {"a.txt", "<table><tr><td>1</td></tr></table>", "html"},
        {"a.txt", "<tables>x</tables>", "text"},
        {"a.txt", "text then <TABLE> and <tr>", "html"},
        {"a.json", " [ {\"a\": 1} ] ", "json"},
        {"a.json", "{broken", "text"},
        {"a.csv", "[Customer list]\nName,City\n", "text"},
        {"a.csv", "{Name},{City}\n{Ravi},{Erode}\n", "text"},
        {"a.json", "{\"a\": 1}\n{\"a\": 2}\n", "text"},  // lines of JSON are no one document
        {"a.bin", std::string("abc\0def", 7), "unknown"},
        {"a.xml", "just words", "xml"},
        {"a.csv", "a,b\n1,2\n", "text"},
        {"a.csv", "", "text"},
        {"a.txt", "\xEF\xBB\xBF{\"k\": [1]}", "json"},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff(c.name, c.data), c.kind) << c.name << " " << c.data.substr(0, 20);
    // Past the bounded look only the start counts: JSON that breaks further
    // on is still JSON (its reader refuses it), a bracketed title is not.
    std::string records;
    while (records.size() < 300000) records += "{\"Name\": \"Ravi\", \"City\": \"Erode\"}, ";
    EXPECT_EQ(sniff("a.json", "[" + records + "oops]"), "json");
    EXPECT_EQ(sniff("a.csv", "[Buyers]\n" + records), "text");
}

TEST(FileSniff, LargeFileReadsOnlyTheDirectoryOfAZip) {
    test::TempDir dir;
    std::string xlsx = test::hand_xlsx({{"S", "<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"}});
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    EXPECT_EQ(sniff_path(write("a.xlsx", xlsx)), "xlsx");
    EXPECT_EQ(sniff_path(write("b.csv", "x;y\n1;2\n")), "text");
    // JSON longer than the first megabyte is told from its start.
    std::string big = "[" + std::string(1100000, ' ') + "{\"a\":1}]";
    EXPECT_EQ(sniff_path(write("c.json", big)), "json");
    EXPECT_EQ(sniff("c.json", big), "json");
    EXPECT_EQ(sniff_path(write("d.zip", std::string("PK\x03\x04", 4) + "junk")), "unknown");
}

TEST(FileSniff, WantedSpreadsheetAndNames) {
    EXPECT_TRUE(wanted_spreadsheet("List.CSV", "a"));
    EXPECT_TRUE(wanted_spreadsheet("noname", test::hand_xlsx({{"S", ""}})));
    EXPECT_FALSE(wanted_spreadsheet("notes.txt", "a,b"));
    EXPECT_EQ(describe("xlsx"), "Excel");
    EXPECT_EQ(describe("xls"), "Excel (old .xls)");
    EXPECT_EQ(describe("ods"), "OpenDocument sheet");
    EXPECT_EQ(describe("html"), "web page (HTML)");
    EXPECT_EQ(describe("text"), "text / CSV");
    EXPECT_EQ(describe("xlsb"), "unknown");
    EXPECT_EQ(describe("nonsense"), "unknown");
}

TEST(FileDecode, Encodings) {
    struct Case {
        std::string bytes, text;
    } cases[] = {
        {"\xFF\xFE" "A\0\xB9\x20"s, "A\xE2\x82\xB9"},            // UTF-16 LE with a mark: A and the rupee sign
        {"\xFE\xFF" "\0A\x20\xB9"s, "A\xE2\x82\xB9"},            // UTF-16 BE with a mark
        {std::string("A\0B\0C\0", 6), "ABC"},                   // UTF-16 LE without a mark (Tally)
        {"\xEF\xBB\xBFna\xC3\xAFve", "na\xC3\xAFve"},          // UTF-8 with a mark
        {"caf\xC3\xA9", "caf\xC3\xA9"},                          // strict UTF-8
        {"caf\xE9 \x80 \x81", "caf\xC3\xA9 \xE2\x82\xAC \xEF\xBF\xBD"},  // Windows-1252, 0x81 undefined
        {"\xFF\xFE" "A\0\x00\xD8"s, "A\xEF\xBF\xBD"},            // a lone surrogate replaced
    };
    for (const auto& c : cases) EXPECT_EQ(decode_text(c.bytes), c.text);
}
