// Tally report tables: headings, cell values, and the ledger, item and
// voucher rows of each recognised table.
#include "exchange/tally/report_tables.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string_view>

#include "core/base/text_find.h"
#include "core/base/text_norm.h"
#include "core/money/rounding.h"
#include "exchange/reader/reader.h"
#include "exchange/tally/report_rows.h"
#include "exchange/tally/report_text.h"
#include "exchange/tally/xml/convert.h"

namespace vl::exchange::tally::tables {

using filereader::Cell;
using filereader::CellRow;

namespace {

// Synonyms that match a heading only when equal to it.
const std::set<std::string>& EXACT() {
    // These compare whole words only, since the prefix rule in matches() would otherwise let a
    // general word claim a more particular heading: "item" would take "itemgroup", which is only
    // five characters longer.
    static const std::set<std::string> exact = {"cr",   "dr",   "gst",  "pin",   "ref",   "sac",   "tax",
                                                "city", "date", "item", "name",  "type",  "unit",  "place",
                                                "state", "total", "value", "amount", "balance", "opening"};
    return exact;
}

// The order fields take their columns in: the most specific first.
const std::vector<std::string>& FIELD_ORDER() {
    // A column goes to one field only, so the order settles every heading that several fields
    // could claim. "gst_rate" stands before "rate" because "rateofgst" also begins with "rate";
    // "party" stands before "name" because both list "particulars". A field added here needs its
    // entry in HEADERS(), or synonyms() throws.
    static const std::vector<std::string> order = {
        "vtype", "vno",      "date",  "item",  "qty",   "hsn",       "gst_rate", "gstin", "debit",   "credit",
        "opening", "drcr",   "under", "unit",  "rate",  "discount",  "party",    "name",  "amount",  "value",
        "narration", "state", "address", "city", "pin", "country",   "phone",    "email", "alias"};
    return order;
}

// The index over HEADERS() is built on the first call and not changed afterwards, so the
// references handed out stay valid for the life of the program. An unknown field makes at() throw.
const std::vector<std::string>& synonyms(const std::string& field) {
    static const std::map<std::string, std::vector<std::string>> by_field = [] {
        std::map<std::string, std::vector<std::string>> m;
        for (const auto& [f, s] : HEADERS()) m[f] = s;
        return m;
    }();
    return by_field.at(field);
}

// A synonym also matches as the beginning of a heading with up to ten more characters: "debit"
// matches "debitamountrs" (13 characters, 15 allowed). Synonyms under four characters, and those
// in EXACT(), must equal the heading.
bool matches(const std::string& synonym, const std::string& cell) {
    if (cell == synonym) return true;
    return !EXACT().count(synonym) && synonym.size() >= 4 && cell.compare(0, synonym.size(), synonym) == 0 &&
           cell.size() <= synonym.size() + 10;
}

// The free column whose first matching synonym ranks earliest (leftmost among equals), or -1.
int find_column(const std::vector<std::string>& cells, const std::vector<std::string>& syns,
                const std::set<int>& taken) {
    // Starting from the list's size, which no real rank reaches, lets the first match win. For
    // "opening" with the cells "balance" and "openingbalance", the first column ranks 4 and the
    // second 0, so the second is taken although it stands further right.
    int best = -1;
    size_t best_rank = syns.size();
    for (size_t col = 0; col < cells.size(); ++col) {
        if (taken.count(int(col)) || cells[col].empty()) continue;
        for (size_t rank = 0; rank < syns.size(); ++rank) {
            if (!matches(syns[rank], cells[col])) continue;
            if (rank < best_rank) {
                best_rank = rank;
                best = int(col);
            }
            // Later synonyms of this column can only rank worse, so the search moves on to the
            // next column.
            break;
        }
    }
    return best;
}

bool has(const FieldMap& m, const char* f) { return m.count(f) > 0; }

// Drops the sign: callers take the side of an amount from its column, a Dr/Cr marker or the
// voucher type.
double positive(double v) { return std::fabs(v) == 0.0 ? 0.0 : std::fabs(v); }
// Two places, never negative zero.
double r2(double v) {
    double r = round2(v);
    // A small negative such as -0.001 can round to -0.0, which compares equal to 0.0 and is
    // replaced by the plain zero.
    return r == 0.0 ? 0.0 : r;
}

// A field without a column and a row shorter than its heading both give the shared null cell, so
// callers need no bounds check and read an empty text or a zero amount. Otherwise the reference
// points into `row` and lives only as long as it does.
const Cell& cell_of(const CellRow& row, const FieldMap& map, const char* field) {
    static const Cell none;
    auto it = map.find(field);
    if (it == map.end() || it->second >= int(row.size())) return none;
    return row[size_t(it->second)];
}

std::string text_of(const CellRow& row, const FieldMap& map, const char* field) {
    return cell_text(cell_of(row, map, field));
}

// Whether `text` begins with one of `words` (letters in any case) as a whole word.
template <size_t N>
bool begins_with_word(std::string_view text, const std::string_view (&words)[N]) {
    for (auto w : words)
        if (text::starts_any_case(text, w) && text::word_ends(text, w.size())) return true;
    return false;
}

constexpr std::string_view TOTAL_ROW[] = {"grand total", "total"};
// Ledger lists also pass over rows beginning with "opening" or "closing"; the items table uses the
// shorter list, so an item whose name begins with one of those two words is kept.
constexpr std::string_view TOTAL_OR_BALANCE_ROW[] = {"grand total", "total", "opening", "closing"};

// Compared by range because the bytes of UTF-8 text are negative where char is signed, and passing
// such a value to std::isalpha is undefined.
bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
// An ASCII blank: a space, a tab, a line or page break.
bool c_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The letters ending a quantity, with a dot after them ("10 kg" gives "kg",
// "5 Nos. " gives "Nos."), or empty.
std::string unit_tail(std::string_view qty) {
    size_t end = qty.size();
    while (end > 0 && c_blank(qty[end - 1])) --end;
    const size_t dot = end > 0 && qty[end - 1] == '.' ? 1 : 0;
    size_t begin = end - dot;
    while (begin > 0 && ascii_letter(qty[begin - 1])) --begin;
    // No letters before the end or the dot means no unit: "10" and "10." both give nothing, and so
    // does "5 m2", which ends in a digit.
    if (begin == end - dot) return {};
    return std::string(qty.substr(begin, end - begin));
}

// The unit of an item row: its unit cell, else the letters ending the quantity.
std::string unit_in(const CellRow& row, const FieldMap& map) {
    std::string unit = text_of(row, map, "unit");
    if (!unit.empty()) return unit;
    return unit_tail(text_of(row, map, "qty"));
}

std::string clean_gstin(const std::string& text) { return text::ascii_upper(text::remove_spaces(text)); }

// Used for showing dates and, lowercased, for reading the three-letter month names, so a change
// here alters which dates are accepted.
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// 01-Apr-2024 from 2024-04-01.
std::string shown_date(const std::string& iso) {
    // Anything not of the length of YYYY-MM-DD is shown as it came; substr(5) on a text under five
    // characters would throw.
    if (iso.size() != 10) return iso;
    int m = std::atoi(iso.substr(5, 2).c_str());
    if (m < 1 || m > 12) return iso;
    return iso.substr(8, 2) + "-" + MONTHS[m - 1] + "-" + iso.substr(0, 4);
}

// Checks against the calendar, leap years included: 29 February passes for 2024 and 2000 but not
// for 2023 or 1900. The month is tested before it indexes `days`.
bool real_date(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::string iso(int y, int m, int d) {
    // Room for three ints of any value: 11 characters each, two dashes and the final zero make 36.
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// Days since 30 December 1899 to a civil date.
std::string from_serial(long days) {
    // Days from 1970-01-01, then the civil-from-days algorithm.
    long z = days - 25569 + 719468;
    // Years are counted from 1 March, which puts the leap day last, in eras of 400 years or 146097
    // days. Serial 45383 gives z = 739282, era 5 and day 8797 of that era, hence year 24 of the
    // era and day 31 of that year, which comes out as 2024-04-01.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long y = yoe + era * 400;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0 have lengths that follow a pattern of 153 days in five
    // months. For day 31, mp = 157 / 153 = 1, which is April, and the day is 31 - 31 + 1 = 1.
    const long mp = (5 * doy + 2) / 153;
    const long d = doy - (153 * mp + 2) / 5 + 1;
    const long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the year that began the March before, so the civil year is one
    // higher.
    if (m <= 2) ++y;
    return iso(int(y), int(m), int(d));
}

// The month of an English name: the three-letter abbreviation, or with
// `full` the whole name (any case); 0 for none.
int month_number(const std::string& name, bool full) {
    static const char* const FULL[] = {"january", "february", "march",     "april",   "may",      "june",
                                       "july",    "august",   "september", "october", "november", "december"};
    const std::string l = text::ascii_lower(name);
    for (int i = 0; i < 12; ++i)
        if (full ? l == FULL[i] : l == text::ascii_lower(MONTHS[i])) return i + 1;
    // Zero makes parse_date_text refuse the form, so a run of letters that is no month name never
    // becomes a date.
    return 0;
}

// The pieces of the accepted date forms: a group read as the day, month or
// year, or a character between groups.
enum class DatePiece : char {
    // The groups must keep the lowest values, below the codes of the separator characters, because
    // is_group() tells the two apart by that order. MonthName has to stay the last group.
    Day = 1,
    Month,
    Year,
    ShortYear,
    MonthAbbr,
    MonthName,
    // the characters between groups stand for themselves
    Dash = '-',
    Slash = '/',
    Dot = '.',
    Blank = ' ',
    Comma = ','
};

// Where a piece may end when it starts at s[i], the preferred first (the
// first alternative, the longest run), at most eight.
struct Ends {
    size_t n = 0;
    size_t at[8];
    // There is no bounds check here. The most ends come from a month name, whose lengths 9 down to
    // 3 make seven; a new kind of piece must stay within eight.
    void add(size_t e) { at[n++] = e; }
};

Ends piece_ends(DatePiece p, std::string_view s, size_t i) {
    Ends out;
    // Whether the character k places on exists and lies in lo..hi; past the end of the text it is
    // false, so the cases below need no length checks.
    auto is = [&](size_t k, char lo, char hi) { return i + k < s.size() && s[i + k] >= lo && s[i + k] <= hi; };
    auto exact = [&](char c) {
        if (i < s.size() && s[i] == c) out.add(i + 1);
    };
    auto digits = [&](size_t n) {
        for (size_t k = 0; k < n; ++k)
            if (!is(k, '0', '9')) return;
        out.add(i + n);
    };
    switch (p) {
        case DatePiece::Day:  // 3[01] | [12]\d | 0[1-9] | [1-9] | " "[1-9]
            // The two-digit readings are added before the single digit, so reads() tries "12" as
            // the twelfth before it tries day 1 with a "2" left over.
            if (is(0, '3', '3') && is(1, '0', '1')) out.add(i + 2);
            if (is(0, '1', '2') && is(1, '0', '9')) out.add(i + 2);
            if (is(0, '0', '0') && is(1, '1', '9')) out.add(i + 2);
            if (is(0, '1', '9')) out.add(i + 1);
            if (is(0, ' ', ' ') && is(1, '1', '9')) out.add(i + 2);
            break;
        case DatePiece::Month:  // 1[0-2] | 0[1-9] | [1-9]
            if (is(0, '1', '1') && is(1, '0', '2')) out.add(i + 2);
            if (is(0, '0', '0') && is(1, '1', '9')) out.add(i + 2);
            if (is(0, '1', '9')) out.add(i + 1);
            break;
        case DatePiece::Year:
            digits(4);
            break;
        case DatePiece::ShortYear:
            digits(2);
            break;
        case DatePiece::MonthAbbr:
        case DatePiece::MonthName: {
            // Nine letters is the length of "september", the longest month name.
            const size_t most = p == DatePiece::MonthAbbr ? 3 : 9;
            size_t letters = 0;
            while (letters < most && i + letters < s.size() && ascii_letter(s[i + letters])) ++letters;
            // Every length from the longest down to three is offered, so that reads() can step
            // back. With fewer than three letters the loop adds nothing and the piece fails.
            for (size_t n = letters; n >= 3; --n) out.add(i + n);
            break;
        }
        // The remaining pieces are separators, whose enum value is the very character expected in
        // the text.
        default:
            exact(char(p));
            break;
    }
    return out;
}

bool is_group(DatePiece p) { return p <= DatePiece::MonthName; }

// One accepted date form: its pieces and which of its groups (counted from
// 1) are the day, the month and the year.
struct DateForm {
    std::vector<DatePiece> pieces;
    // Positions count the groups only, not the separators: in "Apr 1, 2024" the month is group 1,
    // the day 2 and the year 3.
    int day, month, year;
    // `month_name` says the month is written in letters, `full_name` that it must be the whole
    // name rather than the abbreviation, and `short_year` that the year has two digits and needs
    // its century added.
    bool month_name, full_name, short_year;
};

// Whether the pieces from `k` on read the whole of s[i...], the groups' texts
// put in `groups` (1-based). Tries the ends of each piece in their order, so
// an ambiguous text ("2024111") reads the first way that fits. The depth is
// the number of pieces, never the length of the text.
bool reads(const std::vector<DatePiece>& pieces, size_t k, std::string_view s, size_t i, int group,
           std::string_view (&groups)[4]) {
    // Text left over after the last piece fails this path, which sends the search back to the next
    // end of an earlier piece.
    if (k == pieces.size()) return i == s.size();
    const Ends ends = piece_ends(pieces[k], s, i);
    const int next = is_group(pieces[k]) ? group + 1 : group;
    for (size_t e = 0; e < ends.n; ++e) {
        // A later try overwrites what a failed one stored, so on success the array holds the
        // groups of the path that fitted. "2024111" gives 2024, "11" and "1", that is 1 November
        // 2024. Slot 0 is never used, and a form may hold at most three groups.
        if (next != group) groups[next] = s.substr(i, ends.at[e] - i);
        if (reads(pieces, k + 1, s, ends.at[e], next, groups)) return true;
    }
    return false;
}

const std::vector<DateForm>& DATE_FORMS() {
    using P = DatePiece;
    // Tried from the top, the day before the month wherever both are digits: "03/04/2024" is 3
    // April. "04/13/2024" fits no form, since no month piece reads 13, and so is no date.
    static const std::vector<DateForm> forms = {
        {{P::Day, P::Dash, P::MonthAbbr, P::Dash, P::Year}, 1, 2, 3, true, false, false},
        {{P::Day, P::Dash, P::MonthAbbr, P::Dash, P::ShortYear}, 1, 2, 3, true, false, true},
        {{P::Day, P::Dash, P::MonthName, P::Dash, P::Year}, 1, 2, 3, true, true, false},
        {{P::Day, P::Slash, P::Month, P::Slash, P::Year}, 1, 2, 3, false, false, false},
        {{P::Day, P::Dash, P::Month, P::Dash, P::Year}, 1, 2, 3, false, false, false},
        {{P::Day, P::Dot, P::Month, P::Dot, P::Year}, 1, 2, 3, false, false, false},
        {{P::Year, P::Dash, P::Month, P::Dash, P::Day}, 3, 2, 1, false, false, false},
        {{P::Day, P::Slash, P::Month, P::Slash, P::ShortYear}, 1, 2, 3, false, false, true},
        {{P::Day, P::Dash, P::Month, P::Dash, P::ShortYear}, 1, 2, 3, false, false, true},
        {{P::Day, P::Blank, P::MonthAbbr, P::Blank, P::Year}, 1, 2, 3, true, false, false},
        {{P::Day, P::Blank, P::MonthName, P::Blank, P::Year}, 1, 2, 3, true, true, false},
        {{P::Year, P::Month, P::Day}, 3, 2, 1, false, false, false},
        {{P::MonthAbbr, P::Blank, P::Day, P::Comma, P::Blank, P::Year}, 2, 1, 3, true, false, false},
    };
    return forms;
}

std::optional<std::string> parse_date_text(const std::string& text) {
    for (const auto& f : DATE_FORMS()) {
        std::string_view groups[4];
        // Fitting a form is not enough: "31/02/2024" has the right shape but fails real_date
        // below, and the search then goes on to the remaining forms.
        if (!reads(f.pieces, 0, text, 0, 0, groups)) continue;
        const int d = std::atoi(std::string(groups[f.day]).c_str());
        const int mon = f.month_name ? month_number(std::string(groups[f.month]), f.full_name)
                                     : std::atoi(std::string(groups[f.month]).c_str());
        int y = std::atoi(std::string(groups[f.year]).c_str());
        // Two-digit years up to 68 fall in the 2000s and the rest in the 1900s: "68" is 2068 and
        // "69" is 1969.
        if (f.short_year) y += y < 69 ? 2000 : 1900;
        if (mon && real_date(y, mon, d)) return iso(y, mon, d);
    }
    return std::nullopt;
}

// Reads the whole text as a number (blanks around allowed), or none.
std::optional<double> whole_number_text(std::string_view text) {
    // The copy gives strtod the terminating zero that a string_view does not promise.
    std::string s(text::trim(text));
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it can't use, so the end must be reached for the whole
    // text to count: "12 kg" is refused here. It also reads "inf" and "nan", which the finite
    // check turns away.
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
    // strtod reads hexadecimal forms, which a report never prints as amounts.
    if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
    return v;
}

// Where a final Dr or Cr (any case, a dot after it allowed) and the blanks
// before it begin in `s`; s.size() when it has none.
size_t side_marker_at(std::string_view s) {
    size_t end = s.size();
    // The form with a dot is tried first. In "1200.00 Dr." the mark starts at 8 and the blank
    // before it at 7, so 7 is returned and the caller keeps "1200.00".
    for (int with_dot = 1; with_dot >= 0; --with_dot) {
        if (with_dot && (end == 0 || s[end - 1] != '.')) continue;
        const size_t stop = end - size_t(with_dot);
        if (stop < 2) continue;
        const std::string mark = text::ascii_lower(s.substr(stop - 2, 2));
        if (mark != "dr" && mark != "cr") continue;
        size_t begin = stop - 2;
        while (begin > 0 && c_blank(s[begin - 1])) --begin;
        return begin;
    }
    return s.size();
}

// The first number in `s`: digits with a '-' before them and a decimal part
// after them when there are.
std::optional<std::string_view> first_number(std::string_view s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i])) continue;
        // A minus counts only when it touches the first digit.
        const size_t begin = i > 0 && s[i - 1] == '-' ? i - 1 : i;
        size_t end = i;
        while (end < s.size() && ascii_digit(s[end])) ++end;
        // The dot belongs to the number only with a digit after it: "5.Nos" gives "5", while "5.25
        // Nos" gives "5.25".
        if (end + 1 < s.size() && s[end] == '.' && ascii_digit(s[end + 1])) {
            end += 2;
            while (end < s.size() && ascii_digit(s[end])) ++end;
        }
        return s.substr(begin, end - begin);
    }
    return std::nullopt;
}

// A day serial as a spreadsheet writes dates: five digits, with ".0..." after
// them allowed.
std::optional<long> day_serial(std::string_view s) {
    if (s.size() < 5) return std::nullopt;
    for (size_t i = 0; i < 5; ++i)
        if (!ascii_digit(s[i])) return std::nullopt;
    const std::string_view rest = s.substr(5);
    // After the five digits only a dot and at least one zero may follow: "45383.0" is a day, but
    // "45383.5", "45383." and a six-digit number are not.
    if (!rest.empty() &&
        (rest.size() < 2 || rest[0] != '.' || rest.find_first_not_of('0', 1) != std::string_view::npos))
        return std::nullopt;
    return std::atol(std::string(s.substr(0, 5)).c_str());
}

// ---------------------------------------------------------------- rows

void master_once(Context& ctx, const std::string& kind, const std::string& name) {
    // The insert is both test and mark: it fails when this kind and name were given before, in
    // whatever letter case. The key uses the full name, while the record's name is cut to 120
    // characters.
    if (name.empty() || !ctx.masters_seen.insert({kind, fold(name)}).second) return;
    MasterRecord r;
    r.kind = kind;
    r.name = cut(name, 120);
    r.label = kind + " " + r.name;
    ctx.sink({std::string(kMasters), std::move(r)});
}

// Only the two-word types are spelled differently in the voucher record; "receipt", "sales" and
// the others pass unchanged.
std::string vtype_code(const std::string& type) {
    if (type == "credit note") return "credit_note";
    if (type == "debit note") return "debit_note";
    return type;
}

}  // namespace

