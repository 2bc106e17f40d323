// Which addresses are this computer, which belong to an office network, and
// what a typed Main PC address may be.
#include "network/address/addresses.h"

#include <gtest/gtest.h>

using namespace vl::network;

// Tables of written addresses run through the address functions, each beside the answer it must
// give. The functions get plain strings, so the cases need no particular adapter or network. The
// checks go from what an address is, through what a user may type and the URL made from it, to
// whether two addresses share a network. A failed case in a table prints its input and the
// remaining cases still run.
TEST(Addresses, LoopbackIsThisComputerInEveryWrittenForm) {
    struct Case {
        const char* address;
        bool loopback;
    };
    // The whole 127 block counts, an IPv4 address written inside IPv6 is judged by the IPv4 part,
    // and a zone such as %lo does not matter. The name "localhost" is not an address, so it gives
    // false here.
    const Case cases[] = {{"127.0.0.1", true},        {"127.8.9.10", true},       {"::1", true},
                          {"::ffff:127.0.0.1", true}, {"::1%lo", true},           {"192.168.1.20", false},
                          {"::ffff:192.168.1.20", false}, {"10.0.0.1", false},    {"localhost", false},
                          {"", false},                {"not an address", false},  {"0.0.0.0", false}};
    for (const auto& c : cases) EXPECT_EQ(is_loopback(c.address), c.loopback) << c.address;
}

TEST(Addresses, OfficeAddressesArePrivateOrLinkLocalButNeverUnspecified) {
    struct Case {
        const char* address;
        bool office;
    };
    const Case cases[] = {
        {"10.1.2.3", true},        {"172.16.0.1", true},       {"172.31.255.1", true},   {"192.168.0.5", true},
        {"169.254.10.10", true},   {"127.0.0.1", true},        {"192.0.0.8", true},      {"192.0.0.170", true},
        {"192.0.0.171", true},     {"198.18.0.1", true},       {"255.255.255.255", true}, {"240.0.0.1", true},
        {"172.32.0.1", false},     {"172.15.255.255", false},  {"100.64.0.1", false},    {"100.127.255.254", false},
        {"0.0.0.0", false},        {"8.8.8.8", false},         {"192.0.0.9", false},     {"192.0.0.10", false},
        {"203.0.114.1", false},    {"fe80::1", true},          {"fe80::1%eth0", true},   {"fd12:3456::1", true},
        {"::ffff:10.0.0.7", true}, {"::ffff:8.8.8.8", false},  {"::", false},            {"2001:db8::1", true},
        {"2001:4860::1", false},   {"2001:1::1", false},       {"2001:2::1", true},      {"main-pc", false},
        {"", false}};
    for (const auto& c : cases) EXPECT_EQ(is_office_address(c.address), c.office) << c.address;
}

TEST(Addresses, ATypedMainPcAddressIsAnAddressOrAComputerName) {
    struct Case {
        const char* typed;
        const char* kept;
    };
    // An empty result means the text was refused. Outer spaces are trimmed but an inner one
    // refuses the name, and a port may not be typed along with the address, though the colons of a
    // bare IPv6 address are fine.
    const Case cases[] = {{"192.168.1.10", "192.168.1.10"}, {"  192.168.1.10 ", "192.168.1.10"},
                          {"main-pc", "main-pc"},            {"Main-PC.local", "Main-PC.local"},
                          {"fe80::1", "fe80::1"},            {"main pc", ""},
                          {"-main", ""},                     {"", ""},
                          {"http://192.168.1.10", ""},       {"a/b", ""},
                          {"192.168.1.10:5050", ""}};
    for (const auto& c : cases) EXPECT_EQ(valid_host(c.typed), c.kept) << c.typed;
    // A computer name part may have at most 63 characters, the limit of a DNS label.
    EXPECT_EQ(valid_host(std::string(63, 'a')), std::string(63, 'a'));
    EXPECT_EQ(valid_host(std::string(64, 'a')), "");
    EXPECT_EQ(base_url("192.168.1.10", 5050), "http://192.168.1.10:5050");
    // IPv6 needs the brackets, or its last colon could not be told from the one before the port.
    EXPECT_EQ(base_url("fe80::1", 5050), "http://[fe80::1]:5050");
}

TEST(Addresses, SameSubnetComparesTheFirstBitsOfOneFamily) {
    EXPECT_TRUE(same_subnet("192.168.1.4", "192.168.1.250"));
    EXPECT_FALSE(same_subnet("192.168.1.4", "192.168.2.4"));
    // The third bytes 1 and 2 first differ at bit 23, so 16 bits match while the default length,
    // which refused the same pair above, does not.
    EXPECT_TRUE(same_subnet("192.168.1.4", "192.168.2.4", 16));
    EXPECT_FALSE(same_subnet("10.0.5.20", "192.168.1.4"));
    // A name or a mix of families is a plain no, not an error.
    EXPECT_FALSE(same_subnet("main-pc", "192.168.1.4"));
    EXPECT_FALSE(same_subnet("fe80::1", "192.168.1.4"));
    EXPECT_TRUE(same_subnet("fe80::1", "fe80::2", 64));
}
