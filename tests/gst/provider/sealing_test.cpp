// The sealed secrets must stay readable by any reader of the token format,
// so the token is checked byte for byte against one worked out by hand with
// the openssl command line (AES-128-CBC, then HMAC-SHA256 over version,
// time stamp, IV and ciphertext).
#include <gtest/gtest.h>

#include <vector>

#include "gst/provider/sealing.h"

namespace vl::gst::sealing {
namespace {

TEST(Sealing, TokenHasTheExactPublishedForm) {
    auto key = key_from_text("cw_0x689RpI-jtRR7oE8h_eQsKImvJapLeSbXpwF4e4=");
    ASSERT_TRUE(key);
    std::array<unsigned char, 16> iv{};
    for (unsigned i = 0; i < 16; ++i) iv[i] = static_cast<unsigned char>(i);
    // 1985-10-26 01:20:00 -07:00
    EXPECT_EQ(seal_at(*key, "hello", 499162800, iv),
              "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA==");
    EXPECT_EQ(open(*key, "gAAAAAAdwJ6wAAECAwQFBgcICQoLDA0ODy021cpGVWKZ_eEwCGM4BLLF_5CV9dOPmrhuVUPgJobwOz7JcbmrR64jVmpU4IwqDA=="),
              "hello");
}

TEST(Sealing, KeyComesFromTheSecretKeyWithItsLabel) {
    EXPECT_EQ(key_text(key_from_secret("0123456789abcdef")), "C9KGiJWB1iaKW1LuNGfKQ8BTlcm5qTFFCuq68WJz8C4=");
}

TEST(Sealing, FreshTokensOpenOnlyWithTheirKeyAndUnchanged) {
    auto key = key_from_secret("one"), other = key_from_secret("two");
    const std::string plain = R"({"password": "s3cr\u00e9t"})";
    std::string a = seal(key, plain), b = seal(key, plain);
    EXPECT_NE(a, b);  // fresh IV each time
    EXPECT_EQ(open(key, a), plain);
    EXPECT_EQ(open(key, b), plain);
    EXPECT_FALSE(open(other, a));
    std::string changed = a;
    changed[40] = changed[40] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(open(key, changed));
    for (const std::string& junk : std::vector<std::string>{"", "gAAAA", "not a token!", std::string(200, 'A')}) EXPECT_FALSE(open(key, junk)) << junk;
    EXPECT_EQ(open(key, seal(key, "")), "");
}

}  // namespace
}  // namespace vl::gst::sealing
