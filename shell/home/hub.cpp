/*
 * Keeps the home hub's vocabulary in constant tables and answers questions about it through small
 * lookup functions. One section key, such as "sales", ties the tables together: the section list,
 * the home page's keys, the tile lists and the extra tile lists all use it, so a renamed key has
 * to change in each of them. The table lookups return references to data that lives as long as the
 * program, and an unknown key gets an empty result rather than an error. Tile letters take two
 * steps: assign_letters picks one per label, and keyed marks such a letter in the label's HTML.
 * For a page, hub_section_of first settles whether an invoice is domestic, then sends everything
 * else through the navigation section and hub_of_section.
 */
#include "shell/home/hub.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "core/base/markup_escape.h"
#include "records/invoices/invoice_store.h"

namespace vl::hub {

namespace {

// The accepted names: is_look compares against this list exactly and by case, so "Glass" is not a
// look.
const std::vector<std::string> kLooks = {"living", "glass", "classic", "contrast"};

// A vector of pairs rather than a map, because a map would sort the names and lose the order in
// which the choices are offered.
const std::vector<std::pair<std::string, std::string>> kAccents = {
    {"navy", "#2b4c9b"}, {"gold", "#b9852a"}, {"emerald", "#12805c"}, {"ruby", "#b3263e"}, {"violet", "#6d4bc4"}};

// Each row is key, label, description, action. The key is what the other tables and functions use,
// and the label may differ from it: "accounting" reads "Accounts" and "parties" reads "Customers".
// Each key except "dashboard" has a matching entry in kTiles, and a new section needs one too, or
// has_tiles and hub_of_section will treat it as having no page.
const std::vector<HubSection> kHub = {
    {"dashboard", "Dashboard", "Sales, receivables, payables, cash and charts at a glance", "menu_dashboard"},
    {"sales", "Sales", "Invoices, sales bills, quotations, challans and notes", "menu_sales"},
    {"purchases", "Purchases", "Purchase bills, suppliers, expenses and what you owe", "menu_purchases"},
    {"export", "Export", "Export invoices, tracking, benefits and shipment profit", "menu_export"},
    {"accounting", "Accounts", "Vouchers, ledgers, Day Book, Profit & Loss, Balance Sheet", "menu_accounting"},
    {"bank", "Banking", "Reconcile and import bank statements, cash and bank books", "menu_bank"},
    {"gst", "GST", "Returns, GSTR-1, GSTR-3B, GSTR-2B and GST filing", "menu_gst"},
    {"stock", "Stock", "Items, stock summary and godowns", "menu_stock"},
    {"reports", "Reports", "Every report, grouped", "menu_reports"},
    {"parties", "Customers", "Customers, consignees, risk and who owes you", "menu_parties"},
    {"settings", "Settings", "Company, profile, security, backup and look", "menu_settings"},
};

// A subset of the keys in kHub, in its own order. "dashboard", "stock" and "parties" are left out
// here, though title_of still knows them.
const std::vector<std::string> kHome = {"sales", "purchases", "export", "accounting",
                                        "bank",  "gst",       "reports", "settings"};

// A tile shown to staff members too.
Tile staff(std::string label, std::string endpoint, Args args, std::string help) {
    // Tile is filled by position, so these values must follow the order of its fields: label,
    // endpoint, args, help, staff, group, admin. The last one is not given here and keeps its
    // default, false. The strings are taken by value and moved, which saves a second copy.
    return {std::move(label), std::move(endpoint), std::move(args), std::move(help), true, ""};
}
// A tile for owners and accountants only.
Tile owner(std::string label, std::string endpoint, Args args, std::string help) {
    return {std::move(label), std::move(endpoint), std::move(args), std::move(help), false, ""};
}
// A tile for the company's admin alone.
Tile admin(std::string label, std::string endpoint, Args args, std::string help) {
    // The staff flag stays false and the admin flag is set as well, so code that looks only at the
    // staff flag cannot tell this tile from an owner's tile.
    return {std::move(label), std::move(endpoint), std::move(args), std::move(help), false, "", true};
}
// A tile for the reports page, the only one whose rows carry a group heading. It is hidden from
// staff members unless the last argument says otherwise, which only the stock summary row does.
Tile grouped(std::string label, std::string endpoint, Args args, std::string help, std::string group,
             bool for_staff = false) {
    return {std::move(label), std::move(endpoint), std::move(args), std::move(help), for_staff, std::move(group)};
}

// The rows of a section keep the order written here. Several tiles may share an endpoint and
// differ only in their arguments: "acc_report" opens the Day Book or the Balance Sheet depending
// on "key". The same page may also have a different audience in two lists, as "pending_payments"
// does between the owner row under "parties" here and the staff row under "parties" in kMoreTiles.
// The transparent comparison, std::less<>, lets a string_view be looked up without building a
// std::string.
const std::map<std::string, std::vector<Tile>, std::less<>> kTiles = {
    {"sales",
     {staff("New sales invoice", "invoice_form", {{"type", "domestic"}}, "A GST tax invoice for a buyer in India"),
      staff("Sales bills", "invoices", {{"type", "domestic"}}, "Your domestic GST sales bills"),
      owner("Quotations", "quotations", {}, "Offers that can become bills"),
      staff("Delivery challans", "challans", {}, "Goods sent for job work or delivery"),
      owner("Credit / Debit notes", "notes_list", {}, "Returns and rate differences"),
      staff("Customers", "customers", {}, "Your buyers"),
      owner("Pending payments from customers", "pending_payments", {}, "Who still owes you money")}},
    {"purchases",
     {owner("New purchase", "purchase_entry_new", {}, "Record a supplier bill"),
      owner("Purchase bills", "purchase_entries", {}, "Every purchase you recorded"),
      owner("Suppliers", "suppliers", {}, "Your suppliers"),
      owner("Expenses", "expenses", {}, "Rent, salary, transport and more"),
      owner("Debit notes", "notes_list", {}, "Purchase returns and rate differences"),
      owner("Pending payments to suppliers", "acc_report", {{"key", "payables"}}, "Whom you still owe"),
      staff("Stock items", "products", {}, "Items and their prices"),
      staff("Stock summary", "stock_summary", {}, "What you have in stock")}},
    {"export",
     {staff("New export invoice", "invoice_form", {}, "Bill an export buyer"),
      staff("Export invoices", "invoices", {{"type", "export"}}, "Every invoice and its payment state"),
      staff("Packing lists", "invoices", {{"type", "export"}}, "Open an invoice to see or print its packing list"),
      owner("Export tracking", "export_tracking", {}, "Payments due from abroad"),
      owner("Payment due alerts", "export_tracking", {}, "Overdue and due-soon export payments"),
      owner("Exchange gain / loss", "export_fx_report", {}, "Rate differences"),
      owner("Export benefits", "export_benefits_report", {}, "RoDTEP, drawback and more"),
      owner("Document checklist", "export_tracking", {}, "Documents still to collect for each shipment"),
      owner("Shipment profit", "export_profit_report", {}, "What each shipment earned"),
      staff("Container calculator", "packing_container", {}, "How much fits in a container")}},
    {"accounting",
     {owner("Overview", "accounting_home", {}, "The books at a glance"),
      owner("Chart of accounts", "acc_ledgers", {}, "Groups and ledgers"),
      owner("Payment", "acc_payment_new", {{"type", "payment"}}, "You paid a supplier or an expense"),
      owner("Receipt", "acc_payment_new", {{"type", "receipt"}}, "A customer paid you"),
      owner("Contra", "acc_voucher_new", {{"type", "contra"}}, "Cash to bank and back"),
      owner("Journal", "acc_voucher_new", {{"type", "journal"}}, "Adjustments"),
      owner("Day Book", "acc_report", {{"key", "day_book"}}, "Every entry, by day"),
      owner("Ledgers", "ledgers_list", {}, "Every account with its balance"),
      owner("Trial Balance", "acc_report", {{"key", "trial_balance"}}, "All balances"),
      owner("Profit & Loss", "acc_report", {{"key", "profit_loss"}}, "Did you earn or lose?"),
      owner("Balance Sheet", "acc_report", {{"key", "balance_sheet"}}, "What you own and owe"),
      owner("Cash Book", "acc_report", {{"key", "cash_book"}}, "Every cash entry"),
      owner("Bank Book", "acc_report", {{"key", "bank_book"}}, "Every bank entry"),
      owner("Receivables", "acc_report", {{"key", "receivables"}}, "Who owes you"),
      owner("Payables", "acc_report", {{"key", "payables"}}, "Whom you owe")}},
    {"bank",
     {owner("Bank reconciliation", "bank_recon_home", {}, "Match your bank statement with the Bank Book"),
      owner("Bank statement import", "bank_import_home", {}, "Excel, CSV, PDF or a photo of a statement"),
      owner("Bank transactions", "bank_recon_home", {}, "Imported statements and their lines"),
      owner("Cash Book", "acc_report", {{"key", "cash_book"}}, "Every cash entry"),
      owner("Bank Book", "acc_report", {{"key", "bank_book"}}, "Every bank entry")}},
    {"gst",
     {owner("GST returns", "gst_returns", {}, "What to file and when"),
      owner("GSTR-1", "gst_gstr1", {}, "Sales return"),
      owner("GSTR-3B", "gst_gstr3b", {}, "Monthly summary"),
      owner("GSTR-2B", "gst_gstr2b", {}, "Match purchase credit"),
      owner("GST summary", "gst_summary_page", {}, "Totals by rate"),
      owner("GST filing", "gst_filing", {}, "File on the portal")}},
    {"stock",
     {staff("Stock items", "products", {}, "Items and their prices"),
      staff("Stock summary", "stock_summary", {}, "What you have"),
      staff("Godowns", "stock_godowns", {}, "Stock by godown"),
      // Staff members may not add products (the page's own rule), so the
      // tile that would only lead them to a refusal is not shown to them.
      owner("New item", "product_form", {}, "Add a product")}},
    {"reports",
     {grouped("Sales report", "reports", {}, "Sales and purchases by day and month", "Sales"),
      grouped("Pending payments from customers", "pending_payments", {}, "Who still owes you", "Sales"),
      grouped("Purchases", "purchase_entries", {}, "Every purchase", "Purchase"),
      grouped("Outstanding payables", "acc_report", {{"key", "payables"}}, "Whom you owe", "Purchase"),
      grouped("Monthly report", "reports", {}, "Month by month", "Monthly"),
      grouped("Month-end report", "report_month_end", {}, "Last month at a glance", "Month-end"),
      grouped("Expenses report", "expenses_report", {}, "Where the money went", "Expenses"),
      grouped("Customer risk", "customer_risk_report", {}, "Who may not pay", "Customer risk"),
      grouped("Profit & Loss", "acc_report", {{"key", "profit_loss"}}, "Did you earn or lose?", "Profit"),
      grouped("Shipment profit", "export_profit_report", {}, "What each shipment earned", "Profit"),
      grouped("GST summary", "gst_summary_page", {}, "Totals by rate", "GST"),
      grouped("GSTR-1", "gst_gstr1", {}, "Sales return", "GST"),
      grouped("Stock summary", "stock_summary", {}, "What you have", "Stock", true),
      grouped("Export tracking", "export_tracking", {}, "Payments due from abroad", "Export"),
      grouped("Exchange gain / loss", "export_fx_report", {}, "Rate differences", "Export"),
      grouped("Export benefits", "export_benefits_report", {}, "RoDTEP, drawback", "Export")}},
    {"parties",
     {staff("Customers", "customers", {}, "Your buyers"),
      staff("New customer", "customer_form", {}, "Add a buyer"),
      staff("Consignees", "consignees", {}, "Who receives the goods"),
      owner("Customer ledgers", "ledgers_list", {{"group", "customers"}}, "Each customer's account"),
      owner("Customer risk", "customer_risk_report", {}, "Who may not pay"),
      owner("Pending payments", "pending_payments", {}, "Who still owes you")}},
    {"settings",
     {owner("Company settings", "settings", {}, "Company, numbers, billing, GST"),
      staff("Profile", "settings_profile", {}, "The name in your greeting"),
      staff("Appearance", "settings_appearance", {}, "Look, colour, sounds"),
      staff("Security", "security_settings", {}, "PIN, auto-lock, computers"),
      owner("Staff and roles", "staff_users", {}, "Who can use the app"),
      owner("Audit trail", "audit_trail", {}, "Who changed what"),
      owner("Import / export data", "data_exchange", {}, "Excel, Tally, bank files"),
      owner("Multi-PC", "multipc_settings", {}, "Share with other computers"),
      owner("Backup and restore", "settings", {{"section", "backup"}}, "Daily backup and restore"),
      staff("Shortcuts", "shortcuts_help", {}, "Every keyboard shortcut"),
      owner("Setup guide", "setup_wizard", {}, "Five steps to your first invoice")}},
};

// The pages the menu led to before the hub that no tile above names (the
// older bill lists, the voucher form of any type, customer statements and
// ledgers, the annual return, the provider and cloud settings), and the
// lists that the menu showed staff members and their pages let them open
// (suppliers, pending payments). A row whose page the section already shows
// this person is left out.
const std::map<std::string, std::vector<Tile>, std::less<>> kMoreTiles = {
    {"purchases",
     {owner("Older purchase bills", "bills", {{"kind", "purchase"}}, "Purchase bills kept the older way")}},
    {"accounting",
     {owner("New voucher", "acc_voucher_new", {}, "Any voucher type, with its function key"),
      owner("Customer statements", "statements", {}, "Statements of account to send to customers")}},
    {"gst",
     {owner("GSTR-9", "gst_gstr9", {}, "Annual return"),
      admin("GST portal connection", "gst_portal_settings", {}, "Provider settings for e-invoice and filing")}},
    {"parties",
     {staff("Customer bills and payments", "customer_ledgers", {}, "Each customer's bills, payments and reminders"),
      staff("Suppliers", "suppliers", {}, "Your suppliers"),
      staff("Pending payments", "pending_payments", {}, "Who still owes you")}},
    {"sales", {staff("Pending payments from customers", "pending_payments", {}, "Who still owes you money"),
               staff("Bill book", "bills", {{"kind", "sales"}}, "Sales bills and their payments")}},
    {"settings", {owner("Cloud bills", "cloud_bills", {}, "Bill PDFs kept on the cloud server")}},
    // The code lookup belongs to the GST section (the lookup adds itself
    // there); staff members, who cannot open that section, find it by the
    // items whose codes it gives.
    {"stock", {staff("HSN / SAC codes", "hsn_page", {}, "Look up the code of an item")}},
};

// The shared empty list that tiles and more_tiles return for an unknown key. They return
// references, so the empty result needs an object that outlives the call.
const std::vector<Tile> kNoTiles;

// Fills a Command by position, so the arguments must stay in the order of its fields. The staff
// flag has no default here, which makes each row state its audience.
Command cmd(std::vector<std::string> words, std::string label, std::string endpoint, Args args, bool for_staff) {
    return {std::move(words), std::move(label), std::move(endpoint), std::move(args), for_staff};
}

// The words are all written in lower case. They are not unique: "receipt" belongs to both "Receive
// money" and "Receipt voucher", and "return" to both the GST returns and the credit and debit
// notes. One word can therefore point to several rows, and the same page can appear under more
// than one row, so neither may be used as a key.
const std::vector<Command> kCommands = {
    cmd({"new invoice", "invoice", "bill"}, "New invoice", "invoice_form", {}, true),
    cmd({"domestic", "tax invoice"}, "New domestic tax invoice", "invoice_form", {{"type", "domestic"}}, true),
    cmd({"receive", "receipt", "received", "payment in", "collect"}, "Receive money", "acc_payment_new",
        {{"type", "receipt"}}, false),
    cmd({"pay", "payment out", "paid"}, "Pay money", "acc_payment_new", {{"type", "payment"}}, false),
    cmd({"profit", "loss", "p&l", "earn"}, "Profit & Loss", "acc_report", {{"key", "profit_loss"}}, false),
    cmd({"who owes", "owes me", "receivable", "outstanding", "pending"}, "Who owes me money", "acc_report",
        {{"key", "receivables"}}, false),
    cmd({"i owe", "payable", "owe"}, "Whom do I owe", "acc_report", {{"key", "payables"}}, false),
    cmd({"sales", "sold", "sell"}, "Sales report", "reports", {}, false),
    cmd({"gst", "return", "gstr"}, "GST returns", "gst_returns", {}, false),
    cmd({"stock", "inventory"}, "Stock summary", "stock_summary", {}, true),
    cmd({"bank", "statement"}, "Bank reconciliation", "bank_recon_home", {}, false),
    cmd({"balance sheet"}, "Balance Sheet", "acc_report", {{"key", "balance_sheet"}}, false),
    cmd({"trial balance"}, "Trial Balance", "acc_report", {{"key", "trial_balance"}}, false),
    cmd({"day book", "daybook"}, "Day Book", "acc_report", {{"key", "day_book"}}, false),
    cmd({"party", "parties", "customer", "buyer"}, "Customers", "customers", {}, true),
    cmd({"supplier", "vendor"}, "Suppliers", "suppliers", {}, false),
    cmd({"ledger", "ledgers", "account"}, "Ledgers", "ledgers_list", {}, false),
    cmd({"dashboard"}, "Dashboard", "dashboard", {}, false),
    cmd({"stock item", "item", "product"}, "Stock items", "products", {}, true),
    cmd({"challan", "delivery", "job work"}, "Delivery challans", "challans", {}, true),
    cmd({"credit note", "debit note", "notes", "return"}, "Credit & debit notes", "notes_list", {}, false),
    cmd({"item", "items", "product", "products", "goods"}, "Products & items", "products", {}, true),
    cmd({"payment", "pay supplier"}, "Payment voucher", "acc_payment_new", {{"type", "payment"}}, false),
    cmd({"receipt", "money in"}, "Receipt voucher", "acc_payment_new", {{"type", "receipt"}}, false),
    cmd({"gst filing", "file gst", "portal"}, "GST Filing", "gst_filing", {}, false),
    cmd({"import", "tally", "excel"}, "Import / export data", "data_exchange", {}, false),
    cmd({"quotation", "quote", "estimate"}, "Quotations", "quotations", {}, false),
    cmd({"expense", "expenses"}, "Expenses", "expenses", {}, false),
    cmd({"purchase", "buy"}, "Purchases", "purchase_entries", {}, false),
    cmd({"customer"}, "Customers", "customers", {}, true),
    cmd({"supplier"}, "Suppliers", "suppliers", {}, false),
    cmd({"setting", "backup"}, "Settings", "settings", {}, false),
    cmd({"export", "shipment"}, "Export tracking", "export_tracking", {}, false),
};

// The length of the UTF-8 character that starts with `lead` (1 for a stray byte).
size_t char_len(unsigned char lead) {
    // Tested from the highest range down, since each test checks only a lower bound. The rupee
    // sign starts with byte 0xE2, which fails the first test and passes the second, giving 3.
    // Continuation bytes, 0x80 to 0xBF, reach the last line and count as 1, so a loop that steps
    // by this length always moves forward.
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

// The range test comes first so that bytes of multi-byte characters are refused whatever the
// locale says about them.
bool ascii_alnum(unsigned char c) { return c < 0x80 && std::isalnum(c); }
// The cast is needed because toupper is undefined for negative values, which a plain char may hold
// for bytes from 0x80 up.
char ascii_upper(char c) { return char(std::toupper(static_cast<unsigned char>(c))); }

}  // namespace

const std::vector<std::string>& looks() { return kLooks; }
bool is_look(std::string_view look) { return std::find(kLooks.begin(), kLooks.end(), look) != kLooks.end(); }
const std::vector<std::pair<std::string, std::string>>& accents() { return kAccents; }
const std::vector<HubSection>& sections() { return kHub; }

// Returns a copy, so the caller owns the text. For example "bank" gives "Banking".
std::string title_of(std::string_view key) {
    for (const auto& h : kHub)
        if (h.key == key) return h.label;
    return {};
}

const std::vector<std::string>& home_keys() { return kHome; }

// The reference stays valid for the whole run, and an unknown key, "dashboard" included, gives the
// shared empty list. The tiles are not filtered by role: the caller has to apply the staff and
// admin flags.
const std::vector<Tile>& tiles(std::string_view key) {
    auto it = kTiles.find(key);
    return it == kTiles.end() ? kNoTiles : it->second;
}

// Follows the keys of kTiles, so a section gains or loses its page by its entry there. An entry in
// kMoreTiles alone does not count.
bool has_tiles(std::string_view key) { return kTiles.count(key) > 0; }

// A section without extra tiles, such as "bank", "export" or "reports", gives the empty list, just
// as an unknown key does. These rows come unfiltered: leaving out the pages a person already sees
// is the caller's part.
const std::vector<Tile>& more_tiles(std::string_view key) {
    auto it = kMoreTiles.find(key);
    return it == kMoreTiles.end() ? kNoTiles : it->second;
}

// Covers kTiles only, not kMoreTiles, and takes the tiles of every role. Arguments are dropped and
// repeats collapse: the ten "export" tiles give seven endpoints, because "export_tracking" appears
// three times and "invoices" twice.
const std::set<std::string>& item_endpoints(std::string_view key) {
    // Built on the first call and kept from then on. The language guarantees that a local static
    // is initialised once even when several threads arrive together, and after that the map is
    // only read.
    static const std::map<std::string, std::set<std::string>, std::less<>> made = [] {
        std::map<std::string, std::set<std::string>, std::less<>> m;
        for (const auto& [k, rows] : kTiles)
            for (const auto& t : rows) m[k].insert(t.endpoint);
        return m;
    }();
    // Stands in for an unknown key, since the function returns a reference and must not return one
    // to a temporary.
    static const std::set<std::string> none;
    auto it = made.find(key);
    return it == made.end() ? none : it->second;
}

const std::vector<Command>& commands() { return kCommands; }

// Works greedily in label order, so an earlier label gets the first choice and reordering the
// labels can change the letters. With nothing taken, "GST returns", "GSTR-1", "GSTR-3B",
// "GSTR-2B", "GST summary" and "GST filing" get G, S, T, R, U and F.
std::vector<std::string> assign_letters(const std::vector<std::string>& labels, const std::set<char>& taken) {
    // Comparisons are made on upper-case letters, so the entries of taken must be upper case or
    // digits: a lower-case "s" in it would not keep S from being given out.
    std::set<char> used = taken;
    std::vector<std::string> out;
    for (const auto& label : labels) {
        std::string letter;
        // Goes byte by byte, which is enough here: ascii_alnum rejects each byte of a non-ASCII
        // character, so a label written wholly in another script falls through to the reserve
        // below.
        for (unsigned char c : label)
            if (ascii_alnum(c) && !used.count(ascii_upper(char(c)))) {
                letter = std::string(1, ascii_upper(char(c)));
                break;
            }
        // Reached when the label has no free letter or digit of its own. The reserve runs from A
        // to Z and then 0 to 9, so keyed may later find that the label does not hold the letter
        // and has to add it behind.
        if (letter.empty())
            for (char c : kLetters)
                if (!used.count(c)) {
                    letter = std::string(1, c);
                    break;
                }
        // The letter stays empty only once all 36 characters of the reserve are used, and then
        // there is no first character to record.
        if (!letter.empty()) used.insert(letter[0]);
        // An empty letter is added too, so that the result keeps the same length and index as the
        // labels.
        out.push_back(letter);
    }
    return out;
}

// Searches and cuts the raw label and escapes the pieces afterwards. Escaping first would let a
// letter match inside an entity: an A would be found in the escaped ampersand of "Profit & Loss",
// and the underline would break it.
std::string keyed(std::string_view label, std::string_view letter) {
    std::string out;
    // One character: one code point, whatever its length in bytes.
    if (letter.empty() || char_len(static_cast<unsigned char>(letter[0])) != letter.size()) {
        out += text::escape_markup(label, true);
        return out;
    }
    size_t at = std::string_view::npos;
    if (letter.size() == 1) {
        char want = ascii_upper(letter[0]);
        // Steps by whole characters so that only first bytes are compared and the underline cannot
        // split a multi-byte character. A damaged last character may push the index past the end,
        // which the loop condition handles.
        for (size_t i = 0; i < label.size(); i += char_len(static_cast<unsigned char>(label[i])))
            if (ascii_upper(label[i]) == want) {
                at = i;
                break;
            }
    } else {
        // A multi-byte letter is matched exactly, without folding case. In valid UTF-8 such a
        // match can only begin at the start of a character.
        at = label.find(letter);
    }
    if (at == std::string_view::npos) {
        out += text::escape_markup(label, true);
        out += " <u class=\"kl kl-extra\">";
        std::string upper(letter);
        // Only a one-byte letter is upper-cased; a longer one is shown as it was passed, since
        // toupper handles single bytes.
        if (upper.size() == 1) upper[0] = ascii_upper(upper[0]);
        out += text::escape_markup(upper, true);
        out += "</u>";
        return out;
    }
    out += text::escape_markup(label.substr(0, at), true);
    out += "<u class=\"kl\">";
    // Takes as many bytes as the letter has, which keeps a multi-byte character whole inside the
    // underline.
    out += text::escape_markup(label.substr(at, letter.size()), true);
    out += "</u>";
    out += text::escape_markup(label.substr(at + letter.size()), true);
    return out;
}

// Translates the menu sections that have no hub section of their own name; other keys pass through
// unchanged.
std::string hub_of_section(std::string_view menu_key) {
    std::string key(menu_key);
    if (key == "exptrack") key = "export";
    else if (key == "items") key = "stock";
    else if (key == "challan" || key == "notes") key = "sales";
    // This check turns "dashboard" and unknown keys into an empty string, so a non-empty result
    // always names a section that has tiles.
    return has_tiles(key) ? key : std::string();
}

// Only a domestic invoice is decided here. Each other case, an invoice page with no usable id
// included, goes on to the navigation section of the endpoint.
std::string hub_section_of(std::string_view endpoint, const web::ViewArgs& view_args,
                           const std::function<std::string(const std::string&)>& query, Db* db, int64_t company_id) {
    static const std::set<std::string, std::less<>> invoice_pages = {"invoices", "invoice_form", "invoice_view",
                                                                      "invoice_pdf", "packing_pdf"};
    if (invoice_pages.count(endpoint)) {
        bool domestic = false;
        try {
            std::string type = query("type");
            // A valid type in the query wins over the stored invoice and saves the database read.
            // Another value, or none, leads to the lookup by id.
            if (type == "domestic" || type == "export") {
                domestic = type == "domestic";
            } else {
                int64_t id = 0;
                auto it = view_args.find("iid");
                // The "copy" parameter is read only when the path has no "iid". An "iid" that
                // turns out not to be a number does not fall back to it.
                std::string raw = it != view_args.end() ? it->second : query("copy");
                // Fewer than 19 digits always fit in an int64_t, so stoll cannot overflow. The
                // empty test is needed because all_of is true for an empty string. Text that fails
                // leaves the id at 0, which means no invoice to look up.
                if (!raw.empty() && raw.size() < 19 && std::all_of(raw.begin(), raw.end(), ::isdigit))
                    id = std::stoll(raw);
                // A null db is allowed and skips the lookup, so the invoice then counts as not
                // domestic.
                if (id && db)
                    domestic = invoice_store::type_of(*db, id, company_id) == "domestic";
            }
        } catch (const std::exception&) {
            // The section only places the page in the hub, so a failed query or lookup is absorbed
            // here and does not stop the caller.
            domestic = false;
        }
        if (domestic) return "sales";
    }
    return hub_of_section(navigation::section_key(endpoint, &view_args));
}

}  // namespace vl::hub
