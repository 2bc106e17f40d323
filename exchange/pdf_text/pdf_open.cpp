#include "exchange/pdf_text/pdf_open.h"

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>

#include <climits>
#include <mutex>

#include "exchange/reader/problems.h"

namespace vl::filereader::pdf {

namespace {
void drop_message(const std::string&, void*) {}
}  // namespace

void quiet_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(drop_message, nullptr); });
}

std::unique_ptr<poppler::document> open_checked(std::string_view data, const std::string& password) {
    quiet_poppler();
    constexpr const char* kWillNotOpen =
        "This PDF could not be opened. It may be damaged. Download the statement again, or choose Excel or CSV.";
    if (data.size() > size_t(INT_MAX)) throw ReadProblem(kWillNotOpen);
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_raw_data(data.data(), int(data.size())));
    if (!doc) throw ReadProblem(kWillNotOpen);
    // A PDF whose empty user password opens it (restrictions only) is not locked.
    if (doc->is_locked()) {
        bool still = true;
        try {
            // The one password typed is tried as the user's and as the owner's.
            still = doc->unlock(password, password);
        } catch (...) {
            still = true;
        }
        if (still) throw NeedPassword(!password.empty());
    }
    return doc;
}

}  // namespace vl::filereader::pdf
