// The invoice store's reads on a billing.db made by init_db: the record is
// limited to the company, lines come in the order they were written, the
// total adds the stored amounts and never goes below zero, and the list
// agrees with the total of each invoice to the bit.
#include <gtest/gtest.h>

#include <map>

#include "core/db/db.h"
#include "core/money/money.h"
#include "gst/details/gst_details.h"
#include "records/invoices/invoice_store.h"
#include "records/stock/stock_movements.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

// Checks invoice_store from two sides. Tests on this fixture insert invoices with plain SQL and
// known amounts, then compare what find, find_by_token and list make of them. Tests on
// InvoiceWrites go through the store's own create, replace and undo calls and compare the
// resulting rows. Stock ties the two together: settling, cancelling, replacing or removing an
// invoice changes its movements, which on_hand and movements read back. Writes sit in short
// transaction blocks that commit before the reads that follow.
class InvoiceStore : public test::StockDb {
protected:
    // The tests fill this by position, so the member order matters: {100, 0, 0, 0, cloth, 4} is
    // four units of cloth worth 100 without tax, and {10} is a taxable value of 10 with no product
    // and quantity 1.
    struct Goods {
        double taxable = 0, cgst = 0, sgst = 0, igst = 0;
        std::optional<int64_t> product;
        double qty = 1;
    };
    // Inserts the rows directly, so no stock moves until a test calls settle. The token is built
    // from the number, "EXP/1" giving "tok-EXP/1", which the lookup by token relies on. An
    // in_company of 0 means the fixture's company.
    int64_t invoice(const std::string& no, const std::string& date, const std::string& type,
                    const std::vector<Goods>& goods, double freight = 0, double insurance = 0, double round_off = 0,
                    int64_t in_company = 0) {
        Transaction tx(*db);
        db->execute(
            "INSERT INTO invoices (company_id, invoice_no, invoice_date, invoice_type, bill_to_name, freight, "
            "insurance, round_off, token) VALUES (?, ?, ?, ?, 'Meena Stores', ?, ?, ?, ?)",
            {in_company ? in_company : company, no, date, type, freight, insurance, round_off, "tok-" + no});
        // Must be read before the items go in, since each insert replaces the last id.
        int64_t id = db->last_insert_id();
        for (const auto& g : goods)
            db->execute(
                "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, taxable_value, "
                "cgst_amount, sgst_amount, igst_amount) VALUES (?, ?, 'row', ?, 1, ?, ?, ?, ?)",
                {id, g.product, g.qty, g.taxable, g.cgst, g.sgst, g.igst});
        tx.commit();
        return id;
    }
};

