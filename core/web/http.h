// Request and answer types of the web framework, and the two ways a view
// leaves early (an HTTP refusal with one sentence, or a prepared answer).
//
// The framework sits on cpp-httplib as transport only; nothing here exposes
// httplib types. JSON values are nlohmann::json (forward-declared: include
// <nlohmann/json.hpp> in the .cpp that builds them).
#pragma once

#include "core/base/user_error.h"
#include "core/web/access.h"

#include <any>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl {
class Db;
}

namespace vl::web {

using Json = nlohmann::json;
class App;
class Session;

// Arguments taken from the address by the route pattern (`<int:iid>` gives "iid").
using ViewArgs = std::map<std::string, std::string>;

// One value of url_for's arguments: text or a whole number.
struct UrlValue {
    std::string text;
    UrlValue(std::string s) : text(std::move(s)) {}
    UrlValue(const char* s) : text(s) {}
    UrlValue(std::string_view s) : text(s) {}
    UrlValue(int v) : text(std::to_string(v)) {}
    UrlValue(long v) : text(std::to_string(v)) {}
    UrlValue(long long v) : text(std::to_string(v)) {}
    UrlValue(unsigned v) : text(std::to_string(v)) {}
    UrlValue(unsigned long v) : text(std::to_string(v)) {}
};
// Arguments of url_for in order: those named in the pattern fill it, the rest
// become the query string in the order given.
using UrlArgs = std::vector<std::pair<std::string, UrlValue>>;

// A refusal with a status and one sentence for the user (abort()).
// `field` names a missing form field for the 400 page.
class HttpError : public std::runtime_error {
public:
    HttpError(int code, std::string sentence, std::string field = {});
    int code;
    std::string sentence;  // may be empty: the page then uses its own default
    std::string field;
};

// The one user-facing failure (core/base/user_error.h), shown by the
// framework as the screen's answer.
using vl::UserError;

class Response;

// Thrown by guards that end the request with a prepared answer (a redirect to
// the sign-in page, the company list, ...). Caught by the pipeline; the
// after-request hooks still run on the answer.
class Halt {
public:
    explicit Halt(Response r);
    ~Halt();
    Halt(Halt&&) noexcept;
    Halt(const Halt&);
    const Response& response() const { return *response_; }

private:
    std::unique_ptr<Response> response_;
};

// Ends the request with `code` and `sentence`. Never returns.
[[noreturn]] void abort(int code, const std::string& sentence = {});
// Ends the request with the given answer. Never returns.
[[noreturn]] void halt(Response r);

struct CookieOptions {
    std::string path = "/";
    std::optional<int64_t> max_age_seconds;  // none: a browser-session cookie
    bool http_only = true;
    bool secure = false;
    std::string same_site = "Lax";  // "Strict", "Lax", "None" or empty
};

// An answer. Exactly one body: `body` text, or the file at `file` streamed
// from disk (never loaded whole).
class Response {
public:
    Response() = default;
    int status = 200;
    std::string body;
    std::string content_type = "text/html; charset=utf-8";
    std::filesystem::path file;  // when set, streamed instead of `body`
    // Close the connection after the answer (used when a request body was
    // refused unread).
    bool close_connection = false;

    // Replaces every header of that name.
    void set_header(const std::string& name, const std::string& value);
    // Adds one more (Set-Cookie).
    void add_header(const std::string& name, const std::string& value);
    void remove_header(const std::string& name);
    std::string header(const std::string& name) const;  // first value or empty
    bool has_header(const std::string& name) const;
    const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }

    void set_cookie(const std::string& name, const std::string& value, const CookieOptions& opt = {});
    void delete_cookie(const std::string& name, const std::string& path = "/");

    bool is_redirect() const { return status >= 300 && status < 400; }

    static Response html(std::string body, int status = 200);
    static Response text(std::string body, int status = 200);
    static Response json(const Json& value, int status = 200);
    // {"error": sentence}
    static Response json_error(const std::string& sentence, int status);
    static Response redirect(const std::string& location, int status = 302);
    // Bytes held in memory (a generated PDF, a workbook). `download_name`
    // non-empty adds Content-Disposition (attachment when `attachment`).
    static Response bytes(std::string data, const std::string& content_type, const std::string& download_name = {},
                          bool attachment = true);
    // A file streamed from disk; the content type is guessed from the
    // extension when empty. 404 when the file does not exist.
    static Response send_file(const std::filesystem::path& path, const std::string& content_type = {},
                              const std::string& download_name = {}, bool attachment = false);

private:
    std::vector<std::pair<std::string, std::string>> headers_;
};

