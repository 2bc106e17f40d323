/*
 * Reads the claims carried in a signed QR token and draws the token as a QR code. Reading goes
 * from the token's middle part through base64url and JSON to a flat map, and a failure on the way
 * gives an empty map; drawing is passed to the layout library.
 */
#include "gst/documents/qr.h"

#include <nlohmann/json.hpp>

#include "core/base/text_norm.h"
#include "core/web/util.h"
#include "pdf/layout/barcode.h"

namespace vl::gst {

namespace {

using nlohmann::json;

QrData members(const json& object) {
    QrData out;
    for (const auto& [key, value] : object.items()) out[key] = value.is_string() ? value.get<std::string>() : value.dump();
    return out;
}

}  // namespace

QrData qr_payload(std::string_view signed_qr) {
    // header.payload.signature: the payload is the second part.
    std::string_view token = text::trim(signed_qr);
    size_t first = token.find('.');
    if (first == std::string_view::npos) return {};
    size_t second = token.find('.', first + 1);
    // Without a second dot, everything after the first one is taken as the payload.
    std::string_view middle = token.substr(first + 1, second == std::string_view::npos ? std::string_view::npos
                                                                                          : second - first - 1);
    // Padding may be there or not; the decoder wants none.
    while (!middle.empty() && middle.back() == '=') middle.remove_suffix(1);
    std::string raw;
    if (middle.empty() || !web::base64url_decode(middle, raw)) return {};
    // With exceptions turned off, bad JSON gives a discarded value, which is not an object, so the
    // next test catches it too.
    json claims = json::parse(raw, nullptr, false);
    if (!claims.is_object()) return {};
    json data = claims.contains("data") ? claims["data"] : claims;
    // The claim may be JSON wrapped in a string, which needs a second parse.
    if (data.is_string()) data = json::parse(data.get<std::string>(), nullptr, false);
    if (!data.is_object()) return {};
    return members(data);
}

layout::FlowablePtr qr_drawing(std::string_view text, double size) {
    return layout::Barcode::qr(text, size, layout::QrLevel::L);
}

std::string qr_svg(std::string_view text, int size) { return layout::qr_svg(text, size, layout::QrLevel::L); }

}  // namespace vl::gst
