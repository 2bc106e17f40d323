// A quotation with its goods lines: the one record the quotation pages, the
// quotation PDF and e-mail and the quotation's conversion into an invoice
// read and write a quotation through. Its store
// (records/quotations/quotation_store.h) fills it once from its two tables;
// the form builds one as a draft and hands it to the store.
//
// Field names are the columns' names. Amounts are `Decimal`: exactly what was
// stored, by the shortest decimal text of the stored double. Text that was
// null in the table is empty here. The defaults of a new record are the
// columns' defaults.
//
// Pure values; nothing here touches the database. Thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/money/decimal.h"
#include "records/base/stored.h"

namespace vl::records {

// One goods line (`quotation_items`).
struct QuotationLine {
    int64_t id = 0;  // 0 in a draft
    std::optional<int64_t> product_id;
    std::string description, hsn_code, unit;
    double quantity = 0, gst_rate = 0;
    Decimal rate;  // per unit, before GST

    // Quantity x rate x (1 + GST rate / 100) in doubles, unrounded: the line
    // total the quotation's page shows (rounded there) and its total adds,
    // as the Decimal of that double (stored::floating), whose to_double
    // gives it back.
    Decimal total() const { return stored::floating(quantity * rate.to_double() * (1 + gst_rate / 100)); }
};

// The customer block a quotation keeps a copy of (customer_* columns).
struct QuotationCustomer {
    std::string name, address, phone, email, gst, country, state, city;
};

// One quotation (`quotations`) with its lines in the order they were written.
struct Quotation {
    int64_t id = 0;          // 0 in a draft
    int64_t company_id = 0;  // set by the store
    std::optional<int64_t> customer_id;  // none: a customer typed on the form, or one since deleted
    std::string quote_no, quote_date, valid_until;
    std::string currency = "INR";
    QuotationCustomer customer;
    std::string notes;
    std::string status = "Pending";  // "Pending", "Accepted", "Rejected" or "Converted"
    std::optional<int64_t> invoice_id;
    std::string created_at;

    std::vector<QuotationLine> lines;

    // Converted, or an invoice is recorded against it.
    bool converted() const { return status == "Converted" || invoice_id.has_value(); }
    // The lines' totals added as doubles in line order, unrounded (a sum in
    // decimal would differ from the shown figure in its last bits), as the
    // Decimal of that double.
    Decimal total() const {
        double added = 0;
        for (const auto& l : lines) added += l.total().to_double();
        return stored::floating(added);
    }
};

}  // namespace vl::records
