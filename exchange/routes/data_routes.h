// The data screen: where the owner of a company (or an accountant) imports
// Tally files and Excel or CSV lists, previews them, confirms, watches a
// background import, reads what an import created and undoes the last one.
// An import started from the company list with no company open
// (`import_standalone` in the session) is served here too; its companies
// become companies of their own.
//
//   GET  /data                               data_exchange
//   POST /data/import/tally                  import_tally           (file)
//   POST /data/import/excel                  import_excel           (kind, file, target_company)
//   GET  /data/import/columns                import_columns         (token)
//   POST /data/import/excel/columns          import_excel_columns   (token, col_<field>)
//   GET  /data/import/preview                import_preview         (token)
//   POST /data/import/confirm                import_confirm         (token, company...)
//   GET  /data/import/progress/<job_id>      import_progress
//   GET  /data/import/job/<job_id>           import_job_status      (JSON)
//   POST /data/import/job/<job_id>/cancel    import_job_cancel
//   GET  /data/import/job/<job_id>/done      import_job_done
//   GET  /data/import/summary                import_summary_page
//   GET  /data/import/summary/<int:batch_id> import_summary_batch
//   POST /data/import/undo                   import_undo
//
// A page script's request (header X-Requested-With: fetch) gets JSON: a
// redirect as {redirect}, a failure as {error} with status 400; a page gets
// a flashed sentence and a redirect.
//
// Hooks, in the uploads stage of the request chain so that they run before
// the form protection reads any body (only the office-network gate runs
// before them): the count of requests in progress that
// background imports give way to, then the larger body limits of the upload
// routes (2 GiB + 8 MiB for Tally files and lists, 700 MiB for invoice and
// challan workbooks), raised before the body is read; every other request
// keeps the application's limit.
//
// Issues that build on this engine (the Tally readers, the invoice and
// challan workbook imports) add their readers with set_tally_readers()
// (exchange/pending) and call the record importer (exchange/importer).
#pragma once

#include <cstdint>

#include "exchange/records/records.h"

namespace vl::web {
class App;
}

namespace vl::exchange {

// The size up to which an upload is checked and imported within its
// request; larger ones go to background jobs. A service of the application
// (tests lower it to watch jobs with small files).
struct ImportLimits {
    uint64_t small_file = SMALL_FILE;
};

void register_data_routes(web::App& app);

}  // namespace vl::exchange