// Sends at most one record for a row: a customer or supplier when the group resolves to debtors or
// creditors, a plain ledger otherwise. Rows without a name and total or balance rows send nothing.
void ledger_row(const std::string& title, const CellRow& row, const FieldMap& m, Context& ctx) {
    std::string name = text_of(row, m, "name");
    if (name.empty()) name = text_of(row, m, "party");
    if (name.empty() || begins_with_word(name, TOTAL_OR_BALANCE_ROW)) return;

    const Cell& opening_cell = cell_of(row, m, "opening");
    double amount = amount_of(opening_cell);
    // The side comes from the Dr/Cr column, else from a marker inside the opening cell, else it is
    // debit.
    int side = side_of(text_of(row, m, "drcr"));
    if (!side) side = side_of(cell_text(opening_cell));
    if (!side) side = 1;
    // Debit balances are positive and credit balances negative. "5,000.00 Cr" gives 5000 with side
    // -1, so -5000. An amount already negative keeps its sign whatever the marker, since
    // multiplying "-5000 Cr" by -1 would turn it into a debit.
    const double opening = r2(amount >= 0 ? amount * side : amount);

    std::string group = text_of(row, m, "under");
    // A list without a group column usually covers one group, so the sheet's title stands in for
    // it. `own` is filled only when the name leads to no known group, and then becomes the
    // ledger's subgroup.
    auto [code, own] = group_code(group.empty() ? title : group);
    if (code == "debtors" || code == "creditors") {
        PartyRecord p;
        p.name = name;
        p.label = name;
        p.address = text_of(row, m, "address");
        p.gstin = clean_gstin(text_of(row, m, "gstin"));
        p.state = text_of(row, m, "state");
        p.country = text_of(row, m, "country");
        if (p.country.empty()) p.country = "India";
        p.city = text_of(row, m, "city");
        p.phone = text_of(row, m, "phone");
        p.email = text_of(row, m, "email");
        p.pin = text_of(row, m, "pin");
        p.opening = opening;
        ctx.sink({std::string(code == "debtors" ? kCustomers : kSuppliers), std::move(p)});
    } else {
        LedgerRecord l;
        l.name = name;
        l.label = name;
        l.group_code = code;
        l.subgroup = own;
        l.opening = opening;
        l.gstin = clean_gstin(text_of(row, m, "gstin"));
        ctx.sink({std::string(kLedgers), std::move(l)});
    }
}

