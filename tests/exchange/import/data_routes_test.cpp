// The data screen driven through the real routes: lists uploaded as CSV (in
// cp1252 and with a byte-order mark) and as xlsx, the column page, the
// preview, the import, the same file twice, the undo, and background jobs
// with their progress, cancel and stop, and one waiting upload of each kind
// per person.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "accounting/posting/sync.h"
#include "exchange/batches/batches.h"
#include "exchange/importer/document_writes.h"
#include "exchange/jobs/jobs.h"
#include "exchange/routes/data_routes.h"
#include "exports/risk/risk.h"
#include "tests/exchange/db_snapshot.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/flash_messages.h"
#include "tests/support/test_server.h"

namespace vl::test {
namespace {

using nlohmann::json;

// The table name is joined into the SQL because a placeholder can bind a value but not an
// identifier, so pass a fixed name of a table that has a company_id column. COUNT(*) gives one row
// even for an empty table, so the result can be dereferenced without a check.
int64_t count(Db& db, const std::string& table, int64_t company) {
    return db.query_one("SELECT COUNT(*) AS n FROM " + table + " WHERE company_id = ?", {company})->i("n");
}

// Takes the value from after "key=" up to the next "&", so "/data/import/columns?token=ab12&x=1"
// with key "token" gives "ab12". The value is not URL-decoded, the key goes into the pattern
// unescaped, and a missing key gives an empty string.
std::string query_of(const std::string& location, const std::string& key) {
    std::smatch m;
    std::regex re("[?&]" + key + "=([^&]+)");
    return std::regex_search(location, m, re) ? m[1].str() : std::string();
}

// Drives an import the way the screen does. upload() gives a token, columns() posts the column
// choice for it, preview_counts() reads what would happen and confirm() writes it. After
// small_files_in_jobs() the column and confirm steps answer with a progress page instead, and
// wait_job() must see the first job end before the import is confirmed. GoogleTest builds a new
// fixture for each test, so the server, its data and its settings are not shared between tests.
class DataScreen : public ::testing::Test {
protected:
    // Runs before each test and leaves the client signed in as the owner of one company, the one
    // an upload without a target goes to.
    void SetUp() override {
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        {
            // The inner block closes the transaction and the connection before the client's first
            // request.
            auto d = srv.db();
            Transaction tx(*d);
            d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33AAAAA0000A1Z5' WHERE id = ?", {cid});
            tx.commit();
        }
        c.sign_in(uid, cid);
    }
    // Runs before the members are destroyed, also after a failed assertion, so a job still at work
    // is ended while the server it belongs to exists.
    void TearDown() override { exchange::stop_jobs(); }

    // Lowers the size limit for work done within the request to zero, so that even a list of a few
    // bytes goes to a background job. Call it before the upload. It stays in force for the rest of
    // the test, as nothing here sets it back.
    void small_files_in_jobs() { srv.app().settings().services.find<exchange::ImportLimits>()->small_file = 0; }

    // Uploads a list; gives the column page's token.
    std::string upload(const std::string& kind, const std::string& name, const std::string& bytes,
                       const std::string& target = {}) {
        // The fields of an item are name, content, file name and content type, in that order, so
        // the bytes come before the file's name. The target company is sent only when one is
        // given.
        httplib::MultipartFormDataItems items{{"kind", kind, "", ""}, {"file", bytes, name, "application/octet-stream"}};
        if (!target.empty()) items.push_back({"target_company", target, "", ""});
        auto r = c.post_multipart("/data/import/excel", items);
        // EXPECT is used here because ASSERT returns without a value and so does not compile in a
        // function that returns one. After a failure the helper goes on, and the test sees an
        // empty or wrong token.
        EXPECT_EQ(r->status, 302) << r->body;
        const std::string loc = r->get_header_value("Location");
        EXPECT_NE(loc.find("/data/import/columns"), std::string::npos) << loc;
        return query_of(loc, "token");
    }

    // Posts the column choice; gives the answer.
    httplib::Result columns(const std::string& token, const std::map<std::string, std::string>& cols) {
        // Form fields are the kind's field names with "col_" before them, and the values are
        // zero-based column positions as text: {"gstin", "1"} is sent as col_gstin=1. A field left
        // out of the map is left out of the form.
        httplib::Params p{{"token", token}};
        for (const auto& [k, v] : cols) p.emplace("col_" + k, v);
        // Callers read the outcome from the answer: a redirect to the preview, a redirect to a
        // job's progress page, or status 200 with the column page again.
        return c.post_form("/data/import/excel/columns", p);
    }

    // The preview's counts per kind: new/duplicate/error.
    std::map<std::string, std::string> preview_counts(const std::string& token) {
        // If the check runs as a job, wait for it before asking for the counts.
        auto r = c.get("/data/import/preview?token=" + token);
        EXPECT_EQ(r->status, 200);
        std::map<std::string, std::string> out;
        // Matches a summary row by its markup, so a change to the template's cells must be made
        // here too. A customers row with the cells 3, 0 and 0 becomes out["customers"] = "3/0/0".
        // A kind without a row gets no entry, and reading it with [] gives an empty string that
        // equals no expected count.
        std::regex re("<tr data-kind=\"([a-z_]+)\"><td>[^<]*</td><td class=\"num\">(\\d+)</td><td class=\"num\">(\\d+)</td><td "
                      "class=\"num\">(\\d+)</td>");
        // The iterator keeps pointers into the body and to the pattern, so both must be named
        // variables that outlive the loop.
        for (std::sregex_iterator it(r->body.begin(), r->body.end(), re), end; it != end; ++it)
            out[(*it)[1]] = (*it)[2].str() + "/" + (*it)[3].str() + "/" + (*it)[4].str();
        return out;
    }

    // Answers with a redirect in both cases. When the import runs as a job, it points to the
    // progress page and the rows may not be written yet.
    httplib::Result confirm(const std::string& token) { return c.post_form("/data/import/confirm", {{"token", token}}); }

