/*
 * Answers a typed text with a ranked list of links: pages of the program first, then records of
 * the open company. route hands the raw text to search, which cleans it, takes the pages this
 * person may open from pages_for, orders them by page_rank and then runs one limited search for
 * each kind of record. With an empty text the pages alone are the answer and no record search is
 * run. The order in which answers are appended matters, because the finished list is cut from its
 * end.
 */
#include "shell/keys/search_anywhere.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "accounting/chart/vocabulary.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "records/invoices/invoice_store.h"
#include "records/purchases/purchase_store.h"
#include "records/quotations/quotation_store.h"
#include "records/sales_bills/sales_bill_store.h"
#include "shell/home/menu_pages.h"
#include "shell/navigation/navigation.h"

namespace vl::search_anywhere {

using web::Json;
using web::Request;
using web::Response;

namespace {

// A typed text is cut twice, pages to 20 first and then the whole list to 60, so at least 40
// places stay open for records.
constexpr size_t kMaxResults = 60;
// The limit of each record search, so that one kind with many matches cannot fill the list.
constexpr int kPerSearch = 8;
constexpr size_t kMaxPages = 20;  // pages answering a typed text

// A page known by a fixed title. The args are part of its address, which is how the sales and
// purchase entries of "bills" stay two separate answers.
struct Page {
    const char* title;
    const char* endpoint;
    navigation::Args args;
    bool owner_only;
};

// These go in before the menu's pages. Where both give the same address, the title here is the one
// shown and the menu's title only helps to find the page.
const std::vector<Page> kPages = {
    {"Dashboard", "dashboard", {}, false},
    {"Invoices", "invoices", {}, false},
    {"Sales bills", "bills", {{"kind", "sales"}}, false},
    {"New sales bill", "bill_form", {{"kind", "sales"}}, false},
    {"Customers", "customers", {}, false},
    {"Products & stock", "products", {}, false},
    {"Stock summary", "stock_summary", {}, false},
    {"Godown-wise stock", "stock_godowns", {}, false},
    {"Bank reconciliation", "bank_recon_home", {}, true},
    {"Export tracking", "export_tracking", {}, true},
    {"Shortcuts", "shortcuts_help", {}, false},
    {"Suppliers", "suppliers", {}, true},
    {"Purchases", "purchase_entries", {}, true},
    {"Purchase bills", "bills", {{"kind", "purchase"}}, true},
    {"Expenses", "expenses", {}, true},
    {"Quotations", "quotations", {}, true},
    {"Credit and debit notes", "notes_list", {}, true},
    {"Delivery Challans", "challans", {}, false},
    {"New delivery challan", "challan_new", {}, false},
    {"Reports", "reports", {}, true},
    {"GST summary", "gst_summary_page", {}, true},
    {"GST returns", "gst_returns", {}, true},
    {"GST Filing (portal)", "gst_filing", {}, true},
    {"GSTR-1", "gst_gstr1", {}, true},
    {"GSTR-3B", "gst_gstr3b", {}, true},
    {"GSTR-2B matching", "gst_gstr2b", {}, true},
    {"Settings", "settings", {}, true},
    {"Import / export data", "data_exchange", {}, true},
    {"Audit trail", "audit_trail", {}, true},
    {"Accounting", "accounting_home", {}, true},
    {"Chart of accounts", "acc_ledgers", {}, true},
};

// Parts of a page that people look for by their own name: found by it and
// by the other words, opened at the part.
struct PagePart {
    const char* title;
    const char* endpoint;
    // Appended to the endpoint's address, which keeps the part from being merged with the page
    // itself when pages_for compares addresses.
    const char* anchor;  // "#id" of the part on the page
    const char* needs;   // an endpoint of the part's room: without it the part is not built
    bool owner_only;
    // Matched in English only, and ranked below a title: "usb" finds the part through "USB token"
    // with rank 2, while "signature" already gets 1 from the title.
    std::vector<std::string> words;
};

const std::vector<PagePart> kParts = {
    {"Digital signature", "settings", "#digital-signature", "save_digital_signature", true,
     {"DSC", "digital signature certificate", "Sign PDF", "USB token", ".pfx"}},
};

// One page that search answers with: the title it is shown by, and every
// title and other word it is found by (English).
struct Found {
    std::string url;
    std::vector<std::string> titles;  // the first is shown
    std::vector<std::string> words;
};

// Every page of the list and of the menu this person may see, each address
// once: a page the menu names by other titles too is found by all of them.
std::vector<Found> pages_for(Request& req, bool owner, const std::string& role) {
    const auto& app = req.app();
    std::vector<Found> out;
    // Merges by address: a page already in the list gains the title unless it has it, and its
    // words are appended without a check for repeats. Every entry ends up with at least one title,
    // which search relies on when it takes titles.front().
    auto add = [&](const living::MenuPage& page) {
        auto same = std::find_if(out.begin(), out.end(), [&](const Found& f) { return f.url == page.url; });
        // The iterator insert returns must replace the old one, since growing the vector can make
        // earlier iterators invalid.
        if (same == out.end()) same = out.insert(out.end(), Found{page.url, {}, {}});
        if (std::find(same->titles.begin(), same->titles.end(), page.title) == same->titles.end())
            same->titles.push_back(page.title);
        same->words.insert(same->words.end(), page.words.begin(), page.words.end());
    };
    auto add_page = [&](const std::string& title, const std::string& endpoint, const web::UrlArgs& args) {
        // A part not built yet, or a page the role guard keeps from this person, is no answer.
        if (!app.has_endpoint(endpoint) || !navigation::role_may_open(req, endpoint, role)) return;
        add({title, app.url_for(endpoint, args), {}});
    };
    for (const auto& p : kPages)
        if (owner || !p.owner_only) add_page(p.title, p.endpoint, navigation::url_args(p.args));
    // Reports and voucher types come from the accounting vocabulary, so an entry added there can
    // be found with no change here. The shortcut is part of the voucher's title, so typing the key
    // finds its page.
    if (owner) {
        for (const auto& r : accounting::REPORTS)
            if (r.key != "group") add_page(std::string(r.title), "acc_report", {{"key", std::string(r.key)}});
        for (const auto& t : accounting::VTYPES)
            add_page(std::string(t.label) + " voucher (" + std::string(t.shortcut) + ")", "acc_voucher_new",
                     {{"type", std::string(t.key)}});
    }
    // Then every other page of the menu, by the titles its tiles, boxes and tabs give it.
    for (const auto& p : living::menu_pages(req, owner, role)) add(p);
    // Parts do not go through add_page, because the needs endpoint must exist as well as the page.
    // Only the page is put to the role guard.
    for (const auto& p : kParts)
        if ((owner || !p.owner_only) && app.has_endpoint(p.needs) && app.has_endpoint(p.endpoint) &&
            navigation::role_may_open(req, p.endpoint, role))
            add({p.title, app.url_for(p.endpoint) + p.anchor, p.words});
    return out;
}

// How well the page answers the folded text: 0 one of its titles is the text,
// 1 a title holds it (in English or as the person reads it), 2 one of its
// other words does; -1 not at all.
int page_rank(Request& req, const Found& p, const std::string& folded) {
    // A partial hit is only remembered, since a later title may still be the exact text. With the
    // titles "GST returns" and "Returns", the text "returns" gets 1 from the first and then 0 from
    // the second.
    int best = -1;
    for (const auto& t : p.titles)
        for (const std::string& title : {text::casefold(t), text::casefold(translate(req, t))}) {
            if (title == folded) return 0;
            if (title.find(folded) != std::string::npos) best = 1;
        }
    // The other words are read only when no title holds the text, so a title hit is never lowered
    // to 2.
    if (best >= 0) return best;
    for (const auto& w : p.words)
        if (text::casefold(w).find(folded) != std::string::npos) return 2;
    return -1;
}

// A type the vocabulary does not know is shown by its stored key, so such a voucher still gets a
// second line.
std::string vtype_name(const std::string& key) {
    const auto* t = accounting::voucher_type(key);
    return t ? std::string(t->label) : key;
}

}  // namespace

// Blanks are collapsed before the cut, so a run of them uses up one of the 80 characters and not
// several.
std::string clean_query(std::string_view q) {
    return std::string(text::cut_chars(text::collapse_spaces(q), 80));
}

// The backslash is escaped too, being the escape sign itself. The text 5%_a becomes %5\%\_a%,
// which is right only in a LIKE that names the backslash in its ESCAPE clause.
std::string contains_pattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    return out + "%";
}

