/*
 * Turns a period's outward and inward documents into GSTR-3B and GSTR-9 figures and writes them as
 * JSON. Both returns go through compute, which sums exact amounts, has set_off pay tax out of
 * credit, and rounds only while filling the result. gstr3b reads one period, computes it and then
 * adds the period's dates, which the payload and file name need. gstr9 reads the whole year in one
 * go, deals the documents out by month, computes each month alone and adds up the rounded months.
 * The functions share no mutable state, so everything travels through arguments and results.
 */
#include "gst/returns/inward/gstr3b.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/base/text_norm.h"
#include "gst/periods/periods.h"
#include "gst/returns/inward/inward.h"
#include "gst/returns/inward/outward_view.h"

namespace vl::gst {

namespace {

using ojson = nlohmann::ordered_json;

// Half-even sends a tie to the even neighbour: 2.345 becomes 2.34 and 2.355 becomes 2.36.
Decimal r2(const Decimal& d) { return d.round(2, Rounding::half_even); }
Gstr3bHeads r2(const Gstr3bHeads& h) { return {r2(h.igst), r2(h.cgst), r2(h.sgst)}; }

std::string upper_trim(std::string_view s) {
    std::string out(text::trim(s));
    // Only ASCII letters are raised, so the result does not depend on the locale and other bytes
    // pass unchanged.
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

// Takes the smaller of credit and tax from both and books it as used.
void step(Decimal& credit, Decimal& tax, Decimal& used) {
    // After a step neither side is below 0 and at least one is 0. Credit 70 against tax 100 books
    // 70 and leaves tax 30; credit -50 against tax 100 books -50 and leaves credit 0 and tax 150.
    Decimal take = std::min(credit, tax);
    used += take;
    credit -= take;
    tax -= take;
}

// The figures of a period from its documents, before rounding or problems.
Gstr3bResult compute(const OutwardView& out, const InwardSupplies& in, std::string_view company_gstin) {
    // Leaves period, label, start and end empty; set_bounds fills them for gstr3b, while gstr9
    // does without them.
    Gstr3bResult r;
    // Unrounded running sums.
    Decimal o_taxable, o_igst, o_cgst, o_sgst, z_taxable, z_igst, nil;
    std::vector<Gstr3bUnregistered> unreg;

    for (const OutDoc& d : out.docs) {
        for (const OutLine& l : d.lines) {
            // The export test comes first, so a nil line on an export counts as zero rated and not
            // as nil rated.
            if (d.is_export) {
                z_taxable += l.taxable;
                z_igst += l.igst;
            } else if (l.nil) {
                nil += l.taxable;
            } else {
                o_taxable += l.taxable;
                o_igst += l.igst;
                o_cgst += l.cgst;
                o_sgst += l.sgst;
                if (!d.registered && d.inter) {
                    // A linear search over a vector keeps the states in the order first met, which
                    // a map sorted by key would lose. The iterator is taken again from insert
                    // because growing the vector may invalidate the old one.
                    auto it = std::find_if(unreg.begin(), unreg.end(),
                                           [&](const Gstr3bUnregistered& u) { return u.pos == d.pos; });
                    if (it == unreg.end()) it = unreg.insert(unreg.end(), Gstr3bUnregistered{d.pos, {}, {}});
                    it->taxable += l.taxable;
                    it->igst += l.igst;
                }
            }
        }
    }
    for (const OutNote& n : out.notes) {
        // The sign decides whether a note adds or subtracts: with -1, a taxable line of 500 lowers
        // the sum by 500.
        const Decimal k(n.sign);
        for (const OutLine& l : n.lines) {
            if (n.is_export) {
                z_taxable += l.taxable * k;
                z_igst += l.igst * k;
            } else if (l.nil) {
                nil += l.taxable * k;
            } else {
                o_taxable += l.taxable * k;
                o_igst += l.igst * k;
                o_cgst += l.cgst * k;
                o_sgst += l.sgst * k;
            }
        }
    }

    Gstr3bHeads itc;
    Decimal nil_inter, nil_intra;
    // A GSTIN begins with its two-digit state code, so comparing prefixes tells the states apart:
    // for a company 27..., a nil purchase from 29... is inter-state. A supplier without a GSTIN is
    // counted as intra-state.
    const std::string own = std::string(company_gstin).substr(0, std::min<size_t>(2, company_gstin.size()));
    for (const InwardBill& b : in.bills) {
        itc.igst += b.igst;
        itc.cgst += b.cgst;
        itc.sgst += b.sgst;
        if (!b.nil.is_zero()) {
            if (!b.gstin.empty() && b.gstin.substr(0, 2) != own)
                nil_inter += b.nil;
            else
                nil_intra += b.nil;
        }
    }
    // Unlike the outward notes, these amounts are added as they stand, with no sign factor, so any
    // reduction of credit must already be negative in the note.
    for (const InwardNote& n : in.notes) {
        itc.igst += n.igst;
        itc.cgst += n.cgst;
        itc.sgst += n.sgst;
    }

    // IGST on exports is part of the tax to pay, so it joins the IGST head here although the
    // result shows it apart under zero_rated.
    const Gstr3bHeads liability{o_igst + z_igst, o_cgst, o_sgst};
    // Works on the unrounded sums, so that no rounding difference passes from one step of the
    // set-off to the next.
    const SetOff s = set_off(liability, itc);

    r.outward = {r2(o_taxable), r2(o_igst), r2(o_cgst), r2(o_sgst), Decimal()};
    r.zero_rated = {r2(z_taxable), r2(z_igst)};
    r.nil_rated = r2(nil);
    for (auto& u : unreg) r.unregistered.push_back({u.pos, r2(u.taxable), r2(u.igst)});
    r.itc = r2(itc);
    // Totals are rounded from the exact heads, not from the rounded ones, so they can differ from
    // the visible sum: three heads of 0.004 each show 0.00, but their total 0.012 shows 0.01.
    r.itc_total = r2(itc.igst + itc.cgst + itc.sgst);
    r.nil_inward = {r2(nil_inter), r2(nil_intra)};
    r.liability = r2(liability);
    r.liability_total = r2(liability.igst + liability.cgst + liability.sgst);
    r.used = {r2(s.used.igst), r2(s.used.cgst), r2(s.used.sgst)};
    r.carry_forward = r2(s.carry_forward);
    r.cash = r2(s.cash);
    r.net_payable = r2(s.cash.igst + s.cash.cgst + s.cash.sgst);
    r.skipped = out.skipped;
    r.skipped.insert(r.skipped.end(), in.skipped.begin(), in.skipped.end());
    r.counts.sales = int(out.docs.size());
    r.counts.purchases = int(in.bills.size());
    r.counts.notes = int(out.notes.size() + in.notes.size());
    return r;
}

void set_bounds(Gstr3bResult& r, std::string_view period, const PeriodBounds& b) {
    r.period = std::string(period);
    r.label = b.label;
    r.start = iso(b.start);
    r.end = iso(b.end);
}

// A negative zero would come out as -0.0 in the JSON, so any zero is replaced by a plain 0.0.
double num(const Decimal& d) { return d.is_zero() ? 0.0 : d.to_double(); }

// "MMYYYY" of a YYYY-MM-DD day.
std::string month_year(std::string_view iso_day) {
    // 2025-04-30 gives 042025. The day must be filled in: on an empty string substr throws
    // std::out_of_range.
    return std::string(iso_day.substr(5, 2)) + std::string(iso_day.substr(0, 4));
}

}  // namespace

SetOff set_off(const Gstr3bHeads& liability, const Gstr3bHeads& itc) {
    SetOff s;
    Gstr3bHeads credit = itc, tax = liability;
    // The steps work on shared remainders, so their order changes the result. With tax 100/50/50
    // (IGST/CGST/SGST) and credit 120/40/60, IGST credit pays 100 IGST and 20 CGST, CGST credit
    // pays the remaining 30 CGST, and SGST credit pays 50 SGST. Cash is 0, and 10 CGST and 10 SGST
    // are carried forward.
    step(credit.igst, tax.igst, s.used.igst.igst);
    step(credit.igst, tax.cgst, s.used.igst.cgst);
    step(credit.igst, tax.sgst, s.used.igst.sgst);
    step(credit.cgst, tax.cgst, s.used.cgst.cgst);
    step(credit.cgst, tax.igst, s.used.cgst.igst);
    step(credit.sgst, tax.sgst, s.used.sgst.sgst);
    step(credit.sgst, tax.igst, s.used.sgst.igst);
    s.carry_forward = credit;
    const Decimal zero;
    s.cash = {std::max(tax.igst, zero), std::max(tax.cgst, zero), std::max(tax.sgst, zero)};
    return s;
}

Gstr3bResult gstr3b(Db& db, const Row& company, std::string_view period) {
    // Comes first so that a refused period key throws before anything is read.
    const PeriodBounds b = period_bounds(period);
    const std::string start = iso(b.start), end = iso(b.end);
    const OutwardView out = read_outward(db, company, start, end, true);
    const InwardSupplies in = inward(db, company.i("id"), start, end);
    Gstr3bResult r = compute(out, in, upper_trim(company.s("gst")));
    set_bounds(r, period, b);
    // Errors in the sales do not stop the computation: the figures are returned in full together
    // with the problem.
    if (out.errors > 0)
        r.problems.push_back("There are problems in the sales that GSTR-1 shows too: fix them first (GSTR-1 page).");
    return r;
}

std::string gstr3b_payload(const Row& company, const Gstr3bResult& r) {
    auto zero4 = [] { return ojson{{"txval", 0}, {"iamt", 0}, {"camt", 0}, {"samt", 0}, {"csamt", 0}}; };
    // Made an explicit array so that a period without such supplies writes [], where a default
    // ojson would write null.
    ojson unreg = ojson::array();
    for (const auto& u : r.unregistered) unreg.push_back({{"pos", u.pos}, {"txval", num(u.taxable)}, {"iamt", num(u.igst)}});
    // ordered_json writes keys in the order they are inserted, so the order of the assignments
    // below is the order in the output.
    ojson p;
    p["gstin"] = upper_trim(company.s("gst"));
    // Taken from the last day and not from the period key: a period ending 2025-06-30 gives 062025
    // whatever its length.
    p["ret_period"] = month_year(r.end);
    p["sup_details"] = {
        {"osup_det",
         {{"txval", num(r.outward.taxable)},
          {"iamt", num(r.outward.igst)},
          {"camt", num(r.outward.cgst)},
          {"samt", num(r.outward.sgst)},
          {"csamt", 0}}},
        {"osup_zero",
         {{"txval", num(r.zero_rated.taxable)}, {"iamt", num(r.zero_rated.igst)}, {"camt", 0}, {"samt", 0}, {"csamt", 0}}},
        {"osup_nil_exmp", {{"txval", num(r.nil_rated)}}},
        {"isup_rev", zero4()},
        {"osup_nongst", {{"txval", 0}}}};
    p["inter_sup"] = {{"unreg_details", unreg}, {"comp_details", ojson::array()}, {"uin_details", ojson::array()}};
    ojson itc_avl = ojson::array();
    itc_avl.push_back(
        {{"ty", "OTH"}, {"iamt", num(r.itc.igst)}, {"camt", num(r.itc.cgst)}, {"samt", num(r.itc.sgst)}, {"csamt", 0}});
    ojson itc_rev = ojson::array();
    itc_rev.push_back({{"ty", "RUL"}, {"iamt", 0}, {"camt", 0}, {"samt", 0}, {"csamt", 0}});
    // itc_net repeats the available credit because the reversal row is written as zeros.
    p["itc_elg"] = {{"itc_avl", itc_avl},
                    {"itc_rev", itc_rev},
                    {"itc_net", {{"iamt", num(r.itc.igst)}, {"camt", num(r.itc.cgst)}, {"samt", num(r.itc.sgst)}, {"csamt", 0}}},
                    {"itc_inelg", ojson::array()}};
    ojson isup = ojson::array();
    isup.push_back({{"ty", "GST"}, {"inter", num(r.nil_inward.inter)}, {"intra", num(r.nil_inward.intra)}});
    p["inward_sup"] = {{"isup_details", isup}};
    p["intr_ltfee"] = {{"intr_details", {{"iamt", 0}, {"camt", 0}, {"samt", 0}, {"csamt", 0}}}};
    return p.dump();
}

std::array<std::string, 12> financial_year_months(std::string_view fy) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    // The length is tested before fy[4] is read, and the digit loop runs only while the shape
    // holds. This also keeps std::stoi below from meeting signs or spaces, which it would accept.
    bool shaped = fy.size() == 7 && fy[4] == '-';
    for (size_t i = 0; shaped && i < fy.size(); ++i)
        if (i != 4 && !digit(fy[i])) shaped = false;
    if (!shaped) throw std::invalid_argument(kChooseFinancialYear);
    const int first = std::stoi(std::string(fy.substr(0, 4)));
    const int tail = std::stoi(std::string(fy.substr(5, 2)));
    if (tail != (first + 1) % 100) throw std::invalid_argument(kChooseFinancialYear);
    std::array<std::string, 12> months;
    for (int i = 0; i < 12; ++i) {
        // i = 0 gives month 4 and i = 8 gives 12; i = 9 wraps to 1 and moves to the second year.
        // So 2025-26 runs from 2025-04 to 2026-03.
        const int m = (3 + i) % 12 + 1;
        const int y = i < 9 ? first : first + 1;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d", y, m);
        months[size_t(i)] = buf;
    }
    return months;
}

Gstr9Result gstr9(Db& db, const Row& company, std::string_view fy) {
    const auto months = financial_year_months(fy);
    // The year is read once and split by month: each month's GSTR-3B figures
    // come out exactly as a call of gstr3b for that month would give them
    // (the GSTR-1 checks only make problems, which GSTR-9 does not show).
    const std::string year_start = months.front() + "-01";
    const std::string year_end = iso(period_bounds(months.back()).end);
    OutwardView out = read_outward(db, company, year_start, year_end, false);
    InwardSupplies in = inward(db, company.i("id"), year_start, year_end);
    const std::string gstin = upper_trim(company.s("gst"));

    std::map<std::string, std::pair<OutwardView, InwardSupplies>> by_month;
    for (const auto& m : months) by_month[m];
    // The first seven characters of the date are the month key: 2025-07-15 goes to 2025-07.
    // Documents keep their relative order within a month. They are moved, so out and in must not
    // be used for them afterwards.
    for (auto& d : out.docs) by_month[d.date.substr(0, 7)].first.docs.push_back(std::move(d));
    for (auto& n : out.notes) by_month[n.date.substr(0, 7)].first.notes.push_back(std::move(n));
    for (auto& b : in.bills) by_month[b.date.substr(0, 7)].second.bills.push_back(std::move(b));
    for (auto& n : in.notes) by_month[n.date.substr(0, 7)].second.notes.push_back(std::move(n));

    Gstr9Result g;
    g.fy = std::string(fy);
    g.months = int(months.size());
    for (const auto& m : months) {
        const auto& [o, i] = by_month[m];
        const Gstr3bResult r = compute(o, i, gstin);
        g.by_month.push_back({m, period_bounds(m).label, r2(r.outward.taxable + r.zero_rated.taxable + r.nil_rated),
                              r2(r.liability.igst + r.liability.cgst + r.liability.sgst),
                              r2(r.itc.igst + r.itc.cgst + r.itc.sgst)});
        // Adds the rounded monthly figures, so the year agrees with the months listed in by_month.
        // Adding exact amounts could differ by some paise.
        g.outward.taxable += r.outward.taxable;
        g.outward.igst += r.outward.igst;
        g.outward.cgst += r.outward.cgst;
        g.outward.sgst += r.outward.sgst;
        g.zero_rated.taxable += r.zero_rated.taxable;
        g.zero_rated.igst += r.zero_rated.igst;
        g.nil_rated += r.nil_rated;
        g.itc.igst += r.itc.igst;
        g.itc.cgst += r.itc.cgst;
        g.itc.sgst += r.itc.sgst;
        g.liability.igst += r.liability.igst;
        g.liability.cgst += r.liability.cgst;
        g.liability.sgst += r.liability.sgst;
    }
    g.outward = {r2(g.outward.taxable), r2(g.outward.igst), r2(g.outward.cgst), r2(g.outward.sgst)};
    g.zero_rated = {r2(g.zero_rated.taxable), r2(g.zero_rated.igst)};
    g.nil_rated = r2(g.nil_rated);
    g.itc = r2(g.itc);
    g.liability = r2(g.liability);
    g.turnover = r2(g.outward.taxable + g.zero_rated.taxable + g.nil_rated);
    if (text::trim(company.s("gst")).empty()) g.problems.push_back("Your own GSTIN is missing (Settings).");

    // The return is keyed to March of the second year, so 2025-26 gives 032026.
    // financial_year_months has already checked the four digits read here.
    const int end_year = std::stoi(g.fy.substr(0, 4)) + 1;
    char fp[16];
    std::snprintf(fp, sizeof fp, "03%04d", end_year);
    ojson p;
    p["gstin"] = gstin;
    p["fp"] = fp;
    p["gt"] = num(g.turnover);
    p["cur_gt"] = num(g.turnover);
    p["table4"] = {{"taxable", num(g.outward.taxable)},
                   {"iamt", num(g.outward.igst)},
                   {"camt", num(g.outward.cgst)},
                   {"samt", num(g.outward.sgst)}};
    p["table5"] = {{"zero_rated", num(g.zero_rated.taxable)}, {"nil_rated", num(g.nil_rated)}};
    p["table6"] = {{"iamt", num(g.itc.igst)}, {"camt", num(g.itc.cgst)}, {"samt", num(g.itc.sgst)}};
    p["table9"] = {{"iamt", num(g.liability.igst)}, {"camt", num(g.liability.cgst)}, {"samt", num(g.liability.sgst)}};
    // tax_payable is the whole liability before any credit is set off, not the cash left to pay.
    p["totals"] = {{"turnover", num(g.turnover)},
                   {"tax_payable", num(r2(g.liability.igst + g.liability.cgst + g.liability.sgst))},
                   {"itc_availed", num(r2(g.itc.igst + g.itc.cgst + g.itc.sgst))}};
    g.payload = p.dump();
    return g;
}

// Needs a result whose end day is set, as gstr3b returns it.
std::string gstr3b_file_name(const Row& company, const Gstr3bResult& result) {
    std::string gstin = upper_trim(company.s("gst"));
    if (gstin.empty()) gstin = "GSTIN";
    return "GSTR3B_" + gstin + "_" + month_year(result.end) + ".json";
}

std::string gstr9_file_name(const Row& company, const Gstr9Result& result) {
    std::string gstin = upper_trim(company.s("gst"));
    if (gstin.empty()) gstin = "GSTIN";
    // std::stoi throws on an empty fy, so the result must come from gstr9, which fills it with a
    // checked key.
    const int end_year = std::stoi(result.fy.substr(0, 4)) + 1;
    char fp[16];
    std::snprintf(fp, sizeof fp, "03%04d", end_year);
    return "GSTR9_" + gstin + "_" + fp + ".json";
}

}  // namespace vl::gst
