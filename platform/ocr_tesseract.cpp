/*
 * Runs tesseract as a child process over a list of page images and turns its tab-separated output
 * into pages, lines and words. recognise() finds the program, checks for English data, writes the
 * image paths to a scratch file, runs the child and hands its captured output to parse_tsv(); a
 * failure on the way becomes a status and a detail string. The program path and the time limit are
 * settings shared by all threads behind one mutex, which is not held while tesseract runs.
 */
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>

#include "core/base/scratch_folder.h"
#include "platform/ocr_tesseract.h"
#include "platform/process.h"

namespace vl::platform {

namespace {

std::mutex g_ocr_mu;
std::filesystem::path g_program;       // empty: "tesseract" on PATH
std::chrono::seconds g_time_limit{0};  // zero: the caller's

// An empty result means there is nothing to run, and both callers test for that. A set absolute
// path must be executable by this process; when it is not, PATH is not tried instead.
std::filesystem::path program() {
    std::lock_guard lock(g_ocr_mu);
    if (!g_program.empty()) {
        if (!g_program.is_absolute()) return find_program(g_program.string());
        return ::access(g_program.c_str(), X_OK) == 0 ? g_program : std::filesystem::path();
    }
    return find_program("tesseract");
}

// A file that cannot be opened reads as an empty string, which recognise() counts as a failed run.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compares whole lines, so a heading or a longer name that merely contains "eng" does not match.
// Any nonzero result of the run counts as no English.
bool has_english(const std::filesystem::path& prog, const std::filesystem::path& dir) {
    auto out = dir / "langs.txt";
    int rc = run_program({prog.string(), "--list-langs"}, {std::chrono::seconds(30), out, {}});
    if (rc != 0) return false;
    std::istringstream in(slurp(out));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "eng") return true;
    }
    return false;
}

// tesseract's TSV: level, page_num, block_num, par_num, line_num, word_num,
// left, top, width, height, conf, text. Words are level 5.
std::vector<OcrPage> parse_tsv(const std::string& tsv, size_t images) {
    // One page per image from the start, so an image without words keeps its place as an empty
    // page.
    std::vector<OcrPage> pages(images);
    // Holds an index into the page's lines rather than a pointer, because growing that vector may
    // move its elements.
    std::map<std::tuple<int, int, int, int>, size_t> line_of;
    std::istringstream in(tsv);
    std::string row;
    bool header = true;
    while (std::getline(in, row)) {
        if (header) {
            header = false;
            if (row.rfind("level", 0) == 0) continue;
        }
        std::vector<std::string> f;
        size_t start = 0;
        // Splits off eleven fields and leaves the rest of the row whole as the text, even if it
        // contains tabs. Rows with fewer than eleven tabs are dropped.
        for (int k = 0; k < 11; ++k) {
            size_t tab = row.find('\t', start);
            if (tab == std::string::npos) break;
            f.push_back(row.substr(start, tab - start));
            start = tab + 1;
        }
        if (f.size() < 11) continue;
        std::string text = row.substr(start);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        int level = std::atoi(f[0].c_str());
        int page = std::atoi(f[1].c_str());
        // Pages count from 1, so with two images 1 and 2 pass, while 0 (also what atoi gives for a
        // non-number) and 3 would index outside the vector.
        if (level != 5 || page < 1 || size_t(page) > images || text.find_first_not_of(' ') == std::string::npos) continue;
        auto key = std::make_tuple(page, std::atoi(f[2].c_str()), std::atoi(f[3].c_str()), std::atoi(f[4].c_str()));
        OcrPage& p = pages[size_t(page - 1)];
        auto it = line_of.find(key);
        if (it == line_of.end()) {
            it = line_of.emplace(key, p.lines.size()).first;
            p.lines.emplace_back();
        }
        OcrLine& line = p.lines[it->second];
        OcrWord w{text, std::atof(f[6].c_str()), std::atof(f[7].c_str()), std::atof(f[8].c_str()), std::atof(f[9].c_str())};
        // Words join with one space: "Total" then "45" gives "Total 45".
        line.text += (line.text.empty() ? "" : " ") + text;
        line.words.push_back(std::move(w));
    }
    return pages;
}

}  // namespace

void set_ocr_program(const std::filesystem::path& p) {
    std::lock_guard lock(g_ocr_mu);
    g_program = p;
}

void set_ocr_time_limit(std::chrono::seconds limit) {
    std::lock_guard lock(g_ocr_mu);
    g_time_limit = limit;
}

bool ocr_installed() {
    auto prog = program();
    if (prog.empty()) return false;
    try {
        ScratchFolder dir("zuv_ocr_");
        return has_english(prog, dir.path());
    } catch (...) {
        return false;
    }
}

OcrRun recognise(const std::vector<std::filesystem::path>& images, std::chrono::seconds limit) {
    OcrRun run;
    auto prog = program();
    if (prog.empty()) {
        run.status = OcrStatus::missing;
        run.detail = "no tesseract program";
        return run;
    }
    try {
        ScratchFolder dir("zuv_ocr_");
        if (!has_english(prog, dir.path())) {
            run.status = OcrStatus::no_language;
            run.detail = "tesseract has no English data";
            return run;
        }
        // One run reads the list of images, each a page of its output.
        auto list = dir.path() / "list.txt";
        {
            std::ofstream out(list, std::ios::binary);
            // The newline goes between paths and not after the last, so the list has no empty
            // final entry.
            for (size_t i = 0; i < images.size(); ++i) out << (i ? "\n" : "") << images[i].string();
        }
        auto out = dir.path() / "out.tsv";
        auto err = dir.path() / "err.txt";
        {
            std::lock_guard lock(g_ocr_mu);
            // The set limit can only shorten the caller's: 120 s with 5 set gives 5, with 300 set
            // stays 120. Changing the parameter itself makes the time-out message below show the
            // limit really used.
            if (g_time_limit.count() > 0) limit = std::min(limit, g_time_limit);
        }
        // Output and errors go to separate files, so that diagnostics never mix with the rows to
        // be parsed.
        int rc = run_program(
            {prog.string(), list.string(), "stdout", "-l", "eng", "--psm", "3", "tsv"},
            {std::chrono::duration_cast<std::chrono::milliseconds>(limit), out, err, {"OMP_THREAD_LIMIT=1"}});
        if (rc == kRunTimedOut) {
            run.status = OcrStatus::timed_out;
            run.detail = "tesseract ran past its " + std::to_string(limit.count()) + " s";
            return run;
        }
        std::string tsv = slurp(out);
        if (rc != 0 || tsv.empty()) {
            run.status = OcrStatus::failed;
            run.detail = "tesseract exit " + std::to_string(rc) + ": " + slurp(err).substr(0, 300);
            return run;
        }
        run.pages = parse_tsv(tsv, images.size());
        run.status = OcrStatus::ok;
    } catch (const std::exception& e) {
        run.status = OcrStatus::failed;
        run.detail = e.what();
    }
    return run;
}

}  // namespace vl::platform
