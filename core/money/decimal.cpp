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
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <stdexcept>
#include <system_error>

#include "core/base/text_norm.h"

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

int bit_length(u128 v) {
    auto hi = static_cast<unsigned long long>(v >> 64), lo = static_cast<unsigned long long>(v);
    return hi ? 128 - __builtin_clzll(hi) : lo ? 64 - __builtin_clzll(lo) : 0;
}

int trailing_bits(u128 v) {  // v != 0
    auto lo = static_cast<unsigned long long>(v);
    return lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(static_cast<unsigned long long>(v >> 64));
}

// Decimal digits of v (1 for 0): the bit length fixes the count to one of two.
// No power of ten above 1 is odd, so v | 1 has as many digits and is never 0.
int digits(u128 v) {
    auto hi = static_cast<unsigned long long>(v >> 64);
    if (hi == 0) {
        auto lo = static_cast<unsigned long long>(v) | 1;
        int t = ((64 - __builtin_clzll(lo)) * 1233) >> 12;  // floor(bits * log10(2)), at most 19
        return t + (lo >= static_cast<unsigned long long>(POW10[size_t(t)]) ? 1 : 0);
    }
    int t = ((128 - __builtin_clzll(hi)) * 1233) >> 12;  // at most 38
    return t + (v >= POW10[size_t(t)] ? 1 : 0);
}

// Powers of five and their inverses modulo 2^128: x is a multiple of 5^k exactly
// when x * inverse(5^k) (mod 2^128) is at most (2^128 - 1) / 5^k, and that product
// is then the quotient. Division by 10^k becomes one multiplication and a shift.
constexpr std::array<u128, 56> make_pow5() {
    std::array<u128, 56> p{};
    p[0] = 1;
    for (size_t i = 1; i < p.size(); ++i) p[i] = p[i - 1] * 5;
    return p;
}
constexpr auto POW5 = make_pow5();

constexpr u128 inverse_mod_2_128(u128 odd) {
    u128 y = odd;  // right to 3 bits; each step doubles the correct bits
    for (int i = 0; i < 6; ++i) y *= 2 - odd * y;
    return y;
}

// One step of strip_zeros: 10^K off x when x is a multiple of it and `cap` allows.
template <int K, class T>
void strip_step(T& x, int& removed, int cap) {
    constexpr T inverse = static_cast<T>(inverse_mod_2_128(POW5[K]));
    constexpr T max_quotient = static_cast<T>(~T(0) / static_cast<T>(POW5[K]));
    if (removed + K > cap || (x & ((T(1) << K) - 1)) != 0) return;
    T t = x * inverse;
    if (t > max_quotient) return;
    x = t >> K;
    removed += K;
}

// Removes trailing decimal zeros from q (q != 0), at most `cap` of them, and
// returns how many went. Steps of 32, 16, ... 1 zeros spell out the count in binary.
int strip_zeros(u128& q, int cap) {
    if ((q & 1) != 0 || cap <= 0) return 0;
    int removed = 0;
    if ((q >> 64) == 0) {  // most amounts: 64-bit steps (at most 19 zeros)
        auto x = static_cast<unsigned long long>(q);
        strip_step<16>(x, removed, cap);
        strip_step<8>(x, removed, cap);
        strip_step<4>(x, removed, cap);
        strip_step<2>(x, removed, cap);
        strip_step<1>(x, removed, cap);
        q = x;
        return removed;
    }
    strip_step<32>(q, removed, cap);
    strip_step<16>(q, removed, cap);
    strip_step<8>(q, removed, cap);
    strip_step<4>(q, removed, cap);
    strip_step<2>(q, removed, cap);
    strip_step<1>(q, removed, cap);
    return removed;
}

// Bit length of 5^b -> b (-1 where no power of five has that length).
constexpr std::array<signed char, 129> make_pow5_by_bits() {
    std::array<signed char, 129> t{};
    for (auto& e : t) e = -1;
    for (size_t b = 0; b < POW5.size(); ++b) {
        int bits = 0;
        for (u128 v = POW5[b]; v != 0; v >>= 1) ++bits;
        t[size_t(bits)] = static_cast<signed char>(b);
    }
    return t;
}
constexpr auto POW5_BY_BITS = make_pow5_by_bits();

