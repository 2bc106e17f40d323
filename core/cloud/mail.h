// The only way the program sends e-mail: it names one of the relay's templates,
// gives the recipient and the template's values and, for documents, one PDF,
// and posts that to the cloud server's relay (POST /send-email). The program
// holds no mail server or mail password; the relay builds and delivers the
// message, so the subject and plain-text body handed in are never sent.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <utility>
#include <vector>

#include "core/cloud/client.h"

namespace vl::mail {

struct Attachment {
    std::string filename;
    std::string bytes;         // raw bytes
    std::string content_type;  // not sent: the relay decides
};

// (sent, message): (true, "") or (false, one sentence for the user).
using Result = std::pair<bool, std::string>;

// The relay payload: template, to, context and, with at least one attachment,
// `attachment` {filename, content_base64} of the first one only.
nlohmann::ordered_json email_relay_payload(const std::string& to_address, const std::string& template_name,
                                           const nlohmann::ordered_json& context,
                                           const std::vector<Attachment>& attachments);

// Sends through the relay of `link`. `context` may be null (refused as "This
// e-mail type is not supported."); its keys keep the order the caller wrote.
// Never throws for a relay or network failure: those come back as (false,
// sentence) and are logged (never with the token). Thread-safe.
Result send_email(const cloud::Link& link, const std::string& to_address, const std::string& subject,
                  const std::string& body, const std::string& html_body,
                  const std::vector<Attachment>& attachments, const std::string& template_name,
                  const nlohmann::ordered_json* context);

// The form every page uses: the running program's cloud link, and the
// template's values in the order written, e.g.
//   send_app_email(to, subject, body, "otp", {}, {{"heading", h}, {"code", c}});
Result send_app_email(const std::string& to_address, const std::string& subject, const std::string& body,
                      const std::string& template_name, const std::vector<Attachment>& attachments,
                      const nlohmann::ordered_json& values);

}  // namespace vl::mail
