// The HTTP server that serves an App (cpp-httplib underneath, transport only).
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace vl::web {
class App;

struct ServerOptions {
    // Worker threads. Keep-alive connections hold a worker while idle, so the
    // pool is sized well above the browser's connection count.
    int threads = 64;
    int keep_alive_max_count = 100;
    int keep_alive_timeout_seconds = 1;
    int read_timeout_seconds = 30;
    int write_timeout_seconds = 60;
};

class Server {
public:
    explicit Server(App& app, ServerOptions options = {});
    ~Server();  // stops
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds `host`:`port` (0: the system picks a free port) and serves on a
    // thread of its own. Returns the bound port; throws std::runtime_error
    // when the address cannot be bound.
    int start(const std::string& host = "127.0.0.1", int port = 0);
    // Stops serving and waits for the serving thread at most `wait`
    // (it is detached after that). Safe to call twice.
    void stop(std::chrono::milliseconds wait = std::chrono::seconds(5));
    bool running() const;
    int port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vl::web
