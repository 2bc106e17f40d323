// Tables written: customer_payments, through the payment store; sales_bills
// (status), through customer_ledger_store; invoices (status, last_reminder),
// through the invoice store.
#include "documents/customers/customer_ledger.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/cloud/mail.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "core/numbering/numbering.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/paging.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "core/web/row_json.h"
#include "documents/customers/bill_states.h"
#include "documents/customers/customer_ledger_store.h"
#include "documents/pay_states/pay_states.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::customer_ledger {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Shows each customer's bills with what is paid and due, takes payments against one bill, and
// e-mails payment reminders. Handlers first settle the company, then a customer of that company,
// then, for a payment or single reminder, a bill of that customer, so an id from outside that
// chain ends in an error page. The ledger page, the payment limit and the single reminder work out
// balances by the ledger rule, while the batch of due reminders takes its states from
// InvoiceStates. Form handlers answer with a flashed message and a redirect, and a recorded
// payment and the bill's new stored status are committed together.
Response ledger_index(Request& req);
Response ledger_page(Request& req);
Response record_payment(Request& req);
Response remind_one(Request& req);
Response send_reminders(Request& req);

}  // namespace

// Recording a payment and running the reminder batch need owner level; the pages and the single
// reminder are open to members. The parameter `cid` is the name own_customer reads, and
// "customer_ledger" is the endpoint name the handlers redirect to, so renaming either here means
// changing it there too.
void register_customer_ledger_routes(web::App& app) {
    app.get("/customer-ledgers", "customer_ledgers", web::Member, ledger_index);
    app.get("/customers/<int:cid>/ledger", "customer_ledger", web::Member, ledger_page);
    app.post("/customers/<int:cid>/payments", "customer_payment", web::OwnerLevel, record_payment);
    app.post("/customers/<int:cid>/reminders", "customer_reminder", web::Member, remind_one);
    app.post("/reminders/send", "reminders_send", web::OwnerLevel, send_reminders);
}

namespace {

// Handed to number_value together with the amount's text, whereas the other constants here are
// complete messages shown to the user as they stand.
inline constexpr const char* kPaymentNotNumber = "Payment amount";
inline constexpr const char* kBadDate = "Enter the payment date as YYYY-MM-DD.";
inline constexpr const char* kCancelledBill = "Payments cannot be added to a cancelled bill.";
inline constexpr const char* kBadAmount = "Enter a payment greater than zero and no more than the balance due.";
inline constexpr const char* kBadMethod = "Choose Cash, UPI, or Bank as the payment method.";
inline constexpr const char* kTooLong = "The payment reference or notes are too long.";
inline constexpr const char* kRecorded = "Payment recorded.";
inline constexpr const char* kNothingDue = "This bill has no pending balance.";
inline constexpr const char* kNoEmail = "Add an e-mail address to this customer before sending a reminder.";
inline constexpr const char* kReminderSent = "Payment reminder sent.";
inline constexpr const char* kNoneDue = "No reminders are due right now.";


// Zero padding keeps month and day two digits wide (month 3 becomes "03"), so dates written this
// way sort as text in calendar order. A four-digit year gives 10 characters and the terminator,
// which fits the buffer.
std::string iso(bill_numbers::Day d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(d.year()), unsigned(d.month()), unsigned(d.day()));
    return buf;
}

std::string today_iso() { return iso(bill_numbers::today()); }

// One bill of the ledger, worked out by the ledger rule.
struct LedgerRow {
    // Kind and id identify a bill only together, because an invoice and a sales bill can carry the
    // same number as id. Joined as "invoice:12" they form the key the ledger page matches against
    // its `bill` query value.
    std::string source_type;
    int64_t source_id = 0;
    std::string bill_no, bill_date, currency;
    Decimal total;
    LedgerState st;
};

// The lookup takes the company id as well, so a customer of another company gives the same 404 as
// one that does not exist. The code after web::abort relies on it not returning, since the result
// is dereferenced next.
Row own_customer(Request& req, int64_t company_id) {
    auto c = find_customer(req.db(), req.arg_int("cid"), company_id);
    if (!c) web::abort(404);
    return std::move(*c);
}

