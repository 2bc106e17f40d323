// A zip archive read through libzip, for the workbook readers (xlsx, ods)
// and the sniffing of zips.
//
// Every member is read with a cap on its inflated size: a member that claims
// more, or inflates past the cap while it is read (a zip bomb that lies about
// its size), stops the read with ZipError. Members are streamed in chunks, so
// a large sheet never sits in memory whole.
//
// Not thread-safe: one archive per thread.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace vl::filereader::archive {

// The archive cannot be opened or a member cannot be read (damaged, too
// large when inflated, a wrong checksum). The text is for the log only.
class ZipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Largest inflated size of a member that is streamed (a worksheet).
inline constexpr uint64_t kMaxStreamedMember = 4ull << 30;  // 4 GiB
// Largest inflated size of a member that is kept in memory whole
// (the workbook, its relationships, styles, shared strings).
inline constexpr uint64_t kMaxKeptMember = 256ull << 20;  // 256 MiB

class ZipArchive {
public:
    // Opens the archive held in `data` (not copied: it must outlive the
    // archive). Throws ZipError for a damaged or truncated archive.
    static std::unique_ptr<ZipArchive> from_memory(std::string_view data);
    // Opens the archive in a file.
    static std::unique_ptr<ZipArchive> from_file(const std::string& path);
    // Opens the archive on a readable, seekable stream, reading only what it
    // needs (the directory at the end, then the members asked for).
    static std::unique_ptr<ZipArchive> from_stream(std::unique_ptr<std::istream> in);
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // The members' names in the directory's order.
    const std::vector<std::string>& names() const { return names_; }
    bool has(std::string_view name) const;

    // Streams member `name` to `sink` in chunks; `sink` returns false to stop
    // early. Throws ZipError when the member is missing, damaged, or inflates
    // past `cap` bytes.
    void stream(std::string_view name, const std::function<bool(const char*, size_t)>& sink,
                uint64_t cap = kMaxStreamedMember);
    // The same, with the inflating done on a helper thread while `sink`
    // works on the calling thread: a large sheet is inflated and parsed at
    // once. `sink` sees the bytes in order; what either side throws reaches
    // the caller.
    void stream_ahead(std::string_view name, const std::function<bool(const char*, size_t)>& sink,
                      uint64_t cap = kMaxStreamedMember);
    // Member `name` whole; at most `cap` bytes (else ZipError).
    std::string read(std::string_view name, uint64_t cap = kMaxKeptMember);
    // The first `n` bytes of a member (fewer when it is shorter).
    std::string head(std::string_view name, size_t n);

private:
    ZipArchive() = default;
    void load_names();
    int64_t index_of(std::string_view name) const;
    ::zip* za_ = nullptr;
    std::unique_ptr<std::istream> stream_;  // the source of from_stream, kept alive
    std::vector<std::string> names_;
};

}  // namespace vl::filereader::archive
