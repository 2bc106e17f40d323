// The one answer to every PDF request of the program.
//
//     web::Response invoice_pdf(web::Request& req) {
//         ...
//         std::string pdf = build_tax_invoice_pdf(...);
//         return pdf::pdf_response(req, std::move(pdf), "sales-invoice", "2026", inv.s("invoice_no"),
//                                  "Invoice-" + inv.s("invoice_no") + ".pdf");
//     }
//
// In order:
//   1. signing (pdf/answer/signing.h): a DscError answers {"error": sentence}
//      with 400 to a path request, else flashes it and goes back; a PDF that
//      automatic signing had to leave unsigned goes on with its sentence,
//      {"note": sentence} in a path answer, on pdf_opened.html, else flashed;
//   2. a request from another computer of the office network gets the PDF
//      itself, inline, and nothing is stored or opened here;
//   3. outside the desktop window (DESKTOP_MODE off) a request that does not
//      want the path gets the PDF as a file (an attachment when asked);
//   4. the PDF is stored in the Bills folder (bills_store.h); a failure answers
//      {"error": "The PDF could not be saved in the Bills folder: ..."} with
//      500 to a path request, and ends in the error page otherwise; a full
//      disk is thrown on to the full-disk answer (507, core/site/pipeline.h)
//      in both cases;
//   5. a path request gets {"path": stored file};
//   6. the desktop window's own navigation: the stored file opens in this
//      computer's PDF viewer and the window shows pdf_opened.html with a back
//      button, so the window never shows a PDF itself.
//
// Page buttons ask for the path (open=1 or an Accept of application/json) and
// open it through the desktop bridge themselves, so their page stays put.
//
// Seams, found in the application's services: site::RemotePdfClients (the
// office network; without it no request is remote), platform::Shell (the
// desktop that opens the viewer; without one the system's, tests provide a
// fake) and pdf::PdfSigner (signing.h).
//
// Thread-safety: called on request threads, any number at once.
#pragma once

#include <string>
#include <string_view>

#include "core/web/http.h"
#include "pdf/answer/bills_store.h"

namespace vl::pdf {

// The caller wants the stored file's path instead of the document: the query
// argument `open` is "1" or the Accept header contains "application/json".
// Callers also use it to choose between JSON and a page for their own failures.
bool wants_path(web::Request& req);

// The answer to a PDF request; see the top of this file. `year` is the
// document's year, `number` its number (both cleaned for the file name),
// `download_name` the file name offered when the PDF is sent (typed numbers in
// it are fine: it is encoded). `document_number` is the number sentences name
// the document by when the stored file's number has more to it (a copy's or
// a language's suffix); `number` when empty. Throws what storing throws when
// the request does not want the path.
web::Response pdf_response(web::Request& req, std::string pdf, std::string_view document_type, const YearArg& year,
                           std::string_view number, std::string_view download_name, bool as_attachment = false,
                           std::string_view document_number = {});

// The back button of the page shown after the window opened a PDF: the
// referring page of this program (path and query) when there is one other than
// the PDF address itself, else the dashboard; the label follows the
// referrer's path ("Back to invoice", "Back to reports", ... or "Back").
struct BackLink {
    std::string url;
    std::string label;
};
BackLink back_link(web::Request& req);

// The Content-Disposition value for a download name: `inline` or
// `attachment`, a plain ASCII `filename="..."` (characters outside letters,
// digits, space and . _ - ( ) , + become "_") and the exact name as
// `filename*=UTF-8''...`, percent-encoded. Path separators and control
// characters never pass; an empty name gives "document.pdf".
std::string content_disposition(std::string_view download_name, bool as_attachment);

// The sentence of a failed store for the path answer (the file-system
// error's reason and path, or the store's own sentence).
std::string store_failure_text(std::exception_ptr failure);

}  // namespace vl::pdf
