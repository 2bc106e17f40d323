// Tables written: supplier_payments (through the payment store, records/payments).
#include "documents/suppliers/supplier_ledger.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "core/base/text_norm.h"
#include "core/base/user_error.h"
#include "core/db/db.h"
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
#include "documents/suppliers/ledger_store.h"
#include "records/payments/payment_store.h"
#include "pdf/answer/answer.h"
#include "pdf/layouts/business/business_pdf.h"
#include "records/company/company_store.h"

namespace vl::suppliers {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead so that the registration below can name the handlers, whose bodies follow in a
// later part of the same unnamed namespace.
Response ledger_view(Request& req);
Response supplier_receipt(Request& req);
Response customer_receipt(Request& req);

}  // namespace

void register_supplier_ledger_routes(web::App& app) {
    // One handler serves both methods, so a refused payment can show the ledger again at the same
    // address.
    app.route("GET,POST", "/suppliers/<int:sid>/ledger", "supplier_ledger", web::OwnerLevel, ledger_view);
    app.get("/supplier-payments/<int:payment_id>/open-pdf", "supplier_payment_open_pdf", web::OwnerLevel,
            supplier_receipt);
    app.get("/customer-payments/<int:payment_id>/open-pdf", "customer_payment_open_pdf", web::Member,
            customer_receipt);
}

std::string receipt_number(const std::string& prefix, long long id) {
    char buf[32];
    // Six digits is a minimum width, not a limit: 42 gives 000042 and 1234567 is printed whole.
    // The longest 64-bit value with its sign fits the buffer.
    std::snprintf(buf, sizeof buf, "%06lld", id);
    return prefix + buf;
}

namespace {

std::string iso(const bill_numbers::Day& d) {
    char buf[16];
    // Zero padding gives the YYYY-MM-DD form, for example 2024-03-05.
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                  static_cast<unsigned>(d.day()));
    return buf;
}

bool currency_ok(const std::string& code) {
    // The code must match a listed currency exactly, including case, because balances are keyed by
    // the same text.
    for (const auto& c : vl::currencies())
        if (c.code == code) return true;
    return false;
}

// An amount with exactly two decimals, rounded on the binary value with
// ties to even, no grouping.
std::string two_places(double v) { return format_fixed(v, 2); }

// ---------------------------------------------------------------- ledger

