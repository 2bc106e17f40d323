// The Tally import file: bills of a period written as one request message
// that Tally's XML import takes in, with the masters (party ledgers, the
// sales or purchase ledger, GST ledgers, round-off and charges ledgers,
// units and stock items) it needs before the vouchers.
//
// Records here are debit positive like everything read from Tally; the writer
// turns the sign back (Tally writes debits negative). The file is one ASCII
// line: every character outside ASCII becomes a decimal character reference.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "exchange/excel_out/bills.h"

namespace vl::exchange::tally {

// Ledger names the person chose on the data screen.
struct LedgerNames {
    std::string sales = "Sales";
    std::string purchase = "Purchase";
    std::string cgst = "CGST";
    std::string sgst = "SGST";
    std::string igst = "IGST";
    std::string round_off = "Round Off";
    std::string charges = "Freight & Other Charges";
};

// A bill as exported: the export record of the Excel exports, amounts in
// rupees as they stand in it (its currency is not written).
using ExportItem = excel_out::BillItem;
using ExportBill = excel_out::BillRecord;

// The file's bytes. `kind` "sales" writes sales vouchers, anything else
// purchase vouchers.
std::string write(const std::string& company_name, const std::string& kind, const std::vector<ExportBill>& bills,
                  const LedgerNames& names, bool include_masters);

// A typed ledger name: whitespace runs made one blank, cut to 80 characters
// (not inside a UTF-8 sequence); empty gives `fallback`.
std::string ledger_name(const std::string& typed, const std::string& fallback);

// Number forms of the file: "18", "2.5"; " 10 Kg"; "-1180.40".
std::string general_number(double v);
std::string quantity_text(double quantity, const std::string& unit);

// The company's bills of a kind dated from `start` to `end` (ISO, inclusive),
// by date then number as text: "sales" reads the invoices (in rupees) and
// the sales bills that are not cancelled, any other kind the purchase entries
// (number the supplier's bill number, voucher number the program's entry
// number) and the older purchase bills that are not cancelled.
std::vector<ExportBill> export_bills(Db& db, int64_t company_id, const std::string& kind, const std::string& start,
                                     const std::string& end);

// Where the sales bills of a period come from (exchange/excel_out/bills.h).
using SalesBillSource = excel_out::SalesBillSource;
inline void set_sales_bill_source(SalesBillSource source) { excel_out::set_sales_bill_source(std::move(source)); }

struct TallyFile {
    std::string bytes;
    size_t bills = 0;
};

// The file of the company's bills of the range; the company is written by its
// company_name, "Company" when empty.
TallyFile export_tally(Db& db, const Row& company, const std::string& kind, const std::string& start,
                       const std::string& end, const LedgerNames& names, bool include_masters);

}  // namespace vl::exchange::tally
