// The window module: the GTK window with its WebKit view, the error box and
// the folder dialog. Built as veldora-window.so and loaded by
// app/window/window.cpp only when a window is wanted; it uses nothing of the
// program but the hooks it is handed (app/window/window_kit.h).
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <list>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "app/window/window_kit.h"

namespace vl {

namespace {

// Pages reach the bridge as window.webkit.messageHandlers under this name. create_window uses it
// twice, as the detail of the received signal and to register the handler; if the two differed,
// messages would arrive with no callback to take them.
constexpr const char* kHandlerName = "veldora";
// Bounds run_script only. call_on_main waits without a limit, because a folder dialog stays open
// for as long as the user needs.
constexpr auto kScriptLimit = std::chrono::seconds(5);

using window_kit::Hooks;

// One result that the main thread hands to a waiting thread. A closed window
// cancels every waiter, so no thread waits for a loop that no longer runs.
struct WaiterBase {
    virtual ~WaiterBase() = default;
    std::mutex m;
    std::condition_variable cv;
    // Guarded by `m`, like `cancelled`. Both can be true: a result set just before the window
    // closed is still returned by wait, which looks at `done` first.
    bool done = false;
    bool cancelled = false;
    void cancel() {
        std::lock_guard lock(m);
        cancelled = true;
        cv.notify_all();
    }
};

// The waiter is held by shared_ptr from both sides, the waiting thread and the queued job, so
// whichever finishes last frees it. `value` may stay empty with `done` true: the work ran but had
// nothing to give.
template <class T>
struct Waiter : WaiterBase {
    std::optional<T> value;
    void set(std::optional<T> v) {
        std::lock_guard lock(m);
        // The first outcome stands. An answer that comes after a timeout or after the close is
        // dropped, since its waiter has already left.
        if (done || cancelled) return;
        value = std::move(v);
        done = true;
        cv.notify_all();
    }
    bool is_cancelled() {
        std::lock_guard lock(m);
        return cancelled;
    }
    // The value, or nullopt when cancelled or not set within `limit`.
    std::optional<T> wait(std::chrono::milliseconds limit) {
        std::unique_lock lock(m);
        auto ready = [&] { return done || cancelled; };
        // A negative limit means no time limit: call_on_main passes -1 and relies on mark_closed
        // to wake it if the window goes away first.
        if (limit.count() < 0)
            cv.wait(lock, ready);
        else
            cv.wait_for(lock, limit, ready);
        // Reached without a result on a timeout as well as on a cancel. Marking the timeout as
        // cancelled makes a later set() do nothing.
        if (!done) cancelled = true;
        return done ? value : std::nullopt;
    }
};

// Reads the file byte for byte. A file that cannot be opened throws, which makes create_window
// fail instead of showing pages without their bridge.
std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("The window script is missing: " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool starts_with(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string download_folder() {
    const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // GLib returns null when the user has no download folder configured, so the home folder stands
    // in. Both strings belong to GLib and must not be freed; the return value is a copy.
    return d ? d : g_get_home_dir();
}

struct Impl;

// The calls may come from other threads. Those that touch GTK hand a job to Impl::post or
// Impl::call_on_main, while closed(), title() and wait_for_calls() only take a lock. run() must be
// called on the thread that created the window. Objects are held by shared_ptr, because queued
// jobs and bridge threads keep weak references to them.
class GtkAppWindow final : public AppWindow {
public:
    GtkAppWindow();
    ~GtkAppWindow() override;

    void run(std::function<void()> on_first_shown) override;
    void request_close() override;
    void wait_for_calls(std::chrono::milliseconds limit) override;
    bool closed() const override;
    std::string title() const override;

    bool set_title(const std::string& title) override;
    bool load_url(const std::string& url) override;
    std::optional<fs::path> choose_folder() override;
    std::optional<std::string> run_script(const std::string& script) override;
    void destroy() override;

    std::unique_ptr<Impl> impl_;
};

// Set by message_box just around its dialog loop, so that dismiss_message_box, called from an
// event inside that loop, can find the box.
GtkWidget* g_message_box = nullptr;  // the box being shown; main thread only

// gtk_dialog_run spins a nested main loop, so other window events and posted jobs are still
// handled while the dialog is open. The result is empty when there is no display, the user
// cancels, or the choice has no local file name.
std::optional<fs::path> choose_folder_dialog(GtkWidget* parent_window, const std::string& title) {
    if (!gdk_display_get_default()) return std::nullopt;
    GtkWidget* dlg = gtk_file_chooser_dialog_new(title.c_str(), parent_window ? GTK_WINDOW(parent_window) : nullptr,
                                                 GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL,
                                                 "_Select", GTK_RESPONSE_ACCEPT, nullptr);
    if (!dlg) return std::nullopt;
    std::optional<fs::path> chosen;
    if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
        // The name is allocated by GTK and must be freed here; a choice that is not a local path
        // gives null.
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
        if (name) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    gtk_widget_destroy(dlg);
    return chosen;
}

// The state behind the window, split by thread. The GTK and WebKit pointers, `loop_running`,
// `shown_once` and `on_first_shown` belong to the main thread. `mu` guards `closed`, `title` and
// `waiters`. `calls_mu` guards `calls_running` on its own, so that counting bridge calls does not
// contend with the window state. Signal handlers get a raw pointer to this object as their data.
struct Impl {
    // Weak, because a strong reference from the window's own state to the window would keep both
    // alive for good. create_window fills it in; until then a posted job finds no owner and does
    // nothing.
    std::weak_ptr<GtkAppWindow> self;
    std::thread::id main_thread;
    WindowOptions options;
    Hooks hooks;

    // The toplevel owns the view once it is packed into it, so neither pointer holds a reference
    // of its own. on_destroy clears both, and code that runs later must test them for null.
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitWebsiteDataManager* data_manager = nullptr;
    WebKitUserContentManager* content = nullptr;

    mutable std::mutex mu;
    bool closed = false;
    bool loop_running = false;
    bool shown_once = false;
    std::string title;
    std::list<std::weak_ptr<WaiterBase>> waiters;
    std::function<void()> on_first_shown;

    std::mutex calls_mu;
    std::condition_variable calls_cv;
    // Bridge calls whose handler thread has not finished yet. It is raised before the thread
    // starts and lowered after the reply is queued.
    int calls_running = 0;

    bool on_main() const { return std::this_thread::get_id() == main_thread; }

    bool is_closed() const {
        std::lock_guard lock(mu);
        return closed;
    }

    // Runs `fn` on the main thread soon; it never runs after the AppWindow is gone.
    void post(std::function<void(Impl&)> fn) {
        struct Job {
            std::weak_ptr<GtkAppWindow> owner;
            std::function<void(Impl&)> fn;
            Hooks hooks;
        };
        // The weak owner lets a queued job outlive the window: it then finds nothing to lock and
        // is simply freed. While `fn` runs, the locked pointer keeps the window alive. GLib runs
        // the job before this call returns when the calling thread already owns the main context,
        // as in a signal handler, so callers must not count on a delay.
        auto* job = new Job{self, std::move(fn), hooks};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                if (auto owner = j->owner.lock()) {
                    try {
                        j->fn(*owner->impl_);
                    } catch (...) {
                        // An exception must not travel through GLib's C frames, so it ends here
                        // and is only reported.
                        if (auto& h = j->hooks.failed) h("A window task failed");
                    }
                }
                // One run per job. The destroy function passed below then deletes it.
                return G_SOURCE_REMOVE;
            },
            job, [](gpointer data) { delete static_cast<Job*>(data); });
    }

    template <class T>
    std::shared_ptr<Waiter<T>> new_waiter() {
        auto w = std::make_shared<Waiter<T>>();
        std::lock_guard lock(mu);
        // Checked under the same lock that mark_closed takes to set `closed` and empty the list. A
        // waiter is therefore either in the list when the window closes, and gets cancelled, or is
        // born cancelled; none can slip between the two and wait forever.
        if (closed) {
            w->cancelled = true;
            return w;
        }
        // Finished calls leave expired entries behind. Dropping them on each new call keeps the
        // list to the size of the calls still pending.
        waiters.remove_if([](auto& x) { return x.expired(); });
        waiters.push_back(w);
        return w;
    }

    // Runs `fn` on the main thread and waits for its value (nullopt when the
    // window is closed before it ran).
    template <class T>
    std::optional<T> call_on_main(std::function<std::optional<T>(Impl&)> fn) {
        // On the main thread `fn` runs directly: waiting here for a job that the same thread has
        // to run would block it for good.
        if (on_main()) return is_closed() ? std::nullopt : fn(*this);
        auto w = new_waiter<T>();
        if (w->is_cancelled()) return std::nullopt;
        post([w, fn](Impl& impl) {
            // The window may have closed between queuing and running. The job then wakes its
            // caller empty-handed and does not touch widgets that are gone.
            if (w->is_cancelled() || impl.is_closed()) return w->cancel();
            w->set(fn(impl));
        });
        return w->wait(std::chrono::milliseconds(-1));
    }

    void mark_closed() {
        std::list<std::weak_ptr<WaiterBase>> pending;
        {
            std::lock_guard lock(mu);
            closed = true;
            // The list is taken out under `mu` and the waiters are cancelled after it is released,
            // so no waiter's lock is taken while `mu` is held and woken threads can use the window
            // state at once.
            pending.swap(waiters);
        }
        for (auto& w : pending)
            if (auto s = w.lock()) s->cancel();
    }

    // Starts the script and returns; the callback delivers the outcome later through the main
    // loop. A null `waiter` means nobody wants the result, as with bridge replies.
    void evaluate(const std::string& script, std::shared_ptr<Waiter<std::string>> waiter) {
        if (!view) {
            if (waiter) waiter->cancel();
            return;
        }
        // A C callback carries only a plain pointer, so the shared_ptr is moved into a heap copy
        // that keeps the waiter alive until the callback deletes it.
        auto* holder = waiter ? new std::shared_ptr<Waiter<std::string>>(std::move(waiter)) : nullptr;
        webkit_web_view_evaluate_javascript(
            view, script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* h = static_cast<std::shared_ptr<Waiter<std::string>>*>(data);
                GError* err = nullptr;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
                std::optional<std::string> text;
                if (value) {
                    // A script that ends in undefined or null gives an empty string, so the caller
                    // can tell it from a script that failed, which gives no value at all. Other
                    // results are turned into text by JavaScript's own rules, so a number 5
                    // arrives as "5".
                    if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
                        gchar* s = jsc_value_to_string(value);
                        if (s) text = std::string(s);
                        g_free(s);
                    } else {
                        text = std::string();
                    }
                    g_object_unref(value);
                }
                // A script error leaves `text` empty and still goes through set() below, so the
                // caller returns at once and does not sit out its time limit.
                if (err) g_error_free(err);
                if (h) {
                    (*h)->set(text);
                    delete h;
                }
            },
            holder);
    }

