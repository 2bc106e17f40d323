// A sales bill with its goods lines: the one record its PDF, its edit form
// and the export follow-up read a stored sales bill through. Its store
// (records/sales_bills/sales_bill_store.h) fills it once from `sales_bills`
// and `sales_bill_items`.
//
// Field names are the columns' names. Stored amounts are `Decimal`: exactly
// what was written (imports keep their source's figures, and rows kept from
// older programs may hold more than two places). Quantities, rates and
// percentages are doubles, as the forms take them. Text that was null in
// the table is empty here.
//
// An older single-item bill (no grand total stored) keeps its goods in its
// own columns: the store gives it the one line they make (see
// sales_bill_store::sales_bill_items), and keeps the columns as well.
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "records/base/party.h"

namespace vl::records {

// One goods line (`sales_bill_items`), or the line an older single-item bill
// is made of (id 0).
struct SalesBillLine {
    int64_t id = 0;
    std::optional<int64_t> product_id;
    std::string description, detail, hsn_code, unit, uqc;
    double quantity = 0, rate = 0, discount_percent = 0, gst_rate = 0;
    Decimal taxable, cgst, sgst, igst;
    double cost_price = 0;  // the product's purchase price when the line was saved
};

// One sales bill (`sales_bills`) with its lines in the order they were
// written.
struct SalesBill {
    int64_t id = 0;
    int64_t company_id = 0;
    std::optional<int64_t> customer_id;
    std::string bill_no, bill_date;
    std::string currency;  // as stored: empty counts as INR
    std::string status;    // "unpaid", "paid", "partial" or "cancelled"; empty when null
    // The party boxes: a sales bill keeps no name or phone of its own, and
    // only the bill-to party a GSTIN and an e-mail.
    PartySnapshot bill_to, ship_to;
    bool ship_to_same = false;

    // The reference and transport texts (sales_bill_store::kTextFields).
    std::string salesperson, delivery_note, payment_terms, reference_no, other_reference, buyer_order_no,
        buyer_order_date, dispatch_doc_no, delivery_note_date, dispatched_through, destination, lr_no, vehicle_no,
        terms;
    std::string notes;
    bool include_signature = true;
    std::string gst_details = "{}";  // the GST details record as stored (gst/details reads it)

    Decimal other_charges, round_off;
    // The totals the form stored for the lines; none on an older
    // single-item bill.
    std::optional<Decimal> items_subtotal, grand_total;

    // An older single-item bill's own goods columns (0, empty or "[]" on a
    // bill that keeps lines).
    std::optional<int64_t> product_id;
    std::string description;
    double quantity = 0, unit_price = 0, cost_price = 0;
    std::string taxes_json = "[]";

    std::optional<int64_t> created_by, updated_by;
    std::string last_reminder, created_at, updated_at, import_source, import_file;

    std::vector<SalesBillLine> lines;

    // `_sales_bill_total` as the store worked it out when it read the bill
    // (records/base/bill_totals.h), in the bill's own currency: the Decimal of
    // exactly the double that function gives, so that to_double hands every
    // page and file the very figure it showed before.
    Decimal total;

    // The currency a page and the PDF show: INR when none is stored.
    std::string currency_or_inr() const { return currency.empty() ? std::string("INR") : currency; }
    // True when the bill keeps its goods as item rows (a grand total is
    // stored); false for an older single-item bill.
    bool keeps_lines() const { return grand_total.has_value(); }
    bool cancelled() const { return status == "cancelled"; }
};

}  // namespace vl::records
