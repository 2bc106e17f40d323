/*
 * Works out simple spreadsheet formulas: numbers, cell references, the four operations, SUM over
 * one range and ROUND. eval_formula strips the text and hands it to a recursive descent parser, in
 * which each level reads its operands from the next tighter one and moves a shared position
 * forward. Cell values come from the caller's lookup, which is told a depth one greater so that
 * chains of formulas can be cut off. Anything outside this small grammar throws Fail, which
 * eval_formula turns into no value, so a partly understood formula never gives a number.
 */
#include "exchange/workbooks/formula.h"

#include <charconv>
#include <cmath>
#include <string>

#include "core/money/decimal.h"
#include "core/money/rounding.h"
#include "exchange/workbooks/cells.h"

namespace vl::workbooks {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

// Thrown at any depth of the parser to give up the whole formula; it is caught in eval_formula and
// carries no reason.
struct Fail {};

// Recursive descent over the formula with "$" and spaces taken out. A
// restricted parser reads ROUND's places: whole literals, signs, brackets,
// + - * only.
class Parser {
public:
    // The text and the lookup are held by reference and must outlive the parser.
    Parser(const std::string& s, const CellLookup& lookup, int depth) : s_(s), lookup_(lookup), depth_(depth) {}

    double run() {
        double v = expr(false);
        // Text left over means the formula holds something the grammar does not know, as in
        // "A1&B1"; the value of the part read so far is not returned.
        if (pos_ != s_.size()) throw Fail{};
        return v;
    }

private:
    const std::string& s_;
    const CellLookup& lookup_;
    int depth_;
    size_t pos_ = 0;
    // Brackets and signs nested this deep are no arithmetic a workbook saves
    // (a spreadsheet allows 64 levels); deeper input would only exhaust the
    // stack of this recursive reader.
    int nesting_ = 0;
    static constexpr int MAX_NESTING = 200;

    // Counts one level for as long as it lives, so the count falls again on return.
    struct Nest {
        int& n;
        explicit Nest(int& v) : n(v) {
            if (++n > MAX_NESTING) throw Fail{};
        }
        ~Nest() { --n; }
    };

    bool eat(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    double expr(bool restricted) {
        double v = term(restricted);
        // Working from left to right makes "10-4-3" come to 3, not 9.
        while (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) {
            char op = s_[pos_++];
            double r = term(restricted);
            v = op == '+' ? v + r : v - r;
        }
        return v;
    }

    double term(bool restricted) {
        double v = unary(restricted);
        while (pos_ < s_.size() && (s_[pos_] == '*' || s_[pos_] == '/')) {
            char op = s_[pos_++];
            // ROUND's places must come out whole, which division could not promise.
            if (op == '/' && restricted) throw Fail{};
            double r = unary(restricted);
            if (op == '/') {
                if (r == 0) throw Fail{};
                v /= r;
            } else {
                v *= r;
            }
        }
        return v;
    }

    double unary(bool restricted) {
        // Brackets come back here through expr and term, so this one counter covers both signs and
        // brackets: "--(1)" reaches a count of 4.
        Nest nest(nesting_);
        if (eat('-')) return -unary(restricted);
        if (eat('+')) return unary(restricted);
        return primary(restricted);
    }

    // One to three letters followed by digits, standing as a word.
    bool ref_at(size_t p, int& row, int& col, size_t& end) const {
        if (p > 0 && is_word(s_[p - 1])) return false;
        size_t q = p;
        while (q < s_.size() && is_alpha(s_[q])) ++q;
        size_t letters = q - p;
        if (letters < 1 || letters > 3) return false;
        size_t r = q;
        while (r < s_.size() && is_digit(s_[r])) ++r;
        if (r == q || (r < s_.size() && is_word(s_[r]))) return false;
        // Column letters are a base-26 number with A as 1, made zero-based at the end: "AB" is
        // 1*26+2 = 28, so column 27.
        col = 0;
        for (size_t i = p; i < q; ++i) col = col * 26 + (std::toupper(static_cast<unsigned char>(s_[i])) - 'A' + 1);
        --col;
        long long rv = 0;
        for (size_t i = q; i < r; ++i) {
            rv = rv * 10 + (s_[i] - '0');
            // Stops before a long run of digits could overflow, and keeps the row within an int.
            if (rv > 100000000) return false;
        }
        if (rv < 1) return false;
        row = int(rv - 1);
        end = r;
        return true;
    }

    // Compares without regard to case, so `w` must be given in capitals. The position does not
    // move; the caller skips the word itself.
    bool word_at(std::string_view w) const {
        if (pos_ > 0 && is_word(s_[pos_ - 1])) return false;
        if (s_.size() - pos_ < w.size()) return false;
        for (size_t i = 0; i < w.size(); ++i)
            if (std::toupper(static_cast<unsigned char>(s_[pos_ + i])) != w[i]) return false;
        return true;
    }

    double cell_number(int row, int col) {
        // A blank or non-numeric cell counts as 0 here, whereas SUM passes over it.
        return number(lookup_(row, col, depth_ + 1)).value_or(0.0);
    }

    double literal(bool restricted) {
        size_t start = pos_;
        while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
        bool int_digits = pos_ > start;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            if (restricted) throw Fail{};
            ++pos_;
            size_t f = pos_;
            while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
            if (!int_digits && pos_ == f) throw Fail{};
        } else if (!int_digits) {
            throw Fail{};
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            // An "e" without digits after it is no exponent. The position goes back to it, and the
            // check at the end then refuses the literal, as in "2e".
            size_t save = pos_++;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            size_t d = pos_;
            while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
            if (pos_ == d) pos_ = save;
            else if (restricted) throw Fail{};
        }
        std::string t = s_.substr(start, pos_ - start);
        // Brings the accepted short forms to one shape: "5." becomes "5", ".5" becomes "0.5" and
        // "1.e5" becomes "1e5".
        if (t.back() == '.') t.pop_back();
        if (t.front() == '.') t.insert(t.begin(), '0');
        if (auto dot = t.find(".e"); dot != std::string::npos) t.erase(dot, 1);
        if (auto dot = t.find(".E"); dot != std::string::npos) t.erase(dot, 1);
        double v = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), v);
        if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) throw Fail{};
        // A literal glued to a name or a bracket ("2A", "3(") is no arithmetic.
        if (pos_ < s_.size() && (is_word(s_[pos_]) || s_[pos_] == '(')) throw Fail{};
        return v;
    }

    double primary(bool restricted) {
        if (pos_ >= s_.size()) throw Fail{};
        char c = s_[pos_];
        if (c == '(') {
            ++pos_;
            double v = expr(restricted);
            if (!eat(')')) throw Fail{};
            return v;
        }
        if (is_digit(c) || c == '.') return literal(restricted);
        // In the places of ROUND nothing but brackets and literals may stand here, so a cell
        // reference or a function ends the reading.
        if (restricted) throw Fail{};
        if (word_at("SUM(")) return sum();
        if (word_at("ROUND(")) return round_call();
        int row = 0, col = 0;
        size_t end = 0;
        if (ref_at(pos_, row, col, end)) {
            pos_ = end;
            return cell_number(row, col);
        }
        throw Fail{};
    }

    double sum() {
        size_t save = pos_;
        pos_ += 4;
        int r1, c1, r2, c2;
        size_t end;
        // Takes exactly one range and its closing bracket; a list such as "SUM(A1,B1)" or a sum of
        // expressions is refused.
        if (ref_at(pos_, r1, c1, end) && end < s_.size() && s_[end] == ':' && ref_at(end + 1, r2, c2, end) &&
            end < s_.size() && s_[end] == ')') {
            pos_ = end + 1;
            // A range may be written from any corner: "B3:A1" covers the same six cells as
            // "A1:B3".
            if (r1 > r2) std::swap(r1, r2);
            if (c1 > c2) std::swap(c1, c2);
            double total = 0;
            for (int r = r1; r <= r2; ++r)
                for (int c = c1; c <= c2; ++c)
                    if (auto v = number(lookup_(r, c, depth_ + 1))) total += *v;
            return total;
        }
        pos_ = save;
        throw Fail{};
    }

    double round_call() {
        pos_ += 6;
        double v = expr(false);
        int places = 0;
        if (eat(',')) {
            // Read in restricted mode, so the result is a whole number and the conversion to int
            // below drops no fraction.
            double p = expr(true);
            if (std::fabs(p) > 400) throw Fail{};
            places = int(p);
        }
        if (!eat(')')) throw Fail{};
        return round_half_even(v, places);
    }
};

}  // namespace

