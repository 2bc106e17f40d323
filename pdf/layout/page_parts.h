// Putting together PDFs drawn apart: a long document whose pages were drawn
// on several surfaces at once becomes one document with its pages in order.
//
// The parts are PDFs as Cairo writes them (a classic cross-reference table,
// one flat page tree), so they are put together by copying their objects'
// bytes with the objects numbered anew, rather than read object by object
// through a PDF library: joining the parts of a ledger of 1,500 pages took
// a tenth of its build that way.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vl::layout {

// A whole PDF, as Cairo writes it, read for its pages to be put into
// another document: where its objects stand and which are its pages.
// Throws std::runtime_error when the bytes are not such a PDF.
class PagePart {
public:
    explicit PagePart(std::string pdf);
    ~PagePart();
    PagePart(const PagePart&) = delete;
    PagePart& operator=(const PagePart&) = delete;
    size_t page_count() const;

    struct Read;

private:
    friend std::string join_page_parts(const std::vector<PagePart*>& parts,
                                       const std::vector<std::pair<size_t, size_t>>& pages);
    std::unique_ptr<Read> read_;
};

// One document of the pages of `parts` in the order `pages` gives: {part,
// page of that part, from 0}. The first part's catalog, document
// information (title, author, subject, creator, producer, dates) and PDF
// header are the document's; the other parts' are left out, as are their
// page trees. Every other object is copied as it is written, neither
// decoded nor compressed again, only its references numbered anew; a font
// subset embedded by several parts is there once for each. Like Cairo's,
// the document has no file identifier (/ID): the same parts give the same
// bytes. Throws std::runtime_error when a page is not there or a part is
// not as Cairo writes it.
std::string join_page_parts(const std::vector<PagePart*>& parts, const std::vector<std::pair<size_t, size_t>>& pages);

}  // namespace vl::layout
