#include "core/cloud/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/base/config.h"

namespace vl::cloud {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* REFUSED =
    "The server address must start with https:// so that nothing travels unprotected. Nothing was sent.";
// A bill PDF in Base64 is the largest answer the program asks for; anything
// far beyond that is not an answer of ours and must not exhaust memory.
constexpr size_t MAX_ANSWER_BYTES = 96u * 1024 * 1024;

std::mutex g_link_mutex;
Link g_link;

thread_local const std::atomic<bool>* t_cancel = nullptr;

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string base_address(const std::string& url) {
    std::string base = trim(url);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

// Parses with curl's own parser, so the host judged here is exactly the host
// curl will connect to (no disagreement over "user@host" tricks).
UrlPtr parse_secure(std::string_view url) {
    global_init();
    UrlPtr u(curl_url());
    if (!u) return nullptr;
    std::string text(url);
    if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return nullptr;
    char* scheme = nullptr;
    char* host = nullptr;
    bool ok = false;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        std::string s(scheme), h(host);
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (s == "https") ok = !h.empty();
        else if (s == "http") ok = h == "localhost" || h == "127.0.0.1" || h == "[::1]" || h == "::1";
    }
    curl_free(scheme);
    curl_free(host);
    return ok ? std::move(u) : nullptr;
}

bool has_control_char(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; });
}

struct Answer {
    long status = 0;
    std::string body;
};

struct Sink {
    std::string* body;
    size_t limit;
    bool overflow = false;
    bool truncate_quietly = false;  // stop reading at `limit` without an error
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    size_t room = sink->limit - std::min(sink->limit, sink->body->size());
    if (n > room) {
        sink->body->append(data, room);
        sink->overflow = true;
        return 0;  // ends the transfer
    }
    sink->body->append(data, n);
    return n;
}

