// The real window on a real loopback server: the page calls the bridge, the
// quit question is asked in the page and answered Yes, and the sign-in cookie
// outlasts the window. Needs a display (the test script provides a virtual one).
#include "app/window/window.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// A loopback server whose pages report back through /done.
class PageServer {
public:
    // Registers the caller's routes and then /done, binds, and only then starts the listening
    // thread, so origin() already holds the real port when the constructor returns. The thread
    // starts last because its handler uses the mutex and the fields below.
    explicit PageServer(std::function<void(httplib::Server&)> routes) {
        routes(server_);
        server_.Get("/done", [this](const httplib::Request& req, httplib::Response& res) {
            {
                // The handler runs on a server thread while the test reads from others. The lock
                // ends before the notify, so a woken waiter does not block on it at once. A later
                // report replaces the parameters and cookie of an earlier one.
                std::lock_guard lock(mu_);
                done_ = true;
                ++done_count_;
                report_ = req.params;
                cookie_ = req.get_header_value("Cookie");
            }
            cv_.notify_all();
            res.set_content("ok", "text/plain");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~PageServer() {
        // stop() makes listen_after_bind() return, which lets join() end. Route handlers often
        // capture a test's locals by reference, so those locals must be declared before the server
        // and outlive it.
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Returns at once if a report has already come, because done_ is never set back. It returns
    // false when the limit passes first. To notice a second report, watch done_count() instead.
    bool wait_done(std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return done_; });
    }
    std::string param(const std::string& name) {
        std::lock_guard lock(mu_);
        auto it = report_.find(name);
        // A parameter that was not sent and one sent empty both read as "".
        return it == report_.end() ? "" : it->second;
    }
    std::string cookie() {
        std::lock_guard lock(mu_);
        return cookie_;
    }
    int done_count() {
        std::lock_guard lock(mu_);
        return done_count_;
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    int done_count_ = 0;
    std::multimap<std::string, std::string> report_;
    std::string cookie_;
};

// Members are released in reverse order, so this handle on the window goes first, then the guard's
// and the api's.
struct Opened {
    std::shared_ptr<DesktopApi> api;
    std::shared_ptr<QuitGuard> guard;
    std::shared_ptr<AppWindow> window;
};

// The launcher's wiring, on a test server.
Opened open_window(const std::string& origin, const std::string& path, const fs::path& storage, platform::Shell& shell,
                   const fs::path& bills, std::function<std::string()> peer_origin = {}) {
    Opened o;
    // The getter is needed before the window exists, so it looks through a holder that is filled
    // after create(). Until then it returns null. The pointer is weak so that the getter held by
    // the api or the guard does not keep the window alive.
    auto holder = std::make_shared<std::weak_ptr<AppWindow>>();
    WindowGetter getter = [holder]() -> std::shared_ptr<DesktopWindow> { return holder->lock(); };
    o.api = std::make_shared<DesktopApi>(bills, shell);
    o.api->set_local_url(origin);
    o.guard = QuitGuard::create(getter);
    o.api->set_guard(o.guard);
    o.api->set_window(getter);
    WindowOptions opt;
    opt.url = origin + path;
    opt.allowed_origin = origin;
    opt.storage_dir = storage;
    opt.bridge_script = fs::path(VELDORA_SOURCE_DIR) / "static" / "desktop.js";
    // Empty in every test but the office client's, which names its Main PC here.
    opt.peer_origin = std::move(peer_origin);
    o.window = AppWindow::create(opt, o.api, o.guard);
    *holder = o.window;
    return o;
}

// Runs the window's loop; gives up (and fails) after `limit`.
void run_with_limit(AppWindow& window, std::chrono::seconds limit) {
    // Lives on this stack frame and is handed to the timer by address, so the timer must be gone
    // before the function returns.
    struct Ctx {
        AppWindow* w;
        bool fired = false;
    } ctx{&window};
    guint id = g_timeout_add_seconds(
        guint(limit.count()),
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Ctx*>(data);
            c->fired = true;
            c->w->destroy();
            // Removing the source here is why the code after the loop calls g_source_remove() only
            // when the timer did not fire: by then the id would no longer exist.
            return G_SOURCE_REMOVE;
        },
        &ctx);
    // Blocks the main thread until the window has closed. Whatever closes it must therefore come
    // from a driver thread, a timer or the page.
    window.run();
    if (!ctx.fired) g_source_remove(id);
    EXPECT_FALSE(ctx.fired) << "the window did not finish in time";
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp() also skips the test body, so no window is created without a display.
        if (!init_window_kit()) GTEST_SKIP() << "No display can be opened.";
    }
    // As fixture members, the folder and the shell outlive the windows and servers that are locals
    // of the test bodies.
    test::TempDir tmp;
    platform::FakeShell shell;
};

// The main thread runs the window's loop while a driver thread plays the user: it closes, reloads,
// closes again and clicks Yes. The checks come after both have ended.
TEST_F(WindowTest, PageCallsTheBridgeAndTheQuitQuestionClosesTheWindow) {
    PageServer server([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            // The three calls are chained, so /done is fetched only after the last answer and
            // carries all of them. The title has outer spaces and a line break inside, which must
            // come out as "Hello bridge".
            res.set_content(R"(<!doctype html><html><head><title>t</title></head><body><p>VELDORA</p><script>
var api = window.pywebview.api;
api.set_window_title('  Hello \n  bridge  ').then(function (a) {
  return api.open_external('https://evil.example/').then(function (b) {
    return api.open_external('mailto:support@veldora.example').then(function (c) {
      fetch('/done?title_ok=' + a.ok + '&refused=' + encodeURIComponent(b.error) + '&mail_ok=' + c.ok);
    });
  });
});
</script></body></html>)",
                            "text/html");
        });
    });
    Opened o = open_window(server.origin(), "/", tmp / "webview", shell, tmp / "Bills");

    // Written by the driver and read here only after join(), so these locals need no lock.
    std::string clicked;
    bool reloaded = false, asked_twice = false;
    std::thread driver([&] {
        // On an early return nobody closes the window any more; the time limit then ends the loop
        // and fails the test.
        if (!server.wait_done(20s)) return;
        auto wait_for = [](auto cond) {
            // Polls for up to 200 x 25 ms = 5 s, then tests the condition one last time for the
            // result.
            for (int i = 0; i < 200 && !cond(); ++i) std::this_thread::sleep_for(25ms);
            return cond();
        };
        o.window->request_close();  // as the close button does
        if (!wait_for([&] { return o.guard->asking(); })) return;
        // The page is reloaded while the question shows: the question is lost,
        // and the next close must ask again instead of doing nothing.
        reloaded = o.window->run_script("location.reload(); 'ok'").value_or("failed") == "ok" &&
                   wait_for([&] { return !o.guard->asking(); });
        // Once the new page has loaded (it reports again), closing asks.
        wait_for([&] { return server.done_count() >= 2; });
        o.window->request_close();
        // The page shows the question; answer Yes as the user would. (The
        // click's own answer may be cut off by the window closing.)
        if (!wait_for([&] { return o.guard->asking(); })) return;
        asked_twice = true;
        // Tries up to 100 times, 50 ms apart, because the question may be pending in the guard
        // before its button is in the page ("missing"). It stops after one click, or once the
        // guard is confirmed, so Yes is not pressed twice.
        for (int i = 0; i < 100 && !o.guard->confirmed() && clicked != "clicked"; ++i) {
            clicked = o.window
                          ->run_script(
                              "(function(){var b=document.querySelector('[data-quit=yes]');"
                              "if(!b) return 'missing'; b.click(); return 'clicked';})()")
                          .value_or("no answer");
            if (clicked != "clicked") std::this_thread::sleep_for(50ms);
        }
    });
    run_with_limit(*o.window, 30s);
    driver.join();
    // The loop can end while a bridge call is still under way, so calls get up to 2 s before the
    // shell's record is read.
    o.window->wait_for_calls(2000ms);

    EXPECT_EQ(server.param("title_ok"), "true");
    EXPECT_EQ(o.window->title(), "Hello bridge");
    EXPECT_EQ(server.param("refused"), "This link cannot be opened from the app.");
    EXPECT_EQ(server.param("mail_ok"), "true");
    // Without this the loop below would pass on an empty list, even if the mail link had never
    // been opened.
    ASSERT_FALSE(shell.calls().empty());
    for (const auto& call : shell.calls())  // the reload ran the page's calls again
        EXPECT_EQ(call.target, "mailto:support@veldora.example") << "only the allowed link reached the desktop";
    EXPECT_TRUE(reloaded);
    EXPECT_TRUE(asked_twice);
    // "no answer" is accepted, since the window may close before the click's result returns;
    // "missing" means the button was not found on the last try.
    EXPECT_NE(clicked, "missing");
    EXPECT_TRUE(o.guard->confirmed());
    EXPECT_TRUE(o.window->closed());
}

