/*
 * Runs the sharing side of the Main PC and the search for one. start_server binds the LAN server,
 * extends the allowed hosts and starts a thread that answers discovery datagrams with a small JSON
 * text; discover sends such datagrams from another computer and read_answer checks what comes
 * back. stop_server takes the parts out of the shared state under state_mu_, then shuts them down
 * without holding it. The same mutex covers the records of computers and of wrong codes.
 * start_stop_mu_ makes starts and stops take turns and is taken before state_mu_. The write turn
 * has its own lock and applies only while serving.
 */
#include "network/lan/office.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <shared_mutex>

#include "core/auth/security.h"
#include "core/base/log.h"
#include "core/web/app.h"
#include "core/web/server.h"
#include "core/web/util.h"
#include "network/address/addresses.h"
#include "network/diagnostics/diagnostics.h"
#include "platform/netinfo.h"

namespace vl::network {

namespace {

// Accepts a whole decimal number from 0 to 65535 and otherwise falls back to `dflt`: "8080" gives
// 8080, while "8080x" stops at the x and "70000" is out of range, so both give the default. 0 is a
// valid result; for the find port it turns discovery off, since start_server and discover both
// test for a port above 0.
int env_port(const char* name, int dflt) {
    const char* v = std::getenv(name);
    if (!v || !*v) return dflt;
    char* end = nullptr;
    long p = std::strtol(v, &end, 10);
    if (*end || p < 0 || p > 65535) return dflt;
    return int(p);
}

// Why `host`:`port` cannot be bound: the system's text, empty when it can.
// `address` when the address is the cause (none of this computer's, or no
// IPv4 address at all) rather than the port.
struct BindProblem {
    bool address = false;
    std::string text;
};

// Tries the bind on a throwaway socket, which is closed again before returning, so the port is
// free for the real server. The result is a forecast: another program can take the port in
// between, which is why start_server still handles a failing start.
BindProblem bind_problem(const std::string& host, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return {true, "not an IPv4 address"};
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {false, std::strerror(errno)};
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // The error text is copied into `problem` before close runs, because close may change errno.
    BindProblem problem;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        problem = {errno == EADDRNOTAVAIL, std::strerror(errno)};
    ::close(fd);
    return problem;
}

// Where discovery is answered: on every address, or, when the LAN server is
// bound to one address, only there: a datagram sent to that address, or a
// broadcast that came in on the network adapter that carries it. The answer
// then leaves from that address, so the asking computer files the Main PC
// under the address it serves on.
struct FindScope {
    bool any = true;
    in_addr address{};
    in_addr broadcast{};   // the directed broadcast of its network
    unsigned ifindex = 0;  // the adapter that carries it; 0: not found
};

FindScope find_scope(const std::string& host) {
    FindScope scope;
    if (::inet_pton(AF_INET, host.c_str(), &scope.address) != 1 || scope.address.s_addr == htonl(INADDR_ANY))
        return scope;
    scope.any = false;
    ifaddrs* list = nullptr;
    // If the adapters cannot be listed, or none carries the address, ifindex stays 0: broadcasts
    // are then ignored and only datagrams sent straight to the address are answered.
    if (::getifaddrs(&list) != 0) return scope;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
        auto addr = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (addr.s_addr != scope.address.s_addr) continue;
        auto mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
        // Both values are in network byte order, so the bit operations need no conversion.
        scope.broadcast.s_addr = (addr.s_addr & mask.s_addr) | ~mask.s_addr;
        scope.ifindex = ::if_nametoindex(i->ifa_name);
        break;
    }
    ::freeifaddrs(list);
    return scope;
}

bool asked_here(const FindScope& scope, const in_pktinfo* info) {
    if (scope.any) return true;
    if (!info) return false;
    if (info->ipi_addr.s_addr == scope.address.s_addr) return true;
    bool broadcast =
        info->ipi_addr.s_addr == htonl(INADDR_BROADCAST) || info->ipi_addr.s_addr == scope.broadcast.s_addr;
    return broadcast && scope.ifindex != 0 && unsigned(info->ipi_ifindex) == scope.ifindex;
}

// The loop of the thread "multi-pc-find", until `wake_fd` is written or the
// socket fails.
void answer_discovery(int fd, int wake_fd, const std::string& answer, const FindScope& scope) {
    // Waits on the discovery socket and the wake descriptor together. The wake descriptor is
    // tested first, so a stop wins over a waiting datagram. It is never read here, so once written
    // it stays readable and the thread cannot miss it.
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        int n = ::poll(p, 2, 1000);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p[1].revents & POLLIN)) return;
        if (n == 0 || !(p[0].revents & POLLIN)) continue;
        char buf[256];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
        sockaddr_storage from{};
        iovec io{buf, sizeof buf};
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t got = ::recvmsg(fd, &m, 0);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return;
        }
        // Anything but the agreed question is dropped without a reply; white space around it is
        // tolerated.
        if (web::trim(std::string_view(buf, size_t(got))) != DISCOVER_MESSAGE) continue;
        // The kernel delivers the destination address and adapter as a control message, which
        // start_server switched on with IP_PKTINFO. `info` points into `control`, so it is valid
        // only within this round of the loop.
        const in_pktinfo* info = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO)
                info = reinterpret_cast<const in_pktinfo*>(CMSG_DATA(c));
        if (!asked_here(scope, info)) continue;
        iovec out{const_cast<char*>(answer.data()), answer.size()};
        msghdr r{};
        r.msg_name = &from;
        // recvmsg has set msg_namelen to the real length of the sender's address, and the reply
        // goes back to exactly that address.
        r.msg_namelen = m.msg_namelen;
        r.msg_iov = &out;
        r.msg_iovlen = 1;
        alignas(cmsghdr) char source[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        // The socket is bound to every address, so the kernel would otherwise pick the source
        // address by route. ipi_spec_dst sets it to the LAN server's own address; discover files
        // an answer under the address it came from.
        if (!scope.any) {
            r.msg_control = source;
            r.msg_controllen = sizeof source;
            cmsghdr* c = CMSG_FIRSTHDR(&r);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo pi{};
            pi.ipi_spec_dst = scope.address;
            std::memcpy(CMSG_DATA(c), &pi, sizeof pi);
        }
        ::sendmsg(fd, &r, 0);
    }
}

}  // namespace

