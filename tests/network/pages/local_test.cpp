// The office network as this computer's own window sees it: the hooks in
// their places, a client computer kept to its connection pages, the owner's
// sharing actions, the write lock that lets one save run at a time, and the
// edit locks with their 90 seconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "network/gate/gate.h"
#include "tests/network/support/network_fixture.h"

using namespace vl;
using namespace vl::test;
using namespace std::chrono_literals;

namespace {

class LocalNetwork : public NetworkTest {
protected:
    TestServer::Options options() override {
        TestServer::Options o;
        o.before_start = [this](web::App& app) {
            // A saving request that takes a while.
            app.post("/test/slow-save", "test_slow_save", web::Open, [this](web::Request&) {
                int now = ++saving;
                peak = std::max(peak.load(), now);
                std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms.load()));
                --saving;
                return web::Response::text("saved");
            });
        };
        return o;
    }
    std::atomic<int> saving{0}, peak{0}, hold_ms{300};
    // Until a save is inside its handler (holding the write lock when sharing).
    void wait_for_a_save() {
        auto until = std::chrono::steady_clock::now() + 20s;
        while (saving.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
        ASSERT_GT(saving.load(), 0) << "no save started";
    }
};

}  // namespace

TEST_F(LocalNetwork, TheGateIsFirstAndTheEditLockGateLast) {
    auto before = srv().app().before_request_names();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.front(), "network_gate");
    EXPECT_EQ(before.back(), "edit_lock_gate");
    auto after = srv().app().after_request_run_order();
    EXPECT_EQ(after.front(), "edit_lock_done");
    EXPECT_EQ(after.back(), "add_security_headers");
    auto down = srv().app().teardown_run_order();
    EXPECT_EQ(down.front(), "_release_write_lock");
    EXPECT_EQ(down.back(), "close_db");
    auto role = std::find(before.begin(), before.end(), "_role_guard");
    auto forms = std::find(before.begin(), before.end(), "protect_forms");
    ASSERT_NE(forms, before.end());
    if (role != before.end()) EXPECT_LT(forms - before.begin(), role - before.begin());
}

TEST_F(LocalNetwork, AClientComputerServesOnlyItsConnectionPages) {
    network::NetSettings s;
    s.mode = "client";
    s.server_ip = "127.0.0.1";
    s.server_port = 1;  // nothing answers there
    s.server_code = "123456";
    save(s);
    auto c = as(owner);
    for (const char* page : {"/", "/invoices", "/settings/multi-pc", "/no/such/page"}) {
        auto r = c.get(page);
        ASSERT_TRUE(r) << page;
        EXPECT_EQ(r->status, 302) << page;
        EXPECT_EQ(location(r), "/multipc/connecting") << page;
    }
    // A POST too, before any form check: the gate runs first.
    auto r = c.post("/invoices/new", {{"_csrf", "wrong"}});
    EXPECT_EQ(location(r), "/multipc/connecting");
    for (const char* page : {"/static/app.css", "/multipc/connect", "/multipc/connecting", "/help/multi-pc"}) {
        r = c.get(page);
        ASSERT_TRUE(r) << page;
        EXPECT_EQ(r->status, 200) << page;
    }
    r = c.get("/multipc/connecting/check");
    ASSERT_TRUE(r);
    EXPECT_EQ(nlohmann::json::parse(r->body), (nlohmann::json{{"ok", false}, {"error", "Main PC not reachable"}}));
    // Leaving the client mode keeps the address and forgets the code.
    r = c.post_form("/multipc/disconnect", {});
    EXPECT_EQ(location(r), "/");
    EXPECT_EQ(settings().mode, "single");
    EXPECT_EQ(settings().server_ip, "127.0.0.1");
    EXPECT_EQ(settings().server_code, "");
    EXPECT_EQ(c.get("/invoices")->status, 200);
}

