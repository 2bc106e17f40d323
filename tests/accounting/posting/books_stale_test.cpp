// The books learn of a changed document inside the write itself: any writer
// (a form, a conversion, an import job on a connection of its own) leaves
// them marked for their next rebuild, and a write that rolls back leaves them
// as they were. A party's ledger follows the party without a rebuild.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/accounting/posting/posting_fixture.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

// Tests the dirty flag that a company's acc_state row holds for the books. The fixture rebuilds
// once before a test adds documents; a test then clears the flag with clean(), performs a write
// and reads the flag with dirty(). Document writes must set it, writes the books do not depend on
// must leave it at 0, and a rebuild must clear it. The last test goes through the server's forms
// instead, and checks that a customer's ledger is created and renamed without the flag being set.
class BooksStale : public PostingDb {
protected:
    void SetUp() override {
        // The base set-up has to run first, because it opens the database and makes the company
        // that rebuild() works on.
        PostingDb::SetUp();
        rebuild();
    }
    // Reads on the fixture's own connection, so inside an open transaction it also sees a mark
    // that is not yet committed.
    int64_t dirty() { return db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(); }
    // Clears the flag without rebuilding. It is a plain UPDATE, so the company must already have
    // its acc_state row.
    void clean() { put("UPDATE acc_state SET dirty = 0 WHERE company_id = ?", {company}); }
};

