// A delivery challan with its goods lines: the one record the challan pages,
// the challan PDF and the challan's conversion into an invoice read and write
// a challan through. Its store (records/challans/challan_store.h) fills it
// once from its two tables; the form and the duplicate build one as a draft
// and hand it to the store.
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
#include "core/money/paise.h"

namespace vl::records {

// One goods line (`delivery_challan_items`).
struct ChallanLine {
    int64_t id = 0;  // 0 in a draft
    std::string description, hsn_code, unit;
    double quantity = 0, gst_rate = 0;
    Decimal approx_value;  // the goods' value before tax
    // What a workbook import stored beside the value; 0 on lines the form
    // wrote, whose tax is worked out from the value and the rate.
    Decimal rate, cgst, sgst, igst, line_total;

    // True when the line carries stored tax amounts or a stored total.
    bool has_stored_amounts() const {
        return !cgst.is_zero() || !sgst.is_zero() || !igst.is_zero() || !line_total.is_zero();
    }
};

// The consignor's or the consignee's block (consignor_* / consignee_*).
struct ChallanParty {
    std::string name, gstin, address, state, pin;
};

// One challan (`delivery_challans`) with its lines in the order they were
// written.
struct Challan {
    int64_t id = 0;          // 0 in a draft
    int64_t company_id = 0;  // set by the store
    std::string challan_no, challan_date;
    std::string reason = "Supply on approval";
    ChallanParty consignor, consignee;
    std::optional<int64_t> customer_id;
    std::string transporter, vehicle_no;
    std::string transport_mode = "Road";
    std::string lr_no, remarks;
    std::string status = "Open";  // "Open", "Billed" or "Returned"
    std::optional<int64_t> invoice_id;
    std::optional<int64_t> created_by;  // none: not known
    std::string created_at;
    // Kept by an import: written by `create`, never changed by `replace`,
    // which writes only what the form edits.
    std::string consignor_state_code, consignee_state_code, place_of_supply, import_source, import_file;

    std::vector<ChallanLine> lines;

    // Billed, and the invoice it was billed with is still there.
    bool billed_with_invoice() const { return status == "Billed" && invoice_id.has_value(); }
};

// What one goods line comes to as the challan prints it. Amounts a workbook
// import kept beside the value are taken as stored; the rest is worked out
// from the value and the rate by the binary rule (core/money/rounding.h).
struct ChallanLineFigures {
    // The stored rate, else the value per unit to paise (0 without a quantity).
    Decimal rate;
    Money taxable;  // the goods' value to paise
    // As stored on a line that keeps amounts; else the tax (taxable x rate /
    // 100) in IGST, or within the state half of it in CGST and the rest in
    // SGST.
    Decimal cgst, sgst, igst;
    Money tax;      // CGST + SGST + IGST to paise
    Decimal total;  // the stored total, else taxable + tax
};

// A challan's figures, its lines in the challan's order.
struct ChallanFigures {
    std::vector<ChallanLineFigures> lines;
    Decimal quantity;          // the lines' quantities added up
    Decimal cgst, sgst, igst;  // the lines' taxes added up
    Money grand_total;         // the lines' taxable values and taxes added up
    // The tax goes in the CGST and SGST columns: some line has CGST or SGST;
    // with none, no line has IGST and the consignee is in the seller's state.
    bool cgst_sgst = false;
};

// `within_state`: the consignee is in the seller's state. Throws
// std::overflow_error for a value or tax beyond Money's range. Pure and
// thread-safe.
ChallanFigures challan_figures(const Challan& challan, bool within_state);

}  // namespace vl::records
