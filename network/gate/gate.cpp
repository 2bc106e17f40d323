/*
 * Decides which computers may use this one over the office network and keeps two of them from
 * editing the same document. install_gate() hooks the steps into the request pipeline:
 * network_gate() collects the facts, lets judge() decide, notes the paired computer and takes the
 * write turn, and edit_lock_gate() then guards the edit pages. The steps leave marks in the
 * request's own store, and later hooks read them to end the write turn, release the lock, tie the
 * sign-in to its computer and fill the page values. Edit locks live in the bill_locks table and go
 * stale by age.
 */
#include "network/gate/gate.h"

#include <map>
#include <nlohmann/json.hpp>

#include "accounting/vouchers/vouchers.h"
#include "core/accounts/session_store.h"
#include "core/auth/security.h"
#include "core/base/log.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/site/pipeline.h"
#include "core/site/session_record.h"
#include "core/web/session.h"
#include "core/web/util.h"
#include "network/address/addresses.h"
#include "network/lan/office.h"
#include "records/challans/challan_store.h"
#include "records/invoices/invoice_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::network {

namespace {

// Keys in the request's store. The write mark tells the teardown that a turn must be ended, and
// the lock mark carries the kind and id of the lock this request holds.
constexpr const char* kWriteMark = "_mpc_write_lock";
constexpr const char* kLockMark = "mpc_lock";
constexpr const char* kPcMark = "_mpc_pc_id";  // the id of the paired computer the request came from

}  // namespace

// Works from the given facts alone and changes nothing outside its result. The order of the tests
// chooses the message: a computer outside the office learns nothing about pairing, and one that
// was disconnected hears that before the token is tested.
GateVerdict judge(const GateFacts& f) {
    GateVerdict v;
    auto refused = [&](int status, const char* message) {
        v.kind = GateVerdict::refuse;
        v.status = status;
        v.message = message;
        return v;
    };
    // Requests from this computer skip the pairing tests. In client mode they are led to the
    // connecting page, except on routes marked client_window, which must stay reachable.
    if (f.local) {
        if (f.mode == "client" && !f.reach.client_window) v.kind = GateVerdict::to_connecting;
        return v;
    }
    if (!f.serving) return refused(403, kNotSharing);
    if (!is_office_address(f.remote)) return refused(403, kNotOffice);
    // Routes open to strangers pass before the cookies are read, so the verdict carries no id.
    if (f.reach.strangers) {
        v.kind = GateVerdict::pass_open;
        return v;
    }
    // Stands in when the settings pointer is null, so that the tests below have something to read.
    const NetSettings empty;
    const NetSettings& s = f.settings ? *f.settings : empty;
    v.id = clean_pc_id(f.id_cookie);
    // Disconnecting a computer also replaces the code, so its token no
    // longer matches: it is told first that it was disconnected.
    if (!v.id.empty() && s.blocked(v.id)) {
        // The flag and the id travel with the refusal so that the caller can record it.
        v.blocked = true;
        return refused(403, kDisconnected);
    }
    // A cookie holding bytes outside ASCII simply does not match.
    bool token_ok = !s.code.empty() && !v.id.empty() &&
                    security::constant_time_equal(f.pair_cookie, pair_token(s.code, v.id, f.secret_key));
    // The token is made from the code, the computer's id and the secret key, so a change to one of
    // them ends the match. An empty code or id is refused whatever the cookie says.
    if (!token_ok) return refused(403, kNotPaired);
    // A matching token is not enough: the id must still be among the known computers.
    if (!s.known(v.id)) return refused(403, kNotPaired);
    // Tested last, so only a paired computer is told that the route belongs to the Main PC.
    if (f.reach.main_pc_only) return refused(403, kMainPcOnly);
    return v;
}

