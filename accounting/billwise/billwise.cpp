/*
 * Adds up what has been settled against a bill and turns it into a payment state, and separately
 * rebuilds the open bills of one ledger from its vouchers. Settlements come either from an Index,
 * filled by its constructor and then only read, or from direct queries for one bill; both ways end
 * in state_of, which alone decides the state. Rows and records are first reduced to BillFacts, so
 * a kind of bill follows the same rule wherever it was read. Sums are gathered in int64 paise and
 * handed out as Money. pending_bills uses neither the Index nor state_of.
 */
#include "accounting/billwise/billwise.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "accounting/chart/numbers.h"
#include "accounting/chart/vocabulary.h"
#include "core/base/text_norm.h"
#include "core/money/rounding.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "records/payments/payment_store.h"

namespace vl::accounting::billwise {

// The transparent comparator std::less<> lets label() search with a string_view without building a
// string first.
const std::map<std::string, std::string, std::less<>> LABELS = {
    {"paid", "Paid"}, {"partial", "Partly Paid"}, {"unpaid", "Unpaid"}, {"cancelled", "Cancelled"}};

std::string label(std::string_view state) {
    if (auto it = LABELS.find(state); it != LABELS.end()) return it->second;
    // An unknown state still reads as a title: "on hold" -> "On Hold".
    std::string out(state);
    bool start = true;
    for (char& c : out) {
        // The character functions are undefined for negative values, which a plain char can hold
        // for bytes above 0x7F, hence the unsigned copy.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u)) {
            c = static_cast<char>(start ? std::toupper(u) : std::tolower(u));
            start = false;
        } else {
            // An ASCII character that is no letter starts a new word, so "part-paid" gives
            // "Part-Paid" and "2nd" gives "2Nd". A byte of 0x80 or above belongs to a UTF-8
            // letter, so what follows it is still the same word.
            start = u < 0x80;
        }
    }
    return out;
}

// The map of ledger names and the lookups in party_ledger must both build their keys here; a key
// made any other way would miss names that differ only in spacing or case.
std::string ledger_name_key(std::string_view name) { return text::lower(text::collapse_spaces(name)); }

// The difference of total and received picks the state: 1000 with 400 received is partial with a
// balance of 600, and 1000 with nothing received is unpaid. A bill of zero with nothing received
// has no difference left and so counts as paid.
PayState state_of(Money total, Money received, std::string_view stored_status, std::string_view currency) {
    PayState p;
    p.total = total;
    p.received = received;
    // A bill someone marked paid without entering the money still counts as
    // received in full; once any money is entered, the money decides.
    if (stored_status == "paid" && p.received.sign() <= 0) p.received = p.total;
    // Cancelled is tested first, so no amount of money changes it. The balance is still worked out
    // for it: a cancelled bill of 500 with nothing received carries a balance of 500.
    if (stored_status == "cancelled")
        p.state = "cancelled";
    else if ((p.total - p.received).sign() <= 0)
        p.state = "paid";
    else if (p.received.sign() > 0)
        p.state = "partial";
    else
        p.state = "unpaid";
    // Money beyond the total is not shown on a paid bill: 1200 received on 1000 reads as 1000. A
    // cancelled bill keeps the full figure.
    if (p.state == "paid" && p.received > p.total) p.received = p.total;
    // The floor of zero matters for a cancelled bill that took more than its total; a paid one was
    // already levelled with its total by the line above.
    p.balance = std::max(Money(), p.total - p.received);
    p.label = label(p.state);
    p.currency = currency.empty() ? std::string("INR") : std::string(currency);
    return p;
}

