// A voucher of the books as its store reads and writes it: the head
// (acc_vouchers), its lines (acc_entries) and the bill-wise allocations of
// its lines (acc_bill_allocs). Field names are the columns' names.
//
// Three kinds share the tables: typed vouchers (a person's, or an imported
// Tally file's: `source_type` empty), and the automatic vouchers the rebuild
// of the books posts from the documents (`source_type` names the document's
// kind, `source_id` the document). A line's amount is kept in whole paise
// (debit positive, credit negative), which is what every writer works in; it
// is stored as the rupee value of those paise. Pure values; thread-safe.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/money/decimal.h"

namespace vl::records {

struct VoucherLine {
    int64_t ledger_id = 0;
    int64_t paise = 0;
    // Only an imported line carries these.
    std::string bill_ref, cost_centre;
};

struct BillAlloc {
    int64_t line = 0;  // the index of the line it details
    int64_t ledger_id = 0;
    std::string bill_ref;
    std::string bill_type = "Agst Ref";
    // Written as given: an imported file's allocations are not always whole
    // paise, and the bill-wise figures read them as they were in the file.
    // The column holds its nearest double.
    Decimal amount;
    int64_t side = 1;  // 1 debit, -1 credit
};

struct Voucher {
    int64_t id = 0;
    int64_t company_id = 0;
    std::string vtype, number, vdate, narration;
    std::string source_type;  // empty: typed
    int64_t source_id = 0;
    std::string fingerprint;
    std::string currency = "INR";
    double fx_rate = 1;
    bool fx_manual = false, fx_missing = false;
    std::string mode, reference;
    std::optional<int64_t> created_by;
    std::string updated_at;
    std::vector<VoucherLine> lines;  // in order: a line's `line` is its index here
    std::vector<BillAlloc> allocs;
};

// How people read a stored voucher type: "Sales", "Credit note"; a type of
// another name (one a Tally file brought) with its underscores made blanks
// and only its first letter a capital ("STOCK_JOURNAL": "Stock journal").
inline std::string voucher_type_name(std::string_view vtype) {
    static constexpr std::pair<std::string_view, std::string_view> kNames[] = {
        {"sales", "Sales"},     {"purchase", "Purchase"}, {"receipt", "Receipt"},         {"payment", "Payment"},
        {"journal", "Journal"}, {"contra", "Contra"},     {"credit_note", "Credit note"}, {"debit_note", "Debit note"}};
    for (const auto& [key, name] : kNames)
        if (key == vtype) return std::string(name);
    std::string out(vtype);
    for (auto& ch : out) ch = ch == '_' ? ' ' : char(std::tolower(static_cast<unsigned char>(ch)));
    if (!out.empty()) out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

}  // namespace vl::records
