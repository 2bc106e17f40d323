/*
 * Loads bills, purchases, export invoices, ledgers, learned choices and Bank Book entries into
 * memory on construction, then answers lookups by target, name, id or amount from those lists.
 * Open balances come from the billwise index, so it is built before the first bill is read.
 * Lookups hand out pointers into the vectors: a caller can change a bill through them, but adding
 * to a list may leave them dangling. make_ledger is the one lookup that also writes, to the table
 * and to the list in memory.
 */
#include "accounting/bank/suggest/books.h"

#include <chrono>
#include <utility>

#include "accounting/bank/reading/tables.h"
#include "accounting/bank/suggest/words.h"
#include "accounting/chart/chart.h"
#include "accounting/chart/numbers.h"
#include "accounting/posting/sync.h"
#include "core/base/text_norm.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::accounting::bank {

// The second text is both the name searched for and the name given to a new ledger; the third is
// the key of its group in the map from ensure_defaults, so it must match a key there or
// make_ledger refuses the kind.
const std::vector<LedgerKind> LEDGER_KINDS = {
    {"bank_charges", "Bank Charges", "indirect_exp"}, {"interest_in", "Interest Received", "indirect_inc"},
    {"interest_out", "Interest Paid", "indirect_exp"}, {"gst_paid", "GST Paid", "duties"},
    {"salary", "Salary & Wages", "indirect_exp"},     {"rent", "Rent", "indirect_exp"},
    {"cash", "Cash", "cash"},
};

const LedgerKind* ledger_kind(std::string_view kind) {
    for (const auto& k : LEDGER_KINDS)
        if (k.kind == kind) return &k;
    return nullptr;
}

namespace {

bool open_state(const billwise::PayState& s) {
    return (s.state == "unpaid" || s.state == "partial") && s.balance.sign() > 0;
}

// An empty or blank currency counts as rupees, and case and outer spaces do not matter: " inr "
// passes.
bool rupees(const std::string& currency) {
    std::string c = text::ascii_upper(text::trim(currency));
    return c.empty() || c == "INR";
}

// Adding to sys_days counts real days across month ends: from 2023-01-15 the result is 2023-03-16.
std::string sixty_days_ahead() {
    auto day = std::chrono::sys_days(accounting::today()) + std::chrono::days(60);
    return accounting::iso(std::chrono::year_month_day(day));
}

}  // namespace

