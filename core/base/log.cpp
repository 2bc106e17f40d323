/*
 * Formats log records and appends them to one size-limited file through a spdlog sink, without
 * spdlog's loggers or level filters. The public calls end in emit(), which takes the current sink
 * under a mutex and hands it the record; the sink formats, rotates when needed, writes and flushes
 * before returning. Before setup(), after shutdown() or when the file could not be opened there is
 * no sink, and only warnings and worse go to stderr. The rest turns exceptions and stack frames
 * into readable text.
 */
#include "core/base/log.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>

namespace vl::log {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxBytes = 1048576;
constexpr int kBackups = 3;

// Log lines name companies and people: the file is this account's alone,
// whatever the umask (and an older, open one is closed to others).
void make_private_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(file.c_str(), 0600);
}

// spdlog's own rotating sink names its files app.1.log; ours keeps app.log.1.
class RotatingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit RotatingSink(fs::path file) : file_(std::move(file)) {
        make_private_file(file_);
        out_.open(file_, std::ios::app | std::ios::binary);
        if (!out_) throw std::runtime_error("cannot open log file");
        std::error_code ec;
        // The file is opened for appending, so what earlier runs left in it counts towards the
        // limit.
        size_ = fs::file_size(file_, ec);
        if (ec) size_ = 0;
    }

protected:
    // base_sink calls this with its own mutex held, so `out_` and `size_` need no further lock.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::string line = format(msg);
        // With 1048500 bytes in the file, a line of 100 would make 1048600, over 1048576, so it
        // starts a new file. An empty file takes a line of whatever length, which keeps an
        // oversized one from rotating for nothing.
        if (size_ > 0 && size_ + line.size() > kMaxBytes) rotate();
        out_.write(line.data(), std::streamsize(line.size()));
        out_.flush();
        size_ += line.size();
    }
    void flush_() override { out_.flush(); }

private:
    static std::string level_name(spdlog::level::level_enum l) {
        switch (l) {
            case spdlog::level::debug: return "DEBUG";
            case spdlog::level::info: return "INFO";
            case spdlog::level::warn: return "WARNING";
            case spdlog::level::err: return "ERROR";
            case spdlog::level::critical: return "CRITICAL";
            default: return "INFO";
        }
    }

    static std::string format(const spdlog::details::log_msg& msg) {
        using namespace std::chrono;
        auto t = system_clock::to_time_t(msg.time);
        // to_time_t has whole seconds only; the milliseconds come from the same time point and are
        // padded to three digits, so 42 becomes ",042".
        auto ms = duration_cast<milliseconds>(msg.time.time_since_epoch()).count() % 1000;
        std::tm tm{};
        localtime_r(&t, &tm);
        char head[64];
        std::strftime(head, sizeof head, "%Y-%m-%d %H:%M:%S", &tm);
        char msbuf[8];
        std::snprintf(msbuf, sizeof msbuf, ",%03d", int(ms));
        std::string line = head;
        line += msbuf;
        line += ' ';
        line += level_name(msg.level);
        line += ' ';
        line.append(msg.logger_name.data(), msg.logger_name.size());
        line += ": ";
        line.append(msg.payload.data(), msg.payload.size());
        line += '\n';
        return line;
    }

    void rotate() {
        out_.close();
        std::error_code ec;
        fs::remove(path_n(kBackups), ec);
        // Goes from the oldest down so that no backup overwrites one not yet moved: .3 is removed,
        // .2 becomes .3, .1 becomes .2, and the live file then takes .1. Errors go into `ec` and
        // are passed over, as a young log lacks some of these files.
        for (int i = kBackups - 1; i >= 1; --i) fs::rename(path_n(i), path_n(i + 1), ec);
        fs::rename(file_, path_n(1), ec);
        make_private_file(file_);
        out_.open(file_, std::ios::app | std::ios::binary);
        size_ = 0;
    }

    fs::path path_n(int n) const { return fs::path(file_.string() + "." + std::to_string(n)); }

    fs::path file_;
    std::ofstream out_;
    std::uintmax_t size_ = 0;
};

// Guards the two variables below; the writing itself is under the sink's own mutex.
std::mutex g_mu;
std::shared_ptr<RotatingSink> g_sink;
fs::path g_file;

