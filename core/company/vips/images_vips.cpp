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
#include <memory>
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

// Declared ahead because prepare_sign_image calls it before its definition.
std::string clean_upload(const fs::path& file);

namespace {

// Each entry point in impl calls this first. The start is tried once, even with several threads
// arriving together, and a failure is remembered: later calls throw again without another attempt.
void init_vips() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        ok = vips_init("veldora") == 0;
        if (ok) {
            // Images are built from request buffers that die with the request:
            // the operation cache must not keep them.
            vips_cache_set_max(0);
            // Limits libvips to two worker threads for each picture it computes.
            vips_concurrency_set(2);
        }
    });
    if (!ok) throw std::runtime_error("The image library could not be started.");
}

// Throws when the file cannot be opened. An empty file gives an empty string.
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
        // libvips gathers its error text in a shared buffer. Clearing it here, and in the catch
        // blocks below, keeps this failure out of the message of a later one.
        vips_error_clear();
        return {};
    }
    std::string name = loader;
    // 15 is the length of "VipsForeignLoad". The suffix loop then cuts "Buffer" from "PngBuffer",
    // or "load_buffer" from "pngload_buffer", and lower-casing makes both "png".
    if (name.rfind("VipsForeignLoad", 0) == 0) name = name.substr(15);
    for (const char* suffix : {"Buffer", "Source", "load_buffer", "load_source"})
        if (auto p = name.rfind(suffix); p != std::string::npos && p + std::strlen(suffix) == name.size())
            name = name.substr(0, p);
    for (char& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return name;
}

// None when no loader knows the bytes or the header cannot be read. The image refers to `bytes`
// without copying them, so only plain values leave this function.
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
    // Errors in the pixel data surface at copy_memory(), not at loading, so `bytes` must stay
    // alive until that call returns.
    VImage im = VImage::new_from_buffer(
        bytes, "", VImage::option()->set("access", VIPS_ACCESS_RANDOM)->set("fail_on", VIPS_FAIL_ON_ERROR));
    return im.copy_memory();
}

// 8-bit sRGB with three bands, or four when the picture has an alpha channel.
VImage to_srgb8(VImage im) {
    bool alpha = im.has_alpha();
    // The colour conversion has to come before the cast. It scales 16-bit samples down to 8 bits,
    // where a bare cast would clip values above 255 to 255. It also turns grey into three bands.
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
    // At least one pixel is kept on each side: 5000 x 2 fitted into 1000 has scale 0.2, which
    // would round the height 0.4 down to 0.
    int tw = std::max(1, int(std::lround(w * scale)));
    int th = std::max(1, int(std::lround(h * scale)));
    bool alpha = im.has_alpha();
    // Colours are weighted by their alpha while resampling; otherwise the hidden colour of
    // transparent pixels would bleed into the visible edges. Undoing this leaves float samples,
    // hence the cast back to 8 bits.
    if (alpha) im = im.premultiply();
    im = im.resize(double(tw) / w, VImage::option()->set("vscale", double(th) / h));
    if (alpha) im = im.unpremultiply();
    if (im.format() != VIPS_FORMAT_UCHAR) im = im.cast(VIPS_FORMAT_UCHAR);
    // Rounding inside the resampler may leave a pixel more or less.
    if (im.width() != tw || im.height() != th) {
        // A missing row or column is filled by repeating the edge, then the crop cuts any surplus,
        // so the result is exactly tw x th.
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
    // libvips allocated the buffer through GLib, so it is copied into the string and released with
    // g_free.
    g_free(buf);
    return out;
}

}  // namespace

std::optional<Header> read_header(const fs::path& file) {
    init_vips();
    return header_of(read_file(file));
}

