// Address helpers of the office network: which addresses count as this
// computer, which belong to an office network, what a typed Main PC address
// may be, and the address of this computer's own route. Pure functions,
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace vl::network {

// 127.0.0.0/8, ::1, or an IPv4-mapped IPv6 address of a loopback address. A
// zone suffix ("%eth0") is dropped first; text that is no address is not
// loopback.
bool is_loopback(std::string_view address);

// Not globally reachable by the IANA special-purpose registries (IPv4:
// 0/8, 10/8, 127/8, 169.254/16, 172.16/12, 192.0.0/24 but not 192.0.0.9 and
// .10, 192.0.0.170/31, 192.0.2/24, 192.168/16, 198.18/15, 198.51.100/24,
// 203.0.113/24, 240/4, 255.255.255.255; the shared space 100.64/10 is NOT
// private; IPv6: ::1, ::, 64:ff9b:1::/48, 100::/64, 2001::/23 less its global
// exceptions, 2001:db8::/32, 2001:10::/28, fc00::/7, fe80::/10). An
// IPv4-mapped IPv6 address is judged by its IPv4 part.
bool is_private_address(std::string_view address);
// 169.254.0.0/16 or fe80::/10.
bool is_link_local(std::string_view address);
// A private or link-local address that is not the unspecified address.
bool is_office_address(std::string_view address);
// Dotted IPv4 text ("192.168.1.10"), exactly four numbers.
bool is_ipv4(std::string_view text);
// Any IPv4 or IPv6 address text.
bool is_ip_address(std::string_view text);

// The typed Main PC address, trimmed, when it is an IP address or a computer
// name of 1 to 63 characters starting with a letter or digit followed by
// letters, digits, dots and hyphens; otherwise empty.
std::string valid_host(std::string_view text);

// "http://host:port" (an IPv6 address in brackets).
std::string base_url(const std::string& host, int port);

// Whether the two addresses share their first `prefix` bits; false when
// either is no address or they are of different families.
bool same_subnet(std::string_view a, std::string_view b, int prefix = 24);

// The local IPv4 address the system would use to reach 10.255.255.255 (a
// datagram socket is connected and its own address read; nothing is sent);
// empty on failure.
std::string route_address();

}  // namespace vl::network
