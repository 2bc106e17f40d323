/*
 * Checks a stored file's path and only then hands it to the desktop shell. Both paths are resolved
 * before they are compared, so the checks and the shell work on the same real file. Every outcome,
 * exceptions included, ends as a ViewerAnswer; the shell's own detail goes to the log and the
 * person gets a fixed sentence.
 */
#include "pdf/answer/viewer.h"

#include <cctype>

#include "core/base/log.h"

namespace vl::pdf {

namespace {

namespace fs = std::filesystem;
using platform::ShellStatus;

constexpr const char* kNotInside = "The PDF is not inside the VELDORA Bills folder.";
constexpr const char* kPathInvalid = "The PDF path is not valid on this computer.";
constexpr const char* kNotFound = "The PDF file could not be found. Please try again.";
constexpr const char* kNoOpenShell = "Opening PDFs from the app is supported on Windows only.";
constexpr const char* kNoViewer = "No PDF viewer is installed. Install a PDF reader and try again.";
constexpr const char* kOpenFailed = "Windows could not open this PDF. Check that a PDF viewer is installed.";

// Compares whole components, so /d/Bills-old/x.pdf is not inside /d/Bills, as a plain text prefix
// test would say.
bool within(const fs::path& base, const fs::path& inner) {
    auto b = base.begin(), i = inner.begin();
    for (; b != base.end(); ++b, ++i) {
        if (b->empty()) continue;
        if (i == inner.end() || *i != *b) return false;
    }
    return true;
}

bool pdf_name(const fs::path& file) {
    std::string ext = file.extension().string();
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pdf";
}

ViewerAnswer refused(const char* sentence) { return {false, sentence}; }

}  // namespace

ViewerAnswer open_in_viewer(platform::Shell& shell, const fs::path& bills_dir, const fs::path& file) {
    try {
        if (bills_dir.empty() || file.empty()) return refused(kPathInvalid);
        std::error_code ec;
        fs::path base = fs::weakly_canonical(fs::absolute(bills_dir), ec);
        if (ec) return refused(kPathInvalid);
        // A missing file still resolves here, so it reaches the not-found answer below instead of
        // the invalid-path one.
        fs::path resolved = fs::weakly_canonical(fs::absolute(file), ec);
        if (ec) return refused(kPathInvalid);
        if (resolved == base || !within(base, resolved)) return refused(kNotInside);
        // Tests the resolved name, so a link called x.pdf that leads to another kind of file is
        // refused; a file-system error also counts as not found.
        if (!pdf_name(resolved) || !fs::is_regular_file(resolved, ec)) return refused(kNotFound);
        auto r = shell.open_file(resolved);
        switch (r.status) {
            case ShellStatus::ok:
                return {true, {}};
            case ShellStatus::unsupported:
                return refused(kNoOpenShell);
            case ShellStatus::no_handler:
                log::warning("pdf", "No PDF viewer: " + r.detail);
                return refused(kNoViewer);
            case ShellStatus::failed:
                break;
        }
        log::warning("pdf", "Opening a stored PDF failed: " + r.detail);
        return refused(kOpenFailed);
    } catch (...) {
        // The fs::absolute calls take no error code and can throw, so they end here too.
        log::exception("pdf", "Opening a stored PDF failed");
        return refused(kOpenFailed);
    }
}

}  // namespace vl::pdf
