/*
 * Keeps copies of documents in side tables, marked with an import batch, so that their earlier
 * state can be put back. keep_document copies the main row and the rows of its parts,
 * restore_document writes them back, drop_kept_documents deletes a batch's copies, and
 * remove_documents deletes the live documents. Column lists are read from the tables at run time,
 * so a copy still works after a table has gained or lost columns. These functions may run several
 * statements and begin no transaction here, so a caller that needs all or nothing must hold one
 * open.
 */
#include "records/base/kept_rows.h"

#include <algorithm>

#include "core/db/sql_quote.h"

namespace vl::stored {

namespace {

// SQLite limits the parameters of one statement, so long id lists are split.
constexpr size_t kChunk = 500;

using sql::quote_ident;

std::string kept_table(std::string_view table) { return "import_kept_" + std::string(table); }

bool table_exists(Db& db, const std::string& table) {
    return !db.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).empty();
}

std::vector<std::string> columns_of(Db& db, const std::string& table) {
    std::vector<std::string> out;
    // table_info leaves out generated columns, which an INSERT could not set anyway.
    for (const auto& r : db.query("SELECT name FROM pragma_table_info(?)", {table})) out.push_back(r.s("name"));
    return out;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// `extra` is pasted in as SQL right after the placeholder, so it must bring its own leading space
// and AND, and no placeholder of its own, because only the id is bound for it.
std::string where_of(const KeptPart& part) { return quote_ident(part.column) + " = ?" + part.extra; }

void copy_rows(Db& db, int64_t batch_id, const std::string& table, const std::string& where, int64_t id) {
    const std::string kept = kept_table(table);
    // Starts with the batch column alone; the loop below adds the rest. On later calls this
    // changes nothing.
    db.execute("CREATE TABLE IF NOT EXISTS " + quote_ident(kept) + " (import_batch_id INTEGER NOT NULL)");
    db.execute("CREATE INDEX IF NOT EXISTS " + quote_ident("idx_" + kept) + " ON " + quote_ident(kept) +
               "(import_batch_id)");
    const auto have = columns_of(db, kept);
    std::string list;
    for (const auto& c : columns_of(db, table)) {
        // Added without a type, so the column has no affinity that converts values and they keep
        // the storage class they had. This also catches up with columns the live table gained
        // since the last copy.
        if (!has(have, c)) db.execute("ALTER TABLE " + quote_ident(kept) + " ADD COLUMN " + quote_ident(c));
        list += ", " + quote_ident(c);
    }
    // The first placeholder is the batch id, selected as a constant into every copied row; the
    // second is the id in `where`.
    db.execute("INSERT INTO " + quote_ident(kept) + " (import_batch_id" + list + ") SELECT ?" + list + " FROM " +
                   quote_ident(table) + " WHERE " + where,
               {batch_id, id});
}

// Inserts the kept rows of one table again (the columns both still have).
void put_back(Db& db, int64_t batch_id, const std::string& table, const std::string& where, int64_t id) {
    const std::string kept = kept_table(table);
    if (!table_exists(db, kept)) return;
    const auto have = columns_of(db, kept);
    std::string list;
    for (const auto& c : columns_of(db, table))
        if (has(have, c)) list += (list.empty() ? "" : ", ") + quote_ident(c);
    // Columns the live table gained after the copy are not listed and get their defaults. Ordering
    // by rowid inserts the rows in the order they were copied.
    db.execute("INSERT INTO " + quote_ident(table) + " (" + list + ") SELECT " + list + " FROM " + quote_ident(kept) +
                   " WHERE import_batch_id = ? AND " + where + " ORDER BY rowid",
               {batch_id, id});
}

// Writes the kept copy of one row over the row of that id.
void put_over(Db& db, int64_t batch_id, const std::string& table, int64_t id) {
    const std::string kept = kept_table(table);
    if (!table_exists(db, kept)) return;
    const auto have = columns_of(db, kept);
    std::string list;
    for (const auto& c : columns_of(db, table))
        if (c != "id" && has(have, c)) list += (list.empty() ? "" : ", ") + quote_ident(c);
    // Updating in place keeps the row and its id, so rows elsewhere that point to it do not lose
    // their target. The batch must hold a copy of this row: a subquery that finds none yields
    // nulls for the listed columns.
    db.execute("UPDATE " + quote_ident(table) + " SET (" + list + ") = (SELECT " + list + " FROM " +
                   quote_ident(kept) + " WHERE import_batch_id = ? AND id = ?) WHERE id = ?",
               {batch_id, id, id});
}

// Runs `sql` once for every kChunk of `ids`, with "(IN-LIST)" replaced by
// their placeholders; gives the rows changed in all.
int64_t for_each_chunk(Db& db, const std::string& sql, const std::vector<int64_t>& ids) {
    int64_t changed = 0;
    // 1200 ids run as 500, 500 and 200. An empty list runs nothing and gives 0.
    for (size_t i = 0; i < ids.size(); i += kChunk) {
        const size_t n = std::min(kChunk, ids.size() - i);
        std::string list = "(";
        Params p;
        for (size_t k = 0; k < n; ++k) {
            list += k ? ", ?" : "?";
            p.emplace_back(ids[i + k]);
        }
        list += ")";
        std::string q = sql;
        // 9 is the length of the marker. `sql` must contain it, since replacing at a position not
        // found throws.
        q.replace(q.find("(IN-LIST)"), 9, list);
        changed += db.execute(q, p);
    }
    return changed;
}

}  // namespace

// Call it once per document and batch, before the document is changed: each call adds another set
// of copies, and a restore puts back every part row it finds. False means there was no such
// document and nothing was copied.
bool keep_document(Db& db, int64_t batch_id, const KeptDocument& doc, int64_t id) {
    if (db.query("SELECT 1 FROM " + quote_ident(doc.table) + " WHERE id = ?", {id}).empty()) return false;
    copy_rows(db, batch_id, doc.table, "id = ?", id);
    for (const auto& part : doc.parts) copy_rows(db, batch_id, part.table, where_of(part), id);
    return true;
}

void restore_document(Db& db, int64_t batch_id, const KeptDocument& doc, int64_t id) {
    // The present part rows go first, so the kept ones do not end up beside them or clash with
    // their keys.
    for (const auto& part : doc.parts)
        db.execute("DELETE FROM " + quote_ident(part.table) + " WHERE " + where_of(part), {id});
    if (db.query("SELECT 1 FROM " + quote_ident(doc.table) + " WHERE id = ?", {id}).empty())
        put_back(db, batch_id, doc.table, "id = ?", id);
    else
        put_over(db, batch_id, doc.table, id);
    // Comes after the main row is back, so the parts have a document to refer to when they are
    // inserted.
    for (const auto& part : doc.parts) put_back(db, batch_id, part.table, where_of(part), id);
}

void drop_kept_documents(Db& db, int64_t batch_id, const KeptDocument& doc) {
    auto drop = [&](const std::string& table, const char* extra) {
        const std::string kept = kept_table(table);
        // A table that was never copied has no kept table, and a DELETE on it would fail.
        if (table_exists(db, kept))
            db.execute("DELETE FROM " + quote_ident(kept) + " WHERE import_batch_id = ?" + extra, {batch_id});
    };
    drop(doc.table, "");
    for (const auto& part : doc.parts) drop(part.table, part.extra);
}

int64_t remove_documents(Db& db, const KeptDocument& doc, const std::vector<int64_t>& ids) {
    for (const auto& part : doc.parts)
        for_each_chunk(db, "DELETE FROM " + quote_ident(part.table) + " WHERE " + quote_ident(part.column) +
                                   " IN (IN-LIST)" + part.extra,
                       ids);
    // Last, so no part is left pointing to a deleted document; only these main rows are counted in
    // the result.
    return for_each_chunk(db, "DELETE FROM " + quote_ident(doc.table) + " WHERE id IN (IN-LIST)", ids);
}

}  // namespace vl::stored
