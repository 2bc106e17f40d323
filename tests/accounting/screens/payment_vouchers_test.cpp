// Payment and receipt vouchers against pending bills, the pending-bills JSON
// and the choice between the payment form and the general voucher form,
// through the real server on 127.0.0.1.
#include <gtest/gtest.h>

#include "tests/accounting/screens/screens_fixture.h"

namespace vl::test {
namespace {

// Posts receipt forms to a real server and checks the outcome in three places: the sentence shown,
// the rows in the voucher, entry and allocation tables, and the pending-bills JSON. The tests
// start from one buyer who owes 1,000 on the bill INV-1, so the expected pending amounts follow
// from that figure. A receipt is built by receipt(), posted by the owner's client, and then read
// back from the database or through another page. Vouchers that the form is not meant to create
// are written directly through the fixture.
class PaymentVouchers : public ScreensTest {
protected:
    // The base set-up must run first, because it creates the company and the standard groups that
    // add_ledger and ledger look up.
    void SetUp() override {
        ScreensTest::SetUp();
        buyer = add_ledger("Chennai Silks", "debtors");
        // A sale of 1,000 on 1 May 2025 raises the bill INV-1 on the buyer.
        bill = voucher("sales", "INV-1", "2025-05-01", buyer, ledger("sales"), 1000);
    }

    // Builds the fields of a receipt into Cash. Each line holds the ledger id, kind, reference and
    // amount as typed text, so blank rows and malformed values can be sent as a browser would send
    // them.
    httplib::Params receipt(const std::vector<std::array<std::string, 4>>& lines, const std::string& date = "2025-06-01") {
        httplib::Params p = {{"type", "receipt"}, {"vdate", date}, {"account_id", std::to_string(ledger("cash"))},
                             {"mode", "Cash"},    {"reference", ""}, {"narration", "by hand"}, {"number", ""}};
        // The field names repeat for each line. Params is a multimap that keeps equal keys in the
        // order they were added, so the n-th ledger, kind, reference and amount belong together. A
        // field skipped for one line would shift those after it.
        for (const auto& l : lines) {
            p.emplace("line_ledger", l[0]);
            p.emplace("line_kind", l[1]);
            p.emplace("line_ref", l[2]);
            p.emplace("line_amount", l[3]);
        }
        return p;
    }