    // Follows a job until it ends; gives its last status.
    json wait_job(const std::string& progress_location) {
        // The job's id is the part of the location after the last slash.
        const std::string id = progress_location.substr(progress_location.rfind('/') + 1);
        // Up to 600 polls with 50 ms between them, so a job gets at least 30 seconds before the
        // test gives up.
        for (int i = 0; i < 600; ++i) {
            // The header marks the call as one made by the page's script, and the answer to it is
            // parsed as JSON.
            auto r = c.get("/data/import/job/" + id, {{"X-Requested-With", "fetch"}});
            EXPECT_EQ(r->status, 200);
            json j = json::parse(r->body);
            // Whatever is not "running" ends the wait, a failed or cancelled job included, so
            // callers must compare the status themselves.
            if (j["status"] != "running") return j;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "the job did not end";
        return {};
    }

    // The order of these members matters: the client is made from the server, so the server must
    // be built before it and destroyed after it.
    TestServer srv;
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0;
};

// The bytes E9, EF and 96 are é, ï and an en dash in cp1252, and as they stand here they are not
// valid UTF-8, so the reader has to recognise the encoding. The rows also cover an empty GSTIN, an
// empty phone and a quoted name with a comma. Take care when editing: a hex escape runs on through
// any hex digits after it, and "\xEFve" works because v is none.
const char kCustomersCp1252[] =
    "Name,GSTIN,City,State,Phone\r\n"
    "Caf\xE9 Exports,33ABCDE1234F1Z5,Chennai,Tamil Nadu,9000000001\r\n"
    "Na\xEFve Traders,,Pune,Maharashtra,9000000002\r\n"
    "\"Smith, Sons \x96 Co\",,Kochi,Kerala,\r\n";

// Besides the upload form and the menu entry, this checks that the form's English heading
// disappears once the person's language is Tamil or Hindi.
TEST_F(DataScreen, TheScreenIsOnTheMenuAndShowsTheUploadForms) {
    auto r = c.get("/data");
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "id=\"import-excel\""));
    EXPECT_TRUE(has(r, "2 GB"));
    EXPECT_TRUE(has(c.get("/section/settings"), "href=\"/data\"")) << "the Settings section leads to the data screen";
    // The language is stored by the preferences form, so the page fetched after each post is
    // already in the new one.
    for (const char* lang : {"ta", "hi"}) {
        c.post_form("/preferences", {{"color_mode", "dark"}, {"language", lang}});
        auto t = c.get("/data");
        ASSERT_EQ(t->status, 200);
        EXPECT_FALSE(has(t, ">Import a list from Excel or CSV<")) << lang;
    }
}

// Access depends on the member's role in the company: staff get 403, while an accountant gets the
// page.
TEST_F(DataScreen, StaffAreRefusedAndAccountantsAdmitted) {
    int64_t staff = srv.add_user("ravi"), acct = srv.add_user("anu");
    srv.add_member(cid, staff, "staff");
    srv.add_member(cid, acct, "accountant");
    // Each person gets a client of their own, so signing in here does not replace the owner's
    // session in c.
    auto s = srv.client();
    s.sign_in(staff, cid);
    EXPECT_EQ(s.get("/data")->status, 403);
    auto a = srv.client();
    a.sign_in(acct, cid);
    EXPECT_EQ(a.get("/data")->status, 200);
}

TEST_F(DataScreen, ACp1252CustomerListImportsOnceAndUndoesExactly) {
    auto d = srv.db();
    // Taken before the upload, so that the comparison at the end covers the whole way from upload
    // to undo.
    const auto before = snapshot(*d);
    std::string token = upload("customers", "parties.csv", kCustomersCp1252);
    auto page = c.get("/data/import/columns?token=" + token);
    ASSERT_EQ(page->status, 200);
    // The test source is UTF-8, so finding the name shows that the byte E9 was decoded and not
    // passed through.
    EXPECT_TRUE(has(page, "Café Exports"));
    // The guessed columns are chosen on the page.
    EXPECT_TRUE(std::regex_search(page->body, std::regex("name=\"col_gstin\">[\\s\\S]*?<option value=\"1\" selected>")));

    // The answer must lead to the preview and not to a progress page: a file this small is checked
    // within the request.
    auto r = columns(token, {{"name", "0"}, {"gstin", "1"}, {"city", "2"}, {"state", "3"}, {"phone", "4"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_NE(r->get_header_value("Location").find("/data/import/preview"), std::string::npos);
    auto counts = preview_counts(token);
    // All three rows are new. The two without a GSTIN count neither as errors nor as duplicates.
    EXPECT_EQ(counts["customers"], "3/0/0");
    auto shown = c.get("/data/import/preview?token=" + token);
    EXPECT_FALSE(has(shown, "flash-warning")) << "no empty warning";
    EXPECT_FALSE(has(shown, " open>")) << "a kind without errors keeps its lines folded";
    // Each line shows its own status only.
    EXPECT_TRUE(has(shown, "<tr class=\"import-new\"><td>Café Exports</td><td>New</td>"));
    EXPECT_FALSE(has(shown, "<td>NewDuplicate"));

    r = confirm(token);
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(count(*d, "customers", cid), 3);
    // Ordering by id gives the order of insertion, which is the order of the file, so names[0] to
    // names[2] are its three rows.
    auto names = d->query("SELECT name, gst, city FROM customers WHERE company_id = ? ORDER BY id", {cid});
    EXPECT_EQ(names[0].s("name"), "Café Exports");
    EXPECT_EQ(names[0].s("gst"), "33ABCDE1234F1Z5");
    EXPECT_EQ(names[1].s("name"), "Naïve Traders");
    // Covers two things at once: the comma inside the quotes did not split the name, and the byte
    // 96 became an en dash.
    EXPECT_EQ(names[2].s("name"), "Smith, Sons – Co");
    auto screen = c.get("/data");
    EXPECT_TRUE(has(screen, "id=\"import-last\""));
    auto summary = c.get("/data/import/summary");
    ASSERT_EQ(summary->status, 200);
    EXPECT_TRUE(has(summary, "Café Exports"));

    // The same file again: only duplicates, and no row count moves.
    const auto after_first = snapshot(*d);
    // The second upload gets a token of its own, and the columns must be chosen again for it.
    token = upload("customers", "parties.csv", kCustomersCp1252);
    columns(token, {{"name", "0"}, {"gstin", "1"}, {"city", "2"}, {"state", "3"}, {"phone", "4"}});
    EXPECT_EQ(preview_counts(token)["customers"], "0/3/0");
    confirm(token);
    EXPECT_EQ(snapshot(*d), after_first);

    // Undo the empty second import, then the first: the database is as before.
    EXPECT_EQ(c.post_form("/data/import/undo", {})->status, 302);
    // The second import wrote no customer but still counts as an import to undo, so it takes two
    // undos to reach the first one.
    EXPECT_EQ(c.post_form("/data/import/undo", {})->status, 302);
    EXPECT_EQ(snapshot(*d), before);
    EXPECT_EQ(count(*d, "customers", cid), 0);
}

// Customers from a list have no ledger until the books are rebuilt: the
// import's own transaction marks the books (in the request and in a
// background job), and so does the undo's, with nothing asked of the pages
// after them.
TEST_F(DataScreen, AListOfPartiesMarksTheBooksInsideTheImportAndTheUndo) {
    auto d = srv.db();
    // The flag that marks the books as needing a rebuild: 1 after the parties have changed, 0
    // after a sync.
    auto dirty = [&] { return d->scalar("SELECT dirty FROM acc_state WHERE company_id = ?", {cid}).as_int(); };
    // Counts the ledgers that belong to a customer by their code, which is 'party:c:' and the
    // customer's id, so customer 7 is matched by 'party:c:7'. The inner join leaves out a ledger
    // whose customer no longer exists.
    auto ledgers = [&] {
        return d->scalar("SELECT COUNT(*) FROM acc_ledgers l JOIN customers c ON l.code = 'party:c:' || c.id "
                         "WHERE l.company_id = ?",
                         {cid})
            .as_int();
    };
    // Brings the flag to 0, so that a later 1 can come only from the step under test. The ASSERT
    // leaves just this lambda: the failure is recorded, but the test goes on.
    auto clean_books = [&] {
        accounting::sync(*d, cid, true, srv.data_dir());
        ASSERT_EQ(dirty(), 0);
    };
    const std::map<std::string, std::string> cols{{"name", "0"}, {"gstin", "1"}, {"city", "2"}, {"state", "3"},
                                                  {"phone", "4"}};
    clean_books();
    std::string token = upload("customers", "parties.csv", kCustomersCp1252);
    ASSERT_EQ(columns(token, cols)->status, 302);
    ASSERT_EQ(confirm(token)->status, 302);
    ASSERT_EQ(count(*d, "customers", cid), 3);
    // Read straight from the database after the confirm and before any page is opened or sync is
    // called, since either could change the state the import itself left behind.
    EXPECT_EQ(dirty(), 1);
    EXPECT_EQ(ledgers(), 0);
    // With false as the third argument the call still returns true here, because the books were
    // marked, and the three ledgers appear with it.
    EXPECT_TRUE(accounting::sync(*d, cid, false, srv.data_dir()));
    EXPECT_EQ(ledgers(), 3);

    EXPECT_EQ(dirty(), 0);
    // Calls the undo directly and not through its route, so the mark checked below cannot have
    // been set by the route or by a page after it.
    ASSERT_TRUE(exchange::undo(*d, cid));
    EXPECT_EQ(count(*d, "customers", cid), 0);
    EXPECT_EQ(dirty(), 1) << "the undo's own transaction marks the books";
    EXPECT_TRUE(accounting::sync(*d, cid, false, srv.data_dir()));
    EXPECT_EQ(ledgers(), 0);

    // The same list in a background job, on the job's own connection.
    small_files_in_jobs();
    // The books are brought to a clean state again, or a flag left by the first half could pass
    // for the job's.
    clean_books();
    token = upload("customers", "parties.csv", kCustomersCp1252);
    auto r = columns(token, cols);
    ASSERT_EQ(r->status, 302);
    // The column check is a job as well, and it has to end before the import can be confirmed.
    wait_job(r->get_header_value("Location"));
    r = confirm(token);
    const std::string loc = r->get_header_value("Location");
    // Makes sure the import really went to a job. Without this the rest would pass just as well on
    // the path already tested above.
    ASSERT_NE(loc.find("/data/import/progress/"), std::string::npos) << loc;
    EXPECT_EQ(wait_job(loc)["status"], "done");
    EXPECT_EQ(count(*d, "customers", cid), 3);
    EXPECT_EQ(dirty(), 1);
    EXPECT_TRUE(accounting::sync(*d, cid, false, srv.data_dir()));
    EXPECT_EQ(ledgers(), 3);
}

// Names with no letter a-z or digit are found again by themselves, and two
// such names stay two.
TEST_F(DataScreen, ACustomerListWrittenInTamilAndHindiImportsOnce) {
    const std::string csv =
        "Name,GSTIN,City\n"
        "கலை ஜவுளி,,Madurai\n"
        "முருகன் துணிக்கடை,,Salem\n"
        "राम ट्रेडर्स,09ABCDE1234F1Z5,Kanpur\n"
        "श्याम वस्त्र,,Agra\n";
    // The same file goes through twice. The first pass finds four new customers, and the second
    // must recognise all four by name or GSTIN and write none.
    for (const char* expected : {"4/0/0", "0/4/0"}) {
        std::string token = upload("customers", "parties.csv", csv);
        ASSERT_EQ(columns(token, {{"name", "0"}, {"gstin", "1"}, {"city", "2"}})->status, 302);
        EXPECT_EQ(preview_counts(token)["customers"], expected);
        ASSERT_EQ(confirm(token)->status, 302);
    }
    auto d = srv.db();
    EXPECT_EQ(count(*d, "customers", cid), 4);
    // The same names written with other blanks are still the same parties.
    std::string token = upload("customers", "again.csv", "Name\nकमला वस्त्र\nகலை  ஜவுளி\n");
    // Of the two rows one is new and one is known. The first shares its second word with a stored
    // name but is another party, and the second is a stored name with two blanks where the list
    // had one, hence 1/1/0.
    ASSERT_EQ(columns(token, {{"name", "0"}})->status, 302);
    EXPECT_EQ(preview_counts(token)["customers"], "1/1/0");
}

// Names that mix a script of India with Latin words are as many parties as
// they are names, and a party registered under another GSTIN is another
// party: each keeps its own GSTIN and city.
TEST_F(DataScreen, ACustomerListOfNamesMixingScriptsKeepsEveryParty) {
    {
        // Two customers are stored before the list arrives, so that it meets known parties. The
        // block commits them and closes the connection before the upload.
        auto d = srv.db();
        Transaction tx(*d);
        for (const auto& [name, gst, city] : {std::tuple{"முருகன் Traders", "33AABCM1234A1ZE", "Salem"},
                                              std::tuple{"Selvi Knits", "33AABCL5678B1ZP", "Tiruppur"}})
            d->execute("INSERT INTO customers (company_id, name, gst, city) VALUES (?, ?, ?, ?)",
                       {cid, name, gst, city});
        tx.commit();
    }
    struct Line {
        const char *name, *gst, *city;
        const char* status;  // the preview's word for the line
    };
    // The first line repeats a stored customer in full. Selvi Knits has the stored name but
    // another GSTIN, so it is new. The last line has no GSTIN and differs from the stored name by
    // "M/s.", capitals and a double blank, yet is the same party. That makes six new and two
    // duplicates.
    const Line lines[] = {
        {"முருகன் Traders", "33AABCM1234A1ZE", "Salem", "Duplicate"},
        {"லட்சுமி Traders", "33AAACR5055K1ZE", "Madurai", "New"},
        {"செல்வம் Traders", "", "Erode", "New"},
        {"राम Traders", "09ABCDE1234F1ZY", "Kanpur", "New"},
        {"श्याम Traders", "", "Agra", "New"},
        {"गणेश Traders", "27AAACR5055K1Z7", "Pune", "New"},
        {"Selvi Knits", "29AABCK1111C1Z9", "Bengaluru", "New"},  // another registration
        {"M/s. முருகன்  TRADERS", "", "Salem", "Duplicate"},
    };
    std::string csv = "Name,GSTIN,City\n";
    // The fields are joined without quoting, so a name or city added to the table above must not
    // contain a comma or a quote.
    for (const auto& l : lines) csv += std::string(l.name) + "," + l.gst + "," + l.city + "\n";
    std::string token = upload("customers", "parties.csv", csv);
    ASSERT_EQ(columns(token, {{"name", "0"}, {"gstin", "1"}, {"city", "2"}})->status, 302);
    EXPECT_EQ(preview_counts(token)["customers"], "6/2/0");
    // Entities are turned back into characters, so that the names can be searched for as they are
    // written in the table.
    const std::string preview = unescape_html(c.get("/data/import/preview?token=" + token)->body);
    for (const auto& l : lines) {
        // The preview shows a run of blanks as one, so the expected label is squeezed in the same
        // way: the two blanks before TRADERS become one. The pattern matches only the ASCII space
        // and leaves the bytes of the Indian scripts alone.
        const std::string label = std::regex_replace(std::string(l.name), std::regex(" +"), " ");
        EXPECT_NE(preview.find("<td>" + label + "</td><td>" + l.status + "</td>"), std::string::npos) << l.name;
    }
    ASSERT_EQ(confirm(token)->status, 302);

    auto d = srv.db();
    // The GSTIN is part of the key because two customers are both called Selvi Knits. With the
    // name alone one would overwrite the other.
    std::map<std::string, std::string> city_of;  // name and GSTIN -> city
    for (const auto& r : d->query("SELECT name, gst, city FROM customers WHERE company_id = ?", {cid}))
        city_of[r.s("name") + "|" + r.s("gst")] = r.s("city");
    // Two stored customers and six new ones make eight. Parties merged by mistake, or one saved
    // twice under the same name and GSTIN, would change the figure or leave a city missing below.
    EXPECT_EQ(city_of.size(), 8u);
    // Duplicates are skipped because they add no row under their own spelling. For a new line that
    // was lost, [] gives an empty city, which fails the comparison.
    for (const auto& l : lines)
        if (std::string(l.status) == "New") EXPECT_EQ(city_of[std::string(l.name) + "|" + l.gst], l.city) << l.name;

    // The same list again finds every one of them.
    token = upload("customers", "parties.csv", csv);
    ASSERT_EQ(columns(token, {{"name", "0"}, {"gstin", "1"}, {"city", "2"}})->status, 302);
    // All eight lines are duplicates now, the second Selvi Knits among them, since its own
    // registration is stored by this time.
    EXPECT_EQ(preview_counts(token)["customers"], "0/8/0");
}

// A list's preview lines, the import's outcome and the summary after it are
// in the reader's language, with one record counted as one ("1 supplier"),
// whether the import runs within the request or as a job.
TEST_F(DataScreen, AListImportSpeaksTheReadersLanguageFromPreviewToSummary) {
    // The size is part of the expected preview text: 12 bytes for the heading line and 15 for the
    // supplier's, both with their CR and LF. Change the list and the three expected sizes change
    // with it.
    const std::string csv = "Name,GSTIN\r\nKaveri Yarns,\r\n";  // 27 bytes
    // What one language must show. The outcome is just the beginning of the message, up to the
    // bracket where the details of the backup start, because those differ from run to run.
    struct Case {
        std::string lang;
        bool job;
        std::vector<std::string> preview;
        std::string outcome;
        std::vector<std::string> summary;
    };
    // The case that runs as a job must stay last: the lowered size limit is not raised again, so a
    // case after it would run as a job too.
    const Case cases[] = {
        {"en", false,
         {"Excel/CSV (Suppliers): suppliers.csv &middot; 27 bytes",
          "missing GSTIN (imported as an unregistered party)"},
         "Imported: 1 supplier. Skipped 0 duplicate(s) and 0 row(s) with errors. A backup was saved first (",
         {">Suppliers (", "1 new party"}},
        {"ta", false,
         {"Excel/CSV (சப்ளையர்கள்): suppliers.csv &middot; 27 பைட்டுகள்",
          "GSTIN இல்லை (பதிவு செய்யாத தரப்பாக இறக்குமதி செய்யப்பட்டது)"},
         "இறக்குமதி செய்யப்பட்டது: 1 சப்ளையர். 0 இரட்டைப் பதிவு(கள்), பிழையுள்ள 0 வரிசை(கள்) தவிர்க்கப்பட்டன. முதலில் "
         "காப்புப்பிரதி சேமிக்கப்பட்டது (",
         {">சப்ளையர்கள் (", "1 புதிய தரப்பு"}},
        {"hi", true,
         {"Excel/CSV (आपूर्तिकर्ता): suppliers.csv &middot; 27 बाइट", "GSTIN नहीं है (अपंजीकृत पार्टी के रूप में आयात किया गया)"},
         "आयात किया गया: 1 आपूर्तिकर्ता। 0 दोहराव और त्रुटि वाली 0 पंक्तियाँ छोड़ी गईं। पहले एक बैकअप सहेजा गया (",
         {">आपूर्तिकर्ता (", "1 नई पार्टी"}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.lang);
        c.post_form("/preferences", {{"color_mode", "light"}, {"language", k.lang}});
        if (k.job) small_files_in_jobs();
        std::string token = upload("suppliers", "suppliers.csv", csv);
        auto r = columns(token, {{"name", "0"}, {"gstin", "1"}});
        ASSERT_EQ(r->status, 302);
        std::vector<std::string> outcome;
        if (k.job) {
            // The check's title and message are compared with Hindi texts, which fits as long as
            // Hindi is the one case run as a job.
            const json checked = wait_job(r->get_header_value("Location"));
            EXPECT_EQ(checked["title"], "suppliers.csv की जाँच हो रही है") << checked.dump();
            EXPECT_EQ(checked["message"], "1 रिकॉर्ड जाँचे गए। पूर्वावलोकन देखें, फिर \"आयात करें\" पर क्लिक करें।");
        }
        auto preview = c.get("/data/import/preview?token=" + token);
        ASSERT_EQ(preview->status, 200);
        for (const auto& line : k.preview) EXPECT_TRUE(has(preview, line)) << line;
        r = confirm(token);
        ASSERT_EQ(r->status, 302);
        if (k.job) {
            const json imported = wait_job(r->get_header_value("Location"));
            // rfind with position 0 looks for the text at the very beginning only, so this reads
            // as "starts with".
            EXPECT_EQ(imported["message"].get<std::string>().rfind(k.outcome, 0), 0u) << imported.dump();
            // Opening the job's done page turns its outcome into a flash message, so from here on
            // both paths are checked alike.
            c.get(imported["done_url"].get<std::string>());
        }
        outcome = flash_messages(c);
        // One message and no more. ASSERT, because the next line reads outcome[0].
        ASSERT_EQ(outcome.size(), 1u);
        EXPECT_EQ(outcome[0].rfind(k.outcome, 0), 0u) << outcome[0];
        auto summary = c.get("/data/import/summary");
        ASSERT_EQ(summary->status, 200);
        for (const auto& text : k.summary) EXPECT_TRUE(has(summary, text)) << text;
        // The supplier is taken out again, or the next language would find it as a duplicate and
        // report no import.
        ASSERT_EQ(c.post_form("/data/import/undo", {})->status, 302);
        // Opens a page to use up any message the undo left, which would otherwise be counted with
        // the next language's outcome.
        c.get("/data");
    }
}

// The first three bytes are the UTF-8 byte-order mark, which belongs to the file and not to the
// heading after it. The Hindi item shows that the rest is read as UTF-8.
TEST_F(DataScreen, ABomCsvOfItemsKeepsItsFirstHeader) {
    const std::string csv = "\xEF\xBB\xBFItem Name,HSN,Unit,GST %,Selling Price\nCotton Yarn 40s,5205,Kg,5,260\n"
                            "Silk Thread,5004,Kg,12,900\nबुना कपड़ा,5208,Mtr,5,120\n";
    std::string token = upload("items", "items.csv", csv);
    // Five columns are chosen, and the rates and prices are plain numbers in the text. All three
    // rows must pass without an error.
    auto r = columns(token, {{"name", "0"}, {"hsn", "1"}, {"unit", "2"}, {"gst_rate", "3"}, {"selling_price", "4"}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(preview_counts(token)["items"], "3/0/0");
    confirm(token);
    auto d = srv.db();
    auto rows = d->query("SELECT name, hsn_code, unit FROM products WHERE company_id = ? ORDER BY id", {cid});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].s("name"), "Cotton Yarn 40s");
    EXPECT_EQ(rows[2].s("name"), "बुना कपड़ा");
}

// Builds a sales list with one row for each bill line under a row of headings, so (4, 2) gives
// eight rows. Bill b goes to "Buyer b%3", which means three buyers as soon as there are three
// bills, and the state changes with b%2. The same buyer can therefore appear with two states:
// Buyer 0 has Tamil Nadu on INV-1 and Kerala on INV-4.
std::string sales_book(int bills, int lines_per_bill) {
    return lxw_book([&](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sales");
        const char* heads[] = {"Bill No", "Bill Date", "Customer", "Customer GSTIN", "Customer State",
                               "Item",    "HSN",       "Qty",      "Unit",           "Rate",
                               "GST %"};
        // The order of the headings must agree with kSalesColumns, which names the columns by
        // position.
        for (int i = 0; i < 11; ++i) worksheet_write_string(ws, 0, lxw_col_t(i), heads[i], nullptr);
        // Row 0 holds the headings. The counter runs on across the bills, so their lines follow
        // each other without a gap.
        int row = 1;
        for (int b = 0; b < bills; ++b)
            for (int l = 0; l < lines_per_bill; ++l, ++row) {
                // The number is repeated on each line of a bill, and that is how the importer
                // knows which lines belong together.
                worksheet_write_string(ws, lxw_row_t(row), 0, ("INV-" + std::to_string(b + 1)).c_str(), nullptr);
                // Written as text, not as a date cell, and ambiguous on purpose of the test: it
                // must be read day first, as 5 June.
                worksheet_write_string(ws, lxw_row_t(row), 1, "05/06/2026", nullptr);
                worksheet_write_string(ws, lxw_row_t(row), 2, ("Buyer " + std::to_string(b % 3)).c_str(), nullptr);
                // libxlsxwriter writes no cell for an empty string without a format, so these
                // buyers have no GSTIN and are told apart by name.
                worksheet_write_string(ws, lxw_row_t(row), 3, "", nullptr);
                worksheet_write_string(ws, lxw_row_t(row), 4, b % 2 ? "Kerala" : "Tamil Nadu", nullptr);
                worksheet_write_string(ws, lxw_row_t(row), 5, ("Item " + std::to_string(l)).c_str(), nullptr);
                worksheet_write_string(ws, lxw_row_t(row), 6, "5205", nullptr);
                worksheet_write_number(ws, lxw_row_t(row), 7, 2, nullptr);
                worksheet_write_string(ws, lxw_row_t(row), 8, "Kg", nullptr);
                worksheet_write_number(ws, lxw_row_t(row), 9, 100.5, nullptr);
                worksheet_write_number(ws, lxw_row_t(row), 10, 5, nullptr);
            }
    });
}

// Field names with their positions in the headings of sales_book(). Tests that need another choice
// change a copy.
const std::map<std::string, std::string> kSalesColumns = {
    {"number", "0"}, {"date", "1"}, {"party", "2"}, {"party_gstin", "3"}, {"party_state", "4"}, {"item", "5"},
    {"hsn", "6"},    {"quantity", "7"}, {"unit", "8"}, {"rate", "9"}, {"gst_rate", "10"}};

TEST_F(DataScreen, AnXlsxSalesListGroupsLinesIntoBillsAndPreviewMatchesImport) {
    // Eight rows that must become four bills. The buyers run 0, 1, 2, 0, so three customers are
    // expected, although Buyer 0 comes with two different states.
    const std::string book = sales_book(4, 2);
    std::string token = upload("sales", "sales.xlsx", book);
    columns(token, kSalesColumns);
    auto preview = preview_counts(token);
    EXPECT_EQ(preview["sales"], "4/0/0");
    // Customers are not a kind that was uploaded. The preview counts them because the bills need
    // buyers that do not exist yet.
    EXPECT_EQ(preview["customers"], "3/0/0");
    auto preview_page = c.get("/data/import/preview?token=" + token)->body;
    confirm(token);
    auto d = srv.db();
    EXPECT_EQ(count(*d, "sales_bills", cid), 4);
    // Lines have no company of their own, so they are counted through their bills: four bills with
    // two lines each.
    EXPECT_EQ(d->query_one("SELECT COUNT(*) AS n FROM sales_bill_items i JOIN sales_bills b ON b.id = i.bill_id "
                           "WHERE b.company_id = ?",
                           {cid})
                  ->i("n"),
              8);
    EXPECT_EQ(count(*d, "customers", cid), 3);
    auto bill = d->query_one("SELECT * FROM sales_bills WHERE company_id = ? AND bill_no = 'INV-1'", {cid});
    ASSERT_TRUE(bill);
    EXPECT_EQ(bill->s("bill_date"), "2026-06-05");
    // The import summary counts what the preview promised.
    auto batch = d->query_one("SELECT summary FROM import_batches WHERE company_id = ? ORDER BY id DESC", {cid});
    // The summary is searched for the count and its words, so other text around them does not
    // matter.
    EXPECT_NE(batch->s("summary").find("4 sales bills"), std::string::npos) << batch->s("summary");

    // Again: duplicates only.
    token = upload("sales", "sales.xlsx", book);
    columns(token, kSalesColumns);
    preview = preview_counts(token);
    EXPECT_EQ(preview["sales"], "0/4/0");
    // The kind must be missing altogether and not shown with zeros, hence count() on the map.
    // Reading it with [] would add an entry.
    EXPECT_EQ(preview.count("customers"), 0u) << "the known buyers are simply found again";
    confirm(token);
    EXPECT_EQ(count(*d, "sales_bills", cid), 4);
    EXPECT_EQ(count(*d, "customers", cid), 3);
}

// Lists whose first rows are a title above the headings (a merged title, a
// "Prepared by" line, a company name, a date beside the title) and whose
// last rows add the list up and say who prepared it.
TEST_F(DataScreen, TitleRowsAboveTheHeadingsAndATotalRowAreNoRecords) {
    const std::string titled_book = lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Customers");
        // The numbers are first row, first column, last row and last column, so the title covers
        // the first five cells. Row 2 stays blank, and the headings follow in row 3.
        worksheet_merge_range(ws, 0, 0, 0, 4, "Meena Exports - customer list", nullptr);
        worksheet_write_string(ws, 1, 0, "Prepared by: Accounts", nullptr);
        const char* heads[] = {"S.No", "Name", "GSTIN", "City", "Phone"};
        for (int i = 0; i < 5; ++i) worksheet_write_string(ws, 3, lxw_col_t(i), heads[i], nullptr);
        const char* rows[][4] = {{"Anbu Traders", "33ABCDE1234F1Z5", "Madurai", "9000000001"},
                                 {"Selvi Stores", "", "Salem", "9000000002"}};
        for (int r = 0; r < 2; ++r) {
            worksheet_write_number(ws, lxw_row_t(4 + r), 0, r + 1, nullptr);
            for (int i = 0; i < 4; ++i)
                worksheet_write_string(ws, lxw_row_t(4 + r), lxw_col_t(i + 1), rows[r][i], nullptr);
        }
        // The word stands under S.No and the figure under Phone, so the name column of this row is
        // empty.
        worksheet_write_string(ws, 6, 0, "Total", nullptr);
        worksheet_write_number(ws, 6, 4, 2, nullptr);
    });
    const std::string dated_book = lxw_book([](lxw_workbook* wb) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Customers");
        // A date is stored in xlsx as a number, and it is the cell's format that makes it a date
        // to a reader.
        lxw_format* day = workbook_add_format(wb);
        format_set_num_format(day, "dd-mm-yyyy");
        lxw_datetime on = {2026, 4, 1, 0, 0, 0};
        worksheet_write_string(ws, 0, 0, "Customer List", nullptr);
        // The date stands in column 3, to the right of the three headings, so the title row is
        // wider than the list itself.
        worksheet_write_datetime(ws, 0, 3, &on, day);
        const char* heads[] = {"Name", "City", "Phone"};
        for (int i = 0; i < 3; ++i) worksheet_write_string(ws, 2, lxw_col_t(i), heads[i], nullptr);
        worksheet_write_string(ws, 3, 0, "Kaveri Silks", nullptr);
        worksheet_write_string(ws, 3, 1, "Madurai", nullptr);
        worksheet_write_string(ws, 3, 2, "9000000001", nullptr);
        worksheet_write_string(ws, 4, 0, "Ponni Traders", nullptr);
        worksheet_write_string(ws, 4, 1, "Salem", nullptr);
        // Here the total and the "Prepared by" line are written in the name column, so each would
        // look like a customer's name if the rows were judged by that column alone.
        worksheet_write_string(ws, 5, 0, "Total", nullptr);
        worksheet_write_number(ws, 5, 2, 2, nullptr);
        worksheet_write_string(ws, 7, 0, "Prepared by: Ravi", nullptr);
    });
    // One list per entry: the start of its heading row, the column choice and the names that must
    // be stored, in file order.
    const struct {
        const char* name;
        std::string bytes;
        std::string heading;  // the headings as the column page shows them
        std::map<std::string, std::string> cols;
        std::vector<std::string> customers;
    } cases[] = {
        {"titled.xlsx",
         titled_book,
         "<th>S.No</th><th>Name</th><th>GSTIN</th>",
         {{"name", "1"}, {"gstin", "2"}, {"city", "3"}, {"phone", "4"}},
         {"Anbu Traders", "Selvi Stores"}},
        {"titled.csv",
         "Kaveri Textiles Pvt Ltd\r\nS.No,Name,City\r\n1,Ravi Agencies,Erode\r\n2,Murugan Stores,Karur\r\n"
         "Grand Total:,,\r\n",
         "<th>S.No</th><th>Name</th><th>City</th>",
         {{"name", "1"}, {"city", "2"}},
         {"Ravi Agencies", "Murugan Stores"}},
        // A title with a date beside it above the headings; below the list a
        // sum, a blank row and who prepared it, written in the name column.
        {"dated.xlsx",
         dated_book,
         "<th>Name</th><th>City</th><th>Phone</th>",
         {{"name", "0"}, {"city", "1"}, {"phone", "2"}},
         {"Kaveri Silks", "Ponni Traders"}},
        // The company beside the title; the footer under the serial numbers.
        {"company.csv",
         "Customer List,Meena Exports\r\nS.No,Name,City\r\n1,Vel Agencies,Erode\r\n2,Arasu Stores,Karur\r\n"
         "Total,,\r\n,,\r\nPrepared by: Ravi,,\r\n",
         "<th>S.No</th><th>Name</th><th>City</th>",
         {{"name", "1"}, {"city", "2"}},
         {"Vel Agencies", "Arasu Stores"}},
        // A list of one column keeps its own heading.
        {"names.csv",
         "Name\r\nLakshmi Silks\r\nArun Mills\r\n",
         "<th>Name</th></tr>",
         {{"name", "0"}},
         {"Lakshmi Silks", "Arun Mills"}},
    };
    auto d = srv.db();
    // The lists go into the same company one after another, so a name may appear in one of them
    // only. A repeated name would count as a duplicate and break the expected counts.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string token = upload("customers", k.name, k.bytes);
        auto page = c.get("/data/import/columns?token=" + token);
        ASSERT_EQ(page->status, 200);
        // The headings must come first in the table head, so a title row taken for the headings
        // fails here.
        EXPECT_TRUE(has(page, "<thead><tr>" + k.heading)) << page->body;
        // The name column is found by its heading.
        EXPECT_TRUE(has(page, "<option value=\"" + k.cols.at("name") + "\" selected>Name</option>"));
        ASSERT_EQ(columns(token, k.cols)->status, 302);
        // The error count must be zero as well: title, total and footer rows are dropped and not
        // reported as faulty records.
        EXPECT_EQ(preview_counts(token)["customers"], std::to_string(k.customers.size()) + "/0/0");
        // The number of customers already stored is used as the offset below, so that only those
        // of this list are read back. SQLite accepts OFFSET only together with LIMIT, and -1 means
        // no limit.
        const int64_t before = count(*d, "customers", cid);
        confirm(token);
        auto made =
            d->query("SELECT name FROM customers WHERE company_id = ? ORDER BY id LIMIT -1 OFFSET ?", {cid, before});
        std::vector<std::string> names;
        for (const auto& r : made) names.push_back(r.s("name"));
        EXPECT_EQ(names, k.customers);
    }
}

