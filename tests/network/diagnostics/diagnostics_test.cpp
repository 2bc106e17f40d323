// Network diagnostics: the adapter ranking, the TCP test's statuses, the
// connection test's steps and the Main PC's self check. The cases that need
// other addresses run in a network namespace of the test's own.
#include "network/diagnostics/diagnostics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "network/address/addresses.h"
#include "platform/netinfo.h"
#include "tests/network/support/netns.h"

using namespace vl;
using namespace vl::network;
using nlohmann::json;

namespace {

// Checks the network diagnostics from pure scoring up to real connections. Made-up adapters go
// through the scoring, the ranking and the self check; sockets on loopback then give the TCP test
// a refusal and a silence. The last test enters a private network namespace, where it changes
// routes and runs a web server, so its steps depend on their order. The helpers build an adapter,
// provide the two kinds of port and shorten a result's steps to strings that can be compared
// whole.
Adapter entry(const char* ip, const char* name, const char* description, const char* gateway) {
    Adapter a;
    a.ip = ip;
    a.name = name;
    a.description = description;
    a.gateway = gateway;
    return a;
}

// A listening socket nobody accepts from, with its one-place queue full:
// the next connection gets no answer at all.
struct Silent {
    // The struct owns both sockets and closes them when it goes, so it must outlive the connection
    // attempt made against its port and must not be copied.
    int listener = -1, filler = -1;
    int port = 0;
    Silent() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address leaves the port at 0, which asks the system to pick a free one.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 0);
        // This writes the chosen port back into the same address, which the filler then uses to
        // connect.
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        // The system completes this connection although nobody accepts it, and it takes the only
        // place in the queue. It has to stay open, or the next connection might be answered.
        filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~Silent() {
        ::close(filler);
        ::close(listener);
    }
};

// A free TCP port on loopback with nothing listening on it.
int closed_port() {
    // The socket is bound to learn a free port but never listens, and it is closed before the
    // number is returned. Nothing reserves the port afterwards, so callers use it at once.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Turns each step into its name and a sign, such as "Address+" for passed and "Address-" for
// failed, so one comparison covers the order, the outcome and the number of steps.
std::vector<std::string> names(const json& result) {
    std::vector<std::string> out;
    for (const auto& s : result["steps"]) out.push_back(s["name"].get<std::string>() + (s["ok"].get<bool>() ? "+" : "-"));
    return out;
}

}  // namespace

TEST(Diagnostics, AdaptersScoreByGatewayRouteAndKind) {
    struct Case {
        Adapter a;
        int score;
    };
    // Only the adapter holding this address gets the points for the route.
    const std::string route = "192.168.1.4";
    // The scores add up: a gateway gives 50, the route 30, Wi-Fi 10 and a cable 13, while a
    // virtual adapter loses 80. The first case is 50 + 30 + 10 = 90, the second 50 + 13 = 63, the
    // third 50 - 80 = -30. Virtual wins over the other kinds, so "Virtual Ethernet pair" gets no
    // cable points, and a name like br-5d2c is enough without a description.
    const Case cases[] = {
        {entry("192.168.1.4", "Wi-Fi", "Intel(R) Wi-Fi 6 AX201", "192.168.1.1"), 90},
        {entry("192.168.1.5", "Ethernet", "Realtek PCIe GbE", "192.168.1.1"), 63},
        {entry("172.28.0.1", "vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", "172.28.0.254"), -30},
        {entry("10.0.3.1", "veth3f2a", "Virtual Ethernet pair", ""), -80},
        {entry("192.168.122.1", "virbr0", "Virtual bridge", ""), -80},
        {entry("172.18.0.1", "br-5d2c", "", ""), -80},
        {entry("10.8.0.2", "tun0", "Virtual tunnel (VPN)", ""), -80},
        {entry("192.168.1.6", "enp3s0", "Ethernet adapter (r8169)", ""), 13},
        {entry("192.168.1.7", "wlp2s0", "Wireless LAN adapter (iwlwifi)", ""), 10},
        {entry("192.168.1.8", "Network", "", ""), 0},
        {entry("192.168.1.9", "Network", "", "1"), 50},
    };
    for (const auto& c : cases) EXPECT_EQ(score(c.a, route), c.score) << c.a.name;
}