// A variable that is set but empty counts as not set. The host is taken as text here and is
// checked only when start_server tries to bind it.
LanOptions options_from_environment() {
    LanOptions o;
    if (const char* h = std::getenv("VELDORA_LAN_ADDRESS"); h && *h) o.host = h;
    o.port = env_port("VELDORA_LAN_PORT", PORT);
    o.find_port = env_port("VELDORA_FIND_PORT", DISCOVERY_PORT);
    return o;
}

Office::Office(web::App& app, LanOptions options) : app_(app), options_(std::move(options)) {}

// The application stops it first (App::at_close); this only catches an
// Office whose application never ran that.
Office::~Office() {
    // stop_server locks state_mu_ itself, so the test runs in its own block and gives the mutex
    // back first.
    bool running;
    {
        std::lock_guard lock(state_mu_);
        running = server_ || responder_.joinable();
    }
    if (running) stop_server();
}

// Returns {true, ""} on success, also when sharing already runs, and {false, text for the user}
// when the server cannot start. Failing to start discovery is not a failure: sharing goes on
// without it. Nothing is stored in the members until the server has started, so the early returns
// leave the Office as it was.
std::pair<bool, std::string> Office::start_server() {
    std::lock_guard turn(start_stop_mu_);
    {
        std::lock_guard lock(state_mu_);
        if (server_) {
            app_.settings().MULTIPC_SERVING = true;
            return {true, ""};
        }
    }
    auto in_use = [&](const std::string& error) {
        return "Port " + std::to_string(options_.port) +
               " is already in use on this PC, so the Main PC cannot start. Close the other program using it and try "
               "again. (" + error + ")";
    };
    // The trial bind separates an address this computer does not have from a port that is taken,
    // because the two need different advice.
    if (auto problem = bind_problem(options_.host, options_.port); !problem.text.empty()) {
        if (!problem.address) return {false, in_use(problem.text)};
        return {false, "The address " + options_.host +
                           " is not available on this PC, so the Main PC cannot start. Check the address set in "
                           "VELDORA_LAN_ADDRESS, or remove it to share on every network of this PC. (" +
                           problem.text + ")"};
    }
    auto server = std::make_unique<web::Server>(app_);
    int port = 0;
    try {
        port = server->start(options_.host, options_.port);
    } catch (const std::exception& e) {
        return {false, in_use(e.what())};
    }
    // From here on the port that start returned is used, not the one asked for, in the allowed
    // hosts, the discovery answer and bound_port_.
    allow_hosts(port, true);

    int udp = -1, wake = -1;
    FindScope scope = find_scope(options_.host);
    if (options_.find_port > 0) {
        udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Bound to every address, so that broadcasts reach it; the scope
        // keeps the answers to the LAN server's own address.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(options_.find_port));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        int yes = 1;
        // Without IP_PKTINFO asked_here could not tell where a question was sent, so failing to
        // set it counts like a failed bind: both descriptors are closed and set to -1, which below
        // means no responder thread.
        if (udp < 0 || wake < 0 || ::setsockopt(udp, IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes) != 0 ||
            ::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (udp >= 0) ::close(udp);
            if (wake >= 0) ::close(wake);
            udp = wake = -1;
            log::warning("multipc", "Multi-PC: the auto-find helper could not start; PCs can still type the IP address.");
        }
    }
    {
        std::lock_guard lock(state_mu_);
        server_ = std::move(server);
        bound_ = options_.host;
        bound_port_ = port;
        udp_ = udp;
        wake_ = wake;
        app_.settings().MULTIPC_SERVING = true;
        if (udp >= 0) {
            // The thread gets copies of the descriptors, the answer and the scope, so it touches
            // no member and needs no lock. The answer is built once, so a computer name changed
            // later is sent only after sharing is stopped and started again.
            responder_ = std::thread(
                [udp, wake, answer = discovery_answer(port), scope] { answer_discovery(udp, wake, answer, scope); });
            pthread_setname_np(responder_.native_handle(), "multi-pc-find");
        }
    }
    log::info("multipc", "Multi-PC: Main PC is sharing on the office network, port " + std::to_string(port));
    return {true, ""};
}

