/*
 * Gives the benches a throwaway data folder, a signed-in client and large made-up databases, and
 * times calls on them. A home is made first, because that sets the environment before the
 * configuration is loaded, and a program started later inherits it. A sign-in skips the password
 * page: a session row is written to the database and the matching cookie is built here. Requests
 * then go to a server inside this process or to the real program run as a child, whose port is
 * read from its output. The seeding functions write rows in bulk with recursive SQL and expect a
 * database without rows of their own kind.
 */
#include "bench/support/bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <httplib.h>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <vector>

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

// POSIX leaves this declaration to the program. It is handed to posix_spawn, which is how the
// variables set in make_home_at reach the child.
extern char** environ;

namespace vl::bench {

// The random tail keeps two benches of the same name, run at once or one after a kept folder, out
// of each other's files.
Home make_home(const std::string& name) {
    return make_home_at(std::filesystem::temp_directory_path() / ("veldora-" + name + "-" + web::random_hex(6)));
}

// Changes the environment of the whole process, so the home made last is the one a program started
// afterwards gets. A caller with several homes must set the variables again before each start.
Home make_home_at(const std::filesystem::path& root) {
    Home h;
    h.root = root;
    for (const char* sub : {"appdata", "data", "app"}) std::filesystem::create_directories(h.root / sub);
    ::setenv("LOCALAPPDATA", (h.root / "appdata").c_str(), 1);
    ::setenv("PELVARO_DATA_DIR", (h.root / "data").c_str(), 1);
    ::unsetenv("DATABASE_URL");
    // Loaded only after the folders exist and the variables are set; DATABASE_URL is removed
    // first, so a value from the shell can't reach the configuration or a child.
    h.cfg = load_config(h.root / "app");
    return h;
}

namespace {

// The session has two halves that must agree: the database row holds only the hash of the random
// token, the cookie carries the token itself as sid. The cookie is encoded with the secret key, so
// the server that reads it must use the same key. Without a company the cookie names none, and the
// caller has to open one.
std::string cookie_for(const std::string& secret_key, const std::string& run_id, Db& db, int64_t user_id,
                       std::optional<int64_t> company_id, std::string* csrf) {
    const std::string token = web::random_hex(32);
    {
        // Committed before the cookie is returned, because the server looks for the row over
        // another connection and would not see an open transaction.
        Transaction tx(db);
        session_store::create(db, {session_store::token_hash(token), user_id, double(std::time(nullptr)), 15});
        tx.commit();
    }
    web::Session s;
    s.set_int("user_id", user_id);
    if (company_id) s.set_int("company_id", *company_id);
    s.set_str("sid", token);
    // An empty run_id leaves the entry out altogether instead of storing an empty text.
    if (!run_id.empty()) s.set_str("run_id", run_id);
    s.set_str("_csrf", web::random_hex(24));
    s.set_permanent(true);
    // The caller needs this value for its forms, since it must equal the one inside the cookie. A
    // null pointer means it isn't wanted.
    if (csrf) *csrf = *s.get_str("_csrf");
    return s.encode(secret_key);
}

}  // namespace

// For an app in this process: both the key and the run id come from its settings.
std::string signed_in_cookie(const web::App& app, Db& db, int64_t user_id, std::optional<int64_t> company_id,
                             std::string* csrf) {
    return cookie_for(app.settings().SECRET_KEY, app.settings().APP_RUN_ID, db, user_id, company_id, csrf);
}

// For a program in another process, of which only the secret key is at hand; the cookie is then
// made without a run id.
std::string signed_in_cookie(const std::string& secret_key, Db& db, int64_t user_id,
                             std::optional<int64_t> company_id, std::string* csrf) {
    return cookie_for(secret_key, "", db, user_id, company_id, csrf);
}

// The order of the members matters: server is built first because the client's initialiser calls
// server.start() and uses the result as its port. On destruction the client goes before the
// server.
struct Served::Impl {
    web::Server server;
    httplib::Client cli;
    httplib::Headers headers;
    Impl(web::App& app) : server(app), cli("127.0.0.1", server.start()) {}
};

// User 1 and company 1 must already be in the database. The connection used to write the session
// is closed again before the first request, so it holds nothing while pages are timed.
Served::Served(web::App& app, const Config& cfg, int read_timeout_s) : impl_(std::make_unique<Impl>(app)) {
    std::string cookie;
    {
        auto db = Db::connect(cfg.DATABASE.string());
        cookie = signed_in_cookie(app, *db, 1, 1);
    }
    impl_->cli.set_keep_alive(true);
    impl_->cli.set_read_timeout(read_timeout_s, 0);
    // One fixed header for every request: cookies set by the answers are not taken up, unlike in
    // Browser.
    impl_->headers = {{"Cookie", std::string(web::kSessionCookie) + "=" + cookie}};
}

Served::~Served() = default;

// The returned function keeps a pointer to this object and must not outlive it. Calling it makes
// one request and gives the length of the body, the form that measure expects.
std::function<size_t()> Served::page(const std::string& path) {
    return [this, path]() -> size_t {
        auto r = impl_->cli.Get(path, impl_->headers);
        // A redirect isn't followed and counts as a failure, so a lost sign-in stops the bench
        // instead of being timed as a very quick page.
        if (!r || r->status != 200)
            throw std::runtime_error(path + " answered " + (r ? std::to_string(r->status) : "nothing"));
        return r->body.size();
    };
}

void Served::stop() { impl_->server.stop(); }

// Passes code through, so a caller can return the result from main. The log is shut down before
// the folder is removed; an error in the removal is dropped and doesn't change the code.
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

// VmHWM is the highest resident size so far, in kB. It covers the life of the process unless
// reset_peak was called, and the result is 0 when the line is missing.
double peak_mib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Writing 5 to clear_refs makes Linux set VmHWM back to the present resident size. The temporary
// stream is flushed and closed at the end of the statement. A failed write goes unreported, and
// the peak then still counts from the start.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- the real program and a browser on it ---------------------------------------

namespace {

// A "Name:   123 kB" line of /proc/<pid>/status, in MiB.
double status_mib(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    // The character after the name must be the colon, so a name that only begins a longer one
    // doesn't match. A process that has ended gives 0.
    const size_t n = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':')
            return std::strtod(line.c_str() + n + 1, nullptr) / 1024.0;
    return 0;
}

}  // namespace

