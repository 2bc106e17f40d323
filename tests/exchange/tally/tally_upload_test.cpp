// A Tally masters export and Day Book in one UTF-16 file, uploaded on the
// data screen of the real program: previewed, imported, then its parties,
// items, bills and books read back; the same file again adds nothing, also
// when it is checked by a background job.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <thread>

#include "exchange/jobs/jobs.h"
#include "exchange/routes/data_routes.h"
#include "tests/exchange/db_snapshot.h"
#include "tests/support/flash_messages.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

using nlohmann::json;

// Widens each byte to a two-byte unit, low byte first: "A" (41) becomes 41 00. This holds only for
// ASCII. A Tamil or Hindi letter is several bytes in UTF-8 and would come out as several wrong
// characters, so the tests with such names upload their file as plain UTF-8 and do not pass it
// through here.
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// One ledger line of a voucher. The texts are spliced in as they are, so a name with an ampersand
// has to arrive already escaped. `extra` lands between name and amount and carries the party flag
// or a bill allocation. The file's sign is the reverse of the books': a customer's debit is
// written "-1050.00" here and is read back from acc_entries as a positive amount.
std::string entry(const std::string& ledger, const std::string& amount, const std::string& extra = {}) {
    return "<LEDGERENTRIES.LIST><LEDGERNAME>" + ledger + "</LEDGERNAME>" + extra + "<AMOUNT>" + amount +
           "</AMOUNT></LEDGERENTRIES.LIST>";
}

// An item line writes its amount twice, once for the goods and once in the nested allocation that
// posts it to `ledger`. A voucher using this must not add a separate entry() for that ledger, or
// the amount would count twice. S-1 balances as -1050 + 1000 + 25 + 25 = 0, where the 1000 comes
// from here.
std::string stock(const std::string& item, const std::string& qty, const std::string& amount,
                  const std::string& ledger) {
    return "<ALLINVENTORYENTRIES.LIST><STOCKITEMNAME>" + item + "</STOCKITEMNAME><BILLEDQTY> " + qty +
           "</BILLEDQTY><AMOUNT>" + amount + "</AMOUNT><ACCOUNTINGALLOCATIONS.LIST><LEDGERNAME>" + ledger +
           "</LEDGERNAME><AMOUNT>" + amount + "</AMOUNT></ACCOUNTINGALLOCATIONS.LIST></ALLINVENTORYENTRIES.LIST>";
}

// Passed as the `extra` of entry() to flag the line that stands for the customer or supplier, as
// against the tax and cash lines.
const std::string kParty = "<ISPARTYLEDGER>Yes</ISPARTYLEDGER>";

// What Tally writes for Gateway of Tally > Export > Masters, then Day Book;
// `hsn` is the stock group's HSN code (a corrected file gives another).
std::string tally_file(const std::string& hsn = "5205") {
    // Several masters give their facts only indirectly. Kumar Textiles sits under Export Debtors,
    // so it is a customer only through that group's parent, Sundry Debtors. Cotton Yarn has no HSN
    // code or tax rate of its own and takes the code from the stock group Yarn. The state of Anand
    // Mills starts with a reference to control character 4, which XML 1.0 does not allow, and the
    // reader has to get past it.
    const std::string masters =
        "<TALLYMESSAGE><GROUP NAME=\"Export Debtors\"><PARENT>Sundry Debtors</PARENT></GROUP></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Kumar Textiles\"><PARENT>Export Debtors</PARENT><PARTYGSTIN>33ABCDE1234F1Z5"
        "</PARTYGSTIN><LEDSTATENAME>Tamil Nadu</LEDSTATENAME><OPENINGBALANCE>-2500.00</OPENINGBALANCE></LEDGER>"
        "</TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Anand Mills\"><PARENT>Sundry Creditors</PARENT><LEDSTATENAME>&#4; Not "
        "Applicable</LEDSTATENAME></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Sales\"><PARENT>Sales Accounts</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Purchase\"><PARENT>Purchase Accounts</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Output CGST\"><PARENT>Duties &amp; Taxes</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Output SGST\"><PARENT>Duties &amp; Taxes</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Input IGST\"><PARENT>Duties &amp; Taxes</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Cash\"><PARENT>Cash-in-Hand</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Packing Charges\"><PARENT>Indirect Expenses</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><UNIT NAME=\"Kg\"/></TALLYMESSAGE>"
        "<TALLYMESSAGE><STOCKGROUP NAME=\"Yarn\"><PARENT/><HSNCODE>" +
        hsn +
        "</HSNCODE><GSTDETAILS.LIST><APPLICABLEFROM>"
        "20170701</APPLICABLEFROM><RATEDETAILS.LIST><GSTRATEDUTYHEAD>IGST</GSTRATEDUTYHEAD><GSTRATE>5</GSTRATE>"
        "</RATEDETAILS.LIST></GSTDETAILS.LIST></STOCKGROUP></TALLYMESSAGE>"
        "<TALLYMESSAGE><STOCKITEM NAME=\"Cotton Yarn\"><PARENT>Yarn</PARENT><BASEUNITS>Kg</BASEUNITS>"
        "<OPENINGBALANCE>10 Kg</OPENINGBALANCE><OPENINGVALUE>-2500</OPENINGVALUE></STOCKITEM></TALLYMESSAGE>";
    // Three vouchers that balance and one to be skipped. The purchase is 525 - 500 - 25 = 0 and
    // has two numbers: its own, 7, and the supplier's, INV-55. The receipt is -1050 + 1050 = 0 and
    // allocates the whole sum to bill S-1. The Sales Order has no lines at all and must appear
    // only as a notice in the preview.
    const std::string day_book =
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales\"><DATE>20240501</DATE><VOUCHERNUMBER>S-1</VOUCHERNUMBER>"
        "<PARTYLEDGERNAME>Kumar Textiles</PARTYLEDGERNAME>" +
        entry("Kumar Textiles", "-1050.00", kParty) + stock("Cotton Yarn", "4 Kg", "1000.00", "Sales") +
        entry("Output CGST", "25.00") + entry("Output SGST", "25.00") +
        "</VOUCHER></TALLYMESSAGE>"
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Purchase\"><DATE>20240503</DATE><VOUCHERNUMBER>7</VOUCHERNUMBER>"
        "<REFERENCE>INV-55</REFERENCE><PARTYLEDGERNAME>Anand Mills</PARTYLEDGERNAME>" +
        entry("Anand Mills", "525.00", kParty) + stock("Cotton Yarn", "2 Kg", "-500.00", "Purchase") +
        entry("Input IGST", "-25.00") +
        "</VOUCHER></TALLYMESSAGE>"
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Receipt\"><DATE>20240510</DATE><VOUCHERNUMBER>R-1</VOUCHERNUMBER>" +
        entry("Cash", "-1050.00") +
        entry("Kumar Textiles", "1050.00",
              "<BILLALLOCATIONS.LIST><NAME>S-1</NAME><BILLTYPE>Agst Ref</BILLTYPE><AMOUNT>1050.00</AMOUNT>"
              "</BILLALLOCATIONS.LIST>") +
        "</VOUCHER></TALLYMESSAGE>"
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales Order\"><DATE>20240511</DATE><VOUCHERNUMBER>O-1</VOUCHERNUMBER>"
        "</VOUCHER></TALLYMESSAGE>";
    // Used once for each export, so the joined file has a second XML declaration and a second root
    // element halfway through. A strict XML parser stops there, while the importer has to read on
    // to reach the Day Book. The company named here is the one SetUp() creates, so the preview has
    // no reason to warn of another company's file.
    const std::string header =
        "<?xml version=\"1.0\" encoding=\"utf-16\"?>\r\n<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST>"
        "</HEADER><BODY><IMPORTDATA><REQUESTDESC><REPORTNAME>All Masters</REPORTNAME><STATICVARIABLES>"
        "<SVCURRENTCOMPANY>Meena Exports</SVCURRENTCOMPANY></STATICVARIABLES></REQUESTDESC><REQUESTDATA>";
    const std::string footer = "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>\r\n";
    // Two exports joined, as Tally writes them one after the other; UTF-16 without a mark.
    return utf16le(header + masters + footer + header + day_book + footer);
}

