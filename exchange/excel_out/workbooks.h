// The Excel workbooks of the data screen: blank import templates (the list's
// columns, one example row and a "How to fill" sheet) and the exports of a
// company's customers, suppliers, items, sales, purchases and GST summary.
//
// Text is always written as a text cell, so a name such as "=1+1" stays a
// name in the person's spreadsheet program and never becomes a formula.
// Workbooks are made in a private scratch folder and handed back as bytes.
// Tables read: customers, suppliers, products, and the bills of
// exchange/excel_out/bills.h; the GST summary through the source its pages
// hand in. Nothing is written.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::exchange::excel_out {

// The import kinds with a template: customers, suppliers, items, sales,
// purchases.
bool template_kind(std::string_view kind);
// "ZUV-Import-Template-Sales-bills.xlsx".
std::string template_name(std::string_view kind);
// The template workbook of a template kind (std::invalid_argument for any
// other).
std::string template_workbook(std::string_view kind);

// customers, suppliers, items, sales, purchases, gst.
bool export_kind(std::string_view kind);
// "ZUV-Customers.xlsx", "ZUV-Sales-<start>-to-<end>.xlsx", ...
std::string export_name(std::string_view kind, const std::string& start, const std::string& end);
// The export workbook of the company (`id`, `company_name`) for the range
// (ISO dates; bills and GST only). An empty export still has its headings.
std::string export_excel(Db& db, const Row& company, std::string_view kind, const std::string& start,
                         const std::string& end);

// One bill of a month's GST summary, as the summary lists it (2 places).
struct GstBill {
    std::string date, number, party;
    Decimal taxable, cgst, sgst, igst;
};
struct GstMonth {
    std::vector<GstBill> sales, purchases;
};
// Where a month's GST summary comes from ("2026-04"). Its owner sits above
// the data exchange, so it hands its reader in when its pages register; until
// then the GST export refuses with std::runtime_error.
using GstMonthSource = std::function<GstMonth(Db& db, int64_t company_id, const std::string& month)>;
void set_gst_month_source(GstMonthSource source);

}  // namespace vl::exchange::excel_out
