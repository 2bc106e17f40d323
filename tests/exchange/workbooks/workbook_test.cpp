// Whole workbooks read into invoices (sheets told apart, packing lists
// attached, failures as records) and the check that recalculates each
// invoice and compares it with what the sheet states.
#include <gtest/gtest.h>
#include <xlsxwriter.h>

#include <algorithm>

#include "exchange/workbooks/workbook.h"
#include "tests/exchange/reader/fixtures.h"

namespace vl::workbooks {

namespace {

// Rows and columns count from 0. The one item is 10 x 100 = 1000 and agrees with the grand total,
// so the sheet holds no mismatch of its own. With weights on, a net weight of 900 is stated but no
// gross weight, which leaves a gap for a packing list to fill.
void small_invoice(lxw_worksheet* ws, const char* number, bool weights) {
    worksheet_write_string(ws, 0, 0, "INVOICE", nullptr);
    worksheet_write_string(ws, 1, 0, "Invoice No:", nullptr);
    worksheet_write_string(ws, 1, 1, number, nullptr);
    worksheet_write_string(ws, 2, 0, "Buyer: Lanka Mills", nullptr);
    const char* heads[] = {"Description", "Qty", "Rate", "Amount"};
    for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 4, c, heads[c], nullptr);
    worksheet_write_string(ws, 5, 0, "Cotton bales", nullptr);
    worksheet_write_number(ws, 5, 1, 10, nullptr);
    worksheet_write_number(ws, 5, 2, 100, nullptr);
    worksheet_write_number(ws, 5, 3, 1000, nullptr);
    worksheet_write_string(ws, 6, 0, "Grand Total", nullptr);
    worksheet_write_number(ws, 6, 3, 1000, nullptr);
    if (weights) worksheet_write_string(ws, 8, 0, "Total Net Wt: 900 Kgs", nullptr);
}

// The gross weight is the net weight plus 50, so a test can tell from either figure which packing
// list it came from.
void small_packing(lxw_worksheet* ws, double net) {
    const char* heads[] = {"Marks", "Description", "Net Wt", "Gross Wt"};
    for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 0, c, heads[c], nullptr);
    worksheet_write_string(ws, 1, 0, "M/1", nullptr);
    worksheet_write_string(ws, 1, 1, "Cotton bales", nullptr);
    worksheet_write_number(ws, 1, 2, net, nullptr);
    worksheet_write_number(ws, 1, 3, net + 50, nullptr);
}

// A missing GST rate is not the same as 0.0: a missing one may be worked out from the tax stated
// on the sheet, while 0.0 says the line bears no tax.
ItemRow line(std::optional<double> qty, std::optional<double> rate, std::optional<double> amount,
             std::optional<double> gst = std::nullopt) {
    ItemRow it;
    it.name = "Item";
    it.quantity = qty;
    it.rate = rate;
    it.amount = amount;
    it.gst_rate = gst;
    return it;
}

// The record has its number, date, party and a well-formed GSTIN, so what a test finds comes from
// the items, totals or fields it sets. With no country, currency or export layout it is read as
// domestic. The GSTIN starts with 33, like the one the tests pass to validate, which puts both
// sides in the same state.
InvoiceRecord domestic(std::vector<ItemRow> items, StatedTotals totals = {}) {
    InvoiceRecord r;
    r.number = "B-1";
    r.date = "2026-11-04";
    r.party = "ABC Traders";
    r.gstin = "33ABCDE1234F1Z5";
    r.items = std::move(items);
    r.sheet_totals = std::move(totals);
    return r;
}

// The whole text must be equal, so a changed word or number format in a warning fails the tests
// that use this.
bool has_warning(const InvoiceRecord& r, const std::string& text) {
    return std::find(r.warnings.begin(), r.warnings.end(), text) != r.warnings.end();
}

}  // namespace

