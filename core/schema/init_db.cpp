#include "core/schema/init_db.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>

#include "core/audit/triggers.h"
#include "core/base/durable_file.h"
#include "core/db/db.h"
#include "core/db/planner_stats.h"
#include "core/schema/init_db_steps.h"
#include "core/base/log.h"
#include "core/schema/schema.h"
#include "core/schema/state_fix.h"

namespace vl {

namespace init_steps {

namespace {

std::string random_part() {
    static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789_";
    std::random_device rd;
    std::string out;
    for (int i = 0; i < 8; ++i) out += chars[rd() % 37];
    return out;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    if (std::filesystem::absolute(a, ec).lexically_normal() == std::filesystem::absolute(b, ec).lexically_normal())
        return true;
    // Two spellings of one file (a link, "..") are the same file too.
    return std::filesystem::exists(a, ec) && std::filesystem::exists(b, ec) && std::filesystem::equivalent(a, b, ec);
}

// Whole-file copy through SQLite's online backup, so a file another program
// has open is read consistently. Throws DbError.
void backup_into(Db& from, Db& to) {
    sqlite3_backup* b = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (!b) throw DbError(sqlite3_errcode(to.handle()), sqlite3_errmsg(to.handle()));
    int rc = sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw DbError(rc, sqlite3_errstr(rc));
}

}  // namespace

void migrate_legacy_sqlite(const std::filesystem::path& target, const std::filesystem::path& legacy) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (legacy.empty() || same_file(target, legacy)) return;
    if (fs::exists(target, ec) || !fs::is_regular_file(legacy, ec)) return;

    fs::create_directories(target.parent_path().empty() ? fs::path(".") : target.parent_path());
    fs::path tmp;
    do {
        tmp = target.parent_path() / ("billing-migration-" + random_part() + ".db");
    } while (fs::exists(tmp, ec));

    struct RemoveTemp {
        fs::path p;
        ~RemoveTemp() {
            std::error_code e;
            fs::remove(p, e);
            fs::remove(fs::path(p.string() + "-journal"), e);
        }
    } remove_temp{tmp};

    {
        // Read-only at both levels: the old installation's file is never written.
        auto src = Db::open_plain(legacy.string(), true);
        src->exec_script("PRAGMA query_only = ON");
        auto dst = Db::open_plain(tmp.string());
        std::string check;
        try {
            backup_into(*src, *dst);
            check = dst->scalar("PRAGMA integrity_check").as_text();
        } catch (const DbError& e) {
            // A file too damaged to be read at all fails the same check.
            if (e.code != SQLITE_CORRUPT && e.code != SQLITE_NOTADB) throw;
        }
        if (check != "ok") throw std::runtime_error("Legacy database failed its integrity check.");
    }  // both closed before the link, in every case

    // A hard link never replaces a file that appeared meanwhile.
    fs::create_hard_link(tmp, target, ec);
    if (ec) {
        if (fs::exists(target)) return;  // another start made it first
        // Folders on file systems without hard links (a FAT drive): a rename
        // after a last look is as good, since nothing else runs at start-up.
        std::error_code ec2;
        if (fs::exists(target, ec2)) return;
        fs::rename(tmp, target, ec2);
        if (ec2) throw fs::filesystem_error("cannot create the database file", tmp, target, ec);
    }
    log::info("db", "Copied the legacy SQLite database to the Documents data folder; the source was retained.");
}

int64_t layout_marker(Db& db) { return layout_marker_of(db.scalar("PRAGMA schema_version").as_int()); }

int64_t layout_marker_of(int64_t schema_version) {
    const std::string key = std::string(layout_stamp()) + ":" + std::to_string(schema_version);
    uint32_t h = 2166136261u;  // FNV-1a: small and fixed, the value lives in files
    for (unsigned char c : key) {
        h ^= c;
        h *= 16777619u;
    }
    h &= 0x7fffffff;  // user_version is a signed 32-bit number
    return h == 0 ? 1 : int64_t(h);
}

bool layout_current(Db& db) { return db.scalar("PRAGMA user_version").as_int() == layout_marker(db); }

bool audited_clean_ups_due(Db& db) {
    // Read-only: an UPDATE of an audited table, even of no row, leaves a
    // trace in sqlite_sequence through the triggers.
    return db.scalar("SELECT EXISTS (SELECT 1 FROM companies WHERE user_id IS NULL) "
                     "AND EXISTS (SELECT 1 FROM users)")
                   .as_int() != 0 ||
           db.scalar("SELECT EXISTS (SELECT 1 FROM products WHERE barcode_code = '')").as_int() != 0 ||
           // The planner's statistics of a large file, where most suppliers
           // have many bills, make it read every bill instead: hundreds of
           // pages at each start. The index is part of every current layout.
           db.scalar("SELECT EXISTS (SELECT 1 FROM purchase_bills INDEXED BY idx_purchase_bills_supplier_id "
                     "WHERE supplier_id IS NULL AND trim(COALESCE(supplier_name, '')) <> '')")
                   .as_int() != 0;
}

}  // namespace init_steps

