// A request still running when the program stops: the server gives up
// waiting for it after its stop wait and leaves it to finish on its own
// thread. The application it runs in must outlive it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <memory>
#include <thread>

#include "tests/support/test_server.h"

using namespace vl;
using vl::test::TestServer;

namespace {

// What the slow page and the test share; the test holds it too, so it stays
// whatever becomes of the application.
struct Late {
    std::promise<void> entered;
    std::promise<void> go_on;
    std::shared_future<void> go_on_seen = go_on.get_future().share();
};

}  // namespace

TEST(ServerStop, ARequestRunningPastTheStopWaitFinishesOnALiveApplication) {
    auto late = std::make_shared<Late>();
    TestServer::Options o;
    o.before_start = [late](web::App& app) {
        app.get("/test/late", "test_late", web::Open, [late](web::Request& req) {
            late->entered.set_value();
            late->go_on_seen.wait();
            // The routes and every after-request hook of the application run
            // after the server stopped.
            return web::Response::text("late answer from " + req.app().url_for("test_late"));
        });
    };
    auto srv = std::make_unique<TestServer>(o);
    int port = srv->port();

    int status = 0;
    std::string body, error;
    std::thread asking([&] {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(std::chrono::minutes(5));
        auto answer = c.Get("/test/late");
        if (!answer) error = httplib::to_string(answer.error());
        else status = answer->status, body = answer->body;
    });
    late->entered.get_future().wait();

    // The server waits its five seconds for the page, then stops without
    // it; the application is closed and would be destroyed.
    srv.reset();
    late->go_on.set_value();
    asking.join();

    EXPECT_EQ(error, "");
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "late answer from /test/late");
}
