// Challan workbooks imported through the real data screen: a folder of
// workbooks in several layouts becomes challans with their items, parties
// and transport fields, new customers and items; sheets without items and
// repeated numbers are reported; "Undo last import" leaves every table as it
// was.
#include "exchange/workbooks/challan_import/challan_import.h"

#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "exchange/workbooks/upload/upload.h"
#include "tests/exchange/db_snapshot.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/flash_messages.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using Cells = std::vector<std::vector<std::string>>;

// Rows of texts from (row, 0); a text starting with "=" is a number.
void put(lxw_worksheet* ws, const Cells& rows) {
    // Positions in the lists are positions in the sheet, so a layout can be read off the table as
    // it is written.
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < rows[r].size(); ++c) {
            const std::string& v = rows[r][c];
            // An empty text writes no cell, so gaps in a layout are missing cells rather than
            // cells with empty text.
            if (v.empty()) continue;
            if (v[0] == '=')
                worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), std::stod(v.substr(1)), nullptr);
            else
                worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c), v.c_str(), nullptr);
        }
}

// Sheets are added in the order given, each under its title. The title matters to the tests, since
// it appears in messages, in import_file and in some challan numbers.
std::string book(const std::vector<std::pair<const char*, Cells>>& sheets) {
    return lxw_book([&](lxw_workbook* wb) {
        for (const auto& [title, rows] : sheets) put(workbook_add_worksheet(wb, title), rows);
    });
}

// A form-like challan: boxes side by side, labels with colons, tax columns.
const Cells kForm = {
    {"DELIVERY CHALLAN"},
    {"Challan No:", "DC/14/26-27", "", "Date:", "04-11-2026"},
    {"Consignor", "", "", "Consignee: M/s. Lanka Traders"},
    {"Sri Murugan Textiles", "", "", "4 Beach Road, Chennai 600001"},
    {"12 Mill Road, Tiruppur", "", "", "GSTIN: 33AABCL1234M1Z2"},
    {"GSTIN: 33AAACS1234F1Z5"},
    {"Mode of Transport:", "by air cargo"},
    {"Vehicle No:", "tn 39 ab-1234"},
    {"Reason:", "Job work"},
    {"S.No", "Description of Goods", "HSN", "Qty", "Unit", "Rate", "Taxable Value", "CGST", "SGST", "Total"},
    {"=1", "Cotton yarn 40s", "5205", "=100", "KGS", "=250", "=25000", "=625", "=625", "=26250"},
    {"", "combed, cone"},
    {"=2", "Polyester thread", "5401", "=20", "", "=100"},
    {"Total", "", "", "=120"},
};

// A plain sheet: the heading in the first rows, a "To" box, no number, no
// consignor, a two-row items heading and only amounts with a GST percentage.
const Cells kPlain = {
    {"Delivery challan"},
    {"To", "Kaveri Stores"},
    {"", "Main Bazaar, Salem 636001"},
    {"", "State: Tamil Nadu, State Code: 33"},
    {"Transport mode", "Truck"},
    {"Particulars", "Quantity", "GST %", "Amount"},
    {"", "Nos", "", ""},
    {"Steel tiffin boxes", "=50", "=5", "=4000"},
    {"Total", "=50", "", "=4000"},
};

// Each test gets a new fixture and so its own server, with one user signed in to one company.
// Tests can therefore count rows without filtering out what another test left.
class ChallanImport : public ::testing::Test {
protected:
    void SetUp() override {
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        auto d = srv.db();
        Transaction tx(*d);
        // These are the details a challan takes over when its sheet has no consignor box, as with
        // kPlain.
        d->execute(
            "UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5', address = '7 Port Road, "
            "Tuticorin' "
            "WHERE id = ?",
            {cid});
        // An item the company already has: not made again.
        d->execute("INSERT INTO products (company_id, name) VALUES (?, 'Polyester Thread')", {cid});
        tx.commit();
        c.sign_in(uid, cid);
    }