// The bill a payment or reminder names: a known kind and a whole number, or 400.
struct Pick {
    // Points at the kInvoice or kSalesBill constant, not at the submitted text, so it stays valid
    // after picked_bill's local strings are gone.
    std::string_view kind;
    int64_t id = 0;
};
Pick picked_bill(Request& req) {
    const std::string type = req.f("source_type"), raw = req.f("source_id");
    Pick p;
    if (type == kInvoice)
        p.kind = kInvoice;
    else if (type == kSalesBill)
        p.kind = kSalesBill;
    else
        web::abort(400);
    // Eighteen digits at most keep the value below the 64-bit limit of about 9.22e18, so the stoll
    // below cannot overflow. Testing for digits alone also refuses signs, spaces and decimal
    // points, which stoll would otherwise partly accept.
    if (raw.empty() || raw.size() > 18 || !std::all_of(raw.begin(), raw.end(), [](char c) { return c >= '0' && c <= '9'; }))
        web::abort(400);
    p.id = std::stoll(raw);
    return p;
}

// One bill a payment or reminder names, as the ledger reads it: an invoice
// through its store, a sales bill as its record.
struct Bill {
    std::string_view kind;
    int64_t id = 0;
    // Empty when the bill is linked to no customer; the bill-to name in `facts` can then still
    // lead the settlements to an invoice's party ledger.
    std::optional<int64_t> customer_id;
    std::string number, date, currency, status;
    Decimal total;
    accounting::billwise::BillFacts facts;  // what the settlements read
};

// The braces fill BillFacts by position. Number, name, currency and status are neighbouring texts,
// so swapping two of them would still compile and make the settlement look-up search for the wrong
// thing.
accounting::billwise::BillFacts facts_of(const invoice_store::Listed& l) {
    return {l.id, l.customer_id, l.invoice_no, l.bill_to_name, l.currency, l.status};
}

// Both kinds are brought into one Bill so that the payment and reminder handlers need no branches
// of their own for reading. The company id is part of either lookup, and an empty result means no
// such bill in this company; the caller decides what to answer.
std::optional<Bill> find_ledger_bill(Db& db, std::string_view kind, int64_t id, int64_t company_id) {
    if (kind == kInvoice) {
        auto inv = invoice_store::find(db, id, company_id);
        if (!inv) return std::nullopt;
        return Bill{kind, inv->id, inv->customer_id, inv->invoice_no, inv->invoice_date, inv->currency, inv->status,
                    inv->total, {inv->id, inv->customer_id, inv->invoice_no, inv->bill_to.name, inv->currency,
                                 inv->status}};
    }
    auto bill = find_bill(db, kind, id, company_id);
    if (!bill) return std::nullopt;
    return Bill{kind,           bill->id,     bill->customer_id, bill->bill_no,
                bill->bill_date, bill->currency, bill->status,      bill->total,
                accounting::billwise::facts_of(*bill)};
}

// The customer's own bill of the company; another company's, another
// customer's or a missing one is 404.
Bill own_bill(Request& req, const Pick& p, int64_t company_id, int64_t customer_id) {
    auto bill = find_ledger_bill(req.db(), p.kind, p.id, company_id);
    // A bill without a customer counts as customer 0 here, so it does not match the customer whose
    // page was posted from and is refused like a missing one.
    if (!bill || bill->customer_id.value_or(0) != customer_id) web::abort(404);
    return std::move(*bill);
}

// Adds up two separate sources for one bill: payments recorded in this program and amounts settled
// in the books. It reads both anew on each call, which suits a single bill; ledger_rows loads them
// in bulk instead. Within record_payment these reads happen under the write lock. `total_out` may
// be null when the caller needs only the state.
LedgerState ledger_state_of(Db& db, int64_t company_id, const Bill& bill, Decimal* total_out) {
    if (total_out) *total_out = bill.total;
    return bill_payment_state(bill.status, bill.total, payment_store::recorded_for(db, company_id, bill.kind, bill.id),
                              customer_ledger::settled_for(db, company_id, bill.kind, bill.facts));
}

