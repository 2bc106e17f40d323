// Networks of the tests' own, so that office-network tests have "other
// computers" without touching the host's interfaces: nothing they send, the
// discovery broadcasts included, leaves the namespaces made here.
//
// PrivateNetwork: the test process itself moves into a fresh network
// namespace with loopback up and a veth pair whose one end holds a few addresses
// (office ones, one of the shared space 100.64/10 and a public one), so an
// in-process server sees requests from several addresses.
//
// TwoComputers: two named namespaces joined by a veth pair, each able to run
// a real program (`ip netns exec`), and a way for the test to run code inside
// either of them. Both are removed when the object goes; names carry the
// process id, and namespaces left by a test process that died are removed at
// the next start.
//
// Where namespaces cannot be made (no privilege), the constructors leave
// ready() false and why() says why: the tests skip visibly.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vl::test {

// Runs an argument vector, waits; true on exit code 0. `output` gets stdout and stderr.
bool run_command(const std::vector<std::string>& argv, std::string* output = nullptr);

// One datagram to address:port (broadcast allowed); the first answer within
// the wait, or empty. `from` gets the answer's sender address.
std::string ask_udp(const std::string& address, int port, const std::string& message, int wait_ms = 400,
                    std::string* from = nullptr);

class PrivateNetwork {
public:
    // Office addresses on the dummy interface, on 10.71.0.0/24.
    static constexpr const char* kMain = "10.71.0.1";
    static constexpr const char* kPeer = "10.71.0.2";
    static constexpr const char* kPeer2 = "10.71.0.3";
    static constexpr const char* kPeer3 = "10.71.0.4";
    // More office computers, each to guess a few codes.
    static constexpr const char* kGuessers[] = {"10.71.0.11", "10.71.0.12", "10.71.0.13",
                                                "10.71.0.14", "10.71.0.15", "10.71.0.16"};
    static constexpr const char* kShared = "100.64.7.7";  // the shared address space: not an office address
    static constexpr const char* kPublic = "11.0.0.7";    // a public address

    // Enters the namespace once per process (later calls only report).
    static bool enter(std::string* why);
};

class TwoComputers {
public:
    // Main PC: 10.72.0.1 and 11.0.0.1; the other computer: 10.72.0.2,
    // 10.72.0.3 and 11.0.0.2 (public, to be refused).
    static constexpr const char* kMainIp = "10.72.0.1";
    static constexpr const char* kMainPublic = "11.0.0.1";
    static constexpr const char* kClientIp = "10.72.0.2";
    static constexpr const char* kClientIp2 = "10.72.0.3";
    static constexpr const char* kClientPublic = "11.0.0.2";

    TwoComputers();
    ~TwoComputers();
    TwoComputers(const TwoComputers&) = delete;
    TwoComputers& operator=(const TwoComputers&) = delete;

    bool ready() const { return ready_; }
    const std::string& why() const { return why_; }
    const std::string& main_ns() const { return a_; }
    const std::string& client_ns() const { return b_; }

    // Runs `fn` on a thread that has entered the namespace and waits for it.
    static void in(const std::string& ns, const std::function<void()>& fn);

private:
    bool ready_ = false;
    std::string why_, a_, b_;
};

}  // namespace vl::test
