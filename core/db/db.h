// SQLite access for the whole program.
//
// A `Db` is one connection, used only by the thread that opened it. Rows are
// addressable by column name and by position.
//
// Writing is explicit: every data change (INSERT, UPDATE, DELETE, REPLACE)
// runs inside a vl::Transaction, and a Transaction is the only thing that
// commits. One outside any Transaction is a bug and throws std::logic_error
// naming the statement; reads, PRAGMAs and schema scripts need none. A
// connection destroyed with a transaction open rolls it back, so a request
// that fails half-way leaves nothing behind.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db/write_turns.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vl {

struct Blob {
    std::vector<unsigned char> bytes;
    bool operator==(const Blob&) const = default;
};

// One SQL value. Integers are 64-bit; REAL stays a double on the way in and out
// of the file (money is converted by the decimal type at the edge, never summed
// as a double).
class Value {
public:
    using Storage = std::variant<std::monostate, int64_t, double, std::string, Blob>;
    Value() = default;
    Value(std::nullptr_t) {}
    Value(int v) : v_(int64_t(v)) {}
    Value(long v) : v_(int64_t(v)) {}
    Value(long long v) : v_(int64_t(v)) {}
    Value(unsigned v) : v_(int64_t(v)) {}
    Value(bool v) : v_(int64_t(v ? 1 : 0)) {}
    Value(double v) : v_(v) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(Blob b) : v_(std::move(b)) {}
    template <class T>
    Value(const std::optional<T>& o) { if (o) *this = Value(*o); }

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_int() const { return std::holds_alternative<int64_t>(v_); }
    bool is_real() const { return std::holds_alternative<double>(v_); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }
    bool is_blob() const { return std::holds_alternative<Blob>(v_); }

    // Conversions in SQLite's own spirit: numbers from text are parsed, null gives the default.
    int64_t as_int(int64_t dflt = 0) const;
    double as_double(double dflt = 0.0) const;
    std::string as_text(const std::string& dflt = "") const;  // text; numbers as SQLite prints them
    const Blob& as_blob() const;
    bool truthy() const { return as_int(0) != 0; }

    const Storage& storage() const { return v_; }
    bool operator==(const Value& o) const { return v_ == o.v_; }

private:
    Storage v_;
};

using Params = std::vector<Value>;

class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> cols, std::vector<Value> vals)
        : cols_(std::move(cols)), vals_(std::move(vals)) {}

    // Throws std::out_of_range for an unknown column: a typo is a bug, not a user error.
    const Value& operator[](std::string_view name) const;
    const Value& at(size_t i) const { return vals_.at(i); }
    bool has(std::string_view name) const;
    size_t size() const { return vals_.size(); }
    const std::vector<std::string>& columns() const { return *cols_; }
    const std::vector<Value>& values() const { return vals_; }

    int64_t i(std::string_view name, int64_t dflt = 0) const { return (*this)[name].as_int(dflt); }
    double d(std::string_view name, double dflt = 0.0) const { return (*this)[name].as_double(dflt); }
    std::string s(std::string_view name, const std::string& dflt = "") const { return (*this)[name].as_text(dflt); }

private:
    std::shared_ptr<const std::vector<std::string>> cols_;
    std::vector<Value> vals_;
};

// Raised for every engine failure; `code` is SQLite's primary result code.
class DbError : public std::runtime_error {
public:
    DbError(int code, const std::string& msg) : std::runtime_error(msg), code(code) {}
    int code;
    bool busy() const;        // SQLITE_BUSY or SQLITE_LOCKED
    bool constraint() const;  // SQLITE_CONSTRAINT (unique, foreign key, check, ...)
};

class Db {
public:
    // `_connect`: busy time-out 30 s, foreign keys on, the write-ahead log
    // (journal_mode WAL) with synchronous FULL, and the audit actor functions
    // registered. Creates the file when missing.
    static std::unique_ptr<Db> connect(const std::string& path);
    // A plain connection for whole-file copies, integrity checks and read-only
    // counts: no pragmas, no functions.
    static std::unique_ptr<Db> open_plain(const std::string& path, bool readonly = false);

    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    // Runs a script of statements without parameters (schema, pragmas). Does not
    // open a transaction by itself. Transaction control (BEGIN, COMMIT,
    // ROLLBACK, SAVEPOINT, RELEASE, END) throws std::logic_error: that is
    // vl::Transaction's job.
    void exec_script(const std::string& sql);
    // Runs one statement; returns the number of changed rows. Every statement
    // function throws DbError for an engine failure, and std::logic_error for
    // a data change outside any Transaction.
    int64_t execute(std::string_view sql, const Params& params = {});
    std::vector<Row> query(std::string_view sql, const Params& params = {});
    std::optional<Row> query_one(std::string_view sql, const Params& params = {});
    // First column of the first row, or null.
    Value scalar(std::string_view sql, const Params& params = {});
    int64_t last_insert_id() const;

