#include "bench/support/bench_support.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/accounts/session_store.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/session.h"
#include "core/web/util.h"

namespace vl::bench {

Home make_home(const std::string& name) {
    Home h;
    h.root = std::filesystem::temp_directory_path() / ("veldora-" + name + "-" + web::random_hex(6));
    for (const char* sub : {"appdata", "data", "app"}) std::filesystem::create_directories(h.root / sub);
    ::setenv("LOCALAPPDATA", (h.root / "appdata").c_str(), 1);
    ::setenv("PELVARO_DATA_DIR", (h.root / "data").c_str(), 1);
    ::unsetenv("DATABASE_URL");
    h.cfg = load_config(h.root / "app");
    return h;
}

std::string signed_in_cookie(const web::App& app, Db& db, int64_t user_id, std::optional<int64_t> company_id,
                             std::string* csrf) {
    const std::string token = web::random_hex(32);
    {
        Transaction tx(db);
        session_store::create(db, {session_store::token_hash(token), user_id, double(std::time(nullptr)), 15});
        tx.commit();
    }
    web::Session s;
    s.set_int("user_id", user_id);
    if (company_id) s.set_int("company_id", *company_id);
    s.set_str("sid", token);
    s.set_str("run_id", app.settings().APP_RUN_ID);
    s.set_str("_csrf", web::random_hex(24));
    s.set_permanent(true);
    if (csrf) *csrf = *s.get_str("_csrf");
    return s.encode(app.settings().SECRET_KEY);
}

double peak_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace vl::bench
