#include "accounting/posting/sync.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "accounting/chart/chart.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/posting/fingerprint.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/db/page_cache.h"
#include "core/db/planner_stats.h"
#include "core/db/sql_quote.h"
#include "core/db/write_gate.h"
#include "core/schema/init_db_steps.h"
#include "core/schema/state_fix.h"
#include "core/web/app.h"
#include "core/rates/live_rates.h"
#include "records/vouchers/voucher_store.h"

namespace vl::accounting {

namespace {

std::mutex& sync_lock() {
    static std::mutex m;
    return m;
}

// The ledger finder of one rebuild: code -> id, making what is missing.
class Ledgers {
public:
    Ledgers(Db& db, int64_t cid, std::map<std::string, int64_t> groups) : db_(db), cid_(cid), groups_(std::move(groups)) {
        for (const auto& r : db.query("SELECT id, name, code FROM acc_ledgers WHERE company_id = ?", {cid})) {
            names_.insert(text::casefold(r.s("name")));
            const std::string code = r.s("code");
            if (!code.empty()) {
                by_code_.emplace(code, r.i("id"));
                coded_names_[r.i("id")] = r.s("name");
            }
        }
    }
    std::optional<int64_t> find(const std::string& code) const {
        if (auto it = by_code_.find(code); it != by_code_.end()) return it->second;
        return std::nullopt;
    }
    int64_t get(const LedgerRef& ref) {
        if (ref.code.rfind("id:", 0) == 0) return std::stoll(ref.code.substr(3));
        if (auto id = find(ref.code)) return *id;
        const std::string name = unique(ref.name, ref.suffix);
        db_.execute("INSERT INTO acc_ledgers (company_id, group_id, name, code, opening) VALUES (?, ?, ?, ?, 0)",
                    {cid_, groups_.at(ref.group), name, ref.code});
        const int64_t id = db_.last_insert_id();
        names_.insert(text::casefold(name));
        by_code_.emplace(ref.code, id);
        coded_names_[id] = name;
        return id;
    }
    const std::string& name_of(int64_t id) { return coded_names_[id]; }
    void rename(int64_t id, const std::string& wanted, const std::string& suffix) {
        const std::string name = unique(wanted, suffix);  // its own current name counts as taken
        db_.execute("UPDATE acc_ledgers SET name = ? WHERE id = ?", {name, id});
        names_.erase(text::casefold(coded_names_[id]));
        names_.insert(text::casefold(name));
        coded_names_[id] = name;
    }

private:
    std::string unique(const std::string& wanted, const std::string& suffix) const {
        const std::string base = ledger_base_name(wanted);
        for (int n = 1;; ++n) {
            std::string candidate = name_candidate(base, suffix, n);
            if (!names_.count(text::casefold(candidate))) return candidate;
        }
    }
    Db& db_;
    int64_t cid_;
    std::map<std::string, int64_t> groups_;
    std::unordered_map<std::string, int64_t> by_code_;
    std::unordered_map<int64_t, std::string> coded_names_;
    std::unordered_set<std::string> names_;
};

struct Stored {
    int64_t id = 0;
    std::string fingerprint, currency;
    double fx_rate = 1;
    bool manual = false, missing = false;
    bool seen = false;  // a document still asks for it
};

struct KeyHash {
    size_t operator()(const SourceKey& k) const {
        return std::hash<std::string>()(k.first) * 31 + std::hash<int64_t>()(k.second);
    }
};

constexpr size_t kCommitEvery = 5000;
// The largest rupee amount one voucher line may carry: the largest opening
// balance a ledger takes. Far below what whole paise in 64 bits hold, so the
// sums of many such lines stay exact too.
constexpr double kMaxBookAmount = 10'000'000'000'000.0;
// The log's checkpoint mark during a rebuild, in pages (40 MB of 4 KB pages).
constexpr int kRebuildCheckpointPages = 10000;

// A company's first posting into books that hold fewer lines than it is
// about to write (a new company's, or an imported year's, first look at its
// books) is almost all inserts, and keeping every index and kept sum in step
// with each row costs more than the rows. So it writes differently:
//   - the secondary indexes of the lines, the allocations and the vouchers
//     (not the unique one of the vouchers' sources) are set aside for the
//     rebuild and built once, from the finished rows, before its last
//     commit. Readers meanwhile see every committed row, only without those
//     indexes. A failure builds them again before it goes on; a crash leaves
//     a file whose layout marker no longer matches, and the next start lays
//     the indexes out again;
//   - the two triggers that drop kept states for each line and each
//     allocation are set aside within each of its transactions (no other
//     writer ever sees them gone), and what they would have dropped is
//     dropped once before that transaction commits: the mark of every
//     month a voucher was written in, the payment states of every bill
//     reference allocated. So is the one that dates a line written without
//     a date, which has nothing to do here.
//   - the foreign keys of this connection are off for its transactions of
//     lines (they can only change between transactions): every voucher a
//     line names is written in the line's own transaction, and the
//     ledgers and the company the rows name are looked up once before each
//     commit, so a ledger another writer deleted between two of them fails
//     that commit as the key would have failed its row. They are on again
//     for the rebuild's last transaction, whose deletes must cascade.
// Setting the layout aside and back changes the file's schema version; the
// layout marker is renewed when it was current, so the next start does not
// take the file for an older one.
class FirstPosting {
public:
    FirstPosting(Db& db, int64_t cid, bool on) : db_(db), cid_(cid), on_(on) {
        if (!on_) return;
        layout_was_current_ = init_steps::layout_current(db_);
        for (const auto& r : db_.query(
                 "SELECT m.name, m.sql FROM sqlite_master m JOIN pragma_index_list(m.tbl_name) il ON il.name = m.name "
                 "WHERE m.type = 'index' AND m.sql IS NOT NULL AND il.\"unique\" = 0 "
                 "AND m.tbl_name IN ('acc_entries', 'acc_bill_allocs', 'acc_vouchers') ORDER BY m.name"))
            indexes_.emplace_back(r.s("name"), r.s("sql"));
        for (const char* name : {kMonthTrigger, kAllocTrigger, kDateTrigger})
            if (auto sql = db_.scalar("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?",
                                      {std::string(name)});
                !sql.is_null())
                triggers_.emplace_back(name, sql.as_text());
    }
    bool on() const { return on_; }
    Db& db() { return db_; }