// GoogleTest builds a new fixture for each test, so each one starts with its own server, a
// signed-in user and a company without imports. A test may therefore lower the import limits or
// change the language without touching the others.
class TallyUpload : public ::testing::Test {
protected:
    // The company gets the same state as Kumar Textiles, Tamil Nadu, which fits a sale taxed with
    // CGST and SGST instead of IGST. The inner block commits and lets go of the transaction and
    // the database handle before the client signs in and requests start.
    void SetUp() override {
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        {
            auto d = srv.db();
            Transaction tx(*d);
            d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5' WHERE id = ?", {cid});
            tx.commit();
        }
        c.sign_in(uid, cid);
    }
    // TearDown() runs before the fixture's members are destroyed, so the background jobs are
    // stopped while the server and its data still exist. Leaving this to a destructor could let a
    // job outlive what it works on.
    void TearDown() override { exchange::stop_jobs(); }

    // Sends the file as the form would, without the fetch header, so an accepted file answers with
    // a redirect. Where it leads depends on the small_file limit: straight to the preview with a
    // token, or to the progress page of a job.
    httplib::Result upload(const std::string& bytes, const std::string& name = "DayBook.xml") {
        return c.post_multipart("/data/import/tally", {{"file", bytes, name, "application/octet-stream"}});
    }

    // Takes everything after "token=" up to the next "&", so "/data/import/preview?token=abc&x=1"
    // gives "abc". The value is not decoded, which lets it go back into a URL unchanged. A
    // location without a token, such as a job's progress page, gives an empty string.
    static std::string token_of(const std::string& location) {
        std::smatch m;
        std::regex re("[?&]token=([^&]+)");
        return std::regex_search(location, m, re) ? m[1].str() : std::string();
    }

    // Reads the preview table into kind -> "a/b/c", the three numbers of a row in page order. The
    // first is what would be newly added and the second what was matched to existing records.
    std::map<std::string, std::string> preview_counts(const std::string& token) {
        auto r = c.get("/data/import/preview?token=" + token);
        EXPECT_EQ(r->status, 200);
        std::map<std::string, std::string> out;
        // The pattern follows the row's markup exactly. A row written differently is passed over
        // without an error, so a change to the template shows up as missing kinds in the map and
        // not as a failure here.
        std::regex re("<tr data-kind=\"([a-z_]+)\"><td>[^<]*</td><td class=\"num\">(\\d+)</td><td class=\"num\">(\\d+)"
                      "</td><td class=\"num\">(\\d+)</td>");
        // The default-constructed `end` marks the end of the matches. The matches point into
        // r->body, so the response has to stay alive throughout the loop; the texts are copied
        // into the map.
        for (std::sregex_iterator it(r->body.begin(), r->body.end(), re), end; it != end; ++it)
            out[(*it)[1]] = (*it)[2].str() + "/" + (*it)[3].str() + "/" + (*it)[4].str();
        return out;
    }

