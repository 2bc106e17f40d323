// The test portal must refuse what the real one refuses, in the same order
// and with the same codes, and keep its time windows to the second. The
// clock stands still (ClockScope) and the data file lives in a temp folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "gst/portal/mock_gsp.h"
#include "gst/portal/portal_file.h"
#include "gst/provider/sealing.h"
#include "tests/support/temp_dir.h"

namespace vl::gst::portal {
namespace {

using ojson = nlohmann::ordered_json;
// The GSTIN of the logged in company in settings(). The same text is written out as the seller in
// irn_payload, so the two must change together or valid payloads are refused with 2163.
constexpr const char* kSeller = "33AAACA1234F1Z5";
// The recipient in irn_payload, and the wrong GSTIN put in the seller's place to cause refusals.
// It must differ from kSeller.
constexpr const char* kBuyer = "33AADCR1111M1Z9";

// A payload whose sums agree, so that a test can break one at a time. Item 2 is 500 less 50, which
// is 450; the items total 1180 + 531, and 10 of other charges makes 1721.
ojson irn_payload(const std::string& no = "EXP/001", const std::string& date = "05/04/2026") {
    return ojson::parse(R"({"Version":"1.1","TranDtls":{"TaxSch":"GST","SupTyp":"B2B"},
        "DocDtls":{"Typ":"INV","No":")" + no + R"(","Dt":")" + date + R"("},
        "SellerDtls":{"Gstin":"33AAACA1234F1Z5","LglNm":"Acme"},
        "BuyerDtls":{"Gstin":"33AADCR1111M1Z9","LglNm":"Ravi"},
        "ItemList":[{"SlNo":"1","HsnCd":"6302","TotAmt":1000,"Discount":0,"AssAmt":1000,"TotItemVal":1180},
                    {"SlNo":"2","HsnCd":"5705","TotAmt":500,"Discount":50,"AssAmt":450,"TotItemVal":531}],
        "ValDtls":{"AssVal":1450,"OthChrg":10,"Discount":0,"RndOffAmt":0.0,"TotInvVal":1721}})");
}

// A bill that passes as it stands. The transporter is left empty, so the vehicle number alone
// satisfies the rule that one of the two is needed; a test that clears the vehicle must fill in a
// transporter or expect a refusal.
ojson ewb_payload(const std::string& doc = "EXP/001", const std::string& vehicle = "TN01AB1234") {
    ojson p = ojson::object();
    p["supplyType"] = "O";
    p["docType"] = "INV";
    p["docNo"] = doc;
    p["fromGstin"] = kSeller;
    p["transporterId"] = "";
    p["transDistance"] = 150;
    p["vehicleNo"] = vehicle;
    p["vehicleType"] = "R";
    return p;
}

// Each call of gsp() builds a new portal over the same folder, so what one call issues has to
// reach the next through the data file. file() reads that same file to check what was really kept.
class MockGspTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // The mode is left at its default, which the test portal accepts; GstinLookupAndModeChecks
    // changes it to be refused.
    GspSettings settings() const {
        GspSettings s;
        s.on = true;
        s.gstin = kSeller;
        return s;
    }
    MockGsp gsp() const { return MockGsp(settings(), dir.path()); }

    // Turns a refusal into "code message" so that one comparison checks both. A call that passes
    // gives "no refusal", which matches no expected text. An exception of another type is not
    // caught here and fails the test.
    std::string expect_refusal(const std::function<void()>& call) {
        try {
            call();
        } catch (const GspError& e) {
            return e.code() + " " + e.portal_message();
        }
        return "no refusal";
    }
    ojson file() const { return read_portal_file(dir.path()); }
};

