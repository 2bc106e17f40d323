// The owner of one company in a real program started by a test (program.h):
// the account and the company written into its database, and a client of
// the program signed in with that company open, in a session of the
// program's own run (an older run's session starts at the company list).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/test_server.h"

namespace vl::test {

struct ProgramOwner {
    int64_t user_id = 0;
    int64_t company_id = 0;
};

// A new account named `name` (its user name in small letters) owning a new
// company `company` in Tamil Nadu.
ProgramOwner add_program_owner(const std::filesystem::path& database, const std::string& name,
                               const std::string& company);

// A client of the program at `port` (whose SECRET_KEY is `secret`), signed in
// as the owner with the company open.
TestClient program_owner_client(int port, const std::string& secret, const std::filesystem::path& database,
                                const ProgramOwner& owner);

}  // namespace vl::test
