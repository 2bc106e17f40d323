/*
 * Runs calls to the GST portal for filing returns and keeps what surrounds them: the sealed
 * session, the log and the last known status of each return. run_detailed is the centre: it picks
 * the provider, loads the session, refreshes it when due, makes the call, extends the session and
 * logs the outcome. start_session must have stored a session for the company first. Apart from
 * that, fingerprint hashes a payload together with the portal's summary, and make_token and
 * check_token tie that hash to a company, user, return and period for a limited time.
 */
#include "gst/filing/filing_core.h"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

#include "core/web/app.h"
#include "core/web/http.h"
#include "core/web/util.h"
#include "gst/documents/portal_time.h"
#include "gst/provider/sealing.h"
#include "gst/periods/periods.h"

namespace vl::gst::filing {

namespace chr = std::chrono;

namespace {

// The stored session tokens are sealed with the connection settings' key:
// both belong to this computer's secret key and to nothing else.
sealing::Key seal_key(const web::App& app) { return sealing::key_from_secret(secret_key(app)); }

// The stored form has a blank between date and time at index 10, just after the ten characters of
// the date; only that one changes.
std::string iso_of(LocalTime t) {
    std::string s = stored_form(t);
    s[10] = 'T';
    return s;
}
// The reverse of iso_of. Text of another length or shape goes to read_stored as it is, so the
// stored form is read too, and unreadable text gives nothing.
std::optional<LocalTime> read_iso(std::string s) {
    if (s.size() == 19 && s[10] == 'T') s[10] = ' ';
    return read_stored(s);
}

// The first `n` characters (code points) of UTF-8 text.
std::string cut(const std::string& s, size_t n) {
    size_t chars = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
        // falls where character n + 1 begins: for "é₹a" and n = 2 that is byte 5, after 2 + 3
        // bytes, and no character is split.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (chars == n) return s.substr(0, i);
            ++chars;
        }
    }
    return s;
}

// Absent, null and not-an-object all give empty text, so callers need one test only. A number
// comes back as written: 12 gives "12".
std::string text(const json& obj, const char* key) {
    if (!obj.is_object() || !obj.contains(key)) return {};
    const json& v = obj[key];
    if (v.is_null()) return {};
    return v.is_string() ? v.get<std::string>() : v.dump();
}

void escape_into(std::string& out, const std::string& s) {
    out += '"';
    char buf[16];
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = c;
        size_t len = 1;
        // Puts the code point together from its UTF-8 bytes: the first byte gives the length and
        // top bits, each further byte six more. For "₹" (E2 82 B9) this goes 0x2, 0x82, 0x20B9.
        if (c >= 0x80) {
            if ((c & 0xE0) == 0xC0) cp = c & 0x1F, len = 2;
            else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, len = 3;
            else cp = c & 0x07, len = 4;
            for (size_t k = 1; k < len && i + k < s.size(); ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // Advanced before the switch, because its cases continue straight to the next character.
        i += len;
        switch (cp) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (cp < 0x20 || (cp >= 0x7F && cp < 0x10000)) {
            if (cp == 0x7F) {
                out += char(cp);
                continue;
            }
            std::snprintf(buf, sizeof buf, "\\u%04x", cp);
            out += buf;
        } else if (cp >= 0x10000) {
            cp -= 0x10000;
            std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
            out += buf;
        } else {
            out += char(cp);
        }
    }
    out += '"';
}

// Writes equal values as equal text, which the fingerprint depends on. The blanks after commas and
// colons are part of that text: changing them, or the escaping, changes every fingerprint and so
// voids tokens already handed out.
void canonical_into(std::string& out, const json& v) {
    switch (v.type()) {
        case json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {  // keys sorted by std::map
                if (!first) out += ", ";
                first = false;
                escape_into(out, it.key());
                out += ": ";
                canonical_into(out, it.value());
            }
            out += '}';
            break;
        }
        case json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) {
                if (!first) out += ", ";
                first = false;
                canonical_into(out, e);
            }
            out += ']';
            break;
        }
        case json::value_t::string: escape_into(out, v.get<std::string>()); break;
        case json::value_t::binary: escape_into(out, v.dump()); break;
        case json::value_t::number_float: {
            double d = v.get<double>();
            // dump() would write these values as null, which would make them look the same as a
            // real null in the fingerprint.
            if (std::isnan(d)) out += "NaN";
            else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
            else out += v.dump();
            break;
        }
        default: out += v.dump(); break;
    }
}

