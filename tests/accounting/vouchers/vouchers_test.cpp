// Typed vouchers: numbering, the checks in their order, replacing, deleting
// and the typed exchange rate of an automatic voucher.
#include "accounting/vouchers/vouchers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/accounting/books_fixture.h"

namespace vl::accounting {
namespace {

// The shared ground of these tests: one company whose default groups and ledgers exist, with the
// ids of four ledgers at hand. Tests save through attempt(), which gives each save its own
// transaction, or write rows with put() when they need a voucher that save_voucher() would not
// make.
class Vouchers : public test::BooksDb {
protected:
    void SetUp() override {
        BooksDb::SetUp();
        // The defaults are committed before the ledger ids are looked up, since cash, bank, sales
        // and capital are among the ledgers they make.
        Transaction tx(*db);
        groups = ensure_defaults(*db, company);
        tx.commit();
        cash = ledger("cash");
        bank = ledger("bank");
        sales = ledger("sales");
        capital = ledger("capital");
    }
    // The sentence of the refusal, or "" after a save (committed).
    std::string attempt(const VoucherInput& v, int64_t* id = nullptr) {
        // A refusal returns before commit(), so its transaction ends uncommitted.
        // ChecksRefuseInTheirOrder counts on that when it expects no voucher rows. An exception of
        // another type is not caught here and fails the test.
        Transaction tx(*db);
        try {
            int64_t got = save_voucher(*db, company, v);
            if (id) *id = got;
        } catch (const AccountingError& e) {
            return e.what();
        }
        tx.commit();
        return "";
    }
    // Builds a voucher of whatever type is passed, not just a journal. A line reads ledger, debit,
    // credit, then the bill flag, bill reference and bill type. The fixed date falls in the year
    // from April 2026 to March 2027, hence the 2026-27 in the expected numbers.
    VoucherInput journal(std::vector<VoucherLine> lines, const std::string& type = "journal") {
        VoucherInput v;
        v.vtype = type;
        v.vdate = "2026-04-05";
        v.lines = std::move(lines);
        return v;
    }
    std::map<std::string, int64_t> groups;
    int64_t cash = 0, bank = 0, sales = 0, capital = 0;
};

TEST_F(Vouchers, ChecksRefuseInTheirOrder) {
    int64_t other = add_company("Other Co");
    Transaction otx(*db);
    ensure_defaults(*db, other);
    otx.commit();
    // A real ledger id, but of the other company: the case using it shows that existing in the
    // table is not enough.
    const int64_t foreign = ledger("cash", other);
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        VoucherInput v;
        std::string said;
    };
    auto J = [&](std::vector<VoucherLine> l, const std::string& t = "journal") { return journal(std::move(l), t); };
    // Several inputs break more than one rule, so the sentence shows which check runs first:
    // "memo" and the bad date also have no lines, and the -5 line also leaves the totals unequal.
    // An amount of 0.004 counts as none, being 0.00 at two decimals. The unknown voucher id comes
    // last, on a voucher that is otherwise valid.
    std::vector<Case> cases = {
        {[&] { auto v = J({}); v.vtype = "memo"; return v; }(), "Choose a voucher type."},
        {[&] { auto v = J({}); v.vdate = "05/04/2026"; return v; }(), "Type a valid voucher date."},
        {J({{cash, -5, {}}, {sales, {}, 5}}), "Debit and credit amounts cannot be negative."},
        {J({{{}, 5, {}}, {sales, {}, 5}}), "Choose a ledger on every line that has an amount."},
        {J({{cash, 5, 5}, {sales, {}, 5}}), "Each line needs either a debit or a credit amount (not both)."},
        {J({{cash, 0.004, {}}, {sales, {}, 5}}), "Each line needs either a debit or a credit amount (not both)."},
        {J({{cash, {}, {}}, {sales, {}, 5}}), "Each line needs either a debit or a credit amount (not both)."},
        {J({{cash, nan, {}}, {sales, {}, 5}}), "Type debit and credit amounts as numbers."},
        {J({{cash, inf, {}}, {sales, {}, 5}}), "Type debit and credit amounts as numbers."},
        {J({{cash, 1e300, {}}, {sales, {}, 5}}), "The amount is too large."},
        {J({{foreign, 5, {}}, {sales, {}, 5}}), "A chosen ledger no longer exists."},
        {J({{cash, 5, {}, true, "INV-1", "Against"}, {sales, {}, 5}}),
         "Choose Agst Ref, On Account or Advance for the bill."},
        {J({{cash, 5, {}, true, "  ", "Advance"}, {sales, {}, 5}}),
         "Type or choose the bill reference for \"Advance\"."},
        {J({{cash, 5, {}}}), "A voucher needs at least one debit and one credit line."},
        {J({{cash, 500, {}}, {sales, {}, 250}}),
         "Debit (500.00) and credit (250.00) totals must be equal. Difference: 250.00."},
        {J({{cash, 1500000, {}}, {sales, {}, 1}}),
         "Debit (1,500,000.00) and credit (1.00) totals must be equal. Difference: 1,499,999.00."},
        {J({{cash, 5, {}}, {sales, {}, 5}}, "contra"), "A Contra voucher only moves money between Cash and Bank ledgers."},
        {J({{cash, 5, {}}, {sales, {}, 5}}, "payment"),
         "A Payment voucher must credit a Cash or Bank ledger (the money paid out)."},
        {J({{sales, 5, {}}, {cash, {}, 5}}, "receipt"),
         "A Receipt voucher must debit a Cash or Bank ledger (the money received)."},
        {[&] { auto v = J({{cash, 5, {}}, {sales, {}, 5}}); v.mode = "Card"; return v; }(),
         "Choose Cash, Cheque, NEFT, RTGS or UPI as the mode."},
        {[&] { auto v = J({{cash, 5, {}}, {sales, {}, 5}}); v.voucher_id = 999999; return v; }(),
         "That voucher no longer exists."},
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(attempt(cases[i].v), cases[i].said) << i;
    // Checks that no refused case left a voucher row behind.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_vouchers").as_int(), 0);
}

TEST_F(Vouchers, SavedLinesSkipBlankRowsAndKeepAllocations) {
    int64_t id = 0;
    // Six rows with one blank. Debits are 100.004 + 500 and credits 100 + 250 + 250 = 600, so the
    // stray 0.004 must not upset the balance.
    auto v = journal({{cash, 100.004, {}}, {{}, {}, {}}, {capital, {}, 100.0, true, " INV-7 ", "Agst Ref"},
                      {bank, 500, {}}, {sales, {}, 250}, {sales, {}, 250, true, "", "On Account"}});
    v.narration = "  opening  ";
    v.mode = "UPI";
    v.reference = " UTR   1 ";
    v.user_id = 7;
    ASSERT_EQ(attempt(v, &id), "");
    auto head = db->query_one("SELECT * FROM acc_vouchers WHERE id = ?", {id});
    EXPECT_EQ(head->s("number"), "JRN/2026-27/0001");
    EXPECT_EQ(head->s("narration"), "opening");
    EXPECT_EQ(head->s("reference"), "UTR 1");
    EXPECT_EQ(head->i("created_by"), 7);
    EXPECT_EQ(head->s("source_type"), "");
    // Entries hold one signed amount, debit positive and credit negative, so the capital credit of
    // 100 reads -100. Line numbers start at 0 and are given after the blank row is dropped, which
    // puts capital at 1 although it was typed third.
    auto lines = db->query("SELECT ledger_id, amount, line FROM acc_entries WHERE voucher_id = ? ORDER BY line", {id});
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].i("ledger_id"), capital);
    EXPECT_DOUBLE_EQ(lines[1].d("amount"), -100.0);
    EXPECT_EQ(lines[1].i("line"), 1);
    // An allocation keeps its amount positive and the direction in side, -1 for a credit. Its line
    // matches the entry's: the last typed row is entry 4 once the blank one is gone.
    auto allocs = db->query("SELECT * FROM acc_bill_allocs WHERE voucher_id = ? ORDER BY line", {id});
    ASSERT_EQ(allocs.size(), 2u);
    EXPECT_EQ(allocs[0].s("bill_ref"), "INV-7");
    EXPECT_EQ(allocs[0].i("side"), -1);
    EXPECT_DOUBLE_EQ(allocs[0].d("amount"), 100.0);
    EXPECT_EQ(allocs[1].s("bill_type"), "On Account");
    EXPECT_EQ(allocs[1].i("line"), 4);

