// What the invoice review page saves, through the real routes: the page's
// "Import the chosen invoices" saves each invoice as the page showed it, the
// same as an upload imported straight away (line discounts as amounts or
// percents, a bill discount, addresses of several lines); rows that state a
// tax under the items are no goods; a table under title rows gives no
// invoice of its total row.
#include <gtest/gtest.h>

#include <set>

#include "tests/exchange/workbooks/invoice_review.h"

namespace vl::test {
namespace {

using corpus::put;

// A domestic tax invoice with a "Disc Amt" column: two lines of 1,000 less
// 50 and 100, GST 18 %, CGST and SGST rows, a grand total of 2,183.
std::string discount_amounts() {
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        put(ws, 0, 0, "ACME TRADERS");
        put(ws, 1, 0, "GSTIN: 33AAAAA1111A1Z5");
        put(ws, 2, 0, "TAX INVOICE");
        put(ws, 3, 0, "Invoice No: DA-1");
        put(ws, 3, 3, "Date: 04/11/2026");
        // The whole buyer box is one cell with line breaks, so name, address and GSTIN have to be
        // taken apart by line. The GSTIN begins with 33, the code of Tamil Nadu, which is also the
        // company's state; hence CGST and SGST below.
        put(ws, 4, 0, "Bill To:\nM/s. Anbu Traders\n5 Bazaar Street\nMadurai 625001\nGSTIN: 33ABCDE1234F1Z5");
        const char* heads[] = {"S.No", "Description", "HSN", "Qty", "Rate", "Disc Amt", "GST %", "Amount"};
        for (int c = 0; c < 8; ++c) put(ws, 5, c, heads[c]);
        const struct {
            const char* name;
            const char* hsn;
            double qty, rate, disc;
        } lines[] = {{"Steel bolts", "7318", 100, 10, 50}, {"Brass nuts", "7415", 40, 25, 100}};
        for (int i = 0; i < 2; ++i) {
            put(ws, 6 + i, 0, double(i + 1));
            put(ws, 6 + i, 1, lines[i].name);
            put(ws, 6 + i, 2, lines[i].hsn);
            put(ws, 6 + i, 3, lines[i].qty);
            put(ws, 6 + i, 4, lines[i].rate);
            put(ws, 6 + i, 5, lines[i].disc);
            put(ws, 6 + i, 6, 18.0);
            // The amount is written before the discount: 100 x 10 and 40 x 25 both give 1,000,
            // though 950 and 900 are what gets taxed.
            put(ws, 6 + i, 7, lines[i].qty * lines[i].rate);
        }
        // 950 + 900 makes a taxable value of 1,850. 9 % of that is 166.50 for each tax, and 1,850
        // + 333 gives the grand total of 2,183. A change to a line above must be carried through
        // to these figures.
        put(ws, 8, 1, "CGST 9%");
        put(ws, 8, 7, 166.5);
        put(ws, 9, 1, "SGST 9%");
        put(ws, 9, 7, 166.5);
        put(ws, 10, 1, "Grand Total");
        put(ws, 10, 7, 2183.0);
    });
}

