/*
 * Downloads a small JSON version file, compares its version with the running one and answers the
 * /updates/check route with a JSON record. The route asks the process-wide checker; check()
 * returns its cached text or calls fetch_and_build(), which tries the main address, then the
 * fallback, and reads the body. The address a download ends at and a download link named in the
 * file must each begin with a listed prefix. One mutex in the checker covers cache, counter and
 * download, so fetch_and_build() must run with it held.
 */
#include "core/cloud/update_check.h"

#include <curl/curl.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/web/forms.h"

namespace vl {

const char* const RELEASE_NOTES =
    "Every form is protected against a second submission: a double click or a resent page saves once. "
    "Pages keep their colours, language and company across restarts of the program. "
    "Earlier in this release: the update check tells you when a newer version is published.";

std::optional<std::tuple<int, int, int>> parse_version(const std::string& text) {
    // "1.2.3" with blanks around it allowed: 1-4, 1-4 and 1-6 digits.
    std::string_view t = text;
    auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!t.empty() && blank(t.front())) t.remove_prefix(1);
    while (!t.empty() && blank(t.back())) t.remove_suffix(1);
    int parts[3] = {0, 0, 0};
    const size_t widths[3] = {4, 4, 6};
    for (int i = 0; i < 3; ++i) {
        size_t end = i < 2 ? t.find('.') : t.size();
        if (end == std::string_view::npos || !web::digits(t.substr(0, end), 1, widths[i])) return std::nullopt;
        for (char c : t.substr(0, end)) parts[i] = parts[i] * 10 + (c - '0');
        t.remove_prefix(i < 2 ? end + 1 : end);
    }
    return std::make_tuple(parts[0], parts[1], parts[2]);
}

UpdateSources default_update_sources() {
    const auto& site = site_address();
    UpdateSources s;
    s.version_url = site.SITE + "version.json";
    s.fallback_version_url = site.FALLBACK_SITE + "version.json";
    s.download_url = site.SITE + "VELDORA-Setup.exe";
    s.trusted_prefixes = site.TRUSTED_PREFIXES;
    return s;
}

namespace {

constexpr size_t kMaxFileBytes = 65536;

struct Fetch {
    // Starting as Unreachable makes the early return in fetch() for a missing curl handle count as
    // a failed try.
    enum Outcome { Ok, Unreachable, Refused } outcome = Unreachable;
    std::string body;
};

size_t on_data(char* data, size_t size, size_t n, void* user) {
    auto* body = static_cast<std::string*>(user);
    size_t len = size * n;
    // With 60000 bytes held and 16000 arriving, room is 5536: that much is kept, the body reaches
    // 65536, and the return of 0 makes curl stop with a write error, which fetch() recognises as
    // `cut`.
    size_t room = kMaxFileBytes - std::min(kMaxFileBytes, body->size());
    body->append(data, std::min(room, len));
    // Stop the transfer once the limit is reached: what was read is all there is.
    return body->size() >= kMaxFileBytes ? 0 : len;
}

bool trusted(const std::string& url, const std::vector<std::string>& prefixes) {
    // An empty prefix is skipped because it would match every address; an empty list matches none.
    for (const auto& p : prefixes)
        if (!p.empty() && url.rfind(p, 0) == 0) return true;
    return false;
}

Fetch fetch(const std::string& url, const UpdateSources& src) {
    Fetch f;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return f;
    std::string ua = "User-Agent: VELDORA/" + src.current_version;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, ua.c_str());
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    // curl keeps the pointer, not a copy, so the list must outlive the transfer; the holder then
    // frees it on every return.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(headers, curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The limit covers one whole fetch, so at the default 5 seconds a check that also tries the
    // fallback can hold the lock for about 10.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, src.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, src.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &f.body);
    CURLcode rc = curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    bool cut = rc == CURLE_WRITE_ERROR && f.body.size() >= kMaxFileBytes;
    // Status 0 means no HTTP answer came at all. A transfer stopped by on_data() at the size limit
    // still passes.
    if ((rc != CURLE_OK && !cut) || status >= 400 || status == 0) {
        f.outcome = Fetch::Unreachable;
        return f;
    }
    char* final_url = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url);
    // Redirects may lead elsewhere, so the final address is judged. Refused, unlike Unreachable,
    // does not send fetch_and_build() on to the fallback.
    if (!final_url || !trusted(final_url, src.trusted_prefixes)) {
        f.outcome = Fetch::Refused;
        f.body.clear();
        return f;
    }
    f.outcome = Fetch::Ok;
    return f;
}