TEST_F(InvoiceStore, TotalIsTheSumOfTheStoredAmountsAndNeverNegative) {
    struct Case {
        const char* name;
        std::vector<Goods> goods;
        double freight, insurance, round_off, total;
    };
    // Each total can be checked by hand. Round-off down is 1234.49 - 0.49 = 1234; with charges it
    // is 1000 + 180 + 54.25 + 10 + 5.5 + 0.25 = 1250. The last case comes to 10 - 25 = -15 and is
    // held at 0.
    const Case cases[] = {
        {"no rows", {}, 0, 0, 0, 0},
        {"only freight", {}, 12.5, 0, 0, 12.5},
        {"goods and taxes", {{100, 9, 9, 0}, {0.1, 0, 0, 0.2}}, 0, 0, 0, 118.3},
        {"paise of two rows", {{0.1, 0, 0, 0}, {0.2, 0, 0, 0}}, 0, 0, 0, 0.3},
        {"round-off down", {{1234.49, 0, 0, 0}}, 0, 0, -0.49, 1234},
        {"round-off up with charges", {{1000, 0, 0, 180}, {54.25, 0, 0, 0}}, 10, 5.5, 0.25, 1250},
        {"never below zero", {{10, 0, 0, 0}}, 0, 0, -25, 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        // The counter gives each case its own number, and so its own token: T1, T2 and on.
        int64_t id = invoice("T" + std::to_string(++n), "2026-04-01", "export", c.goods, c.freight, c.insurance,
                             c.round_off);
        auto inv = invoice_store::find(*db, id, company);
        ASSERT_TRUE(inv) << c.name;
        double total = inv->total.to_double();
        // EXPECT_DOUBLE_EQ allows a few units in the last place, because the expected figure is
        // itself a double. The next check asks that both also come out the same through money().
        EXPECT_DOUBLE_EQ(total, c.total) << c.name;
        EXPECT_EQ(money(total), money(c.total)) << c.name;
    }
}

TEST_F(InvoiceStore, RecordIsTheCompanysInvoiceWithLinesInOrder) {
    int64_t other = add_company("Second Traders");
    Transaction tx(*db);
    db->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Meena Stores')", {company});
    int64_t cust = db->last_insert_id();
    tx.commit();
    // The three amounts differ so that they can serve as markers of line order.
    int64_t id = invoice("EXP/1", "2026-04-02", "export", {{10}, {20}, {30}});
    {
        Transaction t2(*db);
        // The helper writes no customer_id, so the link to the customer is added afterwards.
        db->execute("UPDATE invoices SET customer_id = ? WHERE id = ?", {cust, id});
        for (const char* d : {"first", "second"})
            db->execute("INSERT INTO packing_lines (invoice_id, description, bundles) VALUES (?, ?, 1)", {id, d});
        t2.commit();
    }
    auto b = invoice_store::find(*db, id, company);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->invoice_no, "EXP/1");
    EXPECT_EQ(b->gst_details, "{}");  // the column's default, as stored
    ASSERT_EQ(b->lines.size(), 3u);
    EXPECT_EQ(b->lines[0].taxable_value->to_double(), 10);
    EXPECT_EQ(b->lines[2].taxable_value->to_double(), 30);
    ASSERT_EQ(b->packing.size(), 2u);
    EXPECT_EQ(b->packing[0].description, "first");
    ASSERT_TRUE(b->customer_id);
    EXPECT_EQ(*b->customer_id, cust);

    // Another company's invoice and an id that does not exist look the same to the caller: no
    // record.
    EXPECT_FALSE(invoice_store::find(*db, id, other));
    EXPECT_FALSE(invoice_store::find(*db, id + 100, company));
    // This lookup takes no company; the token alone picks the invoice.
    auto by_token = invoice_store::find_by_token(*db, "tok-EXP/1");
    ASSERT_TRUE(by_token);
    EXPECT_EQ(by_token->id, id);
    // An empty token finds nothing. Nor does "tok-EXP/", the start of a stored token, so the match
    // is on the whole text.
    EXPECT_FALSE(invoice_store::find_by_token(*db, ""));
    EXPECT_FALSE(invoice_store::find_by_token(*db, "tok-EXP/"));
}

TEST_F(InvoiceStore, ListFiltersByKindAndOrdersNewestFirst) {
    int64_t other = add_company("Second Traders");
    int64_t a = invoice("A", "2026-04-01", "export", {{100, 0, 0, 0}}, 5);
    int64_t b = invoice("B", "2026-04-03", "domestic", {{200, 18, 18, 0}}, 0, 0, 0.5);
    int64_t c = invoice("C", "2026-04-01", "export", {});
    // Dated later than the others, so if the company filter were lost this invoice would head the
    // list.
    invoice("X", "2026-04-05", "export", {{1}}, 0, 0, 0, other);

    auto ids = [](const std::vector<invoice_store::Listed>& rows) {
        std::vector<int64_t> out;
        for (const auto& r : rows) out.push_back(r.id);
        return out;
    };
    auto all = invoice_store::list(*db, company);
    // B has the latest date. A and C share 2026-04-01, and there the higher id comes first, which
    // puts C before A.
    EXPECT_EQ(ids(all), (std::vector<int64_t>{b, c, a}));
    EXPECT_EQ(ids(invoice_store::list(*db, company, invoice_store::Kind::Export)), (std::vector<int64_t>{c, a}));
    EXPECT_EQ(ids(invoice_store::list(*db, company, invoice_store::Kind::Domestic)), (std::vector<int64_t>{b}));
    for (const auto& r : all) {
        auto inv = invoice_store::find(*db, r.id, company);
        // Both sides are Decimals compared exactly, without the tolerance a comparison of doubles
        // would need.
        EXPECT_EQ(r.total, inv->total) << r.invoice_no;
    }
    // Invoice B: 200 + 18 + 18 + 0.5.
    EXPECT_EQ(all[0].total.to_double(), 236.5);
    // The invoice has a bill-to name but no linked customer, and the name does not stand in for
    // one.
    EXPECT_FALSE(all[0].customer);
}

