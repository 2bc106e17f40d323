/*
 * Builds the answers a view can give and the two exceptions that end a request early. The factory
 * functions fill in a Response's status, content type and either body or file path; nothing is
 * sent from here. Headers sit in one ordered list whose names are compared with iequals: setting a
 * name replaces its entries, while adding keeps repeats, which cookies rely on.
 */
#include "core/web/http.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

#include "core/web/util.h"

namespace vl::web {

// The base class is initialised first, so it reads the sentence before the member takes it by
// move. With an empty sentence what() gives the status text while the member stays empty, so a
// page can still tell that none was given.
HttpError::HttpError(int code, std::string sentence, std::string field)
    : std::runtime_error(sentence.empty() ? std::string(status_text(code)) : sentence),
      code(code),
      sentence(std::move(sentence)),
      field(std::move(field)) {}

Halt::Halt(Response r) : response_(std::make_unique<Response>(std::move(r))) {}
Halt::~Halt() = default;
Halt::Halt(Halt&&) noexcept = default;
// A thrown object must be copyable, which the unique_ptr alone would prevent, so the whole
// Response is copied. A moved-from Halt holds no Response and must not be copied.
Halt::Halt(const Halt& o) : response_(std::make_unique<Response>(*o.response_)) {}

void abort(int code, const std::string& sentence) { throw HttpError(code, sentence); }
void halt(Response r) { throw Halt(std::move(r)); }

void Response::set_header(const std::string& name, const std::string& value) {
    remove_header(name);
    headers_.emplace_back(name, value);
}

void Response::add_header(const std::string& name, const std::string& value) { headers_.emplace_back(name, value); }

void Response::remove_header(const std::string& name) {
    headers_.erase(
        std::remove_if(headers_.begin(), headers_.end(), [&](const auto& h) { return iequals(h.first, name); }),
        headers_.end());
}

// An absent header and one with an empty value look alike here; has_header tells them apart.
std::string Response::header(const std::string& name) const {
    for (const auto& h : headers_)
        if (iequals(h.first, name)) return h.second;
    return {};
}

bool Response::has_header(const std::string& name) const {
    for (const auto& h : headers_)
        if (iequals(h.first, name)) return true;
    return false;
}

void Response::set_cookie(const std::string& name, const std::string& value, const CookieOptions& opt) {
    std::string c = name + "=" + value + "; Path=" + (opt.path.empty() ? "/" : opt.path);
    if (opt.max_age_seconds) {
        c += "; Max-Age=" + std::to_string(*opt.max_age_seconds);
        c += "; Expires=" + http_date(std::time(nullptr) + *opt.max_age_seconds);
    }
    if (opt.secure) c += "; Secure";
    if (opt.http_only) c += "; HttpOnly";
    if (!opt.same_site.empty()) c += "; SameSite=" + opt.same_site;
    // Added, not set, so that a second cookie does not remove the first.
    add_header("Set-Cookie", c);
}

void Response::delete_cookie(const std::string& name, const std::string& path) {
    // Browsers match a cookie by name and path, so a path other than the one it was set with
    // leaves the old cookie in place.
    add_header("Set-Cookie", name + "=; Path=" + path + "; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
}

Response Response::html(std::string body, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

Response Response::text(std::string body, int status) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.content_type = "text/plain; charset=utf-8";
    return r;
}

Response Response::json(const Json& value, int status) {
    Response r;
    r.status = status;
    // Invalid UTF-8 becomes U+FFFD; under the default handler dump would throw.
    r.body = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    r.content_type = "application/json";
    return r;
}

Response Response::json_error(const std::string& sentence, int status) {
    return json(Json{{"error", sentence}}, status);
}

Response Response::redirect(const std::string& location, int status) {
    Response r;
    r.status = status;
    r.set_header("Location", location);
    std::string esc = html_escape(location);
    r.body =
        "<!doctype html>\n<html lang=en>\n<title>Redirecting...</title>\n<h1>Redirecting...</h1>\n"
        "<p>You should be redirected automatically to the target URL: <a href=\"" +
        esc + "\">" + esc + "</a>. If not, click the link.\n";
    return r;
}

static std::string disposition(const std::string& name, bool attachment) {
    // Plain ASCII fallback plus the RFC 5987 form for other characters.
    std::string ascii;
    // A quote or backslash would break the quoted form, a control byte the header line. The walk
    // goes by byte, so a two-byte UTF-8 letter gives two underscores.
    for (unsigned char c : name) ascii.push_back((c < 0x20 || c >= 0x7f || c == '"' || c == '\\') ? '_' : char(c));
    return std::string(attachment ? "attachment" : "inline") + "; filename=\"" + ascii + "\"; filename*=UTF-8''" +
           url_encode(name);
}

Response Response::bytes(std::string data, const std::string& content_type, const std::string& download_name,
                         bool attachment) {
    Response r;
    r.body = std::move(data);
    r.content_type = content_type;
    if (!download_name.empty()) r.set_header("Content-Disposition", disposition(download_name, attachment));
    return r;
}

Response Response::send_file(const std::filesystem::path& path, const std::string& content_type,
                             const std::string& download_name, bool attachment) {
    std::error_code ec;
    // With an error code a failed lookup returns false instead of throwing, so a directory or a
    // path that cannot be examined also gives 404.
    if (!std::filesystem::is_regular_file(path, ec)) throw HttpError(404, "");
    Response r;
    r.file = path;
    r.content_type = content_type.empty() ? mime_type(path) : content_type;
    // An attachment without a name takes the file's own; an inline file without a name gets no
    // header.
    if (!download_name.empty() || attachment)
        r.set_header("Content-Disposition",
                     disposition(download_name.empty() ? path.filename().string() : download_name, attachment));
    return r;
}

}  // namespace vl::web
