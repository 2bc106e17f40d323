/*
 * Wraps the bill kind lookup so that callers never handle a null entry.
 */
#include "documents/stock/bill_kinds.h"

#include "core/web/http.h"

namespace vl::stock {

const BillKind& kind_or_404(std::string_view kind) {
    const BillKind* k = find_bill_kind(kind);
    if (!k) web::abort(404);
    return *k;
}

}  // namespace vl::stock
