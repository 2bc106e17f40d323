// What the record importer needs of a books writer: the ledgers, masters and
// vouchers of a Tally file and the ledger of an imported party with an
// opening balance. The books (accounting::ImportBooks) implement it and offer
// their maker as the BooksWriters service while the application object is
// built; the data routes hand that maker to every run. The importer thus
// knows the books only through this port, and the books, which stand above
// the data exchange, read its records.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/money/decimal.h"
#include "exchange/records/records.h"

namespace vl {
class Db;
}

namespace vl::exchange {

// What one record came to: "new", "duplicate" or "error", the messages for
// the import's report, and the id of the row written (none in a dry run, for
// a duplicate and for masters).
struct BooksOutcome {
    std::string status;
    std::vector<std::string> messages;
    std::optional<int64_t> id;
};

// A customer or supplier of the run found by name: ("customers" or
// "suppliers", its id), or none.
using PartyLookup = std::function<std::optional<std::pair<std::string, int64_t>>(std::string_view name)>;

// One run's writer into one company's books. Writes nothing when made for a
// preview; never commits (the importer's caller owns the transaction).
class BooksWriter {
public:
    virtual ~BooksWriter() = default;
    virtual BooksOutcome ledger(const LedgerRecord& record) = 0;
    virtual BooksOutcome master(const MasterRecord& record) = 0;
    // The ledger of a customer (`table` "customers") or supplier with the
    // opening (as the file gave it) and notes, made when missing; answers its
    // id. Writing only.
    virtual int64_t party_ledger(std::string_view table, int64_t party_id, std::string_view name,
                                 const Decimal& opening, std::string_view notes) = 0;
    virtual BooksOutcome voucher(const VoucherRecord& record) = 0;
};

// Makes the writer of one run: the connection, the company id (0 or below for
// a company still to be made in a preview), whether to write, and how to find
// the run's parties by name. Empty: the program has no books writer.
using BooksFactory =
    std::function<std::unique_ptr<BooksWriter>(Db& db, int64_t cid, bool write, PartyLookup party_lookup)>;

// The service (web::Services) that offers the maker. Provided by the books.
struct BooksWriters {
    BooksFactory make;
};

// The report's message for a books record when no writer is at hand.
inline constexpr const char* kNoBooksWriter =
    "not imported: this program has no books to write ledgers, masters and vouchers into";

}  // namespace vl::exchange
