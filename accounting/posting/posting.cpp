/*
 * Reads a company's business documents and derives the double-entry posting of each, without
 * writing anything. postings_of walks one kind of document after another; Builder collects signed
 * lines, positive for a debit and negative for a credit, and RefPool and Parties supply the
 * ledgers those lines point to. Invoices and sales bills must come first, because they fill the
 * maps that customer payments, the receipts for bills marked paid and export realisations look up.
 * Customer payments must in turn come before those receipts, since they record which bills already
 * have a payment. The specs hold pointers into out.refs, so the two belong together.
 */
#include "accounting/posting/posting.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "accounting/chart/numbers.h"
#include "accounting/chart/vocabulary.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "records/base/cursor.h"
#include "records/expenses/expense_store.h"
#include "records/invoices/invoice_store.h"
#include "records/notes/note_store.h"
#include "records/payments/payment_store.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::accounting {

namespace {

std::string fold(std::string_view s) { return text::casefold(s); }

// Only blank text becomes INR; the letters are not changed, so "inr" in lower case is not equal to
// INR in the tests that follow.
std::string currency_of(std::string_view v) {
    std::string c(text::trim(v));
    return c.empty() ? "INR" : c;
}

// INR gives 1; another currency gives the document's rate when it has one.
std::optional<double> doc_rate(const std::string& currency, std::optional<double> rate = std::nullopt) {
    if (currency == "INR") return 1.0;
    // A missing, zero, negative or non-finite rate gives nullopt, which the spec carries on as "no
    // rate known" rather than as 1.
    if (rate && std::isfinite(*rate) && *rate > 0) return *rate;
    return std::nullopt;
}

// The books add and multiply the figures they read as doubles, each the
// very double the document's store read (Decimal::to_double gives it back).
std::optional<double> as_double(const std::optional<Decimal>& v) {
    if (!v) return std::nullopt;
    return v->to_double();
}

// Title case on ASCII letters: a letter after a non-letter is upper case, every
// other letter lower case.
std::string title_case(const std::string& s) {
    std::string out = s;
    bool prev_cased = false;
    for (char& c : out) {
        const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // Any character that is not an ASCII letter starts a new word, so "o'neil co" becomes
        // "O'Neil Co". Bytes of non-ASCII characters are copied unchanged and also count as
        // non-letters.
        if (alpha) c = prev_cased ? char(std::tolower((unsigned char)c)) : char(std::toupper((unsigned char)c));
        prev_cased = alpha;
    }
    return out;
}

// True when the text has at least one ASCII letter and none in upper case; digits, signs and
// non-ASCII bytes do not count either way.
bool all_lower(const std::string& s) {
    bool cased = false;
    for (char c : s) {
        if (c >= 'A' && c <= 'Z') return false;
        if (c >= 'a' && c <= 'z') cased = true;
    }
    return cased;
}

std::string general(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Each distinct reference once; specs point into it.
class RefPool {
public:
    // The store must outlive the pool and every pointer taken from it. It is a deque because
    // push_back on one leaves references to existing elements valid; a vector would move them and
    // break the specs.
    explicit RefPool(std::deque<LedgerRef>& store) : store_(store) {}
    const LedgerRef* intern(LedgerRef ref) {
        // Code and name together make the key, with a NUL between them so that two different pairs
        // cannot run together into one text. Group and type are not part of it: the first
        // reference stored for a pair decides them.
        std::string key = ref.code + '\0' + ref.name;
        if (auto it = index_.find(key); it != index_.end()) return it->second;
        store_.push_back(std::move(ref));
        return index_[std::move(key)] = &store_.back();
    }
    const LedgerRef* sys(std::string_view code) {
        // A shortcut that spares building a LedgerRef on repeat lookups. The map keeps the
        // string_view itself, so the code passed must stay alive as long as the pool; the callers
        // here pass string literals.
        auto it = system_.find(code);
        if (it != system_.end()) return it->second;
        const LedgerRef* r = intern(system_ref(code));
        system_.emplace(code, r);
        return r;
    }

private:
    std::deque<LedgerRef>& store_;
    std::unordered_map<std::string, const LedgerRef*> index_;
    std::map<std::string_view, const LedgerRef*, std::less<>> system_;
};

// Loads the names of all the company's customers and suppliers once, so that resolving a
// document's party needs no query. The reference in each pair starts null and is interned on first
// use, which keeps parties without documents out of the pool. Because only this company's rows are
// loaded, an id belonging to another company is treated as unknown and falls back to the name.
class Parties {
public:
    Parties(Db& db, int64_t cid, RefPool& pool) : pool_(pool) {
        for (stored::Cursor c(db, "SELECT id, name FROM customers WHERE company_id = ?", {cid}); c.next();)
            customers_[c.integer(0)] = {c.text(1), nullptr};
        for (stored::Cursor c(db, "SELECT id, name FROM suppliers WHERE company_id = ?", {cid}); c.next();)
            suppliers_[c.integer(0)] = {c.text(1), nullptr};
    }
    // The customer's party ledger when `id` names a customer of the company,
    // else the ledger of the name given (else of Cash Customers).
    const LedgerRef* customer(std::optional<int64_t> id, std::string_view fallback) {
        if (id)
            if (auto it = customers_.find(*id); it != customers_.end()) {
                if (!it->second.second)
                    it->second.second = pool_.intern({std::string(codes::party_customer) + std::to_string(it->first),
                                                      it->second.first, "debtors", "Customer"});
                return it->second.second;
            }
        std::string name = text::collapse_spaces(fallback);
        if (name.empty()) name = "Cash Customers";
        // The code is built from the folded name, so "Acme" and "ACME" get the same code while
        // each keeps its own spelling, and so its own entry in the pool.
        return pool_.intern({std::string(codes::debtor) + fold(name), name, "debtors", "Customer"});
    }
    bool has_customer(std::optional<int64_t> id) const { return id && customers_.count(*id); }
    const LedgerRef* supplier(std::optional<int64_t> id, std::string_view fallback) {
        if (id)
            if (auto it = suppliers_.find(*id); it != suppliers_.end()) {
                if (!it->second.second)
                    it->second.second = pool_.intern({std::string(codes::party_supplier) + std::to_string(it->first),
                                                      it->second.first, "creditors", "Supplier"});
                return it->second.second;
            }
        std::string name = text::collapse_spaces(fallback);
        if (name.empty()) name = "Cash Suppliers";
        return pool_.intern({std::string(codes::creditor) + fold(name), name, "creditors", "Supplier"});
    }

private:
    RefPool& pool_;
    std::unordered_map<int64_t, std::pair<std::string, const LedgerRef*>> customers_, suppliers_;
};

// A document's posting so far: lines under half a paisa are dropped.
struct Builder {
    PostingSpec s;
    void line(const LedgerRef* ref, double amount) {
        // The test is on the absolute value, so small debits and credits are dropped alike. The
        // caller has already interned the ledger by then, so the pool can hold references that no
        // line uses.
        if (std::fabs(amount) < 0.005) return;
        s.lines.emplace_back(ref, amount);
    }
};

// What a customer payment needs of the bill it pays.
struct BillInfo {
    // True only when the bill produced a posting. A cancelled bill, one imported from Tally or one
    // with no lines left stays in the map with false, so a payment can still find its party and
    // currency.
    bool has_spec = false;
    SourceKey key;
    std::string number, date, currency;
    std::optional<double> rate;
    std::optional<double> stored_rate;  // invoices: the exchange rate as stored (null none)
    const LedgerRef* party = nullptr;
    double total = 0;
    std::string status;
    bool from_tally = false;
    bool imported = false;  // any import source: a paid one gets no cash receipt
};

}  // namespace

LedgerRef system_ref(std::string_view code) {
    for (const auto& l : SYSTEM_LEDGERS)
        if (l.code == code) return {std::string(l.code), std::string(l.name), std::string(l.group), "2"};
    // A code missing from SYSTEM_LEDGERS is a programming error, not bad data, so it stops the
    // whole run.
    throw std::logic_error("no system ledger " + std::string(code));
}

LedgerRef expense_ref(std::string_view category) {
    std::string name = text::collapse_spaces(category);
    if (name.empty()) name = "Other";
    // The code is taken before the title casing, so "travel" and "Travel" both lead to one code
    // and one name, Travel. A name with any capital, such as "GST fees", keeps its spelling.
    const std::string code = std::string(codes::expense) + fold(name);
    if (all_lower(name)) name = title_case(name);
    return {code, name, "indirect_exp", "Expense"};
}

// Only "cash", in any letter case and with blanks around it, goes to the cash ledger. Any other
// method, an empty one included, goes to the bank.
LedgerRef money_ref(std::string_view method) {
    return system_ref(fold(text::trim(method)) == "cash" ? "cash" : "bank");
}

TaxHeads taxes_split(std::string_view raw, double base) {
    TaxHeads out;
    // With exceptions switched off, text that does not parse gives a discarded value, which is not
    // an array, so the result is zero under all heads.
    auto rows = nlohmann::json::parse(raw.begin(), raw.end(), nullptr, false);
    if (!rows.is_array()) return out;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        auto rate_it = row.find("rate");
        if (rate_it == row.end()) continue;
        double rate = 0;
        if (rate_it->is_number()) {
            rate = rate_it->get<double>();
        } else if (rate_it->is_string()) {
            const std::string t(text::trim(rate_it->get<std::string>()));
            char* end = nullptr;
            rate = std::strtod(t.c_str(), &end);
            // strtod must have consumed the whole text: "18" counts, while "18%" stops at the sign
            // and the row is skipped. The empty test is needed because strtod on empty text also
            // ends at the terminator.
            if (t.empty() || *end != '\0') continue;
        } else {
            continue;
        }
        if (!std::isfinite(rate)) continue;
        std::string name;
        if (auto n = row.find("name"); n != row.end()) name = n->is_string() ? n->get<std::string>() : n->dump();
        name = fold(name);
        // Rates are percentages of the same base and do not compound: on a base of 1000, a CGST
        // row at 9 adds 90. The name, folded above, picks the head by substring, so "CGST @ 9%"
        // matches, and a name with none of the known parts adds to other.
        const double amount = base * rate / 100;
        if (name.find("cgst") != std::string::npos)
            out.cgst += amount;
        else if (name.find("sgst") != std::string::npos || name.find("utgst") != std::string::npos)
            out.sgst += amount;
        else if (name.find("igst") != std::string::npos)
            out.igst += amount;
        else
            out.other += amount;
    }
    return out;
}