    // The files go up as parts that share one field name, the way a browser sends a chosen folder.
    // The names may carry a folder path. An empty list posts a form without any file.
    httplib::Result upload(const std::vector<std::pair<std::string, std::string>>& files) {
        httplib::MultipartFormDataItems items;
        for (const auto& [name, bytes] : files) items.push_back({"files", bytes, name, "application/octet-stream"});
        return c.post_multipart("/data/import/challans", items);
    }

    // The flashes waiting for the data page, which then shows and clears them.
    std::vector<std::string> flashes() {
        // The messages have to be read before the page is fetched, because the fetch clears them.
        // A test that skips this call between two uploads would count the old messages with the
        // new.
        auto said = flash_messages(c);
        c.get("/data");
        return said;
    }

    // The server stands before the client because members are built in this order and the client
    // is made from it; it is also destroyed after the client.
    TestServer srv;
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0;
};

// The mode is found from a word inside the text, in any of the letter cases tried here: "Flight
// AI-302" is Air and "SEA" is Ship. An empty text becomes Road.
TEST(ChallanModes, TheModeAsWrittenIsStoredAsOneOfFour) {
    const std::pair<const char*, const char*> cases[] = {
        {"By Rail", "Rail"}, {"by air cargo", "Air"}, {"Flight AI-302", "Air"}, {"Ship", "Ship"},
        {"SEA", "Ship"},     {"vessel", "Ship"},      {"Truck", "Road"},        {"", "Road"},
    };
    for (const auto& [written, stored] : cases)
        EXPECT_EQ(exchange::challan_import::challan_modes(written), stored) << written;
}

