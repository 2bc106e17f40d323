#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base/log.h"
#include "core/cloud/mail.h"
#include "tests/support/cloud_standin.h"

namespace vl {
namespace {

using nlohmann::ordered_json;
using test::ScriptedPeer;

TEST(CloudMail, PayloadKeepsKeyOrderAndSendsOnlyTheFirstAttachment) {
    ScriptedPeer peer;
    ordered_json ctx{{"customer_name", "Zed Ltd"}, {"company_name", "Acme"}, {"invoice_no", "EXP/1"},
                     {"invoice_date", "01-04-2026"}, {"amount", "USD 1,200.00"}};
    std::vector<mail::Attachment> files{{"EXP-1.pdf", "%PDF-1", "application/pdf"}, {"second.pdf", "xx", "application/pdf"}};
    // The subject, the body and the MIME types are passed in but do not appear in the expected
    // request: only the template name, recipient, context and first attachment travel.
    auto [sent, message] = mail::send_email({peer.url(), "tok"}, "buyer@zed.example", "Subject", "Body", "", files,
                                            "invoice", &ctx);
    EXPECT_TRUE(sent);
    EXPECT_EQ(message, "");
    auto seen = peer.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/send-email");
    // An exact text match, so the context keeps the order in which it was filled. The six bytes of
    // %PDF-1 become the eight characters JVBERi0x, without padding.
    EXPECT_EQ(seen[0].body,
              R"({"template": "invoice", "to": "buyer@zed.example", "context": {"customer_name": "Zed Ltd", )"
              R"("company_name": "Acme", "invoice_no": "EXP/1", "invoice_date": "01-04-2026", "amount": "USD 1,200.00"}, )"
              R"("attachment": {"filename": "EXP-1.pdf", "content_base64": "JVBERi0x"}})");
}

TEST(CloudMail, EmptyAttachmentAndEmptyValuesAreSent) {
    ScriptedPeer peer;
    ordered_json empty = ordered_json::object();
    // An empty context object is still a context and an attachment without bytes is still an
    // attachment, so both keys must be present in the request. A null context is a different case
    // and is refused.
    EXPECT_TRUE(mail::send_email({peer.url(), "tok"}, "a@b.in", "", "", "", {{"e.pdf", "", ""}}, "welcome", &empty).first);
    EXPECT_EQ(peer.seen().at(0).body,
              R"({"template": "welcome", "to": "a@b.in", "context": {}, "attachment": {"filename": "e.pdf", "content_base64": ""}})");
}

TEST(CloudMail, RefusalsBeforeSending) {
    ScriptedPeer peer;
    cloud::Link link{peer.url(), "tok"};
    ordered_json ctx{{"name", "A"}};
    // An array is valid JSON but has no named values, so it must be refused as a context just like
    // a null pointer.
    ordered_json not_mapping = ordered_json::array();
    struct Case {
        cloud::Link link;
        std::string to, tpl;
        const ordered_json* ctx;
        std::string sentence;
    } cases[] = {
        {link, "", "welcome", &ctx, "This customer has no e-mail address."},
        {link, "a@b.in", "", &ctx, "This e-mail type is not supported."},
        {link, "a@b.in", "welcome", nullptr, "This e-mail type is not supported."},
        {link, "a@b.in", "welcome", &not_mapping, "This e-mail type is not supported."},
        {{peer.url(), ""}, "a@b.in", "welcome", &ctx, cloud::NOT_CONFIGURED},
        {{"", "tok"}, "a@b.in", "welcome", &ctx, cloud::NOT_CONFIGURED},
    };
    // Each row has one fault and is otherwise complete, so the sentence can only come from that
    // fault.
    for (const auto& c : cases) {
        auto [sent, message] = mail::send_email(c.link, c.to, "", "", "", {}, c.tpl, c.ctx);
        EXPECT_FALSE(sent);
        EXPECT_EQ(message, c.sentence);
    }
    // Checked after all rows: one request from any of them would show up here.
    EXPECT_TRUE(peer.seen().empty());
}

TEST(CloudMail, RelayFailuresBecomeSentences) {
    test::TempDir dir;
    // Sends the log to a file in the temporary directory, so that its text can be checked at the
    // end.
    log::setup(dir / "app.log");
    ScriptedPeer peer;
    ordered_json ctx{{"name", "A"}};
    struct Case {
        int status;
        std::string body, type, sentence;
    } cases[] = {
        {429, R"({"message": "slow"})", "application/json", "Too many e-mails were requested. Please try again later."},
        {401, "{}", "application/json", "The e-mail server refused this app's access token. Update the app."},
        {403, "<html></html>", "text/html", "The e-mail server refused this app's access token. Update the app."},
        {502, R"({"message": "Mailbox full."})", "application/json", "The e-mail could not be sent. Server said: Mailbox full."},
        {500, "<html>oops</html>", "text/html", "The e-mail could not be sent. Please try again."},
        {200, "<html>not json</html>", "text/html", "The e-mail could not be sent. Please try again."},
    };
    // 429, 401 and 403 have fixed sentences, whatever the server wrote. For other statuses the
    // server's message is appended if there is one, as with "Mailbox full.", and otherwise the
    // general sentence is used. A 200 with a body that is not JSON also counts as not sent.
    for (const auto& c : cases) {
        peer.set_reply({c.status, c.body, c.type});
        auto [sent, message] = mail::send_email({peer.url(), "secret-token-xyz"}, "a@b.in", "", "", "", {}, "welcome", &ctx);
        EXPECT_FALSE(sent) << c.status;
        EXPECT_EQ(message, c.sentence) << c.status;
    }
    auto closed = mail::send_email({"http://127.0.0.1:" + std::to_string(test::closed_port()), "secret-token-xyz"},
                                   "a@b.in", "", "", "", {}, "welcome", &ctx);
    EXPECT_EQ(closed, (mail::Result{false, cloud::NO_INTERNET}));
    // Plain http to a host that is not loopback is refused by the client before sending. The user
    // sees the general sentence, not the one about the missing internet connection.
    auto refused = mail::send_email({"http://mail.example", "secret-token-xyz"}, "a@b.in", "", "", "", {}, "welcome", &ctx);
    EXPECT_EQ(refused, (mail::Result{false, "The e-mail could not be sent. Please try again."}));

    // The log must be closed before the file is read, or its last lines might not be there yet.
    log::shutdown();
    std::ifstream in(dir / "app.log");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string logged = ss.str();
    // The server's word "slow" is missing from the sentence for the user but must be kept in the
    // log.
    EXPECT_NE(logged.find("E-mail server refused the request (template=welcome, HTTP 429): slow"), std::string::npos);
    EXPECT_NE(logged.find("E-mail relay unreachable (template=welcome): "), std::string::npos);
    // Every call in this test used this token, so the search covers the answered, unreachable and
    // refused cases together.
    EXPECT_EQ(logged.find("secret-token-xyz"), std::string::npos);
}

TEST(CloudMail, StandinRelayWritesTheOutboxWithTheAttachment) {
    test::CloudStandin s;
    // send_app_email takes no link argument and reads the shared current one.
    cloud::set_current_link(s.link());
    auto [sent, message] = mail::send_app_email("buyer@zed.example", "subject", "body", "invoice",
                                                {{"Q-7.pdf", "%PDF-1.7 quote", "application/pdf"}},
                                                {{"customer_name", "Zed"}, {"company_name", "Acme"}, {"invoice_no", "Q-7"},
                                                 {"invoice_date", "02-04-2026"}, {"amount", "₹ 500.00"}});
    // Comes before the ASSERT, which returns from the test on failure and would leave the link set
    // for later tests.
    cloud::set_current_link({});
    ASSERT_TRUE(sent) << message;
    auto box = s.outbox_messages();
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(box[0]["template"], "invoice");
    EXPECT_EQ(box[0]["context"]["amount"], "₹ 500.00");
    std::string saved = box[0]["attachment"]["saved_as"];
    std::ifstream in(s.outbox() / saved, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // Equal bytes show that the attachment survived the Base64 encoding on one side and the
    // decoding on the other.
    EXPECT_EQ(ss.str(), "%PDF-1.7 quote");

    ordered_json ctx{{"name", "A"}};
    // The general sentence, and not "This e-mail type is not supported.", shows that the unknown
    // template passed the local checks and failed later. The count below shows that the outbox
    // gained nothing.
    EXPECT_EQ(mail::send_email(s.link(), "a@b.in", "", "", "", {}, "newsletter", &ctx),
              (mail::Result{false, "The e-mail could not be sent. Please try again."}));
    EXPECT_EQ(s.outbox_messages().size(), 1u);
}

}  // namespace
}  // namespace vl
