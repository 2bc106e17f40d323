// The PDF kit: theme colour, watermark, fonts, paging and fitting of bills,
// the header and party blocks.
#include "pdf/kit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "pdf/layout/text.h"
#include "tests/pdf/pdf_tools.h"
#include "records/company/company_store.h"

using namespace vl;
using namespace vl::pdf;
using layout::Cell;
using layout::TableRow;
using layout::TableStyle;
using vl::test::count_of;
using vl::test::make_row;
using vl::test::PdfFile;

namespace {

// Builds a company from default columns plus those of the test. A column given in extra replaces
// the default of the same name, and another, such as theme, is added.
records::Company company_with(std::vector<std::pair<std::string, Value>> extra = {}) {
    std::vector<std::pair<std::string, Value>> kv = {{"company_name", "Kaveri Traders"},
                                                     {"address", "12 Anna Salai"},
                                                     {"phone", "044 1234"},
                                                     {"gst", "33ABCDE1234F1Z5"}};
    for (auto& e : extra) {
        // Without this check an overridden column would be in the row twice, and the outcome would
        // depend on which one is read.
        bool replaced = false;
        for (auto& k : kv)
            if (k.first == e.first) k.second = e.second, replaced = true;
        if (!replaced) kv.push_back(e);
    }
    // Goes through from_row, so missing and null columns are read in the same way as from a stored
    // row.
    return company::from_row(make_row(kv));
}

std::vector<TableRow> items(int n, int desc_lines = 1) {
    std::vector<TableRow> rows;
    for (int i = 1; i <= n; ++i) {
        std::string d = "Item line " + std::to_string(i);
        for (int k = 1; k < desc_lines; ++k) d += "\nmore detail " + std::to_string(k);
        rows.push_back({std::to_string(i), d, "100.00"});
    }
    return rows;
}

// A bill like the export invoice: letterhead, a header block, the paged item
// table with a tail whose first row is the filler, and the totals row.
FitBuild bill_build(const records::Company& co, int rows, int desc_lines, int* builds = nullptr) {
    auto body = items(rows, desc_lines);
    // Captures the company by reference, and the counter is a bare pointer, so both must outlive
    // the returned function. The rows are copied. fit_one_page calls it once for each try, with
    // another filler height or another scale in the styles, so the story has to be built afresh
    // each time.
    return [&co, body, builds](double filler, const StyleSet& st) {
        if (builds) ++*builds;
        Story story = letterhead(&co, st);
        for (int i = 0; i < 8; ++i) story.push_back(pc("Header line " + std::to_string(i), st));
        std::vector<TableRow> tail = {{"", "", ""}, {"", "TOTALS ROW", "1500.00"}};
        Story t = paged_tables(
            {"No.", "Description", "Amount"}, body, tail, {40, 400, 109.92},
            [&](bool) {
                // The table takes its font, size and leading from the styles of this try. With
                // fixed values the rows would keep their height at a smaller scale and a tall bill
                // could not be made to fit.
                TableStyle ts;
                ts.grid({0, 0}, {-1, -1}, 0.5)
                    .font({0, 0}, {-1, -1}, st.c_body.font_family, false, st.c_body.font_size, st.c_body.leading);
                return ts;
            },
            filler, 0);
        story.insert(story.end(), t.begin(), t.end());
        auto doc = compact_doc();
        // The height is measured before drawing, while the page count can be read only after
        // build_doc has laid the story out in this document.
        double h = story_height(story);
        std::string pdf = build_doc(doc, story, &co);
        return BuildResult{pdf, doc.page_count(), h};
    };
}

}  // namespace

