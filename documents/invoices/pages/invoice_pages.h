// What a company does with a saved invoice apart from editing it: the invoice
// list, the invoice page, the invoice and packing-list PDFs, sending the
// invoice by e-mail, the public packing-list page behind the invoice's
// secret link, cancelling and restoring, and deleting.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/db/db.h"
#include "records/invoices/invoice.h"

namespace vl::web {
class App;
class Request;
}  // namespace vl::web

namespace vl::invoices {

// Registers the routes and the Sales menu link "Invoices".
void register_invoice_pages(web::App& app);

// `_invoice_pdf_bytes`: the invoice PDF of a loaded invoice. A domestic
// invoice is drawn in the tax-invoice layout (copy "all": the three copies in
// one file; the language changes nothing); any other in the export layout in
// `language` ("en", "ta", "hi") with that language's page texts (the copy
// changes nothing). The company's logo is used when its file exists. Throws
// UserError for a language whose font is missing on this computer.
std::string invoice_pdf_bytes(web::Request& req, const Row& company, const records::Invoice& invoice,
                              const std::string& language, const std::string& copy);

// The invoice as the page templates read it: every column by its name, as
// the table keeps it (numbers as numbers, the rate null when none).
nlohmann::json invoice_json(const records::Invoice& invoice);

// The sentences of these pages.
inline constexpr const char* kBadLanguage = "Choose English or Tamil for the invoice.";
inline constexpr const char* kBadCopy = "Choose a valid invoice copy.";
inline constexpr const char* kNoBuyerEmail = "Add the buyer's e-mail address before sharing this invoice.";
inline constexpr const char* kCancelled = "Invoice cancelled.";
inline constexpr const char* kRestored = "Invoice restored.";
inline constexpr const char* kDeleted = "Invoice deleted.";
inline constexpr const char* kPdfFailed = "The invoice PDF could not be generated: ";

}  // namespace vl::invoices