std::string sha256_hex(const std::string& data) {
    unsigned char out[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
    return web::to_hex(std::string(reinterpret_cast<char*>(out), sizeof out));
}

int64_t unix_now() { return chr::duration_cast<chr::seconds>(chr::system_clock::now().time_since_epoch()).count(); }

}  // namespace

std::string return_label(std::string_view kind) {
    for (auto& r : RETURNS)
        if (r.key == kind) return std::string(r.label);
    return {};
}

std::string status_label(std::string_view status) {
    for (auto& s : STATUS_LABELS)
        if (s.key == status) return std::string(s.label);
    return {};
}

std::string now_iso() { return iso_of(gst::now()); }

std::string secret_key(const web::App& app) {
    // Settings can change while requests run, so the key is copied out under the shared lock.
    std::shared_lock lock(app.settings().mutex);
    return app.settings().config.SECRET_KEY;
}

// ---- settings and provider ----------------------------------------------------

GspSettings load_settings(const web::App& app, const Row& company) { return gst::load(company, secret_key(app)); }

// Anything other than "live" counts as sandbox, so an empty or unknown mode never reaches live
// filing by accident of spelling.
std::string mode_of(const GspSettings& settings) { return settings.mode == "live" ? "live" : "sandbox"; }

// Converts by writing the value out and parsing it again. The result has sorted keys, whatever
// order the provider used.
json plain(const GspJson& value) { return json::parse(value.dump()); }

ProviderChoice provider_for(const web::App& app, const Row& company) {
    ProviderChoice c;
    c.settings = load_settings(app, company);
    if (!connected(c.settings))
        throw GspError("Turn the GST portal connection on in Settings > GST portal connection first.", "SETUP");
    ProviderContext context;
    {
        // Locked only now, in a scope of its own: load_settings above takes the same lock through
        // secret_key, and a shared_mutex must not be locked twice by one thread.
        std::shared_lock lock(app.settings().mutex);
        context.data_dir = app.settings().config.DATA_DIR;
    }
    c.provider = provider(c.settings, context);
    // Checked here so that a GSP without returns fails with a SETUP error before a session is
    // looked up or a call made.
    if (!c.provider->supports_returns())
        throw GspError(c.provider->label() + " cannot file returns yet. Choose a GSP that can, in Settings.", "SETUP");
    return c;
}

// ---- session -------------------------------------------------------------------

std::optional<PortalSession> active_session(const web::App& app, Db& db, const Row& company, const GspSettings& settings) {
    int64_t cid = company.i("id");
    auto row = db.query_one("SELECT * FROM gst_portal_sessions WHERE company_id = ?", {cid});
    if (!row) return std::nullopt;
    PortalSession s;
    s.company_id = cid;
    s.provider = row->s("provider");
    s.gstin = row->s("gstin");
    s.username = row->s("username");
    s.mode = row->s("mode");
    s.started_at = row->s("started_at");
    s.last_active = row->s("last_active");
    s.expires_at = row->s("expires_at");
    s.last_refresh = row->s("last_refresh");
    auto expires = read_iso(s.expires_at);
    std::optional<std::string> token = sealing::open(seal_key(app), row->s("token"));
    // A session holds only for the settings it was started with. Another provider, mode or GSTIN,
    // an expiry that is past or unreadable, or a token that cannot be opened with the present key
    // all end it. The row is deleted, so the user has to connect again.
    if (!connected(settings) || s.provider != settings.provider || s.mode != mode_of(settings) ||
        s.gstin != settings.gstin || !expires || *expires < gst::now() || !token) {
        drop_session(db, cid);
        return std::nullopt;
    }
    s.token = *token;
    return s;
}

