// The customer statement pages: the list of customers to choose from, one
// customer's statement, its PDF and its e-mail. Owner and accountants only.
#pragma once

#include <string>

#include "accounting/statements/statements.h"
#include "core/db/db.h"

namespace vl::web {
class App;
}

namespace vl::accounting::statements {

// `/statements`, `/customers/<int:cid>/statement`, `.../statement.pdf` and
// `.../statement/email`, with the Accounts menu link "Customer statements".
void register_statement_routes(web::App& app);

// The statement as an A4 PDF (letterhead, parties, summary, entries, closing
// line, page numbers, the company's watermark). Throws what drawing throws.
std::string build_statement_pdf(const Row& company, const Row& customer, const Statement& data,
                                const std::string& period_label);

// Whether `to` is an address the statement may be sent to.
bool valid_statement_address(const std::string& to);

}  // namespace vl::accounting::statements
