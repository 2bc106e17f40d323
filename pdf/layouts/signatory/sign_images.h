// The company's seal and signature pictures in the signatory box of a bill.
//
// The settings page stores each picture as a cleaned PNG in the folder
// company_signatures of the data folder and keeps its bare file name in the
// company's signature_filename or seal_filename. Here they are found again,
// fitted into their boxes and set side by side, seal first, for the kit's
// signatory gap (pdf/kit.h signatory_images, which every layout with a
// signatory box calls).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/kit.h"

namespace vl::web {
class App;
}

namespace vl::pdf::sign_images {

namespace fs = std::filesystem;

inline constexpr const char* FOLDER = "company_signatures";
// The row of pictures in a signatory box, and the box each picture is scaled into.
inline constexpr double ROW_HEIGHT = 17 * MM;
inline constexpr double SEAL_MAX_W = 18 * MM, SEAL_MAX_H = 17 * MM;
inline constexpr double SIGNATURE_MAX_W = 42 * MM, SIGNATURE_MAX_H = 15 * MM;
inline constexpr double GAP = 3 * MM;

// The full path of a stored picture, or none when the name is empty, holds a
// folder part or does not end in ".png".
std::optional<fs::path> image_path(const fs::path& data_dir, std::string_view filename);

// The company's picture of `kind` ("signature" or "seal") when there is a
// company, the kind's file name passes image_path and the file exists.
std::optional<fs::path> company_file(const fs::path& data_dir, const records::Company* company,
                                     std::string_view kind);

// Seal then signature, each fitted into its box (one pixel counts as one
// point; small pictures are enlarged), 3 mm apart, all shrunk by one factor
// when wider together than `max_width`; a one-row table ROW_HEIGHT high placed
// with `align`. Nullptr when `include` is false or no picture can be read.
FlowablePtr signatory_images(const fs::path& data_dir, const records::Company* company, bool include,
                             double max_width, layout::Align align = layout::Align::Left);

// Installs the pictures as the kit's source. The data folder is the one of
// the application answering the current request (or running the current
// job); outside any context, that of `app` at the time of the call.
void register_sign_images(web::App& app);

}  // namespace vl::pdf::sign_images