// The checks run from cheap to costly: size on disk before reading, header before decoding. The
// result is a PNG whichever of the accepted formats came in.
std::string prepare_logo(const fs::path& file) {
    init_vips();
    std::error_code ec;
    uint64_t size = fs::file_size(file, ec);
    if (ec) throw ImageRefused("The uploaded company logo is not a valid image.");
    if (size > LOGO_MAX_BYTES) throw ImageRefused("Company logos must be no larger than 2 MB.");
    std::string bytes = read_file(file);
    auto h = header_of(bytes);
    if (!h) throw ImageRefused("The uploaded company logo is not a valid image.");
    // libvips can open many more formats than these, so the accepted ones are named here. The
    // format comes from the file's bytes, not from its name.
    if (h->format != "png" && h->format != "jpeg" && h->format != "webp")
        throw ImageRefused("Upload a PNG, JPEG, or WebP company logo.");
    if (h->width > LOGO_MAX_SIDE || h->height > LOGO_MAX_SIDE)
        throw ImageRefused("Company logo dimensions must be no larger than 5000 by 5000 pixels.");
    if (int64_t(h->width) * h->height > MAX_PIXELS)
        throw ImageRefused("The uploaded company logo is not a valid image.");
    try {
        VImage im = to_srgb8(decode(bytes));
        // libvips computes lazily, so a fault in the conversion or resizing may show only while
        // the PNG is written. That is why this call sits inside the try as well.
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
        // The result is dropped: this only finds out whether the pixels can be read. clean_upload
        // reads and decodes the file again for itself.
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

// Turns a photo or scan of a signature or seal into a cropped PNG with a transparent background.
// The kit also offers it directly, without the checks of prepare_sign_image, so it starts the
// library and limits the pixel count itself.
std::string clean_upload(const fs::path& file) {
    init_vips();
    std::string bytes = read_file(file);
    // The header says how large the decoded picture would be: a file of a few
    // bytes may claim a size whose pixels would not fit in memory.
    auto h0 = header_of(bytes);
    if (!h0) throw std::runtime_error("The image could not be read.");
    // Widened before multiplying because no side limit was checked here: 70,000 x 70,000 is
    // 4,900,000,000, beyond a 32-bit int.
    if (int64_t(h0->width) * h0->height > CLEAN_MAX_PIXELS)
        throw ImageRefused("The image has too many pixels: it may be at most 6000 by 6000 pixels.");
    try {
        // Applies the orientation stored in the photo first, so that all later widths and heights
        // belong to the upright picture.
        VImage im = decode(bytes).autorot();
        im = to_srgb8(im);
        im = fit_within(im, SIGN_FIT);
        // Adds an opaque alpha band where there is none. From here each pixel is exactly four
        // bytes, which at() and the loops below depend on.
        if (!im.has_alpha()) im = im.bandjoin(255);
        im = im.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)).copy_memory();
        const int w = im.width(), h = im.height();
        size_t n = 0;
        std::unique_ptr<unsigned char, decltype(&g_free)> mem(static_cast<unsigned char*>(im.write_to_memory(&n)),
                                                               g_free);
        unsigned char* px = mem.get();
        auto at = [&](int x, int y) { return px + (size_t(y) * size_t(w) + size_t(x)) * 4; };

        int min_alpha = 255;
        for (size_t i = 3; i < n; i += 4) min_alpha = std::min<int>(min_alpha, px[i]);
        // The background is removed only from a practically opaque picture. A single pixel with
        // alpha below 250 means the picture brings its own transparency, which is then kept.
        if (min_alpha >= 250) {
            // The paper colour: the median of each channel over four border
            // strips e pixels thick (corners counted twice).
            const int e = std::max(1, std::min(w, h) / 50);
            std::vector<unsigned char> ch[3];
            auto take = [&](int x, int y) {
                for (int c = 0; c < 3; ++c) ch[c].push_back(at(x, y)[c]);
            };
            for (int y = 0; y < std::min(e, h); ++y)
                for (int x = 0; x < w; ++x) take(x, y), take(x, h - 1 - y);
            for (int x = 0; x < std::min(e, w); ++x)
                for (int y = 0; y < h; ++y) take(x, y), take(w - 1 - x, y);
            int paper[3];
            for (int c = 0; c < 3; ++c) {
                // nth_element puts the median in place without a full sort. A few ink strokes
                // reaching the border hardly move a median, while they would pull an average
                // darker.
                auto mid = ch[c].begin() + std::ptrdiff_t(ch[c].size() / 2);
                std::nth_element(ch[c].begin(), mid, ch[c].end());
                paper[c] = *mid;
            }
            // A dark border is a photograph's surroundings, not paper.
            if (paper[0] + paper[1] + paper[2] < 3 * 150) paper[0] = paper[1] = paper[2] = 255;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    unsigned char* p = at(x, y);
                    int d = 0;
                    for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[c]) - paper[c]));
                    // `d` is the largest difference in any one channel. Up to 28 is paper and from
                    // 80 on is ink; between them alpha rises evenly, so stroke edges stay soft: d
                    // = 54 gives 26 * 255 / 52 = 127.
                    int a = d <= 28 ? 0 : d >= 80 ? 255 : (d - 28) * 255 / 52;
                    // The lower value wins, so an alpha of 250 in the picture is never raised to
                    // 255.
                    p[3] = (unsigned char)std::min<int>(p[3], a);
                }
        }
        // An inverted, empty box: if no visible pixel is found, `right` stays -1, which is the
        // test after the loop.
        int left = w, right = -1, top = h, bottom = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char& a = at(x, y)[3];
                // Faint remains are wiped so that specks do not stretch the crop. On an opaque
                // pixel d = 31 gives alpha 14 and goes, d = 32 gives 19 and stays. Pictures with
                // their own transparency pass through here too.
                if (a < 16) a = 0;
                if (a > 0) {
                    left = std::min(left, x), right = std::max(right, x);
                    top = std::min(top, y), bottom = std::max(bottom, y);
                }
            }
        if (right < 0) throw ImageRefused("The image looks empty after removing its white background.");
        // Leaves a margin of 4 pixels, held inside the picture: left = 2 becomes 0, not -2. The
        // edges are inclusive, hence the + 1 in the crop sizes.
        left = std::max(0, left - 4), top = std::max(0, top - 4);
        right = std::min(w - 1, right + 4), bottom = std::min(h - 1, bottom + 4);
        // new_from_memory does not copy `px`, so `mem` must live until png_bytes has returned.
        VImage out = VImage::new_from_memory(px, n, w, h, 4, VIPS_FORMAT_UCHAR)
                         .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                         .crop(left, top, right - left + 1, bottom - top + 1);
        return png_bytes(out);
    } catch (const vips::VError& e) {
        vips_error_clear();
        throw std::runtime_error(std::string("The image could not be read: ") + e.what());
    }
}

// Takes the size from the header alone; the pixels are not decoded.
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

// Filled by position, so the entries must stay in the order of kit::Kit's members. The header and
// the size go back through reference parameters, which are assigned only when the call succeeds.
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

// C linkage keeps the symbol name plain so it can be looked up by name in the loaded library, and
// the visibility attribute keeps it exported. The kit is a static object: the caller must not free
// it.
extern "C" __attribute__((visibility("default"))) const vl::images::kit::Kit* veldora_images_kit() {
    return &vl::images::kKit;
}
