// What return filing needs of a GST provider connection: the error every
// refusal is, and the return-filing operations with their result keys.
//
// Every operation answers a JSON object with the portal's own field names and
// refuses with GspError carrying the portal's code and message, so that pages
// show what the portal said. The code "SESSION" means the provider's session
// is gone. Objects are made per call and are not shared between threads.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace vl::gst {

// A refusal by the GST provider or the portal. what() is "Portal error
// <code>: <message>", or the bare message without a code.
class GspError : public std::runtime_error {
public:
    explicit GspError(std::string message, std::string code = {})
        : std::runtime_error(code.empty() ? message : "Portal error " + code + ": " + message),
          code_(std::move(code)),
          message_(std::move(message)) {}
    const std::string& code() const { return code_; }
    const std::string& portal_message() const { return message_; }

private:
    std::string code_, message_;
};

class ReturnFiler {
public:
    virtual ~ReturnFiler() = default;
    virtual std::string label() const = 0;
    virtual bool supports_returns() const = 0;
    virtual nlohmann::json request_otp(const std::string& username) = 0;
    virtual nlohmann::json verify_otp(const std::string& username, const std::string& otp, const std::string& txn) = 0;
    virtual nlohmann::json refresh_session(const std::string& token) = 0;
    virtual nlohmann::json end_session(const std::string& token) = 0;
    virtual nlohmann::json return_status(const std::string& token, const std::string& kind,
                                         const std::string& period) = 0;
    virtual nlohmann::json save_return(const std::string& token, const std::string& kind, const std::string& period,
                                       const nlohmann::json& payload) = 0;
    virtual nlohmann::json return_summary(const std::string& token, const std::string& kind,
                                          const std::string& period) = 0;
    virtual nlohmann::json submit_return(const std::string& token, const std::string& kind,
                                         const std::string& period) = 0;
    virtual nlohmann::json request_evc_otp(const std::string& token, const std::string& kind,
                                           const std::string& period) = 0;
    virtual nlohmann::json file_return(const std::string& token, const std::string& kind, const std::string& period,
                                       const std::string& method, const std::string& evc_otp,
                                       const std::string& signature) = 0;
    virtual nlohmann::json get_gstr2b(const std::string& token, const std::string& period) = 0;
    virtual nlohmann::json get_filed_return(const std::string& token, const std::string& kind,
                                            const std::string& period) = 0;
    virtual nlohmann::json ledger(const std::string& token, const std::string& which, const std::string& start,
                                  const std::string& end) = 0;
    virtual nlohmann::json create_challan(const std::string& token, const nlohmann::json& amounts,
                                          const std::string& mode) = 0;
};

}  // namespace vl::gst
