/*
 * Works out the program's paths and settings from environment variables, the `.env` file, small
 * JSON files and values built into the program. load_config runs the steps in a fixed order:
 * `.env` fills the environment that later steps read, the data home leads to the data folder, and
 * that folder holds the database, the secret key and the cloud override. Where a setting has
 * several sources, they are tried in turn and the first usable one wins. The theme, currency and
 * site tables are built on first use and then shared by reference.
 */
#include "core/base/config.h"
#include "core/base/build_info.h"
#include "core/base/durable_file.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace vl {

namespace {

// An unset variable and one set to nothing look the same here; env_set tells them apart.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool env_set(const char* name) { return std::getenv(name) != nullptr; }

std::string trim(std::string s) {
    // The unsigned char parameter matters: isspace is undefined for negative values, which bytes
    // of non-ASCII text can have.
    auto ws = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!s.empty() && ws(s.back())) s.pop_back();
    size_t i = 0;
    while (i < s.size() && ws(s[i])) ++i;
    return s.substr(i);
}

std::string lower(std::string s) {
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string rstrip_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

fs::path home_dir() {
    std::string h = env("HOME");
    if (!h.empty()) return h;
    return fs::current_path();
}

// The root under which the per-user folder lives. On this platform the Windows
// local application-data folder is stood in for by $LOCALAPPDATA when set, else
// the XDG data folder.
fs::path appdata_root() {
    std::string local = env("LOCALAPPDATA");
    if (!local.empty()) return local;
    std::string xdg = env("XDG_DATA_HOME");
    if (!xdg.empty()) return xdg;
    return home_dir() / ".local" / "share";
}

fs::path expand_user(const std::string& p) {
    // "~/Bills" drops two characters, because appending "/Bills" as an absolute path would replace
    // the home folder instead of extending it. A form such as "~name/x" is returned unchanged.
    if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/')) return home_dir() / p.substr(p.size() > 1 ? 2 : 1);
    return p;
}

std::string random_hex(size_t nbytes) {
    std::vector<unsigned char> buf(nbytes);
    // Anything but 1 means the buffer was not filled with random bytes, so no key may be made from
    // it.
    if (RAND_bytes(buf.data(), int(nbytes)) != 1) throw ConfigError("The secure random source failed.");
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (auto b : buf) {
        // High half first, then low half: byte 175 gives "af", so the text is twice as long as
        // nbytes.
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 15]);
    }
    return out;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw ConfigError("Cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The environment variable wins and is used as written; next comes data_dir in data-location.json,
// then the "Data" folder in the data home. Broken JSON or a non-object is refused, so a damaged
// file does not quietly lead to the default folder. A missing, empty or non-text data_dir does
// lead there. env_override also tells load_config whether to set a legacy database path.
fs::path data_dir_from(const fs::path& data_home, bool& env_override) {
    std::string e = env("PELVARO_DATA_DIR");
    env_override = !e.empty();
    if (env_override) return fs::path(e);
    fs::path loc = data_home / "data-location.json";
    if (fs::exists(loc)) {
        nlohmann::json j;
        try {
            j = nlohmann::json::parse(read_file(loc));
        } catch (const nlohmann::json::exception& ex) {
            throw ConfigError(std::string(ex.what()));
        }
        if (!j.is_object()) throw ConfigError("data-location.json must hold a JSON object: " + loc.string());
        auto it = j.find("data_dir");
        if (it != j.end() && it->is_string() && !it->get<std::string>().empty())
            return fs::absolute(expand_user(it->get<std::string>()));
    }
    return data_home / "Data";
}

}  // namespace

const char* app_version() { return build_info::version; }

const std::vector<DocTheme>& doc_themes() {
    static const std::vector<DocTheme> t = {
        {"indigo", "Indigo Dye", "#2b3a67", "#e8ebf5", "#c8963e"},
        {"madder", "Madder Red", "#8f2d2d", "#f6e9e7", "#d9a441"},
        {"jade", "Jade Green", "#1f5c4d", "#e5f1ed", "#c9a227"},
        {"saffron", "Saffron", "#b4620f", "#fbeedd", "#2b3a67"},
        {"charcoal", "Charcoal", "#2e2e33", "#ececee", "#c8963e"},
        {"plum", "Plum", "#5b2a5e", "#f1e7f2", "#d3a23a"},
    };
    return t;
}

const DocTheme& doc_theme(const std::string& key) {
    for (auto& t : doc_themes())
        if (t.key == key) return t;
    // The fallback is whichever entry stands first, so reordering the table changes it.
    return doc_themes().front();
}

const std::vector<UiTheme>& ui_themes() {
    static const std::vector<UiTheme> t = {
        {"navy", "Navy", "#1b2a4e", "#2f5bb7", "#2f5bb7", "#c8963e"},
        {"maroon", "Maroon", "#561c26", "#8f2d3d", "#8f2d3d", "#d9a441"},
        {"green", "Green", "#14443a", "#1f7a5c", "#1f7a5c", "#c9a227"},
        {"dark", "Dark", "#10131a", "#4f7cff", "#6b93ff", "#e0b04b"},
    };
    return t;
}