// Anything but "custom-#" in small letters with six hex digits, or a known theme name, falls back
// to #2b3a67: five digits, seven digits, a "g" or a capital C are enough. The digits may be
// capitals and come back small.
TEST(Theme, CustomColourOnlyWithExactlySixHexDigits) {
    struct Case {
        std::optional<std::string> theme;
        std::string want;
    } cases[] = {
        {"custom-#AbCdEf", "#abcdef"},
        {"custom-#12345", "#2b3a67"},
        {"custom-#1234567", "#2b3a67"},
        {"custom-#12345g", "#2b3a67"},
        {"Custom-#123456", "#2b3a67"},
        {"madder", "#8f2d2d"},
        {"jade", "#1f5c4d"},
        {"", "#2b3a67"},
        {"nonsense", "#2b3a67"},
        {std::nullopt, "#2b3a67"},
    };
    for (const auto& c : cases) {
        // The last case builds a row with no theme column at all, which is not the same as the
        // empty text tested before it.
        const records::Company co =
            company::from_row(c.theme ? make_row({{"theme", *c.theme}}) : make_row({{"company_name", "X"}}));
        EXPECT_EQ(theme_color(&co).to_hex(), c.want) << c.theme.value_or("(no column)");
    }
    EXPECT_EQ(theme_color(nullptr).to_hex(), "#2b3a67");
}

// A given text has its runs of spaces and tabs joined to one space, its ends trimmed and its
// letters made capital, and is cut to 60 characters. When it is null or blank the company name is
// used, and when that is empty too there is no watermark. Both 0 and "0" switch it off, while a
// null switch counts as on.
TEST(Watermark, TextRules) {
    std::string long_text(70, 'a');
    struct Case {
        std::vector<std::pair<std::string, Value>> row;
        std::optional<std::string> want;
    } cases[] = {
        {{{"company_name", "Kaveri"}}, "KAVERI"},  // no watermark_on column: on
        {{{"company_name", "Kaveri"}, {"watermark_on", nullptr}}, "KAVERI"},
        {{{"company_name", "Kaveri"}, {"watermark_on", 0}}, std::nullopt},
        {{{"company_name", "Kaveri"}, {"watermark_on", "0"}}, std::nullopt},
        {{{"company_name", "Kaveri"}, {"watermark_on", 1}, {"watermark_text", "  draft \t copy  "}}, "DRAFT COPY"},
        {{{"company_name", "Kaveri"}, {"watermark_text", nullptr}}, "KAVERI"},
        {{{"company_name", ""}, {"watermark_text", "   "}}, std::nullopt},
        {{{"company_name", "x"}, {"watermark_text", long_text}}, std::string(60, 'A')},
        {{{"company_name", "கா"}, {"watermark_text", ""}}, "கா"},
    };
    for (const auto& c : cases) {
        const records::Company r = company::from_row(make_row(c.row));
        EXPECT_EQ(watermark_text(&r), c.want);
    }
    EXPECT_EQ(watermark_text(nullptr), std::nullopt);
}

TEST(Watermark, SizeSpansSeventyTwoPercentOfTheDiagonalUpTo150) {
    // Two letters would need far more than 150 to span the diagonal, so the upper limit decides.
    EXPECT_DOUBLE_EQ(watermark_font_size("AB", PAGE_W, PAGE_H), 150);
    std::string t = "ORIGINAL FOR RECIPIENT AND DUPLICATE FOR TRANSPORTER";
    double size = watermark_font_size(t, PAGE_W, PAGE_H);
    double diag = std::hypot(PAGE_W, PAGE_H);
    // Measures the text again at the size that came back, in the same bold font, so the check does
    // not repeat the formula being tested.
    double width = layout::text_width(t, pdf_font_bold().family, size, true);
    EXPECT_LT(size, 150);
    EXPECT_NEAR(width, 0.72 * diag, 0.5);
}

