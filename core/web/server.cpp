#include "core/web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include "core/base/log.h"
#include "core/web/app_internal.h"
#include "core/web/kept_to_exit.h"
#include "core/web/request_impl.h"
#include "core/web/util.h"

namespace vl::web {

namespace {

using Clock = std::chrono::steady_clock;

// A request head larger than this is refused (431).
constexpr size_t kMaxHeadBytes = 1024 * 1024;
// What all connections still sending their heads may hold together; past it
// the one holding most is refused.
constexpr size_t kMaxWaitingHeadBytes = 64 * 1024 * 1024;
// How long a worker waits for the next request on a kept-alive connection
// before handing it to the watching thread.
constexpr auto kQuickWait = std::chrono::milliseconds(5);
// Workers started with the server; the rest of the pool starts as requests
// find every worker busy (a thread takes about a millisecond to make, and a
// program start should not wait for sixty of them).
constexpr int kFirstWorkers = 4;
// Bytes read from one socket in one go.
constexpr size_t kReadChunk = 16 * 1024;
// What the watching thread reads from one connection before turning to the others.
constexpr size_t kReadBudget = 1024 * 1024;
// A connection closed after an answer keeps being read (and the bytes
// dropped) this long, so that a client still sending gets the answer rather
// than a reset.
constexpr auto kLingerTime = std::chrono::seconds(5);

// Memory given back. glibc gives a thread that allocates while another does
// an arena of its own, up to eight per core, and keeps each arena's peak for
// later: with a pool of workers, a few large pages (a year's ledger, a PDF)
// left the program holding most of a gigabyte it no longer used. The threads
// share eight arenas (a long PDF's reading, laying-out and drawing threads
// then seldom wait on each other's arena lock, as they did on four), and
// after an answer that was large to make or to send the free memory of every
// arena goes back to the system; a trim costs a few milliseconds, small
// beside such a page.
constexpr int kMallocArenas = 8;
constexpr size_t kLargeAnswerBytes = 2 * 1024 * 1024;
constexpr std::chrono::milliseconds kLargeWork{100};  // processor time of the worker for one request

std::chrono::nanoseconds thread_cpu_time() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// One client connection, from accept to close (the socket closes with it).
struct Conn {
    int fd = -1;
    std::string buf;  // received and not yet consumed, from pos on
    size_t pos = 0;
    int served = 0;
    // What it waits for while it is not with a worker.
    enum class State { Head, Idle, Linger } state = State::Head;
    Clock::time_point deadline;  // of that wait; for Head also the head's deadline with a worker
    uint64_t seq = 0;            // order of entering the wait
    std::string remote_ip, local_ip;
    int remote_port = -1, local_port = -1;

    ~Conn() {
        if (fd >= 0) ::close(fd);
    }
    size_t avail() const { return buf.size() - pos; }
    void compact() {
        if (pos == 0) return;
        buf.erase(0, pos);
        pos = 0;
    }
    // Whether the blank line ending a request head has arrived; `since`: the
    // buffer's size at the last look (only what came after it is searched).
    bool head_complete(size_t since = 0) const {
        std::string_view v(buf);
        v.remove_prefix(std::max(pos, since > 3 ? since - 3 : 0));
        return v.find("\r\n\r\n") != std::string_view::npos || v.find("\n\n") != std::string_view::npos;
    }
};

// The request a worker thread is serving, for the parts that need its timing.
struct Exchange {
    Clock::time_point head_deadline;
    bool body = false;  // the body phase began (the pipeline has the request)
    Clock::time_point body_start;
    uint64_t body_bytes = 0;
    bool timed_out = false;
    bool close_after = false;  // the answer ends the connection
    bool large_answer = false;  // a body or file past kLargeAnswerBytes
};

thread_local Exchange* t_exchange = nullptr;

void address_of(const sockaddr_storage& ss, std::string& ip, int& port) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ss.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
        ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
        port = ntohs(a.sin_port);
    } else if (ss.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
        ::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
        port = ntohs(a.sin6_port);
    }
    ip = buf;
}

