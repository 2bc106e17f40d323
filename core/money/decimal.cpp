#include "core/money/decimal.h"

// Boost's wide integers trip a false "may be used uninitialized" in GCC 12.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/multiprecision/cpp_int.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <system_error>

namespace vl {

using i128 = __int128;
using u128 = unsigned __int128;
using Big = boost::multiprecision::cpp_int;

namespace {

constexpr int MAX_DIGITS_128 = 38;  // 10^38 < 2^127

constexpr std::array<u128, 39> make_pow10() {
    std::array<u128, 39> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 10;
    return p;
}
constexpr auto POW10 = make_pow10();

const u128 LIMIT = POW10[Decimal::PRECISION];  // coefficients stay below this

u128 uabs(i128 v) { return v < 0 ? u128(0) - u128(v) : u128(v); }

int digits(u128 v) {
    int d = 1;
    while (d < MAX_DIGITS_128 + 1 && v >= POW10[size_t(d)]) ++d;
    return d;
}

Big to_big(i128 v) {
    u128 a = uabs(v);
    Big b = static_cast<unsigned long long>(a >> 64);
    b <<= 64;
    b += static_cast<unsigned long long>(a & ~0ULL);
    return v < 0 ? Big(-b) : b;
}

i128 from_big_small(const Big& b) {  // |b| < 2^127 assumed
    Big a = b < 0 ? Big(-b) : b;
    u128 hi = static_cast<unsigned long long>(a >> 64);
    u128 lo = static_cast<unsigned long long>(a & Big(~0ULL));
    i128 v = i128((hi << 64) | lo);
    return b < 0 ? -v : v;
}

Big big_pow10(int n) {
    Big r = 1;
    for (int i = 0; i < n; ++i) r *= 10;
    return r;
}

int big_digits(const Big& a) {  // a >= 0
    if (a == 0) return 1;
    return int(a.str().size());
}

// Whether the magnitude goes up when `dropped` (0 <= dropped < unit) is cut off
// a coefficient whose kept part is `kept` and sign `negative`. `sticky` says the
// true value lies a little beyond `dropped` (digits already lost further right).
template <class T>
bool round_away(Rounding mode, const T& kept, const T& dropped, const T& unit, bool negative, bool sticky) {
    bool nonzero = dropped != 0 || sticky;
    if (!nonzero) return false;
    T twice = dropped * 2;
    switch (mode) {
        case Rounding::down: return false;
        case Rounding::up: return true;
        case Rounding::floor: return negative;
        case Rounding::ceiling: return !negative;
        case Rounding::half_up: return twice > unit || (twice == unit);
        case Rounding::half_even:
            if (twice > unit || (twice == unit && sticky)) return true;
            if (twice == unit) return (kept % 2) != 0;
            return false;
    }
    return false;
}

}  // namespace

// Friend access for the helpers below.
struct DecimalAccess {
    static Decimal make(i128 c, int e) { return Decimal(c, e); }

    // Rounds an exact coefficient of any size to PRECISION digits, half-even.
    // `sticky`: the true magnitude is a little above |coef| (from a division).
    static Decimal from_big(Big coef, int exp, bool sticky = false) {
        bool negative = coef < 0;
        Big mag = negative ? Big(-coef) : coef;
        int d = big_digits(mag);
        if (d > Decimal::PRECISION) {
            int drop = d - Decimal::PRECISION;
            Big unit = big_pow10(drop);
            Big kept = mag / unit;
            Big dropped = mag % unit;
            if (round_away<Big>(Rounding::half_even, kept, dropped, unit, negative, sticky)) kept += 1;
            exp += drop;
            if (kept == Big(big_pow10(Decimal::PRECISION))) {
                kept /= 10;
                exp += 1;
            }
            mag = kept;
        }
        i128 c = from_big_small(mag);
        return Decimal(negative ? -c : c, exp);
    }

    // Same for a magnitude that fits 128 bits.
    static Decimal normal_mag(u128 mag, bool negative, int exp, bool sticky) {
        if (mag < LIMIT && !sticky) return Decimal(negative ? -i128(mag) : i128(mag), exp);
        int drop = std::max(digits(mag) - Decimal::PRECISION, 0);
        u128 unit = POW10[size_t(drop)];
        u128 kept = mag / unit, dropped = mag % unit;
        if (drop > 0 && round_away<u128>(Rounding::half_even, kept, dropped, unit, negative, sticky)) ++kept;
        exp += drop;
        if (kept == LIMIT) {
            kept /= 10;
            exp += 1;
        }
        return Decimal(negative ? -i128(kept) : i128(kept), exp);
    }
    static Decimal normal(i128 coef, int exp) { return normal_mag(uabs(coef), coef < 0, exp, false); }

