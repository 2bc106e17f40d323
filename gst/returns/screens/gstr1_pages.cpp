#include "gst/returns/screens/gstr1_pages.h"

#include "core/web/app.h"

namespace vl::gst {

void register_gstr1_pages(web::App& app) {}

}  // namespace vl::gst
