#include "core/web/context.h"

#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "core/db.h"
#include "core/web/app.h"

namespace vl::web {

namespace {
thread_local AppContext* t_context = nullptr;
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
        if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
        db_ = Db::connect(file.string());
    }
    return *db_;
}

void AppContext::close_db() { db_.reset(); }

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
