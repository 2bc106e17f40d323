// What each kept sum reads of the tables it is worked out from, named once.
// The triggers that drop a kept row (core/schema/kept_*.cpp) are built from
// these lists, and the readers' tests hold the readers' statements to them:
// a reader that starts reading one more column adds it here, and the
// triggers then fire on it.
#pragma once

#include <string_view>

namespace vl::kept {

// Any column of the row: the working-out reads the row through code that
// may look at any of them, so every update drops what is kept.
inline constexpr std::string_view kWholeRow = "*";

// One table a kept sum is worked out from.
struct Source {
    std::string_view table;
    // The columns whose values go into what is kept, comma separated, or
    // kWholeRow; an update that names one of them drops the kept row.
    // Empty: nothing of the table is kept.
    std::string_view kept;
    // Columns the same statements read that never go into the kept row:
    // names shown beside the kept figures, the order rows are read in.
    std::string_view passing = {};
};

// Calls `f` with each column name of `list` (comma separated, blanks
// around names ignored).
template <class F>
constexpr void each_column(std::string_view list, F f) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        std::string_view name = list.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        f(name);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
}

// Whether `column` is one of `list`.
constexpr bool lists(std::string_view list, std::string_view column) {
    bool found = false;
    each_column(list, [&](std::string_view name) { found = found || name == column; });
    return found;
}

// Whether an update of `column` may change what `s` keeps.
constexpr bool keeps(const Source& s, std::string_view column) { return s.kept == kWholeRow || lists(s.kept, column); }

// A kind of bill summed by month: its table, the column its month is read
// from, and its rows with the column naming their bill (no rows table for
// bills of a single line).
struct MonthBills {
    Source bills;
    std::string_view date;
    Source rows = {};
    std::string_view bill_id = {};
};

// The GST summary's months (gst_month_sums, gst/summary): each side's taxes
// and the bills left out, read from the bills of the month.
namespace gst {
inline constexpr MonthBills kInvoices{
    {"invoices", "id, company_id, invoice_no, invoice_date, status, currency, exchange_rate",
     "invoice_type, bill_to_name, bill_to_gst"},
    "invoice_date",
    {"invoice_items", "invoice_id, taxable_value, cgst_amount, sgst_amount, igst_amount", "id"},
    "invoice_id"};
inline constexpr MonthBills kSalesBills{
    {"sales_bills",
     "id, company_id, bill_no, bill_date, status, currency, grand_total, quantity, unit_price, other_charges, "
     "taxes_json",
     "bill_to_gst, customer_id"},
    "bill_date",
    {"sales_bill_items", "bill_id, taxable, cgst, sgst, igst", "id"},
    "bill_id"};
inline constexpr MonthBills kPurchaseEntries{
    {"purchase_entries", "id, company_id, purchase_no, purchase_date, currency", "entry_no, supplier_id"},
    "purchase_date",
    {"purchase_entry_items", "purchase_id, taxable, cgst, sgst, igst", "id"},
    "purchase_id"};
inline constexpr MonthBills kPurchaseBills{
    {"purchase_bills",
     "id, company_id, bill_no, bill_date, status, currency, quantity, unit_price, other_charges, "
     "taxes_json",
     "supplier_id, supplier_name, supplier_gst"},
    "bill_date"};
inline constexpr MonthBills kBills[] = {kInvoices, kSalesBills, kPurchaseEntries, kPurchaseBills};
// The parties' names are read with the bills of a page, never kept.
inline constexpr Source kCustomers{"customers", "", "id, name, gst"};
inline constexpr Source kSuppliers{"suppliers", "", "id, name, gst"};
}  // namespace gst

// The business report's months (report_month_sums, documents/reports): the
// invoices and sales bills of a month with their goods rows, whole.
namespace report {
inline constexpr MonthBills kBills[] = {
    {{"invoices", kWholeRow}, "invoice_date", {"invoice_items", kWholeRow}, "invoice_id"},
    {{"sales_bills", kWholeRow}, "bill_date", {"sales_bill_items", kWholeRow}, "bill_id"},
};
}  // namespace report

// What export tracking works out of each invoice (export_states,
// exports/export_states): the invoice with its goods, what it received, its
// papers, and its company's realisation period.
namespace export_states {
inline constexpr Source kInvoices{"invoices", kWholeRow};
inline constexpr Source kInvoiceItems{"invoice_items", kWholeRow};
inline constexpr Source kPayments{"customer_payments", kWholeRow};
inline constexpr Source kRealizations{"export_realizations", kWholeRow};
inline constexpr Source kDocuments{"export_documents", kWholeRow};
inline constexpr Source kCompanies{"companies", "realization_months"};
}  // namespace export_states

// The payment state of each invoice and sales bill (bill_pay_states,
// documents/pay_states), past what the books hold of it.
namespace pay_states {
inline constexpr Source kInvoices{"invoices", kWholeRow};
inline constexpr Source kInvoiceItems{"invoice_items", kWholeRow};
inline constexpr Source kSalesBills{"sales_bills", kWholeRow};
inline constexpr Source kSalesBillItems{"sales_bill_items", kWholeRow};
inline constexpr Source kPayments{"customer_payments", kWholeRow};
inline constexpr Source kRealizations{"export_realizations", kWholeRow};
// The party's name and phone go with the pending list's rows.
inline constexpr Source kCustomers{"customers", "id, company_id, name, phone"};
}  // namespace pay_states

// A customer's risk figures (customer_risk_sums, exports/risk): its bills,
// their payments and realisations, past their payment states.
namespace risk {
inline constexpr Source kInvoices{"invoices", kWholeRow};
inline constexpr Source kSalesBills{"sales_bills", kWholeRow};
inline constexpr Source kPayments{"customer_payments", kWholeRow};
inline constexpr Source kRealizations{"export_realizations", kWholeRow};
inline constexpr Source kCustomers{"customers", "id, company_id"};
}  // namespace risk

}  // namespace vl::kept