TEST(Watermark, PrintedOnEveryPageOnlyWhenOn) {
    for (bool on : {true, false}) {
        // The text is set in both rounds, so the switch alone makes the difference.
        records::Company co = company_with({{"watermark_on", on ? 1 : 0}, {"watermark_text", "Confidential Copy"}});
        auto doc = compact_doc();
        Story story = {pc("First page", normal_styles()), std::make_shared<layout::PageBreak>(),
                       pc("Second page", normal_styles())};
        PdfFile f(build_doc(doc, story, &co));
        ASSERT_EQ(f.pages(), 2);
        for (int page = 1; page <= 2; ++page) {
            // Diagonal text comes out of pdftotext in pieces: read them from the
            // lower left to the upper right, as the text runs.
            auto words = f.words(page);
            std::vector<vl::test::PdfFile::Word> marks;
            for (const auto& w : words)
                if (w.y0 > 100) marks.push_back(w);  // the page's own text is at the top
            // Sorting by the left edge gives the reading order, since the text rises from left to
            // right. The pieces are then joined without spaces, which is why the expected text has
            // none.
            std::sort(marks.begin(), marks.end(), [](auto& a, auto& b) { return a.x0 < b.x0; });
            std::string joined;
            for (const auto& w : marks) joined += w.text;
            EXPECT_EQ(joined, on ? "CONFIDENTIALCOPY" : "") << page;
            // The slope needs pieces that lie well apart, so it is measured only when there are at
            // least three.
            if (on && marks.size() > 2) {
                // Along the diagonal through the page centre, rising to the right.
                const auto &a = marks.front(), &b = marks.back();
                // In these coordinates y grows downwards, so the rise is first minus last while
                // the run is last minus first. A text that climbs to the right then has a positive
                // slope.
                double slope = ((a.y0 + a.y1) / 2 - (b.y0 + b.y1) / 2) / ((b.x0 + b.x1) / 2 - (a.x0 + a.x1) / 2);
                EXPECT_NEAR(slope, PAGE_H / PAGE_W, 0.15);
                double mid_x = 0, mid_y = 0;
                for (const auto& w : marks) mid_x += (w.x0 + w.x1) / 2, mid_y += (w.y0 + w.y1) / 2;
                // Each piece counts the same whatever its length, so the average lies only near
                // the centre, hence the wide limits of 40 and 60.
                EXPECT_NEAR(mid_x / marks.size(), PAGE_W / 2, 40);
                EXPECT_NEAR(mid_y / marks.size(), PAGE_H / 2, 60);
            }
        }
        // Faint grey at the page centre's text line, white when off.
        auto pic = f.render(1);
        int grey = 0;
        for (int y = 380; y < 460; ++y)
            for (int x = 250; x < 350; ++x) {
                // One colour channel is enough for grey. Values from 201 to 244 count, which
                // leaves out white paper as well as dark print. The window of 100 by 80 pixels
                // lies far below the page's own text.
                uint32_t v = pic.at(x, y) & 0xff;
                grey += v > 200 && v < 245;
            }
        if (on)
            EXPECT_GT(grey, 200);
        else
            EXPECT_EQ(grey, 0);
    }
}

TEST(Fonts, TamilHindiAndRupeePrintWithEmbeddedFonts) {
    // Stops the test here when no Tamil font is installed, as the later checks would then fail for
    // that reason and not because of the kit.
    ASSERT_TRUE(tamil_font_available());
    StyleSet st = make_styles();
    Story story = {pc("விலைப்பட்டியல் எண்", st.c_body_b), pc("बीजक संख्या", st.c_body), pc("Total ₹ 1,250.00", st.c_body)};
    auto doc = compact_doc();
    PdfFile f(build_doc(doc, story, nullptr));
    ASSERT_TRUE(f.qpdf_ok());
    std::string text = f.text();
    // Finding the words whole shows that the PDF keeps the characters in their written order, so
    // they can be searched and copied and not just seen.
    EXPECT_NE(text.find("விலைப்பட்டியல் எண்"), std::string::npos) << text;
    EXPECT_NE(text.find("बीजक संख्या"), std::string::npos) << text;
    EXPECT_NE(text.find("₹"), std::string::npos);
    std::string fonts = f.fonts();
    EXPECT_NE(fonts.find("NotoSansTamil"), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("NotoSansDevanagari"), std::string::npos) << fonts;
    // Every font line says embedded ("yes" in the emb column).
    std::istringstream lines(fonts);
    std::string line;
    int font_lines = 0;
    while (std::getline(lines, line)) {
        // Skips the two heading lines of the font listing and blank lines.
        if (line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0 || line.empty()) continue;
        ++font_lines;
        EXPECT_NE(line.find(" yes "), std::string::npos) << line;
    }
    // Without a minimum, an empty listing would pass the loop above. The three scripts need at
    // least three fonts.
    EXPECT_GE(font_lines, 3);
}

