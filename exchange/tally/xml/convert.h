// What each Tally master and voucher becomes: the conversions the reader
// (read.cpp) calls on one record element within its company's working set.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/text_norm.h"
#include "exchange/tally/xml/tally_xml.h"

namespace vl::exchange::tally {

inline std::string fold(std::string_view s) { return text::casefold(s); }
inline std::string cut(std::string_view s, size_t n) { return std::string(text::cut_chars(s, n)); }

// Tally's standard groups (case-folded) and the books' group code of each.
const std::map<std::string, std::string>& TALLY_GROUPS();
// The base voucher types read as accounting vouchers, with their books code.
const std::map<std::string, std::string>& ACCOUNT_VOUCHERS();

// "not applicable", "any", "primary", "none" (case and blanks ignored) made empty; others stripped.
std::string plain_text(std::string_view text);

struct StockGroupInfo {
    std::string parent;
    std::optional<double> rate;
    std::string hsn;
};

// A ledger read in the first pass, judged once every group is known.
struct PendingLedger {
    PartyRecord party;  // name, address, gstin, state, country, phone, email, pin, notes, opening
    std::string parent;
};

// One company's masters while a file is read.
struct WorkingSet {
    std::string key;
    std::map<std::string, std::pair<std::string, std::string>> groups;  // casefolded name -> (name, parent)
    std::map<std::string, std::string> vtype_parents;                   // casefolded name -> parent
    // Pending lists in deques: they grow without ever holding twice their size.
    std::deque<PendingLedger> ledgers;
    std::map<std::string, ItemRecord> items_by_name;  // casefolded, defaults resolved after the first pass
    std::deque<ItemRecord> items;                     // file order
    std::deque<MasterRecord> masters;
    std::map<std::string, StockGroupInfo> stock_groups;
    std::optional<double> default_rate;
};

CompanyRecord company_record(const Element& e);
PendingLedger ledger_record(const Element& e);
// (code, own group) of a ledger under `parent`.
std::pair<std::string, std::string> group_chain(const WorkingSet& ws, const std::string& parent);
// The record a first-pass ledger yields: customers, suppliers or ledgers.
ImportRecord judge_ledger(const WorkingSet& ws, const PendingLedger& l);
ItemRecord stock_item_record(const Element& e);
void resolve_item_defaults(ItemRecord& item, const std::map<std::string, StockGroupInfo>& groups,
                            std::optional<double> default_rate);
std::optional<double> gst_rate_of(const Element& e);
std::string hsn_of(const Element& e);
// A masters record, or none for a master without a name.
std::optional<MasterRecord> master_from(const Element& e, const std::string& kind);

// ---------------------------------------------------------------- vouchers

// The tax head of a ledger name: "igst", "cgst", "sgst" or empty.
std::string tax_head_of(std::string_view ledger);
std::string bill_type(std::string_view text);

// A bill from a sales ("sales") or purchase ("purchase") voucher; throws
// std::invalid_argument with a short reason.
BillRecord voucher_record(const Element& e, const std::string& kind, const std::map<std::string, ItemRecord>& items);
void spread_taxes(std::vector<BillLine>& lines, double cgst, double sgst, double igst, double taxable);
VoucherRecord account_voucher_record(const Element& e, const std::string& vtype, const std::string& number,
                               const std::string& date, const std::string& fallback);

// Every record one VOUCHER yields, `running` its number in the file.
void convert_voucher(const Element& e, const WorkingSet& ws, int64_t running, const RecordSink& sink);

}  // namespace vl::exchange::tally
