// This platform's text recognition: the tesseract program (Debian's
// tesseract-ocr with its English data, tesseract-ocr-eng), standing in for
// the other system's OCR service. One child process reads every page image
// of a call; it gets an argument vector, no shell, a time-out, and one
// thread (OMP_THREAD_LIMIT=1): on a busy computer its threads fight each
// other and the rest of the program, so one page took minutes instead of
// seconds.
//
// The result has the other system's shape: pages of lines, each line's text
// and its words with their boxes in pixels of the image (y growing down).
//
// Thread-safe: each call runs its own child in its own temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vl::platform {

struct OcrWord {
    std::string t;
    double x = 0, y = 0, w = 0, h = 0;
};
struct OcrLine {
    std::string text;
    std::vector<OcrWord> words;
};
struct OcrPage {
    std::vector<OcrLine> lines;
};

enum class OcrStatus {
    ok,
    missing,      // no tesseract program here
    no_language,  // tesseract has no English data
    timed_out,    // it ran past its time-out and was stopped
    failed,       // it could not start, or left no readable result
};

struct OcrRun {
    OcrStatus status = OcrStatus::failed;
    std::vector<OcrPage> pages;  // one per image, in order
    std::string detail;          // for the log only
};

// Recognises the images (PNG files) in one run, waiting at most `limit` (or
// the shorter limit a test set).
OcrRun recognise(const std::vector<std::filesystem::path>& images, std::chrono::seconds limit);

// Whether the program and its English data are here.
bool ocr_installed();

// The program to run ("tesseract" on PATH by default); tests point it at a
// missing path or a stand-in.
void set_ocr_program(const std::filesystem::path& program);

// A shorter time-out for every run, so that a test need not wait minutes for
// one; zero gives back the callers' own.
void set_ocr_time_limit(std::chrono::seconds limit);

}  // namespace vl::platform
