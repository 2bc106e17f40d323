// The audit trail page, the undo offer and undo route, and the acting user of
// requests, against the real server.
#include <gtest/gtest.h>

#include "app/app.h"
#include "core/audit/audit.h"
#include "core/audit/triggers.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "tests/support/test_server.h"

using namespace vl;
using nlohmann::json;

namespace {

// Drives the audit pages over HTTP against a running test server. The options built here add the
// audit routes and two small test routes before the server starts; Site then creates two users,
// each with a company, and hands out signed-in clients. A delete sent through a client leaves an
// undo offer in that client's session, the undo route takes the offer's id, and its answer comes
// back as a flash that stays in the session until a page shows it. Rows added by add_customer go
// straight to the database, outside any request.
vl::test::TestServer::Options with_audit() {
    vl::test::TestServer::Options o;
    o.before_start = [](web::App& app) {
        // Skipped when the app already has the endpoint, so that the audit routes are not
        // registered twice.
        if (!app.has_endpoint("audit_trail")) audit::register_audit(app);
        // Stand-ins for pages built elsewhere: a delete of a customer, and a
        // page telling which user the triggers would record.
        app.post("/test/customers/<int:cid>/delete", "test_customer_delete", web::Admin, [](web::Request& req) {
            // The delete is limited to the signed-in company. An id from another company matches
            // no row, and the route still redirects.
            Row company = need_company(req);
            Transaction tx(req.db());
            req.db().execute("DELETE FROM customers WHERE id = ? AND company_id = ?", {req.arg_int("cid"), company.i("id")});
            tx.commit();
            return web::redirect("/");
        });
        // Open to signed-out requests, which the actor test needs. The name is read on the
        // request's own connection, where the triggers would read it too.
        app.get("/test/whoami", "test_whoami", web::Open,
                [](web::Request& req) { return web::Response::text(req.db().scalar("SELECT zuv_actor_name()").as_text()); });
    };
    return o;
}

// The order in the constructor matters: asha is added before ravi and so has the lower id, which
// is what makes that account the installation administrator in the page tests.
struct Site {
    vl::test::TestServer srv{with_audit()};
    int64_t admin = 0, company = 0, other = 0, other_company = 0;
    Site() {
        // Display names are cached for the whole process, and user ids start again with each new
        // database, so a name from an earlier test could otherwise turn up here.
        audit::reset_process_state();
        admin = srv.add_user("asha");
        company = srv.add_company(admin, "Asha Exports");
        other = srv.add_user("ravi");
        other_company = srv.add_company(other, "Ravi Traders");
    }
    int64_t add_customer(int64_t company_id, const std::string& name) {
        auto db = srv.db();
        Transaction tx(*db);
        db->execute("INSERT INTO customers (company_id, name) VALUES (?, ?)", {company_id, name});
        // The insert's trigger has added a log row by now, but SQLite restores the last insert id
        // when a trigger ends, so this is the customer's id.
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }
    vl::test::TestClient as(int64_t user, int64_t company_id) {
        auto c = srv.client();
        c.sign_in(user, company_id);
        return c;
    }
};

// Reading the session here does not use the flashes up. Without any, the result is an empty array,
// so it can be compared like the others.
json flashes(const vl::test::TestClient& c) {
    json s = c.session();
    return s.contains("_flashes") ? s["_flashes"] : json::array();
}

}  // namespace

TEST(AuditPage, CompanylessRowsOnlyForTheInstallationAdministrator) {
    Site s;
    {
        auto db = s.srv.db();
        // No company is given, so the row belongs to none. It concerns s.other, yet that user's
        // own page must not show it either.
        audit::record(*db, "sign-in", "Signed in on the office laptop", s.other);
    }
    s.add_customer(s.company, "Kumar Textiles");
    s.add_customer(s.other_company, "Ravi's Buyer");

    auto a = s.as(s.admin, s.company);
    auto page = a.get("/audit");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_NE(page->body.find("Kumar Textiles"), std::string::npos);
    EXPECT_NE(page->body.find("Signed in on the office laptop"), std::string::npos);
    // Both spellings are looked for because the page escapes the apostrophe; a search for the raw
    // one alone would pass even if the row were shown.
    EXPECT_EQ(page->body.find("Ravi&#39;s Buyer"), std::string::npos);
    EXPECT_EQ(page->body.find("Ravi's Buyer"), std::string::npos);

    // Another company's owner sees their company's rows only.
    auto r = s.as(s.other, s.other_company);
    page = r.get("/audit");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);
    EXPECT_EQ(page->body.find("Signed in on the office laptop"), std::string::npos);
    EXPECT_EQ(page->body.find("Kumar Textiles"), std::string::npos);
}