// A state not named here, "unpaid" included, falls through to the unpaid style. state_label has
// the same fallback, so the two must be changed together to keep colour and wording in step.
const char* state_class(const std::string& state) {
    if (state == "paid") return "state-paid";
    if (state == "partial") return "state-partly-paid";
    if (state == "cancelled") return "state-cancelled";
    return "state-unpaid";
}
const char* state_label(const std::string& state) {
    if (state == "paid") return "Paid";
    if (state == "partial") return "Partly Paid";
    if (state == "cancelled") return "Cancelled";
    return "Unpaid";
}

// Gathers recorded payments and settled amounts into maps keyed by bill id first, then walks the
// customer's invoices and sales bills and joins the figures in memory, so no query is run per
// bill. Each kind has its own maps because their ids can coincide.
std::vector<LedgerRow> ledger_rows(Db& db, int64_t company_id, int64_t customer_id) {
    auto recorded_inv = payment_store::recorded_by_bill(db, company_id, kInvoice);
    auto recorded_bill = payment_store::recorded_by_bill(db, company_id, kSalesBill);
    auto recorded = [](const std::unordered_map<int64_t, Decimal>& m, int64_t id) {
        auto it = m.find(id);
        return it == m.end() ? Decimal() : it->second;
    };
    // What the books settled against each bill: kept with the bill's payment
    // state, read for this customer's bills alone; a connection that cannot
    // keep the states reads the company's books instead.
    std::optional<Settlements> books;
    std::unordered_map<int64_t, Decimal> kept_inv, kept_bill;
    std::optional<Transaction> snapshot;
    // Decides the source of the settled amounts for the whole list. On success `snapshot` may hold
    // an open transaction that must last until the bills are read too; otherwise `books` is
    // filled, and its presence is what the `settled` lambda tests later.
    if (pay_states::read_with_all_kept(db, company_id, snapshot)) {
        invoice_store::each_settled_of_customer(db, company_id, customer_id, [&](int64_t id, const std::string& s) {
            // The kept figure goes from text straight to Decimal, without a double in between that
            // could change its last digits.
            kept_inv.emplace(id, Decimal::from_text(s));
        });
        sales_bill_store::each_settled_of_customer(db, company_id, customer_id, [&](int64_t id, const std::string& s) {
            kept_bill.emplace(id, Decimal::from_text(s));
        });
        // The customer's bills are read below in the same snapshot.
    } else {
        books.emplace(db, company_id);
    }
    // Without the books index, a bill missing from the kept map counts as having nothing settled,
    // just as a bill missing from the recorded map has nothing recorded. The facts are used only
    // on the books path; the kept path needs just kind and id.
    auto settled = [&](std::string_view kind, int64_t id, const auto& bill) {
        if (books) return books->settled(kind, bill);
        const auto& kept = kind == kInvoice ? kept_inv : kept_bill;
        auto it = kept.find(id);
        return it == kept.end() ? Decimal() : it->second;
    };
    std::vector<LedgerRow> rows;
    for (const auto& inv : invoice_store::of_customer(db, company_id, customer_id)) {
        LedgerRow r;
        r.source_type = std::string(kInvoice);
        r.source_id = inv.id;
        r.bill_no = inv.invoice_no;
        r.bill_date = inv.invoice_date;
        r.currency = inv.currency;
        r.total = inv.total;
        r.st = bill_payment_state(inv.status, r.total, recorded(recorded_inv, r.source_id),
                                  settled(kInvoice, inv.id, facts_of(inv)));
        rows.push_back(std::move(r));
    }
    for (const auto& bill : customer_sales_bills(db, company_id, customer_id)) {
        LedgerRow r;
        r.source_type = std::string(kSalesBill);
        r.source_id = bill.id;
        r.bill_no = bill.bill_no;
        r.bill_date = bill.bill_date;
        r.currency = bill.currency;
        r.total = bill.total;
        r.st = bill_payment_state(bill.status, r.total, recorded(recorded_bill, r.source_id),
                                  settled(kSalesBill, r.source_id, accounting::billwise::facts_of(bill)));
        rows.push_back(std::move(r));
    }
    // Ended only after both bill lists are read. Ending it earlier could pair a settled amount
    // from one moment with a bill's total or status from another.
    if (snapshot) snapshot->commit();
    // Newest first by date, then id; a stable sort keeps an invoice before a
    // sales bill of the same date and id.
    std::stable_sort(rows.begin(), rows.end(), [](const LedgerRow& a, const LedgerRow& b) {
        // Dates are compared as text, which is date order for YYYY-MM-DD, and an empty date sorts
        // last. Of two bills on the same day with ids 7 and 9, 9 comes first.
        if (a.bill_date != b.bill_date) return a.bill_date > b.bill_date;
        return a.source_id > b.source_id;
    });
    return rows;
}

