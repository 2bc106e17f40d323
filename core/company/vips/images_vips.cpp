// The picture module: every decode and encode of an uploaded picture, built
// as veldora-images.so and loaded by core/company/images.cpp on the first
// picture a run handles. libvips and its seventy-odd libraries are mapped
// then, never at start. Nothing of the program is linked in: the module
// answers through the plain types of images_kit.h.
#include "core/company/images.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>
#include <vips/vips8>

#include "core/company/images_kit.h"

namespace vl::images {

namespace fs = std::filesystem;

namespace impl {

using vips::VImage;

std::string clean_upload(const fs::path& file);

namespace {

void init_vips() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = vips_init("veldora") == 0;
        if (ok) {
            // Images are built from request buffers that die with the request:
            // the operation cache must not keep them.
            vips_cache_set_max(0);
            vips_concurrency_set(2);
        }
    });
    if (!ok) throw std::runtime_error("The image library could not be started.");
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("The uploaded file could not be read.");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The loader's short name from the buffer's magic bytes:
// "VipsForeignLoadPngBuffer" (or "pngload_buffer") -> "png".
std::string sniff(const std::string& bytes) {
    const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
    if (!loader) {
        vips_error_clear();
        return {};
    }
    std::string name = loader;
    if (name.rfind("VipsForeignLoad", 0) == 0) name = name.substr(15);
    for (const char* suffix : {"Buffer", "Source", "load_buffer", "load_source"})
        if (auto p = name.rfind(suffix); p != std::string::npos && p + std::strlen(suffix) == name.size())
            name = name.substr(0, p);
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return name;
}

std::optional<Header> header_of(const std::string& bytes) {
    std::string format = sniff(bytes);
    if (format.empty()) return std::nullopt;
    try {
        // Reads the header only: pixels are decoded when first asked for.
        VImage im = VImage::new_from_buffer(bytes, "", VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        Header h;
        h.format = format;
        h.width = im.width();
        h.height = im.height();
        h.bands = im.bands();
        h.alpha = im.has_alpha();
        return h;
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

// The whole picture decoded into memory; a truncated or corrupt file fails here.
VImage decode(const std::string& bytes) {
    VImage im = VImage::new_from_buffer(
        bytes, "", VImage::option()->set("access", VIPS_ACCESS_RANDOM)->set("fail_on", VIPS_FAIL_ON_ERROR));
    return im.copy_memory();
}

// 8-bit sRGB with three bands, or four when the picture has an alpha channel.
VImage to_srgb8(VImage im) {
    bool alpha = im.has_alpha();
    if (im.interpretation() != VIPS_INTERPRETATION_sRGB) im = im.colourspace(VIPS_INTERPRETATION_sRGB);
    if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
    int want = alpha ? 4 : 3;
    if (im.bands() > want) im = im.extract_band(0, VImage::option()->set("n", want));
    return im;
}

// Shrinks to fit within `side` x `side`, keeping the proportions; never enlarges.
VImage fit_within(VImage im, int side) {
    int w = im.width(), h = im.height();
    if (w <= side && h <= side) return im;
    double scale = std::min(double(side) / w, double(side) / h);
    int tw = std::max(1, int(std::lround(w * scale)));
    int th = std::max(1, int(std::lround(h * scale)));
    bool alpha = im.has_alpha();
    if (alpha) im = im.premultiply();
    im = im.resize(double(tw) / w, VImage::option()->set("vscale", double(th) / h));
    if (alpha) im = im.unpremultiply();
    if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
    // Rounding inside the resampler may leave a pixel more or less.
    if (im.width() != tw || im.height() != th) {
        im = im.embed(0, 0, std::max(tw, im.width()), std::max(th, im.height()),
                      VImage::option()->set("extend", VIPS_EXTEND_COPY));
        im = im.crop(0, 0, tw, th);
    }
    return im;
}

std::string png_bytes(const VImage& im) {
    void* buf = nullptr;
    size_t size = 0;
    im.write_to_buffer(".png", &buf, &size, VImage::option()->set("compression", 9));
    std::string out(static_cast<const char*>(buf), size);
    g_free(buf);
    return out;
}

}  // namespace

std::optional<Header> read_header(const fs::path& file) {
    init_vips();
    return header_of(read_file(file));
}

std::string prepare_logo(const fs::path& file) {
    init_vips();
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    if (ec) throw ImageRefused("The uploaded company logo is not a valid image.");
    if (size > LOGO_MAX_BYTES) throw ImageRefused("Company logos must be no larger than 2 MB.");
    std::string bytes = read_file(file);
    auto h = header_of(bytes);
    if (!h) throw ImageRefused("The uploaded company logo is not a valid image.");
    if (h->format != "png" && h->format != "jpeg" && h->format != "webp")
        throw ImageRefused("Upload a PNG, JPEG, or WebP company logo.");
    if (h->width > LOGO_MAX_SIDE || h->height > LOGO_MAX_SIDE)
        throw ImageRefused("Company logo dimensions must be no larger than 5000 by 5000 pixels.");
    if (int64_t(h->width) * h->height > MAX_PIXELS)
        throw ImageRefused("The uploaded company logo is not a valid image.");
    try {
        VImage im = to_srgb8(decode(bytes));
        return png_bytes(fit_within(im, LOGO_FIT));
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ImageRefused("The uploaded company logo is not a valid image.");
    }
}

std::string prepare_sign_image(const fs::path& file, const std::string& label) {
    init_vips();
    const std::string invalid = "The uploaded " + label + " is not a valid PNG or JPG image.";
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    if (ec) throw ImageRefused(invalid);
    if (size > SIGN_MAX_BYTES) throw ImageRefused("The " + label + " image must be no larger than 5 MB.");
    std::string bytes = read_file(file);
    auto h = header_of(bytes);
    if (!h) throw ImageRefused(invalid);
    if (h->format != "png" && h->format != "jpeg")
        throw ImageRefused("Upload the " + label + " as a PNG or JPG image.");
    if (h->width > SIGN_MAX_SIDE || h->height > SIGN_MAX_SIDE)
        throw ImageRefused("The " + label + " image must be no larger than 6000 by 6000 pixels.");
    if (int64_t(h->width) * h->height > MAX_PIXELS) throw ImageRefused(invalid);
    try {
        decode(bytes);
    } catch (const vips::VError&) {
        vips_error_clear();
        throw ImageRefused(invalid);
    }
    try {
        return clean_upload(file);
    } catch (const ImageRefused&) {
        throw;
    } catch (const std::exception&) {
        vips_error_clear();
        throw ImageRefused(invalid);
    }
}

std::string clean_upload(const fs::path& file) {
    init_vips();
    std::string bytes = read_file(file);
    VImage im;
    try {
        im = decode(bytes).autorot();
        im = to_srgb8(im);
        im = fit_within(im, SIGN_FIT);
        if (!im.has_alpha()) im = im.bandjoin(255);
        VImage r = im[0], g = im[1], b = im[2], a = im[3];
        // Paper: every colour channel bright. Scanned paper is rarely pure white.
        constexpr double kPaper = 225;
        VImage paper = (r >= kPaper) & (g >= kPaper) & (b >= kPaper);
        a = paper.ifthenelse(0, a).cast(VIPS_FORMAT_UCHAR);
        im = im.extract_band(0, VImage::option()->set("n", 3))
                 .bandjoin(a)
                 .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
        im = im.copy_memory();

        // The box of the pixels left visible.
        VImage rows;
        VImage cols = (a > 0).project(&rows);
        int w = im.width(), h = im.height();
        std::vector<double> cv(static_cast<size_t>(w)), rv(static_cast<size_t>(h));
        VImage cd = cols.cast(VIPS_FORMAT_DOUBLE), rd = rows.cast(VIPS_FORMAT_DOUBLE);
        size_t n = 0;
        auto* cp = static_cast<double*>(cd.write_to_memory(&n));
        std::copy(cp, cp + w, cv.begin());
        g_free(cp);
        auto* rp = static_cast<double*>(rd.write_to_memory(&n));
        std::copy(rp, rp + h, rv.begin());
        g_free(rp);
        int left = 0, right = w - 1, top = 0, bottom = h - 1;
        while (left < w && cv[size_t(left)] == 0) ++left;
        if (left == w) throw ImageRefused("The image looks empty after removing its white background.");
        while (right > left && cv[size_t(right)] == 0) --right;
        while (top < h && rv[size_t(top)] == 0) ++top;
        while (bottom > top && rv[size_t(bottom)] == 0) --bottom;
        im = im.crop(left, top, right - left + 1, bottom - top + 1);
        return png_bytes(im);
    } catch (const vips::VError& e) {
        vips_error_clear();
        throw std::runtime_error(std::string("The image could not be read: ") + e.what());
    }
}

std::pair<int, int> png_size(const std::string& png) {
    init_vips();
    auto h = header_of(png);
    if (!h) throw std::runtime_error("Not a picture.");
    return {h->width, h->height};
}

}  // namespace impl

namespace {

// Runs `fn`, turning what it throws into the outcome the program rethrows.
template <class Fn>
kit::Outcome guarded(Fn fn) {
    kit::Outcome out;
    try {
        fn(out);
    } catch (const ImageRefused& e) {
        out = {kit::Outcome::Refused, e.what()};
    } catch (const std::exception& e) {
        out = {kit::Outcome::Failed, e.what()};
    } catch (...) {
        out = {kit::Outcome::Failed, "The picture could not be handled."};
    }
    return out;
}

const kit::Kit kKit{
    kit::kVersion,
    [](const fs::path& file, std::optional<Header>& header) {
        return guarded([&](kit::Outcome&) { header = impl::read_header(file); });
    },
    [](const fs::path& file) { return guarded([&](kit::Outcome& o) { o.text = impl::prepare_logo(file); }); },
    [](const fs::path& file, const std::string& label) {
        return guarded([&](kit::Outcome& o) { o.text = impl::prepare_sign_image(file, label); });
    },
    [](const fs::path& file) { return guarded([&](kit::Outcome& o) { o.text = impl::clean_upload(file); }); },
    [](const std::string& png, std::pair<int, int>& size) {
        return guarded([&](kit::Outcome&) { size = impl::png_size(png); });
    },
};

}  // namespace

}  // namespace vl::images

extern "C" __attribute__((visibility("default"))) const vl::images::kit::Kit* veldora_images_kit() {
    return &vl::images::kKit;
}
