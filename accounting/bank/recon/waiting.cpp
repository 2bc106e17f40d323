/*
 * Keeps an uploaded statement in the database between calls and reads uploads from disk.
 * keep_waiting stores the bytes under a random token; find_waiting and drop_waiting take that
 * token back. Both match it together with the company, so another company's token finds and
 * deletes nothing. Age is tested only when a new file is stored, so until then an older one can
 * still be found.
 */
#include "accounting/bank/recon/waiting.h"

#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "accounting/bank/reading/tables.h"
#include "accounting/chart/numbers.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/web/util.h"

namespace vl::accounting::bank {

namespace {

// The bound is compared with created_at as text, so its fields run from year down to second,
// zero-padded: text order is then time order.
std::string day_ago() {
    std::time_t t = std::time(nullptr) - 24 * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

}  // namespace

std::string keep_waiting(Db& db, int64_t company_id, int64_t ledger_id, std::string_view filename,
                         std::string_view data) {
    ensure_tables(db);
    const std::string token = web::random_hex(16);
    Transaction tx(db);
    db.execute("DELETE FROM bimp_uploads WHERE created_at < ?", {day_ago()});
    Blob blob;
    blob.bytes.assign(data.begin(), data.end());
    db.execute(
        "INSERT INTO bimp_uploads (token, company_id, ledger_id, filename, data, created_at) VALUES (?, ?, ?, ?, ?, ?)",
        {token, company_id, ledger_id, std::string(text::cut_chars(filename, 200)), std::move(blob),
         accounting::local_now()});
    tx.commit();
    return token;
}

std::optional<WaitingFile> find_waiting(Db& db, int64_t company_id, std::string_view token) {
    ensure_tables(db);
    auto r = db.query_one("SELECT token, ledger_id, filename, data FROM bimp_uploads WHERE token = ? AND company_id = ?",
                          {std::string(token), company_id});
    if (!r) return std::nullopt;
    WaitingFile w;
    w.token = r->s("token");
    w.ledger_id = r->i("ledger_id");
    w.filename = r->s("filename");
    const Value& v = (*r)["data"];
    if (v.is_blob())
        w.data.assign(v.as_blob().bytes.begin(), v.as_blob().bytes.end());
    else
        w.data = v.as_text();
    return w;
}

void drop_waiting(Db& db, int64_t company_id, std::string_view token) {
    ensure_tables(db);
    db.execute("DELETE FROM bimp_uploads WHERE token = ? AND company_id = ?", {std::string(token), company_id});
}

// A path that cannot be opened gives an empty string, just as an empty file does; nothing is
// thrown.
std::string read_upload(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace vl::accounting::bank
