// What every bench that drives the whole application needs: a data folder of
// its own, a signed-in session cookie as a browser would hold it after signing
// in, and the process's peak memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/config.h"

namespace vl {
class Db;
namespace web {
class App;
}
}  // namespace vl

namespace vl::bench {

// A fresh folder under the system's temp folder with appdata/, data/ and app/,
// the environment pointed at it, and the configuration read from it.
struct Home {
    std::filesystem::path root;
    Config cfg;
};
Home make_home(const std::string& name);

// A session cookie value for `user_id` (and the open company), with its live
// session record written to `db` as a sign-in writes it. `csrf`, when given,
// receives the session's form token (for posts).
std::string signed_in_cookie(const web::App& app, Db& db, int64_t user_id, std::optional<int64_t> company_id = {},
                             std::string* csrf = nullptr);

// Peak resident memory of this process in MiB (VmHWM), and a reset of it so a
// later reading covers only what ran after.
double peak_mib();
void reset_peak();

}  // namespace vl::bench