    // Takes the job's id from the last part of the path (".../progress/abc" gives "abc") and polls
    // its state as JSON. Any status other than "running" ends the wait, failure included, so
    // callers must still check for "done".
    json wait_job(const std::string& progress_location) {
        const std::string id = progress_location.substr(progress_location.rfind('/') + 1);
        // 600 rounds with 50 ms pauses allow about 30 seconds, plus the time of the requests.
        // After that the test is marked as failed and an empty JSON value is returned, whose
        // status is not "done" either.
        for (int i = 0; i < 600; ++i) {
            auto r = c.get("/data/import/job/" + id, {{"X-Requested-With", "fetch"}});
            json j = json::parse(r->body);
            if (j["status"] != "running") return j;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the job did not end";
        return {};
    }

    // The SQL needs exactly one placeholder, for the company's id, and must name its result column
    // `n`. It serves any single integer, not only counts: one test reads a customer_id through it.
    int64_t n(const std::string& sql) { return srv.db()->query_one(sql, {cid})->i("n"); }

    // Uploads a small file, checked within the request, and imports it.
    void import_now(const std::string& bytes) {
        // Relies on the default small_file limit, under which the answer already carries the
        // preview's token. ASSERT needs a function returning void, and it leaves only this helper:
        // the calling test goes on, so callers check the imported rows themselves.
        auto r = upload(bytes);
        ASSERT_EQ(r->status, 302) << r->body;
        const std::string token = token_of(r->get_header_value("Location"));
        ASSERT_FALSE(token.empty()) << r->get_header_value("Location");
        ASSERT_EQ(c.post_form("/data/import/confirm", {{"token", token}})->status, 302);
    }

    // The flashes waiting for the data page, which then shows and clears them.
    std::vector<std::string> flashes() {
        // The order matters: the messages are copied first, because the page request below uses
        // them up. Some tests call this only for that effect, so that an earlier message cannot be
        // taken for the answer to a later action.
        auto said = flash_messages(c);
        c.get("/data");
        return said;
    }

    // `srv` must stay declared before `c`. Members are initialised in the order of declaration and
    // `c` is made from `srv`; they are destroyed in reverse, so the client goes first.
    TestServer srv;
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0;
};

TEST_F(TallyUpload, AMastersAndDayBookFileIsPreviewedImportedAndReadBack) {
    auto page = c.get("/data");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "id=\"import-tally\"")) << "the Tally form is offered once its reader is there";

    auto r = upload(tally_file());
    ASSERT_EQ(r->status, 302) << r->body;
    std::string token = token_of(r->get_header_value("Location"));
    ASSERT_FALSE(token.empty()) << r->get_header_value("Location");
    // The books of a new company already hold Sales, Purchase, Cash and the
    // GST ledgers: the file's own are matched to them.
    const std::map<std::string, std::string> first = {
        {"customers", "1/0/0"}, {"suppliers", "1/0/0"}, {"items", "1/0/0"},   {"sales", "1/0/0"},
        {"purchases", "1/0/0"}, {"ledgers", "1/6/0"},   {"vouchers", "3/0/0"}, {"masters", "2/0/0"}};
    // The file has nine ledgers. Kumar Textiles and Anand Mills count as customer and supplier. Of
    // the other seven, Sales, Purchase, Output CGST, Output SGST, Input IGST and Cash are matched
    // and only Packing Charges is new, hence "1/6/0". The vouchers are three and not four because
    // the Sales Order is left out.
    EXPECT_EQ(preview_counts(token), first);
    auto preview = c.get("/data/import/preview?token=" + token);
    EXPECT_TRUE(has(preview, "Sales Order voucher O-1 was skipped: Sales Order vouchers (orders, stock journals, memos "
                             "...) are not imported."));

    r = c.post_form("/data/import/confirm", {{"token", token}});
    ASSERT_EQ(r->status, 302) << r->body;

    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM customers WHERE company_id = ? AND name = 'Kumar Textiles' AND "
                "gst = '33ABCDE1234F1Z5'"),
              1);
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM suppliers WHERE company_id = ? AND name = 'Anand Mills'"), 1);
    auto item = srv.db()->query_one("SELECT hsn_code, unit, purchase_price FROM products WHERE company_id = ? AND "
                                    "name = 'Cotton Yarn'",
                                    {cid});
    ASSERT_TRUE(item);
    EXPECT_EQ(item->s("hsn_code"), "5205") << "the stock group's HSN";
    EXPECT_EQ(item->s("unit"), "Kg");
    // The opening stock gives 2500 / 10 Kg = 250, and the purchase gives the same rate, 500 / 2 Kg
    // = 250. Changing only one of the two in tally_file() would make this check depend on which of
    // them the importer uses.
    EXPECT_DOUBLE_EQ(item->d("purchase_price"), 250.0);

    // Adds up the bill's lines into one row. The tax stands in the file as separate ledger lines
    // of 25.00 each, so finding it here shows that it was carried over to the item lines of the
    // bill.
    auto bill = srv.db()->query_one(
        "SELECT b.id, b.import_source, b.status, SUM(i.taxable) AS taxable, SUM(i.cgst) AS cgst, SUM(i.sgst) AS sgst "
        "FROM sales_bills b JOIN sales_bill_items i ON i.bill_id = b.id WHERE b.company_id = ? AND b.bill_no = 'S-1'",
        {cid});
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->s("import_source"), "tally-books");
    // The bill stays unpaid although receipt R-1 allocates the full 1050.00 to it: the receipt
    // goes into the books and does not change the status of the bill.
    EXPECT_EQ(bill->s("status"), "unpaid");
    EXPECT_DOUBLE_EQ(bill->d("taxable"), 1000.0);
    EXPECT_DOUBLE_EQ(bill->d("cgst"), 25.0);
    EXPECT_DOUBLE_EQ(bill->d("sgst"), 25.0);
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM purchase_entries WHERE company_id = ? AND purchase_no = 'INV-55'"), 1)
        << "a purchase is known by the supplier's bill number";

    // The books: the file's own vouchers, balanced, with the bill allocation of the receipt.
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_vouchers WHERE company_id = ? AND vtype IN ('sales', 'purchase', "
                "'receipt')"),
              3);
    // Counts the vouchers whose entries do not add up to zero. Rounding to two decimals keeps tiny
    // floating-point remainders from counting as a difference.
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM (SELECT v.id FROM acc_vouchers v JOIN acc_entries e ON e.voucher_id = v.id "
                "WHERE v.company_id = ? GROUP BY v.id HAVING ROUND(SUM(e.amount), 2) <> 0)"),
              0);
    // Output CGST and Cash were in the books before the import and Packing Charges came with it.
    // Exactly three rows means that the matched ledgers were not made a second time.
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_ledgers WHERE company_id = ? AND name IN ('Output CGST', 'Cash', 'Packing Charges')"),
              3);

    // The same file again, checked by a background job: nothing new.
    srv.app().settings().services.find<exchange::ImportLimits>()->small_file = 0;
    // With the limit at 0 even this small file goes to a job. The new file name shows that records
    // are recognised by their content and not by the name of the upload.
    r = upload(tally_file(), "DayBook again.xml");
    ASSERT_EQ(r->status, 302);
    const std::string loc = r->get_header_value("Location");
    ASSERT_NE(loc.find("/data/import/progress/"), std::string::npos) << loc;
    json j = wait_job(loc);
    EXPECT_EQ(j["status"], "done") << j.dump();
    // The finished job's done_url answers with one more redirect, and only that one carries the
    // token of the preview.
    auto done = c.get(j["done_url"].get<std::string>());
    ASSERT_EQ(done->status, 302);
    token = token_of(done->get_header_value("Location"));
    ASSERT_FALSE(token.empty()) << done->get_header_value("Location");
    auto again = preview_counts(token);
    // The first two characters are enough to see that nothing is new: "0/6/0" starts with "0/",
    // while "10/0/0" gives "10" and fails.
    for (const auto& [kind, counts] : again) EXPECT_EQ(counts.substr(0, 2), "0/") << kind << " " << counts;
    // Without this check an empty map would pass the loop above unseen.
    EXPECT_EQ(again.size(), first.size());
}

