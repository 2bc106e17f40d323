// One generated company whose documents go in through the real forms on
// 127.0.0.1 (tax invoices, purchase entries, customer and supplier payments,
// expenses) plus typed vouchers, then the report pages as the owner sees
// them: the trial balance's totals agree with each other and with the lines
// of the period, the balance sheet balances, the profit and loss account's
// net profit is the books' profit, and a ledger's closing on its page is the
// books' balance of that ledger.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>

#include "accounting/books/books.h"
#include "accounting/chart/chart.h"
#include "accounting/reports/reports.h"
#include "accounting/vouchers/vouchers.h"
#include "tests/documents/invoices/form_fixture.h"

namespace vl::accounting {
namespace {

// Fills a company with a year of trade, then reads the report pages back as HTML and compares the
// figures printed there with the same figures taken from Books and from SQL. make_company() sends
// the documents through the web forms and writes two vouchers straight to the database;
// footer_rows(), footer_row() and amount_of() turn the pages' table footers into numbers. The
// reports run from kStart to kEnd, and one sale is dated before kStart so that there is an earlier
// profit to bring forward. A books page has to be opened before the party ledgers or Books are
// read, as that brings the postings up to date.
constexpr const char* kStart = "2026-04-01";
constexpr const char* kEnd = "2027-03-31";

// "12,34,567.50 Dr" -> 1234567.5, "1,500.00 Cr" -> -1500, "-250.00" -> -250; nothing for other text.
std::optional<double> amount_of(std::string text) {
    // The suffix gives the sign and is cut off only when some text stands before it. A minus in
    // the figure itself is left to stod.
    double sign = 1;
    if (text.size() > 3 && text.compare(text.size() - 3, 3, " Cr") == 0) sign = -1;
    if (text.size() > 3 && (text.compare(text.size() - 3, 3, " Cr") == 0 || text.compare(text.size() - 3, 3, " Dr") == 0))
        text.resize(text.size() - 3);
    std::string plain;
    for (char ch : text)
        if (ch != ',') plain += ch;
    // The whole text has to be a number. Without this check stod would read "12 pcs" as 12 and
    // throw on plain words.
    if (plain.empty() || !std::regex_match(plain, std::regex(R"(-?\d+(\.\d+)?)"))) return std::nullopt;
    return sign * std::stod(plain);
}

// Only the tags go; entities such as &amp; stay as the page wrote them.
std::string strip_tags(const std::string& html) { return std::regex_replace(html, std::regex("<[^>]*>"), ""); }

// The cells of every row of the page's table footers, tags removed.
std::vector<std::vector<std::string>> footer_rows(const std::string& html) {
    // Three nested searches: footers, their rows, the header cells of each row. [\s\S] also
    // matches line breaks, which a dot does not, and the lazy *? stops at the nearest closing tag.
    // Only <th> cells are collected, and only from rows whose <tr> has no attributes, so the cell
    // indexes used in the tests count <th> cells alone.
    std::vector<std::vector<std::string>> out;
    const std::regex foot(R"(<tfoot>([\s\S]*?)</tfoot>)"), tr(R"(<tr>([\s\S]*?)</tr>)"), th(R"(<th[^>]*>([\s\S]*?)</th>)");
    for (std::sregex_iterator f(html.begin(), html.end(), foot), end; f != end; ++f) {
        // The match is copied into a named string because sregex_iterator keeps iterators into the
        // text it searches; a temporary would be gone before the loop ends. The same holds for
        // `row`.
        const std::string body = (*f)[1];
        for (std::sregex_iterator r(body.begin(), body.end(), tr); r != end; ++r) {
            const std::string row = (*r)[1];
            std::vector<std::string> cells;
            for (std::sregex_iterator c(row.begin(), row.end(), th); c != end; ++c) cells.push_back(strip_tags((*c)[1]));
            out.push_back(cells);
        }
    }
    return out;
}

// Finds the first row whose leading cell is exactly `first`. The pointer leads into `rows`, so the
// caller must keep that vector alive; a row without header cells is skipped, and null means no
// such row.
const std::vector<std::string>* footer_row(const std::vector<std::vector<std::string>>& rows, const std::string& first) {
    for (const auto& r : rows)
        if (!r.empty() && r[0] == first) return &r;
    return nullptr;
}

// Adds a supplier and opening stock to the invoice form fixture, with helpers that submit each
// kind of form as the owner would.
class BookPages : public test::InvoiceForm {
protected:
    void SetUp() override {
        InvoiceForm::SetUp();
        supplier = insert("INSERT INTO suppliers (company_id, name, state, gst) VALUES (?, 'Kaveri Yarns', 'Tamil Nadu', "
                          "'33ABCDE1234F1Z5')",
                          {company});
        // The generated sales take at most 12 + 10 x 20 = 212 pieces, so 500 cover them whatever
        // the purchases bring in.
        exec("UPDATE products SET opening_stock = 500 WHERE id = ?", {cotton});
    }

