// A statement's lines posted to the books through the review screen: every
// kind of entry in one step, all of it or none of it, a receipt taking at
// most what its bill owes, money on account only on a party's ledger, undo
// bringing the books back to where they were (also when a voucher was deleted
// by hand), a typed amount that is no number answered with its sentence, what
// was chosen suggested again, a suggestion ticked only when the line names
// its party, and posted entries named by their documents.
#include <gtest/gtest.h>

#include "accounting/bank/reading/statement.h"
#include "accounting/bank/suggest/export_side.h"
#include "accounting/vouchers/vouchers.h"
#include "core/base/text_norm.h"
#include "tests/accounting/bank/bank_fixture.h"

using namespace vl;
using namespace vl::test;
namespace sf = vl::test::bank;

namespace {

class BankPosting : public BankTest {
protected:
    void SetUp() override {
        BankTest::SetUp();
        asha = customer("Asha Textiles");
        bill = invoice("INV-7", "2026-03-20", asha, "Asha Textiles", 5000);
        global = customer("Global Imports LLC");
        exp = invoice("EXP-3", "2026-03-15", global, "Global Imports LLC", 1000, "USD", 83.0, "export");
        sync_books();
    }

    // Four lines: a receipt larger than its bill, a bank charge, cash drawn
    // and a dollar remittance.
    int64_t upload_statement() {
        return upload("april.csv", sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                                            {"01/04/2026", "NEFT CR ASHA TEXTILES", "", "7000.00", "7000.00"},
                                            {"02/04/2026", "SMS CHARGES", "17.70", "", "6982.30"},
                                            {"03/04/2026", "ATM CASH WITHDRAWAL", "1000.00", "", "5982.30"},
                                            {"05/04/2026", "INWARD REMITTANCE GLOBAL IMPORTS", "", "84000.00",
                                             "89982.30"}}));
    }
    std::string id_of(int64_t batch, int line_no) { return lines(batch).at(size_t(line_no - 1)).s("id"); }

    // The choices a person makes on the review screen for upload_statement's lines.
    std::map<std::string, std::string> choices(int64_t batch) {
        const std::string l1 = id_of(batch, 1), l2 = id_of(batch, 2), l3 = id_of(batch, 3), l4 = id_of(batch, 4);
        return {{"a_" + l1, "receipt"},
                {"t_" + l1, "invoice:" + std::to_string(bill)},
                {"i_" + l1, "1"},
                {"a_" + l2, "ledger"},
                {"t_" + l2, "kind:bank_charges"},
                {"i_" + l2, "1"},
                {"a_" + l3, "ledger"},
                {"t_" + l3, std::to_string(ledger("cash"))},
                {"i_" + l3, "1"},
                {"a_" + l4, "fx"},
                {"t_" + l4, "invoice:" + std::to_string(exp)},
                {"fc_" + l4, "1,000.00"},
                {"i_" + l4, "1"}};
    }
    int64_t realisations() { return count("SELECT COUNT(*) FROM export_realizations WHERE company_id = ?", {company}); }
    // A supplier's open purchase and another customer's open sales bill.
    void more_bills() {
        ganesh = supplier("Ganesh Yarn Mills");
        p9 = purchase(ganesh, "P-9", "2026-03-25", 10000);
        ravi = customer("Ravi Cottons");
        sb3 = sales_bill(ravi, "SB-3", "2026-03-28", 2500);
        sync_books();
    }

    int64_t asha = 0, bill = 0, global = 0, exp = 0;
    int64_t ganesh = 0, p9 = 0, ravi = 0, sb3 = 0;
};

}  // namespace

TEST_F(BankPosting, SuggestionsNameTheBillTheChargeAndTheRemittance) {
    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0) << joined(taken());
    auto got = lines(batch);
    ASSERT_EQ(got.size(), 4u);
    // The bank charge and the cash drawn are known by their words.
    EXPECT_EQ(got[1].s("action"), "ledger") << got[1].s("reason");
    EXPECT_EQ(got[2].s("action"), "ledger") << got[2].s("reason");
    EXPECT_EQ(got[2].i("ledger_id"), ledger("cash")) << got[2].s("reason");
    // The remittance names the buyer of the export invoice still to be realised.
    EXPECT_EQ(got[3].s("action"), "fx") << got[3].s("reason");
    EXPECT_EQ(got[3].s("target"), "invoice:" + std::to_string(exp));
    // The receipt names its customer.
    EXPECT_EQ(got[0].s("action"), "receipt") << got[0].s("reason");
}

