/*
 * Answers the desktop actions a page asks for: closing the window, its title, PDFs, folders and
 * links. A message enters at handle_message, which reads its id and limits what a peer page may
 * ask; call picks the DesktopApi method, and the BridgeAnswer travels back as a line of script
 * that resolves the page's request. Paths from the page pass bills_pdf and links pass
 * is_openable_link before the shell sees them. QuitGuard holds back a close until the page
 * confirms or cancels it, or turns out unable to ask. The window, guard and local address are set
 * separately and may be absent, so the methods cope without them.
 */
#include "app/desktop_api.h"

#include <set>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/cloud/client.h"
#include "core/base/config.h"
#include "core/base/durable_file.h"
#include "core/base/log.h"

namespace vl {

namespace {

using json = nlohmann::json;
using platform::ShellStatus;

// These sentences travel to the page in the answer's error field; details from the system go to
// the log instead.
constexpr const char* kNotInside = "The PDF is not inside the VELDORA Bills folder.";
constexpr const char* kPathInvalid = "The PDF path is not valid on this computer.";
constexpr const char* kNotFound = "The PDF file could not be found. Please try again.";
constexpr const char* kNoOpenShell = "Opening PDFs from the app is supported on Windows only.";
constexpr const char* kNoPrintShell = "Printing PDFs from the app is supported on Windows only.";
constexpr const char* kNoFolderShell = "Opening folders from the app is supported on Windows only.";
constexpr const char* kNoLinkShell = "Opening WhatsApp from the app is supported on Windows only.";
constexpr const char* kNoViewer = "No PDF viewer is installed. Install a PDF reader and try again.";
constexpr const char* kOpenFailed = "Windows could not open this PDF. Check that a PDF viewer is installed.";
constexpr const char* kFolderFailed = "The Bills folder could not be opened in File Explorer.";
constexpr const char* kLinkRefused = "This link cannot be opened from the app.";
constexpr const char* kLinkFailed = "That link could not be opened.";
constexpr const char* kBadBase64 = "The PDF from the Main PC could not be read.";
constexpr const char* kNotPdf = "The Main PC did not send a PDF.";
constexpr const char* kNotSaved = "The PDF could not be saved in the Bills folder on this PC.";
// Our own sentences for what the page itself got wrong or a fault in here.
constexpr const char* kUnknownMethod = "This desktop action is not available.";
constexpr const char* kActionFailed = "The desktop action could not be completed.";

// With an empty text the answer is a plain refusal, since to_json leaves out an empty error.
BridgeAnswer fail(std::string error) {
    BridgeAnswer a;
    a.ok = false;
    a.error = std::move(error);
    return a;
}

BridgeAnswer success() {
    BridgeAnswer a;
    a.ok = true;
    return a;
}

std::string lower_ascii(std::string s) {
    // The cast matters: tolower is undefined for the negative values a plain char can hold in
    // UTF-8 text.
    for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ends_with_pdf(const std::string& name) {
    return name.size() >= 4 && lower_ascii(name.substr(name.size() - 4)) == ".pdf";
}

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

// True when `inner` is `base` or lies below it, comparing whole components.
bool is_within(const fs::path& base, const fs::path& inner) {
    auto b = base.begin(), i = inner.begin();
    for (; b != base.end(); ++b, ++i) {
        if (b->empty()) continue;  // a trailing separator
        // Whole components must match, so a base "/data/Bills" does not contain
        // "/data/Bills2/a.pdf", which a plain text prefix would let in.
        if (i == inner.end() || *i != *b) return false;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // Decodes a "%" only when two hex digits follow: "%41" gives 4 * 16 + 1 = 65, "A". A
        // broken escape stays as typed, and the result is not decoded a second time.
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i] == '+' ? ' ' : s[i]);
        }
    }
    return out;
}