    // A Journal changed into a Contra keeps its number; its lines are replaced.
    auto c = journal({{bank, 10, {}}, {cash, {}, 10}}, "contra");
    // A set voucher_id turns the save into a change of that voucher. No user is given this time,
    // yet created_by must stay 7.
    c.voucher_id = id;
    ASSERT_EQ(attempt(c), "");
    head = db->query_one("SELECT * FROM acc_vouchers WHERE id = ?", {id});
    EXPECT_EQ(head->s("vtype"), "contra");
    EXPECT_EQ(head->s("number"), "JRN/2026-27/0001");
    EXPECT_EQ(head->i("created_by"), 7);
    // The five old entries give way to two, and the allocations go as well because the new lines
    // carry none.
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_entries WHERE voucher_id = ?", {id}).as_int(), 2);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_bill_allocs WHERE voucher_id = ?", {id}).as_int(), 0);
    // A receipt debiting a ledger of a group made under Bank Accounts is accepted.
    Transaction tx(*db);
    // The new ledger sits one group below the bank group, so the receipt check has to look at
    // parent groups too. The transaction is committed before attempt() opens its own on the same
    // connection.
    int64_t sub = save_group(*db, company, "Current Accounts", groups["bank"]);
    int64_t hdfc = save_ledger(*db, company, "HDFC", sub, 0);
    tx.commit();
    EXPECT_EQ(attempt(journal({{hdfc, 10, {}}, {sales, {}, 10}}, "receipt")), "");
}

