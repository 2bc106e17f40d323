// The PDF answer through the real server: a test route answers a real PDF
// through pdf_response, and the test plays the desktop window (DESKTOP_MODE on,
// a fake desktop shell), a plain browser, a page button asking for the path,
// another office computer and a signer.
#include "pdf/answer/answer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "core/cloud/bill_copies.h"
#include "core/cloud/client.h"
#include "tests/pdf/answer/answer_server.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/cloud_standin.h"
#include "tests/support/flash_messages.h"
#include "tests/support/raw_http.h"
#include "tests/support/test_server.h"

using namespace vl;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using test::kSignOff;
using test::sample_pdf;

// Returns an empty string for a file that is missing, so a comparison with the sample PDF fails
// cleanly instead of throwing.
std::string file_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The back button of a pdf_opened page: (href, text).
std::pair<std::string, std::string> back_button(const std::string& html) {
    std::smatch m;
    // The pattern expects id directly before href in the link, so a change of attribute order in
    // the page breaks it. It is static so that it is compiled once.
    static const std::regex re("id=\"pdf-opened-back\" href=\"([^\"]*)\">([^<]*)</a>");
    // No button gives two empty strings, which match none of the expected pairs.
    if (!std::regex_search(html, m, re)) return {};
    // The page escapes the address, so an & in a query arrives as &amp; and has to be turned back
    // before it is compared with the plain address.
    return {test::unescape_html(m[1]), test::unescape_html(m[2])};
}

// Lets names with &, =, quotes, line breaks or non-ASCII letters reach the route as one query
// value. The function lives in httplib's detail namespace, outside its public interface.
std::string query_value(const std::string& s) { return httplib::detail::encode_query_param(s); }

// The Content-Disposition line exactly as it crossed the wire.
std::string wire_disposition(int port, const std::string& target) {
    // This sends a request of its own, so the route runs a second time for a case that was already
    // fetched through the client.
    return test::header_in(test::raw_head(port, target), "content-disposition");
}

// GoogleTest makes a new fixture object for each test, so each starts with its own server and an
// empty list of shell calls. The tests choose the kind of visitor through desktop(), the query and
// the request headers.
class PdfAnswer : public ::testing::Test {
protected:
    void SetUp() override {
        // The server gets the same shell object the fixture keeps, which is how a test can see
        // what the answer asked the desktop to do.
        server_ = std::make_unique<test::TestServer>(test::pdf_answer_options(shell_));
    }

    test::TestServer& srv() { return *server_; }
    // Changes the setting of the running server, so a test can switch between window and browser
    // from one request to the next.
    void desktop(bool on) { srv().app().settings().DESKTOP_MODE = on; }
    fs::path bills() const { return server_->config().BILLS_DIR; }
    std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    std::string origin() const { return "http://" + host(); }

    // The query is appended as it stands, so it must be empty or begin with "?", with its values
    // already encoded.
    httplib::Result get(test::TestClient& c, const std::string& query, httplib::Headers headers = {}) {
        return c.get("/test/pdf" + query, headers);
    }

    std::shared_ptr<platform::FakeShell> shell_ = std::make_shared<platform::FakeShell>();
    std::unique_ptr<test::TestServer> server_;
};

