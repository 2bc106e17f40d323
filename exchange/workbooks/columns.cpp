/*
 * Turns the heading cells of a table into a map from field name to column, and finds where in a
 * sheet the items table's heading stands. The heading tests feed two ordered rule lists, built on
 * first use and unchanged afterwards. The mapping functions offer each column to the rules as one
 * or two spellings of its heading, and apply_rules hands out fields from left to right, so rule
 * order and column order both decide the result. The heading search builds these spellings for
 * spans of one to three rows, maps them, and lets the caller's acceptance tests judge the mapping.
 */
#include "exchange/workbooks/columns.h"

#include <functional>

#include "exchange/workbooks/scan.h"

namespace vl::workbooks {

namespace {

bool has(const Mapping& m, const char* f) { return m.count(f) > 0; }

}  // namespace

bool is_marks_heading(std::string_view v) { return scan::contains_any(v, {"marks", "container"}); }

bool is_package_heading(std::string_view v) {
    // Besides the fixed phrases, the list holds "no & kind" with and without the space on either
    // side of "&", so "no& kind" and "no&kind" are found too.
    static const scan::WordList words = [] {
        scan::WordList out = scan::forms({{"no"}, {" ", ""}, {"&"}, {" ", ""}, {"kind"}});
        for (std::string_view x : {"kind of pk", "kind of package", "packages", "pkgs"}) out.emplace_back(x);
        return out;
    }();
    return scan::contains_any(v, words);
}

bool is_serial_heading(std::string_view v) {
    // Short forms such as "no" and "sr" must be the whole heading; looked for anywhere in the
    // text, "no" would also take "invoice no". A heading that starts with "serial" may go on, but
    // not onto a second line.
    return scan::equals_any(v, {"sno", "s no", "srno", "sr no", "slno", "sl no", "s n", "sr", "sl", "no", "#"}) ||
           (scan::starts(v, "serial") && v.find_first_of("\n\r") == std::string_view::npos);
}

bool is_hsn_heading(std::string_view v) {
    return scan::has_word_any(v, {"hsn", "sac"}) || scan::contains_any(v, {"hsn/sac"});
}

bool is_qty_heading(std::string_view v) {
    return scan::has_word_any(v, {"qty", "quantity"}) || scan::equals_any(v, {"nos", "pcs", "pieces"});
}

bool is_gst_rate_heading(std::string_view v) {
    return scan::followed_on_line(v, {"gst", "tax", "vat"}, {"%", "rate"}) ||
           scan::followed_on_line(v, {"%", "rate"}, {"gst", "tax"});
}

// The order decides between rules that match the same heading. "gst rate" must meet gst before
// rate, "discount amount" disc before amount, and "item value" amount before desc, so moving an
// entry can change which column a field gets.
const Rules& column_rules() {
    static const Rules r = {
        {"marks", is_marks_heading},
        {"pkgs", is_package_heading},
        {"serial", is_serial_heading},
        {"hsn", is_hsn_heading},
        {"qty", is_qty_heading},
        {"unit",
         [](std::string_view v) {
             // Compared as a whole, so that "unit price" passes by and reaches the rate rule.
             return scan::equals_any(v, {"unit", "uom", "units", "unit of measure", "unit of measurement", "measure"});
         }},
        {"gst", is_gst_rate_heading},
        {"disc", [](std::string_view v) { return scan::contains_any(v, {"disc"}); }},
        {"rate",
         [](std::string_view v) {
             return scan::has_word_any(v, {"rate", "price", "unit price", "mrp"}) ||
                    scan::contains_any(v, {"unitpric", "unit pric"});
         }},
        {"amount",
         [](std::string_view v) {
             return scan::has_word_any(v, {"amount", "amt", "total", "value", "taxable"}) ||
                    scan::contains_any(v, {"totalvalue", "total value"});
         }},
        {"desc",
         [](std::string_view v) {
             // These are broad substrings, so the rule stands last: "product rate" and "goods
             // value" go to rate and amount first while those fields are free.
             // may_hold_description repeats this word list; a word added only here would not make
             // the heading search look at a row.
             return scan::contains_any(v, {"descr", "particular", "item", "product", "goods", "name of", "details",
                                           "material", "article", "commodity"});
         }},
    };
    return r;
}

const Rules& table_only() {
    // The parts are combined into spellings such as "inv. no", "billno" and "voucher #", so each
    // variation need not be listed by hand.
    static const scan::WordList numbers =
        scan::forms({{"invoice", "inv", "bill", "voucher", "document"}, {".", ""}, {" ", ""}, {"no", "number", "#"}});
    static const scan::WordList totals =
        scan::forms({{"invoice", "grand", "net", "bill", "total"}, {" ", ""}, {"total", "amount", "value"}});
    static const Rules r = {
        {"inv_no",
         [](std::string_view v) {
             return scan::contains_any(v, numbers) || scan::equals_any(v, {"invoice", "bill no"});
         }},
        {"date",
         [](std::string_view v) {
             return scan::equals_any(v, {"date", "invoice date", "inv date", "bill date"}) ||
                    scan::contains_any(v, {"dated"});
         }},
        {"party",
         [](std::string_view v) {
             return scan::contains_any(
                 v, {"customer", "buyer", "party", "bill to", "billed to", "client", "consignee", "name of the buyer"});
         }},
        {"gstin",
         [](std::string_view v) {
             return scan::contains_any(v, {"gstin", "gst no", "gst number", "gstuin", "gst uin"});
         }},
        {"state",
         [](std::string_view v) {
             return scan::equals_any(v, {"state", "buyer state", "customer state", "party state"}) ||
                    scan::contains_any(v, {"place of supply"});
         }},
        {"address", [](std::string_view v) { return scan::contains_any(v, {"address"}); }},
        {"grand",
         [](std::string_view v) {
             return scan::contains_any(v, totals) || scan::contains_any(v, {"total invoice", "amount payable"});
         }},
        {"currency",
         [](std::string_view v) {
             return scan::equals_any(v, {"currency", "curr"});
         }},
        {"country",
         [](std::string_view v) {
             return scan::equals_any(v, {"country", "buyer country", "customer country"});
         }},
    };
    return r;
}

// Gives each column the first rule, in list order, that matches one of its spellings and whose
// field is still free. A column that matches nothing is left out of the mapping. When `rules` is
// given, `table` has no effect.
Mapping apply_rules(const std::vector<std::vector<std::string>>& variants, bool table, const Rules* rules) {
    std::vector<const Rule*> list;
    if (rules) {
        for (const auto& r : *rules) list.push_back(&r);
    } else {
        // Placed ahead of the item columns, so in a plain invoice table the first "total amount"
        // becomes grand; a second one finds grand taken and falls through to amount.
        if (table)
            for (const auto& r : table_only()) list.push_back(&r);
        for (const auto& r : column_rules()) list.push_back(&r);
    }
    Mapping m;
    for (size_t col = 0; col < variants.size(); ++col) {
        bool done = false;
        for (const auto& v : variants[col]) {
            if (done) break;
            // Text longer than 70 is taken for a sentence or a note rather than a heading. Blank
            // spellings stand for empty columns and are passed over here.
            if (v.empty() || length(v) > 70) continue;
            for (const Rule* r : list) {
                // The leftmost column keeps a field. A later column with a similar heading is
                // still offered to the remaining rules and may end up under another field.
                if (m.count(r->field)) continue;
                if (!r->test(v)) continue;
                std::string field = r->field;
                // A tax amount must not take the place of the line's own amount: with "cgst
                // amount" to the left of "amount", the field goes to the second column.
                if (field == "amount" && (scan::has_word_any(v, {"cgst", "sgst", "igst"}) ||
                                          scan::contains_any(v, {"tax amount", "gst amount"})))
                    continue;
                // A percentage is neither a quantity nor a price, so "rate %" does not become the
                // rate column.
                if ((field == "qty" || field == "rate") && v.find('%') != std::string::npos) continue;
                // Central and state GST each carry half of the rate, so such a column is kept
                // under its own name instead of as the full rate. The gst field stays free for a
                // later IGST column, and a heading that also names IGST counts as the full rate.
                if (field == "gst" && scan::has_word_any(v, {"cgst", "sgst", "utgst"}) && !scan::has_word(v, "igst")) {
                    if (m.count("gst_half")) continue;
                    field = "gst_half";
                }
                m[field] = int(col);
                // Ends the search for this column, so a second spelling cannot give it another
                // field.
                done = true;
                break;
            }
        }
    }
    return m;
}

// Blank cells get an entry too, because the position in `variants` is the column number.
Mapping map_columns(const Row& row, bool table, const Rules* rules) {
    std::vector<std::vector<std::string>> variants;
    variants.reserve(row.size());
    for (const auto& c : row) variants.push_back({norm(c)});
    return apply_rules(variants, table, rules);
}

// Reads `count` rows from `first` as one heading, stopping at the end of the grid. The widest of
// these rows sets the number of columns, so a short row does not hide headings beside it.
Mapping map_columns_multi(const Grid& g, int first, int count, bool table, const Rules* rules) {
    size_t width = 0;
    for (int r = first; r < first + count && size_t(r) < g.size(); ++r) width = std::max(width, g[size_t(r)].size());
    std::vector<std::vector<std::string>> variants(width);
    for (size_t col = 0; col < width; ++col) {
        std::vector<std::string> parts;
        for (int r = first; r < first + count && size_t(r) < g.size(); ++r) {
            const Cell& c = at(g, r, int(col));
            if (!text(c).empty()) parts.push_back(norm(c));
        }
        if (parts.empty()) {
            variants[col] = {""};
            continue;
        }
        // Both readings of a split heading are kept, the spaced one tried first. "unit" above
        // "price" is recognised as "unit price", while "quantit" above "y" only makes sense
        // joined, as "quantity".
        std::string spaced, joined;
        for (size_t i = 0; i < parts.size(); ++i) {
            spaced += (i ? " " : "") + parts[i];
            joined += parts[i];
        }
        variants[col] = {spaced, joined};
    }
    return apply_rules(variants, table, rules);
}

// The weaker test, used for a heading in a single row: a description, one figure column and at
// least one more field of any kind. Serial, description and amount are enough.
bool is_item_header(const Mapping& m) {
    return has(m, "desc") && (has(m, "qty") || has(m, "rate") || has(m, "amount")) && m.size() >= 3;
}

// Asked of headings put together from several rows, where unrelated rows could combine by chance;
// whatever passes this also passes is_item_header.
bool is_strong_header(const Mapping& m) {
    return has(m, "desc") && has(m, "qty") && (has(m, "rate") || has(m, "amount"));
}

// Tells the tail of a split heading from the first row of items. A blank row is no fragment, and
// at least one piece must stand under a column that is already mapped.
bool is_fragment_row(const Row& row, const std::set<int>& columns) {
    bool any = false, in_columns = false;
    for (size_t i = 0; i < row.size(); ++i) {
        std::string t = text(row[i]);
        if (t.empty()) continue;
        // One number, one long text or one digit anywhere in the row marks it as data, whatever
        // the other cells hold.
        if (!row[i].is_text() || length(t) > 14) return false;
        for (char ch : t)
            if (ch >= '0' && ch <= '9') return false;
        any = true;
        if (columns.count(int(i))) in_columns = true;
    }
    return any && in_columns;
}

namespace {

// Every accepted heading maps `desc`, whose patterns (of the items table and
// of packing lists alike) are plain words: a span none of whose heading
// variants holds one of them cannot be accepted and is not mapped at all.
bool may_hold_description(const std::vector<std::vector<std::string>>& variants) {
    static const char* words[] = {"descr", "particular", "item",     "product", "goods",
                                  "name of", "details",  "material", "article", "commodity"};
    for (const auto& col : variants)
        for (const auto& v : col)
            for (const char* w : words)
                if (v.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

// Returns the first accepted heading, with zero-based inclusive rows, or a Header without rows
// when there is none. `accept_one` judges single rows; `accept_more` judges wider spans and each
// growth step. Both should require desc, since spans without a description word are never shown to
// them.
Header find_header_with(const Grid& g, const Rules* rules, const std::function<bool(const Mapping&)>& accept_one,
                        const std::function<bool(const Mapping&)>& accept_more) {
    int n = int(g.size());
    // Each cell's normalised text, worked out once for the three passes.
    std::vector<std::vector<std::string>> norms(g.size());
    for (size_t r = 0; r < g.size(); ++r) {
        norms[r].reserve(g[r].size());
        for (const auto& c : g[r]) norms[r].push_back(text(c).empty() ? std::string() : norm(c));
    }
    // Builds the same spellings as map_columns_multi, but from the cached texts. A span that runs
    // past the last row uses only the rows that exist.
    auto variants_of = [&](int start, int span) {
        size_t width = 0;
        for (int r = start; r < start + span && r < n; ++r) width = std::max(width, g[size_t(r)].size());
        std::vector<std::vector<std::string>> variants(width);
        for (size_t col = 0; col < width; ++col) {
            if (span == 1) {
                variants[col] = {col < norms[size_t(start)].size() ? norms[size_t(start)][col] : std::string()};
                continue;
            }
            std::vector<const std::string*> parts;
            for (int r = start; r < start + span && r < n; ++r)
                if (col < g[size_t(r)].size() && !text(g[size_t(r)][col]).empty()) parts.push_back(&norms[size_t(r)][col]);
            if (parts.empty()) {
                variants[col] = {""};
                continue;
            }
            std::string spaced, joined;
            for (size_t i = 0; i < parts.size(); ++i) {
                spaced += (i ? " " : "") + *parts[i];
                joined += *parts[i];
            }
            variants[col] = {spaced, joined};
        }
        return variants;
    };
    // The span is the outer loop, so a one-row heading far down the sheet still wins over a split
    // one near the top.
    for (int span = 1; span <= 3; ++span) {
        for (int start = 0; start < n; ++start) {
            auto variants = variants_of(start, span);
            if (!may_hold_description(variants)) continue;
            Mapping m = apply_rules(variants, false, rules);
            if (!(span == 1 ? accept_one(m) : accept_more(m))) continue;
            // Near the end of the grid the span may reach past the last row; the reported end must
            // not.
            int last = std::min(start + span, n) - 1;
            // Growth stops at three rows in all. A heading accepted at row 4 may take in row 5 and
            // then row 6.
            while (last - start + 1 < 3 && last + 1 < n) {
                // Collected anew for each step, because the longer heading may have mapped further
                // columns.
                std::set<int> cols;
                for (const auto& [f, c] : m) cols.insert(c);
                if (!is_fragment_row(g[size_t(last + 1)], cols)) break;
                // The span is mapped again from its first row, since a fragment can change what a
                // heading says. If the result is refused, the shorter heading and its mapping
                // stand.
                Mapping longer = apply_rules(variants_of(start, last - start + 2), false, rules);
                if (!accept_more(longer)) break;
                m = std::move(longer);
                ++last;
            }
            return {start, last, std::move(m)};
        }
    }
    return {};
}

Header find_header(const Grid& g) { return find_header_with(g, nullptr, is_item_header, is_strong_header); }

}  // namespace vl::workbooks