const std::vector<Currency>& currencies() {
    // The blank after symbols such as "EUR " is part of the symbol; "$" and "Rs." have none.
    static const std::vector<Currency> c = {
        {"USD", "$"},    {"INR", "Rs."},  {"EUR", "EUR "}, {"GBP", "GBP "},
        {"AED", "AED "}, {"MMK", "K "},   {"CNY", "CNY "}, {"JPY", "JPY "},
    };
    return c;
}

std::string currency_symbol(const std::string& code) {
    for (auto& c : currencies())
        if (c.code == code) return c.symbol;
    return "";
}

const SiteAddress& site_address() {
    static const SiteAddress s = [] {
        SiteAddress a;
        a.SITE = build_info::site;
        a.FALLBACK_SITE = build_info::fallback_site;
        a.SUPPORT_EMAIL = build_info::support_email;
        a.TRUSTED_PREFIXES.push_back(a.SITE);
        // The same address with "www." in front of its host name.
        std::string www = a.SITE;
        auto pos = www.find("://");
        if (pos != std::string::npos) {
            std::string rest = www.substr(pos + 3);
            if (rest.rfind("www.", 0) != 0) www = www.substr(0, pos + 3) + "www." + rest;
        }
        a.TRUSTED_PREFIXES.push_back(www);
        a.TRUSTED_PREFIXES.push_back(a.FALLBACK_SITE);
        return a;
    }();
    return s;
}

// Changes the process environment, so it has to run before the settings are read. A missing or
// unreadable file is passed over, as are lines without "=" and names outside the list.
void load_local_settings(const fs::path& env_file) {
    static const char* allowed[] = {"SECRET_KEY",      "DATABASE_URL",    "APP_PUBLIC_URL",  "EMAIL_LOGO_URL",
                                    "CLOUD_APP_TOKEN", "PELVARO_APP_URL", "CLOUD_SERVER_URL"};
    std::error_code ec;
    if (!fs::exists(env_file, ec)) return;
    std::ifstream in(env_file);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first "=" splits the line, so SECRET_KEY = "a=b" gives the value a=b once
        // blanks and quotes are removed.
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        if (std::find(std::begin(allowed), std::end(allowed), name) == std::end(allowed)) continue;
        // The length test keeps a value that is one lone quote mark from being treated as a quoted
        // pair.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
            value = value.substr(1, value.size() - 2);
        // A variable that already exists wins, even an empty one. For the same reason the first of
        // two lines with the same name counts.
        if (!env_set(name.c_str())) ::setenv(name.c_str(), value.c_str(), 0);
    }
}

// The older folder is used only while the current one does not exist; nothing is created or moved
// here.
fs::path app_appdata_dir() {
    fs::path root = appdata_root();
    fs::path current = root / "VELDORA";
    fs::path older = root / "MIRVANE";
    std::error_code ec;
    if (!fs::exists(current, ec) && fs::exists(older, ec)) return older;
    return current;
}

fs::path default_data_home() {
    fs::path cur = app_appdata_dir();
    fs::path earliest = home_dir() / "Documents" / "PelvaroApp";
    std::error_code ec;
    // Reached only when neither per-user folder exists, since app_appdata_dir would have returned
    // the older one if it were there.
    if (!fs::exists(cur, ec) && fs::exists(earliest, ec)) return earliest;
    return cur;
}

fs::path log_dir() { return app_appdata_dir() / "Logs"; }

bool https_or_local(const std::string& address) {
    std::string a = trim(address);
    auto pos = a.find("://");
    if (pos == std::string::npos) return false;
    std::string scheme = lower(a.substr(0, pos));
    if (scheme == "https") return a.size() > pos + 3;
    if (scheme != "http") return false;
    std::string rest = a.substr(pos + 3);
    auto end = rest.find_first_of("/?#");
    std::string hostport = rest.substr(0, end);
    // The host follows the last "@", so "localhost@other" is judged by "other".
    auto at = hostport.rfind('@');
    if (at != std::string::npos) hostport = hostport.substr(at + 1);
    std::string host;
    // An IPv6 host contains colons itself: cutting "[::1]:5000" at the first colon would leave
    // only "[", so the text between the brackets is taken.
    if (!hostport.empty() && hostport[0] == '[') {
        auto close = hostport.find(']');
        if (close == std::string::npos) return false;
        host = hostport.substr(1, close - 1);
    } else {
        host = hostport.substr(0, hostport.find(':'));
    }
    host = lower(host);
    return host == "localhost" || host == "127.0.0.1" || host == "::1";
}

