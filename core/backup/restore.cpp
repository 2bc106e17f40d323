// Restoring billing.db from an uploaded backup file.
#include <sqlite3.h>

#include <ctime>
#include <fstream>

#include "core/accounts/session_store.h"
#include "core/audit/audit.h"
#include "core/base/durable_file.h"
#include "core/backup/backup.h"
#include "core/backup/internal.h"
#include "core/db/damage.h"
#include "core/db/db.h"
#include "core/db/sqlite_copy.h"
#include "core/schema/init_db.h"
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

// The prepared copy and whatever SQLite made beside it.
void remove_with_journal(const fs::path& p) {
    if (p.empty()) return;
    std::error_code ec;
    fs::remove(p, ec);
    for (const char* sfx : {"-journal", "-wal", "-shm"}) fs::remove(fs::path(p.string() + sfx), ec);
}

int page_size(Db& db) { return int(db.scalar("PRAGMA page_size").as_int()); }

// Writes the prepared file's pages into the live database through SQLite's
// online backup, as one transaction of the live file, instead of renaming the
// file over it. billing.db runs in WAL mode and stays open in the connection
// pool and in requests that only read: a rename would leave those connections
// on the old file, and leave its -wal and -shm under the live name, where the
// old log would be applied to the new file. Written through the database, the
// restore's own commit supersedes every page of the old log, each connection
// sees the restored data at its next transaction, and a crash half-way leaves
// the old data whole.
void write_into_live(const fs::path& prepared, const fs::path& live) {
    auto to = Db::open_plain(live.string(), /*readonly=*/false);
    {
        // SQLite copies into a WAL database only pages of its own size; an
        // older backup may have another. The prepared file is this
        // restore's own copy: it is rebuilt at the live size.
        int want = page_size(*to);
        auto probe = Db::open_plain(prepared.string(), /*readonly=*/false);
        if (page_size(*probe) != want) {
            probe->exec_script("PRAGMA page_size = " + std::to_string(want) + "; VACUUM;");
            if (page_size(*probe) != want) throw DbError(SQLITE_ERROR, "The backup's page size could not be changed.");
        }
    }
    {
        auto from = Db::open_plain(prepared.string(), /*readonly=*/true);
        copy_database_pages(from->handle(), to->handle());
    }
    // The whole file went through the log: fold it back and shrink it. Only
    // readers can be in the way (writers wait at the gate); if one keeps a
    // snapshot open the log shrinks at a later checkpoint instead.
    sqlite3_busy_timeout(to->handle(), 2000);
    try {
        to->exec_script("PRAGMA wal_checkpoint(TRUNCATE)");
    } catch (const DbError&) {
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
        sync_file(tmp);
        return tmp;
    } catch (...) {
        remove_with_journal(tmp);
        throw;
    }
}

void swap_in_restore(const BackupPlaces& places, const fs::path& prepared,
                     const std::function<void()>& close_own_connection) {
    RemoveOnExit tmp{prepared};
    // Every other writer has left and none can start until the restore is in.
    ExclusiveWriteHold gate;
    create_database_backup(places);  // the replaced data stays in the Backups folder
    // The caller's own connection may hold a transaction that would keep the
    // restore's write waiting.
    if (close_own_connection) close_own_connection();
    write_into_live(prepared, places.database);
    forget_damage(places.database);  // every page is the restored file's now
    remove_with_journal(prepared);
    tmp.path.clear();
}

}  // namespace vl
