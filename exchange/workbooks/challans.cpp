/*
 * Reads delivery challans out of workbook sheets laid out by hand. parse_workbook opens the file,
 * picks the sheets that speak of a challan and hands each grid to parse_sheet, which first looks
 * for the heading row of the item table. What stands above that row is searched for labels and the
 * values near them, and what stands below it is read as items. Column headings and labels have
 * separate word lists, rules() and labels(), whose field names are the keys the rest of the code
 * looks up. A file or challan sheet that cannot be read becomes a record without lines, so the
 * caller can still name it.
 */
#include "exchange/workbooks/challans.h"

#include <map>

#include "core/india/gst_codes.h"
#include "core/money/rounding.h"
#include "exchange/reader/reader.h"
#include "exchange/reader/xlsx/xlsx_reader.h"
#include "exchange/workbooks/labels.h"
#include "exchange/workbooks/scan.h"

namespace vl::workbooks::challans {

namespace {

// The test gets text already passed through norm and cut to 60 characters, so its words must be
// written in lower case and without points or colons.
struct ChallanLabel {
    const char* key;
    bool (*test)(std::string_view n);
};

// In order; `date` is tested apart (date_label below).
const std::vector<ChallanLabel>& labels() {
    // A text that fits several tests gets the earliest key: "transporter vehicle no" is a vehicle
    // label, because that test stands before the transporter's. A new entry has to be placed with
    // this in mind.
    static const std::vector<ChallanLabel> l = {
        {"number",
         [](std::string_view n) {
             static const scan::WordList numbers =
                 scan::forms({{"challan"}, {".", ""}, {" ", ""}, {"no", "number", "#", "num"}});
             return scan::has_ending_any(n, numbers) ||
                    scan::starts_any(n, {"dcno", "dc no", "dcnumber", "dc number"}) ||
                    scan::contains_any(n, {"delivery challan no", "delivery challan number"}) || n == "challan";
         }},
        {"date", [](std::string_view) { return false; }},
        {"consignor",
         [](std::string_view n) {
             return scan::starts_word_any(n, {"consignor", "consigner", "from", "dispatch from", "dispatched from",
                                              "despatch from", "seller", "supplier", "ship from"});
         }},
        {"consignee",
         [](std::string_view n) {
             return scan::starts_word_any(
                 n, {"consignee", "ship to", "shipped to", "to", "bill to", "billed to", "buyer", "deliver to",
                     "delivered to", "delivery to", "customer", "party", "m/s"});
         }},
        {"supply", [](std::string_view n) { return scan::contains_any(n, {"place of supply"}); }},
        {"mode",
         [](std::string_view n) {
             return scan::contains_any(
                        n, {"mode of transport", "transport mode", "mode of transportation", "transportation mode"}) ||
                    scan::starts_word(n, "mode");
         }},
        {"vehicle",
         [](std::string_view n) {
             return scan::contains_any(n, {"vehicle", "truck", "lorry no"});
         }},
        {"transporter",
         [](std::string_view n) {
             return scan::starts_any(n, {"transporter", "carrier"}) || scan::contains_any(n, {"transport name"});
         }},
        {"lr",
         [](std::string_view n) {
             return scan::has_word_start_any(n, {"lrno", "lr no"}) ||
                    scan::contains_any(n, {"lr number", "lorry receipt"}) ||
                    scan::starts_word_any(n, {"l.r.", "l.r", "lr.", "lr"});
         }},
        {"reason",
         [](std::string_view n) {
             return scan::starts_word_any(n,
                                          {"reason", "purpose", "nature of supply", "supply type", "type of supply"});
         }},
    };
    return l;
}

// The whole text must match, so "due date" or "date of supply" is no date label. parse_sheet finds
// the challan's date by a wider search of its own; this key serves to make such a cell count as a
// label, so that it is not taken for a neighbour's value.
bool date_label(const std::string& n) {
    static const scan::WordList dates =
        scan::forms({{"", "challan ", "dispatch ", "despatch ", "document "}, {"date"}, {"", " of challan"}});
    return n == "dated" || n == "dt" || scan::equals_any(n, dates);
}

// Matches the start of the text. "for " keeps its space so that a signature line such as "For Yarn
// Traders" ends the table while "forged flange" does not.
bool is_challan_footer(std::string_view n) {
    static const scan::WordList words = [] {
        scan::WordList w = {"declaration", "we declare", "amount in words", "in words", "rupees",     "bank",
                            "terms",       "subject to", "signature",       "for ",     "authorised", "authorized",
                            "certified",   "thank",      "received",        "note",     "remarks",    "grand total",
                            "total",       "subtotal",   "sub total",       "round",    "cgst",       "sgst",
                            "igst"};
        // The spellings of "E. & O.E.", which norm turns into "e & o e".
        for (auto& f : scan::forms({{"e"}, {" ", ""}, {"&"}, {" ", ""}, {"o"}, {" ", ""}, {"e"}})) w.push_back(f);
        return w;
    }();
    return scan::starts_any(lower(n), words);
}

// What makes a row the heading of an item table: a description, a quantity and at least one column
// of money. A row with only "Description" and "Qty" is not enough.
bool strong(const Mapping& m) {
    return m.count("desc") && m.count("qty") && (m.count("rate") || m.count("total") || m.count("taxable"));
}

double r2(double v) { return rounding::binary_to(v, 2); }
double r4(double v) { return rounding::binary_to(v, 4); }

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string digits(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

// The word may stand in the sheet's title or anywhere in its first eight rows, in any case. An
// invoice sheet in the same workbook is left out by this test.
bool is_challan_sheet(const std::string& title, const Grid& g) {
    return lower(title).find("challan") != std::string::npos ||
           lower(first_rows_text(g, 8)).find("challan") != std::string::npos;
}

// Stands for a file or sheet that gave nothing. Having no lines, it ends up in the import's list
// of skipped labels, so a failed read is reported and not lost.
Record empty_record(const std::string& file, const std::string& sheet) {
    Record r;
    r.file = file;
    r.sheet = sheet;
    return r;
}

// Gives a shared empty cell for a field without a column or a column past the row's end, so
// callers need no check of their own. Otherwise the reference points into `row` and is good only
// as long as that row is.
const Cell& cell_at(const Row& row, const Mapping& m, const char* field) {
    static const Cell none;
    auto it = m.find(field);
    if (it == m.end() || it->second < 0 || size_t(it->second) >= row.size()) return none;
    return row[size_t(it->second)];
}

// No value means that nothing was stated, which complete() must be able to tell from a written
// zero.
std::optional<double> number_at(const Row& row, const Mapping& m, const char* field) {
    if (!m.count(field)) return std::nullopt;
    return number(cell_at(row, m, field));
}

// A row's item before its missing values are worked out.
struct RawItem {
    std::string name, hsn, unit;
    std::optional<double> quantity, rate, taxable, total, cgst, sgst, igst, pct;
};

// Fills in what a row leaves out, from what it states. Quantity 10, rate 50 and GST 5 % give a
// taxable value of 500, tax 25, total 525 and a GST rate of 25 * 100 / 500 = 5.
Line complete(const RawItem& it) {
    Line l;
    l.name = it.name;
    l.hsn = it.hsn;
    l.unit = it.unit;
    double q = it.quantity.value_or(0);
    double c = it.cgst.value_or(0), s = it.sgst.value_or(0), i = it.igst.value_or(0);
    double taxable = 0;
    bool from_total = false;
    // The value before tax comes from its own column first, then from quantity times rate, and
    // last from the total less the taxes. In the last case a total of 1180 with 90 CGST and 90
    // SGST gives 1000.
    if (it.taxable) {
        taxable = *it.taxable;
    } else if (it.rate) {
        taxable = r2(q * *it.rate);
    } else {
        taxable = it.total.value_or(0) - c - s - i;
        from_total = true;
    }
    // A stated rate is kept as written. One worked out is rounded to four places, and a quantity
    // of zero gives rate 0 instead of a division by zero.
    double rate = it.rate ? *it.rate : (q != 0 ? r4(taxable / q) : 0);
    double tax = r2(c + s + i);
    bool tax_from_pct = false;
    // Tax amounts in the row win over the percentage, which is used only when they add up to zero.
    // Tax found this way enters the total and the GST rate; CGST, SGST and IGST stay at zero,
    // since a percentage alone does not say how it is split.
    if (tax == 0 && it.pct && taxable != 0) {
        tax = r2(taxable * *it.pct / 100);
        tax_from_pct = true;
    }
    // With only a total of 1000 and GST 18 %, taxable is 1000 and tax 180, so the line's total
    // becomes 1180. With the tax amounts stated, the total is kept as written.
    double total = 0;
    // A total that was the only amount besides a GST percentage was the
    // value before tax: the tax worked out from it is added.
    if (!it.total || (from_total && tax_from_pct))
        total = r2(taxable + tax);
    else
        total = *it.total;
    l.quantity = q;
    l.rate = rate;
    l.taxable = r2(taxable);
    l.cgst = r2(c);
    l.sgst = r2(s);
    l.igst = r2(i);
    l.total = r2(total);
    // The rate follows from the amounts where there are any: 180 of tax on 1000 gives 18, whatever
    // the percentage column says. That column counts only when the tax or the value is zero.
    if (tax != 0 && taxable != 0)
        l.gst_rate = r4(tax * 100 / taxable);
    else
        l.gst_rate = it.pct.value_or(0);
    return l;
}

// Walks down from the row after the headings to the first footer that follows an item, or to the
// grid's end. A row with an amount or a quantity makes an item; a row with only a description
// belongs to the item above it or, before the first item, to the one that comes next.
std::vector<Line> read_items(const Grid& g, int from, const Mapping& m) {
    std::vector<RawItem> items;
    std::vector<std::string> pending;
    // Set by a blank row and cleared by the next item. Text after a gap is not taken as more of
    // the item above it.
    bool blank_since = false;
    for (int r = from; r < int(g.size()); ++r) {
        Row row = g[size_t(r)];
        row.resize(MAX_COLS);
        if (row_blank(row)) {
            blank_since = true;
            continue;
        }
        std::string desc = m.count("desc") ? text(cell_at(row, m, "desc")) : std::string();
        // The words of a footer often stand outside the description column, "Total" under the
        // serial number for instance, so the row's first text is tested when the description is
        // empty.
        std::string first_text;
        for (const auto& c : row)
            if (c.is_text())
                if (std::string t = text(c); !t.empty()) {
                    first_text = t;
                    break;
                }
        // Before the first item a footer word only skips its row, as the table has not begun;
        // after it, the table is over.
        if (is_challan_footer(norm(desc.empty() ? first_text : desc))) {
            if (!items.empty()) break;
            continue;
        }
        RawItem it;
        QtyUnit qu = m.count("qty") ? qty_unit(cell_at(row, m, "qty")) : QtyUnit{};
        it.quantity = qu.quantity;
        it.rate = number_at(row, m, "rate");
        it.taxable = number_at(row, m, "taxable");
        it.total = number_at(row, m, "total");
        it.cgst = number_at(row, m, "cgst");
        it.sgst = number_at(row, m, "sgst");
        it.igst = number_at(row, m, "igst");
        it.pct = number_at(row, m, "gst_pct");
        // The GST percentage is left out on purpose of this test: a row with a description and
        // only a percentage is still treated as text.
        bool numbers = it.quantity || it.rate || it.taxable || it.total || it.cgst || it.sgst || it.igst;
        if (!desc.empty() && !numbers) {
            if (!items.empty()) {
                // "Cotton yarn" followed by a row with only "on cones" becomes "Cotton yarn on
                // cones".
                if (!blank_since) items.back().name = cut(items.back().name + " " + desc, 300);
            } else {
                pending.push_back(desc);
            }
            continue;
        }
        if (desc.empty() && !numbers) continue;
        auto joined = [](const std::vector<std::string>& parts) {
            std::string out;
            for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
            return out;
        };
        // Amounts without a description, such as a carried sum, are passed over once there are
        // items. Before that they make the first item, named by the text rows above it or "Goods"
        // when there were none.
        if (desc.empty()) {
            if (!items.empty()) continue;
            desc = pending.empty() ? std::string("Goods") : cut(joined(pending), 300);
            pending.clear();
        } else if (items.empty() && !pending.empty()) {
            // Text rows above the first item go in front of its name: "Cotton yarn", then "40s
            // combed" with a quantity, gives "Cotton yarn 40s combed". Later items never get such
            // a prefix, as `pending` is filled only while there are no items.
            pending.push_back(desc);
            desc = joined(pending);
            pending.clear();
        }
        std::string unit_from_qty = qu.unit;
        // Tried only when the quantity cell gave no number. When the description ends in one, the
        // quantity and unit are taken off it, so they do not stay in the item's name.
        if (!it.quantity) {
            DescQty d = split_qty_from_description(desc);
            if (d.quantity) {
                it.quantity = d.quantity;
                unit_from_qty = d.unit;
                desc = d.description;
            }
        }
        it.name = cut(desc, 300);
        // Only the digits are kept, so "5205.11.10" becomes "52051110"; eight is the longest HSN
        // code.
        it.hsn = cut(digits(text(cell_at(row, m, "hsn"))), 8);
        std::string unit = m.count("unit") ? text(cell_at(row, m, "unit")) : std::string();
        // The unit column wins; the unit written beside the quantity is used only when that column
        // is missing or empty.
        it.unit = cut(unit.empty() ? unit_from_qty : unit, 20);
        items.push_back(std::move(it));
        blank_since = false;
    }
    std::vector<Line> out;
    out.reserve(items.size());
    for (const auto& it : items) out.push_back(complete(it));
    return out;
}

// Keeps ASCII letters and digits only, in upper case, so "tn 38-ab 1234" becomes "TN38AB1234".
// Spaces are dropped, not collapsed. 32 is the distance between the two cases in ASCII.
std::string collapse_spaces_upper_alnum(std::string_view s) {
    std::string out;
    for (char c : s)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            out += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return cut(out, 20);
}

// The line with "GSTIN", "GST No.", "GST No", "GST UIN" and "GST" each
// made a space where it stands as a word, any case.
std::string without_gst_labels(std::string_view s) {
    // Positions found in the lower-cased copy are used on the original, here and in the state
    // helpers below, so lower() must keep every byte in its place.
    const std::string l = lower(s);
    auto ends_word = [&](size_t p) { return p >= l.size() || !scan::is_word(l[p]); };
    return scan::replaced(
        s,
        [&](size_t i) -> size_t {
            if (!scan::boundary(l, i)) return 0;
            // The first form that fits is removed, so the longer ones stand before "gst";
            // otherwise "GST No" would leave "No" behind.
            for (std::string_view w : {"gstin", "gst no.", "gst no", "gst uin", "gst"})
                if (scan::starts(l, w, i) && ends_word(i + w.size())) return w.size();
            return 0;
        },
        " ");
}

// The value of a line "State: ..." or "State Name - ..." (may be empty).
std::optional<std::string> state_value(std::string_view line) {
    const std::string l = lower(line);
    if (!scan::starts(l, "state")) return std::nullopt;
    // The places after "state name" (10) and after "state" (5). The line counts only if a colon or
    // dash follows, so "State Bank Road" gives no value and goes on as ordinary text.
    for (size_t p : {size_t(10), size_t(5)}) {
        if (p == 10 && !scan::starts(l, " name", 5)) continue;
        size_t q = scan::skip(l, p, scan::is_space);
        if (q < l.size() && (l[q] == ':' || l[q] == '-'))
            return std::string(line.substr(scan::skip(l, q + 1, scan::is_space)));
    }
    return std::nullopt;
}

// Where a trailing run of white space, an optional ")" and white space
// begins before the end of `s`.
size_t before_closing(std::string_view s, std::string_view brackets) {
    size_t e = s.size();
    while (e > 0 && scan::is_space(s[e - 1])) --e;
    if (e > 0 && brackets.find(s[e - 1]) != std::string_view::npos) --e;
    while (e > 0 && scan::is_space(s[e - 1])) --e;
    return e;
}

// The two digits that end a state value ("Tamil Nadu (33)").
std::optional<std::string> code_at_end(std::string_view value) {
    size_t e = before_closing(value, ")");
    if (e < 2 || !scan::is_digit(value[e - 2]) || !scan::is_digit(value[e - 1])) return std::nullopt;
    return std::string(value.substr(e - 2, 2));
}

// Each "(State Code: 33)" made a space.
std::string without_state_code(std::string_view s) {
    // "Tamil Nadu (State Code: 33)" loses the bracketed part and keeps the name with spaces after
    // it, which party() strips. "State" without "code" after it is left alone.
    const std::string l = lower(s);
    std::string out;
    size_t pos = 0;
    for (size_t p = l.find("state", pos); p != std::string::npos; p = l.find("state", p + 1)) {
        size_t e = scan::skip(l, p + 5, scan::is_space);
        if (!scan::starts(l, "code", e)) continue;
        e = scan::skip(l, e + 4, scan::is_space);
        if (e < l.size() && (l[e] == ':' || l[e] == '-')) ++e;
        e = scan::skip(l, e, scan::is_space);
        e += scan::run(l, e, scan::is_digit, 2);
        e = scan::skip(l, e, scan::is_space);
        if (e < l.size() && (l[e] == ')' || l[e] == ']')) ++e;
        // Steps back over white space and an opening bracket, but never past `pos`, so text
        // already copied is not copied again.
        size_t start = p;
        while (start > pos && scan::is_space(l[start - 1])) --start;
        if (start > pos && (l[start - 1] == '(' || l[start - 1] == '[')) --start;
        out.append(s.substr(pos, start - pos));
        out += ' ';
        pos = e;
        // The loop's own step then searches on from `e`, right after the part removed.
        p = e - 1;
    }
    out.append(s.substr(std::min(pos, s.size())));
    return out;
}

// The value without two digits (bracketed or not) at its end.
std::string without_trailing_code(std::string_view s) {
    // "Tamil Nadu 33" gives "Tamil Nadu", and a value without two digits at its end comes back
    // unchanged. A dash before the digits stays and is stripped by party().
    size_t e = before_closing(s, ")]");
    if (e < 2 || !scan::is_digit(s[e - 2]) || !scan::is_digit(s[e - 1])) return std::string(s);
    size_t start = e - 2;
    while (start > 0 && scan::is_space(s[start - 1])) --start;
    if (start > 0 && (s[start - 1] == '(' || s[start - 1] == '[')) --start;
    return std::string(s.substr(0, start));
}

// The code of a line "State Code: 33".
std::optional<std::string> state_code_line(std::string_view line) {
    const std::string l = lower(line);
    if (!scan::starts(l, "state")) return std::nullopt;
    size_t p = scan::skip(l, 5, scan::is_space);
    if (!scan::starts(l, "code", p)) return std::nullopt;
    p = scan::skip(l, p + 4, scan::is_space);
    if (p < l.size() && (l[p] == ':' || l[p] == '-')) ++p;
    p = scan::skip(l, p, scan::is_space);
    // Needs two digits and then the end of the word, so "State Code: 331" is refused and not read
    // as 33.
    if (scan::run(l, p, scan::is_digit, 2) != 2 || !scan::boundary(l, p + 2)) return std::nullopt;
    return std::string(line.substr(p, 2));
}

// The line without a leading "M/s" or "Messrs" word and a point after it.
std::string without_firm_prefix(std::string_view line) {
    // "M/s. Yarn Traders" gives " Yarn Traders"; the caller strips the space. A line that holds
    // nothing else gives empty text.
    const std::string l = lower(line);
    size_t k = 0;
    for (std::string_view w : {"m/s", "messrs"})
        if (scan::starts(l, w) && scan::boundary(l, w.size())) {
            k = w.size();
            break;
        }
    if (k && k < l.size() && l[k] == '.') ++k;
    return std::string(line.substr(k));
}

// The first run of exactly six digits: a PIN code.
std::string six_digits(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        size_t n = scan::run(s, i, scan::is_digit);
        if (n == 6) return std::string(s.substr(i, 6));
        // A run of another length is stepped over whole, so no six digits are taken out of a
        // ten-digit phone number.
        i += n ? n : 1;
    }
    return {};
}

}  // namespace

// The tests that tell which field a column's heading names. One heading can pass several of them,
// as "Taxable Value" passes both "taxable" and "total", so check such headings when changing a
// word or the order.
const Rules& rules() {
    static const Rules r = {
        {"serial", is_serial_heading},
        {"hsn", is_hsn_heading},
        {"qty", is_qty_heading},
        {"unit",
         [](std::string_view v) {
             return scan::equals_any(
                 v, {"unit", "uom", "units", "u o m", "unit of measure", "unit of measurement", "measure"});
         }},
        {"cgst",
         [](std::string_view v) {
             // A column headed "CGST %" or "CGST Rate" holds a percentage, and read as an amount
             // it would put 9 where the tax should be. The same holds for SGST and IGST below.
             return scan::word_not_followed_on_line(v, {"cgst"}, {"%", "rate"});
         }},
        {"sgst",
         [](std::string_view v) {
             return scan::word_not_followed_on_line(v, {"sgst", "utgst"}, {"%", "rate"});
         }},
        {"igst",
         [](std::string_view v) {
             return scan::word_not_followed_on_line(v, {"igst"}, {"%", "rate"});
         }},
        {"gst_pct", is_gst_rate_heading},
        {"taxable", [](std::string_view v) { return scan::contains_any(v, {"taxable"}); }},
        {"rate",
         [](std::string_view v) {
             return scan::has_word_any(v, {"rate", "price", "mrp"}) || scan::contains_any(v, {"unitpric", "unit pric"});
         }},
        {"total",
         [](std::string_view v) {
             return scan::has_word_any(v, {"total", "amount", "amt", "value"}) ||
                    scan::contains_any(v, {"totalvalue", "total value", "line total"});
         }},
        {"desc",
         [](std::string_view v) {
             return scan::contains_any(v, {"descr", "particular", "item", "product", "goods", "name of", "material",
                                           "article", "commodity", "details"});
         }},
    };
    return r;
}

// Gives the key of the first entry of labels() that fits, or empty text for anything that is not a
// label of a challan.
std::string label_key(std::string_view s) {
    std::string n = cut(norm(s), 60);
    if (n.empty()) return {};
    for (const auto& l : labels()) {
        // The entry in the list only holds the date's place in the order. Its own test refuses
        // everything, so it must be caught here.
        if (std::string_view(l.key) == "date") {
            if (date_label(n)) return l.key;
            continue;
        }
        if (l.test(n)) return l.key;
    }
    return {};
}

// Wider than label_key: it also accepts the general field labels, but only in text under 45
// characters, so that a long sentence is not taken for one. It decides where a block of lines ends
// and which cells cannot be a challan number.
bool is_label(std::string_view s) {
    if (!label_key(s).empty()) return true;
    std::string n = norm(s);
    return length(n) < 45 && is_field_label(cut(n, 40));
}

Header find_header(const Grid& g) { return find_header_with(g, &rules(), strong, strong); }

// Sorts the lines of a party's block by the first test that fits. The first line left over is the
// name and the later ones are the address, so any new kind of line to be ignored must be tested
// before the name is taken.
Party party(const std::vector<std::string>& lines) {
    Party p;
    std::vector<std::string> address;
    for (const auto& raw : lines) {
        std::string line = text(raw);
        if (line.empty()) continue;
        const std::string l = lower(line);
        std::string up = upper(line);
        // The first GSTIN found is kept. A line that holds only the number and its label is done
        // with; one with more text goes on to the tests below.
        if (size_t at = gstin_at(up); at != std::string::npos) {
            if (p.gstin.empty()) p.gstin = up.substr(at, 15);
            std::string rest = up.substr(0, at) + " " + up.substr(at + 15);
            if (strip(without_gst_labels(rest), " \t:-,").empty()) continue;
        }
        // Comes after the GSTIN has been taken, and keeps lines of tax and registration numbers
        // out of the name and address.
        if (scan::starts_word_any(l, {"gst", "gstin", "pan", "cin", "iec", "fssai", "vat", "tin"})) continue;
        if (auto value = state_value(line)) {
            // The code is read before it is cut away: "State: Tamil Nadu (State Code: 33)" gives
            // code 33 and state "Tamil Nadu".
            if (auto code = code_at_end(*value)) p.code = *code;
            std::string st = without_trailing_code(without_state_code(*value));
            st = strip(st, " \t,-:(");
            if (!st.empty()) p.state = st;
            continue;
        }
        if (auto code = state_code_line(line)) {
            p.code = *code;
            continue;
        }
        if (scan::starts_word_any(
                l, {"ph", "phone", "mob", "mobile", "tel", "cell", "fax", "e-mail", "email", "attn", "contact"}))
            continue;
        // A line with nothing but "M/s" leaves the name empty and is dropped, so the next line
        // becomes the name.
        if (p.name.empty()) {
            std::string name = strip(without_firm_prefix(line), " \t:-,");
            if (!name.empty()) {
                p.name = name;
                continue;
            }
            continue;
        }
        address.push_back(line);
        if (p.pin.empty()) p.pin = six_digits(line);
    }
    std::string joined;
    for (const auto& a : address) joined += (joined.empty() ? "" : ", ") + a;
    p.address = cut(joined, 500);
    // A code stated in the block wins; otherwise the first two digits of the GSTIN serve. The
    // state's name is then looked up only if no line gave one, and a code the table does not know
    // leaves it empty.
    if (!p.gstin.empty() && p.code.empty()) p.code = p.gstin.substr(0, 2);
    if (!p.code.empty() && p.state.empty()) {
        try {
            p.state = gst_codes::state_name(p.code);
        } catch (const std::exception&) {
            p.state.clear();
        }
    }
    return p;
}

// Gives no value when the sheet has no item table. The file and sheet names are left for
// parse_workbook to fill in.
std::optional<Record> parse_sheet(const Grid& g) {
    Header h = find_header(g);
    if (!h.first) return std::nullopt;
    const int top = *h.first;
    std::map<std::string, std::pair<int, int>> found;
    for (int r = 0; r < top && r < int(g.size()); ++r)
        for (int c = 0; c < int(g[size_t(r)].size()); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            if (!cell.is_text() || blank(cell.text())) continue;
            // Only the first line is tested, since a cell may hold a label with its value beneath
            // it. The first cell found for a key, from the top and from the left, is kept.
            std::string key = label_key(first_line(cut(cell.text(), MAX_CELL_TEXT)));
            if (!key.empty() && !found.count(key)) found[key] = {r, c};
        }
    const LabelTest test = [](std::string_view s) { return is_label(s); };
    Record rec;

    if (auto it = found.find("number"); it != found.end()) {
        for (const Cell& v : cells_near(g, it->second.first, it->second.second)) {
            std::string t = text(v);
            if (t.empty() || is_form_hint(t)) continue;
            // Tests the part before a colon, so that a neighbouring cell with another label and
            // its value is not taken for the challan number. Text without a colon is tested whole.
            if (is_label(t.substr(0, t.find(':')))) continue;
            if (is_just_date(t)) continue;
            if (std::string n = clean_number_text(Cell(t)); !n.empty()) {
                rec.number = n;
                break;
            }
        }
    }

    // Both loops stop at the first date read. The cells near a label are tried before the label's
    // own text, which covers a date written in the same cell.
    for (int r = 0; r < top && r < int(g.size()) && rec.date.empty(); ++r)
        for (int c = 0; c < int(g[size_t(r)].size()) && rec.date.empty(); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            std::string n = norm(cell);
            if (n.empty() || length(n) >= 40 || !scan::has_word_any(n, {"date", "dated", "dt"})) continue;
            bool rejected = false;
            // Dates of something else, such as "Order Date" or "Due Date", must not become the
            // challan's.
            for (const char* w : {"due", "order", "supply", "valid"}) rejected |= n.find(w) != std::string::npos;
            if (rejected) continue;
            for (const Cell& v : cells_near(g, r, c))
                if (auto d = parse_date(v); !d.empty()) {
                    rec.date = d;
                    break;
                }
            if (rec.date.empty()) rec.date = parse_date(Cell(text(cell)));
        }
    // The last resort is any date above the table. When this finds none either, the date stays
    // empty and save_challans puts in the current day.
    if (rec.date.empty()) rec.date = find_date(g, top);

    // No value means that the label is not on the sheet. The block stays above the item table, and
    // `test` tells it which texts are labels.
    auto lines_of = [&](const char* key) -> std::optional<std::vector<std::string>> {
        auto it = found.find(key);
        if (it == found.end()) return std::nullopt;
        return block(g, it->second.first, it->second.second, top, test);
    };
    if (auto l = lines_of("consignor")) rec.consignor = party(*l);
    if (auto l = lines_of("consignee")) rec.consignee = party(*l);

    // Headings may take up several rows, so the items begin after the last of them and not after
    // the first.
    rec.lines = read_items(g, *h.last + 1, h.mapping);

    // The first line of the label's block that is neither empty nor a form's hint. The cut to 200
    // is only a bound; save_challans shortens several of these values further.
    auto single_value = [&](const char* key) {
        auto l = lines_of(key);
        if (!l) return std::string();
        for (const auto& line : *l) {
            std::string t = strip(line);
            if (t.empty() || is_form_hint(t)) continue;
            return cut(t, 200);
        }
        return std::string();
    };
    rec.mode = single_value("mode");
    rec.place_of_supply = single_value("supply");
    rec.vehicle = collapse_spaces_upper_alnum(single_value("vehicle"));
    rec.transporter = single_value("transporter");
    rec.lr_no = single_value("lr");
    rec.reason = single_value("reason");
    return rec;
}

// Gives at least one record in every case. Read errors are caught for the whole file and for each
// sheet, so one bad sheet does not cost the others.
std::vector<Record> parse_workbook(const std::string& filename, std::string_view data) {
    // Declared before `book`, so the bytes the workbook was opened from are still there until it
    // is gone.
    std::string bytes;
    try {
        bytes = filereader::ensure_xlsx(filename, data).second;
    } catch (const std::exception&) {
        return {empty_record(filename, "")};
    }
    std::unique_ptr<filereader::xlsx::Workbook> book;
    try {
        book = filereader::xlsx::Workbook::open_memory(bytes);
    } catch (const std::exception&) {
        return {empty_record(filename, "")};
    }
    std::vector<Record> records;
    for (size_t i = 0; i < book->sheets().size(); ++i) {
        const std::string title = book->sheets()[i].title;
        Grid g;
        try {
            g = sheet_grid(*book, i);
        } catch (const std::exception&) {
            // A sheet that cannot be read is looked at by its title alone.
            if (lower(title).find("challan") != std::string::npos) records.push_back(empty_record(filename, title));
            continue;
        }
        // Other sheets are passed over without a record, so they are not reported as skipped when
        // the workbook also holds a challan.
        if (!is_challan_sheet(title, g)) continue;
        std::optional<Record> rec;
        try {
            rec = parse_sheet(g);
        } catch (const std::exception&) {
            rec.reset();
        }
        // The sheet speaks of a challan but has no item table that could be read. The empty record
        // keeps its title for the list of what was skipped.
        if (!rec) {
            records.push_back(empty_record(filename, title));
            continue;
        }
        rec->file = filename;
        rec->sheet = title;
        records.push_back(std::move(*rec));
    }
    // No sheet looked like a challan, so one record stands for the whole file.
    if (records.empty()) return {empty_record(filename, "")};
    return records;
}

}  // namespace vl::workbooks::challans
