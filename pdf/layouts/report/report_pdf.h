// The reports dashboard PDF of the owner's business report: the sums per
// currency, the GST table by rate, the top customers and the top products.
// A4 with 10 mm margins in the kit's normal styles, flowing over pages (each
// table's header repeats); built plain, without watermark or signing record.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/money/decimal.h"

namespace vl::pdf {

// What the dashboard reads of the business report record. Amounts are in
// their own currency, never converted.
struct BusinessReport {
    std::string start, end;  // ISO dates
    std::string currency;    // the chart currency
    struct Document {
        std::string currency;
        Decimal total;
    };
    std::vector<Document> sales, purchases;
    // Currency code -> amount.
    std::map<std::string, Decimal> pending, profit, expenses;
    // Currency code -> sales less purchases less expenses.
    std::map<std::string, Decimal> net_profit;
    struct GstRow {
        Decimal rate;
        std::string currency;
        Decimal taxable, cgst, sgst, igst, input_cgst, input_sgst, input_igst;
    };
    std::vector<GstRow> gst;
    struct Customer {
        std::string name, currency;
        Decimal total;
    };
    std::vector<Customer> top_customers;  // at most 10, largest first
    struct Product {
        std::string name, unit, currency;
        Decimal quantity, sales;
    };
    std::vector<Product> top_products;  // at most 10
};

// The dashboard's PDF bytes. `currencies` maps a currency code to its symbol
// (CURRENCIES); a code without one prints no symbol. Throws
// std::runtime_error when drawing fails. Writes no file. Thread-safe.
std::string build_report_pdf(const BusinessReport& report, const std::string& company_name,
                             const std::map<std::string, std::string>& currencies);

// The CURRENCIES table as that mapping.
std::map<std::string, std::string> currency_symbols();

}  // namespace vl::pdf
