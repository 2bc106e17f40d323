// The desktop window: a GTK window holding a WebKit view of this run's local
// address, with the desktop bridge exposed to its pages and its closing
// routed through the quit guard.
//
// Threads: create(), run() and the destructor belong to the main thread (the
// one that called init_window_kit()). The DesktopWindow methods may be called
// from any other thread; they hand their work to the main thread and wait.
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
};

// Opens the display once per process. False when no display can be opened.
// Main thread. Thread-unsafe.
bool init_window_kit();
// Whether init_window_kit() succeeded in this process.
bool window_kit_ready();

class AppWindow final : public DesktopWindow, public std::enable_shared_from_this<AppWindow> {
public:
    // Builds the window (not yet shown) and starts loading `options.url`.
    // Throws std::runtime_error when the window cannot be made (no display,
    // missing bridge script, storage folder that cannot be created).
    static std::shared_ptr<AppWindow> create(const WindowOptions& options, std::shared_ptr<DesktopApi> api,
                                             std::shared_ptr<QuitGuard> guard);
    ~AppWindow() override;

    // Shows the window and runs the event loop until the window is closed.
    // `on_first_shown` runs once, on the main thread, when the window first appears.
    void run(std::function<void()> on_first_shown = {});

    // Asks to close as the window's close button does (the quit guard decides).
    // Any thread.
    void request_close();
    // Waits up to `limit` for bridge calls still running on their threads.
    void wait_for_calls(std::chrono::milliseconds limit);

    bool closed() const;
    std::string title() const;  // the title last set, any thread

    // DesktopWindow
    bool set_title(const std::string& title) override;
    bool load_url(const std::string& url) override;
    std::optional<fs::path> choose_folder() override;
    std::optional<std::string> run_script(const std::string& script) override;
    void destroy() override;

    struct Impl;

private:
    AppWindow();
    std::unique_ptr<Impl> impl_;
};

}  // namespace vl
