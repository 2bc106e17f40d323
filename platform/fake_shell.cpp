/*
 * Logs shell requests and answers them from a table of statuses by action, both under one mutex;
 * each overridden method goes through record.
 */
#include "platform/fake_shell.h"

namespace vl::platform {

void FakeShell::set_status(const std::string& action, ShellStatus status) {
    std::lock_guard lock(mu_);
    for (auto& [a, s] : statuses_)
        if (a == action) {
            s = status;
            return;
        }
    statuses_.emplace_back(action, status);
}

std::vector<FakeShell::Call> FakeShell::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

void FakeShell::clear() {
    // Empties only the log; statuses that were set stay in force.
    std::lock_guard lock(mu_);
    calls_.clear();
}

ShellResult FakeShell::record(const std::string& action, const std::string& target) {
    std::lock_guard lock(mu_);
    calls_.push_back({action, target});
    for (auto& [a, s] : statuses_)
        if (a == action) return {s, "fake"};
    // An action without a set status succeeds.
    return {ShellStatus::ok, {}};
}

}  // namespace vl::platform
