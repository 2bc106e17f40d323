// A GST credit or debit note with its item lines: the one record the note
// pages, the note PDF and the note form read and write a note through. Its
// store (records/notes/note_store.h) fills it once from its two tables; the
// form builds one as a draft and hands it to the store.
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
#include <string_view>
#include <vector>

#include "core/money/decimal.h"

namespace vl::records {

// One item line (`gst_note_items`).
struct NoteLine {
    int64_t id = 0;  // 0 in a draft
    std::optional<int64_t> product_id;
    std::string description, hsn_code, unit;
    double quantity = 0, gst_rate = 0;
    Decimal rate, taxable, cgst, sgst, igst;

    // CGST + SGST + IGST as stored.
    Decimal tax() const { return cgst + sgst + igst; }
};

// +1 (the goods come back into stock), -1 (they go out) or 0 for a note of
// that type, side and reason: only a sales return credit note and a purchase
// return debit note move stock.
inline int note_stock_sign(std::string_view note_type, std::string_view side, std::string_view reason) {
    if (side == "sales" && note_type == "credit" && reason == "Sales return") return 1;
    if (side == "purchase" && note_type == "debit" && reason == "Purchase return") return -1;
    return 0;
}

// One note (`gst_notes`) with its lines in the order they were written.
struct Note {
    int64_t id = 0;          // 0 in a draft
    int64_t company_id = 0;  // set by the store
    std::string note_type;   // "credit" or "debit"
    std::string side;        // "sales" or "purchase"
    std::string note_no;     // unique per company, type and side
    std::string note_date;
    std::string reason = "Sales return";
    std::string source_type;  // invoice, sales_bill, purchase_entry; empty without an amended bill
    int64_t source_id = 0;
    std::string original_no, original_date;  // the amended bill's number and date
    std::optional<int64_t> customer_id, supplier_id;
    std::string party_name, party_gstin, party_state, party_address;
    bool export_note = false;
    std::string currency = "INR";
    std::optional<Decimal> exchange_rate;  // the amended bill's rate
    std::string notes;
    std::optional<int64_t> created_by;
    std::string created_at;

    std::vector<NoteLine> lines;

    bool debit() const { return note_type == "debit"; }
    bool purchase() const { return side == "purchase"; }
    // The currency, "INR" when none was stored.
    std::string currency_or_inr() const { return currency.empty() ? "INR" : currency; }
    int stock_sign() const { return note_stock_sign(note_type, side, reason); }

    // The lines' taxable values, taxes and both, exactly.
    Decimal taxable() const {
        Decimal t;
        for (const auto& l : lines) t += l.taxable;
        return t;
    }
    Decimal tax() const {
        Decimal t;
        for (const auto& l : lines) t += l.tax();
        return t;
    }
    Decimal total() const { return taxable() + tax(); }
};

}  // namespace vl::records
