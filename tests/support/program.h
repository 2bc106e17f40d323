// The real program started as a child process, for the tests that need the
// whole of it (start-up, signals, exit codes): exactly the environment and
// arguments given, its output kept in files in the folder it runs in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::test {

// The whole of a file (empty when it cannot be read).
std::string file_text(const std::filesystem::path& p);

// The built `veldora` (VELDORA_TEST_BINARY_DIR names another build folder).
std::filesystem::path program();

// The environment of a program whose folders all lie below `dir`: HOME is
// `dir`, the per-user folder dir/local, the data folder dir/data, the
// temporary folder `dir`; SECRET_KEY is `secret`.
std::vector<std::string> program_environment(const std::filesystem::path& dir, const std::string& secret);

// Sends `sig` to a program the test started. Under ThreadSanitizer a
// signal reaches the program's handler only when the thread it landed on next
// passes through the sanitizer; a thread resting in a wait the sanitizer does
// not see (a timed condition wait, until the next daily backup) holds it until
// that wait ends. Under a sanitizer it goes to the program's main thread, the one
// waiting for it; otherwise to the process, as a person's `kill` does.
void send_signal(pid_t pid, int sig);

class ProgramRun {
public:
    // Starts the program in `dir` with `args` and only `env`; standard output
    // and error go to dir/stdout.txt and dir/stderr.txt. `executable` is
    // another program to start the same way (empty: the built veldora).
    // `launcher`, when given, is a program and its arguments that run the
    // program in its own place (prlimit with its limits and "--", say), so
    // pid() is still the program's own.
    ProgramRun(const std::filesystem::path& dir, const std::vector<std::string>& env,
               std::vector<std::string> args = {"--headless"}, const std::filesystem::path& executable = {},
               const std::vector<std::string>& launcher = {});
    // Kills a program still running, so no test leaves one behind.
    ~ProgramRun();
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `sig` as a person's `kill` does (see send_signal).
    void signal(int sig);
    // The exit code, or nullopt when it did not exit normally within `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);
    // Whether the program has not ended (one that has is reaped here).
    bool running();
    std::string out() const { return file_text(out_); }
    std::string err() const { return file_text(err_); }

    // Standard output (error) once it holds `text`, or as it stands after
    // `limit`; the caller checks which.
    std::string await_out(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    std::string await_err(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // The port of the "VELDORA is running at http://127.0.0.1:<port>/" line,
    // waited for up to `limit`; 0 when the line did not come.
    int await_port(std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

}  // namespace vl::test
