/*
 * Recognises labels in a grid of cells by their wording and collects the values lying beside or
 * below them. field_key() runs a normalised text through the table in fields(), and both
 * is_label() and find_labels() build on it. find_labels() records where a label stands;
 * box_lines() hands that position to block(), which reads downward until another label, a gap or a
 * row limit ends the box. find_date() works apart from this, pairing date labels with the
 * candidates that cells_near() lists. Nothing is kept between calls except constant word tables
 * built on first use.
 */
#include "exchange/workbooks/labels.h"

#include <algorithm>

#include "core/india/gst_codes.h"
#include "exchange/workbooks/scan.h"

namespace vl::workbooks {

namespace {

// One row of the table in fields(). A plain function pointer accepts only lambdas without
// captures, so a word list used by a test has to be static.
struct FieldTest {
    const char* key;
    bool (*test)(std::string_view n);
};

// "buyer", any one character or none, then "s order" ("Buyer's Order").
bool buyers_order(std::string_view l) {
    // In "buyer's order" the match comes after stepping over the apostrophe, in "buyers order"
    // directly at q. A line break is not stepped over, so "buyer" closing one line is not joined
    // to the next.
    for (size_t p = l.find("buyer"); p != std::string_view::npos; p = l.find("buyer", p + 1)) {
        size_t q = p + 5;
        if (scan::starts(l, "s order", q) ||
            (q < l.size() && !scan::is_line_break(l[q]) && scan::starts(l, "s order", q + 1)))
            return true;
    }
    return false;
}

// The order of rows matters, because field_key() takes the first test that passes: "delivery terms
// and payment terms" passes both terms and payment, and gets "terms".
const std::vector<FieldTest>& fields() {
    static const scan::WordList name_of = scan::forms({{"name of "}, {"", "the "}, {"buyer", "customer", "party"}});
    static const std::vector<FieldTest> f = {
        {"exporter", [](std::string_view n) { return scan::starts_word(n, "exporter"); }},
        {"consignee",
         [](std::string_view n) {
             return scan::starts_word_any(n, {"consignee", "ship to", "shipped to", "deliver to", "delivery to",
                                              "deliver address", "delivery address", "delivered to"});
         }},
        {"buyer",
         [](std::string_view n) {
             // "Buyer's order no" must not open the buyer box. The search for "order" starts
             // behind the five letters of "buyer" and turns this branch down, which leaves the
             // text to the order row.
             return (scan::starts_word(n, "buyer") && n.find("order", 5) == std::string_view::npos) ||
                    scan::starts_word_any(n, {"bill to", "billed to", "customer", "party", "sold to", "m/s", "messrs",
                                              "invoice to", "client"}) ||
                    scan::starts_word_any(n, name_of);
         }},
        {"order", [](std::string_view n) { return buyers_order(n) || n.find("order no") != std::string_view::npos; }},
        {"otherref", [](std::string_view n) { return scan::contains_any(n, {"other reference"}); }},
        {"origin",
         [](std::string_view n) {
             return scan::contains_any(n, {"country of origin", "origin of goods"});
         }},
        {"dest",
         [](std::string_view n) {
             return scan::contains_any(n, {"country of final destination", "final destination"});
         }},
        {"precarriage",
         [](std::string_view n) {
             return scan::contains_any(n, {"precarriage", "pre-carriage", "pre carriage"});
         }},
        {"receipt", [](std::string_view n) { return scan::contains_any(n, {"place of receipt"}); }},
        {"vessel",
         [](std::string_view n) {
             return scan::contains_any(n, {"vessel", "flight"});
         }},
        {"loading", [](std::string_view n) { return scan::contains_any(n, {"port of loading"}); }},
        {"discharge", [](std::string_view n) { return scan::contains_any(n, {"port of discharge"}); }},
        {"delivery", [](std::string_view n) { return scan::contains_any(n, {"place of delivery"}); }},
        {"terms",
         [](std::string_view n) {
             return scan::contains_any(n, {"terms of delivery", "delivery terms"});
         }},
        {"payment",
         [](std::string_view n) {
             return scan::contains_any(
                 n, {"payment terms", "terms of payment", "mode of payment", "mode/terms of payment"});
         }},
    };
    return f;
}

// A date's shape somewhere in the text ("5/4/2026").
bool has_date_shape(std::string_view s) {
    // A year-first date passes too, through its tail: "2026-04-05" has the shape from its third
    // character on, as 26, 04 and 05. The shape says nothing about the value, so find_date() still
    // asks parse_date().
    for (size_t i = 0; i < s.size(); ++i)
        if (scan::day_first_date_end(s, i)) return true;
    return false;
}

// Text is taken straight from the cell so that its line breaks survive; block() needs them to tell
// a label from the lines under it.
std::string raw_of(const Cell& c) {
    if (c.is_text()) return cut(c.text(), MAX_CELL_TEXT);
    return text(c);
}

// A cell holding 0 or false counts as empty inside a box.
bool box_blank(const Cell& c) {
    // Without these two tests block() would add a stored 0 or false to the box as a line, and
    // would not see the gap that may end the box.
    if (c.is_bool() && !c.boolean()) return true;
    if (c.is_number() && c.number() == 0) return true;
    return text(c).empty();
}

// Empty lines are dropped, so "a\n\nb" gives two lines and an empty text gives none. Setting start
// to end + 1 ends the loop even when the text has no final line break.
std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string_view::npos) end = s.size();
        std::string line = strip(s.substr(start, end - start));
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

// A lone ":" or "-" between a label and its value is passed over, so that label, colon and value
// in three cells still pair up.
bool skip_value(const Cell& c) {
    std::string t = text(c);
    return t.empty() || t == ":" || t == "-";
}

}  // namespace

