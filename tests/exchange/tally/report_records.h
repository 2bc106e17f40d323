// The records the reader of Tally report tables makes of a file, and those of
// one kind among them, for the report tests.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "exchange/tally/report_tables.h"

namespace vl::test {

inline std::vector<exchange::ImportRecord> report_records(const std::string& name, const std::string& data,
                                                          const std::string& kind = {}) {
    std::vector<exchange::ImportRecord> out;
    exchange::tally::tables::iter_read(name, data, {}, kind,
                                       [&](exchange::ImportRecord&& r) { out.push_back(std::move(r)); });
    return out;
}

template <class R>
std::vector<const R*> records_of(const std::vector<exchange::ImportRecord>& records, std::string_view kind) {
    std::vector<const R*> out;
    for (const auto& r : records)
        if (r.kind == kind) out.push_back(&std::get<R>(r.record));
    return out;
}

}  // namespace vl::test
