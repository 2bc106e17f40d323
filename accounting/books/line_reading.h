// What the books and the readers that must agree with them to the bit use
// to read and add the book's lines.
#pragma once

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace vl::accounting::line_reading {

// Compensated (Neumaier) summation: the sum of many two-place amounts stays
// within a hair of the exact figure whatever the order of the lines; a reader
// that meets the lines in the books' order gets the books' totals to the bit.
struct Sum {
    double s = 0, c = 0;
    void add(double x) {
        const double t = s + x;
        c += std::fabs(s) >= std::fabs(x) ? (s - t) + x : (x - t) + s;
        s = t;
    }
    double value() const { return s + c; }
};

// A statement stepped row by row without building a Row for each: the book
// can hold a million lines.
class Stepper {
public:
    Stepper(Db& db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db.handle(), sql, -1, &st_, nullptr) != SQLITE_OK) fail();
    }
    ~Stepper() { sqlite3_finalize(st_); }
    Stepper(const Stepper&) = delete;
    Stepper& operator=(const Stepper&) = delete;
    void bind(int i, int64_t v) {
        if (sqlite3_bind_int64(st_, i, v) != SQLITE_OK) fail();
    }
    void bind_text(int i, const std::string& v) {
        if (sqlite3_bind_text(st_, i, v.data(), int(v.size()), SQLITE_TRANSIENT) != SQLITE_OK) fail();
    }
    bool next() {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) fail();
        return false;
    }
    int64_t i(int col) const { return sqlite3_column_int64(st_, col); }
    double d(int col) const { return sqlite3_column_double(st_, col); }
    std::string_view s(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
        return p ? std::string_view(p, size_t(sqlite3_column_bytes(st_, col))) : std::string_view();
    }

private:
    [[noreturn]] void fail() { throw DbError(sqlite3_errcode(db_.handle()), sqlite3_errmsg(db_.handle())); }
    Db& db_;
    sqlite3_stmt* st_ = nullptr;
};

}  // namespace vl::accounting::line_reading
