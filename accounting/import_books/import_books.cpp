/*
 * Takes ledgers, masters and vouchers from an exchange file and writes them into the books, or in
 * a preview reports what would happen without writing. The constructor loads what the company
 * already has into names_, seen_ and masters_; the record methods test against these and add to
 * them, so a repeat inside the file is caught like one already stored. Ledgers should come before
 * vouchers, because a voucher line with an unknown name gets a ledger under suspense. Write mode
 * needs a real company id, since groups_ is filled only then.
 */
#include "accounting/import_books/import_books.h"

#include <algorithm>
#include <cmath>

#include "accounting/chart/chart.h"
#include "accounting/chart/numbers.h"
#include "accounting/chart/vocabulary.h"
#include "accounting/posting/fingerprint.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"
#include "core/party_match/party_match.h"
#include "records/base/stored.h"
#include "records/vouchers/voucher_store.h"

namespace vl::accounting {

namespace {

std::string cut(std::string_view s, size_t n) { return std::string(text::cut_chars(s, n)); }

std::string quoted(std::string_view s) { return "\"" + text::clip(s) + "\""; }

// A fingerprint's hex digits as the bytes they spell (half the memory);
// text that is not lower-case hex of even length stays as it is, marked
// apart so that it can never equal the bytes of another.
std::string digest_bytes(std::string_view hex) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    if (hex.size() % 2 == 0) {
        out.reserve(hex.size() / 2 + 1);
        // The first byte tells the two forms apart: "ab12" becomes the three bytes 01 AB 12, while
        // undecoded text starts with 00.
        out += '\x01';
        for (size_t i = 0; i < hex.size(); i += 2) {
            const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
            if (hi < 0 || lo < 0) {
                // An empty result is the signal to fall through to the raw form; a finished decode
                // always holds at least the mark.
                out.clear();
                break;
            }
            out += char(hi << 4 | lo);
        }
        if (!out.empty()) return out;
    }
    // The mark has to be a char: as a string literal it would end at its own zero byte and add
    // nothing.
    return '\x00' + std::string(hex);
}

// The books hold amounts up to 1e13 rupees in size.
bool holdable(double amount) { return std::isfinite(amount) && std::fabs(amount) <= 1e13; }
// The same limit for exact decimals, which are compared without a detour through double.
bool holdable(const Decimal& amount) { return amount.abs() <= Decimal(10'000'000'000'000LL); }

}  // namespace

std::string ledger_key(std::string_view name) { return party_match::match_key(name); }

// Sorting a copy by name and then amount makes the order of the lines irrelevant. Narration and
// bill references play no part, so vouchers differing only there count as the same. The separators
// belong to the hashed text: changing even one space would give new fingerprints, and vouchers
// imported earlier would no longer be recognised.
std::string import_fingerprint(std::string_view vtype, std::string_view number, std::string_view date,
                               const std::vector<std::pair<std::string, int64_t>>& lines) {
    std::vector<std::pair<std::string, int64_t>> sorted = lines;
    std::sort(sorted.begin(), sorted.end());
    std::string json = "[" + json_string(vtype) + ", " + json_string(number) + ", " + json_string(date) + ", [";
    for (size_t i = 0; i < sorted.size(); ++i) {
        if (i) json += ", ";
        json += "[" + json_string(sorted[i].first) + ", " + std::to_string(sorted[i].second) + "]";
    }
    json += "]]";
    return sha1_hex(json);
}