TEST_F(WindowTest, ClosingWhileThePageLoadsClosesAtOnce) {
    // Declared before the server because the /slow.js handler uses them by reference; the server
    // is destroyed first and joins its thread.
    std::mutex mu;
    std::condition_variable cv;
    bool script_asked = false, release = false;
    PageServer server([&](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            // A plain script tag in the head stops the parser until the script arrives, so the
            // page cannot finish loading.
            res.set_content("<!doctype html><html><head><script src=\"/slow.js\"></script></head><body>x</body></html>",
                            "text/html");
        });
        // Holds the page in its loading state until the test ends.
        s.Get("/slow.js", [&](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mu);
            script_asked = true;
            cv.notify_all();
            // Ends early once the test sets release. The 10 s limit keeps a failed test from
            // holding the server for ever.
            cv.wait_for(lock, 10s, [&] { return release; });
            res.set_content("", "application/javascript");
        });
    });
    Opened o = open_window(server.origin(), "/", tmp / "webview", shell, tmp / "Bills");
    std::thread driver([&] {
        {
            std::unique_lock lock(mu);
            // Waits until the script has been requested, which proves the page is in the middle of
            // loading when the close is asked for.
            if (!cv.wait_for(lock, 20s, [&] { return script_asked; })) return;
        }
        o.window->request_close();
    });
    auto started = std::chrono::steady_clock::now();
    run_with_limit(*o.window, 30s);
    driver.join();
    {
        std::lock_guard lock(mu);
        // Must come before the server's destructor, which would otherwise wait for the held
        // handler to run out its 10 s.
        release = true;
    }
    cv.notify_all();
    EXPECT_TRUE(o.guard->confirmed());
    EXPECT_TRUE(o.window->closed());
    // The bound lies below the handler's 10 s hold, so a close that waited for the script to
    // arrive would not fit in it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 9s) << "closed without waiting for the page";
}

