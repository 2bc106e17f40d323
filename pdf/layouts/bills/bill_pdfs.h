// The PDFs of the domestic documents: the GST tax invoice as one copy or as
// the set of three copies joined in one file, the sales bill and the purchase
// entry (all three in the modern layout), and the landscape purchase register
// of a period (on the kit).
//
// Every builder returns the finished PDF bytes; signing, storing in the Bills
// folder and answering the request are the caller's. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pdf/layouts/modern/modern_layout.h"
#include "pdf/layouts/records/bill_records.h"
#include "records/invoices/invoice.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::pdf {

// The label printed after "TAX INVOICE · " for a copy: "original" (and any
// key not known), "duplicate", "triplicate".
std::string copy_label(const std::string& copy);

// One copy of a domestic tax invoice: the record with its goods lines, and
// what the page adds for printing.
std::string build_tax_invoice_pdf(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                                  const std::string& copy = "original", const std::string& logo_path = "");

// The original, duplicate and triplicate copies in that order in one PDF.
// The join is reported to the request's render records (record_merge) with the
// three copies, so a signature asked for the joined file goes where the
// original recorded its signatory gap.
std::string build_tax_invoice_set_pdf(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                                      const std::string& logo_path = "");

// A sales bill with its goods lines, and what the page adds for printing.
// `customer`: the customer's name and phone, or none.
std::string build_sales_bill_pdf(const records::Company& company, const records::SalesBill& bill,
                                 const BillPrint& print = {},
                                 const std::optional<CustomerFallback>& customer = std::nullopt,
                                 const std::string& logo_path = "");

// A purchase entry with its supplier.
std::string build_purchase_pdf(const records::Company& company, const PurchaseEntry& purchase, const std::vector<BillItem>& items,
                               const std::string& logo_path = "");

// The purchase register of the entries as given; `start` and `end` the
// period's ISO dates (empty ones print "start" and "today").
std::string build_purchase_register_pdf(const records::Company& company, const std::vector<RegisterEntry>& purchases,
                                        const std::string& start, const std::string& end,
                                        const std::string& logo_path = "");

// The goods lines as the modern layout's rows: an empty unit takes
// `default_unit`; a missing taxable value, or a zero one beside a non-zero
// quantity x rate and no tax at all, becomes quantity x rate x (1 - discount
// / 100), rounded to paise with halves to even.
std::vector<modern::LayoutRow> normalise_items(const std::vector<BillItem>& items,
                                               const std::string& default_unit = "");

// The INVOICE form's arguments of a tax invoice copy and of a sales bill
// (for tests: what the builders above hand to the modern layout).
modern::SalesInvoice tax_invoice_args(const records::Invoice& inv, const std::string& copy,
                                      const std::string& logo_path = "");
// An invoice's goods lines as the layouts' goods records.
std::vector<BillItem> bill_items(const records::Invoice& inv);
// A sales bill's goods lines likewise, their amounts as stored.
std::vector<BillItem> bill_items(const records::SalesBill& bill);
modern::SalesInvoice sales_bill_args(const records::SalesBill& bill, const std::optional<CustomerFallback>& customer,
                                     const std::string& logo_path = "");

// PDFs joined page by page, in order (qpdf). Throws std::runtime_error for
// bytes that are not a PDF.
std::string join_pdfs(const std::vector<std::string>& parts);

}  // namespace vl::pdf