int wait_ms(Clock::duration d) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    return int(std::clamp<int64_t>(ms, 0, 60'000));
}

// Waits for `events` on the socket; 1 when ready, 0 on timeout (or a signal), -1 on error.
int poll_for(int fd, short events, Clock::duration d) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, wait_ms(d));
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) return -1;
    return r;
}

// A short answer of the transport's own, sent without waiting.
void send_status(int fd, int code) {
    std::string text = std::string("HTTP/1.1 ") + std::to_string(code) + " " + status_text(code) +
                       "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;
}

// httplib's server with connections handed to Server::Impl instead of served
// on its own thread pool.
class Transport : public httplib::Server {
public:
    std::function<void(int)> on_accept;
    bool serve_one(httplib::Stream& strm, bool last, bool& closed) {
        return process_request(strm, last, closed, nullptr);
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        on_accept(sock);
        return true;
    }
};

// Runs the accept hand-over on the listening thread itself: it only passes
// the socket on.
class InlineQueue : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

// Streams a file in pieces from disk.
void stream_file(httplib::Response& hres, const std::filesystem::path& path, const std::string& ctype) {
    auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    if (!*in || ec) {
        hres.status = 404;
        hres.set_content("Not Found", "text/plain; charset=utf-8");
        return;
    }
    hres.set_content_provider(size_t(size), ctype, [in](size_t offset, size_t length, httplib::DataSink& sink) {
        std::vector<char> buf(std::min<size_t>(length, 256 * 1024));
        in->seekg(std::streamoff(offset));
        in->read(buf.data(), std::streamsize(buf.size()));
        auto got = size_t(in->gcount());
        if (got == 0) return false;
        return sink.write(buf.data(), got);
    });
}

}  // namespace

struct Server::Impl {
    Impl(App& a, ServerOptions o) : app(a), opt(o) {}
    ~Impl() {
        if (ep >= 0) ::close(ep);
        if (wake >= 0) ::close(wake);
    }
    App& app;
    ServerOptions opt;
    std::unique_ptr<Transport> svr;
    std::thread listener;
    std::shared_ptr<std::promise<void>> listen_done;
    int port = 0;
    bool started = false;
    std::string own_hosts[2];

    // The watching thread and the connections handed to it.
    int ep = -1, wake = -1;
    std::thread gate;
    std::mutex gate_mu;
    std::vector<std::unique_ptr<Conn>> inbox;
    bool gate_stopping = false;
    uint64_t next_seq = 0;

    // The workers and the connections with a whole request head.
    std::mutex work_mu;
    std::condition_variable work_cv, workers_idle;
    std::deque<std::unique_ptr<Conn>> jobs;
    bool work_stopping = false;
    int workers_running = 0;  // started and not yet ended
    int idle_workers = 0;     // waiting for a connection
    int max_workers = 0;
    std::vector<std::thread> workers;  // grown by the watching thread only once serving
    std::atomic<int> body_waiters{0};
    std::atomic<bool> stopping{false};

    void admit(int fd);
    void park(std::unique_ptr<Conn> c);
    void dispatch(std::unique_ptr<Conn> c);
    bool add_worker();
    void linger(std::unique_ptr<Conn> c);
    void gate_loop();
    void worker_loop();
    void serve_connection(std::unique_ptr<Conn> c);
    bool host_allowed(const std::string& host) const;
    void serve(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader);

    std::chrono::seconds header_timeout() const {
        return std::chrono::seconds(std::max(1, opt.header_timeout_seconds));
    }
};

namespace {

// A connection as httplib reads and writes it: the bytes the watching thread
// already read first, then the socket, every wait bounded by the deadline of
// the part of the request being read.
class ConnStream : public httplib::Stream {
public:
    ConnStream(Server::Impl& impl, Conn& c, Exchange& ex) : impl_(impl), c_(c), ex_(ex) {}

    bool broken = false;  // the socket failed or a write timed out
    bool eof = false;     // the client closed its side

    bool is_readable() const override {
        return c_.avail() > 0 || poll_for(c_.fd, POLLIN, std::chrono::seconds(impl_.opt.read_timeout_seconds)) > 0;
    }
    bool is_writable() const override {
        return poll_for(c_.fd, POLLOUT, std::chrono::seconds(impl_.opt.write_timeout_seconds)) > 0;
    }