// Starts the program and returns once it has printed its address, so port() can be used at once.
// It inherits this process's environment, so the home must be chosen before this call.
Program::Program(const std::filesystem::path& exe) {
    // With no path given, the program is looked for beside the running bench, found through
    // /proc/self/exe, and not in the current directory.
    const auto program = exe.empty() ? std::filesystem::read_symlink("/proc/self/exe").parent_path() / "veldora" : exe;
    if (!std::filesystem::exists(program)) throw std::runtime_error(program.string() + " is missing: build it first");
    int out[2];
    // With O_CLOEXEC the child loses both pipe ends at exec; only the copy made on its standard
    // output by dup2 stays open, as dup2 doesn't pass the flag on. So the pipe ends when the
    // program does.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string path = program.string();
    // The casts only satisfy the char* signature; posix_spawn doesn't write to the texts. path has
    // to live until the call returns, since argv points into it.
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("--headless"), nullptr};
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // posix_spawn returns the error number itself, so strerror takes rc and not errno. The
    // parent's writing end is already closed here: if it stayed open, reading would never meet the
    // end of the output.
    if (rc != 0) {
        ::close(out[0]);
        throw std::runtime_error("could not start " + path + ": " + std::strerror(rc));
    }
    out_ = out[0];
    // The address line; a large file's start-up check may take a while.
    std::string seen;
    static const std::regex addr(R"(http://127\.0\.0\.1:(\d+))");
    // Leaves with port_ still 0 in two cases: ten minutes pass without output, or the pipe ends
    // because the program has gone. The ten minutes apply to each wait and not to the whole start.
    while (port_ == 0) {
        pollfd pfd{out_, POLLIN, 0};
        if (::poll(&pfd, 1, 600000) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, size_t(n));
        std::smatch m;
        if (std::regex_search(seen, m, addr)) port_ = std::stoi(m[1]);
    }
    start_ms_ = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    // Keeps emptying the pipe for the rest of the program's life; once a pipe is full, the program
    // would block on its next line of output. The thread ends by itself when the program's output
    // is closed.
    drain_ = std::thread([fd = out_] {
        char buf[4096];
        while (::read(fd, buf, sizeof buf) > 0) {
        }
    });
    // A constructor that throws doesn't run the destructor, so stop() is called by hand: it ends
    // the child and joins the thread. Destroying a thread that is still joinable would end the
    // whole bench.
    if (port_ == 0) {
        stop();
        throw std::runtime_error("the program printed no address; it wrote: " + seen);
    }
}

Program::~Program() { stop(); }

double Program::rss_mib() const { return status_mib(pid_, "VmRSS"); }
double Program::peak_mib() const { return status_mib(pid_, "VmHWM"); }

// The command name may itself hold blanks and parentheses, so the search is for the last one.
// close + 2 skips it and the blank after it. The two times are in clock ticks: 250 ticks at 100 a
// second give 2500 ms.
double Program::cpu_ms() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command's closing parenthesis: utime and stime are the 12th and 13th.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 1; i <= 13 && rest >> field; ++i)
        if (i >= 12) ticks += std::strtod(field.c_str(), nullptr);
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// May be called again, as the destructor does after an explicit stop: pid_ is then -1, the thread
// is joined and out_ is -1, so nothing is done twice.
void Program::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        const auto t0 = std::chrono::steady_clock::now();
        int status = 0;
        // waitpid gives 0 while the child runs, so the loop looks every 20 ms. Other results end
        // it, including an error when there is no such child. After 300 seconds the child is
        // killed and waited for, so no zombie is left.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(300)) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid_ = -1;
    }
    // The join comes before the close: the thread still reads this descriptor, whose number could
    // be given to another file once closed.
    if (drain_.joinable()) drain_.join();
    if (out_ >= 0) ::close(out_);
    out_ = -1;
}

