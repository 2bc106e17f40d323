// The Tally import file: the writer's lines and signs as a table of bills,
// and the download from the data screen of the real program, which the
// program's own Tally upload reads back.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <regex>

#include "exchange/jobs/jobs.h"
#include "exchange/tally/tally_export.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

using exchange::tally::ExportBill;
using exchange::tally::ExportItem;
using exchange::tally::LedgerNames;

// The loop variable is unsigned so that bytes from 0x80 up compare as such even where char is
// signed. Text that passes can hold other characters only as references, such as &#233;.
bool ascii_one_line(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80 || c == '\n' || c == '\r') return false;
    return true;
}

// The lines come to 1000 + 90 + 90 = 1180.00 and the total is 1180.40, so 0.40 is left over for
// the writer to put on the round-off ledger. Tests that change the total change that remainder.
ExportBill bill_1180(const std::string& party = "Kumar Textiles") {
    ExportBill b;
    b.number = "SB-1";
    b.date = "2026-05-04";
    b.party = party;
    b.party_state = "Tamil Nadu";
    ExportItem it;
    it.name = "Cotton Yarn";
    it.hsn = "5205";
    it.quantity = 10;
    it.unit = "Kg";
    it.rate = 100;
    it.gst_rate = 18;
    it.taxable = 1000;
    it.cgst = 90;
    it.sgst = 90;
    b.items = {it};
    // Money is given in whole paise: 118040 is 1180.40.
    b.total = Money::from_paise(118040);
    return b;
}

// The ledger lines of the first voucher: ledger -> "ISDEEMEDPOSITIVE AMOUNT".
std::map<std::string, std::string> lines_of(const std::string& xml) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(xml.c_str())) << xml;
    std::map<std::string, std::string> out;
    // Without a voucher the node is null and has no children, so the map comes back empty and the
    // comparison in the test fails.
    auto v = doc.select_node("//VOUCHER").node();
    // Keyed by ledger name, so of two lines on one ledger the later would replace the earlier.
    for (auto e : v.children("LEDGERENTRIES.LIST"))
        out[e.child_value("LEDGERNAME")] = std::string(e.child_value("ISDEEMEDPOSITIVE")) + " " + e.child_value("AMOUNT");
    // The "stock " prefix keeps an item apart from a ledger of the same name.
    for (auto e : v.children("ALLINVENTORYENTRIES.LIST"))
        out["stock " + std::string(e.child_value("STOCKITEMNAME"))] =
            std::string(e.child_value("ISDEEMEDPOSITIVE")) + " " + e.child_value("AMOUNT");
    return out;
}

// A debit is written as Yes with a negative amount, a credit as No with a positive one. The sale
// debits the party and credits the rest: -1180.40 + 1000.00 + 90.00 + 90.00 + 0.40 = 0. The
// purchase is its mirror image.
TEST(TallyWriter, SignsAndRoundOffFollowTheKindOfBill) {
    const struct {
        std::string kind;
        std::map<std::string, std::string> lines;
    } cases[] = {
        {"sales",
         {{"Kumar Textiles", "Yes -1180.40"},
          {"stock Cotton Yarn", "No 1000.00"},
          {"CGST", "No 90.00"},
          {"SGST", "No 90.00"},
          {"Round Off", "No 0.40"}}},
        {"purchases",
         {{"Kumar Textiles", "No 1180.40"},
          {"stock Cotton Yarn", "Yes -1000.00"},
          {"CGST", "Yes -90.00"},
          {"SGST", "Yes -90.00"},
          {"Round Off", "Yes -0.40"}}},
    };
    for (const auto& c : cases) {
        // The last argument says whether the masters are written along with the vouchers; the
        // lines of the voucher do not depend on it.
        const std::string xml = exchange::tally::write("Meena Exports", c.kind, {bill_1180()}, LedgerNames{}, true);
        EXPECT_EQ(lines_of(xml), c.lines) << c.kind;
    }
    // A total below the lines' sum turns the round-off round.
    ExportBill down = bill_1180();
    // 1179.70 is 0.30 under the lines' sum, so in a sale the round-off becomes a debit: -1179.70 +
    // 1000.00 + 180.00 - 0.30 = 0.
    down.total = Money::from_paise(117970);
    EXPECT_EQ(lines_of(exchange::tally::write("C", "sales", {down}, LedgerNames{}, false))["Round Off"], "Yes -0.30");
    EXPECT_EQ(lines_of(exchange::tally::write("C", "purchases", {down}, LedgerNames{}, false))["Round Off"],
              "No 0.30");
}