    // At the start of each of the rebuild's transactions.
    void begin() {
        if (!on_) return;
        if (!indexes_set_aside_) {
            for (const auto& [name, sql] : indexes_) db_.exec_script("DROP INDEX IF EXISTS " + sql::quote_ident(name));
            indexes_set_aside_ = true;
        }
        for (const auto& [name, sql] : triggers_) db_.exec_script("DROP TRIGGER IF EXISTS " + sql::quote_ident(name));
    }
    void wrote_lines(const std::string& date) {
        if (on_) months_.insert(date.substr(0, 7));
    }
    void wrote_alloc(const std::string& ref) {
        if (on_) refs_.insert(ref);
    }
    void wrote_ledger(int64_t ledger_id) {
        if (keys_off_) ledgers_.insert(ledger_id);
    }
    // With no transaction open: the foreign keys off until resume_keys().
    // Inside a caller's transaction the switch would do nothing, and they stay on.
    void pause_keys() {
        if (!on_ || keys_off_ || !sqlite3_get_autocommit(db_.handle()) || !keys_on()) return;
        db_.exec_script("PRAGMA foreign_keys = OFF");
        keys_off_ = !keys_on();
    }
    bool keys_paused() const { return keys_off_; }
    void resume_keys() {
        if (!keys_off_ || !sqlite3_get_autocommit(db_.handle())) return;
        db_.exec_script("PRAGMA foreign_keys = ON");
        keys_off_ = false;
        ledgers_.clear();
    }
    // Before each of its commits: the triggers back, and what they would have dropped.
    void end() {
        if (!on_) return;
        check_keys();
        for (const auto& [name, sql] : triggers_) {
            if (name == kMonthTrigger)
                for (const auto& month : months_)
                    db_.execute("DELETE FROM ledger_month_sums WHERE ledger_id = 0 AND company_id = ? AND month = ?",
                                {cid_, month});
            if (name == kAllocTrigger)
                for (const auto& ref : refs_)
                    db_.execute("DELETE FROM bill_pay_states WHERE ref_key = lower(?1) "
                                "OR (length(CAST(?1 AS BLOB)) <> length(?1) AND company_id = ?2)",
                                {ref, cid_});
            db_.exec_script(sql);
        }
        months_.clear();
        refs_.clear();
    }
    // The indexes built again: inside the last transaction, and after a
    // failure (which may have rolled that back) in one of its own.
    void restore() {
        if (!on_ || !indexes_set_aside_) return;
        for (const auto& [name, sql] : indexes_)
            if (db_.scalar("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = ?", {name}).as_int() ==
                0)
                db_.exec_script(sql);
        if (layout_was_current_)
            db_.exec_script("PRAGMA user_version = " + std::to_string(init_steps::layout_marker(db_)));
    }

private:
    bool keys_on() const {
        int on = 0;
        return sqlite3_db_config(db_.handle(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &on) == SQLITE_OK && on != 0;
    }
    // What the keys would have checked row by row: the vouchers are this
    // transaction's own, the ledgers and the company must still be there.
    void check_keys() {
        if (!keys_off_) return;
        const bool company = db_.scalar("SELECT COUNT(*) FROM companies WHERE id = ?", {cid_}).as_int() == 1;
        bool ledgers = true;
        if (!ledgers_.empty()) {
            nlohmann::json ids = nlohmann::json::array();
            for (int64_t id : ledgers_) ids.push_back(id);
            ledgers = db_.scalar("SELECT COUNT(*) FROM acc_ledgers WHERE id IN (SELECT value FROM json_each(?))",
                                 {ids.dump()})
                          .as_int() == int64_t(ledgers_.size());
        }
        ledgers_.clear();
        if (!company || !ledgers) throw DbError(SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed");
    }

    static constexpr const char* kMonthTrigger = "ledger_month_sums_entries_i";
    static constexpr const char* kAllocTrigger = "bill_pay_states_acc_bill_allocs_i";
    // Copies the voucher's date into a line written without one; every line
    // of a rebuild comes with its date, so it would only be asked and do nothing.
    static constexpr const char* kDateTrigger = "acc_entries_vdate_i";
    Db& db_;
    int64_t cid_;
    bool on_;
    bool layout_was_current_ = false;
    bool indexes_set_aside_ = false;
    bool keys_off_ = false;
    std::unordered_set<int64_t> ledgers_;  // named by the rows of this transaction
    std::vector<std::pair<std::string, std::string>> indexes_, triggers_;
    std::set<std::string> months_, refs_;
};

}  // namespace

CachedRates saved_rates(const std::optional<std::filesystem::path>& data_dir) {
    CachedRates out;
    if (!data_dir) return out;
    try {
        for (const auto& [code, rate] : rates::cached(*data_dir).rates)
            if (rate.inr != 0 && std::isfinite(rate.inr)) out[code] = rate.inr;
    } catch (const std::exception&) {
        out.clear();  // no saved rates: the foreign documents wait with the missing flag
    }
    return out;
}

std::vector<Unposted> unposted(Db& db, int64_t cid) {
    std::vector<Unposted> out;
    auto row = db.query_one("SELECT unposted FROM acc_state WHERE company_id = ?", {cid});
    if (!row || row->s("unposted").empty()) return out;
    auto list = nlohmann::json::parse(row->s("unposted"), nullptr, false);
    if (!list.is_array()) return out;
    for (const auto& u : list)
        if (u.is_object())
            out.push_back({u.value("kind", ""), u.value("id", int64_t(0)), u.value("number", "")});
    return out;
}

bool sync_company(Db& db, int64_t cid, bool force, const CachedRates& live, Writing writing) {
    // 1. Clean books cost one lookup.
    if (auto state = db.query_one("SELECT dirty FROM acc_state WHERE company_id = ?", {cid}))
        if (state->i("dirty") == 0 && !force) return false;

    auto tx = std::make_unique<Transaction>(db, Transaction::Immediate);
    // 2. Cleared first: a change saved while this runs marks the books for the next rebuild.
    db.execute(
        "INSERT INTO acc_state (company_id, dirty) VALUES (?, 0) ON CONFLICT(company_id) DO UPDATE SET dirty = 0",
        {cid});
    // 3. Party states typed in odd ways; a failure here changes nothing of the books.
    try {
        vl::repair(db);
    } catch (const std::exception& e) {
        log::warning("books", std::string("State-name repair skipped: ") + e.what());
    }
    // 5.
    Ledgers ledgers(db, cid, ensure_defaults(db, cid));
    // 6. Party ledgers follow their customers and suppliers.
    std::unordered_set<std::string> party_codes;
    struct P {
        const char* table;
        std::string_view prefix;
        const char* group;
        const char* suffix;
    };
    for (const P& p : {P{"customers", codes::party_customer, "debtors", "Customer"},
                       P{"suppliers", codes::party_supplier, "creditors", "Supplier"}}) {
        for (const auto& r : db.query(std::string("SELECT id, name FROM ") + p.table +
                                          " WHERE company_id = ? ORDER BY id",
                                      {cid})) {
            const std::string code = std::string(p.prefix) + std::to_string(r.i("id"));
            party_codes.insert(code);
            const std::string name(text::trim(text::cut_chars(text::collapse_spaces(r.s("name")), 120)));
            auto id = ledgers.find(code);
            if (!id) {
                ledgers.get({code, r.s("name"), p.group, p.suffix});
                continue;
            }
            const std::string& current = ledgers.name_of(*id);
            if (!name.empty() && current != name && current.rfind(name + " (", 0) != 0)
                ledgers.rename(*id, name, p.suffix);
        }
    }
    tx->commit();

    // 7, 8. Specs without a followed bill first, so a receipt finds its bill's
    // rate; each keeps its place among its own kind. Taken in that order
    // through pointers: moving a hundred thousand specs costs more.
    Postings postings = postings_of(db, cid);
    std::vector<const PostingSpec*> specs;
    specs.reserve(postings.specs.size());
    for (bool follows : {false, true})
        for (const PostingSpec& s : postings.specs)
            if (bool(s.follow) == follows) specs.push_back(&s);

    std::unordered_map<SourceKey, Stored, KeyHash> stored;
    voucher_store::each_posted(db, cid, [&](const voucher_store::Posted& p) {
        stored[{p.source_type, p.source_id}] =
            Stored{p.id, p.fingerprint, p.currency, p.fx_rate, p.fx_manual, p.fx_missing};
    });

    tx = std::make_unique<Transaction>(db, Transaction::Immediate);
    bool first_posting = false;
    if (writing == Writing::Usual && stored.empty()) {
        size_t lines = 0;
        for (const PostingSpec* s : specs) lines += s->lines.size();
        // Ids are never reused: the largest is at least the lines there are.
        first_posting = voucher_store::largest_line_id(db) < int64_t(lines);
    }
    FirstPosting first(db, cid, first_posting);
    // A failure puts back what was set aside and committed before it goes on.
    struct PutBack {
        FirstPosting& first;
        std::unique_ptr<Transaction>& tx;
        bool done = false;
        ~PutBack() {
            if (done || !first.on()) return;
            tx.reset();
            try {
                first.resume_keys();
                Transaction again(first.db(), Transaction::Immediate);
                first.restore();
                again.commit();
            } catch (const std::exception& e) {
                log::error("books", std::string("Could not build the books' indexes again: ") + e.what());
            }
        }
    } put_back{first, tx};
    if (first.on()) {
        // Nothing written yet: the keys can only be switched between transactions.
        tx->commit();
        first.pause_keys();
        tx = std::make_unique<Transaction>(db, Transaction::Immediate);
    }
    first.begin();
    const std::string now = local_now();
    // The vouchers before their lines (the lines' foreign key); everything
    // waiting goes out before anything reads them or commits.
    voucher_store::PostingWriter writer(db, cid);

    std::unordered_map<const LedgerRef*, int64_t> ref_ids;  // each reference found once
    auto ledger_of = [&](const LedgerRef* ref) {
        auto [it, fresh] = ref_ids.try_emplace(ref, 0);
        if (fresh) it->second = ledgers.get(*ref);
        return it->second;
    };
    std::unordered_map<SourceKey, std::optional<double>, KeyHash> resolved;
    resolved.reserve(specs.size());
    size_t written = 0;
    nlohmann::json unposted = nlohmann::json::array();
    for (const PostingSpec* one : specs) {
        const PostingSpec& spec = *one;
        Stored* old = nullptr;
        if (auto it = stored.find(spec.key); it != stored.end()) old = &it->second;
        const bool same_currency = old && old->currency == spec.currency;

        // 9a. The rate: the document's, the followed bill's, a typed one, the
        // stored one, the saved live one, else 1.0 marked missing.
        std::optional<double> rate = spec.rate;
        bool manual = false, missing = false;
        if (!rate && spec.follow)
            if (auto it = resolved.find(*spec.follow); it != resolved.end()) rate = it->second;
        if (same_currency && old->manual) {
            rate = old->fx_rate;
            manual = true;
        }
        if (!rate) {
            if (same_currency && !old->missing) {
                rate = old->fx_rate;
            } else if (auto it = live.find(spec.currency); it != live.end() && it->second != 0) {
                rate = it->second;
            } else {
                rate = 1.0;
                missing = true;
            }
        }
        resolved[spec.key] = missing ? std::nullopt : rate;

        // 9b. Lines in paise; every rounding difference falls on the party (or last) line.
        std::vector<std::pair<int64_t, int64_t>> converted;
        converted.reserve(spec.lines.size());
        size_t balancing = spec.lines.size() - 1;
        bool found = false;
        bool postable = true;
        for (size_t i = 0; i < spec.lines.size() && postable; ++i) {
            const auto& [ref, amount] = spec.lines[i];
            const double rupees = amount * *rate;
            // A document saved before its form bounded its amounts (or written
            // by another program) is left out alone: the rest of the books
            // stand, and the screens name it.
            if (!std::isfinite(rupees) || std::fabs(rupees) > kMaxBookAmount) {
                postable = false;
                break;
            }
            converted.emplace_back(ledger_of(ref), paise(rupees));
            if (!found && spec.party && ref->code == spec.party->code) {
                balancing = i;
                found = true;
            }
        }
        if (!postable) {
            unposted.push_back({{"kind", spec.key.first}, {"id", spec.key.second}, {"number", spec.number}});
            continue;  // not seen: a voucher it had before goes with the orphans
        }
        if (old) old->seen = true;
        int64_t others = 0;
        for (size_t i = 0; i < converted.size(); ++i)
            if (i != balancing) others += converted[i].second;
        converted[balancing].second = -others;
        std::vector<std::pair<int64_t, int64_t>> entries;
        for (const auto& [ledger, amount] : converted) {
            if (amount == 0) continue;
            auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == ledger; });
            if (it == entries.end())
                entries.emplace_back(ledger, amount);
            else
                it->second += amount;
        }
        entries.erase(std::remove_if(entries.begin(), entries.end(), [](const auto& e) { return e.second == 0; }),
                      entries.end());

