// Realisations: foreign money received against an export invoice, one row
// of export_realizations each, and the form fields of the tracking pages.
//
// Tables written: export_realizations (insert, delete), invoices (a missing
// booked rate filled, through document_reads.h), acc_state (the books marked
// for rebuilding in the same transaction, so the receipt voucher with the
// exchange gain or loss follows the row into the books). Read: acc_ledgers
// and acc_groups (receiving ledgers).
//
// add_realization takes the write lock before it reads what is pending, so
// two realisations sent at once can never together pass it: the second
// waits, then sees the first. Functions that write open their own
// transaction and commit it; read functions need none. Thread-safe per
// connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "exports/tracking/tracking.h"

namespace vl::exports {

// --- form text

// Runs of blanks made one space, trimmed, cut to `max_chars` characters.
std::string collapsed(std::string_view text, size_t max_chars);
// A typed number with its commas removed and its ends trimmed; nothing when
// empty or not a finite number ("1,250.50" -> 1250.5; "abc", "inf" -> none).
std::optional<double> typed_number(std::string_view text);

// --- the realisation form

struct RealizationForm {
    std::string realized_on;    // ISO
    double amount_fc = 0;       // two places
    double exchange_rate = 0;   // six places
    std::string invoice_rate;   // as typed: used only when the invoice has no rate
    std::optional<int64_t> bank_ledger_id;
    std::string brc_no, brc_date, notes, bank_ref;
};
// Reads the posted fields. Throws FieldError (naming the field) "Enter the
// date, the amount received and the exchange rate." for a missing or
// unreadable date, amount or rate, "Choose a valid BRC date." for an
// unreadable BRC date.
RealizationForm read_realization_form(const std::map<std::string, std::string>& fields);

struct SavedRealization {
    int64_t id = 0;
    double gain = 0;  // amount x (rate - booked rate), two places; 0 while the invoice has no rate
};
// Checks and stores one realisation of an export invoice of the company in
// one immediate transaction, with the books marked for rebuilding. Throws
// FieldError with the first failing check and the field it is about (amount
// or rate not above zero, more than is pending, dated before the invoice);
// HttpError 404 when the invoice is not followed (another company's,
// cancelled, not export).
SavedRealization add_realization(Db& db, const Row& company, int64_t invoice_id, const RealizationForm& form,
                                 std::optional<int64_t> user_id, std::optional<Date> today = std::nullopt);

// Removes the realisation `rid` of that invoice of that company, with the
// books marked for rebuilding; answers whether one was removed.
bool delete_realization(Db& db, int64_t company_id, int64_t invoice_id, int64_t rid);

// The invoice's realisations by date, then id.
std::vector<Row> realizations_of(Db& db, int64_t company_id, int64_t invoice_id);

// The company's cash and bank ledgers (id, name) by name, letter case ignored.
std::vector<Row> receiving_ledgers(Db& db, int64_t company_id);

}  // namespace vl::exports
