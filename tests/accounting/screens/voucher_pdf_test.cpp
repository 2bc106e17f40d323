// The printed voucher, read back with the PDF tools.
#include <gtest/gtest.h>

#include "accounting/voucher_pdf/voucher_pdf.h"
#include "core/schema/init_db.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/temp_dir.h"

namespace vl::accounting {
namespace {

// Renders vouchers to PDF bytes and checks the text read back out of them. SetUp gives each test
// its own database with one user and one company, and company() sets the watermark switch and
// returns the stored row. That row goes into build_voucher_pdf with the heading values, the ledger
// lines, the bill allocations and a title, and PdfFile reads the result. Amounts are signed: a
// positive line is a debit, a negative one a credit.
class VoucherPdf : public ::testing::Test {
protected:
    void SetUp() override {
        path = (tmp / "billing.db").string();
        init_db(path);
        db = Db::connect(path);
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES ('a', 'a', 'a@x.in', 'x')");
        // The argument list is evaluated before the INSERT runs, so user_id receives the id of the
        // user just added. Asked again after the INSERT, the same call gives the company's id, so
        // no other insert may come between.
        db->execute("INSERT INTO companies (user_id, company_name, watermark_on) VALUES (?, 'Asha Exports', 1)",
                    {db->last_insert_id()});
        id = db->last_insert_id();
        tx.commit();
    }
    // The switch is committed first and the whole row read back, so the PDF is built from what the
    // table holds.
    Row company(bool watermark = true) {
        Transaction tx(*db);
        db->execute("UPDATE companies SET watermark_on = ? WHERE id = ?", {watermark ? 1 : 0, id});
        tx.commit();
        return *db->query_one("SELECT * FROM companies WHERE id = ?", {id});
    }

    // Members are destroyed in reverse order, so db goes before tmp does. Keep tmp declared first.
    test::TempDir tmp;
    std::string path;
    std::unique_ptr<Db> db;
    int64_t id = 0;
};

TEST_F(VoucherPdf, LinesAreOrderedDebitsFirstWithTheirBillReferences) {
    VoucherPdfAllocs allocs;
    allocs["Chennai Silks"] = {{"INV-1", "Agst Ref", 300}, {"", "On Account", 200}};
    // The lines go in mixed: credit 200, debit 300, debit 500, credit 600. Each side comes to 800,
    // the figure expected twice in the total row.
    std::string bytes = build_voucher_pdf(company(),
                                          {"", "2025-06-01", "Paid by cheque\nsecond line", "", ""},
                                          {{"Cash", -200}, {"Office Rent", 300}, {"Chennai Silks", 500},
                                           {"Bank Account", -600}},
                                          allocs, "Payment");
    test::PdfFile pdf(bytes);
    EXPECT_TRUE(pdf.qpdf_ok());
    EXPECT_EQ(pdf.pages(), 1);
    std::string text = pdf.raw_text();
    auto at = [&](const std::string& s) { return text.find(s); };
    ASSERT_NE(at("Chennai Silks"), std::string::npos) << text;
    // The expected order follows the signed amounts from high to low: 500, 300, -200, -600. In the
    // order given, Cash would have come first.
    EXPECT_LT(at("Chennai Silks"), at("Office Rent"));
    EXPECT_LT(at("Office Rent"), at("To Cash"));
    EXPECT_LT(at("To Cash"), at("To Bank Account"));
    // An allocation without a bill number prints its type alone, and a semicolon joins the two.
    EXPECT_NE(at("Agst Ref: INV-1; On Account"), std::string::npos) << text;
    EXPECT_NE(at("PAYMENT VOUCHER"), std::string::npos);
    EXPECT_NE(at("ASHA EXPORTS"), std::string::npos);
    EXPECT_NE(at("Total 800.00 800.00"), std::string::npos) << text;
    EXPECT_NE(at("Narration: Paid by cheque"), std::string::npos);
    EXPECT_NE(at("second line"), std::string::npos);
    EXPECT_NE(at("This is a computer generated voucher"), std::string::npos);
    EXPECT_NE(at("Prepared by"), std::string::npos);
    EXPECT_NE(at("Authorised signatory / Received by"), std::string::npos);
    // The strip: a missing number, mode and reference show "-".
    EXPECT_NE(at("- 2025-06-01 - -"), std::string::npos) << text;
}

TEST_F(VoucherPdf, TheTotalInWordsUsesLakhsAndPaise) {
    // One lakh is 100,000, so 125000.5 is grouped as 1,25,000.50; its words need Lakh for the
    // whole part and Paise for the .50.
    std::string bytes = build_voucher_pdf(company(), {"RCT/1", "2025-06-01", "", "NEFT", "UTR 55"},
                                          {{"Cash", Decimal::from_text("125000.5")}, {"Chennai Silks", Decimal::from_text("-125000.5")}}, {}, "Receipt");
    test::PdfFile pdf(bytes);
    std::string text = pdf.raw_text();
    EXPECT_NE(text.find("1,25,000.50"), std::string::npos) << text;
    EXPECT_NE(text.find("Lakh"), std::string::npos) << text;
    EXPECT_NE(text.find("Paise"), std::string::npos) << text;
    EXPECT_NE(text.find("RCT/1 2025-06-01 NEFT UTR 55"), std::string::npos) << text;
    // With an empty narration the label goes too, not just its text.
    EXPECT_EQ(text.find("Narration:"), std::string::npos);
}

TEST_F(VoucherPdf, ALongVoucherRepeatsTheHeadingAndFooter) {
    std::vector<VoucherPdfLine> lines;
    for (int i = 0; i < 60; ++i) lines.push_back({"Ledger " + std::to_string(i), 10});
    // Sixty debits of 10 make 600, which this single credit balances. The number of lines is what
    // carries the table onto a second page.
    lines.push_back({"Cash", -600});
    test::PdfFile pdf(build_voucher_pdf(company(), {"J/1", "2025-06-01", "", "", ""}, lines, {}, "Journal"));
    ASSERT_GE(pdf.pages(), 2);
    for (int page = 1; page <= 2; ++page) {
        std::string text = pdf.text(page, page);
        EXPECT_NE(text.find("Particulars"), std::string::npos) << page;
        EXPECT_NE(text.find("Bill reference"), std::string::npos) << page;
        EXPECT_NE(text.find("This is a computer generated voucher"), std::string::npos) << page;
    }
}

TEST_F(VoucherPdf, TheWatermarkFollowsTheCompany) {
    std::vector<VoucherPdfLine> lines = {{"Cash", 10}, {"Sales", -10}};
    test::PdfFile on(build_voucher_pdf(company(true), {"J/1", "2025-06-01", "", "", ""}, lines, {}, "Journal"));
    test::PdfFile off(build_voucher_pdf(company(false), {"J/1", "2025-06-01", "", "", ""}, lines, {}, "Journal"));
    // The watermark's letters are drawn one by one along the diagonal, under the content.
    const std::string letters = "A\nS\nH\nA\nE\nX\nP\nO\nR\nT\nS\n";
    // rfind with position 0 can match only at the very start, so this also proves that the letters
    // come before all other text. The space in the company's name leaves no letter of its own.
    EXPECT_EQ(on.raw_text().rfind(letters, 0), 0u) << on.raw_text();
    EXPECT_EQ(off.raw_text().find(letters), std::string::npos) << off.raw_text();
}

}  // namespace
}  // namespace vl::accounting
