// A purchase entry (a supplier's bill as the company records it) with its
// goods lines: the one record the purchase pages, the PDFs and the imports
// read and write a purchase through. Its store
// (records/purchases/purchase_store.h) fills it once from its two tables; the
// form and the imports build one as a draft and hand it to the store.
//
// Field names are the columns' names. Amounts are `Decimal`: exactly what was
// stored, by the shortest decimal text of the stored double. Text that was
// null in the table is empty here. The defaults of a new record are the
// columns' defaults.
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"

namespace vl::records {

// One goods line (`purchase_entry_items`).
struct PurchaseLine {
    int64_t id = 0;  // 0 in a draft
    std::optional<int64_t> product_id;
    std::string description, unit, hsn_code;
    double quantity = 0, gst_rate = 0;
    Decimal rate, taxable, cgst, sgst, igst;

    // CGST + SGST + IGST as stored.
    Decimal tax() const { return cgst + sgst + igst; }
};

// The supplier of an entry as the entry's page and PDF show it (read with the
// entry; empty in a draft). No name when the supplier is not there.
struct PurchaseSupplier {
    std::optional<std::string> name;
    std::string address, phone, gst, state;
};

// One purchase entry (`purchase_entries`) with its lines in the order they
// were written.
struct Purchase {
    int64_t id = 0;          // 0 in a draft
    int64_t company_id = 0;  // set by the store
    int64_t supplier_id = 0;
    std::string purchase_no;  // the supplier's number, unique in the company
    std::string entry_no;     // the program's own number ("" on entries kept from before it had one)
    std::string purchase_date;
    std::string currency = "INR";
    std::string notes;
    Decimal round_off;
    bool include_signature = true;
    std::string attachment_file, attachment_name;  // the supplier's bill kept beside the entry
    std::string import_source, created_at;

    PurchaseSupplier supplier;
    std::vector<PurchaseLine> lines;

    // The lines' taxable values and taxes plus the round-off, exactly.
    Decimal total() const {
        Decimal t = round_off;
        for (const auto& l : lines) t += l.taxable + l.tax();
        return t;
    }
};

}  // namespace vl::records
