/*
 * Hands files, links and folders to the desktop through GIO, asks the file manager over D-Bus to
 * select a file, and prints by running lp. The methods that need a desktop check for a graphical
 * session first, then look up a handler where the status must tell "no program" from "failed to
 * start", and finish in launch_default. The shell object keeps no state between calls; the GLib
 * objects made on the way are owned by GPtr or freed by hand.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/shell.h"

extern char** environ;

namespace vl::platform {

namespace {

// Gives up one GObject reference. unique_ptr does not run its deleter for a null pointer, so a
// GPtr may hold a lookup that found nothing.
struct GObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of the error and frees it, so the caller must not use the pointer afterwards. A
// null error gives an empty text.
std::string take_error(GError* err) {
    if (!err) return {};
    std::string msg = err->message ? err->message : "";
    g_error_free(err);
    return msg;
}

ShellResult launch_default(const std::string& uri) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {ShellStatus::ok, {}};
    return {ShellStatus::failed, take_error(err)};
}

// Needs an absolute path: GLib makes no file URI from a relative one, and the result is then
// empty.
std::string file_uri(const fs::path& p) {
    gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
    if (!u) return {};
    std::string s = u;
    g_free(u);
    return s;
}

class LinuxShell final : public Shell {
public:
    ShellResult open_file(const fs::path& file) override {
        if (!has_graphical_session()) return {ShellStatus::unsupported, "no graphical session"};
        GPtr<GFile> f(g_file_new_for_path(file.c_str()));
        GError* err = nullptr;
        GPtr<GFileInfo> info(
            g_file_query_info(f.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, &err));
        if (!info) return {ShellStatus::failed, take_error(err)};
        // The type text belongs to `info`, which must stay alive while `type` is in use.
        const char* type = g_file_info_get_content_type(info.get());
        if (!type) return {ShellStatus::no_handler, "unknown content type"};
        // Asked before launching only to tell no_handler from failed; the launch itself picks the
        // default program again.
        GPtr<GAppInfo> app(g_app_info_get_default_for_type(type, FALSE));
        if (!app) return {ShellStatus::no_handler, std::string("no program for ") + type};
        return launch_default(file_uri(file));
    }

    ShellResult open_uri(const std::string& uri) override {
        if (!has_graphical_session()) return {ShellStatus::unsupported, "no graphical session"};
        gchar* scheme = g_uri_parse_scheme(uri.c_str());
        if (!scheme) return {ShellStatus::failed, "not a link"};
        GPtr<GAppInfo> app(g_app_info_get_default_for_uri_scheme(scheme));
        g_free(scheme);
        if (!app) return {ShellStatus::no_handler, "no program for this kind of link"};
        return launch_default(uri);
    }

    ShellResult print_pdf(const fs::path& file) override {
        // No session check here: lp needs no display, so printing also works without a desktop.
        fs::path lp = find_program("lp");
        if (lp.empty()) return {ShellStatus::no_handler, "no lp command"};
        // The path is absolute, so lp cannot take it for an option.
        if (!file.is_absolute()) return {ShellStatus::failed, "relative path"};
        // Only exit status 0 counts as printed. A time-out arrives as -2 and a failed start or a
        // signal as -1, and both end up as failed with that number in the detail.
        int rc = run_program({lp.string(), file.string()}, {std::chrono::seconds(30)});
        if (rc == 0) return {ShellStatus::ok, {}};
        return {ShellStatus::failed, "lp exited with " + std::to_string(rc)};
    }

    ShellResult open_folder(const fs::path& folder) override {
        if (!has_graphical_session()) return {ShellStatus::unsupported, "no graphical session"};
        return launch_default(file_uri(folder));
    }

    ShellResult show_in_folder(const fs::path& file) override {
        if (!has_graphical_session()) return {ShellStatus::unsupported, "no graphical session"};
        GError* err = nullptr;
        GPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err));
        if (bus) {
            GVariantBuilder items;
            g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&items, "s", file_uri(file).c_str());
            // g_variant_new uses up the builder, and the call takes over the floating variant it
            // returns, so only the reply is left to release. The call waits at most 5000 ms for an
            // answer.
            GVariant* reply = g_dbus_connection_call_sync(
                bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
            if (reply) {
                g_variant_unref(reply);
                return {ShellStatus::ok, {}};
            }
        }
        // The error comes from either the bus connection or the call, whichever failed. It is
        // freed here and its text dropped, because the result now depends on opening the folder.
        take_error(err);
        // No file manager on the bus that can select items: open the folder.
        return open_folder(file.parent_path());
    }
};

}  // namespace

Shell& system_shell() {
    // Built on the first call, which C++ makes safe across threads, and shared by later callers.
    static LinuxShell shell;
    return shell;
}

bool has_graphical_session() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        // A variable that is set but empty counts as no session.
        if (v && *v) return true;
    }
    return false;
}

}  // namespace vl::platform
