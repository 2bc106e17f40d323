// Hostile files uploaded to the real program, started under a cap on its
// address space: files that nest a million elements deep and files made to
// swell in memory end in their sentences on the Tally, list and HSN upload
// routes, and the program answers the next request. Each upload's peak
// resident memory is printed beside its sentence.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/problems.h"
#include "tests/exchange/peak_memory.h"
#include "tests/exchange/reader/fixtures.h"
#include "tests/support/flash_messages.h"
#include "tests/support/program.h"
#include "tests/support/program_session.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The program's whole address space, in bytes (1100 MiB): its libraries and
// threads take about 700 MB of it, so an upload that holds more than about
// 400 MB fails inside it.
constexpr const char* kAddressSpace = "1153433600";

constexpr const char* kTally = "/data/import/tally";
constexpr const char* kList = "/data/import/excel";
constexpr const char* kHsn = "/settings/hsn/import";

using filereader::kTooDeep;
using filereader::kTooManyCells;
constexpr const char* kListWorkbook = "This Excel file cannot be opened. Save it again as .xlsx and try once more.";
constexpr const char* kNoRecords = "No list of records was found in this JSON file.";
constexpr const char* kRecordTooLarge =
    "One entry of this file (a voucher or a master) takes more than 32 MB, far more than Tally ever writes, so the "
    "file cannot be read. Please export it from Tally again.";
constexpr const char* kTableTooLarge =
    "This Tally file is larger than 64 MB, more than can be read as tables. In Tally export it as XML (best), which "
    "is read however large it is.";

std::string times(std::string_view s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// `open` a million times, `inner`, then `close` a million times.
std::string nested(std::string_view open, std::string_view inner, std::string_view close) {
    constexpr size_t kDeep = 1'000'000;
    return times(open, kDeep) + std::string(inner) + times(close, kDeep);
}

std::string tally(const std::string& body) {
    return "<ENVELOPE><HEADER><TALLYREQUEST>Import Data</TALLYREQUEST></HEADER><BODY><IMPORTDATA><REQUESTDATA>" + body +
           "</REQUESTDATA></IMPORTDATA></BODY></ENVELOPE>";
}

const std::string kHead = "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c></row>";

// Three sheets that each name their far corner (IV65536).
constexpr const char* kFarCorners = R"py(
for k in range(3):
    s = book.add_sheet("S%d" % k)
    s.write(0, 0, "HSN")
    s.write(65535, 255, 1)
)py";