void start_session(const web::App& app, Db& db, const Row& company, const GspSettings& settings,
                   const std::string& username, const std::string& token, const std::string& expires_at) {
    std::string now = now_iso();
    Transaction tx(db);
    // Old row out and new row in within one transaction, so a company has one session at a time.
    // All three times start at now, which puts the first refresh REFRESH_AFTER minutes away.
    db.execute("DELETE FROM gst_portal_sessions WHERE company_id = ?", {company.i("id")});
    db.execute(
        "INSERT INTO gst_portal_sessions (company_id, provider, gstin, username, mode, token, started_at, "
        "last_active, expires_at, last_refresh) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {company.i("id"), settings.provider, settings.gstin, username, mode_of(settings),
         sealing::seal(seal_key(app), token), now, now, expires_at, now});
    tx.commit();
}

void drop_session(Db& db, int64_t company_id) {
    Transaction tx(db);
    db.execute("DELETE FROM gst_portal_sessions WHERE company_id = ?", {company_id});
    tx.commit();
}

void touch_session(Db& db, int64_t company_id, const std::string& expires_at, bool active_too) {
    // A refresh made by the program is not activity of the user: with active_too false,
    // last_active keeps its old value while the expiry moves.
    std::string now = now_iso();
    Transaction tx(db);
    if (active_too)
        db.execute(
            "UPDATE gst_portal_sessions SET last_refresh = ?, last_active = ?, expires_at = ? WHERE company_id = ?",
            {now, now, expires_at, company_id});
    else
        db.execute("UPDATE gst_portal_sessions SET last_refresh = ?, expires_at = ? WHERE company_id = ?",
                   {now, expires_at, company_id});
    tx.commit();
}

// ---- log -------------------------------------------------------------------------

void log(Db& db, int64_t company_id, std::optional<int64_t> user_id, const std::string& mode, const LogEntry& e) {
    Transaction tx(db);
    // The texts from the portal can be long, so they are cut by characters, not bytes: 40 for the
    // code, 600 each for message and detail.
    db.execute(
        "INSERT INTO gst_portal_log (company_id, at, user_id, mode, action, return_type, period, ok, code, message, "
        "detail) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {company_id, now_text(), user_id, mode, e.action, e.kind, e.period, e.ok ? 1 : 0, cut(e.code, 40),
         cut(e.message, 600), cut(e.detail, 600)});
    tx.commit();
}

// ---- run -------------------------------------------------------------------------

