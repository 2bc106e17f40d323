// The program's side of the picture module: loads veldora-images.so once,
// on the first call, and turns its outcomes back into the exceptions
// images.h promises.
#include "core/company/images.h"

#include <mutex>
#include <stdexcept>

#include "core/base/module.h"
#include "core/company/images_kit.h"

namespace vl::images {

namespace {

const kit::Kit& the_kit() {
    static std::once_flag once;
    static const kit::Kit* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<kit::EntryPoint>(open_module_entry(kit::kModuleFile, kit::kEntryPoint, problem));
        if (!entry) return;
        const kit::Kit* k = entry();
        if (!k || k->version != kit::kVersion) {
            problem = "it belongs to another build of the program";
            return;  // left loaded: the image library is never unloaded
        }
        loaded = k;
    });
    if (!loaded)
        throw std::runtime_error(std::string("The picture part of the program (") + kit::kModuleFile +
                                 ") could not be loaded: " + problem);
    return *loaded;
}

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
