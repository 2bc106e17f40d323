// Files made for the file reader's tests: zips of given members (for
// workbooks written by hand), xlsx workbooks written with libxlsxwriter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

struct lxw_workbook;

namespace vl::test {

// The sentence of the ReadProblem that `f` throws, or "(no refusal)".
std::string refusal(const std::function<void()>& f);

// A zip of (member name, content) pairs, deflated, as bytes.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members);

// A zip whose one member is `size` zero bytes (deflated to almost nothing),
// beside the small members given.
std::string make_zip_with_zeros(const std::vector<std::pair<std::string, std::string>>& members,
                                const std::string& zero_member, uint64_t size);

// An xlsx workbook written by hand: `sheets` are (name, sheetData inner XML);
// `shared` the shared strings (each an <si> inner XML); `styles` the styles
// part's inner XML; `date1904` sets the date system.
std::string hand_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets,
                      const std::vector<std::string>& shared = {}, const std::string& styles = {},
                      bool date1904 = false, const std::string& sheet_tail = {});

// An xlsx workbook written with libxlsxwriter by `fill` (which adds sheets).
std::string lxw_book(const std::function<void(lxw_workbook*)>& fill);

// An ods document whose content.xml body (inside office:spreadsheet) is `body`.
std::string make_ods(const std::string& body, const std::string& mimetype = "application/vnd.oasis.opendocument.spreadsheet");

// An .xls workbook written by another program, python3-xlwt: `body` is
// Python that fills `book` (an xlwt.Workbook, datetime and xlwt imported).
// It may call formula(sheet, row, col, text, result[, style]) for a formula
// cell with its result stored as Excel stores it, which xlwt itself does not
// do: a number or a date, a text (in a STRING record, continued in CONTINUE
// records past their size), True or False, "" or ERROR (#DIV/0!). Empty when
// Debian's python3 with xlwt is missing (scripts/setup.sh installs it).
std::string xlwt_book(const std::filesystem::path& folder, const std::string& body);

}  // namespace vl::test