TEST_F(TallyUpload, AFileThatIsNoTallyExportIsRefusedWithItsSentenceAndNothingIsKept) {
    // Each case fails for one reason only. The first has the right root element and is refused for
    // its DOCTYPE alone; the second has no DOCTYPE and so gets as far as the check for ENVELOPE.
    const std::pair<std::string, std::string> cases[] = {
        {"<?xml version=\"1.0\"?><!DOCTYPE ENVELOPE><ENVELOPE/>",
         "This file has DOCTYPE/ENTITY declarations. Tally exports never do, so it is not imported."},
        {"<?xml version=\"1.0\"?><REPORT/>", "This XML file is not a Tally export (it has no ENVELOPE)."},
    };
    for (const auto& [bytes, sentence] : cases) {
        // Posts directly instead of through upload(), because the fetch header is what makes the
        // refusal come back as status 400 with a JSON error.
        auto r = c.post_multipart("/data/import/tally", {{"file", bytes, "x.xml", "text/xml"}},
                                  {{"X-Requested-With", "fetch"}});
        EXPECT_EQ(r->status, 400) << r->body;
        EXPECT_EQ(json::parse(r->body)["error"], sentence);
    }
    // With an error code the directory iterator does not throw. If the folder was never created,
    // the loop runs zero times, which counts as nothing kept.
    std::error_code ec;
    int left = 0;
    for (const auto& f : std::filesystem::directory_iterator(srv.data_dir() / "imports", ec)) {
        (void)f;
        ++left;
    }
    EXPECT_EQ(left, 0) << "the upload and its state were dropped";
}

// The bills of the file move its stock item, which leaves a running total of
// the item behind them: the undo still takes the item out with everything
// else, and the file corrected and imported again brings the corrected item.
TEST_F(TallyUpload, UndoTakesOutTheStockItemsItsBillsMovedAndACorrectedFileTakesThemAgain) {
    // Declared ahead of the lambda, which uses this handle for each snapshot, before the import
    // and after the undo.
    auto d = srv.db();
    // The rows the undo takes out (the books keep the ledgers, groups and
    // masters the file brought, as they always do).
    auto documents = [&] {
        auto all = snapshot(*d);
        std::map<std::string, std::string> out;
        for (const char* t : {"customers", "suppliers", "products", "stock_godowns", "sales_bills", "sales_bill_items",
                              "purchase_entries", "purchase_entry_items", "stock_movements", "acc_vouchers",
                              "acc_entries", "acc_bill_allocs"})
            out[t] = all.at(t);
        return out;
    };
    // Taken before the import, so the undo is measured against the exact earlier content of these
    // tables and not just against row counts.
    const auto before = documents();
    import_now(tally_file());
    flashes();
    // Makes sure that the import really arrived. Otherwise an undo with nothing to do would pass
    // the comparison below.
    ASSERT_EQ(n("SELECT COUNT(*) AS n FROM products WHERE company_id = ? AND hsn_code = '5205'"), 1);
    // The case under test needs running totals to exist at this point; without them the undo would
    // have nothing in its way.
    ASSERT_GT(n("SELECT COUNT(*) AS n FROM stock_totals WHERE company_id = ?"), 0);

    ASSERT_EQ(c.post_form("/data/import/undo", {})->status, 302);
    const auto said = flashes();
    ASSERT_EQ(said.size(), 1u);
    // rfind with position 0 tests for a prefix: it can match only at the very start of the
    // message.
    EXPECT_EQ(said[0].rfind("Undid the import from ", 0), 0u) << said[0];
    EXPECT_EQ(said[0].find("Kept"), std::string::npos) << said[0];
    EXPECT_EQ(snapshot_diff(before, documents()), "");
    // Checked on its own because stock_totals is not among the tables that documents() compares.
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM stock_totals WHERE company_id = ?"), 0) << "no running total is left";

    // Only the HSN code differs from the first file. Had the old item survived the undo, the new
    // one would be matched to it by name and 5205 could remain, or there would be two rows; the
    // checks below rule out both.
    import_now(tally_file("5206"));
    auto items = d->query("SELECT hsn_code FROM products WHERE company_id = ? AND name = 'Cotton Yarn'", {cid});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].s("hsn_code"), "5206") << "the corrected item, not the one of the undone import";
}

