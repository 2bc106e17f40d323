// The office network through the real application: a company with an owner,
// an accountant and a staff member, a domestic invoice saved through the
// invoice form, and helpers for the settings file and the clock.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/auth/security.h"
#include "network/lan/office.h"
#include "network/settings/net_settings.h"
#include "tests/support/flash_messages.h"
#include "tests/support/invoice_form.h"
#include "tests/support/test_server.h"

namespace vl::test {

// Whether `text` is among the flashes waiting in the session or shown on the
// page of `r` (pages write an apostrophe as &apos;).
inline bool said_message(TestClient& c, const httplib::Result& r, const std::string& text) {
    for (auto m : flash_messages(c, &r)) {
        // The search resumes one character on, just past the apostrophe it wrote: in "it&apos;s"
        // the match at 2 shrinks six characters to one, and the next search starts at 3.
        for (size_t p = m.find("&apos;"); p != std::string::npos; p = m.find("&apos;", p + 1)) m.replace(p, 6, "'");
        if (m == text) return true;
    }
    return false;
}

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        security::reset_fails_for_tests();
        clock_ = 1'780'000'000.0;
        // The lambda reads clock_ at every call, so advance() takes effect at once. It holds this
        // fixture's address, so TearDown must remove it before the fixture goes.
        security::set_clock_for_tests([this] { return clock_; });
        // Built after the clock is set, so the server starts on the fixed time; options() is
        // called here, not in a constructor, so a derived fixture's override is used.
        server_ = std::make_unique<TestServer>(options());
        owner = srv().add_user("asha");
        accountant = srv().add_user("ravi");
        staff = srv().add_user("meena");
        company = srv().add_company(owner, "Asha Exports");
        srv().add_member(company, accountant, "accountant");
        srv().add_member(company, staff, "staff");
        exec("UPDATE users SET name = 'Asha Rao' WHERE id = ?", {owner});
        exec("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33ABCDE1234F1Z5', export_short_name = 'EXP', "
             "domestic_short_name = 'DOM' WHERE id = ?",
             {company});
    }
    void TearDown() override {
        // The server stops first, while the clock it may still ask is in place.
        server_.reset();
        security::set_clock_for_tests(nullptr);
        security::reset_fails_for_tests();
    }
    virtual TestServer::Options options() { return {}; }

    // Valid only between SetUp and TearDown, as are the helpers built on it.
    TestServer& srv() { return *server_; }
    network::Office& office() { return network::office(srv().app()); }
    std::filesystem::path settings_file() { return srv().data_dir() / "multipc.json"; }
    // Loads the file anew at each call; edits to the returned value reach the disk only through
    // save().
    network::NetSettings settings() { return network::load_file(settings_file()); }
    void save(const network::NetSettings& s) { network::save_file(settings_file(), s); }
    // Moves only the security clock, without sleeping: after advance(91) it reads 1'780'000'091.
    void advance(double seconds) { clock_ += seconds; }

    TestClient as(int64_t uid) {
        auto c = srv().client();
        c.sign_in(uid, company);
        return c;
    }

    // The commit is reached only when the statement did not throw.
    void exec(const std::string& sql, const Params& p = {}) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute(sql, p);
        tx.commit();
    }
    int64_t count(const std::string& sql, const Params& p = {}) { return srv().db()->scalar(sql, p).as_int(); }

    // Returns the highest invoice id, so no other save may run meanwhile. A failed post is
    // recorded but does not stop the test: with invoices 1 and 2 stored, it returns 2.
    int64_t save_invoice(TestClient& c) {
        auto r = c.post_form("/invoices/new", invoice_form());
        EXPECT_TRUE(r && r->status == 302) << (r ? r->body.substr(0, 400) : "no answer");
        return count("SELECT COALESCE(MAX(id), 0) FROM invoices");
    }

    static std::string location(const httplib::Result& r) { return r ? r->get_header_value("Location") : ""; }
    static bool said(TestClient& c, const httplib::Result& r, const std::string& text) { return said_message(c, r, text); }

    int64_t owner = 0, accountant = 0, staff = 0, company = 0;
    double clock_ = 0;
    std::unique_ptr<TestServer> server_;
};

}  // namespace vl::test
