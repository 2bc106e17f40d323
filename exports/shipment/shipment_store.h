// The writes of the three shipment records and the stored document files.
//
// Tables written: export_benefits, export_costs, export_documents (each an
// insert or a replace of the invoice's row). Files: the data folder's
// export_documents/<company id>/<invoice id>/, one file per document at most,
// named "<document key>-<12 random hex digits><extension>". A stored name
// read back from the database is used only when it is a bare file name; the
// path it makes is resolved and must lie inside the invoice's folder.
//
// Row writes run inside the caller's vl::Transaction and never commit.
// File functions never touch the database. Thread-safe (no state).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/money/paise.h"

namespace vl::exports::shipment_store {

namespace fs = std::filesystem;

void save_benefits(Db& db, int64_t company_id, int64_t invoice_id, Money rodtep, Money drawback,
                   const std::string& status, const std::string& notes);
void save_costs(Db& db, int64_t company_id, int64_t invoice_id, const std::map<std::string, double>& values,
                const std::string& notes);

// One document's row: inserted or its tick replaced; the file names only
// when `file` is given (own name, stored name).
void save_document(Db& db, int64_t company_id, int64_t invoice_id, const std::string& key, bool done,
                   const std::optional<std::pair<std::string, std::string>>& file);
// Clears a document's file names, keeping its tick; answers the stored name
// it named (empty when none).
std::string clear_document_file(Db& db, int64_t company_id, int64_t invoice_id, const std::string& key);
// The stored name and own name of a document's file; none without a row or a file.
std::optional<std::pair<std::string, std::string>> document_file(Db& db, int64_t company_id, int64_t invoice_id,
                                                                 const std::string& key);

// --- files

// `docs_folder`: <data>/export_documents/<company id>/<invoice id>.
fs::path docs_folder(const fs::path& data_dir, int64_t company_id, int64_t invoice_id);
// The uploaded name's own name (after the last "/" or "\") and its extension
// from the last dot, lower case ("" when none, or when the name only begins
// with a dot).
std::pair<std::string, std::string> own_name_and_extension(std::string_view uploaded);
// Moves (or copies) the upload at `from` into the invoice's folder, made
// when missing, under a new name for `key` with `extension`; answers that
// name. The file is complete under its name when this returns; on failure
// nothing is left behind and the error is thrown.
std::string store_file(const fs::path& data_dir, int64_t company_id, int64_t invoice_id, const std::string& key,
                       const std::string& extension, const fs::path& from);
// The stored file of a stored name in the invoice's folder, only when the
// name is a bare file name, the file exists and its resolved path lies
// inside the resolved folder.
std::optional<fs::path> stored_path(const fs::path& data_dir, int64_t company_id, int64_t invoice_id,
                                    std::string_view stored_name);
// Deletes a stored file (as stored_path finds it); a failure is passed over.
void remove_file(const fs::path& data_dir, int64_t company_id, int64_t invoice_id, std::string_view stored_name);
// The content type by the stored name's extension.
std::string content_type(std::string_view stored_name);

}  // namespace vl::exports::shipment_store
