// The request chain over real HTTP: hook order, form protection, the new-run
// rule, security headers, error pages and rollback of a failed view.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/db/db.h"
#include "core/site/pipeline.h"
#include "core/site/form_guard.h"
#include "tests/support/security_headers.h"
#include "tests/support/test_server.h"

using namespace vl;
using vl::test::security_header_problem;
using vl::test::TestClient;
using vl::test::TestServer;

namespace {

// Dummy registrations standing in for the feature modules that add hooks.
struct Recorder {
    // Hooks may run on the server's own threads while the test thread reads the list, so both
    // methods take this lock before touching seen.
    std::mutex mu;
    std::vector<std::string> seen;
    void add(const std::string& s) {
        std::lock_guard lock(mu);
        seen.push_back(s);
    }
    // Copies and clears under one lock, so an entry added meanwhile lands either in this result or
    // in the next one. Each call therefore returns only what was recorded since the last.
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        auto out = seen;
        seen.clear();
        return out;
    }
};

// Returning nullopt lets the chain go on to the next hook. The name is copied into the lambda but
// the Recorder is held by reference, so it must outlive the server that runs the hook.
web::BeforeHook before(Recorder& r, std::string name) {
    return [&r, name](web::Request&) -> std::optional<web::Response> {
        r.add("before:" + name);
        return std::nullopt;
    };
}
web::AfterHook after(Recorder& r, std::string name) {
    return [&r, name](web::Request&, web::Response&) { r.add("after:" + name); };
}
// The exception pointer is ignored, so the entry is the same whether or not the view threw.
web::TeardownHook teardown(Recorder& r, std::string name) {
    return [&r, name](web::Request&, std::exception_ptr) { r.add("teardown:" + name); };
}

// Slots 15 (data exchange) and 28 (office network) add hooks to the stages
// the core declared before them: the stage, not the moment, decides the order.
// The real parts hold the names network_gate, edit_lock_gate, edit_lock_done
// and _release_write_lock, so the stand-ins that record them join the same
// stages under names of their own: the gate's after the real gate, the edit
// lock's before the real one (at slot 27), so that the real hooks stay first
// and last where the chain puts them.
void register_dummies(Recorder& r, web::App& app, int slot) {
    // The two before hooks share one stage, and the test expects them to run in the order they are
    // registered here.
    if (slot == 15) {
        app.before_request(site::stage::uploads, "_count_request", before(r, "_count_request"));
        app.before_request(site::stage::uploads, "_allow_big_uploads", before(r, "_allow_big_uploads"));
        app.teardown_request(site::stage::uploads, "_uncount_request", teardown(r, "_uncount_request"));
    }
    // The recorded name is not the registered one: the app's name lists show test_edit_lock_gate,
    // while the Recorder shows before:edit_lock_gate.
    if (slot == 27) app.before_request(site::stage::edit_locks, "test_edit_lock_gate", before(r, "edit_lock_gate"));
    if (slot == 28) {
        app.before_request(site::stage::network_gate, "test_network_gate", before(r, "network_gate"));
        app.before_request(site::stage::role_guard, "test_refuse_deletes",
                           [&r](web::Request& req) -> std::optional<web::Response> {
                               // Recorded before the decision, so the entry appears for requests
                               // that are let through as well as for refused ones.
                               r.add("before:test_refuse_deletes");
                               // Looks at the endpoint's name, not the address: thing_delete
                               // contains "delete" and is answered with 403, while probe goes on
                               // down the chain.
                               if (req.endpoint().find("delete") != std::string::npos)
                                   return web::Response::text("refused by a hook", 403);
                               return std::nullopt;
                           });
        app.after_request(site::stage::edit_locks, "test_edit_lock_done", after(r, "edit_lock_done"));
        app.teardown_request(site::stage::write_lock, "test_release_write_lock", teardown(r, "_release_write_lock"));
    }
}

}  // namespace