TEST(PagedTables, SixteenRowsGiveTwoTablesWithTheTailUnderTheLast) {
    TableRow head = {"H1", "H2"};
    std::vector<TableRow> tail = {{"", ""}, {"T", "1"}};
    int calls_last = 0, calls_other = 0;
    // The argument says whether the table is the last one. The counters show that a style is asked
    // for once for each table.
    auto style_for = [&](bool last) {
        (last ? calls_last : calls_other)++;
        return TableStyle();
    };
    // Fifteen rows go on a page, so sixteen give a full table, a page break and a table with the
    // one row left over. The 33 is the height of the filler.
    Story s = paged_tables(head, items(16), tail, {50, 50}, style_for, 33, 0);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_TRUE(s[1]->is_page_break());
    auto* t1 = dynamic_cast<layout::Table*>(s[0].get());
    auto* t2 = dynamic_cast<layout::Table*>(s[2].get());
    // The pointers belong to the story, which has to stay alive while they are used.
    ASSERT_TRUE(t1 && t2);
    EXPECT_EQ(t1->row_count(), 16);         // header + 15
    EXPECT_EQ(t2->row_count(), 1 + 1 + 2);  // header + 1 + tail
    // Row heights exist only after wrap() has laid the table out. Row 2 is the filler, after the
    // header and the single item.
    t2->wrap(100, 1000);
    EXPECT_DOUBLE_EQ(t2->row_height(2), 33);  // the filler
    // Checked before the empty case below, which asks for a style again and would raise the first
    // counter to 2.
    EXPECT_EQ(calls_last, 1);
    EXPECT_EQ(calls_other, 1);

    // No items still give one table and no page break: the header and the two tail rows, three in
    // all.
    Story empty = paged_tables(head, {}, tail, {50, 50}, style_for, 1, 0);
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(dynamic_cast<layout::Table*>(empty[0].get())->row_count(), 3);
}

TEST(FitOnePage, FifteenRowsFillOnePageSixteenFlowAtFullSize) {
    records::Company co = company_with();
    {
        int builds = 0;
        PdfFile f(fit_one_page(bill_build(co, 15, 1, &builds), 15));
        ASSERT_TRUE(f.qpdf_ok());
        EXPECT_EQ(f.pages(), 1);
        EXPECT_GE(builds, 2);  // the plain try and at least one padded one
        // The totals row sits at the page's foot: its grid line is within 20 points of the frame's end.
        auto pic = f.render(1);
        // Looks down the column x = 300 and keeps the last dark row found, which is the bottom
        // line of the table's grid.
        int lowest_line = 0;
        for (int y = 0; y < pic.h; ++y)
            if ((pic.at(300, y) & 0xff) < 128) lowest_line = y;
        // The lower limit shows that the filler pushed the totals down. The upper one shows that
        // the table did not run into the margin.
        EXPECT_GT(lowest_line, int(PAGE_H - PDF_MARGIN - 6 - 20));
        EXPECT_LE(lowest_line, int(PAGE_H - PDF_MARGIN));
    }
    {
        int builds = 0;
        PdfFile f(fit_one_page(bill_build(co, 16, 1, &builds), 16));
        EXPECT_EQ(f.pages(), 2);
        // More than fifteen rows cannot go on one page, so no smaller scale is tried and no filler
        // is added.
        EXPECT_EQ(builds, 1);  // flows at scale 1.0 at once
        std::string p1 = f.text(1), p2 = f.text(2);
        EXPECT_NE(p1.find("Item line 15"), std::string::npos);
        // Checks the split from both sides: row 16 must be missing on the first page and present
        // on the second.
        EXPECT_EQ(p1.find("Item line 16"), std::string::npos);
        EXPECT_NE(p2.find("Item line 16"), std::string::npos);
        EXPECT_NE(p2.find("TOTALS ROW"), std::string::npos);
        // The column heads are repeated on the second page, exactly once.
        EXPECT_EQ(count_of(p2, "Description"), 1);
    }
}

