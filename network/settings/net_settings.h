// What the office network of this computer is set to: the settings file
// multipc.json beside billing.db, the Main PC's six-digit connection code, the
// pairing token that proves a computer once entered it, and computer names.
//
// A computer is `single` (its own data; the default), `server` (the Main PC:
// it keeps the data and serves the others) or `client` (its window shows a
// Main PC's pages). The mode lives in the file and survives restarts.
//
// Thread-safety: load() runs on every request's thread at once; it reads
// through a cache keyed by the file's path and modification time, guarded by
// a lock of its own, and hands every caller its own copy. Every change is a
// read, a change and a save of the whole file made through change(), which
// holds one lock from the read to the end of the save, so two changes at
// once never lose one of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::web {
class App;
class Request;
}  // namespace vl::web

namespace vl::network {

inline constexpr int PORT = 5050;            // the LAN server's TCP port
inline constexpr int DISCOVERY_PORT = 5051;  // the UDP port a Main PC answers discovery on
inline constexpr std::string_view DISCOVER_MESSAGE = "VELDORA-FIND-MAIN-PC";
inline constexpr int LOCK_STALE_SECONDS = 90;   // an edit lock not renewed this long is free
inline constexpr int WRITE_WAIT_SECONDS = 60;   // the longest wait for the write lock
inline constexpr int CLIENT_SEEN_SECONDS = 60;  // heard from within this: connected, online
inline constexpr const char* PAIR_COOKIE = "zuv_mpc_pair";
inline constexpr const char* PC_COOKIE = "zuv_mpc_pc";
inline constexpr const char* ID_COOKIE = "zuv_mpc_id";
inline constexpr size_t PC_NAME_MAX = 40;
inline constexpr size_t PC_ID_MAX = 32;

// A computer that once joined this Main PC.
struct KnownPc {
    std::string name;   // its computer name when it first joined
    std::string since;  // local date of the first join, YYYY-MM-DD
};

// multipc.json, every key with its default. Keys are written in this order.
struct NetSettings {
    std::string mode = "single";      // single, server or client
    std::string code;                 // Main PC: the connection code
    std::optional<int64_t> owner_id;  // Main PC: who switched sharing on
    std::string pc_name;              // this computer's name on the office network
    std::string server_ip;            // client: the Main PC's address
    int server_port = PORT;           // client: the Main PC's port
    std::string server_code;          // client: the code typed
    std::string server_name;          // client: the Main PC's name from its answer
    bool firewall_asked_v2 = false;   // the firewall was asked about once
    // Main PC: every computer that ever joined, in joining order.
    std::vector<std::pair<std::string, KnownPc>> known_pcs;
    std::vector<std::string> blocked_pcs;  // Main PC: ids the owner disconnected

    const KnownPc* known(std::string_view id) const;
    bool blocked(std::string_view id) const;
};

// The settings as the file's JSON text (keys in order, one space per level).
std::string to_json_text(const NetSettings& s);
// The settings a file's text gives: defaults for what is missing, unreadable or
// not an object; keys outside the table are dropped; an unknown mode is single.
NetSettings from_json_text(std::string_view text);

// The path of multipc.json: beside the database file of the application.
std::filesystem::path settings_path(const web::App& app);
// The settings; a missing or unreadable file gives the defaults. Never throws.
NetSettings load(const web::App& app);
NetSettings load_file(const std::filesystem::path& file);
// Writes the whole settings through a temporary file ".multipc-*" in the same
// folder moved over the old one, and forgets the cached copy. Throws
// std::runtime_error when the file cannot be written (the old one stays).
void save_file(const std::filesystem::path& file, const NetSettings& s);
// load, `edit`, save under the settings-change lock. Returns the saved
// settings. What `edit` throws passes through with nothing saved.
NetSettings change(const web::App& app, const std::function<void(NetSettings&)>& edit);

// A new connection code: six digits drawn uniformly by the secure random
// source, leading zeros kept.
std::string new_code();
// The pairing token of a code for one computer id under the secret key (the
// key's text as it stands): 40 lowercase hex digits. A new code, another id
// or a new secret key gives another token.
std::string pair_token(std::string_view code, std::string_view pc_id, std::string_view secret_key);
// Every character outside A-Z a-z 0-9 space _ . - removed, trimmed, cut to 40.
std::string clean_pc_name(std::string_view name);
// At most 32 characters of 0-9 and a-f taken from `text`.
std::string clean_pc_id(std::string_view text);
// This computer's cleaned host name, or "This PC".
std::string this_pc_name();
// True when `text` is exactly six ASCII digits.
bool is_code(std::string_view text);

// Whether the user still exists in the application's database; usable outside
// a request (opens a connection of its own). False for an empty id or a
// failure.
bool owner_allowed(const web::App& app, std::optional<int64_t> user_id);

// Writes one office-network event into the audit trail on the request's
// connection, for the session's user and company. Never fails the request.
void audit(web::Request& req, const std::string& action, const std::string& label);

}  // namespace vl::network
