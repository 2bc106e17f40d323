#include "pdf/layouts/records/bill_records.h"


namespace vl::pdf {

BillItem bill_item(const Row& r, const ItemColumns& c) {
    BillItem it;
    it.description = r.s("description");
    it.detail = r.s("detail");
    it.hsn_code = r.s("hsn_code");
    it.unit = r.s("unit");
    it.quantity = r.d("quantity");
    it.rate = r.d(c.rate);
    it.discount_percent = r.d("discount_percent");
    it.gst_rate = r.d("gst_rate");
    if (!r[c.taxable].is_null()) it.taxable = r.d(c.taxable);
    it.cgst = r.d(c.cgst);
    it.sgst = r.d(c.sgst);
    it.igst = r.d(c.igst);
    return it;
}

std::vector<BillItem> bill_items(const std::vector<Row>& rows, const ItemColumns& c) {
    std::vector<BillItem> out;
    out.reserve(rows.size());
    for (const auto& r : rows) out.push_back(bill_item(r, c));
    return out;
}

}  // namespace vl::pdf