// With a company id of 0 or less nothing is read, and a preview then knows only the system
// ledgers.
ImportBooks::ImportBooks(Db& db, int64_t cid, bool write, PartyLookup party_lookup)
    : db_(db), cid_(cid), write_(write), party_lookup_(std::move(party_lookup)) {
    if (cid_ > 0) {
        // Has to run before the ledgers are read, so that system ledgers made just now are in
        // names_ too.
        if (write_) groups_ = ensure_defaults(db_, cid_);
        for (const auto& r : db_.query("SELECT id, name FROM acc_ledgers WHERE company_id = ? ORDER BY id", {cid_})) {
            std::string key = ledger_key(r.s("name"));
            // try_emplace keeps the first entry, so of two ledgers with the same key the one with
            // the lower id is used.
            if (!key.empty()) names_.try_emplace(key, r.i("id"));
        }
        // Stepped row by row: the books of a large import hold a fingerprint
        // for each of its vouchers, too many to read into rows at once.
        voucher_store::each_typed_fingerprint(db_, cid_, [&](std::string_view fp) { seen_.insert(digest_bytes(fp)); });
        for (const auto& r : db_.query("SELECT kind, name FROM acc_masters WHERE company_id = ?", {cid_}))
            masters_.insert({r.s("kind"), text::casefold(r.s("name"))});
    }
    // The import would make these; a preview counts them as there.
    if (!write_)
        for (const auto& l : SYSTEM_LEDGERS) names_.try_emplace(ledger_key(l.name), 0);
}

// Answers the built-in group of the code or, when the file names a group of its own, that group,
// which is made under the built-in one if the company lacks it. A preview needs no ids and gets 0.
int64_t ImportBooks::group_id_for(std::string_view code, std::string_view own) {
    if (!write_) return 0;
    auto it = groups_.find(std::string(code));
    // A code that is not in the chart falls back to suspense, which exists because the constructor
    // ran ensure_defaults.
    const int64_t base = it != groups_.end() ? it->second : groups_.at("suspense");
    std::string own_name = text::collapse_spaces(own);
    if (own_name.empty()) return base;
    // Caches by parent and folded name, so the search through the company's groups runs once for
    // each pair.
    const std::pair<int64_t, std::string> key{base, text::casefold(own_name)};
    if (auto c = custom_groups_.find(key); c != custom_groups_.end()) return c->second;
    int64_t id = 0;
    // A group of that name is taken wherever it stands, even under another parent, in keeping with
    // save_group, which allows a name once in a company.
    for (const auto& r : db_.query("SELECT id, name FROM acc_groups WHERE company_id = ? ORDER BY id", {cid_}))
        if (text::casefold(r.s("name")) == key.second) {
            id = r.i("id");
            break;
        }
    if (!id) {
        auto b = db_.query_one("SELECT nature, direct FROM acc_groups WHERE id = ?", {base});
        db_.execute(
            "INSERT INTO acc_groups (company_id, code, name, parent_id, nature, direct, sort) "
            "VALUES (?, '', ?, ?, ?, ?, 1000)",
            {cid_, cut(own_name, 80), base, b->s("nature"), b->i("direct")});
        id = db_.last_insert_id();
    }
    custom_groups_[key] = id;
    return id;
}

BooksOutcome ImportBooks::ledger(const exchange::LedgerRecord& record) {
    const std::string name = std::string(text::trim(cut(text::collapse_spaces(record.name), 120)));
    if (name.empty()) return {"error", {"no name"}, std::nullopt};
    // The opening of a stock ledger comes from the items, so the file's figure is dropped, as
    // save_ledger does with a typed one.
    const double opening = record.group_code == "stock" ? 0.0 : record.opening;
    if (!holdable(opening)) return {"error", {"the opening balance is too large"}, std::nullopt};
    const std::string key = ledger_key(name);
    if (auto it = names_.find(key); it != names_.end()) {
        // The file's opening is used only where the books still hold 0: a stored 0 with 500 in the
        // file becomes 500, but a stored 200 stays. Ids of 0 are preview placeholders without a
        // row to update.
        if (write_ && it->second > 0 && r2(opening) != 0) {
            auto row = db_.query_one("SELECT opening, code FROM acc_ledgers WHERE id = ?", {it->second});
            if (row && row->d("opening") == 0 && row->s("code") != "stock") {
                db_.execute("UPDATE acc_ledgers SET opening = ? WHERE id = ?", {r2(opening), it->second});
                return {"duplicate", {"already there: its opening balance was taken from the file"}, std::nullopt};
            }
        }
        return {"duplicate", {"already there: skipped"}, std::nullopt};
    }
    if (!write_) {
        // The placeholder makes a second record of this name a duplicate and lets later voucher
        // lines find it without a message.
        names_[key] = 0;
        return {"new", {}, std::nullopt};
    }
    const int64_t group = group_id_for(record.group_code.empty() ? "suspense" : record.group_code, record.subgroup);
    db_.execute(
        "INSERT INTO acc_ledgers (company_id, group_id, name, code, opening, gstin, notes) VALUES (?, ?, ?, '', ?, ?, ?)",
        {cid_, group, name, r2(opening), cut(record.gstin, 15), cut(record.notes, 900)});
    const int64_t id = db_.last_insert_id();
    names_[key] = id;
    // An id is returned only for a ledger inserted here, not for one that was already there.
    return {"new", {}, id};
}

