// Two signed-in sessions (two tabs, or the owner and an accountant on two
// office computers) pressing the same button at the same moment: Post all of
// one import, Post all of two imports of the same statement, and "book and
// match" of one reconciliation line. Each is sent from two threads released
// together, round after round, and the books are then compared with what one
// press should have made; undo brings them back to where they were.
#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <functional>
#include <set>
#include <thread>
#include <tuple>

#include "accounting/chart/numbers.h"
#include "tests/accounting/bank/bank_fixture.h"

using namespace vl;
using namespace vl::test;
namespace sf = vl::test::bank;

namespace {

constexpr int kRounds = 20;

class BankTwoSessions : public BankTest {
protected:
    void SetUp() override {
        BankTest::SetUp();
        const int64_t accountant = user("accountant");
        srv().add_member(company, accountant, "accountant");
        other = std::make_unique<TestClient>(as(accountant, company));
        asha = customer("Asha Textiles");
        sync_books();
        asha_ledger = party_ledger_of_customer(asha);
    }

    struct Sent {
        int status = 0;
        std::vector<std::string> flashes;
    };
    // Both requests leave at the same moment, one from each session; each
    // answers its status and the flashes it left in its own session.
    std::array<Sent, 2> at_once(const std::string& path_a, const httplib::Params& form_a, const std::string& path_b,
                                const httplib::Params& form_b) {
        for (TestClient* c : {client.get(), other.get()}) {
            c->csrf();
            c->get("/bank/statement-import");  // takes earlier flashes
        }
        std::barrier start(2);
        std::array<Sent, 2> out;
        auto send = [&](TestClient& c, const std::string& path, const httplib::Params& form, Sent& sent) {
            start.arrive_and_wait();
            auto r = c.post_form(path, form);
            sent.status = r ? r->status : 0;
            sent.flashes = messages(c);
        };
        std::thread a(send, std::ref(*client), std::cref(path_a), std::cref(form_a), std::ref(out[0]));
        std::thread b(send, std::ref(*other), std::cref(path_b), std::cref(form_b), std::ref(out[1]));
        a.join();
        b.join();
        return out;
    }
    // The two sessions' flashes, in either order.
    static std::multiset<std::string> both_said(const std::array<Sent, 2>& sent) {
        return {joined(sent[0].flashes), joined(sent[1].flashes)};
    }
    // Plays a round kRounds times, stopping after the first that fails.
    void rounds(const std::function<void()>& round) {
        for (int n = 0; n < kRounds && !HasFailure(); ++n) {
            SCOPED_TRACE("round " + std::to_string(n));
            round();
        }
    }
    static std::string post_of(int64_t batch) { return "/bank/statement-import/" + std::to_string(batch) + "/post"; }

    // A receipt on account from Asha, a bank charge, cash drawn and interest.
    std::string statement() const {
        return sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                        {"01/04/2026", "NEFT CR ASHA TEXTILES", "", "7000.00", "7000.00"},
                        {"02/04/2026", "SMS CHARGES", "17.70", "", "6982.30"},
                        {"03/04/2026", "ATM CASH WITHDRAWAL", "1000.00", "", "5982.30"},
                        {"04/04/2026", "INTEREST CREDIT", "", "120.00", "6102.30"}});
    }
    std::map<std::string, std::string> choices(int64_t batch) {
        auto l = lines(batch);
        return {{"a_" + l[0].s("id"), "receipt"},
                {"t_" + l[0].s("id"), "party:" + std::to_string(asha_ledger)},
                {"i_" + l[0].s("id"), "1"},
                {"a_" + l[1].s("id"), "ledger"},
                {"t_" + l[1].s("id"), "kind:bank_charges"},
                {"i_" + l[1].s("id"), "1"},
                {"a_" + l[2].s("id"), "ledger"},
                {"t_" + l[2].s("id"), std::to_string(ledger("cash"))},
                {"i_" + l[2].s("id"), "1"},
                {"a_" + l[3].s("id"), "ledger"},
                {"t_" + l[3].s("id"), "kind:interest_in"},
                {"i_" + l[3].s("id"), "1"}};
    }
    int64_t named(const std::string& name) {
        return count("SELECT id FROM acc_ledgers WHERE company_id = ? AND name = ?", {company, name});
    }
    // The trial balance `before` with what statement() posted once added.
    std::map<int64_t, int64_t> posted_once(std::map<int64_t, int64_t> before) {
        const std::pair<int64_t, int64_t> moves[] = {{bank, 700000 - 1770 - 100000 + 12000},
                                                     {asha_ledger, -700000},
                                                     {named("Bank Charges"), 1770},
                                                     {ledger("cash"), 100000},
                                                     {named("Interest Received"), -12000}};
        for (auto [id, paise] : moves)
            if ((before[id] += paise) == 0) before.erase(id);
        return before;
    }
    // Undoes a posted batch through its route.
    void undo(int64_t batch) {
        keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/undo", {}));
        ASSERT_EQ(batch_status(batch), "undone");
    }

    std::unique_ptr<TestClient> other;
    int64_t asha = 0, asha_ledger = 0;
};

}  // namespace