// The preview says in whole sentences, in the reader's language, which
// voucher it leaves out and why, and that the file is another company's.
TEST_F(TallyUpload, ThePreviewNamesEachVoucherItLeavesOutAndAFileOfAnotherCompany) {
    // Each voucher is left out for a different reason: the first has neither a number nor a party,
    // the second is of a type that is not imported, the third is cancelled. The ledger is an
    // ordinary customer.
    const std::string file =
        "<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA><REQUESTDESC>"
        "<STATICVARIABLES><SVCURRENTCOMPANY>Kaveri Traders</SVCURRENTCOMPANY></STATICVARIABLES></REQUESTDESC>"
        "<REQUESTDATA>"
        "<TALLYMESSAGE><LEDGER NAME=\"Kumar Textiles\"><PARENT>Sundry Debtors</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales\"><DATE>20240501</DATE>" +
        entry("Sales", "1000.00") +
        "</VOUCHER></TALLYMESSAGE>"
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales Order\"><DATE>20240511</DATE><VOUCHERNUMBER>O-1</VOUCHERNUMBER>"
        "</VOUCHER></TALLYMESSAGE>"
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Receipt\"><DATE>20240512</DATE><VOUCHERNUMBER>R-9</VOUCHERNUMBER>"
        "<ISCANCELLED>Yes</ISCANCELLED></VOUCHER></TALLYMESSAGE>"
        "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>";
    auto r = upload(file);
    ASSERT_EQ(r->status, 302) << r->body;
    const std::string token = token_of(r->get_header_value("Location"));
    ASSERT_FALSE(token.empty()) << r->get_header_value("Location");
    struct Case {
        std::string lang;
        std::vector<std::string> said;
    };
    // The texts are searched for as parts of the page, so some entries hold only the beginning of
    // a sentence. A voucher without a number is named by its place in the file, here the first.
    const Case cases[] = {
        {"en",
         {"This file is from the Tally company \"Kaveri Traders\", not from \"Meena Exports\", the company open here. "
          "Everything in it is imported into \"Meena Exports\".",
          "Sales voucher without a number (no. 1 in the file) was not imported: it names no party ledger (the customer "
          "or supplier it is for).",
          "Sales Order voucher O-1 was skipped: Sales Order vouchers (orders, stock journals, memos ...) are not "
          "imported.",
          "Receipt voucher R-9 was skipped: it is cancelled or optional in Tally."}},
        {"ta",
         {"இந்தக் கோப்பு Tally நிறுவனம் \"Kaveri Traders\"-உடையது; இங்கே திறந்துள்ள \"Meena Exports\" "
          "நிறுவனத்தினுடையது அல்ல.",
          "விற்பனை வவுச்சர் (எண் இல்லாதது, கோப்பில் 1-வது) இறக்குமதி செய்யப்படவில்லை: அதில் தரப்பு லெட்ஜர் (அது "
          "யாருக்கானதோ அந்த வாடிக்கையாளர் அல்லது சப்ளையர்) இல்லை.",
          "விற்பனை ஆர்டர் வவுச்சர் O-1 தவிர்க்கப்பட்டது: விற்பனை ஆர்டர் வவுச்சர்கள்",
          "ரசீது வவுச்சர் R-9 தவிர்க்கப்பட்டது: Tally-யில் இது ரத்து செய்யப்பட்டது அல்லது விருப்ப வவுச்சர்."}},
        {"hi",
         {"यह फ़ाइल Tally की कंपनी \"Kaveri Traders\" की है, यहाँ खुली कंपनी \"Meena Exports\" की नहीं।",
          "बिक्री वाउचर (बिना नंबर का, फ़ाइल में 1वाँ) आयात नहीं किया गया: इसमें पार्टी खाता (जिस ग्राहक या आपूर्तिकर्ता का "
          "यह है) नहीं है।",
          "बिक्री ऑर्डर वाउचर O-1 छोड़ा गया: बिक्री ऑर्डर वाउचर (ऑर्डर, स्टॉक जर्नल, मेमो ...) आयात नहीं किए जाते।",
          "रसीद वाउचर R-9 छोड़ा गया: Tally में यह रद्द या वैकल्पिक है।"}},
    };
    for (const auto& k : cases) {
        // The language is a saved preference and applies to the requests that follow. One token
        // serves all three rounds, since looking at a preview does not use it up.
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", k.lang}});
        auto preview = c.get("/data/import/preview?token=" + token);
        ASSERT_EQ(preview->status, 200);
        // The sentences contain quotation marks, which the page may write as entities, so the text
        // is unescaped before the search.
        const std::string shown = unescape_html(preview->body);
        for (const auto& sentence : k.said)
            EXPECT_NE(shown.find(sentence), std::string::npos) << k.lang << ": " << sentence;
        // These short forms are wordings for internal use. They must not reach the reader in any
        // language, English included.
        for (const char* fragment : {"Sales #1", ": no party ledger", ": cancelled or optional voucher"})
            EXPECT_EQ(shown.find(fragment), std::string::npos) << k.lang << ": " << fragment;
    }
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});

    // A file of the open company itself says nothing of the kind.
    r = upload(tally_file());
    ASSERT_EQ(r->status, 302) << r->body;
    auto own = c.get("/data/import/preview?token=" + token_of(r->get_header_value("Location")));
    ASSERT_EQ(own->status, 200);
    EXPECT_FALSE(has(own, "import-other-company"));
}

