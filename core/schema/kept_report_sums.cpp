// The triggers behind the business report's kept month sums. A kept month is
// read only while its mark row (part 0) is there; any write that may change
// an invoice, a sales bill or their goods rows drops the mark of the month
// the bill's date falls in (before and after the write) and nothing else, so
// a writer touches one row at most, and the next report works the month out
// again from its bills (documents/reports/business_report.h).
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
    struct Trigger {
        const char* name;
        const char* when;
        std::string body;
    };
    // A bill that goes drops its month before its goods rows follow it, so
    // their own trigger then finds no bill.
    const std::vector<Trigger> triggers{
        {"invoices_i", "AFTER INSERT ON invoices", drop_month("NEW", "invoice_date")},
        {"invoices_u", "AFTER UPDATE ON invoices",
         drop_month("OLD", "invoice_date") + drop_month("NEW", "invoice_date")},
        {"invoices_d", "BEFORE DELETE ON invoices", drop_month("OLD", "invoice_date")},
        {"invoice_items_i", "AFTER INSERT ON invoice_items",
         drop_bill_month("invoices", "invoice_date", "NEW.invoice_id")},
        {"invoice_items_u", "AFTER UPDATE ON invoice_items",
         drop_bill_month("invoices", "invoice_date", "OLD.invoice_id") +
             drop_bill_month("invoices", "invoice_date", "NEW.invoice_id")},
        {"invoice_items_d", "AFTER DELETE ON invoice_items",
         drop_bill_month("invoices", "invoice_date", "OLD.invoice_id")},
        {"sales_bills_i", "AFTER INSERT ON sales_bills", drop_month("NEW", "bill_date")},
        {"sales_bills_u", "AFTER UPDATE ON sales_bills",
         drop_month("OLD", "bill_date") + drop_month("NEW", "bill_date")},
        {"sales_bills_d", "BEFORE DELETE ON sales_bills", drop_month("OLD", "bill_date")},
        {"sales_bill_items_i", "AFTER INSERT ON sales_bill_items",
         drop_bill_month("sales_bills", "bill_date", "NEW.bill_id")},
        {"sales_bill_items_u", "AFTER UPDATE ON sales_bill_items",
         drop_bill_month("sales_bills", "bill_date", "OLD.bill_id") +
             drop_bill_month("sales_bills", "bill_date", "NEW.bill_id")},
        {"sales_bill_items_d", "AFTER DELETE ON sales_bill_items",
         drop_bill_month("sales_bills", "bill_date", "OLD.bill_id")},
    };
    std::string script;
    for (const auto& t : triggers) {
        const std::string name = std::string("report_month_sums_") + t.name;
        script +=
            "DROP TRIGGER IF EXISTS " + name + ";CREATE TRIGGER " + name + " " + t.when + " BEGIN" + t.body + " END;";
    }
    // An older program wrote bills without the triggers.
    script += "DELETE FROM report_month_sums;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
