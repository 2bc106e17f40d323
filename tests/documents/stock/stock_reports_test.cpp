// The stock summary, the item register and godown-wise stock, worked out
// from movements in a real billing.db: dated by their documents, summed over
// a period, valued at the purchase price.
#include "documents/stock/stock_reports.h"

#include <gtest/gtest.h>

#include "core/web/http.h"
#include "tests/documents/stock/stock_fixture.h"

namespace vl {
namespace {

using stock::Period;

// Calls the stock report functions directly on a test database, with no server between. A test
// adds products, writes documents and their movements with invoice() and move(), and then compares
// what stock_summary(), item_register() or godown_stock() works out for a period or a day. Dates
// are passed as year-month-day text, and the two periods here are shared by the tests: one month,
// and the financial year around it. The last test needs no stock and checks how periods, dates and
// search text are read.
const Period kApril{"2026-04-01", "2026-04-30"};
const Period kYear{"2026-04-01", "2027-03-31"};

class StockReports : public test::StockDb {
protected:
    // One movement as a document would write it, but with the time it was
    // written given (the report must date it by its document).
    void move(int64_t product, const std::string& type, int64_t source, double delta,
              const std::string& written = "2026-06-30 12:00:00") {
        // A negative delta is stock going out, a positive one stock coming in. The default writing
        // time is in June, outside kApril, so an April report that went by it would miss the
        // movement. The source may be 0 or an id without a document.
        Transaction tx(*db);
        db->execute(
            "INSERT INTO stock_movements (company_id, product_id, source_type, source_id, source_line_id, "
            "quantity_delta, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
            {company, product, type, source, ++line, delta, written});
        tx.commit();
    }
    // The transaction is finished before the id is returned, so a call can stand among the
    // arguments of move(), which opens its own only afterwards.
    int64_t invoice(const std::string& date, const std::string& no = "", const std::string& buyer = "Meena Stores") {
        Transaction tx(*db);
        int64_t id = write_invoice(date, "unpaid", no, buyer);
        tx.commit();
        return id;
    }
    // The pointer leads into the summary's own rows, so the summary must be kept in a variable
    // while it is used. An item that is not listed gives a null pointer.
    const stock::SummaryRow* row(const stock::Summary& s, const std::string& name) {
        for (const auto& r : s.rows)
            if (r.name == name) return &r;
        return nullptr;
    }
    int64_t line = 0;
};

TEST_F(StockReports, AMovementCountsOnItsDocumentsDateNotTheDayItWasWritten) {
    // The fields are the name, opening stock, unit, minimum and purchase price, with the group as
    // a sixth where it is given.
    int64_t cotton = add_product({"Cotton", 100, "meters", 0, 2.5});
    // An invoice of 10 April whose movement was written on 2 May.
    move(cotton, "invoice", invoice("2026-04-10"), -10, "2026-05-02 09:00:00");
    // A movement whose invoice was deleted: dated by the day it was written.
    move(cotton, "invoice", 999999, -5, "2026-05-03 18:30:00");
    auto april = stock::stock_summary(*db, company, kApril, "", false);
    ASSERT_EQ(april.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(april.rows[0].outward, 10);
    EXPECT_DOUBLE_EQ(april.rows[0].closing, 90);
    // May opens with April's closing of 90, and the 5 of the lost invoice leave 85. Had the
    // writing dates counted, May would show 15 going out and April none.
    auto may = stock::stock_summary(*db, company, {"2026-05-01", "2026-05-31"}, "", false);
    EXPECT_DOUBLE_EQ(may.rows[0].opening, 90);
    EXPECT_DOUBLE_EQ(may.rows[0].outward, 5);
    EXPECT_DOUBLE_EQ(may.rows[0].closing, 85);

    auto reg = stock::item_register(*db, company, cotton, kYear);
    ASSERT_TRUE(reg);
    ASSERT_EQ(reg->lines.size(), 2u);
    EXPECT_EQ(reg->lines[0].date, "2026-04-10");
    EXPECT_EQ(reg->lines[1].date, "2026-05-03");
    // The kind comes from the movement's own source type, so it survives the document.
    EXPECT_EQ(reg->lines[1].kind, "Invoice");
    EXPECT_EQ(reg->lines[1].number, "");  // the document is gone
    EXPECT_EQ(reg->lines[1].party, "");
}

TEST_F(StockReports, APeriodLeavesLaterMovementsOutAndClosesAtItsEnd) {
    int64_t cotton = add_product({"Cotton", 50, "meters", 0, 10});
    move(cotton, "invoice", invoice("2026-03-20"), -5);   // before: in the opening
    move(cotton, "purchase_bill", 0, 20, "2026-04-05 10:00:00");  // no document: 5 April
    move(cotton, "invoice", invoice("2026-04-30"), -8);   // the last day counts
    move(cotton, "invoice", invoice("2026-05-01"), -30);  // after the end: not counted
    auto s = stock::stock_summary(*db, company, kApril, "", false);
    const auto* r = row(s, "Cotton");
    ASSERT_TRUE(r);
    // 50 less the March sale of 5 gives 45; then 45 + 20 - 8 = 57, and 57 x 10 = 570.
    EXPECT_DOUBLE_EQ(r->opening, 45);
    EXPECT_DOUBLE_EQ(r->inward, 20);
    EXPECT_DOUBLE_EQ(r->outward, 8);
    EXPECT_DOUBLE_EQ(r->closing, 57);
    EXPECT_DOUBLE_EQ(r->value.to_double(), 570);
    EXPECT_EQ(s.start, "2026-04-01");
    EXPECT_EQ(s.end, "2026-04-30");
}

TEST_F(StockReports, ANegativeClosingIsShownAndValuedAtZero) {
    int64_t silk = add_product({"Silk", 2, "kg", 0, 400});
    int64_t jute = add_product({"Jute", 3, "kg", 0, 33.335});
    // Older files can hold more sales than stock (imports write no checks).
    move(silk, "invoice", invoice("2026-04-10"), -5);
    auto s = stock::stock_summary(*db, company, kApril, "", false);
    // 2 less 5 leaves -3, shown as it is; at 400 each that would be -1200, but the value stops at
    // zero and so takes nothing from the total.
    EXPECT_DOUBLE_EQ(row(s, "Silk")->closing, -3);
    EXPECT_DOUBLE_EQ(row(s, "Silk")->value.to_double(), 0);
    // 3 x 33.335 = 100.005: the exact binary value of that double lies below
    // the half, so it rounds down, as every stock value here does.
    EXPECT_DOUBLE_EQ(row(s, "Jute")->value.to_double(), 100.0);
    EXPECT_DOUBLE_EQ(s.total_value.to_double(), 100.0);
    (void)jute;
}

TEST_F(StockReports, LowOnlyListsItemsAtOrBelowAPositiveMinimum) {
    struct Case {
        std::string name;
        double opening, minimum;
        bool low;
    };
    // Equal to the minimum already counts as low. The last case would also satisfy that
    // comparison, 0 against 0, and stays out because a minimum of 0 means none is set.
    const Case cases[] = {
        {"At minimum", 5, 5, true},
        {"Below minimum", 4, 5, true},
        {"Above minimum", 6, 5, false},
        {"No minimum, no stock", 0, 0, false},
    };
    for (const auto& c : cases) add_product({c.name, c.opening, "pcs", c.minimum});
    auto all = stock::stock_summary(*db, company, kApril, "", false);
    ASSERT_EQ(all.rows.size(), 4u);
    EXPECT_EQ(all.low_count, 2);
    for (const auto& c : cases) EXPECT_EQ(row(all, c.name)->low, c.low) << c.name;
    auto low = stock::stock_summary(*db, company, kApril, "", true);
    ASSERT_EQ(low.rows.size(), 2u);
    EXPECT_EQ(low.low_count, 2);
    EXPECT_EQ(low.rows[0].name, "At minimum");
    EXPECT_EQ(low.rows[1].name, "Below minimum");
}

TEST_F(StockReports, TheSummaryListsActiveItemsByNameAndFindsBySearchText) {
    add_product({"banana fibre", 1, "kg", 0, 0, "Natural"});
    add_product({"Cotton 40s", 1, "kg", 0, 0, "Yarn"});
    add_product({"Apple print", 1, "kg", 0, 0, "Printed"});
    int64_t old = add_product({"Archived lace", 1, "kg"});
    add_product({"100% wool", 1, "kg", 0, 0, "Wool"});
    {
        Transaction tx(*db);
        db->execute("UPDATE products SET is_active = 0 WHERE id = ?", {old});
        db->execute("UPDATE products SET alias = 'Kapas', hsn_code = '5205' WHERE name = 'Cotton 40s'");
        tx.commit();
    }
    auto names = [&](const std::string& q) {
        std::vector<std::string> out;
        for (const auto& r : stock::stock_summary(*db, company, kApril, q, false).rows) out.push_back(r.name);
        return out;
    };
    using V = std::vector<std::string>;
    // The order ignores case: by plain byte values "banana fibre" would come after "Cotton 40s".
    EXPECT_EQ(names(""), (V{"100% wool", "Apple print", "banana fibre", "Cotton 40s"}));
    EXPECT_EQ(names("KAPAS"), (V{"Cotton 40s"}));  // alias, ASCII case ignored
    EXPECT_EQ(names("5205"), (V{"Cotton 40s"}));   // HSN code
    EXPECT_EQ(names("print"), (V{"Apple print"}));  // name (and group)
    EXPECT_EQ(names("natural"), (V{"banana fibre"}));
    // Taken as a wildcard, the sign would let "0%" match "Cotton 40s" as well, since that name
    // contains a 0.
    EXPECT_EQ(names("0%"), (V{"100% wool"}));  // the search's own % is a percent sign
    EXPECT_EQ(names("lace"), V{});              // archived items are left out
    // A found item keeps its own figures, and those of the others stay out.
    int64_t cotton = db->scalar("SELECT id FROM products WHERE name = 'Cotton 40s'").as_int();
    int64_t banana = db->scalar("SELECT id FROM products WHERE name = 'banana fibre'").as_int();
    // 1 - 0.25 leaves 0.75; if the banana movement leaked in, the outward figure would be 0.75
    // instead of 0.25.
    move(cotton, "invoice", invoice("2026-04-12"), -0.25, "2026-04-12 10:00:00");
    move(banana, "invoice", invoice("2026-04-13"), -0.5, "2026-04-13 10:00:00");
    auto found = stock::stock_summary(*db, company, kApril, "kapas", false);
    ASSERT_EQ(found.rows.size(), 1u);
    EXPECT_DOUBLE_EQ(found.rows[0].outward, 0.25);
    EXPECT_DOUBLE_EQ(found.rows[0].closing, 0.75);
}

TEST_F(StockReports, TheRegisterRunsABalanceFromTheOpeningWithEachDocumentsNumberAndParty) {
    int64_t cotton = add_product({"Cotton", 100, "meters", 0, 12});
    Transaction tx(*db);
    // The party is kept in different places: a sales bill and a purchase entry point to a customer
    // or supplier row, while a purchase bill and a note carry the name themselves.
    db->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Lakshmi Silks')", {company});
    int64_t customer = db->last_insert_id();
    db->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date) VALUES (?, ?, 'SB-7', '2026-04-12')",
                {company, customer});
    int64_t sb = db->last_insert_id();
    db->execute("INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_name) VALUES (?, 'PB-3', "
                "'2026-04-08', 'Ravi Mills')",
                {company});
    int64_t pb = db->last_insert_id();
    db->execute("INSERT INTO suppliers (company_id, name) VALUES (?, 'Sree Looms')", {company});
    int64_t supplier = db->last_insert_id();
    db->execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) VALUES (?, ?, "
                "'SL/44', '2026-04-15')",
                {company, supplier});
    int64_t pe = db->last_insert_id();
    db->execute("INSERT INTO gst_notes (company_id, note_type, side, note_no, note_date, party_name) VALUES (?, "
                "'credit', 'sales', 'CN-2', '2026-04-20', 'Meena Stores')",
                {company});
    int64_t note = db->last_insert_id();
    tx.commit();
    int64_t inv = invoice("2026-04-10", "EXP/1/26-27", "Global Imports LLC");
    move(cotton, "invoice", invoice("2026-03-31"), -20);  // before the period
    // The movements go in out of date order, so the register has to sort them by their documents'
    // dates before it can run the balance.
    move(cotton, "gst_note", note, 2);
    move(cotton, "purchase_entry", pe, 30);
    move(cotton, "sales_bill", sb, -15.5);
    move(cotton, "purchase_bill", pb, 10);
    move(cotton, "invoice", inv, -4.25);

