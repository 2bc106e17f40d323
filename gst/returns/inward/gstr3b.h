// GSTR-3B and GSTR-9: the summary return of a period (tables 3.1, 3.2, 4, 5
// and 6.1 with the set-off of credit against tax), its workbook and portal
// data, and the annual return made of twelve monthly GSTR-3B computations.
//
// Tables read: those of the outward supplies (gst/returns/outward) and of the
// inward supplies (inward.h), and the company row. Nothing is written.
//
// Amounts are rupees, added exactly and rounded to 2 places half-even only
// where a figure of the result is made (a negative zero reads 0). Reads
// through the caller's connection; otherwise pure and thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/decimal.h"

namespace vl::gst {

struct Gstr3bHeads {
    Decimal igst, cgst, sgst;
};

// Credit used, by credit head and tax head. CGST credit never pays SGST, nor
// SGST credit CGST.
struct ItcUsed {
    Gstr3bHeads igst;  // IGST credit against igst, cgst, sgst
    Gstr3bHeads cgst;  // CGST credit against igst, cgst (sgst stays 0)
    Gstr3bHeads sgst;  // SGST credit against igst, sgst (cgst stays 0)
};

// The set-off of credit against tax in the fixed order of heads: IGST credit
// against IGST, CGST, SGST; CGST credit against CGST, IGST; SGST credit
// against SGST, IGST. Each step takes the smaller of the credit left and the
// tax left, whatever their signs, so a negative credit adds to the first tax
// it meets and a negative tax raises the first credit that meets it. Exact;
// nothing is rounded.
struct SetOff {
    ItcUsed used;
    Gstr3bHeads carry_forward;  // credit left
    Gstr3bHeads cash;           // tax left, never below 0
};
SetOff set_off(const Gstr3bHeads& liability, const Gstr3bHeads& itc);

struct Gstr3bUnregistered {
    std::string pos;  // two-digit state code
    Decimal taxable, igst;
};

struct Gstr3bResult {
    std::string period, label, start, end;
    struct {
        Decimal taxable, igst, cgst, sgst, cess;
    } outward;  // 3.1(a)
    struct {
        Decimal taxable, igst;
    } zero_rated;  // 3.1(b)
    Decimal nil_rated;  // 3.1(c)
    std::vector<Gstr3bUnregistered> unregistered;  // 3.2, in the order first met
    Gstr3bHeads itc;  // 4
    Decimal itc_total;
    struct {
        Decimal inter, intra;
    } nil_inward;  // 5
    Gstr3bHeads liability;
    Decimal liability_total;
    ItcUsed used;
    Gstr3bHeads carry_forward, cash;
    Decimal net_payable;
    std::vector<std::string> problems;
    // Documents left out: those of the outward supplies, then purchases in
    // another currency.
    std::vector<std::string> skipped;
    struct {
        int sales = 0, purchases = 0, notes = 0;
    } counts;
};

// GSTR-3B of the company's period. `company` is the companies row (id, gst,
// gst_state, company_name). Throws std::invalid_argument for a period key
// that period_bounds refuses, DbError for an engine failure.
Gstr3bResult gstr3b(Db& db, const Row& company, std::string_view period);

// The GSTR-3B workbook (one sheet "GSTR-3B") as .xlsx bytes.
std::string gstr3b_workbook(const Row& company, const Gstr3bResult& result);

// The GSTR-3B data for the portal as compact JSON text, keys in the GSTN
// schema's order (gstin, ret_period, sup_details, inter_sup, itc_elg,
// inward_sup, intr_ltfee).
std::string gstr3b_payload(const Row& company, const Gstr3bResult& result);

// Download name of the GSTR-3B data: "GSTR3B_", the GSTIN (the word GSTIN
// when the company has none), "_", the return period MMYYYY and ".json".
std::string gstr3b_file_name(const Row& company, const Gstr3bResult& result);

// The twelve month keys (April to March) of a financial year key such as
// 2025-26. Throws std::invalid_argument("Choose a financial year like
// 2025-26.") unless it is four digits, "-" and the two digits that follow the
// first year (2099-00 is fine).
std::array<std::string, 12> financial_year_months(std::string_view fy);
inline constexpr const char* kChooseFinancialYear = "Choose a financial year like 2025-26.";

// One month of the year as its own GSTR-3B gives it, for the reader to see
// where the year's figures come from.
struct Gstr9Month {
    std::string period, label;
    Decimal turnover;  // outward taxable + zero rated + nil rated
    Decimal tax_payable, itc_availed;
};

struct Gstr9Result {
    std::string fy;
    int months = 12;
    std::vector<Gstr9Month> by_month;  // April to March
    struct {
        Decimal taxable, igst, cgst, sgst;
    } outward;
    struct {
        Decimal taxable, igst;
    } zero_rated;
    Decimal nil_rated;
    Gstr3bHeads itc, liability;
    Decimal turnover;
    std::string payload;  // compact JSON text for the portal
    std::vector<std::string> problems;
};

// GSTR-9 of the financial year: the sums of the twelve monthly GSTR-3B
// figures, each month rounded first. The year's documents are read once and
// split by month. Throws std::invalid_argument as financial_year_months.
Gstr9Result gstr9(Db& db, const Row& company, std::string_view fy);

// The GSTR-9 workbook (one sheet "GSTR-9": tables 4, 5, 6 and 9, the totals
// and the months they add up) as .xlsx bytes.
std::string gstr9_workbook(const Row& company, const Gstr9Result& result);

// Download name of the GSTR-9 data: "GSTR9_", the GSTIN (the word GSTIN when
// the company has none), "_", the return period 03YYYY and ".json".
std::string gstr9_file_name(const Row& company, const Gstr9Result& result);

}  // namespace vl::gst