// Answers in the form the caller can read: JSON when it sent or accepts JSON, otherwise the page,
// and plain text if the page fails. The status code is the same in each form.
web::Response refuse(web::Request& req, int code, const std::string& message) {
    std::string type = web::lower(req.header("Content-Type"));
    // Cuts off parameters, so "application/json; charset=utf-8" is compared as "application/json".
    // The test after it also takes types such as "application/problem+json".
    if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
    type = web::trim(type);
    bool json_body = type == "application/json" ||
                     (type.rfind("application/", 0) == 0 && type.size() > 5 && type.substr(type.size() - 5) == "+json");
    if (json_body || req.header("Accept").find("application/json") != std::string::npos)
        return web::Response::json_error(message, code);
    try {
        return web::render(req, "multipc_blocked.html", web::Json{{"code", code}, {"message", message}}, code);
    } catch (const std::exception&) {
        // The page could not be drawn: the sentence still reaches the person.
        log::exception("multipc", "Multi-PC: the refusal page could not be shown");
        return web::Response::text(message, code);
    }
}

bool remote_request(web::Request& req) {
    std::string addr = req.remote_addr();
    // An empty address counts as this computer. network_gate makes the same choice, and the two
    // must agree.
    if (addr.empty()) addr = "127.0.0.1";
    return !is_loopback(addr);
}

// Outside a request there is no remote computer, so the answer is false.
bool remote_request() { return web::has_request() && remote_request(web::current_request()); }

// The name also identifies the holder of an edit lock next to the user id, so taking and releasing
// a lock must both get it from here.
std::string pc_name(web::Request& req) {
    if (!remote_request(req)) {
        auto* o = find_office(req.app());
        if (o && o->serving()) {
            std::string name = load(req.app()).pc_name;
            return (name.empty() ? this_pc_name() : name) + " (Main PC)";
        }
        return this_pc_name();
    }
    // The cookie comes from the other computer, so it is cleaned first; if nothing is left, the
    // address serves as the name.
    std::string name = clean_pc_name(req.cookie(PC_COOKIE));
    return name.empty() ? req.remote_addr() : name;
}

// ------------------------------------------------------------------ edit locks

namespace {

struct LockedEdit {
    const char* endpoint;
    const char* kind;  // null: the route's `kind` argument
    const char* id_arg;
};

// The edit pages of existing documents (a new document has no id and is
// never locked).
constexpr LockedEdit kLockedEdits[] = {
    {"invoice_edit", "invoice", "iid"},
    {"bill_edit", nullptr, "bid"},
    {"challan_edit", "challan", "cid"},
    {"acc_voucher_edit", "voucher", "vid"},
    {"acc_payment_edit", "payment", "vid"},
};

// The pointer leads into the constant table above and stays valid; null means the page is not
// locked.
const LockedEdit* locked_edit(const std::string& endpoint) {
    for (const auto& e : kLockedEdits)
        if (endpoint == e.endpoint) return &e;
    return nullptr;
}

double now() { return security::now(); }

// Where a user is sent when someone else holds the lock.
std::string refusal_page(web::Request& req, const std::string& kind, int64_t id) {
    // Leads to the page the person came from, unless that is the requested page itself: going
    // there would meet the same lock again and redirect in a circle.
    auto back = [&] {
        std::string path = web::back_url(req, "");
        if (!path.empty() && path != req.path()) return path;
        try {
            return req.app().url_for("home");
        } catch (const std::exception&) {
            return std::string("/");
        }
    };
    // A payment has no branch of its own and goes back instead, as does a kind whose address
    // cannot be built.
    try {
        if (kind == "invoice") return req.app().url_for("invoice_view", {{"iid", id}});
        if (kind == "sales" || kind == "purchase") return req.app().url_for("bill_view", {{"kind", kind}, {"bid", id}});
        if (kind == "challan") return req.app().url_for("challan_view", {{"cid", id}});
        if (kind == "voucher") return req.app().url_for("acc_voucher_view", {{"vid", id}});
    } catch (const std::exception&) {
    }
    return back();
}

}  // namespace

