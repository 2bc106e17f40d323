// Statement lines from text: a PDF's text, or the lines text recognition read
// from a scan, with the repair of dates the recogniser misread and the
// balance arithmetic that proves or doubts each line.
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "accounting/bank/reading/phrase.h"
#include "accounting/bank/reading/statement.h"
#include "accounting/bank/reading/text_scan.h"
#include "core/base/text_norm.h"

namespace vl::accounting::bank {

using filereader::Cell;

namespace {

// Holds what the first pass of text_to_lines gathers for one transaction. The amounts stay
// unsorted here, because which of them is debit, credit or balance depends on how many there are
// and on the balance before, and that is settled in the second pass.
struct Entry {
    std::string date;  // as printed, or ISO after a repair
    std::string text;
    std::vector<std::pair<std::string, char>> amounts;  // number as printed, marker
    bool repaired = false;
};

// The loop runs one step past the last character, so that a final line without a line break is
// still handed over. A "\r\n" pair gives an extra empty piece, which text_to_lines skips. The
// pieces are views, so the text must outlive them.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n' || text[i] == '\r') {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// "1, 234.50" as recognised becomes "1,234.50".
std::string join_comma_groups(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        out.push_back(s[i]);
        if (s[i] == ',' && i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) {
            size_t j = i + 1;
            while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
            // Joins only when exactly three digits follow the blanks: "1, 234.50" is joined, "1,
            // 2345" stays as it is. Setting i to j - 1 lets the loop's own step land on the first
            // digit.
            if (j > i + 1 && j + 3 <= s.size() && std::isdigit(static_cast<unsigned char>(s[j])) &&
                std::isdigit(static_cast<unsigned char>(s[j + 1])) &&
                std::isdigit(static_cast<unsigned char>(s[j + 2])) &&
                !(j + 3 < s.size() && std::isdigit(static_cast<unsigned char>(s[j + 3]))))
                i = j - 1;  // the blanks are skipped
        }
    }
    return out;
}

const std::vector<std::string_view>& continuation_stops() {
    static const std::vector<std::string_view> stops = {
        "page",        "statement",  "opening",   "closing",      "total",    "generated",
        "continued",   "computer generated",       "this is a",    "registered office",
        "customer id", "account no", "ifsc",      "branch",       "legends",  "abbreviations",
        "unless the constituent"};
    return stops;
}

// Compares beginnings only, so "total" stops "totals" as well. A line that matches is dropped
// instead of being added to the last entry's narration.
bool stops_continuation(std::string_view line) {
    std::string lower = text::ascii_lower(line);
    for (auto w : continuation_stops())
        if (lower.compare(0, w.size(), w) == 0) return true;
    // "date" only as a word of its own.
    if (lower.compare(0, 4, "date") == 0 && (lower.size() == 4 || !word_char(lower[4]))) return true;
    return false;
}

// Has to give a digit for each look-alike that digit_like accepts, since text_to_lines builds its
// repaired date from characters that passed that test: "2O24" becomes "2024".
char digit_of(char c) {
    switch (c) {
        case 'O':
        case 'o':
        case 'D':
            return '0';
        case 'I':
        case 'l':
        case '|':
        case '!':
            return '1';
        case 'S':
            return '5';
        case 'B':
            return '8';
        case 'Z':
        case 'z':
            return '2';
        default:
            return c;
    }
}

// A digit, or a letter or mark the recogniser reads in place of one.
bool digit_like(char c) {
    return (c >= '0' && c <= '9') || std::string_view("OoDIl|!SBZz").find(c) != std::string_view::npos;
}

// Something at the start of a scanned line that looks like a date: three
// groups of digits or look-alike letters (one or two, one or two, two to
// four), each but the first after an optional blank, '/', '.' or '-' and
// blank, and a blank or the end after the last.
struct DateLike {
    std::string_view groups[3];
    size_t length = 0;
};

// Reads the pieces from `k` on at line[i]: the groups (0, 4, 8) and the
// optional blank (1, 3, 5, 7) and mark (2, 6) between them, each piece's
// preferred reading first (the longest group, the blank or mark taken), so
// the line reads the first way that fits. The depth is the number of pieces.
bool date_like_from(std::string_view line, int k, size_t i, DateLike& out) {
    if (k == 9) {
        // A date must end at a blank or at the line's end; otherwise the calls above this one go
        // back and try shorter groups.
        if (i < line.size() && !(line[i] == ' ' || (line[i] >= '\t' && line[i] <= '\r'))) return false;
        out.length = i;
        return true;
    }
    if (k % 4 == 0) {
        const size_t least = k == 8 ? 2 : 1, most = k == 8 ? 4 : 2;
        size_t n = 0;
        while (n < most && i + n < line.size() && digit_like(line[i + n])) ++n;
        // Shorter readings are tried when the rest does not fit. In "12345" the groups 12 and 34
        // leave one digit for the year, which needs two, so the middle group shrinks and the
        // result is 12, 3 and 45. A later try overwrites the groups a failed one left.
        for (; n >= least; --n) {
            out.groups[k / 4] = line.substr(i, n);
            if (date_like_from(line, k + 1, i + n, out)) return true;
        }
        return false;
    }
    const bool taken = i < line.size() &&
                       (k % 4 == 2 ? std::string_view("/.-").find(line[i]) != std::string_view::npos : line[i] == ' ');
    return (taken && date_like_from(line, k + 1, i + 1, out)) || date_like_from(line, k + 1, i, out);
}

std::optional<DateLike> date_like(std::string_view line) {
    DateLike out;
    if (date_like_from(line, 0, 0, out)) return out;
    return std::nullopt;
}

// These words decide only where the balances cannot: for a line with a single amount, or one with
// two amounts when the balance before is unknown or does not fit.
const PhraseList& credit_words() {
    static const PhraseList list{"|CR|",      "|CREDIT|", "|DEPOSIT|",         "|DEP|",     "|RECEIVED|",
                                 "|REFUND|",  "|INTEREST CREDIT|", "|INT.?~PD|", "|INWARD|",
                                 "|BY TRANSFER|", "|BY CLG|"};
    return list;
}

// An unreadable number counts as 0 paise; an entry left with neither debit nor credit is dropped
// later.
Paise amount_paise(const std::string& number) {
    auto v = amount_of(Cell(number));
    return v ? to_paise(*v) : 0;
}

}  // namespace

