// The stand-in cloud server, driven through the program's own client over HTTP:
// the account registry, reset codes in the outbox, the token check, rates and
// the bill store, and that its data survives a restart.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/build_info.h"
#include "core/cloud/client.h"
#include "core/auth/security.h"
#include "tests/support/cloud_standin.h"

namespace vl {
namespace {

using cloud::CloudError;
using nlohmann::json;
using test::CloudStandin;

using test::quick_hash;

// Turns the outcome of a client call into a number: the status of a thrown CloudError, or 200 when
// nothing is thrown. The tests start a CloudStandin, take a link from it and go through the cloud
// client, so client and server are checked together. An account has to be registered before login,
// reset and bill calls can succeed, and its password hash is then the proof for password changes
// and bill calls. Refusals are checked here by status or in message_of by sentence; other
// exception types pass through both and fail the test.
int status_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CloudError& e) {
        return e.status;
    }
    return 200;
}

// Gives an empty string when the call succeeds, so comparing with an expected sentence also fails
// if a call that should be refused goes through.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const CloudError& e) {
        return e.what();
    }
    return {};
}

TEST(CloudStandin, PrintsItsAddressAndAnswersHealth) {
    CloudStandin s;
    // rfind with position 0 tries a match only at the start, so this is a prefix check. The port
    // after the colon is left open.
    EXPECT_EQ(s.url().rfind("http://127.0.0.1:", 0), 0u);
    EXPECT_TRUE(cloud::health(s.link(), 5));
    EXPECT_NO_THROW(cloud::token_check(s.link(), 5));
    EXPECT_NE(s.output().find(s.outbox().string()), std::string::npos);  // says where codes arrive
    EXPECT_EQ(s.stop(), 0);
}

TEST(CloudStandin, RefusesAWrongToken) {
    CloudStandin s;
    // Only the token differs from s.link(), so a 401 below can come from nothing but the token
    // check.
    cloud::Link wrong{s.url(), "not-the-token"};
    EXPECT_EQ(status_of([&] { cloud::token_check(wrong, 5); }), 401);
    EXPECT_EQ(status_of([&] { cloud::account_check(wrong, "a@b.in", "a"); }), 401);
    EXPECT_TRUE(cloud::health(wrong, 5));  // /health needs no token
}

TEST(CloudStandin, RegisterCheckLoginAndChangePassword) {
    CloudStandin s;
    auto l = s.link();
    // Registration takes this hash, while login takes the plain password and hands the hash back.
    // Later calls present the hash itself.
    const std::string h1 = quick_hash("first-Secret1");
    EXPECT_NO_THROW(cloud::account_register(l, "Ravi Kumar", "Ravi", "Ravi@Example.in", h1));

    // Each of the two checks has just one field in use, which shows that the flags are worked out
    // separately and that both ignore case.
    auto taken = cloud::account_check(l, "ravi@example.in", "someone");
    EXPECT_TRUE(taken.email_taken);
    EXPECT_FALSE(taken.username_taken);
    taken = cloud::account_check(l, "other@example.in", "RAVI");
    EXPECT_FALSE(taken.email_taken);
    EXPECT_TRUE(taken.username_taken);

    // The sentences the registration page recognises, with status 409.
    EXPECT_EQ(message_of([&] { cloud::account_register(l, "X", "x", "ravi@example.in", h1); }),
              "This email is already registered.");
    // The call is repeated because each helper keeps only one side of the error. The first refusal
    // stored nothing, so the second attempt meets the same conflict.
    EXPECT_EQ(status_of([&] { cloud::account_register(l, "X", "x", "ravi@example.in", h1); }), 409);
    EXPECT_EQ(message_of([&] { cloud::account_register(l, "X", "ravi", "x@example.in", h1); }),
              "That username is already used.");
    // Email and username are both free here, so the 400 is about the hash, which is not in an
    // accepted form.
    EXPECT_EQ(status_of([&] { cloud::account_register(l, "X", "x", "x@example.in", "plain-text"); }), 400);

    // One id is the username and the other the email, each in a different case from the
    // registration. The email comes back in lower case, the username as it was typed.
    for (const char* id : {"ravi", "RAVI@example.in"}) {
        auto a = cloud::account_login(l, id, "first-Secret1");
        EXPECT_EQ(a.email, "ravi@example.in");
        EXPECT_EQ(a.username, "Ravi");
        EXPECT_EQ(a.name, "Ravi Kumar");
        EXPECT_EQ(a.password_hash, h1);
    }
    EXPECT_EQ(status_of([&] { cloud::account_login(l, "ravi", "wrong"); }), 401);
    EXPECT_EQ(status_of([&] { cloud::account_login(l, "nobody", "x"); }), 404);

    const std::string h2 = quick_hash("second-Secret2", "ffeeddccbbaa99887766554433221100");
    // The third argument must be the current hash. Both refused calls come before the real change,
    // and that change still succeeds with h1, so they left the account as it was.
    EXPECT_EQ(status_of([&] { cloud::account_set_password(l, "ravi@example.in", "stale", h2); }), 401);
    EXPECT_EQ(status_of([&] { cloud::account_set_password(l, "nobody@example.in", h1, h2); }), 404);
    cloud::account_set_password(l, "ravi@example.in", h1, h2);
    EXPECT_EQ(cloud::account_login(l, "ravi", "second-Secret2").password_hash, h2);
    EXPECT_EQ(status_of([&] { cloud::account_login(l, "ravi", "first-Secret1"); }), 401);
}