// An export invoice with a "Disc %" column, freight and a consignee whose
// address takes three lines.
std::string discount_percents() {
    // The lines come to 1,250 less 10 % = 1,125 and 600 less 5 % = 570. With freight of 75 that
    // makes 1,125 + 570 + 75 = 1,770, the stated total; there is no tax row.
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        put(ws, 0, 0, "EXPORT INVOICE");
        put(ws, 1, 0, "Invoice No: DP-1");
        put(ws, 1, 3, "Date: 02.08.2026");
        put(ws, 2, 0, "Consignee");
        // Here the consignee's name and address run down separate rows instead of sharing one
        // cell. The three rows under the name must end up as one address of three lines, which the
        // test compares word for word.
        put(ws, 3, 0, "Bremen Handel GmbH");
        put(ws, 4, 0, "Kornstrasse 41");
        put(ws, 5, 0, "28201 Bremen");
        put(ws, 6, 0, "Germany");
        // The currency is stated nowhere but in the heading of the amount column.
        const char* heads[] = {"Description", "Qty", "Rate", "Disc %", "Amount (USD)"};
        for (int c = 0; c < 5; ++c) put(ws, 8, c, heads[c]);
        put(ws, 9, 0, "Leather belts");
        put(ws, 9, 1, 100.0);
        put(ws, 9, 2, 12.5);
        put(ws, 9, 3, 10.0);
        put(ws, 9, 4, 1250.0);
        put(ws, 10, 0, "Wallets");
        put(ws, 10, 1, 30.0);
        put(ws, 10, 2, 20.0);
        put(ws, 10, 3, 5.0);
        put(ws, 10, 4, 600.0);
        put(ws, 11, 0, "Freight");
        put(ws, 11, 4, 75.0);
        put(ws, 12, 0, "Total");
        put(ws, 12, 4, 1770.0);
    });
}

// A domestic invoice to another state with a 5 % discount on the whole bill.
std::string bill_discount() {
    // The lines give 10,000 + 3,000 = 13,000. Less 5 % (650) that leaves 12,350, IGST of 12 % on
    // it is 1,482, and the total is 13,832. The tax is thus worked out after the discount, not on
    // the 13,000.
    return lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Invoice");
        put(ws, 0, 0, "TAX INVOICE");
        put(ws, 1, 0, "Invoice No: FD-1");
        put(ws, 1, 3, "Date: 15/11/2026");
        put(ws, 2, 0, "Bill To:\nM/s. Kaveri Stores\n9 MG Road\nBengaluru\nGSTIN: 29ABCDE1234F1Z5\nState: Karnataka");
        const char* heads[] = {"S.No", "Particulars", "HSN", "Qty", "Unit", "Rate", "GST %", "Amount"};
        for (int c = 0; c < 8; ++c) put(ws, 3, c, heads[c]);
        put(ws, 4, 0, 1.0), put(ws, 4, 1, "Cotton towels"), put(ws, 4, 2, "6302"), put(ws, 4, 3, 50.0),
            put(ws, 4, 4, "Pcs"), put(ws, 4, 5, 200.0), put(ws, 4, 6, 12.0), put(ws, 4, 7, 10000.0);
        put(ws, 5, 0, 2.0), put(ws, 5, 1, "Bath mats"), put(ws, 5, 2, "5705"), put(ws, 5, 3, 20.0),
            put(ws, 5, 4, "Pcs"), put(ws, 5, 5, 150.0), put(ws, 5, 6, 12.0), put(ws, 5, 7, 3000.0);
        // The discount is written as a positive number; the label says that it is to be taken off.
        put(ws, 6, 1, "Less: Discount 5%");
        put(ws, 6, 7, 650.0);
        put(ws, 7, 1, "IGST 12%");
        put(ws, 7, 7, 1482.0);
        put(ws, 8, 1, "Grand Total");
        put(ws, 8, 7, 13832.0);
    });
}

