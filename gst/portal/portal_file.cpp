#include "gst/portal/portal_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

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
    fs::create_directories(data_dir);
    const fs::path target = data_dir / kPortalFileName;
    static std::atomic<unsigned> serial{0};
    fs::path tmp = target;
    tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const std::string text = data.dump(-1, ' ', false, ojson::error_handler_t::replace);
    auto fail = [&](int err) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw fs::filesystem_error("The test portal's file could not be written", tmp,
                                   std::error_code(err, std::generic_category()));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) fail(errno);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            fail(err);
        }
        done += size_t(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        fail(err);
    }
    ::close(fd);
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) fail(ec.value());
}

PortalFile::PortalFile(fs::path data_dir)
    : lock_(portal_file_mutex()), dir_(std::move(data_dir)), data_(read_portal_file(dir_)) {}

}  // namespace vl::gst::portal
