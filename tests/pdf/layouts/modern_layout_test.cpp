// The modern invoice layout: its fitting (scale and empty rows found by
// measuring alone), tax lines, totals, titles and signatory box.
#include "pdf/layouts/modern/modern_layout.h"

#include <gtest/gtest.h>

#include "pdf/render_record.h"
#include "tests/pdf/layouts/layout_fixtures.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
using namespace vl::pdf;
using namespace vl::pdf::modern;
using vl::test::count_of;
using vl::test::PdfFile;

namespace {

std::vector<LayoutRow> rows_of(int n, double gst_rate = 18, const std::string& detail = "") {
    std::vector<LayoutRow> out;
    for (int i = 1; i <= n; ++i) {
        LayoutRow r;
        r.description = "Cotton saree " + std::to_string(100 + i);
        r.detail = detail;
        r.hsn = "5208";
        r.quantity = 2;
        r.unit = "Nos";
        r.rate = 500;
        r.gst_rate = gst_rate;
        r.taxable = 1000;
        r.cgst = Decimal::from_double(1000 * gst_rate / 200);
        r.sgst = r.cgst;
        out.push_back(r);
    }
    return out;
}

SalesInvoice invoice_args(const std::string& number = "TN/26-27/0007") {
    SalesInvoice a;
    a.number = number;
    a.date = "02-05-2026";
    a.customer_id = 7;
    a.bill_to = {"Lakshmi Silks", "", "45 Car Street\nKanchipuram", "Tamil Nadu", "044 2722 1100", "33AAACL1234K1Z2"};
    a.ship_to = {"", "", "Same as Bill To", "", "", ""};
    a.details = {{"Salesperson", "Anand"}, {"P.O. #", "PO-88"},       {"Ship Date", "03-05-2026"},
                 {"Ship Via", "KPN"},      {"Vehicle No.", "TN21X9"}, {"Terms", "15 days"}};
    a.charges = {{"Freight", 0}, {"Insurance", 0}};
    return a;
}


// The height of the first word `text` on a page (its box is about the font size).
double word_height(const PdfFile& f, int page, const std::string& text) {
    for (const auto& w : f.words(page))
        if (w.text == text) return w.y1 - w.y0;
    return 0;
}

}  // namespace

// Up to 15 rows: one page, the table padded with as many empty rows as the
// measurement allows, the thank-you line near the foot. 16 rows: full size,
// no empty rows, over as many pages as they need (two here) with the header
// repeated.
TEST(ModernLayout, FifteenRowsFillOnePageSixteenFlow) {
    records::Company co = test::layout_company();
    for (int n : {0, 1, 15, 16, 40}) {
        SCOPED_TRACE(n);
        LayoutSpec spec = sales_invoice_spec(co, std::nullopt, rows_of(n, 18, "Handloom, zari border"), invoice_args());
        Fit fit;
        PdfFile f(build(spec, &fit));
        ASSERT_TRUE(f.qpdf_ok());
        EXPECT_EQ(f.pages(), fit.pages);
        std::string last = f.text(f.pages(), f.pages());
        EXPECT_NE(last.find("Thank You For Your Business!"), std::string::npos);
        if (n <= MAX_ONE_PAGE_ROWS) {
            EXPECT_EQ(f.pages(), 1);
            // The search found the most empty rows that fit: one more would not.
            double h = measure(spec, fit.scale, fit.empty_rows);
            EXPECT_LE(h, modern::FRAME_H - 2);
            if (fit.empty_rows < MAX_EMPTY_ROWS)
                EXPECT_GT(measure(spec, fit.scale, fit.empty_rows + 1), modern::FRAME_H - 2);
            if (n <= 1) EXPECT_GT(fit.empty_rows, 10);
            // So the thank-you line ends within one empty row of the frame's foot.
            double foot = PAGE_H - modern::MARGIN - 6;
            EXPECT_GT(lowest_word(f, 1), foot - 15 * fit.scale - 6);
            EXPECT_LT(lowest_word(f, 1), foot);
            // The drawn story ends where the measurement says: the thank-you
            // line is its last line of 14 points (at the scale).
            double top = modern::MARGIN + 6;
            EXPECT_LE(lowest_word(f, 1), top + h + 0.5);
            EXPECT_GT(lowest_word(f, 1), top + h - 14 * fit.scale);
        } else {
            EXPECT_GE(f.pages(), 2);
            EXPECT_DOUBLE_EQ(fit.scale, 1.0);
            EXPECT_EQ(fit.empty_rows, 0);
            for (int p = 1; p <= f.pages(); ++p) {
                std::string page = f.text(p, p);
                if (page.find("Cotton saree") != std::string::npos) EXPECT_EQ(count_of(page, "Unit Price"), 1) << p;
            }
            EXPECT_NE(f.text().find("Cotton saree " + std::to_string(100 + n)), std::string::npos);
        }
    }
}