// One upload is followed from the messages through the stored challans, lines and items, then
// repeated, and at last both imports are undone one by one. The snapshots around each step show
// that an undo removes what its own import added and nothing more.
TEST_F(ChallanImport, AFolderOfWorkbooksImportsAndUndoesWhole) {
    auto d = srv.db();
    const auto before = snapshot(*d);
    // Five files give two saved challans. "Challan A" repeats the number of the first workbook,
    // "Challan notes" has no items, and the text file and the "~$" lock file are passed over
    // without a word in the messages.
    auto r = upload({
        {"challans/dc-14.xlsx", book({{"DC 14", kForm}})},
        {"challans/salem.xlsx", book({{"Sheet1", kPlain}})},
        // The same number again, and a challan sheet without items.
        {"challans/more.xlsx",
         book({{"Challan A", kForm}, {"Challan notes", {{"Description", "Qty"}, {"Steel", "=1"}}}})},
        {"challans/readme.txt", "not a workbook"},
        {"challans/~$dc-14.xlsx", "lock"},
    });
    ASSERT_EQ(r->status, 302);
    EXPECT_NE(r->get_header_value("Location").find("/data"), std::string::npos);
    auto said = flashes();
    ASSERT_EQ(said.size(), 2u);
    // rfind from position 0 tests how the message starts. The whole text can't be compared because
    // the backup's name follows the bracket. The two new items are the yarn and the tiffin boxes:
    // the thread matches the company's "Polyester Thread" despite its small "t".
    EXPECT_EQ(said[0].rfind("Imported 2 delivery challan(s) from Excel, with 2 new customer(s) and 2 new item(s). "
                            "A backup was saved first (",
                            0),
              0u)
        << said[0];
    EXPECT_NE(said[0].find("\"Undo last import\" takes them out again."), std::string::npos);
    EXPECT_EQ(said[1],
              "Skipped, no items found: more.xlsx / Challan notes. 1 already saved (same challan number) "
              "skipped");

    // Ordering by id gives the challans in the order they were saved, which follows the order of
    // the files, so the first row is kForm and the second kPlain.
    auto challans = d->query("SELECT * FROM delivery_challans WHERE company_id = ? ORDER BY id", {cid});
    ASSERT_EQ(challans.size(), 2u);
    const Row& a = challans[0];
    EXPECT_EQ(a.s("challan_no"), "DC/14/26-27");
    EXPECT_EQ(a.s("challan_date"), "2026-11-04");
    EXPECT_EQ(a.s("consignor_name"), "Sri Murugan Textiles");
    EXPECT_EQ(a.s("consignor_gstin"), "33AAACS1234F1Z5");
    // The form writes no state code for the consignor; 33 is how its GSTIN begins.
    EXPECT_EQ(a.s("consignor_state_code"), "33");
    // The name stands in the same cell as its label, "Consignee: M/s. Lanka Traders", and both the
    // label and "M/s." are taken off.
    EXPECT_EQ(a.s("consignee_name"), "Lanka Traders");
    EXPECT_EQ(a.s("consignee_gstin"), "33AABCL1234M1Z2");
    // The PIN is picked out of the address line, "4 Beach Road, Chennai 600001".
    EXPECT_EQ(a.s("consignee_pin"), "600001");
    // The sheet says "by air cargo", and what is stored is the word challan_modes gives for it.
    EXPECT_EQ(a.s("transport_mode"), "Air");
    // Spaces and dashes go and the letters become capitals, so "tn 39 ab-1234" is stored as one
    // unbroken number.
    EXPECT_EQ(a.s("vehicle_no"), "TN39AB1234");
    EXPECT_EQ(a.s("reason"), "Job work");
    EXPECT_EQ(a.s("status"), "Open");
    EXPECT_EQ(a.s("import_source"), "excel-invoice");
    // The folder of the upload is dropped and the sheet's title is added, which tells apart two
    // challans from one workbook.
    EXPECT_EQ(a.s("import_file"), "dc-14.xlsx / DC 14");
    EXPECT_EQ(a.i("created_by"), uid);
    auto lanka =
        d->query_one("SELECT id, gst, state FROM customers WHERE company_id = ? AND name = 'Lanka Traders'", {cid});
    ASSERT_TRUE(lanka);
    // The challan points at the customer row made for its consignee, so undoing the import has to
    // remove both.
    EXPECT_EQ(a.i("customer_id"), lanka->i("id"));
    EXPECT_EQ(lanka->s("gst"), "33AABCL1234M1Z2");

    const Row& b = challans[1];
    EXPECT_EQ(b.s("challan_no"), "salem") << "no number: the file's stem";
    EXPECT_EQ(b.s("consignor_name"), "Meena Exports") << "no consignor box: the company itself";
    EXPECT_EQ(b.s("consignor_gstin"), "33AAAAA0000A1Z5");
    EXPECT_EQ(b.s("consignor_address"), "7 Port Road, Tuticorin");
    EXPECT_EQ(b.s("consignor_state_code"), "33");
    EXPECT_EQ(b.s("consignee_name"), "Kaveri Stores");
    EXPECT_EQ(b.s("consignee_state"), "Tamil Nadu");
    EXPECT_EQ(b.s("consignee_state_code"), "33");
    // The address is the row under the name: "Main Bazaar, Salem 636001".
    EXPECT_EQ(b.s("consignee_pin"), "636001");
    EXPECT_EQ(b.s("transport_mode"), "Road");
    // kPlain gives no reason, and this is what is stored then.
    EXPECT_EQ(b.s("reason"), "Others");

    auto lines = d->query(
        "SELECT i.* FROM delivery_challan_items i JOIN delivery_challans c ON c.id = i.challan_id "
        "WHERE c.company_id = ? ORDER BY i.id",
        {cid});
    // Two lines come from kForm and one from kPlain. The "Total" rows, the second heading row and
    // the continued description must not become lines of their own.
    ASSERT_EQ(lines.size(), 3u);
    // The row "combed, cone" has no serial number and no quantity, so it is joined to the
    // description above it.
    EXPECT_EQ(lines[0].s("description"), "Cotton yarn 40s combed, cone");
    EXPECT_EQ(lines[0].s("hsn_code"), "5205");
    EXPECT_EQ(lines[0].s("unit"), "KGS");
    EXPECT_DOUBLE_EQ(lines[0].d("quantity"), 100);
    EXPECT_DOUBLE_EQ(lines[0].d("approx_value"), 25000);
    EXPECT_DOUBLE_EQ(lines[0].d("cgst"), 625);
    EXPECT_DOUBLE_EQ(lines[0].d("line_total"), 26250);
    // No rate is written in kForm, so it is worked out from the tax: (625 + 625) / 25000 = 5%.
    EXPECT_DOUBLE_EQ(lines[0].d("gst_rate"), 5);
    // The thread has no taxable value, so it is quantity times rate: 20 * 100 = 2000.
    EXPECT_DOUBLE_EQ(lines[1].d("approx_value"), 2000);
    // Only an amount and a GST percentage: the amount before tax, 5% added.
    EXPECT_EQ(lines[2].s("description"), "Steel tiffin boxes");
    EXPECT_DOUBLE_EQ(lines[2].d("approx_value"), 4000);
    EXPECT_DOUBLE_EQ(lines[2].d("line_total"), 4200);
    EXPECT_DOUBLE_EQ(lines[2].d("gst_rate"), 5);

    auto items = d->query("SELECT name, hsn_code, unit FROM products WHERE company_id = ? ORDER BY id", {cid});
    ASSERT_EQ(items.size(), 3u) << "the thread the company had is not made again";
    EXPECT_EQ(items[1].s("name"), "Cotton yarn 40s combed, cone");
    EXPECT_EQ(items[1].s("hsn_code"), "5205");
    EXPECT_EQ(items[2].s("name"), "Steel tiffin boxes");
    // The unit stands in the second heading row, under "Quantity", and not in the item's own row.
    EXPECT_EQ(items[2].s("unit"), "Nos");

    // The data page names the import. The same folder again: the numbered
    // challan is a duplicate; the one named after its file gets the sheet's
    // name beside it and is saved again, with no new customer or item.
    EXPECT_NE(c.get("/data")->body.find("2 Excel delivery challan(s), 2 new customer(s), 2 new item(s)"),
              std::string::npos);
    // This snapshot is taken between the two imports, so the first undo can be checked against it
    // and the second against the state before both.
    const auto after = snapshot(*d);
    upload({{"dc-14.xlsx", book({{"DC 14", kForm}})}, {"salem.xlsx", book({{"Sheet1", kPlain}})}});
    said = flashes();
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[0].rfind("Imported 1 delivery challan(s) from Excel, with 0 new customer(s) and 0 new item(s).", 0),
              0u)
        << said[0];
    EXPECT_EQ(said[1], "1 already saved (same challan number) skipped");
    // The highest id is the challan saved last, the one from the second upload.
    auto again = d->query_one("SELECT challan_no, customer_id FROM delivery_challans ORDER BY id DESC LIMIT 1");
    // "salem" is already taken. A number made from the file's name is widened with the sheet's
    // title, whereas a number written in the sheet and already saved means a duplicate.
    EXPECT_EQ(again->s("challan_no"), "salem Sheet1");
    EXPECT_EQ(again->i("customer_id"), b.i("customer_id")) << "the customer made by the first import";
    // Undo takes one import at a time, the newest first, so this call must leave the first import
    // in place for the next one.
    c.post_form("/data/import/undo", {});
    flashes();
    EXPECT_EQ(snapshot_diff(after, snapshot(*d)), "") << "the second import undone alone";

    r = c.post_form("/data/import/undo", {});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(snapshot_diff(before, snapshot(*d)), "") << "challans, their items, customers and items all gone";
}

