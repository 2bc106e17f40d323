// The entry to the invoice workbook reader: one uploaded file in, the
// invoices found in it out (one per invoice sheet, one per number of a plain
// invoice table, packing-list sheets attached to their invoice, a failed
// record for a file or sheet that cannot be read), and the check that
// recalculates an invoice the way the program prices a bill of its own and
// compares it with what the sheet states.
//
// Rounding: the sheet's doubles are rounded to two places with exact ties of
// the double going to the even neighbour (rounding::binary); each line's
// taxable value and taxes by the document rule (gst_line_totals); the
// invoice total is added up exactly in decimal and rounded to a whole unit
// half-up, and its round-off half-up to paise.
//
// Nothing is saved; pure and thread-safe.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/workbooks/invoice.h"
#include "exchange/workbooks/tables.h"

namespace vl::workbooks {

inline constexpr const char* NOT_A_WORKBOOK =
    "This file could not be opened as an Excel workbook. It may be damaged or protected with a password.";
inline constexpr const char* NO_INVOICE_SHEET =
    "No invoice sheet was found in this workbook (a sheet with INVOICE and an items table).";
inline constexpr const char* NO_TABLE_ROWS = "No invoice rows were found in this table.";

// Never empty; never throws for a person's file.
std::vector<InvoiceRecord> parse_invoice_workbook(const std::string& file_name, std::string_view data,
                                                  const std::string& own_gstin = "");
InvoiceRecord failed_record(const std::string& file_name, const std::string& sheet, const std::string& message);

bool looks_like_packing(const std::string& title, const Grid& g);
bool looks_like_invoice(const std::string& title, const Grid& g);

// Whether a bill with this number is already saved.
using DuplicateTest = std::function<bool(const std::string& number)>;
InvoiceRecord& validate(InvoiceRecord& rec, const std::string& own_gstin, const std::string& own_state,
                        const DuplicateTest& duplicate = {});

// freight, insurance, discount, other, round, discount_percent; 2 places.
std::map<std::string, double> charge_summary(const std::vector<Charge>& charges);
double nearest_rate(double percent);
bool is_india(std::string_view country);

}  // namespace vl::workbooks