// For a divisor 2^a * 5^b (1, 2, 4, 5, 8, 10, 20, 25, 100, ...): c = max(a, b)
// and the factor 10^c / divisor, so that n / divisor = n * factor * 10^-c exactly.
bool ten_power_divisor_any(u128 dv, int& c, u128& factor) {
    int a = trailing_bits(dv);
    u128 odd = dv >> a;
    int b = POW5_BY_BITS[size_t(bit_length(odd))];
    if (b < 0 || POW5[size_t(b)] != odd) return false;
    c = std::max(a, b);
    if (c > MAX_DIGITS_128) return false;
    factor = POW5[size_t(c - b)] << (c - a);
    return true;
}

// The same answers for divisors below 1024, looked up (c = -1: not of that form).
struct SmallDivisor {
    signed char c;
    unsigned factor;
};
constexpr std::array<SmallDivisor, 1024> make_small_divisors() {
    std::array<SmallDivisor, 1024> t{};
    for (unsigned dv = 0; dv < t.size(); ++dv) {
        t[dv] = {-1, 0};
        if (dv == 0) continue;
        unsigned odd = dv;
        int a = 0, b = 0;
        while (odd % 2 == 0) odd /= 2, ++a;
        while (odd % 5 == 0) odd /= 5, ++b;
        if (odd != 1) continue;
        int c = a > b ? a : b;
        unsigned long long f = 1;
        for (int i = 0; i < c; ++i) f *= 10;
        t[dv] = {static_cast<signed char>(c), static_cast<unsigned>(f / dv)};
    }
    return t;
}
constexpr auto SMALL_DIVISORS = make_small_divisors();