// Several cases break two rules at once, and the code that comes back shows which check runs
// first: version, then seller, buyer, item and total. Sums may be off by one rupee: item 2 should
// be 450, so 448.99 is refused and 449 passes; the total should be 1721, so 1722 passes and
// 1722.01 does not.
TEST_F(MockGspTest, IrnRefusalsComeInThePortalsOrder) {
    ClockScope clock("2026-04-05 10:00:00");
    struct Case {
        const char* name;
        std::function<void(ojson&)> change;
        std::string refusal;
    } cases[] = {
        {"version", [](ojson& p) { p["Version"] = "1.0"; p["SellerDtls"]["Gstin"] = "X"; }, "2100 Invalid Version"},
        {"seller", [](ojson& p) { p["SellerDtls"]["Gstin"] = kBuyer; p["BuyerDtls"]["Gstin"] = kBuyer; },
         "2163 Supplier GSTIN does not match the GSTIN of the logged in user"},
        {"buyer", [](ojson& p) { p["BuyerDtls"]["Gstin"] = kSeller; p["ItemList"][0]["AssAmt"] = 5; },
         "2265 Recipient GSTIN cannot be same as Supplier GSTIN"},
        {"item 2 off by 1.01", [](ojson& p) { p["ItemList"][1]["AssAmt"] = 448.99; p["ValDtls"]["TotInvVal"] = 1; },
         "2189 Invalid item taxable value (AssAmt) for item 2"},
        {"total off by 1.01", [](ojson& p) { p["ValDtls"]["TotInvVal"] = 1722.01; },
         "2172 Invalid invoice value (TotInvVal): it does not match the item totals"},
        {"total off by 1.01 below", [](ojson& p) { p["ValDtls"]["TotInvVal"] = 1719.99; },
         "2172 Invalid invoice value (TotInvVal): it does not match the item totals"},
    };
    auto g = gsp();
    for (auto& c : cases) {
        // A new payload for each case, so that one change does not carry over into the next.
        ojson p = irn_payload();
        c.change(p);
        EXPECT_EQ(expect_refusal([&] { g.generate_irn(p); }), c.refusal) << c.name;
    }
    EXPECT_EQ(file()["irn"].size(), 0u);  // nothing written by a refusal

    // Off by exactly one rupee passes, on the item and on the total.
    ojson p = irn_payload();
    p["ItemList"][1]["AssAmt"] = 449;
    p["ValDtls"]["TotInvVal"] = 1722;
    EXPECT_EQ(g.generate_irn(p)["Status"], "ACT");
}

// The year in the digest is the financial year of the document date. 31/03/2026 gives 2025-26 and
// 01/04/2026 gives 2026-27, so the same number can be used again across that turn and gets another
// IRN.
TEST_F(MockGspTest, IrnIsTheDigestOfSellerYearTypeAndNumber) {
    ClockScope clock("2026-04-05 10:00:00");
    auto g = gsp();
    ojson a = g.generate_irn(irn_payload("EXP/001", "31/03/2026"));
    // sha256 of "33AAACA1234F1Z5" "2025-26" "INV" "EXP/001"
    EXPECT_EQ(a["Irn"], "d7ef883eb9e251961771c3284e749609ccae5844f976320356e8b40121216cb9");
    ojson b = g.generate_irn(irn_payload("EXP/001", "01/04/2026"));
    EXPECT_NE(a["Irn"], b["Irn"]);
    EXPECT_EQ(a["AckDt"], "2026-04-05 10:00:00");
    const std::string ack = a["AckNo"];
    EXPECT_EQ(ack.size(), 15u);
    EXPECT_EQ(expect_refusal([&] { g.generate_irn(irn_payload("EXP/001", "01/04/2026")); }), "2150 Duplicate IRN");
    // Cancelling does not free the number. The IRN stays on file, and a second request for it is
    // still refused with 2150, only with a longer message.
    g.cancel_irn(b["Irn"], "1", "typo");
    EXPECT_EQ(expect_refusal([&] { g.generate_irn(irn_payload("EXP/001", "01/04/2026")); }),
              "2150 Duplicate IRN (the IRN of this document was cancelled; use a new number)");
    EXPECT_EQ(file()["irn"][a["Irn"].get<std::string>()]["doc"], "EXP/001");
}

