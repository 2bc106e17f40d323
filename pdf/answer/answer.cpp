/*
 * Turns a finished PDF into the answer a request wants: the PDF itself, JSON with the path of the
 * stored file, or a page that tells how opening it in the viewer went. pdf_response leads: it has
 * the PDF signed first, then chooses by who is asking, and stores the file only for the last two
 * kinds of answer. send_pdf makes the direct answers, with a file name that content_disposition
 * fits to the header. back_link gives the way back, both after a refused signature and on the
 * opened page.
 */
#include "pdf/answer/answer.h"

#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/site/services.h"
#include "core/web/app.h"
#include "core/web/util.h"
#include "pdf/answer/signing.h"
#include "pdf/answer/viewer.h"
#include "platform/shell.h"

namespace vl::pdf {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct Referrer {
    std::string host, path, query;
};

// scheme://host:port/path?query#fragment; a referrer without "//" has no host.
Referrer parse_referrer(std::string_view ref) {
    Referrer r;
    if (auto cut = ref.find('#'); cut != std::string_view::npos) ref = ref.substr(0, cut);
    auto scheme_end = ref.find("://");
    std::string_view rest = ref;
    if (scheme_end != std::string_view::npos) {
        rest = ref.substr(scheme_end + 3);
        auto host_end = rest.find_first_of("/?");
        r.host = std::string(rest.substr(0, host_end));
        // A referrer that ends after its host leaves the path empty; back_link turns that into
        // "/".
        rest = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
    } else if (starts_with(ref, "//")) {
        rest = ref.substr(2);
        auto host_end = rest.find_first_of("/?");
        r.host = std::string(rest.substr(0, host_end));
        rest = host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
    }
    auto q = rest.find('?');
    r.path = std::string(rest.substr(0, q));
    if (q != std::string_view::npos) r.query = std::string(rest.substr(q + 1));
    return r;
}

std::string back_label(const std::string& path) {
    // The list itself is matched exactly before the prefixes, or "/invoices" would get the label
    // meant for a single invoice such as "/invoices/7".
    if (path == "/invoices") return "Back to invoices";
    static const std::pair<const char*, const char*> prefixes[] = {
        {"/invoices", "Back to invoice"},    {"/purchases", "Back to purchases"}, {"/quotations", "Back to quotation"},
        {"/reports", "Back to reports"},     {"/expenses", "Back to expenses"},   {"/products", "Back to products"},
    };
    for (const auto& [prefix, label] : prefixes)
        if (starts_with(path, prefix)) return label;
    return "Back";
}

// The characters that may stand unescaped in an extended header value (filename*). The quote mark,
// the percent sign and the asterisk are left out because they have a meaning of their own there.
bool attr_char(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case '!': case '#': case '$': case '&': case '+': case '-': case '.': case '^': case '_': case '`':
        case '|': case '~':
            return true;
        default:
            return false;
    }
}

// Leaves out the double quote and the backslash, which would end or escape inside the quoted
// filename.
bool fallback_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
           c == '_' || c == '-' || c == '(' || c == ')' || c == ',' || c == '+';
}

web::Response send_pdf(std::string pdf, std::string_view download_name, bool as_attachment) {
    web::Response r = web::Response::bytes(std::move(pdf), "application/pdf");
    r.set_header("Content-Disposition", content_disposition(download_name, as_attachment));
    return r;
}

platform::Shell& desktop_shell(web::Request& req) {
    // A shell registered among the application's services takes precedence over the system's own.
    if (auto* shell = req.app().settings().services.find<platform::Shell>()) return *shell;
    return platform::system_shell();
}

}  // namespace

bool wants_path(web::Request& req) {
    return req.query("open") == "1" || req.header("Accept").find("application/json") != std::string::npos;
}

BackLink back_link(web::Request& req) {
    Referrer ref = parse_referrer(req.referrer());
    BackLink out;
    out.label = back_label(ref.path);
    // The referrer counts only when its host, port included, equals the Host header and its path
    // differs from this request's, so that the link does not lead back to the PDF's own address.
    if (!req.referrer().empty() && !ref.host.empty() && web::iequals(ref.host, req.header("Host")) &&
        ref.path != req.path()) {
        out.url = ref.path.empty() ? "/" : ref.path;
        if (!ref.query.empty()) out.url += "?" + ref.query;
    } else {
        out.url = req.app().has_endpoint("dashboard") ? req.app().url_for("dashboard") : "/";
    }
    return out;
}

