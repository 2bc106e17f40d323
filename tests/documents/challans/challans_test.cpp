// Delivery challans through the real server: the automatic numbers, the
// form's checks in their order, editing and the Billed rule, duplication,
// who may change what, conversion into a domestic invoice (also two at once),
// and the PDF in its copies.
#include <gtest/gtest.h>

#include <thread>

#include "documents/challans/challans.h"
#include "tests/documents/challans/challan_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using test::TestClient;

class Challans : public test::ChallanTest {
protected:
    // The messages waiting for the next page, which then shows (and clears) them.
    std::vector<std::string> said_now(TestClient& c) {
        // The messages are read before the page is fetched, because that page uses them up. A
        // later call therefore reports just what was said since.
        auto out = messages(c);
        c.get("/challans");
        return out;
    }
};

// Covers four steps of the counter: a first number without a short name, a typed number that moves
// the series on, the last day of the financial year, and the first day of the next.
TEST_F(Challans, AutomaticNumbersFollowTheShortNameAndTheFinancialYear) {
    // Without any short name the first challan of 2026-27 is DC/1/26-27.
    int64_t first = add(form({{"challan_date", "2026-06-10"}}));
    ASSERT_GT(first, 0);
    // The financial year runs from April to March, so 10 June 2026 falls in 26-27.
    EXPECT_EQ(challan(first)->s("challan_no"), "DC/1/26-27");
    EXPECT_EQ(challan(first)->s("status"), "Open");
    EXPECT_EQ(challan(first)->i("created_by"), owner);

    // With a short name, a hand-typed number of the pattern (any case, leading
    // zeros) moves the series on.
    sql("UPDATE companies SET export_short_name = 'AB' WHERE id = ?", {company});
    ASSERT_GT(add(form({{"challan_no", "ab/dc/0007/26-27"}})), 0);
    // The typed 0007 counts as 7, so this one gets 8. 31 March 2027 is the last day that still
    // belongs to 26-27.
    int64_t next = add(form({{"challan_date", "2027-03-31"}}));
    EXPECT_EQ(challan(next)->s("challan_no"), "AB/DC/8/26-27");
    // 1 April starts the counter again under the new year.
    int64_t april = add(form({{"challan_date", "2027-04-01"}}));
    EXPECT_EQ(challan(april)->s("challan_no"), "AB/DC/1/27-28");

    // The same number typed differently is taken.
    auto c = as(owner, company);
    // The saved number was typed as ab/dc/0007/26-27; with case and leading zeros set aside, the
    // two are the same.
    auto r = c.post_form("/challans/new", form({{"challan_no", "AB/DC/7/26-27"}}));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(said_text(c, r), "[Challan number AB/DC/7/26-27 is already used.]");
    // The first, the typed one, number 8 and the April one; the refused challan added nothing.
    EXPECT_EQ(challans(), 4);
}

