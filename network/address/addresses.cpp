/*
 * Turns address text into raw bytes and classifies it by comparing leading bits with fixed
 * networks. The classifying functions share one path: parse, answer false for text that is no
 * address, unwrap an IPv4-mapped address, then take the IPv4 or the IPv6 test. The plain text
 * checks and same_subnet stay outside that path and do no unwrapping. Nothing is kept between
 * calls, and only route_address opens a socket.
 */
#include "network/address/addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/web/util.h"

namespace vl::network {

namespace {

struct Parsed {
    bool v4 = false;
    std::array<uint8_t, 16> bytes{};  // v4: the first four
};

// The text is copied because inet_pton needs a terminating zero, which a string_view does not
// promise. It also refuses a zone suffix, so fe80::1%eth0 is cut to fe80::1 first.
std::optional<Parsed> parse(std::string_view text) {
    std::string s(text);
    if (auto pct = s.find('%'); pct != std::string::npos) s.resize(pct);
    Parsed p;
    if (::inet_pton(AF_INET, s.c_str(), p.bytes.data()) == 1) {
        p.v4 = true;
        return p;
    }
    if (::inet_pton(AF_INET6, s.c_str(), p.bytes.data()) == 1) return p;
    return std::nullopt;
}

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address.
Parsed unmapped(Parsed p) {
    if (p.v4) return p;
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::memcmp(p.bytes.data(), prefix, 12) != 0) return p;
    Parsed out;
    out.v4 = true;
    std::memcpy(out.bytes.data(), p.bytes.data() + 12, 4);
    return out;
}

// Whether the first `bits` bits of `a` equal those of `net`.
bool in_net(const uint8_t* a, const uint8_t* net, int bits) {
    // Whole bytes are compared first, then the rest of a byte: 20 bits give the masks ff, ff and
    // f0. Zero bits match everything. The caller keeps `bits` within the length of both arrays.
    for (int i = 0; bits > 0; ++i, bits -= 8) {
        uint8_t mask = bits >= 8 ? 0xff : uint8_t(0xff << (8 - bits));
        if ((a[i] & mask) != (net[i] & mask)) return false;
    }
    return true;
}

// Expects an address already known to be IPv4; `net` must be valid address text, as the result of
// its conversion is not looked at.
bool in_v4(const Parsed& p, const char* net, int bits) {
    uint8_t n[4];
    ::inet_pton(AF_INET, net, n);
    return in_net(p.bytes.data(), n, bits);
}

bool in_v6(const Parsed& p, const char* net, int bits) {
    uint8_t n[16];
    ::inet_pton(AF_INET6, net, n);
    return in_net(p.bytes.data(), n, bits);
}

bool private_v4(const Parsed& p) {
    if (in_v4(p, "192.0.0.9", 32) || in_v4(p, "192.0.0.10", 32)) return false;
    static const std::pair<const char*, int> nets[] = {
        {"0.0.0.0", 8},       {"10.0.0.0", 8},      {"127.0.0.0", 8},    {"169.254.0.0", 16},
        {"172.16.0.0", 12},   {"192.0.0.0", 24},    {"192.0.0.170", 31}, {"192.0.2.0", 24},
        {"192.168.0.0", 16},  {"198.18.0.0", 15},   {"198.51.100.0", 24}, {"203.0.113.0", 24},
        {"240.0.0.0", 4},     {"255.255.255.255", 32}};
    for (const auto& [net, bits] : nets)
        if (in_v4(p, net, bits)) return true;
    return false;
}

bool private_v6(const Parsed& p) {
    // The registry's globally reachable exceptions inside 2001::/23.
    static const std::pair<const char*, int> global[] = {
        {"2001:1::1", 128}, {"2001:1::2", 128}, {"2001:3::", 32}, {"2001:4:112::", 48}, {"2001:20::", 28}, {"2001:30::", 28}};
    // Searched first for the same reason: 2001:20::1 lies inside 2001::/23, which spans 2001:0::
    // to 2001:1ff:..., and would otherwise count as private.
    for (const auto& [net, bits] : global)
        if (in_v6(p, net, bits)) return false;
    static const std::pair<const char*, int> nets[] = {
        {"::1", 128},       {"::", 128},     {"64:ff9b:1::", 48}, {"100::", 64}, {"2001::", 23},
        {"2001:db8::", 32}, {"2001:10::", 28}, {"fc00::", 7},     {"fe80::", 10}};
    for (const auto& [net, bits] : nets)
        if (in_v6(p, net, bits)) return true;
    return false;
}

bool unspecified(const Parsed& p) {
    size_t n = p.v4 ? 4 : 16;
    for (size_t i = 0; i < n; ++i)
        if (p.bytes[i]) return false;
    return true;
}

}  // namespace

