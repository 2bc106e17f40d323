// The one way a stored column becomes a value of a record: every store reads
// its REAL, INTEGER and TEXT columns through these, and nothing outside the
// stores reads a document's columns at all.
//
// An amount column comes back as the `Decimal` of exactly what was written
// (a double by its shortest decimal text, an integer exactly, numeric text as
// written): stored amounts are not always whole paise (rows kept from older
// programs hold quantity x price unrounded), and every document total
// adds them as stored. Null and empty text are 0. What cannot be a stored
// amount at all (text that is not a number, a blob, an infinity, a magnitude
// beyond any amount the program can write) is refused with BadStoredValue:
// a fault of the file, not of the person, which the page that meets it logs.
//
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::stored {

class Cursor;

class BadStoredValue : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Larger than any amount or quantity the program stores (a hundred lakh crore).
inline constexpr double kLargest = 1e15;

// An amount: Decimal of the stored value; null and blank text are 0.
Decimal amount(const Value& v);
// The same, with null (and blank text) as nothing.
std::optional<Decimal> amount_or_null(const Value& v);
// For readers outside the stores that still select document rows with their
// own SQL (export follow-up, until it reads through the stores): the amount
// as `amount` reads it, except that what cannot be a stored amount counts 0
// there instead of being refused.
Decimal amount_or_zero(const Value& v);
// A quantity, rate or percentage as a double: null and blank text are 0.
double number(const Value& v);
// For reads that hand on the very figure they read, such as the books: a
// floating value as the database gives it (a stored amount, or the engine's
// sum of several), as the Decimal of exactly that double, so that to_double
// gives the same double back. Nothing is refused, unlike `amount`: a
// magnitude beyond any amount stays as it is, and what is no finite number
// at all (text another program left) comes as a Decimal beyond any double,
// whose to_double is an infinity (of its sign; not a number counts as plus),
// which a reader that bounds its figures leaves out as it did the double.
Decimal floating(double v);
// The same of a cursor's column read as Cursor::real reads it (null 0).
Decimal floating(const Cursor& c, int col);
// The same with null as nothing (Cursor::real_or_null).
std::optional<Decimal> floating_or_null(const Cursor& c, int col);
// A row id; null as nothing.
std::optional<int64_t> id(const Value& v);
// number and id of a cursor's column, read in place: the same values, with
// no Value made for a number or a null (a long walk reads many).
double number(const Cursor& c, int col);
std::optional<int64_t> id(const Cursor& c, int col);
// Text; null as empty.
std::string text(const Value& v);
// A 0/1 flag; null gives `if_null`.
bool flag(const Value& v, bool if_null);

// An exact sum of stored amounts, for stores that total many rows. An amount
// kept to paise (a double below 10^13 whose hundredfold is whole) is counted
// in whole paise, which is the value its shortest text reads without the text
// round trip; anything else goes through `amount` (and is refused as it
// refuses) and is added as a decimal. Long lists stay fast and every paisa
// is kept.
class Sum {
public:
    void add(const Value& v);
    Decimal value() const;

private:
    long long paise_ = 0;
    Decimal rest_;
};

// A store's write runs inside its caller's vl::Transaction (Immediate, opened
// before the save's first read), so the write and what the caller read before
// it commit together; without one this throws std::logic_error naming `who`.
void need_transaction(Db& db, const char* who);

// " AND <column> IN (?, ?, ...)" with the ids added to `params`; nothing
// matches an empty list.
std::string among(std::string_view column, const std::vector<int64_t>& ids, Params& params);

// How many rows of `table` (a fixed name from the store that owns it) each of
// these customers has in the company; customers without any are left out.
std::unordered_map<int64_t, int64_t> count_by_customer(Db& db, std::string_view table, int64_t company_id,
                                                       const std::vector<int64_t>& customer_ids);

}  // namespace vl::stored