// Whitespace runs become one space; at most 600 characters (not bytes).
std::string tidy_notes(const std::string& in) {
    std::string out;
    bool space = false;
    for (unsigned char ch : in) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v') {
            // The space is only written before a next visible character, so blanks at both ends
            // vanish: " a \n b " gives "a b".
            space = !out.empty();
            continue;
        }
        if (space) out.push_back(' ');
        space = false;
        out.push_back(char(ch));
    }
    size_t chars = 0, i = 0;
    for (; i < out.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character and are not counted. The loop stops on
        // the first byte of character 601, so the cut never splits one; dump() in check() would
        // throw on broken UTF-8.
        if ((static_cast<unsigned char>(out[i]) & 0xC0) != 0x80) {
            if (chars == 600) break;
            ++chars;
        }
    }
    out.resize(i);
    return out;
}

}  // namespace

UpdateChecker::UpdateChecker(UpdateSources sources) : src_(std::move(sources)) {}

int UpdateChecker::fetches() const {
    std::lock_guard lock(mu_);
    return fetches_;
}

web::Json UpdateChecker::check(bool force) {
    std::lock_guard lock(mu_);
    auto now = std::chrono::steady_clock::now();
    // A caller that waited for the lock finds the fresh answer here, unless it forces a new fetch.
    // Failed answers are cached like good ones.
    if (!force && cache_ && now - cache_->first < std::chrono::seconds(kUpdateCacheSeconds))
        return web::Json::parse(cache_->second);
    web::Json result = fetch_and_build();
    cache_ = std::make_pair(now, result.dump());
    return result;
}

web::Json UpdateChecker::fetch_and_build() {
    // Counts builds, not requests: main address and fallback together add one.
    ++fetches_;
    web::Json r = {{"ok", false}, {"current", src_.current_version},   {"latest", ""}, {"update_available", false},
                   {"notes", ""}, {"download_url", src_.download_url}, {"error", ""}};
    Fetch f = fetch(src_.version_url, src_);
    if (f.outcome == Fetch::Unreachable && !src_.fallback_version_url.empty())
        f = fetch(src_.fallback_version_url, src_);
    web::Json file;
    std::optional<std::tuple<int, int, int>> latest;
    if (f.outcome == Fetch::Ok) {
        // With exceptions off, broken JSON becomes a discarded value, which fails is_object()
        // below.
        file = web::Json::parse(f.body, nullptr, false);
        if (file.is_object() && file.contains("version") && file["version"].is_string())
            latest = parse_version(file["version"].get<std::string>());
    }
    if (!latest) {
        r["error"] = kUpdateCheckFailed;
        return r;
    }
    auto [a, b, c] = *latest;
    // An unreadable own version counts as 0.0.0, so any higher published version is offered.
    auto current = parse_version(src_.current_version).value_or(std::make_tuple(0, 0, 0));
    r["ok"] = true;
    r["latest"] = std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
    // Tuples compare number by number, so 1.0.50 is newer than 1.0.9; as text it would be older.
    r["update_available"] = *latest > current;
    if (file.contains("notes") && file["notes"].is_string()) r["notes"] = tidy_notes(file["notes"].get<std::string>());
    if (file.contains("download_url") && file["download_url"].is_string()) {
        std::string u = file["download_url"].get<std::string>();
        if (trusted(u, src_.trusted_prefixes)) r["download_url"] = u;
    }
    return r;
}

namespace {
std::mutex g_checker_mu;
std::unique_ptr<UpdateChecker> g_checker;
}  // namespace

UpdateChecker& update_checker() {
    std::lock_guard lock(g_checker_mu);
    // Created under the lock, so two first requests cannot build two checkers.
    if (!g_checker) g_checker = std::make_unique<UpdateChecker>(default_update_sources());
    return *g_checker;
}

void set_update_sources(const UpdateSources& sources) {
    std::lock_guard lock(g_checker_mu);
    g_checker = std::make_unique<UpdateChecker>(sources);
}

void register_update_routes(web::App& app) {
    app.get("/updates/check", "updates_check", web::Open,
            [](web::Request& req) { return web::Response::json(update_checker().check(req.query("force") == "1")); });
}

}  // namespace vl