// The signed texts are three base64url parts joined by dots: header, claims and signature. The
// test decodes the first two and does not check the signature.
TEST_F(MockGspTest, SignedQrCodeCarriesTheDocumentInOrder) {
    ClockScope clock("2026-04-05 10:00:00");
    auto g = gsp();
    ojson a = g.generate_irn(irn_payload());
    std::string qr = a["SignedQRCode"];
    auto first = qr.find('.'), second = qr.find('.', first + 1);
    // Compared as text, so the order of the keys and the space after each colon and comma are part
    // of what is checked.
    EXPECT_EQ(*sealing::unb64url(qr.substr(0, first)), R"({"alg": "RS256", "kid": "MOCK-SANDBOX", "typ": "JWT"})");
    ojson claims = ojson::parse(*sealing::unb64url(qr.substr(first + 1, second - first - 1)));
    EXPECT_EQ(claims["iss"], "NIC Sandbox (mock)");
    // The data claim is a string that holds JSON, not a nested object. It is compared without
    // parsing, because parsing would hide a change in spacing.
    EXPECT_EQ(claims["data"].get<std::string>(),
              std::string(R"({"SellerGstin": "33AAACA1234F1Z5", "BuyerGstin": "33AADCR1111M1Z9", "DocNo": "EXP/001", )") +
                  R"("DocTyp": "INV", "DocDt": "05/04/2026", "TotInvVal": 1721, "ItemCnt": 2, "MainHsnCode": "6302", )" +
                  R"("Irn": ")" + a["Irn"].get<std::string>() + R"(", "IrnDt": "2026-04-05 10:00:00"})");
    std::string inv = a["SignedInvoice"];
    auto f2 = inv.find('.'), s2 = inv.find('.', f2 + 1);
    // Two parses are needed: one for the claims, one for the JSON text inside their data member.
    ojson inner = ojson::parse(ojson::parse(*sealing::unb64url(inv.substr(f2 + 1, s2 - f2 - 1)))["data"].get<std::string>());
    // The acknowledgement number is a number inside the signed invoice but a string in the reply,
    // hence the conversion.
    EXPECT_EQ(inner["AckNo"], std::stoll(a["AckNo"].get<std::string>()));
    // ordered_json keeps members in the order they were written, so back() is the last one.
    EXPECT_EQ(inner.back(), "2026-04-05 10:00:00");
}

// Both IRNs are issued at 10:00:00. Exactly 24 hours later the first can still be cancelled; one
// second more and the second is refused. Two are needed because a cancelled IRN would be refused
// for being inactive instead.
TEST_F(MockGspTest, IrnCancellationWindowIsTwentyFourHoursToTheSecond) {
    std::string irn1, irn2;
    {
        // Each clock has a block of its own, so it ends before the next one is set.
        ClockScope clock("2026-04-05 10:00:00");
        irn1 = gsp().generate_irn(irn_payload("A/1"))["Irn"];
        irn2 = gsp().generate_irn(irn_payload("A/2"))["Irn"];
    }
    {
        ClockScope clock("2026-04-06 10:00:00");
        EXPECT_EQ(gsp().cancel_irn(irn1, "1", "x")["CancelDate"], "2026-04-06 10:00:00");
        EXPECT_EQ(expect_refusal([&] { gsp().cancel_irn(irn1, "1", "x"); }),
                  "9999 Invoice is not active (already cancelled)");
        EXPECT_EQ(expect_refusal([&] { gsp().cancel_irn("nope", "1", "x"); }), "2154 Invalid IRN");
    }
    ClockScope clock("2026-04-06 10:00:01");
    EXPECT_EQ(expect_refusal([&] { gsp().cancel_irn(irn2, "1", "x"); }),
              "2270 The allowed cancellation time limit is crossed, you cannot cancel the IRN");
    // The refused cancellation must leave the stored status as it was.
    EXPECT_EQ(file()["irn"][irn2]["status"], "ACT");
}

