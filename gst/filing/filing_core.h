// Filing GST returns on the portal through the company's GST provider: the
// stored portal session, the one runner every portal action passes through
// (and is logged by), the per-return status store, the period check and the
// review token that ties a filing to the figures the user last saw.
//
// Tables written: gst_portal_sessions, gst_portal_log, gst_return_status.
// Every write commits at once in a transaction of its own, so that a log
// entry or a stored status survives whatever the request does afterwards;
// callers must not hold an open transaction on the connection.
//
// The log never receives a password, an OTP, a session token or the return
// data. Functions are thread-safe as far as their connection is (one per
// request thread).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "gst/provider/provider.h"

namespace vl::web {
class App;
}

namespace vl::gst::filing {

using nlohmann::json;

struct Named {
    std::string_view key, label;
};
// The returns that can be filed, in this order.
inline constexpr std::array<Named, 3> RETURNS{{{"GSTR1", "GSTR-1"}, {"GSTR3B", "GSTR-3B"}, {"GSTR9", "GSTR-9"}}};
inline constexpr std::array<Named, 4> STATUS_LABELS{
    {{"NOT_STARTED", "Not started"}, {"SAVED", "Saved"}, {"SUBMITTED", "Submitted"}, {"FILED", "Filed"}}};
inline constexpr int IDLE_MINUTES = 30;
inline constexpr int REFRESH_AFTER = 4;  // minutes
inline constexpr int REVIEW_VALID_SECONDS = 1200;

// "GSTR-3B" for GSTR3B; empty for a kind that is not a return.
std::string return_label(std::string_view kind);
// "Saved" for SAVED; empty for a status that is not listed.
std::string status_label(std::string_view status);

// The local time now (gst::now(), so tests can fix it) as YYYY-MM-DDTHH:MM:SS.
std::string now_iso();

// ---- connection settings and provider ----------------------------------------

// The company's connection settings (never throws; unreadable ones count as
// not connected).
GspSettings load_settings(const web::App& app, const Row& company);
// "sandbox" unless the settings say "live".
std::string mode_of(const GspSettings& settings);

struct ProviderChoice {
    GspSettings settings;
    std::unique_ptr<GspProvider> provider;
};
// The company's provider for filing. GspError SETUP when the connection is off
// or the provider cannot file returns; the registry's own refusals pass through.
ProviderChoice provider_for(const web::App& app, const Row& company);

// ---- the stored session ------------------------------------------------------

struct PortalSession {
    int64_t company_id = 0;
    std::string provider, gstin, username, mode;
    std::string token;  // decrypted
    std::string started_at, last_active, expires_at, last_refresh;
};

// The company's session with its token decrypted, or none. Deletes (and
// commits) a stored row that no longer fits the settings (connection off,
// other provider, mode or GSTIN), has expired, or whose token does not decrypt.
std::optional<PortalSession> active_session(const web::App& app, Db& db, const Row& company, const GspSettings& settings);
// Replaces the company's session; commits.
void start_session(const web::App& app, Db& db, const Row& company, const GspSettings& settings,
                   const std::string& username, const std::string& token, const std::string& expires_at);
void drop_session(Db& db, int64_t company_id);
// Refresh stamps after a keep-alive or a refresh before an action.
void touch_session(Db& db, int64_t company_id, const std::string& expires_at, bool active_too);

// ---- the log -----------------------------------------------------------------

struct LogEntry {
    std::string action, kind, period;
    bool ok = true;
    std::string code, message, detail;
};
// Writes one row (code cut to 40, message and detail to 600 characters) and commits.
void log(Db& db, int64_t company_id, std::optional<int64_t> user_id, const std::string& mode, const LogEntry& e);

// ---- running a portal action --------------------------------------------------

using Call = std::function<GspJson(GspProvider&, const std::string& token)>;
// Loads the settings, the provider and the session; refreshes the provider
// session when the last refresh is more than REFRESH_AFTER minutes old; runs
// the call. A GspError on the way (SETUP, SESSION, the provider's) is logged
// as a failure of `action` (a SESSION error also drops the stored session) and
// rethrown; success moves expires_at IDLE_MINUTES ahead and is logged with
// "OK" and `detail`. Any other error passes through unlogged.
json run(const web::App& app, Db& db, const Row& company, std::optional<int64_t> user_id, const std::string& action,
         const std::string& kind, const std::string& period, const Call& call, const std::string& detail = {});
// The same with a detail worked out from the result (the challan's total).
json run_detailed(const web::App& app, Db& db, const Row& company, std::optional<int64_t> user_id,
                  const std::string& action, const std::string& kind, const std::string& period, const Call& call,
                  const std::function<std::string(const json&)>& detail_of);

// ---- statuses ------------------------------------------------------------------

// Inserts or updates the row of (company, kind, period, mode) from the portal's
// status answer, with checked_at now; commits.
void store_status(Db& db, int64_t company_id, const std::string& mode, const std::string& kind,
                  const std::string& period, const json& info);
// (return type, period) -> the stored row, for one mode.
std::map<std::pair<std::string, std::string>, Row> statuses(Db& db, int64_t company_id, const std::string& mode);

// ---- periods, fingerprint, review token ------------------------------------------------

// The last finished financial year YYYY-YY on `today` (YYYY-MM-DD; empty: today).
std::string last_financial_year(const std::string& today = {});
// Ends the request with 400 "Choose GSTR-1, GSTR-3B or GSTR-9." or
// "Choose a valid return period.".
void check_period(const std::string& kind, const std::string& period);

// JSON with keys sorted at every level, ", " and ": " between items, and every
// character beyond ASCII written as a \u escape: the same bytes for the same
// value on every run.
std::string canonical_json(const json& value);
// SHA-256 (lowercase hex) of the canonical text of [payload, portal summary or null].
std::string fingerprint(const json& payload, const json& portal_summary);

// "<unix seconds>.<hex HMAC-SHA256>" over company|user|kind|period|fp|stamp,
// keyed with the local secret key. `stamp` 0: now.
std::string make_token(const std::string& secret, int64_t company_id, int64_t user_id, const std::string& kind,
                       const std::string& period, const std::string& fp, int64_t stamp = 0);
// True for a token of these values at most REVIEW_VALID_SECONDS old and not
// from the future. `now` 0: the current time.
bool check_token(const std::string& secret, const std::string& token, int64_t company_id, int64_t user_id,
                 const std::string& kind, const std::string& period, const std::string& fp, int64_t now = 0);

// The answer of a provider as a plain JSON value.
json plain(const GspJson& value);

// The local secret key of this computer.
std::string secret_key(const web::App& app);

}  // namespace vl::gst::filing
