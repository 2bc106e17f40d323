// The test portal's returns side on a real data file with a fixed clock: the
// periods, the sign-in and session windows at their edges, the order save,
// submit, file with every refusal in its order, the GSTR-3B cash check and
// ledgers, challans, GSTR-2B, the ARN, and two writers at once.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "gst/documents/portal_time.h"
#include "gst/portal/mock_returns.h"
#include "gst/portal/portal_file.h"
#include "tests/support/temp_dir.h"

namespace vl::gst::mock_returns {
namespace {

using json = nlohmann::ordered_json;

// Every test signs in as this taxpayer. The saved state is keyed by it, and its leading 33 comes
// back as the state code inside the ARN.
constexpr const char* kGstin = "33ABCDE1234F1Z5";

// Each call to portal builds a new object over the same temp folder, so a token made by sign_in on
// one object works on another through the data file. Tests move the time with later and read
// results either through the portal or straight from disk with state.
class MockReturnsTest : public ::testing::Test {
protected:
    // The expected dates all count from this start: the ARN holds 1226, filing gives 14/12/2026
    // and a challan runs to 29/12/2026.
    void SetUp() override { at("2026-12-14 10:00:00"); }
    void at(const std::string& stored) { t = *read_stored(stored); }
    // Moves on from the current test time, so calls add up: later(1800) followed by later(1801)
    // ends 3601 seconds after the start.
    void later(int seconds) { t += std::chrono::seconds(seconds); }
    // Starts from empty settings and fills in only what a sign-in needs. The defaults pass the
    // guard, so a test overrides just the one argument whose refusal it wants to see.
    MockReturns portal(const std::string& mode = "sandbox", const std::string& gstin = kGstin,
                       const std::string& user = "asha.tex") {
        GspSettings s = empty_settings();
        s.on = true;
        s.mode = mode;
        s.gstin = gstin;
        s.gst_username = user;
        return MockReturns(s, dir.path());
    }
    // Parsing both sides again as plain nlohmann::json sorts the object keys, so two records with
    // the same content in another key order are equal. The order inside arrays still counts.
    static bool same(const json& a, const json& b) {
        return nlohmann::json::parse(a.dump()) == nlohmann::json::parse(b.dump());
    }
    // Writes to the state behind the portal's back. The PortalFile object lives from the read to
    // the save, and the test with two writers relies on that whole span being one step.
    void change_state(const std::function<void(json&)>& f) {
        portal::PortalFile file(dir.path());
        f(file.data());
        file.save();
    }
    // Goes through the full OTP exchange on an object of its own and returns the session token.
    // Both the idle limit and the six-hour limit start at the test time of this call.
    std::string sign_in() {
        auto p = portal();
        auto otp = p.request_otp("asha.tex");
        return p.verify_otp("asha.tex", std::string(SANDBOX_OTP), otp["txn"].get<std::string>()).at("token").get<std::string>();
    }
    // Reads the file from disk and not through a portal object, so it shows what was really saved.
    // It needs an earlier call to have written the file, since parsing a missing one throws.
    json state() {
        std::ifstream in(dir / "gsp_mock.json");
        return json::parse(in);
    }
    // Turns a refusal into one comparable text, such as "T004: Ask for an OTP first.". Only
    // GspError is caught; another kind of exception escapes and fails the test.
    static std::string code_of(const std::function<void()>& f) {
        try {
            f();
        } catch (const GspError& e) {
            return e.code() + ": " + e.portal_message();
        }
        return "no refusal";
    }
    // Builds a GSTR-3B with a fixed taxable value of 1000. Credit can be given for IGST and CGST
    // only, so SGST has no credit of its own.
    static json gstr3b(const std::string& rp, double igst, double cgst, double sgst, double itc_i, double itc_c) {
        return {{"gstin", kGstin},
                {"ret_period", rp},
                {"sup_details", {{"osup_det", {{"txval", 1000.0}, {"iamt", igst}, {"camt", cgst}, {"samt", sgst}}}}},
                {"itc_elg", {{"itc_net", {{"iamt", itc_i}, {"camt", itc_c}}}}}};
    }
    // The period is fixed at November 2026. A test for another month must overwrite fp, or the
    // save is refused with T011.
    static json gstr1(const json& b2b, const json& exp = json::array()) {
        return {{"gstin", kGstin}, {"fp", "112026"}, {"b2b", b2b}, {"exp", exp}};
    }
    // Puts all the numbers under one buyer, so giving the same number twice makes a repeat within
    // a single table.
    static json b2b_of(std::initializer_list<std::string> numbers) {
        json inv = json::array();
        for (auto& n : numbers)
            inv.push_back({{"inum", n}, {"itms", json::array({{{"itm_det", {{"txval", 100.0}, {"iamt", 18.0}}}}})}});
        // The explicit json::array keeps the one buyer inside a list. A bare brace list of
        // string-keyed pairs would become an object instead.
        return json::array({{{"ctin", "29AAACB1234C1Z5"}, {"inv", inv}}});
    }

