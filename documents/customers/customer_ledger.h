// The customer ledger: a customer's invoices and sales bills with what was
// received and what is due, the payments recorded against them, payment
// reminders for one bill, and the company's due reminders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/db/db.h"

namespace vl::web {
class App;
}

namespace vl::customer_ledger {

// Adds the ledger, payment and reminder routes and the menu link.
void register_customer_ledger_routes(web::App& app);

struct ReminderRun {
    int sent = 0;
    std::vector<std::string> problems;  // "{invoice_no}: {reason}", in invoice order
};
// `send_due_reminders`: e-mails the due reminders of the company (nothing when
// its reminders are switched off): one per invoice in state unpaid or partly
// paid with a customer, at most once in 30 days unless `force`. Each e-mail is
// one call to the relay, one after the other, outside any write; the dates of
// the reminders that went out are written together at the end in one
// transaction. Thread-safe in the sense of the Db.
ReminderRun send_due_reminders(Db& db, const Row& company, bool force);

}  // namespace vl::customer_ledger
