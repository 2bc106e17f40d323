// What the bank statement import takes from export management, in one place:
// the export invoices still to be realised, recording a realisation of one of
// them from a statement line, and removing it again on undo.
//
// Export tracking owns these rows (export_realizations): a realisation is
// recorded and removed through the ExportRealisations service below, which
// export tracking provides when it registers (the bank import sits below it
// and never names it); its functions check a realisation again and mark the
// books for their rebuild (the receipt with its exchange gain or loss
// follows at the next one). Without export tracking there is no service: a
// remittance is refused with a sentence. What is still to be realised is
// read here by the same rule as export tracking: an export invoice is one
// that is not cancelled, in a currency other than rupees; realised is its
// realisations plus the customer payments recorded against it; pending is
// its total less that, never below 0, to two places.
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

// Recording and removing a realisation of an export invoice. Provided by
// export tracking (web::Services, found with find<ExportRealisations>());
// absent in a program without it.
struct ExportRealisations {
    virtual ~ExportRealisations() = default;
    // Checks and stores the realisation in an immediate transaction of its
    // own, with the books marked for rebuilding; answers its id. Throws
    // UserError with the first failing check; web::HttpError 404 when the
    // invoice is not an export invoice of the company that is followed.
    virtual int64_t record(Db& db, const Row& company, const RealisationInput& in) = 0;
    // Removes the realisation `realisation_id` of that invoice of that
    // company, with the books marked for rebuilding; false when none was.
    virtual bool remove(Db& db, int64_t company_id, int64_t invoice_id, int64_t realisation_id) = 0;
};

// Records a realisation through `realisations` (checked by the caller, and
// again by export tracking, whose sentence a refusal carries); answers its
// id. Throws ImportProblem when `realisations` is null (no export tracking)
// or the invoice is not followed. Runs in export tracking's immediate
// transaction, nested in the caller's, which must therefore be immediate too.
int64_t record_realisation(ExportRealisations* realisations, Db& db, int64_t company_id, const RealisationInput& in);
// Removes a realisation of the company through `realisations`; false when it
// is already gone. Throws ImportProblem with its sentence when it is still
// there and `realisations` is null.
bool remove_realisation(ExportRealisations* realisations, Db& db, int64_t company_id, int64_t realisation_id);

// The sentence of a remittance met without export tracking.
inline constexpr const char* kNoExportTracking =
    "Foreign remittances are recorded by export tracking, which this program does not have. "
    "Please choose another entry for this line.";

}  // namespace vl::accounting::bank
