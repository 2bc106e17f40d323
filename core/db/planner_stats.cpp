#include "core/db/planner_stats.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/db/db.h"
#include "core/db/sql_quote.h"

namespace vl {

namespace {

bool has_stat_table(Db& db) {
    return !db.scalar("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'").is_null();
}

// Whether the statistics of a table of `rows` rows, taken when it had
// `analysed` (0: none), are worth taking again.
bool stale(int64_t rows, int64_t analysed) {
    if (std::max(rows, analysed) < kStatsMinRows) return false;
    if (analysed == 0) return true;
    return rows >= 10 * analysed || 10 * rows <= analysed;
}

}  // namespace

std::vector<std::string> optimize(Db& db, const std::vector<std::string>& tables) {
    std::vector<std::string> names = tables;
    if (names.empty())
        for (const auto& r : db.query("SELECT DISTINCT tbl_name FROM sqlite_schema WHERE type = 'index' "
                                      "AND tbl_name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY tbl_name"))
            names.push_back(r.s("tbl_name"));
    const bool stats = has_stat_table(db);
    std::vector<std::string> due;
    for (const auto& name : names) {
        // The first number of each row is the count of rows the statistics were taken on.
        const int64_t analysed =
            stats ? db.scalar("SELECT MAX(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE tbl = ?", {name}).as_int(0)
                  : 0;
        const int64_t rows = db.scalar("SELECT COUNT(*) FROM " + sql::quote_ident(name)).as_int(0);
        if (stale(rows, analysed)) due.push_back(name);
    }
    Transaction tx(db);
    for (const auto& name : due) db.exec_script("ANALYZE " + sql::quote_ident(name));
    // Only on the whole file: on a connection that has read much, the engine
    // takes every table it read with an index it holds no figures of (an
    // empty partial index never has any) for unanalysed and analyses it all
    // again, the tables just analysed among them.
    if (tables.empty()) db.exec_script("PRAGMA optimize");
    tx.commit();
    return due;
}

void optimize(const std::filesystem::path& database) {
    try {
        std::error_code ec;
        if (!std::filesystem::exists(database, ec)) return;
        auto db = Db::connect(database.string());
        const auto analysed = optimize(*db);
        if (!analysed.empty())
            log::info("db", "Query statistics taken again for " + std::to_string(analysed.size()) + " tables");
    } catch (const std::exception& e) {
        log::warning("db", std::string("The query statistics could not be brought up to date: ") + e.what());
    }
}

bool analyze_if_never(Db& db) {
    if (has_stat_table(db)) return false;
    const int64_t bytes =
        db.scalar("PRAGMA page_count").as_int(0) * db.scalar("PRAGMA page_size").as_int(4096);
    if (bytes < kStatsMinFileBytes) return false;
    Transaction tx(db);
    db.exec_script("ANALYZE");
    tx.commit();
    return true;
}

}  // namespace vl
