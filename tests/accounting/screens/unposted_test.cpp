// One document whose amounts the books cannot hold (saved before the forms
// bounded them, or written by another program) is left out of the books
// alone: every accounting page still opens, the other documents are posted,
// and the pages name the document until it is corrected.
#include <gtest/gtest.h>

#include "tests/accounting/screens/screens_fixture.h"

namespace vl::test {
namespace {

class UnpostedDocuments : public ScreensTest {
protected:
    int64_t invoice(const std::string& number, double taxable) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, bill_to_name, currency, status, "
                   "invoice_type, token) VALUES (?, ?, '2025-06-10', 'Meena Stores', 'INR', 'unpaid', 'domestic', "
                   "lower(hex(randomblob(16))))",
                   {company, number});
        int64_t id = d->last_insert_id();
        d->execute("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value) "
                   "VALUES (?, 'Towels', 1, ?, ?)",
                   {id, taxable, taxable});
        d->execute("INSERT INTO acc_state (company_id, dirty) VALUES (?, 1) "
                   "ON CONFLICT(company_id) DO UPDATE SET dirty = 1",
                   {company});
        tx.commit();
        return id;
    }
    void set_amount(int64_t invoice_id, double taxable) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE invoice_items SET unit_price = ?, taxable_value = ? WHERE invoice_id = ?",
                   {taxable, taxable, invoice_id});
        d->execute("UPDATE acc_state SET dirty = 1 WHERE company_id = ?", {company});
        tx.commit();
    }
    int64_t voucher_of(int64_t invoice_id) {
        return count("SELECT COUNT(*) FROM acc_vouchers WHERE company_id = ? AND source_type = 'invoice' AND "
                     "source_id = ?",
                     {company, invoice_id});
    }
};

TEST_F(UnpostedDocuments, OneDocumentBeyondTheBooksLeavesEveryPageOpenAndIsNamed) {
    const int64_t good = invoice("DOM/1/25-26", 1000);
    const int64_t big = invoice("DOM/2/25-26", 2000);
    auto c = owner_client();
    ASSERT_EQ(c.get("/accounting")->status, 200);
    EXPECT_EQ(voucher_of(big), 1) << "posted while its amounts were sound";

    // 100,000 x 999,999,999,999, as a form once let through.
    set_amount(big, 99999999999900000.0);
    const std::string warning =
        "The books leave out invoice DOM/2/25-26: its amounts are too large to post. Correct or delete it.";
    const char* pages[] = {"/accounting",
                           "/accounting/ledgers",
                           "/ledgers",
                           "/accounting/vouchers/new",
                           "/accounting/payment/new",
                           "/accounting/report/trial_balance?fy=2025-26",
                           "/accounting/report/profit_loss?fy=2025-26",
                           "/accounting/report/balance_sheet?fy=2025-26",
                           "/accounting/report/day_book?fy=2025-26"};
    for (const char* page : pages) {
        SCOPED_TRACE(page);
        auto r = c.get(page);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, warning)) << said_text(c, r);
    }
    EXPECT_EQ(voucher_of(good), 1);
    EXPECT_EQ(voucher_of(big), 0) << "its old voucher does not stand in for it";
    // The trial balance still balances without it.
    auto tb = c.get("/accounting/report/trial_balance?fy=2025-26");
    EXPECT_TRUE(has(tb, "1,000.00"));
    EXPECT_FALSE(has(tb, "99,99,99"));

    // Corrected, it is posted again and no page names it.
    set_amount(big, 2500);
    auto r = c.get("/accounting/report/trial_balance?fy=2025-26");
    ASSERT_EQ(r->status, 200);
    EXPECT_FALSE(said(c, r, warning)) << said_text(c, r);
    EXPECT_EQ(voucher_of(big), 1);
}

}  // namespace
}  // namespace vl::test