TEST(FitOnePage, TallRowsAreScaledDownToFit) {
    records::Company co = company_with();
    int builds = 0;
    // 15 rows of 5 lines each do not fit at full size.
    PdfFile f(fit_one_page(bill_build(co, 15, 5, &builds), 15));
    EXPECT_EQ(f.pages(), 1);
    // A bill that fits at once can be done in two builds, one plain and one padded. More than two
    // shows that other tries were needed.
    EXPECT_GT(builds, 2);
    EXPECT_NE(f.text().find("TOTALS ROW"), std::string::npos);
}

TEST(FitOnePage, TriesThatOnlyMeasureRecordNoRendering) {
    records::Company co = company_with();
    vl::pdf::RenderLog log;
    // Collects into log for as long as it lives. It is declared after the log, so it is destroyed
    // first and does not point at a log that is gone.
    vl::pdf::ScopedRenderLog scope(log);
    int builds = 0;
    // 15 rows of 4 lines: the larger scales are tried and dropped.
    std::string pdf = fit_one_page(bill_build(co, 15, 4, &builds), 15);
    EXPECT_GT(builds, 2);
    ASSERT_FALSE(log.dsc_renders.empty());
    // Fewer records than builds: tries that were measured and dropped must not appear as
    // renderings.
    EXPECT_LT(int(log.dsc_renders.size()), builds);
    for (const auto& r : log.dsc_renders) EXPECT_EQ(r.pdf.rfind("%PDF", 0), 0u);
    // The last record has to be the document that was returned, byte for byte.
    EXPECT_EQ(log.dsc_renders.back().pdf, pdf);
    PdfFile f(pdf);
    EXPECT_EQ(f.pages(), 1);
}

// Five builds for the 0.82 case are the scales 1.00, 0.94, 0.88 and 0.82 and then one padded try.
// The same steps reach 0.64 at the seventh scale, and up to eight fillers are tried after it,
// which gives the 15 of the second case.
TEST(FitOnePage, TriesAndFallbacks) {
    // A fake build: pages by scale and filler, to count the tries.
    struct Case {
        double fits_from_scale;  // one page at this scale and below
        // With -1 no padded build fits, so the plain build at the scale that was found has to come
        // back.
        double max_filler;       // the padded build still fits up to this filler
        int rows;
        int want_builds;
        std::string want;  // which build's bytes came back
    } cases[] = {
        {1.0, 1e9, 10, 2, "s1.00 f"},    // fits, first padded try fits
        {0.64, -1, 10, 15, "s0.64 f1"},  // worst case: 7 scales then 8 padded tries
        {0.0, 0, 10, 7, "s0.64 f1"},     // never fits: the last build
        {0.0, 0, 16, 1, "s1.00 f1"},     // paged bill: flows at 1.0
        {0.82, 1e9, 15, 5, "s0.82 f"},
    };
    for (const auto& c : cases) {
        int builds = 0;
        // The story is 100 points shorter than the frame, which leaves room to fill, so the padded
        // tries do take place.
        double story_h = FRAME_H - 100;
        auto fake = [&](double filler, const StyleSet& st) {
            ++builds;
            char buf[32];
            // The bytes name the build they came from: its scale, then "f1" for a plain build with
            // filler 1.0, or a bare "f" for a padded one.
            std::snprintf(buf, sizeof buf, "s%.2f f%s", st.scale, filler == 1.0 ? "1" : "");
            // The small tolerance absorbs rounding, as a scale reached in steps need not equal
            // 0.82 or 0.64 exactly. A plain build depends on the scale alone, a padded one on its
            // filler as well.
            bool one = st.scale <= c.fits_from_scale + 1e-9 && (filler == 1.0 || filler <= c.max_filler);
            return BuildResult{buf, one ? 1 : 2, story_h};
        };
        std::string got = fit_one_page(fake, c.rows);
        EXPECT_EQ(builds, c.want_builds) << c.fits_from_scale << " " << c.rows;
        EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.fits_from_scale;
    }
}

