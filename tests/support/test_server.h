// The real application on a loopback port against a temporary data folder,
// and an HTTP client with a cookie jar, for route tests.
//
//     vl::test::TestServer srv;                 // built with build_app, serving
//     auto c = srv.client();
//     auto page = c.get("/");
//     auto res = c.post_form("/preferences", {{"color_mode", "dark"}, {"language", "ta"}});
//     EXPECT_EQ(res->status, 302);
//
// The environment points LOCALAPPDATA and PELVARO_DATA_DIR into the temp
// folder for the life of the server (one server at a time per test process).
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/app.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/server.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

// Whether an answer came and its body holds `text`.
inline bool has(const httplib::Result& r, const std::string& text) {
    return r && r->body.find(text) != std::string::npos;
}

class TestClient {
public:
    // `database`: the server's billing.db, where set_session puts the
    // sign-in session's record.
    explicit TestClient(int port, std::string secret_key = {}, std::string run_id = {},
                        std::filesystem::path database = {});

    // Plain requests; redirects are not followed; cookies are kept.
    httplib::Result get(const std::string& path, const httplib::Headers& headers = {});
    // A POST of exactly these fields (no token or key added).
    httplib::Result post(const std::string& path, const httplib::Params& fields, const httplib::Headers& headers = {});
    // A POST of a raw body with a content type.
    httplib::Result post_body(const std::string& path, const std::string& body, const std::string& content_type,
                              const httplib::Headers& headers = {});
    // A POST of the fields plus `_csrf` (fetched from `/` when not known yet)
    // and a fresh `_idempotency_key` (remembered as last_key()).
    httplib::Result post_form(const std::string& path, httplib::Params fields, const httplib::Headers& headers = {});
    // The same as post_form, sending the given key.
    httplib::Result post_form_with_key(const std::string& path, httplib::Params fields, const std::string& key,
                                       const httplib::Headers& headers = {});
    // A multipart POST (files and fields) with `_csrf` and a fresh key added.
    httplib::Result post_multipart(const std::string& path, httplib::MultipartFormDataItems items,
                                   const httplib::Headers& headers = {});

    // GETs `page` and reads the token from its data-csrf attribute.
    std::string fetch_csrf(const std::string& page = "/");
    std::string csrf();  // the known token (fetched when unknown)
    static std::string new_key();
    const std::string& last_key() const { return last_key_; }
    // The `data-csrf` value of an HTML page, empty when none.
    static std::string csrf_of(const std::string& html);

    // Signs this client in without the sign-in pages: writes a session cookie
    // signed with the server's key holding these values (run_id = this run's).
    // Values with a `user_id` and no `sid` also get a live session record, as
    // a sign-in makes: its idle time from `lock_min` (else the account's), its
    // last activity from `last_seen` (else now), locked when `locked` is true.
    void set_session(const nlohmann::json& values);
    void sign_in(int64_t user_id, std::optional<int64_t> company_id = std::nullopt);
    // The same on a program started elsewhere, whose run this client does
    // not know: the first page writes the run into the session, which then
    // opens `company_id`. False when no run came.
    bool sign_in_to_program(int64_t user_id, int64_t company_id);
    // The decoded session (empty object when none or forged).
    nlohmann::json session() const;
    // A notice too long for the cookie, waiting on this client's session
    // record under `key` (the cookie holds only the key); read, not taken.
    std::optional<std::string> kept_notice(const std::string& key) const;

    // Sends every later request to `host` (same port) from the local address
    // `source`: another computer of a test's own network namespace.
    void from_computer(const std::string& host, const std::string& source, int port = 0);

    std::string cookie(const std::string& name) const;
    void set_cookie(const std::string& name, const std::string& value);
    void clear_cookies() { jar_.clear(); }
    httplib::Client& raw() { return *cli_; }

private:
    httplib::Headers with_cookies(const httplib::Headers& h) const;
    void keep_cookies(const httplib::Result& r);
    std::unique_ptr<httplib::Client> cli_;
    int port_ = 0;
    std::map<std::string, std::string> jar_;
    std::string csrf_;
    std::string last_key_;
    std::string secret_, run_id_;
    std::filesystem::path database_;
};

class TestServer {
public:
    struct Options {
        // Put test registrations into a slot's place (see BuildOptions).
        std::function<void(web::App&, int slot)> after_slot;
        // Runs after the app is built, before serving (extra test routes).
        std::function<void(web::App&)> before_start;
        bool init_database = true;
        // Timing and size of the HTTP transport.
        web::ServerOptions server;
    };
    TestServer();
    explicit TestServer(Options options);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    web::App& app() { return *app_; }
    const Config& config() const { return cfg_; }
    int port() const;
    std::string url() const;
    const std::filesystem::path& root() const { return tmp_.path(); }
    const std::filesystem::path& data_dir() const { return cfg_.DATA_DIR; }
    // A direct connection to billing.db.
    std::unique_ptr<Db> db() const;
    TestClient client() const;
    // The text of app.log (empty when none yet).
    std::string log_text() const;

    // Test data in the real tables: a user (password hash left unusable) and a company it owns.
    int64_t add_user(const std::string& username);
    int64_t add_company(int64_t owner_id, const std::string& name);
    void add_member(int64_t company_id, int64_t user_id, const std::string& role);

private:
    TempDir tmp_;
    std::unique_ptr<ScopedEnv> env_appdata_, env_data_, env_dburl_;
    Config cfg_;
    std::unique_ptr<web::App> app_;
    std::unique_ptr<web::Server> server_;
};

}  // namespace vl::test