// Only the kept attempt is drawn and recorded for signing; the fitting tries
// measure or flow only.
TEST(ModernLayout, OnlyTheKeptAttemptIsDrawn) {
    RenderLog log;
    ScopedRenderLog scope(log);
    std::string pdf = build(sales_invoice_spec(test::layout_company(), std::nullopt, rows_of(12), invoice_args()));
    ASSERT_EQ(log.dsc_renders.size(), 1u);
    EXPECT_EQ(log.dsc_renders[0].pdf, pdf);
    ASSERT_EQ(log.dsc_renders[0].slots.size(), 1u);
    EXPECT_EQ(log.dsc_renders[0].slots[0].page_index, 0);
}

// Documents of the same heights share the first one's fitting; one whose
// header is taller (a subtitle long enough to wrap) is fitted on its own. Each
// comes out as `build` makes it.
TEST(ModernLayout, AlikeDocumentsShareOneFitting) {
    records::Company co = test::layout_company();
    for (int n : {4, 15, 20}) {
        SCOPED_TRACE(n);
        std::vector<LayoutSpec> specs;
        const std::string long_one =
            "A SUBTITLE LONG ENOUGH TO WRAP ONTO SEVERAL LINES UNDER THE TITLE, SO THAT THE HEADER GROWS TALLER "
            "THAN THE COMPANY BLOCK BESIDE IT AND PUSHES THE TABLE DOWN BY MORE THAN A ROW";
        for (const std::string& subtitle : {std::string("COPY ONE"), std::string("COPY TWO"), long_one}) {
            SalesInvoice a = invoice_args();
            a.subtitle = subtitle;
            specs.push_back(sales_invoice_spec(co, std::nullopt, rows_of(n), a));
        }
        std::vector<Fit> fits;
        auto pdfs = build_alike(specs, &fits);
        ASSERT_EQ(pdfs.size(), 3u);
        for (size_t i = 0; i < specs.size(); ++i) {
            Fit alone;
            EXPECT_EQ(test::undated(pdfs[i]), test::undated(build(specs[i], &alone))) << i;
            EXPECT_EQ(fits[i].empty_rows, alone.empty_rows) << i;
            EXPECT_EQ(fits[i].pages, alone.pages) << i;
        }
        ASSERT_GT(measure(specs[2], 1.0, 0), measure(specs[0], 1.0, 0) + 15);
        if (n <= MAX_ONE_PAGE_ROWS) EXPECT_LT(fits[2].empty_rows, fits[0].empty_rows);
    }
}

// A document taller than a page at full size is scaled down first.
TEST(ModernLayout, LongDescriptionsScaleDown) {
    auto rows = rows_of(15);
    for (auto& r : rows) r.detail = "Pure silk border, hand woven, zari pallu";
    LayoutSpec spec = sales_invoice_spec(test::layout_company(), std::nullopt, rows, invoice_args());
    ASSERT_GT(measure(spec, 1.0, 0), modern::FRAME_H);
    Fit fit;
    PdfFile f(build(spec, &fit));
    EXPECT_EQ(f.pages(), 1);
    EXPECT_LT(fit.scale, 1.0);
    EXPECT_LE(measure(spec, fit.scale, 0), modern::FRAME_H);
}

TEST(ModernLayout, TaxLinesByHeadThenRate) {
    auto rows = rows_of(1, 12);
    auto five = rows_of(2, 5);
    rows.insert(rows.begin(), five.begin(), five.end());
    LayoutRow igst;
    igst.description = "Interstate";
    igst.gst_rate = 18;
    igst.taxable = 100;
    igst.igst = 18;
    rows.push_back(igst);
    auto lines = tax_lines(rows);
    std::vector<std::string> labels;
    for (const auto& l : lines) labels.push_back(l.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"CGST @ 2.5%", "CGST @ 6%", "SGST @ 2.5%", "SGST @ 6%", "IGST @ 18%"}));
    EXPECT_DOUBLE_EQ(lines[0].amount.to_double(), 50);
    EXPECT_DOUBLE_EQ(lines[1].amount.to_double(), 60);

    PdfFile f(build(sales_invoice_spec(test::layout_company(), std::nullopt, rows, invoice_args())));
    std::string t = f.raw_text();
    size_t at = 0;
    for (const auto& l : labels) {
        size_t p = t.find(l, at);
        ASSERT_NE(p, std::string::npos) << l << "\n" << t;
        at = p;
    }
}