// A mail link may name recipients, subject and body; some mail programs also
// take a file to attach, which would let a page mail any file of this computer.
bool mailto_without_attachment(const std::string& url) {
    auto q = url.find('?');
    if (q == std::string::npos) return true;
    std::string query = url.substr(q + 1);
    size_t start = 0;
    // Looks at each "&"-separated field, not just the first. At the last one end is the text's
    // size, so start becomes size + 1 and the loop stops.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string field = query.substr(start, end - start);
        // Only the name before "=" is tested, so a subject may mention an attachment. Decoding
        // comes first: "%61ttach=x" is read as "attach".
        std::string name = lower_ascii(percent_decode(field.substr(0, field.find('='))));
        // Blanks go out as well, so "at+tach", decoded to "at tach", is still recognised.
        name.erase(std::remove_if(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c); }),
                   name.end());
        if (name.find("attach") != std::string::npos) return false;
        start = end + 1;
    }
    return true;
}

bool whatsapp_link(const std::string& url) {
    const std::string& base = whatsapp_chat_address();
    if (url.compare(0, base.size(), base) != 0) return false;
    size_t i = base.size();
    while (i < url.size() && std::isdigit(static_cast<unsigned char>(url[i]))) ++i;
    // After the address only digits may come, then the end or a query; a further path or a letter
    // refuses the link.
    return i == url.size() || url[i] == '?';
}

bool under_trusted_prefix(const std::string& url) {
    for (const auto& prefix : site_address().TRUSTED_PREFIXES) {
        // An empty prefix would match every address, so it is passed over.
        if (prefix.empty() || url.compare(0, prefix.size(), prefix) != 0) continue;
        // A prefix without its closing "/" must not let "https://site.example.evil" through.
        if (prefix.back() == '/' || url.size() == prefix.size()) return true;
        char next = url[prefix.size()];
        if (next == '/' || next == '?' || next == '#') return true;
    }
    return false;
}

std::string arg_text(const json& args, size_t i) {
    if (!args.is_array() || i >= args.size()) return {};
    const json& v = args[i];
    if (v.is_string()) return v.get<std::string>();
    // Numbers and booleans become their JSON text, 5 as "5" and true as "true". A missing
    // argument, null, an object or an array gives an empty text, which the called method then
    // judges by its own rules.
    if (v.is_number() || v.is_boolean()) return v.dump();
    return {};
}

std::string log_path(const fs::path& p) { return p.string(); }

}  // namespace

const std::string& whatsapp_chat_address() {
    // Built on first use, so it does not depend on the order in which other files set up their
    // globals; the returned reference stays valid until the program ends.
    static const std::string address = "https://wa.me/";
    return address;
}

