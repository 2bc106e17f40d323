// The GST record of saved invoices and sales bills, read from a real billing.db
// whose rows are written as the bill saves write them.
#include "gst/record/gst_bill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/gst/record/bill_fixture.h"

namespace vl {
namespace {

using gst::GstBill;
using test::BillFixture;

// Loads the bills seeded by BillFixture through gst::load and compares the GstBill with fixed
// values: header, parties, items and rupee amounts. A load takes the company, the kind and the id
// together, and a bill that does not match gives an empty optional, so the tests assert on it
// before reading a field. Several tests then pass the loaded bill to gst::readiness, where a
// default Readiness means nothing is lacking. The last tests need no database and pin the
// rounding, the address splitting and the constant tables.
TEST_F(BillFixture, UsdExportInvoiceIsConvertedToRupeesLineByLine) {
    std::optional<GstBill> b = gst::load(*db, company(), "invoice", usd_invoice);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind, "invoice");
    EXPECT_EQ(b->id, usd_invoice);
    EXPECT_EQ(b->type, "export");
    EXPECT_EQ(b->number, "EXP/26-27/001");
    EXPECT_EQ(b->date, "2026-05-04");
    EXPECT_EQ(b->currency, "USD");
    EXPECT_EQ(b->rate, 83.25);
    EXPECT_EQ(b->pos_code, "96");
    ASSERT_EQ(b->items.size(), 2u);  // the empty third line is skipped

    const gst::Item& towels = b->items[0];
    EXPECT_EQ(towels.desc, "Cotton towels");
    EXPECT_EQ(towels.uqc, "PCS");  // guessed from the unit "pcs"
    EXPECT_EQ(towels.rate, 3.333);
    EXPECT_EQ(towels.discount_percent, 5);
    // In decimal the product is 27747.225, exactly half a paisa, so the last digit rests on the
    // binary product; multiplying in another order or rounding earlier may change it.
    EXPECT_EQ(towels.gross.to_double(), 27747.23);      // 100 x 3.333 x 83.25
    EXPECT_EQ(towels.unit_price.to_double(), 277.472);  // 3 places
    // 5% off 333.30 leaves 316.635, kept as 316.64 in dollars, so the discount is 16.66 dollars
    // and not 16.665. It is converted from that difference, not taken as 5% of the rupee gross.
    EXPECT_EQ(towels.discount.to_double(), 1386.95);    // (333.3 - 316.64) x 83.25
    // Both routes agree: 27747.23 - 1386.95 and 316.64 x 83.25 give 26360.28.
    EXPECT_EQ(towels.taxable.to_double(), 26360.28);
    EXPECT_EQ(towels.igst.to_double(), 0);
    EXPECT_EQ(towels.total.to_double(), 26360.28);

    const gst::Item& mats = b->items[1];
    EXPECT_EQ(mats.uqc, "NOS");  // stored
    EXPECT_EQ(mats.unit_price.to_double(), 1040.625);
    EXPECT_EQ(mats.gross.to_double(), 20812.5);
    EXPECT_EQ(mats.discount.to_double(), 0);

    EXPECT_EQ(b->other.to_double(), 4162.5);     // (40 + 10) x 83.25
    // The converted parts still add up to the converted total: 26360.28 + 20812.50 + 4162.50 +
    // 29.97 = 51365.25. A change to the rounding of one part can break this sum.
    EXPECT_EQ(b->total.to_double(), 51365.25);   // 617.00 x 83.25
    EXPECT_EQ(b->round_off.to_double(), 29.97);  // 0.36 x 83.25
    EXPECT_EQ(b->foreign_total.to_double(), 617);

