// The chart of accounts of one company: the standard groups and ledgers, the
// ledgers and groups a person types, the money ledgers, the financial years
// of the books and the dirty flag that asks for a rebuild.
//
// Tables written: acc_groups, acc_ledgers, acc_state. Read: acc_vouchers,
// acc_entries. Every function takes the request's connection and the company
// id and never commits: it runs inside the caller's vl::Transaction (a write
// outside one throws std::logic_error), and the caller rolls back after an
// AccountingError, which is raised before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/chart/numbers.h"
#include "core/base/user_error.h"
#include "core/books_state/books_state.h"

namespace vl {
class Db;
}

namespace vl::accounting {

// A refusal of the books: one plain sentence for the person.
class AccountingError : public UserError {
public:
    using UserError::UserError;
};

// acc_state.dirty = 1 for the company, the row made when missing (kept in
// the core, core/books_state/books_state.h, where the data exchange raises it too).
using books_state::mark_dirty;

// The two kinds of party that have a ledger of their own.
enum class PartyKind { customer, supplier };

// Keeps one party's ledger in step with the party, as the rebuild would:
// makes it when missing, follows a new name, and drops it when the party is
// gone and nothing is posted to it. A party change needs no rebuild of the
// whole company: the books read nothing else of a party. Does nothing when
// the company's books were never built (their first rebuild makes every
// party ledger). Called by the party store inside its own transaction.
void follow_party(Db& db, int64_t cid, PartyKind kind, int64_t party_id);

// Creates the missing built-in groups and system ledgers; answers group code -> id.
std::map<std::string, int64_t> ensure_defaults(Db& db, int64_t cid);

// White space collapsed, trimmed, cut to 120 characters, "Unnamed" when empty.
std::string ledger_base_name(std::string_view name);
// The candidate names for `base` in order: base, "base (suffix)", "base (suffix 2)", ...
std::string name_candidate(const std::string& base, std::string_view suffix, int n);
// A ledger name no ledger of the company has yet (letter case ignored).
std::string unique_ledger_name(Db& db, int64_t cid, std::string_view name, std::string_view suffix);

// Inserts a ledger named uniquely with `suffix`, opening rounded by r2; answers its id.
int64_t insert_ledger(Db& db, int64_t cid, int64_t group_id, std::string_view name, std::string_view code = "",
                       double opening = 0, std::string_view suffix = "2");

// Creates (no ledger_id) or changes a ledger typed by the user; answers its id.
int64_t save_ledger(Db& db, int64_t cid, std::string_view name, int64_t group_id, double opening,
                    std::optional<int64_t> ledger_id = std::nullopt, std::string_view gstin = "",
                    std::string_view notes = "");
void delete_ledger(Db& db, int64_t cid, int64_t ledger_id);
// Creates a group under a parent, taking its nature and direct flag; answers its id.
int64_t save_group(Db& db, int64_t cid, std::string_view name, int64_t parent_id);

// The group and every group below it (a loop in the parent links ends the walk).
std::set<int64_t> group_and_children(Db& db, int64_t cid, int64_t group_id);
// The ledgers of the groups coded cash, bank and bank_od and of every group below them.
std::set<int64_t> cash_bank_ids(Db& db, int64_t cid);

struct FinancialYear {
    std::string label, start, end;  // "2025-26", ISO dates
};
// From the year of the oldest voucher to this year, newest first.
std::vector<FinancialYear> financial_years(Db& db, int64_t cid, std::optional<Date> on = std::nullopt);

}  // namespace vl::accounting
