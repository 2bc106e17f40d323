// The books' kept month sums (`ledger_month_sums`) stay what the lines sum
// to whoever writes: documents of every kind made, edited, cancelled and
// deleted through the real forms, then posted by the books rebuild the
// accounting page runs; typed vouchers made, moved to another month and
// deleted; rows an import or an older program wrote with plain SQL. After
// each step the months are read as the dashboard reads them (missing ones
// worked out and kept), every kept month is compared with its lines summed
// afresh, and the sums of the ranges the pages ask for, as the month sums and
// the books answer them, with the lines of the range summed afresh.
// A file whose kept rows an older program left behind gets them dropped.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "accounting/books/books.h"
#include "accounting/books/kept_sums.h"
#include "accounting/chart/numbers.h"
#include "core/schema/init_db_steps.h"
#include "tests/documents/invoices/form_fixture.h"
#include "tests/documents/invoices/invoice_fixture.h"

namespace vl {
namespace {

using accounting::line_reading::Sum;

// Compares the kept month sums with a second calculation made here from the voucher lines. The
// tests change the books through forms or plain SQL, and after a step call check(), which first
// lets MonthSums fill in missing months, then reads the table's rows, and last asks MonthSums and
// Books for date ranges. Typed vouchers reach the books at once, while other documents wait for a
// rebuild, so checks stand on both sides of one. Where a test counts rows in the table itself, it
// does so before check(), because check() fills the table.
struct Fresh {
    // Net, debit and credit of one ledger: n takes the signed amounts, d the positive ones, c the
    // negative ones with their sign turned. Lines of 300 and -100 give n 200, d 300, c 100.
    Sum n, d, c;
    int64_t lines = 0;
};

class KeptSums : public test::InvoiceForm {
protected:
    void SetUp() override {
        InvoiceForm::SetUp();
        supplier = stock_and_supplier();
        // Worked out once for each test, so its forms and its ranges use the same day even if
        // midnight passes.
        today = test::days_ago(0);
    }

    httplib::Params invoice_form(const std::string& date, const std::string& qty, const std::string& price) {
        auto form = base_form("domestic");
        set(form, "invoice_date", date);
        set(form, "bill_to_state", "Tamil Nadu");
        set(form, "bill_to_city", "");
        set(form, "customer_id", std::to_string(customer));
        add_goods(form, {{"Cotton Towel", qty, price, "6302", "pcs", "0", "12", std::to_string(cotton)}});
        return form;
    }
    int64_t save_invoice(test::TestClient& c, const std::string& date, const std::string& qty,
                         const std::string& price) {
        post(c, "/invoices/new", invoice_form(date, qty, price));
        // The id is read back as the newest invoice, so nothing else may make one between the post
        // and this line.
        return last_invoice();
    }

    // Returns nothing because ASSERT_TRUE can be used only in a void function. A redirect, 302, is
    // taken as saved.
    void save_purchase(test::TestClient& c, const std::string& no, const std::string& date, const std::string& qty) {
        auto r = c.post_multipart("/purchases/new", purchase_entry_form(supplier, no, date, qty));
        ASSERT_TRUE(r && r->status == 302) << (r ? said_text(c, r) : "no answer");
    }

    httplib::Params note_form(const std::string& type, const std::string& date, const std::string& rate) {
        return {{"note_type", type},      {"side", "sales"},          {"reason", "Other"},
                {"source", ""},           {"note_date", date},        {"note_no", ""},
                {"party_name", "Meena Stores"}, {"party_state", "Karnataka"}, {"party_gstin", ""},
                {"party_address", "4 Market Street"}, {"notes", ""},  {"description", "Rate difference"},
                {"hsn_code", "6302"},     {"quantity", "3"},          {"unit", "pcs"},
                {"rate", rate},           {"gst_rate", "12"},         {"product_id", ""}};
    }

    // The repeated names form two rows matched by position: the first ledger_id goes with the
    // first debit and the first credit. The blank fields must be sent too, or the second row's
    // credit would slide up to the first row. Equal keys keep the order they are listed in here.
    httplib::Params voucher_form(const std::string& date, int64_t debit, int64_t credit, const std::string& amount) {
        return {{"type", "journal"},  {"vdate", date},
                {"narration", "moved"}, {"number", ""},
                {"ledger_id", std::to_string(debit)},  {"debit", amount}, {"credit", ""},
                {"ledger_id", std::to_string(credit)}, {"debit", ""},     {"credit", amount}};
    }

    int64_t ledger(const std::string& code) {
        return srv().db()->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?", {company, code})
            .as_int();
    }

