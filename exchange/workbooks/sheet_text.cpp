/*
 * Forward scans that recognise and cut up the text of an invoice sheet's cells, from footer and
 * total rows to party box lines, weights and invoice numbers. A typical scan matches on a
 * lower-cased copy and cuts its result out of the original at the same offsets, which keeps the
 * writer's capitals and needs `lower` to leave each byte in its place. The functions share no
 * changing state; the static word lists are filled once and then read. The row tests build on one
 * another: is_total_row takes in is_tax_row, which shares its walk over the label with
 * after_tax_head.
 */
#include "exchange/workbooks/sheet_text.h"

#include <cstdlib>
#include <initializer_list>

#include "exchange/workbooks/cells.h"
#include "exchange/workbooks/scan.h"

namespace vl::workbooks {

namespace {

bool is_rate_char(char c) { return scan::is_digit(c) || c == '%' || c == '.'; }

// "9%", "18", "2.5": a rate written before or after a tax head.
bool is_rate(std::string_view token) { return !token.empty() && scan::run(token, 0, is_rate_char) == token.size(); }

// The digits of `s` from `i` on with one fraction ("12.5"): its end.
size_t number_end(std::string_view s, size_t i) {
    // The point is taken only with a digit after it: "5." ends before the point and "1.2.3" ends
    // after "1.2".
    size_t e = scan::skip(s, i, scan::is_digit);
    if (e + 1 < s.size() && s[e] == '.' && scan::is_digit(s[e + 1])) e = scan::skip(s, e + 1, scan::is_digit);
    return e;
}

bool is_piece_sep(char c) { return scan::is_date_sep(c) || c == ',' || c == ' '; }
bool is_alnum(char c) { return scan::is_letter(c) || scan::is_digit(c); }

// The end of a date piece starting at `i` ("12-Mar-2026", "5 03 26" or
// "2026-03-12"), or 0.
size_t date_piece_end(std::string_view s, size_t i) {
    // `i` must lie inside `s`. A real end is past `i`, so 0 is free to mean that no date starts
    // here.
    if (!scan::is_digit(s[i])) return 0;
    // One or two digits, a separator, one to nine letters or digits, a run
    // of separators and two to four digits.
    size_t a = i + scan::run(s, i, scan::is_digit, 2);
    // For "12-Mar-2026" from 0, `a` is 2, "Mar" counts 3, one separator puts `at` at 7 and four
    // digits end the piece at 11.
    if (a < s.size() && (scan::is_date_sep(s[a]) || s[a] == ' ')) {
        // Counting up to 10 tells a word of nine characters ("September") from a longer one, which
        // the next test turns away.
        size_t word = scan::run(s, a + 1, is_alnum, 10);
        if (word >= 1 && word <= 9) {
            size_t seps = scan::run(s, a + 1 + word, is_piece_sep);
            size_t at = a + 1 + word + seps;
            if (seps && scan::run(s, at, scan::is_digit, 2) == 2) return at + scan::run(s, at, scan::is_digit, 4);
        }
    }
    // A leading year gets here because at most two digits were taken: in "2026-03-12" the
    // character after "20" is a digit, not a separator.
    return scan::year_first_date_end(s, i);
}

}  // namespace

bool is_footer(std::string_view n) {
    static const scan::WordList starts_list = [] {
        // The space that ends "say " and "for " makes them whole words, so goods called "forged
        // flange" do not begin the footer.
        scan::WordList w = {"declaration",
                            "we declare",
                            "amount chargeable",
                            "amount in words",
                            "in words",
                            "rupees",
                            "say ",
                            "bank",
                            "terms",
                            "subject to",
                            "goods once",
                            "signature",
                            "for ",
                            "authorised",
                            "authorized",
                            "proprietrix",
                            "certified",
                            "thank",
                            "total net w",
                            "total gross w",
                            "each bale",
                            "note",
                            "remarks",
                            "payment terms",
                            "jurisdiction",
                            "interest"};
        for (auto& f : scan::forms({{"e"}, {" ", ""}, {"&"}, {" ", ""}, {"o"}, {" ", ""}, {"e"}})) w.push_back(f);
        return w;
    }();
    return scan::starts_any(lower(n), starts_list);
}

bool is_total_row(std::string_view n) {
    const std::string l = lower(n);
    // These are beginnings of a label, while "add" and "less" must be the whole of it: "Less:
    // Discount" is no total row, and "Add: CGST 9%" is one through is_tax_row.
    return scan::starts_any(l, {"subtotal",
                                "sub total",
                                "sub-total",
                                "sub -total",
                                "total",
                                "grand total",
                                "net total",
                                "net amount",
                                "invoice total",
                                "total amount",
                                "total invoice value",
                                "amount payable",
                                "net payable",
                                "total value",
                                "invoice value",
                                "bill amount",
                                "cgst",
                                "sgst",
                                "igst",
                                "utgst",
                                "total tax",
                                "total gst",
                                "tax amount",
                                "gst amount"}) ||
           scan::equals_any(l, {"add", "add:", "less", "less:"}) || is_tax_row(l);
}

namespace {

// Where the tax head a label begins with ends, or none. `heads` are the
// words that name a tax.
std::optional<size_t> tax_head_end(std::string_view l, std::initializer_list<std::string_view> heads) {
    // Walks the label word by word. "add: 9% cgst on freight" passes "add:" and "9%", finds "cgst"
    // at 8 and gives 12.
    for (size_t i = scan::skip(l, 0, scan::is_space); i < l.size(); i = scan::skip(l, i, scan::is_space)) {
        size_t end = i;
        while (end < l.size() && !scan::is_space(l[end])) ++end;
        std::string_view token = l.substr(i, end - i);
        // A head may have digits or signs stuck to it but no letter, so "cgst9%" counts and a
        // longer word that begins the same way does not.
        for (std::string_view head : heads)
            if (scan::starts(token, head) && (token.size() == head.size() || !scan::is_letter(token[head.size()])))
                return i + head.size();
        // What may stand before the head: "Add", "Less", a rate, "Output",
        // "Compensation" before cess.
        const bool lead = token == "add" || token == "add:" || token == "less" || token == "less:" ||
                          token == "output" || token == "compensation" || token == "comp" || is_rate(token);
        // The first word that is neither a head nor a lead-in settles it: "freight cgst" has no
        // tax head.
        if (!lead) return std::nullopt;
        i = end;
    }
    return std::nullopt;
}

}  // namespace

bool is_tax_row(std::string_view n) {
    // A bare "gst" is not among these heads, though after_tax_head accepts it.
    return tax_head_end(lower(n), {"cgst", "sgst", "igst", "utgst", "cess"}).has_value();
}

std::optional<std::string> after_tax_head(std::string_view n) {
    const std::string l = lower(n);
    const auto end = tax_head_end(l, {"cgst", "sgst", "igst", "utgst", "cess", "gst"});
    if (!end) return std::nullopt;
    // Cut from the lower-cased copy, so the result is lower case whatever came in. A label that is
    // just "CGST" gives an empty string, which is not the same as none.
    return strip(std::string_view(l).substr(*end));
}

std::string first_currency_code(std::string_view up) {
    static const scan::Words codes = {"USD", "EUR", "GBP", "AED", "AUD", "CAD", "SGD", "JPY", "CNY", "CHF",
                                      "SAR", "MYR", "THB", "BDT", "LKR", "NPR", "MMK", "KES", "ZAR", "INR"};
    // The earliest code in the text wins, whatever its place in the list. The bound is written as
    // a sum because `up.size() - 3` would wrap round on a shorter text.
    for (size_t i = 0; i + 3 <= up.size(); ++i) {
        if (!scan::boundary(up, i) || !scan::boundary(up, i + 3)) continue;
        for (std::string_view code : codes)
            if (up.substr(i, 3) == code) return std::string(code);
    }
    return {};
}

std::optional<double> percent_in(std::string_view s) {
    // A number's end is the same from any of its digits: each run of digits
    // is tried once, from where it starts.
    for (size_t i = 0; i < s.size(); ++i) {
        if (!scan::is_digit(s[i]) || (i > 0 && scan::is_digit(s[i - 1]))) continue;
        // In "2 pcs less 5 %" the 2 is followed by "p" and passed over; the 5 is followed by a
        // space and "%" and is the result.
        size_t e = number_end(s, i);
        size_t k = scan::skip(s, e, scan::is_space);
        if (k < s.size() && s[k] == '%') return std::strtod(std::string(s.substr(i, e - i)).c_str(), nullptr);
    }
    return std::nullopt;
}

std::optional<double> first_number_in(std::string_view s) {
    // Signs and commas are no part of the number here: "-5" gives 5 and "1,000" gives 1.
    for (size_t i = 0; i < s.size(); ++i)
        if (scan::is_digit(s[i])) return std::strtod(std::string(s.substr(i, number_end(s, i) - i)).c_str(), nullptr);
    return std::nullopt;
}

bool has_two_letters(std::string_view s) {
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (scan::is_letter(s[i]) && scan::is_letter(s[i + 1])) return true;
    return false;
}

std::string without_gst_words(std::string_view line) {
    const std::string l = lower(line);
    // The callback returns how many characters to drop at `i`; 0 keeps what stands there.
    return scan::replaced(line, [&](size_t i) -> size_t {
        if (!scan::boundary(l, i) || !scan::starts(l, "gst", i)) return 0;
        // "in", then " no" / "no" with an optional ".", then " uin" / "uin".
        size_t j = i + 3;
        if (scan::starts(l, "in", j)) return 5;
        if (scan::starts(l, " no", j) || scan::starts(l, "no", j)) {
            // `l[j]` exists because one of the two matches began there. For "GST No. 33", `j` goes
            // from 3 to 6, the point is taken too and 7 characters are dropped.
            j += l[j] == ' ' ? 3 : 2;
            return (j < l.size() && l[j] == '.' ? j + 1 : j) - i;
        }
        if (scan::starts(l, " uin", j) || scan::starts(l, "uin", j)) return 3 + (l[j] == ' ' ? 4 : 3);
        return 3;
    });
}

std::optional<std::string> state_line_value(std::string_view line) {
    const std::string l = lower(line);
    // "state name" comes before "state", which begins the same line and would give "Name ..." as
    // the value.
    for (std::string_view w : {"state name", "place of supply", "state"}) {
        if (!scan::starts(l, w) || !scan::boundary(l, w.size())) continue;
        size_t p1 = scan::skip(l, w.size(), scan::is_space);
        // One separator at most is passed. In "State Name : Tamil Nadu" `p1` is 11, `p2` is 12 and
        // the value begins at `p3`, 13.
        size_t p2 = p1 < l.size() && (l[p1] == ':' || l[p1] == '-') ? p1 + 1 : p1;
        size_t p3 = scan::skip(l, p2, scan::is_space);
        if (p3 < l.size()) return std::string(line.substr(p3));
        // "State:" alone: the colon is the value.
        if (p2 > p1) return std::string(line.substr(p1));
    }
    return std::nullopt;
}

std::string state_without_code(std::string_view value) {
    const std::string l = lower(value);
    for (size_t j = 0; j < l.size(); ++j) {
        bool code = scan::boundary(l, j) && scan::starts(l, "code", j) && scan::boundary(l, j + 4);
        // With a bracket before the digits the match stays at the bracket, so "Tamil Nadu (33)" is
        // cut there and no open bracket is left behind.
        size_t d = l[j] == '(' ? j + 1 : j;
        // Word edges on both sides demand exactly two digits, so a six-digit postal code is not
        // taken for a state code.
        bool two = d + 2 <= l.size() && scan::is_digit(l[d]) && scan::is_digit(l[d + 1]) && scan::boundary(l, d) &&
                   scan::boundary(l, d + 2);
        if (!code && !two) continue;
        // Takes off the comma and spaces before the code: in "Tamil Nadu, Code: 33" `i` goes back
        // from 12 to 10.
        size_t i = j;
        while (i > 0 && (scan::is_space(l[i - 1]) || l[i - 1] == ',')) --i;
        return std::string(value.substr(0, i));
    }
    return std::string(value);
}

std::optional<std::string> country_line_value(std::string_view line) {
    const std::string l = lower(line);
    if (!scan::starts(l, "country")) return std::nullopt;
    size_t p = scan::skip(l, 7, scan::is_space);
    // The separator is required here, unlike in a state line, so "Country of Origin" gives none. A
    // bare "Country:" gives none as well.
    if (p >= l.size() || (l[p] != ':' && l[p] != '-')) return std::nullopt;
    p = scan::skip(l, p + 1, scan::is_space);
    if (p >= l.size()) return std::nullopt;
    return std::string(line.substr(p));
}

std::string without_honorific(std::string_view line) {
    const std::string l = lower(line);
    size_t k = scan::starts(l, "m/s") ? 3 : scan::starts(l, "messrs") ? 6 : 0;
    if (!k) return std::string(line);
    if (k < l.size() && l[k] == '.') ++k;
    return std::string(line.substr(scan::skip(l, k, scan::is_space)));
}

bool is_footer_note(std::string_view s) {
    const std::string l = lower(s);
    if (scan::starts_any(l, {"declaration", "we declare"})) return true;
    if (!scan::starts(l, "each")) return false;
    size_t a = scan::skip(l, 4, scan::is_space), b = scan::skip(l, a, scan::is_word),
           c = scan::skip(l, b, scan::is_space);
    // Each `>` demands at least one character of its kind. "each bale 12" gives `a` 5, `b` 9 and
    // `c` 10, where the digit stands.
    return a > 4 && b > a && c > b && c < l.size() && scan::is_digit(l[c]);
}

std::optional<std::string> total_weight_in(std::string_view s, std::string_view kind) {
    const std::string l = lower(s);
    // Every "total" inside the letters after a "w" reads the same letters
    // and whatever follows them: both are read once.
    size_t letters_from = std::string::npos, letters_end = 0, tried = std::string::npos;
    // `kind` must be lower case, as it is compared with the lowered copy. In "Total Net Wt: 1,000"
    // the "w" is at 10, its letters end at 12 and the figure runs from 14 to 19.
    for (size_t p = l.find("total"); p != std::string::npos; p = l.find("total", p + 1)) {
        size_t q = scan::skip(l, p + 5, scan::is_space);
        if (!scan::starts(l, kind, q)) continue;
        q = scan::skip(l, q + kind.size(), scan::is_space);
        if (q >= l.size() || l[q] != 'w') continue;
        if (letters_from != std::string::npos && q + 1 >= letters_from && q + 1 <= letters_end) {
            q = letters_end;
        } else {
            letters_from = q + 1;
            q = letters_end = scan::skip(l, q + 1, scan::is_letter);
        }
        // The same end means the same text was already read without finding a figure, so it is not
        // read again.
        if (q == tried) continue;
        tried = q;
        if (q < l.size() && l[q] == '.') ++q;
        q = scan::skip(l, q, scan::is_space);
        if (q < l.size() && (l[q] == '=' || l[q] == ':')) ++q;
        q = scan::skip(l, q, scan::is_space);
        size_t r = q;
        while (r < l.size() && (scan::is_digit(l[r]) || l[r] == ',')) ++r;
        // No figure here; a later "total" in the text may still have one.
        if (r == q) continue;
        if (r + 1 < l.size() && l[r] == '.' && scan::is_digit(l[r + 1])) r = scan::skip(l, r + 1, scan::is_digit);
        return std::string(s.substr(q, r - q));
    }
    return std::nullopt;
}

std::string without_words_label(std::string_view s) {
    const std::string l = lower(s);
    constexpr std::string_view chargeable = "amount chargeable", in_words = "(amount in words)";
    constexpr size_t none = std::string::npos;
    // The next place of each word at or after a position, searched again
    // only once the position has passed it.
    struct Next {
        // Refers to the lowered copy instead of holding one, so that string must outlive this
        // object and stay unchanged.
        const std::string& text;
        std::string_view word;
        size_t at = 0, from = 0;
        bool fresh = false;
        // A place once found holds for any position from `from` up to it, and "not found" holds
        // for any later position. An earlier position forces a new search.
        size_t after(size_t pos) {
            if (!fresh || pos < from || (at != none && at < pos)) {
                at = text.find(word, pos);
                from = pos;
                fresh = true;
            }
            return at;
        }
    };
    Next next_chargeable{l, chargeable}, next_words{l, "words"}, next_in_words{l, in_words};
    std::string out;
    size_t pos = 0;
    // Each turn takes the earliest label from `pos` on, copies the text before it and goes on
    // behind it, so `pos` grows until no label is left.
    while (pos < l.size()) {
        size_t start = none, end = 0;
        // "Amount chargeable" counts where "words" follows it on its line.
        for (size_t p = next_chargeable.after(pos); p != none; p = next_chargeable.after(p + 1)) {
            size_t from = p + chargeable.size();
            size_t words = next_words.after(from);
            // With no "words" left in the text, no later "amount chargeable" can count either.
            if (words == none) break;
            size_t line_end = from;
            while (line_end < words && !scan::is_line_break(l[line_end])) ++line_end;
            // Equal means that no line break came between. In "Amount Chargeable (in words) INR"
            // the word is at 22, so 0 to 27 is cut and the ")" stays in the text.
            if (line_end == words) {
                start = p;
                end = words + 5;
                break;
            }
            p = line_end;  // no "words" on this line: the next line
        }
        size_t q = next_in_words.after(pos);
        // `none` is the largest size_t, so a place that was found beats a missing one and the
        // earlier of two labels wins.
        if (q != none && q < start) {
            start = q;
            end = q + in_words.size();
        }
        if (start == none) break;
        out.append(s.substr(pos, start - pos));
        out += ' ';
        pos = end;
    }
    if (pos < s.size()) out.append(s.substr(pos));
    return out;
}

std::vector<std::string> inline_numbers(std::string_view s) {
    const std::string l = lower(s);
    // A space or comma ends a number, while "AB/12-7" stays whole.
    auto run_char = [](char c) { return is_alnum(c) || c == '/' || c == '-' || c == '_' || c == '.'; };
    std::vector<std::string> out;
    for (size_t i = 0; i < l.size();) {
        size_t found = 0, end = 0;
        for (std::string_view w : {"invoice", "inv", "bill"}) {
            if (!scan::starts(l, w, i)) continue;
            // In "Invoice No. AB/12" the "no" takes `p` from 8 to 10, the point to 11 and the
            // space to 12; the number runs to 17.
            size_t p = i + w.size();
            if (p < l.size() && l[p] == '.') ++p;
            p = scan::skip(l, p, scan::is_space);
            if (scan::starts(l, "no", p))
                p += 2;
            else if (scan::starts(l, "number", p))
                p += 6;
            else if (scan::starts(l, "#", p))
                p += 1;
            else
                continue;
            if (p < l.size() && l[p] == '.') ++p;
            p = scan::skip(l, p, scan::is_space);
            if (p < l.size() && (l[p] == ':' || l[p] == '-')) ++p;
            p = scan::skip(l, p, scan::is_space);
            // A label with nothing usable after it, such as "Invoice No:" at the end of a cell,
            // gives no number.
            if (p >= l.size() || !is_alnum(l[p])) continue;
            found = p;
            end = p + 1;
            while (end < l.size() && run_char(l[end])) ++end;
            break;
        }
        if (!end) {
            ++i;
            continue;
        }
        out.emplace_back(s.substr(found, end - found));
        // Going on behind the number keeps letters like "INV" inside it from being tried as a new
        // label.
        i = end;
    }
    return out;
}

std::optional<std::string> iec_in(std::string_view line) {
    const std::string l = lower(line);
    auto at = [&](size_t p, char c) { return p < l.size() && l[p] == c; };
    for (size_t i = 0; i < l.size(); ++i) {
        if (l[i] != 'i' || !scan::boundary(l, i)) continue;
        // The first two letters may each have a point and one space after them, so "IEC", "I.E.C."
        // and "I E C" are read alike.
        size_t p = i + 1;
        if (at(p, '.')) ++p;
        if (p < l.size() && scan::is_space(l[p])) ++p;
        if (!at(p, 'e')) continue;
        ++p;
        if (at(p, '.')) ++p;
        if (p < l.size() && scan::is_space(l[p])) ++p;
        if (!at(p, 'c')) continue;
        ++p;
        // With the "c" already taken, "ode" completes the spelling "IE Code".
        if (scan::starts(l, "ode", p))
            p += 3;
        else if (at(p, '.'))
            ++p;
        p = scan::skip(l, p, scan::is_space);
        if (scan::starts(l, "no", p)) {
            p += 2;
            if (at(p, '.')) ++p;
        }
        p = scan::skip(l, p, scan::is_space);
        if (at(p, ':') || at(p, '-')) ++p;
        p = scan::skip(l, p, scan::is_space);
        size_t digits = scan::run(l, p, scan::is_digit, 12);
        // Fewer than 8 digits send the search on to a later "i"; a run longer than 12 is cut
        // there. The digits are returned as text, which keeps a leading zero.
        if (digits >= 8) return std::string(line.substr(p, digits));
    }
    return std::nullopt;
}

std::string without_date_pieces(std::string_view s) {
    return scan::replaced(s, [&](size_t i) -> size_t {
        // The scan gives an end position, while `replaced` wants a length; 0 stays 0 and leaves
        // the text as it is.
        size_t end = date_piece_end(s, i);
        return end ? end - i : 0;
    });
}

}  // namespace vl::workbooks