// The table fits one day for each started 200 km, or each started 20 km when odc is true, and at
// least one day. So 400 km gives two days and 401 gives three, 45 km with odc gives three, and 0
// km still gives one.
TEST_F(MockGspTest, ValidityRunsToMidnightLessAMinuteOfTheLastDay) {
    struct Case {
        long long km;
        bool odc;
        const char* end;
    } cases[] = {{150, false, "2026-04-06 23:59:00"}, {450, false, "2026-04-08 23:59:00"},
                 {400, false, "2026-04-07 23:59:00"}, {401, false, "2026-04-08 23:59:00"},
                 {45, true, "2026-04-08 23:59:00"},   {0, false, "2026-04-06 23:59:00"},
                 {20, true, "2026-04-06 23:59:00"}};
    // Half an hour before midnight, to show that the time of day does not count: one day still
    // runs to the end of 6 April, not to 23:30.
    const LocalTime start = *read_stored("2026-04-05 23:30:00");
    for (auto& c : cases) EXPECT_EQ(stored_form(validity_end(start, c.km, c.odc)), c.end) << c.km << " " << c.odc;
    // The bill's form puts the day first and uses a 12-hour clock, where the hour after midnight
    // is 12 AM and noon is 12 PM.
    EXPECT_EQ(ewb_form(*read_stored("2026-04-05 15:07:09")), "05/04/2026 03:07:09 PM");
    EXPECT_EQ(ewb_form(*read_stored("2026-04-05 00:07:09")), "05/04/2026 12:07:09 AM");
    EXPECT_EQ(ewb_form(*read_stored("2026-04-05 12:00:00")), "05/04/2026 12:00:00 PM");
}

// The first case also has a bad vehicle number, so it proves that the GSTIN is checked before it.
// A vehicle number that is given but malformed is 236; 373 comes only when both vehicle and
// transporter are empty.
TEST_F(MockGspTest, EwayBillRefusalsAndTheOneDocumentRule) {
    ClockScope clock("2026-04-05 10:00:00");
    auto g = gsp();
    struct Case {
        std::function<void(ojson&)> change;
        std::string refusal;
    } cases[] = {
        {[](ojson& p) { p["fromGstin"] = kBuyer; p["vehicleNo"] = "bad"; },
         "208 Invalid fromGstin: it is not the GSTIN of the logged in user"},
        {[](ojson& p) { p["vehicleNo"] = "TN01"; p["transporterId"] = ""; }, "236 Invalid Vehicle Number Format"},
        {[](ojson& p) { p["vehicleNo"] = ""; }, "373 Vehicle number or transporter ID is required"},
    };
    for (auto& c : cases) {
        ojson p = ewb_payload();
        c.change(p);
        EXPECT_EQ(expect_refusal([&] { g.generate_ewb(p); }), c.refusal);
    }
    ojson made = g.generate_ewb(ewb_payload());
    EXPECT_EQ(made["ewayBillNo"].get<std::string>().size(), 12u);
    EXPECT_EQ(made["ewayBillDate"], "05/04/2026 10:00:00 AM");
    // 150 km is one day, which ends a minute before midnight on the day after issue.
    EXPECT_EQ(made["validUpto"], "06/04/2026 11:59:00 PM");
    // The document key holds no GSTIN: another company's bill of the same number is refused.
    GspSettings other = settings();
    // The GSTIN has to change in the settings and in the payload alike, or the refusal would be
    // 208 and the document rule would not be reached.
    other.gstin = "29AABCT1332L1Z5";
    ojson theirs = ewb_payload();
    theirs["fromGstin"] = other.gstin;
    EXPECT_EQ(expect_refusal([&] { MockGsp(other, dir.path()).generate_ewb(theirs); }),
              "604 E-way bill(s) are already generated for the same document number, you cannot generate again");
    // Here cancelling does free the document number, unlike an IRN, so the other company's bill
    // goes through afterwards.
    g.cancel_ewb(std::stoll(made["ewayBillNo"].get<std::string>()), "1", "dup");
    EXPECT_NO_THROW(MockGsp(other, dir.path()).generate_ewb(theirs));
}