// Members are initialised in the order the class declares them, and the lambda runs sync just
// before index is built from its result. Were sync moved into the body, the index would already
// have read the books without the new vouchers. The lambda uses the parameters d and c, so it does
// not depend on other members being ready.
Books::Books(Db& d, const Row& c, int64_t bank_ledger_id, bool bring_up_to_date)
    : db(d), company(c), company_id(c.i("id")), bank_ledger(bank_ledger_id), index([&]() -> Db& {
          // 1. The automatic vouchers first, so the states read them.
          if (bring_up_to_date) sync(d, c.i("id"));
          return d;
      }(), c.i("id")) {
    // 2. Open rupee invoices, then sales bills.
    for (const auto& [r, total] : invoice_store::live_terms_in_rupees(db, company_id)) {
        auto state = billwise::invoice_state(index, r, total);
        if (!open_state(state)) continue;
        OpenBill b;
        b.kind = "invoice";
        b.id = r.i("id");
        b.number = r.s("invoice_no");
        b.date = r.s("invoice_date").substr(0, 10);
        b.party = r.s("bill_to_name");
        // An invoice without a customer id passes nullopt, not 0, which leaves the party's name as
        // the only thing to find its ledger by.
        b.ledger = index.party_ledger("customer", r["customer_id"].is_null() ? std::nullopt
                                                                              : std::optional<int64_t>(r.i("customer_id")),
                                      b.party);
        b.balance = state.balance.paise();
        b.tokens = name_tokens(b.party);
        b.day = day_number(b.date);
        bills.push_back(std::move(b));
    }
    for (const auto& listed : sales_bill_store::not_cancelled(db, company_id)) {
        const records::SalesBill& r = listed.bill;
        if (!rupees(r.currency)) continue;
        auto state = billwise::sales_bill_state(index, billwise::facts_of(r), r.total);
        if (!open_state(state)) continue;
        OpenBill b;
        b.kind = "sales_bill";
        b.id = r.id;
        b.number = r.bill_no;
        b.date = r.bill_date.substr(0, 10);
        b.party = listed.customer;
        b.ledger = index.party_ledger("customer", r.customer_id, b.party);
        b.balance = state.balance.paise();
        b.tokens = name_tokens(b.party);
        b.day = day_number(b.date);
        bills.push_back(std::move(b));
    }
    // 3. Open rupee purchase entries.
    purchase_store::each_with_item_total(db, company_id, [&](const stored::Cursor& r) {
        // Columns are read by position, so this block must change together with the select behind
        // each_with_item_total. A return here skips one row and the walk goes on.
        if (!rupees(r.text(4))) return;
        const double total = accounting::r2(r.real(7) + r.real(5));
        billwise::BillFacts f;
        f.id = r.integer(0);
        f.party_id = r.integer_or_null(3);
        f.number = r.text(1);
        f.party_name = r.text(6);
        f.currency = r.text(4);
        auto state = billwise::purchase_entry_state(index, f, Decimal::from_double(total));
        if (!open_state(state)) return;
        OpenBill b;
        b.kind = "purchase";
        b.id = r.integer(0);
        b.number = f.number;
        b.date = r.text(2).substr(0, 10);
        b.party = f.party_name;
        b.ledger = index.party_ledger("supplier", f.party_id, b.party);
        b.balance = state.balance.paise();
        b.tokens = name_tokens(b.party);
        b.day = day_number(b.date);
        purchases.push_back(std::move(b));
    });
    // 4. Export invoices to realise.
    for (auto& d : exports_to_realise(db, company_id)) {
        // No open-state test is needed, since exports_to_realise has already left out invoices
        // with nothing pending. Here pending is in hundredths of the invoice's own currency, so it
        // must not be compared with a balance in paise.
        ForeignBill f;
        f.id = d.id;
        f.number = d.number;
        f.date = d.date;
        f.party = d.customer;
        f.currency = d.currency;
        f.pending = d.pending;
        f.rate = d.rate;
        f.tokens = name_tokens(f.party);
        f.day = day_number(f.date);
        foreign.push_back(std::move(f));
    }
    // 5.
    bank_name = db.scalar("SELECT name FROM acc_ledgers WHERE id = ? AND company_id = ?", {bank_ledger, company_id})
                    .as_text();
    cash_bank = cash_bank_ids(db, company_id);
    // The statement's own bank is left out, so the name and id lookups below cannot offer it as
    // the other side of its own line.
    for (const auto& r : db.query(
             "SELECT id, name, code FROM acc_ledgers WHERE company_id = ? AND id <> ? ORDER BY name COLLATE NOCASE, id",
             {company_id, bank_ledger}))
        ledgers.push_back({r.i("id"), r.s("name"), r.s("code")});
    ensure_tables(db);
    for (const auto& r : db.query(
             "SELECT pattern, action, ledger_id, party_ledger_id, party_name, times FROM bimp_learned "
             "WHERE company_id = ?",
             {company_id})) {
        LearnedChoice l;
        l.action = r.s("action");
        // A null id stays an empty optional; read as a number it could pass for a real ledger id.
        if (!r["ledger_id"].is_null()) l.ledger_id = r.i("ledger_id");
        if (!r["party_ledger_id"].is_null()) l.party_ledger_id = r.i("party_ledger_id");
        l.party_name = r.s("party_name");
        l.times = r.i("times");
        learned[r.s("pattern")] = std::move(l);
    }
    book = book_entries(db, company_id, bank_ledger, sixty_days_ahead());
    // The map holds positions in book, not copies: entries of 50000, -20000 and 50000 paise give
    // 50000 the list 0, 2. Removing or reordering entries of book later would make these positions
    // point at the wrong ones.
    for (size_t i = 0; i < book.size(); ++i) book_by_amount_[book[i].amount].push_back(i);
}

