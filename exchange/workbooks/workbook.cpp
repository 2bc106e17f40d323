/*
 * Works in two stages on InvoiceRecord. parse_invoice_workbook sorts the sheets into packing
 * lists, plain tables, laid-out invoices and sheets to pass over, and pairs packing lists with
 * records once all sheets are read, because a packing sheet may come before its invoice. validate
 * then tidies the header fields, fills gaps in item rows, folds line and bill discounts into one
 * percentage per line, prices the lines and settles the total. Its steps build on each other: the
 * tax rate of the file needs the discounted values, and the total needs the priced lines and taxed
 * charges.
 */
#include "exchange/workbooks/workbook.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/money.h"
#include "core/money/rounding.h"
#include "exchange/reader/reader.h"
#include "exchange/reader/xlsx/xlsx_reader.h"
#include "exchange/workbooks/formula.h"
#include "exchange/workbooks/labels.h"
#include "exchange/workbooks/scan.h"

namespace vl::workbooks {

namespace {

double r2(double v) { return rounding::binary_to(v, 2); }

std::string amount_text(double v) { return money(v); }

// Takes the list by value because its counts and total may be filled in here before it moves into
// the record. Everything read from list has to come before that move.
void attach(InvoiceRecord& rec, PackingList list) {
    bool counted = false;
    for (const auto& l : list.lines) counted |= l.packages != 0;
    // When no packing line has a count, the packages text of the invoice is searched for numbers.
    // With two packing lines, "10 ctns + 5 ctns" gives 10 to the first, 5 to the second and a
    // total of 15.
    if (!list.lines.empty() && !counted) {
        std::vector<double> counts;
        const std::string& p = rec.packages;
        for (size_t i = 0; i < p.size();) {
            if (!scan::is_digit(p[i])) {
                ++i;
                continue;
            }
            size_t end = scan::skip(p, i, scan::is_digit);
            // A point belongs to the number only when a digit follows it: "2.5" is one number,
            // while the full stop in "12." is left out.
            if (end + 1 < p.size() && p[end] == '.' && scan::is_digit(p[end + 1]))
                end = scan::skip(p, end + 1, scan::is_digit);
            counts.push_back(std::strtod(p.substr(i, end - i).c_str(), nullptr));
            i = end;
        }
        // With more or fewer numbers than lines there is no telling which belongs to which, so the
        // list then stays as it was read.
        if (counts.size() == list.lines.size()) {
            double sum = 0;
            for (size_t i = 0; i < counts.size(); ++i) {
                list.lines[i].packages = counts[i];
                list.lines[i].kind = strip(general_number(counts[i]) + " " + list.default_kind);
                sum += counts[i];
            }
            list.packages = round_half_even(sum, 3);
        }
    }
    // A weight stated on the invoice wins; the packing list fills one that is missing or zero.
    if (!rec.net_wt || *rec.net_wt == 0) rec.net_wt = list.net;
    if (!rec.gross_wt || *rec.gross_wt == 0) rec.gross_wt = list.gross;
    rec.packages_total = list.packages;
    // The search keeps a note from being added again when the invoice notes already contain it.
    if (!list.notes.empty() && rec.notes.find(list.notes) == std::string::npos)
        rec.notes = cut(strip(rec.notes + " " + list.notes), 1000);
    rec.packing = std::move(list);
}

}  // namespace

// The message goes into hint as well as problems because validate rebuilds problems and turns hint
// into an error when the record has no items. The fatal mark keeps packing lists away from this
// record while a readable one exists.
InvoiceRecord failed_record(const std::string& file_name, const std::string& sheet, const std::string& message) {
    InvoiceRecord rec;
    rec.file = file_name;
    rec.sheet = sheet;
    rec.problems = {message};
    rec.fatal = true;
    rec.hint = message;
    return rec;
}

// In the title the word "packing" is enough; in the first four rows the full phrase "packing list"
// is needed, since an invoice can mention packing near its top.
bool looks_like_packing(const std::string& title, const Grid& g) {
    return lower(title).find("packing") != std::string::npos ||
           lower(first_rows_text(g, 4)).find("packing list") != std::string::npos;
}

bool looks_like_invoice(const std::string& title, const Grid& g) {
    std::string t = lower(title);
    return scan::contains_any(lower(first_rows_text(g, 8)),
                              {"invoice", "invno", "inv no", "inv.no", "inv. no", "bill no", "tax bill"}) ||
           t.find("invoice") != std::string::npos || t.find("bill") != std::string::npos;
}

// A file that cannot be converted or opened ends in a single failed record. A failure inside one
// sheet costs that sheet alone, and the loop goes on with the next.
std::vector<InvoiceRecord> parse_invoice_workbook(const std::string& file_name, std::string_view data,
                                                  const std::string& own) {
    std::string own_gstin = upper(own);
    std::string bytes;
    try {
        bytes = filereader::ensure_xlsx(file_name, data).second;
    } catch (const filereader::ReadProblem& e) {
        return {failed_record(file_name, "", e.what())};
    }
    std::unique_ptr<filereader::xlsx::Workbook> book;
    try {
        book = filereader::xlsx::Workbook::open_memory(bytes);
    } catch (const std::exception&) {
        return {failed_record(file_name, "", NOT_A_WORKBOOK)};
    }
    std::vector<InvoiceRecord> records;
    std::vector<PackingList> packing;
    for (size_t i = 0; i < book->sheets().size(); ++i) {
        const std::string title = book->sheets()[i].title;
        std::vector<InvoiceRecord> found;
        try {
            Grid g = sheet_grid(*book, i);
            // Tested before the invoice check because a packing list may quote an invoice number
            // and would then pass looks_like_invoice as well.
            if (looks_like_packing(title, g)) {
                packing.push_back(packing_info(g));
                continue;
            }
            auto r = parse_sheet(g, own_gstin);
            if (!r) continue;
            // A laid-out sheet also needs an invoice word in its title or top rows, or it is
            // passed over without a record. A plain table is accepted on its kind alone.
            bool plain = r->kind == SheetResult::Kind::plain_table;
            if (!plain && !looks_like_invoice(title, g)) continue;
            if (plain) {
                found = split_table(*r);
                if (found.empty()) found.push_back(failed_record(file_name, title, NO_TABLE_ROWS));
            } else {
                found.push_back(std::move(r->invoice));
            }
        } catch (const filereader::xlsx::XlsxError& e) {
            found = {failed_record(file_name, title,
                                   std::string("This sheet could not be read (XlsxError: ") + e.what() + ").")};
        } catch (const std::exception& e) {
            found = {failed_record(file_name, title, std::string("This sheet could not be read (Error: ") + e.what() + ").")};
        }
        for (auto& rec : found) {
            rec.file = file_name;
            rec.sheet = title;
            records.push_back(std::move(rec));
        }
    }
    // A workbook with nothing but packing lists ends here too, as there is no record to attach
    // them to.
    if (records.empty()) return {failed_record(file_name, "", NO_INVOICE_SHEET)};
    // Indexes of the records that may receive a packing list: the readable ones, or all of them
    // when every one failed. As records is not empty here, targets is not either, and front()
    // below is valid.
    std::vector<size_t> targets;
    for (size_t i = 0; i < records.size(); ++i)
        if (!records[i].fatal) targets.push_back(i);
    if (targets.empty())
        for (size_t i = 0; i < records.size(); ++i) targets.push_back(i);
    for (size_t n = 0; n < packing.size(); ++n) {
        // Lists and records are paired by position. With two targets and three lists, the third
        // falls back to the first target, which already has a list, and is dropped by the next
        // check.
        size_t target = packing.size() == 1 ? targets.front() : (n < targets.size() ? targets[n] : targets.front());
        if (records[target].packing) continue;
        attach(records[target], std::move(packing[n]));
    }
    return records;
}

// All six keys exist from the start, so a caller can read any of them without a test. An empty or
// unfamiliar kind counts as other, and rounding waits until the sums are complete.
std::map<std::string, double> charge_summary(const std::vector<Charge>& charges) {
    std::map<std::string, double> s = {{"freight", 0}, {"insurance", 0}, {"discount", 0},
                                       {"other", 0},   {"round", 0},     {"discount_percent", 0}};
    for (const auto& c : charges) {
        std::string kind = c.kind.empty() ? "other" : c.kind;
        if (kind == "tax") continue;  // tax on a charge is no charge
        if (kind == "discount") {
            // A discount written as 500 or as -500 counts as 500 off. Percentages of several
            // discounts are added, so 5 and 2 give 7.
            s["discount"] += std::fabs(c.amount);
            s["discount_percent"] += c.percent.value_or(0);
        } else if (kind == "freight" || kind == "insurance" || kind == "round") {
            s[kind] += c.amount;
        } else {
            s["other"] += c.amount;
        }
    }
    for (auto& [k, v] : s) v = r2(v);
    return s;
}

// Snaps a worked-out percentage to the closest listed rate if it is within 0.6, which absorbs
// rounding in the sheet: 17.96 gives 18. A value further off is kept at two places, so 9 stays 9
// (7.5 is 1.5 away). On a tie the lower rate stays, as 0.625 gives 0.25.
double nearest_rate(double percent) {
    static const double standard[] = {0, 0.1, 0.25, 1, 1.5, 3, 5, 6, 7.5, 12, 14, 18, 28};
    double best = standard[0];
    for (double r : standard)
        if (std::fabs(r - percent) < std::fabs(best - percent)) best = r;
    return std::fabs(best - percent) <= 0.6 ? best : r2(percent);
}

// An empty country counts as India, so a missing one does not by itself turn an invoice into an
// export.
bool is_india(std::string_view country) {
    std::string c = lower(strip(country));
    return c.empty() || c == "india" || c == "bharat" || c == "in";
}

// Can run again on a record after an edit: items, charges and sheet_totals are left as they are,
// and the lines, totals, match and messages are rebuilt from them. A kind already set to export or
// domestic is kept.
InvoiceRecord& validate(InvoiceRecord& rec, const std::string& own, const std::string& own_state,
                        const DuplicateTest& duplicate) {
    std::vector<std::string> errors, warnings;
    if (!rec.hint.empty() && rec.items.empty()) errors.push_back(rec.hint);
    std::string own_gstin = upper(own);
    rec.number = cut(text(rec.number), 100);
    if (rec.number.empty()) warnings.push_back("The invoice number is missing.");
    const std::string& d = rec.date;
    // Tests only the shape, four digits, two and two with dashes between. Text in another shape
    // goes through parse_date, and an empty result leads to the warning below.
    const bool iso = d.size() == 10 && d[4] == '-' && d[7] == '-' && scan::run(d, 0, scan::is_digit) == 4 &&
                     scan::run(d, 5, scan::is_digit) == 2 && scan::run(d, 8, scan::is_digit) == 2;
    if (!iso) rec.date = parse_date(Cell(rec.date));
    if (rec.date.empty())
        warnings.push_back("No invoice date was found: today's date is used. Type the right date here to change it.");
    if (blank(rec.party))
        warnings.push_back(
            "No buyer name was found: it is saved as \"Unknown buyer\". Type the name here to change it.");
    std::string g;
    // Blanks inside the number are dropped too, so one typed in groups still passes the format
    // test. The cast is needed because isspace is undefined for negative char values.
    for (char c : rec.gstin)
        if (!std::isspace(static_cast<unsigned char>(c))) g += c;
    rec.gstin = upper(g);
    rec.country = strip(rec.country);
    rec.currency = upper(strip(rec.currency));
    // The currency is read as evidence for the kind before a missing one is filled in from the
    // kind, so these two statements cannot be swapped. No country with USD gives export; neither
    // country nor currency, and no export layout, gives domestic and INR.
    if (rec.kind != "export" && rec.kind != "domestic")
        rec.kind = (!is_india(rec.country) || (!rec.currency.empty() && rec.currency != "INR") || rec.export_layout)
                       ? "export"
                       : "domestic";
    if (rec.currency.empty()) rec.currency = rec.kind == "export" ? "USD" : "INR";
    if (!rec.gstin.empty() && !gst_codes::gstin_format_ok(rec.gstin)) {
        warnings.push_back("The buyer GSTIN \"" + text::clip(rec.gstin) +
                           "\" is not a valid 15-character GSTIN and is left out.");
        rec.gstin_valid = false;
    } else {
        rec.gstin_valid = true;
        if (rec.kind == "domestic" && rec.gstin.empty())
            warnings.push_back("No buyer GSTIN (saved as an unregistered buyer).");
    }
    // Points into rec.items, which must not grow or shrink while these pointers are in use.
    std::vector<const ItemRow*> items;
    for (const auto& it : rec.items)
        if (!strip(it.name).empty()) items.push_back(&it);
    if (items.empty()) errors.push_back("No items were found.");

    // A total that is absent and one stated as zero look the same to the callers.
    auto stated = [&](const char* k) {
        auto it = rec.sheet_totals.find(k);
        return it == rec.sheet_totals.end() ? 0.0 : it->second;
    };
    // Decides between CGST with SGST (same state) and IGST. Tax the sheet itself states comes
    // first, then the export kind, then the first two GSTIN characters, which are the state code,
    // then the state names. With nothing to go by, the same state is assumed.
    if (stated("igst") != 0) rec.same_state = false;
    else if (stated("cgst") != 0 || stated("sgst") != 0) rec.same_state = true;
    else if (rec.kind == "export") rec.same_state = false;
    else if (rec.gstin.size() >= 2 && own_gstin.size() >= 2) rec.same_state = rec.gstin.substr(0, 2) == own_gstin.substr(0, 2);
    else if (!strip(rec.state).empty() && !strip(own_state).empty())
        rec.same_state = lower(strip(rec.state)) == lower(strip(own_state));
    else rec.same_state = true;

    // A line on its way to being priced. after is its value less the line discount and later less
    // its share of the bill discount; an empty gst means the rate of the whole file applies.
    struct Base {
        CheckedLine line;
        std::optional<double> gst;
        double after = 0;
    };
    std::vector<Base> base;
    for (const ItemRow* it : items) {
        std::string label = cut(it->name, 40);
        std::optional<double> qty = it->quantity, rate = it->rate, amount = it->amount;
        // Any two of quantity, rate and amount give the third: amount 500 and quantity 3 give the
        // rate 166.666667. An amount with no usable partner becomes quantity 1 at that amount, and
        // a row still lacking quantity or rate is left out.
        if (!rate && amount && qty && *qty != 0) rate = rounding::binary_to(*amount / *qty, 6);
        if (!qty && rate && *rate != 0 && amount) qty = rounding::binary_to(*amount / *rate, 3);
        if (!qty && amount) {
            qty = 1.0;
            rate = *amount;
            warnings.push_back(label + ": no quantity in the file, saved as 1.");
        }
        if (!qty || !rate) {
            warnings.push_back(label + ": no quantity, rate or amount, so this line was left out.");
            continue;
        }
        if (*qty <= 0) {
            warnings.push_back(label + ": the quantity is missing or zero.");
            if (*qty == 0) qty = 1.0;
        }
        Base b;
        CheckedLine& l = b.line;
        l.name = cut(it->name, 300);
        l.quantity = *qty;
        l.rate = *rate;
        l.unit = cut(it->unit, 20);
        l.amount = it->amount;
        const double calc = r2(*qty * *rate);
        l.gross = amount ? r2(*amount) : calc;
        // An amount the sheet wrote after the line's own discount (100 x 50
        // less "Disc Amt" 1,000 written as 4,000) is the taxable value: the
        // discount comes off quantity x rate, not off that amount again.
        if (amount && calc != 0 && l.gross != calc) {
            // For 100 x 50 with "Disc Amt" 1,000 and 4,000 written, calc - off is 4,000, so gross
            // goes back to 5,000 and the discount is 20 %, leaving 4,000. Had gross stayed 4,000,
            // the same 1,000 would count as 25 % and leave 3,000.
            const double off = it->discount_amount ? r2(*it->discount_amount)
                                                   : r2(calc * std::clamp(it->discount_percent, 0.0, 100.0) / 100);
            if (off != 0 && std::fabs(r2(calc - off) - l.gross) < 0.005) l.gross = calc;
        }
        double pct = it->discount_percent;
        // A discount given as an amount overrides the percentage and is capped at 100 % of gross.
        if (it->discount_amount && l.gross != 0) pct = std::min(*it->discount_amount * 100 / l.gross, 100.0);
        l.line_percent = pct;
        b.after = r2(l.gross * (1 - pct / 100));
        if (amount) {
            double less = r2(calc * (1 - pct / 100));
            // The stated amount may match quantity x rate either before or after the discount. The
            // margin is 1 or half a percent of the amount, whichever is larger, so 50 on an amount
            // of 10,000.
            double tol = std::max(1.0, 0.005 * std::fabs(*amount));
            if (std::fabs(*amount - calc) > tol && std::fabs(*amount - less) > tol)
                warnings.push_back(label + ": the amount in the file (" + amount_text(*amount) +
                                   ") is not quantity x rate (" + amount_text(calc) +
                                   "); the calculated amount is used.");
        }
        l.hsn = it->hsn;
        if (!l.hsn.empty() && !gst_codes::hsn_ok(l.hsn)) {
            warnings.push_back(label + ": the HSN \"" + l.hsn + "\" is not 4 to 8 digits and is left empty.");
            l.hsn.clear();
        }
        if (it->no_description)
            warnings.push_back("A line has no description (saved as \"Goods\"). Type it here to change it.");
        b.gst = it->gst_rate;
        base.push_back(std::move(b));
    }

    auto summary = charge_summary(rec.charges);
    double goods_after = 0;
    for (const auto& b : base) goods_after += b.after;
    goods_after = r2(goods_after);
    rec.bill_discount_percent = summary["discount_percent"];
    // A percentage takes precedence over a discount amount and is worked on the goods after line
    // discounts: 5 % of 10,000 gives 500.
    rec.bill_discount = summary["discount_percent"] != 0 ? r2(goods_after * summary["discount_percent"] / 100)
                                                         : summary["discount"];
    if (rec.bill_discount != 0 && goods_after != 0 && !base.empty()) {
        double given = 0;
        for (size_t i = 0; i < base.size(); ++i) {
            // Spreads the bill discount in proportion to line value. The last line takes what
            // remains, so the shares add up exactly: 100 over three equal lines gives 33.33, 33.33
            // and 33.34.
            double share = i + 1 < base.size() ? r2(rec.bill_discount * base[i].after / goods_after)
                                               : r2(rec.bill_discount - given);
            given += share;
            base[i].after = r2(base[i].after - share);
        }
    }
    double stated_tax = stated("cgst") + stated("sgst") + stated("igst");
    // A single tax figure is used only when the separate taxes come to zero. Stated tax of 1,800
    // on 10,000 after discounts gives 18 as the rate for lines without one of their own.
    if (stated_tax == 0) stated_tax = stated("tax");
    double after_sum = 0;
    for (const auto& b : base) after_sum += b.after;
    std::optional<double> file_rate;
    if (stated_tax != 0 && after_sum != 0) file_rate = nearest_rate(stated_tax * 100 / after_sum);

    Money taxable, cgst, sgst, igst, goods;
    rec.lines.clear();
    for (auto& b : base) {
        CheckedLine& l = b.line;
        l.gst_rate = b.gst ? *b.gst : file_rate.value_or(0.0);
        // Both discounts become one percentage of gross. A line of 1,000 less 10 % is 900; a bill
        // share of 90 leaves 810, which is 19 % off. A zero gross would divide by zero, hence the
        // test.
        double eff = l.gross == 0 ? 0 : std::clamp((l.gross - b.after) * 100 / l.gross, 0.0, 100.0);
        l.discount_percent = rounding::binary_to(eff, 6);
        GstLineTotals t = gst_line_totals(l.quantity, l.rate, l.discount_percent, l.gst_rate, rec.same_state);
        l.taxable = t.taxable_value;
        l.cgst = t.cgst_amount;
        l.sgst = t.sgst_amount;
        l.igst = t.igst_amount;
        taxable += t.taxable_value;
        cgst += t.cgst_amount;
        sgst += t.sgst_amount;
        igst += t.igst_amount;
        goods += rounding::binary(l.gross);
        rec.lines.push_back(l);
    }
    // A charge the sheet taxed ("Freight" with "CGST on Freight" and "SGST
    // on Freight" under it) is a supply of its own: it becomes a line at the
    // rate its tax works out to, so that its tax is saved as tax and not as a
    // part of the charge. Tax on a charge the sheet does not have is left to
    // the comparison of the totals.
    std::map<std::string, double> charge_tax;
    for (const auto& c : rec.charges)
        if (c.kind == "tax" && !c.on.empty()) charge_tax[c.on] += c.amount;
    for (const char* kind : {"freight", "insurance", "other"}) {
        const double amount = summary[kind];
        const double tax = r2(charge_tax[kind]);
        // Both the charge and its tax must be above zero. Freight of 1,000 with 180 of tax on it
        // becomes a line at 18 %.
        if (amount <= 0 || tax <= 0) continue;
        CheckedLine l;
        for (const auto& c : rec.charges)
            if (c.kind == kind || (std::string_view(kind) == "other" && c.kind.empty())) {
                l.name = cut(c.label, 300);
                break;
            }
        if (l.name.empty()) l.name = kind;
        l.quantity = 1;
        l.rate = amount;
        l.gross = amount;
        l.gst_rate = nearest_rate(tax * 100 / amount);
        l.charge = true;
        GstLineTotals t = gst_line_totals(l.quantity, l.rate, 0, l.gst_rate, rec.same_state);
        l.taxable = t.taxable_value;
        l.cgst = t.cgst_amount;
        l.sgst = t.sgst_amount;
        l.igst = t.igst_amount;
        taxable += t.taxable_value;
        cgst += t.cgst_amount;
        sgst += t.sgst_amount;
        igst += t.igst_amount;
        goods += rounding::binary(l.gross);
        // Cleared because the amount now sits in the taxable sum; left in place, it would be added
        // to the invoice total a second time.
        summary[kind] = 0;
        warnings.push_back(cut(l.name, 40) + ": the file states tax on it, so it is saved as a taxed line at " +
                           general_number(l.gst_rate) + " %.");
        rec.lines.push_back(std::move(l));
    }
    rec.goods = goods;
    rec.taxable = taxable;
    rec.cgst = cgst;
    rec.sgst = sgst;
    rec.igst = igst;
    rec.tax = cgst + sgst + igst;
    rec.freight = summary["freight"];
    rec.insurance = summary["insurance"];
    rec.other = summary["other"];
    rec.discount = r2(rec.goods.to_double() - rec.taxable.to_double());

    // Charges still left in summary join the total untaxed. The sum stays in Decimal so that the
    // half-up rounding works on exact paise: 1,180.40 gives 1,180 with round-off -0.40, and
    // 1,180.50 gives 1,181 with 0.50.
    Decimal unrounded = taxable.decimal() + (cgst + sgst + igst).decimal() + Decimal::from_double(rec.freight) +
                        Decimal::from_double(rec.insurance) + Decimal::from_double(rec.other);
    Decimal calc = rec.lines.empty() ? Decimal() : unrounded.round(0, Rounding::half_up);
    rec.calc_total = calc.to_double();
    rec.calc_round = (calc - unrounded).round(2, Rounding::half_up).to_double();

    if (rec.keep != "calculated" && rec.keep != "file") rec.keep = "file";
    rec.file_total.reset();
    rec.match.reset();
    rec.difference = 0;
    if (rec.sheet_totals.count("grand") && !rec.lines.empty()) {
        rec.file_total = r2(rec.sheet_totals.at("grand"));
        rec.difference = r2(rec.calc_total - *rec.file_total);
        rec.match = std::fabs(rec.difference) < 0.005;
    } else {
        // With no grand total or no priced line there is nothing to compare, so a wish to keep the
        // figure in the file is overridden.
        rec.keep = "calculated";
        if (!rec.lines.empty())
            warnings.push_back("The file has no grand total to compare with: the calculated total is used.");
    }
    // match is empty when nothing was compared, and an empty optional is not equal to false, so
    // file_total is read only when it has a value. Keeping the file's figure moves the whole gap
    // into round_off: 1,200 against 1,180.40 gives 19.60.
    if (rec.keep == "file" && rec.match == false) {
        rec.total = *rec.file_total;
        rec.round_off = (Decimal::from_double(*rec.file_total) - unrounded).round(2, Rounding::half_up).to_double();
    } else {
        rec.total = rec.calc_total;
        rec.round_off = rec.calc_round;
    }
    rec.gross = rec.total;
    if (rec.match == false)
        warnings.push_back("The calculated total " + amount_text(rec.calc_total) + " differs from the total in the file " +
                           amount_text(*rec.file_total) + " (difference " + amount_text(std::fabs(rec.difference)) +
                           "). Choose which one to keep.");
    // duplicate may be an empty function, which would throw if called, so it is tested first.
    rec.duplicate = duplicate && !rec.number.empty() && duplicate(rec.number);
    if (rec.duplicate)
        errors.push_back("A bill numbered " + text::clip(rec.number) + " is already saved: this one will be skipped.");
    rec.errors = errors;
    rec.warnings = warnings;
    rec.problems = errors;
    rec.problems.insert(rec.problems.end(), warnings.begin(), warnings.end());
    return rec;
}

}  // namespace vl::workbooks