TEST_F(LocalNetwork, TheConnectFormRefusesWhatCannotBeAMainPcAndKeepsWhatWasTyped) {
    auto c = srv().client();
    struct Case {
        const char* ip;
        const char* code;
        const char* sentence;
    };
    const Case cases[] = {
        {"", "123456", "Type the Main PC's IP address (for example 192.168.1.10) or pick it from the list."},
        {"main pc", "123456", "Type the Main PC's IP address (for example 192.168.1.10) or pick it from the list."},
        {"192.168.1.10", "12-34-56", "Type the 6-digit connection code shown on the Main PC (Settings > Multi-PC)."},
        {"192.168.1.10", "", "Type the 6-digit connection code shown on the Main PC (Settings > Multi-PC)."},
        {"127.0.0.1", "123456",
         "That is this PC's own address. Type the IP address of the OTHER computer (the Main PC), shown in its Settings > "
         "Multi-PC."},
        {"localhost", "123456",
         "That is this PC's own address. Type the IP address of the OTHER computer (the Main PC), shown in its Settings > "
         "Multi-PC."},
    };
    for (const auto& k : cases) {
        auto r = c.post_form("/multipc/connect", {{"server_ip", k.ip}, {"code", k.code}, {"pc_name", "Desk <2>"}});
        ASSERT_TRUE(r) << k.ip;
        EXPECT_EQ(r->status, 200) << k.ip;
        EXPECT_TRUE(said(c, r, k.sentence)) << k.ip << " " << k.code;
        EXPECT_NE(r->body.find("value=\"Desk &lt;2&gt;\""), std::string::npos) << k.ip;
    }
    EXPECT_EQ(settings().mode, "single");
}

TEST_F(LocalNetwork, TheOwnerSwitchesSharingOnAndOffAndMakesNewCodes) {
    auto c = as(owner);
    auto r = c.post_form("/settings/multi-pc/server", {{"pc_name", "Front desk #1 (main)"}});
    EXPECT_EQ(location(r), "/settings/multi-pc");
    EXPECT_TRUE(said(c, r, "This PC is now the Main PC. Other office PCs can connect with the IP address and code below."));
    auto s = settings();
    EXPECT_EQ(s.mode, "server");
    EXPECT_EQ(s.pc_name, "Front desk 1 main");
    EXPECT_EQ(s.owner_id, owner);
    EXPECT_TRUE(network::is_code(s.code));
    EXPECT_TRUE(office().serving());
    EXPECT_TRUE(srv().app().settings().MULTIPC_SERVING);
    int lan = office().lan_port();
    EXPECT_GT(lan, 0);

    // The LAN server serves the same application.
    TestClient lan_client(lan, srv().app().settings().SECRET_KEY, srv().app().settings().APP_RUN_ID, srv().config().DATABASE);
    auto hello = lan_client.get("/multipc/hello");
    ASSERT_TRUE(hello);
    auto h = nlohmann::json::parse(hello->body);
    EXPECT_EQ(h["app"], "VELDORA");
    EXPECT_EQ(h["name"], "Front desk 1 main");
    EXPECT_EQ(h["sharing"], true);

    auto page = c.get("/settings/multi-pc");
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find(s.code), std::string::npos);
    EXPECT_NE(page->body.find("Main PC. Connected now: 0"), std::string::npos);

    // A second start opens nothing new.
    c.post_form("/settings/multi-pc/server", {});
    EXPECT_EQ(office().lan_port(), lan);

    r = c.post_form("/settings/multi-pc/new-code", {});
    EXPECT_NE(settings().code, s.code);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'multipc-new-code'"), 1);

    r = c.post_form("/settings/multi-pc/stop", {});
    EXPECT_TRUE(said(c, r, "Sharing stopped. This PC works on its own again; other PCs can no longer connect."));
    EXPECT_EQ(settings().mode, "single");
    EXPECT_FALSE(settings().code.empty());  // kept for the next start
    EXPECT_FALSE(office().serving());
    EXPECT_FALSE(lan_client.get("/multipc/hello"));

    // Staff and accountants are refused by the role guard; the firewall is no concern here.
    EXPECT_EQ(as(staff).post_form("/settings/multi-pc/server", {})->status, 403);
    EXPECT_EQ(as(accountant).post_form("/settings/multi-pc/new-code", {})->status, 403);
    r = c.post_form("/settings/multi-pc/firewall", {});
    EXPECT_TRUE(said(c, r, "Not Windows: no firewall rule is needed here."));
}

