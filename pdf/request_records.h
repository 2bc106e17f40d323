// Ties the PDF render records to the web requests: every request gets its own
// RenderLog for the PDFs drawn while it is answered (for signing and merging),
// gone with the request so nothing is recorded outside one.
#pragma once

namespace vl::web {
class App;
}

namespace vl::pdf {

void register_request_records(web::App& app);

}  // namespace vl::pdf
