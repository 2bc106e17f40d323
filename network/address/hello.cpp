/*
 * Fetches the hello answer with one HTTP GET and passes it on only after it has proved to be a
 * JSON object from this program. Failures, exceptions included, come back as an empty optional.
 */
#include "network/address/hello.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/web/util.h"

namespace vl::network {

std::optional<nlohmann::json> hello_request(const std::string& host, int port, const std::string& code,
                                            double timeout_seconds) {
    try {
        httplib::Client cli(host, port);
        auto secs = time_t(timeout_seconds);
        // A time-out of 2.5 gives 2 seconds and 500000 microseconds.
        auto usecs = time_t((timeout_seconds - double(secs)) * 1e6);
        cli.set_connection_timeout(secs, usecs);
        cli.set_read_timeout(secs, usecs);
        cli.set_write_timeout(secs, usecs);
        cli.set_follow_location(false);
        cli.set_keep_alive(false);
        std::string path = "/multipc/hello";
        if (!code.empty()) path += "?code=" + web::url_encode(code);
        std::string body;
        bool too_long = false;
        auto res = cli.Get(path, httplib::Headers{{"Accept", "application/json"}},
                           [&](const char* data, size_t n) {
                               // Checked before appending, so the body never holds more than 4096
                               // bytes; returning false makes the library stop the transfer.
                               if (body.size() + n > 4096) {
                                   too_long = true;
                                   return false;
                               }
                               body.append(data, n);
                               return true;
                           });
        if (!res || too_long) return std::nullopt;
        // With exceptions turned off, a malformed text gives a discarded value, which fails the
        // object test below.
        auto j = nlohmann::json::parse(body, nullptr, false);
        if (!j.is_object()) return std::nullopt;
        auto app = j.find("app");
        if (app == j.end() || !app->is_string() || app->get<std::string>() != "VELDORA") return std::nullopt;
        return j;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace vl::network
