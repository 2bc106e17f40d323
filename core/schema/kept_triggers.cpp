/*
 * Turns trigger descriptions into SQL that recreates them, and a source's column list into an
 * update trigger's event clause.
 */
#include "core/schema/init_db_steps.h"

namespace vl::init_steps {

std::string kept_trigger_script(const std::string& prefix, const std::vector<KeptTrigger>& triggers) {
    std::string script;
    for (const auto& t : triggers) {
        const std::string name = prefix + t.name;
        // Dropping first lets a rerun replace an older definition; `body` must bring its own
        // leading blank and closing semicolon.
        script += "DROP TRIGGER IF EXISTS " + name + ";CREATE TRIGGER " + name + " " + t.when + " BEGIN" + t.body +
                  " END;";
    }
    return script;
}

std::string on_update(const kept::Source& s, bool changed) {
    const std::string table(s.table);
    // `changed` has no effect on a whole-row source.
    if (s.kept == kept::kWholeRow) return "AFTER UPDATE ON " + table;
    std::string when;
    kept::each_column(s.kept, [&](std::string_view name) {
        const std::string column(name);
        // IS NOT also compares NULLs: NULL to 5 fires, NULL to NULL does not.
        when += (when.empty() ? " WHEN OLD." : " OR OLD.") + column + " IS NOT NEW." + column;
    });
    return "AFTER UPDATE OF " + std::string(s.kept) + " ON " + table + (changed ? when : "");
}

}  // namespace vl::init_steps
