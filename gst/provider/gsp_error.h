// The one failure of a GST provider connection or of the government portal
// behind it. Its text is what the person is shown: "Portal error <code>:
// <message>", or the bare message when the portal gave no code.
#pragma once

#include <stdexcept>
#include <string>

namespace vl::gst {

class GspError : public std::runtime_error {
public:
    explicit GspError(std::string portal_message, std::string code = {})
        : std::runtime_error(code.empty() ? portal_message : "Portal error " + code + ": " + portal_message),
          code_(std::move(code)),
          portal_message_(std::move(portal_message)) {}
    // Any number the portal sends as its code is kept as text.
    GspError(std::string portal_message, long long code) : GspError(std::move(portal_message), std::to_string(code)) {}

    const std::string& code() const { return code_; }
    const std::string& portal_message() const { return portal_message_; }

private:
    std::string code_, portal_message_;
};

}  // namespace vl::gst