    // The books rebuilt as a user's visit to the accounting page rebuilds them.
    void rebuild(test::TestClient& c) {
        auto r = c.get("/accounting");
        ASSERT_TRUE(r && r->status == 200);
    }
    // The same through the chart of accounts, a page that reads no sums: the
    // kept months stay as the writers left them.
    void rebuild_unread(test::TestClient& c) {
        auto r = c.get("/accounting/ledgers");
        ASSERT_TRUE(r && r->status == 200);
    }

    // Every kept month of both companies against its lines summed afresh,
    // and the sums of the ranges the pages read against the books' own.
    void check(const std::string& step) {
        SCOPED_TRACE(step);
        auto db = srv().db();
        // The other company is checked as well, since one step moves a voucher into it.
        for (const int64_t cid : {company, other_company}) {
            SCOPED_TRACE(cid);
            {
                // The first read keeps the months it had to work out, the second must find them
                // all kept. With 3 kept and 2 worked out at first, the second reports 5 and 0. The
                // table is read further down, so this has to come first.
                const accounting::kept_sums::MonthSums first(*db, cid);
                const accounting::kept_sums::MonthSums again(*db, cid);
                EXPECT_EQ(again.worked_months(), 0) << "every month was kept by the first read";
                EXPECT_EQ(again.kept_months(), first.kept_months() + first.worked_months());
            }
            // One calendar month of a company: its sums by ledger id, the earliest and latest
            // voucher dates, and the number of lines over all ledgers.
            struct Month {
                std::map<int64_t, Fresh> ledgers;
                std::string lo, hi;
                int64_t lines = 0;
            };
            std::map<std::string, Month> fresh;
            std::vector<std::tuple<int64_t, std::string, double>> lines;  // ledger, date, amount
            // The month is the first seven characters of the date, 2026-05 for 2026-05-04. These
            // lines come straight from the books, so the expected figures owe nothing to the kept
            // table.
            for (const auto& r : db->query("SELECT e.ledger_id, substr(v.vdate, 1, 7) AS month, v.vdate, e.amount "
                                           "FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                                           "WHERE v.company_id = ? ORDER BY e.voucher_id, e.id",
                                           {cid})) {
                Month& m = fresh[r.s("month")];
                Fresh& f = m.ledgers[r.i("ledger_id")];
                const double a = r.d("amount");
                lines.emplace_back(r.i("ledger_id"), r.s("vdate"), a);
                f.n.add(a);
                if (a > 0) f.d.add(a);
                if (a < 0) f.c.add(-a);
                ++f.lines;
                ++m.lines;
                // Dates are compared as text, which works for year-month-day. An empty lo must be
                // tested for, as it would sort before every date; an empty hi gives way to the
                // first date by itself.
                if (m.lo.empty() || r.s("vdate") < m.lo) m.lo = r.s("vdate");
                if (r.s("vdate") > m.hi) m.hi = r.s("vdate");
            }
            std::map<std::string, Month> kept;
            std::set<std::string> marked;
            for (const auto& r : db->query("SELECT * FROM ledger_month_sums WHERE company_id = ?", {cid})) {
                Month& m = kept[r.s("month")];
                // Ledger 0 is no ledger but the mark that the month is kept. Its row carries the
                // dates and the line count of the whole month; the other rows hold one ledger
                // each.
                if (r.i("ledger_id") == 0) {
                    marked.insert(r.s("month"));
                    m.lo = r.s("lo");
                    m.hi = r.s("hi");
                    m.lines = r.i("lines");
                    continue;
                }
                Fresh& f = m.ledgers[r.i("ledger_id")];
                // Each sum is stored in two columns, and both go back into the Sum before its
                // value is taken.
                f.n = {r.d("n"), r.d("nc")};
                f.d = {r.d("d"), r.d("dc")};
                f.c = {r.d("c"), r.d("cc")};
                f.lines = r.i("lines");
            }
            std::set<std::string> months;
            for (const auto& [m, x] : fresh) months.insert(m);
            for (const auto& m : months) EXPECT_TRUE(marked.count(m)) << m << " is kept after a read";
            // Goes by the marks, not by the rows, because a month that lost its mark may still
            // have ledger rows.
            for (const auto& m : marked) {
                SCOPED_TRACE(m);
                const Month& k = kept[m];
                // A marked month whose lines are all gone gets an empty Month here, so 0 lines and
                // no ledgers are expected of it. Its lo and hi are then left uncompared.
                const Month& f = fresh[m];
                EXPECT_EQ(k.lines, f.lines);
                if (f.lines > 0) {
                    EXPECT_EQ(k.lo, f.lo);
                    EXPECT_EQ(k.hi, f.hi);
                }
                // Equal sizes, with each expected ledger found below, prove that no ledger is left
                // over in the kept rows.
                ASSERT_EQ(k.ledgers.size(), f.ledgers.size());
                for (const auto& [id, want] : f.ledgers) {
                    ASSERT_TRUE(k.ledgers.count(id)) << id;
                    const Fresh& got = k.ledgers.at(id);
                    EXPECT_EQ(got.lines, want.lines) << id;
                    // Adding the same doubles in another order can change the last digits, hence
                    // the small tolerance. The net rounded by r2 must still be exactly equal.
                    EXPECT_NEAR(got.n.value(), want.n.value(), 1e-9) << id;
                    EXPECT_NEAR(got.d.value(), want.d.value(), 1e-9) << id;
                    EXPECT_NEAR(got.c.value(), want.c.value(), 1e-9) << id;
                    EXPECT_EQ(accounting::r2(got.n.value()), accounting::r2(want.n.value())) << id;
                }
            }

            // The ranges the dashboard and the live cards ask for, and ranges
            // cut through months at either end.
            accounting::Books books(*db, cid);
            const std::string fy = accounting::fy_start(today);
            const accounting::kept_sums::MonthSums sums(*db, cid);
            // An empty string leaves that end open. The range from 2026-05-10 to 2026-07-20 cuts
            // May and July and takes June whole, while 2026-05-01 to 2026-05-31 is one full month.
            // The last pair starts after it ends, so no line fits and every answer must be empty.
            for (const auto& [start, end] : std::vector<std::pair<std::string, std::string>>{
                     {"", today}, {today, today}, {fy, today}, {"", ""}, {"2026-05-10", "2026-07-20"},
                     {"2026-05-04", "2026-05-04"}, {"2026-06-01", "2026-10-31"}, {"2026-07-21", ""},
                     {"2026-05-01", "2026-05-31"}, {"2026-10-05", "2026-09-01"}}) {
                SCOPED_TRACE(start + ".." + end);
                std::map<int64_t, Fresh> want;
                for (const auto& [id, day, a] : lines) {
                    if ((!start.empty() && day < start) || (!end.empty() && day > end)) continue;
                    Fresh& f = want[id];
                    f.n.add(a);
                    if (a > 0) f.d.add(a);
                    if (a < 0) f.c.add(-a);
                    ++f.lines;
                }
                auto got = sums.by_ledger(start, end);
                auto net = books.sums(start, end);
                auto two = books.sums_two_sided(start, end);
                // A ledger whose lines cancel out to 0 still counts as an entry, in the expected
                // map and in all three answers.
                EXPECT_EQ(got.size(), want.size());
                EXPECT_EQ(net.size(), want.size());
                EXPECT_EQ(two.size(), want.size());
                for (const auto& [id, f] : want) {
                    ASSERT_TRUE(got.count(id) && net.count(id) && two.count(id)) << id;
                    const auto& t = got.at(id);
                    EXPECT_EQ(t.lines, f.lines) << id;
                    EXPECT_EQ(accounting::r2(t.net.value()), accounting::r2(f.n.value())) << id;
                    EXPECT_EQ(accounting::r2(t.debit.value()), accounting::r2(f.d.value())) << id;
                    EXPECT_EQ(accounting::r2(t.credit.value()), accounting::r2(f.c.value())) << id;
                    EXPECT_EQ(net[id].to_double(), accounting::r2(f.n.value())) << id;
                    EXPECT_EQ(two[id].first.to_double(), accounting::r2(f.d.value())) << id;
                    EXPECT_EQ(two[id].second.to_double(), accounting::r2(f.c.value())) << id;
                }
            }
        }
    }

