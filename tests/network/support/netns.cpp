/*
 * Gives network tests interfaces and addresses of their own, built from Linux network namespaces
 * with the ip command. A test either moves its own thread into one private namespace, or has two
 * named namespaces joined by a veth pair and runs functions inside one of them. Both ways chain ip
 * commands that stop at the first failure and keep its text as the reason, so a caller can learn
 * why the setup is not available. The UDP helper works in whichever namespace its calling thread
 * is in at that moment.
 */
#include "tests/network/support/netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>

extern char** environ;

namespace vl::test {

namespace fs = std::filesystem;

// Runs a program without a shell and returns true only if it started and exited with status 0;
// death by a signal counts as failure. The output goes to a temporary file rather than a pipe, so
// a child that writes a lot cannot block while the parent sits in waitpid.
bool run_command(const std::vector<std::string>& argv, std::string* output) {
    char tmpl[] = "/tmp/vl-netns-XXXXXX";
    int out = ::mkstemp(tmpl);
    if (out < 0) return false;
    // The pointers borrow from the strings in argv, which outlive the call, and the list must end
    // in a null pointer.
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as input, a command that asks a question gets end of file instead of hanging
    // the test.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    pid_t pid = -1;
    // The result is an error number, 0 on success; pid is meaningful only then, hence the check
    // before waitpid.
    int rc = ::posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = -1;
    if (rc == 0) ::waitpid(pid, &status, 0);
    ::close(out);
    if (output) {
        // Opening the file again by name reads from its start, and it has to happen before the
        // unlink.
        std::ifstream in(tmpl);
        *output = std::string(std::istreambuf_iterator<char>(in), {});
    }
    ::unlink(tmpl);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends one datagram and returns the first answer that comes within wait_ms. Silence and a failed
// socket both give an empty string, and from is written only when an answer with content arrived.
// Broadcast is switched on because the kernel otherwise refuses to send to a broadcast address.
std::string ask_udp(const std::string& address, int port, const std::string& message, int wait_ms, std::string* from) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    ::sendto(fd, message.data(), message.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    std::string out;
    if (::poll(&p, 1, wait_ms) == 1) {
        // An answer longer than 1024 bytes is cut to that length.
        char buf[1024];
        sockaddr_in sender{};
        socklen_t len = sizeof sender;
        ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&sender), &len);
        if (n > 0) out.assign(buf, size_t(n));
        char ip[INET_ADDRSTRLEN] = {};
        if (n > 0 && from && ::inet_ntop(AF_INET, &sender.sin_addr, ip, sizeof ip)) *from = ip;
    }
    ::close(fd);
    return out;
}

namespace {

// On failure why receives the whole command and its output, as in "ip link set lo up: ..."; on
// success it is left untouched.
bool ip(const std::vector<std::string>& args, std::string* why) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    if (run_command(argv, &out)) return true;
    if (why) {
        *why = "ip";
        for (const auto& s : args) *why += " " + s;
        *why += ": " + out;
    }
    return false;
}

}  // namespace

// The work happens once per process, and later calls return the stored result and reason. unshare
// moves only the calling thread, and threads it starts afterwards inherit the namespace, so call
// this before starting those that need it.
bool PrivateNetwork::enter(std::string* why) {
    static std::once_flag once;
    static bool ok = false;
    static std::string reason;
    std::call_once(once, [] {
        if (::unshare(CLONE_NEWNET) != 0) {
            reason = std::string("no network namespace of our own: ") + std::strerror(errno);
            return;
        }
        // The commands run as children of this thread and so inside the new namespace.
        // A veth pair with both ends here: the addresses live on one end (a
        // dummy interface would do, where the kernel has that driver).
        ok = ip({"link", "set", "lo", "up"}, &reason) &&
             ip({"link", "add", "vlt0", "type", "veth", "peer", "name", "vlt1"}, &reason);
        std::vector<std::string> addresses = {"10.71.0.1/24", "10.71.0.2/24",  "10.71.0.3/24",
                                              "10.71.0.4/24", "100.64.7.7/24", "11.0.0.7/24"};
        for (const char* a : kGuessers) addresses.push_back(std::string(a) + "/24");
        // Once ok is false no further command runs, so reason keeps the first failure.
        for (const auto& a : addresses) ok = ok && ip({"addr", "add", a, "dev", "vlt0"}, &reason);
        // Both ends must be up, because a veth end has no carrier while its peer is down.
        ok = ok && ip({"link", "set", "vlt1", "up"}, &reason) && ip({"link", "set", "vlt0", "up"}, &reason);
    });
    if (why) *why = reason;
    return ok;
}

