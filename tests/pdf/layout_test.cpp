// The layout engine against real PDFs: splitting, repeated headers, spans,
// keep-together, page numbers, exact measuring, images, barcodes, charts.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "pdf/kit.h"
#include "pdf/layout/streamed_table.h"
#include "pdf/layout/text.h"
#include "tests/pdf/pdf_tools.h"

using namespace vl;
using namespace vl::layout;
using vl::test::count_of;
using vl::test::PdfFile;

namespace {

// The defaults of 9 on 11 points are numbers the tests count with: a one-line table row in this
// style comes to 11 points of leading plus the cell's padding. Changing the leading moves the page
// cuts that several tests work out by hand.
ParagraphStyle text_style(double size = 9, double leading = 11) {
    ParagraphStyle s;
    s.font_family = vl::pdf::pdf_font().family;
    s.font_size = size;
    s.leading = leading;
    return s;
}

// Sets the four margins alike and leaves everything else at the template's own defaults, the
// frame's padding included. Tests that look up exact pixels set that padding to 0 themselves, so
// that content starts right at the margin.
DocTemplate a4(double margin = 36) {
    DocTemplate d;
    d.left_margin = d.right_margin = d.top_margin = d.bottom_margin = margin;
    return d;
}

// Gives n + 1 rows: the heading sits at index 0, so "Row i" is also table row i, which the span
// test relies on. The closing " item" keeps a search for "Row 1 item" from matching "Row 10 item".
std::vector<TableRow> numbered_rows(int n, const std::string& head = "Header Col") {
    std::vector<TableRow> rows = {{head, "Amount"}};
    for (int i = 1; i <= n; ++i) rows.push_back({"Row " + std::to_string(i) + " item", std::to_string(i * 10)});
    return rows;
}

}  // namespace

// The whole output string is compared, because Pango takes only well-formed markup: open tags get
// closed, stray closing tags go, and a bare < or & is escaped. A colour holding a quote is dropped
// and leaves an empty span, and a byte that is not UTF-8 becomes U+FFFD, the bytes EF BF BD.
TEST(Markup, ConvertsTheSmallMarkupToPango) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"a &amp; b &lt;c&gt;", "a &amp; b &lt;c&gt;"},
        {"<b>bold</b> x", "<b>bold</b> x"},
        {"<b>unclosed", "<b>unclosed</b>"},
        {"stray</b> end", "stray end"},
        {"line<br/>next", "line\nnext"},
        {"a&nbsp;b",
         "a\xC2\xA0"
         "b"},
        {"&#8377; 5", "\xE2\x82\xB9 5"},
        {"<script>x</script>", "x"},
        {"5 < 6 & 7", "5 &lt; 6 &amp; 7"},
        {"<font color=\"#555555\">g</font>", "<span foreground=\"#555555\">g</span>"},
        {"<font color=\"red' onload='x\">g</font>", "<span>g</span>"},
        {"ok \xff\xfe bytes", "ok \xEF\xBF\xBD\xEF\xBF\xBD bytes"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_pango_markup(c.in), c.out) << c.in;
}

TEST(Paragraph, HeightIsLinesTimesLeadingAndSplitsKeepAllLines) {
    std::string text;
    // The words differ by number and are sixty in all, so that at 120 points wide the text breaks
    // into well over the three lines the split below takes off.
    for (int i = 0; i < 60; ++i) text += "word" + std::to_string(i) + " ";
    auto p = Paragraph::plain(text, text_style(10, 13));
    Size s = p->wrap(120, 1000);
    int lines = p->line_count(120);
    ASSERT_GT(lines, 5);
    EXPECT_DOUBLE_EQ(s.h, lines * 13);
    // 13 * 3 + 5 is 44 points: three whole lines and 5 points to spare, too little for a fourth.
    // The first part must therefore measure 39 points and the second hold the remaining lines - 3,
    // with none lost or laid out twice.
    auto parts = p->split(120, 13 * 3 + 5);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_DOUBLE_EQ(parts[0]->wrap(120, 1e9).h, 3 * 13);
    EXPECT_DOUBLE_EQ(parts[1]->wrap(120, 1e9).h, (lines - 3) * 13);
    EXPECT_TRUE(p->split(120, 10).empty());  // not even one line fits
}

// The ink of a paragraph stays inside its measured box: a rule drawn right
// under the measured height is never overprinted, whatever the script.
TEST(Paragraph, DrawnTextStaysInsideTheMeasuredHeight) {
    // Tamil and Hindi stand beside Latin letters with descenders, since glyphs from other scripts
    // can reach higher or lower than the style's own font. The 17 point leading has to hold them
    // as well.
    std::string text = "Tamil விலைப்பட்டியல் எண் Hindi बीजक संख्या gjpqy ";
    text = text + text + text + text;
    auto p = Paragraph::plain(text, text_style(14, 17));
    DocTemplate d = a4(36);
    // With no frame padding the paragraph starts at the 36 point margin, so its measured bottom
    // lies at page y 36 + h, where the rule drawn next must appear.
    d.frame_pad_top = d.frame_pad_bottom = 0;
    double h = p->wrap(d.frame_width(), 1e9).h;
    Story story = {p, std::make_shared<HRule>(0, 1, Color::hex("#ff0000"))};
    PdfFile f(d.build(story));
    auto pic = f.render(1);
    // The picture is read with one pixel to the point, so page coordinates serve as pixel
    // coordinates. The rows checked for stray ink start two below this one, to clear the rule
    // itself.
    int rule_y = int(36 + h);
    // The red rule is at the measured height.
    EXPECT_LT(vl::test::colour_distance(pic.at(300, rule_y), 0xff0000), 60);
    // No text ink below it, down to 20 points further.
    for (int y = rule_y + 2; y < rule_y + 20; ++y)
        for (int x = 36; x < 560; ++x) ASSERT_GT(pic.at(x, y) & 0xff, 200u) << x << "," << y;
    // And there is ink within the box.
    int dark = 0;
    // Stops short of the rule: ink is counted where the blue channel is dark, and pure red has no
    // blue, so rows of the rule would count as text.
    for (int y = 36; y < rule_y - 1; ++y)
        for (int x = 36; x < 560; ++x) dark += (pic.at(x, y) & 0xff) < 100;
    EXPECT_GT(dark, 500);
}

namespace {

// A drawn glyph as the line places it: font, glyph, position from the line's origin.
struct PlacedGlyph {
    std::string font;
    unsigned long index;
    double x, y;
    // The default comparison wants equal font names, glyph indices and bit-for-bit equal
    // positions. No tolerance is allowed, because directly shaped text must match a layout
    // exactly.
    bool operator==(const PlacedGlyph&) const = default;
};

// Pango hands over both the description and its string, so both are freed here, after the text has
// been copied into a string of its own.
std::string font_name(PangoFont* f) {
    PangoFontDescription* d = pango_font_describe(f);
    char* s = pango_font_description_to_string(d);
    std::string out = s;
    g_free(s);
    pango_font_description_free(d);
    return out;
}

// Brings both kinds of line to one form so they can be compared. A directly shaped line already
// carries glyph positions in points; a Pango line is walked run by run, adding up advances and
// dividing by PANGO_SCALE (1024).
std::vector<PlacedGlyph> glyphs_of(const TextLine& line) {
    std::vector<PlacedGlyph> out;
    if (line.glyphs) {
        // A directly shaped line is set in one font, held by its owner pointer, so that font's
        // name is given to each of its glyphs.
        PangoFont* f = static_cast<PangoFont*>(line.glyphs->owner.get());
        for (const auto& g : line.glyphs->glyphs) out.push_back({font_name(f), g.index, g.x, g.y});
        return out;
    }
    // Pango's glyph positions are relative to their run, so the pen position is carried from one
    // run to the next. Without it a second run, such as one in a fallback font, would start again
    // at 0.
    int run_x = 0;
    for (GSList* r = line.pango->runs; r; r = r->next) {
        auto* run = static_cast<PangoGlyphItem*>(r->data);
        int x = run_x;
        for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
            const PangoGlyphInfo& gi = run->glyphs->glyphs[i];
            // The offset shifts this glyph alone and is not carried on, while the width added
            // below moves the pen. With the pen at 2048 and an offset of 512 the glyph stands at
            // 2560 / 1024 = 2.5 points.
            out.push_back({font_name(run->item->analysis.font), gi.glyph, double(x + gi.geometry.x_offset) / PANGO_SCALE,
                           double(gi.geometry.y_offset) / PANGO_SCALE});
            x += gi.geometry.width;
        }
        run_x = x;
    }
    return out;
}

}  // namespace

