/*
 * Works out bill totals in Decimal from a base amount and typed percentage tax rows stored as
 * JSON. There are two readers for those rows: the totals use the strict one, which throws on
 * malformed data, while the lenient one skips what it cannot use. A sales bill with a stored grand
 * total bypasses the calculation altogether.
 */
#include "records/base/bill_totals.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/text_norm.h"
#include "records/sales_bills/purchase_bill.h"

namespace vl::bill_totals {

namespace {

// Infinity and NaN become 0 before they reach Decimal, so one bad number drops out of the sum.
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
        // One bad row rejects the whole list, so a total is never worked out from only part of the
        // taxes.
        if (name == el.end() || !name->is_string() || rate == el.end() || !rate->is_number())
            throw BadStoredTaxRows(kBadTaxRow);
        double r = rate->get<double>();
        if (!std::isfinite(r)) throw BadStoredTaxRows(kBadTaxRow);
        rows.push_back({name->get<std::string>(), r});
    }
    return rows;
}

Decimal row_tax(const Decimal& base, const TaxRow& row) { return base * dec(row.rate) / Decimal(100); }

std::vector<TaxRow> readable_tax_rows(std::string_view raw) {
    if (text::trim(raw).empty()) return {};
    // With exceptions turned off, bad JSON gives a discarded value, which is not an array and so
    // ends in the empty result below.
    nlohmann::json list = nlohmann::json::parse(raw, nullptr, false);
    if (!list.is_array()) return {};
    std::vector<TaxRow> out;
    for (const auto& item : list) {
        // The key must be checked first: the list is const, and reading a missing key of a const
        // JSON object is undefined.
        if (!item.is_object() || !item.contains("rate")) continue;
        const nlohmann::json& rate = item["rate"];
        if (!rate.is_number()) continue;  // booleans are not numbers here; text is dropped
        double v = rate.get<double>();
        if (!std::isfinite(v)) continue;
        std::string name;
        // A missing or non-text name does not drop the row; its rate still counts, under an empty
        // name.
        if (item.contains("name") && item["name"].is_string()) name = item["name"].get<std::string>();
        out.push_back({std::move(name), v});
    }
    return out;
}

Decimal tax_total(const Decimal& base, const std::vector<TaxRow>& rows) {
    Decimal sum;
    for (const auto& r : rows) sum += row_tax(base, r);
    return sum;
}

bool has_item_rows(const Row& sales_bill) { return sales_bill.has("grand_total") && !sales_bill["grand_total"].is_null(); }

double sales_bill_total(const Row& bill) {
    // Returned as stored: the tax rows are not read, so they cannot throw, and the floor at 0
    // below does not apply.
    if (has_item_rows(bill)) return bill.d("grand_total");
    Decimal base = older_base(bill);
    // For example, 10 x 100 + 50 gives a base of 1050; two rows of 9 percent add 94.5 each, so the
    // total is 1239.
    Decimal total = base + tax_total(base, stored_tax_rows(bill["taxes_json"]));
    return total.sign() > 0 ? total.to_double() : 0.0;
}

Decimal purchase_bill_total(const records::PurchaseBill& bill) {
    Decimal base = dec(bill.quantity) * dec(bill.unit_price) + dec(bill.other_charges);
    // Unlike the sales total there is no floor at 0, so a negative base gives a negative result.
    return base + tax_total(base, stored_tax_rows(Value(bill.taxes_json)));
}

}  // namespace vl::bill_totals