// The summary of an import names its vouchers by their type and number, and
// reads, headings and counts too, in the reader's language.
TEST_F(TallyUpload, TheSummaryNamesTheVouchersByTheirTypeInTheReadersLanguage) {
    import_now(tally_file());
    flashes();
    struct Case {
        std::string lang;
        std::vector<std::string> said;
    };
    // The leading ">" ties a text to the start of an element, so a heading is not confused with
    // the same word inside a sentence. The two new parties are Kumar Textiles and Anand Mills.
    const Case cases[] = {
        {"en", {"Sales S-1", "Purchase 7", "Receipt R-1", ">Vouchers (", "2 new parties", ">Stock items ("}},
        {"ta", {"விற்பனை S-1", "கொள்முதல் 7", "ரசீது R-1", ">வவுச்சர்கள் (", "2 புதிய தரப்புகள்", ">சரக்குப் பொருட்கள் ("}},
        {"hi", {"बिक्री S-1", "खरीद 7", "रसीद R-1", ">वाउचर (", "2 नई पार्टियाँ", ">स्टॉक आइटम ("}},
    };
    for (const auto& k : cases) {
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", k.lang}});
        auto page = c.get("/data/import/summary");
        ASSERT_EQ(page->status, 200);
        for (const auto& text : k.said) EXPECT_TRUE(has(page, text)) << k.lang << ": " << text;
        // The lower-case words are the type values stored in acc_vouchers. The search minds upper
        // and lower case, so "Sales S-1" is accepted and "sales S-1" is not.
        for (const char* internal : {"sales S-1", "purchase 7", "receipt R-1"})
            EXPECT_FALSE(has(page, internal)) << k.lang << ": " << internal;
        if (k.lang != "en")
            for (const char* english : {">Vouchers", "new parties", "stock item"})
                EXPECT_FALSE(has(page, english)) << k.lang << ": " << english;
    }
}

// A customer written only in Devanagari letters, with a GSTIN, and a sales
// voucher that names it (as vouchers do, without the GSTIN): the bill and the
// voucher's debit go to that customer, nothing is made twice.
TEST_F(TallyUpload, ACustomerNamedInHindiIsFoundByTheVoucherThatNamesIt) {
    const std::string ram = "राम ट्रेडर्स";
    // Uploaded as UTF-8. The GSTIN stands only in the ledger master, so the voucher can be tied to
    // its customer by the Devanagari name alone.
    const std::string file =
        "<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA><REQUESTDESC>"
        "<REPORTNAME>All Masters</REPORTNAME></REQUESTDESC><REQUESTDATA>"
        "<TALLYMESSAGE><LEDGER NAME=\"Sales\"><PARENT>Sales Accounts</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"" +
        ram +
        "\"><PARENT>Sundry Debtors</PARENT><PARTYGSTIN>09ABCDE1234F1Z5"
        "</PARTYGSTIN><LEDSTATENAME>Uttar Pradesh</LEDSTATENAME></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales\"><DATE>20240501</DATE><VOUCHERNUMBER>S-9</VOUCHERNUMBER>"
        "<PARTYLEDGERNAME>" +
        ram + "</PARTYLEDGERNAME>" + entry(ram, "-1000.00", kParty) + entry("Sales", "1000.00") +
        "</VOUCHER></TALLYMESSAGE></REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>";
    auto r = upload(file);
    ASSERT_EQ(r->status, 302) << r->body;
    const std::string token = token_of(r->get_header_value("Location"));
    auto counts = preview_counts(token);
    EXPECT_EQ(counts["customers"], "1/0/0");
    EXPECT_EQ(counts["sales"], "1/0/0");
    ASSERT_EQ(c.post_form("/data/import/confirm", {{"token", token}})->status, 302);

    auto d = srv.db();
    auto customers = d->query("SELECT id, name, gst FROM customers WHERE company_id = ?", {cid});
    ASSERT_EQ(customers.size(), 1u) << "no empty copy of the customer";
    EXPECT_EQ(customers[0].s("gst"), "09ABCDE1234F1Z5");
    const int64_t customer = customers[0].i("id");
    EXPECT_EQ(n("SELECT customer_id AS n FROM sales_bills WHERE company_id = ? AND bill_no = 'S-9'"), customer);
    // A positive amount is the debit side in the books. The file's "-1000.00" for the customer
    // becomes that one entry, while the Sales line is the credit.
    auto debit = d->query_one(
        "SELECT l.code, l.name FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id JOIN acc_ledgers l ON "
        "l.id = e.ledger_id WHERE v.company_id = ? AND v.number = 'S-9' AND e.amount > 0",
        {cid});
    ASSERT_TRUE(debit);
    // The code of a party ledger is built from the customer's id, so this compares with the very
    // row found above and not just with an equal name.
    EXPECT_EQ(debit->s("code"), "party:c:" + std::to_string(customer)) << "the customer's own ledger, not Suspense";
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM acc_ledgers l JOIN acc_groups g ON g.id = l.group_id WHERE "
                "l.company_id = ? AND g.code = 'suspense'"),
              0);
}

