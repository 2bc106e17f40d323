// The triggers behind the GST summary's kept months. A month is read from
// its kept row only while the row is there; any write that may change what
// the summary reads of a bill (an invoice, a sales bill, a purchase entry, a
// purchase bill or their rows) drops the row of the month the bill's date
// falls in, before and after the write, inside the writer's own transaction,
// and the next summary reads that month again from its bills
// (gst/summary/gst_summary.h). The parties' names are read with the bills of
// a page, never kept, so their writes need no trigger.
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

}  // namespace

void add_gst_month_sums(Db& db) {
    db.exec_script(table_sql("gst_month_sums"));
    // Each kind of bill: its table, date, the columns the summary reads of
    // it (an update of any other column changes nothing kept), and its rows'
    // table, key and summed columns (none for the single-line purchase bills).
    struct Kind {
        const char *bills, *date, *columns, *items, *bill_id, *item_columns;
    };
    const Kind kinds[] = {
        {"invoices", "invoice_date", "id, company_id, invoice_no, invoice_date, status, currency, exchange_rate",
         "invoice_items", "invoice_id", "invoice_id, taxable_value, cgst_amount, sgst_amount, igst_amount"},
        {"sales_bills", "bill_date",
         "id, company_id, bill_no, bill_date, status, currency, grand_total, quantity, unit_price, other_charges, "
         "taxes_json",
         "sales_bill_items", "bill_id", "bill_id, taxable, cgst, sgst, igst"},
        {"purchase_entries", "purchase_date", "id, company_id, purchase_no, purchase_date, currency",
         "purchase_entry_items", "purchase_id", "purchase_id, taxable, cgst, sgst, igst"},
        {"purchase_bills", "bill_date",
         "id, company_id, bill_no, bill_date, status, currency, quantity, unit_price, other_charges, taxes_json",
         nullptr, nullptr, nullptr},
    };
    // A bill that goes drops its month before its rows follow it, so their
    // own trigger then finds no bill.
    std::vector<KeptTrigger> triggers;
    for (const Kind& k : kinds) {
        const std::string bills = k.bills;
        triggers.push_back({bills + "_i", "AFTER INSERT ON " + bills, drop_gst_month("NEW", k.date)});
        triggers.push_back({bills + "_u", "AFTER UPDATE OF " + std::string(k.columns) + " ON " + bills,
                            drop_gst_month("OLD", k.date) + drop_gst_month("NEW", k.date)});
        triggers.push_back({bills + "_d", "BEFORE DELETE ON " + bills, drop_gst_month("OLD", k.date)});
        if (!k.items) continue;
        const std::string items = k.items, id = k.bill_id;
        auto of_row = [&](const char* x) { return drop_gst_bill_month(bills, k.date, std::string(x) + "." + id); };
        triggers.push_back({items + "_i", "AFTER INSERT ON " + items, of_row("NEW")});
        triggers.push_back({items + "_u", "AFTER UPDATE OF " + std::string(k.item_columns) + " ON " + items,
                            of_row("OLD") + of_row("NEW")});
        triggers.push_back({items + "_d", "AFTER DELETE ON " + items, of_row("OLD")});
    }
    std::string script = kept_trigger_script("gst_month_sums_", triggers);
    // An older program wrote bills without the triggers.
    script += "DELETE FROM gst_month_sums;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
