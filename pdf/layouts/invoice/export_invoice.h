// The two A4 documents of an export invoice: the invoice itself, with its
// labels in English, Tamil or Hindi, and its packing list. Both stand on the
// kit's compact styles and are fitted to one page for up to 15 goods or
// packing rows (the filler row under the table grows so the declaration box
// ends at the page foot); longer ones flow over pages at full size.
//
// Builders return the PDF bytes and write nothing; every drawn attempt is
// reported to the request's render records by the kit. Thread-safe: each
// build owns its styles.
#pragma once

#include <string>
#include <vector>

#include "pdf/kit.h"
#include "pdf/layouts/records/bill_records.h"
#include "records/invoices/invoice.h"

namespace vl::pdf {

// The sentence refusing a language whose script has no font on this
// computer ("ta": Noto Sans Tamil, "hi": Noto Sans Devanagari); empty when the
// language can be printed (English always can).
std::string language_font_refusal(const std::string& language);

// The export invoice of the record, its goods lines and packing lines.
// `company` is the companies row; `print` what the page adds (transport and
// export lines, e-invoice block); `symbol` the currency's symbol as Config
// lists it (such as "$" or "EUR " with its space); `language` "en", "ta" or
// "hi"; `translations` that language's table of page texts (English text ->
// translation; may be empty: English labels print). Each goods line's Amount
// is the line's amount as the Sub total adds it up (InvoiceLine::amount), so
// the column sums to the Sub total. Throws UserError with
// language_font_refusal's sentence for Tamil or Hindi without its font,
// before drawing anything. `logo_path` is not drawn.
std::string build_invoice_pdf(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                              const std::string& symbol, const std::string& logo_path = "",
                              const std::string& language = "en", const Labels& translations = {});

// The packing list, always in English.
std::string build_packing_pdf(const records::Company& company, const records::Invoice& inv, const std::string& logo_path = "");

// One build of each with a filler row of `filler` points and the given
// styles, as fit_one_page tries them (for tests and benchmarks).
BuildResult build_invoice_once(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                               const std::string& symbol, const std::string& language,
                               const Labels& translations, double filler, const StyleSet& styles);
BuildResult build_packing_once(const records::Company& company, const records::Invoice& inv, double filler,
                               const StyleSet& styles);

}  // namespace vl::pdf
