/*
 * Runs long imports on threads of their own and lets other threads watch, cancel and await them.
 * start_job puts a job in the process-wide table, which keeps it alive while its thread works
 * through a plain pointer, and turns the way the work ends, by return or by exception, into the
 * final status. The table's lock guards the map and the thread handles, each job's own lock its
 * changing fields; code that needs both takes the table's first.
 */
#include "exchange/jobs/jobs.h"

#include <pthread.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <nlohmann/json.hpp>

#include "core/base/log.h"
#include "core/web/util.h"
#include "exchange/records/records.h"

namespace vl::exchange {

namespace {

// Six hours, counted from the making of the job and not from its end: one that ran for seven hours
// may go at the next start after it finishes.
constexpr auto kKeepFinished = std::chrono::seconds(21600);
constexpr const char* kFailed = "The import failed and nothing was changed. Your data is as it was.";

std::atomic<int> g_requests{0};

}  // namespace

// The process-wide table of jobs. Never destroyed: stop_jobs() joins the
// threads, and a static destructor must not join during exit.
class JobTable {
public:
    std::mutex mu;
    std::condition_variable changed;
    std::map<std::string, std::shared_ptr<Job>> jobs;
};

namespace {

JobTable& table() {
    static JobTable* t = new JobTable;
    return *t;
}

}  // namespace

Job::Job(int64_t company_id, int64_t user_id, std::string title, std::filesystem::path file)
    : id(web::random_hex(12)),
      company_id(company_id),
      user_id(user_id),
      title(std::move(title)),
      file(std::move(file)),
      started_(std::chrono::system_clock::now()) {}

Job::~Job() {
    if (thread_.joinable()) {
        // Only reached when the last owner drops a job whose thread ended
        // without being joined (never the thread itself: it holds no owner).
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

void Job::progress(double fraction, const std::string& phase) {
    std::lock_guard lock(mu_);
    // The bar never moves back: at 0.4 a report of 0.3 leaves 0.4, and 1.7 gives 1. Without the
    // finite check an infinite value would pin it at 1.
    if (std::isfinite(fraction)) fraction_ = std::min(1.0, std::max(fraction_, fraction));
    if (!phase.empty() && !cancel_.load()) phase_ = phase;
}

void Job::count(int64_t records) {
    std::lock_guard lock(mu_);
    records_ = records;
}

void Job::cancel() {
    cancel_ = true;
    std::lock_guard lock(mu_);
    // Reads status_ directly because running() would take mu_ again, and the mutex is not
    // recursive.
    if (status_ == "running") phase_ = "Cancelling\u2026";
}

void Job::set_message(const std::string& message, const std::string& level) {
    std::lock_guard lock(mu_);
    message_ = message;
    if (!level.empty()) level_ = level;
}
void Job::set_redirect(const std::string& url) {
    std::lock_guard lock(mu_);
    redirect_ = url;
}
void Job::set_details(std::vector<std::string> details) {
    std::lock_guard lock(mu_);
    details_ = std::move(details);
}

std::string Job::status() const {
    std::lock_guard lock(mu_);
    return status_;
}
std::string Job::message() const {
    std::lock_guard lock(mu_);
    return message_;
}
std::string Job::level() const {
    std::lock_guard lock(mu_);
    return level_;
}
std::string Job::redirect() const {
    std::lock_guard lock(mu_);
    return redirect_;
}
std::vector<std::string> Job::details() const {
    std::lock_guard lock(mu_);
    return details_;
}
int64_t Job::records() const {
    std::lock_guard lock(mu_);
    return records_;
}

// A message set by the work outlives the default given here. Its level survives only for "done"; a
// cancelled or failed job takes the level passed in.
void Job::finish(const std::string& status, const std::string& level, const std::string& message) {
    std::lock_guard lock(mu_);
    status_ = status;
    if (level_.empty() || status != "done") level_ = level;
    if (message_.empty()) message_ = message;
    if (status == "done") fraction_ = 1;
}

nlohmann::json Job::as_json() const {
    std::lock_guard lock(mu_);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now() - started_).count();
    // Percent is rounded to one decimal: 0.12345 becomes 123.45, then 123, then 12.3.
    return {{"status", status_},
            {"percent", std::round(fraction_ * 1000.0) / 10.0},
            {"records", records_},
            {"phase", phase_},
            {"title", title},
            {"message", message_},
            {"seconds", int64_t(seconds)}};
}

std::shared_ptr<Job> start_job(std::shared_ptr<Job> job, std::function<void(Job&)> work) {
    auto& t = table();
    std::vector<std::shared_ptr<Job>> old;
    {
        std::lock_guard lock(t.mu);
        const auto now = std::chrono::system_clock::now();
        for (auto it = t.jobs.begin(); it != t.jobs.end();) {
            if (!it->second->running() && now - it->second->started() > kKeepFinished) {
                // Kept in `old` so that the join happens after the lock is released. An ending
                // thread takes the same lock to notify, so joining under it could deadlock.
                old.push_back(it->second);
                it = t.jobs.erase(it);
            } else {
                ++it;
            }
        }
        t.jobs[job->id] = job;
    }
    // Their threads ended long ago; joining them here costs nothing.
    for (auto& j : old)
        if (j->thread_.joinable()) j->thread_.join();
    Job* raw = job.get();
    // Held while the handle is stored, since stop_jobs moves thread_ out under the same lock. A
    // job that ends at once waits for it before notifying.
    std::lock_guard lock(t.mu);
    raw->thread_ = std::thread([raw, work = std::move(work)] {
        const std::string name = ("import-" + raw->id).substr(0, 15);  // the system keeps 15 characters
        pthread_setname_np(pthread_self(), name.c_str());
        try {
            work(*raw);
            raw->finish("done", "ok", "");
        } catch (const Cancelled&) {
            raw->finish("cancelled", "warning", "Cancelled. Nothing was imported.");
        } catch (const ImportError& e) {
            // Set before finish, which fills only an empty message, so the exception's sentence
            // replaces an earlier one.
            raw->set_message(e.what());
            raw->finish("error", "error", e.what());
        } catch (...) {
            log::exception("exchange", "Import job failed");
            raw->finish("error", "error", kFailed);
        }
        // Notifying under the lock closes the gap between a waiter's check of the jobs and its
        // sleep, where a wake-up would otherwise be lost.
        std::lock_guard l(table().mu);
        table().changed.notify_all();
    });
    return job;
}

std::shared_ptr<Job> find_job(const std::string& id) {
    auto& t = table();
    std::lock_guard lock(t.mu);
    auto it = t.jobs.find(id);
    return it == t.jobs.end() ? nullptr : it->second;
}

std::shared_ptr<Job> running_job(int64_t company_id) {
    auto& t = table();
    std::lock_guard lock(t.mu);
    for (const auto& [id, j] : t.jobs)
        if (j->company_id == company_id && j->running()) return j;
    return nullptr;
}

// Signals all the jobs before joining the first, so they wind down side by side. Each join lasts
// until that job's work returns or throws.
void stop_jobs() {
    auto& t = table();
    std::vector<std::shared_ptr<Job>> all;
    {
        std::lock_guard lock(t.mu);
        for (const auto& [id, j] : t.jobs) all.push_back(j);
    }
    for (auto& j : all)
        if (j->running()) j->cancel();
    for (auto& j : all) {
        std::thread th;
        {
            std::lock_guard lock(t.mu);
            // Moving the handle out leaves thread_ not joinable, so neither the sweep in start_job
            // nor the destructor joins it again.
            th = std::move(j->thread_);
        }
        if (th.joinable()) th.join();
    }
}

bool wait_for_jobs(std::chrono::milliseconds timeout) {
    auto& t = table();
    std::unique_lock lock(t.mu);
    return t.changed.wait_for(lock, timeout, [&] {
        for (const auto& [id, j] : t.jobs)
            if (j->running()) return false;
        return true;
    });
}

// Each raise needs its lower: a count left above zero makes every give_way wait its full time.
void raise_requests() { ++g_requests; }
void lower_requests() { --g_requests; }
int requests_in_progress() { return g_requests.load(); }

void give_way() {
    // The cap keeps a steady stream of requests from holding an import up for good.
    for (int waited = 0; waited < 1000 && g_requests.load() > 0; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::yield();
}

}  // namespace vl::exchange
