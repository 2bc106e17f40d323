/*
 * Starts a program with posix_spawn and then follows it from outside, its output through the two
 * files the child writes and its end through waitpid. The constructor leaves the child's id in
 * pid_, or -1 when nothing started. wait and running both reap the child and set exited_, which
 * the destructor reads to decide whether there is still a process to kill. The await functions
 * read the whole output file anew at each look until the text is there or the time is up.
 */
#include "tests/support/program.h"
#include "tests/support/sanitized.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <thread>

namespace vl::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path program() {
    // A variable set to an empty string counts as not set.
    const char* dir = std::getenv("VELDORA_TEST_BINARY_DIR");
    return fs::path(dir && *dir ? dir : VELDORA_BINARY_DIR) / "veldora";
}

ProgramRun::ProgramRun(const fs::path& dir, const std::vector<std::string>& env, std::vector<std::string> args,
                       const fs::path& executable, const std::vector<std::string>& launcher)
    : out_(dir / "stdout.txt"), err_(dir / "stderr.txt") {
    std::vector<std::string> argv = launcher;
    argv.push_back(executable.empty() ? program().string() : executable.string());
    argv.insert(argv.end(), args.begin(), args.end());
    // These arrays only borrow the characters of argv and passed, so both lists must be complete
    // before their pointers are taken and must outlive the spawn.
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    std::vector<std::string> passed = env;
    // A sanitized program reads its sanitizer's settings (suppressions, leak
    // checks off) from the environment the test itself was given.
    if (kSanitized) {
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* v = std::getenv(name)) passed.push_back(std::string(name) + "=" + v);
    }
    for (auto& s : passed) e.push_back(const_cast<char*>(s.c_str()));
    e.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The actions run in the order they were added. The output files are opened before the change
    // of folder, so a relative `dir` still names them correctly, while a relative executable path
    // is looked up from `dir`.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    int rc = posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    // This makes started() false and keeps the destructor from signalling a process that was never
    // made.
    if (rc != 0) pid_ = -1;
}

ProgramRun::~ProgramRun() {
    // Once the child is reaped its id may be given to another process, so exited_ must hold the
    // kill back.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void send_signal(pid_t pid, int sig) {
    if (kSanitized)
        ::syscall(SYS_tgkill, pid, pid, sig);  // a process's main thread has its process id
    else
        ::kill(pid, sig);
}

void ProgramRun::signal(int sig) { send_signal(pid_, sig); }

std::optional<int> ProgramRun::wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // A program ended by a signal also gives nullopt, as running out of time does, but
            // here exited_ is set, so running() tells the two apart.
            return std::nullopt;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

bool ProgramRun::running() {
    if (exited_) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    exited_ = true;
    return false;
}

namespace {

std::string await_text(const fs::path& file, std::string_view text, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    std::string got = file_text(file);
    while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(50ms);
        got = file_text(file);
    }
    return got;
}

}  // namespace

std::string ProgramRun::await_out(std::string_view text, std::chrono::milliseconds limit) const {
    return await_text(out_, text, limit);
}

std::string ProgramRun::await_err(std::string_view text, std::chrono::milliseconds limit) const {
    return await_text(err_, text, limit);
}

int ProgramRun::await_port(std::chrono::milliseconds limit) const {
    // The slash and the line end must follow the digits, so a line written only as far as ":80" is
    // not taken for port 80 when 8012 is on its way.
    static const std::regex line(R"(VELDORA is running at http://127\.0\.0\.1:(\d+)/\n)");
    auto end = std::chrono::steady_clock::now() + limit;
    std::smatch m;
    std::string got = out();
    while (!std::regex_search(got, m, line)) {
        if (std::chrono::steady_clock::now() >= end) return 0;
        std::this_thread::sleep_for(50ms);
        got = out();
    }
    // The match points into `got`, which stays unchanged once the search has succeeded.
    return std::stoi(m[1]);
}

std::vector<std::string> program_environment(const fs::path& dir, const std::string& secret) {
    return {"PATH=/usr/local/bin:/usr/bin:/bin",
            "HOME=" + dir.string(),
            "LOCALAPPDATA=" + (dir / "local").string(),
            "PELVARO_DATA_DIR=" + (dir / "data").string(),
            "TMPDIR=" + dir.string(),
            "SECRET_KEY=" + secret};
}

}  // namespace vl::test
