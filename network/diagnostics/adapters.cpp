/*
 * Turns the network entries of this computer into a ranked list, best address first, and serves it
 * from a small cache. adapters() reads the system's entries, or the route and host name when those
 * are of no use, and hands them to rank(), which filters, scores and sorts them. The cache
 * variables are shared between threads and touched only under their mutex, while the slow queries
 * run outside it.
 */
#include <netdb.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "core/web/util.h"
#include "network/address/addresses.h"
#include "network/diagnostics/diagnostics.h"
#include "platform/netinfo.h"

namespace vl::network {

namespace {

// Compares case as it stands, so callers lower the text first.
bool contains_word(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// "lan" at the end of a word ("WLAN", "vlan" is left to the virtual words).
bool lan_word_end(const std::string& t) {
    for (size_t p = t.find("lan"); p != std::string::npos; p = t.find("lan", p + 1)) {
        size_t after = p + 3;
        // "lan 1" matches because a space follows; "lan1" does not, and the search goes on behind
        // it.
        if (after == t.size() || !std::isalnum(static_cast<unsigned char>(t[after]))) return true;
    }
    return false;
}

}  // namespace

bool has_virtual_word(std::string_view text) {
    static const char* words[] = {"vmware",   "virtualbox", "vbox",     "vethernet", "hyper-v",  "wsl",
                                  "docker",   "vpn",        "tap-",     "tap windows", "tun",    "loopback",
                                  "bluetooth", "tailscale", "zerotier", "npcap",     "hamachi",  "openvpn",
                                  "wireguard", "nordlynx",  "fortinet", "cisco",     "anyconnect", "pseudo",
                                  "isatap",   "teredo",     "6to4",     "miniport",  "host-only", "virtual",
                                  // This platform's own virtual devices.
                                  "veth",     "virbr",      "br-"};
    // The words above are written in lower case because the text is lowered before the search.
    std::string t = web::lower(text);
    for (const char* w : words)
        if (contains_word(t, w)) return true;
    return false;
}

bool has_real_word(std::string_view text) {
    static const char* words[] = {"ethernet", "wi-fi",  "wifi",     "wireless", "wlan",   "realtek",
                                  "intel",    "broadcom", "qualcomm", "atheros", "killer", "mediatek"};
    std::string t = web::lower(text);
    for (const char* w : words)
        if (contains_word(t, w)) return true;
    return lan_word_end(t);
}

// A real adapter with gateway, route address and "ethernet" gets 50 + 30 + 10 + 3 = 93. A virtual
// one reaches at most 50 + 30 - 80 = 0 and a real one never falls below 0, so a virtual adapter
// can tie with a real one but not beat it.
int score(const Adapter& a, const std::string& route) {
    std::string text = a.name + " " + a.description;
    int s = 0;
    if (!a.gateway.empty()) s += 50;
    if (!route.empty() && a.ip == route) s += 30;
    bool virt = has_virtual_word(text);
    if (virt)
        s -= 80;
    else if (has_real_word(text))
        s += 10;
    if (!virt && contains_word(web::lower(text), "ethernet")) s += 3;
    return s;
}

std::vector<Adapter> rank(std::vector<Adapter> raw, const std::string& route) {
    std::vector<Adapter> kept;
    for (auto& a : raw) {
        if (!is_ipv4(a.ip)) continue;
        if (!(is_private_address(a.ip) || is_link_local(a.ip))) continue;
        if (is_loopback(a.ip) || a.ip == "0.0.0.0" || a.ip.rfind("169.254.", 0) == 0) continue;
        // The first entry of an address wins, even if a later one would score higher.
        if (std::any_of(kept.begin(), kept.end(), [&](const Adapter& k) { return k.ip == a.ip; })) continue;
        a.is_virtual = has_virtual_word(a.name + " " + a.description);
        // The score must be worked out before the entry is moved away below.
        a.score = score(a, route);
        a.best = false;
        kept.push_back(std::move(a));
    }
    // Equal scores keep the order in which the entries came in.
    std::stable_sort(kept.begin(), kept.end(), [](const Adapter& x, const Adapter& y) { return x.score > y.score; });
    if (!kept.empty() && !kept.front().is_virtual) kept.front().best = true;
    return kept;
}

namespace {

std::vector<Adapter> system_entries() {
    std::vector<Adapter> out;
    for (const auto& n : platform::network_adapters()) out.push_back({n.ip, n.name, n.description, n.gateway});
    return out;
}

// The route address and the host name's IPv4 addresses.
std::vector<Adapter> fallback_entries() {
    std::vector<Adapter> out;
    std::string route = route_address();
    // The "1" is no address: any non-empty gateway earns the 50 points, so with the route bonus
    // this entry scores 80 and leads the host name's addresses.
    if (!route.empty()) out.push_back({route, "Network", "", "1"});
    // The buffer is zeroed and its last byte withheld, so even a cut-off name stays terminated.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) return out;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    // A failed lookup still returns the route entry found above.
    if (::getaddrinfo(host, nullptr, &hints, &res) != 0) return out;
    for (addrinfo* p = res; p; p = p->ai_next) {
        char buf[INET_ADDRSTRLEN] = {};
        // The cast holds because the hints ask for AF_INET results only.
        auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
        if (::inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf)) out.push_back({buf, "Network", "", ""});
    }
    ::freeaddrinfo(res);
    return out;
}

// Guards the three cache variables below.
std::mutex g_adapters_mu;
std::chrono::steady_clock::time_point g_adapters_at;
std::vector<Adapter> g_adapters;
// Kept apart from the list, since an empty list is also a result worth caching.
bool g_adapters_known = false;

}  // namespace

std::vector<Adapter> adapters(bool refresh) {
    auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard lock(g_adapters_mu);
        if (!refresh && g_adapters_known && now - g_adapters_at < std::chrono::seconds(30)) return g_adapters;
    }
    std::vector<Adapter> raw = system_entries();
    // Only loopback (or nothing) from the system: the route and the host name.
    bool usable = std::any_of(raw.begin(), raw.end(), [](const Adapter& a) { return !is_loopback(a.ip); });
    if (!usable) raw = fallback_entries();
    // Runs without the lock, so two callers may query at the same time; the one that stores last
    // sets the cache.
    auto ranked = rank(std::move(raw), route_address());
    std::lock_guard lock(g_adapters_mu);
    g_adapters = ranked;
    // The age counts from before the queries, not from their end.
    g_adapters_at = now;
    g_adapters_known = true;
    return ranked;
}

std::vector<std::string> office_addresses() {
    std::vector<std::string> out;
    for (const auto& a : adapters()) out.push_back(a.ip);
    return out;
}

nlohmann::json adapters_json(const std::vector<Adapter>& list) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& a : list)
        out.push_back({{"ip", a.ip},
                       {"name", a.name},
                       {"description", a.description},
                       {"gateway", a.gateway},
                       {"virtual", a.is_virtual},
                       {"score", a.score},
                       {"best", a.best}});
    return out;
}

}  // namespace vl::network