// Picks `folder` in the open folder dialog, as the user would: selects it,
// then presses Select once the dialog shows it selected. Main thread.
struct FolderAnswer {
    // For a save dialog this is the full path of the file to write, not a folder.
    fs::path folder;
    bool selected = false;
    bool answered = false;
};

// Answers the visible file dialog (only a save dialog when `save`): first puts
// `a->folder` in it, then presses its accept button once the dialog shows it.
gboolean answer_file_dialog(FolderAnswer* a, bool save) {
    // The list cells belong to the caller and are freed below; the windows in it do not.
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l && !a->answered; l = l->next) {
        if (!GTK_IS_FILE_CHOOSER_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
        auto* chooser = GTK_FILE_CHOOSER(l->data);
        if (save && gtk_file_chooser_get_action(chooser) != GTK_FILE_CHOOSER_ACTION_SAVE) continue;
        if (!a->selected) {
            if (save) {
                // The file to save need not exist yet, so it cannot be selected; its folder and
                // its name are set separately. "Saved/my report.csv" becomes the folder "Saved"
                // and the name "my report.csv".
                gtk_file_chooser_set_current_folder(chooser, a->folder.parent_path().c_str());
                gtk_file_chooser_set_current_name(chooser, a->folder.filename().c_str());
            } else {
                gtk_file_chooser_select_filename(chooser, a->folder.c_str());
            }
            a->selected = true;
            // Leaves the accept press to a later tick, because the chooser may take the path over
            // only after the main loop has run again.
            continue;
        }
        // Returns a newly allocated string, or null while nothing is chosen; g_free() accepts
        // both.
        gchar* name = gtk_file_chooser_get_filename(chooser);
        bool ready = name && a->folder == name;
        g_free(name);
        if (ready) {
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_ACCEPT);
            // Also ends the loop, so no window is touched after the response, which may have
            // closed the dialog.
            a->answered = true;
        }
    }
    g_list_free(windows);
    // Once answered, the timer removes itself; callers remove it only when `answered` is still
    // false.
    return a->answered ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

