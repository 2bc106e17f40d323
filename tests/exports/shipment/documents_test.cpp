// The shipping-document checklist through the real server: uploads are
// stored, refused and replaced as the owner expects, a failed save loses
// neither the old file nor the new, the download carries the person's own
// file name safely encoded, and a stored name never leaves its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "exports/shipment/shipment.h"
#include "tests/exports/export_fixture.h"
#include "tests/support/raw_http.h"

using namespace vl;
using namespace vl::test;

namespace {

namespace fs = std::filesystem;

// Runs the document checklist of one export invoice through the real server and compares three
// things after each step: the row in export_documents, the files in the invoice's folder and the
// messages or status the person gets. Each test starts with a new invoice, and `save` posts the
// whole checklist as the form does, so a tick left out is a tick removed. Several tests then
// change a row or add a trigger directly in the database, to reach states that the form itself
// would not produce, and look at what the next save or download does.
class Documents : public ExportTest {
protected:
    void SetUp() override {
        ExportTest::SetUp();
        iid = invoice({.no = "EXP/D1", .rate = 83.0});
    }
    fs::path folder() { return srv().data_dir() / "export_documents" / std::to_string(company) / std::to_string(iid); }
    // A folder that does not exist yet counts as empty. The names are sorted because a directory
    // is listed in no set order.
    std::vector<std::string> files() {
        std::vector<std::string> out;
        std::error_code ec;
        if (!fs::exists(folder(), ec)) return out;
        for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::optional<Row> doc(const std::string& key) {
        return srv().db()->query_one("SELECT * FROM export_documents WHERE invoice_id = ? AND doc_key = ?", {iid, key});
    }
    // Posts the checklist with ticks and files ({field, bytes, name}).
    std::string save(const std::vector<std::string>& ticks,
                     const std::vector<std::tuple<std::string, std::string, std::string>>& uploads, int status = 302) {
        // The same client posts and then reads the messages, since both must belong to one
        // session.
        auto c = as(owner, company);
        httplib::MultipartFormDataItems items;
        // Ticks share the one field name "done", while each file has a field of its own, "file_"
        // and the document's key.
        for (const auto& t : ticks) items.push_back({"done", t, "", ""});
        for (const auto& [key, bytes, name] : uploads) items.push_back({"file_" + key, bytes, name, "application/octet-stream"});
        auto r = c.post_multipart("/exports/" + std::to_string(iid) + "/documents", items);
        EXPECT_EQ(r->status, status);
        // Checked only for a save that went through; one expected to fail has no redirect to look
        // at.
        if (status == 302) EXPECT_EQ(location(r), "/exports/" + std::to_string(iid) + "#documents");
        return said_text(c, r);
    }
    httplib::Result download(const std::string& key) {
        return as(owner, company).get("/exports/" + std::to_string(iid) + "/documents/" + key);
    }
    int64_t iid = 0;
};

TEST_F(Documents, UploadsAreStoredOrRefusedByTheirNameAndSize) {
    const std::string pdf = "%PDF-1.4 a certificate";
    struct Case {
        std::string name, bytes, said;
        bool stored;
        std::string extension;
    };
    // The cases run in order on one document, so a refused file meets what an earlier case stored.
    // The first two sit on either side of the size limit: exactly MAX_DOC_BYTES is taken, one byte
    // more is not. ".pdf" alone counts as a name without an extension.
    const Case cases[] = {
        {"limit.pdf", std::string(exports::MAX_DOC_BYTES, 'x'), "", true, ".pdf"},
        {"over.pdf", std::string(exports::MAX_DOC_BYTES + 1, 'x'), "Certificate of Origin: the file is larger than 15 MB.", false, ""},
        {"C:\\Scans\\SCAN.JPG", "jpeg bytes", "", true, ".jpg"},
        {"photo.gif", "GIF89a", "Certificate of Origin: only PDF, picture, Excel or Word files can be attached.", false, ""},
        {"noextension", pdf, "Certificate of Origin: only PDF, picture, Excel or Word files can be attached.", false, ""},
        {".pdf", pdf, "Certificate of Origin: only PDF, picture, Excel or Word files can be attached.", false, ""},
        {"empty.pdf", "", "Certificate of Origin: the file is empty.", false, ""},
        {"sheet.XLSX", "PK workbook", "", true, ".xlsx"},
    };
    std::string stored_before;
    for (const auto& cs : cases) {
        std::string said = save({}, {{"coo", cs.bytes, cs.name}});
        auto row = doc("coo");
        // The row is there even when the file was refused.
        ASSERT_TRUE(row) << cs.name;
        if (cs.stored) {
            EXPECT_EQ(said, "[Document checklist saved: 1 of 7 done.]") << cs.name;
            EXPECT_EQ(row->i("done"), 1) << "an attached file ticks its document";
            // Only the part after the last slash or backslash is kept, in the person's own
            // capitals: SCAN.JPG. Without a separator find_last_of gives npos, and npos + 1 is 0,
            // so the whole name is compared.
            EXPECT_EQ(row->s("file_name"), cs.name.substr(cs.name.find_last_of("\\/") + 1));
            const std::string stored = row->s("stored_name");
            EXPECT_EQ(stored.substr(0, 4), "coo-");
            // The key and its dash, 12 characters, then the extension in small letters: 4 + 12 + 4
            // = 20 for a PDF.
            EXPECT_EQ(stored.size(), 4 + 12 + cs.extension.size()) << stored;
            EXPECT_EQ(stored.substr(stored.size() - cs.extension.size()), cs.extension);
            // The new file replaced the old one: one file in the folder.
            EXPECT_EQ(files(), std::vector<std::string>{stored});
            stored_before = stored;
        } else {
            // Nothing ticked in this save: the refused file leaves the document unticked.
            EXPECT_EQ(said, "[" + cs.said + "][Document checklist saved: 0 of 7 done.]") << cs.name;
            // The tick goes but the earlier file stays, because ticks and files are saved
            // independently.
            EXPECT_EQ(row->s("stored_name"), stored_before) << "a refused file keeps what was stored";
        }
    }
    // Every document has its row after the first save.
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_documents WHERE invoice_id = ?", {iid}), 7);
}

TEST_F(Documents, TicksAreSavedBesideRefusedFilesAndUntickingKeepsTheFile) {
    // The three done are invoice, packing and coo, the last ticked by its file. The unknown key
    // "bogus" is not counted, and the refused bl.exe ticks nothing.
    EXPECT_EQ(save({"invoice", "packing", "bogus"}, {{"bl", "x", "bl.exe"}, {"coo", "%PDF", "coo.pdf"}}),
              "[Bill of Lading / Airway Bill: only PDF, picture, Excel or Word files can be attached.]"
              "[Document checklist saved: 3 of 7 done.]");
    EXPECT_EQ(doc("bl")->i("done"), 0);
    // Unticking a document with a file keeps the file and its download.
    EXPECT_EQ(save({}, {}), "[Document checklist saved: 0 of 7 done.]");
    EXPECT_EQ(doc("coo")->i("done"), 0);
    auto r = download("coo");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "%PDF");
    // `save` sends every file as application/octet-stream, so this type does not come from what
    // the upload declared.
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");

