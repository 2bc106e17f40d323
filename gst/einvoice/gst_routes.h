// The GST portal side of a bill: the e-invoice and e-way-bill panel on the
// invoice and sales-bill pages with its actions, the GST portal connection
// settings (save and test), and the GSTIN check for page scripts.
#pragma once

namespace vl::web {
class App;
}

namespace vl::gst {

// Adds the routes, the panel's context and the test portal to the registry.
void register_gst_routes(web::App& app);

}  // namespace vl::gst