    // True while a transaction is open: a Transaction object's, or one the
    // engine still holds.
    bool in_transaction() const;
    // Rolls back whatever transaction is still open and forgets the
    // Transaction objects that opened it (their destructors then do
    // nothing). For the owner of a connection that outlived its work (the
    // request teardown, the connection pool); it never commits. Returns
    // whether a transaction was open. Never throws.
    bool discard_open_transaction() noexcept;

    // Returns once every commit this connection left unsynced
    // (Transaction::commit_unsynced) is on the disk: a later commit() of the
    // connection has done it already, else the log is synced now. Throws
    // DbError when the sync fails.
    void sync_commits();

    sqlite3* handle() const { return db_; }
    const std::string& path() const { return path_; }

private:
    friend class Transaction;
    Db(sqlite3* db, std::string path);
    sqlite3_stmt* prepare(std::string_view sql, const Params& params);
    // Runs transaction-control SQL, which the public functions refuse.
    void control(const std::string& sql);
    sqlite3* db_ = nullptr;
    std::string path_;
    // The open Transaction objects, outermost first; `immediate` of the
    // outermost says whether the write lock was taken at BEGIN.
    struct Frame {
        bool immediate = false;
    };
    std::vector<Frame> frames_;
    // This thread's turn at the file while an immediate transaction is open.
    WriteTurn turn_;
    void take_turn();
    // Called whenever frames_ may have become empty.
    void frames_ended() noexcept {
        if (frames_.empty()) turn_.release();
    }
    // Bumped by discard_open_transaction: Transactions of an older epoch are gone.
    uint64_t epoch_ = 0;
};

// A write transaction that rolls back unless committed: an early return or an
// exception never leaves a half-saved document or a half-posted voucher.
//
// Transactions nest. The outermost issues BEGIN (IMMEDIATE for an immediate
// one) and its commit() is the only COMMIT there is; a nested one is a
// SAVEPOINT whose commit() only releases it, and whose destructor without a
// commit rolls back to it. So a helper that opens its own Transaction and
// commits it never commits its caller's half-done work: the caller's
// Transaction decides for both.
//
// Kinds: Immediate takes the write lock at BEGIN, before the first read, so
// two saves that read a counter and then write it queue on the lock instead
// of both reading the same value. Deferred takes it at the first write.
// An Immediate one nested in a Deferred one:
//   - the outer one has written: it already holds the write lock; fine;
//   - the outer one has not touched the file yet (no read, no write): it is
//     begun again as immediate, which changes nothing it could have seen;
//   - the outer one has read but not written: std::logic_error. What it read
//     may already be stale, so the outer one must be opened Immediate.
//
// Objects end in the reverse order of their construction (they live on the
// stack). Not thread-safe, like the Db.
class Transaction {
public:
    enum Kind { Deferred, Immediate };
    // Throws DbError when BEGIN fails (the write lock stayed busy past the
    // time-out), std::logic_error for the nesting rule above.
    explicit Transaction(Db& db, Kind kind = Immediate);
    // Rolls back (to its savepoint, for a nested one) unless committed.
    ~Transaction();
    // Outermost: COMMIT. Nested: RELEASE of its savepoint, the work then
    // belongs to the enclosing Transaction. Throws DbError when the engine
    // refuses (the destructor then rolls back) or when the transaction was
    // already rolled back by an engine error; std::logic_error when called
    // twice or while a Transaction nested in this one is still open.
    void commit();
    // An outermost one: COMMIT, with the changes seen by every connection at
    // once, but the sync of the log left to this connection's next commit()
    // or Db::sync_commits(), whichever comes first. For a small write that
    // must be in the file before the work after it, when that work commits
    // and syncs anyway: one sync then covers both. Whoever calls this calls
    // sync_commits() before anything is answered. Nested, as commit().
    void commit_unsynced();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    bool alive() const;
    void finish(bool wait_for_disk);
    Db& db_;
    size_t depth_;  // index in db_.frames_
    uint64_t epoch_;
    bool done_ = false;
};

// Connections of this process that are open now, to any file. The program's
// close waits for it to come down to zero before it folds the write-ahead
// log into billing.db.
size_t open_connections();

// The acting user seen by the audit triggers through zuv_actor_id()/zuv_actor_name().
// Per thread: a request thread sets it before the view and clears it at teardown;
// a background thread that never sets it is recorded as "system".
void set_audit_actor(std::optional<int64_t> user_id, const std::string& name);
void clear_audit_actor();
// Registers zuv_actor_id and zuv_actor_name on a connection (done by connect()).
void register_audit_functions(sqlite3* db);

}  // namespace vl