// A customer whose name mixes Tamil with a Latin word, and Tally files whose
// bills go to other such customers (named in the masters, or only on the
// voucher with its GSTIN): each bill goes to its own customer, made new with
// its own GSTIN, never to the one that shares only the Latin word.
TEST_F(TallyUpload, ABillOfACustomerSharingOnlyALatinWordGoesToItsOwnCustomer) {
    const std::string murugan = "முருகன் Traders";
    int64_t murugan_id = 0;
    {
        // The block ends the transaction and gives back the handle before the first upload. The
        // new id has to be read through the same connection that made the insert.
        auto d = srv.db();
        Transaction tx(*d);
        d->execute(
            "INSERT INTO customers (company_id, name, gst, state) VALUES (?, ?, '33AABCM1234A1ZE', 'Tamil Nadu')",
            {cid, murugan});
        murugan_id = d->last_insert_id();
        tx.commit();
    }
    const std::string open_file =
        "<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA><REQUESTDESC>"
        "<REPORTNAME>All Masters</REPORTNAME></REQUESTDESC><REQUESTDATA>"
        "<TALLYMESSAGE><LEDGER NAME=\"Sales\"><PARENT>Sales Accounts</PARENT></LEDGER></TALLYMESSAGE>";
    const std::string close_file = "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>";
    // Writes the GSTIN tag only when one is given, so the same helper serves a party known from
    // the masters and one described on the voucher alone. The two lines balance: -1000 + 1000 = 0.
    auto sale = [&](const std::string& number, const std::string& party, const std::string& gstin) {
        return "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales\"><DATE>20240501</DATE><VOUCHERNUMBER>" + number +
               "</VOUCHERNUMBER><PARTYLEDGERNAME>" + party + "</PARTYLEDGERNAME>" +
               (gstin.empty() ? "" : "<PARTYGSTIN>" + gstin + "</PARTYGSTIN>") + entry(party, "-1000.00", kParty) +
               entry("Sales", "1000.00") + "</VOUCHER></TALLYMESSAGE>";
    };
    struct Case {
        std::string party, gstin, number, file;
    };
    const std::string lakshmi = "லட்சுமி Traders", selvam = "செல்வம் Traders";
    const Case cases[] = {
        {lakshmi, "33AABCL5678B1ZP", "S-7",
         open_file + "<TALLYMESSAGE><LEDGER NAME=\"" + lakshmi +
             "\"><PARENT>Sundry Debtors</PARENT><PARTYGSTIN>33AABCL5678B1ZP</PARTYGSTIN><LEDSTATENAME>Tamil Nadu"
             "</LEDSTATENAME></LEDGER></TALLYMESSAGE>" +
             sale("S-7", lakshmi, "") + close_file},
        {selvam, "33AAACR5055K1ZE", "S-8", open_file + sale("S-8", selvam, "33AAACR5055K1ZE") + close_file},
    };
    // Both files go into the same company, one after the other. In the second round Murugan and
    // Lakshmi both exist and share "Traders" with the new party, yet the preview must still count
    // one new customer.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.party);
        auto r = upload(k.file);
        ASSERT_EQ(r->status, 302) << r->body;
        const std::string token = token_of(r->get_header_value("Location"));
        auto counts = preview_counts(token);
        EXPECT_EQ(counts["customers"], "1/0/0");
        EXPECT_EQ(counts["sales"], "1/0/0");
        ASSERT_EQ(c.post_form("/data/import/confirm", {{"token", token}})->status, 302);
        flashes();

        auto d = srv.db();
        auto made = d->query("SELECT id, gst FROM customers WHERE company_id = ? AND name = ?", {cid, k.party});
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].s("gst"), k.gstin);
        auto bill =
            d->query_one("SELECT customer_id FROM sales_bills WHERE company_id = ? AND bill_no = ?", {cid, k.number});
        ASSERT_TRUE(bill);
        EXPECT_EQ(bill->i("customer_id"), made[0].i("id"));
        auto debit = d->query_one(
            "SELECT l.code FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id JOIN acc_ledgers l ON "
            "l.id = e.ledger_id WHERE v.company_id = ? AND v.number = ? AND e.amount > 0",
            {cid, k.number});
        ASSERT_TRUE(debit);
        EXPECT_EQ(debit->s("code"), "party:c:" + std::to_string(made[0].i("id")));
    }
    // Checked after both rounds: the existing customer has received no bill, and its GSTIN was not
    // overwritten by that of another party.
    EXPECT_EQ(srv.db()->scalar("SELECT COUNT(*) FROM sales_bills WHERE customer_id = ?", {murugan_id}).as_int(), 0);
    EXPECT_EQ(srv.db()->scalar("SELECT gst FROM customers WHERE id = ?", {murugan_id}).as_text(), "33AABCM1234A1ZE");
}

