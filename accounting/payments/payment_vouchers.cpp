/*
 * Serves the payment and receipt entry form, the list of a party's pending bills and the voucher
 * PDF. Posted rows go through save, which has voucher_lines turn them into balanced debit and
 * credit lines before save_voucher writes them in a transaction. Editing runs the other way: fit
 * turns stored entries back into form rows, or declines when the voucher does not have this form's
 * shape. A refusal travels as an AccountingError, whose sentence is flashed above the form with
 * the typed values kept. The form and pending-bill views sync the books before reading them; the
 * PDF views read the voucher as stored.
 */
#include <nlohmann/json.hpp>

#include "accounting/payments/payment_vouchers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "accounting/billwise/billwise.h"
#include "accounting/books/books.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/posting/sync.h"
#include "accounting/reports/reports.h"
#include "accounting/routes/screen_rules.h"
#include "accounting/routes/screen_store.h"
#include "accounting/routes/screens.h"
#include "accounting/voucher_pdf/voucher_pdf.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "pdf/answer/answer.h"
#include "pdf/answer/bills_store.h"

namespace vl::accounting::payments {

using web::Json;
using web::Request;
using web::Response;

namespace {

// Declared ahead because the route table below names the views before their definitions. The
// declarations and the definitions must stay in the unnamed namespace of this same file to be the
// same functions.
Response new_view(Request& req);
Response edit_view(Request& req);
Response pending_view(Request& req);
Response open_pdf_view(Request& req);
Response pdf_view(Request& req);

}  // namespace

// The two form routes take GET and POST in one handler, which tells them apart by req.method().
// The views read the <int:vid> part of a path with arg_int("vid"), so the name in the path and in
// the handler must agree.
void register_payment_routes(web::App& app) {
    app.route("GET,POST", "/accounting/payment/new", "acc_payment_new", web::OwnerLevel, new_view);
    app.route("GET,POST", "/accounting/payment/<int:vid>/edit", "acc_payment_edit", web::OwnerLevel, edit_view);
    app.get("/accounting/pending-bills", "acc_pending_bills", web::OwnerLevel, pending_view);
    app.get("/accounting/vouchers/<int:vid>/open-pdf", "acc_voucher_open_pdf", web::OwnerLevel, open_pdf_view);
    app.get("/accounting/vouchers/<int:vid>/pdf", "acc_voucher_pdf", web::OwnerLevel, pdf_view);
}

namespace {

// These texts are compared exactly, letter case included, with the posted line_kind, and they are
// also what is saved as the line's bill type. Changing one would stop the form's choices from
// matching.
constexpr std::string_view kAgstRef = "Agst Ref";
constexpr std::string_view kOnAccount = "On Account";
constexpr std::string_view kAdvance = "Advance";

std::optional<int64_t> whole(std::string_view text) { return whole_number(text); }

// The length test comes on top of the parse, so only a date written in ten characters, such as
// 2024-04-01, passes.
bool iso_day(std::string_view text) { return text.size() == 10 && try_date(text).has_value(); }

}  // namespace

// Checks the form row by row and throws AccountingError at the first fault, so the caller gets
// either a complete balanced voucher or nothing. A payment debits the rows and credits the cash or
// bank account; a receipt does the reverse. Nothing is written here.
std::vector<VoucherLine> voucher_lines(Db& db, int64_t cid, const PaymentInput& in) {
    auto account = whole(in.account);
    if (!account) throw AccountingError("Choose the Cash or Bank account.");
    if (!cash_bank_ids(db, cid).count(*account)) throw AccountingError("Choose a Cash or Bank ledger as the account.");
    const bool payment = in.kind == "payment";
    const std::string side = payment ? "payable" : "receivable";

    // Filled once per ledger, on its first Agst Ref row, so several rows against one party share
    // one lookup. Being a std::map, it keeps its entries in place as others are added.
    std::map<int64_t, billwise::PendingBills> pending;
    // (ledger, folded reference) -> paise named so far.
    std::map<std::pair<int64_t, std::string>, int64_t> named;
    std::vector<VoucherLine> out;
    int64_t total = 0;
    for (const TypedLine& line : in.lines) {
        // A row counts as blank when both ledger and amount are empty, even if a kind or reference
        // was chosen; the spare row at the end of the form is dropped this way. A row with just
        // one of the two goes on and is refused below.
        if (text::trim(line.ledger).empty() && text::trim(line.amount).empty()) continue;
        auto ledger = whole(line.ledger);
        bool ok = true;
        auto typed = typed_amount(line.amount, ok);
        if (!ledger || !ok || !typed) throw AccountingError("Choose a ledger and type the amount on every line.");
        // The bound is tested before the conversion to paise: 1e13 rupees is 1e15 paise, which
        // both int64_t and a double hold exactly.
        if (std::fabs(*typed) > 1e13) throw AccountingError("The amount is too large.");
        const double amount = r2(*typed);
        // Tested on the rounded amount in whole paise, so zero, negative amounts and amounts that
        // round away to nothing are all refused.
        if (paise(amount) <= 0) throw AccountingError("Every amount must be more than zero.");
        if (*ledger == *account) throw AccountingError("The account and a line cannot be the same ledger.");

        std::string type;
        // Any other kind, blank included, leaves type empty, and the line then goes out with bill
        // false and no reference, whatever was typed beside it.
        if (line.kind == kAgstRef || line.kind == kOnAccount || line.kind == kAdvance) type = line.kind;
        std::string ref(text::trim(line.ref));
        if (type == kAgstRef) {
            auto found = pending.find(*ledger);
            if (found == pending.end()) {
                // The date is needed here because pending bills are asked for as of a day. A blank
                // one is taken as today for the lookup alone; the voucher's own date is not
                // changed by it.
                std::string day(text::trim(in.vdate));
                if (day.empty()) day = iso(today());
                if (!iso_day(day)) throw AccountingError("Type a valid voucher date.");
                // The voucher being edited is passed as the one to leave out, so that its own
                // earlier settlement does not count against the bill; 0 stands for a new voucher.
                found = pending.emplace(*ledger, billwise::pending_bills(db, cid, *ledger, side, day,
                                                                         in.editing.value_or(0)))
                            .first;
            }
            const std::string folded = text::casefold(ref);
            // Points into the list held by the pending map, so it stays good for the rest of this
            // row. If two references fold to the same text, the later one in the list is used.
            const billwise::PendingBill* bill = nullptr;
            for (const auto& b : found->second.bills)
                if (text::casefold(b.ref) == folded) bill = &b;
            // The empty test stands on its own so that a row without a reference can never match a
            // pending bill whose reference is blank.
            if (ref.empty() || !bill)
                throw AccountingError("\"" + text::clip(ref) + "\" is not a pending bill of this party.");
            // The sum runs over all rows naming the same bill, not just this one. With 1,000.00
            // pending, rows of 600.00 and 500.00 make 60000 and then 110000 paise, above 100000,
            // so the second row is refused though each would fit alone.
            int64_t& sum = named[{*ledger, folded}];
            sum += paise(amount);
            if (sum > bill->pending.paise())
                throw AccountingError("Bill " + text::clip(bill->ref) + " has only " + indian(bill->pending.to_double()) +
                                      " pending.");
        } else if (type == kOnAccount) {
            // Money on account belongs to no particular bill, so a reference typed beside it is
            // dropped.
            ref.clear();
        } else if (type == kAdvance && ref.empty()) {
            throw AccountingError("Type a reference name for the advance.");
        }
        VoucherLine v;
        v.ledger = *ledger;
        (payment ? v.debit : v.credit) = amount;
        v.bill = !type.empty();
        v.bill_ref = type.empty() ? "" : ref;
        v.bill_type = type;
        out.push_back(std::move(v));
        total += paise(amount);
    }
    if (out.empty()) throw AccountingError("Add at least one line with a ledger and an amount.");
    // The account's line carries the sum of the others, added up in whole paise so that no
    // rounding error gathers: 100.50 and 200.25 give 10050 + 20025 = 30075, so 300.75. It goes in
    // front of the party lines.
    VoucherLine money;
    money.ledger = *account;
    (payment ? money.credit : money.debit) = double(total) / 100;
    out.insert(out.begin(), std::move(money));
    return out;
}

// The reverse of voucher_lines: answers the account and rows that would give the stored entries,
// or nullopt when the form cannot show them. Entry amounts are signed, debit above zero and credit
// below, so the account's side is the negative one in a payment and the positive one in a receipt.
std::optional<FormFill> fit(Db& db, int64_t cid, int64_t voucher_id, const std::string& kind) {
    const bool payment = kind == "payment";
    auto money_ids = cash_bank_ids(db, cid);
    auto rows = screens::entries(db, cid, voucher_id);
    auto alloc = screens::line_allocations(db, voucher_id);
    FormFill fill;
    int money_entries = 0;
    for (const auto& r : rows) {
        const double amount = r.amount.to_double();
        const int64_t cents = paise(amount);
        const bool on_money_side = payment ? cents < 0 : cents > 0;
        // Both conditions matter: a cash or bank ledger on the other side, as when cash is paid
        // into a bank, is an ordinary row and not the account.
        if (money_ids.count(r.ledger_id) && on_money_side) {
            ++money_entries;
            fill.account = r.ledger_id;
            continue;
        }
        if (on_money_side || cents == 0) return std::nullopt;  // every other entry stands on the other side
        // The sign is dropped because the kind of voucher already fixes the side; the form takes
        // positive amounts only.
        TypedLine line{std::to_string(r.ledger_id), "", "", plain_amount(std::fabs(amount))};
        auto a = alloc.find(r.line);
        if (a != alloc.end()) {
            line.ref = a->second.first;
            line.kind = a->second.second;
        }
        fill.lines.push_back(std::move(line));
    }
    // The form has room for one account only, so a voucher paid from two, say part cash and part
    // bank, is declined, as is one without any other line.
    if (money_entries != 1 || fill.lines.empty()) return std::nullopt;
    return fill;
}

namespace {

const std::array<std::string_view, 2> KINDS = {"payment", "receipt"};

bool is_kind(std::string_view k) { return std::find(KINDS.begin(), KINDS.end(), k) != KINDS.end(); }

// Falls back to the raw code for a type the vocabulary does not know, so a heading or message is
// never left without a name.
std::string kind_name(const std::string& kind) {
    const VoucherTypeDef* t = voucher_type(kind);
    return t ? std::string(t->label) : kind;
}

// The fields stay as text, the account id included, so that a refused form can be shown again just
// as it was typed.
struct Header {
    std::string number, vdate, account_id, mode, reference, narration;
};

Header posted_header(Request& req) {
    return {req.form("number"),    std::string(text::trim(req.form("vdate"))), req.form("account_id"),
            req.form("mode"),      req.form("reference"),                      req.form("narration")};
}

// The browser sends each column as its own list, and row i is put together from item i of each.
// The longest list sets the number of rows and missing items read as empty: three ledgers with two
// amounts give a third row with a blank amount, which voucher_lines then refuses.
std::vector<TypedLine> posted_lines(Request& req) {
    auto ledgers = req.form_list("line_ledger"), kinds = req.form_list("line_kind"), refs = req.form_list("line_ref"),
         amounts = req.form_list("line_amount");
    size_t n = std::max({ledgers.size(), kinds.size(), refs.size(), amounts.size()});
    auto at = [](const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); };
    std::vector<TypedLine> out;
    for (size_t i = 0; i < n; ++i) out.push_back({at(ledgers, i), at(kinds, i), at(refs, i), at(amounts, i)});
    return out;
}

// Draws the form for all its cases. stored is the voucher being edited and decides the action
// address and the number shown; typed holds the header values to fill in, from a refused post or
// from the stored voucher. A fresh form has neither and opens on the cash ledger.
Response render_form(Request& req, const Row& company, const std::string& kind,
                     const std::optional<screens::VoucherHead>& stored, const std::optional<Header>& typed,
                     std::vector<TypedLine> lines, const std::string& day) {
    Books books(req.db(), company);
    const int64_t cid = company.i("id");
    auto money_ids = cash_bank_ids(req.db(), cid);
    std::optional<int64_t> cash_id;
    if (auto it = books.code_ids.find("cash"); it != books.code_ids.end()) cash_id = it->second;
    const std::string chosen_account = typed ? typed->account_id : (cash_id ? std::to_string(*cash_id) : "");

    std::vector<const LedgerRecord*> accounts;
    for (const auto& l : books.ledgers)  // by name, letter case ignored
        if (money_ids.count(l.id)) accounts.push_back(&l);
    // Brings the cash ledger to the front while the others keep their order by name, which a plain
    // partition would not promise.
    std::stable_partition(accounts.begin(), accounts.end(), [&](auto* l) { return cash_id && l->id == *cash_id; });
    Json account_list = Json::array();
    for (auto* l : accounts)
        account_list.push_back({{"id", l->id}, {"name", l->name}, {"selected", std::to_string(l->id) == chosen_account}});

    // The ids are sorted, so the page gets them in number order and not in the order of the ledger
    // list.
    auto party_set = [&](const char* group) {
        std::vector<int64_t> ids;
        for (auto* l : books.ledgers_under(group)) ids.push_back(l->id);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    auto party_ids = party_set(kind == "receipt" ? "debtors" : "creditors");
    auto other_party_ids = party_set(kind == "receipt" ? "creditors" : "debtors");

    // Every other ledger under its group's name, groups by name (letter case ignored).
    auto grouped = [&](const std::string& chosen) {
        std::map<std::string, std::pair<std::string, Json>> by_group;
        for (const auto& l : books.ledgers) {
            if (money_ids.count(l.id)) continue;
            const GroupRecord* g = books.group(l.group_id);
            std::string name = g ? g->name : "";
            // The folded name sorts groups without regard to case, and the real name after it
            // keeps groups apart that differ only in case. The \x01 sorts below every printable
            // character, so "Bank" comes before "Bank OD". Ledgers with no group get the empty
            // name and come first.
            auto& slot = by_group[text::casefold(name) + '\x01' + name];
            slot.first = name;
            if (slot.second.is_null()) slot.second = Json::array();
            slot.second.push_back({{"id", l.id}, {"name", l.name}, {"selected", std::to_string(l.id) == chosen}});
        }
        Json out = Json::array();
        for (auto& [key, value] : by_group) out.push_back({{"group", value.first}, {"ledgers", value.second}});
        return out;
    };
    // Keeps one blank row at the end for the next entry, without adding another when the last row
    // is still blank.
    if (lines.empty() || !text::trim(lines.back().ledger).empty() || !text::trim(lines.back().amount).empty())
        lines.push_back({});
    Json shown = Json::array();
    size_t n = 0;
    for (const auto& l : lines) {
        Json kinds = Json::array();
        for (std::string_view k : {std::string_view(""), kAgstRef, kOnAccount, kAdvance, std::string_view("New Ref")})
            kinds.push_back({{"value", k}, {"selected", l.kind == k}});
        shown.push_back({{"n", ++n},
                         {"ledger", l.ledger},
                         {"kind", l.kind},
                         {"ref", l.ref},
                         {"amount", l.amount},
                         {"kinds", kinds},
                         {"options", grouped(l.ledger)}});
    }
    Json modes = Json::array();
    const std::string chosen_mode = typed ? typed->mode : "";
    modes.push_back({{"value", ""}, {"selected", chosen_mode.empty()}});
    for (auto m : PAY_MODES) modes.push_back({{"value", m}, {"selected", m == chosen_mode}});

    std::string suggested = stored ? stored->number : "";
    if (!stored) {
        // After a refused post, day may be whatever was typed as the date. A refusal to suggest a
        // number must not keep the form from opening, so the suggestion is simply left blank.
        try {
            suggested = next_number(req.db(), cid, kind, day);
        } catch (const AccountingError&) {
            suggested = "";
        }
    }
    Json typed_json = nullptr;
    if (typed)
        typed_json = {{"number", typed->number},     {"vdate", typed->vdate},
                      {"account_id", typed->account_id}, {"mode", typed->mode},
                      {"reference", typed->reference}, {"narration", typed->narration}};
    Json voucher = nullptr;
    if (stored) voucher = {{"id", stored->id}, {"number", stored->number}, {"vdate", stored->vdate}};
    Json ctx = {{"vtype", kind},
                {"vtype_name", kind_name(kind)},
                {"voucher", voucher},
                {"typed", typed_json},
                {"lines", shown},
                {"accounts", account_list},
                {"party_ids", party_ids},
                {"other_party_ids", other_party_ids},
                {"modes", modes},
                {"day", typed && !typed->vdate.empty() ? typed->vdate : day},
                {"suggested", suggested},
                {"cash_id", cash_id ? Json(*cash_id) : Json(nullptr)},
                {"action", stored ? "/accounting/payment/" + std::to_string(stored->id) + "/edit"
                                  : std::string("/accounting/payment/new")},
                {"page_title", translate(req, kind == "receipt" ? "Receipt voucher" : "Payment voucher")}};
    return web::render(req, "acc_payment_form.html", ctx);
}

// Saves the form; answers the voucher's id or the refusal's sentence, with
// nothing left written after a refusal.
std::variant<int64_t, std::string> save(Request& req, int64_t cid, const std::string& kind, const Header& h,
                                        const std::vector<TypedLine>& lines, std::optional<int64_t> editing) {
    // Only AccountingError becomes a sentence for the user; any other exception passes through to
    // the caller. The rows are checked before the transaction opens, so a bad form never starts
    // one.
    try {
        VoucherInput in;
        in.lines = voucher_lines(req.db(), cid, {kind, h.vdate, h.account_id, lines, editing});
        in.vtype = kind;
        in.vdate = h.vdate;
        in.narration = h.narration;
        in.number = h.number;
        in.voucher_id = editing;
        in.user_id = req.session().user_id();
        in.mode = h.mode;
        in.reference = h.reference;
        Transaction tx(req.db(), Transaction::Immediate);
        int64_t id = save_voucher(req.db(), cid, in);
        // Reached only when save_voucher has returned; if it throws, tx goes out of scope
        // uncommitted.
        tx.commit();
        return id;
    } catch (const AccountingError& e) {
        return std::string(e.what());
    }
}

std::string view_url(int64_t vid) { return "/accounting/vouchers/" + std::to_string(vid); }

// The open company with its books brought up to date before the form reads them.
Row synced_company(Request& req) {
    Row company = need_company(req);
    // Must come before the callers read ledgers, entries or pending bills, and before the warning
    // about unposted items, which would otherwise describe the state before the sync.
    sync(req.db(), company);
    screens::warn_unposted(req, company.i("id"));
    return company;
}

std::string form_day(Request& req) {
    std::string day = req.query("date");
    // The suggested number needs a date: anything else opens on today.
    return iso_day(day) ? day : iso(today());
}

Response new_view(Request& req) {
    Row company = synced_company(req);
    const int64_t cid = company.i("id");
    // The posted type wins over the one in the address, and anything but payment or receipt opens
    // as a payment.
    std::string kind = req.has_form("type") ? req.form("type") : req.query("type");
    if (!is_kind(kind)) kind = "payment";
    if (req.method() != "POST") return render_form(req, company, kind, std::nullopt, std::nullopt, {}, form_day(req));
    Header h = posted_header(req);
    auto lines = posted_lines(req);
    auto saved = save(req, cid, kind, h, lines, std::nullopt);
    if (auto* sentence = std::get_if<std::string>(&saved)) {
        web::flash(req, *sentence, "error");
        // The form is drawn in the same answer instead of redirecting, since a redirect would lose
        // the typed header and rows.
        return render_form(req, company, kind, std::nullopt, h, lines, h.vdate.empty() ? iso(today()) : h.vdate);
    }
    web::flash(req, kind_name(kind) + " voucher saved.", "ok");
    // Saving and starting another returns to an empty form with the same type and date, which
    // suits entering a day's vouchers in a row.
    if (req.form("after") == "new")
        return web::redirect_to(req, "acc_payment_new", {{"type", kind}, {"date", h.vdate}});
    return web::redirect(view_url(std::get<int64_t>(saved)));
}

// The checks run for GET and POST alike, so a post cannot get past them to save: the voucher must
// exist and be a payment or receipt, must not come from a bill, and must fit this form. One that
// does not fit is sent to the general voucher edit page.
Response edit_view(Request& req) {
    Row company = synced_company(req);
    const int64_t cid = company.i("id");
    auto v = screens::voucher(req.db(), cid, req.arg_int("vid"));
    if (!v || !is_kind(v->vtype)) web::abort(404);
    if (!v->source_type.empty()) {
        web::flash(req, "This voucher was posted from a bill. Change the bill instead.", "warning");
        return web::redirect(view_url(v->id));
    }
    auto fill = fit(req.db(), cid, v->id, v->vtype);
    if (!fill) return web::redirect("/accounting/vouchers/" + std::to_string(v->id) + "/edit");
    if (req.method() != "POST") {
        // The stored values are passed as if typed, so one drawing path serves both the first
        // opening and a refused save.
        Header h{v->number, v->vdate, std::to_string(fill->account), v->mode, v->reference, v->narration};
        return render_form(req, company, v->vtype, v, h, fill->lines, v->vdate);
    }
    Header h = posted_header(req);
    auto lines = posted_lines(req);
    auto saved = save(req, cid, v->vtype, h, lines, v->id);
    if (auto* sentence = std::get_if<std::string>(&saved)) {
        web::flash(req, *sentence, "error");
        return render_form(req, company, v->vtype, v, h, lines, h.vdate.empty() ? v->vdate : h.vdate);
    }
    web::flash(req, "Voucher saved.", "ok");
    return web::redirect(view_url(v->id));
}

// Answers the open bills of one ledger as JSON, through the same lookup voucher_lines checks
// against. Any type but receipt means the payable side, and a blank date means today. The exclude
// value is the voucher to leave out, normally the one being edited; text that is no number is
// refused instead of ignored.
Response pending_view(Request& req) {
    Row company = synced_company(req);
    auto ledger = whole(req.query("ledger"));
    if (!ledger) return Response::json_error("Choose a ledger.", 400);
    std::string day = req.query("date");
    if (day.empty()) day = iso(today());
    if (!iso_day(day)) return Response::json_error("Type a valid date.", 400);
    int64_t exclude = 0;
    if (!req.query("exclude").empty()) {
        auto e = whole(req.query("exclude"));
        if (!e) return Response::json_error("The voucher to leave out must be a number.", 400);
        exclude = *e;
    }
    auto pending = billwise::pending_bills(req.db(), company.i("id"), *ledger,
                                           req.query("type") == "receipt" ? "receivable" : "payable", day, exclude);
    Json bills = Json::array();
    for (const auto& b : pending.bills)
        bills.push_back({{"ref", b.ref},
                         {"date", b.date},
                         {"total", b.total.to_double()},
                         {"pending", b.pending.to_double()},
                         {"voucher_id", b.voucher_id ? Json(*b.voucher_id) : Json(nullptr)}});
    return Response::json({{"bills", bills}, {"advance", pending.advance.to_double()}, {"balance", pending.balance.to_double()}});
}

// ---------------------------------------------------------------- the PDF

struct BuiltPdf {
    // Kept beside the bytes because both PDF views need its date and number for the file name.
    screens::VoucherHead voucher;
    std::string bytes;
};

// Gathers the voucher, its entries and its bill allocations for both PDF views. It is not limited
// to payments and receipts: any voucher of the open company found by its id is built, and an id
// not found there gives 404.
BuiltPdf build(Request& req) {
    Row company = need_company(req);
    auto v = screens::voucher(req.db(), company.i("id"), req.arg_int("vid"));
    if (!v) web::abort(404);
    std::vector<VoucherPdfLine> lines;
    // The qualified name is needed: a plain voucher_lines would find the function of this
    // namespace, which checks form input, and not the one reading stored lines.
    auto by_voucher = accounting::voucher_lines(req.db(), {v->id});  // kept: the loop reads inside it
    for (const auto& e : by_voucher[v->id]) lines.push_back({e.ledger_name, e.amount.decimal()});
    // Allocations are grouped by ledger, so a ledger that settles several bills has them all in
    // one list.
    VoucherPdfAllocs allocs;
    for (const auto& a : screens::allocations(req.db(), v->id))
        allocs[a.ledger].push_back({a.bill_ref, a.bill_type, a.amount.decimal()});
    VoucherPdfHead head{v->number, v->vdate, v->narration, v->mode, v->reference};
    return {*v, build_voucher_pdf(company, head, lines, allocs, kind_name(v->vtype))};
}

// The id stands in for a missing number, so the name is never left without one: a payment numbered
// 12 gives payment-12, an unnumbered one with id 57 gives payment-57.
std::string pdf_number(const screens::VoucherHead& v) {
    return v.vtype + "-" + (v.number.empty() ? std::to_string(v.id) : v.number);
}

// Saves the PDF on the server's side and answers its path instead of the bytes. The first four
// characters of the ISO date are the year it is filed under.
Response open_pdf_view(Request& req) {
    BuiltPdf built = build(req);
    std::string path = pdf::save_business_pdf(req, "voucher", built.voucher.vdate.substr(0, 4),
                                              pdf_number(built.voucher), built.bytes);
    return Response::json({{"path", path}});
}

Response pdf_view(Request& req) {
    BuiltPdf built = build(req);
    std::string name = pdf_number(built.voucher);
    // A slash would read as a folder separator in a file name, so a receipt numbered R/24/7 is
    // sent as receipt-R-24-7.pdf.
    std::replace(name.begin(), name.end(), '/', '-');
    // Sent as a download, as the statement PDF is.
    return pdf::pdf_response(req, std::move(built.bytes), "voucher", built.voucher.vdate.substr(0, 4), name,
                             name + ".pdf", /*as_attachment=*/true);
}

}  // namespace

}  // namespace vl::accounting::payments
