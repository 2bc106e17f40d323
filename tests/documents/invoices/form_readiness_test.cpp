// The notice after a saved invoice: what it still lacks for an e-invoice and
// an e-way bill, at most six gaps a part, never blocking the save.
#include <gtest/gtest.h>

#include "documents/invoices/form/invoice_form.h"
#include "tests/documents/invoices/form_fixture.h"

namespace vl::test {
namespace {

std::vector<std::string> gaps(int n, const std::string& word) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back(word + " " + std::to_string(i));
    return out;
}

TEST(InvoiceReadinessNotice, ListsAtMostSixGapsAPartAndOnlyThePartsThatApply) {
    struct Case {
        const char* name;
        std::vector<std::string> einvoice, eway;
        bool einvoice_applies, eway_applies;
        std::string want;
    };
    const std::string tail = ". The bill is saved; add these when you need them.";
    const std::vector<Case> cases = {
        {"both parts", gaps(2, "a"), gaps(1, "b"), true, true,
         "Still missing for e-invoice: a 1; a 2 | for e-way bill: b 1" + tail},
        {"six exactly", gaps(6, "a"), {}, true, true, "Still missing for e-invoice: a 1; a 2; a 3; a 4; a 5; a 6" + tail},
        {"seven become six and ...", gaps(7, "a"), gaps(8, "b"), true, true,
         "Still missing for e-invoice: a 1; a 2; a 3; a 4; a 5; a 6... | for e-way bill: b 1; b 2; b 3; b 4; b 5; b 6..." +
             tail},
        {"no GSTIN, not export: no e-invoice part", gaps(3, "a"), gaps(1, "b"), false, true,
         "Still missing for e-way bill: b 1" + tail},
        {"50000 rupees or less: no e-way part", gaps(1, "a"), gaps(3, "b"), true, false,
         "Still missing for e-invoice: a 1" + tail},
        {"nothing applies", gaps(1, "a"), gaps(1, "b"), false, false, ""},
        {"nothing missing", {}, {}, true, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invoices::readiness_notice(c.einvoice, c.eway, c.einvoice_applies, c.eway_applies), c.want) << c.name;
}

class InvoiceReadiness : public InvoiceForm {
protected:
    // The flashes after saving a new invoice of `form`.
    std::vector<std::string> save(httplib::Params form) {
        TestClient c = as(owner, company);
        auto r = c.post_form("/invoices/new", form);
        EXPECT_EQ(r->status, 302) << said_text(c, r);
        return messages(c);
    }
    static std::string notice_of(const std::vector<std::string>& said) {
        for (const auto& m : said)
            if (m.rfind("Still missing ", 0) == 0) return m;
        return {};
    }
};

TEST_F(InvoiceReadiness, ADomesticBuyerWithoutGstinAtFiftyThousandGetsNoNotice) {
    auto form = base_form("domestic");
    set(form, "bill_to_gst", "");
    add_goods(form, {{"Towel", "1", "50000"}});
    auto said = save(form);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "Invoice saved.");
    EXPECT_EQ(notice_of(said), "");
}

TEST_F(InvoiceReadiness, AboveFiftyThousandRupeesTheEwayPartShowsAndWithoutGstinTheEinvoicePartDoesNot) {
    auto form = base_form("domestic");
    set(form, "bill_to_gst", "");
    add_goods(form, {{"Towel", "1", "50000.50"}});  // 50001 after the round-off
    std::string notice = notice_of(save(form));
    EXPECT_EQ(notice.rfind("Still missing for e-way bill: ", 0), 0u) << notice;
    EXPECT_EQ(notice.find("for e-invoice"), std::string::npos) << notice;
    EXPECT_NE(notice.find(". The bill is saved; add these when you need them."), std::string::npos);
}

TEST_F(InvoiceReadiness, AnExportInvoiceIsJudgedInRupeesAtItsRate) {
    // 600 dollars at 83.5 = 50100 rupees: above the limit; the e-invoice part
    // shows for an export invoice even without a buyer GSTIN.
    auto form = base_form("export");
    set(form, "bill_to_gst", "");
    add_goods(form, {{"Towel", "1", "600"}});
    std::string notice = notice_of(save(form));
    EXPECT_EQ(notice.rfind("Still missing for e-invoice: ", 0), 0u) << notice;
    EXPECT_NE(notice.find(" | for e-way bill: "), std::string::npos) << notice;

    // 598 dollars: 49933 rupees, no e-way part.
    form = base_form("export");
    add_goods(form, {{"Towel", "1", "598"}});
    notice = notice_of(save(form));
    EXPECT_EQ(notice.find("for e-way bill"), std::string::npos) << notice;
}

// A notice longer than the cookie holds waits whole beside the signed-in
// session, is shown once on the next page with its end, and is then gone.
TEST_F(InvoiceReadiness, ALongNoticeIsShownWholeOnceAndNeverTravelsInTheCookie) {
    auto form = base_form("domestic");
    for (int i = 0; i < 7; ++i) add_goods(form, {{"T" + std::to_string(i), "1", "9000", "12345"}});
    TestClient c = as(owner, company);
    auto r = c.post_form("/invoices/new", form);
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    const std::string notice = notice_of(messages(c));
    const std::string tail = ". The bill is saved; add these when you need them.";
    ASSERT_GT(notice.size(), 300u) << notice;
    EXPECT_EQ(notice.substr(notice.size() - tail.size()), tail);
    // The cookie carries the key alone.
    const std::string cookie_flashes = c.session()["_flashes"].dump();
    EXPECT_EQ(cookie_flashes.find("Still missing"), std::string::npos) << cookie_flashes;

    auto page = c.get("/customers");
    ASSERT_EQ(page->status, 200);
    EXPECT_TRUE(said(c, page, notice)) << said_text(c, page);
    page = c.get("/customers");
    EXPECT_EQ(notice_of(messages(c, page)), "") << "shown once";
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE notices <> ''"), 0);
}

}  // namespace
}  // namespace vl::test
