/*
 * Downloads the HSN list over HTTP and runs the background update that stores it. fetch_remote
 * passes the addresses through get, which turns each transfer into an Outcome, and that outcome
 * decides between parsing, a second try at the fallback and an exception. start_background_update
 * counts itself in a shared Background record before its detached thread starts, and
 * stop_background_update sets the stop flag there and waits for the count to reach zero. The
 * addresses sit behind their own mutex and are handed out as copies, so replacing them does not
 * disturb a download already running.
 */
#include "gst/hsn/hsn_update.h"

#include <curl/curl.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/base/config.h"
#include "core/db/db.h"
#include "gst/hsn/hsn.h"

namespace vl::gst::hsn {

namespace {

std::mutex g_mu;
std::unique_ptr<HsnSources> g_sources;

// The background updates running now, and whether the program is closing.
struct Background {
    // Guards running. The stop flag is atomic because curl's callback reads it without taking this
    // mutex.
    std::mutex mu;
    std::condition_variable ended;
    int running = 0;
    std::atomic<bool> stop{false};
};
Background& background() {
    static auto* b = new Background;  // never destroyed: a detached thread may outlive static destruction
    return *b;
}

// curl's progress callback: a non-zero answer ends the transfer.
int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

struct Download {
    // Unreachable is the starting value, so each early return in get means "not reached". It is
    // also the one outcome that makes fetch_remote try the fallback.
    enum Outcome { Ok, Unreachable, Refused } outcome = Unreachable;
    std::string body;
    bool too_large = false;
};

// Returning less than the length received makes curl fail the transfer, so the 0 below ends an
// oversized download at once.
size_t on_data(char* data, size_t size, size_t n, void* user) {
    auto* d = static_cast<Download*>(user);
    size_t len = size * n;
    // One byte past the limit is enough to know the file is too large.
    size_t room = size_t(MAX_DOWNLOAD + 1) - std::min(size_t(MAX_DOWNLOAD + 1), d->body.size());
    d->body.append(data, std::min(room, len));
    if (d->body.size() > MAX_DOWNLOAD) {
        d->too_large = true;
        return 0;
    }
    return len;
}

bool trusted(const std::string& url, const std::vector<std::string>& prefixes) {
    // An empty prefix is skipped because it would match every address.
    for (const auto& p : prefixes)
        if (!p.empty() && url.rfind(p, 0) == 0) return true;
    return false;
}

Download get(const std::string& url, const HsnSources& src, const std::atomic<bool>* stop) {
    Download d;
    if (stop && stop->load()) return d;
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return d;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "User-Agent: VELDORA");
    headers = curl_slist_append(headers, "Cache-Control: no-cache");
    // curl keeps only a pointer to the header list, so the list has to live until the transfer is
    // over.
    std::unique_ptr<curl_slist, void (*)(curl_slist*)> hold(headers, curl_slist_free_all);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, src.timeout_seconds);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, src.timeout_seconds);
    // Keeps curl from using signals for its time-outs, which do not mix with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    if (stop) {
        // curl calls the progress function only while NOPROGRESS is off.
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(stop));
    }
    CURLcode rc = curl_easy_perform(c);
    // Tested before rc, because stopping in on_data also gives a curl error. Read as Unreachable,
    // it would send an oversized file on to the fallback address.
    if (d.too_large) {
        d.outcome = Download::Refused;
        return d;
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A status of 0 means that no HTTP answer arrived.
    if (rc != CURLE_OK || status >= 400 || status == 0) {
        d.outcome = Download::Unreachable;
        return d;
    }
    char* final_url = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url);
    // Redirects are followed, so the address that finally answered is checked and not the one
    // asked for.
    if (!final_url || !trusted(final_url, src.trusted_prefixes)) {
        d.outcome = Download::Refused;
        d.body.clear();
        return d;
    }
    d.outcome = Download::Ok;
    return d;
}

}  // namespace

HsnSources default_hsn_sources() {
    const auto& site = site_address();
    HsnSources s;
    s.url = site.SITE + "hsn.json";
    // An empty fallback address tells fetch_remote that there is no second site.
    s.fallback_url = site.FALLBACK_SITE.empty() ? std::string() : site.FALLBACK_SITE + "hsn.json";
    s.trusted_prefixes = site.TRUSTED_PREFIXES;
    return s;
}

HsnSources hsn_sources() {
    std::lock_guard lock(g_mu);
    if (!g_sources) g_sources = std::make_unique<HsnSources>(default_hsn_sources());
    return *g_sources;
}

void set_hsn_sources(const HsnSources& sources) {
    std::lock_guard lock(g_mu);
    g_sources = std::make_unique<HsnSources>(sources);
}

nlohmann::json fetch_remote(const HsnSources& src, const std::atomic<bool>* stop) {
    Download d = get(src.url, src, stop);
    // A transfer cut short by stop also ends as Unreachable, but the second get then sees the flag
    // and returns before asking anything.
    if (d.outcome == Download::Unreachable && !src.fallback_url.empty()) d = get(src.fallback_url, src, stop);
    if (d.outcome != Download::Ok) throw std::runtime_error("the HSN list could not be downloaded");
    // With exceptions off, bad text gives a discarded value, which the next line turns into this
    // function's own error.
    nlohmann::json j = nlohmann::json::parse(d.body, nullptr, false);
    if (j.is_discarded()) throw std::runtime_error("the HSN list is not JSON");
    return j;
}

void start_background_update(const std::filesystem::path& database) {
    Background& b = background();
    {
        // Counted before the thread exists, so a stop_background_update called right after this
        // one already waits for it.
        std::lock_guard lock(b.mu);
        b.stop = false;
        ++b.running;
    }
    try {
        std::thread([database, &b] {
            pthread_setname_np(pthread_self(), "hsn-update");
            try {
                auto db = Db::connect(database.string());
                HsnSources src = hsn_sources();
                update_now(*db, false, [src, &b] { return fetch_remote(src, &b.stop); }, today_iso());
            } catch (...) {
                // Background work never interrupts the user; the list in use stays.
            }
            // The connection belongs to the try block above and is closed by now, so a count of
            // zero also means that no update holds the database open.
            std::lock_guard lock(b.mu);
            --b.running;
            b.ended.notify_all();
        }).detach();
    } catch (...) {
        // The thread could not be created, so the count is taken back. Otherwise
        // stop_background_update would wait for ever.
        std::lock_guard lock(b.mu);
        --b.running;
        throw;
    }
}

void stop_background_update() {
    Background& b = background();
    std::unique_lock lock(b.mu);
    b.stop = true;
    b.ended.wait(lock, [&] { return b.running == 0; });
}

}  // namespace vl::gst::hsn