TEST_F(BankPosting, PostAllPostsEveryKindAndUndoRestoresTheBooks) {
    const auto before = trial_balance();
    const int64_t vouchers_before = vouchers();
    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0) << joined(taken());
    clear_flashes();
    send_review(batch, "post", choices(batch));
    EXPECT_EQ(last, "/bank/statement-import/" + std::to_string(batch));
    EXPECT_EQ(joined(taken()), "[4 entries posted to your books.]");
    EXPECT_EQ(batch_status(batch), "posted");
    auto got = lines(batch);
    for (const auto& l : got) {
        EXPECT_EQ(l.s("status"), "posted") << l.s("description") << " " << l.s("message");
        EXPECT_TRUE(!l["voucher_id"].is_null() || !l["realization_id"].is_null()) << l.s("description");
    }
    // The receipt takes the 5,000.00 the bill owes; the 2,000.00 more stays Asha's money on account.
    auto allocs = srv().db()->query("SELECT bill_type, bill_ref, amount FROM acc_bill_allocs WHERE voucher_id = ? "
                                    "ORDER BY amount DESC",
                                    {got[0].i("voucher_id")});
    ASSERT_EQ(allocs.size(), 2u);
    EXPECT_EQ(allocs[0].s("bill_type"), "Agst Ref");
    EXPECT_EQ(allocs[0].s("bill_ref"), "INV-7");
    EXPECT_DOUBLE_EQ(allocs[0].d("amount"), 5000);
    EXPECT_EQ(allocs[1].s("bill_type"), "On Account");
    EXPECT_DOUBLE_EQ(allocs[1].d("amount"), 2000);
    // The cash drawn is a contra; the charge went to a Bank Charges ledger made for it.
    EXPECT_EQ(srv().db()->scalar("SELECT vtype FROM acc_vouchers WHERE id = ?", {got[2].i("voucher_id")}).as_text(),
              "contra");
    EXPECT_EQ(srv().db()->scalar("SELECT name FROM acc_ledgers WHERE id = ?", {got[1].i("ledger_id")}).as_text(),
              "Bank Charges");
    // The remittance realised the dollars at the statement's rupees.
    auto r = srv().db()->query_one("SELECT amount_fc, exchange_rate FROM export_realizations WHERE id = ?",
                                   {got[3].i("realization_id")});
    ASSERT_TRUE(r);
    EXPECT_DOUBLE_EQ(r->d("amount_fc"), 1000);
    EXPECT_DOUBLE_EQ(r->d("exchange_rate"), 84);
    // The statement is kept for reconciling, its lines met by the entries just posted.
    const int64_t sid = srv().db()->scalar("SELECT statement_id FROM bimp_batches WHERE id = ?", {batch}).as_int();
    EXPECT_EQ(count("SELECT COUNT(*) FROM bank_lines WHERE statement_id = ? AND matched_entry_id IS NOT NULL", {sid}),
              4);
    EXPECT_NE(trial_balance(), before);

    // Posting twice posts nothing more.
    clear_flashes();
    const int64_t posted_vouchers = vouchers();
    send_review(batch, "post");
    EXPECT_EQ(joined(taken()), "[This import was already posted.]");
    EXPECT_EQ(vouchers(), posted_vouchers);

    // The choices are remembered for the next statement.
    EXPECT_GE(count("SELECT COUNT(*) FROM bimp_learned WHERE company_id = ?", {company}), 3);

    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/undo", {}));
    EXPECT_EQ(last, "/bank/statement-import");
    EXPECT_EQ(joined(taken()), "[The whole import was undone: its entries and its statement were removed.]");
    EXPECT_EQ(batch_status(batch), "undone");
    EXPECT_EQ(realisations(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bank_statements WHERE id = ?", {sid}), 0);
    sync_books();
    EXPECT_EQ(vouchers(), vouchers_before);
    EXPECT_EQ(trial_balance(), before);

    // The same statement again is new again: nothing of it is in the books any more.
    clear_flashes();
    int64_t again = upload_statement();
    ASSERT_GT(again, 0);
    for (const auto& l : lines(again)) EXPECT_EQ(l.s("status"), "pending") << l.s("description");
}

TEST_F(BankPosting, PostAllIsAllOrNone) {
    const auto before = trial_balance();
    const int64_t vouchers_before = vouchers();
    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0);
    clear_flashes();

    // One line that cannot be posted: nothing is.
    auto refused = choices(batch);
    refused["t_" + id_of(batch, 1)] = "";
    send_review(batch, "post", refused);
    auto msgs = taken();
    ASSERT_EQ(msgs.size(), 2u) << joined(msgs);
    EXPECT_EQ(msgs[0], "Line 1 (2026-04-01, NEFT CR ASHA TEXTILES): Please choose the bill this money belongs to.");
    EXPECT_EQ(msgs[1], "Nothing was posted. Please correct the lines marked in red and press Post all again.");
    EXPECT_EQ(batch_status(batch), "review");
    EXPECT_EQ(vouchers(), vouchers_before);
    EXPECT_EQ(realisations(), 0);
    EXPECT_EQ(lines(batch)[0].s("message"), "Please choose the bill this money belongs to.");
    for (const auto& l : lines(batch)) EXPECT_EQ(l.s("status"), "pending");

    // The books' rebuild fails part-way, after it has committed its first step:
    // the posting is in the database whole, and nothing half of it.
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("CREATE TRIGGER fail_rebuild BEFORE INSERT ON acc_vouchers WHEN NEW.source_type = "
                   "'export_realization' BEGIN SELECT RAISE(ABORT, 'the rebuild was stopped'); END");
        tx.commit();
    }
    send_review(batch, "post", choices(batch));
    msgs = taken();
    ASSERT_EQ(msgs.size(), 2u) << joined(msgs);
    EXPECT_EQ(msgs[0], "4 entries posted to your books.");
    EXPECT_EQ(msgs[1], "The books could not be brought up to date just now; they will be the next time you open them.");
    EXPECT_EQ(batch_status(batch), "posted");
    EXPECT_EQ(vouchers(), vouchers_before + 3);
    EXPECT_EQ(realisations(), 1);
    for (const auto& l : lines(batch)) EXPECT_EQ(l.s("status"), "posted");
    EXPECT_EQ(count("SELECT dirty FROM acc_state WHERE company_id = ?", {company}), 1)
        << "the books stay marked for their rebuild";

    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("DROP TRIGGER fail_rebuild");
        tx.commit();
    }
    // Rebuilt, the books hold the realisation too.
    sync_books();
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_vouchers WHERE company_id = ? AND source_type = 'export_realization'",
                    {company}),
              1);
    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/undo", {}));
    EXPECT_EQ(batch_status(batch), "undone");
    EXPECT_EQ(trial_balance(), before);
    EXPECT_EQ(vouchers(), vouchers_before);
}

