// The connections that can file returns, by the provider key of the company's
// connection settings. The test portal (`mock`) is built in; another
// connection is added with `add_filer` before the server starts (the test
// suite adds a fake one that reaches the live-mode paths).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "gst/filing/provider_seam.h"

namespace vl::web {
class App;
}

namespace vl::gst::filing {

using FilerFactory = std::function<std::unique_ptr<ReturnFiler>(const web::App&, const nlohmann::json& settings)>;

// The connection for the settings' `provider`. A key that is not built in
// raises GspError (no code) "The <name> connection is not added to the app
// yet. Choose another GSP in Settings.", with the planned GSP's display name,
// else the key, else "this GSP".
std::unique_ptr<ReturnFiler> make_provider(const web::App& app, const nlohmann::json& settings);

// Registers a connection under `key`. Not thread-safe: call before serving.
void add_filer(const std::string& key, FilerFactory factory);
void remove_filer(const std::string& key);

}  // namespace vl::gst::filing
