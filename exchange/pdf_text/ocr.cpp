// Scanned PDFs and photographs: every page turned into a prepared grey image
// (upright by its EXIF orientation, scaled to a size text recognition reads
// well, contrast stretched), recognised in one run of the platform's
// recogniser, and its words grouped into visual rows.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/base/scratch_folder.h"
#include "exchange/pdf_text/pdf_open.h"
#include "exchange/pdf_text/pdf_text.h"
#include "exchange/reader/reader.h"
#include "platform/ocr.h"

namespace vl::filereader {

namespace {

constexpr double kRenderDpi = 220.0;

constexpr const char* kNoProgram =
    "Reading scanned files needs the text recognition program tesseract, which is not installed here. Please download "
    "the statement as Excel, CSV or a normal (text) PDF from your bank's website.";
constexpr const char* kNotStarted =
    "The text recognition program tesseract could not be started. Please download the statement as Excel, CSV or a "
    "normal (text) PDF from your bank's website.";
constexpr const char* kNoLanguage =
    "The text recognition program tesseract has no English language data installed (the tesseract-ocr-eng package). "
    "Or download the statement as Excel, CSV or a normal (text) PDF.";

void init_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("veldora")) throw std::runtime_error("libvips could not start");
    });
}

// Upright, 8-bit grey, scaled, contrast stretched (1% cut at each end).
vips::VImage prepare(vips::VImage img) {
    img = img.autorot();
    if (img.has_alpha()) img = img.flatten(vips::VImage::option()->set("background", std::vector<double>{255.0}));
    img = img.colourspace(VIPS_INTERPRETATION_B_W);
    if (img.bands() > 1) img = img.extract_band(0);
    img = img.cast(VIPS_FORMAT_UCHAR);
    auto [tw, th] = prepared_size(img.width(), img.height());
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

std::vector<vips::VImage> picture_pages(std::string_view data) {
    constexpr const char* kBadPicture =
        "This picture could not be opened. Please choose a clear JPG or PNG photo of the statement.";
    std::vector<vips::VImage> out;
    try {
        init_vips();
        vips::VImage first = vips::VImage::new_from_buffer(data.data(), data.size(), "");
        int frames = 1;
        if (vips_image_get_typeof(first.get_image(), "n-pages")) frames = std::max(1, first.get_int("n-pages"));
        frames = std::min(frames, MAX_OCR_PAGES);
        for (int i = 0; i < frames; ++i) {
            vips::VImage frame =
                i == 0 ? first
                       : vips::VImage::new_from_buffer(data.data(), data.size(), "",
                                                       vips::VImage::option()->set("page", i));
            // Decoded here, so a damaged picture fails now.
            out.push_back(prepare(frame).copy_memory());
        }
    } catch (const std::exception&) {
        throw ReadProblem(kBadPicture);
    }
    return out;
}

std::vector<vips::VImage> pdf_pages(std::string_view data, const std::string& password) {
    auto doc = pdf::open_checked(data, password);
    std::vector<vips::VImage> out;
    try {
        init_vips();
        poppler::page_renderer r;
        r.set_image_format(poppler::image::format_gray8);
        r.set_render_hint(poppler::page_renderer::antialiasing, true);
        r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
        int pages = std::min(doc->pages(), MAX_OCR_PAGES);
        for (int i = 0; i < pages; ++i) {
            std::unique_ptr<poppler::page> p(doc->create_page(i));
            if (!p) throw std::runtime_error("page");
            poppler::image im = r.render_page(p.get(), kRenderDpi, kRenderDpi);
            if (!im.is_valid()) throw std::runtime_error("render");
            int w = im.width(), h = im.height(), stride = im.bytes_per_row();
            std::vector<unsigned char> buf(size_t(w) * size_t(h));
            for (int y = 0; y < h; ++y) std::memcpy(&buf[size_t(y) * size_t(w)], im.const_data() + size_t(y) * size_t(stride), size_t(w));
            vips::VImage img = vips::VImage::new_from_memory(buf.data(), buf.size(), w, h, 1, VIPS_FORMAT_UCHAR);
            out.push_back(prepare(img).copy_memory());
        }
    } catch (const ReadProblem&) {
        throw;
    } catch (const std::exception&) {
        throw ReadProblem("The pages of this PDF could not be turned into pictures to read.");
    }
    return out;
}

}  // namespace

