// The audit trail seen from the program: security events, the acting user of
// each thread, the change lists shown on the trail page, the trail query and
// putting back a deleted row. The triggers that write the trail live in
// core/audit/triggers.h; the page and its hooks in routes.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace vl::web {
class App;
}

namespace vl::audit {

// Appends one security event (table_name "security", row_id 0) in a
// Transaction of its own: committed at once when the caller has none open,
// else it becomes part of the caller's. `user_name` is the user's
// name, else user name; without a user (or one not found) the acting user of
// the thread ("system" outside requests). Throws DbError.
void record(Db& db, const std::string& action, const std::string& label,
            std::optional<int64_t> user_id = std::nullopt, std::optional<int64_t> company_id = std::nullopt);

// The display name of an audited table; any other name with underscores as
// blanks and each word capitalised ("security" gives "Security").
std::string friendly(std::string_view table);

// What a person calls a column in the change list ("bank_account_no" gives
// "Account number", "bill_to_city" gives "Bill to city"); the page translates it.
std::string field_label(const std::string& column);

// One line of a change list: the field and its old and new value as shown.
struct Change {
    std::string field;
    std::string old_value;
    std::string new_value;
};
// The change list of one log row. JSON texts are read leniently (empty, invalid
// or not an object reads as an empty object). "edited": the new object's keys in
// order, noise columns left out, whose values differ. Any other action: the keys
// of the new object ("created") or of the old one, noise columns and `id` left
// out, whose value is not null, empty text or zero, as (field, value, value).
std::vector<Change> changes(const std::string& action, const std::string& old_json, const std::string& new_json);

// --- the acting user of the calling thread

// Sets the actor seen by the triggers (and remembered for SystemActorScope).
void set_actor(std::optional<int64_t> user_id, const std::string& name);
void clear_actor();

// Makes the calling thread "system" for its lifetime, then puts the previous
// actor back: schema set-up and repairs that run inside a request (a restore
// migrating the uploaded file) are background work, not the user's.
class SystemActorScope {
public:
    SystemActorScope();
    ~SystemActorScope();
    SystemActorScope(const SystemActorScope&) = delete;
    SystemActorScope& operator=(const SystemActorScope&) = delete;

private:
    bool had_ = false;
    std::optional<int64_t> id_;
    std::string name_;
};

// The user's display name (name, else user name, else "user " + id), cached for
// the life of the process, or until the database file is replaced (restore,
// data-folder move); a failed lookup caches "user " + id. Thread-safe.
std::string display_name(Db& db, int64_t user_id);
// Runs audit::ensure on `db` when more than 30 s have passed since the last
// check of this process (only one caller in each interval). A failure is logged
// as "Audit trigger check failed" and swallowed. `force` checks now. Thread-safe.
void maybe_ensure(Db& db, bool force = false);
// Forgets the name cache and the time of the last check (tests).
void reset_process_state();

// The installation administrator: the account with the lowest id in `users`
// (none when there is no account). Whole-installation actions (backups,
// restore, the backup folder) and company-less trail rows need this account.
std::optional<int64_t> installation_admin(Db& db);
bool is_installation_admin(Db& db, int64_t user_id);

// --- the trail page's query

struct TrailFilter {
    std::string user, kind, action, start, end, q;
    int page = 1;
};
struct TrailPage {
    std::vector<Row> rows;  // newest first, at most 100
    std::vector<std::string> users;                           // distinct user_name, sorted
    std::vector<std::pair<std::string, std::string>> kinds;   // (table_name, display), by display
    int64_t total = 0;
    int page = 1;
    int pages = 1;
};
inline constexpr int kTrailPageSize = 100;
// `q` is collapsed and cut to 60 characters, `page` below 1 becomes 1. Rows of
// `company_id`, and with `with_companyless` the rows without a company.
TrailPage trail(Db& db, int64_t company_id, bool with_companyless, TrailFilter filter);

// --- undo of a delete

struct UndoResult {
    std::string message;
    std::string category;  // "ok", "info", "error"
    bool restored = false;
};
// Puts back the row that log line `audit_id` deleted, when it was deleted by
// `user_id` in `company_id` from an undoable table, in a Transaction of its own
// (nested in the caller's when there is one). The links the database emptied
// with the delete (ON DELETE SET NULL: a bill's customer, a note's supplier)
// are found in the lines the delete's own statement logged and filled again
// where they are still empty, and the company's books are marked for their
// next rebuild, so that a customer's bills post to its one ledger again.
UndoResult undo_delete(Db& db, int64_t audit_id, int64_t user_id, int64_t company_id);

// Whether the trail line `line` (a row of audit_log) is a delete that
// `user_id` may undo now in `company_id`: its table is undoable, the user
// made it in that company, and its row is not back.
bool undoable_line(Db& db, const Row& line, int64_t user_id, int64_t company_id);

// The offer kept in the session key "undo" after a delete: {id, what, label}.
struct UndoOffer {
    int64_t id = 0;
    std::string what, label;
};
// The newest "deleted" line above `mark` by `user_id` whose table is undoable.
std::optional<UndoOffer> undo_offer_after(Db& db, int64_t mark, int64_t user_id);
// The highest log id (0 when empty).
int64_t last_log_id(Db& db);

// Registers the hooks, the `undo_offer` page value and the routes /audit and
// /audit/undo/<int:audit_id>.
void register_audit(web::App& app);

}  // namespace vl::audit
