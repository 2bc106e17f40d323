// Other computers of the office reaching this Main PC through its LAN
// server: pairing with the code and its three cookies, the pages that follow,
// the wrong-code counters of one address and of all together, addresses
// outside the office, a disconnected computer that stays out under a fresh id,
// a new code, edit locks seen from the other computer and taken only on the
// open company's documents, PDFs sent to it, and discovery. The test runs in a
// network namespace of its own: its "computers" are addresses there.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <thread>

#include "core/web/util.h"
#include "network/gate/gate.h"
#include "network/pages/multipc.h"
#include "tests/network/support/netns.h"
#include "tests/network/support/network_fixture.h"

using namespace vl;
using namespace vl::test;
using nlohmann::json;

namespace {

class OfficePeers : public NetworkTest {
protected:
    void SetUp() override {
        std::string why;
        if (!PrivateNetwork::enter(&why)) GTEST_SKIP() << why;
        NetworkTest::SetUp();
        office().options().host = "0.0.0.0";
        local = std::make_unique<TestClient>(as(owner));
        auto r = local->post_form("/settings/multi-pc/server", {{"pc_name", "Main"}});
        ASSERT_TRUE(office().serving());
        code = settings().code;
    }

    // A client on another computer of the office, talking to the LAN server.
    TestClient peer(const char* source) {
        auto c = srv().client();
        c.from_computer(PrivateNetwork::kMain, source, office().lan_port());
        return c;
    }
    // Joins with the code; the answer.
    httplib::Result join(TestClient& c, const std::string& with_code, const std::string& pc = "Front desk #2") {
        return c.get("/multipc/join?code=" + with_code + "&pc=" + web::url_encode(pc));
    }
    std::string today() {
        std::time_t t = std::time_t(clock_);
        std::tm tm{};
        localtime_r(&t, &tm);
        char buf[16];
        std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
        return buf;
    }
    static std::string error_of(const httplib::Result& r) {
        auto j = json::parse(r->body, nullptr, false);
        return j.is_object() && j.contains("error") ? j["error"].get<std::string>() : "";
    }

    std::unique_ptr<TestClient> local;
    std::string code;
    const httplib::Headers kJson{{"Accept", "application/json"}};
};

std::string set_cookie(const httplib::Result& r, const std::string& name) {
    for (auto it = r->headers.lower_bound("Set-Cookie"); it != r->headers.end() && it->first == "Set-Cookie"; ++it)
        if (it->second.rfind(name + "=", 0) == 0) return it->second;
    return {};
}

}  // namespace

