/*
 * Registers the pages through which one office computer shares its application and others find,
 * join and use it, and answers them. What must last lives in the saved NetSettings, read with load
 * and edited with change, whose mode is "single", "server" or "client"; what is only true while
 * running lives in the Office. A client posts its choice to the connect page, which asks the Main
 * PC's hello page before saving; the connecting check then hands out the join address, and the
 * Main PC's join page records the computer and sets its cookies. register_multipc must run first,
 * since the handlers look up the Office it provides.
 */
#include "network/pages/multipc.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/accounts/session_store.h"
#include "core/auth/security.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/site/services.h"
#include "core/web/session.h"
#include "core/web/util.h"
#include "network/address/addresses.h"
#include "network/address/hello.h"
#include "network/diagnostics/diagnostics.h"
#include "network/gate/gate.h"
#include "network/lan/office.h"
#include "platform/netinfo.h"

namespace vl::network {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because register_multipc names them before their definitions. The definitions
// stand in a second unnamed namespace below, which is the same namespace within one translation
// unit.
Response settings_page(Request& req);
Response server_on(Request& req);
Response server_off(Request& req);
Response new_code_action(Request& req);
Response disconnect_pc(Request& req);
Response allow_pc(Request& req);
Response firewall_action(Request& req);
Response selftest(Request& req);
Response test_page(Request& req);
Response connect_page(Request& req);
Response connecting_page(Request& req);
Response connecting_check(Request& req);
Response disconnect_action(Request& req);
Response discover_page(Request& req);
Response hello_page(Request& req);
Response join_page(Request& req);
Response ping_page(Request& req);
Response lock_ping(Request& req);
Response lock_release(Request& req);
Response help_page(Request& req);

// This computer's own window only: another computer is refused.
web::Handler local_only(web::Handler view) {
    // The closure owns the wrapped view, because the route outlives the call that built it. The
    // test runs at each request, before the view, so a refused computer causes none of the view's
    // effects.
    return [view = std::move(view)](Request& req) {
        if (remote_request(req)) return refuse(req, 403, kMainPcOnly);
        return view(req);
    };
}

// Reads the saved settings at each call instead of keeping a copy, so a change of mode shows at
// the next question. It holds the application by reference and must not outlive it.
struct ModeService : site::LaunchMode {
    explicit ModeService(web::App& a) : app(a) {}
    std::string mode() override { return load(app).mode; }
    web::App& app;
};

struct RemoteService : site::RemotePdfClients {
    bool pdf_for_remote(Request& req) override { return remote_request(req); }
};

}  // namespace

