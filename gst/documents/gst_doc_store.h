// The e-invoice and e-way bill a bill has been given, one row of
// `gst_documents` per bill (company, kind, bill id), and the e-way bill's
// status as the screens show it.
//
// Table written: gst_documents. The row is made on the first save for a bill;
// its e-invoice half (irn ...) and e-way-bill half (ewb ...) are independent,
// and a new IRN or e-way bill simply overwrites its half. Times are kept in the
// stored form of portal_time.h.
//
// `record` and `save` read and write through the caller's connection and pass
// database errors on; `save` never commits (the caller's Transaction does).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"

namespace vl::gst {

// One `gst_documents` row; every text column empty when never set, the
// history "[]".
struct GstDocument {
    int64_t id = 0, company_id = 0, bill_id = 0;
    std::string bill_kind;
    // E-invoice half. irn_status: "", "active" or "cancelled"; irn_source:
    // "gsp" or "import".
    std::string irn, ack_no, ack_date, signed_qr, signed_invoice, irn_status, irn_source, irn_generated_at,
        irn_cancelled_at, irn_cancel_reason;
    // E-way-bill half. ewb_status: "", "active" or "cancelled"; ewb_source:
    // "gsp" or "manual"; ewb_valid_till empty while only Part A exists.
    std::string ewb_no, ewb_date, ewb_valid_till, ewb_vehicle, ewb_status, ewb_source, ewb_generated_at,
        ewb_cancelled_at, ewb_cancel_reason;
    // JSON list of vehicle changes, oldest first: {at, vehicle, from}.
    std::string ewb_history = "[]";
};

// The columns `save` may set, in the table's order.
const std::vector<std::string_view>& document_columns();

// The bill's row, or nothing. Throws std::invalid_argument for a kind that is
// not "invoice" or "sales_bill".
std::optional<GstDocument> record(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

// Column name and new value.
using DocumentValues = std::vector<std::pair<std::string, Value>>;

// Makes the bill's row when it has none (every other column at its default),
// then sets exactly the named columns in one update; a null value is stored as
// empty text (the columns are never null). Throws std::invalid_argument for an
// unknown kind or a column not in document_columns(), std::logic_error outside
// a Transaction, DbError for an engine failure.
void save(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id, const DocumentValues& values);

// The e-way bill's status: "" (no row or no number), "Cancelled", "Part A
// only" (no validity end yet), "Expired" (validity end before now) or
// "Active". The screens count "Active" and "Part A only" as active.
std::string ewb_status(const GstDocument* row);

}  // namespace vl::gst
