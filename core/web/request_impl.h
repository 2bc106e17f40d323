// Internal: the state behind a web::Request. Only the framework's own .cpp
// files include this (it pulls in httplib.h).
#pragma once

#include <httplib.h>

#include <any>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/app_internal.h"
#include "core/web/context.h"

namespace vl::web {

struct Route;

struct Request::Impl {
    Impl(App& app, const httplib::Request& hreq, const httplib::ContentReader* reader);
    ~Impl();

    App* app;
    const httplib::Request* hreq;
    const httplib::ContentReader* reader;  // null when httplib saw no body

    std::string method;
    std::string path;
    std::string query_string;
    std::multimap<std::string, std::string> query;

    // routing
    std::string endpoint;
    ViewArgs view_args;
    const Route* route = nullptr;
    int routing_error = 0;        // 404 or 405 when no route
    std::string allowed_methods;  // for 405

    // body
    enum class Body { NotRead, Read, Refused };
    Body body_state = Body::NotRead;
    uint64_t max_body = 0;
    uint64_t form_limit = 0;  // most form text kept in memory (MAX_FORM_LENGTH)
    std::string body;
    std::multimap<std::string, std::string> form;
    std::vector<UploadedFile> uploads;
    std::filesystem::path upload_dir;
    std::filesystem::path body_path;  // a large raw body, kept on disk
    std::filesystem::path upload_file_path();
    bool has_body() const;
    void ensure_body();
    // Reads and drops a small unread body so the connection can be reused;
    // returns false when the connection must be closed instead.
    bool finish_body();

    Session session;
    // The request's cookies in the order they came, read at the first ask.
    std::optional<std::vector<std::pair<std::string, std::string>>> cookies;
    std::map<std::string, std::any> g;
    const TemplateStore::Page* rendering = nullptr;  // the page whose context is being made
    std::unique_ptr<AppContext> context;  // holds the request's connection
    std::exception_ptr error;             // the failure being handled
    std::string error_reference;          // its short reference, when it became a 500
};

// The server's mark, for the request this thread is serving, that it gave up
// waiting for the body (too slow); set and cleared by the server around each
// exchange, null outside it. The server reaches down to here, never the
// other way.
extern thread_local const bool* t_body_timed_out;
inline bool body_read_timed_out() { return t_body_timed_out && *t_body_timed_out; }

// Page values a worker frees once the answer has gone out, so that the
// client does not wait for a page's context to be taken apart. Set by the
// server around each exchange; null outside it, where they are freed at once.
extern thread_local std::vector<Json>* t_freed_after_answer;

}  // namespace vl::web
