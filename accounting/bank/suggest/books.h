// What a bank statement line can be booked against, for one company and one
// bank ledger: the statement import's own read model, a namesake of the
// accounting book reader (accounting/books).
//
// It holds the open rupee invoices and sales bills, the open rupee purchase
// entries, the export invoices still to be realised, the company's ledgers,
// what the import learned, and the Bank Book entries no statement line is
// matched with yet. Suggesting and posting change it as lines take what they
// match (a Bank Book entry once taken, a bill matched by amount, a realised
// amount), so two lines never take the same thing.
//
// Building it brings the automatic vouchers up to date (sync, not forced),
// which may commit; then it only reads, except make_ledger, which writes in
// the caller's transaction. Amounts are whole paise (hundredths of the
// invoice's currency for export invoices). One object per request.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "accounting/bank/recon/recon.h"
#include "accounting/bank/suggest/export_side.h"
#include "accounting/billwise/billwise.h"
#include "core/db/db.h"

namespace vl::accounting::bank {

// An open bill or purchase entry.
struct OpenBill {
    std::string kind;  // invoice, sales_bill or purchase
    int64_t id = 0;
    std::string number, date, party;
    std::optional<int64_t> ledger;  // the party's ledger
    Paise balance = 0;              // its open balance
    std::set<std::string> tokens;   // the party name's tokens
    std::optional<int> day;         // day_number(date)
    std::string target() const { return kind + ":" + std::to_string(id); }
};

// An export invoice still to be realised.
struct ForeignBill {
    int64_t id = 0;
    std::string number, date, party, currency;
    int64_t pending = 0;  // hundredths of its currency
    double rate = 0;
    std::set<std::string> tokens;
    std::optional<int> day;
};

struct LedgerInfo {
    int64_t id = 0;
    std::string name, code;
};

struct LearnedChoice {
    std::string action;
    std::optional<int64_t> ledger_id, party_ledger_id;
    std::string party_name;
    int64_t times = 0;
};

// The standard ledgers a line may be posted to, made when missing.
struct LedgerKind {
    std::string_view kind, name, group;
};
extern const std::vector<LedgerKind> LEDGER_KINDS;
const LedgerKind* ledger_kind(std::string_view kind);

class Books {
public:
    // `bring_up_to_date`: sync first. A caller inside a write transaction
    // syncs before opening it and passes false: the rebuild's lock is never
    // waited for while the write lock is held.
    Books(Db& db, const Row& company, int64_t bank_ledger_id, bool bring_up_to_date = true);

    Db& db;
    Row company;
    int64_t company_id = 0;
    int64_t bank_ledger = 0;
    std::string bank_name;  // the bank ledger's name
    billwise::Index index;
    std::vector<OpenBill> bills;      // invoices, then sales bills, by id
    std::vector<OpenBill> purchases;  // by id
    std::vector<ForeignBill> foreign;  // newest invoice first
    std::set<int64_t> cash_bank;      // the company's money ledgers
    std::vector<LedgerInfo> ledgers;  // every ledger but this bank, by name (letter case ignored)
    std::map<std::string, LearnedChoice> learned;  // by pattern
    std::vector<BookEntry> book;      // unmatched Bank Book entries up to 60 days ahead
    std::set<int64_t> used_book;      // entry ids taken by lines of this request

    std::optional<int64_t> ledger_by_name(std::string_view name) const;
    std::optional<int64_t> ledger_id_for(std::string_view kind) const;
    // The kind's ledger, made under its group when missing (in the caller's transaction).
    int64_t make_ledger(std::string_view kind);
    const LedgerInfo* ledger(int64_t id) const;
    // The party ledger that the id of a `party:` target names: a ledger of
    // this company whose code marks it a customer's or a supplier's; null
    // for any other text or ledger.
    const LedgerInfo* party_ledger(std::string_view id) const;
    // The open bill, purchase or export invoice a target names, or null.
    OpenBill* bill(std::string_view target);
    const OpenBill* bill(std::string_view target) const;
    ForeignBill* foreign_bill(std::string_view target);
    const ForeignBill* foreign_bill(std::string_view target) const;
    // The Bank Book entries of an amount (credit less debit), in book order.
    const std::vector<size_t>* book_of(Paise amount) const;

private:
    std::unordered_map<Paise, std::vector<size_t>> book_by_amount_;
};

}  // namespace vl::accounting::bank