TEST_F(BankPosting, UndoTakesAVoucherDeletedByHandAsRemoved) {
    const auto before = trial_balance();
    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0);
    send_review(batch, "post", choices(batch));
    ASSERT_EQ(batch_status(batch), "posted");
    {
        auto d = srv().db();
        Transaction tx(*d);
        accounting::delete_voucher(*d, company, lines(batch)[1].i("voucher_id"));
        tx.commit();
    }
    clear_flashes();
    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/undo", {}));
    EXPECT_EQ(joined(taken()), "[The whole import was undone: its entries and its statement were removed.]");
    EXPECT_EQ(batch_status(batch), "undone");
    EXPECT_EQ(trial_balance(), before);
    // Undoing again is refused with a sentence.
    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/undo", {}));
    EXPECT_EQ(joined(taken()), "[Only a posted import can be undone.]");
}

// Export tracking records the remittances through the service it provides;
// a program without it refuses a remittance, and the undo of one, with a
// sentence and keeps what is stored.
TEST_F(BankPosting, WithoutExportTrackingARemittanceIsRefusedWithASentence) {
    auto* service = srv().app().settings().services.find<accounting::bank::ExportRealisations>();
    ASSERT_NE(service, nullptr);
    auto d = srv().db();
    accounting::bank::RealisationInput in;
    in.invoice_id = exp;
    in.realized_on = "2026-04-05";
    in.amount_fc = 100000;
    in.exchange_rate = 84;
    in.bank_ledger_id = bank;
    try {
        accounting::bank::record_realisation(nullptr, *d, company, in);
        ADD_FAILURE() << "a remittance was recorded without export tracking";
    } catch (const accounting::bank::ImportProblem& e) {
        EXPECT_STREQ(e.what(), accounting::bank::kNoExportTracking);
    }
    EXPECT_EQ(realisations(), 0);

    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0);
    send_review(batch, "post", choices(batch));
    ASSERT_EQ(batch_status(batch), "posted");
    const int64_t rid = lines(batch)[3].i("realization_id");
    EXPECT_THROW(accounting::bank::remove_realisation(nullptr, *d, company, rid), accounting::bank::ImportProblem);
    EXPECT_EQ(realisations(), 1);
    // One already gone needs no export tracking to stay gone.
    EXPECT_FALSE(accounting::bank::remove_realisation(nullptr, *d, company, rid + 1000));
}

