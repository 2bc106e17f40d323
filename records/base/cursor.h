// A store's read that walks many rows: one prepared statement stepped row by
// row, each column read in place as the row's Value would give it, without
// building a Row per document. The reads a long walk is made of (the books
// rebuild reads every document of a company) use it; a read of one page or
// one document keeps Db::query.
//
// Conversions are exactly Value's (core/db/db.h): numbers from text are
// parsed as Value parses them, null gives the default, numbers as text are
// printed as SQLite prints them. So a walk moved onto a cursor reads the
// same values to the bit as the rows it replaces.
//
// Reads only: stepping a statement that changes data throws
// std::logic_error. Engine failures throw DbError. Not thread-safe, like the
// Db it steps on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace vl::stored {

class Cursor {
public:
    // Prepares `sql` and binds `params` (integers, reals, texts and nulls)
    // as ?1, ?2, ...
    Cursor(Db& db, std::string_view sql, const Params& params = {});
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Steps to the next row; false when there is none, and from then on
    // (the statement is not begun again).
    bool next();

    bool is_null(int col) const;
    // The column's storage class in this row.
    enum class Kind { null, integer, real, text, blob };
    Kind kind(int col) const;
    // The column kind() gave as integer or real, read without asking again.
    int64_t integer_of_kind(int col) const;
    double real_of_kind(int col) const;
    // Value::as_int(0), as_double(0), as_text("") of the column.
    int64_t integer(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    // None for null, else as above.
    std::optional<int64_t> integer_or_null(int col) const;
    std::optional<double> real_or_null(int col) const;
    // The column as a Value, for what the fast reads above do not cover.
    Value value(int col) const;

private:
    Db& db_;
    sqlite3_stmt* st_ = nullptr;
    bool done_ = false;
};

// Steps `sql` with `params` and hands each row to `each`: the walk most
// named reads are made of.
void each_row(Db& db, std::string_view sql, const Params& params, const std::function<void(const Cursor&)>& each);

}  // namespace vl::stored
