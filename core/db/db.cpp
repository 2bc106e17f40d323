#include "core/db/db.h"

#include <sqlite3.h>

#include "core/db/busy_wait.h"
#include "core/db/damage.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <unordered_map>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>

namespace vl {

namespace {

struct Actor {
    bool set = false;
    std::optional<int64_t> id;
    std::string name;
};
thread_local Actor t_actor;

std::atomic<size_t> g_open_connections{0};

// A damaged file is reported before the statement's failure goes up, so
// that whoever catches it, the file is not closed as sound.
void note_if_damage(sqlite3* db, int rc, const std::string& msg) {
    if (!db || !damage_code(rc)) return;
    const char* file = sqlite3_db_filename(db, "main");
    if (file) report_damage(file, msg);
}

[[noreturn]] void fail(sqlite3* db, int rc, std::string_view where) {
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    (void)where;
    note_if_damage(db, rc, msg);
    throw DbError(rc & 0xff, msg);
}

// The first keyword of a statement, upper-cased, after blanks and comments.
std::string first_keyword(std::string_view sql) {
    size_t i = 0;
    while (i < sql.size()) {
        if (std::isspace(static_cast<unsigned char>(sql[i]))) { ++i; continue; }
        if (sql.compare(i, 2, "--") == 0) {
            while (i < sql.size() && sql[i] != '\n') ++i;
            continue;
        }
        if (sql.compare(i, 2, "/*") == 0) {
            size_t e = sql.find("*/", i + 2);
            i = e == std::string_view::npos ? sql.size() : e + 2;
            continue;
        }
        break;
    }
    std::string word;
    while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
        word.push_back(char(std::toupper(static_cast<unsigned char>(sql[i++]))));
    return word;
}

// A statement that changes rows (a WITH clause may lead into one). The engine
// says whether it writes; the keyword leaves out PRAGMAs and schema changes.
bool is_data_change(sqlite3_stmt* st, std::string_view sql) {
    if (sqlite3_stmt_readonly(st)) return false;
    std::string w = first_keyword(sql);
    return w == "INSERT" || w == "UPDATE" || w == "DELETE" || w == "REPLACE" || w == "WITH";
}

bool is_transaction_control(std::string_view sql) {
    std::string w = first_keyword(sql);
    return w == "BEGIN" || w == "COMMIT" || w == "END" || w == "ROLLBACK" || w == "SAVEPOINT" || w == "RELEASE";
}

std::string shortened(std::string_view sql) {
    std::string s(sql.substr(0, 300));
    if (sql.size() > 300) s += "...";
    return s;
}

void actor_id_fn(sqlite3_context* ctx, int, sqlite3_value**) {
    if (t_actor.set && t_actor.id) sqlite3_result_int64(ctx, *t_actor.id);
    else sqlite3_result_null(ctx);
}

void actor_name_fn(sqlite3_context* ctx, int, sqlite3_value**) {
    if (t_actor.set && !t_actor.name.empty())
        sqlite3_result_text(ctx, t_actor.name.c_str(), int(t_actor.name.size()), SQLITE_TRANSIENT);
    else
        sqlite3_result_text(ctx, "system", 6, SQLITE_STATIC);
}

std::string format_real(double d) {
    // SQLite prints REAL with 15 significant digits and always a decimal point.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::string s = buf;
    if (std::isfinite(d) && s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

// ---- Value ---------------------------------------------------------------

int64_t Value::as_int(int64_t dflt) const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) return static_cast<int64_t>(*p);
    if (auto p = std::get_if<std::string>(&v_)) {
        int64_t out = 0;
        const char* b = p->data();
        while (b < p->data() + p->size() && std::isspace(static_cast<unsigned char>(*b))) ++b;
        auto r = std::from_chars(b, p->data() + p->size(), out);
        if (r.ec == std::errc()) return out;
        return dflt;
    }
    return dflt;
}

double Value::as_double(double dflt) const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<std::string>(&v_)) {
        try {
            size_t used = 0;
            double d = std::stod(*p, &used);
            return d;
        } catch (...) {
            return dflt;
        }
    }
    return dflt;
}

