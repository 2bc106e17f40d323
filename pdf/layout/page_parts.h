// Putting together PDFs drawn apart: a long document whose pages were drawn
// on several surfaces at once becomes one document with its pages in order.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vl::layout {

// A whole PDF, as Cairo writes it, read for its pages to be put into
// another document. Reading costs about what putting together costs, so a
// part is best read on the thread that drew it. Throws std::runtime_error
// when the bytes do not read as a PDF.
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
                                       const std::vector<std::pair<size_t, size_t>>& pages,
                                       std::shared_ptr<void>* built);
    std::unique_ptr<Read> read_;
};

// One document of the pages of `parts` in the order `pages` gives: {part,
// page of that part, from 0}. The first part's document information
// (title, author, subject, creator, producer, dates) and PDF version are
// the document's. Page contents, fonts and pictures are copied as they
// are, neither decoded nor compressed again; a font subset embedded by
// several parts is there once for each. Like Cairo's, the document has
// no file identifier (/ID): the same parts give the same bytes. Throws
// std::runtime_error when a page is not there. With `built`, what the
// joining built is handed over to be let go elsewhere (on another thread:
// that costs about a third of the joining).
std::string join_page_parts(const std::vector<PagePart*>& parts, const std::vector<std::pair<size_t, size_t>>& pages,
                            std::shared_ptr<void>* built = nullptr);

// Reads and joins a small document once, so that what the PDF library
// makes for itself on first use is made by the time this returns: whatever
// is made after this call then goes at the program's end before that, and
// may still let go of parts then.
void prepare_page_parts();

}  // namespace vl::layout
