/*
 * Creates uniquely named temporary folders and overrides environment variables, each undone by its
 * object's destructor.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <random>

namespace vl::test {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("veldora-test-" + std::to_string(rd()) + std::to_string(rd()));
        // False means the name already exists, so an existing folder is never adopted and a new
        // name is drawn; other errors throw.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    // Copied before setenv can invalidate the pointer.
    if (const char* o = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = o;
    }
    if (value) ::setenv(name_.c_str(), value, 1);
    else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (had_) ::setenv(name_.c_str(), old_.c_str(), 1);
    else ::unsetenv(name_.c_str());
}

}  // namespace vl::test
