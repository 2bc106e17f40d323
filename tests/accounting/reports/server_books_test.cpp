// The reports of books whose documents were saved through the real server:
// a domestic tax invoice posted on the invoice form moves stock and, after
// the rebuild, every whole-book report balances and the party's ledger,
// the stock ledger and the receivables show it.
#include <gtest/gtest.h>

#include "accounting/books/books.h"
#include "accounting/posting/sync.h"
#include "accounting/reports/export/acc_export.h"
#include "records/company/company_store.h"
#include "accounting/reports/reports.h"
#include "tests/documents/invoices/form_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::accounting {
namespace {

class ServerBooks : public test::InvoiceForm {};

TEST_F(ServerBooks, AnInvoiceSavedOnTheFormBalancesEveryReport) {
    test::TestClient c = as(owner, company);
    auto form = base_form("domestic");
    set(form, "bill_to_state", "Tamil Nadu");
    set(form, "bill_to_city", "");
    add_goods(form, {{"Cotton Towel", "10", "100.00", "6302", "pcs", "0", "18", std::to_string(cotton)}});
    auto r = c.post_form("/invoices/new", form);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << said_text(c, r);

    auto db = srv().db();
    sync(*db, company, false, srv().data_dir());
    Books b(*db, company);

    // Opening stock 50 towels at 40; ten sold for 1000 + 9% + 9%.
    Report tb = trial_balance(b, "2026-04-01", "2026-05-31");
    EXPECT_TRUE(*tb.check.matches);
    EXPECT_EQ(tb.check.get("debit"), 1180);
    EXPECT_EQ(tb.check.get("credit"), 1180);

    Report pl = profit_loss(b, "2026-04-01", "2026-05-31");
    EXPECT_EQ(pl.check.get("opening_stock"), 2000);
    EXPECT_EQ(pl.check.get("closing_stock"), 1600);
    EXPECT_EQ(pl.check.get("gross_profit"), 600);
    EXPECT_EQ(pl.check.get("net_profit"), 600);
    EXPECT_TRUE(*pl.check.matches);

    Report bs = balance_sheet(b, "2026-05-31");
    EXPECT_TRUE(*bs.check.matches);
    EXPECT_EQ(bs.check.get("profit"), 600);
    EXPECT_EQ(bs.sides[0].total, bs.sides[1].total);

    // The form names its buyer by the bill-to block, so the sale is posted to the buyer's debtor ledger.
    const int64_t party = db->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = 'debtor:meena stores'",
                                     {company})
                              .as_int();
    Report led = ledger_report(b, party, "2026-04-01", "2026-05-31");
    ASSERT_EQ(led.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(led.rows[1].cells[0]), "2026-05-04");
    EXPECT_EQ(std::get<std::string>(led.rows[1].cells[1]), "(as per details)");
    EXPECT_EQ(std::get<double>(led.rows[1].cells[4]), 1180);
    EXPECT_EQ(led.check.get("closing"), 1180);

    Report stock = ledger_report(b, *b.stock_ledger, "2026-04-01", "2026-05-31");
    ASSERT_EQ(stock.rows.size(), 2u);
    EXPECT_EQ(std::get<double>(stock.rows[1].cells[5]), 400);  // ten towels at 40 went out
    EXPECT_EQ(stock.check.get("closing"), 1600);

    Report recv = outstanding(b, "2026-05-31", "receivables");
    ASSERT_EQ(recv.rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(recv.rows[0].cells[0]), "Meena Stores (Customer)");
    EXPECT_EQ(std::get<double>(recv.rows[1].cells[3]), 1180);
    EXPECT_EQ(std::get<double>(recv.rows[1].cells[5]), 27);  // 4 May to 31 May

    // Another company's books hold none of it.
    Books other(*db, other_company);
    Report other_tb = trial_balance(other, "2026-04-01", "2026-05-31");
    EXPECT_TRUE(other_tb.rows.empty());
    EXPECT_EQ(other_tb.check.get("debit"), 0);

    const records::Company co = company::from_row(*company_row(company));
    test::PdfFile pdf(acc_export::to_pdf(bs, co));
    EXPECT_TRUE(pdf.qpdf_ok());
    EXPECT_NE(pdf.text().find("ASHA EXPORTS"), std::string::npos);
}

}  // namespace
}  // namespace vl::accounting
