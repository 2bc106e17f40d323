// Documents kept with more places than paise (rows imported from other
// programs, sums that binary floating point cannot hold exactly) post what
// they always posted: every voucher line and bill allocation, to the paisa.
// A document whose stored amount is not a number at all is left
// out alone.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "accounting/posting/sync.h"
#include "tests/accounting/posting/posting_fixture.h"

namespace vl::accounting {
namespace {

using test::show;

class StoredPlaces : public test::PostingDb {};

TEST_F(StoredPlaces, DocumentsKeptWithMorePlacesPostTheirFiguresToThePaisa) {
    const int64_t acme = customer("Acme");
    const int64_t kiran = supplier("Kiran Mills");
    const std::string a = "party:c:" + std::to_string(acme);
    const std::string k = "party:s:" + std::to_string(kiran);

    const int64_t tax = invoice({.no = "T/1", .customer_id = acme, .type = "tax", .freight = 2.675, .insurance = 0.125,
                                 .round_off = 0.005, .items = {{33.335, 3.0005, 3.0005}, {1234.565, 0.1, 0.2}}});
    // 0.1 + 0.2 as the database adds them: 0.30000000000000004.
    const int64_t tiny = invoice({.no = "T/2", .customer_id = acme, .status = "paid", .type = "tax",
                                  .items = {{0.1}, {0.2}}});
    const int64_t usd = invoice({.no = "E/1", .customer_id = acme, .currency = "USD", .rate = 82.5,
                                 .freight = 0.005, .items = {{10.01}, {0.005}}});
    // 10.01 dollars at 82.5 is 825.825 rupees, a half paisa; so is a receipt
    // of 0.01 dollars.
    const int64_t half = invoice({.no = "E/2", .customer_id = acme, .currency = "USD", .rate = 82.5,
                                  .items = {{10.01}}});
    const int64_t half_received = customer_payment(half, {}, acme, 0.01, "NEFT");
    const int64_t modern = sales_bill({.no = "S/1", .customer_id = acme, .grand_total = 1234.565,
                                       .other_charges = 2.675, .items = {{1000.125, 90.0125, 90.0125}, {0.3333}}});
    const int64_t older = sales_bill({.no = "S/2", .status = "paid", .other_charges = 0.125, .quantity = 3,
                                      .unit_price = 2.675, .taxes_json = R"([{"name": "IGST", "rate": 18}])"});
    const int64_t entry = purchase_entry(kiran, "P/1", {{0.1, 0.005, 0.005}, {0.2, 0, 0, 33.335}}, 0.125);
    const int64_t credit = note({.no = "CN/1", .original = "T/1", .customer_id = acme, .items = {{2.675, 0.125, 0.125}}});
    const int64_t export_credit = note({.no = "CN/2", .original = "E/1", .customer_id = acme, .export_note = 1,
                                        .currency = "USD", .rate = 80.125, .items = {{1.005}}});
    const int64_t debit = note({.type = "debit", .side = "purchase", .no = "DN/1", .supplier_id = kiran,
                                .items = {{0.1, 0, 0, 0.2}}});
    const int64_t rent = expense("Rent", 1234.565);
    const int64_t fee = expense("Fees", 0.125, "UPI");
    const int64_t received = customer_payment(usd, {}, acme, 10.125, "NEFT");
    const int64_t for_bill = customer_payment({}, modern, acme, 33.335, "Cash");
    const int64_t paid_out = supplier_payment(kiran, 2.675);
    // Text no program writes: the first reads as an infinity, the second as
    // not a number.
    const int64_t endless = invoice({.no = "X/1", .customer_id = acme, .type = "tax", .items = {{100}}});
    put("UPDATE invoices SET freight = '1e999' WHERE id = ?", {endless});
    const int64_t unreadable = expense("Misc", 5);
    put("UPDATE expenses SET amount = 'nan' WHERE id = ?", {unreadable});
    rebuild();

    // Each line is the figure as stored rounded to paise as it is written;
    // the party line takes what the others leave (round-off 0.005 is under
    // half a paisa as a double, so it posts no line of its own).
    EXPECT_EQ(show(lines("invoice", tax)),
              a + " 1277.00; sales -1267.90; out_cgst -3.10; out_sgst -3.20; freight -2.80; ");
    EXPECT_EQ(show(lines("invoice", tiny)), a + " 0.30; sales -0.30; ");
    EXPECT_EQ(show(lines("bill_paid", 10000000000LL + tiny)), "cash 0.30; " + a + " -0.30; ");
    EXPECT_EQ(show(lines("invoice", usd)), a + " 826.65; export_sales -826.24; freight -0.41; ");
    EXPECT_EQ(show(lines("invoice", half)), a + " 825.82; export_sales -825.82; ");
    EXPECT_EQ(show(lines("customer_payment", half_received)), "bank 0.82; " + a + " -0.82; ");
    EXPECT_EQ(show(lines("sales_bill", modern)), a +
                                                     " 1234.57; sales -1000.46; out_cgst -90.01; out_sgst -90.01; "
                                                     "sale_charges -2.68; round_off -51.41; ");
    // 3 x 2.675 + 0.125 and 18 percent on it come to 9.617: the bill's lines
    // leave 9.61 to the party, its cash receipt rounds the total itself.
    EXPECT_EQ(show(lines("sales_bill", older)),
              "debtor:cash customers 9.61; sales -8.02; out_igst -1.47; sale_charges -0.12; ");
    EXPECT_EQ(show(lines("bill_paid", 20000000000LL + older)), "cash 9.62; debtor:cash customers -9.62; ");
    EXPECT_EQ(show(lines("purchase_entry", entry)), k + " -33.76; purchase 0.30; in_igst 33.34; round_off 0.12; ");
    EXPECT_EQ(show(lines("gst_note", credit)), a + " -2.92; sales 2.68; out_cgst 0.12; out_sgst 0.12; ");
    EXPECT_EQ(show(lines("gst_note", export_credit)), a + " -80.53; export_sales 80.53; ");
    for (const auto& [id, bill, amount] : {std::tuple{credit, "T/1", 2.92}, std::tuple{export_credit, "E/1", 80.53}}) {
        auto alloc = db->query_one("SELECT a.* FROM acc_bill_allocs a JOIN acc_vouchers v ON v.id = a.voucher_id "
                                   "WHERE v.source_type = 'gst_note' AND v.source_id = ?",
                                   {id});
        ASSERT_TRUE(alloc) << bill;
        EXPECT_EQ(alloc->s("bill_ref"), bill);
        EXPECT_DOUBLE_EQ(alloc->d("amount"), amount);
        EXPECT_EQ(alloc->i("side"), -1);
    }
    EXPECT_EQ(show(lines("gst_note", debit)), k + " 0.30; purchase -0.10; in_igst -0.20; ");
    EXPECT_EQ(show(lines("expense", rent)), "expense:rent 1234.56; cash -1234.56; ");
    EXPECT_EQ(show(lines("expense", fee)), "expense:fees 0.12; bank -0.12; ");
    EXPECT_EQ(show(lines("customer_payment", received)), "bank 835.31; " + a + " -835.31; ");
    EXPECT_EQ(show(lines("customer_payment", for_bill)), "cash 33.34; " + a + " -33.34; ");
    EXPECT_EQ(show(lines("supplier_payment", paid_out)), k + " 2.68; bank -2.68; ");
    EXPECT_FALSE(voucher("invoice", endless));
    EXPECT_FALSE(voucher("expense", unreadable));
    const auto left_out = unposted(*db, company);
    ASSERT_EQ(left_out.size(), 2u);
    EXPECT_EQ(left_out[0].kind + " " + std::to_string(left_out[0].id), "invoice " + std::to_string(endless));
    EXPECT_EQ(left_out[1].kind + " " + std::to_string(left_out[1].id), "expense " + std::to_string(unreadable));
}

}  // namespace
}  // namespace vl::accounting
