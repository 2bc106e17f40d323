#define POINTERHOLDER_TRANSITION 4
#include "pdf/layout/page_parts.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cairo-pdf.h>
#include <cairo.h>

#include <mutex>
#include <stdexcept>

namespace vl::layout {

struct PagePart::Read {
    std::string bytes;  // read in place: kept until the joined document is written
    QPDF pdf;
    std::vector<QPDFPageObjectHelper> pages;
};

namespace {

template <class F>
auto as_runtime_error(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::runtime_error&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("PDF parts: ") + e.what());
    }
}

}  // namespace

PagePart::PagePart(std::string pdf) : read_(std::make_unique<Read>()) {
    read_->bytes = std::move(pdf);
    as_runtime_error([&] {
        read_->pdf.setSuppressWarnings(true);
        read_->pdf.processMemoryFile("part", read_->bytes.data(), read_->bytes.size());
        read_->pages = QPDFPageDocumentHelper(read_->pdf).getAllPages();
        // What a page takes from the page tree is put on the page itself
        // once here, not while the pages are copied.
        read_->pdf.pushInheritedAttributesToPage();
        return 0;
    });
}

PagePart::~PagePart() = default;

size_t PagePart::page_count() const { return read_->pages.size(); }

std::string join_page_parts(const std::vector<PagePart*>& parts, const std::vector<std::pair<size_t, size_t>>& pages,
                            std::shared_ptr<void>* built) {
    if (parts.empty()) throw std::runtime_error("PDF parts: none to join");
    return as_runtime_error([&] {
        auto joined = std::make_shared<QPDF>();
        QPDF& out = *joined;
        out.emptyPDF();
        QPDFPageDocumentHelper out_pages(out);
        for (const auto& [part, page] : pages) {
            if (part >= parts.size() || page >= parts[part]->read_->pages.size())
                throw std::runtime_error("PDF parts: no page " + std::to_string(page + 1) + " in part " +
                                         std::to_string(part + 1));
            // A page of another document is copied with what it uses; what
            // several pages of one part share (fonts) is copied once.
            out_pages.addPage(parts[part]->read_->pages[page], false);
        }
        QPDF& first = parts.front()->read_->pdf;
        QPDFObjectHandle info = first.getTrailer().getKey("/Info");
        if (info.isDictionary())
            out.getTrailer().replaceKey("/Info", info.isIndirect() ? out.copyForeignObject(info)
                                                                   : out.makeIndirectObject(info.shallowCopy()));
        QPDFWriter w(out);
        w.setOutputMemory();
        w.setCompressStreams(false);
        w.setDecodeLevel(qpdf_dl_none);
        w.setMinimumPDFVersion(first.getPDFVersion());
        w.write();
        std::shared_ptr<Buffer> buf = w.getBufferSharedPointer();
        std::string pdf(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
        // The writer always names the file (/ID), from the moment it is
        // written. Cairo names none, and a document drawn again should
        // come out the same: the name is blanked out. It stands in the
        // trailer, after everything the cross-reference table counts.
        if (size_t trailer = pdf.rfind("trailer"); trailer != std::string::npos)
            if (size_t id = pdf.find("/ID [", trailer); id != std::string::npos)
                if (size_t end = pdf.find(']', id); end != std::string::npos)
                    pdf.replace(id, end + 1 - id, end + 1 - id, ' ');
        if (built) *built = std::move(joined);
        return pdf;
    });
}

void prepare_page_parts() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::string pdf;
        cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
            [](void* out, const unsigned char* data, unsigned int length) {
                static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
                return CAIRO_STATUS_SUCCESS;
            },
            &pdf, 100, 100);
        cairo_t* cr = cairo_create(surface);
        cairo_move_to(cr, 10, 50);
        cairo_show_text(cr, "1");
        cairo_show_page(cr);
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
        try {
            PagePart part(pdf);
            PagePart* parts[] = {&part};
            std::shared_ptr<void> built;
            join_page_parts({parts, parts + 1}, {{0, 0}, {0, 0}}, &built);
        } catch (const std::exception&) {
            // Nothing is lost: joining then fails where it is needed, and says why.
        }
    });
}

}  // namespace vl::layout
