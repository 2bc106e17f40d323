// The stock rule: outflows never take a product below zero, each document
// rewrites its own movements, and the writers belong to the caller's
// transaction. Run against a real billing.db file.
#include "documents/stock/bill_kinds.h"
#include "records/invoices/invoice_store.h"
#include "records/stock/stock_movements.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/base/user_error.h"
#include "core/web/http.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using test::StockDb;

// The sentence a writer refused with, or "" when it wrote.
template <class F>
std::string refusal(F&& write) {
    // Only UserError becomes text. A std::logic_error or a database failure passes through and
    // fails the test, so it can't be mistaken for a refusal.
    try {
        write();
    } catch (const UserError& e) {
        return e.what();
    }
    return "";
}

// The tests write document rows through the fixture, call the stock writers inside a Transaction,
// and compare the refusal text, the movement rows and the stock on hand. A Transaction left
// uncommitted at the end of its scope rolls back, and several tests rely on that to show that a
// refused document leaves nothing behind.
class StockMovements : public StockDb {};

TEST_F(StockMovements, AnOutflowMayTakeTheLastUnitButNeverMore) {
    struct Case {
        // A positive quantity; the call negates it, since outflows are stored as negative deltas.
        double out;
        std::string refused;  // empty: written
    };
    const Case cases[] = {
        {10, ""},
        {10.001, "Not enough stock for Cotton. Available: 10 meters."},
        // A shortfall of at most 0.0000001 is a rounding speck, not a sale of stock that is not there.
        {10.0000001, ""},
        {10.0000002, "Not enough stock for Cotton. Available: 10 meters."},
    };
    int64_t source = 0;
    for (const auto& c : cases) {
        // A new product for each case, so each starts from 10 and an accepted sale doesn't lower
        // the stock of the next.
        int64_t cotton = add_product({"Cotton", 10});
        Transaction tx(*db);
        std::string said = refusal(
            [&] { stock::insert_stock_movement(*db, company, cotton, stock::kInvoice, ++source, 1, -c.out); });
        EXPECT_EQ(said, c.refused) << c.out;
        // Committed even after a refusal, so a count of 0 proves that the refused call wrote
        // nothing itself, not that a rollback removed it.
        tx.commit();
        EXPECT_EQ(movements("product_id = ?", {cotton}), c.refused.empty() ? 1 : 0) << c.out;
    }
}

TEST_F(StockMovements, AnInflowIsNeverRefusedAndTheSentenceWritesQuantitiesAsNumDoes) {
    int64_t silk = add_product({"Silk", 1234.5, "kg"});
    Transaction tx(*db);
    stock::insert_stock_movement(*db, company, silk, stock::kPurchaseEntry, 1, 1, 1e6);
    // The sentence reports the stock before the attempted sale, 1,234.5 + 1,000,000, with grouped
    // thousands and the product's own unit.
    EXPECT_EQ(refusal([&] { stock::insert_stock_movement(*db, company, silk, stock::kInvoice, 2, 1, -2e6); }),
              "Not enough stock for Silk. Available: 1,001,234.5 kg.");
    tx.commit();
    EXPECT_DOUBLE_EQ(on_hand(silk), 1001234.5);
}

TEST_F(StockMovements, TwoRowsOfOneProductAreCheckedOneAfterTheOther) {
    int64_t cotton = add_product({"Cotton", 10});
    Transaction tx(*db);
    int64_t inv = write_invoice("2026-04-10");
    write_invoice_row(inv, cotton, 6);
    write_invoice_row(inv, cotton, 5);
    // The first row passes and its -6 counts at once, so the second finds 10 - 6 = 4 and 5 is too
    // many. Checking both rows against the opening 10 would let 11 go out.
    EXPECT_EQ(refusal([&] { invoice_store::settle(*db, company, inv); }),
              "Not enough stock for Cotton. Available: 4 meters.");
    // The caller rolls back: the invoice and its rows are gone with the first movement.
}

