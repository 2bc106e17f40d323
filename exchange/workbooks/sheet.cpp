/*
 * Reads one sheet's grid of cells into a plain table, a single invoice, or a note that no table
 * was found. The heading row found first fixes all else: the rows above it are read as labelled
 * boxes (number, parties, ports), the rows below it as goods, charges, totals and footer. The
 * passes below the heading each walk the same rows on their own and share no state, so a row may
 * feed several of them, and the invoice reader then settles which finding wins. The lists and
 * tables kept as statics are built once and only read afterwards.
 */
#include "exchange/workbooks/sheet.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "exchange/workbooks/labels.h"
#include "exchange/workbooks/scan.h"
#include "exchange/workbooks/words.h"

namespace vl::workbooks {

namespace {

// Names and aliases that `country_of` looks for, returned in the spelling used here unless its
// alias table says otherwise. A new alias needs an entry there too. Names may hold only letters,
// dots and single spaces, because other characters are blanked in the searched text and such a
// name could not match.
const std::vector<std::string>& countries() {
    static const std::vector<std::string> v = {
        "India", "Myanmar", "Burma", "Bangladesh", "Sri Lanka", "Nepal", "Bhutan", "Pakistan", "Afghanistan",
        "China", "Hong Kong", "Japan", "South Korea", "Korea", "Taiwan", "Vietnam", "Thailand", "Malaysia",
        "Singapore", "Indonesia", "Philippines", "Cambodia", "Laos", "United Arab Emirates", "UAE", "Saudi Arabia",
        "Oman", "Qatar", "Kuwait", "Bahrain", "Iran", "Iraq", "Turkey", "Israel", "Jordan", "Lebanon", "Egypt",
        "Kenya", "Tanzania", "Uganda", "Ethiopia", "Nigeria", "Ghana", "South Africa", "Mauritius", "Madagascar",
        "Morocco", "Tunisia", "Algeria", "United Kingdom", "UK", "England", "Ireland", "France", "Germany", "Italy",
        "Spain", "Portugal", "Netherlands", "Belgium", "Switzerland", "Austria", "Sweden", "Norway", "Denmark",
        "Finland", "Poland", "Greece", "Russia", "Ukraine", "United States", "USA", "U.S.A", "America", "Canada",
        "Mexico", "Brazil", "Argentina", "Chile", "Peru", "Colombia", "Australia", "New Zealand", "Fiji",
    };
    return v;
}

// The order decides ties: `footer_info` takes the first code of this list that stands in the
// words, not the first in the text. Words naming both INR and USD give USD.
const std::vector<std::string>& currency_codes() {
    static const std::vector<std::string> v = {"USD", "EUR", "GBP", "AED", "AUD", "CAD", "SGD", "JPY", "CNY", "CHF",
                                               "SAR", "MYR", "THB", "BDT", "LKR", "NPR", "MMK", "KES", "ZAR", "INR"};
    return v;
}

// The separator depends on what is already written, so empty strings at the front leave no trace
// while later ones do: {"", "a", "", "b"} with ", " gives "a, , b".
std::string join(const std::vector<std::string>& v, const std::string& sep) {
    std::string out;
    for (const auto& s : v) {
        if (!out.empty()) out += sep;
        out += s;
    }
    return out;
}

// Keeps the order of first appearance and compares exactly, so texts differing only in case both
// stay. The limit applies to the joined text, not to each piece.
std::string join_unique(const std::vector<std::string>& v, size_t limit) {
    std::vector<std::string> seen;
    for (const auto& s : v)
        if (std::find(seen.begin(), seen.end(), s) == seen.end()) seen.push_back(s);
    return cut(join(seen, ", "), limit);
}

bool has_field(const Mapping& m, const char* f) { return m.count(f) > 0; }

// Gives a shared blank cell when the field has no column or the row is too short, so callers need
// no check of their own. A negative column turns into a huge index and ends there too. Otherwise
// the reference points into `row` and must not outlive it.
const Cell& cell_of(const Row& row, const Mapping& m, const char* f) {
    static const Cell empty;
    auto it = m.find(f);
    if (it == m.end() || size_t(it->second) >= row.size()) return empty;
    return row[size_t(it->second)];
}

// Drops everything but ASCII digits and stops adding at `limit`: "8471.30.10" with a limit of 8
// gives "84713010".
std::string digits_of(const std::string& s, size_t limit) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9' && out.size() < limit) out += c;
    return out;
}

// The first non-blank text cell of a row.
std::string first_text(const Row& row) {
    for (const auto& c : row)
        if (c.is_text() && !blank(c.text())) return text(c);
    return {};
}

// The rightmost number wins, since amounts tend to stand at the end of a row: "Freight", 2, 500
// read from column 1 gives 500. A start past the end of the row gives nothing.
std::optional<double> last_number_from(const Row& row, size_t from) {
    std::optional<double> last;
    for (size_t i = from; i < row.size(); ++i)
        if (auto v = number(row[i])) last = v;
    return last;
}

// One of `lead` (possibly empty), then one of `heads` ending a word.
bool starts_after(std::string_view n, const scan::WordList& lead, scan::Words heads) {
    // A lead that fits does not settle it; the next ones must still be tried. For "add: cgst" the
    // empty lead and "add" both fit but leave no head at the front, and only "add: " leaves
    // "cgst".
    for (const auto& l : lead)
        if (scan::starts(n, l) && scan::starts_word_any(n.substr(l.size()), heads)) return true;
    return false;
}

}  // namespace