    ssize_t read(char* ptr, size_t size) override {
        // What was written goes out before waiting for the client (an interim
        // "100 Continue" must reach it before it sends the body).
        if (!pending_.empty() && !flush()) return -1;
        if (c_.avail() == 0 && !fill()) return eof ? 0 : -1;
        size_t n = std::min(size, c_.avail());
        std::memcpy(ptr, c_.buf.data() + c_.pos, n);
        c_.pos += n;
        if (ex_.body) ex_.body_bytes += n;
        return ssize_t(n);
    }

    // Writes are gathered and sent together: the status line and headers
    // and a page's body leave in one send (one packet with TCP_NODELAY)
    // instead of two. The owner calls flush() when the answer is complete.
    ssize_t write(const char* ptr, size_t size) override {
        if (broken) return -1;
        if (pending_.size() + size <= kWriteGather) {
            pending_.append(ptr, size);
            return ssize_t(size);
        }
        if (!flush()) return -1;
        if (size <= kWriteGather) {
            pending_.append(ptr, size);
            return ssize_t(size);
        }
        return send_all(ptr, size) ? ssize_t(size) : -1;
    }

    // Sends what was gathered; false when the connection failed.
    bool flush() {
        if (pending_.empty()) return !broken;
        bool ok = !broken && send_all(pending_.data(), pending_.size());
        pending_.clear();
        return ok;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remote_ip;
        port = c_.remote_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.local_ip;
        port = c_.local_port;
    }
    socket_t socket() const override { return c_.fd; }

private:
    static constexpr size_t kWriteGather = 64 * 1024;

    bool send_all(const char* ptr, size_t size) {
        while (size > 0) {
            ssize_t n = send_some(ptr, size);
            if (n < 0) return false;
            ptr += n;
            size -= size_t(n);
        }
        return true;
    }

    ssize_t send_some(const char* ptr, size_t size) {
        auto until = Clock::now() + std::chrono::seconds(impl_.opt.write_timeout_seconds);
        for (;;) {
            ssize_t n = ::send(c_.fd, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return n;
            if (errno == EINTR) continue;
            auto now = Clock::now();
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || now >= until ||
                poll_for(c_.fd, POLLOUT, until - now) < 0) {
                broken = true;
                return -1;
            }
        }
    }

    // The latest moment the bytes being waited for may arrive.
    Clock::time_point deadline() const {
        if (!ex_.body) return ex_.head_deadline;
        int rate = std::max(1, impl_.opt.min_body_bytes_per_second);
        return ex_.body_start + impl_.header_timeout() +
               std::chrono::milliseconds(ex_.body_bytes * 1000 / uint64_t(rate));
    }

    bool fill() {
        if (c_.pos == c_.buf.size()) {
            c_.buf.clear();
            c_.pos = 0;
        }
        char tmp[kReadChunk];
        const auto wait_end = Clock::now() + std::chrono::seconds(impl_.opt.read_timeout_seconds);
        for (;;) {
            ssize_t n = ::recv(c_.fd, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n > 0) {
                c_.buf.append(tmp, size_t(n));
                return true;
            }
            if (n == 0) {
                eof = true;
                return false;
            }
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                broken = true;
                return false;
            }
            auto now = Clock::now();
            auto until = std::min(deadline(), wait_end);
            if (now >= until) {
                ex_.timed_out = true;
                return false;
            }
            // The last reserved workers are never spent waiting on a slow client.
            int limit = std::max(1, impl_.opt.threads - impl_.opt.reserved_threads);
            if (impl_.body_waiters.fetch_add(1) >= limit) {
                impl_.body_waiters.fetch_sub(1);
                ex_.timed_out = true;
                return false;
            }
            int r = poll_for(c_.fd, POLLIN, until - now);
            impl_.body_waiters.fetch_sub(1);
            if (r < 0) {
                broken = true;
                return false;
            }
        }
    }

    Server::Impl& impl_;
    Conn& c_;
    Exchange& ex_;
    std::string pending_;  // written and not yet sent
};

}  // namespace

