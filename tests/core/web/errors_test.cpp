// Error pages, the logged trace, rollback of a failed view, protective
// headers on every kind of answer, body limits and streamed uploads.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <new>

#include "core/db/db.h"
#include "core/site/pipeline.h"
#include "core/web/context.h"
#include "tests/support/security_headers.h"
#include "tests/support/test_server.h"

using namespace vl;
using vl::test::security_header_problem;
using vl::test::TestClient;
using vl::test::TestServer;

namespace {

// Raw HTTP over a socket, for requests an HTTP client library will not send
// (a huge Content-Length with no body behind it).
std::string raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "";
    }
    // Ten seconds apply to one recv, not to the whole exchange. Without the timeout a server that
    // kept the connection open would leave the loop below waiting for ever.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string out;
    char buf[4096];
    // Reads until the server closes (0), or until the receive timeout or an error ends it (-1).
    // What came before that is returned, so an answer on a connection that stays open is still
    // delivered, after the ten-second wait.
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

// The extra routes, the test table and the small body limit that several tests below share. The
// work is done in a callback that gets the App, and a test hands the returned options to its own
// server.
TestServer::Options error_routes() {
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        {
            // The routes below insert into this table, so it has to exist before the first
            // request. The inner block drops the handle as soon as the script has run.
            auto db = Db::connect(app.settings().config.DATABASE.string());
            db->exec_script("CREATE TABLE IF NOT EXISTS test_notes (id INTEGER PRIMARY KEY, text TEXT)");
        }
        // The size tests are built around this number: a field of 1000 bytes fits, one of 5000
        // does not. /upload brings its own limit of 65536, and the hook at the end can lift /small
        // to 100000.
        app.settings().MAX_CONTENT_LENGTH = 4096;
        app.get("/boom", "boom", web::Open, [](web::Request&) -> web::Response { throw std::runtime_error("boom-trace-marker"); });
        // A save that fails after its own write and after a helper that
        // committed its part: neither may stay.
        app.post("/write-then-fail", "write_then_fail", web::Open, [](web::Request& req) -> web::Response {
            // Not committed anywhere: the throw at the end unwinds the view, and the destructor of
            // tx runs with the work still pending.
            Transaction tx(req.db());
            req.db().execute("INSERT INTO test_notes (text) VALUES (?)", {req.f("text")});
            {
                // Opened while tx is still open, so its commit settles nothing for good: the outer
                // transaction decides, and the helper's row has to vanish together with the first
                // one.
                Transaction helper(req.db(), Transaction::Deferred);
                req.db().execute("INSERT INTO test_notes (text) VALUES (?)", {req.f("text") + " (helper)"});
                helper.commit();
            }
            throw std::runtime_error("failed after the write");
        });
        app.post("/write", "write_ok", web::Open, [](web::Request& req) {
            Transaction tx(vl::get_db());
            vl::get_db().execute("INSERT INTO test_notes (text) VALUES (?)", {req.f("text")});
            tx.commit();
            return web::redirect("/");
        });
        // A write that forgot its transaction: a bug, refused before it changes anything.
        app.post("/write-outside", "write_outside", web::Open, [](web::Request& req) {
            // With no Transaction alive the execute call itself is expected to throw, so the
            // redirect is not reached and the client gets a 500.
            req.db().execute("INSERT INTO test_notes (text) VALUES (?)", {req.f("text")});
            return web::redirect("/");
        });
        // A transaction that outlives its view (its destructor never runs): the
        // teardown rolls it back and says so in the log.
        app.post("/leave-open", "leave_open", web::Open, [](web::Request& req) {
            // Static storage, aligned for a Transaction, stays valid after the lambda returns.
            // Placement new builds the object there and nothing calls its destructor, so the view
            // ends with neither a commit nor a rollback of its own.
            alignas(Transaction) static thread_local unsigned char place[sizeof(Transaction)];
            new (place) Transaction(req.db());
            req.db().execute("INSERT INTO test_notes (text) VALUES (?)", {req.f("text")});
            return web::redirect("/");
        });
        app.post("/need-field", "need_field", web::Open,
                 [](web::Request& req) { return web::Response::text(req.form_required("amount")); });
        app.get("/bad", "bad", web::Open, [](web::Request& req) -> web::Response {
            if (req.has_query("plain")) web::abort(400);
            web::abort(400, "That date is not valid.");
        });
        app.route("GET,POST", "/user-error", "user_error", web::Open,
                  [](web::Request&) -> web::Response { throw web::UserError("Choose a customer first."); });
        app.post("/only-post", "only_post", web::Open, [](web::Request&) { return web::Response::text("ok"); });
        app.get("/to-home", "to_home", web::Open, [](web::Request&) { return web::redirect("/"); });
        app.post("/upload", "upload", web::Open,
                 [](web::Request& req) {
                     const auto* f = req.file("doc");
                     if (!f) web::abort(400, "No file.");
                     std::ifstream in(f->path, std::ios::binary);
                     // Reads the temporary file while the request is still running, as it is
                     // removed afterwards. The comparison is made here and the path is sent back,
                     // so the test can check both the content and the removal.
                     std::string data((std::istreambuf_iterator<char>(in)), {});
                     return web::Response::json({{"name", f->filename},
                                                 {"size", f->size},
                                                 {"same", data == std::string(20000, 'x') + "end"},
                                                 {"path", f->path.string()},
                                                 {"note", req.f("note")}});
                 },
                 {.max_body = 64 * 1024});
        // No limit of its own, so the application's 4096 applies unless the hook below raises it.
        // Asking for the body size makes the view depend on the whole body.
        app.post("/small", "small", web::Open,
                 [](web::Request& req) { return web::Response::text("got " + std::to_string(req.body().size())); });
        // In the import engine's stage, before any hook first reads the form.
        app.before_request(site::stage::uploads, "test_raise_limit", [](web::Request& req) -> std::optional<web::Response> {
            // Has to happen before the body is read; after that a higher limit could no longer
            // help.
            if (req.path() == "/small" && req.query("big") == "1") req.set_max_body(100000);
            return std::nullopt;
        });
    };
    return o;
}

}  // namespace

