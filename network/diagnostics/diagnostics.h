// Network diagnostics: which of this computer's addresses to give to other
// computers, a plain TCP connection test that tells a time-out, a refusal and
// an unreachable address apart, and the two step-by-step checks the pages
// show: the connection test of a computer that wants to reach a Main PC
// (`diagnose`) and the Main PC's check of itself (`self_check`).
//
// Nothing here talks to the internet: traffic goes only to the address the
// person typed or to this computer's own addresses. Nothing here throws: a
// query that cannot run gives an empty result and a failure becomes a status
// or a step. Thread-safe (the adapter list is cached under a lock).
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vl::network {

inline constexpr const char* FIREWALL_RULE = "VELDORA Multi-PC";
inline constexpr const char* PROGRAM_RULE = "VELDORA Multi-PC (program)";
inline constexpr const char* BLOCKED_MESSAGE =
    "A firewall or antivirus (like K7, Quick Heal, Norton) on the main PC is blocking VELDORA. Allow the app and "
    "port 5050 in your antivirus firewall.";

struct Adapter {
    std::string ip;
    std::string name;
    std::string description;
    std::string gateway;  // empty when it has none
    bool is_virtual = false;
    int score = 0;
    bool best = false;  // only the first of the ranked list, when it is not virtual
};

// Words of virtual and tunnel adapters, and of real ones, looked for anywhere
// in "name description" without regard to case.
bool has_virtual_word(std::string_view text);
bool has_real_word(std::string_view text);
// +50 with a gateway, +30 for the route address, -80 for a virtual word,
// else +10 for a real word, +3 for "ethernet" without a virtual word.
int score(const Adapter& a, const std::string& route);

// The ranked list from the raw entries (as the system gives them): private
// or link-local IPv4 addresses only, not loopback, 0.0.0.0 or 169.254.*, each
// address once; best first (a stable sort by score); `best` on the first
// when it is not virtual.
std::vector<Adapter> rank(std::vector<Adapter> raw, const std::string& route);
// This computer's ranked adapters (the system's list, else the route address
// and the host name's addresses named "Network"); cached for 30 seconds
// unless `refresh`.
std::vector<Adapter> adapters(bool refresh = false);
// The `ip` of each ranked adapter, in order.
std::vector<std::string> office_addresses();
nlohmann::json adapters_json(const std::vector<Adapter>& list);

// The TCP test: status one of ok, timeout, refused, unreachable, dns, error;
// the detail sentence (empty for ok); the seconds it took.
struct TcpResult {
    std::string status;
    std::string detail;
    double seconds = 0;
};
TcpResult tcp_check(const std::string& host, int port, double timeout_seconds = 4);

// A step of a check: {"name", "ok", "text", "fix"}; a result {"ok", "steps"}.
// Texts are English page texts; `tr` turns each into the reader's language
// before it is filled in (identity when absent).
using Translate = std::function<std::string(const std::string&)>;

// The connection test of a computer that wants to reach a Main PC at `host`.
// `own` are this computer's addresses. Stops at the first failed step except
// "Same network"; ok when every step but "Same network" is ok.
nlohmann::json diagnose(const std::string& host, const std::string& code, int port,
                        const std::vector<std::string>& own, double timeout_seconds = 4, const Translate& tr = {});

// The Main PC's check of itself. `bound` is the address the LAN server was
// bound to (empty when unknown), `listening` what listens on the port.
nlohmann::json self_check(bool serving, const std::string& bound, const std::vector<std::string>& listening, int port,
                          const std::vector<Adapter>& ranked, const Translate& tr = {});

}  // namespace vl::network
