// A signed QR token shaped like the portal's, and reading the QR codes of a
// PDF's first page with a scanner (pdftoppm, then zbarimg).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/web/util.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

// header.payload.signature with a 256-byte signature, as long as real ones.
inline std::string signed_qr_token(const std::string& doc_no) {
    nlohmann::json data = {{"SellerGstin", "33AAACA1234A1Z5"}, {"BuyerGstin", "29AABCM5678B1Z2"},
                           {"DocNo", doc_no},                 {"DocTyp", "INV"},
                           {"DocDt", "04/05/2026"},           {"TotInvVal", 1180},
                           {"ItemCnt", 1},                    {"MainHsnCode", "6205"},
                           {"Irn", std::string(64, 'e')},     {"IrnDt", "2026-05-04 15:07:09"}};
    std::string head = web::base64url_encode(R"({"alg":"RS256","kid":"TESTKEY","typ":"JWT"})");
    std::string body = web::base64url_encode(nlohmann::json{{"data", data.dump()}, {"iss", "NIC"}}.dump());
    std::string sig(256, '\0');
    for (size_t i = 0; i < sig.size(); ++i) sig[i] = char((i * 37 + 11) & 0xff);
    return head + "." + body + "." + web::base64url_encode(sig);
}

// The texts of the QR codes found on the first page, in the scanner's order.
inline std::vector<std::string> scan_qr_codes(const std::filesystem::path& pdf) {
    TempDir dir;
    auto prefix = (dir.path() / "page").string();
    auto r = run_tool({"pdftoppm", "-r", "400", "-png", "-f", "1", "-l", "1", "-singlefile", pdf.string(), prefix});
    if (r.status != 0) return {"pdftoppm failed"};
    auto scan = run_tool({"zbarimg", "--quiet", "--raw", "-Sdisable", "-Sqrcode.enable", prefix + ".png"});
    std::vector<std::string> out;
    std::istringstream lines(scan.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

}  // namespace vl::test
