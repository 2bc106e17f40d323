/*
 * Turns statement lines into stored batch lines with a suggested entry each, and later posts one
 * of them as a voucher or an export realisation. create_batch drops lines already known by their
 * duplicate key, lets suggest propose an entry for the others and stores both. At posting,
 * leave_out_posted and leave_out_booked set lines aside, post_line writes the entry and learn
 * remembers the choice; take_back_set_aside reopens lines after an undo. The Books are shared
 * state: suggestions, booked matches and posted amounts use them up, so lines must run in order on
 * the same Books. Nothing here commits, so the caller owns the transaction.
 */
#include "accounting/bank/batches/batches.h"

#include <algorithm>
#include <map>

#include "accounting/bank/suggest/export_side.h"
#include "accounting/bank/suggest/words.h"
#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"
#include "core/money/decimal.h"

namespace vl::accounting::bank {

namespace {

// Keeps a NULL column apart from a stored 0, so that a line with no ledger or voucher does not
// seem to point at id 0.
std::optional<int64_t> opt_int(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_int();
}

// The tables hold rupees while the code counts in whole paise: 12345 paise are written as 123.45,
// and batch_line turns them back with accounting::paise.
double rupees_of(Paise p) { return double(p) / 100; }

// A suggested or stored entry made a skipped duplicate (or a line the books
// hold already: status booked), with its sentence.
template <class Entry>
void as_duplicate(Entry& e, std::string reason, const char* status = "duplicate") {
    // Works on a LineSuggestion and on a BatchLine alike, so it touches only the fields both have.
    // Target, ledger and foreign amount are cleared so that nothing of the earlier choice can be
    // posted. The tick belongs to BatchLine alone, and callers holding one must clear it
    // themselves.
    e.action = "skip";
    e.target.clear();
    e.ledger_id.reset();
    e.fc_amount.reset();
    e.status = status;
    e.confidence = "green";
    e.reason = std::move(reason);
}

// A pending suggestion of a line read by text recognition says so.
void scan_note(LineSuggestion& s, const std::string& scan) {
    // Only pending suggestions are changed. A duplicate must keep its sentence letter for letter,
    // because take_back_set_aside compares it with kImportedBefore and kPostedElsewhere.
    if (scan.empty() || s.status != "pending") return;
    if (scan == "low") {
        s.confidence = "red";
        s.reason = "Read from a scan: the date or an amount may be wrong. Please check it against your "
                   "statement. " + s.reason;
    } else if (scan == "check") {
        // Confidence is only ever lowered here: green becomes orange, while orange and red stay as
        // they are.
        if (s.confidence == "green") s.confidence = "orange";
        s.reason = "Read from a scan: please check. " + s.reason;
    }
    // With an empty reason the notes above would end in a space.
    s.reason = std::string(text::trim(s.reason));
}

// Whether a new suggestion is ticked for posting before the person looks.
bool ticked(const Books& books, const LineSuggestion& s, const StatementLine& line) {
    // A low scan stays unticked even when its suggestion is pending and names a party, since its
    // date or amount may be misread.
    return !(s.status == "duplicate" || s.status == "booked" || s.action == "skip" || line.scan == "low") &&
           names_party(books, s.action, s.target, line);
}

}  // namespace

StatementLine BatchLine::statement_line() const {
    // The scan flag is not carried over; a caller that needs it, as take_back_set_aside does, sets
    // it on the result.
    StatementLine l;
    l.date = txn_date;
    l.description = description;
    l.reference = reference;
    l.debit = debit;
    l.credit = credit;
    l.balance = balance;
    return l;
}

BatchLine batch_line(const Row& r) {
    BatchLine l;
    l.id = r.i("id");
    l.batch_id = r.i("batch_id");
    l.line_no = r.i("line_no");
    l.txn_date = r.s("txn_date");
    l.description = r.s("description");
    l.reference = r.s("reference");
    // Rounding to paise on reading makes later comparisons and keys work on whole numbers instead
    // of doubles.
    l.debit = accounting::paise(r.d("debit"));
    l.credit = accounting::paise(r.d("credit"));
    // A statement without a balance column leaves this empty, which is not the same as a balance
    // of zero.
    if (!r["balance"].is_null()) l.balance = accounting::paise(r.d("balance"));
    l.action = r.s("action");
    l.target = r.s("target");
    l.ledger_id = opt_int(r["ledger_id"]);
    if (!r["fc_amount"].is_null()) l.fc_amount = accounting::paise(r.d("fc_amount"));
    l.confidence = r.s("confidence");
    l.reason = r.s("reason");
    l.status = r.s("status");
    l.include_it = r.i("include_it") != 0;
    l.voucher_id = opt_int(r["voucher_id"]);
    l.realization_id = opt_int(r["realization_id"]);
    l.learn_key = r.s("learn_key");
    l.message = r.s("message");
    l.scan_flag = r.s("scan_flag");
    return l;
}

std::vector<BatchLine> batch_lines(Db& db, int64_t batch_id) {
    std::vector<BatchLine> out;
    // The id settles the order of equal line numbers, so that lines meet the Books and the
    // duplicate counts in the same order each time.
    for (const auto& r : db.query("SELECT * FROM bimp_lines WHERE batch_id = ? ORDER BY line_no, id", {batch_id}))
        out.push_back(batch_line(r));
    return out;
}

void store_line(Db& db, const BatchLine& l) {
    // Batch, line number, reference and balance are not written, so changes to them in memory are
    // lost. The message is cut to 300 characters; an empty ledger, foreign amount or id is stored
    // as NULL.
    db.execute(
        "UPDATE bimp_lines SET txn_date = ?, description = ?, debit = ?, credit = ?, action = ?, target = ?, "
        "ledger_id = ?, fc_amount = ?, confidence = ?, reason = ?, status = ?, include_it = ?, voucher_id = ?, "
        "realization_id = ?, learn_key = ?, message = ?, scan_flag = ? WHERE id = ?",
        {l.txn_date, l.description, rupees_of(l.debit), rupees_of(l.credit), l.action, l.target,
         Value(l.ledger_id), l.fc_amount ? Value(rupees_of(*l.fc_amount)) : Value(), l.confidence, l.reason,
         l.status, int64_t(l.include_it ? 1 : 0), Value(l.voucher_id), Value(l.realization_id), l.learn_key,
         std::string(text::cut_chars(l.message, 300)), l.scan_flag, l.id});
}

DuplicateKey duplicate_key(const std::string& date, Paise debit, Paise credit, std::string_view reference,
                           std::string_view description) {
    // The description counts only when there is no reference. Stored and new lines both get their
    // keys here, so a change of the rule applies to both sides at once: references "AB12" and
    // "ab12" on the same day with the same amounts give one key.
    std::string_view text = reference.empty() ? description : reference;
    return {date, debit, credit, text::casefold(text::cut_chars(text, 40))};
}

namespace {

DuplicateKey key_of(const Row& r) {
    // The column names are those of bimp_lines and bank_lines alike, which lets one function serve
    // both queries of duplicate_keys.
    return duplicate_key(r.s("txn_date"), accounting::paise(r.d("debit")), accounting::paise(r.d("credit")),
                         r.s("reference"), r.s("description"));
}

// The posted lines of the posted batches of a bank ledger, but those of `except_batch`.
std::vector<Row> posted_lines(Db& db, int64_t company_id, int64_t ledger_id, int64_t except_batch) {
    // Batch and line must both be posted: an undone batch no longer holds anything back, nor does
    // a line that was skipped in a posted batch. Callers pass 0 as `except_batch` to leave out no
    // batch.
    return db.query(
        "SELECT l.txn_date, l.debit, l.credit, l.reference, l.description FROM bimp_lines l "
        "JOIN bimp_batches b ON b.id = l.batch_id WHERE b.company_id = ? AND b.ledger_id = ? "
        "AND b.status = 'posted' AND l.status = 'posted' AND b.id <> ?",
        {company_id, ledger_id, except_batch});
}

}  // namespace

std::set<DuplicateKey> duplicate_keys(Db& db, int64_t company_id, int64_t ledger_id) {
    // A set answers only whether a key is stored. Where the number of equal lines matters, the
    // functions below count posted_lines instead.
    std::set<DuplicateKey> keys;
    for (const auto& r : db.query(
             "SELECT l.txn_date, l.debit, l.credit, l.reference, l.description FROM bank_lines l "
             "JOIN bank_statements s ON s.id = l.statement_id WHERE s.company_id = ? AND s.ledger_id = ?",
             {company_id, ledger_id}))
        keys.insert(key_of(r));
    for (const auto& r : posted_lines(db, company_id, ledger_id, 0)) keys.insert(key_of(r));
    return keys;
}

std::vector<BatchLine*> leave_out_posted(Db& db, int64_t company_id, int64_t ledger_id, int64_t batch_id,
                                         std::vector<BatchLine>& lines) {
    // Counts the posted lines by key, so that each can hold back one line and no more.
    std::map<DuplicateKey, int> posted;
    for (const auto& r : posted_lines(db, company_id, ledger_id, batch_id)) ++posted[key_of(r)];
    std::vector<BatchLine*> out;
    if (posted.empty()) return out;
    for (auto& l : lines) {
        // Only lines that would be posted now may use up a count; a skipped or unticked line must
        // not take the place of one that is still to post.
        if (l.status != "pending" || !l.include_it || l.action == "skip") continue;
        auto it = posted.find(duplicate_key(l.txn_date, l.debit, l.credit, l.reference, l.description));
        // A count used up stays in the map as 0, so finding the key is not enough.
        if (it == posted.end() || it->second == 0) continue;
        // Each posted line stands for one line here: two equal lines of a
        // statement, one of them posted before, leave the other to post.
        --it->second;
        // This exact sentence is how take_back_set_aside later recognises the line.
        as_duplicate(l, kPostedElsewhere);
        l.include_it = false;
        l.message.clear();
        store_line(db, l);
        // The answer points into the caller's vector, which must not grow or shrink while the
        // pointers are in use.
        out.push_back(&l);
    }
    return out;
}

std::vector<BatchLine*> leave_out_booked(Db& db, Books& books, std::vector<BatchLine>& lines) {
    // The answers are ignored here; the calls only use up entries. Say the books hold one receipt
    // of 500 and the statement two such lines, one of them found booked at reading: without this
    // pass the pending one could take that same receipt and be left out wrongly.
    for (const auto& l : lines)
        if (l.status == "booked") take_booked(books, l.statement_line());
    std::vector<BatchLine*> out;
    for (auto& l : lines) {
        if (l.status != "pending" || !l.include_it || l.action == "skip") continue;
        // An empty answer means the books hold no entry for this money, and the line stays to be
        // posted.
        auto reason = take_booked(books, l.statement_line());
        if (!reason) continue;
        as_duplicate(l, std::move(*reason), "booked");
        l.include_it = false;
        l.message.clear();
        store_line(db, l);
        out.push_back(&l);
    }
    return out;
}

int take_back_set_aside(Db& db, Books& books) {
    // Both readings stay right through the loops below: they look at posted batches and
    // reconciliation statements, while only lines of batches in review are rewritten.
    const auto known = duplicate_keys(db, books.company_id, books.bank_ledger);
    std::map<DuplicateKey, int> posted;
    for (const auto& r : posted_lines(db, books.company_id, books.bank_ledger, 0)) ++posted[key_of(r)];
    int taken_back = 0;
    for (const auto& b : db.query("SELECT id FROM bimp_batches WHERE company_id = ? AND ledger_id = ? AND "
                                  "status = 'review' ORDER BY id",
                                  {books.company_id, books.bank_ledger})) {
        // Each posted line still holds back one line of this batch, as at posting.
        auto left = posted;
        // The counts start afresh for each batch but are shared by its lines, in line order.
        for (auto& l : batch_lines(db, b.i("id"))) {
            if (l.status != "duplicate") continue;
            const DuplicateKey key = duplicate_key(l.txn_date, l.debit, l.credit, l.reference, l.description);
            // With one equal line still posted elsewhere and two lines set aside here, the first
            // finds a count of 1, lowers it to 0 and stays out; the second finds 0 and goes on to
            // be suggested again.
            if (l.reason == kPostedElsewhere) {
                auto it = left.find(key);
                if (it != left.end() && it->second > 0) {
                    --it->second;
                    continue;
                }
            } else if (l.reason != kImportedBefore || known.count(key)) {
                // Stays set aside: either its key is still stored, or it was skipped for another
                // reason, such as a reference repeated within its own file, which an undo
                // elsewhere does not change.
                continue;
            }
            StatementLine line = l.statement_line();
            // Restores the flag before suggesting, so that scan_note and ticked treat the line as
            // they did when the file was read.
            if (l.scan_flag == "low" || l.scan_flag == "check") line.scan = l.scan_flag;
            // Each suggestion takes from the Books, so what an earlier line or batch took is gone
            // for those after it.
            LineSuggestion s = suggest(books, line);
            scan_note(s, line.scan);
            l.action = s.action;
            l.target = s.target;
            l.ledger_id = s.ledger_id;
            l.fc_amount = s.fc_amount;
            l.confidence = s.confidence;
            l.reason = s.reason;
            // The new status is whatever suggest answers; a line now found booked is stored as
            // such and still counted as taken back.
            l.status = s.status;
            l.learn_key = s.learn_key;
            l.include_it = ticked(books, s, line);
            l.message.clear();
            store_line(db, l);
            ++taken_back;
        }
    }
    return taken_back;
}

int64_t create_batch(Db& db, Books& books, std::string_view filename, const std::vector<StatementLine>& lines,
                     std::string_view bank_name, std::optional<int64_t> user_id) {
    // Covers only what was stored before this file; repeats inside the file are left to `in_file`.
    const auto known = duplicate_keys(db, books.company_id, books.bank_ledger);
    db.execute(
        "INSERT INTO bimp_batches (company_id, ledger_id, filename, bank_name, created_at, created_by, status) "
        "VALUES (?, ?, ?, ?, ?, ?, 'review')",
        {books.company_id, books.bank_ledger, std::string(text::cut_chars(filename, 200)), std::string(bank_name),
         accounting::local_now(), user_id});
    const int64_t batch = db.last_insert_id();
    std::set<DuplicateKey> in_file;
    int64_t n = 0;
    for (const auto& line : lines) {
        ++n;
        const DuplicateKey key = duplicate_key(line.date, line.debit, line.credit, line.reference, line.description);
        LineSuggestion s;
        // A known line never reaches suggest, so it takes no bill or entry from the Books that a
        // new line may need.
        if (known.count(key)) {
            as_duplicate(s, kImportedBefore);
        } else {
            s = suggest(books, line);
            // A repeat counts only with a reference. Two withdrawals of 500 on one day with the
            // same description and no reference may both be real, so both stay.
            if (!line.reference.empty() && in_file.count(key))
                as_duplicate(s, "The same reference appears twice in this file: skipped.");
            in_file.insert(key);
        }
        // Must follow the duplicate checks, which replace the reason, and come before the tick and
        // the insert.
        scan_note(s, line.scan);
        const bool tick = ticked(books, s, line);
        db.execute(
            "INSERT INTO bimp_lines (batch_id, line_no, txn_date, description, reference, debit, credit, balance, "
            "action, target, ledger_id, fc_amount, confidence, reason, status, include_it, learn_key, scan_flag) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {batch, n, line.date, line.description, line.reference, rupees_of(line.debit), rupees_of(line.credit),
             line.balance ? Value(rupees_of(*line.balance)) : Value(), s.action, s.target, Value(s.ledger_id),
             s.fc_amount ? Value(rupees_of(*s.fc_amount)) : Value(), s.confidence, s.reason, s.status,
             int64_t(tick ? 1 : 0), s.learn_key, line.scan});
    }
    return batch;
}

