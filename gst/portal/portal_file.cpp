/*
 * Ties reading and writing of the portal's ordered JSON to a lock held for an object's lifetime.
 * Constructing a PortalFile locks and then reads; the caller edits data() and must call save(),
 * since destruction only unlocks and drops unsaved edits.
 */
#include "gst/portal/portal_file.h"

#include <fstream>
#include <sstream>
#include <string>

#include "core/base/durable_file.h"

namespace vl::gst::portal {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

std::mutex& portal_file_mutex() {
    static std::mutex m;
    return m;
}

ojson read_portal_file(const fs::path& data_dir) {
    ojson data = ojson::object();
    std::ifstream in(data_dir / kPortalFileName, std::ios::binary);
    if (in) {
        std::stringstream buf;
        buf << in.rdbuf();
        try {
            ojson j = ojson::parse(buf.str());
            if (j.is_object()) data = std::move(j);
        } catch (const std::exception&) {
            // A damaged file counts as empty; the next change overwrites it.
        }
    }
    if (!data.contains("irn") || !data["irn"].is_object()) data["irn"] = ojson::object();
    if (!data.contains("ewb") || !data["ewb"].is_object()) data["ewb"] = ojson::object();
    return data;
}

void write_portal_file(const fs::path& data_dir, const ojson& data) {
    try {
        // The replace handler turns invalid UTF-8 bytes into U+FFFD, where the default one would
        // throw.
        write_file_durably(data_dir / kPortalFileName, data.dump(-1, ' ', false, ojson::error_handler_t::replace));
    } catch (const fs::filesystem_error& e) {
        throw fs::filesystem_error("The test portal's file could not be written", e.path1(), e.code());
    }
}

// Members initialise in their declared order, so moving data_ above lock_ or dir_ would read
// without the lock or from an unset path.
PortalFile::PortalFile(fs::path data_dir)
    : lock_(portal_file_mutex()), dir_(std::move(data_dir)), data_(read_portal_file(dir_)) {}

}  // namespace vl::gst::portal