json run_detailed(const web::App& app, Db& db, const Row& company, std::optional<int64_t> user_id,
                  const std::string& action, const std::string& kind, const std::string& period, const Call& call,
                  const std::function<std::string(const json&)>& detail_of) {
    int64_t cid = company.i("id");
    // Read before the try block because the failure entry needs the mode too, even when
    // provider_for is what throws.
    std::string mode = mode_of(load_settings(app, company));
    std::string detail;
    try {
        ProviderChoice choice = provider_for(app, company);
        auto sess = active_session(app, db, company, choice.settings);
        if (!sess)
            throw GspError("You are not connected to the portal. Connect with your GST username and OTP first.",
                           "SESSION");
        auto last = read_iso(sess->last_refresh);
        // An unreadable last refresh counts as due. With a readable one the age must exceed
        // REFRESH_AFTER minutes; at exactly that age no refresh is made.
        if (!last || gst::now() - *last > chr::minutes(REFRESH_AFTER)) {
            json r = plain(choice.provider->refresh_session(sess->token));
            std::string exp = text(r, "expires_at");
            // Without an expiry in the answer, the session gets IDLE_MINUTES from now.
            if (exp.empty()) exp = iso_of(gst::now() + chr::minutes(IDLE_MINUTES));
            touch_session(db, cid, exp, false);
        }
        json result = plain(call(*choice.provider, sess->token));
        // Taken from the finished result. If the call itself fails, the failure entry is logged
        // with an empty detail.
        detail = detail_of ? detail_of(result) : std::string();
        {
            // A successful call counts as activity and moves the expiry to IDLE_MINUTES from now,
            // so a session in steady use stays open.
            Transaction tx(db);
            db.execute("UPDATE gst_portal_sessions SET last_active = ?, expires_at = ? WHERE company_id = ?",
                       {now_iso(), iso_of(gst::now() + chr::minutes(IDLE_MINUTES)), cid});
            tx.commit();
        }
        log(db, cid, user_id, mode, {action, kind, period, true, "", "OK", detail});
        return result;
    } catch (const GspError& e) {
        // With this code the stored session is of no more use, so it goes and the next run asks
        // for a new connection. Other codes leave it in place. The failure is logged and then
        // thrown on, so the caller still has to handle it.
        if (e.code() == "SESSION") drop_session(db, cid);
        log(db, cid, user_id, mode, {action, kind, period, false, e.code(), e.portal_message(), detail});
        throw;
    }
}

json run(const web::App& app, Db& db, const Row& company, std::optional<int64_t> user_id, const std::string& action,
         const std::string& kind, const std::string& period, const Call& call, const std::string& detail) {
    // The detail is known beforehand here, so the result is ignored. Capturing by reference is
    // fine because the function is used only during this call.
    return run_detailed(app, db, company, user_id, action, kind, period, call,
                        [&](const json&) { return detail; });
}

// ---- statuses --------------------------------------------------------------------------

void store_status(Db& db, int64_t company_id, const std::string& mode, const std::string& kind,
                  const std::string& period, const json& info) {
    std::string status = text(info, "status");
    // A portal answer without a status is kept as a return not begun.
    if (status.empty()) status = "NOT_STARTED";
    Transaction tx(db);
    // One row per company, return, period and mode, so sandbox and live statuses never overwrite
    // each other. An update replaces all the other columns: a key missing from info leaves empty
    // text, even where a value stood before.
    db.execute(
        "INSERT INTO gst_return_status (company_id, return_type, period, mode, status, arn, arn_date, saved_at, "
        "submitted_at, filed_at, checked_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (company_id, return_type, period, mode) DO UPDATE SET status = excluded.status, "
        "arn = excluded.arn, arn_date = excluded.arn_date, saved_at = excluded.saved_at, "
        "submitted_at = excluded.submitted_at, filed_at = excluded.filed_at, checked_at = excluded.checked_at",
        {company_id, kind, period, mode, status, text(info, "arn"), text(info, "arn_date"), text(info, "saved_at"),
         text(info, "submitted_at"), text(info, "filed_at"), now_text()});
    tx.commit();
}

std::map<std::pair<std::string, std::string>, Row> statuses(Db& db, int64_t company_id, const std::string& mode) {
    std::map<std::pair<std::string, std::string>, Row> out;
    // Keyed by return type and period; the mode is left out of the key because the query already
    // fixes it.
    for (auto& r : db.query("SELECT * FROM gst_return_status WHERE company_id = ? AND mode = ?", {company_id, mode}))
        out[{r.s("return_type"), r.s("period")}] = r;
    return out;
}

// ---- periods ----------------------------------------------------------------------------

std::string last_financial_year(const std::string& today) {
    // Only year and month are read: "2024-05-17" becomes 1 May 2024, as a financial year changes
    // at the start of a month. Shorter text falls back to the form without a date.
    if (today.size() >= 7) {
        const int y = std::stoi(today.substr(0, 4));
        const unsigned m = unsigned(std::stoi(today.substr(5, 2)));
        using namespace std::chrono;
        return previous_financial_year(Date{year{y}, month{m}, day{1}});
    }
    return previous_financial_year();
}

