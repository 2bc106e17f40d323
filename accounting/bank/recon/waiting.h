// A statement file waiting for its password or its column choice
// (bimp_uploads), under a token of 32 lower-case hexadecimal digits from a
// secure source. The password itself is never stored: it opens the file for
// one reading only.
//
// Tables written: bimp_uploads (made by ensure_tables first). keep_waiting
// commits its own transaction (the file must outlive a refused reading);
// drop_waiting runs in the caller's. Not shared between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl {
class Db;
}

namespace vl::accounting::bank {

struct WaitingFile {
    std::string token;
    int64_t ledger_id = 0;
    std::string filename;
    std::string data;
};

// Stores the file under a new token, first deleting every waiting file (of
// any company) kept more than one day ago; commits; answers the token.
std::string keep_waiting(Db& db, int64_t company_id, int64_t ledger_id, std::string_view filename,
                         std::string_view data);
// The company's waiting file of that token, or none.
std::optional<WaitingFile> find_waiting(Db& db, int64_t company_id, std::string_view token);
// Deletes the company's waiting file of that token (in the caller's transaction).
void drop_waiting(Db& db, int64_t company_id, std::string_view token);

// Reads an uploaded file whole; the caller has checked its size.
std::string read_upload(const std::string& path);

}  // namespace vl::accounting::bank