void Server::Impl::admit(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) address_of(ss, c->remote_ip, c->remote_port);
    len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) address_of(ss, c->local_ip, c->local_port);
    c->state = Conn::State::Head;
    c->deadline = Clock::now() + header_timeout();
    park(std::move(c));
}

void Server::Impl::park(std::unique_ptr<Conn> c) {
    {
        std::lock_guard lk(gate_mu);
        if (gate_stopping) return;  // closed with `c`
        c->seq = ++next_seq;
        inbox.push_back(std::move(c));
    }
    uint64_t one = 1;
    ssize_t n = ::write(wake, &one, sizeof one);
    (void)n;
}

void Server::Impl::dispatch(std::unique_ptr<Conn> c) {
    bool more = false;
    {
        std::lock_guard lk(work_mu);
        if (work_stopping) return;
        jobs.push_back(std::move(c));
        more = size_t(idle_workers) < jobs.size() && workers_running < max_workers;
    }
    work_cv.notify_one();
    if (more) add_worker();
}

// Starts one more worker. Called before serving and then by the watching
// thread only, so `workers` has one writer at a time.
bool Server::Impl::add_worker() {
    {
        std::lock_guard lk(work_mu);
        if (work_stopping || workers_running >= max_workers) return false;
        ++workers_running;
    }
    try {
        workers.emplace_back([this] { worker_loop(); });
        return true;
    } catch (const std::exception&) {
        // Out of threads: the workers there are serve the queue.
        std::lock_guard lk(work_mu);
        --workers_running;
        log::exception("app", "A server worker could not start");
        return false;
    }
}

void Server::Impl::linger(std::unique_ptr<Conn> c) {
    ::shutdown(c->fd, SHUT_WR);
    c->state = Conn::State::Linger;
    c->buf.clear();
    c->pos = 0;
    c->deadline = Clock::now() + kLingerTime;
    park(std::move(c));
}

void Server::Impl::gate_loop() {
    std::unordered_map<int, std::unique_ptr<Conn>> waiting;
    size_t held = 0;  // bytes buffered by the waiting connections
    auto forget = [&](std::unordered_map<int, std::unique_ptr<Conn>>::iterator it) {
        ::epoll_ctl(ep, EPOLL_CTL_DEL, it->first, nullptr);
        if (it->second) held -= std::min(held, it->second->buf.size());
        return waiting.erase(it);
    };
    enum class Next { Keep, Ready, Close };
    // Reads what is there; a head complete, or the connection done with.
    auto read_some = [&](Conn& c) {
        char tmp[kReadChunk];
        size_t budget = kReadBudget;
        while (budget > 0) {
            ssize_t n = ::recv(c.fd, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n > 0) {
                budget -= std::min(budget, size_t(n));
                if (c.state == Conn::State::Linger) continue;
                if (c.state == Conn::State::Idle) {
                    c.state = Conn::State::Head;
                    c.deadline = Clock::now() + header_timeout();
                }
                size_t before = c.buf.size();
                c.buf.append(tmp, size_t(n));
                held += size_t(n);
                if (c.head_complete(before)) return Next::Ready;
                if (c.avail() > kMaxHeadBytes) {
                    send_status(c.fd, 431);
                    return Next::Close;
                }
                continue;
            }
            if (n == 0) return Next::Close;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? Next::Keep : Next::Close;
        }
        return Next::Keep;
    };

    epoll_event events[128];
    for (;;) {
        std::vector<std::unique_ptr<Conn>> arrived;
        {
            std::lock_guard lk(gate_mu);
            if (gate_stopping) break;
            arrived.swap(inbox);
        }
        for (auto& c : arrived) {
            if (c->state == Conn::State::Head && c->head_complete()) {
                dispatch(std::move(c));
                continue;
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLRDHUP;
            ev.data.fd = c->fd;
            if (::epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev) != 0) continue;  // closed with `c`
            int fd = c->fd;
            held += c->buf.size();
            waiting[fd] = std::move(c);
        }
        // Too many waiting: the one waiting longest goes.
        while (waiting.size() > size_t(std::max(1, opt.max_waiting_connections))) {
            auto oldest = waiting.begin();
            for (auto it = waiting.begin(); it != waiting.end(); ++it)
                if (it->second->seq < oldest->second->seq) oldest = it;
            forget(oldest);
        }

        auto now = Clock::now();
        auto next = now + std::chrono::seconds(60);
        for (const auto& [fd, c] : waiting) next = std::min(next, c->deadline);
        int n = ::epoll_wait(ep, events, 128, wait_ms(next - now));
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == wake) {
                uint64_t v;
                ssize_t r = ::read(wake, &v, sizeof v);
                (void)r;
                continue;
            }
            auto it = waiting.find(fd);
            if (it == waiting.end()) continue;
            switch (read_some(*it->second)) {
                case Next::Keep:
                    break;
                case Next::Ready: {
                    held -= std::min(held, it->second->buf.size());
                    auto c = std::move(it->second);
                    forget(it);
                    dispatch(std::move(c));
                    break;
                }
                case Next::Close:
                    forget(it);
                    break;
            }
        }
        while (held > kMaxWaitingHeadBytes && !waiting.empty()) {
            auto largest = waiting.begin();
            for (auto it = waiting.begin(); it != waiting.end(); ++it)
                if (it->second->buf.size() > largest->second->buf.size()) largest = it;
            send_status(largest->first, 431);
            forget(largest);
        }
        now = Clock::now();
        for (auto it = waiting.begin(); it != waiting.end();) {
            if (it->second->deadline > now) {
                ++it;
                continue;
            }
            const Conn& c = *it->second;
            if (c.state == Conn::State::Head) send_status(c.fd, 408);
            it = forget(it);
        }
    }
    for (auto it = waiting.begin(); it != waiting.end();) it = forget(it);
}