void item_row(const CellRow& row, const FieldMap& m, Context& ctx) {
    const std::string name = text_of(row, m, "item");
    if (name.empty() || begins_with_word(name, TOTAL_ROW)) return;
    const double qty = positive(amount_of(cell_of(row, m, "qty")));
    const double rate = positive(amount_of(cell_of(row, m, "rate")));
    const double value = positive(amount_of(cell_of(row, m, "value")));
    const std::string unit = unit_in(row, m);
    const std::string group = text_of(row, m, "under");
    // The unit and the stock group go to the sink before the item that names them; master_once
    // drops empty and repeated ones.
    master_once(ctx, "unit", unit);
    master_once(ctx, "stockgroup", group);

    ItemRecord it;
    it.name = cut(name, 200);
    it.label = it.name;
    it.alias = cut(text_of(row, m, "alias"), 120);
    it.hsn = text_of(row, m, "hsn");
    it.unit = unit;
    it.gst_rate = gst_value(text_of(row, m, "gst_rate"));
    it.opening_stock = qty;
    // A value in the file wins over one worked out: only without it does 12 at a rate of 2.5
    // become 30.
    it.opening_value = value != 0 ? value : r2(rate * qty);
    // Without a rate the price is worked back from the value, 500 for 8 giving 62.5. The quantity
    // is tested first so that nothing is divided by zero; with neither rate nor quantity the price
    // is 0.
    it.purchase_price = rate != 0 ? rate : qty != 0 ? value / qty : 0.0;
    it.selling_price = 0.0;
    it.category = group;
    ctx.sink({std::string(kItems), std::move(it)});
}

