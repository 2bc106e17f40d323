/*
 * Forks and execs a program with its standard output on a pipe, drains that pipe to its end, then
 * reaps the child and fills in the result.
 */
#include "bench/support/child_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace vl::bench {

ChildRun run_child(const std::vector<std::string>& argv) {
    ChildRun run;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return run;
    auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails; the caller then sees status 127.
        _exit(127);
    }
    // While the parent held this write end open, the read loop below would never see end of file.
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        return run;
    }
    char buf[4096];
    // Reading comes before waitpid because a child that fills the pipe blocks until someone
    // empties it.
    for (ssize_t got; (got = read(pipe_fds[0], buf, sizeof buf)) > 0;) run.out.append(buf, size_t(got));
    close(pipe_fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A child ended by a signal has no exit code and is given as -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace vl::bench
