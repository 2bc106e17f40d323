// A report of the books as a file: a printable PDF drawn with the PDF kit and
// an xlsx workbook. Both carry the company's name and contact lines at the
// top, its watermark text and page numbers. Amounts are shown in the Indian
// grouping (12,34,567.50).
//
// Report record in, bytes out: nothing is written to the Bills folder here
// (the screens hand the PDF to the PDF answer and send the workbook as a
// download). The company comes as its printed record (records/company).
// Each call builds its own document; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "accounting/reports/reports.h"
#include "records/company/company.h"

namespace vl::accounting::acc_export {

// Under the company name, each only when not empty: the address (its runs of
// white space made one blank); the phone and the e-mail joined by " · ";
// "GSTIN: " and the GSTIN.
std::vector<std::string> header_lines(const records::Company& company);

// The report as PDF bytes: A4 landscape when it has more than 6 columns or
// is two-sided, else portrait. Throws std::runtime_error when drawing fails.
std::string to_pdf(const Report& report, const records::Company& company);

// The account of one ledger as PDF bytes, the same document to_pdf makes of
// the whole ledger report, made with the account's rows read a few hundred at
// a time and each page drawn and let go as soon as it is full: for a ledger
// of tens of thousands of lines. Reads the account from its first row on.
std::string ledger_pdf(LedgerAccount& account, const records::Company& company);

// The report as the bytes of an xlsx workbook of one sheet. Throws
// std::runtime_error when the workbook cannot be written.
std::string to_xlsx(const Report& report, const records::Company& company);

// The sheet name of a report title: the first 31 characters, each "/" made
// "-", each ":" removed, and the characters workbooks refuse in sheet names
// (\ * ? [ ]) made "-". Never empty.
std::string sheet_name(const std::string& title);

}  // namespace vl::accounting::acc_export
