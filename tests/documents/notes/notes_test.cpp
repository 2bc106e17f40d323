// GST credit and debit notes through the real server: numbering, the form's
// refusals, the GST split, the return allowance against the amended bill
// (also for two returns saved at once), stock for returns, the list's
// search, the page, the PDF and delete.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/documents/invoices/invoice_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using nlohmann::json;

using test::has;

// One item row as posted. Every field is text, so a case can send what a browser could, such as
// "two" or an empty quantity. The rows are built by position: the fifth value is the product id,
// and hsn and unit stay last because the cases leave them at their defaults.
struct Line {
    std::string description, quantity, rate, gst_rate = "0", product_id, hsn = "6205", unit = "pcs";
};

// Saves go through the server as form posts, and the results are read back from the database. An
// accepted save answers 302 to the new note's page; a refused one answers 200 with the form and a
// message, so the tests check the status and the said text together.
class Notes : public test::InvoiceTest {
protected:
    // The posted form of a note; every list as long as the lines.
    httplib::Params form(const std::string& type, const std::string& side, const std::string& reason,
                         const std::string& source, const std::vector<Line>& lines, const std::string& date = "2026-06-10",
                         const std::string& number = "", const std::string& party = "Meena Stores",
                         const std::string& state = "Karnataka", const std::string& gstin = "") {
        // An empty source means a note against no bill, and an empty note_no asks the server for
        // the next automatic number. The party defaults to Karnataka, which is outside the
        // company's state, so a note made with the defaults carries IGST.
        httplib::Params p{{"note_type", type}, {"side", side},         {"reason", reason},
                          {"source", source},  {"note_date", date},    {"note_no", number},
                          {"party_name", party}, {"party_state", state}, {"party_gstin", gstin},
                          {"party_address", "4 Market Street"}, {"notes", ""}};
        // Params is a multimap that keeps equal keys in insertion order, so the nth description
        // belongs with the nth quantity, rate and so on. Each line must therefore post all seven
        // keys, even empty ones; leaving one out would shift the later lines or make the lists
        // unequal.
        for (const auto& l : lines) {
            p.emplace("description", l.description);
            p.emplace("hsn_code", l.hsn);
            p.emplace("quantity", l.quantity);
            p.emplace("unit", l.unit);
            p.emplace("rate", l.rate);
            p.emplace("gst_rate", l.gst_rate);
            p.emplace("product_id", l.product_id);
        }
        return p;
    }
    httplib::Result save(test::TestClient& c, const httplib::Params& p) { return c.post_form("/notes/new", p); }
    // Counts the notes of all companies, so a test with two companies sees both.
    int64_t notes() { return count("SELECT COUNT(*) FROM gst_notes"); }
    // The highest id stands for the note just saved, and 0 for an empty table. It fits only where
    // saves come one after another.
    int64_t last_note() { return count("SELECT COALESCE(MAX(id), 0) FROM gst_notes"); }
    std::string number_of(int64_t nid) {
        return srv().db()->scalar("SELECT note_no FROM gst_notes WHERE id = ?", {nid}).as_text();
    }
    // Writes a note straight into the table, past the form's checks, so a test can plant numbers
    // such as "CN/x/26-27". It has no item lines and moves no stock. The commit makes it visible
    // to the server's own connections before the next request.
    void raw_note(const std::string& type, const std::string& side, const std::string& number,
                  const std::string& date = "2026-05-01") {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO gst_notes (company_id, note_type, side, note_no, note_date, party_name) VALUES (?, ?, "
                   "?, ?, ?, 'X')",
                   {company, type, side, number, date});
        tx.commit();
    }
    // A rupee invoice of 10 shirts at 100 with 5% GST, linked to a product when given.
    int64_t shirts_invoice(std::optional<int64_t> product = std::nullopt) {
        // 10 x 100 = 1000 taxable, and 5% of that is 50 IGST. With a product given, the invoice
        // also takes 10 out of its stock; without one, stock is untouched. The tests know this
        // bill by the number TN/7/26-27.
        auto n = domestic_invoice();
        n.goods = {{.description = "Cotton shirts", .quantity = 10, .unit_price = 100, .taxable = 1000, .igst = 50,
                    .gst_rate = 5, .product = product}};
        return add_invoice(n);
    }
};

