// The plain records the bill layouts print from besides the documents' own
// records (an invoice and a sales bill are printed from records::Invoice and
// records::SalesBill themselves): a purchase entry with its supplier, the
// goods lines the layouts print and the entries of the purchase register;
// and what a page adds to a bill for printing (BillPrint). The rooms that
// print them fill them from the stores; the field names follow the columns
// (noted where they differ), and text that was null in the table is empty
// here. The company comes as its own record (records/company).
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pdf/layout/flowable.h"
#include "records/base/party.h"
#include "records/invoices/invoice.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::pdf {

using records::PartySnapshot;
// An invoice and its lines are printed from their own records.
using records::Invoice;
using records::InvoiceLine;
using records::PackingLine;
// So is a sales bill with its lines.
using records::SalesBill;
using records::SalesBillLine;

// The e-invoice and e-way-bill block (IRN, acknowledgement, QR code, e-way
// bill) printed at the top of a bill: a function giving its drawing elements
// for the content width, called afresh by every build of a fitted layout.
// Empty (the default), or a function giving no elements: nothing is printed.
using EInvoiceBlock = std::function<layout::Story(double content_width)>;

// (label, value) pairs printed as they come (values may be empty): a bill's
// transport lines and an export invoice's export lines. The caller works them
// out from the bill's GST details; the layouts only print them.
using LabelValuePairs = std::vector<std::pair<std::string, std::string>>;

// What a page adds to a bill for printing, worked out from the bill's GST
// details and its e-invoice record: the transport lines, an export
// invoice's export lines and the e-invoice block.
struct BillPrint {
    LabelValuePairs transport_lines, export_lines;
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

// A goods line of a purchase entry (an invoice's and a sales bill's lines
// are printed as this record too: an invoice line's unit_price,
// taxable_value and tax amounts go to rate, taxable and the taxes).
struct BillItem {
    std::string description, detail, hsn_code, unit;
    double quantity = 0, rate = 0, discount_percent = 0, gst_rate = 0;
    // The stored taxable value; none when the table keeps none. An invoice's
    // line gives the value its record prints (InvoiceLine::printed_taxable).
    std::optional<double> taxable;
    double cgst = 0, sgst = 0, igst = 0;
};

// One purchase entry of the purchase register, summed by the caller.
// Amounts as stored (a stored figure may keep more than two places).
struct RegisterEntry {
    std::string date;
    std::optional<std::string> entry_no;  // none: printed empty
    std::string bill_no, supplier, gst, state;
    Decimal taxable, cgst, sgst, igst, round_off, total;
};

}  // namespace vl::pdf
