// The plain records the bill layouts print from: an invoice (export or
// domestic), a sales bill, a purchase entry with its supplier, their goods
// lines, the packing lines of an export invoice and the entries of the
// purchase register. The stores fill them from their tables; the field names
// follow the columns (noted where they differ), and text that was null in the
// table is empty here.
//
// The company is not a record of its own: every layout takes the whole
// `companies` row, as the kit reads it (name, address, bank, theme, watermark,
// signature and seal files, ...).
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "pdf/layout/flowable.h"

namespace vl::pdf {

// The bill-to or ship-to party as the bill keeps it (columns bill_to_* and
// ship_to_*: bill_to_name, bill_to_address, ...). Only bill-to has an e-mail.
struct PartySnapshot {
    std::string name, address, country, state, city, phone, gst, email;
};

// The e-invoice and e-way-bill block (IRN, acknowledgement, QR code, e-way
// bill) printed at the top of a bill: a function giving its drawing elements
// for the content width, called afresh by every build of a fitted layout.
// Empty (the default), or a function giving no elements: nothing is printed.
using EInvoiceBlock = std::function<layout::Story(double content_width)>;

// (label, value) pairs printed as they come (values may be empty): a bill's
// transport lines and an export invoice's export lines. The caller works them
// out from the bill's GST details; the layouts only print them.
using LabelValuePairs = std::vector<std::pair<std::string, std::string>>;

// One `invoices` row.
struct Invoice {
    int64_t id = 0, company_id = 0;
    int64_t customer_id = 0;  // 0: none
    std::string invoice_no, invoice_date, currency, unit_of_measure;
    PartySnapshot bill_to, ship_to;
    bool ship_to_same = false;
    // Export header.
    std::string other_reference, buyer_other, country_origin, country_destination, destination_state, destination_city,
        pre_carriage, place_of_receipt, terms, transport_mode, port_of_loading, port_of_discharge, place_of_delivery,
        payment_terms;
    // Domestic details bar.
    std::string salesperson, buyer_order_no, delivery_note_date, dispatched_through, vehicle_no;
    double freight = 0, insurance = 0, round_off = 0;
    std::string notes;
    bool include_signature = true;
    // The transport and export lines of the bill's GST details; none when
    // it has no such block.
    LabelValuePairs transport_lines, export_lines;
    EInvoiceBlock e_invoice_block;
};

// One `sales_bills` row.
struct SalesBill {
    int64_t id = 0, company_id = 0;
    int64_t customer_id = 0;                   // 0: none
    std::string bill_no, bill_date, currency;  // currency empty: INR
    PartySnapshot bill_to, ship_to;
    bool ship_to_same = false;
    std::string salesperson, buyer_order_no, delivery_note_date, dispatched_through, vehicle_no, payment_terms, terms;
    double other_charges = 0, round_off = 0;
    std::string notes;
    bool include_signature = true;
    LabelValuePairs transport_lines;
    EInvoiceBlock e_invoice_block;
};

// The customer of a sales bill, where the bill's own snapshot is empty.
struct CustomerFallback {
    std::string name, phone;
};

// One `purchase_entries` row joined with its supplier.
struct PurchaseEntry {
    std::string entry_no, purchase_no;           // purchase_no: the supplier's bill number
    std::string purchase_date, currency, notes;  // currency empty: INR
    double round_off = 0;
    bool include_signature = true;
    int64_t supplier_id = 0;
    // The supplier's `name`, `address`, `state`, `phone` and `gst`.
    std::string supplier, address, state, phone, gst;
};

// A goods line of an invoice, sales bill or purchase entry. The tables name
// some columns differently: invoice_items has unit_price, taxable_value,
// cgst_amount, sgst_amount and igst_amount where the others have rate,
// taxable, cgst, sgst and igst.
struct BillItem {
    std::string description, detail, hsn_code, unit;
    double quantity = 0, rate = 0, discount_percent = 0, gst_rate = 0;
    // The stored taxable value; none when the table keeps none.
    std::optional<double> taxable;
    double cgst = 0, sgst = 0, igst = 0;
};

// A `packing_lines` row.
struct PackingLine {
    std::string marks_nos, kind_of_pkgs, description;
    double bundles = 0, net_wt = 0, gross_wt = 0;
};

// One purchase entry of the purchase register, summed by the caller.
struct RegisterEntry {
    std::string date;
    std::optional<std::string> entry_no;  // none: printed empty
    std::string bill_no, supplier, gst, state;
    double taxable = 0, cgst = 0, sgst = 0, igst = 0, round_off = 0, total = 0;
};

// The names of the stored goods columns where the tables differ (see
// BillItem), and a goods record read from a stored row by them.
struct ItemColumns {
    const char *rate, *taxable, *cgst, *sgst, *igst;
};
inline constexpr ItemColumns kInvoiceItemColumns{"unit_price", "taxable_value", "cgst_amount", "sgst_amount",
                                                 "igst_amount"};
inline constexpr ItemColumns kBillItemColumns{"rate", "taxable", "cgst", "sgst", "igst"};
BillItem bill_item(const Row& row, const ItemColumns& columns);
std::vector<BillItem> bill_items(const std::vector<Row>& rows, const ItemColumns& columns);

// The records as the stored rows the kit and the money helpers read by
// column name (include_signature as 1 or 0, a missing taxable value as null).
Row invoice_row(const Invoice& inv);
Row item_row(const BillItem& item);
Row packing_row(const PackingLine& line);


}  // namespace vl::pdf
