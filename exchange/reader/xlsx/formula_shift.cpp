/*
 * Rewrites a formula as if it had been copied some rows and columns away, which is how a shared
 * formula written once becomes the formula of each other cell in its group. shift_formula cuts the
 * text into quoted runs, single characters and word runs. parse_part turns a run into a Ref and
 * write_part prints it moved, leaving parts fixed by "$" in place. parse_ref uses the same parser
 * to read plain cell addresses for the sheet reader. Rows and columns count from 0 inside and from
 * 1 in text.
 */
#include <cctype>
#include <string>

#include "exchange/reader/xlsx/xlsx_reader.h"

namespace vl::filereader::xlsx {

namespace {

constexpr int kShiftMaxRows = 1048576;
constexpr int kShiftMaxCols = 16384;

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool word(char c) { return letter(c) || digit(c) || c == '_' || c == '$' || c == '.' || c == '\\'; }

// Letters count from 1 without a zero digit, hence the n - 1. Column 27 starts as n = 28, gives
// "B", then n = 1 gives "A": "AB".
std::string col_name(int col) {
    std::string s;
    for (int n = col + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
    return s;
}

// "$A$1", "A1", "$A1": column letters and row digits, each maybe fixed.
struct Ref {
    // `col` and `row` mean something only when has_col or has_row is set.
    bool col_fixed = false, row_fixed = false, has_col = false, has_row = false;
    int col = 0, row = 0;
};

bool parse_part(std::string_view t, Ref& r) {
    size_t i = 0;
    if (i < t.size() && t[i] == '$') {
        r.col_fixed = true;
        ++i;
    }
    size_t start = i;
    int col = 0;
    while (i < t.size() && letter(t[i]) && i - start < 4) {
        // "AB" gives 1, then 1 * 26 + 2 = 28, stored as 27. The loop takes up to four letters so
        // that a fourth is seen and refused.
        col = col * 26 + (std::toupper(static_cast<unsigned char>(t[i])) - 'A' + 1);
        ++i;
    }
    if (i > start) {
        if (i - start > 3 || col > kShiftMaxCols) return false;
        r.has_col = true;
        r.col = col - 1;
    } else if (r.col_fixed) {
        r.col_fixed = false;
        r.row_fixed = true;  // "$1": the dollar belonged to the row
    }
    if (i < t.size() && t[i] == '$') {
        // Refuses "$$1", whose first dollar was already given to the row.
        if (r.row_fixed) return false;
        r.row_fixed = true;
        ++i;
    }
    start = i;
    long row = 0;
    while (i < t.size() && digit(t[i]) && i - start < 8) row = row * 10 + (t[i++] - '0');
    if (i > start) {
        if (row < 1 || row > kShiftMaxRows) return false;
        r.has_row = true;
        r.row = int(row - 1);
    } else if (r.row_fixed && !r.has_col) {
        return false;
    }
    // The whole run must be used up, so "A1B" and "1.5" are not references.
    return i == t.size() && (r.has_col || r.has_row);
}

// The reference moved; false when it falls off the sheet.
bool write_part(const Ref& r, int rows, int cols, std::string& out) {
    if (r.has_col) {
        int c = r.col_fixed ? r.col : r.col + cols;
        if (c < 0 || c >= kShiftMaxCols) return false;
        if (r.col_fixed) out += '$';
        out += col_name(c);
    }
    if (r.has_row) {
        int w = r.row_fixed ? r.row : r.row + rows;
        // `out` may already hold the column when this fails, so the caller must drop it.
        if (w < 0 || w >= kShiftMaxRows) return false;
        if (r.row_fixed) out += '$';
        out += std::to_string(w + 1);
    }
    return true;
}

}  // namespace

bool parse_ref(std::string_view ref, int& row, int& col) {
    Ref r;
    // Dollars are refused here, so callers strip them first; `row` and `col` are written on
    // success alone.
    if (!parse_part(ref, r) || !r.has_col || !r.has_row || r.col_fixed || r.row_fixed) return false;
    row = r.row;
    col = r.col;
    return true;
}

std::string shift_formula(std::string_view f, int rows, int cols) {
    std::string out;
    out.reserve(f.size() + 8);
    size_t i = 0;
    while (i < f.size()) {
        char c = f[i];
        if (c == '"' || c == '\'') {  // text, or a quoted sheet name: copied as it is
            size_t j = i + 1;
            while (j < f.size()) {
                // A doubled quote is an escaped one and does not end the run, as in 'It''s'!A1.
                if (f[j] == c) {
                    if (j + 1 < f.size() && f[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            out.append(f.substr(i, j + 1 - i));
            i = j + 1;
            continue;
        }
        if (!word(c)) {
            out += c;
            ++i;
            continue;
        }
        // A run that may be a reference, a range's end, a number or a name.
        size_t j = i;
        while (j < f.size() && word(f[j])) ++j;
        std::string_view tok = f.substr(i, j - i);
        bool prev_word = i > 0 && (word(f[i - 1]));
        bool function = j < f.size() && f[j] == '(';
        // A whole-column or whole-row range ("A:C", "2:5"): both ends are parts.
        bool range_next = j < f.size() && f[j] == ':';
        // A lone column or row counts just beside a colon: one column to the right, "A:C" becomes
        // "B:D", while the 5 in "A1*5" stays a number.
        bool range_prev = i > 0 && f[i - 1] == ':';
        Ref r;
        // The "(" test keeps LOG10( from being moved as column LOG, row 10.
        bool is_ref = !prev_word && !function && parse_part(tok, r) &&
                      ((r.has_col && r.has_row) || range_next || range_prev);
        if (is_ref) {
            std::string moved;
            // "A1" moved up one row has no place on the sheet and becomes #REF!.
            if (!write_part(r, rows, cols, moved)) {
                out += "#REF!";
            } else {
                out += moved;
            }
        } else {
            out.append(tok);
        }
        i = j;
    }
    return out;
}

}  // namespace vl::filereader::xlsx
