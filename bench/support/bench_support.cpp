#include "bench/support/bench_support.h"

#include <vector>

#include <cstdio>

#include <chrono>

#include <algorithm>

#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "accounting/chart/chart.h"
#include "core/accounts/session_store.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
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

namespace vl::bench {

std::unique_ptr<Db> fresh_db(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "billing.db";
    init_db(file, {}, fresh_layout_image());
    return Db::connect(file.string());
}

void series(Db& db, const std::string& insert, int64_t n, const Params& more) {
    Params params{n};
    params.insert(params.end(), more.begin(), more.end());
    db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) " + insert, params);
}

void seed_owner(Db& db, const std::string& company, const std::string& gst_state) {
    Transaction tx(db);
    db.execute("INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
    if (gst_state.empty())
        db.execute("INSERT INTO companies (user_id, company_name) VALUES (1, ?)", {company});
    else
        db.execute("INSERT INTO companies (user_id, company_name, gst_state) VALUES (1, ?, ?)", {company, gst_state});
    tx.commit();
}

void seed_buyers(Db& db, int64_t n) {
    Transaction tx(db);
    series(db, "INSERT INTO customers (company_id, name) SELECT 1, 'Buyer ' || i FROM n", n);
    tx.commit();
}

void settle(Db& db) {
    db.exec_script("ANALYZE");
    db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
}

void seed_company(Db& db) {
    seed_owner(db, "Bench Traders");
    Transaction tx(db);
    accounting::ensure_defaults(db, 1);
    tx.commit();
}

void seed_book(Db& db, int64_t vouchers, int64_t parties) {
    Transaction tx(db);
    auto group = [&](const char* code) {
        return db.scalar("SELECT id FROM acc_groups WHERE company_id = 1 AND code = ?", {code}).as_int();
    };
    series(db,
           "INSERT INTO acc_ledgers (company_id, group_id, name, code, opening) "
           "SELECT 1, CASE WHEN i % 4 THEN ? ELSE ? END, 'Party ' || i, "
           "CASE WHEN i % 4 THEN 'debtor:' ELSE 'creditor:' END || i, (i % 50) * 10 FROM n",
           parties, {group("debtors"), group("creditors")});
    auto id = [&](const char* code) {
        return db.scalar("SELECT id FROM acc_ledgers WHERE company_id = 1 AND code = ?", {code}).as_int();
    };
    const int64_t cash = id("cash"), bank = id("bank"), sales = id("sales"), purchase = id("purchase"),
                  cgst = id("out_cgst"), in_cgst = id("in_cgst");
    const int64_t first_party = db.scalar("SELECT MIN(id) FROM acc_ledgers WHERE code LIKE 'debtor:%'").as_int();
    series(db,
           "INSERT INTO acc_vouchers (id, company_id, vtype, number, vdate, narration) "
           "SELECT i, 1, CASE i % 5 WHEN 0 THEN 'sales' WHEN 1 THEN 'purchase' WHEN 2 THEN 'receipt' "
           "WHEN 3 THEN 'payment' ELSE 'contra' END, 'V-' || i, date('2024-04-01', '+' || (i % 730) || ' days'), "
           "'Voucher ' || i FROM n",
           vouchers);
    const std::string party = "(? + (i * 7) % " + std::to_string(parties) + ")";
    series(db,
           "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) "
           "SELECT i, CASE i % 5 WHEN 0 THEN " + party + " WHEN 1 THEN ? WHEN 2 THEN CASE WHEN i % 2 THEN ? ELSE ? END "
           "WHEN 3 THEN " + party + " ELSE ? END, "
           "CASE i % 5 WHEN 0 THEN 1180 + i % 100 WHEN 1 THEN 1000 + i % 100 WHEN 2 THEN 500 WHEN 3 THEN 400 "
           "ELSE 250 END, 0 FROM n",
           vouchers, {first_party, purchase, cash, bank, first_party, bank});
    series(db,
           "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) "
           "SELECT i, CASE i % 5 WHEN 0 THEN ? WHEN 1 THEN ? WHEN 2 THEN " + party + " WHEN 3 THEN "
           "CASE WHEN i % 2 THEN ? ELSE ? END ELSE ? END, "
           "CASE i % 5 WHEN 0 THEN -(1000 + i % 100) WHEN 1 THEN 180 WHEN 2 THEN -500 WHEN 3 THEN -400 "
           "ELSE -250 END, 1 FROM n",
           vouchers, {sales, in_cgst, first_party, cash, bank, cash});
    series(db,
           "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) "
           "SELECT i, CASE i % 5 WHEN 0 THEN ? ELSE " + party + " END, "
           "CASE i % 5 WHEN 0 THEN -180 ELSE -(1180 + i % 100) END, 2 FROM n WHERE i % 5 IN (0, 1)",
           vouchers, {cgst, first_party});
    db.execute("UPDATE acc_state SET dirty = 0 WHERE company_id = 1");
    tx.commit();
}

namespace {

// Processor time used by this process (server and client threads), in ms: on
// a busy machine the wall-clock figures wait for a processor, this does not.
double cpu_now_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

Timing measure(int runs, const std::function<size_t()>& once) {
    once();  // warm: templates, statements and pages of the file
    std::vector<double> ms;
    Timing t;
    double cpu0 = cpu_now_ms();
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        t.bytes = once();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    t.cpu_ms = (cpu_now_ms() - cpu0) / runs;
    std::sort(ms.begin(), ms.end());
    t.median_ms = ms[ms.size() / 2];
    t.p99_ms = ms[std::min(ms.size() - 1, size_t(double(ms.size()) * 0.99))];
    t.max_ms = ms.back();
    return t;
}

void report(const char* what, const Timing& t) {
    std::printf("%-36s median %7.1f ms  p99 %7.1f ms  max %7.1f ms  cpu %6.1f ms  %9zu bytes\n", what, t.median_ms,
                t.p99_ms, t.max_ms, t.cpu_ms, t.bytes);
    std::fflush(stdout);
}

}  // namespace vl::bench
