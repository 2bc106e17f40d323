/*
 * Makes the folder for the database first, then opens the file through Db::connect.
 */
#include "core/init_db.h"

#include "core/db.h"

namespace vl {

void init_db(const std::filesystem::path& database, const std::filesystem::path& legacy_database) {
    std::filesystem::create_directories(database.parent_path());
    auto db = Db::connect(database.string());
}

}  // namespace vl
