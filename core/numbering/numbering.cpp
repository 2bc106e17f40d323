// Tables read: bill_sequences; the documents of a series only through the NumberScope its
// caller hands over. Tables written: bill_sequences.
#include "core/numbering/numbering.h"

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "core/db/db.h"
#include "core/base/text_norm.h"

namespace vl::bill_numbers {

namespace {

bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string two_digits(int v) {
    // The second modulo brings a negative year into 0 to 99 as well: -1 gives 99, so both
    // characters are digits.
    v = ((v % 100) + 100) % 100;
    return std::string{char('0' + v / 10), char('0' + v % 10)};
}

// The highest counter of this short name and year among the numbers the
// series itself gave.
int64_t highest_used(Db& db, const NumberScope& scope, int64_t company_id, std::string_view series,
                     const std::string& short_nm, const std::string& fy) {
    // Stays 0 when no number fits this short name and year, which makes the first automatic number
    // 1.
    int64_t highest = 0;
    scope.each_number(db, company_id, series, [&](const std::string& n) {
        if (auto c = parse(n, short_nm, fy)) highest = std::max(highest, *c);
    });
    return highest;
}

std::optional<int64_t> stored_counter(Db& db, int64_t company_id, std::string_view series, const std::string& fy) {
    auto v = db.scalar(
        "SELECT next_value FROM bill_sequences WHERE company_id = ? AND series = ? AND financial_year = ?",
        {company_id, std::string(series), fy});
    // Null is read as "no counter yet" and sends next_counter to highest_used.
    if (v.is_null()) return std::nullopt;
    return v.as_int();
}

// Overwrites whatever is stored without comparing, so the counter can also move backwards; callers
// decide whether a move is wanted.
void store_counter(Db& db, int64_t company_id, std::string_view series, const std::string& fy, int64_t value) {
    db.execute(
        "INSERT INTO bill_sequences (company_id, series, financial_year, next_value) VALUES (?, ?, ?, ?) "
        "ON CONFLICT(company_id, series, financial_year) DO UPDATE SET next_value = excluded.next_value",
        {company_id, std::string(series), fy, value});
}

int64_t next_counter(Db& db, const NumberScope& scope, int64_t company_id, std::string_view series,
                     const std::string& short_nm, const std::string& fy) {
    // Only the first number of a series in a year has no stored counter; it
    // starts past the highest one the series already gave.
    auto stored = stored_counter(db, company_id, series, fy);
    // Either source is only a starting point, because a typed number or a counter set by hand may
    // point at a number in use. With 128 stored and 128 and 129 taken, the loop below ends at 130.
    // It excludes no document, so one being edited blocks its own number too.
    int64_t value = stored ? *stored : highest_used(db, scope, company_id, series, short_nm, fy) + 1;
    while (scope.key_taken(db, company_id, normalise(format_number(short_nm, value, fy)), std::nullopt)) ++value;
    // Nothing is written here, so next_value and suggest leave the counter where it was; only
    // allocate stores the step.
    return value;
}

}  // namespace

// Several callers drop the result and call this just to refuse an unknown name before the database
// is touched.
const Series& series_of(std::string_view series) {
    for (const auto& s : SERIES)
        if (s.name == series) return s;
    throw std::invalid_argument("unknown number series: " + std::string(series));
}

bool short_name_ok(std::string_view s) {
    if (s.empty() || s.size() > 20) return false;
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '-'; });
}

bool number_ok(std::string_view s) {
    if (s.empty() || s.size() > 80) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return ascii_letter(c) || ascii_digit(c) || c == '_' || c == '/' || c == '.' || c == '-';
    });
}

bool number_names_a_file(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return ascii_letter(c) || ascii_digit(c); });
}

std::string financial_year(Day day) {
    int y = int(day.year());
    // January to March belong to the year that began the previous April: 31 March 2027 gives start
    // 2026, 1 April 2027 gives 2027.
    int start = unsigned(day.month()) >= 4 ? y : y - 1;
    return two_digits(start) + "-" + two_digits(start + 1);
}

std::optional<Day> parse_day(std::string_view s) {
    // The length comes first, so each fixed position used below exists.
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    // Digits are checked before std::stoi, which would otherwise accept a sign or leading spaces
    // and throw on letters.
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!ascii_digit(s[i])) return std::nullopt;
    int y = std::stoi(std::string(s.substr(0, 4)));
    unsigned m = unsigned(std::stoi(std::string(s.substr(5, 2))));
    unsigned d = unsigned(std::stoi(std::string(s.substr(8, 2))));
    Day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    // ok() refuses days the calendar lacks, such as 2026-02-30; year 0 passes it and needs its own
    // test.
    if (!day.ok() || y < 1) return std::nullopt;
    return day;
}

std::string financial_year(std::string_view iso_day) {
    auto d = parse_day(iso_day);
    if (!d) throw std::invalid_argument("not a date: " + std::string(iso_day));
    return financial_year(*d);
}

Day today() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
    return Day{std::chrono::year(tm.tm_year + 1900), std::chrono::month(unsigned(tm.tm_mon + 1)),
               std::chrono::day(unsigned(tm.tm_mday))};
}

std::string short_name(const Row& company, std::string_view series) {
    const auto& col = series_of(series).short_name_column;
    if (!company.has(col)) return "";
    const Value& v = company[col];
    if (v.is_null()) return "";
    return std::string(text::trim(v.as_text()));
}

std::string format_number(std::string_view short_nm, int64_t value, std::string_view fy) {
    std::string out;
    // The slash goes in only with a short name; a leading one would make an empty first part that
    // normalise keeps, and the keys would no longer match.
    if (!short_nm.empty()) {
        out += short_nm;
        out += '/';
    }
    out += std::to_string(value);
    out += '/';
    out += fy;
    return out;
}