// Whatever the stored amounts, the list's totals are invoice_total's.
TEST_F(InvoiceStore, ListAgreesWithTheTotalForAnyStoredAmount) {
    const std::vector<std::vector<Goods>> cases = {
        {{0.29, 0.01, 0.01, 0}, {0.1, 0, 0, 0}, {0.2, 0, 0, 0}},   // paise whose doubles are inexact
        {{1.005, 0, 0, 0}},                                          // more than two decimals
        {{33.333333, 0, 0, 6.0000006}, {0.0049, 0, 0, 0}},
        {{1000000000.01, 90000000, 90000000, 0}},
        {{-12.34, 0, 0, 0}, {20, 0, 0, 0}},                          // a negative row
        {},
    };
    int n = 0;
    // Every case gets the same charges, 0.5 + 0.25 - 0.04 = 0.71, so the invoice without rows
    // totals 0.71 and the one with a negative row 20 - 12.34 + 0.71 = 8.37.
    for (const auto& goods : cases) invoice("L" + std::to_string(++n), "2026-04-01", "export", goods, 0.5, 0.25, -0.04);
    for (const auto& l : invoice_store::list(*db, company)) {
        auto inv = invoice_store::find(*db, l.id, company);
        EXPECT_EQ(l.total, inv->total) << l.invoice_no;
    }
    auto rows = invoice_store::list(*db, company);
    // Stops the test here if an invoice is absent from the list, since the next lines index from
    // its end.
    ASSERT_EQ(rows.size(), cases.size());
    EXPECT_DOUBLE_EQ(rows.back().total.to_double(), 1.32);            // L1: 0.61 + 0.5 + 0.25 - 0.04, listed last (lowest id)
    EXPECT_DOUBLE_EQ(rows[rows.size() - 2].total.to_double(), 1.715);  // L2: 1.005 + 0.71
}

TEST_F(InvoiceStore, StatusAndDeleteStayInTheCompany) {
    int64_t other = add_company("Second Traders");
    int64_t cloth = add_product({.name = "Cotton", .opening = 10});
    int64_t id = invoice("S1", "2026-04-01", "export", {{100, 0, 0, 0, cloth, 4}});
    {
        Transaction tx(*db);
        // The helper inserted the invoice without touching stock; settle writes the movement for
        // its goods, taking the 10 in stock to 6.
        invoice_store::settle(*db, company, id);
        tx.commit();
    }
    EXPECT_EQ(on_hand(cloth), 6);
    {
        Transaction tx(*db);
        // The wrong company is tried first, and both calls must refuse. The right company's call
        // then returns true, which shows that the invoice is still there.
        EXPECT_FALSE(invoice_store::set_status(*db, id, other, "cancelled"));
        EXPECT_FALSE(invoice_store::remove(*db, id, other));
        EXPECT_TRUE(invoice_store::set_status(*db, id, company, "paid"));
        tx.commit();
    }
    EXPECT_EQ(movements(), 1);  // a paid invoice keeps its goods out of stock
    {
        Transaction tx(*db);
        EXPECT_TRUE(invoice_store::set_status(*db, id, company, "cancelled"));
        // The invoice is already cancelled, so the second call reports no change.
        EXPECT_FALSE(invoice_store::set_status(*db, id, company, "cancelled"));
        tx.commit();
    }
    EXPECT_EQ(movements(), 0);  // a cancelled one gives them back
    // The movement is deleted, not offset by an opposite one, so stock is back at its opening 10.
    EXPECT_EQ(on_hand(cloth), 10);
    {
        Transaction tx(*db);
        // Leaving the cancelled state takes the four units out again.
        EXPECT_TRUE(invoice_store::set_status(*db, id, company, "unpaid"));
        tx.commit();
    }
    EXPECT_EQ(on_hand(cloth), 6);
    {
        Transaction tx(*db);
        // Removing an invoice that still holds goods has to drop its movement and its item rows
        // too; otherwise stock would stay at 6 for an invoice that no longer exists.
        EXPECT_TRUE(invoice_store::remove(*db, id, company));
        tx.commit();
    }
    EXPECT_EQ(movements(), 0);
    EXPECT_EQ(on_hand(cloth), 10);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM invoice_items").as_int(), 0);
}