std::string Value::as_text(const std::string& dflt) const {
    if (auto p = std::get_if<std::string>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&v_)) return format_real(*p);
    if (auto p = std::get_if<Blob>(&v_)) return std::string(p->bytes.begin(), p->bytes.end());
    return dflt;
}

const Blob& Value::as_blob() const {
    static const Blob empty;
    if (auto p = std::get_if<Blob>(&v_)) return *p;
    return empty;
}

// ---- Row -----------------------------------------------------------------

const Value& Row::operator[](std::string_view name) const {
    for (size_t i = 0; i < cols_->size(); ++i)
        if ((*cols_)[i] == name) return vals_[i];
    throw std::out_of_range("no column " + std::string(name));
}

bool Row::has(std::string_view name) const {
    if (!cols_) return false;
    for (auto& c : *cols_) if (c == name) return true;
    return false;
}

bool DbError::busy() const { return code == SQLITE_BUSY || code == SQLITE_LOCKED; }
bool DbError::constraint() const { return code == SQLITE_CONSTRAINT; }

// ---- Db ------------------------------------------------------------------

namespace {

// Prepared statements kept per connection, by their SQL text: a pooled
// connection serves request after request with the same few statements, and
// compiling one costs more than running it. A kept statement is reset and its
// bindings cleared when its run ends; one already running (a statement asked
// for again before its first run ended) is prepared afresh and finalized after.
// The table lives beside the connection (not in Db) and is dropped with it.
struct KeptStatement {
    sqlite3_stmt* st = nullptr;
    bool busy = false;
    bool control = false;      // transaction control
    bool data_change = false;  // changes data
};

struct SqlHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct StatementCache {
    std::unordered_map<std::string, KeptStatement, SqlHash, std::equal_to<>> kept;
    // BEGIN, COMMIT, SAVEPOINT and RELEASE of vl::Transaction, compiled once:
    // a save runs dozens of them (a savepoint for every nested Transaction),
    // all while it holds the write lock.
    std::unordered_map<std::string, sqlite3_stmt*, SqlHash, std::equal_to<>> control;
    // Set by Db::connect(): an outermost transaction may leave the sync of
    // the log to its commit(), which makes it once the write lock is free.
    bool log_sync_by_commit = false;
    // The open transaction runs at synchronous NORMAL: its commit() syncs the log.
    bool commit_syncs_log = false;
    // The number (in its file's LogSyncs) of this connection's last commit
    // left for a later sync by Transaction::commit_unsynced(); 0 when none.
    uint64_t owed_sync = 0;
};

constexpr size_t kMaxKeptStatements = 200;

std::mutex g_caches_mu;
// Never destroyed: a request still running when the program ends (one the
// server's stop stopped waiting for) keeps using its connection's statements
// while the exit handlers run, and must not find them freed under it.
auto& g_caches = *new std::unordered_map<sqlite3*, std::unique_ptr<StatementCache>>();

StatementCache& cache_of(sqlite3* h) {
    std::lock_guard lock(g_caches_mu);
    auto& c = g_caches[h];
    if (!c) c = std::make_unique<StatementCache>();
    return *c;
}

void drop_cache(sqlite3* h) {
    std::unique_ptr<StatementCache> c;
    {
        std::lock_guard lock(g_caches_mu);
        auto it = g_caches.find(h);
        if (it == g_caches.end()) return;
        c = std::move(it->second);
        g_caches.erase(it);
    }
    for (auto& [sql, k] : c->kept) sqlite3_finalize(k.st);
    for (auto& [sql, st] : c->control) sqlite3_finalize(st);
}

// How a commit reaches the disk.
//
// At synchronous FULL the engine syncs the log inside COMMIT, while it still
// holds the write lock, so every other writer waits for this one's disk. A
// transaction of a connection from Db::connect() in WAL mode therefore runs
// at synchronous NORMAL instead: the COMMIT appends to the log and lets the
// lock go without a sync, and Transaction::commit() then syncs the log
// itself and returns only after that, so a commit is still acknowledged only
// once it is on the disk. Meanwhile the next writer goes on, and commits made
// close together share one sync (a sync covers everything written to the
// file before it, by any connection). Why this keeps what FULL keeps:
// - a log is only appended to; it starts again at its beginning only after a
//   checkpoint has synced it, copied all of it into the database and synced
//   the database, so a commit not yet synced by its own commit() is then
//   already on the disk in the database (and the engine syncs the new
//   start's header itself, at any level, before a frame follows it);
// - where the disk may harm the bytes around a write (no power-safe
//   overwrite), the engine pads a synced commit to a whole sector; a commit
//   appended beside an unpadded one could damage it, so there the engine
//   keeps its own sync;
// - writes outside any Transaction (schema scripts, pragmas) keep FULL: the
//   level is set before BEGIN and put back at the end (the engine refuses to
//   change it inside a transaction, and reads it while compiling the PRAGMA,
//   so those statements are never kept).

// Before an outermost BEGIN: NORMAL when the log can be synced afterwards.
void defer_log_sync(Db& db) noexcept {
    sqlite3* h = db.handle();
    StatementCache& c = cache_of(h);
    if (!c.log_sync_by_commit || c.commit_syncs_log) return;
    sqlite3_file* log = nullptr;
    try {
        if (db.scalar("PRAGMA main.journal_mode").as_text() != "wal") return;
        // The log's file is open once the connection has read in WAL mode:
        // a fresh one reads the file's header first.
        if (sqlite3_file_control(h, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log &&
            !log->pMethods)
            db.scalar("PRAGMA main.schema_version");
    } catch (const std::exception&) {
        return;
    }
    if (sqlite3_file_control(h, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log || !log->pMethods)
        return;
    if (!(log->pMethods->xDeviceCharacteristics(log) & SQLITE_IOCAP_POWERSAFE_OVERWRITE)) return;
    if (sqlite3_exec(h, "PRAGMA main.synchronous = NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK)
        c.commit_syncs_log = true;
}

// The connection's table if it has one (a closing connection has none left).
StatementCache* existing_cache_of(sqlite3* h) {
    std::lock_guard lock(g_caches_mu);
    auto it = g_caches.find(h);
    return it == g_caches.end() ? nullptr : it->second.get();
}

bool commit_syncs_log(sqlite3* h) {
    StatementCache* c = existing_cache_of(h);
    return c && c->commit_syncs_log;
}

// Back to FULL once no transaction is open.
void restore_full_sync(sqlite3* h) noexcept {
    StatementCache* c = existing_cache_of(h);
    if (!c || !c->commit_syncs_log || !sqlite3_get_autocommit(h)) return;
    if (sqlite3_exec(h, "PRAGMA main.synchronous = FULL", nullptr, nullptr, nullptr) == SQLITE_OK)
        c->commit_syncs_log = false;
}

// The commits this process's connections have appended to one file's log,
// numbered in the order their COMMIT returned, and how many of them are known
// to be on the disk. A sync covers everything written to the file before it
// began, through any connection: so a commit finished before another thread's
// sync began is on the disk once that sync returns. Syncs of one log run one
// at a time; the writers that commit while one runs wait for it and then
// share the next, instead of each making its own. On this disk a sync costs
// several times the work of a whole invoice save, so at a few concurrent
// saves the shared syncs are most of what is gained.
struct LogSyncs {
    std::atomic<uint64_t> appended{0};
    std::mutex syncing;   // held while a sync runs
    uint64_t synced = 0;  // under `syncing`
};

// One per file for the life of the process, like the write turns.
LogSyncs& log_syncs_of(const std::string& path) {
    static std::mutex mutex;
    static std::unordered_map<std::string, std::unique_ptr<LogSyncs>> all;
    std::lock_guard lock(mutex);
    auto& slot = all[path];
    if (!slot) slot = std::make_unique<LogSyncs>();
    return *slot;
}

// Numbers a commit just appended to the log (its COMMIT has returned).
uint64_t count_commit(const std::string& path) { return log_syncs_of(path).appended.fetch_add(1) + 1; }

// Returns once the log holds commit number `commit` on the disk, syncing it
// unless a sync begun after that commit has already done so.
void sync_log(sqlite3* h, const std::string& path, uint64_t commit) {
    LogSyncs& syncs = log_syncs_of(path);
    std::lock_guard lock(syncs.syncing);
    if (syncs.synced >= commit) return;
    // Every commit numbered up to here has finished writing its frames.
    const uint64_t covered = syncs.appended.load();
    sqlite3_file* log = nullptr;
    int rc = sqlite3_file_control(h, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    // The sync the engine makes of the log at a FULL commit (full fsync is
    // never asked for). A failure is a failed COMMIT's error; the commits
    // waiting behind this one then try again themselves.
    if (rc == SQLITE_OK) rc = log && log->pMethods ? log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) : SQLITE_IOERR;
    if (rc != SQLITE_OK) throw DbError(SQLITE_IOERR, sqlite3_errstr(SQLITE_IOERR));
    syncs.synced = std::max(syncs.synced, covered);
}

// Ends one run of a statement: a kept one goes back to its cache, any other is finalized.
struct StmtGuard {
    sqlite3_stmt* st;
    KeptStatement* kept = nullptr;
    ~StmtGuard() {
        if (!st) return;
        if (kept) {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            kept->busy = false;
        } else {
            sqlite3_finalize(st);
        }
    }
};

// Engine-wide settings, made once before the first connection. SQLite
// counts the memory it uses behind one process-wide mutex taken on every
// allocation: with a few request threads at once that mutex, not the work,
// sets the pace (a signed-in page at 8 connections ran barely faster than at
// one). Nothing here reads those counts.
void configure_engine() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Refused (SQLITE_MISUSE) once the engine is running: then it keeps
        // counting, which is slower but changes nothing else.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        // The savepoint journal keeps the engine's own spill limit (64 KiB):
        // with a larger in-memory limit this engine fails a statement whose
        // savepoint journal grows past it with "database or disk is full"
        // (a large import or rebuild under a nested Transaction), so a save
        // pays for a temporary file rather than risk that.
    });
}

}  // namespace

std::unique_ptr<Db> Db::connect(const std::string& path) {
    configure_engine();
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &h,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        if (h) sqlite3_close(h);
        throw DbError(rc, "unable to open database file " + path + ": " + msg);
    }
    std::unique_ptr<Db> db(new Db(h, path));
    install_busy_wait(h, std::chrono::seconds(30));
    sqlite3_extended_result_codes(h, 0);
    // Write-ahead log with a sync at every commit: as durable as the rollback
    // journal with synchronous FULL, but a commit is one append and one fsync
    // of the log instead of a journal made, synced, applied and deleted. The
    // mode is kept in the file; a file that cannot change (read-only) keeps
    // its own.
    if (!sqlite3_db_readonly(h, "main")) db->exec_script("PRAGMA journal_mode = WAL");
    db->exec_script("PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL;");
    register_audit_functions(h);
    cache_of(h).log_sync_by_commit = true;
    return db;
}

