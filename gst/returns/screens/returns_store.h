// What the returns screens write themselves: the company's filing frequency
// and the markers of returns filed.
//
// Tables written: companies (gst_frequency), gst_filed.
//
// Works on the caller's connection and never commits: a write is part of the
// caller's vl::Transaction. Engine failures throw DbError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace vl::gst {

// Stores "monthly" or "quarterly" as the company's filing frequency.
void set_frequency(Db& db, int64_t company_id, std::string_view frequency);
// Marks the return filed on `day` (YYYY-MM-DD); a second mark replaces the date.
void mark_filed(Db& db, int64_t company_id, std::string_view return_type, std::string_view period,
                std::string_view day);
// Removes the mark; nothing happens when there is none.
void unmark_filed(Db& db, int64_t company_id, std::string_view return_type, std::string_view period);
// The date the return was marked filed, empty when it is not.
std::string filed_on(Db& db, int64_t company_id, std::string_view return_type, std::string_view period);

}  // namespace vl::gst