TEST_F(BankTwoSessions, PostAllPressedInTwoSessionsPostsOnce) {
    const auto before = trial_balance();
    const int64_t vouchers_before = vouchers();
    rounds([&] {
        const int64_t batch = upload("april.csv", statement());
        ASSERT_GT(batch, 0) << joined(taken());
        const auto form = review_form(batch, choices(batch));
        auto sent = at_once(post_of(batch), form, post_of(batch), form);
        EXPECT_EQ(sent[0].status, 302);
        EXPECT_EQ(sent[1].status, 302);
        // One press posts the four lines; the other is told so and posts nothing.
        EXPECT_EQ(both_said(sent), (std::multiset<std::string>{"[4 entries posted to your books.]",
                                                               "[This import was already posted.]"}));
        EXPECT_EQ(vouchers(), vouchers_before + 4);
        EXPECT_EQ(trial_balance(), posted_once(before));
        std::set<int64_t> made;
        for (const auto& l : lines(batch)) {
            EXPECT_EQ(l.s("status"), "posted");
            made.insert(l.i("voucher_id"));
        }
        EXPECT_EQ(made.size(), 4u);
        EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements WHERE company_id = ?", {company}), 1);

        undo(batch);
        EXPECT_EQ(vouchers(), vouchers_before);
        EXPECT_EQ(trial_balance(), before);
        EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements WHERE company_id = ?", {company}), 0);
    });
}

TEST_F(BankTwoSessions, UndoPressedInTwoSessionsUndoesOnce) {
    const auto before = trial_balance();
    const int64_t vouchers_before = vouchers();
    rounds([&] {
        const int64_t batch = upload("april.csv", statement());
        ASSERT_GT(batch, 0);
        send_review(batch, "post", choices(batch));
        ASSERT_EQ(batch_status(batch), "posted");
        const std::string path = "/bank/statement-import/" + std::to_string(batch) + "/undo";
        auto sent = at_once(path, {}, path, {});
        EXPECT_EQ(both_said(sent), (std::multiset<std::string>{
                                       "[The whole import was undone: its entries and its statement were removed.]",
                                       "[Only a posted import can be undone.]"}));
        EXPECT_EQ(batch_status(batch), "undone");
        EXPECT_EQ(vouchers(), vouchers_before);
        EXPECT_EQ(trial_balance(), before);
    });
}

