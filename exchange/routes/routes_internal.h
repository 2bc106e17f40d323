// Shared steps of the data screen's routes (exchange/routes only).
#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::exchange::routes {

using web::Json;
using web::Request;
using web::Response;

std::filesystem::path data_dir(Request& req);
std::string database_path(Request& req);

// A page script's request.
bool is_fetch(Request& req);
// A redirect, or {redirect} for a script.
Response go(Request& req, const std::string& url);
// An error flash and the data screen, or {error} with 400 for a script.
Response fail(Request& req, const std::string& sentence);

// Who may use the import routes: with no company open and the company
// list's Tally entry in the session, any signed-in person; otherwise the open
// company's owner or an accountant (403 for staff, the company list without
// an open company).
bool standalone_import(Request& req);
inline constexpr web::Access kImportAccess = web::OwnerLevel.or_when(standalone_import);
// No company is open (an import started from the company list).
bool standalone(Request& req);
// The open company, or the placeholder of id 0 owned by the signed-in person.
Row working_company(Request& req);
// The pending upload's chosen company when it is another one of the signed-in
// person's own companies, else the working company.
Row import_target(Request& req, const Json& pending);
// Within-request size limit.
uint64_t small_file(Request& req);

// The pending upload of a token held by this session, or none.
std::optional<Json> load_pending(Request& req, const std::string& token);
// Drops the state (and the upload when given) and the session's token when it is this one.
void drop_pending(Request& req, const std::string& token, const Json* pending);

// Checks an uploaded file within the request or in a job (answers with the
// preview or the job's progress page).
Response check_file(Request& req, const std::string& token, const Json& pending);

// A batch's summary line ("1 supplier, 12 customers", "2 new parties") in the
// reader's language, part by part.
std::string shown_summary(Request& req, const std::string& text);
// The outcome of an import in the reader's language: the import message
// ("Imported: 1 supplier, 2 customers. Skipped ...") or a company line
// ("Meena Exports (new company): 1 supplier. Skipped ..."). No entry of the
// tables can give its summary line, a list of parts: the sentence is
// translated with a stand-in for it, which the summary translated part by
// part then replaces. Any other text is translated as it stands.
std::string shown_outcome(Request& req, const std::string& text);

// The data screen with `extra` page values.
Response render_screen(Request& req, Json extra);

// The upload, column, preview and confirm routes (import_flow.cpp).
Response import_tally(Request& req);
Response import_excel(Request& req);
Response import_columns(Request& req);
Response import_excel_columns(Request& req);
Response import_preview(Request& req);
Response import_confirm(Request& req);

// The Tally import file of the open company's bills (tally_export_route.cpp).
Response export_to_tally(Request& req);
// The import templates and the Excel exports (excel_export_route.cpp).
Response import_template(Request& req);
Response export_to_excel(Request& req);

}  // namespace vl::exchange::routes
