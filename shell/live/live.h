// The home page's live cards and today's timeline: one JSON answer that the
// page's script asks for again and again (GET /home/live, `home_live`).
//
// Staff members get today's invoices and sales bills only; owners and
// accountants the money figures (rupees from the books as they stand, never
// rebuilt first), the alerts and a one-line summary. A figure or list that
// cannot be worked out is left out; only a failure of the whole answer
// gives the error.
//
// Reads invoices, sales_bills, customer_payments, customers, the books (in
// one pass, book_figures.h), the count of overdue bills, the GST reminders,
// the export dues (when export tracking offers them) and the backup status.
// Writes nothing. Thread-safe in the Db's sense.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/web/app.h"

namespace vl::live {

// A short rupee text: "₹3.4Cr" from a crore up, "₹1.2L" from a lakh up,
// else whole rupees grouped by threes ("₹45,300", "₹-45,300"); the shown
// digit rounded from the exact binary value, a tie to the even digit.
std::string money_short(std::optional<double> value);

// The 12 months that end with the month of `today`, oldest first: each from
// its first day to its last day or `today`, whichever is earlier (ISO dates).
std::vector<std::pair<std::string, std::string>> months(std::chrono::year_month_day today);

// The state word of a return due in `days` days: "overdue by N day(s)",
// "due today" or "due in N day(s)".
std::string due_words(int days);

// The live answer for the open company of the request; `owner` is the
// person's owner-level access. Throws for a failure no step catches.
web::Json live(web::Request& req, Db& db, const Row& company, bool owner);

// GET /home/live: the answer, or 500 {"error": "The live numbers could not
// be read."} with the failure logged.
web::Response home_live(web::Request& req);

}  // namespace vl::live
