// The program's side of the picture module: loads veldora-images.so once,
// on the first call, and turns its outcomes back into the exceptions
// images.h promises.
#include "core/company/images.h"

#include <stdexcept>

#include "core/base/module.h"
#include "core/company/images_kit.h"

namespace vl::images {

namespace {

const kit::Kit& the_kit() { return module_kit<kit::Kit>(kit::kModuleFile, kit::kEntryPoint, kit::kVersion, "picture"); }

const std::string& checked(const kit::Outcome& o) {
    if (o.kind == kit::Outcome::Refused) throw ImageRefused(o.text);
    if (o.kind == kit::Outcome::Failed) throw std::runtime_error(o.text);
    return o.text;
}

}  // namespace

std::optional<Header> read_header(const std::filesystem::path& file) {
    std::optional<Header> header;
    checked(the_kit().read_header(file, header));
    return header;
}

std::string prepare_logo(const std::filesystem::path& file) { return checked(the_kit().prepare_logo(file)); }

std::string prepare_sign_image(const std::filesystem::path& file, const std::string& label) {
    return checked(the_kit().prepare_sign_image(file, label));
}

std::string clean_upload(const std::filesystem::path& file) { return checked(the_kit().clean_upload(file)); }

std::pair<int, int> png_size(const std::string& png_bytes) {
    std::pair<int, int> size;
    checked(the_kit().png_size(png_bytes, size));
    return size;
}

}  // namespace vl::images
