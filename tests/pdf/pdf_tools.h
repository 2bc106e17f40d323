// Checks of real PDFs with the command-line tools (qpdf, poppler-utils), run
// with argument vectors.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "tests/support/rows.h"

namespace vl::test {

struct ToolResult {
    int status = -1;
    std::string out;
};
// Runs a program (looked up on PATH) with these arguments; collects stdout.
ToolResult run_tool(const std::vector<std::string>& argv);

// Writes the bytes to a file in a fresh temporary folder kept for the test's life.
class PdfFile {
public:
    explicit PdfFile(const std::string& bytes);
    ~PdfFile();
    const std::filesystem::path& path() const { return path_; }
    int pages() const;                                    // pdfinfo
    std::string text(int first = 0, int last = 0) const;  // pdftotext (0: all pages)
    std::string raw_text() const;                         // pdftotext -raw
    bool qpdf_ok() const;                                 // qpdf --check
    std::string fonts() const;                            // pdffonts
    // The words of a page with their boxes (pdftotext -bbox; points, y down).
    struct Word {
        double x0, y0, x1, y1;
        std::string text;
    };
    std::vector<Word> words(int page) const;
    // Page rendered at 72 dpi (one pixel per point); pixel as 0xRRGGBB.
    struct Picture {
        int w = 0, h = 0;
        std::vector<uint32_t> px;
        uint32_t at(int x, int y) const { return px.at(size_t(y) * w + x); }
    };
    Picture render(int page) const;

private:
    std::filesystem::path dir_, path_;
};

int count_of(const std::string& hay, const std::string& needle);
// The bottom edge of the lowest word on a page (points from the top).
double lowest_word(const PdfFile& f, int page);
// Channel distance of two 0xRRGGBB colours (largest channel difference).
int colour_distance(uint32_t a, uint32_t b);

}  // namespace vl::test