// Finds a country named anywhere in the text and gives its usual name, or an empty string. The
// longest name present wins, wherever it stands: "India to South Korea" gives "South Korea".
std::string country_of(std::string_view s) {
    std::string t = lower(s);
    // Each other byte becomes one space, so "Hong-Kong" still matches "hong kong". Two such bytes
    // in a row leave two spaces, which do not match.
    for (char& c : t)
        if (!((c >= 'a' && c <= 'z') || c == '.' || c == ' ')) c = ' ';
    // Longest names first, so "South Korea" is found before "Korea".
    static const std::vector<std::string> by_length = [] {
        std::vector<std::string> v = countries();
        std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
        return v;
    }();
    // Keyed by the lower-cased name. A name without an entry is returned as the list spells it.
    static const std::map<std::string, std::string> canon = {
        {"burma", "Myanmar"},      {"uae", "United Arab Emirates"}, {"uk", "United Kingdom"},
        {"england", "United Kingdom"}, {"usa", "United States"},   {"u.s.a", "United States"},
        {"america", "United States"}, {"korea", "South Korea"},
    };
    auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
    for (const auto& name : by_length) {
        std::string l = lower(name);
        // A hit inside a longer word must not hide a later one, so the search resumes one byte on:
        // in "Indiana, India" the hit at 0 is refused for the "n" after it and the one at 9 is
        // taken. Only letters refuse a hit, so "U.S.A." passes with its last dot.
        for (size_t p = t.find(l); p != std::string::npos; p = t.find(l, p + 1)) {
            bool before = p > 0 && letter(t[p - 1]);
            bool after = p + l.size() < t.size() && letter(t[p + l.size()]);
            if (before || after) continue;
            auto it = canon.find(l);
            return it == canon.end() ? name : it->second;
        }
    }
    return {};
}

// Sorts the lines of one party's box by elimination: tax number, registration, state, contact and
// country lines are taken out first, then the first line left is the name and the others the
// address. The order of the tests matters, as a line handled by one is not seen by the next.
Party buyer_details(const std::vector<std::string>& lines, const std::string& own_gstin) {
    Party p;
    std::vector<std::string> address;
    bool named = false;
    for (const auto& raw : lines) {
        std::string t = text(raw);
        if (t.empty()) continue;
        const std::string l = lower(t);
        // Only the first number that is not `own_gstin` is kept. A line with nothing else but GST
        // words is finished here; one with more text goes on to the tests below unchanged.
        if (p.gstin.empty()) {
            std::string up = upper(t);
            for (const std::string& g : gstins_in(up)) {
                if (g == own_gstin) continue;
                p.gstin = g;
                std::string rest = t;
                // The position comes from the upper-cased copy but is used on the original, so
                // `upper` has to keep byte offsets.
                rest.erase(up.find(g), g.size());
                if (strip(without_gst_words(rest), " :-,").empty()) goto next_line;
                break;
            }
        }
        // Must come after the GSTIN search, or a line such as "GSTIN: ..." would be dropped before
        // its number was read. The word has to end there, so "Pandit Stores" is not taken for a
        // "pan" line.
        if (scan::starts_word_any(l, {"gst", "gstin", "pan", "cin", "fssai", "iec", "vat", "tax id", "tin"})) continue;
        if (auto value = state_line_value(t)) {
            // The value without its code is preferred; when the line gives nothing but a code, the
            // code itself is kept. A later state line replaces an earlier one.
            std::string s = strip(state_without_code(*value), " ,-");
            p.state = s.empty() ? strip(*value) : s;
            continue;
        }
        if (scan::starts_word_any(
                l, {"ph", "phone", "mob", "mobile", "tel", "cell", "fax", "e-mail", "email", "attn", "contact"}))
            continue;
        // A labelled country replaces one picked up from an address line earlier. When the name is
        // not in the list, the text is kept as written.
        if (auto value = country_line_value(t)) {
            std::string c = country_of(t);
            p.country = c.empty() ? strip(*value) : c;
            continue;
        }
        // The flag, not an empty `p.name`, tells whether the name line has passed: a line that
        // strips down to nothing still counts as the name, and the next one goes to the address.
        if (!named) {
            p.name = strip(without_honorific(t), " :-,");
            named = true;
        } else {
            address.push_back(t);
            // Only address lines are searched for a country, so a firm called "India Traders" does
            // not get its country from its name.
            if (p.country.empty()) p.country = country_of(t);
        }
    next_line:;
    }
    p.address = cut(join(address, "\n"), 800);
    return p;
}