// Slides a window of 15 characters over the text. The boundary tests at both ends refuse 15
// characters cut out of a longer run of letters and digits.
size_t gstin_at(std::string_view up, size_t from) {
    for (size_t i = from; i + 15 <= up.size(); ++i)
        if (scan::boundary(up, i) && scan::boundary(up, i + 15) && gst_codes::gstin_format_ok(up.substr(i, 15)))
            return i;
    return std::string_view::npos;
}

std::vector<std::string> gstins_in(std::string_view up) {
    std::vector<std::string> out;
    for (size_t at = gstin_at(up); at != std::string_view::npos; at = gstin_at(up, at + 15))
        out.emplace_back(up.substr(at, 15));
    return out;
}

// The listed words count anywhere in the text, even inside a longer word, so this is a broad test.
// "date" alone must stand as a word, which keeps "mandate" out.
bool is_field_label(std::string_view s) {
    const std::string l = lower(s);
    return scan::contains_any(
               l,
               {"reference",   "order no",  "country of",  "precarriage", "pre-carriage", "pre carriage", "place of",
                "vessel",      "flight",    "port of",     "terms of",    "delivery",     "marks",        "description",
                "payment",     "origin",    "destination", "invoice no",  "invoice date", "exporter",     "notify",
                "dated",       "quantity",  "unit price",  "total value", "container",    "packages",     "pkgs",
                "declaration", "signature", "bank",        "ifsc",        "swift",        "a/c",          "account"}) ||
           buyers_order(l) || scan::has_word(l, "date");
}

// The word list expands to eight spellings, from "n. a." to "na", compared with the whole text. A
// text made up solely of dashes or solely of dots is a hint as well, but an empty one is not.
bool is_form_hint(std::string_view s) {
    static const scan::WordList not_applicable = scan::forms({{"n"}, {".", ""}, {" ", ""}, {"a"}, {".", ""}});
    const std::string l = lower(s);
    auto all = [&](char c) { return !l.empty() && l.find_first_not_of(c) == std::string::npos; };
    return scan::equals_any(l, not_applicable) || scan::equals_any(l, {"nil", "none"}) || all('-') || all('.') ||
           scan::contains_any(l, {"name and address", "(if other", "(name", "( name", "address)", "(your"}) ||
           scan::starts(l, "your ");
}

// "where it" must end there or go on with a lone "s": "where it is" and "where its" match, "where
// item" does not. The bare words in the last list must be the whole text, so "buyer" is dropped
// but a line beginning with it is kept.
bool is_placeholder(std::string_view s) {
    const std::string l = lower(s);
    return is_form_hint(l) ||
           (scan::starts(l, "where it") &&
            (scan::boundary(l, 8) || (scan::starts(l, "s", 8) && scan::boundary(l, 9)))) ||
           scan::starts(l, "going thro") || scan::contains_any(l, {"(amount in words)"}) ||
           scan::equals_any(l, {"name", "address", "consignee", "buyer"});
}