TEST_F(PdfAnswer, TheWindowStoresThePdfOpensItInTheViewerAndShowsABackButton) {
    desktop(true);
    auto c = srv().client();
    auto r = get(c, "", {{"Referer", origin() + "/invoices/5?tab=items&x=1"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->get_header_value("Content-Type").find("text/html"), std::string::npos);
    EXPECT_NE(r->body.find("The PDF is open in your PDF viewer"), std::string::npos);

    // The request has no query, so type, year and number are the route's defaults. The slashes of
    // INV/26-27/001 become dashes in the file name.
    const fs::path stored = bills() / "sales-invoice" / "2026-27" / "INV-26-27-001.pdf";
    EXPECT_EQ(file_bytes(stored), sample_pdf());
    EXPECT_NE(r->body.find(stored.string()), std::string::npos);
    auto calls = shell_->calls();
    // Exactly one call: the PDF must not be opened twice. The ASSERT also guards the index below.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].action, "open_file");
    // The shell is given the path with its links resolved, so the expected side is resolved too.
    // Otherwise a temp folder reached through a link would fail the comparison.
    EXPECT_EQ(calls[0].target, fs::weakly_canonical(stored).string());
    EXPECT_EQ(back_button(r->body), std::make_pair(std::string("/invoices/5?tab=items&x=1"),
                                                   std::string("Back to invoice")));
    test::PdfFile file(file_bytes(stored));
    EXPECT_TRUE(file.qpdf_ok());
    EXPECT_NE(file.text().find("Tax invoice INV/26-27/001"), std::string::npos);
}

TEST_F(PdfAnswer, TheBackButtonFollowsTheReferrer) {
    desktop(true);
    // Address and label are worked out separately. The address is the referrer's path and query
    // when it is on this server, else the dashboard. The label goes by the path alone: /invoices/7
    // gives "Back to invoice" and /invoices gives "Back to invoices", while /purchases/3/edit
    // keeps the plural and /settings has no name of its own.
    struct Case {
        std::string referrer, url, label;
    } cases[] = {
        {"", "/", "Back"},
        {origin() + "/invoices", "/invoices", "Back to invoices"},
        {origin() + "/invoices/7", "/invoices/7", "Back to invoice"},
        {origin() + "/purchases/3/edit", "/purchases/3/edit", "Back to purchases"},
        {origin() + "/quotations/2", "/quotations/2", "Back to quotation"},
        {origin() + "/reports?start=2026-04-01&end=2026-04-30", "/reports?start=2026-04-01&end=2026-04-30",
         "Back to reports"},
        {origin() + "/expenses", "/expenses", "Back to expenses"},
        {origin() + "/products", "/products", "Back to products"},
        {origin() + "/settings", "/settings", "Back"},
        // The PDF address itself, another site, another port: the dashboard,
        // but the label still follows the referrer's path.
        {origin() + "/test/pdf?number=INV-2", "/", "Back"},
        {"https://elsewhere.example/invoices/5", "/", "Back to invoice"},
        {"http://127.0.0.1:1/reports", "/", "Back to reports"},
    };
    auto c = srv().client();
    for (auto& k : cases) {
        // The table writes the dashboard as "/". Where the app has a dashboard endpoint its real
        // address is put in, which is why the loop takes the cases by non-const reference.
        if (k.url == "/" && srv().app().has_endpoint("dashboard")) k.url = srv().app().url_for("dashboard");
        httplib::Headers h;
        // The first case sends no Referer header at all, not an empty one.
        if (!k.referrer.empty()) h.emplace("Referer", k.referrer);
        auto r = get(c, "", h);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << k.referrer;
        EXPECT_EQ(back_button(r->body), std::make_pair(k.url, k.label)) << k.referrer;
    }
}

// The file is stored before the viewer is started, so a viewer that fails changes only the text of
// the page: the status stays 200 and the PDF stays in its folder.
TEST_F(PdfAnswer, AViewerThatCannotStartStillShowsThePageAndKeepsTheFile) {
    desktop(true);
    auto c = srv().client();
    auto r = get(c, "?type=quotation&year=2026&number=Q-4&viewer=none");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_NE(r->body.find("The PDF is saved, but it could not be opened"), std::string::npos);
    EXPECT_NE(r->body.find("No PDF viewer is installed. Install a PDF reader and try again."), std::string::npos);
    EXPECT_EQ(file_bytes(bills() / "quotation" / "2026" / "Q-4.pdf"), sample_pdf());
}

TEST_F(PdfAnswer, APathRequestGetsTheStoredPathWithOrWithoutTheWindow) {
    auto c = srv().client();
    for (bool window : {false, true}) {
        desktop(window);
        // A script can ask by ?open=1 or by the Accept header. Both are tried with the window off
        // and on, four requests in all, each storing SB/9 again over the same SB-9.pdf. The
        // strings and headers are spelled out so that the pairs have one type.
        for (auto [query, headers] : {std::pair{std::string("?open=1"), httplib::Headers{}},
                                      std::pair{std::string(""), httplib::Headers{{"Accept", "application/json"}}}}) {
            // Drops the calls of earlier rounds, so the check at the end speaks of this request
            // alone.
            shell_->clear();
            // Joins the parts into one query: "?open=1" goes on with "&", while the empty one
            // first needs its "?".
            auto r = get(c, query + (query.empty() ? "?" : "&") + "type=sales-bill&year=2026&number=SB/9", headers);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 200);
            EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
            const fs::path stored = bills() / "sales-bill" / "2026" / "SB-9.pdf";
            // Compares the whole object, so an extra key in the answer would fail too.
            EXPECT_EQ(json::parse(r->body), (json{{"path", stored.string()}}));
            EXPECT_EQ(file_bytes(stored), sample_pdf());
            EXPECT_TRUE(shell_->calls().empty()) << "the page's script opens it, not the answer";
        }
    }
}

TEST_F(PdfAnswer, APlainBrowserGetsTheFileItselfAndNothingIsStored) {
    desktop(false);
    auto c = srv().client();
    // The slash, the rupee sign and the quotes are each treated differently in the two forms of
    // the file name checked below.
    const std::string name = "Bill INV/26-27/001 ₹ \"x\".pdf";
    struct Case {
        std::string attach, disposition;
    } cases[] = {
        {"1", "attachment"},
        {"", "inline"},
    };
    for (const auto& k : cases) {
        auto r = get(c, "?name=" + query_value(name) + "&attach=" + k.attach);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
        EXPECT_EQ(r->body, sample_pdf());
        // The slash becomes a dash in both forms. The plain filename then gets "_" for the rupee
        // sign and for each quote, while filename* keeps them as percent-encoded UTF-8, the rupee
        // sign being the three bytes E2 82 B9. An empty attach value counts as not asked for and
        // gives inline.
        EXPECT_EQ(wire_disposition(srv().port(), "/test/pdf?name=" + query_value(name) + "&attach=" + k.attach),
                  k.disposition +
                      "; filename=\"Bill INV-26-27-001 _ _x_.pdf\"; "
                      "filename*=UTF-8''Bill%20INV-26-27-001%20%E2%82%B9%20%22x%22.pdf");
    }
    // A browser without the window leaves no trace on disk: even the Bills folder is not made.
    EXPECT_FALSE(fs::exists(bills()));
    EXPECT_TRUE(shell_->calls().empty());
}

TEST_F(PdfAnswer, DownloadNamesNeverCarryRawHeaderText) {
    desktop(false);
    auto c = srv().client();
    // Line breaks are dropped, so the rest of the first name runs on as aSet-Cookie. In the plain
    // form ":" and "=" become "_" as well. In the second name the backslashes turn into dashes,
    // and the plain form also replaces the leading dot, giving "_.-..-boot.ini".
    struct Case {
        std::string name, disposition;
    } cases[] = {
        {"a\r\nSet-Cookie: owned=1.pdf", "inline; filename=\"aSet-Cookie_ owned_1.pdf\"; "
                                         "filename*=UTF-8''aSet-Cookie%3A%20owned%3D1.pdf"},
        {"..\\..\\boot.ini", "inline; filename=\"_.-..-boot.ini\"; filename*=UTF-8''..-..-boot.ini"},
        {"", "inline; filename=\"Invoice.pdf\"; filename*=UTF-8''Invoice.pdf"},  // the route's default
    };
    for (const auto& k : cases) {
        // An empty name is sent as no query at all, so that the route's default is what gets
        // tested.
        auto r = get(c, k.name.empty() ? "" : "?name=" + query_value(k.name));
        ASSERT_TRUE(r);
        EXPECT_EQ(wire_disposition(srv().port(), k.name.empty() ? "/test/pdf" : "/test/pdf?name=" + query_value(k.name)),
                  k.disposition)
            << k.name;
        // A Set-Cookie header is allowed as such. One that contains "owned" would mean that text
        // from the name had become a header line of its own.
        EXPECT_FALSE(r->has_header("Set-Cookie") && r->get_header_value("Set-Cookie").find("owned") != std::string::npos);
    }
    // Called directly, without the route, an empty name falls back to document.pdf and not to the
    // route's Invoice.pdf.
    EXPECT_EQ(pdf::content_disposition("", true), "attachment; filename=\"document.pdf\"; filename*=UTF-8''document.pdf");
    // The plain form puts one "_" for each code point, not for each byte: the Tamil word has four
    // code points and so four underscores, but twelve encoded bytes in filename*.
    EXPECT_EQ(pdf::content_disposition("பில் 7.pdf", false),
              "inline; filename=\"____ 7.pdf\"; "
              "filename*=UTF-8''%E0%AE%AA%E0%AE%BF%E0%AE%B2%E0%AF%8D%207.pdf");
}

// The X-Office-Peer header outranks everything else: desktop mode is on, and the queries ask for a
// download and for the stored path, yet both get the PDF inline. Storing or opening it here would
// happen on the wrong computer.
TEST_F(PdfAnswer, AnotherOfficeComputerGetsThePdfInlineAndNothingHappensHere) {
    desktop(true);
    auto c = srv().client();
    for (std::string query : {"?attach=1", "?open=1"}) {
        auto r = get(c, query + "&name=Invoice-7.pdf", {{"X-Office-Peer", "1"}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
        EXPECT_EQ(r->body, sample_pdf());
        EXPECT_EQ(r->get_header_value("Content-Disposition"),
                  "inline; filename=\"Invoice-7.pdf\"; filename*=UTF-8''Invoice-7.pdf");
    }
    EXPECT_FALSE(fs::exists(bills()));
    EXPECT_TRUE(shell_->calls().empty());
}

TEST_F(PdfAnswer, AFailedStoreAnswersTheScriptWithItsReasonAndTheWindowWithTheErrorPage) {
    desktop(true);
    auto c = srv().client();
    // A name that cleans to nothing.
    auto bad = get(c, "?open=1&number=..");
    // The ASSERT keeps a failed connection from being dereferenced on the next line.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 500);
    // The answer joins a fixed opening to the store's own sentence, so the script can show the
    // reason as it stands.
    EXPECT_EQ(json::parse(bad->body),
              (json{{"error", "The PDF could not be saved in the Bills folder: The PDF document name is invalid."}}));

    // The Bills folder cannot be made: a file stands where it should be.
    fs::create_directories(bills().parent_path());
    // This works only because the request above was refused before any folder was made. Had Bills
    // existed as a folder, the stream would not open and nothing would stand in the way.
    std::ofstream(bills()) << "not a folder";
    auto blocked = get(c, "?open=1");
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->status, 500);
    std::string error = json::parse(blocked->body)["error"];
    // rfind with position 0 tests for the beginning of the text. The rest comes from the system
    // and is checked only for its reason.
    EXPECT_EQ(error.rfind("The PDF could not be saved in the Bills folder: ", 0), 0u) << error;
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;

    // The same failure without open=1: the window gets the general error page in HTML, not the
    // JSON, and the details go to the log.
    auto page = get(c, "");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 500);
    EXPECT_NE(page->body.find("Something went wrong"), std::string::npos);
    EXPECT_TRUE(shell_->calls().empty());
    EXPECT_NE(srv().log_text().find("Saving sales-invoice PDF failed"), std::string::npos);
}

TEST_F(PdfAnswer, SigningFailuresAnswerTheScriptOrGoBackWithTheSentence) {
    desktop(true);
    auto c = srv().client();
    // For a script the signing failure is a 400 with the sentence, unlike the 500 of a failed
    // store.
    auto script = get(c, "?open=1", {{"X-Test-Sign", "off"}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->status, 400);
    EXPECT_EQ(json::parse(script->body), (json{{"error", kSignOff}}));

    auto window = get(c, "", {{"X-Test-Sign", "off"}, {"Referer", origin() + "/invoices/5"}});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->status, 302);
    // The window goes back to the page it came from, by path only, without the host of the
    // referrer.
    EXPECT_EQ(window->get_header_value("Location"), "/invoices/5");
    // The redirect does not carry the sentence. It waits as a flash message, so it has to be read
    // through the client that was redirected.
    EXPECT_EQ(test::flash_messages(c), std::vector<std::string>{kSignOff});
    EXPECT_FALSE(fs::exists(bills())) << "nothing is stored when signing fails";
}

TEST_F(PdfAnswer, ASignedBillIsStoredAsSignedWhileTheSentFileKeepsItsName) {
    auto c = srv().client();
    desktop(true);
    auto stored = get(c, "?open=1", {{"X-Test-Sign", "1"}});
    ASSERT_TRUE(stored);
    // The ending is added to the cleaned number, so a signed bill does not replace the unsigned
    // INV-26-27-001.pdf beside it.
    const fs::path signed_file = bills() / "sales-invoice" / "2026-27" / "INV-26-27-001-signed.pdf";
    EXPECT_EQ(json::parse(stored->body)["path"], signed_file.string());
    // A signed sample is the drawn PDF with one comment line after it, which makes signed and
    // unsigned bytes easy to tell apart.
    EXPECT_EQ(file_bytes(signed_file), sample_pdf() + "% signed\n");

    desktop(false);
    auto sent = get(c, "?name=Invoice-INV-1.pdf", {{"X-Test-Sign", "1"}});
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->body, sample_pdf() + "% signed\n");
    EXPECT_EQ(sent->get_header_value("Content-Disposition"),
              "inline; filename=\"Invoice-INV-1.pdf\"; filename*=UTF-8''Invoice-INV-1.pdf");

    // Types that are never signed go out as drawn, whatever the page asks.
    desktop(true);
    auto note = get(c, "?open=1&type=credit-note&number=CN-1", {{"X-Test-Sign", "1"}});
    ASSERT_TRUE(note);
    // credit-note is not in the list checked below, so the request to sign is ignored and the
    // bytes are those of the unsigned sample.
    EXPECT_EQ(file_bytes(json::parse(note->body)["path"].get<std::string>()), sample_pdf());
    // Comparing vectors fixes the order as well as the members.
    EXPECT_EQ(pdf::signable_types(), (std::vector<std::string>{"sales-invoice", "sales-bill", "purchase-bill", "purchase"}));
}

