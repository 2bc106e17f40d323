#include "tests/support/test_server.h"

#include <chrono>
#include <fstream>
#include <random>
#include <sstream>

#include "core/accounts/session_store.h"
#include "core/accounts/user_store.h"
#include "core/auth/security.h"
#include "core/base/log.h"
#include "core/web/session.h"
#include "core/web/util.h"
#include "tests/support/sanitized.h"

namespace vl::test {

// ------------------------------------------------------------ TestClient

namespace {

// The server closes a kept connection after a second without a request. A
// request sent just as it does (a test that worked a while between two, on a
// loaded machine) meets a closed socket before any answer; a browser sends
// such a request again on a new connection, and so do we. A server that died
// refuses the new connection too, so no answer stays a failure.
bool closed_under_us(const httplib::Result& r) {
    return !r && (r.error() == httplib::Error::Write || r.error() == httplib::Error::Read);
}

}  // namespace

// How long the client waits for an answer before it calls the request lost
// (and sends it again). A sanitized server does the same work many times
// slower, and an upload that a plain build answers in seconds can pass the
// plain bound there; sending it again then meets the form's "already
// submitted" guard instead of the answer.
constexpr std::chrono::seconds kAnswerWait = sanitizer_wait(std::chrono::seconds(30));

TestClient::TestClient(int port, std::string secret_key, std::string run_id, std::filesystem::path database)
    : cli_(std::make_unique<httplib::Client>("127.0.0.1", port)),
      port_(port),
      secret_(std::move(secret_key)),
      run_id_(std::move(run_id)),
      database_(std::move(database)) {
    cli_->set_follow_location(false);
    cli_->set_keep_alive(true);
    cli_->set_tcp_nodelay(true);
    cli_->set_read_timeout(kAnswerWait);
    cli_->set_connection_timeout(5, 0);
}

httplib::Headers TestClient::with_cookies(const httplib::Headers& h) const {
    httplib::Headers out = h;
    if (!jar_.empty()) {
        std::string c;
        for (const auto& [k, v] : jar_) c += (c.empty() ? "" : "; ") + k + "=" + v;
        out.emplace("Cookie", c);
    }
    return out;
}

void TestClient::keep_cookies(const httplib::Result& r) {
    if (!r) return;
    auto range = r->headers.equal_range("Set-Cookie");
    for (auto it = range.first; it != range.second; ++it) {
        const std::string& sc = it->second;
        auto eq = sc.find('=');
        auto semi = sc.find(';');
        if (eq == std::string::npos) continue;
        std::string name = sc.substr(0, eq);
        std::string value = sc.substr(eq + 1, semi == std::string::npos ? std::string::npos : semi - eq - 1);
        bool expired = sc.find("Max-Age=0") != std::string::npos;
        if (expired || value.empty())
            jar_.erase(name);
        else
            jar_[name] = value;
    }
}

httplib::Result TestClient::get(const std::string& path, const httplib::Headers& headers) {
    auto r = cli_->Get(path, with_cookies(headers));
    if (closed_under_us(r)) r = cli_->Get(path, with_cookies(headers));
    keep_cookies(r);
    return r;
}

httplib::Result TestClient::post(const std::string& path, const httplib::Params& fields,
                                 const httplib::Headers& headers) {
    auto r = cli_->Post(path, with_cookies(headers), fields);
    if (closed_under_us(r)) r = cli_->Post(path, with_cookies(headers), fields);
    keep_cookies(r);
    return r;
}

httplib::Result TestClient::post_body(const std::string& path, const std::string& body, const std::string& content_type,
                                      const httplib::Headers& headers) {
    auto r = cli_->Post(path, with_cookies(headers), body, content_type);
    if (closed_under_us(r)) r = cli_->Post(path, with_cookies(headers), body, content_type);
    keep_cookies(r);
    return r;
}

httplib::Result TestClient::post_form(const std::string& path, httplib::Params fields,
                                      const httplib::Headers& headers) {
    return post_form_with_key(path, std::move(fields), new_key(), headers);
}

httplib::Result TestClient::post_form_with_key(const std::string& path, httplib::Params fields, const std::string& key,
                                               const httplib::Headers& headers) {
    if (fields.find("_csrf") == fields.end()) fields.emplace("_csrf", csrf());
    fields.emplace("_idempotency_key", key);
    last_key_ = key;
    return post(path, fields, headers);
}

httplib::Result TestClient::post_multipart(const std::string& path, httplib::MultipartFormDataItems items,
                                           const httplib::Headers& headers) {
    items.push_back({"_csrf", csrf(), "", ""});
    last_key_ = new_key();
    items.push_back({"_idempotency_key", last_key_, "", ""});
    auto r = cli_->Post(path, with_cookies(headers), items);
    // Building a large body can outlast the server's idle time for a kept
    // connection, which it then closes under the first bytes; a browser sends
    // such a request again on a new connection, and so do we (the same
    // idempotency key, so the server could never take it twice).
    if (closed_under_us(r)) r = cli_->Post(path, with_cookies(headers), items);
    keep_cookies(r);
    return r;
}

std::string TestClient::csrf_of(const std::string& html) {
    auto p = html.find("data-csrf=\"");
    if (p == std::string::npos) return {};
    p += 11;
    auto e = html.find('"', p);
    return e == std::string::npos ? std::string() : html.substr(p, e - p);
}

std::string TestClient::fetch_csrf(const std::string& page) {
    auto r = get(page);
    if (r && r->status == 200) csrf_ = csrf_of(r->body);
    if (csrf_.empty()) {
        // `/` may redirect (sign-in page not there yet): any page renders the frame.
        auto nf = get("/__no_such_page__");
        if (nf) csrf_ = csrf_of(nf->body);
    }
    return csrf_;
}

std::string TestClient::csrf() {
    if (csrf_.empty()) fetch_csrf();
    return csrf_;
}

std::string TestClient::new_key() { return web::random_hex(32); }

void TestClient::set_session(const nlohmann::json& values) {
    web::Session s;
    for (auto it = values.begin(); it != values.end(); ++it) s.set(it.key(), it.value());
    auto uid = s.get_int("user_id");
    // An account that is not there has no record, as in the program.
    std::unique_ptr<Db> db;
    std::optional<user_store::User> user;
    if (uid && !s.has("sid") && !database_.empty()) {
        db = Db::connect(database_.string());
        user = user_store::find_by_id(*db, *uid);
    }
    if (user) {
        int64_t minutes = user->lock_minutes;
        if (auto m = values.find("lock_min"); m != values.end() && m->is_number_integer()) minutes = m->get<int64_t>();
        auto last = values.find("last_seen");
        double now = last != values.end() && last->is_number() ? last->get<double>() : security::now();
        std::string token = web::random_hex(32);
        Transaction tx(*db);
        std::string id = session_store::token_hash(token);
        session_store::create(*db, {id, *uid, now, minutes});
        if (s.get_bool("locked")) session_store::lock(*db, id, now);
        tx.commit();
        s.set_str("sid", token);
    }
    if (!s.has("_csrf")) s.set_str("_csrf", web::random_hex(24));
    csrf_ = *s.get_str("_csrf");
    jar_[web::kSessionCookie] = s.encode(secret_);
}

void TestClient::sign_in(int64_t user_id, std::optional<int64_t> company_id) {
    nlohmann::json v = {{"user_id", user_id}, {"run_id", run_id_}, {"_permanent", true}};
    if (company_id) v["company_id"] = *company_id;
    set_session(v);
}

bool TestClient::sign_in_to_program(int64_t user_id, int64_t company_id) {
    sign_in(user_id);
    get("/");
    const std::string run_id = session().value("run_id", std::string());
    if (run_id.empty()) return false;
    set_session({{"user_id", user_id}, {"run_id", run_id}, {"company_id", company_id}, {"_permanent", true}});
    return true;
}

nlohmann::json TestClient::session() const {
    web::Session s;
    auto it = jar_.find(web::kSessionCookie);
    if (it == jar_.end() || !s.decode(it->second, secret_)) return nlohmann::json::object();
    return s.data();
}

std::optional<std::string> TestClient::kept_notice(const std::string& key) const {
    auto s = session();
    if (database_.empty() || !s.contains("sid") || !s["sid"].is_string()) return std::nullopt;
    auto db = Db::connect(database_.string());
    auto row = db->query_one("SELECT notices FROM sessions WHERE id = ?",
                             {session_store::token_hash(s["sid"].get<std::string>())});
    if (!row || row->s("notices").empty()) return std::nullopt;
    auto list = nlohmann::json::parse(row->s("notices"), nullptr, false);
    if (!list.is_array()) return std::nullopt;
    for (const auto& n : list)
        if (n.is_array() && n.size() == 3 && n[0] == key && n[2].is_string()) return n[2].get<std::string>();
    return std::nullopt;
}

std::string TestClient::cookie(const std::string& name) const {
    auto it = jar_.find(name);
    return it == jar_.end() ? std::string() : it->second;
}

void TestClient::set_cookie(const std::string& name, const std::string& value) { jar_[name] = value; }

void TestClient::from_computer(const std::string& host, const std::string& source, int port) {
    if (port) port_ = port;
    cli_ = std::make_unique<httplib::Client>(host, port_);
    cli_->set_interface(source);
    cli_->set_follow_location(false);
    cli_->set_keep_alive(true);
    cli_->set_tcp_nodelay(true);
    cli_->set_read_timeout(kAnswerWait);
    cli_->set_connection_timeout(5, 0);
}

// ------------------------------------------------------------ TestServer

TestServer::TestServer() : TestServer(Options{}) {}

TestServer::TestServer(Options options) {
    std::filesystem::create_directories(tmp_.path() / "appdata");
    std::filesystem::create_directories(tmp_.path() / "data");
    std::filesystem::create_directories(tmp_.path() / "app");
    env_appdata_ = std::make_unique<ScopedEnv>("LOCALAPPDATA", (tmp_.path() / "appdata").c_str());
    env_data_ = std::make_unique<ScopedEnv>("PELVARO_DATA_DIR", (tmp_.path() / "data").c_str());
    env_dburl_ = std::make_unique<ScopedEnv>("DATABASE_URL", nullptr);
    cfg_ = load_config(tmp_.path() / "app");
    // Each server writes its own log file.
    log::shutdown();
    BuildOptions bo;
    bo.after_slot = options.after_slot;
    bo.init_database = options.init_database;
    {
        // Sharing, when a test switches it on, listens on a free loopback
        // port and never answers or sends discovery: a test never depends on
        // 5050 or 5051 being free, and nothing reaches the host's networks.
        // A test that sets these itself keeps its values.
        std::vector<std::unique_ptr<ScopedEnv>> lan;
        for (auto [name, value] : {std::pair{"VELDORA_LAN_ADDRESS", "127.0.0.1"}, std::pair{"VELDORA_LAN_PORT", "0"},
                                   std::pair{"VELDORA_FIND_PORT", "0"}})
            if (!std::getenv(name)) lan.push_back(std::make_unique<ScopedEnv>(name, value));
        app_ = build_app(cfg_, bo);
    }
    if (options.before_start) options.before_start(*app_);
    server_ = std::make_unique<web::Server>(*app_, options.server);
    server_->start("127.0.0.1", 0);
}

TestServer::~TestServer() {
    server_.reset();
    web::close_app(app_);
    app_.reset();
    log::shutdown();
}

int TestServer::port() const { return server_->port(); }
std::string TestServer::url() const { return server_->url(); }

std::unique_ptr<Db> TestServer::db() const { return Db::connect(cfg_.DATABASE.string()); }

TestClient TestServer::client() const {
    return TestClient(server_->port(), app_->settings().SECRET_KEY, app_->settings().APP_RUN_ID, cfg_.DATABASE);
}

std::string TestServer::log_text() const {
    std::ifstream in(cfg_.LOG_FILE, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int64_t TestServer::add_user(const std::string& username) {
    auto d = db();
    Transaction tx(*d);
    d->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, ?)",
               {username, username, username + "@example.com", std::string("!")});
    int64_t id = d->last_insert_id();
    tx.commit();
    return id;
}

int64_t TestServer::add_company(int64_t owner_id, const std::string& name) {
    auto d = db();
    Transaction tx(*d);
    d->execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {owner_id, name});
    int64_t id = d->last_insert_id();
    tx.commit();
    return id;
}

void TestServer::add_member(int64_t company_id, int64_t user_id, const std::string& role) {
    auto d = db();
    Transaction tx(*d);
    d->execute("INSERT INTO company_members (company_id, user_id, role) VALUES (?, ?, ?)", {company_id, user_id, role});
    tx.commit();
}

}  // namespace vl::test
