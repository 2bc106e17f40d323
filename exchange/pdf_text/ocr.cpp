// Scanned PDFs and photographs: every page turned into a prepared grey image
// (upright by its EXIF orientation, scaled to a size text recognition reads
// well, contrast stretched), recognised in one run of the platform's
// recogniser, and its words grouped into visual rows.
//
// A file of a few hundred bytes can name a page of 14,400 points or a picture
// of 30,000 x 30,000 pixels; made in full, such a page needs gigabytes and
// minutes. So a page is rendered at 220 dpi only while it stays within
// kMaxPagePixels (a larger page at the resolution that fits), a picture
// larger than kMaxPicturePixels is shrunk while it is decoded where its
// format allows (JPEG, WebP) and refused otherwise, and each prepared page
// goes to its PNG file at once, so one page at a time is held. The page
// images are made by the scan module (scan_kit.h), loaded on first use.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/base/module.h"
#include "core/base/scratch_folder.h"
#include "exchange/pdf_text/pdf_open.h"
#include "exchange/pdf_text/pdf_text.h"
#include "exchange/pdf_text/scan_kit.h"
#include "exchange/reader/reader.h"
#include "platform/ocr_tesseract.h"

namespace vl::filereader {

namespace {

constexpr double kRenderDpi = 220.0;
// Pixels of one rendered PDF page: a Legal page at 220 dpi is 5.8 million.
constexpr double kMaxPagePixels = 9'000'000;
// Pixels of one picture decoded whole: a 600 dpi scan of an A4 page is 35 million.
constexpr double kMaxPicturePixels = 40'000'000;

constexpr const char* kNoProgram =
    "Reading scanned files needs the text recognition program tesseract, which is not installed here. Please download "
    "the statement as Excel, CSV or a normal (text) PDF from your bank's website.";
constexpr const char* kNotStarted =
    "The text recognition program tesseract could not be started. Please download the statement as Excel, CSV or a "
    "normal (text) PDF from your bank's website.";
constexpr const char* kTimedOut =
    "Text recognition of this file took too long and was stopped. Please use a clearer scan with fewer pages, or "
    "download the statement as Excel, CSV or a normal (text) PDF from your bank's website.";
constexpr const char* kPictureTooLarge =
    "This picture is too large to read: it has more than 40 million pixels. Please use a smaller photo, or scan the "
    "statement at 300 dpi.";
constexpr const char* kNoLanguage =
    "The text recognition program tesseract has no English language data installed (the tesseract-ocr-eng package). "
    "Or download the statement as Excel, CSV or a normal (text) PDF.";

const scan_kit::Kit& the_scan_kit() {
    return module_kit<scan_kit::Kit>(scan_kit::kModuleFile, scan_kit::kEntryPoint, scan_kit::kVersion, "scan");
}

// The prepared pages' PNG files, named by their number, in `folder`.
class PageFiles {
public:
    explicit PageFiles(const std::filesystem::path& folder) : folder_(folder) {}
    // Where the next page goes; it counts once kept.
    std::filesystem::path next() const {
        char name[16];
        std::snprintf(name, sizeof name, "p%03zu.png", paths_.size() + 1);
        return folder_ / name;
    }
    void keep(std::filesystem::path p) { paths_.push_back(std::move(p)); }
    const std::vector<std::filesystem::path>& paths() const { return paths_; }

private:
    std::filesystem::path folder_;
    std::vector<std::filesystem::path> paths_;
};

int picture_pages(std::string_view data, PageFiles& files) {
    constexpr const char* kBadPicture =
        "This picture could not be opened. Please choose a clear JPG or PNG photo of the statement.";
    const scan_kit::Kit& kit = the_scan_kit();
    int frames = 1;
    for (int i = 0; i < std::min(frames, MAX_OCR_PAGES); ++i) {
        const auto page = files.next();
        const scan_kit::Outcome made = kit.picture_page(data, i, kMaxPicturePixels, prepared_size, page, frames);
        if (made.kind == scan_kit::Outcome::TooLarge) throw ReadProblem(kPictureTooLarge);
        if (made.kind != scan_kit::Outcome::Done) throw ReadProblem(kBadPicture);
        files.keep(page);
    }
    return frames;
}

// The resolution page `page` is rendered at: 220 dpi, or less for a page
// that would pass kMaxPagePixels at 220 dpi.
double render_dpi(const pdf::Document& doc, int page) {
    double width = 0, height = 0;
    if (!doc.crop_box(page, width, height)) throw std::runtime_error("page");
    const double area = std::fabs(width * height);  // square points
    if (!(area > 0) || !std::isfinite(area)) throw std::runtime_error("page size");
    return std::min(kRenderDpi, 72.0 * std::sqrt(kMaxPagePixels / area));
}

int pdf_pages(std::string_view data, const std::string& password, PageFiles& files) {
    auto doc = pdf::open_checked(data, password);
    const scan_kit::Kit& kit = the_scan_kit();
    try {
        for (int i = 0; i < std::min(doc->pages(), MAX_OCR_PAGES); ++i) {
            const double dpi = render_dpi(*doc, i);
            std::vector<unsigned char> buf;
            int w = 0, h = 0;
            if (!doc->render_grey(i, dpi, buf, w, h)) throw std::runtime_error("render");
            const auto file = files.next();
            const scan_kit::Outcome made = kit.grey_page(buf.data(), w, h, prepared_size, file);
            if (made.kind != scan_kit::Outcome::Done) throw std::runtime_error(made.detail);
            files.keep(file);
        }
    } catch (const ReadProblem&) {
        throw;
    } catch (const std::exception&) {
        throw ReadProblem("The pages of this PDF could not be turned into pictures to read.");
    }
    return doc->pages();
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
                                                   const std::string& password, int* pages_in_file) {
    Kind kind = sniff(filename, data);
    if (kind != "image" && kind != "pdf")
        throw ReadProblem("Only PDF files and pictures can be read by text recognition.");
    ScratchFolder folder("zuv_img_");
    PageFiles files(folder.path());
    const int pages = kind == "image" ? picture_pages(data, files) : pdf_pages(data, password, files);
    if (files.paths().empty()) throw ReadProblem("There is nothing to read in this file.");
    if (pages_in_file) *pages_in_file = pages;

    const auto& paths = files.paths();
    auto limit = std::chrono::seconds(120 + 40 * int64_t(paths.size()));
    platform::OcrRun run = platform::recognise(paths, limit);
    switch (run.status) {
        case platform::OcrStatus::missing: throw NoOcr(kNoProgram);
        case platform::OcrStatus::no_language: throw NoOcr(kNoLanguage);
        case platform::OcrStatus::timed_out: throw NoOcr(kTimedOut);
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
    return {lines, int(paths.size())};
}

}  // namespace vl::filereader
