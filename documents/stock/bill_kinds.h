// The kind of older bill an address names ("sales" or "purchase"), for the
// bill pages and the bill form.
#pragma once

#include <string_view>

#include "records/stock/stock_movements.h"

namespace vl::stock {

// `kind_or_404`: the entry of a kind; any other kind throws web::HttpError 404.
const BillKind& kind_or_404(std::string_view kind);

}  // namespace vl::stock