// A JSON list is told from its start, however long it is; a text that only
// begins with a bracket stays a text, and JSON that breaks further on is
// refused with the reader's sentence.
TEST_F(DataScreen, AJsonListIsToldFromItsStartWhateverItsSize) {
    std::string big = "[";
    for (int i = 1; i <= 25000; ++i) {
        // Starting from 100001 keeps the number at six digits, so each phone has ten and each name
        // is different.
        const std::string n = std::to_string(100000 + i);
        big += std::string(i > 1 ? ",\n" : "") + R"({"Name": "Buyer )" + n +
               R"(", "City": "Tiruppur", "Phone": "9000)" + n + R"(", "Email": "buyer)" + n + R"(@mill.example.com"})";
    }
    big += "]";
    // About 110 bytes per buyer make some 2.7 million in all. The check keeps the list large if
    // its text is ever shortened.
    ASSERT_GT(big.size(), 2000000u);
    std::string broken = "[";
    // 6000 objects of 36 bytes put 216,000 sound bytes before the word that is not JSON, so the
    // start alone gives no sign of the error.
    for (int i = 0; i < 6000; ++i) broken += R"({"Name": "Buyer", "City": "Salem"}, )";
    broken += R"({"Name": oops}])";
    ASSERT_GT(broken.size(), 200000u);

    const struct {
        const char* name;
        std::string bytes;
        std::string heading;
        std::map<std::string, std::string> cols;
        std::string counts;
    } lists[] = {
        {"buyers.json",
         big,
         "<th>Name</th><th>City</th><th>Phone</th><th>Email</th>",
         {{"name", "0"}, {"city", "1"}, {"phone", "2"}, {"email", "3"}},
         "25000/0/0"},
        {"buyers.csv",
         "[Customer list]\r\nName,City\r\nKumar Textiles,Tiruppur\r\n",
         "<th>Name</th><th>City</th>",
         {{"name", "0"}, {"city", "1"}},
         "1/0/0"},
    };
    for (const auto& l : lists) {
        SCOPED_TRACE(l.name);
        const std::string token = upload("customers", l.name, l.bytes);
        auto page = c.get("/data/import/columns?token=" + token);
        ASSERT_EQ(page->status, 200);
        EXPECT_TRUE(has(page, "<thead><tr>" + l.heading + "</tr>")) << page->body.substr(0, 4000);
        auto r = columns(token, l.cols);
        ASSERT_EQ(r->status, 302);
        const std::string went = r->get_header_value("Location");
        // Either path is accepted: depending on its size the list is checked within the request or
        // by a job, and a job must end before the counts can be read.
        if (went.find("/data/import/progress/") != std::string::npos) EXPECT_EQ(wait_job(went)["status"], "done");
        EXPECT_EQ(preview_counts(token)["customers"], l.counts);
    }

    // Counts whatever lies in the folder, not just the uploaded files, so nothing of the refused
    // one may stay behind.
    auto files = [&] {
        size_t n = 0;
        for ([[maybe_unused]] const auto& f : std::filesystem::directory_iterator(srv.data_dir() / "imports")) ++n;
        return n;
    };
    const size_t kept = files();
    // Posted directly and not with upload(), which expects a redirect. With this header the
    // refusal comes as JSON holding the sentence.
    auto r = c.post_multipart("/data/import/excel",
                              {{"kind", "customers", "", ""}, {"file", broken, "buyers.json", "application/json"}},
                              {{"X-Requested-With", "fetch"}});
    EXPECT_EQ(r->status, 400) << r->body.substr(0, 2000);
    EXPECT_EQ(json::parse(r->body, nullptr, false).value("error", ""),
              "This JSON file is not valid, so it could not be read.");
    EXPECT_EQ(files(), kept) << "the refused upload is not kept";
}