// A refused upload still answers with a redirect and one message. Only a missing right answers
// with an error status.
TEST_F(ChallanImport, UploadsThatGiveNothingAreRefused) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        const char* said;
    };
    // The hidden file has the right ending but its name starts with a dot, so it does not count as
    // a spreadsheet.
    for (const auto& k : std::vector<Case>{
             {"no files", {}, "Choose one or more Excel files, or a folder, first."},
             {"no spreadsheets",
              {{"notes.txt", "plain words"}, {".hidden.xlsx", "x"}},
              "No Excel, CSV or OpenDocument files (.xlsx .xls .xlsm .ods .csv) were found in what you chose."},
         }) {
        auto r = upload(k.files);
        ASSERT_EQ(r->status, 302) << k.name;
        auto said = flashes();
        ASSERT_EQ(said.size(), 1u) << k.name;
        EXPECT_EQ(said[0], k.said) << k.name;
    }
    auto d = srv.db();
    EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM delivery_challans")->i("n"), 0);

    // Staff may not import.
    int64_t staff = srv.add_user("ravi");
    srv.add_member(cid, staff, "staff");
    auto s = srv.client();
    s.sign_in(staff, cid);
    // The workbook is one that imports well for the owner, so the 403 can come only from the staff
    // role.
    httplib::MultipartFormDataItems items{{"files", book({{"DC", kForm}}), "dc.xlsx", "application/octet-stream"}};
    EXPECT_EQ(s.post_multipart("/data/import/challans", items)->status, 403);
    EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM delivery_challans")->i("n"), 0);
}

