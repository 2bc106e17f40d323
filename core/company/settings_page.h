// The company's settings page: the business profile every bill prints, the PDF
// colour, texts, watermark and branding, the numbering of the three bill
// series, the logo and the signature and seal images, putting a section back
// to its defaults and the test e-mail. Forms of other parts (backups, the data
// folder, the cloud link, the password change) sit on the same page and come
// back to it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/numbering/numbering.h"
#include "core/web/app.h"

namespace vl::settings_page {

// company, billing, gst, security, backup, data, updates.
const std::vector<std::string>& sections();
// The section when it is one of sections(), else "company".
std::string section_or_default(const std::string& section);

// Routes: /settings, /settings/reset/<section>, /settings/cloud/test-email,
// /settings/company-logo, /settings/sign-image/<kind>. The numbering section
// shows and moves each series' next number, checked against the documents
// through `scopes` (the stores that own them sit above this room and hand
// them in).
void register_settings_routes(web::App& app, const bill_numbers::Scopes& scopes);

// The full path of a stored logo name in company_logos of the current data
// folder; none for a name with a folder part or not ending ".png".
std::optional<std::filesystem::path> company_logo_path(const web::App& app, const std::string& name);
// The same for a signature or seal name in company_signatures.
std::optional<std::filesystem::path> sign_image_path(const web::App& app, const std::string& name);

// The data folder of this moment (it moves with the data-folder move).
std::filesystem::path data_dir(const web::App& app);

}  // namespace vl::settings_page
