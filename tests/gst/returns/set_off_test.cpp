// The set-off of input credit against tax, head by head, and the financial
// year's month keys: the worked cases, negative credit and negative tax.
#include <gtest/gtest.h>

#include "gst/returns/inward/gstr3b.h"
#include "tests/support/decimal_text.h"

namespace vl::gst {
namespace {

using ::vl::test::d;
Gstr3bHeads heads(const char* i, const char* c, const char* s) { return {d(i), d(c), d(s)}; }

struct SetOffCase {
    const char* name;
    Gstr3bHeads liability, itc;
    // used: igst->igst, igst->cgst, igst->sgst, cgst->cgst, cgst->igst, sgst->sgst, sgst->igst
    const char* used[7];
    Gstr3bHeads cash, carry;
};

TEST(SetOff, FollowsTheFixedOrderOfHeads) {
    const SetOffCase cases[] = {
        {"igst credit pays igst then cgst", heads("1000", "500", "500"), heads("1200", "100", "0"),
         {"1000", "200", "0", "100", "0", "0", "0"}, heads("0", "200", "500"), heads("0", "0", "0")},
        {"cgst credit never pays sgst", heads("0", "300", "300"), heads("0", "500", "0"),
         {"0", "0", "0", "300", "0", "0", "0"}, heads("0", "0", "300"), heads("0", "200", "0")},
        {"cgst then sgst credit pay igst", heads("400", "0", "0"), heads("0", "250", "250"),
         {"0", "0", "0", "0", "250", "0", "150"}, heads("0", "0", "0"), heads("0", "0", "100")},
        // Debit notes larger than the purchases: the negative credit is taken
        // in full by its first step and adds to that tax.
        {"negative credit adds to the tax", heads("500", "0", "0"), heads("-100", "0", "0"),
         {"-100", "0", "0", "0", "0", "0", "0"}, heads("600", "0", "0"), heads("0", "0", "0")},
        // Credit notes larger than the sales: the first credit step that meets
        // the negative tax takes it and its credit grows by as much.
        {"negative tax raises the credit", heads("0", "-200", "0"), heads("0", "100", "0"),
         {"0", "-200", "0", "0", "0", "0", "0"}, heads("0", "0", "0"), heads("200", "100", "0")},
        {"nothing at all", heads("0", "0", "0"), heads("0", "0", "0"), {"0", "0", "0", "0", "0", "0", "0"},
         heads("0", "0", "0"), heads("0", "0", "0")},
        {"paise survive exactly", heads("0.10", "0.20", "0.20"), heads("0.30", "0", "0"),
         {"0.10", "0.20", "0", "0", "0", "0", "0"}, heads("0", "0", "0.20"), heads("0", "0", "0")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetOff s = set_off(c.liability, c.itc);
        const Decimal got[7] = {s.used.igst.igst, s.used.igst.cgst, s.used.igst.sgst, s.used.cgst.cgst,
                                s.used.cgst.igst, s.used.sgst.sgst, s.used.sgst.igst};
        for (int i = 0; i < 7; ++i) EXPECT_EQ(got[i], d(c.used[i])) << "step " << i;
        EXPECT_TRUE(s.used.cgst.sgst.is_zero());
        EXPECT_TRUE(s.used.sgst.cgst.is_zero());
        EXPECT_EQ(s.cash.igst, c.cash.igst);
        EXPECT_EQ(s.cash.cgst, c.cash.cgst);
        EXPECT_EQ(s.cash.sgst, c.cash.sgst);
        EXPECT_EQ(s.carry_forward.igst, c.carry.igst);
        EXPECT_EQ(s.carry_forward.cgst, c.carry.cgst);
        EXPECT_EQ(s.carry_forward.sgst, c.carry.sgst);
    }
}

TEST(FinancialYear, MonthsFromAprilToMarch) {
    auto m = financial_year_months("2025-26");
    EXPECT_EQ(m.front(), "2025-04");
    EXPECT_EQ(m[8], "2025-12");
    EXPECT_EQ(m[9], "2026-01");
    EXPECT_EQ(m.back(), "2026-03");
    EXPECT_EQ(financial_year_months("2099-00").back(), "2100-03");
    for (const char* bad : {"2025-27", "2025-2026", "25-26", "2025/26", "", "abcd-ef", "2025-2"}) {
        try {
            financial_year_months(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Choose a financial year like 2025-26.") << bad;
        }
    }
}

}  // namespace
}  // namespace vl::gst
