// The review of an imported statement: every line with its suggested entry,
// and the person's choices and corrections stored. Posting them is post.cpp.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "accounting/bank/batches/batches.h"
#include "accounting/bank/import/import_internal.h"
#include "accounting/chart/numbers.h"
#include "accounting/posting/sync.h"
#include "core/base/text_norm.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::accounting::bank::import {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Takes money_text's output and strips the commas, so 1,000.00 becomes 1000.00. The review fills
// its input fields with this form, while the columns that are only read show money_text as it is.
std::string plain_amount(Paise p) {
    // For an input field: no grouping, two decimals.
    std::string t = money_text(p);
    t.erase(std::remove(t.begin(), t.end(), ','), t.end());
    return t;
}

// Gives the key of the line's present entry in the same form choices() gives its options. A ledger
// entry with ledger_id 12 yields "12"; one still waiting for a standard ledger yields its "kind:"
// target; other actions yield the stored target, such as "party:12". store_choices turns these
// keys back into fields, so the two must change together.
std::string selected_of(const BatchLine& l) {
    if (l.target.rfind("kind:", 0) == 0) return l.target;
    if (l.action == "ledger" && l.ledger_id) return std::to_string(*l.ledger_id);
    return l.target;
}

// v is the key that selected_of must match and store_choices reads back; t is only the wording
// shown.
Json choice(const std::string& v, const std::string& t) { return {{"v", v}, {"t", t}}; }

// The entry lists of the review form, from the import's Books.
Json choices(const Books& books, Json& standard) {
    Json bills = Json::array(), fx = Json::array(), purchases = Json::array(), parties = Json::array(),
         ledgers = Json::array();
    for (const auto& b : books.bills) {
        Json j = choice(b.target(), b.number + " · " + b.party + " · " + money_text(b.balance));
        j["party"] = b.party;
        j["balance"] = money_text(b.balance);
        bills.push_back(j);
    }
    for (const auto& f : books.foreign) {
        Json j = choice("invoice:" + std::to_string(f.id),
                        f.number + " · " + f.party + " · " + f.currency + " " + money_text(f.pending) + " pending");
        j["party"] = f.party;
        j["pending"] = money_text(f.pending);
        j["currency"] = f.currency;
        j["rate"] = f.rate;
        fx.push_back(j);
    }
    for (const auto& p : books.purchases) {
        Json j = choice(p.target(), p.number + " · " + p.party + " · " + money_text(p.balance));
        j["party"] = p.party;
        j["balance"] = money_text(p.balance);
        purchases.push_back(j);
    }
    for (const auto& l : books.ledgers) {
        // A party's ledger is offered twice with different keys: "party:12" among the parties, for
        // money on account, and plain "12" in the general ledger list. The prefix is what tells
        // the two entries apart later.
        if (l.code.rfind("party:", 0) == 0) parties.push_back(choice("party:" + std::to_string(l.id), "On account: " + l.name));
        ledgers.push_back(choice(std::to_string(l.id), l.name));
    }
    // standard is filled with the name of each standard kind, whether or not its ledger exists;
    // kinds holds only those that can be offered as new.
    standard = Json::object();
    Json kinds = Json::array();
    for (const auto& k : LEDGER_KINDS) {
        standard[std::string(k.kind)] = std::string(k.name);
        // A kind is offered as "(new)" only while the Books know no ledger for it; once there is
        // one, its id is the key to use. Cash is left out of this list even when it has no ledger.
        if (!books.ledger_id_for(k.kind) && k.kind != "cash")
            kinds.push_back(choice("kind:" + std::string(k.kind), std::string(k.name) + " (new)"));
    }
    return {{"bills", bills}, {"fx", fx}, {"purchases", purchases}, {"parties", parties}, {"ledgers", ledgers},
            {"kinds", kinds}};
}

// What lines' entries point at, as the page names them: a document by its
// number and party, a ledger by its name, never by the key the line stores.
// Read from the documents and ledgers themselves, so that an entry posted,
// or a bill paid since, is named as it was when chosen (the Books hold only
// what is still open). Empty for nothing chosen, or for what is gone.
class EntryNames {
public:
    // Ledger names are loaded in one query, as many lines may point at them. Documents are looked
    // up one at a time in doc(), when a line first names them.
    EntryNames(Db& db, int64_t company_id) : db_(db), company_(company_id) {
        for (const auto& r : db.query("SELECT id, name FROM acc_ledgers WHERE company_id = ?", {company_id}))
            ledgers_[r.i("id")] = r.s("name");
    }

