// What a GST credit or debit note is written against: the bills a note may
// amend (invoices and sales bills on the sales side, purchase entries on the
// purchase side) read as one record for the note form, and the products a
// line may name. The notes themselves are kept by records/notes.
//
// Reads only. Every function that takes a company reads only that company's
// rows. Engine failures throw DbError. No state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace vl::notes {

// ---- amended bills

struct SourceItem {
    std::optional<int64_t> product_id;
    std::string description, hsn, unit;
    double quantity = 0, gst_rate = 0, rate = 0;
};
struct SourceBill {
    std::string kind;  // invoice, sales_bill, purchase_entry
    int64_t id = 0;
    std::string side;  // sales or purchase
    std::string number, date, currency;
    std::optional<double> rate;  // an invoice's exchange rate
    bool is_export = false;
    std::optional<int64_t> customer_id, supplier_id;
    std::string party_name, party_gstin, party_state, party_address;
    std::vector<SourceItem> items;
};
// The company's bill of that kind, read as a note takes it; none for another
// company's, a missing one or any other kind.
std::optional<SourceBill> source_bill(Db& db, int64_t company_id, std::string_view kind, int64_t id);

struct Choice {
    std::string value, label;
};
// The bills a note of the side may amend: sales - the 400 newest invoices
// that are not cancelled, then the 400 newest sales bills that are not;
// purchase - the 400 newest purchase entries.
std::vector<Choice> bill_choices(Db& db, int64_t company_id, std::string_view side);

// ---- products

// The company's active products by name: id, name, hsn_code, unit, gst_rate.
std::vector<Row> products(Db& db, int64_t company_id);
bool product_exists(Db& db, int64_t company_id, int64_t product_id);
// The company's product named so, ASCII letters without regard to case.
std::optional<int64_t> product_named(Db& db, int64_t company_id, std::string_view name);

}  // namespace vl::notes