namespace {

// Column readers that treat a missing column like a null.
std::string col_s(const Row& r, std::string_view name) {
    return r.has(name) && !r[name].is_null() ? r[name].as_text() : std::string();
}
std::optional<int64_t> col_id(const Row& r, std::string_view name) {
    // Null stays apart from an id of 0, so that a bill without a party goes on to the search by
    // name instead of looking for party 0.
    if (!r.has(name) || r[name].is_null()) return std::nullopt;
    return r[name].as_int();
}

Money rupees(int64_t paise_sum) { return Money::from_paise(paise_sum); }

// A bill's total as its state shows it.
Money shown_total(const Decimal& total) { return rounding::binary(total.to_double()); }

// A missing id and an id without a sum both answer 0, which state_of reads as nothing received.
int64_t lookup(const std::unordered_map<int64_t, int64_t>& m, std::optional<int64_t> id) {
    if (!id) return 0;
    auto it = m.find(*id);
    return it == m.end() ? 0 : it->second;
}

// The query gives 1 or no row at all, and no row reads as null.
bool table_exists(Db& db, std::string_view name) {
    return !db.scalar("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {name}).is_null();
}

// What was paid against each bill of a kind, in paise (the payment store
// takes each row to whole paise before it is added, so a sum never carries a
// double's drift); `bills` limits it to those bills.
void load_paid(Db& db, std::unordered_map<int64_t, int64_t>& into, std::string_view kind, int64_t cid,
               const std::vector<int64_t>* bills) {
    // The sum is assigned, not added, so this relies on the store calling back once per bill with
    // the bill's whole sum.
    payment_store::each_paise_by_bill(db, cid, kind, bills, [&](int64_t bill, int64_t paise) { into[bill] = paise; });
}

void load_sums(Db& db, std::unordered_map<int64_t, int64_t>& into, const std::string& sql, int64_t cid) {
    for (const auto& r : db.query(sql, {cid})) into[r.at(0).as_int()] = r.at(1).as_int();
}

}  // namespace

Index::Index(Db& db, int64_t cid) : company_id(cid) {
    load_paid(db, paid_invoice, payment_store::kInvoice, cid, nullptr);
    load_paid(db, paid_sales_bill, payment_store::kSalesBill, cid, nullptr);
    // Realisations belong to export tracking; an older file may not have the table yet.
    if (table_exists(db, "export_realizations"))
        load_sums(db, realised_invoice,
                  "SELECT invoice_id, SUM(CAST(ROUND(amount_fc * 100) AS INTEGER)) FROM export_realizations "
                  "WHERE company_id = ? GROUP BY invoice_id", cid);
    load_paid(db, paid_purchase, payment_store::kPurchaseEntry, cid, nullptr);
    // Every ledger goes into the name map, but only codes that begin with "party:" go into the
    // code map; rfind with position 0 tests just the beginning of the text.
    for (const auto& r : db.query("SELECT id, name, code FROM acc_ledgers WHERE company_id = ? ORDER BY id", {cid})) {
        const std::string code = r.s("code");
        if (code.rfind("party:", 0) == 0) party_codes[code] = r.i("id");
        ledger_names[ledger_name_key(r.s("name"))] = r.i("id");
    }
    // Each allocation is rounded to paise before it is summed. The CASE without an ELSE yields
    // null for the other side, which TOTAL skips, and TOTAL gives 0.0 instead of null when a side
    // has no lines, so both columns can be read without a null test.
    for (const auto& r : db.query(
             "SELECT a.ledger_id, a.bill_ref, "
             "TOTAL(CASE WHEN a.side > 0 THEN CAST(ROUND(a.amount * 100) AS INTEGER) END), "
             "TOTAL(CASE WHEN a.side <= 0 THEN CAST(ROUND(a.amount * 100) AS INTEGER) END) "
             "FROM acc_bill_allocs a JOIN acc_vouchers v ON v.id = a.voucher_id "
             "WHERE v.company_id = ? AND a.bill_type = 'Agst Ref' GROUP BY a.ledger_id, a.bill_ref",
             {cid})) {
        // The query groups by the reference as typed, while the key here is lower-cased: "INV-7"
        // and "inv-7" arrive as two rows and must be added into one slot, not assigned.
        auto& slot = named[{r.at(0).as_int(), text::lower(r.at(1).as_text())}];
        slot.first += int64_t(r.at(2).as_double());
        slot.second += int64_t(r.at(3).as_double());
    }
}

namespace {

// "?, ?, ?" for n values, with the values added to `params`.
template <class T>
std::string placeholders(const std::vector<T>& values, Params& params) {
    // Only question marks enter the SQL text; the values themselves are bound. They are appended
    // to `params`, so whatever the statement binds earlier, such as the company id, must already
    // be in there.
    std::string out;
    for (const auto& v : values) {
        out += out.empty() ? "?" : ", ?";
        params.emplace_back(v);
    }
    return out;
}

void load_scoped(Db& db, std::unordered_map<int64_t, int64_t>& into, const std::string& select_from,
                 const std::string& column, int64_t cid, const std::vector<int64_t>& ids) {
    // Nothing was asked for, and an empty IN list could match no row anyway.
    if (ids.empty()) return;
    Params params{cid};
    const std::string in = placeholders(ids, params);
    for (const auto& r : db.query(select_from + " WHERE company_id = ? AND " + column + " IN (" + in + ") GROUP BY " +
                                      column,
                                  params))
        into[r.at(0).as_int()] = r.at(1).as_int();
}

}  // namespace

// The limit counts ids and numbers together: 1000 invoices with their 1000 numbers make 2000 and
// are still read by name, one more of either makes the whole company be read. The full index then
// replaces this object, and the return keeps the scoped reads from running on top of it.
Index::Index(Db& db, int64_t cid, const Scope& scope) : company_id(cid) {
    // A statement naming thousands of bills costs more to prepare than the
    // company's grouped sums cost to read: a large scope reads those.
    if (scope.invoices.size() + scope.sales_bills.size() + scope.purchases.size() + scope.numbers.size() > 2000) {
        *this = Index(db, cid);
        return;
    }
    load_paid(db, paid_invoice, payment_store::kInvoice, cid, &scope.invoices);
    load_paid(db, paid_sales_bill, payment_store::kSalesBill, cid, &scope.sales_bills);
    if (!scope.invoices.empty() && table_exists(db, "export_realizations"))
        load_scoped(db, realised_invoice,
                    "SELECT invoice_id, SUM(CAST(ROUND(amount_fc * 100) AS INTEGER)) FROM export_realizations",
                    "invoice_id", cid, scope.invoices);
    load_paid(db, paid_purchase, payment_store::kPurchaseEntry, cid, &scope.purchases);
    // The ledgers are read in full even for a small scope, since a Scope holds bill ids and
    // numbers but not the parties, so any ledger may be asked for later.
    for (const auto& r : db.query("SELECT id, name, code FROM acc_ledgers WHERE company_id = ? ORDER BY id", {cid})) {
        const std::string code = r.s("code");
        if (code.rfind("party:", 0) == 0) party_codes[code] = r.i("id");
        ledger_names[ledger_name_key(r.s("name"))] = r.i("id");
    }
    // Allocations are matched by bill number, so without numbers there is nothing to look for.
    if (scope.numbers.empty()) return;
    // The database lowers ASCII letters only: a reference with any other
    // character (or none) is always read and keyed here as the
    // whole-company index keys it, so no match is lost.
    std::vector<std::string> keys;
    // The numbers must be lowered before binding because the statement compares them with
    // lower(a.bill_ref). A number given twice only repeats a value in the IN list and counts no
    // line twice.
    for (const auto& n : scope.numbers) keys.push_back(text::lower(n));
    Params params{cid};
    const std::string in = placeholders(keys, params);
    // The length as a blob counts bytes and the plain length counts characters, so they differ
    // once a reference has a non-ASCII letter: "É-1" is 4 bytes but 3 characters. Such rows are
    // read whether asked for or not; those of other bills rest under their own keys and do not
    // touch the figures of the scope.
    for (const auto& r : db.query(
             "SELECT a.ledger_id, a.bill_ref, "
             "TOTAL(CASE WHEN a.side > 0 THEN CAST(ROUND(a.amount * 100) AS INTEGER) END), "
             "TOTAL(CASE WHEN a.side <= 0 THEN CAST(ROUND(a.amount * 100) AS INTEGER) END) "
             "FROM acc_bill_allocs a JOIN acc_vouchers v ON v.id = a.voucher_id "
             "WHERE v.company_id = ? AND a.bill_type = 'Agst Ref' AND (lower(a.bill_ref) IN (" + in + ") "
             "OR a.bill_ref IS NULL OR length(CAST(a.bill_ref AS BLOB)) <> length(a.bill_ref)) GROUP BY a.ledger_id, a.bill_ref",
             params)) {
        auto& slot = named[{r.at(0).as_int(), text::lower(r.at(1).as_text())}];
        slot.first += int64_t(r.at(2).as_double());
        slot.second += int64_t(r.at(3).as_double());
    }
}

// Any kind other than "customer" is looked up as a supplier. The name is tried only when there is
// no id or no ledger carries the party's code.
std::optional<int64_t> Index::party_ledger(std::string_view kind, std::optional<int64_t> party_id,
                                           std::string_view name) const {
    if (party_id) {
        const std::string code = std::string(kind == "customer" ? "party:c:" : "party:s:") + std::to_string(*party_id);
        if (auto it = party_codes.find(code); it != party_codes.end()) return it->second;
    }
    const std::string key = ledger_name_key(name);
    // A blank name must not search at all, or a bill without a party name could be tied to a
    // ledger whose name is blank.
    if (key.empty()) return std::nullopt;
    if (auto it = ledger_names.find(key); it != ledger_names.end()) return it->second;
    return std::nullopt;
}

// The two sides are not netted. With 300 on the credit side and 50 on the debit side, a customer's
// bill is settled by 300, not 250; a supplier's would be settled by 50.
Money Index::settled(int64_t ledger_id, std::string_view ref, bool receivable) const {
    auto it = named.find({ledger_id, text::lower(ref)});
    if (it == named.end()) return Money();
    return rupees(receivable ? it->second.second : it->second.first);
}

namespace {

// Blanks are trimmed but letter case is kept, and the comparisons with "INR" are exact, so a rupee
// bill has to carry the code in capitals or none at all.
std::string currency_of(std::string_view code) {
    std::string c(text::trim(code));
    return c.empty() ? std::string("INR") : c;
}

// The arguments are the column names, which differ by kind of bill. An empty `name` means that
// this kind is not matched by party name, and party_name then stays empty.
BillFacts facts(const Row& r, std::string_view number, std::string_view party, std::string_view name) {
    BillFacts f;
    f.id = col_id(r, "id");
    f.party_id = col_id(r, party);
    f.number = col_s(r, number);
    if (!name.empty()) f.party_name = col_s(r, name);
    f.currency = col_s(r, "currency");
    f.status = col_s(r, "status");
    return f;
}

}  // namespace

PayState invoice_state(const Index& index, const BillFacts& invoice, const Decimal& total) {
    const std::string currency = currency_of(invoice.currency);
    // Customer payments entered against the invoice count in both branches below; the currency
    // decides only what is added to them.
    const int64_t got = lookup(index.paid_invoice, invoice.id);
    Money received = rupees(got);
    // For example, a USD invoice of 1000 with 200 in payments and 800 in realisations is paid. A
    // rupee invoice without a party ledger is left with its payments alone.
    if (currency != "INR") {
        // A foreign-currency invoice is settled in its own currency: the
        // realisations count, the rupee vouchers do not.
        received = rupees(got + lookup(index.realised_invoice, invoice.id));
    } else if (auto ledger = index.party_ledger("customer", invoice.party_id, invoice.party_name)) {
        // A rupee invoice's realisation already reaches the books as an
        // Agst Ref receipt naming the invoice; counting the realisation too
        // would take the same money twice.
        received = rupees(got) + index.settled(*ledger, invoice.number, true);
    }
    return state_of(shown_total(total), received, invoice.status, currency);
}

// The party ledger is searched by customer id only, as no name is passed. In a foreign currency
// the bill has just its own payments.
PayState sales_bill_state(const Index& index, const BillFacts& bill, const Decimal& total) {
    const std::string currency = currency_of(bill.currency);
    Money received = rupees(lookup(index.paid_sales_bill, bill.id));
    if (currency == "INR")
        if (auto ledger = index.party_ledger("customer", bill.party_id))
            received += index.settled(*ledger, bill.number, true);
    return state_of(shown_total(total), received, bill.status, currency);
}

// Passing false to settled() reads the debit side, because paying a supplier debits the supplier's
// ledger.
PayState purchase_entry_state(const Index& index, const BillFacts& entry, const Decimal& total) {
    const std::string currency = currency_of(entry.currency);
    Money received = rupees(lookup(index.paid_purchase, entry.id));
    if (currency == "INR")
        if (auto ledger = index.party_ledger("supplier", entry.party_id))
            received += index.settled(*ledger, entry.number, false);
    // A purchase entry is never cancelled or marked paid by hand.
    return state_of(shown_total(total), received, "", currency);
}

// This kind has no payment sum in the Index, so allocation lines are its only source of money. In
// a foreign currency nothing is counted, and a bill with a positive total then shows as paid only
// through its stored status.
PayState purchase_bill_state(const Index& index, const BillFacts& bill, const Decimal& total) {
    const std::string currency = currency_of(bill.currency);
    Money received;
    if (currency == "INR")
        if (auto ledger = index.party_ledger("supplier", bill.party_id, bill.party_name))
            received += index.settled(*ledger, bill.number, false);
    return state_of(shown_total(total), received, bill.status, currency);
}

PayState invoice_state(const Index& index, const Row& invoice, const Decimal& total) {
    return invoice_state(index, facts(invoice, "invoice_no", "customer_id", "bill_to_name"), total);
}
// party_name is left empty because sales_bill_state does not look at it; purchase_bill_state does,
// so the overload below fills it.
BillFacts facts_of(const records::SalesBill& bill) {
    BillFacts f;
    f.id = bill.id;
    f.party_id = bill.customer_id;
    f.number = bill.bill_no;
    f.currency = bill.currency;
    f.status = bill.status;
    return f;
}

BillFacts facts_of(const records::PurchaseBill& bill) {
    BillFacts f;
    f.id = bill.id;
    f.party_id = bill.supplier_id;
    f.number = bill.bill_no;
    f.party_name = bill.supplier_name;
    f.currency = bill.currency;
    f.status = bill.status;
    return f;
}

PayState sales_bill_state(const Index& index, const Row& bill, const Decimal& total) {
    return sales_bill_state(index, facts(bill, "bill_no", "customer_id", ""), total);
}
PayState purchase_entry_state(const Index& index, const Row& entry, const Decimal& total) {
    return purchase_entry_state(index, facts(entry, "purchase_no", "supplier_id", ""), total);
}
PayState purchase_bill_state(const Index& index, const Row& bill, const Decimal& total) {
    return purchase_bill_state(index, facts(bill, "bill_no", "supplier_id", "supplier_name"), total);
}

// Answers for one bill what the Index would add to its payments. Payments entered against the bill
// are not part of the result, so the caller adds them.
Money settled_for(Db& db, int64_t cid, std::string_view kind, const BillFacts& bill) {
    const std::optional<int64_t> party = bill.party_id;
    const std::string& ref = bill.number;
    const std::string& name = bill.party_name;
    const bool customer = kind == "invoice" || kind == "sales_bill";
    if (currency_of(bill.currency) != "INR") {
        if (kind != "invoice" || !table_exists(db, "export_realizations")) return Money();
        // SUM over no rows is null, and COALESCE turns that into 0 for an invoice with no
        // realisation yet.
        return rupees(db.scalar("SELECT COALESCE(SUM(CAST(ROUND(amount_fc * 100) AS INTEGER)), 0) "
                                "FROM export_realizations WHERE company_id = ? AND invoice_id = ?",
                                {cid, bill.id})
                          .as_int());
    }
    std::optional<int64_t> ledger;
    if (party)
        if (auto v = db.scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ? ORDER BY id LIMIT 1",
                               {cid, std::string(customer ? "party:c:" : "party:s:") + std::to_string(*party)});
            !v.is_null())
            ledger = v.as_int();
    // As in party_ledger, the name is a second choice for a bill whose party id is absent or has
    // no ledger.
    if (!ledger && !text::trim(name).empty()) {
        const std::string key = ledger_name_key(name);
        for (const auto& r : db.query("SELECT id, name FROM acc_ledgers WHERE company_id = ? ORDER BY id", {cid}))
            if (text::lower(r.s("name")) == key) {
                ledger = r.i("id");
                break;
            }
    }
    // Without a ledger no allocation line can belong to this party, so nothing was settled by
    // voucher.
    if (!ledger) return Money();
    // The reference is folded and compared here, row by row, because the database's own lower()
    // changes ASCII letters only. Several lines naming the same bill add up.
    const std::string lref = text::lower(ref);
    int64_t sum = 0;
    for (const auto& r : db.query(
             "SELECT a.bill_ref, CAST(ROUND(a.amount * 100) AS INTEGER) AS p FROM acc_bill_allocs a "
             "JOIN acc_vouchers v ON v.id = a.voucher_id WHERE v.company_id = ? AND a.ledger_id = ? "
             "AND a.bill_type = 'Agst Ref' AND a.side = ?",
             {cid, *ledger, customer ? -1 : 1}))
        if (text::lower(r.s("bill_ref")) == lref) sum += r.i("p");
    return rupees(sum);
}

