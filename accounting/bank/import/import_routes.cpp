// The statement import's first steps: the home page, the upload, the
// password of a locked PDF and the column choice of a layout the reader does
// not know; each ends in a batch to review.
#include "accounting/bank/import/import_routes.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "accounting/bank/batches/batches.h"
#include "accounting/bank/import/import_internal.h"
#include "accounting/bank/reading/tables.h"
#include "accounting/bank/recon/recon.h"
#include "accounting/bank/recon/waiting.h"
#include "accounting/chart/numbers.h"
#include "accounting/posting/sync.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "exchange/reader/reader.h"

namespace vl::accounting::bank {

using web::Json;
using web::Request;
using web::Response;

namespace import {
namespace {

// Declared ahead because register_bank_import names these handlers before their definitions, which
// stand further down in the same unnamed namespace.
Response home(Request& req);
Response upload(Request& req);
Response password(Request& req);
Response password_cancel(Request& req);
Response map(Request& req);

// The file and the few form fields around it; a larger body is refused
// before it is read.
constexpr uint64_t kUploadBody = MAX_FILE + (1u << 20);

}  // namespace
}  // namespace import

void register_bank_import(web::App& app) {
    using namespace import;
    // Every route asks for the owner level. The names in the second argument are what url_for
    // looks up for redirects and links, so renaming one means changing its callers too.
    app.get("/bank/statement-import", "bank_import_home", web::OwnerLevel, home);
    // The only route that accepts files and the larger body; the password and column steps work on
    // the file kept from here.
    app.post("/bank/statement-import/upload", "bank_import_upload", web::OwnerLevel, upload,
             {.max_body = kUploadBody, .uploads = true});
    // One address shows the form on GET and takes the answer on POST. The token names the waiting
    // file, so the file need not be sent again.
    app.route("GET,POST", "/bank/statement-import/password/<token>", "bank_import_password", web::OwnerLevel, password);
    app.post("/bank/statement-import/password/<token>/cancel", "bank_import_password_cancel", web::OwnerLevel,
             password_cancel);
    app.route("GET,POST", "/bank/statement-import/map/<token>", "bank_import_map", web::OwnerLevel, map);
    // From here on the address carries the id of a stored batch instead of a token; these handlers
    // are declared in import_internal.h.
    app.get("/bank/statement-import/<int:bid>", "bank_import_review", web::OwnerLevel, review);
    app.post("/bank/statement-import/<int:bid>/save", "bank_import_save", web::OwnerLevel, save);
    app.post("/bank/statement-import/<int:bid>/post", "bank_import_post", web::OwnerLevel, post_all);
    app.post("/bank/statement-import/<int:bid>/undo", "bank_import_undo", web::OwnerLevel, undo);
    app.post("/bank/statement-import/<int:bid>/delete", "bank_import_discard", web::OwnerLevel, discard);
    app.post("/bank/statement-import/forget", "bank_import_forget", web::OwnerLevel, forget);

    site::menu(app).add({"Accounts", "Import bank statement", "bank_import_home", "owner"});
}

namespace import {

Row own_batch(Request& req, int64_t company_id) {
    // Comes before the query, which would fail on a database where the import's tables were not
    // made yet.
    ensure_tables(req.db());
    // The company is part of the condition, so a batch of another company answers the same 404 as
    // one that does not exist. The left join still finds a batch whose ledger is gone, with an
    // empty name.
    auto b = req.db().query_one(
        "SELECT b.*, COALESCE(l.name, '') AS ledger FROM bimp_batches b "
        "LEFT JOIN acc_ledgers l ON l.id = b.ledger_id WHERE b.id = ? AND b.company_id = ?",
        {req.arg_int("bid"), company_id});
    // Must leave the function, since the next line reads the row without asking again.
    if (!b) web::abort(404);
    return *b;
}

Response to_import_home() { return web::redirect(web::url_for("bank_import_home")); }
Response to_review(int64_t batch_id) { return web::redirect(web::url_for("bank_import_review", {{"bid", batch_id}})); }

namespace {

// The bank accounts offered, with the books brought up to date first.
std::vector<BankAccount> offered(Db& db, const Row& company) {
    // Must run before the accounts are listed, or the list would come from books that are behind.
    sync(db, company);
    return bank_accounts(db, company.i("id"));
}

Response home(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    ensure_tables(db);
    Json banks = Json::array();
    for (const auto& b : offered(db, company)) banks.push_back({{"id", b.id}, {"name", b.name}});
    Json batches = Json::array();
    // The newest 15 batches in any status, each with its line count from the subquery.
    for (const auto& b : db.query(
             "SELECT b.*, COALESCE(l.name, '') AS ledger, "
             "(SELECT COUNT(*) FROM bimp_lines x WHERE x.batch_id = b.id) AS lines FROM bimp_batches b "
             "LEFT JOIN acc_ledgers l ON l.id = b.ledger_id WHERE b.company_id = ? ORDER BY b.id DESC LIMIT 15",
             {cid})) {
        Json j = {{"id", b.i("id")},
                  {"filename", b.s("filename")},
                  {"bank_name", b.s("bank_name").empty() ? Json(nullptr) : Json(b.s("bank_name"))},
                  {"ledger", b.s("ledger")},
                  {"created_at", shown_time(b.s("created_at"))},
                  {"status", b.s("status")},
                  {"lines", b.i("lines")},
                  {"is_review", b.s("status") == "review"},
                  {"is_posted", b.s("status") == "posted"},
                  {"is_undone", b.s("status") == "undone"}};
        // Parsed without exceptions: a summary that is not valid JSON gives a value that is no
        // object, and the page then just shows no posted count.
        auto summary = nlohmann::json::parse(b.s("summary", "{}"), nullptr, false);
        if (summary.is_object() && summary.contains("posted")) j["posted"] = summary["posted"];
        batches.push_back(j);
    }
    // Tells the page whether there is anything for the forget action to remove.
    const int64_t learned = db.scalar("SELECT COUNT(*) FROM bimp_learned WHERE company_id = ?", {cid}).as_int();
    Json ctx = {{"banks", banks},
                {"has_banks", !banks.empty()},
                {"batches", batches},
                {"has_batches", !batches.empty()},
                {"learned", learned},
                {"has_learned", learned > 0},
                {"accept", filereader::ALL_EXT_ATTR},
                {"max_file", MAX_FILE},
                {"page_title", translate(req, "Import bank statement")}};
    return web::render(req, "bank_import_home.html", ctx);
}

// The name of the bank ledger a statement is read for: it names the bank
// when the file's heading does not.
std::string ledger_name(Db& db, int64_t cid, int64_t ledger) {
    return db.scalar("SELECT name FROM acc_ledgers WHERE id = ? AND company_id = ?", {ledger, cid}).as_text();
}

std::string keep_or(Db& db, int64_t cid, int64_t ledger, const std::string& filename, const std::string& data,
                    const std::string& token) {
    // A file that already waits keeps its token, so a second wrong password or a move on to the
    // column choice makes no further copy.
    return token.empty() ? keep_waiting(db, cid, ledger, filename, data) : token;
}

// Reads a file and makes its batch, or sends the person to the password
// page or the column choice; the waiting file of `token` goes once read.
Response read_and_import(Request& req, const Row& company, int64_t ledger_id, const std::string& filename,
                         const std::string& data, const std::string& pdf_password, const std::string& token) {
    Db& db = req.db();
    const int64_t cid = company.i("id");
    ensure_tables(db);
    StatementResult result;
    try {
        result = read_statement(&db, cid, filename, data, pdf_password, ledger_name(db, cid, ledger_id));
    } catch (const filereader::NeedPassword& e) {
        // The file is kept before the redirect because the next request brings only the token and
        // the password. The first request for a password is no error, so a message appears only
        // after a wrong one.
        const std::string t = keep_or(db, cid, ledger_id, filename, data, token);
        if (e.wrong) web::flash(req, e.what(), "error");
        return web::redirect(web::url_for("bank_import_password", {{"token", t}}));
    } catch (const ImportProblem& e) {
        web::flash(req, e.what(), "error");
        return to_import_home();
    } catch (const BankError& e) {
        // A cell that holds no amount: the sentence names where it stands.
        web::flash(req, e.what(), "error");
        return to_import_home();
    } catch (const std::exception&) {
        // Everything not foreseen above lands here: the details go to the log, and the person gets
        // a general sentence with something to try. This handler has to stay last, as it would
        // catch the more specific exceptions too.
        log::exception("bank", "Bank statement could not be read");
        web::flash(req,
                   "This file could not be read. It may be damaged or in a layout the app does not know. Please "
                   "download the statement again as Excel, CSV or PDF from your bank's website.",
                   "error");
        return to_import_home();
    }
    if (result.needs_mapping) {
        // Nothing is stored as a batch yet. The waiting file goes to the column choice, where the
        // handler `map` makes the batch instead.
        const std::string t = keep_or(db, cid, ledger_id, filename, data, token);
        web::flash(req,
                   "The columns of this statement were not recognised. Please tell the app which column is which, "
                   "once; it remembers.",
                   "info");
        return web::redirect(web::url_for("bank_import_map", {{"token", t}}));
    }
    // The Books are built before the transaction opens, and create_batch then uses them for its
    // suggestions.
    Books books(db, company, ledger_id);
    Transaction tx(db);
    const int64_t batch =
        create_batch(db, books, filename, result.lines, result.bank, req.session().get_int("user_id"));
    // Dropped in the same transaction that stores the batch, so the file stops waiting only once
    // its lines are kept. A direct upload has no token and nothing to drop.
    if (!token.empty()) drop_waiting(db, cid, token);
    tx.commit();
    // Counts the lines read, including those that create_batch marked as duplicates or found
    // booked.
    std::string msg = std::to_string(result.lines.size()) + " lines read from the " +
                      (result.scanned ? "scanned file" : "statement");
    if (!result.bank.empty()) msg += " (" + result.bank + ")";
    web::flash(req, msg + ". Check the suggestions, then press Post all.", "ok");
    // Notes with the level ok keep it; any other level is shown as info.
    for (const auto& n : result.notes) web::flash(req, n.text, n.level == "ok" ? "ok" : "info");
    return to_review(batch);
}

Response upload(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    // An empty or non-numeric choice gives no value and ends here, before the books are brought up
    // to date.
    auto ledger = whole_number(req.f("ledger_id"));
    if (!ledger) {
        web::flash(req, "Please choose the bank account.", "error");
        return to_import_home();
    }
    auto banks = offered(db, company);
    // The posted id is compared with the accounts on offer, so an id of another company or of a
    // ledger that is no bank account is refused.
    if (std::none_of(banks.begin(), banks.end(), [&](const BankAccount& b) { return b.id == *ledger; })) {
        web::flash(req, "Please choose a bank account.", "error");
        return to_import_home();
    }
    const web::UploadedFile* file = req.file("file");
    // A browser sends the file field even when nothing was chosen, then with an empty name, so
    // both cases count as no file.
    if (!file || file->filename.empty()) {
        web::flash(req, "Please choose the bank statement file.", "error");
        return to_import_home();
    }
    // The route's body limit lies 1 MiB above MAX_FILE to leave room for the form fields, so a
    // file slightly too big can still arrive and gets its own sentence here.
    if (file->size > MAX_FILE) {
        web::flash(req, "That file is too big (20 MB at most).", "error");
        return to_import_home();
    }
    // No password and no token yet: if the file turns out to need a password or a column choice,
    // read_and_import keeps it and makes the token.
    return read_and_import(req, company, *ledger, file->filename, read_upload(file->path.string()), "", "");
}

WaitingFile need_waiting(Request& req, int64_t company_id) {
    // Looked up by company and token together, so a token opens a file only within the company it
    // is kept for.
    auto w = find_waiting(req.db(), company_id, req.arg("token"));
    if (!w) web::abort(404);
    return *w;
}

Response password(Request& req) {
    Row company = need_company(req);
    WaitingFile w = need_waiting(req, company.i("id"));
    // Ledger, name and content come from the waiting file, and the form adds only the password. A
    // wrong one leads back to this page with the same token.
    if (req.method() == "POST")
        return read_and_import(req, company, w.ledger_id, w.filename, w.data, req.form("pdf_password"), w.token);
    Json ctx = {{"token", w.token},
                {"filename", w.filename},
                {"action", web::url_for("bank_import_password", {{"token", w.token}})},
                {"cancel", web::url_for("bank_import_password_cancel", {{"token", w.token}})},
                {"back", web::url_for("bank_import_home")},
                {"page_title", translate(req, "Password of the statement")}};
    return web::render(req, "bank_import_password.html", ctx);
}

Response password_cancel(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    Transaction tx(db);
    // No function above commits for this route, so the removal needs its own transaction and
    // commit.
    drop_waiting(db, company.i("id"), req.arg("token"));
    tx.commit();
    web::flash(req, "The file was removed. Nothing was imported.", "ok");
    return to_import_home();
}

Response map(Request& req) {
    Row company = need_company(req);
    Db& db = req.db();
    const int64_t cid = company.i("id");
    WaitingFile w = need_waiting(req, cid);
    std::vector<filereader::CellRow> rows;
    try {
        // Read again on GET and on POST from the same kept content, so the row numbers a person
        // saw still fit when the choice comes back.
        rows = filereader::rows(w.filename, w.data);
    } catch (const filereader::ReadProblem& e) {
        web::flash(req, e.what(), "error");
        return to_import_home();
    }
    // Each wrong choice below returns this redirect. The file still waits under the same token, so
    // the person can choose again without a new upload.
    const Response again = web::redirect(web::url_for("bank_import_map", {{"token", w.token}}));
    if (req.method() == "GET") {
        Json shown = Json::array();
        size_t width = 0;
        // Stays 0 until a heading row is found; the page then gets 1 when there was none.
        int guess = 0;
        // The page shows at most 25 rows of 14 cells. This limits the preview only: the lines are
        // later read from all rows.
        for (size_t i = 0; i < rows.size() && i < 25; ++i) {
            Json cells = Json::array();
            int filled = 0;
            bool dated = false;
            for (size_t c = 0; c < rows[i].size() && c < 14; ++c) {
                const auto& cell = rows[i][c];
                cells.push_back(cell.is_null() ? std::string() : cell.to_text());
                if (cell.filled()) ++filled;
                if (role_rank(cell, "date")) dated = true;
            }
            width = std::max(width, cells.size());
            // The first row with three filled cells, one of them fitting the date role, is taken
            // as the heading. With five title rows of one cell each and the headings in the sixth,
            // the guess is 6, counted from 1 as on the page.
            if (!guess && filled >= 3 && dated) guess = int(i) + 1;
            shown.push_back({{"n", i + 1}, {"cells", cells}});
        }
        Json columns = Json::array();
        // The form sends back the index counted from 0, while the person sees the same column
        // counted from 1.
        for (size_t c = 0; c < width; ++c) columns.push_back({{"index", c}, {"label", std::to_string(c + 1)}});
        Json roles = Json::array();
        for (const auto& r : ROLES) roles.push_back({{"role", r.key}, {"label", r.label}});
        Json ctx = {{"token", w.token},
                    {"filename", w.filename},
                    {"rows", shown},
                    {"guess", guess ? guess : 1},
                    {"width", width},
                    {"columns", columns},
                    {"roles", roles},
                    {"page_title", translate(req, "Choose the columns")}};
        return web::render(req, "bank_import_map.html", ctx);
    }

    // Kept as an optional until all fields are looked at, so that one message covers a bad row
    // number and a bad column alike.
    auto header = whole_number(req.f("header_row"));
    Columns cols;
    bool typed_ok = header.has_value();
    for (const auto& r : ROLES) {
        const std::string v = req.f("col_" + std::string(r.key));
        // An empty field means the statement has no such column, which is no mistake by itself;
        // the required roles are checked further down.
        if (v.empty()) continue;
        auto n = whole_number(v);
        // The bound also keeps the number small enough for the cast to int below.
        if (!n || *n > 1000) {
            typed_ok = false;
            continue;
        }
        cols[std::string(r.key)] = int(*n);
    }
    if (!typed_ok) {
        web::flash(req, "Please type the number of the heading row and choose the columns.", "error");
        return again;
    }
    // Debit without credit, or the reverse, is not enough, as half of the movements would be
    // missing; a single amount column can stand for both.
    if (!cols.count("date") || !((cols.count("debit") && cols.count("credit")) || cols.count("amount"))) {
        web::flash(req, "Please choose the Date column and either the Debit and Credit columns or one Amount column.",
                   "error");
        return again;
    }
    // Checked before the number is used as an index: a file of 40 rows accepts 1 to 40. Further
    // down, `at` counts from 0, so a typed 6 becomes 5.
    if (*header < 1 || size_t(*header) > rows.size()) {
        web::flash(req, "The heading row number is not in the file.", "error");
        return again;
    }
    const int at = int(*header) - 1;
    std::vector<StatementLine> lines;
    try {
        // Runs before anything is written, so a choice that cannot be read leaves no batch and no
        // remembered layout.
        lines = lines_from_rows(rows, at, cols);
    } catch (const BankError& e) {
        // A cell of a chosen amount column that is no number: its sentence,
        // and the choice can be made again.
        web::flash(req, e.what(), "error");
        return again;
    }
    // Columns can be readable and still give no transaction, for example when the heading row
    // typed is the last row; an empty batch is not stored.
    if (lines.empty()) {
        web::flash(req, "No transactions were found with these columns. Please check the heading row and the columns.",
                   "error");
        return again;
    }
    // A browser leaves an unticked box out of the form, so an empty field means no.
    const bool remember = !req.f("remember").empty();
    Books books(db, company, w.ledger_id);
    Transaction tx(db);
    if (remember) {
        // Holds each role with its column counted from 0, such as date 0 and amount 4; the heading
        // row is stored counted from 0 as well.
        nlohmann::json mapping = nlohmann::json::object();
        for (const auto& [role, index] : cols) mapping[role] = index;
        // Found again by the company and the signature of the heading row. Choosing anew for the
        // same layout replaces its row number and columns, but the name stays that of the file
        // first remembered.
        db.execute(
            "INSERT INTO bimp_formats (company_id, signature, header_row, mapping, name, updated_at) "
            "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(company_id, signature) DO UPDATE SET "
            "header_row = excluded.header_row, mapping = excluded.mapping, updated_at = excluded.updated_at",
            {cid, signature_of(rows[size_t(at)]), int64_t(at), mapping.dump(),
             std::string(text::cut_chars(w.filename, 80)), accounting::local_now()});
    }
    const int64_t batch = create_batch(db, books, w.filename, lines, bank_name_of(rows, at, books.bank_name),
                                       req.session().get_int("user_id"));
    // The remembered layout, the batch and the removal of the waiting file share one commit, so no
    // batch is stored while its file still waits to be imported again.
    drop_waiting(db, cid, w.token);
    tx.commit();
    web::flash(req,
               std::to_string(lines.size()) + " lines read." +
                   (remember ? " The column choice is remembered for this layout." : ""),
               "ok");
    return to_review(batch);
}

}  // namespace
}  // namespace import

}  // namespace vl::accounting::bank