TEST_F(BankPosting, ATypedAmountThatIsNoNumberGetsItsSentence) {
    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0);
    clear_flashes();
    // A line read from a scan can be corrected on the review screen.
    const std::string l2 = id_of(batch, 2), l1 = id_of(batch, 1);
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE bimp_lines SET scan_flag = 'low' WHERE id = ?", {l2});
        tx.commit();
    }
    auto form = choices(batch);
    form["a_" + l1] = "skip";
    form["dt_" + l2] = "02/04/2026";
    form["ds_" + l2] = "SMS CHARGES";
    form["db_" + l2] = "17.7O";
    form["cr_" + l2] = "";
    send_review(batch, "save", form);
    EXPECT_EQ(last_status, 302);
    EXPECT_EQ(joined(taken()),
              "[\"17.7O\" is not an amount.][Your other choices are saved. Nothing has been posted yet.]");
    auto got = lines(batch);
    EXPECT_DOUBLE_EQ(got[1].d("debit"), 17.7) << "the line stays as it was";
    EXPECT_EQ(got[1].s("message"), "\"17.7O\" is not an amount.");
    EXPECT_EQ(got[0].s("action"), "skip") << "the other choices are kept";
    auto page = client->get("/bank/statement-import/" + std::to_string(batch));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "&quot;17.7O&quot; is not an amount."));

    // Corrected, the line is suggested again from what it now says.
    form["db_" + l2] = "";
    form["cr_" + l2] = "250.00";
    form["ds_" + l2] = "NEFT CR ASHA TEXTILES";
    send_review(batch, "save", form);
    EXPECT_EQ(joined(taken()), "[Your choices are saved. Nothing has been posted yet.]");
    got = lines(batch);
    EXPECT_DOUBLE_EQ(got[1].d("credit"), 250);
    EXPECT_DOUBLE_EQ(got[1].d("debit"), 0);
    EXPECT_EQ(got[1].s("scan_flag"), "edited");
    EXPECT_EQ(got[1].s("action"), "receipt") << got[1].s("reason");
}

TEST_F(BankPosting, DiscardAndForget) {
    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0);
    clear_flashes();
    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/delete", {}));
    EXPECT_EQ(joined(taken()), "[The import was discarded. Nothing was posted.]");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_batches"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_lines"), 0);

    batch = upload_statement();
    send_review(batch, "post", choices(batch));
    ASSERT_EQ(batch_status(batch), "posted");
    ASSERT_GT(count("SELECT COUNT(*) FROM bimp_learned"), 0);
    clear_flashes();
    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/delete", {}));
    EXPECT_EQ(joined(taken()), "[A posted import must be undone first.]");
    keep(client->post_form("/bank/statement-import/forget", {}));
    EXPECT_EQ(joined(taken()), "[The app forgot what it learned from your earlier choices.]");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_learned"), 0);
}

