// The one record of settings and paths, worked out once at start-up.
//
// `load_config()` resolves the `.env` file, the per-user and data folders, the
// local secret key and the cloud settings. A refused configuration throws
// `ConfigError` with the sentence the start-up failure box shows.
#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vl {

namespace fs = std::filesystem;

class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DocTheme {
    std::string key, name, main, soft, accent;
};

struct UiTheme {
    std::string key, name, sidebar, button, dashboard, accent;
};

struct Currency {
    std::string code, symbol;
};

struct Config {
    std::string SECRET_KEY;
    std::string DATABASE_URL;  // always empty: another engine is refused
    fs::path DATA_DIR;
    fs::path DATA_HOME;
    fs::path DATA_LOCATION_FILE;
    bool DATA_DIR_ENV_OVERRIDE = false;
    fs::path DATABASE;
    fs::path BACKUP_DIR;
    fs::path BILLS_DIR;
    fs::path LEGACY_DATABASE;  // empty when none
    fs::path WEBVIEW_STORAGE_DIR;
    fs::path RESOURCE_DIR;
    fs::path LOG_DIR;
    fs::path LOG_FILE;
    fs::path APP_DIR;
    fs::path PDF_FOLDER;
    fs::path LOCATION_DATA;
    std::string CLOUD_SERVER_URL;
    std::string CLOUD_APP_TOKEN;  // never logged or shown
    fs::path CLOUD_OVERRIDE_FILE;
    std::string APP_PUBLIC_URL;
    std::string EMAIL_LOGO_URL;
    std::string EMAIL_BRAND_COLOR = "#2b3a67";
    bool SESSION_COOKIE_SECURE = false;
    std::string DEFAULT_UI_THEME = "navy";
};

// Fixed tables.
const std::vector<DocTheme>& doc_themes();     // THEMES, in table order
const DocTheme& doc_theme(const std::string& key);  // indigo for unknown keys
const std::vector<UiTheme>& ui_themes();       // UI_THEMES
const std::vector<Currency>& currencies();     // CURRENCIES, in order
std::string currency_symbol(const std::string& code);  // empty for unknown codes

// The maker's web addresses (settings of the build).
struct SiteAddress {
    std::string SITE, FALLBACK_SITE, SUPPORT_EMAIL;
    std::vector<std::string> TRUSTED_PREFIXES;
};
const SiteAddress& site_address();

// Resolves the configuration. `app_dir` is the program's folder (where `.env` lives).
// Throws ConfigError (or the filesystem error's text) on a refused configuration.
Config load_config(const fs::path& app_dir);

// Step by step, for callers that need one piece.
void load_local_settings(const fs::path& env_file);        // `.env` into the environment
fs::path app_appdata_dir();                                 // VELDORA (or MIRVANE) in the root
fs::path default_data_home();                               // DATA_HOME
fs::path log_dir();                                         // works without the configuration
std::pair<std::string, std::string> load_cloud_settings(const fs::path& override_file);
std::string load_or_create_local_secret_key(const fs::path& path);
bool https_or_local(const std::string& address);
fs::path resource_dir(const fs::path& app_dir);
fs::path executable_dir();

// Program version ("1.0.0") from the build.
const char* app_version();

}  // namespace vl
