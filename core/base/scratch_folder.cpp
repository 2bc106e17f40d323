/*
 * Ties a temporary folder to an object's lifetime; the destructor passes over removal errors,
 * since it must not throw.
 */
#include "core/base/scratch_folder.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace vl {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(std::string_view prefix) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("No temporary folder for the workbook.");
    // mkdtemp has by now replaced the X's in `pattern` with the real name.
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace vl