BooksOutcome ImportBooks::master(const exchange::MasterRecord& record) {
    // Cut before the key is built, so the key equals the one a later run makes from the stored
    // name.
    const std::string name = cut(record.name, 120);
    std::pair<std::string, std::string> key{record.kind, text::casefold(name)};
    if (masters_.count(key)) return {"duplicate", {"already there: skipped"}, std::nullopt};
    masters_.insert(key);
    if (write_ && cid_ > 0)
        db_.execute("INSERT INTO acc_masters (company_id, kind, name, parent, extra) VALUES (?, ?, ?, ?, ?)",
                    {cid_, record.kind, name, cut(record.parent, 120), cut(record.extra, 120)});
    return {"new", {}, std::nullopt};
}

// Finds the party's ledger by the same code follow_party uses, so both work on one row, and makes
// it when missing. Call it in write mode only, because groups_ is empty in a preview.
int64_t ImportBooks::party_ledger(std::string_view table, int64_t party_id, std::string_view name,
                                  const Decimal& opening, std::string_view notes) {
    const bool customer = table == "customers";
    const std::string code = std::string(customer ? codes::party_customer : codes::party_supplier) +
                             std::to_string(party_id);
    const std::string key = ledger_key(name);
    if (auto row = db_.query_one("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ? ORDER BY id LIMIT 1",
                                 {cid_, code})) {
        // Plain assignment instead of try_emplace: from here on the name means the party's ledger,
        // even if another ledger held the key before.
        if (!key.empty()) names_[key] = row->i("id");
        return row->i("id");
    }
    const int64_t group = groups_.at(customer ? "debtors" : "creditors");
    const int64_t id = insert_ledger(db_, cid_, group, name, code, holdable(opening) ? opening.to_double() : 0.0,
                                     customer ? "Customer" : "Supplier");
    if (!notes.empty()) db_.execute("UPDATE acc_ledgers SET notes = ? WHERE id = ?", {cut(notes, 900), id});
    // insert_ledger may have stored "Ram (Customer)" because "Ram" was taken, but the file's
    // vouchers say "Ram", so the plain name is the key.
    if (!key.empty()) names_[key] = id;
    return id;
}

// Tries the known names, then the parties, and makes a ledger under suspense only as a last step,
// so a voucher line is not refused for its name. The second value is a message for the person,
// empty when nothing has to be reported.
std::pair<int64_t, std::string> ImportBooks::resolve_ledger(std::string_view raw) {
    const std::string name = std::string(text::trim(cut(text::collapse_spaces(raw), 120)));
    const std::string key = ledger_key(name);
    if (auto it = names_.find(key); it != names_.end()) return {it->second, ""};
    if (party_lookup_) {
        if (auto party = party_lookup_(name)) {
            if (!write_) return {0, ""};
            return {party_ledger(party->first, party->second, name, Decimal(), ""), ""};
        }
    }
    if (!write_) return {0, "ledger " + quoted(name) + " is not in the file: it will be made under Suspense A/c"};
    db_.execute("INSERT INTO acc_ledgers (company_id, group_id, name, code, opening) VALUES (?, ?, ?, '', 0)",
                {cid_, groups_.at("suspense"), name.empty() ? std::string("Unnamed") : name});
    const int64_t id = db_.last_insert_id();
    // Remembering the key keeps the next line with this name from making another ledger.
    names_[key] = id;
    return {id, "ledger " + quoted(name) + " is not in the file: made under Suspense A/c"};
}