    auto reg = stock::item_register(*db, company, cotton, kApril);
    ASSERT_TRUE(reg);
    EXPECT_DOUBLE_EQ(reg->opening, 80);
    struct Want {
        std::string date, kind, number, party;
        double in, out, balance;
    };
    // From the opening of 80: + 10 = 90, - 4.25 = 85.75, - 15.5 = 70.25, + 30 = 100.25, + 2 =
    // 102.25.
    const Want want[] = {
        {"2026-04-08", "Purchase bill", "PB-3", "Ravi Mills", 10, 0, 90},
        {"2026-04-10", "Invoice", "EXP/1/26-27", "Global Imports LLC", 0, 4.25, 85.75},
        {"2026-04-12", "Sales bill", "SB-7", "Lakshmi Silks", 0, 15.5, 70.25},
        {"2026-04-15", "Purchase", "SL/44", "Sree Looms", 30, 0, 100.25},
        {"2026-04-20", "Note", "CN-2", "Meena Stores", 2, 0, 102.25},
    };
    ASSERT_EQ(reg->lines.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const auto& l = reg->lines[i];
        EXPECT_EQ(l.date, want[i].date) << i;
        EXPECT_EQ(l.kind, want[i].kind) << i;
        EXPECT_EQ(l.number, want[i].number) << i;
        EXPECT_EQ(l.party, want[i].party) << i;
        EXPECT_DOUBLE_EQ(l.inward, want[i].in) << i;
        EXPECT_DOUBLE_EQ(l.outward, want[i].out) << i;
        EXPECT_DOUBLE_EQ(l.balance, want[i].balance) << i;
    }
    // 10 + 30 + 2 = 42 in and 4.25 + 15.5 = 19.75 out; 102.25 x 12 = 1227.
    EXPECT_DOUBLE_EQ(reg->inward, 42);
    EXPECT_DOUBLE_EQ(reg->outward, 19.75);
    EXPECT_DOUBLE_EQ(reg->closing, 102.25);
    EXPECT_DOUBLE_EQ(reg->value.to_double(), 1227);

