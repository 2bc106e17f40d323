// The reconciliation screens: the statements of the company's bank accounts,
// importing one, and matching its lines with the Bank Book.
#include "accounting/bank/recon/recon_routes.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "accounting/bank/reading/tables.h"
#include "accounting/bank/recon/bank_vouchers.h"
#include "accounting/bank/recon/recon.h"
#include "accounting/bank/recon/waiting.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/posting/sync.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "exchange/reader/reader.h"

namespace vl::accounting::bank {

using web::Json;
using web::Request;
using web::Response;

namespace {

Response recon_home(Request& req);
Response recon_import(Request& req);
Response recon_password(Request& req);
Response recon_password_cancel(Request& req);
Response recon_view(Request& req);
Response recon_auto(Request& req);
Response recon_match(Request& req);
Response recon_unmatch(Request& req);
Response recon_create(Request& req);
Response recon_delete(Request& req);

// A multipart body carries a little more than the file: the form's fields
// and the part headers. Anything past this is refused before it is read.
constexpr uint64_t kUploadBody = MAX_FILE + (1u << 20);

}  // namespace

void register_bank_routes(web::App& app) {
    app.get("/bank", "bank_recon_home", web::OwnerLevel, recon_home);
    app.post("/bank/import", "bank_recon_import", web::OwnerLevel, recon_import,
             {.max_body = kUploadBody, .uploads = true});
    app.route("GET,POST", "/bank/import/password/<token>", "bank_recon_password", web::OwnerLevel, recon_password);
    app.post("/bank/import/password/<token>/cancel", "bank_recon_password_cancel", web::OwnerLevel,
             recon_password_cancel);
    app.get("/bank/<int:sid>", "bank_recon_view", web::OwnerLevel, recon_view);
    app.post("/bank/<int:sid>/auto", "bank_recon_auto", web::OwnerLevel, recon_auto);
    app.post("/bank/<int:sid>/match", "bank_recon_match", web::OwnerLevel, recon_match);
    app.post("/bank/<int:sid>/unmatch", "bank_recon_unmatch", web::OwnerLevel, recon_unmatch);
    app.post("/bank/<int:sid>/create", "bank_recon_create", web::OwnerLevel, recon_create);
    app.post("/bank/<int:sid>/delete", "bank_recon_delete", web::Admin, recon_delete);

    site::menu(app).add({"Accounts", "Bank reconciliation", "bank_recon_home", "owner"});
}

namespace {

Response to_home(Request& req) { return web::redirect(web::url_for("bank_recon_home")); }
Response to_statement(int64_t sid) { return web::redirect(web::url_for("bank_recon_view", {{"sid", sid}})); }

std::string vtype_label(const std::string& key) {
    const VoucherTypeDef* t = voucher_type(key);
    return t ? std::string(t->label) : key;
}

Json banks_json(const std::vector<BankAccount>& banks) {
    Json out = Json::array();
    for (const auto& b : banks) out.push_back({{"id", b.id}, {"name", b.name}});
    return out;
}

// The statement of the open company named by the address, or 404.
Row own_statement(Request& req, int64_t company_id) {
    auto s = req.db().query_one(
        "SELECT s.*, COALESCE(l.name, '') AS ledger FROM bank_statements s "
        "LEFT JOIN acc_ledgers l ON l.id = s.ledger_id WHERE s.id = ? AND s.company_id = ?",
        {req.arg_int("sid"), company_id});
    if (!s) web::abort(404);
    return *s;
}

Response recon_home(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    sync(db, company);
    Json statements = Json::array();
    for (const auto& s : db.query(
             "SELECT s.id, s.filename, s.imported_at, s.from_date, s.to_date, s.closing_balance, "
             "COALESCE(l.name, '') AS ledger, "
             "(SELECT COUNT(*) FROM bank_lines b WHERE b.statement_id = s.id) AS lines, "
             "(SELECT COUNT(*) FROM bank_lines b WHERE b.statement_id = s.id AND b.matched_entry_id IS NULL) "
             "AS unmatched FROM bank_statements s LEFT JOIN acc_ledgers l ON l.id = s.ledger_id "
             "WHERE s.company_id = ? ORDER BY s.to_date DESC, s.id DESC",
             {cid})) {
        Json j = {{"id", s.i("id")},           {"filename", s.s("filename")}, {"imported_at", s.s("imported_at")},
                  {"from_date", s.s("from_date")}, {"to_date", s.s("to_date")},   {"ledger", s.s("ledger")},
                  {"lines", s.i("lines")},     {"unmatched", s.i("unmatched")},
                  {"done", s.i("unmatched") == 0}};
        if (!s["closing_balance"].is_null())
            j["closing"] = money_text(accounting::paise(s.d("closing_balance")));
        statements.push_back(j);
    }
    Json ctx = {{"statements", statements},
                {"has_statements", !statements.empty()},
                {"banks", banks_json(bank_accounts(db, cid))},
                {"accept", filereader::ALL_EXT_ATTR},
                {"max_file", MAX_FILE},
                {"page_title", translate(req, "Bank reconciliation")}};
    ctx["has_banks"] = !ctx["banks"].empty();
    return web::render(req, "bank_home.html", ctx);
}

// Reads, stores and matches a statement file; the waiting file of `token`
// goes once it is read.
Response import_file(Request& req, const Row& company, int64_t ledger_id, const std::string& filename,
                     const std::string& data, const std::string& password, const std::string& token) {
    Db& db = req.db();
    const int64_t cid = company.i("id");
    try {
        auto lines = parse_statement(filename, data, password);
        Transaction tx(db);
        auto uid = req.session().get_int("user_id");
        StoredStatement st = create_statement(db, cid, ledger_id, filename, lines, uid);
        const int matched = auto_match(db, cid, st.id);
        if (!token.empty()) drop_waiting(db, cid, token);
        tx.commit();
        std::string msg = std::to_string(st.added) + " line(s) imported";
        if (st.skipped) msg += ", " + std::to_string(st.skipped) + " already imported before were skipped";
        msg += ". " + std::to_string(matched) + " matched automatically with the Bank Book.";
        web::flash(req, msg, "ok");
        return to_statement(st.id);
    } catch (const filereader::NeedPassword& e) {
        std::string t = token;
        if (t.empty())
            t = keep_waiting(db, cid, ledger_id, filename, data);
        else if (e.wrong)
            web::flash(req, e.what(), "error");
        return web::redirect(web::url_for("bank_recon_password", {{"token", t}}));
    } catch (const BankError& e) {
        web::flash(req, e.what(), "error");
    } catch (const std::exception&) {
        log::exception("bank", "Bank statement could not be read");
        web::flash(req,
                   "This file could not be read. Please download the statement again as Excel, CSV or PDF from "
                   "your bank's website.",
                   "error");
    }
    return to_home(req);
}

Response recon_import(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    auto ledger = text::whole_number(req.f("ledger_id"));
    if (!ledger) {
        web::flash(req, "Choose the bank account.", "error");
        return to_home(req);
    }
    sync(db, company);
    auto banks = bank_accounts(db, cid);
    if (std::none_of(banks.begin(), banks.end(), [&](const BankAccount& b) { return b.id == *ledger; })) {
        web::flash(req, "Choose a bank ledger.", "error");
        return to_home(req);
    }
    const web::UploadedFile* file = req.file("file");
    if (!file || file->filename.empty()) {
        web::flash(req, "Choose the bank statement file.", "error");
        return to_home(req);
    }
    if (file->size > MAX_FILE) {
        web::flash(req, "That file is too big (20 MB at most).", "error");
        return to_home(req);
    }
    return import_file(req, company, *ledger, file->filename, read_upload(file->path.string()), "", "");
}

Response recon_password(Request& req) {
    Row company = need_company(req);
    const std::string token = req.arg("token");
    auto w = find_waiting(req.db(), company.i("id"), token);
    if (!w) web::abort(404);
    if (req.method() == "POST")
        return import_file(req, company, w->ledger_id, w->filename, w->data, req.form("pdf_password"), token);
    Json ctx = {{"token", token},
                {"filename", w->filename},
                {"action", web::url_for("bank_recon_password", {{"token", token}})},
                {"cancel", web::url_for("bank_recon_password_cancel", {{"token", token}})},
                {"page_title", translate(req, "Password of the statement")}};
    return web::render(req, "bank_import_password.html", ctx);
}

Response recon_password_cancel(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Transaction tx(db);
    drop_waiting(db, company.i("id"), req.arg("token"));
    tx.commit();
    web::flash(req, "The file was removed. Nothing was imported.", "ok");
    return to_home(req);
}

std::string entry_text(const BookEntry& e) {
    std::string narration(text::cut_chars(text::collapse_spaces(e.narration), 40));
    return e.vdate + " · " + vtype_label(e.vtype) + " " + e.number + " · " + money_text(std::llabs(e.amount)) +
           (narration.empty() ? "" : " · " + narration);
}

// For each unmatched line, at most 25 unmatched entries of its direction:
// those of its amount first, then the rest, each by days apart.
class Options {
public:
    explicit Options(const std::vector<BookEntry>& book) : book_(book) {
        for (size_t i = 0; i < book.size(); ++i) {
            const int day = day_number(book[i].vdate).value_or(0);
            auto& side = book[i].amount > 0 ? in_ : out_;
            side.push_back({day, i});
            (book[i].amount > 0 ? in_amount_ : out_amount_)[std::llabs(book[i].amount)].push_back(i);
        }
        std::sort(in_.begin(), in_.end());
        std::sort(out_.begin(), out_.end());
    }