TEST_F(LocalNetwork, APortInUseLeavesTheModeSavedAndNothingRunning) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int taken = ntohs(a.sin_port);
    office().options().port = taken;

    auto c = as(owner);
    auto r = c.post_form("/settings/multi-pc/server", {});
    std::string want = "Port " + std::to_string(taken) +
                       " is already in use on this PC, so the Main PC cannot start. Close the other program using it and "
                       "try again. (Address already in use)";
    EXPECT_TRUE(said(c, r, want)) << flash_messages(c).size();
    EXPECT_EQ(settings().mode, "server");
    EXPECT_FALSE(office().serving());
    EXPECT_FALSE(srv().app().settings().MULTIPC_SERVING);
    auto page = c.get("/settings/multi-pc");
    EXPECT_NE(page->body.find("This PC is set to be the Main PC, but it is not sharing now."), std::string::npos);
    ::close(fd);
}

TEST_F(LocalNetwork, SavesTakeTurnsWhileSharingAndAWaitTooLongIsRefused) {
    auto c = as(owner);
    // Not sharing: two saves run side by side.
    auto both = [&] {
        peak = 0;
        hold_ms = 1000;
        std::thread t([&] { as(owner).post_form("/test/slow-save", {}); });
        wait_for_a_save();
        c.post_form("/test/slow-save", {});
        t.join();
        hold_ms = 300;
    };
    both();
    EXPECT_EQ(peak.load(), 2);

    c.post_form("/settings/multi-pc/server", {});
    ASSERT_TRUE(office().serving());
    both();
    EXPECT_EQ(peak.load(), 1);  // one at a time

    // A save that waits longer than the write lock allows is refused, as JSON for a script.
    office().options().write_wait_ms = 100;
    hold_ms = 2000;
    std::thread t([&] { as(owner).post_form("/test/slow-save", {}); });
    wait_for_a_save();
    auto r = c.post_form("/test/slow-save", {}, {{"Accept", "application/json"}});
    t.join();
    hold_ms = 300;
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(nlohmann::json::parse(r->body)["error"], network::kWriteBusy);

    // A save refused by a later hook still gives the lock back.
    r = c.post("/test/slow-save", {{"_csrf", "wrong"}, {"_idempotency_key", TestClient::new_key()}});
    EXPECT_EQ(r->status, 400);
    r = c.post_form("/test/slow-save", {});
    EXPECT_EQ(r->status, 200);
    // Pages never wait.
    hold_ms = 3000;
    std::thread slow([&] { as(owner).post_form("/test/slow-save", {}); });
    wait_for_a_save();
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.get("/help/multi-pc")->status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    slow.join();
}