Postings postings_of(Db& db, int64_t cid) {
    Postings out;
    RefPool pool(out.refs);
    std::vector<PostingSpec>& specs = out.specs;
    Parties parties(db, cid, pool);
    const LedgerRef* cash = pool.sys("cash");
    // Both maps are complete before anything takes a pointer to their values, and nothing is
    // inserted afterwards, so those BillInfo pointers stay valid to the end of the function.
    std::unordered_map<int64_t, BillInfo> invoices, sales_bills;

    // Invoices.
    invoice_store::each_for_books(db, cid, [&](const invoice_store::ForBooks& r) {
        BillInfo info;
        info.key = {"invoice", r.id};
        info.number = r.invoice_no;
        info.date = r.invoice_date.substr(0, 10);
        info.currency = currency_of(r.currency);
        // The raw figure is kept beside the filtered rate because export realisations compare
        // against what the invoice itself stored.
        info.stored_rate = as_double(r.exchange_rate);
        info.rate = doc_rate(info.currency, info.stored_rate);
        info.party = parties.customer(r.customer_id, r.bill_to_name);
        info.status = r.status;
        const double taxable = r.taxable.to_double(), cg = r.cgst.to_double(), sg = r.sgst.to_double(),
                     ig = r.igst.to_double();
        const double freight = r.freight.to_double() + r.insurance.to_double();
        double total = taxable + cg + sg + ig + freight + r.round_off.to_double();
        // A negative sum is raised to zero here, and the round-off line below absorbs the
        // difference so that the lines still balance. A taxable of -50 alone gives total 0, sales
        // +50 and round-off -50.
        if (total < 0) total = 0;
        info.total = total;
        if (info.status != "cancelled") {
            const std::string& type = r.invoice_type;
            // An empty type counts as export, which sets both the narration and the sales ledger.
            const bool export_kind = type == "export" || type.empty();
            Builder b;
            b.s.key = info.key;
            b.s.vtype = "sales";
            b.s.number = info.number;
            b.s.date = info.date;
            b.s.narration = std::string(export_kind ? "Export invoice " : "Tax invoice ") + info.number + " to " +
                            info.party->name;
            b.s.currency = info.currency;
            b.s.rate = info.rate;
            b.s.party = info.party;
            b.line(info.party, total);
            b.line(pool.sys(export_kind ? "export_sales" : "sales"), -taxable);
            b.line(pool.sys("out_cgst"), -cg);
            b.line(pool.sys("out_sgst"), -sg);
            b.line(pool.sys("out_igst"), -ig);
            b.line(pool.sys("freight"), -freight);
            // Worked out as what is left of the total rather than taken from round_off, so it also
            // balances a clamped total. With taxable 1000, two taxes of 90 and a round-off of
            // 0.40, the party gets 1180.40 and this line -0.40.
            b.line(pool.sys("round_off"), -(total - taxable - cg - sg - ig - freight));
            if (!b.s.lines.empty()) {
                info.has_spec = true;
                specs.push_back(std::move(b.s));
            }
        }
        // Stored even when no posting was made, since payments and realisations may still refer to
        // this invoice.
        invoices[info.key.second] = std::move(info);
    });

    // Sales bills.
    sales_bill_store::each_for_books(db, cid, [&](const sales_bill_store::ForBooks& r) {
        BillInfo info;
        info.key = {"sales_bill", r.id};
        info.number = r.bill_no;
        info.date = r.bill_date.substr(0, 10);
        info.currency = currency_of(r.currency);
        info.rate = doc_rate(info.currency);
        info.party = parties.customer(r.customer_id, "");
        info.status = r.status;
        const std::string& import_source = r.import_source;
        info.from_tally = import_source == kTallyImport;
        info.imported = !text::trim(import_source).empty();
        const double charges = r.other_charges.to_double();
        double taxable = 0, cg = 0, sg = 0, ig = 0, other = 0, total = 0;
        // A stored grand total is taken as it stands, together with the stored taxes. Without one,
        // the figures are worked out: 10 at 50 with charges of 20 and IGST at 18 gives taxes of
        // 93.60 on 520 and a total of 613.60.
        if (r.grand_total) {
            taxable = r.taxable.to_double(), cg = r.cgst.to_double(), sg = r.sgst.to_double(), ig = r.igst.to_double();
            total = r.grand_total->to_double();
        } else {
            taxable = r.quantity * r.unit_price;
            const TaxHeads t = taxes_split(r.taxes_json, taxable + charges);
            cg = t.cgst, sg = t.sgst, ig = t.igst, other = t.other;
            total = taxable + charges + t.total();
            if (total < 0) total = 0;
        }
        info.total = total;
        // Bills imported from Tally get no posting here; other imported bills do, and differ only
        // in getting no cash receipt when marked paid.
        if (info.status != "cancelled" && !info.from_tally) {
            Builder b;
            b.s.key = info.key;
            b.s.vtype = "sales";
            b.s.number = info.number;
            b.s.date = info.date;
            b.s.narration = "Sales bill " + info.number + " to " + info.party->name;
            b.s.currency = info.currency;
            b.s.rate = info.rate;
            b.s.party = info.party;
            b.line(info.party, total);
            b.line(pool.sys("sales"), -taxable);
            b.line(pool.sys("out_cgst"), -cg);
            b.line(pool.sys("out_sgst"), -sg);
            b.line(pool.sys("out_igst"), -ig);
            b.line(pool.sys("other_tax"), -other);
            b.line(pool.sys("sale_charges"), -charges);
            // Takes up whatever the other lines leave of the total, including a gap between a
            // stored grand total and its parts.
            b.line(pool.sys("round_off"), -(total - taxable - cg - sg - ig - other - charges));
            if (!b.s.lines.empty()) {
                info.has_spec = true;
                specs.push_back(std::move(b.s));
            }
        }
        sales_bills[info.key.second] = std::move(info);
    });

    // Purchase entries.
    purchase_store::each_for_books(db, cid, [&](const purchase_store::ForBooks& r) {
        if (r.import_source == kTallyImport) return;
        const double taxable = r.taxable.to_double(), cg = r.cgst.to_double(), sg = r.sgst.to_double(),
                     ig = r.igst.to_double();
        const double round_off = r.round_off.to_double();
        // The round-off is part of the total and also has its own line, so the credit to the
        // supplier equals the debits without a balancing figure.
        const double total = taxable + cg + sg + ig + round_off;
        Builder b;
        b.s.key = {"purchase_entry", r.id};
        b.s.vtype = "purchase";
        b.s.number = r.purchase_no;
        b.s.date = r.purchase_date.substr(0, 10);
        b.s.party = parties.supplier(r.supplier_id, "");
        b.s.narration = "Purchase " + b.s.number + " from " + b.s.party->name;
        b.s.currency = currency_of(r.currency);
        b.s.rate = doc_rate(b.s.currency);
        b.line(b.s.party, -total);
        b.line(pool.sys("purchase"), taxable);
        b.line(pool.sys("in_cgst"), cg);
        b.line(pool.sys("in_sgst"), sg);
        b.line(pool.sys("in_igst"), ig);
        b.line(pool.sys("round_off"), round_off);
        if (!b.s.lines.empty()) specs.push_back(std::move(b.s));
    });

    // Older purchase bills, each followed by its payment when it is marked
    // paid. Their store sits with the bill pages too.
    const std::unordered_set<int64_t> paid_suppliers = payment_store::suppliers_paid(db, cid);
    sales_bill_store::each_purchase_bill_for_books(db, cid, [&](const stored::Cursor& r) {
        // Columns are read by position, so the numbers here must match the select list of the
        // store: 1 status, 2 and 3 supplier id and name, 4 and 5 the factors of the goods value, 6
        // charges, 7 taxes, 8 currency, 9 number, 10 date.
        const std::string status = r.text(1);
        if (status == "cancelled") return;
        const double goods = r.real(4) * r.real(5);
        const double charges = r.real(6);
        const TaxHeads t = taxes_split(r.text(7), goods + charges);
        const double total = goods + charges + t.total();
        const std::optional<int64_t> sid = r.integer_or_null(2);
        Builder b;
        b.s.key = {"purchase_bill", r.integer(0)};
        b.s.vtype = "purchase";
        b.s.number = r.text(9);
        b.s.date = r.text(10).substr(0, 10);
        b.s.party = parties.supplier(sid, r.text(3));
        b.s.narration = "Purchase bill " + b.s.number + " from " + b.s.party->name;
        b.s.currency = currency_of(r.text(8));
        b.s.rate = doc_rate(b.s.currency);
        b.line(b.s.party, -total);
        b.line(pool.sys("purchase"), goods);
        b.line(pool.sys("purchase_charges"), charges);
        b.line(pool.sys("in_cgst"), t.cgst);
        b.line(pool.sys("in_sgst"), t.sgst);
        b.line(pool.sys("in_igst"), t.igst);
        b.line(pool.sys("other_tax"), t.other);
        if (b.s.lines.empty()) return;
        // Copied before the move, because the payment below still needs the number, date, party
        // and rate.
        PostingSpec bill = b.s;
        specs.push_back(std::move(b.s));
        // The check is per supplier, not per bill: a supplier in paid_suppliers gets no assumed
        // cash payment for any of its bills, which would otherwise count the money twice. A bill
        // without a supplier id cannot be matched that way, so being marked paid is enough.
        if (status == "paid" && (!sid || !paid_suppliers.count(*sid))) {
            Builder p;
            p.s.key = {"purchase_paid", bill.key.second};
            p.s.vtype = "payment";
            p.s.number = bill.number;
            p.s.date = bill.date;
            p.s.narration = "Purchase bill " + bill.number + " marked paid (no payment entry; taken as cash)";
            p.s.currency = bill.currency;
            p.s.rate = bill.rate;
            p.s.party = bill.party;
            p.line(bill.party, total);
            p.line(cash, -total);
            if (!p.s.lines.empty()) specs.push_back(std::move(p.s));
        }
    });

    // Customer payments.
    std::unordered_set<int64_t> paid_invoices, paid_sales_bills;
    payment_store::each_customer_payment_for_books(db, cid, [&](const payment_store::CustomerForBooks& r) {
        const BillInfo* bill = nullptr;
        if (r.invoice_id) {
            // Noted before the lookup and whatever the amount, so the later pass adds no cash
            // receipt for a bill that has a payment row.
            paid_invoices.insert(*r.invoice_id);
            if (auto it = invoices.find(*r.invoice_id); it != invoices.end()) bill = &it->second;
        }
        if (r.sales_bill_id) {
            paid_sales_bills.insert(*r.sales_bill_id);
            // When a payment names both, the invoice wins if it was found, but the sales bill is
            // still noted as paid.
            if (!bill)
                if (auto it = sales_bills.find(*r.sales_bill_id); it != sales_bills.end()) bill = &it->second;
        }
        Builder b;
        b.s.key = {"customer_payment", r.id};
        b.s.vtype = "receipt";
        const std::string reference(text::trim(r.reference));
        // The number of a bill that was not posted is not shown, neither as the receipt's number
        // nor in the narration.
        const std::string bill_no = bill && bill->has_spec ? bill->number : "";
        b.s.number = reference.empty() ? bill_no : reference;
        b.s.date = r.payment_date.substr(0, 10);
        const LedgerRef* party = bill ? bill->party : parties.customer(std::nullopt, "");
        // The payment's own customer takes precedence over the party of the bill; the bill's party
        // is used when that id is missing or unknown, and Cash Customers when there is no bill
        // either.
        if (parties.has_customer(r.customer_id)) party = parties.customer(r.customer_id, "");
        b.s.party = party;
        b.s.narration = "Payment received from " + party->name;
        if (bill && bill->has_spec) b.s.narration += " for " + bill->number;
        b.s.narration += " (" + r.method + ")";
        const std::string notes(text::trim(r.notes));
        if (!notes.empty()) b.s.narration += " - " + notes;
        if (bill) {
            b.s.currency = bill->currency;
            b.s.rate = bill->rate;
            // Set whenever the bill was found, even if the bill has no posting of its own, so a
            // reader of follow must allow for a key that is absent from specs.
            b.s.follow = bill->key;
        } else {
            b.s.currency = "INR";
            b.s.rate = 1.0;
        }
        const double amount = r.amount.to_double();
        b.line(pool.intern(money_ref(r.method)), amount);
        b.line(party, -amount);
        if (!b.s.lines.empty()) specs.push_back(std::move(b.s));
    });

    // Bills marked paid with no payment recorded: taken as received in cash.
    auto bill_paid = [&](const BillInfo& bill, int64_t base) {
        Builder b;
        b.s.key = {"bill_paid", base + bill.key.second};
        b.s.vtype = "receipt";
        b.s.number = bill.number;
        b.s.date = bill.date;
        b.s.narration = bill.number + " marked paid (no payment entry; taken as cash)";
        b.s.currency = bill.currency;
        b.s.rate = bill.rate;
        b.s.party = bill.party;
        b.s.follow = bill.key;
        b.line(cash, bill.total);
        b.line(bill.party, -bill.total);
        if (!b.s.lines.empty()) specs.push_back(std::move(b.s));
    };
    std::vector<const BillInfo*> order;
    for (const auto& [id, bill] : invoices)
        if (bill.status == "paid" && bill.has_spec && !paid_invoices.count(id)) order.push_back(&bill);
    // An unordered_map has no defined order, so sorting by id makes the specs come out in the same
    // order on each run.
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->key.second < b->key.second; });
    for (const auto* bill : order) bill_paid(*bill, 10000000000LL);
    order.clear();
    for (const auto& [id, bill] : sales_bills)
        if (bill.status == "paid" && !bill.imported && bill.has_spec && !paid_sales_bills.count(id))
            order.push_back(&bill);
    std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->key.second < b->key.second; });
    for (const auto* bill : order) bill_paid(*bill, 20000000000LL);

    // Supplier payments.
    payment_store::each_supplier_payment_for_books(db, cid, [&](const payment_store::SupplierForBooks& r) {
        Builder b;
        b.s.key = {"supplier_payment", r.id};
        b.s.vtype = "payment";
        // No number is set, since the row read here supplies none; it stays empty in the spec.
        b.s.date = r.payment_date.substr(0, 10);
        b.s.party = parties.supplier(r.supplier_id, "");
        b.s.narration = "Payment to " + b.s.party->name + " (" + r.payment_mode + ")";
        const std::string notes(text::trim(r.notes));
        if (!notes.empty()) b.s.narration += " - " + notes;
        b.s.currency = currency_of(r.currency);
        b.s.rate = doc_rate(b.s.currency);
        const double amount = r.amount.to_double();
        b.line(b.s.party, amount);
        b.line(pool.intern(money_ref(r.payment_mode)), -amount);
        if (!b.s.lines.empty()) specs.push_back(std::move(b.s));
    });

    // Expenses: no party, so the money line balances.
    expense_store::each_for_books(db, cid, [&](const expense_store::ForBooks& r) {
        std::string category = text::collapse_spaces(r.category);
        // The same default is applied inside expense_ref; it is repeated here because the
        // narration uses the category too.
        if (category.empty()) category = "Other";
        Builder b;
        b.s.key = {"expense", r.id};
        b.s.vtype = "payment";
        b.s.date = r.expense_date.substr(0, 10);
        b.s.narration = category + " expense (" + r.payment_mode + ")";
        const std::string notes(text::trim(r.notes));
        if (!notes.empty()) b.s.narration += " - " + notes;
        b.s.currency = currency_of(r.currency);
        b.s.rate = doc_rate(b.s.currency);
        const double amount = r.amount.to_double();
        b.line(pool.intern(expense_ref(category)), amount);
        b.line(pool.intern(money_ref(r.payment_mode)), -amount);
        if (!b.s.lines.empty()) specs.push_back(std::move(b.s));
    });

    // Export realisations. A bank ledger of another company (a stale or
    // forged id) is never posted to: the system bank ledger takes its place.
    // The invoice each one realises is the company's invoice read above
    // (none: no number, booked at the realised rate, Cash Customers).
    for (stored::Cursor r(db,
                          "SELECT r.id, r.invoice_id, r.realized_on, r.amount_fc, r.exchange_rate, r.brc_no, "
                          "l.id FROM export_realizations r "
                          "LEFT JOIN acc_ledgers l ON l.id = r.bank_ledger_id AND l.company_id = r.company_id "
                          "WHERE r.company_id = ? ORDER BY r.id",
                          {cid});
         r.next();) {
        const BillInfo* invoice = nullptr;
        if (const auto iid = r.integer_or_null(1))
            if (auto it = invoices.find(*iid); it != invoices.end()) invoice = &it->second;
        const double amount = r.real(3);
        const double rate = r.real(4);
        // The rate at which the customer's debt stands in the books: the invoice's stored rate, or
        // the realised rate when there is none or it is zero, in which case no exchange difference
        // arises.
        const double booked = !invoice || !invoice->stored_rate || *invoice->stored_rate == 0
                                  ? rate
                                  : *invoice->stored_rate;
        const std::string invoice_no = invoice ? invoice->number : std::string();
        const LedgerRef* party = invoice ? invoice->party : parties.customer(std::nullopt, "");
        const LedgerRef* bank = pool.sys("bank");
        // The join leaves column 6 null when the ledger is absent or not the company's. Otherwise
        // the reference carries the ledger's id in its code and no name or group, as it stands for
        // a ledger that already exists.
        if (!r.is_null(6)) bank = pool.intern({"id:" + std::to_string(r.integer(6)), "", "", "2"});
        Builder b;
        b.s.key = {"export_realization", r.integer(0)};
        b.s.vtype = "receipt";
        const std::string brc(text::trim(r.text(5)));
        b.s.number = brc.empty() ? invoice_no : brc;
        b.s.date = r.text(2).substr(0, 10);
        b.s.narration = "Export realization " + thousands(amount) + " " +
                        (invoice ? invoice->currency : std::string("INR")) + " for " + invoice_no + " at " +
                        general(rate);
        // The tolerance keeps two rates that differ only in floating-point noise from being
        // reported as different.
        if (std::fabs(booked - rate) > 0.000000001) b.s.narration += " (booked at " + general(booked) + ")";
        // Both amounts below are already multiplied by a rate, so the voucher is in INR at 1;
        // using the invoice's currency and rate would convert them again.
        b.s.currency = "INR";
        b.s.rate = 1.0;
        b.s.party = party;
        const double received = amount * rate, booked_value = amount * booked;
        b.line(bank, received);
        b.line(party, -booked_value);
        // For 1000 booked at 83 and realised at 84, the bank gets +84000, the customer -83000 and
        // this ledger -1000, a gain. A lower realised rate makes the line a debit, a loss.
        const double diff = received - booked_value;
        // The same limit as in Builder::line, tested before interning so that the pool gets no
        // exchange ledger for a realisation without a difference.
        if (std::fabs(diff) >= 0.005)
            b.line(pool.intern({std::string(codes::fx_gain_loss), std::string(codes::fx_gain_loss_name),
                                "indirect_exp", "2"}),
                   -diff);
        // Ties the credit to the invoice number under the same party; the number is empty when no
        // invoice was found.
        b.s.alloc = std::make_pair(party, invoice_no);
        if (!b.s.lines.empty()) specs.push_back(std::move(b.s));
    }

    // Credit and debit notes.
    note_store::each_for_books(db, cid, [&](const note_store::ForBooks& r) {
        const bool debit = r.note_type == "debit";
        const bool sales_side = r.side == "sales";
        // A debit note debits the party on either side and a credit note credits it. A sales
        // credit note of 1000 with two taxes of 90 gives the customer -1180, sales +1000 and +90
        // to each output tax, undoing that part of the sale.
        const double sign = debit ? 1 : -1;
        const double taxable = r.taxable.to_double(), cg = r.cgst.to_double(), sg = r.sgst.to_double(),
                     ig = r.igst.to_double();
        // A plain sum of the parts, so the lines below balance without a round-off line.
        const double total = taxable + cg + sg + ig;
        Builder b;
        b.s.key = {"gst_note", r.id};
        b.s.vtype = debit ? "debit_note" : "credit_note";
        b.s.number = r.note_no;
        b.s.date = r.note_date.substr(0, 10);
        const LedgerRef* party = sales_side ? parties.customer(r.customer_id, r.party_name)
                                           : parties.supplier(r.supplier_id, r.party_name);
        b.s.party = party;
        b.s.narration = std::string(debit ? "Debit note " : "Credit note ") + b.s.number +
                        (sales_side ? " to " : " from ") + party->name + " (" + r.reason + ")";
        const std::string original(text::trim(r.original_no));
        if (!original.empty()) b.s.narration += " against " + original;
        b.s.currency = currency_of(r.currency);
        // A note in another currency brings its own rate; the original document's rate is not
        // looked up.
        b.s.rate = doc_rate(b.s.currency, as_double(r.exchange_rate));
        b.line(party, sign * total);
        if (sales_side) {
            b.line(pool.sys(r.export_note ? "export_sales" : "sales"), -sign * taxable);
            b.line(pool.sys("out_cgst"), -sign * cg);
            b.line(pool.sys("out_sgst"), -sign * sg);
            b.line(pool.sys("out_igst"), -sign * ig);
        } else {
            b.line(pool.sys("purchase"), -sign * taxable);
            b.line(pool.sys("in_cgst"), -sign * cg);
            b.line(pool.sys("in_sgst"), -sign * sg);
            b.line(pool.sys("in_igst"), -sign * ig);
        }
        // Without an original number there is nothing to settle against, so alloc stays unset.
        if (!original.empty()) b.s.alloc = std::make_pair(party, original);
        if (!b.s.lines.empty()) specs.push_back(std::move(b.s));
    });
    return out;
}

}  // namespace vl::accounting