void Server::Impl::worker_loop() {
    for (;;) {
        std::unique_ptr<Conn> c;
        {
            std::unique_lock lk(work_mu);
            ++idle_workers;
            work_cv.wait(lk, [&] { return work_stopping || !jobs.empty(); });
            --idle_workers;
            if (work_stopping) break;
            c = std::move(jobs.front());
            jobs.pop_front();
        }
        serve_connection(std::move(c));
    }
    {
        std::lock_guard lk(work_mu);
        --workers_running;
    }
    workers_idle.notify_all();
}

void Server::Impl::serve_connection(std::unique_ptr<Conn> c) {
    for (;;) {
        Exchange ex;
        ex.head_deadline = c->deadline;
        ConnStream strm(*this, *c, ex);
        bool last = (opt.keep_alive_max_count > 0 && c->served + 1 >= opt.keep_alive_max_count) || stopping;
        bool closed = false, ok = false;
        t_exchange = &ex;
        t_body_timed_out = &ex.timed_out;
        std::vector<Json> freed_after_answer;
        t_freed_after_answer = &freed_after_answer;
        const auto cpu_before = thread_cpu_time();
        try {
            ok = svr->serve_one(strm, last, closed);
        } catch (...) {
            log::exception("app", "A connection failed outside the pipeline");
        }
        strm.flush();
        t_exchange = nullptr;
        t_body_timed_out = nullptr;
        t_freed_after_answer = nullptr;
        freed_after_answer.clear();
        // The answer is out and its buffers freed: the client does not wait for this.
        if (ex.large_answer || thread_cpu_time() - cpu_before >= kLargeWork) ::malloc_trim(0);
        ++c->served;
        if (strm.broken || strm.eof) return;  // closes
        if (!ok || closed || last || ex.close_after) return linger(std::move(c));
        c->compact();
        c->deadline = Clock::now() + header_timeout();
        if (c->avail() > 0 && c->head_complete()) continue;  // the next request is already here
        // A client loading a page asks again within a moment: waiting that
        // moment here saves two thread hand-overs per request.
        if (c->avail() == 0 && poll_for(c->fd, POLLIN, kQuickWait) > 0) {
            char tmp[kReadChunk];
            ssize_t n = ::recv(c->fd, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n == 0) return;  // closed by the client
            if (n > 0) {
                c->buf.append(tmp, size_t(n));
                if (c->head_complete()) continue;
            }
        }
        if (c->avail() == 0) {
            c->state = Conn::State::Idle;
            c->deadline = Clock::now() + std::chrono::seconds(std::max(1, opt.keep_alive_timeout_seconds));
        } else {
            c->state = Conn::State::Head;
        }
        return park(std::move(c));
    }
}

