// A person signed in to the real program started as a child process
// (ProgramRun): a user and a company it owns written into the program's
// billing.db, and a client whose session cookie the program's secret key
// signs, with that company open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/test_server.h"

namespace vl::test {

struct ProgramSession {
    std::unique_ptr<TestClient> client;
    int64_t user_id = 0, company_id = 0;
};

// `port`: where the program answers; `secret`: its SECRET_KEY; `database`:
// its billing.db.
ProgramSession open_company(int port, const std::string& secret, const std::filesystem::path& database);

}  // namespace vl::test