// ---------------------------------------------------------------- pages

Response ledger_index(Request& req) {
    Row company = need_company(req);
    // The count and one page of customers come from the database.
    const site::ListPage page = site::list_page(
        req, size_t(req.db().scalar("SELECT COUNT(*) FROM customers WHERE company_id = ?", {company.i("id")}).as_int()));
    Json rows = Json::array();
    // The id after the name gives customers of equal name a fixed order; without it one could
    // appear on two pages and another on none. With `first` 50 and `last` 100 the query takes 50
    // rows after skipping 50.
    const auto customers = req.db().query(
        "SELECT c.id, c.name, c.email FROM customers c WHERE c.company_id = ? ORDER BY c.name COLLATE NOCASE, c.id "
        "LIMIT ? OFFSET ?",
        {company.i("id"), int64_t(page.last - page.first), int64_t(page.first)});
    // Each customer's invoices and sales bills, counted by their stores for
    // this page's customers alone.
    std::vector<int64_t> ids;
    for (const auto& c : customers) ids.push_back(c.i("id"));
    const auto invoices = invoice_store::count_by_customer(req.db(), company.i("id"), ids);
    const auto bills = sales_bill_store::count_by_customer(req.db(), company.i("id"), ids);
    // A customer with no bills may have no entry in the map, and then counts as 0.
    auto count = [](const std::unordered_map<int64_t, int64_t>& m, int64_t id) {
        auto it = m.find(id);
        return it == m.end() ? int64_t(0) : it->second;
    };
    for (const auto& c : customers)
        rows.push_back({{"id", c.i("id")}, {"name", c.s("name")},
                        {"bills", count(invoices, c.i("id")) + count(bills, c.i("id"))},
                        {"url", "/customers/" + std::to_string(c.i("id")) + "/ledger"}});
    // The first page keeps the plain address, so it has a single URL however it is reached.
    auto page_url = [](int64_t to) {
        return to > 1 ? "/customer-ledgers?page=" + std::to_string(to) : std::string("/customer-ledgers");
    };
    Json ctx = {{"rows", rows},
                {"has_rows", !rows.empty()},
                {"paged", page.paged()},
                {"shown_text", site::shown_text(req, page)},
                {"newer_url", page.has_newer() ? Json(page_url(page.page - 1)) : Json(false)},
                {"older_url", page.has_older() ? Json(page_url(page.page + 1)) : Json(false)},
                {"can_remind", is_company_owner(req)},
                {"page_title", translate(req, "Customer ledger")}};
    return web::render(req, "customer_ledgers.html", ctx);
}