    std::vector<size_t> for_line(bool money_in, Paise amount, int day) const {
        constexpr size_t kMost = 25;
        std::vector<size_t> out;
        const auto& by_amount = money_in ? in_amount_ : out_amount_;
        std::vector<size_t> same;
        if (auto it = by_amount.find(amount); it != by_amount.end()) same = it->second;
        auto dist = [&](size_t i) { return std::abs(day_number(book_[i].vdate).value_or(0) - day); };
        std::stable_sort(same.begin(), same.end(), [&](size_t a, size_t b) { return dist(a) < dist(b); });
        for (size_t i : same) {
            if (out.size() == kMost) return out;
            out.push_back(i);
        }
        // The others, outward from the line's day; equal distance in Bank Book order.
        const auto& side = money_in ? in_ : out_;
        auto right = std::lower_bound(side.begin(), side.end(), std::make_pair(day, size_t(0)));
        auto left = right;
        while (out.size() < kMost && (left != side.begin() || right != side.end())) {
            std::optional<std::pair<int, size_t>> l, r;
            if (left != side.begin()) l = *(left - 1);
            if (right != side.end()) r = *right;
            bool take_left;
            if (!l) take_left = false;
            else if (!r) take_left = true;
            else {
                const int dl = day - l->first, dr = r->first - day;
                take_left = dl < dr || (dl == dr && l->second < r->second);
            }
            size_t idx;
            if (take_left) {
                --left;
                idx = left->second;
            } else {
                idx = right->second;
                ++right;
            }
            if (std::llabs(book_[idx].amount) == amount) continue;
            out.push_back(idx);
        }
        return out;
    }

private:
    const std::vector<BookEntry>& book_;
    std::vector<std::pair<int, size_t>> in_, out_;
    std::unordered_map<Paise, std::vector<size_t>> in_amount_, out_amount_;
};

Response recon_view(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    sync(db, company);
    Row s = own_statement(req, cid);
    Reconciliation r = summary(db, cid, s);
    Options options(r.unmatched_book);

    std::unordered_map<int64_t, Row> matched;
    {
        std::string ids;
        Params params;
        for (const auto& l : r.lines)
            if (!l["matched_entry_id"].is_null()) {
                ids += ids.empty() ? "?" : ", ?";
                params.push_back(l["matched_entry_id"]);
            }
        if (!ids.empty())
            for (auto& e : db.query("SELECT e.id, e.amount, substr(v.vdate, 1, 10) AS vdate, v.number, v.vtype, "
                                    "v.narration FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
                                    "WHERE e.id IN (" + ids + ")",
                                    params))
                matched.emplace(e.i("id"), e);
    }
    Json lines = Json::array();
    for (const auto& l : r.lines) {
        const Paise debit = accounting::paise(l.d("debit")), credit = accounting::paise(l.d("credit"));
        Json j = {{"id", l.i("id")},
                  {"date", l.s("txn_date")},
                  {"description", l.s("description")},
                  {"reference", l.s("reference").empty() ? Json(nullptr) : Json(l.s("reference"))},
                  {"debit", debit ? money_text(debit) : ""},
                  {"credit", credit ? money_text(credit) : ""},
                  {"balance", l["balance"].is_null() ? "" : money_text(accounting::paise(l.d("balance")))},
                  {"matched", !l["matched_entry_id"].is_null()},
                  {"kind", l.s("match_kind")}};
        if (!l["matched_entry_id"].is_null()) {
            auto it = matched.find(l.i("matched_entry_id"));
            if (it != matched.end()) {
                const Row& e = it->second;
                j["entry"] = {{"id", e.i("id")},
                              {"vdate", e.s("vdate")},
                              {"number", e.s("number")},
                              {"vtype", vtype_label(e.s("vtype"))},
                              {"narration", e.s("narration")},
                              {"amount", money_text(std::llabs(accounting::paise(e.d("amount"))))}};
            }
        } else {
            const bool money_in = credit > debit;
            Json opts = Json::array();
            for (size_t i : options.for_line(money_in, credit ? credit : debit, day_number(l.s("txn_date")).value_or(0)))
                opts.push_back({{"id", r.unmatched_book[i].id}, {"text", entry_text(r.unmatched_book[i])}});
            j["options"] = opts;
            j["has_options"] = !opts.empty();
        }
        lines.push_back(j);
    }
    Json book = Json::array();
    for (const auto& e : r.unmatched_book)
        book.push_back({{"id", e.id},
                        {"vdate", e.vdate},
                        {"number", e.number},
                        {"vtype", vtype_label(e.vtype)},
                        {"narration", e.narration},
                        {"debit", e.amount > 0 ? money_text(e.amount) : ""},
                        {"credit", e.amount < 0 ? money_text(-e.amount) : ""}});
    Json ledgers = Json::array();
    for (const auto& l : db.query("SELECT id, name FROM acc_ledgers WHERE company_id = ? AND id <> ? "
                                  "ORDER BY name COLLATE NOCASE, id",
                                  {cid, s.i("ledger_id")}))
        ledgers.push_back({{"id", l.i("id")}, {"name", l.s("name")}});
    Json vtypes = Json::array();
    for (const auto& t : VTYPES) vtypes.push_back({{"key", t.key}, {"label", t.label}});
    Json rj = {{"books_balance", money_text(r.books_balance)},
               {"statement_credits", money_text(r.statement_credits)},
               {"statement_debits", money_text(r.statement_debits)},
               {"book_debits", money_text(r.book_debits)},
               {"book_credits", money_text(r.book_credits)},
               {"calculated", money_text(r.calculated)},
               {"closing", r.closing ? Json(money_text(*r.closing)) : Json(nullptr)},
               {"difference", money_text(r.difference)},
               {"balanced", r.balanced},
               {"reconciled", r.reconciled},
               {"matched_count", r.matched_count},
               {"line_count", int(r.lines.size())},
               {"unmatched_lines", int(r.unmatched_lines.size())},
               {"unmatched_book", int(r.unmatched_book.size())}};
    Json sj = {{"id", s.i("id")},           {"filename", s.s("filename")}, {"from_date", s.s("from_date")},
               {"to_date", s.s("to_date")}, {"imported_at", s.s("imported_at")}};
    Json ctx = {{"s", sj},
                {"r", rj},
                {"bank", s.s("ledger")},
                {"lines", lines},
                {"book", book},
                {"has_book", !book.empty()},
                {"has_open_lines", !r.unmatched_lines.empty()},
                {"ledgers", ledgers},
                {"vtypes", vtypes},
                {"is_admin", company.i("user_id") == req.session().get_int("user_id").value_or(-1)},
                {"page_title", translate(req, "Bank reconciliation")}};
    return web::render(req, "bank_recon.html", ctx);
}

Response recon_auto(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    Row s = own_statement(req, cid);
    sync(db, company);
    Transaction tx(db);
    const int matched = auto_match(db, cid, s.i("id"));
    tx.commit();
    web::flash(req,
               matched ? std::to_string(matched) + " more line(s) matched."
                       : std::string("Nothing more could be matched automatically."),
               "ok");
    return to_statement(s.i("id"));
}

Response recon_match(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    Row s = own_statement(req, cid);
    auto line_id = text::whole_number(req.f("line_id")), entry_id = text::whole_number(req.f("entry_id"));
    if (!line_id || !entry_id) {
        web::flash(req, "Choose the Bank Book entry to match with.", "error");
        return to_statement(s.i("id"));
    }
    auto line = db.query_one("SELECT * FROM bank_lines WHERE id = ? AND statement_id = ?", {*line_id, s.i("id")});
    auto entry = db.query_one(
        "SELECT e.id, e.amount FROM acc_entries e JOIN acc_vouchers v ON v.id = e.voucher_id "
        "WHERE e.id = ? AND e.ledger_id = ? AND v.company_id = ?",
        {*entry_id, s.i("ledger_id"), cid});
    if (!line || !entry) web::abort(404);
    Transaction tx(db);
    if (db.query_one("SELECT 1 FROM bank_lines WHERE matched_entry_id = ?", {*entry_id})) {
        web::flash(req, "That Bank Book entry is already matched.", "error");
        return to_statement(s.i("id"));
    }
    const Paise credit = accounting::paise(line->d("credit")), debit = accounting::paise(line->d("debit"));
    const Paise amount = accounting::paise(entry->d("amount"));
    if ((credit > 0) != (amount > 0)) {
        web::flash(req, "A deposit matches a receipt and a withdrawal matches a payment.", "error");
        return to_statement(s.i("id"));
    }
    db.execute("UPDATE bank_lines SET matched_entry_id = ?, match_kind = 'manual' WHERE id = ?", {*entry_id, *line_id});
    tx.commit();
    const Paise diff = std::llabs(amount) - (credit > 0 ? credit : debit);
    if (diff != 0)
        web::flash(req, "Matched. Note: the amounts differ by " + money_text(std::llabs(diff)) + ".", "warning");
    else
        web::flash(req, "Matched.", "ok");
    return to_statement(s.i("id"));
}

Response recon_unmatch(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Row s = own_statement(req, company.i("id"));
    if (auto line_id = text::whole_number(req.f("line_id"))) {
        Transaction tx(db);
        db.execute("UPDATE bank_lines SET matched_entry_id = NULL, match_kind = '' WHERE id = ? AND statement_id = ?",
                   {*line_id, s.i("id")});
        tx.commit();
    }
    web::flash(req, "Match removed.", "ok");
    return to_statement(s.i("id"));
}

Response recon_create(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    Row s = own_statement(req, cid);
    const int64_t bank = s.i("ledger_id");
    auto line_id = text::whole_number(req.f("line_id")), ledger_id = text::whole_number(req.f("ledger_id"));
    try {
        // The line is read under the write lock: pressed twice, or from two
        // computers, the second finds it matched, books nothing and says so.
        Transaction tx(db);
        std::optional<Row> line;
        if (line_id)
            line = db.query_one("SELECT * FROM bank_lines WHERE id = ? AND statement_id = ?", {*line_id, s.i("id")});
        if (line && !(*line)["matched_entry_id"].is_null()) {
            web::flash(req,
                       line->s("match_kind") == "created" ? "This line was already booked as a voucher and matched."
                                                          : "This line is already matched with a Bank Book entry.",
                       "info");
            return to_statement(s.i("id"));
        }
        if (!line || !ledger_id || *ledger_id == bank) {
            web::flash(req, "Choose the ledger to book this line to (for example Bank Charges).", "error");
            return to_statement(s.i("id"));
        }
        const Paise credit = accounting::paise(line->d("credit")), debit = accounting::paise(line->d("debit"));
        const bool money_in = credit > 0;
        const double amount = double(money_in ? credit : debit) / 100;
        BankVoucher v;
        v.vtype = money_in ? "receipt" : "payment";
        v.date = line->s("txn_date");
        v.narration = line->s("description");
        v.reference = line->s("reference");
        v.user_id = req.session().get_int("user_id");
        if (money_in)
            v.lines = {debit_line(bank, amount), credit_line(*ledger_id, amount)};
        else
            v.lines = {debit_line(*ledger_id, amount), credit_line(bank, amount)};
        VoucherWriter writer(db, cid);
        const int64_t vid = writer.save(v);
        auto entry = db.query_one("SELECT id FROM acc_entries WHERE voucher_id = ? AND ledger_id = ? ORDER BY id LIMIT 1",
                                  {vid, bank});
        if (entry)
            db.execute("UPDATE bank_lines SET matched_entry_id = ?, match_kind = 'created' WHERE id = ?",
                       {entry->i("id"), line->i("id")});
        tx.commit();
        web::flash(req, "Booked as a voucher and matched.", "ok");
    } catch (const AccountingError& e) {
        web::flash(req, e.what(), "error");
    }
    return to_statement(s.i("id"));
}

Response recon_delete(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Row s = own_statement(req, company.i("id"));
    Transaction tx(db);
    delete_statement(db, company.i("id"), s.i("id"));
    tx.commit();
    web::flash(req, "The statement was removed. Vouchers booked from it stay in the books.", "ok");
    return to_home(req);
}

}  // namespace

}  // namespace vl::accounting::bank