// The same statement read into two imports, and each posted from its own
// session at the same moment: its lines reach the books once, and the import
// that comes second names them as left out and says that is why nothing was
// posted.
TEST_F(BankTwoSessions, TheSameStatementInTwoImportsIsPostedOnce) {
    const auto before = trial_balance();
    const int64_t vouchers_before = vouchers();
    rounds([&] {
        const int64_t first = upload("april.csv", statement());
        const int64_t second = upload("april-again.csv", statement());
        ASSERT_GT(first, 0);
        ASSERT_GT(second, 0);
        for (const auto& l : lines(second)) ASSERT_EQ(l.s("status"), "pending") << "neither is posted yet";
        auto sent = at_once(post_of(first), review_form(first, choices(first)), post_of(second),
                            review_form(second, choices(second)));
        EXPECT_EQ(vouchers(), vouchers_before + 4);
        EXPECT_EQ(trial_balance(), posted_once(before));
        const int won = batch_status(first) == "posted" ? 0 : 1;
        const int64_t winner = won == 0 ? first : second, loser = won == 0 ? second : first;
        EXPECT_EQ(batch_status(winner), "posted");
        EXPECT_EQ(batch_status(loser), "review");
        EXPECT_EQ(joined(sent[won].flashes), "[4 entries posted to your books.]");
        EXPECT_EQ(joined(sent[1 - won].flashes),
                  "[Line 1 (2026-04-01, NEFT CR ASHA TEXTILES): already posted from another import, so it was left "
                  "out.]"
                  "[Line 2 (2026-04-02, SMS CHARGES): already posted from another import, so it was left out.]"
                  "[Line 3 (2026-04-03, ATM CASH WITHDRAWAL): already posted from another import, so it was left "
                  "out.]"
                  "[Line 4 (2026-04-04, INTEREST CREDIT): already posted from another import, so it was left out.]"
                  "[Nothing was posted: every line you ticked was already posted from another import.]");
        for (const auto& l : lines(loser)) {
            EXPECT_EQ(l.s("status"), "duplicate");
            EXPECT_EQ(l.s("reason"), "Already posted from another import: left out.");
            EXPECT_EQ(l.i("include_it"), 0);
            EXPECT_TRUE(l["voucher_id"].is_null());
        }
        undo(winner);
        keep(client->post_form("/bank/statement-import/" + std::to_string(loser) + "/delete", {}));
        EXPECT_EQ(trial_balance(), before);
        EXPECT_EQ(vouchers(), vouchers_before);
    });
}

// A later statement that overlaps an earlier one posted before: the lines it
// shares are left out and named (three of them, then how many more), the new
// ones are posted. Two equal lines without a reference count one for one:
// one posted before leaves the other. The sentences are in the reader's
// language.
TEST_F(BankTwoSessions, AnOverlappingStatementPostsOnlyItsNewLines) {
    const auto before = trial_balance();
    const std::vector<std::string> heading = {"Date", "Narration", "Withdrawal", "Deposit", "Balance"};
    std::vector<std::vector<std::string>> shared = {{"02/04/2026", "SMS CHARGES", "17.70", "", ""},
                                                    {"03/04/2026", "ATM CASH WITHDRAWAL", "1000.00", "", ""}};
    for (int day = 4; day <= 9; ++day)
        shared.push_back({"0" + std::to_string(day) + "/04/2026", "SERVICE CHARGES", "10.00", "", ""});
    std::vector<std::vector<std::string>> half = {heading}, month = {heading, shared[0]};
    half.insert(half.end(), shared.begin(), shared.end());
    month.insert(month.end(), shared.begin(), shared.end());
    month.push_back({"10/04/2026", "ATM CASH WITHDRAWAL", "500.00", "", ""});
    const int64_t first = upload("first-half.csv", sf::csv(half));
    const int64_t second = upload("month.csv", sf::csv(month));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    clear_flashes();
    send_review(first, "post");
    EXPECT_EQ(joined(taken()), "[8 entries posted to your books.]");
    send_review(second, "post");
    std::string named;
    for (const auto& [line, date, what] :
         std::vector<std::tuple<int, std::string, std::string>>{{1, "2026-04-02", "SMS CHARGES"},
                                                                {3, "2026-04-03", "ATM CASH WITHDRAWAL"},
                                                                {4, "2026-04-04", "SERVICE CHARGES"}})
        named += "[Line " + std::to_string(line) + " (" + date + ", " + what +
                 "): already posted from another import, so it was left out.]";
    EXPECT_EQ(joined(said()), named +
                                  "[5 more lines already posted from another import were left out.]"
                                  "[2 entries posted to your books.]");
    // Shown in Tamil.
    client->post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    auto page = client->get("/bank/statement-import/" + std::to_string(second));
    ASSERT_TRUE(page);
    EXPECT_TRUE(has(page,
                    "வரி 1 (2026-04-02, SMS CHARGES): மற்றொரு இறக்குமதியிலிருந்து ஏற்கனவே பதிவு "
                    "செய்யப்பட்டதால் விடப்பட்டது."));
    EXPECT_TRUE(has(page, "மற்றொரு இறக்குமதியிலிருந்து ஏற்கனவே பதிவு செய்யப்பட்ட மேலும் 5 வரிகள் விடப்பட்டன."));
    EXPECT_TRUE(has(page, "மற்றொரு இறக்குமதியிலிருந்து ஏற்கனவே பதிவு செய்யப்பட்டது: விடப்பட்டது."));
    client->post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});

    auto got = lines(second);
    ASSERT_EQ(got.size(), 10u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i].s("status"), i == 1 || i == 9 ? "posted" : "duplicate") << i;
    // 17.70 twice, 1,000.00, six charges of 10.00 and 500.00 left the bank.
    const int64_t was = before.count(bank) ? before.at(bank) : 0;
    EXPECT_EQ(trial_balance()[bank] - was, -(1770 * 2 + 100000 + 6 * 1000 + 50000));
    undo(second);
    undo(first);
    EXPECT_EQ(trial_balance(), before);
}

