// The fields of a domestic invoice as the invoice form posts them, for the
// tests that save invoices through the real program.
#pragma once

#include <httplib.h>

#include <string>

namespace vl::test {

// A domestic invoice of one goods row to `buyer`, dated 4 May 2026.
inline httplib::Params invoice_form(const std::string& buyer = "Meena Stores") {
    return {{"invoice_type", "domestic"}, {"invoice_no", ""},          {"invoice_date", "2026-05-04"},
            {"currency", "INR"},          {"exchange_rate", ""},       {"bill_to_name", buyer},
            {"bill_to_country", "India"}, {"bill_to_state", "Karnataka"}, {"bill_to_city", "Bengaluru"},
            {"bill_to_gst", "29ABCDE1234F1Z5"}, {"freight", "0"},      {"insurance", "0"},
            {"payment_terms", "D.A"},     {"item_desc", "Cotton Towel"}, {"item_qty", "10"},
            {"item_price", "100.00"},     {"item_hsn", "6302"},        {"item_unit", "pcs"},
            {"item_discount", "0"},       {"item_gst_rate", "18"},     {"item_product", ""},
            {"item_detail", ""},          {"item_uqc", ""}};
}

}  // namespace vl::test
