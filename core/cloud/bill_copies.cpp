// Tables read: users, companies (the owner account). Writes none.
#include "core/cloud/bill_copies.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "core/accounts/user_store.h"
#include "core/cloud/client.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/base/log.h"
#include "core/web/app.h"

namespace vl::cloud_storage {

namespace {
web::Response cloud_bills(web::Request& req);
web::Response cloud_bill_open(web::Request& req);
web::Response cloud_bill_delete(web::Request& req);
}  // namespace

void register_cloud_storage_routes(web::App& app) {
    app.get("/cloud-bills", "cloud_bills", web::OwnerLevel, cloud_bills);
    app.get("/cloud-bills/open", "cloud_bill_open", web::OwnerLevel, cloud_bill_open);
    app.post("/cloud-bills/delete", "cloud_bill_delete", web::Admin, cloud_bill_delete);
}

namespace {

constexpr size_t MAX_QUEUED = 32;  // PDFs waiting in memory; more are dropped

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

// Byte length of the first `n` UTF-8 characters of `s`.
size_t utf8_prefix(std::string_view s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) return i;
            ++chars;
        }
    }
    return s.size();
}

size_t utf8_length(std::string_view s) {
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

struct Job {
    cloud::Link link;
    std::string email, password_hash, type, year, number, pdf;
};

// One worker thread with a bounded queue: copies go one at a time, and
// stop_uploads() can cancel the one in flight and join the thread.
class Uploader {
public:
    bool push(Job job) {
        std::lock_guard<std::mutex> lock(mu_);
        if (queue_.size() >= MAX_QUEUED) {
            log::warning("cloud_storage", "Cloud bill " + job.type + " " + job.number + " not uploaded: too many copies waiting");
            return false;
        }
        queue_.push_back(std::move(job));
        if (!thread_.joinable()) {
            stopping_ = false;
            cancel_ = false;
            thread_ = std::thread([this] { run(); });
        }
        cv_.notify_one();
        return true;
    }

    void stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!queue_.empty())
                log::info("cloud_storage", "Shutting down: " + std::to_string(queue_.size()) + " cloud bill copies not sent");
            queue_.clear();
            stopping_ = true;
            cancel_ = true;
            t = std::move(thread_);
        }
        cv_.notify_all();
        if (t.joinable()) t.join();
        std::lock_guard<std::mutex> lock(mu_);
        idle_cv_.notify_all();
    }

    bool wait_idle(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mu_);
        return idle_cv_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
    }

private:
    void run() {
        pthread_setname_np(pthread_self(), "cloud-bill-upl");
        cloud::CancelScope scope(&cancel_);
        for (;;) {
            Job job;
            {
                std::unique_lock<std::mutex> lock(mu_);
                cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                job = std::move(queue_.front());
                queue_.pop_front();
                busy_ = true;
            }
            send(job);
            std::lock_guard<std::mutex> lock(mu_);
            busy_ = false;
            if (queue_.empty()) idle_cv_.notify_all();
        }
    }

    static void send(const Job& job) {
        try {
            cloud::bills_upload(job.link, lower(job.email), job.password_hash, job.type, job.year, job.number,
                                cloud::base64_encode(job.pdf));
        } catch (const cloud::CloudOffline&) {
            log::info("cloud_storage", "Cloud bill " + job.type + " " + job.number + " not uploaded: server not reachable");
        } catch (const cloud::CloudError& e) {
            log::warning("cloud_storage", "Cloud bill " + job.type + " " + job.number + " not uploaded: " + e.what() +
                                              " (HTTP " + std::to_string(e.status) + ")");
        } catch (...) {
            log::exception("cloud_storage", "Cloud bill upload failed");
        }
    }

    std::mutex mu_;
    std::condition_variable cv_, idle_cv_;
    std::deque<Job> queue_;
    std::thread thread_;
    bool stopping_ = false;
    bool busy_ = false;
    std::atomic<bool> cancel_{false};
};

// Never destroyed: the launcher ends the worker with stop_uploads(), and a
// static destructor must not log or join during exit.
Uploader& uploader() {
    static Uploader* u = new Uploader;
    return *u;
}

}  // namespace

