// Real HTTP peers for the cloud client's tests, all on 127.0.0.1:
//  - CloudStandin runs the `veldora-cloud` executable as a child process with
//    its own data folder (the same program scripts/run.sh starts);
//  - ScriptedPeer answers every request with one scripted reply and records
//    what it received (headers, raw body), for error answers and wire checks;
//  - closed_port() gives a loopback port nothing listens on.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/cloud/client.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

class CloudStandin {
public:
    static constexpr const char* TOKEN = "test-app-token-0123456789abcdef";

    // Starts the stand-in on a free port with a fresh data folder (or `data_dir`
    // when given, to test a restart). Throws std::runtime_error when it cannot start.
    explicit CloudStandin(std::string token = TOKEN, std::filesystem::path data_dir = {});
    ~CloudStandin();  // stops the child and waits for it

    const std::string& url() const { return url_; }
    const std::string& token() const { return token_; }
    cloud::Link link() const { return {url_, token_}; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    std::filesystem::path outbox() const { return data_dir_ / "outbox"; }
    // Outbox messages, oldest first.
    std::vector<nlohmann::json> outbox_messages() const;
    // Everything the stand-in printed so far.
    std::string output() const;
    // Stops the child (SIGTERM, then waits); returns its exit status.
    int stop();

private:
    std::unique_ptr<TempDir> own_dir_;
    std::filesystem::path data_dir_;
    std::filesystem::path out_file_;
    std::string token_;
    std::string url_;
    int pid_ = -1;
};

// The path of the built `veldora-cloud` executable.
std::filesystem::path standin_executable();

class ScriptedPeer {
public:
    struct Reply {
        int status = 200;
        std::string body = "{}";
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};
    };
    struct Seen {
        std::string method, path, body;
        std::multimap<std::string, std::string> headers;  // names as received
        bool has_header(const std::string& name) const;
        std::string header(const std::string& name) const;  // case-insensitive; empty when absent
    };

    explicit ScriptedPeer(const std::string& host = "127.0.0.1");
    ~ScriptedPeer();

    void set_reply(Reply reply);  // for every path from now on
    std::vector<Seen> seen() const;
    std::string url() const;  // http://host:port
    int port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int closed_port();

// Stored password text ("pbkdf2$1000$<salt>$<hash>") with few iterations, so
// the tests stay fast; the stand-in checks with whatever count the text names.
std::string quick_hash(const std::string& password, const std::string& salt_hex = "00112233445566778899aabbccddeeff");

}  // namespace vl::test
