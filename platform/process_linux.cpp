/*
 * Looks up programs on PATH and runs them as child processes under a time limit. run_program
 * builds the argument and environment pointer arrays, redirects the child's three standard
 * streams, spawns it, then polls until it ends or the limit passes. Both arrays only borrow their
 * strings, so the vectors behind them must stay unchanged until the spawn has returned.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/process.h"

extern char** environ;

namespace vl::platform {

std::filesystem::path find_program(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // Empty PATH entries are skipped, so the current directory is not searched by way of them.
    // With "/a:/b" the pieces start at 0 and 3; start then becomes 6, past the size of 5, and the
    // loop ends.
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (!dir.empty()) {
            std::filesystem::path cand = std::filesystem::path(dir) / name;
            if (::access(cand.c_str(), X_OK) == 0) return cand;
        }
        start = end + 1;
    }
    return {};
}

namespace {

// This program's environment with `extra` put over it, name by name.
std::vector<char*> child_environment(const std::vector<std::string>& extra) {
    // Compares whole names up to the "=", so an extra "LANG=C" replaces an inherited "LANG=..."
    // but leaves "LANGUAGE=..." alone.
    auto name_of = [](const char* entry) {
        const char* eq = std::strchr(entry, '=');
        return std::string_view(entry, eq ? size_t(eq - entry) : std::strlen(entry));
    };
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        bool replaced = false;
        for (const auto& x : extra) replaced = replaced || name_of(x.c_str()) == name_of(*e);
        if (!replaced) env.push_back(*e);
    }
    for (const auto& x : extra) env.push_back(const_cast<char*>(x.c_str()));
    env.push_back(nullptr);
    return env;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const RunOptions& o) {
    if (argv.empty()) return -1;
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env = child_environment(o.environment);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, o.stdout_file.empty() ? "/dev/null" : o.stdout_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, o.stderr_file.empty() ? "/dev/null" : o.stderr_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn does no PATH search, which is why argv[0] must already be a full path.
    int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + o.limit;
    for (;;) {
        int status = 0;
        // WNOHANG returns 0 while the child still runs, which leaves room for the deadline check
        // between the 20 ms sleeps.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return kRunTimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace vl::platform