    static i128 coef(const Decimal& d) { return d.coef_; }
    static int exp(const Decimal& d) { return d.exp_; }
};

using DA = DecimalAccess;

Decimal::Decimal(long long v) { *this = DA::normal(i128(v), 0); }

Decimal Decimal::from_parts(long long coefficient, int exponent) { return DA::normal(i128(coefficient), exponent); }

std::optional<Decimal> Decimal::parse(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    if (s.empty()) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    }
    std::string digits_text;
    int exp = 0;
    bool any = false, point = false;
    for (; i < s.size(); ++i) {
        char c = s[i];
        if (c >= '0' && c <= '9') {
            any = true;
            if (!(digits_text.empty() && c == '0')) digits_text.push_back(c);
            if (point) --exp;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (!any) return std::nullopt;
    if (i < s.size()) {
        if (s[i] != 'e' && s[i] != 'E') return std::nullopt;
        ++i;
        bool eneg = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            eneg = s[i] == '-';
            ++i;
        }
        if (i >= s.size()) return std::nullopt;
        long long e = 0;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            if (e < 100000000) e = e * 10 + (s[i] - '0');
        }
        if (e > 100000000) return std::nullopt;
        exp += int(eneg ? -e : e);
    }
    if (digits_text.empty()) return DA::make(0, 0);
    if (digits_text.size() <= 36) {
        u128 c = 0;
        for (char ch : digits_text) c = c * 10 + u128(ch - '0');
        return DA::normal(negative ? -i128(c) : i128(c), exp);
    }
    Big c(digits_text);
    return DA::from_big(negative ? Big(-c) : c, exp);
}

Decimal Decimal::from_text(std::string_view text) {
    auto d = parse(text);
    if (!d) throw std::invalid_argument("not a number: '" + std::string(text) + "'");
    return *d;
}

Decimal Decimal::from_double(double v) {
    if (!std::isfinite(v)) throw std::domain_error("not a finite number");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return *parse(std::string_view(buf, size_t(r.ptr - buf)));
}

Decimal Decimal::operator-() const { return Decimal(-coef_, exp_); }

Decimal Decimal::operator+(const Decimal& o) const {
    if (coef_ == 0) return o.coef_ == 0 ? Decimal(i128(0), std::min(exp_, o.exp_)) : o;
    if (o.coef_ == 0) return *this;
    const Decimal* hi = this;  // larger exponent: gets shifted down
    const Decimal* lo = &o;
    if (hi->exp_ < lo->exp_) std::swap(hi, lo);
    long long shift = (long long)hi->exp_ - lo->exp_;
    if (shift + digits(uabs(hi->coef_)) <= 37) {
        i128 a = hi->coef_ * i128(POW10[size_t(shift)]);
        return DA::normal(a + lo->coef_, lo->exp_);
    }
    // The smaller number lies wholly below the larger one's last kept digit
    // when the gap is huge: a sticky digit is enough to round correctly.
    if (shift > 80) {
        Big a = to_big(hi->coef_) * big_pow10(40);
        Big b = lo->coef_ > 0 ? Big(1) : Big(-1);
        return DA::from_big(a + b, hi->exp_ - 40);
    }
    Big a = to_big(hi->coef_) * big_pow10(int(shift));
    return DA::from_big(a + to_big(lo->coef_), lo->exp_);
}

Decimal Decimal::operator-(const Decimal& o) const { return *this + (-o); }

Decimal Decimal::operator*(const Decimal& o) const {
    int exp = exp_ + o.exp_;
    if (coef_ == 0 || o.coef_ == 0) return Decimal(i128(0), exp);
    if (digits(uabs(coef_)) + digits(uabs(o.coef_)) <= MAX_DIGITS_128) return DA::normal(coef_ * o.coef_, exp);
    return DA::from_big(to_big(coef_) * to_big(o.coef_), exp);
}

Decimal Decimal::operator/(const Decimal& o) const {
    if (o.coef_ == 0) throw std::domain_error("division by zero");
    int ideal = exp_ - o.exp_;
    if (coef_ == 0) return Decimal(i128(0), ideal);
    bool negative = (coef_ < 0) != (o.coef_ < 0);
    {
        // Common case (amounts divided by 100, 2 or a rate): 128-bit arithmetic.
        u128 n = uabs(coef_), dv = uabs(o.coef_);
        int shift = std::max(0, PRECISION + 2 + digits(dv) - digits(n));
        if (digits(n) + shift <= MAX_DIGITS_128) {
            u128 scaled = n * POW10[size_t(shift)];
            u128 q = scaled / dv, r = scaled % dv;
            int exp = ideal - shift;
            if (r == 0)
                while (exp < ideal && q % 10 == 0) {
                    q /= 10;
                    ++exp;
                }
            // q has at least 29 digits when inexact, so the sticky remainder only breaks ties.
            return DA::normal_mag(q, negative, exp, r != 0);
        }
    }
    Big num = to_big(coef_), den = to_big(o.coef_);
    if (num < 0) num = -num;
    if (den < 0) den = -den;
    int shift = std::max(0, PRECISION + 2 + big_digits(den) - big_digits(num));
    Big q = num * big_pow10(shift) / den;
    Big r = num * big_pow10(shift) % den;
    int exp = ideal - shift;
    if (r == 0) {
        // Exact: drop trailing zeros back toward the ideal exponent.
        while (exp < ideal && q % 10 == 0) {
            q /= 10;
            ++exp;
        }
    }
    return DA::from_big(negative ? Big(-q) : q, exp, r != 0);
}