// Uploads that would save no challan: each says so, and makes neither a
// backup nor a batch, so that the undo still takes the real last import.
TEST_F(ChallanImport, AnUploadThatSavesNothingMakesNoBackupNorBatch) {
    auto d = srv.db();
    const auto before = snapshot(*d);
    // A real import comes first, so that there is a backup, a batch and something to undo when the
    // empty uploads follow.
    upload({{"dc-14.xlsx", book({{"DC 14", kForm}})}});
    ASSERT_EQ(flashes().size(), 1u);
    const auto imported = snapshot(*d);
    // The backups lie beside the data folder, not in it.
    const fs::path backups = srv.data_dir().parent_path() / "Backups";
    // With an error code the iterator of a missing folder equals the end iterator instead of
    // throwing, so such a folder counts as 0 entries.
    auto files_in = [](const fs::path& dir) {
        std::error_code ec;
        return std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator());
    };
    const auto backups_made = files_in(backups);
    // Without this check, a wrong folder would count 0 before and after, and the later comparisons
    // would pass without proving anything.
    ASSERT_GT(backups_made, 0);
    const int64_t batches = d->query_one("SELECT COUNT(*) AS n FROM import_batches")->i("n");

    // The note is the second message. A file without a challan sheet is named alone, while a
    // challan sheet without items would be named with its title.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::string note;
    };
    // A name quoted in a sentence is cut to its start.
    const std::string long_name = std::string(200, 'p') + ".xlsx";
    // The length is given because the literal holds zero bytes: without it the string would end
    // after five bytes instead of ten.
    std::string zip_of_nothing("PK\x03\x04\x14\x00\x00\x00\x08\x00", 10);
    zip_of_nothing += std::string(4000, '\xff');
    for (const auto& k : std::vector<Case>{
             {"a damaged workbook", {{"damaged.xlsx", zip_of_nothing}}, "Skipped, no items found: damaged.xlsx"},
             {"no challan sheet",
              {{"prices.xlsx", book({{"Prices", {{"Item", "Rate"}, {"Yarn", "=5"}}}})}},
              "Skipped, no items found: prices.xlsx"},
             {"a number already saved",
              {{"again.xlsx", book({{"DC 14", kForm}})}},
              "1 already saved (same challan number) skipped"},
             {"a long file name",
              {{long_name, book({{"Prices", {{"Item", "Rate"}, {"Yarn", "=5"}}}})}},
              "Skipped, no items found: " + std::string(60, 'p') + "\xE2\x80\xA6"},
         }) {
        auto r = upload(k.files);
        ASSERT_EQ(r->status, 302) << k.name;
        const auto said = flashes();
        // The first message says that nothing was imported and the second gives the reason, so
        // both are needed.
        ASSERT_EQ(said.size(), 2u) << k.name;
        EXPECT_EQ(said[0], "Nothing was imported: no new delivery challan with items was found in what you chose.")
            << k.name;
        // The long name has 205 characters, of which the message keeps 60 and adds an ellipsis,
        // written here as its three UTF-8 bytes.
        EXPECT_EQ(said[1], k.note) << k.name;
        EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM import_batches")->i("n"), batches) << k.name;
        // The count is compared with the one after the real import, so a backup made for an empty
        // upload would show up as one more entry.
        EXPECT_EQ(files_in(backups), backups_made) << k.name;
        EXPECT_EQ(snapshot_diff(imported, snapshot(*d)), "") << k.name;
    }
    // Had one of the uploads above left a batch behind, this undo would take that one and the
    // challan would remain.
    ASSERT_EQ(c.post_form("/data/import/undo", {})->status, 302);
    EXPECT_EQ(snapshot_diff(before, snapshot(*d)), "") << "the undo took the real import";
}

