// Unpaid bills turned into reminders, and bills turned into messages: the
// pending rows of a company (unpaid and partly paid invoices and sales bills
// with their days overdue), the reminders grouped by customer, the overdue
// summary of the dashboards, and WhatsApp click-to-chat links.
//
// Reads invoices, invoice_items, sales_bills, sales_bill_items, customers and
// what accounting/billwise reads for the payment states. Writes nothing.
// Functions are thread-safe; those taking a Db read on the caller's
// connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/money/paise.h"
#include "records/parties/party.h"
#include "records/sales_bills/sales_bill.h"

namespace vl::extras {

// The start of every click-to-chat link; the desktop bridge opens only links
// that begin with it (or mailto: or the program's own site).
inline constexpr const char* kWhatsAppPrefix = "https://wa.me/";

// The digits of a phone in the international form click-to-chat takes, or ""
// (see wa_number in pending.cpp for the rules).
std::string wa_number(std::string_view phone, std::string_view default_country = "91");
// The click-to-chat link for the phone (none: the user picks the chat) with
// the message percent-encoded as UTF-8.
std::string wa_url(std::string_view phone, std::string_view message);

// The symbol of a currency code from CURRENCIES, "" for a code not in it.
std::string currency_symbol(std::string_view code);

struct PendingRow {
    std::string kind;  // "Export invoice", "Tax invoice" or "Sales bill"
    std::string number;
    std::string date;   // first 10 characters of the stored date
    std::string party;  // "(no name)" when empty
    std::string phone;
    std::string currency;  // INR when empty
    std::string symbol;
    Money total, balance;           // to paise on the binary value
    int days = 0;                   // past the due date; negative while not yet due
    std::string url;
};

// The unpaid and partly paid invoices and sales bills of the company, most
// overdue first (then party by case folding, then number). `today` defaults
// to this computer's date. Throws what the bill totals throw (a sales bill
// with unreadable stored tax rows) and DbError.
std::vector<PendingRow> pending_rows(Db& db, int64_t company_id, int credit_days,
                                     std::optional<std::chrono::year_month_day> today = std::nullopt);

struct CustomerReminder {
    std::string party, phone, currency, symbol;
    Money balance;  // its rows' balances added
    int count = 0;
    int days = 0;
    std::string oldest;
    std::string message;
    std::string wa;
};

// The rows grouped by customer (party folded to one case) and currency,
// worst first, each with its ready-made reminder message and link.
std::vector<CustomerReminder> customer_reminders(const std::vector<PendingRow>& rows, const std::string& company_name);

// The pending rows of a company (pending_rows' list, in its order) read a
// page at a time: the list's count, overdue count and totals, then any slice
// of its rows and of its reminders (customer_reminders' groups, in their
// order). Read from the kept payment states in one read snapshot, held from
// construction until the object goes, so the slices and figures agree; a
// connection that cannot keep the states (inside a transaction, or the write
// refused) works the whole list out instead. Throws as pending_rows throws.
class PendingList {
public:
    PendingList(Db& db, int64_t company_id, int credit_days,
                std::optional<std::chrono::year_month_day> today = std::nullopt);
    ~PendingList();
    PendingList(const PendingList&) = delete;
    PendingList& operator=(const PendingList&) = delete;

    size_t size() const { return count_; }
    // Rows past their due date.
    int overdue() const { return overdue_; }
    // balance_totals of the whole list.
    const std::map<std::string, double>& totals() const { return totals_; }
    size_t reminder_count() const { return groups_; }

    // Rows [first, last) of the list (clamped to it).
    std::vector<PendingRow> rows(size_t first, size_t last);
    // Reminder groups [first, last), their messages naming the company.
    std::vector<CustomerReminder> reminders(size_t first, size_t last, const std::string& company_name);

private:
    Db& db_;
    int64_t company_id_ = 0;
    int64_t pivot_ = 0;                           // the day number of bills due today; earlier ones are late
    bool undated_ = false;                        // some pending bill has no readable date
    std::unique_ptr<Transaction> snapshot_;       // set while read from the kept states
    std::optional<std::vector<PendingRow>> all_;  // worked out afresh
    // A reminder group as the kept states give it: its first bill (by its
    // kept row) and due day, its first phone, its count and balance.
    struct Group {
        std::string currency, phone;
        int64_t first_row = 0, due = 0, paise = 0;
        int count = 0;
    };
    std::vector<Group> kept_groups_;
    size_t count_ = 0, groups_ = 0;
    int overdue_ = 0;
    std::map<std::string, double> totals_;
};

// What the owner's dashboard shows of the pending rows: the bills due from
// today up to seven days ahead (their count in every currency, the sum of
// their rupee balances in list order, unrounded), how many are late, and the
// first late row of the list (the most overdue).
struct PendingAlerts {
    int due_week_count = 0;
    double due_week = 0;
    int late = 0;
    std::optional<PendingRow> worst;
};
PendingAlerts pending_alerts(const std::vector<PendingRow>& rows);
// The same from the kept payment states, counted and summed by the
// database; works the list out as pending_rows does when they cannot be
// kept. Throws as pending_rows throws.
PendingAlerts pending_alerts(Db& db, int64_t company_id, int credit_days,
                             std::optional<std::chrono::year_month_day> today = std::nullopt);

// Sums of balances per currency, rounded to 2 places after each addition.
std::map<std::string, double> balance_totals(const std::vector<PendingRow>& rows);

struct OverdueSummary {
    int count = 0;
    std::map<std::string, double> totals;
    std::vector<CustomerReminder> top;  // at most 3
};
// The rows at 30 credit days that are overdue.
OverdueSummary overdue_summary(Db& db, const Row& company);
// How many rows at 30 credit days are overdue (overdue_summary's count),
// without making the rows: a bill not yet due is passed over before its
// payment state is worked out. Throws as pending_rows throws.
int overdue_count(Db& db, int64_t company_id, std::optional<std::chrono::year_month_day> today = std::nullopt);

// The share messages of the bill pages' WhatsApp button, as links.
std::string invoice_share(const Row& invoice, Money grand_total, const std::string& company_name);
std::string sales_share(const records::SalesBill& bill, const std::optional<records::Party>& customer, Money total,
                        const std::string& company_name);

// The published pending-rows callable (`PENDING_ROWS`): the dashboard asks
// it, so another part (or a test) may put its own function in its place.
// `alerts` gives the dashboard's figures of the same list without making its
// rows; when it is empty the dashboard works them out from `fn`'s rows.
struct PendingRowsHook {
    std::function<std::vector<PendingRow>(Db&, int64_t company_id, int credit_days)> fn;
    std::function<PendingAlerts(Db&, int64_t company_id, int credit_days)> alerts;
};

}  // namespace vl::extras