// Validity starts when the vehicle is entered, not when the bill is made. The bill dates from 5
// April, but the vehicle comes on 7 April, so it is valid until the end of 8 April.
TEST_F(MockGspTest, PartAOnlyGetsOneDayWhenTheVehicleIsAdded) {
    std::string no;
    {
        ClockScope clock("2026-04-05 10:00:00");
        ojson p = ewb_payload("B/7", "");
        // With no vehicle, the transporter is what lets the bill be made at all.
        p["transporterId"] = "33AAACA1234F1Z5";
        ojson made = gsp().generate_ewb(p);
        // An empty text means that no validity has begun, and there is nothing yet to extend.
        EXPECT_EQ(made["validUpto"], "");
        no = made["ewayBillNo"];
        EXPECT_EQ(expect_refusal([&] { gsp().extend_validity({{"ewbNo", std::stoll(no)}, {"remainingDistance", 10}}); }),
                  "4001 Part B (vehicle) is not entered, validity cannot be extended");
    }
    ClockScope clock("2026-04-07 09:00:00");
    ojson up = gsp().update_vehicle({{"ewbNo", std::stoll(no)}, {"vehicleNo", "KA05MN4321"}});
    EXPECT_EQ(up["validUpto"], "08/04/2026 11:59:00 PM");
    EXPECT_EQ(up["vehUpdDate"], "07/04/2026 09:00:00 AM");
    // A validity once given is not changed by another vehicle.
    EXPECT_EQ(gsp().update_vehicle({{"ewbNo", std::stoll(no)}, {"vehicleNo", "KA05MN4322"}, {"distance", 900}})["validUpto"],
              "08/04/2026 11:59:00 PM");
    EXPECT_EQ(expect_refusal([&] { gsp().update_vehicle({{"ewbNo", 123}, {"vehicleNo", "KA05MN4321"}}); }),
              "325 Invalid e-way bill number");
    EXPECT_EQ(expect_refusal([&] { gsp().update_vehicle({{"ewbNo", std::stoll(no)}, {"vehicleNo", "K"}}); }),
              "236 Invalid Vehicle Number Format");
}

// The validity ends at 23:59:00 on 6 April, so the window runs from 15:59:00 that day to 07:59:00
// on the next. The two refused times lie one second outside it at either end.
TEST_F(MockGspTest, ExtensionOnlyWithinEightHoursOfTheEnd) {
    std::string no;
    {
        ClockScope clock("2026-04-05 10:00:00");
        no = gsp().generate_ewb(ewb_payload())["ewayBillNo"];  // valid till 2026-04-06 23:59:00
    }
    ojson req = {{"ewbNo", 0}, {"remainingDistance", 250}};
    // The reply gives the bill number as a string, while the request carries it as a number.
    req["ewbNo"] = std::stoll(no);
    const std::string too_early_or_late = "4000 E-way bill validity can be extended only 8 hours before or after expiry";
    struct Case {
        const char* at;
        std::string result;
    } cases[] = {
        {"2026-04-06 15:58:59", too_early_or_late},
        {"2026-04-07 07:59:01", too_early_or_late},
    };
    for (auto& c : cases) {
        ClockScope clock(c.at);
        // These refusals must not move the validity, since the times used below are counted from
        // the same end.
        EXPECT_EQ(expect_refusal([&] { gsp().extend_validity(req); }), c.result) << c.at;
    }
    {
        ClockScope clock("2026-04-06 15:59:00");  // exactly 8 hours before
        // 250 km left is two days, counted from 6 April.
        EXPECT_EQ(gsp().extend_validity(req)["validUpto"], "08/04/2026 11:59:00 PM");
    }
    {
        ClockScope clock("2026-04-09 07:59:00");  // exactly 8 hours after the new end
        // The days count from the moment of extension, not from the old end: two days from 9 April
        // give 11 April, where the old end of 8 April would have given 10 April.
        EXPECT_EQ(gsp().extend_validity(req)["validUpto"], "11/04/2026 11:59:00 PM");
    }
}