std::vector<Result> search(Request& req, std::string_view q) {
    Row company = need_company(req);
    const int64_t cid = company.i("id");
    const bool owner = is_company_owner(req, &company);
    const std::string role = member_role(req, &company);
    const std::string text = clean_query(q);
    // Folded for the page titles only. The record searches get the unfolded text and leave the
    // matching of case to the database.
    const std::string folded = text::casefold(text);
    const auto& app = req.app();
    std::vector<Result> out;

    const std::string page_sub = translate(req, "Page");
    // Pages first, best answers first; a short text that many pages answer
    // leaves room for the records below.
    std::vector<std::pair<int, Result>> pages;
    for (const auto& p : pages_for(req, owner, role)) {
        // An empty text skips page_rank: every page gets 0 and keeps its place from pages_for.
        const int rank = text.empty() ? 0 : page_rank(req, p, folded);
        if (rank >= 0) pages.push_back({rank, {translate(req, p.titles.front()), page_sub, p.url}});
    }
    // Stable, so pages of equal rank stay in the order pages_for built: the fixed list, reports
    // and vouchers, the menu, then the parts.
    std::stable_sort(pages.begin(), pages.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Cut after sorting, so the weakest go first: of 2 exact, 10 title and 15 word hits, 8 of the
    // word hits remain.
    if (!text.empty() && pages.size() > kMaxPages) pages.resize(kMaxPages);
    for (auto& [rank, r] : pages) out.push_back(std::move(r));
    if (text.empty()) {
        if (out.size() > kMaxResults) out.resize(kMaxResults);
        return out;
    }

    Db& db = req.db();
    const std::string like = contains_pattern(text);
    const std::string lim = " LIMIT " + std::to_string(kPerSearch);
    auto fmt = [&](const std::string& form, const std::vector<std::pair<std::string, std::string>>& values) {
        return translate_format(req, form, values);
    };
    // Binds the company id first and then the same pattern once per field. The SQL must therefore
    // have its company placeholder first and exactly that many LIKE tests after it, and must end
    // where a LIMIT can follow.
    auto rows = [&](const std::string& sql, int fields) {
        Params p{cid};
        for (int i = 0; i < fields; ++i) p.push_back(like);
        return db.query(sql + lim, p);
    };
    // The doubled backslash is a single one in the SQL, the same sign contains_pattern writes.
    const std::string l = " LIKE ? ESCAPE '\\'";

    for (const auto& r : rows("SELECT id, name FROM customers WHERE company_id = ? AND (name" + l + " OR gst" + l +
                                  " OR phone" + l + ") ORDER BY name, id",
                              3))
        out.push_back({r.s("name"), translate(req, "Customer"), app.url_for("customer_ledger", {{"cid", r.s("id")}})});
    for (const auto& r : rows("SELECT id, name, unit FROM products WHERE company_id = ? AND (name" + l +
                                  " OR barcode_code" + l + " OR hsn_code" + l + ") ORDER BY name, id",
                              3)) {
        // Only an owner is sent to the edit page. Others land on the item's own place in the
        // product list.
        std::string url = owner ? app.url_for("product_edit", {{"pid", r.s("id")}})
                                : app.url_for("products") + "#product-" + r.s("id");
        out.push_back({r.s("name"), fmt("Item ({unit})", {{"unit", r.s("unit")}}), url});
    }
    // The stores are given the pattern already escaped, so it must not be escaped again on the
    // way.
    for (const auto& b : sales_bill_store::numbers_like(db, cid, like, kPerSearch))
        out.push_back({b.bill_no, fmt("Sales bill · {date}", {{"date", b.bill_date}}),
                       app.url_for("bill_view", {{"kind", "sales"}, {"bid", std::to_string(b.id)}})});
    for (const auto& r : invoice_store::numbers_like(db, cid, like, kPerSearch))
        out.push_back({r.invoice_no,
                       fmt("Invoice · {date} · {name}", {{"date", r.invoice_date}, {"name", r.bill_to_name}}),
                       app.url_for("invoice_view", {{"iid", std::to_string(r.id)}})});
    // The owner's kinds come last and are the first to be cut: 20 pages and 8 each of customers,
    // items, sales bills and invoices make 52, which leaves 8 places for all that follows.
    if (owner) {
        for (const auto& r : rows("SELECT id, name FROM suppliers WHERE company_id = ? AND (name" + l + " OR gst" + l +
                                      ") ORDER BY name, id",
                                  2))
            out.push_back(
                {r.s("name"), translate(req, "Supplier"), app.url_for("supplier_ledger", {{"sid", r.s("id")}})});
        for (const auto& r : purchase_store::numbers_like(db, cid, like, kPerSearch))
            out.push_back({r.purchase_no, fmt("Purchase · {date}", {{"date", r.purchase_date}}),
                           app.url_for("purchase_entry_view", {{"purchase_id", std::to_string(r.id)}})});
        for (const auto& r : quotation_store::numbers_like(db, cid, like, kPerSearch))
            out.push_back({r.quote_no, fmt("Quotation · {date}", {{"date", r.quote_date}}),
                           app.url_for("quotation_view", {{"qid", std::to_string(r.id)}})});
        // The LEFT JOIN keeps a ledger whose group row is not found; an inner join would drop it
        // from the answers.
        for (const auto& r : rows("SELECT l.id, l.name, g.name AS group_name FROM acc_ledgers l LEFT JOIN acc_groups g "
                                  "ON g.id = l.group_id WHERE l.company_id = ? AND l.name" + l + " ORDER BY l.name, l.id",
                                  1))
            out.push_back({r.s("name"), fmt("Ledger · {group}", {{"group", translate(req, r.s("group_name"))}}),
                           app.url_for("acc_report", {{"key", "ledger"}, {"id", r.s("id")}})});
        // Newest first, unlike the searches by name: when more than eight vouchers match, the
        // limit keeps those with the latest dates, and the id settles equal dates.
        for (const auto& r : rows("SELECT id, vtype, number, vdate FROM acc_vouchers WHERE company_id = ? AND "
                                  "number IS NOT NULL AND number != '' AND number" + l + " ORDER BY vdate DESC, id DESC",
                                  1))
            out.push_back({r.s("number"),
                           fmt("{type} voucher · {date}",
                               {{"type", translate(req, vtype_name(r.s("vtype")))}, {"date", r.s("vdate")}}),
                           app.url_for("acc_voucher_view", {{"vid", r.s("id")}})});
    }
    if (out.size() > kMaxResults) out.resize(kMaxResults);
    return out;
}

Response route(Request& req) {
    // Started as an array, so that a search with no answers gives [] and not null.
    Json list = Json::array();
    for (const auto& r : search(req, req.query("q"))) list.push_back({{"label", r.label}, {"sub", r.sub}, {"url", r.url}});
    return Response::json({{"results", list}});
}

}  // namespace vl::search_anywhere
