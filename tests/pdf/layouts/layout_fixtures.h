// The company, bills and goods lines the layout tests print.
#pragma once

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "pdf/kit.h"
#include "pdf/layouts/records/bill_records.h"
#include "records/company/company_store.h"
#include "tests/support/rows.h"

namespace vl::test {

// Starts from a full set of defaults, lets `extra` override them by key, and has company::from_row
// build the record from the resulting row. So {"invoice_comments", "Cheques to the firm."}
// replaces the default sentence, while {"slogan", "Weavers since 1952"} adds a column the defaults
// lack.
inline records::Company layout_company(std::vector<std::pair<std::string, Value>> extra = {}) {
    std::vector<std::pair<std::string, Value>> kv = {{"id", 1},
                                                     {"company_name", "Kaveri Export House"},
                                                     {"owner_name", "Meena Raman"},
                                                     {"address", "12 Anna Salai\nTeynampet"},
                                                     {"location", "Chennai 600018"},
                                                     {"phone", "+91 44 2434 1200"},
                                                     {"email", "accounts@kaveri.example"},
                                                     {"gst", "33ABCDE1234F1Z5"},
                                                     {"pan", "ABCDE1234F"},
                                                     {"gst_state", "Tamil Nadu"},
                                                     {"bank_name", "Indian Bank"},
                                                     {"bank_account_name", "Kaveri Export House"},
                                                     {"bank_account_no", "6012345678"},
                                                     {"bank_ifsc_swift", "IDIB000T015"},
                                                     {"bank_branch", "Teynampet"},
                                                     {"theme", "jade"},
                                                     {"watermark_on", 1},
                                                     {"watermark_text", ""},
                                                     {"invoice_comments", "Total payment due in 30 days."}};
    // Entries apply in order against the list as it stands, so when `extra` names a key twice the
    // later value wins and the row still holds that key once.
    for (auto& e : extra) {
        bool replaced = false;
        // The comma keeps both assignments under the one `if`. Split by a semicolon, the flag
        // would be set for every key and new keys would never be appended.
        for (auto& k : kv)
            if (k.first == e.first) k.second = e.second, replaced = true;
        if (!replaced) kv.push_back(e);
    }
    return company::from_row(make_row(kv));
}

// Fills the header fields only; with_lines puts the goods and packing lines on it.
inline records::Invoice export_invoice() {
    records::Invoice inv;
    inv.id = 42;
    inv.company_id = 1;
    inv.customer_id = 7;
    inv.invoice_no = "KEH/2026-27/0142";
    inv.invoice_date = "14-12-2026";
    inv.currency = "USD";
    inv.unit_of_measure = "Kg";
    // Both parties are filled by position, so the empty strings hold the places of blank fields.
    // Dropping one would shift the values after it into the wrong fields.
    inv.bill_to = {"Harbor Trading LLC", "88 Pier Road", "UAE", "Dubai", "Dubai", "+971 4 555 0101", "",
                   "buy@harbor.example"};
    inv.ship_to = {"Harbor Trading LLC", "Warehouse 4, Jebel Ali", "UAE", "", "Dubai", "", "", ""};
    inv.other_reference = "PO 7781";
    inv.country_origin = "India";
    inv.country_destination = "UAE";
    inv.pre_carriage = "Road";
    inv.place_of_receipt = "Chennai";
    inv.terms = "FOB";
    inv.transport_mode = "Sea";
    inv.port_of_loading = "Chennai";
    inv.port_of_discharge = "Jebel Ali";
    inv.place_of_delivery = "Dubai";
    inv.payment_terms = "30 days";
    return inv;
}

// `n` goods lines of 10 x 100.00 with IGST 18 %.
inline std::vector<pdf::BillItem> igst_items(int n) {
    std::vector<pdf::BillItem> out;
    for (int i = 1; i <= n; ++i) {
        pdf::BillItem it;
        // Numbers start at 1001 and keep four digits up to 8999 lines, so no description is the
        // beginning of another and a text search finds just the one meant.
        it.description = "Cotton yarn lot " + std::to_string(1000 + i);
        it.hsn_code = "5205";
        it.unit = "Kg";
        it.quantity = 10;
        it.rate = 100;
        it.gst_rate = 18;
        // Written out, not computed: 10 x 100 = 1000, and 18 % of that is 180. A change to the
        // quantity, rate or tax rate above must be carried into both amounts.
        it.taxable = 1000;
        it.igst = 180;
        out.push_back(it);
    }
    return out;
}

// A goods record as an invoice's goods line.
inline records::InvoiceLine invoice_line(const pdf::BillItem& it) {
    records::InvoiceLine l;
    l.description = it.description;
    l.detail = it.detail;
    l.hsn_code = it.hsn_code;
    l.unit = it.unit;
    l.quantity = it.quantity;
    l.unit_price = Decimal::from_double(it.rate);
    l.discount_percent = it.discount_percent;
    l.gst_rate = it.gst_rate;
    // A missing taxable value stays missing here, whereas the sales bill overload below turns it
    // into 0. The explicit optional type gives both branches of the conditional a common type.
    l.taxable_value = it.taxable ? std::optional<Decimal>(Decimal::from_double(*it.taxable)) : std::nullopt;
    l.cgst_amount = Decimal::from_double(it.cgst);
    l.sgst_amount = Decimal::from_double(it.sgst);
    l.igst_amount = Decimal::from_double(it.igst);
    return l;
}

// The invoice with these goods lines and packing lines.
inline records::Invoice with_lines(records::Invoice inv, const std::vector<pdf::BillItem>& items,
                                   std::vector<records::PackingLine> packing = {}) {
    inv.lines.clear();
    for (const auto& it : items) inv.lines.push_back(invoice_line(it));
    // Replaced even when the argument is left out, so packing lines already on the invoice are
    // dropped.
    inv.packing = std::move(packing);
    return inv;
}

// A sales bill with these goods lines (a line without a taxable value
// stores 0).
inline records::SalesBill with_lines(records::SalesBill bill, const std::vector<pdf::BillItem>& items) {
    // The bill is taken by value, so clearing its lines leaves the caller's bill as it was.
    bill.lines.clear();
    for (const auto& it : items) {
        records::SalesBillLine l;
        l.description = it.description;
        l.detail = it.detail;
        l.hsn_code = it.hsn_code;
        l.unit = it.unit;
        l.quantity = it.quantity;
        l.rate = it.rate;
        l.discount_percent = it.discount_percent;
        l.gst_rate = it.gst_rate;
        l.taxable = Decimal::from_double(it.taxable.value_or(0));
        l.cgst = Decimal::from_double(it.cgst);
        l.sgst = Decimal::from_double(it.sgst);
        l.igst = Decimal::from_double(it.igst);
        bill.lines.push_back(std::move(l));
    }
    return bill;
}

// The PDF with its creation time blanked, to compare two builds.
inline std::string undated(std::string pdf) {
    // The key includes the opening bracket, so only the text between the brackets goes and
    // "/CreationDate ()" remains.
    const std::string key = "/CreationDate (";
    size_t at = pdf.find(key);
    if (at != std::string::npos) {
        size_t end = pdf.find(')', at);
        // With the key found at 100 and the closing bracket at 138, this removes 138 - 100 - 15 =
        // 23 characters from position 115. Later bytes move up, so offsets stored in the PDF no
        // longer match: use the result for comparing, not for opening.
        pdf.erase(at + key.size(), end - at - key.size());
    }
    return pdf;
}

// Expects a flat JSON object of strings. A missing file or a value of another type throws, which
// fails the calling test instead of giving it a partial table.
inline pdf::Labels translation_table(const std::string& language) {
    std::ifstream in(std::filesystem::path(VELDORA_SOURCE_DIR) / "translations" / (language + ".json"));
    nlohmann::json j = nlohmann::json::parse(in);
    pdf::Labels out;
    for (auto& [k, v] : j.items()) out[k] = v.get<std::string>();
    return out;
}

}  // namespace vl::test
