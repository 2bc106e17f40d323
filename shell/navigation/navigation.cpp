/*
 * Holds the fixed tables of the menu and answers questions about a page from its endpoint name:
 * which section it belongs to, which tabs go with it, which page lies above it and whether a role
 * may open it. section_key() turns an endpoint into a section key, and that key leads to the
 * section through by_key() and to its tabs through tab_rows(). parent_target() falls back on the
 * same path when its own tables name no parent. The tables are constant and are linked only by
 * text, so a key or endpoint changed in one must be changed in the others. Nothing is kept between
 * calls.
 */
#include "shell/navigation/navigation.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/company/roles.h"
#include "core/site/guards.h"
#include "core/web/app.h"

namespace vl::navigation {

namespace {

// substr() shortens to what is there, so a text shorter than the prefix compares unequal instead
// of failing.
bool starts(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Line drawings on a 24 x 24 grid, drawn as strokes by the page.
namespace icon {
// Each text is SVG path data: capital letters take absolute coordinates, small ones steps from the
// current point. "M3 13h8V3H3z" moves to 3,13, goes 8 right, up to y 3, back to x 3 and closes the
// box.
constexpr const char* kDashboard = "M3 13h8V3H3zM13 21h8v-8h-8zM13 3v6h8V3zM3 21h8v-6H3z";
constexpr const char* kReceipt = "M6 2h12v20l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5-2 1.5zM9 7h6M9 11h6M9 15h4";
// Adjacent literals are joined with nothing between them, so a path may be split over lines only
// where the joined text still reads as the same numbers and commands.
constexpr const char* kCart =
    "M3 4h2l2.4 10.2a1 1 0 0 0 1 .8h8.7a1 1 0 0 0 1-.8L20 7H6.2M9 20h.01M17 20h.01";
constexpr const char* kArrowDown = "M12 3v12M7 10l5 5 5-5M5 20h14";
constexpr const char* kLedger = "M5 3h12a2 2 0 0 1 2 2v16H7a2 2 0 0 1-2-2zM9 3v18M11 8h5M11 12h5M11 16h5";
constexpr const char* kPercent =
    "M19 5 5 19M7.5 5a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5zM16.5 14a2.5 2.5 0 1 0 0 5 2.5 2.5 0 0 0 0-5z";
constexpr const char* kBars = "M3 21h18M6 17v-6M12 17V5M18 17V9";
constexpr const char* kLorry = "M2 6h11v10H2zM13 9h4l3 3v4h-7M6 19a2 2 0 1 0 0-.01M17 19a2 2 0 1 0 0-.01";
constexpr const char* kWarehouse = "M3 21V9l9-5 9 5v12M7 21v-8h10v8M7 17h10";
constexpr const char* kShip =
    "M3 14l2 5h14l2-5zM6 14V9h12v5M9 9V5h6v4M2 22c2 0 2-1 4-1s2 1 4 1 2-1 4-1 2 1 4 1 2-1 4-1";
constexpr const char* kBank = "M3 10 12 4l9 6zM5 10v8M9.5 10v8M14.5 10v8M19 10v8M3 21h18";
constexpr const char* kRupee = "M7 4h10M7 8h10M7 4h3a4 4 0 0 1 0 8H7l8 8";
constexpr const char* kPage = "M6 2h9l4 4v16H6zM15 2v4h4M9 11h7M9 15h7M9 19h5";
constexpr const char* kPeople =
    "M9 11a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM3 20a6 6 0 0 1 12 0M16 11a3 3 0 1 0 0-6M18 20a6 6 0 0 0-3-5.2";
constexpr const char* kCube = "M12 2l9 5v10l-9 5-9-5V7zM3 7l9 5 9-5M12 12v10";
// The first piece ends in a space on purpose: the break falls between the two coordinates of a
// point, and without the space 7 and 17 would run together as 717.
constexpr const char* kGear =
    "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9 7 7M17 17l2.1 2.1M4.9 19.1 7 "
    "17M17 7l2.1-2.1";
}  // namespace icon

// The order here is the order of the menu. Keys must be unique, since by_key() returns the first
// match, and must agree with the keys used in kTabs and kPrefixes. Two sections may open the same
// endpoint with different arguments, as pay_out and pay_in do. Some sections are entry points
// only: acc_payment_new is placed under "accounting" by its prefix and gst_filing under "gst", so
// section_key() never answers pay_out, pay_in or gstfiling.
const std::vector<Section> kSections = {
    {"dashboard", "Dashboard", "menu_dashboard", "dashboard", {}, std::nullopt, false,
     "Sales, purchases and unpaid bills at a glance", icon::kDashboard},
    {"sales", "Sales", "menu_sales", "bills", {{"kind", "sales"}}, "#2f6fd6", false,
     "Sales bills, customer payments and quotations", icon::kReceipt},
    {"purchases", "Purchases", "menu_purchases", "purchase_entries", {}, "#1f8a4c", true,
     "Purchases, purchase bills, expenses and supplier payments", icon::kCart},
    {"export", "Export Invoices", "menu_export", "invoices", {}, "#0e7490", false,
     "Export and tax invoices, packing lists, e-invoice and e-way bill", icon::kArrowDown},
    {"accounting", "Accounting", "menu_accounting", "accounting_home", {}, "#6d3fc0", true,
     "Ledgers, vouchers, Day Book, Trial Balance, Profit & Loss, Balance Sheet", icon::kLedger},
    {"gst", "GST", "menu_gst", "gst_summary_page", {}, "#c2610a", true, "Monthly GST summary and GST ledgers",
     icon::kPercent},
    {"reports", "Reports", "menu_reports", "reports", {}, "#a21caf", true,
     "Charts, top customers and products, expense report", icon::kBars},
    {"challan", "Delivery Challan", "menu_challan", "challans", {}, "#1E4FD8", false,
     "Goods sent without an invoice: challans, PDF and conversion to an invoice", icon::kLorry},
    {"gstfiling", "GST Filing", "menu_gstfiling", "gst_filing", {}, "#b42318", true,
     "Connect to the GST portal, save, submit and file GSTR-1, GSTR-3B and GSTR-9, ledgers and challans",
     icon::kArrowDown},
    {"stock", "Stock", "menu_stock", "stock_summary", {}, "#0f766e", false,
     "Stock summary, item movement, godown-wise stock, stock value and low-stock alerts", icon::kWarehouse},
    {"exptrack", "Export Tracking", "menu_exptrack", "export_tracking", {}, "#0e7490", true,
     "Payments due from abroad, exchange gain / loss, export benefits, documents, profit per shipment and LUT",
     icon::kShip},
    {"bank", "Bank Reconciliation", "menu_bank", "bank_recon_home", {}, "#1d4ed8", true,
     "Import a bank statement, match it with the Bank Book and see the difference", icon::kBank},
    {"pay_out", "Payment", "menu_payment", "acc_payment_new", {{"type", "payment"}}, "#b54708", true,
     "Pay a supplier or an expense from Cash or Bank, against pending bills", icon::kRupee},
    {"pay_in", "Receipt", "menu_receipt", "acc_payment_new", {{"type", "receipt"}}, "#067647", true,
     "Receive money from a customer into Cash or Bank, against pending bills", icon::kRupee},
    {"notes", "Credit & Debit Notes", "menu_notes", "notes_list", {}, "#b42318", true,
     "Sales and purchase returns and rate differences, linked to the bill", icon::kPage},
    {"parties", "Customers & Suppliers", "menu_parties", "customers", {}, "#475d8a", false,
     "Customers, suppliers, consignees and their ledgers", icon::kPeople},
    {"items", "Items", "menu_items", "products", {}, "#8a6d0b", false, "Products, stock and barcode labels",
     icon::kCube},
    {"settings", "Settings", "menu_settings", "settings", {}, "#4b5563", true,
     "Company details, bill numbers, staff, import / export, GST portal", icon::kGear},
};

// Keyed by section key; dashboard, gstfiling, pay_out and pay_in have no row and so no tabs. The
// last value of a tab is its own owner-only flag, independent of the section's: Quotations is for
// owners although Sales is open to staff, and Appearance is open although Settings is not. A page
// may be a tab of two sections, as report_month_end is, but section_key() still places it in just
// one. std::less<> lets a string_view be looked up without making a string.
const std::map<std::string, std::vector<Tab>, std::less<>> kTabs = {
    {"sales",
     {{"Sales bills", "bills", {{"kind", "sales"}}, false},
      {"New sales bill", "bill_form", {{"kind", "sales"}}, false},
      {"Quotations", "quotations", {}, true}}},
    {"purchases",
     {{"Purchases", "purchase_entries", {}, true},
      {"New purchase", "purchase_entry_new", {}, true},
      {"Purchase bills", "bills", {{"kind", "purchase"}}, true},
      {"Expenses", "expenses", {}, true}}},
    {"exptrack",
     {{"Export tracking", "export_tracking", {}, true},
      {"Exchange gain / loss", "export_fx_report", {}, true},
      {"Export Benefits", "export_benefits_report", {}, true},
      {"Profit per shipment", "export_profit_report", {}, true},
      {"Month-end report", "report_month_end", {}, true}}},
    {"bank", {{"Statements", "bank_recon_home", {}, true}}},
    {"stock",
     {{"Stock summary", "stock_summary", {}, false},
      {"Godown-wise", "stock_godowns", {}, false},
      {"Products & stock", "products", {}, false}}},
    {"notes",
     {{"Notes", "notes_list", {}, true},
      {"New credit note", "note_new", {{"type", "credit"}}, true},
      {"New debit note", "note_new", {{"type", "debit"}}, true}}},
    {"challan", {{"Challans", "challans", {}, false}, {"New challan", "challan_new", {}, false}}},
    {"export",
     {{"Invoices", "invoices", {}, false},
      {"New invoice", "invoice_form", {}, false},
      {"Container calculator", "packing_container", {}, false}}},
    {"accounting",
     {{"Overview", "accounting_home", {}, true},
      {"Chart of accounts", "acc_ledgers", {}, true},
      {"Payment (F5)", "acc_payment_new", {{"type", "payment"}}, true},
      {"Receipt (F6)", "acc_payment_new", {{"type", "receipt"}}, true},
      {"Day Book", "acc_report", {{"key", "day_book"}}, true},
      {"Journal Register", "acc_report", {{"key", "journal"}}, true},
      {"Ledger", "acc_report", {{"key", "ledger"}}, true},
      {"Trial Balance", "acc_report", {{"key", "trial_balance"}}, true},
      {"Profit & Loss", "acc_report", {{"key", "profit_loss"}}, true},
      {"Balance Sheet", "acc_report", {{"key", "balance_sheet"}}, true},
      {"Cash Book", "acc_report", {{"key", "cash_book"}}, true},
      {"Bank Book", "acc_report", {{"key", "bank_book"}}, true},
      {"Receivables", "acc_report", {{"key", "receivables"}}, true},
      {"Payables", "acc_report", {{"key", "payables"}}, true}}},
    {"gst",
     {{"GST summary", "gst_summary_page", {}, true},
      {"GST ledgers", "acc_report", {{"key", "gst"}}, true},
      {"Returns", "gst_returns", {}, true},
      {"GSTR-1", "gst_gstr1", {}, true},
      {"GSTR-3B", "gst_gstr3b", {}, true},
      {"GSTR-2B match", "gst_gstr2b", {}, true},
      {"GST Filing", "gst_filing", {}, true}}},
    {"reports",
     {{"Reports", "reports", {}, true},
      {"Expense report", "expenses_report", {}, true},
      {"Month-end report", "report_month_end", {}, true}}},
    {"parties",
     {{"Customers", "customers", {}, false},
      {"Customer Risk", "customer_risk_report", {}, true},
      {"Suppliers", "suppliers", {}, true},
      {"Consignees", "consignees", {}, true}}},
    {"items", {{"Products & stock", "products", {}, false}}},
    {"settings",
     {{"Settings", "settings", {}, true},
      {"Staff access", "staff_users", {}, true},
      {"Audit trail", "audit_trail", {}, true},
      {"Import / export data", "data_exchange", {}, true},
      {"Appearance", "settings_appearance", {}, false}}},
};

// The bill pages, whose section follows their `kind`.
const std::set<std::string, std::less<>> kBillEndpoints = {"bills",       "bill_form",   "bill_view",
                                                           "bill_delete", "bill_status", "old_bill_open_pdf"};

// First match wins; an empty section places the page nowhere. The order
// carries meaning: payments before their parties, expense before report,
// export_to (the data screen's exports) before export_ (export tracking).
const std::vector<std::pair<std::string_view, std::string_view>> kPrefixes = {
    {"acc_", "accounting"},      {"accounting", "accounting"}, {"search_", ""},
    {"shortcuts", ""},           {"supplier_payment", "purchases"}, {"purchase", "purchases"},
    {"expense", "purchases"},    {"quotation", "sales"},       {"customer_payment", "sales"},
    {"challan", "challan"},      {"note", "notes"},            {"stock", "stock"},
    {"bank_recon", "bank"},      {"gst_summary", "gst"},       {"gst_", "gst"},
    {"invoice", "export"},       {"packing", "export"},        {"customer", "parties"},
    {"supplier", "parties"},     {"consignee", "parties"},     {"product", "items"},
    {"report", "reports"},       {"settings", "settings"},     {"staff", "settings"},
    {"audit", "settings"},       {"data_", "settings"},        {"import_", "settings"},
    {"export_to", "settings"},   {"company_login", "settings"}, {"dashboard", "dashboard"},
    {"export_", "exptrack"},
};

// Parents given page by page; "$kind" stands for the page's own kind.
const std::map<std::string, Target, std::less<>> kParentOf = {
    {"bill_form", {"bills", {{"kind", "$kind"}}}},
    {"bill_view", {"bills", {{"kind", "$kind"}}}},
    {"bill_status", {"bills", {{"kind", "$kind"}}}},
    {"quotations", {"bills", {{"kind", "sales"}}}},
    {"expenses", {"purchase_entries", {}}},
    {"expenses_report", {"reports", {}}},
    {"suppliers", {"customers", {}}},
    {"consignees", {"customers", {}}},
    {"acc_ledger_edit", {"acc_ledgers", {}}},
    {"acc_ledgers", {"accounting_home", {}}},
    {"acc_report", {"accounting_home", {}}},
    {"import_progress", {"data_exchange", {}}},
    {"import_preview", {"data_exchange", {}}},
    {"import_columns", {"data_exchange", {}}},
};

// Parents by the start of the name (first match wins, never the page itself).
const std::vector<std::pair<std::string_view, std::string_view>> kParentPrefix = {
    {"invoice", "invoices"},          {"packing", "invoices"},         {"customer", "customers"},
    {"supplier_", "suppliers"},       {"consignee_", "consignees"},    {"product_", "products"},
    {"quotation_", "quotations"},     {"challan_", "challans"},        {"note_", "notes_list"},
    {"stock_item", "stock_summary"},  {"bank_recon_", "bank_recon_home"}, {"gst_filing_", "gst_filing"},
    {"export_", "export_tracking"},   {"purchase_entry", "purchase_entries"}, {"acc_", "accounting_home"},
    {"staff_", "settings"},           {"company_login", "settings"},   {"data_", "settings"},
};

// Gives tab_rows() something that outlives the call to refer to when a section has no tabs.
const std::vector<Tab> kNoTabs;

// A null `args`, an argument that was not given and one given empty all come back as empty text,
// so callers need a single test for their default.
std::string arg_of(const web::ViewArgs* args, const std::string& name) {
    if (!args) return {};
    auto it = args->find(name);
    return it == args->end() ? std::string() : it->second;
}

}  // namespace

const std::vector<Section>& sections() { return kSections; }

// The pointer leads into the constant table, so callers may keep it and must not free it. An empty
// key, which section_key() gives for a page placed nowhere, matches no section and returns null.
const Section* by_key(std::string_view key) {
    for (const auto& s : kSections)
        if (s.key == key) return &s;
    return nullptr;
}

const std::vector<Tab>& tab_rows(std::string_view key) {
    auto it = kTabs.find(key);
    return it == kTabs.end() ? kNoTabs : it->second;
}

// Gathers the endpoints the tables lead to: those of sections and tabs, and the parents from both
// parent tables. The set removes repeats, for example "bills" from the menu, the tabs and the
// parents, and leaves the result sorted. The child pages and name prefixes on the left side of the
// parent tables are not included. A new table that names endpoints has to be added here as well.
std::vector<std::string> named_endpoints() {
    std::set<std::string> all;
    for (const auto& s : kSections) all.insert(s.endpoint);
    for (const auto& [key, tabs] : kTabs)
        for (const auto& t : tabs) all.insert(t.endpoint);
    for (const auto& [page, target] : kParentOf) all.insert(target.endpoint);
    for (const auto& [prefix, target] : kParentPrefix) all.insert(std::string(target));
    return {all.begin(), all.end()};
}

// Returns empty text for a page that belongs to no section, either because nothing matches or
// because its prefix is listed with an empty section, as "search_" is. Prefix order decides
// between overlapping names: "supplier_payment_new" meets "supplier_payment" first and goes to
// purchases, while "suppliers" reaches "supplier" and goes to parties.
std::string section_key(std::string_view endpoint, const web::ViewArgs* args) {
    if (endpoint.empty()) return {};
    // The bill pages serve both sides, so the name alone cannot place them, and no prefix in the
    // table covers them. Any kind other than "purchase", a missing one included, counts as sales.
    if (kBillEndpoints.count(endpoint)) return arg_of(args, "kind") == "purchase" ? "purchases" : "sales";
    for (const auto& [prefix, section] : kPrefixes)
        if (starts(endpoint, prefix)) return std::string(section);
    return {};
}

// Copies the rows in table order. Staff get seven of them: dashboard, sales, export, challan,
// stock, parties and items. This decides what is listed, not what a person may open.
std::vector<Section> menu_for(bool owner) {
    std::vector<Section> out;
    for (const auto& s : kSections)
        if (owner || !s.owner_only) out.push_back(s);
    return out;
}

// Filters tab by tab and does not look at the section's own flag. For staff, "parties" gives
// Customers alone, and "settings" still gives Appearance although menu_for() leaves that section
// out. An unknown key gives an empty list.
std::vector<Tab> tabs_for(std::string_view key, bool owner) {
    std::vector<Tab> out;
    for (const auto& t : tab_rows(key))
        if (owner || !t.owner_only) out.push_back(t);
    return out;
}

// Tries the most exact source first: the bill list, then the page's own row, then the start of its
// name, and last the main page of its section. Nothing is returned for a page at the top of its
// section or one placed nowhere. Following it from bill_view with kind "purchase" gives the
// purchase bills, then purchase_entries, then nothing.
std::optional<Target> parent_target(std::string_view endpoint, const web::ViewArgs* args) {
    std::string kind = arg_of(args, "kind");
    // The same default as in section_key(), so a bill page without a kind gets its section and its
    // parent from the same side.
    if (kind.empty()) kind = "sales";
    if (endpoint == "bills") {
        // The purchase bills lie below the purchases page, while the sales bills are themselves
        // the main page of their section and have nothing above them.
        if (kind == "purchase") return Target{"purchase_entries", {}};
        return std::nullopt;
    }
    if (auto it = kParentOf.find(endpoint); it != kParentOf.end()) {
        // A copy, because the "$kind" place is filled in per request and the table is shared and
        // constant. Arguments with a fixed value, such as the "sales" of quotations, pass through
        // unchanged.
        Target t = it->second;
        for (auto& [name, value] : t.args)
            if (value == "$kind") value = kind;
        return t;
    }
    // A list page also begins with its own prefix: "invoices" starts with "invoice", whose target
    // is "invoices". The second test skips such a row so that a page never becomes its own parent,
    // and the search goes on with the rows after it.
    for (const auto& [prefix, target] : kParentPrefix)
        if (starts(endpoint, prefix) && target != endpoint) return Target{std::string(target), {}};
    // Catches pages no table names: stock_godowns leads to stock_summary. The section's arguments
    // go along, so bill_delete with kind "sales" leads to the bill list for sales and not to a
    // list without a kind. The comparison is by endpoint alone and gives the main page of a
    // section no parent.
    if (const Section* s = by_key(section_key(endpoint, args)); s && s->endpoint != endpoint)
        return Target{s->endpoint, s->args};
    return std::nullopt;
}

// `role` comes from the caller while installation_admin() judges the request, so both should speak
// of the same person.
bool role_may_open(web::Request& req, std::string_view endpoint, std::string_view role) {
    // Null when no access rule is found for the endpoint; such a page counts as open to every
    // role.
    const web::Access* access = req.app().access_of(endpoint);
    // Another company's owner is an admin too, but a tile to the office
    // network or the backups would only lead to its refusal.
    if (access && access->level == web::Level::InstallAdmin) return role == roles::ADMIN && installation_admin(req);
    // Has to come after the InstallAdmin test above, since otherwise every admin would be let
    // through to the pages of the installation itself.
    if (role == roles::ADMIN) return true;
    // Relies on the order of the Level values: whatever is declared below Admin is open to the
    // other roles.
    return !access || access->level < web::Level::Admin;
}

}  // namespace vl::navigation