    // A bare prefix test would be too wide: an origin ending in port 80 is also the start of one
    // ending in port 8080. The character after the origin must therefore be "/" or "?", or there
    // must be none.
    static bool under(const std::string& uri, const std::string& origin) {
        return uri == origin || starts_with(uri, origin + "/") || starts_with(uri, origin + "?");
    }

    bool origin_allowed(const std::string& uri) const {
        const std::string& origin = options.allowed_origin;
        // With no origin configured, every address counts as this run's own, for loading and for
        // bridge calls alike.
        if (origin.empty()) return true;
        return under(uri, origin);
    }

    // The office network's Main PC while this computer is its client.
    bool peer_allowed(const std::string& uri) const {
        // The hook is asked on each check, so a change of the peer takes effect without a new
        // window. No hook, an exception or an empty answer all mean that there is no peer.
        if (!options.peer_origin) return false;
        std::string peer;
        try {
            peer = options.peer_origin();
        } catch (...) {
            return false;
        }
        return !peer.empty() && under(uri, peer);
    }

    // Pages that may load inside the window: this run's own, the Main PC's
    // on an office-network client, and the blank and blob pages they make
    // themselves.
    bool page_allowed(const std::string& uri) const {
        if (origin_allowed(uri) || peer_allowed(uri) || uri == "about:blank" || uri == "about:srcdoc") return true;
        // A blob address carries the origin of the page that made it after "blob:", which is 5
        // characters long, so the rest is checked like an ordinary address.
        return starts_with(uri, "blob:") && (origin_allowed(uri.substr(5)) || peer_allowed(uri.substr(5)));
    }

