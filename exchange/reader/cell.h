// The one shape every spreadsheet-like file is read into: sheets of rows of
// cells. The file reader makes it (exchange/reader/reader.h); the bank
// statement import, the list importers, the Tally report reader, the invoice
// and challan workbook readers and the HSN list import read it.
//
// A cell holds one of:
//   - nothing (null): an empty cell, or what a reader could not read;
//   - text (UTF-8);
//   - a whole number (int64_t): a number the file stores without a fraction,
//     or, where a reader says so, an integral one below 10^15 in size;
//   - a decimal number (double);
//   - true or false;
//   - a date-time (DateTime; a date without a time of day is its midnight);
//   - a clock time (Clock): from xlsx only, a number formatted as a time of
//     day (below one day) or as an elapsed time ([h]:mm and the like).
// Text files give text cells only. Readers never fail on an odd cell: what
// cannot be read is null or text.
//
// Rows need not have equal lengths and a row may be empty.
//
// Thread-safety: plain values; no shared state.
#pragma once

#include <charconv>
#include <cmath>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vl::filereader {

struct DateTime {
    int year = 1900, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, microsecond = 0;
    auto operator<=>(const DateTime&) const = default;
    bool midnight() const { return hour == 0 && minute == 0 && second == 0 && microsecond == 0; }
    // "YYYY-MM-DD HH:MM:SS", with ".ffffff" when there are microseconds.
    std::string text() const {
        char buf[40];
        int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
        if (microsecond) std::snprintf(buf + n, sizeof buf - n, ".%06d", microsecond);
        return buf;
    }
    // "YYYY-MM-DD".
    std::string date_text() const {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
        return buf;
    }
};

// A time of day (below 24 hours) or, with `elapsed`, a duration that may
// pass 24 hours.
struct Clock {
    int64_t microseconds = 0;
    bool elapsed = false;
    auto operator<=>(const Clock&) const = default;
    // "HH:MM:SS" ("H:MM:SS" with as many hour digits as needed for a
    // duration), with ".ffffff" when there are microseconds.
    std::string text() const {
        int64_t us = microseconds < 0 ? -microseconds : microseconds;
        int64_t s = us / 1000000, frac = us % 1000000;
        char buf[48];
        int n = std::snprintf(buf, sizeof buf, "%s%02lld:%02lld:%02lld", microseconds < 0 ? "-" : "",
                              static_cast<long long>(s / 3600), static_cast<long long>(s / 60 % 60),
                              static_cast<long long>(s % 60));
        if (frac) std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(frac));
        return buf;
    }
};

class Cell {
public:
    using Storage = std::variant<std::monostate, std::string, int64_t, double, bool, DateTime, Clock>;

    Cell() = default;
    Cell(std::nullptr_t) {}
    Cell(std::string s) : v_(std::move(s)) {}
    Cell(const char* s) : v_(std::string(s)) {}
    Cell(int64_t i) : v_(i) {}
    Cell(int i) : v_(int64_t(i)) {}
    Cell(double d) : v_(d) {}
    Cell(bool b) : v_(b) {}
    Cell(DateTime t) : v_(t) {}
    Cell(Clock c) : v_(c) {}

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    bool is_text() const { return std::holds_alternative<std::string>(v_); }
    bool is_int() const { return std::holds_alternative<int64_t>(v_); }
    bool is_double() const { return std::holds_alternative<double>(v_); }
    bool is_number() const { return is_int() || is_double(); }
    bool is_bool() const { return std::holds_alternative<bool>(v_); }
    bool is_datetime() const { return std::holds_alternative<DateTime>(v_); }
    bool is_clock() const { return std::holds_alternative<Clock>(v_); }

    // The value of one kind; each throws std::bad_variant_access for another kind.
    const std::string& text() const { return std::get<std::string>(v_); }
    int64_t whole() const { return std::get<int64_t>(v_); }
    double decimal() const { return std::get<double>(v_); }
    bool boolean() const { return std::get<bool>(v_); }
    const DateTime& datetime() const { return std::get<DateTime>(v_); }
    const Clock& clock() const { return std::get<Clock>(v_); }
    // A whole or decimal number as a double (0 for any other kind).
    double number() const { return is_int() ? double(whole()) : is_double() ? decimal() : 0.0; }