    // Removing a file keeps the tick; removing again still says so.
    save({"coo"}, {});
    // The second round finds no file left and must answer just like the first.
    for (int i = 0; i < 2; ++i) {
        auto c = as(owner, company);
        auto removed = c.post_form("/exports/" + std::to_string(iid) + "/documents/coo/remove", {});
        EXPECT_EQ(removed->status, 302);
        EXPECT_EQ(said_text(c, removed), "[Attached file removed (the tick is kept).]");
    }
    EXPECT_EQ(doc("coo")->i("done"), 1);
    EXPECT_EQ(doc("coo")->s("stored_name"), "");
    EXPECT_TRUE(files().empty());
    // A known document without a file and an unknown key get the same answer.
    EXPECT_EQ(download("coo")->status, 404);
    EXPECT_EQ(download("nonsense")->status, 404);
    EXPECT_EQ(as(owner, company).post_form("/exports/" + std::to_string(iid) + "/documents/nonsense/remove", {})->status, 404);
    // Only the admin removes files.
    EXPECT_EQ(as(accountant, company).post_form("/exports/" + std::to_string(iid) + "/documents/coo/remove", {})->status, 403);
}

TEST_F(Documents, AFailedSaveLosesNeitherTheOldFileNorTheNew) {
    save({}, {{"coo", "%PDF old", "old.pdf"}});
    // Kept for comparison, as the stored name is made by the server. This first save also has to
    // come before the trigger, which fires on updates of an existing row.
    const std::string old_name = doc("coo")->s("stored_name");
    // The database refuses the next change of the stored file's name.
    exec("CREATE TRIGGER refuse_doc BEFORE UPDATE OF stored_name ON export_documents "
         "BEGIN SELECT RAISE(ABORT, 'disk went away'); END");
    // The trigger aborts the update, so the save must end in a 500 and undo what it has already
    // put in the folder.
    save({"coo"}, {{"coo", "%PDF new", "new.pdf"}}, 500);
    EXPECT_EQ(files(), std::vector<std::string>{old_name}) << "the new file went with the refused save";
    EXPECT_EQ(doc("coo")->s("stored_name"), old_name);
    // The name shown to the person must still belong to the old file, just like the stored one.
    EXPECT_EQ(doc("coo")->s("file_name"), "old.pdf");
    auto r = download("coo");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "%PDF old");
    exec("DROP TRIGGER refuse_doc");
    // The same save goes through once the trigger is gone, so the trigger alone caused the
    // failure. Only now is the old file removed, which leaves one in the folder.
    save({"coo"}, {{"coo", "%PDF new", "new.pdf"}});
    EXPECT_EQ(download("coo")->body, "%PDF new");
    EXPECT_EQ(files().size(), 1u);
}