TEST_F(Vouchers, NextNumberTakesTheHighestTrailingValueOfTheYear) {
    // Writes the voucher row directly, past save_voucher(), so that a test can place any number,
    // date or source.
    auto number = [&](const std::string& n, const std::string& date, const std::string& type = "receipt",
                      const std::string& source = "") {
        put("INSERT INTO acc_vouchers (company_id, vtype, number, vdate, source_type, source_id) VALUES (?, ?, ?, ?, ?, ?)",
            {company, type, n, date, source, source.empty() ? 0 : 1});
    };
    EXPECT_EQ(next_number(*db, company, "receipt", "2026-04-05"), "RCT/2026-27/0001");
    // Only the 0017 below counts. This one is dated on the last day of the year before, "X" has no
    // digits at its end, 0500 belongs to payments and 900 to a voucher posted from an invoice. So
    // the next number is 17 + 1 = 0018.
    number("RCT/2025-26/0099", "2026-03-31");
    number("X", "2026-04-10");
    number("RCT/2026-27/0017", "2026-05-01");
    number("PMT/2026-27/0500", "2026-05-01", "payment");
    number("SAL-900", "2026-05-01", "receipt", "invoice");
    EXPECT_EQ(next_number(*db, company, "receipt", "2026-04-05"), "RCT/2026-27/0018");
    // The trailing digits count whatever stands before them: 9999 + 1 gives 10000, so four digits
    // are a minimum width and not a limit. 31 March 2027 still belongs to 2026-27.
    number("R/9999", "2026-06-01");
    EXPECT_EQ(next_number(*db, company, "receipt", "2027-03-31"), "RCT/2026-27/10000");
    // A typed number of sixty digits is counted as text, never overflowing.
    number(std::string(60, '9'), "2026-06-02");
    // Sixty nines plus one carry through every digit, giving a 1 followed by sixty zeros.
    EXPECT_EQ(next_number(*db, company, "receipt", "2026-07-01"), "RCT/2026-27/1" + std::string(60, '0'));
    EXPECT_THROW(next_number(*db, company, "memo", "2026-07-01"), AccountingError);
}