        VoucherPrint print{spec.vtype, spec.number, spec.date, spec.narration, spec.currency, *rate, manual, missing,
                           entries,    spec.alloc ? spec.alloc->second : std::string()};
        std::string fp = fingerprint(print);
        if (old && old->fingerprint == fp) continue;

        voucher_store::PostedHead head{spec.vtype,     spec.number,     spec.date,     spec.narration,
                                       spec.key.first, spec.key.second, std::move(fp), spec.currency,
                                       *rate,          manual,          missing,       now};
        int64_t vid = 0;
        if (old) {
            vid = old->id;
            writer.replace(vid, head);
        } else {
            vid = writer.add(std::move(head));
        }
        const int64_t alloc_ledger = spec.alloc ? ledger_of(spec.alloc->first) : -1;
        for (size_t i = 0; i < entries.size(); ++i) {
            writer.line(vid, entries[i].first, entries[i].second, int64_t(i), spec.date);
            first.wrote_ledger(entries[i].first);
            if (spec.alloc && entries[i].first == alloc_ledger) {
                writer.alloc(vid, int64_t(i), entries[i].first, spec.alloc->second,
                             Money::from_paise(entries[i].second).abs().decimal(),
                             int64_t(entries[i].second > 0 ? 1 : -1));
                first.wrote_alloc(spec.alloc->second);
            }
        }
        if (!entries.empty()) first.wrote_lines(spec.date);
        if (++written % kCommitEvery == 0) {
            writer.write(true);
            first.end();
            tx->commit();
            tx = std::make_unique<Transaction>(db, Transaction::Immediate);
            first.begin();
            writer.recount();
        } else if (writer.full()) {
            writer.write(false);
        }
    }
    writer.write(true);
    first.end();
    first.restore();
    if (first.keys_paused()) {
        tx->commit();
        first.resume_keys();
        tx = std::make_unique<Transaction>(db, Transaction::Immediate);
    }

