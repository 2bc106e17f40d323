/*
 * Keeps multipc.json in memory and on disk, and works out the values that the office network
 * checks against it, such as the pairing token and cleaned names and ids. A read goes from load
 * through settings_path to load_file, which answers from g_cache while the file's modification
 * time is unchanged and otherwise parses the text with from_json_text. A write goes through
 * change, which holds g_change_mu over the read, the caller's edit and save_file. g_cache_mu
 * guards the map alone and is not held during file access, so it is taken inside g_change_mu and
 * not the other way round.
 */
#include "network/settings/net_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <stdexcept>

#include "core/audit/audit.h"
#include "core/base/durable_file.h"
#include "core/auth/security.h"
#include "core/base/log.h"
#include "core/db/db.h"
#include "core/web/app.h"
#include "core/web/session.h"
#include "core/web/util.h"

namespace vl::network {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// The pointer aims into known_pcs, so it dies when that vector grows or this object goes away.
// load returns a copy: keep it in a variable for as long as the pointer is used.
const KnownPc* NetSettings::known(std::string_view id) const {
    for (const auto& [k, v] : known_pcs)
        if (k == id) return &v;
    return nullptr;
}

bool NetSettings::blocked(std::string_view id) const {
    return std::find(blocked_pcs.begin(), blocked_pcs.end(), id) != blocked_pcs.end();
}

std::string to_json_text(const NetSettings& s) {
    ojson known = ojson::object();
    // An id that stands twice in known_pcs is written once, in the place of the first and with the
    // values of the last.
    for (const auto& [id, pc] : s.known_pcs) known[id] = ojson{{"name", pc.name}, {"since", pc.since}};
    ojson j = {{"mode", s.mode},
               {"code", s.code},
               {"owner_id", s.owner_id ? ojson(*s.owner_id) : ojson(nullptr)},
               {"pc_name", s.pc_name},
               {"server_ip", s.server_ip},
               {"server_port", s.server_port},
               {"server_code", s.server_code},
               {"server_name", s.server_name},
               {"firewall_asked_v2", s.firewall_asked_v2},
               {"known_pcs", known},
               {"blocked_pcs", s.blocked_pcs}};
    // With the replace handler, bytes that are not valid UTF-8 are written as the replacement
    // character; the default handler would throw and the save would fail.
    return j.dump(1, ' ', false, ojson::error_handler_t::replace);
}

namespace {

// A value of the wrong type keeps the default, as a missing one does.
void take_text(const ojson& j, const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && it->is_string()) out = it->get<std::string>();
}

}  // namespace

NetSettings from_json_text(std::string_view text) {
    NetSettings s;
    // With exceptions off, broken JSON gives a discarded value. That is not an object, so the next
    // line returns the defaults.
    ojson j = ojson::parse(text, nullptr, false);
    if (!j.is_object()) return s;
    take_text(j, "mode", s.mode);
    take_text(j, "code", s.code);
    if (auto it = j.find("owner_id"); it != j.end() && it->is_number_integer()) s.owner_id = it->get<int64_t>();
    take_text(j, "pc_name", s.pc_name);
    take_text(j, "server_ip", s.server_ip);
    if (auto it = j.find("server_port"); it != j.end() && it->is_number_integer()) {
        int64_t p = it->get<int64_t>();
        // The range is checked on the 64-bit value before it is narrowed: 70000 or 0 leaves the
        // default 5050 in place.
        if (p > 0 && p < 65536) s.server_port = int(p);
    }
    take_text(j, "server_code", s.server_code);
    take_text(j, "server_name", s.server_name);
    if (auto it = j.find("firewall_asked_v2"); it != j.end() && it->is_boolean()) s.firewall_asked_v2 = it->get<bool>();
    if (auto it = j.find("known_pcs"); it != j.end() && it->is_object()) {
        for (auto k = it->begin(); k != it->end(); ++k) {
            KnownPc pc;
            // An entry whose value is not an object still counts as a known computer, with an
            // empty name and date.
            if (k.value().is_object()) {
                take_text(k.value(), "name", pc.name);
                take_text(k.value(), "since", pc.since);
            }
            s.known_pcs.emplace_back(k.key(), pc);
        }
    }
    if (auto it = j.find("blocked_pcs"); it != j.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_string()) s.blocked_pcs.push_back(v.get<std::string>());
    if (s.mode != "single" && s.mode != "server" && s.mode != "client") s.mode = "single";
    return s;
}

fs::path settings_path(const web::App& app) {
    // Every request's gate asks: the path is worked out again only when the
    // database has moved (a path's parts are taken apart on each operation).
    struct Made {
        std::string database;
        fs::path file;
    };
    thread_local Made made;
    // The lock covers the shared configuration only; `made` belongs to the thread and needs none.
    // The caller must not hold this mutex exclusively already, since it would then wait for
    // itself.
    std::shared_lock lock(app.settings().mutex);
    const fs::path& db = app.settings().config.DATABASE;
    if (made.file.empty() || made.database != db.native()) made = {db.native(), db.parent_path() / "multipc.json"};
    return made.file;
}

