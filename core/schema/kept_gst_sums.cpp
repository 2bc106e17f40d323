// The triggers behind the GST summary's kept months. A month is read from
// its kept row only while the row is there; any write that may change what
// the summary reads of a bill (an invoice, a sales bill, a purchase entry, a
// purchase bill or their rows) drops the row of the month the bill's date
// falls in, before and after the write, inside the writer's own transaction,
// and the next summary reads that month again from its bills
// (gst/summary/gst_summary.h). The parties' names are read with the bills of
// a page, never kept, so their writes need no trigger. What the summary
// reads of each table is declared in core/schema/kept_reads.h.
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"

namespace vl::init_steps {

namespace {

// Drops the month of `x` (OLD or NEW of the bill table whose date column is
// `date`).
std::string drop_gst_month(const std::string& x, const std::string& date) {
    return " DELETE FROM gst_month_sums WHERE company_id = " + x + ".company_id AND month = substr(" + x + "." +
           date + ", 1, 7);";
}

// Drops the month of bill `id` (an SQL expression) of `table`.
std::string drop_gst_bill_month(const std::string& table, const std::string& date, const std::string& id) {
    return " DELETE FROM gst_month_sums WHERE company_id = (SELECT company_id FROM " + table + " WHERE id = " + id +
           ") AND month = (SELECT substr(" + date + ", 1, 7) FROM " + table + " WHERE id = " + id + ");";
}

// Each kind's month is read from its date and its rows name their bill, so
// an update of either drops the month before and after.
constexpr bool sound(const kept::MonthBills& k) {
    return kept::keeps(k.bills, "id") && kept::keeps(k.bills, "company_id") && kept::keeps(k.bills, k.date) &&
           (k.rows.table.empty() || kept::keeps(k.rows, k.bill_id));
}
static_assert(sound(kept::gst::kInvoices) && sound(kept::gst::kSalesBills) && sound(kept::gst::kPurchaseEntries) &&
              sound(kept::gst::kPurchaseBills));

}  // namespace

std::vector<KeptTrigger> gst_month_triggers(std::span<const kept::MonthBills> kinds) {
    // A bill that goes drops its month before its rows follow it, so their
    // own trigger then finds no bill. An update of a column the summary does
    // not read of a bill changes nothing kept.
    std::vector<KeptTrigger> triggers;
    for (const kept::MonthBills& k : kinds) {
        const std::string bills(k.bills.table), date(k.date);
        triggers.push_back({bills + "_i", "AFTER INSERT ON " + bills, drop_gst_month("NEW", date)});
        triggers.push_back(
            {bills + "_u", on_update(k.bills), drop_gst_month("OLD", date) + drop_gst_month("NEW", date)});
        triggers.push_back({bills + "_d", "BEFORE DELETE ON " + bills, drop_gst_month("OLD", date)});
        if (k.rows.table.empty()) continue;
        const std::string items(k.rows.table), id(k.bill_id);
        auto of_row = [&](const char* x) { return drop_gst_bill_month(bills, date, std::string(x) + "." + id); };
        triggers.push_back({items + "_i", "AFTER INSERT ON " + items, of_row("NEW")});
        triggers.push_back({items + "_u", on_update(k.rows), of_row("OLD") + of_row("NEW")});
        triggers.push_back({items + "_d", "AFTER DELETE ON " + items, of_row("OLD")});
    }
    return triggers;
}

void add_gst_month_sums(Db& db) {
    db.exec_script(table_sql("gst_month_sums"));
    std::string script = kept_trigger_script("gst_month_sums_", gst_month_triggers(kept::gst::kBills));
    // An older program wrote bills without the triggers.
    script += "DELETE FROM gst_month_sums;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