// The space in "po " and "lr " keeps them from matching inside words such as "port".
bool rejects_date_label(std::string_view s) {
    return scan::contains_any(lower(s), {"due", "ship", "deliver", "supply", "order", "po ", "lr ", "birth", "valid",
                                         "expiry", "dispatch", "payment", "delivery note"});
}

bool is_number_label(std::string_view n) {
    static const scan::WordList labels = scan::forms(
        {{"tax ", ""}, {"invoice", "inv", "bill", "voucher"}, {".", ""}, {" ", ""}, {"no", "number", "#", "num"}});
    // The first test wants a word edge after the label, so "invoice notes" is refused. That edge
    // is missing in "invoice # 12", where neither "#" nor the space is a word character, and in
    // "billno12"; the plain prefixes catch those.
    return scan::starts_word_any(n, labels) ||
           scan::starts_any(n, {"invoice #", "invoice#", "bill no", "billno", "inv no", "invno"});
}

bool is_date_label(std::string_view n) { return scan::has_word_any(n, {"date", "dated", "dt"}); }

// The same eight beginnings as the consignee row of fields(). Change both together, or field_key()
// and this test will disagree on a label.
bool is_ship_label(std::string_view n) {
    return scan::starts_word_any(n, {"ship to", "shipped to", "consignee", "deliver to", "delivery to",
                                     "deliver address", "delivery address", "delivered to"});
}

// Cutting to 70 characters keeps a long sentence from becoming a label because of words far into
// it. An empty result means that no row matched.
std::string field_key(std::string_view s) {
    std::string n = cut(norm(s), 70);
    if (n.empty()) return {};
    for (const auto& f : fields())
        if (f.test(n)) return f.key;
    return {};
}

// Splits at the first colon, so later ones stay in the value. No colon and nothing after the colon
// both give the empty text.
std::string after_colon(std::string_view s) {
    size_t p = s.find(':');
    if (p == std::string_view::npos) return {};
    return text(s.substr(p + 1));
}

bool is_label(std::string_view s) {
    if (!field_key(s).empty()) return true;
    // The looser tests see a shorter head than field_key() does, since is_field_label() matches
    // anywhere and would otherwise react to a word late in an address line.
    std::string head = cut(norm(s), 40);
    return is_ship_label(head) || is_number_label(head) || is_field_label(head);
}

// The order of the result is its ranking: find_date() takes the first candidate that parses, so a
// value in the label's own cell beats one to the right, and that beats one below.
std::vector<Cell> cells_near(const Grid& g, int row, int col, int right, int below) {
    std::vector<Cell> out;
    const Cell& label = at(g, row, col);
    if (std::string a = after_colon(raw_of(label)); !a.empty()) out.emplace_back(a);
    for (int c = col + 1; c <= col + right; ++c)
        if (!skip_value(at(g, row, c))) out.push_back(at(g, row, c));
    for (int r = row + 1; r <= row + below && r < int(g.size()); ++r)
        for (int c = col; c <= col + 2; ++c)
            if (!skip_value(at(g, r, c))) out.push_back(at(g, r, c));
    return out;
}

std::vector<std::string> block(const Grid& g, int row, int col, int stop, const LabelTest& given) {
    // Calling an empty std::function throws, so a missing test is replaced by is_label().
    LabelTest test = given ? given : LabelTest([](std::string_view s) { return is_label(s); });
    std::vector<std::string> lines;
    const Cell& label = at(g, row, col);
    std::string raw = box_blank(label) ? std::string() : raw_of(label);
    int box_col = col;
    if (raw.find('\n') != std::string::npos) {
        lines = split_lines(raw);
        // The first line goes only if it is the label; otherwise it is already content.
        if (!lines.empty() && test(lines.front())) lines.erase(lines.begin());
    } else if (std::string a = after_colon(raw); !a.empty()) {
        lines.push_back(a);
    } else {
        // The nearest filled cell decides. If it is a label it belongs to another box and nothing
        // is taken; if it is a value, the rows below are read in its column instead of the
        // label's.
        for (int c = col + 1; c < MAX_COLS; ++c) {
            const Cell& cell = at(g, row, c);
            if (skip_value(cell)) continue;
            std::string t = text(cell);
            if (!test(t)) {
                lines.push_back(t);
                box_col = c;
            }
            break;
        }
    }
    for (int r = row + 1; r <= row + 8 && r < stop && r < int(g.size()); ++r) {
        const Cell& cell = at(g, r, box_col);
        if (box_blank(cell)) {
            if (lines.empty()) continue;
            // Up to two blank rows inside a box are bridged. With text in row 5 and again in row
            // 8, rows 6 and 7 are skipped; with the next text in row 9, the look-ahead from row 6
            // sees just 7 and 8, and the box ends. A label after the gap ends it too.
            bool bridge = false;
            for (int k = r + 1; k <= r + 2 && k < stop && k < int(g.size()); ++k) {
                const Cell& next = at(g, k, box_col);
                if (box_blank(next)) continue;
                bridge = !test(text(next));
                break;
            }
            if (bridge) continue;
            break;
        }
        std::string t = text(cell);
        // Lines starting with these words are part of a party's details, so they do not end the
        // box even if the test takes them for labels.
        if (test(t) &&
            !scan::starts_word_any(lower(t), {"gst", "gstin", "state", "pan", "phone", "mobile", "email", "iec"}))
            break;
        for (auto& l : split_lines(raw_of(cell))) lines.push_back(std::move(l));
    }
    // This filter applies whatever test was given, so a line that did not end the box can still be
    // dropped here as a field label.
    std::vector<std::string> out;
    for (auto& l : lines)
        if (!is_placeholder(l) && !is_field_label(l)) out.push_back(std::move(l));
    return out;
}

