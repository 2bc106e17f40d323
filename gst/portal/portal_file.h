// The test portal's data file, `gsp_mock.json` in the data folder: what the
// portal has issued (IRNs, e-way bills) and, for the returns side, its state
// per company GSTIN. One JSON object shared by every company of this computer.
//
// Every read-modify-write holds one process-wide lock for the whole change
// (`PortalFile`), so two requests never interleave their changes. A change is
// written to a temporary file beside the real one, flushed to the disk and
// then renamed over it: an interrupted write leaves the previous file whole
// instead of an empty or half-written one that would read as "nothing issued".
#pragma once

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

namespace vl::gst::portal {

inline constexpr const char* kPortalFileName = "gsp_mock.json";

// The file's contents: a missing, unreadable or invalid file reads as an
// object whose `irn` and `ewb` are empty objects (other keys kept as read).
// Call it holding the lock when the answer decides a change.
nlohmann::ordered_json read_portal_file(const std::filesystem::path& data_dir);

// Writes the whole object (UTF-8 JSON), making the data folder when missing.
// Throws std::filesystem::filesystem_error when it cannot be written; the
// file before stays as it was.
void write_portal_file(const std::filesystem::path& data_dir, const nlohmann::ordered_json& data);

// The lock over every read-modify-write of the file, by both sides.
std::mutex& portal_file_mutex();

// Holds the lock while it lives and reads the file afresh; `save()` writes
// the changed data back, still under the lock.
class PortalFile {
public:
    explicit PortalFile(std::filesystem::path data_dir);
    PortalFile(const PortalFile&) = delete;
    PortalFile& operator=(const PortalFile&) = delete;

    nlohmann::ordered_json& data() { return data_; }
    void save() { write_portal_file(dir_, data_); }

private:
    std::lock_guard<std::mutex> lock_;
    std::filesystem::path dir_;
    nlohmann::ordered_json data_;
};

}  // namespace vl::gst::portal
