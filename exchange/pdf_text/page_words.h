// The words of a PDF page, in points from the page's top-left corner, and
// their grouping into lines.
#pragma once

#include <string>
#include <vector>

#include "exchange/pdf_text/pdf_kit.h"

namespace vl::filereader::pdf {

using Word = pdf_kit::Word;

// Words grouped into lines (tops within 3 points), each line's words left to
// right joined with one blank, lines top to bottom joined with "\n".
std::string lines_text(std::vector<Word> words);

}  // namespace vl::filereader::pdf