namespace {

// Every request's gate reads the settings: with an unchanged file a read costs
// one look at its modification time and a copy.
struct Cached {
    fs::file_time_type mtime;
    NetSettings value;
};
std::mutex g_cache_mu;
std::map<fs::path, Cached> g_cache;
std::mutex g_change_mu;

void forget(const fs::path& file) {
    std::lock_guard lock(g_cache_mu);
    g_cache.erase(file);
}

std::string read_all(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read");
    std::string out;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ::close(fd);
            throw std::runtime_error("cannot read");
        }
        if (n == 0) break;
        out.append(buf, size_t(n));
    }
    ::close(fd);
    return out;
}

}  // namespace

NetSettings load_file(const fs::path& file) {
    std::error_code ec;
    // The time is taken before the text is read. If the file is replaced in between, the new text
    // is cached under the old time and the next call reads again; the other order could keep old
    // text under the new time.
    auto mtime = fs::last_write_time(file, ec);
    // The defaults for a missing file are not cached, so the file is noticed as soon as it exists.
    if (ec) return {};
    {
        std::lock_guard lock(g_cache_mu);
        auto it = g_cache.find(file);
        if (it != g_cache.end() && it->second.mtime == mtime) return it->second.value;
    }
    NetSettings s;
    try {
        s = from_json_text(read_all(file));
    } catch (const std::exception&) {
        s = NetSettings{};
    }
    std::lock_guard lock(g_cache_mu);
    g_cache[file] = Cached{mtime, s};
    return s;
}

NetSettings load(const web::App& app) { return load_file(settings_path(app)); }

// Takes no lock on g_change_mu, because change calls it while holding that mutex. An edit of
// existing settings therefore belongs in change, not in a load followed by this.
void save_file(const fs::path& file, const NetSettings& s) {
    try {
        write_file_durably(file, to_json_text(s));
    } catch (const std::exception&) {
        throw std::runtime_error("The office network settings could not be written in " +
                                 file.parent_path().string() + ".");
    }
    // A change within the clock's resolution keeps the modification time:
    // the next read must not trust the cached copy.
    forget(file);
}

NetSettings change(const web::App& app, const std::function<void(NetSettings&)>& edit) {
    std::lock_guard lock(g_change_mu);
    fs::path file = settings_path(app);
    NetSettings s = load_file(file);
    // `edit` works on a private copy with g_change_mu held. It must not call change, which would
    // lock the same mutex twice; load takes other locks and can be called.
    edit(s);
    save_file(file, s);
    return s;
}

std::string new_code() { return security::generate_login_otp(); }

std::string pair_token(std::string_view code, std::string_view pc_id, std::string_view secret_key) {
    // Nine fixed characters, then the code and the computer's id: a token is
    // good for one computer only, so one that the owner disconnected cannot
    // carry on under an id it made up.
    std::string msg = "vl-mpc-1:" + std::string(code) + ":" + std::string(pc_id);
    // For code 042917 and id ab12 the signed text is "vl-mpc-1:042917:ab12". The full HMAC has 64
    // hex digits; the first 40 keep 160 of its 256 bits.
    return web::to_hex(web::hmac_sha256(secret_key, msg)).substr(0, 40);
}

std::string clean_pc_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '_' || c == '.' || c == '-';
        if (ok) out += c;
    }
    // Trimming follows the filter because removed characters can expose spaces: "# Desk-2 !"
    // becomes " Desk-2 " and then "Desk-2". Only ASCII is left, so the cut below cannot split a
    // character.
    out = web::trim(out);
    if (out.size() > PC_NAME_MAX) out.resize(PC_NAME_MAX);
    return out;
}

// Filters rather than refuses: "AB12-cd" gives "12cd", since capitals are dropped too, and a text
// with no fitting character gives an empty id.
std::string clean_pc_id(std::string_view text) {
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) out += c;
    if (out.size() > PC_ID_MAX) out.resize(PC_ID_MAX);
    return out;
}

std::string this_pc_name() {
    char host[256] = {};
    // The last byte is held back from gethostname and stays zero, so a host name cut to fit is
    // still terminated.
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
    std::string name = clean_pc_name(host);
    return name.empty() ? "This PC" : name;
}

bool is_code(std::string_view text) {
    return text.size() == 6 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool owner_allowed(const web::App& app, std::optional<int64_t> user_id) {
    if (!user_id || *user_id <= 0) return false;
    try {
        std::string path;
        {
            // Only the path is copied under the lock; the database is opened after its release, so
            // a slow open does not hold up a change of the settings.
            std::shared_lock lock(app.settings().mutex);
            path = app.settings().config.DATABASE.string();
        }
        auto db = Db::connect(path);
        // Asks only whether the row exists; the account's role or state plays no part.
        return db->query_one("SELECT id FROM users WHERE id = ?", {*user_id}).has_value();
    } catch (const std::exception&) {
        log::exception("multipc", "Multi-PC: the owner's account could not be looked up");
        return false;
    }
}

void audit(web::Request& req, const std::string& action, const std::string& label) {
    try {
        auto& s = req.session();
        audit::record(req.db(), action, label, s.user_id(), s.get_int("company_id"));
    } catch (...) {
        // An office-network event never fails the request it happened in.
    }
}

}  // namespace vl::network