    // A page message: answered on a thread of its own, so a slow action (a
    // dialog, the printer) never blocks the window. The Main PC's pages reach
    // only the methods made for them.
    void on_message(const std::string& text) {
        // The page's address is read here, on the main thread and before the handler thread
        // starts, so the choice between the two handlers rests on the page shown when the message
        // arrived. WebKit may return null, which becomes an empty address.
        std::string page = view ? (webkit_web_view_get_uri(view) ? webkit_web_view_get_uri(view) : "") : "";
        std::function<std::string(const std::string&)> handle;
        if (origin_allowed(page))
            handle = hooks.message;
        else if (peer_allowed(page))
            handle = hooks.peer_message;
        if (!handle) {
            if (hooks.warn) hooks.warn("A bridge call from a foreign page was refused");
            return;
        }
        {
            std::lock_guard lock(calls_mu);
            // Counted before the thread exists. If the thread counted itself, wait_for_calls could
            // see zero while a call was just starting.
            ++calls_running;
        }
        try {
            // The thread owns copies of the handler and the text and holds the window only weakly,
            // so a slow call does not keep a closed window alive. If the handler throws, the reply
            // stays empty and no script is run for it.
            std::thread([owner = self, handle, text] {
                std::string reply;
                try {
                    reply = handle(text);
                } catch (...) {
                }
                if (auto w = owner.lock()) {
                    if (!reply.empty())
                        w->impl_->post([reply](Impl& impl) {
                            if (!impl.is_closed()) impl.evaluate(reply, nullptr);
                        });
                    // The count drops only after the reply has been posted, so once wait_for_calls
                    // sees zero, the replies are at least queued.
                    std::lock_guard lock(w->impl_->calls_mu);
                    --w->impl_->calls_running;
                    w->impl_->calls_cv.notify_all();
                }
            }).detach();
        } catch (...) {
            // The thread did not start, so nothing else would lower the count, and wait_for_calls
            // would use up its whole limit.
            std::lock_guard lock(calls_mu);
            --calls_running;
            if (hooks.failed) hooks.failed("A bridge call could not start");
        }
    }

