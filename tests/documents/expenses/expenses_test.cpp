// Expenses through the real server: the form's checks, stored categories,
// the report's period and sums, the workbook's cells and the PDF.
#include <gtest/gtest.h>

#include "documents/expenses/expenses.h"
#include "pdf/answer/bills_store.h"
#include "tests/documents/purchases/purchase_fixture.h"
#include "tests/documents/stock/xlsx_reader.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using nlohmann::json;
using test::PdfFile;

class Expenses : public test::PurchaseTest {
protected:
    // Starts from a form that passes every check and overwrites just the named fields, so a test
    // states only what it is about. The response comes back as received, which lets callers tell a
    // redirect from a page shown again.
    httplib::Result spend(test::TestClient& c, const std::map<std::string, std::string>& changes = {}) {
        std::map<std::string, std::string> f = {{"expense_date", "2026-05-10"}, {"category", "Rent"},
                                                {"currency", "INR"},           {"amount", "1500"},
                                                {"payment_mode", "Bank"},      {"notes", ""}};
        for (const auto& [k, v] : changes) f[k] = v;
        return c.post_form("/expenses", httplib::Params(f.begin(), f.end()));
    }
    // Counts the rows of all companies, so a row saved under the wrong one would be noticed too.
    int64_t expenses() { return count("SELECT COUNT(*) FROM expenses"); }
    // Ordering by id returns the names in the order they were first stored.
    std::vector<std::string> categories() {
        std::vector<std::string> out;
        for (const auto& r : srv().db()->query("SELECT name FROM expense_categories ORDER BY id")) out.push_back(r.s("name"));
        return out;
    }
};

// Each refused form breaks one field of a valid one, so the sentence shown can be traced to that
// field.
TEST_F(Expenses, SavingChecksInOrderAndStoresOnlyNewCategories) {
    auto c = as(owner, company);
    struct Case {
        std::map<std::string, std::string> changes;
        std::string sentence;
    };
    // The lengths sit one past their limits, 81 for a category and 1001 for notes. A category of
    // blanks counts as empty, and payment modes are matched with their exact case, so "bank" fails
    // where "Bank" passes.
    const Case refused[] = {
        {{{"expense_date", "2026-13-01"}}, expenses::kExpenseDate},
        {{{"amount", "abc"}}, "Amount must be a number."},
        {{{"category", "  "}}, expenses::kCategoryCurrency},
        {{{"category", std::string(81, 'c')}}, expenses::kCategoryCurrency},
        {{{"currency", "ABC"}}, expenses::kCategoryCurrency},
        {{{"amount", "0"}}, expenses::kAmountModeNotes},
        {{{"payment_mode", "bank"}}, expenses::kAmountModeNotes},
        {{{"notes", std::string(1001, 'n')}}, expenses::kAmountModeNotes},
    };
    for (const auto& k : refused) {
        auto r = spend(c, k.changes);
        ASSERT_TRUE(r);
        // A refused form answers 200 with the message, whereas a saved one redirects with 302.
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, k.sentence)) << k.sentence << ": " << said_text(c, r);
    }
    // None of the refused forms may leave a row behind.
    EXPECT_EQ(expenses(), 0);

    // Rent and OTHER are accepted without being stored as new categories. The second Travel finds
    // the first, but travel in small letters is a new name, and Packing loses its outer blanks.
    // The notes here are exactly 1000 long, the most allowed.
    const std::map<std::string, std::string> saved[] = {
        {{"category", "Rent"}}, {{"category", "OTHER"}}, {{"category", "Travel"}}, {{"category", "Travel"}},
        {{"category", "travel"}}, {{"category", "  Packing  "}, {"notes", std::string(1000, 'n')}}};
    for (const auto& k : saved) {
        auto r = spend(c, k);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(location(r), "/expenses");
        EXPECT_EQ(messages(c).back(), expenses::kExpenseSaved);
    }
    EXPECT_EQ(expenses(), 6);
    // Six expenses yield three stored names.
    EXPECT_EQ(categories(), (std::vector<std::string>{"Travel", "travel", "Packing"}));
    auto page = c.get("/expenses");
    EXPECT_NE(page->body.find("Packing"), std::string::npos);
    // Staff are turned away from expenses even in their own company.
    EXPECT_EQ(as(staff, company).get("/expenses")->status, 403);
}

