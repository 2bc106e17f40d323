// The steps of one import: the upload, the column choice of a list, the
// check (within the request or in a job), the preview and the confirm.
#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/db/planner_stats.h"
#include "core/money/money.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/web/util.h"
#include "exchange/batches/batches.h"
#include "exchange/jobs/jobs.h"
#include "exchange/lists/list_table.h"
#include "exchange/pending/pending.h"
#include "exchange/reader/reader.h"
#include "exchange/routes/routes_internal.h"
#include "exchange/run/run.h"

namespace vl::exchange::routes {

namespace {

constexpr const char* kUploadExpired = "That upload has expired. Choose the file again.";
constexpr const char* kPreviewExpired = "That preview has expired. Choose the file again.";
constexpr const char* kAnotherRunning = "Another import is still running. Wait for it to finish or cancel it first.";
// A background import that ran out of disk space, and one that could not
// take out again what it had saved (the batch stays unfinished until an
// undo or the next start takes it out). On a full disk the upload is
// deleted at once, not at the daily clean-up: it can never be confirmed
// again (its token left the session when the import began), and its room
// is what lets the removal, and the person's next steps, write.
constexpr const char* kDiskFullTakenOut =
    "The disk is full, so the import stopped. Nothing was kept: the records saved so far were removed again. Free "
    "some space on the disk, then import the file again.";
constexpr const char* kDiskFullNotTakenOut =
    "The disk is full, so the import stopped, and the records it saved so far could not be removed yet. Free some "
    "space on the disk, then click \"Undo the last import\" to remove them (the app also removes them when it next "
    "starts).";
constexpr const char* kNotTakenOut =
    "The import stopped, and the records it saved so far could not be removed yet. Click \"Undo the last import\" "
    "to remove them (the app also removes them when it next starts).";
// An upload up to this size is read whole to find its kind; of a larger one import_tally reads
// only the first 1 MiB.
constexpr uint64_t kSniffWhole = 67108864;  // 64 MiB

// An upload's size for the reader: "1.5 KB", or the bytes of a small one in
// their language.
std::string shown_size(Request& req, uint64_t size) {
    if (size >= 1024) return file_size_text(size);
    return translate_format(req, "{count} bytes", {{"count", std::to_string(size)}});
}

std::string preview_url(Request& req, const std::string& token) {
    return req.app().url_for("import_preview", {{"token", token}});
}

// What a job needs to reopen its company on its own connection.
struct JobPlace {
    // The fields are plain values taken while the request is there, because the job works from its
    // own copy and must not reach back into the request.
    std::string database;
    std::filesystem::path data_dir;
    Row company;  // the placeholder when its id is 0
    int64_t user_id = 0;
    std::string user_name;
    bool new_only = false;
    BooksFactory books;
    // Only the confirm step passes this on, to run_import; the check does not use it.
    KeptKeeperFactory keepers;
};

// The books' writer maker the books offered the application (empty without them).
BooksFactory books_of(Request& req) {
    if (auto* offered = req.app().settings().services.find<BooksWriters>()) return offered->make;
    return {};
}

// The maker of the keeper of imported bills' payment states the documents
// offered the application (empty without them).
KeptKeeperFactory keepers_of(Request& req) {
    if (auto* offered = req.app().settings().services.find<KeptKeepers>()) return offered->make;
    return {};
}

// Gathers the job's values from the request. The person's name falls back to the username when it
// is blank, and stays empty when the user has no row.
JobPlace place_of(Request& req, const Row& company) {
    std::string name;
    if (auto u = req.db().query_one("SELECT name, username FROM users WHERE id = ?", {session_user_id(req)}))
        name = u->s("name").empty() ? u->s("username") : u->s("name");
    return {database_path(req), data_dir(req), company, session_user_id(req), name, standalone(req), books_of(req),
            keepers_of(req)};
}

// The job's company row, read again on its own connection.
Row reopen(Db& db, const JobPlace& place) {
    // The placeholder of a standalone import has no row to read again, so it is handed back as it
    // is. A real company may have been deleted since the job was set up, which ends the job with
    // the sentence below.
    if (place.company.i("id") <= 0) return place.company;
    auto row = db.query_one("SELECT * FROM companies WHERE id = ?", {place.company.i("id")});
    if (!row) throw ImportError("The company of this import no longer exists.");
    return *row;
}

// The audit trail names the person who started a job, not "system".
struct JobActor {
    // Set on construction and cleared on destruction, so the actor is also cleared when the job
    // leaves by an exception.
    explicit JobActor(const JobPlace& p) { set_audit_actor(p.user_id, p.user_name); }
    ~JobActor() { clear_audit_actor(); }
};

// The first rows as the column page shows them: each cell cut as a
// sentence quotes it, since one cell of a text file may run to megabytes.
Json sample_json(const std::vector<CellRow>& rows) {
    Json out = Json::array();
    for (const auto& r : rows) {
        Json row = Json::array();
        for (const auto& c : r) row.push_back(text::clip(cell_text(c)));
        out.push_back(row);
    }
    return out;
}

// Gives the label used in the import's source text, or null for a kind that cannot be imported as
// Tally data. import_tally relies on the null to refuse pictures and unknown files, so a new
// readable kind needs a line here.
const char* tally_label(const std::string& kind) {
    if (kind == "xml") return "XML";
    if (kind == "xlsx" || kind == "xls") return "Excel";
    if (kind == "ods") return "OpenDocument sheet";
    if (kind == "text") return "CSV";
    if (kind == "json") return "JSON";
    if (kind == "html") return "HTML";
    if (kind == "pdf") return "PDF";
    return nullptr;
}

// Draws the column choice for both the first visit, with guessed or saved columns, and a
// submission that lacked required ones, with the choices just made. The headings and sample come
// from the pending data, so the uploaded file is not opened again.
Response column_page(Request& req, const std::string& token, const Json& pending, const Mapping& guess) {
    const std::string kind = text_of(pending, "kind");
    Json fields = Json::array();
    const Json headers = pending.value("headers", Json::array());
    // The choices of the columns are written once; each field's list is
    // that text with its own column marked, so a wide list costs its
    // columns once per field and nothing more.
    std::string choices;
    // For column 0 the text so far is <option value="0", 17 characters, so its mark is 17 and "
    // selected" is later put between the closing quote and the ">".
    std::vector<size_t> marks;  // where each column's " selected" goes
    for (size_t i = 0; i < headers.size(); ++i) {
        choices += "<option value=\"" + std::to_string(i) + "\"";
        marks.push_back(choices.size());
        // Headings come from the uploaded file and go into ready-made HTML, so they must be
        // escaped here. One that is not a string becomes an empty option, which keeps the option
        // numbers in step with the columns.
        choices += ">" + web::html_escape(headers[i].is_string() ? headers[i].get<std::string>() : std::string()) +
                   "</option>";
    }
    for (const auto& f : fields_for(kind)) {
        std::optional<int> chosen;
        if (auto it = guess.find(f.key); it != guess.end()) chosen = it->second;
        // A column outside the headings counts as not chosen. This has to come before the lookup
        // in marks, which does not check its index.
        if (chosen && (*chosen < 0 || size_t(*chosen) >= marks.size())) chosen.reset();
        std::string options;
        if (chosen) {
            const size_t at = marks[size_t(*chosen)];
            // The 9 is the length of " selected" with its leading space.
            options.reserve(choices.size() + 9);
            options.append(choices, 0, at).append(" selected").append(choices, at);
        } else {
            options = choices;
        }
        fields.push_back({{"key", f.key},
                          {"label", f.label},
                          {"required", f.required},
                          {"options_html", std::move(options)},
                          {"none", !chosen}});
    }
    const ListKind* lk = list_kind(kind);
    Json mapping = {{"kind", kind},
                    {"kind_label", lk ? std::string(lk->label) : kind},
                    {"headers", headers},
                    {"fields", fields},
                    {"sample", pending.value("sample", Json::array())},
                    {"size", shown_size(req, pending.value("size", uint64_t(0)))},
                    {"filename", text_of(pending, "filename")}};
    return render_screen(req, {{"mapping", mapping}, {"token", token}});
}

}  // namespace

// ---------------------------------------------------------------- checking

Response check_file(Request& req, const std::string& token, const Json& pending) {
    // Checks a pending upload and leads to its preview. A file up to the small limit is scanned
    // within the request, a larger one in a job with a progress page. Either way the result is
    // saved under the upload's own token, where import_preview and import_confirm look for it.
    const Row target = import_target(req, pending);
    const bool new_only = standalone(req);
    const uint64_t size = pending.value("size", uint64_t(0));
    if (size <= small_file(req)) {
        Json preview;
        try {
            // The three empty callbacks stand where the job passes progress, cancelling and
            // counting, which a check within the request does not offer.
            preview = scan(req.db(), target, books_of(req), session_user_id(req), pending, {}, {}, {}, new_only);
        } catch (const ImportError& e) {
            // A file the scan refuses is dropped with its pending data, so the person starts again
            // from choosing a file.
            drop_pending(req, token, &pending);
            return fail(req, e.what());
        }
        save_pending_file(data_dir(req), preview, token);
        return go(req, preview_url(req, token));
    }
    // Asked only on the way to a job, and before the job is made, so a refusal here keeps the
    // pending upload as it was.
    if (running_job(target.i("id"))) return fail(req, kAnotherRunning);
    const std::string url = preview_url(req, token);
    const JobPlace place = place_of(req, target);
    auto job = std::make_shared<Job>(target.i("id"), session_user_id(req), "Checking " + text_of(pending, "filename"),
                                     text_of(pending, "file"));
    // Everything is captured by value, and the addresses are worked out beforehand, because the
    // job may still be running after this request has been answered. Capturing req here would
    // leave a dangling reference.
    start_job(job, [place, pending, token, url](Job& j) {
        HeldFile hold(j.file);
        JobActor actor(place);
        try {
            auto db = Db::connect(place.database);
            const Row company = reopen(*db, place);
            Json preview = scan(
                *db, company, place.books, place.user_id, pending,
                [&](double f, const std::string& phase) { j.progress(f, phase); }, [&] { return j.cancelled(); },
                [&](int64_t n) { j.count(n); }, place.new_only);
            // The preview is saved before the redirect is set, so the page the person is sent to
            // finds its data.
            save_pending_file(place.data_dir, preview, token);
            const int64_t records = preview.value("records", int64_t(0));
            // The last running count is replaced by the preview's own total, the same number the
            // message names.
            j.count(records);
            j.set_redirect(url);
            j.set_message("Checked " + money(records, 0) + " record(s). Look at the preview, then click Import.",
                          "ok");
        } catch (...) {
            // Any exception drops the pending upload and is then thrown on, so that the job ends
            // with that error and not as if it had succeeded.
            drop_pending_file(place.data_dir, token, &pending);
            throw;
        }
    });
    return go(req, req.app().url_for("import_progress", {{"job_id", job->id}}));
}

// ---------------------------------------------------------------- uploads

Response import_tally(Request& req) {
    working_company(req);
    const web::UploadedFile* file = req.file("file");
    SavedUpload saved;
    try {
        // A form without a file hands on an empty path and name; an ImportError from save_upload
        // becomes the answer to the person.
        saved = save_upload(data_dir(req), file ? file->path : std::filesystem::path(), file ? file->filename : "");
    } catch (const ImportError& e) {
        return fail(req, e.what());
    }
    // With an error code the removals below do not throw, so a file that cannot be deleted does
    // not hide the sentence meant for the person.
    std::error_code ec;
    if (saved.size == 0) {
        std::filesystem::remove(saved.path, ec);
        return fail(req, "The file is empty.");
    }
    std::string kind = "unknown";
    try {
        std::ifstream in(saved.path, std::ios::binary);
        // A 10 MiB file is read whole, while for a 100 MiB file the buffer is 1 MiB, which bounds
        // the memory a large upload takes here.
        std::string head(saved.size <= kSniffWhole ? saved.size : 1048576, '\0');
        in.read(head.data(), std::streamsize(head.size()));
        // Cut to the bytes that were really read. Otherwise a short read would leave zero bytes at
        // the end for the sniffer to judge.
        head.resize(size_t(in.gcount()));
        kind = filereader::sniff(saved.name, head);
    } catch (...) {
        // A failure while reading or sniffing is treated like an unreadable kind, so the person
        // gets the sentence about Tally exports and the upload is removed below.
        kind = "unknown";
    }
    const char* label = tally_label(kind);
    if (!label) {
        std::filesystem::remove(saved.path, ec);
        if (kind == "image")
            return fail(req,
                        "A picture cannot be imported as Tally data. In Tally export the report as XML (best) or Excel.");
        return fail(req,
                    "This file is not a Tally export the app can read. Please choose the XML (best), Excel, CSV, JSON, "
                    "HTML or PDF file exported from Tally: Gateway of Tally > Alt+E (Export) > Masters / Transactions "
                    "> format XML > Export.");
    }
    // Later steps read this record instead of the form: "size" decides between request and job,
    // "format" tells import_confirm that this is Tally data, and "file" is the path that must
    // still exist at confirm. There is no "kind", which is what keeps a Tally upload out of the
    // column pages.
    Json pending = {{"source", std::string("Tally ") + label + ": " + saved.name},
                    {"format", "tally"},
                    {"user_id", session_user_id(req)},
                    {"file", saved.path.string()},
                    {"filename", saved.name},
                    {"size", saved.size},
                    {"filekind", kind}};
    std::string token;
    try {
        // Without a saved record no token leads to the upload, so the file is deleted before the
        // error goes on.
        token = save_new_upload(data_dir(req), pending);
    } catch (...) {
        std::filesystem::remove(saved.path, ec);
        throw;
    }
    req.session().set_str("import_token", token);
    // Tally files have no columns to choose, so the check follows at once.
    return check_file(req, token, pending);
}

Response import_excel(Request& req) {
    working_company(req);
    const std::string kind = req.f("kind");
    // An unknown kind is refused before the upload is saved, so there is nothing to clean up.
    const ListKind* lk = list_kind(kind);
    if (!lk) web::abort(400, "Choose what the list holds.");
    const web::UploadedFile* file = req.file("file");
    SavedUpload saved;
    Json headers = Json::array(), sample;
    try {
        saved = save_upload(data_dir(req), file ? file->path : std::filesystem::path(), file ? file->filename : "");
    } catch (const ImportError& e) {
        return fail(req, e.what());
    }
    // A file that cannot serve as a list, or a failure of the disk, leaves
    // no upload behind.
    auto remove_upload = [&] {
        std::error_code ec;
        std::filesystem::remove(saved.path, ec);
    };
    try {
        // Opening the table here proves that the file can be read as a list before the person is
        // asked about columns. This happens within the request whatever the file's size; only the
        // later check may become a job.
        Table table(saved.path, saved.name, saved.size);
        // Headings are kept as sentences quote them: the column page shows
        // them, and no field's name is anywhere near that long.
        for (const auto& h : table.headers()) headers.push_back(text::clip(h));
        // Three rows are kept in the pending data as the sample for the column page.
        sample = sample_json(table.sample(3));
    } catch (const ImportError& e) {
        remove_upload();
        return fail(req, e.what());
    } catch (...) {
        // Other errors are not turned into a sentence: the upload is removed and the error goes on
        // to the caller.
        remove_upload();
        throw;
    }
    Json target = nullptr;
    // An empty or non-numeric text gives 0 and leaves the target null. So does the id of a company
    // that belongs to another user, because the query asks for both the id and the session's user.
    if (int64_t id = std::atoll(req.f("target_company").c_str()); id > 0)
        if (req.db().query_one("SELECT 1 FROM companies WHERE id = ? AND user_id = ?", {id, session_user_id(req)}))
            target = id;
    // The headings and sample travel with the upload, so the column page can be shown again and
    // the submitted column numbers checked without reading the file.
    Json pending = {{"source", "Excel/CSV (" + std::string(lk->label) + "): " + saved.name},
                    {"format", "excel"},
                    {"user_id", session_user_id(req)},
                    {"file", saved.path.string()},
                    {"filename", saved.name},
                    {"size", saved.size},
                    {"kind", kind},
                    {"headers", headers},
                    {"sample", sample},
                    {"target_company", target}};
    std::string token;
    try {
        token = save_new_upload(data_dir(req), pending);
    } catch (...) {
        remove_upload();
        throw;
    }
    req.session().set_str("import_token", token);
    // The check waits for the column choice: import_excel_columns starts it once the required
    // fields have a column.
    return go(req, req.app().url_for("import_columns", {{"token", token}}));
}

Response import_columns(Request& req) {
    const std::string token = req.query("token");
    auto pending = load_pending(req, token);
    // A Tally upload has no "kind", so its token is refused here just like an expired one.
    if (!pending || text_of(*pending, "kind").empty() || !list_kind(text_of(*pending, "kind"))) {
        web::flash(req, kUploadExpired, "error");
        return web::redirect_to(req, "data_exchange");
    }
    Mapping guess;
    // Columns saved by an earlier submission win over a new guess. A null stands for a field the
    // person left without a column, and is kept as such rather than guessed again.
    if (pending->contains("mapping") && (*pending)["mapping"].is_object()) {
        for (auto it = (*pending)["mapping"].begin(); it != (*pending)["mapping"].end(); ++it)
            guess[it.key()] = it.value().is_number_integer() ? std::optional<int>(it.value().get<int>()) : std::nullopt;
    } else {
        std::vector<std::string> headers;
        for (const auto& h : (*pending)["headers"]) headers.push_back(h.is_string() ? h.get<std::string>() : "");
        guess = guess_mapping(text_of(*pending, "kind"), headers);
    }
    return column_page(req, token, *pending, guess);
}

Response import_excel_columns(Request& req) {
    const std::string token = req.f("token");
    auto pending = load_pending(req, token);
    if (!pending || text_of(*pending, "kind").empty() || !list_kind(text_of(*pending, "kind"))) {
        if (is_fetch(req)) return Response::json_error(kUploadExpired, 400);
        web::flash(req, kUploadExpired, "error");
        return web::redirect_to(req, "data_exchange");
    }
    const std::string kind = text_of(*pending, "kind");
    // Counted from the saved headings, so a submitted number can only name a column the page
    // offered.
    const size_t columns = (*pending)["headers"].size();
    Mapping mapping;
    std::vector<std::string> missing;
    for (const auto& f : fields_for(kind)) {
        const std::string v = req.f("col_" + f.key);
        std::optional<int> col;
        // The digits are checked before std::stoi, which would throw on other text, and at most 8
        // of them always fit an int. With 5 columns "4" is taken, while "5", "-1" and an empty
        // text leave the field without a column.
        if (!v.empty() && v.size() < 9 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            size_t(std::stoi(v)) < columns)
            col = std::stoi(v);
        // The field gets an entry even without a column, so that the saved mapping records the
        // empty choice as null.
        mapping[f.key] = col;
        if (f.required && !col) missing.push_back(f.label);
    }
    if (!missing.empty()) {
        std::string sentence = "Choose a column for: ";
        for (size_t i = 0; i < missing.size(); ++i) sentence += (i ? ", " : "") + missing[i];
        sentence += ".";
        if (is_fetch(req)) return Response::json_error(sentence, 400);
        web::flash(req, sentence, "error");
        // The page is drawn straight from the submitted choices, which are not saved, so the
        // person only fills in what was missing.
        return column_page(req, token, *pending, mapping);
    }
    Json m = Json::object();
    for (const auto& [k, v] : mapping) m[k] = v ? Json(*v) : Json(nullptr);
    (*pending)["mapping"] = m;
    // Saved before the check starts, so the column page, if opened again for this pending upload,
    // shows these columns and not the guess.
    save_pending_file(data_dir(req), *pending, token);
    return check_file(req, token, *pending);
}

// ---------------------------------------------------------------- preview and confirm

Response import_preview(Request& req) {
    const std::string token = req.query("token");
    auto pending = load_pending(req, token);
    // A pending upload without a "report" has not been checked yet, and is answered in the same
    // way as an expired one.
    if (!pending || !pending->contains("report")) {
        web::flash(req, kPreviewExpired, "error");
        return web::redirect_to(req, "data_exchange");
    }
    const Json& p = *pending;
    // A copy for the page: the flags and totals added below are not written back to the pending
    // data.
    Json report = p["report"];
    for (auto& k : report) {
        k["has_rows"] = !k["rows"].empty();
        // The total is the sum of the three statuses: 3 new, 1 duplicate and 1 with errors make 5.
        k["total"] = k["new"].get<int64_t>() + k["duplicate"].get<int64_t>() + k["error"].get<int64_t>();
        k["has_total"] = k["total"].get<int64_t>() > 0;
        k["has_hidden"] = k["hidden"].get<int64_t>() > 0;
        k["has_errors"] = k["error"].get<int64_t>() > 0;
        // Each line says which status it has; the kind's counts of the same
        // names must not show through.
        for (auto& row : k["rows"])
            for (const char* st : {"new", "duplicate", "error"}) row[st] = row["status"] == st;
    }
    // Filled when the file holds several Tally companies; import_confirm matches the ticked ones
    // against the same "multi" list.
    Json companies = p.value("multi", Json::array());
    for (auto& c : companies)
        for (auto& k : c["report"])
            k["total"] = k["new"].get<int64_t>() + k["duplicate"].get<int64_t>() + k["error"].get<int64_t>();
    std::string other_company;
    // The notice appears only when the check recorded a company name for the file; otherwise the
    // text stays empty and has_other_company is false.
    if (const std::string file_company = p.value("file_company", std::string()); !file_company.empty())
        other_company = translate_format(
            req,
            "This file is from the Tally company \"{file}\", not from \"{company}\", the company open here. "
            "Everything in it is imported into \"{company}\".",
            {{"file", file_company}, {"company", import_target(req, p).s("company_name")}});
    return render_screen(req, {{"preview", report},
                               {"token", token},
                               {"source", p.value("source", "")},
                               {"notes", p.value("notes", Json::array())},
                               {"notes_count", p.value("notes_count", 0)},
                               {"total_new", p.value("total_new", 0)},
                               {"file_errors", p.value("file_errors", Json::array())},
                               {"errors_count", p.value("errors_count", 0)},
                               {"records", p.value("records", 0)},
                               {"no_products", p.value("no_products", "")},
                               {"has_no_products", !p.value("no_products", std::string()).empty()},
                               {"size_text", shown_size(req, p.value("size", uint64_t(0)))},
                               {"other_company", other_company},
                               {"has_other_company", !other_company.empty()},
                               {"companies", companies},
                               {"has_companies", !companies.empty()}});
}

// Carries out a checked import. The order matters: the pending data, a running job and the chosen
// companies are checked first, then the backup is made, then the batch is opened, and only then
// are records written, in the request or in a job. A refusal before the batch therefore leaves no
// batch behind.
Response import_confirm(Request& req) {
    const std::string token = req.f("token");
    auto loaded = load_pending(req, token);
    std::error_code ec;
    // The uploaded file itself must still be there, since the import reads from it and not from
    // the preview. With the error code a failing test counts as a missing file and does not throw.
    if (!loaded || !loaded->contains("report") || !std::filesystem::exists(text_of(*loaded, "file"), ec)) {
        if (is_fetch(req)) return Response::json_error(kPreviewExpired, 400);
        web::flash(req, kPreviewExpired, "error");
        return web::redirect_to(req, "data_exchange");
    }
    const Json pending = *loaded;
    const Row target = import_target(req, pending);
    const bool new_only = standalone(req);
    if (running_job(target.i("id"))) return fail(req, kAnotherRunning);
    // Stays without a value when the file does not list several companies, which is different from
    // an empty set.
    std::optional<std::set<std::string>> selection;
    const Json multi = pending.value("multi", Json::array());
    if (!multi.empty()) {
        // Only keys the preview listed are accepted: with A and B in the file, a form that sends A
        // and C imports A alone.
        std::set<std::string> keys, chosen;
        for (const auto& c : multi) keys.insert(c.value("key", ""));
        for (const auto& v : req.form_list("company"))
            if (keys.count(v)) chosen.insert(v);
        if (chosen.empty()) {
            if (is_fetch(req)) return Response::json_error("Tick at least one company to import.", 400);
            web::flash(req, "Tick at least one company to import.", "error");
            // Nothing was dropped, so the same preview opens again for another try.
            return web::redirect(preview_url(req, token));
        }
        selection = chosen;
    }
    std::filesystem::path backup;
    try {
        // Made before open_batch, so the copy shows the database without this import's batch, and
        // a failed backup stops everything before a change.
        backup = create_database_backup(backup_places(req.app()));
    } catch (const std::exception& e) {
        log::exception("exchange", "Backup before import failed");
        return fail(req, std::string("The backup before importing could not be made, so nothing was imported: ") +
                             e.what());
    }
    Db& db = req.db();
    // The batch stores only the backup's file name; the message to the person uses the whole path.
    const int64_t batch = open_batch(db, target.i("id"), session_user_id(req), text_of(pending, "source"),
                                     backup.filename().string());
    const bool tally = text_of(pending, "format") == "tally";

    // The same limit as in check_file, so a file is normally imported in the way it was checked.
    if (pending.value("size", uint64_t(0)) <= small_file(req)) {
        RunResult result;
        try {
            // Lives only as long as the try block, so it has ended before the handler below drops
            // the batch.
            const BatchWriting writing(batch);
            // Where the job passes BATCH_RECORDS this passes no value, and it gives no give_way
            // either: a small import does not write in parts.
            result = run_import(db, target, books_of(req), keepers_of(req), pending, batch, "unpaid", session_user_id(req), {}, {}, {},
                                std::nullopt, selection, new_only);
        } catch (...) {
            log::exception("exchange", "Import failed");
            try {
                // A transaction of its own, after the import's has ended. A failure in here is
                // logged and does not replace the answer about the import.
                Transaction tx(db);
                drop_batch(db, batch);
                tx.commit();
            } catch (...) {
                // Its rows were rolled back: the empty batch is stopped by an
                // undo or the next start.
                log::exception("exchange", "The batch of a failed import could not be removed");
            }
            std::string sentence = "The import failed and nothing was changed. Your data is as it was.";
            try {
                // Throws the import's own exception again, since the handlers nested above have
                // finished by now. Only an ImportError has a sentence for the person; for others
                // the general one stays and the details are in the log.
                throw;
            } catch (const ImportError& e) {
                sentence = e.what();
            } catch (...) {
            }
            // The pending data is not dropped, so the person can confirm the same preview again.
            return fail(req, sentence);
        }
        // Dropped only after the import succeeded, since a failed one may still need the file.
        drop_pending(req, token, &pending);
        web::flash(req, shown_outcome(req, import_message(result.report, result.summary, backup.string(), tally)),
                   "ok");
        for (const auto& line : result.company_lines) web::flash(req, shown_outcome(req, line), "info");
        return go(req, req.app().url_for(new_only ? "companies" : "data_exchange"));
    }

    const JobPlace place = place_of(req, target);
    // Worked out now because the job has no request to build addresses from. A standalone import
    // made companies of its own, so it leads to the company list.
    const std::string redirect = req.app().url_for(new_only ? "companies" : "data_exchange");
    const std::string backup_path = backup.string();
    auto job = std::make_shared<Job>(target.i("id"), session_user_id(req), "Importing " + text_of(pending, "filename"),
                                     text_of(pending, "file"));
    // Taken out before the job starts, so the preview cannot be confirmed a second time while its
    // import is running.
    req.session().erase("import_token");
    start_job(job, [place, pending, token, batch, selection, redirect, backup_path, tally](Job& j) {
        HeldFile hold(j.file);
        JobActor actor(place);
        // Declared before the connection and therefore destroyed after it, so the batch counts as
        // being written until the connection is closed.
        const BatchWriting writing(batch);
        auto db = Db::connect(place.database);
        bool finished = false;
        try {
            const Row company = reopen(*db, place);
            // Unlike the small import, this one saves in parts of BATCH_RECORDS and gives way to
            // requests in between. Parts saved before a failure or a cancel have to be taken out
            // again, and NotTakenOut reports that this did not work.
            RunResult result = run_import(
                *db, company, place.books, place.keepers, pending, batch, "unpaid", place.user_id,
                [&](double f, const std::string& phase) { j.progress(f, phase); }, [&] { return j.cancelled(); },
                [&](int64_t n) { j.count(n); }, BATCH_RECORDS, selection, place.new_only, give_way);
            finished = true;
            j.count(result.written);
            j.set_message(import_message(result.report, result.summary, backup_path, tally), "ok");
            j.set_details(result.company_lines);
            j.set_redirect(redirect);
            drop_pending_file(place.data_dir, token, &pending);
        } catch (const NotTakenOut& e) {
            // The upload's room on a full disk may be what the removal needs.
            const bool full = disk_full(e.cause);
            if (full) drop_pending_file(place.data_dir, token, &pending);
            // The removal is tried again only after a full disk, and only once the upload's room
            // has been freed; with another cause it is left to the undo or the next start.
            const bool taken_out = full && take_out_stopped(*db, batch);
            // Thrown on as it is: the job ends in an error with this message.
            j.set_message(taken_out ? kDiskFullTakenOut : full ? kDiskFullNotTakenOut : kNotTakenOut);
            throw;
        } catch (const Cancelled&) {
            j.set_message("Import cancelled. Nothing was imported: the records saved so far were removed again.");
            throw;
        } catch (const ImportError&) {
            // No message is set, unlike in the other handlers, because a general one would hide
            // the reason the ImportError gives.
            throw;  // its own sentence stands
        } catch (...) {
            const bool full = disk_full(std::current_exception());
            if (full) drop_pending_file(place.data_dir, token, &pending);
            // A removal that failed arrives as NotTakenOut above, so here the saved records are
            // already gone and both sentences can say that nothing was kept.
            j.set_message(full ? kDiskFullTakenOut
                               : "The import failed. Nothing was kept: the records saved so far were removed again.");
            throw;
        }
        // Each handler above throws on, so this is reached only after a finished import. It stands
        // outside the try so that an error in it cannot set the message that the records were
        // removed.
        if (finished) optimize(place.database);  // the statistics of a large import
    });
    return go(req, req.app().url_for("import_progress", {{"job_id", job->id}}));
}

}  // namespace vl::exchange::routes