// Inside a build, plain one-line text is shaped without a Pango layout; it
// must come out exactly as the layout gives it, and everything else must
// still go through a layout.
TEST(TextCache, DirectlyShapedLinesEqualPangoLayouts) {
    // Gathers the 95 printable ASCII characters from space to tilde. They pass through
    // escape_markup below, because <, > and & among them would otherwise be read as markup.
    std::string all_ascii;
    for (char c = 0x20; c <= 0x7e; ++c) all_ascii += c;
    // What these share is that the whole of a line has one look: tags, if present, wrap the line
    // from end to end, entities are among the five of XML, and <br/> stands between lines that are
    // not empty. Spaces at the ends and lines of spaces alone belong here too.
    const std::vector<std::string> plain = {
        "1047", "2739.47", "KGS", "Cotton yarn 40s combed, lot 1047", " padded ", "AV To Wa fi ff ffi", "(12)", " ",
        "   ", "x<br/> ",
        "Tom &amp; Jerry &lt;x&gt; &quot;q&quot; &apos;a&apos;", escape_markup(all_ascii), "-", "...",
        "<b>INVOICE</b>", "<font color=\"#555555\">Buyer (Bill To)</font>", "<strong><i>Kept &amp; bold</i></strong>",
        "<em><font color=\"#C0FFEE\">x</font></em>", "88 Pier Road<br/>Dubai",
        "<b>Kaveri Export House</b><br/>12 Anna Salai<br/> trailing <br/><i>(c)</i>", "x<br/>1"};
    // These need a layout: mixed mark-up, entities other than the five, line breaks, other scripts.
    const std::vector<std::string> needs_layout = {
        "<b>bold</b> x", "<b>x</i>", "<font color=\"red\">x</font>", "<u>under</u>", "a&nbsp;b", "line<br/><br/>gap",
        "end<br/>", "<b>a<br/>b</b>",
        "₹ 1,250.00", "Tamil விலை", "बीजक", "café", "AT&T"};
    std::vector<std::string> texts = plain;
    texts.insert(texts.end(), needs_layout.begin(), needs_layout.end());
    struct StyleCase {
        std::string family;
        double size;
        bool bold, italic;
    };
    // The second size comes to 6.396 points, so rounding of fractional sizes is compared as well,
    // and the last style names another family than the PDF font.
    const std::vector<StyleCase> styles = {{vl::pdf::pdf_font().family, 8, false, false},
                                           {vl::pdf::pdf_font().family, 7.8 * 0.82, true, false},
                                           {vl::pdf::pdf_font().family, 11, false, true},
                                           {"Nimbus Sans", 9, false, false}};
    int direct = 0;
    for (const auto& sc : styles)
        for (Align align : {Align::Left, Align::Center, Align::Right, Align::Justify})
            for (const auto& text : texts) {
                ParagraphStyle st = text_style(sc.size, sc.size * 1.2);
                st.font_family = sc.family;
                st.bold = sc.bold;
                st.italic = sc.italic;
                st.alignment = align;
                TextBlockPtr by_layout = lay_out(text, st, 1000);  // no cache open: always a layout
                ASSERT_TRUE(by_layout->layout);
                // The width of the text when nothing forces it to wrap. The widths tried next are
                // built around it, since the step from fitting to not fitting is where a shortcut
                // would most easily part from a layout.
                double natural = by_layout->max_line_w;
                // Roomy, exactly the text's width, just under it (a layout wraps), an odd fraction.
                for (double width : {1000.0, natural, natural - 0.01, natural * 0.5 + 0.3, 100.25}) {
                    // Very narrow texts can give widths of a point or less: a natural width of 1.2
                    // gives 1.2 * 0.5 + 0.3 = 0.9, which is left out.
                    if (width <= 1) continue;
                    // Laid out before the cache scope opens, for inside it this call could itself
                    // take the direct way and there would be nothing independent to compare with.
                    TextBlockPtr want = lay_out(text, st, width);
                    TextBlockPtr got;
                    {
                        // A new cache for each text and width, so the result cannot come from an
                        // earlier turn of the loop. The block is held by its own pointer and is
                        // still compared after the scope has closed.
                        TextCacheScope cache;
                        got = lay_out(text, st, width);
                        EXPECT_EQ(lay_out(text, st, width), got) << "equal texts share one block";
                    }
                    std::string what = text + " @" + std::to_string(width) + " " + sc.family;
                    ASSERT_EQ(got->lines.size(), want->lines.size()) << what;
                    EXPECT_DOUBLE_EQ(got->max_line_w, want->max_line_w) << what;
                    for (size_t i = 0; i < want->lines.size(); ++i) {
                        EXPECT_DOUBLE_EQ(got->lines[i].x_offset, want->lines[i].x_offset) << what;
                        EXPECT_DOUBLE_EQ(got->lines[i].width, want->lines[i].width) << what;
                        EXPECT_EQ(glyphs_of(got->lines[i]), glyphs_of(want->lines[i])) << what;
                    }
                    bool roomy = width == 1000.0;
                    // The direct way is demanded of plain text at the roomy width alone. At
                    // narrower widths a fallback to a layout is accepted, as long as the result is
                    // the same.
                    if (roomy && std::count(plain.begin(), plain.end(), text))
                        EXPECT_FALSE(got->glyph_lines.empty()) << "shaped directly: " << what;
                    if (!got->glyph_lines.empty()) {
                        ++direct;
                        // Text from the second list must not turn up with directly shaped lines at
                        // whatever width, even where those lines would happen to look right.
                        EXPECT_EQ(std::count(needs_layout.begin(), needs_layout.end(), text), 0) << what;
                        EXPECT_EQ(got->lines.size(), got->glyph_lines.size()) << what;
                    }
                }
            }
    // The 21 plain texts in 4 styles and 4 alignments make 336 direct results at the roomy width
    // alone, so the bound leaves room for changes to the list.
    EXPECT_GT(direct, 200);  // the plain cases did take the direct way
}

TEST(Table, FiveHundredRowsSplitOverPagesWithTheHeaderOnEach) {
    // The last argument asks for one heading row to be repeated at the top of each page the table
    // runs onto.
    auto t = std::make_shared<Table>(numbered_rows(500), std::vector<double>{300, 100},
                                     TableStyle().grid({0, 0}, {-1, -1}, 0.5), 1);
    t->set_default_text_style(text_style());
    DocTemplate d = a4();
    PdfFile f(d.build({t}));
    ASSERT_TRUE(f.qpdf_ok());
    int pages = f.pages();
    EXPECT_GT(pages, 5);
    EXPECT_EQ(pages, d.page_count());
    std::string all = f.text();
    EXPECT_EQ(count_of(all, "Header Col"), pages);
    // Every row once, in order.
    size_t pos = 0;
    for (int i = 1; i <= 500; ++i) {
        // The search starts where the previous row was found, so a row that came out ahead of its
        // predecessor would not be found and the test would stop there.
        size_t at = all.find("Row " + std::to_string(i) + " item", pos);
        ASSERT_NE(at, std::string::npos) << i;
        pos = at;
    }
    // The ordered search above would pass over a row drawn twice, for instance at both sides of a
    // page cut. The exact count of 500 rules that out.
    EXPECT_EQ(count_of(all, " item"), 500);
    // The total could also be right with two headings on one page and none on another, so the
    // pages are counted one by one too.
    for (int pg = 1; pg <= pages; ++pg) EXPECT_EQ(count_of(f.text(pg), "Header Col"), 1) << pg;
}

TEST(Flow, TheFirstPageMayStartLower) {
    auto t = std::make_shared<Table>(numbered_rows(100), std::vector<double>{300, 100}, TableStyle(), 1);
    t->set_default_text_style(text_style());
    DocTemplate d = a4(72);
    d.first_page_top_margin = 300;
    PdfFile f(d.build({t}));
    // Gives the top of the heading's first word on a page, or -1 when the page has no heading,
    // which then fails the comparison instead of passing unnoticed.
    auto top_of = [&](int page) {
        for (const auto& w : f.words(page))
            if (w.text == "Header") return w.y0;
        return -1.0;
    };
    // The text starts below the margin by 6 points of frame padding and 3 points of cell padding.
    // The tolerance of 4 allows for the gap between the line's top and the top of its word box.
    EXPECT_NEAR(top_of(1), 300 + 6 + 3, 4);
    EXPECT_NEAR(top_of(2), 72 + 6 + 3, 4);
    // Less room on the first page: fewer rows there.
    EXPECT_LT(count_of(f.text(1), " item"), count_of(f.text(2), " item"));
}