// The jar maps a cookie's name to its latest value, so a newer Set-Cookie replaces the older one,
// and headers() builds a single Cookie line from it for each request.
struct Browser::Impl {
    httplib::Client cli;
    std::map<std::string, std::string> jar;
    explicit Impl(int port) : cli("127.0.0.1", port) {}
    httplib::Headers headers() const {
        std::string all;
        for (const auto& [k, v] : jar) all += (all.empty() ? "" : "; ") + k + "=" + v;
        return {{"Cookie", all}};
    }
    // Keeps name and value and drops what follows the first semicolon: "a=b; Path=/" stores b
    // under a. Path and expiry are not obeyed, so a cookie that the server deletes stays, with the
    // value it was sent. The split is at the first equals sign, so a value may hold others.
    void take(const httplib::Response& r) {
        for (size_t i = 0, n = r.get_header_value_count("Set-Cookie"); i < n; ++i) {
            const std::string c = r.get_header_value("Set-Cookie", i);
            const std::string pair = c.substr(0, c.find(';'));
            const auto eq = pair.find('=');
            if (eq != std::string::npos) jar[pair.substr(0, eq)] = pair.substr(eq + 1);
        }
    }
};

Browser::Browser(int port, const std::string& cookie, const std::string& csrf)
    : impl_(std::make_unique<Impl>(port)), csrf_(csrf) {
    // The connection is reused, so connecting isn't counted in each request, and without Nagle's
    // delay a small request leaves at once.
    impl_->cli.set_keep_alive(true);
    impl_->cli.set_tcp_nodelay(true);
    impl_->cli.set_read_timeout(600, 0);
    impl_->jar[web::kSessionCookie] = cookie;
}

Browser::~Browser() = default;

// Like Served::page, but it takes up the cookies of each answer and names the target of a redirect
// in the error, which shows where an expired session was sent.
std::function<size_t()> Browser::page(const std::string& path) {
    return [this, path]() -> size_t {
        auto r = impl_->cli.Get(path, impl_->headers());
        if (!r || r->status != 200)
            throw std::runtime_error(path + " answered " + (r ? std::to_string(r->status) : "nothing") +
                                     (r && r->has_header("Location") ? " to " + r->get_header_value("Location") : ""));
        impl_->take(*r);
        return r->body.size();
    };
}

// Works on its own copy of the form. The two hidden fields are erased first because a multimap
// would otherwise hold both the old and the new value. A fresh idempotency key each time lets one
// form be posted again and again as separate requests. Returns 0 when there was no answer.
int Browser::post(const std::string& path, std::multimap<std::string, std::string> form) {
    form.erase("_csrf");
    form.erase("_idempotency_key");
    form.emplace("_csrf", csrf_);
    form.emplace("_idempotency_key", web::random_hex(32));
    auto r = impl_->cli.Post(path, impl_->headers(), form);
    if (!r) return 0;
    impl_->take(*r);
    return r->status;
}

// Doesn't throw on an error status, so a caller can look at redirects and refusals itself. Without
// an answer it returns a default Answer.
Browser::Answer Browser::get(const std::string& path, bool fetch) {
    httplib::Headers headers = impl_->headers();
    if (fetch) headers.emplace("X-Requested-With", "fetch");
    auto r = impl_->cli.Get(path, headers);
    if (!r) return {};
    impl_->take(*r);
    return {r->status, r->body, r->get_header_value("Location")};
}

// The same request as post(), for callers that also need the body and the redirect's target.
Browser::Answer Browser::send(const std::string& path, std::multimap<std::string, std::string> form) {
    form.erase("_csrf");
    form.erase("_idempotency_key");
    form.emplace("_csrf", csrf_);
    form.emplace("_idempotency_key", web::random_hex(32));
    auto r = impl_->cli.Post(path, impl_->headers(), form);
    if (!r) return {};
    impl_->take(*r);
    return {r->status, r->body, r->get_header_value("Location")};
}

// Builds the multipart body by hand as head, file and tail, so that the file is read in pieces
// while it is sent and a large one isn't held in memory. The plain fields come before the file
// part.
Browser::Answer Browser::upload(const std::string& path, const std::string& field, const std::filesystem::path& file,
                                std::multimap<std::string, std::string> form) {
    form.erase("_csrf");
    form.erase("_idempotency_key");
    form.emplace("_csrf", csrf_);
    form.emplace("_idempotency_key", web::random_hex(32));
    const std::string boundary = "----VeldoraBench" + web::random_hex(12);
    std::string head;
    for (const auto& [k, v] : form)
        head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    head += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" +
            file.filename().string() + "\"\r\nContent-Type: text/xml\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    // Throws for a missing file. The size taken here fixes the announced length of the body, so
    // exactly this many bytes of the file have to follow.
    const uint64_t size = std::filesystem::file_size(file);
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    if (!*in) throw std::runtime_error("cannot read " + file.string());
    // Buffer and stream are held by shared_ptr because httplib stores the provider in a
    // std::function, which must be copyable, and a stream is not.
    auto buf = std::make_shared<std::string>(1 << 20, '\0');
    const uint64_t total = head.size() + size + tail.size();
    // Chooses the part by offset. With a head of 300 bytes, a file of 1000 and a tail of 40,
    // offset 0 sends the head, 300 to 1299 the file and 1300 the tail. The file is read onward
    // without seeking, so the offsets must come in order.
    auto provider = [head, tail, size, in, buf](size_t offset, size_t, httplib::DataSink& sink) {
        // httplib asks again from where the last piece ended.
        if (offset < head.size()) return sink.write(head.data() + offset, head.size() - offset);
        const uint64_t in_file = offset - head.size();
        if (in_file < size) {
            // Capped at what is left of the measured size, so bytes added to the file meanwhile
            // don't go past the announced length.
            in->read(buf->data(), std::streamsize(std::min<uint64_t>(buf->size(), size - in_file)));
            const auto got = size_t(in->gcount());
            // The file has become shorter than measured; false cancels the request, and upload()
            // then returns a default Answer.
            if (got == 0) return false;
            return sink.write(buf->data(), got);
        }
        const size_t t = size_t(in_file - size);
        return sink.write(tail.data() + t, tail.size() - t);
    };
    auto r = impl_->cli.Post(path, impl_->headers(), size_t(total), provider,
                             "multipart/form-data; boundary=" + boundary);
    if (!r) return {};
    impl_->take(*r);
    return {r->status, r->body, r->get_header_value("Location")};
}