int on_progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return (t_cancel && t_cancel->load()) ? 1 : 0;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// One HTTP exchange. Throws CloudError for a refused address, CloudOffline for
// any network failure. `app_headers` false sends only the User-Agent.
Answer perform(const Link& link, std::string_view method, std::string_view path, const std::string* body,
               double timeout_seconds, bool app_headers, size_t limit, bool truncate_quietly) {
    std::string url = base_address(link.url) + std::string(path);
    UrlPtr parsed = parse_secure(url);
    if (!parsed) throw CloudError(REFUSED, 0);
    // A token with a line break would smuggle headers into the request.
    if (app_headers && has_control_char(link.token)) throw CloudError("The app token has invalid characters.", 0);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw CloudOffline("The network library could not start.");
    CURL* c = curl.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    Answer answer;
    Sink sink{&answer.body, limit, false, truncate_quietly};

    std::unique_ptr<curl_slist, SlistDeleter> headers;
    auto add = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
    if (app_headers) {
        add("Content-Type: application/json");
        // "Name;" is curl's way of sending a header with an empty value.
        add(link.token.empty() ? std::string("X-App-Token;") : "X-App-Token: " + link.token);
    }
    add("Expect:");  // no 100-continue round trip for large bills

    const std::string user_agent = std::string("VELDORA/") + app_version();
    curl_easy_setopt(c, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    long ms = timeout_seconds > 0 ? long(timeout_seconds * 1000) : 25000L;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);

    std::string m(method);
    if (m == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (m == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    if (body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
        if (m != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
    }

    CURLcode rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    if (rc == CURLE_WRITE_ERROR && sink.overflow) {
        if (sink.truncate_quietly) return answer;
        throw CloudError("The server sent an answer that is too large.", int(answer.status));
    }
    if (rc == CURLE_ABORTED_BY_CALLBACK) throw CloudOffline("Cancelled.");
    if (rc != CURLE_OK) throw CloudOffline(errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
    return answer;
}

std::string http_sentence(long status) { return "The server returned HTTP " + std::to_string(status) + "."; }

[[noreturn]] void raise_for_status(const Answer& a) {
    std::string message;
    try {
        json j = json::parse(a.body);
        if (j.is_object() && j.contains("message") && j["message"].is_string())
            message = j["message"].get<std::string>();
    } catch (const json::exception&) {
        // An error page that is not JSON: the status sentence stands.
    }
    if (message.empty()) message = http_sentence(a.status);
    throw CloudError(message, int(a.status));
}

std::string text_field(const json& j, const char* key) {
    if (!j.is_object()) return {};
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

bool truthy(const json& j, const char* key) {
    if (!j.is_object()) return false;
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return false;
    if (it->is_boolean()) return it->get<bool>();
    if (it->is_number()) return it->get<double>() != 0;
    if (it->is_string()) return !it->get_ref<const std::string&>().empty();
    return !it->empty();
}

Account account_from(const json& j) {
    Account a;
    a.email = text_field(j, "email");
    a.username = text_field(j, "username");
    a.name = text_field(j, "name");
    a.password_hash = text_field(j, "password_hash");
    return a;
}

void dump_spaced(const ordered_json& v, std::string& out) {
    if (v.is_object()) {
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out += ", ";
            first = false;
            out += ordered_json(it.key()).dump(-1, ' ', true, ordered_json::error_handler_t::replace);
            out += ": ";
            dump_spaced(it.value(), out);
        }
        out += '}';
    } else if (v.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& e : v) {
            if (!first) out += ", ";
            first = false;
            dump_spaced(e, out);
        }
        out += ']';
    } else {
        out += v.dump(-1, ' ', true, ordered_json::error_handler_t::replace);
    }
}

}  // namespace

Link current_link() {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    return g_link;
}

void set_current_link(Link link) {
    std::lock_guard<std::mutex> lock(g_link_mutex);
    g_link = std::move(link);
}

Link link_from(const Config& config) { return Link{config.CLOUD_SERVER_URL, config.CLOUD_APP_TOKEN}; }

bool secure_url(std::string_view url) {
    std::string u = trim(url);
    if (u.empty() || has_control_char(u)) return false;
    return parse_secure(u) != nullptr;
}

bool configured(const Link& link) { return !trim(link.url).empty() && !trim(link.token).empty(); }

std::string spaced_json_text(const ordered_json& value) {
    std::string out;
    dump_spaced(value, out);
    return out;
}

CancelScope::CancelScope(const std::atomic<bool>* flag) { t_cancel = flag; }
CancelScope::~CancelScope() { t_cancel = nullptr; }

json request_json(const Link& link, std::string_view method, std::string_view path, const ordered_json* payload,
                  double timeout_seconds) {
    std::string body;
    if (payload) body = spaced_json_text(*payload);
    Answer a = perform(link, method, path, payload ? &body : nullptr, timeout_seconds, true, MAX_ANSWER_BYTES, false);
    if (a.status >= 300 || a.status < 100) raise_for_status(a);
    if (trim(a.body).empty()) return json::object();
    try {
        return json::parse(a.body);
    } catch (const json::exception&) {
        throw CloudError("The server sent an answer that is not JSON.", int(a.status));
    }
}

bool health(const Link& link, double timeout_seconds) {
    Answer a = perform(link, "GET", "/health", nullptr, timeout_seconds, false, 64, true);
    if (a.status >= 300 || a.status < 100) throw CloudError(http_sentence(a.status), int(a.status));
    return trim(a.body) == "OK";
}

AccountTaken account_check(const Link& link, const std::string& email, const std::string& username) {
    ordered_json p{{"email", email}, {"username", username}};
    json j = request_json(link, "POST", "/api/accounts/check", &p, 15);
    return AccountTaken{truthy(j, "email_taken"), truthy(j, "username_taken")};
}

void account_register(const Link& link, const std::string& name, const std::string& username,
                      const std::string& email, const std::string& password_hash) {
    ordered_json p{{"name", name}, {"username", username}, {"email", email}, {"password_hash", password_hash}};
    request_json(link, "POST", "/api/accounts/register", &p, 20);
}

Account account_login(const Link& link, const std::string& identifier, const std::string& password) {
    ordered_json p{{"identifier", identifier}, {"password", password}};
    return account_from(request_json(link, "POST", "/api/accounts/login", &p, 20));
}

void account_set_password(const Link& link, const std::string& email, const std::string& old_hash,
                          const std::string& new_hash) {
    ordered_json p{{"email", email}, {"old_hash", old_hash}, {"new_hash", new_hash}};
    request_json(link, "POST", "/api/accounts/password", &p, 20);
}

void reset_start(const Link& link, const std::string& email) {
    ordered_json p{{"email", email}};
    request_json(link, "POST", "/api/accounts/reset/start", &p, 40);
}

Account reset_finish(const Link& link, const std::string& email, const std::string& code,
                     const std::string& password_hash) {
    ordered_json p{{"email", email}, {"code", code}, {"password_hash", password_hash}};
    return account_from(request_json(link, "POST", "/api/accounts/reset/finish", &p, 20));
}

void bills_upload(const Link& link, const std::string& email, const std::string& password_hash,
                  const std::string& bill_type, const std::string& year, const std::string& bill_no,
                  const std::string& pdf_base64) {
    ordered_json p{{"email", email},     {"password_hash", password_hash}, {"bill_type", bill_type},
                   {"year", year},       {"bill_no", bill_no},             {"pdf_base64", pdf_base64}};
    request_json(link, "POST", "/api/bills/upload", &p, 60);
}

json bills_list(const Link& link, const std::string& email, const std::string& password_hash) {
    ordered_json p{{"email", email}, {"password_hash", password_hash}};
    json j = request_json(link, "POST", "/api/bills/list", &p, 30);
    if (j.is_object() && j.contains("bills") && j["bills"].is_array()) return j["bills"];
    return json::array();
}

std::string bills_get(const Link& link, const std::string& email, const std::string& password_hash,
                      const std::string& key) {
    ordered_json p{{"email", email}, {"password_hash", password_hash}, {"key", key}};
    return text_field(request_json(link, "POST", "/api/bills/get", &p, 60), "pdf_base64");
}

void bills_delete(const Link& link, const std::string& email, const std::string& password_hash,
                  const std::string& key) {
    ordered_json p{{"email", email}, {"password_hash", password_hash}, {"key", key}};
    request_json(link, "POST", "/api/bills/delete", &p, 30);
}

void token_check(const Link& link, double timeout_seconds) {
    request_json(link, "GET", "/api/token/check", nullptr, timeout_seconds);
}

json rates(const Link& link, double timeout_seconds) {
    json j = request_json(link, "GET", "/rates", nullptr, timeout_seconds);
    if (j.is_object() && j.contains("rates")) return j["rates"];
    return nullptr;
}

}  // namespace vl::cloud

namespace vl::cloud {

namespace {
constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int b64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        out += B64[v >> 18];
        out += B64[(v >> 12) & 63];
        out += B64[(v >> 6) & 63];
        out += B64[v & 63];
    }
    size_t rest = bytes.size() - i;
    if (rest == 1) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += B64[v >> 18];
        out += B64[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += B64[v >> 18];
        out += B64[(v >> 12) & 63];
        out += B64[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool base64_decode_strict(std::string_view text, std::string& out) {
    out.clear();
    if (text.size() % 4 != 0) return false;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int a = b64_value(text[i]), b = b64_value(text[i + 1]);
        if (a < 0 || b < 0) return false;
        char c3 = text[i + 2], c4 = text[i + 3];
        if (last && c3 == '=' && c4 == '=') {
            out += char(a << 2 | b >> 4);
            return true;
        }
        int c = b64_value(c3);
        if (c < 0) return false;
        if (last && c4 == '=') {
            out += char(a << 2 | b >> 4);
            out += char((b & 15) << 4 | c >> 2);
            return true;
        }
        int d = b64_value(c4);
        if (d < 0) return false;
        out += char(a << 2 | b >> 4);
        out += char((b & 15) << 4 | c >> 2);
        out += char((c & 3) << 6 | d);
    }
    return true;
}

}  // namespace vl::cloud