    // Posts a domestic invoice for one line of towels and returns its id. A 302 is the sign that
    // the form was accepted; on any other answer the test is marked failed but goes on, and the id
    // returned is then whatever last_invoice() finds.
    int64_t save_invoice(test::TestClient& c, const std::string& date, int qty, const std::string& price,
                         const std::string& rate) {
        auto form = base_form("domestic");
        set(form, "invoice_date", date);
        set(form, "bill_to_state", "Tamil Nadu");
        set(form, "bill_to_city", "");
        set(form, "customer_id", std::to_string(customer));
        add_goods(form, {{"Cotton Towel", std::to_string(qty), price, "6302", "pcs", "0", rate, std::to_string(cotton)}});
        auto r = c.post_form("/invoices/new", form);
        EXPECT_TRUE(r && r->status == 302) << (r ? said_text(c, r) : "no answer");
        return last_invoice();
    }

    void save_purchase(test::TestClient& c, const std::string& no, const std::string& date, int qty,
                       const std::string& rate, const std::string& gst) {
        // Each entry is name, content, file name and content type; the last two stay empty because
        // these are plain fields, not uploads.
        httplib::MultipartFormDataItems items = {{"supplier_id", std::to_string(supplier), "", ""},
                                                 {"purchase_no", no, "", ""},
                                                 {"purchase_date", date, "", ""},
                                                 {"currency", "INR", "", ""},
                                                 {"notes", "", "", ""},
                                                 {"entry_no", "", "", ""},
                                                 {"product_id", std::to_string(cotton), "", ""},
                                                 {"description", "Cotton Towel", "", ""},
                                                 {"quantity", std::to_string(qty), "", ""},
                                                 {"rate", rate, "", ""},
                                                 {"gst_rate", gst, "", ""},
                                                 {"hsn_code", "6302", "", ""},
                                                 {"unit", "pcs", "", ""}};
        auto r = c.post_multipart("/purchases/new", items);
        EXPECT_TRUE(r && r->status == 302) << (r ? said_text(c, r) : "no answer");
    }

    void post(test::TestClient& c, const std::string& path, const httplib::Params& fields) {
        auto r = c.post_form(path, fields);
        EXPECT_TRUE(r && r->status == 302) << path << ": " << (r ? std::to_string(r->status) + " " + said_text(c, r)
                                                                 : "no answer");
    }

