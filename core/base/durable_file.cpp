/*
 * Builds each new file under a temporary name in the target's folder and gives it its real name as
 * the last step. Writers share the same chain: make the temporary file, fill it, fsync it, rename
 * or link it, then fsync the folder. The order matters, since a rename that reached the disk
 * before the data could leave a short file under the real name after a power cut.
 */
#include "core/base/durable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

namespace vl {

namespace fs = std::filesystem;

namespace {

// Takes the error number as an argument because callers first close and unlink, and those calls
// may overwrite errno.
[[noreturn]] void fail(const char* what, const fs::path& p, int err) {
    throw fs::filesystem_error(what, p, std::error_code(err, std::generic_category()));
}

// A new, empty, open file ".<stem>.XXXXXX.tmp" in `folder`; its descriptor.
int open_temporary(const fs::path& folder, std::string_view stem, unsigned mode, fs::path& path) {
    // Room for the name's own length limit (255 bytes) around a long stem.
    std::string pattern = (folder / ("." + std::string(stem.substr(0, 200)) + ".XXXXXX.tmp")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemps writes the chosen name into the buffer, so it must be writable and end in a null;
    // 4 is the length of the ".tmp" suffix after the X's.
    int fd = ::mkostemps(name.data(), 4, O_CLOEXEC);
    if (fd < 0) fail("cannot create a temporary file", folder, errno);
    path = name.data();
    // mkostemps makes 0600; a file meant for others to read gets its mode now.
    if ((mode & 07777) != 0600 && ::fchmod(fd, mode & 07777) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        fail("cannot set the mode of a temporary file", path, err);
    }
    return fd;
}

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A signal may interrupt a write before any byte is taken, and a write may take only part
        // of the rest; the loop goes on from `done` in both cases.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void sync_path(const fs::path& p, int flags) {
    int fd = ::open(p.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Renames the finished temporary file over `target` and forces the folder.
void move_into_place(const fs::path& tmp, const fs::path& target) {
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot replace the file", target, err);
    }
    sync_folder(target.parent_path().empty() ? fs::path(".") : target.parent_path());
}

fs::path folder_of(const fs::path& target) {
    fs::path folder = target.parent_path();
    // A bare file name has no parent path; "." stands for the current folder, which needs no
    // making.
    if (folder.empty()) return ".";
    fs::create_directories(folder);
    return folder;
}

}  // namespace

fs::path write_temporary_file(const fs::path& folder, std::string_view stem, std::string_view bytes, unsigned mode) {
    fs::path tmp;
    int fd = open_temporary(folder, stem, mode, tmp);
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        fail("cannot write the file", tmp, err);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        fail("cannot close the file", tmp, err);
    }
    return tmp;
}

void write_file_durably(const fs::path& target, std::string_view bytes, unsigned mode) {
    fs::path tmp = write_temporary_file(folder_of(target), target.filename().string(), bytes, mode);
    move_into_place(tmp, target);
}

void replace_file_durably(const fs::path& target, const std::function<void(const fs::path& temporary)>& fill,
                          unsigned mode) {
    fs::path tmp;
    ::close(open_temporary(folder_of(target), target.filename().string(), mode, tmp));
    // `fill` works by path, with the first descriptor already closed. Whatever it throws reaches
    // the caller unchanged once the temporary file is gone.
    try {
        fill(tmp);
    } catch (...) {
        std::error_code ec;
        fs::remove(tmp, ec);
        throw;
    }
    // Opened only after `fill`, so the fsync reaches the file now at that path even if `fill`
    // replaced the one made above.
    int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        int err = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        fail("cannot force the file to disk", tmp, err);
    }
    ::close(fd);
    move_into_place(tmp, target);
}

bool create_file_durably(const fs::path& target, std::string_view bytes, unsigned mode) {
    fs::path folder = folder_of(target);
    std::error_code ec;
    if (fs::exists(target, ec)) return false;
    fs::path tmp = write_temporary_file(folder, target.filename().string(), bytes, mode);
    // link() never replaces: of two makers at once, one wins and the other
    // finds the name taken.
    int rc = ::link(tmp.c_str(), target.c_str());
    // Saved at once, as the exists() and unlink() calls below may change errno.
    int err = errno;
    if (rc != 0 && err != EEXIST && !fs::exists(target, ec)) {
        // A drive without hard links (FAT): a rename after a last look.
        rc = ::rename(tmp.c_str(), target.c_str());
        err = errno;
    }
    ::unlink(tmp.c_str());
    if (rc != 0) {
        // A target that turned up in the meantime counts as taken, not as an error. After a
        // successful link the unlink above removed just the second name; the data stays under
        // `target`.
        if (err == EEXIST || fs::exists(target, ec)) return false;
        fail("cannot create the file", target, err);
    }
    sync_folder(folder);
    return true;
}

void sync_file(const fs::path& file) { sync_path(file, O_RDONLY); }

void sync_folder(const fs::path& folder) { sync_path(folder, O_RDONLY | O_DIRECTORY); }

}  // namespace vl
