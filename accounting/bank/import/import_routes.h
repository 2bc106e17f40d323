// The bank statement import's one registration function (slot 33, the last,
// of the application's registration list).
//
// Routes (owner and accountants), all under /bank/statement-import: the home
// page (bank account and file), the upload, the password page of a locked
// PDF, the column choice of a layout not recognised, the review of a batch
// with its corrections, saving the choices, posting all chosen lines in one
// step, undoing a posted import, discarding one not posted, and forgetting
// what was learned. Menu: Accounts.
#pragma once

namespace vl::web {
class App;
}

namespace vl::accounting::bank {

void register_bank_import(web::App& app);

}  // namespace vl::accounting::bank