// A domestic tax invoice per sheet, each with a "Disc Amt" column and one
// line of 100 at 50 less 1,000 at GST 5 % (CGST and SGST rows of 100 each, a
// grand total of 4,200): NA-1 writes its amount after the discount (4,000),
// NA-2 before it (5,000).
std::string net_amounts() {
    // Both sheets describe the same bill: 100 x 50 = 5,000 less 1,000 is 4,000, and 5 % tax of 200
    // makes 4,200. They differ in the invoice number and the Amount cell, so a reader that always
    // took the discount off the amount would get 3,000 for NA-1.
    return lxw_book([](lxw_workbook* wb) {
        for (const auto& [number, amount] :
             std::vector<std::pair<const char*, double>>{{"NA-1", 4000}, {"NA-2", 5000}}) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, number);
            put(ws, 0, 0, "TAX INVOICE");
            put(ws, 1, 0, (std::string("Invoice No: ") + number).c_str());
            put(ws, 1, 3, "Date: 04/11/2026");
            put(ws, 2, 0, "Bill To:\nM/s. Selvi Stores\nGSTIN: 33ABCDE1234F1Z5");
            const char* heads[] = {"Description", "HSN", "Qty", "Rate", "Disc Amt", "GST %", "Amount"};
            for (int c = 0; c < 7; ++c) put(ws, 3, c, heads[c]);
            put(ws, 4, 0, "Cotton sarees"), put(ws, 4, 1, "5208"), put(ws, 4, 2, 100.0), put(ws, 4, 3, 50.0),
                put(ws, 4, 4, 1000.0), put(ws, 4, 5, 5.0), put(ws, 4, 6, amount);
            put(ws, 5, 0, "CGST 2.5%"), put(ws, 5, 6, 100.0);
            put(ws, 6, 0, "SGST 2.5%"), put(ws, 6, 6, 100.0);
            put(ws, 7, 0, "Grand Total"), put(ws, 7, 6, 4200.0);
        }
    });
}

// Freight taxed on the bill: goods of 10,000 at 18 %, "Freight Charges" of
// 1,000 and the tax on each written under the items, a grand total of
// 12,980. TF-1 sells within the state (CGST and SGST on the freight), TF-2
// to another state (IGST on it).
std::string taxed_freight() {
    // Goods of 10 x 1,000 = 10,000 carry 1,800 tax and freight of 1,000 carries 180, so both
    // sheets reach 12,980. The tax on the freight has rows of its own, whose labels name the
    // freight, below the row for the charge.
    return lxw_book([](lxw_workbook* wb) {
        const std::vector<std::pair<const char*, std::vector<std::pair<const char*, double>>>> sheets = {
            {"TF-1",
             {{"CGST 9%", 900},
              {"SGST 9%", 900},
              {"Freight Charges", 1000},
              {"CGST on Freight @ 9%", 90},
              {"SGST on Freight @ 9%", 90}}},
            {"TF-2", {{"IGST 18%", 1800}, {"Freight Charges", 1000}, {"Add: IGST on Freight @ 18%", 180}}},
        };
        for (const auto& [number, rows] : sheets) {
            lxw_worksheet* ws = workbook_add_worksheet(wb, number);
            put(ws, 0, 0, "TAX INVOICE");
            put(ws, 1, 0, (std::string("Invoice No: ") + number).c_str());
            put(ws, 1, 3, "Date: 04/11/2026");
            put(ws, 2, 0,
                std::string(number) == "TF-1" ? "Bill To:\nM/s. Selvi Stores\nGSTIN: 33ABCDE1234F1Z5"
                                              : "Bill To:\nM/s. Kaveri Stores\nGSTIN: 29ABCDE1234F1Z5");
            const char* heads[] = {"Description", "HSN", "Qty", "Rate", "GST %", "Amount"};
            for (int c = 0; c < 6; ++c) put(ws, 3, c, heads[c]);
            put(ws, 4, 0, "Cotton towels"), put(ws, 4, 1, "6302"), put(ws, 4, 2, 10.0), put(ws, 4, 3, 1000.0),
                put(ws, 4, 4, 18.0), put(ws, 4, 5, 10000.0);
            // The number of rows under the items differs, so the total is placed by the running
            // row: TF-1 has five rows and its total lands on row 10, TF-2 has three and its total
            // lands on row 8 (counted from 0).
            int row = 5;
            for (const auto& [label, amount] : rows) {
                put(ws, row, 0, label);
                put(ws, row++, 5, amount);
            }
            put(ws, row, 0, "Grand Total");
            put(ws, row, 5, 12980.0);
        }
    });
}