TEST(Table, RowsJoinedBySpanStayOnOnePage) {
    auto rows = numbered_rows(80);
    // Rows 30..33 are one block (the first column spans them).
    auto t = std::make_shared<Table>(rows, std::vector<double>{300, 100},
                                     TableStyle().span({0, 30}, {0, 33}).grid({0, 0}, {-1, -1}, 0.5), 1);
    t->set_default_text_style(text_style());
    DocTemplate d = a4();
    // A row is one line of 11 points with 3 points of cell padding above and below it, 17 in all.
    double row_h = 11 + 6;
    // Page room for the header and 30.5 rows: the natural cut inside the span must move up.
    d.page_h = 72 + 12 + row_h * 31.5;
    PdfFile f(d.build({t}));
    std::string p1 = f.text(1), p2 = f.text(2);
    EXPECT_NE(p1.find("Row 29 item"), std::string::npos);
    EXPECT_EQ(p1.find("Row 30 item"), std::string::npos);
    EXPECT_NE(p2.find("Row 30 item"), std::string::npos);
}

TEST(Table, ARowTallerThanAPageIsCutWithTheHeaderRepeated) {
    std::string notes;
    for (int i = 1; i <= 150; ++i) notes += "Note line " + std::to_string(i) + "\n";
    // Drops the last line break, which would otherwise leave an empty line below note 150.
    notes.pop_back();
    std::vector<TableRow> rows = {{"Terms", "Side"}, {notes, "short cell"}, {"After", "last row"}};
    auto t = std::make_shared<Table>(rows, std::vector<double>{300, 100}, TableStyle().grid({0, 0}, {-1, -1}, 0.5), 1);
    t->set_default_text_style(text_style(9, 11));
    DocTemplate d = a4();
    // The paragraph comes first so that the table starts partway down the page. The tall row must
    // then be cut in the room that is left and not wait for a fresh page.
    PdfFile f(d.build({Paragraph::plain("Before the table", text_style()), t}));
    ASSERT_TRUE(f.qpdf_ok());
    int pages = f.pages();
    // 150 * 11 is 1650 points, against 2 * 758 = 1516 for two pages, before the repeated headings
    // and the paragraph take their share.
    EXPECT_GE(pages, 3);  // 150 lines of 11 points do not fit two pages of 758
    std::string all = f.text();
    size_t pos = 0;
    for (int i = 1; i <= 150; ++i) {
        size_t at = all.find("Note line " + std::to_string(i) + "\n", pos);
        ASSERT_NE(at, std::string::npos) << i;
        pos = at;
    }
    EXPECT_EQ(count_of(all, "short cell"), 1);
    EXPECT_EQ(count_of(all, "Terms"), pages);
    EXPECT_NE(f.text(pages).find("last row"), std::string::npos);
    EXPECT_NE(f.text(1).find("Before the table"), std::string::npos);
    EXPECT_NE(f.text(1).find("Note line 1\n"), std::string::npos);  // cut at once, no page left empty
}

TEST(Flow, KeepTogetherMovesToTheNextPageAndPageXOfYIsKnown) {
    DocTemplate d = a4();
    d.on_page_end = page_number_footer(d, "Nimbus Sans", 8, kBlack, 20, Align::Center);
    Story story;
    // Leaves 40 points at the foot of the first page. The group after it needs 11 + 11 + 30 = 52,
    // so it must move as a whole, although its two lines of text would have fitted.
    story.push_back(std::make_shared<Spacer>(0, d.frame_height() - 40));
    story.push_back(std::make_shared<KeepTogether>(Story{Paragraph::plain("Kept A", text_style()),
                                                         Paragraph::plain("Kept B", text_style()),
                                                         std::make_shared<Spacer>(0, 30)}));
    story.push_back(std::make_shared<PageBreak>());
    story.push_back(Paragraph::plain("Third page", text_style()));
    PdfFile f(d.build(story));
    EXPECT_EQ(f.pages(), 3);
    EXPECT_EQ(f.text(1).find("Kept A"), std::string::npos);
    EXPECT_NE(f.text(2).find("Kept A"), std::string::npos);
    EXPECT_NE(f.text(2).find("Kept B"), std::string::npos);
    EXPECT_NE(f.text(3).find("Page 3 of 3"), std::string::npos);
    // The first page already names the total of 3, a number that depends on the group having moved
    // and on the page break after it.
    EXPECT_NE(f.text(1).find("Page 1 of 3"), std::string::npos);
}

TEST(Flow, AMeasuringBuildCountsPagesAndDrawsNothing) {
    auto t = std::make_shared<Table>(numbered_rows(200), std::vector<double>{300, 100}, TableStyle(), 1);
    t->set_default_text_style(text_style());
    DocTemplate d = a4();
    int drawn_pages = 0;
    // The counter shows whether the page hook ran. It stays at 0 in the measuring build and then
    // counts the real one, so the last check compares one build's pages, not two.
    d.on_page_end = [&](Canvas&) { ++drawn_pages; };
    {
        MeasureOnlyScope measure;
        EXPECT_TRUE(measuring_only());
        // A measuring build returns an empty string; its result is the page count, which is read
        // from the template afterwards.
        EXPECT_EQ(d.build({t}), "");
    }
    EXPECT_FALSE(measuring_only());
    int pages = d.page_count();
    EXPECT_GT(pages, 3);
    EXPECT_EQ(drawn_pages, 0);
    // The same table and template are built again after being measured, so measuring must leave
    // both fit for use and come to the same page count as the real build.
    PdfFile f(d.build({t}));
    EXPECT_EQ(f.pages(), pages);
    EXPECT_EQ(drawn_pages, pages);
}

namespace {

// Sets how a long document drawn as it flows is drawn, for the test's life.
struct PageDrawing {
    // Both old values are read by the member initialisers, which run before the constructor's body
    // sets the new ones. The destructor puts them back even when a build throws, so a failing case
    // does not change how later tests draw.
    int was_drawers = page_drawers();
    size_t was_alone = pages_drawn_alone();
    // `drawers` is the number of drawing threads and `alone` the number of first pages that go on
    // one surface before those threads take over. One drawer gives the single-surface document the
    // others are compared with.
    PageDrawing(int drawers, size_t alone) {
        set_page_drawers(drawers);
        set_pages_drawn_alone(alone);
    }
    ~PageDrawing() {
        set_page_drawers(was_drawers);
        set_pages_drawn_alone(was_alone);
    }
};

// What pdfinfo says of the document and the size of its first `pages`
// pages, but for its file size and creation date.
std::string info_of_pages(const PdfFile& f, int pages) {
    std::string out;
    std::istringstream in(
        vl::test::run_tool({"pdfinfo", "-f", "1", "-l", std::to_string(pages), f.path().string()}).out);
    // The same pages put together from parts take up a different number of bytes and are made at
    // another moment, so those two lines would differ between documents that show the same.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("File size:", 0) != 0 && line.rfind("CreationDate:", 0) != 0) out += line + "\n";
    return out;
}

// A flowing document of `pages` pages, each with its number in its text, a
// table and a footer; `fail_on` (1-based) throws while that page is drawn.
std::string numbered_pages_pdf(int pages, int fail_on = 0, bool in_footer = false) {
    DocTemplate d = a4();
    // Drawing the pages as they flow is what brings the drawing threads into play, so the
    // documents compared between thread settings are built with this on.
    d.draw_as_flowed = true;
    d.title = "Numbered pages";
    d.author = "Layout test";
    d.on_page_end = [fail_on, in_footer](Canvas& c) {
        if (in_footer && c.page_number == fail_on) throw std::runtime_error("no footer for page " + std::to_string(fail_on));
        draw_text_line(c.cr, "Page " + std::to_string(c.page_number), "Nimbus Sans", 8, false, kBlack,
                       c.page_w / 2, c.page_h - 20, Align::Center);
    };
    Story story;
    for (int p = 1; p <= pages; ++p) {
        // The Tamil word needs another font than the Latin text, so each page uses more than one
        // font and the parts have several to bring together.
        story.push_back(Paragraph::plain("Text of page " + std::to_string(p) + " \u00b7 \u0b87\u0ba8\u0bcd\u0ba4\u0bbf\u0baf\u0bbe",
                                         text_style()));
        auto t = std::make_shared<Table>(numbered_rows(20, "Table " + std::to_string(p)), std::vector<double>{300, 100},
                                         TableStyle(), 1);
        t->set_default_text_style(text_style());
        story.push_back(t);
        // The throwing drawing is put into the story here but runs when its page is drawn, so the
        // error arises in the middle of a build, on whichever thread has that page.
        if (p == fail_on && !in_footer)
            story.push_back(std::make_shared<Drawing>(10, 10, [p](Canvas&, double, double, double, double) {
                throw std::runtime_error("page " + std::to_string(p) + " cannot be drawn");
            }));
        // A break also follows the last page, and it must not add an empty one: the callers expect
        // exactly `pages` pages.
        story.push_back(std::make_shared<PageBreak>());
    }
    return d.build(std::move(story));
}

}  // namespace