namespace {

// Builds one bill from all rows of a sales or purchase voucher that names an item. The party,
// GSTIN, state and notes each come from the first row that has them, which need not be the same
// row, and each row with an item becomes a line.
void bill_of(const Group& g, const std::string& type, const std::string& label, const FieldMap& m, Context& ctx) {
    BillRecord b;
    b.label = label;
    b.number = g.number;
    b.voucher_number = g.number;
    b.date = g.date;
    for (const CellRow* row : g.rows) {
        std::string party = text_of(*row, m, "party");
        if (party.empty()) party = text_of(*row, m, "name");
        if (!party.empty()) {
            b.party = party;
            break;
        }
    }
    double total = 0;
    for (const CellRow* row : g.rows) {
        if (b.party_gstin.empty()) b.party_gstin = clean_gstin(text_of(*row, m, "gstin"));
        if (b.party_state.empty()) b.party_state = text_of(*row, m, "state");
        if (b.notes.empty()) b.notes = cut(text_of(*row, m, "narration"), 500);
        const std::string item = text_of(*row, m, "item");
        // A row without an item has already given its GSTIN, state and narration above, but makes
        // no line and adds nothing to the total.
        if (item.empty()) continue;
        BillLine line;
        line.name = item;
        double qty = positive(amount_of(cell_of(*row, m, "qty")));
        // A missing quantity counts as one, which makes the rate equal the amount and keeps the
        // division below from dividing by zero.
        if (qty == 0) qty = 1.0;
        double amount = 0;
        // The first of these columns with an amount other than zero is used, so a register that
        // prints its item amounts under debit or credit still gives a line amount.
        for (const char* f : {"amount", "value", "debit", "credit"}) {
            amount = positive(amount_of(cell_of(*row, m, f)));
            if (amount != 0) break;
        }
        double rate = positive(amount_of(cell_of(*row, m, "rate")));
        // The rate has to be settled before the amount, as each fills in for the other. An amount
        // of 1000 for 3 gives the rate 333.3333; a rate of 50 for 4 without an amount gives 200.
        // When both are missing, both stay 0.
        if (rate == 0) rate = amount != 0 ? rounding::binary_to(amount / qty, 4) : 0.0;
        if (amount == 0) amount = r2(rate * qty);
        line.quantity = qty;
        line.rate = rate;
        line.unit = unit_in(*row, m);
        line.hsn = text_of(*row, m, "hsn");
        line.discount_percent = positive(amount_of(cell_of(*row, m, "discount")));
        line.gst_rate = gst_value(text_of(*row, m, "gst_rate"));
        line.taxable = r2(amount);
        line.stock = true;
        // The rounded line amounts are summed, so the total agrees with the lines as they are
        // stored.
        total += *line.taxable;
        b.items.push_back(std::move(line));
    }
    b.total = r2(total);
    b.round_off = 0.0;
    // The rows supply tax rates but no tax amounts, so the total above is the taxable sum alone.
    b.taxes_given = false;
    ctx.sink({std::string(type == "sales" ? kSales : kPurchases), std::move(b)});
}

// Builds one voucher of ledger lines, debits positive and credits negative. Each voucher ends
// either as a voucher record, with a counter line added if it does not balance, or as an error
// sentence.
void entries_of(const Group& g, const std::string& type, const std::string& label, const FieldMap& m, Context& ctx) {
    VoucherRecord v;
    v.label = label;
    v.vtype = vtype_code(type);
    v.number = g.number;
    v.date = g.date;
    for (const CellRow* row : g.rows) {
        if (v.narration.empty()) v.narration = cut(text_of(*row, m, "narration"), 1000);
        std::string ledger = text_of(*row, m, "party");
        if (ledger.empty()) ledger = text_of(*row, m, "name");
        double debit = positive(amount_of(cell_of(*row, m, "debit")));
        double credit = positive(amount_of(cell_of(*row, m, "credit")));
        const Cell& amount_cell = cell_of(*row, m, "amount");
        const double amount = positive(amount_of(amount_cell));
        // The single amount column counts only when neither debit nor credit has a figure. Its
        // side comes from the Dr/Cr column, then from a marker in the cell, then from the voucher
        // type: a payment debits the party, a receipt credits it.
        if (debit == 0 && credit == 0 && amount != 0) {
            int side = side_of(text_of(*row, m, "drcr"));
            if (!side) side = side_of(cell_text(amount_cell));
            if (!side) side = (type == "sales" || type == "debit note" || type == "payment") ? 1 : -1;
            (side > 0 ? debit : credit) = amount;
        }
        if (ledger.empty() || (debit == 0 && credit == 0)) continue;
        VoucherEntry e;
        e.ledger = ledger;
        // A row with figures on both sides gives their difference: 100 debit and 30 credit make
        // 70.
        e.amount = r2(debit - credit);
        v.entries.push_back(std::move(e));
    }
    if (v.entries.empty()) {
        ctx.sink({std::string(kErrors), label + ": no amounts"});
        return;
    }
    double sum = 0;
    for (const auto& e : v.entries) sum += e.amount;
    // Adding binary fractions leaves tiny remainders, which rounding removes before the sum is
    // compared with one hundredth.
    sum = r2(sum);
    if (std::fabs(sum) >= 0.01) {
        // A Day Book prints one party line with one amount: the other side
        // is the register's own ledger, or cash, which the person checks.
        const std::string counter = type == "sales" ? "Sales" : type == "purchase" ? "Purchase" : "Cash";
        VoucherEntry e;
        e.ledger = counter;
        // The counter line takes exactly the missing side: a sales row debiting its party 1180
        // gets "Sales" with -1180, and the voucher then sums to zero.
        e.amount = r2(-sum);
        v.entries.push_back(std::move(e));
        // For sales and purchases the counter ledger follows from the type. For the others "Cash"
        // is an assumption, so a sentence goes out as well; the voucher itself is still sent
        // below.
        if (type != "sales" && type != "purchase")
            ctx.sink({std::string(kSkipped), label + ": only one side of the entry is in the file; the other side was "
                                                     "put on the ledger \"" +
                                                 counter + "\" (check it)"});
    } else if (v.entries.size() < 2) {
        // Reached when a lone line nets to nothing, such as a row with 100 in both debit and
        // credit.
        ctx.sink({std::string(kErrors), label + ": fewer than two ledger lines"});
        return;
    }
    ctx.sink({std::string(kVouchers), std::move(v)});
}

}  // namespace

