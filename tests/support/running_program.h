// A test of the real program started as a child process with its own folders
// in the test's folder, one user with one company written into its database,
// and a client signed in with that company open: for the tests that drive the
// whole program over HTTP.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/db/db.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace vl::test {

class RunningProgramTest : public ::testing::Test {
protected:
    // Starts the program, writes the user "Meena" and her company "Meena
    // Exports" and signs the client in.
    void SetUp() override;

    const TempDir& folder() const { return run_; }
    ProgramRun& process() { return *program_; }
    // The program's billing.db, opened by the test.
    Db& db() { return *db_; }
    int64_t user() const { return user_; }
    int64_t company() const { return company_; }
    TestClient& client() { return *client_; }

private:
    TempDir run_;
    std::unique_ptr<ProgramRun> program_;
    std::unique_ptr<Db> db_;
    std::unique_ptr<TestClient> client_;
    int64_t user_ = 0, company_ = 0;
};

}  // namespace vl::test