std::string payment_mode(std::string_view description) {
    const std::string up = text::ascii_upper(description);
    // The text is upper-cased once, so the words below must be written in capitals to be found.
    auto has = [&](const char* w) { return up.find(w) != std::string::npos; };
    // The first word found wins, so the order matters: a description with both CHQ and NEFT gives
    // NEFT.
    if (has("NEFT")) return "NEFT";
    if (has("RTGS")) return "RTGS";
    if (has("UPI")) return "UPI";
    if (has("CHQ") || has("CHEQUE")) return "Cheque";
    // IMPS has no mode of its own here and is answered as NEFT, after the other words had their
    // turn.
    if (has("IMPS")) return "NEFT";
    return {};
}

Posted post_line(Db& db, Books& books, VoucherWriter& writer, BatchLine& line, std::optional<int64_t> user_id,
                 ExportRealisations* realisations) {
    // The statement's credit is money into the bank, which the voucher books as a debit of the
    // bank ledger; the sides are therefore turned round below.
    const bool money_in = line.money_in();
    const Paise amount = line.amount();
    const double rupees = rupees_of(amount);
    BankVoucher v;
    v.date = line.txn_date;
    v.narration = std::string(text::cut_chars(line.description, 200));
    v.reference = std::string(text::cut_chars(line.reference, 60));
    v.mode = payment_mode(line.description);
    v.user_id = user_id;
    const int64_t bank = books.bank_ledger;
    // Every wrong choice is refused before anything is written, by the same
    // checks that keep a suggestion from being sure of it.
    if (auto sentence = refusal(books, line.action, line.target, line.ledger_id, line.fc_amount, line.statement_line()))
        throw ImportProblem(*sentence);

    if (line.action == "receipt" || line.action == "payment") {
        int64_t party = 0;
        std::vector<std::pair<Paise, std::pair<std::string, std::string>>> parts;  // amount, (type, reference)
        // A "party:" target names only who paid or was paid, so the whole amount goes on account
        // without a bill.
        if (line.target.rfind("party:", 0) == 0) {
            const LedgerInfo* l = books.party_ledger(line.target.substr(6));
            if (!l) throw ImportProblem("Please choose the bill this money belongs to.");
            party = l->id;
            parts.push_back({amount, {"On Account", ""}});
        } else {
            OpenBill* bill = books.bill(line.target);
            if (!bill || !bill->ledger) throw ImportProblem("Please choose the bill this money belongs to.");
            party = *bill->ledger;
            // At most what the bill still owes against it; the rest stays the
            // party's money on account.
            const Paise against = std::min(amount, std::max<Paise>(bill->balance, 0));
            // A bill owing 80000 paise that meets a receipt of 100000 gets 80000 against it and
            // 20000 on account. A bill with nothing left, or less, gets no part, and the whole
            // amount goes on account.
            if (against > 0) parts.push_back({against, {"Agst Ref", bill->number}});
            if (amount - against > 0) parts.push_back({amount - against, {"On Account", ""}});
            // The Books keep the lowered balance, so a second line for the same bill in this
            // posting sees only what is left.
            bill->balance -= against;
        }
        v.vtype = money_in ? "receipt" : "payment";
        // The bank takes the whole amount and the parts add up to the same, so both sides agree.
        // Debits come first: the bank leads a receipt and closes a payment.
        if (money_in) v.lines.push_back(debit_line(bank, rupees));
        for (const auto& [part, alloc] : parts) {
            VoucherLine pl;
            pl.ledger = party;
            (money_in ? pl.credit : pl.debit) = rupees_of(part);
            pl.bill = true;
            pl.bill_type = alloc.first;
            pl.bill_ref = alloc.second;
            v.lines.push_back(pl);
        }
        if (!money_in) v.lines.push_back(credit_line(bank, rupees));
        return {"voucher", writer.save(v)};
    }

    if (line.action == "ledger") {
        std::optional<int64_t> ledger = line.ledger_id;
        // A ledger already chosen wins. Otherwise a "kind:" target makes its ledger now, but only
        // for a kind that ledger_kind knows.
        if (!ledger && line.target.rfind("kind:", 0) == 0 && ledger_kind(line.target.substr(5)))
            ledger = books.make_ledger(line.target.substr(5));
        // The bank itself is no other side of its own money.
        if (!ledger || *ledger == bank) throw ImportProblem("Please choose the ledger for this line.");
        // Written back so that storing the line and learn see the ledger that was really used.
        line.ledger_id = ledger;
        // When the other side is also a cash or bank ledger, the money only moves between own
        // accounts, which makes it a contra in both directions.
        v.vtype = books.cash_bank.count(*ledger) ? "contra" : (money_in ? "receipt" : "payment");
        if (money_in)
            v.lines = {debit_line(bank, rupees), credit_line(*ledger, rupees)};
        else
            v.lines = {debit_line(*ledger, rupees), credit_line(bank, rupees)};
        return {"voucher", writer.save(v)};
    }

    if (line.action == "fx") {
        ForeignBill* f = books.foreign_bill(line.target);
        if (!f) throw ImportProblem("Please choose the export invoice for this remittance.");
        const int64_t fc = line.fc_amount.value_or(0);
        RealisationInput in;
        in.invoice_id = f->id;
        in.realized_on = line.txn_date;
        in.amount_fc = fc;
        // Both amounts are in hundredths, so their quotient is already rupees per unit: 8345000
        // paise for 100000 hundredths gives 83.45. Decimal keeps the division exact enough to
        // round to six places before it becomes a double.
        in.exchange_rate = (Decimal(static_cast<long long>(amount)) / Decimal(static_cast<long long>(fc)))
                               .round(6, Rounding::half_even)
                               .to_double();
        in.bank_ledger_id = bank;
        in.bank_name = books.bank_name;
        in.notes = "From the bank statement: " + v.narration;
        in.bank_ref = line.reference;
        in.user_id = user_id;
        const int64_t id = record_realisation(realisations, db, books.company_id, in);
        // Lowered after the realisation is recorded, so that a later remittance for this invoice
        // meets only what is still open.
        f->pending -= fc;
        return {"realization", id};
    }

    // Skipped lines end here too, so callers must leave them out before calling.
    throw ImportProblem("Please choose what to do with this line (or skip it).");
}

