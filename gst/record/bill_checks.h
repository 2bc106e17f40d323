// The checks behind the two payloads, shared by `readiness` and the builders.
// Internal to gst/record.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gst/record/gst_bill.h"

namespace vl::gst::checks {

// Every problem keeping the e-invoice from being made, in check order.
std::vector<std::string> einvoice_problems(const GstBill& bill);
// The same for the e-way bill.
std::vector<std::string> ewb_problems(const GstBill& bill);

// Whole-text tests of the document number patterns.
bool doc_no_ok(std::string_view number);      // DOC_NO_RE
bool ewb_doc_no_ok(std::string_view number);  // 1 to 16 letters of either case, digits, "/" and "-"

// An HSN code the e-invoice schema takes: 4, 6 or 8 digits, not all zeros.
bool einvoice_hsn_ok(std::string_view hsn);
// A text as the portals take it: trimmed, with no double quote (it becomes
// ') or backslash (it becomes /), which their schemas refuse in every text.
std::string portal_text(std::string_view s);

bool is_export(const GstBill& bill);
// An export whose goods go to a ship-to without an Indian state code.
bool ship_abroad(const GstBill& bill);

}  // namespace vl::gst::checks