// Gives the leftmost text with two letters outside the skipped columns, and its column. When there
// is none the column is -1, and callers have to allow for that.
std::pair<std::string, int> first_text_label(const Row& cells, const std::set<int>& skip) {
    for (size_t i = 0; i < cells.size(); ++i) {
        if (skip.count(int(i)) || !cells[i].is_text()) continue;
        std::string t = text(cells[i]);
        if (has_two_letters(t)) return {t, int(i)};
    }
    return {"", -1};
}

// Walks the rows below the heading and gives each to the first reading that fits: footer, tax on a
// charge, charge, total, then text or goods. Text rows before the first item wait in `pending` and
// become part of its name; those right under an item lengthen that item's name.
ItemsRead items(const Grid& g, int head_last, const Mapping& mapping) {
    ItemsRead out;
    std::vector<std::string> marks, pkgs, pending;
    std::set<int> skip;
    // Text in these columns would be mistaken for a row's label when the description is empty.
    for (const char* f : {"serial", "hsn", "marks", "pkgs"})
        if (has_field(mapping, f)) skip.insert(mapping.at(f));
    int desc_col = has_field(mapping, "desc") ? mapping.at("desc") : -1;
    std::string disc_heading = has_field(mapping, "disc") ? norm(at(g, head_last, mapping.at("disc"))) : std::string();
    // "Qty (Pcs)": the unit of every line that writes none of its own.
    const std::string heading_unit =
        has_field(mapping, "qty") ? unit_in_heading(text(at(g, head_last, mapping.at("qty")))) : std::string();
    bool after_blank = false;
    for (size_t r = size_t(head_last) + 1; r < g.size(); ++r) {
        Row row = g[r];
        // Works on a copy: short rows are padded with blank cells, and cells beyond MAX_COLS are
        // not read.
        row.resize(MAX_COLS);
        if (row_blank(row)) {
            after_blank = true;
            continue;
        }
        // Taken and cleared before any `continue` below, so the flag speaks only of the row
        // directly above.
        bool came_after_blank = after_blank;
        after_blank = false;
        std::string desc = text(cell_of(row, mapping, "desc"));
        std::string label = desc;
        int label_col = desc_col;
        // `desc` stays empty when the label comes from another column. The steps below rely on
        // that to tell a described line from a bare row of figures.
        if (label.empty()) std::tie(label, label_col) = first_text_label(row, skip);
        std::string first = first_text(row);
        // The row's first text is tested as well, since footer words may stand in a column the
        // label search skips. Before any item is read such a row is only passed over; after that
        // it ends the table.
        if ((!label.empty() && is_footer(norm(label))) || (!first.empty() && is_footer(norm(first)))) {
            if (!out.items.empty()) break;
            continue;
        }
        // The figure of a charge row: in the amount column, else the last
        // number right of its label.
        auto charge_value = [&]() {
            std::optional<double> value;
            if (has_field(mapping, "amount")) value = number(cell_of(row, mapping, "amount"));
            if (!value) {
                // The search starts right of the label, so a number to its left, such as a serial,
                // is not taken for the charge. With the label in column 1 it starts at 2.
                int from = (!desc.empty() ? desc_col : label_col) + 1;
                value = last_number_from(row, size_t(std::max(from, 0)));
            }
            return value;
        };
        if (!label.empty()) {
            // Tax on a charge ("CGST on Freight @ 9%") is tax, kept with the
            // charge it is levied on; it is neither the charge nor goods.
            if (std::string on = taxed_charge(label); !on.empty()) {
                // A zero tax is not recorded, yet the row is still used up and cannot become
                // goods.
                if (auto value = charge_value(); value && *value != 0)
                    out.charges.push_back({cut(label, 60), "tax", *value, std::nullopt, on});
                continue;
            }
            if (std::string kind = classify_charge(label); !kind.empty()) {
                std::optional<double> value = charge_value();
                std::optional<double> percent;
                if (kind == "discount") {
                    // The label is asked first ("Discount @ 5%"), then the text cells right of it
                    // that hold a "%". Commas are removed there so that a figure with thousands
                    // separators reads as one number.
                    percent = percent_in(label);
                    if (!percent) {
                        for (size_t i = size_t(std::max(label_col, 0)) + 1; i < row.size(); ++i) {
                            if (!row[i].is_text()) continue;
                            std::string t = text(row[i]);
                            if (t.find('%') == std::string::npos) continue;
                            std::erase(t, ',');
                            if (auto n = first_number_in(t)) {
                                percent = n;
                                break;
                            }
                        }
                    }
                    // When the row's only figure is the percentage, `charge_value` may have read
                    // the same cell. For "Discount" beside "5%" the sum of 5 is dropped, leaving a
                    // percentage of 5 and an amount of 0.
                    if (percent && value && *value == *percent) value.reset();
                }
                // A charge named without any figure is dropped whole, so its label does not
                // lengthen the name of the item above.
                if (!value && !percent) continue;
                double amount = value.value_or(0.0);
                // "Less: discount" takes money off whichever sign was typed: both 200 and -200
                // give -200. Without "less" the sign stays as written.
                if (kind == "discount" && scan::starts(norm(label), "less")) amount = -std::abs(amount);
                out.charges.push_back({cut(label, 60), kind, amount, percent, ""});
                continue;
            }
        }
        // Comes after the charges, so a label that reads as both counts as a charge. The figures
        // of these rows are left to `totals_from`.
        if (!label.empty() && is_total_row(norm(label))) continue;
        QtyUnit qu = qty_unit(cell_of(row, mapping, "qty"));
        std::optional<double> rate = number(cell_of(row, mapping, "rate"));
        std::optional<double> amount = number(cell_of(row, mapping, "amount"));
        bool numbers = qu.quantity || rate || amount;
        // A text-only row right under an item continues its name: "Cotton shirts" followed by
        // "size M" gives "Cotton shirts size M". After a blank row it is no longer taken as part
        // of the item and is dropped.
        if (!numbers && !desc.empty()) {
            if (!out.items.empty() && !came_after_blank)
                out.items.back().name = cut(out.items.back().name + " " + desc, 300);
            else if (out.items.empty())
                pending.push_back(desc);
        }
        // Read before rows without numbers are left out, because marks and packages may stand
        // beside plain text lines too.
        if (std::string m = text(cell_of(row, mapping, "marks")); !m.empty()) marks.push_back(m);
        if (!desc.empty())
            if (std::string p = text(cell_of(row, mapping, "pkgs")); !p.empty()) pkgs.push_back(p);
        if (!numbers) continue;
        bool no_description = false;
        if (desc.empty()) {
            if (!out.items.empty()) {
                // Figures with no description under the goods are no item. A positive amount is
                // kept as a likely total, the last one winning, and is used only if no labelled
                // grand total is found.
                if (amount && *amount > 0) out.grand = amount;
                continue;
            }
            desc = cut(join(pending, " "), 300);
            // Cleared once used, so that the waiting lines go into the first item only.
            pending.clear();
            if (desc.empty()) {
                desc = "Goods";
                no_description = true;
            }
        } else if (out.items.empty() && !pending.empty()) {
            // A first item with its own description gets the waiting lines in front: "Readymade
            // garments" and then "Shirts" gives "Readymade garments Shirts".
            pending.push_back(desc);
            desc = cut(join(pending, " "), 300);
            pending.clear();
        }
        DescQty split = split_qty_from_description(desc);
        ItemRow item;
        item.name = cut(split.description, 300);
        item.hsn = digits_of(text(cell_of(row, mapping, "hsn")), 8);
        item.quantity = qu.quantity ? qu.quantity : split.quantity;
        std::string unit = text(cell_of(row, mapping, "unit"));
        // The unit follows the source of the quantity, so a quantity from the quantity column is
        // not paired with a unit found in the description. The unit column comes before both, the
        // heading's unit after them.
        if (unit.empty()) unit = qu.quantity ? qu.unit : split.unit;
        if (unit.empty()) unit = heading_unit;
        item.unit = cut(unit, 20);
        item.rate = rate;
        item.amount = amount;
        item.gst_rate = number(cell_of(row, mapping, "gst"));
        // The column holds one of two equal halves of the tax, so 9 gives a rate of 18. It is used
        // only when the full rate is missing.
        if (!item.gst_rate && has_field(mapping, "gst_half"))
            if (auto half = number(cell_of(row, mapping, "gst_half"))) item.gst_rate = *half * 2;
        item.no_description = no_description;
        if (has_field(mapping, "disc")) {
            auto d = number(cell_of(row, mapping, "disc"));
            if (d && *d != 0) {
                bool amount_word = disc_heading.find("amt") != std::string::npos ||
                                   disc_heading.find("amount") != std::string::npos ||
                                   disc_heading.find("value") != std::string::npos;
                // A "%" in the heading settles it. Without one, and without a word for an amount,
                // 10 is read as 10 percent while 250 or -50 is a sum, kept as 250 or 50. A figure
                // outside 0 to 100 under a "%" heading gives 0 percent.
                if (disc_heading.find('%') != std::string::npos || (!amount_word && *d > 0 && *d <= 100))
                    item.discount_percent = (*d >= 0 && *d <= 100) ? *d : 0;
                else
                    item.discount_amount = std::abs(*d);
            }
        }
        out.items.push_back(std::move(item));
    }
    out.marks = join_unique(marks, 200);
    out.packages = join_unique(pkgs, 200);
    return out;
}

