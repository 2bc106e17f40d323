#include "core/web/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <fstream>
#include <future>
#include <thread>

#include "core/base/log.h"
#include "core/web/app_internal.h"
#include "core/web/request_impl.h"
#include "core/web/util.h"

namespace vl::web {

struct Server::Impl {
    Impl(App& a, ServerOptions o) : app(a), opt(o) {}
    App& app;
    ServerOptions opt;
    httplib::Server svr;
    std::thread thread;
    std::shared_ptr<std::promise<void>> done;
    int port = 0;
    bool started = false;

    void serve(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader);
};

namespace {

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

void Server::Impl::serve(const httplib::Request& hreq, httplib::Response& hres, const httplib::ContentReader* reader) {
    Response out;
    bool close = false;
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
    close = close || out.close_connection;

    hres.status = out.status;
    for (const auto& h : out.headers()) hres.headers.erase(h.first);
    for (const auto& h : out.headers()) hres.headers.emplace(h.first, h.second);
    if (close) hres.set_header("Connection", "close");

    if (!out.file.empty()) {
        stream_file(hres, out.file, out.content_type);
    } else if (close && !out.body.empty()) {
        // A provider that reports failure after writing the whole body makes
        // httplib end the connection without reading what the client still sends.
        auto body = std::make_shared<std::string>(std::move(out.body));
        hres.set_content_provider(body->size(), out.content_type,
                                  [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                      sink.write(body->data() + offset, length);
                                      return false;
                                  });
    } else {
        hres.set_content(out.body, out.content_type);
    }
}

Server::Server(App& app, ServerOptions options) : impl_(std::make_unique<Impl>(app, options)) {}

Server::~Server() { stop(); }

int Server::start(const std::string& host, int port) {
    if (impl_->started) throw std::runtime_error("The server is already running");
    auto& svr = impl_->svr;
    int threads = std::max(4, impl_->opt.threads);
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(size_t(threads)); };
    svr.set_keep_alive_max_count(size_t(std::max(1, impl_->opt.keep_alive_max_count)));
    svr.set_keep_alive_timeout(impl_->opt.keep_alive_timeout_seconds);
    svr.set_read_timeout(impl_->opt.read_timeout_seconds, 0);
    svr.set_write_timeout(impl_->opt.write_timeout_seconds, 0);
    // Bodies are limited and read by the pipeline itself; this only bounds
    // bodies of methods the pipeline does not read (a GET with a body).
    svr.set_payload_max_length(8 * 1024 * 1024);
    // Headers and body go out in separate writes: without this, Nagle's
    // algorithm and the peer's delayed ACK add ~40 ms to every answer.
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

    auto plain = [this](const httplib::Request& rq, httplib::Response& rs) { impl_->serve(rq, rs, nullptr); };
    auto with_reader = [this](const httplib::Request& rq, httplib::Response& rs, const httplib::ContentReader& cr) {
        impl_->serve(rq, rs, &cr);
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
    impl_->port = bound;
    impl_->done = std::make_shared<std::promise<void>>();
    auto done = impl_->done;
    impl_->thread = std::thread([this, done] {
        try {
            impl_->svr.listen_after_bind();
        } catch (...) {
            log::exception("app", "The local server stopped with an error");
        }
        done->set_value();
    });
    impl_->started = true;
    return bound;
}

void Server::stop(std::chrono::milliseconds wait) {
    if (!impl_ || !impl_->started) return;
    impl_->started = false;
    impl_->svr.stop();
    if (impl_->thread.joinable()) {
        auto fut = impl_->done->get_future();
        if (fut.wait_for(wait) == std::future_status::ready) {
            impl_->thread.join();
        } else {
            // A request still running past the wait: leave the serving thread
            // and everything it uses alive (the process is ending anyway)
            // rather than free memory under it.
            impl_->thread.detach();
            App& app = impl_->app;
            ServerOptions opt = impl_->opt;
            int port = impl_->port;
            (void)impl_.release();
            impl_ = std::make_unique<Impl>(app, opt);
            impl_->port = port;
        }
    }
}

bool Server::running() const { return impl_->started && impl_->svr.is_running(); }
int Server::port() const { return impl_->port; }
std::string Server::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

}  // namespace vl::web