// Works out every bill of the customer even though one page is drawn, because the totals by
// currency and the bill picked in the address may concern bills on other pages. Payments are paged
// separately from bills.
Response ledger_page(Request& req) {
    Row company = need_company(req);
    const int64_t company_id = company.i("id");
    Row customer = own_customer(req, company_id);
    const int64_t customer_id = customer.i("id");
    Db& db = req.db();
    auto rows = ledger_rows(db, company_id, customer_id);

    std::map<std::string, std::string> symbols;
    // Looks each currency up once per request. The returned reference stays valid while further
    // symbols are added, because inserting into a std::map does not move its elements; a vector
    // would not give that. `word` below relies on the same property.
    auto symbol = [&](const std::string& code) -> const std::string& {
        auto it = symbols.find(code);
        if (it == symbols.end()) it = symbols.emplace(code, currency_symbol(code)).first;
        return it->second;
    };
    std::map<std::string, std::string> words;
    auto word = [&](const std::string& english) -> const std::string& {
        auto it = words.find(english);
        if (it == words.end()) it = words.emplace(english, translate(req, english)).first;
        return it->second;
    };

    // The bill picked for a payment or a reminder (?bill=invoice:12).
    const std::string picked = req.query("bill");
    // Stays false when no bill is named or the key matches none of the customer's bills, so a
    // stale or mistyped link still opens the page, just without a chosen bill.
    Json chosen = false;

    struct Sums {
        Decimal sales, due;
    };
    // A vector rather than a map keeps currencies in the order they first occur among the bills,
    // newest bill first. The linear search for each bill is cheap as long as there are few
    // currencies.
    std::vector<std::pair<std::string, Sums>> totals;
    // The totals cover every bill; one page of them is drawn. Each list has
    // its own page in the address, and a link to one keeps the other's.
    const auto recorded = payment_store::of_customer(db, company_id, customer_id);
    const site::ListPage bills_page = site::list_page(req, rows.size(), "page");
    const site::ListPage paid_page = site::list_page(req, recorded.size(), "payments_page");
    const std::string base = "/customers/" + std::to_string(customer_id);
    // Leaves out a page number of 1 and starts each part with "&", so the text can follow
    // "?bill=..." directly. Pages 2 and 3 give "&page=2&payments_page=3"; pages 1 and 1 give an
    // empty text.
    auto pages_query = [&](int64_t bills_at, int64_t payments_at) {
        std::string q;
        if (bills_at > 1) q += "&page=" + std::to_string(bills_at);
        if (payments_at > 1) q += "&payments_page=" + std::to_string(payments_at);
        return q;
    };
    auto pager = [&](const site::ListPage& pg, bool bills_list) {
        auto to = [&](int64_t n) {
            std::string q = bills_list ? pages_query(n, paid_page.page) : pages_query(bills_page.page, n);
            // Here the text opens the query, so its leading "&" becomes "?". An empty text has no
            // first character to replace and yields the plain ledger address.
            if (!q.empty()) q[0] = '?';
            return base + "/ledger" + q;
        };
        return Json{{"paged", pg.paged()},
                    {"shown_text", site::shown_text(req, pg)},
                    {"newer_url", pg.has_newer() ? Json(to(pg.page - 1)) : Json(false)},
                    {"older_url", pg.has_older() ? Json(to(pg.page + 1)) : Json(false)}};
    };
    Json bills = Json::array();
    for (size_t k = 0; k < rows.size(); ++k) {
        const auto& r = rows[k];
        const std::string& sym = symbol(r.currency);
        const bool cancelled = r.st.state == "cancelled";
        const bool due = !cancelled && r.st.state != "paid";
        const std::string key = r.source_type + ":" + std::to_string(r.source_id);
        const bool shown = k >= bills_page.first && k < bills_page.last;
        // The picked bill is built even when it lies outside the drawn page, so that the payment
        // form can show it; only bills within the page go into the list.
        if (shown || key == picked) {
        // Numbers are sent along with ready-made texts that carry the currency symbol, while
        // `balance_input` has no symbol because it is meant for a form field. The link to a sales
        // bill is given only if that endpoint is registered in the running app; otherwise it is
        // false and can be tested as such.
        Json j = {{"source_type", r.source_type},
                  {"source_id", r.source_id},
                  {"bill_no", r.bill_no},
                  {"bill_date", r.bill_date},
                  {"currency", r.currency},
                  {"total", r.total.to_double()},
                  {"paid", r.st.paid.to_double()},
                  {"balance", r.st.balance.to_double()},
                  {"status", r.st.state},
                  {"kind_label", word(r.source_type == kInvoice ? "Invoice" : "Sales bill")},
                  {"total_text", sym + money(r.total.to_double())},
                  {"paid_text", sym + money(r.st.paid.to_double())},
                  {"balance_text", sym + money(r.st.balance.to_double())},
                  {"balance_input", shortest_text(r.st.balance.to_double())},
                  {"state_class", state_class(r.st.state)},
                  {"state_label", word(state_label(r.st.state))},
                  {"due", due},
                  {"pick_url", "?bill=" + key + pages_query(bills_page.page, paid_page.page) + "#receive"},
                  {"view_url", r.source_type == kInvoice ? Json("/invoices/" + std::to_string(r.source_id))
                               : req.app().has_endpoint("bill_view")
                                   ? Json("/bills/sales/" + std::to_string(r.source_id))
                                   : Json(false)}};
        // Copied before the next line moves `j` into the list; in the other order the chosen bill
        // would be empty whenever it is also on the page.
        if (key == picked) chosen = j;
        if (shown) bills.push_back(std::move(j));
        }
        // Cancelled bills are listed but kept out of the totals. A currency that occurs only on
        // cancelled bills therefore gets no totals line.
        if (cancelled) continue;
        auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == r.currency; });
        if (it == totals.end()) it = totals.insert(totals.end(), {r.currency, Sums{}});
        it->second.sales += r.total;
        // The balance passes through a double first, so the sum is made of the same figures the
        // rows carry as `balance`. Sales are added as Decimals directly.
        it->second.due += Decimal::from_double(r.st.balance.to_double());
    }
    Json by_currency = Json::array();
    for (const auto& [code, s] : totals)
        by_currency.push_back({{"currency", code},
                               {"sales", s.sales.to_double()},
                               {"due", s.due.to_double()},
                               {"sales_text", symbol(code) + money(s.sales.to_double())},
                               {"due_text", symbol(code) + money(s.due.to_double())}});

    Json payments = Json::array();
    // `first` and `last` are positions in `recorded`, with `last` exclusive, so an empty list
    // draws nothing.
    for (size_t k = paid_page.first; k < paid_page.last; ++k) {
        const payment_store::CustomerPayment& p = recorded[k];
        auto id_or_null = [](const std::optional<int64_t>& v) { return v ? Json(*v) : Json(nullptr); };
        Json j = {{"id", p.id},
                  {"company_id", company_id},
                  {"customer_id", id_or_null(p.customer_id)},
                  {"invoice_id", id_or_null(p.invoice_id)},
                  {"sales_bill_id", id_or_null(p.sales_bill_id)},
                  {"amount", p.amount.to_double()},
                  {"payment_date", p.payment_date},
                  {"method", p.method},
                  {"reference", p.reference},
                  {"notes", p.notes},
                  {"bill_no", p.bill_no},
                  {"currency", p.currency}};
        j["amount_text"] = symbol(p.currency) + money(p.amount.to_double());
        j["method_label"] = word(p.method);
        j["deleted"] = p.bill_deleted();
        payments.push_back(std::move(j));
    }
    // Sections test a value, and an empty text would count as present.
    Json customer_json = web::row_json(customer);
    for (auto& [key, value] : customer_json.items())
        if (value.is_string() && value.get_ref<const std::string&>().empty()) value = false;
    // `can_pay` only controls what the page offers; the payment route checks the owner level
    // itself. `has_email` trims the address as remind_one does, so an address of blanks counts as
    // none in both places.
    Json ctx = {{"customer", customer_json},
                {"bills", bills},
                {"has_bills", !bills.empty()},
                {"payments", payments},
                {"has_payments", !payments.empty()},
                {"bill_pages", pager(bills_page, true)},
                {"payment_pages", pager(paid_page, false)},
                {"totals_by_currency", by_currency},
                {"has_totals", !by_currency.empty()},
                {"today", today_iso()},
                {"chosen", chosen},
                {"can_pay", is_company_owner(req, &company)},
                {"has_email", !text::trim(customer.s("email")).empty()},
                {"payment_url", base + "/payments"},
                {"reminder_url", base + "/reminders"},
                {"ledger_url", base + "/ledger"},
                {"methods", Json::array({"Cash", "UPI", "Bank"})},
                {"receive_label", translate(req, "Receive or remind")},
                {"page_title", translate(req, "Customer ledger") + " · " + customer.s("name")}};
    return web::render(req, "customer_ledger.html", ctx);
}

