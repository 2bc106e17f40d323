// The GST block printed at the top right of a bill PDF: the IRN with its
// acknowledgement and signed QR code, and the e-way bill's number, date and
// validity, read from the bill's gst_documents row.
//
// The layouts take the block as a function of the content width
// (pdf::EInvoiceBlock); `block_for` makes that function for one bill.
// Reads through the caller's connection; builds flowables for one PDF build
// on one thread.
#pragma once

#include <string>

#include "core/db/db.h"
#include "gst/documents/gst_doc_store.h"
#include "pdf/kit.h"
#include "pdf/layouts/records/bill_records.h"

namespace vl::gst {

// The block's elements for a bill row of `invoices` or `sales_bills` (the kind
// is "invoice" when the row has an invoice_no column). Empty without a
// connection (a PDF made away from a request), without a row, for a row
// without a gst_details column (not such a bill), without a gst_documents
// row, or when nothing is to be printed: the IRN only while active, the e-way
// bill unless cancelled. `width` is the page's content width; `font` and
// `bold` the kit's regular and bold fonts. Never throws for missing data.
layout::Story pdf_block(Db* db, const Row* bill_row, double width, const pdf::FontName& font = pdf::pdf_font(),
                        const pdf::FontName& bold = pdf::pdf_font_bold());

// The same elements from a row already read (nothing for no row).
layout::Story pdf_block(const GstDocument* doc, double width, const pdf::FontName& font = pdf::pdf_font(),
                        const pdf::FontName& bold = pdf::pdf_font_bold());

// The layouts' block function for one bill: its gst_documents row is read
// once, now, and every build of the PDF draws the block afresh from it. An
// empty function when the bill has nothing to print.
pdf::EInvoiceBlock block_for(Db& db, const Row& bill_row);
// The same for the bill of that kind ("invoice" or "sales_bill") and id.
pdf::EInvoiceBlock block_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

}  // namespace vl::gst
