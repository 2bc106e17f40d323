// The fixed words of the books: the built-in groups, the system ledgers, the
// voucher types with their number prefixes, the kinds of document an
// automatic voucher comes from, the bill-wise types, the payment modes and
// the ledger codes. Constant tables; thread-safe.
#pragma once

#include <array>
#include <string_view>

namespace vl::accounting {

struct GroupDef {
    std::string_view code;
    std::string_view name;
    std::string_view parent;  // empty: top-level
    std::string_view nature;  // asset, liability, income, expense
    bool direct;
};

// In list order: the index is the group's `sort`; a parent comes before its children.
extern const std::array<GroupDef, 26> GROUPS;

struct SystemLedgerDef {
    std::string_view code;
    std::string_view name;
    std::string_view group;  // group code
};
extern const std::array<SystemLedgerDef, 18> SYSTEM_LEDGERS;

// The tax ledgers in the order the GST summary lists them.
extern const std::array<std::string_view, 7> GST_CODES;

struct VoucherTypeDef {
    std::string_view key;
    std::string_view label;
    std::string_view prefix;
    std::string_view shortcut;
};
extern const std::array<VoucherTypeDef, 8> VTYPES;
// The type of that key, or null.
const VoucherTypeDef* voucher_type(std::string_view key);

// The books' reports in their menu's order; the group summary ("group") is
// opened from a group, not listed for searching.
struct ReportDef {
    std::string_view key;
    std::string_view title;
};
extern const std::array<ReportDef, 12> REPORTS;

struct SourceDef {
    std::string_view key;
    std::string_view label;
};
extern const std::array<SourceDef, 11> SOURCE_LABELS;
// The label of a source type, or empty for an unknown one.
std::string_view source_label(std::string_view key);

extern const std::array<std::string_view, 4> BILL_TYPES;  // New Ref, Agst Ref, Advance, On Account
extern const std::array<std::string_view, 5> PAY_MODES;   // Cash, Cheque, NEFT, RTGS, UPI

// Ledger codes besides the system ledgers' own: each prefix is followed by a
// customer or supplier id, a case-folded bill name or a case-folded category.
namespace codes {
inline constexpr std::string_view party_customer = "party:c:";
inline constexpr std::string_view party_supplier = "party:s:";
inline constexpr std::string_view party = "party:";
inline constexpr std::string_view debtor = "debtor:";
inline constexpr std::string_view creditor = "creditor:";
inline constexpr std::string_view expense = "expense:";
inline constexpr std::string_view fx_gain_loss = "fx_gain_loss";
inline constexpr std::string_view fx_gain_loss_name = "Foreign Exchange Gain / Loss";
}  // namespace codes

// Import source of documents read from a Tally file: never posted.
inline constexpr std::string_view kTallyImport = "tally-books";

}  // namespace vl::accounting