// The next number is one above the highest already used by the same type in the same financial
// year, whichever side used it.
TEST_F(Notes, AutomaticNumbersCountPerTypeAndFinancialYear) {
    // Of these four, 3 and 7 count for credit notes of 26-27, the 7 although it is in lower case
    // and on the purchase side. "x" is not a number and 99 belongs to the year before, so the
    // first automatic credit note is 8.
    raw_note("credit", "sales", "CN/3/26-27");
    raw_note("credit", "purchase", "cn/7/26-27");
    raw_note("credit", "sales", "CN/x/26-27");
    raw_note("credit", "sales", "CN/99/25-26");
    auto cl = as(owner, company);
    struct Case {
        std::string type, side, date, want;
    };
    // The order matters, since each saved note moves the counter for the next. The dates sit on
    // the edges of the financial year: 31 March 2027 is still 26-27 and gives CN/9, while 1 April
    // 2027 opens 27-28 at 1. DN/2 has an earlier date than DN/1, because numbers follow the order
    // of saving and not the note dates.
    const Case cases[] = {
        {"credit", "sales", "2026-06-10", "CN/8/26-27"},
        {"debit", "sales", "2026-06-10", "DN/1/26-27"},
        {"credit", "purchase", "2027-03-31", "CN/9/26-27"},  // the two sides share one counter
        {"credit", "sales", "2027-04-01", "CN/1/27-28"},
        {"debit", "purchase", "2026-04-01", "DN/2/26-27"},
    };
    for (const auto& k : cases) {
        const std::string reason = k.side == "sales" ? "Rate difference" : "Rate difference";
        auto r = save(cl, form(k.type, k.side, reason, "", {{"Freight difference", "1", "50"}}, k.date));
        ASSERT_EQ(r->status, 302) << k.want << ": " << said_text(cl, r);
        EXPECT_EQ(number_of(last_note()), k.want);
        EXPECT_TRUE(said(cl, r, k.type == "debit" ? "Debit note saved." : "Credit note saved.")) << said_text(cl, r);
        EXPECT_EQ(location(r), "/notes/" + std::to_string(last_note()));
    }
    // With a short name on a series, the number starts with it.
    {
        // The block commits and gives up its connection before the next save, so the server reads
        // the new short name.
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET domestic_short_name = 'ABC' WHERE id = ?", {company});
        tx.commit();
    }
    // The prefixed series counts on its own: it starts at 1 although CN/9/26-27 is already taken
    // without the prefix. The second save shows that prefixed numbers are found again and counted
    // on to 2.
    save(cl, form("credit", "sales", "Other", "", {{"Discount", "1", "10"}}));
    EXPECT_EQ(number_of(last_note()), "ABC/CN/1/26-27");
    save(cl, form("credit", "sales", "Other", "", {{"Discount", "1", "10"}}));
    EXPECT_EQ(number_of(last_note()), "ABC/CN/2/26-27");
}

// A typed number has to be unique within its side, ignoring case: MY/1 may stand once on sales and
// once on purchase, but "my/1" is then refused on sales. The accountant does the saving here, so
// the right to save is not the owner's alone.
TEST_F(Notes, TypedNumberIsUsedOncePerSide) {
    auto cl = as(accountant, company);
    auto lines = std::vector<Line>{{"Discount", "1", "10"}};
    EXPECT_EQ(save(cl, form("credit", "sales", "Other", "", lines, "2026-06-10", "MY/1"))->status, 302);
    EXPECT_EQ(save(cl, form("credit", "purchase", "Other", "", lines, "2026-06-10", "MY/1"))->status, 302);
    EXPECT_EQ(notes(), 2);
    auto r = save(cl, form("credit", "sales", "Other", "", lines, "2026-06-10", "my/1"));
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(said(cl, r, "Note number my/1 is already used.")) << said_text(cl, r);
    r = save(cl, form("credit", "sales", "Other", "", lines, "2026-06-10", "MY #2"));
    EXPECT_TRUE(said(cl, r, "A note number may use only letters, numbers and / - _ . (up to 80 characters)."));
    EXPECT_EQ(notes(), 2);
}