// Each case is one bad form and the sentence it must be answered with. Rows start as copies of a
// good one with one field spoilt, so the sentence can be traced to that field.
TEST_F(Challans, TheFormsChecksRunInOrderAndNothingIsWritten) {
    struct Case {
        std::map<std::string, std::string> changes;
        std::vector<RowIn> rows;
        std::string sentence;
    };
    RowIn good;
    RowIn zero_qty = good;
    zero_qty.quantity = "0";
    RowIn no_desc = good;
    no_desc.description = "";
    RowIn bad_gst = good;
    bad_gst.gst = "101";
    RowIn word_qty = good;
    word_qty.quantity = "ten";
    RowIn neg_value = good;
    neg_value.value = "-5";
    RowIn long_unit = good;
    long_unit.unit = std::string(21, 'u');
    // Not in the table below, because its sentence is matched in part; it is posted after the
    // loop.
    RowIn huge_qty = good;
    huge_qty.quantity = "20000000";
    RowIn hex_qty = good;
    hex_qty.quantity = "0x10";
    RowIn tiny_qty = good;
    // More than zero as typed, yet refused with the same sentence as a plain 0.
    tiny_qty.quantity = "0.0001";
    RowIn big_value = good;
    // With 21 such rows the total is 105,000,000,000, written 1,05,00,00,00,000.00 in Indian
    // grouping. The rate of 0 keeps tax out of that figure.
    big_value.value = "5000000000";
    big_value.gst = "0";
    // The first case has two faults, a wrong date form and an unknown reason, and must be told
    // about the date alone; the second keeps the bad reason with a good date. Further down, "road"
    // shows that the mode is matched by case, and "-" passes the check of characters but has no
    // letter or digit.
    const std::vector<Case> cases = {
        {{{"challan_date", "10-06-2026"}, {"reason", "Gift"}}, {good}, "Enter a valid challan date."},
        {{{"reason", "Gift"}}, {good}, "Choose a reason for the delivery challan."},
        {{{"transport_mode", "road"}}, {good}, "Choose a valid mode of transport."},
        {{{"consignor_name", "  "}}, {good}, "Enter the Consignor name."},
        {{{"consignor_name", std::string(121, 'x')}}, {good}, "Consignor name must be 120 characters or fewer."},
        {{{"consignee_gstin", "33ABC"}}, {good}, "Consignee GSTIN must be a valid 15-character GST number, or left blank."},
        {{{"consignee_pin", "64160"}}, {good}, "Consignee PIN code must be 6 digits, or left blank."},
        {{{"vehicle_no", std::string(21, 'v')}}, {good}, "Vehicle number must be 20 characters or fewer."},
        {{{"remarks", std::string(2001, 'r')}}, {good}, "Remarks must be 2000 characters or fewer."},
        {{{"challan_no", "DC 1"}}, {good}, "A challan number may use only letters, numbers and / - _ . (up to 80 characters)."},
        {{}, {no_desc}, "Every item line needs a description."},
        {{}, {long_unit}, "An item description, HSN or unit is too long."},
        {{}, {bad_gst}, "GST % must be between 0 and 100."},
        {{}, {word_qty}, "Quantity must be a number."},
        {{}, {zero_qty}, "Quantity must be more than zero."},
        // Read as sixteen by the C library, and as nothing by a person.
        {{}, {hex_qty}, "Quantity must be a number."},
        {{}, {tiny_qty}, "Quantity must be more than zero."},
        {{}, std::vector<RowIn>(21, big_value),
         "The challan total 1,05,00,00,00,000.00 is too large. Please check the quantities and rates."},
        {{{"challan_no", "-"}}, {good}, "A number needs at least one letter or digit (A-Z, 0-9), so that its PDF can be named."},
        {{}, {neg_value}, "Approximate value must be zero or more."},
        {{}, {}, "Add at least one item to the challan."},
    };
    auto c = as(owner, company);
    for (const auto& k : cases) {
        auto r = c.post_form("/challans/new", form(k.changes, k.rows));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << k.sentence;
        // The whole text is compared, so a second message beside the expected one would fail too.
        EXPECT_EQ(said_text(c, r), "[" + k.sentence + "]");
        EXPECT_EQ(challans(), 0) << k.sentence;
    }
    // The guard on impossible quantities names the item.
    auto r = c.post_form("/challans/new", form({}, {huge_qty}));
    auto texts = said_text(c, r);
    EXPECT_NE(texts.find("Item Cotton yarn"), std::string::npos) << texts;
    // A row missing from one list is refused as incomplete.
    auto p = form();
    // Now there are two quantities against one description, so the rows can no longer be paired by
    // position.
    p.emplace("quantity", "4");
    r = c.post_form("/challans/new", p);
    EXPECT_EQ(said_text(c, r), "[The item lines are incomplete. Reload the page and try again.]");
    // What was typed comes back.
    r = c.post_form("/challans/new", form({{"consignee_pin", "123"}, {"transporter", "Typed Carrier"}}));
    EXPECT_NE(r->body.find("value=\"Typed Carrier\""), std::string::npos);
    // Also covers the three forms posted after the loop.
    EXPECT_EQ(challans(), 0);
}