// Writes the session directly but opens the company through the program's own address, so the
// company reaches the session as the program stores it. The db must be the file that the running
// program uses, and the key its own.
std::unique_ptr<Browser> sign_in(const std::string& secret_key, Db& db, int port, int64_t user_id,
                                 int64_t company_id) {
    std::string csrf;
    const std::string cookie = signed_in_cookie(secret_key, db, user_id, {}, &csrf);
    auto b = std::make_unique<Browser>(port, cookie, csrf);
    const int status = b->post("/companies/switch/" + std::to_string(company_id), {});
    // Success is a redirect here; a 200, or the 0 that stands for no answer, is an error.
    if (status != 302 && status != 303)
        throw std::runtime_error("opening company " + std::to_string(company_id) + " answered " +
                                 std::to_string(status));
    return b;
}

}  // namespace vl::bench

namespace vl::bench {

// Deletes the whole folder first, so dir must be one that holds nothing else of value.
std::unique_ptr<Db> fresh_db(const std::filesystem::path& dir) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    const auto file = dir / "billing.db";
    init_db(file, {}, fresh_layout_image());
    return Db::connect(file.string());
}

// Runs insert once over a table n whose column i counts from 1 to n. The count is bound to the
// first question mark, so more must follow the order of the marks in insert. The first row doesn't
// depend on the count: n = 0 still gives one.
void series(Db& db, const std::string& insert, int64_t n, const Params& more) {
    Params params{n};
    params.insert(params.end(), more.begin(), more.end());
    db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) " + insert, params);
}

// The company is tied to user 1, so both tables should be empty. An empty gst_state leaves the
// column to its default. It opens its own transaction, so callers open theirs afterwards.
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

