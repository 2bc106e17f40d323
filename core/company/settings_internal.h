// Pieces of the settings page shared by its files.
#pragma once

#include <filesystem>
#include <string>

#include "core/numbering/numbering.h"
#include "core/web/app.h"

namespace vl::settings_page {

// POST /settings: checks, stores images, saves in one transaction. A next
// number is stored only when it differs from the one the series' scope gives.
web::Response save_settings(web::Request& req, const bill_numbers::Scopes& scopes);

// Writes `bytes` as a new file "<prefix><16 hex>.png" in `folder` (made when
// missing), never replacing an existing file. Returns the bare file name.
// Throws std::filesystem::filesystem_error or std::runtime_error.
std::string store_new_png(const std::filesystem::path& folder, const std::string& prefix, const std::string& bytes);

inline constexpr const char* kLogoFolder = "company_logos";
inline constexpr const char* kSignFolder = "company_signatures";

}  // namespace vl::settings_page