std::unique_ptr<Db> Db::open_plain(const std::string& path, bool readonly) {
    configure_engine();
    sqlite3* h = nullptr;
    int flags = readonly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    int rc = sqlite3_open_v2(path.c_str(), &h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
        if (h) sqlite3_close(h);
        throw DbError(rc, "unable to open database file " + path + ": " + msg);
    }
    sqlite3_busy_timeout(h, 30000);
    return std::unique_ptr<Db>(new Db(h, path));
}

Db::Db(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) { ++g_open_connections; }

Db::~Db() {
    if (db_) {
        try {
            sync_commits();
        } catch (const std::exception&) {
            // The owner that left a commit unsynced syncs it before it
            // answers; a failure here has nobody left to tell.
        }
        drop_cache(db_);
        // Closing without a commit discards the open transaction.
        discard_open_transaction();
        sqlite3_close_v2(db_);
    }
    --g_open_connections;
}

size_t open_connections() { return g_open_connections.load(); }

void Db::exec_script(const std::string& sql) {
    const char* rest = sql.c_str();
    const char* end = rest + sql.size();
    while (rest < end) {
        sqlite3_stmt* st = nullptr;
        const char* tail = nullptr;
        int rc = sqlite3_prepare_v2(db_, rest, int(end - rest), &st, &tail);
        if (rc != SQLITE_OK) fail(db_, rc, rest);
        std::string_view one(rest, size_t(tail - rest));
        rest = tail;
        if (!st) continue;  // blanks or a comment
        StmtGuard g{st};
        if (is_transaction_control(one))
            throw std::logic_error("Transaction control belongs to vl::Transaction, not to a script: " +
                                   shortened(one));
        if (frames_.empty() && is_data_change(st, one))
            throw std::logic_error("A data change outside any vl::Transaction: " + shortened(one));
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) fail(db_, rc, one);
    }
}

