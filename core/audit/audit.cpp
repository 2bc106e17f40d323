// Security events, the acting user, change lists, the trail query and undo.
// Tables written: audit_log (security events), the undoable tables and the
// links to them the database emptied (undo), acc_state (the books' mark).
#include "core/audit/audit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/accounts/user_store.h"
#include "core/audit/triggers.h"
#include "core/base/log.h"
#include "core/books_state/books_state.h"
#include "core/db/sql_quote.h"
#include "core/db/write_gate.h"

namespace vl::audit {

using ojson = nlohmann::ordered_json;

namespace {

// Bad text parses to a discarded value, which is not an object and so ends in the same empty
// result as an array or a number. Callers can therefore loop over the result unchecked. The
// ordered type keeps the keys in the order of the text, which is the order the change list shows.
ojson lenient_object(const std::string& text) {
    if (text.empty()) return ojson::object();
    ojson v = ojson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!v.is_object()) return ojson::object();
    return v;
}

// Text comes back without JSON quotes; anything else is shown as JSON writes it, so true gives
// "true" and 12.5 gives "12.5".
std::string shown(const ojson& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// False counts as zero here. The text "0" is not blank, nor is an array or object, even an empty
// one.
bool blank(const ojson& v) {
    if (v.is_null()) return true;
    if (v.is_string()) return v.get_ref<const std::string&>().empty();
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    return false;
}

// Turns a logged JSON value back into one that can be bound to a statement. Whole numbers are kept
// apart from fractions so that 5 does not return as 5.0, and an array or object goes back as its
// JSON text.
Value to_value(const ojson& v) {
    if (v.is_null()) return Value();
    if (v.is_string()) return Value(v.get<std::string>());
    if (v.is_boolean()) return Value(v.get<bool>());
    if (v.is_number_integer() || v.is_number_unsigned()) return Value(static_cast<long long>(v.get<int64_t>()));
    if (v.is_number_float()) return Value(v.get<double>());
    return Value(v.dump());
}

using vl::sql::quote_ident;

// --- per-thread actor mirror, so SystemActorScope can put the actor back
struct ActorMirror {
    // Tells an actor without an id from no actor at all; `id` alone cannot, because set_actor
    // accepts an empty one.
    bool set = false;
    std::optional<int64_t> id;
    std::string name;
};
// A second copy of what set_audit_actor was given. set_actor and clear_actor change both together;
// changing only one would make SystemActorScope restore the wrong actor.
thread_local ActorMirror t_actor;

// --- per-process cache
struct ProcessState {
    // Guards the other members. It is not held while the database is read, so a slow query does
    // not block threads that only need a cached name.
    std::mutex m;
    std::map<int64_t, std::string> names;
    uint64_t names_generation = 0;  // database_generation() the names belong to
    // Empty until the first check. The steady clock keeps the interval right when the computer's
    // time is changed.
    std::optional<std::chrono::steady_clock::time_point> last_check;
};
ProcessState& state() {
    // Built on first use, which the language makes safe when several threads arrive at once.
    static ProcessState s;
    return s;
}

// Gives empty text for an unknown user and leaves the fallback to the caller: record takes the
// thread's actor, display_name takes "user " and the id.
std::string name_of_user(Db& db, int64_t user_id) {
    auto u = user_store::find_by_id(db, user_id);
    if (!u) return "";
    return u->name.empty() ? u->username : u->name;
}

// Cuts text to at most `n` characters (UTF-8 code points), not bytes.
std::string cut_chars(const std::string& s, size_t n) {
    size_t count = 0, i = 0;
    while (i < s.size()) {
        if (count == n) return s.substr(0, i);
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A byte
        // that can start no character counts as one, so the loop always moves on.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        i += len;
        ++count;
    }
    return s;
}

// Reading word by word drops blanks at both ends and turns each run of blanks, tabs or line breaks
// into one blank: "  a \t b " gives "a b".
std::string collapse_blanks(const std::string& s) {
    std::istringstream in(s);
    std::string word, out;
    while (in >> word) {
        if (!out.empty()) out += ' ';
        out += word;
    }
    return out;
}

}  // namespace

// ---- record ------------------------------------------------------------------------

void record(Db& db, const std::string& action, const std::string& label, std::optional<int64_t> user_id,
            std::optional<int64_t> company_id) {
    // Only the name falls back to the thread's actor. The user_id is stored as given, even when no
    // account was found for it.
    std::string who;
    if (user_id) who = name_of_user(db, *user_id);
    if (who.empty()) who = db.scalar("SELECT zuv_actor_name()").as_text("system");
    Transaction tx(db, Transaction::Deferred);
    db.execute(
        "INSERT INTO audit_log (company_id, user_id, user_name, action, table_name, row_id, label) "
        "VALUES (?, ?, ?, ?, 'security', 0, ?)",
        {Value(company_id), Value(user_id), who, action, label});
    tx.commit();
}

// ---- friendly / changes ----------------------------------------------------------------

std::string friendly(std::string_view table) {
    if (auto d = display_name(table)) return std::string(*d);
    std::string out;
    bool start = true;
    for (char c : table) {
        if (c == '_') {
            out += ' ';
            start = true;
            continue;
        }
        // std::toupper and std::tolower are undefined for negative values, which a plain char
        // holds for bytes above 127 where char is signed.
        unsigned char u = static_cast<unsigned char>(c);
        out += start ? char(std::toupper(u)) : char(std::tolower(u));
        start = c == ' ';
    }
    return out;
}

// Columns without a label of their own read word by word, and a GSTIN column
// says so ("seller_gst" gives "Seller GSTIN").
std::string field_label(const std::string& column) {
    // Whole column names, looked up before the word rules, for columns whose words would read
    // badly or mislead.
    static const std::map<std::string, std::string, std::less<>> kLabels = {
        {"gst", "GSTIN"},
        {"bank_account_no", "Account number"},
        {"bank_account_name", "Account name"},
        {"bank_ifsc_swift", "IFSC / SWIFT"},
        {"reminders_on", "Payment reminders"},
        {"watermark_on", "Print the watermark"},
        {"access_login", "Company login ID"},
        {"fy_start", "Financial year start"},
        {"gst_pin", "GST PIN code"},
        {"consignor_pin", "Consignor PIN code"},
        {"consignee_pin", "Consignee PIN code"},
        {"vtype", "Voucher type"},
        {"vdate", "Voucher date"},
        {"fx_rate", "Exchange rate"},
        {"fx_manual", "Exchange rate typed in"},
        {"fx_missing", "Exchange rate missing"},
        {"amount_fc", "Amount in foreign currency"},
        {"taxes_json", "Taxes"},
        {"gsp_settings", "GST portal settings"},
        {"cha", "Customs agent (CHA)"},
        {"lock_minutes", "Screen lock after (minutes)"},
        {"name_asked", "Asked for a name"},
        {"is_active", "Active"},
        {"is_demo", "Demo company"},
        {"ship_to_same", "Ship to the billing address"},
        {"dsc_on", "Digital signature"},
        {"dsc_auto", "Sign automatically"},
        {"dsc_source", "Digital signature source"},
        {"dsc_thumbprint", "Digital signature thumbprint"},
        {"dsc_pfx_file", "Digital signature file"},
        {"email", "E-mail"},
        {"country_origin", "Country of origin"},
        {"country_destination", "Country of destination"},
        {"pre_carriage", "Pre-carriage by"},
        {"marks_nos", "Marks and numbers"},
        {"min_stock", "Minimum stock"},
        {"bank_ref", "Bank reference"},
        {"barcode_code", "Barcode"},
        {"cloud_dirty", "Cloud copy out of date"},
        {"cloud_enabled", "Kept in the cloud"},
        {"seal_filename", "Company seal"},
        {"buyer_other", "Buyer (if not the consignee)"},
        {"opening", "Opening balance"},
        {"other", "Other costs"},
        {"bank", "Bank charges"},
        {"goods", "Cost of goods"},
        {"transport", "Transport cost"},
        {"setup_wizard", "Setup steps"},
        {"last_opened_at", "Last opened"},
        {"side", "Sales or purchase"},
    };
    if (auto it = kLabels.find(column); it != kLabels.end()) return it->second;
    static const std::map<std::string, std::string, std::less<>> kWords = {
        {"gst", "GST"},   {"gstin", "GSTIN"}, {"pan", "PAN"}, {"hsn", "HSN"},   {"ifsc", "IFSC"}, {"lut", "LUT"},
        {"brc", "BRC"},   {"lr", "LR"},       {"id", "ID"},   {"url", "URL"},   {"dsc", "DSC"},   {"pfx", "PFX"},
        {"no", "no."},    {"nos", "nos."},    {"fy", "FY"},   {"pin", "PIN"},   {"upi", "UPI"},   {"igst", "IGST"},
        {"cgst", "CGST"}, {"sgst", "SGST"},   {"fc", "FC"},   {"email", "e-mail"},
    };
    std::string out;
    size_t start = 0;
    // The last word ends at column.size(), which puts `start` one past the size and stops the
    // loop. Doubled or trailing underscores give empty words, which are skipped.
    while (start <= column.size()) {
        size_t end = column.find('_', start);
        if (end == std::string::npos) end = column.size();
        std::string word = column.substr(start, end - start);
        start = end + 1;
        if (word.empty()) continue;
        // The order of these cases matters. A closing "gst" must be caught before kWords would
        // make it "GST"; a leading one falls through, so "gst_no" gives "GST no.". Only a first
        // word unknown to kWords gets a capital, and later unknown words stay as they are.
        if (word == "gst" && !out.empty() && end == column.size()) word = "GSTIN";
        else if (auto w = kWords.find(word); w != kWords.end()) word = w->second;
        else if (out.empty()) word[0] = char(std::toupper(static_cast<unsigned char>(word[0])));
        if (!out.empty()) out += ' ';
        out += word;
    }
    // A name made only of underscores leaves nothing to show, so the column name itself is
    // returned.
    return out.empty() ? column : out;
}

std::vector<Change> changes(const std::string& action, const std::string& old_json, const std::string& new_json) {
    ojson oldv = lenient_object(old_json), newv = lenient_object(new_json);
    std::vector<Change> out;
    if (action == "edited") {
        for (auto it = newv.begin(); it != newv.end(); ++it) {
            if (is_noise_column(it.key())) continue;
            // A key missing from the old object counts as null, so a column that is new and null
            // is no change. Keys found only in the old object are not visited and not listed.
            ojson before = oldv.contains(it.key()) ? oldv[it.key()] : ojson();
            if (before == it.value()) continue;
            out.push_back({it.key(), shown(before), shown(it.value())});
        }
        return out;
    }
    // A created row has its values in the new object. Any other action, such as a delete, is
    // described from the old one.
    const ojson& src = action == "created" ? newv : oldv;
    for (auto it = src.begin(); it != src.end(); ++it) {
        if (is_noise_column(it.key()) || it.key() == "id" || blank(it.value())) continue;
        out.push_back({it.key(), shown(it.value()), shown(it.value())});
    }
    return out;
}

// ---- actor ---------------------------------------------------------------------------

void set_actor(std::optional<int64_t> user_id, const std::string& name) {
    t_actor = {true, user_id, name};
    set_audit_actor(user_id, name);
}

void clear_actor() {
    t_actor = {};
    clear_audit_actor();
}

// The members are copied before the body runs, so the previous actor is saved before clear_actor
// wipes it. Scopes can nest: an inner one finds no actor set and leaves none behind, and the outer
// one then restores the real one.
SystemActorScope::SystemActorScope() : had_(t_actor.set), id_(t_actor.id), name_(t_actor.name) { clear_actor(); }

SystemActorScope::~SystemActorScope() {
    if (had_) set_actor(id_, name_);
    else clear_actor();
}

std::string display_name(Db& db, int64_t user_id) {
    ProcessState& s = state();
    {
        std::lock_guard lk(s.m);
        // A restored or moved database has its own accounts: an id may now
        // belong to someone else, so names are learnt again.
        if (s.names_generation != database_generation()) {
            s.names.clear();
            s.names_generation = database_generation();
        }
        auto it = s.names.find(user_id);
        if (it != s.names.end()) return it->second;
    }
    // The lock is released for this lookup, so two threads may both look up the same id.
    std::string name;
    try {
        name = name_of_user(db, user_id);
    } catch (const std::exception&) {
        name.clear();
    }
    if (name.empty()) name = "user " + std::to_string(user_id);
    std::lock_guard lk(s.m);
    // If another thread has stored the name in the meantime, emplace keeps that entry and this
    // call returns it too, so both callers see the same name.
    return s.names.emplace(user_id, name).first->second;
}

void maybe_ensure(Db& db, bool force) {
    ProcessState& s = state();
    {
        std::lock_guard lk(s.m);
        auto now = std::chrono::steady_clock::now();
        if (!force && s.last_check && now - *s.last_check <= std::chrono::seconds(30)) return;
        // Set before the check runs, so that callers arriving during it return at once. A failed
        // check also counts, and without `force` the next try waits until more than 30 seconds
        // have passed.
        s.last_check = now;
    }
    try {
        ensure(db);
    } catch (const std::exception&) {
        log::exception("audit", "Audit trigger check failed");
    }
}

void reset_process_state() {
    ProcessState& s = state();
    std::lock_guard lk(s.m);
    s.names.clear();
    s.last_check.reset();
}

std::optional<int64_t> installation_admin(Db& db) {
    return user_store::first_account_id(db);
}

bool is_installation_admin(Db& db, int64_t user_id) {
    auto admin = installation_admin(db);
    // With no account at all there is no administrator, and the answer is false for any id.
    return admin && *admin == user_id;
}

// ---- trail ---------------------------------------------------------------------------

TrailPage trail(Db& db, int64_t company_id, bool with_companyless, TrailFilter f) {
    // The parentheses are needed because AND binds tighter than OR: without them the filters added
    // below would apply only to the rows without a company.
    std::string scope = with_companyless ? "(company_id = ? OR company_id IS NULL)" : "company_id = ?";
    std::string where = scope;
    Params params{company_id};
    // Adds a condition and its value in one step, so the question marks and the parameters stay in
    // the same order.
    auto add = [&](const std::string& cond, const Value& v) {
        where += " AND " + cond;
        params.push_back(v);
    };
    if (!f.user.empty()) add("user_name = ?", f.user);
    if (!f.kind.empty()) add("table_name = ?", f.kind);
    if (!f.action.empty()) add("action = ?", f.action);
    // The bounds are whole days: from 2024-04-01 to 2024-04-01 becomes 00:00:00 to 23:59:59 of
    // that day. Either bound may be left out.
    if (!f.start.empty()) add("at >= ?", f.start + " 00:00:00");
    if (!f.end.empty()) add("at <= ?", f.end + " 23:59:59");
    // Blanks are collapsed before the cut so that they do not use up the 60 characters, and
    // counting characters rather than bytes keeps the cut from splitting one.
    std::string q = cut_chars(collapse_blanks(f.q), 60);
    if (!q.empty()) {
        where += " AND (label LIKE ? OR new_json LIKE ? OR old_json LIKE ?)";
        std::string pat = "%" + q + "%";
        params.insert(params.end(), {pat, pat, pat});
    }

    TrailPage page;
    page.total = db.scalar("SELECT COUNT(*) FROM audit_log WHERE " + where, params).as_int();
    // Rounds up: 250 rows give (250 + 99) / 100 = 3 pages. An empty result still counts as one
    // page.
    page.pages = std::max<int>(1, int((page.total + kTrailPageSize - 1) / kTrailPageSize));
    // Only the lower end is limited. A page past the last one returns no rows, while total and
    // pages stay right.
    page.page = std::max(1, f.page);
    Params p2 = params;
    p2.push_back(kTrailPageSize);
    // Page 3 skips 200 rows. The product is taken in 64 bits so that a huge page number cannot
    // overflow an int.
    p2.push_back(int64_t(page.page - 1) * kTrailPageSize);
    page.rows = db.query("SELECT * FROM audit_log WHERE " + where + " ORDER BY id DESC LIMIT ? OFFSET ?", p2);

    // Uses the scope without the filters, so choosing one user does not remove the others from the
    // list of choices.
    for (const Row& r : db.query("SELECT DISTINCT user_name FROM audit_log WHERE " + scope + " ORDER BY user_name",
                                 {company_id}))
        page.users.push_back(r.s("user_name"));
    // Read from the whole log, so a kind can be offered that has no rows in this company.
    for (const Row& r : db.query("SELECT DISTINCT table_name FROM audit_log"))
        page.kinds.emplace_back(r.s("table_name"), friendly(r.s("table_name")));
    // Sorted by the text people see; the table name settles ties, so two tables with the same
    // display name keep a fixed order.
    std::sort(page.kinds.begin(), page.kinds.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second < b.second : a.first < b.first;
    });
    return page;
}

