// The bank reconciliation's one registration function (slot 7 of the
// application's list).
//
// Routes (owner and accountants; deleting a statement the company's admin):
// /bank (the statements and the import form), POST /bank/import, the password
// page of a locked PDF, /bank/<sid> (one statement against the Bank Book),
// its automatic and hand matching, booking a line only the bank knows of,
// removing a match and deleting the statement. Menu: Accounts.
#pragma once

namespace vl::web {
class App;
}

namespace vl::accounting::bank {

void register_bank_routes(web::App& app);

}  // namespace vl::accounting::bank
