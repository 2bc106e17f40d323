// The signed session cookie: what is read back is what was written, a
// session left as it was goes out as the very cookie that came in, and any
// change, or another key, signs it anew.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/web/session.h"

using vl::web::Json;
using vl::web::Session;

namespace {

const std::string kCookieTestKey = "a test key of the right kind";

std::string signed_cookie_of(const Json& data, const std::string& key = kCookieTestKey) {
    Session s;
    for (auto it = data.begin(); it != data.end(); ++it) s.set(it.key(), it.value());
    return s.encode(key);
}

}  // namespace

TEST(SessionCookie, AnUnchangedSessionGoesOutAsTheCookieThatCameIn) {
    const std::string in = signed_cookie_of({{"user_id", 7}, {"_permanent", true}, {"rate", 83.125}, {"name", "Asha"}});
    Session s;
    ASSERT_TRUE(s.decode(in, kCookieTestKey));
    EXPECT_EQ(s.get_int("user_id"), 7);
    EXPECT_EQ(s.encode(kCookieTestKey), in);
    // Reads change nothing.
    EXPECT_EQ(s.get_str("name"), "Asha");
    EXPECT_FALSE(s.has("company_id"));
    EXPECT_EQ(s.encode(kCookieTestKey), in);
}

TEST(SessionCookie, AChangedSessionIsSignedAnewAndReadsBackAsChanged) {
    const std::string in = signed_cookie_of({{"user_id", 7}, {"company_id", 3}});
    for (int change = 0; change < 3; ++change) {
        Session s;
        ASSERT_TRUE(s.decode(in, kCookieTestKey));
        if (change == 0) s.set_int("company_id", 4);
        if (change == 1) s.erase("company_id");
        if (change == 2) (void)s.pop("company_id");
        const std::string out = s.encode(kCookieTestKey);
        EXPECT_NE(out, in) << change;
        Session back;
        ASSERT_TRUE(back.decode(out, kCookieTestKey)) << change;
        EXPECT_EQ(back.get_int("company_id"), change == 0 ? std::optional<int64_t>(4) : std::nullopt) << change;
        EXPECT_EQ(back.get_int("user_id"), 7) << change;
    }
}

TEST(SessionCookie, AnotherKeySignsAnewAndAForgedCookieIsNeverSentBack) {
    const std::string in = signed_cookie_of({{"user_id", 7}});
    Session s;
    ASSERT_TRUE(s.decode(in, kCookieTestKey));
    const std::string other = s.encode("another key");
    EXPECT_NE(other, in);
    Session back;
    EXPECT_TRUE(back.decode(other, "another key"));
    EXPECT_FALSE(back.decode(other, kCookieTestKey));

    // A cookie that fails its check leaves an empty session, which encodes as
    // an empty session, never as the cookie it was given.
    std::string forged = in;
    forged.back() = forged.back() == 'A' ? 'B' : 'A';
    Session f;
    EXPECT_FALSE(f.decode(forged, kCookieTestKey));
    EXPECT_TRUE(f.keys().empty());
    EXPECT_NE(f.encode(kCookieTestKey), forged);
    EXPECT_EQ(f.encode(kCookieTestKey), Session().encode(kCookieTestKey));
}