// ---- undo ----------------------------------------------------------------------------

namespace {

// A column of an audited table that points at rows of another table and that
// the database empties when such a row is deleted (ON DELETE SET NULL): a
// bill's customer, a note's supplier, an invoice's consignee.
struct Link {
    std::string table, column;
    // Whether the table has a company_id column, so that put_back_links can also hold its update
    // to the company.
    bool has_company = false;
};

std::vector<Link> links_to(Db& db, std::string_view target) {
    std::vector<Link> out;
    for (const auto& t : audited_tables()) {
        const auto cols = table_columns(db, t.name);
        const bool has_company =
            std::any_of(cols.begin(), cols.end(), [](const Column& c) { return c.name == "company_id"; });
        for (const Row& fk : db.query("SELECT \"table\" AS target, \"from\" AS col, \"to\" AS key, on_delete "
                                      "FROM pragma_foreign_key_list(?)",
                                      {std::string(t.name)})) {
            // SQLite reports no target column when a foreign key names only the table, which means
            // that table's primary key; it is taken as id here.
            const std::string key = fk["key"].is_null() ? std::string("id") : fk.s("key");
            // Links with another delete action are left out, because the database does not set
            // those to NULL when the row goes.
            if (fk.s("target") == target && key == "id" && fk.s("on_delete") == "SET NULL")
                out.push_back({std::string(t.name), fk.s("col"), has_company});
        }
    }
    return out;
}

// The link a log line emptied of `row_id`, when the line is the database
// emptying it: an edit of a linking table in the company whose link went
// from the row to nothing.
const Link* emptied_link(const Row& line, const std::vector<Link>& links, int64_t row_id, int64_t company_id) {
    // A line without a company is refused before its id is compared, so a NULL is never read as a
    // number that might match.
    if (line.s("action") != "edited" || line["company_id"].is_null() || line.i("company_id") != company_id)
        return nullptr;
    const ojson before = lenient_object(line.s("old_json")), after = lenient_object(line.s("new_json"));
    for (const Link& l : links) {
        if (l.table != line.s("table_name")) continue;
        const auto was = before.find(l.column);
        const auto is = after.find(l.column);
        // The old value must be this very row's id. A link that pointed at another row, or was
        // already empty, was not emptied by this delete.
        if (was == before.end() || !was->is_number_integer() || was->get<int64_t>() != row_id) continue;
        // The column must be present and null afterwards; a missing key says nothing about the
        // link. The pointer returned is into `links`, so that vector must outlive it.
        if (is != after.end() && is->is_null()) return &l;
    }
    return nullptr;
}

void put_back_links(Db& db, const std::string& table, int64_t row_id, int64_t company_id, int64_t audit_id) {
    const std::vector<Link> links = links_to(db, table);
    if (links.empty()) return;
    // SQLite empties the links of a deleted row within the delete's own
    // statement, just before its delete trigger writes the "deleted" line,
    // and logs each edit as it goes: the delete's emptied links are the run
    // of such lines next to its line. One side is enough for today's SQLite;
    // both are read so that an engine running them after the trigger is
    // followed as well.
    std::vector<std::pair<const Link*, int64_t>> emptied;
    for (const bool earlier : {true, false}) {
        int64_t from = audit_id;
        for (bool more = true; more;) {
            const auto lines = db.query(
                std::string("SELECT id, action, table_name, row_id, company_id, old_json, new_json FROM audit_log "
                            "WHERE ") +
                    (earlier ? "id < ? ORDER BY id DESC" : "id > ? ORDER BY id") + " LIMIT 500",
                {from});
            // A full batch of 500 may have more behind it, a shorter one is the end of the log.
            // The first line that is no emptied link ends the walk as well, so a separate, later
            // edit beyond it is not mistaken for part of the delete.
            more = lines.size() == 500;
            for (const Row& line : lines) {
                const Link* l = emptied_link(line, links, row_id, company_id);
                if (!l) {
                    more = false;
                    break;
                }
                emptied.emplace_back(l, line.i("row_id"));
                // The next batch starts beyond the last line taken, so no line is read twice.
                from = line.i("id");
            }
        }
    }
    // Only a link still empty is filled: one given another party since stays.
    for (const auto& [l, id] : emptied)
        db.execute("UPDATE " + quote_ident(l->table) + " SET " + quote_ident(l->column) + " = ? WHERE id = ? AND " +
                       quote_ident(l->column) + " IS NULL" + (l->has_company ? " AND company_id = ?" : ""),
                   l->has_company ? Params{row_id, id, company_id} : Params{row_id, id});
}

// Decides from the log line alone, without asking the database. The NULL tests come before the
// comparisons, so a delete logged without a user or without a company cannot be undone by anyone.
bool may_undo(const Row& line, int64_t user_id, int64_t company_id) {
    return line.s("action") == "deleted" && is_undoable(line.s("table_name")) && !line["user_id"].is_null() &&
           line.i("user_id") == user_id && !line["company_id"].is_null() && line.i("company_id") == company_id;
}

bool row_exists(Db& db, const std::string& table, int64_t row_id) {
    // A table name cannot be bound as a parameter, so it is quoted into the statement. Both
    // callers come here only after may_undo has found the table undoable.
    return !db.query("SELECT 1 FROM " + quote_ident(table) + " WHERE id = ?", {row_id}).empty();
}

}  // namespace