// The columns of a saved row that do not name rows of one company.
std::string row_text(const vl::Row& r) {
    std::string out;
    for (size_t i = 0; i < r.size(); ++i) {
        const std::string& col = r.columns()[i];
        // These columns differ between two saves of the same invoice, so they would spoil a
        // comparison by text. The test is by part of the name: a new column containing "_id",
        // "created" or "updated" drops out of the comparison unnoticed, and one that varies from
        // save to save under another name has to be added here.
        if (col == "id" || col == "token" || col == "created_by" || col.find("_id") != std::string::npos ||
            col.find("created") != std::string::npos || col.find("updated") != std::string::npos)
            continue;
        out += col + "=" + r.at(i).as_text() + "|";
    }
    return out;
}

// Adds what is needed to compare two ways of importing: a second company to import into, and a
// snapshot of what a company holds as plain text.
class ReviewSave : public InvoiceImport {
protected:
    // Every saved invoice and sales bill of a company with its lines, by number.
    std::map<std::string, std::string> saved(int64_t company) {
        auto d = srv.db();
        std::map<std::string, std::string> out;
        for (const auto& b : d->query("SELECT * FROM sales_bills WHERE company_id = ?", {company})) {
            std::string text = row_text(b);
            // Lines are read in the order they were saved, so two imports that store the same
            // lines in a different order do not compare equal.
            for (const auto& l : d->query("SELECT * FROM sales_bill_items WHERE bill_id = ? ORDER BY id", {b.i("id")}))
                text += "\n  " + row_text(l);
            // The prefix keeps a sales bill and an invoice with the same number apart in the one
            // map.
            out["bill " + b.s("bill_no")] = text;
        }
        for (const auto& v : d->query("SELECT * FROM invoices WHERE company_id = ?", {company})) {
            std::string text = row_text(v);
            // Items come first, then packing lines, each indented under its invoice, so a
            // difference in either shows up in the text of that invoice.
            for (const char* lines : {"invoice_items", "packing_lines"})
                for (const auto& l :
                     d->query(std::string("SELECT * FROM ") + lines + " WHERE invoice_id = ? ORDER BY id", {v.i("id")}))
                    text += "\n  " + row_text(l);
            out["invoice " + v.s("invoice_no")] = text;
        }
        return out;
    }

    // Gives the same owner another company with the same GSTIN and state as the first. The state
    // has to match: it decides between CGST with SGST and IGST, and a different split would make
    // the saved lines differ for a reason that has nothing to do with the review page.
    int64_t second_company() {
        const int64_t other = srv.add_company(uid, "Meena Exports Review");
        auto d = srv.db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = ? WHERE id = ?",
                   {std::string(corpus::OWN_GSTIN), other});
        tx.commit();
        return other;
    }
};

