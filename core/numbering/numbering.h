// Numbers of export invoices, domestic tax invoices and purchase entries.
//
// Each series counts up by one per document within an Indian financial year
// (1 April to 31 March): "EXP/128/26-27" is the company's short name for the
// series, the counter and the financial year; without a short name "128/26-27".
// A typed number is accepted when no other document of its kind in the company
// uses it, and moves the counter past itself when it fits the series. The
// counter lives in `bill_sequences`; the documents stay the source of which
// numbers are taken, and their store answers for them: every function that
// looks at taken numbers is handed the NumberScope of the series (the invoice
// store's for export and domestic, the purchase store's for purchase), so
// this module names no document table. Each document keeps normalise(its
// number) in its `number_key` column (indexed by company), written with the
// number by its store and back-filled for older rows when the file is opened
// (core/schema), so a check is one lookup however many documents the company
// has.
//
// Concurrency: `allocate` reads the counter and the numbers it checks, then writes
// the counter. The caller opens an immediate vl::Transaction before its first
// read, calls it, stores its document in that transaction and commits; on any
// error the transaction rolls back, which also undoes the counter. `allocate`
// refuses to run without the caller's transaction, and asks for the write lock
// itself with a nested immediate one (a deferred caller that has read already
// is refused: see vl::Transaction). Nothing here commits. Each Db is used by
// the thread that opened it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/user_error.h"

namespace vl {

class Db;
class Row;

// A malformed or taken document number, or a counter out of range; what() is
// the sentence for the person.
class BillNumberError : public UserError {
public:
    using UserError::UserError;
};

namespace bill_numbers {

using Day = std::chrono::year_month_day;

struct Series {
    std::string_view name, short_name_column, label;
};
// export, domestic, purchase - in this order.
inline constexpr std::array<Series, 3> SERIES{{
    {"export", "export_short_name", "Export invoice"},
    {"domestic", "domestic_short_name", "Domestic tax invoice"},
    {"purchase", "purchase_short_name", "Purchase"},
}};

inline constexpr int64_t MAX_NEXT = 99'999'999;

// The series record of a name; throws std::invalid_argument for another name.
const Series& series_of(std::string_view series);

// SHORT_NAME_RE: 1 to 20 of A-Z, a-z, 0-9, "_" and "-".
bool short_name_ok(std::string_view s);
// NUMBER_RE: 1 to 80 of A-Z, a-z, 0-9, "_", "/", "." and "-".
bool number_ok(std::string_view s);

// Whether a document number names its PDF in the Bills folder: the folder's
// name keeps ASCII letters, digits, ".", "_" and "-" and strips "." and "-"
// from both ends, so a number needs at least one ASCII letter or digit (".",
// "..", "-" and "///" name nothing).
bool number_names_a_file(std::string_view s);
inline constexpr const char* kNumberNamesNoFile =
    "A number needs at least one letter or digit (A-Z, 0-9), so that its PDF can be named.";

// "26-27" for any day from 1 April 2026 to 31 March 2027; "99-00" for 2099-00.
std::string financial_year(Day day);
// The same for an ISO "YYYY-MM-DD" text; throws std::invalid_argument otherwise.
std::string financial_year(std::string_view iso_day);
// Today's date on this computer's calendar.
Day today();
// An ISO "YYYY-MM-DD" text as a date; nothing when it is not one.
std::optional<Day> parse_day(std::string_view iso_day);

// The company's short name for the series, trimmed; empty when the column is
// missing or null.
std::string short_name(const Row& company, std::string_view series);

// "EXP/128/26-27", or "128/26-27" without a short name.
std::string format_number(std::string_view short_name, int64_t value, std::string_view fy);

// The form used for every comparison: trimmed, split at "/", each part trimmed
// and lower-cased, all-digit parts without leading zeros ("0" for zeros only),
// joined by "/": "exp/0128/26-27" == normalise("EXP / 128 / 26-27").
std::string normalise(std::string_view number);

// The counter of a number of this short name and financial year (case ignored,
// leading zeros allowed: "EXP/0128/26-27" -> 128), else nothing.
std::optional<int64_t> parse(std::string_view number, std::string_view short_name, std::string_view fy);

// The documents that carry a series' numbers, as the store that owns them
// answers for them. The invoice store's scope holds every invoice of a
// company (export and domestic share numbers, cancelled ones count); the
// purchase store's every purchase entry. Implementations read on the
// caller's connection inside whatever transaction it holds, keep no state
// and are shared by every thread.
class NumberScope {
public:
    virtual ~NumberScope() = default;
    // Whether a document of the company other than `exclude_id` has this
    // non-empty key (a normalised number): its stored `number_key`, or, for a
    // row still without one, its number normalised.
    virtual bool key_taken(Db& db, int64_t company_id, const std::string& key,
                           std::optional<int64_t> exclude_id) const = 0;
    // The number of each of the company's documents the series itself gave
    // (an export series leaves out domestic invoices, which share its scope
    // but not its counter), handed to `each` one at a time.
    virtual void each_number(Db& db, int64_t company_id, std::string_view series,
                             const std::function<void(const std::string&)>& each) const = 0;
};

// The scopes of the three series, for a caller that walks all of them.
struct Scopes {
    const NumberScope& invoices;   // export and domestic
    const NumberScope& purchases;  // purchase
    const NumberScope& of(std::string_view series) const {
        return series == "purchase" ? purchases : invoices;
    }
};

// True when the number's normal form is already used in the series' scope.
// Empty numbers and the document `exclude_id` are left out.
bool number_exists(Db& db, const NumberScope& scope, int64_t company_id, std::string_view series,
                   std::string_view number, std::optional<int64_t> exclude_id = std::nullopt);

// The counter the next automatic number gets: the stored counter of the year,
// or 1 + the highest counter among the series' numbers of this year, then
// moved past every number already used.
int64_t next_value(Db& db, const NumberScope& scope, const Row& company, std::string_view series, Day day);

// The formatted next number, not reserved.
std::string suggest(Db& db, const NumberScope& scope, const Row& company, std::string_view series, Day day);

// The number to store on a new or edited document, moving the counter. Empty
// `requested` (or one equal to the automatic number): the automatic number.
// Otherwise the trimmed typed number, which must match NUMBER_RE and be free in
// the scope. Throws BillNumberError with the sentence for the person, and
// std::logic_error when called outside a Transaction.
std::string allocate(Db& db, const NumberScope& scope, const Row& company, std::string_view series, Day day,
                     std::string_view requested = {}, std::optional<int64_t> exclude_id = std::nullopt);

// Stores `value` as the next counter of the series in the financial year of
// `day` (today when not given). Throws BillNumberError unless 1 <= value <= MAX_NEXT.
void set_next(Db& db, const Row& company, std::string_view series, int64_t value,
              std::optional<Day> day = std::nullopt);

}  // namespace bill_numbers
}  // namespace vl