TEST(AuditPage, PagingAndFilters) {
    Site s;
    s.add_customer(s.company, "Kumar Textiles");
    auto a = s.as(s.admin, s.company);
    // Text, zero and a negative number all fall back to page 1 instead of giving an error.
    for (const char* q : {"/audit?page=abc", "/audit?page=0", "/audit?page=-3"}) {
        auto p = a.get(q);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->status, 200) << q;
        EXPECT_NE(p->body.find("Kumar Textiles"), std::string::npos) << q;  // page 1
    }
    // A number past the end is kept, not pulled back: the list is empty and the page reads 7 / 1.
    auto past = a.get("/audit?page=7");
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 200);
    EXPECT_EQ(past->body.find("Kumar Textiles"), std::string::npos);
    EXPECT_NE(past->body.find("7 / 1"), std::string::npos);
    // The three filters apply together, and the search ignores case: kumar finds Kumar Textiles.
    auto filtered = a.get("/audit?kind=customers&q=kumar&action=created");
    ASSERT_TRUE(filtered);
    EXPECT_NE(filtered->body.find("Kumar Textiles"), std::string::npos);
    auto none = a.get("/audit?user=nobody");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->body.find("Kumar Textiles"), std::string::npos);
}

TEST(AuditUndoRoute, OfferAfterDeleteThenUndoOnce) {
    Site s;
    int64_t cid = s.add_customer(s.company, "Kumar");
    auto a = s.as(s.admin, s.company);
    auto del = a.post_form("/test/customers/" + std::to_string(cid) + "/delete", {});
    ASSERT_TRUE(del);
    ASSERT_EQ(del->status, 302);
    json offer = a.session()["undo"];
    ASSERT_TRUE(offer.is_object()) << a.session().dump();
    EXPECT_EQ(offer["what"], "Customer");
    // The offer's id is that of the audit line, not of the customer. The undo route expects this
    // same id.
    EXPECT_EQ(offer["label"], "Kumar");
    // The delete line carries the person who deleted.
    auto line = s.srv.db()->query_one("SELECT * FROM audit_log WHERE id = ?", {offer["id"].get<int64_t>()});
    EXPECT_EQ(line->s("action"), "deleted");
    EXPECT_EQ(line->i("user_id"), s.admin);
    EXPECT_EQ(line->s("user_name"), "asha");

    // The next page shows the offer once.
    auto next = a.get("/audit");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
    // Only the prompt is used up. The saved id still undoes the delete further down.
    EXPECT_FALSE(a.session().contains("undo"));

    // Someone else cannot undo it.
    auto r = s.as(s.other, s.other_company);
    // The refusal must also leave the delete as it was, since its owner undoes it right after
    // this.
    auto refused = r.post_form("/audit/undo/" + std::to_string(offer["id"].get<int64_t>()), {});
    ASSERT_TRUE(refused);
    EXPECT_EQ(flashes(r), json::array({json::array({"error", "That delete can no longer be undone."})}));

    auto undo = a.post_form("/audit/undo/" + std::to_string(offer["id"].get<int64_t>()), {}, {{"Referer", "/customers"}});
    ASSERT_TRUE(undo);
    EXPECT_EQ(undo->status, 302);
    EXPECT_EQ(undo->get_header_value("Location"), "/customers");
    EXPECT_EQ(flashes(a), json::array({json::array({"ok", "Customer Kumar is back."})}));
    EXPECT_EQ(s.srv.db()->scalar("SELECT name FROM customers WHERE id = ?", {cid}).as_text(), "Kumar");

    a.get("/audit");  // a page takes the flash
    auto again = a.post_form("/audit/undo/" + std::to_string(offer["id"].get<int64_t>()), {});
    ASSERT_TRUE(again);
    EXPECT_EQ(flashes(a), json::array({json::array({"info", "It is already back."})}));
}