TEST_F(Documents, TheDownloadNameIsThePersonsOwnSafelyEncoded) {
    save({}, {{"insurance", "%PDF", "Police \"d'assurance\" été.pdf"}});
    auto c = as(owner, company);
    const std::string target = "/exports/" + std::to_string(iid) + "/documents/insurance";
    // Read from the raw response so that the header is compared byte for byte. The session cookie
    // is handed over because this request does not go through the client.
    std::string head = raw_head(srv().port(), target, c.cookie("session"));
    ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 200") << head;
    // The plain form puts one underscore for each quote, apostrophe and accented letter, though é
    // is two bytes in UTF-8. The second form keeps them all as percent codes, é as %C3%A9, so the
    // full name can be restored.
    EXPECT_EQ(header_in(head, "content-disposition"),
              "attachment; filename=\"Police _d_assurance_ _t_.pdf\"; "
              "filename*=UTF-8''Police%20%22d%27assurance%22%20%C3%A9t%C3%A9.pdf");
    // A stored name with line breaks cannot add a header of its own.
    exec("UPDATE export_documents SET file_name = ? WHERE invoice_id = ? AND doc_key = 'insurance'",
         {"a.pdf\r\nX-Injected: yes\r\nSet-Cookie: taken=1", iid});
    head = raw_head(srv().port(), target, c.cookie("session"));
    ASSERT_EQ(head.substr(0, 12), "HTTP/1.1 200") << head;
    EXPECT_EQ(header_in(head, "x-injected"), "(none)") << head;
    EXPECT_EQ(head.find("taken=1"), std::string::npos) << head;
    // Both forms drop the line breaks, which joins "a.pdf" to "X-Injected". The colon and the
    // equals sign become underscores in the first form and %3A and %3D in the second.
    EXPECT_EQ(header_in(head, "content-disposition"),
              "attachment; filename=\"a.pdfX-Injected_ yesSet-Cookie_ taken_1\"; "
              "filename*=UTF-8''a.pdfX-Injected%3A%20yesSet-Cookie%3A%20taken%3D1");
}

TEST_F(Documents, AStoredNameNeverLeavesTheInvoicesFolder) {
    save({}, {{"brc", "%PDF", "brc.pdf"}});
    // This lies two levels above the invoice's folder, so "../../secret.txt" names a file that
    // exists and its 404 cannot come from a missing one. The save before it made the folders.
    std::ofstream(srv().data_dir() / "export_documents" / "secret.txt") << "not yours";
    for (const char* stored : {"../secret.txt", "../../secret.txt", "..", "/etc/passwd", "sub/../../secret.txt"}) {
        exec("UPDATE export_documents SET stored_name = ? WHERE invoice_id = ? AND doc_key = 'brc'", {stored, iid});
        EXPECT_EQ(download("brc")->status, 404) << stored;
    }
    // A symbolic link inside the folder that points out of it is not followed.
    fs::create_symlink(srv().data_dir() / "export_documents" / "secret.txt", folder() / "brc-000000000000.pdf");
    // This name has the usual form of key, 12 characters and extension, so the refusal must rest
    // on where the link leads and not on how the name looks.
    exec("UPDATE export_documents SET stored_name = 'brc-000000000000.pdf' WHERE invoice_id = ? AND doc_key = 'brc'", {iid});
    EXPECT_EQ(download("brc")->status, 404);
}

// The invoice exists but under the other company, while the client works in the first. Upload and
// download both answer 404, as for an invoice that is not there.
TEST_F(Documents, AnotherCompanysInvoiceIsNotReached) {
    int64_t theirs = invoice({.no = "THEIRS", .company = other_company});
    auto c = as(owner, company);
    httplib::MultipartFormDataItems items{{"file_coo", "%PDF", "a.pdf", "application/pdf"}};
    EXPECT_EQ(c.post_multipart("/exports/" + std::to_string(theirs) + "/documents", items)->status, 404);
    EXPECT_EQ(c.get("/exports/" + std::to_string(theirs) + "/documents/coo")->status, 404);
    // Counted over the whole table: the refused upload must not even create the checklist rows
    // that a first save makes.
    EXPECT_EQ(count("SELECT COUNT(*) FROM export_documents"), 0);
}

}  // namespace