// Looks at one row alone and keeps no state; following the voucher above is left to the caller.
RowPlace place_row(const CellRow& row, const FieldMap& m) {
    if (std::none_of(row.begin(), row.end(), [](const Cell& c) { return !cell_text(c).empty(); }))
        return {RowPlace::Blank};
    std::optional<std::string> date = date_of(cell_of(row, m, "date"));
    std::string type_text = text_of(row, m, "vtype");
    std::string number = text_of(row, m, "vno");
    // A date cell that can't be read counts as no date. With a type or number beside it the row
    // belongs to no voucher, and the rows continuing it must not be added to the voucher above.
    if (!date) return {type_text.empty() && number.empty() ? RowPlace::Continues : RowPlace::Breaks};
    return {RowPlace::Opens, std::move(*date), std::move(type_text), std::move(number)};
}

void voucher_of(const Group& g, const std::string& default_type, const FieldMap& m, Context& ctx) {
    // The voucher's own type text decides first; the type taken from the sheet's title serves only
    // when that text gives none.
    std::string type = vtype_of(g.type_text);
    if (type.empty()) type = default_type;
    std::string head = !g.type_text.empty() ? g.type_text : !type.empty() ? type : "Voucher";
    // Trimmed because a voucher without a number would leave a blank at the end of the label used
    // in the sentences.
    const std::string label = std::string(text::trim(head + " " + g.number));
    if (type.empty()) {
        ctx.sink({std::string(kSkipped),
                  label + " (" + shown_date(g.date) + "): the voucher type is not given, so it was not imported"});
        return;
    }
    // One row naming an item is enough to make a sales or purchase voucher a bill. Without any, as
    // in a register that prints only parties and amounts, it is read as ledger lines.
    const bool names_item =
        std::any_of(g.rows.begin(), g.rows.end(), [&](const CellRow* r) { return !text_of(*r, m, "item").empty(); });
    if ((type == "sales" || type == "purchase") && has(m, "item") && names_item)
        bill_of(g, type, label, m, ctx);
    else
        entries_of(g, type, label, m, ctx);
}