TEST(Diagnostics, RankingKeepsOfficeAddressesOnceBestFirst) {
    std::vector<Adapter> raw = {
        entry("172.28.0.1", "vEthernet (WSL)", "Hyper-V Virtual Ethernet Adapter", "172.28.0.254"),
        entry("127.0.0.1", "lo", "Loopback", ""),
        entry("169.254.3.3", "Ethernet 2", "", ""),
        entry("8.8.4.4", "Public", "", ""),
        entry("100.64.1.1", "Carrier", "", ""),
        entry("192.168.1.5", "Ethernet", "Realtek PCIe GbE", "192.168.1.1"),
        entry("192.168.1.5", "Ethernet copy", "", ""),
        entry("192.168.1.4", "Wi-Fi", "Intel(R) Wi-Fi 6", "192.168.1.1"),
        entry("fe80::1", "Ethernet", "", ""),
    };
    auto ranked = rank(raw, "192.168.1.4");
    // The size must hold before the entries are indexed. The order follows the scores 90, 63 and
    // -30.
    ASSERT_EQ(ranked.size(), 3u);
    EXPECT_EQ(ranked[0].ip, "192.168.1.4");
    EXPECT_TRUE(ranked[0].best);
    EXPECT_EQ(ranked[1].ip, "192.168.1.5");
    EXPECT_EQ(ranked[1].name, "Ethernet");  // the first of one address is kept
    EXPECT_FALSE(ranked[1].best);
    EXPECT_EQ(ranked[2].ip, "172.28.0.1");
    EXPECT_TRUE(ranked[2].is_virtual);

    // Only a virtual switch: never best.
    auto only = rank({entry("172.28.0.1", "vEthernet (WSL)", "", "172.28.0.254")}, "");
    ASSERT_EQ(only.size(), 1u);
    EXPECT_EQ(only[0].score, -30);
    EXPECT_FALSE(only[0].best);
    // The listening addresses are passed in, so the first step can be judged without a real
    // listener, and the address step is the second.
    json check = self_check(true, "0.0.0.0", {"0.0.0.0"}, closed_port(), only);
    EXPECT_FALSE(check["ok"]);
    const json& ip_step = check["steps"][1];
    EXPECT_EQ(ip_step["name"], "IP address");
    EXPECT_FALSE(ip_step["ok"]);
    // The list is not empty here, so the advice speaks of virtual adapters.
    EXPECT_EQ(ip_step["fix"], "Only virtual adapters were found. Connect this PC to the office network with a cable or Wi-Fi.");
}

TEST(Diagnostics, TheSelfCheckSaysWhatListensAndWhatToGive) {
    // With sharing off the check ends at its first step.
    EXPECT_EQ(names(self_check(false, "", {}, 5050, {})), (std::vector<std::string>{"Sharing-"}));
    // Returns just the listening step, which comes first once sharing is on.
    auto listening = [](const std::string& bound, std::vector<std::string> netstat) {
        return self_check(true, bound, netstat, 5050, {})["steps"][0];
    };
    EXPECT_EQ(listening("127.0.0.1", {"127.0.0.1"})["text"], "The app only listens on 127.0.0.1, so other PCs cannot reach it.");
    // With no bound address given, the list of listening addresses decides: loopback entries alone
    // fail and are named in the text, and an empty list means nothing listens.
    EXPECT_EQ(listening("", {"127.0.0.1", "[::1]"})["text"], "Port 5050 is open only on 127.0.0.1, [::1].");
    EXPECT_EQ(listening("", {})["text"], "Nothing listens on port 5050.");
    EXPECT_TRUE(listening("0.0.0.0", {"0.0.0.0"})["ok"]);
    json none = self_check(true, "0.0.0.0", {"0.0.0.0"}, 5050, {});
    EXPECT_EQ(names(none), (std::vector<std::string>{"Listening+", "IP address-"}));
    EXPECT_EQ(none["steps"][1]["text"], "This PC has no office network address.");
}

TEST(Diagnostics, TheTcpTestTellsRefusedAndTimedOutApart) {
    // The last argument is the time limit in seconds. A closed loopback port refuses at once, long
    // before the limit.
    auto refused = tcp_check("127.0.0.1", closed_port(), 2);
    EXPECT_EQ(refused.status, "refused");
    EXPECT_EQ(refused.detail, "The PC answered but nothing listens on this port.");

    Silent silent;
    auto timed_out = tcp_check("127.0.0.1", silent.port, 0.4);
    EXPECT_EQ(timed_out.status, "timeout");
    EXPECT_EQ(timed_out.detail, "No answer.");
    // The wait must have lasted nearly the whole 0.4 seconds, with a little slack for timers.
    // There is no upper bound, so a slow machine still passes.
    EXPECT_GE(timed_out.seconds, 0.35);

    // An empty host fails as a name that cannot be resolved, with no time spent.
    auto nameless = tcp_check("", 5050, 1);
    EXPECT_EQ(nameless.status, "dns");
    EXPECT_EQ(nameless.seconds, 0);
}