TEST_F(Challans, ValuesAreNormalisedAndBlankRowsSkipped) {
    // A unit or a GST rate by itself does not make a row: this one and the next are skipped, not
    // refused for want of a description.
    RowIn only_unit{"", "", "", "kg", "", ""};
    RowIn only_gst{"", "", "", "", "", "12"};
    // Spaces are trimmed and runs of them joined, and commas are dropped from numbers in either
    // grouping: "1,000" is 1000 and "2,50,000" is 250000. The empty rate is accepted.
    RowIn commas{"  Grey   fabric ", "5208", "1,000", "m", "2,50,000", ""};
    // A value of 0 is allowed, unlike a quantity of 0, so this is a real row.
    RowIn free{"Sample", "", "2", "pcs", "0", "0"};
    // The skipped rows stand before and between the real ones, which must still be saved in the
    // order they were typed.
    int64_t id = add(form({{"transport_mode", ""}, {"consignee_gstin", "33aaaca1234a1z5"}, {"consignee_pin", ""}},
                          {only_unit, commas, only_gst, free}));
    ASSERT_GT(id, 0);
    auto ch = challan(id);
    // The mode was sent empty and falls back to Road.
    EXPECT_EQ(ch->s("transport_mode"), "Road");
    EXPECT_EQ(ch->s("consignee_gstin"), "33AAACA1234A1Z5");
    EXPECT_EQ(ch->s("vehicle_no"), "TN39AB1234");
    auto rows = srv().db()->query("SELECT * FROM delivery_challan_items WHERE challan_id = ? ORDER BY id", {id});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].s("description"), "Grey fabric");
    EXPECT_DOUBLE_EQ(rows[0].d("quantity"), 1000);
    EXPECT_DOUBLE_EQ(rows[0].d("approx_value"), 250000);
    EXPECT_DOUBLE_EQ(rows[1].d("approx_value"), 0);
}

// Tests both sides of the limit with otherwise good rows, so the count alone decides.
TEST_F(Challans, TwoHundredRowsAreAcceptedAndTwoHundredAndOneRefused) {
    std::vector<RowIn> rows(200);
    EXPECT_GT(add(form({}, rows)), 0);
    rows.push_back(RowIn{});
    auto c = as(owner, company);
    auto r = c.post_form("/challans/new", form({}, rows));
    EXPECT_EQ(said_text(c, r), "[A challan can have up to 200 items.]");
    // The challan with 200 rows is there; the one with 201 left nothing behind.
    EXPECT_EQ(challans(), 1);
}

// The owner's challan is open to staff for reading, printing and duplicating, but not for
// changing. The test then follows the copy, which belongs to the staff member, and the original,
// which is billed and deleted.
TEST_F(Challans, StaffChangeOnlyTheirOwnAndOnlyTheAdminDeletes) {
    int64_t mine = add(owner, form());
    auto s = as(staff, company);
    EXPECT_EQ(s.get("/challans/" + std::to_string(mine))->status, 200);
    EXPECT_EQ(s.get("/challans/" + std::to_string(mine) + "/pdf?copies=original")->status, 200);
    for (const std::string& act : {"/edit", "/status", "/convert"}) {
        auto r = s.post_form("/challans/" + std::to_string(mine) + act, {{"status", "Returned"}});
        EXPECT_EQ(r->status, 403) << act;
        EXPECT_NE(r->body.find(challans::kStaffOwnChallans), std::string::npos) << act;
    }
    // The staff member's duplicate is theirs to edit.
    auto r = s.post_form("/challans/" + std::to_string(mine) + "/duplicate", {});
    ASSERT_EQ(r->status, 302);
    std::string loc = location(r);
    EXPECT_NE(loc.find("/edit"), std::string::npos);
    // The address looks like "/challans/2/edit". "/challans/" is 10 characters long, so the id
    // starts at 10 and runs up to "/edit".
    int64_t copy = std::stoll(loc.substr(10, loc.find("/edit") - 10));
    EXPECT_EQ(challan(copy)->i("created_by"), staff);
    EXPECT_EQ(challan(copy)->s("status"), "Open");
    // The original is DC/1/26-27; substr(5) drops "DC/1/" and leaves the year, so DC/2/26-27 is
    // expected.
    EXPECT_EQ(challan(copy)->s("challan_no"), "DC/2/" + challan(mine)->s("challan_no").substr(5));
    // The original's one item row was copied along with the header.
    EXPECT_EQ(count("SELECT COUNT(*) FROM delivery_challan_items WHERE challan_id = ?", {copy}), 1);
    EXPECT_EQ(s.get(loc)->status, 200);
    // The same post that got 403 on the owner's challan works on the staff member's own.
    EXPECT_EQ(s.post_form("/challans/" + std::to_string(copy) + "/status", {{"status", "Returned"}})->status, 302);
    EXPECT_EQ(challan(copy)->s("status"), "Returned");

    // An accountant may convert but not delete; the admin deletes a billed
    // challan and its invoice stays.
    auto a = as(accountant, company);
    EXPECT_EQ(a.post_form("/challans/" + std::to_string(mine) + "/delete", {})->status, 403);
    EXPECT_EQ(a.post_form("/challans/" + std::to_string(mine) + "/convert", {})->status, 302);
    auto o = as(owner, company);
    r = o.post_form("/challans/" + std::to_string(mine) + "/delete", {});
    EXPECT_EQ(location(r), "/challans");
    EXPECT_FALSE(challan(mine));
    // The invoice made by the accountant's conversion outlives its challan.
    EXPECT_EQ(invoices(), 1);
}