// ---------------------------------------------------------------- payment

Response record_payment(Request& req) {
    Row company = need_company(req);
    const int64_t company_id = company.i("id");
    Row customer = own_customer(req, company_id);
    const int64_t customer_id = customer.i("id");
    const Pick pick = picked_bill(req);
    Db& db = req.db();
    auto back = [&] { return web::redirect_to(req, "customer_ledger", {{"cid", customer_id}}); };

    // The balance is read and the payment written under one write lock, so
    // two payments posted at once cannot both pass against the same balance.
    Transaction tx(db, Transaction::Immediate);
    // Read after the lock is taken, so status and total cannot change between the checks below and
    // the write. An error page from here, or an early return, leaves the transaction uncommitted
    // with nothing written.
    const Bill bill = own_bill(req, pick, company_id, customer_id);
    Decimal total;
    LedgerState st = ledger_state_of(db, company_id, bill, &total);
    payment_store::CustomerPaymentDraft p;
    try {
        // The checks run in order and the first failure is the one message shown: amount as a
        // number, then date, cancelled bill, amount in range, method, and text lengths. The draft
        // is filled along the way but reaches the store only if all of them pass.
        p.amount = Decimal::from_double(number_value(req.f("amount"), kPaymentNotNumber));
        p.payment_date = req.f("payment_date");
        if (!bill_numbers::parse_day(p.payment_date)) throw UserError(kBadDate);
        if (bill.status == "cancelled") throw UserError(kCancelledBill);
        // The upper limit allows half a paisa for rounding: with 100.00 due, 100.004 passes and
        // 100.01 is refused. With nothing due, even 0.01 is over the limit, so a fully paid bill
        // takes no further payment. At the lower end 0.004 rounds to 0.00 and is refused.
        const Decimal& amount = p.amount;
        // A payment is whole paise: 0.000000001 would be saved as nothing paid.
        if (rounding::document_to(amount, 2).sign() <= 0 || amount > Decimal::from_double(st.balance.to_double()) + kHalfPaisa)
            throw UserError(kBadAmount);
        p.method = req.f("method");
        // The same three words are offered by the ledger page as `methods`, so a new method has to
        // be added in both places and in the message.
        if (p.method != "Cash" && p.method != "UPI" && p.method != "Bank") throw UserError(kBadMethod);
        p.reference = req.f("reference");
        p.notes = req.f("notes");
        if (text::char_count(p.reference) > 120 || text::char_count(p.notes) > 1000) throw UserError(kTooLong);
    } catch (const UserError& e) {
        web::flash(req, e.what(), "error");
        return back();
    }
    p.customer_id = customer_id;
    p.kind = pick.kind;
    p.bill_id = pick.id;
    // Must be read before the payment is created; afterwards the sum would already include it, and
    // adding p.amount below would count it twice.
    const Decimal before = payment_store::recorded_for(db, company_id, pick.kind, pick.id);
    payment_store::create(db, company_id, p);
    // The stored status follows the payments recorded here only; what the
    // books settled shows in the worked-out state of every page.
    const bool full = before + p.amount >= total - kHalfPaisa;
    if (pick.kind == kInvoice)
        invoice_store::set_status(db, pick.id, company_id, full ? "paid" : "partial");
    else
        set_bill_status(db, pick.kind, pick.id, company_id, full ? "paid" : "partial");
    // Committed before the success message is set, so a failed commit is not announced as a
    // recorded payment.
    tx.commit();
    web::flash(req, kRecorded, "ok");
    return back();
}