gboolean answer_folder_dialog(gpointer data) { return answer_file_dialog(static_cast<FolderAnswer*>(data), false); }

TEST_F(WindowTest, AnOfficeClientShowsItsMainPcsPagesWithTheirFewBridgeMethods) {
    // The Main PC: its page sets the title (allowed) and tries a method only
    // this computer's own pages may use.
    PageServer main_pc([](httplib::Server& s) {
        // The first call must succeed and the second must be refused; both answers are reported in
        // one fetch, so the test can tell a refusal from a page that never ran.
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><body><script>
var api = window.pywebview.api;
api.set_window_title('Main PC').then(function (a) {
  return api.open_external('mailto:support@veldora.example').then(function (b) {
    fetch('/done?title_ok=' + a.ok + '&other_ok=' + b.ok);
  });
});
</script></body>)",
                            "text/html");
        });
    });
    PageServer elsewhere([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("elsewhere", "text/plain"); });
    });
    // This computer's own page leads on to the Main PC, as the connecting page does.
    PageServer own([&](httplib::Server& s) {
        s.Get("/", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><body><script>location.href = '" + main_pc.origin() + "/';</script></body>",
                            "text/html");
        });
    });
    // The window asks for the peer through a lambda holding this by reference, so it is declared
    // before the window.
    std::string peer = main_pc.origin();
    Opened o = open_window(own.origin(), "/", tmp / "webview", shell, tmp / "Bills", [&] { return peer; });
    std::string loaded_elsewhere;
    std::thread driver([&] {
        bool done = main_pc.wait_done(20s);
        // A page that is neither this computer's nor its Main PC's never loads in the window.
        if (done) o.window->run_script("location.href = '" + elsewhere.origin() + "/'; 'ok'");
        // A refused load sends no signal to wait for, so this gives a wrongly allowed one time to
        // replace the page before its text is read.
        std::this_thread::sleep_for(500ms);
        loaded_elsewhere = o.window->run_script("document.body ? document.body.textContent : ''").value_or("");
        // Confirming directly ends the run without the question being shown in the page.
        o.guard->confirm();
    });
    run_with_limit(*o.window, 30s);
    driver.join();
    o.window->wait_for_calls(2000ms);
    EXPECT_EQ(main_pc.param("title_ok"), "true");
    EXPECT_EQ(o.window->title(), "Main PC");
    EXPECT_EQ(main_pc.param("other_ok"), "false");
    EXPECT_TRUE(shell.calls().empty()) << "no link reached the desktop";
    EXPECT_NE(loaded_elsewhere, "elsewhere");
}

TEST_F(WindowTest, FolderChoiceAnswersThePage) {
    PageServer server([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><body><script>
window.pywebview.api.choose_folder().then(function (a) {
  fetch('/done?ok=' + a.ok + '&path=' + encodeURIComponent(a.path));
});
</script></body>)",
                            "text/html");
        });
    });
    fs::path chosen = tmp / "Backup folder";
    // The dialog can select only a folder that exists. The space in its name also checks that the
    // path survives the trip through the query string.
    fs::create_directories(chosen);
    Opened o = open_window(server.origin(), "/", tmp / "webview", shell, tmp / "Bills");
    FolderAnswer answer{chosen};
    // Must be set before the loop runs: the dialog opens only when the page asks, so the timer
    // looks every 50 ms until it appears.
    guint answering = g_timeout_add(50, answer_folder_dialog, &answer);
    std::thread driver([&] {
        server.wait_done(20s);
        o.guard->confirm();
    });
    run_with_limit(*o.window, 30s);
    driver.join();
    // `answer` is on this stack frame, so a timer that never answered must not stay behind with
    // its address.
    if (!answer.answered) g_source_remove(answering);
    EXPECT_EQ(server.param("ok"), "true");
    EXPECT_EQ(server.param("path"), chosen.string());
}

