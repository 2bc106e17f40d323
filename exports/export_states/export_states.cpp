/*
 * Keeps worked-out export states as rows of export_states and answers the due and missing-paper
 * questions from those rows with plain queries. A company's row in export_states_stale means some
 * invoices may lack a kept row; complete tests for that mark. refresh finds the invoices without a
 * row, has the caller's function work them out, stores the results and lifts the mark, all in one
 * transaction. The reads at the end do not look at the mark themselves, so a caller needs a true
 * result from complete or refresh before relying on their lists being whole.
 */
#include "exports/export_states/export_states.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/money/rounding.h"
#include "records/invoices/invoice_store.h"

namespace vl::export_states {

namespace {

// Shared by the insert in keep and the select in due. The order must match the values bound in
// keep, which puts company_id in front: 20 names here, 21 placeholders there.
const char* const kColumns =
    "invoice_id, followed, sort_date, number, date, customer, currency, total, realized, pending, rate, sb_no, "
    "sb_date, port, brc, deadline, deadline_day, settled, received, papers_done";

// Runs inside refresh's transaction. A missing rate or deadline_day is bound as an empty Value, so
// it stays distinct from a real 0 when kept_of reads it back.
void keep(Db& db, int64_t company_id, const Kept& k) {
    db.execute(std::string("INSERT OR REPLACE INTO export_states (company_id, ") + kColumns +
                   ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {company_id, k.invoice_id, int64_t(k.followed), k.sort_date, k.number, k.date, k.customer, k.currency,
                k.total.to_double(), k.realized.to_double(), k.pending.to_double(), k.rate ? Value(*k.rate) : Value(),
                k.sb_no, k.sb_date, k.port, int64_t(k.brc), k.deadline, k.deadline_day ? Value(*k.deadline_day) : Value(), int64_t(k.settled),
                int64_t(k.received), int64_t(k.papers_done)});
}

// The inverse of keep, reading by column name. The amounts were stored as doubles, so they pass
// through rounding::binary to become Money again.
Kept kept_of(const Row& r) {
    Kept k;
    k.invoice_id = r.i("invoice_id");
    k.followed = r.i("followed") != 0;
    k.sort_date = r["sort_date"];
    k.number = r.s("number");
    k.date = r.s("date");
    k.customer = r.s("customer");
    k.currency = r.s("currency");
    k.total = rounding::binary(r.d("total"));
    k.realized = rounding::binary(r.d("realized"));
    k.pending = rounding::binary(r.d("pending"));
    if (!r["rate"].is_null()) k.rate = r.d("rate");
    k.sb_no = r.s("sb_no");
    k.sb_date = r.s("sb_date");
    k.port = r.s("port");
    k.brc = int(r.i("brc"));
    k.deadline = r.s("deadline");
    if (!r["deadline_day"].is_null()) k.deadline_day = r.i("deadline_day");
    k.settled = r.i("settled") != 0;
    k.received = r.i("received") != 0;
    k.papers_done = int(r.i("papers_done"));
    return k;
}

}  // namespace

// NOT EXISTS yields 1 when the company has no mark and 0 when it has one. A company with no
// invoices and no mark therefore counts as complete.
bool complete(Db& db, int64_t company_id) {
    return db.scalar("SELECT NOT EXISTS (SELECT 1 FROM export_states_stale WHERE company_id = ?)", {company_id})
               .as_int() != 0;
}

bool refresh(Db& db, int64_t company_id, const WorkOut& work_out) {
    if (complete(db, company_id)) return true;
    if (db.in_transaction()) return false;  // a reader's snapshot or a writer's work: not ours to write into
    try {
        // Read and written under the write lock: no invoice can change
        // between working out its state and keeping it.
        Transaction tx(db);
        // The binary_search below needs these ids in ascending order; in another order it could
        // miss an id and drop its row.
        const std::vector<int64_t> missing = invoice_store::without_export_state(db, company_id);
        std::vector<int64_t> kept;
        if (!missing.empty()) {
            // Worked out first: a failure keeps nothing.
            const std::vector<Kept> rows = work_out(db, missing);
            // A row for an invoice that was not asked for is ignored, so work_out cannot overwrite
            // a row that is already kept.
            for (const auto& k : rows)
                if (std::binary_search(missing.begin(), missing.end(), k.invoice_id)) {
                    keep(db, company_id, k);
                    kept.push_back(k.invoice_id);
                }
        }
        // An invoice returned twice must count once. With 4 and 7 missing and 7 returned twice,
        // kept shrinks to one id against two missing, so the mark stays; without this step the
        // sizes would match and the mark would go while 4 has no row.
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        // The mark goes only when nothing is left to work out.
        const bool done = kept.size() == missing.size();
        // Also reached when nothing was missing: 0 equals 0, and a leftover mark is removed.
        if (done) db.execute("DELETE FROM export_states_stale WHERE company_id = ?", {company_id});
        // A partial result is committed too. Its rows stay, and the mark left in place makes the
        // next refresh look for the rest.
        tx.commit();
        return done;
    } catch (const DbError&) {
        // Read-only, or another writer kept the lock past the wait: the
        // caller works the states out this time.
        return false;
    }
}

// Parameters are numbered because the day values are used more than once. With today 20000 and
// reach 15, a deadline_day of 20010 gives 10 and is listed, 19990 gives -10 and is listed as past,
// and 20016 gives 16 and is left out. A null deadline_day takes from_today instead. There is no
// lower bound, so long overdue invoices stay in the list.
std::vector<Due> due(Db& db, int64_t company_id, int64_t today, int64_t from_today, int reach) {
    std::vector<Due> out;
    for (const auto& r :
         db.query(std::string("SELECT ") + kColumns +
                      ", COALESCE(deadline_day, ?2) - ?3 AS days FROM export_states WHERE company_id = ?1 AND "
                      "followed = 1 AND settled = 0 AND COALESCE(deadline_day, ?2) - ?3 <= ?4 "
                      "ORDER BY days, sort_date DESC, invoice_id DESC",
                  {company_id, from_today, today, int64_t(reach)}))
        out.push_back({kept_of(r), r.i("days")});
    return out;
}

// An absent limit is bound as -1, which SQLite reads as no limit; a limit of 0 gives an empty
// list.
std::vector<Papers> missing_papers(Db& db, int64_t company_id, int of, std::optional<int> limit) {
    std::vector<Papers> out;
    for (const auto& r : db.query("SELECT invoice_id, number, customer, papers_done FROM export_states WHERE "
                                  "company_id = ? AND followed = 1 AND papers_done < ? "
                                  "ORDER BY sort_date DESC, invoice_id DESC LIMIT ?",
                                  {company_id, int64_t(of), int64_t(limit.value_or(-1))}))
        out.push_back({r.i("invoice_id"), r.s("number"), r.s("customer"), int(r.i("papers_done"))});
    return out;
}

// The condition must stay the same as in missing_papers, or the count and the list would disagree.
int64_t missing_papers_count(Db& db, int64_t company_id, int of) {
    return db.scalar("SELECT COUNT(*) FROM export_states WHERE company_id = ? AND followed = 1 AND papers_done < ?",
                     {company_id, int64_t(of)})
        .as_int();
}

}  // namespace vl::export_states