namespace {

void voucher_rows(const std::string& title, const std::vector<CellRow>& rows, const Table& t, Context& ctx) {
    const FieldMap& m = t.fields;
    // Groups stay in the order their vouchers first appear, and `index` finds them again by
    // position, because a pointer into the vector would dangle once it grows. Each group points at
    // the rows themselves, so `rows` must not change until the last voucher is made.
    std::vector<Group> groups;
    std::map<std::tuple<std::string, std::string, std::string>, size_t> index;
    constexpr size_t none = size_t(-1);
    size_t last = none;  // the group of the voucher row above
    for (size_t i = size_t(t.heading_row) + 1; i < rows.size(); ++i) {
        const CellRow& row = rows[i];
        RowPlace place = place_row(row, m);
        if (place.kind == RowPlace::Blank) continue;
        if (place.kind != RowPlace::Opens) {
            // A continuing row with no voucher above it is dropped. After a breaking row `last` is
            // cleared, so the rows under that one are dropped too, until a dated row comes.
            if (place.kind == RowPlace::Continues && last != none)
                groups[last].rows.push_back(&row);
            else
                last = none;
            continue;
        }
        // The key holds copies, which matters because the texts of `place` are moved into the new
        // group below.
        auto key = std::make_tuple(place.date, place.type_text, place.number);
        auto it = index.find(key);
        if (it == index.end()) {
            it = index.emplace(key, groups.size()).first;
            groups.push_back(Group{std::move(place.date), std::move(place.type_text), std::move(place.number), {}});
        }
        groups[it->second].rows.push_back(&row);
        // Also set when the voucher was seen before, so rows continuing a repeated heading line
        // join the earlier group.
        last = it->second;
    }
    const std::string default_type = vtype_of(title);
    // Records are made only after every row has been placed, since the rows of one voucher may lie
    // apart in the table.
    for (const Group& g : groups) voucher_of(g, default_type, m, ctx);
}

}  // namespace

// ---------------------------------------------------------------- headings