// `kind` chooses the columns to read and is passed on unchanged, since the other overload uses it
// again to choose the ledger code and the side.
Money settled_for(Db& db, int64_t cid, std::string_view kind, const Row& row) {
    if (kind == "invoice") return settled_for(db, cid, kind, facts(row, "invoice_no", "customer_id", "bill_to_name"));
    if (kind == "sales_bill") return settled_for(db, cid, kind, facts(row, "bill_no", "customer_id", ""));
    if (kind == "purchase_entry") return settled_for(db, cid, kind, facts(row, "purchase_no", "supplier_id", ""));
    return settled_for(db, cid, kind, facts(row, "bill_no", "supplier_id", "supplier_name"));
}

PayState invoice_state(Db& db, int64_t cid, const BillFacts& invoice, const Decimal& total) {
    // An invoice without an id cannot have payments entered against it, though voucher lines may
    // still name its number.
    const int64_t got = invoice.id ? payment_store::paise_for(db, cid, payment_store::kInvoice, *invoice.id) : 0;
    const Money received = rupees(got) + settled_for(db, cid, "invoice", invoice);
    return state_of(shown_total(total), received, invoice.status, currency_of(invoice.currency));
}

PayState invoice_state(Db& db, int64_t cid, const Row& invoice, const Decimal& total) {
    return invoice_state(db, cid, facts(invoice, "invoice_no", "customer_id", "bill_to_name"), total);
}