// Can be called when nothing runs: the moved-out server is then null, the thread not joinable and
// the descriptors -1, so each step below is skipped.
void Office::stop_server() {
    std::lock_guard turn(start_stop_mu_);
    std::unique_ptr<web::Server> server;
    std::thread responder;
    int udp, wake, port;
    {
        // Everything is moved out under the lock and shut down after it is released. Request
        // threads take state_mu_ in note_client and see; holding it while the server stops would
        // make them wait on each other. Clearing MULTIPC_SERVING first also lets requests waiting
        // in take_write_turn give up. seen_ and told_ are kept.
        std::lock_guard lock(state_mu_);
        server = std::move(server_);
        responder = std::move(responder_);
        udp = udp_;
        wake = wake_;
        port = bound_port_;
        udp_ = wake_ = -1;
        bound_.clear();
        bound_port_ = 0;
        clients_.clear();
        app_.settings().MULTIPC_SERVING = false;
    }
    if (wake >= 0) {
        uint64_t one = 1;
        ssize_t n = ::write(wake, &one, sizeof one);
        (void)n;
    }
    // The descriptors are closed only after the thread has ended; closed earlier, their numbers
    // could be reused for something else while it still polls them.
    if (responder.joinable()) responder.join();
    if (udp >= 0) ::close(udp);
    if (wake >= 0) ::close(wake);
    if (server) {
        // An exception from stop is swallowed so that the allowed hosts are still taken back.
        try {
            server->stop(std::chrono::seconds(5));
        } catch (...) {
        }
        allow_hosts(port, false);
    }
}

// Requests to the LAN server name this computer by one of its addresses or
// its name; any other Host (a web page that reached the port under a name of
// its own) is refused by the server.
void Office::allow_hosts(int port, bool add) {
    // Taken exclusively because the list of hosts belongs to the settings, which request threads
    // read. The same lock covers allowed_, the record of what was added here.
    std::unique_lock lock(app_.settings().mutex);
    auto& hosts = app_.settings().ALLOWED_HOSTS;
    if (!add) {
        // Erases one entry for each one added. If the settings already held the same host, adding
        // made a second copy and removing takes one away, so the configured entry survives.
        for (const auto& h : allowed_) {
            auto it = std::find(hosts.begin(), hosts.end(), h);
            if (it != hosts.end()) hosts.erase(it);
        }
        allowed_.clear();
        return;
    }
    std::vector<std::string> names;
    for (const auto& a : platform::network_adapters()) names.push_back(a.ip);
    // One byte less than the buffer is offered, so the zeroed last byte ends the text even when
    // the system cuts off a long name.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0]) {
        names.push_back(web::lower(host));
        names.push_back(web::lower(host) + ".local");
    }
    for (const auto& n : names) {
        std::string h = n + ":" + std::to_string(port);
        // Skips names already added, for example an address listed twice, so that additions and
        // removals stay in balance.
        if (std::find(allowed_.begin(), allowed_.end(), h) != allowed_.end()) continue;
        allowed_.push_back(h);
        hosts.push_back(h);
    }
}