// Works in two passes. The first gives each line to the first step that claims it: an opening or
// closing balance, a transaction beginning with a date, or the continuation of the last narration;
// other lines are dropped. The second uses the complete narrations and the opening balance, so it
// starts only when all lines have been read.
std::pair<std::vector<StatementLine>, Meta> text_to_lines(std::string_view text, bool scanned) {
    Meta meta;
    std::vector<Entry> entries;
    for (std::string_view raw : split_lines(text)) {
        std::string line(text::trim(raw));
        if (line.empty()) continue;
        // 1.
        if (scanned) line = join_comma_groups(line);
        // 2.
        auto open = opening_phrases().find(line);
        auto close = closing_phrases().find(line);
        if (open || close) {
            // The first opening amount found is kept, while a later closing amount replaces an
            // earlier one.
            if (open && !meta.opening)
                if (auto a = scan::first_amount(line, open->second, 60)) meta.opening = amount_paise(a->number);
            if (close)
                if (auto a = scan::first_amount(line, close->second, 60)) meta.closing = amount_paise(a->number);
            // Leaves even when no amount was found, so a balance line is not taken for a
            // transaction or a narration.
            continue;
        }
        // 3.
        std::string date;
        std::string rest;
        bool starts = false, repaired = false;
        if (size_t n = scan::leading_date(line, &date)) {
            starts = true;
            rest = line.substr(n);
        } else if (scanned && !entries.empty() && scan::amounts(line).size() >= 2) {
            // 4. A date the recogniser misread.
            if (auto m = date_like(line)) {
                std::string groups[3];
                for (int g = 0; g < 3; ++g) {
                    groups[g] = std::string(m->groups[g]);
                    for (char& c : groups[g]) c = digit_of(c);
                }
                // The look-alikes are turned into digits before to_date judges the result:
                // "O1/O5/2O24" is tried as "01/05/2024".
                std::string fixed = to_date(groups[0] + "/" + groups[1] + "/" + groups[2]);
                if (!fixed.empty()) {
                    date = fixed;
                    rest = line.substr(m->length);
                } else {
                    // No valid date came out, so the entry borrows the date of the one before it
                    // and keeps the whole line as its text. Either way it is marked repaired,
                    // which gives it the "low" flag in the second pass.
                    date = entries.back().date;
                    rest = line;
                }
                starts = repaired = true;
            }
        }
        if (starts) {
            // 5. A value date printed after the transaction date.
            if (size_t n = scan::leading_date(rest)) rest = rest.substr(n);
            Entry e;
            e.date = date;
            e.repaired = repaired;
            // The leading dates must be off by now: in "01.05.2024" the search would find the
            // amount 01.05.
            auto found = scan::amounts(rest);
            if (found.empty()) {
                e.text = rest;
            } else {
                // The narration ends at the first amount; of what follows on the line only the
                // amounts are kept.
                e.text = rest.substr(0, found.front().begin);
                for (const auto& a : found) e.amounts.emplace_back(a.number, a.marker);
            }
            entries.push_back(std::move(e));
            continue;
        }
        // 6. A narration going on over several lines.
        if (!entries.empty() && scan::amounts(line).empty() && text::char_count(line) < 120 &&
            !stops_continuation(line))
            entries.back().text += " " + line;
    }

    // Second pass: sides and flags from the balance arithmetic.
    std::vector<StatementLine> out;
    // The balance before the current line, in paise; empty until an opening or a first printed
    // balance is known.
    std::optional<Paise> prev = meta.opening;
    for (const auto& e : entries) {
        std::string date = e.date;
        if (!(date.size() == 10 && date[4] == '-' && date[7] == '-')) date = to_date(date);
        // A skipped entry leaves prev untouched, so the next line is compared with the last
        // balance known before it.
        if (date.empty() || e.amounts.empty()) continue;
        std::vector<Paise> values;
        for (const auto& [number, marker] : e.amounts) values.push_back(amount_paise(number));
        std::string flag = e.repaired ? "low" : "";
        Paise debit = 0, credit = 0;
        std::optional<Paise> balance;
        const bool credit_words_say = credit_words().in(e.text);
        const size_t n = values.size();
        if (n >= 3) {
            // The last three amounts are debit, credit and balance; earlier ones are ignored. With
            // 1,000.00 before, a debit of 250.00 and a credit of 0.00 must give 750.00, within one
            // paisa.
            debit = values[n - 3];
            credit = values[n - 2];
            balance = values[n - 1];
            if (prev) {
                if (std::llabs(*prev - debit + credit - *balance) > 1) flag = "low";
            } else if (flag.empty()) {
                flag = "check";
            }
        } else if (n == 2) {
            const Paise amount = values[0];
            balance = values[1];
            bool is_credit;
            if (prev) {
                // The change of balance decides the side: after 1,000.00, an amount of 250.00 is a
                // credit if the balance is 1,250.00 and a debit if it is 750.00. The fit must be
                // exact here; failing that, the words decide and the line is flagged.
                if (*balance - *prev == amount) {
                    is_credit = true;
                } else if (*prev - *balance == amount) {
                    is_credit = false;
                } else {
                    is_credit = credit_words_say;
                    flag = "low";
                }
            } else {
                // With no balance before it, the marker printed at the amount goes first and the
                // words second. "check" does not replace the "low" of a repaired date.
                const char marker = e.amounts[0].second;
                is_credit = marker ? marker == 'C' : credit_words_say;
                if (flag.empty()) flag = "check";
            }
            (is_credit ? credit : debit) = amount;
        } else {
            (credit_words_say ? credit : debit) = values[0];
            flag = "low";
        }
        // The printed balance is taken over even when the sum did not fit, so one misread line
        // does not cast doubt on all that follow. Without one, the balance is carried on by
        // calculation.
        if (balance)
            prev = balance;
        else if (prev)
            prev = *prev + credit - debit;
        // Comes after prev is updated, so a row that prints a balance but moves no money still
        // passes its balance on.
        if (debit == 0 && credit == 0) continue;
        StatementLine line;
        line.date = date;
        line.description = std::string(text::cut_chars(text::collapse_spaces(e.text), 300));
        line.debit = debit < 0 ? -debit : debit;
        line.credit = credit < 0 ? -credit : credit;
        line.balance = balance;
        // For text that is not from a scan the flag is worked out but not handed over.
        if (scanned) line.scan = flag;
        out.push_back(std::move(line));
    }
    return {std::move(out), meta};
}