class HostileUploads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        run_ = new TempDir();
        const std::string secret = "a-hostile-upload-test-key-of-enough-length-0123456789";
        // Two allocator arenas keep the address space the threads reserve the same from run to run.
        const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin",
                                              "HOME=" + run_->path().string(),
                                              "LOCALAPPDATA=" + (*run_ / "local").string(),
                                              "PELVARO_DATA_DIR=" + (*run_ / "data").string(),
                                              "SECRET_KEY=" + secret,
                                              "MALLOC_ARENA_MAX=2"};
        const std::vector<std::string> capped = {"/usr/bin/prlimit", std::string("--as=") + kAddressSpace, "--"};
        program_ = new ProgramRun(run_->path(), env, {"--headless"}, {},
                                  kSanitized ? std::vector<std::string>{} : capped);
        const int port = program_->await_port();
        ASSERT_NE(port, 0) << program_->out() << program_->err();
        session_ = new ProgramSession(open_company(port, secret, *run_ / "data" / "billing.db"));
        client_ = session_->client.get();
    }
    static void TearDownTestSuite() {
        delete session_;
        delete program_;
        delete run_;
    }

    // The sentence a data-screen upload ends in: the error the page script
    // is given, or the message of the job that checked the file.
    static std::string data_upload(const std::string& route, const std::string& name, const std::string& bytes) {
        httplib::MultipartFormDataItems items{{"file", bytes, name, "application/octet-stream"}};
        if (route == kList) items.push_back({"kind", "customers", "", ""});
        auto r = client_->post_multipart(route, items, {{"X-Requested-With", "fetch"}});
        if (!r) return "(no answer)";
        const json j = json::parse(r->body, nullptr, false);
        if (!j.is_object()) return "(answered " + std::to_string(r->status) + ")";
        if (j.contains("error")) return j["error"].get<std::string>();
        const std::string to = j.value("redirect", std::string()), jobs = "/data/import/progress/";
        if (to.find(jobs) == std::string::npos) return "(went to " + to + ")";
        const std::string job = to.substr(to.find(jobs) + jobs.size());
        for (int i = 0; i < 12000; ++i) {
            auto s = client_->get("/data/import/job/" + job);
            if (!s) return "(no answer from the job)";
            const json status = json::parse(s->body, nullptr, false);
            if (!status.is_object()) return "(the job answered " + std::to_string(s->status) + ")";
            if (status.value("status", "") != "running") return status.value("message", std::string());
            std::this_thread::sleep_for(50ms);
        }
        return "(the job did not end)";
    }

    // The sentence an HSN list upload flashes, as the settings page shows it.
    static std::string hsn_upload(const std::string& name, const std::string& bytes) {
        auto r = client_->post_multipart(kHsn, {{"file", bytes, name, "application/octet-stream"}});
        if (!r) return "(no answer)";
        auto page = client_->get("/settings?section=billing");
        auto said = flash_messages(*client_, &page);
        return said.empty() ? "(no message)" : unescape_html(said.back());
    }

    // Uploads the file, prints its sentence and the peak, and checks that
    // the program still answers.
    static std::string upload(const std::string& route, const std::string& name, const std::string& bytes) {
        reset_peak(program_->pid());
        const std::string said = route == kHsn ? hsn_upload(name, bytes) : data_upload(route, name, bytes);
        std::printf("%-20s %-18s %7.1f MiB, peak resident %6.1f MiB: %s\n", route.c_str(), name.c_str(),
                    double(bytes.size()) / 1048576.0, double(status_kib(program_->pid())) / 1024.0, said.c_str());
        auto next = client_->get("/data");
        EXPECT_TRUE(next && next->status == 200) << name << " on " << route << ": the program stopped answering\n"
                                                 << program_->err();
        return said;
    }

    struct Case {
        std::string name;
        std::string bytes;
        std::vector<std::pair<const char*, const char*>> routes;  // route, sentence
    };
    static void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            ASSERT_FALSE(c.bytes.empty()) << c.name;
            for (const auto& [route, sentence] : c.routes)
                EXPECT_EQ(upload(route, c.name, c.bytes), sentence) << c.name << " on " << route;
        }
    }

    static TempDir* run_;
    static ProgramRun* program_;
    static ProgramSession* session_;
    static TestClient* client_;
};

TempDir* HostileUploads::run_ = nullptr;
ProgramRun* HostileUploads::program_ = nullptr;
ProgramSession* HostileUploads::session_ = nullptr;
TestClient* HostileUploads::client_ = nullptr;

TEST_F(HostileUploads, FilesNestedAMillionDeepAreRefusedWithASentence) {
    const std::string deep_cell = nested("<x>", "", "</x>");
    check({
        {"ledger.xml",
         tally("<TALLYMESSAGE><LEDGER NAME=\"Deep\">" + nested("<A>", "x", "</A>") + "</LEDGER></TALLYMESSAGE>"),
         {{kTally, kTooDeep}}},
        {"voucher.xml",
         tally("<TALLYMESSAGE><VOUCHER VCHTYPE=\"Sales\"><DATE>20240501</DATE>" + nested("<A>", "", "</A>") +
               "</VOUCHER></TALLYMESSAGE>"),
         {{kTally, kTooDeep}}},
        {"around.xml",
         tally(nested("<GROUPS>", "<TALLYMESSAGE><UNIT NAME=\"Kg\"/></TALLYMESSAGE>", "</GROUPS>")),
         {{kTally, kTooDeep}}},
        {"sheet.xlsx",
         hand_xlsx(
             {{"Sheet1", "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t>" + deep_cell + "</is></c></row>"}}),
         {{kTally, kTooDeep}, {kHsn, kTooDeep}, {kList, kListWorkbook}}},
        {"strings.xlsx",
         hand_xlsx({{"Sheet1", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}},
                   {nested("<r>", "<t>Name</t>", "</r>")}),
         {{kTally, kTooDeep}, {kHsn, kTooDeep}, {kList, kListWorkbook}}},
        {"content.ods",
         make_ods("<table:table table:name=\"S\"><table:table-row><table:table-cell office:value-type=\"string\">"
                  "<text:p>Name</text:p></table:table-cell></table:table-row></table:table>" +
                  deep_cell),
         {{kTally, kTooDeep}, {kHsn, kTooDeep}, {kList, kTooDeep}}},
        // Past the HSN list's 10 MB.
        {"page.html",
         "<html><body>" + nested("<table>", "<tr><td>Name</td></tr>", "</table>") + "</body></html>",
         {{kTally, kTooDeep}, {kList, kTooDeep}}},
        // Its lists are searched to a depth only, so it holds no records.
        {"lists.json", nested("[", "", "]"), {{kTally, kNoRecords}, {kHsn, kNoRecords}}},
    });
}