void register_multipc(web::App& app) {
    // The base rule for the owner's pages. The settings page takes it as it is, while the posts
    // that change sharing, the code or the computer list add main_pc_only() to it.
    constexpr web::Access kWholeOffice = web::InstallAdmin.refused_with(kOfficeNetworkAdminOnly);
    app.get("/settings/multi-pc", "multipc_settings", kWholeOffice, settings_page);
    app.post("/settings/multi-pc/server", "multipc_server_on", kWholeOffice.main_pc_only(), server_on);
    app.post("/settings/multi-pc/stop", "multipc_server_off", kWholeOffice.main_pc_only(), server_off);
    app.post("/settings/multi-pc/new-code", "multipc_new_code", kWholeOffice.main_pc_only(), new_code_action);
    app.post("/settings/multi-pc/computers/<pc_id>/disconnect", "multipc_disconnect_pc", kWholeOffice.main_pc_only(),
             disconnect_pc);
    app.post("/settings/multi-pc/computers/<pc_id>/allow", "multipc_allow_pc", kWholeOffice.main_pc_only(), allow_pc);
    app.post("/settings/multi-pc/firewall", "multipc_firewall", kWholeOffice.main_pc_only(), firewall_action);
    app.get("/multipc/selftest", "multipc_selftest", web::SignedIn.main_pc_only(), local_only(selftest));
    // A client's own window keeps these: they are how it finds and joins the Main PC.
    constexpr web::Access kClientOwn = web::Open.in_client_window();
    app.get("/multipc/test", "multipc_test", kClientOwn, local_only(test_page));
    app.route("GET,POST", "/multipc/connect", "multipc_connect", kClientOwn.main_pc_only(), local_only(connect_page));
    app.get("/multipc/connecting", "multipc_connecting", kClientOwn, local_only(connecting_page));
    app.get("/multipc/connecting/check", "multipc_connecting_check", kClientOwn, local_only(connecting_check));
    app.post("/multipc/disconnect", "multipc_disconnect", kClientOwn.main_pc_only(), local_only(disconnect_action));
    app.get("/multipc/discover", "multipc_discover", kClientOwn, local_only(discover_page));
    // Asked by a computer that is not paired yet: whether VELDORA answers here, and the pairing itself.
    app.get("/multipc/hello", "multipc_hello", web::Open.for_strangers(), hello_page);
    app.get("/multipc/join", "multipc_join", web::Open.for_strangers(), join_page);
    app.get("/multipc/ping", "multipc_ping", web::Open, ping_page);
    app.post("/multipc/lock/ping", "multipc_lock_ping", web::SignedIn, lock_ping);
    app.post("/multipc/lock/release", "multipc_lock_release", web::SignedIn, lock_release);
    app.get("/help/multi-pc", "multipc_help", kClientOwn, help_page);

    // The Office must be provided before a handler runs, as office(app) throws without it. The
    // services share its ownership, but the closing hook below captures a plain pointer, so the
    // Office has to be alive still when that hook runs.
    auto office = std::make_shared<Office>(app, options_from_environment());
    app.settings().services.provide<Office>(office, "the office network");
    app.settings().services.provide<site::LaunchMode>(std::make_shared<ModeService>(app), "the office network");
    // A test that stands in for other computers puts its own in before this slot.
    if (!app.settings().services.find<site::RemotePdfClients>())
        app.settings().services.provide<site::RemotePdfClients>(std::make_shared<RemoteService>(), "the office network");
    // The LAN server runs this application: it stops before any of it is taken apart.
    app.at_close("multipc", [o = office.get()] { o->stop_server(); });
    install_gate(app);
    site::menu(app).add({"Company", "Multi-PC", "multipc_settings", "admin"});
}

std::string launch_mode(web::App& app) { return load(app).mode; }

// Takes up sharing again from the saved mode. False means that the mode is not "server", that the
// owner is no longer allowed, or that the port could not be opened. None of these edits the saved
// mode, so the next launch tries again.
bool start_from_launcher(web::App& app) {
    NetSettings s = load(app);
    if (s.mode != "server") return false;
    if (!owner_allowed(app, s.owner_id)) {
        log::info("multipc", "Multi-PC: Main PC mode is saved but the owner's account was not found; not sharing.");
        return false;
    }
    auto [ok, problem] = office(app).start_server();
    if (!ok) log::warning("multipc", "Multi-PC: " + problem);
    return ok;
}

// Uses find_office, not office, so an application without the office network is left alone instead
// of raising std::logic_error. The saved mode stays "server", unlike in server_off, so
// start_from_launcher shares again next time.
void stop_server(web::App& app) {
    if (auto* o = find_office(app)) o->stop_server();
}

// Empty unless this computer is a client with a valid saved address. The result is in lower case,
// so whatever is compared with it must be lowered too. A saved port of 0 or less falls back to
// PORT.
std::string peer_origin(web::App& app) {
    NetSettings s = load(app);
    if (s.mode != "client" || valid_host(s.server_ip).empty()) return {};
    return web::lower(base_url(s.server_ip, s.server_port > 0 ? s.server_port : PORT));
}

