/*
 * Wires the import and export pages to their addresses and holds the helpers their handlers share.
 * Registration also counts requests in flight, sets upload limits by path and clears batches left
 * unfinished by the last run. A request is resolved to a company, or to a row with id 0 for a
 * session importing without one, and that id then drives the batch and job lookups. A background
 * job is followed from its progress page through the status route to the done route, which turns
 * its outcome into flash messages. Stored English texts are translated as they are shown, not when
 * they are saved.
 */
#include "exchange/routes/data_routes.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>
#include <shared_mutex>

#include "core/site/pipeline.h"
#include "core/backup/routes.h"
#include "core/base/dates.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/menu.h"
#include "core/site/page_context.h"
#include "core/web/context.h"
#include "exchange/batches/batches.h"
#include "exchange/jobs/jobs.h"
#include "exchange/pending/pending.h"
#include "exchange/routes/routes_internal.h"
#include "exchange/run/run.h"
#include "exchange/tally/readers.h"

namespace vl::exchange {

namespace routes {

namespace {

Response data_exchange(Request& req);
Response import_progress(Request& req);
Response import_job_status(Request& req);
Response import_job_cancel(Request& req);
Response import_job_done(Request& req);
Response import_summary_page(Request& req);
Response import_undo(Request& req);

// 700 × 1024 × 1024 bytes. The limit is matched by path in import_upload_limit, so a change to
// either address there must keep the two in step.
constexpr uint64_t kWorkbookLimit = 734003200;  // 700 MiB: invoice and challan workbooks

}  // namespace

}  // namespace routes

// Called with the app while it is being set up. The endpoint names given here are looked up again
// by url_for, redirect_to and has_endpoint in this code, so renaming one means changing those
// strings as well.
void register_data_routes(web::App& app) {
    using namespace routes;
    tally::install_readers();
    // The same sum is set again by path in import_upload_limit; change both together, or the route
    // and the hook will disagree about the size allowed.
    const web::RouteOptions upload{.max_body = MAX_UPLOAD + UPLOAD_SLACK, .uploads = true};
    app.get("/data", "data_exchange", kImportAccess, data_exchange);
    app.post("/data/import/tally", "import_tally", kImportAccess, import_tally, upload);
    app.post("/data/import/excel", "import_excel", kImportAccess, import_excel, upload);
    app.get("/data/import/columns", "import_columns", kImportAccess, import_columns);
    app.post("/data/import/excel/columns", "import_excel_columns", kImportAccess, import_excel_columns);
    app.get("/data/import/preview", "import_preview", kImportAccess, import_preview);
    app.post("/data/import/confirm", "import_confirm", kImportAccess, import_confirm);
    app.get("/data/import/progress/<job_id>", "import_progress", kImportAccess, import_progress);
    app.get("/data/import/job/<job_id>", "import_job_status", kImportAccess, import_job_status);
    app.post("/data/import/job/<job_id>/cancel", "import_job_cancel", kImportAccess, import_job_cancel);
    app.get("/data/import/job/<job_id>/done", "import_job_done", kImportAccess, import_job_done);
    // One endpoint per address in this framework: the summary of a given
    // batch has its own name.
    app.get("/data/import/summary", "import_summary_page", kImportAccess, import_summary_page);
    // Both summary addresses share one handler. The plain one carries no batch_id, which the
    // handler takes as a request for the latest batch.
    app.get("/data/import/summary/<int:batch_id>", "import_summary_batch", kImportAccess,
            import_summary_page);
    // Undo, the template and the exports ask for the owner level, while the import steps above use
    // kImportAccess.
    app.post("/data/import/undo", "import_undo", web::OwnerLevel, import_undo);
    app.get("/data/export/tally", "export_to_tally", web::OwnerLevel, export_to_tally);
    app.get("/data/template/<kind>", "import_template", web::OwnerLevel, import_template);
    app.get("/data/export/excel", "export_to_excel", web::OwnerLevel, export_to_excel);

    // The counter first, then the limit, both in the uploads stage, before the
    // form protection reads any body.
    app.before_request(site::stage::uploads, "import_request_counter", [](Request& req) -> std::optional<Response> {
        const std::string& p = req.path();
        if (p.rfind("/static/", 0) == 0) return std::nullopt;
        // Reading a job's status or its done page does not raise the count, so a page that follows
        // a job adds nothing to it. A cancel is a POST and is counted.
        if (req.method() == "GET" && p.rfind("/data/import/job/", 0) == 0) return std::nullopt;
        raise_requests();
        // Marks this request as counted, so the teardown lowers the counter for exactly the
        // requests that raised it. Without the mark, a static file or a status read would lower a
        // count it never raised.
        req.g()["import_counted"] = true;
        return std::nullopt;
    });
    app.before_request(site::stage::uploads, "import_upload_limit", [](Request& req) -> std::optional<Response> {
        // Other methods and other paths leave here with whatever limit they already had.
        if (req.method() != "POST") return std::nullopt;
        const std::string& p = req.path();
        if (p == "/data/import/invoices" || p == "/data/import/challans")
            req.set_max_body(kWorkbookLimit);
        else if (p == "/data/import/tally" || p == "/data/import/excel")
            req.set_max_body(MAX_UPLOAD + UPLOAD_SLACK);
        return std::nullopt;
    });
    app.teardown_request(site::stage::uploads, "import_request_counter", [](Request& req, std::exception_ptr) {
        if (req.g().count("import_counted")) {
            // The mark goes before the counter is lowered, so a second teardown of the same
            // request could not lower it twice.
            req.g().erase("import_counted");
            lower_requests();
        }
    });

    // small_file looks this service up by its type on each call and falls back to the SMALL_FILE
    // constant when it is not there.
    app.settings().services.provide(std::make_shared<ImportLimits>(), "the import engine");
    site::menu(app).add({"Company", "Import and export data", "data_exchange", "owner"});

    // A background import the last run of the program could not finish (a
    // power cut) is taken out again, as a cancel would have.
    try {
        std::string database;
        {
            // The inner block ends the lock once the path is copied, so the settings are not held
            // locked while the database is opened and cleaned.
            std::shared_lock lock(app.settings().mutex);
            database = app.settings().config.DATABASE.string();
        }
        // With no database file yet there can be no unfinished batch, so the whole check is
        // skipped.
        if (std::filesystem::exists(database)) {
            // The connection the start-up already opened, when there is one.
            web::AppContext context(app);
            // The reference belongs to the context above, which has to stay alive for as long as
            // db is used.
            Db& db = context.db();
            // The batch tables are created on demand by ensure_batch_tables when a screen is
            // shown, so a database may not have them yet and the clean-up must not assume they
            // exist.
            if (!db.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'import_batches'").empty()) {
                if (int n = stop_unfinished_batches(db))
                    log::warning("exchange", std::to_string(n) + " unfinished import(s) of the last run were taken out");
            }
        }
    } catch (...) {
        // A failed check is logged and goes no further, so it does not stop the program from
        // starting.
        log::exception("exchange", "Unfinished imports could not be checked");
    }
}

namespace routes {

// ---------------------------------------------------------------- shared steps

std::filesystem::path data_dir(Request& req) {
    // The shared lock is held until the return value has been built, so the caller gets its own
    // copy and needs no lock to use it. database_path works the same way.
    std::shared_lock lock(req.app().settings().mutex);
    return req.app().settings().config.DATA_DIR;
}

std::string database_path(Request& req) {
    std::shared_lock lock(req.app().settings().mutex);
    return req.app().settings().config.DATABASE.string();
}

bool is_fetch(Request& req) { return req.header("X-Requested-With") == "fetch"; }

// A script's fetch would follow an HTTP redirect by itself and receive the page's HTML, so such a
// request gets the address as JSON and moves the browser on its own. An ordinary form post gets a
// real redirect.
Response go(Request& req, const std::string& url) {
    if (is_fetch(req)) return Response::json({{"redirect", url}});
    return web::redirect(url);
}

// The error counterpart of go: a fetch gets the sentence with status 400, and a normal request
// finds it as a flash message on the import screen.
Response fail(Request& req, const std::string& sentence) {
    if (is_fetch(req)) return Response::json_error(sentence, 400);
    web::flash(req, sentence, "error");
    return web::redirect_to(req, "data_exchange");
}

bool standalone(Request& req) { return !current_company(req).has_value(); }

// The session flag counts only while no company is current; once one is chosen this is false even
// if the flag is still set.
bool standalone_import(Request& req) { return standalone(req) && req.session().get_bool("import_standalone"); }

namespace {

// Builds a Row without a query. Names and values are pushed in the same pass, so position i in one
// always belongs to position i in the other.
Row make_row(const std::vector<std::pair<std::string, Value>>& cells) {
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<Value> vals;
    for (const auto& [k, v] : cells) {
        cols->push_back(k);
        vals.push_back(v);
    }
    return Row(cols, std::move(vals));
}

}  // namespace

// Gives the current company or, for a session marked import_standalone, a made-up row. Anyone else
// is sent to the companies page, and halt must leave the handler there, or the made-up row would
// be returned to them too.
Row working_company(Request& req) {
    if (auto c = current_company(req)) return *c;
    if (!req.session().get_bool("import_standalone")) web::halt(web::redirect_to(req, "companies"));
    // Id 0 is the sign for "no company" that render_screen tests. The row carries the columns
    // named here and no others, so code that may receive it must not read further company columns.
    return make_row({{"id", int64_t(0)},
                     {"user_id", session_user_id(req)},
                     {"gst_state", ""},
                     {"company_name", ""},
                     {"owner_name", req.session().get_str("user_name").value_or("")}});
}

// Chooses the company the import goes into. The id in the pending data may differ from the current
// company, so it is looked up together with the session's user; an id that matches no company of
// that user falls back to the working company.
Row import_target(Request& req, const Json& pending) {
    Row working = working_company(req);
    if (pending.contains("target_company") && pending["target_company"].is_number_integer()) {
        const int64_t id = pending["target_company"].get<int64_t>();
        if (id != working.i("id"))
            if (auto row = req.db().query_one("SELECT * FROM companies WHERE id = ? AND user_id = ?",
                                              {id, session_user_id(req)}))
                return *row;
    }
    return working;
}

uint64_t small_file(Request& req) {
    if (auto* limits = req.app().settings().services.find<ImportLimits>()) return limits->small_file;
    return SMALL_FILE;
}

std::optional<Json> load_pending(Request& req, const std::string& token) {
    // The token has to pass token_ok and equal the one in this session before it is used to reach
    // a file, so a token from another session finds nothing.
    if (!token_ok(token) || req.session().get_str("import_token").value_or("") != token) return std::nullopt;
    return read_pending_file(data_dir(req), token);
}

void drop_pending(Request& req, const std::string& token, const Json* pending) {
    drop_pending_file(data_dir(req), token, pending);
    // The session forgets the token only when it is the one being dropped. Dropping an older
    // import leaves a newer one in the same session usable.
    if (req.session().get_str("import_token").value_or("") == token) req.session().erase("import_token");
}

// ---------------------------------------------------------------- the screen

namespace {

Json kinds_json() {
    Json out = Json::array();
    for (const auto& k : KINDS()) {
        Json fields = Json::array();
        for (const auto& f : fields_for(k.kind)) fields.push_back({{"key", f.key}, {"label", f.label}, {"required", f.required}});
        out.push_back({{"kind", k.kind}, {"label", k.label}, {"fields", fields}});
    }
    return out;
}

// An ISO time as people read it: a blank in place of the "T".
std::string shown_time(std::string t) {
    // Position 10 follows the ten characters of the date, so "2024-05-01T09:30:00" becomes
    // "2024-05-01 09:30:00". A bare date or an empty text is too short for the test and comes back
    // unchanged.
    if (t.size() > 10 && t[10] == 'T') t[10] = ' ';
    return t;
}

Json report_kinds_json() {
    Json out = Json::array();
    for (const auto& k : REPORT_KINDS) out.push_back({{"kind", k.kind}, {"label", k.label}});
    return out;
}

Json exports_json() {
    Json out = Json::array();
    for (const auto& k : EXPORTS) out.push_back({{"kind", k.kind}, {"label", k.label}});
    return out;
}

std::string fy_start_of_today() {
    return dates::iso(dates::fy_start(dates::today()));
}

// A job's values as the status route and the progress page give them: its
// title, phase and outcome in the reader's language.
Json shown_job(Request& req, const Job& job) {
    Json j = job.as_json();
    // The verb stays in the lookup key and the file name is passed as a value: "Importing
    // march.xlsx" is looked up as "Importing {file}" with file "march.xlsx". One entry thus serves
    // every file name, and a title with neither verb stays as as_json gave it.
    for (const char* verb : {"Checking ", "Importing "})
        if (job.title.rfind(verb, 0) == 0)
            j["title"] =
                translate_format(req, std::string(verb) + "{file}", {{"file", job.title.substr(std::strlen(verb))}});
    j["phase"] = translate(req, j.value("phase", std::string()));
    j["message"] = shown_outcome(req, j.value("message", std::string()));
    j["done_url"] = req.app().url_for("import_job_done", {{"job_id", job.id}});
    return j;
}

// Adds to shown_job what a page needs to follow and cancel the job. The status route replies with
// shown_job alone, so the id, both addresses and the running flag are not in its answer.
Json job_json(Request& req, const Job& job) {
    Json j = shown_job(req, job);
    j["id"] = job.id;
    j["status_url"] = req.app().url_for("import_job_status", {{"job_id", job.id}});
    j["cancel_url"] = req.app().url_for("import_job_cancel", {{"job_id", job.id}});
    j["running"] = job.running();
    return j;
}

}  // namespace

// A batch's summary in the reader's language: it is stored in English as
// parts joined by ", " ("3 new parties", "1 supplier"). Each part's form is
// kept under the label "Import summary: ", so that a name such as "Export
// customers" elsewhere never takes one of these forms; a part without one
// is shown as stored. A kind's noun may hold ", " itself ("2 stock groups,
// units, godowns and cost centres"): such a part is taken whole.
std::string shown_summary(Request& req, const std::string& text) {
    static const std::string kLabel = "Import summary: ";
    std::string out;
    for (size_t start = 0;;) {
        size_t end = text.find(", ", start);
        const size_t blank = text.find_first_not_of("0123456789", start);
        // A part is checked against the nouns when it starts with digits followed by a blank;
        // anything else is cut at the next ", ".
        if (blank != start && blank < text.size() && text[blank] == ' ')
            for (const auto& noun : SUMMARY_NOUNS)
                for (std::string_view n : {noun.one, noun.many}) {
                    const size_t after = blank + 1 + n.size();
                    // Nouns without ", " need no help, since the plain search already cuts them
                    // rightly. For "2 stock groups, units, godowns and cost centres, 1 supplier"
                    // the first cut would fall after "groups"; the match moves it to just before
                    // ", 1 supplier".
                    if (n.find(", ") == std::string_view::npos || text.compare(blank + 1, n.size(), n) != 0) continue;
                    if (after == text.size())
                        end = std::string::npos;
                    else if (text.compare(after, 2, ", ") == 0)
                        end = after;
                }
        const std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string shown = translate(req, kLabel + part);
        // A result that still begins with the label means no translated form was found, so the
        // stored part is shown without the label.
        out += (start ? ", " : "") + (shown.rfind(kLabel, 0) == 0 ? part : shown);
        if (end == std::string::npos) return out;
        // Steps over the two characters of the separator. From here on start is above zero, which
        // is also what puts ", " before each later part.
        start = end + 2;
    }
}

// The outcome of an import in the reader's language (see routes_internal.h).
std::string shown_outcome(Request& req, const std::string& text) {
    // The summary inside an outcome ends at ". Skipped ". In "Imported: 3 new parties. Skipped 2
    // rows" start is 10 and end is 23, so "3 new parties" is cut out for shown_summary and the
    // rest is translated as one sentence.
    const size_t end = text.find(". Skipped ");
    size_t start = std::string::npos;
    if (text.rfind("Imported: ", 0) == 0) {
        start = std::string_view("Imported: ").size();
    } else {
        for (std::string_view tag : {" (new company): ", " (added to your existing company): "})
            if (size_t at = text.find(tag); at != std::string::npos && at < end) {
                start = at + tag.size();
                break;
            }
    }
    // Without both borders in the right order there is no summary to cut out, and the whole text
    // is translated as it stands.
    if (start == std::string::npos || end == std::string::npos || end < start) return translate(req, text);
    // A stand-in no table holds and no reader types.
    static const std::string kStandIn = "\x1f";
    std::string shown = translate(req, text.substr(0, start) + kStandIn + text.substr(end));
    const size_t at = shown.find(kStandIn);
    // A translation that leaves the mark out has no place for the summary, so it is shown without
    // one.
    if (at == std::string::npos) return shown;
    return shown.replace(at, kStandIn.size(), shown_summary(req, text.substr(start, end - start)));
}

// Builds the import screen for the plain page and for the progress page. It takes import_result
// out of the session, so a result is shown once and is gone on reload.
Response render_screen(Request& req, Json extra) {
    Db& db = req.db();
    // Comes before the batch queries below, since this may be the first use of the database for
    // imports.
    ensure_batch_tables(db);
    const Row company = working_company(req);
    const int64_t cid = company.i("id");
    Json ctx = Json::object();
    ctx["page_title"] = "Import and export data";
    Json result = req.session().pop("import_result");
    ctx["import_result"] = result;
    ctx["kinds"] = kinds_json();
    ctx["report_kinds"] = report_kinds_json();
    ctx["exports"] = exports_json();
    ctx["standalone"] = cid == 0;
    Json owned = Json::array();
    if (cid != 0) {
        std::vector<std::pair<std::string, Row>> rows;
        for (const auto& r : db.query("SELECT id, company_name FROM companies WHERE user_id = ?", {session_user_id(req)}))
            rows.emplace_back(text::lower(r.s("company_name")), r);
        // Compares the lower-case names alone; companies whose names differ only in case keep the
        // order the query gave them.
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& [k, r] : rows)
            owned.push_back({{"id", r.i("id")}, {"company_name", r.s("company_name")}, {"current", r.i("id") == cid}});
    }
    ctx["owned_companies"] = owned;
    // The list includes the current company, so a choice exists from two companies upwards.
    ctx["has_owned_companies"] = owned.size() > 1;
    ctx["start"] = fy_start_of_today();
    ctx["end"] = dates::iso(dates::today());
    ctx["max_upload"] = MAX_UPLOAD_TEXT;
    ctx["backup_dir"] = backup_places(req.app()).backup_dir.string();
    ctx["tally_ready"] = tally_readers_present();
    ctx["has_template"] = req.app().has_endpoint("import_template");
    ctx["has_excel_export"] = req.app().has_endpoint("export_to_excel");
    ctx["has_tally_export"] = req.app().has_endpoint("export_to_tally");
    if (auto last = last_batch(db, cid)) {
        ctx["last"] = {{"id", last->i("id")},
                       {"created_at", shown_time(last->s("created_at"))},
                       {"source", last->s("source")},
                       {"summary", shown_summary(req, last->s("summary"))},
                       {"unfinished", last->s("summary") == "unfinished" && !batch_being_written(last->i("id")) &&
                                          !running_job(cid)}};
        ctx["last_summary"] = shown_summary(req, import_summary_text(db, last->i("id")));
    }
    // A job of this company started by another user is left out, because own_job would answer that
    // user's job addresses with 404.
    if (auto running = running_job(cid); running && running->user_id == session_user_id(req))
        ctx["running"] = job_json(req, *running);
    // Copied last, so a value in extra replaces one of the same name set above.
    for (auto it = extra.begin(); it != extra.end(); ++it) ctx[it.key()] = it.value();
    return web::render(req, "data_exchange.html", ctx);
}

namespace {

Response data_exchange(Request& req) { return render_screen(req, Json::object()); }

// ---------------------------------------------------------------- jobs

// The person's own job: a job is found by the user who started it, so a job
// running for another of their companies is still theirs to watch.
std::shared_ptr<Job> own_job(Request& req) {
    auto job = find_job(req.arg("job_id"));
    // A missing job and someone else's job give the same 404. Callers use the pointer without a
    // test, so abort must not return here.
    if (!job || job->user_id != session_user_id(req)) web::abort(404);
    return job;
}

Response import_progress(Request& req) {
    auto job = own_job(req);
    return render_screen(req, {{"job", job_json(req, *job)}});
}

Response import_job_status(Request& req) {
    auto job = own_job(req);
    return Response::json(shown_job(req, *job));
}

Response import_job_cancel(Request& req) {
    auto job = own_job(req);
    // The reply does not look at the job's state, so "ok" means the cancel was passed on, not that
    // the job has ended. The progress page shows what became of it.
    job->cancel();
    if (is_fetch(req) || req.wants_json()) return Response::json({{"ok", true}});
    return web::redirect_to(req, "import_progress", {{"job_id", job->id}});
}

Response import_job_done(Request& req) {
    auto job = own_job(req);
    // The outcome is not final while the job runs, so an early visit goes back to the progress
    // page and flashes nothing.
    if (job->running()) return web::redirect_to(req, "import_progress", {{"job_id", job->id}});
    const std::string level = job->level().empty() ? "info" : job->level();
    if (!job->message().empty()) web::flash(req, shown_outcome(req, job->message()), level);
    for (const auto& d : job->details()) web::flash(req, shown_outcome(req, d), "info");
    // The job's own target is followed only for status "done"; any other ending, or a job without
    // a target, returns to the import screen with the messages above.
    if (job->status() == "done" && !job->redirect().empty()) return web::redirect(job->redirect());
    return web::redirect_to(req, "data_exchange");
}

// ---------------------------------------------------------------- summary and undo

Response import_summary_page(Request& req) {
    const Row company = need_company(req);
    const int64_t cid = company.i("id");
    Db& db = req.db();
    ensure_batch_tables(db);
    std::optional<Row> batch;
    if (int64_t id = req.arg_int("batch_id"))
        batch = db.query_one("SELECT * FROM import_batches WHERE id = ? AND company_id = ?", {id, cid});
    if (!batch) batch = last_batch(db, cid);
    if (!batch) {
        web::flash(req, "There is no import to show yet.", "info");
        return web::redirect_to(req, "data_exchange");
    }
    Json info = import_summary(db, batch->i("id"));
    auto& app = req.app();
    Json sections = Json::array();
    for (auto& s : info["sections"]) {
        const std::string endpoint = s["endpoint"];
        // Maps a section's endpoint to the one that edits an existing record. Sections with no
        // such page give an empty name, and their rows are shown without a link.
        const std::string edit = endpoint == "customer_form"     ? "customer_edit"
                                 : endpoint == "supplier_form"   ? "supplier_edit"
                                 : endpoint == "product_form"    ? "product_edit"
                                 : endpoint == "acc_ledger_edit" ? "acc_ledger_edit"
                                                                 : "";
        std::vector<std::pair<std::string, Json>> rows;
        for (const auto& r : s["rows"]) {
            std::string name = r["name"];
            // Rows with a type are named by the translated type and their number, for example
            // "Invoice 12", or by the type alone when the number is empty.
            if (r.contains("type")) {
                const std::string type = translate(req, r["type"].get<std::string>());
                const std::string number = r["number"];
                name = number.empty() ? type : type + " " + number;
            }
            Json row = {{"name", name}, {"href", ""}};
            if (!edit.empty() && app.has_endpoint(edit))
                row["href"] = app.url_for(edit, {{std::string(s["arg"]), r["id"].get<int64_t>()}});
            // The sort key is the name as displayed, taken after translation, so the list is in
            // order for the reader's language and not by the stored English.
            rows.emplace_back(text::casefold(name), row);
        }
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        Json list = Json::array();
        for (auto& [k, r] : rows) list.push_back(r);
        sections.push_back({{"table", s["table"]},
                            {"heading", translate(req, s["heading"].get<std::string>())},
                            {"rows", list},
                            {"count", list.size()}});
    }
    for (auto& m : info["matches"]) {
        m["href"] = "";
        if (!m["existing_id"].is_number_integer()) continue;
        const bool customer = m["kind"] == "customers";
        const std::string edit = customer ? "customer_edit" : "supplier_edit";
        const int64_t id = m["existing_id"].get<int64_t>();
        // The table name is joined into the SQL because a name cannot be a bound parameter; it is
        // one of these two literals, never text from the import.
        const char* table = customer ? "customers" : "suppliers";
        if (app.has_endpoint(edit) &&
            db.query_one(std::string("SELECT 1 FROM ") + table + " WHERE id = ? AND company_id = ?", {id, cid}))
            m["href"] = app.url_for(edit, {{customer ? "cid" : "sid", id}});
        m["near"] = m["how"] == "near";
    }
    Json b = {{"id", batch->i("id")},
              {"created_at", shown_time(batch->s("created_at"))},
              {"source", batch->s("source")},
              {"summary", shown_summary(req, batch->s("summary"))},
              {"backup_file", batch->s("backup_file")},
              {"undone_at", shown_time(batch->s("undone_at"))},
              {"undone", !batch->s("undone_at").empty()}};
    info["text"] = shown_summary(req, info.value("text", std::string()));
    Json ctx = {{"page_title", "What the import made"},
                {"batch", b},
                {"info", info},
                {"sections", sections},
                {"has_matches", !info["matches"].empty()}};
    return web::render(req, "import_summary.html", ctx);
}

Response import_undo(Request& req) {
    const Row company = need_company(req);
    const int64_t cid = company.i("id");
    // A running job is still adding records, so undo waits until it has finished or been
    // cancelled.
    if (running_job(cid)) {
        web::flash(req, "An import is still running. Wait for it to finish or cancel it first.", "error");
        return web::redirect_to(req, "data_exchange");
    }
    auto done = undo(req.db(), cid);
    if (!done) {
        web::flash(req, "There is no import to undo.", "warning");
        return web::redirect_to(req, "data_exchange");
    }
    // undo can report a running import itself, beyond the job check above; the user gets the same
    // message and no removal is announced.
    if (done->running) {
        web::flash(req, "An import is still running. Wait for it to finish or cancel it first.", "error");
        return web::redirect_to(req, "data_exchange");
    }
    std::string msg = "Undid the import from " + shown_time(done->batch.s("created_at")) + ": removed " +
                      std::to_string(done->removed) + " record(s).";
    // The second sentence appears only when something was kept, so the user learns why fewer
    // records went than the import made.
    if (done->kept)
        msg += " Kept " + std::to_string(done->kept) + " that are already used by newer bills or payments.";
    web::flash(req, msg, "ok");
    return web::redirect_to(req, "data_exchange");
}

}  // namespace

}  // namespace routes

}  // namespace vl::exchange