    // A company of a year and a bit: last year's sales (for an earlier profit),
    // then a generated year of sales, purchases, receipts, payments, expenses
    // and journals.
    void make_company() {
        auto c = as(owner, company);
        // The seed is fixed, but the exact figures may still differ between compilers, as two
        // pick() calls in one argument list can run in either order. The tests therefore compare
        // pages with books and expect no particular amounts.
        std::mt19937 rng(20260401);
        auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const char* rates[] = {"5", "12", "18"};
        const char* modes[] = {"Cash", "UPI", "Bank"};
        // The one sale before kStart. It gives the trial balance its row for earlier years and
        // makes profit_before(kStart) positive.
        save_invoice(c, "2026-02-10", 12, "95.50", "12");
        for (int i = 0; i < 10; ++i) {
            // Ten characters and the closing zero, as in "2026-04-05". Months run from 4 to 11 and
            // days from 1 to 27, so every date exists and lies in the period.
            char date[11];
            std::snprintf(date, sizeof date, "2026-%02d-%02d", 4 + i % 8, 1 + pick(0, 26));
            const int64_t id = save_invoice(c, date, pick(1, 20), std::to_string(pick(60, 140)) + ".75", rates[i % 3]);
            if (i % 3 == 0) {
                // The 28th is later than any day drawn above, so a receipt does not come before
                // its invoice.
                std::snprintf(date, sizeof date, "2026-%02d-28", 4 + i % 8);
                post(c, "/customers/" + std::to_string(customer) + "/payments",
                     {{"source_type", "invoice"}, {"source_id", std::to_string(id)}, {"amount", std::to_string(pick(50, 300))},
                      {"payment_date", date}, {"method", modes[i % 3]}, {"reference", ""}, {"notes", ""}});
            }
        }
        for (int i = 0; i < 5; ++i) {
            char date[11];
            std::snprintf(date, sizeof date, "2026-%02d-%02d", 4 + i, 2 + pick(0, 20));
            save_purchase(c, "KY/" + std::to_string(100 + i), date, pick(10, 40), std::to_string(pick(35, 45)) + ".20",
                          rates[i % 3]);
        }
        post(c, "/suppliers/" + std::to_string(supplier) + "/ledger",
             {{"payment_date", "2026-07-15"}, {"amount", "1234.56"}, {"currency", "INR"}, {"payment_mode", "Bank"},
              {"notes", ""}});
        post(c, "/suppliers/" + std::to_string(supplier) + "/ledger",
             {{"payment_date", "2026-09-03"}, {"amount", "800"}, {"currency", "INR"}, {"payment_mode", "Cash"},
              {"notes", ""}});
        for (const auto& [date, category, amount] : {std::tuple{"2026-05-10", "Rent", "1500"},
                                                     std::tuple{"2026-06-18", "Power", "432.10"},
                                                     std::tuple{"2026-10-01", "Travel", "275.35"}})
            post(c, "/expenses", {{"expense_date", date}, {"category", category}, {"currency", "INR"}, {"amount", amount},
                                  {"payment_mode", "Bank"}, {"notes", ""}});
        // The books' own vouchers: cash deposited in the bank, and a rent accrual.
        auto db = srv().db();
        Transaction tx(*db);
        // Must come before the look-ups below, which find the default ledgers and groups by their
        // codes.
        ensure_defaults(*db, company);
        // The table name is joined into the SQL because a placeholder can stand only for a value;
        // company and code are bound.
        auto id_of = [&](const char* table, const char* code) {
            return db->scalar(std::string("SELECT id FROM ") + table + " WHERE company_id = ? AND code = ?",
                              {company, code}).as_int();
        };
        const int64_t cash = id_of("acc_ledgers", "cash"), bank = id_of("acc_ledgers", "bank");
        const int64_t rent = save_ledger(*db, company, "Rent Payable", id_of("acc_groups", "current_liab"), 0);
        const int64_t rent_exp = save_ledger(*db, company, "Godown Rent", id_of("acc_groups", "indirect_exp"), 0);
        // Each line is ledger, debit, credit, with {} for the empty side: bank is debited 700 and
        // cash credited 700. The journal below has the same form and lowers the profit by 2100
        // without touching cash or bank.
        VoucherInput contra{.vtype = "contra", .vdate = "2026-08-01", .lines = {{bank, 700.0, {}}, {cash, {}, 700.0}}};
        save_voucher(*db, company, contra);
        VoucherInput journal{.vtype = "journal", .vdate = "2026-11-30",
                             .lines = {{rent_exp, 2100.0, {}}, {rent, {}, 2100.0}}};
        save_voucher(*db, company, journal);
        tx.commit();
    }

    int64_t ledger(const std::string& code) {
        return srv().db()->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?", {company, code}).as_int();
    }
    int64_t group(const std::string& code) {
        return srv().db()->scalar("SELECT id FROM acc_groups WHERE company_id = ? AND code = ?", {company, code}).as_int();
    }
    // The one ledger under the group `code` (the customer's or the supplier's).
    int64_t party_ledger(const std::string& code) {
        // Nothing orders the rows, so this relies on the company having one party in the group.
        // That ledger is there only once a books page has posted the party's documents.
        return srv().db()->scalar("SELECT l.id FROM acc_ledgers l JOIN acc_groups g ON g.id = l.group_id "
                                  "WHERE l.company_id = ? AND g.code = ?",
                                  {company, code}).as_int();
    }
    // A wrong status fails the test but still returns the body, and no answer gives an empty
    // string, so the caller's own checks run on.
    std::string page(test::TestClient& c, const std::string& path) {
        auto r = c.get(path);
        EXPECT_TRUE(r && r->status == 200) << path;
        return r ? r->body : "";
    }