namespace {

// ---------------------------------------------------------------- helpers

Response to_settings(Request& req) { return web::redirect_to(req, "multipc_settings"); }

// Gives the port to ask on the other computer, though it comes from this computer's own options,
// so both must be configured alike. A configured 0 means a free port, which the other side could
// not know, hence PORT.
int main_pc_port(Request& req) {
    int p = office(req.app()).options().port;
    return p > 0 ? p : PORT;
}

// localtime_r fills a local struct; plain localtime shares one buffer between the threads that
// serve requests. The formats used here need at most 16 characters and the terminator, as in
// "2024-05-01 09:30". A format that outgrows the 32 bytes would leave the buffer's contents
// unspecified, so enlarge it together with the format.
std::string local_time(double at, const char* format) {
    std::time_t t = std::time_t(at);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Turns the settings into what the templates read. Known computers become an object keyed by id, a
// missing owner becomes null rather than a number, and in "single" mode is_server and is_client
// are both false.
Json settings_json(const NetSettings& s) {
    Json known = Json::object();
    for (const auto& [id, pc] : s.known_pcs) known[id] = {{"name", pc.name}, {"since", pc.since}};
    return {{"mode", s.mode},
            {"code", s.code},
            {"owner_id", s.owner_id ? Json(*s.owner_id) : Json(nullptr)},
            {"pc_name", s.pc_name},
            {"server_ip", s.server_ip},
            {"server_port", s.server_port},
            {"server_code", s.server_code},
            {"server_name", s.server_name},
            {"known_pcs", known},
            {"blocked_pcs", s.blocked_pcs},
            {"is_server", s.mode == "server"},
            {"is_client", s.mode == "client"}};
}

// The computer list: unblocked first, then by name without regard to case.
Json device_rows(Request& req, const NetSettings& s) {
    Office& o = office(req.app());
    // Keeps the sorting values beside the JSON row, so the folded name never reaches the page.
    struct DeviceRow {
        Json row;
        bool blocked;
        std::string key;
    };
    std::vector<DeviceRow> rows;
    // Taken once, so that all rows are judged online or not against the same moment.
    double now = security::now();
    for (const auto& [id, pc] : s.known_pcs) {
        // Comes from the Office's memory, not from the settings, so after a restart it is empty
        // for a computer that has not been heard from yet, and the row says so in words. It is a
        // copy, usable without the Office's lock.
        auto seen = o.seen(id);
        bool blocked = s.blocked(id);
        Json r = {{"id", id},
                  {"name", pc.name},
                  {"label", pc.name.empty() ? id : pc.name},
                  {"since", pc.since},
                  {"ip", seen ? seen->ip : ""},
                  {"last_seen", seen ? local_time(seen->at, "%Y-%m-%d %H:%M") : "not since this app was opened"},
                  {"online", seen && now - seen->at < CLIENT_SEEN_SECONDS},
                  {"blocked", blocked}};
        rows.push_back({r, blocked, text::casefold(pc.name)});
    }
    // With "Carl", a blocked "Anna" and "bob" the order becomes bob, Carl, Anna. The key is the
    // name, not the label, so a computer without a name has an empty key and leads its group. The
    // stable sort keeps equal names in their saved order.
    std::stable_sort(rows.begin(), rows.end(), [](const DeviceRow& a, const DeviceRow& b) {
        if (a.blocked != b.blocked) return !a.blocked;
        return a.key < b.key;
    });
    Json out = Json::array();
    for (auto& r : rows) out.push_back(std::move(r.row));
    return out;
}

// ---------------------------------------------------------------- the owner's settings page

Response settings_page(Request& req) {
    NetSettings s = load(req.app());
    Office& o = office(req.app());
    bool serving = o.serving();
    // The addresses are also shown when the mode is saved as "server" but nothing is running, for
    // instance after the port could not be opened.
    bool show_addresses = serving || s.mode == "server";
    Json addresses = Json::array(), adapters_list = Json::array();
    if (show_addresses) {
        for (const auto& a : lan_addresses()) addresses.push_back(a);
        adapters_list = adapters_json(adapters());
    }
    Json devices = device_rows(req, s);
    Json pcs = o.connected_pcs();
    std::string codes_locked;
    // Rounds up to whole minutes, so the text never promises too early an end: 61 seconds give (61
    // + 59) / 60 = 2, and 60 seconds give 1.
    if (int wait = o.codes_wait(); wait > 0)
        codes_locked =
            "Too many wrong connection codes were tried from other computers, so no computer can connect for "
            "the next " +
            std::to_string((wait + 59) / 60) + " minutes. Computers already connected keep working.";
    return web::render(req, "multipc_settings.html",
                       Json{{"page_title", "Multi-PC"},
                            {"data", settings_json(s)},
                            {"serving", serving},
                            {"remote", remote_request(req)},
                            {"addresses", addresses},
                            {"has_addresses", !addresses.empty()},
                            {"first_address", addresses.empty() ? Json("") : addresses[0]},
                            {"port", o.lan_port()},
                            {"pcs", pcs},
                            {"has_pcs", !pcs.empty()},
                            {"this_pc", this_pc_name()},
                            {"adapters", adapters_list},
                            {"has_adapters", !adapters_list.empty()},
                            {"pc_name_value", s.pc_name.empty() ? this_pc_name() : s.pc_name},
                            {"known_count", s.known_pcs.size()},
                            {"devices", devices},
                            {"has_devices", !devices.empty()},
                            {"codes_locked", !codes_locked.empty()},
                            {"codes_locked_text", codes_locked}});
}

Response server_on(Request& req) {
    int64_t uid = session_user_id(req);
    std::string typed = clean_pc_name(req.form("pc_name"));
    // An existing code is kept, so turning sharing off and on does not by itself make the other
    // computers enter a new one. For the name, the typed one wins, then the saved one, then this
    // computer's own.
    change(req.app(), [&](NetSettings& s) {
        s.mode = "server";
        s.owner_id = uid;
        if (s.code.empty()) s.code = new_code();
        if (!typed.empty()) s.pc_name = typed;
        if (s.pc_name.empty()) s.pc_name = this_pc_name();
    });
    // Starts after the settings are saved. If the port cannot be opened, the mode therefore stays
    // "server" and start_from_launcher tries again at the next launch. When the server already
    // runs, a second start opens nothing new.
    auto [ok, problem] = office(req.app()).start_server();
    if (!ok) {
        web::flash(req, problem, "error");
        return to_settings(req);
    }
    web::flash(req, "This PC is now the Main PC. Other office PCs can connect with the IP address and code below.", "ok");
    return to_settings(req);
}

// Only the mode is changed; the code and the known and blocked computers are kept for the next
// time. This must not be reached through the LAN server, whose stop would then wait for this very
// request.
Response server_off(Request& req) {
    change(req.app(), [](NetSettings& s) { s.mode = "single"; });
    office(req.app()).stop_server();
    web::flash(req, "Sharing stopped. This PC works on its own again; other PCs can no longer connect.", "ok");
    return to_settings(req);
}

Response new_code_action(Request& req) {
    // join_page builds the pairing cookie from the code, so tokens handed out earlier differ from
    // those made with the new one. The known and blocked lists are not touched.
    change(req.app(), [](NetSettings& s) { s.code = new_code(); });
    audit(req, "multipc-new-code", "A new Multi-PC connection code was made");
    web::flash(req, "A new connection code was made. Every other PC must enter the new code once.", "ok");
    return to_settings(req);
}

// The computer is blocked by its id; but one that forgets its cookies joins
// as a new computer, so the code it knows is replaced, and what its people
// signed in to on this Main PC ends.
Response disconnect_pc(Request& req) {
    std::string id = clean_pc_id(req.arg("pc_id"));
    std::string name;
    bool found = false;
    // The computer is looked up inside the change, so the lookup and the edit work on the same
    // settings. The results leave through the captured variables, and an unknown or empty id
    // returns before anything is edited.
    change(req.app(), [&](NetSettings& s) {
        const KnownPc* pc = id.empty() ? nullptr : s.known(id);
        if (!pc) return;
        found = true;
        name = pc->name;
        // Disconnecting the same computer twice keeps a single entry in the list, but still makes
        // another new code.
        if (!s.blocked(id)) s.blocked_pcs.push_back(id);
        s.code = new_code();
    });
    if (!found) web::abort(404);
    // Runs after the block is saved, because from then on join_page refuses this id and cannot
    // note it as seen again. It also clears the mark that the computer was told, so the next
    // refusal counts as the first.
    office(req.app()).forget(id);
    {
        // The block closes the transaction before the audit call and the messages that follow.
        Db& db = req.db();
        Transaction tx(db);
        session_store::end_all_of_pc(db, id, security::now(), "disconnected");
        tx.commit();
    }
    audit(req, "multipc-disconnected", (name.empty() ? "A computer" : name) + " was disconnected from the Main PC");
    web::flash(req,
               (name.empty() ? "The computer" : text::clip(name)) +
                   " was disconnected. It cannot open the Main PC until you allow it again.",
               "ok");
    web::flash(req, "A new connection code was made. Every other PC must enter the new code once.", "ok");
    return to_settings(req);
}

Response allow_pc(Request& req) {
    std::string id = clean_pc_id(req.arg("pc_id"));
    std::string name;
    change(req.app(), [&](NetSettings& s) {
        // Removes every entry of this id; an unknown id removes nothing and still gets the normal
        // answer. The code made by disconnect_pc stays in force, so the computer has to join with
        // that one.
        s.blocked_pcs.erase(std::remove(s.blocked_pcs.begin(), s.blocked_pcs.end(), id), s.blocked_pcs.end());
        if (const KnownPc* pc = s.known(id)) name = pc->name;
    });
    // Clears only the mark that the computer was told of its block, so a later block is told anew.
    // Unlike forget, it keeps when and where the computer was last seen.
    office(req.app()).untell(id);
    audit(req, "multipc-allowed", (name.empty() ? "A computer" : name) + " was allowed again");
    web::flash(req, "That computer may connect again (it still needs the connection code if the code was changed).", "ok");
    return to_settings(req);
}

// This platform has no firewall rule for the program to add.
Response firewall_action(Request& req) {
    web::flash(req, "Not Windows: no firewall rule is needed here.", "info");
    return to_settings(req);
}

// ---------------------------------------------------------------- checks

Response selftest(Request& req) {
    Office& o = office(req.app());
    // Read once, so the listening test and the report speak of the same port. While nothing is
    // served this is the configured port, not a bound one.
    int port = o.lan_port();
    auto tr = [&req](const std::string& t) { return translate(req, t); };
    return Response::json(self_check(o.serving(), o.bound_address(), platform::listening_on(port), port,
                                     adapters(true), tr));
}

Response test_page(Request& req) {
    auto tr = [&req](const std::string& t) { return translate(req, t); };
    std::string ip = req.query("ip");
    std::string host = valid_host(ip);
    // Only an address that was typed and is invalid ends here. An empty one goes on to diagnose as
    // an empty host.
    if (!web::trim(ip).empty() && host.empty())
        return Response::json({{"ok", false},
                               {"steps", Json::array({{{"name", tr("Address")},
                                                       {"ok", false},
                                                       {"text", tr("That is not a valid IP address.")},
                                                       {"fix", tr("Type four numbers separated by dots, for example "
                                                                  "192.168.1.10.")}}})}});
    // Keeps the first six digits and drops everything else, so "12 34-567" becomes "123456".
    // connect_page is stricter and refuses what is not a code.
    std::string code;
    for (char c : req.query("code"))
        if (c >= '0' && c <= '9' && code.size() < 6) code += c;
    return Response::json(diagnose(host, code, main_pc_port(req), lan_addresses(), 4, tr));
}

// ---------------------------------------------------------------- becoming a client

std::string main_pc_label(const NetSettings& s) { return s.server_name.empty() ? s.server_ip : s.server_name; }

Response connect_form(Request& req, const Json& typed) {
    NetSettings s = load(req.app());
    // A posted name wins even when it is empty, so a field the user cleared comes back with this
    // computer's own name, not the saved one. On a plain GET `typed` is an empty object and the
    // saved name is used.
    std::string name = typed.contains("pc_name") ? typed["pc_name"].get<std::string>() : s.pc_name;
    return web::render(req, "multipc_connect.html",
                       Json{{"page_title", "Connect to the Main PC"},
                            {"data", settings_json(s)},
                            {"this_pc", this_pc_name()},
                            {"typed", typed},
                            {"name_value", name.empty() ? this_pc_name() : name},
                            {"using_text", "This PC uses the Main PC " + main_pc_label(s) + " at " + s.server_ip + "."}});
}

// Checks what can be judged locally first and asks the Main PC last. Settings are saved only after
// it has confirmed the code, so a refused attempt leaves the earlier mode and address as they
// were.
Response connect_page(Request& req) {
    if (req.method() != "POST") return connect_form(req, Json::object());
    // Shortens the fields only for showing them again in the form. The checks below read the form
    // itself.
    auto kept = [&](const char* field, size_t n) { return std::string(text::cut_chars(req.form(field), n)); };
    Json typed = {{"server_ip", kept("server_ip", 100)}, {"code", kept("code", 20)}, {"pc_name", kept("pc_name", 60)}};
    auto refused = [&](const std::string& sentence) {
        web::flash(req, sentence, "error");
        return connect_form(req, typed);
    };
    std::string host = valid_host(req.form("server_ip"));
    if (host.empty()) return refused("Type the Main PC's IP address (for example 192.168.1.10) or pick it from the list.");
    // Connected to itself, a Main PC's window would only go round between its
    // connecting page and its own start page.
    auto own = lan_addresses();
    if (is_loopback(host) || web::lower(host) == "localhost" || std::find(own.begin(), own.end(), host) != own.end())
        return refused("That is this PC's own address. Type the IP address of the OTHER computer (the Main PC), shown in its "
                       "Settings > Multi-PC.");
    std::string code = web::trim(req.form("code"));
    if (!is_code(code)) return refused("Type the 6-digit connection code shown on the Main PC (Settings > Multi-PC).");
    std::string name = clean_pc_name(req.form("pc_name"));
    if (name.empty()) name = this_pc_name();
    int port = main_pc_port(req);
    auto hello = hello_request(host, port, code, 3);
    if (!hello)
        return refused("The Main PC at " + host +
                       " did not answer. Check that its app is open, that it shows \"Main PC\" in Settings > Multi-PC, "
                       "and that both PCs are on the same office network.");
    // Must come before the test of code_ok: hello_page sends code_ok false together with
    // "waiting", and a right code would otherwise be reported as wrong.
    if (hello->contains("waiting")) return refused(kTooManyCodes);
    auto ok = hello->find("code_ok");
    // The answer comes from the network, so a missing or non-boolean code_ok counts as a refusal.
    // Without the type test, get<bool>() would throw on another JSON type.
    if (ok == hello->end() || !ok->is_boolean() || !ok->get<bool>())
        return refused("That connection code is not right. Check the code on the Main PC.");
    std::string server_name;
    // A missing or non-text name leaves this empty, and main_pc_label then shows the address
    // instead.
    if (auto n = hello->find("name"); n != hello->end() && n->is_string()) server_name = clean_pc_name(n->get<std::string>());
    // The host, port and code saved together are the very ones the Main PC has just confirmed.
    // connecting_check asks with them again.
    change(req.app(), [&](NetSettings& s) {
        s.mode = "client";
        s.server_ip = host;
        s.server_port = port;
        s.server_code = code;
        s.pc_name = name;
        s.server_name = server_name;
    });
    return web::redirect("/multipc/connecting");
}

Response connecting_page(Request& req) {
    NetSettings s = load(req.app());
    if (s.mode != "client") return web::redirect_to(req, "home");
    return web::render(req, "multipc_connecting.html",
                       Json{{"page_title", "Connecting to the Main PC"},
                            {"data", settings_json(s)},
                            {"target_text", "The Main PC " + main_pc_label(s) + " at " + s.server_ip + "."},
                            {"manage", !req.query("manage").empty()}});
}

// The browser itself has to open this address, because the cookies join_page sets belong to the
// Main PC's host. The name is encoded since it may hold spaces or "&", which would otherwise break
// up the query.
std::string join_address(const NetSettings& s) {
    std::string pc = s.pc_name.empty() ? this_pc_name() : s.pc_name;
    return base_url(s.server_ip, s.server_port > 0 ? s.server_port : PORT) + "/multipc/join?code=" +
           web::url_encode(s.server_code) + "&pc=" + web::url_encode(pc);
}

// Asks the Main PC again with the saved code, since it may have changed after connect_page saved
// it. A refused code carries code_wrong besides the sentence, which sets it apart from a Main PC
// that did not answer.
Response connecting_check(Request& req) {
    auto tr = [&req](const std::string& t) { return translate(req, t); };
    NetSettings s = load(req.app());
    if (s.mode != "client" || s.server_ip.empty())
        return Response::json({{"ok", false}, {"error", tr("This PC is not set to use a Main PC.")}});
    auto hello = hello_request(s.server_ip, s.server_port > 0 ? s.server_port : PORT, s.server_code, 2);
    if (!hello) return Response::json({{"ok", false}, {"error", tr("Main PC not reachable")}});
    auto ok = hello->find("code_ok");
    if (ok == hello->end() || !ok->is_boolean() || !ok->get<bool>())
        return Response::json({{"ok", false},
                               {"code_wrong", true},
                               {"error", tr("The Main PC's connection code has changed. Enter the new code.")}});
    std::string name;
    if (auto n = hello->find("name"); n != hello->end() && n->is_string()) name = n->get<std::string>();
    return Response::json({{"ok", true}, {"url", join_address(s)}, {"name", name}});
}

Response disconnect_action(Request& req) {
    // Forgets the code but keeps the Main PC's address, port and name. The Main PC is sent nothing
    // here, so its computer list stays as it was.
    change(req.app(), [](NetSettings& s) {
        s.mode = "single";
        s.server_code.clear();
    });
    web::flash(req, "This PC now works on its own data again.", "ok");
    return web::redirect_to(req, "home");
}

Response discover_page(Request& req) {
    Json pcs = Json::array();
    // Holds the request for the time discovery waits for answers, 1.5 seconds by default. With
    // discovery turned off (find_port 0) the list is empty.
    for (const auto& pc : office(req.app()).discover()) pcs.push_back({{"ip", pc.ip}, {"name", pc.name}, {"port", pc.port}});
    return Response::json({{"pcs", pcs}});
}

// ---------------------------------------------------------------- what other computers ask

std::string code_key(Request& req) { return "mpc-code:" + req.remote_addr(); }

// Seconds before a code from this address is judged again: the address's
// own wrong codes, or those of all addresses together.
int code_wait(Request& req) { return std::max(security::is_locked(code_key(req)), office(req.app()).codes_wait()); }

// A wrong code counts twice: for its address and for all addresses together. Ten addresses with
// two wrong codes each stay below their own limit of five but reach the shared 20, and code_wait
// then holds back every address.
void count_wrong_code(Request& req) {
    security::register_fail(code_key(req));
    office(req.app()).count_wrong_code();
}

// Whether `code` is the saved connection code; no saved code is never right.
bool code_matches(const NetSettings& s, const std::string& code) {
    // Without the test for empty, an empty code in a request would equal a saved code that was
    // never made. The comparison takes the same time wherever the first difference lies, so its
    // duration does not tell how much was right.
    return !s.code.empty() && security::constant_time_equal(code, s.code);
}

Response hello_page(Request& req) {
    NetSettings s = load(req.app());
    Json out = {{"app", "VELDORA"},
                {"name", s.pc_name.empty() ? this_pc_name() : s.pc_name},
                {"sharing", office(req.app()).serving()}};
    // Tests for the presence of the field, not for its content: a request without a code only asks
    // who answers and is never counted, while "code=" is judged and counted as wrong.
    if (req.has_query("code")) {
        // During the wait the code is neither compared nor counted, so even the right one gets
        // code_ok false, and asking again does not add to the counts.
        if (int left = code_wait(req); left > 0) {
            out["code_ok"] = false;
            out["waiting"] = left;
        } else {
            bool right = code_matches(s, req.query("code"));
            out["code_ok"] = right;
            if (!right) count_wrong_code(req);
        }
    }
    return Response::json(out);
}

Response join_page(Request& req) {
    if (!remote_request(req)) return web::redirect_to(req, "home");
    // Comes before the comparison, so during the wait a right code cannot be told from a wrong
    // one.
    if (code_wait(req) > 0) return refuse(req, 429, kTooManyCodes);
    NetSettings s = load(req.app());
    if (!code_matches(s, req.query("code"))) {
        count_wrong_code(req);
        return refuse(req, 403, "That connection code is not right. Enter the code shown on the Main PC.");
    }
    std::string address = req.remote_addr();
    std::string name = clean_pc_name(req.query("pc"));
    if (name.empty()) name = address;
    // The cookie lets a computer that joins again keep its id, and with it its entry and any
    // block. Without a usable cookie it gets a fresh id and is a new computer to this list.
    std::string id = clean_pc_id(req.cookie(ID_COOKIE));
    if (id.empty()) id = web::random_hex(8);
    // Refused before anything is recorded, so a blocked computer with the right code neither shows
    // as seen nor gets a new pairing cookie.
    if (s.blocked(id)) return refuse(req, 403, kDisconnected);
    change(req.app(), [&](NetSettings& n) {
        // Looked up in the settings being changed, not in the copy read earlier, which may be out
        // of date by now. A known computer keeps its first name and date, even if it joins under
        // another name.
        if (n.known(id)) return;
        n.known_pcs.emplace_back(id, KnownPc{name, local_time(security::now(), "%Y-%m-%d")});
    });
    office(req.app()).see(id, address);
    audit(req, "multipc-connected", name + " connected from " + address);
    // Clears only this address's own count. The count shared by all addresses runs on, so one
    // successful join does not give the others new guesses.
    security::clear_fails(code_key(req));

    Response r = web::render(req, "multipc_joined.html", Json{{"page_title", "Connected"}});
    // The same options serve all three cookies. The age is 3650 days of 86400 seconds, so a paired
    // computer stays paired across restarts of its browser. "Lax" still sends them when a link
    // from another site, such as the client's own window, opens the Main PC.
    web::CookieOptions c;
    c.max_age_seconds = 315360000;
    c.http_only = true;
    c.same_site = "Lax";
    c.path = "/";
    r.set_cookie(ID_COOKIE, id, c);
    // Made from the settings the code was checked against. If the code is replaced while this
    // request runs, the token belongs to the old code and does not match the new one.
    r.set_cookie(PAIR_COOKIE, pair_token(s.code, id, req.app().settings().SECRET_KEY), c);
    r.set_cookie(PC_COOKIE, name, c);
    return r;
}

Response ping_page(Request& req) {
    // Counts distinct names, so two computers that joined under the same name count as one.
    return Response::json({{"ok", true},
                           {"time", int64_t(security::now())},
                           {"pcs", office(req.app()).connected_pcs().size()}});
}

// ---------------------------------------------------------------- edit-lock renewal

bool digits(const std::string& s) {
    // At most 18 digits pass. The largest, 999999999999999999, is below the 64-bit limit of
    // 9223372036854775807, so std::stoll cannot throw on what this accepts. Signs, spaces and
    // empty text are refused.
    return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Response lock_ping(Request& req) {
    std::string kind = req.form("kind"), id = req.form("id");
    // digits must pass before std::stoll is used below. While nothing is shared the answer is a
    // plain ok false and no lock is touched.
    if (!office(req.app()).serving() || !valid_lock_kind(kind) || !digits(id)) return Response::json({{"ok", false}});
    // Only a document of the company this person has open is ever locked.
    auto company = current_company(req);
    if (!company) return Response::json({{"ok", false}}, 403);
    if (!company_document(req.db(), company->i("id"), kind, std::stoll(id)))
        return Response::json({{"ok", false}}, 404);
    // A returned holder means the lock was not obtained, and its message is passed on. An empty
    // result is the success case.
    if (auto holder = take_lock(req, kind, std::stoll(id)))
        return Response::json({{"ok", false}, {"error", translate(req, locked_message(*holder))}});
    return Response::json({{"ok", true}});
}

Response lock_release(Request& req) {
    std::string kind = req.form("kind"), id = req.form("id");
    // The conditions run from left to right, so std::stoll sees only checked digits. The answer is
    // ok true even when nothing was released, so releasing twice or after sharing has stopped is
    // no error to the caller.
    if (office(req.app()).serving() && valid_lock_kind(kind) && digits(id)) release_lock(req, kind, std::stoll(id));
    return Response::json({{"ok", true}});
}

Response help_page(Request& req) {
    return web::render(req, "multipc_help.html",
                       Json{{"page_title", "Multi-PC help"},
                            {"port", PORT},
                            {"port_text", "An antivirus or firewall on the Main PC must allow the app and port " +
                                              std::to_string(PORT) + "."}});
}

}  // namespace

}  // namespace vl::network
