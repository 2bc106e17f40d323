/*
 * Works out what each export invoice still has to bring in, and passes realisations on to the
 * service that owns them. Reading needs only the database, while recording and removing go through
 * the ExportRealisations pointer, which may be null. Failures found here become ImportProblem,
 * with a sentence the user can act on.
 */
#include "accounting/bank/suggest/export_side.h"

#include <cmath>

#include "accounting/bank/reading/statement.h"
#include "accounting/chart/chart.h"
#include "core/base/text_norm.h"
#include "records/invoices/invoice_store.h"
#include "core/money/decimal.h"
#include "core/web/http.h"

namespace vl::accounting::bank {

std::vector<ExportDue> exports_to_realise(Db& db, int64_t company_id) {
    std::vector<ExportDue> out;
    for (const auto& r : invoice_store::foreign_live(db, company_id)) {
        Decimal pending = r.total - r.realised - r.received;
        // Rounding comes before the sign test, so a remainder of 0.005 goes to 0.00 and the
        // invoice is dropped. A total of 1000.00 less 250.50 and 100.00 leaves 649.50, kept as
        // 64950.
        pending = pending.round(2, Rounding::half_even);
        if (pending.sign() <= 0) continue;
        // An amount that does not fit 64 bits becomes 0 and is skipped below.
        const int64_t cents = (pending * Decimal(100)).to_int64().value_or(0);
        if (cents <= 0) continue;
        ExportDue d;
        d.id = r.id;
        d.number = r.invoice_no;
        d.date = r.invoice_date.substr(0, 10);
        d.customer = r.bill_to_name;
        d.currency = std::string(text::trim(r.currency));
        d.pending = cents;
        d.rate = r.exchange_rate ? r.exchange_rate->to_double() : 0.0;
        out.push_back(std::move(d));
    }
    return out;
}

int64_t record_realisation(ExportRealisations* realisations, Db& db, int64_t company_id, const RealisationInput& in) {
    if (!realisations) throw ImportProblem(kNoExportTracking);
    auto company = db.query_one("SELECT * FROM companies WHERE id = ?", {company_id});
    if (!company) throw ImportProblem("The company was not found.");
    RealisationInput kept = in;
    kept.notes = std::string(text::cut_chars(in.notes, 300));
    kept.bank_ref = std::string(text::cut_chars(in.bank_ref, 80));
    try {
        // Only HttpError is reworded; a refusal thrown as another type reaches the caller with its
        // own sentence.
        return realisations->record(db, *company, kept);
    } catch (const web::HttpError&) {
        throw ImportProblem("Please choose the export invoice for this remittance.");
    }
}

bool remove_realisation(ExportRealisations* realisations, Db& db, int64_t company_id, int64_t realisation_id) {
    // The row is looked up before the service is tested, so a realisation already gone answers
    // false even without export tracking. It also supplies the invoice id that remove needs.
    auto row = db.query_one("SELECT invoice_id FROM export_realizations WHERE id = ? AND company_id = ?",
                            {realisation_id, company_id});
    if (!row) return false;
    if (!realisations)
        throw ImportProblem("This import recorded a foreign remittance, which only export tracking can remove, "
                            "and this program does not have it. Nothing was undone.");
    return realisations->remove(db, company_id, row->i("invoice_id"), realisation_id);
}

}  // namespace vl::accounting::bank