bool ten_power_divisor(u128 dv, int& c, u128& factor) {
    if (dv < SMALL_DIVISORS.size()) {
        const auto& e = SMALL_DIVISORS[size_t(dv)];
        c = e.c;
        factor = e.factor;
        return e.c >= 0;
    }
    return ten_power_divisor_any(dv, c, factor);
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
    // Amounts as they are typed (a sign, digits and at most one point, at most
    // 19 characters) in one tight pass; everything else below.
    if (!s.empty() && s.size() <= 19) {
        size_t i = s[0] == '-' || s[0] == '+' ? 1 : 0;
        unsigned long long v = 0;
        int exp = 0, digits = 0;
        bool point = false;
        for (; i < s.size(); ++i) {
            unsigned d = unsigned(static_cast<unsigned char>(s[i])) - unsigned('0');
            if (d < 10) {
                v = v * 10 + d;
                ++digits;
                exp -= point;
            } else if (s[i] == '.' && !point) {
                point = true;
            } else {
                break;
            }
        }
        if (i == s.size() && digits > 0) {
            if (v == 0) return DA::make(0, 0);
            return DA::make(s[0] == '-' ? -i128(v) : i128(v), exp);
        }
    }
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
    // Digits are gathered as they come, in 64 bits for the first 19 and 128 for up
    // to 36; longer texts are read again below for the wide type.
    const size_t digits_begin = i;
    unsigned long long c64 = 0;  // the first 19 digits
    u128 c = 0;                  // all of them once there are more
    long long significant = 0;
    int exp = 0;
    bool any = false, point = false;
    for (; i < s.size(); ++i) {
        char ch = s[i];
        if (ch >= '0' && ch <= '9') {
            any = true;
            if (significant > 0 || ch != '0') {
                if (significant < 19)
                    c64 = c64 * 10 + unsigned(ch - '0');
                else if (significant < 36)
                    c = (significant == 19 ? u128(c64) : c) * 10 + u128(ch - '0');
                ++significant;
            }
            if (point) --exp;
        } else if (ch == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    const size_t digits_end = i;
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
    if (significant == 0) return DA::make(0, 0);
    if (significant <= 19) return DA::normal(negative ? -i128(c64) : i128(c64), exp);
    if (significant <= 36) return DA::normal(negative ? -i128(c) : i128(c), exp);
    std::string digits_text;
    digits_text.reserve(size_t(significant));
    for (size_t k = digits_begin; k < digits_end; ++k) {
        char ch = s[k];
        if (ch != '.' && !(digits_text.empty() && ch == '0')) digits_text.push_back(ch);
    }
    Big big(digits_text);
    return DA::from_big(negative ? Big(-big) : big, exp);
}

Decimal Decimal::from_text(std::string_view text) {
    auto d = parse(text);
    if (!d) throw std::invalid_argument("not a number: '" + text::clip(text) + "'");
    return *d;
}

namespace {

constexpr double P10_DOUBLE[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Drops `step` digits from the candidate range lo..hi (ceiling and floor) when a
// multiple of 10^step is still inside it.
template <unsigned long long P>
bool coarsen(unsigned long long& lo, unsigned long long& hi) {
    unsigned long long l = lo / P + (lo % P != 0 ? 1 : 0), h = hi / P;
    if (l > h) return false;
    lo = l;
    hi = h;
    return true;
}

// The shortest round-trip text of an ordinary double, read as a decimal, without
// writing the text (the same digits std::to_chars chooses). Gives false for the
// rare doubles left to to_chars: subnormals, whole numbers from 2^53 up, values
// below about 1e-5, and exact ties between two equally short candidates.
bool shortest_decimal(double v, i128& coef, int& exp) {
    unsigned long long bits;
    std::memcpy(&bits, &v, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = int((bits >> 52) & 0x7ff);
    const unsigned long long fraction = bits & ((1ULL << 52) - 1);
    if (biased == 0) {
        if (fraction != 0) return false;  // subnormal
        coef = 0;                         // "0" and "-0"
        exp = 0;
        return true;
    }
    const unsigned long long M = fraction | (1ULL << 52);
    const int E = biased - 1075;  // |v| = M * 2^E
    if (E > 0) return false;      // whole numbers from 2^53 up
    if (E > -53 && (M & ((1ULL << -E) - 1)) == 0) {
        // Whole numbers below 2^53 are their own shortest digits. The text is plain
        // or exponent notation, whichever is shorter (plain on a tie), and the two
        // read back with different exponents ("10000" but "1e+05").
        const unsigned long long whole = M >> -E;
        unsigned long long m = whole;
        int all = digits(m), zeros = 0;
        while (m % 10 == 0) {
            m /= 10;
            ++zeros;
        }
        int kept = all - zeros;
        int exponent_form = kept + (kept > 1 ? 1 : 0) + 4;  // "d.ddde+XX"; XX is below 16 here
        if (all <= exponent_form) {
            m = whole;
            zeros = 0;
        }
        coef = negative ? -i128(m) : i128(m);
        exp = zeros;
        return true;
    }
    // A decimal m * 10^-k reads back as v when it lies between the midpoints to the
    // neighbouring doubles, on them too when M is even (reading rounds ties to
    // even). Counted in quarters of 2^E and scaled by 10^k, everything is an exact
    // 128-bit integer while k <= 21.
    const int shift = 2 - E;
    if (shift > 124) return false;
    const bool closed = M % 2 == 0;
    const u128 mid_hi = u128(4 * M + 2);
    const u128 mid_lo = u128(M == (1ULL << 52) && biased > 1 ? 4 * M - 1 : 4 * M - 2);  // closer double below
    const u128 frac_mask = (u128(1) << shift) - 1;
    // 17 significant digits always read back; start there (or a little further).
    int k = 17;
    if (E > -53) {
        k -= digits(M >> -E);  // |v| >= 1: less its whole digits
    } else {
        const double a = std::fabs(v);
        for (double p = 0.1; a < p && k < 22; p *= 0.1) ++k;  // below 1: plus its leading zeros, roughly
    }
    u128 lo_m = 0, hi_m = 0;
    for (;; ++k) {
        if (k > 21) return false;
        u128 hi = mid_hi * POW10[size_t(k)], lo = mid_lo * POW10[size_t(k)];
        hi_m = (hi >> shift) - (!closed && (hi & frac_mask) == 0 ? 1 : 0);
        lo_m = (lo >> shift) + ((lo & frac_mask) != 0 || !closed ? 1 : 0);
        if (lo_m <= hi_m) break;
    }
    if ((hi_m >> 64) != 0) return false;
    // The fewest decimals: drop digits while a multiple of 10^d stays in the range
    // (a fit at some k means a fit at every larger k).
    auto lo = static_cast<unsigned long long>(lo_m), hi = static_cast<unsigned long long>(hi_m);
    if (coarsen<10000000000000000ULL>(lo, hi)) k -= 16;
    if (coarsen<100000000ULL>(lo, hi)) k -= 8;
    if (coarsen<10000ULL>(lo, hi)) k -= 4;
    if (coarsen<100ULL>(lo, hi)) k -= 2;
    if (coarsen<10ULL>(lo, hi)) k -= 1;
    // Of several candidates the one nearest v wins.
    u128 exact = u128(4 * M) * POW10[size_t(k)];
    u128 m = exact >> shift, rest = exact & frac_mask, half = u128(1) << (shift - 1);
    if (rest == half && lo < hi) return false;
    if (rest > half) ++m;
    m = std::clamp(m, u128(lo), u128(hi));
    coef = negative ? -i128(m) : i128(m);
    exp = -k;
    return true;
}

}  // namespace

Decimal Decimal::from_double(double v) {
    if (!std::isfinite(v)) throw std::domain_error("not a finite number");
    i128 coef;
    int exp;
    if (shortest_decimal(v, coef, exp)) return DA::make(coef, exp);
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
    if (shift <= 37 && uabs(hi->coef_) < POW10[size_t(37 - shift)]) {  // at most 37 digits once shifted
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
    if (((uabs(coef_) | uabs(o.coef_)) >> 63) == 0)  // both within 63 bits: the product fits
        return DA::normal(i128(static_cast<long long>(coef_)) * static_cast<long long>(o.coef_), exp);
    int other = digits(uabs(o.coef_));
    if (other < MAX_DIGITS_128 && uabs(coef_) < POW10[size_t(MAX_DIGITS_128 - other)])  // at most 38 digits together
        return DA::normal(coef_ * o.coef_, exp);
    return DA::from_big(to_big(coef_) * to_big(o.coef_), exp);
}

Decimal Decimal::operator/(const Decimal& o) const {
    if (o.coef_ == 0) throw std::domain_error("division by zero");
    int ideal = exp_ - o.exp_;
    if (coef_ == 0) return Decimal(i128(0), ideal);
    bool negative = (coef_ < 0) != (o.coef_ < 0);
    {
        u128 n = uabs(coef_), dv = uabs(o.coef_);
        // Divisors made of twos and fives (100, 2, 4, 1000 ...) always divide
        // exactly: n * (10^c / dv) at exponent ideal - c, less its trailing zeros,
        // is the quotient at the exponent nearest the ideal one.
        int c;
        u128 factor;
        if (ten_power_divisor(dv, c, factor) &&
            (((n | factor) >> 64) == 0 || digits(n) + digits(factor) <= MAX_DIGITS_128)) {
            u128 q = n * factor;
            int exp = ideal - c + strip_zeros(q, c);
            if (q < LIMIT) return DA::make(negative ? -i128(q) : i128(q), exp);
        }
        // Otherwise (rates, thirds): scale to at least 30 digits and divide once.
        int dn = digits(n);
        int shift = std::max(0, PRECISION + 2 + digits(dv) - dn);
        if (dn + shift <= MAX_DIGITS_128) {
            u128 scaled = n * POW10[size_t(shift)];
            u128 q = scaled / dv, r = scaled - q * dv;
            int exp = ideal - shift;
            // Exact: drop trailing zeros back toward the ideal exponent.
            if (r == 0) exp += strip_zeros(q, shift);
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
    if ((mag >> 64) == 0 && drop <= 19) {  // one machine division for everyday amounts
        auto m = static_cast<unsigned long long>(mag), u = static_cast<unsigned long long>(unit);
        kept = m / u;
        dropped = m % u;
    } else {
        kept = mag / unit;
        dropped = mag % unit;
    }
    if (round_away<u128>(mode, kept, dropped, unit, negative, false)) ++kept;
    return Decimal(negative ? -i128(kept) : i128(kept), target);
}

double Decimal::to_double() const {
    if (coef_ == 0) return 0.0;
    u128 mag = uabs(coef_);
    // Exact fast path: both factors are exact doubles, one correctly rounded op.
    if (mag < (u128(1) << 53) && exp_ >= -22 && exp_ <= 22) {
        double m = double(static_cast<unsigned long long>(mag));
        double v = exp_ >= 0 ? m * P10_DOUBLE[exp_] : m / P10_DOUBLE[-exp_];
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

namespace {

// write_fixed for the sums of money, a few places for values below 10^15:
// the value times 10^places is exact in a 64-bit mantissa (53 bits and at
// most 10 more), so it rounds half to even on the exact binary value as
// "%.*f" does, without the general conversion. Empty when out of its range.
std::optional<std::string_view> write_fixed_quick(double value, int places, char* buf, size_t size) {
    if constexpr (std::numeric_limits<long double>::digits < 64) {
        return std::nullopt;
    } else {
        static constexpr long double kScale[] = {1.0L, 10.0L, 100.0L, 1000.0L};
        if (places < 0 || places > 3 || !(std::fabs(value) < 1e15) || size < 40) return std::nullopt;
        const long double p = std::fabs(static_cast<long double>(value)) * kScale[places];
        const long double whole = std::floor(p);
        const long double frac = p - whole;
        uint64_t n = static_cast<uint64_t>(whole);
        if (frac > 0.5L || (frac == 0.5L && (n & 1))) ++n;
        char digits[32];
        auto r = std::to_chars(digits, digits + sizeof digits, n);
        std::string_view d(digits, size_t(r.ptr - digits));
        std::string pad;
        if (d.size() <= size_t(places)) {
            pad.assign(size_t(places) + 1 - d.size(), '0');
            pad.append(d);
            d = pad;
        }
        char* out = buf;
        if (value < 0 && n != 0) *out++ = '-';
        const size_t int_len = d.size() - size_t(places);
        out = std::copy_n(d.data(), int_len, out);
        if (places > 0) {
            *out++ = '.';
            out = std::copy_n(d.data() + int_len, size_t(places), out);
        }
        return std::string_view(buf, size_t(out - buf));
    }
}

// The exact binary value of a finite `value` with `places` decimals ("%.*f") in
// buf, which has room for 330 + places characters; "-0.00" comes out "0.00".
std::string_view write_fixed(double value, int places, char* buf, size_t size) {
    if (auto quick = write_fixed_quick(value, places, buf, size)) return *quick;
    auto r = std::to_chars(buf, buf + size, value, std::chars_format::fixed, places);
    std::string_view text(buf, size_t(r.ptr - buf));
    if (!text.empty() && text[0] == '-' && text.find_first_not_of("-0.") == std::string_view::npos) text.remove_prefix(1);
    return text;
}

constexpr int STACK_PLACES = 340;  // round_double's limit; money needs 2 or 3

}  // namespace

double round_double(double value, int places) {
    if (!std::isfinite(value)) return value;
    if (places > STACK_PLACES) return value;
    char buf[330 + STACK_PLACES];
    std::string_view t = write_fixed(value, places < 0 ? 0 : places, buf, sizeof buf);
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
    if (places <= STACK_PLACES) {
        char buf[330 + STACK_PLACES];
        return std::string(write_fixed(value, places, buf, sizeof buf));
    }
    std::string buf(size_t(330 + places), '\0');
    return std::string(write_fixed(value, places, buf.data(), buf.size()));
}

std::string shortest_text(double value) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, size_t(r.ptr - buf));
}

}  // namespace vl