Response render_ledger(Request& req, const Row& company, const Row& supplier) {
    // Serves both the plain view and a refused payment. Both lists are read whole and then cut to
    // the requested page, so the page counts come from the same rows that are shown.
    Db& db = req.db();
    int64_t company_id = company.i("id"), sid = supplier.i("id");
    // Each list has its own page in the address; a link to one keeps the other's.
    const auto bought = supplier_ledger::purchases(db, company_id, sid);
    const auto paid = payment_store::of_supplier(db, company_id, sid);
    const site::ListPage bought_page = site::list_page(req, bought.size(), "page");
    const site::ListPage paid_page = site::list_page(req, paid.size(), "payments_page");
    // Page 1 is left out of the address, so the first page of both lists has the plain ledger
    // address.
    auto url = [&](int64_t purchases_at, int64_t payments_at) {
        web::UrlArgs args{{"sid", sid}};
        if (purchases_at > 1) args.push_back({"page", purchases_at});
        if (payments_at > 1) args.push_back({"payments_page", payments_at});
        return web::url_for("supplier_ledger", args);
    };
    auto pager = [&](const site::ListPage& pg, bool purchases_list) {
        // Moves only the list this pager belongs to and repeats the current page of the other one.
        // With purchases on page 2 and payments on page 3, the older link for purchases asks for 3
        // and 3.
        auto to = [&](int64_t n) {
            return purchases_list ? url(n, paid_page.page) : url(bought_page.page, n);
        };
        // Lists run newest first, so newer means a lower page number. A missing neighbour is sent
        // as false instead of an address.
        return Json{{"paged", pg.paged()},
                    {"shown_text", site::shown_text(req, pg)},
                    {"newer_url", pg.has_newer() ? Json(to(pg.page - 1)) : Json(false)},
                    {"older_url", pg.has_older() ? Json(to(pg.page + 1)) : Json(false)}};
    };
    Json purchases = Json::array();
    for (size_t k = bought_page.first; k < bought_page.last; ++k) {
        const auto& p = bought[k];
        // The exact total becomes a double only here, for display; no later sum is built on it.
        double total = p.total.to_double();
        // The older bill's PDF is served by the bill pages under this address.
        std::string url = p.older_bill ? "/bills/purchase/" + std::to_string(p.id) + "/open-pdf"
                                       : web::url_for("purchase_entry_open_pdf", {{"purchase_id", std::to_string(p.id)}});
        Json j = {{"id", p.id},
                  {"purchase_no", p.purchase_no},
                  {"purchase_date", p.purchase_date},
                  {"currency", p.currency},
                  {"total", total},
                  {"total_text", money(total)},
                  {"pdf_url", url},
                  {"older_bill", p.older_bill},
                  {"cancelled", p.older_bill && p.status == "cancelled"}};
        // Only purchase entries get a view address; an older bill has just its PDF link.
        if (!p.older_bill) j["view_url"] = web::url_for("purchase_entry_view", {{"purchase_id", std::to_string(p.id)}});
        purchases.push_back(std::move(j));
    }
    Json payments = Json::array();
    for (size_t k = paid_page.first; k < paid_page.last; ++k) {
        const payment_store::SupplierPayment& r = paid[k];
        Json j = {{"id", r.id},
                  {"company_id", company_id},
                  {"supplier_id", r.supplier_id},
                  {"purchase_id", r.purchase_id ? Json(*r.purchase_id) : Json(nullptr)},
                  {"payment_date", r.payment_date},
                  {"currency", r.currency},
                  {"amount", r.amount.to_double()},
                  {"payment_mode", r.payment_mode},
                  {"notes", r.notes}};
        j["amount_text"] = money(r.amount.to_double());
        j["receipt_no"] = receipt_number("SP-", r.id);
        payments.push_back(std::move(j));
    }
    Json balances = Json::object(), balance_list = Json::array();
    // Balances cover the supplier's whole history, not the page shown, so they are computed
    // separately from the two slices above.
    for (const auto& [code, b] : supplier_ledger::balances(db, company_id, sid)) {
        balances[code] = b.to_double();
        balance_list.push_back({{"currency", code}, {"amount", b.to_double()}, {"amount_text", money(b.to_double())}});
    }
    Json currencies = Json::array();
    for (const auto& c : vl::currencies())
        currencies.push_back({{"code", c.code}, {"symbol", c.symbol}, {"is_inr", c.code == "INR"}});
    Json ctx = {{"supplier", web::row_json(supplier)},
                {"purchases", purchases},
                {"payments", payments},
                {"balances", balances},
                {"balance_list", balance_list},
                {"has_purchases", !purchases.empty()},
                {"has_payments", !payments.empty()},
                {"purchase_pages", pager(bought_page, true)},
                {"payment_pages", pager(paid_page, false)},
                {"has_balances", !balance_list.empty()},
                {"currencies", currencies},
                {"today", iso(bill_numbers::today())},
                {"page_title", translate(req, "Supplier ledger")}};
    return web::render(req, "supplier_ledger.html", ctx);
}

// A GET only renders. A POST checks the fields one at a time and stops at the first refusal, then
// compares the amount with the balance and writes the payment in one transaction.
Response ledger_view(Request& req) {
    Row company = need_company(req);
    int64_t company_id = company.i("id");
    Row supplier = own_row(req, "suppliers", req.arg_int("sid"), company_id);
    if (req.method() != "POST") return render_ledger(req, company, supplier);

    // Shows the message on a ledger rendered in this same request, without a redirect. It is
    // called only where no payment has been stored.
    auto refuse = [&](const std::string& sentence) {
        web::flash(req, sentence, "error");
        return render_ledger(req, company, supplier);
    };
    payment_store::SupplierPaymentDraft p;
    p.supplier_id = supplier.i("id");
    p.payment_date = req.form("payment_date");
    if (!bill_numbers::parse_day(p.payment_date)) return refuse(kPaymentDate);
    // Text that is not a usable number arrives as a UserError whose message is already written for
    // the user, so it is shown as it is.
    try {
        p.amount = Decimal::from_double(number_value(req.form("amount"), "Payment amount"));
    } catch (const UserError& e) {
        return refuse(e.what());
    }
    p.currency = req.form("currency");
    p.payment_mode = req.form("payment_mode");
    p.notes = std::string(text::trim(req.form("notes")));
    // Modes are compared exactly, so "upi" or "cash" in lower case is refused.
    bool mode_ok = p.payment_mode == "UPI" || p.payment_mode == "Bank" || p.payment_mode == "Cash";
    // A payment is whole paise: 0.000000001 would be saved as nothing paid.
    if (!(rounding::binary_to(p.amount.to_double(), 2) > 0) || !currency_ok(p.currency) || !mode_ok) return refuse(kPaymentRule);
    // Counted after trimming, so blanks around the notes do not use up the limit.
    if (text::char_count(p.notes) > 1000) return refuse(kPaymentNotes);

    Db& db = req.db();
    // Kept outside the block so that the refusal page is rendered after the transaction has ended,
    // not while the write lock is held.
    bool over = false;
    {
        // The balance is read under the write lock, so two payments at once
        // cannot both pass against the same balance.
        Transaction tx(db, Transaction::Immediate);
        Decimal owed = supplier_ledger::balance(db, company_id, supplier.i("id"), p.currency);
        // The margin is 0.00001, since an older bill's tax can leave a balance with more than two
        // decimals. Paying 100.00 against 99.999995 passes, against 99.99 it is refused. A
        // currency with no balance counts as 0, so a payment in it is refused.
        over = p.amount - owed > Decimal::from_parts(1, -5);
        if (!over) {
            payment_store::create(db, company_id, p);
            tx.commit();
        }
    }
    if (over) return refuse(kOverBalance);
    web::flash(req, kPaymentRecorded, "ok");
    // The redirect makes the browser finish on a GET, so reloading the page does not send the
    // payment again.
    return web::redirect_to(req, "supplier_ledger", {{"sid", std::to_string(supplier.i("id"))}});
}