// One uploaded file of a multipart form, already streamed to a temporary file
// that is removed when the request ends (move it to keep it).
struct UploadedFile {
    std::string field;
    std::string filename;  // as sent by the browser (untrusted)
    std::string content_type;
    std::filesystem::path path;
    uint64_t size = 0;
};

// One request, as seen by hooks and views. Not thread-safe: used only by the
// thread serving it.
class Request {
public:
    struct Impl;
    explicit Request(std::unique_ptr<Impl> impl);
    ~Request();
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    App& app() const;

    // --- the address and headers
    const std::string& method() const;                  // "GET", "POST", ... (HEAD is served as GET)
    const std::string& path() const;                    // decoded path, without the query
    const std::string& query_string() const;            // raw, without '?'
    std::string full_path() const;                      // path plus "?" and query when there is one
    std::string header(const std::string& name) const;  // empty when absent
    bool has_header(const std::string& name) const;
    std::string cookie(const std::string& name) const;  // empty when absent
    std::string remote_addr() const;
    std::string referrer() const;
    // True when the most preferred type of the Accept header is application/json.
    bool wants_json() const;

    // --- routing (resolved before the before-request hooks)
    const std::string& endpoint() const;  // empty when no route matched
    // Who may use the matched route; null when no route matched.
    const Access* access() const;
    const ViewArgs& view_args() const;
    std::string arg(const std::string& name) const;  // view argument, empty when absent
    int64_t arg_int(const std::string& name) const;  // 0 when absent or not a number

    // --- the query string
    std::string query(const std::string& name, const std::string& dflt = {}) const;
    bool has_query(const std::string& name) const;
    std::vector<std::string> query_list(const std::string& name) const;

    // --- the form (urlencoded or multipart; read on first use, within max_body())
    // Raw value; `dflt` when the field is absent.
    std::string form(const std::string& name, const std::string& dflt = {}) const;
    // The value with surrounding white space removed; `dflt` when absent, empty
    // text when present but empty.
    std::string f(const std::string& name, const std::string& dflt = {}) const;
    bool has_form(const std::string& name) const;
    // The value; throws HttpError 400 naming the field when it is absent.
    std::string form_required(const std::string& name) const;
    std::vector<std::string> form_list(const std::string& name) const;
    const std::multimap<std::string, std::string>& form_fields() const;
    // Uploaded files of a multipart form.
    const UploadedFile* file(const std::string& field) const;  // null when none
    std::vector<const UploadedFile*> files(const std::string& field) const;
    // The raw body of a non-form request (JSON, XML), read on first use.
    // A body over 1 MiB is kept in a temporary file (body_file()); body()
    // then loads it into memory, so large uploads should use body_file().
    const std::string& body() const;
    // The temporary file holding a large raw body, empty when the body is in
    // memory (or is a form). Removed when the request ends.
    std::filesystem::path body_file() const;
    // The body parsed as JSON; throws HttpError 400 when it is not JSON.
    Json json_body() const;
    // The largest body this request accepts (see RouteOptions: the route's
    // limit, else the application's). A before-request hook may raise it
    // before the body is first read; a body over the limit is refused with 413
    // without being read.
    uint64_t max_body() const;
    void set_max_body(uint64_t bytes);
    // Content-Length of the request, when sent.
    std::optional<uint64_t> content_length() const;

    // --- request state
    Session& session();
    // The request's database connection (get_db): opened on first use, closed
    // at teardown; uncommitted work is discarded then.
    Db& db();
    // Request-scoped values shared by hooks and views (the open company, the
    // preferences, ...).
    std::map<std::string, std::any>& g();
    template <class T>
    T* g_get(const std::string& key) {
        auto it = g().find(key);
        return it == g().end() ? nullptr : std::any_cast<T>(&it->second);
    }

    // The failure being handled (inside error handlers and teardown), or null.
    std::exception_ptr error() const;
    // The short reference of that failure (8 hex digits): shown on the 500
    // page and written in its log line, so a person's report finds the trace.
    const std::string& error_reference() const;

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vl::web