// ---------------------------------------------------------------- reminders

std::string amount_text(const std::string& currency, double balance) { return currency_symbol(currency) + money(balance); }

// Sends one reminder at once, for an invoice or a sales bill, whatever the date of the last one.
// It does not set last_reminder, so it neither waits for nor restarts the 30 days that
// send_due_reminders counts.
Response remind_one(Request& req) {
    Row company = need_company(req);
    const int64_t company_id = company.i("id");
    Row customer = own_customer(req, company_id);
    const Pick pick = picked_bill(req);
    const Bill bill = own_bill(req, pick, company_id, customer.i("id"));
    auto back = [&] { return web::redirect_to(req, "customer_ledger", {{"cid", customer.i("id")}}); };
    // Uses the ledger rule, so the amount in the e-mail is the balance the customer's ledger page
    // shows.
    LedgerState st = ledger_state_of(req.db(), company_id, bill, nullptr);
    if (st.state == "cancelled" || st.state == "paid") {
        web::flash(req, kNothingDue, "info");
        return back();
    }
    const std::string to = std::string(text::trim(customer.s("email")));
    if (to.empty()) {
        web::flash(req, kNoEmail, "error");
        return back();
    }
    const std::string& number = bill.number;
    nlohmann::ordered_json values = {{"company_name", company.s("company_name")},
                                     {"customer_name", customer.s("name")},
                                     {"invoice_no", number},
                                     {"invoice_date", bill.date},
                                     {"amount", amount_text(bill.currency, st.balance.to_double())}};
    const std::string subject = "Payment reminder: " + number;
    auto [sent, reason] = mail::send_app_email(to, subject, subject + ".", "payment_reminder", {}, values);
    if (sent)
        web::flash(req, kReminderSent, "ok");
    else
        web::flash(req, "Could not send the reminder: " + reason, "error");
    return back();
}