bool valid_lock_kind(const std::string& kind) {
    // The kind may come straight from the route: "sales" passes, "Sales" and "sales-2" do not.
    if (kind.empty() || kind.size() > 20) return false;
    for (char c : kind)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// Tells whether the document exists in this company, so that a lock is never taken for a foreign
// or missing one. Vouchers and payments share one lookup; an unknown kind gives false.
bool company_document(Db& db, int64_t company_id, const std::string& kind, int64_t id) {
    if (company_id <= 0 || id <= 0) return false;
    if (kind == "invoice") return invoice_store::stored_row(db, id, company_id).has_value();
    if (kind == "sales") return sales_bill_store::status_of(db, "sales", id, company_id).has_value();
    if (kind == "purchase") return sales_bill_store::find_purchase_bill(db, id, company_id).has_value();
    if (kind == "challan") return challan_store::find(db, company_id, id).has_value();
    if (kind == "voucher" || kind == "payment") return accounting::has_voucher(db, company_id, id);
    return false;
}

// Gives the kind and id of the document an edit route names: bill_edit with kind "sales" and bid
// "42" becomes sales, 42. Nothing comes back for other routes, for a route without an id or for an
// invalid kind.
std::optional<std::pair<std::string, int64_t>> lock_target(web::Request& req) {
    const LockedEdit* e = locked_edit(req.endpoint());
    if (!e) return std::nullopt;
    const auto& args = req.view_args();
    auto id = args.find(e->id_arg);
    if (id == args.end() || id->second.empty()) return std::nullopt;
    std::string kind = e->kind ? e->kind : req.arg("kind");
    if (!valid_lock_kind(kind)) return std::nullopt;
    try {
        // stoll throws on text that does not begin with a number and on one too large; both end as
        // no target.
        return std::make_pair(kind, int64_t(std::stoll(id->second)));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Row> lock_holder(Db& db, const std::string& kind, int64_t bill_id) {
    auto row = db.query_one("SELECT * FROM bill_locks WHERE kind = ? AND bill_id = ?", {kind, bill_id});
    // A lock whose age has reached the limit counts as free. Its row stays in the table until
    // take_lock overwrites it.
    if (!row || now() - row->d("locked_at") >= LOCK_STALE_SECONDS) return std::nullopt;
    return row;
}

// An empty result means the caller now holds the lock; a row is the other holder, and nothing was
// changed.
std::optional<Row> take_lock(web::Request& req, const std::string& kind, int64_t bill_id) {
    Db& db = req.db();
    int64_t uid = session_user_id(req);
    std::string pc = pc_name(req);
    // One immediate transaction: of two computers opening one document at
    // the same moment exactly one holds it.
    Transaction tx(db, Transaction::Immediate);
    // Holder means user and computer together: the same user on a second computer is refused,
    // while the same pair passes and renews its lock.
    if (auto held = lock_holder(db, kind, bill_id); held && (held->i("user_id") != uid || held->s("pc_name") != pc))
        return held;
    std::string name = "Someone";
    // The user's name is stored with the lock, so the message to others needs no further lookup.
    if (auto u = db.query_one("SELECT name, username FROM users WHERE id = ?", {uid})) {
        name = u->s("name");
        if (name.empty()) name = u->s("username");
        if (name.empty()) name = "Someone";
    }
    // Overwrites a stale lock or renews the holder's own. The overwrite itself has no condition:
    // it relies on the holder check above being in the same transaction.
    db.execute(
        "INSERT INTO bill_locks (kind, bill_id, user_id, user_name, pc_name, locked_at) VALUES (?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (kind, bill_id) DO UPDATE SET user_id = excluded.user_id, user_name = excluded.user_name, "
        "pc_name = excluded.pc_name, locked_at = excluded.locked_at",
        {kind, bill_id, uid, name, pc, now()});
    tx.commit();
    return std::nullopt;
}

// Deletes only a lock of this user on this computer. If the lock went stale and someone else took
// it meanwhile, a late release leaves theirs alone.
void release_lock(web::Request& req, const std::string& kind, int64_t bill_id) {
    Db& db = req.db();
    Transaction tx(db, Transaction::Immediate);
    db.execute("DELETE FROM bill_locks WHERE kind = ? AND bill_id = ? AND user_id = ? AND pc_name = ?",
               {kind, bill_id, session_user_id(req), pc_name(req)});
    tx.commit();
}

std::string locked_message(const Row& holder) {
    return "Being edited by " + holder.s("user_name") + " on " + holder.s("pc_name") +
           ". You can change it when they have finished.";
}

// ------------------------------------------------------------------ hooks

namespace {

std::optional<web::Response> write_lock_step(web::Request& req, Office& office) {
    const std::string& m = req.method();
    // Methods that only read need no turn and so never wait for a writer.
    if (m == "GET" || m == "HEAD" || m == "OPTIONS") return std::nullopt;
    switch (office.take_write_turn()) {
        // The mark is set only for a turn really taken; for the other outcomes the teardown must
        // have nothing to end.
        case Office::Turn::taken: req.g()[kWriteMark] = true; return std::nullopt;
        case Office::Turn::not_needed: return std::nullopt;
        case Office::Turn::timed_out: return refuse(req, 503, kWriteBusy);
    }
    return std::nullopt;
}

std::optional<web::Response> network_gate(web::Request& req) {
    web::App& app = req.app();
    Office& office = network::office(app);
    NetSettings s = load(app);
    GateFacts f;
    f.remote = req.remote_addr().empty() ? "127.0.0.1" : req.remote_addr();
    f.local = is_loopback(f.remote);
    f.mode = s.mode;
    f.serving = office.serving();
    // A route without an access entry keeps the default reach.
    if (const web::Access* access = req.access()) f.reach = access->reach;
    f.pair_cookie = req.cookie(PAIR_COOKIE);
    f.id_cookie = req.cookie(ID_COOKIE);
    // Points to the local settings, which outlive the call to judge.
    f.settings = &s;
    f.secret_key = app.settings().SECRET_KEY;
    GateVerdict v = judge(f);
    switch (v.kind) {
        case GateVerdict::to_connecting: return web::redirect("/multipc/connecting");
        // An open route ends here: the computer is not noted and no write turn is taken.
        case GateVerdict::pass_open: return std::nullopt;
        case GateVerdict::refuse:
            // Only a disconnected computer is recorded, and tell_once decides whether this attempt
            // is.
            if (v.blocked && office.tell_once(v.id))
                audit(req, "multipc-blocked", "A disconnected computer (" + f.remote + ") tried to open the Main PC");
            return refuse(req, v.status, v.message);
        case GateVerdict::pass: break;
    }
    if (!f.local) {
        office.see(v.id, f.remote);
        office.note_client(f.remote, pc_name(req));
        // Read by tie_session after the view has run; a request from this computer never gets the
        // mark.
        req.g()[kPcMark] = v.id;
    }
    // Comes last, so a refused or redirected request never takes a turn that others wait for.
    return write_lock_step(req, office);
}

void release_write_lock(web::Request& req, std::exception_ptr) {
    auto it = req.g().find(kWriteMark);
    if (it == req.g().end()) return;
    // The mark goes first, so a second call finds nothing and the turn is not ended twice. The
    // exception is ignored because the turn must end for failed requests too.
    req.g().erase(it);
    network::office(req.app()).end_write_turn();
}

std::optional<web::Response> edit_lock_gate(web::Request& req) {
    auto* office = find_office(req.app());
    // Locks matter only while the office is served and for a signed-in user; a computer on its own
    // skips the database work.
    if (!office || !office->serving() || !session_user_id(req)) return std::nullopt;
    auto target = lock_target(req);
    if (!target) return std::nullopt;
    // Another company's document, or none: the page itself answers, and
    // nobody's lock is touched.
    auto company = current_company(req);
    if (!company || !company_document(req.db(), company->i("id"), target->first, target->second)) return std::nullopt;
    // A returned row means someone else holds the lock, so the person is told who and sent away
    // before the edit page runs.
    if (auto holder = take_lock(req, target->first, target->second)) {
        web::flash(req, locked_message(*holder), "warning");
        return web::redirect(refusal_page(req, target->first, target->second));
    }
    // Set only once the lock is held, so the hooks that read it never act on another user's lock.
    req.g()[kLockMark] = *target;
    return std::nullopt;
}

void edit_lock_done(web::Request& req, web::Response& resp) {
    auto* held = req.g_get<std::pair<std::string, int64_t>>(kLockMark);
    // Status 200 is taken as the edit page being shown, so the lock stays. Another status, such as
    // the redirect after a save, means that editing is over.
    if (!held || resp.status == 200) return;
    // A failed release must not spoil a finished response; the lock that remains goes stale with
    // time.
    try {
        release_lock(req, held->first, held->second);
    } catch (...) {
        log::exception("multipc", "Multi-PC: releasing an edit lock failed");
    }
}

// The sign-in used from a paired computer names that computer (the sign-in
// request itself included, whose record the view has just made), so that
// disconnecting the computer ends it.
void tie_session(web::Request& req, web::Response&) {
    auto* id = req.g_get<std::string>(kPcMark);
    if (!id || id->empty()) return;
    try {
        auto* rec = site::session_record(req);
        // A sign-in already tied to this computer needs no write, which spares the database on
        // later requests.
        if (!rec || rec->pc_id == *id) return;
        Db& db = req.db();
        Transaction tx(db);
        session_store::set_pc(db, rec->id, *id);
        tx.commit();
        // Changed only after the commit, so the record in memory never claims a tie that the
        // database lacks.
        rec->pc_id = *id;
    } catch (...) {
        log::exception("multipc", "Multi-PC: a sign-in could not be tied to its computer");
    }
}

void multipc_context(web::Request& req, web::Json& ctx) {
    // What a computer on its own shows: made once, copied for each page.
    static const web::Json kAlone = {{"role", ""},         {"pcs", web::Json::array()}, {"lock", nullptr},
                                     {"is_server", false}, {"is_client", false},        {"script", false},
                                     {"count", 0}};
    // Starts from the values of a computer on its own; the parts below replace only what differs.
    web::Json mpc = kAlone;
    auto* office = find_office(req.app());
    if (office && office->serving()) {
        bool remote = remote_request(req);
        mpc["role"] = remote ? "client" : "server";
        mpc["is_client"] = remote;
        mpc["is_server"] = !remote;
        // Only the Main PC gets the list and the count; a paired computer's page keeps the empty
        // ones.
        if (!remote) {
            auto pcs = office->connected_pcs();
            mpc["pcs"] = pcs;
            mpc["count"] = pcs.size();
            mpc["count_text"] = "Main PC. Connected now: " + std::to_string(pcs.size());
        }
    }
    if (auto* held = req.g_get<std::pair<std::string, int64_t>>(kLockMark))
        mpc["lock"] = {{"kind", held->first}, {"id", held->second}};
    // The page script renews an edit lock and, on another computer, leads
    // back to that computer's own connection page.
    mpc["script"] = mpc["is_client"].get<bool>() || !mpc["lock"].is_null();
    ctx["mpc"] = std::move(mpc);
}

// The table and id of a document's edit address of the open company.
std::optional<std::pair<std::string, int64_t>> document_of(const std::string& edit_url) {
    // The address prefix selects the table, so the name can only be one of these three and never
    // text from the address.
    static const std::pair<const char*, const char*> kinds[] = {
        {"/invoices/", "invoices"}, {"/bills/sales/", "sales_bills"}, {"/bills/purchase/", "purchase_bills"}};
    for (const auto& [prefix, table] : kinds) {
        std::string p = prefix;
        if (edit_url.rfind(p, 0) != 0) continue;
        std::string rest = edit_url.substr(p.size());
        auto slash = rest.find('/');
        // Takes the part up to the next slash, or all of it when there is none:
        // "/bills/sales/42/edit" gives sales_bills, 42.
        std::string id = rest.substr(0, slash);
        // Eighteen digits always fit into 64 bits, so the conversion below cannot overflow or
        // throw.
        if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return std::make_pair(std::string(table), int64_t(std::stoll(id)));
    }
    return std::nullopt;
}

// Who made and who last changed a document, from its creator's and last
// editor's ids (0: none) and its edit stamp: see bill_audit.
std::optional<web::Json> audit_of(Db& db, int64_t created, int64_t edited, const std::string& edited_at) {
    if (!created && !edited) return std::nullopt;
    std::map<int64_t, std::string> names;
    // One query serves both ids, also when they are the same. The user name stands in for an empty
    // name.
    for (const auto& u : db.query("SELECT id, name, username FROM users WHERE id IN (?, ?)", {created, edited})) {
        std::string n = u.s("name");
        names[u.i("id")] = n.empty() ? u.s("username") : n;
    }
    // An id of 0 or one without a user row gives an empty name instead of a new map entry.
    auto name = [&](int64_t id) { return id && names.count(id) ? names[id] : std::string(); };
    return web::Json{{"created", name(created)}, {"edited", edited ? name(edited) : ""}, {"edited_at", edited_at}};
}

// Turns a document's edit address into a sentence such as "Made by A. Last changed by B on T.". It
// stays empty without a sign-in, an open company or a matching document.
std::string audit_line(web::Request& req, const std::string& edit_url) {
    auto doc = document_of(web::trim(edit_url));
    // The company comes from the session, not from the address, and limits each lookup below.
    int64_t cid = req.session().get_int("company_id").value_or(0);
    if (!doc || !cid || !session_user_id(req)) return {};
    // The document's own store reads its row, named by the fixed list above.
    const std::string& table = doc->first;
    std::optional<web::Json> a;
    if (table == "sales_bills") {
        auto made = sales_bill_store::stamps_of(req.db(), doc->second, cid);
        if (!made) return {};
        a = audit_of(req.db(), made->created_by.value_or(0), made->updated_by.value_or(0), made->updated_at);
    } else if (table == "invoices") {
        auto row = invoice_store::stored_row(req.db(), doc->second, cid);
        if (!row) return {};
        a = bill_audit(req.db(), *row);
    } else {
        // Only purchase_bills is left here, because document_of gives no other table.
        auto bill = sales_bill_store::find_purchase_bill(req.db(), doc->second, cid);
        if (!bill) return {};
        a = audit_of(req.db(), bill->created_by.value_or(0), bill->updated_by.value_or(0), bill->updated_at);
    }
    if (!a) return {};
    std::string created = (*a)["created"], edited = (*a)["edited"], at = (*a)["edited_at"];
    std::string out;
    if (!created.empty()) out = translate(req, "Made by " + created + ".");
    if (!edited.empty())
        out += (out.empty() ? "" : " ") + translate(req, at.empty() ? "Last changed by " + edited + "."
                                                                : "Last changed by " + edited + " on " + at + ".");
    return out;
}

}  // namespace

std::optional<web::Json> bill_audit(Db& db, const Row& row) {
    // A column the row does not have reads as 0, so rows without the stamp columns can be passed
    // in too.
    auto id_of = [&](const char* col) -> int64_t { return row.has(col) ? row[col].as_int(0) : 0; };
    return audit_of(db, id_of("created_by"), id_of("updated_by"),
                    row.has("updated_at") ? row["updated_at"].as_text() : "");
}

// Registers the hooks with their stages. The gate that takes a write turn and the teardown that
// ends it belong together, as do the edit lock's gate and its release: leaving out the second of a
// pair would keep the turn or the lock held.
void install_gate(web::App& app) {
    app.before_request(site::stage::network_gate, "network_gate", network_gate);
    app.teardown_request(site::stage::write_lock, "_release_write_lock", release_write_lock);
    app.before_request(site::stage::edit_locks, "edit_lock_gate", edit_lock_gate);
    app.after_request(site::stage::edit_locks, "edit_lock_done", edit_lock_done);
    app.after_request(site::stage::edit_locks, "mpc_tie_session", tie_session);
    // A computer on its own shows the same values on every page; a Main PC
    // serving the office counts its connected computers, and an edit lock
    // held by this request is named.
    app.context_processor(site::stage::page_values, "multipc_context", multipc_context,
                          [](web::Request& req) -> std::optional<std::string> {
                              auto* office = find_office(req.app());
                              // Names the same conditions under which multipc_context departs from
                              // its fixed values. A new condition there must be added here too, or
                              // a page could be given values that do not fit it.
                              if ((office && office->serving()) ||
                                  req.g_get<std::pair<std::string, int64_t>>(kLockMark))
                                  return std::nullopt;
                              return std::string();
                          });
    // The template passes the document's edit address as text, unlike the function of the same
    // name, which takes a row.
    app.template_lambda("bill_audit", [](const std::string& text, web::Request& req) { return audit_line(req, text); });
}

}  // namespace vl::network
