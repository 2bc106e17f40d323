// Posting a reviewed statement in one step, undoing a posted import,
// discarding one not posted and forgetting what was learned.
//
// Posting is all or nothing. Every refusal is collected first, and any
// refusal rolls the whole step back. A posting that passes is committed
// whole - vouchers, realisations, the lines marked posted with their ids, the
// reconciliation statement and the batch marked posted - before the books'
// rebuild, which commits as it goes: a failure of the rebuild or of the
// matching after it leaves the whole posting in the books (marked for
// rebuilding), never a part of it.
//
// Post all may be pressed twice - in two tabs, on two office computers, or
// for two imports of the same statement. Everything a posting decides on -
// the batch's state, its lines, the bills' open balances, the Bank Book and
// what other imports have posted - is read once its write lock is held, so
// the second press finds the batch posted and posts nothing, lines another
// import posted meanwhile are left out, and so are lines whose money was
// recorded in the books since the file was read (a receipt entered on the
// customer's ledger). Undo likewise reads the batch under its lock, and so
// removes exactly what the posting made; the lines of other imports it had
// kept out can then be posted.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "accounting/bank/batches/batches.h"
#include "accounting/bank/import/import_internal.h"
#include "accounting/bank/reading/tables.h"
#include "accounting/bank/recon/recon.h"
#include "accounting/bank/suggest/export_side.h"
#include "accounting/chart/chart.h"
#include "accounting/chart/numbers.h"
#include "accounting/posting/sync.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/site/guards.h"

namespace vl::accounting::bank::import {

using web::Request;
using web::Response;

namespace {

Response already_posted(Request& req, int64_t batch_id) {
    web::flash(req, "This import was already posted.", "info");
    return to_review(batch_id);
}

// "Line 3 (2026-04-01, NEFT CR ASHA TEXTILES)" - how a flash names a line.
std::string line_called(const BatchLine& l) {
    return "Line " + std::to_string(l.line_no) + " (" + l.txn_date + ", " +
           std::string(text::cut_chars(l.description, 40)) + ")";
}
std::string line_named(const BatchLine& l) { return line_called(l) + ": "; }

constexpr int kNamedLines = 6;

// The chosen lines a posting left out, in line order: those another import
// posted first, and those the books hold already (status booked).
struct LeftOut {
    std::vector<BatchLine*> lines;