// Tests each cell from row `first` down against the labels. The figure is the last number right of
// the label, or else the one after a colon in the same cell; a key without a figure stays absent
// from the result.
StatedTotals totals_from(const Grid& g, int first) {
    using scan::WordList;
    // Makes ten openings, from the empty one to "add: output ", so that "cgst" and "add: output
    // cgst" are both found.
    static const WordList lead = scan::forms({{"", "add", "add:", "add ", "add: "}, {"", "output "}});
    // The first entry whose test passes takes the cell, so the order matters. A bare "total" must
    // be the whole cell, which keeps "total qty" from being read as the grand total.
    static const std::vector<std::pair<std::string, std::function<bool(std::string_view)>>> labels = {
        {"grand",
         [](std::string_view n) {
             return n == "total" ||
                    scan::contains_any(n, {"grand total", "total invoice value", "invoice total", "total amount",
                                           "net payable", "amount payable", "net amount", "total payable",
                                           "invoice value", "bill amount", "total value"});
         }},
        {"cgst", [](std::string_view n) { return starts_after(n, lead, {"cgst"}); }},
        {"sgst",
         [](std::string_view n) {
             return starts_after(n, lead, {"sgst", "utgst"});
         }},
        {"igst", [](std::string_view n) { return starts_after(n, lead, {"igst"}); }},
        {"tax",
         [](std::string_view n) {
             return scan::starts_any(n, {"total gst", "total tax", "gst amount", "tax amount", "total tax amount"});
         }},
    };
    StatedTotals out;
    for (size_t r = size_t(std::max(first, 0)); r < g.size(); ++r) {
        const Row& row = g[r];
        for (size_t c = 0; c < row.size(); ++c) {
            std::string n = norm(row[c]);
            // Longer cells are taken for sentences, not labels.
            if (n.empty() || length(n) > 40) continue;
            // Tax on a charge is not the tax of the goods the totals state.
            if (!taxed_charge(n).empty()) continue;
            for (const auto& [key, test] : labels) {
                if (!test(n)) continue;
                std::optional<double> figure = last_number_from(row, c + 1);
                if (!figure) {
                    std::string after = after_colon(text(row[c]));
                    if (!after.empty()) figure = number(Cell(after));
                }
                // A later grand total replaces an earlier one, as "Total" 1,000 may be followed by
                // "Grand Total" 1,180. For the taxes the first figure found stays.
                if (figure && (key == "grand" || !out.count(key))) out[key] = *figure;
                break;
            }
        }
    }
    return out;
}

