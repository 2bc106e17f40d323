// Shared pieces of the account tests: the real application on a loopback port
// with the veldora-cloud stand-in as its cloud server, a movable clock, and
// helpers that read flash messages, sign-in codes from the stand-in's outbox
// and rows from billing.db.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/cloud/client.h"
#include "core/auth/security.h"
#include "core/web/util.h"
#include "tests/support/cloud_standin.h"
#include "tests/support/flash_messages.h"
#include "tests/support/test_server.h"

namespace vl::test {

// A password that passes every rule.
inline const std::string kGoodPassword = "Mango-Export-2031";
inline const std::string kOtherPassword = "Cashew#Trade-77";

class AuthTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cloud_ = new CloudStandin(); }
    static void TearDownTestSuite() {
        delete cloud_;
        cloud_ = nullptr;
    }

    void SetUp() override {
        security::set_hash_iterations_for_tests(1000);
        security::reset_fails_for_tests();
        now_ = std::floor(real_now());
        security::set_clock_for_tests([this] { return now_.load(); });
        server_ = std::make_unique<TestServer>(server_options());
        // Building the application takes the link from its configuration.
        cloud::set_current_link(cloud_->link());
    }
    // Extra test routes and the like.
    virtual TestServer::Options server_options() { return {}; }

    void TearDown() override {
        server_.reset();
        security::set_clock_for_tests(nullptr);
        security::reset_fails_for_tests();
        security::set_hash_iterations_for_tests(security::ITERATIONS);
        cloud::set_current_link({});
    }

    static double real_now() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }
    void advance(double seconds) { now_ = now_.load() + seconds; }

    TestServer& srv() { return *server_; }
    CloudStandin& cloud() { return *cloud_; }

    // A POST with the session's own form token and a fresh one-time key.
    httplib::Result post(TestClient& c, const std::string& path, httplib::Params fields = {},
                         const httplib::Headers& headers = {}) {
        fields.emplace("_csrf", token(c));
        return c.post_form(path, fields, headers);
    }
    httplib::Result post_key(TestClient& c, const std::string& path, httplib::Params fields, const std::string& key) {
        fields.emplace("_csrf", token(c));
        return c.post_form_with_key(path, fields, key);
    }
    static std::string token(TestClient& c) {
        auto s = c.session();
        if (s.contains("_csrf") && s["_csrf"].is_string()) return s["_csrf"].get<std::string>();
        // Any rendered page makes the session's token; the 404 page renders
        // whatever state the session is in.
        c.get("/no-such-page");
        s = c.session();
        return s.contains("_csrf") && s["_csrf"].is_string() ? s["_csrf"].get<std::string>() : std::string();
    }

    // Flash messages waiting in the session, plus those shown on a rendered page.
    static std::vector<std::string> messages(TestClient& c) { return flash_messages(c); }
    static std::vector<std::string> messages(TestClient& c, const httplib::Result& r) { return flash_messages(c, &r); }
    static bool said(TestClient& c, const httplib::Result& r, const std::string& text) {
        for (const auto& m : messages(c, r))
            if (m == text) return true;
        return false;
    }

    // The codes e-mailed to an address, oldest first (sign-in, registration,
    // password change and reset codes alike).
    std::vector<std::string> codes_to(const std::string& email) {
        std::vector<std::string> out;
        for (const auto& m : cloud_->outbox_messages())
            if (m.value("to", "") == email && m.contains("context") && m["context"].contains("code"))
                out.push_back(m["context"]["code"].get<std::string>());
        return out;
    }
    std::string last_code(const std::string& email) {
        auto all = codes_to(email);
        return all.empty() ? std::string() : all.back();
    }
    size_t mails_to(const std::string& email, const std::string& tpl = {}) {
        size_t n = 0;
        for (const auto& m : cloud_->outbox_messages())
            if (m.value("to", "") == email && (tpl.empty() || m.value("template", "") == tpl)) ++n;
        return n;
    }
    // A code that is surely not the right one.
    static std::string wrong(const std::string& code) { return code == "000000" ? "111111" : "000000"; }

    // An account on this computer only (the registry answers 404 for it).
    int64_t local_user(const std::string& username, const std::string& password = kGoodPassword,
                       const std::string& name = {}) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, ?)",
                   {name.empty() ? username : name, username, username + "@example.com",
                    security::hash_password(password)});
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }
    // An account in the shared registry only.
    void registry_user(const std::string& username, const std::string& password = kGoodPassword) {
        cloud::account_register(cloud_->link(), "Registry " + username, username, username + "@example.com",
                                security::hash_password(password));
    }
    int64_t count(const std::string& sql, const Params& params = {}) {
        return srv().db()->scalar(sql, params).as_int();
    }

    // Signs a client in through the pages: password, then the e-mailed code.
    void sign_in(TestClient& c, const std::string& username, const std::string& password = kGoodPassword,
                 bool trust = false) {
        auto r = post(c, "/login", {{"username", username}, {"password", password}});
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302) << r->body;
        if (r->get_header_value("Location") == "/login/verify") {
            auto email = srv().db()->scalar("SELECT email FROM users WHERE username = ?", {username}).as_text();
            httplib::Params f = {{"code", last_code(email)}};
            if (trust) f.emplace("trust", "on");
            r = post(c, "/login/verify", f);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->status, 302);
        }
        ASSERT_TRUE(c.session().contains("user_id")) << c.session().dump();
    }

    static inline CloudStandin* cloud_ = nullptr;
    std::unique_ptr<TestServer> server_;
    std::atomic<double> now_{0};
};

}  // namespace vl::test
