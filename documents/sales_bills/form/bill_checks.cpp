// The row checks of the bill form: a sales bill's item rows and an older
// purchase bill's typed tax rows, and the totals a sales bill stores. The
// first failing check wins; nothing here writes.
#include <cmath>
#include <set>

#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/money/numcheck.h"
#include "core/money/rounding.h"
#include "core/site/guards.h"
#include "core/web/forms.h"
#include "records/products/product_store.h"
#include "documents/sales_bills/form/bill_form.h"

namespace vl::sales_bills {

namespace {

std::string trimmed(std::string_view s) { return std::string(text::trim(s)); }

// A whole number as people type it: optional sign, digits.
std::optional<int64_t> whole_number(std::string_view raw) {
    // At most 18 digits are accepted, because int64 holds every 18-digit number and std::stoll
    // then cannot overflow and throw. "+12" gives 12, while an empty text, a lone sign, "1.5" or
    // 19 digits give nullopt.
    std::string t = trimmed(raw);
    size_t i = (!t.empty() && (t[0] == '+' || t[0] == '-')) ? 1 : 0;
    if (i >= t.size() || t.size() - i > 18) return std::nullopt;
    for (size_t k = i; k < t.size(); ++k)
        if (t[k] < '0' || t[k] > '9') return std::nullopt;
    return std::stoll(t);
}

}  // namespace

std::string number_taken(const std::string& bill_no) {
    return "Sales bill number " + bill_no + " already exists. Use a different number.";
}

std::string zero_quantity(const std::string& description) {
    return "Enter a quantity greater than 0 for " + description + ".";
}

// ---------------------------------------------------------------- the posted form

std::string Posted::f(std::string_view name) const {
    // The first field of that name wins and comes back trimmed. A missing field and a blank one
    // both give an empty string; has() tells them apart.
    for (const auto& [k, v] : raw)
        if (k == name) return trimmed(v);
    return {};
}

// Values keep their posted order and stay untrimmed, so the same index in two lists means the same
// row and the callers trim for themselves.
std::vector<std::string> Posted::list(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [k, v] : raw)
        if (k == name) out.push_back(v);
    return out;
}

bool Posted::has(std::string_view name) const {
    for (const auto& kv : raw)
        if (kv.first == name) return true;
    return false;
}

// ---------------------------------------------------------------- item rows