    // An archived item's register still opens; another company's does not.
    Transaction archive(*db);
    db->execute("UPDATE products SET is_active = 0 WHERE id = ?", {cotton});
    archive.commit();
    EXPECT_TRUE(stock::item_register(*db, company, cotton, kApril));
    EXPECT_FALSE(stock::item_register(*db, add_company("Other Traders"), cotton, kApril));
}

TEST_F(StockReports, GodownRowsShortOfTheOpeningStockPutTheRestAndEverySaleInTheFirstGodown) {
    int64_t cotton = add_product({"Cotton", 100, "meters", 0, 2});
    int64_t plain = add_product({"Plain", 7, "pcs", 0, 1});
    int64_t zero = add_product({"Zero", 0, "pcs"});
    {
        Transaction tx(*db);
        // North is written before East, and 50 + 30 falls 20 short of the opening 100. North takes
        // those 20 and the sale, so the first godown is not the first by name.
        db->execute("INSERT INTO stock_godowns (company_id, product_id, godown, quantity) VALUES (?, ?, 'North', 50)",
                    {company, cotton});
        db->execute("INSERT INTO stock_godowns (company_id, product_id, godown, quantity) VALUES (?, ?, 'East', 30)",
                    {company, cotton});
        // This product has no godown rows, so its whole stock stands under the godown named on the
        // product.
        db->execute("UPDATE products SET godown = 'Back room' WHERE id = ?", {plain});
        tx.commit();
    }
    move(cotton, "invoice", invoice("2026-04-10"), -12);
    move(cotton, "invoice", invoice("2026-04-25"), -1);  // after the date asked
    auto g = stock::godown_stock(*db, company, "2026-04-20");
    ASSERT_EQ(g.godowns.size(), 3u);  // by name: Back room, East, North; "Zero" has nothing anywhere
    EXPECT_EQ(g.godowns[0].godown, "Back room");
    EXPECT_EQ(g.godowns[1].godown, "East");
    EXPECT_EQ(g.godowns[2].godown, "North");
    ASSERT_EQ(g.godowns[2].rows.size(), 1u);
    EXPECT_DOUBLE_EQ(g.godowns[2].rows[0].quantity, 58);  // 50 + the missing 20 - the sale of 12
    EXPECT_DOUBLE_EQ(g.godowns[2].value.to_double(), 116);
    EXPECT_DOUBLE_EQ(g.godowns[1].rows[0].quantity, 30);
    EXPECT_DOUBLE_EQ(g.godowns[0].rows[0].quantity, 7);
    EXPECT_DOUBLE_EQ(g.value.to_double(), 116 + 60 + 7);
    EXPECT_EQ(g.end, "2026-04-20");
    (void)zero;

    // Without a godown of its own, a product stands in the main store.
    Transaction tx(*db);
    db->execute("UPDATE products SET godown = '' WHERE id = ?", {plain});
    tx.commit();
    auto main = stock::godown_stock(*db, company, "2026-04-20");
    // With the back room gone, the main store's name falls between East and North.
    EXPECT_EQ(main.godowns[1].godown, stock::kMainGodown);
}

