// The application's settings store: every Config value (as `config`), the
// values the application object sets while it is built, and the services
// through which one part offers a typed interface to another.
//
// Written while the application object is built (single thread). Afterwards
// only the data-folder move and the cloud settings change `config` at run
// time, under `mutex` (writers take it exclusively, readers of those paths
// shared). The flags are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/config.h"
#include "core/web/http.h"
#include "core/web/services.h"

namespace vl {
class Row;
class Db;
}  // namespace vl

namespace vl::web {

using TranslationTable = std::unordered_map<std::string, std::string>;

struct Settings {
    Config config;                            // every Config value, copied in at build
    std::string SECRET_KEY;                   // signs the session cookie
    std::string APP_RUN_ID;                   // 16 lowercase hex digits, new every run
    // Largest body of a route that takes uploads (RouteOptions::uploads)
    // without a limit of its own.
    uint64_t MAX_CONTENT_LENGTH = 536870912;  // 512 MiB
    // Largest body of every other route, and the most form text (urlencoded
    // fields, multipart text parts) any request keeps in memory: files and
    // large raw bodies of upload routes go to temporary files instead.
    uint64_t MAX_FORM_LENGTH = 8 * 1024 * 1024;
    bool SESSION_COOKIE_SECURE = false;
    bool SESSION_COOKIE_HTTPONLY = true;
    std::string SESSION_COOKIE_SAMESITE = "Strict";
    int64_t PERMANENT_SESSION_LIFETIME = 3650LL * 24 * 3600;  // seconds
    std::atomic<bool> DESKTOP_MODE{false};                    // set by the launcher only
    std::atomic<bool> MULTIPC_SERVING{false};                 // the office-network LAN server runs
    // Host header values answered besides the server's own loopback address
    // ("127.0.0.1:<port>", "localhost:<port>"), lowercase "host:port": the
    // office-network addresses once the program serves on them. Any other
    // Host is refused with 400, so that a web page reaching this port through
    // a name of its own (DNS rebinding) gets nothing. Under `mutex`.
    std::vector<std::string> ALLOWED_HOSTS;

    // Page texts by language code ("en", "ta", "hi"): English text -> translation.
    std::map<std::string, TranslationTable> TRANSLATIONS;
    // The same tables as JSON text for page scripts, made once at build.
    std::map<std::string, std::string> TRANSLATIONS_JSON;

    // The filter every message shown to a person passes before it is
    // translated (flashed messages, the error pages' sentences): the
    // workspace shell's friendly messages, which turn a technical text into
    // one plain sentence. Unset: messages are shown as they are.
    std::function<std::string(const std::string&)> MESSAGE_FILTER;

    // What the parts of the program offer each other, by interface type.
    Services services;

    mutable std::shared_mutex mutex;
};

}  // namespace vl::web
