// An invoice as read from a user's own workbook, before it is checked and
// saved: what the sheet says, field by field, with every gap left empty.
// Texts are UTF-8; amounts are the doubles the sheet stored, and what the
// check works out to paise is Money.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/money/paise.h"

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

// A charge row under the items: discount, freight, insurance, round, other;
// or "tax", a row stating the tax levied on one of those ("CGST on Freight").
struct Charge {
    std::string label;  // at most 60 characters
    std::string kind;
    double amount = 0;  // a "less" discount is negative; 0 when only a percent was given
    std::optional<double> percent;
    std::string on;  // a "tax" row: the kind of charge it is levied on
};

struct PackingLine {
    std::string marks, kind, description;
    double bundles = 0, net = 0, gross = 0, packages = 0;
};

// A packing-list sheet of the workbook.
struct PackingList {
    std::optional<double> net, gross, packages, bundles;
    std::vector<PackingLine> lines;
    std::string notes;
    std::string default_kind;  // "BALES" from a note such as "Each bale 12 bundle"
};

// A line as recalculated by the check, the way the program prices a bill
// line of its own.
struct CheckedLine {
    std::string name, hsn, unit;
    double quantity = 0, rate = 0, gst_rate = 0;
    double discount_percent = 0;  // own and bill discount together, 6 places
    double line_percent = 0;      // the line's own discount
    double gross = 0;             // the line's amount before its discounts, 2 places
    Money taxable, cgst, sgst, igst;  // as the program prices the line
    std::optional<double> amount;     // as the file states it
    // A charge the file taxed (freight with "CGST on Freight" rows), saved
    // as a line of its own so that its tax is tax; it names no product.
    bool charge = false;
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

    // Set when the workbook is read.
    std::string file, sheet;
    bool fatal = false;
    std::optional<PackingList> packing;
    std::optional<double> packages_total;

    // Set by the check (exchange/workbooks/workbook.h validate()).
    std::string kind;  // "export" or "domestic"
    bool gstin_valid = true;
    bool same_state = true;
    double bill_discount = 0, bill_discount_percent = 0;
    std::vector<CheckedLine> lines;
    Money goods, taxable, cgst, sgst, igst, tax;
    double freight = 0, insurance = 0, other = 0, discount = 0;
    double calc_total = 0, calc_round = 0;
    std::optional<double> file_total;
    std::optional<bool> match;
    double difference = 0;
    std::string keep;  // "file" or "calculated"
    double total = 0, gross = 0, round_off = 0;
    bool duplicate = false;
    std::vector<std::string> errors, warnings;
};

}  // namespace vl::workbooks