TEST(WorkbookFile, SheetsToldApartAndPackingListsAttached) {
    std::string book = test::lxw_book([](lxw_workbook* wb) {
        small_invoice(workbook_add_worksheet(wb, "Invoice"), "E-1", true);
        // The net weight of 800 differs from the 900 on the invoice sheet, so the checks below
        // show which of the two was kept.
        small_packing(workbook_add_worksheet(wb, "Packing List"), 800);
    });
    auto recs = parse_invoice_workbook("sales.xlsx", book);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].number, "E-1");
    EXPECT_EQ(recs[0].party, "Lanka Mills");
    EXPECT_EQ(recs[0].file, "sales.xlsx");
    EXPECT_EQ(recs[0].sheet, "Invoice");
    ASSERT_TRUE(recs[0].packing);
    EXPECT_EQ(recs[0].net_wt, 900.0);    // the invoice sheet's own weight stays
    EXPECT_EQ(recs[0].gross_wt, 850.0);  // the packing list fills the gap

    // Three invoices and three packing lists pair in order; one invoice and
    // two lists: the first is attached, the second dropped.
    book = test::lxw_book([](lxw_workbook* wb) {
        // These invoices state no weight, so each net weight must come from the packing list
        // paired with it: 100, 200 and 300 in sheet order.
        for (int i = 0; i < 3; ++i) {
            std::string n = "E-" + std::to_string(i + 1);
            small_invoice(workbook_add_worksheet(wb, ("Invoice " + std::to_string(i + 1)).c_str()), n.c_str(), false);
        }
        for (int i = 0; i < 3; ++i)
            small_packing(workbook_add_worksheet(wb, ("Packing " + std::to_string(i + 1)).c_str()), 100.0 * (i + 1));
    });
    recs = parse_invoice_workbook("three.xlsx", book);
    ASSERT_EQ(recs.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(recs[size_t(i)].net_wt, 100.0 * (i + 1)) << i;
    book = test::lxw_book([](lxw_workbook* wb) {
        small_invoice(workbook_add_worksheet(wb, "Bill"), "E-9", false);
        small_packing(workbook_add_worksheet(wb, "Packing A"), 100);
        small_packing(workbook_add_worksheet(wb, "Packing B"), 200);
    });
    recs = parse_invoice_workbook("two.xlsx", book);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].net_wt, 100.0);

    // A sheet titled as a packing list never gives an invoice; a sheet that
    // never says invoice gives nothing.
    book = test::lxw_book([](lxw_workbook* wb) {
        // The contents are those of an invoice that reads well above; the sheet's name alone turns
        // it away.
        small_invoice(workbook_add_worksheet(wb, "Invoice cum Packing List"), "E-1", false);
    });
    recs = parse_invoice_workbook("cum.xlsx", book);
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].fatal);
    EXPECT_EQ(recs[0].problems, (std::vector<std::string>{NO_INVOICE_SHEET}));
    book = test::lxw_book([](lxw_workbook* wb) {
        // The headings and the item row would do for an items table, but neither the sheet name
        // nor a cell says invoice.
        lxw_worksheet* ws = workbook_add_worksheet(wb, "Sheet1");
        const char* heads[] = {"Description", "Qty", "Rate", "Amount"};
        for (int c = 0; c < 4; ++c) worksheet_write_string(ws, 0, c, heads[c], nullptr);
        worksheet_write_string(ws, 1, 0, "Tea", nullptr);
        worksheet_write_number(ws, 1, 1, 1, nullptr);
    });
    recs = parse_invoice_workbook("plain.xlsx", book);
    ASSERT_EQ(recs.size(), 1u);
    // The reason is looked for in the hint here, where the packing list case above has it among
    // the problems.
    EXPECT_EQ(recs[0].hint, NO_INVOICE_SHEET);

    // A damaged workbook is one failed record.
    recs = parse_invoice_workbook("broken.xlsx", test::make_zip({{"xl/workbook.xml", "<not xml"}}));
    // The archive opens but its XML does not parse. The caller still gets a record that can be
    // shown beside the others, with at least one problem that says why.
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_TRUE(recs[0].fatal);
    EXPECT_FALSE(recs[0].problems.empty());
}

