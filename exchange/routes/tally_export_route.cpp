// GET /data/export/tally: the open company's sales or purchases of a period
// as a file Tally's XML import takes in.
#include "core/site/guards.h"
#include "exchange/routes/date_range.h"
#include "exchange/routes/routes_internal.h"
#include "exchange/tally/tally_export.h"

namespace vl::exchange::routes {

// Checks the query before any export work: an unknown kind aborts with 400, a bad period goes
// through fail(), and a period without bills redirects with a warning. A file is therefore sent
// only when the export counted at least one bill.
Response export_to_tally(Request& req) {
    const Row company = need_company(req);
    const std::string kind = req.query("kind");
    if (kind != "sales" && kind != "purchases") web::abort(400, "Choose sales or purchases to export.");

    const auto range = date_range(req.query("start"), req.query("end"));
    // The error case has to return first: std::get<DateRange> below throws if the variant holds a
    // RangeError.
    if (const auto* bad = std::get_if<RangeError>(&range)) return fail(req, bad->sentence);
    const std::string s = std::get<DateRange>(range).start, e = std::get<DateRange>(range).end;

    tally::LedgerNames names;
    // Stays unmodified while names is overwritten field by field, so each call gets the original
    // default.
    const tally::LedgerNames defaults;
    names.sales = tally::ledger_name(req.query("ledger_sales"), defaults.sales);
    names.purchase = tally::ledger_name(req.query("ledger_purchase"), defaults.purchase);
    names.cgst = tally::ledger_name(req.query("ledger_cgst"), defaults.cgst);
    names.sgst = tally::ledger_name(req.query("ledger_sgst"), defaults.sgst);
    names.igst = tally::ledger_name(req.query("ledger_igst"), defaults.igst);
    names.round_off = tally::ledger_name(req.query("ledger_round_off"), defaults.round_off);
    names.charges = tally::ledger_name(req.query("ledger_charges"), defaults.charges);
    // A missing parameter counts as "1"; a value such as "0" or "true" turns masters off.
    const bool masters = req.query("masters", "1") == "1";

    // Not const, so its bytes can be moved into the response.
    auto file = tally::export_tally(req.db(), company, kind, s, e, names, masters);
    if (file.bills == 0) {
        web::flash(req, "There are no " + kind + " between " + s + " and " + e + " to export.", "warning");
        return web::redirect_to(req, "data_exchange");
    }
    // Only "purchases" can reach the second branch, as other kinds were refused above.
    const std::string label = kind == "sales" ? "Sales" : "Purchases";
    return Response::bytes(std::move(file.bytes), "application/xml",
                           "ZUV-Tally-" + label + "-" + s + "-to-" + e + ".xml");
}

}  // namespace vl::exchange::routes
