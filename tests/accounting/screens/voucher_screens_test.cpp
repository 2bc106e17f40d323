// Voucher entry, view, edit and delete, the ledger form and list, and the
// period route, through the real server on 127.0.0.1.
#include <gtest/gtest.h>

#include "tests/accounting/screens/screens_fixture.h"

namespace vl::test {
namespace {

// Posts forms and opens pages as a signed-in client, then checks three things: the HTTP status or
// redirect, the message shown to the user, and the rows left in the database. A successful save
// answers 302 and its message is read through said(); a refused form answers 200 with the typed
// values still in it. The later fixtures reuse the same helpers for vouchers that come from bills
// and for the accounts menu. Fixture shortcuts such as add_ledger, voucher and posted prepare the
// books without going through the forms.
class VoucherScreens : public ScreensTest {};

TEST_F(VoucherScreens, AJournalIsSavedAndShown) {
    auto c = owner_client();
    int64_t rent = add_ledger("Office Rent", "indirect_exp");
    // The form repeats ledger_id, debit and credit once for each line, and the repeated fields are
    // matched by position. Each line therefore sends its empty side as well; leaving one out would
    // shift the amounts that follow. An empty number is accepted.
    auto r = c.post_form("/accounting/vouchers/new",
                         {{"type", "journal"}, {"vdate", "2025-06-10"}, {"narration", "June rent"}, {"number", ""},
                          {"ledger_id", std::to_string(rent)}, {"debit", "12,500"}, {"credit", ""},
                          {"ledger_id", std::to_string(ledger("cash"))}, {"debit", ""}, {"credit", "12500"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    EXPECT_TRUE(said(c, r, "Journal voucher saved."));
    // The narration finds the new voucher, because its id is not known beforehand. The redirect
    // must then lead to exactly that id.
    int64_t vid = srv().db()->scalar("SELECT id FROM acc_vouchers WHERE company_id = ? AND narration = 'June rent'",
                                     {company}).as_int();
    EXPECT_EQ(location(r), "/accounting/vouchers/" + std::to_string(vid));
    auto page = c.get(location(r));
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "Office Rent"));
    // The debit was typed as 12,500 and the credit as 12500, yet they balance: grouping commas are
    // ignored on input, and the page prints the amount with commas and two decimals.
    EXPECT_TRUE(has(page, "12,500.00"));
}

TEST_F(VoucherScreens, ARefusedSaveLeavesNothingAndKeepsWhatWasTyped) {
    auto c = owner_client();
    int64_t rent = add_ledger("Office Rent", "indirect_exp");
    // The books are clean before: the refused POST under /accounting/ must not mark them either.
    {
        auto d = srv().db();
        Transaction tx(*d);
        // The upsert works whether or not the company already has a state row. It must be
        // committed before the POST, or the final check of dirty could not tell an old mark from a
        // new one.
        d->execute("INSERT INTO acc_state (company_id, dirty) VALUES (?, 0) "
                   "ON CONFLICT(company_id) DO UPDATE SET dirty = 0",
                   {company});
        tx.commit();
    }
    const int64_t before_vouchers = vouchers(), before_entries = entries();
    struct Case {
        std::string debit, credit, sentence;
    };
    // The first case is out of balance by 1 (1,000 against 999), the second has a word for a
    // debit. An empty sentence means the wording is left open, though some message must still
    // appear.
    for (const Case& k : {Case{"1,000", "999", ""}, Case{"ten", "10", "Type the amounts as numbers."}}) {
        auto r = c.post_form("/accounting/vouchers/new",
                             {{"type", "journal"}, {"vdate", "2025-06-10"}, {"narration", "Typed narration"},
                              {"number", "JV-77"}, {"ledger_id", std::to_string(rent)}, {"debit", k.debit},
                              {"credit", ""}, {"ledger_id", std::to_string(ledger("cash"))}, {"debit", ""},
                              {"credit", k.credit}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << k.debit;
        if (!k.sentence.empty()) EXPECT_TRUE(said(c, r, k.sentence)) << said_text(c, r);
        EXPECT_FALSE(messages(c, r).empty());
        // The echo is the raw text: 1,000 keeps its comma and "ten" comes back as a word, so the
        // user corrects the entry instead of retyping it.
        EXPECT_TRUE(has(r, "value=\"" + k.debit + "\"")) << "the debit as typed";
        EXPECT_TRUE(has(r, "value=\"" + k.credit + "\""));
        EXPECT_TRUE(has(r, "Typed narration"));
        EXPECT_TRUE(has(r, "value=\"JV-77\""));
        EXPECT_TRUE(has(r, "value=\"2025-06-10\""));
        EXPECT_TRUE(has(r, "<option value=\"" + std::to_string(rent) + "\" selected>"));
    }
    // Both tables are compared, since a voucher row without entries, or entries without their
    // voucher, would also be a trace of the refused save.
    EXPECT_EQ(vouchers(), before_vouchers);
    EXPECT_EQ(entries(), before_entries);
    EXPECT_EQ(count("SELECT dirty FROM acc_state WHERE company_id = ?", {company}), 0);
}

// Dates and amounts are read whole: trailing text makes no date, and an
// amount is refused for its size only beyond what the books hold (1e13), with
// the sentence that says so, on vouchers and ledger openings alike.
TEST_F(VoucherScreens, DatesAndAmountsAreReadWholeAndBoundedByTheBooks) {
    auto c = owner_client();
    int64_t rent = add_ledger("Office Rent", "indirect_exp");
    struct Case {
        std::string date, amount, sentence;  // empty sentence: saved
    };
    // The limit is 1e13. 20000000000000 is 2e13 and is refused. 20,00,00,00,00,000 looks as long
    // but has 13 digits, which is 2e12, and is saved. The two date cases carry an amount that is
    // fine, so only the date can be the cause.
    const Case cases[] = {
        {"2025-06-10 and some words", "100", "Type a valid voucher date."},
        {"2025-06-10x", "100", "Type a valid voucher date."},
        {"2025-06-10", "20000000000000", "The amount is too large."},
        {"2025-06-10", "20,00,00,00,00,000", ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.date + " " + k.amount);
        const int64_t before = vouchers();
        auto r = c.post_form("/accounting/vouchers/new",
                             {{"type", "journal"}, {"vdate", k.date}, {"narration", "Whole values"}, {"number", ""},
                              {"ledger_id", std::to_string(rent)}, {"debit", k.amount}, {"credit", ""},
                              {"ledger_id", std::to_string(ledger("cash"))}, {"debit", ""}, {"credit", k.amount}});
        ASSERT_TRUE(r);
        if (k.sentence.empty()) {
            EXPECT_EQ(r->status, 302) << said_text(c, r);
            EXPECT_EQ(vouchers(), before + 1);
            // Dates are compared as text here, and "2025-06-10x" sorts after "2025-06-10". A
            // stored date with trailing text would therefore surface as the maximum.
            EXPECT_EQ(srv().db()->scalar("SELECT MAX(vdate) FROM acc_vouchers").as_text(), "2025-06-10");
            continue;
        }
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, k.sentence)) << said_text(c, r);
        EXPECT_EQ(vouchers(), before);
    }
    struct Opening {
        std::string opening, sentence;
    };
    // The same limit holds for a ledger's opening balance: 2e13 is refused with its own sentence,
    // 5e12 is saved.
    for (const Opening& k : {Opening{"20000000000000", "The opening balance is too large."},
                             Opening{"5000000000000", ""}}) {
        SCOPED_TRACE(k.opening);
        const int64_t before = count("SELECT COUNT(*) FROM acc_ledgers WHERE company_id = ?", {company});
        // The amount is part of the name, so the two cases never compete for one ledger name.
        auto r = c.post_form("/accounting/ledgers/new", {{"name", "Capital " + k.opening},
                                                         {"group_id", std::to_string(group("indirect_exp"))},
                                                         {"opening", k.opening},
                                                         {"opening_side", "cr"}});
        ASSERT_TRUE(r);
        if (k.sentence.empty()) {
            EXPECT_EQ(r->status, 302) << said_text(c, r);
            EXPECT_EQ(count("SELECT COUNT(*) FROM acc_ledgers WHERE company_id = ?", {company}), before + 1);
            continue;
        }
        EXPECT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, k.sentence)) << said_text(c, r);
        EXPECT_EQ(count("SELECT COUNT(*) FROM acc_ledgers WHERE company_id = ?", {company}), before);
    }
}

// The voucher exists, but under another company. Reading, editing, printing and deleting it must
// all answer 404, as for an id that was never used.
TEST_F(VoucherScreens, AnotherCompanysVoucherIsNotFound) {
    int64_t other_owner = user("other");
    int64_t other = srv().add_company(other_owner, "Other Traders");
    {
        auto d = srv().db();
        Transaction tx(*d);
        // The second company needs its default ledgers before the voucher below can be posted
        // between its cash and capital.
        accounting::ensure_defaults(*d, other);
        tx.commit();
    }
    int64_t theirs = voucher("journal", "J-1", "2025-05-01", ledger("cash", other), ledger("capital", other), 100, other);
    auto c = owner_client();
    // The loop variable is a copy, so the % in it can be replaced by the voucher's id. The payment
    // form's edit address is included because it takes a voucher id as well.
    for (std::string path : {"/accounting/vouchers/%", "/accounting/vouchers/%/edit", "/accounting/payment/%/edit",
                             "/accounting/vouchers/%/pdf", "/accounting/vouchers/%/open-pdf"}) {
        path.replace(path.find('%'), 1, std::to_string(theirs));
        auto r = c.get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << path;
    }
    auto r = c.post_form("/accounting/vouchers/" + std::to_string(theirs) + "/delete", {});
    EXPECT_EQ(r->status, 404);
    // A 404 alone would not prove that nothing happened, so the row is counted too.
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_vouchers WHERE id = ?", {theirs}), 1);
}

TEST_F(VoucherScreens, EditAndDeleteATypedVoucher) {
    auto c = owner_client();
    int64_t rent = add_ledger("Office Rent", "indirect_exp");
    // The voucher is written straight into the books, so this test does not depend on the entry
    // form.
    int64_t vid = voucher("journal", "JV-1", "2025-06-10", rent, ledger("cash"), 800);
    auto form = c.get("/accounting/vouchers/" + std::to_string(vid) + "/edit");
    ASSERT_EQ(form->status, 200);
    EXPECT_TRUE(has(form, "value=\"800.00\""));
    // The edit form sends neither type nor number; only the date, the narration and the lines are
    // given anew.
    auto r = c.post_form("/accounting/vouchers/" + std::to_string(vid) + "/edit",
                         {{"vdate", "2025-06-11"}, {"narration", "changed"}, {"ledger_id", std::to_string(rent)},
                          {"debit", "900"}, {"credit", ""}, {"ledger_id", std::to_string(ledger("cash"))},
                          {"debit", ""}, {"credit", "900"}});
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    EXPECT_TRUE(said(c, r, "Voucher saved."));
    EXPECT_EQ(srv().db()->scalar("SELECT vdate FROM acc_vouchers WHERE id = ?", {vid}).as_text(), "2025-06-11");
    r = c.post_form("/accounting/vouchers/" + std::to_string(vid) + "/delete", {});
    ASSERT_EQ(r->status, 302);
    // The deleted voucher has no page to return to, so the redirect goes to the day book.
    EXPECT_EQ(location(r), "/accounting/report/day_book");
    EXPECT_TRUE(said(c, r, "Voucher deleted."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_vouchers WHERE id = ?", {vid}), 0);
}

// Payments and receipts have a separate form. The general address passes them on with type and
// date kept in the query, while an unknown type stays here and falls back to journal.
TEST_F(VoucherScreens, APaymentOrReceiptOpensItsOwnForm) {
    auto c = owner_client();
    auto r = c.get("/accounting/vouchers/new?type=receipt&date=2025-07-01");
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/accounting/payment/new?type=receipt&date=2025-07-01");
    r = c.get("/accounting/vouchers/new?type=nonsense");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "<option value=\"journal\" selected>"));
}

TEST_F(VoucherScreens, ThePeriodRouteStoresAnyLengthAndTheNextPageRefusesIt) {
    auto c = owner_client();
    struct Case {
        std::string start, end;
        int status;
    };
    // Only order and validity are checked when a period is stored. A reversed pair and an
    // unreadable date give 400; 1950 to 2025, over 75 years, is accepted. That case is the one
    // that succeeds, so its period is what the next page finds.
    for (const Case& k : {Case{"2025-04-02", "2025-04-01", 400}, Case{"x", "2025-04-01", 400},
                          Case{"1950-01-01", "2025-04-01", 200}}) {
        auto r = c.post_form("/accounting/period", {{"start", k.start}, {"end", k.end}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, k.status) << k.start;
        auto body = nlohmann::json::parse(r->body);
        if (k.status == 400)
            EXPECT_EQ(body["error"], "Choose valid From and To dates (To on or after From).");
        else
            EXPECT_EQ(body["start"], "1950-01-01");
    }
    // The length is judged when a page uses the stored period: 75 years is beyond the 30 allowed.
    auto r = c.get("/ledgers");
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(has(r, "Choose a period of at most 30 years."));
    // A financial year in the query takes the place of the stored period, so the page opens
    // although the stored one is too long.
    r = c.get("/ledgers?fy=2024-25");
    EXPECT_EQ(r->status, 200);
    // Storing a one-year period makes the plain address work again.
    r = c.post_form("/accounting/period", {{"start", "2025-04-01"}, {"end", "2026-03-31"}});
    EXPECT_EQ(c.get("/ledgers")->status, 200);
}

TEST_F(VoucherScreens, LedgerFormRefusalsAndTheSafeNext) {
    auto c = owner_client();
    const int64_t before = count("SELECT COUNT(*) FROM acc_ledgers WHERE company_id = ?", {company});
    struct Case {
        std::string opening, sentence;
    };
    // A minus sign is refused because the side comes from opening_side; accepting both would leave
    // it open which of them decides between debit and credit.
    for (const Case& k : {Case{"abc", "Type the opening balance as a number."},
                          Case{"-50", "Type the opening balance without a minus sign and choose Dr or Cr."}}) {
        auto r = c.post_form("/accounting/ledgers/new", {{"name", "Sundry Hire"},
                                                         {"group_id", std::to_string(group("indirect_exp"))},
                                                         {"opening", k.opening},
                                                         {"opening_side", "dr"}});
        ASSERT_EQ(r->status, 200);
        EXPECT_TRUE(said(c, r, k.sentence)) << said_text(c, r);
        // As with vouchers, a refused form returns with what was typed, the bad amount included.
        EXPECT_TRUE(has(r, "value=\"Sundry Hire\""));
        EXPECT_TRUE(has(r, "value=\"" + k.opening + "\""));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_ledgers WHERE company_id = ?", {company}), before);
    struct Next {
        std::string next, to;
    };
    // The target is followed only when it leads back to a ledger page. Another page of the program
    // and an address on a different host both end at the ledger list.
    for (const Next& n : {Next{"/ledgers?group=bank", "/ledgers?group=bank"}, Next{"/invoices", "/accounting/ledgers"},
                          Next{"https://evil.example/ledgers", "/accounting/ledgers"}}) {
        auto r = c.post_form("/accounting/ledgers/new",
                             {{"name", "Hire " + n.to + n.next}, {"group_id", std::to_string(group("indirect_exp"))},
                              {"opening", "1,500"}, {"opening_side", "cr"}, {"next", n.next}});
        ASSERT_EQ(r->status, 302) << said_text(c, r);
        EXPECT_EQ(location(r), n.to);
    }
    // Credit openings are stored negative, so 1,500 Cr becomes -1500. LIMIT 1 may pick any of the
    // three ledgers, because they share this opening.
    EXPECT_EQ(srv().db()->scalar("SELECT opening FROM acc_ledgers WHERE company_id = ? AND name LIKE 'Hire%' LIMIT 1",
                                 {company}).as_double(),
              -1500.0);
}

TEST_F(VoucherScreens, OnlyUnusedTypedLedgersCanBeDeleted) {
    auto c = owner_client();
    int64_t unused = add_ledger("Unused Hire", "indirect_exp");
    int64_t used = add_ledger("Used Hire", "indirect_exp");
    // One posted voucher is enough to make a ledger count as used.
    voucher("journal", "", "2025-06-10", used, ledger("cash"), 10);
    {
        auto d = srv().db();
        Transaction tx(*d);
        // A customer: the books keep a party ledger for it.
        d->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Chennai Silks')", {company});
        // This ledger has no customer row behind it; its code starts with "debtor:" and not with
        // "party:c:". That difference decides below whether it may be deleted.
        d->execute("INSERT INTO acc_ledgers (company_id, group_id, name, code) VALUES (?, ?, 'Walk-in Buyer', "
                   "'debtor:walk-in buyer')",
                   {company, group("debtors")});
        tx.commit();
    }
    auto r = c.get("/ledgers?fy=2025-26");
    ASSERT_EQ(r->status, 200);
    // The page offers deletion through a form whose action holds the ledger's id. The closing part
    // "/delete" keeps id 4 from matching id 41.
    auto deletable = [&](const std::string& id) {
        return has(r, "action=\"/accounting/ledgers/" + id + "/delete\"");
    };
    EXPECT_TRUE(deletable(std::to_string(unused)));
    EXPECT_FALSE(deletable(std::to_string(used)));
    // The code of a customer's ledger is "party:c:" followed by the customer's id. The test adds
    // only the customer and looks the ledger up after the page has been opened.
    int64_t party = count("SELECT l.id FROM acc_ledgers l JOIN customers c ON l.code = 'party:c:' || c.id "
                          "WHERE c.name = 'Chennai Silks'");
    // Without this guard a missing ledger would give id 0, and the check that it has no delete
    // button would pass for the wrong reason.
    ASSERT_GT(party, 0);
    int64_t walk_in = count("SELECT id FROM acc_ledgers WHERE code = 'debtor:walk-in buyer'");
    EXPECT_FALSE(deletable(std::to_string(party)));
    EXPECT_TRUE(deletable(std::to_string(walk_in)));
    // The group filter keeps the customer's ledger and drops the expense ledger, which is still in
    // the books at this point.
    r = c.get("/ledgers?group=customers&fy=2025-26");
    EXPECT_TRUE(has(r, "Chennai Silks"));
    EXPECT_FALSE(has(r, "Unused Hire"));

    r = c.post_form("/accounting/ledgers/" + std::to_string(unused) + "/delete", {{"next", "/ledgers?group=expenses"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/ledgers?group=expenses");
    EXPECT_TRUE(said(c, r, "Ledger deleted."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_ledgers WHERE id = ?", {unused}), 0);
}

// Staff are members of the company, so the answer is 403 and not the 404 given for another
// company's records.
TEST_F(VoucherScreens, StaffAreRefused) {
    int64_t staff = user("staff");
    srv().add_member(company, staff, "staff");
    auto c = as(staff, company);
    for (const char* path : {"/accounting/ledgers", "/ledgers", "/accounting/vouchers/new", "/accounting/payment/new"}) {
        auto r = c.get(path);
        EXPECT_EQ(r->status, 403) << path;
    }
}

}  // namespace
}  // namespace vl::test

namespace vl::test {
namespace {

// Adds vouchers that carry a source type and id, which is what sets them apart from typed ones.
class AutomaticVouchers : public ScreensTest {
protected:
    // A voucher as the rebuild writes one for a document, with the books
    // marked clean so that opening a page does not rebuild them.
    int64_t posted(const std::string& source_type, int64_t source_id, const std::string& currency = "INR") {
        auto d = srv().db();
        Transaction tx(*d);
        // Only the voucher row is written, with no ledger entries. Number and date are fixed, so
        // tests tell these vouchers apart by the returned id.
        d->execute("INSERT INTO acc_vouchers (company_id, vtype, number, vdate, source_type, source_id, currency) "
                   "VALUES (?, 'sales', 'EXP-1', '2025-06-01', ?, ?, ?)",
                   {company, source_type, source_id, currency});
        int64_t id = d->last_insert_id();
        d->execute("INSERT INTO acc_state (company_id, dirty) VALUES (?, 0) "
                   "ON CONFLICT(company_id) DO UPDATE SET dirty = 0",
                   {company});
        tx.commit();
        return id;
    }
};

TEST_F(AutomaticVouchers, TheSourceIsNamedAndLinked) {
    auto c = owner_client();
    struct Case {
        std::string type;
        int64_t id;
        std::string link, label;
    };
    // A bill_paid voucher carries its invoice's id raised by 10,000,000,000: 10000000041 leads to
    // invoice 41. The value does not fit in 32 bits, hence the LL suffix and the int64_t field. A
    // customer_payment has no bill to open, so no link is expected.
    for (const Case& k : {Case{"invoice", 41, "/invoices/41", "Open the invoice"},
                          Case{"bill_paid", 10000000041LL, "/invoices/41", "Open the invoice"},
                          Case{"customer_payment", 5, "", ""}}) {
        int64_t vid = posted(k.type, k.id);
        auto r = c.get("/accounting/vouchers/" + std::to_string(vid));
        ASSERT_EQ(r->status, 200) << k.type;
        if (k.link.empty())
            EXPECT_FALSE(has(r, "Open the")) << k.type;
        else
            EXPECT_TRUE(has(r, "<a href=\"" + k.link + "\">" + k.label + "</a>")) << k.type;
        // posted() uses the same number each time, so the voucher is removed before the next case
        // adds its own.
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("DELETE FROM acc_vouchers WHERE id = ?", {vid});
        tx.commit();
    }
}

TEST_F(AutomaticVouchers, AreChangedThroughTheirBillOnly) {
    auto c = owner_client();
    // USD matters for the later steps: the rate is accepted for foreign-currency vouchers only, so
    // the refusals there concern the typed rate and not the currency.
    int64_t vid = posted("invoice", 41, "USD");
    auto r = c.get("/accounting/vouchers/" + std::to_string(vid) + "/edit");
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/accounting/vouchers/" + std::to_string(vid));
    EXPECT_TRUE(said(c, r, "This voucher was posted from a bill. Change the bill instead."));
    // Editing and deleting are refused with different sentences, and the count confirms that the
    // voucher outlived the attempt.
    r = c.post_form("/accounting/vouchers/" + std::to_string(vid) + "/delete", {});
    EXPECT_TRUE(said(c, r, "This voucher was posted from a bill. Delete or cancel the bill instead."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_vouchers WHERE id = ?", {vid}), 1);

    // The exchange rate: refusals first, then a rate that is kept.
    r = c.post_form("/accounting/vouchers/" + std::to_string(vid) + "/rate", {{"rate", "eighty"}});
    EXPECT_TRUE(said(c, r, "Type the rate as a number."));
    // An empty rate is not reported as a wrong number; it falls under the rule that the rate must
    // be above 0.
    r = c.post_form("/accounting/vouchers/" + std::to_string(vid) + "/rate", {{"rate", ""}});
    EXPECT_TRUE(said(c, r, "Type an exchange rate greater than 0."));
    // fx_manual still being 0 shows that neither refused rate was recorded as typed by hand.
    EXPECT_EQ(count("SELECT fx_manual FROM acc_vouchers WHERE id = ?", {vid}), 0);
    // The rate 83 would be valid by itself. It is refused because this voucher was typed and not
    // posted from a bill.
    int64_t typed = voucher("journal", "J-5", "2025-06-01", ledger("cash"), ledger("capital"), 5);
    r = c.post_form("/accounting/vouchers/" + std::to_string(typed) + "/rate", {{"rate", "83"}});
    EXPECT_TRUE(said(c, r, "Only foreign-currency vouchers posted from bills take an exchange rate here."));
}

TEST_F(AutomaticVouchers, GroupsAreMadeUnderAParent) {
    auto c = owner_client();
    auto r = c.post_form("/accounting/groups/new", {{"name", "Factory Overheads"},
                                                    {"parent_id", std::to_string(group("indirect_exp"))}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/accounting/ledgers");
    EXPECT_TRUE(said(c, r, "Group created."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_groups WHERE company_id = ? AND name = 'Factory Overheads'", {company}), 1);
    // The same name under the same parent a second time must leave one group and give a message,
    // whose wording is not fixed here.
    r = c.post_form("/accounting/groups/new", {{"name", "Factory Overheads"},
                                               {"parent_id", std::to_string(group("indirect_exp"))}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM acc_groups WHERE company_id = ? AND name = 'Factory Overheads'", {company}), 1);
    EXPECT_FALSE(messages(c).empty());
    auto page = c.get("/accounting/ledgers");
    EXPECT_TRUE(has(page, "Factory Overheads"));
}

}  // namespace
}  // namespace vl::test

namespace vl::test {
namespace {

class AccountsMenu : public ScreensTest {};

// The same section page is read twice, first as the owner and then as staff, so the difference
// comes from the role alone.
TEST_F(AccountsMenu, TheScreensAreInTheAccountsSectionForOwnersOnly) {
    auto c = owner_client();
    auto r = c.get("/section/accounting");
    ASSERT_EQ(r->status, 200);
    // Each address includes its closing quote. Without it, "/accounting" would also be found
    // inside "/accounting/ledgers" and the check would prove nothing.
    for (const char* href : {"\"/accounting\"", "\"/accounting/ledgers\"", "\"/ledgers\"", "\"/accounting/vouchers/new\"",
                             "\"/accounting/payment/new?type=payment\""})
        EXPECT_TRUE(has(r, std::string("href=") + href)) << href;
    int64_t staff = user("staff");
    srv().add_member(company, staff, "staff");
    auto s = as(staff, company);
    r = s.get("/section/accounting");
    // Staff can still open the section's address, but it lacks the voucher link, and their main
    // menu does not lead to it.
    ASSERT_EQ(r->status, 200);
    EXPECT_FALSE(has(r, "href=\"/accounting/vouchers/new\""));
    EXPECT_FALSE(has(s.get("/menu"), "href=\"/section/accounting\""));
}

}  // namespace
}  // namespace vl::test
