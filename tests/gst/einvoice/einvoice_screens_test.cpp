// The e-invoice half of a bill through the pages a person uses: the real
// server, the test portal behind the company's sealed connection, the clock
// stood still where a time window matters.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gst/provider/sealing.h"
#include "tests/gst/einvoice/screens_fixture.h"
#include "tests/support/gst_schema.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::test {
namespace {

using gst::ClockScope;
using ojson = nlohmann::ordered_json;

// These tests drive one bill's e-invoice over HTTP and check each step twice: the sentence
// said_by() reads back, and the row doc() loads. The row appears when the portal issues an IRN or
// when a signed file is imported, and failed attempts must leave none behind. Steps within a test
// build on each other, so a refusal that keeps the IRN active has to run before the cancellation
// that ends it. A ClockScope sets the time for its block wherever the Ack Date matters.
class EinvoiceScreens : public GstScreensTest {};

TEST_F(EinvoiceScreens, GenerateShowsOnThePageAndThePdfAndCancelsOnlyWithinADay) {
    auto c = as(owner, company);
    // Asserted, not just expected, because everything after it needs the connection.
    ASSERT_EQ(said_by(c, connect(c)), "GST portal connection saved (stored encrypted on this PC).");
    // Declared outside the block because the page and PDF checks need it after the row and the
    // fixed clock have gone out of scope.
    std::string irn;
    {
        // This time becomes the Ack Date, from which both cancellation tries below count their 24
        // hours.
        ClockScope clock("2026-05-10 11:00:00");
        auto r = c.post_form(url("invoice", invoice_id, "/einvoice/generate"), {});
        auto d = doc("invoice", invoice_id);
        ASSERT_TRUE(d);
        irn = d->irn;
        // The sentence shows the first 12 of the IRN's 64 characters, while the row keeps the
        // whole.
        EXPECT_EQ(said_by(c, r), "E-invoice generated. IRN " + irn.substr(0, 12) + "..., Ack No. " + d->ack_no + ".");
        EXPECT_EQ(irn.size(), 64u);
        EXPECT_EQ(d->ack_date, "2026-05-10 11:00:00");
        EXPECT_EQ(d->irn_status, "active");
        EXPECT_EQ(d->irn_source, "gsp");
        EXPECT_FALSE(d->signed_qr.empty());
        // A second try is refused before it reaches the portal.
        EXPECT_EQ(said_by(c, c.post_form(url("invoice", invoice_id, "/einvoice/generate"), {})),
                  "This bill already has an e-invoice (IRN).");
    }
    auto page = c.get("/invoices/" + std::to_string(invoice_id));
    ASSERT_EQ(page->status, 200) << srv().log_text();
    EXPECT_NE(page->body.find(irn), std::string::npos) << srv().log_text();
    EXPECT_NE(page->body.find("/qr.svg"), std::string::npos);
    // No e-way bill was ever made: its part of the panel shows none cancelled.
    {
        const std::string& b = page->body;
        const size_t ewb = b.find("<h3>E-way bill</h3>");
        ASSERT_NE(ewb, std::string::npos);
        // Cuts the page down to the e-way bill's own section, so that text from the e-invoice part
        // cannot decide the two checks. The assertion before it matters: substr throws if the
        // heading was not found.
        const std::string part = b.substr(ewb, b.find("</section>", ewb) - ewb);
        EXPECT_EQ(part.find("state-cancelled"), std::string::npos) << part;
        EXPECT_NE(part.find("Make e-way bill"), std::string::npos) << part;
    }
    auto qr = c.get(url("invoice", invoice_id, "/qr.svg"));
    EXPECT_EQ(qr->status, 200);
    // Matches the start only, so a character set after the type is allowed.
    EXPECT_EQ(qr->get_header_value("Content-Type").rfind("image/svg+xml", 0), 0u);

    auto pdf = c.get("/invoices/" + std::to_string(invoice_id) + "/pdf");
    ASSERT_EQ(pdf->status, 200);
    PdfFile file(pdf->body);
    EXPECT_TRUE(file.qpdf_ok());
    std::string text = file.raw_text();
    EXPECT_NE(text.find("IRN:"), std::string::npos) << text;
    // Looks for the first 32 of 64 characters, so the check still holds if the printed IRN breaks
    // onto a new line after them.
    EXPECT_NE(text.find(irn.substr(0, 32)), std::string::npos);

    const std::string cancel = url("invoice", invoice_id, "/einvoice/cancel");
    {
        // The Ack Date is 10 May 11:00:00, so the limit is 11 May 11:00:00 and this is one second
        // over. The late try comes first because it must leave the IRN active for the tries that
        // follow.
        ClockScope clock("2026-05-11 11:00:01");  // a second past the day
        auto r = c.post_form(cancel, {{"reason", "2"}, {"remark", "Wrong rate"}});
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(said_by(c, r),
                  "An e-invoice can be cancelled only within 24 hours of its Ack Date. Issue a credit note instead.");
        EXPECT_EQ(doc("invoice", invoice_id)->irn_status, "active");
    }
    // The limit itself still counts as within the day. This clock stays for the rest of the test,
    // so the cancellation time checked below is this one.
    ClockScope clock("2026-05-11 11:00:00");  // exactly a day
    struct Case {
        httplib::Params fields;
        std::string said;
    } refusals[] = {
        {{{"reason", "9"}, {"remark", "Wrong rate"}}, "Choose a reason and write a short remark."},
        {{{"reason", "2"}, {"remark", "   "}}, "Choose a reason and write a short remark."},
    };
    // An unknown reason code and a remark made of blanks get the same sentence. Both run before
    // the good request, after which there would be nothing left to cancel.
    for (auto& r : refusals) EXPECT_EQ(said_by(c, c.post_form(cancel, r.fields)), r.said);
    EXPECT_EQ(said_by(c, c.post_form(cancel, {{"reason", "2"}, {"remark", "  Wrong \n rate "}})),
              "E-invoice (IRN) cancelled.");
    auto d = doc("invoice", invoice_id);
    EXPECT_EQ(d->irn_status, "cancelled");
    // Code 2 is stored as its wording, followed by the remark with its outer blanks removed and
    // the line break inside reduced to one blank.
    EXPECT_EQ(d->irn_cancel_reason, "Data entry mistake: Wrong rate");
    EXPECT_EQ(d->irn_cancelled_at, "2026-05-11 11:00:00");
    // Cancelled IRNs leave the PDF.
    PdfFile after(c.get("/invoices/" + std::to_string(invoice_id) + "/pdf")->body);
    // The same label was found in the PDF made before the cancellation, so its absence now is a
    // real change.
    EXPECT_EQ(after.raw_text().find("IRN:"), std::string::npos);
    EXPECT_EQ(said_by(c, c.get(cancel)), "There is no active e-invoice to cancel.");
}

TEST_F(EinvoiceScreens, WithoutAConnectionFilesWorkAndCancellationIsOnlyRecorded) {
    auto c = as(owner, company);
    EXPECT_EQ(said_by(c, c.post_form(url("invoice", invoice_id, "/einvoice/generate"), {})),
              "The e-invoice was not generated. Connect your GSP in Settings > GST portal connection first.");
    // The failed attempt must not leave an empty row, which later steps could take for an
    // e-invoice.
    EXPECT_FALSE(doc("invoice", invoice_id));

    auto file = c.get(url("invoice", invoice_id, "/einvoice.json"));
    ASSERT_EQ(file->status, 200);
    // The slashes of INV/26-27/0007 become hyphens, since a file name cannot hold them.
    EXPECT_NE(file->get_header_value("Content-Disposition").find("e-Invoice-INV-26-27-0007.json"), std::string::npos);
    ojson arr = ojson::parse(file->body);
    ASSERT_TRUE(arr.is_array());
    EXPECT_EQ(arr[0]["DocDtls"]["No"], "INV/26-27/0007");
    EXPECT_EQ(file->body.substr(0, 4), "[\n {");  // one blank of indent per level
    // The file is an array of bills, but the schema check takes one bill, so the first element is
    // written out again by itself.
    EXPECT_EQ(test::einvoice_schema_problems(arr[0].dump()), std::vector<std::string>{});

    // The portal's signed file, its QR code naming another bill first.
    auto signed_file = [](const std::string& doc_no, const std::string& ack_no) {
        // Builds the file from the inside out, each layer being JSON kept as a string in the next.
        // The bill number sits in data, which goes into the claims, which form the middle part of
        // the QR token; the token goes into inner, and inner becomes the text of Data. The import
        // has to open every layer to learn which bill the file is for.
        ojson data = {{"DocNo", doc_no}};
        std::string claims = ojson({{"data", data.dump()}}).dump();
        std::string token = "eyJhbGciOiJSUzI1NiJ9." + gst::sealing::b64url(claims, false) + ".sig";
        ojson inner = {{"AckNo", ack_no}, {"AckDt", "2026-05-10 09:15:00"}, {"Irn", std::string(64, 'a')},
                       {"SignedInvoice", "x.y.z"}, {"SignedQRCode", token}, {"Status", "ACT"}};
        return ojson({{"Status", 1}, {"Data", inner.dump()}}).dump();
    };
    const std::string import = url("invoice", invoice_id, "/einvoice/import");
    auto upload = [&](const std::string& body) {
        return c.post_multipart(import, {{"file", body, "signed.json", "application/json"}});
    };
    EXPECT_EQ(said_by(c, upload("not json")), "This is not the signed e-invoice JSON file from the portal.");
    // Valid JSON with an Irn key inside a nested string, but its value is empty, so it counts as
    // not found.
    EXPECT_EQ(said_by(c, upload(R"({"a":[{"b":"{\"Irn\":\"\"}"}]})")),
              "No IRN, Ack No. and Ack Date were found in this file. Download the signed e-invoice (with IRN) from the "
              "e-invoice portal and import that file.");
    // The numbers differ in the last digit alone, 0008 against 0007. The file is otherwise
    // complete, so the bill number is the reason for the refusal.
    EXPECT_EQ(said_by(c, upload(signed_file("INV/26-27/0008", "1126"))),
              "This signed e-invoice is for bill INV/26-27/0008, not INV/26-27/0007. Nothing was saved.");
    EXPECT_FALSE(doc("invoice", invoice_id));
    // An acknowledgement number from the file cannot steer the download's name.
    EXPECT_EQ(said_by(c, upload("\xEF\xBB\xBF" + signed_file("inv/26-27/0007", "../../1126 x"))),
              "Signed e-invoice imported. The IRN and QR code are now printed on the bill.");
    // The accepted file began with a UTF-8 byte order mark and named the bill in lower case;
    // neither may stop an import.
    auto d = doc("invoice", invoice_id);
    EXPECT_EQ(d->irn_source, "import");
    // Taken from the file, not from the time of the import.
    EXPECT_EQ(d->ack_date, "2026-05-10 09:15:00");
    auto dl = c.get(url("invoice", invoice_id, "/einvoice/download"));
    ASSERT_EQ(dl->status, 200);
    // Each dot, slash and blank becomes a hyphen: "../../1126 x" turns into six hyphens, 1126, a
    // hyphen and x. With the hyphen after "Invoice" that makes seven in a row.
    EXPECT_NE(dl->get_header_value("Content-Disposition").find("Signed-e-Invoice-------1126-x.json"), std::string::npos)
        << dl->get_header_value("Content-Disposition");
    // In the uploaded data AckNo came first, so the download is not a plain copy of the upload. An
    // ordered JSON type is needed here, as the default one sorts its keys.
    EXPECT_EQ(ojson::parse(dl->body).begin().key(), "Irn");

