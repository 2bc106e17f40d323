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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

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
    std::string kind;      // "Export invoice", "Tax invoice" or "Sales bill"
    std::string number;
    std::string date;      // first 10 characters of the stored date
    std::string party;     // "(no name)" when empty
    std::string phone;
    std::string currency;  // INR when empty
    std::string symbol;
    double total = 0, balance = 0;  // 2 places
    int days = 0;          // past the due date; negative while not yet due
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
    double balance = 0;
    int count = 0;
    int days = 0;
    std::string oldest;
    std::string message;
    std::string wa;
};

// The rows grouped by customer (party folded to one case) and currency,
// worst first, each with its ready-made reminder message and link.
std::vector<CustomerReminder> customer_reminders(const std::vector<PendingRow>& rows, const std::string& company_name);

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
std::string invoice_share(const Row& invoice, double grand_total, const std::string& company_name);
std::string sales_share(const Row& bill, const std::optional<Row>& customer, double total,
                        const std::string& company_name);

// The published pending-rows callable (`PENDING_ROWS`): the dashboard asks
// it, so another part (or a test) may put its own function in its place.
struct PendingRowsHook {
    std::function<std::vector<PendingRow>(Db&, int64_t company_id, int credit_days)> fn;
};

}  // namespace vl::extras
