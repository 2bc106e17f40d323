#include "bench/support/bench_support.h"

#include <vector>

#include <cstdio>

#include <chrono>

#include <algorithm>

#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <httplib.h>
#include <stdexcept>

#include "accounting/chart/chart.h"
#include "accounting/posting/sync.h"
#include "core/numbering/numbering.h"
#include "core/accounts/session_store.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "core/web/app.h"
#include "core/web/server.h"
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

struct Served::Impl {
    web::Server server;
    httplib::Client cli;
    httplib::Headers headers;
    Impl(web::App& app) : server(app), cli("127.0.0.1", server.start()) {}
};

Served::Served(web::App& app, const Config& cfg, int read_timeout_s) : impl_(std::make_unique<Impl>(app)) {
    std::string cookie;
    {
        auto db = Db::connect(cfg.DATABASE.string());
        cookie = signed_in_cookie(app, *db, 1, 1);
    }
    impl_->cli.set_keep_alive(true);
    impl_->cli.set_read_timeout(read_timeout_s, 0);
    impl_->headers = {{"Cookie", std::string(web::kSessionCookie) + "=" + cookie}};
}

Served::~Served() = default;

std::function<size_t()> Served::page(const std::string& path) {
    return [this, path]() -> size_t {
        auto r = impl_->cli.Get(path, impl_->headers);
        if (!r || r->status != 200)
            throw std::runtime_error(path + " answered " + (r ? std::to_string(r->status) : "nothing"));
        return r->body.size();
    };
}

void Served::stop() { impl_->server.stop(); }

int finish(const Home& home, int code, bool keep) {
    log::shutdown();
    if (keep) {
        std::printf("kept %s\n", home.root.c_str());
        return code;
    }
    std::error_code ec;
    std::filesystem::remove_all(home.root, ec);
    return code;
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


// ---- a busy company's year -----------------------------------------------------------

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

constexpr int kInvoices = 30000;
constexpr int kSalesBills = 6000;
constexpr int kPayments = 50000;
constexpr int kPurchases = 3000;
constexpr int kCustomers = 400;

std::string iso_today() {
    auto t = bill_numbers::today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(t.year()), unsigned(t.month()), unsigned(t.day()));
    return buf;
}

void seed_busy_year(Db& db, const std::filesystem::path& data_dir) {
    auto t0 = Clock::now();
    // The year ends today, so the dashboard's week, month and chart all hold bills.
    const std::string start = "date('" + iso_today() + "', '-364 days')";
    Transaction tx(db);
    db.execute("INSERT INTO users (name, username, email, password_hash) VALUES ('b', 'bench', 'b@example.com', '!')");
    db.execute("INSERT INTO companies (user_id, company_name) VALUES (1, 'Bench Exports')");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customers (id, company_id, name, phone) SELECT i, 1, 'Customer ' || i, '98765' || (10000 + i) FROM n",
        {kCustomers});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO products (id, company_id, name, unit, opening_stock, min_stock, barcode_code) "
        "SELECT i, 1, 'Product ' || i, 'pcs', 100, i % 7, 'B' || i FROM n");
    db.execute(
        "INSERT INTO suppliers (id, company_id, name) VALUES (1, 1, 'Cotton Mills'), (2, 1, 'Yarn House')");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
        "exchange_rate, bill_to_name, freight, round_off, status, token) "
        "SELECT i, 1, 1 + i % ?, CASE WHEN i % 3 = 0 THEN 'export' ELSE 'domestic' END, 'TN/' || i || '/26-27', "
        "date(" + start + ", '+' || (i % 365) || ' days'), CASE WHEN i % 3 = 0 THEN 'USD' ELSE 'INR' END, "
        "CASE WHEN i % 3 = 0 THEN 83.25 ELSE 1 END, 'Customer ' || (1 + i % ?), i % 5, 0.25, "
        "CASE WHEN i % 60 = 0 THEN 'cancelled' ELSE 'unpaid' END, 'tok' || i FROM n",
        {kInvoices, kCustomers, kCustomers});
    db.execute(
        "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, unit, taxable_value, "
        "igst_amount, gst_rate, cost_price) "
        "SELECT id, 1 + id % 200, 'Goods', 3, 110.5, 'pcs', 331.5, 59.67, 18, 70 FROM invoices");
    db.execute(
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, unit, taxable_value, cgst_amount, "
        "sgst_amount, gst_rate) SELECT id, 'Freight service', 1, 40, 'job', 40, 2.4, 2.4, 12 FROM invoices "
        "WHERE id % 2 = 0");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
        "grand_total) SELECT i, 1, 1 + i % ?, 'SB/' || i, date(" + start + ", '+' || (i % 365) || ' days'), 'INR', "
        "CASE WHEN i % 70 = 0 THEN 'cancelled' ELSE 'unpaid' END, 500, 590 FROM n",
        {kSalesBills, kCustomers});
    db.execute(
        "INSERT INTO sales_bill_items (bill_id, product_id, description, quantity, rate, taxable, cgst, sgst, gst_rate, "
        "cost_price) SELECT id, 1 + id % 200, 'Towels', 2, 250, 500, 45, 45, 18, 180 FROM sales_bills");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO customer_payments (company_id, customer_id, invoice_id, sales_bill_id, amount, payment_date, "
        "method, reference) SELECT 1, 1 + (i % ?), CASE WHEN i % 5 <> 0 THEN 1 + i % ? ELSE NULL END, "
        "CASE WHEN i % 5 = 0 THEN 1 + i % ? ELSE NULL END, 150.25, date(" + start + ", '+' || (i % 365) || ' days'), "
        "'UPI', 'REF' || i FROM n",
        {kPayments, kCustomers, kInvoices, kSalesBills});
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, purchase_date, currency, round_off) "
        "SELECT i, 1, 1 + i % 2, 'PB-' || i, date(" + start + ", '+' || (i % 365) || ' days'), 'INR', 0.3 FROM n",
        {kPurchases});
    db.execute(
        "INSERT INTO purchase_entry_items (purchase_id, product_id, description, quantity, rate, gst_rate, taxable, "
        "cgst, sgst) SELECT id, 1 + id % 200, 'Yarn', 10, 70, 12, 700, 42, 42 FROM purchase_entries");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode) "
        "SELECT 1, date(" + start + ", '+' || (i % 365) || ' days'), 'rent', 'INR', 1500, 'Bank' FROM n");
    tx.commit();
    auto t1 = Clock::now();
    accounting::sync(db, 1, true, data_dir);
    db.exec_script("ANALYZE");
    db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    std::printf("seeded %d invoices, %d sales bills, %d payments, %d purchases in %.1f s; books rebuilt in %.1f s\n",
                kInvoices, kSalesBills, kPayments, kPurchases,
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(Clock::now() - t1).count());
}


}  // namespace vl::bench