// Only spreadsheets count towards the files one upload reads; those past
// the limit are counted and named in a warning.
TEST_F(ChallanImport, OneUploadReadsUpToItsLimitOfSpreadsheetsAndSaysWhatItPassedOver) {
    std::vector<std::pair<std::string, std::string>> files;
    // There are as many text files as the limit allows spreadsheets, and they come before the
    // workbook. If they counted, the workbook would be passed over.
    for (size_t i = 0; i < workbooks::MAX_FILES; ++i)
        files.push_back({"notes/note-" + std::to_string(i) + ".txt", "a note"});
    files.push_back({"notes/dc-14.xlsx", book({{"DC 14", kForm}})});
    upload(files);
    auto said = flashes();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0].rfind("Imported 1 delivery challan(s) from Excel", 0), 0u) << said[0];

    files.clear();
    // These count by their names although their contents are no workbooks, so they use up the
    // limit and the two good files behind them are the 2 in the message.
    for (size_t i = 0; i < workbooks::MAX_FILES; ++i)
        files.push_back({"old/copy-" + std::to_string(i) + ".xlsx", "not a workbook"});
    files.push_back({"old/salem.xlsx", book({{"Sheet1", kPlain}})});
    files.push_back({"old/more.xlsx", book({{"Sheet1", kPlain}})});
    upload(files);
    said = flashes();
    ASSERT_FALSE(said.empty());
    // The 3000 is written out here, so a change of MAX_FILES needs a change of this text too.
    EXPECT_EQ(
        said[0],
        "2 more spreadsheet file(s) were passed over: one upload reads at most 3000. Import them in another upload.");
    // An upload that did read the file would have saved it under its stem, "salem".
    EXPECT_FALSE(srv.db()->query_one("SELECT 1 FROM delivery_challans WHERE challan_no = 'salem'"))
        << "the files passed over are not read";
}

TEST_F(ChallanImport, AFailureWhileSavingLeavesEverythingAsItWas) {
    auto d = srv.db();
    {
        // The second challan cannot be written: the first, its customer and
        // its items must go back out with it.
        Transaction tx(*d);
        // The trigger lets the first insert through, as the table is then empty, and aborts the
        // next one. The failure therefore comes when part of the import has already been written.
        d->execute(
            "CREATE TRIGGER refuse_second_challan BEFORE INSERT ON delivery_challans "
            "WHEN (SELECT COUNT(*) FROM delivery_challans) >= 1 BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        tx.commit();
    }
    // Taken after the trigger is in place and before the upload, so a difference can come only
    // from the import.
    const auto before = snapshot(*d);
    // Both workbooks go in one upload, since the import is saved or given up as a whole.
    auto r = upload({{"dc-14.xlsx", book({{"DC 14", kForm}})}, {"salem.xlsx", book({{"Sheet1", kPlain}})}});
    ASSERT_EQ(r->status, 302);
    auto said = flashes();
    // One message means that the failure is not followed by a claim about imported or skipped
    // challans.
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "The import failed and nothing was changed. Your data is as it was.");
    EXPECT_EQ(snapshot_diff(before, snapshot(*d)), "");
    EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM import_batches")->i("n"), 0) << "the batch row is removed";
}