// Two bills of one party with differing details show which bill wins: the party takes its address
// and GSTIN from the last, the item keeps the unit of the first.
TEST(TallyWriter, MastersComeOncePerPartyAndItemWithTheRightDetails) {
    ExportBill first = bill_1180("R&D \"Tex\" Caf\xC3\xA9");
    // The empty piece between the commas is one an address may have; this address gives way to the
    // second bill's, which is split at its comma into two trimmed lines.
    first.party_address = "12 Mill Road, , Coimbatore";
    ExportBill second = bill_1180("R&D \"Tex\" Caf\xC3\xA9");
    second.number = "SB-2";
    second.party_address = "4 New Street,Salem";
    second.party_gstin = "33ABCDE1234F1Z5";
    second.items[0].unit = "Bag";  // the first line's unit stays the item's
    // Has no HSN, rate or unit, so its stock item must come out with an empty base unit and
    // without a block of GST details.
    ExportItem plain;
    plain.name = "Sample";
    plain.quantity = 2.5;
    plain.taxable = 10;
    second.items.push_back(plain);
    // The extra line of 10 lifts the sum to 1190.00, and the total of 1190.40 keeps the round-off
    // at 0.40.
    second.total = Money::from_paise(119040);

    const std::string xml = exchange::tally::write("Meena Exports", "sales", {first, second}, LedgerNames{}, true);
    EXPECT_TRUE(ascii_one_line(xml));
    // A double quote has to be escaped inside an attribute but may stand as it is in element text,
    // which is why the two checks spell one name differently.
    EXPECT_NE(xml.find("<LEDGER NAME=\"R&amp;D &quot;Tex&quot; Caf&#233;\" RESERVEDNAME=\"\">"), std::string::npos);
    EXPECT_NE(xml.find("<NAME>R&amp;D \"Tex\" Caf&#233;</NAME>"), std::string::npos);
    // The last place found is also the first, so the text occurs once although both bills name the
    // party.
    EXPECT_EQ(xml.rfind("<PARENT>Sundry Debtors</PARENT>"), xml.find("<PARENT>Sundry Debtors</PARENT>"))
        << "one party ledger";
    EXPECT_NE(xml.find("<ADDRESS.LIST TYPE=\"String\"><ADDRESS>4 New Street</ADDRESS><ADDRESS>Salem</ADDRESS>"
                       "</ADDRESS.LIST><LEDSTATENAME>Tamil Nadu</LEDSTATENAME><PARTYGSTIN>33ABCDE1234F1Z5</PARTYGSTIN>"
                       "<GSTREGISTRATIONTYPE>Regular</GSTREGISTRATIONTYPE><ISBILLWISEON>Yes</ISBILLWISEON>"),
              std::string::npos)
        << "the last bill's address, state and GSTIN";
    EXPECT_NE(xml.find("<STOCKITEM NAME=\"Cotton Yarn\" RESERVEDNAME=\"\"><NAME>Cotton Yarn</NAME><BASEUNITS>Kg"
                       "</BASEUNITS><GSTAPPLICABLE>&#4; Applicable</GSTAPPLICABLE>"),
              std::string::npos);
    // The item's 18% is written as 9 for CGST, half of it, and in full for IGST.
    EXPECT_NE(xml.find("<GSTRATEDUTYHEAD>CGST</GSTRATEDUTYHEAD><GSTRATE>9</GSTRATE>"), std::string::npos);
    EXPECT_NE(xml.find("<GSTRATEDUTYHEAD>IGST</GSTRATEDUTYHEAD><GSTRATE>18</GSTRATE>"), std::string::npos);
    EXPECT_NE(xml.find("<STOCKITEM NAME=\"Sample\" RESERVEDNAME=\"\"><NAME>Sample</NAME><BASEUNITS></BASEUNITS>"
                       "</STOCKITEM>"),
              std::string::npos)
        << "no GST details without HSN and rate";
    EXPECT_EQ(xml.find("Freight"), std::string::npos) << "no charges ledger without charges";
    EXPECT_NE(xml.find("<UNIT NAME=\"Kg\">"), std::string::npos);
    // The second bill's unit gets its own master although the item's base unit stays Kg, because
    // that bill's voucher still uses it.
    EXPECT_NE(xml.find("<UNIT NAME=\"Bag\">"), std::string::npos);
    EXPECT_NE(xml.find("<ACTUALQTY> 2.5</ACTUALQTY>"), std::string::npos);
    EXPECT_NE(xml.find("<RATE>100.00/Kg</RATE>"), std::string::npos);

    const std::string vouchers_only = exchange::tally::write("C", "sales", {first}, LedgerNames{}, false);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(vouchers_only.c_str()));
    auto data = doc.select_node("/ENVELOPE/BODY/IMPORTDATA/REQUESTDATA").node();
    int messages = 0;
    for (auto m : data.children("TALLYMESSAGE")) {
        ++messages;
        EXPECT_STREQ(m.first_child().name(), "VOUCHER");
        EXPECT_STREQ(m.attribute("xmlns:UDF").value(), "TallyUDF");
    }
    // The count shows that the loop above really ran, and that a single bill without masters gives
    // a single message.
    EXPECT_EQ(messages, 1);
}