TEST(WebPipeline, HooksRunInTheFixedOrderAndAnAnsweringHookEndsTheChain) {
    // Declared before the server, and so destroyed after it, because the hooks and views below
    // keep a reference to it.
    Recorder rec;
    TestServer::Options o;
    o.after_slot = [&rec](web::App& app, int slot) { register_dummies(rec, app, slot); };
    o.before_start = [&rec](web::App& app) {
        app.get("/probe", "probe", web::Open, [&rec](web::Request&) {
            rec.add("view");
            return web::Response::text("ok");
        });
        // The endpoint name is what triggers the refusing hook, so this view's "view" entry must
        // not appear in the recording.
        app.post("/things/<int:tid>/delete", "thing_delete", web::Open, [&rec](web::Request&) {
            rec.add("view");
            return web::Response::text("deleted");
        });
    };
    TestServer srv(o);

    // Other parts add hooks of their own; the fixed ones keep their relative order.
    auto in_order = [](const std::vector<std::string>& list, const std::vector<std::string>& want) {
        // One past the last match, so each name is searched for only after the one before it. With
        // the list a, x, b, wanting a, b moves this to 1 and then 3 and succeeds; wanting b, a
        // moves it to 3 and then finds no a. Names in between are allowed.
        size_t at = 0;
        for (const auto& w : want) {
            auto it = std::find(list.begin() + long(at), list.end(), w);
            if (it == list.end()) return false;
            at = size_t(it - list.begin()) + 1;
        }
        return true;
    };
    auto names = srv.app().before_request_names();
    EXPECT_EQ(names.front(), "network_gate");
    EXPECT_TRUE(in_order(names, {"network_gate", "_count_request", "_allow_big_uploads", "protect_forms",
                                 "_new_app_run", "test_refuse_deletes", "edit_lock_gate"}));
    EXPECT_EQ(names.back(), "edit_lock_gate");
    auto after_order = srv.app().after_request_run_order();
    EXPECT_EQ(after_order.front(), "edit_lock_done");
    EXPECT_EQ(after_order.back(), "add_security_headers");
    auto down = srv.app().teardown_run_order();
    EXPECT_TRUE(in_order(down, {"_release_write_lock", "_uncount_request", "close_db"}));
    EXPECT_EQ(down.back(), "close_db");
    auto procs = srv.app().context_processor_names();
    EXPECT_TRUE(in_order(procs, {"inject_globals", "navigation_context"}));
    EXPECT_EQ(procs.front(), "inject_globals");

    auto c = srv.client();
    auto r = c.get("/probe");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"before:network_gate", "before:_count_request",
                                                    "before:_allow_big_uploads", "before:test_refuse_deletes",
                                                    "before:edit_lock_gate", "view", "after:edit_lock_done",
                                                    "teardown:_release_write_lock", "teardown:_uncount_request"}));

    // A hook answers: edit_lock_gate and the view do not run; the
    // after-request hooks and teardown still do, and the answer is protected.
    c.csrf();
    // Throws away what has been recorded so far, so that the list taken after the post holds the
    // delete request alone.
    rec.take();
    r = c.post_form("/things/7/delete", {});
    ASSERT_TRUE(r);
    // Form protection stands earlier in the chain and refuses with 400, so a 403 also shows that
    // the post passed its checks and got as far as the role_guard stage.
    EXPECT_EQ(r->status, 403);
    auto seen = rec.take();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "view"), 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "before:edit_lock_gate"), 0);
    EXPECT_EQ(seen.back(), "teardown:_uncount_request");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "after:edit_lock_done"), 1);
    EXPECT_EQ(security_header_problem(r), "");
}

