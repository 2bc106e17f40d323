// The two actions of the settings page that point the program at another cloud
// server (address and application token) and test the connection.
#pragma once

#include <cstdint>
#include <string>

namespace vl::web {
class App;
}

namespace vl {

// Registers POST /settings/cloud (save_cloud_override) and POST
// /settings/cloud/test (test_cloud_connection), and puts the configured link
// into the cloud client (cloud::set_current_link) so every part uses it.
void register_cloud_settings_routes(web::App& app);

// The refusal of save_cloud_override (declared web::InstallAdmin) to
// everyone but the installation's first account.
inline constexpr const char* kCloudLinkAdminOnly =
    "Only the administrator of this installation (the first account made on it) can change the cloud server link.";

}  // namespace vl