// All refusals and the duplicate test come before the first resolve_ledger call, so a voucher that
// is turned away leaves no new ledger behind.
BooksOutcome ImportBooks::voucher(const exchange::VoucherRecord& record) {
    if (!voucher_type(record.vtype)) return {"error", {"voucher type " + quoted(record.vtype) + " is not known"}, {}};
    if (!try_date(record.date)) return {"error", {"no valid date"}, {}};
    struct Line {
        std::string name;
        int64_t paise = 0;
        // Points into record.entries, so it is valid only during this call.
        const exchange::VoucherEntry* entry = nullptr;
    };
    std::vector<Line> lines;
    int64_t sum = 0;
    for (const auto& e : record.entries) {
        // Has to precede paise(), which throws for NaN and infinities; here they become an
        // ordinary error outcome.
        if (!holdable(e.amount)) return {"error", {"an amount is too large for the books"}, {}};
        Line l{text::collapse_spaces(e.ledger), paise(e.amount), &e};
        // Summing whole paise makes the balance test exact: 100.10 and -100.10 become 10010 and
        // -10010, which add up to 0 without a tolerance.
        sum += l.paise;
        lines.push_back(std::move(l));
    }
    if (sum != 0) return {"error", {"debit and credit are not equal"}, {}};
    // Uses the names from the file and not ledger ids, so a preview and the real import get the
    // same fingerprint whatever ledgers exist.
    std::vector<std::pair<std::string, int64_t>> print;
    for (const auto& l : lines) print.emplace_back(text::casefold(l.name), l.paise);
    const std::string fp = import_fingerprint(record.vtype, record.number, record.date, print);
    // One step tests and records, so a second copy later in the same file is reported as well.
    if (!seen_.insert(digest_bytes(fp))) return {"duplicate", {"already there: skipped"}, {}};

    std::vector<std::string> messages;
    std::vector<int64_t> ledger_ids;
    for (const auto& l : lines) {
        auto [id, message] = resolve_ledger(l.name);
        ledger_ids.push_back(id);
        // Two lines naming the same missing ledger would otherwise show the same message twice.
        if (!message.empty() && std::find(messages.begin(), messages.end(), message) == messages.end())
            messages.push_back(message);
    }
    // A preview stops only here, after the lines were resolved, so that it can show the messages
    // about missing ledgers.
    if (!write_) return {"new", messages, {}};

    voucher_store::Voucher v;
    v.company_id = cid_;
    v.vtype = record.vtype;
    v.number = cut(record.number, 60);
    v.vdate = record.date;
    v.narration = cut(record.narration, 1000);
    v.fingerprint = fp;
    v.updated_at = local_now();
    v.lines.reserve(lines.size());
    // lines and ledger_ids run in parallel, and v.lines keeps that order, so i also serves as the
    // line index stored with each allocation.
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& e = *lines[i].entry;
        v.lines.push_back({ledger_ids[i], lines[i].paise, cut(e.bill_ref, 120), cut(e.cost_centre, 120)});
        // An allocation carries the side of its line, 1 for a debit and -1 otherwise, taken from
        // the rounded paise and not from its own amount.
        for (const auto& a : e.allocations)
            v.allocs.push_back({int64_t(i), ledger_ids[i], cut(a.bill_ref, 120), a.bill_type,
                                stored::floating(a.amount), lines[i].paise > 0 ? 1 : -1});
    }
    const int64_t vid = voucher_store::insert(db_, v);
    return {"new", messages, vid};
}

// Callers get only the BooksWriter interface, so they need not depend on ImportBooks itself.
std::unique_ptr<exchange::BooksWriter> make_import_books(Db& db, int64_t cid, bool write, PartyLookup party_lookup) {
    return std::make_unique<ImportBooks>(db, cid, write, std::move(party_lookup));
}

}  // namespace vl::accounting