// The caller is the owner of a company, so the refusals cannot come from a lack of role; what
// counts is the company the challan belongs to. The answer is 404, not 403.
TEST_F(Challans, AnotherCompanysChallanIsNotFound) {
    int64_t id = add();
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Second Traders");
    auto c = as(other_owner, other);
    const std::string base = "/challans/" + std::to_string(id);
    EXPECT_EQ(c.get(base)->status, 404);
    EXPECT_EQ(c.get(base + "/pdf")->status, 404);
    EXPECT_EQ(c.post_form(base + "/convert", {})->status, 404);
    EXPECT_EQ(c.post_form(base + "/delete", {})->status, 404);
    EXPECT_EQ(c.post_form(base + "/duplicate", {})->status, 404);
    EXPECT_TRUE(challan(id));
    // Still one challan: the duplicate request made no copy either.
    EXPECT_EQ(challans(), 1);
}

// Follows one challan from conversion to a deleted invoice: the values carried over, the locks
// while it is billed, and what opens again afterwards.
TEST_F(Challans, ConversionMakesADomesticInvoiceWithTheWorkedValues) {
    // A value that does not divide evenly: 100 for 3 kg.
    RowIn three{"Cotton yarn", "5205", "3", "kg", "100", "5"};
    // A free sample, whose unit price must come out as 0.
    RowIn zero{"Sample", "", "2", "pcs", "0", "0"};
    // The consignee state differs from the company's only in case and spaces.
    int64_t id = add(form({{"consignee_state", "  tamil NADU "}, {"consignee_gstin", "33AAACR5555B1Z2"}},
                          {three, zero}));
    auto c = as(owner, company);
    auto r = c.post_form("/challans/" + std::to_string(id) + "/convert", {});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(said_now(c), std::vector<std::string>{challans::kConverted});
    auto ch = challan(id);
    EXPECT_EQ(ch->s("status"), "Billed");
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(ch->i("invoice_id")));
    auto inv = srv().db()->query_one("SELECT * FROM invoices WHERE id = ?", {ch->i("invoice_id")});
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->s("invoice_type"), "domestic");
    EXPECT_EQ(inv->s("currency"), "INR");
    EXPECT_EQ(inv->s("bill_to_name"), "Ravi Dyeing");
    EXPECT_EQ(inv->s("bill_to_country"), "India");
    EXPECT_EQ(inv->s("bill_to_gst"), "33AAACR5555B1Z2");
    EXPECT_EQ(inv->s("vehicle_no"), "TN39AB1234");
    EXPECT_EQ(inv->s("dispatched_through"), "KPN Transports");
    EXPECT_EQ(inv->s("notes"), "Against delivery challan " + ch->s("challan_no") + " dated 2026-06-10.");
    // Checked by length alone, as the text is not known beforehand.
    EXPECT_EQ(inv->s("token").size(), 32u);
    EXPECT_EQ(inv->i("created_by"), owner);
    auto rows = srv().db()->query("SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY id", {inv->i("id")});
    ASSERT_EQ(rows.size(), 2u);
    // The taxable value stays the 100.00 that was typed. Working it back from the rounded price
    // would give 3 x 33.3333 = 99.9999.
    EXPECT_DOUBLE_EQ(rows[0].d("taxable_value"), 100.00);
    EXPECT_DOUBLE_EQ(rows[0].d("unit_price"), 33.3333);
    // GST of 5% on 100 is 5.00. Both parties are in the same state, so it is split in halves
    // between CGST and SGST, and IGST stays 0.
    EXPECT_DOUBLE_EQ(rows[0].d("cgst_amount"), 2.50);
    EXPECT_DOUBLE_EQ(rows[0].d("sgst_amount"), 2.50);
    EXPECT_DOUBLE_EQ(rows[0].d("igst_amount"), 0);
    EXPECT_TRUE(rows[0]["product_id"].is_null());
    EXPECT_DOUBLE_EQ(rows[1].d("unit_price"), 0);
    // Numbered in the domestic series; stock is not moved.
    EXPECT_EQ(inv->s("invoice_no").substr(0, 2), "1/");
    EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements"), 0);

    // A billed challan is neither converted again, nor edited, nor re-statused.
    r = c.post_form("/challans/" + std::to_string(id) + "/convert", {});
    // The second attempt is answered with a message and no new invoice; the count below confirms
    // it.
    EXPECT_EQ(said_now(c), std::vector<std::string>{challans::kAlreadyBilled});
    r = c.get("/challans/" + std::to_string(id) + "/edit");
    EXPECT_EQ(said_now(c), std::vector<std::string>{"This challan is already billed, so it can no longer be changed."});
    c.post_form("/challans/" + std::to_string(id) + "/status", {{"status", "Open"}});
    EXPECT_EQ(said_now(c), std::vector<std::string>{"This challan is billed. Delete the invoice first to change its status."});
    EXPECT_EQ(invoices(), 1);

    // Once the invoice is gone the status may change and it may be billed again.
    sql("DELETE FROM invoices WHERE id = ?", {inv->i("id")});
    // Deleting the invoice empties the link but leaves the status at Billed. It is the link that
    // holds the lock, so the status change below goes through although the challan still reads
    // Billed.
    EXPECT_EQ(challan(id)->s("status"), "Billed");
    EXPECT_TRUE(challan(id)->operator[]("invoice_id").is_null());
    c.post_form("/challans/" + std::to_string(id) + "/status", {{"status", "Open"}});
    EXPECT_EQ(said_now(c), std::vector<std::string>{"Challan marked Open."});
    // Billed cannot be chosen by hand, even for a challan that is free to change.
    EXPECT_EQ(c.post_form("/challans/" + std::to_string(id) + "/status", {{"status", "Billed"}})->status, 400);
}

