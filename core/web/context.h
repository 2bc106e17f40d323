// The database connection of the current application context: a web request,
// or a background job that opened its own AppContext.
#pragma once

#include <memory>

namespace vl {
class Db;
}

namespace vl::web {
class App;

// An application context for work outside a request (a background import
// job): get_db() inside it opens one connection on first use, closed when the
// context ends. Contexts nest per thread.
class AppContext {
public:
    explicit AppContext(App& app);
    ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;
    App& app() const { return app_; }
    Db& db();
    // Closes the connection now. A transaction still open (a Transaction
    // leaked past its scope) is rolled back and logged as an error naming
    // the request's method and path.
    void close_db();

private:
    App& app_;
    std::unique_ptr<Db> db_;
    AppContext* prev_;
};

// The innermost context of the calling thread, or null.
AppContext* current_app_context();

// Closed request connections are kept open for the next request: opening a
// connection costs a parse of the whole schema (milliseconds), a query
// microseconds. A kept connection is rolled back before it is kept, so the
// next request sees exactly what a fresh connection would; one whose file was
// replaced (restore, data-folder move) is never handed out again.
// Code that replaces billing.db should still call drop_idle_connections().
// Thread-safe.
void drop_idle_connections();
// Off: every context opens and closes its own connection (tests).
void set_connection_reuse(bool on);
// Keeps `db` (from Db::connect, its schema already read) for the next
// context that opens a connection to its file, as a closed request's
// connection is kept: the start-up's schema set-up hands over its own.
void keep_connection(std::unique_ptr<Db> db);
// Opens connections to the database at `path` until `count` are kept idle
// for it. The requests that come together after a start (a few people
// saving at once) then each find a connection whose schema is already read,
// instead of each opening one while the others wait behind it.
void warm_connections(const std::string& path, size_t count);

}  // namespace vl::web

namespace vl {
// The current context's connection, opened on first use with Db::connect on
// the setting DATABASE (its folder made when missing). Throws std::logic_error
// outside any context.
Db& get_db();
// Closes the current context's connection, when one was opened.
void close_db();
}  // namespace vl