TEST_F(DataScreen, ARequiredColumnLeftUnchosenShowsTheColumnPageAgain) {
    std::string token = upload("sales", "sales.xlsx", sales_book(1, 1));
    // A copy, because the shared map is const and other tests use it whole.
    auto cols = kSalesColumns;
    cols.erase("number");
    auto r = columns(token, cols);
    // Status 200 and not a redirect: the column page is the answer itself, so the choice can be
    // corrected without uploading again.
    ASSERT_EQ(r->status, 200);
    EXPECT_TRUE(has(r, "id=\"import-columns\""));
    auto flashes = flash_messages(c, &r);
    EXPECT_NE(std::find(flashes.begin(), flashes.end(), "Choose a column for: Bill No."), flashes.end());
}

TEST_F(DataScreen, AnUnknownKindIsRefusedAndAnExpiredTokenSaysSo) {
    // A kind that does not exist is refused with 400 although the file itself is readable.
    httplib::MultipartFormDataItems items{{"kind", "planets", "", ""}, {"file", "a,b\n", "x.csv", "text/csv"}};
    EXPECT_EQ(c.post_multipart("/data/import/excel", items)->status, 400);
    // The token has the usual look but belongs to no upload. It is answered like an expired one,
    // with a redirect and a message, not with an error page.
    auto r = c.get("/data/import/preview?token=0123456789abcdef0123456789abcdef");
    EXPECT_EQ(r->status, 302);
    auto flashes = flash_messages(c);
    EXPECT_NE(std::find(flashes.begin(), flashes.end(), "That preview has expired. Choose the file again."),
              flashes.end());
}