    EXPECT_EQ(b->seller.gstin, "33AAACA1234F1Z5");
    EXPECT_EQ(b->seller.legal_name, "Acme Exports Private Limited");
    EXPECT_EQ(b->seller.trade_name, "Acme Exports");
    EXPECT_EQ(b->seller.state_code, "33");
    EXPECT_EQ(b->buyer.legal_name, "Blue Harbor Imports LLC");
    EXPECT_EQ(b->buyer.trade_name, "Blue Harbor");
    EXPECT_EQ(b->export_.type, "EXPWOP");
    EXPECT_EQ(b->export_.country_code, "US");
    EXPECT_EQ(b->transport.vehicle_no, "TN01AB1234");
    EXPECT_EQ(b->transport.doc_no, "LR-778");
    EXPECT_EQ(gst::readiness(*b), gst::Readiness{});
}

TEST_F(BillFixture, DomesticInvoiceKeepsRupeesAndBuyerDetails) {
    std::optional<GstBill> b = gst::load(*db, company(), "invoice", domestic_invoice);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->type, "domestic");
    EXPECT_EQ(b->currency, "INR");
    EXPECT_EQ(b->rate, 1.0);
    EXPECT_EQ(b->buyer.gstin, "29AABCB5678K1Z3");  // stored in small letters
    EXPECT_EQ(b->buyer.pin, "560001");
    EXPECT_EQ(b->buyer.state_code, "29");
    EXPECT_EQ(b->buyer.phone, "080 2222 3333");
    EXPECT_EQ(b->pos, "Karnataka");
    EXPECT_EQ(b->pos_code, "29");
    // With same_ship set, the ship party is filled from the buyer, so the PIN and legal name below
    // repeat the buyer's.
    EXPECT_TRUE(b->same_ship);
    EXPECT_EQ(b->ship.pin, "560001");
    EXPECT_EQ(b->ship.legal_name, "Bolt Works Private Limited");
    ASSERT_EQ(b->items.size(), 1u);
    EXPECT_EQ(b->items[0].igst.to_double(), 2250);
    EXPECT_EQ(b->items[0].total.to_double(), 14750);
    EXPECT_EQ(b->other.to_double(), 100);
    // 12500 taxable + 2250 IGST (18%) = 14750 for the item, and 100 of other charges makes 14850.
    // At a rate of 1 the foreign total is the same figure.
    EXPECT_EQ(b->total.to_double(), 14850);
    EXPECT_EQ(b->round_off.to_double(), 0);
    EXPECT_EQ(b->foreign_total.to_double(), 14850);
    EXPECT_EQ(b->export_, gst::Export{});
    EXPECT_EQ(gst::readiness(*b), gst::Readiness{});
}

TEST_F(BillFixture, SalesBillReadsItsItemRowsAndCustomer) {
    std::optional<GstBill> b = gst::load(*db, company(), "sales_bill", sales_bill);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->kind, "sales_bill");
    EXPECT_EQ(b->type, "sales_bill");
    EXPECT_EQ(b->number, "SB-0042");
    EXPECT_EQ(b->buyer.legal_name, "Ravi Traders");
    // A sales bill has one customer name here, and it serves as both legal and trade name.
    EXPECT_EQ(b->buyer.trade_name, "Ravi Traders");
    EXPECT_EQ(b->buyer.phone, "");  // sales bills keep no buyer phone
    EXPECT_EQ(b->pos_code, "33");
    ASSERT_EQ(b->items.size(), 1u);
    EXPECT_EQ(b->items[0].uqc, "MTR");  // guessed from "mtr"
    EXPECT_EQ(b->items[0].qty, 250.5);
    EXPECT_EQ(b->items[0].rate, 40.2);
    EXPECT_EQ(b->items[0].gross.to_double(), 10070.1);
    // The tax in the item total is 10573.61 - 10070.10 = 503.51, an odd number of paise that
    // cannot be halved evenly: 251.76 here leaves 251.75.
    EXPECT_EQ(b->items[0].cgst.to_double(), 251.76);
    EXPECT_EQ(b->items[0].total.to_double(), 10573.61);
    EXPECT_EQ(b->other.to_double(), 50);
    EXPECT_EQ(b->total.to_double(), 10624);
    // 10573.61 + 50 = 10623.61, and 0.39 brings it to the stored 10624.
    EXPECT_EQ(b->round_off.to_double(), 0.39);
    EXPECT_FALSE(b->same_ship);
    EXPECT_EQ(b->ship.gstin, "33AAFCS2222N1Z1");  // from the ship block of the GST details
    EXPECT_EQ(b->ship.legal_name, "Sri Mills");
    EXPECT_EQ(b->ship.state_code, "33");
    EXPECT_EQ(gst::readiness(*b), gst::Readiness{});

    // Without a stored grand total: the item amounts and the other charges.
    std::optional<GstBill> plain = gst::load(*db, company(), "sales_bill", sales_bill_no_total);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->total.to_double(), 1050);
    EXPECT_EQ(plain->round_off.to_double(), 0);
}

TEST_F(BillFixture, ForeignSalesBillHasNoRateSoEveryRupeeAmountIsZero) {
    std::optional<GstBill> b = gst::load(*db, company(), "sales_bill", usd_sales_bill);
    ASSERT_TRUE(b);
    // A missing rate is loaded as 0, not as 1, so dollar amounts can never pass for rupees. The
    // foreign total is not multiplied and keeps its 1050.
    EXPECT_EQ(b->rate, 0);
    EXPECT_EQ(b->foreign_total.to_double(), 1050);
    EXPECT_EQ(b->total.to_double(), 0);
    EXPECT_EQ(b->other.to_double(), 0);
    EXPECT_EQ(b->round_off.to_double(), 0);
    ASSERT_EQ(b->items.size(), 1u);
    for (double v :
         {b->items[0].gross.to_double(), b->items[0].unit_price.to_double(), b->items[0].discount.to_double(),
          b->items[0].taxable.to_double(), b->items[0].cgst.to_double(), b->items[0].total.to_double()})
        EXPECT_EQ(v, 0);
    // The zero rate becomes the first problem in both lists. Distance and transport mode concern
    // the e-way bill alone, so they do not show up in the e-invoice list.
    gst::Readiness r = gst::readiness(*b);
    EXPECT_EQ(r.einvoice, std::vector<std::string>{"exchange rate (e-invoice values are in rupees)"});
    EXPECT_EQ(r.ewb, (std::vector<std::string>{"exchange rate (e-way bill values are in rupees)",
                                               "approximate distance in km", "transport mode"}));
}

