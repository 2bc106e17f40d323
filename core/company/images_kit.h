// The seam between the program and the picture module (veldora-images.so,
// core/company/vips). The module holds libvips, whose dependencies are most
// of the shared libraries the program would otherwise map at every start;
// core/company/images.cpp loads it on the first picture. Only plain types
// cross: each call's outcome says whether it worked, was refused (with the
// sentence for the person) or failed.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/company/images.h"

namespace vl::images::kit {

struct Outcome {
    enum Kind { Done, Refused, Failed };
    Kind kind = Done;
    std::string text;  // Done: the PNG bytes (where the call makes some); otherwise the sentence
};

struct Kit {
    int version;
    Outcome (*read_header)(const std::filesystem::path& file, std::optional<Header>& header);
    Outcome (*prepare_logo)(const std::filesystem::path& file);
    Outcome (*prepare_sign_image)(const std::filesystem::path& file, const std::string& label);
    Outcome (*clean_upload)(const std::filesystem::path& file);
    Outcome (*png_size)(const std::string& png_bytes, std::pair<int, int>& size);
};

inline constexpr int kVersion = 1;
inline constexpr const char* kModuleFile = "veldora-images.so";
inline constexpr const char* kEntryPoint = "veldora_images_kit";
using EntryPoint = const Kit* (*)();

}  // namespace vl::images::kit