// Goes from the strongest sign to the weakest: a symbol in the heading, a code in the heading, a
// code in any text cell, then a currency spelled out. Symbols elsewhere in the sheet are not
// considered. An empty result lets the caller fall back on the amount in words.
std::string detect_currency(const Grid& g, int head_row) {
    std::string heading;
    if (head_row >= 0 && size_t(head_row) < g.size())
        for (const auto& c : g[size_t(head_row)])
            if (std::string t = text(c); !t.empty()) heading += (heading.empty() ? "" : " ") + t;
    // The heading is searched for these UTF-8 bytes in list order, so the first pair found wins
    // even if another symbol stands earlier in the text.
    static const std::vector<std::pair<std::string, std::string>> symbols = {
        {"$", "USD"}, {"\xE2\x82\xAC", "EUR"}, {"\xC2\xA3", "GBP"}, {"\xC2\xA5", "JPY"}, {"\xE2\x82\xB9", "INR"}};
    for (const auto& [sym, code] : symbols)
        if (heading.find(sym) != std::string::npos) return code;
    if (std::string code = first_currency_code(upper(heading)); !code.empty()) return code;
    std::string all;
    for (const auto& row : g)
        for (const auto& c : row)
            if (c.is_text()) all += " " + c.text();
    if (std::string code = first_currency_code(upper(all)); !code.empty()) return code;
    const std::string l = lower(all);
    // A bare "dollar" decides nothing, since several currencies share the word.
    if (scan::contains_any(l, {"usdollar", "us dollar", "us.dollar", "us. dollar", "united states dollar"}))
        return "USD";
    if (scan::has_word_any(l, {"euro", "euros"})) return "EUR";
    return {};
}

