// The triggers behind the books' kept month sums. A kept month is read only
// while its mark row (ledger 0) is there; any write that may change the lines
// of a company's month drops that mark and nothing else, so a writer that
// touches a month nobody has read since writes no row more (a books rebuild
// stays its own count of rows), and the next reader works the month out
// again from its lines (accounting/books/kept_sums.cpp).
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/schema.h"

namespace vl::init_steps {

namespace {

// Drops the mark of the month of voucher `id` (an SQL expression).
std::string drop_voucher_month(const std::string& id) {
    return " DELETE FROM ledger_month_sums WHERE ledger_id = 0"
           " AND company_id = (SELECT company_id FROM acc_vouchers WHERE id = " + id + ")"
           " AND month = (SELECT substr(vdate, 1, 7) FROM acc_vouchers WHERE id = " + id + ");";
}

// Drops the mark of the month of `x` (OLD or NEW of acc_vouchers).
std::string drop_month(const std::string& x) {
    return " DELETE FROM ledger_month_sums WHERE ledger_id = 0 AND company_id = " + x + ".company_id"
           " AND month = substr(" + x + ".vdate, 1, 7);";
}

}  // namespace

void add_ledger_month_sums(Db& db) {
    db.exec_script(table_sql("ledger_month_sums"));
    // A voucher that goes drops its month before its lines follow it (the
    // foreign key's cascade), so their own trigger finds no voucher.
    const std::vector<KeptTrigger> triggers{
        {"entries_i", "AFTER INSERT ON acc_entries", drop_voucher_month("NEW.voucher_id")},
        {"entries_u", "AFTER UPDATE OF voucher_id, ledger_id, amount ON acc_entries",
         drop_voucher_month("OLD.voucher_id") + drop_voucher_month("NEW.voucher_id")},
        {"entries_d", "AFTER DELETE ON acc_entries", drop_voucher_month("OLD.voucher_id")},
        {"vouchers_u",
         "AFTER UPDATE OF company_id, vdate ON acc_vouchers WHEN OLD.company_id IS NOT NEW.company_id "
         "OR OLD.vdate IS NOT NEW.vdate",
         drop_month("OLD") + drop_month("NEW")},
        {"vouchers_d", "BEFORE DELETE ON acc_vouchers", drop_month("OLD")},
        // The marks alone go with the vouchers: the rest of a company's rows
        // go with the company.
        {"companies_d", "AFTER DELETE ON companies", " DELETE FROM ledger_month_sums WHERE company_id = OLD.id;"},
    };
    std::string script = kept_trigger_script("ledger_month_sums_", triggers);
    // An older program wrote lines without the triggers.
    script += "DELETE FROM ledger_month_sums;";
    db.exec_script(script);
}

}  // namespace vl::init_steps
