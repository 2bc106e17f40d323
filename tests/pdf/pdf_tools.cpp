/*
 * Runs command-line PDF tools as child processes and turns their output into values a test can
 * compare. The bytes of a PDF are first written to a temporary folder of their own, and the
 * queries then pass that file's path to run_tool, which returns the exit status and standard
 * output. Rendering goes through a PNG in the same folder, which cairo reads back. The folder is
 * removed with the object, so paths taken from it must not be used afterwards.
 */
#include "tests/pdf/pdf_tools.h"

#include <cairo.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace vl::test {

// The arguments go to the program as they are, with no shell, so spaces and quotes need no
// escaping. A program that cannot be started throws, while one that fails only shows in the
// status.
ToolResult run_tool(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to close its own write end before reading; while it is open, the read loop
    // would never see the end of the output.
    close(fds[1]);
    ToolResult r;
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("could not run " + argv[0]);
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
    close(fds[0]);
    int st = 0;
    // Waiting comes after the output is drained. The other way round, a child with more output
    // than the pipe holds would block forever. A child ended by a signal gives -1.
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

PdfFile::PdfFile(const std::string& bytes) {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("vl-pdf-" + std::to_string(rd()) + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = dir_ / "doc.pdf";
    std::ofstream(path_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

PdfFile::~PdfFile() {
    // With an error code the removal does not throw on a file system error, which matters in a
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

int PdfFile::pages() const {
    auto r = run_tool({"pdfinfo", path_.string()});
    auto pos = r.out.find("Pages:");
    if (pos == std::string::npos) return -1;
    // Skips the 6 characters of "Pages:"; atoi passes over the blanks that follow.
    return std::atoi(r.out.c_str() + pos + 6);
}

std::string PdfFile::text(int first, int last) const {
    std::vector<std::string> a = {"pdftotext", "-enc", "UTF-8"};
    // A first page without a last one means that page alone: text(2) asks for -f 2 -l 2.
    if (first > 0) a.insert(a.end(), {"-f", std::to_string(first), "-l", std::to_string(last > 0 ? last : first)});
    a.insert(a.end(), {path_.string(), "-"});
    return run_tool(a).out;
}

std::string PdfFile::raw_text() const {
    return run_tool({"pdftotext", "-raw", "-enc", "UTF-8", path_.string(), "-"}).out;
}

// qpdf also exits with a non-zero status for mere warnings, so those count as a failure.
bool PdfFile::qpdf_ok() const { return run_tool({"qpdf", "--check", path_.string()}).status == 0; }

std::string PdfFile::fonts() const { return run_tool({"pdffonts", path_.string()}).out; }

std::vector<PdfFile::Word> PdfFile::words(int page) const {
    auto r = run_tool({"pdftotext", "-bbox", "-enc", "UTF-8", "-f", std::to_string(page), "-l", std::to_string(page),
                       path_.string(), "-"});
    std::vector<Word> out;
    // Compiled once and reused. The word is taken as it stands in the markup, so an ampersand
    // stays "&amp;".
    static const std::regex re(
        R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), re), end; it != end; ++it) {
        const auto& m = *it;
        out.push_back({std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return out;
}

PdfFile::Picture PdfFile::render(int page) const {
    std::string stem = (dir_ / ("page" + std::to_string(page))).string();
    auto r = run_tool({"pdftoppm", "-r", "72", "-png", "-singlefile", "-f", std::to_string(page), "-l",
                       std::to_string(page), path_.string(), stem});
    Picture pic;
    // A failed rendering gives a 0 x 0 picture, on which at() throws.
    if (r.status != 0) return pic;
    cairo_surface_t* s = cairo_image_surface_create_from_png((stem + ".png").c_str());
    if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
        pic.w = cairo_image_surface_get_width(s);
        pic.h = cairo_image_surface_get_height(s);
        // Rows may be padded, so each one is found by the stride and not by width times 4.
        int stride = cairo_image_surface_get_stride(s);
        unsigned char* d = cairo_image_surface_get_data(s);
        pic.px.resize(size_t(pic.w) * pic.h);
        for (int y = 0; y < pic.h; ++y)
            for (int x = 0; x < pic.w; ++x)
                pic.px[size_t(y) * pic.w + x] = reinterpret_cast<uint32_t*>(d + size_t(y) * stride)[x] & 0xFFFFFF;
    }
    cairo_surface_destroy(s);
    return pic;
}

int count_of(const std::string& hay, const std::string& needle) {
    int n = 0;
    // Matches do not overlap: "aa" is found twice in "aaaa". The needle must not be empty, since
    // its length is the step forward.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + needle.size())) ++n;
    return n;
}

int colour_distance(uint32_t a, uint32_t b) {
    int d = 0;
    // Compares blue, green and red in turn: 0x102030 against 0x10253F differs by 15, 5 and 0, so
    // the result is 15.
    for (int s = 0; s < 24; s += 8) d = std::max(d, std::abs(int((a >> s) & 255) - int((b >> s) & 255)));
    return d;
}

double lowest_word(const PdfFile& f, int page) {
    // Stays 0 for a page without words.
    double y = 0;
    for (const auto& w : f.words(page)) y = std::max(y, w.y1);
    return y;
}

}  // namespace vl::test
