// The return filing screens under /gst/filing: connecting to the portal with
// the GST username and an OTP, the return statuses, save, review, submit and
// file (EVC or DSC), GSTR-2B and filed-return downloads, the portal's
// ledgers, payment challans and the portal log; and the session badge shown
// on every page.
#pragma once

namespace vl::web {
class App;
}

namespace vl::gst::filing {

void register_filing_routes(web::App& app);

}  // namespace vl::gst::filing
