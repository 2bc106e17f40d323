// The triggers behind the kept export states (`export_states`, one row per
// invoice, read through exports/export_states). A kept row is only ever
// dropped here, never changed: the next reader works a dropped invoice out
// again with the code export tracking always used, so the rules (which
// invoice is followed, its total, what it received, its deadline, its
// papers) live in one place.
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"

namespace vl::init_steps {

void add_export_states(Db& db) {
    db.exec_script(table_sql("export_states"));
    auto drop = [](const std::string& id) {
        return " DELETE FROM export_states WHERE invoice_id = " + id + ";";
    };
    const std::vector<KeptTrigger> triggers{
        // A new invoice has no row; an id given back by hand finds none either.
        {"invoices_i", "AFTER INSERT ON invoices", drop("NEW.id")},
        {"invoices_u", "AFTER UPDATE ON invoices", drop("OLD.id") + drop("NEW.id")},
        {"invoices_d", "AFTER DELETE ON invoices", drop("OLD.id")},
        // The total is the goods rows' sum.
        {"invoice_items_i", "AFTER INSERT ON invoice_items", drop("NEW.invoice_id")},
        {"invoice_items_u", "AFTER UPDATE ON invoice_items", drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"invoice_items_d", "AFTER DELETE ON invoice_items", drop("OLD.invoice_id")},
        // What was received: customer payments and realisations.
        {"customer_payments_i", "AFTER INSERT ON customer_payments", drop("NEW.invoice_id")},
        {"customer_payments_u", "AFTER UPDATE ON customer_payments", drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"customer_payments_d", "AFTER DELETE ON customer_payments", drop("OLD.invoice_id")},
        {"export_realizations_i", "AFTER INSERT ON export_realizations", drop("NEW.invoice_id")},
        {"export_realizations_u", "AFTER UPDATE ON export_realizations",
         drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"export_realizations_d", "AFTER DELETE ON export_realizations", drop("OLD.invoice_id")},
        // The shipping papers ticked.
        {"export_documents_i", "AFTER INSERT ON export_documents", drop("NEW.invoice_id")},
        {"export_documents_u", "AFTER UPDATE ON export_documents", drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"export_documents_d", "AFTER DELETE ON export_documents", drop("OLD.invoice_id")},
        // The deadline runs the company's realisation period from its base.
        {"companies_u",
         "AFTER UPDATE OF realization_months ON companies WHEN OLD.realization_months IS NOT "
         "NEW.realization_months",
         " DELETE FROM export_states WHERE company_id = NEW.id;"},
    };
    std::string script =
        // The dues of a company: the followed invoices still to be realised
        // by deadline; the papers box: the followed ones, newest first.
        "CREATE INDEX IF NOT EXISTS idx_export_states_due ON export_states(company_id, deadline_day) "
        "WHERE followed = 1 AND settled = 0;"
        "CREATE INDEX IF NOT EXISTS idx_export_states_followed ON export_states(company_id, sort_date, invoice_id) "
        "WHERE followed = 1;";
    script += kept_trigger_script("export_states_", triggers);
    // An older program wrote without the triggers.
    script += "DELETE FROM export_states;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
