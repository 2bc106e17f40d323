// The export records of a company's bills: one shape for invoices, sales
// bills, purchase entries and older purchase bills, from which the sales and
// purchase workbooks and the Tally import file are both written.
//
// Amounts of an invoice in a foreign currency are turned into rupees at the
// invoice's stored rate (1 when none was kept); the other documents keep
// their stored amounts. Every record carries its document's currency.
//
// Tables read: invoices, invoice_items, packing_lines (through the invoice
// store), purchase_entries, purchase_entry_items (through the purchase store),
// purchase_bills; sales bills through the source their pages hand in.
// Nothing is written. Reads run on the caller's connection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"
#include "core/money/paise.h"

namespace vl::exchange::excel_out {

struct BillItem {
    std::string name, hsn;
    double quantity = 0;
    std::string unit;
    double rate = 0, discount_percent = 0, gst_rate = 0;
    // An invoice's to paise; a stored line's as the double it was kept as.
    Decimal taxable, cgst, sgst, igst;
};

struct BillRecord {
    std::string type;  // "Invoice", "Sales bill", "Purchase" or "Purchase bill"
    std::string number, voucher_number, date;  // date ISO
    std::string party, party_gstin, party_state, party_address;  // address parts comma-separated
    std::string notes;
    std::vector<BillItem> items;
    Money charges, total;  // to paise, half-up
    std::string currency;
};

// The company's bills dated from `start` to `end` (ISO texts compared as
// text, both ends included): for "sales" its invoices and sales bills that
// are not cancelled, for any other kind its purchase entries and its older
// purchase bills that are not cancelled; by date, then number as text.
std::vector<BillRecord> bills(Db& db, int64_t company_id, const std::string& kind, const std::string& start,
                              const std::string& end);

// Where the sales bills of a period come from. Their owner sits above the
// data exchange, so it hands its reader in when its pages register; until
// then no sales bill is read.
using SalesBillSource = std::function<void(Db& db, int64_t company_id, const std::string& start,
                                           const std::string& end, std::vector<BillRecord>& out)>;
void set_sales_bill_source(SalesBillSource source);

// A number in general form: at most six significant digits, no trailing
// zeros ("83.5", "18", "0.25").
std::string general_number(double v);

}  // namespace vl::exchange::excel_out