// Money on account goes to a party's own ledger of this company only: a
// `party:` id naming any other ledger - the Sales ledger, the bank itself,
// another company's party - is refused, and nothing of the step is posted.
TEST_F(BankPosting, OnAccountTakesOnlyAPartyLedgerOfThisCompany) {
    const int64_t elsewhere = srv().add_company(owner, "Kumar Traders");
    {
        auto d = srv().db();
        Transaction tx(*d);
        accounting::ensure_defaults(*d, elsewhere);
        tx.commit();
    }
    const int64_t far = put("INSERT INTO customers (company_id, name) VALUES (?, ?)", {elsewhere, "Asha Textiles"});
    accounting::sync(*srv().db(), elsewhere, true, srv().data_dir());
    const int64_t far_ledger = ledger("party:c:" + std::to_string(far), elsewhere);
    ASSERT_GT(far_ledger, 0);
    const int64_t asha_ledger = party_ledger_of_customer(asha);
    const auto before = trial_balance();
    const int64_t vouchers_before = vouchers();
    int64_t batch = upload_statement();
    ASSERT_GT(batch, 0);
    clear_flashes();
    const std::string l1 = id_of(batch, 1);
    const struct {
        const char* what;
        std::string target;
    } refused[] = {{"the Sales ledger", "party:" + std::to_string(ledger("sales"))},
                   {"another company's party ledger", "party:" + std::to_string(far_ledger)},
                   {"the bank ledger itself", "party:" + std::to_string(bank)},
                   {"no ledger id", "party:12ab"}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto form = choices(batch);
        form["t_" + l1] = c.target;
        send_review(batch, "post", form);
        EXPECT_EQ(joined(taken()),
                  "[Line 1 (2026-04-01, NEFT CR ASHA TEXTILES): Please choose the bill this money belongs to.]"
                  "[Nothing was posted. Please correct the lines marked in red and press Post all again.]");
        EXPECT_EQ(batch_status(batch), "review");
        EXPECT_EQ(vouchers(), vouchers_before);
        EXPECT_EQ(trial_balance(), before);
    }
    // Asha's own ledger takes the 7,000.00 on account.
    auto form = choices(batch);
    form["t_" + l1] = "party:" + std::to_string(asha_ledger);
    send_review(batch, "post", form);
    EXPECT_EQ(joined(taken()), "[4 entries posted to your books.]");
    auto alloc = srv().db()->query_one("SELECT bill_type, amount, ledger_id FROM acc_bill_allocs WHERE voucher_id = ?",
                                       {lines(batch)[0].i("voucher_id")});
    ASSERT_TRUE(alloc);
    EXPECT_EQ(alloc->s("bill_type"), "On Account");
    EXPECT_DOUBLE_EQ(alloc->d("amount"), 7000);
    EXPECT_EQ(alloc->i("ledger_id"), asha_ledger);
}

// A suggestion is ticked for posting only when the line names its party:
// two mills that share the words "Yarn Mills" are not taken for one another,
// and a bill found by its amount alone waits for the person to look.
TEST_F(BankPosting, ASuggestionIsTickedOnlyWhenTheLineNamesItsParty) {
    more_bills();
    int64_t batch = upload("april.csv", sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                                                 {"01/04/2026", "NEFT-KUMARAN YARN MILLS", "4000.00", "", ""},
                                                 {"02/04/2026", "NEFT-GANESH YARN MILLS", "3000.00", "", ""},
                                                 {"03/04/2026", "NEFT CR ASHA TEXTILES", "", "5000.00", ""},
                                                 {"04/04/2026", "NEFT CR 99887766", "", "2500.00", ""},
                                                 {"05/04/2026", "SMS CHARGES", "17.70", "", ""}}));
    ASSERT_GT(batch, 0) << joined(taken());
    const std::string purchase_p9 = "purchase:" + std::to_string(p9);
    const struct {
        const char* action;
        std::string target;
        bool ticked;
    } want[] = {{"payment", purchase_p9, false},  // Kumaran's money is not Ganesh's
                {"payment", purchase_p9, true},
                {"receipt", "invoice:" + std::to_string(bill), true},
                {"receipt", "sales_bill:" + std::to_string(sb3), false},  // matched by its amount alone
                {"ledger", "kind:bank_charges", true}};
    auto got = lines(batch);
    ASSERT_EQ(got.size(), std::size(want));
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(got[i].s("description") + ": " + got[i].s("reason"));
        EXPECT_EQ(got[i].s("action"), want[i].action);
        EXPECT_EQ(got[i].s("target"), want[i].target);
        EXPECT_EQ(got[i].i("include_it") != 0, want[i].ticked);
    }
    // The page shows the suggestion of the first line, unticked.
    auto page = client->get("/bank/statement-import/" + std::to_string(batch));
    ASSERT_TRUE(page);
    const std::string tick = "name=\"i_" + got[0].s("id") + "\"";
    const size_t at = page->body.find(tick);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(page->body.substr(at, page->body.find('>', at) - at).find("checked"), std::string::npos);
    EXPECT_TRUE(has(page, "<option value=\"" + purchase_p9 + "\" selected>P-9 · Ganesh Yarn Mills</option>"));

    // Post all as the page sends it posts the three ticked lines only.
    clear_flashes();
    send_review(batch, "post");
    EXPECT_EQ(joined(taken()), "[3 entries posted to your books.]");
    got = lines(batch);
    EXPECT_EQ(got[0].s("status"), "pending");
    EXPECT_TRUE(got[0]["voucher_id"].is_null());
    EXPECT_EQ(got[3].s("status"), "pending");
}