TEST_F(Vouchers, DeleteAndExchangeRateRefuseWhatTheyMayNotTouch) {
    int64_t typed = 0;
    ASSERT_EQ(attempt(journal({{cash, 5, {}}, {sales, {}, 5}}), &typed), "");
    // Two vouchers posted from invoices, written directly: this one in a foreign currency, the
    // next with no currency given. Together with the typed one they cover the kinds the refusals
    // tell apart.
    int64_t usd = put(
        "INSERT INTO acc_vouchers (company_id, vtype, vdate, source_type, source_id, currency) "
        "VALUES (?, 'sales', '2026-04-05', 'invoice', 1, 'USD')", {company});
    int64_t inr = put(
        "INSERT INTO acc_vouchers (company_id, vtype, vdate, source_type, source_id) "
        "VALUES (?, 'sales', '2026-04-05', 'invoice', 2)", {company});
    // Does for any call what attempt() does for a save: the refusal's sentence, or "" once the
    // work is committed.
    auto said = [&](auto f) {
        Transaction tx(*db);
        try {
            f();
        } catch (const AccountingError& e) {
            return std::string(e.what());
        }
        tx.commit();
        return std::string();
    };
    const std::string only = "Only foreign-currency vouchers posted from bills take an exchange rate here.";
    EXPECT_EQ(said([&] { delete_voucher(*db, company, usd); }),
              "This voucher was posted from a bill. Delete or cancel the bill instead.");
    auto change = journal({{cash, 5, {}}, {sales, {}, 5}});
    change.voucher_id = usd;
    EXPECT_EQ(attempt(change), "This voucher was posted from a bill. Change the bill instead.");
    // One sentence answers three different reasons: a typed voucher, a posted one without a
    // foreign currency, and a foreign one asked for under another company's id.
    EXPECT_EQ(said([&] { set_exchange_rate(*db, company, typed, 80); }), only);
    EXPECT_EQ(said([&] { set_exchange_rate(*db, company, inr, 80); }), only);
    EXPECT_EQ(said([&] { set_exchange_rate(*db, company + 1, usd, 80); }), only);
    // NaN needs its own case because every ordered comparison with it is false, so a plain "rate
    // <= 0" would let it through. The too-large rate gets the same sentence.
    for (double bad : {0.0, -1.0, 1000001.0, std::nan("")})
        EXPECT_EQ(said([&] { set_exchange_rate(*db, company, usd, bad); }), "Type an exchange rate greater than 0.");
    // Cleared first, so that the 1 read further down can only come from setting the rate.
    put("UPDATE acc_state SET dirty = 0", {});
    EXPECT_EQ(said([&] { set_exchange_rate(*db, company, usd, 83.1234567); }), "");
    auto row = db->query_one("SELECT * FROM acc_vouchers WHERE id = ?", {usd});
    // The rate is kept to six decimals: 83.1234567 becomes 83.123457.
    EXPECT_DOUBLE_EQ(row->d("fx_rate"), 83.123457);
    EXPECT_EQ(row->i("fx_manual"), 1);
    EXPECT_EQ(row->s("fingerprint"), "");
    EXPECT_EQ(db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(), 1);
    // The wrong company must leave the voucher in place, or the delete on the next line would be
    // refused.
    EXPECT_EQ(said([&] { delete_voucher(*db, company + 1, typed); }), "That voucher no longer exists.");
    EXPECT_EQ(said([&] { delete_voucher(*db, company, typed); }), "");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM acc_entries WHERE voucher_id = ?", {typed}).as_int(), 0);
}

}  // namespace
}  // namespace vl::accounting