TEST_F(Challans, AnInterStateConsigneeGetsIgst) {
    // Kerala differs from the company's Tamil Nadu, so the tax goes to IGST undivided: 18% of 1000
    // is 180.
    int64_t id = add(form({{"consignee_state", "Kerala"}}, {RowIn{"Cloth", "", "1", "m", "1000", "18"}}));
    auto c = as(owner, company);
    c.post_form("/challans/" + std::to_string(id) + "/convert", {});
    // No condition is needed: this test makes one invoice with one row.
    auto row = srv().db()->query_one("SELECT * FROM invoice_items");
    ASSERT_TRUE(row);
    EXPECT_DOUBLE_EQ(row->d("igst_amount"), 180);
    EXPECT_DOUBLE_EQ(row->d("cgst_amount"), 0);
    // The page's total with GST.
    sql("DELETE FROM invoices");
    auto page = c.get("/challans/" + std::to_string(id));
    // 1000 plus 180 of GST.
    EXPECT_NE(page->body.find("1,180.00"), std::string::npos);
}

// Four clients bill the same challan together. The rounds repeat the race with a new challan,
// since a single run might happen not to overlap.
TEST_F(Challans, TwoConversionsAtOnceMakeOneInvoice) {
    for (int round = 0; round < 3; ++round) {
        int64_t id = add();
        std::vector<TestClient> clients;
        for (int i = 0; i < 4; ++i) {
            clients.push_back(as(owner, company));
            // Fetches the form token now, so that the threads have just the conversion left to
            // send and meet more closely.
            clients.back().csrf();
        }
        std::vector<std::thread> threads;
        // Sized before the threads start, so each writes its own element and the vector never
        // moves under them.
        std::vector<int> statuses(clients.size());
        for (size_t i = 0; i < clients.size(); ++i)
            threads.emplace_back([&, i] {
                auto r = clients[i].post_form("/challans/" + std::to_string(id) + "/convert", {});
                // No answer is recorded as 0, which fails the check for 302 below.
                statuses[i] = r ? r->status : 0;
            });
        for (auto& t : threads) t.join();
        // The clients that come too late are redirected as well, not shown an error, so the status
        // does not tell who won.
        for (int s : statuses) EXPECT_EQ(s, 302);
        // The count grows by one a round, not by four.
        EXPECT_EQ(invoices(), round + 1);
        // The challan must point at an invoice that exists.
        EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE id = ?", {challan(id)->i("invoice_id")}), 1);
    }
}

