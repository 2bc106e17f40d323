// Bank statements made by the tests: CSV and Excel (libxlsxwriter) sheets, a
// PDF of text lines and one with a ruled table (the project's PDF kit), a
// locked PDF (qpdf), and a scanned PDF whose page is only a picture.
#pragma once

#include <string>
#include <vector>

namespace vl::test::bank {

using Rows = std::vector<std::vector<std::string>>;

// Cells joined with commas (quoted when they hold a comma or a quote), CRLF rows.
std::string csv(const Rows& rows);
// One sheet; a cell that reads as a plain number is written as a number,
// "=date:YYYY-MM-DD" as a date cell, anything else as text.
std::string xlsx(const Rows& rows);
// Each text a line of its own, in a fixed-width font.
std::string text_pdf(const std::vector<std::string>& lines, double size = 9);
// A heading line and then a ruled table of the rows.
std::string table_pdf(const std::string& heading, const Rows& rows, const std::vector<double>& widths);
// The PDF with `count` blank pages of one square inch added at its end.
std::string with_blank_pages(const std::string& pdf, int count);
// The PDF locked with a user password.
std::string locked(const std::string& pdf, const std::string& password);
// The top 250 points of the first page rendered at `dpi` and put back as a
// picture-only PDF.
std::string scanned(const std::string& pdf, double dpi = 150);

}  // namespace vl::test::bank