    // Links that leave this run's pages do not load inside the window (where
    // the bridge would be within their reach): trusted ones open in the
    // default program, the rest are dropped.
    void open_outside(const std::string& uri) {
        // The hook is copied into the thread, which therefore needs nothing of this object and may
        // outlast it. Its exceptions are swallowed, since one leaving a thread would end the
        // program.
        auto open = hooks.open_outside;
        if (!open) return;
        std::thread([open, uri] {
            try {
                open(uri);
            } catch (...) {
            }
        }).detach();
    }

    // Gives back the three references that create_window took. The view and the window are only
    // forgotten, because GTK frees them when the toplevel is destroyed. Clearing the pointers
    // makes a second call, from the destructor after run(), harmless.
    void release() {
        if (data_manager) g_object_unref(data_manager);
        if (context) g_object_unref(context);
        if (content) g_object_unref(content);
        data_manager = nullptr;
        context = nullptr;
        content = nullptr;
        view = nullptr;
        window = nullptr;
    }

    // WebKit's network process opens the cookie store (the sign-in) a moment
    // after the first load. A window closed sooner would end that process
    // before the store exists, and the next start would find no store in
    // the data folder. Asking the store for its cookies is answered only once
    // it is open; the wait is bounded so a stuck process never holds the close.
    void settle_cookie_store(std::chrono::milliseconds limit) {
        // Without a start address there is nothing to ask the cookie store about.
        if (!data_manager || options.url.empty()) return;
        WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(data_manager);
        // Shared with the callback, which may come after this wait gave up.
        auto* answered = new std::shared_ptr<std::atomic<bool>>(std::make_shared<std::atomic<bool>>(false));
        // Two references to one flag: the heap copy belongs to the callback, this one to the loop
        // below. If the wait times out, a late callback still writes to live memory.
        std::shared_ptr<std::atomic<bool>> mine = *answered;
        webkit_cookie_manager_get_cookies(
            cookies, options.url.c_str(), nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* flag = static_cast<std::shared_ptr<std::atomic<bool>>*>(data);
                GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
                **flag = true;
                delete flag;
            },
            answered);
        // The answer is delivered by the main context, which no loop runs any more, so it is
        // turned by hand here. The 2 ms sleep when nothing is ready keeps the wait from burning a
        // whole processor.
        auto until = std::chrono::steady_clock::now() + limit;
        while (!*mine && std::chrono::steady_clock::now() < until)
            if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }

    // ---- GTK signal handlers (main thread) ----

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // In GTK, FALSE lets the close go on to destroy the window and TRUE keeps it open, the
        // reverse of the hook's answer. Without a hook, or when it throws, the window closes, so a
        // failing hook cannot make it impossible to leave.
        if (!impl->hooks.closing) return FALSE;
        try {
            return impl->hooks.closing() ? FALSE : TRUE;
        } catch (...) {
            return FALSE;
        }
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Comes first, so that threads waiting on the window are released and new calls are
        // refused before the pointers go.
        impl->mark_closed();
        impl->view = nullptr;
        impl->window = nullptr;
        // The window can also be destroyed before run() or from the destructor, when there is no
        // loop to quit. Clearing the flag keeps the quit to one per run.
        if (impl->loop_running) {
            impl->loop_running = false;
            gtk_main_quit();
        }
    }

    static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // The map event comes again when a hidden window returns, but the callback is meant for
        // the first showing only.
        if (!impl->shown_once) {
            impl->shown_once = true;
            if (impl->on_first_shown) {
                try {
                    impl->on_first_shown();
                } catch (...) {
                }
            }
        }
        return FALSE;
    }

    static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        // The bridge speaks text only; a page that posts an object or a number is ignored without
        // a reply.
        if (!value || !jsc_value_is_string(value)) return;
        gchar* s = jsc_value_to_string(value);
        std::string text = s ? s : "";
        g_free(s);
        impl->on_message(text);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // At the committed stage the new page has replaced the old one but may still be loading.
        // Reloads reach this stage too, so the hook can run many times.
        if (event == WEBKIT_LOAD_COMMITTED && impl->hooks.page_loaded) impl->hooks.page_loaded();
    }

    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Answers come here once the headers are known. An attachment, or a type WebKit cannot
        // show, becomes a download, and the rest is displayed. The 10 is the length of
        // "attachment", so a header that goes on with a file name still matches, in any letter
        // case.
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            WebKitURIResponse* response = webkit_response_policy_decision_get_response(rd);
            SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
            const char* disposition = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
            bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
            if (attachment || !webkit_response_policy_decision_is_mime_type_supported(rd))
                webkit_policy_decision_download(decision);
            else
                webkit_policy_decision_use(decision);
            return TRUE;
        }
        auto* nd = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nd);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        std::string uri = request && webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
        // Only a click or key press may open the default program. A foreign address that a script
        // or redirect asks for is dropped without a trace.
        bool user = webkit_navigation_action_is_user_gesture(action);
        if (impl->page_allowed(uri)) {
            if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                webkit_policy_decision_ignore(decision);
                webkit_web_view_load_uri(view, uri.c_str());  // one window: the new page takes this one
            } else {
                webkit_policy_decision_use(decision);
            }
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        if (user) impl->open_outside(uri);
        return TRUE;
    }

    static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // Without the reload the window would stay blank, since the page's process is gone while
        // the window itself lives on.
        if (impl->hooks.warn) impl->hooks.warn("The page process ended; reloading the page");
        webkit_web_view_reload(view);
    }

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        GtkWidget* dlg = gtk_file_chooser_dialog_new("Save file", impl->window ? GTK_WINDOW(impl->window) : nullptr,
                                                     GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
                                                     "_Save", GTK_RESPONSE_ACCEPT, nullptr);
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dlg), TRUE);
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), download_folder().c_str());
        if (suggested && *suggested) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dlg), suggested);
        bool chosen = false;
        if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
            gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(dlg));
            if (uri) {
                // The dialog has already asked about replacing an existing file. WebKit refuses an
                // existing target unless told otherwise, so the user's yes has to be passed on
                // before the destination is set.
                webkit_download_set_allow_overwrite(download, TRUE);
                webkit_download_set_destination(download, uri);
                g_free(uri);
                chosen = true;
            }
        }
        gtk_widget_destroy(dlg);
        // Closing the dialog in any other way ends the download, so nothing is written to a place
        // the user did not pick.
        if (!chosen) webkit_download_cancel(download);
        return TRUE;
    }

    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        // The destination is asked for per download, so the handler is attached to each one as it
        // starts, with the same Impl pointer as its data.
        g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), data);
    }
};