    // "INV-7 · Asha Textiles", "Bank Charges", "On account: Asha Textiles".
    std::string text(const BatchLine& l) {
        if (l.action == "skip") return {};
        if (l.action == "ledger") {
            // The ledger posted to (or chosen), else the standard one a kind: target makes.
            if (l.ledger_id) return ledger(*l.ledger_id);
            // Reached only when no ledger_id is set. The five characters of "kind:" are cut off
            // before the lookup, and an unknown kind gives an empty text.
            const LedgerKind* k = l.target.rfind("kind:", 0) == 0 ? ledger_kind(l.target.substr(5)) : nullptr;
            return k ? std::string(k->name) : std::string();
        }
        if (l.target.rfind("party:", 0) == 0) {
            // "party:12" is cut after six characters to give ledger 12. If the rest is no number,
            // or the ledger is gone, the result stays empty, so the page does not show "On
            // account:" with no name behind it.
            auto id = text::whole_number(l.target.substr(6));
            const std::string name = id ? ledger(*id) : std::string();
            return name.empty() ? name : "On account: " + name;
        }
        return doc(l.target).text;
    }
    // A remittance's amount with its invoice's currency: "USD 1,000.00".
    std::string foreign_amount(const BatchLine& l) {
        if (!l.fc_amount) return {};
        // The currency comes from the same cached document as the line's text, so asking for both
        // costs one lookup. Where the document is gone, the amount is shown without a currency.
        const std::string& currency = doc(l.target).currency;
        return (currency.empty() ? "" : currency + " ") + money_text(*l.fc_amount);
    }

private:
    // Both fields stay empty until a document is found, and currency is filled for invoices only.
    struct Doc {
        std::string text, currency;
    };
    std::string ledger(int64_t id) const {
        auto it = ledgers_.find(id);
        return it == ledgers_.end() ? std::string() : it->second;
    }
    static std::string named(const std::string& number, const std::string& party) {
        return party.empty() ? number : number + " · " + party;
    }
    // Finds the document a target names and remembers the answer, misses included: try_emplace
    // puts an empty Doc in place first, so a malformed target or a deleted document is not looked
    // up again for the next line. The reference returned stays valid as more are added, because a
    // std::map does not move its elements.
    const Doc& doc(const std::string& target) {
        auto [it, fresh] = docs_.try_emplace(target);
        if (!fresh) return it->second;
        const size_t colon = target.find(':');
        // "invoice:42" splits into kind "invoice" and id 42. A target with no colon, or with
        // something other than a whole number after it, keeps its empty Doc.
        const auto id = colon == std::string::npos ? std::nullopt : text::whole_number(target.substr(colon + 1));
        if (!id) return it->second;
        const std::string kind = target.substr(0, colon);
        Doc& d = it->second;
        if (kind == "invoice") {
            if (auto r = invoice_store::stored_row(db_, *id, company_)) {
                d.text = named(r->s("invoice_no"), r->s("bill_to_name"));
                d.currency = r->s("currency", "INR");
            }
        } else if (kind == "sales_bill") {
            if (auto r = sales_bill_store::find_with_customer(db_, *id, company_))
                d.text = named(r->bill.bill_no, r->customer);
        } else if (kind == "purchase") {
            if (auto p = purchase_store::find(db_, company_, *id))
                d.text = named(p->purchase_no, p->supplier.name.value_or(""));
        }
        return d;
    }

    Db& db_;
    int64_t company_;
    std::map<int64_t, std::string> ledgers_;
    // Keyed by the whole target, kind included, since an invoice and a purchase may have the same
    // id.
    std::map<std::string, Doc> docs_;
};

}  // namespace

