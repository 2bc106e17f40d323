/*
 * Switches foreign key enforcement back on for a connection that has lost it.
 */
#include "core/db/connection_state.h"

#include <sqlite3.h>

#include "core/db/db.h"

namespace vl {

void restore_foreign_keys(Db& db) {
    int keys_on = 0;
    // Passing -1 only reads the setting; a failed read counts as off.
    if (sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &keys_on) != SQLITE_OK || !keys_on)
        db.exec_script("PRAGMA foreign_keys = ON");
}

}  // namespace vl