TEST_F(ChallanImport, TheFormIsOnTheDataPageInEachLanguage) {
    auto r = c.get("/data");
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("id=\"import-challans\""), std::string::npos);
    EXPECT_NE(r->body.find("webkitdirectory"), std::string::npos);
    // The form has to be there in each language, but its English label must not, which would show
    // a text left without a translation.
    for (const char* lang : {"ta", "hi"}) {
        c.post_form("/preferences", {{"color_mode", "dark"}, {"language", lang}});
        auto t = c.get("/data");
        ASSERT_EQ(t->status, 200);
        EXPECT_NE(t->body.find("id=\"import-challans\""), std::string::npos) << lang;
        // The angle brackets tie the search to text that fills an element, so the same words
        // inside a longer sentence would not match.
        EXPECT_EQ(t->body.find(">Import delivery challans from Excel<"), std::string::npos) << lang;
    }
}

// The cases share one database and depend on their order: the second upload finds the challan of
// the first already saved, and its counts of new customers and items hold only because of that.
TEST_F(ChallanImport, WhatCameInAndWhatWasSkippedIsSaidInTheReadersLanguage) {
    struct Case {
        const char* lang;
        std::vector<std::pair<std::string, std::string>> files;
        // The message on the import is checked in two parts, its start and its end, because the
        // name of the backup stands between them.
        std::string imported, undo, skipped;
    };
    const std::vector<Case> cases = {
        {"ta",
         {{"dc-14.xlsx", book({{"DC 14", kForm}})},
          {"notes.xlsx", book({{"Challan notes", {{"Description", "Qty"}, {"Steel", "=1"}}}})}},
         "Excel-இலிருந்து 1 டெலிவரி சலான்(கள்) இறக்குமதி செய்யப்பட்டன; 1 புதிய வாடிக்கையாளர்(கள்), 1 புதிய "
         "பொருள்(கள்) சேர்க்கப்பட்டன. முதலில் காப்புப்பிரதி சேமிக்கப்பட்டது (",
         "). \"கடைசி இறக்குமதியைத் திரும்பப் பெறு\" அவற்றை மீண்டும் நீக்கும்.",
         "தவிர்க்கப்பட்டன, பொருட்கள் எதுவும் கிடைக்கவில்லை: notes.xlsx / Challan notes"},
        // The challan of the first upload again, a new one and the sheet
        // without items: both notes, in one.
        {"hi",
         {{"again.xlsx", book({{"DC 14", kForm}})},
          {"salem.xlsx", book({{"Sheet1", kPlain}})},
          {"notes.xlsx", book({{"Challan notes", {{"Description", "Qty"}, {"Steel", "=1"}}}})}},
         "Excel से 1 डिलीवरी चालान आयात किए गए, साथ में 1 नए ग्राहक और 1 नई वस्तुएँ। पहले एक बैकअप सहेजा गया (",
         ")। \"पिछला आयात पूर्ववत करें\" उन्हें फिर से हटा देता है।",
         "छोड़ी गईं, कोई वस्तु नहीं मिली: notes.xlsx / Challan notes. पहले से सहेजे गए 1 (वही चालान नंबर) छोड़े "
         "गए"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lang);
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", k.lang}});
        // Messages left from the change of language are cleared here, so that the two counted
        // below belong to the upload.
        flashes();
        ASSERT_EQ(upload(k.files)->status, 302);
        // The page is fetched once, and the messages are read with its answer at hand, as the
        // reader would see them in the chosen language.
        auto page = c.get("/data");
        const auto said = flash_messages(c, &page);
        ASSERT_EQ(said.size(), 2u) << testing::PrintToString(said);
        EXPECT_EQ(said[0].rfind(k.imported, 0), 0u) << said[0];
        EXPECT_TRUE(said[0].size() > k.undo.size() && said[0].ends_with(k.undo)) << said[0];
        // In the second case the two notes are joined into one message by a full stop and a space,
        // so there are still two messages and not three.
        EXPECT_EQ(said[1], k.skipped);
    }
}

}  // namespace
}  // namespace vl::test