TEST_F(Notes, EveryRefusalKeepsTheFormAndWritesNothing) {
    // The invoice on the next line names no product, so it leaves these 5 in stock. The last case
    // depends on that: it returns 6 and must be told that 5 are available.
    int64_t shirts = add_product("Cotton shirts", 5);
    int64_t iid = shirts_invoice();
    auto cl = as(owner, company);
    const std::string src = "invoice:" + std::to_string(iid);
    struct Case {
        httplib::Params p;
        std::string said;
    };
    auto ok_line = std::vector<Line>{{"Discount", "1", "10"}};
    // The old value has to be erased first, because emplace on a multimap would add a second value
    // beside it. The form is taken by value, so base stays as it was for the next case.
    auto with = [&](httplib::Params p, const std::string& key, const std::string& value) {
        p.erase(key);
        p.emplace(key, value);
        return p;
    };
    // Removes every value of the key. Without hsn_code the item lists no longer have equal
    // lengths, which the server must refuse rather than pair up wrongly.
    auto without = [](httplib::Params p, const std::string& key) {
        p.erase(key);
        return p;
    };
    // This form would save as it stands, so each case built from it is refused for its one changed
    // field.
    auto base = form("credit", "sales", "Other", "", ok_line);
    // Several cases sit on an edge. "Purchase return" and purchase_entry:1 are refused because the
    // note is on the sales side. A quantity of 0.0001 counts as zero. 21 lines of 1000000 x 5000
    // come to 105,000,000,000, shown with Indian grouping as 1,05,00,00,00,000.00. A line with
    // only the default HSN, unit and GST % counts as empty, so it gives "Add at least one item"
    // and not the missing description message.
    const Case cases[] = {
        {with(base, "note_type", "refund"), "Choose a credit or debit note, and sales or purchase."},
        {with(base, "side", "both"), "Choose a credit or debit note, and sales or purchase."},
        {with(base, "note_date", "10/06/2026"), "Enter a valid note date."},
        {with(base, "reason", "Purchase return"), "Choose a reason."},
        {with(base, "source", "purchase_entry:1"), "Choose the original bill from the list."},
        {with(base, "source", "invoice:x"), "Choose the original bill from the list."},
        {with(base, "source", "invoice:987654"), "The original bill was not found."},
        {with(base, "party_name", "   "), "Enter the customer or supplier name."},
        {with(base, "party_gstin", "33ABC"), "GSTIN must be a valid 15-character GST number, or left blank."},
        {form("credit", "sales", "Other", "", {{"", "2", "10"}}), "Every item line needs a description."},
        {form("credit", "sales", "Other", "", {{"Discount", "two", "10"}}), "Quantity must be a number."},
        {form("credit", "sales", "Other", "", {{"Discount", "0", "10"}}), "Quantity must be more than zero."},
        {form("credit", "sales", "Other", "", {{"Discount", "-1", "10"}}), "Quantity must be more than zero."},
        {form("credit", "sales", "Other", "", {{"Discount", "0.0001", "10"}}), "Quantity must be more than zero."},
        {form("credit", "sales", "Other", "", std::vector<Line>(21, Line{"Discount", "1000000", "5000"})),
         "The note total 1,05,00,00,00,000.00 is too large. Please check the quantities and rates."},
        {with(base, "note_no", "."), "A number needs at least one letter or digit (A-Z, 0-9), so that its PDF can be named."},
        {form("credit", "sales", "Other", "", {{"Discount", "1", "ten"}}), "Rate must be a number."},
        {form("credit", "sales", "Other", "", {{"Discount", "1", "-10"}}), "Rate must be zero or more."},
        {form("credit", "sales", "Other", "", {{"Discount", "1", "10", "x"}}), "GST % must be a number."},
        {form("credit", "sales", "Other", "", {{"Discount", "1", "10", "-5"}}), "GST % must be zero or more."},
        {form("credit", "sales", "Other", "", {{"Discount", "1", "10", "101"}}), "GST % must be between 0 and 100."},
        {form("credit", "sales", "Other", "", {{"Discount", "1", "10", "5", "987654"}}),
         "The selected product no longer exists."},
        {form("credit", "sales", "Other", "", {{"", "", ""}}), "Add at least one item to the note."},
        {without(base, "hsn_code"), "The item lines are incomplete. Reload the page and try again."},
        // A purchase return may not take a product below zero stock.
        {form("debit", "purchase", "Purchase return", "", {{"Cotton shirts", "6", "100", "0", std::to_string(shirts)}}),
         "Not enough stock for Cotton shirts. Available: 5 pcs."},
    };
    // The counts must still be zero after every case, so a note, item or stock movement left
    // behind by a refusal fails at the case that wrote it. The items and movements are counted
    // too, since a half-undone save could leave them without a note.
    for (const auto& k : cases) {
        auto r = save(cl, k.p);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << k.said;
        EXPECT_TRUE(said(cl, r, k.said)) << k.said << " / " << said_text(cl, r);
        EXPECT_TRUE(has(r, "name=\"party_name\"")) << k.said;  // the form again
        EXPECT_EQ(notes(), 0) << k.said;
        EXPECT_EQ(count("SELECT COUNT(*) FROM gst_note_items"), 0);
        EXPECT_EQ(count("SELECT COUNT(*) FROM stock_movements WHERE source_type = 'gst_note'"), 0);
    }
    // The refused form keeps what was typed.
    auto r = save(cl, form("credit", "sales", "Other", src, {{"Special discount", "0", "10"}}, "2026-06-10", "",
                           "Typed Party Name"));
    // Only the quantity of 0 refuses this form. The page must bring back both the party's name and
    // the item line, so the user does not have to type them again.
    EXPECT_TRUE(has(r, "Typed Party Name"));
    EXPECT_TRUE(has(r, "Special discount"));
}