const std::vector<std::pair<std::string, std::vector<std::string>>>& HEADERS() {
    // Synonyms are written as norm_name leaves a heading, and within a field the earlier one wins
    // when several columns match. The order of the fields does not matter here, as header_map
    // follows FIELD_ORDER(), but a field missing from that list is never looked for.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> headers = {
        {"name", {"name", "ledgername", "nameofledger", "ledger", "accountname", "particulars", "partyname"}},
        {"under", {"under", "group", "parent", "groupname", "ledgergroup", "primarygroup", "underthegroup"}},
        {"opening", {"openingbalance", "opening", "openingbal", "openingamount", "balance"}},
        {"drcr", {"drcr", "crdr", "dr/cr", "balancetype", "type"}},
        {"gstin", {"gstin", "gstinuin", "gstno", "gstnumber", "partygstin", "gstregistrationnumber", "gstinno"}},
        {"state", {"state", "statename", "placeofsupply", "partystate"}},
        {"address", {"address", "mailingaddress", "address1", "fulladdress"}},
        {"city", {"city", "town", "place"}},
        {"pin", {"pincode", "pin", "zip", "postalcode"}},
        {"country", {"country", "countryname"}},
        {"phone", {"phone", "mobile", "phoneno", "mobileno", "contactno", "telephone"}},
        {"email", {"email", "emailid", "mail"}},
        {"item",
         {"nameofitem", "stockitem", "itemname", "stockitemname", "item", "nameofstockitem", "productname", "product"}},
        {"unit", {"units", "unit", "baseunits", "uom", "unitofmeasure"}},
        {"hsn", {"hsn", "hsnsac", "hsncode", "hsnsaccode", "sac"}},
        {"gst_rate", {"rateofgst", "gstrate", "gst", "taxrate", "igstrate", "gstpercent", "tax", "rateofigst"}},
        {"qty", {"quantity", "qty", "billedqty", "actualqty", "openingquantity", "openingqty", "billedquantity"}},
        {"rate", {"rate", "openingrate", "price", "ratepercent", "unitrate"}},
        {"value", {"value", "openingvalue", "amount", "grossamount", "taxablevalue", "taxableamount"}},
        {"date", {"date", "voucherdate", "vchdate", "billdate", "invoicedate", "dated"}},
        {"vtype", {"vouchertype", "vchtype", "vchtypename", "typeofvoucher", "vouchertypename", "transactiontype"}},
        {"vno",
         {"voucherno", "vchno", "vouchernumber", "vchnumber", "invoiceno", "billno", "voucherref", "ref", "refno",
          "referenceno", "invoicenumber"}},
        {"party",
         {"particulars", "partyname", "party", "partyledger", "partyledgername", "buyername", "suppliername",
          "customername", "accountname", "ledgername", "ledger"}},
        {"debit", {"debitamount", "debit", "dramount", "debitinr", "dr", "debits"}},
        {"credit", {"creditamount", "credit", "cramount", "creditinr", "cr", "credits"}},
        {"amount", {"amount", "grossamount", "value", "grosstotal", "total", "invoiceamount", "billamount"}},
        {"narration", {"narration", "remarks", "description", "notes"}},
        {"discount", {"discount", "disc", "discountpercent", "disc%"}},
        {"alias", {"alias"}},
    };
    return headers;
}

FieldMap header_map(const CellRow& row) {
    std::vector<std::string> cells;
    cells.reserve(row.size());
    for (const Cell& c : row) cells.push_back(norm_name(cell_text(c)));
    FieldMap map;
    std::set<int> taken;
    for (const std::string& field : FIELD_ORDER()) {
        const int col = find_column(cells, synonyms(field), taken);
        // Fields without a column stay out of the map; has() and cell_of() take their absence to
        // mean the report lacks them.
        if (col < 0) continue;
        map[field] = col;
        taken.insert(col);
    }
    return map;
}

// The date separates the kinds: a voucher table needs one, while item and ledger tables must have
// none. Items are tested before ledgers, so a list with both an item and a ledger name column is
// read as items. An empty result means the row is no heading.
std::string classify(const FieldMap& m) {
    if (has(m, "date") && (has(m, "vtype") || has(m, "vno")) && (has(m, "party") || has(m, "name") || has(m, "item")))
        return "vouchers";
    if (has(m, "item") && (has(m, "unit") || has(m, "qty") || has(m, "hsn") || has(m, "gst_rate")) && !has(m, "date"))
        return "items";
    if ((has(m, "name") || has(m, "party")) && (has(m, "under") || has(m, "opening") || has(m, "gstin")) &&
        !has(m, "date"))
        return "ledgers";
    return {};
}

