// The PDF and picture half of the file reader: the text and the ruled tables
// of a text PDF, a locked PDF opened with a password given for one call only
// (never stored, logged or kept), and scanned PDFs and photographs read
// offline by text recognition (platform/ocr_tesseract.h: the tesseract program),
// returned as text lines in visual row order.
//
// Failures a person can cause are ReadProblem, NeedPassword or NoOcr
// (exchange/reader/problems.h) with one sentence. Text extraction failures
// after the password check are not errors: pdf_text then gives empty text
// (the caller decides the PDF is a scan) and pdf_tables fewer rows or none.
//
// Thread-safe: no shared state; every call has its own temporary folders and
// child process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/reader/cell.h"

namespace vl::filereader {

// (every page's text joined with "\n", the page count). Throws NeedPassword
// or ReadProblem.
std::pair<std::string, int> pdf_text(std::string_view data, const std::string& password = {});

// The rows of every ruled table (tables found from the page's drawn lines and
// rectangles, words placed in the cells they fall in), pages and tables in
// order; a cell null or text with its white space made single blanks (a
// missing cell of a merged area is null). Throws NeedPassword or ReadProblem.
std::vector<std::vector<std::optional<std::string>>> pdf_tables(std::string_view data, const std::string& password = {});

// (the recognised text lines of all pages, the number of page images read,
// at most MAX_OCR_PAGES); `pages_in_file`, when given, gets the number of
// pages (or frames) the file holds. A page is rendered at 220 dpi, or at
// the lower resolution that keeps an oversized page to a few million pixels;
// a picture of more than 40 million pixels is shrunk as it is decoded when
// it is a JPEG or WebP, else refused with a ReadProblem. Throws
// NeedPassword, NoOcr (the recogniser missing, without English, not started,
// or past its time-out: each its own sentence) or ReadProblem.
std::pair<std::vector<std::string>, int> ocr_pages(std::string_view data, std::string_view filename,
                                                   const std::string& password = {}, int* pages_in_file = nullptr);

// Whether text recognition can run here (the tesseract program with its
// English data).
bool ocr_available();

// --- the parts, for tests

// One recognised word: its text and box in pixels of the prepared image.
struct OcrWordBox {
    std::string t;
    double x = 0, y = 0, w = 0, h = 0;
};
// The words of a page grouped into visual rows, each row's words left to
// right joined with single blanks.
std::vector<std::string> group_rows(std::vector<OcrWordBox> words);

// The size a page image is prepared at: scale = 2500 / long side above 2500,
// min(2.5, 1600 / long side) below 1400, else 1; no change within 0.02.
std::pair<int, int> prepared_size(int width, int height);

}  // namespace vl::filereader