// Imports the same files twice, straight into one company and through the untouched review form
// into another, and compares the saved rows as text. A value that the page drops, rounds or
// rewrites on its way through the form shows up as a difference.
TEST_F(ReviewSave, TheReviewPageSavesEachInvoiceAsItShowedItAndAsAStraightImportDoes) {
    const Files files = {{"disc-amt.xlsx", discount_amounts()},   {"disc-pct.xlsx", discount_percents()},
                         {"bill-discount.xlsx", bill_discount()}, {"dubai.xlsx", corpus::export_less()},
                         {"net-amounts.xlsx", net_amounts()},     {"taxed-freight.xlsx", taxed_freight()}};
    // Straight away into one company...
    ASSERT_EQ(upload(files, "import")->status, 302);
    const auto straight = saved(cid);
    // Six files give eight documents: net_amounts and taxed_freight hold two sheets each, the
    // other four one each. Checking the count keeps the comparison below from passing on too few.
    ASSERT_EQ(straight.size(), 8u);

    // ...and through the review page into another.
    const int64_t other = second_company();
    // Signing in again switches the client to the other company, and the uploads that follow go
    // there.
    c.sign_in(uid, other);
    const std::string token = review(files);
    const std::string html = page(token);
    // What the page shows for the invoice with discount amounts.
    const size_t da = html.find("id=\"candidate-0\"");
    ASSERT_NE(da, std::string::npos);
    // Cuts out the block of the first invoice, up to where the second begins, so the checks below
    // cannot be met or broken by figures of another invoice.
    const std::string shown = html.substr(da, html.find("id=\"candidate-1\"") - da);
    EXPECT_NE(shown.find("<span class=\"num\">1,850.00</span>"), std::string::npos) << "taxable value";
    EXPECT_NE(shown.find("<span class=\"num calc-total\">2,183.00</span>"), std::string::npos);
    EXPECT_EQ(shown.find("differs from the total in the file"), std::string::npos);
    // The discount stays the amount written in the file, 50 on the first line of the first
    // invoice, and is not shown as 5 %.
    EXPECT_NE(shown.find("name=\"c0_0_disc_amt\" value=\"50\""), std::string::npos);
    ASSERT_EQ(post_review(form_of(html), "import")->status, 302);
    const auto reviewed = saved(other);

    ASSERT_EQ(reviewed.size(), straight.size());
    // The sizes were compared first, so an extra document in the second company is noticed too;
    // at() throws if a number is missing there.
    for (const auto& [number, text] : straight) EXPECT_EQ(reviewed.at(number), text) << number;

    // Saved as shown: the taxable value of the lines, no round-off.
    auto d = srv.db();
    // A total of 2,183 with no round-off means that lines and tax add up to it by themselves:
    // 1,850 + 333. A wrong line could otherwise hide behind a rounding amount.
    auto bill = d->query_one("SELECT id, grand_total, round_off FROM sales_bills WHERE company_id = ? AND bill_no = ?",
                             {other, std::string("DA-1")});
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->d("grand_total"), 2183.0);
    EXPECT_EQ(bill->d("round_off"), 0.0);
    EXPECT_EQ(
        d->query_one("SELECT TOTAL(taxable) AS t FROM sales_bill_items WHERE bill_id = ?", {bill->i("id")})->d("t"),
        1850.0);
    // The consignee's address keeps its lines.
    auto inv = d->query_one("SELECT bill_to_address FROM invoices WHERE company_id = ? AND invoice_no = ?",
                            {other, std::string("DP-1")});
    ASSERT_TRUE(inv);
    // form_of sends the line breaks of a text box as "\r\n", so plain "\n" here shows that they
    // are stored in a single form. The customer record made by the import is held to the same
    // text.
    EXPECT_EQ(inv->s("bill_to_address"), "Kornstrasse 41\n28201 Bremen\nGermany");
    EXPECT_EQ(d->query_one("SELECT address FROM customers WHERE company_id = ? AND name = ?",
                           {other, std::string("Bremen Handel GmbH")})
                  ->s("address"),
              "Kornstrasse 41\n28201 Bremen\nGermany");
}

// One invoice per sheet, each with its tax stated under the items in
// another way: a line of 1,000 at 18 % and a grand total of 1,180.
std::string stated_tax_rows() {
    // There is no GST % column, so the rate has to come from the rows under the items: 9 + 9 or
    // 18. The labels vary in what surrounds the tax name: "Add:" or "Output" before it, "@", a
    // space before "%" or a colon at the end. Each sheet has 10 x 100 = 1,000 plus 180 tax.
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
            // AT-3 states IGST, so its buyer has a GSTIN of another state (29, Karnataka); the
            // other two buyers are in the company's own state.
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
    // The field c<i>_n holds the number of lines of invoice i. A tax row taken for goods would
    // raise it to 2 or more.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(html.find("name=\"c" + std::to_string(i) + "_n\" value=\"1\""), std::string::npos) << "one line";
    }
    EXPECT_EQ(html.find("differs from the total in the file"), std::string::npos);
    // A tax row has an amount but no quantity, so this remark would point to one that had slipped
    // in among the items.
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
        // Adding the three taxes lets one check serve both kinds of bill: 90 + 90 + 0 within the
        // state, 0 + 0 + 180 to another.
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