std::map<std::string, LabelPos> find_labels(const Grid& g, int top) {
    std::map<std::string, LabelPos> found;
    for (int r = 0; r < top && r < int(g.size()); ++r) {
        for (int c = 0; c < int(g[size_t(r)].size()); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            if (!cell.is_text() || blank(cell.text())) continue;
            // Only the first line is tried, so that words in the value under it do not name the
            // field.
            std::string first = cell.text().substr(0, cell.text().find('\n'));
            std::string key = field_key(first);
            int rows = 1;
            if (key.empty()) {
                std::string t = text(cell);
                const Cell& below = at(g, r + 1, c);
                // A label may be split over two cells: "Port of" above "Loading" is joined to
                // "Port of Loading" and found as loading. The lower cell has to lie within the
                // first `top` rows as well.
                if (length(t) < 25 && r + 1 < top && below.is_text()) {
                    key = field_key(t + " " + text(below));
                    rows = 2;
                }
            }
            if (!key.empty() && !found.count(key)) found[key] = {r, c, rows};
        }
    }
    return found;
}

std::vector<std::string> box_lines(const Grid& g, const std::map<std::string, LabelPos>& labels,
                                   const std::string& key, int stop) {
    auto it = labels.find(key);
    if (it == labels.end()) return {};
    // Starts at the last row of the label. For a label split over two rows, starting at the first
    // would read its second half as content.
    return block(g, it->second.row + it->second.rows - 1, it->second.col, stop);
}

std::string single(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (strip(l).empty()) continue;
        if (!out.empty()) out += ", ";
        out += l;
    }
    return cut(out, 200);
}

std::string find_date(const Grid& g, int top) {
    int rows = std::min(top, int(g.size()));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < int(g[size_t(r)].size()); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            std::string n = norm(cell);
            if (n.empty() || length(n) > 45 || !is_date_label(n)) continue;
            // "Due date" is refused, but a label that also says "invoice" gets past this test.
            // "order" therefore needs the separate test below, which has no such exception.
            if (rejects_date_label(n) && n.find("invoice") == std::string::npos) continue;
            if (n.find("order") != std::string::npos) continue;
            for (const Cell& v : cells_near(g, r, c, 3, 3))
                if (auto d = parse_date(v); !d.empty()) return d;
            // Covers a label cell holding its date without a colon, tried after the neighbouring
            // cells.
            if (auto d = parse_date(Cell(text(cell))); !d.empty()) return d;
        }
    // With no labelled date found, the first cell stored as a date wins, whatever label stands
    // beside it; short texts shaped like a date come last.
    for (int r = 0; r < rows; ++r)
        for (const Cell& cell : g[size_t(r)])
            if (cell.is_datetime()) return cell.datetime().date_text();
    for (int r = 0; r < rows; ++r)
        for (const Cell& cell : g[size_t(r)]) {
            if (!cell.is_text()) continue;
            std::string t = text(cell);
            if (length(t) >= 40 || !has_date_shape(t)) continue;
            if (auto d = parse_date(cell); !d.empty()) return d;
        }
    return {};
}

}  // namespace vl::workbooks
