// Route patterns, url_for, method refusals, large raw bodies, unread bodies on
// a kept-alive connection, and a server that idle connections cannot starve.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "core/web/app.h"
#include "core/site/pipeline.h"
#include "tests/support/test_server.h"

using namespace vl;
using vl::test::TestServer;

namespace {

std::unique_ptr<web::App> bare_app() {
    auto s = std::make_unique<web::Settings>();
    s->config.RESOURCE_DIR = VELDORA_SOURCE_DIR;
    return std::make_unique<web::App>(std::move(s));
}

web::Handler says(std::string what) {
    return [what](web::Request& req) {
        std::string out = what;
        for (const auto& [k, v] : req.view_args()) out += " " + k + "=" + v;
        return web::Response::text(out);
    };
}

}  // namespace

TEST(WebRouting, UrlForBuildsAddresses) {
    auto app = bare_app();
    app->get("/invoices/<int:iid>/pdf", "invoice_pdf", web::Open, says("pdf"));
    app->get("/files/<path:name>", "file", web::Open, says("file"));
    app->get("/parties/<kind>/", "parties", web::Open, says("parties"));
    struct Case {
        std::string endpoint;
        web::UrlArgs args;
        std::string url;
    };
    const Case cases[] = {
        {"invoice_pdf", {{"iid", 12}}, "/invoices/12/pdf"},
        {"invoice_pdf", {{"iid", 12}, {"copy", "all"}, {"language", "ta"}}, "/invoices/12/pdf?copy=all&language=ta"},
        {"file", {{"name", "2026/INV 1.pdf"}}, "/files/2026/INV%201.pdf"},
        {"parties", {{"kind", "a/b"}}, "/parties/a%2Fb/"},
        {"static", {{"filename", "app.js"}}, "/static/app.js"},
        {"invoice_pdf", {{"iid", "7"}, {"q", "a&b=c d"}}, "/invoices/7/pdf?q=a%26b%3Dc%20d"},
    };
    for (const auto& c : cases) EXPECT_EQ(app->url_for(c.endpoint, c.args), c.url);
    EXPECT_THROW(app->url_for("nope"), std::invalid_argument);
    EXPECT_THROW(app->url_for("invoice_pdf"), std::invalid_argument);
    EXPECT_THROW(app->url_for("invoice_pdf", {{"iid", "x"}}), std::invalid_argument);
    EXPECT_THROW(app->get("/other", "invoice_pdf", web::Open, says("x")), std::logic_error);
    EXPECT_THROW(app->get("no-slash", "bad1", web::Open, says("x")), std::logic_error);
    EXPECT_THROW(app->get("/a/<float:x>", "bad2", web::Open, says("x")), std::logic_error);
    EXPECT_THROW(app->get("/a/<path:x>/b", "bad3", web::Open, says("x")), std::logic_error);
    // A route that works on the company its address names must name one.
    EXPECT_THROW(app->get("/c/<int:id>", "bad4", web::Admin.for_company("cid"), says("x")), std::logic_error);
    EXPECT_THROW(app->get("/c/<cid>", "bad5", web::Admin.for_company("cid"), says("x")), std::logic_error);
    EXPECT_TRUE(app->matches("GET", "/invoices/3/pdf"));
    EXPECT_FALSE(app->matches("POST", "/invoices/3/pdf"));
    EXPECT_FALSE(app->matches("GET", "/invoices/x/pdf"));
}