// Call it with no transaction open, after the last write. ANALYZE gives the planner the statistics
// of the full tables; the checkpoint moves the log into the database file and cuts it to nothing,
// so later reads and the file's size aren't affected by it.
void settle(Db& db) {
    db.exec_script("ANALYZE");
    db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Adds the default accounts too, which seed_book looks up by code; it must therefore run before
// seed_book.
void seed_company(Db& db) {
    seed_owner(db, "Bench Traders");
    Transaction tx(db);
    accounting::ensure_defaults(db, 1);
    tx.commit();
}

// Writes the books directly, without documents behind them. The type of voucher i follows from i %
// 5, and its lines add up to zero. Sale 5: party 1185, sales -1005, tax -180. Purchase 6: purchase
// 1006, tax 180, party -1186. Receipts, payments and contras have two lines of 500, 400 and 250.
// The CASE branches of the three entry statements must change together, or vouchers no longer
// balance. parties must be at least 1.
void seed_book(Db& db, int64_t vouchers, int64_t parties) {
    Transaction tx(db);
    auto group = [&](const char* code) {
        return db.scalar("SELECT id FROM acc_groups WHERE company_id = 1 AND code = ?", {code}).as_int();
    };
    // Every fourth party is a creditor, the others are debtors: i % 4 counts as true unless it is
    // 0.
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
    // Party 1 is a debtor, so the lowest debtor id is the first ledger of the batch above. The ids
    // of the batch follow one another, and the entries below count on from this one.
    const int64_t first_party = db.scalar("SELECT MIN(id) FROM acc_ledgers WHERE code LIKE 'debtor:%'").as_int();
    series(db,
           "INSERT INTO acc_vouchers (id, company_id, vtype, number, vdate, narration) "
           "SELECT i, 1, CASE i % 5 WHEN 0 THEN 'sales' WHEN 1 THEN 'purchase' WHEN 2 THEN 'receipt' "
           "WHEN 3 THEN 'payment' ELSE 'contra' END, 'V-' || i, date('2024-04-01', '+' || (i % 730) || ' days'), "
           "'Voucher ' || i FROM n",
           vouchers);
    // With 100 parties, voucher 20 gets the first id plus 140 % 100 = 40. The question mark inside
    // it needs first_party in the parameters wherever this text is put in, at the matching place.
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
    // Only sales and purchases have a third line: the tax of a sale, the full debt to the party of
    // a purchase.
    series(db,
           "INSERT INTO acc_entries (voucher_id, ledger_id, amount, line) "
           "SELECT i, CASE i % 5 WHEN 0 THEN ? ELSE " + party + " END, "
           "CASE i % 5 WHEN 0 THEN -180 ELSE -(1180 + i % 100) END, 2 FROM n WHERE i % 5 IN (0, 1)",
           vouchers, {cgst, first_party});
    // Cleared in the same transaction as the entries, so both become visible together.
    db.execute("UPDATE acc_state SET dirty = 0 WHERE company_id = 1");
    tx.commit();
}

namespace {

// Processor time used by this process (server and client threads), in ms: on
// a busy machine the wall-clock figures wait for a processor, this does not.
double cpu_now_ms() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    // Seconds and microseconds are both brought to milliseconds: 1 s and 250000 us make 1250. A
    // program started as a child is not included.
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

}  // namespace

// Needs runs of at least 1, since it divides by runs and reads the last sample. An exception from
// once() ends the measurement without a result.
Timing measure(int runs, const std::function<size_t()>& once) {
    once();  // warm: templates, statements and pages of the file
    std::vector<double> ms;
    Timing t;
    // Read after the warming call, so that call is left out of the processor time as well. The sum
    // over the loop is divided evenly, so there is no figure for a single run.
    double cpu0 = cpu_now_ms();
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        t.bytes = once();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    t.cpu_ms = (cpu_now_ms() - cpu0) / runs;
    std::sort(ms.begin(), ms.end());
    // For an even number of runs this is the upper of the two middle values: with 4 runs the
    // third.
    t.median_ms = ms[ms.size() / 2];
    // With 200 runs this is index 198, the second largest; with 5 runs 4.95 is cut to 4, so the
    // figure equals the maximum.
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

// Takes the day from bill_numbers and not from the clock, so the seeded dates share its idea of
// today. The text has 10 characters and fits the buffer.
std::string iso_today() {
    auto t = bill_numbers::today();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(t.year()), unsigned(t.month()), unsigned(t.day()));
    return buf;
}

// Needs an empty database with its tables made, because most rows carry explicit ids from 1 that
// later statements refer to. The documents are committed first and the books built from them in a
// second step.
void seed_busy_year(Db& db, const std::filesystem::path& data_dir) {
    auto t0 = Clock::now();
    // The year ends today, so the dashboard's week, month and chart all hold bills.
    const std::string start = "date('" + iso_today() + "', '-364 days')";
    // One transaction for all documents: a commit for each statement would be slower, and a
    // failure part of the way leaves none of them.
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
    // Every third invoice is an export in USD at 83.25. Every sixtieth is cancelled, 500 in all,
    // and since 60 is a multiple of 3 they are all exports. Customer id and billed name use the
    // same i % 400, so they agree.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO invoices (id, company_id, customer_id, invoice_type, invoice_no, invoice_date, currency, "
        "exchange_rate, bill_to_name, freight, round_off, status, token) "
        "SELECT i, 1, 1 + i % ?, CASE WHEN i % 3 = 0 THEN 'export' ELSE 'domestic' END, 'TN/' || i || '/26-27', "
        "date(" + start + ", '+' || (i % 365) || ' days'), CASE WHEN i % 3 = 0 THEN 'USD' ELSE 'INR' END, "
        "CASE WHEN i % 3 = 0 THEN 83.25 ELSE 1 END, 'Customer ' || (1 + i % ?), i % 5, 0.25, "
        "CASE WHEN i % 60 = 0 THEN 'cancelled' ELSE 'unpaid' END, 'tok' || i FROM n",
        {kInvoices, kCustomers, kCustomers});
    // Takes its ids from the invoices just written, one line each: 3 x 110.5 = 331.5, and 18 % of
    // it is 59.67.
    db.execute(
        "INSERT INTO invoice_items (invoice_id, product_id, description, quantity, unit_price, unit, taxable_value, "
        "igst_amount, gst_rate, cost_price) "
        "SELECT id, 1 + id % 200, 'Goods', 3, 110.5, 'pcs', 331.5, 59.67, 18, 70 FROM invoices");
    // Invoices with an even id get a second line without a product: 40 at 12 % is 4.8, in two
    // halves of 2.4.
    db.execute(
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, unit, taxable_value, cgst_amount, "
        "sgst_amount, gst_rate) SELECT id, 'Freight service', 1, 40, 'job', 40, 2.4, 2.4, 12 FROM invoices "
        "WHERE id % 2 = 0");
    // The totals are fixed texts that must match the lines written next: 2 x 250 = 500, plus 45
    // and 45 tax, makes 590.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, status, items_subtotal, "
        "grand_total) SELECT i, 1, 1 + i % ?, 'SB/' || i, date(" + start + ", '+' || (i % 365) || ' days'), 'INR', "
        "CASE WHEN i % 70 = 0 THEN 'cancelled' ELSE 'unpaid' END, 500, 590 FROM n",
        {kSalesBills, kCustomers});
    db.execute(
        "INSERT INTO sales_bill_items (bill_id, product_id, description, quantity, rate, taxable, cgst, sgst, gst_rate, "
        "cost_price) SELECT id, 1 + id % 200, 'Towels', 2, 250, 500, 45, 45, 18, 180 FROM sales_bills");
    // A payment belongs to an invoice or to a sales bill, not to both: every fifth goes to a bill.
    // The ids wrap round, so payments 1 and 30,001 both meet invoice 2.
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
    // 10 x 70 = 700, and 12 % of it is 84, in two halves of 42.
    db.execute(
        "INSERT INTO purchase_entry_items (purchase_id, product_id, description, quantity, rate, gst_rate, taxable, "
        "cgst, sgst) SELECT id, 1 + id % 200, 'Yarn', 10, 70, 12, 700, 42, 42 FROM purchase_entries");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO expenses (company_id, expense_date, category, currency, amount, payment_mode) "
        "SELECT 1, date(" + start + ", '+' || (i % 365) || ' days'), 'rent', 'INR', 1500, 'Bank' FROM n");
    tx.commit();
    auto t1 = Clock::now();
    // Reads what was just committed, so it has to come after the documents; the statistics below
    // then cover the rows of the books too.
    accounting::sync(db, 1, true, data_dir);
    db.exec_script("ANALYZE");
    db.exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    // The second time runs until this call, so it includes ANALYZE and the checkpoint as well as
    // the books.
    std::printf("seeded %d invoices, %d sales bills, %d payments, %d purchases in %.1f s; books rebuilt in %.1f s\n",
                kInvoices, kSalesBills, kPayments, kPurchases,
                std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(Clock::now() - t1).count());
}