// After posting, the Entry column names what each line was posted to as it
// did before: a document by its number and party, a remittance with its
// amount in the invoice's currency, and a ledger by the name it has now.
TEST_F(BankPosting, PostedEntriesAreNamedByTheirDocuments) {
    more_bills();
    const int64_t asha_ledger = party_ledger_of_customer(asha);
    int64_t batch = upload("april.csv", sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                                                 {"01/04/2026", "NEFT CR ASHA TEXTILES", "", "5000.00", ""},
                                                 {"02/04/2026", "NEFT CR RAVI COTTONS", "", "2500.00", ""},
                                                 {"03/04/2026", "NEFT GANESH YARN MILLS", "10000.00", "", ""},
                                                 {"04/04/2026", "SMS CHARGES", "17.70", "", ""},
                                                 {"05/04/2026", "INWARD REMITTANCE GLOBAL IMPORTS", "", "84000.00", ""},
                                                 {"06/04/2026", "NEFT CR ASHA TEXTILES ADVANCE", "", "300.00", ""}}));
    ASSERT_GT(batch, 0) << joined(taken());
    auto l = lines(batch);
    ASSERT_EQ(l.size(), 6u);
    const std::pair<std::string, std::string> chosen[] = {
        {"receipt", "invoice:" + std::to_string(bill)}, {"receipt", "sales_bill:" + std::to_string(sb3)},
        {"payment", "purchase:" + std::to_string(p9)},  {"ledger", "kind:bank_charges"},
        {"fx", "invoice:" + std::to_string(exp)},       {"receipt", "party:" + std::to_string(asha_ledger)}};
    std::map<std::string, std::string> form;
    for (size_t i = 0; i < l.size(); ++i) {
        form["a_" + l[i].s("id")] = chosen[i].first;
        form["t_" + l[i].s("id")] = chosen[i].second;
        form["i_" + l[i].s("id")] = "1";
    }
    form["fc_" + l[4].s("id")] = "1,000.00";
    const std::vector<std::string> named = {"INV-7 · Asha Textiles",      "SB-3 · Ravi Cottons",
                                            "P-9 · Ganesh Yarn Mills",    "Bank Charges",
                                            "EXP-3 · Global Imports LLC", "On account: Asha Textiles"};
    // Chosen and saved, the lists name them so.
    send_review(batch, "save", form);
    auto page = client->get("/bank/statement-import/" + std::to_string(batch));
    ASSERT_TRUE(page);
    for (size_t i = 0; i < l.size(); ++i) EXPECT_TRUE(has(page, "\" selected>" + named[i] + "</option>")) << named[i];

    clear_flashes();
    send_review(batch, "post", form);
    ASSERT_EQ(joined(taken()), "[6 entries posted to your books.]");
    exec("UPDATE acc_ledgers SET name = 'Bank Charges & Fees' WHERE id = ?", {lines(batch)[3].i("ledger_id")});
    page = client->get("/bank/statement-import/" + std::to_string(batch));
    ASSERT_TRUE(page);
    std::vector<std::string> cells;
    const std::string open = "<td class=\"bank-entry\">";
    for (size_t p = page->body.find(open); p != std::string::npos; p = page->body.find(open, p + 1)) {
        const size_t start = p + open.size(), end = page->body.find("</td>", start);
        cells.push_back(unescape_html(std::string(text::trim(page->body.substr(start, end - start)))));
    }
    EXPECT_EQ(cells,
              (std::vector<std::string>{"INV-7 · Asha Textiles", "SB-3 · Ravi Cottons", "P-9 · Ganesh Yarn Mills",
                                        "Bank Charges & Fees", "EXP-3 · Global Imports LLC · USD 1,000.00",
                                        "On account: Asha Textiles"}));
}

