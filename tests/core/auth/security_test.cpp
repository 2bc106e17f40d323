/*
 * Checks the security functions directly, with no server or database: stored password hashes, the
 * rules for new passwords, e-mailed codes and the counter of failed tries. The password and code
 * cases depend only on their arguments. The counter cases share state across the process, namely
 * the counts by key and a replaceable clock, so they start by resetting the counts, and the one
 * that replaces the clock puts it back at the end.
 */
#include "core/auth/security.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace sec = vl::security;

TEST(Passwords, HashThenCheck) {
    auto stored = sec::hash_password("Ghee-Export 2026");
    EXPECT_EQ(stored.rfind("pbkdf2$600000$", 0), 0u);
    // The stored text is 14 characters of prefix, 32 of salt, a separator and 64 of hash, 111 in
    // all. The prefix carries the round count, so a check can read it from the text.
    EXPECT_EQ(stored.size(), std::string("pbkdf2$600000$").size() + 32 + 1 + 64);
    EXPECT_TRUE(sec::check_password("Ghee-Export 2026", stored));
    EXPECT_FALSE(sec::check_password("ghee-export 2026", stored));
}

TEST(Passwords, MalformedStoredTextNeverMatchesNorThrows) {
    // A known PBKDF2-SHA256 vector with a small count, written in the stored form.
    const std::string good =
        "pbkdf2$1$73616c74$120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b";
    EXPECT_TRUE(sec::check_password("password", good));
    EXPECT_TRUE(sec::check_password("password", "other$1$73616c74$120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"));
    // Covers an empty text, too few and too many fields, a count that is no number, zero or too
    // large for 32 bits, and a salt with an odd number of digits. Each must answer false, since an
    // exception would also fail the test.
    for (const char* stored : {"", "pbkdf2$1$73616c74", "pbkdf2$x$73616c74$00", "pbkdf2$1$zz$00",
                               "pbkdf2$0$73616c74$00", "pbkdf2$999999999999$73616c74$00",
                               "pbkdf2$99999999$73616c74$00", "pbkdf2$1$7$00", "a$b$c$d$e"}) {
        EXPECT_FALSE(sec::check_password("password", stored)) << stored;
    }
    EXPECT_FALSE(sec::check_password("", ""));
}

TEST(Passwords, RulesInTheirOrder) {
    struct Case {
        const char* password;
        const char* problem;  // nullptr: accepted
    };
    // The first broken rule decides the message: "short" also lacks a capital, a number and a
    // symbol but hears only about its length. 9 characters fail and 10 pass. A space counts as a
    // symbol, and dots between the letters or a zero for an o do not hide a common password.
    const Case cases[] = {
        {"Abcdef1!x", "Password must be at least 10 characters."},
        {"short", "Password must be at least 10 characters."},
        {"Abcdef1!xy", nullptr},
        {"abcdefgh1!", "Use both capital and small letters."},
        {"ABCDEFGH1!", "Use both capital and small letters."},
        {"Abcdefghij!", "Add at least one number."},
        {"Abcdefgh\xd9\xa3!", nullptr},  // Arabic-Indic digit three counts as a number
        {"Abcdefgh12", "Add at least one symbol, for example ! @ # - or _ ."},
        {"Abcdefg h12", nullptr},
        {"P.a.s.s.w.o.r.d.1.2.3", "That password is too common. Choose one that is harder to guess."},
        {"PassW0rd-123", "That password is too common. Choose one that is harder to guess."},
        // Tamil letters have no case.
        {"\xe0\xae\x85\xe0\xae\x86\xe0\xae\x87\xe0\xae\x88\xe0\xae\x89\xe0\xae\x8a\xe0\xae\x8e\xe0\xae\x8f" "12!",
         "Use both capital and small letters."},
    };
    for (const auto& c : cases) {
        auto p = sec::password_problem(c.password);
        if (c.problem) {
            // Must stop here when there is no message, because the next line reads the optional's
            // value.
            ASSERT_TRUE(p.has_value()) << c.password;
            EXPECT_EQ(*p, c.problem) << c.password;
        } else {
            EXPECT_FALSE(p.has_value()) << c.password << ": " << p.value_or("");
        }
    }
}

