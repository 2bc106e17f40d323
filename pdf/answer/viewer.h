// Opening a stored PDF in this computer's own PDF viewer, with the sentences
// the desktop bridge gives for the same failures, so the page shown after a
// window navigation reads like a page button's answer.
#pragma once

#include <filesystem>
#include <string>

#include "platform/shell.h"

namespace vl::pdf {

struct ViewerAnswer {
    bool ok = false;
    std::string error;  // one sentence when not ok
};

// Opens `file` with `shell` when it is a *.pdf file inside `bills_dir` (both
// resolved, symbolic links followed). Never throws. Thread-safe as the shell is.
ViewerAnswer open_in_viewer(platform::Shell& shell, const std::filesystem::path& bills_dir,
                            const std::filesystem::path& file);

}  // namespace vl::pdf