void Db::control(const std::string& sql) {
    StatementCache& cache = cache_of(db_);
    sqlite3_stmt* st = nullptr;
    if (auto found = cache.control.find(sql); found != cache.control.end()) {
        st = found->second;
    } else {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), int(sql.size()), &st, &tail) != SQLITE_OK || !st ||
            (tail && *tail)) {
            sqlite3_finalize(st);
            st = nullptr;  // not one plain statement: run as a script below
        } else {
            cache.control.emplace(sql, st);
        }
    }
    if (st) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) {
            sqlite3_reset(st);
            return;
        }
        std::string msg = sqlite3_errmsg(db_);
        sqlite3_reset(st);
        note_if_damage(db_, rc, msg);
        throw DbError(rc & 0xff, msg);
    }
    char* err = nullptr;
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        note_if_damage(db_, rc, msg);
        throw DbError(rc, msg);
    }
}

namespace {
thread_local KeptStatement* t_last_kept = nullptr;  // what the last Db::prepare of this thread took from a cache
}  // namespace

sqlite3_stmt* Db::prepare(std::string_view sql, const Params& params) {
    t_last_kept = nullptr;
    StatementCache& cache = cache_of(db_);
    auto found = cache.kept.find(sql);
    KeptStatement* kept = nullptr;
    sqlite3_stmt* st = nullptr;
    bool control = false, data_change = false;
    if (found != cache.kept.end() && !found->second.busy) {
        kept = &found->second;
        st = kept->st;
        control = kept->control;
        data_change = kept->data_change;
    } else {
        int rc = sqlite3_prepare_v2(db_, sql.data(), int(sql.size()), &st, nullptr);
        if (rc != SQLITE_OK) fail(db_, rc, sql);
        if (!st) return st;
        control = is_transaction_control(sql);
        data_change = is_data_change(st, sql);
        if (found == cache.kept.end() && !control) {
            if (cache.kept.size() >= kMaxKeptStatements) {
                for (auto it = cache.kept.begin(); it != cache.kept.end();) {
                    if (it->second.busy) {
                        ++it;
                        continue;
                    }
                    sqlite3_finalize(it->second.st);
                    it = cache.kept.erase(it);
                }
            }
            kept = &cache.kept.emplace(std::string(sql), KeptStatement{st, false, control, data_change}).first->second;
        }
    }
    // From here a failure gives the statement back (kept) or finalizes it.
    StmtGuard give_back{st, kept};
    if (kept) kept->busy = true;
    if (control || (frames_.empty() && data_change)) {
        if (control) throw std::logic_error("Transaction control belongs to vl::Transaction: " + shortened(sql));
        throw std::logic_error("A data change outside any vl::Transaction: " + shortened(sql));
    }
    int n = sqlite3_bind_parameter_count(st);
    if (size_t(n) != params.size()) {
        throw DbError(SQLITE_RANGE, "Incorrect number of bindings supplied. The current statement uses " +
                                        std::to_string(n) + ", and there are " + std::to_string(params.size()) +
                                        " supplied.");
    }
    for (int i = 0; i < n; ++i) {
        const auto& s = params[i].storage();
        int brc = SQLITE_OK;
        if (std::holds_alternative<std::monostate>(s)) brc = sqlite3_bind_null(st, i + 1);
        else if (auto p = std::get_if<int64_t>(&s)) brc = sqlite3_bind_int64(st, i + 1, *p);
        else if (auto p = std::get_if<double>(&s)) brc = sqlite3_bind_double(st, i + 1, *p);
        else if (auto p = std::get_if<std::string>(&s))
            brc = sqlite3_bind_text(st, i + 1, p->data(), int(p->size()), SQLITE_TRANSIENT);
        else if (auto p = std::get_if<Blob>(&s))
            brc = sqlite3_bind_blob(st, i + 1, p->bytes.data(), int(p->bytes.size()), SQLITE_TRANSIENT);
        if (brc != SQLITE_OK) fail(db_, brc, sql);
    }
    give_back.st = nullptr;  // the caller's guard ends the run
    t_last_kept = kept;
    return st;
}

