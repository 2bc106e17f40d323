// The domestic documents: tax invoice copies and their joined set, the sales
// bill, the purchase entry and the purchase register.
#include "pdf/layouts/bills/bill_pdfs.h"

#include <gtest/gtest.h>

#include "pdf/render_record.h"
#include "tests/pdf/layouts/layout_fixtures.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
using namespace vl::pdf;
using vl::test::count_of;
using vl::test::PdfFile;

namespace {

// Amounts with paise go in as text because a double cannot hold a value such as 0.4 exactly.
Decimal dec(const char* text) { return Decimal::from_text(text); }

// Header without lines: callers add them through `test::with_lines`. Round-off and insurance are
// left unset, so a test that wants either must set it, while the freight of 150 counts in each
// total built from this header.
Invoice tax_invoice() {
    Invoice inv;
    inv.id = 9;
    inv.company_id = 1;
    inv.customer_id = 7;
    inv.invoice_no = "TN/26-27/0007";
    inv.invoice_date = "02-05-2026";
    inv.unit_of_measure = "Mtr";
    // The order is name, street, country, state, city, phone, GSTIN. Country comes before city
    // here although the printed address reads "Kanchipuram, India", so swapped values would still
    // compile and show up as wrong address text.
    inv.bill_to = {"Lakshmi Silks", "45 Car Street", "India",           "Tamil Nadu",
                   "Kanchipuram",   "044 2722 1100", "33AAACL1234K1Z2", ""};
    inv.ship_to_same = true;
    inv.salesperson = "Anand";
    inv.payment_terms = "15 days";
    inv.freight = 150;
    return inv;
}

// `n` lines of 4 x 250.00 at 5 % within the state.
std::vector<BillItem> local_items(int n) {
    std::vector<BillItem> out;
    // The amounts are stored ready-made, not derived: 4 x 250 = 1000 taxable, with 25 CGST and 25
    // SGST as the two halves of 5 % and no IGST. Change the quantity or rate and the stored
    // figures must be changed with them. The number in the description keeps the rows distinct.
    for (int i = 1; i <= n; ++i)
        out.push_back(BillItem{"Kanchi silk saree " + std::to_string(i), "Pure zari border", "5007", "", 4, 250, 0, 5,
                               1000, 25, 25, 0});
    return out;
}

}  // namespace

TEST(TaxInvoice, CopyLabelsInTheSubtitle) {
    records::Company co = test::layout_company();
    struct Case {
        std::string copy, label;
    };
    // The last two cases fix the fallback: an unknown key and an empty one both give the
    // original's label instead of failing.
    for (const Case& c : {Case{"original", "ORIGINAL FOR RECIPIENT"}, Case{"duplicate", "DUPLICATE FOR TRANSPORTER"},
                          Case{"triplicate", "TRIPLICATE FOR SUPPLIER"},
                          Case{"quadruplicate", "ORIGINAL FOR RECIPIENT"}, Case{"", "ORIGINAL FOR RECIPIENT"}}) {
        SCOPED_TRACE(c.copy);
        EXPECT_EQ(copy_label(c.copy), c.label);
        PdfFile f(build_tax_invoice_pdf(co, test::with_lines(tax_invoice(), local_items(2)), {}, c.copy));
        ASSERT_TRUE(f.qpdf_ok());
        EXPECT_EQ(f.pages(), 1);
        // Searching for the label together with the title before it shows that it stands in the
        // subtitle, not merely somewhere on the page.
        EXPECT_NE(f.text().find("TAX INVOICE \u00b7 " + c.label), std::string::npos) << f.text();
    }
}

