// The plain business document: the company name, a title, a table of detail
// rows, an optional item table, the currency and notes. Quotations, payment
// receipts, the older single-item purchase bill and the monthly expense
// report print in it:
//
//     std::vector<pdf::BusinessItem> items;
//     for (const QuotationLine& l : q.lines) items.push_back({l.description, Number(l.quantity), ...});
//     std::string bytes = pdf::build_business_document_pdf(
//         "Quotation", &company, {{"Quotation No.", q.quote_no}, {"Date", q.quote_date}, ...},
//         items, q.currency, q.notes);
//
// A4 with 10 mm margins, the kit's normal styles, flowing over as many pages
// as it needs (the item table's header repeats); drawn through the kit's
// document build, so the company's watermark and the signing records apply.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/money/money.h"
#include "records/company/company.h"

namespace vl::pdf {

// A detail row's value: text as given, or a number (printed as it reads,
// 2.5 as "2.5"). An empty text and the number 0 print as "-"; the text "0"
// prints as itself.
struct DetailValue {
    std::string text;
    bool zero = false;
    DetailValue(std::string s) : text(std::move(s)) {}
    DetailValue(const char* s) : text(s ? s : "") {}
    DetailValue(int v) : DetailValue(static_cast<long long>(v)) {}
    DetailValue(long v) : DetailValue(static_cast<long long>(v)) {}
    DetailValue(long long v);
    DetailValue(double v);
};
using BusinessDetails = std::vector<std::pair<std::string, DetailValue>>;

struct BusinessItem {
    std::string description;
    Number quantity;  // empty counts as 0
    std::string unit;
    Number rate;      // per unit, before GST; empty counts as 0
    Number gst_rate;  // percent; empty counts as 0
};

// The document's PDF bytes. `company` may be null (no name, no watermark).
// Line totals are quantity x rate x (1 + GST rate / 100), worked in decimal
// and rounded half-up to paise. Throws std::invalid_argument for a number
// given as text that is not a number, std::runtime_error when drawing fails.
// Writes no file. Thread-safe.
std::string build_business_document_pdf(const std::string& title, const records::Company* company,
                                        const BusinessDetails& details, const std::vector<BusinessItem>& items = {},
                                        const std::string& currency = "", const std::string& notes = "");

}  // namespace vl::pdf
