#include "gst/returns/inward/outward_view.h"

namespace vl::gst {

OutwardView read_outward(Db& db, const Row& company, std::string_view start, std::string_view end,
                         bool with_checks) {
    return {};
}

}  // namespace vl::gst
