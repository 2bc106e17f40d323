// The upload of many workbooks at once (files or a whole folder), shared by
// the invoice and the challan workbook imports: their limits, and the
// reading of the uploaded files one at a time from the temporary files the
// web framework streamed them to, so that no more than one file's bytes
// (at most MAX_FILE + 1) are held at once.
//
// Pure file reading; nothing is saved. Thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl::workbooks {

// The `import_source` of everything the workbook imports save.
inline constexpr const char* SOURCE_TAG = "excel-invoice";
// The largest file read (30 MiB), the most bytes read in one upload
// (600 MiB), and how many spreadsheet files of one upload are read: further
// ones are passed over and counted (other files never count towards it).
inline constexpr uint64_t MAX_FILE = 31457280;
inline constexpr uint64_t MAX_TOTAL = 629145600;
inline constexpr size_t MAX_FILES = 3000;
inline constexpr std::array<std::string_view, 6> EXTENSIONS = {".xlsx", ".xlsm", ".xls", ".ods", ".csv", ".tsv"};
// The request body the data page allows an invoice or challan upload.
inline constexpr uint64_t MAX_UPLOAD_BODY = 734003200;

inline constexpr const char* NO_FILES_CHOSEN = "Choose one or more Excel files, or a folder, first.";
inline constexpr const char* NO_SPREADSHEETS =
    "No Excel, CSV or OpenDocument files (.xlsx .xls .xlsm .ods .csv) were found in what you chose.";
inline constexpr const char* TOO_MANY_BYTES = "The files are too many to read at once. Import them in smaller groups.";
// "This file is larger than 30 MB and was not read."
std::string too_large_message();
// "{count} more spreadsheet file(s) were passed over: one upload reads at
// most 3000. Import them in another upload." (the form of the sentence, for
// its translations, is PASSED_OVER_FORM with the count as {count}).
inline constexpr const char* PASSED_OVER_FORM =
    "{count} more spreadsheet file(s) were passed over: one upload reads at most 3000. Import them in another upload.";
std::string passed_over_message(int64_t count);
// Why an import saved nothing when its backup failed, {reason} saying why.
inline constexpr const char* BACKUP_FAILED_FORM =
    "The backup before importing could not be made, so nothing was imported: {reason}";

// One file of the form as the browser sent it: its name (possibly with the
// folders of a chosen folder, with either slash) and where its bytes wait.
struct UploadEntry {
    std::string filename;
    std::filesystem::path path;
};

// One file taken for reading.
struct UploadFile {
    std::string name;     // the last part of the browser's name
    std::string data;     // the bytes; empty when `problem` is set
    std::string problem;  // too large, or past the upload's total: the file is not read
};

struct UploadCounts {
    int64_t read = 0;         // files taken (including those too large to read)
    int64_t ignored = 0;      // lock files, hidden files and files that are no spreadsheet
    int64_t passed_over = 0;  // spreadsheets after the first MAX_FILES, not read
    uint64_t bytes = 0;       // the running total of bytes read
};

// A sentence form in the reader's language with its {places} filled from the
// values (the pages' translate_format); the import notes are made through it.
using Say =
    std::function<std::string(const std::string& form, const std::vector<std::pair<std::string, std::string>>& values)>;
// The note on what an import passed over: the sheets with no items (the
// first 12 named, each clipped) and `duplicates` already saved, said by
// `duplicates_form` ("{count} already saved (same invoice number) skipped");
// "" when there are none.
std::string skipped_note(const std::vector<std::string>& empty, int64_t duplicates, const char* duplicates_form,
                         const Say& say);

// The last part of a path, back slashes counting as slashes.
std::string base_name(std::string_view filename);

// Hands each of the first MAX_FILES taken files to `each` in order, and
// counts the taken files after them as passed over. An entry without a name
// is not a file and does not count. A name that begins with "~$" (an office
// lock file) or "." is ignored; so is a file whose name has none of
// EXTENSIONS and whose bytes are no spreadsheet. A file that cannot be
// opened counts as empty.
UploadCounts read_upload(const std::vector<UploadEntry>& entries, const std::function<void(UploadFile&)>& each);

}  // namespace vl::workbooks
