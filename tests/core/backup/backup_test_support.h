// Shared pieces of the backup and audit tests: a real billing.db made by
// init_db, byte-level damage, and local times as the settings file writes them.
#pragma once

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "core/backup/backup.h"
#include "core/db/db.h"
#include "core/schema/init_db.h"

namespace vl::test {

// A current-layout database with one user, one company and `customers` customers.
inline void make_live_db(const std::filesystem::path& path, int customers = 3) {
    init_db(path);
    auto db = Db::connect(path.string());
    Transaction tx(*db);
    db->execute("INSERT INTO users (name, username, email, password_hash) VALUES ('Asha', 'asha', 'asha@example.com', 'x')");
    int64_t uid = db->last_insert_id();
    db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, 'Asha Exports')", {uid});
    int64_t cid = db->last_insert_id();
    for (int i = 0; i < customers; ++i)
        db->execute("INSERT INTO customers (company_id, name) VALUES (?, ?)", {cid, "Customer " + std::to_string(i)});
    tx.commit();
}

// Commits a customer named `name` on a connection that stays open (returned)
// with automatic checkpoints off: while it lives, the row is only in
// billing.db-wal, as after any recent save of the running program.
inline std::unique_ptr<Db> commit_into_log(const std::filesystem::path& path, const std::string& name) {
    auto db = Db::connect(path.string());
    db->exec_script("PRAGMA wal_autocheckpoint = 0");
    {
        Transaction tx(*db);
        db->execute("INSERT INTO customers (company_id, name) VALUES ((SELECT MIN(id) FROM companies), ?)", {name});
        tx.commit();
    }
    return db;
}

// The customers named `name` in the main file alone, as if its -wal were
// gone: the file is copied to `scratch` first and read there.
inline int64_t named_in_main_file(const std::filesystem::path& path, const std::string& name,
                                  const std::filesystem::path& scratch) {
    std::filesystem::create_directories(scratch);
    std::filesystem::path copy = scratch / "main-file-only.db";
    for (const char* sfx : {"", "-wal", "-shm"}) std::filesystem::remove(copy.string() + sfx);
    std::filesystem::copy_file(path, copy);
    auto db = Db::open_plain(copy.string(), true);
    return db->scalar("SELECT COUNT(*) FROM customers WHERE name = ?", {name}).as_int();
}

inline std::string file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Overwrites one whole page (1-based) with 0xFF: the file still opens, the
// online backup still copies it page by page, but integrity_check fails.
inline void damage_page(const std::filesystem::path& p, int page) {
    std::string b = file_bytes(p);
    size_t page_size = (size_t(static_cast<unsigned char>(b[16])) << 8) | static_cast<unsigned char>(b[17]);
    if (page_size == 1) page_size = 65536;
    size_t off = size_t(page - 1) * page_size;
    for (size_t i = off; i < off + page_size && i < b.size(); ++i) b[i] = char(0xFF);
    write_file(p, b);
}

inline int page_count(const std::filesystem::path& p) {
    auto db = Db::open_plain(p.string(), true);
    return int(db->scalar("PRAGMA page_count").as_int());
}

// The time point of a local "YYYY-MM-DD HH:MM:SS".
inline SystemTime local(const std::string& text) {
    std::tm tm{};
    std::istringstream in(text);
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

inline void set_mtime(const std::filesystem::path& p, SystemTime t) {
    auto ft = std::filesystem::file_time_type::clock::now() + (t - std::chrono::system_clock::now());
    std::filesystem::last_write_time(p, std::chrono::time_point_cast<std::filesystem::file_time_type::duration>(ft));
}

}  // namespace vl::test
