// The seam between text recognition (exchange/pdf_text/ocr.cpp) and the scan
// module (veldora-scans.so, exchange/pdf_text/vips), which prepares the page
// images the recogniser reads. The module holds libvips, whose dependencies
// are a fifth of the shared libraries the program would otherwise map at
// every start; ocr.cpp loads it on the first scanned file a run reads. Only
// plain types cross: each call's outcome says whether it worked, the picture
// was too large, or it failed (with a detail for the log).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace vl::filereader::scan_kit {

struct Outcome {
    enum Kind { Done, TooLarge, Failed };
    Kind kind = Done;
    std::string detail;  // Failed: what went wrong
};

// The size a page is scaled to for the recogniser (prepared_size).
using Sizer = std::pair<int, int> (*)(int width, int height);

struct Kit {
    int version;
    // Frame `page` of the picture `data`, decoded (shrunk while it is decoded
    // where its format allows, when it has more than `max_pixels`), prepared
    // and saved as the PNG file `file`; `pages` gets the picture's number of
    // frames. TooLarge when it has more than `max_pixels` all the same.
    Outcome (*picture_page)(std::string_view data, int page, double max_pixels, Sizer sizer,
                            const std::filesystem::path& file, int& pages);
    // A rendered grey page (`width` x `height` bytes, rows one after another)
    // prepared and saved as the PNG file `file`.
    Outcome (*grey_page)(const unsigned char* pixels, int width, int height, Sizer sizer,
                         const std::filesystem::path& file);
};

inline constexpr int kVersion = 1;
inline constexpr const char* kModuleFile = "veldora-scans.so";
inline constexpr const char* kEntryPoint = "veldora_scans_kit";
using EntryPoint = const Kit* (*)();

}  // namespace vl::filereader::scan_kit
