/*
 * Builds the JSON behind the home page's live cards and timeline. home_live() finds the company
 * and the person's access and calls live(), which always lists today's documents and stops there
 * for staff. For owners it goes on to the book figures, then the overdue bills, export dues, GST
 * return and backup state, each guarded so that its failure costs only its own part. The timeline
 * shows entries in the order they are pushed, and the summary is put together last from the same
 * figures.
 */
#include "shell/live/live.h"

#include <nlohmann/json.hpp>

#include "accounting/chart/numbers.h"
#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/base/log.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/services.h"
#include "documents/dashboard/pending.h"
#include "gst/periods/periods.h"
#include "records/invoices/invoice_store.h"
#include "records/payments/payment_store.h"
#include "records/sales_bills/sales_bill_store.h"
#include "shell/live/book_figures.h"

namespace vl::live {

using web::Json;

namespace {

using Date = std::chrono::year_month_day;

constexpr const char* kReceipt = "\U0001F9FE";
constexpr const char* kInbox = "\U0001F4E5";
constexpr const char* kWarning = "\u26A0\uFE0F";
constexpr const char* kShip = "\U0001F6A2";
constexpr const char* kCalendar = "\U0001F4C5";
constexpr const char* kBuilding = "\U0001F3DB\uFE0F";
constexpr const char* kFloppy = "\U0001F4BE";

// The one shape of a timeline item. Texts are stored as given, so callers translate them first; an
// empty url means there is no page to open.
Json entry(const std::string& kind, const char* icon, const std::string& title, const std::string& sub,
           const std::string& url) {
    return {{"kind", kind}, {"icon", icon}, {"title", title}, {"sub", sub}, {"url", url}};
}

// The staff part: today's invoices and sales bills.
void documents_of_today(web::Request& req, Db& db, int64_t cid, const std::string& day, Json& timeline) {
    for (const auto& r : invoice_store::of_day(db, cid, day, 6))
        timeline.push_back(entry("invoice", kReceipt, translate(req, "Invoice") + " " + r.invoice_no, r.bill_to_name,
                                 req.app().url_for("invoice_view", {{"iid", r.id}})));
    for (const auto& r : sales_bill_store::of_day(db, cid, day, 4))
        timeline.push_back(entry("invoice", kReceipt, translate(req, "Sales bill") + " " + r.bill_no, "",
                                 req.app().url_for("bill_view", {{"kind", "sales"}, {"bid", r.id}})));
}

// For pages that may not be registered in this app: the entry is still shown, only without a link,
// where asking url_for straight away would rely on the page being there.
std::string url_or_empty(web::Request& req, const std::string& endpoint, const web::UrlArgs& args = {}) {
    return req.app().has_endpoint(endpoint) ? req.app().url_for(endpoint, args) : std::string();
}

}  // namespace

// No value counts as zero. Negative amounts, however large, pass both limits and are written out
// in whole rupees. For example, 34,000,000 / 10,000,000 gives "3.4" and the Cr ending.
std::string money_short(std::optional<double> value) {
    const double v = value.value_or(0.0);
    const std::string rupee = "\u20B9";
    if (v >= 10000000) return rupee + format_fixed(v / 10000000, 1) + "Cr";
    if (v >= 100000) return rupee + format_fixed(v / 100000, 1) + "L";
    return rupee + money(Number(v), 0);
}

// Counts back in whole months, so the year changes by itself and the day of `today` plays no part
// in finding the month. For 2026-03-15 the first pair is 2025-04-01 to 2025-04-30 and the last
// 2026-03-01 to 2026-03-15; only the current month can be cut short by `today`.
std::vector<std::pair<std::string, std::string>> months(Date today) {
    using namespace std::chrono;
    std::vector<std::pair<std::string, std::string>> out;
    const year_month now(today.year(), today.month());
    for (int back = 11; back >= 0; --back) {
        const year_month ym = now - std::chrono::months(back);
        const Date first = ym / 1;
        // Resolves to the real last day of the month, leap years included.
        const Date last = ym / std::chrono::last;
        out.emplace_back(accounting::iso(first), accounting::iso(sys_days(last) < sys_days(today) ? last : today));
    }
    return out;
}

std::string due_words(int days) {
    if (days < 0) return "overdue by " + std::to_string(-days) + " day(s)";
    if (days == 0) return "due today";
    return "due in " + std::to_string(days) + " day(s)";
}

// Failures in the document, payment and book reads are not caught here: they end the whole answer,
// and home_live() turns them into the error reply.
Json live(web::Request& req, Db& db, const Row& company, bool owner) {
    const int64_t cid = company.i("id");
    const Date today = accounting::today();
    const std::string day = accounting::iso(today);
    // Characters 11 to 15 of the local date and time text are the hours and minutes: "2026-03-15
    // 14:05:09" gives "14:05".
    Json out = {{"owner", owner}, {"time", accounting::local_now().substr(11, 5)}};
    Json timeline = Json::array();

    documents_of_today(req, db, cid, day, timeline);
    // Staff leave here, before any payment or book figure has been read, so none can slip into
    // their answer.
    if (!owner) {
        out["timeline"] = timeline;
        out["summary"] = translate(req, "Welcome back.");
        return out;
    }

    for (const auto& r : payment_store::of_day(db, cid, day, 5)) {
        // A payment without a customer name shows how it was paid instead.
        std::string sub = !r.customer_name.empty() ? r.customer_name : r.method;
        timeline.push_back(entry("payment", kInbox,
                                 translate(req, "Received") + " " + money_short(r.amount.to_double()), sub,
                                 req.app().url_for("customers")));
    }

    // The cards' figures and the twelve months, in one read of the books.
    const BookFigures figures = book_figures(db, cid, today);
    Json sales_spark = Json::array(), collection_spark = Json::array();
    for (double v : figures.sales) sales_spark.push_back(v);
    for (double v : figures.collections) collection_spark.push_back(v);

    const double payable = figures.payable, receivable = figures.receivable;
    const double cash = figures.cash, bank = figures.bank;
    // back() is the current month, because the months run oldest first. It needs a list that is
    // not empty, which holds as book_figures() gives one value for each of the twelve periods.
    out["sales"] = {{"value", sales_spark.back()}, {"today", figures.today_sales}, {"spark", sales_spark}};
    out["collections"] = {{"value", collection_spark.back()}, {"spark", collection_spark}};
    out["payables"] = {{"value", payable}, {"receivable", receivable}};
    out["bank"] = {{"value", cash + bank}, {"cash", cash}, {"bank", bank}};
    Json top = Json::array();
    for (const auto& t : figures.top_customers)
        top.push_back({{"name", t.name}, {"amount", t.amount.to_double()}, {"pct", t.pct}, {"id", t.id}});
    out["top_customers"] = top;

    // A failed count is logged and shown as zero, so it raises no alert and adds nothing to the
    // summary.
    int overdue = 0;
    try {
        overdue = extras::overdue_count(db, cid);
    } catch (const std::exception&) {
        log::exception("app", "Home: overdue summary failed");
        overdue = 0;
    }

    // Stays empty when export tracking is not registered as a service or its read fails; both
    // counts are then zero and no export entry is added.
    std::optional<site::ExportDues::Lists> exports;
    if (auto* dues = req.app().settings().services.find<site::ExportDues>()) {
        try {
            exports = dues->dues(req, company);
        } catch (const std::exception&) {
            log::exception("app", "Home: export boxes failed");
            exports.reset();
        }
    }
    const int export_overdue = exports ? int(exports->overdue.size()) : 0;
    const int export_soon = exports ? int(exports->soon.size()) : 0;
    out["export"] = {{"overdue", export_overdue}, {"soon", export_soon}};

    // Only the first reminder of the list is used, for the card, the timeline and the summary
    // alike. An empty list or a failure leaves it unset, and the card's value is then null.
    std::optional<gst::GstReminder> next_return;
    try {
        auto list = gst::reminders(db, company, today);
        if (!list.empty()) next_return = list.front();
    } catch (const std::exception&) {
        next_return.reset();
    }
    // The period's label names its months ("October 2026"): in the reader's language.
    const std::string return_label = next_return ? translate_dates(req, next_return->label) : std::string();
    out["gst"] = next_return ? Json{{"name", next_return->name},
                                    {"due", next_return->due},
                                    {"days", next_return->days},
                                    {"label", return_label}}
                             : Json(nullptr);

    if (overdue > 0)
        timeline.push_back(entry("alert", kWarning, translate(req, std::to_string(overdue) + " payment(s) overdue"),
                                 translate(req, "Open pending payments"), url_or_empty(req, "pending_payments")));
    if (export_overdue > 0)
        timeline.push_back(entry("alert", kShip,
                                 translate(req, std::to_string(export_overdue) + " export payment(s) overdue"),
                                 translate(req, "Open export tracking"), url_or_empty(req, "export_tracking")));
    if (exports)
        for (size_t i = 0; i < exports->soon.size() && i < 3; ++i) {
            const auto& d = exports->soon[i];
            timeline.push_back(entry("due", kCalendar, translate(req, d.number + " due in " + std::to_string(d.days) + " days"),
                                     d.customer + " \u00B7 " + money(Number(d.pending)) + " " + d.currency,
                                     url_or_empty(req, "export_invoice", {{"iid", d.id}})));
        }
    if (next_return && next_return->days <= 10)
        timeline.push_back(entry("due", kBuilding, next_return->name + " " + translate(req, due_words(next_return->days)),
                                 return_label, url_or_empty(req, "gst_returns")));
    // A failure to read the backup state is dropped without a log line, and the timeline simply
    // has no backup entry. The day count is optional, hence the second wording.
    try {
        BackupStatus b = backup_status(backup_places(req.app()));
        if (b.warn) {
            std::string title =
                b.days ? "No backup for " + std::to_string(*b.days) + " days" : std::string("No recent backup");
            timeline.push_back(entry("alert", kFloppy, translate(req, title), translate(req, "Back up in Settings"),
                                     url_or_empty(req, "settings", {{"section", "backup"}})));
        }
    } catch (const std::exception&) {
    }
    // The timeline is copied into the answer, so this must come after the last push_back; an entry
    // added later would be lost.
    out["timeline"] = timeline;

    // At most three parts. Overdue payments push out the export payments due soon, so only one of
    // the two is named. An example is "2 payments overdue, ₹1.2L to collect, GSTR-1 due soon".
    std::vector<std::string> parts;
    if (overdue > 0)
        parts.push_back(std::to_string(overdue) + (overdue == 1 ? " payment overdue" : " payments overdue"));
    else if (export_soon > 0)
        parts.push_back(std::to_string(export_soon) +
                        (export_soon == 1 ? " export payment due soon" : " export payments due soon"));
    if (receivable > 0) parts.push_back(money_short(receivable) + " to collect");
    // Runs before the return is added, because that part is already translated and the return's
    // own name is meant to stay as it is.
    for (auto& p : parts) p = translate(req, p);
    if (next_return && next_return->days <= 5)
        parts.push_back(next_return->name + " " + translate(req, next_return->days < 0 ? "overdue" : "due soon"));
    std::string summary;
    for (const auto& p : parts) summary += (summary.empty() ? "" : ", ") + p;
    out["summary"] = summary.empty() ? translate(req, "Everything is up to date.") : summary;
    return out;
}

// The company is looked up outside the try, so whatever need_company() throws reaches the caller
// unchanged.
web::Response home_live(web::Request& req) {
    Row company = need_company(req);
    try {
        // A web::Halt raised while the answer is built is passed on by the first handler, which
        // has to stand before the general one so that it cannot end up as a 500.
        return web::Response::json(live(req, req.db(), company, is_company_owner(req, &company)));
    } catch (const web::Halt&) {
        throw;
    } catch (const std::exception&) {
        log::exception("app", "Home live failed");
        return web::Response::json_error("The live numbers could not be read.", 500);
    }
}

}  // namespace vl::live
