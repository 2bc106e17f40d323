/*
 * Turns loose words into text in two passes: a stable sort by top cuts them into lines, then each
 * line is sorted by left edge and joined.
 */
#include "exchange/pdf_text/page_words.h"

#include <algorithm>
#include <cmath>

namespace vl::filereader::pdf {

std::string lines_text(std::vector<Word> words) {
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.top < b.top; });
    std::vector<std::vector<Word>> lines;
    double line_top = 0;
    for (auto& w : words) {
        // Measured from the line's first word, so tops 100, 102 and 104 make two lines: 104 lies 4
        // points below 100.
        if (lines.empty() || std::fabs(w.top - line_top) > 3) {
            lines.emplace_back();
            line_top = w.top;
        }
        lines.back().push_back(std::move(w));
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        auto& l = lines[i];
        std::stable_sort(l.begin(), l.end(), [](const Word& a, const Word& b) { return a.x0 < b.x0; });
        if (i) out += '\n';
        for (size_t k = 0; k < l.size(); ++k) out += (k ? " " : "") + l[k].text;
    }
    return out;
}

}  // namespace vl::filereader::pdf