    // Filled: neither null nor empty text.
    bool filled() const { return !is_null() && !(is_text() && text().empty()); }

    // The value as text, as a person would read it: text unchanged; whole
    // numbers in digits; decimals in their shortest form that reads back the
    // same, with ".0" when integral ("5208.0"); "TRUE" / "FALSE"; date-times
    // as DateTime::text(); clocks as Clock::text(); null as empty text.
    std::string to_text() const {
        switch (v_.index()) {
            case 0: return {};
            case 1: return text();
            case 2: return std::to_string(whole());
            case 3: return number_text(decimal());
            case 4: return boolean() ? "TRUE" : "FALSE";
            case 5: return datetime().text();
            default: return clock().text();
        }
    }

    // The shortest text of a double that reads back the same, with ".0"
    // added to an integral one ("inf", "-inf" and "nan" for the others).
    static std::string number_text(double d) {
        if (std::isnan(d)) return "nan";
        if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, d);
        std::string s(buf, res.ptr);
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return s;
    }

    const Storage& storage() const { return v_; }
    bool operator==(const Cell& o) const { return v_ == o.v_; }

private:
    Storage v_;
};

using CellRow = std::vector<Cell>;

// A range of cells by zero-based row and column, both ends included.
struct CellRange {
    int first_row = 0, first_col = 0, last_row = 0, last_col = 0;
    bool operator==(const CellRange&) const = default;
};

struct Sheet {
    std::string title;
    std::vector<CellRow> rows;
    // From xlsx workbooks only: the formula text of each formula cell
    // ("=A1*2", a shared formula already moved to its own cell), keyed by
    // zero-based (row, column); the cell itself holds the stored result.
    std::map<std::pair<int, int>, std::string> formulas;
    // From xlsx workbooks only: the merged ranges; the value lies in the
    // top-left cell, the others are empty.
    std::vector<CellRange> merged;
};

// Every sheet of a file, in the file's order.
using Sheets = std::vector<Sheet>;

// The count of filled cells of a sheet.
inline size_t filled_cells(const Sheet& sheet) {
    size_t n = 0;
    for (const auto& row : sheet.rows)
        for (const auto& c : row) n += c.filled();
    return n;
}

// The memory a cell takes, its text's own buffer included.
inline size_t cell_bytes(const Cell& cell) {
    size_t n = sizeof(Cell);
    if (cell.is_text() && cell.text().capacity() > std::string().capacity()) n += cell.text().capacity() + 1;
    return n;
}

// The memory a row takes: its cells, the room kept for more and its text.
inline size_t row_bytes(const CellRow& row) {
    size_t n = sizeof(CellRow) + (row.capacity() - row.size()) * sizeof(Cell);
    for (const auto& c : row) n += cell_bytes(c);
    return n;
}

// How much a file read whole may keep: cells (empty ones in rows included,
// and every row counted as one more) and the bytes of its rows, cells and
// text. A few bytes of a file can stand for millions of cells or for one long
// text repeated, so the count alone does not bound the memory.
struct CellLimits {
    size_t cells = 0;
    size_t bytes = 0;
};
inline constexpr CellLimits kWholeRead{20'000'000, size_t(128) << 20};

// What a read has kept so far against its limits.
class CellBudget {
public:
    explicit CellBudget(CellLimits limits) : limits_(limits) {}
    // Counts what is kept now; false once the read is past a limit.
    bool take(size_t cells, size_t bytes) {
        cells_ += cells;
        bytes_ += bytes;
        return cells_ <= limits_.cells && bytes_ <= limits_.bytes;
    }
    bool take(const CellRow& row) { return take(row.size() + 1, row_bytes(row)); }
    // Whether `bytes` more would still fit, counting nothing.
    bool fits(size_t bytes) const { return bytes_ + bytes <= limits_.bytes; }

private:
    CellLimits limits_;
    size_t cells_ = 0, bytes_ = 0;
};

}  // namespace vl::filereader
