// The full backup, its status, the daily thread and the backup on close.
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "core/backup/internal.h"
#include "core/base/durable_file.h"
#include "core/base/log.h"

namespace vl {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace backup_detail;

namespace {

constexpr const char* kScheduleLog = "zuv_extras";

// Held by backup_now from start to end, so the daily thread, the backup on close and other callers
// run one after another. The mutex is not recursive, so a local-copy hook must not call backup_now
// itself.
std::mutex& backup_lock() {
    static std::mutex m;
    return m;
}

std::mutex g_hook_mutex;
LocalBackupFn g_local_hook;

// The hook is copied under its mutex and called after the lock is released, so a slow hook does
// not block set_local_backup_hook. With no hook set, create_database_backup makes the copy.
fs::path make_local_copy(const BackupPlaces& places) {
    LocalBackupFn fn;
    {
        std::lock_guard lk(g_hook_mutex);
        fn = g_local_hook;
    }
    return fn ? fn(places) : create_database_backup(places);
}

// Copies the finished local backup into the chosen folder and prunes it there.
void copy_to_folder(const fs::path& local, const fs::path& folder, const std::string& stamp) {
    fs::create_directories(folder);
    fs::path final_path = folder / (std::string(BACKUP_PREFIX) + stamp + ".sqlite3");
    // A pen drive pulled right after "saved" must still hold a whole file.
    replace_file_durably(final_path, [&](const fs::path& tmp) {
        fs::copy_file(local, tmp, fs::copy_options::overwrite_existing);
    });

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        std::string n = e.path().filename().string();
        // The suffix is 8 characters long. Without the size test, a shorter name would make the
        // start position wrap round and compare would throw.
        if (n.rfind(BACKUP_PREFIX, 0) == 0 && n.size() >= 8 && n.compare(n.size() - 8, 8, ".sqlite3") == 0)
            names.push_back(n);
    }
    // The stamp is zero-padded and runs from year to second, so name order is time order and this
    // sort puts the newest first. If KEEP_BACKUPS were 2, copies of 3, 2 and 1 May would sit at
    // indexes 0, 1 and 2, and the one of 1 May would go.
    std::sort(names.begin(), names.end(), std::greater<>());
    for (size_t i = KEEP_BACKUPS; i < names.size(); ++i) {
        // With the error code, an old copy that cannot be deleted stays where it is and the new
        // backup still counts as saved.
        std::error_code ec;
        fs::remove(folder / names[i], ec);
    }
}

std::time_t seconds_of(SystemTime t) {
    return std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
}

}  // namespace

void set_local_backup_hook(LocalBackupFn fn) {
    std::lock_guard lk(g_hook_mutex);
    g_local_hook = std::move(fn);
}