    test::TempDir dir;
    LocalTime t;
    // The lambda reads t each time it is asked, so at and later also affect portal objects that
    // already exist. It is declared after t and is therefore destroyed before it.
    ClockScope clock{[this] { return t; }};
};

// A quarter maps to its last month, counted from April: Q1 of 2026 is June 2026, and Q4 ends in
// March of the next calendar year, 032027.
TEST_F(MockReturnsTest, PeriodsOfTheReturns) {
    struct Case {
        const char* kind;
        const char* period;
        const char* want;
    };
    // GSTR-9 keeps its year text unchanged, but the second part must follow the first: 2025-26
    // passes and 2025-27 does not.
    for (auto c : std::vector<Case>{{"GSTR1", "2026-04", "042026"},
                                    {"GSTR3B", "2026-Q1", "062026"},
                                    {"GSTR1", "2026-Q2", "092026"},
                                    {"GSTR1", "2026-Q3", "122026"},
                                    {"GSTR3B", "2026-Q4", "032027"},
                                    {"GSTR9", "2025-26", "2025-26"},
                                    {"GSTR9", "2025-27", "T001: The GSTR-9 period must be a financial year like 2025-26."},
                                    {"GSTR1", "2026-13", "T001: The return period is not valid."},
                                    {"GSTR1", "2026-Q5", "T001: The return period is not valid."},
                                    {"GSTR1", "", "T001: The return period is not valid."}}) {
        // Holds either the converted period or the refusal text, so one expected column serves
        // both kinds of case.
        std::string got;
        try {
            got = period_parts(c.kind, c.period);
        } catch (const GspError& e) {
            got = e.code() + ": " + e.portal_message();
        }
        EXPECT_EQ(got, c.want) << c.kind << " " << c.period;
    }
}

TEST_F(MockReturnsTest, GuardRefusesLiveModeAndMissingSettingsBeforeAnythingElse) {
    EXPECT_EQ(code_of([&] { portal("live").request_otp("asha.tex"); }),
              "MOCK: The test portal works only in Sandbox mode. Choose a real GSP for Live.");
    EXPECT_EQ(code_of([&] { portal("sandbox", "33ABCDE").request_otp("asha.tex"); }),
              "MOCK: Enter your company's GSTIN in Settings > GST portal connection.");
    EXPECT_EQ(code_of([&] { portal("sandbox", kGstin, "").request_otp("asha.tex"); }),
              "T002: Enter the company's GST portal username in Settings > GST portal connection.");
    // Checked after all three refusals, with no successful call before it that could have created
    // the file.
    EXPECT_FALSE(std::filesystem::exists(dir / "gsp_mock.json")) << "a refusal writes nothing";
}

// Follows one request through a wrong OTP, a wrong user and the last valid second, then a second
// request through its expiry.
TEST_F(MockReturnsTest, OtpLivesTenMinutesAndAWrongOneKeepsTheRequest) {
    auto p = portal();
    EXPECT_EQ(code_of([&] { p.request_otp("someone.else"); }),
              "T003: The username does not match the GST username saved in Settings.");
    // The spaces around the username are trimmed before it is compared with the saved one, and so
    // are those around the OTP further down.
    auto otp = p.request_otp("  asha.tex ");
    EXPECT_NE(otp["message"].get<std::string>().find("(sandbox OTP: 318264)."), std::string::npos);
    std::string txn = otp["txn"];
    EXPECT_TRUE(std::regex_match(txn, std::regex("[0-9a-f]{16}")));
    // This failure must not use up the request, because the same txn is accepted ten minutes
    // later.
    EXPECT_EQ(code_of([&] { p.verify_otp("asha.tex", "111111", txn); }), "AUTH4033: The OTP is wrong.");
    // The OTP and txn are both right here; the username alone makes the request count as not
    // found.
    EXPECT_EQ(code_of([&] { p.verify_otp("other", "318264", txn); }), "T004: Ask for an OTP first.");
    later(600);  // exactly ten minutes: still good
    auto s = p.verify_otp("asha.tex", " 318264 ", txn);
    EXPECT_EQ(s["token"].get<std::string>().size(), 32u);
    // Signed in at 10:10, plus the 30 idle minutes, gives 10:40.
    EXPECT_EQ(s["expires_at"], "2026-12-14T10:40:00");

    auto again = p.request_otp("asha.tex");
    // One second past the ten minutes is enough to expire the request.
    later(601);
    EXPECT_EQ(code_of([&] { p.verify_otp("asha.tex", "318264", again["txn"]); }),
              "T005: The OTP has expired. Ask for a new one.");
    EXPECT_FALSE(state()["portal"][kGstin]["otp"].contains(again["txn"].get<std::string>()))
        << "an expired request is removed";
    // The same call now gives T004 and not T005, because the first late attempt deleted the
    // request.
    EXPECT_EQ(code_of([&] { p.verify_otp("asha.tex", "318264", again["txn"]); }), "T004: Ask for an OTP first.");
}

// Two limits are tested apart: 30 minutes without a call, and six hours in total unless the
// session is refreshed.
TEST_F(MockReturnsTest, SessionLapsesAfterThirtyIdleMinutesButRefreshingKeepsItPastSixHours) {
    auto p = portal();
    std::string token = sign_in();
    // Exactly 30 minutes is still allowed, and the successful call restarts the idle count. The
    // next gap of 1801 seconds is then one second too long.
    later(1800);
    EXPECT_EQ(p.return_status(token, "GSTR1", "2026-11")["status"], "NOT_STARTED");
    later(1801);
    EXPECT_EQ(code_of([&] { p.return_status(token, "GSTR1", "2026-11"); }),
              "SESSION: Your portal session ended (no activity for 30 minutes, or 6 hours passed). Connect again.");

    std::string fresh = sign_in();
    for (int i = 0; i < 30; ++i) {  // 30 x 15 minutes = 7.5 hours
        later(900);
        // Each refresh comes after only 15 minutes and also moves the six-hour limit, which is why
        // the session is still alive after 7.5 hours.
        p.refresh_session(fresh);
    }
    EXPECT_EQ(p.return_status(fresh, "GSTR1", "2026-11")["status"], "NOT_STARTED");
    std::string idle_old = sign_in();
    for (int i = 0; i < 25; ++i) {  // calls but no refresh: six hours pass
        later(900);
        // The last call in the loop is at 24 x 900 = 21600 seconds, exactly six hours, and still
        // passes. The 25th step only moves the clock, leaving 15 idle minutes, so the refusal that
        // follows comes from the six-hour limit.
        if (i < 24) p.return_status(idle_old, "GSTR1", "2026-11");
    }
    EXPECT_EQ(code_of([&] { p.return_status(idle_old, "GSTR1", "2026-11"); }).substr(0, 8), "SESSION:");
    // An unknown token gets a different text from a lapsed session, though both carry the SESSION
    // code.
    EXPECT_EQ(code_of([&] { p.return_status("no-such-token", "GSTR1", "2026-11"); }),
              "SESSION: Your portal session is not active. Connect to the portal again.");
    p.end_session(fresh);
    EXPECT_EQ(code_of([&] { p.return_status(fresh, "GSTR1", "2026-11"); }).substr(0, 8), "SESSION:");
}

// Each bad return differs from a valid one in a single point, so the refusal can be tied to that
// point.
TEST_F(MockReturnsTest, SavedDataIsCheckedInOrder) {
    auto p = portal();
    std::string tok = sign_in();
    json wrong_gstin = gstr1(b2b_of({"A/1"}));
    wrong_gstin["gstin"] = "29AAACB1234C1Z5";
    json wrong_fp = gstr1(b2b_of({"A/1"}));
    wrong_fp["fp"] = "102026";
    json no_sup = gstr3b("112026", 0, 0, 0, 0, 0);
    no_sup.erase("sup_details");
    struct Case {
        const char* kind;
        json data;
        std::string want;
    };
    // The long number has 17 characters, one over the limit. The space and the underscore show
    // that short numbers are refused for their characters too.
    std::vector<Case> cases{
        {"GSTR1", json::array(), "T013: The return data is not valid."},
        {"GSTR1", wrong_gstin, "T010: The GSTIN in the return is not the GSTIN you are logged in with."},
        {"GSTR1", wrong_fp, "T011: The return period in the file (102026) is not 112026."},
        {"GSTR1", gstr1(b2b_of({"A/1", "A/2", "A/1"})), "RET191107: Document A/1 is repeated."},
        {"GSTR1", gstr1(b2b_of({"ABCDEFGHIJ/12345X"})),
         "RET191106: Invoice / note number \"ABCDEFGHIJ/12345X\" is not valid (16 characters, letters, numbers, / and "
         "- only)."},
        {"GSTR1", gstr1(b2b_of({"A 1"})),
         "RET191106: Invoice / note number \"A 1\" is not valid (16 characters, letters, numbers, / and - only)."},
        {"GSTR1", gstr1(b2b_of({"A_1"})),
         "RET191106: Invoice / note number \"A_1\" is not valid (16 characters, letters, numbers, / and - only)."},
        {"GSTR3B", gstr3b("102026", 0, 0, 0, 0, 0), "T011: The return period in the file (102026) is not 112026."},
        {"GSTR3B", no_sup, "T012: The return has no outward supply details (3.1)."},
    };
    for (auto& c : cases)
        EXPECT_EQ(code_of([&] { p.save_return(tok, c.kind, "2026-11", c.data); }), c.want) << c.data.dump();
    // Saved returns are stored under the kind and the period joined by a bar, so this key would
    // exist if one of the refused saves had gone through.
    EXPECT_FALSE(state()["portal"][kGstin]["returns"].contains("GSTR1|2026-11")) << "refusals save nothing";
    // The same number in B2B and exports is two tables: allowed. 16 characters pass.
    auto ok = p.save_return(tok, "GSTR1", "2026-11",
                            gstr1(b2b_of({"ABCDEFGHIJ/12345"}), json::array({{{"inv", json::array({{{"inum", "ABCDEFGHIJ/12345"}}})}}})));
    EXPECT_TRUE(std::regex_match(ok["reference_id"].get<std::string>(), std::regex("[0-9a-f]{16}")));
    // A GSTR-9 carries the March that ends its financial year: 2025-26 needs 032026, so 032027 is
    // a year late.
    EXPECT_EQ(code_of([&] { p.save_return(tok, "GSTR9", "2025-26", {{"gstin", kGstin}, {"fp", "032027"}}); }),
              "T011: The GSTR-9 return period is wrong.");
    EXPECT_EQ(code_of([&] { p.save_return(tok, "GSTR9", "2025-26", {{"gstin", kGstin}, {"fp", "032026"}}); }),
              "no refusal");
}

// Walks one return through its states and tries the other steps at each stage, so a change to one
// state check shows up as a changed refusal here.
TEST_F(MockReturnsTest, ReturnMovesSavedSubmittedFiledAndRefusesEachStepOutOfTurn) {
    auto p = portal();
    std::string tok = sign_in();
    const std::string k = "GSTR1", per = "2026-11";
    json data = gstr1(b2b_of({"INV/1"}));
    // Runs one named step with valid arguments and returns the refusal text. The "file" step sends
    // the right EVC OTP, so before submission its refusal comes from the state of the return.
    auto step = [&](const std::string& what) {
        return code_of([&] {
            if (what == "save") p.save_return(tok, k, per, data);
            if (what == "summary") p.return_summary(tok, k, per);
            if (what == "submit") p.submit_return(tok, k, per);
            if (what == "evc") p.request_evc_otp(tok, k, per);
            if (what == "file") p.file_return(tok, k, per, "EVC", "318264", "");
            if (what == "download") p.get_filed_return(tok, k, per);
        });
    };
    const std::string nothing = "RET13509: Nothing is saved on the portal for this return yet. Save it first.";
    // Before anything is saved.
    EXPECT_EQ(step("summary"), nothing);
    EXPECT_EQ(step("submit"), nothing);
    EXPECT_EQ(step("evc"), nothing);
    EXPECT_EQ(step("file"), nothing);
    EXPECT_EQ(step("download"), "RET13511: This return is not filed yet, so there is nothing to download.");
    // Saved.
    EXPECT_EQ(step("save"), "no refusal");
    EXPECT_EQ(p.return_status(tok, k, per)["status"], "SAVED");
    EXPECT_EQ(step("save"), "no refusal") << "saving again replaces the data";
    // Saving again leaves the return in the saved state, so it still has to be submitted before an
    // EVC OTP can be asked for.
    EXPECT_EQ(step("evc"), "RET13510: Submit the return before filing it.");
    EXPECT_EQ(step("file"), "RET13510: Submit the return before filing it.");
    // Submitted.
    EXPECT_EQ(step("submit"), "no refusal");
    EXPECT_EQ(step("submit"), "RET13500: This return is already submitted.");
    EXPECT_EQ(step("save"), "RET13500: This return is already submitted. It can only be filed now.");
    EXPECT_EQ(code_of([&] { p.file_return(tok, k, per, "EVC", "318264", ""); }),
              "T020: Ask for an EVC OTP first (it is valid for 10 minutes).");
    EXPECT_EQ(step("evc"), "no refusal");
    EXPECT_EQ(code_of([&] { p.file_return(tok, k, per, "EVC", "000000", ""); }), "RET9999: The EVC OTP is wrong.");
    // 31 bytes is one short of the 32 that a signature needs.
    EXPECT_EQ(code_of([&] { p.file_return(tok, k, per, "DSC", "", std::string(31, 'x')); }),
              "RET9998: The digital signature is missing or not valid.");
    EXPECT_EQ(code_of([&] { p.file_return(tok, k, per, "PAPER", "", ""); }), "T021: Choose EVC or DSC to file.");
    // Eleven minutes ends the EVC OTP's ten but stays inside the 30 idle minutes of the session,
    // so the refusal is about the OTP.
    later(11 * 60);
    EXPECT_EQ(code_of([&] { p.file_return(tok, k, per, "EVC", "318264", ""); }),
              "T020: Ask for an EVC OTP first (it is valid for 10 minutes).");
    EXPECT_EQ(step("evc"), "no refusal");
    auto filed = p.file_return(tok, k, per, "EVC", "318264", "");
    std::string arn = filed["arn"];
    // Filed in December 2026 for a GSTIN of state 33.
    EXPECT_TRUE(std::regex_match(arn, std::regex("AA331226[0-9]{7}[A-HJ-NP-Z]"))) << arn;
    EXPECT_EQ(filed["arn_date"], "14/12/2026");
    auto st = p.return_status(tok, k, per);
    EXPECT_EQ(st["status"], "FILED");
    EXPECT_EQ(st["arn"], arn);
    EXPECT_EQ(step("save"), "RET11411: This return is already filed (ARN " + arn + ") and cannot be changed.");
    EXPECT_EQ(step("submit"), "RET11411: This return is already filed.");
    // Asking for an EVC OTP needs the submitted state exactly, so a filed return gets this text
    // and not the one about being filed.
    EXPECT_EQ(step("evc"), "RET13510: Submit the return before filing it.");
    EXPECT_EQ(step("file"), "RET11411: This return is already filed (ARN " + arn + ").");
    auto down = p.get_filed_return(tok, k, per);
    EXPECT_EQ(down["status"], "Filed");
    EXPECT_TRUE(same(down["data"], data));
    // Any 32 bytes pass as a signature.
    p.save_return(tok, k, "2026-10", [&] { json d = data; d["fp"] = "102026"; return d; }());
    // October goes through its own save, submit and file although November is already filed: the
    // state belongs to one kind and period.
    p.submit_return(tok, k, "2026-10");
    // The count constructor keeps all 32 zero bytes, so the length check sees 32 and not an empty
    // text.
    EXPECT_EQ(code_of([&] { p.file_return(tok, k, "2026-10", "DSC", "", std::string(32, '\0')); }), "no refusal");
}

// Follows one GSTR-3B from set-off to filing: the cash is short at first, two challans fill the
// gap, and filing then posts to the cash, credit and liability ledgers.
TEST_F(MockReturnsTest, Gstr3bFilingNeedsTheCashAndMovesTheLedgers) {
    auto p = portal();
    std::string tok = sign_in();
    // Liability IGST 100, CGST 50, SGST 50; credit IGST 120, CGST 10: cash CGST 20 and SGST 50 (the set-off example).
    json data = gstr3b("112026", 100, 50, 50, 120, 10);
    // IGST credit of 120 pays the IGST of 100 and leaves 20 for CGST. With the CGST credit of 10,
    // that leaves 50 - 20 - 10 = 20 in cash, and SGST has no credit, so all 50 is cash. Credit
    // used is 130 and cash is 70.
    p.save_return(tok, "GSTR3B", "2026-11", data);
    auto sum = p.return_summary(tok, "GSTR3B", "2026-11");
    EXPECT_EQ(sum["lines"][0][1], "100.00 / 50.00 / 50.00 / 0.00");
    EXPECT_EQ(sum["lines"][1][1], "120.00 / 10.00 / 0.00 / 0.00");
    EXPECT_EQ(sum["lines"][2], json::array({"Paid through credit", "130.00"}));
    EXPECT_EQ(sum["lines"][3], json::array({"To pay in cash", "70.00"}));
    EXPECT_EQ(sum["totals"]["cash"], 70.0);
    EXPECT_EQ(sum["totals"]["taxable"], 1000.0);
    // The amounts come back as text with two decimals, unlike the summary totals, which are
    // numbers.
    auto cash = cash_to_pay(nlohmann::json::parse(data.dump()));
    EXPECT_EQ(cash["igst"], "0.00");
    EXPECT_EQ(cash["cgst"], "20.00");
    EXPECT_EQ(cash["sgst"], "50.00");

    p.submit_return(tok, "GSTR3B", "2026-11");
    // The 40-byte signature is long enough, so the ledger is what stops the filing. SGST is short
    // as well, but only CGST is named: the refusal reports one tax at a time.
    EXPECT_EQ(code_of([&] { p.file_return(tok, "GSTR3B", "2026-11", "DSC", "", std::string(40, 's')); }),
              "RET30001: The cash ledger has only 0.00 CGST but 20.00 must be paid. Create a payment challan and pay "
              "it first.");
    // No amount is given either, yet the missing payment mode is what gets reported, so the mode
    // is checked before the amounts.
    EXPECT_EQ(code_of([&] { p.create_challan(tok, json::object(), ""); }), "T030: Choose how the challan will be paid.");
    EXPECT_EQ(code_of([&] { p.create_challan(tok, {{"cgst", {{"tax", -1}}}}, "neft"); }),
              "T031: Amounts cannot be negative.");
    EXPECT_EQ(code_of([&] { p.create_challan(tok, {{"cgst", {{"tax", 0}}}}, "neft"); }),
              "T032: Enter at least one amount to pay.");
    EXPECT_EQ(p.ledger(tok, "cash", "", "")["entries"].size(), 0u) << "refused challans change nothing";

    // 19.99 CGST is short by more than half a paisa; 19.996 is not.
    auto ch = p.create_challan(tok, {{"cgst", {{"tax", 19.99}}}, {"sgst", {{"tax", 50}}}}, "netbanking");
    EXPECT_EQ(ch["status"], "Paid (sandbox)");
    EXPECT_EQ(ch["amount"], 69.99);
    // A challan stays valid for 15 days: 14 December plus 15 is 29 December.
    EXPECT_EQ(ch["valid_until"], "29/12/2026");
    EXPECT_TRUE(std::regex_match(ch["cpin"].get<std::string>(), std::regex("[0-9]{14}")));
    // CGST is 0.01 short, while SGST is now covered by its 50.
    EXPECT_EQ(code_of([&] { p.file_return(tok, "GSTR3B", "2026-11", "DSC", "", std::string(40, 's')); }),
              "RET30001: The cash ledger has only 19.99 CGST but 20.00 must be paid. Create a payment challan and "
              "pay it first.");
    // 19.99 + 0.01 brings CGST to exactly the 20.00 due.
    p.create_challan(tok, {{"cgst", {{"tax", 0.006}}}}, "otc");  // enters the ledger as 0.01
    auto led = p.ledger(tok, "cash", "", "");
    EXPECT_EQ(led["balances"]["cgst"]["tax"], 20.0);
    EXPECT_EQ(led["entries"].size(), 2u);
    EXPECT_EQ(led["entries"][0]["desc"], "Challan deposited (netbanking)");
    EXPECT_EQ(led["entries"][0]["cgst"], 19.99);
    EXPECT_EQ(led["entries"][0]["sgst"], 50.0);

    // The earlier refusals left the return submitted, so the same call can simply be repeated once
    // the cash is there.
    auto filed = p.file_return(tok, "GSTR3B", "2026-11", "DSC", "", std::string(40, 's'));
    EXPECT_FALSE(filed["arn"].get<std::string>().empty());
    led = p.ledger(tok, "cash", "", "");
    EXPECT_EQ(led["balances"]["cgst"]["tax"], 0.0);
    EXPECT_EQ(led["balances"]["sgst"]["tax"], 0.0);
    // The payment is added after the two deposits as one entry with negative amounts, -20 and -50,
    // which brings both balances to zero.
    EXPECT_EQ(led["entries"].back()["desc"], "Tax paid in cash");
    EXPECT_EQ(led["entries"].back()["ref"], "GSTR-3B 2026-11");
    EXPECT_EQ(led["entries"].back()["cgst"], -20.0);
    EXPECT_EQ(led["entries"].back()["sgst"], -50.0);
    auto credit = p.ledger(tok, "credit", "", "");
    EXPECT_EQ(credit["balances"]["igst"]["tax"], 0.0) << "120 claimed, 120 used";
    EXPECT_EQ(credit["entries"][0]["desc"], "ITC claimed less ITC used");
    auto liability = p.ledger(tok, "liability", "", "");
    EXPECT_EQ(liability["balances"]["igst"]["tax"], 0.0) << "the liability ledger shows zero balances";
    // The entry keeps the tax that was owed, even though the balance of this ledger is shown as
    // zero.
    EXPECT_EQ(liability["entries"][0]["igst"], 100.0);
    EXPECT_EQ(code_of([&] { p.ledger(tok, "bank", "", ""); }), "T001: Choose the cash, credit or liability ledger.");
}

// Tries both sides of the half-paisa tolerance around a cash need of 50.00.
TEST_F(MockReturnsTest, CashCheckAllowsHalfAPaisa) {
    auto p = portal();
    std::string tok = sign_in();
    p.save_return(tok, "GSTR3B", "2026-11", gstr3b("112026", 0, 50, 0, 0, 0));  // 50.00 CGST in cash
    p.submit_return(tok, "GSTR3B", "2026-11");
    // Sets the balance directly because a challan rounds what it deposits to whole paise, so it
    // could never leave 49.996 in the ledger.
    auto set_cash = [&](double v) {
        change_state([&](json& s) { s["portal"][kGstin]["cash"]["cgst"]["tax"] = v; });
    };
    set_cash(49.99);
    EXPECT_EQ(code_of([&] { p.file_return(tok, "GSTR3B", "2026-11", "DSC", "", std::string(40, 's')); }),
              "RET30001: The cash ledger has only 49.99 CGST but 50.00 must be paid. Create a payment challan and "
              "pay it first.");
    // A refused filing must leave the return submitted; otherwise the second attempt below could
    // not succeed.
    EXPECT_EQ(state()["portal"][kGstin]["returns"]["GSTR3B|2026-11"]["status"], "SUBMITTED");
    // Short by 0.004, which is under 0.005, so the filing goes through.
    set_cash(49.996);
    EXPECT_EQ(code_of([&] { p.file_return(tok, "GSTR3B", "2026-11", "DSC", "", std::string(40, 's')); }),
              "no refusal");
    // 49.996 less 50.00 would be -0.004, but the stored balance must be zero.
    EXPECT_EQ(state()["portal"][kGstin]["cash"]["cgst"]["tax"], 0.0);
}

TEST_F(MockReturnsTest, Gstr2bSampleAndOwnFile) {
    auto p = portal();
    std::string tok = sign_in();
    // With no file of one's own in the folder, the portal makes a sample dated from the asked
    // month and the test clock.
    auto cur = p.get_gstr2b(tok, "2026-12");
    EXPECT_EQ(cur["data"]["rtnprd"], "122026");
    EXPECT_EQ(cur["data"]["gendt"], "14-12-2026");
    EXPECT_EQ(cur["data"]["docdata"]["b2b"][0]["inv"][0]["inum"], "SAMPLE/1201");
    EXPECT_EQ(cur["data"]["docdata"]["b2b"][0]["inv"][0]["dt"], "05-12-2026");
    // The clock stands in December 2026, so January 2027 is the first month that is refused.
    EXPECT_EQ(code_of([&] { p.get_gstr2b(tok, "2027-01"); }),
              "RETGSTR2B_01: GSTR-2B for a future month is not available.");
    EXPECT_EQ(code_of([&] { p.get_gstr2b(tok, "2026-Q1"); }), "T001: GSTR-2B is for one month, like 2026-04.");
    // Months in this file are keyed as month and year, 112026, while the caller asks for 2026-11.
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // next read.
    std::ofstream(dir / "gsp_mock_2b.json") << R"({"112026": {"data": {"own": true}}})";
    EXPECT_EQ(p.get_gstr2b(tok, "2026-11")["data"]["own"], true);
    // A file that cannot be parsed is passed over without a refusal, and the sample for the month
    // comes back.
    std::ofstream(dir / "gsp_mock_2b.json") << "{ not json";
    EXPECT_EQ(p.get_gstr2b(tok, "2026-11")["data"]["rtnprd"], "112026");
}

// Both threads rewrite the same JSON file. If one read the file before the other's save and wrote
// it after, the other's change would be lost and a count at the end would fall short.
TEST_F(MockReturnsTest, TwoWritersAtOnceBothKeepTheirChanges) {
    // The session must be in the file before the second writer starts, as the saves below depend
    // on its token.
    std::string tok = sign_in();
    // One thread writes the e-invoice side's key, the other saves returns.
    std::thread other([&] {
        for (int i = 0; i < 40; ++i)
            change_state([&](json& s) { s["irn"]["irn-" + std::to_string(i)] = {{"status", "ACT"}}; });
    });
    auto p = portal();
    for (int m = 1; m <= 9; ++m) {
        // Eight bytes hold the seven characters of "2026-09" and the closing zero; the other text
        // needs seven.
        char per[8], fp[8];
        std::snprintf(per, sizeof per, "2026-%02d", m);
        std::snprintf(fp, sizeof fp, "%02d2026", m);
        json d = gstr1(b2b_of({"INV/" + std::to_string(m)}));
        d["fp"] = fp;
        p.save_return(tok, "GSTR1", per, d);
    }
    // Both writers must be finished before the file is read and counted.
    other.join();
    json s = state();
    EXPECT_EQ(s["irn"].size(), 40u);
    EXPECT_EQ(s["portal"][kGstin]["returns"].size(), 9u);
}

}  // namespace
}  // namespace vl::gst::mock_returns
