// The whole database as text, to compare the state before an import with
// the state after its undo.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/db/db.h"

namespace vl::test {

// Every table of billing.db as text, row by row in rowid order, leaving out
// the import engine's own bookkeeping, the sessions and form keys that each
// request touches, and the books' "rebuild needed" and the export states'
// "work out again" marks an import sets.
inline std::map<std::string, std::string> snapshot(Db& db) {
    std::map<std::string, std::string> out;
    for (const auto& t : db.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")) {
        const std::string name = t.s("name");
        if (name.rfind("import_", 0) == 0 || name == "sessions" || name == "idempotency_keys" || name == "acc_state" ||
            name == "export_states_stale" || name == "audit_log")
            continue;
        std::string text;
        std::vector<Row> rows;
        try {
            // A running stock figure over no movements is the same as none.
            rows = db.query("SELECT * FROM \"" + name + "\"" +
                            (name == "stock_totals" ? " WHERE movements <> 0" : "") + " ORDER BY rowid");
        } catch (...) {
            rows = db.query("SELECT * FROM \"" + name + "\"");
        }
        for (const auto& r : rows) {
            for (size_t i = 0; i < r.size(); ++i) {
                const Value& v = r.at(i);
                text += v.is_null() ? std::string("<null>")
                        : v.is_blob() ? "<blob " + std::to_string(v.as_blob().bytes.size()) + ">"
                                      : v.as_text();
                text += '|';
            }
            text += '\n';
        }
        out[name] = text;
    }
    return out;
}

// The tables two snapshots hold apart, each with its rows before and after
// (empty when they are the same): what a failed comparison prints.
inline std::string snapshot_diff(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
    std::string out;
    for (const auto& [table, rows] : after) {
        auto it = before.find(table);
        const std::string was = it == before.end() ? std::string("<no table>") : it->second;
        if (was != rows) out += table + ":\n-- before\n" + was + "-- after\n" + rows;
    }
    for (const auto& [table, rows] : before)
        if (!after.count(table)) out += table + ": gone\n";
    return out;
}

}  // namespace vl::test