// When names differ only in letter case, the first in list order wins.
std::optional<int64_t> Books::ledger_by_name(std::string_view name) const {
    const std::string key = text::casefold(name);
    for (const auto& l : ledgers)
        if (text::casefold(l.name) == key) return l.id;
    return std::nullopt;
}

std::optional<int64_t> Books::ledger_id_for(std::string_view kind) const {
    const LedgerKind* k = ledger_kind(kind);
    if (!k) return std::nullopt;
    return ledger_by_name(k->name);
}

// Answers an existing ledger where there is one, otherwise inserts it under its default group. An
// unknown kind, or a group missing from the defaults, throws ImportProblem before any ledger is
// inserted.
int64_t Books::make_ledger(std::string_view kind) {
    const LedgerKind* k = ledger_kind(kind);
    if (!k) throw ImportProblem("Please choose the ledger for this line.");
    if (kind == "cash") {
        // Cash is recognised by its code, so a renamed cash ledger is still found.
        for (const auto& l : ledgers)
            if (l.code == "cash") return l.id;
    } else if (auto id = ledger_by_name(k->name)) {
        return *id;
    }
    auto groups = ensure_defaults(db, company_id);
    auto g = groups.find(std::string(k->group));
    if (g == groups.end()) throw ImportProblem("Please choose the ledger for this line.");
    const int64_t id = insert_ledger(db, company_id, g->second, k->name);
    auto name = db.scalar("SELECT name FROM acc_ledgers WHERE id = ?", {id}).as_text();
    // The new ledger goes to the end, out of name order, and the vector may move: LedgerInfo
    // pointers taken before this call must not be used after it.
    ledgers.push_back({id, name, ""});
    return id;
}

const LedgerInfo* Books::ledger(int64_t id) const {
    for (const auto& l : ledgers)
        if (l.id == id) return &l;
    return nullptr;
}

const LedgerInfo* Books::party_ledger(std::string_view id) const {
    const auto n = text::whole_number(id);
    if (!n) return nullptr;
    const LedgerInfo* l = ledger(*n);
    return l && l->code.rfind("party:", 0) == 0 ? l : nullptr;
}

// The kind is part of the target, so "invoice:7" and "sales_bill:7" stay apart though their ids
// are equal. The text must match exactly; "invoice:07" finds nothing.
const OpenBill* Books::bill(std::string_view target) const {
    for (const auto* list : {&bills, &purchases})
        for (const auto& b : *list)
            if (b.target() == target) return &b;
    return nullptr;
}

// The cast is sound because this overload is only called on a Books that is not const.
OpenBill* Books::bill(std::string_view target) { return const_cast<OpenBill*>(std::as_const(*this).bill(target)); }

// Export invoices share the "invoice:" prefix with rupee invoices, so the text alone does not tell
// which list holds the bill; a caller has to ask this lookup as well as bill().
const ForeignBill* Books::foreign_bill(std::string_view target) const {
    for (const auto& f : foreign)
        if ("invoice:" + std::to_string(f.id) == target) return &f;
    return nullptr;
}

ForeignBill* Books::foreign_bill(std::string_view target) {
    return const_cast<ForeignBill*>(std::as_const(*this).foreign_bill(target));
}

// Null means no entry has this amount. The lists are not thinned as entries are taken, so a caller
// must still check used_book.
const std::vector<size_t>* Books::book_of(Paise amount) const {
    auto it = book_by_amount_.find(amount);
    return it == book_by_amount_.end() ? nullptr : &it->second;
}

}  // namespace vl::accounting::bank