// A party in the company's own state gets CGST and SGST in halves; a party in another state gets
// the whole tax as IGST. The state is compared without case, and when it is blank the first two
// digits of the GSTIN decide: 33 is Tamil Nadu, 29 is Karnataka.
TEST_F(Notes, TaxIsSplitWithinTheStateAndCommasAreRead) {
    auto cl = as(owner, company);
    struct Case {
        std::string state, gstin, quantity, rate, gst;
        double taxable, cgst, sgst, igst;
    };
    // The amounts are rounded to paise step by step. 5 at 5% is 0.25; half is 0.125, which becomes
    // 0.12, and SGST takes the remaining 0.13 so that the two still add up to 0.25. 3 x 33.333 =
    // 99.999 becomes 100 before tax, so 12% is 6 + 6. 2 x 10.005 = 20.01, and 5% of it, 1.0005,
    // becomes 1.
    const Case cases[] = {
        {"", "33AAACA1234A1Z5", "1", "5", "5", 5, 0.12, 0.13, 0},      // 0.25 split: ties go to even
        {"Tamil Nadu", "", "1,000", "2", "18", 2000, 180, 180, 0},
        {"tamil nadu", "", "3", "33.333", "12", 100, 6, 6, 0},
        {"Karnataka", "", "2", "10.005", "5", 20.01, 0, 0, 1},
        {"", "29AABCM5678B1Z2", "1", "100", "5", 100, 0, 0, 5},
    };
    for (const auto& k : cases) {
        auto r = save(cl, form("debit", "sales", "Rate difference", "", {{"Rate change", k.quantity, k.rate, k.gst}},
                               "2026-06-10", "", "Meena Stores", k.state, k.gstin));
        ASSERT_EQ(r->status, 302) << k.quantity << said_text(cl, r);
        // Each note here has a single line, so one row is the whole note.
        auto item = srv().db()->query_one("SELECT * FROM gst_note_items WHERE note_id = ?", {last_note()});
        ASSERT_TRUE(item);
        EXPECT_DOUBLE_EQ(item->d("taxable"), k.taxable) << k.quantity;
        EXPECT_DOUBLE_EQ(item->d("cgst"), k.cgst) << k.quantity;
        EXPECT_DOUBLE_EQ(item->d("sgst"), k.sgst) << k.quantity;
        EXPECT_DOUBLE_EQ(item->d("igst"), k.igst) << k.quantity;
    }
    // The five notes were saved in a row, so the last id less 3 is the second case, whose quantity
    // was typed as "1,000". It must be stored as 1000 and not cut off at the comma.
    EXPECT_DOUBLE_EQ(srv().db()->scalar("SELECT quantity FROM gst_note_items WHERE note_id = ?", {last_note() - 3})
                         .as_double(),
                     1000);
}

TEST_F(Notes, ReturnsStayWithinWhatWasBilled) {
    int64_t iid = shirts_invoice();
    auto cl = as(owner, company);
    const std::string src = "invoice:" + std::to_string(iid);
    ASSERT_EQ(save(cl, form("credit", "sales", "Sales return", src, {{"Cotton shirts", "4", "100", "5"}}))->status, 302);
    // A rate difference against the same bill is not limited and does not count.
    ASSERT_EQ(save(cl, form("debit", "sales", "Rate difference", src, {{"Cotton shirts", "50", "1"}}))->status, 302);
    // Two notes stand at this point: the return of 4, which leaves 6 of the 10 billed, and the
    // rate difference, whose 50 must not be taken off the allowance.
    const int64_t before = notes();

    // 6.5 is just over the 6 left. The message gives what remains and the bill's own number.
    auto r = save(cl, form("credit", "sales", "Sales return", src, {{"Cotton shirts", "6.5", "100", "5"}}));
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(said(cl, r, "Cotton shirts: only 6 can still be returned against TN/7/26-27.")) << said_text(cl, r);
    EXPECT_EQ(notes(), before);
    // Split over two lines of one note, case ignored: the sum counts.
    r = save(cl, form("credit", "sales", "Sales return", src,
                      {{"Cotton shirts", "3", "100", "5"}, {"COTTON SHIRTS", "3.5", "100", "5"}}));
    // 3 + 3.5 = 6.5 is over 6 although each line alone would fit. The message names the line that
    // went over, in the spelling typed there.
    EXPECT_TRUE(said(cl, r, "COTTON SHIRTS: only 6 can still be returned against TN/7/26-27.")) << said_text(cl, r);
    // A description on neither the bill nor an earlier return is not limited.
    r = save(cl, form("credit", "sales", "Sales return", src, {{"Packing charges", "99", "1"}}));
    EXPECT_EQ(r->status, 302) << said_text(cl, r);

    // Exactly what is left may be returned: 4 + 6 = 10, the whole bill.
    r = save(cl, form("credit", "sales", "Sales return", src, {{"Cotton shirts", "6", "100", "5"}}));
    EXPECT_EQ(r->status, 302) << said_text(cl, r);
    // The reason sets the limit, not the note's type: a debit note for a sales return is checked
    // as well. With nothing left, even 0.001 is refused.
    r = save(cl, form("debit", "sales", "Sales return", src, {{"Cotton shirts", "0.001", "100", "5"}}));
    EXPECT_TRUE(said(cl, r, "Cotton shirts: only 0 can still be returned against TN/7/26-27.")) << said_text(cl, r);
    // The two added are the packing charges and the return of 6; the refused saves left nothing.
    EXPECT_EQ(notes(), before + 2);
}