TEST_F(OfficePeers, AComputerPairsWithTheCodeAndWorksThroughTheGate) {
    auto p = peer(PrivateNetwork::kPeer);
    // Unpaired: only hello, join and static files answer.
    auto r = p.get("/multipc/ping");
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("This PC is not connected to the Main PC yet"), std::string::npos);  // the refusal page
    r = p.get("/multipc/ping", kJson);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(error_of(r), network::kNotPaired);
    EXPECT_EQ(p.get("/static/app.css")->status, 200);
    EXPECT_EQ(json::parse(p.get("/multipc/hello")->body)["sharing"], true);

    r = join(p, code);
    ASSERT_EQ(r->status, 200);
    std::string id = p.cookie(network::ID_COOKIE);
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{16}"))) << id;
    EXPECT_EQ(p.cookie(network::PAIR_COOKIE), network::pair_token(code, id, srv().app().settings().SECRET_KEY));
    EXPECT_EQ(p.cookie(network::PC_COOKIE), "Front desk 2");
    for (const char* name : {network::ID_COOKIE, network::PAIR_COOKIE, network::PC_COOKIE}) {
        std::string sc = set_cookie(r, name);
        EXPECT_NE(sc.find("Max-Age=315360000"), std::string::npos) << sc;
        EXPECT_NE(sc.find("HttpOnly"), std::string::npos) << sc;
        EXPECT_NE(sc.find("SameSite=Lax"), std::string::npos) << sc;
        EXPECT_NE(sc.find("Path=/"), std::string::npos) << sc;
    }
    // The record lives inside the settings read: keep them while it is looked at.
    const auto saved = settings();
    const auto* known = saved.known(id);
    ASSERT_TRUE(known);
    EXPECT_EQ(known->name, "Front desk 2");
    EXPECT_EQ(known->since, today());
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'multipc-connected' AND label = ?",
                    {"Front desk 2 connected from 10.71.0.2"}),
              1);

    r = p.get("/multipc/ping");
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(json::parse(r->body)["pcs"], 1);
    auto page = local->get("/settings/multi-pc");
    EXPECT_NE(page->body.find("<span class=\"badge\">Front desk 2</span>"), std::string::npos);
    EXPECT_NE(page->body.find("10.71.0.2"), std::string::npos);

    // Signed in on the Main PC, the other computer uses its pages...
    p.sign_in(accountant, company);
    EXPECT_EQ(p.get("/invoices")->status, 200);
    int64_t iid = save_invoice(p);
    ASSERT_GT(iid, 0);
    // ...gets its PDFs sent, with nothing kept on the Main PC...
    r = p.get("/invoices/" + std::to_string(iid) + "/pdf?open=1", kJson);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
    EXPECT_EQ(r->body.rfind("%PDF", 0), 0u);
    EXPECT_EQ(r->get_header_value("Content-Disposition").rfind("inline", 0), 0u);
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(srv().config().BILLS_DIR / "sales-invoice", ec));
    // ...and never what only the Main PC itself may do.
    EXPECT_EQ(error_of(p.get("/multipc/connect", kJson)), network::kMainPcOnly);
    EXPECT_EQ(error_of(p.post_form("/settings/multi-pc/new-code", {}, kJson)), network::kMainPcOnly);
    EXPECT_EQ(error_of(p.post_form("/restore", {}, kJson)), network::kMainPcOnly);
    EXPECT_EQ(p.get("/multipc/test", kJson)->status, 403);
    EXPECT_EQ(p.get("/multipc/discover", kJson)->status, 403);

    // An edit lock seen from the other computer names who holds it and where.
    std::string edit = "/invoices/" + std::to_string(iid) + "/edit";
    ASSERT_EQ(local->get(edit)->status, 200);
    r = p.get(edit);
    EXPECT_EQ(location(r), "/invoices/" + std::to_string(iid));
    EXPECT_TRUE(said(p, r, "Being edited by Asha Rao on Main (Main PC). You can change it when they have finished."));
    advance(90);
    EXPECT_EQ(p.get(edit)->status, 200);
    r = local->get(edit);
    EXPECT_TRUE(said(*local, r, "Being edited by ravi on Front desk 2. You can change it when they have finished."));

    // Joining again keeps the id and the first name; the cookie takes the new name.
    r = join(p, code, "Accounts desk");
    EXPECT_EQ(p.cookie(network::ID_COOKIE), id);
    EXPECT_EQ(p.cookie(network::PC_COOKIE), "Accounts desk");
    EXPECT_EQ(settings().known_pcs.size(), 1u);
    EXPECT_EQ(settings().known(id)->name, "Front desk 2");
    // A Main PC that does not answer is named in the refusal.
    auto none = local->post_form("/multipc/connect", {{"server_ip", "192.0.2.1"}, {"code", "123456"}, {"pc_name", ""}});
    EXPECT_TRUE(said(*local, none,
                     "The Main PC at 192.0.2.1 did not answer. Check that its app is open, that it shows \"Main PC\" in "
                     "Settings > Multi-PC, and that both PCs are on the same office network."));
    // A name that cleans to nothing names the computer by its address.
    auto q = peer(PrivateNetwork::kPeer2);
    join(q, code, "###");
    EXPECT_EQ(q.cookie(network::PC_COOKIE), "10.71.0.3");
}

