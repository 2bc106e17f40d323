// An older purchase bill: the one record its page, its form, its PDF and the
// reports read a stored `purchase_bills` row through. Such a bill keeps one
// item (its own quantity, unit price and description) with typed tax rows
// (`taxes_json`); purchase entries (records/purchases) took their place.
// Its store is the sales bill store (records/sales_bills/sales_bill_store.h),
// which owns that table.
//
// Field names are the columns' names. A read that names only some columns
// leaves the others empty or 0. Text that was null in the table is empty.
// The quantity, unit price and other charges are the doubles the engine gives
// (null 0, text by its leading number, else 0): every reader of these bills
// has always worked their figures out from those doubles, and keeps doing so
// to the bit.
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/base/party.h"

namespace vl::records {

struct PurchaseBill {
    int64_t id = 0;
    int64_t company_id = 0;
    std::optional<int64_t> supplier_id, product_id;
    std::string bill_no, bill_date;
    std::string currency;  // as stored: empty counts as INR
    std::string status;    // "unpaid", "paid", "partial" or "cancelled"; empty when null
    // The supplier as the bill keeps it. Bills kept before the bill-to block
    // existed have only these copies of the address, GST number and e-mail.
    std::string supplier_name, supplier_address, supplier_gst, supplier_email;
    // The party boxes: no name or phone of their own, and only the bill-to
    // party a GSTIN and an e-mail.
    PartySnapshot bill_to, ship_to;
    bool ship_to_same = false;
    std::string description, notes;
    double quantity = 0, unit_price = 0, other_charges = 0;
    std::string taxes_json;  // the typed tax rows as stored (sales_bill_store::stored_tax_rows reads them)
    std::optional<int64_t> created_by, updated_by;
    std::string created_at, updated_at;

    // The currency a page and the PDF show: INR when none is stored.
    std::string currency_or_inr() const { return currency.empty() ? std::string("INR") : currency; }
    bool cancelled() const { return status == "cancelled"; }
};

}  // namespace vl::records
