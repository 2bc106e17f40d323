#include <algorithm>

#include "exchange/tally/tally_export.h"
#include "records/purchases/purchase_store.h"

namespace vl::exchange::tally {

namespace bills_detail {

SalesBillSource& sales_bill_source() {
    static SalesBillSource source;
    return source;
}

void purchase_entries(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                      std::vector<ExportBill>& out) {
    const auto ids = db.query(
        "SELECT id FROM purchase_entries WHERE company_id = ? AND purchase_date >= ? AND purchase_date <= ? "
        "ORDER BY purchase_date, id",
        {company_id, start, end});
    for (const auto& row : ids) {
        const auto p = purchase_store::find(db, company_id, row.i("id"));
        if (!p) continue;
        ExportBill b;
        b.number = p->purchase_no;
        b.voucher_number = p->entry_no.empty() ? p->purchase_no : p->entry_no;
        b.date = p->purchase_date;
        b.party = p->supplier.name.value_or("");
        b.party_gstin = p->supplier.gst;
        b.party_state = p->supplier.state;
        b.party_address = p->supplier.address;
        b.notes = p->notes;
        for (const auto& l : p->lines) {
            ExportItem i;
            i.name = l.description.empty() ? "Item" : l.description;
            i.hsn = l.hsn_code;
            i.quantity = l.quantity;
            i.unit = l.unit;
            i.rate = l.rate.to_double();
            i.gst_rate = l.gst_rate;
            i.taxable = l.taxable.to_double();
            i.cgst = l.cgst.to_double();
            i.sgst = l.sgst.to_double();
            i.igst = l.igst.to_double();
            b.items.push_back(std::move(i));
        }
        b.total = p->total().round(2, Rounding::half_up).to_double();
        out.push_back(std::move(b));
    }
}

}  // namespace bills_detail

void set_sales_bill_source(SalesBillSource source) { bills_detail::sales_bill_source() = std::move(source); }

std::vector<ExportBill> export_bills(Db& db, int64_t company_id, const std::string& kind, const std::string& start,
                                     const std::string& end) {
    std::vector<ExportBill> out;
    if (kind == "sales") {
        if (bills_detail::sales_bill_source()) bills_detail::sales_bill_source()(db, company_id, start, end, out);
    } else
        bills_detail::purchase_entries(db, company_id, start, end, out);
    std::stable_sort(out.begin(), out.end(), [](const ExportBill& a, const ExportBill& b) {
        return a.date != b.date ? a.date < b.date : a.number < b.number;
    });
    return out;
}

TallyFile export_tally(Db& db, const Row& company, const std::string& kind, const std::string& start,
                       const std::string& end, const LedgerNames& names, bool include_masters) {
    const auto bills = export_bills(db, company.i("id"), kind, start, end);
    std::string name = company.s("company_name");
    if (name.empty()) name = "Company";
    return {write(name, kind, bills, names, include_masters), bills.size()};
}

}  // namespace vl::exchange::tally