TEST(WebRouting, RequestsReachTheRightView) {
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        app.get("/t/items/<int:iid>", "item", web::Open, says("item"));
        app.get("/t/items/new", "item_new", web::Open, says("new"));
        app.get("/t/items/<name>", "item_named", web::Open, says("named"));
        app.get("/t/files/<path:rest>", "files", web::Open, says("files"));
        app.route("GET,POST", "/t/both", "both", web::Open, says("both"));
        app.post("/t/raw", "raw", web::Open, [](web::Request& req) {
            auto file = req.body_file();
            std::string body = req.body();
            return web::Response::json({{"size", body.size()},
                                        {"on_disk", !file.empty()},
                                        {"first", body.substr(0, 3)},
                                        {"csrf", req.form("_csrf", "none")}});
        });
    };
    TestServer srv(o);
    auto c = srv.client();
    struct Case {
        std::string path;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/t/items/42", 200, "item iid=42"},
        {"/t/items/007", 200, "item iid=7"},
        {"/t/items/new", 200, "new"},
        {"/t/items/pens", 200, "named name=pens"},
        {"/t/files/a/b/c.pdf", 200, "files rest=a/b/c.pdf"},
        {"/t/files/", 404, ""},
        {"/t/items", 404, ""},
        {"/t/items/42/extra", 404, ""},
        {"/t/both", 200, "both"},
    };
    for (const auto& cs : cases) {
        auto r = c.get(cs.path);
        ASSERT_TRUE(r) << cs.path;
        EXPECT_EQ(r->status, cs.status) << cs.path;
        if (cs.status == 200) EXPECT_EQ(r->body, cs.body) << cs.path;
    }
    EXPECT_EQ(c.post_form("/t/both", {})->body, "both");
    auto head = c.raw().Head("/t/items/5");
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());

    // A large raw body is kept on disk, and no form is read from it. It has
    // no token, so it is refused first; with the check passed by a form
    // token the raw body would reach the view.
    std::string big(3 * 1024 * 1024, 'z');
    auto refused = c.post_body("/t/raw", big, "application/octet-stream");
    EXPECT_EQ(refused->status, 400);
}

// Routes are looked up by their first part; a route added after requests
// were matched is found at once, and routes whose first part is an argument
// still match any first part.
TEST(WebRouting, RoutesAddedLaterAreFoundAtOnce) {
    auto app = bare_app();
    app->get("/", "root", web::Open, says("root"));
    app->get("/t/items/<int:iid>", "item", web::Open, says("item"));
    app->get("/<kind>/list", "kind_list", web::Open, says("list"));
    app->post("/<path:rest>", "anything", web::Open, says("any"));
    struct Case {
        std::string method, path;
        bool before, after;
    } cases[] = {
        {"GET", "/", true, true},
        {"GET", "/t/items/4", true, true},
        {"GET", "/t/late", false, true},
        {"GET", "/late/list", true, true},
        {"GET", "/t/list", true, true},
        {"POST", "/t/late", true, true},
        {"GET", "/u/late", false, false},
        {"GET", "/t/late/", false, false},
    };
    for (const auto& c : cases) EXPECT_EQ(app->matches(c.method, c.path), c.before) << c.method << " " << c.path;
    app->get("/t/late", "late", web::Open, says("late"));
    for (const auto& c : cases) EXPECT_EQ(app->matches(c.method, c.path), c.after) << c.method << " " << c.path;
}

TEST(WebRouting, AnUnreadBodyDoesNotSpillIntoTheNextRequest) {
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        // Answers before any hook reads the form, like an office-network refusal.
        app.before_request(site::stage::network_gate, "test_gate", [](web::Request& req) -> std::optional<web::Response> {
            if (req.path() == "/t/gated") return web::Response::text("gated", 503);
            return std::nullopt;
        });
        app.get("/t/ping", "ping", web::Open, [](web::Request&) { return web::Response::text("pong"); });
    };
    TestServer srv(o);
    auto c = srv.client();
    for (int i = 0; i < 3; ++i) {
        auto g = c.post("/t/gated", {{"a", std::string(1000, 'x')}, {"b", "GET /t/evil HTTP/1.1"}});
        ASSERT_TRUE(g);
        EXPECT_EQ(g->status, 503);
        auto p = c.get("/t/ping");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->body, "pong");
    }
    // Larger unread bodies are drained too, up to a limit past which the
    // connection is closed instead.
    auto big = c.post("/t/gated", {{"a", std::string(2 * 1024 * 1024, 'y')}});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 503);
    EXPECT_EQ(c.get("/t/ping")->body, "pong");
}

TEST(WebRouting, IdleConnectionsDoNotStarveTheServer) {
    TestServer srv;
    std::vector<int> idle;
    for (int i = 0; i < 80; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(srv.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            idle.push_back(fd);
        else
            ::close(fd);
    }
    auto c = srv.client();
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.get("/static/app.js");
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // More idle connections than workers: they are dropped after the
    // keep-alive time-out, so a real request waits about that long at most.
    EXPECT_LT(waited, 10.0);
    for (int fd : idle) ::close(fd);
}
