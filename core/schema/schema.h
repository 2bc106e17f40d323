// The table definitions of billing.db.
//
// Schema changes only ever add: a table is created when missing and a column
// is appended when missing (by init_db), so an older file opens with the
// current program. The statements here therefore create each table with only
// the columns it had when it first appeared; every later column comes from
// init_db's column additions, which on a fresh file append them in the final
// order given by expected_fresh_layout().
//
// Everything here is constant text or a pure function: thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl {

// The script run at every start: `CREATE TABLE IF NOT EXISTS` and
// `CREATE INDEX IF NOT EXISTS` statements for the 38 core and trade-document
// tables (the sign-in sessions last) and their 6 indexes, in creation order.
// Run it with Db::exec_script; running it on a current file changes nothing.
extern const char* const SCHEMA;

// The tables init_db creates between its column additions, in the order it
// creates them: transporters, gst_documents, stock_godowns, gst_filed,
// gstr2b_imports, gstr2b_docs, bank_statements, bank_lines,
// export_realizations, gst_portal_sessions, gst_portal_log, gst_return_status,
// export_benefits, export_documents, export_costs, bill_locks.
const std::vector<std::string_view>& startup_table_names();

// The `CREATE TABLE IF NOT EXISTS` statement of one of startup_table_names(),
// followed by the `CREATE INDEX IF NOT EXISTS` statements that belong to it
// (bank_lines, export_realizations and gst_portal_log have one each). The text
// may hold several statements: run it with Db::exec_script. bank_statements
// and bank_lines reference acc_ledgers and acc_entries, so the accounting
// tables are created first.
// Throws std::out_of_range for any other name.
const char* table_sql(std::string_view name);

// Every table a fresh billing.db receives from init_db (SCHEMA, the start-up
// tables, the accounting tables and audit_log), each with its column names in
// their final order, after all column additions. Tables that other subsystems
// create on first use (import, bank-import, HSN and flag tables) are not in it.
// The columns a CREATE statement above names are always a prefix of its
// table's list here.
std::vector<std::pair<std::string, std::vector<std::string>>> expected_fresh_layout();

}  // namespace vl