// An upload waiting for its confirmation takes up files in the imports folder. The test counts
// those files and checks by token which upload survives when the next one comes.
TEST_F(DataScreen, APersonKeepsOneUnconfirmedUploadOfEachKind) {
    const std::filesystem::path imports = srv.data_dir() / "imports";
    // Each comparison adds 1 or 0, so the sum is the number of files with the extension ".upload",
    // whoever they belong to.
    auto uploads = [&] {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(imports)) n += e.path().extension() == ".upload";
        return n;
    };
    // An upload is waiting as long as the file named after its token with ".json" exists.
    auto waiting = [&](const std::string& token) { return std::filesystem::exists(imports / (token + ".json")); };
    const std::string list = "Name,City\nAsha Traders,Chennai\n";

    const std::string first = upload("customers", "first.csv", list);
    const std::string second = upload("customers", "second.csv", list);
    // The second list has taken the place of the first, whose token file is gone, while the second
    // can still be opened.
    EXPECT_EQ(uploads(), 1);
    EXPECT_FALSE(waiting(first));
    ASSERT_TRUE(waiting(second));
    EXPECT_EQ(c.get("/data/import/columns?token=" + second)->status, 200);

    // A Tally file is another kind: it waits on its preview beside the list.
    auto r = c.post_multipart(
        "/data/import/tally",
        {{"file",
          "<ENVELOPE><BODY><IMPORTDATA><REQUESTDATA><TALLYMESSAGE><LEDGER NAME=\"Kaveri Spinners\"><PARENT>Sundry "
          "Debtors</PARENT></LEDGER></TALLYMESSAGE></REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>",
          "Masters.xml", "text/xml"}});
    ASSERT_EQ(r->status, 302);
    const std::string tally = query_of(r->get_header_value("Location"), "token");
    ASSERT_TRUE(waiting(tally)) << r->get_header_value("Location");
    // Another person's list is theirs.
    const int64_t ravi = srv.add_user("ravi");
    TestClient other = srv.client();
    other.sign_in(ravi, srv.add_company(ravi, "Ravi Textiles"));
    r = other.post_multipart("/data/import/excel",
                             {{"kind", "customers", "", ""}, {"file", list, "ravi.csv", "text/csv"}});
    ASSERT_EQ(r->status, 302);
    const std::string theirs = query_of(r->get_header_value("Location"), "token");
    // The three are the person's second list, their Tally file and the other person's list.
    EXPECT_EQ(uploads(), 3);

    // The person's next list replaces their earlier list, and only that.
    const std::string third = upload("items", "third.csv", "Name\nCotton Yarn\n");
    // Still three, because one came and one went. The new list is of items and the old one was of
    // customers, so all lists from Excel or CSV share one place, whatever they hold.
    EXPECT_EQ(uploads(), 3);
    EXPECT_FALSE(waiting(second));
    for (const auto& token : {third, tally, theirs}) EXPECT_TRUE(waiting(token)) << token;
}

