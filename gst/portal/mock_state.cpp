/*
 * Runs each change as one cycle under a static mutex: parse the JSON file, pass the object to the
 * callback and, if it returns true, rename a freshly written sibling over the old file. The
 * callback runs while that non-recursive mutex is held, so it must not call update itself.
 */
#include "gst/portal/mock_state.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "core/web/util.h"

namespace vl::gst::mock_state {

namespace {
std::mutex& file_lock() {
    static std::mutex m;
    return m;
}
}  // namespace

void update(const std::filesystem::path& data_dir, const std::function<bool(nlohmann::json&)>& change) {
    std::lock_guard lock(file_lock());
    auto path = data_dir / "gsp_mock.json";
    nlohmann::json state = nlohmann::json::object();
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            auto parsed = nlohmann::json::parse(ss.str(), nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object()) state = std::move(parsed);
        }
    }
    // Returning here drops the callback's edits and creates neither folder nor temporary file.
    if (!change(state)) return;
    std::filesystem::create_directories(data_dir);
    auto tmp = data_dir / ("gsp_mock.json." + web::random_hex(6) + ".tmp");
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << state.dump();
        out.flush();
        // Flushing first brings a write failure to light before the rename.
        if (!out) {
            std::error_code ec;
            std::filesystem::remove(tmp, ec);
            throw std::runtime_error("The test portal's file could not be written: " + path.string());
        }
    }
    std::filesystem::rename(tmp, path);
}

}  // namespace vl::gst::mock_state