// Six automatic numbers are asked for at once, by owner and staff in turn. The company has no
// short name here, so the numbers have the form DC/1/26-27.
TEST_F(Challans, NewChallansSavedAtOnceGetDistinctNumbers) {
    std::vector<TestClient> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(as(i % 2 ? staff : owner, company));
        clients.back().csrf();
    }
    std::vector<std::thread> threads;
    for (auto& c : clients)
        threads.emplace_back([&c] { c.post_form("/challans/new", ChallanTest::form()); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(challans(), 6);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT challan_no) FROM delivery_challans"), 6);
    // The fourth character is the counter as long as it has one digit: "DC/6/26-27" gives 6. Six
    // different numbers with 6 as the highest means that none was skipped.
    EXPECT_EQ(count("SELECT MAX(CAST(substr(challan_no, 4, 1) AS INTEGER)) FROM delivery_challans"), 6);
}

// All four spellings stand for number 7 of the same series. They differ as text, so a plain
// comparison of what was typed would let all of them in.
TEST_F(Challans, OneNumberTypedFourWaysAtOnceIsSavedOnce) {
    const std::vector<std::string> spellings = {"AB/DC/7/26-27", "ab/dc/07/26-27", "Ab/Dc/007/26-27", "AB/DC/0007/26-27"};
    std::vector<TestClient> clients;
    for (size_t i = 0; i < spellings.size(); ++i) {
        clients.push_back(as(owner, company));
        clients.back().csrf();
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i)
        threads.emplace_back([&, i] { clients[i].post_form("/challans/new", form({{"challan_no", spellings[i]}})); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(challans(), 1);
    // One row in all: the three refused challans left no item rows behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM delivery_challan_items"), 1);
}

TEST_F(Challans, EditingRewritesTheRowsAndKeepsTheNumberWhenLeftEmpty) {
    int64_t id = add();
    const std::string number = challan(id)->s("challan_no");
    auto c = as(owner, company);
    RowIn a{"Dyed yarn", "5206", "5", "kg", "400", "12"};
    // The form sends an empty challan_no, which means an automatic number for a new challan but
    // here keeps the one it has.
    auto r = c.post_form("/challans/" + std::to_string(id) + "/edit",
                         form({{"consignee_name", "Ravi Dyeing Works"}}, {a, a}));
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(said_now(c), std::vector<std::string>{challans::kSaved});
    EXPECT_EQ(challan(id)->s("challan_no"), number);
    EXPECT_EQ(challan(id)->s("consignee_name"), "Ravi Dyeing Works");
    // Two, not three: the row saved at first was replaced, not added to.
    EXPECT_EQ(count("SELECT COUNT(*) FROM delivery_challan_items WHERE challan_id = ?", {id}), 2);
    // Another challan's number is refused and the rows stay as they were.
    int64_t other = add();
    // Three rows are sent with a number that is taken, so a row count other than 1 below would
    // show that the rows were written before the refusal.
    r = c.post_form("/challans/" + std::to_string(other) + "/edit", form({{"challan_no", number}}, {a, a, a}));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(said_text(c, r), "[Challan number " + number + " is already used.]");
    EXPECT_EQ(count("SELECT COUNT(*) FROM delivery_challan_items WHERE challan_id = ?", {other}), 1);
}

TEST_F(Challans, TheNewFormStartsFromTheCompanyAndSuggestsTheNextNumber) {
    // Sets the domestic short name and leaves the export one empty; the suggestion then starts
    // with the domestic one.
    sql("UPDATE companies SET domestic_short_name = 'AT', gst_pin = '641601' WHERE id = ?", {company});
    auto c = as(staff, company);
    auto r = c.get("/challans/new");
    ASSERT_EQ(r->status, 200);
    // The search stops before the year, because that part depends on the day the test runs.
    EXPECT_NE(r->body.find("placeholder=\"AT/DC/1/"), std::string::npos);
    // Address and location, both set in SetUp, joined by a comma.
    EXPECT_NE(r->body.find(">12 Mill Road, Tiruppur</textarea>"), std::string::npos);
    EXPECT_NE(r->body.find("value=\"641601\""), std::string::npos);
    EXPECT_NE(r->body.find("<option value=\"Supply on approval\" selected>"), std::string::npos);
}

TEST_F(Challans, AChallanWithoutRowsIsNotConverted) {
    int64_t id = add();
    // Done in the database because the form refuses a challan without items.
    sql("DELETE FROM delivery_challan_items WHERE challan_id = ?", {id});
    auto c = as(owner, company);
    auto r = c.post_form("/challans/" + std::to_string(id) + "/convert", {});
    EXPECT_EQ(r->status, 400);
    EXPECT_NE(r->body.find(challans::kNoItems), std::string::npos);
    EXPECT_EQ(invoices(), 0);
    EXPECT_EQ(challan(id)->s("status"), "Open");
    // The refusal comes before a bill number is drawn, so the invoice series gets no gap.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_sequences"), 0);
}

TEST_F(Challans, TheListSearchesAndFilters) {
    // The two differ in name and month, so each filter can pick one and leave out the other.
    int64_t a = add(form({{"consignee_name", "Ravi Dyeing"}, {"challan_date", "2026-06-01"}}));
    int64_t b = add(form({{"consignee_name", "Meena Weaving"}, {"challan_date", "2026-07-01"}}));
    auto c = as(staff, company);
    struct Case {
        std::string query;
        std::vector<int64_t> shown, hidden;
    };
    // The search ignores case, and %20%20 shows that a double space matches a single one. Both
    // challans are Open, so Returned shows none. An unknown status or an unreadable date is
    // ignored, not refused, and the full list appears.
    for (const Case& k : std::vector<Case>{{"?q=meena", {b}, {a}},
                                           {"?q=RAVI%20%20dyeing", {a}, {b}},
                                           {"?from=2026-06-15", {b}, {a}},
                                           {"?to=2026-06-15", {a}, {b}},
                                           {"?status=Returned", {}, {a, b}},
                                           {"?status=nonsense&from=bad", {a, b}, {}}}) {
        auto r = c.get("/challans" + k.query);
        ASSERT_EQ(r->status, 200);
        // The closing quote belongs to the search: without it, the link for id 1 would also be
        // found in that of id 12.
        for (auto id : k.shown)
            EXPECT_NE(r->body.find("href=\"/challans/" + std::to_string(id) + "\""), std::string::npos) << k.query;
        for (auto id : k.hidden)
            EXPECT_EQ(r->body.find("href=\"/challans/" + std::to_string(id) + "\""), std::string::npos) << k.query;
    }
}

TEST_F(Challans, ThePdfHasOnePagePerChosenCopy) {
    int64_t id = add();
    auto c = as(owner, company);
    struct Case {
        std::string copies;
        int pages;
        std::vector<std::string> labels;
    };
    // Names that are not known are dropped. If none is left, or none was given, all three copies
    // are printed: "triplicate,nonsense" gives 1 page and "nonsense" gives 3.
    for (const Case& k : std::vector<Case>{
             {"", 3, {"ORIGINAL for Consignee", "DUPLICATE for Transporter", "TRIPLICATE for Consignor"}},
             {"?copies=duplicate", 1, {"DUPLICATE for Transporter"}},
             {"?copies=triplicate,nonsense", 1, {"TRIPLICATE"}},
             {"?copies=nonsense", 3, {"ORIGINAL"}},
             {"?copies=triplicate,original", 2, {"ORIGINAL"}}}) {
        auto r = c.get("/challans/" + std::to_string(id) + "/pdf" + k.copies);
        ASSERT_EQ(r->status, 200) << k.copies;
        test::PdfFile pdf(r->body);
        EXPECT_TRUE(pdf.qpdf_ok());
        EXPECT_EQ(pdf.pages(), k.pages) << k.copies;
        std::string text = pdf.text();
        for (const auto& l : k.labels) EXPECT_NE(text.find(l), std::string::npos) << k.copies << " " << l;
        EXPECT_NE(text.find("DELIVERY CHALLAN"), std::string::npos);
    }
    // The page's tick boxes send one argument per box.
    auto r = c.get("/challans/" + std::to_string(id) + "/pdf?copies=original&copies=duplicate");
    // Repeated arguments add up just as a list with commas does; reading the first alone would
    // give one page.
    EXPECT_EQ(test::PdfFile(r->body).pages(), 2);
}

}  // namespace
}  // namespace vl