bool Server::Impl::host_allowed(const std::string& host) const {
    std::string h = lower(host);
    if (h == own_hosts[0] || h == own_hosts[1]) return true;
    std::shared_lock lock(app.settings().mutex);
    for (const auto& a : app.settings().ALLOWED_HOSTS)
        if (!a.empty() && h == lower(a)) return true;
    return false;
}

void Server::Impl::serve(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader) {
    // The head is in: from here a body has its own deadline.
    if (t_exchange && !t_exchange->body) {
        t_exchange->body = true;
        t_exchange->body_start = Clock::now();
        t_exchange->body_bytes = 0;
    }
    Response out;
    bool close = false;
    if (!host_allowed(hreq.get_header_value("Host"))) {
        // A page of another site that got this address under a name of its own.
        out = default_error_page(400, "This program answers only at its own address.");
        close = true;
    } else {
        try {
            Request req(std::make_unique<Request::Impl>(app, hreq, reader));
            out = app.internals().handle(req);
            // A body nobody read must not be taken for the next request on this
            // connection: drain a small one, else close.
            if (!req.impl().finish_body()) close = true;
        } catch (...) {
            log::exception("app", "Request failed outside the pipeline");
            out = default_error_page(500, "");
            close = true;
        }
    }
    close = close || out.close_connection;
    if (close && t_exchange) t_exchange->close_after = true;

    hres.status = out.status;
    for (const auto& h : out.headers()) hres.headers.erase(h.first);
    for (const auto& h : out.headers()) hres.headers.emplace(h.first, h.second);
    if (close) hres.set_header("Connection", "close");

    if (t_exchange) {
        std::error_code ec;
        const uintmax_t size = out.file.empty() ? out.body.size() : std::filesystem::file_size(out.file, ec);
        t_exchange->large_answer = !ec && size >= kLargeAnswerBytes;
    }
    if (!out.file.empty()) {
        stream_file(hres, out.file, out.content_type);
    } else {
        // What set_content does, with the page moved instead of copied.
        hres.body = std::move(out.body);
        hres.headers.erase("Content-Type");
        hres.set_header("Content-Type", out.content_type);
    }
}

Server::Server(App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, options)) {}

Server::~Server() { stop(); }