// ---- a large company's documents, a GST year, an invoice form -----------------------

namespace {
// Together 100,000, the number that seed_documents returns.
constexpr int kDocInvoices = 40000, kDocSalesBills = 20000, kDocPurchases = 15000, kDocReceipts = 10000,
              kDocPayments = 5000, kDocExpenses = 8000, kDocNotes = 2000;
constexpr int kGstInvoices = 120000, kGstSalesBills = 24000, kGstEntries = 24000, kGstPurchaseBills = 12000;
}  // namespace

// Returns the number of documents; their lines, the customers and the suppliers are not counted.
// It doesn't run ANALYZE or empty the log, which is left to the caller.
int seed_documents(Db& db) {
    seed_owner(db, "Bench Traders");
    Transaction tx(db);
    // Hides the function of the same name to supply db and an empty default for the further
    // parameters.
    auto series = [&](const std::string& insert, int n, Params more = {}) { vl::bench::series(db, insert, n, more); };
    series("INSERT INTO customers (company_id, name) SELECT 1, 'Customer ' || i FROM n", 1000);
    series("INSERT INTO suppliers (company_id, name) SELECT 1, 'Supplier ' || i FROM n", 200);
    // Odd invoices are exports in USD with a rate, even ones are in INR with the rate left NULL.
    // The statements for lines and credit notes below depend on this split.
    series("INSERT INTO invoices (id, company_id, customer_id, invoice_no, invoice_date, currency, exchange_rate, "
           "invoice_type, status, freight, round_off, bill_to_name, token) "
           "SELECT i, 1, 1 + i % 1000, 'INV-' || i, date('2024-04-01', '+' || (i % 700) || ' days'), "
           "CASE WHEN i % 2 THEN 'USD' ELSE 'INR' END, CASE WHEN i % 2 THEN 83.25 ELSE NULL END, "
           "CASE WHEN i % 2 THEN 'export' ELSE 'tax' END, CASE WHEN i % 7 = 0 THEN 'paid' ELSE 'unpaid' END, "
           "i % 3, -0.25, 'Buyer ' || i, 'tok' || i FROM n",
           kDocInvoices);
    // Two lines for each invoice: rows i and i + 40,000 meet the same id. The tax goes by the
    // parity of the invoice id, not of i: row 3 belongs to invoice 4 and is taxed, row 2 to
    // invoice 3, an export, and is not.
    series("INSERT INTO invoice_items (invoice_id, description, quantity, taxable_value, cgst_amount, sgst_amount) "
           "SELECT 1 + i % ?, 'goods', 1, 100 + i % 97 + 0.37, CASE WHEN (1 + i % ?) % 2 THEN 0 ELSE 9.03 END, "
           "CASE WHEN (1 + i % ?) % 2 THEN 0 ELSE 9.03 END FROM n",
           kDocInvoices * 2, {kDocInvoices, kDocInvoices, kDocInvoices});
    // The total 118 + i % 50 is the line below it, 100 + i % 50, plus 18 tax; the two must change
    // together.
    series("INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, status, grand_total) "
           "SELECT i, 1, 1 + i % 1000, 'SB-' || i, date('2024-04-01', '+' || (i % 700) || ' days'), 'INR', "
           "CASE WHEN i % 11 = 0 THEN 'paid' ELSE 'unpaid' END, 118 + i % 50 FROM n",
           kDocSalesBills);
    series("INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, igst) "
           "SELECT i, 'goods', 1, 100 + i % 50, 100 + i % 50, 18 FROM n",
           kDocSalesBills);
    series("INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, purchase_date, round_off) "
           "SELECT i, 1, 1 + i % 200, 'P-' || i, date('2024-04-01', '+' || (i % 700) || ' days'), 0.1 FROM n",
           kDocPurchases);
    series("INSERT INTO purchase_entry_items (purchase_id, quantity, rate, taxable, igst) "
           "SELECT i, 1, 500 + i % 300, 500 + i % 300, 90 FROM n",
           kDocPurchases);
    // i * 3 goes up to 30,000 and stays below the 40,000 invoices, so no invoice gets two
    // receipts: the first goes to invoice 4, the last to 30,001.
    series("INSERT INTO customer_payments (company_id, invoice_id, customer_id, amount, payment_date, method) "
           "SELECT 1, 1 + (i * 3) % ?, 1 + i % 1000, 50 + i % 40, date('2024-05-01', '+' || (i % 650) || ' days'), "
           "CASE WHEN i % 2 THEN 'Cash' ELSE 'NEFT' END FROM n",
           kDocReceipts, {kDocInvoices});
    series("INSERT INTO supplier_payments (company_id, supplier_id, amount, payment_date, payment_mode) "
           "SELECT 1, 1 + i % 200, 300 + i % 90, date('2024-05-01', '+' || (i % 650) || ' days'), "
           "CASE WHEN i % 3 THEN 'RTGS' ELSE 'Cash' END FROM n",
           kDocPayments);
    series("INSERT INTO expenses (company_id, expense_date, category, amount, payment_mode) "
           "SELECT 1, date('2024-04-01', '+' || (i % 700) || ' days'), "
           "CASE i % 4 WHEN 0 THEN 'Rent' WHEN 1 THEN 'travel' WHEN 2 THEN 'Office supplies' ELSE 'Power' END, "
           "20 + i % 500, CASE WHEN i % 2 THEN 'Cash' ELSE 'UPI' END FROM n",
           kDocExpenses);
    // Note i names invoice 2 * i, an even number and so one in INR with tax. The highest,
    // INV-4000, is well within those seeded.
    series("INSERT INTO gst_notes (id, company_id, note_type, side, note_no, note_date, customer_id, original_no) "
           "SELECT i, 1, 'credit', 'sales', 'CN-' || i, date('2024-06-01', '+' || (i % 600) || ' days'), "
           "1 + i % 1000, 'INV-' || (2 * i) FROM n",
           kDocNotes);
    series("INSERT INTO gst_note_items (note_id, taxable, cgst, sgst) SELECT i, 10 + i % 20, 0.9, 0.9 FROM n", kDocNotes);
    tx.commit();
    return kDocInvoices + kDocSalesBills + kDocPurchases + kDocReceipts + kDocPayments + kDocExpenses + kDocNotes;
}

