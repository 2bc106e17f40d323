// The program's log: `app.log` in the log folder, rotated at 1 MiB into
// app.log.1 (newest) to app.log.3 (oldest). One record a line:
//   2026-04-01 09:05:07,042 INFO app: message
// A record logged with an exception is followed by the stack trace.
// Thread-safe.
#pragma once

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace vl::log {

// `_setup_logging`: idempotent; when the folder or file cannot be made the
// program runs without a log file and says nothing.
void setup(const std::filesystem::path& log_file);
bool is_setup();
// Closes the file (tests, and the data-folder move does not need it).
void shutdown();

void info(std::string_view logger, std::string_view message);
void warning(std::string_view logger, std::string_view message);
void error(std::string_view logger, std::string_view message);
// Error level, followed by the exception's type and text and the stack trace.
// Pass the caught exception (or nullptr inside no catch).
void exception(std::string_view logger, std::string_view message, std::exception_ptr ex = std::current_exception());

// The stack of the calling thread, one frame a line (demangled where possible).
std::string stack_trace(int skip = 1);
// "type: what" of an exception pointer, for messages.
std::string describe(std::exception_ptr ex);

}  // namespace vl::log