// NA-1 writes 4,000 where quantity x rate is 5,000, and that must be understood as the amount
// after the discount, not reported as a mistake. The review here is only looked at, never posted;
// the saving is checked through a straight import into a new company.
TEST_F(ReviewSave, AnAmountWrittenAfterTheLineDiscountIsTheTaxableValue) {
    // The review page finds nothing to question in either way of writing it...
    const std::string html = page(review({{"net-amounts.xlsx", net_amounts()}}));
    EXPECT_NE(html.find("id=\"count-ready\">2<"), std::string::npos);
    EXPECT_EQ(html.find("is not quantity x rate"), std::string::npos);
    EXPECT_EQ(html.find("differs from the total in the file"), std::string::npos);
    // ...and a straight import saves both at the taxable value of 4,000.
    const int64_t other = srv.add_company(uid, "Meena Exports Straight");
    c.sign_in(uid, other);
    ASSERT_EQ(upload({{"net-amounts.xlsx", net_amounts()}}, "import")->status, 302);
    auto d = srv.db();
    for (const std::string number : {"NA-1", "NA-2"}) {
        SCOPED_TRACE(number);
        auto bill = d->query_one(
            "SELECT id, grand_total, round_off FROM sales_bills WHERE company_id = ? AND bill_no = ?", {other, number});
        ASSERT_TRUE(bill);
        EXPECT_EQ(bill->d("grand_total"), 4200.0);
        EXPECT_EQ(bill->d("round_off"), 0.0);
        auto line = d->query_one(
            "SELECT quantity, rate, discount_percent, taxable, cgst + sgst + igst AS tax FROM sales_bill_items "
            "WHERE bill_id = ?",
            {bill->i("id")});
        ASSERT_TRUE(line);
        EXPECT_EQ(line->d("quantity"), 100.0);
        EXPECT_EQ(line->d("rate"), 50.0);
        // The discount is stored as a percentage even though the file gives an amount: 1,000 of
        // 5,000 is 20 %. Taxable value and tax follow from it, 4,000 and 5 % of that, 200.
        EXPECT_EQ(line->d("discount_percent"), 20.0);
        EXPECT_EQ(line->d("taxable"), 4000.0);
        EXPECT_EQ(line->d("tax"), 200.0);
    }
}