namespace {
Value column_value(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(st, i)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(st, i));
        case SQLITE_TEXT: {
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return Value(std::string(p, size_t(sqlite3_column_bytes(st, i))));
        }
        case SQLITE_BLOB: {
            auto p = static_cast<const unsigned char*>(sqlite3_column_blob(st, i));
            Blob b;
            b.bytes.assign(p, p + sqlite3_column_bytes(st, i));
            return Value(std::move(b));
        }
        default: return Value();
    }
}
}  // namespace

int64_t Db::execute(std::string_view sql, const Params& params) {
    StmtGuard g{prepare(sql, params), t_last_kept};
    int rc;
    while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {}
    if (rc != SQLITE_DONE) fail(db_, rc, sql);
    return sqlite3_changes64(db_);
}

std::vector<Row> Db::query(std::string_view sql, const Params& params) {
    StmtGuard g{prepare(sql, params), t_last_kept};
    int ncol = sqlite3_column_count(g.st);
    auto cols = std::make_shared<std::vector<std::string>>();
    for (int i = 0; i < ncol; ++i) cols->emplace_back(sqlite3_column_name(g.st, i));
    std::shared_ptr<const std::vector<std::string>> ccols = cols;
    std::vector<Row> out;
    int rc;
    while ((rc = sqlite3_step(g.st)) == SQLITE_ROW) {
        std::vector<Value> vals;
        vals.reserve(size_t(ncol));
        for (int i = 0; i < ncol; ++i) vals.push_back(column_value(g.st, i));
        out.emplace_back(ccols, std::move(vals));
    }
    if (rc != SQLITE_DONE) fail(db_, rc, sql);
    return out;
}