TEST_F(HostileUploads, FilesMadeToSwellInMemoryAreRefusedWithASentence) {
    TempDir dir;
    std::string far_rows, string_rows;
    for (int r = 2; r <= 5000; ++r)
        far_rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"XFD" + std::to_string(r) + "\"><v>1</v></c></row>";
    for (int r = 2; r <= 1000; ++r)
        string_rows += "<row r=\"" + std::to_string(r) + "\">" + times("<c t=\"s\"><v>0</v></c>", 100) + "</row>";
    std::string big_csv = "Name,Group\n";
    while (big_csv.size() <= (64u << 20)) big_csv += "Buyer number 1234567,Sundry Debtors\n";
    check({
        // A cell in the last column of each row: every row as wide as the sheet.
        {"far-cells.xlsx", hand_xlsx({{"Sheet1", kHead + far_rows}}), {{kTally, kTooManyCells}, {kHsn, kTooManyCells}}},
        // One long shared string in a hundred thousand cells.
        {"long-string.xlsx",
         hand_xlsx({{"Sheet1", kHead + string_rows}}, {"<t>" + std::string(32767, 'w') + "</t>"}),
         {{kTally, kTooManyCells}, {kHsn, kTooManyCells}}},
        // Sixteen million empty shared strings, a few hundred kilobytes zipped.
        {"many-strings.xlsx",
         hand_xlsx({{"Sheet1", "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"}},
                   std::vector<std::string>(16'000'000, "<t/>")),
         {{kTally, kTooManyCells}, {kHsn, kTooManyCells}, {kList, kListWorkbook}}},
        // A long text repeated in sixty columns of a thousand rows.
        {"repeats.ods",
         make_ods(
             "<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"1000\"><table:table-cell "
             "table:number-columns-repeated=\"60\" office:value-type=\"string\"><text:p>" +
             std::string(32000, 'w') + "</text:p></table:table-cell></table:table-row></table:table>"),
         {{kTally, kTooManyCells}, {kHsn, kTooManyCells}, {kList, kTooManyCells}}},
        // FreeXL alone makes room for every cell of the three areas as it opens the file.
        {"corner.xls", xlwt_book(dir.path(), kFarCorners), {{kTally, kTooManyCells}, {kHsn, kTooManyCells}}},
        // One ledger whose narration is 40 MB.
        {"record.xml",
         tally("<TALLYMESSAGE><LEDGER NAME=\"Big\"><NARRATION>" + std::string(40u << 20, 'n') +
               "</NARRATION></LEDGER></TALLYMESSAGE>"),
         {{kTally, kRecordTooLarge}}},
        {"day-book.csv", big_csv, {{kTally, kTableTooLarge}}},
    });
}