// A receipt entered on the customer's ledger (paid into the bank) after the
// statement was read: Post all finds the line's money in the books already,
// leaves the line out with the sentence of a line the books hold, posts the
// others, and the statement's line meets that receipt. The bank gets the
// money once and the customer no advance. When it was the only line ticked,
// nothing is posted and the person is told why.
TEST_F(BankPosting, AReceiptEnteredSinceTheFileWasReadIsLeftOutAtPosting) {
    const int64_t into = ledger("bank");
    ASSERT_GT(into, 0);
    const int64_t asha_ledger = party_ledger_of_customer(asha);
    auto pay = [&](int64_t invoice_id, const std::string& amount, const std::string& date) {
        client->post_form("/customers/" + std::to_string(asha) + "/payments",
                          {{"source_type", "invoice"},
                           {"source_id", std::to_string(invoice_id)},
                           {"amount", amount},
                           {"payment_date", date},
                           {"method", "Bank"},
                           {"reference", ""},
                           {"notes", ""}});
        clear_flashes();
    };
    auto on_account = [&] {
        return count("SELECT COUNT(*) FROM acc_bill_allocs WHERE ledger_id = ? AND bill_type = 'On Account'",
                     {asha_ledger});
    };

    // Two lines ticked: the receipt is left out, the charge is posted.
    const int64_t inv9 = invoice("INV-9", "2026-03-28", asha, "Asha Textiles", 1000);
    sync_books();
    const auto before = trial_balance();
    int64_t batch = upload("april.csv",
                           sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                                    {"01/04/2026", "NEFT CR ASHA TEXTILES", "", "700.00", ""},
                                    {"02/04/2026", "SMS CHARGES", "17.70", "", ""}}),
                           into);
    ASSERT_GT(batch, 0) << joined(taken());
    ASSERT_EQ(lines(batch)[0].s("status"), "pending");
    auto form = review_form(batch, {{"a_" + id_of(batch, 1), "receipt"},
                                    {"t_" + id_of(batch, 1), "invoice:" + std::to_string(inv9)},
                                    {"i_" + id_of(batch, 1), "1"},
                                    {"a_" + id_of(batch, 2), "ledger"},
                                    {"t_" + id_of(batch, 2), "kind:bank_charges"},
                                    {"i_" + id_of(batch, 2), "1"}});
    pay(inv9, "700", "2026-04-01");
    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/post", form));
    EXPECT_EQ(joined(said()),
              "[Line 1 (2026-04-01, NEFT CR ASHA TEXTILES) was left out. Already in your books as receipt INV-9: it "
              "will be matched, not posted again.][1 entries posted to your books.]");
    // Shown in Tamil, the line's own sentence with it.
    client->post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    auto page = client->get("/bank/statement-import/" + std::to_string(batch));
    ASSERT_TRUE(page);
    EXPECT_TRUE(has(page,
                    "வரி 1 (2026-04-01, NEFT CR ASHA TEXTILES) விடப்பட்டது. உங்கள் கணக்கேடுகளில் ரசீது INV-9 ஆக "
                    "ஏற்கனவே உள்ளது: இது பொருத்தப்படும், மீண்டும் பதிவு செய்யப்படாது."));
    client->post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});
    auto got = lines(batch);
    EXPECT_EQ(got[0].s("status"), "booked");
    EXPECT_EQ(got[0].i("include_it"), 0);
    EXPECT_TRUE(got[0]["voucher_id"].is_null());
    EXPECT_EQ(got[1].s("status"), "posted");
    EXPECT_EQ(trial_balance()[into] - (before.count(into) ? before.at(into) : 0), 70000 - 1770);
    EXPECT_EQ(on_account(), 0) << "no advance from Asha";
    // The statement's line meets the receipt entered on the ledger.
    const int64_t sid = srv().db()->scalar("SELECT statement_id FROM bimp_batches WHERE id = ?", {batch}).as_int();
    {
        auto d = srv().db();
        EXPECT_EQ(d->scalar("SELECT v.source_type FROM bank_lines l JOIN acc_entries e ON e.id = l.matched_entry_id "
                            "JOIN acc_vouchers v ON v.id = e.voucher_id WHERE l.statement_id = ? AND l.credit > 0",
                            {sid})
                      .as_text(),
                  "customer_payment");
    }

    // The only line ticked: nothing is posted, and the person is told why.
    const int64_t inv10 = invoice("INV-10", "2026-03-29", asha, "Asha Textiles", 1000);
    sync_books();
    const int64_t vouchers_before = vouchers();
    batch = upload("april-2.csv",
                   sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                            {"06/04/2026", "NEFT CR ASHA TEXTILES", "", "400.00", ""}}),
                   into);
    ASSERT_GT(batch, 0) << joined(taken());
    form = review_form(batch, {{"a_" + id_of(batch, 1), "receipt"},
                               {"t_" + id_of(batch, 1), "invoice:" + std::to_string(inv10)},
                               {"i_" + id_of(batch, 1), "1"}});
    pay(inv10, "400", "2026-04-05");
    keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/post", form));
    EXPECT_EQ(joined(taken()),
              "[Line 1 (2026-04-06, NEFT CR ASHA TEXTILES) was left out. Already in your books as receipt INV-10: it "
              "will be matched, not posted again.][Nothing was posted: every line you ticked is already in your "
              "books.]");
    EXPECT_EQ(batch_status(batch), "review");
    EXPECT_EQ(lines(batch)[0].s("status"), "booked");
    sync_books();
    EXPECT_EQ(vouchers(), vouchers_before + 1) << "only the receipt entered on the ledger";
    EXPECT_EQ(on_account(), 0);
}