// Address and token are chosen separately, each from the environment, then the override file, then
// the build, so the two may come from different sources.
std::pair<std::string, std::string> load_cloud_settings(const fs::path& override_file) {
    std::string o_url, o_token;
    try {
        std::error_code ec;
        if (fs::exists(override_file, ec)) {
            auto j = nlohmann::json::parse(read_file(override_file));
            if (j.is_object()) {
                if (j.contains("url") && j["url"].is_string()) o_url = j["url"].get<std::string>();
                if (j.contains("token") && j["token"].is_string()) o_token = j["token"].get<std::string>();
            }
        }
    } catch (...) {
        // An unreadable override counts as empty.
    }
    std::string url = trim(env("CLOUD_SERVER_URL"));
    if (url.empty()) url = trim(o_url);
    if (url.empty()) url = build_info::cloud_url;
    std::string token = trim(env("CLOUD_APP_TOKEN"));
    if (token.empty()) token = trim(o_token);
    if (token.empty()) token = build_info::cloud_token;
    // Checked after the choice, so a refused address from the environment falls back to the
    // built-in one and not to the override file.
    if (!https_or_local(url)) url = build_info::cloud_url;
    return {rstrip_slashes(trim(url)), token};
}

std::string load_or_create_local_secret_key(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // Made only where no key is (create_file_durably never replaces a file),
    // so two starts never write two keys, and a crash never leaves an empty
    // or half-written key file.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::error_code ec;
        if (fs::exists(path, ec)) {
            std::string key = trim(read_file(path));
            // An empty key file stops the start instead of being overwritten with a new key.
            if (key.empty()) throw ConfigError("The local secret key file is empty: " + path.string());
            return key;
        }
        std::string key = random_hex(32);
        bool made = false;
        try {
            made = create_file_durably(path, key);
        } catch (const std::exception&) {
            throw ConfigError("Cannot create the local secret key file: " + path.string());
        }
        // False means that a file appeared between the check and the creation; the second pass
        // then reads it.
        if (made) return key;
        // Another start made its key first: read that one.
    }
    throw ConfigError("Cannot create the local secret key file: " + path.string());
}

// The link names the running program itself, so the result does not depend on the current folder
// unless the link cannot be read.
fs::path executable_dir() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    return p.parent_path();
}

fs::path resource_dir(const fs::path& app_dir) {
    std::string e = env("RESOURCE_DIR");
    if (!e.empty()) return fs::path(e);
    std::error_code ec;
    // Both folders must be present for a candidate to count. For a program in /opt/x/bin the
    // second candidate is /opt/x/share/veldora, with the ".." resolved in the returned path.
    for (fs::path cand : {app_dir, app_dir / ".." / "share" / "veldora"})
        if (fs::exists(cand / "templates", ec) && fs::exists(cand / "translations", ec)) return fs::weakly_canonical(cand);
    // Running from the build tree: the source folder holds the data files.
    return fs::path(build_info::source_dir);
}

Config load_config(const fs::path& app_dir) {
    load_local_settings(app_dir / ".env");
    Config c;
    c.APP_DIR = app_dir;
    c.RESOURCE_DIR = resource_dir(app_dir);
    c.DATA_HOME = default_data_home();
    c.DATA_LOCATION_FILE = c.DATA_HOME / "data-location.json";
    c.DATA_DIR = data_dir_from(c.DATA_HOME, c.DATA_DIR_ENV_OVERRIDE);
    // Tested after `.env` has been loaded, so a DATABASE_URL written there is refused as well.
    if (!env("DATABASE_URL").empty())
        throw ConfigError("This offline desktop build uses SQLite; remove DATABASE_URL.");
    std::string sk = env("SECRET_KEY");
    // With SECRET_KEY set, the key file is neither read nor made. Otherwise this step also creates
    // the data folder, as the parent of the key file.
    c.SECRET_KEY = !sk.empty() ? sk : load_or_create_local_secret_key(c.DATA_DIR / "secret.key");
    c.DATABASE_URL = "";
    c.DATABASE = c.DATA_DIR / "billing.db";
    // Backups lie beside the data folder and move with it, while bills stay in the data home: data
    // in /mnt/d/Data puts backups in /mnt/d/Backups.
    c.BACKUP_DIR = c.DATA_DIR.parent_path() / "Backups";
    c.BILLS_DIR = c.DATA_HOME / "Bills";
    c.LEGACY_DATABASE = c.DATA_DIR_ENV_OVERRIDE ? fs::path() : app_dir / "instance" / "billing.db";
    c.WEBVIEW_STORAGE_DIR = c.DATA_DIR / "webview";
    c.LOG_DIR = app_appdata_dir() / "Logs";
    c.LOG_FILE = c.LOG_DIR / "app.log";
    c.PDF_FOLDER = c.DATA_DIR / "pdfs";
    c.LOCATION_DATA = c.RESOURCE_DIR / "static" / "data" / "countries-states-cities.json.gz";
    c.CLOUD_OVERRIDE_FILE = c.DATA_DIR / "cloud-override.json";
    auto [url, token] = load_cloud_settings(c.CLOUD_OVERRIDE_FILE);
    c.CLOUD_SERVER_URL = url;
    c.CLOUD_APP_TOKEN = token;
    std::string pub = env("APP_PUBLIC_URL");
    if (pub.empty()) pub = env("RENDER_EXTERNAL_URL");
    c.APP_PUBLIC_URL = rstrip_slashes(pub);
    c.EMAIL_LOGO_URL = trim(env("EMAIL_LOGO_URL"));
    // Only the word "true", in upper or lower case, turns this on; "1" does not.
    c.SESSION_COOKIE_SECURE = lower(env("RENDER")) == "true";
    return c;
}

}  // namespace vl