// Totals: subtotal, tax lines, non-zero charges, the round-off always, the
// total with the currency's sign, the amount in words.
TEST(ModernLayout, TotalsChargesAndCurrencySigns) {
    records::Company co = test::layout_company();
    auto args = invoice_args();
    args.charges = {{"Freight", 0}, {"Insurance", 25.5}};
    args.round_off = -0.5;
    LayoutSpec spec = sales_invoice_spec(co, std::nullopt, rows_of(2, 5), args);
    EXPECT_DOUBLE_EQ(spec.grand, 2125);  // 2000 + 50 + 50 + 25.50 - 0.50
    PdfFile f(build(spec));
    std::string t = f.raw_text();
    EXPECT_NE(t.find("Subtotal 2,000.00"), std::string::npos) << t;
    EXPECT_EQ(t.find("Freight"), std::string::npos);
    EXPECT_NE(t.find("Insurance 25.50"), std::string::npos);
    EXPECT_NE(t.find("Round Off -0.50"), std::string::npos);
    EXPECT_NE(t.find("TOTAL \u20b9 2,125.00"), std::string::npos);
    EXPECT_NE(t.find("Amount in words: INR: Two Thousand One Hundred Twenty Five Indian Rupees Only"),
              std::string::npos);

    args.currency = "AED";
    args.round_off = 0;
    args.charges = {};
    PdfFile g(build(sales_invoice_spec(co, std::nullopt, rows_of(1, 0), args)));
    std::string u = g.raw_text();
    EXPECT_NE(u.find("TOTAL AED 1,000.00"), std::string::npos) << u;
    EXPECT_NE(u.find("Round Off 0.00"), std::string::npos);
    EXPECT_EQ(currency_sign("USD"), "$");
    EXPECT_EQ(currency_sign("EUR"), "\u20ac");
    EXPECT_EQ(currency_sign("GBP"), "\u00a3");
    EXPECT_EQ(currency_sign("INR"), tamil_font_available() ? "\u20b9" : "Rs.");
}