namespace {

// Namespaces of test processes that are gone: what a killed run left behind.
void remove_stale() {
    // With an error code, a missing /run/netns gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/run/netns", ec)) {
        std::string name = e.path().filename();
        if (name.rfind("vln", 0) != 0) continue;
        std::string digits;
        // The process id is read back out of the name: "vln1234a" gives 1234.
        for (size_t i = 3; i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])); ++i) digits += name[i];
        if (digits.empty()) continue;
        pid_t pid = pid_t(std::stol(digits));
        // Signal 0 only probes. ESRCH alone proves that the process is gone; a refusal such as
        // EPERM means it still exists, so its namespace stays.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        ip({"netns", "delete", name}, nullptr);
    }
}

}  // namespace

TwoComputers::TwoComputers() {
    remove_stale();
    // The process id keeps test runs going on at the same time apart, and lets remove_stale tell
    // whose namespace it is.
    std::string p = std::to_string(::getpid());
    a_ = "vln" + p + "a";
    b_ = "vln" + p + "b";
    std::string va = a_ + "0", vb = b_ + "0";
    // Order matters: the pair is created here, each end is moved, and only then does it get
    // addresses, since an interface loses them when it changes namespace. Both sides share
    // 10.72.0.x and 11.0.0.x, so they reach each other directly without routes.
    ready_ = ip({"netns", "add", a_}, &why_) && ip({"netns", "add", b_}, &why_) &&
             ip({"link", "add", va, "type", "veth", "peer", "name", vb}, &why_) &&
             ip({"link", "set", va, "netns", a_}, &why_) && ip({"link", "set", vb, "netns", b_}, &why_) &&
             ip({"-n", a_, "addr", "add", "10.72.0.1/24", "dev", va}, &why_) &&
             ip({"-n", a_, "addr", "add", "11.0.0.1/24", "dev", va}, &why_) &&
             ip({"-n", b_, "addr", "add", "10.72.0.2/24", "dev", vb}, &why_) &&
             ip({"-n", b_, "addr", "add", "10.72.0.3/24", "dev", vb}, &why_) &&
             ip({"-n", b_, "addr", "add", "11.0.0.2/24", "dev", vb}, &why_) &&
             ip({"-n", a_, "link", "set", "lo", "up"}, &why_) && ip({"-n", b_, "link", "set", "lo", "up"}, &why_) &&
             ip({"-n", a_, "link", "set", va, "up"}, &why_) && ip({"-n", b_, "link", "set", vb, "up"}, &why_);
    if (!ready_) why_ = "network namespaces cannot be made here (" + why_ + ")";
}

// Runs after a failed setup too, so half-built namespaces are removed; errors are ignored because
// either one may not exist.
TwoComputers::~TwoComputers() {
    // Deleting a namespace removes its end of the veth pair, and with it the other end.
    ip({"netns", "delete", a_}, nullptr);
    ip({"netns", "delete", b_}, nullptr);
}

// setns changes only the thread that calls it, so a short-lived thread makes the switch and the
// caller stays where it was. The join makes it fine for fn to use the caller's locals by
// reference.
void TwoComputers::in(const std::string& ns, const std::function<void()>& fn) {
    std::exception_ptr failure;
    std::thread t([&] {
        int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            if (fd >= 0) ::close(fd);
            failure = std::make_exception_ptr(std::runtime_error("cannot enter the namespace " + ns));
            return;
        }
        ::close(fd);
        try {
            fn();
        } catch (...) {
            // An exception leaving a thread function would end the process, so it is carried over
            // and thrown again in the caller after the join.
            failure = std::current_exception();
        }
    });
    t.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vl::test
