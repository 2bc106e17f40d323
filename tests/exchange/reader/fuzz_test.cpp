// Every reader fed mutated files for a time budget (VELDORA_FUZZ_SECONDS per
// reader, 2 by default; scripts/fuzz_reader.sh runs the same readers under
// libFuzzer with the address sanitizer for minutes): each file is read or
// refused with a sentence; nothing crashes, hangs or throws anything else.
// Workbooks are mutated inside their members and zipped again, so the
// mutations reach the XML parsers rather than stopping at the zip checksum.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "exchange/pdf_text/pdf_text.h"
#include "exchange/reader/reader.h"
#include "tests/exchange/reader/fixtures.h"

using namespace vl;
using namespace vl::filereader;

namespace {

// Text that is not a number gives 0 from atof, and a budget of 0 fails the test, because fuzz
// expects at least one run.
double budget_seconds() {
    const char* s = std::getenv("VELDORA_FUZZ_SECONDS");
    return s ? std::atof(s) : 2.0;
}

// Applies one to six random edits, each to the result of the one before. The string is taken by
// value, so the seed stays whole for the next file.
std::string mutate(std::string s, std::mt19937& rng) {
    // An index from 0 to n - 1, or 0 when n is 0, which keeps the modulo from dividing by zero.
    auto pick = [&](size_t n) { return n ? size_t(rng() % n) : 0; };
    int rounds = 1 + int(rng() % 6);
    static const char* tokens[] = {"<", ">", "</", "/>", "\"", "&amp;", "&#x0;", "<!DOCTYPE x>", "<c r=\"XFD1048577\">",
                                   "<row r=\"0\">", "t=\"s\"", "<v>99999999999</v>", "<f t=\"shared\" si=\"0\"/>", "\0",
                                   "\xFF\xFE", "\xEF\xBB\xBF", ",", ";", "\"\"", "\n", "{", "[", "]", "}", "colspan=29",
                                   "number-rows-repeated=\"99999999\"", "<table>", "<td>", "1e999", "-0", "%PDF-"};
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 7) {
            case 0:  // flip a bit
                if (!s.empty()) s[pick(s.size())] ^= char(1 << (rng() % 8));
                break;
            case 1:  // a random byte
                // The + 1 lets the byte land after the last one, and makes this work on an empty
                // string too.
                s.insert(s.begin() + long(pick(s.size() + 1)), char(rng()));
                break;
            case 2:  // cut a piece out
                if (!s.empty()) {
                    size_t a = pick(s.size());
                    // Cuts 0 to 64 bytes and never past the end: with 10 bytes and a = 7, three
                    // remain, so pick(4) gives 0 to 3.
                    s.erase(a, pick(std::min<size_t>(64, s.size() - a) + 1));
                }
                break;
            case 3:  // repeat a piece
                // The size limit is 1 MiB. A round here adds at most 8 copies of 128 bytes.
                if (!s.empty() && s.size() < 1 << 20) {
                    size_t a = pick(s.size());
                    std::string piece = s.substr(a, pick(128) + 1);
                    // Counts down to 0 inclusive, so a draw of 2 inserts three copies in front of
                    // the original.
                    for (int k = int(rng() % 8); k >= 0; --k) s.insert(a, piece);
                }
                break;
            case 4:  // a token that means something to some reader
                s.insert(pick(s.size() + 1), tokens[rng() % (sizeof tokens / sizeof *tokens)]);
                break;
            case 5:  // truncate
                // May leave nothing, which is why the other cases check for an empty string or
                // pick from size + 1.
                s.resize(pick(s.size() + 1));
                break;
            default:  // splice with itself
                if (s.size() > 2) {
                    size_t a = pick(s.size()), b = pick(s.size());
                    // The order of a and b decides the effect. On "abcdef", a = 2 and b = 4 drop
                    // the middle ("abef"), while a = 4 and b = 2 repeat it ("abcdcdef").
                    s = s.substr(0, a) + s.substr(b);
                }
                break;
        }
    }
    return s;
}

// Runs `read` on mutations of the seeds until the budget is spent.
void fuzz(const char* name, const std::vector<std::string>& seeds,
          const std::function<std::string(const std::string&, std::mt19937&)>& make,
          const std::function<void(const std::string&)>& read) {
    // The fixed seed gives the same sequence of files on each run; only how far it gets depends on
    // the machine's speed.
    std::mt19937 rng(12345);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(budget_seconds());
    int runs = 0, refused = 0;
    // The clock is read between files, so a read that has begun is finished even past the budget.
    while (std::chrono::steady_clock::now() < end) {
        std::string input = make(seeds[rng() % seeds.size()], rng);
        // Taken after make, so the time spent mutating and zipping does not count against the
        // reader.
        auto t0 = std::chrono::steady_clock::now();
        try {
            read(input);
        } catch (const ReadProblem& e) {
            // A refusal is a good outcome: the loop goes on, and the file is counted in runs as
            // well.
            ++refused;
            EXPECT_GT(std::string(e.what()).size(), 10u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << name << ": not a sentence: " << e.what();
            return;
        }
        auto took = std::chrono::steady_clock::now() - t0;
        if (took > std::chrono::seconds(10)) {
            ADD_FAILURE() << name << ": one file took " << std::chrono::duration<double>(took).count() << " s";
            return;
        }
        ++runs;
    }
    std::printf("fuzz %s: %d files, %d refused with a sentence\n", name, runs, refused);
    EXPECT_GT(runs, 0);
}

std::string plain(const std::string& s, std::mt19937& rng) { return mutate(s, rng); }

}  // namespace