// Makes its own user and company, so it takes the place of seed_owner and needs an empty database.
// Running ANALYZE and emptying the log are left to the caller.
void seed_gst_year(Db& db) {
    Transaction tx(db);
    db.execute("INSERT INTO users (name, email, password_hash) VALUES ('b', 'b@example.com', '!')");
    db.execute("INSERT INTO companies (user_id, company_name, gst_state) VALUES (1, 'Bench Traders', 'Tamil Nadu')");
    db.execute("INSERT INTO customers (company_id, name, gst) VALUES (1, 'Ravi Traders', '33AADCR1111M1Z9')");
    db.execute("INSERT INTO suppliers (company_id, name, gst) VALUES (1, 'Kumar Yarns', '33AAFCK2222N1Z1')");
    // A piece of SQL, not a date: it is put into four statements and works only where the SELECT
    // has a column i. It covers 2025-04-01 to 2027-03-31.
    const char* days = "date('2025-04-01', '+' || (i % 730) || ' days')";
    db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO invoices (id, company_id, invoice_no, invoice_date, invoice_type, currency, "
                           "exchange_rate, bill_to_name, bill_to_gst, status, token) "
                           "SELECT i, 1, 'INV/' || i, ") +
                   days +
                   ", CASE WHEN i % 3 = 0 THEN 'export' ELSE 'domestic' END, CASE WHEN i % 3 = 0 THEN 'USD' "
                   "ELSE 'INR' END, CASE WHEN i % 3 = 0 THEN 83.25 ELSE 1 END, 'Buyer ' || (i % 500), "
                   "'29AABCM5678B1Z2', CASE WHEN i % 50 = 0 THEN 'cancelled' ELSE 'unpaid' END, 'tok' || i FROM n",
               {kGstInvoices});
    // Counts from 0 so that i / 5 + 1 gives each invoice five lines: rows 0 to 4 go to invoice 1,
    // row 599,999 to invoice 120,000. Each line is 10 x 12.35 = 123.5, with 18 % tax of 22.23.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO invoice_items (invoice_id, description, quantity, unit_price, taxable_value, cgst_amount, "
        "sgst_amount, igst_amount) SELECT i / 5 + 1, 'Goods', 10, 12.35, 123.5, 0, 0, 22.23 FROM n",
        {kGstInvoices * 5});
    // Two kinds of bill: every fourth has a NULL total and gets no lines, so its figures exist
    // only as quantity, price, charges and the taxes in JSON.
    db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO sales_bills (id, company_id, customer_id, bill_no, bill_date, currency, "
                           "grand_total, quantity, unit_price, other_charges, taxes_json) "
                           "SELECT i, 1, 1, 'SB/' || i, ") +
                   days +
                   ", 'INR', CASE WHEN i % 4 = 0 THEN NULL ELSE 1180 END, 10, 100, 5, "
                   "'[{\"name\":\"CGST\",\"rate\":9},{\"name\":\"SGST\",\"rate\":9}]' FROM n",
               {kGstSalesBills});
    // The same i % 4 as above leaves out the bills without a total, so 18,000 lines are written.
    // 1000 + 90 + 90 gives the 1180 stored on those bills.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO sales_bill_items (bill_id, description, quantity, rate, taxable, cgst, sgst, igst) "
        "SELECT i, 'Goods', 10, 100, 1000, 90, 90, 0 FROM n WHERE i % 4 != 0",
        {kGstSalesBills});
    db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO purchase_entries (id, company_id, supplier_id, purchase_no, entry_no, "
                           "purchase_date) SELECT i, 1, 1, 'KY/' || i, 'PUR/' || i, ") +
                   days + " FROM n",
               {kGstEntries});
    // Three lines for each entry, counted from 0: rows 0 to 2 belong to entry 1. 4 x 25.5 = 102,
    // and 9 % of it is 9.18, taken twice.
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1) "
        "INSERT INTO purchase_entry_items (purchase_id, description, quantity, rate, taxable, cgst, sgst, igst) "
        "SELECT i / 3 + 1, 'Yarn', 4, 25.5, 102, 9.18, 9.18, 0 FROM n",
        {kGstEntries * 3});
    // Odd bills have no supplier id, only the name written on the bill, so both ways of finding a
    // supplier occur.
    db.execute(std::string("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                           "INSERT INTO purchase_bills (company_id, bill_no, bill_date, supplier_id, supplier_name, "
                           "quantity, unit_price, other_charges, taxes_json) SELECT 1, 'PB/' || i, ") +
                   days + ", CASE WHEN i % 2 = 0 THEN 1 ELSE NULL END, 'Loose Supplier', 3, 333.33, 0, "
                          "'[{\"name\":\"IGST\",\"rate\":12}]' FROM n",
               {kGstPurchaseBills});
    // Marks the months of 2025 as filed. The documents begin in April 2025, so nine of these
    // months hold some, and those of 2026 and 2027 stay unfiled.
    for (int m = 1; m <= 12; ++m) {
        char period[16];
        std::snprintf(period, sizeof period, "2025-%02d", m);
        db.execute("INSERT INTO gst_filed (company_id, return_type, period, filed_on) VALUES (1, 'GSTR1', ?, '')",
                   {std::string(period)});
    }
    tx.commit();
}