bool Office::serving() const { return app_.settings().MULTIPC_SERVING.load(); }

// While sharing this is the port really bound; otherwise it is the configured port, the one a
// start would ask for.
int Office::lan_port() const {
    std::lock_guard lock(state_mu_);
    return server_ ? bound_port_ : options_.port;
}

// Empty while not sharing. It is the configured host, so it can also be the wildcard address
// rather than one of this computer's.
std::string Office::bound_address() const {
    std::lock_guard lock(state_mu_);
    return bound_;
}

// The key is the pair of address and name, so a computer heard from again only gets a newer time,
// while the same name at two addresses makes two entries.
void Office::note_client(const std::string& address, const std::string& name) {
    std::lock_guard lock(state_mu_);
    clients_[{address, name}] = security::now();
}

// The set merges a name seen at several addresses and sorts the list. Entries older than
// CLIENT_SEEN_SECONDS are skipped, not erased.
std::vector<std::string> Office::connected_pcs() const {
    std::set<std::string> names;
    double now = security::now();
    {
        std::lock_guard lock(state_mu_);
        for (const auto& [key, at] : clients_)
            if (now - at < CLIENT_SEEN_SECONDS) names.insert(key.second);
    }
    return {names.begin(), names.end()};
}

void Office::see(const std::string& id, const std::string& ip) {
    std::lock_guard lock(state_mu_);
    seen_[id] = Seen{ip, security::now()};
}

// Returns a copy, because the map may change as soon as the lock is released.
std::optional<Office::Seen> Office::seen(const std::string& id) const {
    std::lock_guard lock(state_mu_);
    auto it = seen_.find(id);
    if (it == seen_.end()) return std::nullopt;
    return it->second;
}

// Drops the told mark too, so the next tell_once for this id returns true again.
void Office::forget(const std::string& id) {
    std::lock_guard lock(state_mu_);
    seen_.erase(id);
    told_.erase(id);
}

// insert reports whether the id was new, so test and mark are one step: of several requests
// arriving together for one id, exactly one gets true.
bool Office::tell_once(const std::string& id) {
    std::lock_guard lock(state_mu_);
    return told_.insert(id).second;
}

void Office::untell(const std::string& id) {
    std::lock_guard lock(state_mu_);
    told_.erase(id);
}

// Seconds left before another code may be tried, 0 when there is no wait. The time runs from the
// first wrong code of the series, not the last. The fraction is cut off, so half a second left
// already gives 0. The count is one for the whole Office, not one per computer.
int Office::codes_wait() const {
    double now = security::now();
    std::lock_guard lock(state_mu_);
    if (wrong_codes_ < PC_WRONG_CODES) return 0;
    double left = WRONG_CODE_SECONDS - (now - first_wrong_);
    return left > 0 ? int(left) : 0;
}

void Office::count_wrong_code() {
    double now = security::now();
    std::lock_guard lock(state_mu_);
    // A wrong code after the window has passed starts a new series with a count of 1. Without this
    // the old count would block again at once.
    if (wrong_codes_ == 0 || now - first_wrong_ > WRONG_CODE_SECONDS) {
        wrong_codes_ = 0;
        first_wrong_ = now;
    }
    ++wrong_codes_;
}

// On `taken` the caller holds write_lock_ and must call end_write_turn; on `not_needed` and
// `timed_out` it holds nothing and must not.
Office::Turn Office::take_write_turn() {
    if (!serving()) return Turn::not_needed;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.write_wait_ms);
    for (;;) {
        auto left = deadline - std::chrono::steady_clock::now();
        // Waits in slices of at most 100 ms so that a stop of sharing is noticed soon: a limit of
        // 250 ms becomes about 100, 100 and 50. A negative rest becomes zero, so even a limit of 0
        // gets one try.
        auto slice = std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100));
        if (slice.count() < 0) slice = slice.zero();
        if (write_lock_.try_lock_for(slice)) return Turn::taken;
        // Sharing stopped meanwhile (the owner's own window, the quit): no
        // turn is needed any more, and the LAN server's stop is not kept
        // waiting for a request that waits here.
        if (!serving()) return Turn::not_needed;
        if (std::chrono::steady_clock::now() >= deadline) return Turn::timed_out;
    }
}

