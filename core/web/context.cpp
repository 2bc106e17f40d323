#include "core/web/context.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <vector>

#include "core/base/log.h"
#include "core/db/connection_state.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/http.h"

namespace vl::web {

namespace {

thread_local AppContext* t_context = nullptr;

struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool ok = false;
    bool operator==(const FileId& o) const { return ok && o.ok && dev == o.dev && ino == o.ino; }
};

FileId file_id(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {st.st_dev, st.st_ino, true};
}

// Idle connections by file. Small: a desktop program has a handful of
// concurrent requests.
class Pool {
public:
    // An idle connection to the file at `path` as it is now, or none.
    std::unique_ptr<Db> take(const std::string& path) {
        if (reuse_) {
            FileId now = file_id(path);
            std::lock_guard lock(mu_);
            for (auto it = idle_.begin(); it != idle_.end(); ++it) {
                if (it->path != path) continue;
                if (it->id == now) {
                    auto db = std::move(it->db);
                    idle_.erase(it);
                    return db;
                }
            }
        }
        return nullptr;
    }

    void give(std::unique_ptr<Db> db) {
        if (!db || !reuse_) return;
        std::string path = db->path();
        try {
            db->discard_open_transaction();
            restore_foreign_keys(*db);
        } catch (...) {
            return;  // closed by going out of scope
        }
        FileId id = file_id(path);
        if (!id.ok) return;
        std::lock_guard lock(mu_);
        // Stale entries of a replaced file go first.
        idle_.erase(
            std::remove_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.path == path && !(i.id == id); }),
            idle_.end());
        if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
        idle_.push_back(Idle{path, id, std::move(db)});
    }

    size_t idle_for(const std::string& path) {
        std::lock_guard lock(mu_);
        return size_t(std::count_if(idle_.begin(), idle_.end(), [&](const Idle& i) { return i.path == path; }));
    }

    bool reusing() const { return reuse_; }

    void clear() {
        std::vector<Idle> gone;
        std::lock_guard lock(mu_);
        gone.swap(idle_);
    }

    void set_reuse(bool on) {
        reuse_ = on;
        if (!on) clear();
    }

private:
    struct Idle {
        std::string path;
        FileId id;
        std::unique_ptr<Db> db;
    };
    static constexpr size_t kMaxIdle = 16;
    std::mutex mu_;
    std::vector<Idle> idle_;
    std::atomic<bool> reuse_{true};
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: request threads may outlive static destruction
    return *p;
}

}  // namespace

void drop_idle_connections() { pool().clear(); }
void keep_connection(std::unique_ptr<Db> db) { pool().give(std::move(db)); }
void set_connection_reuse(bool on) { pool().set_reuse(on); }

void warm_connections(const std::string& path, size_t count) {
    if (!pool().reusing() || !std::filesystem::exists(path)) return;
    for (size_t have = pool().idle_for(path); have < count; ++have) {
        auto db = Db::connect(path);
        // A connection reads the schema at its first statement.
        db->scalar("SELECT count(*) FROM sqlite_schema");
        pool().give(std::move(db));
    }
}

AppContext::AppContext(App& app) : app_(app), prev_(t_context) { t_context = this; }

AppContext::~AppContext() {
    close_db();
    t_context = prev_;
}

Db& AppContext::db() {
    if (!db_) {
        std::filesystem::path file;
        {
            std::shared_lock lock(app_.settings().mutex);
            file = app_.settings().config.DATABASE;
        }
        // A kept connection to the file means its folder is there.
        db_ = pool().take(file.string());
        if (!db_) {
            if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
            db_ = Db::connect(file.string());
        }
    }
    return *db_;
}

void AppContext::close_db() {
    // Transactions live on the stack of the work that opened them, so one
    // still open here was leaked past its scope: a bug. Its changes are
    // discarded, as a closed connection's would be, and said where.
    if (db_ && db_->in_transaction()) {
        db_->discard_open_transaction();
        std::string where = "background work";
        if (has_request()) {
            auto& req = current_request();
            where = req.method() + " " + req.path();
        }
        log::error("db", "A transaction was still open when " + where + " ended; it was rolled back.");
    }
    // What the work committed without waiting for the disk (a form key's
    // claim) is on it before the answer goes out.
    if (db_) {
        try {
            db_->sync_commits();
        } catch (const std::exception& e) {
            log::error("db", std::string("The log could not be synced at the end of the work: ") + e.what());
        }
    }
    pool().give(std::move(db_));
}

AppContext* current_app_context() { return t_context; }

}  // namespace vl::web

namespace vl {

Db& get_db() {
    auto* c = web::current_app_context();
    if (!c) throw std::logic_error("get_db() called outside an application context");
    return c->db();
}

void close_db() {
    if (auto* c = web::current_app_context()) c->close_db();
}

}  // namespace vl
