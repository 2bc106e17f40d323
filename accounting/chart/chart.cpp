/*
 * Builds one company's chart of accounts and keeps it consistent while people and other modules
 * add, rename or remove rows. The code column is the lasting handle of a group or ledger, while
 * its name may change, so lookups of built-in and party rows go by code. ensure_defaults has to
 * come first, because follow_party does nothing until the debtors or creditors group exists.
 * Ledgers made by the program go through insert_ledger, which settles a name clash with a suffix,
 * whereas save_ledger refuses the clash. Nothing is cached between calls; the tables are the only
 * shared state.
 */
#include "accounting/chart/chart.h"

#include <cmath>
#include <unordered_set>

#include "accounting/chart/vocabulary.h"
#include "core/base/text_norm.h"
#include "core/db/db.h"

namespace vl::accounting {

namespace {

std::string fold(std::string_view s) { return text::casefold(s); }

std::string in_quotes(const std::string& name) { return "\"" + text::clip(name) + "\""; }

// Folding is done here and not in SQL, so stored names and the candidates tested against the set
// go through the same casefold.
std::unordered_set<std::string> folded_ledger_names(Db& db, int64_t cid) {
    std::unordered_set<std::string> out;
    for (const auto& r : db.query("SELECT name FROM acc_ledgers WHERE company_id = ?", {cid}))
        out.insert(fold(r.s("name")));
    return out;
}

// The company condition matters: a group id belonging to another company must count as not found.
bool is_company_group(Db& db, int64_t cid, int64_t group_id) {
    return db.query_one("SELECT 1 FROM acc_groups WHERE id = ? AND company_id = ?", {group_id, cid}).has_value();
}

}  // namespace

// Works by code, so a repeated run adds only what is missing and a renamed standard group is not
// made twice. Groups come before ledgers because each ledger needs its group's id from by_code.
std::map<std::string, int64_t> ensure_defaults(Db& db, int64_t cid) {
    std::map<std::string, int64_t> by_code;
    std::unordered_set<std::string> names;
    for (const auto& r : db.query("SELECT id, code, name FROM acc_groups WHERE company_id = ? ORDER BY id", {cid})) {
        const std::string code = r.s("code");
        // With the rows ordered by id, the lowest id wins if two groups carry the same code.
        // Groups without a code matter here only for their names.
        if (!code.empty() && !by_code.count(code)) by_code[code] = r.i("id");
        names.insert(fold(r.s("name")));
    }
    int sort = 0;
    for (const auto& g : GROUPS) {
        // Advances for groups that are already there too, so a late addition still gets its place
        // in GROUPS: if only "reserves" is missing, it goes in with sort 1.
        const int place = sort++;
        if (by_code.count(std::string(g.code))) continue;
        std::string name(g.name);
        // A group the person made under the same name keeps it; the standard one steps aside.
        if (names.count(fold(name))) name += " (standard)";
        // Stays default-constructed for a top-level group. The lookup relies on parents standing
        // earlier in GROUPS: "bank_od" finds "loans" because that was read or inserted before it,
        // while a child listed first would make at() throw.
        Value parent;
        if (!g.parent.empty()) parent = by_code.at(std::string(g.parent));
        db.execute(
            "INSERT INTO acc_groups (company_id, code, name, parent_id, nature, direct, sort) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            {cid, g.code, name, parent, g.nature, g.direct ? 1 : 0, place});
        by_code[std::string(g.code)] = db.last_insert_id();
        names.insert(fold(name));
    }
    // Only codes count, so a typed ledger called "Cash" does not stand in for the system one. That
    // is still made, and insert_ledger names it "Cash (2)".
    std::unordered_set<std::string> have;
    for (const auto& r : db.query("SELECT DISTINCT code FROM acc_ledgers WHERE company_id = ? AND code <> ''", {cid}))
        have.insert(r.s("code"));
    for (const auto& l : SYSTEM_LEDGERS) {
        if (have.count(std::string(l.code))) continue;
        insert_ledger(db, cid, by_code.at(std::string(l.group)), l.name, l.code, 0, "2");
    }
    return by_code;
}

std::string ledger_base_name(std::string_view name) {
    std::string base(text::cut_chars(text::collapse_spaces(name), 120));
    // Cutting may leave a blank at the end.
    base = std::string(text::trim(base));
    return base.empty() ? "Unnamed" : base;
}

// For base "Ram" and suffix "Customer", n = 1 gives "Ram", 2 gives "Ram (Customer)" and 3 gives
// "Ram (Customer 2)". The suffix is added after ledger_base_name has cut the base, so the result
// can be longer than 120 characters.
std::string name_candidate(const std::string& base, std::string_view suffix, int n) {
    if (n <= 1) return base;
    if (n == 2) return base + " (" + std::string(suffix) + ")";
    return base + " (" + std::string(suffix) + " " + std::to_string(n - 1) + ")";
}

// Reads the taken names once and counts up until a candidate is free, which must happen because
// the candidates differ and the set is finite. The name is not reserved: the caller has to write
// it before asking for the next one.
std::string unique_ledger_name(Db& db, int64_t cid, std::string_view name, std::string_view suffix) {
    const auto taken = folded_ledger_names(db, cid);
    const std::string base = ledger_base_name(name);
    for (int n = 1;; ++n) {
        std::string candidate = name_candidate(base, suffix, n);
        if (!taken.count(fold(candidate))) return candidate;
    }
}

// Takes group_id as given, unlike save_ledger, so the caller must pass a group of this company.
int64_t insert_ledger(Db& db, int64_t cid, int64_t group_id, std::string_view name, std::string_view code,
                       double opening, std::string_view suffix) {
    const std::string unique = unique_ledger_name(db, cid, name, suffix);
    db.execute("INSERT INTO acc_ledgers (company_id, group_id, name, code, opening) VALUES (?, ?, ?, ?, ?)",
               {cid, group_id, unique, code, r2(opening)});
    return db.last_insert_id();
}

void follow_party(Db& db, int64_t cid, PartyKind kind, int64_t party_id) {
    const bool customer = kind == PartyKind::customer;
    auto group = db.query_one("SELECT id FROM acc_groups WHERE company_id = ? AND code = ?",
                              {cid, customer ? "debtors" : "creditors"});
    if (!group) return;
    // Customer 7 gets "party:c:7" and supplier 7 gets "party:s:7", so equal ids from the two
    // tables never meet. The code holds the id and not the name, which is how the ledger is found
    // again after a rename.
    const std::string code = std::string(customer ? codes::party_customer : codes::party_supplier) +
                             std::to_string(party_id);
    const char* suffix = customer ? "Customer" : "Supplier";
    // Only one of two fixed table names is joined into the statement; the ids are bound as
    // parameters.
    auto party = db.query_one(std::string("SELECT name FROM ") + (customer ? "customers" : "suppliers") +
                                  " WHERE id = ? AND company_id = ?",
                              {party_id, cid});
    auto ledger = db.query_one("SELECT id, name FROM acc_ledgers WHERE company_id = ? AND code = ?", {cid, code});
    if (!party) {
        // Entries refer to the ledger by id, so a ledger with postings outlives its party.
        if (ledger && !db.query_one("SELECT 1 FROM acc_entries WHERE ledger_id = ? LIMIT 1", {ledger->i("id")}))
            db.execute("DELETE FROM acc_ledgers WHERE id = ?", {ledger->i("id")});
        return;
    }
    if (!ledger) {
        insert_ledger(db, cid, group->i("id"), party->s("name"), code, 0, suffix);
        return;
    }
    // The same cut as ledger_base_name but without the "Unnamed" fallback: a blank party name
    // leaves the ledger's name as it is.
    const std::string name(text::trim(text::cut_chars(text::collapse_spaces(party->s("name")), 120)));
    const std::string current = ledger->s("name");
    // A name that is already the party's name plus a suffix counts as followed. Without the prefix
    // test, "Ram (Customer)" would become "Ram (Customer 2)" on the next call, because the
    // ledger's own name is among the taken ones.
    if (!name.empty() && current != name && current.rfind(name + " (", 0) != 0)
        db.execute("UPDATE acc_ledgers SET name = ? WHERE id = ?", {unique_ledger_name(db, cid, name, suffix), ledger->i("id")});
}

int64_t save_ledger(Db& db, int64_t cid, std::string_view name_in, int64_t group_id, double opening,
                    std::optional<int64_t> ledger_id, std::string_view gstin, std::string_view notes) {
    const std::string name = text::collapse_spaces(name_in);
    const size_t len = text::char_count(name);
    if (len < 1 || len > 120) throw AccountingError("Type a ledger name of 1 to 120 characters.");
    if (!is_company_group(db, cid, group_id)) throw AccountingError("Choose the group the ledger belongs to.");
    // Written as a negated comparison so that NaN is refused as well; a plain "greater than" test
    // would let it pass.
    if (!(std::fabs(opening) <= 1e13)) throw AccountingError("The opening balance is too large.");
    // 0 stands for no ledger: a new name is compared with every ledger of the company, while an
    // edit leaves out its own row so that it can keep its name.
    const int64_t self = ledger_id.value_or(0);
    for (const auto& r : db.query("SELECT id, name FROM acc_ledgers WHERE company_id = ? AND id <> ?", {cid, self}))
        if (text::iequal_fold(r.s("name"), name))
            throw AccountingError("There is already a ledger called " + in_quotes(name) + ".");
    const std::string gst(text::cut_chars(gstin, 15));
    const std::string note(text::cut_chars(notes, 500));
    if (ledger_id) {
        auto row = db.query_one("SELECT name, code FROM acc_ledgers WHERE id = ? AND company_id = ?", {*ledger_id, cid});
        if (!row) throw AccountingError("That ledger no longer exists.");
        const std::string code = row->s("code");
        // Only the name is locked, because follow_party writes it from the party's record. Group,
        // opening balance, GSTIN and notes can still change.
        if (code.rfind(codes::party, 0) == 0 && row->s("name") != name)
            throw AccountingError(
                "This ledger's name follows the customer or supplier. Rename the customer or supplier instead.");
        // The stock ledger's opening is the items' opening stock, never typed.
        const double kept = code == "stock" ? 0.0 : r2(opening);
        db.execute(
            "UPDATE acc_ledgers SET name = ?, group_id = ?, opening = ?, gstin = ?, notes = ? "
            "WHERE id = ? AND company_id = ?",
            {name, group_id, kept, gst, note, *ledger_id, cid});
        return *ledger_id;
    }
    // The empty code marks a ledger without a built-in role or party, which delete_ledger accepts.
    db.execute(
        "INSERT INTO acc_ledgers (company_id, group_id, name, code, opening, gstin, notes) "
        "VALUES (?, ?, ?, '', ?, ?, ?)",
        {cid, group_id, name, r2(opening), gst, note});
    return db.last_insert_id();
}

void delete_ledger(Db& db, int64_t cid, int64_t ledger_id) {
    auto row = db.query_one("SELECT code FROM acc_ledgers WHERE id = ? AND company_id = ?", {ledger_id, cid});
    if (!row) throw AccountingError("That ledger no longer exists.");
    const std::string code = row->s("code");
    // Ledgers coded by expense category or bill name may go, like those without a code. Other
    // codes, such as "cash" or "party:c:7", are refused.
    const bool own_kind = code.rfind(codes::expense, 0) == 0 || code.rfind(codes::debtor, 0) == 0 ||
                          code.rfind(codes::creditor, 0) == 0;
    if (!code.empty() && !own_kind)
        throw AccountingError("Standard and customer/supplier ledgers cannot be deleted.");
    if (db.query_one("SELECT 1 FROM acc_entries WHERE ledger_id = ? LIMIT 1", {ledger_id}))
        throw AccountingError("This ledger has entries. Delete or change those vouchers first.");
    db.execute("DELETE FROM acc_ledgers WHERE id = ? AND company_id = ?", {ledger_id, cid});
}

int64_t save_group(Db& db, int64_t cid, std::string_view name_in, int64_t parent_id) {
    const std::string name = text::collapse_spaces(name_in);
    const size_t len = text::char_count(name);
    if (len < 1 || len > 80) throw AccountingError("Type a group name of 1 to 80 characters.");
    auto parent = db.query_one("SELECT nature, direct FROM acc_groups WHERE id = ? AND company_id = ?", {parent_id, cid});
    if (!parent) throw AccountingError("Choose the group this group belongs under.");
    for (const auto& r : db.query("SELECT name FROM acc_groups WHERE company_id = ?", {cid}))
        if (text::iequal_fold(r.s("name"), name))
            throw AccountingError("There is already a group called " + in_quotes(name) + ".");
    // The empty code keeps ensure_defaults from taking this for a standard group, and sort 1000
    // lies beyond the built-in places 0 to 25. Nature and direct are copied from the parent, so a
    // subtree agrees with its top group.
    db.execute(
        "INSERT INTO acc_groups (company_id, code, name, parent_id, nature, direct, sort) "
        "VALUES (?, '', ?, ?, ?, ?, 1000)",
        {cid, name, parent_id, parent->s("nature"), parent->i("direct")});
    return db.last_insert_id();
}

// Reads the parent links of the whole company in one query and walks them with a stack, which
// saves a query for each level. The starting id is in the answer even when it has no children.
std::set<int64_t> group_and_children(Db& db, int64_t cid, int64_t group_id) {
    std::multimap<int64_t, int64_t> kids;
    for (const auto& r : db.query("SELECT id, parent_id FROM acc_groups WHERE company_id = ?", {cid}))
        if (!r["parent_id"].is_null()) kids.emplace(r.i("parent_id"), r.i("id"));
    std::set<int64_t> seen{group_id};
    std::vector<int64_t> todo{group_id};
    while (!todo.empty()) {
        const int64_t g = todo.back();
        todo.pop_back();
        auto [lo, hi] = kids.equal_range(g);
        // insert reports false for a group already seen, so none is pushed twice. If 5 is under 7
        // and 7 under 5, a start at 5 gives {5, 7} and ends.
        for (auto it = lo; it != hi; ++it)
            if (seen.insert(it->second).second) todo.push_back(it->second);
    }
    return seen;
}

// Overdraft accounts are named separately because "bank_od" stands under "loans", away from the
// other two. A ledger qualifies by its group, whatever its own code is.
std::set<int64_t> cash_bank_ids(Db& db, int64_t cid) {
    std::set<int64_t> groups;
    for (const auto& r : db.query(
             "SELECT id FROM acc_groups WHERE company_id = ? AND code IN ('cash', 'bank', 'bank_od')", {cid})) {
        auto sub = group_and_children(db, cid, r.i("id"));
        groups.insert(sub.begin(), sub.end());
    }
    std::set<int64_t> out;
    for (const auto& r : db.query("SELECT id, group_id FROM acc_ledgers WHERE company_id = ?", {cid}))
        if (groups.count(r.i("group_id"))) out.insert(r.i("id"));
    return out;
}

std::vector<FinancialYear> financial_years(Db& db, int64_t cid, std::optional<Date> on) {
    const Date now = on.value_or(today());
    const Date newest = fy_start(now);
    // Stays the current year when there are no vouchers or the stored date cannot be read, so the
    // list then has one entry.
    Date oldest = newest;
    auto first = db.scalar("SELECT MIN(vdate) FROM acc_vouchers WHERE company_id = ?", {cid});
    if (!first.is_null())
        if (auto d = try_date(first.as_text())) oldest = fy_start(*d);
    std::vector<FinancialYear> out;
    // On 10 May 2025 with the oldest voucher dated 3 February 2024, y runs through 1 April of
    // 2025, 2024 and 2023, giving 2025-26, 2024-25 and 2023-24.
    for (Date y = newest;; y = Date(y.year() - std::chrono::years(1), y.month(), y.day())) {
        out.push_back({fy_label(y), iso(y), iso(fy_end(y))});
        // Tested after the push, so the current year is listed even when the oldest voucher is
        // dated in a later one.
        if (!(oldest < y)) break;
    }
    return out;
}

}  // namespace vl::accounting
