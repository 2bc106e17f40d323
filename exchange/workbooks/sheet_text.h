// What a form-like invoice sheet's cells are searched for: the rows that
// end the items (footer) or state totals and taxes, the currency codes, the
// percent of a discount label, the party box's lines (GST words, state,
// country, "M/s."), the total weights, the "amount in words" label, the
// invoice number written inside a cell, the exporter's IEC and the dates
// inside an order reference. Shared by the invoice sheet, the plain tables
// and the packing lists.
//
// Texts marked "normalised" are `norm` (cells.h) forms; a party box line is
// a `text` form (trimmed, one space between words, no line breaks). Each
// scan takes time in step with its text (exchange/workbooks/scan.h).
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::workbooks {

// A row that begins the footer ("Declaration", "Bank", "E & O E"), normalised.
bool is_footer(std::string_view n);
// A total row ("Sub-total", "Grand Total", "Add") or a tax row, normalised.
bool is_total_row(std::string_view n);
// A row whose label names a tax head: CGST, SGST, IGST, UTGST or cess, with
// or without "Add" or "Less", a rate or "Output" before it ("Add: CGST 9%",
// "Less IGST", "Cess @ 1%"), normalised. Such a row states tax; it is never
// goods.
bool is_tax_row(std::string_view n);
// What a label says after the tax head it begins with (a tax head as above,
// or GST; "Add", "Less", a rate or "Output" may stand before it), normalised:
// "cgst on freight 9%" gives "on freight 9%". None when the label does not
// begin with a tax head.
std::optional<std::string> after_tax_head(std::string_view n);

// The first currency code standing as a word in upper-cased text, or empty.
std::string first_currency_code(std::string_view upper);
// The number written before a "%" ("Less: Discount 5 %" gives 5).
std::optional<double> percent_in(std::string_view s);
// The first run of digits, with its fraction.
std::optional<double> first_number_in(std::string_view s);
// Whether the text holds two ASCII letters in a row.
bool has_two_letters(std::string_view s);

// A party box line without its words "GST", "GSTIN", "GST No." and "GST UIN".
std::string without_gst_words(std::string_view line);
// The value of a line "State: ...", "State Name ..." or "Place of Supply ...".
std::optional<std::string> state_line_value(std::string_view line);
// A state value without the state code written after it ("Tamil Nadu, Code:
// 33" gives "Tamil Nadu"); may come back empty.
std::string state_without_code(std::string_view value);
// The value of a line "Country: ..." or "Country - ...".
std::optional<std::string> country_line_value(std::string_view line);
// A line without a leading "M/s", "M/s.", "Messrs" or "Messrs.".
std::string without_honorific(std::string_view line);
// A line beginning "Declaration", "We declare" or "Each <word> <digit>".
bool is_footer_note(std::string_view s);

// The figure of "Total Net Wt: 1,000" (`kind` "net") or "Total Gross
// Weight = 1,080.5" (`kind` "gross"), as written (thousands commas kept).
std::optional<std::string> total_weight_in(std::string_view s, std::string_view kind);
// The text with "Amount chargeable ... words" and "(Amount in words)" each
// made one space.
std::string without_words_label(std::string_view s);
// Every number written after "Invoice No", "Inv. #", "Bill Number" in a
// cell, in order.
std::vector<std::string> inline_numbers(std::string_view s);
// The digits of an exporter's IEC ("IEC No: 0412345678"), or none.
std::optional<std::string> iec_in(std::string_view line);
// An order reference without the dates written in it ("PO 45 dt 12-03-2026").
std::string without_date_pieces(std::string_view s);

}  // namespace vl::workbooks
