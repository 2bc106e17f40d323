// The HTTP server that serves an App (cpp-httplib underneath, transport only).
//
// Connections are not given a worker thread until a whole request head (the
// request line and every header) has arrived: one thread watches every
// connection that is still sending its head or sits idle between requests,
// and gives up on a head that is not complete within header_timeout_seconds.
// A worker then reads the body under its own deadline (header_timeout_seconds
// of grace plus min_body_bytes_per_second) and runs the request. The last
// reserved_threads workers never wait on a slow body, so slow or stalled
// clients cannot hold every worker and keep other requests out.
//
// Only requests whose Host header names this server's own loopback address
// ("127.0.0.1:<port>" or "localhost:<port>") or one of Settings::ALLOWED_HOSTS
// are answered; others get 400.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vl::web {
class App;

struct ServerOptions {
    int threads = 64;  // workers
    // Requests one connection may carry; 0: no limit. The server answers only
    // this computer, so a client is never made to reconnect for a fresh one.
    int keep_alive_max_count = 0;
    // How long a kept-alive connection may sit idle before the next request.
    int keep_alive_timeout_seconds = 1;
    // A request's line and headers must arrive within this.
    int header_timeout_seconds = 10;
    // The longest single wait for more of a body (and for a write to go out).
    int read_timeout_seconds = 30;
    int write_timeout_seconds = 60;
    // After header_timeout_seconds of grace a body must keep coming at this rate.
    int min_body_bytes_per_second = 16 * 1024;
    // Workers kept free of waiting on slow bodies.
    int reserved_threads = 4;
    // Connections waiting for a request head or idle; past this the one
    // waiting longest is closed.
    int max_waiting_connections = 512;
};

class Server {
public:
    explicit Server(App& app, ServerOptions options = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `host`:`port` (0: the system picks a free port) and serves on
    // threads of its own. Returns the bound port; throws std::runtime_error
    // when the address cannot be bound.
    int start(const std::string& host = "127.0.0.1", int port = 0);
    // Stops serving and waits for requests still running at most `wait`
    // (their threads are detached after that). Safe to call twice. Returns
    // false when a request was still running; the application is then
    // marked (App::outlived_by_request) and must not be destroyed.
    bool stop(std::chrono::milliseconds wait = std::chrono::seconds(5));
    bool running() const;
    int port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vl::web
