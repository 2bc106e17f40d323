// The desktop window: a GTK window holding a WebKit view of this run's local
// address, with the desktop bridge exposed to its pages and its closing
// routed through the quit guard.
//
// The window itself lives in a module of its own (app/window/gtk, built as
// veldora-window.so beside the program) that init_window_kit() loads: a run
// without a window never loads GTK or WebKit. These functions are the
// program's side of it.
//
// Threads: init_window_kit(), create(), run(), the message box and the
// window's destruction belong to the main thread (the one that called
// init_window_kit()). The DesktopWindow methods may be called from any other
// thread; they hand their work to the main thread and wait.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/desktop_api.h"

namespace vl {

struct WindowOptions {
    std::string title = "VELDORA";
    std::string url;             // the first page
    std::string allowed_origin;  // "http://127.0.0.1:PORT": the only pages that may use the bridge
    int width = 1280;
    int height = 820;
    int min_width = 900;
    int min_height = 600;
    fs::path storage_dir;    // cookies and page storage that outlast the run
    fs::path bridge_script;  // the page side of the bridge, injected into every page
    // The office network's Main PC ("http://10.0.0.5:5050") while this
    // computer is its client, else empty; asked on every navigation and bridge
    // call. Its pages may load in the window and use the few bridge methods a
    // Main PC's page needs (DesktopApi::handle_peer_message).
    std::function<std::string()> peer_origin;
};

// Loads the window module and opens the display, once per process. False
// when there is no graphical session, the module cannot be loaded or the
// display cannot be opened (window_kit_problem() then says which). Main
// thread. Thread-unsafe.
bool init_window_kit();
// Whether init_window_kit() succeeded in this process.
bool window_kit_ready();
// Why init_window_kit() failed, as one sentence for the failure box; empty
// before a failure.
std::string window_kit_problem();

// A modal error box titled `title` with an OK button when the window kit is
// ready; the text also goes to standard error in every case, so a run
// without a display still reports it. Main thread. Never throws.
void window_message_box(const std::string& title, const std::string& text);
// Ends the box window_message_box() is showing, as its OK button does;
// nothing when none shows. Main thread (a termination signal uses it).
void dismiss_window_message_box();

class AppWindow : public DesktopWindow {
public:
    // Builds the window (not yet shown) and starts loading `options.url`.
    // Throws std::runtime_error when the window cannot be made (window kit
    // not ready, missing bridge script, storage folder that cannot be created).
    static std::shared_ptr<AppWindow> create(const WindowOptions& options, std::shared_ptr<DesktopApi> api,
                                             std::shared_ptr<QuitGuard> guard);
    ~AppWindow() override = default;

    // Shows the window and runs the event loop until the window is closed.
    // `on_first_shown` runs once, on the main thread, when the window first appears.
    virtual void run(std::function<void()> on_first_shown = {}) = 0;

    // Asks to close as the window's close button does (the quit guard decides).
    // Any thread.
    virtual void request_close() = 0;
    // Waits up to `limit` for bridge calls still running on their threads.
    virtual void wait_for_calls(std::chrono::milliseconds limit) = 0;

    virtual bool closed() const = 0;
    virtual std::string title() const = 0;  // the title last set, any thread
};

}  // namespace vl