TEST_F(StockMovements, EditingAnInvoiceThatTookTheLastUnitsKeepsPassing) {
    int64_t cotton = add_product({"Cotton", 10});
    int64_t inv;
    {
        Transaction tx(*db);
        inv = write_invoice("2026-04-10");
        write_invoice_row(inv, cotton, 10);
        invoice_store::settle(*db, company, inv);
        tx.commit();
    }
    EXPECT_DOUBLE_EQ(on_hand(cotton), 0);
    // Saved again with the same quantity: its old movements go before the check.
    Transaction tx(*db);
    // If the old -10 still counted, 0 would be available and the same invoice would be refused.
    // With it removed first, 10 are free again and the new -10 fits.
    invoice_store::settle(*db, company, inv);
    tx.commit();
    EXPECT_DOUBLE_EQ(on_hand(cotton), 0);
    // One row, not two: settling replaces the invoice's movements and doesn't add to them.
    EXPECT_EQ(movements("source_type = 'invoice' AND source_id = ?", {inv}), 1);
}

TEST_F(StockMovements, CancellingReturnsTheStockAndRestoringIsRefusedWhenItWasUsedMeanwhile) {
    int64_t cotton = add_product({"Cotton", 10});
    int64_t first, second;
    {
        Transaction tx(*db);
        first = write_invoice("2026-04-10");
        write_invoice_row(first, cotton, 10);
        invoice_store::settle(*db, company, first);
        tx.commit();
    }
    {
        Transaction tx(*db);
        set_invoice_status(first, "cancelled");
        // For a cancelled invoice settle removes the old movement and writes no new one, which
        // brings the 10 back.
        invoice_store::settle(*db, company, first);
        tx.commit();
    }
    EXPECT_DOUBLE_EQ(on_hand(cotton), 10);
    EXPECT_EQ(movements("source_id = ?", {first}), 0);
    {
        Transaction tx(*db);
        second = write_invoice("2026-04-11");
        write_invoice_row(second, cotton, 3);
        invoice_store::settle(*db, company, second);
        tx.commit();
    }
    {
        Transaction tx(*db);
        set_invoice_status(first, "unpaid");
        // The second invoice left 10 - 3 = 7, and the restored one needs 10. No commit follows, so
        // the end of this block also undoes the status change made just before.
        EXPECT_EQ(refusal([&] { invoice_store::settle(*db, company, first); }),
                  "Not enough stock for Cotton. Available: 7 meters.");
    }
    // The refused restore changed nothing: still cancelled, still no movements.
    EXPECT_EQ(db->scalar("SELECT status FROM invoices WHERE id = ?", {first}).as_text(), "cancelled");
    EXPECT_DOUBLE_EQ(on_hand(cotton), 7);
}

TEST_F(StockMovements, RowsWithoutAProductOrAQuantityMoveNothing) {
    int64_t cotton = add_product({"Cotton", 10});
    Transaction tx(*db);
    int64_t inv = write_invoice("2026-04-10");
    write_invoice_row(inv, std::nullopt, 4);
    write_invoice_row(inv, cotton, 0);
    // The only row with both a product and a quantity; its id is kept to check that the movement
    // points back to this row.
    int64_t moving = write_invoice_row(inv, cotton, 2.5);
    invoice_store::settle(*db, company, inv);
    tx.commit();
    auto rows = db->query("SELECT source_line_id, quantity_delta FROM stock_movements WHERE source_id = ?", {inv});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].i("source_line_id"), moving);
    EXPECT_DOUBLE_EQ(rows[0].d("quantity_delta"), -2.5);
}

