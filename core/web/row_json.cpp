/*
 * Builds a JSON object from a database row by the type each value holds, and an array of them from
 * several rows.
 */
#include "core/web/row_json.h"

#include <nlohmann/json.hpp>

namespace vl::web {

nlohmann::json row_json(const Row& row) {
    // Made an object up front, so a row without columns gives {} and not null.
    nlohmann::json j = nlohmann::json::object();
    const auto& cols = row.columns();
    for (size_t i = 0; i < cols.size(); ++i) {
        const Value& v = row.at(i);
        if (v.is_int())
            j[cols[i]] = v.as_int();
        else if (v.is_real())
            j[cols[i]] = v.as_double();
        else if (v.is_text())
            j[cols[i]] = v.as_text();
        else if (v.is_null())
            j[cols[i]] = nullptr;
    }
    return j;
}

nlohmann::json rows_json(const std::vector<Row>& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : rows) out.push_back(row_json(r));
    return out;
}

}  // namespace vl::web