// All 505 rows share one date, so only the order of insertion can tell newer from older. The names
// run from cat-1000 to cat-1504, and the newest 500 begin at cat-1005.
TEST_F(Expenses, ThePageShowsTheNewestFiveHundred) {
    auto d = srv().db();
    {
        Transaction tx(*d);
        // Adding 1000 gives every name four digits, so no name is part of another and the page
        // searches below stay exact.
        for (int i = 0; i < 505; ++i)
            d->execute("INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode) "
                       "VALUES (?, '2026-05-01', ?, 'INR', 1, 'Cash')",
                       {company, "cat-" + std::to_string(1000 + i)});
        tx.commit();
    }
    auto r = as(owner, company).get("/expenses");
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("cat-1504"), std::string::npos);
    EXPECT_NE(r->body.find("cat-1005"), std::string::npos);
    EXPECT_EQ(r->body.find("cat-1004"), std::string::npos);
}

TEST_F(Expenses, TheReportSumsByDayCategoryAndCurrencyWithinAValidPeriod) {
    auto c = as(owner, company);
    spend(c, {{"expense_date", "2026-05-10"}, {"category", "Transport"}, {"amount", "100.10"}});
    spend(c, {{"expense_date", "2026-05-10"}, {"category", "Transport"}, {"amount", "200.20"}});
    // The dollar expense shares the day and category of the two above but must stay out of their
    // sum: 100.10 + 200.20 is 300.30, where mixing in the 7 would give 307.30.
    spend(c, {{"expense_date", "2026-05-10"}, {"category", "Transport"}, {"amount", "7"}, {"currency", "USD"}});
    spend(c, {{"expense_date", "2026-06-02"}, {"category", "Salary"}, {"amount", "5000"}});
    auto r = c.get("/expenses/report?start=2026-05-01&end=2026-06-30");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("300.30"), std::string::npos);
    EXPECT_NE(r->body.find("5,300.30"), std::string::npos);  // the INR total
    EXPECT_NE(r->body.find("2026-06"), std::string::npos);

    struct Case {
        std::string query;
        int status;
    };
    // The longest period accepted has its ends 365 days apart, and one day more is refused. The
    // end may not precede the start, months and days need two digits, and an empty query falls
    // back to a default period.
    const Case periods[] = {
        {"start=2024-01-01&end=2024-12-31", 200},  // a leap year, 365 days apart
        {"start=2024-01-01&end=2025-01-01", 400},
        {"start=2026-05-02&end=2026-05-01", 400},
        {"start=2026-5-1&end=2026-05-31", 400},
        {"start=2026-05-01&end=2026-05-31&currency=XYZ", 400},
        {"", 200},
    };
    for (const auto& k : periods) {
        auto x = c.get("/expenses/report?" + k.query);
        ASSERT_TRUE(x);
        EXPECT_EQ(x->status, k.status) << k.query;
    }
    auto bad = c.get("/expenses/report?start=2024-01-01&end=2025-01-01");
    EXPECT_NE(bad->body.find(expenses::kReportRange), std::string::npos);
    // The workbook and both PDF routes must refuse a bad period as the page does, rather than
    // produce a file for it.
    EXPECT_EQ(c.get("/expenses/report.xlsx?start=2026-05-02&end=2026-05-01")->status, 400);
    EXPECT_EQ(c.get("/expenses/report.pdf?start=x&end=2026-05-01")->status, 400);
    EXPECT_EQ(c.get("/expenses/report/open-pdf?start=2026-05-02&end=2026-05-01")->status, 400);
    // The workbook ignores the currency argument.
    EXPECT_EQ(c.get("/expenses/report.xlsx?start=2026-05-01&end=2026-05-31&currency=XYZ")->status, 200);
}