// The three copies in one file, original first, and the join recorded with
// its parts so a signature goes where the original's signatory gap is.
TEST(TaxInvoice, SetOfThreeCopiesIsJoinedAndRecorded) {
    records::Company co = test::layout_company();
    // Three rows fit on one page per copy and sixteen need two, so the loop covers sets of 3 and
    // of 6 pages.
    for (int rows : {3, 16}) {
        SCOPED_TRACE(rows);
        RenderLog log;
        // The scope must be open before the set is built, since the log checks below rely on what
        // is recorded during that build.
        ScopedRenderLog scope(log);
        std::string set = build_tax_invoice_set_pdf(co, test::with_lines(tax_invoice(), local_items(rows)), {});
        PdfFile f(set);
        ASSERT_TRUE(f.qpdf_ok());
        const int per_copy = rows > 15 ? 2 : 1;
        ASSERT_EQ(f.pages(), 3 * per_copy);
        const char* labels[] = {"ORIGINAL FOR RECIPIENT", "DUPLICATE FOR TRANSPORTER", "TRIPLICATE FOR SUPPLIER"};
        for (int copy = 0; copy < 3; ++copy)
            for (int p = 1; p <= per_copy; ++p) {
                // Page numbers start at 1 here. With two pages per copy, the second page of the
                // duplicate (copy 1, p 2) is 1 * 2 + 2 = page 4 of the set.
                std::string page = f.text(copy * per_copy + p, copy * per_copy + p);
                // The subtitle heads each copy's first page only.
                for (int other = 0; other < 3; ++other)
                    EXPECT_EQ(page.find(labels[other]) != std::string::npos, other == copy && p == 1)
                        << "page " << copy * per_copy + p << " " << labels[other];
            }
        // The title is read from the document information, so this checks that it survives the
        // join.
        auto info = vl::test::run_tool({"pdfinfo", f.path().string()});
        EXPECT_NE(info.out.find("Tax Invoice TN/26-27/0007"), std::string::npos) << info.out;

        // Only the three kept copies were drawn; the join names the first.
        ASSERT_EQ(log.dsc_renders.size(), 3u);
        ASSERT_EQ(log.dsc_merges.size(), 1u);
        // The recorded join must hold exactly the bytes returned to the caller, and its first part
        // exactly the bytes of the first render; a later lookup by content would fail on any
        // difference.
        EXPECT_EQ(log.dsc_merges[0].pdf, set);
        EXPECT_EQ(log.dsc_merges[0].first_part, log.dsc_renders[0].pdf);
        ASSERT_EQ(log.dsc_renders[0].slots.size(), 1u);
        // The signature slot sits on the copy's last page, counted from 0: index 0 for three rows,
        // 1 for sixteen.
        EXPECT_EQ(log.dsc_renders[0].slots[0].page_index, per_copy - 1);
        PdfFile first(log.dsc_renders[0].pdf);
        EXPECT_NE(first.text().find(labels[0]), std::string::npos);
        // The copies share one fitting, yet each is the copy printed alone.
        const char* keys[] = {"original", "duplicate", "triplicate"};
        // The single copies are built while the log scope is still open and may add renders to it,
        // so the size checks have to come before this loop. Entries 0 to 2 remain those of the
        // set.
        for (int copy = 0; copy < 3; ++copy)
            EXPECT_EQ(test::undated(log.dsc_renders[copy].pdf),
                      test::undated(build_tax_invoice_pdf(co, test::with_lines(tax_invoice(), local_items(rows)), {}, keys[copy])))
                << keys[copy];
    }
}