int Server::start(const std::string& host, int port) {
    if (impl_->started) throw std::runtime_error("The server is already running");
    // Before the workers exist: glibc fixes its arena limit once a process
    // has more than eight arenas.
    static std::once_flag arenas;
    std::call_once(arenas, [] { ::mallopt(M_ARENA_MAX, kMallocArenas); });
    Impl& im = *impl_;
    im.svr = std::make_unique<Transport>();
    auto& svr = *im.svr;
    svr.new_task_queue = [] { return new InlineQueue; };
    svr.on_accept = [&im](int fd) { im.admit(fd); };
    svr.set_keep_alive_timeout(std::max(1, im.opt.keep_alive_timeout_seconds));
    svr.set_read_timeout(im.opt.read_timeout_seconds, 0);
    svr.set_write_timeout(im.opt.write_timeout_seconds, 0);
    // Every body goes through the pipeline's reader, which holds it to the
    // route's limit (a declared length is refused before the first byte is
    // read). httplib's own bound applies to that reader as well and would
    // refuse every upload past it, so it is left open.
    svr.set_payload_max_length(std::numeric_limits<size_t>::max());
    svr.set_tcp_nodelay(true);
    // Answers httplib makes on its own (a malformed request line, an address
    // too long) carry the protective headers too; the pipeline's own answers
    // replace these with theirs.
    svr.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                             {"X-Frame-Options", "DENY"},
                             {"Referrer-Policy", "no-referrer"},
                             {"Cache-Control", "no-store"},
                             {"Content-Security-Policy",
                              "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
                              "script-src 'self'; frame-ancestors 'none'; form-action 'self'"}});

    auto plain = [&im](const httplib::Request& rq, httplib::Response& rs) { im.serve(rq, rs, nullptr); };
    auto with_reader = [&im](const httplib::Request& rq, httplib::Response& rs, const httplib::ContentReader& cr) {
        im.serve(rq, rs, &cr);
    };
    svr.Get(".*", plain);
    svr.Post(".*", with_reader);
    svr.Post(".*", plain);
    svr.Put(".*", with_reader);
    svr.Put(".*", plain);
    svr.Patch(".*", with_reader);
    svr.Patch(".*", plain);
    svr.Delete(".*", with_reader);
    svr.Delete(".*", plain);
    svr.Options(".*", plain);

    // httplib listens with a backlog of 5: a page opening several connections
    // at once could see some dropped and retried a second later. Take the
    // listening socket here and widen the backlog after binding.
    auto listen_fd = std::make_shared<int>(-1);
    svr.set_socket_options([listen_fd](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        *listen_fd = sock;
    });
    int bound = port == 0 ? svr.bind_to_any_port(host) : (svr.bind_to_port(host, port) ? port : -1);
    if (bound <= 0) throw std::runtime_error("The local server could not listen on " + host);
    if (*listen_fd >= 0) ::listen(*listen_fd, 256);
    im.port = bound;
    im.own_hosts[0] = "127.0.0.1:" + std::to_string(bound);
    im.own_hosts[1] = "localhost:" + std::to_string(bound);

    im.ep = ::epoll_create1(EPOLL_CLOEXEC);
    im.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (im.ep < 0 || im.wake < 0) throw std::runtime_error("The local server could not start");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = im.wake;
    ::epoll_ctl(im.ep, EPOLL_CTL_ADD, im.wake, &ev);
    im.gate_stopping = false;
    im.work_stopping = false;
    im.stopping = false;
    im.max_workers = std::max(2, im.opt.threads);
    im.workers_running = 0;
    im.idle_workers = 0;
    for (int i = 0; i < std::min(kFirstWorkers, im.max_workers); ++i) im.add_worker();
    im.gate = std::thread([&im] { im.gate_loop(); });

    im.listen_done = std::make_shared<std::promise<void>>();
    auto done = im.listen_done;
    im.listener = std::thread([&im, done] {
        try {
            im.svr->listen_after_bind();
        } catch (...) {
            log::exception("app", "The local server stopped with an error");
        }
        done->set_value();
    });
    im.started = true;
    return bound;
}

bool Server::stop(std::chrono::milliseconds wait) {
    if (!impl_ || !impl_->started) return true;
    Impl& im = *impl_;
    im.started = false;
    auto end = Clock::now() + wait;
    im.stopping = true;
    im.svr->stop();
    bool listener_done = im.listen_done->get_future().wait_until(end) == std::future_status::ready;
    if (listener_done) im.listener.join();
    {
        std::lock_guard lk(im.gate_mu);
        im.gate_stopping = true;
        im.inbox.clear();
    }
    uint64_t one = 1;
    ssize_t n = ::write(im.wake, &one, sizeof one);
    (void)n;
    im.gate.join();
    bool workers_done;
    {
        std::unique_lock lk(im.work_mu);
        im.work_stopping = true;
        im.jobs.clear();
        im.work_cv.notify_all();
        workers_done = im.workers_idle.wait_until(lk, end, [&] { return im.workers_running == 0; });
    }
    if (listener_done && workers_done) {
        for (auto& t : im.workers) t.join();
        im.workers.clear();
        ::close(im.ep);
        ::close(im.wake);
        im.ep = im.wake = -1;
        return true;
    }
    // A request still running past the wait: leave its thread and everything
    // it uses alive (the process is ending anyway) rather than free memory
    // under it. That includes the application, which its owner destroys.
    log::warning("web", "A request was still running when the server stopped; it is left to finish");
    im.app.mark_outlived_by_request();
    if (!listener_done) im.listener.detach();
    for (auto& t : im.workers) t.detach();
    App& app = im.app;
    ServerOptions opt = im.opt;
    int port = im.port;
    keep_until_exit(std::move(impl_));
    impl_ = std::make_unique<Impl>(app, opt);
    impl_->port = port;
    return false;
}

bool Server::running() const { return impl_->started && impl_->svr && impl_->svr->is_running(); }
int Server::port() const { return impl_->port; }
std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace vl::web