TEST(FileFuzz, TextHtmlJson) {
    // The last seed is a byte order mark and "a,b" in UTF-16LE. Its length is given because the
    // zero bytes would end it early, and the literal is split so that the "a" is not taken as a
    // hex digit of \xFE.
    fuzz("csv", {"a,b,c\n1,\"2\n3\",4\n", "x;y\r\n1;2\r\n", std::string("\xFF\xFE" "a\0,\0b\0", 8)}, plain,
         [](const std::string& d) { sheets("f.csv", d, "text"); });
    fuzz("html", {"<table><tr><td colspan=2>a&amp;b</td></tr><tr><th>x<br>y</th></tr></table>",
                  "<html><table><tr><td><table><tr><td>in</td></tr></table></td></tr></table></html>"},
         plain, [](const std::string& d) { sheets("f.html", d, "html"); });
    fuzz("json", {R"({"a":{"b":[{"x":1,"y":{"z":[1,2]}},{"x":2.5,"w":null}]}})", R"([{"k":"v","n":[1,{"a":true}]}])"},
         plain, [](const std::string& d) { sheets("f.json", d, "json"); });
    // The answer of sniff is dropped; what counts is that it returns or refuses properly.
    fuzz("sniff", {"%PDF-1.4", "<?xml?>", "PK\x03\x04", "{\"a\":1}", "a,b"}, plain,
         [](const std::string& d) { sniff("f", d); });
}

TEST(FileFuzz, Workbooks) {
    // The parts refer to each other: A1 takes shared string 0, B1 takes the second cell format,
    // and the last row reuses the formula B3 shares as si 0. The last row and its cells carry no
    // references, so their place must come from their order.
    std::vector<std::pair<std::string, std::string>> sheet = {
        {"S", "<dimension ref=\"A1:C3\"/><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>45000.5</v></c>"
              "<c r=\"C1\" t=\"inlineStr\"><is><r><t>x</t></r></is></c></row><row r=\"3\"><c r=\"B3\"><f t=\"shared\" ref=\"B3:B4\" si=\"0\">A3+$A$1</f><v>2</v></c>"
              "<c r=\"C3\" t=\"b\"><v>1</v></c></row><row><c t=\"e\"><v>#N/A</v></c><c><f t=\"shared\" si=\"0\"/><v>3</v></c></row>"}};
    std::string styles = "<numFmts><numFmt numFmtId=\"164\" formatCode=\"[h]:mm;@\"/></numFmts><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/></cellXfs>";
    std::vector<std::string> shared = {"<r><t>rich</t></r><rPh><t>p</t></rPh>"};
    // Mutate one member's XML, then zip the workbook again.
    fuzz("xlsx", {"sheet", "styles", "strings"},
         [&](const std::string& which, std::mt19937& rng) {
             // Fresh copies for each file; editing the captured originals would pile up damage
             // from file to file.
             auto s = sheet;
             std::string st = styles;
             auto sh = shared;
             if (which == "sheet") s[0].second = mutate(s[0].second, rng);
             else if (which == "styles") st = mutate(st, rng);
             else sh[0] = mutate(sh[0], rng);
             return test::hand_xlsx(s, sh, st, rng() % 2);
         },
         [](const std::string& d) { sheets("f.xlsx", d, "xlsx"); });
    // Small counts that expand to three rows of three cells, giving mutations repeat attributes to
    // work on.
    std::string body = "<table:table table:name=\"A\"><table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
                       "office:value-type=\"float\" office:value=\"1.5\"/><table:table-cell table:number-columns-repeated=\"2\"><text:p>t<text:s text:c=\"2\"/>x</text:p></table:table-cell></table:table-row></table:table>";
    fuzz("ods", {body}, [](const std::string& b, std::mt19937& rng) { return test::make_ods(mutate(b, rng)); },
         [](const std::string& d) { sheets("f.ods", d, "ods"); });
    // Raw bytes of whole archives too (directory and headers damaged).
    fuzz("zip", {test::hand_xlsx(sheet, shared, styles), test::make_ods(body)}, plain,
         [](const std::string& d) { sheets("f.xlsx", d); });
    // Only the first 8 bytes are set; the 1024 after them are zero until a mutation changes them.
    std::string xls_seed = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(1024, '\0');
    fuzz("xls", {xls_seed}, plain, [](const std::string& d) { sheets("f.xls", d, "xls"); });
}

TEST(FileFuzz, Pdfs) {
    // The page holds lines, a rectangle and a word, so text and tables both have something to
    // find. The cm operator shifts what follows by 5, so the line from 0,20 to 100,20 lands at
    // 5,25 to 105,25.
    std::string pdf =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R/Resources<</Font<</F1 5 0 R>>>>>>endobj\n"
        "4 0 obj<</Length 120>>stream\n0 0 m 100 0 l S 10 10 80 40 re S q 1 0 0 1 5 5 cm 0 20 m 100 20 l S Q BT /F1 10 Tf 15 15 Td (Cell) Tj ET\n"
        "endstream endobj\n5 0 obj<</Type/Font/Subtype/Type1/BaseFont/Helvetica>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n";
    fuzz("pdf", {pdf}, plain, [](const std::string& d) {
        // When pdf_text refuses a file, its exception leaves the lambda and pdf_tables is not
        // tried on it.
        pdf_text(d);
        pdf_tables(d, "x");
    });
}