    void add(const std::vector<BatchLine*>& more) {
        lines.insert(lines.end(), more.begin(), more.end());
        std::sort(lines.begin(), lines.end(),
                  [](const BatchLine* a, const BatchLine* b) { return a->line_no < b->line_no; });
    }
    size_t booked() const {
        return size_t(
            std::count_if(lines.begin(), lines.end(), [](const BatchLine* l) { return l->status == "booked"; }));
    }
};

// Up to four flashes: only the newest six wait in the session, and the
// posting's own sentences come after these. Every line left out is marked
// on the page as well, with its sentence.
void flash_left_out(Request& req, const LeftOut& left_out) {
    const auto& lines = left_out.lines;
    const size_t named = lines.size() <= 4 ? lines.size() : 3;
    for (size_t i = 0; i < named; ++i) {
        const BatchLine& l = *lines[i];
        if (l.status == "booked")
            web::flash(req, line_called(l) + " was left out. " + l.reason, "info");
        else
            web::flash(req, line_named(l) + "already posted from another import, so it was left out.", "info");
    }
    if (named == lines.size()) return;
    size_t booked = 0;
    for (size_t i = named; i < lines.size(); ++i) booked += lines[i]->status == "booked";
    const std::string more = std::to_string(lines.size() - named);
    if (booked == 0)
        web::flash(req, more + " more lines already posted from another import were left out.", "info");
    else if (booked == lines.size() - named)
        web::flash(req, more + " more lines already in your books were left out.", "info");
    else
        web::flash(req, more + " more lines were left out.", "info");
}

// Why nothing was posted when every line the person ticked was left out.
std::string all_left_out(const LeftOut& left_out) {
    const size_t booked = left_out.booked();
    if (booked == 0) return "Nothing was posted: every line you ticked was already posted from another import.";
    if (booked == left_out.lines.size()) return "Nothing was posted: every line you ticked is already in your books.";
    return "Nothing was posted: every line you ticked is already in your books or was posted from another import.";
}

// Whether the books wait for their rebuild: a change saved since the last
// one (no state yet counts as waiting, as the rebuild takes it).
bool books_waiting(Db& db, int64_t company_id) {
    auto state = db.query_one("SELECT dirty FROM acc_state WHERE company_id = ?", {company_id});
    return !state || state->i("dirty") != 0;
}

// The end of a posting that passed, in its transaction: the posted lines
// stored and learned, the batch's statement stored for reconciliation and the
// batch marked posted with its summary.
void finish_posting(Db& db, const Row& batch, const Books& books, const std::vector<BatchLine>& all,
                    const std::vector<BatchLine*>& chosen, std::optional<int64_t> user) {
    const int64_t cid = books.company_id;
    nlohmann::json summary = {{"posted", 0},     {"skipped", 0},     {"duplicates", 0},  {"booked", 0},
                              {"receipts", 0},   {"payments", 0},    {"remittances", 0}, {"ledger", 0},
                              {"money_in", 0.0}, {"money_out", 0.0}, {"matched", 0}};
    auto add = [&](const char* key) { summary[key] = summary[key].get<int>() + 1; };
    Paise money_in = 0, money_out = 0;
    for (BatchLine* l : chosen) {
        l->status = "posted";
        l->message.clear();
        store_line(db, *l);
        learn(db, books, cid, *l);
        add("posted");
        add(l->action == "receipt"   ? "receipts"
            : l->action == "payment" ? "payments"
            : l->action == "fx"      ? "remittances"
                                     : "ledger");
        money_in += l->credit;
        money_out += l->debit;
    }
    std::vector<StatementLine> statement;
    for (const auto& l : all) {
        if (l.status == "duplicate") {
            add("duplicates");
            continue;
        }
        if (l.status == "pending") add("skipped");
        if (l.status == "booked") add("booked");
        statement.push_back(l.statement_line());
    }
    summary["money_in"] = double(money_in) / 100;
    summary["money_out"] = double(money_out) / 100;
    StoredStatement st = create_statement(db, cid, batch.i("ledger_id"), batch.s("filename"), statement, user);
    db.execute("UPDATE bimp_batches SET status = 'posted', posted_at = ?, statement_id = ?, summary = ? WHERE id = ?",
               {accounting::local_now(), st.id, summary.dump(), batch.i("id")});
}

}  // namespace

Response post_all(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    Row batch = own_batch(req, cid);
    const int64_t bid = batch.i("id");
    // 1.
    if (batch.s("status") != "review") return already_posted(req, bid);
    const auto user = req.session().get_int("user_id");
    // Remittances are recorded by export tracking, when the program has it.
    auto* realisations = req.app().settings().services.find<ExportRealisations>();
    std::vector<BatchLine> all;
    std::vector<BatchLine*> chosen;
    LeftOut left_out;
    std::vector<std::pair<BatchLine*, std::string>> refused;
    {
        // Immediate: the lock is held before the batch is read again, and a
        // realisation is stored in export tracking's immediate transaction,
        // nested in this one. The books are brought up to date first - the
        // rebuild's own lock is never waited for while the write lock is
        // held - and again when a change (a receipt entered on a customer's
        // ledger, say) came in between: the Bank Book read under the lock is
        // then the one the lines are checked against.
        std::optional<Transaction> tx;
        for (int tries = 0;; ++tries) {
            sync(db, company);
            tx.emplace(db, Transaction::Immediate);
            if (tries == 2 || !books_waiting(db, cid)) break;
            tx.reset();
        }
        batch = own_batch(req, cid);
        if (batch.s("status") != "review") return already_posted(req, bid);
        // 2.
        Stored stored = store_choices(req, company, batch);
        if (!stored.problems.empty()) {
            tx->commit();
            flash_problems(req, stored);
            web::flash(req, "Nothing was posted. Please correct the lines marked in red and press Post all again.",
                       "error");
            return to_review(bid);
        }
        Books books(db, company, batch.i("ledger_id"), false);
        // 3. Lines another import posted, and money the books hold since the
        // file was read, are left out.
        all = batch_lines(db, bid);
        left_out.add(leave_out_posted(db, cid, batch.i("ledger_id"), bid, all));
        left_out.add(leave_out_booked(db, books, all));
        for (auto& l : all)
            if (l.status == "pending" && l.include_it && l.action != "skip") chosen.push_back(&l);
        if (chosen.empty()) {
            tx->commit();
            flash_left_out(req, left_out);
            if (left_out.lines.empty())
                web::flash(req,
                           "Nothing is selected to post. Tick the lines you want to post and choose their entries.",
                           "error");
            else
                web::flash(req, all_left_out(left_out), "info");
            return to_review(bid);
        }
        // 4. Every line in turn; refusals are collected, and any refusal undoes the step.
        {
            Transaction posting(db);
            VoucherWriter writer(db, cid);
            for (BatchLine* l : chosen) {
                try {
                    Transaction one(db);
                    Posted p = post_line(db, books, writer, *l, user, realisations);
                    if (p.kind == "voucher")
                        l->voucher_id = p.id;
                    else
                        l->realization_id = p.id;
                    one.commit();
                } catch (const ImportProblem& e) {
                    refused.push_back({l, e.what()});
                } catch (const UserError& e) {  // the books' or export tracking's sentence
                    refused.push_back({l, e.what()});
                }
            }
            // 6. The whole posting, committed as one.
            if (refused.empty()) {
                finish_posting(db, batch, books, all, chosen, user);
                posting.commit();
            }
        }
        // 5. Each refused line keeps its sentence.
        for (auto& [l, sentence] : refused)
            db.execute("UPDATE bimp_lines SET message = ? WHERE id = ?",
                       {std::string(text::cut_chars(sentence, 300)), l->id});
        tx->commit();
    }
    flash_left_out(req, left_out);
    if (!refused.empty()) {
        int shown = 0;
        for (auto& [l, sentence] : refused)
            if (shown++ < kNamedLines) web::flash(req, line_named(*l) + sentence, "error");
        web::flash(req, "Nothing was posted. Please correct the lines marked in red and press Post all again.",
                   "error");
        return to_review(bid);
    }
    const std::string posted = std::to_string(chosen.size()) + " entries posted to your books.";
    // The realisations reach the books, and the lines meet their entries.
    try {
        sync(db, company, true);
        Transaction tx(db);
        const Row stored = db.query_one("SELECT statement_id, summary FROM bimp_batches WHERE id = ?", {bid}).value();
        const int matched = auto_match(db, cid, stored.i("statement_id"));
        auto summary = nlohmann::json::parse(stored.s("summary", "{}"), nullptr, false);
        if (summary.is_object()) {
            summary["matched"] = matched;
            db.execute("UPDATE bimp_batches SET summary = ? WHERE id = ?", {summary.dump(), bid});
        }
        tx.commit();
    } catch (const std::exception&) {
        log::exception("bank", "The books could not be brought up to date after a bank statement was posted");
        web::flash(req, posted, "ok");
        web::flash(req, "The books could not be brought up to date just now; they will be the next time you open them.",
                   "warning");
        return to_review(bid);
    }
    web::flash(req, posted, "ok");
    return to_review(bid);
}

Response undo(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    Row batch = own_batch(req, cid);
    const int64_t bid = batch.i("id");
    auto refuse = [&] {
        web::flash(req, "Only a posted import can be undone.", "error");
        return to_review(bid);
    };
    if (batch.s("status") != "posted") return refuse();
    auto* realisations = req.app().settings().services.find<ExportRealisations>();
    try {
        Transaction tx(db);
        // Read again under the lock: a second undo finds the batch undone.
        batch = own_batch(req, cid);
        if (batch.s("status") != "posted") return refuse();
        VoucherWriter writer(db, cid);
        for (auto& l : batch_lines(db, bid)) {
            if (l.status != "posted") continue;
            // A voucher or realisation deleted by hand since is already undone.
            if (l.voucher_id) writer.remove(*l.voucher_id);
            if (l.realization_id) remove_realisation(realisations, db, cid, *l.realization_id);
            l.status = "undone";
            store_line(db, l);
        }
        if (!batch["statement_id"].is_null()) delete_statement(db, cid, batch.i("statement_id"));
        db.execute("UPDATE bimp_batches SET status = 'undone' WHERE id = ?", {bid});
        mark_dirty(db, cid);
        tx.commit();
    } catch (const ImportProblem& e) {
        // Nothing was undone: the transaction is rolled back whole.
        web::flash(req, e.what(), "error");
        return to_review(bid);
    }
    try {
        sync(db, company, true);
    } catch (const std::exception&) {
        // The books stay marked for rebuilding; the next screen rebuilds them.
        log::exception("bank", "The books could not be rebuilt after a bank statement import was undone");
    }
    // Lines of other imports of the same statement that this one kept out
    // can be posted again, suggested on the books as they are now. The undo
    // stands whatever becomes of this; a later undo of the bank's imports
    // looks for them again.
    int taken_back = 0;
    try {
        Transaction tx(db);
        Books books(db, company, batch.i("ledger_id"), false);
        taken_back = take_back_set_aside(db, books);
        tx.commit();
    } catch (const std::exception&) {
        log::exception("bank", "Lines left out because of an undone bank statement import could not be taken back");
    }
    web::flash(req, "The whole import was undone: its entries and its statement were removed.", "ok");
    if (taken_back > 0)
        web::flash(req,
                   std::to_string(taken_back) +
                       " line(s) of your other imports that were left out because of it can be posted again.",
                   "ok");
    return to_import_home();
}

Response discard(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Row batch = own_batch(req, company.i("id"));
    auto refuse = [&] {
        web::flash(req, "A posted import must be undone first.", "error");
        return to_review(batch.i("id"));
    };
    if (batch.s("status") == "posted") return refuse();
    Transaction tx(db);
    // A posting that finished meanwhile keeps its batch.
    if (own_batch(req, company.i("id")).s("status") == "posted") return refuse();
    db.execute("DELETE FROM bimp_lines WHERE batch_id = ?", {batch.i("id")});
    db.execute("DELETE FROM bimp_batches WHERE id = ? AND company_id = ?", {batch.i("id"), company.i("id")});
    tx.commit();
    web::flash(req, "The import was discarded. Nothing was posted.", "ok");
    return to_import_home();
}

Response forget(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    ensure_tables(db);
    Transaction tx(db);
    db.execute("DELETE FROM bimp_learned WHERE company_id = ?", {company.i("id")});
    tx.commit();
    web::flash(req, "The app forgot what it learned from your earlier choices.", "ok");
    return to_import_home();
}

}  // namespace vl::accounting::bank::import