TEST_F(OfficePeers, AddressesOutsideTheOfficeAndWrongCodesAreRefused) {
    auto p = peer(PrivateNetwork::kPeer);
    join(p, code);
    for (const char* outside : {PrivateNetwork::kShared, PrivateNetwork::kPublic}) {
        auto o = peer(outside);
        // Even with a paired computer's cookies.
        for (const char* name : {network::ID_COOKIE, network::PAIR_COOKIE, network::PC_COOKIE})
            o.set_cookie(name, p.cookie(name));
        auto r = o.get("/multipc/ping", kJson);
        EXPECT_EQ(r->status, 403) << outside;
        EXPECT_EQ(error_of(r), network::kNotOffice) << outside;
        EXPECT_EQ(error_of(o.get("/multipc/hello", kJson)), network::kNotOffice) << outside;
    }

    auto w = peer(PrivateNetwork::kPeer3);
    for (int i = 0; i < 5; ++i) {
        auto r = join(w, "000000");
        EXPECT_EQ(r->status, 403);
        EXPECT_NE(r->body.find("That connection code is not right. Enter the code shown on the Main PC."), std::string::npos);
    }
    auto r = join(w, code);
    EXPECT_EQ(r->status, 429);
    EXPECT_TRUE(w.cookie(network::PAIR_COOKIE).empty());
    auto hello = json::parse(w.get("/multipc/hello?code=" + code)->body);
    EXPECT_EQ(hello["code_ok"], false);
    EXPECT_EQ(hello["waiting"], 900);
    // Another address is not held back by it.
    EXPECT_EQ(json::parse(p.get("/multipc/hello?code=" + code)->body)["code_ok"], true);
    advance(901);
    EXPECT_EQ(join(w, code)->status, 200);
    EXPECT_FALSE(w.cookie(network::PAIR_COOKIE).empty());
}