// The supplier's bill number goes into REFERENCE and the company's own number into VOUCHERNUMBER,
// so both survive in the file.
TEST(TallyWriter, APurchaseKeepsTheSupplierNumberAsReference) {
    ExportBill b = bill_1180("Anand Mills");
    b.number = "INV-55";
    b.voucher_number = "PUR/0003";
    // 25.00 of charges lifts the sum to 1205.00. The total of 1205.40 again leaves 0.40, which
    // shows that charges are counted before the round-off is worked out.
    b.charges = Money::from_paise(2500);
    b.total = Money::from_paise(120540);
    const std::string xml = exchange::tally::write("C", "purchases", {b}, LedgerNames{}, true);
    EXPECT_NE(xml.find("<VOUCHERTYPENAME>Purchase</VOUCHERTYPENAME><VOUCHERNUMBER>PUR/0003</VOUCHERNUMBER>"
                       "<REFERENCE>INV-55</REFERENCE><REFERENCEDATE>20260504</REFERENCEDATE>"),
              std::string::npos);
    EXPECT_NE(xml.find("<PARENT>Indirect Expenses</PARENT></LEDGER></TALLYMESSAGE><TALLYMESSAGE xmlns:UDF=\"TallyUDF\">"
                       "<UNIT"),
              std::string::npos)
        << "the charges ledger when a bill has charges";
    EXPECT_EQ(lines_of(xml)["Freight & Other Charges"], "Yes -25.00");
    EXPECT_EQ(lines_of(xml)["Round Off"], "Yes -0.40");
}

// A quantity starts with a blank, has four decimals at most (1.23456 becomes 1.2346) and ends
// without a blank when there is no unit. A typed ledger name has its runs of blanks and tabs
// reduced to one space, falls back to the default when nothing is left and is cut to 80
// characters.
TEST(TallyWriter, NumberFormsAndTypedNames) {
    EXPECT_EQ(exchange::tally::general_number(18), "18");
    EXPECT_EQ(exchange::tally::general_number(2.5), "2.5");
    EXPECT_EQ(exchange::tally::general_number(9.0), "9");
    EXPECT_EQ(exchange::tally::quantity_text(10, "Kg"), " 10 Kg");
    EXPECT_EQ(exchange::tally::quantity_text(2.5, ""), " 2.5");
    EXPECT_EQ(exchange::tally::quantity_text(1.23456, "Nos"), " 1.2346 Nos");
    EXPECT_EQ(exchange::tally::ledger_name("  Sales \t Local  ", "Sales"), "Sales Local");
    EXPECT_EQ(exchange::tally::ledger_name("   ", "Sales"), "Sales");
    EXPECT_EQ(exchange::tally::ledger_name(std::string(100, 'x'), "Sales").size(), 80u);
}

