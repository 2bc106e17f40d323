/*
 * Builds the SQL text of a grouped read: an integer sum of paise for each amount column, then one
 * expression that flags the values those sums cannot hold exactly.
 */
#include "records/base/paise_sums.h"

#include <initializer_list>

namespace vl::stored {

namespace {

// The CASE has no ELSE, so an amount of 1e11 or more gives null, which SUM skips; 12.34 adds 1234.
std::string paise_sum(std::string_view column, std::string_view as) {
    const std::string col(column);
    return "SUM(CASE WHEN abs(" + col + ") < 1e11 THEN CAST(ROUND(" + col + " * 100) AS INTEGER) END) AS " +
           std::string(as);
}

std::string odd_rows(std::initializer_list<std::string_view> columns) {
    std::string sql = "SUM(";
    bool first = true;
    for (std::string_view c : columns) {
        const std::string col(c);
        // Adds 1 for each odd column and 0 for null. 12.345 does not survive the rounding to two
        // places, so it counts; 12.34 does.
        sql += (first ? "(" : " + (") + col + " IS NOT NULL AND NOT (typeof(" + col +
               ") IN ('integer', 'real') AND abs(" + col + ") < 1e11 AND ROUND(" + col + " * 100) / 100 = " + col +
               "))";
        first = false;
    }
    return sql + ") AS odd";
}

}  // namespace

std::string grouped_paise_sums(std::string_view prefix, std::string_view taxable, std::string_view cgst,
                               std::string_view sgst, std::string_view igst) {
    auto col = [&](std::string_view c) { return std::string(prefix) + std::string(c); };
    return paise_sum(col(taxable), "taxable_p") + ", " + paise_sum(col(cgst), "cgst_p") + ", " +
           paise_sum(col(sgst), "sgst_p") + ", " + paise_sum(col(igst), "igst_p") + ", " +
           odd_rows({col(taxable), col(cgst), col(sgst), col(igst)});
}

}  // namespace vl::stored