TEST(CloudStandin, TenWrongPasswordsPauseTheAccount) {
    CloudStandin s;
    cloud::account_register(s.link(), "Kiran", "kiran", "kiran@example.in", quick_hash("right-Pass1"));
    // The tenth wrong password still gets 401; the pause shows only on the eleventh attempt.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(status_of([&] { cloud::account_login(s.link(), "kiran", "wrong"); }), 401);
    // Even the right password gets 429 now. The upper-case name shows that the count belongs to
    // the account, not to the spelling typed.
    EXPECT_EQ(status_of([&] { cloud::account_login(s.link(), "KIRAN", "right-Pass1"); }), 429);
}

TEST(CloudStandin, AcceptsThePasswordFormOfTheProgram) {
    CloudStandin s;
    // The other tests register with quick_hash; this one uses the program's own hash, which the
    // server must be able to verify at login.
    cloud::account_register(s.link(), "Asha", "asha", "asha@example.in", security::hash_password("Real-pass9"));
    EXPECT_EQ(cloud::account_login(s.link(), "asha", "Real-pass9").email, "asha@example.in");
}

TEST(CloudStandin, ResetCodeArrivesInTheOutboxAndIsCheckedOnce) {
    CloudStandin s;
    auto l = s.link();
    cloud::account_register(l, "Meena", "meena", "meena@example.in", quick_hash("old-Pass1"));

    // Called without a helper, so an error for an unknown address would fail the test.
    cloud::reset_start(l, "nobody@example.in");  // same answer, nothing sent
    EXPECT_TRUE(s.outbox_messages().empty());

    cloud::reset_start(l, "Meena@Example.in");
    auto box = s.outbox_messages();
    // Stops the test here if the outbox is empty, because box[0] below would read past the end.
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0]["to"], "meena@example.in");
    std::string code = box[0]["context"]["code"];
    ASSERT_EQ(code.size(), 6u);
    EXPECT_NE(box[0]["text"].get<std::string>().find(code), std::string::npos);  // readable by a person
    EXPECT_NE(s.output().find("code " + code), std::string::npos);              // and printed

    const std::string fresh = quick_hash("new-Pass2");
    // The wrong code needs six digits and must differ from the real one: "000000" is used unless
    // that happens to be the code, then "111111".
    std::string wrong = code == "000000" ? "111111" : "000000";
    EXPECT_EQ(message_of([&] { cloud::reset_finish(l, "meena@example.in", wrong, fresh); }),
              "That reset code is not right.");
    auto a = cloud::reset_finish(l, "meena@example.in", code, fresh);
    EXPECT_EQ(a.password_hash, fresh);
    EXPECT_EQ(a.username, "meena");
    EXPECT_EQ(cloud::account_login(l, "meena", "new-Pass2").email, "meena@example.in");
    // Used once only.
    EXPECT_EQ(status_of([&] { cloud::reset_finish(l, "meena@example.in", code, fresh); }), 400);
}

TEST(CloudStandin, FiveWrongResetCodesEndTheReset) {
    CloudStandin s;
    auto l = s.link();
    cloud::account_register(l, "Om", "om", "om@example.in", quick_hash("old-Pass1"));
    cloud::reset_start(l, "om@example.in");
    // at(0) throws on an empty outbox instead of reading out of bounds.
    std::string code = s.outbox_messages().at(0)["context"]["code"];
    std::string wrong = code == "000000" ? "111111" : "000000";
    // Wrong codes one to four get 400 and the fifth gets 429. After that the real code is refused
    // too, with 400, as there is no reset left to finish.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(status_of([&] { cloud::reset_finish(l, "om@example.in", wrong, quick_hash("x")); }), 400);
    EXPECT_EQ(status_of([&] { cloud::reset_finish(l, "om@example.in", wrong, quick_hash("x")); }), 429);
    EXPECT_EQ(status_of([&] { cloud::reset_finish(l, "om@example.in", code, quick_hash("x")); }), 400);
}

