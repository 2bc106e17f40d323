// Shared pieces of the company, roles, settings and data-folder tests: the real
// application on a loopback port, accounts with real password hashes, flash
// messages read back from the session or the rendered page, and small
// generated pictures.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>
#include <vips/vips8>

#include "core/company/images.h"
#include "core/auth/security.h"
#include "tests/support/flash_messages.h"
#include "tests/support/test_server.h"

namespace vl::test {

inline const std::string kPass = "Mango-Export-2031";

class CompanyTest : public ::testing::Test {
protected:
    void SetUp() override {
        security::set_hash_iterations_for_tests(1000);
        security::reset_fails_for_tests();
        server_ = std::make_unique<TestServer>(options());
    }
    void TearDown() override {
        server_.reset();
        security::reset_fails_for_tests();
        security::set_hash_iterations_for_tests(security::ITERATIONS);
    }
    virtual TestServer::Options options() { return {}; }

    TestServer& srv() { return *server_; }

    // An account that can sign in with kPass.
    int64_t user(const std::string& username) {
        int64_t id = srv().add_user(username);
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE users SET password_hash = ? WHERE id = ?", {security::hash_password(kPass), id});
        tx.commit();
        return id;
    }
    TestClient as(int64_t uid, std::optional<int64_t> company = std::nullopt) {
        auto c = srv().client();
        c.sign_in(uid, company);
        if (company) {
            // Password-protected companies need the unlock of this run.
            auto s = c.session();
            s["unlocked"] = nlohmann::json::array({*company});
            c.set_session(s);
        }
        return c;
    }

    std::optional<Row> company_row(int64_t id) {
        return srv().db()->query_one("SELECT * FROM companies WHERE id = ?", {id});
    }
    int64_t count(const std::string& sql, const Params& p = {}) { return srv().db()->scalar(sql, p).as_int(); }
    // One statement in its own committed transaction, the way a request leaves it.
    void exec(const std::string& sql, const Params& p = {}) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(sql, p);
        tx.commit();
    }
    // The same for an INSERT; gives the new row's id.
    int64_t insert(const std::string& sql, const Params& p = {}) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(sql, p);
        int64_t id = d->last_insert_id();
        tx.commit();
        return id;
    }

    // Flash messages waiting in the session, plus those shown on a rendered page.
    static std::vector<std::string> messages(TestClient& c) { return flash_messages(c); }
    static std::vector<std::string> messages(TestClient& c, const httplib::Result& r) { return flash_messages(c, &r); }
    static bool said(TestClient& c, const httplib::Result& r, const std::string& text) {
        for (const auto& m : messages(c, r))
            if (m == text) return true;
        return false;
    }
    static std::string said_text(TestClient& c, const httplib::Result& r) {
        std::string all;
        for (const auto& m : messages(c, r)) all += "[" + m + "]";
        return all;
    }
    static std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : ""; }

    std::unique_ptr<TestServer> server_;
};

// A picture of w x h pixels: white paper with a dark box in the middle (or
// nothing but paper when `blank`), written in the format of `suffix`
// (".png", ".jpg", ".tif", ...).
inline std::string picture(int w, int h, const std::string& suffix, bool blank = false) {
    images::read_header(std::filesystem::path("/dev/null"));  // starts the library
    vips::VImage paper = vips::VImage::black(w, h, vips::VImage::option()->set("bands", 3)) + 255;
    paper = paper.cast(VIPS_FORMAT_UCHAR);
    if (!blank) {
        vips::VImage ink =
            vips::VImage::black(std::max(1, w / 2), std::max(1, h / 2), vips::VImage::option()->set("bands", 3)) + 20;
        paper = paper.insert(ink.cast(VIPS_FORMAT_UCHAR), w / 4, h / 4);
    }
    paper = paper.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    void* buf = nullptr;
    size_t size = 0;
    paper.write_to_buffer(suffix.c_str(), &buf, &size);
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
}

}  // namespace vl::test
