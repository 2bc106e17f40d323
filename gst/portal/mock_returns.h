// The test portal's returns side: sign-in by username and OTP, sessions that
// lapse, a return's way from saved to submitted to filed, the cash and credit
// ledgers that a GSTR-3B moves, and payment challans. It files nothing: it
// works in sandbox mode only and keeps its state under the key "portal" of
// the test portal's data file, one object per GSTIN.
//
// Every operation reads the file, works on its copy and writes the whole file
// back only when it succeeds, all under the test portal's one file lock, so
// that two requests (of this side or of the e-invoice side) never overwrite
// each other. A refusal is a GspError with the portal's code and message and
// leaves the file as it was, except that an expired OTP request is removed.
// "Now" is gst::now() (gst/documents/portal_time.h), so tests can fix it.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "gst/portal/mock_gsp.h"

namespace vl::gst::mock_returns {

// Accepted as the login OTP and as the EVC OTP, and shown in both messages.
inline constexpr std::string_view SANDBOX_OTP = "318264";
inline constexpr int IDLE_SECONDS = 30 * 60;
inline constexpr int MAX_AGE_SECONDS = 6 * 3600;
inline constexpr std::array<std::string_view, 4> HEADS{"igst", "cgst", "sgst", "cess"};
inline constexpr std::array<std::string_view, 5> PARTS{"tax", "interest", "penalty", "fee", "other"};

// The portal's period of a return: GSTR9 the financial year itself
// (YYYY-YY with YY = YYYY+1), a month YYYY-MM as MMYYYY, a quarter YYYY-Qn as
// the MMYYYY of its last month. GspError T001 otherwise.
std::string period_parts(std::string_view kind, std::string_view period);

// True for 1 to 16 ASCII letters, digits, "/" and "-".
bool invoice_no_ok(std::string_view number);

// The cash a GSTR-3B's data leaves to pay per head (igst, cgst, sgst, cess),
// 2 places, after its input tax credit is set off against its liability: IGST
// credit against IGST, CGST, SGST; CGST credit against CGST, IGST; SGST
// credit against SGST, IGST; cess credit against cess.
std::map<std::string, std::string> cash_to_pay(const nlohmann::json& gstr3b);

// The test portal with its returns side: the connection registered as "mock".
class MockReturns : public portal::MockGsp {
public:
    MockReturns(GspSettings effective, std::filesystem::path data_dir);

    bool supports_returns() const override { return true; }
    GspJson request_otp(const std::string& username) override;
    GspJson verify_otp(const std::string& username, const std::string& otp, const std::string& txn) override;
    GspJson refresh_session(const std::string& token) override;
    void end_session(const std::string& token) override;
    GspJson return_status(const std::string& token, const std::string& kind, const std::string& period) override;
    GspJson save_return(const std::string& token, const std::string& kind, const std::string& period,
                        const GspJson& payload) override;
    GspJson return_summary(const std::string& token, const std::string& kind, const std::string& period) override;
    GspJson submit_return(const std::string& token, const std::string& kind, const std::string& period) override;
    GspJson request_evc_otp(const std::string& token, const std::string& kind, const std::string& period) override;
    GspJson file_return(const std::string& token, const std::string& kind, const std::string& period,
                        const std::string& method, const std::string& evc_otp = {},
                        const std::string& signature = {}) override;
    GspJson get_gstr2b(const std::string& token, const std::string& month) override;
    GspJson get_filed_return(const std::string& token, const std::string& kind, const std::string& period) override;
    GspJson ledger(const std::string& token, const std::string& which, const std::string& start,
                   const std::string& end) override;
    // `amounts`: head -> part -> number (missing ones are 0).
    GspJson create_challan(const std::string& token, const GspJson& amounts, const std::string& mode) override;

private:
    // The guard, then one change of this GSTIN's state under the file lock;
    // written back only when `work` returns.
    template <class Work>
    GspJson with_portal(Work&& work);
};

}  // namespace vl::gst::mock_returns
