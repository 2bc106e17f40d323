// What the bank statement import takes from export management, in one place:
// the export invoices still to be realised, recording a realisation of one of
// them from a statement line, and removing it again on undo.
//
// Export tracking owns these rows (export_realizations): a realisation is
// recorded and removed through its functions, which check it again and mark
// the books for their rebuild (the receipt with its exchange gain or loss
// follows at the next one). What is still to be realised is read here by the
// same rule as export tracking: an export invoice is one that is not
// cancelled, in a currency other than rupees; realised is its realisations
// plus the customer payments recorded against it; pending is its total less
// that, never below 0, to two places.
//
// Tables written, through export tracking: export_realizations, invoices (a
// missing booked rate), acc_state. Read: invoices, invoice_items,
// export_realizations, customer_payments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"

namespace vl::accounting::bank {

struct ExportDue {
    int64_t id = 0;
    std::string number, date, customer, currency;
    int64_t pending = 0;  // hundredths of the invoice's currency
    double rate = 0;      // the invoice's exchange rate, 0 when it has none
};

// The company's export invoices in another currency with more than half a
// hundredth pending, newest invoice date first, then highest id.
std::vector<ExportDue> exports_to_realise(Db& db, int64_t company_id);

struct RealisationInput {
    int64_t invoice_id = 0;
    std::string realized_on;   // ISO
    int64_t amount_fc = 0;     // hundredths of the invoice's currency
    double exchange_rate = 0;  // rupees per unit, six places
    int64_t bank_ledger_id = 0;
    std::string bank_name, notes, bank_ref;
    std::optional<int64_t> user_id;
};
// Records a realisation (checked by the caller, and again by export
// tracking, whose sentence a refusal carries); answers its id. Runs in export
// tracking's immediate transaction, nested in the caller's, which must
// therefore be immediate too.
int64_t record_realisation(Db& db, int64_t company_id, const RealisationInput& in);
// Removes a realisation of the company; false when it is already gone.
bool remove_realisation(Db& db, int64_t company_id, int64_t realisation_id);

}  // namespace vl::accounting::bank
