// The data inside a signed QR code, and the code itself read back by a
// scanner from a drawn PDF.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "core/web/util.h"
#include "gst/documents/qr.h"
#include "pdf/kit.h"
#include "tests/gst/documents/qr_scan.h"
#include "tests/pdf/pdf_tools.h"

namespace vl::gst {
namespace {

// Makes one token segment from plain text, so the cases can be written as readable JSON.
std::string part(const std::string& json) { return web::base64url_encode(json); }

TEST(QrPayload, ReadsTheDataClaimOfTheTokensMiddlePart) {
    const std::string head = part(R"({"alg":"RS256","typ":"JWT"})");
    const std::string inner = R"({"SellerGstin":"33AAACA1234F1Z5","DocNo":"INV/7","ItemCnt":2,"TotInvVal":1180.5})";
    struct Case {
        std::string token;
        QrData expected;
    };
    // Values come back as text whatever their JSON type: 2 becomes "2" and 1180.5 becomes
    // "1180.5". When a `data` claim is present but unusable, such as 42, broken text or a list,
    // the result is empty; the outer object is used only if the claim is absent. The third segment
    // has no effect, since tokens without it read the same.
    const Case cases[] = {
        // `data` as JSON text: the inner object.
        {head + "." + part(nlohmann::json{{"data", inner}, {"iss", "NIC"}}.dump()) + ".c2ln",
         {{"SellerGstin", "33AAACA1234F1Z5"}, {"DocNo", "INV/7"}, {"ItemCnt", "2"}, {"TotInvVal", "1180.5"}}},
        // `data` as an object.
        {head + "." + part(R"({"data":{"DocNo":"INV/8"}})") + ".c2ln", {{"DocNo", "INV/8"}}},
        // No `data` claim: the whole object.
        {head + "." + part(R"({"DocNo":"INV/9","iss":"NIC"})") + ".c2ln", {{"DocNo", "INV/9"}, {"iss", "NIC"}}},
        // Padding present or missing; two parts only.
        {head + "." + part(R"({"DocNo":"A"})") + "==", {{"DocNo", "A"}}},
        {head + "." + part(R"({"DocNo":"A"})"), {{"DocNo", "A"}}},
        // Failures give nothing.
        {"just-one-part", {}},
        {"", {}},
        {head + ".!!!!.c2ln", {}},
        {head + "." + part("not json") + ".c2ln", {}},
        {head + "." + part("[1,2]") + ".c2ln", {}},
        {head + "." + part(R"({"data":42})") + ".c2ln", {}},
        {head + "." + part(R"({"data":"{broken"})") + ".c2ln", {}},
        {head + "." + part(R"({"data":"[1]"})") + ".c2ln", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(qr_payload(c.token), c.expected) << c.token;
}

TEST(QrDrawing, IsExactlyTheAskedSizeAndScansBackToTheWholeToken) {
    const std::string token = test::signed_qr_token("INV/7");
    auto qr = qr_drawing(token, 24 * layout::MM);
    // The room offered is far larger than 24 mm, so the size checked is the drawing's own and not
    // one squeezed by its surroundings.
    auto size = qr->wrap(1000, 1000);
    EXPECT_DOUBLE_EQ(size.w, 24 * layout::MM);
    EXPECT_DOUBLE_EQ(size.h, 24 * layout::MM);

    auto doc = pdf::compact_doc();
    std::string bytes = pdf::build_doc(doc, {qr}, nullptr);
    test::PdfFile f(bytes);
    ASSERT_TRUE(f.qpdf_ok());
    // The long signature makes a dense code, so this also shows that its modules stay readable at
    // 24 mm. One code with the full text is expected, not a cut-off one.
    EXPECT_EQ(test::scan_qr_codes(f.path()), std::vector<std::string>{token});
}

TEST(QrSvg, IsASquareSvgOfTheAskedSize) {
    std::string svg = qr_svg(test::signed_qr_token("INV/7"));
    // rfind with position 0 can match only at the start, so this is a starts-with check: nothing,
    // not even an XML declaration, may come before the tag.
    EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
    // No size was passed, so 150 is the default; the next check passes 90 to show that the
    // argument is used.
    EXPECT_NE(svg.find("width=\"150\" height=\"150\""), std::string::npos);
    EXPECT_NE(qr_svg("x", 90).find("width=\"90\" height=\"90\""), std::string::npos);
}

}  // namespace
}  // namespace vl::gst