TEST(AuditUndoRoute, GoesBackOnlyToAPageOfThisProgram) {
    Site s;
    auto a = s.as(s.admin, s.company);
    const std::string own = "http://127.0.0.1:" + std::to_string(s.srv.port());
    // Without a page of this program to go back to, the dashboard.
    struct Case {
        std::string referer, location;
    } cases[] = {
        {own + "/customers?page=2", "/customers?page=2"},
        {"/customers", "/customers"},
        {"http://evil.example/steal", "/dashboard"},
        {"https://evil.example/", "/dashboard"},
        {"http://127.0.0.1:1/customers", "/dashboard"},  // another program on this computer
        {"//evil.example/x", "/dashboard"},
        {"/\\evil.example/x", "/dashboard"},
        {"", "/dashboard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.referer);
        // Each case needs a fresh delete, because a delete can be undone only once.
        int64_t cid = s.add_customer(s.company, "Kumar");
        ASSERT_EQ(a.post_form("/test/customers/" + std::to_string(cid) + "/delete", {})->status, 302);
        int64_t offer = a.session()["undo"]["id"].get<int64_t>();
        httplib::Headers h;
        // For the empty case the header is left out altogether, which tests a missing Referer and
        // not a blank one.
        if (!c.referer.empty()) h.emplace("Referer", c.referer);
        auto undo = a.post_form("/audit/undo/" + std::to_string(offer), {}, h);
        ASSERT_TRUE(undo);
        EXPECT_EQ(undo->status, 302);
        EXPECT_EQ(undo->get_header_value("Location"), c.location);
        // The customer comes back whatever the Referer was; it decides only where the browser goes
        // next.
        EXPECT_EQ(s.srv.db()->scalar("SELECT COUNT(*) FROM customers WHERE id = ?", {cid}).as_int(), 1);
        a.get("/audit");
    }
}

TEST(AuditActorHook, SetForSignedInRequestsAndClearedAfterEach) {
    Site s;
    auto a = s.as(s.admin, s.company);
    auto anon = s.srv.client();
    // The acting user is held per thread. Alternating the two clients over many rounds gives a
    // server thread the chance to serve a signed-out request right after a signed-in one, where a
    // leftover user would show.
    for (int i = 0; i < 15; ++i) {
        auto who = a.get("/test/whoami");
        ASSERT_TRUE(who);
        EXPECT_EQ(who->body, "asha");
        auto nobody = anon.get("/test/whoami");
        ASSERT_TRUE(nobody);
        EXPECT_EQ(nobody->body, "system") << "a signed-out request wrote under the previous user";
    }
}

// The change list names fields as a person would, in the reader's language;
// every column the trail can show has its label in Tamil and Hindi.
TEST(AuditPage, FieldsHaveReadableTranslatedLabels) {
    Site s;
    {
        auto db = s.srv.db();
        Transaction tx(*db);
        // All three fields are filled because the change list of a created row leaves empty values
        // out.
        db->execute("INSERT INTO customers (company_id, name, city, gst) VALUES (?, 'Kumar Textiles', 'Salem', "
                    "'33ABCDE1234F1Z5')",
                    {s.company});
        tx.commit();
    }
    auto a = s.as(s.admin, s.company);
    struct Case {
        std::string language;
        std::vector<std::string> shown;
    };
    const Case cases[] = {
        {"en", {"<strong>Name</strong>", "<strong>City</strong>", "<strong>GSTIN</strong>"}},
        {"ta", {"<strong>பெயர்</strong>", "<strong>நகரம்</strong>"}},
        {"hi", {"<strong>नाम</strong>", "<strong>शहर</strong>"}},
    };
    for (const auto& c : cases) {
        a.post_form("/preferences", {{"color_mode", "light"}, {"language", c.language}});
        auto page = a.get("/audit");
        ASSERT_EQ(page->status, 200) << c.language;
        for (const auto& text : c.shown) EXPECT_NE(page->body.find(text), std::string::npos) << c.language << " " << text;
        // The search is case-sensitive, so the English label City does not trip it; only the raw
        // column name would.
        EXPECT_EQ(page->body.find("<strong>city</strong>"), std::string::npos) << c.language;
        EXPECT_EQ(page->body.find("<strong>gst</strong>"), std::string::npos) << c.language;
    }

    auto tables = load_translations(VELDORA_SOURCE_DIR);
    // Columns are read from the live schema, so a column added to an audited table is checked here
    // without a change to this test.
    auto db = s.srv.db();
    for (const auto& t : audit::audited_tables()) {
        for (const auto& col : audit::kept_columns(audit::table_columns(*db, t.name))) {
            if (col == "id" || audit::is_noise_column(col)) continue;
            std::string label = audit::field_label(col);
            // An underscore left in the label means that the raw column name came through.
            EXPECT_EQ(label.find('_'), std::string::npos) << t.name << "." << col;
            for (const char* lang : {"ta", "hi"})
                EXPECT_TRUE(tables[lang].count(label)) << lang << " has no label \"" << label << "\" for " << t.name << "."
                                                       << col;
        }
    }
    // Fixed samples of the wording. The same gst becomes GSTIN at the end of seller_gst but GST at
    // the start of gst_state.
    EXPECT_EQ(audit::field_label("bank_account_no"), "Account number");
    EXPECT_EQ(audit::field_label("bill_to_city"), "Bill to city");
    EXPECT_EQ(audit::field_label("seller_gst"), "Seller GSTIN");
    EXPECT_EQ(audit::field_label("gst_state"), "GST state");
}