// Follows the freight from the page, where it is still a charge of 1,000, to the saved bill, where
// it has become a second line with its own tax.
TEST_F(ReviewSave, TaxWrittenOnTheFreightIsSavedAsTaxOnATaxedFreightLine) {
    const std::string html = page(review({{"taxed-freight.xlsx", taxed_freight()}}));
    EXPECT_NE(html.find("id=\"count-ready\">2<"), std::string::npos);
    EXPECT_EQ(html.find("differs from the total in the file"), std::string::npos);
    // The goods are the towels alone; the freight stays a charge on the page.
    EXPECT_NE(html.find("name=\"c0_n\" value=\"1\""), std::string::npos);
    EXPECT_NE(html.find("name=\"c0_charge_freight\" value=\"1000\""), std::string::npos);
    EXPECT_NE(html.find("Freight Charges: the file states tax on it, so it is saved as a taxed line at 18 %."),
              std::string::npos);
    ASSERT_EQ(post_review(form_of(html), "import")->status, 302);
    auto d = srv.db();
    for (const std::string number : {"TF-1", "TF-2"}) {
        SCOPED_TRACE(number);
        auto bill = d->query_one(
            "SELECT id, grand_total, round_off, other_charges FROM sales_bills WHERE company_id = ? AND bill_no = ?",
            {cid, number});
        ASSERT_TRUE(bill);
        EXPECT_EQ(bill->d("grand_total"), 12980.0);
        EXPECT_EQ(bill->d("round_off"), 0.0);
        // Once the freight is a line of its own it must leave the charges, or the bill would count
        // the 1,000 twice.
        EXPECT_EQ(bill->d("other_charges"), 0.0) << "no tax inside the charges";
        auto lines = d->query(
            "SELECT description, product_id, gst_rate, taxable, cgst, sgst, igst FROM sales_bill_items "
            "WHERE bill_id = ? ORDER BY id",
            {bill->i("id")});
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].s("description"), "Cotton towels");
        EXPECT_EQ(lines[0].d("taxable"), 10000.0);
        EXPECT_EQ(lines[1].s("description"), "Freight Charges");
        // The line has a description but no link to a product; the query at the end of the test
        // also makes sure that none was created under such a name.
        EXPECT_TRUE(lines[1]["product_id"].is_null()) << "freight is no product";
        EXPECT_EQ(lines[1].d("gst_rate"), 18.0);
        EXPECT_EQ(lines[1].d("taxable"), 1000.0);
        double tax = 0;
        for (const auto& l : lines) tax += l.d("cgst") + l.d("sgst") + l.d("igst");
        // 1,800 on the goods and 180 on the freight; with 10,000 + 1,000 before tax this gives the
        // 12,980 checked above. The sum is built from several floating-point values, hence the
        // comparison with a small tolerance.
        EXPECT_DOUBLE_EQ(tax, 1980.0);
        // The freight follows the same split as the goods: two halves of 90 for the buyer in the
        // same state, 180 of IGST for the one in another.
        if (number == "TF-1") {
            EXPECT_EQ(lines[1].d("cgst"), 90.0);
            EXPECT_EQ(lines[1].d("sgst"), 90.0);
        } else {
            EXPECT_EQ(lines[1].d("igst"), 180.0);
        }
    }
    EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM products WHERE company_id = ? AND name LIKE '%freight%'", {cid})
                  ->i("n"),
              0);
}

TEST_F(ReviewSave, APlainTableUnderTitleRowsWithATotalRowGivesItsInvoicesOnly) {
    // The headings stand in the fourth row, under three title rows padded to the same eight
    // columns. The last row sums the lines (10 + 20 = 30, 500 + 600 = 1,100) and has "Total" where
    // an invoice number would be, so it could pass for a third invoice.
    const std::string csv =
        "Sri Murugan Textiles,,,,,,,\r\n"
        "Sales register 2026,,,,,,,\r\n"
        "Prepared by: Accounts,,,,,,,\r\n"
        "Invoice No,Date,Customer,Description,Qty,Rate,Amount,Invoice Total\r\n"
        "T-1,04/11/2026,Selvam Stores,Tea,10,50,500,500\r\n"
        "T-2,05/11/2026,Ravi Agencies,Rice,20,30,600,600\r\n"
        "Total,,,2 invoices,30,,1100,1100\r\n";
    const std::string html = page(review({{"register.csv", csv}}));
    EXPECT_NE(html.find("id=\"count-ready\">2<"), std::string::npos);
    EXPECT_NE(html.find("name=\"c0_number\" value=\"T-1\""), std::string::npos);
    EXPECT_NE(html.find("name=\"c1_number\" value=\"T-2\""), std::string::npos);
    // Candidates are numbered from 0, so a block with number 2 would be an invoice made from the
    // total row.
    EXPECT_EQ(html.find("id=\"candidate-2\""), std::string::npos);
    ASSERT_EQ(post_review(form_of(html), "import")->status, 302);
    std::vector<std::string> customers;
    for (const auto& r : srv.db()->query("SELECT name FROM customers WHERE company_id = ? ORDER BY id", {cid}))
        customers.push_back(r.s("name"));
    // Comparing the whole list, in the order of saving, also shows that neither the title rows nor
    // the total row left a customer behind.
    EXPECT_EQ(customers, (std::vector<std::string>{"Selvam Stores", "Ravi Agencies"}));
}

}  // namespace
}  // namespace vl::test
