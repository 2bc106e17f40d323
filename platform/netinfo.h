// This computer's network adapters and listening sockets, read from the
// system (getifaddrs, /sys/class/net and the routing table; /proc/net/tcp).
// Linux has no firewall of the kind the office network would ask to open:
// nothing here adds rules.
//
// Thread-safe; every call reads the system afresh. Never throws: what cannot
// be read gives an empty result.
#pragma once

#include <string>
#include <vector>

namespace vl::platform {

struct NetAdapter {
    std::string name;         // the interface ("enp3s0", "wlan0", "veth1a2b")
    std::string description;  // its kind: "Ethernet adapter (r8169)", "Wireless LAN adapter (iwlwifi)",
                              // "Virtual Ethernet pair", "Virtual bridge", ...
    std::string ip;           // one IPv4 address of it
    std::string gateway;      // its default gateway, empty when it has none
};

// One entry per IPv4 address of every interface that is up, loopback
// included, in the system's order. A device that the kernel keeps among its
// virtual devices (no hardware behind it) is described as "Virtual ...".
std::vector<NetAdapter> network_adapters();

// The local addresses on which something listens on TCP `port`, as netstat
// writes them without the port: "0.0.0.0", "127.0.0.1", "[::]".
std::vector<std::string> listening_on(int port);

}  // namespace vl::platform
