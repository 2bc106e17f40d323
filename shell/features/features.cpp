#include "shell/features/features.h"

#include "core/web/app.h"
#include "shell/friendly/friendly.h"
#include "shell/help/help_tour.h"

namespace vl::features {

void register_features(web::App& app) {
    friendly::register_friendly(app);
    help_tour::register_help(app);
    // Next, in this order and each only once its part is built: the HSN code
    // lookup, then the bank statement import.
}

}  // namespace vl::features
