// Old invoices from the users' own workbooks, reviewed and saved: the data
// page's upload of many files or a whole folder, the review page where each
// invoice found can be corrected or skipped, and the import that saves the
// chosen ones in one undoable batch (backup first).
//
//   POST /data/import/invoices          import_invoices_upload  (files, action)
//   GET  /data/import/invoices/review   import_invoices_review  (token)
//   POST /data/import/invoices/review   import_invoices_review  (token, c<i>_..., action)
//
// Export invoices go to the export invoices with their packing lines
// (records/invoices), domestic ones to the sales bills through the record
// importer (exchange/importer); customers and items they name that the
// company lacks are made first. Everything saved carries the import source
// SOURCE_TAG. An invoice number an earlier workbook import saved is updated
// from the file when it is read as an export invoice again (a sales bill of
// that number moves to the export invoices); the batch keeps what it
// replaces, so "Undo last import" puts it back.
//
// Tables written: invoices, invoice_items, packing_lines, sales_bills,
// sales_bill_items, customers, products, stock_movements, import_batches,
// import_rows and the batch's kept copies.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "exchange/workbooks/invoice.h"
#include "exchange/workbooks/upload/upload.h"

namespace vl::web {
class App;
}

namespace vl::workbooks {

// The shipping fields the review page edits, in order.
inline constexpr const char* SHIP_FIELDS[] = {"terms",       "country_origin",    "country_destination",
                                              "place_of_receipt", "vessel",     "port_of_loading",
                                              "port_of_discharge", "place_of_delivery", "other_reference",
                                              "order_no"};

// One invoice found in an upload, as the review page shows it.
struct Candidate {
    InvoiceRecord inv;
    bool skip = false;
    std::optional<bool> skip_default;
    // ("invoice" or "bill", row id): the row an earlier workbook import
    // saved under the same number.
    std::optional<std::pair<std::string, int64_t>> reimport;
    std::string source_file;
};

nlohmann::json candidate_json(const Candidate& c);
Candidate candidate_from_json(const nlohmann::json& j);

// "duplicate", "skipped" (has errors), "update" (re-import) or "ready".
std::string status_of(const Candidate& c);

// A form field's value, none when the field is absent.
using FormField = std::function<std::optional<std::string>(const std::string& name)>;
void apply_edits(std::vector<Candidate>& candidates, const FormField& form);

// Numbers already saved (trimmed and case-folded), and those an earlier
// workbook import saved, by table.
struct ImportedNumbers {
    std::map<std::string, int64_t> invoices, bills;
};
void check_all(std::vector<Candidate>& candidates, const std::string& own_gstin, const std::string& own_state,
               const std::set<std::string>& existing, const ImportedNumbers& imported);

// The closing note on skipped files and duplicates (empty when none).
std::string skipped_note(const std::vector<Candidate>& candidates, int64_t extra_dupes, const Say& say);

// The number with Indian digit grouping and `places` decimals (an exact
// binary tie to the even digit); with 3 places trailing zeros are dropped.
std::string indian(double value, int places = 2);

// The payment terms a saved invoice gets: the file's ("D.A." read as
// "D.A"), else the company's default, else "D.A".
std::string payment_terms_for(const std::string& company_default, const InvoiceRecord& inv);

void register_invoice_import_routes(web::App& app);

}  // namespace vl::workbooks
