// The three e-mailed-code pages share their "Send a new code" and "Cancel"
// buttons: each page's buttons must post to its own flow, and both must work.
#include <algorithm>
#include <regex>

#include "tests/core/auth/auth_test_support.h"

namespace vl::test {
namespace {

class OtpPagesTest : public AuthTest {};

// The form actions of a page's own content, in order (the frame's language
// and colour-mode forms above it left out).
std::vector<std::string> actions(const std::string& page) {
    static const std::regex re(R"re(<form method="post" action="([^"]*)")re");
    size_t main = page.find("<main");
    std::string body = page.substr(main == std::string::npos ? 0 : main);
    std::vector<std::string> out;
    for (std::sregex_iterator it(body.begin(), body.end(), re), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
}

TEST_F(OtpPagesTest, EachCodePageResendsAndCancelsItsOwnFlow) {
    struct Case {
        std::string start_path;
        httplib::Params start_fields;
        bool signed_in;
        std::string verify, resend, cancel, resent, cancelled;
    };
    const std::string P = kGoodPassword, Q = std::string(kGoodPassword) + "-2";
    std::vector<Case> cases = {
        {"/register",
         {{"name", "Asha Rao"}, {"username", "asha"}, {"email", "asha@example.com"}, {"password", P}, {"password2", P}},
         false,
         "/register/verify",
         "/register/resend",
         "/register/cancel-otp",
         "A new verification code was sent to a***@example.com.",
         "Account registration cancelled."},
        {"/settings/password",
         {{"old", P}, {"new", Q}, {"new2", Q}},
         true,
         "/settings/password/verify",
         "/settings/password/resend",
         "/settings/password/cancel",
         "A new password change code was sent to k***@example.com.",
         "Password change cancelled. Your password has not been changed."},
        {"/password/reset",
         {{"email", "sita@example.com"}},
         false,
         "/password/reset/verify",
         "/password/reset/resend",
         "/password/reset/cancel",
         // The registry keeps its own wait between reset codes (on the real clock).
         "The reset email could not be sent. A reset code was sent a moment ago.",
         "Password reset cancelled."},
    };
    local_user("kiran");
    registry_user("sita");
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.verify);
        auto c = srv().client();
        if (tc.signed_in) sign_in(c, "kiran");
        auto r = post(c, tc.start_path, tc.start_fields);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->get_header_value("Location"), tc.verify) << r->body;
        auto page = c.get(tc.verify);
        ASSERT_EQ(page->status, 200);
        EXPECT_EQ(actions(page->body), (std::vector<std::string>{tc.verify, tc.resend, tc.cancel}));
        EXPECT_NE(page->body.find("Send a new code"), std::string::npos);

        advance(120);  // past the wait before a new code may be sent
        r = post(c, tc.resend);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->get_header_value("Location"), tc.verify);
        auto said_now = messages(c, r);
        ASSERT_EQ(said_now.size(), 1u);
        EXPECT_EQ(said_now[0].rfind(tc.resent, 0), 0u) << said_now[0];

        r = post(c, tc.cancel);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 302);
        EXPECT_TRUE(said(c, r, tc.cancelled));
        auto again = c.get(tc.verify);
        EXPECT_EQ(again->status, 302) << "the code page is closed after Cancel";
    }
}

}  // namespace
}  // namespace vl::test
