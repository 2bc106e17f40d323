#include "records/base/bill_totals.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

namespace vl::bill_totals {

namespace {

Decimal dec(double v) { return std::isfinite(v) ? Decimal::from_double(v) : Decimal(); }
Decimal dec(const Value& v) { return v.is_null() ? Decimal() : dec(v.as_double()); }

// quantity x unit price + other charges of an older bill.
Decimal older_base(const Row& bill) {
    return dec(bill["quantity"]) * dec(bill["unit_price"]) + dec(bill["other_charges"]);
}

}  // namespace

std::vector<TaxRow> stored_tax_rows(const Value& value) {
    std::vector<TaxRow> rows;
    if (value.is_null()) return rows;
    const std::string raw = value.as_text();
    if (raw.empty()) return rows;
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(raw);
    } catch (const nlohmann::json::exception& e) {
        throw BadStoredTaxRows(e.what());
    }
    if (!j.is_array()) throw BadStoredTaxRows(kBadTaxRow);
    rows.reserve(j.size());
    for (const auto& el : j) {
        if (!el.is_object()) throw BadStoredTaxRows(kBadTaxRow);
        auto name = el.find("name");
        auto rate = el.find("rate");
        if (name == el.end() || !name->is_string() || rate == el.end() || !rate->is_number())
            throw BadStoredTaxRows(kBadTaxRow);
        double r = rate->get<double>();
        if (!std::isfinite(r)) throw BadStoredTaxRows(kBadTaxRow);
        rows.push_back({name->get<std::string>(), r});
    }
    return rows;
}

Decimal row_tax(const Decimal& base, const TaxRow& row) { return base * dec(row.rate) / Decimal(100); }

Decimal tax_total(const Decimal& base, const std::vector<TaxRow>& rows) {
    Decimal sum;
    for (const auto& r : rows) sum += row_tax(base, r);
    return sum;
}

bool has_item_rows(const Row& sales_bill) { return sales_bill.has("grand_total") && !sales_bill["grand_total"].is_null(); }

double sales_bill_total(const Row& bill) {
    if (has_item_rows(bill)) return bill.d("grand_total");
    Decimal base = older_base(bill);
    Decimal total = base + tax_total(base, stored_tax_rows(bill["taxes_json"]));
    return total.sign() > 0 ? total.to_double() : 0.0;
}

double purchase_bill_total(const Row& bill) {
    Decimal base = older_base(bill);
    return (base + tax_total(base, stored_tax_rows(bill["taxes_json"]))).to_double();
}

}  // namespace vl::bill_totals
