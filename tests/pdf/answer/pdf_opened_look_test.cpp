// The page the desktop window shows after opening a PDF, walked in a real
// browser: the real server in desktop mode with a fake desktop shell, and
// tests/e2e/pdf_opened_look.js driving Chromium through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tests/pdf/answer/answer_server.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
namespace fs = std::filesystem;

namespace {

bool on_path(const std::string& program) { return test::run_tool({"sh", "-c", "command -v " + program}).status == 0; }

TEST(PdfOpenedPage, ReadsWellInEveryLanguageAndModeAt900x600) {
    const fs::path e2e = fs::path(VELDORA_SOURCE_DIR) / "tests" / "e2e";
    if (!on_path("node") || !fs::exists("/usr/bin/chromium") || !fs::exists(e2e / "node_modules" / "playwright-core"))
        GTEST_SKIP() << "needs node, Chromium and `npm ci` in tests/e2e";

    auto shell = std::make_shared<platform::FakeShell>();
    test::TestServer srv(test::pdf_answer_options(shell));
    srv.app().settings().DESKTOP_MODE = true;
    int64_t uid = srv.add_user("asha");
    auto c = srv.client();
    c.sign_in(uid);

    auto r = test::run_tool({"node", (e2e / "pdf_opened_look.js").string(), srv.url(), c.cookie("session")});
    EXPECT_EQ(r.status, 0) << r.out;
    bool opened = false;
    for (const auto& call : shell->calls()) opened |= call.action == "open_file" && call.target.ends_with("INV-7.pdf");
    EXPECT_TRUE(opened);
}

}  // namespace