// The sheet is written as raw XML because each formula cell must lack a saved value. The reader
// has to work out D5 = 10 x 45 = 450 and D6 = 4 x 110 = 440 before D7, which sums them to 890. The
// same 890 must then come from the items, the grand total and the misspelt amount in words.
TEST(WorkbookFile, FormulasSavedWithoutResultsAreWorkedOutAndTheTotalsMatch) {
    // As some programs save a workbook: the amounts and the grand total are
    // formulas with no stored result.
    auto s = [](const char* ref, const char* t) {
        // An inline string keeps its text in the cell itself, so the workbook needs no shared
        // strings table.
        return std::string("<c r=\"") + ref + "\" t=\"inlineStr\"><is><t>" + t + "</t></is></c>";
    };
    auto n = [](const char* ref, double v) {
        return std::string("<c r=\"") + ref + "\"><v>" + std::to_string(v) + "</v></c>";
    };
    auto f = [](const char* ref, const char* formula) {
        // There is a formula element but no value element beside it, which is how a formula
        // without a stored result looks.
        return std::string("<c r=\"") + ref + "\"><f>" + formula + "</f></c>";
    };
    std::string data = "<row r=\"1\">" + s("A1", "TAX INVOICE") + "</row>" +
                       "<row r=\"2\">" + s("A2", "Invoice No: T-7") + s("C2", "Date: 12/11/2026") + "</row>" +
                       "<row r=\"3\">" + s("A3", "Buyer: Kumar Stores") + "</row>" +
                       "<row r=\"4\">" + s("A4", "Description") + s("B4", "Qty") + s("C4", "Rate") + s("D4", "Amount") +
                       "</row>" + "<row r=\"5\">" + s("A5", "Rice") + n("B5", 10) + n("C5", 45) + f("D5", "B5*C5") +
                       "</row>" + "<row r=\"6\">" + s("A6", "Dal") + n("B6", 4) + n("C6", 110) + f("D6", "B6*C6") +
                       "</row>" + "<row r=\"7\">" + s("A7", "Grand Total") + f("D7", "SUM(D5:D6)") + "</row>" +
                       "<row r=\"8\">" + s("A8", "Amount in words: Rupees Eight Hundered Ninty Only") + "</row>";
    auto recs = parse_invoice_workbook("kumar.xlsx", test::hand_xlsx({{"Bill 7", data}}));
    ASSERT_EQ(recs.size(), 1u);
    // This is a reference, so validate below fills in the record inside the list.
    InvoiceRecord& r = recs[0];
    EXPECT_EQ(r.number, "T-7");
    // The sheet says 12/11/2026, which is read with the day first: 12 November.
    EXPECT_EQ(r.date, "2026-11-12");
    EXPECT_EQ(r.party, "Kumar Stores");
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].amount, 450.0);
    EXPECT_EQ(r.items[1].amount, 440.0);
    // The totals are compared as a whole, so a second total read by mistake would fail this too.
    EXPECT_EQ(r.sheet_totals, (StatedTotals{{"grand", 890.0}}));
    EXPECT_EQ(r.words_total, 890.0);
    // The GSTIN and the state are left empty: the check must run without them.
    validate(r, "", "");
    EXPECT_EQ(r.kind, "domestic");
    // Nothing on the sheet states a tax, so the calculated total is the plain sum of the amounts,
    // 450 + 440.
    EXPECT_EQ(r.calc_total, 890.0);
    EXPECT_EQ(r.match, true);
    EXPECT_EQ(r.total, 890.0);
    EXPECT_TRUE(r.errors.empty());
}

// Each item lacks something different. The missing figure comes from the other two: 1234.5 / 10 =
// 123.45 for the rate, 500 / 50 = 10 for the quantity. An amount alone becomes a quantity of 1 at
// that rate.
TEST(WorkbookCheck, LinesRecalculatedAndWarned) {
    InvoiceRecord r = domestic({line(10.0, std::nullopt, 1234.5), line(std::nullopt, 50.0, 500.0),
                                line(std::nullopt, std::nullopt, 70.0), line(std::nullopt, std::nullopt, std::nullopt)});
    validate(r, "33AAAAA1111A1Z5", "Tamil Nadu");
    // Four items give three lines. The one with no figures is left out with a warning, so
    // positions in lines need not be those in items.
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].rate, 123.45);
    EXPECT_EQ(r.lines[1].quantity, 10.0);
    EXPECT_EQ(r.lines[2].quantity, 1.0);
    EXPECT_EQ(r.lines[2].rate, 70.0);
    EXPECT_TRUE(has_warning(r, "Item: no quantity in the file, saved as 1."));
    EXPECT_TRUE(has_warning(r, "Item: no quantity, rate or amount, so this line was left out."));
    EXPECT_EQ(r.kind, "domestic");
    EXPECT_EQ(r.currency, "INR");
    // Both GSTINs begin with the same two digits, 33.
    EXPECT_TRUE(r.same_state);

    // The amount check: 1000 against 10 x 90 warns, 903 does not.
    InvoiceRecord a = domestic({line(10.0, 90.0, 1000.0)});
    // Small differences are allowed for rounded rates: 3 on 900 passes and 100 does not.
    validate(a, "", "");
    EXPECT_TRUE(has_warning(a, "Item: the amount in the file (1,000.00) is not quantity x rate (900.00); the "
                               "calculated amount is used."));
    InvoiceRecord b = domestic({line(10.0, 90.0, 903.0)});
    validate(b, "", "");
    // The search is for a part of the text, so a warning with any amounts in it would be counted.
    EXPECT_EQ(std::count_if(b.warnings.begin(), b.warnings.end(),
                            [](const std::string& w) { return w.find("is not quantity x rate") != std::string::npos; }),
              0);
}

