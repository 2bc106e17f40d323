// The signed QR code of an e-invoice: the data readable inside it, and the
// code drawn for PDFs and for pages. Pure and thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "pdf/layout/flowable.h"

namespace vl::gst {

// Top-level members of a JSON object: text values as they are, any other
// value as its compact JSON text.
using QrData = std::map<std::string, std::string>;

// The data inside a signed QR code (a JSON web token): its middle part,
// base64url with the padding restored, read as JSON; its `data` claim (the
// whole object without one), read as JSON again when it is text. Empty for
// anything that does not come apart that way. Never throws.
QrData qr_payload(std::string_view signed_qr);

// The QR code of the text, lowest error correction (L), exactly `size` by
// `size` points, drawn as filled rectangles. The code of a signed QR holds the
// whole token. Throws layout::BarcodeError when the text cannot be encoded.
layout::FlowablePtr qr_drawing(std::string_view text, double size);

// The same code as an SVG document `size` pixels square, with a white border
// of four modules inside that square so that it scans on a dark page too.
std::string qr_svg(std::string_view text, int size = 150);

}  // namespace vl::gst