std::pair<int, int> prepared_size(int width, int height) {
    int longest = std::max(width, height);
    double scale = 1.0;
    if (longest > 2500) scale = 2500.0 / longest;
    else if (longest < 1400 && longest > 0) scale = std::min(2.5, 1600.0 / longest);
    if (std::fabs(scale - 1.0) <= 0.02) return {width, height};
    return {std::max(1, int(width * scale)), std::max(1, int(height * scale))};
}

std::vector<std::string> group_rows(std::vector<OcrWordBox> words) {
    struct W {
        double centre, x, h;
        std::string t;
    };
    std::vector<W> ws;
    for (auto& w : words) ws.push_back({w.y + w.h / 2, w.x, w.h, std::move(w.t)});
    std::sort(ws.begin(), ws.end(), [](const W& a, const W& b) {
        return std::tie(a.centre, a.x, a.h, a.t) < std::tie(b.centre, b.x, b.h, b.t);
    });
    struct RowOf {
        double centre, tallest;
        size_t count;
        std::vector<std::pair<double, std::string>> words;
    };
    std::vector<RowOf> rows;
    for (auto& w : ws) {
        if (!rows.empty()) {
            RowOf& r = rows.back();
            if (std::fabs(w.centre - r.centre) <= std::max(8.0, 0.6 * std::max(w.h, r.tallest))) {
                r.centre = (r.centre * double(r.count) + w.centre) / double(r.count + 1);
                ++r.count;
                r.tallest = std::max(r.tallest, w.h);
                r.words.emplace_back(w.x, std::move(w.t));
                continue;
            }
        }
        rows.push_back({w.centre, std::max(w.h, 1.0), 1, {{w.x, std::move(w.t)}}});
    }
    std::vector<std::string> out;
    for (auto& r : rows) {
        std::sort(r.words.begin(), r.words.end());
        std::string line;
        for (size_t i = 0; i < r.words.size(); ++i) line += (i ? " " : "") + r.words[i].second;
        out.push_back(line);
    }
    return out;
}

bool ocr_available() { return platform::ocr_installed(); }

std::pair<std::vector<std::string>, int> ocr_pages(std::string_view data, std::string_view filename,
                                                   const std::string& password) {
    Kind kind = sniff(filename, data);
    std::vector<vips::VImage> images;
    if (kind == "image") images = picture_pages(data);
    else if (kind == "pdf") images = pdf_pages(data, password);
    else throw ReadProblem("Only PDF files and pictures can be read by text recognition.");
    if (images.empty()) throw ReadProblem("There is nothing to read in this file.");

    ScratchFolder folder("zuv_img_");
    std::vector<std::filesystem::path> paths;
    for (size_t i = 0; i < images.size(); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "p%03zu.png", i + 1);
        auto p = folder.path() / name;
        images[i].pngsave(p.c_str());
        paths.push_back(p);
    }
    auto limit = std::chrono::seconds(120 + 40 * int64_t(paths.size()));
    platform::OcrRun run = platform::recognise(paths, limit);
    switch (run.status) {
        case platform::OcrStatus::missing: throw NoOcr(kNoProgram);
        case platform::OcrStatus::no_language: throw NoOcr(kNoLanguage);
        case platform::OcrStatus::failed: throw NoOcr(kNotStarted);
        case platform::OcrStatus::ok: break;
    }
    std::vector<std::string> lines;
    for (auto& page : run.pages) {
        std::vector<OcrWordBox> words;
        for (auto& line : page.lines)
            for (auto& w : line.words) words.push_back({w.t, w.x, w.y, w.w, w.h});
        for (auto& l : group_rows(std::move(words))) lines.push_back(std::move(l));
    }
    bool any = false;
    for (const auto& l : lines) any = any || l.find_first_not_of(" \t\r\n") != std::string::npos;
    if (!any)
        throw ReadProblem(
            "No text could be recognised in this file. Please use a clearer, straight photo or scan (300 dpi), or "
            "download the statement as Excel or CSV.");
    return {lines, int(images.size())};
}

}  // namespace vl::filereader
