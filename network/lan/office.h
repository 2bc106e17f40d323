// The office network's running state on one computer: the LAN server that
// serves this same application to the other office computers, the UDP
// discovery responder, the computers heard from, the write lock that lets one
// saving request run at a time while the data is shared, and the client side
// of discovery.
//
// One Office per application object (one per process in the program; tests
// build several applications in one process), made by register_multipc and
// found with office(app).
//
// Threads and locks: the LAN server runs each request on a thread of its own,
// through the same application, hooks and locks as the local server. The
// responder runs on a thread of its own ("multi-pc-find"). `state_mu` guards
// the server, the responder and the clients/seen/told maps, each held only for
// one read or update (never while a server is being stopped, never while
// waiting for the write lock). Starting and stopping are asked from this
// computer's own window or the launcher, never from a request the LAN server
// itself serves, so stopping never waits for its own request.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network/settings/net_settings.h"

namespace vl::web {
class App;
class Server;
}  // namespace vl::web

namespace vl::network {

// Where the LAN server and discovery listen. The program takes them from the
// environment (VELDORA_LAN_ADDRESS, VELDORA_LAN_PORT, VELDORA_FIND_PORT), so a
// test binds a loopback address and free ports instead of 0.0.0.0:5050/5051.
// Bound to one address, the LAN server is found by discovery only there.
// Wrong connection codes from all addresses together: this many within the
// window of the first one shut every address out until the window ends.
inline constexpr int PC_WRONG_CODES = 20;
inline constexpr int WRONG_CODE_SECONDS = 900;

struct LanOptions {
    std::string host = "0.0.0.0";
    int port = PORT;                 // 0: a free port
    int find_port = DISCOVERY_PORT;  // 0: no discovery at all (nothing sent, nothing answered)
    // Where discovery asks; empty: the broadcast address, 127.0.0.1 and the
    // broadcast address of each of this computer's office addresses.
    std::vector<std::string> find_targets;
    double find_seconds = 1.5;
    // The longest wait for the write lock.
    int write_wait_ms = WRITE_WAIT_SECONDS * 1000;
};
LanOptions options_from_environment();

// A Main PC found by discovery.
struct FoundPc {
    std::string ip;
    std::string name;
    int port = PORT;
};

class Office {
public:
    Office(web::App& app, LanOptions options);
    ~Office();
    Office(const Office&) = delete;
    Office& operator=(const Office&) = delete;

    const LanOptions& options() const { return options_; }
    // Tests change where the server and discovery listen before starting.
    LanOptions& options() { return options_; }

    // Starts the LAN server and the discovery responder (a second start only
    // sets MULTIPC_SERVING). (false, sentence) when the port cannot be opened;
    // a responder that cannot start is logged and sharing goes on.
    std::pair<bool, std::string> start_server();
    // Stops both; MULTIPC_SERVING becomes false. `seen` and `told` are kept.
    // Safe to call when nothing runs.
    void stop_server();
    bool serving() const;
    int lan_port() const;             // the bound port while serving, else the configured one
    std::string bound_address() const;  // the host bound while serving, else empty

    // The computers heard from: (remote address, name) -> time.
    void note_client(const std::string& address, const std::string& name);
    // The distinct names heard from in the last 60 seconds, sorted.
    std::vector<std::string> connected_pcs() const;
    struct Seen {
        std::string ip;
        double at = 0;
    };
    void see(const std::string& id, const std::string& ip);
    std::optional<Seen> seen(const std::string& id) const;
    void forget(const std::string& id);  // from `seen` and `told`
    // True the first time a blocked id is refused (until forgotten).
    bool tell_once(const std::string& id);
    void untell(const std::string& id);

    // The wrong connection codes of all addresses together (each address has
    // its own count of five besides): many addresses of the office link
    // cannot share out more guesses than this Main PC allows.
    int codes_wait() const;  // whole seconds until codes are judged again, 0 when they are
    void count_wrong_code();

    // The write lock: one saving request at a time while sharing. Waits at
    // most options().write_wait_ms; gives up early (false) only when sharing
    // stops meanwhile — then no lock is needed.
    enum class Turn { taken, not_needed, timed_out };
    Turn take_write_turn();
    void end_write_turn();

    // Discovery from this computer: the Main PCs that answered within the
    // wait, sorted by address as text.
    std::vector<FoundPc> discover() const;

private:
    void allow_hosts(int port, bool add);

    web::App& app_;
    LanOptions options_;
    mutable std::mutex state_mu_;
    std::unique_ptr<web::Server> server_;
    std::string bound_;
    int bound_port_ = 0;
    int udp_ = -1;
    int wake_ = -1;
    std::thread responder_;
    std::vector<std::string> allowed_;
    std::map<std::pair<std::string, std::string>, double> clients_;
    std::map<std::string, Seen> seen_;
    std::set<std::string> told_;
    int wrong_codes_ = 0;
    double first_wrong_ = 0;
    std::timed_mutex write_lock_;
    std::mutex start_stop_mu_;
};

// The application's Office; throws std::logic_error when the office network
// is not registered.
Office& office(web::App& app);
Office* find_office(const web::App& app);

// This computer's office IPv4 addresses, best first, without loopback ones.
std::vector<std::string> lan_addresses();

// The discovery answer of this computer: {"app", "name", "port"}.
std::string discovery_answer(int port);
// A discovery answer read from a datagram; none when it is not this
// application's (other "app", not JSON, a port that is no whole number).
std::optional<FoundPc> read_answer(const std::string& datagram, const std::string& from);

}  // namespace vl::network
