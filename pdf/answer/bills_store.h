// The Bills folder: every finished PDF the program keeps lies at
//     Bills / <type> / <year> / <number>.pdf
// with the three parts cleaned first (so a number typed as "INV/26-27/001"
// becomes INV-26-27-001.pdf). A store replaces the earlier file of the same
// name in one atomic step; when that file is held open by another program
// (a PDF viewer on Windows refuses the replace), the PDF goes to the first of
// "<number> (2).pdf" .. "<number> (99).pdf" that can be written instead.
//
// Writes only below the Bills folder; deletes nothing there except its own
// temporary files.
//
// Thread-safety: stores may run on any number of threads at once, the same
// document included: each writes its own uniquely named temporary file beside
// the target and only a complete file ever replaces the target.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vl::web {
class Request;
}

namespace vl::pdf {

namespace fs = std::filesystem;

// A refused document name or a path that would leave the Bills folder; what()
// is one of the two sentences below.
class BillsStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
inline constexpr const char* kInvalidPdfName = "The PDF document name is invalid.";
inline constexpr const char* kOutsideBills = "The PDF path is outside the Bills folder.";

// The name parts. Document type: letters A-Z a-z, digits, "_" and "-" kept,
// every other character "-", at most 40 characters. Year: digits and "-"
// only, others dropped, at most 10. Number: letters, digits, ".", "_", "-"
// kept, others "-", cut to 100 characters, then "." and "-" stripped from
// both ends. Characters are counted as the UTF-8 text's characters, so "₹"
// becomes one "-".
std::string clean_document_type(std::string_view type);
std::string clean_year(std::string_view year);
std::string clean_document_number(std::string_view number);

// A document's year as the callers have it: text ("2026-27") or a number.
struct YearArg {
    std::string text;
    YearArg(std::string_view s) : text(s) {}
    YearArg(const std::string& s) : text(s) {}
    YearArg(const char* s) : text(s ? s : "") {}
    YearArg(int y) : text(std::to_string(y)) {}
    YearArg(long long y) : text(std::to_string(y)) {}
};

class BillsStore {
public:
    // Moves the complete temporary file `from` over `to` in one atomic step;
    // throws std::filesystem::filesystem_error when refused. The default is
    // rename(2). Tests give one that refuses some targets, as Windows does
    // for a file held open.
    using Replace = std::function<void(const fs::path& from, const fs::path& to)>;

    explicit BillsStore(fs::path bills_dir, Replace replace = {});

    // Stores the bytes and returns the stored file's absolute path.
    // Throws BillsStoreError (kInvalidPdfName when a cleaned part is empty,
    // nothing written; kOutsideBills when the resolved target, symbolic links
    // followed, is not below the Bills folder) and std::filesystem's errors
    // for a failed write (the target then keeps its earlier contents). When
    // the replace is refused with a permission error for the name itself and
    // for all 98 numbered copies, the temporary file is removed and the first
    // permission error is thrown.
    fs::path save(std::string_view document_type, const YearArg& year, std::string_view document_number,
                  std::string_view pdf) const;

    // The folder and file the parts name, without writing (cleaned as above;
    // throws BillsStoreError like save).
    fs::path target_for(std::string_view document_type, const YearArg& year, std::string_view document_number) const;

    const fs::path& bills_dir() const { return bills_dir_; }

private:
    fs::path bills_dir_;
    Replace replace_;
};

// The Bills folder of the running program (its current data location).
fs::path bills_dir(web::Request& req);

// Stores a finished PDF in the Bills folder of the request's program and
// returns the stored file's absolute path. First, when the request's session
// has an open company, the PDF is offered to the cloud copy with the parts as
// given (uncleaned); a failure there is logged and changes nothing. Throws
// what BillsStore::save throws.
std::string save_business_pdf(web::Request& req, std::string_view document_type, const YearArg& year,
                              std::string_view document_number, std::string_view pdf_bytes);

}  // namespace vl::pdf
