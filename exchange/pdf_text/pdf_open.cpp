/*
 * Loads the PDF module and turns its answer about a file into a Document that owns the handle, or
 * into the exception that fits.
 */
#include "exchange/pdf_text/pdf_open.h"

#include "core/base/module.h"
#include "exchange/reader/problems.h"

namespace vl::filereader::pdf {

namespace {

const pdf_kit::Kit& the_pdf_kit() {
    return module_kit<pdf_kit::Kit>(pdf_kit::kModuleFile, pdf_kit::kEntryPoint, pdf_kit::kVersion, "PDF");
}

}  // namespace

std::unique_ptr<Document> open_checked(std::string_view data, const std::string& password) {
    constexpr const char* kWillNotOpen =
        "This PDF could not be opened. It may be damaged. Download the statement again, or choose Excel or CSV.";
    const pdf_kit::Kit& kit = the_pdf_kit();
    pdf_kit::Opened opened = pdf_kit::Opened::WillNotOpen;
    void* doc = kit.open(data, password, opened);
    // Tested before the null check: a locked file has a null handle too and would otherwise be
    // reported as damaged.
    if (opened == pdf_kit::Opened::Locked) throw NeedPassword(!password.empty());
    if (!doc) throw ReadProblem(kWillNotOpen);
    return std::make_unique<Document>(kit, doc);
}

}  // namespace vl::filereader::pdf