std::string normalise(std::string_view number) {
    std::string_view t = text::trim(number);
    std::string out;
    size_t start = 0;
    while (true) {
        size_t slash = t.find('/', start);
        std::string_view part = text::trim(t.substr(start, slash == std::string_view::npos ? t.npos : slash - start));
        std::string p = text::lower(part);
        // Only parts made wholly of digits lose their zeros: in "EXP/0128/26-27" the counter
        // becomes "128", while "26-27" has a hyphen and stays as it is.
        if (!p.empty() && std::all_of(p.begin(), p.end(), ascii_digit)) {
            size_t nz = p.find_first_not_of('0');
            p = nz == std::string::npos ? "0" : p.substr(nz);
        }
        out += p;
        // Leaving before the slash is added means the last part gets none. Empty parts between
        // slashes are kept, and a blank number gives an empty key.
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

std::optional<int64_t> parse(std::string_view number, std::string_view short_nm, std::string_view fy) {
    std::string_view t = text::trim(number);
    // The slash is part of the prefix, so the short name "EXP" does not match "EXPORT/5/26-27".
    std::string prefix = short_nm.empty() ? "" : std::string(short_nm) + "/";
    if (t.size() < prefix.size() || !text::iequal_fold(t.substr(0, prefix.size()), prefix)) return std::nullopt;
    t.remove_prefix(prefix.size());
    size_t n = 0;
    while (n < t.size() && ascii_digit(t[n])) ++n;
    // At most nine digits keeps std::stoll within range. A slash must follow them, so the year can
    // be compared from n + 1.
    if (n < 1 || n > 9 || n >= t.size() || t[n] != '/') return std::nullopt;
    if (!text::iequal_fold(t.substr(n + 1), fy)) return std::nullopt;
    return std::stoll(std::string(t.substr(0, n)));
}

bool number_exists(Db& db, const NumberScope& scope, int64_t company_id, std::string_view series,
                   std::string_view number, std::optional<int64_t> exclude_id) {
    series_of(series);
    std::string key = normalise(number);
    // A blank number is never taken (blank stored numbers are not numbers).
    if (key.empty()) return false;
    return scope.key_taken(db, company_id, key, exclude_id);
}

int64_t next_value(Db& db, const NumberScope& scope, const Row& company, std::string_view series, Day day) {
    series_of(series);
    return next_counter(db, scope, company.i("id"), series, short_name(company, series), financial_year(day));
}

std::string suggest(Db& db, const NumberScope& scope, const Row& company, std::string_view series, Day day) {
    // The year and short name are worked out once and used for both the search and the text, so
    // the number returned is the one that was checked.
    std::string fy = financial_year(day);
    std::string sn = short_name(company, series);
    return format_number(sn, next_counter(db, scope, company.i("id"), series, sn, fy), fy);
}

std::string allocate(Db& db, const NumberScope& scope, const Row& company, std::string_view series, Day day,
                     std::string_view requested, std::optional<int64_t> exclude_id) {
    series_of(series);
    // The number and its document are saved together or not at all: only the
    // caller's Transaction can commit both.
    if (!db.in_transaction())
        throw std::logic_error(
            "bill_numbers::allocate needs the caller's vl::Transaction (Immediate, opened before "
            "the save's first read).");
    // Reading the counter and writing it must not interleave with another
    // save: this asks for the write lock, which an immediate caller already
    // holds (see the nesting rule at vl::Transaction).
    Transaction tx(db, Transaction::Immediate);
    int64_t company_id = company.i("id");
    std::string fy = financial_year(day);
    std::string sn = short_name(company, series);
    std::string typed(text::trim(requested));
    // Worked out even when a number was typed: it decides whether the typed one is the automatic
    // one, is offered in the "already exists" sentence, and is the mark the counter is compared
    // with at the end.
    int64_t automatic = next_counter(db, scope, company_id, series, sn, fy);
    std::string auto_number = format_number(sn, automatic, fy);
    // Compared in normal form, so with "EXP/128/26-27" next, a typed "exp/0128/26-27" takes this
    // path and is stored in the automatic spelling.
    if (typed.empty() || normalise(typed) == normalise(auto_number)) {
        store_counter(db, company_id, series, fy, automatic + 1);
        tx.commit();
        return auto_number;
    }
    if (!number_ok(typed))
        throw BillNumberError("A bill number may use only letters, numbers and / - _ . (up to 80 characters).");
    if (!number_names_a_file(typed)) throw BillNumberError(kNumberNamesNoFile);
    // exclude_id lets an edited document keep its own number, which would otherwise be found as
    // taken.
    if (number_exists(db, scope, company_id, series, typed, exclude_id))
        throw BillNumberError("Bill number " + text::clip(typed) + " already exists. The next free number is " +
                              auto_number + ".");
    // The counter only moves forward here. With 128 next, typing 140 stores 141, while typing a
    // free 100, or a number of another year or short name, leaves the counter alone.
    if (auto c = parse(typed, sn, fy); c && *c >= automatic) store_counter(db, company_id, series, fy, *c + 1);
    tx.commit();
    return typed;
}

void set_next(Db& db, const Row& company, std::string_view series, int64_t value, std::optional<Day> day) {
    series_of(series);
    // MAX_NEXT has eight digits, within the nine that parse accepts, so numbers counted from here
    // can still be read back.
    if (value < 1 || value > MAX_NEXT) throw BillNumberError("The next number must be between 1 and 99,999,999.");
    // Taken numbers are not looked at: a value set below them is accepted, and next_counter steps
    // past those in use when the next number is asked for.
    store_counter(db, company.i("id"), series, financial_year(day ? *day : today()), value);
}

}  // namespace vl::bill_numbers
