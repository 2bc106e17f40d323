// An invoice, export or domestic, with its goods lines and packing lines: the
// one record every room reads an invoice through. Its store
// (records/invoices/invoice_store.h) fills it once from its three tables; the
// forms, the conversions and the imports build one as a draft and hand it to
// the store; the pages, the PDF layouts and the e-mail read it.
//
// Field names are the columns' names. Amounts are `Decimal`: exactly what was
// stored (rows kept from older programs may hold more than two places); a
// draft's line amounts come from the document rule in whole paise. Text that
// was null in the table is empty here. The defaults of a new record are the
// columns' defaults, so a draft that sets only some fields is stored as an
// insert naming only those columns would have been.
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "core/money/paise.h"
#include "records/base/party.h"

namespace vl::records {

// One goods line (`invoice_items`).
struct InvoiceLine {
    int64_t id = 0;  // 0 in a draft
    std::optional<int64_t> product_id;
    Decimal cost_price;  // the product's purchase price when the line was saved
    std::string description, detail, hsn_code, unit, uqc;
    double quantity = 0;
    Decimal unit_price;
    double discount_percent = 0, gst_rate = 0;
    // Null only in rows kept from before taxable values were stored.
    std::optional<Decimal> taxable_value = Decimal();
    Decimal cgst_amount, sgst_amount, igst_amount;

    // What the line comes to before its discount, as the goods total adds it
    // up and the PDF prints it: quantity x unit price by the document rule.
    Money amount() const;
    // The taxable value the totals count: the stored one, except for rows
    // kept from before taxable values were stored (none stored, or 0 beside a
    // quantity x price that is not 0 on a line without discount or GST
    // rate), whose value is worked out again by the document rule.
    Decimal counted_taxable() const;
    // The taxable value a printed copy shows: the stored one, except where
    // none is stored, or 0 is stored beside a quantity x price that is not 0
    // on a line with no tax stored; that one is worked out again as
    // quantity x price x (1 - discount / 100) by the document rule, as the
    // totals work it out.
    Decimal printed_taxable() const;
    // CGST + SGST + IGST as stored.
    Decimal tax() const { return cgst_amount + sgst_amount + igst_amount; }
};

// One packing line (`packing_lines`).
struct PackingLine {
    std::string marks_nos, kind_of_pkgs, description;
    double bundles = 0, net_wt = 0, gross_wt = 0;
    int64_t id = 0;  // 0 in a draft
};

// One invoice (`invoices`) with its lines in the order they were written.
struct Invoice {
    int64_t id = 0;          // 0 in a draft
    int64_t company_id = 0;  // set by the store
    std::optional<int64_t> customer_id, consignee_id;
    std::string invoice_no, invoice_date;
    std::string invoice_type = "export";  // "export" or "domestic"
    std::string currency = "USD";
    std::string status = "unpaid";  // "unpaid", "paid", "partial" or "cancelled"
    PartySnapshot bill_to, ship_to;
    bool ship_to_same = true;
    std::string seller_gst, seller_state;

    // The export header.
    std::string other_reference, consignee, buyer_other, country_origin, country_destination, destination_state,
        destination_city;
    std::string pre_carriage = "N.A.", place_of_receipt = "N.A.", terms = "CIF";
    std::string transport_mode, port_of_loading, port_of_discharge, place_of_delivery, payment_terms, marks_nos,
        packages_kind;
    std::string unit_of_measure = "Kg";
    // The domestic details.
    std::string delivery_note, delivery_note_date, reference_no, buyer_order_no, buyer_order_date, dispatch_doc_no,
        dispatched_through, lr_no, vehicle_no, salesperson;

    Decimal freight, insurance, round_off;
    // Rupees for one unit of the currency; none when no rate was kept.
    std::optional<Decimal> exchange_rate;
    std::string exchange_rate_source, exchange_rate_updated;
    std::string notes;
    bool include_signature = true;
    std::string gst_details = "{}";  // the GST details record as stored (gst/details reads it)

    // What the program keeps around the document; a draft leaves them empty
    // (the store gives a new invoice its token).
    std::optional<int64_t> created_by, updated_by;
    std::string token, public_token, last_reminder, created_at, updated_at, import_source, import_file,
        drive_file_id, packing_public_url;
    bool cloud_enabled = true, cloud_dirty = false;

    std::vector<InvoiceLine> lines;
    std::vector<PackingLine> packing;

    // `_invoice_total` as the store worked it out when it read the invoice:
    // the lines' taxable values and taxes plus freight, insurance and
    // round-off, never below 0 (0 in a draft).
    Decimal total;

    bool domestic() const { return invoice_type == "domestic"; }
    bool cancelled() const { return status == "cancelled"; }
};

// What an invoice comes to, as its pages and PDFs show it. Money sums go
// through the document rule; quantities, packages and weights are rounded
// to 3 places by their binary value.
struct InvoiceTotals {
    Money goods_total;     // the lines' amounts (InvoiceLine::amount) added up
    Money taxable_total;   // the counted taxable values
    Money cgst_total, sgst_total, igst_total;
    Money tax_total;       // CGST + SGST + IGST
    double total_qty = 0;
    Money grand_total;     // taxable + taxes + freight + insurance + round-off
    Money subtotal;        // the same as goods_total: the column of amounts sums to it
    Money discount_total;  // goods total - taxable total
    double total_packages = 0, total_bundles = 0, total_net = 0, total_gross = 0;
    bool operator==(const InvoiceTotals&) const = default;
};

InvoiceTotals invoice_totals(const Invoice& invoice);

}  // namespace vl::records