TEST(CloudStandin, RatesComeFromItsFileWithDefaults) {
    CloudStandin s;
    // No rates file has been written yet, so these are the defaults.
    json r = cloud::rates(s.link());
    ASSERT_TRUE(r.is_object());
    EXPECT_GT(r["USD"]["inr"].get<double>(), 0);
    EXPECT_TRUE(r["EUR"].contains("updated_at"));

    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next request. The server is not restarted and must still pick it up.
    std::ofstream(s.data_dir() / "rates.json") << R"({"rates": {"usd": {"inr": 83.1, "updated_at": 5}}})";
    r = cloud::rates(s.link());
    EXPECT_DOUBLE_EQ(r["usd"]["inr"].get<double>(), 83.1);
    // The file replaces the defaults instead of being merged with them, so EUR is gone.
    EXPECT_FALSE(r.contains("EUR"));

    std::ofstream(s.data_dir() / "rates.json") << "not json";
    // A file that cannot be parsed is an error; the defaults do not step in for it.
    EXPECT_EQ(status_of([&] { cloud::rates(s.link()); }), 500);
}

TEST(CloudStandin, BillStoreKeepsCopiesPerAccount) {
    CloudStandin s;
    auto l = s.link();
    const std::string h = quick_hash("owner-Pass1");
    cloud::account_register(l, "Owner", "owner", "owner@example.in", h);
    const std::string pdf = "%PDF-1.4\nfake bill\n%%EOF\n";
    // The stored key is type, year and number joined by colons, here sales-bill:2026:SB/26/001, so
    // the slashes in the number must survive the trip.
    cloud::bills_upload(l, "owner@example.in", h, "sales-bill", "2026", "SB/26/001", cloud::base64_encode(pdf));
    cloud::bills_upload(l, "owner@example.in", h, "quotation", "2025", "Q-9", cloud::base64_encode(pdf + "x"));

    json bills = cloud::bills_list(l, "owner@example.in", h);
    ASSERT_EQ(bills.size(), 2u);
    for (const auto& b : bills) {
        EXPECT_TRUE(b.contains("bill_type"));
        EXPECT_TRUE(b["updated_at"].is_number_integer());
        EXPECT_TRUE(b["size"].is_number_integer());
    }
    std::string back;
    ASSERT_TRUE(cloud::base64_decode_strict(cloud::bills_get(l, "owner@example.in", h, "sales-bill:2026:SB/26/001"), back));
    EXPECT_EQ(back, pdf);

    // Wrong hash, unknown key, bad key, not a PDF.
    EXPECT_EQ(status_of([&] { cloud::bills_list(l, "owner@example.in", quick_hash("other")); }), 401);
    // This key has an accepted form but names no stored bill, hence 404. The next one is refused
    // as a key, hence 400.
    EXPECT_EQ(status_of([&] { cloud::bills_get(l, "owner@example.in", h, "sales-bill:2026:none"); }), 404);
    EXPECT_EQ(status_of([&] { cloud::bills_get(l, "owner@example.in", h, "Sales:2026:x"); }), 400);
    EXPECT_EQ(status_of([&] {
                  cloud::bills_upload(l, "owner@example.in", h, "sales-bill", "2026", "X", cloud::base64_encode("hello"));
              }),
              400);

    cloud::bills_delete(l, "owner@example.in", h, "sales-bill:2026:SB/26/001");
    EXPECT_EQ(cloud::bills_list(l, "owner@example.in", h).size(), 1u);
}

TEST(CloudStandin, DataSurvivesARestart) {
    // Declared before both servers, so it is destroyed after them and the directory outlives the
    // restart.
    test::TempDir dir;
    {
        // The inner scope ends the first server before the second opens the same directory.
        CloudStandin s(CloudStandin::TOKEN, dir.path() / "cloud");
        cloud::account_register(s.link(), "Lata", "lata", "lata@example.in", quick_hash("keep-Pass1"));
    }
    CloudStandin again(CloudStandin::TOKEN, dir.path() / "cloud");
    EXPECT_EQ(cloud::account_login(again.link(), "lata", "keep-Pass1").name, "Lata");
}

TEST(CloudStandin, WithoutATokenItAcceptsTheProgramsDefault) {
    CloudStandin s("");
    std::string builtin = vl::build_info::cloud_token;
    // A build may have no token of its own; then a made-up one is sent, which the server must
    // accept as well.
    cloud::Link l{s.url(), builtin.empty() ? "any-token" : builtin};
    EXPECT_NO_THROW(cloud::token_check(l, 5));
    EXPECT_EQ(status_of([&] { cloud::token_check({s.url(), ""}, 5); }), 401);
}

}  // namespace
}  // namespace vl
