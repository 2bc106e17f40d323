/*
 * Turns what report pages and voucher forms send into checked values, and amounts back into page
 * text. Typed and kept dates go through whole_date and are written again with iso, so a returned
 * period has one date form. Voucher rows pass through whole_number and typed_amount, and a shared
 * flag carries an unreadable amount up to form_voucher_lines, which throws.
 */
#include "accounting/routes/screen_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/base/text_norm.h"

namespace vl::accounting {

namespace {

// Only a whole ISO date: the date readers take the first ten characters of
// longer text, which a period typed into the address must not get away with.
std::optional<Date> whole_date(std::string_view text) {
    if (text.size() != 10) return std::nullopt;
    return try_date(text);
}

bool fy_shape(std::string_view fy) {
    if (fy.size() != 7 || fy[4] != '-') return false;
    for (size_t i = 0; i < 7; ++i)
        if (i != 4 && !std::isdigit(static_cast<unsigned char>(fy[i]))) return false;
    return true;
}

constexpr long kMaxPeriodDays = 10980;

}  // namespace

// A well-formed fy wins over both arguments and the kept period: "2025-26" gives 2025-04-01 to
// 2026-03-31. One of another shape is ignored without an error.
Period report_period(std::string_view fy, std::string_view start_arg, std::string_view end_arg,
                     const std::optional<Period>& kept, const Date& today) {
    if (fy_shape(fy)) {
        int year = std::stoi(std::string(fy.substr(0, 4)));
        return {iso(Date{std::chrono::year{year}, std::chrono::April, std::chrono::day{1}}),
                iso(Date{std::chrono::year{year + 1}, std::chrono::March, std::chrono::day{31}})};
    }
    // Each end falls back on its own, so a typed From date can pair with a kept To date; the
    // checks below must see the combined pair.
    std::string start = !start_arg.empty() ? std::string(start_arg) : kept ? kept->start : iso(fy_start(today));
    std::string end = !end_arg.empty() ? std::string(end_arg) : kept ? kept->end : iso(today);
    auto s = whole_date(start), e = whole_date(end);
    if (!s || !e) throw PeriodError("Choose valid From and To dates.");
    auto from = std::chrono::sys_days(*s), to = std::chrono::sys_days(*e);
    if (to < from) throw PeriodError("The To date is before the From date.");
    if ((to - from).count() > kMaxPeriodDays) throw PeriodError("Choose a period of at most 30 years.");
    return {iso(*s), iso(*e)};
}

// Trims first, because whole_date would refuse a padded date for its length. A one-day period
// passes.
std::optional<Period> chosen_period(std::string_view start, std::string_view end) {
    auto s = whole_date(text::trim(start)), e = whole_date(text::trim(end));
    if (!s || !e || std::chrono::sys_days(*e) < std::chrono::sys_days(*s)) return std::nullopt;
    return Period{iso(*s), iso(*e)};
}

std::string money_text(double value) { return indian(value); }

std::string plain_amount(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", r2(value));
    return buf;
}

std::string money_dc(const std::optional<double>& value) {
    if (!value) return "";
    double size = std::fabs(*value);
    // Tested before a side is chosen, so 0.004 and -0.004 both give "0.00" without Dr or Cr.
    if (size < 0.005) return "0.00";
    return indian(size) + (*value > 0 ? " Dr" : " Cr");
}

bool safe_next(std::string_view next) {
    constexpr std::string_view kPage = "/ledgers";
    if (next.substr(0, kPage.size()) != kPage) return false;
    // The prefix alone is not enough: "/ledgersx" leaves "x" and is refused, while "/ledgers?id=5"
    // goes on to the character test.
    std::string_view rest = next.substr(kPage.size());
    if (rest.empty()) return true;
    if (rest.front() != '?') return false;
    for (char c : rest.substr(1)) {
        bool fine = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '=' || c == '&' || c == '%' ||
                    c == '.' || c == '+' || c == '-';
        if (!fine) return false;
    }
    return true;
}

// Never sets ok to true, so the caller does that first and can pass one flag through several
// calls.
std::optional<double> typed_amount(std::string_view text, bool& ok) {
    std::string clean;
    for (char c : text::trim(text))
        if (c != ',') clean += c;
    if (clean.empty()) return std::nullopt;
    const char* first = clean.data();
    const char* last = first + clean.size();
    // from_chars reads a leading minus but not a plus, so the plus is stepped over here.
    if (*first == '+') ++first;
    double value = 0;
    auto [end, err] = std::from_chars(first, last, value, std::chars_format::fixed);
    // How large an amount may be is for the save to say ("The opening balance
    // is too large.", "The amount is too large."): here only whether it is one.
    if (err != std::errc() || end != last || !std::isfinite(value)) {
        // "1e5" lands here because fixed format stops at the e; "inf" parses, and only isfinite
        // turns it away.
        ok = false;
        return std::nullopt;
    }
    return value;
}

std::optional<int64_t> whole_number(std::string_view text) {
    text = text::trim(text);
    if (text.empty()) return std::nullopt;
    int64_t v = 0;
    auto [p, err] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (err != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::vector<VoucherLine> form_voucher_lines(const std::vector<std::string>& ledgers,
                                            const std::vector<std::string>& debits,
                                            const std::vector<std::string>& credits) {
    size_t n = std::min({ledgers.size(), debits.size(), credits.size()});
    std::vector<VoucherLine> out;
    for (size_t i = 0; i < n; ++i) {
        VoucherLine line;
        line.ledger = whole_number(ledgers[i]);
        bool ok = true;
        line.debit = typed_amount(debits[i], ok).value_or(0.0);
        line.credit = typed_amount(credits[i], ok).value_or(0.0);
        // An unreadable amount has already become 0.0 above; without this throw it would be
        // entered as zero.
        if (!ok) throw AccountingError("Type the amounts as numbers.");
        out.push_back(std::move(line));
    }
    return out;
}

std::string report_file_name(std::string_view title) {
    std::string out;
    bool gap = false;
    for (char c : title) {
        if (std::isalnum(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 128) {
            // The dash waits for the next kept character, so a run gives one dash and a trailing
            // run none: " Trial  Balance (2025) " becomes "Trial-Balance-2025". A title with no
            // ASCII letter or digit gives an empty name.
            if (gap && !out.empty()) out += '-';
            gap = false;
            out += c;
        } else {
            gap = true;
        }
    }
    return out;
}

}  // namespace vl::accounting
