// The program's side of the window: finds and loads the window module, and
// hands it the bridge and the quit guard as plain callbacks.
#include "app/window/window.h"


#include <iostream>
#include <stdexcept>

#include "app/window/window_kit.h"
#include "core/base/module.h"
#include "core/base/log.h"
#include "platform/shell.h"

namespace vl {

namespace {

const window_kit::Kit* g_kit = nullptr;  // set once the module is loaded
bool g_kit_ready = false;                // the display is open
std::string g_problem;

// The module beside the program, else wherever the dynamic loader finds it.
const window_kit::Kit* load_kit(std::string& problem) {
    auto entry = reinterpret_cast<window_kit::EntryPoint>(
        open_module_entry(window_kit::kModuleFile, window_kit::kEntryPoint, problem));
    if (!entry) return nullptr;
    const window_kit::Kit* kit = entry();
    if (!kit || kit->version != window_kit::kVersion) {
        problem = "it belongs to another build of the program";
        return nullptr;  // left loaded: unloading GTK is never safe
    }
    return kit;
}

}  // namespace

bool init_window_kit() {
    if (g_kit_ready) return true;
    if (!platform::has_graphical_session()) {
        g_problem = "The display could not be opened.";
        return false;
    }
    if (!g_kit) {
        std::string why;
        g_kit = load_kit(why);
        if (!g_kit) {
            g_problem = std::string("The window part of the program (") + window_kit::kModuleFile +
                        ") could not be loaded: " + why;
            return false;
        }
    }
    if (!g_kit->init()) {
        g_problem = "The display could not be opened.";
        return false;
    }
    g_kit_ready = true;
    g_problem.clear();
    return true;
}

bool window_kit_ready() { return g_kit_ready; }

std::string window_kit_problem() { return g_problem; }

void window_message_box(const std::string& title, const std::string& text) {
    std::cerr << text << std::endl;
    if (!g_kit_ready) return;
    try {
        g_kit->message_box(title, text);
    } catch (...) {
    }
}

void dismiss_window_message_box() {
    if (g_kit_ready) g_kit->dismiss_message_box();
}

std::shared_ptr<AppWindow> AppWindow::create(const WindowOptions& options, std::shared_ptr<DesktopApi> api,
                                             std::shared_ptr<QuitGuard> guard) {
    if (!g_kit_ready) throw std::runtime_error("The display could not be opened.");
    if (!api) throw std::runtime_error("The window needs its bridge.");
    window_kit::Hooks hooks;
    hooks.message = [api](const std::string& text) { return api->handle_message(text); };
    hooks.peer_message = [api](const std::string& text) { return api->handle_message(text, /*from_peer=*/true); };
    hooks.open_outside = [api](const std::string& uri) { api->open_external(uri); };
    if (guard) {
        hooks.closing = [guard] { return guard->on_closing(); };
        hooks.page_loaded = [guard] { guard->page_loaded(); };
    }
    hooks.warn = [](const std::string& line) { log::warning("window", line); };
    hooks.failed = [](const std::string& line) { log::exception("window", line); };
    return g_kit->create(options, std::move(hooks));
}

}  // namespace vl