// "Book and match" of a line only the bank knows of, pressed in two sessions
// at once: one voucher, matched with the line; the other press books nothing
// and is told the line was booked already.
TEST_F(BankTwoSessions, BookAndMatchPressedInTwoSessionsBooksOnce) {
    const int64_t charges = add_ledger("Bank Charges", "indirect_exp");
    std::vector<std::vector<std::string>> rows = {{"Date", "Narration", "Withdrawal", "Deposit", "Reference"}};
    for (int i = 1; i <= kRounds; ++i)
        rows.push_back({"0" + std::to_string(1 + i % 9) + "/04/2026", "CHARGES " + std::to_string(i),
                        std::to_string(10 + i) + ".00", "", "REF" + std::to_string(1000 + i)});
    keep(client->post_multipart("/bank/import", {{"ledger_id", std::to_string(bank), "", ""},
                                                 {"file", sf::csv(rows), "charges.csv", "text/csv"}}));
    ASSERT_EQ(last.rfind("/bank/", 0), 0u) << joined(taken());
    const std::string sid = last.substr(6);
    auto statement = srv().db()->query("SELECT id, debit FROM bank_lines WHERE statement_id = ? ORDER BY id", {sid});
    ASSERT_EQ(statement.size(), size_t(kRounds));
    const int64_t vouchers_before = vouchers();
    int64_t booked = 0;
    size_t round = 0;
    rounds([&] {
        const Row& line = statement[round++];
        const httplib::Params form = {{"line_id", line.s("id")}, {"ledger_id", std::to_string(charges)}};
        const std::string path = "/bank/" + sid + "/create";
        auto sent = at_once(path, form, path, form);
        EXPECT_EQ(both_said(sent),
                  (std::multiset<std::string>{"[Booked as a voucher and matched.]",
                                              "[This line was already booked as a voucher and matched.]"}));
        booked += accounting::paise(line.d("debit"));
        EXPECT_EQ(vouchers(), vouchers_before + int64_t(round));
        EXPECT_EQ(trial_balance()[charges], booked);
        EXPECT_EQ(count("SELECT match_kind = 'created' FROM bank_lines WHERE id = ?", {line.s("id")}), 1);
    });
}

