// GET /data/export/tally: the open company's sales or purchases of a period
// as a file Tally's XML import takes in.
#include <cctype>

#include "core/base/dates.h"
#include "core/site/guards.h"
#include "exchange/routes/routes_internal.h"
#include "exchange/tally/tally_export.h"

namespace vl::exchange::routes {

namespace tally_route {

std::optional<dates::Date> strict_iso(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    const dates::Date d{std::chrono::year(std::stoi(text.substr(0, 4))),
                        std::chrono::month(static_cast<unsigned>(std::stoi(text.substr(5, 2)))),
                        std::chrono::day(static_cast<unsigned>(std::stoi(text.substr(8, 2))))};
    if (!d.ok()) return std::nullopt;
    return d;
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace tally_route

Response export_to_tally(Request& req) {
    const Row company = need_company(req);
    const std::string kind = req.query("kind");
    if (kind != "sales" && kind != "purchases") web::abort(400, "Choose sales or purchases to export.");

    // The range: the start of this financial year and today when not given.
    const std::string start_text = tally_route::trimmed(req.query("start")), end_text = tally_route::trimmed(req.query("end"));
    const auto start = start_text.empty() ? std::optional(dates::fy_start(dates::today())) : tally_route::strict_iso(start_text);
    const auto end = end_text.empty() ? std::optional(dates::today()) : tally_route::strict_iso(end_text);
    if (!start || !end) return fail(req, "Choose a valid start and end date.");
    if (std::chrono::sys_days(*end) < std::chrono::sys_days(*start))
        return fail(req, "The end date is before the start date.");
    const std::string s = dates::iso(*start), e = dates::iso(*end);

    tally::LedgerNames names;
    const tally::LedgerNames defaults;
    names.sales = tally::ledger_name(req.query("ledger_sales"), defaults.sales);
    names.purchase = tally::ledger_name(req.query("ledger_purchase"), defaults.purchase);
    names.cgst = tally::ledger_name(req.query("ledger_cgst"), defaults.cgst);
    names.sgst = tally::ledger_name(req.query("ledger_sgst"), defaults.sgst);
    names.igst = tally::ledger_name(req.query("ledger_igst"), defaults.igst);
    names.round_off = tally::ledger_name(req.query("ledger_round_off"), defaults.round_off);
    names.charges = tally::ledger_name(req.query("ledger_charges"), defaults.charges);
    const bool masters = req.query("masters", "1") == "1";

    auto file = tally::export_tally(req.db(), company, kind, s, e, names, masters);
    if (file.bills == 0) {
        web::flash(req, "There are no " + kind + " between " + s + " and " + e + " to export.", "warning");
        return web::redirect_to(req, "data_exchange");
    }
    const std::string label = kind == "sales" ? "Sales" : "Purchases";
    return Response::bytes(std::move(file.bytes), "application/xml",
                           "ZUV-Tally-" + label + "-" + s + "-to-" + e + ".xml");
}

}  // namespace vl::exchange::routes