    int64_t supplier = 0;
};

TEST_F(BookPages, TheReportPagesOfAGeneratedCompanyAgreeWithTheBooks) {
    make_company();
    auto c = as(owner, company);
    const std::string period = std::string("start=") + kStart + "&end=" + kEnd;

    // Trial balance: the page's totals are equal and are the period's own lines.
    const std::string tb_page = page(c, "/accounting/report/trial_balance?" + period);
    EXPECT_NE(tb_page.find("Profit &amp; Loss A/c (earlier years)"), std::string::npos);
    const auto tb = footer_rows(tb_page);
    const auto* grand = footer_row(tb, "Grand Total");
    const auto* closing = footer_row(tb, "Closing balances: Debit / Credit");
    ASSERT_TRUE(grand && closing) << "footer rows: " << tb.size();
    ASSERT_EQ(grand->size(), 5u);
    const double debit = *amount_of((*grand)[2]), credit = *amount_of((*grand)[3]);
    // The printed texts are compared, not numbers, so the two totals must agree to the last digit
    // shown.
    EXPECT_EQ((*grand)[2], (*grand)[3]);
    EXPECT_EQ((*closing)[2], (*closing)[3]);
    auto db = srv().db();
    // Debits are stored as positive amounts and credits as negative ones. Every voucher balances,
    // so the sum of the debits serves for both columns. TOTAL gives 0.0 rather than NULL when no
    // line matches.
    const double lines_dr = db->scalar("SELECT TOTAL(e.amount) FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                                       "WHERE v.company_id = ? AND e.amount > 0 AND v.vdate BETWEEN ? AND ?",
                                       {company, kStart, kEnd})
                                .as_double();
    // Half a paisa of tolerance: the page shows two decimals, while the sum of doubles may carry a
    // tiny error.
    EXPECT_NEAR(debit, lines_dr, 0.005);
    EXPECT_NEAR(credit, lines_dr, 0.005);
    EXPECT_GT(debit, 10000);  // the generated year really is in the books

    Books books(*db, company);
    const Report tb_report = trial_balance(books, kStart, kEnd);
    EXPECT_TRUE(*tb_report.check.matches);
    // Last year's sale is this year's earlier profit.
    EXPECT_GT(books.profit_before(kStart).to_double(), 0);

    // Balance sheet: both sides' totals on the page are the same figure.
    const auto bs = footer_rows(page(c, std::string("/accounting/report/balance_sheet?") + period));
    ASSERT_EQ(bs.size(), 1u);
    // One footer row serves both sides of the sheet, three cells each, with the totals in cells 2
    // and 5.
    ASSERT_EQ(bs[0].size(), 6u);
    EXPECT_EQ(bs[0][2], bs[0][5]);
    // Two zeros would also be equal, so the total must be more than nothing.
    EXPECT_GT(*amount_of(bs[0][2]), 0);
    EXPECT_TRUE(*balance_sheet(books, kEnd).check.matches);

    // Profit and loss: the page's net profit is the books' profit of the period.
    const std::string pl = page(c, std::string("/accounting/report/profit_loss?") + period);
    const double profit = books.profit(kStart, kEnd).to_double();
    std::smatch m;
    // Captures the word and the figure beside it. In the failure message min() keeps substr()
    // within the page: if "Net " is not found, the text shown is empty instead of an exception
    // being thrown.
    ASSERT_TRUE(std::regex_search(pl, m, std::regex(R"(Net (Profit|Loss)</strong></td><td[^>]*>(?:<strong></strong>)?</td><td class="num"><strong>([^<]+)<)")))
        << pl.substr(std::min(pl.size(), pl.find("Net ")), 300);
    // A loss is printed as a plain amount under "Net Loss", so the sign comes from the word: "Net
    // Loss" with 150.00 is read as -150.
    const double shown = *amount_of(m[2]) * (m[1] == "Loss" ? -1 : 1);
    EXPECT_NEAR(shown, profit, 0.005);
    EXPECT_TRUE(*profit_loss(books, kStart, kEnd).check.matches);

    // Ledgers: the closing on each ledger's page is its balance at the end of the period.
    const int64_t party = party_ledger("debtors"), creditor = party_ledger("creditors");
    ASSERT_GT(party, 0);
    ASSERT_GT(creditor, 0);
    for (int64_t id : {ledger("cash"), ledger("bank"), ledger("sales"), ledger("out_cgst"), party, creditor}) {
        const auto rows = footer_rows(page(c, "/accounting/report/ledger?id=" + std::to_string(id) + "&" + period));
        const auto* close = footer_row(rows, "Closing Balance");
        ASSERT_TRUE(close) << id;
        const double on_page = close->back() == "0.00" ? 0.0 : *amount_of(close->back());
        // amount_of() makes Cr negative, which is the books' own sign for credits. balance() gets
        // only an end date, so the page must also bring forward what lies before kStart, such as
        // the customer's February invoice.
        EXPECT_NEAR(on_page, books.balance(id, kEnd).to_double(), 0.005) << books.ledger(id)->name;
        // An empty ledger would agree with the books at zero and prove nothing.
        EXPECT_GT(std::fabs(on_page), 0.005) << books.ledger(id)->name << " has no lines";
    }
}

TEST_F(BookPages, AnotherCompanysLedgerIsNotShownOnTheLedgerPage) {
    make_company();
    auto mine = as(owner, company);
    mine.get("/accounting");  // the books are brought up to date
    const int64_t party = party_ledger("debtors");
    ASSERT_GT(party, 0);
    auto theirs = as(other_owner, other_company);
    // The id is a real ledger, but of the first company, while the request comes from the second
    // company's owner. As the answer is 200 either way, only the body can tell whose ledger was
    // shown.
    auto r = theirs.get("/accounting/report/ledger?id=" + std::to_string(party) + "&start=2026-04-01&end=2027-03-31");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);  // the page falls back on the company's own Cash ledger
    EXPECT_EQ(r->body.find("Meena Stores"), std::string::npos);
    // Shows that a ledger page was really drawn; the check above would also pass on an empty body.
    EXPECT_NE(r->body.find("Ledger: Cash"), std::string::npos);
}

}  // namespace
}  // namespace vl::accounting