// Rounds to `places` decimals, or to tens, hundreds and so on when it is negative; ties go to the
// even digit. Infinities and NaN come back unchanged.
double round_half_even(double value, int places) {
    if (!std::isfinite(value)) return value;
    if (places >= 0) return rounding::binary_to(value, places);
    // Tens and beyond: decide on the exact digits of the double, so a value
    // such as 25.4 is not first made 25 and then a tie.
    std::string t = format_fixed(std::fabs(value), 1100);
    size_t dot = t.find('.');
    std::string whole = t.substr(0, dot), frac = t.substr(dot + 1);
    size_t k = size_t(-places);
    // Pads short numbers so that there are k digits to cut off. For 60 at -2, nothing is left to
    // keep and the rest is "60", which rounds up to 100.
    if (whole.size() < k) whole.insert(0, k - whole.size(), '0');
    std::string keep = whole.substr(0, whole.size() - k), rest = whole.substr(whole.size() - k);
    bool frac_zero = frac.find_first_not_of('0') == std::string::npos;
    int cmp;
    // Compares the cut-off part with one half: the first digit settles it unless it is 5, when any
    // later non-zero digit, fraction included, puts it above half.
    if (rest[0] > '5') cmp = 1;
    else if (rest[0] < '5') cmp = -1;
    else cmp = (rest.find_first_not_of('0', 1) != std::string::npos || !frac_zero) ? 1 : 0;
    if (keep.empty()) keep = "0";
    // At -2, 1250 leaves "12" and an exact half, so it stays 1200, while 1350 leaves the odd "13"
    // and goes up to 1400. The sign is put back last, so negative values mirror positive ones.
    bool up = cmp > 0 || (cmp == 0 && (keep.back() - '0') % 2 == 1);
    double base = 0;
    std::from_chars(keep.data(), keep.data() + keep.size(), base);
    if (up) base += 1;
    double r = base * std::pow(10.0, double(k));
    return value < 0 ? -r : r;
}

std::optional<double> eval_formula(std::string_view formula, const CellLookup& lookup, int depth) {
    // Bounds chains of formulas that refer to each other, including circular ones, provided the
    // lookup passes on the depth it is given.
    if (depth > MAX_FORMULA_DEPTH) return std::nullopt;
    std::string s(formula);
    if (!s.empty() && s[0] == '=') s.erase(0, 1);
    std::string t;
    for (char c : s)
        if (c != '$' && c != ' ') t += c;
    if (t.empty()) return std::nullopt;
    try {
        double v = Parser(t, lookup, depth).run();
        // Overflow in the arithmetic, as in "1e308*10", gives no value rather than infinity.
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    } catch (const Fail&) {
        return std::nullopt;
    }
}

}  // namespace vl::workbooks
