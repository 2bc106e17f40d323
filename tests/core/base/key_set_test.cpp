// The compact set of keys an import remembers: exact (keys differing in one
// byte, by a prefix, by case or only in length stay apart), whatever the
// key's length, through every growth of its table and blocks, and at a
// small fraction of a std::unordered_set's memory.
#include "core/base/key_set.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

using namespace vl;

namespace {

TEST(KeySet, KeysDifferingInAnyByteOrLengthStayApart) {
    KeySet set;
    const std::string keys[] = {"",
                                "S-1",
                                "s-1",
                                "S-10",
                                "S-1 ",
                                std::string("S\0-1", 4),
                                std::string(127, 'a'),
                                std::string(128, 'a'),
                                std::string(20000, 'b'),
                                std::string(1048576 + 7, 'c'),
                                "\xe0\xae\x9a-1"};
    for (const auto& k : keys) {
        EXPECT_FALSE(set.contains(k)) << k.size();
        EXPECT_TRUE(set.insert(k)) << k.size();
    }
    for (const auto& k : keys) {
        EXPECT_TRUE(set.contains(k)) << k.size();
        EXPECT_FALSE(set.insert(k)) << "a second insert finds it: " << k.size();
    }
    EXPECT_EQ(set.size(), std::size(keys));
    EXPECT_FALSE(set.contains("S-100"));
    EXPECT_FALSE(set.contains(std::string(129, 'a')));
    EXPECT_FALSE(set.contains(std::string(20000, 'c')));
}

TEST(KeySet, AMillionKeysAgreeWithAStandardSetInAFractionOfItsMemory) {
    KeySet set;
    std::unordered_set<std::string> plain;
    for (int64_t i = 0; i < 1000000; ++i) {
        // Every tenth key comes again, as duplicates of a file do.
        const std::string k = "s-" + std::to_string(i % 10 == 9 ? i - 5 : i);
        ASSERT_EQ(set.insert(k), plain.insert(k).second) << k;
    }
    EXPECT_EQ(set.size(), plain.size());
    for (int64_t i = 0; i < 1100000; i += 7) {
        const std::string k = "s-" + std::to_string(i);
        ASSERT_EQ(set.contains(k), plain.count(k) > 0) << k;
    }
    // 900,000 keys of about 8 bytes: blocks of some 9 MB and a table of 16 MiB.
    EXPECT_LT(set.memory_bytes(), 28u << 20);
}

TEST(KeySet, AMovedSetKeepsItsKeys) {
    KeySet a;
    for (int i = 0; i < 5000; ++i) a.insert("key " + std::to_string(i));
    KeySet b = std::move(a);
    EXPECT_EQ(b.size(), 5000u);
    EXPECT_TRUE(b.contains("key 4999"));
    EXPECT_FALSE(b.insert("key 0"));
}

}  // namespace