GtkAppWindow::GtkAppWindow() : impl_(std::make_unique<Impl>()) {}

// On the main thread a window still open is destroyed first, which runs on_destroy and so cancels
// the waiters, and then the references are given back. The last owner may also be a bridge thread
// that held the window for a moment.
GtkAppWindow::~GtkAppWindow() {
    if (!impl_) return;
    if (impl_->on_main()) {
        if (impl_->window) {
            GtkWidget* w = impl_->window;
            gtk_widget_destroy(w);
        }
        impl_->release();
    }
    // Off the main thread the GTK objects cannot be touched; the process is
    // ending then anyway.
}

// Must run on the thread that will call run(), because that thread is recorded as the main one.
// The display, the bridge script and the folders are checked before any GTK object is made. A
// later throw leaves the cleaning up to the window's destructor, which is why `main_thread` is
// filled in early.
std::shared_ptr<AppWindow> create_window(const WindowOptions& options, Hooks hooks) {
    if (!gdk_display_get_default()) throw std::runtime_error("The display could not be opened.");
    std::string bridge = read_text(options.bridge_script);
    fs::create_directories(options.storage_dir / "data");
    fs::create_directories(options.storage_dir / "cache");

    auto win = std::make_shared<GtkAppWindow>();
    Impl& impl = *win->impl_;
    impl.self = win;
    impl.main_thread = std::this_thread::get_id();
    impl.options = options;
    impl.hooks = std::move(hooks);
    impl.title = options.title;

    // Persistent storage: cookies (the sign-in), local storage and caches live
    // in the data folder and outlast the run.
    std::string data_dir = (options.storage_dir / "data").string();
    std::string cache_dir = (options.storage_dir / "cache").string();
    impl.data_manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                        cache_dir.c_str(), nullptr);
    WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(impl.data_manager);
    std::string cookie_file = (options.storage_dir / "cookies.sqlite").string();
    // Set before the context and the view exist, so that the first page load already uses the
    // stored cookies.
    webkit_cookie_manager_set_persistent_storage(cookies, cookie_file.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    impl.context = webkit_web_context_new_with_website_data_manager(impl.data_manager);
    webkit_web_context_set_cache_model(impl.context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    g_signal_connect(impl.context, "download-started", G_CALLBACK(Impl::on_download_started), &impl);

    impl.content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so no message can arrive without a receiver.
    g_signal_connect(impl.content, (std::string("script-message-received::") + kHandlerName).c_str(),
                     G_CALLBACK(Impl::on_script_message), &impl);
    if (!webkit_user_content_manager_register_script_message_handler(impl.content, kHandlerName))
        throw std::runtime_error("The window bridge could not be set up.");
    // Injected at document start, so the bridge is there before the page's own scripts run, and in
    // the top frame only, so embedded frames do not get it. The two null lists put no limit on
    // addresses; on_message decides whose calls are answered.
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl.content, script);
    // The content manager holds its own reference, so this one is given back.
    webkit_user_script_unref(script);

    impl.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager", impl.content, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(impl.view);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(Impl::on_decide_policy), &impl);
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(Impl::on_load_changed), &impl);
    g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(Impl::on_web_process_terminated), &impl);

    impl.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(impl.window), options.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(impl.window), options.width, options.height);
    // Only the minimum size is passed on; the flag below tells GTK to ignore the other fields.
    GdkGeometry hints{};
    hints.min_width = options.min_width;
    hints.min_height = options.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(impl.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(impl.window), GTK_WIN_POS_CENTER);
    // The new view has a floating reference, which the container takes over. From here on it lives
    // and dies with the window.
    gtk_container_add(GTK_CONTAINER(impl.window), GTK_WIDGET(impl.view));
    g_signal_connect(impl.window, "delete-event", G_CALLBACK(Impl::on_delete), &impl);
    g_signal_connect(impl.window, "destroy", G_CALLBACK(Impl::on_destroy), &impl);
    g_signal_connect(impl.window, "map-event", G_CALLBACK(Impl::on_map), &impl);

    // Last, so that the policy and load handlers are already connected when the first page is
    // requested.
    if (!options.url.empty()) webkit_web_view_load_uri(impl.view, options.url.c_str());
    return win;
}