// Follows a list through both jobs, the check and the import, and through the pages a person sees
// on the way.
TEST_F(DataScreen, ALargeListIsCheckedAndImportedByJobsWithAProgressPage) {
    small_files_in_jobs();
    std::string token = upload("sales", "sales.xlsx", sales_book(30, 2));
    auto r = columns(token, kSalesColumns);
    ASSERT_EQ(r->status, 302);
    std::string loc = r->get_header_value("Location");
    ASSERT_NE(loc.find("/data/import/progress/"), std::string::npos) << loc;
    auto page = c.get(loc);
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "id=\"import-job\""));
    json j = wait_job(loc);
    EXPECT_EQ(j["status"], "done");
    // The message counts bills: 60 rows with two lines to a bill are 30 records.
    EXPECT_NE(j["message"].get<std::string>().find("Checked 30 record(s)"), std::string::npos) << j.dump();
    EXPECT_EQ(preview_counts(token)["sales"], "30/0/0");

    r = confirm(token);
    loc = r->get_header_value("Location");
    ASSERT_NE(loc.find("/data/import/progress/"), std::string::npos) << loc;
    j = wait_job(loc);
    EXPECT_EQ(j["status"], "done") << j.dump();
    auto d = srv.db();
    EXPECT_EQ(count(*d, "sales_bills", cid), 30);
    // The done page flashes the outcome and goes back to the data screen.
    auto done = c.get(j["done_url"].get<std::string>());
    EXPECT_EQ(done->status, 302);
}

