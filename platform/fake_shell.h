// A stand-in desktop for tests: records every request and answers with the
// status set for that kind of request. Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/shell.h"

namespace vl::platform {

class FakeShell final : public Shell {
public:
    struct Call {
        std::string action;  // "open_file", "open_uri", "print_pdf", "open_folder", "show_in_folder"
        std::string target;  // the path or link
    };

    ShellResult open_file(const fs::path& file) override { return record("open_file", file.string()); }
    ShellResult open_uri(const std::string& uri) override { return record("open_uri", uri); }
    ShellResult print_pdf(const fs::path& file) override { return record("print_pdf", file.string()); }
    ShellResult open_folder(const fs::path& folder) override { return record("open_folder", folder.string()); }
    ShellResult show_in_folder(const fs::path& file) override { return record("show_in_folder", file.string()); }

    // The status every later request of `action` answers (ok unless set).
    void set_status(const std::string& action, ShellStatus status);
    std::vector<Call> calls() const;
    void clear();

private:
    ShellResult record(const std::string& action, const std::string& target);

    mutable std::mutex mu_;
    std::vector<Call> calls_;
    std::vector<std::pair<std::string, ShellStatus>> statuses_;
};

}  // namespace vl::platform