// Blocks until the window is destroyed. A window that closed earlier returns at once, without
// calling `on_first_shown`. After the loop the order matters: queued work is finished, then the
// cookie store is waited for, and only then are the objects it needs released.
void GtkAppWindow::run(std::function<void()> on_first_shown) {
    Impl& impl = *impl_;
    if (!impl.on_main()) throw std::logic_error("The window runs on the main thread only.");
    if (impl.is_closed() || !impl.window) return;
    impl.on_first_shown = std::move(on_first_shown);
    gtk_widget_show_all(impl.window);
    gtk_window_present(GTK_WINDOW(impl.window));
    impl.loop_running = true;
    gtk_main();
    impl.loop_running = false;
    // Let queued work of the closed window finish on this thread.
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    impl.settle_cookie_store(std::chrono::seconds(3));
    impl.release();
}

// Goes through on_delete, so the closing hook can still refuse; destroy() skips that question.
void GtkAppWindow::request_close() {
    impl_->post([](Impl& impl) {
        // Raises the closing event exactly as the close button does.
        if (!impl.is_closed() && impl.window) gtk_window_close(GTK_WINDOW(impl.window));
    });
}

// Returns when no bridge call is running or when the limit is up, without saying which. Calls
// still running then carry on in their own threads.
void GtkAppWindow::wait_for_calls(std::chrono::milliseconds limit) {
    std::unique_lock lock(impl_->calls_mu);
    impl_->calls_cv.wait_for(lock, limit, [&] { return impl_->calls_running == 0; });
}

