// Small pieces the report builders share: group order, cells, columns.
// Internal to the reports room.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "accounting/chart/numbers.h"
#include "accounting/reports/reports.h"

namespace vl::accounting::detail {

// One row of a report table.
inline ReportRow row(std::vector<ReportCell> cells, int level, bool bold, std::optional<ReportLink> link = std::nullopt) {
    ReportRow r;
    r.cells = std::move(cells);
    r.level = level;
    r.bold = bold;
    r.link = std::move(link);
    return r;
}

// The reports add their figures in doubles (a typed opening keeps whatever
// places it was typed with, and each figure is r2 of the sum in doubles):
// the books' sums join that arithmetic here.
inline double as_double(double v) { return v; }
inline double as_double(const Money& v) { return v.to_double(); }

// The amount kept for an id, 0 when there is none.
template <class M>
double value_in(const M& m, int64_t id) {
    auto it = m.find(id);
    return it == m.end() ? 0.0 : as_double(it->second);
}

// Top-level groups of the books (no parent, or a parent the company lacks),
// in group order: `sort`, then the name with letter case ignored.
std::vector<const GroupRecord*> top_groups(const Books& books);
// The direct sub-groups of a group in group order.
std::vector<const GroupRecord*> sub_groups(const Books& books, int64_t group_id);

inline bool is_zero(double v) { return paise(v) == 0; }
// At least half a paisa either way.
inline bool noticeable(double v) { return std::fabs(v) >= 0.005; }

inline ReportCell text(std::string s) { return ReportCell(std::move(s)); }
inline ReportCell amount(double v) { return ReportCell(r2(v)); }
inline ReportCell none() { return ReportCell(); }

inline ReportLink link_ledger(int64_t id) { return {"ledger", id, ""}; }
inline ReportLink link_group(int64_t id) { return {"group", id, ""}; }
inline ReportLink link_voucher(int64_t id) { return {"voucher", id, ""}; }
inline ReportLink link_report(std::string key) { return {"report", 0, std::move(key)}; }

// "{from} to {to}" in display dates.
inline std::string period_text(const std::string& start, const std::string& end) {
    return display_date(start) + " to " + display_date(end);
}

// The sentence under reports whose typed openings do not add up to zero.
inline constexpr const char* kOpeningDifferenceNote =
    "Difference in opening balances: the opening balances typed in the ledgers (and the items' opening stock) do "
    "not add up to zero. Correct the opening balances to remove it.";

}  // namespace vl::accounting::detail