    // 10. Vouchers whose document is gone, cancelled or came to nothing.
    std::vector<int64_t> orphans;
    for (const auto& [key, old] : stored)
        if (!old.seen) orphans.push_back(old.id);
    std::sort(orphans.begin(), orphans.end());
    writer.remove(orphans);

    // 11. Party ledgers of deleted customers and suppliers, once nothing posts to them.
    for (const auto& r : db.query(
             "SELECT l.id, l.code FROM acc_ledgers l WHERE l.company_id = ? AND l.code LIKE 'party:%' "
             "AND NOT EXISTS (SELECT 1 FROM acc_entries e WHERE e.ledger_id = l.id)",
             {cid}))
        if (!party_codes.count(r.s("code"))) db.execute("DELETE FROM acc_ledgers WHERE id = ?", {r.i("id")});

    // 12.
    db.execute("UPDATE acc_state SET synced_at = ?, unposted = ? WHERE company_id = ?",
               {local_now(), unposted.empty() ? std::string() : unposted.dump(), cid});
    tx->commit();
    put_back.done = true;
    return true;
}

namespace {

bool run(Db& db, int64_t cid, bool force, const std::optional<std::filesystem::path>& data_dir) {
    std::lock_guard<std::mutex> lock(sync_lock());
    // A rebuild writes even when asked from a page that only reads.
    SharedWriteHold hold;
    // At the usual mark every commit of a rebuild would pass it and copy the
    // same voucher and index pages into the file again and again: the log
    // may grow tenfold for the rebuild's length and is copied back at the end
    // (a passive checkpoint, which waits for no reader); the mark of this
    // connection is as before afterwards.
    try {
        if (auto state = db.query_one("SELECT dirty FROM acc_state WHERE company_id = ?", {cid}))
            if (state->i("dirty") == 0 && !force) return false;
        // A full rebuild touches every page of the voucher tables and their
        // indexes: a larger page cache for its length keeps them from being
        // read and spilled again and again.
        LargerPageCache cache(db, 65536);
        LongCheckpointMark checkpoint(db, kRebuildCheckpointPages);
        auto lines_made = [&] {
            return db.scalar("SELECT seq FROM sqlite_sequence WHERE name = 'acc_entries'").as_int(0);
        };
        const int64_t lines_before = lines_made();
        const bool rebuilt = sync_company(db, cid, force, saved_rates(data_dir));
        // After many new lines the planner's figures of the books are stale;
        // the rebuild has committed and stands whatever this does.
        if (rebuilt && lines_made() - lines_before >= kStatsMinRows) {
            try {
                optimize(db, {"acc_vouchers", "acc_entries", "acc_bill_allocs", "acc_ledgers"});
            } catch (const std::exception& e) {
                log::warning("books", std::string("Query statistics not taken: ") + e.what());
            }
        }
        return rebuilt;
    } catch (...) {
        // The flag was cleared at the start: books left half rebuilt must not
        // pass for current, so ask for a rebuild again before failing.
        try {
            Transaction again(db, Transaction::Immediate);
            mark_dirty(db, cid);
            again.commit();
        } catch (const std::exception& e) {
            log::error("books", std::string("Could not mark the books for rebuilding: ") + e.what());
        }
        throw;
    }
}

}  // namespace

bool sync(Db& db, int64_t cid, bool force, const std::filesystem::path& data_dir) {
    return run(db, cid, force, data_dir);
}

bool sync(Db& db, int64_t cid, bool force) {
    std::optional<std::filesystem::path> data_dir;
    if (web::has_request()) data_dir = web::current_request().app().settings().config.DATA_DIR;
    return run(db, cid, force, data_dir);
}

bool sync(Db& db, const Row& company, bool force) { return sync(db, company.i("id"), force); }

}  // namespace vl::accounting