// A discount of 100 over three equal lines is 33.33 each with 0.01 left. The last line takes the
// rest, so the lines are 66.67, 66.67 and 66.66 and add up to exactly 200. Rounding each share by
// itself would lose that 0.01.
TEST(WorkbookCheck, BillDiscountSharesAndRatesFromStatedTax) {
    InvoiceRecord r = domestic({line(1.0, 100.0, 100.0, 0.0), line(1.0, 100.0, 100.0, 0.0), line(1.0, 100.0, 100.0, 0.0)});
    // A discount is a charge with a negative amount, while bill_discount below holds it as a
    // positive figure.
    r.charges.push_back({"Less: Discount", "discount", -100.0, std::nullopt});
    validate(r, "", "");
    EXPECT_EQ(r.bill_discount, 100.0);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].taxable.to_double(), 66.67);
    EXPECT_EQ(r.lines[1].taxable.to_double(), 66.67);
    EXPECT_EQ(r.lines[2].taxable.to_double(), 66.66);
    EXPECT_EQ(r.taxable.to_double(), 200.0);

    // The items state no rate, so it comes from the stated tax over the taxable 1000. 90 + 90 is
    // 18 %, 100 is 10 %, and 176 is 17.6 %, which is taken to 18.
    struct Case {
        StatedTotals totals;
        double rate;
        bool same_state;
    } cases[] = {
        {{{"cgst", 90.0}, {"sgst", 90.0}}, 18.0, true},
        {{{"tax", 100.0}}, 10.0, true},
        {{{"igst", 176.0}}, 18.0, false},
    };
    for (const auto& c : cases) {
        // Two lines of 500 make 1000 taxable, so the tax is ten times the rate. For the IGST case
        // that is 180, worked from the rate of 18, and not the 176 the sheet states.
        InvoiceRecord t = domestic({line(5.0, 100.0, 500.0), line(5.0, 100.0, 500.0)}, c.totals);
        validate(t, "33AAAAA1111A1Z5", "");
        EXPECT_EQ(t.lines[0].gst_rate, c.rate);
        // Both GSTINs start with 33 in every case, so an IGST stated on the sheet outweighs them
        // and makes it a sale to another state.
        EXPECT_EQ(t.same_state, c.same_state);
        if (c.same_state) EXPECT_EQ(t.cgst, t.sgst);
        else EXPECT_EQ(t.igst.to_double(), 10.0 * c.rate);
    }
    EXPECT_EQ(nearest_rate(17.6), 18.0);
    EXPECT_EQ(nearest_rate(10.0), 10.0);
    EXPECT_EQ(nearest_rate(0.2), 0.25);  // 0.1 and 0.25 nearly tie: the nearer wins
}

