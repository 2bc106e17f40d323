// The words of a PDF page as poppler places them, in points from the page's
// top-left corner, and their grouping into lines.
#pragma once

#include <string>
#include <vector>

namespace poppler {
class page;
}

namespace vl::filereader::pdf {

struct Word {
    std::string text;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (top + bottom) / 2; }
};

std::vector<Word> page_words(poppler::page& page);

// Words grouped into lines (tops within 3 points), each line's words left to
// right joined with one blank, lines top to bottom joined with "\n".
std::string lines_text(std::vector<Word> words);

}  // namespace vl::filereader::pdf
