// The pages of sales bills and older purchase bills besides the form: the
// list of one kind filtered on the worked-out payment state, one bill with
// its rows, taxes and totals, its PDF, cancel and restore, and delete.
//
// Routes (a signed-in user with an open company; <kind> is "sales" or
// "purchase", anything else 404; purchase bills only for the owner and
// accountants, 403 for staff; another company's bill 404):
//   GET   /bills/<kind>                        bills             the list; ?status=unpaid|partial|paid|cancelled
//   GET   /bills/<kind>/<int:bid>              bill_view         one bill
//   POST  /bills/<kind>/<int:bid>/status       bill_status       status=cancelled|unpaid (else 400); a sales
//                                                                bill only by its creator when staff (403)
//   POST  /bills/<kind>/<int:bid>/delete       bill_delete       the company's admin only
//   GET   /bills/<kind>/<int:bill_id>/open-pdf old_bill_open_pdf a sales bill through the PDF answer; a
//                                                                purchase bill stored, answered {"path": ...}
//
// The signing of PDFs finds the bill behind a PDF request by the endpoint
// name old_bill_open_pdf and its arguments `kind` and `bill_id`: keep them.
//
// Tables written: sales_bills, purchase_bills (status, delete) and
// stock_movements, through the store and documents/stock.
#pragma once


namespace vl::web {
class App;
}

namespace vl::sales_bills {

void register_bill_pages(web::App& app);

inline constexpr const char* kDeleted = "Deleted.";

}  // namespace vl::sales_bills
