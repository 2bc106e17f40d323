// The PDF module: a PDF opened with poppler, and its pages' words, text and
// grey renderings. Built as veldora-pdf-pages.so and loaded by
// exchange/pdf_text/pdf_open.cpp on the first PDF a run opens, so poppler
// and its libraries are mapped then, never at start. Nothing of the program
// is linked in: the module answers through pdf_kit.h.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "exchange/pdf_text/pdf_kit.h"

namespace vl::filereader::pdf_kit {

namespace {

void drop_message(const std::string&, void*) {}

// poppler's messages about damaged files are not the person's business.
void quiet_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(drop_message, nullptr); });
}

poppler::document& document(void* doc) { return *static_cast<poppler::document*>(doc); }

std::unique_ptr<poppler::page> page_of(void* doc, int page) {
    return std::unique_ptr<poppler::page>(document(doc).create_page(page));
}

void* open(std::string_view data, const std::string& password, Opened& opened) {
    quiet_poppler();
    opened = Opened::WillNotOpen;
    if (data.size() > size_t(INT_MAX)) return nullptr;
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data.data(), int(data.size())));
    if (!doc) return nullptr;
    // A PDF whose empty user password opens it (restrictions only) is not locked.
    if (doc->is_locked()) {
        bool still = true;
        try {
            // The one password typed is tried as the user's and as the owner's.
            still = doc->unlock(password, password);
        } catch (...) {
            still = true;
        }
        if (still) {
            opened = Opened::Locked;
            return nullptr;
        }
    }
    opened = Opened::Ok;
    return doc.release();
}

void close(void* doc) { delete static_cast<poppler::document*>(doc); }

int pages(void* doc) { return document(doc).pages(); }

bool words(void* doc, int page, std::vector<Word>& out) {
    out.clear();
    auto p = page_of(doc, page);
    if (!p) return false;
    for (const auto& box : p->text_list()) {
        auto bytes = box.text().to_utf8();
        std::string t(bytes.begin(), bytes.end());
        if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        poppler::rectf r = box.bbox();
        out.push_back({t, r.left(), r.top(), r.right(), r.bottom()});
    }
    return true;
}

bool raw_text(void* doc, int page, std::string& out) {
    out.clear();
    auto p = page_of(doc, page);
    if (!p) return false;
    auto bytes = p->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
    out.assign(bytes.begin(), bytes.end());
    return true;
}

bool crop_box(void* doc, int page, double& width, double& height) {
    auto p = page_of(doc, page);
    if (!p) return false;
    const poppler::rectf box = p->page_rect(poppler::crop_box);
    width = box.width();
    height = box.height();
    return true;
}

bool render_grey(void* doc, int page, double dpi, std::vector<unsigned char>& pixels, int& width, int& height) {
    auto p = page_of(doc, page);
    if (!p) return false;
    poppler::page_renderer r;
    r.set_image_format(poppler::image::format_gray8);
    r.set_render_hint(poppler::page_renderer::antialiasing, true);
    r.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    poppler::image im = r.render_page(p.get(), dpi, dpi);
    if (!im.is_valid()) return false;
    width = im.width();
    height = im.height();
    const int stride = im.bytes_per_row();
    pixels.assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        std::memcpy(&pixels[size_t(y) * size_t(width)], im.const_data() + size_t(y) * size_t(stride), size_t(width));
    return true;
}

const Kit kKit{kVersion, open, close, pages, words, raw_text, crop_box, render_grey};

}  // namespace

}  // namespace vl::filereader::pdf_kit

extern "C" __attribute__((visibility("default"))) const vl::filereader::pdf_kit::Kit* veldora_pdf_pages_kit() {
    return &vl::filereader::pdf_kit::kKit;
}