TEST_F(OfficePeers, ADisconnectedComputerStaysOutEvenUnderAFreshId) {
    auto p = peer(PrivateNetwork::kPeer);
    join(p, code);
    std::string id = p.cookie(network::ID_COOKIE);
    auto r = local->post_form("/settings/multi-pc/computers/" + id + "/disconnect", {});
    EXPECT_TRUE(said(*local, r, "Front desk 2 was disconnected. It cannot open the Main PC until you allow it again."));
    EXPECT_TRUE(said(*local, r, "A new connection code was made. Every other PC must enter the new code once."));
    EXPECT_TRUE(settings().blocked(id));
    // The code it knew is gone with it.
    const std::string after = settings().code;
    EXPECT_NE(after, code);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(error_of(p.get("/multipc/ping", kJson)), network::kDisconnected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'multipc-blocked'"), 1);
    // A made-up id with the old pairing cookie.
    p.set_cookie(network::ID_COOKIE, "0123456789abcdef");
    EXPECT_EQ(error_of(p.get("/multipc/ping", kJson)), network::kNotPaired);
    // Joining again under its own id, even with the new code: refused, and no cookies.
    p.set_cookie(network::ID_COOKIE, id);
    std::string pair = p.cookie(network::PAIR_COOKIE);
    r = join(p, after);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(set_cookie(r, network::PAIR_COOKIE), "");
    EXPECT_EQ(p.cookie(network::PAIR_COOKIE), pair);

    EXPECT_EQ(local->post_form("/settings/multi-pc/computers/ffffffffffffffff/disconnect", {})->status, 404);
    r = local->post_form("/settings/multi-pc/computers/" + id + "/allow", {});
    EXPECT_TRUE(said(*local, r, "That computer may connect again (it still needs the connection code if the code was changed)."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'multipc-allowed'"), 1);
    // Allowed again, it pairs with the code of now and keeps its id.
    EXPECT_EQ(error_of(p.get("/multipc/ping", kJson)), network::kNotPaired);
    join(p, after);
    EXPECT_EQ(p.cookie(network::ID_COOKIE), id);
    EXPECT_EQ(p.get("/multipc/ping")->status, 200);

    // A new code ends every pairing until the computer joins again.
    local->post_form("/settings/multi-pc/new-code", {});
    std::string fresh = settings().code;
    EXPECT_EQ(error_of(p.get("/multipc/ping", kJson)), network::kNotPaired);
    EXPECT_EQ(json::parse(p.get("/multipc/hello?code=" + after)->body)["code_ok"], false);
    join(p, fresh);
    EXPECT_EQ(p.cookie(network::ID_COOKIE), id);
    EXPECT_EQ(p.get("/multipc/ping")->status, 200);
}

TEST_F(OfficePeers, WrongCodesFromManyAddressesShutTheMainPcForAllOfThem) {
    auto paired = peer(PrivateNetwork::kPeer);
    join(paired, code);
    // Four wrong codes from each of six addresses, at hello and at join: no
    // address reaches its own five, but the Main PC judges twenty in all.
    int judged = 0;
    for (const char* address : PrivateNetwork::kGuessers) {
        auto g = peer(address);
        for (int i = 0; i < 4; ++i) {
            if (i % 2) {
                judged += join(g, "000000")->status == 403;
            } else {
                auto hello = json::parse(g.get("/multipc/hello?code=000000")->body);
                judged += !hello.contains("waiting");
            }
        }
    }
    EXPECT_EQ(judged, network::PC_WRONG_CODES);

    // An address that never guessed is refused even with the right code.
    auto newcomer = peer(PrivateNetwork::kPeer2);
    auto r = join(newcomer, code);
    EXPECT_EQ(r->status, 429);
    EXPECT_NE(r->body.find(network::kTooManyCodes), std::string::npos);
    EXPECT_TRUE(newcomer.cookie(network::PAIR_COOKIE).empty());
    auto hello = json::parse(newcomer.get("/multipc/hello?code=" + code)->body);
    EXPECT_EQ(hello["code_ok"], false);
    EXPECT_EQ(hello["waiting"], 900);
    // A computer paired before goes on working.
    EXPECT_EQ(paired.get("/multipc/ping")->status, 200);

    // The owner's page says why, in the owner's language.
    const std::string why =
        "Too many wrong connection codes were tried from other computers, so no computer can connect "
        "for the next 15 minutes. Computers already connected keep working.";
    EXPECT_NE(local->get("/settings/multi-pc")->body.find(why), std::string::npos);
    local->post_form("/preferences", {{"color_mode", "light"}, {"language", "ta"}});
    EXPECT_NE(local->get("/settings/multi-pc")->body.find("அடுத்த 15 நிமிடங்களுக்கு எந்தக் கணினியும் இணைய முடியாது"),
              std::string::npos);
    local->post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});

    advance(network::WRONG_CODE_SECONDS + 1);
    EXPECT_EQ(join(newcomer, code)->status, 200);
    EXPECT_FALSE(newcomer.cookie(network::PAIR_COOKIE).empty());
    EXPECT_EQ(local->get("/settings/multi-pc")->body.find(why), std::string::npos);
}

TEST_F(OfficePeers, AnEditLockIsTakenOnlyOnADocumentOfTheOpenCompany) {
    // A second company on this Main PC, whose owner works from another computer.
    int64_t bina = srv().add_user("bina");
    int64_t traders = srv().add_company(bina, "Bina Traders");
    exec(
        "UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33ABCDE1234F1Z5', domestic_short_name = 'BT' WHERE id = "
        "?",
        {traders});
    auto a = as(owner);
    int64_t theirs = save_invoice(a);
    ASSERT_GT(theirs, 0);
    auto b = peer(PrivateNetwork::kPeer);
    join(b, code);
    b.sign_in(bina, traders);
    int64_t own = save_invoice(b);
    ASSERT_GT(own, theirs);

    const std::string other = std::to_string(theirs);
    struct Case {
        const char* kind;
        std::string id;
        int status;
    };
    const Case refused[] = {
        {"invoice", other, 404},                // another company's invoice
        {"challan", std::to_string(own), 404},  // no challan of that id
        {"voucher", "999999", 404},             // no voucher of that id
        {"order", std::to_string(own), 404},    // no kind that locks
        {"invoice", "999999", 404},             // no document at all
    };
    for (const auto& c : refused) {
        auto r = b.post_form("/multipc/lock/ping", {{"kind", c.kind}, {"id", c.id}});
        EXPECT_EQ(r->status, c.status) << c.kind << " " << c.id;
        EXPECT_EQ(json::parse(r->body), (json{{"ok", false}})) << c.kind << " " << c.id;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);
    // The edit page of another company's invoice takes nothing either.
    EXPECT_EQ(b.get("/invoices/" + other + "/edit")->status, 404);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);
    // Without a company open, nothing is locked.
    auto nobody = peer(PrivateNetwork::kPeer);
    join(nobody, code);
    nobody.sign_in(bina);
    EXPECT_EQ(nobody.post_form("/multipc/lock/ping", {{"kind", "invoice"}, {"id", std::to_string(own)}})->status, 403);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks"), 0);

    // Its own invoice is locked; A's owner still edits A's.
    auto r = b.post_form("/multipc/lock/ping", {{"kind", "invoice"}, {"id", std::to_string(own)}});
    EXPECT_EQ(json::parse(r->body), (json{{"ok", true}}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks WHERE bill_id = ? AND user_id = ?", {own, bina}), 1);
    EXPECT_EQ(a.get("/invoices/" + other + "/edit")->status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_locks WHERE bill_id = ? AND user_id = ?", {theirs, owner}), 1);
    // While A's owner holds it, the other company's owner learns nothing of it.
    EXPECT_EQ(b.get("/invoices/" + other + "/edit")->status, 404);
}

namespace {

int free_udp_port(const char* address) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Answers every datagram on address:port with `answer`, until destroyed.
struct FakeMainPc {
    int fd = -1;
    std::thread t;
    std::atomic<bool> stop{false};
    FakeMainPc(const char* address, int port, std::string answer) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, address, &a.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        t = std::thread([this, answer] {
            while (!stop) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) != 1) continue;
                char buf[256];
                sockaddr_in from{};
                socklen_t len = sizeof from;
                if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len) > 0)
                    ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
            }
        });
    }
    ~FakeMainPc() {
        stop = true;
        t.join();
        ::close(fd);
    }
};

}  // namespace