std::optional<Row> Db::query_one(std::string_view sql, const Params& params) {
    auto rows = query(sql, params);
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Value Db::scalar(std::string_view sql, const Params& params) {
    auto r = query_one(sql, params);
    if (!r || r->size() == 0) return Value();
    return r->at(0);
}

int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

bool Db::in_transaction() const { return !frames_.empty() || !sqlite3_get_autocommit(db_); }

bool Db::discard_open_transaction() noexcept {
    bool open = in_transaction();
    if (!frames_.empty()) ++epoch_;
    frames_.clear();
    if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    turn_.release();
    restore_full_sync(db_);
    return open;
}

void Db::take_turn() {
    // The same time as the busy wait allows for the lock itself.
    if (!turn_.held()) turn_ = take_write_turn(path_, std::chrono::seconds(30));
}

// ---- Transaction ---------------------------------------------------------

namespace {
std::string savepoint(size_t depth) { return "vl_tx_" + std::to_string(depth); }

[[noreturn]] void rolled_back_already() {
    throw DbError(SQLITE_ABORT, "The transaction was already rolled back after an earlier error; nothing was saved.");
}
}  // namespace

Transaction::Transaction(Db& db, Kind kind) : db_(db), depth_(db.frames_.size()), epoch_(db.epoch_) {
    auto& frames = db_.frames_;
    if (frames.empty()) {
        defer_log_sync(db_);
        if (kind == Immediate) db_.take_turn();
        try {
            db_.control(kind == Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
        } catch (...) {
            restore_full_sync(db_.db_);
            db_.frames_ended();
            throw;
        }
        frames.push_back({kind == Immediate});
        return;
    }
    // A SAVEPOINT outside BEGIN would start a transaction of its own, which
    // its RELEASE would commit.
    if (sqlite3_get_autocommit(db_.db_)) rolled_back_already();
    if (kind == Immediate && !frames.front().immediate) {
        switch (sqlite3_txn_state(db_.db_, nullptr)) {
            case SQLITE_TXN_WRITE:
                break;  // the write lock is held already
            case SQLITE_TXN_NONE: {
                // Nothing was read yet: begin the whole stack again, immediate.
                db_.take_turn();
                db_.control("ROLLBACK");
                try {
                    db_.control("BEGIN IMMEDIATE");
                } catch (...) {
                    db_.turn_.release();
                    db_.control("BEGIN");
                    for (size_t i = 1; i < frames.size(); ++i) db_.control("SAVEPOINT " + savepoint(i));
                    throw;
                }
                for (size_t i = 1; i < frames.size(); ++i) db_.control("SAVEPOINT " + savepoint(i));
                frames.front().immediate = true;
                break;
            }
            default:
                throw std::logic_error(
                    "An immediate transaction was asked for inside a deferred one that has already read: open the "
                    "outer vl::Transaction as Immediate, before its first read.");
        }
    }
    db_.control("SAVEPOINT " + savepoint(depth_));
    frames.push_back({kind == Immediate});
}

bool Transaction::alive() const { return db_.epoch_ == epoch_ && depth_ < db_.frames_.size(); }

Transaction::~Transaction() {
    if (done_ || !alive()) return;
    sqlite3* h = db_.db_;
    // Anything nested in this one that is still open goes with it.
    if (!sqlite3_get_autocommit(h)) {
        if (depth_ == 0) {
            sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
        } else {
            std::string sp = savepoint(depth_);
            sqlite3_exec(h, ("ROLLBACK TO " + sp + "; RELEASE " + sp).c_str(), nullptr, nullptr, nullptr);
        }
    }
    db_.frames_.resize(depth_);
    db_.frames_ended();
    if (depth_ == 0) restore_full_sync(h);
}

void Transaction::commit() { finish(true); }

void Transaction::commit_unsynced() { finish(false); }

void Transaction::finish(bool wait_for_disk) {
    if (done_ || !alive()) throw std::logic_error("This vl::Transaction has already ended.");
    if (depth_ + 1 != db_.frames_.size())
        throw std::logic_error("A vl::Transaction was committed while one nested in it is still open.");
    // An engine error (a full disk, an I/O failure) may have rolled back the
    // whole transaction: never report that as saved.
    if (sqlite3_get_autocommit(db_.db_)) {
        db_.frames_.resize(depth_);
        if (depth_ == 0) restore_full_sync(db_.db_);
        db_.frames_ended();
        done_ = true;
        rolled_back_already();
    }
    // A transaction that never took the write lock wrote nothing to the log.
    const bool sync =
        depth_ == 0 && commit_syncs_log(db_.db_) && sqlite3_txn_state(db_.db_, "main") == SQLITE_TXN_WRITE;
    db_.control(depth_ == 0 ? std::string("COMMIT") : "RELEASE " + savepoint(depth_));
    db_.frames_.resize(depth_);
    db_.frames_ended();  // the write turn goes to the next writer before the sync
    if (depth_ == 0) restore_full_sync(db_.db_);
    done_ = true;
    if (!sync) return;
    const uint64_t commit = count_commit(db_.path_);
    StatementCache* cache = existing_cache_of(db_.db_);
    if (!wait_for_disk && cache) {
        cache->owed_sync = commit;
        return;
    }
    sync_log(db_.db_, db_.path_, commit);
    // A commit left for later was made before this one: covered too.
    if (cache) cache->owed_sync = 0;
}

void Db::sync_commits() {
    StatementCache* cache = existing_cache_of(db_);
    if (!cache || !cache->owed_sync) return;
    sync_log(db_, path_, cache->owed_sync);
    cache->owed_sync = 0;
}

// ---- audit actor ---------------------------------------------------------

void set_audit_actor(std::optional<int64_t> user_id, const std::string& name) {
    t_actor.set = true;
    t_actor.id = user_id;
    t_actor.name = name;
}

void clear_audit_actor() { t_actor = Actor{}; }

void register_audit_functions(sqlite3* db) {
    sqlite3_create_function_v2(db, "zuv_actor_id", 0, SQLITE_UTF8, nullptr, actor_id_fn, nullptr, nullptr, nullptr);
    sqlite3_create_function_v2(db, "zuv_actor_name", 0, SQLITE_UTF8, nullptr, actor_name_fn, nullptr, nullptr, nullptr);
}

}  // namespace vl
