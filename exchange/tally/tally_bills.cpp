#include <algorithm>

#include "documents/sales_bills/store/sales_bill_store.h"
#include "exchange/tally/tally_export.h"
#include "records/purchases/purchase_store.h"

namespace vl::exchange::tally {

namespace bills_detail {

double two_places(double v) { return Decimal::from_double(v).round(2, Rounding::half_up).to_double(); }

void sales_bills(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                 std::vector<ExportBill>& out) {
    const auto rows = db.query(
        "SELECT b.*, c.name AS customer_name FROM sales_bills b LEFT JOIN customers c ON c.id = b.customer_id "
        "WHERE b.company_id = ? AND b.bill_date >= ? AND b.bill_date <= ? "
        "AND COALESCE(b.status, '') != 'cancelled' ORDER BY b.bill_date, b.id",
        {company_id, start, end});
    for (const auto& r : rows) {
        ExportBill b;
        b.number = b.voucher_number = r.s("bill_no");
        b.date = r.s("bill_date");
        b.party = r.s("customer_name");
        if (b.party.empty()) b.party = "Customer";
        b.party_gstin = r.s("bill_to_gst");
        b.party_state = r.s("bill_to_state");
        b.party_address = r.s("bill_to_address");
        b.notes = r.s("notes");
        for (const auto& it : sales_bill_store::sales_bill_items(db, r)) {
            ExportItem i;
            i.name = it.s("description");
            if (i.name.empty()) i.name = "Item";
            i.hsn = it.s("hsn_code");
            i.quantity = it.d("quantity");
            i.unit = it.s("unit");
            i.rate = it.d("rate");
            i.discount_percent = it.d("discount_percent");
            i.gst_rate = it.d("gst_rate");
            i.taxable = it.d("taxable");
            i.cgst = it.d("cgst");
            i.sgst = it.d("sgst");
            i.igst = it.d("igst");
            b.items.push_back(std::move(i));
        }
        b.charges = two_places(r.d("other_charges"));
        b.total = two_places(sales_bill_store::sales_bill_total(r));
        out.push_back(std::move(b));
    }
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

std::vector<ExportBill> export_bills(Db& db, int64_t company_id, const std::string& kind, const std::string& start,
                                     const std::string& end) {
    std::vector<ExportBill> out;
    if (kind == "sales")
        bills_detail::sales_bills(db, company_id, start, end, out);
    else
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