Response send_reminders(Request& req) {
    Row company = need_company(req);
    ReminderRun run = send_due_reminders(req.db(), company, req.f("force") == "1");
    if (run.sent > 0) web::flash(req, std::to_string(run.sent) + " reminder e-mail(s) sent.", "ok");
    // At most five failures are flashed, which keeps a long run with a broken mail setup from
    // filling the page; the rest go unmentioned.
    for (size_t i = 0; i < run.problems.size() && i < 5; ++i) web::flash(req, run.problems[i], "error");
    // Shown only when nothing was sent and nothing failed. That includes a company with reminders
    // switched off, for which the run comes back empty.
    if (run.sent == 0 && run.problems.empty()) web::flash(req, kNoneDue, "ok");
    return web::redirect(web::back_url(req, "/dashboard"));
}

}  // namespace

// Goes through the company's invoices, mails those with money outstanding, and records the dates
// at the end. `force` lifts only the 30-day wait; the company's reminder switch and the payment
// state still apply. Sales bills are not part of this run.
ReminderRun send_due_reminders(Db& db, const Row& company, bool force) {
    ReminderRun run;
    const int64_t company_id = company.i("id");
    if (!reminders_on(db, company_id)) return run;
    const bill_numbers::Day today = bill_numbers::today();
    const std::string today_text = iso(today);
    // Made once before the loop, so what the books settled is not read again for each invoice.
    InvoiceStates states(db, company_id);
    std::vector<int64_t> reminded;
    for (const auto& inv : invoice_store::for_reminders(db, company_id)) {
        // Through the double the reminders always took, so that a total of
        // more digits than a double holds is stated as before.
        PayState ps = states.invoice_state(facts_of(inv), Decimal::from_double(inv.unfloored_total.to_double()));
        if (ps.state != "unpaid" && ps.state != "partial") continue;
        if (!force) {
            // An empty or unreadable last date gives no value, and the invoice counts as never
            // reminded. Otherwise 29 days ago is skipped and 30 days ago is sent; a date in the
            // future gives a negative number and is skipped too.
            if (auto last = bill_numbers::parse_day(inv.last_reminder)) {
                auto days = (std::chrono::sys_days(today) - std::chrono::sys_days(*last)).count();
                if (days < 30) continue;
            }
        }
        nlohmann::ordered_json values = {{"company_name", company.s("company_name")},
                                         {"customer_name", inv.customer.value_or("")},
                                         {"invoice_no", inv.invoice_no},
                                         {"invoice_date", inv.invoice_date},
                                         {"amount", amount_text(inv.currency, ps.balance.to_double())}};
        const std::string subject = "Payment reminder: " + inv.invoice_no;
        auto [sent, reason] = mail::send_app_email(std::string(text::trim(inv.customer_email)), subject,
                                                   subject + ".", "payment_reminder", {}, values);
        // Only a mail that went out is dated. A failed one keeps its old last_reminder and so
        // remains due at the next run.
        if (sent) {
            reminded.push_back(inv.id);
            ++run.sent;
        } else {
            run.problems.push_back(text::clip(inv.invoice_no) + ": " + reason);
        }
    }
    // The write lock is taken only after the mails are sent, so slow mail does not hold up other
    // writers, and not at all when none went out. All invoices get the date taken at the start,
    // even if the run passes midnight.
    if (!reminded.empty()) {
        Transaction tx(db, Transaction::Immediate);
        for (int64_t id : reminded) invoice_store::set_last_reminder(db, id, company_id, today_text);
        tx.commit();
    }
    return run;
}

}  // namespace vl::customer_ledger