TEST_F(BooksStale, EveryDocumentTableMarksInsideTheWrite) {
    const int64_t cust = customer("Meena Stores");
    const int64_t sup = supplier("Ravi Traders");
    struct Case {
        const char* what;
        std::function<void()> write;
    };
    // The lambdas capture these by reference: an early case fills in an id and later cases use it.
    int64_t inv = 0, bill = 0, entry = 0, note_id = 0;
    // The order matters. The invoice comes first because its row, status, payment, realisation and
    // deletion cases use its id, and it is deleted last. Likewise a bill, an entry or a note is
    // created before its rows are changed.
    const Case cases[] = {
        {"invoice", [&] { inv = invoice({.customer_id = cust, .items = {{100, 9, 9}}}); }},
        {"invoice row", [&] { put("UPDATE invoice_items SET taxable_value = 120 WHERE invoice_id = ?", {inv}); }},
        {"invoice status", [&] { put("UPDATE invoices SET status = 'cancelled' WHERE id = ?", {inv}); }},
        {"sales bill", [&] { bill = sales_bill({.customer_id = cust, .grand_total = 50.0, .items = {{50}}}); }},
        {"sales bill row", [&] { put("DELETE FROM sales_bill_items WHERE bill_id = ?", {bill}); }},
        {"purchase entry", [&] { entry = purchase_entry(sup, "P-1", {{80, 4, 4}}); }},
        {"purchase entry row", [&] { put("UPDATE purchase_entry_items SET igst = 1 WHERE purchase_id = ?", {entry}); }},
        {"older purchase bill", [&] { purchase_bill(sup, "Ravi Traders", "PB-1", 1, 10, 0, "[]"); }},
        {"customer payment", [&] { customer_payment(inv, Value(), cust, 10); }},
        {"supplier payment", [&] { supplier_payment(sup, 20); }},
        {"expense", [&] { expense("Rent", 500); }},
        {"export realisation", [&] { realization(inv, 10, 83); }},
        {"note", [&] { note_id = note({.customer_id = cust, .items = {{10, 1, 1}}}); }},
        {"note row", [&] { put("DELETE FROM gst_note_items WHERE note_id = ?", {note_id}); }},
        {"deleted invoice", [&] { put("DELETE FROM invoices WHERE id = ?", {inv}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this reset the mark left by the previous case would make the next one pass.
        clean();
        c.write();
        EXPECT_EQ(dirty(), 1);
    }
}

TEST_F(BooksStale, WhatTheBooksDoNotReadLeavesThemAlone) {
    const int64_t inv = invoice({.items = {{100}}});
    clean();
    // These are columns of the invoices table, whose status change does mark the books, so the
    // mark has to depend on which columns a write touches.
    put("UPDATE invoices SET last_reminder = '2026-05-01', cloud_dirty = 1 WHERE id = ?", {inv});
    put("UPDATE invoices SET gst_details = '{\"irn\": \"x\"}' WHERE id = ?", {inv});
    put("INSERT INTO products (company_id, name) VALUES (?, 'Cotton yarn')", {company});
    put("UPDATE companies SET address = '12 Mill Road' WHERE id = ?", {company});
    EXPECT_EQ(dirty(), 0);

    // A write that rolls back takes its mark with it.
    {
        // Never committed, so the end of the block rolls it back. The flag reads 1 inside and 0
        // afterwards, which shows that the mark belongs to the same transaction as the write.
        Transaction tx(*db);
        db->execute("UPDATE invoices SET freight = 5 WHERE id = ?", {inv});
        EXPECT_EQ(dirty(), 1);
    }
    EXPECT_EQ(dirty(), 0);
}

TEST_F(BooksStale, ABackgroundWriterOnItsOwnConnectionLeavesTheBooksMarked) {
    clean();
    std::thread job([&] {
        auto own = Db::connect(path);
        // An immediate transaction takes SQLite's write lock at the start instead of at the first
        // write.
        Transaction tx(*own, Transaction::Immediate);
        own->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, currency, token) "
            "VALUES (?, 'IMP-1', '2026-04-10', 'INR', 'imported-1')",
            {company});
        own->execute("INSERT INTO invoice_items (invoice_id, description, quantity, taxable_value) VALUES (?, 'x', 1, 10)",
                     {own->last_insert_id()});
        tx.commit();
    });
    // The flag is read only after the thread has finished, when its commit is visible to this
    // connection.
    job.join();
    EXPECT_EQ(dirty(), 1);
    // The rebuild is not forced, so it depends on the mark the other connection left.
    EXPECT_TRUE(rebuild(0, false));
    EXPECT_EQ(dirty(), 0);
}

TEST(BooksParties, APartysLedgerFollowsItWithoutARebuild) {
    TestServer srv;
    const int64_t owner = srv.add_user("owner");
    const int64_t company = srv.add_company(owner, "Asha Exports");
    auto db = srv.db();
    accounting::sync(*db, company, true, srv.data_dir());  // the books exist before the customer
    auto dirty = [&] { return db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(); };
    // Finds the ledger through its code, party:c: followed by the customer's id, so the check
    // still holds when the name changes. The test creates a single customer, so one row matches.
    auto ledger = [&] {
        return db->scalar("SELECT l.name FROM acc_ledgers l JOIN customers c ON l.code = 'party:c:' || c.id "
                          "WHERE l.company_id = ?",
                          {company})
            .as_text();
    };
    auto c = srv.client();
    c.sign_in(owner, company);
    httplib::Params fields{{"name", "Chennai Silks"}, {"country", "India"}, {"state", "Tamil Nadu"},
                           {"city", "Chennai"},       {"address", "12 Mount Road"}, {"email", ""},
                           {"phone", ""},             {"gst", ""},          {"legal_name", ""},
                           {"pin", ""},               {"state_code", ""}};
    auto r = c.post_form("/customers/new", fields);
    ASSERT_TRUE(r);
    EXPECT_LT(r->status, 400);
    EXPECT_EQ(ledger(), "Chennai Silks");
    EXPECT_EQ(dirty(), 0) << "a new customer is no reason to rebuild the books";

    const int64_t id = db->scalar("SELECT id FROM customers WHERE company_id = ?", {company}).as_int();
    // The parameters are a multimap: emplacing without erasing would send two name fields.
    fields.erase(fields.find("name"));
    fields.emplace("name", "Chennai Silk House");
    r = c.post_form("/customers/" + std::to_string(id) + "/edit", fields);
    ASSERT_TRUE(r);
    EXPECT_LT(r->status, 400);
    EXPECT_EQ(ledger(), "Chennai Silk House");
    r = c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "en"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(dirty(), 0);

    // What the rebuild would make of it is what is there already.
    EXPECT_TRUE(accounting::sync(*db, company, true, srv.data_dir()));
    // A forced rebuild must arrive at the same name, so the direct update and the rebuild agree.
    EXPECT_EQ(ledger(), "Chennai Silk House");
}

}  // namespace
}  // namespace vl::test