TEST(Blocks, HeaderTableAndPartyBlocks) {
    records::Company co = company_with({{"email", "a@b.example"}, {"gst_state", "Tamil Nadu"}});
    // Only these fields are filled; every other prints empty.
    records::Invoice inv;
    inv.pre_carriage = inv.place_of_receipt = inv.terms = inv.unit_of_measure = inv.currency = "";
    inv.invoice_no = "EX/7";
    inv.invoice_date = "2026-12-14";
    inv.bill_to.name = "Buyer & Sons";
    inv.bill_to.email = "buyer@x.example";
    inv.bill_to.gst = "33AAA&1";
    inv.ship_to.name = "Consignee Ltd";
    inv.ship_to.phone = "99 & 88";
    inv.vehicle_no = "TN01AB1234";
    // The spaces and the blank line test the trimming: the page must show the two lines directly
    // under each other.
    inv.buyer_other = "  line one \n\n line two ";
    StyleSet st = make_styles();
    // One label is translated. The others fall back to their own text, so "Payment Terms" is still
    // looked for in English.
    Labels ta = {{"Exporter", "ஏற்றுமதியாளர்"}};
    auto doc = compact_doc();
    // The same invoice is drawn twice with the same transport pair. The flag alone decides whether
    // the buyer, the terms and the transport details are printed.
    Story story = {header_table("INVOICE", &co, inv, true, ta, st, {{"Transporter", "Blue Dart"}}),
                   std::make_shared<layout::PageBreak>(),
                   header_table("PACKING LIST", &co, inv, false, {}, st, {{"Transporter", "Blue Dart"}})};
    PdfFile f(build_doc(doc, story, &co));
    std::string p1 = f.text(1), p2 = f.text(2);
    EXPECT_NE(p1.find("ஏற்றுமதியாளர்"), std::string::npos);
    EXPECT_NE(p1.find("Buyer & Sons"), std::string::npos);
    EXPECT_NE(p1.find("Email: buyer@x.example"), std::string::npos);
    // The buyer has no phone number, so the line must be left out and not printed as a bare
    // "Tel:".
    EXPECT_EQ(p1.find("Tel: \n"), std::string::npos);
    EXPECT_NE(p1.find("GST: 33AAA&1"), std::string::npos);
    EXPECT_NE(p1.find("Tel: 99 & 88"), std::string::npos);
    // Fewer than two pairs: the vehicle goes last.
    std::string raw = f.raw_text();
    size_t tr = raw.find("Transporter"), mv = raw.find("Motor Vehicle No.");
    ASSERT_NE(tr, std::string::npos);
    // A missing label gives npos, the largest value, which would pass the comparison below as if
    // it came last. It has to be ruled out first.
    ASSERT_NE(mv, std::string::npos);
    EXPECT_LT(tr, mv);
    EXPECT_NE(p1.find("Payment Terms"), std::string::npos);
    // The packing list: no buyer, no transport pairs; the other buyer's lines trimmed.
    EXPECT_EQ(p2.find("Motor Vehicle No."), std::string::npos);
    EXPECT_EQ(p2.find("Payment Terms"), std::string::npos);
    EXPECT_NE(p2.find("Buyer (if other than consignee)"), std::string::npos);
    EXPECT_NE(p2.find("line one\nline two"), std::string::npos) << p2;

    // Two pairs or more: the vehicle comes third.
    auto doc2 = compact_doc();
    // Mode has no value and is dropped, which leaves three pairs. The vehicle goes in after the
    // first two, so the order is Transporter, Distance (km), Motor Vehicle No., Port Code.
    PdfFile g(build_doc(
        doc2,
        {header_table("INVOICE", &co, inv, true, {}, st,
                      {{"Transporter", "Blue Dart"}, {"Mode", ""}, {"Distance (km)", "42"}, {"Port Code", "INMAA1"}})},
        &co));
    std::string r2 = g.raw_text();
    size_t a = r2.find("Transporter"), b = r2.find("Distance (km)"), m = r2.find("Motor Vehicle No."),
           c = r2.find("Port Code");
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && m != std::string::npos && c != std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, m);
    EXPECT_LT(m, c);
    EXPECT_EQ(r2.find("Mode"), std::string::npos);  // empty values are left out
}

