// Database rows as template values.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "core/db/db.h"

namespace vl::web {

// {column: value}: integers and reals as numbers, text as text, null as null,
// blobs left out.
nlohmann::json row_json(const Row& row);
nlohmann::json rows_json(const std::vector<Row>& rows);

}  // namespace vl::web
