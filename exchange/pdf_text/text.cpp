#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "exchange/pdf_text/page_words.h"
#include "exchange/pdf_text/pdf_open.h"
#include "exchange/pdf_text/pdf_text.h"

namespace vl::filereader {

std::pair<std::string, int> pdf_text(std::string_view data, const std::string& password) {
    auto doc = pdf::open_checked(data, password);
    int pages = doc->pages();
    std::vector<std::string> texts;
    try {
        for (int i = 0; i < pages; ++i) {
            std::unique_ptr<poppler::page> p(doc->create_page(i));
            texts.push_back(p ? pdf::lines_text(pdf::page_words(*p)) : std::string());
        }
    } catch (...) {
        texts.clear();
    }
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
    if (joined.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
        // The reader's own extraction, in the content's order.
        joined.clear();
        try {
            for (int i = 0; i < pages; ++i) {
                std::unique_ptr<poppler::page> p(doc->create_page(i));
                std::string t;
                if (p) {
                    auto bytes = p->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
                    t.assign(bytes.begin(), bytes.end());
                }
                joined += (i ? "\n" : "") + t;
            }
        } catch (...) {
            joined.clear();
        }
    }
    return {joined, pages};
}

}  // namespace vl::filereader