// Saves the download as `file` in the save dialog. Main thread.
gboolean answer_save_dialog(gpointer data) { return answer_file_dialog(static_cast<FolderAnswer*>(data), true); }

TEST_F(WindowTest, DownloadsAreSavedWhereTheUserChooses) {
    PageServer server([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><body><a id=get href=\"/report.csv\">Report</a></body>", "text/html");
        });
        s.Get("/report.csv", [](const httplib::Request&, httplib::Response& res) {
            // Marks the reply as an attachment, so following the link starts a download instead of
            // showing the text as a page.
            res.set_header("Content-Disposition", "attachment; filename=\"report.csv\"");
            res.set_content("Invoice,Total\nINV-1,118.00\n", "text/csv");
        });
    });
    fs::path target = tmp / "Saved" / "my report.csv";
    // Only the folder is made; the file itself must come from the download.
    fs::create_directories(target.parent_path());
    Opened o = open_window(server.origin(), "/", tmp / "webview", shell, tmp / "Bills");
    FolderAnswer answer{target};
    guint answering = g_timeout_add(50, answer_save_dialog, &answer);
    std::thread driver([&] {
        for (int i = 0; i < 200; ++i) {
            // The link is missing until the page has loaded, so this retries for about 10 s. The
            // comma expression clicks and then yields 'ok', which ends the loop after one click.
            auto r = o.window->run_script(
                "document.getElementById('get') ? (document.getElementById('get').click(), 'ok') : 'wait'");
            if (r && *r == "ok") break;
            std::this_thread::sleep_for(50ms);
        }
        std::error_code ec;
        // 27 is the full length of the report: 14 bytes for the heading line and 13 for the
        // invoice, line ends included. While the file is missing, file_size() sets ec and returns
        // the largest value, so the wait goes on. Closing sooner could cut the download off.
        for (int i = 0; i < 400 && fs::file_size(target, ec) != 27; ++i) std::this_thread::sleep_for(25ms);
        o.guard->confirm();
    });
    run_with_limit(*o.window, 30s);
    driver.join();
    if (!answer.answered) g_source_remove(answering);
    std::ifstream in(target);
    std::string saved((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(saved, "Invoice,Total\nINV-1,118.00\n");
}

TEST_F(WindowTest, CookiesOutlastTheWindow) {
    fs::path storage = tmp / "webview";
    {
        PageServer first([](httplib::Server& s) {
            s.Get("/", [](const httplib::Request&, httplib::Response& res) {
                // Max-Age is 3650 days in seconds (3650 x 86400). Without a lifetime it would be a
                // session cookie, which a browser need not keep after closing.
                res.set_header("Set-Cookie", "session=kept42; Max-Age=315360000; Path=/; HttpOnly; SameSite=Strict");
                res.set_content("<!doctype html><body><script>fetch('/done');</script></body>", "text/html");
            });
        });
        // Window and server both end with this block, so the second window can get the cookie only
        // from the storage folder.
        Opened o = open_window(first.origin(), "/", storage, shell, tmp / "Bills");
        std::thread driver([&] {
            first.wait_done(20s);
            o.guard->confirm();
        });
        run_with_limit(*o.window, 30s);
        driver.join();
    }
    // A new run: another port, the same storage folder.
    PageServer second([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><body><script>fetch('/done');</script></body>", "text/html");
        });
    });
    // Cookies are bound to the host and not to the port, so one set by the first server is also
    // sent to this one on 127.0.0.1.
    Opened o = open_window(second.origin(), "/", storage, shell, tmp / "Bills");
    std::thread driver([&] {
        second.wait_done(20s);
        o.guard->confirm();
    });
    run_with_limit(*o.window, 30s);
    driver.join();
    // HttpOnly hides the cookie from the page's script, so the check reads the header that came
    // with the fetch of /done.
    EXPECT_NE(second.cookie().find("session=kept42"), std::string::npos) << second.cookie();
}

}  // namespace
}  // namespace vl