TEST_F(StockReports, PeriodsDefaultToTheFinancialYearAndRefuseBadDates) {
    using std::chrono::day;
    using std::chrono::month;
    using std::chrono::year;
    // February belongs to the financial year begun the April before; 1 April is already the first
    // day of a new one.
    stock::Day feb{year(2027), month(2), day(10)}, apr{year(2026), month(4), day(1)};
    EXPECT_EQ(stock::default_period(feb).start, "2026-04-01");
    EXPECT_EQ(stock::default_period(feb).end, "2027-03-31");
    EXPECT_EQ(stock::default_period(apr).start, "2026-04-01");
    // A start of blanks counts as not given and takes the year's first day, while the given end is
    // kept.
    auto p = stock::read_period(" ", "2026-06-30", feb);
    EXPECT_EQ(p.start, "2026-04-01");
    EXPECT_EQ(p.end, "2026-06-30");
    struct Bad {
        std::string start, end, sentence;
    };
    // In the last case the end is filled in as 2027-03-31 first, which then lies before the given
    // start. 31/03/2027 is a real day in the wrong form.
    const Bad bad[] = {
        {"2026-02-30", "", "Choose valid dates."},
        {"", "31/03/2027", "Choose valid dates."},
        {"2026-05-01", "2026-04-01", "The start date must be on or before the end date."},
        {"2027-04-01", "", "The start date must be on or before the end date."},
    };
    for (const auto& b : bad) {
        // Reaching ADD_FAILURE means nothing was thrown. EXPECT_THROW would check the type but not
        // the code and sentence.
        try {
            stock::read_period(b.start, b.end, feb);
            ADD_FAILURE() << b.start << " " << b.end;
        } catch (const web::HttpError& e) {
            EXPECT_EQ(e.code, 400);
            EXPECT_EQ(e.sentence, b.sentence);
        }
    }
    // A blank date means the day passed in, not the end of the financial year.
    EXPECT_EQ(stock::read_as_at("", feb), "2027-02-10");
    EXPECT_THROW(stock::read_as_at("yesterday", feb), web::HttpError);
    EXPECT_EQ(stock::clean_search("  cotton \t  40s  "), "cotton 40s");
    // Longer search text is cut to 80 characters.
    EXPECT_EQ(stock::clean_search(std::string(100, 'x')).size(), 80u);
}

}  // namespace
}  // namespace vl