// The same statement read into two imports (and a third read after the first
// was posted): the first posted, the second's lines are left out at its
// posting and the third's skipped as imported before. Undoing the first
// gives them back their suggestions, and the second posts them: the money
// is in the books once again, never in neither.
TEST_F(BankTwoSessions, AfterAnUndoTheLinesItKeptOutOfOtherImportsArePosted) {
    const auto before = trial_balance();
    const int64_t first = upload("april.csv", statement());
    const int64_t second = upload("april-again.csv", statement());
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    clear_flashes();
    send_review(first, "post", choices(first));
    ASSERT_EQ(joined(taken()), "[4 entries posted to your books.]");
    const int64_t third = upload("april-third.csv", statement());
    ASSERT_GT(third, 0);
    for (const auto& l : lines(third)) ASSERT_EQ(l.s("reason"), "Already imported before: skipped.");
    clear_flashes();
    send_review(second, "post", choices(second));
    auto said_then = taken();
    ASSERT_FALSE(said_then.empty());
    EXPECT_EQ(said_then.back(), "Nothing was posted: every line you ticked was already posted from another import.");

    keep(client->post_form("/bank/statement-import/" + std::to_string(first) + "/undo", {}));
    ASSERT_EQ(batch_status(first), "undone");
    EXPECT_EQ(joined(taken()),
              "[The whole import was undone: its entries and its statement were removed.]"
              "[8 line(s) of your other imports that were left out because of it can be posted again.]");
    EXPECT_EQ(trial_balance(), before);
    for (int64_t batch : {second, third})
        for (const auto& l : lines(batch)) {
            SCOPED_TRACE(l.s("description"));
            EXPECT_EQ(l.s("status"), "pending");
            EXPECT_NE(l.s("reason"), "Already posted from another import: left out.");
            EXPECT_NE(l.s("reason"), "Already imported before: skipped.");
        }

    send_review(second, "post", choices(second));
    EXPECT_EQ(joined(taken()), "[4 entries posted to your books.]");
    EXPECT_EQ(trial_balance(), posted_once(before));
    keep(client->post_form("/bank/statement-import/" + std::to_string(third) + "/delete", {}));
    undo(second);
    EXPECT_EQ(trial_balance(), before);
}

// A receipt entered on the customer's ledger (paid into the bank) in one
// session while Post all is pressed in another, the statement's line chosen
// as a receipt against the same invoice: whichever comes first, the bank
// has the money once and the customer no advance.
TEST_F(BankTwoSessions, AReceiptEnteredWhilePostAllIsPressedReachesTheBooksOnce) {
    const int64_t into = ledger("bank");
    ASSERT_GT(into, 0);
    int n = 0;
    rounds([&] {
        ++n;
        const std::string no = "INV-R" + std::to_string(n);
        const int64_t inv = invoice(no, "2026-03-28", asha, "Asha Textiles", 1000);
        sync_books();
        const auto before = trial_balance();
        const std::string amount = std::to_string(700 + n) + ".00";
        const int64_t batch = upload("round-" + std::to_string(n) + ".csv",
                                     sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                                              {"01/04/2026", "NEFT CR ASHA TEXTILES", "", amount, ""}}),
                                     into);
        ASSERT_GT(batch, 0) << joined(taken());
        const std::string id = lines(batch)[0].s("id");
        const auto post = review_form(
            batch, {{"a_" + id, "receipt"}, {"t_" + id, "invoice:" + std::to_string(inv)}, {"i_" + id, "1"}});
        const httplib::Params pay = {{"source_type", "invoice"},
                                     {"source_id", std::to_string(inv)},
                                     {"amount", amount},
                                     {"payment_date", "2026-04-01"},
                                     {"method", "Bank"},
                                     {"reference", ""},
                                     {"notes", ""}};
        auto sent = at_once("/customers/" + std::to_string(asha) + "/payments", pay, post_of(batch), post);
        const bool paid = count("SELECT COUNT(*) FROM customer_payments WHERE invoice_id = ?", {inv}) == 1;
        const std::string status = lines(batch)[0].s("status");
        if (paid) {
            EXPECT_EQ(status, "booked") << joined(sent[1].flashes);
            EXPECT_EQ(joined(sent[1].flashes),
                      "[Line 1 (2026-04-01, NEFT CR ASHA TEXTILES) was left out. Already in your books as receipt " +
                          no +
                          ": it will be matched, not posted again.][Nothing was posted: every line you ticked is "
                          "already in your books.]");
        } else {
            EXPECT_EQ(status, "posted") << joined(sent[1].flashes);
        }
        const auto after = trial_balance();
        auto at = [](const std::map<int64_t, int64_t>& tb, int64_t id) { return tb.count(id) ? tb.at(id) : 0; };
        EXPECT_EQ(at(after, into) - at(before, into), (700 + n) * 100);
        EXPECT_EQ(count("SELECT COUNT(*) FROM acc_bill_allocs WHERE ledger_id = ? AND bill_type = 'On Account'",
                        {asha_ledger}),
                  0);
    });
}