TEST_F(InvoiceStore, RecordsCarryTheStoredValues) {
    int64_t id = invoice("R1", "2026-04-01", "export", {{123.45, 0, 0, 0}}, 7);
    {
        Transaction tx(*db);
        db->execute("UPDATE invoices SET ship_to_name = 'Port Agent', include_signature = 0, lr_no = 'LR9', "
                    "gst_details = '{\"transport\": {\"transporter_name\": \"Blue Dart\"}, "
                    "\"export\": {\"port_code\": \"INMAA1\"}}' WHERE id = ?",
                    {id});
        db->execute("INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, bundles, net_wt, gross_wt) "
                    "VALUES (?, 'M1', 'Bales', 3, 10.5, 11)",
                    {id});
        tx.commit();
    }
    auto inv = *invoice_store::find(*db, id, company);
    EXPECT_EQ(inv.invoice_no, "R1");
    EXPECT_EQ(inv.bill_to.name, "Meena Stores");
    EXPECT_EQ(inv.ship_to.name, "Port Agent");
    EXPECT_EQ(inv.freight, Decimal(7));
    EXPECT_FALSE(inv.include_signature);
    // The transport and export lines the PDFs print come from the GST details the record keeps.
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The document number LR9 comes from the lr_no argument, as the stored details have none.
    // Fields without a value keep their label and place with an empty text, so both the order and
    // the number of pairs are fixed.
    EXPECT_EQ(gst_fields::transport_print(inv.gst_details, inv.lr_no),
              (Pairs{{"Transporter", "Blue Dart"}, {"Transporter ID", ""}, {"Mode", ""},
                     {"Distance (km)", ""}, {"Transport Doc No.", "LR9"}, {"Doc Date", ""}}));
    EXPECT_EQ(gst_fields::export_print(inv.gst_details),
              (Pairs{{"Shipping Bill No. & Date", ""}, {"Port Code", "INMAA1"}, {"Supply", ""}}));
    ASSERT_EQ(inv.lines.size(), 1u);
    EXPECT_EQ(inv.lines[0].taxable_value->to_double(), 123.45);
    // The helper writes a unit price of 1 on every row, whatever the taxable value.
    EXPECT_EQ(inv.lines[0].unit_price, Decimal(1));
    ASSERT_EQ(inv.packing.size(), 1u);
    EXPECT_EQ(inv.packing[0].kind_of_pkgs, "Bales");
    EXPECT_EQ(inv.packing[0].net_wt, 10.5);
}

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// Serves the tests that write through the store itself. columns_of turns an invoice row into a map
// from column name to text, so two invoices can be compared in one check. As it selects every
// column, one added to the table later is compared without a change here.
class InvoiceWrites : public test::StockDb {
protected:
    // Every column of the invoice but its id, token and creation time.
    std::map<std::string, std::string> columns_of(int64_t id) {
        std::map<std::string, std::string> out;
        // The row is used without a check, so the id must be that of an existing invoice.
        auto r = db->query_one("SELECT * FROM invoices WHERE id = ?", {id});
        for (size_t i = 0; i < r->size(); ++i) {
            const std::string& name = r->columns()[i];
            if (name == "id" || name == "token" || name == "created_at") continue;
            // A null is given a text of its own, so that it does not compare equal to an empty
            // string.
            out[name] = r->at(i).is_null() ? "<null>" : r->at(i).as_text();
        }
        return out;
    }
};

