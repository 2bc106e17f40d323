#include "core/db/write_turns.h"

#include "core/db/long_write.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vl {

namespace {
std::atomic<int> g_waiting{0};
}  // namespace

class WriteTurns {
public:
    bool acquire(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        // This thread's other connection has the turn: waiting would be for
        // itself. SQLite decides, as it did before there were turns.
        if (held_ && owner_ == std::this_thread::get_id()) return false;
        const uint64_t me = next_++;
        waiting_.push_back(me);
        ++g_waiting;
        const bool mine = changed_.wait_for(lock, timeout, [&] { return !held_ && waiting_.front() == me; });
        --g_waiting;
        if (!mine) {
            // Leave the queue so the ones behind move up.
            for (auto it = waiting_.begin(); it != waiting_.end(); ++it)
                if (*it == me) {
                    waiting_.erase(it);
                    break;
                }
            changed_.notify_all();
            return false;
        }
        waiting_.pop_front();
        held_ = true;
        owner_ = std::this_thread::get_id();
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
            owner_ = {};
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<uint64_t> waiting_;
    uint64_t next_ = 0;
    bool held_ = false;
    std::thread::id owner_;
};

namespace {

bool in_memory(const std::string& path) {
    return path.empty() || path == ":memory:" || path.find("mode=memory") != std::string::npos;
}

// One queue per file for the life of the process (the few files a process
// opens, so the map never needs pruning); the pointers stay valid.
WriteTurns* turns_of(const std::string& path) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<WriteTurns>> all;
    std::lock_guard lock(mutex);
    auto& slot = all[path];
    if (!slot) slot = std::make_unique<WriteTurns>();
    return slot.get();
}

}  // namespace

WriteTurn& WriteTurn::operator=(WriteTurn&& o) noexcept {
    if (this != &o) {
        release();
        turns_ = o.turns_;
        o.turns_ = nullptr;
    }
    return *this;
}

void WriteTurn::release() noexcept {
    if (turns_) turns_->release();
    turns_ = nullptr;
}

int write_turns_waiting() { return g_waiting.load(); }

WriteTurn take_write_turn(const std::string& path, std::chrono::milliseconds timeout) {
    if (in_memory(path)) return {};
    WriteTurns* turns = turns_of(path);
    return turns->acquire(timeout) ? WriteTurn(turns) : WriteTurn();
}

}  // namespace vl
