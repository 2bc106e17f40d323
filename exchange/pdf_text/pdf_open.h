// Opening a PDF for the three operations, and the password check they all
// make first. The reading itself is done by the PDF module (pdf_kit.h),
// loaded on the first PDF a run opens.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/pdf_text/pdf_kit.h"

namespace vl::filereader::pdf {

// An open PDF, closed with the object. Each page call makes the page afresh.
class Document {
public:
    Document(const pdf_kit::Kit& kit, void* doc) : kit_(kit), doc_(doc) {}
    ~Document() { kit_.close(doc_); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    int pages() const { return kit_.pages(doc_); }
    // False when the page cannot be made.
    bool words(int page, std::vector<pdf_kit::Word>& out) const { return kit_.words(doc_, page, out); }
    bool raw_text(int page, std::string& out) const { return kit_.raw_text(doc_, page, out); }
    bool crop_box(int page, double& width, double& height) const { return kit_.crop_box(doc_, page, width, height); }
    bool render_grey(int page, double dpi, std::vector<unsigned char>& pixels, int& width, int& height) const {
        return kit_.render_grey(doc_, page, dpi, pixels, width, height);
    }

private:
    const pdf_kit::Kit& kit_;
    void* doc_;
};

// The document opened (and unlocked with `password` when encrypted); `data`
// must outlive it. Throws ReadProblem when it will not open, NeedPassword
// when locked, std::runtime_error when the PDF module cannot be loaded.
std::unique_ptr<Document> open_checked(std::string_view data, const std::string& password);

}  // namespace vl::filereader::pdf
