// Starts and stops the program: configuration, the application object, the
// local HTTP server on 127.0.0.1 at a port the system picks, the window with
// its bridge, the start-up database check and the backup scheduler, the event
// loop, the backup on close and the orderly stop, which ends with the clean
// close of billing.db (every save folded into the file, no log left beside
// it, and the mark that spares the next start its full check).
//
// Without a display (or with --headless) everything but the window runs: the
// program prints its local address and stops in the same order on SIGINT or
// SIGTERM.
#pragma once

#include <filesystem>
#include <string>

namespace vl {

// Runs the program and returns its exit code: 0 after a normal stop, 1 after a
// start-up or window failure (shown in a message box, or on standard error
// without a display). Main thread; call once.
int launcher_main(int argc, char** argv);

namespace launcher {

// The log folder, worked out without the configuration, so that it works when
// loading the configuration itself failed. Never throws.
std::filesystem::path launcher_log_dir();

// Writes `message` and the current exception's description with the stack
// straight to app.log in the log folder (made when missing; file errors are
// ignored), then logs them through the logger "launcher". Never throws.
void log_exception(const std::string& message);

// Closes the splash screen and shows `message` in an error box titled
// "VELDORA"; without a display it goes to standard error. Never throws.
void show_error(const std::string& message);

// Closes the splash screen shown while the program loads; there is none on
// this platform, so it does nothing. Also the handler of the window's first
// shown event.
void close_splash();

// The failure box texts: the first line, an empty line, `error`, an empty line,
// "Details are in the log file in:" and the log folder.
std::string start_failure_text(const std::string& error);
std::string open_failure_text(const std::string& error);

}  // namespace launcher
}  // namespace vl