// Replays the ledger in date order: positive amounts open bills, negative ones are money. Money
// that names a bill goes to `named`, the rest to `pool`, and after the replay both are spent on
// the bills.
PendingBills pending_bills(Db& db, int64_t cid, int64_t ledger_id, std::string_view side, std::string_view as_of,
                           int64_t exclude_voucher) {
    // A supplier's bills are credits, stored as negative amounts. Multiplying by -1 makes them
    // positive, so the rest of the method treats both sides alike.
    const int64_t sign = side == "receivable" ? 1 : -1;
    // Parsing and writing the date again gives the plain ISO form, which the queries compare as
    // text with the first ten characters of vdate.
    const std::string upto = iso(to_date(as_of.substr(0, std::min<size_t>(10, as_of.size()))));
    PendingBills out;
    auto ledger = db.query_one("SELECT opening FROM acc_ledgers WHERE id = ? AND company_id = ?", {ledger_id, cid});
    if (!ledger) return out;

    // `ref` is kept as typed for display and `key` is its lower-cased form for matching. `total`
    // and `pending` are paise with the sign already applied, and start out equal.
    struct Bill {
        std::string ref, key, date;
        int64_t total = 0, pending = 0;
        std::optional<int64_t> voucher_id;
    };
    std::vector<Bill> bills;
    std::map<std::string, int64_t> named;  // case-folded reference -> paise
    int64_t pool = 0;

    // A supplier ledger opening at -500 gives -1 * -50000 = 50000 paise, a bill called "Opening
    // balance". An opening of the other sign is an advance and goes to the pool. The bill is
    // pushed before all others, so it is the first that unnamed money pays.
    const int64_t opening = sign * paise(ledger->d("opening"));
    if (opening >= 1)
        bills.push_back({"Opening balance", text::lower("Opening balance"), "", opening, opening, std::nullopt});
    else if (opening <= -1)
        pool += -opening;

    // Allocation lines of this ledger, by (voucher, line).
    struct Alloc {
        std::string type, ref;
        int64_t amount;
    };
    // The key includes the line because one voucher may post to this ledger on several lines, each
    // with its own allocations.
    std::map<std::pair<int64_t, int64_t>, std::vector<Alloc>> allocs;
    // The filters on ledger, company, date and excluded voucher are the same as in the entries
    // query below; they must stay alike or lines would be split by allocations that do not belong
    // to the replay.
    for (const auto& r : db.query(
             "SELECT a.voucher_id, a.line, a.bill_type, a.bill_ref, CAST(ROUND(a.amount * 100) AS INTEGER) AS p "
             "FROM acc_bill_allocs a JOIN acc_vouchers v ON v.id = a.voucher_id "
             "WHERE a.ledger_id = ? AND v.company_id = ? AND substr(v.vdate, 1, 10) <= ? AND v.id <> ? "
             "ORDER BY a.voucher_id, a.line, a.id",
             {ledger_id, cid, upto, exclude_voucher}))
        allocs[{r.i("voucher_id"), r.i("line")}].push_back({r.s("bill_type"), r.s("bill_ref"), r.i("p")});

    // A receipt posted from a customer payment names the bill that payment was for.
    std::unordered_map<int64_t, std::string> payment_bill;
    payment_store::each_receipt_bill_number(db, cid, [&](int64_t id, const std::string& bill) {
        if (!bill.empty()) payment_bill[id] = bill;
    });

    // The order by date, voucher and line makes `bills` oldest first, and both settling loops
    // below depend on that.
    for (const auto& e : db.query(
             "SELECT e.voucher_id, e.line, e.amount, substr(v.vdate, 1, 10) AS vdate, v.number, v.vtype, "
             "v.source_type, v.source_id FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
             "WHERE e.ledger_id = ? AND v.company_id = ? AND substr(v.vdate, 1, 10) <= ? AND v.id <> ? "
             "ORDER BY v.vdate, v.id, e.line, e.id",
             {ledger_id, cid, upto, exclude_voucher})) {
        const int64_t amount = sign * paise(e.d("amount"));
        const int64_t vid = e.i("voucher_id");
        const auto found = allocs.find({vid, e.i("line")});
        // One shared empty list lets `lines` refer to a vector in either case without copying it.
        static const std::vector<Alloc> none;
        const auto& lines = found == allocs.end() ? none : found->second;
        if (amount >= 1) {
            bool any = false;
            // Each "New Ref" line opens a bill of its own amount: an entry of 1000 split into A
            // for 600 and B for 400 gives two bills.
            for (const auto& a : lines)
                if (a.type == "New Ref") {
                    bills.push_back({a.ref, text::lower(a.ref), e.s("vdate"), a.amount, a.amount, vid});
                    any = true;
                }
            // Without such a line the whole entry is one bill, named by the voucher number, else
            // by the label of the voucher's type, else "Voucher".
            if (!any) {
                std::string ref = text::trim(e.s("number")).empty() ? std::string() : e.s("number");
                if (ref.empty()) {
                    const auto* t = voucher_type(e.s("vtype"));
                    ref = t ? std::string(t->label) : std::string("Voucher");
                }
                bills.push_back({ref, text::lower(ref), e.s("vdate"), amount, amount, vid});
            }
        } else if (amount <= -1) {
            const int64_t got = -amount;
            int64_t taken = 0;
            for (const auto& a : lines)
                if (a.type == "Agst Ref") {
                    named[text::lower(a.ref)] += a.amount;
                    taken += a.amount;
                }
            // The payment's bill number is used for the full amount of the entry, so this money is
            // tied to a bill even without an allocation line.
            if (e.s("source_type") == "customer_payment")
                if (auto it = payment_bill.find(e.i("source_id")); it != payment_bill.end()) {
                    named[text::lower(it->second)] += got;
                    taken += got;
                }
            // A receipt of 500 with 300 allocated leaves 200 for the pool. The floor of zero keeps
            // allocations larger than the entry from eating into money of other vouchers.
            pool += std::max<int64_t>(0, got - taken);
        }
    }

    // Money that names its bill settles that bill first (the older of two
    // bills sharing a reference first); what it cannot place, and money that
    // names nothing, pays the oldest bills.
    for (auto& b : bills) {
        // `it` points into the map, so what is left stays there for the next bill with the same
        // key: 120 named for two bills of 100 and 50 clears the first and leaves 30 open on the
        // second.
        auto it = named.find(b.key);
        if (it == named.end() || it->second <= 0) continue;
        const int64_t take = std::min(it->second, b.pending);
        b.pending -= take;
        it->second -= take;
    }
    // This must follow the loop above, when what remains is money whose bill is absent or already
    // covered.
    for (const auto& [ref, left] : named) pool += std::max<int64_t>(0, left);
    // With 30 in the pool and bills pending 20 and 40, the first is cleared and the second falls
    // to 30.
    for (auto& b : bills) {
        const int64_t take = std::min(pool, b.pending);
        b.pending -= take;
        pool -= take;
    }
    int64_t pending_sum = 0;
    for (const auto& b : bills) {
        // Settled bills are left out of the list; they add nothing to the sum either.
        if (b.pending < 1) continue;
        out.bills.push_back({b.ref, b.date, rupees(b.total), rupees(b.pending), b.voucher_id});
        pending_sum += b.pending;
    }
    out.advance = rupees(pool);
    // With no bill open and 2500 paise left in the pool, the advance is 25.00 and the balance
    // -25.00.
    out.balance = rupees(pending_sum - pool);
    return out;
}

void register_pay_label(web::App& app) {
    app.template_lambda("pay_label", [](const std::string& text, web::Request& req) {
        // The state becomes its English label before translation, so the translations are looked
        // up by label, not by state. Blanks around the text in the template are trimmed, or the
        // state would not be found in LABELS.
        return translate(req, label(text::trim(text)));
    });
}

}  // namespace vl::accounting::billwise