std::string BridgeAnswer::to_json() const {
    json j;
    j["ok"] = ok;
    if (!error.empty()) j["error"] = error;
    if (printed) j["printed"] = *printed;
    if (path) j["path"] = *path;
    if (folder) j["folder"] = *folder;
    return j.dump(-1, ' ', true, json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// Text helpers

std::string clean_pdf_name(const std::string& name) {
    // Makes one file name out of any text: "INV/2025 #7" becomes "INV-2025 -7.pdf". Slashes and
    // backslashes never survive, so the result cannot name another folder, which open_pdf_data
    // relies on when it joins it to its own.
    std::string in = name.empty() ? "document" : name;
    auto allowed = [](unsigned char c) {
        if (c < 0x80 && std::isalnum(c)) return true;
        return c == ' ' || c == '.' || c == '_' || c == '(' || c == ')' || c == '-';
    };
    std::string out;
    bool in_run = false;
    for (unsigned char c : in) {
        if (allowed(c)) {
            out.push_back(char(c));
            in_run = false;
        } else if (!in_run) {
            out.push_back('-');
            in_run = true;
        }
    }
    // Everything left is ASCII, so the cut cannot split a character. It may remove the extension,
    // which is added again below, so a name can reach 124 characters.
    if (out.size() > 120) out.resize(120);
    // Trimming comes before the extension test: ".pdf" turns into "pdf" and ends as "pdf.pdf", and
    // ".." turns empty and ends as "document.pdf".
    size_t b = 0, e = out.size();
    while (b < e && (out[b] == ' ' || out[b] == '.')) ++b;
    while (e > b && (out[e - 1] == ' ' || out[e - 1] == '.')) --e;
    out = out.substr(b, e - b);
    if (out.empty()) out = "document";
    if (!ends_with_pdf(out)) out += ".pdf";
    return out;
}

std::string clean_window_title(const std::string& title) {
    std::string collapsed;
    bool pending_space = false;
    for (unsigned char c : title) {
        if (is_ascii_space(c)) {
            // A blank is only remembered here and written before the next visible character, so
            // runs shrink to one space and blanks at either end vanish.
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) collapsed.push_back(' ');
        pending_space = false;
        collapsed.push_back(char(c));
    }
    // Cut at 80 characters: count UTF-8 lead bytes, never split a character.
    size_t chars = 0, cut = collapsed.size();
    for (size_t i = 0; i < collapsed.size(); ++i) {
        if ((static_cast<unsigned char>(collapsed[i]) & 0xC0) != 0x80) {
            // Reached at the first byte of the 81st character, so the cut keeps 80 whole
            // characters; the cut may leave a space at the end, removed below.
            if (chars == 80) {
                cut = i;
                break;
            }
            ++chars;
        }
    }
    collapsed.resize(cut);
    while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
    return collapsed.empty() ? "VELDORA" : collapsed;
}

bool is_openable_link(const std::string& url) {
    if (url.empty()) return false;
    // Control characters are refused ahead of all other tests, so no kind of link can carry a line
    // break to the shell.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return false;
    if (whatsapp_link(url)) return true;
    // The scheme is compared without regard to case; the WhatsApp address and the trusted prefixes
    // must match exactly.
    if (lower_ascii(url.substr(0, 7)) == "mailto:") return mailto_without_attachment(url);
    return under_trusted_prefix(url);
}

std::optional<std::string> decode_base64_strict(std::string_view text) {
    std::string out;
    if (!cloud::base64_decode_strict(text, out)) return std::nullopt;
    return out;
}

// ---------------------------------------------------------------------------
// QuitGuard

std::shared_ptr<QuitGuard> QuitGuard::create(WindowGetter window, Runner runner) {
    // The guard must be owned by a shared_ptr from the start, because on_closing calls
    // shared_from_this.
    return std::shared_ptr<QuitGuard>(new QuitGuard(std::move(window), std::move(runner)));
}

QuitGuard::QuitGuard(WindowGetter window, Runner runner) : window_(std::move(window)), runner_(std::move(runner)) {
    // Without a runner each question gets its own detached thread, so on_closing can return while
    // the page's script is still being run.
    if (!runner_) runner_ = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

// Answers whether the window may close now. The first attempt starts the question and returns
// false, further attempts while it is open return false without asking twice, and after confirm()
// the answer is true.
bool QuitGuard::on_closing() {
    {
        // The lock ends with this block, so the runner is not called with mu_ held, even if it
        // runs the task at once.
        std::lock_guard lock(mu_);
        if (confirmed_) return true;
        if (asking_) return false;
        asking_ = true;
    }
    try {
        // The task holds its own reference, which keeps the guard alive until the detached thread
        // is done.
        runner_([self = shared_from_this()] { self->ask(); });
    } catch (...) {
        // Without a thread to ask from, never keep the window open.
        log::exception("launcher", "Could not ask before closing");
        confirmed_ = true;
        return true;
    }
    return false;
}

void QuitGuard::ask() {
    std::optional<std::string> answer;
    try {
        auto win = window_ ? window_() : nullptr;
        if (win) answer = win->run_script(kAskScript);
    } catch (...) {
        // An error while asking counts as no answer and leads to confirm() below.
        answer.reset();
    }
    // asking_ stays set here; cancel() or page_loaded() clears it, or confirm() ends the matter.
    if (answer && *answer == "asked") return;  // the page shows the question
    // Loading, an error page, or a page without the question: never keep the
    // window open without a way out.
    confirm();
}

void QuitGuard::confirm() {
    // Set before the window is destroyed, so a close request raised by that passes on_closing. It
    // also stays set when no window can be had, so the next attempt to close goes through.
    confirmed_ = true;
    std::shared_ptr<DesktopWindow> win;
    try {
        win = window_ ? window_() : nullptr;
    } catch (...) {
    }
    if (win) win->destroy();
}

void QuitGuard::cancel() { asking_ = false; }

// A new page no longer shows the question of the old one. Were asking_ left set, on_closing would
// go on refusing with nobody to answer.
void QuitGuard::page_loaded() {
    std::lock_guard lock(mu_);
    asking_ = false;
}

// ---------------------------------------------------------------------------
// DesktopApi

DesktopApi::DesktopApi(fs::path bills_dir, platform::Shell& shell) : bills_dir_(std::move(bills_dir)), shell_(shell) {}

void DesktopApi::set_local_url(std::string url) {
    std::lock_guard lock(mu_);
    local_url_ = std::move(url);
}

void DesktopApi::set_guard(std::shared_ptr<QuitGuard> guard) {
    std::lock_guard lock(mu_);
    guard_ = std::move(guard);
}

void DesktopApi::set_window(WindowGetter window) {
    std::lock_guard lock(mu_);
    window_ = std::move(window);
}

std::string DesktopApi::local_url() const {
    std::lock_guard lock(mu_);
    return local_url_;
}

std::shared_ptr<DesktopWindow> DesktopApi::window() const {
    WindowGetter getter;
    {
        std::lock_guard lock(mu_);
        // Only the copy is made under the lock; the getter is foreign code and runs after it is
        // released.
        getter = window_;
    }
    return getter ? getter() : nullptr;
}

std::shared_ptr<QuitGuard> DesktopApi::guard() const {
    std::lock_guard lock(mu_);
    // Returns a shared copy, so the guard outlives the call on it even if set_guard replaces it
    // meanwhile.
    return guard_;
}

// Checks a path from the page and returns either the resolved file or an error, never both.
// Callers go on with the resolved path, so what was checked is what is opened.
DesktopApi::PdfCheck DesktopApi::bills_pdf(const std::string& path) const {
    PdfCheck r;
    if (path.empty()) return {{}, kNotFound};
    // System calls end a path at a zero byte, so the text checked here and the file opened could
    // differ.
    if (path.find('\0') != std::string::npos) return {{}, kPathInvalid};
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return {{}, kPathInvalid};
    // Symbolic links are followed on both sides, so a link inside the folder
    // that points elsewhere counts as elsewhere.
    fs::path file = fs::weakly_canonical(absolute, ec);
    if (ec) return {{}, kPathInvalid};
    // weakly_canonical accepts parts that do not exist yet, so a missing bill inside the folder
    // gets as far as the "not found" answer below.
    fs::path base = fs::weakly_canonical(fs::absolute(bills_dir_, ec), ec);
    if (ec || bills_dir_.empty()) return {{}, kPathInvalid};
    if (!is_within(base, file) || file == base) return {{}, kNotInside};
    // The extension is tested on the resolved file: a link named "a.pdf" that leads to "a.txt" is
    // refused.
    if (!ends_with_pdf(file.filename().string()) || !fs::is_regular_file(file, ec)) return {{}, kNotFound};
    r.path = file;
    return r;
}

BridgeAnswer DesktopApi::quit_app() {
    if (auto g = guard()) g->confirm();
    return success();
}

BridgeAnswer DesktopApi::quit_cancelled() {
    if (auto g = guard()) g->cancel();
    return success();
}

BridgeAnswer DesktopApi::set_window_title(const std::string& title) {
    std::string clean = clean_window_title(title);
    auto win = window();
    // With no window there is no title to set, and the page is not bothered with an error.
    if (!win) return success();
    BridgeAnswer a;
    a.ok = win->set_title(clean);
    return a;
}

BridgeAnswer DesktopApi::open_pdf(const std::string& path) {
    PdfCheck check = bills_pdf(path);
    if (!check.error.empty()) return fail(check.error);
    auto r = shell_.open_file(check.path);
    switch (r.status) {
        case ShellStatus::ok:
            return success();
        case ShellStatus::unsupported:
            return fail(kNoOpenShell);
        case ShellStatus::no_handler:
            log::warning("desktop", "No PDF viewer: " + r.detail);
            return fail(kNoViewer);
        case ShellStatus::failed:
            break;
    }
    log::warning("desktop", "Opening " + log_path(check.path) + " failed: " + r.detail);
    return fail(kOpenFailed);
}

// The printed field tells the page what happened: true when the shell took the print job, false
// when the PDF was opened instead, absent when neither worked.
BridgeAnswer DesktopApi::print_pdf(const std::string& path) {
    PdfCheck check = bills_pdf(path);
    if (!check.error.empty()) return fail(check.error);
    auto r = shell_.print_pdf(check.path);
    if (r.ok()) {
        BridgeAnswer a = success();
        a.printed = true;
        return a;
    }
    // An unsupported platform ends here, since opening the file would be a second attempt at the
    // same missing shell.
    if (r.status == ShellStatus::unsupported) return fail(kNoPrintShell);
    // No print command, or printing failed (no default printer): open the PDF so
    // the user can print from the viewer.
    log::info("desktop", "Printing " + log_path(check.path) + " fell back to opening it: " + r.detail);
    BridgeAnswer a = open_pdf(check.path.string());
    if (a.ok) a.printed = false;
    return a;
}

// Stores a PDF sent as base64 under the Bills folder, then acts on it: "save" stops there, "print"
// prints it, and any other action opens it.
BridgeAnswer DesktopApi::open_pdf_data(const std::string& name, const std::string& base64, const std::string& action) {
    std::string file_name = clean_pdf_name(name);
    // A text this long cannot decode to an allowed PDF: refuse before decoding.
    if (base64.size() > (kMaxReceivedPdfBytes + 2) / 3 * 4) return fail(kNotPdf);
    auto data = decode_base64_strict(base64);
    if (!data) return fail(kBadBase64);
    // The size is checked again because base64 works in groups of three bytes: with a limit of 10
    // bytes the text test allows (10 + 2) / 3 * 4 = 16 characters, which can hold 12.
    if (data->size() > kMaxReceivedPdfBytes || data->compare(0, 4, "%PDF") != 0) return fail(kNotPdf);

    fs::path folder = bills_dir_ / kFromMainPcFolder;
    // Lying below bills_dir_, the stored file can pass bills_pdf when print_pdf or open_pdf checks
    // it like any other path.
    fs::path target = folder / file_name;
    try {
        // Never a cut-off PDF under the real name.
        write_file_durably(target, *data);
    } catch (const std::exception& e) {
        log::warning("desktop", "Keeping a PDF from the main PC failed: " + std::string(e.what()));
        return fail(kNotSaved);
    }

    BridgeAnswer a;
    if (action == "save") {
        a = success();
    } else if (action == "print") {
        a = print_pdf(target.string());
    } else {
        a = open_pdf(target.string());
    }
    // Given even when printing or opening failed, as the file is stored by then; ok and error
    // still report the failure.
    a.path = target.string();
    return a;
}

BridgeAnswer DesktopApi::open_this_pc() {
    auto win = window();
    std::string base = local_url();
    if (!win || base.empty()) return fail("");
    BridgeAnswer a;
    a.ok = win->load_url(base + "/multipc/connecting?manage=1");
    return a;
}

BridgeAnswer DesktopApi::open_bills_folder() {
    std::error_code ec;
    // Creates the folder if it is missing, so the action also works before the first bill is
    // stored; an existing folder is no error.
    fs::create_directories(bills_dir_, ec);
    if (ec) return fail(kFolderFailed);
    auto r = shell_.open_folder(bills_dir_);
    if (r.ok()) return success();
    if (r.status == ShellStatus::unsupported) return fail(kNoFolderShell);
    log::warning("desktop", "Opening the Bills folder failed: " + r.detail);
    return fail(kFolderFailed);
}

BridgeAnswer DesktopApi::open_external(const std::string& url) {
    if (!is_openable_link(url)) return fail(kLinkRefused);
    auto r = shell_.open_uri(url);
    if (r.ok()) return success();
    if (r.status == ShellStatus::unsupported) return fail(kNoLinkShell);
    log::warning("desktop", "Opening a link failed: " + r.detail);
    return fail(kLinkFailed);
}

BridgeAnswer DesktopApi::share_whatsapp(const std::string& url, const std::string& path) {
    BridgeAnswer opened = open_external(url);
    // If the link does not open, nothing else is tried and the page gets that answer.
    if (!opened.ok) return opened;
    BridgeAnswer a = success();
    PdfCheck check = bills_pdf(path);
    if (!check.error.empty()) {
        // The chat is already open, so ok stays true; folder false with an error tells the page
        // that only the PDF part failed. A shell that cannot show the file gives folder false
        // without an error.
        a.folder = false;
        a.error = check.error;
        return a;
    }
    a.folder = shell_.show_in_folder(check.path).ok();
    return a;
}

BridgeAnswer DesktopApi::choose_folder() {
    BridgeAnswer a;
    // Set to an empty text at once, so the answer carries a path field even when no window exists
    // or the user chooses nothing.
    a.path = "";
    auto win = window();
    if (!win) return a;
    auto chosen = win->choose_folder();
    if (!chosen || chosen->empty()) return a;
    a.ok = true;
    a.path = chosen->string();
    return a;
}

// Runs one action by its name and turns every exception into an ordinary answer, so the page is
// never left waiting.
std::string DesktopApi::call(const std::string& method, const std::string& args_json) {
    try {
        json args = args_json.empty() ? json::array() : json::parse(args_json);
        // Valid JSON that is no array counts as no arguments; text that does not parse throws and
        // ends in the general failure answer.
        if (!args.is_array()) args = json::array();
        auto s = [&](size_t i) { return arg_text(args, i); };
        BridgeAnswer a;
        if (method == "quit_app")
            a = quit_app();
        else if (method == "quit_cancelled")
            a = quit_cancelled();
        else if (method == "set_window_title")
            a = set_window_title(s(0));
        else if (method == "open_pdf")
            a = open_pdf(s(0));
        else if (method == "print_pdf")
            a = print_pdf(s(0));
        else if (method == "open_pdf_data")
            a = open_pdf_data(s(0), s(1), args.size() > 2 ? s(2) : "open");
        else if (method == "open_this_pc")
            a = open_this_pc();
        else if (method == "open_bills_folder")
            a = open_bills_folder();
        else if (method == "open_external")
            a = open_external(s(0));
        else if (method == "share_whatsapp")
            a = share_whatsapp(s(0), s(1));
        else if (method == "choose_folder")
            a = choose_folder();
        else
            a = fail(kUnknownMethod);
        return a.to_json();
    } catch (...) {
        // Logging can throw too, and that must not replace the answer.
        try {
            log::exception("desktop", "Desktop action " + method + " failed");
        } catch (...) {
        }
        return fail(kActionFailed).to_json();
    }
}

std::string DesktopApi::handle_message(const std::string& message_json, bool from_peer) {
    json id;
    std::string answer;
    try {
        json msg = json::parse(message_json);
        // Without an id there is no request to resolve, so the result is an empty text instead of
        // a script.
        if (!msg.is_object() || !msg.contains("id")) return {};
        id = msg["id"];
        if (!id.is_number_integer() && !id.is_string()) return {};
        std::string method = msg.value("method", "");
        std::string args = msg.contains("args") ? msg["args"].dump() : "[]";
        // What a page served by another computer may call. Methods that take a path or a link are
        // left out; open_pdf_data brings its own bytes. The others get the same answer as an
        // unknown name.
        static const std::set<std::string> peer_methods = {"open_pdf_data", "open_this_pc", "set_window_title",
                                                           "quit_app", "quit_cancelled"};
        if (from_peer && !peer_methods.count(method))
            answer = fail(kUnknownMethod).to_json();
        else
            answer = call(method, args);
    } catch (...) {
        // Null means the failure came before an id was read, as with text that is not JSON. Later
        // failures, such as a method that is not a string, are still answered under their id.
        if (id.is_null()) return {};
        answer = fail(kActionFailed).to_json();
    }
    // The test in front makes the script do nothing on a page that has no bridge object. The id
    // goes back as it came, a number or a quoted string, escaped to ASCII like the answer.
    return "window.__veldoraBridge && window.__veldoraBridge.resolve(" + id.dump(-1, ' ', true) + ", " + answer + ");";
}

}  // namespace vl
