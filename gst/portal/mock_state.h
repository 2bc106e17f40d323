// The test portal's data file gsp_mock.json in the data folder and the one
// process-wide lock over every read-modify-write of it.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

namespace vl::gst::mock_state {

// Holding the lock: reads the file (missing, unreadable or not a JSON object:
// an empty object), lets `change` edit it, and when `change` returns true
// writes it to a temporary file in the same folder and renames that over the
// old one, so that an interrupted write never leaves half a file. An exception
// from `change` leaves the file untouched and passes through. Creates the
// folder when missing. Throws std::runtime_error when the file cannot be written.
void update(const std::filesystem::path& data_dir, const std::function<bool(nlohmann::json&)>& change);

}  // namespace vl::gst::mock_state
