/*
 * Tests a connection step by step and reports each finding as a JSON step with a text and a
 * suggested fix. diagnose() goes from the typed address through network, port and hello answer to
 * sharing and code, where each stage needs the one before it. self_check() looks at the listening
 * address, the adapters and this computer's own port. Both use tcp_check() for the port, and their
 * texts pass through the translator before values are filled in.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/web/util.h"
#include "network/address/addresses.h"
#include "network/address/hello.h"
#include "network/diagnostics/diagnostics.h"

namespace vl::network {

using nlohmann::json;

// Starts a non-blocking connect to the first address the lookup gives and waits for its outcome
// with poll, because a blocking connect would follow the system's own time limit instead of the
// caller's. No data is sent; the socket is closed as soon as the outcome is known.
TcpResult tcp_check(const std::string& host, int port, double timeout_seconds) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    std::string h = web::trim(host);
    if (h.empty() || ::getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &res) != 0 || !res)
        return {"dns", "The name could not be found.", 0};
    // The clock starts after the name lookup, so neither the reported seconds nor the time-out
    // cover it.
    auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        ::freeaddrinfo(res);
        return {"error", std::strerror(errno), 0};
    }
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    ::freeaddrinfo(res);
    int err = rc == 0 ? 0 : errno;
    // EINPROGRESS is the normal answer of a non-blocking connect; another error is already final
    // and goes straight to the switch.
    if (rc != 0 && err == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // poll takes milliseconds: 2.5 seconds become 2500.
        int waited = ::poll(&p, 1, int(std::lround(timeout_seconds * 1000)));
        if (waited == 0) {
            ::close(fd);
            return {"timeout", "No answer.", elapsed()};
        }
        socklen_t len = sizeof err;
        // The socket turns writable on failure as well as on success, so SO_ERROR must be read to
        // tell them apart; it puts the connect result into err, with 0 for connected. If poll or
        // getsockopt itself fails, errno takes its place.
        if (waited < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
    ::close(fd);
    double secs = elapsed();
    // A refusal means the other side replied, while an unreachable error means no path was found,
    // which is why they get different statuses and fixes.
    switch (err) {
        case 0: return {"ok", "", secs};
        // The system may give up by itself before the poll limit; it is reported just like a poll
        // that ran out.
        case ETIMEDOUT: return {"timeout", "No answer.", secs};
        case ECONNREFUSED: return {"refused", "The PC answered but nothing listens on this port.", secs};
        case ENETUNREACH:
        case EHOSTUNREACH: return {"unreachable", "This computer has no route to that address.", secs};
        default: return {"error", std::strerror(err), secs};
    }
}

namespace {

std::string fill(const Translate& tr, const std::string& text, std::initializer_list<std::pair<const char*, std::string>> vars) {
    std::string out = tr ? tr(text) : text;
    for (const auto& [name, value] : vars) {
        std::string place = std::string("{") + name + "}";
        // The search resumes behind the inserted value, so a value that contains its own place
        // name cannot make the loop run forever.
        for (size_t p = out.find(place); p != std::string::npos; p = out.find(place, p + value.size())) out.replace(p, place.size(), value);
    }
    return out;
}

json step(const std::string& name, bool ok, const std::string& text, const std::string& fix) {
    return {{"name", name}, {"ok", ok}, {"text", text}, {"fix", fix}};
}

std::string join(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : sep) + i;
    return out;
}

// Returns the English text; the caller translates it. The last return serves "error" and any
// status not named above.
std::string failed_fix(const std::string& status) {
    if (status == "timeout")
        return "On the Main PC, open Settings > Multi-PC and check that it shows \"Main PC\". If you use an antivirus "
               "(K7, Quick Heal, Norton, McAfee), allow the app and port 5050 there too: see the steps in Multi-PC help "
               "(Settings > Multi-PC > How to set it up). Also check the IP address and that both PCs use the same "
               "router.";
    if (status == "refused")
        return "The Main PC is on, but its app is not sharing. On the Main PC open Settings > Multi-PC and click \"Make "
               "this the Main PC\" (and keep the app open).";
    if (status == "unreachable")
        return "This PC has no path to that address. Check the IP address and that both PCs are on the same network.";
    if (status == "dns")
        return "The name could not be found. Type the IP address (for example 192.168.1.10) instead of a name.";
    return "Check the IP address and the network cable or Wi-Fi.";
}

}  // namespace

json diagnose(const std::string& host_in, const std::string& code, int port, const std::vector<std::string>& own,
              double timeout_seconds, const Translate& tr) {
    auto T = [&](const std::string& text) { return tr ? tr(text) : text; };
    std::string host = web::trim(host_in);
    json steps = json::array();
    // Holds the steps by reference, so the result contains whatever was pushed before the call.
    auto result = [&](bool ok) { return json{{"ok", ok}, {"steps", steps}}; };
    const std::string address = T("Address");
    if (host.empty()) {
        steps.push_back(step(address, false, T("No IP address was typed."),
                             T("Type the Main PC's IP address, for example 192.168.1.10.")));
        return result(false);
    }
    steps.push_back(step(address, true, fill(tr, "Testing {host}:{port}.", {{"host", host}, {"port", std::to_string(port)}}), ""));
    // A plain text comparison, with only "localhost" tested without regard to case. The step
    // before has already reported the address as typed, so this case shows two address steps, the
    // second one failed.
    if (host == "127.0.0.1" || web::lower(host) == "localhost" || std::find(own.begin(), own.end(), host) != own.end()) {
        steps.push_back(step(address, false, T("That is this PC's own address."),
                             T("Type the IP address of the OTHER computer (the Main PC), shown in its Settings > Multi-PC.")));
        return result(false);
    }
    const std::string same = T("Same network");
    if (!own.empty() && is_ipv4(host) &&
        std::none_of(own.begin(), own.end(), [&](const std::string& a) { return same_subnet(a, host, 24); })) {
        // No return here: a router may still connect two different networks, so the port test
        // decides.
        steps.push_back(step(same, false,
                             fill(tr, "This PC is on {addresses} but the Main PC is {host}: they look like different networks.",
                                  {{"addresses", join(own, ", ")}, {"host", host}}),
                             T("Connect both PCs to the same router (same Wi-Fi or cable). Check the Main PC's IP address "
                               "again; it may show a virtual adapter's address.")));
    } else {
        steps.push_back(step(same, true,
                             own.empty() ? T("This PC's own network address could not be read.")
                                         : T("This PC and the Main PC look like they are on the same network."),
                             ""));
    }
    const std::string conn = T("Connection to port");
    // Comes before the hello request because that one gives the same empty result for every kind
    // of failure, while this status selects the advice.
    TcpResult tcp = tcp_check(host, port, timeout_seconds);
    if (tcp.status == "ok") {
        steps.push_back(step(conn, true,
                             fill(tr, "Port {port} on {host} answered in {ms} ms.",
                                  {{"port", std::to_string(port)}, {"host", host},
                                   {"ms", std::to_string(std::lround(tcp.seconds * 1000))}}),
                             ""));
    } else if (tcp.status == "timeout") {
        // A silent port gets the firewall message instead of the detail sentence from tcp_check.
        steps.push_back(step(conn, false, T(BLOCKED_MESSAGE), T(failed_fix("timeout"))));
        return result(false);
    } else {
        // The detail is translated by itself before it goes into the translated sentence.
        steps.push_back(step(conn, false,
                             fill(tr, "Cannot reach port {port} on {host}. {detail}",
                                  {{"port", std::to_string(port)}, {"host", host}, {"detail", T(tcp.detail)}}),
                             T(failed_fix(tcp.status))));
        return result(false);
    }
    const std::string app = "VELDORA";
    // The HTTP exchange gets two seconds more than the connect: with the default of 4 its
    // time-outs are 6 seconds.
    auto hello = hello_request(host, port, code, timeout_seconds + 2);
    if (!hello) {
        steps.push_back(step(app, false, T("Something answers on that port, but it is not VELDORA."),
                             T("Another program uses port 5050 on that PC, or the IP address belongs to a different "
                               "computer.")));
        return result(false);
    }
    std::string name;
    // The type is checked first, since reading a non-string as a string would throw; a missing
    // name leaves the quotes in the text empty.
    if (auto n = hello->find("name"); n != hello->end() && n->is_string()) name = n->get<std::string>();
    steps.push_back(step(app, true, fill(tr, "The Main PC \"{name}\" answered.", {{"name", name}}), ""));
    const std::string sharing = T("Sharing");
    auto sh = hello->find("sharing");
    // A missing or non-boolean value counts as not sharing, and the type test keeps get from
    // throwing.
    if (sh == hello->end() || !sh->is_boolean() || !sh->get<bool>()) {
        steps.push_back(step(sharing, false, T("That PC has the app open but is not sharing."),
                             T("On the Main PC click \"Make this the Main PC\" in Settings > Multi-PC.")));
        return result(false);
    }
    steps.push_back(step(sharing, true, T("The Main PC is sharing on the office network."), ""));
    const std::string code_name = T("Connection code");
    bool code_ok = true;
    if (code.empty()) {
        // An untested code is no failure: the step is ok and the whole result can still be ok.
        steps.push_back(step(code_name, true, T("No code typed yet; type it to test it too."), ""));
    } else if (hello->contains("waiting")) {
        // The mere presence of "waiting" decides, whatever its value, and it is looked at before
        // "code_ok", so during a wait the person is not told that the code is wrong.
        code_ok = false;
        steps.push_back(step(code_name, false, T("Too many wrong codes were tried."), T("Wait 15 minutes and try again.")));
    } else if (auto ok = hello->find("code_ok"); ok != hello->end() && ok->is_boolean() && ok->get<bool>()) {
        steps.push_back(step(code_name, true, T("The connection code is right."), ""));
    } else {
        code_ok = false;
        steps.push_back(step(code_name, false, T("The connection code is not right."), T("Check the 6-digit code on the Main PC.")));
    }
    // Only a failed "Same network" step is forgiven. It is found by its translated name, so a
    // translation must keep that name different from the names of the other steps.
    bool ok = code_ok;
    for (const auto& s : steps)
        if (s["name"] != same && !s["ok"].get<bool>()) ok = false;
    return result(ok);
}

json self_check(bool serving, const std::string& bound, const std::vector<std::string>& listening, int port,
                const std::vector<Adapter>& ranked, const Translate& tr) {
    auto T = [&](const std::string& text) { return tr ? tr(text) : text; };
    json steps = json::array();
    auto result = [&] {
        // Unlike in diagnose, each failed step here makes the whole result fail.
        bool ok = std::all_of(steps.begin(), steps.end(), [](const json& s) { return s["ok"].get<bool>(); });
        return json{{"ok", ok}, {"steps", steps}};
    };
    if (!serving) {
        steps.push_back(step(T("Sharing"), false, T("This PC is not sharing yet."), T("Click \"Make this the Main PC\" first.")));
        return result();
    }
    const std::string ps = std::to_string(port);
    const std::string listen = T("Listening");
    // The listening list writes the IPv6 wildcard as "[::]", while the bound address below has it
    // as "::".
    bool all = std::any_of(listening.begin(), listening.end(), [](const std::string& a) { return a == "0.0.0.0" || a == "[::]"; });
    if (!bound.empty() && bound != "0.0.0.0" && bound != "::")
        steps.push_back(step(listen, false, fill(tr, "The app only listens on {address}, so other PCs cannot reach it.", {{"address", bound}}),
                             T("Stop sharing and click \"Make this the Main PC\" again.")));
    else if (!listening.empty() && !all)
        steps.push_back(step(listen, false, fill(tr, "Port {port} is open only on {addresses}.", {{"port", ps}, {"addresses", join(listening, ", ")}}),
                             T("Stop sharing and start it again.")));
    else if (bound.empty() && listening.empty())
        steps.push_back(step(listen, false, fill(tr, "Nothing listens on port {port}.", {{"port", ps}}), T("Stop sharing and start it again.")));
    else
        steps.push_back(step(listen, true, fill(tr, "The app listens on all network adapters (0.0.0.0) on port {port}.", {{"port", ps}}), ""));

    const std::string ipstep = T("IP address");
    // Without an address there is nothing to hand out and nothing to connect to, so the check ends
    // here.
    if (ranked.empty()) {
        steps.push_back(step(ipstep, false, T("This PC has no office network address."),
                             T("Connect this PC to the office router (cable or Wi-Fi).")));
        return result();
    }
    // Relies on the list being ranked, best first.
    const Adapter& first = ranked.front();
    std::string text = fill(tr, "Give other PCs this address: {ip} ({name}).",
                            {{"ip", first.ip}, {"name", first.name.empty() ? T("network") : first.name}});
    std::vector<std::string> real, virt;
    // Starts at 1 because the first adapter is already named in the text.
    for (size_t i = 1; i < ranked.size(); ++i)
        (ranked[i].is_virtual ? virt : real).push_back(ranked[i].ip + " (" + ranked[i].name + ")");
    if (!real.empty()) text += " " + fill(tr, "This PC is also on the network as {list}; that works too.", {{"list", join(real, ", ")}});
    if (!virt.empty()) text += " " + fill(tr, "Not for other PCs (virtual adapters): {list}.", {{"list", join(virt, ", ")}});
    // The text names the address even when the step fails because the first adapter is virtual.
    steps.push_back(step(ipstep, !first.is_virtual, text,
                         first.is_virtual ? T("Only virtual adapters were found. Connect this PC to the office network with a "
                                              "cable or Wi-Fi.")
                                          : ""));

    const std::string reach = T("This PC reaches itself");
    bool reached = true;
    // Tries the addresses in order, virtual ones included, and stops at the first that fails, so
    // at most one silent address costs its two seconds. The list is not empty here, so a success
    // means that at least one address was really tested.
    for (const auto& a : ranked) {
        if (tcp_check(a.ip, port, 2).status != "ok") {
            steps.push_back(step(reach, false, fill(tr, "This PC cannot open port {port} on its own address {ip}.", {{"port", ps}, {"ip", a.ip}}),
                                 T("Stop sharing and start it again.")));
            reached = false;
            break;
        }
    }
    if (reached) steps.push_back(step(reach, true, fill(tr, "Port {port} answers on this PC's own network address.", {{"port", ps}}), ""));
    // This platform has no firewall rule for the program to add.
    steps.push_back(step(T("Firewall"), true, T("Not Windows: no firewall rule is needed here."), ""));
    return result();
}

}  // namespace vl::network
