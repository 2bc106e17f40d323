/*
 * Steps one read-only SQLite statement and converts its columns on demand. The constructor
 * prepares and binds, next() moves to a row, and the column readers then look at that row, so they
 * are meaningful only after next() has returned true. Common storage classes are read straight
 * from SQLite; the rest go through value(), so that Value's own conversion rules decide. The Db is
 * held by reference and must outlive the cursor.
 */
#include "records/base/cursor.h"

#include <sqlite3.h>

#include <stdexcept>

namespace vl::stored {

namespace {

[[noreturn]] void fail(sqlite3* h, int rc) { throw DbError(rc, sqlite3_errmsg(h)); }

}  // namespace

Cursor::Cursor(Db& db, std::string_view sql, const Params& params) : db_(db) {
    sqlite3* h = db.handle();
    // The length is passed because a string_view need not end in a null byte.
    int rc = sqlite3_prepare_v3(h, sql.data(), int(sql.size()), 0, &st_, nullptr);
    if (rc != SQLITE_OK) fail(h, rc);
    // Refused before the first step, so a writing statement has changed nothing when this throws.
    // The destructor does not run for a constructor that throws, hence the finalize by hand.
    if (!sqlite3_stmt_readonly(st_)) {
        sqlite3_finalize(st_);
        throw std::logic_error("a cursor reads only: " + std::string(sql.substr(0, 80)));
    }
    for (size_t i = 0; i < params.size(); ++i) {
        // SQLite numbers parameters from 1, while the vector counts from 0.
        const int n = int(i) + 1;
        // SQLITE_TRANSIENT makes SQLite copy texts and blobs, so `params` may go away once the
        // constructor returns.
        const auto& v = params[i].storage();
        if (auto p = std::get_if<int64_t>(&v))
            rc = sqlite3_bind_int64(st_, n, *p);
        else if (auto p = std::get_if<double>(&v))
            rc = sqlite3_bind_double(st_, n, *p);
        else if (auto p = std::get_if<std::string>(&v))
            rc = sqlite3_bind_text(st_, n, p->data(), int(p->size()), SQLITE_TRANSIENT);
        else if (auto p = std::get_if<Blob>(&v))
            rc = sqlite3_bind_blob(st_, n, p->bytes.data(), int(p->bytes.size()), SQLITE_TRANSIENT);
        else
            rc = sqlite3_bind_null(st_, n);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(st_);
            st_ = nullptr;
            fail(h, rc);
        }
    }
}

Cursor::~Cursor() { sqlite3_finalize(st_); }

bool Cursor::next() {
    if (done_) return false;
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    // Set for an error as well as for the end. Stepping a finished statement again could restart
    // it from the first row, so later calls stop at the flag.
    done_ = true;
    if (rc == SQLITE_DONE) return false;
    fail(db_.handle(), rc);
}

bool Cursor::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Cursor::Kind Cursor::kind(int col) const {
    switch (sqlite3_column_type(st_, col)) {
        case SQLITE_INTEGER: return Kind::integer;
        case SQLITE_FLOAT: return Kind::real;
        case SQLITE_TEXT: return Kind::text;
        case SQLITE_BLOB: return Kind::blob;
        default: return Kind::null;
    }
}

Value Cursor::value(int col) const {
    switch (sqlite3_column_type(st_, col)) {
        case SQLITE_INTEGER: return Value(static_cast<long long>(sqlite3_column_int64(st_, col)));
        case SQLITE_FLOAT: return Value(sqlite3_column_double(st_, col));
        case SQLITE_TEXT: {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
            // The byte count is asked after the text, so it measures the UTF-8 form just fetched.
            // Using it also keeps any null bytes inside the text.
            return Value(std::string(t, size_t(sqlite3_column_bytes(st_, col))));
        }
        case SQLITE_BLOB: {
            const auto* b = static_cast<const unsigned char*>(sqlite3_column_blob(st_, col));
            Blob blob;
            // An empty blob comes back as a null pointer with length 0, which makes this an empty
            // range.
            blob.bytes.assign(b, b + sqlite3_column_bytes(st_, col));
            return Value(std::move(blob));
        }
        default: return Value();
    }
}

// Makes no check: on a column of another kind SQLite would apply its own conversion instead of
// Value's, so call it only after kind() has said integer.
int64_t Cursor::integer_of_kind(int col) const { return sqlite3_column_int64(st_, col); }

double Cursor::real_of_kind(int col) const { return sqlite3_column_double(st_, col); }

int64_t Cursor::integer(int col) const {
    if (sqlite3_column_type(st_, col) == SQLITE_INTEGER) return sqlite3_column_int64(st_, col);
    // Reals, texts, blobs and nulls take the slower way through Value, with 0 as the default.
    return value(col).as_int(0);
}

double Cursor::real(int col) const {
    switch (sqlite3_column_type(st_, col)) {
        case SQLITE_FLOAT: return sqlite3_column_double(st_, col);
        case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(st_, col));
        case SQLITE_NULL: return 0.0;
        default: return value(col).as_double(0);
    }
}

std::string Cursor::text(int col) const {
    switch (sqlite3_column_type(st_, col)) {
        case SQLITE_TEXT: {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
            return std::string(t, size_t(sqlite3_column_bytes(st_, col)));
        }
        case SQLITE_NULL: return std::string();
        // Numbers are printed by Value and not by SQLite's column conversion, so the text matches
        // what a Row would give.
        default: return value(col).as_text();
    }
}

std::optional<int64_t> Cursor::integer_or_null(int col) const {
    if (is_null(col)) return std::nullopt;
    return integer(col);
}

std::optional<double> Cursor::real_or_null(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}

void each_row(Db& db, std::string_view sql, const Params& params, const std::function<void(const Cursor&)>& each) {
    // The cursor lives on this stack frame, so the statement is finalized even when `each` throws.
    // `each` must not keep the reference it is given.
    Cursor c(db, sql, params);
    while (c.next()) each(c);
}

}  // namespace vl::stored