// A bill made from an IRN takes its document number from the invoice, so it falls under the same
// one-document rule as a bill made directly.
TEST_F(MockGspTest, EwayBillCancellationWindowAndByIrnRules) {
    std::string irn, no;
    {
        ClockScope clock("2026-04-05 10:00:00");
        irn = gsp().generate_irn(irn_payload("C/9"))["Irn"];
        // Vehicle type O is measured in steps of 20 km, so 45 km gives three days, to the end of 8
        // April.
        ojson r = gsp().generate_ewb_by_irn({{"Irn", irn}, {"Distance", 45}, {"VehNo", "TN01AB1234"}, {"VehType", "O"}});
        EXPECT_EQ(r["EwbDt"], "2026-04-05 10:00:00");
        EXPECT_EQ(r["EwbValidTill"], "2026-04-08 23:59:00");
        // In this reply the bill number is a number and the dates are in the stored form, while
        // generate_ewb gives a string and dates with the day first.
        no = std::to_string(r["EwbNo"].get<long long>());
        // Only the code is compared here; the full message is checked in
        // EwayBillRefusalsAndTheOneDocumentRule.
        EXPECT_EQ(expect_refusal([&] { gsp().generate_ewb(ewb_payload("C/9")); }).substr(0, 3), "604");
        EXPECT_EQ(expect_refusal([&] { gsp().generate_ewb_by_irn({{"Irn", "x"}}); }), "4002 IRN is not active or not found");
        EXPECT_EQ(expect_refusal([&] { gsp().generate_ewb_by_irn({{"Irn", irn}, {"VehNo", "??"}}); }),
                  "236 Invalid Vehicle Number Format");
    }
    {
        ClockScope clock("2026-04-06 10:00:01");
        EXPECT_EQ(expect_refusal([&] { gsp().cancel_ewb(std::stoll(no), "1", "x"); }),
                  "315 E-way bill can be cancelled only within 24 hours of generation");
    }
    // The clock goes back one second, to exactly 24 hours after issue. The bill can still be
    // cancelled, which also shows that the refusal above left it active.
    ClockScope clock("2026-04-06 10:00:00");
    EXPECT_EQ(gsp().cancel_ewb(std::stoll(no), "1", "x")["ewayBillNo"], no);
    EXPECT_EQ(expect_refusal([&] { gsp().cancel_ewb(std::stoll(no), "1", "x"); }), "312 E-way bill is cancelled");
}

