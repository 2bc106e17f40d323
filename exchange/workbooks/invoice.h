// An invoice as read from a user's own workbook, before it is checked and
// saved: what the sheet says, field by field, with every gap left empty.
// Texts are UTF-8; amounts are the doubles the sheet stored.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vl::workbooks {

// One goods line as read.
struct ItemRow {
    std::string name;  // at most 300 characters
    std::string hsn;   // digits only, at most 8
    std::optional<double> quantity;
    std::string unit;  // at most 20 characters
    std::optional<double> rate;
    std::optional<double> amount;  // the amount the sheet states
    std::optional<double> gst_rate;
    double discount_percent = 0;
    std::optional<double> discount_amount;  // only from a discount column holding an amount
    bool no_description = false;            // named "Goods" for want of a description
};

// A charge row under the items: discount, freight, insurance, round, other.
struct Charge {
    std::string label;  // at most 60 characters
    std::string kind;
    double amount = 0;  // a "less" discount is negative; 0 when only a percent was given
    std::optional<double> percent;
};

// The totals a sheet states: grand, cgst, sgst, igst, tax.
using StatedTotals = std::map<std::string, double>;

struct InvoiceRecord {
    std::string number, date, party, gstin, address, state, country, currency;
    std::vector<ItemRow> items;
    std::vector<Charge> charges;
    StatedTotals sheet_totals;
    std::vector<std::string> problems;
    std::string hint;  // a sheet without an items table, or a failed one

    // Form-like sheets only.
    std::string consignee_name, consignee_address, consignee_country;
    std::string buyer_name, buyer_address, buyer_country;
    bool buyer_same = false;
    std::string buyer_box, consignee_box;
    std::string exporter_name, exporter_address, iec;
    std::string ship_to, ship_name, ship_address, ship_country;
    std::string order_no, order_date;
    std::string country_origin, country_destination, pre_carriage, place_of_receipt, vessel, port_of_loading,
        port_of_discharge, place_of_delivery, terms, other_reference, payment_terms;
    bool export_layout = false;
    std::string marks, packages, notes;
    std::optional<double> net_wt, gross_wt;
    std::string words;
    std::optional<double> words_total;
};

}  // namespace vl::workbooks
