/*
 * Connects unpaid-bill reminders, bill e-mails and the pre-update backup to the web app.
 * Registration hands other parts their callables (local backup, pending rows and alerts, a keeper
 * for imports) and binds three routes to the handlers below. The pending-payments page turns the
 * query's credit days into a PendingList, reads one page of bills and one of reminders from it,
 * and passes them to the template as JSON. The e-mail route builds a bill's PDF in memory, mails
 * it, and ends in a redirect to the bill with a flash message.
 */
#include "documents/dashboard/extras.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/base/config.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/cloud/mail.h"
#include "core/company/settings_page.h"
#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/paging.h"
#include "core/web/app.h"
#include "documents/dashboard/pending.h"
#include "documents/pay_states/pay_states.h"
#include "exchange/run/kept_port.h"
#include "gst/details/gst_details.h"
#include "records/sales_bills/sales_bill_store.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "records/company/company_store.h"

namespace vl::extras {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because register_extras names the handlers before their bodies appear further
// down.
Response update_backup(Request& req);
Response pending_payments(Request& req);
Response sales_bill_email(Request& req);

// Keeps the payment states of the bills an import writes, slice by slice,
// each company's from where the last slice ended.
class ImportedStates : public exchange::KeptKeeper {
public:
    // The first slice for a company finds no entry, so operator[] creates an empty Seen to start
    // from.
    void keep(Db& db, int64_t company_id) override { pay_states::keep_written(db, company_id, seen_[company_id]); }

private:
    // Keyed by company id, so slices of different companies may alternate without one moving
    // another's position.
    std::map<int64_t, pay_states::Seen> seen_;
};

}  // namespace

void register_extras(web::App& app) {
    // Every backup (daily, on close, on demand, before an update) starts
    // with this checked local copy.
    set_local_backup_hook([](const BackupPlaces& places) { return create_database_backup(places); });

    // A copy of the whole file, every company's, into the installation's
    // backup folder: its admin's to make, as every other backup is.
    app.post("/updates/backup", "update_backup", web::InstallAdmin.refused_with(kInstallationAdminOnly),
             update_backup);
    auto hook = std::make_shared<PendingRowsHook>();
    // The connection comes from the caller at each call, so the hook holds none. A caller already
    // inside a transaction still gets its rows: they are worked out from the bills instead of read
    // from the kept states.
    hook->fn = [](Db& db, int64_t company_id, int days) { return pending_rows(db, company_id, days); };
    hook->alerts = [](Db& db, int64_t company_id, int days) { return pending_alerts(db, company_id, days); };
    app.settings().services.provide<PendingRowsHook>(hook, "pending payments");
    // What is published is a factory: each call makes a new keeper with an empty map, so positions
    // from one import never carry into another.
    app.settings().services.provide<exchange::KeptKeepers>(
        std::make_shared<exchange::KeptKeepers>(
            exchange::KeptKeepers{[] { return std::make_unique<ImportedStates>(); }}),
        "pending payments");
    // The endpoint name is also what the page's own links are built from through url_for; rename
    // both together.
    app.get("/reports/pending-payments", "pending_payments", web::Member, pending_payments);
    app.post("/bills/sales/<int:bid>/email", "sales_bill_email", web::Member, sales_bill_email);

    // Templates get digits only, or an empty string when fewer than 8 or more than 15 remain. For
    // example, "098765 43210" loses its leading 0 and gains the default country code.
    app.template_lambda("wa_number", [](const std::string& text, web::Request&) { return wa_number(text); });
}

int credit_days(std::string_view raw, bool present) {
    if (!present) return 30;
    long long v = 0;
    const char* first = raw.data();
    const char* last = raw.data() + raw.size();
    // from_chars accepts a leading minus but not a plus, so the plus is stepped over here: "+45"
    // gives 45.
    if (!raw.empty() && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, v);
    // A whole number too large for long long still counts as a number, so it goes to the nearer
    // bound by its sign instead of falling back to 30.
    if (ec == std::errc::result_out_of_range && end == last) return raw.front() == '-' ? 0 : 365;
    // The entire text must be the number: "45 ", "4.5" and a lone "+" all give 30.
    if (ec != std::errc() || end != last || first == last) return 30;
    // "400" becomes 365 and "-3" becomes 0.
    return int(std::clamp<long long>(v, 0, 365));
}

