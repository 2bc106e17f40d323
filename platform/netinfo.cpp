/*
 * Reads the machine's IPv4 adapters and the addresses a TCP port listens on, from getifaddrs and
 * the text tables under /proc and /sys. network_adapters joins three sources by interface name:
 * the address list, the default gateways and a readable description. listening_on scans the
 * kernel's socket tables. A source that cannot be read gives missing or empty values, not an error
 * of its own.
 */
#include "platform/netinfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vl::platform {

namespace fs = std::filesystem;

namespace {

// The routing table of the calling thread's network namespace (the process's
// when the kernel has no per-thread view).
std::ifstream open_proc_net(const std::string& file) {
    std::ifstream in("/proc/thread-self/net/" + file);
    if (!in) in = std::ifstream("/proc/net/" + file);
    return in;
}

// Interface -> its default gateway, from the routing table.
std::map<std::string, std::string> default_gateways() {
    std::map<std::string, std::string> out;
    auto in = open_proc_net("route");
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string iface, dest, gw;
        if (!(words >> iface >> dest >> gw)) continue;
        // Destination zero marks a default route. A zero gateway means the network is reached
        // directly, so there is nothing to report.
        if (dest != "00000000" || gw == "00000000") continue;
        unsigned long v = std::strtoul(gw.c_str(), nullptr, 16);
        in_addr a{};
        a.s_addr = uint32_t(v);  // the table holds it in the kernel's byte order
        char buf[INET_ADDRSTRLEN] = {};
        // The first usable default route listed for an interface wins; later ones are ignored.
        if (::inet_ntop(AF_INET, &a, buf, sizeof buf) && !out.count(iface)) out[iface] = buf;
    }
    return out;
}

// The file holds KEY=value lines: for the key DEVTYPE, "DEVTYPE=wlan" gives "wlan". A missing file
// or key gives an empty string.
std::string uevent_value(const std::string& iface, const std::string& key) {
    std::ifstream in("/sys/class/net/" + iface + "/uevent");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

std::string describe(const std::string& iface, unsigned flags) {
    if (flags & IFF_LOOPBACK) return "Loopback";
    std::error_code ec;
    fs::path dev = "/sys/class/net/" + iface;
    std::string devtype = uevent_value(iface, "DEVTYPE");
    // A device with nothing behind it lives under /sys/devices/virtual.
    auto real = fs::canonical(dev, ec);
    // If the link cannot be resolved, the absence of a "device" entry, which real hardware has,
    // decides instead.
    bool is_virtual = ec ? !fs::exists(dev / "device") : real.string().find("/devices/virtual/") != std::string::npos;
    // The tests run from specific to general. Bridges and tunnels are usually virtual devices too,
    // so the is_virtual test must follow them or they would all get the generic text.
    if (starts(iface, "veth")) return "Virtual Ethernet pair";
    if (starts(iface, "virbr") || starts(iface, "br-") || starts(iface, "docker") || devtype == "bridge")
        return "Virtual bridge";
    if (devtype == "wireguard" || starts(iface, "wg")) return "Virtual WireGuard tunnel";
    if (starts(iface, "tun") || starts(iface, "tap") || (flags & IFF_POINTOPOINT)) return "Virtual tunnel (VPN)";
    if (is_virtual) return "Virtual " + (devtype.empty() ? std::string("network") : devtype) + " adapter";
    std::string driver;
    // The link's last component is the driver's name. If it cannot be read, the description goes
    // without the bracketed part.
    auto link = fs::read_symlink(dev / "device" / "driver", ec);
    if (!ec) driver = link.filename().string();
    bool wireless = devtype == "wlan" || fs::exists(dev / "wireless", ec) || fs::exists(dev / "phy80211", ec);
    std::string kind = wireless ? "Wireless LAN adapter" : "Ethernet adapter";
    return driver.empty() ? kind : kind + " (" + driver + ")";
}

}  // namespace

std::vector<NetAdapter> network_adapters() {
    std::vector<NetAdapter> out;
    ifaddrs* list = nullptr;
    // On failure no list was allocated, so there is nothing to free.
    if (::getifaddrs(&list) != 0) return out;
    auto gateways = default_gateways();
    std::map<std::string, std::string> descriptions;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface may come without an address, so the pointer is tested before its family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        if (!(a->ifa_flags & IFF_UP)) continue;
        char buf[INET_ADDRSTRLEN] = {};
        auto* sin = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) continue;
        NetAdapter n;
        n.name = a->ifa_name;
        auto d = descriptions.find(n.name);
        // getifaddrs gives one entry for each address, so an interface with two IPv4 addresses
        // appears twice in the result. The map keeps its description from being worked out again.
        if (d == descriptions.end()) d = descriptions.emplace(n.name, describe(n.name, a->ifa_flags)).first;
        n.description = d->second;
        n.ip = buf;
        if (auto g = gateways.find(n.name); g != gateways.end()) n.gateway = g->second;
        out.push_back(std::move(n));
    }
    ::freeifaddrs(list);
    return out;
}

namespace {

// "0100007F:13BA" (IPv4) or 32 hex digits and the port (IPv6) as the address text.
std::string proc_address(const std::string& hex, bool v6) {
    if (!v6) {
        in_addr a{};
        // The hex is the address as a number in the kernel's byte order, so storing it unchanged
        // restores network order: on a little-endian machine "0100007F" becomes the bytes 7F 00 00
        // 01, which is 127.0.0.1.
        a.s_addr = uint32_t(std::strtoul(hex.c_str(), nullptr, 16));
        char buf[INET_ADDRSTRLEN] = {};
        return ::inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
    }
    if (hex.size() != 32) return {};
    in6_addr a{};
    // Four 32-bit words, each in the kernel's byte order.
    for (int w = 0; w < 4; ++w) {
        // For the IPv6 loopback the last word reads "01000000"; on a little-endian machine it is
        // copied as 00 00 00 01 and the result is "[::1]".
        uint32_t v = uint32_t(std::strtoul(hex.substr(size_t(w) * 8, 8).c_str(), nullptr, 16));
        std::memcpy(a.s6_addr + w * 4, &v, 4);
    }
    char buf[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(AF_INET6, &a, buf, sizeof buf) ? "[" + std::string(buf) + "]" : "";
}

}  // namespace

std::vector<std::string> listening_on(int port) {
    std::vector<std::string> out;
    // IPv4 and IPv6 sockets are in separate tables. A table that cannot be opened adds nothing.
    for (bool v6 : {false, true}) {
        auto in = open_proc_net(v6 ? "tcp6" : "tcp");
        std::string line;
        // The first line holds the column titles.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string sl, local, remote, state;
            if (!(words >> sl >> local >> remote >> state)) continue;
            if (state != "0A") continue;  // LISTEN
            auto colon = local.rfind(':');
            if (colon == std::string::npos) continue;
            // The port is hexadecimal with its digits in normal order: "13BA" is 5050.
            if (int(std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16)) != port) continue;
            std::string addr = proc_address(local.substr(0, colon), v6);
            // Several sockets listening on the same address each add an entry, so the result may
            // hold duplicates.
            if (!addr.empty()) out.push_back(addr);
        }
    }
    return out;
}

}  // namespace vl::platform