Response review(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    Row batch = own_batch(req, cid);
    const bool in_review = batch.s("status") == "review";
    Json data = Json::object(), standard = Json::object();
    // Open bills and ledgers are needed only while entries can still be chosen. For a posted or
    // undone batch data and standard stay empty objects, and the lines are named through
    // EntryNames instead.
    if (in_review) data = choices(Books(db, company, batch.i("ledger_id")), standard);
    EntryNames names(db, cid);

    Json lines = Json::array();
    // The three colours are set to zero beforehand so that the page finds each of them even when
    // no pending line has it.
    std::map<std::string, int> counts = {{"green", 0}, {"orange", 0}, {"red", 0}};
    Paise in = 0, out = 0;
    // The totals take in each line of the batch, duplicates and booked ones too, whereas the
    // colour counts take only pending lines. The two therefore need not describe the same set of
    // lines.
    for (const auto& l : batch_lines(db, batch.i("id"))) {
        in += l.credit;
        out += l.debit;
        if (l.status == "pending") ++counts[l.confidence];
        Json actions = Json::array();
        for (const auto& [key, label] : ACTIONS)
            actions.push_back({{"key", key}, {"label", label}, {"selected", key == l.action}});
        // Any scan_flag counts, including the "edited" that correct_line sets, so a line corrected
        // once can be corrected again.
        const bool scanned = !l.scan_flag.empty();
        // Both conditions matter: a batch in review can hold duplicate or booked lines, which
        // store_choices would pass over anyway.
        const bool editable = in_review && l.status == "pending";
        // Debit and credit are plain amounts where zero means none, so zero is shown as blank.
        // Balance and fc_amount are optional, so a balance of exactly zero is still shown as an
        // amount. A confidence other than green or orange falls through to the "Choose" label and
        // the unpaid style.
        Json j = {{"id", l.id},
                  {"line_no", l.line_no},
                  {"txn_date", l.txn_date},
                  {"description", l.description},
                  {"reference", l.reference.empty() ? Json(nullptr) : Json(l.reference)},
                  {"debit", l.debit ? money_text(l.debit) : ""},
                  {"credit", l.credit ? money_text(l.credit) : ""},
                  {"debit_plain", l.debit ? plain_amount(l.debit) : ""},
                  {"credit_plain", l.credit ? plain_amount(l.credit) : ""},
                  {"balance", l.balance ? money_text(*l.balance) : ""},
                  {"action", l.action},
                  {"actions", actions},
                  {"target", l.target},
                  {"ledger_id", l.ledger_id ? Json(*l.ledger_id) : Json(nullptr)},
                  {"selected", selected_of(l)},
                  {"selected_text", names.text(l)},
                  {"fc_amount", l.fc_amount ? plain_amount(*l.fc_amount) : ""},
                  {"fc_shown", l.action == "fx" && l.fc_amount ? Json(names.foreign_amount(l)) : Json(nullptr)},
                  {"is_fx", l.action == "fx"},
                  {"confidence", l.confidence},
                  {"conf_class", l.confidence == "green"    ? "state-paid"
                                 : l.confidence == "orange" ? "state-partly-paid"
                                                            : "state-unpaid"},
                  {"conf_label", l.confidence == "green" ? "Sure" : l.confidence == "orange" ? "Check" : "Choose"},
                  {"reason", l.reason},
                  {"status", l.status},
                  {"include_it", l.include_it},
                  {"message", l.message},
                  {"has_message", !l.message.empty()},
                  {"scan_flag", l.scan_flag},
                  {"scanned", scanned},
                  {"editable", editable},
                  {"correctable", editable && scanned},
                  {"is_pending", l.status == "pending"},
                  {"is_posted", l.status == "posted"},
                  {"is_duplicate", l.status == "duplicate"},
                  {"is_booked", l.status == "booked"},
                  {"is_undone", l.status == "undone"},
                  {"voucher_id", l.voucher_id ? Json(*l.voucher_id) : Json(nullptr)}};
        lines.push_back(j);
    }
    Json actions = Json::array();
    for (const auto& [key, label] : ACTIONS) actions.push_back({{"key", key}, {"label", label}});
    // Parsing is told not to throw: text that is not valid JSON gives a discarded value, which is
    // no object and is replaced by an empty one. The page then opens without a summary instead of
    // failing.
    auto summary = nlohmann::json::parse(batch.s("summary", "{}"), nullptr, false);
    if (!summary.is_object()) summary = Json::object();
    Json ctx = {{"batch",
                 {{"id", batch.i("id")},
                  {"filename", batch.s("filename")},
                  {"bank_name", batch.s("bank_name").empty() ? Json(nullptr) : Json(batch.s("bank_name"))},
                  {"status", batch.s("status")},
                  {"created_at", shown_time(batch.s("created_at"))},
                  {"posted_at", shown_time(batch.s("posted_at"))},
                  {"statement_id", batch["statement_id"].is_null() ? Json(nullptr) : Json(batch.i("statement_id"))},
                  {"is_review", in_review},
                  {"is_posted", batch.s("status") == "posted"},
                  {"is_undone", batch.s("status") == "undone"}}},
                {"lines", lines},
                {"bank", batch.s("ledger")},
                {"data", data},
                {"data_json", data.dump()},
                {"standard", standard},
                {"actions", actions},
                {"counts", counts},
                {"totals", {{"in", money_text(in)}, {"out", money_text(out)}}},
                {"summary", summary},
                {"has_summary", summary.contains("posted")},
                {"page_title", translate(req, "Review the bank statement")}};
    // finish_posting stores these sums divided by 100, so 125050 paise is kept as 1250.5. They are
    // turned back into paise here because money_text takes paise.
    if (summary.contains("money_in"))
        ctx["summary_text"] = {{"money_in", money_text(accounting::paise(summary.value("money_in", 0.0)))},
                               {"money_out", money_text(accounting::paise(summary.value("money_out", 0.0)))}};
    return web::render(req, "bank_import_review.html", ctx);
}