TEST_F(StockMovements, OlderBillsMoveTheirHeaderProductOnLineZeroAndSalesBillsTheirRowsToo) {
    int64_t cotton = add_product({"Cotton", 10});
    int64_t silk = add_product({"Silk", 10});
    Transaction tx(*db);
    // This bill has no item rows, only a product and quantity in its header. The sales bill below
    // has both a header product and an item row.
    db->execute(
        "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_name, product_id, quantity) "
        "VALUES (?, 'PB-1', '2026-04-02', 'Ravi Mills', ?, 7)",
        {company, cotton});
    int64_t pb = db->last_insert_id();
    db->execute(
        "INSERT INTO sales_bills (company_id, bill_no, bill_date, product_id, quantity) VALUES (?, 'SB-1', "
        "'2026-04-03', ?, 2)",
        {company, cotton});
    int64_t sb = db->last_insert_id();
    db->execute("INSERT INTO sales_bill_items (bill_id, product_id, description, quantity, rate) VALUES (?, ?, 'a', 3, 1)",
                {sb, silk});
    int64_t item = db->last_insert_id();
    stock::replace_bill_stock(*db, company, "purchase", pb);
    stock::replace_bill_stock(*db, company, "sales", sb);
    tx.commit();

    // Ordering by id shows the order of writing: the purchase header, then the sales bill's item
    // row, then its header. Header movements carry line id 0, while an item's movement carries the
    // item's id.
    auto rows = db->query("SELECT source_type, source_id, source_line_id, product_id, quantity_delta FROM "
                          "stock_movements ORDER BY id");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].s("source_type"), "purchase_bill");
    EXPECT_EQ(rows[0].i("source_line_id"), 0);
    EXPECT_DOUBLE_EQ(rows[0].d("quantity_delta"), 7);
    EXPECT_EQ(rows[1].s("source_type"), "sales_bill");
    EXPECT_EQ(rows[1].i("source_line_id"), item);
    EXPECT_DOUBLE_EQ(rows[1].d("quantity_delta"), -3);
    EXPECT_EQ(rows[2].i("source_line_id"), 0);
    EXPECT_EQ(rows[2].i("product_id"), cotton);
    EXPECT_DOUBLE_EQ(rows[2].d("quantity_delta"), -2);
    // Cotton is 10 + 7 - 2 = 15, and silk is 10 - 3 = 7.
    EXPECT_DOUBLE_EQ(on_hand(cotton), 15);
    EXPECT_DOUBLE_EQ(on_hand(silk), 7);

    // Cancelling the sales bill takes back both of its movements.
    Transaction cancel(*db);
    db->execute("UPDATE sales_bills SET status = 'cancelled' WHERE id = ?", {sb});
    // The same call handles a cancelled bill: its movements go and none are written. The
    // purchase's +7 stays, so cotton ends at 10 + 7 = 17.
    stock::replace_bill_stock(*db, company, "sales", sb);
    cancel.commit();
    EXPECT_EQ(movements("source_type = 'sales_bill'"), 0);
    EXPECT_DOUBLE_EQ(on_hand(cotton), 17);
}

TEST_F(StockMovements, AnotherCompanysProductNoLongerExistsForThisOne) {
    int64_t other = add_company("Other Traders");
    int64_t theirs = add_product({"Cotton", 10, "meters", 0, 0, "fabric", other});
    Transaction tx(*db);
    // Both signs are tried because an inflow skips the shortage refusal; the ownership check must
    // stop it too.
    for (double delta : {-1.0, 5.0})
        EXPECT_EQ(refusal([&] { stock::insert_stock_movement(*db, company, theirs, stock::kGstNote, 1, 1, delta); }),
                  "The selected product no longer exists.");
    // The same product id gives an empty result for this company and a value for its owner, so the
    // lookup depends on the company as well as the id.
    EXPECT_FALSE(stock::product_stock(*db, company, theirs));
    EXPECT_TRUE(stock::product_stock(*db, other, theirs));
}

TEST_F(StockMovements, OnlyTheTwoBillKindsExist) {
    EXPECT_EQ(stock::kind_or_404("sales").table, "sales_bills");
    EXPECT_EQ(stock::kind_or_404("purchase").source_type, "purchase_bill");
    // "Sales" shows that the match is case-sensitive, and "" that an empty kind gets no default.
    for (const char* kind : {"expense", "Sales", ""}) {
        try {
            stock::kind_or_404(kind);
            // Reached only when nothing was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << kind;
        } catch (const web::HttpError& e) {
            EXPECT_EQ(e.code, 404) << kind;
        }
    }
    Transaction tx(*db);
    // Here an unknown kind is std::invalid_argument, not the HttpError that kind_or_404 throws.
    // The open transaction leaves the kind as the reason for the throw.
    EXPECT_THROW(stock::replace_bill_stock(*db, company, "expense", 1), std::invalid_argument);
}

