// The stand-in cloud server's HTTP side: the same paths, fields and statuses
// as the maker's server, on 127.0.0.1 only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "tools/veldora-cloud/store.h"

namespace httplib {
class Server;
}

namespace veldora_cloud {

struct ServerOptions {
    fs::path data_dir;
    // The application token every request must carry; empty accepts any
    // non-empty token (only ever on this computer's loopback address).
    std::string token;
    std::function<void(const std::string&)> announce;  // one line per delivered message
};

class StandinServer {
public:
    explicit StandinServer(ServerOptions options);
    ~StandinServer();

    // Binds 127.0.0.1:port (0 picks a free port); returns the bound port or -1.
    int bind(int port);
    // Serves until stop(); returns false when serving failed.
    bool serve();
    // Thread-safe; may be called from another thread.
    void stop();

    Store& store() { return store_; }

private:
    void routes();
    bool token_ok(const std::string& given) const;

    ServerOptions options_;
    Store store_;
    std::unique_ptr<httplib::Server> http_;
};

}  // namespace veldora_cloud