const std::vector<CloudType>& cloud_types() {
    static const std::vector<CloudType> types = {
        {"sales-invoice", "Export invoice"}, {"packing-list", "Packing list"}, {"sales-bill", "Sales bill"},
        {"purchase-bill", "Purchase bill"},  {"purchase", "Purchase entry"},  {"quotation", "Quotation"},
        {"payment-receipt", "Payment receipt"},
    };
    return types;
}

bool is_cloud_type(std::string_view document_type) {
    const auto& t = cloud_types();
    return std::any_of(t.begin(), t.end(), [&](const CloudType& c) { return document_type == c.type; });
}

std::string label_for(std::string_view document_type) {
    for (const auto& c : cloud_types())
        if (document_type == c.type) return c.label;
    return std::string(document_type);
}

std::optional<BillKey> parse_key(std::string_view key) {
    auto c1 = key.find(':');
    if (c1 == std::string_view::npos || c1 == 0 || c1 > 40) return std::nullopt;
    std::string_view type = key.substr(0, c1);
    if (!std::all_of(type.begin(), type.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
        return std::nullopt;
    if (key.size() < c1 + 6 || key[c1 + 5] != ':') return std::nullopt;
    std::string_view year = key.substr(c1 + 1, 4);
    if (!std::all_of(year.begin(), year.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::string_view number = key.substr(c1 + 6);
    size_t n = utf8_length(number);
    if (n < 1 || n > 100) return std::nullopt;
    if (std::any_of(number.begin(), number.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; }))
        return std::nullopt;
    return BillKey{std::string(type), std::string(year), std::string(number)};
}

std::optional<OwnerAccount> owner_account(Db& db, std::optional<int64_t> company_id) {
    if (!company_id) return std::nullopt;
    auto owner = user_store::owner_of_company(db, *company_id);
    if (!owner) return std::nullopt;
    return OwnerAccount{owner->id, owner->email, owner->password_hash};
}

bool queue_upload(Db& db, int64_t company_id, std::string_view document_type, std::string_view year,
                  std::string_view document_number, std::string_view pdf) {
    cloud::Link link = cloud::current_link();  // the pair as it is now; the copy keeps it
    if (!is_cloud_type(document_type) || !cloud::configured(link)) return false;
    std::string y(year.substr(0, std::min<size_t>(4, year.size())));
    if (y.size() != 4 || !std::all_of(y.begin(), y.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    std::string number = trim(document_number);
    number = number.substr(0, utf8_prefix(number, 100));
    if (number.empty() || pdf.substr(0, 5) != "%PDF-") return false;
    auto owner = owner_account(db, company_id);
    if (!owner || !owner->usable()) return false;
    return uploader().push(Job{std::move(link), owner->email, owner->password_hash, std::string(document_type), y,
                               number, std::string(pdf)});
}

void stop_uploads() { uploader().stop(); }

bool wait_uploads_idle(std::chrono::milliseconds timeout) { return uploader().wait_idle(timeout); }

std::string error_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const cloud::CloudOffline&) {
        return "Cannot reach the server (no internet, or the server is waking up). Try again in a minute.";
    } catch (const cloud::CloudError& e) {
        if (e.status == 401) return "Log out and log in again, then open Cloud bills again.";
        if (e.status == 404) return "This server does not have cloud bills yet.";
        return std::string("The server returned an error: ") + e.what();
    } catch (const std::exception& e) {
        return std::string("The server returned an error: ") + e.what();
    }
}

std::string saved_text(int64_t unix_seconds) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d %s %04d %02d:%02d", tm.tm_mday, months[tm.tm_mon % 12], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min);
    return buf;
}

int64_t size_kb(int64_t bytes) {
    if (bytes <= 0) return 1;
    int64_t q = bytes / 1024, r = bytes % 1024;
    if (r > 512 || (r == 512 && q % 2 == 1)) ++q;
    return std::max<int64_t>(1, q);
}

std::string download_name(std::string_view type, std::string_view number) {
    std::string source = std::string(type) + "_" + std::string(number);
    std::string out;
    for (size_t i = 0; i < source.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        if ((c & 0xC0) == 0x80) continue;  // one "-" per character, not per byte
        bool keep = std::isalnum(c) || c == '.' || c == '_' || c == '-';
        out += (c < 0x80 && keep) ? char(c) : '-';
    }
    return out + ".pdf";
}

}  // namespace vl::cloud_storage

namespace vl::cloud_storage {

namespace {

// The open company's owner account; the page cannot work without one.
OwnerAccount page_owner(web::Request& req) {
    Row company = need_company(req);
    auto owner = owner_account(req.db(), company.i("id"));
    if (!owner || !owner->usable()) web::abort(403, NO_OWNER);
    return *owner;
}

web::Response cloud_bills(web::Request& req) {
    OwnerAccount owner = page_owner(req);
    cloud::Link link = cloud::current_link();
    nlohmann::json bills = nlohmann::json::array();
    std::string error;
    if (!cloud::configured(link)) {
        error = NOT_SET_UP;
    } else {
        try {
            for (auto& b : cloud::bills_list(link, lower(owner.email), owner.password_hash)) {
                if (!b.is_object()) continue;
                std::string type = b.value("bill_type", "");
                int64_t updated = b.contains("updated_at") && b["updated_at"].is_number() ? b["updated_at"].get<int64_t>() : 0;
                int64_t size = b.contains("size") && b["size"].is_number() ? b["size"].get<int64_t>() : 0;
                b["label"] = label_for(type);
                b["saved"] = saved_text(updated);
                b["size_kb"] = size_kb(size);
                b["open_url"] = web::url_for("cloud_bill_open", {{"key", b.value("key", "")}});
                bills.push_back(std::move(b));
            }
        } catch (const cloud::CloudOffline&) {
            error = error_text(std::current_exception());
        } catch (const cloud::CloudError&) {
            error = error_text(std::current_exception());
        }
    }
    return web::render(req, "cloud_bills.html", nlohmann::json{{"bills", bills}, {"has_bills", !bills.empty()}, {"error", error}, {"has_error", !error.empty()}, {"server", link.url}});
}

web::Response cloud_bill_open(web::Request& req) {
    OwnerAccount owner = page_owner(req);
    std::string key = req.query("key");
    auto parsed = parse_key(key);
    if (!parsed) web::abort(404);

    std::string text;
    std::optional<std::string> failure;
    try {
        text = cloud::bills_get(cloud::current_link(), lower(owner.email), owner.password_hash, key);
    } catch (const cloud::CloudOffline&) {
        failure = error_text(std::current_exception());
    } catch (const cloud::CloudError&) {
        failure = error_text(std::current_exception());
    }
    if (failure) {
        bool wants_path = req.query("open") == "1" || req.header("Accept").find("json") != std::string::npos;
        if (wants_path) return web::Response::json_error(*failure, 502);
        web::flash(req, *failure, "error");
        return web::redirect_to(req, "cloud_bills");
    }
    std::string pdf;
    if (!cloud::base64_decode_strict(text, pdf) || pdf.rfind("%PDF-", 0) != 0) web::abort(502, DAMAGED_PDF);
    // Until the PDF answer of the document output is in place, the copy is
    // sent to the viewer as it is; a fetched copy is never copied again.
    return web::Response::bytes(std::move(pdf), "application/pdf", download_name(parsed->type, parsed->number),
                                false);
}

web::Response cloud_bill_delete(web::Request& req) {
    OwnerAccount owner = page_owner(req);
    std::string key = req.form("key");
    if (!parse_key(key)) web::abort(400);
    try {
        cloud::bills_delete(cloud::current_link(), lower(owner.email), owner.password_hash, key);
        web::flash(req, REMOVED, "ok");
    } catch (const cloud::CloudOffline&) {
        web::flash(req, error_text(std::current_exception()), "error");
    } catch (const cloud::CloudError&) {
        web::flash(req, error_text(std::current_exception()), "error");
    }
    return web::redirect_to(req, "cloud_bills");
}

}  // namespace

}  // namespace vl::cloud_storage