std::vector<SalesLine> sales_lines_from_form(Db& db, int64_t company_id, std::optional<int64_t> bill_id,
                                             const Posted& posted, std::string_view seller_state,
                                             std::string_view buyer_state) {
    // The order fixes the indexes used below: lists[0] is the description, lists[3] the quantity,
    // lists[8] the product. A new column belongs at the end, or those indexes must move with it.
    static constexpr std::string_view kLists[] = {"si_desc", "si_detail", "si_hsn",  "si_qty",    "si_unit",
                                                  "si_rate", "si_disc",   "si_gst",  "si_product"};
    std::vector<std::vector<std::string>> lists;
    for (auto name : kLists) lists.push_back(posted.list(name));
    const size_t n = lists[0].size();
    // Rows are paired by index alone, so unequal lists would read past an end or join one row's
    // rate to another row's quantity.
    for (const auto& l : lists)
        if (l.size() != n) throw UserError(kRowCount);
    if (n > 100) throw UserError(kRowCount);
    // The unit codes are left out of the count check. A short or absent list is padded with empty
    // strings, which keeps uqcs[i] in range and lets the code be guessed from the unit.
    auto uqcs = posted.list("si_uqc");
    uqcs.resize(std::max(uqcs.size(), n));

    const std::string seller = text::casefold(text::trim(seller_state));
    const std::string buyer = text::casefold(text::trim(buyer_state));
    // Two blank states do not count as the same state. Case and outer spaces are ignored.
    const bool same_state = !seller.empty() && seller == buyer;

    // Products already on this bill may stay on it after they are archived.
    std::set<int64_t> on_bill;
    if (bill_id) {
        for (int64_t product_id : sales_bill_store::products_on(db, *bill_id)) on_bill.insert(product_id);
    }

    std::vector<SalesLine> out;
    for (size_t i = 0; i < n; ++i) {
        SalesLine line;
        line.description = trimmed(lists[0][i]);
        line.detail = trimmed(lists[1][i]);
        line.hsn_code = trimmed(lists[2][i]);
        const std::string qty_raw = trimmed(lists[3][i]);
        line.unit = trimmed(lists[4][i]);
        const std::string rate_raw = trimmed(lists[5][i]);
        const std::string product_raw = trimmed(lists[8][i]);
        // A row holding only a detail, HSN, unit, discount or GST rate still counts as blank and
        // is dropped, not refused.
        if (line.description.empty() && product_raw.empty() && qty_raw.empty() && rate_raw.empty()) continue;

        std::optional<product_store::Product> product;
        if (!product_raw.empty()) {
            auto id = whole_number(product_raw);
            if (!id) throw UserError(kInactiveProduct);
            product = product_store::find(db, company_id, *id);
            // An archived product passes only if this bill already has it, so a new bill, whose
            // on_bill set is empty, takes active products alone.
            if (!product || (!product->active && !on_bill.count(*id))) throw UserError(kInactiveProduct);
            line.product_id = product->id;
            // What was typed wins; the product fills only the blanks. This comes before the
            // description check, so a row with just a product picked gets its name. The rate is
            // not filled in from the product.
            if (line.description.empty()) line.description = product->name;
            if (line.hsn_code.empty()) line.hsn_code = product->hsn_code;
            if (line.unit.empty()) line.unit = product->unit;
        }

        line.quantity = number_value(qty_raw, "Quantity");
        line.rate = number_value(rate_raw, "Rate");
        // The description may still be empty here, as it is checked further down, hence the plain
        // "Item" label.
        numcheck::guard(Number(line.quantity), Number(line.rate),
                        line.description.empty() ? std::string("Item") : "Item " + line.description);
        line.discount_percent = number_value(lists[6][i], "Discount");
        line.gst_rate = number_value(lists[7][i], "GST rate");

        if (line.description.empty()) throw UserError(kNeedDescription);
        if (text::char_count(line.description) > 500 || text::char_count(line.detail) > 300 ||
            text::char_count(line.unit) > 20)
            throw UserError(kItemTooLong);
        // The quantity is tested as rounded to three places: 0.0004 becomes 0 and is refused,
        // while 0.001 passes.
        if (rounding::binary_to(line.quantity, 3) == 0) throw UserError(zero_quantity(line.description));
        if (line.discount_percent < 0 || line.discount_percent > 100 || line.gst_rate < 0 || line.gst_rate > 100)
            throw UserError(kDiscountGst);
        if (!line.hsn_code.empty() && !web::digits(line.hsn_code, 4, 8)) throw UserError(kBadHsn);
        // The states decide how the tax is split, so they are needed only once a row carries tax.
        // A bill whose rows are all at 0 percent passes without them.
        if (line.gst_rate > 0 && (seller.empty() || buyer.empty())) throw UserError(kNeedStates);

        line.totals = gst_line_totals(Number(line.quantity), Number(line.rate), Number(line.discount_percent),
                                      Number(line.gst_rate), same_state);
        // The default goes in before the code is guessed, so guess_uqc gets a unit even when the
        // field was left blank.
        if (line.unit.empty()) line.unit = "Nos";
        std::string uqc = trimmed(uqcs[i]);
        line.uqc = gst_codes::is_uqc(uqc) ? uqc : gst_codes::guess_uqc(line.unit);
        // The product's purchase price at the time of saving; saving an edit reads it afresh.
        line.cost_price = product ? product->purchase_price : 0.0;
        out.push_back(std::move(line));
    }
    // Reached with no rows posted, or with nothing but blank ones.
    if (out.empty()) throw UserError(kNoItems);
    return out;
}

// ---------------------------------------------------------------- tax rows

std::vector<sales_bill_store::TaxRow> tax_rows_from_form(const Posted& posted) {
    auto names = posted.list("tax_name"), rates = posted.list("tax_rate");
    // The limit of 20 counts blank rows too, as they are skipped only later.
    if (names.size() != rates.size() || names.size() > 20) throw UserError(kTaxRowCount);
    std::vector<sales_bill_store::TaxRow> out;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string name = trimmed(names[i]), rate = trimmed(rates[i]);
        // Only a wholly blank row is skipped. A rate without a name goes on and fails the name
        // check.
        if (name.empty() && rate.empty()) continue;
        size_t chars = text::char_count(name);
        if (chars < 1 || chars > 60) throw UserError(kTaxName);
        const std::string label = name + " percentage";
        double v = number_value(rate, label);
        if (v < 0 || v > 1000) throw UserError(label + " must be from 0 to 1000.");
        out.push_back({name, v});
    }
    return out;
}

// ---------------------------------------------------------------- totals

SalesTotals sales_totals(const std::vector<SalesLine>& lines, double other_charges, std::string_view currency) {
    Money taxable, lines_gross;
    for (const auto& l : lines) {
        const auto& t = l.totals;
        taxable += t.taxable_value;
        lines_gross += t.taxable_value + t.cgst_amount + t.sgst_amount + t.igst_amount;
    }
    // Other charges keep every place typed: the gross is their exact sum with
    // the rows, as a double rounded to paise by the binary rule.
    const Money gross = rounding::binary((lines_gross.decimal() + Decimal::from_double(other_charges)).to_double());
    SalesTotals out;
    out.items_subtotal = taxable;
    // Rupee bills are rounded to whole rupees and the difference is kept: a gross of 1234.56 gives
    // 1235.00 with a round-off of 0.44, and 1234.40 gives 1234.00 with -0.40. In other currencies
    // the total is the gross and the round-off is 0.
    out.grand_total = currency == "INR" ? rounding::document(rounding::document_to(gross.decimal(), 0)) : gross;
    out.round_off = out.grand_total - gross;
    return out;
}

}  // namespace vl::sales_bills