// An export invoice made after the money came cannot be realised by it:
// posting refuses that, so it is never the suggestion, and a suggestion
// marked sure posts as it stands.
TEST_F(BankPosting, AnExportInvoiceMadeAfterTheMoneyCameIsNeverTheSuggestion) {
    invoice("EXP-5", "2026-04-10", global, "Global Imports LLC", 1000, "USD", 83.0, "export");
    sync_books();
    const struct {
        const char* what;
        std::vector<std::string> row;
        std::string target, confidence;
    } cases[] = {
        {"money before every pending invoice",
         {"10/03/2026", "INWARD REMITTANCE GLOBAL IMPORTS USD 500.00", "", "41500.00", ""},
         "",
         "orange"},
        {"money between the two invoices",
         {"05/04/2026", "INWARD REMITTANCE GLOBAL IMPORTS USD 1,000.00", "", "84000.00", ""},
         "invoice:" + std::to_string(exp),
         "green"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t batch = upload(std::string(c.what) + ".csv",
                                     sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"}, c.row}));
        ASSERT_GT(batch, 0) << joined(taken());
        const Row line = lines(batch).at(0);
        EXPECT_EQ(line.s("action"), "fx") << line.s("reason");
        EXPECT_EQ(line.s("target"), c.target) << line.s("reason");
        EXPECT_EQ(line.s("confidence"), c.confidence) << line.s("reason");
        clear_flashes();
        keep(client->post_form("/bank/statement-import/" + std::to_string(batch) + "/delete", {}));
        clear_flashes();
    }
    // The sure one posts as it stands, once ticked.
    const int64_t batch =
        upload("april.csv", sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"}, cases[1].row}));
    ASSERT_GT(batch, 0);
    clear_flashes();
    send_review(batch, "post", {{"i_" + id_of(batch, 1), "1"}});
    EXPECT_EQ(joined(taken()), "[1 entries posted to your books.]");
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_realizations WHERE invoice_id = ?", {exp}), 1);
}
