// A workbook whose cells hold a million characters, uploaded to the real
// program as an invoice workbook and as a challan workbook: the program reads
// it and answers the next request, also where its threads have small stacks
// (a search that called itself for each character of a cell ended it there),
// and a sentence quoting such a cell quotes its start only.
#include <gtest/gtest.h>

#include <string>

#include "tests/exchange/program_company.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/exchange/workbooks/invoice_review.h"

namespace vl::test {
namespace {

// A workbook written by hand whose cells hold `long_text`: in the box above
// the items, as an item's description and under the items of an invoice
// sheet and of a challan sheet, and as the buyer's GSTIN of a plain table.
std::string book_with_a_long_cell(const std::string& long_text) {
    auto cell = [](const std::string& ref, const std::string& value) {
        return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
    };
    auto number = [](const std::string& ref, double v) {
        return "<c r=\"" + ref + "\"><v>" + std::to_string(v) + "</v></c>";
    };
    auto form = [&](const std::string& title, const std::string& number_label) {
        std::string rows = "<row r=\"1\">" + cell("A1", title) + "</row>";
        rows += "<row r=\"2\">" + cell("A2", number_label) + cell("B2", long_text) + "</row>";
        rows += "<row r=\"3\">" + cell("A3", "Buyer") + cell("B3", long_text) + "</row>";
        rows += "<row r=\"4\">" + cell("A4", "Description") + cell("B4", "Qty") + cell("C4", "Rate") +
                cell("D4", "Amount") + "</row>";
        rows += "<row r=\"5\">" + cell("A5", long_text) + number("B5", 2) + number("C5", 50) + number("D5", 100) +
                "</row>";
        rows += "<row r=\"6\">" + cell("A6", long_text) + cell("D6", long_text) + "</row>";
        rows += "<row r=\"7\">" + cell("A7", "Amount in words") + cell("B7", long_text) + "</row>";
        return rows;
    };
    std::string table = "<row r=\"1\">" + cell("A1", "Invoice No") + cell("B1", "Date") + cell("C1", "Customer") +
                        cell("D1", "GSTIN") + cell("E1", "Description") + cell("F1", "Qty") + cell("G1", "Rate") +
                        cell("H1", "Amount") + "</row>";
    table += "<row r=\"2\">" + cell("A2", "T-9") + cell("B2", "04/11/2026") + cell("C2", "Ravi") +
             cell("D2", long_text) + cell("E2", "Tea") + number("F2", 1) + number("G2", 5) + number("H2", 5) + "</row>";
    return hand_xlsx({{"Invoice", form("INVOICE", "Invoice No: LC-1")},
                      {"Sales", table},
                      {"Challan", form("DELIVERY CHALLAN", "Challan No: DC-1")}});
}

TEST(WorkbookLongCell, TheProgramReadsAMillionCharacterCellAndAnswersTheNextRequest) {
    ProgramCompany p;
    ASSERT_NO_FATAL_FAILURE(p.start("Meena Exports", 512 * 1024));
    TestClient& c = *p.client;
    for (const std::string long_text : {std::string(1000000, 'a'), std::string(1000000, '7')}) {
        SCOPED_TRACE(long_text.substr(0, 1));
        const std::string book = book_with_a_long_cell(long_text);
        auto r = c.post_multipart("/data/import/invoices",
                                  {{"action", "review", "", ""}, {"files", book, "long.xlsx", "application/octet-stream"}});
        ASSERT_TRUE(r) << "the program ended: " << p.program->err();
        ASSERT_EQ(r->status, 302);
        auto next = c.get("/data/import/invoices/review?token=" + query_of(r->get_header_value("Location"), "token"));
        ASSERT_TRUE(next) << "the program ended: " << p.program->err();
        ASSERT_EQ(next->status, 200);
        EXPECT_TRUE(has(next, "name=\"c0_number\" value=\"LC-1\""));
        EXPECT_TRUE(has(next, "name=\"c1_number\" value=\"T-9\""));
        // The sentence on the GSTIN quotes the start of the cell only.
        const size_t sentence = next->body.find("The buyer GSTIN");
        ASSERT_NE(sentence, std::string::npos);
        const size_t rest = next->body.find("is not a valid 15-character GSTIN", sentence);
        ASSERT_NE(rest, std::string::npos);
        EXPECT_LT(rest - sentence, 120u);
        EXPECT_NE(next->body.substr(sentence, rest - sentence).find("\xE2\x80\xA6"), std::string::npos);

        r = c.post_multipart("/data/import/challans", {{"files", book, "long.xlsx", "application/octet-stream"}});
        ASSERT_TRUE(r) << "the program ended: " << p.program->err();
        EXPECT_EQ(r->status, 302);
        auto data = c.get("/data");
        ASSERT_TRUE(data) << "the program ended: " << p.program->err();
        EXPECT_EQ(data->status, 200);
    }
}

}  // namespace
}  // namespace vl::test