// A cell beginning with = would be run as a formula if written as one, so user text has to be
// stored as text. Amounts must be numbers so that the sheet can add them up.
TEST_F(Expenses, TheWorkbookKeepsTextAsTextAndTheAmountAsANumber) {
    auto c = as(owner, company);
    // The later date is saved first, so finding 2026-05-10 in row 2 shows that the report sorts by
    // date and not by entry.
    spend(c, {{"expense_date", "2026-05-11"}, {"category", "=SUM(A1)"}, {"amount", "12.5"}, {"notes", "=1+1"}});
    spend(c, {{"expense_date", "2026-05-10"}, {"category", "Rent"}, {"amount", "1500"}, {"payment_mode", "UPI"}});
    auto r = c.get("/expenses/report.xlsx?start=2026-05-01&end=2026-05-31");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("Expenses-2026-05-01-to-2026-05-31.xlsx"), std::string::npos);
    auto s = test::read_xlsx(r->body);
    EXPECT_EQ(s.name, "Expenses");
    const std::vector<std::string> header = {"Date", "Category", "Currency", "Amount", "Payment mode", "Notes"};
    for (size_t i = 0; i < header.size(); ++i) {
        // Six headers give the references A1 to F1; a single letter is enough as long as there are
        // no more than 26 columns.
        std::string ref = std::string(1, char('A' + i)) + "1";
        EXPECT_EQ(s.text(ref), header[i]);
        EXPECT_EQ(s.cells.at(ref).kind, "text");
    }
    EXPECT_EQ(s.text("A2"), "2026-05-10");
    EXPECT_EQ(s.cells.at("A2").kind, "text");
    EXPECT_EQ(s.text("C2"), "INR");
    EXPECT_EQ(s.text("E2"), "UPI");
    EXPECT_EQ(s.cells.at("D2").kind, "number");
    EXPECT_EQ(s.text("D2"), "1500");
    EXPECT_EQ(s.cells.at("D3").kind, "number");
    EXPECT_EQ(s.text("D3"), "12.5");
    EXPECT_EQ(s.text("B3"), "=SUM(A1)");
    EXPECT_EQ(s.cells.at("B3").kind, "text");
    EXPECT_FALSE(s.cells.at("B3").formula);
    EXPECT_EQ(s.text("F3"), "=1+1");
    EXPECT_FALSE(s.cells.at("F3").formula);
}

// The open-pdf route stores the file and answers with its path as JSON, while report.pdf sends the
// bytes themselves.
TEST_F(Expenses, ThePdfListsEachExpenseAndIsStoredUnderThePeriod) {
    auto c = as(owner, company);
    spend(c, {{"expense_date", "2026-05-10"}, {"category", "Rent"}, {"amount", "1500"}, {"notes", "May rent"}});
    spend(c, {{"expense_date", "2026-05-12"}, {"category", "Power"}, {"amount", "300"}, {"payment_mode", "Cash"}});
    auto r = c.get("/expenses/report/open-pdf?start=2026-05-01&end=2026-05-31");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    std::filesystem::path path = json::parse(r->body)["path"].get<std::string>();
    // The expected path is built with the same store class, from the reports folder, the year of
    // the period and the file name.
    EXPECT_EQ(path, pdf::BillsStore(srv().config().BILLS_DIR).target_for("reports", "2026",
                                                                         "Expenses-2026-05-01-to-2026-05-31"));
    // Binary mode keeps the bytes as they are on disk, which matters on Windows, where text mode
    // would alter line ends.
    std::ifstream in(path, std::ios::binary);
    PdfFile f(std::string(std::istreambuf_iterator<char>(in), {}));
    EXPECT_TRUE(f.qpdf_ok());
    std::string t = f.raw_text();
    EXPECT_NE(t.find("Monthly Expense Report"), std::string::npos);
    EXPECT_NE(t.find("2026-05-01 to 2026-05-31"), std::string::npos);
    EXPECT_NE(t.find("2026-05-10 · Rent · Bank · May rent"), std::string::npos) << t;
    // With empty notes the line still ends in its separator dot.
    EXPECT_NE(t.find("2026-05-12 · Power · Cash ·"), std::string::npos);

    auto d = c.get("/expenses/report.pdf?start=2026-05-01&end=2026-05-31");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 200);
    // A PDF begins with %PDF, so this tells a real document from an error page.
    EXPECT_EQ(d->body.rfind("%PDF", 0), 0u);
    EXPECT_NE(d->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    PdfFile g(d->body);
    EXPECT_NE(g.raw_text().find("Expenses"), std::string::npos);
}

}  // namespace
}  // namespace vl
