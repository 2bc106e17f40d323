// What every bench that drives the whole application needs: a data folder of
// its own, a signed-in session cookie as a browser would hold it after signing
// in, and the process's peak memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/config.h"
#include "core/db/db.h"

namespace vl {
namespace web {
class App;
}
}  // namespace vl

namespace httplib {
class Client;
}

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

// The application served on a loopback port with user 1 signed in and
// company 1 open, as a browser holds it after signing in; the server stops
// with the object (or at stop()).
class Served {
public:
    Served(web::App& app, const Config& cfg, int read_timeout_s = 120);
    ~Served();
    Served(const Served&) = delete;
    Served& operator=(const Served&) = delete;
    // A run for measure(): a GET of `path` that fails on any answer but 200
    // and gives the size of the body.
    std::function<size_t()> page(const std::string& path);
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The end of a bench's run: the log closed, and `home` removed unless `keep`
// (then its place is printed for a closer look). Gives `code`.
int finish(const Home& home, int code, bool keep);

// Peak resident memory of this process in MiB (VmHWM), and a reset of it so a
// later reading covers only what ran after.
double peak_mib();
void reset_peak();

}  // namespace vl::bench

namespace vl::bench {

// A billing.db made as a first start makes it, in the folder `dir` (emptied
// first), and a connection to it.
std::unique_ptr<Db> fresh_db(const std::filesystem::path& dir);

// Rows 1..n of a generated series: runs `insert` (which selects from n(i))
// with n bound first and `more` after it.
void series(Db& db, const std::string& insert, int64_t n, const Params& more = {});

// The owner (user 1) and their company (id 1) named `company`, with its GST
// state when one is given. Runs in its own transaction.
void seed_owner(Db& db, const std::string& company, const std::string& gst_state = "");

// Customers "Buyer 1" to "Buyer n" of company 1.
void seed_buyers(Db& db, int64_t n);

// Ends a seeding the way a file in use looks: the planner's statistics made,
// and the pages in the database file rather than all in the write-ahead log
// of one huge transaction. Call after the seeding's transaction committed.
void settle(Db& db);

// seed_owner with "Bench Traders" and the standard groups and ledgers.
void seed_company(Db& db);

// A book of `vouchers` typed vouchers of company 1 over two financial years
// (from 1 April 2024), cycling by id through sales (party, sales, output
// CGST), purchase (purchase, input CGST, party), receipt (cash or bank,
// party), payment (party, cash or bank) and contra (bank, cash) among
// `parties` debtor and creditor ledgers: 2.4 lines a voucher. The books are
// left clean (not dirty). Runs in its own transaction.
void seed_book(Db& db, int64_t vouchers, int64_t parties);

// Today's date as ISO text, as the bill numbering sees it.
std::string iso_today();

// A busy company's year ending today, through the whole program's tables:
// user 1 owns company 1 "Bench Exports" with 400 customers, 200 products,
// 30,000 invoices (a third export invoices in dollars, a few cancelled),
// 6,000 sales bills, 50,000 customer payments, 3,000 purchase entries and
// 1,200 expenses, and the books rebuilt from them. Prints what it made.
void seed_busy_year(Db& db, const std::filesystem::path& data_dir);

// Timing of one request or call repeated `runs` times after one warm-up run:
// median, p99 and max wall time, and this process's processor time per run
// (on a busy machine the wall-clock figures wait for a processor, this does
// not); `bytes` is what the last run answered.
struct Timing {
    double median_ms = 0, p99_ms = 0, max_ms = 0;
    double cpu_ms = 0;
    size_t bytes = 0;
};
Timing measure(int runs, const std::function<size_t()>& once);
void report(const char* what, const Timing& t);

}  // namespace vl::bench