// Two returns of the last billed units saved at the same moment from two
// clients: the allowance is read and the note written under one write lock,
// so one saves and the other is refused.
TEST_F(Notes, TwoReturnsAtOnceNeverReturnMoreThanWasBilled) {
    // The opening stock is large enough for all four invoices, so a lack of stock cannot disturb
    // the outcome.
    int64_t shirts = add_product("Cotton shirts", 100);
    // The timing of two threads differs from run to run, so the race is repeated, each time
    // against a new invoice with its own number and its full allowance.
    for (int round = 0; round < 4; ++round) {
        auto n = domestic_invoice();
        n.no = "TN/R" + std::to_string(round);
        // Each client will return all 3 units, so the two saves can never both fit.
        n.goods = {{.description = "Cotton shirts", .quantity = 3, .unit_price = 100, .taxable = 300,
                    .gst_rate = 0, .product = shirts}};
        int64_t iid = add_invoice(n);
        const std::string src = "invoice:" + std::to_string(iid);
        auto a = as(owner, company), b = as(accountant, company);
        // Both clients fetch their form token before the threads start. Otherwise that extra
        // request would fall inside the race and could pull the two posts apart.
        a.csrf();
        b.csrf();
        auto p = form("credit", "sales", "Sales return", src, {{"Cotton shirts", "3", "100"}});
        // A simple starting gate: each thread counts itself in and waits until both are there, so
        // the two posts leave as close together as possible.
        std::atomic<int> ready{0};
        // Each thread fills only its own slot, and the slots are read only after both joins, so
        // they need no lock.
        std::optional<httplib::Result> ra, rb;
        auto go = [&](test::TestClient& c, std::optional<httplib::Result>& out) {
            ++ready;
            while (ready < 2) std::this_thread::yield();
            out.emplace(save(c, p));
        };
        std::thread ta(go, std::ref(a), std::ref(ra)), tb(go, std::ref(b), std::ref(rb));
        ta.join();
        tb.join();
        ASSERT_TRUE(*ra && *rb);
        // Either client may win, so the test asks for exactly one 302 and not for a certain one.
        EXPECT_EQ(int((*ra)->status == 302) + int((*rb)->status == 302), 1) << round;
        EXPECT_EQ(count("SELECT COUNT(*) FROM gst_notes WHERE source_id = ?", {iid}), 1);
        // The quantities are summed as well as the notes counted: the 3 billed units must have
        // come back once, not 6.
        EXPECT_DOUBLE_EQ(srv().db()
                             ->scalar("SELECT TOTAL(it.quantity) FROM gst_note_items it JOIN gst_notes n ON n.id = "
                                      "it.note_id WHERE n.source_id = ?",
                                      {iid})
                             .as_double(),
                         3);
    }
    // Every invoice took 3 out and every saved return brought 3 back.
    EXPECT_DOUBLE_EQ(on_hand(shirts), 100 - 12 + 12);
}

// A note against an export invoice takes the currency, the exchange rate and the export mark from
// the bill, none of which the form posts.
TEST_F(Notes, ExportInvoiceNoteKeepsRateCurrencyAndIgst) {
    int64_t iid = add_invoice(export_invoice());
    auto cl = as(owner, company);
    const std::string src = "invoice:" + std::to_string(iid);
    // The party's state is given as Tamil Nadu on purpose. For a domestic note that would split
    // the tax into CGST and SGST, but an export stays under IGST: 10 x 10.5 = 105, and 5% is 5.25.
    auto r = save(cl, form("credit", "sales", "Sales return", src, {{"Cotton shirts", "10", "10.5", "5"}}, "2026-06-10",
                           "", "Meena Stores", "Tamil Nadu"));
    ASSERT_EQ(r->status, 302) << said_text(cl, r);
    auto note = srv().db()->query_one("SELECT * FROM gst_notes WHERE id = ?", {last_note()});
    EXPECT_EQ(note->s("currency"), "USD");
    EXPECT_DOUBLE_EQ(note->d("exchange_rate"), 83.25);
    EXPECT_EQ(note->i("export_note"), 1);
    EXPECT_EQ(note->s("original_no"), "EXP/1/26-27");
    auto item = srv().db()->query_one("SELECT * FROM gst_note_items WHERE note_id = ?", {last_note()});
    EXPECT_DOUBLE_EQ(item->d("igst"), 5.25);
    EXPECT_DOUBLE_EQ(item->d("cgst"), 0);

    auto no_rate = export_invoice();
    no_rate.no = "EXP/2/26-27";
    int64_t bare = add_invoice(no_rate);
    {
        auto d = srv().db();
        Transaction tx(*d);
        // The rate is cleared in the table after the invoice has been added, to get a foreign
        // currency bill with no rate. A note against it must be refused, as it would have no rate
        // to take over.
        d->execute("UPDATE invoices SET exchange_rate = NULL WHERE id = ?", {bare});
        tx.commit();
    }
    r = save(cl, form("credit", "sales", "Sales return", "invoice:" + std::to_string(bare),
                      {{"Cotton shirts", "1", "10.5"}}));
    EXPECT_TRUE(said(cl, r, "The original bill has no saved exchange rate. Save one on the invoice first."))
        << said_text(cl, r);

    // The form's script reads the same bill as JSON.
    auto j = json::parse(cl.get("/notes/source?source=" + src)->body);
    EXPECT_EQ(j["number"], "EXP/1/26-27");
    EXPECT_EQ(j["export"], true);
    EXPECT_EQ(j["party"]["name"], "Meena Stores");
    ASSERT_EQ(j["items"].size(), 2u);
    EXPECT_EQ(j["items"][1]["description"], "Linen scarves");
    EXPECT_DOUBLE_EQ(j["items"][1]["rate"].get<double>(), 9.225);
    // A bill that does not exist and a kind of document that cannot be amended both answer 404.
    EXPECT_EQ(cl.get("/notes/source?source=invoice:987654")->status, 404);
    EXPECT_EQ(cl.get("/notes/source?source=quotation:1")->status, 404);
    // The new-note form starts from the bill.
    auto page = cl.get("/notes/new?source=" + src);
    EXPECT_TRUE(has(page, "value=\"Linen scarves\""));
    EXPECT_TRUE(has(page, "value=\"9.225\""));
}

