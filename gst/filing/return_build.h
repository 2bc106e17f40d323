// The data sent to the portal for one return, built from the company's books,
// with the lines the review page shows, the problems that stop a save and the
// totals compared with the portal's own summary.
//
// Reads through the caller's connection; writes nothing.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace vl::gst::filing {

struct ReturnBuild {
    nlohmann::ordered_json payload;  // in the order the portal's file lists its keys
    std::vector<std::pair<std::string, std::string>> lines;  // (label, value)
    std::vector<std::string> problems;
    nlohmann::json totals = nlohmann::json::object();
};

// GSTR1 or GSTR3B for a month or quarter, GSTR9 for a financial year.
// GspError T001 "Unknown return." for another kind, and with the sentence of a
// refused annual computation.
ReturnBuild build(Db& db, const Row& company, const std::string& kind, const std::string& period);

}  // namespace vl::gst::filing
