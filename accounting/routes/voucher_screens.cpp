// Voucher entry, view, edit, delete and the exchange rate of a foreign-currency
// voucher. A refused save is rolled back before the form comes back with what
// was typed: the after-request hook commits the request's connection, so
// nothing of a refusal may still be open by then.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "accounting/books/books.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/posting/sync.h"
#include "accounting/reports/reports.h"
#include "accounting/routes/screen_store.h"
#include "accounting/routes/screens.h"
#include "accounting/vouchers/vouchers.h"
#include "core/base/text_norm.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"

namespace vl::accounting::screens {

using web::Json;
using web::Request;
using web::Response;

namespace {

// One row of the entry grid, held as text so that a refused save can show the same characters
// again. Ledger is either a run of digits or empty; the two amounts are kept untested.
struct TypedLine {
    std::string ledger, debit, credit;
};

// Templates take an empty text as shown: a blank value is passed as null so
// that its section stays closed.
struct FormState {
    // save_posted takes the number and narration from the request itself, so in this struct those
    // two serve the form on the screen, while vtype and vdate serve both.
    std::string vtype, vdate, number, narration;
    std::vector<TypedLine> lines;
};

// A type field in the form wins over the address even when it is blank, because presence is tested
// and not content. A key that voucher_type does not know gives the fallback, so as long as callers
// pass a known fallback, the rest of the screen works with a known type.
std::string type_of(Request& req, const std::string& fallback) {
    std::string t = req.has_form("type") ? req.form("type") : req.query("type");
    return voucher_type(t) ? t : fallback;
}

// An unknown key is shown as it stands, so a stored voucher with an unlisted type still gets a
// heading.
std::string type_label(const std::string& key) {
    const VoucherTypeDef* t = voucher_type(key);
    return t ? std::string(t->label) : key;
}

// Empty text is not a number here, and neither is one with a sign, a point or an inner space.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pairs the three repeated form fields by position for redisplay. The save does not use this
// result: save_posted hands the raw lists to form_voucher_lines, so blanking a ledger here cannot
// hide a bad entry from it.
std::vector<TypedLine> typed_lines(Request& req) {
    auto ledgers = req.form_list("ledger_id"), debits = req.form_list("debit"), credits = req.form_list("credit");
    // The shortest list sets the count, so no index runs past an end: 5 ledgers, 5 debits and 4
    // credits give 4 lines.
    size_t n = std::min({ledgers.size(), debits.size(), credits.size()});
    std::vector<TypedLine> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back({all_digits(text::trim(ledgers[i])) ? std::string(text::trim(ledgers[i])) : "", debits[i],
                       credits[i]});
    return out;
}

// The ledgers grouped under their group's name, groups by name (letter case
// ignored), with the ledger `chosen` marked.
Json grouped_ledgers(const Books& books, const std::string& chosen) {
    std::map<std::string, std::pair<std::string, Json>> by_group;
    for (const auto& l : books.ledgers) {
        const GroupRecord* g = books.group(l.group_id);
        std::string name = g ? g->name : "";
        // The folded name sorts without regard to case, and the exact name after it keeps "Loans"
        // and "LOANS" as two groups. The separator is lower than a space, so "Bank" comes before
        // "Bank charges". Ledgers whose group is not found gather under an empty name, which sorts
        // first.
        auto& slot = by_group[text::casefold(name) + '\x01' + name];
        slot.first = name;
        if (slot.second.is_null()) slot.second = Json::array();
        // Ids are compared as text: "7" marks ledger 7, while "007" marks nothing, and so does the
        // empty choice of a blank line.
        slot.second.push_back({{"id", l.id}, {"name", l.name}, {"selected", std::to_string(l.id) == chosen}});
    }
    Json out = Json::array();
    for (auto& [key, value] : by_group) out.push_back({{"group", value.first}, {"ledgers", value.second}});
    return out;
}

// Serves a fresh form, an edit and a refused save alike. The presence of `stored` decides the
// title, the number offered and the address posted to; everything the user can type comes from
// `state`.
Response voucher_form(Request& req, const Row& company, const std::optional<VoucherHead>& stored,
                      const FormState& state) {
    Books books(req.db(), company);
    const int64_t cid = company.i("id");
    // A copy is padded, so the caller's state keeps just what was typed. In the loop below the
    // size test stands first because back() on an empty list is undefined. Two filled lines grow
    // to 4, four filled lines to 5, and five lines with a blank last one stay at 5.
    std::vector<TypedLine> lines = state.lines;
    // Room to type: at least four lines, and always one empty at the end.
    while (lines.size() < 4 || !(lines.back().ledger.empty() && text::trim(lines.back().debit).empty() &&
                                 text::trim(lines.back().credit).empty()))
        lines.push_back({});
    Json shown = Json::array();
    size_t n = 0;
    // The ledger choices are built again for each line because the selected mark sits inside them
    // and differs from line to line.
    for (const auto& l : lines)
        shown.push_back({{"n", ++n},
                         {"ledger", l.ledger},
                         {"debit", l.debit},
                         {"credit", l.credit},
                         {"options", grouped_ledgers(books, l.ledger)}});
    // Copied into a vector because the next steps change the order of the ids.
    auto money_ids = cash_bank_ids(req.db(), cid);
    std::vector<int64_t> cash_bank(money_ids.begin(), money_ids.end());
    auto cash = books.code_ids.find("cash");
    if (cash != books.code_ids.end()) {
        auto it = std::find(cash_bank.begin(), cash_bank.end(), cash->second);
        // Brings the cash ledger to the front and leaves the others in their order: 3, 5, 8 with
        // cash as 5 becomes 5, 3, 8. When cash has no code or is not among these ids, the list
        // stays as it was.
        if (it != cash_bank.end()) std::rotate(cash_bank.begin(), it, it + 1);
    }
    std::string suggested = stored ? stored->number : "";
    if (!stored) {
        // A refused save can come back here with the very date that was refused. If the error were
        // let through, the form with all that was typed would be lost.
        try {
            suggested = next_number(req.db(), cid, state.vtype, state.vdate);
        } catch (const AccountingError&) {
            suggested = "";  // a date the number cannot be made for: the save names the problem
        }
    }
    Json vtypes = Json::array();
    for (const auto& t : VTYPES)
        vtypes.push_back({{"key", t.key}, {"label", t.label}, {"selected", t.key == state.vtype}});
    // Stays null for a new voucher, and the template can tell an edit by it.
    Json voucher = nullptr;
    if (stored) voucher = {{"id", stored->id}, {"number", stored->number}, {"vdate", stored->vdate}};
    Json ctx = {{"vtype", state.vtype},
                {"vtype_name", type_label(state.vtype)},
                {"vtypes", vtypes},
                {"voucher", voucher},
                {"typed", {{"vdate", state.vdate}, {"number", state.number}, {"narration", state.narration}}},
                {"lines", shown},
                {"cash_bank", cash_bank},
                {"day", state.vdate},
                {"suggested", suggested},
                {"action", stored ? "/accounting/vouchers/" + std::to_string(stored->id) + "/edit"
                                  : std::string("/accounting/vouchers/new")},
                {"page_title", translate(req, stored ? "Edit voucher" : "New voucher")}};
    return web::render(req, "acc_voucher_form.html", ctx);
}

// The lookup takes the company's id along with the voucher's, so every screen that goes through
// here answers 404 when that pair finds nothing. abort has to leave the function, because the next
// line reads the optional without a test.
VoucherHead owned_voucher(Request& req, int64_t cid) {
    auto v = voucher(req.db(), cid, req.arg_int("vid"));
    if (!v) web::abort(404);
    return *v;
}

std::string view_url(int64_t vid) { return "/accounting/vouchers/" + std::to_string(vid); }

// voucher_lines answers a map for a list of vouchers; this asks for one and turns a missing entry
// into an empty list, so callers can loop without a check.
std::vector<VoucherLineView> lines_of(Request& req, int64_t vid) {
    auto all = voucher_lines(req.db(), {vid});
    auto it = all.find(vid);
    return it == all.end() ? std::vector<VoucherLineView>{} : it->second;
}

// Saves the posted voucher; answers its id, or the refusal's sentence with
// everything rolled back.
std::variant<int64_t, std::string> save_posted(Request& req, int64_t cid, const FormState& state,
                                               std::optional<int64_t> voucher_id) {
    // The transaction lives inside the try block, so an exception destroys it uncommitted before
    // the handler runs. That order is what lets the caller draw the form, which reads the database
    // again, with nothing left open.
    try {
        VoucherInput in;
        in.vtype = state.vtype;
        in.vdate = state.vdate;
        in.narration = req.form("narration");
        in.number = req.form("number");
        in.voucher_id = voucher_id;
        in.user_id = req.session().user_id();
        // The lines are read before the transaction opens, so a refusal raised by this step never
        // takes the database's write lock.
        in.lines = form_voucher_lines(req.form_list("ledger_id"), req.form_list("debit"), req.form_list("credit"));
        // Immediate asks for the write lock at the start, so what save_voucher reads cannot be
        // changed by another writer before it writes.
        Transaction tx(req.db(), Transaction::Immediate);
        int64_t id = save_voucher(req.db(), cid, in);
        tx.commit();
        return id;
    } catch (const AccountingError& e) {
        // Only an AccountingError becomes a sentence for the user. Other exceptions go on to the
        // caller, and the transaction is dropped on the way out just the same.
        return std::string(e.what());
    }
}

}  // namespace

Response voucher_new(Request& req) {
    Row company = synced_company(req);
    const int64_t cid = company.i("id");
    std::string vtype = type_of(req, "journal");
    if (req.method() != "POST") {
        // Payments and receipts have a form of their own when that endpoint is registered; without
        // it they are typed on the common form below. Only opening the form is passed on: a POST
        // of these types is still saved here.
        if ((vtype == "payment" || vtype == "receipt") && req.app().has_endpoint("acc_payment_new")) {
            web::UrlArgs args = {{"type", vtype}};
            if (req.has_query("date")) args.push_back({"date", req.query("date")});
            return web::redirect_to(req, "acc_payment_new", args);
        }
        std::string day = req.query("date");
        // The length is tested besides the date itself, so a short form such as "2025-4-5", with 8
        // characters, gives way to today whatever try_date makes of it. A missing date goes the
        // same way.
        if (!try_date(day) || day.size() != 10) day = iso(today());
        // The empty line list becomes four blank lines in voucher_form.
        return voucher_form(req, company, std::nullopt, {vtype, day, "", "", {}});
    }
    FormState state{vtype, std::string(text::trim(req.form("vdate"))), req.form("number"), req.form("narration"),
                    typed_lines(req)};
    auto saved = save_posted(req, cid, state, std::nullopt);
    if (auto* sentence = std::get_if<std::string>(&saved)) {
        web::flash(req, *sentence, "error");
        // Today is filled in only after the refusal. Done before the save, a forgotten date would
        // be posted as today without a word.
        if (state.vdate.empty()) state.vdate = iso(today());
        return voucher_form(req, company, std::nullopt, state);
    }
    web::flash(req, type_label(vtype) + " voucher saved.", "ok");
    // For typing a run of vouchers: the next form opens with the same type and date, and nothing
    // else is carried over.
    if (req.form("after") == "new")
        return web::redirect_to(req, "acc_voucher_new", {{"type", vtype}, {"date", state.vdate}});
    return web::redirect(view_url(std::get<int64_t>(saved)));
}

Response voucher_edit(Request& req) {
    Row company = synced_company(req);
    const int64_t cid = company.i("id");
    VoucherHead v = owned_voucher(req, cid);
    // Tested before the method is looked at, so a direct POST is turned away just as the form is.
    if (!v.source_type.empty()) {
        web::flash(req, "This voucher was posted from a bill. Change the bill instead.", "warning");
        return web::redirect(view_url(v.id));
    }
    // The type can be changed in an edit; the stored one stands when the request names none or an
    // unknown one.
    std::string vtype = type_of(req, v.vtype);
    if (req.method() != "POST") {
        FormState state{vtype, v.vdate, v.number, v.narration, {}};
        // A stored line has one signed amount, which is split into the two columns here: 250 fills
        // the debit, -250 fills the credit with 250, and zero leaves both blank.
        for (const auto& e : lines_of(req, v.id))
            state.lines.push_back({std::to_string(e.ledger_id),
                                   e.amount.sign() > 0 ? plain_amount(e.amount.to_double()) : "",
                                   e.amount.sign() < 0 ? plain_amount(-e.amount.to_double()) : ""});
        return voucher_form(req, company, v, state);
    }
    FormState state{vtype, std::string(text::trim(req.form("vdate"))), v.number, req.form("narration"),
                    typed_lines(req)};
    auto saved = save_posted(req, cid, state, v.id);
    if (auto* sentence = std::get_if<std::string>(&saved)) {
        web::flash(req, *sentence, "error");
        // A blank date goes back to the voucher's own date, not to today as on a new voucher.
        if (state.vdate.empty()) state.vdate = v.vdate;
        return voucher_form(req, company, v, state);
    }
    web::flash(req, "Voucher saved.", "ok");
    return web::redirect(view_url(v.id));
}

Response voucher_view(Request& req) {
    Row company = synced_company(req);
    VoucherHead v = owned_voucher(req, company.i("id"));
    Json lines = Json::array();
    // Added up in whole paise, so the total gathers no binary rounding: 10.10 and 20.20 are 1010 +
    // 2020 = 3030, shown as 30.30 after the one division at the end. Only debits are counted; in a
    // balanced voucher the credits come to the same figure.
    int64_t debit_paise = 0;
    for (const auto& e : lines_of(req, v.id)) {
        if (e.amount.sign() > 0) debit_paise += e.amount.paise();
        lines.push_back({{"ledger_id", e.ledger_id},
                         {"ledger", e.ledger_name},
                         {"amount", e.amount.to_double()},
                         {"debit", e.amount.sign() > 0 ? money_text(e.amount.to_double()) : ""},
                         {"credit", e.amount.sign() < 0 ? money_text(-e.amount.to_double()) : ""},
                         {"href", "/accounting/report/ledger?id=" + std::to_string(e.ledger_id)}});
    }
    Json allocs = Json::array();
    for (const auto& a : allocations(req.db(), v.id))
        allocs.push_back(
            {{"ledger", a.ledger}, {"ref", a.bill_ref}, {"type", a.bill_type}, {"amount", money_text(a.amount.to_double())}});
    // A typed voucher has no source, so it is given the empty link without a lookup.
    SourceLink link = v.source_type.empty() ? SourceLink{} : source_link(req, v.source_type, v.source_id);
    // An empty source_type is what makes a voucher "typed". "foreign" needs a source and a
    // currency other than INR, so a typed voucher does not show as foreign. "payment_form" needs
    // the opposite: a receipt posted from a source does not get it, a typed receipt does.
    Json voucher = {{"id", v.id},
                    {"vtype", v.vtype},
                    {"type_name", type_label(v.vtype)},
                    {"number", v.number},
                    {"vdate", v.vdate},
                    {"narration", opt(v.narration)},
                    {"mode", opt(v.mode)},
                    {"reference", opt(v.reference)},
                    {"currency", v.currency},
                    {"fx_rate", v.fx_rate},
                    {"fx_missing", v.fx_missing},
                    {"foreign", !v.source_type.empty() && v.currency != "INR"},
                    {"typed", v.source_type.empty()},
                    {"payment_form", v.source_type.empty() && (v.vtype == "payment" || v.vtype == "receipt")}};
    std::string source = v.source_type.empty() ? "" : std::string(source_label(v.source_type));
    // start and end are worked out from the voucher's own date, not from today, so an old voucher
    // keeps the year it belongs to.
    Json ctx = {{"voucher", voucher},
                {"lines", lines},
                {"allocs", allocs},
                {"has_allocs", !allocs.empty()},
                {"source", opt(source)},
                {"link", opt(link.url)},
                {"link_label", link.label},
                {"total", money_text(double(debit_paise) / 100)},
                {"start", fy_start(v.vdate)},
                {"end", fy_end(v.vdate)},
                {"pdf_ready", req.app().has_endpoint("acc_voucher_pdf")},
                {"page_title", type_label(v.vtype) + " " + v.number}};
    return web::render(req, "acc_voucher_view.html", ctx);
}

Response voucher_delete(Request& req) {
    Row company = need_company(req);
    VoucherHead v = owned_voucher(req, company.i("id"));
    try {
        // A refusal thrown by delete_voucher skips the commit, and the transaction is undone
        // before the handler sends the user back to the voucher.
        Transaction tx(req.db(), Transaction::Immediate);
        delete_voucher(req.db(), company.i("id"), v.id);
        tx.commit();
    } catch (const AccountingError& e) {
        web::flash(req, e.what(), "error");
        return web::redirect(view_url(v.id));
    }
    web::flash(req, "Voucher deleted.", "ok");
    // The voucher's own page no longer exists, so the way back is a report.
    return web::redirect("/accounting/report/day_book");
}

Response voucher_rate(Request& req) {
    Row company = need_company(req);
    const int64_t cid = company.i("id");
    VoucherHead v = owned_voucher(req, cid);
    bool ok = true;
    // typed_amount reports unreadable text through `ok`. A result without a value that still
    // leaves `ok` true goes on as a rate of 0.0.
    auto rate = typed_amount(req.form("rate"), ok);
    if (!ok) {
        web::flash(req, "Type the rate as a number.", "error");
        return web::redirect(view_url(v.id));
    }
    try {
        Transaction tx(req.db(), Transaction::Immediate);
        set_exchange_rate(req.db(), cid, v.id, rate.value_or(0.0));
        tx.commit();
    } catch (const AccountingError& e) {
        web::flash(req, e.what(), "error");
        return web::redirect(view_url(v.id));
    }
    // Must follow the commit, so that the posting works from the new rate. Both refusals above
    // return before reaching it.
    sync(req.db(), company);
    web::flash(req, "Exchange rate saved; the voucher was posted again in rupees.", "ok");
    return web::redirect(view_url(v.id));
}

// ---------------------------------------------------------------- source links

namespace {

// The address of an endpoint registered by another room, filled by position:
// its `<kind>` segment (when it has one) and its number segment. Empty while
// that room is not part of the program.
std::string address(Request& req, const std::string& endpoint, int64_t id, const std::string& kind = "") {
    // The first route with this endpoint name is used. The pattern is copied character by
    // character and each bracketed segment replaced: "/customers/<int:cid>/statement" with id 7
    // gives "/customers/7/statement".
    for (const auto& r : req.app().routes()) {
        if (r.endpoint != endpoint) continue;
        std::string out;
        const std::string& p = r.pattern;
        for (size_t i = 0; i < p.size();) {
            if (p[i] != '<') {
                out += p[i++];
                continue;
            }
            size_t close = p.find('>', i);
            // A bracket that is never closed gives no address at all instead of half of one.
            if (close == std::string::npos) return "";
            std::string part = p.substr(i + 1, close - i - 1);
            // rfind from position 0 is a test for the prefix. A segment that does not start with
            // "int:" takes `kind`, which is empty unless the caller passed one.
            out += part.rfind("int:", 0) == 0 ? std::to_string(id) : kind;
            i = close + 1;
        }
        return out;
    }
    return "";
}

}  // namespace

// Maps where a voucher was posted from to the page that shows it. The empty link stands for no
// page, whether the type is unknown, the record is not found or the endpoint is not registered;
// voucher_view then passes a null address to its template.
SourceLink source_link(Request& req, const std::string& source_type, int64_t source_id) {
    Db& db = req.db();
    // Drops the label together with the address, so a label never appears without something to
    // open.
    auto make = [&](const std::string& url, const char* label) {
        return url.empty() ? SourceLink{} : SourceLink{url, label};
    };
    if (source_type == "invoice") return make(address(req, "invoice_view", source_id), "Open the invoice");
    if (source_type == "sales_bill")
        return make(address(req, "bill_view", source_id, "sales"), "Open the sales bill");
    if (source_type == "purchase_bill" || source_type == "purchase_paid")
        return make(address(req, "bill_view", source_id, "purchase"), "Open the purchase bill");
    if (source_type == "purchase_entry")
        return make(address(req, "purchase_entry_view", source_id), "Open the purchase");
    if (source_type == "bill_paid") {
        // These ids carry an offset that tells two kinds of record apart: 20000000042 opens sales
        // bill 42 and 10000000042 opens invoice 42. An id of this type has to carry one of the two
        // offsets for the subtraction to give a real record.
        if (source_id >= 20000000000LL)
            return make(address(req, "bill_view", source_id - 20000000000LL, "sales"), "Open the sales bill");
        return make(address(req, "invoice_view", source_id - 10000000000LL), "Open the invoice");
    }
    if (source_type == "customer_payment") {
        // The source is a single payment but the page belongs to the customer, so the customer's
        // id is looked up first and used in the address.
        auto customer = payment_customer(db, source_id);
        return customer ? make(address(req, "customer_ledger", *customer), "Open the customer's payments")
                        : SourceLink{};
    }
    if (source_type == "supplier_payment") {
        auto supplier = payment_supplier(db, source_id);
        return supplier ? make(address(req, "supplier_ledger", *supplier), "Open the supplier's payments")
                        : SourceLink{};
    }
    // The address is asked for with id 0 because no single expense is opened; a pattern without a
    // number segment ignores it.
    if (source_type == "expense") return make(address(req, "expenses", 0), "Open expenses");
    if (source_type == "gst_note") return make(address(req, "note_view", source_id), "Open the note");
    if (source_type == "export_realization") {
        auto invoice = realization_invoice(db, source_id);
        return invoice ? make(address(req, "export_invoice", *invoice), "Open the export invoice tracking")
                       : SourceLink{};
    }
    return {};
}

}  // namespace vl::accounting::screens