TEST_F(Notes, ReturnsMoveStockAndDeleteTakesItBack) {
    // The invoice on the next line sells all 10, so stock starts at 0 and each later figure shows
    // the notes' own movements.
    int64_t shirts = add_product("Cotton shirts", 10);
    int64_t iid = shirts_invoice(shirts);
    EXPECT_DOUBLE_EQ(on_hand(shirts), 0);
    auto cl = as(owner, company);
    const std::string src = "invoice:" + std::to_string(iid);
    // The product comes from the bill's line of the same description.
    ASSERT_EQ(save(cl, form("credit", "sales", "Sales return", src, {{"cotton shirts", "4", "100", "5"}}))->status, 302);
    const int64_t credit = last_note();
    EXPECT_DOUBLE_EQ(on_hand(shirts), 4);
    ASSERT_EQ(save(cl, form("debit", "sales", "Sales return", src, {{"Cotton shirts", "1", "100", "5"}}))->status, 302);
    EXPECT_DOUBLE_EQ(on_hand(shirts), 4);  // a debit note moves no stock
    // A purchase return takes stock out.
    {
        auto d = srv().db();
        Transaction tx(*d);
        // Raising the opening stock from 10 to 20 lifts the 4 on hand to 14, enough for the
        // purchase return below.
        d->execute("UPDATE products SET opening_stock = 20 WHERE id = ?", {shirts});
        tx.commit();
    }
    // This note has neither a bill nor a product id, yet stock falls: the product is found by the
    // line's description. 20 opening - 10 sold + 4 returned - 2 sent back = 12.
    ASSERT_EQ(save(cl, form("debit", "purchase", "Purchase return", "", {{"Cotton shirts", "2", "90"}}))->status, 302);
    EXPECT_DOUBLE_EQ(on_hand(shirts), 12);

    // Only the admin deletes; the note's movements go with it.
    auto acct = as(accountant, company);
    // The accountant may save notes but not delete them. The refusal comes first, while the note
    // still exists, so it is about the role and not about a missing note.
    EXPECT_EQ(acct.post_form("/notes/" + std::to_string(credit) + "/delete", {})->status, 403);
    auto r = cl.post_form("/notes/" + std::to_string(credit) + "/delete", {});
    EXPECT_EQ(location(r), "/notes");
    EXPECT_TRUE(said(cl, r, "Note deleted."));
    // Deleting the credit note takes back the 4 it had returned, 12 - 4 = 8. The purchase return's
    // movement stays.
    EXPECT_DOUBLE_EQ(on_hand(shirts), 8);
    EXPECT_EQ(count("SELECT COUNT(*) FROM gst_note_items WHERE note_id = ?", {credit}), 0);
}