TEST_F(LocalNetwork, AnEditPageIsLockedForOthersUntilItsRenewalIs90SecondsOld) {
    auto a = as(owner);
    auto b = as(accountant);
    int64_t iid = save_invoice(a);
    ASSERT_GT(iid, 0);
    std::string edit = "/invoices/" + std::to_string(iid) + "/edit";

    // Not sharing: no lock at all.
    EXPECT_EQ(a.get(edit)->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);

    a.post_form("/settings/multi-pc/server", {{"pc_name", "Front desk"}});
    auto page = a.get(edit);
    ASSERT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("id=\"mpc-lock\" hidden data-kind=\"invoice\" data-id=\"" + std::to_string(iid) + "\""),
              std::string::npos);
    EXPECT_NE(page->body.find("/static/multipc_frame.js"), std::string::npos);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks WHERE kind = 'invoice' AND bill_id = ?", {iid}), 1);

    // Someone else, on this same Main PC's window, is sent to the invoice's page.
    auto r = b.get(edit);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(iid));
    EXPECT_TRUE(said(b, r, "Being edited by Asha Rao on Front desk (Main PC). You can change it when they have finished."));
    // A save from there is refused the same way, and changes nothing.
    auto form = invoice_form("Someone Else");
    r = b.post_form(edit, form);
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(iid));
    EXPECT_EQ(count("SELECT COUNT(*) FROM invoices WHERE bill_to_name = 'Someone Else'"), 0);

    // The holder renews it; 89 seconds later it still holds.
    advance(60);
    auto ping = a.post_form("/multipc/lock/ping", {{"kind", "invoice"}, {"id", std::to_string(iid)}});
    EXPECT_EQ(nlohmann::json::parse(ping->body), (nlohmann::json{{"ok", true}}));
    advance(89);
    EXPECT_EQ(b.get(edit)->status, 302);
    // Ninety seconds without a renewal: the lock is free and B takes it.
    advance(1);
    EXPECT_EQ(b.get(edit)->status, 200);
    ping = a.post_form("/multipc/lock/ping", {{"kind", "invoice"}, {"id", std::to_string(iid)}});
    auto answer = nlohmann::json::parse(ping->body);
    EXPECT_EQ(answer["ok"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("Being edited by ravi on Front desk (Main PC)"), std::string::npos);

    // A form shown again with its refusal keeps the lock; B's successful
    // save answers with a redirect and gives it back.
    r = b.post_form(edit, invoice_form("Meena Stores Pvt"));
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 1);
    auto fixed = invoice_form("Meena Stores Pvt");
    fixed.erase("invoice_no");
    fixed.emplace("invoice_no", srv().db()->scalar("SELECT invoice_no FROM invoices WHERE id = ?", {iid}).as_text());
    r = b.post_form(edit, fixed);
    auto shown = a.get("/invoices/" + std::to_string(iid));
    EXPECT_NE(shown->body.find("Made by Asha Rao. Last changed by ravi on "), std::string::npos);
    EXPECT_EQ(r->status, 302) << (flash_messages(b, &r).empty() ? r->body.substr(0, 3000) : flash_messages(b, &r)[0]);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);

    // A new invoice is never locked; malformed renewals touch nothing.
    EXPECT_EQ(a.get("/invoices/new")->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);
    for (auto [kind, id] : {std::pair{"Invoice", "1"}, std::pair{"invoice", "1a"}, std::pair{"", "1"}}) {
        ping = a.post_form("/multipc/lock/ping", {{"kind", kind}, {"id", id}});
        EXPECT_EQ(nlohmann::json::parse(ping->body), (nlohmann::json{{"ok", false}})) << kind << id;
        auto rel = a.post_form("/multipc/lock/release", {{"kind", kind}, {"id", id}});
        EXPECT_EQ(nlohmann::json::parse(rel->body), (nlohmann::json{{"ok", true}})) << kind << id;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);

    // Two tabs of one person on one computer share the lock; leaving releases it.
    EXPECT_EQ(a.get(edit)->status, 200);
    EXPECT_EQ(as(owner).get(edit)->status, 200);
    a.post_form("/multipc/lock/release", {{"kind", "invoice"}, {"id", std::to_string(iid)}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);
}

TEST_F(LocalNetwork, TheWrongCodeCounterLocksAnAddressOutFor15Minutes) {
    auto c = srv().client();
    network::NetSettings s;
    s.code = "314159";
    save(s);
    auto hello = [&](const std::string& code) { return nlohmann::json::parse(c.get("/multipc/hello?code=" + code)->body); };
    EXPECT_EQ(hello("314159")["code_ok"], true);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hello("000000")["code_ok"], false);
    // A right code at hello does not clear the wrong ones.
    EXPECT_EQ(hello("314159")["code_ok"], true);
    EXPECT_EQ(hello("000000")["code_ok"], false);
    auto locked = hello("314159");
    EXPECT_EQ(locked["code_ok"], false);
    EXPECT_EQ(locked["waiting"], 900);
    advance(600);
    EXPECT_EQ(hello("314159")["waiting"], 300);
    // Without a code nothing is counted or told.
    auto plain = nlohmann::json::parse(c.get("/multipc/hello")->body);
    EXPECT_FALSE(plain.contains("code_ok"));
    advance(301);
    EXPECT_EQ(hello("314159")["code_ok"], true);
    // No saved code: no code is right.
    save(network::NetSettings{});
    EXPECT_EQ(hello("")["code_ok"], false);
    // Join from this computer itself goes to the start page.
    EXPECT_EQ(location(c.get("/multipc/join?code=314159")), "/");
}
