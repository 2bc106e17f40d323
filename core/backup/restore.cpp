// Restoring billing.db from an uploaded backup file.
#include <ctime>
#include <fstream>
#include <thread>

#include "core/accounts/session_store.h"
#include "core/audit/audit.h"
#include "core/backup/backup.h"
#include "core/backup/internal.h"
#include "core/schema/init_db.h"
#include "core/db/db.h"
#include "core/db/write_gate.h"

namespace vl {

namespace fs = std::filesystem;
using namespace backup_detail;

namespace {

std::system_error io_error(const std::string& what) { return std::system_error(std::make_error_code(std::errc::io_error), what); }

// Copies the upload in 1 MiB pieces, refusing it as soon as it passes the limit.
void copy_limited(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) throw io_error("cannot read the uploaded file");
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    std::vector<char> buf(1048576);
    long long total = 0;
    for (;;) {
        in.read(buf.data(), std::streamsize(buf.size()));
        std::streamsize n = in.gcount();
        if (n <= 0) break;
        total += n;
        if (total > MAX_BACKUP_BYTES) throw RestoreRefused("The backup file is larger than the 512 MB restore limit.");
        out.write(buf.data(), n);
        if (!out) throw io_error("cannot write the uploaded file");
    }
    out.flush();
    if (!out) throw io_error("cannot write the uploaded file");
}

void remove_with_journal(const fs::path& p) {
    if (p.empty()) return;
    std::error_code ec;
    fs::remove(p, ec);
    fs::remove(fs::path(p.string() + "-journal"), ec);
}

// A journal or WAL beside the live file belongs to a transaction still open on
// it; renamed over, the new file would inherit it and be rolled back into.
void wait_for_quiet_file(const fs::path& db) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::error_code ec;
        bool busy = fs::exists(db.string() + "-journal", ec) || fs::exists(db.string() + "-wal", ec);
        if (!busy) return;
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("The database is still being written; the backup was not restored.");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

fs::path prepare_restore(const BackupPlaces& places, const fs::path& upload) {
    fs::path tmp;
    try {
        fs::create_directories(places.database.parent_path());
        tmp = make_temp_file(places.database.parent_path(), ".pelvaro-restore-", ".sqlite3");
        copy_limited(upload, tmp);
        auto missing = missing_required_tables(tmp);
        if (!missing.empty()) {
            std::string names;
            for (const auto& m : missing) names += (names.empty() ? "" : ", ") + m;
            throw RestoreRefused("The file is missing required VELDORA tables: " + names);
        }
        {
            // Bringing an old backup up to date is the system's work, not the person's.
            audit::SystemActorScope system;
            init_db(tmp);
        }
        {
            // The sign-ins that were live when the backup was made stay
            // ended: a cookie from that time must not open the restored data.
            auto db = Db::open_plain(tmp.string());
            Transaction tx(*db);
            session_store::end_all(*db, double(std::time(nullptr)), "restore");
            tx.commit();
        }
        use_rollback_journal(tmp);
        if (!database_intact(tmp)) throw RestoreRefused("The backup failed its integrity check.");
        fsync_path(tmp, false);
        return tmp;
    } catch (...) {
        remove_with_journal(tmp);
        throw;
    }
}

void swap_in_restore(const BackupPlaces& places, const fs::path& prepared,
                     const std::function<void()>& close_own_connection) {
    RemoveOnExit tmp{prepared};
    // Every other writer has left and none can start until the new file is in place.
    ExclusiveWriteHold gate;
    create_database_backup(places);  // the replaced data stays in the Backups folder
    if (close_own_connection) close_own_connection();
    wait_for_quiet_file(places.database);
    fs::rename(prepared, places.database);
    tmp.path.clear();
    fsync_path(places.database.parent_path(), true);
}

}  // namespace vl