TEST(Codes, SixDigitsAndHashCheck) {
    for (int i = 0; i < 50; ++i) {
        auto code = sec::generate_login_otp();
        ASSERT_EQ(code.size(), 6u);
        for (char c : code) ASSERT_TRUE(c >= '0' && c <= '9');
    }
    auto id = sec::new_challenge_id();
    EXPECT_EQ(id.size(), 43u);
    auto stored = sec::hash_login_otp(id, "012345", "k3y");
    EXPECT_EQ(stored.size(), 64u);
    EXPECT_TRUE(sec::check_login_otp("012345", id, "k3y", stored));
    // The code is compared as text, so "12345" without its leading zero is wrong, and so are the
    // same six digits written in Arabic-Indic script.
    for (const char* wrong : {"12345", "0123456", "012346", "\xd9\xa0\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5", ""})
        EXPECT_FALSE(sec::check_login_otp(wrong, id, "k3y", stored)) << wrong;
    EXPECT_FALSE(sec::check_login_otp("012345", id, "other", stored));
}

TEST(Codes, EmailHint) {
    EXPECT_EQ(sec::otp_email_hint("asha@example.com"), "a***@example.com");
    EXPECT_EQ(sec::otp_email_hint("no-at-sign"), "no-at-sign");
    EXPECT_EQ(sec::otp_email_hint("@x.in"), "***@x.in");
}

TEST(FailCounter, LocksForNineHundredSecondsFromFirstFailure) {
    double now = 1000.0;
    // The clock reads the local variable by reference, so changing now moves the time. It has to
    // be taken out again before the variable goes away.
    sec::set_clock_for_tests([&] { return now; });
    sec::reset_fails_for_tests();
    for (int i = 0; i < 4; ++i) sec::register_fail("otp:1");
    EXPECT_EQ(sec::is_locked("otp:1"), 0);
    now += 100;
    sec::register_fail("otp:1");
    // The lock runs from the first failure at 1000 to 1900, so the fifth failure at 1100 leaves
    // 800 seconds, not a new 900.
    EXPECT_EQ(sec::is_locked("otp:1"), 800);
    // Whole minutes plus one: 799 / 60 = 13 gives 14, and exactly 60 seconds gives 2.
    EXPECT_EQ(sec::lock_minutes(799), 14);
    EXPECT_EQ(sec::lock_minutes(899), 15);
    EXPECT_EQ(sec::lock_minutes(60), 2);
    now = 1000.0 + 899.5;
    EXPECT_EQ(sec::is_locked("otp:1"), 0);  // the last fraction already reads free
    now = 1000.0 + 900.0;
    EXPECT_EQ(sec::is_locked("otp:1"), 0);
    // Failures spread over more than the window never lock.
    for (int i = 0; i < 10; ++i) {
        // At 300 seconds apart, no more than four failures fall within one window of 900, and a
        // lock needs five.
        sec::register_fail("otp:2");
        now += 300;
    }
    EXPECT_EQ(sec::is_locked("otp:2"), 0);
    sec::clear_fails("otp:2");
    sec::set_clock_for_tests(nullptr);
}

TEST(FailCounter, ConcurrentFailuresAllCount) {
    sec::reset_fails_for_tests();
    std::vector<std::thread> ts;
    // Five is exactly the number that locks, so a single lost update would leave four and no lock.
    for (int i = 0; i < 5; ++i) ts.emplace_back([] { sec::register_fail("company:1:2"); });
    for (auto& t : ts) t.join();
    // This case runs on the real clock, so it allows some seconds to pass instead of expecting
    // 900.
    EXPECT_GT(sec::is_locked("company:1:2"), 890);
    sec::clear_fails("company:1:2");
    EXPECT_EQ(sec::is_locked("company:1:2"), 0);
}