// The whole chain of the real program: its stages in their order, and every
// hook of every module in its stage.
TEST(WebPipeline, TheWholeChainRunsInItsStagesInTheirOrder) {
    TestServer srv;
    const web::Stages stages = srv.app().stages();
    using V = std::vector<std::string>;
    // These are exact lists, unlike the relative order checked in the test above: adding, renaming
    // or moving a stage means changing them here too.
    EXPECT_EQ(stages.before, (V{"network_gate", "uploads", "write_gate", "session", "forms", "new_run", "first_launch",
                                "audit", "idle_lock", "role_guard", "edit_locks"}));
    EXPECT_EQ(stages.context, (V{"globals", "navigation", "page_values"}));
    EXPECT_EQ(stages.after, (V{"edit_locks", "undo_offer", "headers"}));
    EXPECT_EQ(stages.teardown, (V{"write_lock", "audit", "uploads", "write_gate"}));

    // Each entry reads "stage: hook". Within a stage, hooks keep a fixed order as well, so the two
    // uploads hooks or the two audit hooks changing places would fail this.
    EXPECT_EQ(srv.app().before_request_stages(),
              (V{"network_gate: network_gate", "uploads: import_request_counter", "uploads: import_upload_limit",
                 "write_gate: _write_gate", "session: _check_session", "forms: protect_forms", "new_run: _new_app_run",
                 "first_launch: first_launch_setup", "audit: _audit_actor", "audit: _undo_mark",
                 "idle_lock: _auto_lock", "role_guard: access_guard", "edit_locks: edit_lock_gate"}));
    EXPECT_EQ(srv.app().context_processor_stages(),
              (V{"globals: inject_globals", "navigation: navigation_context", "page_values: gst_session",
                 "page_values: appearance", "page_values: dsc_context", "page_values: gst_panel_context",
                 "page_values: undo_offer", "page_values: lv_crumb", "page_values: _role_for_templates",
                 "page_values: setup_values", "page_values: export_context", "page_values: multipc_context",
                 "page_values: tour_context", "page_values: shortcut_config", "page_values: hsn_globals"}));
    EXPECT_EQ(srv.app().after_request_stages(),
              (V{"edit_locks: edit_lock_done", "edit_locks: mpc_tie_session", "undo_offer: _undo_offer",
                 "headers: add_security_headers"}));
    // import_request_counter and _write_gate also stand in the before-request list, so a name has
    // to be unique among hooks of one kind, not across kinds.
    EXPECT_EQ(srv.app().teardown_stages(), (V{"write_lock: _release_write_lock", "audit: _audit_clear",
                                              "uploads: import_request_counter", "write_gate: _write_gate"}));
    // close_db belongs to none of the stages listed above, yet it still has to run after all of
    // their teardown hooks.
    EXPECT_EQ(srv.app().teardown_run_order().back(), "close_db");

    // A hook joins a declared stage only, under a name of its own, and the
    // stages are declared once.
    auto noop = [](web::Request&) -> std::optional<web::Response> { return std::nullopt; };
    EXPECT_THROW(srv.app().before_request("no_such_stage", "x", noop), std::logic_error);
    EXPECT_THROW(srv.app().before_request(site::stage::forms, "protect_forms", noop), std::logic_error);
    EXPECT_THROW(srv.app().declare_stages({.before = {"again"}}), std::logic_error);
}

namespace {

// Two routes that count how often a view really ran, which tells a refused or replayed form from
// an accepted one. The views capture this object, so it must stay in place and outlive the server;
// the tests declare it first for that reason.
struct FormApp {
    // Atomic because views for several requests can run at the same moment.
    std::atomic<int> saves{0};
    TestServer::Options options() {
        TestServer::Options o;
        o.before_start = [this](web::App& app) {
            app.route("GET,POST", "/form", "form_page", web::Open, [this](web::Request& req) {
                if (req.method() == "POST") {
                    ++saves;
                    // Keeps the view busy for a while, so that in the concurrent test other posts
                    // with the same key can arrive before the first has finished.
                    std::this_thread::sleep_for(std::chrono::milliseconds(30));
                    web::flash(req, "Saved.", "ok");
                    return web::redirect("/form");
                }
                return web::render(req, "home.html");
            });
            app.post("/only-post", "only_post", web::Open, [this](web::Request&) {
                ++saves;
                return web::Response::json({{"ok", true}});
            });
        };
        return o;
    }
};

}  // namespace

