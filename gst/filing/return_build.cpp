#include "gst/filing/return_build.h"

#include <cstdio>
#include <map>

#include "core/money/decimal.h"
#include "core/money/money.h"
#include "gst/provider/gsp_error.h"
#include "gst/periods/periods.h"
#include "gst/portal/mock_returns.h"
#include "gst/summary/gst_summary.h"

namespace vl::gst::filing {

using nlohmann::json;

namespace {

Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }
double n2(const Decimal& d) {
    Decimal r = r2(d);
    return r.is_zero() ? 0.0 : r.to_double();
}
std::string shown(const Decimal& d) { return money(r2(d).to_double()); }

// The months YYYY-MM of a month or quarter key.
std::vector<std::string> months_of(const std::string& period) {
    PeriodBounds b = period_bounds(period);
    std::vector<std::string> out;
    std::chrono::year_month ym{b.start.year(), b.start.month()};
    for (int i = 0; i < b.months; ++i) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d-%02u", int(ym.year()), unsigned(ym.month()));
        out.push_back(buf);
        ym += std::chrono::months(1);
    }
    return out;
}

std::vector<MonthlyGstSummary> summaries(Db& db, int64_t cid, const std::vector<std::string>& months) {
    std::vector<MonthlyGstSummary> out;
    for (auto& m : months) out.push_back(monthly(db, cid, m));
    return out;
}

bool is_export(const SummaryBill& b) { return b.kind == "Export invoice"; }

ReturnBuild build_3b(Db& db, const Row& company, const std::string& period) {
    Decimal txval, iamt, camt, samt, zero_txval, zero_iamt, itc_i, itc_c, itc_s;
    for (auto& s : summaries(db, company.i("id"), months_of(period))) {
        for (auto& b : s.sales.bills) {
            if (is_export(b)) {
                zero_txval += b.taxable;
                zero_iamt += b.igst;
            } else {
                txval += b.taxable;
                iamt += b.igst;
                camt += b.cgst;
                samt += b.sgst;
            }
        }
        itc_i += s.purchases.igst;
        itc_c += s.purchases.cgst;
        itc_s += s.purchases.sgst;
    }
    std::string fp = mock_returns::period_parts("GSTR3B", period);
    ReturnBuild r;
    r.payload = {{"gstin", company.s("gst")},
                 {"ret_period", fp},
                 {"sup_details",
                  {{"osup_det", {{"txval", n2(txval)}, {"iamt", n2(iamt)}, {"camt", n2(camt)}, {"samt", n2(samt)}, {"csamt", 0.0}}},
                   {"osup_zero", {{"txval", n2(zero_txval)}, {"iamt", n2(zero_iamt)}, {"csamt", 0.0}}}}},
                 {"itc_elg", {{"itc_net", {{"iamt", n2(itc_i)}, {"camt", n2(itc_c)}, {"samt", n2(itc_s)}, {"csamt", 0.0}}}}}};
    // The same set-off the portal makes: credit first, the rest in cash.
    std::map<std::string, Decimal> left{{"igst", iamt + zero_iamt}, {"cgst", camt}, {"sgst", samt}};
    Decimal ci = itc_i, cc = itc_c, cs = itc_s;
    auto use = [&](Decimal& credit, std::initializer_list<const char*> against) {
        for (auto h : against) {
            Decimal take = std::min(credit, left[h]);
            if (take.sign() <= 0) continue;
            credit -= take;
            left[h] -= take;
        }
    };
    use(ci, {"igst", "cgst", "sgst"});
    use(cc, {"cgst", "igst"});
    use(cs, {"sgst", "igst"});
    Decimal cash = r2(left["igst"]) + r2(left["cgst"]) + r2(left["sgst"]);
    Decimal liability = iamt + zero_iamt + camt + samt;
    Decimal itc = itc_i + itc_c + itc_s;
    r.lines = {{"Outward taxable supplies", shown(txval)},
               {"Zero rated (exports)", shown(zero_txval)},
               {"Tax payable (IGST / CGST / SGST)", shown(iamt + zero_iamt) + " / " + shown(camt) + " / " + shown(samt)},
               {"Input tax credit (IGST / CGST / SGST)", shown(itc_i) + " / " + shown(itc_c) + " / " + shown(itc_s)},
               {"Net tax to pay in cash", shown(cash)}};
    r.totals = {{"cash", n2(cash)}, {"liability", n2(liability)}, {"itc", n2(itc)}};
    return r;
}

