// The checks on the second backup folder: a full path, none of the operating
// system's own folders, a folder this program can write to.
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <vector>

#include "core/backup/backup.h"
#include "core/backup/internal.h"

namespace vl {

namespace fs = std::filesystem;

namespace {

// The top folders whose contents belong to the operating system: what is
// written there can be run, loaded or booted by it ("lib", "lib32", "lib64",
// "libx32" and the like count as well).
constexpr const char* kSystemTops[] = {"bin", "boot", "dev",  "efi", "etc", "opt", "proc",
                                       "run", "sbin", "snap", "sys", "usr", "var"};

// As many links as the system follows in one path before it gives up.
constexpr int kMaxLinks = 40;

// Where desktop sessions mount pen drives and other removable drives.
constexpr const char* kRemovableMounts = "/run/media";

// True when `inner` is `outer` or lies inside it, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

size_t depth(const fs::path& p) {
    size_t n = 0;
    for (auto it = p.begin(); it != p.end(); ++it)
        if (!it->empty() && *it != p.root_directory()) ++n;
    return n;
}

// The home folder of the person running the program, when it is a folder of
// their own (not "/" nor a top folder such as /var).
std::optional<fs::path> own_home() {
    const char* home = std::getenv("HOME");
    if (!home || !*home || !fs::path(home).is_absolute()) return std::nullopt;
    fs::path p = resolved_folder(home);
    if (depth(p) < 2) return std::nullopt;
    return p;
}

}  // namespace

fs::path resolved_folder(const std::string& folder) {
    std::error_code ec;
    fs::path whole = fs::absolute(fs::path(folder), ec);
    if (ec) whole = fs::path(folder);
    // Component by component, as the system walks a path: a link is replaced
    // by its target (also a link to a folder not made yet), and ".." goes up
    // from where the walk really is, so what is judged is where the folder
    // will be made.
    std::vector<fs::path> todo;
    auto push = [&todo](const fs::path& p) {
        std::vector<fs::path> parts(p.begin(), p.end());
        todo.insert(todo.end(), parts.rbegin(), parts.rend());
    };
    fs::path at = whole.root_path();
    push(whole.relative_path());
    int links = 0;
    while (!todo.empty()) {
        const fs::path part = todo.back();
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        const fs::path next = at / part;
        if (links < kMaxLinks && fs::is_symlink(fs::symlink_status(next, ec))) {
            const fs::path target = fs::read_symlink(next, ec);
            if (!ec) {
                ++links;
                if (target.is_absolute()) at = target.root_path();
                push(target.relative_path());
                continue;
            }
        }
        at = next;
    }
    return at;
}

bool system_folder(const fs::path& folder) {
    const fs::path p = resolved_folder(folder.string());
    if (!p.is_absolute()) return false;
    auto top = p.begin();
    ++top;  // past the root
    if (top == p.end() || top->empty()) return true;
    const std::string name = top->string();
    bool system = name.rfind("lib", 0) == 0;
    for (const char* t : kSystemTops) system = system || name == t;
    if (!system) return false;
    if (auto home = own_home(); home && within(p, *home)) return false;
    const fs::path mounts(kRemovableMounts);
    return !(within(p, mounts) && depth(p) > depth(mounts));
}

std::string system_folder_sentence(const std::string& folder) {
    return "Backups cannot be kept in " + folder +
           ": it is a folder of the operating system. Choose a folder in your home folder or on a pen drive.";
}

std::optional<std::string> folder_problem(const std::string& folder) {
    if (folder.empty() || !fs::path(folder).is_absolute())
        return std::string("Type the full path of a folder, for example D:\\ZUV Backups.");
    // Judged where it really leads, before anything is made there.
    const fs::path dir = resolved_folder(folder);
    if (system_folder(dir)) return system_folder_sentence(dir.string());
    try {
        fs::create_directories(dir);
        if (!fs::is_directory(dir))
            throw fs::filesystem_error("not a folder", dir, std::make_error_code(std::errc::not_a_directory));
        // A link made meanwhile could lead the folder elsewhere.
        if (const fs::path made = fs::canonical(dir); system_folder(made)) return system_folder_sentence(made.string());
        fs::path probe = dir / ".zuv-write-test";
        {
            std::ofstream out(probe, std::ios::binary | std::ios::trunc);
            if (!out)
                throw fs::filesystem_error("cannot write", probe,
                                           std::error_code(errno ? errno : EACCES, std::generic_category()));
            out << "ok";
            out.flush();
            if (!out) throw fs::filesystem_error("cannot write", probe, std::make_error_code(std::errc::io_error));
        }
        fs::remove(probe);
    } catch (const std::exception& e) {
        return "The folder cannot be used (" + backup_detail::error_text(e) + "). Is the pen drive or drive connected?";
    }
    return std::nullopt;
}

}  // namespace vl