bool GtkAppWindow::closed() const { return impl_->is_closed(); }

std::string GtkAppWindow::title() const {
    std::lock_guard lock(impl_->mu);
    return impl_->title;
}

bool GtkAppWindow::set_title(const std::string& title) {
    // False means that the window was closed or already gone. The stored title changes only after
    // the widget's, and under `mu`, because title() reads it from other threads.
    auto r = impl_->call_on_main<bool>([title](Impl& impl) -> std::optional<bool> {
        if (!impl.window) return false;
        gtk_window_set_title(GTK_WINDOW(impl.window), title.c_str());
        std::lock_guard lock(impl.mu);
        impl.title = title;
        return true;
    });
    return r.value_or(false);
}

bool GtkAppWindow::load_url(const std::string& url) {
    auto r = impl_->call_on_main<bool>([url](Impl& impl) -> std::optional<bool> {
        if (!impl.view) return false;
        webkit_web_view_load_uri(impl.view, url.c_str());
        return true;
    });
    return r.value_or(false);
}

std::optional<fs::path> GtkAppWindow::choose_folder() {
    // Blocks the calling thread until the user answers. If the window closes meanwhile, the waiter
    // is cancelled and the result is empty, the same as for a cancelled dialog.
    auto r = impl_->call_on_main<fs::path>([](Impl& impl) -> std::optional<fs::path> {
        return choose_folder_dialog(impl.window, "Choose a folder");
    });
    return r;
}

