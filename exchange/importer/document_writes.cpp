/*
 * Copies the importer's plain values into the drafts of the record stores and hands each draft to
 * the store that owns its tables, so no SQL is written here. Amounts cross over in the type each
 * store takes: the totals of a sales bill as doubles, the rates and round off of a purchase as
 * Decimal. A purchase also needs a number of the program's own, which PurchaseNumbers works out
 * from numbers it reads once and then keeps in memory. Copies for undoing an import go into its
 * batch before the bill they belong to is deleted.
 */
#include "exchange/importer/document_writes.h"

#include <stdexcept>

#include "core/money/decimal.h"
#include "core/numbering/numbering.h"
#include "exchange/batches/batches.h"
#include "records/parties/party_store.h"
#include "records/products/product_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::exchange::writes {

int64_t insert_party(Db& db, std::string_view table, int64_t company_id, const PartyValues& p) {
    const auto kind = party_store::kind_of(table);
    // The party store knows consignees too, but an import has no such kind, so they are refused
    // like an unknown table name.
    if (!kind || *kind == party_store::Kind::Consignee) throw std::invalid_argument("not a party table");
    records::PartyFields f;
    f.name = p.name;
    f.email = p.email;
    f.phone = p.phone;
    f.gst = p.gst;
    f.country = p.country;
    f.state = p.state;
    f.city = p.city;
    f.address = p.address;
    return party_store::insert(db, *kind, company_id, f);
}

int64_t insert_product(Db& db, int64_t company_id, const ProductValues& p) {
    product_store::Imported item;
    item.name = p.name;
    item.category = p.category;
    item.hsn_code = p.hsn;
    item.unit = p.unit;
    item.purchase_price = p.purchase_price;
    item.selling_price = p.selling_price;
    item.opening_stock = p.opening_stock;
    item.opening_value = p.opening_value;
    item.gst_rate = p.gst_rate;
    item.alias = p.alias;
    item.godown = p.godown;
    item.godowns.reserve(p.godowns.size());
    for (const auto& g : p.godowns) item.godowns.push_back({g.name, g.qty, g.value});
    return product_store::insert_imported(db, company_id, item);
}

int64_t insert_sales_bill(Db& db, int64_t company_id, const SalesBillValues& b) {
    sales_bill_store::ImportedSalesBill bill;
    bill.customer_id = b.customer_id;
    // Filled by position (address, country, state, city), which is not the order of PartyBlock's
    // own fields.
    bill.party = {b.party.address, b.party.country, b.party.state, b.party.city};
    bill.party_gst = b.party.gst;
    bill.party_email = b.party.email;
    bill.bill_no = b.bill_no;
    bill.bill_date = b.bill_date;
    bill.notes = b.notes;
    bill.status = b.status;
    bill.import_source = b.import_source;
    bill.other_charges = b.other_charges.to_double();
    bill.items_subtotal = b.items_subtotal.to_double();
    bill.round_off = b.round_off.to_double();
    bill.grand_total = b.grand_total.to_double();
    bill.created_by = b.created_by;
    bill.stock_out = b.stock_movements;
    bill.lines.reserve(b.lines.size());
    // Also filled by position: a field added to or moved in the store's line type must be followed
    // here, or values land in the wrong column.
    for (const auto& l : b.lines)
        bill.lines.push_back({l.product_id, l.description, l.hsn, l.unit, l.quantity, l.rate, l.discount_percent,
                              l.gst_rate, l.taxable, l.cgst, l.sgst, l.igst});
    return sales_bill_store::create_imported(db, company_id, bill);
}

bool remove_sales_bill(Db& db, int64_t batch_id, int64_t bill_id) {
    if (!sales_bill_store::sales_bill_exists(db, bill_id)) return false;
    // The copy reads the bill from the database, so it has to come before the erase.
    keep_replaced(db, batch_id, "sales_bills", bill_id);
    return sales_bill_store::erase_sales_bill(db, bill_id);
}

void keep_invoice(Db& db, int64_t batch_id, int64_t invoice_id) { keep_replaced(db, batch_id, "invoices", invoice_id); }

int64_t insert_purchase_entry(Db& db, int64_t company_id, const PurchaseValues& p, const std::string& entry_no) {
    purchase_store::Purchase draft;
    draft.supplier_id = p.supplier_id;
    draft.purchase_no = p.purchase_no;
    draft.purchase_date = p.purchase_date;
    draft.currency = "INR";
    draft.notes = p.notes;
    draft.round_off = p.round_off.decimal();
    draft.entry_no = entry_no;
    draft.include_signature = false;
    draft.import_source = p.import_source;
    for (const auto& l : p.lines) {
        purchase_store::PurchaseLine line;
        line.product_id = l.product_id;
        line.description = l.description;
        line.quantity = l.quantity;
        line.unit = l.unit;
        // Only the rate is converted; the tax amounts of a line are Decimal already and pass
        // through unchanged.
        line.rate = Decimal::from_double(l.rate);
        line.gst_rate = l.gst_rate;
        line.taxable = l.taxable;
        line.cgst = l.cgst;
        line.sgst = l.sgst;
        line.igst = l.igst;
        line.hsn_code = l.hsn;
        draft.lines.push_back(std::move(line));
    }
    return purchase_store::create(db, company_id, draft,
                                  p.stock_movements ? purchase_store::Stock::In : purchase_store::Stock::Untouched);
}

std::string PurchaseNumbers::next(Db& db, const Row& company, std::string_view purchase_date) {
    namespace bn = bill_numbers;
    // The counter is read, moved on and stored in separate steps, which only a transaction holds
    // together against another save.
    if (!db.in_transaction()) throw std::logic_error("PurchaseNumbers::next needs the caller's Transaction");
    auto parsed = bn::parse_day(purchase_date);
    // A date that cannot be parsed is numbered in today's financial year.
    const bn::Day day = parsed ? *parsed : bn::today();
    if (!loaded_) {
        purchase_store::each_entry_no(db, company.i("id"),
                                      [&](const std::string& n) { taken_.insert(bn::normalise(n)); });
        loaded_ = true;
    }
    const std::string fy = bn::financial_year(day);
    const std::string sn = bn::short_name(company, "purchase");
    auto it = next_.find(fy);
    // The stored counter is asked for once per financial year; after that the run's own value goes
    // on. The loop then steps over numbers in use: from 7, with 7 and 8 taken, it gives 9 and
    // leaves 10 as the next value, both in next_ and in the stored counter.
    int64_t value = it != next_.end() ? it->second
                                      : bn::next_value(db, purchase_store::number_scope(), company, "purchase", day);
    while (taken_.count(bn::normalise(bn::format_number(sn, value, fy)))) ++value;
    const std::string number = bn::format_number(sn, value, fy);
    // Normalised like the loaded numbers, so that two spellings of one number count as the same.
    taken_.insert(bn::normalise(number));
    next_[fy] = value + 1;
    bn::set_next(db, company, "purchase", value + 1, day);
    return number;
}

// Clearing loaded_ makes the next call read the entry numbers afresh, and the empty next_ makes it
// ask for the stored counter again.
void PurchaseNumbers::forget() {
    loaded_ = false;
    taken_.clear();
    next_.clear();
}

}  // namespace vl::exchange::writes
