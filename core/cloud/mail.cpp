/*
 * Turns a template name, a recipient and its values into one JSON post to the cloud relay, and
 * every relay or network outcome into a (sent, sentence) pair. `send_app_email` adds the running
 * program's link and hands over to `send_email`, which checks its input, builds the payload, posts
 * it and translates the client's two exceptions. Nothing is remembered between calls.
 */
#include "core/cloud/mail.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "core/base/log.h"

namespace vl::mail {

using nlohmann::ordered_json;

namespace {

// Only a 502 passes the server's own text to the user. Anything unlisted gets the general
// sentence, for example 500, or 0 for an address refused before sending.
std::string status_sentence(const cloud::CloudError& e) {
    switch (e.status) {
        case 429: return "Too many e-mails were requested. Please try again later.";
        case 401:
        case 403: return "The e-mail server refused this app's access token. Update the app.";
        case 502: return std::string("The e-mail could not be sent. Server said: ") + e.what();
        default: return "The e-mail could not be sent. Please try again.";
    }
}

// Empty text counts as blank. The loop variable is unsigned because `std::isspace` is undefined
// for negative values, which bytes above 127 can be as plain `char`.
bool blank(const std::string& s) {
    for (unsigned char c : s)
        if (!std::isspace(c)) return false;
    return true;
}

}  // namespace

ordered_json email_relay_payload(const std::string& to_address, const std::string& template_name,
                                 const ordered_json& context, const std::vector<Attachment>& attachments) {
    ordered_json p = ordered_json::object();
    p["template"] = template_name;
    p["to"] = to_address;
    p["context"] = context;
    if (!attachments.empty()) {
        const Attachment& first = attachments.front();
        // Raw PDF bytes are not valid UTF-8 text, so they travel through JSON as Base64.
        p["attachment"] = ordered_json{{"filename", first.filename},
                                       {"content_base64", cloud::base64_encode(first.bytes)}};
    }
    return p;
}

Result send_email(const cloud::Link& link, const std::string& to_address, const std::string& subject,
                  const std::string& body, const std::string& html_body, const std::vector<Attachment>& attachments,
                  const std::string& template_name, const ordered_json* context) {
    if (blank(to_address)) return {false, "This customer has no e-mail address."};
    // The null test must come before `is_object()`, which dereferences the pointer. An empty
    // object passes; a JSON null or array is refused.
    if (template_name.empty() || !context || !context->is_object()) return {false, "This e-mail type is not supported."};
    if (!cloud::configured(link)) return {false, cloud::NOT_CONFIGURED};

    ordered_json payload = email_relay_payload(to_address, template_name, *context, attachments);
    try {
        // The answer is not looked at: returning without an exception is what counts as sent.
        cloud::request_json(link, "POST", "/send-email", &payload, 25);
        return {true, ""};
    } catch (const cloud::CloudOffline& e) {
        log::error("helpers", "E-mail relay unreachable (template=" + template_name + "): " + e.what());
        return {false, cloud::NO_INTERNET};
    } catch (const cloud::CloudError& e) {
        log::error("helpers", "E-mail server refused the request (template=" + template_name + ", HTTP " +
                                  std::to_string(e.status) + "): " + e.what());
        return {false, status_sentence(e)};
    }
}

Result send_app_email(const std::string& to_address, const std::string& subject, const std::string& body,
                      const std::string& template_name, const std::vector<Attachment>& attachments,
                      const ordered_json& values) {
    return send_email(cloud::current_link(), to_address, subject, body, "", attachments, template_name, &values);
}

}  // namespace vl::mail