TEST_F(BillFixture, AnotherCompanysBillOrAMissingOneGivesNothing) {
    // These ids exist, but under company(); a load that looked up the id alone would return
    // another company's bill.
    EXPECT_FALSE(gst::load(*db, other_company(), "invoice", usd_invoice));
    EXPECT_FALSE(gst::load(*db, other_company(), "sales_bill", sales_bill));
    EXPECT_FALSE(gst::load(*db, company(), "invoice", 999999));
    EXPECT_FALSE(gst::load(*db, company(), "sales_bill", usd_invoice + 999999));
    // An unknown kind is a caller's error and throws, unlike an id that is not found.
    EXPECT_THROW(gst::load(*db, company(), "purchase_bill", 1), std::invalid_argument);
}

TEST(GstRounding, NearestOfTheBinaryValueWithTiesToEven) {
    struct Case {
        double value;
        int places;
        double expected;
    };
    const Case cases[] = {
        {3.333 * 2.5, 3, 8.332},       // binary value just below 8.3325
        {10 * 3.333 * 2.5, 2, 83.32},  // just below 83.325
        {2.675, 2, 2.67},              // the double nearest 2.675 lies below it
        {1.005, 2, 1.0},               // likewise below 1.005
        {0.125, 2, 0.12},              // an exact tie goes to the even digit
        {0.375, 2, 0.38},
        {-0.125, 2, -0.12},
        {-2.675, 2, -2.67},
        {1040.625, 3, 1040.625},
        {-0.001, 2, 0.0},  // never a negative zero
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gst::round_amount(c.value, c.places), c.expected) << c.value;
        // -0.0 == 0.0 is true, so the comparison above cannot see a negative zero; the sign bit
        // has to be tested separately.
        EXPECT_FALSE(std::signbit(gst::round_amount(c.value, c.places)) && c.expected == 0) << c.value;
    }
}

TEST(GstAddress, TwoLinesOfAtMostOneHundredCharacters) {
    const std::string long40(40, 'a'), long60(60, 'b'), long99(99, 'c'), long98(98, 'd');
    struct Case {
        std::string address, line1, line2;
    };
    const Case cases[] = {
        {"12 Mill Road,\nTiruppur", "12 Mill Road, Tiruppur", ""},
        {" , \n\n ", "", ""},
        {long40 + "," + long40 + "," + long40, long40 + ", " + long40, long40},
        {long99 + ", Chennai", "Chennai", ""},  // a piece longer than 98 fits neither line
        {long98 + ", Chennai", long98, "Chennai"},
        // After the first piece goes to line 2, line 1 takes no more.
        {long60 + "," + long60 + ", Salem", long60, long60 + ", Salem"},
        {long60 + "," + long60 + "," + long60 + ", Salem", long60, long60 + ", Salem"},
        {"Line one\r\nLine two", "Line one, Line two", ""},
    };
    for (const Case& c : cases) {
        auto [l1, l2] = gst::address_lines(c.address);
        EXPECT_EQ(l1, c.line1) << c.address;
        EXPECT_EQ(l2, c.line2) << c.address;
    }
}

TEST(GstConstants, ReasonTablesAndRates) {
    // The entries below are checked by position, so reordering a table fails here even if its
    // contents stay the same.
    EXPECT_EQ(gst::GST_RATES.size(), 13u);
    EXPECT_EQ(gst::EWB_LIMIT, 50000);
    EXPECT_EQ(gst::IRN_REASONS[1].label, "Data entry mistake");
    EXPECT_EQ(gst::EWB_CANCEL_REASONS[1].label, "Order cancelled");
    EXPECT_EQ(gst::EXTEND_REASONS[2].code, "4");
    EXPECT_EQ(gst::EXTEND_REASONS.back().code, "99");
    EXPECT_EQ(gst::VEHICLE_REASONS.back().label, "First time");
    EXPECT_TRUE(gst::is_kind("invoice"));
    EXPECT_TRUE(gst::is_kind("sales_bill"));
    // gst::load throws for this same kind.
    EXPECT_FALSE(gst::is_kind("purchase_bill"));
}

}  // namespace
}  // namespace vl