// The total is rounded to a whole number and the step is kept apart: 10,499.50 becomes 10,500 with
// 0.50 added.
TEST(WorkbookCheck, TotalsRoundedComparedAndKept) {
    InvoiceRecord r = domestic({line(1.0, 10499.5, 10499.5, 0.0)});
    validate(r, "", "");
    EXPECT_EQ(r.calc_total, 10500.0);
    EXPECT_EQ(r.calc_round, 0.5);
    EXPECT_EQ(r.keep, "calculated");
    EXPECT_TRUE(has_warning(r, "The file has no grand total to compare with: the calculated total is used."));

    InvoiceRecord f = domestic({line(1.0, 10499.5, 10499.5, 0.0)}, {{"grand", 10499.5}});
    validate(f, "", "");
    EXPECT_EQ(f.match, false);
    // The difference is calculated less stated, 10,500 - 10,499.50.
    EXPECT_EQ(f.difference, 0.5);
    // When the totals differ and nothing was chosen yet, the file's total is kept.
    EXPECT_EQ(f.keep, "file");
    EXPECT_EQ(f.total, 10499.5);
    // The stated total is the unrounded sum itself, so keeping it leaves nothing to round off.
    EXPECT_EQ(f.round_off, 0.0);
    EXPECT_TRUE(has_warning(f, "The calculated total 10,500.00 differs from the total in the file 10,499.50 "
                               "(difference 0.50). Choose which one to keep."));
    // The choice is set on the record and validate run again: it must respect a choice already
    // made and replace the total and round-off of the first run.
    f.keep = "calculated";
    validate(f, "", "");
    EXPECT_EQ(f.total, 10500.0);
    EXPECT_EQ(f.round_off, 0.5);

    // Freight and tax are added in decimal and the total rounded half-up.
    InvoiceRecord t = domestic({line(3.0, 33.335, std::nullopt, 18.0)});
    t.charges.push_back({"Freight", "freight", 0.5, std::nullopt});
    validate(t, "33AAAAA1111A1Z5", "");
    EXPECT_EQ(t.taxable.to_double(), 100.01);
    EXPECT_EQ(t.tax.to_double(), 18.0);
    EXPECT_EQ(t.calc_total, 119.0);
    EXPECT_EQ(t.calc_round, 0.49);
}

TEST(WorkbookCheck, KindCurrencyGstinAndDuplicates) {
    // Any one sign is enough for an export: a foreign country, a foreign currency or the export
    // layout, even with India as the country. An export without a currency gets USD. Case and
    // outer spaces do not count, and Bharat is read as India.
    struct Case {
        const char* country;
        const char* currency;
        bool export_layout;
        const char* kind;
        const char* want_currency;
    } cases[] = {
        {"USA", "", false, "export", "USD"},
        {"India", "", false, "domestic", "INR"},
        {"India", "", true, "export", "USD"},
        {"", "eur ", false, "export", "EUR"},
        {" Bharat ", "", false, "domestic", "INR"},
    };
    for (const auto& c : cases) {
        InvoiceRecord r = domestic({line(1.0, 1.0, 1.0)});
        r.country = c.country;
        r.currency = c.currency;
        r.export_layout = c.export_layout;
        validate(r, "", "");
        EXPECT_EQ(r.kind, c.kind) << c.country;
        EXPECT_EQ(r.currency, c.want_currency) << c.country;
    }
    InvoiceRecord spaced = domestic({line(1.0, 1.0, 1.0)});
    // Spaces are removed and letters raised before the length is judged, leaving 15 characters.
    // The cleaned form replaces the typed one in the record.
    spaced.gstin = "33 abcde 1234 F1Z5";
    validate(spaced, "", "");
    EXPECT_EQ(spaced.gstin, "33ABCDE1234F1Z5");
    EXPECT_TRUE(spaced.gstin_valid);
    InvoiceRecord short_one = domestic({line(1.0, 1.0, 1.0)});
    // One character short, 14 in all. That is a warning and not an error, so the bill can still go
    // on without the number.
    short_one.gstin = "33ABCDE1234F1Z";
    validate(short_one, "", "");
    EXPECT_FALSE(short_one.gstin_valid);
    EXPECT_TRUE(has_warning(short_one, "The buyer GSTIN \"33ABCDE1234F1Z\" is not a valid 15-character GSTIN and is left out."));

    InvoiceRecord dup = domestic({line(1.0, 1.0, 1.0)});
    // The last argument is asked whether a bill number is already saved. Callers that leave it out
    // get no such error.
    validate(dup, "", "", [](const std::string& n) { return n == "B-1"; });
    EXPECT_TRUE(dup.duplicate);
    EXPECT_EQ(dup.errors, (std::vector<std::string>{"A bill numbered B-1 is already saved: this one will be skipped."}));
    // The problems also carry the errors, with the first error at the front.
    EXPECT_EQ(dup.problems.front(), dup.errors.front());

    // The reader's hint comes before the general error, so the cause is read first. A missing
    // invoice number is only a warning.
    InvoiceRecord empty;
    empty.hint = "No items table was found (a row with Description, Qty, Rate or Amount headings).";
    validate(empty, "", "");
    EXPECT_EQ(empty.errors, (std::vector<std::string>{empty.hint, "No items were found."}));
    EXPECT_TRUE(has_warning(empty, "The invoice number is missing."));
}

}  // namespace vl::workbooks