TEST(Blocks, LetterheadRuleIsInTheThemeColour) {
    // Pure red is easy to tell from paper and black print, and with the watermark off nothing else
    // is laid over the page.
    records::Company co = company_with({{"theme", "custom-#FF0000"}, {"watermark_on", 0}});
    StyleSet st = make_styles();
    auto doc = compact_doc();
    PdfFile f(build_doc(doc, letterhead(&co, st), &co));
    EXPECT_NE(f.text().find("KAVERI TRADERS"), std::string::npos);
    auto pic = f.render(1);
    // Find the rule under the name: the first red row below the top margin.
    int red_rows = 0;
    // Reads one pixel column between the top margin and y = 120. The limit of 80 still accepts a
    // thin line that was blended with the white around it when drawn.
    for (int y = int(PDF_MARGIN); y < 120; ++y) red_rows += vl::test::colour_distance(pic.at(300, y), 0xff0000) < 80;
    EXPECT_GE(red_rows, 1);
    // A pixel at the very top edge stays white, so the colour is not spread over the page above
    // the letterhead.
    EXPECT_LT(vl::test::colour_distance(pic.at(int(PDF_MARGIN) + 2, 0), 0xffffff), 5);
}

// The scale travels in the styles handed to each build. If it were shared, a bill being shrunk on
// one thread would change the size of another, and pages or totals would come out wrong.
TEST(FitOnePage, BuildsOnSeveralThreadsAtOnceKeepTheirOwnScale) {
    records::Company co = company_with();
    // Rows and description lines per thread: some fit at 1.0, some need a smaller scale, one flows.
    const std::vector<std::pair<int, int>> bills = {{5, 1}, {15, 5}, {12, 1}, {20, 1}, {15, 4}, {3, 1}};
    // Sized before the threads start, so each writes to its own slot and the vector does not move.
    // The company and the list of bills are only read.
    std::vector<std::string> out(bills.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bills.size(); ++i)
        threads.emplace_back(
            [&, i] { out[i] = fit_one_page(bill_build(co, bills[i].first, bills[i].second), bills[i].first); });
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < bills.size(); ++i) {
        PdfFile f(out[i]);
        EXPECT_TRUE(f.qpdf_ok());
        // The 20-row bill is the one that flows, 15 rows and then 5. The others must each end on
        // one page, whatever their scale.
        EXPECT_EQ(f.pages(), bills[i].first > 15 ? 2 : 1) << i;
        EXPECT_NE(f.text().find("TOTALS ROW"), std::string::npos) << i;
    }
}

// Without the Noto fonts the kit falls back to Nimbus Sans and says Tamil
// cannot print. Run in a fresh process: fonts are chosen once per process.
TEST(FontsDeathTest, WithoutNotoTheKitFallsBackToNimbusSans) {
    // This style starts the test program again for the child instead of only forking, so the child
    // has not chosen its fonts yet. A plain fork would inherit the choice made by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs these lines again under its own process id, so it writes and uses a folder of
    // its own.
    auto dir = std::filesystem::temp_directory_path() / ("vl-fc-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The configuration names a single font folder, so the Noto fonts cannot be found even where
    // they are installed. The separate cache folder keeps the system's font cache out of it.
    std::ofstream(dir / "fonts.conf") << "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">"
                                         "<fontconfig><dir>/usr/share/fonts/opentype/urw-base35</dir><cachedir>"
                                      << (dir / "cache").string() << "</cachedir></fontconfig>";
    std::string conf = (dir / "fonts.conf").string();
    // The variable is set before the first font call, as later changes would come too late.
    // Expectations in the child would not be counted by the parent, so the checks are gathered in
    // one flag and passed on as the exit status. _Exit ends the child at once, without running
    // destructors or exit handlers.
    EXPECT_EXIT(
        {
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            bool ok = !tamil_font_available() && pdf_font().family == "Nimbus Sans" && pdf_font_bold().bold;
            auto doc = compact_doc();
            std::string pdf = build_doc(doc, {pc("Plain text only", normal_styles())}, nullptr);
            ok = ok && pdf.find("NimbusSans") != std::string::npos && pdf.find("NotoSans") == std::string::npos;
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::filesystem::remove_all(dir);
}
