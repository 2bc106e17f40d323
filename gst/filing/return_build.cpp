/*
 * Builds the data for one return by choosing a builder from the kind, running that return's
 * computation on the books and parsing the JSON text it yields into the payload. Each builder also
 * formats amounts as text for display and keeps numeric totals apart for comparison. The builders
 * share no state; everything travels in the returned ReturnBuild.
 */
#include "gst/filing/return_build.h"

#include <stdexcept>

#include "core/base/user_error.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "gst/provider/gsp_error.h"
#include "gst/returns/gstr1_file/gstr1_file.h"
#include "gst/returns/inward/gstr3b.h"
#include "gst/returns/outward/outward.h"

namespace vl::gst::filing {

namespace {

// Ties go to the even digit: 0.125 becomes 0.12 and 0.135 becomes 0.14.
Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }
std::string shown(const Decimal& d) { return money(r2(d).to_double()); }
std::string shown(double d) { return money(d); }
// An amount that rounds to zero, such as -0.004, comes back as plain 0.0, so no negative zero
// reaches the totals.
double n2(const Decimal& d) {
    Decimal r = r2(d);
    return r.is_zero() ? 0.0 : r.to_double();
}
std::string heads(const Gstr3bHeads& h) { return shown(h.igst) + " / " + shown(h.cgst) + " / " + shown(h.sgst); }

ReturnBuild build_1(Db& db, const Row& company, const std::string& period) {
    Gstr1Result g = gstr1(db, company, period);
    ReturnBuild r;
    r.payload = nlohmann::ordered_json::parse(gstr1_json(company, g));
    r.lines = {{"B2B invoices", std::to_string(g.b2b.size())},
               {"B2C large invoices", std::to_string(g.b2cl.size())},
               {"B2C small rows", std::to_string(g.b2cs.size())},
               {"Exports", std::to_string(g.exports.size())},
               {"Credit / debit notes", std::to_string(g.cdnr.size() + g.cdnur.size())},
               {"Value of B2B", shown(g.totals.b2b)},
               {"Value of exports", shown(g.totals.exports)}};
    // Only error-level problems are passed on, since an entry in this list stops the save.
    for (const auto& p : g.problems)
        if (p.level == "error") r.problems.push_back(p.where + ": " + p.text);
    // The taxable value the portal's summary adds up: every rate row of the
    // documents plus the small B2C rows.
    Decimal taxable;
    // Rows are added unrounded and n2 rounds once at the end: 10.004 + 10.004 gives 20.01, while
    // rounding each row first would give 20.00.
    for (const auto* docs : {&g.b2b, &g.b2cl, &g.exports})
        for (const auto& d : *docs)
            for (const auto& row : d.rows) taxable += Decimal::from_double(row.txval);
    for (const auto& row : g.b2cs) taxable += Decimal::from_double(row.txval);
    r.totals = {{"taxable", n2(taxable)}};
    return r;
}

ReturnBuild build_3b(Db& db, const Row& company, const std::string& period) {
    Gstr3bResult g = gstr3b(db, company, period);
    ReturnBuild r;
    r.payload = nlohmann::ordered_json::parse(gstr3b_payload(company, g));
    r.lines = {{"Outward taxable supplies", shown(g.outward.taxable)},
               {"Zero rated (exports)", shown(g.zero_rated.taxable)},
               {"Tax payable (IGST / CGST / SGST)", heads(g.liability)},
               {"Input tax credit (IGST / CGST / SGST)", heads(g.itc)},
               {"Net tax to pay in cash", shown(g.net_payable)}};
    r.totals = {{"cash", n2(g.net_payable)}, {"liability", n2(g.liability_total)}, {"itc", n2(g.itc_total)}};
    return r;
}

ReturnBuild build_9(Db& db, const Row& company, const std::string& period) {
    Gstr9Result g;
    // Both exception types become a GspError, so callers handle a refused computation like a
    // portal refusal; other exceptions pass through unchanged.
    try {
        g = gstr9(db, company, period);
    } catch (const UserError& e) {
        throw GspError(e.what(), "T001");
    } catch (const std::invalid_argument& e) {
        throw GspError(e.what(), "T001");
    }
    ReturnBuild r;
    r.payload = nlohmann::ordered_json::parse(g.payload);
    // This refers into r.payload, so the payload must not be replaced while it is in use. It has
    // to be an object, because value() throws on other types; a key absent from it reads as 0.0.
    const auto& t = r.payload["totals"];
    r.lines = {{"Turnover", shown(t.value("turnover", 0.0))},
               {"Tax payable for the year", shown(t.value("tax_payable", 0.0))},
               {"Input tax credit availed", shown(t.value("itc_availed", 0.0))}};
    r.problems = g.problems;
    // ordered_json and json are different types, so the totals are converted by way of their text.
    // All of them are kept, not only the three shown above.
    r.totals = nlohmann::json::parse(t.dump());
    return r;
}

}  // namespace

ReturnBuild build(Db& db, const Row& company, const std::string& kind, const std::string& period) {
    if (kind == "GSTR1") return build_1(db, company, period);
    if (kind == "GSTR3B") return build_3b(db, company, period);
    if (kind == "GSTR9") return build_9(db, company, period);
    throw GspError("Unknown return.", "T001");
}

}  // namespace vl::gst::filing