void learn(Db& db, const Books& books, int64_t company_id, const BatchLine& line) {
    // The key stored with the suggestion comes first; one is worked out from the description only
    // when the line has none.
    std::string key = line.learn_key.empty() ? learn_pattern(line.description) : line.learn_key;
    if (key.empty() || line.action == "skip") return;
    std::optional<int64_t> party_ledger;
    std::string party_name;
    if ((line.action == "receipt" || line.action == "payment") && !line.target.empty()) {
        if (line.target.rfind("party:", 0) == 0) {
            try {
                // A target without a number makes stoll throw; the choice is then still learned,
                // only without its party.
                party_ledger = std::stoll(line.target.substr(6));
            } catch (const std::exception&) {
            }
            if (party_ledger)
                if (const LedgerInfo* l = books.ledger(*party_ledger)) party_name = l->name;
        } else {
            // The party of the bill is remembered, not the bill itself. Both lists are searched
            // because the target may be a sale or a purchase.
            for (const auto* list : {&books.bills, &books.purchases})
                for (const auto& b : *list)
                    if (b.target() == line.target) {
                        party_ledger = b.ledger;
                        party_name = b.party;
                    }
        }
    } else if (line.action == "fx") {
        // Only the party's name is kept for a remittance; the party ledger stays NULL.
        for (const auto& f : books.foreign)
            if ("invoice:" + std::to_string(f.id) == line.target) party_name = f.party;
    }
    // One row per company and pattern: the latest choice replaces the earlier one, while `times`
    // counts them all. A pattern learned three times as a receipt and then once as a ledger ends
    // as a ledger with `times` 4.
    db.execute(
        "INSERT INTO bimp_learned (company_id, pattern, action, ledger_id, party_ledger_id, party_name, times, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?) ON CONFLICT(company_id, pattern) DO UPDATE SET "
        "action = excluded.action, ledger_id = excluded.ledger_id, party_ledger_id = excluded.party_ledger_id, "
        "party_name = excluded.party_name, updated_at = excluded.updated_at, times = times + 1",
        {company_id, key, line.action, Value(line.ledger_id), Value(party_ledger), party_name,
         accounting::local_now()});
}

}  // namespace vl::accounting::bank
