// The HSN and SAC lookup's one registration function.
//
// Routes: /hsn (the lookup page, GST menu), /hsn/search, /hsn/check,
// /hsn/recall (JSON for page scripts), POST /hsn/remember, POST
// /settings/hsn/import and /settings/hsn/update (owner or accountant). Template
// globals: hsn_stats (the list's figures) and hsn_note.
#pragma once

namespace vl::web {
class App;
}

namespace vl::gst::hsn {

void register_hsn_routes(web::App& app);

}  // namespace vl::gst::hsn