std::string content_disposition(std::string_view download_name, bool as_attachment) {
    // Control characters would break the header; separators would make a
    // browser pick its own name.
    std::string name;
    for (char c : download_name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) continue;
        name.push_back(c == '/' || c == '\\' ? '-' : c);
    }
    // Also ensures that the name has at least one character, which the look at ascii[0] below
    // relies on.
    if (name.find_first_not_of(' ') == std::string::npos) name = "document.pdf";

    std::string ascii;
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The length comes from the UTF-8 lead byte, so a character of several bytes becomes one
        // underscore, not one per byte. A stray continuation byte counts as one and is replaced
        // too.
        size_t len = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        ascii.push_back(len == 1 && fallback_char(char(c)) ? char(c) : '_');
        // A sequence cut off at the end of the name must not carry the index past it.
        i += std::min(len, name.size() - i);
    }
    if (ascii[0] == '.') ascii[0] = '_';

    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    // The bytes are taken as unsigned: a negative char would give a negative index into `hex`.
    for (unsigned char c : name) {
        if (attr_char(c)) {
            encoded.push_back(char(c));
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[c >> 4]);
            encoded.push_back(hex[c & 15]);
        }
    }
    // "Café 1/2.pdf" gives filename="Caf_ 1-2.pdf" and filename*=UTF-8''Caf%C3%A9%201-2.pdf.
    // Clients that know the second form prefer it; the others fall back on the first.
    return std::string(as_attachment ? "attachment" : "inline") + "; filename=\"" + ascii +
           "\"; filename*=UTF-8''" + encoded;
}

std::string store_failure_text(std::exception_ptr failure) {
    try {
        // `failure` must not be null. Throwing it again lets the handlers sort it by type, and
        // filesystem_error has to come before its base std::exception to give the system's message
        // and the path.
        std::rethrow_exception(failure);
    } catch (const std::filesystem::filesystem_error& e) {
        std::string text = e.code().message();
        if (!e.path1().empty()) text += ": " + e.path1().string();
        return text;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

web::Response pdf_response(web::Request& req, std::string pdf, std::string_view document_type, const YearArg& year,
                           std::string_view number, std::string_view download_name, bool as_attachment,
                           std::string_view document_number) {
    const bool path_wanted = wants_path(req);
    auto& settings = req.app().settings();

    SignedPdf doc;
    try {
        // `pdf` is moved away here; from now on the document is doc.pdf.
        doc = maybe_sign(req, document_type, std::move(pdf), std::string(number));
    } catch (const DscError& e) {
        // A signing error ends the request before anything is stored or sent: a script gets status
        // 400, a person a message on the page they came from.
        if (path_wanted) return web::Response::json_error(e.what(), 400);
        web::flash(req, e.what(), "error");
        return web::redirect(back_link(req).url);
    }

    // Automatic signing that had to leave the PDF unsigned says so, in the
    // person's language, wherever the PDF goes.
    const std::string note = doc.unsigned_note.empty()
                                 ? std::string()
                                 : translate_format(req, doc.unsigned_note,
                                                    {{"number", std::string(document_number.empty() ? number
                                                                                                    : document_number)}});

    // Another office computer shows the PDF itself; this computer keeps nothing.
    if (auto* remote = settings.services.find<site::RemotePdfClients>(); remote && remote->pdf_for_remote(req)) {
        // The answer is the bare PDF with no room for text, so the note travels as a flash
        // message.
        if (!note.empty()) web::flash(req, note, "warning");
        // Comes before the question of a path, because a path on this computer is of no use to
        // another one. It is shown inline whatever as_attachment says.
        return send_pdf(std::move(doc.pdf), download_name, false);
    }

    // The only branch that heeds as_attachment. Past it, download_name is not used either.
    if (!path_wanted && !settings.DESKTOP_MODE) {
        if (!note.empty()) web::flash(req, note, "warning");
        return send_pdf(std::move(doc.pdf), download_name, as_attachment);
    }

    std::string stored;
    try {
        // Filed under the number that maybe_sign returned in `doc`, not under the `number` passed
        // in.
        stored = save_business_pdf(req, document_type, year, doc.number, doc.pdf);
    } catch (const BillsStoreError&) {
        log::exception("pdf", "Saving " + std::string(document_type) + " PDF failed");
        if (path_wanted)
            return web::Response::json_error(
                "The PDF could not be saved in the Bills folder: " + store_failure_text(std::current_exception()), 500);
        // Passes the same exception on to the caller; only a script gets its answer here.
        throw;
    } catch (const std::system_error&) {
        // A full disk is told as one, to a page script too (core/site/pipeline.h).
        if (disk_full(std::current_exception())) throw;
        log::exception("pdf", "Saving " + std::string(document_type) + " PDF failed");
        if (path_wanted)
            return web::Response::json_error(
                "The PDF could not be saved in the Bills folder: " + store_failure_text(std::current_exception()), 500);
        throw;
    }

    if (path_wanted) {
        web::Json answer = {{"path", stored}};
        // The key is present only when there is a note, whereas the page below is given false in
        // its place.
        if (!note.empty()) answer["note"] = note;
        return web::Response::json(answer);
    }

    ViewerAnswer opened = open_in_viewer(desktop_shell(req), bills_dir(req), stored);
    BackLink back = back_link(req);
    // Rendered whether or not the viewer opened the file: `ok` and `error` tell which, and `path`
    // shows where the stored PDF lies.
    return web::render(req, "pdf_opened.html",
                       web::Json{{"ok", opened.ok},
                                 {"error", opened.error},
                                 {"path", stored},
                                 {"back_url", back.url},
                                 {"back_label", back.label},
                                 {"note", note.empty() ? web::Json(false) : web::Json(note)},
                                 {"page_title", translate(req, "PDF opened")}});
}

}  // namespace vl::pdf