// A sales bill and a purchase entry amended the same way: the party and the
// lines come from the bill, returns stay within it, and a purchase return
// takes its goods out of stock.
TEST_F(Notes, SalesBillsAndPurchaseEntriesAreAmendedToo) {
    // The bill and the purchase below are inserted as plain rows, which move no stock, so the
    // count stays at 50 until the first note is saved.
    int64_t towels = add_product("Bath towels", 50);
    int64_t sb = 0, pe = 0;
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO customers (company_id, name) VALUES (?, 'Ravi Stores')", {company});
        // Each id is read right after its own insert, since the next insert on this connection
        // replaces it.
        int64_t customer = d->last_insert_id();
        d->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, currency, bill_to_gst, "
                   "bill_to_state, bill_to_address, grand_total) VALUES (?, ?, 'SB/4', '2026-05-02', 'INR', "
                   "'33AAACA1234A1Z5', 'Tamil Nadu', '9 Car Street', 1050)",
                   {company, customer});
        sb = d->last_insert_id();
        d->execute("INSERT INTO sales_bill_items (bill_id, product_id, description, hsn_code, quantity, unit, rate, "
                   "gst_rate, taxable, cgst, sgst) VALUES (?, ?, 'Bath towels', '6302', 8, 'pcs', 125, 5, 1000, 25, 25)",
                   {sb, towels});
        d->execute("INSERT INTO suppliers (company_id, name, gst, state, address) VALUES (?, 'Acme Mills', '', "
                   "'Maharashtra', 'Mill Road')",
                   {company});
        int64_t supplier = d->last_insert_id();
        d->execute("INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) VALUES (?, ?, "
                   "'PUR/1/26-27', '2026-05-01')",
                   {company, supplier});
        pe = d->last_insert_id();
        d->execute("INSERT INTO purchase_entry_items (purchase_id, product_id, description, quantity, unit, rate, "
                   "gst_rate, taxable, igst, hsn_code) VALUES (?, ?, 'Bath towels', 20, 'pcs', 60, 5, 1200, 60, '6302')",
                   {pe, towels});
        tx.commit();
    }
    auto cl = as(owner, company);
    // The name is stored only on the customer and the state only on the bill, so the answer has to
    // bring the two together.
    auto j = json::parse(cl.get("/notes/source?source=sales_bill:" + std::to_string(sb))->body);
    EXPECT_EQ(j["party"]["name"], "Ravi Stores");
    EXPECT_EQ(j["party"]["state"], "Tamil Nadu");
    EXPECT_EQ(j["items"][0]["hsn"], "6302");
    EXPECT_DOUBLE_EQ(j["items"][0]["rate"].get<double>(), 125);
    j = json::parse(cl.get("/notes/source?source=purchase_entry:" + std::to_string(pe))->body);
    // The request gives no side; it follows from the kind of bill.
    EXPECT_EQ(j["side"], "purchase");
    EXPECT_EQ(j["party"]["name"], "Acme Mills");
    EXPECT_TRUE(j.contains("supplier_id"));
    // The form lists both kinds of sales bill on the sales side, the purchases on the other.
    EXPECT_TRUE(has(cl.get("/notes/new"), "Sales bill SB/4 \xC2\xB7 2026-05-02 \xC2\xB7 Ravi Stores"));
    // The bytes C2 B7 are the middle dot in UTF-8. The space after each one also ends the hex
    // escape, which would otherwise swallow any hex digits that follow.
    EXPECT_TRUE(has(cl.get("/notes/new?side=purchase"), "Purchase PUR/1/26-27 \xC2\xB7 2026-05-01 \xC2\xB7 Acme Mills"));

    auto r = save(cl, form("credit", "sales", "Sales return", "sales_bill:" + std::to_string(sb),
                           {{"Bath towels", "9", "125", "5"}}, "2026-06-10", "", "Ravi Stores", "Tamil Nadu"));
    EXPECT_TRUE(said(cl, r, "Bath towels: only 8 can still be returned against SB/4.")) << said_text(cl, r);
    r = save(cl, form("credit", "sales", "Sales return", "sales_bill:" + std::to_string(sb),
                      {{"Bath towels", "2", "125", "5"}}, "2026-06-10", "", "Ravi Stores", "Tamil Nadu"));
    ASSERT_EQ(r->status, 302) << said_text(cl, r);
    // 50 + 2 = 52; the refused return of 9 moved nothing.
    EXPECT_DOUBLE_EQ(on_hand(towels), 52);

    r = save(cl, form("debit", "purchase", "Purchase return", "purchase_entry:" + std::to_string(pe),
                      {{"Bath towels", "21", "60", "5"}}, "2026-06-10", "", "Acme Mills", "Maharashtra"));
    EXPECT_TRUE(said(cl, r, "Bath towels: only 20 can still be returned against PUR/1/26-27.")) << said_text(cl, r);
    r = save(cl, form("debit", "purchase", "Purchase return", "purchase_entry:" + std::to_string(pe),
                      {{"Bath towels", "5", "60", "5"}}, "2026-06-10", "", "Acme Mills", "Maharashtra"));
    ASSERT_EQ(r->status, 302) << said_text(cl, r);
    // 52 - 5 = 47. The purchase return of 21 was refused by the purchase's quantity of 20,
    // although 52 were in stock.
    EXPECT_DOUBLE_EQ(on_hand(towels), 47);
    auto note = srv().db()->query_one("SELECT * FROM gst_notes WHERE id = ?", {last_note()});
    EXPECT_EQ(note->s("original_no"), "PUR/1/26-27");
    EXPECT_FALSE(note->at(0).is_null());
    // A purchase note is tied to its supplier and must leave the customer empty.
    EXPECT_FALSE((*note)["supplier_id"].is_null());
    EXPECT_TRUE((*note)["customer_id"].is_null());
}