TEST(WebForms, CsrfIsCheckedOnEveryPostWithTheExactSentence) {
    FormApp fa;
    TestServer srv(fa.options());
    auto c = srv.client();
    ASSERT_EQ(c.csrf().size(), 48u);

    struct Case {
        const char* what;
        std::function<httplib::Result()> send;
    };
    // A well-formed key, so that in the cases that send it the token is the only thing wrong with
    // the form.
    std::string key = TestClient::new_key();
    std::vector<Case> cases = {
        {"missing token",
         [&] {
             return c.post("/form", {{"_idempotency_key", key}});
         }},
        {"empty token",
         [&] {
             return c.post("/form", {{"_csrf", ""}, {"_idempotency_key", key}});
         }},
        {"wrong token",
         [&] {
             // Right length and made of hex digits, so it can only be refused for not being this
             // session's token.
             return c.post("/form", {{"_csrf", std::string(48, 'a')}, {"_idempotency_key", key}});
         }},
        {"JSON body without token",
         [&] {
             // The token is the right one, but inside JSON it is not a form field and counts as
             // missing. No form key is sent either, and the token's sentence is still the one
             // expected, so the token is checked before the key.
             return c.post_body("/form", R"({"_csrf": ")" + c.csrf() + R"("})", "application/json",
                                {{"Accept", "application/json"}});
         }},
        {"token in a header only",
         [&] {
             // The header carries the session's real token and the post is still refused: only the
             // form field counts.
             return c.post("/form", {{"_idempotency_key", key}}, {{"X-CSRF-Token", c.csrf()}});
         }},
    };
    for (auto& cs : cases) {
        auto r = cs.send();
        ASSERT_TRUE(r) << cs.what;
        EXPECT_EQ(r->status, 400) << cs.what;
        EXPECT_NE(r->body.find("Security check failed. Please go back and try again."), std::string::npos) << cs.what;
        EXPECT_EQ(security_header_problem(r), "") << cs.what;
    }
    EXPECT_EQ(fa.saves.load(), 0);
    // A GET is never checked.
    EXPECT_EQ(c.get("/form")->status, 200);
}

