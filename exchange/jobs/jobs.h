// Background checks and imports of large uploads.
//
// A job runs its work on a thread of its own, named "import-" and the job's
// 24-hex-digit id, with its own database connection; at most one runs per
// company (the routes refuse a second one). Jobs are cancellable (the work
// looks at the signal between slices and every few hundred rows) and are
// never detached: stop_jobs() cancels every running job and joins every
// thread, and the program calls it before it closes, so a program shut down
// during an import stops cleanly and, the import's cancel path having
// removed what it committed, keeps nothing half-written.
//
// The table of jobs and the count of requests in progress are process-wide,
// each under its own lock (the count is an atomic). A finished job stays in
// the table until a later job starts more than six hours after it was made.
//
// A background import gives way to the person: after each committed slice
// it waits while any other request is in progress (10 ms steps, at most 10
// seconds). Requests for static files and the job pages' own polls do not
// count.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vl::exchange {

class Job {
public:
    Job(int64_t company_id, int64_t user_id, std::string title, std::filesystem::path file);
    ~Job();

    const std::string id;
    const int64_t company_id;
    const int64_t user_id;
    const std::string title;
    const std::filesystem::path file;

    // Keeps the larger fraction (at most 1); replaces the phase only with a
    // non-empty one. Thread-safe, like every member below.
    void progress(double fraction, const std::string& phase);
    void count(int64_t records);
    void cancel();  // sets the signal and the phase "Cancelling…"
    bool cancelled() const { return cancel_.load(); }

    // The outcome, set by the work or by the job runner.
    void set_message(const std::string& message, const std::string& level = {});
    void set_redirect(const std::string& url);
    void set_details(std::vector<std::string> details);

    std::string status() const;  // running, done, cancelled, error
    bool running() const { return status() == "running"; }
    std::string message() const;
    std::string level() const;
    std::string redirect() const;
    std::vector<std::string> details() const;
    int64_t records() const;
    std::chrono::system_clock::time_point started() const { return started_; }

    // {status, percent, records, phase, title, message, seconds}.
    nlohmann::json as_json() const;

private:
    friend std::shared_ptr<Job> start_job(std::shared_ptr<Job>, std::function<void(Job&)>);
    friend void stop_jobs();
    friend class JobTable;
    void finish(const std::string& status, const std::string& level, const std::string& message);
    mutable std::mutex mu_;
    std::string status_ = "running", phase_ = "Starting", message_, level_, redirect_;
    std::vector<std::string> details_;
    double fraction_ = 0;
    int64_t records_ = 0;
    std::atomic<bool> cancel_{false};
    const std::chrono::system_clock::time_point started_;
    std::thread thread_;
};

// Registers the job and runs `work(job)` on its own thread. When the work
// returns a running job is done; Cancelled makes it "cancelled" ("Cancelled.
// Nothing was imported." unless the work set a message); ImportError makes
// it "error" with its sentence; any other failure is logged under "Import
// job failed" and ends in "error" with "The import failed and nothing was
// changed. Your data is as it was." unless the work set a message.
std::shared_ptr<Job> start_job(std::shared_ptr<Job> job, std::function<void(Job&)> work);
// The job with that id, or null.
std::shared_ptr<Job> find_job(const std::string& id);
// The company's running job, or null.
std::shared_ptr<Job> running_job(int64_t company_id);
// Cancels every running job and joins every job thread. Called when the
// program stops; jobs may be started again afterwards (tests).
void stop_jobs();
// Waits until no job runs (tests and benchmarks); false after `timeout`.
bool wait_for_jobs(std::chrono::milliseconds timeout);

// The count of requests in progress.
void raise_requests();
void lower_requests();
int requests_in_progress();
// Waits while another request is in progress (10 ms steps, at most 10 s),
// then yields the processor once.
void give_way();

}  // namespace vl::exchange