ReturnBuild build_1(Db& db, const Row& company, const std::string& period) {
    json b2b = json::array(), exp_docs = json::array(), b2cs = json::array();
    std::map<std::string, json> by_ctin;
    Decimal b2b_value, exp_value, taxable;
    long long b2b_count = 0, exp_count = 0;
    for (auto& s : summaries(db, company.i("id"), months_of(period))) {
        for (auto& b : s.sales.bills) {
            Decimal val = b.taxable + b.tax;
            json item = {{"num", 1},
                         {"itm_det",
                          {{"txval", n2(b.taxable)}, {"iamt", n2(b.igst)}, {"camt", n2(b.cgst)}, {"samt", n2(b.sgst)}, {"csamt", 0.0}}}};
            json doc = {{"inum", b.number}, {"idt", b.date}, {"val", n2(val)}, {"itms", json::array({item})}};
            taxable += b.taxable;
            if (is_export(b)) {
                exp_docs.push_back(doc);
                exp_value += val;
                ++exp_count;
            } else if (!b.gstin.empty()) {
                json& block = by_ctin[b.gstin];
                if (block.is_null()) block = {{"ctin", b.gstin}, {"inv", json::array()}};
                block["inv"].push_back(doc);
                b2b_value += val;
                ++b2b_count;
            } else {
                b2cs.push_back({{"txval", n2(b.taxable)}, {"iamt", n2(b.igst)}, {"camt", n2(b.cgst)}, {"samt", n2(b.sgst)}, {"csamt", 0.0}});
            }
        }
    }
    for (auto& [ctin, block] : by_ctin) b2b.push_back(block);
    ReturnBuild r;
    r.payload = {{"gstin", company.s("gst")}, {"fp", mock_returns::period_parts("GSTR1", period)}, {"b2b", b2b},
                 {"b2cs", b2cs}};
    if (!exp_docs.empty()) r.payload["exp"] = json::array({{{"exp_typ", "WOPAY"}, {"inv", exp_docs}}});
    for (const json& block : b2b)
        for (const json& doc : block["inv"])
            if (!mock_returns::invoice_no_ok(doc["inum"].get<std::string>()))
                r.problems.push_back("B2B " + doc["inum"].get<std::string>() +
                                     ": the invoice number must be 1 to 16 letters, digits, / or -.");
    r.lines = {{"B2B invoices", std::to_string(b2b_count)},
               {"B2C large invoices", "0"},
               {"B2C small rows", std::to_string(b2cs.size())},
               {"Exports", std::to_string(exp_count)},
               {"Credit / debit notes", "0"},
               {"Value of B2B", shown(b2b_value)},
               {"Value of exports", shown(exp_value)}};
    r.totals = {{"taxable", n2(taxable)}};
    return r;
}

ReturnBuild build_9(Db& db, const Row& company, const std::string& period) {
    int y = std::stoi(period.substr(0, 4));
    std::vector<std::string> months;
    for (int i = 0; i < 12; ++i) {
        int m = 4 + i, yy = y;
        if (m > 12) m -= 12, yy += 1;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04d-%02d", yy, m);
        months.push_back(buf);
    }
    Decimal turnover, tax, itc;
    for (auto& s : summaries(db, company.i("id"), months)) {
        turnover += s.sales.taxable;
        tax += s.sales.tax;
        itc += s.purchases.tax;
    }
    ReturnBuild r;
    json totals = {{"turnover", n2(turnover)}, {"tax_payable", n2(tax)}, {"itc_availed", n2(itc)}};
    r.payload = {{"gstin", company.s("gst")}, {"fp", "03" + std::to_string(y + 1)}, {"totals", totals}};
    r.lines = {{"Turnover", shown(turnover)}, {"Tax payable for the year", shown(tax)}, {"Input tax credit availed", shown(itc)}};
    r.totals = totals;
    return r;
}

}  // namespace

ReturnBuild build(Db& db, const Row& company, const std::string& kind, const std::string& period) {
    if (kind == "GSTR3B") return build_3b(db, company, period);
    if (kind == "GSTR1") return build_1(db, company, period);
    if (kind == "GSTR9") return build_9(db, company, period);
    throw GspError("Unknown return.", "T001");
}

}  // namespace vl::gst::filing