// The header, party boxes, details bar, comments and bank details.
TEST(ModernLayout, HeaderPartiesDetailsAndComments) {
    records::Company co = test::layout_company({{"slogan", "Weavers since 1952"}});
    auto args = invoice_args();
    args.notes = "  Deliver before Deepavali  ";
    PdfFile f(build(sales_invoice_spec(co, std::nullopt, rows_of(2), args)));
    std::string t = f.raw_text();
    for (const char* line :
         {"KAVERI EXPORT HOUSE",
          "Weavers since 1952",
          "Phone: +91 44 2434 1200 | Email: accounts@kaveri.example",
          "GSTIN: 33ABCDE1234F1Z5 PAN: ABCDE1234F State: Tamil Nadu (Code 33)",
          "INVOICE",
          "Invoice # TN/26-27/0007",
          "Customer ID CUST-0007",
          "BILL TO",
          "SHIP TO (if different)",
          "Lakshmi Silks",
          "State: Tamil Nadu, Code: 33",
          "GSTIN: 33AAACL1234K1Z2",
          "Same as Bill To",
          "Salesperson",
          "PO-88",
          "TN21X9",
          "OTHER COMMENTS OR SPECIAL INSTRUCTIONS",
          "Deliver before Deepavali",
          "Bank details",
          "A/c No.: 6012345678",
          "IFSC: IDIB000T015",
          "for Kaveri Export House",
          "Authorised Signatory",
          "If you have any questions about this invoice, please contact Meena Raman, +91 44 2434 1200, "
          "accounts@kaveri.example"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;

    // Without notes the company's comments print, else the default sentence.
    args.notes = "";
    EXPECT_EQ(sales_invoice_spec(co, std::nullopt, {}, args).comments, "Total payment due in 30 days.");
    EXPECT_EQ(
        sales_invoice_spec(test::layout_company({{"invoice_comments", "Cheques to the firm."}}), std::nullopt, {}, args)
            .comments,
        "Cheques to the firm.");
    args.customer_id = 0;
    EXPECT_EQ(sales_invoice_spec(co, std::nullopt, {}, args).meta[2].second, "");
    EXPECT_EQ(party_code("SUP", 12345), "SUP-12345");
}

// A title of more than 8 characters prints at 0.72 of the title size.
TEST(ModernLayout, LongTitlesPrintSmaller) {
    records::Company co = test::layout_company();
    PdfFile sale(build(sales_invoice_spec(co, std::nullopt, rows_of(1), invoice_args())));
    PurchaseEntry pu;
    pu.entry_no = "PUR-0031";
    pu.purchase_date = "04-05-2026";
    pu.supplier = "Arani Silk Weavers";
    PdfFile purchase(build(purchase_invoice_spec(co, pu, rows_of(1))));
    double big = word_height(sale, 1, "INVOICE"), small = word_height(purchase, 1, "PURCHASE");
    ASSERT_GT(big, 0);
    ASSERT_GT(small, 0);
    EXPECT_NEAR(small / big, 0.72, 0.02);
}

TEST(ModernLayout, PurchaseForm) {
    records::Company co = test::layout_company();
    PurchaseEntry pu;
    pu.purchase_no = "AS/991";
    pu.purchase_date = "04-05-2026";
    pu.round_off = 0.25;
    pu.supplier_id = 31;
    pu.supplier = "Arani Silk Weavers";
    pu.address = "8 Mill Road, Arani";
    pu.state = "Tamil Nadu";
    pu.gst = "33AAAFA1111B1Z9";
    LayoutSpec spec = purchase_invoice_spec(co, pu, rows_of(1));
    EXPECT_EQ(spec.doc_title, "Purchase AS/991");  // no entry number: the supplier's bill number
    EXPECT_DOUBLE_EQ(spec.grand, 1180.25);
    PdfFile f(build(spec));
    std::string t = f.raw_text();
    for (const char* line : {"PURCHASE INVOICE", "Supplier bill no. AS/991", "Supplier ID SUP-0031", "SUPPLIER",
                             "DELIVERED TO", "Arani Silk Weavers", "8 Mill Road, Arani", "Chennai 600018",
                             "Purchase recorded for input tax credit.", "TOTAL \u20b9 1,180.25"})
        EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
    EXPECT_EQ(t.find("Bank details"), std::string::npos);

    pu.purchase_no = "";
    pu.entry_no = "PUR-0031";
    LayoutSpec plain = purchase_invoice_spec(co, pu, {});
    EXPECT_EQ(plain.subtitle, "");
    EXPECT_EQ(plain.meta[1].second, "PUR-0031");

    PartyBox us = company_as_party(co);
    EXPECT_EQ(us.address, "12 Anna Salai\nTeynampet\nChennai 600018");
    EXPECT_EQ(us.state, "Tamil Nadu");
}

// The seal and signature pictures print unless the bill says not to; then a
// blank gap of 12 mm holds the place of a later digital signature.
TEST(ModernLayout, SignaturePicturesFollowTheBill) {
    set_signatory_images_source([](const records::Company*, bool include, double, layout::Align) -> FlowablePtr {
        return include ? pc("SEAL AND SIGNATURE", normal_styles().body) : nullptr;
    });
    records::Company co = test::layout_company();
    auto with = [&](std::optional<LayoutBill> bill) {
        RenderLog log;
        ScopedRenderLog scope(log);
        PdfFile f(build(sales_invoice_spec(co, bill, rows_of(1), invoice_args())));
        EXPECT_EQ(log.dsc_renders.at(0).slots.size(), 1u);
        const auto& slot = log.dsc_renders.at(0).slots.at(0);
        return std::pair{f.text(), slot.y2 - slot.y1};
    };
    auto [none, none_h] = with(std::nullopt);
    auto [yes, yes_h] = with(LayoutBill{true, {}, {}});
    auto [no, no_h] = with(LayoutBill{false, {}, {}});
    set_signatory_images_source(nullptr);
    EXPECT_NE(none.find("SEAL AND SIGNATURE"), std::string::npos);
    EXPECT_NE(yes.find("SEAL AND SIGNATURE"), std::string::npos);
    EXPECT_EQ(no.find("SEAL AND SIGNATURE"), std::string::npos);
    EXPECT_NEAR(no_h, 12 * MM, 1e-6);
}

// The transport bar and the e-invoice block come only with a bill that has them.
TEST(ModernLayout, TransportBarAndEInvoiceBlock) {
    records::Company co = test::layout_company();
    LayoutBill bill;
    bill.transport = {{"Transporter", "KPN Parcel"}, {"Transporter ID", "33AAACK0000A1Z1"}, {"Mode", "Road"},
                      {"Distance (km)", "72"},       {"Transport Doc No.", "LR-5"},         {"Doc Date", ""}};
    bill.e_invoice_block = [](double width) {
        EXPECT_DOUBLE_EQ(width, W);
        return Story{pc("IRN: 9f0c", normal_styles().small)};
    };
    std::string t = PdfFile(build(sales_invoice_spec(co, bill, rows_of(3), invoice_args()))).raw_text();
    for (const char* line : {"IRN: 9f0c", "KPN Parcel", "Distance (km)", "LR-5"})
        EXPECT_NE(t.find(line), std::string::npos) << line;
    bill.e_invoice_block = [](double) { return Story{}; };
    bill.transport.clear();
    std::string u = PdfFile(build(sales_invoice_spec(co, bill, rows_of(3), invoice_args()))).raw_text();
    EXPECT_EQ(u.find("KPN Parcel"), std::string::npos);
    EXPECT_EQ(u.find("IRN"), std::string::npos);
}