TEST(WebErrors, PagesForMissingBadAndFailingRequests) {
    TestServer srv(error_routes());
    auto c = srv.client();

    auto nf = c.get("/no/such/page");
    EXPECT_EQ(nf->status, 404);
    EXPECT_NE(nf->body.find("That page was not found."), std::string::npos);

    auto bad = c.get("/bad");
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("That date is not valid."), std::string::npos);
    EXPECT_NE(c.get("/bad?plain=1")->body.find("Bad request."), std::string::npos);

    auto missing = c.post_form("/need-field", {{"other", "1"}});
    EXPECT_EQ(missing->status, 400);
    EXPECT_NE(
        missing->body.find("A required field was missing (amount). Please go back, reload the page and try again."),
        std::string::npos);

    auto boom = c.get("/boom");
    EXPECT_EQ(boom->status, 500);
    EXPECT_NE(boom->body.find("Something went wrong. Please try again. If it keeps happening, open Help &gt; Contact "
                              "support (the details were saved in the log file)."),
              std::string::npos);
    EXPECT_EQ(boom->body.find("boom-trace-marker"), std::string::npos);  // details only in the log

    // The page and the log line share a short reference, so a person's
    // report leads to the trace.
    std::string marker = "<code>";
    size_t at = boom->body.find(marker);
    // Stops here when there is no reference: npos plus the six characters of the marker would wrap
    // round to 5, and the eight characters cut from there would be unrelated text.
    ASSERT_NE(at, std::string::npos) << boom->body;
    std::string ref = boom->body.substr(at + marker.size(), 8);
    EXPECT_EQ(ref.find_first_not_of("0123456789abcdef"), std::string::npos) << ref;

    std::string log = srv.log_text();
    EXPECT_NE(log.find("ERROR app: Unhandled error on GET /boom [ref " + ref + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("boom-trace-marker"), std::string::npos);
    EXPECT_NE(log.find("WARNING app: 400 on POST /need-field (referrer -): BadRequestKeyError amount"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("400 on GET /bad (referrer -): BadRequest That date is not valid."), std::string::npos);

    // A user-facing failure: JSON for scripts, flash and back for a page POST.
    auto ue = c.get("/user-error", {{"Accept", "application/json"}});
    EXPECT_EQ(ue->status, 400);
    EXPECT_EQ(nlohmann::json::parse(ue->body)["error"], "Choose a customer first.");
    // The referrer is a full address, but the redirect must carry just its path, so the server's
    // own origin is cut off.
    auto up = c.post_form("/user-error", {}, {{"Referer", srv.url() + "/to-home"}});
    EXPECT_EQ(up->status, 302);
    EXPECT_EQ(up->get_header_value("Location"), "/to-home");
}

TEST(WebErrors, AFailedViewLeavesNothingInTheDatabase) {
    TestServer srv(error_routes());
    auto c = srv.client();
    // Three requests that must leave no row, then one that must. /leave-open still answers 302,
    // because the view itself ends normally and the rollback comes after it.
    EXPECT_EQ(c.post_form("/write-then-fail", {{"text", "lost"}})->status, 500);
    EXPECT_EQ(c.post_form("/write-outside", {{"text", "forgot its transaction"}})->status, 500);
    EXPECT_EQ(c.post_form("/leave-open", {{"text", "left open"}})->status, 302);
    EXPECT_EQ(c.post_form("/write", {{"text", "kept"}})->status, 302);
    auto rows = srv.db()->query("SELECT text FROM test_notes ORDER BY id");
    // Ends the test on a wrong count, because the next line indexes the first row. One row means
    // that the failed view, its helper, the refused write and the open transaction all left
    // nothing.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].s("text"), "kept");

    std::string log = srv.log_text();
    EXPECT_NE(log.find("A data change outside any vl::Transaction: INSERT INTO test_notes"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR db: A transaction was still open when POST /leave-open ended; it was rolled back."),
              std::string::npos)
        << log;
}

TEST(WebErrors, EveryKindOfAnswerCarriesTheProtectiveHeaders) {
    TestServer srv(error_routes());
    auto c = srv.client();
    struct Case {
        const char* what;
        int status;
        std::function<httplib::Result()> send;
    };
    std::string key = TestClient::new_key();
    // The lambdas capture the client and the key by reference; both are declared before the array
    // and outlive it.
    const Case cases[] = {
        {"page", 200, [&] { return c.get("/__frame__"); }},
        {"redirect", 302, [&] { return c.get("/to-home"); }},
        {"static file", 200, [&] { return c.get("/static/app.css"); }},
        {"not found", 404, [&] { return c.get("/nothing-here"); }},
        {"wrong method", 405, [&] { return c.get("/only-post"); }},
        {"bad request", 400, [&] { return c.get("/bad"); }},
        {"server error", 500, [&] { return c.get("/boom"); }},
        {"csrf refusal", 400,
         [&] {
             // The idempotency key is posted without a form token, so the form check refuses the
             // request before the view runs.
             return c.post("/only-post", {{"_idempotency_key", key}});
         }},
        {"too large", 413,
         [&] {
             return c.post_form("/only-post", {{"blob", std::string(5000, 'a')}});
         }},
        {"json", 200,
         [&] {
             return c.get("/updates/check", {{"Accept", "application/json"}});
         }},
        {"head", 200, [&] { return c.raw().Head("/static/app.js"); }},
    };
    for (const auto& cs : cases) {
        auto r = cs.send();
        ASSERT_TRUE(r) << cs.what;
        if (std::string(cs.what) != "page") EXPECT_EQ(r->status, cs.status) << cs.what;
        EXPECT_EQ(security_header_problem(r), "") << cs.what;
    }
    auto wm = c.get("/only-post");
    EXPECT_EQ(wm->get_header_value("Allow"), "POST, OPTIONS");
    // The static file is the file itself.
    auto css = c.get("/static/app.css");
    EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");
    EXPECT_NE(css->body.find(".flash-error"), std::string::npos);
}

TEST(WebErrors, StaticFilesStayInsideTheirFolder) {
    TestServer srv;
    auto c = srv.client();
    // Steps out of the folder in plain form, with encoded dots, with an encoded slash and from a
    // subfolder; the last two name a folder instead of a file.
    for (std::string p : {"/static/../core/db.h", "/static/%2e%2e/core/db.h", "/static/..%2fcore/db.h",
                          "/static/data/../../core/db.h", "/static/", "/static/data"}) {
        auto r = c.get(p);
        ASSERT_TRUE(r) << p;
        EXPECT_TRUE(r->status == 404 || r->status == 400) << p << " " << r->status;
        EXPECT_EQ(r->body.find("class Db"), std::string::npos) << p;
    }
}

TEST(WebErrors, OversizedBodiesAreRefusedBeforeTheyAreRead) {
    TestServer srv(error_routes());
    // 600 MiB announced, nothing sent: the answer comes at once and the
    // connection is closed.
    const std::string host = "Host: 127.0.0.1:" + std::to_string(srv.port()) + "\r\n";
    // 629145600 is 600 * 1024 * 1024. The blank line ends the head and no body byte follows, so
    // the refusal can rest on nothing but the announced length.
    std::string req =
        "POST /only-post HTTP/1.1\r\n" + host + "Content-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 629145600\r\n\r\n";
    std::string answer = raw_exchange(srv.port(), req);
    // rfind with position 0 looks at the start alone, so this is a starts-with check on the status
    // line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
    EXPECT_NE(answer.find("Content-Security-Policy: "), std::string::npos);
    // The announced body is still owed on this connection. Were it kept open, the bytes of that
    // body could be taken for the next request.
    EXPECT_NE(answer.find("Connection: close"), std::string::npos);

    auto c = srv.client();
    // Within the application's limit (4096 here) and above it.
    EXPECT_EQ(c.post_form("/small", {{"a", std::string(1000, 'a')}})->status, 200);
    EXPECT_EQ(c.post_form("/small", {{"a", std::string(5000, 'a')}})->status, 413);
    // A hook may raise the limit before the form is read.
    EXPECT_EQ(c.post_form("/small?big=1", {{"a", std::string(5000, 'a')}})->status, 200);
    // A chunked body without a length is counted as it arrives.
    std::string chunk(6000, 'b');
    // A chunk starts with its size in hex: 6000 becomes 1770. The chunk of size 0 ends the body.
    // No length is announced, so the limit can be applied only by counting.
    std::string chunked =
        "POST /small HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        [&] {
            char h[16];
            std::snprintf(h, sizeof h, "%zx", chunk.size());
            return std::string(h);
        }() +
        "\r\n" + chunk + "\r\n0\r\n\r\n";
    std::string ans = raw_exchange(srv.port(), chunked);
    // The form check refuses it first (no token) or the limit does; never a 200.
    EXPECT_TRUE(ans.rfind("HTTP/1.1 413", 0) == 0 || ans.rfind("HTTP/1.1 400", 0) == 0) << ans.substr(0, 100);
    // The server still answers normally afterwards.
    EXPECT_EQ(c.get("/to-home")->status, 302);
}

TEST(WebErrors, UploadsAreStreamedToTemporaryFiles) {
    TestServer srv(error_routes());
    auto c = srv.client();
    // 20003 bytes: above the application's 4096 and below the route's 65536. The different ending
    // shows that the last piece reached the file too.
    std::string data = std::string(20000, 'x') + "end";
    auto r = c.post_multipart("/upload",
                              {{"doc", data, "bills.xlsx", "application/octet-stream"}, {"note", "  hi ", "", ""}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto j = nlohmann::json::parse(r->body);
    EXPECT_EQ(j["name"], "bills.xlsx");
    EXPECT_EQ(j["size"], data.size());
    EXPECT_EQ(j["same"], true);
    EXPECT_EQ(j["note"], "hi");
    // The temporary file is gone after the request.
    EXPECT_FALSE(std::filesystem::exists(j["path"].get<std::string>()));
    // The route's own limit (64 KiB) applies above the application's 4096 bytes.
    auto big = c.post_multipart("/upload", {{"doc", std::string(70000, 'y'), "big.bin", "application/octet-stream"}});
    EXPECT_EQ(big->status, 413);
}

TEST(WebErrors, AnErrorPageThatCannotRenderFallsBackToPlainText) {
    TestServer::Options o;
    // The processor runs for page values, and the error page needs them as well. Throwing there
    // makes the error page for the 404 fail in its turn, which leaves the plain text as the last
    // resort.
    o.before_start = [](web::App& app) {
        app.context_processor(site::stage::page_values, "test_explode", [](web::Request& req, web::Json&) {
            if (req.has_query("explode")) throw std::runtime_error("context failed");
        });
    };
    TestServer srv(o);
    auto c = srv.client();
    auto r = c.get("/missing?explode=1");
    ASSERT_TRUE(r);
    // The status changes too: the path is missing, but the failure while rendering turns the 404
    // into a 500.
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(r->body, kGeneralFailure);
    EXPECT_EQ(security_header_problem(r), "");
    EXPECT_NE(srv.log_text().find("The error page could not be rendered"), std::string::npos);
    EXPECT_EQ(c.get("/missing")->status, 404);
}
