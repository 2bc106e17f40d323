// The seam between the program and the window module (veldora-window.so).
//
// The window needs GTK and WebKit, about 170 shared libraries that take a
// large part of a start to map and relocate. They live in a module of their
// own that the program loads only when it opens a window, so a run without a
// window (and every test and tool that builds the application) never loads
// them. The module uses nothing of the program but what this header hands it:
// plain standard-library types and the callbacks below.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/window/window.h"

namespace vl::window_kit {

// What the window asks of the program. Each is set by the loader; each may be
// called from any thread and none throws.
struct Hooks {
    std::function<std::string(const std::string&)> message;  // a page message; the script to run in answer
    std::function<std::string(const std::string&)> peer_message;  // the same from the Main PC's page
    std::function<void(const std::string&)> open_outside;    // a link that leaves this run's pages
    std::function<bool()> closing;                           // the close button: true lets the window close
    std::function<void()> page_loaded;                       // a page was committed into the view
    std::function<void(const std::string&)> warn;            // a line for the log
    std::function<void(const std::string&)> failed;          // the same, while an exception is being handled
};

// The module's entry points. `version` guards against a module of another build.
struct Kit {
    int version;
    bool (*init)();  // opens the display; false when it cannot be opened
    std::shared_ptr<AppWindow> (*create)(const WindowOptions& options, Hooks hooks);
    void (*message_box)(const std::string& title, const std::string& text);
    void (*dismiss_message_box)();
};

inline constexpr int kVersion = 2;
// The module's file name, looked for beside the program first.
inline constexpr const char* kModuleFile = "veldora-window.so";
// The one symbol the module exports: returns its Kit.
inline constexpr const char* kEntryPoint = "veldora_window_kit";
using EntryPoint = const Kit* (*)();

}  // namespace vl::window_kit
