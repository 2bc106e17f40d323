// The container load calculator: the worked loads (with the floor of the
// exact quotient of two doubles), the page's refusals, and a load added to
// an invoice's packing list.
#include <gtest/gtest.h>

#include "accounting/posting/sync.h"
#include "core/db/db.h"
#include "exports/container/container.h"
#include "records/invoices/invoice_store.h"
#include "tests/exports/export_fixture.h"

using namespace vl;
using namespace vl::test;
using namespace vl::exports;

namespace {

// Plain division followed by a floor would give 10 and promise a package that does not fit.
// floor_divide must therefore work from the exact quotient and not from the rounded one.
TEST(ContainerLoad, FloorsTheExactQuotientOfTheTwoDoubles) {
    // 5.898 / 0.5898 rounds to 10.0 in double arithmetic, though the exact
    // quotient of the two doubles is just under 10.
    EXPECT_EQ(5.898 / 0.5898, 10.0);
    // The divisor is written as a division by 100, the way a size in centimetres becomes metres.
    EXPECT_EQ(floor_divide(5.898, 58.98 / 100), 9.0);
    EXPECT_EQ(floor_divide(10, 2.5), 4.0);
    // The floor goes down and not towards zero: -3.5 becomes -4.
    EXPECT_EQ(floor_divide(-7, 2), -4.0);
    // Packages of 200 x 200 cm leave room for one across and one up, so the count by space is the
    // count along the length: 9, where the rounded quotient would say 10.
    auto plan = container_plan(58.98, 200, 200, 1, 1, false);
    EXPECT_EQ(plan.plans[0].by_space, 9);
}

TEST(ContainerLoad, TheWorkedLoadsComeOutAsWritten) {
    // The fit is the smaller of the counts by space and by weight, and limit names the one that
    // decided. For 1000 packages at 392 each, 3 containers are needed and the last takes 1000 - 2
    // x 392 = 216.
    struct Expect {
        long long by_space, by_weight, fit;
        // This has no value when not one package fits, since no number of containers would then
        // do. The last count is 0 in that case.
        std::optional<long long> needed;
        long long last_count;
        const char* limit;
    };
    // Without stacking one layer counts: 56 where seven layers give 392. For the heavy pallets 40
    // would go in by space but 26 by weight, so 60 of them need 3 containers, with 60 - 2 x 26 = 8
    // in the last.
    struct Case {
        const char* name;
        double l, w, h, kg;
        long long count;
        bool stack;
        // One entry for each container, in the order in which container_plan returns them.
        std::array<Expect, 3> want;
    };
    const Case cases[] = {
        {"50 x 40 x 30, stackable", 50, 40, 30, 12, 1000, true,
         {{{392, 2350, 392, 3, 216, "space"}, {840, 2225, 840, 2, 160, "space"}, {1050, 2208, 1050, 1, 1000, "space"}}}},
        {"50 x 40 x 30, one layer", 50, 40, 30, 12, 1000, false,
         {{{56, 2350, 56, 18, 48, "space"}, {120, 2225, 120, 9, 40, "space"}, {120, 2208, 120, 9, 40, "space"}}}},
        {"a pallet", 120, 100, 100, 500, 60, true,
         {{{16, 56, 16, 4, 12, "space"}, {40, 53, 40, 2, 20, "space"}, {48, 53, 48, 2, 12, "space"}}}},
        {"heavy pallets", 120, 100, 100, 1000, 60, true,
         {{{16, 28, 16, 4, 12, "space"}, {40, 26, 26, 3, 8, "weight"}, {48, 26, 26, 3, 8, "weight"}}}},
        {"taller than a standard box, one layer", 100, 100, 250, 100, 5, false,
         {{{0, 282, 0, std::nullopt, 0, "space"}, {0, 267, 0, std::nullopt, 0, "space"}, {24, 265, 24, 1, 5, "space"}}}},
    };
    for (const auto& c : cases) {
        auto plan = container_plan(c.l, c.w, c.h, c.kg, c.count, c.stack);
        // The loop below reads three entries, so a wrong number must stop the test here.
        ASSERT_EQ(plan.plans.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const auto& got = plan.plans[i];
            const auto& want = c.want[i];
            EXPECT_EQ(got.by_space, want.by_space) << c.name << " " << got.key;
            EXPECT_EQ(got.by_weight, want.by_weight) << c.name << " " << got.key;
            EXPECT_EQ(got.fit, want.fit) << c.name << " " << got.key;
            EXPECT_EQ(got.needed, want.needed) << c.name << " " << got.key;
            EXPECT_EQ(got.last_count, want.last_count) << c.name << " " << got.key;
            EXPECT_EQ(got.limit, want.limit) << c.name << " " << got.key;
        }
    }
    auto plan = container_plan(50, 40, 30, 12, 1000, true);
    EXPECT_DOUBLE_EQ(plan.plans[2].full_volume_pct, 78.6);
    // 0.5 x 0.4 x 0.3 m is 0.06 cubic metres, and 1000 of them make 60 and weigh 12 x 1000 kg.
    EXPECT_DOUBLE_EQ(plan.cbm_each, 0.06);
    EXPECT_DOUBLE_EQ(plan.cbm_total, 60.0);
    EXPECT_DOUBLE_EQ(plan.weight_total, 12000);
    EXPECT_DOUBLE_EQ(plan.plans[0].volume, 33.2);
}

class ContainerPage : public ExportTest {};

// A count is cut to its whole part before it is judged: 2.7 is 2 and goes through, while 0.5 is 0
// and counts as not entered. An infinite count is a number too large, so it gets the message about
// size and not the one about missing figures.
TEST_F(ContainerPage, RefusesWhatNoContainerTakesAndReadsTheCountsWholePart) {
    auto c = as(staff, company);  // open to every member
    struct Case {
        const char* query;
        const char* shows;
    };
    const Case cases[] = {
        {"length=50&width=40&height=30&weight=12&count=2.7&stack=1", "<td class=\"num\">392</td>"},
        {"length=50&width=40&height=30&weight=12&count=0.5&stack=1",
         "Enter the package length, width and height in cm, its weight in kg and how many packages there are."},
        {"length=1301&width=40&height=30&weight=12&count=5",
         "That package is bigger or heavier than a container can take. Check the size (cm) and weight (kg)."},
        {"length=50&width=40&height=30&weight=12&count=inf",
         "That package is bigger or heavier than a container can take. Check the size (cm) and weight (kg)."},
        {"length=50&width=abc&height=30&weight=12&count=5",
         "Enter the package length, width and height in cm, its weight in kg and how many packages there are."},
        {"length=50&width=40&height=30&weight=12&count=1000", "<td class=\"num\">56</td>"},  // the box left unticked
    };
    for (const auto& cs : cases) {
        auto r = c.get(std::string("/invoices/container-calculator?") + cs.query);
        // A refusal is still an ordinary page with status 200, so the text on it is what tells the
        // cases apart.
        ASSERT_EQ(r->status, 200) << cs.query;
        EXPECT_TRUE(has(r, cs.shows)) << cs.query;
    }
    // The first visit has the box ticked and no result.
    auto first = c.get("/invoices/container-calculator");
    // A browser sends nothing for an unticked box. The page must therefore tell a first visit,
    // where the box starts ticked, from a sent form without stack, which means one layer as in the
    // last case above.
    EXPECT_TRUE(has(first, "name=\"stack\" value=\"1\" checked"));
    EXPECT_FALSE(has(first, "container-table"));
}

TEST_F(ContainerPage, ALoadIsAddedToAnInvoicesPackingList) {
    int64_t mine = invoice({.no = "EXP/C1"});
    // The staff member must be the creator of this invoice to change it. The next one is left as
    // it is and is refused to them further down.
    exec("UPDATE invoices SET created_by = ? WHERE id = ?", {staff, mine});
    int64_t owners = invoice({.no = "EXP/C2"});
    int64_t theirs = invoice({.no = "THEIRS", .company = other_company});
    auto c = as(staff, company);
    // The count is cut to 392 and the weight is that of one package, so the gross weight is 392 x
    // 12.5 = 4900. An empty kind becomes cartons.
    auto r = c.post_form("/invoices/container-calculator/use",
                         {{"invoice_id", std::to_string(mine)}, {"count", "392.9"}, {"weight", "12.5"}, {"kind", ""}, {"size", "50 x 40 x 30 cm"}});
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(mine) + "/edit#packing");
    EXPECT_EQ(said_text(c, r),
              "[Added to the packing list of invoice EXP/C1: 392 cartons, gross weight 4,900.00 kg. Enter the net weight there.]");
    // The invoice has one packing row at this point, so the query needs no order. The result is
    // read straight away and relies on the row being there.
    auto line = *srv().db()->query_one("SELECT * FROM packing_lines WHERE invoice_id = ?", {mine});
    EXPECT_EQ(line.s("kind_of_pkgs"), "CARTONS");
    EXPECT_EQ(line.s("description"), "392 cartons 50 x 40 x 30 cm");
    EXPECT_DOUBLE_EQ(line.d("bundles"), 392);
    EXPECT_DOUBLE_EQ(line.d("gross_wt"), 4900);
    // The calculator knows no net weight, so it stays 0 until it is entered on the page the user
    // is sent to.
    EXPECT_DOUBLE_EQ(line.d("net_wt"), 0);
    // Without a size text the description ends after the kind.
    c.post_form("/invoices/container-calculator/use",
                {{"invoice_id", std::to_string(mine)}, {"count", "3"}, {"weight", "2"}, {"kind", "  Wooden   BOXES "}, {"size", ""}});
    // There are two rows by now, so the newest is asked for by its id.
    EXPECT_EQ(srv().db()->scalar("SELECT description FROM packing_lines WHERE invoice_id = ? ORDER BY id DESC", {mine}).as_text(),
              "3 wooden boxes");
    // Refusals: nothing written.
    const int64_t before = count("SELECT COUNT(*) FROM packing_lines");
    // In turn: no invoice, a count that is cut to 0, no weight, and a count that is not a number.
    // All four get the same message.
    for (const httplib::Params& bad : {httplib::Params{{"invoice_id", ""}, {"count", "3"}, {"weight", "2"}},
                                       httplib::Params{{"invoice_id", std::to_string(mine)}, {"count", "0.5"}, {"weight", "2"}},
                                       httplib::Params{{"invoice_id", std::to_string(mine)}, {"count", "3"}, {"weight", "0"}},
                                       httplib::Params{{"invoice_id", std::to_string(mine)}, {"count", "nan"}, {"weight", "2"}}}) {
        // A new client for each try keeps the message of one refusal from being read as that of
        // the next.
        auto fresh = as(staff, company);
        auto refused = fresh.post_form("/invoices/container-calculator/use", bad);
        EXPECT_EQ(location(refused), "/invoices/container-calculator");
        EXPECT_EQ(said_text(fresh, refused), "[Choose an invoice and work out a load first.]");
    }
    // An invoice of another company is answered as if it did not exist. One in the same company
    // that this member may not change is answered with 403.
    EXPECT_EQ(c.post_form("/invoices/container-calculator/use", {{"invoice_id", std::to_string(theirs)}, {"count", "3"}, {"weight", "2"}})->status, 404);
    EXPECT_EQ(c.post_form("/invoices/container-calculator/use", {{"invoice_id", std::to_string(owners)}, {"count", "3"}, {"weight", "2"}})->status, 403);
    EXPECT_EQ(count("SELECT COUNT(*) FROM packing_lines"), before);
}

