// The desktop's own services: opening files and links with the default
// program, printing and showing a file in the file manager. (The folder
// dialog and the error box need GTK and live in the window module,
// app/window.)
//
// `Shell` is the seam the desktop bridge talks through; `system_shell()` is
// the Linux implementation (GIO, D-Bus and the CUPS `lp` command), and
// platform/fake_shell.h records calls for tests. No implementation ever runs a
// shell command line: child programs get an argument vector.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vl::platform {

namespace fs = std::filesystem;

enum class ShellStatus {
    ok,
    unsupported,  // no desktop session to hand the request to
    no_handler,   // no program is set up for this kind of file, link or action
    failed,       // a program exists but starting it failed
};

struct ShellResult {
    ShellStatus status = ShellStatus::failed;
    std::string detail;  // for the log only, never shown to the user
    bool ok() const { return status == ShellStatus::ok; }
};

class Shell {
public:
    virtual ~Shell() = default;
    // Opens an existing file with the default program for its type.
    virtual ShellResult open_file(const fs::path& file) = 0;
    // Opens a link (https:, mailto:) with the default program for its scheme.
    virtual ShellResult open_uri(const std::string& uri) = 0;
    // Sends a PDF to the default printer. `no_handler` when this computer has no
    // print command; the caller then opens the file instead.
    virtual ShellResult print_pdf(const fs::path& file) = 0;
    // Opens a folder in the file manager.
    virtual ShellResult open_folder(const fs::path& folder) = 0;
    // Shows the file selected in its folder in the file manager; falls back to
    // opening the folder when the file manager cannot select items.
    virtual ShellResult show_in_folder(const fs::path& file) = 0;
};

// The Linux desktop. Thread-safe: every method may be called from any thread
// and blocks at most a few seconds (printing waits up to 30 s for `lp`).
Shell& system_shell();

// Whether a graphical session is available to this process (DISPLAY or
// WAYLAND_DISPLAY set). Thread-safe.
bool has_graphical_session();

}  // namespace vl::platform
