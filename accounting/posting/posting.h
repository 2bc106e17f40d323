// What each trade document calls for in the books: the posting specs of one
// company, built in memory from its documents at every rebuild.
//
// Reads (all of the company): customers, suppliers; the invoices, purchase
// entries, payments, expenses and notes through their stores' walks for the
// books (records/*: one typed record at a time, with its item sums grouped
// in the same query); sales_bills with sales_bill_items and purchase_bills,
// whose store sits above the books, walked here the same way;
// export_realizations (with their bank ledger; their invoice is the one the
// invoices' walk gave). Writes nothing. Each table is read once, row by row,
// without building a list of rows.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl {
class Db;
}

namespace vl::accounting {

// The code, name, group code and name suffix of a ledger; the rebuild finds the
// ledger with that code or makes it. An "id:" code names a ledger itself.
struct LedgerRef {
    std::string code, name, group, suffix = "2";
    bool operator==(const LedgerRef& o) const { return code == o.code; }
};

// (source type, source id) of an automatic voucher.
using SourceKey = std::pair<std::string, int64_t>;

struct PostingSpec {
    SourceKey key;
    std::string vtype, number, date, narration;
    std::string currency = "INR";
    std::optional<double> rate;  // rupees per unit as the document gives it
    const LedgerRef* party = nullptr;  // none for expenses
    std::vector<std::pair<const LedgerRef*, double>> lines;  // amount in the document's currency, debit positive
    std::optional<SourceKey> follow;                          // receipts: the bill whose rate they borrow
    std::optional<std::pair<const LedgerRef*, std::string>> alloc;  // Agst Ref to a bill on the party line
};

// The specs with the references they point to: every distinct reference is
// kept once (a company has far fewer ledgers than documents).
struct Postings {
    std::deque<LedgerRef> refs;
    std::vector<PostingSpec> specs;
};

// Currency code -> rupees for one unit, from the saved live rates.
using CachedRates = std::map<std::string, double>;

// Every spec of the company in the order built: invoices, sales bills,
// purchase entries, older purchase bills (each followed by its paid
// payment), customer payments, bills marked paid, supplier payments,
// expenses, export realisations, notes.
Postings postings_of(Db& db, int64_t cid);

// The typed taxes of an older bill: {cgst, sgst, igst, other} worked on `base`.
struct TaxHeads {
    double cgst = 0, sgst = 0, igst = 0, other = 0;
    double total() const { return cgst + sgst + igst + other; }
};
TaxHeads taxes_split(std::string_view raw, double base);

// References of the posting rules.
LedgerRef system_ref(std::string_view code);
LedgerRef expense_ref(std::string_view category);
LedgerRef money_ref(std::string_view method);

}  // namespace vl::accounting