// To be called once for each Turn::taken, on the thread that got it, as the standard mutexes
// require of unlock.
void Office::end_write_turn() { write_lock_.unlock(); }

std::vector<std::string> lan_addresses() {
    std::vector<std::string> out;
    for (const auto& ip : office_addresses())
        if (!is_loopback(ip)) out.push_back(ip);
    return out;
}

std::string discovery_answer(int port) {
    return nlohmann::ordered_json{{"app", "VELDORA"}, {"name", this_pc_name()}, {"port", port}}.dump();
}

// Reads a datagram that any device may have sent, so every field is checked. Parsing runs without
// exceptions; broken JSON gives a value that is not an object and is refused like any other wrong
// shape. `from` becomes the address, whatever the datagram says.
std::optional<FoundPc> read_answer(const std::string& datagram, const std::string& from) {
    auto j = nlohmann::json::parse(datagram, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto app = j.find("app");
    if (app == j.end() || !app->is_string() || app->get<std::string>() != "VELDORA") return std::nullopt;
    FoundPc pc;
    pc.ip = from;
    // A missing port leaves the default of FoundPc. A port sent as text must be 1 to 5 digits, so
    // "8080" is read as 8080 and stoi cannot overflow; an empty text, a sign or any other type
    // refuses the whole answer.
    if (auto p = j.find("port"); p != j.end()) {
        if (p->is_number_integer())
            pc.port = p->get<int>();
        else if (p->is_string() && !p->get<std::string>().empty() &&
                 std::all_of(p->get_ref<const std::string&>().begin(), p->get_ref<const std::string&>().end(),
                             [](char c) { return c >= '0' && c <= '9'; }) &&
                 p->get<std::string>().size() < 6)
            pc.port = std::stoi(p->get<std::string>());
        else
            return std::nullopt;
    }
    std::string name;
    if (auto n = j.find("name"); n != j.end() && n->is_string()) name = clean_pc_name(n->get<std::string>());
    pc.name = name.empty() ? from : name;
    return pc;
}

// Blocks the caller for the full find_seconds, as more than one computer may answer. Returns an
// empty list when discovery is off or no socket can be opened.
std::vector<FoundPc> Office::discover() const {
    if (options_.find_port <= 0) return {};
    std::vector<std::string> own = lan_addresses();
    std::vector<std::string> targets = options_.find_targets;
    if (targets.empty()) {
        targets = {"255.255.255.255", "127.0.0.1"};
        for (const auto& ip : own)
            if (auto dot = ip.rfind('.'); dot != std::string::npos) targets.push_back(ip.substr(0, dot) + ".255");
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    // recvfrom gives up after 250 ms, so the loop can look at the clock again and ends at most
    // about that long after the deadline.
    timeval tv{0, 250000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (const auto& t : targets) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(options_.find_port));
        if (::inet_pton(AF_INET, t.c_str(), &to.sin_addr) != 1) continue;
        ::sendto(fd, DISCOVER_MESSAGE.data(), DISCOVER_MESSAGE.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    std::map<std::string, FoundPc> found;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(options_.find_seconds * 1000));
    while (std::chrono::steady_clock::now() < end) {
        char buf[1024];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t got = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        char ip[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
        std::string sender = ip;
        // This computer answering itself is filed under its own office address.
        if (is_loopback(sender) && !own.empty()) sender = own.front();
        if (auto pc = read_answer(std::string(buf, size_t(got)), sender)) {
            if (pc->name == ip) pc->name = sender;
            found[sender] = *pc;
        }
    }
    ::close(fd);
    std::vector<FoundPc> out;
    for (auto& [ip, pc] : found) out.push_back(pc);
    return out;
}

// Null when no Office is registered with the application; office below is for callers that cannot
// go on without one and throws instead.
Office* find_office(const web::App& app) { return app.settings().services.find<Office>(); }

Office& office(web::App& app) {
    if (auto* o = find_office(app)) return *o;
    throw std::logic_error("the office network is not registered");
}

}  // namespace vl::network