// A Day Book of some thousands of vouchers behind its masters, as Tally writes
// one, read in a single pass: checked and imported by background jobs, every
// voucher arrives once and a second upload finds nothing new.
std::string many_vouchers_file(int vouchers, int parties) {
    std::string masters =
        "<TALLYMESSAGE><LEDGER NAME=\"Sales\"><PARENT>Sales Accounts</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Output CGST\"><PARENT>Duties &amp; Taxes</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><LEDGER NAME=\"Output SGST\"><PARENT>Duties &amp; Taxes</PARENT></LEDGER></TALLYMESSAGE>"
        "<TALLYMESSAGE><UNIT NAME=\"Kg\"/></TALLYMESSAGE>"
        "<TALLYMESSAGE><STOCKITEM NAME=\"Cotton Yarn\"><BASEUNITS>Kg</BASEUNITS></STOCKITEM></TALLYMESSAGE>";
    // Names run from "Buyer 0" to the number of parties minus one, the same range that the
    // remainder below produces. `parties` must be above zero for that division.
    for (int p = 0; p < parties; ++p)
        masters += "<TALLYMESSAGE><LEDGER NAME=\"Buyer " + std::to_string(p) +
                   "\"><PARENT>Sundry Debtors</PARENT><LEDSTATENAME>Tamil Nadu</LEDSTATENAME></LEDGER></TALLYMESSAGE>";
    std::string day_book;
    for (int v = 1; v <= vouchers; ++v) {
        // Deals the vouchers out in turn: with 60 parties, voucher 1 goes to Buyer 1 and voucher
        // 60 to Buyer 0. With 4000 vouchers each buyer gets 66 or 67 of them.
        const std::string party = "Buyer " + std::to_string(v % parties);
        day_book += "<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales\"><DATE>20240501</DATE><VOUCHERNUMBER>S-" +
                    std::to_string(v) + "</VOUCHERNUMBER><PARTYLEDGERNAME>" + party + "</PARTYLEDGERNAME>" +
                    entry(party, "-1050.00", kParty) + stock("Cotton Yarn", "4 Kg", "1000.00", "Sales") +
                    entry("Output CGST", "25.00") + entry("Output SGST", "25.00") + "</VOUCHER></TALLYMESSAGE>";
    }
    const std::string header =
        "<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA><REQUESTDESC>"
        "<REPORTNAME>Vouchers</REPORTNAME><STATICVARIABLES><SVCURRENTCOMPANY>Meena Exports</SVCURRENTCOMPANY>"
        "</STATICVARIABLES></REQUESTDESC><REQUESTDATA>";
    return header + masters + day_book + "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>\r\n";
}

TEST_F(TallyUpload, ADayBookOfThousandsOfVouchersIsCheckedAndImportedByBackgroundJobs) {
    const int vouchers = 4000, parties = 60;
    const std::string file = many_vouchers_file(vouchers, parties);
    // 1 << 21 is 2,097,152 bytes, so 4000 vouchers must average about 525 bytes. Shortening the
    // voucher text or lowering the count could bring the file below the size this test is about.
    ASSERT_GT(file.size(), 1u << 21) << "more than one of the reader's pieces";
    srv.app().settings().services.find<exchange::ImportLimits>()->small_file = 0;

    // The upload's check runs as a job, then the preview.
    auto r = upload(file);
    ASSERT_EQ(r->status, 302) << r->body;
    json j = wait_job(r->get_header_value("Location"));
    ASSERT_EQ(j["status"], "done") << j.dump();
    auto done = c.get(j["done_url"].get<std::string>());
    ASSERT_EQ(done->status, 302);
    std::string token = token_of(done->get_header_value("Location"));
    ASSERT_FALSE(token.empty());
    auto counts = preview_counts(token);
    EXPECT_EQ(counts["customers"], std::to_string(parties) + "/0/0");
    EXPECT_EQ(counts["sales"], std::to_string(vouchers) + "/0/0");

    // The import runs as a job too.
    r = c.post_form("/data/import/confirm", {{"token", token}});
    ASSERT_EQ(r->status, 302) << r->body;
    // The same limit of 0 applies to the confirmation, so its redirect leads to a job again. The
    // rows may be counted only once that job is done.
    j = wait_job(r->get_header_value("Location"));
    ASSERT_EQ(j["status"], "done") << j.dump();
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM sales_bills WHERE company_id = ? AND import_source = 'tally-books'"),
              vouchers);
    // Together with the count above this shows that each number arrived exactly once: a lost
    // voucher changes the first figure, and one stored in place of another changes this one.
    EXPECT_EQ(n("SELECT COUNT(DISTINCT bill_no) AS n FROM sales_bills WHERE company_id = ?"), vouchers);
    EXPECT_EQ(n("SELECT COUNT(*) AS n FROM customers WHERE company_id = ? AND name LIKE 'Buyer %'"), parties);
    // TOTAL gives 0.0 where SUM would give NULL for no rows. The expected sums, 4,000,000 and
    // 100,000, are built from whole numbers that a double holds exactly, so the order of adding
    // does not matter.
    auto sums = srv.db()->query_one(
        "SELECT TOTAL(i.taxable) AS taxable, TOTAL(i.cgst) AS cgst FROM sales_bills b JOIN sales_bill_items i ON "
        "i.bill_id = b.id WHERE b.company_id = ?",
        {cid});
    EXPECT_DOUBLE_EQ(sums->d("taxable"), 1000.0 * vouchers);
    EXPECT_DOUBLE_EQ(sums->d("cgst"), 25.0 * vouchers);

    // The same file again: nothing new.
    r = upload(file, "DayBook again.xml");
    ASSERT_EQ(r->status, 302);
    j = wait_job(r->get_header_value("Location"));
    ASSERT_EQ(j["status"], "done") << j.dump();
    done = c.get(j["done_url"].get<std::string>());
    token = token_of(done->get_header_value("Location"));
    for (const auto& [kind, seen] : preview_counts(token)) EXPECT_EQ(seen.substr(0, 2), "0/") << kind << " " << seen;
}

}  // namespace
}  // namespace vl::test
