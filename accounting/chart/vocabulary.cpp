/*
 * Holds the constant tables that seed and label the books, with two lookups by key.
 * ensure_defaults copies the groups and system ledgers into each company's tables, where their
 * codes serve as handles from then on. Changing such a code therefore cuts the tie to rows already
 * stored, while changing a name affects only rows inserted later.
 */
#include "accounting/chart/vocabulary.h"

namespace vl::accounting {

// A row added in the middle shifts the sort of later inserts, but stored rows keep theirs, so
// older companies would then be ordered differently. Children repeat the nature and direct flag of
// their parent, as save_group does for typed groups. The array size must match the rows: too few
// would leave blank entries at the end. Codes such as "debtors", "creditors" and "suspense" are
// also written out where the chart and the import look them up.
const std::array<GroupDef, 26> GROUPS = {{
    {"capital", "Capital Account", "", "liability", false},
    {"reserves", "Reserves & Surplus", "capital", "liability", false},
    {"loans", "Loans (Liability)", "", "liability", false},
    {"secured", "Secured Loans", "loans", "liability", false},
    {"unsecured", "Unsecured Loans", "loans", "liability", false},
    {"bank_od", "Bank OD A/c", "loans", "liability", false},
    {"current_liab", "Current Liabilities", "", "liability", false},
    {"duties", "Duties & Taxes", "current_liab", "liability", false},
    {"provisions", "Provisions", "current_liab", "liability", false},
    {"creditors", "Sundry Creditors", "current_liab", "liability", false},
    {"suspense", "Suspense A/c", "", "liability", false},
    {"fixed", "Fixed Assets", "", "asset", false},
    {"investments", "Investments", "", "asset", false},
    {"current_assets", "Current Assets", "", "asset", false},
    {"debtors", "Sundry Debtors", "current_assets", "asset", false},
    {"cash", "Cash-in-Hand", "current_assets", "asset", false},
    {"bank", "Bank Accounts", "current_assets", "asset", false},
    {"stock", "Stock-in-Hand", "current_assets", "asset", false},
    {"deposits", "Deposits (Asset)", "current_assets", "asset", false},
    {"advances", "Loans & Advances (Asset)", "current_assets", "asset", false},
    {"sales", "Sales Accounts", "", "income", true},
    {"direct_inc", "Direct Incomes", "", "income", true},
    {"purchases", "Purchase Accounts", "", "expense", true},
    {"direct_exp", "Direct Expenses", "", "expense", true},
    {"indirect_inc", "Indirect Incomes", "", "income", false},
    {"indirect_exp", "Indirect Expenses", "", "expense", false},
}};

// The third column must be a code from GROUPS, or ensure_defaults throws at its lookup. A ledger
// may share its code with a group, as "cash" and "stock" do, because the two live in separate
// tables. The names matter as well: an import preview counts them as existing ledgers.
const std::array<SystemLedgerDef, 18> SYSTEM_LEDGERS = {{
    {"cash", "Cash", "cash"},
    {"bank", "Bank Account", "bank"},
    {"capital", "Owner's Capital", "capital"},
    {"sales", "Sales", "sales"},
    {"export_sales", "Export Sales", "sales"},
    {"purchase", "Purchase", "purchases"},
    {"out_cgst", "Output CGST", "duties"},
    {"out_sgst", "Output SGST", "duties"},
    {"out_igst", "Output IGST", "duties"},
    {"in_cgst", "Input CGST", "duties"},
    {"in_sgst", "Input SGST", "duties"},
    {"in_igst", "Input IGST", "duties"},
    {"other_tax", "Other Taxes", "duties"},
    {"freight", "Freight & Insurance Recovered", "direct_inc"},
    {"sale_charges", "Other Charges Recovered", "indirect_inc"},
    {"purchase_charges", "Purchase Expenses (Freight & Other)", "direct_exp"},
    {"round_off", "Round Off", "indirect_exp"},
    {"stock", "Stock-in-Hand", "stock"},
}};

// Repeats the codes of the system ledgers in the "duties" group, so a code changed there has to
// change here too.
const std::array<std::string_view, 7> GST_CODES = {"out_cgst", "out_sgst", "out_igst", "in_cgst",
                                                   "in_sgst",  "in_igst",  "other_tax"};

// The keys are also what an imported voucher may carry as its type; ImportBooks refuses a record
// with another one.
const std::array<VoucherTypeDef, 8> VTYPES = {{
    {"sales", "Sales", "SAL", "F8"},
    {"purchase", "Purchase", "PUR", "F9"},
    {"receipt", "Receipt", "RCT", "F6"},
    {"payment", "Payment", "PMT", "F5"},
    {"contra", "Contra", "CTR", "F4"},
    {"journal", "Journal", "JRN", "F7"},
    {"credit_note", "Credit Note", "CRN", "Ctrl+F8"},
    {"debit_note", "Debit Note", "DBN", "Ctrl+F9"},
}};

// Compares exactly, so "sales" is found but the label "Sales" is not. The pointer leads into the
// constant table and stays valid for the life of the program.
const VoucherTypeDef* voucher_type(std::string_view key) {
    for (const auto& t : VTYPES)
        if (t.key == key) return &t;
    return nullptr;
}

// Keys have meaning only within their own table: "journal" is a report here and a voucher type in
// VTYPES.
const std::array<ReportDef, 12> REPORTS = {{
    {"day_book", "Day Book"},
    {"journal", "Journal Register"},
    {"ledger", "Ledger"},
    {"trial_balance", "Trial Balance"},
    {"profit_loss", "Profit & Loss A/c"},
    {"balance_sheet", "Balance Sheet"},
    {"cash_book", "Cash Book"},
    {"bank_book", "Bank Book"},
    {"receivables", "Outstanding Receivables"},
    {"payables", "Outstanding Payables"},
    {"gst", "GST Ledgers Summary"},
    {"group", "Group Summary"},
}};

const std::array<SourceDef, 11> SOURCE_LABELS = {{
    {"invoice", "Invoice"},
    {"sales_bill", "Sales bill"},
    {"purchase_entry", "Purchase entry"},
    {"purchase_bill", "Purchase bill"},
    {"customer_payment", "Customer payment"},
    {"supplier_payment", "Supplier payment"},
    {"expense", "Expense"},
    {"bill_paid", "Bill marked paid"},
    {"purchase_paid", "Purchase bill marked paid"},
    {"gst_note", "Credit / debit note"},
    {"export_realization", "Export realization"},
}};

// A linear search is enough for eleven rows. The view refers to a string literal, so it can be
// kept; for an unknown key its data pointer is null, so callers should test empty().
std::string_view source_label(std::string_view key) {
    for (const auto& s : SOURCE_LABELS)
        if (s.key == key) return s.label;
    return {};
}

const std::array<std::string_view, 4> BILL_TYPES = {"New Ref", "Agst Ref", "Advance", "On Account"};
const std::array<std::string_view, 5> PAY_MODES = {"Cash", "Cheque", "NEFT", "RTGS", "UPI"};

}  // namespace vl::accounting