// Goes over the rows twice: once for weights and notes, cell by cell, and once for the amount in
// words, which may stand up to two rows below its label.
FooterInfo footer_info(const Grid& g, int first) {
    FooterInfo out;
    std::vector<std::string> notes;
    // Removes thousands commas before reading, so "1,250.5" gives 1250.5 and not 1. An empty text
    // or one starting with a dot gives no weight.
    auto weight = [](std::string s) -> std::optional<double> {
        std::erase(s, ',');
        if (s.empty() || s[0] == '.') return std::nullopt;
        return std::strtod(s.c_str(), nullptr);
    };
    size_t from = size_t(std::max(first, 0));
    for (size_t r = from; r < g.size(); ++r)
        for (const auto& c : g[r]) {
            if (!c.is_text() || blank(c.text())) continue;
            std::string t = text(c);
            const std::string l = lower(t);
            // Lines that state the amount in words are left to the second pass and must not end up
            // among the notes.
            if (scan::starts_any(l, {"amount chargeable", "amount in words", "in words", "rupees"}) ||
                scan::starts_word_any(l, {"say", "usd", "eur", "gbp", "us dollar", "us dollars"}))
                continue;
            // One cell gives at most one weight, net being tried first; a later cell replaces the
            // figure of an earlier one. The same cell may still be kept as a note.
            if (auto net = total_weight_in(t, "net")) {
                if (auto w = weight(*net)) out.net_wt = w;
            } else if (auto gross = total_weight_in(t, "gross")) {
                if (auto w = weight(*gross)) out.gross_wt = w;
            }
            if (is_footer_note(t) && std::find(notes.begin(), notes.end(), t) == notes.end()) notes.push_back(t);
        }
    bool found = false;
    for (size_t r = from; r < g.size() && !found; ++r)
        for (const auto& c : g[r]) {
            if (!c.is_text() ||
                !scan::contains_any(lower(c.text()), {"amount chargeable", "amount in words", "in words"}))
                continue;
            // The order is the order of trust: the text after the label's colon, the whole cell,
            // then the text cells of the next two rows. The first that reads as a non-zero amount
            // is taken.
            std::vector<std::string> candidates;
            if (std::string a = after_colon(c.text()); !a.empty()) candidates.push_back(a);
            candidates.push_back(text(c));
            for (size_t k = r + 1; k <= r + 2 && k < g.size(); ++k)
                for (const auto& n : g[k])
                    if (n.is_text() && !blank(n.text())) candidates.push_back(text(n));
            for (const auto& cand : candidates) {
                std::string cleaned = without_words_label(cand);
                if (!reads_as_amount(cleaned)) continue;
                auto v = words_to_number(cleaned);
                if (!v || *v == 0) continue;
                out.words = cut(strip(cleaned), 300);
                out.words_total = v;
                found = true;
                break;
            }
            if (found) break;
        }
    std::string up = upper(out.words);
    for (const auto& code : currency_codes())
        if (scan::has_word(up, code)) {
            out.words_currency = code;
            break;
        }
    out.notes = cut(join(notes, " "), 1000);
    return out;
}