    // Ids of the buyer's ledger and of the sales voucher behind INV-1; the latter is compared with
    // voucher_id in the pending-bills answer.
    int64_t buyer = 0, bill = 0;
};

TEST_F(PaymentVouchers, AgstRefSumsMayNotExceedWhatIsPending) {
    auto c = owner_client();
    const std::string b = std::to_string(buyer);
    struct Case {
        std::string first, second, sentence;
    };
    // The two refused pairs come first because the accepted one uses up the bill. 600 + 500 =
    // 1,100 and 600 + 400.01 = 1,000.01 both exceed 1,000, though each line alone would fit; 600 +
    // 400 meets it exactly and is saved.
    for (const Case& k : {Case{"600", "500", "Bill INV-1 has only 1,000.00 pending."},
                          Case{"600", "400.01", "Bill INV-1 has only 1,000.00 pending."},
                          Case{"600", "400", ""}}) {
        // Counted afresh for each case, so a refusal must leave both tables as they were and the
        // saved case must add one voucher and two allocations.
        const int64_t before = vouchers(), before_allocs = allocs();
        // The second line writes the reference as inv-1. The limit holds over both lines only if
        // references are matched without regard to case.
        auto r = c.post_form("/accounting/payment/new",
                             receipt({{b, "Agst Ref", "INV-1", k.first}, {b, "Agst Ref", "inv-1", k.second}}));
        ASSERT_TRUE(r);
        if (k.sentence.empty()) {
            ASSERT_EQ(r->status, 302) << said_text(c, r);
            EXPECT_TRUE(said(c, r, "Receipt voucher saved."));
            EXPECT_EQ(vouchers(), before + 1);
            EXPECT_EQ(allocs(), before_allocs + 2);
        } else {
            // A refusal shows the form again with status 200 instead of redirecting, so the typed
            // values can be kept on the page.
            EXPECT_EQ(r->status, 200);
            EXPECT_TRUE(said(c, r, k.sentence)) << said_text(c, r);
            EXPECT_EQ(vouchers(), before);
            EXPECT_EQ(allocs(), before_allocs);
            EXPECT_TRUE(has(r, "value=\"" + k.second + "\"")) << "the amounts come back as typed";
            EXPECT_TRUE(has(r, "by hand"));
        }
    }
    // The stored name is the voucher type's key, with the money line first.
    auto v = srv().db()->query_one("SELECT id, vtype FROM acc_vouchers WHERE company_id = ? AND vtype = 'receipt'",
                                   {company});
    ASSERT_TRUE(v);
    // The lowest line number is the money line: Cash with 600 + 400 = 1,000, positive because a
    // receipt debits it.
    auto first = srv().db()->query_one("SELECT ledger_id, amount FROM acc_entries WHERE voucher_id = ? ORDER BY line "
                                       "LIMIT 1",
                                       {v->i("id")});
    EXPECT_EQ(first->i("ledger_id"), ledger("cash"));
    EXPECT_EQ(first->d("amount"), 1000.0);
}

TEST_F(PaymentVouchers, LineRefusals) {
    auto c = owner_client();
    const std::string b = std::to_string(buyer);
    const std::string cash = std::to_string(ledger("cash"));
    struct Case {
        std::vector<std::array<std::string, 4>> lines;
        std::string date, sentence;
    };
    // Each row breaks one rule. The reference INV-1 is itself valid, but on 30 April 2025 the bill
    // of 1 May does not exist yet. A line with one half filled in is an error, while a wholly
    // blank line is dropped, which leaves the last case with no lines at all. A reference made of
    // a space counts as missing.
    const std::vector<Case> cases = {
        {{{b, "", "", ""}}, "2025-06-01", "Choose a ledger and type the amount on every line."},
        {{{"", "", "", "100"}}, "2025-06-01", "Choose a ledger and type the amount on every line."},
        {{{b, "", "", "0"}}, "2025-06-01", "Every amount must be more than zero."},
        {{{cash, "", "", "10"}}, "2025-06-01", "The account and a line cannot be the same ledger."},
        {{{b, "Agst Ref", "INV-9", "10"}}, "2025-06-01", "\"INV-9\" is not a pending bill of this party."},
        {{{b, "Agst Ref", "INV-1", "10"}}, "2025-04-30", "\"INV-1\" is not a pending bill of this party."},
        {{{b, "Agst Ref", "INV-1", "10"}}, "01-06-2025", "Type a valid voucher date."},
        {{{b, "Advance", " ", "10"}}, "2025-06-01", "Type a reference name for the advance."},
        {{{"", "", "", ""}}, "2025-06-01", "Add at least one line with a ledger and an amount."},
    };
    // Taken once before the loop; the check at the end of the test then covers the nine refusals
    // and the refused account together.
    const int64_t before = vouchers();
    for (const Case& k : cases) {
        auto r = c.post_form("/accounting/payment/new", receipt(k.lines, k.date));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << k.sentence;
        EXPECT_TRUE(said(c, r, k.sentence)) << k.sentence << " / " << said_text(c, r);
    }
    // A sound receipt with the same helper shows that the refusals above come from their one
    // changed value. Its saving is proved by the count at the end.
    auto r = c.post_form("/accounting/payment/new", receipt({{b, "Agst Ref", "INV-1", "10"}}));
    auto params = receipt({{b, "", "", "10"}});
    // Adding to a multimap does not replace the old value, so the Cash account is erased first;
    // otherwise the form would carry two account_id fields.
    params.erase("account_id");
    params.emplace("account_id", std::to_string(buyer));
    r = c.post_form("/accounting/payment/new", params);
    EXPECT_TRUE(said(c, r, "Choose a Cash or Bank ledger as the account."));
    EXPECT_EQ(vouchers(), before + 1);  // only the good one
}

TEST_F(PaymentVouchers, KindsAmountsAndSaveAndNew) {
    auto c = owner_client();
    const std::string b = std::to_string(buyer);
    // Three lines go in and two come out: the blank one in the middle is skipped. The amount with
    // Indian commas reads as 125,000, and the On Account line must lose the reference typed beside
    // it.
    auto params = receipt({{b, "New Ref", "X-1", "1,25,000"}, {"", "", "", ""}, {b, "On Account", "dropped", "5"}});
    params.emplace("after", "new");
    auto r = c.post_form("/accounting/payment/new", params);
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    // Save and new returns to an empty form that keeps the type and date, so a run of receipts for
    // one day can be typed without setting them again.
    EXPECT_EQ(location(r), "/accounting/payment/new?type=receipt&date=2025-06-01");
    // The newest id is the voucher just posted, since nothing else writes to this company in
    // between.
    int64_t vid = srv().db()->scalar("SELECT MAX(id) FROM acc_vouchers WHERE company_id = ?", {company}).as_int();
    EXPECT_EQ(srv().db()->scalar("SELECT amount FROM acc_entries WHERE voucher_id = ? AND line = 0", {vid}).as_double(),
              125005.0);
    auto rows = srv().db()->query("SELECT bill_ref, bill_type FROM acc_bill_allocs WHERE voucher_id = ?", {vid});
    ASSERT_EQ(rows.size(), 1u) << "a New Ref line carries no bill-wise detail";
    EXPECT_EQ(rows[0].s("bill_type"), "On Account");
    EXPECT_EQ(rows[0].s("bill_ref"), "");
    auto fresh = c.get(location(r));
    ASSERT_EQ(fresh->status, 200);
    EXPECT_TRUE(has(fresh, "value=\"2025-06-01\""));
}

TEST_F(PaymentVouchers, EditingLeavesTheVoucherOutOfThePendingBills) {
    auto c = owner_client();
    const std::string b = std::to_string(buyer);
    auto r = c.post_form("/accounting/payment/new", receipt({{b, "Agst Ref", "INV-1", "500"}}));
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    int64_t vid = srv().db()->scalar("SELECT MAX(id) FROM acc_vouchers WHERE company_id = ?", {company}).as_int();

    // Without exclude, the saved receipt counts against its own bill: 1,000 - 500 = 500 pending.
    auto pending = c.get("/accounting/pending-bills?ledger=" + b + "&type=receipt&date=2025-06-30");
    ASSERT_EQ(pending->status, 200);
    auto j = nlohmann::json::parse(pending->body);
    ASSERT_EQ(j["bills"].size(), 1u);
    EXPECT_EQ(j["bills"][0]["pending"], 500.0);
    // With the voucher excluded, its 500 is given back and the full 1,000 is pending. The edit
    // form needs this figure, or it would offer too little.
    pending = c.get("/accounting/pending-bills?ledger=" + b + "&type=receipt&date=2025-06-30&exclude=" +
                    std::to_string(vid));
    j = nlohmann::json::parse(pending->body);
    EXPECT_EQ(j["bills"][0]["pending"], 1000.0);
    EXPECT_EQ(j["bills"][0]["ref"], "INV-1");
    EXPECT_EQ(j["bills"][0]["voucher_id"], bill);

    auto form = c.get("/accounting/payment/" + std::to_string(vid) + "/edit");
    ASSERT_EQ(form->status, 200);
    EXPECT_TRUE(has(form, "value=\"500.00\""));
    EXPECT_TRUE(has(form, "value=\"INV-1\""));
    // Raising 500 to 1,000 passes only if the save also leaves out the voucher's earlier
    // allocation; counted against itself, it would find just 500 pending.
    r = c.post_form("/accounting/payment/" + std::to_string(vid) + "/edit", receipt({{b, "Agst Ref", "INV-1", "1000"}}));
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    EXPECT_TRUE(said(c, r, "Voucher saved."));
    EXPECT_EQ(srv().db()->scalar("SELECT amount FROM acc_bill_allocs WHERE voucher_id = ?", {vid}).as_double(), 1000.0);
}

TEST_F(PaymentVouchers, PendingBillsAnswers) {
    auto c = owner_client();
    const std::string b = std::to_string(buyer);
    // A ledger that is not a number, a missing ledger and a thirteenth month are all bad requests,
    // not empty answers.
    for (const std::string& bad : {std::string("/accounting/pending-bills?ledger=abc"), std::string("/accounting/pending-bills"),
                                   "/accounting/pending-bills?ledger=" + b + "&date=2025-13-01"}) {
        auto r = c.get(bad);
        EXPECT_EQ(r->status, 400) << bad;
    }
    // An advance: money received beyond every bill.
    voucher("receipt", "R-1", "2025-05-10", ledger("cash"), buyer, 1500);
    // The receipt names no bill, yet it settles INV-1: 1,500 - 1,000 leaves no pending bill and an
    // advance of 500. The balance is negative because the buyer is now in credit.
    auto j = nlohmann::json::parse(c.get("/accounting/pending-bills?ledger=" + b + "&type=receipt")->body);
    EXPECT_EQ(j["bills"].size(), 0u);
    EXPECT_EQ(j["advance"], 500.0);
    EXPECT_EQ(j["balance"], -500.0);

    int64_t other_owner = user("other");
    int64_t other = srv().add_company(other_owner, "Other Traders");
    {
        auto d = srv().db();
        Transaction tx(*d);
        accounting::ensure_defaults(*d, other);
        tx.commit();
    }
    // The second company gets a real pending bill of 700, so an empty answer below cannot come
    // from a lack of data.
    int64_t theirs = add_ledger("Their Buyer", "debtors", other);
    voucher("sales", "T-1", "2025-05-01", theirs, ledger("sales", other), 700, other);
    // The client is still signed in to the first company. A ledger of another company answers like
    // a party with nothing pending and reveals none of its figures.
    auto r = c.get("/accounting/pending-bills?ledger=" + std::to_string(theirs) + "&type=receipt");
    ASSERT_EQ(r->status, 200);
    j = nlohmann::json::parse(r->body);
    EXPECT_EQ(j, nlohmann::json::parse(R"({"bills": [], "advance": 0.0, "balance": 0.0})"));
}

TEST_F(PaymentVouchers, WhichFormAVoucherOpensIn) {
    auto c = owner_client();
    // This journal moves cash too, but the payment form goes by voucher type, so it is not found
    // there.
    int64_t journal = voucher("journal", "J-1", "2025-05-02", ledger("cash"), ledger("capital"), 100);
    EXPECT_EQ(c.get("/accounting/payment/" + std::to_string(journal) + "/edit")->status, 404);
    // Two cash credits: not the payment form's shape.
    int64_t rent = add_ledger("Office Rent", "indirect_exp");
    int64_t two;
    {
        auto d = srv().db();
        Transaction tx(*d);
        accounting::VoucherInput in;
        in.vtype = "payment";
        in.vdate = "2025-05-03";
        in.lines = {{rent, 300.0, 0.0}, {ledger("cash"), 0.0, 100.0}, {ledger("bank"), 0.0, 200.0}};
        // The bank line is turned into a second Cash line. The voucher still balances, 300 debit
        // against 100 + 200 credit, but the form has room for one money line and could not show
        // both.
        in.lines[2].ledger = ledger("cash");
        two = accounting::save_voucher(*d, company, in);
        tx.commit();
    }
    auto r = c.get("/accounting/payment/" + std::to_string(two) + "/edit");
    // The voucher is of the right type, so it is sent on to the general form instead of being
    // answered with 404.
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/accounting/vouchers/" + std::to_string(two) + "/edit");
    int64_t simple = voucher("payment", "P-9", "2025-05-04", rent, ledger("cash"), 40);
    EXPECT_EQ(c.get("/accounting/payment/" + std::to_string(simple) + "/edit")->status, 200);
}

TEST_F(PaymentVouchers, TheVoucherPdfIsStoredOrSent) {
    auto c = owner_client();
    // The slashes in the number matter here: they cannot stand in a file name and must come out as
    // dashes in both answers.
    int64_t vid = voucher("receipt", "RCT/2025-26/0001", "2025-06-01", ledger("cash"), buyer, 250);
    auto r = c.get("/accounting/vouchers/" + std::to_string(vid) + "/open-pdf");
    ASSERT_EQ(r->status, 200) << r->body;
    // The server runs on this machine, so the path in its answer can be checked on the local disk.
    auto path = nlohmann::json::parse(r->body)["path"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_NE(path.find("receipt-RCT"), std::string::npos) << path;
    r = c.get("/accounting/vouchers/" + std::to_string(vid) + "/pdf");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body.substr(0, 5), "%PDF-");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("receipt-RCT-2025-26-0001.pdf"), std::string::npos)
        << r->get_header_value("Content-Disposition");
    // A download, as the statement PDF is, not a page shown in place.
    EXPECT_EQ(r->get_header_value("Content-Disposition").rfind("attachment;", 0), 0u)
        << r->get_header_value("Content-Disposition");
}

}  // namespace
}  // namespace vl::test