Decimal Decimal::round(int places, Rounding mode) const {
    int target = -places;
    if (exp_ >= target) {
        long long shift = (long long)exp_ - target;
        if (coef_ == 0) return Decimal(i128(0), target);
        if (shift + digits(uabs(coef_)) > MAX_DIGITS_128) throw std::overflow_error("decimal out of range");
        return Decimal(coef_ * i128(POW10[size_t(shift)]), target);
    }
    long long drop = (long long)target - exp_;
    bool negative = coef_ < 0;
    u128 mag = uabs(coef_);
    u128 kept, dropped, unit;
    if (drop > MAX_DIGITS_128) {
        // Everything is dropped and is far below half a unit.
        kept = 0;
        bool away = mag != 0 && (mode == Rounding::up || (mode == Rounding::floor && negative) ||
                                 (mode == Rounding::ceiling && !negative));
        kept = away ? 1 : 0;
        return Decimal(negative ? -i128(kept) : i128(kept), target);
    }
    unit = POW10[size_t(drop)];
    kept = mag / unit;
    dropped = mag % unit;
    if (round_away<u128>(mode, kept, dropped, unit, negative, false)) ++kept;
    return Decimal(negative ? -i128(kept) : i128(kept), target);
}

double Decimal::to_double() const {
    if (coef_ == 0) return 0.0;
    u128 mag = uabs(coef_);
    // Exact fast path: both factors are exact doubles, one correctly rounded op.
    static constexpr double P10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (mag < (u128(1) << 53) && exp_ >= -22 && exp_ <= 22) {
        double m = double(static_cast<unsigned long long>(mag));
        double v = exp_ >= 0 ? m * P10[exp_] : m / P10[-exp_];
        return coef_ < 0 ? -v : v;
    }
    std::string text;
    text.reserve(48);
    u128 t = mag;
    char buf[48];
    int n = 0;
    while (t > 0) {
        buf[n++] = char('0' + int(t % 10));
        t /= 10;
    }
    if (coef_ < 0) text.push_back('-');
    while (n > 0) text.push_back(buf[--n]);
    text += "e" + std::to_string(exp_);
    double v = 0;
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the double range: overflow to infinity, underflow to zero.
        return exp_ > 0 ? (coef_ < 0 ? -HUGE_VAL : HUGE_VAL) : (coef_ < 0 ? -0.0 : 0.0);
    }
    return v;
}

std::string Decimal::to_string() const {
    u128 mag = uabs(coef_);
    std::string ds;
    if (mag == 0) ds = "0";
    while (mag > 0) {
        ds.insert(ds.begin(), char('0' + int(mag % 10)));
        mag /= 10;
    }
    std::string out = coef_ < 0 ? "-" : "";
    if (exp_ >= 0) {
        out += ds;
        if (coef_ != 0) out.append(size_t(exp_), '0');
        return out;
    }
    size_t places = size_t(-exp_);
    if (ds.size() <= places) ds.insert(0, places - ds.size() + 1, '0');
    out += ds.substr(0, ds.size() - places);
    out += '.';
    out += ds.substr(ds.size() - places);
    return out;
}

std::string Decimal::to_fixed(int places, Rounding mode) const {
    Decimal r = round(places, mode);
    if (r.coef_ == 0) r = Decimal(i128(0), -places);  // no "-0.00"
    return r.to_string();
}

std::optional<long long> Decimal::to_int64() const {
    Decimal w = round(0, Rounding::down);
    if (w.coef_ > i128(INT64_MAX) || w.coef_ < i128(INT64_MIN)) return std::nullopt;
    return static_cast<long long>(w.coef_);
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
    Decimal d = *this - o;
    return d.coef_ <=> i128(0);
}

double round_double(double value, int places) {
    if (!std::isfinite(value)) return value;
    if (places > 340) return value;
    std::string t = format_fixed(value, places < 0 ? 0 : places);
    if (places < 0) {
        // Rounding to tens and beyond: go through the decimal type on the exact text.
        auto d = Decimal::parse(t);
        return d ? d->round(places, Rounding::half_even).to_double() : value;
    }
    double v = 0;
    std::from_chars(t.data(), t.data() + t.size(), v);
    return (value < 0 && v == 0) ? -0.0 : v;
}

std::string format_fixed(double value, int places) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (places < 0) places = 0;
    std::string buf(size_t(330 + places), '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, places);
    buf.resize(size_t(r.ptr - buf.data()));
    if (!buf.empty() && buf[0] == '-' && buf.find_first_not_of("-0.") == std::string::npos) buf.erase(0, 1);
    return buf;
}

std::string shortest_text(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, size_t(r.ptr - buf));
}

}  // namespace vl
