// The triggers behind the business report's kept month sums. A kept month is
// read only while its mark row (part 0) is there; any write that may change
// an invoice, a sales bill or their goods rows drops the mark of the month
// the bill's date falls in (before and after the write) and nothing else, so
// a writer touches one row at most, and the next report works the month out
// again from its bills (documents/reports/business_report.h). What it reads
// of each table is declared in core/schema/kept_reads.h.
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"

namespace vl::init_steps {

namespace {

// Drops the mark of the month of `x` (OLD or NEW of the bill table whose date
// column is `date`).
std::string drop_month(const std::string& x, const std::string& date) {
    return " DELETE FROM report_month_sums WHERE part = 0 AND company_id = " + x +
           ".company_id"
           " AND month = substr(" +
           x + "." + date + ", 1, 7);";
}

// Drops the mark of the month of bill `id` (an SQL expression) of `table`.
std::string drop_bill_month(const std::string& table, const std::string& date, const std::string& id) {
    return " DELETE FROM report_month_sums WHERE part = 0"
           " AND company_id = (SELECT company_id FROM " +
           table + " WHERE id = " + id +
           ")"
           " AND month = (SELECT substr(" +
           date + ", 1, 7) FROM " + table + " WHERE id = " + id + ");";
}

}  // namespace

void add_report_month_sums(Db& db) {
    db.exec_script(table_sql("report_month_sums"));
    // A bill that goes drops its month before its goods rows follow it, so
    // their own trigger then finds no bill.
    std::vector<KeptTrigger> triggers;
    for (const kept::MonthBills& k : kept::report::kBills) {
        const std::string bills(k.bills.table), items(k.rows.table), id(k.bill_id), date(k.date);
        auto of_row = [&](const char* x) { return drop_bill_month(bills, date, std::string(x) + "." + id); };
        triggers.push_back({bills + "_i", "AFTER INSERT ON " + bills, drop_month("NEW", date)});
        triggers.push_back({bills + "_u", on_update(k.bills), drop_month("OLD", date) + drop_month("NEW", date)});
        triggers.push_back({bills + "_d", "BEFORE DELETE ON " + bills, drop_month("OLD", date)});
        triggers.push_back({items + "_i", "AFTER INSERT ON " + items, of_row("NEW")});
        triggers.push_back({items + "_u", on_update(k.rows), of_row("OLD") + of_row("NEW")});
        triggers.push_back({items + "_d", "AFTER DELETE ON " + items, of_row("OLD")});
    }
    std::string script = kept_trigger_script("report_month_sums_", triggers);
    // An older program wrote bills without the triggers.
    script += "DELETE FROM report_month_sums;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