// Makes the local copy first, then the copy in the chosen folder, then records the outcome. An
// exception in either copy becomes a false result with a sentence for the user. last_backup moves
// only when every wanted copy succeeded, so after a failed folder copy the daily check still sees
// the day as open, although the local file exists.
BackupResult backup_now(const BackupPlaces& places, const std::string& reason, SystemTime now) {
    std::lock_guard lock(backup_lock());
    json settings = load_backup_settings(places);
    const std::string attempt = local_time_text(now, "%Y-%m-%dT%H:%M:%S");

    // Each outcome writes only its own keys into a fresh read of the file, so a
    // folder chosen meanwhile on the settings page is kept.
    auto save = [&](const std::function<void(json&)>& change) {
        // A record that cannot be written is only logged, so the caller still gets the result of
        // the backup itself.
        try {
            update_backup_settings(places, [&](json& s) {
                s["last_attempt"] = attempt;
                change(s);
            });
        } catch (const std::exception&) {
            log::exception(kScheduleLog, "Backup settings could not be saved");
        }
    };

    fs::path local;
    try {
        local = make_local_copy(places);
    } catch (const std::exception& e) {
        log::exception(kScheduleLog, "Backup (" + reason + ") failed");
        std::string msg = std::string("The backup could not be made: ") + e.what();
        save([&](json& s) { s["last_error"] = msg; });
        return {false, msg};
    }

    // Taken from the settings read before the local copy began, so a folder chosen during the copy
    // counts from the next backup on.
    std::string folder = string_key(settings, "folder");
    // A folder kept from before system folders were refused (or typed into
    // the file by hand) gets no copy.
    if (!folder.empty() && system_folder(folder)) {
        log::warning(kScheduleLog, "Backup (" + reason + ") not copied to the system folder " + folder);
        std::string msg = system_folder_sentence(folder);
        save([&](json& s) { s["last_error"] = msg; });
        return {false, msg};
    }
    if (!folder.empty()) {
        try {
            copy_to_folder(local, folder, local_time_text(now, "%Y-%m-%d-%H%M%S"));
        } catch (const std::exception& e) {
            log::warning(kScheduleLog, "Backup (" + reason + ") to " + folder + " failed: " + e.what());
            std::string msg = "The copy to " + folder + " failed (" + error_text(e) + "). Check that the drive is connected.";
            save([&](json& s) { s["last_error"] = msg; });
            return {false, msg};
        }
    }

    std::string where = folder.empty() ? local.parent_path().string() : folder;
    save([&](json& s) {
        s["last_backup"] = attempt;
        // Clearing the error also ends the retry wait in daily_backup_due, which applies only
        // while an error is recorded.
        s["last_error"] = "";
        s["last_where"] = where;
    });
    log::info(kScheduleLog, "Backup (" + reason + ") saved in " + where);
    return {true, "Backup saved in " + where + "."};
}

// Answers from the settings record alone, without looking at the backup files.
BackupStatus backup_status(const BackupPlaces& places, SystemTime now) {
    json s = load_backup_settings(places);
    BackupStatus st;
    std::string last = string_key(s, "last_backup");
    if (!last.empty()) {
        std::string shown = last;
        std::replace(shown.begin(), shown.end(), 'T', ' ');
        // Keeps date, hour and minute: "2025-03-09T14:05:30" is shown as "2025-03-09 14:05".
        st.last = shown.substr(0, 16);
        if (auto day = parse_local_time(last.substr(0, 10))) {
            // Whole calendar days between the two local dates.
            std::tm a{}, b{};
            std::time_t t_now = seconds_of(now);
            localtime_r(&*day, &a);
            localtime_r(&t_now, &b);
            // Counting dates instead of seconds makes a backup at 23:50 one day old at 00:10, and
            // a 23- or 25-hour day cannot shift the result. tm_year counts from 1900 and tm_mon
            // from 0, hence the additions.
            auto da = std::chrono::sys_days(std::chrono::year_month_day(
                std::chrono::year(a.tm_year + 1900), std::chrono::month(unsigned(a.tm_mon + 1)), std::chrono::day(unsigned(a.tm_mday))));
            auto db = std::chrono::sys_days(std::chrono::year_month_day(
                std::chrono::year(b.tm_year + 1900), std::chrono::month(unsigned(b.tm_mon + 1)), std::chrono::day(unsigned(b.tm_mday))));
            st.days = int((db - da).count());
        }
    }
    st.folder = string_key(s, "folder");
    st.where = string_key(s, "last_where");
    st.error = string_key(s, "last_error");
    st.recovered = string_key(s, "recovered");
    // An absent or unreadable last_backup leaves days unset, and that warns too.
    st.warn = !st.days || *st.days >= WARN_AFTER_DAYS;
    return st;
}

// Due once per local calendar date, whichever kind of backup came before: a successful one on
// close this morning also settles today. After a failure the next try waits RETRY_AFTER_SECONDS
// from last_attempt; if that time cannot be parsed, there is no wait.
bool daily_backup_due(const json& settings, SystemTime now) {
    std::string last = string_key(settings, "last_backup");
    if (last.substr(0, 10) == local_time_text(now, "%Y-%m-%d") && !last.empty()) return false;
    std::string attempt = string_key(settings, "last_attempt");
    if (!attempt.empty() && !string_key(settings, "last_error").empty()) {
        if (auto t = parse_local_time(attempt)) {
            if (double(seconds_of(now) - *t) < RETRY_AFTER_SECONDS) return false;
        }
    }
    return true;
}

