// The real server with a test route that answers a real PDF through
// pdf_response, and stand-ins for what the answer asks of its surroundings:
// the desktop shell (a fake that records what it was asked to open), the
// office network (any request with X-Office-Peer is another computer) and a
// signer (X-Test-Sign: 1 signs, "off" refuses; the query's sign=pin leaves the
// PDF unsigned as automatic signing does for a token that wants its PIN).
//
//     GET /test/pdf?type=&year=&number=&name=&attach=1&viewer=none&sign=pin
//
// `viewer=none` makes the fake viewer missing for that request.
#pragma once

#include <memory>
#include <string>

#include "core/site/services.h"
#include "pdf/answer/answer.h"
#include "pdf/answer/signing.h"
#include "pdf/kit.h"
#include "pdf/signing/signing.h"
#include "platform/fake_shell.h"
#include "tests/support/test_server.h"

namespace vl::test {

inline constexpr const char* kSignOff = "Digital signature is off. Turn it on in Settings > Digital signature.";

// A real one-page PDF, drawn once.
inline const std::string& sample_pdf() {
    static const std::string bytes = [] {
        layout::DocTemplate doc = pdf::plain_doc();
        pdf::Story story{pdf::p("Tax invoice INV/26-27/001", pdf::normal_styles().title_style)};
        return pdf::build_doc(doc, std::move(story), nullptr);
    }();
    return bytes;
}

struct TestPeers : site::RemotePdfClients {
    bool pdf_for_remote(web::Request& req) override { return !req.header("X-Office-Peer").empty(); }
};

struct TestSigner : pdf::PdfSigner {
    pdf::SignedPdf sign_if_due(web::Request& req, std::string_view, std::string bytes, std::string number) override {
        std::string ask = req.header("X-Test-Sign");
        if (ask == "off") throw pdf::DscError(kSignOff);
        if (ask == "1") return {bytes + "% signed\n", number + "-signed"};
        // Automatic signing with a token that wants its PIN typed.
        if (req.query("sign") == "pin") return {std::move(bytes), std::move(number), dsc::kNeedsPin};
        return {std::move(bytes), std::move(number)};
    }
};

// Server options that install the stand-ins and the test route.
inline TestServer::Options pdf_answer_options(std::shared_ptr<platform::FakeShell> shell) {
    TestServer::Options o;
    // In the office network's place: any request with X-Office-Peer is another computer.
    o.after_slot = [](web::App& app, int slot) {
        if (slot == 27) app.settings().services.provide<site::RemotePdfClients>(std::make_shared<TestPeers>(), "the test");
    };
    o.before_start = [shell](web::App& app) {
        app.settings().services.provide<platform::Shell>(shell, "the test");
        app.settings().services.provide<pdf::PdfSigner>(std::make_shared<TestSigner>(), "the test");
        app.get("/test/pdf", "test_pdf", web::Open, [shell](web::Request& req) {
            shell->set_status("open_file", req.query("viewer") == "none" ? platform::ShellStatus::no_handler
                                                                         : platform::ShellStatus::ok);
            return pdf::pdf_response(req, sample_pdf(), req.query("type", "sales-invoice"),
                                     req.query("year", "2026-27"), req.query("number", "INV/26-27/001"),
                                     req.query("name", "Invoice.pdf"), req.query("attach") == "1");
        });
    };
    return o;
}

}  // namespace vl::test
