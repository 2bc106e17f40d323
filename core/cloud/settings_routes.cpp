/*
 * Lets the cloud link be changed while the program runs, keeping three places in step: the
 * override file, the loaded `Config` and the cloud client's slot. A save or reset changes the file
 * first, then `apply_link` reloads the link into the other two under the settings mutex. The
 * connection test reads only the slot. Both actions answer with a flash message and a redirect to
 * the settings page.
 */
#include "core/cloud/settings_routes.h"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <shared_mutex>
#include <sstream>

#include "core/cloud/client.h"
#include "core/base/config.h"
#include "core/base/durable_file.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/base/log.h"
#include "core/site/form_guard.h"
#include "core/web/app.h"
#include "core/web/forms.h"
#include "core/web/util.h"

namespace vl {

namespace {

web::Response save_cloud_override(web::Request& req);
web::Response test_cloud_connection(web::Request& req);

}  // namespace

void register_cloud_settings_routes(web::App& app) {
    // The link is the whole installation's: the server receives passwords and
    // supplies password hashes.
    app.post("/settings/cloud", "save_cloud_override",
             web::InstallAdmin.refused_with(kCloudLinkAdminOnly).main_pc_only(), save_cloud_override);
    app.post("/settings/cloud/test", "test_cloud_connection", web::Admin, test_cloud_connection);

    // A shared lock is enough to read the configuration. It stays held until the slot is set, so a
    // concurrent `apply_link` cannot have its newer link overwritten by this older one.
    std::shared_lock lock(app.settings().mutex);
    cloud::set_current_link(cloud::link_from(app.settings().config));
}

namespace {

web::Response back_to_settings(web::Request& req) {
    try {
        return web::redirect_to(req, "settings");
    } catch (const std::invalid_argument&) {
        return web::redirect("/settings");  // the settings page is registered later, or not at all
    }
}

// Gives empty text when the file is missing, is not valid JSON, is not an object or has no text
// under "token". The type checks come before `get`, and parse errors end in the catch.
std::string stored_token(const std::filesystem::path& file) {
    try {
        std::ifstream in(file, std::ios::binary);
        if (!in) return {};
        std::ostringstream ss;
        ss << in.rdbuf();
        auto j = nlohmann::json::parse(ss.str());
        if (j.is_object() && j.contains("token") && j["token"].is_string()) return j["token"].get<std::string>();
    } catch (const std::exception&) {
        // An unreadable file keeps no token.
    }
    return {};
}

// The token is a secret: the file is private to the user and replaced whole,
// so a crash never leaves half a link.
void write_override(const std::filesystem::path& file, const std::string& url, const std::string& token) {
    write_file_durably(file, cloud::spaced_json_text(nlohmann::ordered_json{{"url", url}, {"token", token}}));
}

// The environment still wins over the file, exactly as at start-up.
void apply_link(web::App& app) {
    // Reading the file, updating the configuration and setting the slot happen under one exclusive
    // lock, so two saves at once cannot leave the configuration and the slot with different pairs.
    // The mutex is not recursive: callers must not hold it.
    std::unique_lock lock(app.settings().mutex);
    Config& cfg = app.settings().config;
    auto [url, token] = load_cloud_settings(cfg.CLOUD_OVERRIDE_FILE);
    cfg.CLOUD_SERVER_URL = url;
    cfg.CLOUD_APP_TOKEN = token;
    cloud::set_current_link({url, token});
}

web::Response save_cloud_override(web::Request& req) {
    int64_t user_id = session_user_id(req);

    std::filesystem::path file;
    {
        // The path is copied and the lock dropped at the end of this block, because `apply_link`
        // takes the same mutex exclusively and would deadlock otherwise.
        std::shared_lock lock(req.app().settings().mutex);
        file = req.app().settings().config.CLOUD_OVERRIDE_FILE;
    }
    // Any text in "reset" wins over the address and token fields, which are then not read.
    if (!req.form("reset").empty()) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
        apply_link(req.app());
        log::info("cloud", "Cloud server link reset to the built-in one by user " + std::to_string(user_id));
        web::flash(req, "Using the built-in server link again.", "ok");
        return back_to_settings(req);
    }

    // A `Link` address carries no trailing slash, since request paths such as "/send-email" bring
    // their own.
    std::string url = web::trim(req.form("cloud_url"));
    while (!url.empty() && url.back() == '/') url.pop_back();
    if (!web::https_origin(url)) {
        web::flash(req, "Enter a valid https:// server address.", "error");
        return back_to_settings(req);
    }
    std::string token = web::trim(req.form("cloud_token"));
    if (!token.empty() && !web::word_of(token, 8, 200, "_.-")) {
        web::flash(req, "The app token has invalid characters.", "error");
        return back_to_settings(req);
    }
    // An empty token field means "keep the one in the file". The flag is taken before `token` is
    // overwritten, as the log line below still needs to know which case it was.
    bool kept_token = token.empty();
    if (kept_token) token = stored_token(file);

    // The order matters: `apply_link` takes its values from the file, not from this form, so the
    // file must be written first.
    write_override(file, url, token);
    apply_link(req.app());
    log::info("cloud", "Cloud server link set to " + url + (kept_token ? " (token kept)" : " (new token)") +
                           " by user " + std::to_string(user_id));
    web::flash(req, "Server link saved. Use \"Test connection\" to check it.", "ok");
    return back_to_settings(req);
}

web::Response test_cloud_connection(web::Request& req) {
    // One copy serves both calls below, so a save made during the test cannot mix two links.
    cloud::Link link = cloud::current_link();
    if (!cloud::configured(link)) {
        web::flash(req, "No app token is configured in this build.", "error");
        return back_to_settings(req);
    }
    try {
        // The health call sends no token, so it tests the address alone before the token is tried.
        // A wrong answer is thrown as a `CloudError` with status 0 to share the general error
        // message below.
        if (!cloud::health(link, 60)) throw cloud::CloudError("the /health link did not answer OK", 0);
        cloud::token_check(link, 60);
        web::flash(req, "Connection OK: the server is reachable and the app token is accepted.", "ok");
    } catch (const cloud::CloudOffline&) {
        web::flash(req, "Cannot reach the cloud server (no internet, or the server is waking up - try again).", "error");
    } catch (const cloud::CloudError& e) {
        // Only 401 is reported as a rejected token; a 403, for example, shows the server's text,
        // clipped to keep the message short.
        if (e.status == 401) web::flash(req, "The server rejected the app token.", "error");
        else web::flash(req, std::string("The server returned an error: ") + text::clip(e.what(), 160), "error");
    }
    return back_to_settings(req);
}

}  // namespace

}  // namespace vl