namespace {

// A corrected scanned line: suggested again on the batch's Books. Answers
// whether the correction changed the line (its choices are then not read).
bool correct_line(Request& req, Db& db, const Row& company, const Row& batch, BatchLine& l,
                  std::optional<Books>& books) {
    const std::string id = std::to_string(l.id);
    std::string date = to_date(req.form("dt_" + id));
    // Where to_date gives nothing for the typed date, the stored one is kept.
    if (date.empty()) date = l.txn_date;
    // A field that was sent empty clears the description, while a field that was not sent leaves
    // it as stored.
    std::string description = req.has_form("ds_" + id) ? req.form("ds_" + id) : l.description;
    description = std::string(text::cut_chars(text::collapse_spaces(description), 300));
    // An empty field counts as zero and a minus sign is dropped, since the column already says
    // which way the money went. The BankError for unreadable text passes through to store_choices,
    // before anything in the line has changed.
    auto typed = [&](const std::string& field) -> Paise {
        auto v = amount_of(filereader::Cell(req.form(field)));  // BankError for text that is no number
        return v ? to_paise(v->abs()) : 0;
    };
    const Paise debit = typed("db_" + id), credit = typed("cr_" + id);
    // Exactly one side must hold money: 500 and 0 goes on, while 0 and 0 or 500 and 200 returns
    // false. The line keeps its stored figures and store_choices reads its ordinary choices.
    if ((debit > 0) == (credit > 0)) return false;
    // The form sends these fields for uncorrected lines too. Without this comparison each save
    // would replace the person's chosen entry with a fresh suggestion.
    if (date == l.txn_date && description == l.description && debit == l.debit && credit == l.credit) return false;
    // Built at the first real correction and kept by the caller, so later corrections in the same
    // request are suggested on the same Books.
    if (!books) books.emplace(db, company, batch.i("ledger_id"), false);
    StatementLine s;
    s.date = date;
    s.description = description;
    s.reference = l.reference;
    s.debit = debit;
    s.credit = credit;
    s.balance = l.balance;
    // The suggestion is made from the corrected values before the line is touched; reference and
    // balance are carried over from the stored line.
    LineSuggestion g = suggest(*books, s);
    l.txn_date = date;
    l.description = description;
    l.debit = debit;
    l.credit = credit;
    l.action = g.action;
    l.target = g.target;
    l.ledger_id = g.ledger_id;
    l.fc_amount = g.fc_amount;
    l.confidence = g.confidence;
    // The key has to change with the description and entry, because finish_posting hands this line
    // to learn() once it is posted.
    l.learn_key = g.learn_key;
    l.reason = "You corrected this line. " + g.reason;
    l.scan_flag = "edited";
    // A new entry is ticked only as far as a suggested one would be.
    l.include_it = !req.f("i_" + id).empty() && g.action != "skip" && names_party(*books, g.action, g.target, s);
    l.message.clear();
    return true;
}

}  // namespace

