// Pending uploads: an import runs over several requests (upload, column
// choice, preview, confirm) and may go on in a background job, so the
// uploaded file and what is known about it wait on disk between the steps.
//
// The imports folder is `imports` in the data folder. It holds uploads
// (32 random lower-case hex digits + ".upload", the bytes as they came) and
// states (the token, 32 other random hex digits, + ".json": the pending
// upload as UTF-8 JSON). Every time the folder is asked for, files changed
// more than a day ago are deleted, except those a running job holds
// (HeldFile). The routes keep the token of the person's current upload in
// the session key `import_token`; loading a state checks it there, so one
// person's token never opens another's upload. A person keeps one
// unconfirmed upload of each format: saving a new one removes their earlier
// ones of that format (uploads of up to 2 GB would otherwise pile up for a
// day).
//
// The pending upload (JSON object), as the steps fill it:
//   source, format ("tally" or "excel"), user_id (who uploaded it), file
//   (full path), filename (the browser's name without folders, at most 120
//   characters), size;
//   filekind (Tally: xml, xlsx, xls, ods, text, json, html, pdf);
//   kind, headers, sample, target_company (Excel lists);
//   mapping (field -> column index or null, after the column page);
//   the preview: report, notes, notes_count, file_errors, errors_count,
//   records, no_products, multi, total_new.
//
// The record stream of a pending upload goes to the Tally readers (when the
// Tally import has added them) or to the list reader (exchange/lists).
//
// Functions are thread-safe: request threads and job threads both use them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "exchange/records/records.h"

namespace vl::exchange {

namespace fs = std::filesystem;

// The imports folder of a data folder, made when missing, after the clean-up.
fs::path pending_folder(const fs::path& data_dir);

// Whether a token is exactly 32 lower-case hex digits.
bool token_ok(std::string_view token);

// Writes the state under `token`, or a new token when empty (replacing what
// was there, through a temporary file); gives the token. Throws
// std::filesystem::filesystem_error with the write's cause, so that a full
// disk answers the full-disk page.
std::string save_pending_file(const fs::path& data_dir, const nlohmann::json& payload, const std::string& token = {});
// Writes the state of a new upload under a new token and gives the token.
// Then every earlier state of the same person (`user_id`) and `format` is
// removed with its upload, except one whose upload a running job holds; a
// state that names no person or format removes nothing. Saves of new
// uploads take turns, so of two at once the later one is kept.
std::string save_new_upload(const fs::path& data_dir, const nlohmann::json& payload);
// The state, or none when the token is malformed, the file is missing or
// is not readable JSON (an expired upload). The session check is the
// caller's (exchange/routes).
std::optional<nlohmann::json> read_pending_file(const fs::path& data_dir, const std::string& token);
// Removes the state file and, when a state is given, its upload; failures
// to remove are ignored.
void drop_pending_file(const fs::path& data_dir, const std::string& token, const nlohmann::json* pending);

struct SavedUpload {
    std::string name;  // the browser's file name without folders, at most 120 characters
    fs::path path;
    uint64_t size = 0;
};
// Moves (or, across file systems, copies in 1 MiB pieces) an uploaded file
// that the web framework already streamed to disk into the imports folder.
// Throws ImportError "Choose a file first." without a file or name, and
// "The file is larger than 2 GB. Split it into smaller files." past
// MAX_UPLOAD, and std::filesystem::filesystem_error with its cause when the
// copy fails (a full disk); a partial copy is deleted on any failure.
SavedUpload save_upload(const fs::path& data_dir, const fs::path& source, std::string_view browser_name,
                        uint64_t max_size = MAX_UPLOAD);

// A file a running job reads: the clean-up leaves it while held.
class HeldFile {
public:
    explicit HeldFile(fs::path file);
    ~HeldFile();
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

private:
    fs::path file_;
};

// The readers of Tally files, which the Tally import adds when it
// registers. `xml` streams a Tally XML file from disk; `tables` reads a
// Tally report saved as Excel, CSV, JSON, HTML or PDF from disk (the upload's
// name beside it, and the kind it was sniffed as).
struct TallyReaders {
    std::function<void(const fs::path& file, uint64_t size, const Progress&, const IsCancelled&, const RecordSink&)>
        xml;
    std::function<void(const fs::path& file, uint64_t size, const std::string& filename, const std::string& kind,
                       const RecordSink&)>
        tables;
};
void set_tally_readers(TallyReaders readers);
// Whether Tally files can be read (the readers were added).
bool tally_readers_present();

// The text a pending upload holds under `key`; empty when it is missing or
// not text.
std::string text_of(const nlohmann::json& pending, const char* key);

// The record stream of a pending upload: Tally uploads through the Tally
// readers (labels and empty HSN codes put in; each record handed on as it is
// read, the cancel checked every 250 records of a report's tables), Excel
// uploads through a Table and the stored column map with the list's kind (the
// cancel checked and the progress told every 250 rows). Throws ImportError
// and Cancelled.
void pending_records(const nlohmann::json& pending, const Progress& progress, const IsCancelled& cancelled,
              const RecordSink& sink);

}  // namespace vl::exchange