    int64_t supplier = 0;
    std::string today;
};

TEST_F(KeptSums, EveryKindOfDocumentMadeEditedCancelledAndDeletedKeepsTheMonthSumsOfItsLines) {
    auto c = as(owner, company);
    rebuild(c);
    check("no documents");

    // Made through the forms, over several months and today.
    const int64_t may = save_invoice(c, "2026-05-04", "7", "101.10");
    const int64_t july = save_invoice(c, "2026-07-20", "3", "250.55");
    const int64_t now = save_invoice(c, today, "11", "99.95");
    post(c, "/bills/sales/new", sales_bill_form("SB-1", "2026-05-04", "2"));
    // Read before the next bill is posted, while the highest id is still that of SB-1.
    const int64_t bill1 = count("SELECT MAX(id) FROM sales_bills");
    post(c, "/bills/sales/new", sales_bill_form("SB-2", today, "5"));
    const int64_t bill2 = count("SELECT MAX(id) FROM sales_bills");
    save_purchase(c, "KY/1", "2026-06-12", "40");
    save_purchase(c, "KY/2", today, "9");
    post(c, "/customers/" + std::to_string(customer) + "/payments",
         {{"source_type", "invoice"}, {"source_id", std::to_string(may)}, {"amount", "300.33"},
          {"payment_date", "2026-05-28"}, {"method", "Cash"}, {"reference", ""}, {"notes", ""}});
    post(c, "/customers/" + std::to_string(customer) + "/payments",
         {{"source_type", "invoice"}, {"source_id", std::to_string(now)}, {"amount", "125"},
          {"payment_date", today}, {"method", "Bank"}, {"reference", ""}, {"notes", ""}});
    post(c, "/suppliers/" + std::to_string(supplier) + "/ledger",
         {{"payment_date", "2026-07-15"}, {"amount", "1234.56"}, {"currency", "INR"}, {"payment_mode", "Bank"},
          {"notes", ""}});
    // The c_str() makes the third tuple the same type as the first two, which a braced list in a
    // range loop requires.
    for (const auto& [date, category, amount] : {std::tuple{"2026-05-10", "Rent", "1500"},
                                                 std::tuple{"2026-06-18", "Power", "432.10"},
                                                 std::tuple{today.c_str(), "Travel", "275.35"}})
        post(c, "/expenses", {{"expense_date", date}, {"category", category}, {"currency", "INR"}, {"amount", amount},
                              {"payment_mode", "Cash"}, {"notes", ""}});
    post(c, "/notes/new", note_form("credit", "2026-07-25", "10.10"));
    const int64_t credit = count("SELECT MAX(id) FROM gst_notes");
    post(c, "/notes/new", note_form("debit", today, "4.40"));
    post(c, "/accounting/vouchers/new", voucher_form("2026-08-01", ledger("bank"), ledger("cash"), "700.70"));
    const int64_t vid = count("SELECT MAX(id) FROM acc_vouchers WHERE narration = 'moved'");
    // Checked before the rebuild: the typed voucher is in the books already, the documents posted
    // above it are not yet.
    check("typed voucher");
    rebuild(c);
    check("every kind made");
    // Makes sure there were marked months to compare, as the loops in check() would also pass over
    // an empty table.
    ASSERT_GT(count("SELECT COUNT(*) FROM ledger_month_sums WHERE ledger_id = 0"), 4);

    // Edited (other figures, another month), cancelled, deleted.
    auto edited = invoice_form("2026-09-02", "4", "251.15");
    set(edited, "invoice_no", invoice(july)->s("invoice_no"));
    post(c, "/invoices/" + std::to_string(july) + "/edit", edited);
    post(c, "/bills/sales/" + std::to_string(bill1) + "/edit", sales_bill_form("SB-1", "2026-06-04", "6"));
    post(c, "/invoices/" + std::to_string(now) + "/status", {{"status", "cancelled"}});
    post(c, "/bills/sales/" + std::to_string(bill2) + "/status", {{"status", "cancelled"}});
    post(c, "/invoices/" + std::to_string(may) + "/delete", {});
    post(c, "/notes/" + std::to_string(credit) + "/delete", {});
    // Two months change at once: 700.70 has to leave August and 701.01 to appear in October.
    post(c, "/accounting/vouchers/" + std::to_string(vid) + "/edit",
         voucher_form("2026-10-05", ledger("bank"), ledger("cash"), "701.01"));
    check("voucher moved to another month");
    rebuild(c);
    check("edited, cancelled and deleted");
    post(c, "/accounting/vouchers/" + std::to_string(vid) + "/delete", {});
    post(c, "/bills/sales/" + std::to_string(bill1) + "/delete", {});
    check("voucher deleted");

    // Writers without a page of their own (an import job, a repair): rows
    // changed and removed with plain SQL, a voucher moved to another company.
    exec("DELETE FROM expenses WHERE category = 'Power'");
    exec("UPDATE purchase_entry_items SET taxable = taxable + 10.01");
    rebuild(c);
    check("rows changed by SQL");
    {
        auto db = srv().db();
        Transaction tx(*db);
        db->execute("UPDATE acc_entries SET amount = amount * 2 WHERE id = (SELECT MIN(id) FROM acc_entries)");
        db->execute("UPDATE acc_entries SET amount = amount * 2 WHERE id = (SELECT MIN(id) + 1 FROM acc_entries)");
        // The new date lies in April, a month none of the forms used, so the voucher's old month
        // and its new one must both come out right.
        db->execute("UPDATE acc_vouchers SET vdate = '2026-04-30' WHERE id = (SELECT MIN(id) FROM acc_vouchers)");
        db->execute("UPDATE acc_vouchers SET company_id = ? WHERE id = (SELECT MAX(id) FROM acc_vouchers)",
                    {other_company});
        // The commit must come before the check: a read inside an open transaction keeps no
        // months, and check() expects its first read to keep them.
        tx.commit();
    }
    check("lines and vouchers changed in place");
    // The voucher moved to the other company stays, so its sums must survive while this company's
    // months come down to no lines.
    exec("DELETE FROM acc_vouchers WHERE company_id = ?", {company});
    check("the book emptied");
    rebuild(c);
    check("rebuilt");

    // The pages that read the sums answer.
    for (const char* page : {"/dashboard", "/home/live"}) {
        auto r = c.get(page);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << page;
    }
}

TEST_F(KeptSums, AReadInsideATransactionWorksTheMonthsOutWithoutKeepingThem) {
    auto c = as(owner, company);
    save_invoice(c, "2026-05-04", "7", "101.10");
    save_invoice(c, today, "2", "33.33");
    // The books are posted without a page that reads sums; otherwise months would be kept already
    // and the count of 0 inside the transaction would fail.
    rebuild_unread(c);
    auto db = srv().db();
    {
        Transaction tx(*db);
        const accounting::kept_sums::MonthSums inside(*db, company, today);
        EXPECT_EQ(inside.kept_months(), 0);
        // The two months are 2026-05 and today's, one for each invoice. They are worked out for
        // this object alone, which can still answer by_ledger.
        EXPECT_EQ(inside.worked_months(), 2);
        EXPECT_FALSE(inside.by_ledger("", today).empty());
        tx.commit();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_month_sums"), 0);
    check("read outside");
    // A month written to loses its mark and nothing more.
    const int64_t rows = count("SELECT COUNT(*) FROM ledger_month_sums WHERE ledger_id <> 0");
    save_invoice(c, "2026-05-06", "1", "10.05");
    rebuild_unread(c);
    // The second May invoice takes away May's mark but leaves the ledger rows, now out of date,
    // where they were. Without the mark they do not count as kept, and the next read works the
    // month out again.
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_month_sums WHERE ledger_id <> 0"), rows);
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_month_sums WHERE ledger_id = 0 AND month = '2026-05'"), 0);
    const accounting::kept_sums::MonthSums after(*db, company, today);
    // May at least has to be worked out; the bound leaves room for other months the rebuild may
    // have written to.
    EXPECT_GE(after.worked_months(), 1);
    check("one month written");
}

TEST_F(KeptSums, AnOlderFilesKeptRowsAreDroppedWhenItIsOpened) {
    auto c = as(owner, company);
    save_invoice(c, "2026-05-04", "7", "101.10");
    save_invoice(c, today, "2", "33.33");
    post(c, "/expenses", {{"expense_date", "2026-06-18"}, {"category", "Power"}, {"currency", "INR"},
                          {"amount", "432.10"}, {"payment_mode", "Cash"}, {"notes", ""}});
    rebuild(c);
    check("kept");
    {
        // An older program: its books written without the triggers.
        auto db = srv().db();
        Transaction tx(*db);
        // With the triggers gone, the two changes below leave the marks standing over sums that
        // are now wrong, such as a line that grew by 1. Nothing in the kept rows themselves shows
        // this.
        drop_triggers(*db, "ledger_month_sums_");
        db->execute("UPDATE acc_entries SET amount = amount + 1 WHERE id = (SELECT MIN(id) FROM acc_entries)");
        db->execute("DELETE FROM acc_vouchers WHERE id = (SELECT MAX(id) FROM acc_vouchers)");
        tx.commit();
        // Run after the commit, as the opening of the file would run it. It has to empty the
        // table, since the rows cannot be told from good ones.
        init_steps::full_run(*db);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM ledger_month_sums"), 0);
    check("opened");
    // Shows that the triggers are back: the check before this kept today's month, so without them
    // this invoice would leave a marked month with old sums and the last check would fail.
    save_invoice(c, today, "1", "10.05");
    rebuild(c);
    check("written after the opening");
}

}  // namespace
}  // namespace vl
