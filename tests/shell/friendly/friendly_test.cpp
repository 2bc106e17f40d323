// Technical texts become sentences: the rules in their order as a table, the
// general sentence for anything else technical, plain sentences untouched,
// flashed messages and error pages through the filter, and a database error
// that escapes a page, back on the form's own page only when that page is
// this program's.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "shell/friendly/friendly.h"
#include "tests/core/company/company_test_support.h"
#include "tests/shell/friendly/sentences.h"

namespace vl {
namespace {

using friendly::GENERIC;
using namespace test;

TEST(Friendly, RulesInTheirOrder) {
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"UNIQUE constraint failed: acc_ledgers.name", "This ledger already exists. Please use a different name."},
        {"UNIQUE constraint failed: stock_godowns.godown_name",
         "This stock godowns already exists. Please use a different godown name."},
        // Over several columns the first pair decides.
        {"UNIQUE constraint failed: products.company_id, products.name",
         "This item already exists. Please use a different company id."},
        {"NOT NULL constraint failed: invoices.invoice_no", "Please fill in invoice no."},
        {"FOREIGN KEY constraint failed", "This record is used somewhere else, so it cannot be changed or deleted."},
        {"CHECK constraint failed: amount > 0", "One of the values is not allowed. Please check what you typed."},
        {"database is locked", kBusy},
        {"DATABASE IS LOCKED", kBusy},
        {"database table is locked: invoices", kBusy},
        {"disk I/O error", kDisk},
        {"unable to open database file /x/billing.db: permission denied", kDisk},  // rule 6 before rule 9
        {"attempt to write a readonly database", kDisk},
        {"database or disk is full", kDisk},
        {"stoi", kNumber},
        {"not a number: 'abc'", kNumber},
        {"not a whole number: 1.5", kNumber},
        {"Quantity: not a valid number", kNumber},
        {"Connection refused", kNet},
        {"ConnectionError: reset by peer", kNet},
        {"Could not resolve host: cloud.example", kNet},
        {"Operation timed out after 30000 milliseconds", kNet},
        {"Temporary failure in name resolution", kNet},
        {"SSL certificate problem: unable to get local issuer certificate", kNet},
        {"[WinError 10061] No connection could be made", kNet},
        {"filesystem error: cannot create directory: Permission denied [/x]", kDenied},
        {"Access is denied", kDenied},
        {"[WinError 5] something", kDenied},
        {"No such file or directory", kMissing},
        {"[WinError 2] The system cannot find the file", kMissing},
        // Rules 1 to 4 compare letters exactly: in small letters nothing technical is left.
        {"unique constraint failed: acc_ledgers.name", "unique constraint failed: acc_ledgers.name"},
        // Windows error 50 is not error 5.
        {"[WinError 50] The request is not supported", "[WinError 50] The request is not supported"},
        // Anything else technical: the general sentence.
        {"Traceback (most recent call first):\n  ./veldora(_ZN2vl3fooEv+0x12) [0x55d0c0ffee00]\nboom", GENERIC},
        {"  ./veldora(_ZN2vl3fooEv+0x12) [0x55d0c0ffee00]", GENERIC},
        {"std::out_of_range: map::at", GENERIC},
        {"vector::_M_range_check: __n (which is 5) >= this->size() (which is 3)", GENERIC},
        {"invalid_argument", GENERIC},
        {"vl::DbError: no such table: app_flags", GENERIC},
        {"[json.exception.parse_error.101] parse error at line 1, column 1", GENERIC},
        {"Errno 28", GENERIC},
        {"The server answered HTTP 502", GENERIC},
        {"upstream status 503", GENERIC},
        {"got nullptr", GENERIC},
        {"failed in invoice_form.cpp", GENERIC},
        {"terminate called after throwing an instance", GENERIC},
        // Plain sentences pass unchanged.
        {"Invoice saved.", "Invoice saved."},
        {"The server answered HTTP 404.", "The server answered HTTP 404."},
        {"Rate 12.5 per cent.", "Rate 12.5 per cent."},
        {"இன்வாய்ஸ் சேமிக்கப்பட்டது.", "இன்வாய்ஸ் சேமிக்கப்பட்டது."},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly::friendly(c.text, false), c.shown) << c.text;
    EXPECT_EQ(friendly::field_word("  Bill_To_Name "), "bill to name");
    EXPECT_EQ(friendly::field_word("_"), "this field");
    EXPECT_EQ(friendly::table_word("sales_bills"), "bill");
}