TEST(WebForms, FormKeysAreOneTimeWithinADay) {
    FormApp fa;
    TestServer srv(fa.options());
    auto c = srv.client();

    // Each value breaks the expected shape of 64 lowercase hex digits in one way: empty, one
    // short, capital letters, a letter beyond f, one too long. The token is valid here, so the
    // answer is the expired-form sentence and not the security one.
    for (std::string bad :
         {std::string(""), std::string(63, 'a'), std::string(64, 'A'), std::string(64, 'g'), std::string(65, 'a')}) {
        auto r = c.post_form_with_key("/form", {}, bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
        EXPECT_NE(r->body.find("This form has expired. Reload the page and try again."), std::string::npos);
    }
    EXPECT_EQ(fa.saves.load(), 0);

    std::string key = TestClient::new_key();
    auto first = c.post_form_with_key("/form", {}, key);
    EXPECT_EQ(first->status, 302);
    EXPECT_EQ(fa.saves.load(), 1);

    // Replayed by a page: the notice and back to the same address.
    auto again = c.post_form_with_key("/form?x=1", {}, key);
    EXPECT_EQ(again->status, 302);
    // The query is dropped: a post to /form?x=1 goes back to /form. That works because this route
    // answers GET as well as POST.
    EXPECT_EQ(again->get_header_value("Location"), "/form");
    auto shown = c.get("/form");
    EXPECT_NE(shown->body.find("This request was already submitted."), std::string::npos);
    EXPECT_NE(shown->body.find("flash-info"), std::string::npos);

    // Replayed by a script.
    auto js = c.post_form_with_key("/form", {}, key, {{"Accept", "application/json"}});
    // The Accept header alone makes the difference: the same replay gives a script a 409 with a
    // JSON error, where a page gets a redirect and a notice.
    EXPECT_EQ(js->status, 409);
    EXPECT_EQ(nlohmann::json::parse(js->body),
              nlohmann::json({{"error", "This request was already submitted. Reload the form before trying again."}}));
    EXPECT_EQ(security_header_problem(js), "");
    EXPECT_EQ(fa.saves.load(), 1);

    // A key claimed more than 86400 seconds ago is free again.
    std::string old = TestClient::new_key();
    {
        // Writes the claim straight into the table with a time 86401 seconds back, one second past
        // the limit, so the key has already lapsed and the test need not wait. It must be
        // committed before the post for the server's own connection to see it.
        auto db = srv.db();
        Transaction tx(*db);
        db->execute("INSERT INTO idempotency_keys (idempotency_key, created_at) VALUES (?, ?)",
                    {old, int64_t(std::time(nullptr)) - 86401});
        tx.commit();
    }
    EXPECT_EQ(c.post_form_with_key("/form", {}, old)->status, 302);
    EXPECT_EQ(fa.saves.load(), 2);
    // Claiming a lapsed key again leaves a single row for it, not a new one beside the old.
    EXPECT_EQ(srv.db()->scalar("SELECT COUNT(*) FROM idempotency_keys WHERE idempotency_key = ?", {old}).as_int(), 1);
}

TEST(WebForms, ReplayOfAPostOnlyAddressGoesBackToTheReferringPage) {
    FormApp fa;
    TestServer srv(fa.options());
    auto c = srv.client();
    std::string key = TestClient::new_key();
    // Built from the server's own address, so it counts as the same site. The replay keeps its
    // path and query but not its host.
    httplib::Headers from = {{"Referer", srv.url() + "/form?tab=2"}};
    // This post claims the key. Everything sent after it in this test is a replay, which is why
    // the count at the end is still 1.
    EXPECT_EQ(c.post_form_with_key("/only-post", {}, key, from)->status, 200);
    auto again = c.post_form_with_key("/only-post", {}, key, from);
    EXPECT_EQ(again->status, 302);
    // Not "/only-post", which would answer 405 to the browser's GET.
    EXPECT_EQ(again->get_header_value("Location"), "/form?tab=2");
    // A referrer of another site is not followed.
    auto foreign = c.post_form_with_key("/only-post", {}, key, {{"Referer", "http://evil.example/x"}});
    EXPECT_EQ(foreign->get_header_value("Location"), "/");
    // Pages send no Referer; the form's own `_back` field names the page.
    auto back = c.post_form_with_key("/only-post", {{"_back", "/form?tab=3"}}, key);
    EXPECT_EQ(back->get_header_value("Location"), "/form?tab=3");
    // None of these is a plain path on this site: one names a host without a scheme, one is a full
    // address, one has a backslash that browsers read as a slash, and one lacks the leading slash.
    // Each falls back to "/".
    for (std::string bad : {"//evil.example/x", "http://evil.example/", "/\\evil", "form"}) {
        auto r = c.post_form_with_key("/only-post", {{"_back", bad}}, key);
        EXPECT_EQ(r->get_header_value("Location"), "/") << bad;
    }
    EXPECT_EQ(fa.saves.load(), 1);
}

TEST(WebForms, TwoConcurrentSubmitsOfOneKeyRunTheViewOnce) {
    FormApp fa;
    TestServer srv(fa.options());
    auto c0 = srv.client();
    std::string token = c0.csrf();
    // The token belongs to one session, so the threads below must send this same cookie or their
    // posts would fail the token check before the key is looked at. It is read after csrf(), once
    // the session has a token.
    std::string session = c0.cookie("session");
    for (int round = 0; round < 5; ++round) {
        std::string key = TestClient::new_key();
        std::vector<std::thread> threads;
        std::atomic<int> ok{0}, replay{0};
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([&] {
                // Each thread has a client of its own, so the posts do not queue on a shared
                // connection.
                auto c = srv.client();
                c.set_cookie("session", session);
                auto r =
                    c.post("/form", {{"_csrf", token}, {"_idempotency_key", key}}, {{"Accept", "application/json"}});
                // The winner gets the view's own redirect even though it asked for JSON; the
                // others get the 409 meant for scripts.
                if (r && r->status == 302) ++ok;
                if (r && r->status == 409) ++replay;
            });
        // The threads hold references to this round's key and counters, so they must end before
        // the counters are read and the round's variables go away.
        for (auto& t : threads) t.join();
        // One accepted and five replayed add up to the six posts sent, so no request was lost or
        // answered in some third way.
        EXPECT_EQ(ok.load(), 1);
        EXPECT_EQ(replay.load(), 5);
    }
    // Five rounds with a fresh key each, and one run of the view per key.
    EXPECT_EQ(fa.saves.load(), 5);
}

TEST(WebSession, NewRunDropsTheOpenCompanyButKeepsTheSignIn) {
    TestServer srv;
    int64_t uid = srv.add_user("asha");
    int64_t cid = srv.add_company(uid, "Asha Exports");

    auto earlier = srv.client();
    // The run id differs from the server's own, which marks the session as left over from an
    // earlier run.
    earlier.set_session({{"user_id", uid}, {"company_id", cid}, {"unlocked", {cid}}, {"run_id", "0123456789abcdef"}});
    // Even a request for a static file goes through the new-run rule, so no page needs to be
    // opened for the session to be brought up to date.
    earlier.get("/static/app.css");
    auto s = earlier.session();
    EXPECT_EQ(s["user_id"], uid);
    EXPECT_FALSE(s.contains("company_id"));
    EXPECT_FALSE(s.contains("unlocked"));
    // The current run's id replaces the old one, so the rule does not fire again on the next
    // request and a company opened from now on is kept.
    EXPECT_EQ(s["run_id"], srv.app().settings().APP_RUN_ID);
    EXPECT_EQ(s["_permanent"], true);
    EXPECT_NE(earlier.cookie("session"), "");

    // A session that never had a run id keeps its company.
    auto fresh = srv.client();
    fresh.set_session({{"user_id", uid}, {"company_id", cid}});
    fresh.get("/static/app.css");
    s = fresh.session();
    EXPECT_EQ(s["company_id"], cid);
    // The missing id is filled in, so that a later run can recognise this session as an old one.
    EXPECT_EQ(s["run_id"], srv.app().settings().APP_RUN_ID);

    // Signed out: nothing is added.
    auto anon = srv.client();
    anon.get("/static/app.css");
    EXPECT_FALSE(anon.session().contains("run_id"));
}

TEST(WebSession, CookieFlagsAndForgedCookiesAreIgnored) {
    TestServer srv;
    int64_t uid = srv.add_user("ravi");
    auto c = srv.client();
    c.sign_in(uid);
    // Kept before set_session replaces the cookie below, because the forged copy is made from a
    // properly signed one.
    std::string good = c.cookie("session");
    // The outdated run id makes the new-run rule change the session, so the reply has to carry a
    // Set-Cookie whose flags can be read.
    c.set_session({{"user_id", uid}, {"run_id", "old"}});
    auto r = c.get("/static/app.css");
    std::string sc = r->get_header_value("Set-Cookie");
    EXPECT_NE(sc.find("HttpOnly"), std::string::npos);
    EXPECT_NE(sc.find("SameSite=Strict"), std::string::npos);
    // Ten years of 365 days: 3650 times 86400 seconds.
    EXPECT_NE(sc.find("Max-Age=315360000"), std::string::npos);
    // The test server speaks plain HTTP, and a browser would not send a cookie marked Secure back
    // over it.
    EXPECT_EQ(sc.find("Secure"), std::string::npos);

    // Flip one character of the payload: the session is ignored.
    std::string forged = good;
    // Picks B when the character is already A, so the payload differs from the signed one whatever
    // it held.
    forged[2] = forged[2] == 'A' ? 'B' : 'A';
    auto f = srv.client();
    f.set_cookie("session", forged);
    auto fr = f.get("/static/app.css");
    // With the cookie ignored the request counts as signed out, so nothing is stored in the
    // session and no cookie is sent back.
    EXPECT_EQ(fr->get_header_value("Set-Cookie"), "");
}