TEST_F(OfficePeers, DiscoveryFindsMainPcsAndTheResponderAnswersOnlyItsMessage) {
    // Sharing again with discovery on a port of its own.
    local->post_form("/settings/multi-pc/stop", {});
    int find = free_udp_port("0.0.0.0");
    office().options().find_port = find;
    local->post_form("/settings/multi-pc/server", {});
    ASSERT_TRUE(office().serving());

    auto answer = json::parse(ask_udp(PrivateNetwork::kMain, find, "VELDORA-FIND-MAIN-PC\n"), nullptr, false);
    ASSERT_TRUE(answer.is_object());
    EXPECT_EQ(answer["app"], "VELDORA");
    EXPECT_EQ(answer["name"], network::this_pc_name());
    EXPECT_EQ(answer["port"], office().lan_port());
    EXPECT_EQ(answer.begin().key(), "app");
    EXPECT_EQ(ask_udp(PrivateNetwork::kMain, find, "VELDORA-FIND-MAIN-PCS"), "");
    EXPECT_EQ(ask_udp(PrivateNetwork::kMain, find, "hello"), "");

    // A Main PC that looks for Main PCs finds itself under its own office address.
    auto pcs = json::parse(local->get("/multipc/discover")->body)["pcs"];
    ASSERT_EQ(pcs.size(), 1u) << pcs.dump();
    EXPECT_EQ(pcs[0]["ip"], network::lan_addresses().front());
    EXPECT_EQ(pcs[0]["port"], office().lan_port());

    // Two Main PCs answer, and something else that is not this program.
    int other = free_udp_port("0.0.0.0");
    FakeMainPc third("10.71.0.4", other, R"({"app": "VELDORA", "name": "Godown #1", "port": 5050})");
    FakeMainPc second("10.71.0.3", other, R"({"app": "VELDORA", "name": "Head office"})");
    FakeMainPc stranger("10.71.0.2", other, R"({"app": "Printer", "name": "HP"})");
    office().options().find_port = other;
    office().options().find_targets = {"10.71.0.4", "10.71.0.2", "10.71.0.3"};
    office().options().find_seconds = 0.5;
    auto found = office().discover();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].ip, "10.71.0.3");
    EXPECT_EQ(found[0].name, "Head office");
    EXPECT_EQ(found[0].port, 5050);
    EXPECT_EQ(found[1].ip, "10.71.0.4");
    EXPECT_EQ(found[1].name, "Godown 1");
}