namespace {

// The schema_version of each file init_db left current in this process, by
// the file's place: what renew_layout_marker() compares with at the close.
std::mutex g_current_mu;
std::map<std::string, int64_t> g_current_at_start;

std::string place_of(const std::filesystem::path& file) {
    std::error_code ec;
    auto p = std::filesystem::weakly_canonical(file, ec);
    return (ec ? std::filesystem::absolute(file, ec) : p).lexically_normal().string();
}

// A file left current by a complete run: the every-start clean-ups, each
// reading only the rows it may change (an index, a small table). The ones
// whose tables carry audit triggers must run with the triggers dropped, so
// when one of them finds work nothing is kept and false sends the file
// through the full run.
bool every_start_steps(Db& db) {
    using namespace init_steps;
    Transaction tx(db);  // rolls back unless committed
    const auto before = sqlite3_total_changes64(db.handle());
    normalise_accounts(db);  // writes only what it changes
    if (sqlite3_total_changes64(db.handle()) != before || audited_clean_ups_due(db) || import_notes_due(db))
        return false;
    fill_item_units_and_values(db);
    tx.commit();
    return true;
}

// A new file from the image of one, made whole under its name or not at all
// (create_file_durably), so a start that ends half-way leaves no partial file
// and a file that appeared meanwhile is never replaced. Nothing when the
// image is not a database or a journal of an earlier file lies beside it.
// Whether the file was made from the image.
bool start_from_image(const std::filesystem::path& database, std::string_view image) {
    namespace fs = std::filesystem;
    static constexpr std::string_view kMagic{"SQLite format 3\0", 16};
    if (image.size() < 512 || image.substr(0, kMagic.size()) != kMagic) return false;
    std::error_code ec;
    for (const char* sfx : {"-journal", "-wal"})
        if (fs::exists(fs::path(database.string() + sfx), ec)) return false;
    if (fs::exists(database, ec) && fs::file_size(database, ec) != 0) return false;

    // An empty file left by an earlier start gives way; any other stays.
    if (fs::exists(database, ec) && fs::file_size(database, ec) == 0) fs::remove(database, ec);
    try {
        return create_file_durably(database, image);
    } catch (const std::exception&) {
        // Not written: SQLite makes the file and the full run lays it out.
        return false;
    }
}

}  // namespace