// A draft that sets only a few fields is stored as an insert naming only
// those columns would have stored it: the record's defaults are the columns'.
TEST_F(InvoiceWrites, ADraftsDefaultsAreTheColumnsDefaults) {
    records::Invoice draft;
    draft.invoice_no = "EXP/1";
    draft.invoice_date = "2026-04-01";
    Transaction tx(*db);
    // The draft sets only number and date; the other columns get whatever the record's own
    // defaults write, and these are compared with the row inserted below.
    const int64_t made = invoice_store::create(*db, company, draft);
    // The number's key is written with the number by every writer.
    db->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, token, number_key) VALUES (?, 'EXP/1', "
                "'2026-04-01', 'plain', 'exp/1')",
                {company});
    const int64_t plain = db->last_insert_id();
    tx.commit();
    EXPECT_EQ(columns_of(made), columns_of(plain));
    // The draft has no token, so create made this one, 32 characters long.
    EXPECT_EQ(invoice_store::find(*db, made, company)->token.size(), 32u);
}

TEST_F(InvoiceWrites, ReplaceRewritesTheDocumentAndKeepsWhatThePagesKeep) {
    const int64_t cloth = add_product({.name = "Cotton", .opening = 10});
    records::Invoice draft;
    draft.invoice_no = "EXP/2";
    draft.invoice_date = "2026-04-02";
    draft.created_by = 5;
    records::InvoiceLine l;
    l.product_id = cloth;
    l.description = "Cotton";
    l.quantity = 4;
    l.unit_price = Decimal(25);
    l.taxable_value = Decimal(100);
    draft.lines = {l};
    draft.packing = {{"M", "2 bales", "Cotton", 2, 40, 42}};
    int64_t id = 0;
    {
        Transaction tx(*db, Transaction::Immediate);
        // Unlike the plain inserts of the other fixture, create moves the stock as well: 10 - 4 =
        // 6 without a call to settle.
        id = invoice_store::create(*db, company, draft);
        tx.commit();
    }
    EXPECT_EQ(on_hand(cloth), 6);
    {
        Transaction tx(*db, Transaction::Immediate);
        // Status and reminder are set before the edit. The edit is a copy of the draft and knows
        // neither, so finding them afterwards shows that replace leaves them alone.
        invoice_store::set_status(*db, id, company, "partial");
        invoice_store::set_last_reminder(*db, id, company, "2026-05-01");
        records::Invoice edit = draft;
        // Stock must end at 10 - 1 = 9. If the old movement of 4 were kept beside the new one, it
        // would be 5.
        edit.lines[0].quantity = 1;
        edit.packing.clear();
        edit.notes = "Edited";
        edit.updated_by = 5;
        edit.updated_at = "2026-05-02 10:00";
        EXPECT_TRUE(invoice_store::replace(*db, company, id, edit));
        // The id is right but the company is not, so the call returns false.
        EXPECT_FALSE(invoice_store::replace(*db, company + 1, id, edit));
        tx.commit();
    }
    auto inv = invoice_store::find(*db, id, company);
    EXPECT_EQ(inv->notes, "Edited");
    EXPECT_EQ(inv->status, "partial");
    EXPECT_EQ(inv->last_reminder, "2026-05-01");
    EXPECT_EQ(inv->created_by, std::optional<int64_t>(5));
    EXPECT_EQ(inv->updated_at, "2026-05-02 10:00");
    ASSERT_EQ(inv->lines.size(), 1u);
    EXPECT_EQ(inv->lines[0].quantity, 1);
    EXPECT_TRUE(inv->packing.empty());
    EXPECT_EQ(on_hand(cloth), 9);

    // Outside a transaction nothing is written.
    EXPECT_THROW(invoice_store::create(*db, company, draft), std::logic_error);
}