// A page whose save fails in the database, and one that reads a missing table.
class FriendlyPages : public test::CompanyTest {
protected:
    test::TestServer::Options options() override {
        test::TestServer::Options o;
        o.before_start = [](web::App& app) {
            app.route("GET,POST", "/test/duplicate-ledger", "test_duplicate", web::Open, [](web::Request& req) -> web::Response {
                throw DbError(19, "UNIQUE constraint failed: acc_ledgers.name");
            });
            app.get("/test/missing-table", "test_missing", web::Open, [](web::Request& req) -> web::Response {
                req.db().query("SELECT * FROM no_such_table");
                return web::Response::text("unreachable");
            });
            app.get("/test/flash", "test_flash", web::Open, [](web::Request& req) {
                web::flash(req, "std::length_error: basic_string::_M_create", "error");
                web::flash(req, "Invoice saved.", "ok");
                return web::redirect("/companies");
            });
        };
        return o;
    }
};

TEST_F(FriendlyPages, DatabaseErrorsBecomeOneSentence) {
    int64_t me = user("asha");
    auto c = as(me);
    const std::string sentence = "This ledger already exists. Please use a different name.";

    // A form of this program: back to its page with the sentence.
    auto r = c.post_form("/test/duplicate-ledger", {{"_back", "/accounting/ledgers/new?x=1"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/accounting/ledgers/new?x=1");
    EXPECT_TRUE(said(c, c.get("/companies"), sentence));
    // A Referer of this server counts too; another site's never does.
    r = c.post_form("/test/duplicate-ledger", {}, {{"Referer", srv().url() + "/customers?page=2"}});
    EXPECT_EQ(location(r), "/customers?page=2");
    for (const std::string& away : {std::string("https://evil.example/steal"), std::string("//evil.example/x"),
                                    std::string("/\\evil.example")}) {
        r = c.post_form("/test/duplicate-ledger", {{"_back", away}}, {{"Referer", away}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 500) << away;
        EXPECT_TRUE(test::has(r, sentence)) << away;
    }
    // A GET, or a POST with nowhere to go back: the error page with 500.
    r = c.get("/test/duplicate-ledger");
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(test::has(r, sentence));
    r = c.post_form("/test/duplicate-ledger", {});
    EXPECT_EQ(r->status, 500);
    // A script gets JSON.
    r = c.get("/test/duplicate-ledger", {{"Accept", "application/json"}});
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(nlohmann::json::parse(r->body)["error"], sentence);
    // A missing table matches no rule and still reads as the general sentence.
    r = c.get("/test/missing-table");
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(test::has(r, "Something went wrong. Please try again."));
    EXPECT_FALSE(test::has(r, "no_such_table"));
    std::string log = srv().log_text();
    EXPECT_NE(log.find("Database error on GET /test/missing-table: no such table: no_such_table"), std::string::npos);
    EXPECT_NE(log.find("Database error on POST /test/duplicate-ledger"), std::string::npos);
}

TEST_F(FriendlyPages, FlashedMessagesPassTheFilter) {
    int64_t me = user("asha");
    auto c = as(me);
    c.get("/test/flash");
    auto page = c.get("/companies");
    EXPECT_TRUE(said(c, page, GENERIC));
    EXPECT_TRUE(said(c, page, "Invoice saved."));
    EXPECT_FALSE(test::has(page, "basic_string"));
    EXPECT_NE(srv().log_text().find("Technical message shown as a friendly one: std::length_error"), std::string::npos);
    // In Tamil, the sentence that replaced it is translated.
    {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("INSERT INTO user_preferences (user_id, language) VALUES (?, 'ta')", {me});
        tx.commit();
    }
    c.get("/test/flash");
    page = c.get("/companies");
    auto shown = messages(c, page);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_NE(shown[0], GENERIC);
    EXPECT_NE(shown[0].find("மீண்டும்"), std::string::npos) << shown[0];  // "try again", in Tamil
    EXPECT_FALSE(test::has(page, "basic_string"));
}

}  // namespace
}  // namespace vl
