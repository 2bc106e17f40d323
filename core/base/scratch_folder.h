// A private folder (mode 0700) for the files of one job, removed with
// everything in it: the workbook writer library writes files only, so each
// workbook is made in one of these and read back as bytes.
#pragma once

#include <filesystem>
#include <string_view>

namespace vl {

class ScratchFolder {
public:
    // Made under the system's temporary folder as <prefix>-XXXXXX. Throws
    // std::runtime_error when it cannot be made.
    explicit ScratchFolder(std::string_view prefix = "veldora-xlsx");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vl