void check_period(const std::string& kind, const std::string& period) {
    // Only kinds listed in RETURNS have a label, so this doubles as the test for a known return.
    if (return_label(kind).empty()) web::abort(400, "Choose GSTR-1, GSTR-3B or GSTR-9.");
    bool ok = false;
    if (kind == "GSTR9") {
        // The shape is tested first, so that the stoi calls below see digits only.
        bool digits = period.size() == 7 && period[4] == '-';
        for (size_t i = 0; digits && i < 7; ++i)
            if (i != 4 && !std::isdigit(static_cast<unsigned char>(period[i]))) digits = false;
        // The second part must be the year after the first, in two digits: "2023-24" passes as
        // 2024 % 100 = 24, "1999-00" as 2000 % 100 = 0, and "2023-25" fails.
        ok = digits && (std::stoi(period.substr(0, 4)) + 1) % 100 == std::stoi(period.substr(5));
    } else {
        try {
            // Called only for its exception; the bounds themselves are not needed.
            period_bounds(period);
            ok = true;
        } catch (const std::invalid_argument&) {
        }
    }
    if (!ok) web::abort(400, "Choose a valid return period.");
}

// ---- fingerprint and token ---------------------------------------------------------------

std::string canonical_json(const json& value) {
    std::string out;
    canonical_into(out, value);
    return out;
}

std::string fingerprint(const json& payload, const json& portal_summary) {
    // Both values go into one array, so the hash also fixes where the payload ends and the summary
    // begins. A change in either gives another fingerprint.
    return sha256_hex(canonical_json(json::array({payload, portal_summary})));
}

std::string make_token(const std::string& secret, int64_t company_id, int64_t user_id, const std::string& kind,
                       const std::string& period, const std::string& fp, int64_t stamp) {
    // Zero stands for the present time; check_token passes the stamp it read instead, to rebuild
    // the same token.
    if (stamp == 0) stamp = unix_now();
    std::string msg = std::to_string(company_id) + "|" + std::to_string(user_id) + "|" + kind + "|" + period + "|" +
                      fp + "|" + std::to_string(stamp);
    // The stamp travels in the open before the dot and is also inside the signed message, so
    // altering it breaks the signature.
    return std::to_string(stamp) + "." + web::to_hex(web::hmac_sha256(secret, msg));
}

bool check_token(const std::string& secret, const std::string& token, int64_t company_id, int64_t user_id,
                 const std::string& kind, const std::string& period, const std::string& fp, int64_t now) {
    auto dot = token.find('.');
    // At most 18 characters before the dot, so the number always fits in 64 bits and stoll below
    // cannot overflow.
    if (dot == std::string::npos || dot == 0 || dot > 18) return false;
    std::string stamp_text = token.substr(0, dot);
    size_t start = stamp_text[0] == '-' ? 1 : 0;
    if (start == stamp_text.size()) return false;
    for (size_t i = start; i < stamp_text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(stamp_text[i]))) return false;
    int64_t stamp = std::stoll(stamp_text);
    if (now == 0) now = unix_now();
    int64_t age = now - stamp;
    // A stamp from the future is refused as well as one too old; an age of exactly
    // REVIEW_VALID_SECONDS still passes.
    if (age < 0 || age > REVIEW_VALID_SECONDS) return false;
    // The token does not carry its company, user, return, period or fingerprint. They come from
    // the caller, so a token made for other values, or before the figures changed, gives another
    // signature. The comparison takes constant time so that its duration does not tell how much
    // matched.
    std::string want = make_token(secret, company_id, user_id, kind, period, fp, stamp);
    return web::constant_time_equals(want.substr(want.find('.') + 1), token.substr(dot + 1));
}

}  // namespace vl::gst::filing
