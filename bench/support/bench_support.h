// What every bench that drives the whole application needs: a data folder of
// its own, a signed-in session cookie as a browser would hold it after signing
// in, and the process's peak memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/base/config.h"
#include "core/db/db.h"
#include "records/invoices/invoice.h"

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
// The same in the folder `dir`, made when missing and left as it is otherwise
// (a data folder kept from an earlier run).
Home use_home(const std::filesystem::path& dir);

// A session cookie value for `user_id` (and the open company), with its live
// session record written to `db` as a sign-in writes it. `csrf`, when given,
// receives the session's form token (for posts).
std::string signed_in_cookie(const web::App& app, Db& db, int64_t user_id, std::optional<int64_t> company_id = {},
                             std::string* csrf = nullptr);
// The same for a program run elsewhere that signs with `secret_key` (the data
// folder's key, which the configuration read); the cookie names no run of the
// program, so the program takes it as one from before its start.
std::string signed_in_cookie(const std::string& secret_key, Db& db, int64_t user_id,
                             std::optional<int64_t> company_id = {}, std::string* csrf = nullptr);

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

// The real program (`veldora --headless`, found beside this bench in the
// build folder unless `exe` names it) started on the folders the environment
// names (make_home's), as a person starts it; it is stopped in order
// (SIGTERM, as a closed window stops it) with the object or at stop().
class Program {
public:
    explicit Program(const std::filesystem::path& exe = {});
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The program's resident memory now (VmRSS) and its peak (VmHWM), in MiB.
    double rss_mib() const;
    double peak_mib() const;
    // The processor time the program has used so far, in ms.
    double cpu_ms() const;
    // Milliseconds from the start to the printed address.
    double start_ms() const { return start_ms_; }
    void stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int out_ = -1;
    double start_ms_ = 0;
    std::thread drain_;
};

// A browser signed in to a program on `port` (user `user_id`, with `company_id`
// opened through the company switch, as a person opens it after signing in):
// one keep-alive connection, the cookies the program sets sent back.
class Browser {
public:
    Browser(int port, const std::string& cookie, const std::string& csrf);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;
    // A run for measure(): a GET of `path` that fails on any answer but 200
    // and gives the size of the body.
    std::function<size_t()> page(const std::string& path);
    // A POST of `form` with the session's form token and a fresh one-time
    // form key; gives the answer's status.
    int post(const std::string& path, std::multimap<std::string, std::string> form);
    // The whole answer of a request: its status, body and Location.
    struct Answer {
        int status = 0;
        std::string body;
        std::string location;
    };
    // A GET; `fetch` sends the header a page script's request carries.
    Answer get(const std::string& path, bool fetch = false);
    // post() with the whole answer.
    Answer send(const std::string& path, std::multimap<std::string, std::string> form);
    // A file chosen in a form and sent as a browser sends it: a multipart
    // form of the session's form token, a fresh one-time form key, `form`
    // and the file's bytes under `field`, its length declared, the bytes
    // read from disk as they go out (never held whole).
    Answer upload(const std::string& path, const std::string& field, const std::filesystem::path& file,
                  std::multimap<std::string, std::string> form = {});
    const std::string& csrf() const { return csrf_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string csrf_;
};
// A Browser for `user_id` with a live session written to `db` (signed with
// `secret_key`) and `company_id` opened; throws when the program refuses.
std::unique_ptr<Browser> sign_in(const std::string& secret_key, Db& db, int port, int64_t user_id,
                                 int64_t company_id);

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

// A large company's documents: 40,000 invoices (half in dollars), 20,000
// sales bills, 15,000 purchase entries, 10,000 customer and 5,000 supplier
// payments, 8,000 expenses and 2,000 credit notes over two financial years
// from 1 April 2024, of 1,000 customers and 200 suppliers, with nothing
// posted to the books yet. Gives the number of documents (100,000). Makes
// the owner and company 1; runs in its own transaction.
int seed_documents(Db& db);

// A company of 120,000 invoices of five goods rows each (a third in dollars),
// 24,000 sales bills, 24,000 purchase entries of three lines and 12,000 older
// purchase bills over two financial years from 1 April 2025 (a month holds
// about a twenty-fourth of each), and filed GSTR-1 markers for 2025. Makes
// the owner and company 1 (Tamil Nadu); runs in its own transaction.
void seed_gst_year(Db& db);

// The form of a new 20-row domestic invoice (three packing rows; every other
// row of `product`) as the invoice page posts it, with the session's form
// token `csrf` and a fresh one-time form key.
std::multimap<std::string, std::string> invoice_form(const std::string& csrf, int64_t product);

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

// A filled-in export invoice (header, parties, charges, no lines) for the
// PDF benches.
records::Invoice export_invoice();

}  // namespace vl::bench
