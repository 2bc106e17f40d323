/*
 * Turns a PDF into plain text and a page count: lines are rebuilt from the words of each page, and
 * the raw text takes over when that gives nothing but white space.
 */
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
        std::vector<pdf::Word> words;
        for (int i = 0; i < pages; ++i)
            texts.push_back(doc->words(i, words) ? pdf::lines_text(std::move(words)) : std::string());
    } catch (...) {
        // One failing page discards the text of all pages, which leaves the result blank and sends
        // the whole document to the raw pass.
        texts.clear();
    }
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) joined += (i ? "\n" : "") + texts[i];
    if (joined.find_first_not_of(" \t\r\n\f\v") == std::string::npos) {
        // The reader's own extraction, in the content's order.
        joined.clear();
        try {
            for (int i = 0; i < pages; ++i) {
                std::string t;
                doc->raw_text(i, t);
                joined += (i ? "\n" : "") + t;
            }
        } catch (...) {
            joined.clear();
        }
    }
    return {joined, pages};
}

}  // namespace vl::filereader