TEST(Flow, ALongFlowingDocumentDrawnByThreadsShowsWhatOneSurfaceShows) {
    // Two builds a second apart differ in their creation date alone.
    auto without_date = [](std::string pdf) {
        // Erases from the key up to and including the closing bracket of its value. With the key
        // at 100 and the bracket at 140 that is 41 bytes. A PDF without the key comes back
        // unchanged.
        const size_t at = pdf.find("/CreationDate (");
        if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) + 1 - at);
        return pdf;
    };
    std::string alone, by_threads, again;
    {
        // 40 pages on the one surface is more than the 30 built, so this is the plain result the
        // threaded one is held against.
        PageDrawing one(1, 40);
        alone = numbered_pages_pdf(30);
    }
    {
        PageDrawing three(3, 4);
        by_threads = numbered_pages_pdf(30);
        // Built twice with the same settings, to show that the output does not depend on which
        // thread happens to finish first.
        again = numbered_pages_pdf(30);
    }
    EXPECT_NE(alone, by_threads);  // put together from parts
    // each page drawn by the same thread each time
    EXPECT_TRUE(without_date(by_threads) == without_date(again));
    PdfFile a(alone), t(by_threads);
    ASSERT_EQ(a.pages(), 30);
    ASSERT_EQ(t.pages(), 30);
    EXPECT_TRUE(t.qpdf_ok());
    for (int p = 1; p <= 30; ++p) {
        EXPECT_EQ(t.text(p), a.text(p)) << "page " << p;
        // The line break after the number ties the match to the footer of this page: "Page 1"
        // would also be found in "Page 10".
        EXPECT_NE(t.text(p).find("Page " + std::to_string(p) + "\n"), std::string::npos) << "page " << p;
    }
    EXPECT_EQ(t.fonts().empty(), false);
    auto info = [](const PdfFile& f) { return info_of_pages(f, 30); };
    EXPECT_EQ(info(t), info(a));
    EXPECT_NE(info(t).find("Numbered pages"), std::string::npos);

    // A document that ends within its first pages keeps the bytes of one surface.
    std::string short_alone, short_threads;
    {
        // The limit of 4 equals the number of pages, the longest document that still stays on its
        // first surface. With three drawers set, the threads have nothing to do and the bytes must
        // be those of one surface.
        PageDrawing one(1, 4);
        short_alone = numbered_pages_pdf(4);
    }
    {
        PageDrawing three(3, 4);
        short_threads = numbered_pages_pdf(4);
    }
    EXPECT_TRUE(without_date(short_alone) == without_date(short_threads));

    // One page past the first ones: one thread draws, the others drew nothing.
    std::string one_more_alone, one_more_threads;
    {
        PageDrawing one(1, 4);
        // Page 5 is the first past the limit of 4, so two of the three drawers end up without a
        // page. Their empty parts must not add pages or spoil the file.
        one_more_alone = numbered_pages_pdf(5);
    }
    {
        PageDrawing three(3, 4);
        one_more_threads = numbered_pages_pdf(5);
    }
    PdfFile m(one_more_threads);
    ASSERT_EQ(m.pages(), 5);
    EXPECT_TRUE(m.qpdf_ok());
    EXPECT_EQ(m.text(), PdfFile(one_more_alone).text());
}

// Threads drawing pages at once draw with fonts of their own: the same bytes
// as the fonts the text was shaped with, whichever of them a thread takes.
TEST(Flow, PagesDrawnWithAThreadsOwnFontsAreTheSameBytes) {
    auto without_date = [](std::string pdf) {
        const size_t at = pdf.find("/CreationDate (");
        if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) + 1 - at);
        return pdf;
    };
    PageDrawing one(1, 40);
    // Made before an OwnFontsScope is opened, so it is drawn with the fonts the text was shaped
    // with. Four scopes with different thread numbers must then each give these same bytes.
    const std::string shared = without_date(numbered_pages_pdf(3));
    for (int thread = 0; thread < 4; ++thread) {
        OwnFontsScope fonts(thread);
        EXPECT_TRUE(without_date(numbered_pages_pdf(3)) == shared) << "thread " << thread;
    }
}

// Parts drawn apart are put together by copying their objects: a title of
// brackets, a backslash and Tamil, pictures with transparency and shadings
// come through as one surface draws them.
TEST(Flow, PartsPutTogetherKeepWhatEachPageDraws) {
    auto build = [](int drawers) {
        PageDrawing drawing(drawers, 4);
        DocTemplate d = a4();
        d.draw_as_flowed = true;
        // Brackets and a backslash have a meaning of their own inside a PDF string, so a title
        // copied without escaping them again would be cut short or break the file.
        d.title = "Ledger (Cash) \\ 50% <all> \u0b87\u0ba8\u0bcd\u0ba4\u0bbf\u0baf\u0bbe";
        d.subject = "Parts (put together)";
        Story story;
        for (int p = 1; p <= 14; ++p) {
            story.push_back(Paragraph::plain("Page text " + std::to_string(p), text_style()));
            story.push_back(std::make_shared<Drawing>(200, 100, [](Canvas& c, double x, double y, double w, double h) {
                // The gradient runs over the full width while the rectangle covers the left half,
                // so the fill ends halfway between green and blue. A shading whose coordinates
                // were lost in copying would show other colours there.
                cairo_pattern_t* g = cairo_pattern_create_linear(x, y, x + w, y);
                cairo_pattern_add_color_stop_rgb(g, 0, 1, 0, 0);
                cairo_pattern_add_color_stop_rgb(g, 1, 0, 0, 1);
                cairo_set_source(c.cr, g);
                cairo_rectangle(c.cr, x, y, w / 2, h);
                cairo_fill(c.cr);
                cairo_pattern_destroy(g);
                // At 0.8 opacity the image needs a soft mask in the PDF, a second object that the
                // picture refers to. Copying the picture without following that reference would
                // lose its transparency.
                cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
                cairo_t* ic = cairo_create(img);
                cairo_set_source_rgba(ic, 0, 0.6, 0, 0.8);
                cairo_paint(ic);
                cairo_destroy(ic);
                // The save and restore keep this shift and scale away from what is drawn next on
                // the page. The 8 pixels are scaled by w / 16 and h / 8 to fill the right half:
                // for a box of 200 by 100 both factors are 12.5 and the picture is 100 points
                // square.
                cairo_save(c.cr);
                cairo_translate(c.cr, x + w / 2, y);
                cairo_scale(c.cr, w / 16, h / 8);
                cairo_set_source_surface(c.cr, img, 0, 0);
                cairo_paint(c.cr);
                cairo_restore(c.cr);
                // The surface can be let go here because cairo keeps hold of what it still needs
                // of a source it has painted with. The same goes for the gradient above.
                cairo_surface_destroy(img);
            }));
            story.push_back(std::make_shared<PageBreak>());
        }
        return d.build(std::move(story));
    };
    const std::string alone = build(1), by_threads = build(3);
    PdfFile a(alone), t(by_threads);
    ASSERT_EQ(t.pages(), 14);
    EXPECT_TRUE(t.qpdf_ok());
    auto info = [](const PdfFile& f) { return info_of_pages(f, 14); };
    EXPECT_EQ(info(t), info(a));
    EXPECT_NE(info(t).find("Ledger (Cash) \\ 50% <all>"), std::string::npos) << info(t);
    // Each page's pictures, but for the numbers of their objects.
    auto pictures = [](const PdfFile& f) {
        std::string out;
        std::istringstream in(vl::test::run_tool({"pdfimages", "-list", f.path().string()}).out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
            // Words 10 and 11 of a pdfimages row are the object number and its generation, which
            // change when objects are copied into another file. The rest of the row, with sizes,
            // colours and encoding, has to agree.
            if (w.size() > 11) w.erase(w.begin() + 10, w.begin() + 12);
            for (const auto& word : w) out += word + " ";
            out += "\n";
        }
        return out;
    };
    EXPECT_EQ(pictures(t), pictures(a));
    // Each page lists two images, the picture and its mask, numbered from 0 through the document.
    // The mask on page 14 is therefore number 2 * 14 - 1 = 27.
    EXPECT_NE(pictures(t).find("14 27 smask"), std::string::npos);
    // Page 1 lies within the four drawn on the first surface, 6 and 14 beyond it, so both ways of
    // drawing are compared pixel by pixel.
    for (int p : {1, 6, 14}) {
        EXPECT_EQ(t.text(p), a.text(p)) << "page " << p;
        const auto pa = a.render(p), pt = t.render(p);
        ASSERT_EQ(pa.w, pt.w);
        ASSERT_EQ(pa.h, pt.h);
        size_t differ = 0;
        for (size_t i = 0; i < pa.px.size(); ++i) differ += pa.px[i] != pt.px[i];
        EXPECT_EQ(differ, 0u) << "page " << p;
    }
}

