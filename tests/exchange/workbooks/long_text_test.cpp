// Every text search of the workbook readers fed a cell of a million
// characters: letters, digits, and a phrase each of them half matches,
// repeated. Each must come back (a search that called itself for each
// character took the program down with a long cell) and with what such a
// cell holds: nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "exchange/workbooks/challans.h"
#include "exchange/workbooks/labels.h"
#include "exchange/workbooks/scan.h"
#include "exchange/workbooks/sheet.h"
#include "exchange/workbooks/words.h"
#include "exchange/workbooks/workbook.h"

namespace vl::workbooks {
namespace {

constexpr size_t kMillion = 1000000;

// Appends whole copies until the size is reached, so the result may pass kMillion by less than one
// piece. The piece must not be empty, or the loop would never end.
std::string repeated(const std::string& piece) {
    std::string out;
    while (out.size() < kMillion) out += piece;
    return out;
}

// A form-like sheet with the long cell in the top boxes, the items, the
// rows under them and the footer.
Grid sheet_with(const std::string& s) {
    // The Tea row is the one item with numeric cells (1 at 5 gives 5); the long text stands around
    // it in the places where labels, values and amounts are looked for.
    std::vector<std::vector<Cell>> rows = {
        {Cell(s)},
        {Cell("Invoice No"), Cell(s)},
        {Cell("Buyer"), Cell("Consignee"), Cell("Date")},
        {Cell(s), Cell(s), Cell(s)},
        {Cell("Description"), Cell("Qty"), Cell("Rate"), Cell("Amount"), Cell("Disc Amt"), Cell("Net Wt")},
        {Cell(s), Cell(s), Cell(s), Cell(s), Cell(s), Cell(s)},
        {Cell("Tea"), Cell(1.0), Cell(5.0), Cell(5.0)},
        {Cell(s), Cell(), Cell(), Cell(s)},
        {Cell("Total"), Cell(s), Cell(), Cell(s)},
        {Cell("Amount in words"), Cell(s)},
        {Cell(s)},
    };
    Grid g;
    // Each row is padded with empty cells to MAX_COLS, so the grid is rectangular though the rows
    // above differ in length.
    for (auto& r : rows) {
        r.resize(MAX_COLS);
        g.push_back(std::move(r));
    }
    return g;
}

// One call under test; the name goes into the failure message, since the functions themselves
// cannot be named from inside std::function.
struct Matcher {
    const char* name;
    std::function<void(const std::string&)> run;
};

// Runs each matcher on each text. Most results are dropped, because coming back at all is the
// point: a stack overflow ends the whole process instead of failing one check. Results are checked
// just where the same answer holds for the three texts.
TEST(WorkbookLongText, EverySearchReadsAMillionCharactersAndComesBack) {
    // The two runs of one character give a pattern for letters or digits the longest possible
    // stretch. The phrase gives label, date, weight, percentage and GSTIN patterns a fresh place
    // to start in each copy.
    const std::vector<std::string> texts = {
        std::string(kMillion, 'a'),
        std::string(kMillion, '7'),
        repeated("Invoice No: 12/05-04-2026 total net wt: 5, amount chargeable in words state code 33 "
                 "Add: CGST 9% 33ABCDE1234F1Z5 IEC 0412345678 each bale 12 kgs rs. "),
    };
    const std::vector<Matcher> matchers = {
        {"text", [](const std::string& s) { EXPECT_LE(text(s).size(), MAX_CELL_TEXT); }},
        {"norm", [](const std::string& s) { norm(s); }},
        {"number", [](const std::string& s) { EXPECT_FALSE(number(Cell(s))); }},
        {"qty_unit", [](const std::string& s) { qty_unit(Cell(s)); }},
        {"split_qty_from_description", [](const std::string& s) { split_qty_from_description(s); }},
        {"parse_date", [](const std::string& s) { parse_date(Cell(s)); }},
        {"is_just_date", [](const std::string& s) { EXPECT_FALSE(is_just_date(s)); }},
        {"clean_number_text", [](const std::string& s) { clean_number_text(Cell(s)); }},
        {"field_key", [](const std::string& s) { field_key(s); }},
        {"is_label", [](const std::string& s) { is_label(s); }},
        {"gstins_in", [](const std::string& s) { gstins_in(upper(s)); }},
        {"is_field_label", [](const std::string& s) { is_field_label(s); }},
        {"is_placeholder", [](const std::string& s) { is_placeholder(s); }},
        {"rejects_date_label", [](const std::string& s) { rejects_date_label(s); }},
        {"single labels",
         [](const std::string& s) {
             is_number_label(s);
             is_date_label(s);
             is_ship_label(s);
         }},
        {"is_footer / is_total_row / is_tax_row",
         [](const std::string& s) {
             is_footer(s);
             is_total_row(s);
             is_tax_row(s);
         }},
        {"first_currency_code", [](const std::string& s) { first_currency_code(upper(s)); }},
        {"percent_in", [](const std::string& s) { percent_in(s); }},
        {"first_number_in", [](const std::string& s) { first_number_in(s); }},
        {"party box lines",
         [](const std::string& s) {
             // The box helpers take one line each, while buyer_details gets a box of three long
             // lines at once.
             without_gst_words(s);
             state_line_value(s);
             state_without_code(s);
             country_line_value(s);
             without_honorific(s);
             is_footer_note(s);
             buyer_details({s, s, s}, "");
         }},
        {"total_weight_in",
         [](const std::string& s) {
             total_weight_in(s, "net");
             total_weight_in(s, "gross");
         }},
        {"without_words_label", [](const std::string& s) { without_words_label(s); }},
        {"inline_numbers", [](const std::string& s) { inline_numbers(s); }},
        {"iec_in", [](const std::string& s) { iec_in(s); }},
        {"without_date_pieces", [](const std::string& s) { without_date_pieces(s); }},
        {"country_of", [](const std::string& s) { country_of(s); }},
        {"classify_charge", [](const std::string& s) { EXPECT_EQ(classify_charge(s), ""); }},
        {"headings",
         [](const std::string& s) {
             map_columns(Row{Cell(s), Cell(s)}, true);
             // The loop walks the rule tables themselves, so a rule added to one of these four is
             // tested here without a change to this file.
             for (const auto* rules : {&column_rules(), &table_only(), &pack_rules(), &challans::rules()})
                 for (const Rule& r : *rules) r.test(s);
         }},
        {"pack_number_kind", [](const std::string& s) { pack_number_kind(Cell(s)); }},
        {"challan labels and boxes",
         [](const std::string& s) {
             challans::label_key(s);
             challans::is_label(s);
             // The middle line puts the long text behind a label, so the value after "State:" is
             // long as well as the lines around it.
             challans::party({s, "State: " + s, s});
         }},
        {"scans",
         [](const std::string& s) {
             scan::has_word(s, "date");
             scan::followed_on_line(s, {"gst", "tax"}, {"%", "rate"});
             scan::word_not_followed_on_line(s, {"cgst"}, {"%", "rate"});
             // The date searches take a start position. Trying each of a million would take too
             // long, so steps of 997 give 1,004 starts, which fall at changing places within the
             // repeated phrase.
             for (size_t i = 0; i < s.size(); i += 997) {
                 scan::day_first_date_end(s, i);
                 scan::year_first_date_end(s, i);
             }
         }},
        {"a sheet holding the cell",
         [](const std::string& s) {
             // The long cells must not keep parse_sheet from giving a result; the other calls on
             // the grid only have to return.
             Grid g = sheet_with(s);
             EXPECT_TRUE(parse_sheet(g, "33AAAAA1111A1Z5"));
             footer_info(g, 0);
             totals_from(g, 0);
             detect_currency(g, 0);
             packing_info(g);
             challans::parse_sheet(g);
             looks_like_invoice(s, g);
             looks_like_packing(s, g);
         }},
        {"validate",
         [](const std::string& s) {
             // Filling the record by hand gives validate the full text in these fields, whatever
             // length the cell readers would have kept. The item's quantity and rate stay ordinary
             // numbers.
             InvoiceRecord rec;
             rec.number = rec.date = rec.party = rec.gstin = rec.country = rec.currency = s;
             rec.items = {ItemRow{s, s, 1.0, s, 2.0, std::nullopt, std::nullopt, 0, std::nullopt, false}};
             validate(rec, "", "");
         }},
    };
    for (const auto& text : texts)
        for (const auto& m : matchers) {
            // Twelve characters are enough to tell the three texts apart ("aaaaaaaaaaaa",
            // "777777777777", "Invoice No: ") and keep a million characters out of the failure
            // message.
            SCOPED_TRACE(std::string(m.name) + " on " + text.substr(0, 12) + "...");
            m.run(text);
        }
}

}  // namespace
}  // namespace vl::workbooks