// `first` and `last` are the first and last rows of the goods heading. Parties and fields are
// looked for only above `first`, goods and totals only below `last`.
InvoiceRecord parse_invoice_layout(const Grid& g, int first, int last, const Mapping& mapping,
                                   const std::string& own_gstin) {
    InvoiceRecord rec;
    int top = first;
    auto labels = find_labels(g, top);
    // The invoice number: beside or below a number label, else written after
    // "Invoice No" inside any cell.
    bool have_number = false;
    for (int r = 0; r < top && !have_number; ++r)
        for (int c = 0; c < MAX_COLS && !have_number; ++c) {
            std::string n = cut(norm(at(g, r, c)), 40);
            if (n.empty() || !is_number_label(n)) continue;
            for (const Cell& cand : cells_near(g, r, c, 3, 3)) {
                // A number stored as a figure is made text first, so 1024 goes through the same
                // tests as "INV/1024".
                std::string t = cand.is_int() ? std::to_string(cand.whole())
                                : cand.is_double() ? shortest_number_text(cand.decimal())
                                                   : text(cand);
                if (t.empty() || is_placeholder(t)) continue;
                // Only the part before a colon is tested as a label, so a neighbour like "Date:
                // ..." is refused. Without a colon `find` gives npos and the whole text is tested.
                if (is_label(t.substr(0, t.find(':'))) || is_just_date(t)) continue;
                std::string num = clean_number_text(Cell(t));
                if (num.empty() || is_field_label(num)) continue;
                rec.number = num;
                have_number = true;
                break;
            }
        }
    if (!have_number) {
        for (int r = 0; r < top && !have_number; ++r)
            for (int c = 0; c < MAX_COLS && !have_number; ++c)
                for (const std::string& run : inline_numbers(text(at(g, r, c)))) {
                    if (is_placeholder(run)) continue;
                    rec.number = run;
                    have_number = true;
                    break;
                }
    }
    rec.date = find_date(g, top);

    auto buyer_lines = box_lines(g, labels, "buyer", top);
    auto consignee_lines = box_lines(g, labels, "consignee", top);
    auto exporter_lines = box_lines(g, labels, "exporter", top);
    // `party` falls back on the consignee when there is no buyer's box, while `buyer` is read from
    // its own box alone and then stays empty. `buyer_same` further down depends on that
    // difference.
    Party party = buyer_details(buyer_lines.empty() ? consignee_lines : buyer_lines, own_gstin);
    Party consignee = buyer_details(consignee_lines, own_gstin);
    Party buyer = buyer_details(buyer_lines, own_gstin);
    Party exporter = buyer_details(exporter_lines, "");
    for (const auto& l : exporter_lines)
        if (auto iec = iec_in(l)) rec.iec = *iec;
    // Without the own number, a number found anywhere above the heading could not be told from the
    // exporter's, so this search is skipped. Otherwise the first foreign one, row by row, is
    // taken.
    if (party.gstin.empty() && !own_gstin.empty()) {
        std::vector<std::string> found;
        for (int r = 0; r < top; ++r)
            for (int c = 0; c < MAX_COLS; ++c) {
                std::string up = upper(text(at(g, r, c)));
                for (const std::string& x : gstins_in(up)) {
                    if (x != own_gstin && std::find(found.begin(), found.end(), x) == found.end()) found.push_back(x);
                }
            }
        if (!found.empty()) party.gstin = found.front();
    }
    auto field = [&](const char* key) { return single(box_lines(g, labels, key, top)); };
    rec.country_origin = field("origin");
    rec.country_destination = field("dest");
    rec.pre_carriage = field("precarriage");
    rec.place_of_receipt = field("receipt");
    rec.vessel = field("vessel");
    rec.port_of_loading = field("loading");
    rec.port_of_discharge = field("discharge");
    rec.place_of_delivery = field("delivery");
    rec.terms = field("terms");
    rec.other_reference = field("otherref");
    rec.payment_terms = field("payment");

    std::string order = field("order");
    rec.order_date = parse_date(Cell(order));
    // The date is cut out of the reference and the separators left at its ends are stripped:
    // "PO-17, 5/4/2026" gives the number "PO-17" and the date on its own.
    if (!rec.order_date.empty()) {
        rec.order_no = cut(strip(without_date_pieces(order), " ,:-/&"), 100);
    } else {
        rec.order_no = cut(order, 100);
    }
    if (rec.terms.empty()) {
        static const std::set<std::string> incoterms = {"CIF", "FOB", "CFR", "EXW", "FCA", "CPT",
                                                        "CIP", "DAP", "DDP", "DAT", "CNF", "C&F"};
        for (int r = 0; r < top; ++r)
            for (int c = 0; c < MAX_COLS; ++c) {
                const Cell& cell = at(g, r, c);
                if (!cell.is_text()) continue;
                std::string t = upper(strip(cell.text()));
                // The term must fill its cell alone, so the letters inside a longer text do not
                // count. If several cells qualify, the last one stays.
                if (incoterms.count(t)) rec.terms = t;
            }
    }

    // `items` takes the heading's last row and starts one below it by itself; the two readers
    // after it take their first row directly, hence the `+ 1`.
    ItemsRead read = items(g, last, mapping);
    FooterInfo foot = footer_info(g, last + 1);
    rec.sheet_totals = totals_from(g, last + 1);
    // A labelled grand total outranks the bare figure found under the goods.
    if (read.grand && !rec.sheet_totals.count("grand")) rec.sheet_totals["grand"] = *read.grand;
    rec.currency = detect_currency(g, last);
    if (rec.currency.empty()) rec.currency = foot.words_currency;

    rec.party = party.name;
    rec.address = party.address;
    rec.gstin = party.gstin;
    rec.state = party.state;
    rec.country = !party.country.empty() ? party.country : !consignee.country.empty() ? consignee.country : buyer.country;
    rec.consignee_name = consignee.name;
    rec.consignee_address = consignee.address;
    rec.consignee_country = consignee.country;
    rec.buyer_name = buyer.name;
    rec.buyer_address = buyer.address;
    rec.buyer_country = buyer.country;
    rec.buyer_same = buyer.name.empty();
    auto box_text = [](const std::vector<std::string>& lines) {
        std::vector<std::string> kept;
        for (const auto& l : lines)
            if (std::string t = text(l); !t.empty()) kept.push_back(t);
        return join(kept, "\n");
    };
    rec.buyer_box = box_text(buyer_lines);
    rec.consignee_box = box_text(consignee_lines);
    rec.exporter_name = exporter.name;
    rec.exporter_address = exporter.address;
    std::vector<std::string> ship;
    for (const auto& s : {consignee.name, consignee.address})
        if (!s.empty()) ship.push_back(s);
    rec.ship_to = cut(join(ship, ", "), 300);
    rec.ship_name = consignee.name;
    rec.ship_address = consignee.address;
    rec.ship_country = consignee.country;
    int shipping = 0;
    for (const char* k : {"dest", "terms", "origin", "vessel", "loading", "receipt", "delivery", "discharge", "precarriage"})
        shipping += labels.count(k) ? 1 : 0;
    // Counts labels found, whether or not their boxes hold anything. Three of the nine are enough,
    // for example "dest", "vessel" and "loading".
    rec.export_layout = shipping >= 3;
    rec.marks = read.marks;
    rec.packages = read.packages;
    rec.items = std::move(read.items);
    rec.charges = std::move(read.charges);
    rec.notes = foot.notes;
    rec.net_wt = foot.net_wt;
    rec.gross_wt = foot.gross_wt;
    rec.words = foot.words;
    rec.words_total = foot.words_total;
    return rec;
}