// Lists wider than a worksheet, rows longer than 128 MB and JSON lists too
// large to be read whole are refused before any page is made of them; the
// widest list a worksheet holds and a first cell of 100 MB give column pages
// of a few megabytes, each cell cut as a sentence quotes it.
TEST_F(HostileUploads, ListsTooWideOrTooLongAreRefusedAndTheColumnPageStaysSmall) {
    constexpr const char* kRowTooLong =
        "One row of this file is longer than 128 MB, far more than any list holds, so it cannot be read. Check the "
        "file, save it again and try once more.";
    constexpr const char* kTooManyColumns =
        "This list has more than 16,384 columns, more than a spreadsheet can hold, so it cannot be read. Keep only "
        "the list's own columns, save it again and try once more.";
    check({
        // A million headings in 4 MB, and a hundred thousand in 0.4 MB.
        {"million.csv", "Name" + times(",col", 999'999) + "\nKumar Textiles,1\n", {{kList, kTooManyColumns}}},
        {"wide.csv", "Name" + times(",col", 99'999) + "\n", {{kList, kTooManyColumns}}},
        // A line past what a row may take.
        {"long-row.csv", "Name,City\nKumar Textiles," + std::string(129u << 20, 'w') + "\n", {{kList, kRowTooLong}}},
        // A JSON list too large to be read whole is told from its start and
        // refused before it is read.
        {"huge.json",
         "[" + times(R"({"Name": "Buyer number 1234567", "City": "Tiruppur"},)", 2'600'000) + "{}]",
         {{kList, kTooManyCells}}},
    });

    // The column page of a list, and the peak on the way to it.
    auto column_page = [](const std::string& name, const std::string& bytes) {
        reset_peak(program_->pid());
        auto r = client_->post_multipart(kList, {{"file", bytes, name, "text/csv"}, {"kind", "customers", "", ""}},
                                         {{"X-Requested-With", "fetch"}});
        EXPECT_TRUE(r && r->status == 200) << name << ": " << (r ? r->body.substr(0, 400) : "(no answer)");
        const std::string to = r ? json::parse(r->body, nullptr, false).value("redirect", std::string()) : "";
        EXPECT_NE(to.find("/data/import/columns"), std::string::npos) << name << ": " << (r ? r->body : "");
        auto page = client_->get(to);
        std::printf("%-20s %-18s %7.1f MiB, peak resident %6.1f MiB: a page of %.1f MiB\n", kList, name.c_str(),
                    double(bytes.size()) / 1048576.0, double(status_kib(program_->pid())) / 1024.0,
                    page ? double(page->body.size()) / 1048576.0 : 0.0);
        EXPECT_TRUE(client_->get("/data")) << program_->err();
        return page;
    };

    std::string widest = "Name";
    for (int i = 2; i <= 16384; ++i) widest += ",Column " + std::to_string(i);
    auto page = column_page("widest.csv", widest + "\nKumar Textiles\n");
    ASSERT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("<option value=\"16383\">Column 16384</option>"), std::string::npos);
    EXPECT_NE(page->body.find("<option value=\"0\" selected>Name</option>"), std::string::npos);
    EXPECT_LT(page->body.size(), 8u << 20);

    // Title rows as wide above a heading row of two: the list is the two.
    page = column_page("titles.csv", times("Buyers" + times(",", 1'000'000) + "\n", 3) + "Name,City\nKumar,Erode\n");
    ASSERT_TRUE(page && page->status == 200);
    EXPECT_NE(page->body.find("<thead><tr><th>Name</th><th>City</th></tr>"), std::string::npos);
    EXPECT_LT(page->body.size(), 64u << 10);

    const std::string cell(100u << 20, 'w');
    page = column_page("long-cell.csv",
                       cell + ",City\nKumar Textiles,Tiruppur\n" + std::string(1u << 20, 'w') + ",Erode\n");
    ASSERT_TRUE(page && page->status == 200);
    const std::string shown = std::string(60, 'w') + "\xE2\x80\xA6";  // cut, with "…"
    EXPECT_NE(page->body.find("<th>" + shown + "</th><th>City</th>"), std::string::npos);
    EXPECT_NE(page->body.find("<td>" + shown + "</td><td>Erode</td>"), std::string::npos);
    EXPECT_LT(page->body.size(), 64u << 10);
}

TEST_F(HostileUploads, TheSentencesAreInTheReadersLanguage) {
    const std::string ods = make_ods(nested("<x>", "", "</x>"));
    for (const auto& [language, sentence] : std::vector<std::pair<std::string, std::string>>{
             {"ta", "இந்தக் கோப்பு 256 நிலைகளுக்கு மேல் ஒன்றுக்குள் ஒன்றாக அடுக்கப்பட்டுள்ளது"},
             {"hi", "यह फ़ाइल 256 से ज़्यादा स्तरों तक एक के अंदर एक गुँथी हुई है"}}) {
        client_->post_form("/preferences", {{"color_mode", "light"}, {"language", language}});
        const std::string said = upload(kHsn, "content.ods", ods);
        EXPECT_NE(said.find(sentence), std::string::npos) << said;
    }
    client_->post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});
}

}  // namespace
}  // namespace vl::test