bool undoable_line(Db& db, const Row& line, int64_t user_id, int64_t company_id) {
    return may_undo(line, user_id, company_id) && !row_exists(db, line.s("table_name"), line.i("row_id"));
}

UndoResult undo_delete(Db& db, int64_t audit_id, int64_t user_id, int64_t company_id) {
    const UndoResult refused{"That delete can no longer be undone.", "error", false};
    auto row = db.query_one("SELECT * FROM audit_log WHERE id = ? AND action = 'deleted'", {audit_id});
    // An unknown line, another user's delete, another company's and a table that cannot be undone
    // all get the same answer, which does not tell which it was.
    if (!row || !may_undo(*row, user_id, company_id)) return refused;
    const std::string table = row->s("table_name");

    ojson old = lenient_object(row->s("old_json"));
    std::vector<std::string> cols;
    // The table may have changed since the delete. Logged columns it no longer has are dropped
    // below, and columns added since are not named in the insert, so they take their defaults.
    for (const auto& c : table_columns(db, table)) cols.push_back(c.name);
    std::vector<std::string> names;
    Params values;
    for (auto it = old.begin(); it != old.end(); ++it) {
        // The id is left out here because it is added once from row_id after the loop; taking it
        // from both would name the column twice.
        if (it.key() == "id" || std::find(cols.begin(), cols.end(), it.key()) == cols.end()) continue;
        names.push_back(it.key());
        values.push_back(to_value(it.value()));
    }
    const int64_t row_id = row->i("row_id");
    names.push_back("id");
    values.push_back(row_id);

    // Tested before the insert, which would otherwise fail on the duplicate id and give the
    // message about a name that is taken.
    if (row_exists(db, table, row_id)) return {"It is already back.", "info", false};

    std::string sql = "INSERT INTO " + quote_ident(table) + " (";
    // `names` and `values` were filled in step, so the nth question mark belongs to the nth
    // column. The names go into the text of the statement, the values are bound.
    for (size_t i = 0; i < names.size(); ++i) sql += (i ? ", " : "") + quote_ident(names[i]);
    sql += ") VALUES (";
    for (size_t i = 0; i < names.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    try {
        // The row, its links and the books' mark are committed together, so a row is not kept
        // without its links or without the rebuild its bills need.
        Transaction tx(db, Transaction::Deferred);
        // The row must exist again before the links are filled, since they are foreign keys to its
        // id.
        db.execute(sql, values);
        put_back_links(db, table, row_id, company_id, audit_id);
        // A customer or supplier has its ledger again, and its bills post to
        // it, once the books are built again.
        books_state::mark_dirty(db, company_id);
        tx.commit();
    } catch (const DbError&) {
        return {"It could not be put back because something with the same name was added meanwhile.", "error", false};
    }
    std::string msg = friendly(table) + " " + row->s("label") + " is back.";
    // An empty label leaves two blanks in the middle: "Customer  is back." becomes "Customer is
    // back.". Searching again from the start also shrinks longer runs, one blank at a time.
    for (size_t p; (p = msg.find("  ")) != std::string::npos;) msg.replace(p, 2, " ");
    return {msg, "ok", true};
}

std::optional<UndoOffer> undo_offer_after(Db& db, int64_t mark, int64_t user_id) {
    auto r = db.query_one(
        "SELECT id, table_name, label FROM audit_log WHERE id > ? AND action = 'deleted' AND user_id = ? "
        "ORDER BY id DESC LIMIT 1",
        {mark, user_id});
    // Only the newest delete counts. If its table cannot be undone there is no offer, even when an
    // earlier delete above `mark` could be.
    if (!r || !is_undoable(r->s("table_name"))) return std::nullopt;
    return UndoOffer{r->i("id"), friendly(r->s("table_name")), r->s("label")};
}

// MAX over an empty table is NULL, which COALESCE turns into 0, below any id SQLite assigns by
// itself to a first row. A value taken before some work can serve as the `mark` of
// undo_offer_after, which looks only at higher ids.
int64_t last_log_id(Db& db) { return db.scalar("SELECT COALESCE(MAX(id), 0) FROM audit_log").as_int(); }

}  // namespace vl::audit