TEST(Flow, AnErrorWhileAThreadDrawsAPageReachesTheBuild) {
    PageDrawing three(3, 4);
    struct Case {
        int fail_on;
        bool in_footer;
        const char* message;
    };
    // The pages are chosen by where they are drawn: 2 on the first surface, 5 just past it, 17 in
    // the middle and 30 at the very end, when the layout has nothing more to hand out. Page 11
    // fails in the footer hook and not in its content.
    for (const Case& c : {Case{2, false, "page 2 cannot be drawn"}, Case{5, false, "page 5 cannot be drawn"},
                          Case{17, false, "page 17 cannot be drawn"}, Case{30, false, "page 30 cannot be drawn"},
                          Case{11, true, "no footer for page 11"}}) {
        try {
            numbered_pages_pdf(30, c.fail_on, c.in_footer);
            // Reached when the build returns instead of throwing; without it a swallowed error
            // would let the test pass.
            ADD_FAILURE() << c.message << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
    // The threads of a failed build are gone; the next build draws.
    EXPECT_EQ(PdfFile(numbered_pages_pdf(12)).pages(), 12);
}

namespace {

// Body row `i` of a long streamed table; every tenth in bold.
StreamRow streamed_row(int i) {
    StreamRow r;
    // The middle dot is outside ASCII, so the first column cannot take the plain-text way, while
    // the amounts in the second can. Long streamed tables thus use both.
    r.cells = {"Line " + std::to_string(i) + " \u00b7 paid", std::to_string(i * 125) + ".00"};
    if (i % 10 == 0) {
        TableCommand bold;
        bold.cmd = TableCmd::Font;
        // The command travels with its row and counts from it: row 0 is this row and column -1 the
        // last one.
        bold.to = {-1, 0};
        bold.bold = true;
        r.commands.push_back(bold);
    }
    return r;
}

std::string without_creation_date(std::string pdf) {
    const size_t at = pdf.find("/CreationDate (");
    if (at != std::string::npos) pdf.erase(at, pdf.find(')', at) + 1 - at);
    return pdf;
}

// A flowing document of one streamed table whose rows `source` gives.
DocTemplate streamed_doc(Story& story, StreamedTable::Source source) {
    DocTemplate d = a4();
    d.draw_as_flowed = true;
    d.title = "Streamed rows";
    d.on_page_end = [](Canvas& c) {
        draw_text_line(c.cr, "Page " + std::to_string(c.page_number), "Nimbus Sans", 8, false, kBlack,
                       c.page_w / 2, c.page_h - 20, Align::Center);
    };
    TableStyle whole;
    // The alignment starts at row 1, which leaves the heading "Amount" as it is and sets the
    // figures below it to the right.
    whole.grid({0, 0}, {-1, -1}, 0.25).align({1, 1}, {1, -1}, Align::Right);
    story.push_back(std::make_shared<StreamedTable>(TableRow{"Particulars", "Amount"}, whole,
                                                    std::vector<double>{300, 120}, text_style(), std::move(source)));
    return d;
}

// The same, its rows read beside the build by `read` through a feed that
// holds `held` batches.
DocTemplate fed_doc(Story& story, std::function<void(RowFeed&)> read, size_t held = 4) {
    // One feed is shared by both ends: the table takes rows from its source, and the template
    // passes the same feed to `read`. With two separate feeds the table would wait for rows that
    // go elsewhere.
    auto feed = std::make_shared<RowFeed>(held);
    DocTemplate d = streamed_doc(story, feed->source());
    d.rows = feed;
    d.read_rows = std::move(read);
    return d;
}

}  // namespace

TEST(StreamedRows, RowsReadOnTheCallingThreadLayOutAsRowsGivenInTurn) {
    PageDrawing three(3, 4);
    constexpr int kRows = 1500;
    // The rows given in turn on the laying-out thread.
    int given = 0;
    Story in_turn;
    DocTemplate a = streamed_doc(in_turn, [&](size_t n) {
        std::vector<StreamRow> out;
        // `given` lives outside the source and keeps the place between calls. Once it reaches 1500
        // the source returns an empty batch, which ends the table.
        for (; out.size() < n && given < kRows; ++given) out.push_back(streamed_row(given + 1));
        return out;
    });
    const std::string want = a.build(std::move(in_turn));
    // The same rows read beside the build, in batches of another size than the table asks for.
    for (size_t batch : {size_t(1), size_t(7), size_t(64), size_t(5000)}) {
        Story story;
        // A new id stands for no thread, so the check after the build also fails if the reading
        // function was not called at all.
        std::thread::id reader;
        DocTemplate d = fed_doc(
            story,
            [&](RowFeed& f) {
                reader = std::this_thread::get_id();
                std::vector<StreamRow> rows;
                for (int i = 1; i <= kRows; ++i) {
                    rows.push_back(streamed_row(i));
                    // put takes the full batch and the exchange leaves `rows` empty for the next
                    // one. A false return means the rows are no longer wanted, so the reading
                    // stops.
                    if (rows.size() == batch && !f.put(std::exchange(rows, {}))) return;
                }
                // Hands over what is left: 2 rows for batches of 7, as 214 * 7 is 1498, and all
                // 1500 for batches of 5000. For batches of 1 it is an empty batch, which must not
                // change the result.
                f.put(std::move(rows));
            },
            2);
        const std::string got = d.build(std::move(story));
        EXPECT_EQ(reader, std::this_thread::get_id()) << "the rows are read on the calling thread";
        EXPECT_EQ(d.page_count(), a.page_count()) << batch;
        EXPECT_TRUE(without_creation_date(got) == without_creation_date(want))
            << "batches of " << batch << ": the PDFs differ";
    }
    PdfFile f(want);
    EXPECT_TRUE(f.qpdf_ok());
    EXPECT_GT(f.pages(), 20);
    EXPECT_NE(f.text(f.pages()).find("Line 1500"), std::string::npos);
}

TEST(StreamedRows, ARowSourceThatEndsEarlyEndsTheTable) {
    PageDrawing three(3, 4);
    Story story;
    DocTemplate d = fed_doc(story, [](RowFeed& f) {
        // No "end" said: returning is the end.
        f.put({streamed_row(1), streamed_row(2), streamed_row(3)});
    });
    PdfFile f(d.build(std::move(story)));
    ASSERT_EQ(f.pages(), 1);
    EXPECT_EQ(count_of(f.text(), "Line "), 3);
    EXPECT_NE(f.text().find("Line 3"), std::string::npos);

    // No rows at all: the heading row alone.
    Story none;
    // The reading function returns without a single put, so the table has to notice the end of the
    // feed while it is still waiting for its first rows.
    DocTemplate e = fed_doc(none, [](RowFeed&) {});
    PdfFile g(e.build(std::move(none)));
    EXPECT_EQ(g.pages(), 1);
    EXPECT_NE(g.text().find("Particulars"), std::string::npos);
    EXPECT_EQ(count_of(g.text(), "Line "), 0);
}

TEST(StreamedRows, AnErrorWhileReadingOrDrawingReachesTheBuildAndStopsTheOtherSide) {
    PageDrawing three(3, 4);
    struct Case {
        int read_fails_after;  // rows read before the reading throws; 0: it does not
        int draw_fails_on;     // page whose drawing throws; 0: none does
        const char* message;
    };
    // Of the reading errors, one comes after 20 rows, less than a page, and one after 900, when
    // many pages are already laid out. The drawing errors fall on page 2, within the first
    // surface, and on page 9, which a drawing thread has.
    for (const Case& c : {Case{20, 0, "rows unreadable after 20"}, Case{900, 0, "rows unreadable after 900"},
                          Case{0, 2, "page 2 cannot be drawn"}, Case{0, 9, "page 9 cannot be drawn"}}) {
        Story story;
        int read = 0;
        // `read` and `stopped` need no lock: the rows are read on the thread that calls build, and
        // the two are looked at after it has ended.
        bool stopped = false;
        DocTemplate d = fed_doc(
            story,
            [&](RowFeed& f) {
                for (;;) {
                    // Tested before the counter goes up, so exactly that many rows have been put
                    // when the error is thrown, and `read` still equals the limit afterwards.
                    if (c.read_fails_after && read == c.read_fails_after)
                        throw std::runtime_error("rows unreadable after " + std::to_string(read));
                    ++read;
                    // The loop has no end of its own. In the drawing cases this false return is
                    // what gets the reader out of it; if a failed drawing did not close the feed,
                    // the build would hang.
                    if (!f.put({streamed_row(read)})) {
                        stopped = true;
                        return;
                    }
                }
            },
            2);
        if (c.draw_fails_on)
            d.on_later_pages = [page = c.draw_fails_on](Canvas& cv) {
                if (cv.page_number == page) throw std::runtime_error("page " + std::to_string(page) + " cannot be drawn");
            };
        try {
            d.build(std::move(story));
            ADD_FAILURE() << c.message << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // A failed drawing stops the reading, which would not end on its own.
        if (c.draw_fails_on) EXPECT_TRUE(stopped) << c.message;
        else EXPECT_EQ(read, c.read_fails_after);
    }
    // The next build reads and draws.
    Story story;
    DocTemplate d = fed_doc(story, [](RowFeed& f) { f.put({streamed_row(1)}); });
    EXPECT_EQ(PdfFile(d.build(std::move(story))).pages(), 1);
}

// The program may end right after a long document read beside its build:
// nothing of the build (its laying-out and drawing threads, its parts) is
// left going on.
TEST(StreamedRowsDeathTest, TheProgramMayEndRightAfterALongDocumentIsHandedOver) {
    // In this style googletest starts the test program afresh for the child, so the child does not
    // inherit the state of threads from earlier tests, as a plain fork would.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child exits with 0 if the document came out long enough and with 3 if it did not, so a
    // short PDF is told apart from a crash. std::exit runs the destructors of static objects,
    // which threads still at work could run into.
    EXPECT_EXIT(
        {
            PageDrawing three(3, 4);
            Story story;
            DocTemplate d = fed_doc(story, [](RowFeed& f) {
                std::vector<StreamRow> rows;
                for (int i = 1; i <= 20000; ++i) {
                    rows.push_back(streamed_row(i));
                    if (rows.size() == 64 && !f.put(std::exchange(rows, {}))) return;
                }
                f.put(std::move(rows));
            });
            const std::string pdf = d.build(std::move(story));
            std::exit(d.page_count() > 300 && pdf.size() > 100000 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

// A text cell is laid out and drawn without a paragraph of its own, as its
// paragraph would be: the same bytes as cells holding those paragraphs,
// wrapped, split over lines, empty, right-aligned or in another script, a
// row taller than a page cut across pages included.
TEST(Table, TextCellsDrawAsTheirParagraphsWould) {
    const std::vector<std::string> texts = {"Plain", "Two\nlines & <more>", "",
                                            "A long text that wraps in its narrow column more than once",
                                            "\u0b87\u0ba8\u0bcd\u0ba4\u0bbf\u0baf\u0bbe 42.00"};
    // A paragraph in a cell brings its own alignment, while a text cell gets it from the table's
    // style. The second column's paragraphs are therefore given Right here, to match the align
    // command below.
    ParagraphStyle right = text_style();
    right.alignment = Align::Right;
    auto build = [&](bool as_paragraphs, int repeat) {
        std::vector<TableRow> rows;
        for (int r = 0; r < repeat; ++r)
            for (const auto& t : texts) {
                if (as_paragraphs) rows.push_back({Paragraph::plain(t, text_style()), Paragraph::plain(t, right)});
                else rows.push_back({t, t});
            }
        TableStyle ts;
        ts.grid({0, 0}, {-1, -1}, 0.5).align({1, 0}, {1, -1}, Align::Right);
        auto table = std::make_shared<Table>(rows, std::vector<double>{120, 90}, ts);
        table->set_default_text_style(text_style());
        return without_creation_date(a4().build({table}));
    };
    EXPECT_TRUE(build(true, 1) == build(false, 1));
    // 40 rounds of 5 texts make 200 rows, enough for the page cuts and the text drawn after them
    // to be compared as well.
    EXPECT_TRUE(build(true, 40) == build(false, 40));  // over several pages

    // One row taller than a page: its cells are cut across pages.
    std::string tall;
    // 120 lines of 11 points are 1320, well over the 758 a page holds, so the row cannot be placed
    // without being cut.
    for (int i = 1; i <= 120; ++i) tall += "Line " + std::to_string(i) + "\n";
    auto cut = [&](bool as_paragraph) {
        // Both branches are wrapped in Cell because a conditional needs one common type, and a
        // paragraph pointer and a string have none.
        std::vector<TableRow> rows = {{as_paragraph ? Cell(Paragraph::plain(tall, text_style())) : Cell(tall), "Side"}};
        auto table = std::make_shared<Table>(rows, std::vector<double>{200, 100});
        table->set_default_text_style(text_style());
        return without_creation_date(a4().build({table}));
    };
    const std::string a = cut(true), b = cut(false);
    EXPECT_TRUE(a == b);
    EXPECT_GT(PdfFile(b).pages(), 1);
}

TEST(Table, RowBackgroundsAlternateFromTheRangesFirstRow) {
    std::vector<TableRow> rows(5, TableRow{"", ""});
    TableStyle ts;
    // The range starts at row 1, so row 0 stays white and the colours are counted from there: red
    // for rows 1 and 3, blue for 2 and 4. Counted from the top of the table, row 1 would be blue.
    ts.row_backgrounds({0, 1}, {-1, -1}, {Color::hex("#ff0000"), Color::hex("#0000ff")}).padding({0, 0}, {-1, -1}, 0);
    auto t = std::make_shared<Table>(rows, std::vector<double>{100, 100}, ts, 0, std::vector<double>(5, 20));
    t->h_align = Align::Left;
    DocTemplate d = a4(50);
    d.frame_pad_top = 0;
    PdfFile f(d.build({t}));
    auto pic = f.render(1);
    const uint32_t want[] = {0xffffff, 0xff0000, 0x0000ff, 0xff0000, 0x0000ff};
    // The table starts at the 50 point margin and its rows are 20 high, so 60 + r * 20 is the
    // middle of row r, away from the edges where two colours meet.
    for (int r = 0; r < 5; ++r) EXPECT_LT(vl::test::colour_distance(pic.at(150, 60 + r * 20), want[r]), 40) << r;
}

TEST(Table, BackgroundsLinesAndVerticalCentringLandWhereMeasured) {
    TableStyle ts;
    ts.background({0, 0}, {0, 0}, Color::hex("#00ff00"))
        .background({1, 0}, {1, 0}, Color::hex("#0000ff"))
        .box({0, 0}, {-1, -1}, 2, Color::hex("#ff0000"))
        .padding({0, 0}, {-1, -1}, 0);
    // The table covers x 50 to 250 and y 50 to 100, which puts the cells' centres at (100, 75) and
    // (200, 75). The 2 point box is centred on the edges, so rows 50 and 100 both show red and row
    // 106 is clear of it.
    auto t = std::make_shared<Table>(std::vector<TableRow>{{"", ""}}, std::vector<double>{100, 100}, ts, 0,
                                     std::vector<double>{50});
    t->h_align = Align::Left;
    DocTemplate d = a4(50);
    d.frame_pad_top = 0;
    PdfFile f(d.build({t}));
    auto pic = f.render(1);
    EXPECT_LT(vl::test::colour_distance(pic.at(100, 75), 0x00ff00), 40);   // left cell
    EXPECT_LT(vl::test::colour_distance(pic.at(200, 75), 0x0000ff), 40);   // right cell
    EXPECT_LT(vl::test::colour_distance(pic.at(150, 50), 0xff0000), 60);   // top edge of the box
    EXPECT_LT(vl::test::colour_distance(pic.at(150, 100), 0xff0000), 60);  // bottom edge at 50 points
    EXPECT_GT(pic.at(150, 106) & 0xff, 240u);                              // nothing below
}

// Cell text is drawn in batches; a background painted after a cell still
// covers that cell's text where it runs over its row, as it always did.
TEST(Table, ALaterBackgroundStillCoversTextThatRunsOverItsRow) {
    TableStyle ts;
    ts.background({0, 1}, {-1, 1}, Color::hex("#0000ff")).padding({0, 0}, {-1, -1}, 0);
    // The first cell has three lines of 12 points in a row fixed at 12, so its second and third
    // lines run down into row 1, at y 62 to 102. Row 1 paints its blue after that cell, which must
    // hide them.
    auto t = std::make_shared<Table>(
        std::vector<TableRow>{{"HHHH one\nHHHH two\nHHHH three", "HHHH side"}, {"", ""}, {"HHHH after", ""}},
        std::vector<double>{150, 150}, ts, 0, std::vector<double>{12, 40, 12});
    t->set_default_text_style(text_style(10, 12));
    t->h_align = Align::Left;
    DocTemplate d = a4(50);
    d.frame_pad_top = 0;
    PdfFile f(d.build({t}));
    auto pic = f.render(1);
    int ink = 0;
    for (int y = 50; y < 61; ++y)
        for (int x = 50; x < 350; ++x) ink += (pic.at(x, y) & 0xff) < 100;
    EXPECT_GT(ink, 50);  // the first row's text is there
    // Looks one pixel inside the blue row, to stay clear of blended edges. A batch of text drawn
    // after the background would show here as dark or light pixels.
    for (int y = 63; y < 101; ++y)
        for (int x = 51; x < 349; ++x) ASSERT_LT(vl::test::colour_distance(pic.at(x, y), 0x0000ff), 30) << x << "," << y;
    EXPECT_NE(f.text().find("HHHH after"), std::string::npos);
}

namespace {
std::string png_of(uint32_t rgb, int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0, (rgb & 255) / 255.0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string out;
    // Cairo hands over the PNG in pieces, and each is appended to the string passed as the
    // closure.
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned n) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}
std::string jpeg_of(uint32_t rgb, int w, int h) {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    // The fill colour is RGBA, so the RGB value moves up by 8 bits and the lowest byte is full
    // opacity: 0x0000ff becomes 0x0000ffff.
    gdk_pixbuf_fill(pb, (rgb << 8) | 0xff);
    gchar* buf = nullptr;
    gsize len = 0;
    // The null pointers stand for no error report and the end of the option list. The buffer
    // belongs to the caller and holds `len` bytes, so it is copied by length before it is freed.
    gdk_pixbuf_save_to_buffer(pb, &buf, &len, "jpeg", nullptr, nullptr);
    std::string out(buf, len);
    g_free(buf);
    g_object_unref(pb);
    return out;
}
}  // namespace

TEST(Images, PngAndJpegAreScaledIntoTheirBoxes) {
    auto png = ImageData::decode(png_of(0xff0000, 40, 20));
    auto jpg = ImageData::decode(jpeg_of(0x0000ff, 30, 30));
    EXPECT_EQ(png->pixel_width(), 40);
    // The smaller of the two factors is used, 100 / 40 = 2.5 and not 100 / 20 = 5, which keeps the
    // shape and gives 100 by 50.
    auto fitted = Image::fit(png, 100, 100);
    EXPECT_DOUBLE_EQ(fitted->width(), 100);
    EXPECT_DOUBLE_EQ(fitted->height(), 50);
    // The JPEG makes the row 60 points high while the PNG fills 50 of them from the top. At y 103
    // the left cell is thus still inside the row but below its picture, and must be white.
    auto t = std::make_shared<Table>(std::vector<TableRow>{{Cell(fitted), Cell(Image::fit(jpg, 60, 60))}},
                                     std::vector<double>{100, 60}, TableStyle().padding({0, 0}, {-1, -1}, 0));
    t->h_align = Align::Left;
    DocTemplate d = a4(50);
    d.frame_pad_top = 0;
    PdfFile f(d.build({t}));
    ASSERT_TRUE(f.qpdf_ok());
    auto pic = f.render(1);
    EXPECT_LT(vl::test::colour_distance(pic.at(100, 75), 0xff0000), 30);
    EXPECT_LT(vl::test::colour_distance(pic.at(180, 80), 0x0000ff), 30);
    EXPECT_GT(pic.at(100, 103) & 0xff, 240u);  // the PNG ends at 50 points
    EXPECT_THROW(ImageData::decode("GIF89a...."), ImageError);
    // The 8 signature bytes are right and the 6 after them are not a PNG chunk, so the data is
    // recognised as PNG and fails in decoding, unlike the GIF above, which has another signature.
    EXPECT_THROW(ImageData::decode(std::string("\x89PNG\r\n\x1a\nbroken", 14)), ImageError);
}

TEST(Barcodes, Code128AndQrAreVectorModules) {
    auto c128 = encode_code128("INV-0001");
    EXPECT_GT(c128.rects.size(), 10u);
    auto qr = encode_qr("https://example.com/verify?id=42");
    EXPECT_GT(qr.rects.size(), 50u);
    EXPECT_THROW(encode_code128(""), BarcodeError);
    std::string svg = qr_svg("hello", 120);
    EXPECT_EQ(svg.rfind("<svg", 0), 0u);
    EXPECT_NE(svg.find("width=\"120\""), std::string::npos);

    auto b = Barcode::qr("https://example.com/verify?id=42", 100);
    b->h_align = Align::Left;
    DocTemplate d = a4(50);
    d.frame_pad_top = 0;
    PdfFile f(d.build({b}));
    auto pic = f.render(1);
    // The finder pattern: dark outer ring, light ring, dark core at the top-left corner.
    EXPECT_LT(pic.at(51, 51) & 0xff, 60u);
    // The code fills 100 by 100 pixels, so the bounds mean that between 30 and 75 percent of them
    // are dark. An empty square or a solid one would fall outside.
    int dark = 0;
    for (int y = 50; y < 150; ++y)
        for (int x = 50; x < 150; ++x) dark += (pic.at(x, y) & 0xff) < 128;
    EXPECT_GT(dark, 3000);
    EXPECT_LT(dark, 7500);
    // Vector shapes, not a picture.
    std::string images = vl::test::run_tool({"pdfimages", "-list", f.path().string()}).out;
    EXPECT_EQ(count_of(images, "\n"), 2) << images;  // the list's two heading lines only
}

TEST(Charts, AxisStepsAreRound) {
    struct Case {
        double max, step, top;
    } cases[] = {{690000, 200000, 800000}, {100, 20, 100}, {7, 2, 8}, {0, 1, 5}, {1, 0.2, 1}, {12.5, 2.5, 12.5}};
    for (const auto& c : cases) {
        auto [step, top] = BarChart::axis_step(c.max);
        EXPECT_DOUBLE_EQ(step, c.step) << c.max;
        EXPECT_DOUBLE_EQ(top, c.top) << c.max;
    }
}

TEST(Charts, BarsAreDrawnInTheirColours) {
    auto chart = std::make_shared<BarChart>(300, 200, std::vector<std::string>{"A", "B"},
                                            std::vector<BarSeries>{{"S", {100, 50}, Color::hex("#ff0000")}});
    chart->h_align = Align::Left;
    DocTemplate d = a4(50);
    d.frame_pad_top = 0;
    PdfFile f(d.build({chart}));
    auto pic = f.render(1);
    int red = 0;
    // Covers the chart's own box of 300 by 200 points, set at the margin. The bars' exact places
    // are left open; it is enough that a good part of the box is red.
    for (int y = 50; y < 250; ++y)
        for (int x = 50; x < 350; ++x) red += vl::test::colour_distance(pic.at(x, y), 0xff0000) < 40;
    EXPECT_GT(red, 3000);
    EXPECT_NE(f.text().find("A"), std::string::npos);
}

// The same over many generated texts: words that kern, ligatures,
// punctuation, runs of spaces, bold and line breaks, at widths on either side
// of the text's own.
TEST(TextCache, GeneratedPlainTextComesOutAsALayoutGivesIt) {
    // The seed is fixed, so a failure comes up again with the same texts on the next run. Adding
    // or removing a call to the generator changes the texts that follow it.
    std::mt19937 rng(12345);
    const std::vector<std::string> words = {"Cotton", "yarn", "40s", "combed,", "lot", "1047", "AV", "To", "Wa", "fi", "ffi", "(x)", "--", "'q'", "\"", "&amp;", "&lt;", "&gt;", "Ta", "Yo", "LT", "P.", "7,", "1/2", "..."};
    int direct = 0, total = 0;
    for (int n = 0; n < 1000; ++n) {
        std::string text;
        int k = 1 + rng() % 6;
        for (int i = 0; i < k; ++i) {
            if (i) text += (rng() % 5 == 0) ? "  " : " ";
            if (rng() % 4 == 0) {
                int len = 1 + rng() % 6;
                for (int j = 0; j < len; ++j) {
                    // Gives a character from 0x21 to 0x7e, printable and not a space. The text
                    // goes to lay_out as markup without being escaped, so the four characters with
                    // a meaning there are replaced by x.
                    char c = char(0x21 + rng() % 94);
                    if (c == '<' || c == '&' || c == '>' || c == '"') c = 'x';
                    text += c;
                }
            } else {
                text += words[rng() % words.size()];
            }
        }
        if (rng() % 3 == 0) text = "<b>" + text + "</b>";
        // The break is added after the closing </b>, so a bold first line can be followed by one
        // that is not, and both lines keep a single look of their own.
        if (rng() % 5 == 0) text += "<br/>" + words[rng() % words.size()];
        ParagraphStyle st = text_style(6 + (rng() % 80) / 10.0, 12);
        st.bold = rng() % 2;
        st.alignment = Align(rng() % 4);
        TextBlockPtr natural = lay_out(text, st, 2000);
        // The text's own width must just fit, and so must one a thousandth wider; a rounding slip
        // in the direct way would wrap there. The last width, 10 to 209 points, makes many of the
        // texts wrap.
        for (double width : {2000.0, natural->max_line_w, natural->max_line_w + 0.001, 10.0 + rng() % 200}) {
            if (width <= 1) continue;
            TextBlockPtr want = lay_out(text, st, width), got;
            {
                TextCacheScope cache;
                got = lay_out(text, st, width);
            }
            ++total;
            direct += !got->glyph_lines.empty();
            std::string what = text + " @" + std::to_string(width);
            ASSERT_EQ(got->lines.size(), want->lines.size()) << what;
            for (size_t i = 0; i < want->lines.size(); ++i) {
                ASSERT_DOUBLE_EQ(got->lines[i].x_offset, want->lines[i].x_offset) << what;
                ASSERT_DOUBLE_EQ(got->lines[i].width, want->lines[i].width) << what;
                ASSERT_EQ(glyphs_of(got->lines[i]), glyphs_of(want->lines[i])) << what;
            }
        }
    }
    // Counts the widths where wrapping may call for a layout too, so it asks for over 80 percent
    // and not for all.
    EXPECT_GT(direct, total * 8 / 10);
}

// A long table's once-seen texts (amounts with Indian grouping, balances
// with Dr and Cr, dates, voucher numbers) are placed from glyphs learned
// earlier in the same build: one cache for them all must still draw each
// exactly as its own layout does, kerning and ligatures included.
TEST(TextCache, TextsPlacedFromLearnedCharactersComeOutAsALayoutGivesThem) {
    std::mt19937 rng(2024);
    auto amount = [&] {
        // The cast comes before the multiplication because the product can reach nearly 200
        // billion, far more than 32 bits hold.
        const long long paise = static_cast<long long>(rng() % 4000000000u) * (rng() % 50 + 1);
        std::string whole = std::to_string(paise / 100), grouped;
        for (size_t i = 0; i < whole.size(); ++i) {
            const size_t left = whole.size() - i;
            // Indian grouping puts a comma before the last three digits and then before every
            // second digit. For 1234567 it falls where 5 and 3 digits are left, giving 12,34,567.
            // The test on i keeps a comma from leading a number of three or five digits.
            if (i > 0 && (left == 3 || (left > 3 && left % 2 == 1))) grouped += ',';
            grouped += whole[i];
        }
        char cents[8];
        std::snprintf(cents, sizeof cents, ".%02lld", paise % 100);
        return grouped + cents;
    };
    std::vector<std::string> texts;
    for (int i = 0; i < 400; ++i) {
        texts.push_back(amount());
        texts.push_back(amount() + (rng() % 2 ? " Dr" : " Cr"));
        char date[16];
        // Days stop at 28, so the date exists whichever month is drawn.
        std::snprintf(date, sizeof date, "2024-%02u-%02u", 1 + rng() % 12, 1 + rng() % 28);
        texts.push_back(date);
        texts.push_back("RCT/24-25/" + std::to_string(10000 + rng() % 90000));
    }
    for (const char* t : {"0.00", "7,", "1/2", "AV To Wa", "office ffi", "Ty.", "LT-7", "Yo,", "P.O. 7/11", "Cr", "Dr",
                          "fi", "11", "77.77 Cr", "(as per details)", "Closing Balance"})
        texts.push_back(t);
    std::vector<ParagraphStyle> styles;
    for (double size : {8.0, 7.0, 8.5, 12.5}) {
        for (bool bold : {false, true}) {
            ParagraphStyle st = text_style(size, size * 1.25);
            st.bold = bold;
            st.alignment = bold ? Align::Right : Align::Left;
            styles.push_back(st);
        }
    }
    for (const auto& st : styles) {
        std::vector<TextBlockPtr> want;
        // The layouts are made for the whole list before the cache opens on the next line. In the
        // other order they would come from the cache and be compared with themselves.
        for (const auto& t : texts) want.push_back(lay_out(escape_markup(t), st, 120));  // no cache: layouts
        // Unlike in the tests above, this cache stays open for all 1616 texts of a style, so later
        // ones are placed with what earlier ones left in it. A new style starts with an empty
        // cache.
        TextCacheScope cache;
        int direct = 0;
        for (size_t k = 0; k < texts.size(); ++k) {
            TextBlockPtr got = lay_out(escape_markup(texts[k]), st, 120);
            const std::string what = texts[k] + " @" + std::to_string(st.font_size) + (st.bold ? " bold" : "");
            ASSERT_EQ(got->lines.size(), want[k]->lines.size()) << what;
            direct += !got->glyph_lines.empty();
            for (size_t i = 0; i < want[k]->lines.size(); ++i) {
                ASSERT_DOUBLE_EQ(got->lines[i].x_offset, want[k]->lines[i].x_offset) << what;
                ASSERT_DOUBLE_EQ(got->lines[i].width, want[k]->lines[i].width) << what;
                ASSERT_EQ(glyphs_of(got->lines[i]), glyphs_of(want[k]->lines[i])) << what;
                if (got->lines[i].glyphs) {
                    const auto& gl = *got->lines[i].glyphs;
                    int bytes = 0, glyphs = 0;
                    // Clusters tie bytes of the text to glyphs, and cairo needs them to cover both
                    // completely. A ligature such as ffi is one cluster of 3 bytes and 1 glyph, so
                    // the two sums may differ from each other, but each must match its own total.
                    for (const auto& c : gl.clusters) bytes += c.num_bytes, glyphs += c.num_glyphs;
                    EXPECT_EQ(size_t(bytes), gl.text.size()) << what;
                    EXPECT_EQ(size_t(glyphs), gl.glyphs.size()) << what;
                }
            }
        }
        EXPECT_GT(direct, int(texts.size()) * 9 / 10);
    }
}