// A load goes onto the invoice the way its own store keeps it: one more
// packing row after the others, the goods, the stock and the books as they
// were (packing rows move no stock and the books never read them).
TEST_F(ContainerPage, ALoadAddsOnlyAPackingRowToTheInvoice) {
    int64_t iid = invoice({.no = "EXP/C3", .amount = 800});
    auto db = srv().db();
    const int64_t product = insert("INSERT INTO products (company_id, name, opening_stock) VALUES (?, 'Yarn cone', 10)", {company});
    // The item is tied to a product with a quantity of 4, because without a product there would be
    // no stock movement to compare.
    exec("UPDATE invoice_items SET product_id = ?, quantity = 4 WHERE invoice_id = ?", {product, iid});
    // A row already in place shows whether the new one goes after it and leaves it alone.
    exec("INSERT INTO packing_lines (invoice_id, marks_nos, kind_of_pkgs, description, bundles, net_wt, gross_wt) "
         "VALUES (?, 'M1', 'BALES', 'first', 2, 10, 11)",
         {iid});
    {
        // The rows above were written by plain SQL, past the invoice store. settle brings the
        // stock movements in line with them, and the transaction takes the write lock from its
        // start.
        Transaction tx(*db, Transaction::Immediate);
        invoice_store::settle(*db, company, iid);
        tx.commit();
    }
    // The movements become one text, so a single comparison covers product, quantity and source
    // line. A goods line saved again under a new id would show here even with the same quantity.
    auto movements = [&] {
        std::string out;
        for (const auto& r : db->query("SELECT product_id, quantity_delta, source_line_id FROM stock_movements "
                                       "WHERE source_type = 'invoice' AND source_id = ? ORDER BY id", {iid}))
            out += r.s("product_id") + ":" + r.s("quantity_delta") + ":" + r.s("source_line_id") + ";";
        return out;
    };
    const std::string stock_before = movements();
    // Two empty texts would be equal and prove nothing.
    ASSERT_FALSE(stock_before.empty());
    // The books are brought up to date first, so that a dirty mark found at the end could come
    // only from the load.
    accounting::sync(*db, company, true, srv().data_dir());
    const auto before = *invoice_store::find(*db, iid, company);

    auto c = as(owner, company);
    auto r = c.post_form("/invoices/container-calculator/use",
                         {{"invoice_id", std::to_string(iid)}, {"count", "10"}, {"weight", "1.25"}, {"kind", "Bags"}, {"size", ""}});
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(iid) + "/edit#packing");

    const auto after = *invoice_store::find(*db, iid, company);
    ASSERT_EQ(after.packing.size(), 2u);
    // The same id means the old row was kept and not deleted and written again.
    EXPECT_EQ(after.packing[0].id, before.packing[0].id);
    EXPECT_EQ(after.packing[0].description, "first");
    const auto& added = after.packing[1];
    EXPECT_EQ(added.marks_nos, "");
    // The kind is stored as typed, while the description has it in small letters.
    EXPECT_EQ(added.kind_of_pkgs, "Bags");
    EXPECT_EQ(added.description, "10 bags");
    EXPECT_DOUBLE_EQ(added.bundles, 10);
    EXPECT_DOUBLE_EQ(added.net_wt, 0);
    // 10 bags of 1.25 kg each.
    EXPECT_DOUBLE_EQ(added.gross_wt, 12.5);
    ASSERT_EQ(after.lines.size(), 1u);
    // The goods line keeps its id too, which the stock movements refer to.
    EXPECT_EQ(after.lines[0].id, before.lines[0].id);
    EXPECT_EQ(after.total.to_string(), before.total.to_string());
    EXPECT_EQ(movements(), stock_before);
    // The books were not marked for another sync, so adding a packing row causes no posting work.
    EXPECT_EQ(db->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {company}).as_int(1), 0);
}

}  // namespace
