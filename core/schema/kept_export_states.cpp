// The triggers behind the kept export states (`export_states`, one row per
// invoice, read through exports/export_states). A kept row is only ever
// dropped here, never changed: the next reader works a dropped invoice out
// again with the code export tracking always used, so the rules (which
// invoice is followed, its total, what it received, its deadline, its
// papers) live in one place.
//
// A company is marked in `export_states_stale` inside the same write that
// leaves one of its invoices without a kept row (a row dropped, an invoice
// made or moved to it), and the mark is cleared when the rows are kept
// again; so a reader of an unmarked company finds every row kept without
// looking at its invoices. What it reads of each table is declared in
// core/schema/kept_reads.h.
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"

namespace vl::init_steps {

void add_export_states(Db& db) {
    db.exec_script(table_sql("export_states"));
    db.exec_script(table_sql("export_states_stale"));
    auto drop = [](const std::string& id) {
        return " DELETE FROM export_states WHERE invoice_id = " + id + ";";
    };
    // Not INSERT OR IGNORE: a trigger's statement takes the conflict rule of
    // the write that fired it (an INSERT OR ABORT would fail on a marked
    // company), so a mark is only written where there is none.
    auto mark = [](const std::string& company) {
        return " INSERT INTO export_states_stale (company_id) SELECT " + company + " WHERE " + company +
               " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM export_states_stale WHERE company_id = " + company +
               ") AND EXISTS (SELECT 1 FROM companies WHERE id = " + company + ");";
    };
    const std::string mark_new = mark("NEW.company_id");
    const std::vector<KeptTrigger> triggers{
        // A new invoice has no row; an id given back by hand finds none either.
        {"invoices_i", "AFTER INSERT ON invoices", drop("NEW.id") + mark_new},
        // Its company's mark too: the invoice may have moved to another.
        {"invoices_u", on_update(kept::export_states::kInvoices), drop("OLD.id") + drop("NEW.id") + mark_new},
        {"invoices_d", "AFTER DELETE ON invoices", drop("OLD.id")},
        // The total is the goods rows' sum.
        {"invoice_items_i", "AFTER INSERT ON invoice_items", drop("NEW.invoice_id")},
        {"invoice_items_u", on_update(kept::export_states::kInvoiceItems),
         drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"invoice_items_d", "AFTER DELETE ON invoice_items", drop("OLD.invoice_id")},
        // What was received: customer payments and realisations.
        {"customer_payments_i", "AFTER INSERT ON customer_payments", drop("NEW.invoice_id")},
        {"customer_payments_u", on_update(kept::export_states::kPayments),
         drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"customer_payments_d", "AFTER DELETE ON customer_payments", drop("OLD.invoice_id")},
        {"export_realizations_i", "AFTER INSERT ON export_realizations", drop("NEW.invoice_id")},
        {"export_realizations_u", on_update(kept::export_states::kRealizations),
         drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"export_realizations_d", "AFTER DELETE ON export_realizations", drop("OLD.invoice_id")},
        // The shipping papers ticked.
        {"export_documents_i", "AFTER INSERT ON export_documents", drop("NEW.invoice_id")},
        {"export_documents_u", on_update(kept::export_states::kDocuments),
         drop("OLD.invoice_id") + drop("NEW.invoice_id")},
        {"export_documents_d", "AFTER DELETE ON export_documents", drop("OLD.invoice_id")},
        // The deadline runs the company's realisation period from its base.
        {"companies_u", on_update(kept::export_states::kCompanies, true),
         " DELETE FROM export_states WHERE company_id = NEW.id;"},
        // A company that goes leaves no mark behind (its rows went with it).
        {"companies_d", "AFTER DELETE ON companies", " DELETE FROM export_states_stale WHERE company_id = OLD.id;"},
        // Whatever drops a kept row marks the company it was kept for.
        {"kept_d", "AFTER DELETE ON export_states", mark("OLD.company_id")},
    };
    // An older program wrote without the triggers: every row is dropped
    // (before the mark's trigger, which the companies below stand for) and
    // each company with invoices marked.
    std::string script = "DROP TRIGGER IF EXISTS export_states_kept_d;DELETE FROM export_states;DELETE FROM "
                         "export_states_stale;";
    script +=
        // The dues of a company: the followed invoices still to be realised
        // by deadline; the papers box: the followed ones, newest first.
        "CREATE INDEX IF NOT EXISTS idx_export_states_due ON export_states(company_id, deadline_day) "
        "WHERE followed = 1 AND settled = 0;"
        "CREATE INDEX IF NOT EXISTS idx_export_states_followed ON export_states(company_id, sort_date, invoice_id) "
        "WHERE followed = 1;";
    script += kept_trigger_script("export_states_", triggers);
    script += "INSERT INTO export_states_stale (company_id) SELECT DISTINCT company_id FROM invoices WHERE "
              "company_id IS NOT NULL;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