// Goes by age in seconds, not by date, so a backup from earlier today can be followed by another
// on close. An unreadable time throws, and backup_on_close logs it.
bool close_backup_due(const json& settings, SystemTime now) {
    std::string last = string_key(settings, "last_backup");
    if (last.empty()) return true;
    auto t = parse_local_time(last);
    if (!t) throw std::invalid_argument("Invalid isoformat string: '" + last + "'");
    return seconds_of(now) - *t >= CLOSE_BACKUP_MIN_AGE_SECONDS;
}

void backup_on_close(const BackupPlaces& places, SystemTime now) {
    try {
        if (!close_backup_due(load_backup_settings(places), now)) return;
        backup_now(places, "close", now);
    } catch (const std::exception&) {
        log::exception(kScheduleLog, "Backup on close failed");
    }
}

// ---- the daily thread -----------------------------------------------------------

namespace {

// The mutex guards stop and thread; rounds is atomic so that it can be read without it.
struct Scheduler {
    std::mutex m;
    std::condition_variable cv;
    std::thread thread;
    bool stop = false;
    std::atomic<int> rounds{0};
};

Scheduler& scheduler() {
    static Scheduler s;
    return s;
}

void daily_loop(SchedulerOptions opt) {
    pthread_setname_np(pthread_self(), "daily-backup");
    Scheduler& s = scheduler();
    auto clock = opt.clock ? opt.clock : [] { return std::chrono::system_clock::now(); };
    // True when the whole time has passed, false when a stop was asked for. The predicate ignores
    // spurious wake-ups and notices a stop set before the wait began.
    auto wait = [&](std::chrono::milliseconds d) {
        std::unique_lock lk(s.m);
        return !s.cv.wait_for(lk, d, [&] { return s.stop; });
    };
    if (!wait(opt.first_delay)) return;
    for (;;) {
        // Caught inside the loop, so one failed round is logged and the next still comes after
        // opt.period.
        try {
            bool client = opt.is_network_client && opt.is_network_client();
            if (!client) {
                BackupPlaces places = opt.places();
                SystemTime now = clock();
                if (daily_backup_due(load_backup_settings(places), now)) backup_now(places, "daily", now);
            }
        } catch (const std::exception&) {
            log::exception(kScheduleLog, "Daily backup check failed");
        }
        // Counts rounds that were skipped or failed as well.
        ++s.rounds;
        if (!wait(opt.period)) return;
    }
}

}  // namespace

// Start and stop run one at a time, so a restart never overlaps a thread that
// is still leaving.
static std::mutex g_lifecycle;

void start_scheduler(SchedulerOptions options) {
    std::lock_guard life(g_lifecycle);
    Scheduler& s = scheduler();
    std::lock_guard lk(s.m);
    if (s.thread.joinable()) return;
    // Must be reset before the thread starts: the flag left by an earlier stop would end the new
    // thread at its first wait.
    s.stop = false;
    s.rounds = 0;
    s.thread = std::thread(daily_loop, std::move(options));
    // Named here too, so the name is there as soon as start returns.
    pthread_setname_np(s.thread.native_handle(), "daily-backup");
}

void stop_scheduler() {
    std::lock_guard life(g_lifecycle);
    Scheduler& s = scheduler();
    std::thread t;
    {
        // The lock is released before the join, because the thread needs the same mutex to wake
        // from its wait. A round already under way is finished first, so stopping can take as long
        // as a backup.
        std::lock_guard lk(s.m);
        s.stop = true;
        t = std::move(s.thread);
    }
    s.cv.notify_all();
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

// Turns false as soon as stop_scheduler has taken the thread out, even while its last round is
// still finishing.
bool scheduler_running() {
    Scheduler& s = scheduler();
    std::lock_guard lk(s.m);
    return s.thread.joinable();
}

int scheduler_rounds() { return scheduler().rounds.load(); }

}  // namespace vl
