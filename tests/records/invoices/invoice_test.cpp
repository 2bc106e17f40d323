// What an invoice record comes to: its totals as the pages and PDFs show
// them, and each line's amount as the Sub total adds it up.
#include "records/invoices/invoice.h"

#include <gtest/gtest.h>

#include <tuple>

#include "core/money/money.h"

namespace vl::records {
namespace {

// A missing taxable value and a stored zero are kept apart here: std::nullopt leaves the field
// empty, while 0.0 stores a real zero, and the totals do not always treat the two alike. Tax
// amounts are left unset, so a test that needs them fills them in itself.
InvoiceLine line(double quantity, double price, std::optional<double> taxable, double discount = 0,
                 double gst_rate = 0) {
    InvoiceLine l;
    l.quantity = quantity;
    l.unit_price = Decimal::from_double(price);
    l.taxable_value = taxable ? std::optional<Decimal>(Decimal::from_double(*taxable)) : std::nullopt;
    l.discount_percent = discount;
    l.gst_rate = gst_rate;
    return l;
}

Invoice charges(double freight, double insurance, double round_off) {
    Invoice inv;
    inv.freight = Decimal::from_double(freight);
    inv.insurance = Decimal::from_double(insurance);
    inv.round_off = Decimal::from_double(round_off);
    return inv;
}

// A zero taxable value on a line with no GST rate counts as not recorded, so the total falls back
// to quantity times price, here 2 x 5 = 10.00. With a rate of 5 the same zero is believed and
// stays 0.
TEST(InvoiceTotals, LegacyZeroTaxableValue) {
    Invoice inv = charges(0, 0, 0);
    inv.lines = {line(2, 5, 0.0)};
    EXPECT_EQ(invoice_totals(inv).taxable_total.to_double(), 10.00);
    inv.lines = {line(2, 5, 0.0, 0, 5)};
    EXPECT_EQ(invoice_totals(inv).taxable_total.to_double(), 0.0);
    inv.lines = {line(3, 2.675, std::nullopt)};  // a row from before taxable values were kept
    EXPECT_EQ(invoice_totals(inv).taxable_total.to_double(), 8.03);
    // The fallback takes the discount off too: 100 less 10% is 90.00.
    inv.lines = {line(1, 100, std::nullopt, 10)};
    EXPECT_EQ(invoice_totals(inv).taxable_total.to_double(), 90.00);
}

// With no lines the grand total is 100.25 + 10.5 - 0.75 = 110.00, or 11000 paise. Comparing the
// whole struct also holds every other total to its default.
TEST(InvoiceTotals, EmptyInvoiceIsChargesOnly) {
    InvoiceTotals t = invoice_totals(charges(100.25, 10.5, -0.75));
    InvoiceTotals expected;
    expected.grand_total = Money::from_paise(11000);
    EXPECT_EQ(t, expected);
}

TEST(InvoiceTotals, FullInvoice) {
    Invoice inv = charges(50, 0, 0.27);
    for (auto [q, p, d, r] : {std::tuple{3.0, 33.335, 10.0, 18.0}, std::tuple{2.0, 10.5, 0.0, 12.0},
                              std::tuple{0.1, 0.2, 0.0, 5.0}}) {
        // The discount comes off the unrounded amount: 100.005 less 10% is 90.0045, so 90.00,
        // whereas 10% off the rounded 100.01 would give 90.01.
        auto t = gst_line_totals(q, p, d, r, true);
        InvoiceLine l = line(q, p, std::nullopt, d, r);
        l.taxable_value = t.taxable_value.decimal();
        l.cgst_amount = t.cgst_amount.decimal();
        l.sgst_amount = t.sgst_amount.decimal();
        l.igst_amount = t.igst_amount.decimal();
        inv.lines.push_back(l);
    }
    // Package counts are read out of text: 100 plus 1,200, with the comma as a thousands
    // separator, makes 1300, and the blank row adds nothing.
    inv.packing = {{"", "100 NOS", "", 2.0, 10.1, 11.2}, {"", "1,200 cartons", "", 0.1, 0.2, 0.3}, {"", "", "", 0, 0, 0}};
    InvoiceTotals t = invoice_totals(inv);
    // goods: 100.01 (100.005 half-up) + 21 + 0.02
    EXPECT_EQ(t.goods_total.to_double(), 121.03);
    EXPECT_EQ(t.subtotal.to_double(), 121.03);
    EXPECT_EQ(t.taxable_total.to_double(), 111.02);  // 90.00 + 21.00 + 0.02
    EXPECT_EQ(t.cgst_total.to_double(), 9.36);       // 8.10 + 1.26 + 0.00 (0.001 tax rounds to 0)
    EXPECT_EQ(t.sgst_total.to_double(), 9.36);
    EXPECT_EQ(t.igst_total.to_double(), 0.0);
    EXPECT_EQ(t.tax_total.to_double(), 18.72);
    EXPECT_EQ(t.total_qty, 5.1);
    // 111.02 taxable + 18.72 tax + 50 freight + 0.27 round-off.
    EXPECT_EQ(t.grand_total.to_double(), 180.01);
    EXPECT_EQ(t.discount_total.to_double(), 10.01);  // 121.03 - 111.02
    EXPECT_EQ(t.total_packages, 1300.0);
    EXPECT_EQ(t.total_bundles, 2.1);
    // EXPECT_EQ allows no tolerance, and 10.1 + 0.2 added as plain doubles falls just short of
    // 10.3, so a naive running sum would fail here.
    EXPECT_EQ(t.total_net, 10.3);
    EXPECT_EQ(t.total_gross, 11.5);
}

// The amounts a PDF prints in its Amount column add up to its Sub total,
// whatever halves of a paisa the lines hold: each line's amount is the
// document rule's, and the Sub total adds exactly those.
TEST(InvoiceTotals, LineAmountsAddUpToTheSubtotal) {
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> lines;  // quantity, price
        // One entry per line, in the same order, because the loop below indexes both lists
        // together without a length check.
        std::vector<const char*> amounts;
        const char* subtotal;
    };
    // Each amount is rounded before adding: two lines of 0.005 give 0.01 + 0.01 = 0.02, while
    // rounding their exact sum would give 0.01. Halves round away from zero, so the credit line's
    // -100.005 becomes -100.01.
    const Case cases[] = {
        {"3 x 33.335", {{3, 33.335}}, {"100.01"}, "100.01"},
        {"two half paise", {{1, 0.005}, {1, 0.005}}, {"0.01", "0.01"}, "0.02"},
        {"2.675 and 1.005", {{1, 2.675}, {1, 1.005}, {2, 0.125}}, {"2.68", "1.01", "0.25"}, "3.94"},
        {"a credit line", {{-3, 33.335}, {1, 200}}, {"-100.01", "200.00"}, "99.99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Invoice inv;
        for (auto [q, p] : c.lines) inv.lines.push_back(line(q, p, 0.0));
        Money sum;
        for (size_t i = 0; i < inv.lines.size(); ++i) {
            EXPECT_EQ(inv.lines[i].amount().to_string(), c.amounts[i]);
            sum += inv.lines[i].amount();
        }
        EXPECT_EQ(invoice_totals(inv).subtotal, sum);
        EXPECT_EQ(invoice_totals(inv).subtotal.to_string(), c.subtotal);
    }
}

}  // namespace
}  // namespace vl::records