void emit(spdlog::level::level_enum lvl, std::string_view logger, std::string_view message) {
    std::shared_ptr<RotatingSink> sink;
    {
        std::lock_guard lk(g_mu);
        // The copy keeps the sink alive during the write without holding g_mu. A shutdown()
        // meanwhile drops only the global reference, and the file closes when the last holder lets
        // go.
        sink = g_sink;
    }
    if (!sink) {
        if (lvl >= spdlog::level::warn) std::cerr << logger << ": " << message << "\n";
        return;
    }
    // log_msg keeps views of both texts, which is enough because the sink is done with them when
    // log() returns.
    spdlog::details::log_msg msg(spdlog::string_view_t(logger.data(), logger.size()), lvl,
                                 spdlog::string_view_t(message.data(), message.size()));
    try {
        sink->log(msg);
    } catch (...) {
        // A log that cannot be written never stops the program.
    }
}

}  // namespace

void setup(const fs::path& log_file) {
    std::lock_guard lk(g_mu);
    // The same path again changes nothing; another path replaces the sink.
    if (g_sink && g_file == log_file) return;
    try {
        if (!fs::exists(log_file.parent_path())) {
            fs::create_directories(log_file.parent_path());
            ::chmod(log_file.parent_path().c_str(), 0700);
        }
        g_sink = std::make_shared<RotatingSink>(log_file);
        g_file = log_file;
    } catch (...) {
        // A failure with a new path also drops the sink of the old one. `g_file` may keep its old
        // value, but the test above looks at `g_sink` first, so a later call tries again.
        g_sink.reset();
    }
}

bool is_setup() {
    std::lock_guard lk(g_mu);
    return g_sink != nullptr;
}

void shutdown() {
    std::lock_guard lk(g_mu);
    g_sink.reset();
    g_file.clear();
}

void info(std::string_view logger, std::string_view message) { emit(spdlog::level::info, logger, message); }
void warning(std::string_view logger, std::string_view message) { emit(spdlog::level::warn, logger, message); }
void error(std::string_view logger, std::string_view message) { emit(spdlog::level::err, logger, message); }

std::string describe(std::exception_ptr ex) {
    if (!ex) return "";
    try {
        // Rethrowing is the standard way to reach the object behind an exception_ptr; the handlers
        // below catch it again at once.
        std::rethrow_exception(ex);
    } catch (const std::exception& e) {
        int status = 0;
        // __cxa_demangle returns a malloc'ed buffer or null, hence the free() below; when it
        // fails, the mangled name is used.
        char* dem = abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status);
        std::string name = status == 0 && dem ? dem : typeid(e).name();
        std::free(dem);
        return name + ": " + e.what();
    } catch (...) {
        return "unknown exception";
    }
}

std::string stack_trace(int skip) {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    char** syms = ::backtrace_symbols(frames, n);
    std::string out = "Traceback (most recent call first):\n";
    // Frame 0 is this function, so the default skip of 1 starts at the caller. At most 64 frames
    // are gathered; the outermost ones of a deeper stack are missing.
    for (int i = skip; i < n; ++i) {
        std::string s = syms ? syms[i] : "?";
        // Demangle "binary(mangled+0x12) [0x...]".
        auto l = s.find('('), p = s.find('+', l == std::string::npos ? 0 : l);
        // In "app(_Z3foov+0x12) [0x1]" the text between '(' and '+' is "_Z3foov", which becomes
        // "foo()". A frame without a symbol, "app(+0x12)", has nothing between them and stays as
        // it is.
        if (l != std::string::npos && p != std::string::npos && p > l + 1) {
            std::string mangled = s.substr(l + 1, p - l - 1);
            int status = 0;
            char* dem = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            if (status == 0 && dem) s = s.substr(0, l + 1) + dem + s.substr(p);
            std::free(dem);
        }
        out += "  " + s + "\n";
    }
    // backtrace_symbols puts the pointers and their texts into one allocation, so one free()
    // covers both.
    std::free(syms);
    return out;
}

void exception(std::string_view logger, std::string_view message, std::exception_ptr ex) {
    std::string text(message);
    text += "\n";
    // Leaves out stack_trace() and this function, so the trace begins at the code that logged.
    text += stack_trace(2);
    if (ex) text += describe(ex);
    else if (!text.empty() && text.back() == '\n') text.pop_back();
    emit(spdlog::level::err, logger, text);
}

}  // namespace vl::log
