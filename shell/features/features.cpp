/*
 * Passes the given application to five features' register functions in turn and keeps no state;
 * another feature needs its include and its call here.
 */
#include "shell/features/features.h"

#include "accounting/bank/import/import_routes.h"
#include "core/web/app.h"
#include "gst/hsn/hsn_routes.h"
#include "shell/friendly/friendly.h"
#include "shell/help/help_tour.h"
#include "shell/keys/keys.h"

namespace vl::features {

void register_features(web::App& app) {
    friendly::register_friendly(app);
    help_tour::register_help(app);
    keys::register_keys(app);
    gst::hsn::register_hsn_routes(app);
    accounting::bank::register_bank_import(app);
}

}  // namespace vl::features