// Gives nullopt only for an empty grid. A sheet without a heading still gives a result, with a
// hint for the user in place of an invoice.
std::optional<SheetResult> parse_sheet(const Grid& g, const std::string& own_gstin) {
    if (g.empty()) return std::nullopt;
    SheetResult out;
    Header h = find_header(g);
    if (!h.first) {
        out.kind = SheetResult::Kind::no_table;
        out.invoice.hint = NO_TABLE_HINT;
        return out;
    }
    // Relies on `find_header` setting `last` whenever it sets `first`.
    int first = *h.first, last = *h.last;
    // This second mapping only decides about the plain table and serves it; the invoice reader
    // gets `h.mapping`. A heading over rows 7 and 8 is passed as a start of 7 and a count of 2.
    Mapping table = first == last ? map_columns(g[size_t(first)], true)
                                  : map_columns_multi(g, first, last - first + 1, true);
    // An invoice number column beside a party or date column means that the rows are invoices
    // themselves, not the goods of one.
    if (table.count("inv_no") && (table.count("party") || table.count("date"))) {
        out.kind = SheetResult::Kind::plain_table;
        // The whole grid is handed on, rows above the heading included, so `head` is needed to
        // know where the data begins.
        out.table = g;
        out.head = last;
        out.mapping = std::move(table);
        return out;
    }
    out.kind = SheetResult::Kind::invoice;
    out.invoice = parse_invoice_layout(g, first, last, h.mapping, own_gstin);
    return out;
}

}  // namespace vl::workbooks