TEST(TaxInvoice, TotalsWordsAndDetails) {
    records::Company co = test::layout_company();
    Invoice inv = tax_invoice();
    // The round-off is added as given and the total is not rounded again, so 40 paise must show up
    // both in the figure and in the words.
    inv.round_off = Decimal::from_double(0.4);
    inv.delivery_note_date = "";
    PdfFile f(build_tax_invoice_pdf(co, test::with_lines(inv, local_items(3)), {}));
    std::string t = f.raw_text();
    // 3000 + CGST 75 + SGST 75 + freight 150 + 0.40
    for (const char* line :
         {"Subtotal 3,000.00", "CGST @ 2.5% 75.00", "SGST @ 2.5% 75.00", "Freight 150.00", "Round Off 0.40",
          "TOTAL \u20b9 3,300.40", "INR: Three Thousand Three Hundred Indian Rupees and Forty Paise Only", "Mtr",
          "Anand", "15 days", "02-05-2026", "Customer ID CUST-0007", "Same as Bill To", "45 Car Street",
          "Kanchipuram, India"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    // A charge that was not set gets no row at all, not a row of zero.
    EXPECT_EQ(t.find("Insurance"), std::string::npos);
}

// A taxable value is worked out when it is missing, or when it is zero and the line carries no
// tax; otherwise the stored one stands. The unit falls back to the default only when the line's
// own is empty.
TEST(NormaliseItems, UnitsAndTaxableValues) {
    struct Case {
        const char* what;
        BillItem item;
        std::string default_unit;
        std::string unit;
        double taxable;
    };
    // Worked values are quantity x rate less the discount percentage: 2 x 50 less 10 % = 90.
    // Halves round to the even digit, so 3 x 33.335 = 100.005 becomes 100.00 and 0.125 becomes
    // 0.12, where rounding half up would give 100.01 and 0.13. In case "e" the 4.5 of tax makes
    // the stored zero count as deliberate.
    std::vector<Case> cases = {
        {"stored value kept", {"a", "", "", "Box", 2, 50, 10, 5, 90, 2.25, 2.25, 0}, "Mtr", "Box", 90},
        {"empty unit takes the default", {"b", "", "", "", 1, 10, 0, 0, 10, 0, 0, 0}, "Mtr", "Mtr", 10},
        {"no default: no unit", {"c", "", "", "", 1, 10, 0, 0, 10, 0, 0, 0}, "", "", 10},
        {"zero without tax is worked out", {"d", "", "", "", 2, 50, 10, 0, 0, 0, 0, 0}, "", "", 90},
        {"zero beside a tax stays", {"e", "", "", "", 2, 50, 10, 5, 0, 4.5, 0, 0}, "", "", 0},
        {"missing is worked out", {"f", "", "", "", 3, 33.335, 0, 0, std::nullopt, 0, 0, 0}, "", "", 100},
        {"half goes to even", {"g", "", "", "", 1, 0.125, 0, 0, std::nullopt, 0, 0, 0}, "", "", 0.12},
        {"zero quantity stays zero", {"h", "", "", "", 0, 50, 0, 0, 0, 0, 0, 0}, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = normalise_items({c.item}, c.default_unit);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].unit, c.unit);
        EXPECT_DOUBLE_EQ(rows[0].taxable.to_double(), c.taxable);
        // Tax amounts pass through as stored; they are not recomputed from the rate, even when the
        // taxable value is.
        EXPECT_DOUBLE_EQ(rows[0].cgst.to_double(), c.item.cgst);
        EXPECT_EQ(rows[0].description, c.item.description);
    }
}

TEST(TaxInvoice, ShipToBoxes) {
    struct Case {
        const char* what;
        bool same;
        PartySnapshot ship;
        std::string name, address;
    };
    // The flag wins over a filled address, and a country alone does not count as filled. An
    // address without a name borrows the bill-to name, but a name without an address leaves the
    // address empty instead of borrowing the customer's.
    for (const Case& c : {Case{"same, though filled", true, {"Depot", "2 Mill Road"}, "", "Same as Bill To"},
                          Case{"nothing filled", false, {"", "", "India"}, "", "Same as Bill To"},
                          Case{"address only",
                               false,
                               {"", "2 Mill Road", "India", "", "Arani"},
                               "Lakshmi Silks",
                               "2 Mill Road\nArani, India"},
                          Case{"own name", false, {"Depot", ""}, "Depot", ""}}) {
        SCOPED_TRACE(c.what);
        Invoice inv = tax_invoice();
        inv.ship_to_same = c.same;
        inv.ship_to = c.ship;
        auto args = tax_invoice_args(inv, "original");
        EXPECT_EQ(args.ship_to.name, c.name);
        EXPECT_EQ(args.ship_to.address, c.address);
        EXPECT_EQ(args.bill_to.address, "45 Car Street\nKanchipuram, India");
    }
}

// The customer record stands in for name and phone while the bill's own snapshot is blank. The
// currency defaults to INR, and the tax invoice subtitle goes with it.
TEST(SalesBill, CurrencySubtitleAndCustomerFallback) {
    records::Company co = test::layout_company();
    SalesBill bill;
    bill.bill_no = "SB-0042";
    bill.bill_date = "06-05-2026";
    bill.other_charges = 40;
    bill.terms = "Cash";
    bill = test::with_lines(bill, {{"Silk dhoti", "Gold border", "5007", "", 2, 800, 0, 5, 1600, 40, 40, 0}});
    CustomerFallback customer{"Walk-in Buyer", "98400 12345"};

    auto args = sales_bill_args(bill, customer);
    EXPECT_EQ(args.currency, "INR");
    EXPECT_EQ(args.subtitle, "TAX INVOICE");
    EXPECT_EQ(args.doc_title, "Sales Bill SB-0042");
    EXPECT_EQ(args.bill_to.name, "Walk-in Buyer");
    EXPECT_EQ(args.bill_to.phone, "98400 12345");
    EXPECT_EQ(args.details[2].second, "06-05-2026");  // ship date falls back to the bill's
    EXPECT_EQ(args.details[5].second, "Cash");
    // With neither a snapshot nor a customer record the name stays blank; this is not an error.
    EXPECT_EQ(sales_bill_args(bill, std::nullopt).bill_to.name, "");

    PdfFile f(build_sales_bill_pdf(co, bill, {}, customer));
    ASSERT_TRUE(f.qpdf_ok());
    std::string t = f.raw_text();
    // 1600 + 40 CGST + 40 SGST + 40 other charges = 1,720.00.
    for (const char* line : {"TAX INVOICE", "Walk-in Buyer", "Phone: 98400 12345", "Gold border",
                             "Freight / Other 40.00", "TOTAL \u20b9 1,720.00"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    // The line has no unit and a sales bill supplies no default one, unlike the tax invoice with
    // its "Mtr".
    EXPECT_EQ(t.find("Mtr"), std::string::npos);

    bill.currency = "USD";
    bill.bill_to.name = "Harbor Trading LLC";
    bill.bill_to.phone = "+971 4 555 0101";
    // The same customer is passed again, yet the bill's own name and phone now take precedence.
    args = sales_bill_args(bill, customer);
    EXPECT_EQ(args.currency, "USD");
    EXPECT_EQ(args.subtitle, "");
    EXPECT_EQ(args.bill_to.name, "Harbor Trading LLC");
    EXPECT_EQ(args.bill_to.phone, "+971 4 555 0101");
    std::string u = PdfFile(build_sales_bill_pdf(co, bill, {}, customer)).raw_text();
    EXPECT_EQ(u.find("TAX INVOICE"), std::string::npos);
    // Changing the currency swaps the symbol but does not convert the amount.
    EXPECT_NE(u.find("TOTAL $ 1,720.00"), std::string::npos) << u;
}

TEST(Purchase, EntryPdf) {
    records::Company co = test::layout_company();
    PurchaseEntry pu;
    pu.entry_no = "PUR-0031";
    // Two numbers are in play: `purchase_no` prints as the supplier's bill number, while
    // `entry_no` prints as the invoice number.
    pu.purchase_no = "AS/991";
    pu.purchase_date = "04-05-2026";
    pu.round_off = -0.3;
    pu.supplier_id = 31;
    pu.supplier = "Arani Silk Weavers";
    std::vector<BillItem> items = {{"Raw silk", "", "5002", "Kg", 3, 2100, 0, 5, 6300, 157.5, 157.5, 0}};
    RenderLog log;
    ScopedRenderLog scope(log);
    PdfFile f(build_purchase_pdf(co, pu, items));
    ASSERT_TRUE(f.qpdf_ok());
    std::string t = f.raw_text();
    // 6300 + 157.50 + 157.50 = 6,615.00, and the negative round-off takes it down to 6,614.70.
    for (const char* line :
         {"PURCHASE INVOICE", "Supplier bill no. AS/991", "Invoice # PUR-0031", "TOTAL \u20b9 6,614.70"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_EQ(log.dsc_renders.size(), 1u);
}

// The register: title, period, twelve columns, one row per entry in the order
// given and a total row of the column sums, on landscape pages.
TEST(PurchaseRegister, ColumnsRowsAndTotals) {
    records::Company co = test::layout_company();
    // The first entry carries CGST and SGST, the second IGST, so each tax column has a sum to
    // prove. The second also lacks a purchase number and has a negative round-off.
    std::vector<RegisterEntry> entries = {
        {"2026-04-03", "PUR-0001", "AS/101", "Arani Silk Weavers", "33AAAFA1111B1Z9", "Tamil Nadu", 10000, 250, 250, 0,
         dec("0.4"), dec("10500.4")},
        {"2026-04-09", std::nullopt, "MH-77", "Surat Zari Works", "24AAACS2222C1Z3", "Gujarat", dec("2500.5"), 0, 0,
         dec("125.03"), dec("-0.03"), dec("2625.5")},
    };
    PdfFile f(build_purchase_register_pdf(co, entries, "2026-04-01", "2026-04-30"));
    ASSERT_TRUE(f.qpdf_ok());
    EXPECT_EQ(f.pages(), 1);
    auto words = f.words(1);
    // Starting from 0 makes a page without words fail the check. Text reaching beyond `PAGE_W`
    // proves the page is wider than that.
    double right = 0;
    for (const auto& w : words) right = std::max(right, w.x1);
    EXPECT_GT(right, PAGE_W);  // landscape
    std::string t = f.raw_text();
    // The narrow columns break their headings over two lines.
    std::string heads =
        "Date Purchase No. Supplier Bill\nNo.\nSupplier GSTIN State Taxable CGST SGST IGST Round\nOff\nTotal";
    // The missing purchase number leaves an empty cell, so in the extracted text the date is
    // followed directly by MH-77. Round-offs are summed with their sign: 0.40 - 0.03 = 0.37.
    for (const char* line : {"KAVERI EXPORT HOUSE", "PURCHASE REGISTER", "Period: 2026-04-01 to 2026-04-30",
                             "2026-04-03 PUR-0001 AS/101 Arani Silk Weavers 33AAAFA1111B1Z9 Tamil Nadu 10,000.00 "
                             "250.00 250.00 0.00 0.40 10,500.40",
                             "2026-04-09 MH-77 Surat Zari Works 24AAACS2222C1Z3 Gujarat 2,500.50 0.00 0.00 125.03 "
                             "-0.03 2,625.50",
                             "Total 12,500.50 250.00 250.00 125.03 0.37 13,125.90"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_NE(t.find(heads), std::string::npos) << t;

    // No entries: the header and a total row of zeros; open dates in words.
    PdfFile g(build_purchase_register_pdf(co, {}, "", ""));
    std::string u = g.raw_text();
    EXPECT_NE(u.find("Period: start to today"), std::string::npos) << u;
    EXPECT_NE(u.find(heads), std::string::npos);
    // Six zeros, one for each amount column from Taxable to Total.
    EXPECT_NE(u.find("Total 0.00 0.00 0.00 0.00 0.00 0.00"), std::string::npos) << u;
}

TEST(PurchaseRegister, LongRegistersRepeatTheHeaderOnEveryPage) {
    std::vector<RegisterEntry> entries;
    for (int i = 1; i <= 90; ++i)
        entries.push_back({"2026-04-01", "PUR-" + std::to_string(i), "B-" + std::to_string(i),
                           "Supplier " + std::to_string(i), "", "Kerala", 100, dec("2.5"), dec("2.5"), 0, 0, 105});
    PdfFile f(build_purchase_register_pdf(test::layout_company(), entries, "2026-04-01", "2026-06-30"));
    // At least two pages are required first, as a single page would pass the header check without
    // any repetition.
    ASSERT_GE(f.pages(), 2);
    for (int p = 1; p <= f.pages(); ++p) EXPECT_EQ(count_of(f.text(p, p), "GSTIN"), 1) << p;
    // The grand total, 90 x 105 = 9,450.00, belongs on the last page.
    EXPECT_NE(f.text(f.pages(), f.pages()).find("9,450.00"), std::string::npos);
}

// Even a list of one is parsed, not handed back unread, and bad input ends in an exception instead
// of a partial file.
TEST(JoinPdfs, RefusesBytesThatAreNoPdf) { EXPECT_THROW(join_pdfs({"not a pdf"}), std::runtime_error); }
