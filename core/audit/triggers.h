// The database side of the audit trail: the append-only `audit_log` table with
// its two protection triggers, and the per-table triggers that record every
// insert, update and delete of the audited tables.
//
// Per-table triggers are named "aud_" + table + "_" + fingerprint + "_i"/"_u"/"_d",
// the fingerprint being the first 8 hex digits of the MD5 of the table's column
// names joined by commas, so a table whose columns change gets new triggers at
// the next `ensure`.
//
// The triggers call zuv_actor_id() and zuv_actor_name(), which Db::connect
// registers; a connection without them fails on any write to an audited table.
//
// None of these functions is shared between threads: each takes the caller's
// own connection. The table list and column rules are immutable and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {
class Db;
}

namespace vl::audit {

// Abort texts of the two protection triggers of `audit_log`.
inline constexpr std::string_view kNoUpdateMessage = "The audit trail cannot be changed.";
inline constexpr std::string_view kNoDeleteMessage = "The audit trail cannot be deleted.";

struct AuditedTable {
    std::string_view name;                        // table name
    std::string_view display;                     // "Invoice", "Customer", ...
    std::vector<std::string_view> label_columns;  // the first non-empty one labels a log line
};

// Every audited table in check order. `export_costs` is listed but, having no
// `id` column, never gets triggers; a listed table missing from the file is skipped.
const std::vector<AuditedTable>& audited_tables();

// The display name of a listed table, or nullopt for any other name.
std::optional<std::string_view> display_name(std::string_view table);

// Column rules; names are matched without regard to case, anywhere in the name.
bool is_secret_column(std::string_view column);
bool is_binary_column(std::string_view column, std::string_view declared_type = {});
// A change of only these columns writes no "edited" line; change lists hide them.
bool is_noise_column(std::string_view column);
// Tables whose deleted rows the undo offer may put back.
bool is_undoable(std::string_view table);

struct Column {
    std::string name;
    std::string type;  // declared type as written
};
// The columns of `table` in order (PRAGMA table_info); empty when the table is missing.
std::vector<Column> table_columns(Db& db, std::string_view table);
// The columns that go into old_json/new_json: neither secret nor binary, in column order.
std::vector<std::string> kept_columns(const std::vector<Column>& columns);
// First 8 lower-case hex digits of the MD5 of the names joined by commas.
std::string fingerprint(const std::vector<Column>& columns);

// Creates `audit_log`, `audit_log_no_update`, `audit_log_no_delete` and
// `idx_audit_company_time` when missing. Does not commit. Throws DbError.
void create_log(Db& db);

// Drops every trigger whose name begins "aud_" (the protection triggers stay)
// in an immediate Transaction of its own (nested in the caller's when there is
// one). Never throws: a failure rolls back and is swallowed.
void drop_triggers(Db& db) noexcept;

// Creates the log when missing and makes every audited table's triggers
// current: a table whose three triggers exist under its present fingerprint is
// left alone; stale triggers of a table, and "aud_" triggers no table wants,
// are dropped. Runs in an immediate Transaction of its own (nested in the
// caller's when there is one). Throws DbError; on failure nothing of it is kept.
void ensure(Db& db);

}  // namespace vl::audit
