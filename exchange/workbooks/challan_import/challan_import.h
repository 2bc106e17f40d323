// The import of delivery challans from users' own workbooks: many files or a
// whole folder in one upload, read by the challan reader
// (exchange/workbooks/challans.h) and saved at once, without a review page,
// as one undoable import batch (exchange/batches): a database backup first,
// then the missing customers and items through the record importer
// (source tag "excel-invoice"), then each challan with its items through the
// challan store. Challans post nothing, so the books are not marked.
//
//   POST /data/import/challans   import_challans_upload   (files: many files or a folder)
//
// The open company's owner (or an accountant). The upload's limits and its
// reading one file at a time are those of the invoice workbook import
// (exchange/workbooks/upload/upload.h); the body limit is raised by the data
// screen's hook (exchange/routes).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "exchange/workbooks/challans.h"

namespace vl::web {
class App;
}

namespace vl::exchange::challan_import {

// The stored transport mode of a mode as written: Rail, Air, Ship or Road.
std::string challan_modes(std::string_view text);

// What one import did.
struct Outcome {
    int64_t saved = 0, made_customers = 0, made_items = 0, duplicates = 0;
    std::vector<std::string> empty;  // labels of records without lines
};

// What an upload would save: each record with lines and its challan number
// (the stem of its file, made unique, when it has none), in order; a number
// the company or an earlier record already uses (case ignored) makes a
// duplicate. Reads the company's challan numbers.
struct Plan {
    std::vector<std::pair<const workbooks::challans::Record*, std::string>> saving;
    int64_t duplicates = 0;
    std::vector<std::string> empty;  // labels of records without lines
};
Plan plan_challans(Db& db, int64_t company_id, const std::vector<workbooks::challans::Record>& records);

// Saves the records as challans of the company within the caller's open
// immediate transaction, as plan_challans numbers them then, listing every
// challan in the batch; throws on a database failure (the caller rolls back).
Outcome save_challans(Db& db, const Row& company, int64_t user_id, int64_t batch_id,
                      const std::vector<workbooks::challans::Record>& records);

// Registers the route.
void register_challan_import_route(web::App& app);

}  // namespace vl::exchange::challan_import