    // Not connected: a cancellation days later is recorded, nothing is sent.
    ClockScope clock("2026-06-30 10:00:00");
    // The Ack Date is 51 days back. A connected company was refused one second past the day in the
    // first test; here the step is only written down.
    EXPECT_EQ(said_by(c, c.post_form(url("invoice", invoice_id, "/einvoice/cancel"),
                                     {{"reason", "1"}, {"remark", "Cancelled on the portal"}})),
              "E-invoice (IRN) cancelled.");
    EXPECT_EQ(doc("invoice", invoice_id)->irn_status, "cancelled");
}

TEST_F(EinvoiceScreens, OtherCompaniesKindsAndStaffAreRefused) {
    auto c = as(owner, company);
    // Connected, so that no refusal below can be put down to a missing connection.
    connect(c);
    const int64_t owner2 = user("owner2");
    const int64_t other = srv().add_company(owner2, "Other Mills");
    int64_t theirs;
    {
        auto d = srv().db();
        Transaction tx(*d);
        // The bill is a real one in another company, so the 404s that follow come from ownership
        // and not from a missing row.
        theirs = add_invoice(d.get(), other, "INV/9", owner2);
        tx.commit();
    }
    // Another company's bill, an unknown kind and a number that does not exist get the same
    // answer, so the reply does not tell which of them it was.
    for (const std::string& path : {url("invoice", theirs, "/einvoice.json"), url("invoice", theirs, "/ewb"),
                                    url("bogus", invoice_id, "/einvoice.json"), url("invoice", 999999, "/qr.svg")})
        EXPECT_EQ(c.get(path)->status, 404) << path;
    EXPECT_EQ(c.post_form(url("invoice", theirs, "/einvoice/generate"), {})->status, 404);
    // Looked up under the other company's id; under our own the row would be missing in any case.
    EXPECT_FALSE(doc("invoice", theirs, other));

    // Staff may not change a bill made by someone else, nor cancel at all.
    auto s = as(staff, company);
    // The bill is in the staff member's own company, so the answer is 403 with a reason, not the
    // 404 used across companies.
    auto r = s.post_form(url("invoice", invoice_id, "/einvoice/generate"), {});
    EXPECT_EQ(r->status, 403);
    EXPECT_NE(r->body.find("Staff can only change bills they created themselves."), std::string::npos);
    EXPECT_EQ(s.get(url("invoice", invoice_id, "/einvoice/cancel"))->status, 403);
    EXPECT_FALSE(doc("invoice", invoice_id));
    // They may look: the JSON file is theirs to download.
    EXPECT_EQ(s.get(url("invoice", invoice_id, "/einvoice.json"))->status, 200);
}

}  // namespace
}  // namespace vl::test