// An import that rewrites an invoice keeps it first; its undo puts every row
// back as it was, under the same ids, and deletes the invoices it made, in
// any number.
TEST_F(InvoiceWrites, AnImportsUndoPutsTheInvoiceBackAndTakesOutWhatItMade) {
    const int64_t cloth = add_product({.name = "Cotton", .opening = 10});
    records::Invoice draft;
    draft.invoice_no = "EXP/3";
    draft.invoice_date = "2026-04-03";
    records::InvoiceLine l;
    l.product_id = cloth;
    l.description = "Cotton";
    l.quantity = 4;
    l.unit_price = Decimal(25);
    l.taxable_value = Decimal(100);
    draft.lines = {l};
    draft.packing = {{"M", "2 bales", "Cotton", 2, 40, 42}};
    int64_t id = 0;
    {
        Transaction tx(*db, Transaction::Immediate);
        id = invoice_store::create(*db, company, draft);
        tx.commit();
    }
    // Writes out the invoice with its items, packing lines and stock movements as one text, ids
    // included, so that a changed value, a missing row or a row put back under a new id makes the
    // text differ.
    auto rows = [&] {
        std::string out;
        for (const char* sql : {"SELECT * FROM invoices WHERE id = ?", "SELECT * FROM invoice_items WHERE invoice_id = ?",
                                "SELECT * FROM packing_lines WHERE invoice_id = ?",
                                "SELECT * FROM stock_movements WHERE source_type = 'invoice' AND source_id = ?"})
            for (const auto& r : db->query(sql, {id})) {
                for (size_t i = 0; i < r.size(); ++i) out += (r.at(i).is_null() ? "<null>" : r.at(i).as_text()) + "|";
                out += "\n";
            }
        return out;
    };
    // Taken once create has committed and before the import touches the invoice; it is the state
    // the undo must reach.
    const std::string before = rows();
    const int64_t batch = 7;
    {
        Transaction tx(*db, Transaction::Immediate);
        // Has to come before replace, which overwrites the rows this call sets aside. The batch
        // number ties the kept copy to the later restore and forget.
        EXPECT_TRUE(invoice_store::keep_for_undo(*db, batch, id));
        // An invoice that does not exist gives false, not an exception.
        EXPECT_FALSE(invoice_store::keep_for_undo(*db, batch, id + 1000));
        records::Invoice edit = draft;
        edit.lines[0].quantity = 3;
        // Two lines of 3 now take 6 units, so stock falls to 10 - 6 = 4.
        edit.lines.push_back(edit.lines[0]);
        edit.packing.clear();
        edit.currency = "EUR";
        ASSERT_TRUE(invoice_store::replace(*db, company, id, edit));
        tx.commit();
    }
    // Makes sure the edit changed something; without this, the final comparison would also pass if
    // neither replace nor restore did any work.
    EXPECT_NE(rows(), before);
    EXPECT_EQ(on_hand(cloth), 4);

    std::vector<int64_t> made;
    {
        Transaction tx(*db, Transaction::Immediate);
        invoice_store::restore_kept(*db, batch, id);
        // All 1100 ids go to remove_imported in one call, more than the 999 bound parameters that
        // some SQLite builds allow in a statement. Each invoice gets an item, so the checks below
        // can tell whether the lines go with it.
        for (int i = 0; i < 1100; ++i) {
            db->execute("INSERT INTO invoices (company_id, invoice_no, invoice_date, token) VALUES (?, ?, '2026-04-04', ?)",
                        {company, "IMP/" + std::to_string(i), "imp-" + std::to_string(i)});
            made.push_back(db->last_insert_id());
            db->execute("INSERT INTO invoice_items (invoice_id, description, quantity) VALUES (?, 'x', 1)", {made.back()});
        }
        // The result is the number of invoices removed.
        EXPECT_EQ(invoice_store::remove_imported(*db, made), 1100);
        // Comes after restore_kept because it clears the copies that call reads; the last two
        // counts find both kept tables empty.
        invoice_store::forget_kept(*db, batch);
        tx.commit();
    }
    EXPECT_EQ(rows(), before);
    // The original movement of 4 is back, in place of the edit's 6.
    EXPECT_EQ(on_hand(cloth), 6);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM invoices WHERE invoice_no LIKE 'IMP/%'").as_int(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM invoice_items WHERE description = 'x'").as_int(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM import_kept_invoices").as_int(), 0);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM import_kept_stock_movements").as_int(), 0);

    // Outside a transaction nothing is written.
    EXPECT_THROW(invoice_store::keep_for_undo(*db, batch, id), std::logic_error);
    // The invoice exists again by now, so what makes the call throw is the lack of a transaction.
    EXPECT_THROW(invoice_store::remove_imported(*db, {id}), std::logic_error);
}

}  // namespace
}  // namespace vl
