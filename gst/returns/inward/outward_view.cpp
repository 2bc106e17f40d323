/*
 * Reduces the outward collection to bare lines, flags and signs for adding up. read_outward
 * collects documents and notes once, lines_of marks each line nil or not, and the optional checks
 * run on that same collection. A note's amounts are not multiplied by its sign; that is left to
 * the caller.
 */
#include "gst/returns/inward/outward_view.h"

#include "core/india/gst_codes.h"
#include "gst/returns/outward/outward.h"

namespace vl::gst {

namespace {

std::vector<OutLine> lines_of(const std::vector<SupplyLine>& items, bool is_export) {
    std::vector<OutLine> out;
    out.reserve(items.size());
    // The export flag comes from the document, so an untaxed export line is not nil.
    for (const SupplyLine& l : items) out.push_back({l.taxable, l.igst, l.cgst, l.sgst, is_nil(l, is_export)});
    return out;
}

}  // namespace

OutwardView read_outward(Db& db, const Row& company, std::string_view start, std::string_view end,
                         bool with_checks) {
    const OutwardSupplies s = outward(db, company, start, end);
    OutwardView v;
    v.docs.reserve(s.docs.size());
    for (const SalesDoc& d : s.docs)
        v.docs.push_back({d.date, d.is_export, d.inter, gst_codes::gstin_format_ok(d.gstin), d.pos, lines_of(d.items, d.is_export)});
    for (const SalesNote& n : s.notes)
        v.notes.push_back({n.date, n.is_export, n.type == "C" ? -1 : 1, lines_of(n.items, n.is_export)});
    v.skipped = s.skipped;
    if (with_checks)
        for (const Problem& p : check_gstr1(company, s))
            if (p.level == "error") ++v.errors;
    return v;
}

}  // namespace vl::gst
