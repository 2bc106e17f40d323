/*
 * Turns two kinds of grid into records: split_table makes one invoice for each distinct invoice
 * number of a plain table, and packing_info reads a packing list into lines and totals. Both find
 * their cells through a mapping from field name to column. split_table is given its heading and
 * mapping by the sheet parser, while packing_info looks for its own heading with pack_rules.
 * Packing weights are settled last, after the rows are read, because a stated figure goes before a
 * sum of the lines.
 */
#include "exchange/workbooks/tables.h"

#include <cmath>
#include <cstdio>

#include "exchange/workbooks/formula.h"
#include "exchange/workbooks/labels.h"
#include "exchange/workbooks/scan.h"
#include "exchange/workbooks/words.h"

namespace vl::workbooks {

namespace {

// An unmapped field and a column outside the row both give the shared empty cell, so callers need
// no check of their own. Otherwise the result refers into `row`, which must outlive it.
const Cell& cell_in(const Row& row, const Mapping& m, const char* f) {
    static const Cell empty;
    auto it = m.find(f);
    if (it == m.end() || size_t(it->second) >= row.size()) return empty;
    return row[size_t(it->second)];
}

bool mapped(const Mapping& m, const char* f) { return m.count(f) > 0; }

// Points and spaces drop out, so "7326.90.99" gives "73269099"; digits after the eighth are
// ignored.
std::string hsn_digits(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9' && out.size() < 8) out += c;
    return out;
}

// A sum rounded to 3 places; 0 counts as absent.
std::optional<double> present(double v) {
    // Rounding comes before the test, so a remainder such as 0.0004 counts as absent too.
    double r = round_half_even(v, 3);
    if (r == 0) return std::nullopt;
    return r;
}

std::optional<double> nonzero(std::optional<double> v) {
    if (v && *v == 0) return std::nullopt;
    return v;
}

// The word of "Each bale 12 bundles": "each" standing as a word, spaces,
// letters, one space and a digit.
std::string each_kind(std::string_view notes) {
    const std::string l = lower(notes);
    for (size_t p = l.find("each"); p != std::string::npos; p = l.find("each", p + 1)) {
        if (!scan::boundary(l, p)) continue;
        size_t a = scan::skip(l, p + 4, scan::is_space), b = scan::skip(l, a, scan::is_letter);
        // Exactly one space is accepted after the word, which fits because packing_info passes the
        // notes through `text` first. "Each bale 12 bundles" gives "bale".
        if (a > p + 4 && b > a && b + 1 < l.size() && l[b] == ' ' && scan::is_digit(l[b + 1]))
            return std::string(notes.substr(a, b - a));
    }
    return {};
}

}  // namespace

std::string general_number(double v) {
    char buf[64];
    // Six significant digits without trailing zeros: 12.0 gives "12" and 12.5 gives "12.5". From a
    // million on the result is in exponent form.
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

std::vector<InvoiceRecord> split_table(const SheetResult& plain) {
    const Grid& g = plain.table;
    const Mapping& m = plain.mapping;
    std::vector<InvoiceRecord> out;
    // Invoice number to its position in `out`. Rows of one invoice need not stand together, and a
    // position stays good while `out` grows, where a reference might not.
    std::map<std::string, size_t> index;
    std::map<size_t, bool> have_date, have_grand, have_gstin;
    // "Qty (Pcs)": the unit of every line that writes none of its own.
    const std::string heading_unit =
        mapped(m, "qty") ? unit_in_heading(text(cell_in(g[size_t(plain.head)], m, "qty"))) : std::string();
    for (size_t r = size_t(plain.head) + 1; r < g.size(); ++r) {
        Row row = g[r];
        // Done before references into the row are taken, since a resize may move the cells.
        row.resize(MAX_COLS);
        const Cell& no = cell_in(row, m, "inv_no");
        // A whole number held as a double is written without a fraction, so 1024.0 and the text
        // "1024" fall into one invoice. The limit keeps the cast within range.
        std::string inv_no = no.is_double() && no.decimal() == std::floor(no.decimal()) && std::fabs(no.decimal()) < 1e15
                                 ? std::to_string(static_cast<long long>(no.decimal()))
                                 : text(no);
        std::string desc = text(cell_in(row, m, "desc"));
        // Tax on a charge ("CGST on Freight") states tax, as a total row
        // does, but belongs with its charge.
        const std::string on = taxed_charge(desc);
        // A row adding the table up says "Total" where a number stands.
        if (inv_no.empty() || desc.empty() || (on.empty() && is_total_row(norm(desc))) ||
            scan::equals_any(norm(inv_no), {"total", "totals", "grand total", "sub total", "subtotal", "net total"}))
            continue;
        // The position offered is the one a new record is about to get; for a known number the
        // stored position stays.
        auto [it, fresh] = index.try_emplace(inv_no, out.size());
        if (fresh) {
            out.emplace_back();
            out.back().number = inv_no;
        }
        size_t k = it->second;
        InvoiceRecord& inv = out[k];
        const std::string kind = classify_charge(desc);
        if (!kind.empty() || !on.empty()) {
            std::optional<double> v = number(cell_in(row, m, "amount"));
            // A charge may have its figure in the rate column. With neither figure the row adds
            // nothing, and a zero is kept for a plain charge but not for tax on a charge.
            if (!v) v = number(cell_in(row, m, "rate"));
            if (v && (on.empty() || *v != 0))
                inv.charges.push_back({cut(desc, 60), on.empty() ? kind : "tax", *v, std::nullopt, on});
            // A charge row is no item, and its date, party and other invoice fields are not read.
            continue;
        }
        // The first date that can be parsed wins; until then each further item row is tried.
        if (!have_date[k]) {
            if (std::string d = parse_date(cell_in(row, m, "date")); !d.empty()) {
                inv.date = d;
                have_date[k] = true;
            }
        }
        // Fills a field that is still empty, so the first row with a value decides and later rows
        // cannot change it.
        auto first_text = [&](std::string& field, const char* f) {
            if (field.empty()) field = text(cell_in(row, m, f));
        };
        first_text(inv.party, "party");
        first_text(inv.address, "address");
        first_text(inv.state, "state");
        first_text(inv.country, "country");
        first_text(inv.currency, "currency");
        if (!have_gstin[k]) {
            std::string up = upper(text(cell_in(row, m, "gstin")));
            std::string g15;
            if (auto found = gstins_in(up); !found.empty()) {
                g15 = found.front();
            } else {
                // With no GSTIN recognised, the cell's text is kept without its spaces instead of
                // being dropped.
                for (char c : up)
                    if (c != ' ') g15 += c;
            }
            if (!g15.empty()) {
                inv.gstin = g15;
                have_gstin[k] = true;
            }
        }
        // The first amount other than zero stands for the whole invoice; later rows are not added
        // to it.
        if (!have_grand[k]) {
            if (auto v = number(cell_in(row, m, "grand")); v && *v != 0) {
                inv.sheet_totals["grand"] = *v;
                have_grand[k] = true;
            }
        }
        DescQty split = split_qty_from_description(desc);
        QtyUnit qu = qty_unit(cell_in(row, m, "qty"));
        ItemRow item;
        item.name = cut(split.description, 300);
        item.hsn = hsn_digits(text(cell_in(row, m, "hsn")));
        // The quantity cell goes before a quantity found in the description.
        item.quantity = qu.quantity ? qu.quantity : split.quantity;
        std::string unit = text(cell_in(row, m, "unit"));
        // The unit column comes first, then the unit from the same source as the quantity, then
        // the heading's. A cell "12" under "Qty (Pcs)" thus takes the heading's unit.
        if (unit.empty()) unit = qu.quantity ? qu.unit : split.unit;
        if (unit.empty()) unit = heading_unit;
        item.unit = cut(unit, 20);
        item.rate = number(cell_in(row, m, "rate"));
        item.amount = number(cell_in(row, m, "amount"));
        item.gst_rate = number(cell_in(row, m, "gst"));
        inv.items.push_back(std::move(item));
    }
    return out;
}

const Rules& pack_rules() {
    static const Rules r = {
        {"marks", is_marks_heading},
        {"pkgs", is_package_heading},
        {"net",
         [](std::string_view v) {
             // The "w" must follow "net" directly or after one space, so "net amount" is not a
             // weight column.
             return scan::contains_any(v, {"netw", "net w"});
         }},
        {"gross",
         [](std::string_view v) {
             return scan::contains_any(v, {"grossw", "gross w"});
         }},
        {"qty",
         [](std::string_view v) {
             // Bundles and bales count as the quantity here, which is why packing_info fills a
             // line's `bundles` from "qty".
             return scan::has_word_any(v, {"qty", "quantity", "bundle", "bundles", "bales"}) ||
                    scan::contains_any(v, {"noof", "no of"});
         }},
        {"desc",
         [](std::string_view v) {
             return scan::contains_any(v, {"descr", "particular", "goods", "item", "material"});
         }},
    };
    return r;
}

Header packing_header(const Grid& g) {
    // A description and at least one weight column are needed; a heading with a description and
    // quantity alone is refused.
    auto accept = [](const Mapping& m) { return mapped(m, "desc") && (mapped(m, "net") || mapped(m, "gross")); };
    return find_header_with(g, &pack_rules(), accept, accept);
}

std::pair<std::optional<double>, std::string> pack_number_kind(const Cell& c) {
    if (c.is_null() || c.is_bool()) return {std::nullopt, ""};
    if (c.is_number()) return {c.number(), ""};
    std::string t = text(c);
    // The first digit, the digits and commas after it, and a fraction.
    size_t start = 0;
    while (start < t.size() && !scan::is_digit(t[start])) ++start;
    // Text without a digit is all kind and no count.
    if (start == t.size()) return {std::nullopt, t};
    size_t end = start + 1;
    while (end < t.size() && (scan::is_digit(t[end]) || t[end] == ',')) ++end;
    if (end + 1 < t.size() && t[end] == '.' && scan::is_digit(t[end + 1])) end = scan::skip(t, end + 1, scan::is_digit);
    std::string n = t.substr(start, end - start);
    // strtod stops at a comma: "1,200" would be read as 1.
    std::erase(n, ',');
    // Joins what stands before and after the number, so "12 Bales" and "Bales: 12" both give
    // "Bales".
    std::string kind = text(strip(t.substr(0, start) + " " + t.substr(end), " \t\r\n.,:-x"));
    return {std::strtod(n.c_str(), nullptr), kind};
}

std::string plural_kind(std::string_view word) {
    std::string u = upper(word);
    if (u.empty() || u.back() == 'S') return u;
    return u + "S";
}

PackingList packing_info(const Grid& g) {
    PackingList out;
    Header h = packing_header(g);
    // Without a heading the footer is looked for from the second row on.
    FooterInfo foot = footer_info(g, h.first ? *h.last + 1 : 1);
    out.notes = foot.notes;
    // Set before the rows are read, because a count without a kind of its own falls back on it:
    // "Each bale 12 bundles" gives "BALES".
    if (std::string word = each_kind(text(foot.notes)); !word.empty()) out.default_kind = plural_kind(word);
    std::optional<double> own_net, own_gross, own_packages;
    double sum_net = 0, sum_gross = 0, sum_qty = 0, sum_count = 0;
    if (h.first) {
        const Mapping& m = h.mapping;
        for (size_t r = size_t(*h.last) + 1; r < g.size(); ++r) {
            Row row = g[r];
            row.resize(MAX_COLS);
            if (row_blank(row)) continue;
            std::string first;
            for (const auto& c : row)
                if (c.is_text() && !blank(c.text())) {
                    first = text(c);
                    break;
                }
            bool total = scan::starts_word(lower(first), "total");
            if (!first.empty() && (total || is_footer(norm(first)))) {
                // Tested before the footer, since "Total Net Wt" is a footer beginning too and its
                // row may hold the column totals. A total row above the first line gives no
                // totals.
                if (total && !out.lines.empty()) {
                    if (mapped(m, "net")) own_net = number(cell_in(row, m, "net"));
                    if (mapped(m, "gross")) own_gross = number(cell_in(row, m, "gross"));
                    if (mapped(m, "pkgs")) own_packages = pack_number_kind(cell_in(row, m, "pkgs")).first;
                    break;
                }
                if (is_footer(norm(first))) break;
                continue;
            }
            auto net = number(cell_in(row, m, "net"));
            auto gross = number(cell_in(row, m, "gross"));
            auto qty = number(cell_in(row, m, "qty"));
            auto [count, kind] = mapped(m, "pkgs") ? pack_number_kind(cell_in(row, m, "pkgs"))
                                                   : std::pair<std::optional<double>, std::string>{};
            // A row without a figure, such as a line of description, is no packing line.
            if (!net && !gross && !qty && !count) continue;
            if (count && kind.empty()) kind = out.default_kind;
            PackingLine line;
            line.marks = text(cell_in(row, m, "marks"));
            // A count of 12 with "BALES" gives "12 BALES"; `strip` takes off the space left when
            // there is no kind.
            line.kind = count ? strip(general_number(*count) + " " + kind) : kind;
            line.description = cut(text(cell_in(row, m, "desc")), 300);
            line.bundles = qty.value_or(0);
            line.net = net.value_or(0);
            line.gross = gross.value_or(0);
            line.packages = count.value_or(0);
            sum_net += line.net;
            sum_gross += line.gross;
            sum_qty += line.bundles;
            sum_count += line.packages;
            out.lines.push_back(std::move(line));
        }
    }
    // The footer's weight goes first, then the total row's, then the sum of the lines. A stated
    // zero counts as missing and lets the next source in.
    out.net = nonzero(foot.net_wt);
    if (!out.net) out.net = nonzero(own_net);
    if (!out.net) out.net = present(sum_net);
    out.gross = nonzero(foot.gross_wt);
    if (!out.gross) out.gross = nonzero(own_gross);
    if (!out.gross) out.gross = present(sum_gross);
    out.packages = nonzero(own_packages);
    if (!out.packages) out.packages = present(sum_count);
    // With no package count stated or summed, the sum of the quantities stands in.
    if (!out.packages) out.packages = present(sum_qty);
    out.bundles = present(sum_qty);
    // Weights stated without any readable line still get one line to carry them.
    if (out.lines.empty() && (out.net || out.gross)) {
        PackingLine only;
        only.net = out.net.value_or(0);
        only.gross = out.gross.value_or(0);
        out.lines.push_back(only);
    }
    return out;
}

}  // namespace vl::workbooks
