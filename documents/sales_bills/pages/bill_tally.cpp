#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "records/sales_bills/sales_bill_store.h"
#include "exchange/tally/tally_export.h"

namespace vl::sales_bills {

namespace {

double tally_two_places(double v) { return Decimal::from_double(v).round(2, Rounding::half_up).to_double(); }

// The sales bills of a period that are not cancelled, as the Tally file and
// the sales workbook write them.
void tally_sales_bills(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                       std::vector<exchange::tally::ExportBill>& out) {
    const auto rows = sales_bill_store::in_period(db, company_id, start, end);
    for (const auto& r : rows) {
        exchange::tally::ExportBill b;
        b.type = "Sales bill";
        b.currency = r.s("currency").empty() ? "INR" : r.s("currency");
        b.number = b.voucher_number = r.s("bill_no");
        b.date = r.s("bill_date");
        b.party = r.s("customer_name");
        if (b.party.empty()) b.party = "Customer";
        b.party_gstin = r.s("bill_to_gst");
        b.party_state = r.s("bill_to_state");
        b.party_address = r.s("bill_to_address");
        b.notes = r.s("notes");
        for (const auto& it : sales_bill_store::sales_bill_items(db, r)) {
            exchange::tally::ExportItem i;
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
        b.charges = tally_two_places(r.d("other_charges"));
        b.total = tally_two_places(sales_bill_store::sales_bill_total(r));
        out.push_back(std::move(b));
    }
}

}  // namespace

void hand_sales_bills_to_tally() { exchange::tally::set_sales_bill_source(tally_sales_bills); }

}  // namespace vl::sales_bills