TEST_F(StockMovements, WritersBelongToTheCallersTransactionAndNeverCommit) {
    int64_t cotton = add_product({"Cotton", 10});
    // Outside any transaction: a programming error, nothing written.
    EXPECT_THROW(stock::insert_stock_movement(*db, company, cotton, stock::kInvoice, 1, 1, -1), std::logic_error);
    EXPECT_THROW(invoice_store::settle(*db, company, 1), std::logic_error);
    EXPECT_EQ(movements(), 0);
    {
        Transaction tx(*db);
        stock::insert_stock_movement(*db, company, cotton, stock::kInvoice, 1, 1, -4);
        // The check in the same transaction counts the row just written.
        EXPECT_DOUBLE_EQ(stock::product_stock(*db, company, cotton)->on_hand, 6);
        // A second line of the same document: 7 is more than the 6 left after the -4 above, though
        // it would fit in the opening 10.
        EXPECT_EQ(refusal([&] { stock::insert_stock_movement(*db, company, cotton, stock::kInvoice, 1, 2, -7); }),
                  "Not enough stock for Cotton. Available: 6 meters.");
        // Not committed: the destructor rolls the caller's work back.
    }
    EXPECT_EQ(movements(), 0);
    // A deferred caller that has already read could act on stale stock: refused.
    Transaction deferred(*db, Transaction::Deferred);
    // A deferred SQLite transaction takes no lock until its first statement. This read starts it
    // and fixes what it sees, which creates the state the writer must refuse.
    db->scalar("SELECT COUNT(*) FROM products");
    EXPECT_THROW(stock::insert_stock_movement(*db, company, cotton, stock::kInvoice, 1, 1, -1), std::logic_error);
}

// Two sales of the last unit, each on its own connection in its own
// immediate transaction, racing: the second waits for the first's commit,
// then sees no stock and is refused. The stock never goes below zero.
TEST_F(StockMovements, TwoSalesOfTheLastUnitAtOnceSellItOnce) {
    // Each round is a new race with its own product and invoice numbers, so an earlier round can't
    // decide a later one.
    for (int round = 0; round < 5; ++round) {
        int64_t lamp = add_product({"Brass lamp " + std::to_string(round), 1, "pcs"});
        std::atomic<int> ready{0};
        std::atomic<int> sold{0};
        std::vector<std::string> refused(2);
        // Both threads share the captured variables. The counters are atomic and each thread
        // writes only its own slot of refused, so no mutex is needed.
        auto sell = [&](int who) {
            auto conn = Db::connect(path);
            // Counted after connecting, so both connections are open before either thread leaves
            // the wait below and the two transactions start close together.
            ready.fetch_add(1);
            while (ready.load() < 2) std::this_thread::yield();
            try {
                // Immediate takes the write lock at the start, before any stock is read. If both
                // sales could read first, each might see 1 on hand and sell it.
                Transaction tx(*conn, Transaction::Immediate);
                conn->execute(
                    "INSERT INTO invoices (company_id, invoice_no, invoice_date, token) VALUES (?, ?, '2026-04-10', "
                    "lower(hex(randomblob(16))))",
                    {company, "R" + std::to_string(round) + "-" + std::to_string(who)});
                int64_t inv = conn->last_insert_id();
                conn->execute("INSERT INTO invoice_items (invoice_id, product_id, quantity) VALUES (?, ?, 1)",
                              {inv, lamp});
                invoice_store::settle(*conn, company, inv);
                // Hold the lock a moment so the other sale is surely waiting on it.
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                tx.commit();
                // Counted only after the commit succeeds, so sold means stored sales. A refusal in
                // settle skips both lines, and tx rolls back before the catch block runs.
                sold.fetch_add(1);
            } catch (const UserError& e) {
                refused[who] = e.what();
            }
        };
        std::thread a(sell, 0), b(sell, 1);
        // Both joins must come before sold and refused are read: they end the threads' writes and
        // make them visible here.
        a.join();
        b.join();
        EXPECT_EQ(sold.load(), 1) << "round " << round;
        // Either thread may win, so the loser's sentence is taken from whichever slot is filled.
        // With one sale stored, the other slot holds the refusal.
        std::string said = refused[0].empty() ? refused[1] : refused[0];
        EXPECT_EQ(said, "Not enough stock for Brass lamp " + std::to_string(round) + ". Available: 0 pcs.");
        EXPECT_DOUBLE_EQ(on_hand(lamp), 0);
        EXPECT_EQ(movements("product_id = ?", {lamp}), 1);
        // The refused sale left no invoice behind either.
        EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM invoices WHERE invoice_no LIKE ?", {"R" + std::to_string(round) + "-%"})
                      .as_int(),
                  1);
    }
}

}  // namespace
}  // namespace vl