TEST_F(MockGspTest, GstinLookupAndModeChecks) {
    auto g = gsp();
    ojson r = g.verify_gstin("29AABCT1332L1ZA");
    // The whole reply is compared as text, so the order of the members counts too. The state code
    // is the first two digits of the GSTIN, and the letters in both names are its next five
    // characters.
    EXPECT_EQ(r.dump(),
              R"({"Gstin":"29AABCT1332L1ZA","LegalName":"SAMPLE LEGAL NAME AABCT PRIVATE LIMITED",)"
              R"("TradeName":"Sample Traders AABCT","AddrBno":"12","AddrBnm":"Sample Towers","AddrFlno":"",)"
              R"("AddrSt":"Main Road","AddrLoc":"Sample Nagar","StateCode":29,"StateName":"Karnataka",)"
              R"("AddrPncd":560001,"TxpType":"REG","Status":"ACT","BlkStatus":"U","DtReg":"2018-04-01","DtDReg":null})");
    // Only the last character differs from the number accepted above, so the check digit is the
    // one thing wrong.
    EXPECT_EQ(expect_refusal([&] { g.verify_gstin("29AABCT1332L1Z5"); }),
              "3028 GSTIN is invalid. The last character (check digit) does not match: the GSTIN has a typing mistake.");
    ojson cancelled = g.verify_gstin("29AABCM5678B9Z5");
    // A cancelled GSTIN is a normal reply and not a refusal. The caller has to look at Status, and
    // DtDReg then holds a date where the active one has null.
    EXPECT_EQ(cancelled["Status"], "CNL");
    EXPECT_EQ(cancelled["DtDReg"], "2025-03-31");

    // The GSTIN asked for is valid, so the mode is the only reason to refuse.
    GspSettings live = settings();
    live.mode = "live";
    EXPECT_EQ(expect_refusal([&] { MockGsp(live, dir.path()).verify_gstin("29AABCT1332L1ZA"); }),
              "MOCK The test portal works only in Sandbox mode. Choose a real GSP for Live.");
    GspSettings no_gstin = settings();
    // The payload's seller does not match this GSTIN either, so the message shows that the
    // company's own settings are checked before the payload.
    no_gstin.gstin = "33ABC";
    EXPECT_EQ(expect_refusal([&] { MockGsp(no_gstin, dir.path()).generate_irn(irn_payload()); }),
              "MOCK Enter your company's GSTIN in Settings > GST portal connection.");
}

// Eight portals share one folder. If two of them read the file at the same moment and then wrote
// it in turn, the later write would drop the other's IRN and fewer than eight would remain. The
// index is captured by value because the loop goes on changing it while the threads run.
TEST_F(MockGspTest, ConcurrentIssuesAreAllKept) {
    ClockScope clock("2026-04-05 10:00:00");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { gsp().generate_irn(irn_payload("T/" + std::to_string(i))); });
    // All threads must end before the file is counted and before the clock they depend on goes
    // away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(file()["irn"].size(), 8u);
}

TEST_F(MockGspTest, FailedWriteKeepsThePreviousFileWhole) {
    ClockScope clock("2026-04-05 10:00:00");
    gsp().generate_irn(irn_payload("K/1"));
    const ojson before = file();
    // A child process whose files may not grow past 64 bytes stands for a
    // disk that fills up in the middle of the write.
    pid_t pid = fork();
    // The limit is set in the child because it holds for a whole process; in the parent it would
    // also stop the writes of later tests.
    if (pid == 0) {
        // By default this signal ends the process. When it is ignored, the write fails with an
        // error instead, which is what a full disk looks like to the code under test.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64, 64};
        setrlimit(RLIMIT_FSIZE, &lim);
        ojson big = before;
        big["irn"]["x"] = std::string(4096, 'x');
        try {
            write_portal_file(dir.path(), big);
        } catch (const std::filesystem::filesystem_error&) {
            // _exit skips destructors, so the child's copy of the fixture does not delete the
            // folder that the parent still needs. The exit code carries the result: 0 when the
            // failure was reported, 1 when the write claimed to succeed.
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code to read, so this is checked first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported";
    // The old content must survive whole, and the loop below checks that no half-written file
    // stays beside it.
    EXPECT_EQ(file(), before);
    for (auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename(), kPortalFileName) << "left behind: " << e.path();
}

TEST_F(MockGspTest, DamagedFileReadsAsEmptyAndIsOverwritten) {
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before it is read.
    std::ofstream(dir.path() / kPortalFileName) << "{not json";
    EXPECT_EQ(file()["irn"].size(), 0u);
    ClockScope clock("2026-04-05 10:00:00");
    // Issuing over the damaged file must work without an error and leave a readable file with just
    // the new IRN.
    gsp().generate_irn(irn_payload());
    EXPECT_EQ(file()["irn"].size(), 1u);
}

}  // namespace
}  // namespace vl::gst::portal