std::vector<Note> reconcile(const std::vector<StatementLine>& lines, Meta& meta) {
    std::vector<Note> notes;
    Paise money = 0;
    for (const auto& l : lines) money += l.credit - l.debit;
    // 1.
    if (!meta.opening && !meta.closing && !lines.empty() && lines.front().balance && lines.back().balance) {
        // Works back from the first line: a balance of 1,250.00 after a credit of 250.00 means an
        // opening of 1,000.00. This happens only when neither figure was found; with just one of
        // them known, the totals are not compared. The caller sees the derived figures in meta.
        meta.opening = *lines.front().balance - lines.front().credit + lines.front().debit;
        meta.closing = *lines.back().balance;
    }
    // 2.
    if (meta.opening && meta.closing) {
        const Paise expected = *meta.opening + money;
        const Paise diff = std::llabs(expected - *meta.closing);
        // Up to 50 paise pass for the whole statement, against one paisa for each line in the
        // check below.
        if (diff <= 50)
            notes.push_back({"ok", "The lines add up: opening balance " + money_text(*meta.opening) +
                                       " + money in - money out = closing balance " + money_text(*meta.closing) +
                                       "."});
        else
            notes.push_back({"warn", "The lines do not add up to the statement: opening " + money_text(*meta.opening) +
                                         " + money in - money out = " + money_text(expected) +
                                         ", but the statement says closing " + money_text(*meta.closing) +
                                         " (difference " + money_text(diff) +
                                         "). A line may be missing or misread: please compare with your statement."});
    }
    // 3.
    int breaks = 0;
    for (size_t i = 1; i < lines.size(); ++i) {
        const auto& a = lines[i - 1];
        const auto& b = lines[i];
        if (!a.balance || !b.balance) continue;
        // Compares with the balance printed on the line before, not a running total, so a single
        // misread balance in the middle usually counts twice: at its own line and at the next.
        if (std::llabs(*a.balance - b.debit + b.credit - *b.balance) > 1) ++breaks;
    }
    if (breaks)
        notes.push_back({"warn", std::to_string(breaks) +
                                     " line(s) do not follow from the balance before them. Please check those lines."});
    return notes;
}

}  // namespace vl::accounting::bank