bool is_loopback(std::string_view address) {
    auto p = parse(address);
    if (!p) return false;
    Parsed q = unmapped(*p);
    if (q.v4) return q.bytes[0] == 127;
    return in_v6(q, "::1", 128);
}

bool is_private_address(std::string_view address) {
    auto p = parse(address);
    if (!p) return false;
    Parsed q = unmapped(*p);
    return q.v4 ? private_v4(q) : private_v6(q);
}

bool is_link_local(std::string_view address) {
    auto p = parse(address);
    if (!p) return false;
    Parsed q = unmapped(*p);
    return q.v4 ? in_v4(q, "169.254.0.0", 16) : in_v6(q, "fe80::", 10);
}

bool is_office_address(std::string_view address) {
    auto p = parse(address);
    if (!p) return false;
    Parsed q = unmapped(*p);
    if (unspecified(q)) return false;
    return (q.v4 ? private_v4(q) : private_v6(q)) || is_link_local(address);
}

bool is_ipv4(std::string_view text) {
    // inet_pton accepts exactly the dotted four-number form.
    std::string s(text);
    uint8_t b[4];
    return ::inet_pton(AF_INET, s.c_str(), b) == 1;
}

bool is_ip_address(std::string_view text) {
    std::string s(text);
    uint8_t b[16];
    return ::inet_pton(AF_INET, s.c_str(), b) == 1 || ::inet_pton(AF_INET6, s.c_str(), b) == 1;
}

// Addresses are accepted before the name rules, because those would refuse the colons of an IPv6
// address. The letter test is written out so that it does not depend on the locale.
std::string valid_host(std::string_view text) {
    std::string h = web::trim(text);
    if (h.empty()) return {};
    if (is_ip_address(h)) return h;
    if (h.size() > 63) return {};
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (!alnum(h[0])) return {};
    for (char c : h)
        if (!alnum(c) && c != '.' && c != '-') return {};
    return h;
}

std::string base_url(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool same_subnet(std::string_view a, std::string_view b, int prefix) {
    auto pa = parse(a), pb = parse(b);
    if (!pa || !pb || pa->v4 != pb->v4 || prefix < 0) return false;
    int max_bits = pa->v4 ? 32 : 128;
    // A prefix longer than the family allows is cut, so 64 on IPv4 compares 32 bits; in_net would
    // otherwise read past the address.
    return in_net(pa->bytes.data(), pb->bytes.data(), prefix > max_bits ? max_bits : prefix);
}

std::string route_address() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(1);
    ::inet_pton(AF_INET, "10.255.255.255", &to.sin_addr);
    std::string out;
    // Connecting a datagram socket makes the system choose a route and bind a local address, which
    // getsockname then reads.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        sockaddr_in me{};
        socklen_t len = sizeof me;
        char buf[INET_ADDRSTRLEN] = {};
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len) == 0 &&
            ::inet_ntop(AF_INET, &me.sin_addr, buf, sizeof buf))
            out = buf;
    }
    ::close(fd);
    // The unspecified address names no usable route, so it is reported as a failure.
    if (out == "0.0.0.0") out.clear();
    return out;
}

}  // namespace vl::network
