#include "exchange/pdf_text/page_words.h"

#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>

namespace vl::filereader::pdf {

std::vector<Word> page_words(poppler::page& page) {
    std::vector<Word> out;
    for (const auto& box : page.text_list()) {
        auto bytes = box.text().to_utf8();
        std::string t(bytes.begin(), bytes.end());
        if (t.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        poppler::rectf r = box.bbox();
        out.push_back({t, r.left(), r.top(), r.right(), r.bottom()});
    }
    return out;
}

std::string lines_text(std::vector<Word> words) {
    std::stable_sort(words.begin(), words.end(), [](const Word& a, const Word& b) { return a.top < b.top; });
    std::vector<std::vector<Word>> lines;
    double line_top = 0;
    for (auto& w : words) {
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