// ---------------------------------------------------------------- receipts

Response supplier_receipt(Request& req) {
    // The payment is looked up by company and id together, so an id from the address that does not
    // belong to this company ends in a 404.
    Row company = need_company(req);
    auto p = payment_store::find_supplier_payment(req.db(), company.i("id"), req.arg_int("payment_id"));
    // This call must not return, because p is dereferenced on the next line.
    if (!p) web::abort(404);
    std::string number = receipt_number("SP-", p->id);
    pdf::BusinessDetails details = {{"Receipt No.", number},
                                    {"Date", p->payment_date},
                                    {"Supplier", p->supplier},
                                    {"Payment mode", p->payment_mode},
                                    {"Amount", p->currency + " " + two_places(p->amount.to_double())}};
    const records::Company co = company::from_row(company);
    std::string bytes =
        pdf::build_business_document_pdf("Supplier Payment Receipt", &co, details, {}, p->currency, p->notes);
    // The first four characters of the YYYY-MM-DD date are the year: "2024-03-05" gives "2024". A
    // shorter text is passed whole, as substr from position 0 does not throw.
    std::string path = pdf::save_business_pdf(req, "payment-receipt", p->payment_date.substr(0, 4), number, bytes);
    // The reply carries the path of the saved PDF, not its bytes.
    return Response::json({{"path", path}});
}

// Follows the same steps as the supplier receipt, with the customer's name and bill number added
// and defaults for fields that may be empty.
Response customer_receipt(Request& req) {
    Row company = need_company(req);
    auto found = payment_store::find_customer_payment(req.db(), company.i("id"), req.arg_int("payment_id"));
    if (!found) web::abort(404);
    // A reference into found, which therefore has to stay alive until the receipt is built.
    const payment_store::CustomerPayment& p = found->payment;
    // A payment stored without a currency is printed as INR; the stored row is not changed.
    std::string currency = p.currency.empty() ? "INR" : p.currency;
    std::string bill_no = p.bill_no.empty() ? "Bill" : p.bill_no;
    // Both kinds of receipt are saved under "payment-receipt", and a supplier and a customer
    // payment can share an id, so the prefix is what keeps SP-000042 and CR-000042 apart.
    std::string number = receipt_number("CR-", p.id);
    pdf::BusinessDetails details = {{"Receipt No.", number},
                                    {"Date", p.payment_date},
                                    {"Customer", found->customer_name},
                                    {"Bill No.", bill_no},
                                    {"Payment mode", p.method},
                                    {"Reference", p.reference},
                                    {"Amount", currency + " " + two_places(p.amount.to_double())}};
    const records::Company co = company::from_row(company);
    std::string bytes = pdf::build_business_document_pdf("Payment Receipt", &co, details, {}, currency, p.notes);
    std::string path = pdf::save_business_pdf(req, "payment-receipt", p.payment_date.substr(0, 4), number, bytes);
    return Response::json({{"path", path}});
}

}  // namespace

}  // namespace vl::suppliers