// A multimap keeps equal names in the order they were added, so the nth value of each item_ name
// belongs to row n. Each loop therefore adds every field, empty ones too; a field left out of one
// row would move the later values up. Browser::post and send replace the first two fields, so one
// form can serve many requests.
std::multimap<std::string, std::string> invoice_form(const std::string& csrf, int64_t product) {
    httplib::Params p = {{"_csrf", csrf},
                         {"_idempotency_key", web::random_hex(32)},
                         {"invoice_type", "domestic"},
                         {"invoice_date", "2026-05-04"},
                         {"currency", "INR"},
                         {"bill_to_name", "Meena Stores"},
                         {"bill_to_country", "India"},
                         {"bill_to_state", "Karnataka"},
                         {"bill_to_city", "Bengaluru"},
                         {"bill_to_gst", "29ABCDE1234F1Z5"},
                         {"freight", "125.50"},
                         {"insurance", "10"}};
    // Row 0 is 1 piece at 100.45 with a discount of 5 and no product; the odd rows name the given
    // product, and every fourth row has the discount.
    for (int i = 0; i < 20; ++i) {
        p.emplace("item_desc", "Cotton towel, style " + std::to_string(i));
        p.emplace("item_qty", std::to_string(1 + i % 3));
        p.emplace("item_price", std::to_string(100 + i) + ".45");
        p.emplace("item_hsn", "6302");
        p.emplace("item_unit", "pcs");
        p.emplace("item_discount", i % 4 ? "0" : "5");
        p.emplace("item_gst_rate", "12");
        p.emplace("item_product", i % 2 ? std::to_string(product) : std::string());
        p.emplace("item_detail", "");
        p.emplace("item_uqc", "");
    }
    for (int i = 0; i < 3; ++i) {
        p.emplace("pk_marks", "AE/" + std::to_string(i));
        p.emplace("pk_kind", "Carton");
        p.emplace("pk_desc", "Towels");
        p.emplace("pk_bundles", "4");
        p.emplace("pk_net", "20.5");
        p.emplace("pk_gross", "22");
    }
    return p;
}

// A fixed invoice held in memory only; no item lines are set here. Its date is written day first,
// while invoice_form sends the year first.
records::Invoice export_invoice() {
    records::Invoice inv;
    inv.invoice_no = "KEH/2026-27/0142";
    inv.invoice_date = "14-12-2026";
    inv.currency = "USD";
    inv.unit_of_measure = "Kg";
    inv.bill_to = {"Harbor Trading LLC", "88 Pier Road\nDubai", "UAE", "", "Dubai", "+971 4 555 0101", "",
                   "buy@harbor.example"};
    inv.ship_to = {"Harbor Trading LLC", "Warehouse 4, Jebel Ali", "UAE", "", "", "", "", ""};
    inv.other_reference = "PO 7781";
    inv.country_origin = "India";
    inv.country_destination = "UAE";
    inv.pre_carriage = "Road";
    inv.place_of_receipt = "Chennai";
    inv.terms = "FOB";
    inv.transport_mode = "Sea";
    inv.port_of_loading = "Chennai";
    inv.port_of_discharge = "Jebel Ali";
    inv.place_of_delivery = "Dubai";
    inv.payment_terms = "30 days";
    inv.vehicle_no = "TN01AB1234";
    inv.freight = 120;
    inv.insurance = 35;
    inv.notes = "Shipment by first available vessel.";
    return inv;
}

}  // namespace vl::bench