// Holds two companies of one user in the same state: cid has a customer, an item and a bill, and
// other has none of them. One exported file can thus be read back both where its records exist and
// where they are new.
class TallyDownload : public ::testing::Test {
protected:
    void SetUp() override {
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        other = srv.add_company(uid, "Meena Traders");
        auto d = srv.db();
        Transaction tx(*d);
        for (int64_t id : {cid, other})
            d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5' WHERE id = ?", {id});
        d->execute("INSERT INTO customers (company_id, name, gst, state) VALUES (?, 'Caf\xC3\xA9 & Co', "
                   "'33ABCDE1234F1Z5', 'Tamil Nadu')",
                   {cid});
        // Read straight after the customer's insert, since the product's insert below would change
        // the last id.
        const int64_t customer = d->last_insert_id();
        d->execute("INSERT INTO products (company_id, name, hsn_code, unit, gst_rate) VALUES (?, 'Cotton Yarn', "
                   "'5205', 'Kg', 18)",
                   {cid});
        // Written directly into the tables, so the bill has no voucher in the books. Its total is
        // 0.40 above the lines' 1180.00.
        d->execute("INSERT INTO sales_bills (company_id, customer_id, bill_no, bill_date, grand_total, "
                   "bill_to_gst, bill_to_state, bill_to_address, status) VALUES (?, ?, 'SB-7', '2026-05-04', 1180.40, "
                   "'33ABCDE1234F1Z5', 'Tamil Nadu', '12 Mill Road, Coimbatore', 'unpaid')",
                   {cid, customer});
        const int64_t bill = d->last_insert_id();
        d->execute("INSERT INTO sales_bill_items (bill_id, description, hsn_code, quantity, unit, rate, gst_rate, "
                   "taxable, cgst, sgst) VALUES (?, 'Cotton Yarn', '5205', 10, 'Kg', 100, 18, 1000, 90, 90)",
                   {bill});
        tx.commit();
    }
    void TearDown() override { exchange::stop_jobs(); }

    static std::string token_of(const std::string& location) {
        std::smatch m;
        std::regex re("[?&]token=([^&]+)");
        return std::regex_search(location, m, re) ? m[1].str() : std::string();
    }

    // Uploads a file through the given client and returns its preview counts, again as three
    // numbers joined by slashes. It also leaves the token in last_token, so a later confirm acts
    // on the most recent preview.
    std::map<std::string, std::string> preview_of(TestClient& client, const std::string& file) {
        auto r = client.post_multipart("/data/import/tally", {{"file", file, "Tally.xml", "application/xml"}});
        EXPECT_EQ(r->status, 302) << r->body;
        last_token = token_of(r->get_header_value("Location"));
        auto p = client.get("/data/import/preview?token=" + last_token);
        EXPECT_EQ(p->status, 200);
        std::map<std::string, std::string> out;
        std::regex re("<tr data-kind=\"([a-z_]+)\"><td>[^<]*</td><td class=\"num\">(\\d+)</td><td class=\"num\">(\\d+)"
                      "</td><td class=\"num\">(\\d+)</td>");
        for (std::sregex_iterator it(p->body.begin(), p->body.end(), re), end; it != end; ++it)
            out[(*it)[1]] = (*it)[2].str() + "/" + (*it)[3].str() + "/" + (*it)[4].str();
        return out;
    }

    TestServer srv;
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0, other = 0;
    std::string last_token;
};