TEST_F(Notes, ListSearchesNumbersPartiesAndBills) {
    raw_note("credit", "sales", "CN/3/26-27");
    raw_note("debit", "sales", "DN/1/26-27");
    auto cl = as(owner, company);
    // With CN/3 planted above, this note gets CN/4/26-27, the number the cases look for.
    ASSERT_EQ(save(cl, form("credit", "sales", "Other", "", {{"Discount", "1", "10"}}, "2026-06-10", "", "Ravi Exports"))
                  ->status,
              302);
    struct Case {
        std::string query;
        std::vector<std::string> shown, hidden;
    };
    // The numbers are looked for between > and <, so they must be the whole text of an element and
    // not part of a link or a longer number. "%25" arrives as a plain percent sign and must be
    // searched for as that character; taken as an SQL wildcard it would list every note.
    const Case cases[] = {
        {"", {">CN/3/26-27<", ">DN/1/26-27<", ">CN/4/26-27<"}, {}},
        {"?q=cn/", {">CN/3/26-27<", ">CN/4/26-27<"}, {">DN/1/26-27<"}},
        {"?q=ravi", {">CN/4/26-27<"}, {">CN/3/26-27<"}},
        {"?type=debit", {">DN/1/26-27<"}, {">CN/3/26-27<"}},
        {"?q=%25", {}, {">CN/3/26-27<"}},
    };
    for (const auto& k : cases) {
        auto r = cl.get("/notes" + k.query);
        ASSERT_EQ(r->status, 200) << k.query;
        for (const auto& s : k.shown) EXPECT_TRUE(has(r, s)) << k.query << " " << s;
        for (const auto& s : k.hidden) EXPECT_FALSE(has(r, s)) << k.query << " " << s;
    }
    // The saved note's 1 x 10 at 0% GST; the planted notes have no lines that could give this
    // amount.
    EXPECT_TRUE(has(cl.get("/notes"), "Rs.10.00"));
}

TEST_F(Notes, PageAndPdfOfANote) {
    int64_t iid = shirts_invoice();
    auto cl = as(accountant, company);
    // 2 x 100 = 200, 5% of it is 10 and the total is 210, the figures looked for on the page and
    // in the PDF. The number is typed so that the file's name is known beforehand.
    ASSERT_EQ(save(cl, form("credit", "sales", "Sales return", "invoice:" + std::to_string(iid),
                            {{"Cotton shirts", "2", "100", "5"}}, "2026-06-10", "CN/5/26-27"))
                  ->status,
              302);
    const int64_t nid = last_note();
    auto page = cl.get("/notes/" + std::to_string(nid));
    ASSERT_EQ(page->status, 200);
    for (const char* text : {"CN/5/26-27", "TN/7/26-27", "Rs.200.00", "Rs.10.00", "Rs.210.00"})
        EXPECT_TRUE(has(page, text)) << text;

    auto r = cl.get("/notes/" + std::to_string(nid) + "/pdf");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
    // The slashes of the number become hyphens, because a slash cannot stand in a file name.
    EXPECT_NE(r->get_header_value("Content-Disposition").find("CN-5-26-27.pdf"), std::string::npos);
    test::PdfFile f(r->body);
    // The file's structure is checked first, so a broken PDF fails here and not as a missing text
    // below.
    ASSERT_TRUE(f.qpdf_ok());
    const std::string text = f.text();
    for (const char* want : {"CREDIT NOTE", "Against TN/7/26-27", "CUSTOMER", "ISSUED BY", "Sales return", "210.00",
                             "Sales return against TN/7/26-27."})
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;

    // This route stores the PDF on the server's disk and answers with its path. The test can look
    // for the file because the server shares its file system.
    auto stored = json::parse(cl.get("/notes/" + std::to_string(nid) + "/open-pdf")->body);
    std::filesystem::path path = stored["path"].get<std::string>();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_NE(path.string().find("credit-note"), std::string::npos);
    EXPECT_EQ(path.filename(), "CN-5-26-27.pdf");
}

TEST_F(Notes, AnotherCompanysNoteIsNotFoundAndStaffAreRefused) {
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Second Traders");
    auto theirs = as(other_owner, other);
    // The other company's note is saved through its own client, so it is a complete note and the
    // refusals below are due to the company alone.
    ASSERT_EQ(save(theirs, form("credit", "sales", "Other", "", {{"Discount", "1", "10"}}))->status, 302);
    const int64_t nid = last_note();
    auto cl = as(owner, company);
    const std::string base = "/notes/" + std::to_string(nid);
    // The answer is 404 and not 403, so it does not tell that a note with this id exists.
    for (const std::string path : {base, base + "/pdf", base + "/open-pdf"}) EXPECT_EQ(cl.get(path)->status, 404) << path;
    EXPECT_EQ(cl.post_form(base + "/delete", {})->status, 404);
    // The other company's note must outlive the refused delete.
    EXPECT_EQ(notes(), 1);
    // This company has no notes of its own, so the number could only come from the other company's
    // note.
    EXPECT_FALSE(has(cl.get("/notes"), number_of(nid)));
    // A bill of the other company cannot be amended.
    auto inv = export_invoice();
    // The invoice really exists under the other company, yet the message is the same as for an id
    // that was never used.
    inv.company = other;
    int64_t their_invoice = add_invoice(inv);
    auto r = save(cl, form("credit", "sales", "Other", "invoice:" + std::to_string(their_invoice), {{"Discount", "1", "10"}}));
    EXPECT_TRUE(said(cl, r, "The original bill was not found.")) << said_text(cl, r);

    // Staff are stopped by their role, though they belong to this company, so here the answer is
    // 403 with a reason and not 404.
    auto staff_client = as(staff, company);
    auto refused = staff_client.get("/notes");
    EXPECT_EQ(refused->status, 403);
    EXPECT_TRUE(has(refused, "Only the company owner can access this page."));
}

}  // namespace
}  // namespace vl
