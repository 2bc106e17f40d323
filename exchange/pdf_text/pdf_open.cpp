#include "exchange/pdf_text/pdf_open.h"

#include <mutex>
#include <stdexcept>

#include "core/base/module.h"
#include "exchange/reader/problems.h"

namespace vl::filereader::pdf {

namespace {

// The PDF module, loaded once on the first call; a module that cannot be
// loaded is a broken installation, not a bad file, and says so.
const pdf_kit::Kit& the_pdf_kit() {
    static std::once_flag once;
    static const pdf_kit::Kit* loaded = nullptr;
    static std::string problem;
    std::call_once(once, [] {
        auto entry = reinterpret_cast<pdf_kit::EntryPoint>(
            open_module_entry(pdf_kit::kModuleFile, pdf_kit::kEntryPoint, problem));
        if (!entry) return;
        const pdf_kit::Kit* k = entry();
        if (!k || k->version != pdf_kit::kVersion) {
            problem = "it belongs to another build of the program";
            return;
        }
        loaded = k;
    });
    if (!loaded)
        throw std::runtime_error(std::string("The PDF part of the program (") + pdf_kit::kModuleFile +
                                 ") could not be loaded: " + problem);
    return *loaded;
}

}  // namespace

std::unique_ptr<Document> open_checked(std::string_view data, const std::string& password) {
    constexpr const char* kWillNotOpen =
        "This PDF could not be opened. It may be damaged. Download the statement again, or choose Excel or CSV.";
    const pdf_kit::Kit& kit = the_pdf_kit();
    pdf_kit::Opened opened = pdf_kit::Opened::WillNotOpen;
    void* doc = kit.open(data, password, opened);
    if (opened == pdf_kit::Opened::Locked) throw NeedPassword(!password.empty());
    if (!doc) throw ReadProblem(kWillNotOpen);
    return std::make_unique<Document>(kit, doc);
}

}  // namespace vl::filereader::pdf
