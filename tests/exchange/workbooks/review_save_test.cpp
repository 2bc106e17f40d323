// Invoice workbooks through the real routes: rows that state a tax under
// the items are no goods.
#include <gtest/gtest.h>

#include <set>

#include "tests/exchange/workbooks/invoice_review.h"

namespace vl::test {
namespace {

using corpus::put;

class ReviewSave : public InvoiceImport {};

// One invoice per sheet, each with its tax stated under the items in
// another way: a line of 1,000 at 18 % and a grand total of 1,180.
std::string stated_tax_rows() {
    return lxw_book([](lxw_workbook* wb) {
        const std::vector<std::pair<const char*, std::vector<std::pair<const char*, double>>>> sheets = {
            {"AT-1", {{"Add: CGST 9%", 90}, {"Add: SGST 9%", 90}}},
            {"AT-2", {{"Output CGST 9% :", 90}, {"Output SGST @ 9 %", 90}}},
            {"AT-3", {{"Add : IGST @ 18%", 180}}},
        };
        for (const auto& [number, taxes] : sheets) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, number);
            put(ws, 0, 0, "TAX INVOICE");
            put(ws, 1, 0, (std::string("Invoice No: ") + number).c_str());
            put(ws, 1, 3, "Date: 04/11/2026");
            put(ws, 2, 0,
                std::string(number) == "AT-3" ? "Bill To:\nM/s. Kaveri Stores\nGSTIN: 29ABCDE1234F1Z5"
                                              : "Bill To:\nM/s. Selvi Stores\nGSTIN: 33ABCDE1234F1Z5");
            const char* heads[] = {"Description", "HSN", "Qty", "Rate", "Amount"};
            for (int c = 0; c < 5; ++c) put(ws, 3, c, heads[c]);
            put(ws, 4, 0, "Cotton sarees"), put(ws, 4, 1, "5208"), put(ws, 4, 2, 10.0), put(ws, 4, 3, 100.0),
                put(ws, 4, 4, 1000.0);
            int row = 5;
            for (const auto& [label, amount] : taxes) {
                put(ws, row, 0, label);
                put(ws, row++, 4, amount);
            }
            put(ws, row, 0, "Grand Total");
            put(ws, row, 4, 1180.0);
        }
    });
}

TEST_F(ReviewSave, RowsThatStateATaxUnderTheItemsAreNoGoods) {
    const std::string token = review({{"taxes.xlsx", stated_tax_rows()}});
    const std::string html = page(token);
    EXPECT_NE(html.find("id=\"count-ready\">3<"), std::string::npos);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(html.find("name=\"c" + std::to_string(i) + "_n\" value=\"1\""), std::string::npos) << "one line";
    }
    EXPECT_EQ(html.find("differs from the total in the file"), std::string::npos);
    EXPECT_EQ(html.find("no quantity in the file"), std::string::npos);
    ASSERT_EQ(post_review(form_of(html), "import")->status, 302);
    auto d = srv.db();
    for (const std::string number : {"AT-1", "AT-2", "AT-3"}) {
        SCOPED_TRACE(number);
        auto bill = d->query_one(
            "SELECT id, grand_total, round_off FROM sales_bills WHERE company_id = ? AND bill_no = ?", {cid, number});
        ASSERT_TRUE(bill);
        EXPECT_EQ(bill->d("grand_total"), 1180.0);
        EXPECT_EQ(bill->d("round_off"), 0.0);
        auto lines = d->query(
            "SELECT gst_rate, taxable, cgst + sgst + igst AS tax FROM sales_bill_items "
            "WHERE bill_id = ?",
            {bill->i("id")});
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].d("gst_rate"), 18.0);
        EXPECT_EQ(lines[0].d("taxable"), 1000.0);
        EXPECT_EQ(lines[0].d("tax"), 180.0);
    }
}

}  // namespace
}  // namespace vl::test
