// The SQL of a grouped read that adds a bill's item rows in whole paise, for
// the stores' reads that hand one row a bill with its sums already added by
// SQLite (a month of a large company holds tens of thousands of item rows).
//
// Each amount is counted in whole paise, which is exact for every amount kept
// to paise (a stored number whose hundredfold is whole, as stored::Sum counts
// it); `odd` counts the rows holding anything else (more places, text, a
// thousand crore or more, which could carry the sum past what SQLite adds in
// integers). A reader that sees any odd row adds that side's rows one by one
// as decimals instead.
#pragma once

#include <string>
#include <string_view>

namespace vl::stored {

// The five columns to place last in a grouped select: the paise sums of the
// four columns (`prefix` then the column's name), aliased taxable_p, cgst_p,
// sgst_p, igst_p (null for a bill without rows), then `odd`.
std::string grouped_paise_sums(std::string_view prefix, std::string_view taxable, std::string_view cgst,
                               std::string_view sgst, std::string_view igst);

}  // namespace vl::stored
