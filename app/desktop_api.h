// The desktop bridge: the few things a page script may ask of this computer
// (open or print a Bills-folder PDF, keep a PDF sent by the main PC, open the
// Bills folder or a trusted link, share on WhatsApp, choose a folder, set the
// window title) and the quit guard that turns closing the window into a
// question asked by the page.
//
// Nothing here touches GTK: the window is reached through `DesktopWindow`
// (app/window.h implements it) and the desktop through `platform::Shell`, so
// tests drive both with stand-ins.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace vl {

namespace fs = std::filesystem;

// The window as the bridge and the quit guard see it. Every method may be
// called from any thread except the window's own (the implementation hands the
// work to that thread and waits for it); none throws.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    // False when the window is gone or refused.
    virtual bool set_title(const std::string& title) = 0;
    // Starts loading `url` in the window; false when the window is gone.
    virtual bool load_url(const std::string& url) = 0;
    // The folder choice dialog: the chosen folder, or nullopt when nothing was
    // chosen, the dialog failed or the window is gone.
    virtual std::optional<fs::path> choose_folder() = 0;
    // Runs `script` in the page and returns its result as text; nullopt when it
    // failed, the page did not answer within a few seconds, or the window is gone.
    virtual std::optional<std::string> run_script(const std::string& script) = 0;
    // Closes the window without asking (the closing event is not raised).
    virtual void destroy() = 0;
};

// Returns the window once it exists (nullptr before, and after it closed).
using WindowGetter = std::function<std::shared_ptr<DesktopWindow>()>;

// The answer of every bridge method: `ok`, and on most failures one sentence
// in `error`; `printed`, `path` and `folder` only where a method gives them.
struct BridgeAnswer {
    bool ok = false;
    std::string error;  // not sent when empty
    std::optional<bool> printed;
    std::optional<std::string> path;
    std::optional<bool> folder;

    // The answer as a JSON object text (non-ASCII escaped, safe to embed in a script).
    std::string to_json() const;
};

// Closing the window asks the page first. Thread-safe: the closing event, the
// bridge methods and the asking thread all call in.
class QuitGuard : public std::enable_shared_from_this<QuitGuard> {
public:
    // Runs a task on a thread of its own; the default starts a detached thread.
    using Runner = std::function<void(std::function<void()>)>;

    // What the page runs when the window is closed: its answer "asked" means the
    // question is on the screen.
    static constexpr const char* kAskScript = "(window.ZUV && window.ZUV.askQuit) ? window.ZUV.askQuit() : 'none'";

    static std::shared_ptr<QuitGuard> create(WindowGetter window, Runner runner = {});

    // The closing event: true lets the window close. Returns at once; the
    // question is asked from another thread.
    bool on_closing();
    // Yes: the window closes (destroyed when it exists) and stays closable.
    void confirm();
    // No: the next close asks again.
    void cancel();
    // A page was loaded into the window: no question can be showing any more,
    // so a question the old page lost no longer blocks closing.
    void page_loaded();

    bool confirmed() const { return confirmed_.load(); }
    bool asking() const { return asking_.load(); }

private:
    QuitGuard(WindowGetter window, Runner runner);
    void ask();

    WindowGetter window_;
    Runner runner_;
    std::mutex mu_;
    std::atomic<bool> confirmed_{false};
    std::atomic<bool> asking_{false};
};

class DesktopApi {
public:
    // `bills_dir` is the Bills folder whose PDFs may be opened. A bridge made
    // without a window, guard or local address still serves the PDF and folder
    // methods.
    explicit DesktopApi(fs::path bills_dir, platform::Shell& shell = platform::system_shell());

    void set_local_url(std::string url);  // this run's "http://127.0.0.1:PORT"
    void set_guard(std::shared_ptr<QuitGuard> guard);
    void set_window(WindowGetter window);
    std::string local_url() const;

    // The bridge methods. Each answers; none throws.
    BridgeAnswer quit_app();
    BridgeAnswer quit_cancelled();
    BridgeAnswer set_window_title(const std::string& title);
    BridgeAnswer open_pdf(const std::string& path);
    BridgeAnswer print_pdf(const std::string& path);
    BridgeAnswer open_pdf_data(const std::string& name, const std::string& base64, const std::string& action = "open");
    BridgeAnswer open_this_pc();
    BridgeAnswer open_bills_folder();
    BridgeAnswer open_external(const std::string& url);
    BridgeAnswer share_whatsapp(const std::string& url, const std::string& path);
    BridgeAnswer choose_folder();

    // Calls the method named `method` with `args_json`, a JSON array of its
    // arguments, and returns the answer's JSON text. An unknown method, wrong
    // arguments or any failure inside give `ok` false. Never throws.
    std::string call(const std::string& method, const std::string& args_json);

    // One message from the page, `{"id": ..., "method": "...", "args": [...]}`:
    // runs the call and returns the script that hands the answer to the page's
    // waiting promise. Never throws; a message without an id gives an empty script.
    // `from_peer`: the message comes from the office network's Main PC's page
    // (this computer being its client), which may only keep or open a PDF it
    // sent, lead back to this computer's connection page, set the title and
    // answer the quit question; any other method is refused as unknown.
    std::string handle_message(const std::string& message_json, bool from_peer = false);

    // A Bills-folder PDF: the given path resolved (symbolic links followed) and
    // found inside the Bills folder, named *.pdf in any letter case, an existing
    // file. `error` holds the sentence when it is not; else `path` is the
    // resolved file.
    struct PdfCheck {
        fs::path path;
        std::string error;
    };
    PdfCheck bills_pdf(const std::string& path) const;

    const fs::path& bills_dir() const { return bills_dir_; }

private:
    std::shared_ptr<DesktopWindow> window() const;
    std::shared_ptr<QuitGuard> guard() const;

    fs::path bills_dir_;
    platform::Shell& shell_;
    mutable std::mutex mu_;
    std::string local_url_;
    std::shared_ptr<QuitGuard> guard_;
    WindowGetter window_;
};

// Folder inside the Bills folder where PDFs sent by the main PC are kept.
inline constexpr const char* kFromMainPcFolder = "From Main PC";
// Largest PDF the main PC may send.
inline constexpr std::size_t kMaxReceivedPdfBytes = 83886080;

// WhatsApp's click-to-chat address: the links the bridge opens begin with it,
// followed by the number's digits (or nothing) and optionally "?text=...".
// Page code that builds share links uses the same value.
const std::string& whatsapp_chat_address();

// The file name a PDF from the main PC is kept under: no folder part survives.
std::string clean_pdf_name(const std::string& name);
// Runs of white space become one space, the ends trimmed, at most 80
// characters; empty gives "VELDORA". Counts characters, not bytes.
std::string clean_window_title(const std::string& title);
// Whether the bridge may open this link: WhatsApp click-to-chat, `mailto:`
// without attachments, or an address under the program's own web site.
bool is_openable_link(const std::string& url);
// Strict base64 (standard alphabet, "=" padding only at the end, no white
// space); nullopt on any other character or a wrong length.
std::optional<std::string> decode_base64_strict(std::string_view text);

}  // namespace vl