TEST_F(PdfAnswer, AStoredBillOfTheOpenCompanyGoesToTheCloudCopy) {
    test::CloudStandin standin;
    const std::string hash = test::quick_hash("owner-pass");
    int64_t owner = srv().add_user("asha");
    int64_t company = srv().add_company(owner, "Asha Exports");
    {
        auto db = srv().db();
        Transaction tx(*db);
        db->execute("UPDATE users SET email = ?, password_hash = ? WHERE id = ?", {"asha@example.in", hash, owner});
        tx.commit();
    }
    cloud::account_register(standin.link(), "Asha", "asha", "asha@example.in", hash);
    cloud::set_current_link(standin.link());

    desktop(true);
    auto c = srv().client();
    // Signing in with a company is what makes it the open one. The anonymous client further down
    // has none.
    c.sign_in(owner, company);
    auto r = get(c, "?open=1&type=sales-invoice&year=2026&number=INV/26-27/001");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // The upload runs on after the answer was sent, so the list may be read only once the queue is
    // idle. If that takes over ten seconds the test stops here.
    ASSERT_TRUE(cloud_storage::wait_uploads_idle(std::chrono::seconds(10)));
    std::set<std::string> keys;
    for (const auto& b : cloud::bills_list(standin.link(), "asha@example.in", hash))
        keys.insert(b["key"].get<std::string>());
    // The key is type, year and number joined by colons, with the slashes of the number kept. It
    // is not built from the cleaned file name.
    EXPECT_EQ(keys, std::set<std::string>{"sales-invoice:2026:INV/26-27/001"});

    // Without an open company nothing is queued, and the store is the same.
    auto anonymous = srv().client();
    auto q = get(anonymous, "?open=1&type=sales-invoice&year=2026&number=INV-2");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->status, 200);
    // The wait comes before the count on purpose: an upload still under way would otherwise be
    // missed and the count of one would prove nothing.
    ASSERT_TRUE(cloud_storage::wait_uploads_idle(std::chrono::seconds(10)));
    EXPECT_EQ(cloud::bills_list(standin.link(), "asha@example.in", hash).size(), 1u);

    cloud_storage::stop_uploads();
    cloud::set_current_link({});
}

}  // namespace
