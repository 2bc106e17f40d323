/*
 * Gives tests two live HTTP peers: a child process started with fork and exec, and an httplib
 * server on a thread of the test itself. The child's stdout and stderr go to a file, which the
 * constructor polls until its first line gives the address; output() reads the same file later.
 * The scripted peer's handlers and the test thread share the reply, the request log and the
 * stopping flag under one mutex. Each destructor ends its peer and waits for it, for the child or
 * for the thread.
 */
#include "tests/support/cloud_standin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/auth/security.h"

namespace vl::test {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

fs::path standin_executable() {
    const char* dir = std::getenv("VELDORA_TEST_BINARY_DIR");
    // A variable that is set but empty counts as unset, so the compiled-in folder is used.
    fs::path base = (dir && *dir) ? fs::path(dir) : fs::path(VELDORA_BINARY_DIR);
    return base / "veldora-cloud";
}

CloudStandin::CloudStandin(std::string token, fs::path data_dir) : token_(std::move(token)) {
    // Needed even when data_dir is given, because the child's output file lives here.
    own_dir_ = std::make_unique<TempDir>();
    data_dir_ = data_dir.empty() ? own_dir_->path() / "cloud" : data_dir;
    out_file_ = own_dir_->path() / "standin.out";
    fs::path exe = standin_executable();
    if (!fs::exists(exe)) throw std::runtime_error("build the veldora-cloud target first: " + exe.string());

    // With port 0 the real port is known just from the address the child prints.
    std::vector<std::string> args{exe.string(), "--port", "0", "--data", data_dir_.string()};
    if (!token_.empty()) {
        args.push_back("--token");
        args.push_back(token_);
    }
    // These pointers lead into the strings of args, so args must stay unchanged until the exec.
    // The null at the end is how execve finds the end of the list; envp follows the same rule.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The child's environment without CLOUD_APP_TOKEN, so only --token decides.
    std::vector<std::string> env_copy;
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("CLOUD_APP_TOKEN=", 0) != 0) env_copy.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Built before the fork, so the child has the path ready and need not allocate.
    std::string out = out_file_.string();
    pid_t parent = ::getpid();

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive a crashed test
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that case.
        if (::getppid() != parent) ::_exit(127);
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            ::close(fd);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = read_text(out_file_);
        auto nl = text.find('\n');
        // The address is taken once its newline has arrived, so a half-written line is not used.
        if (nl != std::string::npos) {
            url_ = text.substr(0, nl);
            if (url_.rfind("http://127.0.0.1:", 0) != 0) {
                // A constructor that throws gets no destructor call, so the child must be ended
                // here.
                stop();
                throw std::runtime_error("the stand-in did not start: " + text);
            }
            return;
        }
        int status = 0;
        // WNOHANG returns at once; getting pid_ back means the child has ended and is already
        // reaped, so no later wait may be made for it.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the stand-in exited: " + read_text(out_file_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    throw std::runtime_error("the stand-in did not print its address in time");
}

CloudStandin::~CloudStandin() { stop(); }

int CloudStandin::stop() {
    // After the first stop pid_ is -1, so the destructor does nothing when a test has already
    // called this.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal gives 128 plus its number, as in a shell: SIGTERM is 15, so 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<nlohmann::json> CloudStandin::outbox_messages() const {
    std::vector<fs::path> files;
    std::error_code ec;
    // With an error code passed in, an outbox folder that does not exist yet gives an empty list
    // instead of an exception.
    for (const auto& e : fs::directory_iterator(outbox(), ec))
        if (e.path().extension() == ".json") files.push_back(e.path());
    // Directory order is unspecified; "oldest first" rests on file names that sort by age.
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> out;
    for (const auto& f : files) out.push_back(nlohmann::json::parse(read_text(f)));
    return out;
}

std::string CloudStandin::output() const { return read_text(out_file_); }

bool ScriptedPeer::Seen::has_header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return true;
    return false;
}

std::string ScriptedPeer::Seen::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (lower(k) == lower(name)) return v;
    return {};
}

struct ScriptedPeer::Impl {
    httplib::Server server;
    std::thread thread;
    std::string host;
    int port = 0;
    // Guards stopping, reply and seen. host and port are set before the server thread starts, so
    // they are read without it.
    mutable std::mutex mu;
    std::condition_variable cv;
    bool stopping = false;
    Reply reply;
    std::vector<Seen> seen;
};

ScriptedPeer::ScriptedPeer(const std::string& host) : impl_(std::make_unique<Impl>()) {
    impl_->host = host;
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        Reply r;
        {
            std::lock_guard<std::mutex> lock(impl_->mu);
            Seen s{req.method, req.path, req.body, {}};
            for (const auto& [k, v] : req.headers) s.headers.emplace(k, v);
            impl_->seen.push_back(std::move(s));
            // The reply is copied under the lock, so a set_reply during the delay affects later
            // requests and not this one.
            r = impl_->reply;
        }
        if (r.delay.count()) {
            // A slow answer that ends early when the peer is torn down.
            std::unique_lock<std::mutex> lock(impl_->mu);
            // The wait releases the mutex, so other requests, set_reply and seen() go on
            // meanwhile. The predicate ignores spurious wake-ups.
            impl_->cv.wait_for(lock, r.delay, [this] { return impl_->stopping; });
        }
        res.status = r.status;
        res.set_content(r.body, r.content_type.c_str());
    };
    const char* any = R"(/.*)";
    impl_->server.Get(any, handler);
    impl_->server.Post(any, handler);
    impl_->server.Put(any, handler);
    impl_->server.Delete(any, handler);
    // Binding apart from listening makes the port known before the thread starts.
    impl_->port = impl_->server.bind_to_any_port(host);
    if (impl_->port <= 0) throw std::runtime_error("cannot bind " + host);
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    while (!impl_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ScriptedPeer::~ScriptedPeer() {
    {
        // Set under the mutex so that a handler about to wait cannot miss the wake-up. This comes
        // before the join, which would otherwise last as long as a pending delay.
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->cv.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void ScriptedPeer::set_reply(Reply reply) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->reply = std::move(reply);
}

std::vector<ScriptedPeer::Seen> ScriptedPeer::seen() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->seen;
}

std::string ScriptedPeer::url() const { return "http://" + impl_->host + ":" + std::to_string(impl_->port); }
int ScriptedPeer::port() const { return impl_->port; }

int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the choice back.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

std::string quick_hash(const std::string& password, const std::string& salt_hex) {
    unsigned char salt[16];
    // Two hex digits make one byte, so "0011..." starts with 0x00, 0x11. salt_hex must hold 32
    // digits; stoi or substr throws when it runs out early.
    for (int i = 0; i < 16; ++i) salt[i] = (unsigned char)std::stoi(salt_hex.substr(i * 2, 2), nullptr, 16);
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt, 16, 1000, EVP_sha256(), 32, out);
    // The count written here must equal the one given to PBKDF2 above, or the hash cannot be
    // checked.
    return "pbkdf2$1000$" + salt_hex + "$" + security::to_hex(out, 32);
}

}  // namespace vl::test
