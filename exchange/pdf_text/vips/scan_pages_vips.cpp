// The scan module: every page image text recognition reads, prepared with
// libvips (upright by its EXIF orientation, grey, scaled, contrast
// stretched) and saved as PNG. Built as veldora-scans.so and loaded by
// exchange/pdf_text/ocr.cpp on the first scanned file a run reads, so
// libvips and its libraries are mapped then, never at start. Nothing of the
// program is linked in: the module answers through scan_kit.h.
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "exchange/pdf_text/scan_kit.h"

namespace vl::filereader::scan_kit {

namespace {

struct PictureTooLarge {};

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("veldora")) throw std::runtime_error("libvips could not start");
    });
}

// Upright, 8-bit grey, scaled, contrast stretched (1% cut at each end).
vips::VImage prepare(vips::VImage img, Sizer sizer) {
    img = img.autorot();
    if (img.has_alpha()) img = img.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
    img = img.colourspace(VIPS_INTERPRETATION_B_W);
    if (img.bands() > 1) img = img.extract_band(0);
    img = img.cast(VIPS_FORMAT_UCHAR);
    auto [tw, th] = sizer(img.width(), img.height());
    if (tw != img.width() || th != img.height()) {
        img = img.resize(double(tw) / img.width(), vips::VImage::option()
                                                       ->set("vscale", double(th) / img.height())
                                                       ->set("kernel", VIPS_KERNEL_LANCZOS3));
        if (img.width() != tw || img.height() != th)
            img = img.embed(0, 0, tw, th, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
    }
    img = img.cast(VIPS_FORMAT_UCHAR);
    // Autocontrast: the darkest and lightest 1% of pixels are cut off.
    vips::VImage hist = img.hist_find();
    size_t size = 0;
    void* mem = hist.write_to_memory(&size);
    std::vector<uint32_t> counts(256, 0);
    std::memcpy(counts.data(), mem, std::min(size, counts.size() * sizeof(uint32_t)));
    g_free(mem);
    uint64_t total = 0;
    for (auto c : counts) total += c;
    uint64_t cut = total / 100;
    int lo = 0, hi = 255;
    for (uint64_t acc = 0; lo < 255; ++lo) {
        acc += counts[size_t(lo)];
        if (acc > cut) break;
    }
    for (uint64_t acc = 0; hi > 0; --hi) {
        acc += counts[size_t(hi)];
        if (acc > cut) break;
    }
    if (hi > lo) {
        double scale = 255.0 / (hi - lo);
        img = img.linear(scale, -lo * scale).cast(VIPS_FORMAT_UCHAR);
    }
    return img;
}

double pixels(const vips::VImage& img) { return double(img.width()) * double(img.height()); }

// Frame `page` of a picture, shrunk while it is decoded when it is larger
// than `max_pixels` and its format can do that cheaply: JPEG decodes at
// 1/2, 1/4 or 1/8 of its size, WebP at any scale. Only the header has been
// read when a picture is refused.
vips::VImage picture_frame(std::string_view data, int page, double max_pixels) {
    auto load = [&](vips::VOption* options) {
        if (page > 0) options = options->set("page", page);
        return vips::VImage::new_from_buffer(data.data(), data.size(), "", options);
    };
    vips::VImage frame = load(vips::VImage::option());
    const double whole = pixels(frame);
    if (whole <= max_pixels) return frame;
    const char* loader = vips_foreign_find_load_buffer(data.data(), data.size());
    const std::string_view name = loader ? loader : "";
    if (name == "VipsForeignLoadJpegBuffer") {
        for (int shrink : {2, 4, 8}) {
            const double w = std::ceil(double(frame.width()) / shrink), h = std::ceil(double(frame.height()) / shrink);
            if (w * h <= max_pixels) return load(vips::VImage::option()->set("shrink", shrink));
        }
    } else if (name == "VipsForeignLoadWebpBuffer") {
        return load(vips::VImage::option()->set("scale", 0.99 * std::sqrt(max_pixels / whole)));
    }
    throw PictureTooLarge{};
}

template <class F>
Outcome guarded(F&& f) {
    Outcome out;
    try {
        init_vips();
        f();
    } catch (const PictureTooLarge&) {
        out = {Outcome::TooLarge, {}};
    } catch (const std::exception& e) {
        out = {Outcome::Failed, e.what()};
    } catch (...) {
        out = {Outcome::Failed, "the page image could not be made"};
    }
    return out;
}

const Kit kKit{
    kVersion,
    [](std::string_view data, int page, double max_pixels, Sizer sizer, const std::filesystem::path& file,
       int& pages) {
        return guarded([&] {
            if (page == 0) {
                vips::VImage first = vips::VImage::new_from_buffer(data.data(), data.size(), "");
                pages = 1;
                if (vips_image_get_typeof(first.get_image(), "n-pages")) pages = std::max(1, first.get_int("n-pages"));
            }
            vips::VImage frame = picture_frame(data, page, max_pixels);
            if (pixels(frame) > max_pixels) throw PictureTooLarge{};
            // Decoded here, so a damaged picture fails now.
            prepare(frame, sizer).copy_memory().pngsave(file.c_str());
        });
    },
    [](const unsigned char* grey, int width, int height, Sizer sizer, const std::filesystem::path& file) {
        return guarded([&] {
            vips::VImage img = vips::VImage::new_from_memory(const_cast<unsigned char*>(grey),
                                                             size_t(width) * size_t(height), width, height, 1,
                                                             VIPS_FORMAT_UCHAR);
            prepare(img, sizer).copy_memory().pngsave(file.c_str());
        });
    },
};

}  // namespace

}  // namespace vl::filereader::scan_kit

extern "C" __attribute__((visibility("default"))) const vl::filereader::scan_kit::Kit* veldora_scans_kit() {
    return &vl::filereader::scan_kit::kKit;
}
