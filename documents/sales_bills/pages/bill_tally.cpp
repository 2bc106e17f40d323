/*
 * Copies the sales bills of a period into the bill records that the Tally export takes. The reader
 * is private to this code and is reached only through the pointer that hand_sales_bills_to_tally
 * registers, so that call has to run before an export that needs sales bills.
 */
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "records/sales_bills/sales_bill_store.h"
#include "exchange/tally/tally_export.h"

namespace vl::sales_bills {

namespace {

// The sales bills of a period that are not cancelled, as the Tally file and
// the sales workbook write them.
void tally_sales_bills(Db& db, int64_t company_id, const std::string& start, const std::string& end,
                       std::vector<exchange::tally::ExportBill>& out) {
    // Bills are appended to `out`, and entries already there stay. No status is tested here, so
    // keeping cancelled bills out rests on what in_period selects.
    for (const auto& listed : sales_bill_store::in_period(db, company_id, start, end)) {
        const records::SalesBill& r = listed.bill;
        exchange::tally::ExportBill b;
        b.type = "Sales bill";
        b.currency = r.currency_or_inr();
        b.number = b.voucher_number = r.bill_no;
        b.date = r.bill_date;
        b.party = listed.customer;
        // An empty customer name goes out as "Customer", and below an empty description as "Item",
        // so neither name leaves here blank.
        if (b.party.empty()) b.party = "Customer";
        b.party_gstin = r.bill_to.gst;
        b.party_state = r.bill_to.state;
        b.party_address = r.bill_to.address;
        b.notes = r.notes;
        for (const auto& it : r.lines) {
            exchange::tally::ExportItem i;
            i.name = it.description;
            if (i.name.empty()) i.name = "Item";
            i.hsn = it.hsn_code;
            i.quantity = it.quantity;
            i.unit = it.unit;
            i.rate = it.rate;
            i.discount_percent = it.discount_percent;
            i.gst_rate = it.gst_rate;
            // The stored figures as the Tally file has always written them.
            i.taxable = Decimal::from_double(it.taxable.to_double());
            i.cgst = Decimal::from_double(it.cgst.to_double());
            i.sgst = Decimal::from_double(it.sgst.to_double());
            i.igst = Decimal::from_double(it.igst.to_double());
            b.items.push_back(std::move(i));
        }
        // Charges and total pass through the document rounding, while the item figures above do
        // not.
        b.charges = rounding::document(Decimal::from_double(r.other_charges.to_double()));
        b.total = rounding::document(r.total);
        out.push_back(std::move(b));
    }
}

}  // namespace

void hand_sales_bills_to_tally() { exchange::tally::set_sales_bill_source(tally_sales_bills); }

}  // namespace vl::sales_bills