TEST_F(TallyDownload, TheDataScreenSendsOneAsciiLineThatTheTallyUploadReadsBack) {
    c.sign_in(uid, cid);
    auto page = c.get("/data");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "id=\"export-tally\""));

    // The ledger name arrives with two blanks between its words, and the file is expected to hold
    // it with one.
    auto r = c.get("/data/export/tally?kind=sales&start=2026-04-01&end=2026-05-31&ledger_cgst=Output%20%20CGST");
    ASSERT_EQ(r->status, 200) << r->body;
    // Compares the start alone, so a charset after the type does no harm.
    EXPECT_EQ(r->get_header_value("Content-Type").rfind("application/xml", 0), 0u);
    EXPECT_NE(r->get_header_value("Content-Disposition").find("ZUV-Tally-Sales-2026-04-01-to-2026-05-31.xml"),
              std::string::npos);
    const std::string file = r->body;
    EXPECT_TRUE(ascii_one_line(file));
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(file.c_str()));
    EXPECT_STREQ(doc.select_node("//SVCURRENTCOMPANY").node().child_value(), "Meena Exports");
    EXPECT_NE(file.find("<LEDGERNAME>Output CGST</LEDGERNAME>"), std::string::npos);
    EXPECT_NE(file.find("Caf&#233; &amp; Co"), std::string::npos);

    // Back into the same company: its party, item and bill are already there
    // (the fixture's bill was never posted, so its books' lines are not).
    auto again = preview_of(c, file);
    // The second number counts records already in the company: the file's party, item and bill are
    // recognised and nothing new is offered.
    EXPECT_EQ(again["customers"], "0/1/0");
    EXPECT_EQ(again["items"], "0/1/0");
    EXPECT_EQ(again["sales"], "0/1/0");

    // Into another company: the party, the item and the amounts come back.
    TestClient o = srv.client();
    // A second client with its own sign-in works in the other company, while the first stays in
    // the exporting one.
    o.sign_in(uid, other);
    auto fresh = preview_of(o, file);
    EXPECT_EQ(fresh["customers"], "1/0/0");
    EXPECT_EQ(fresh["items"], "1/0/0");
    EXPECT_EQ(fresh["sales"], "1/0/0");
    // last_token now belongs to the preview in the other company, since preview_of was called
    // there last.
    r = o.post_form("/data/import/confirm", {{"token", last_token}});
    ASSERT_EQ(r->status, 302) << r->body;
    auto customer = srv.db()->query_one("SELECT gst FROM customers WHERE company_id = ? AND name = ?",
                                        {other, std::string("Caf\xC3\xA9 & Co")});
    ASSERT_TRUE(customer);
    EXPECT_EQ(customer->s("gst"), "33ABCDE1234F1Z5");
    // The sums fold the bill's lines into one row, and MAX picks the description, which is the
    // same as the item's name when the single line came back whole.
    auto bill = srv.db()->query_one(
        "SELECT SUM(i.taxable) AS taxable, SUM(i.cgst) AS cgst, SUM(i.sgst) AS sgst, MAX(i.description) AS item "
        "FROM sales_bills b JOIN sales_bill_items i ON i.bill_id = b.id WHERE b.company_id = ? AND b.bill_no = 'SB-7'",
        {other});
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->s("item"), "Cotton Yarn");
    EXPECT_DOUBLE_EQ(bill->d("taxable"), 1000.0);
    EXPECT_DOUBLE_EQ(bill->d("cgst"), 90.0);
    EXPECT_DOUBLE_EQ(bill->d("sgst"), 90.0);
}

// An unknown kind is answered with 400 at once, whereas a bad range or an empty period sends the
// user back to the data screen.
TEST_F(TallyDownload, BadKindsRangesAndEmptyPeriodsAreRefused) {
    c.sign_in(uid, cid);
    EXPECT_EQ(c.get("/data/export/tally?kind=receipts")->status, 400);
    const std::pair<std::string, std::string> cases[] = {
        {"kind=sales&start=2026-13-01&end=2026-05-31", "Choose a valid start and end date."},
        {"kind=sales&start=2026-06-01&end=2026-05-31", "The end date is before the start date."},
        {"kind=purchases&start=2026-04-01&end=2026-05-31",
         "There are no purchases between 2026-04-01 and 2026-05-31 to export."},
    };
    for (const auto& [query, sentence] : cases) {
        auto r = c.get("/data/export/tally?" + query);
        ASSERT_EQ(r->status, 302) << query;
        EXPECT_EQ(r->get_header_value("Location").find("/data"), 0u) << query;
        // The redirect itself carries no page, so the sentence is looked for on the next load of
        // the data screen by the same client.
        EXPECT_TRUE(has(c.get("/data"), sentence)) << query;
    }
}

}  // namespace
}  // namespace vl::test