// An import in a job is committed slice by slice, so a cancel cannot rely on a rollback alone:
// what is already committed has to be taken out again. The test holds the import after its first
// slice to make sure there is something to take out.
TEST_F(DataScreen, ACancelledBackgroundImportKeepsNothing) {
    small_files_in_jobs();
    auto d = srv.db();
    // Many bills, so that the first slice does not finish the import.
    std::string token = upload("sales", "sales.xlsx", sales_book(1200, 1));
    auto r = columns(token, kSalesColumns);
    ASSERT_EQ(wait_job(r->get_header_value("Location"))["status"], "done");
    // Taken after the check has ended and before the import starts, so that the comparison covers
    // the import alone.
    const auto before = snapshot(*d);
    // A person's request in progress holds the import after its first slice.
    exchange::raise_requests();
    r = confirm(token);
    const std::string loc = r->get_header_value("Location");
    const std::string id = loc.substr(loc.rfind('/') + 1);
    // Waits up to 400 times 25 ms, about ten seconds. The job writes on its own connection, so
    // bills seen through this one are committed.
    for (int i = 0; i < 400 && count(*d, "sales_bills", cid) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // EXPECT and not ASSERT: leaving the test here would skip lower_requests() and keep the
    // request count raised.
    EXPECT_GT(count(*d, "sales_bills", cid), 0) << "the first slice is committed";
    auto cancel = c.post_form("/data/import/job/" + id + "/cancel", {}, {{"X-Requested-With", "fetch"}});
    EXPECT_EQ(cancel->status, 200);
    EXPECT_EQ(json::parse(cancel->body)["ok"], true);
    // Must come before the wait, since the job is held for as long as a request counts as in
    // progress.
    exchange::lower_requests();
    json j = wait_job(loc);
    EXPECT_NE(j["status"], "done");
    EXPECT_NE(j["message"].get<std::string>().find("Import cancelled. Nothing was imported"), std::string::npos)
        << j.dump();
    EXPECT_EQ(snapshot(*d), before);
    auto batch = d->query_one("SELECT summary FROM import_batches WHERE company_id = ? ORDER BY id DESC", {cid});
    // The batch itself stays on record, and its summary says that nothing was kept.
    EXPECT_EQ(batch->s("summary"), "stopped: nothing kept");
}

// The rows of `sql` as text, one line each.
std::vector<std::string> rows_text(Db& db, const std::string& sql, const Params& params = {}) {
    std::vector<std::string> out;
    for (const auto& r : db.query(sql, params)) {
        std::string line;
        // NULL is written as a word of its own, so that it differs from an empty text. The bar
        // after each value keeps the columns apart: "ab" and "" give "ab||", while "a" and "b"
        // give "a|b|".
        for (size_t i = 0; i < r.size(); ++i) line += (r.at(i).is_null() ? "<null>" : r.at(i).as_text()) + "|";
        out.push_back(line);
    }
    return out;
}

// Every column of the company's kept payment states but the row id, in bill order.
std::vector<std::string> pay_state_rows(Db& db, int64_t company) {
    // In SQLite "*" does not bring the hidden rowid, so rows deleted and worked out again compare
    // equal if their values do. The ORDER BY makes the two lists comparable line by line.
    return rows_text(db, "SELECT * FROM bill_pay_states WHERE company_id = ? ORDER BY kind, bill_id", {company});
}

// Every column of the company's kept customer risk figures, in customer order.
std::vector<std::string> risk_sum_rows(Db& db, int64_t company) {
    return rows_text(db, "SELECT * FROM customer_risk_sums WHERE company_id = ? ORDER BY customer_id", {company});
}

// A long import keeps the payment states of the bills it writes, slice by
// slice, and the risk figures of the customers it billed, so the customer
// list opened after it (nobody watching it run) finds them all kept and
// writes none; they are the ones a fresh working-out keeps, its badges the
// ones the figures worked out from the bills give, and the undo takes the
// states out with the bills.
TEST_F(DataScreen, ABackgroundImportKeepsItsBillsPaymentStatesForThePagesAfterIt) {
    small_files_in_jobs();
    auto d = srv.db();
    // Two lines a bill: a bill's second line drops a state kept after its first.
    std::string token = upload("sales", "sales.xlsx", sales_book(1200, 2));
    auto r = columns(token, kSalesColumns);
    ASSERT_EQ(wait_job(r->get_header_value("Location"))["status"], "done");
    r = confirm(token);
    ASSERT_EQ(wait_job(r->get_header_value("Location"))["status"], "done");
    ASSERT_EQ(count(*d, "sales_bills", cid), 1200);

    const auto kept = pay_state_rows(*d, cid);
    EXPECT_EQ(kept.size(), 1200u) << "every imported bill has its kept state";
    const auto kept_risk = risk_sum_rows(*d, cid);
    EXPECT_EQ(kept_risk.size(), 3u) << "every billed customer has its kept figures";
    // The rowid is asked for by name, so a state that was removed and written again under a new
    // one shows up even with the same values.
    const std::string ids_sql = "SELECT rowid, kind, bill_id FROM bill_pay_states ORDER BY rowid";
    const auto ids = rows_text(*d, ids_sql);
    auto page = c.get("/customers");
    ASSERT_EQ(page->status, 200);
    for (const char* buyer : {"Buyer 0", "Buyer 1", "Buyer 2"}) EXPECT_TRUE(has(page, buyer)) << buyer;
    EXPECT_EQ(rows_text(*d, ids_sql), ids) << "the list wrote no payment state";
    EXPECT_EQ(risk_sum_rows(*d, cid), kept_risk);
    const Row company = *d->query_one("SELECT * FROM companies WHERE id = ?", {cid});
    for (const auto& [key, f] : exports::customer_risk(*d, company)) {
        // The 1200 bills go to three buyers in turn, which makes 400 for each.
        EXPECT_EQ(f.bills, 400) << f.name;
        EXPECT_TRUE(has(page, "<span class=\"risk risk-" + f.level + "\">" + f.label + " " +
                                  std::to_string(f.score) + "</span>"))
            << f.name;
    }

    // Worked out afresh by the list, they are the same rows.
    {
        // The states are deleted and committed before the page is opened, so the page has to work
        // them out and cannot find the import's rows.
        Transaction tx(*d);
        d->execute("DELETE FROM bill_pay_states WHERE company_id = ?", {cid});
        tx.commit();
    }
    EXPECT_TRUE(risk_sum_rows(*d, cid).empty()) << "the states took the figures along";
    ASSERT_EQ(c.get("/customers")->status, 200);
    // The rows kept by the import must equal those the page has just worked out, value for value.
    EXPECT_EQ(pay_state_rows(*d, cid), kept);
    EXPECT_EQ(risk_sum_rows(*d, cid), kept_risk);

    ASSERT_EQ(c.post_form("/data/import/undo", {})->status, 302);
    EXPECT_EQ(count(*d, "sales_bills", cid), 0);
    EXPECT_EQ(count(*d, "bill_pay_states", cid), 0);
}

// Differs from a cancel in that the stop comes while the request count is still raised, so a job
// that is being held back must end too.
TEST_F(DataScreen, StoppingTheProgramDuringAnImportKeepsNothingHalfWritten) {
    small_files_in_jobs();
    auto d = srv.db();
    std::string token = upload("sales", "sales.xlsx", sales_book(1200, 1));
    auto r = columns(token, kSalesColumns);
    ASSERT_EQ(wait_job(r->get_header_value("Location"))["status"], "done");
    const auto before = snapshot(*d);
    exchange::raise_requests();
    confirm(token);
    for (int i = 0; i < 400 && count(*d, "sales_bills", cid) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_GT(count(*d, "sales_bills", cid), 0);
    // The database is compared right after this, so the call has to return with the job ended and
    // its committed slices taken out.
    exchange::stop_jobs();  // what the program does as it closes
    exchange::lower_requests();
    EXPECT_EQ(snapshot(*d), before);
    EXPECT_FALSE(exchange::running_job(cid));
}

// The list goes to a company other than the one the person is signed in to. Access to the job must
// follow the person and not the company now open.
TEST_F(DataScreen, AJobForAnotherOfThePersonsCompaniesCanBeWatched) {
    small_files_in_jobs();
    int64_t other = srv.add_company(uid, "Meena Textiles");
    std::string token = upload("customers", "parties.csv", kCustomersCp1252, std::to_string(other));
    auto r = columns(token, {{"name", "0"}, {"gstin", "1"}});
    const std::string loc = r->get_header_value("Location");
    ASSERT_NE(loc.find("/data/import/progress/"), std::string::npos);
    EXPECT_EQ(c.get(loc)->status, 200);
    EXPECT_EQ(wait_job(loc)["status"], "done");
    confirm(token);
    const std::string loc2 = c.get("/data")->body.empty() ? "" : loc;
    (void)loc2;
    // Waits for the import without following its progress page. The counts below need it finished.
    exchange::wait_for_jobs(std::chrono::seconds(30));
    auto d = srv.db();
    EXPECT_EQ(count(*d, "customers", other), 3);
    EXPECT_EQ(count(*d, "customers", cid), 0);
    // Another person's job is not found.
    int64_t stranger = srv.add_user("kavi");
    int64_t theirs = srv.add_company(stranger, "Kavi Mills");
    auto s = srv.client();
    s.sign_in(stranger, theirs);
    // The answer is 404 and not 403, so a stranger does not learn that the job exists.
    EXPECT_EQ(s.get(loc)->status, 404);
}

// A background import waits while a person's request is in progress, so a request that raised the
// count without lowering it again would hold imports back. The count must be zero before and
// after.
TEST_F(DataScreen, TheRequestCounterLeavesOutJobPollsAndStaticFiles) {
    EXPECT_EQ(exchange::requests_in_progress(), 0);
    c.get("/data");
    c.get("/static/app.css");
    c.get("/data/import/job/000000000000000000000000");
    EXPECT_EQ(exchange::requests_in_progress(), 0);
}

// A later import that moves an imported sales bill to the export invoices,
// and one after it that updates that invoice from the file: each undo
// through the data screen gives back every table as it was before.
TEST_F(DataScreen, UndoPutsBackASalesBillMovedToInvoicesAndAnInvoiceUpdated) {
    std::string token = upload("sales", "sales.xlsx", sales_book(2, 2));
    columns(token, kSalesColumns);
    ASSERT_EQ(confirm(token)->status, 302);
    auto d = srv.db();
    const auto bill = d->query_one("SELECT id, customer_id FROM sales_bills WHERE company_id = ? AND bill_no = 'INV-1'", {cid});
    ASSERT_TRUE(bill);
    // ASSERT, so that the conversion below starts from a bill that really has two lines to lose
    // and get back.
    ASSERT_EQ(d->query_one("SELECT COUNT(*) AS n FROM sales_bill_items WHERE bill_id = ?", {bill->i("id")})->i("n"), 2);
    const auto before_conversion = snapshot(*d);

    // The conversion: the bill goes, an export invoice of its number comes.
    int64_t invoice = 0;
    {
        // The batch is opened before the transaction, and the writes below are recorded under its
        // number, which is how the undo finds them.
        const int64_t batch = exchange::open_batch(*d, cid, uid, "invoices.xlsx", "");
        Transaction tx(*d);
        // Takes the batch as well as the bill, so that the removed bill with its lines can be put
        // back from it.
        ASSERT_TRUE(exchange::writes::remove_sales_bill(*d, batch, bill->i("id")));
        d->execute("INSERT INTO invoices (company_id, customer_id, invoice_no, invoice_date, currency, token) "
                   "VALUES (?, ?, 'INV-1', '2026-06-05', 'USD', 'tok-inv-1')",
                   {cid, bill->i("customer_id")});
        // Has to be read right after the invoice is inserted, because the inserts that follow
        // change the last id.
        invoice = d->last_insert_id();
        d->execute("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price) VALUES (?, 'Item 0', 2, 100.5)",
                   {invoice});
        d->execute("INSERT INTO packing_lines (invoice_id) VALUES (?)", {invoice});
        // Lists the new invoice under the batch. The undo takes out what is listed here.
        exchange::list_row(*d, batch, "invoices", invoice);
        exchange::finish_batch(*d, batch, "1 invoice");
        tx.commit();
    }
    ASSERT_TRUE(d->query("SELECT 1 FROM sales_bills WHERE id = ?", {bill->i("id")}).empty());
    const auto before_update = snapshot(*d);

    // The update: the invoice's fields, lines and packing lines rewritten.
    {
        const int64_t batch = exchange::open_batch(*d, cid, uid, "invoices.xlsx", "");
        Transaction tx(*d);
        // Must come before the first change, since it keeps the invoice as it is at this moment
        // for the undo to restore.
        exchange::writes::keep_invoice(*d, batch, invoice);
        exchange::writes::keep_invoice(*d, batch, invoice);  // a second copy changes nothing
        d->execute("UPDATE invoices SET invoice_date = '2026-06-07', currency = 'EUR' WHERE id = ?", {invoice});
        d->execute("DELETE FROM invoice_items WHERE invoice_id = ?", {invoice});
        d->execute("DELETE FROM packing_lines WHERE invoice_id = ?", {invoice});
        d->execute("INSERT INTO invoice_items (invoice_id, description, quantity, unit_price) VALUES (?, 'Item 9', 3, 7.25)",
                   {invoice});
        exchange::finish_batch(*d, batch, "1 invoice");
        tx.commit();
    }
    // Shows that the update really changed something. Otherwise finding the old state after the
    // undo would prove nothing.
    ASSERT_NE(snapshot(*d), before_update);

    // The newest import is undone first: this call takes back the update and the next one the
    // conversion.
    ASSERT_EQ(c.post_form("/data/import/undo", {})->status, 302);
    EXPECT_EQ(snapshot(*d), before_update) << "the invoice is back as it was before the update";
    ASSERT_EQ(c.post_form("/data/import/undo", {})->status, 302);
    const auto after = snapshot(*d);
    EXPECT_EQ(after.size(), before_conversion.size());
    // Compared table by table, so that a failure names the table that differs. The size check
    // above covers a table too many.
    for (const auto& [table, rows] : before_conversion) EXPECT_EQ(after.at(table), rows) << table;
}

}  // namespace
}  // namespace vl::test