// Reads the submitted form into the batch's lines, for both save and post_all. It opens no
// transaction of its own: the caller holds one, has checked under it that the batch is in review,
// and commits. A line with an unreadable amount goes into problems while the others are still
// stored.
Stored store_choices(Request& req, const Row& company, const Row& batch) {
    Db& db = req.db();
    Stored out;
    // The Books of the corrections, built by the first one: apart from those
    // of the posting, which the corrections' suggestions must not take from.
    std::optional<Books> books;
    for (auto& l : batch_lines(db, batch.i("id"))) {
        if (l.status == "duplicate" || l.status == "booked" || l.status == "posted") continue;
        const std::string id = std::to_string(l.id);
        // Corrections come first, and a changed line skips the rest of the loop: the action and
        // target in the form were chosen for the old figures and would overwrite the new
        // suggestion.
        if (!l.scan_flag.empty() && req.has_form("dt_" + id)) {
            try {
                if (correct_line(req, db, company, batch, l, books)) {
                    store_line(db, l);
                    continue;
                }
            } catch (const BankError& e) {
                l.message = e.what();
                out.problems[l.id] = e.what();
                // Only the message is written, so the line's stored figures and entry stay as they
                // were. The sentence is cut to 300 characters here, but goes whole into problems.
                db.execute("UPDATE bimp_lines SET message = ? WHERE id = ?",
                           {std::string(text::cut_chars(l.message, 300)), l.id});
                continue;
            }
        }
        // A line whose action was not sent keeps its stored choices; absence is not taken as skip.
        if (!req.has_form("a_" + id)) continue;
        std::string action = req.f("a_" + id);
        // An action not on the list is stored as skip, so it cannot reach post_line.
        if (!is_action(action)) action = "skip";
        const std::string target(text::trim(req.form("t_" + id)));
        l.action = action;
        // Target and ledger_id are both emptied before one is set. A ledger_id left from an
        // earlier choice would otherwise stay on a line since changed to a receipt.
        l.target.clear();
        l.ledger_id.reset();
        if (action == "ledger") {
            // "kind:" keys stay in target, as there is no ledger id yet; "12" becomes ledger_id
            // 12. Anything else leaves both empty, with the action still ledger.
            if (target.rfind("kind:", 0) == 0)
                l.target = target;
            else if (auto n = whole_number(target))
                l.ledger_id = *n;
        } else if (action != "skip") {
            l.target = target;
        }
        std::string fc = req.form("fc_" + id);
        // Typed grouping is accepted: "1,250.50" is read as 1250.50 and stored as 125050.
        fc.erase(std::remove(fc.begin(), fc.end(), ','), fc.end());
        l.fc_amount.reset();
        // Text that is no number, or an amount of 1,000,000,000,000 or more, leaves fc_amount
        // unset and raises no problem.
        if (auto v = Decimal::parse(text::trim(fc)); v && v->abs() < Decimal(1'000'000'000'000LL))
            l.fc_amount = to_paise(*v);
        // Browsers send nothing for an unticked box, so an absent i_ field means not included. A
        // skipped line is not included even when ticked.
        l.include_it = !req.f("i_" + id).empty() && action != "skip";
        // The sentence of an earlier refusal goes once the line is stored again; post_all writes a
        // new one if the line is refused again.
        l.message.clear();
        store_line(db, l);
    }
    return out;
}

// Shows at most six sentences. The remaining ones can still be read on their lines, where
// store_choices has stored them as messages.
void flash_problems(Request& req, const Stored& s) {
    int shown = 0;
    for (const auto& [id, sentence] : s.problems)
        if (shown++ < 6) web::flash(req, sentence, "error");
}

Response save(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Row batch = own_batch(req, company.i("id"));
    // This first check spares the rebuild for a batch already finished. The one that decides is
    // the second, made inside the transaction.
    if (batch.s("status") != "review") return to_review(batch.i("id"));
    // A correction's Books read the books: brought up to date before the lock.
    sync(db, company);
    Transaction tx(db);
    // A posting that finished meanwhile keeps the choices it posted.
    batch = own_batch(req, company.i("id"));
    if (batch.s("status") != "review") return to_review(batch.i("id"));
    Stored s = store_choices(req, company, batch);
    // Committed before the problems are looked at, so one unreadable amount does not cost the
    // person the choices made on the other lines.
    tx.commit();
    if (!s.problems.empty()) {
        flash_problems(req, s);
        web::flash(req, "Your other choices are saved. Nothing has been posted yet.", "info");
        return to_review(batch.i("id"));
    }
    web::flash(req, "Your choices are saved. Nothing has been posted yet.", "ok");
    return to_review(batch.i("id"));
}

}  // namespace vl::accounting::bank::import