void init_db(const std::filesystem::path& database, const std::filesystem::path& legacy_database,
             std::string_view fresh_image, std::unique_ptr<Db>* connection) {
    using namespace init_steps;
    migrate_legacy_sqlite(database, legacy_database);

    if (!database.parent_path().empty()) std::filesystem::create_directories(database.parent_path());
    const bool from_image = !fresh_image.empty() && start_from_image(database, fresh_image);
    // The books are this account's alone: the file is made (or put back) 0600
    // before SQLite opens it, and its journal files take the same mode.
    if (int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
    ::chmod(database.c_str(), 0600);
    auto db = Db::connect(database.string());
    // The connection put the file into WAL mode before its first page was
    // written (a new file) or before the first migration (an older one);
    // from here on the mode is part of the file. A file that refused it still
    // works, with the rollback journal, just slower.
    if (std::string mode = db->scalar("PRAGMA journal_mode").as_text(); mode != "wal")
        log::warning("db", "The database stays in journal mode " + mode + "; saves will be slower.");

    // A file just made from the image holds no rows for the clean-ups to look at.
    if (!layout_current(*db) || (!from_image && !every_start_steps(*db))) full_run(*db);
    // A large file never analysed gets the query planner's statistics once.
    // Their table is no change of layout: the stamp is renewed, or the next
    // start would take the file for an older one.
    if (analyze_if_never(*db)) db->exec_script("PRAGMA user_version = " + std::to_string(layout_marker(*db)));

    // State-name repair is a courtesy: a failure of it must not stop the start.
    try {
        repair(*db);
    } catch (const std::exception& e) {
        log::warning("db", std::string("State name repair failed: ") + e.what());
    }
    if (layout_current(*db)) {
        std::lock_guard lock(g_current_mu);
        g_current_at_start[place_of(database)] = db->scalar("PRAGMA schema_version").as_int();
    }
    if (connection) *connection = std::move(db);
}

void renew_layout_marker(Db& db) {
    using namespace init_steps;
    std::optional<int64_t> at_start;
    {
        std::lock_guard lock(g_current_mu);
        auto it = g_current_at_start.find(place_of(db.path()));
        if (it != g_current_at_start.end()) at_start = it->second;
    }
    if (!at_start || db.scalar("PRAGMA user_version").as_int() != layout_marker_of(*at_start)) return;
    if (db.scalar("PRAGMA schema_version").as_int() == *at_start) return;
    db.exec_script("PRAGMA user_version = " + std::to_string(layout_marker(db)));
}

namespace init_steps {

void full_run(Db& db) {
    // Migrations and clean-ups must not land in the audit trail.
    audit::drop_triggers(db);

    {
        Transaction tx(db);  // rolls back everything below unless committed
        // The note indexes name every text column: out of the way of the
        // layout steps (a rebuilt or narrowed table), remade after them.
        drop_import_note_indexes(db);
        db.exec_script(SCHEMA);
        widen_checks(db);
        AdditionFlags flags = add_columns(db);
        add_foreign_key_indexes(db);
        add_stock_indexes(db);
        add_date_indexes(db);
        normalise_accounts(db);
        add_account_and_party_indexes(db);
        adopt_ownerless_companies(db);
        if (flags.added_bill_to_name) snapshot_invoice_parties(db);
        link_purchase_bill_suppliers(db);
        add_missing_columns(db, "invoices", {{"import_file", "TEXT NOT NULL DEFAULT ''"}});
        add_missing_columns(db, "sales_bills", {{"import_file", "TEXT NOT NULL DEFAULT ''"}});
        add_missing_columns(db, "delivery_challans", {{"import_file", "TEXT NOT NULL DEFAULT ''"}});
        add_number_keys(db);
        add_list_indexes(db);
        add_running_stock(db);
        add_entry_dates(db);
        add_bill_pay_states(db);
        add_export_states(db);
        add_ledger_month_sums(db);
        add_customer_risk_sums(db);
        add_report_month_sums(db);
        add_gst_month_sums(db);
        index_import_notes(db);
        clean_import_notes(db);
        if (flags.added_default_payment_terms) default_payment_terms(db);
        install_books_stale_triggers(db);
        tx.commit();
    }

    audit::ensure(db);

    // Every step is done: the next start on this file may skip them. (Setting
    // user_version changes no schema_version, so the marker stays valid.)
    db.exec_script("PRAGMA user_version = " + std::to_string(layout_marker(db)));
}

}  // namespace init_steps

}  // namespace vl
