// The small rules the accounting screens share: the report period chosen by
// the page arguments or the session, the two amount formats of the pages, the
// one `next` address a form may return to, and the voucher lines of the
// general voucher form. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounting/chart/chart.h"
#include "accounting/vouchers/vouchers.h"

namespace vl::accounting {

struct Period {
    std::string start, end;  // ISO dates
};

// A period the page cannot show: the sentence is answered with status 400.
class PeriodError : public UserError {
public:
    using UserError::UserError;
};

// The period of a report page. A `fy` argument such as "2025-26" gives
// 1 April of its first year to 31 March of the next (its two digits are not
// checked, nor is anything else). Otherwise each end comes from its argument,
// else from the period kept in the session, else the start of the financial
// year of `today` and `today`. Throws PeriodError "Choose valid From and To
// dates.", "The To date is before the From date." or "Choose a period of at
// most 30 years." (more than 10980 days).
Period report_period(std::string_view fy, std::string_view start_arg, std::string_view end_arg,
                     const std::optional<Period>& kept, const Date& today);

// The period route's own check: both ISO dates and the end not before the
// start; no limit on the length. Nothing when refused.
std::optional<Period> chosen_period(std::string_view start, std::string_view end);

// Indian grouping of a book amount ("12,34,567.50", a leading minus).
std::string money_text(double value);
// Two places without grouping, for a form field: 1500 -> "1500.00".
std::string plain_amount(double value);
// "" for none; "0.00" below half a paisa; else the size with " Dr" (positive)
// or " Cr" (negative): -1500 -> "1,500.00 Cr".
std::string money_dc(const std::optional<double>& value);

// `/ledgers`, optionally with a query of letters, digits and _=&%.+- : the
// only page a ledger form returns to by its `next` field.
bool safe_next(std::string_view next);

// A typed amount: commas removed, spaces trimmed; empty is nothing; text that
// is not a finite number written as digits with an optional point is nothing
// too, and `ok` turns false. Its size is not checked here: the saves refuse
// amounts beyond what the books hold with their own sentences.
std::optional<double> typed_amount(std::string_view text, bool& ok);

// A whole number typed in a field (spaces trimmed): digits with an optional
// minus, nothing else.
std::optional<int64_t> whole_number(std::string_view text);

// The general voucher form's lines: the repeated ledger_id, debit and credit
// fields side by side (as many as the shortest list). An empty ledger is
// none, an empty amount 0. Throws AccountingError "Type the amounts as
// numbers." for an amount that is not a number.
std::vector<VoucherLine> form_voucher_lines(const std::vector<std::string>& ledgers,
                                            const std::vector<std::string>& debits,
                                            const std::vector<std::string>& credits);

// The file name of a report download: the title with every run of characters
// other than ASCII letters and digits made one "-", without "-" at either end
// ("Profit & Loss A/c" -> "Profit-Loss-A-c").
std::string report_file_name(std::string_view title);

}  // namespace vl::accounting