namespace {

Response update_backup(Request& req) {
    // A failed backup is reported through the ok field and its message in the JSON body, so the
    // caller must read ok.
    BackupResult r = backup_now(backup_places(req.app()), "before-update");
    return Response::json({{"ok", r.ok}, {"message", r.message}});
}

// Amounts go out twice, as plain numbers and as text with the currency symbol. Days count past the
// due date: at 30 credit days a bill dated 40 days ago has days 10 and is overdue, while 0 (due
// today, or undated) and negative values are not.
Json row_json(const PendingRow& r) {
    return {{"kind", r.kind},       {"number", r.number},   {"date", r.date},
            {"party", r.party},     {"phone", r.phone},     {"currency", r.currency},
            {"symbol", r.symbol},   {"total", r.total.to_double()},     {"balance", r.balance.to_double()},
            {"days", r.days},       {"url", r.url},         {"overdue", r.days > 0},
            {"balance_text", r.symbol + money(r.balance)},  {"total_text", r.symbol + money(r.total)}};
}

Response pending_payments(Request& req) {
    Row company = need_company(req);
    int credit = credit_days(req.query("credit"), req.has_query("credit"));
    // The whole list's count, overdue count and totals; one page of its
    // bills and one of its reminders read and drawn, each paged on its own.
    std::optional<PendingList> list;
    // Held in an optional so it can be destroyed before the function ends. Its constructor already
    // does the counting, which is why both sizes are known before any page is read.
    list.emplace(req.db(), company.i("id"), credit);
    const site::ListPage page = site::list_page(req, list->size(), "page");
    const site::ListPage reminders_page = site::list_page(req, list->reminder_count(), "reminders_page");
    // Rows and reminders must be read before the reset below; they come from the same snapshot as
    // the counts, so the pages agree with the totals.
    const std::vector<PendingRow> rows = list->rows(page.first, page.last);
    const std::vector<CustomerReminder> customers =
        list->reminders(reminders_page.first, reminders_page.last, company.s("company_name"));
    const int overdue = list->overdue();
    // Kept as a map of its own, because the list is gone by the time the totals are turned into
    // JSON.
    const std::map<std::string, double> list_totals = list->totals();
    list.reset();  // its read snapshot ends before the page is drawn
    Json jrows = Json::array(), jcustomers = Json::array(), totals = Json::array(), symbols = Json::object();
    for (const auto& r : rows) jrows.push_back(row_json(r));
    // The message text is not passed separately; the wa link already carries it, percent-encoded.
    for (const CustomerReminder& g : customers) {
        jcustomers.push_back({{"party", g.party},
                              {"phone", g.phone},
                              {"currency", g.currency},
                              {"symbol", g.symbol},
                              {"balance", g.balance.to_double()},
                              {"balance_text", g.symbol + money(g.balance)},
                              {"count", g.count},
                              {"days", g.days},
                              {"late", g.days > 0},
                              {"oldest", g.oldest},
                              {"wa", g.wa}});
    }
    // Each list's pages keep the other list's page and the credit days.
    auto page_url = [&](const char* param, int64_t to) {
        web::UrlArgs args;
        // The link carries the value in use, not the text typed: a request with credit=900 gives
        // links with credit=365. Without the parameter the default stays unwritten.
        if (req.has_query("credit")) args.push_back({"credit", credit});
        // Only the list named by param moves; the other stays where it is. With bills on page 3
        // and reminders on page 2, the older link for bills has page=4 and reminders_page=2. Page
        // 1 is left out of the address.
        const int64_t bills_to = std::string_view(param) == "page" ? to : page.page;
        const int64_t reminders_to = std::string_view(param) == "reminders_page" ? to : reminders_page.page;
        if (reminders_to > 1) args.push_back({"reminders_page", reminders_to});
        if (bills_to > 1) args.push_back({"page", bills_to});
        return web::url_for("pending_payments", args);
    };
    auto pager = [&](const site::ListPage& pg, const char* param) {
        // A missing neighbour page is given as false instead of a link, so the template can test
        // the value directly.
        return Json{{"paged", pg.paged()},
                    {"shown_text", site::shown_text(req, pg)},
                    {"newer_url", pg.has_newer() ? Json(page_url(param, pg.page - 1)) : Json(false)},
                    {"older_url", pg.has_older() ? Json(page_url(param, pg.page + 1)) : Json(false)}};
    };
    // Currencies are never added together: one entry per code, in code order. A code without a
    // known symbol shows the bare amount.
    for (const auto& [code, sum] : list_totals)
        totals.push_back({{"currency", code}, {"amount", sum}, {"text", currency_symbol(code) + money(sum)}});
    for (const auto& c : currencies()) symbols[c.code] = c.symbol;
    Json ctx = {{"rows", jrows},
                {"has_rows", !jrows.empty()},
                {"customers", jcustomers},
                {"credit", credit},
                {"totals", totals},
                {"symbols", symbols},
                {"overdue_count", overdue},
                {"bills_pages", pager(page, "page")},
                {"reminders_pages", pager(reminders_page, "reminders_page")},
                {"page_title", translate(req, "Pending payments")}};
    return web::render(req, "pending_payments.html", ctx);
}

// Every byte other than an ASCII letter, digit, underscore or hyphen becomes a hyphen, slashes
// included: "INV/24 7" gives "SalesBill_INV-24-7.pdf". A multi-byte UTF-8 character yields one
// hyphen per byte.
std::string attachment_name(const std::string& number) {
    std::string out = "SalesBill_";
    // Unsigned, because isalnum is undefined for negative char values.
    for (unsigned char c : number)
        out += (std::isalnum(c) && c < 0x80) || c == '_' || c == '-' ? char(c) : '-';
    return out + ".pdf";
}

std::optional<std::string> logo_path(Request& req, const Row& company) {
    std::string name = company.s("logo_filename");
    if (name.empty()) return std::nullopt;
    auto path = settings_page::company_logo_path(req.app(), name);
    std::error_code ec;
    // The error_code overload makes a file that cannot be examined count as no logo instead of
    // throwing. The caller then passes an empty path to the PDF builder.
    if (!path || !std::filesystem::is_regular_file(*path, ec)) return std::nullopt;
    return path->string();
}

Response sales_bill_email(Request& req) {
    Row company = need_company(req);
    int64_t cid = company.i("id");
    Row bill = own_row(req, "sales_bills", req.arg_int("bid"), cid);
    std::optional<Row> customer;
    // A bill may have no customer linked; the address then stays empty and the request ends at the
    // check below.
    if (!bill["customer_id"].is_null()) customer = own_row(req, "customers", bill.i("customer_id"), cid);
    auto back = [&] { return web::redirect_to(req, "bill_view", {{"kind", "sales"}, {"bid", bill.i("id")}}); };
    const std::string to = customer ? std::string(customer->s("email")) : std::string();
    // True for an empty address as well as one of only spaces and tabs, so no PDF is built when
    // there is nobody to send it to.
    if (to.find_first_not_of(" \t") == std::string::npos) {
        web::flash(req, "Add the customer's e-mail address before sending this bill.", "error");
        return back();
    }
    std::string bytes;
    // Covers reading the whole bill and finding the logo as well as drawing, so a failure in any
    // of them returns to the bill page with the reason and nothing is mailed.
    try {
        std::optional<pdf::CustomerFallback> fallback;
        if (customer) fallback = pdf::CustomerFallback{customer->s("name"), customer->s("phone")};
        pdf::BillPrint print;
        print.transport_lines = gst_fields::transport_print(bill);
        bytes = pdf::build_sales_bill_pdf(company::from_row(company), sales_bill_store::whole(req.db(), bill), print,
                                          fallback, logo_path(req, company).value_or(""));
    } catch (const std::exception& e) {
        log::exception("app", "Sales bill PDF failed for e-mail");
        web::flash(req, std::string("The PDF could not be made: ") + e.what(), "error");
        return back();
    }
    double total = sales_bill_store::sales_bill_total(bill);
    std::string name = customer ? customer->s("name") : std::string();
    nlohmann::ordered_json values = {{"customer_name", name.empty() ? std::string("Customer") : name},
                                     {"company_name", company.s("company_name")},
                                     {"invoice_no", bill.s("bill_no")},
                                     {"invoice_date", bill.s("bill_date")},
                                     {"amount", currency_symbol(bill.s("currency")) + money(total)}};
    // The PDF bytes are moved into the attachment; bytes must not be used after this.
    std::vector<mail::Attachment> files{{attachment_name(bill.s("bill_no")), std::move(bytes), "application/pdf"}};
    std::string subject = "Bill " + bill.s("bill_no") + " from " + company.s("company_name");
    // On failure the mailer's own message is what the user sees.
    auto [sent, message] = mail::send_app_email(to, subject, subject + ".", "invoice", files, values);
    if (sent)
        web::flash(req, "Bill emailed to " + text::clip(to) + ".", "ok");
    else
        web::flash(req, message, "error");
    return back();
}

}  // namespace

}  // namespace vl::extras