std::optional<Table> find_table(const std::vector<CellRow>& rows, int limit) {
    // Only the first `limit` rows are looked at, and the first one that classifies is the heading.
    for (size_t i = 0; i < rows.size() && i < size_t(limit); ++i) {
        const auto& row = rows[i];
        // Company names, report titles and periods usually stand alone on their line, so a row
        // with fewer than two filled cells is no candidate.
        if (std::count_if(row.begin(), row.end(), [](const Cell& c) { return !cell_text(c).empty(); }) < 2) continue;
        FieldMap map = header_map(row);
        std::string kind = classify(map);
        if (!kind.empty()) return Table{int(i), std::move(map), std::move(kind)};
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- values

std::string cell_text(const Cell& cell) {
    if (cell.is_null()) return {};
    if (cell.is_double()) {
        const double d = cell.decimal();
        // Whole numbers lose their decimal part, so a date serial stored as 45383.0 reads "45383"
        // and a voucher number 12.0 reads "12". Below 1e15 a double holds every whole number
        // exactly, and the text fits the buffer.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.0f", d);
            return buf;
        }
    }
    return text::collapse_spaces(cell.to_text());
}

// Never fails: a null cell, a number that is not finite and a text without digits all give 0,
// which the row readers treat as no amount. Use side_of() for the Dr or Cr, which is dropped here.
double amount_of(const Cell& cell) {
    if (cell.is_null()) return 0.0;
    if (cell.is_number()) return std::isfinite(cell.number()) ? cell.number() : 0.0;
    std::string s = cell.is_text() ? cell.text() : cell.to_text();
    std::string out;
    // Takes out digit grouping and currency signs wherever they stand, so "Rs. 1,25,000.50 Dr"
    // becomes " 125000.50 Dr" before the trim.
    for (size_t i = 0; i < s.size();) {
        if (s[i] == ',') {
            ++i;
        } else if (s.compare(i, 3, "\xE2\x82\xB9") == 0) {  // the rupee sign
            i += 3;
        } else if (s.compare(i, 3, "Rs.") == 0) {
            i += 3;
        } else {
            out += s[i++];
        }
    }
    out = std::string(text::trim(out));
    // With no marker the position is the text's own length, and erasing from there removes
    // nothing.
    out.erase(side_marker_at(out));
    if (auto v = whole_number_text(out)) return *v;
    // Text around a number is tolerated, so the quantity "10 kg" gives 10.
    if (auto first = first_number(out)) return std::strtod(std::string(*first).c_str(), nullptr);
    return 0.0;
}

// Gives 1 for debit, -1 for credit and 0 when neither is named, which callers use to try their
// next source. A text naming both counts as debit.
int side_of(std::string_view text) {
    const std::string l = text::ascii_lower(text);
    if (text::has_word(l, {"dr", "debit"})) return 1;
    if (text::has_word(l, {"cr", "credit"})) return -1;
    return 0;
}

std::optional<std::string> date_of(const Cell& cell) {
    if (cell.is_datetime()) {
        const auto& t = cell.datetime();
        if (!real_date(t.year, t.month, t.day)) return std::nullopt;
        return iso(t.year, t.month, t.day);
    }
    const std::string s = cell_text(cell);
    if (s.empty()) return std::nullopt;
    // Tried before the written forms, because a date cell stored as a plain number arrives here as
    // five digits.
    if (auto days = day_serial(s)) return from_serial(*days);
    // The longest accepted form, as in "30 September 2024", has 17 characters, so the cut at 20
    // takes nothing a form could use.
    return parse_date_text(std::string(text::trim(text::cut_chars(s, 20))));
}

std::optional<double> gst_value(std::string_view text) {
    std::string s;
    for (char c : text)
        if (c != '%') s += c;
    auto v = whole_number_text(s);
    // A rate of 0 is treated like a missing one, so "0%" and an empty cell give the same result;
    // "18%" goes on to snap_rate as 18.
    if (!v || *v == 0) return std::nullopt;
    return snap_rate(*v);
}

std::pair<std::string, std::string> group_code(std::string_view name) {
    // The full name is looked up among Tally's groups first; only then do the words below decide,
    // so "North Zone Debtors" still becomes debtors.
    const std::string f = fold(text::trim(name));
    if (auto it = TALLY_GROUPS().find(f); it != TALLY_GROUPS().end()) return {it->second, ""};
    static const std::pair<const char*, const char*> words[] = {{"debtor", "debtors"}, {"creditor", "creditors"},
                                                                 {"bank", "bank"},     {"cash", "cash"},
                                                                 {"sales", "sales"},   {"purchase", "purchases"}};
    for (const auto& [word, code] : words)
        if (f.find(word) != std::string::npos) return {code, ""};
    // An unknown group lands in suspense, with its own name returned so that the ledger keeps it
    // as a subgroup.
    return {"suspense", std::string(text::trim(name))};
}

std::string vtype_of(std::string_view text) {
    const std::string f = fold(text);
    // The notes are tested before purchase and sale, so "Sales Credit Note" is a credit note and
    // not a sale. Orders give no type from the two tests below.
    for (const char* t : {"credit note", "debit note", "receipt", "payment", "contra", "journal"})
        if (f.find(t) != std::string::npos) return t;
    if (f.find("purchase") != std::string::npos && f.find("order") == std::string::npos) return "purchase";
    if (f.find("sale") != std::string::npos && f.find("order") == std::string::npos) return "sales";
    return {};
}

// ---------------------------------------------------------------- files

void iter_read(std::string_view filename, std::string_view data, const std::string& password, std::string_view kind,
               const RecordSink& sink) {
    // The kind is detected from the name and content only when the caller gives none.
    const std::string k = kind.empty() ? filereader::sniff(filename, data) : std::string(kind);
    // A text report is offered to the reader that works in passes; when that returns false, the
    // file is read as whole sheets like the other kinds.
    if (k == "text" && !data.empty() && read_text_report(data, sink)) return;
    const filereader::Sheets sheets = sheets_of(filename, data, k, password);
    struct Found {
        // Points into `sheets`, which is not changed after this and outlives every use.
        const filereader::Sheet* sheet;
        Table table;
    };
    std::vector<Found> found;
    for (const auto& sheet : sheets)
        if (auto t = find_table(sheet.rows)) found.push_back({&sheet, std::move(*t)});
    if (found.empty()) throw filereader::ReadProblem(NO_TABLE);

    // Parties and items first, so every voucher finds what it names.
    Context ctx{sink, {}};
    // One context serves all three passes, so a unit or stock group met on several sheets is sent
    // once. Within a pass the sheets keep their order in the file.
    for (const char* kind_wanted : {"ledgers", "items", "vouchers"}) {
        for (const auto& f : found) {
            if (f.table.kind != kind_wanted) continue;
            const auto& rows = f.sheet->rows;
            if (f.table.kind == "vouchers") {
                voucher_rows(f.sheet->title, rows, f.table, ctx);
                continue;
            }
            for (size_t i = size_t(f.table.heading_row) + 1; i < rows.size(); ++i)
                if (f.table.kind == "ledgers")
                    ledger_row(f.sheet->title, rows[i], f.table.fields, ctx);
                else
                    item_row(rows[i], f.table.fields, ctx);
        }
    }
}

}  // namespace vl::exchange::tally::tables
