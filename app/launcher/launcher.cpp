#include "app/launcher/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "app/app.h"
#include "app/window/window.h"
#include "core/backup/backup.h"
#include "core/backup/clean_close.h"
#include "core/backup/data_move.h"
#include "core/db/planner_stats.h"
#include "core/cloud/bill_copies.h"
#include "core/base/config.h"
#include "app/desktop_api.h"
#include "core/base/log.h"
#include "core/db/write_gate.h"
#include "core/web/context.h"
#include "core/web/server.h"
#include "exchange/jobs/jobs.h"
#include "gst/hsn/hsn_update.h"
#include "network/pages/multipc.h"
#include "platform/shell.h"

namespace vl {

namespace launcher {

namespace {

// Connections kept open for the requests that come together after a start:
// a desktop program serves one to a few people at once.
constexpr size_t kWarmConnections = 4;

constexpr auto kServerStopWait = std::chrono::seconds(5);
// How long the close waits for work still holding the database (a request
// past the server's wait) before it gives up its clean close.
constexpr auto kDatabaseCloseWait = std::chrono::seconds(30);

std::string failure_text(const char* first_line, const std::string& error) {
    return std::string(first_line) + "\n\n" + error + "\n\nDetails are in the log file in:\n" + launcher_log_dir().string();
}

std::string error_text(std::exception_ptr ex) {
    try {
        if (ex) std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "An unexpected error occurred.";
}

}  // namespace

std::filesystem::path launcher_log_dir() {
    try {
        return log_dir();
    } catch (...) {
        return std::filesystem::path("Logs");
    }
}

void log_exception(const std::string& message) {
    std::exception_ptr ex = std::current_exception();
    try {
        std::filesystem::path dir = launcher_log_dir();
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::ofstream out(dir / "app.log", std::ios::app | std::ios::binary);
        if (out) {
            out << message << "\n";
            if (ex) out << log::describe(ex) << "\n";
            out << log::stack_trace(2) << "\n";
        }
    } catch (...) {
    }
    // Without the rotating log the line above is the record; the logger would
    // only repeat it on standard error.
    try {
        if (log::is_setup()) log::exception("launcher", message, ex);
    } catch (...) {
    }
}

void show_error(const std::string& message) {
    close_splash();
    try {
        if (log::is_setup()) log::error("launcher", message);
    } catch (...) {
    }
    try {
        window_message_box("VELDORA", message);  // standard error too, and a box when the window kit is up
    } catch (...) {
    }
}

void close_splash() {}

std::string start_failure_text(const std::string& error) { return failure_text("VELDORA could not start.", error); }
std::string open_failure_text(const std::string& error) { return failure_text("VELDORA could not open.", error); }

}  // namespace launcher

namespace {

using namespace launcher;

struct Arguments {
    bool headless = false;
    std::optional<int> exit_code;  // set when the program ends right after parsing (--help, --version, a mistake)
};

Arguments parse_arguments(int argc, char** argv) {
    Arguments a;
    CLI::App cli("VELDORA: billing, GST and accounts for exporters and traders, in a window of its own.", "veldora");
    cli.add_flag("--headless", a.headless,
                 "Run without a window: serve the pages on 127.0.0.1, print their address, stop on Ctrl+C");
    cli.set_version_flag("--version", std::string("VELDORA ") + app_version());
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        a.exit_code = cli.exit(e);  // help and version on standard output, mistakes on standard error
    }
    return a;
}

// The data and log folders are this account's alone: made 0700 when missing
// and put back to it when an older version left them open to others. (The
// umask set at start covers everything made inside them.)
void keep_private(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    ::chmod(dir.c_str(), 0700);
}

// The Backups and database places of this moment: the data-folder move may
// change them while the program runs.
BackupPlaces current_places(web::App& app) {
    std::shared_lock lock(app.settings().mutex);
    return backup_places(app.settings().config);
}

// After a load that failed although the start-up check found the file sound
// (damage its quick check does not see): when the full integrity check finds
// damage, the newest good backup takes its place (the damaged file is kept
// beside it) and the sentence saying so is returned; no value when the file
// is sound or no good backup exists (then nothing is touched).
std::optional<std::string> recover_after_failed_load(const Config& cfg) {
    BackupPlaces places = backup_places(cfg);
    std::error_code ec;
    if (!fs::exists(places.database, ec) || database_intact(places.database)) return std::nullopt;
    return recover_damaged_database(places, std::chrono::system_clock::now());
}

// Without a window the program runs until SIGINT or SIGTERM. The handler only
// writes to a pipe; the main thread reads it and runs the stop in order. (A
// handler, not a blocked signal mask: child programs would inherit the mask.)
int g_stop_pipe[2] = {-1, -1};

void on_stop_signal_headless(int sig) {
    char c = char(sig);
    ssize_t n = ::write(g_stop_pipe[1], &c, 1);
    (void)n;
}

void install_headless_stop_handlers() {
    if (::pipe2(g_stop_pipe, O_CLOEXEC) != 0) throw std::runtime_error("The stop signal could not be set up.");
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal_headless;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void wait_for_stop_signal() {
    char c = 0;
    for (;;) {
        // The wait itself in poll: a thread sanitizer runs a signal's handler
        // at once only in a wait it knows to block, and it does not count a
        // pipe's read as one.
        pollfd p{g_stop_pipe[0], POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno == EINTR) continue;
        ssize_t n = ::read(g_stop_pipe[0], &c, 1);
        if (n == 1) break;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    log::info("launcher", std::string("Stopping on ") + (c == SIGINT ? "SIGINT" : "SIGTERM"));
}

// With a display, a termination signal closes the window without the quit
// question (the backup on close and the orderly stop still follow) and ends a
// failure box that is showing. Main thread only.
std::shared_ptr<QuitGuard> g_signal_guard;

gboolean on_stop_signal(gpointer) {
    dismiss_window_message_box();
    if (g_signal_guard) g_signal_guard->confirm();
    return G_SOURCE_CONTINUE;
}

}  // namespace

int launcher_main(int argc, char** argv) {
    Arguments args = parse_arguments(argc, argv);
    if (args.exit_code) return *args.exit_code;
    bool headless = args.headless || !platform::has_graphical_session();
    // Every folder and file the program makes (the database, logs, images,
    // backups) is readable by this account only.
    ::umask(077);

    // 1. Load: the window kit, the configuration and the application object.
    std::vector<guint> signal_sources;
    Config cfg;
    std::unique_ptr<web::App> app;
    try {
        if (headless) {
            install_headless_stop_handlers();
        } else {
            if (!init_window_kit()) throw std::runtime_error(window_kit_problem());
            for (int sig : {SIGINT, SIGTERM}) signal_sources.push_back(g_unix_signal_add(sig, on_stop_signal, nullptr));
        }
        // A data folder that has lost the data file it held (a memory folder
        // emptied by a restart, a drive not plugged in) stops the start before
        // the configuration makes anything there: a new, empty billing.db
        // would hide every save.
        if (auto lost = data_move::lost_data_folder(default_data_home())) throw std::runtime_error(*lost);
        cfg = load_config(executable_dir());
        keep_private(cfg.DATA_DIR);
        keep_private(cfg.LOG_DIR);
        log::setup(cfg.LOG_FILE);
        // The start-up database check, before the schema set-up opens the
        // file and before anything is served: a damaged file is replaced by
        // the newest good backup, or, without one, stops the start untouched.
        // (An office-network client leaves the file to the main PC; until the
        // office network exists every computer is a single one.)
        if (auto restored = check_database_on_start(backup_places(cfg)))
            log::warning("launcher", *restored);
        // Copies that backups of an earlier run, killed half-way, left behind.
        remove_backup_leftovers(backup_places(cfg));
        try {
            app = build_app(cfg);
        } catch (...) {
            auto failure = std::current_exception();
            std::optional<std::string> restored;
            try {
                restored = recover_after_failed_load(cfg);
            } catch (...) {
                log_exception("The damaged database could not be restored");
            }
            if (!restored) std::rethrow_exception(failure);
            log_exception("Startup failed on a damaged database; " + *restored);
            app = build_app(cfg);
        }
    } catch (...) {
        std::string error = error_text(std::current_exception());
        log_exception("Startup failed while loading the app");
        show_error(start_failure_text(error));
        return 1;
    }

    int exit_code = 0;
    std::unique_ptr<web::Server> server;
    std::shared_ptr<AppWindow> window;
    std::shared_ptr<QuitGuard> guard;
    std::thread connection_warmer;
    struct JoinAtEnd {
        std::thread& t;
        ~JoinAtEnd() {
            if (t.joinable()) t.join();
        }
    } join_warmer{connection_warmer};
    // The launch mode is read once; an office-network client leaves the
    // database to the main PC.
    const bool network_client = network::launch_mode(*app) == "client";
    try {
        // 2. The local server, on a port the system picks, serving on its own thread.
        // Without a window the pages are seen in a browser: PDFs then go to
        // the browser instead of being opened on this computer.
        app->settings().DESKTOP_MODE = !headless;
        server = std::make_unique<web::Server>(*app);
        int port = server->start("127.0.0.1", 0);
        std::string local_url = "http://127.0.0.1:" + std::to_string(port);
        log::info("launcher", "Local server at " + local_url);

        // 3. The bridge.
        auto api = std::make_shared<DesktopApi>(cfg.BILLS_DIR);
        api->set_local_url(local_url);

        // 4. A Main PC shares again (when its owner's account still exists);
        // a failure is logged and the program goes on without sharing.
        if (network::launch_mode(*app) == "server") network::start_from_launcher(*app);
        // 5. The HSN list check, once per start, in the background (any
        // failure is silent). It opens and writes billing.db, which the
        // start-up database check before the load has already passed.
        // (An office-network client has no list of its own to check.)
        if (!network_client) {
            try {
                gst::hsn::start_background_update(current_places(*app).database);
            } catch (...) {
            }
        }

        // 5b. A few database connections opened beside the first pages, so
        // that people saving at once do not each open one first.
        if (!network_client) {
            std::string path;
            {
                std::shared_lock lock(app->settings().mutex);
                path = app->settings().config.DATABASE.string();
            }
            connection_warmer = std::thread([path] {
                try {
                    web::warm_connections(path, kWarmConnections);
                } catch (...) {
                }
            });
        }

        // 6. The quit guard, which finds the window once it exists.
        auto holder = std::make_shared<std::weak_ptr<AppWindow>>();
        WindowGetter getter = [holder]() -> std::shared_ptr<DesktopWindow> { return holder->lock(); };
        guard = QuitGuard::create(getter);
        api->set_guard(guard);
        api->set_window(getter);

        // 7. The window (not shown until the loop runs).
        if (!headless) {
            WindowOptions options;
            options.url = local_url + "/";
            options.allowed_origin = local_url;
            options.storage_dir = cfg.WEBVIEW_STORAGE_DIR;
            // An office-network client shows its Main PC's pages too.
            web::App* a = app.get();
            options.peer_origin = [a] { return network::peer_origin(*a); };
            options.bridge_script = cfg.RESOURCE_DIR / "static" / "desktop.js";
            window = AppWindow::create(options, api, guard);
            *holder = window;
            g_signal_guard = guard;
        }

        // 8. The daily backups (the start-up check ran before the load).
        if (!network_client) {
            web::App* a = app.get();
            SchedulerOptions sched;
            sched.places = [a] { return current_places(*a); };
            // A computer that became a client meanwhile backs up nothing.
            sched.is_network_client = [a] { return network::launch_mode(*a) == "client"; };
            start_scheduler(std::move(sched));
        }

        // 9. The event loop: until the window closes, or the stop signal.
        if (window) {
            window->run(close_splash);
        } else {
            std::cout << "VELDORA is running at " << local_url << "/" << std::endl;
            wait_for_stop_signal();
        }

        // 10. The backup on close, once a background import has stopped and
        // taken out what it had saved (it keeps nothing half-written); none
        // on a computer that is a client now.
        exchange::stop_jobs();
        if (!network_client && network::launch_mode(*app) != "client") {
            stop_scheduler();
            optimize(current_places(*app).database);
            backup_on_close(current_places(*app));
        }
    } catch (...) {
        std::string error = error_text(std::current_exception());
        log_exception("The app window could not open");
        show_error(open_failure_text(error));
        exit_code = 1;
    }

    // 11. The orderly stop, after a normal end and after a failure alike.
    for (guint id : signal_sources) g_source_remove(id);
    g_signal_guard.reset();
    try {
        stop_scheduler();
    } catch (...) {
    }
    // The LAN server first: its requests run the same application.
    try {
        if (app) network::stop_server(*app);
    } catch (...) {
    }
    if (server) server->stop(kServerStopWait);
    try {
        exchange::stop_jobs();
    } catch (...) {
    }
    // A cloud copy still uploading must not outlive the program.
    try {
        cloud_storage::stop_uploads();
    } catch (...) {
    }
    if (window) window->wait_for_calls(std::chrono::seconds(2));
    // Last, billing.db itself: once nothing of the program holds a
    // connection to it, every save still in its log goes into the file, so
    // the file alone holds all of them when it is copied, and the next start
    // knows the file was closed cleanly.
    try {
        gst::hsn::stop_background_update();
    } catch (...) {
    }
    if (connection_warmer.joinable()) connection_warmer.join();
    web::set_connection_reuse(false);  // kept connections close, and so does every one given back later
    if (app) close_database_cleanly(current_places(*app).database, kDatabaseCloseWait);
    // A request still running past its server's stop wait keeps using the
    // application's routes and hooks: close_app leaves such an application
    // to the process's end rather than free it under that request.
    web::close_app(app);
    log::info("launcher", "VELDORA stopped");
    return exit_code;
}

}  // namespace vl