TEST(Diagnostics, TheConnectionTestStopsAtTheFirstFailedStep) {
    // No address; this computer's own address.
    EXPECT_EQ(names(diagnose("", "", 5050, {"192.168.1.4"})), (std::vector<std::string>{"Address-"}));
    // The last argument lists this computer's own addresses. The typed text is trimmed and passes
    // as an address, then fails the second check because it is on that list.
    EXPECT_EQ(names(diagnose(" 192.168.1.4 ", "", 5050, {"192.168.1.4"})),
              (std::vector<std::string>{"Address+", "Address-"}));
    // The name "localhost" is caught even when that list is empty.
    EXPECT_EQ(names(diagnose("localhost", "", 5050, {})), (std::vector<std::string>{"Address+", "Address-"}));
}

TEST(Diagnostics, InAnOfficeNetworkOfItsOwn) {
    std::string why;
    // Where the system does not allow a namespace, the test is skipped and gives the reason.
    if (!test::PrivateNetwork::enter(&why)) GTEST_SKIP() << why;

    // The system's adapters: the dummy interface is a virtual device, and
    // the routing table names its gateway.
    ASSERT_TRUE(test::run_command({"ip", "route", "add", "default", "via", "10.71.0.254", "dev", "vlt0"}));
    // The adapters are read while the default route exists. It is removed right after, so that the
    // address outside this network is later unreachable instead of timing out.
    auto list = platform::network_adapters();
    test::run_command({"ip", "route", "del", "default"});
    // Without this flag the loop would pass even if the address never turned up.
    bool saw = false;
    for (const auto& a : list)
        if (a.ip == "10.71.0.2") {
            saw = true;
            EXPECT_EQ(a.name, "vlt0");
            EXPECT_NE(a.description.find("Virtual"), std::string::npos) << a.description;
            EXPECT_EQ(a.gateway, "10.71.0.254");
        }
    EXPECT_TRUE(saw);
    auto ranked = adapters(true);
    // An empty list would let the checks in the loop pass without testing anything.
    ASSERT_FALSE(ranked.empty());
    for (const auto& a : ranked) {
        EXPECT_TRUE(a.is_virtual) << a.ip;
        EXPECT_FALSE(a.best);
        EXPECT_NE(a.ip, "11.0.0.7");    // public: never given out
        EXPECT_NE(a.ip, "100.64.7.7");  // the shared address space neither
    }

    // No route at all, and a name nobody knows.
    EXPECT_EQ(tcp_check("192.0.2.1", 5050, 1).status, "unreachable");
    // The ending .invalid is reserved, so this name can never resolve.
    EXPECT_EQ(tcp_check("no-such-main-pc.invalid", 5050, 1).status, "dns");

    // Another program on the port: the test stops at the "VELDORA" step.
    httplib::Server other;
    // The reply is valid JSON and even says it is sharing, so the app's name is what fails the
    // step.
    other.Get("/multipc/hello", [](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"app": "SomethingElse", "sharing": true})", "application/json");
    });
    int port = other.bind_to_any_port("10.71.0.1");
    // The thread must be joined before it goes out of scope, or the program ends. The checks up to
    // the join are therefore EXPECT, which does not leave the test early as ASSERT would.
    std::thread serving([&] { other.listen_after_bind(); });
    while (!other.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    json r = diagnose("10.71.0.1", "", port, {"10.71.0.2"});
    EXPECT_EQ(names(r), (std::vector<std::string>{"Address+", "Same network+", "Connection to port+", "VELDORA-"}));
    EXPECT_FALSE(r["ok"]);

    // From another network: the subnet step fails and the test goes on.
    r = diagnose("10.71.0.1", "", port, {"192.168.9.4"});
    EXPECT_EQ(r["steps"][1]["name"], "Same network");
    EXPECT_FALSE(r["steps"][1]["ok"]);
    EXPECT_EQ(r["steps"][1]["text"],
              "This PC is on 192.168.9.4 but the Main PC is 10.71.0.1: they look like different networks.");
    // All four steps are present, so a different network is only a warning on the way and not a
    // stop like the other failures.
    EXPECT_EQ(r["steps"].size(), 4u);
    // The server has to be fully stopped before the next run, which uses the same port and expects
    // it to refuse.
    other.stop();
    serving.join();

    // Refused: the fix says to make the other computer the Main PC.
    r = diagnose("10.71.0.1", "", port, {"10.71.0.2"});
    // The failed port step is the last one, which shows that the test did not go on to ask for the
    // app.
    EXPECT_EQ(names(r).back(), "Connection to port-");
    EXPECT_EQ(r["steps"].back()["text"],
              "Cannot reach port " + std::to_string(port) + " on 10.71.0.1. The PC answered but nothing listens on this port.");
    EXPECT_NE(r["steps"].back()["fix"].get<std::string>().find("Make this the Main PC"), std::string::npos);
}
