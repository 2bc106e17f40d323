// The kept export state of each invoice of a company (`export_states`), so
// the home page's live cards and the dashboard count and list the export
// dues and the missing shipping papers from a few rows instead of working
// out every export invoice of the year on each request.
//
// A kept row holds what export tracking works out of an invoice that does
// not depend on the day: whether it is followed (not cancelled, an export
// invoice), its total, what was realised and what is pending, its shipping
// bill, its deadline under the company's realisation period and the papers
// ticked. The day's part (days to the deadline, overdue or soon) is counted
// by the database at each read.
//
// The rows are dropped by triggers inside every write that may change them,
// and the company marked as having rows to work out (see
// add_export_states); `refresh` works out the invoices of a marked company
// that have no row with the code export tracking decides with (handed in as
// `WorkOut`, exports/tracking), keeps them and clears the mark. So a kept
// row is always the one a fresh working-out gives, and a read with nothing
// changed since the last one looks at no invoice. Writes only the kept
// tables; reads only them and invoices.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/money/paise.h"

namespace vl::export_states {

struct Kept {
    int64_t invoice_id = 0;
    // Not cancelled and an export invoice; the other fields are empty when not.
    bool followed = false;
    Value sort_date;  // the invoice date as stored: the tracking list's order
    std::string number, date, customer, currency;
    Money total, realized, pending;  // as the tracking row rounds them
    std::optional<double> rate;
    std::string sb_no, sb_date, port;
    int brc = 0;  // realisation rows
    // The deadline (ISO) and its day number (days since 1970-01-01); none
    // when the invoice has no readable date, its deadline then counted from
    // the day of the read.
    std::string deadline;
    std::optional<int64_t> deadline_day;
    bool settled = false;   // nothing left to realise
    bool received = false;  // something was received
    int papers_done = 0;    // shipping papers ticked
};

// Works out the kept rows of the given invoices of the company, one for each
// (followed or not), inside the caller's write transaction.
using WorkOut = std::function<std::vector<Kept>(Db& db, const std::vector<int64_t>& invoice_ids)>;

// True when every invoice of the company has its kept row (in the caller's
// snapshot, when it reads inside one): the company is not marked.
bool complete(Db& db, int64_t company_id);

// Works out and keeps the rows of the company's invoices that have none.
// True when every invoice has its kept row afterwards; false when they could
// not be written (a read-only connection, a read inside a transaction, the
// write lock busy past its wait): the caller then works the states out
// itself. Throws what `work_out` throws.
bool refresh(Db& db, int64_t company_id, const WorkOut& work_out);

// A followed invoice still to be realised, with the days to its deadline
// counted from the read's day (negative once past).
struct Due {
    Kept kept;
    int64_t days = 0;
};

// The followed invoices still to be realised whose deadline is at most
// `reach` days after `today` (day numbers); `from_today` is the deadline day
// of an invoice whose deadline runs from the read's day. Most urgent first,
// equal days in the tracking list's order (newest invoice date, then
// highest id, first).
std::vector<Due> due(Db& db, int64_t company_id, int64_t today, int64_t from_today, int reach);

// A followed invoice with shipping papers missing.
struct Papers {
    int64_t invoice_id = 0;
    std::string number, customer;
    int done = 0;
};
// The followed invoices with fewer than `of` papers ticked, in the tracking
// list's order; the first `limit` of them when given.
std::vector<Papers> missing_papers(Db& db, int64_t company_id, int of, std::optional<int> limit = std::nullopt);
// How many invoices missing_papers lists.
int64_t missing_papers_count(Db& db, int64_t company_id, int of);

}  // namespace vl::export_states