std::optional<std::string> GtkAppWindow::run_script(const std::string& script) {
    // The answer comes back through the main loop: waiting for it on the main
    // thread would never end.
    if (impl_->on_main()) return std::nullopt;
    // Shared with the job, so if the limit passes first, the script may still finish and its
    // answer is discarded. An empty result thus covers a script error, a timeout and a closed
    // window.
    auto w = impl_->new_waiter<std::string>();
    if (w->is_cancelled()) return std::nullopt;
    impl_->post([w, script](Impl& impl) {
        if (impl.is_closed()) return w->cancel();
        impl.evaluate(script, w);
    });
    return w->wait(std::chrono::duration_cast<std::chrono::milliseconds>(kScriptLimit));
}

// Destroys the widget directly, so no delete event is raised and the closing hook is not asked.
// on_destroy still runs and ends the loop.
void GtkAppWindow::destroy() {
    impl_->post([](Impl& impl) {
        if (!impl.is_closed() && impl.window) gtk_widget_destroy(impl.window);
    });
}

// Returns false when no display can be opened, where gtk_init would end the whole program.
bool init_kit() { return gtk_init_check(nullptr, nullptr); }

void message_box(const std::string& title, const std::string& text) {
    try {
        if (!gdk_display_get_default()) return;
        GtkWidget* dlg =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", text.c_str());
        gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
        gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
        g_message_box = dlg;
        gtk_dialog_run(GTK_DIALOG(dlg));
        g_message_box = nullptr;
        // GTK removes the box from the screen only when its events are handled, and the program
        // may not run a loop afterwards, so the pending ones are worked off here.
        gtk_widget_destroy(dlg);
        while (gtk_events_pending()) gtk_main_iteration();
    } catch (...) {
        g_message_box = nullptr;
    }
}

void dismiss_message_box() {
    // Answers the box as if OK had been pressed, which ends gtk_dialog_run; message_box itself
    // then destroys the widget. Without a box it does nothing.
    if (g_message_box) gtk_dialog_response(GTK_DIALOG(g_message_box), GTK_RESPONSE_OK);
}

// The table of everything the program can call in this module. The entries are matched by
// position, so their order must follow the declaration of Kit.
const window_kit::Kit kKit{window_kit::kVersion, init_kit, create_window, message_box, dismiss_message_box};

}  // namespace

}  // namespace vl

// The module's one exported entry. C linkage keeps the plain name, so the symbol can be looked up
// by it, and default visibility exports it even when the rest is built hidden. The table is static
// and its functions live in the module, so the pointer is good only while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const vl::window_kit::Kit* veldora_window_kit() { return &vl::kKit; }
