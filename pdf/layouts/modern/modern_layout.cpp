/*
 * Turns a filled-in document description into an A4 invoice PDF, fitted to one page when it has
 * few enough rows. The spec functions at the end gather parties, rows, texts and the grand total;
 * prepare then derives the theme, tax lines and subtotal that every attempt shares. choose_fit
 * measures the story at falling scales, picks the number of empty goods rows that fills the page,
 * and only then does draw render the result. Batches of similar documents reuse the first one's
 * choice when their measured heights agree. The public entry points open a text cache around all
 * this, since the same texts are laid out many times.
 */
#include "pdf/layouts/modern/modern_layout.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>

#include "core/money/decimal.h"
#include "core/money/money.h"
#include "pdf/layout/text.h"

namespace vl::pdf::modern {

using layout::Cell;
using layout::TableRow;
using layout::TableStyle;
using layout::VAlign;
using StylePtr = std::shared_ptr<const ParagraphStyle>;

namespace {

const Color kGrid = Color::hex("#c9ced8");
const Color kZebra{0.8, 0.84, 0.92, 0.2};
const Color kGrey = Color::hex("#555555");
// Tried from the first to the last, so the largest scale that fits wins. build_alike pairs these
// by index with the heights recorded for the first document, so the order matters to both.
const std::vector<double> kScales = {1.0, 0.94, 0.88, 0.82, 0.76};

// Data for mark-up: escaped, line ends as line breaks.
std::string esc_lines(const std::string& text) {
    // Escaping comes first; done after the loop, it would turn the inserted breaks into visible
    // text. A CR LF pair gives one break, and a lone CR or LF also gives one.
    std::string e = esc(text), out;
    out.reserve(e.size());
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i] == '\r' && i + 1 < e.size() && e[i + 1] == '\n') continue;
        if (e[i] == '\r' || e[i] == '\n')
            out += "<br/>";
        else
            out += e[i];
    }
    return out;
}

Decimal dec(double v) { return Decimal::from_double(v); }
// Ties go to the even digit: 0.125 becomes 0.12, not 0.13.
double round2(const Decimal& d) { return d.round(2, Rounding::half_even).to_double(); }
// The same rounding kept as whole paise. Throws std::overflow_error beyond
// Money's range.
Money paise_even(const Decimal& d) {
    // Rounding to two places first leaves no fraction of a paisa, so an empty result here means
    // the amount is out of range.
    const auto m = Money::exact(d.round(2, Rounding::half_even));
    if (!m) throw std::overflow_error("amount is out of range");
    return *m;
}

// The styles of one build at scale s.
struct Styles {
    double s = 1;
    // The suffixes _b, _c and _r mark the bold, centred and right-aligned variants of a style.
    // Paragraphs share these objects, which are const so that no paragraph can change another's
    // look.
    StylePtr company, slogan, small, small_b, small_r, title, title_long, subtitle, head, head_c, head_r, cell, cell_c,
        cell_r, cell_b, detail, total_l, total_r, words, centre, thanks;
};

// Only type sizes and leading follow the scale. The millimetre gaps and table paddings elsewhere
// stay fixed, so the page height does not shrink in proportion and each scale has to be measured.
Styles make_styles(double s, const Color& theme) {
    const std::string& regular = pdf_font().family;
    auto make = [&](double size, double leading, bool bold, Color color = layout::kBlack,
                    layout::Align align = layout::Align::Left, bool italic = false) {
        ParagraphStyle st;
        st.font_family = regular;
        st.bold = bold;
        st.italic = italic;
        st.font_size = size * s;
        // A leading of 0 asks for 1.25 times the size: the 8.5 point slogan gets 10.625 at full
        // scale and 8.075 at 0.76.
        st.leading = (leading > 0 ? leading : 1.25 * size) * s;
        st.text_color = color;
        st.alignment = align;
        return std::make_shared<const ParagraphStyle>(std::move(st));
    };
    using layout::Align;
    const Color white = layout::kWhite, black = layout::kBlack;
    Styles y;
    y.s = s;
    y.company = make(19, 22, true);
    y.slogan = make(8.5, 0, false, kGrey, Align::Left, true);
    y.small = make(8, 10, false);
    y.small_b = make(8, 10, true);
    y.small_r = make(8, 10, false, black, Align::Right);
    y.title = make(25, 28, true, theme, Align::Right);
    // Used by header for titles of more than 8 characters, such as "PURCHASE INVOICE": 18 points
    // instead of 25 at full scale, to suit the narrower right-hand column.
    y.title_long = make(25 * 0.72, 28 * 0.72, true, theme, Align::Right);
    y.subtitle = make(7.5, 0, true, kGrey, Align::Right);
    y.head = make(8.2, 10, true, white);
    y.head_c = make(8.2, 10, true, white, Align::Center);
    y.head_r = make(8.2, 10, true, white, Align::Right);
    y.cell = make(8.5, 10.5, false);
    y.cell_c = make(8.5, 10.5, false, black, Align::Center);
    y.cell_r = make(8.5, 10.5, false, black, Align::Right);
    y.cell_b = make(8.5, 10.5, true);
    y.detail = make(7, 8.5, false, kGrey);
    y.total_l = make(10.5, 13, true, white);
    y.total_r = make(10.5, 13, true, white, Align::Right);
    y.words = make(8.3, 10.5, true);
    y.centre = make(8.5, 11, false, black, Align::Center);
    y.thanks = make(11.5, 14, true, theme, Align::Center, true);
    return y;
}

// Takes mark-up, so data has to pass through esc or esc_lines before it gets here; the text helper
// below takes plain strings as they are.
FlowablePtr para(const std::string& markup, const StylePtr& st) {
    return std::make_shared<layout::Paragraph>(markup, st);
}
FlowablePtr text(std::string_view plain, const StylePtr& st) { return layout::Paragraph::plain(plain, st); }
FlowablePtr space(double h) { return std::make_shared<layout::Spacer>(0, h); }

// What every try of one document shares.
struct Prepared {
    // A reference, not a copy: the spec must outlive the Prepared made from it.
    const LayoutSpec& spec;
    Color theme;
    std::vector<TaxLine> taxes;
    double subtotal = 0;
    std::string sign;
    bool include_images = true;
};

// Empty fields give no line, so a party box is only as tall as its data.
Story party_lines(const PartyBox& p, const Styles& y) {
    Story out;
    if (!p.name.empty()) out.push_back(text(p.name, y.cell_b));
    if (!p.company.empty()) out.push_back(text(p.company, y.small));
    if (!p.address.empty()) out.push_back(text(p.address, y.small));
    if (!p.state.empty()) {
        std::string code = state_code(p.state);
        out.push_back(text("State: " + p.state + (code.empty() ? "" : ", Code: " + code), y.small));
    }
    if (!p.phone.empty()) out.push_back(text("Phone: " + p.phone, y.small));
    if (!p.gst.empty()) out.push_back(text("GSTIN: " + p.gst, y.small));
    // A party without any data still gets one blank line, which keeps its box from collapsing;
    // this happens when no ship-to address is given.
    if (out.empty()) out.push_back(para("&nbsp;", y.small));
    return out;
}

// Draws a row of labels over a row of values in equal columns across the full width, so six pairs
// get W / 6 each. A pair with an empty value keeps its column, leaving a blank cell under the
// label.
FlowablePtr details_bar(const LabelValuePairs& pairs, const Prepared& pr, const Styles& y) {
    TableRow labels, values;
    for (const auto& [l, v] : pairs) {
        labels.push_back(Cell(text(l, y.head_c)));
        values.push_back(Cell(text(v, y.cell_c)));
    }
    // The minimum of 1 only keeps the division defined when there are no pairs.
    std::vector<double> widths(pairs.size(), W / double(std::max<size_t>(1, pairs.size())));
    TableStyle ts;
    ts.background({0, 0}, {-1, 0}, pr.theme)
        .line_before({1, 0}, {-1, 0}, 0.5, layout::kWhite)
        .inner_grid({0, 1}, {-1, 1}, 0.5, kGrid)
        .box({0, 0}, {-1, -1}, 0.6, pr.theme)
        .valign({0, 0}, {-1, -1}, VAlign::Middle)
        .top_padding({0, 0}, {-1, -1}, 2.5)
        .bottom_padding({0, 0}, {-1, -1}, 3);
    return std::make_shared<layout::Table>(std::vector<TableRow>{std::move(labels), std::move(values)},
                                           std::move(widths), ts);
}

// Builds a borderless table of two cells: company details in 60% of the width, and the title,
// subtitle and meta table in the other 40%. Company fields that are empty are left out line by
// line.
FlowablePtr header(const Prepared& pr, const Styles& y) {
    const LayoutSpec& sp = pr.spec;
    const records::Company* co = &sp.company;
    // The name is upper-cased before it is escaped; the other way round, the escape sequences
    // themselves would be changed.
    Story left{para(esc(upper(co->company_name)), y.company)};
    if (auto v = co->slogan; !v.empty()) left.push_back(text(v, y.slogan));
    if (auto v = co->address; !v.empty()) left.push_back(text(v, y.small));
    if (auto v = co->location; !v.empty()) left.push_back(text(v, y.small));
    std::vector<std::string> contact;
    if (auto v = co->phone; !v.empty()) contact.push_back("Phone: " + v);
    if (auto v = co->email; !v.empty()) contact.push_back("Email: " + v);
    if (!contact.empty()) left.push_back(text(join(contact, " | "), y.small));
    std::vector<std::string> tax;
    if (auto v = co->gst; !v.empty()) tax.push_back("GSTIN: " + v);
    if (auto v = co->pan; !v.empty()) tax.push_back("PAN: " + v);
    if (auto v = co->gst_state; !v.empty()) {
        std::string code = state_code(v);
        tax.push_back("State: " + v + (code.empty() ? "" : " (Code " + code + ")"));
    }
    if (!tax.empty()) left.push_back(text(join(tax, "  "), y.small_b));

    // Counts characters rather than bytes, so a title in a multi-byte script is not taken for a
    // long one too early.
    Story right{text(sp.title, g_utf8_strlen(sp.title.c_str(), -1) > 8 ? y.title_long : y.title)};
    if (!sp.subtitle.empty()) right.push_back(text(sp.subtitle, y.subtitle));
    right.push_back(space(2 * MM));
    std::vector<TableRow> meta;
    for (const auto& [l, v] : sp.meta) meta.push_back({Cell(text(l, y.small_r)), Cell(text(v, y.cell_b))});
    TableStyle ms;
    // Only the value column is boxed; the labels stand free to its left.
    ms.box({1, 0}, {1, -1}, 0.6, kGrid)
        .inner_grid({1, 0}, {1, -1}, 0.6, kGrid)
        .valign({0, 0}, {-1, -1}, VAlign::Middle)
        .top_padding({0, 0}, {-1, -1}, 1.6)
        .bottom_padding({0, 0}, {-1, -1}, 2.2);
    if (!meta.empty())
        right.push_back(std::make_shared<layout::Table>(std::move(meta), std::vector<double>{0.14 * W, 0.2 * W}, ms));

    TableStyle ts;
    // The outer paddings are zero so that the header's text and meta table line up with the edges
    // of the full-width tables below it.
    ts.valign({0, 0}, {-1, -1}, VAlign::Top)
        .left_padding({0, 0}, {0, -1}, 0)
        .right_padding({1, 0}, {1, -1}, 0)
        .align({1, 0}, {1, -1}, layout::Align::Right);
    return std::make_shared<layout::Table>(std::vector<TableRow>{{Cell(left), Cell(right)}},
                                           std::vector<double>{0.6 * W, 0.4 * W}, ts);
}

// Both boxes belong to one table so that they end at the same height whichever party has more
// lines. Column 1 is the empty gap between them and gets neither background nor border.
FlowablePtr parties(const Prepared& pr, const Styles& y) {
    const LayoutSpec& sp = pr.spec;
    const double gap = 4 * MM, box = (W - gap) / 2;
    std::vector<TableRow> rows{{Cell(text(sp.left_title, y.head)), Cell(), Cell(text(sp.right_title, y.head))},
                               {Cell(party_lines(sp.left_party, y)), Cell(), Cell(party_lines(sp.right_party, y))}};
    TableStyle ts;
    ts.background({0, 0}, {0, 0}, pr.theme)
        .background({2, 0}, {2, 0}, pr.theme)
        .box({0, 0}, {0, 1}, 0.6, pr.theme)
        .box({2, 0}, {2, 1}, 0.6, pr.theme)
        .valign({0, 0}, {-1, -1}, VAlign::Top)
        .top_padding({0, 0}, {-1, -1}, 2.5)
        .bottom_padding({0, 0}, {-1, -1}, 3)
        .padding({1, 0}, {1, -1}, 0);
    return std::make_shared<layout::Table>(std::move(rows), std::vector<double>{box, gap, box}, ts);
}

// Lays out the heading, the goods lines and then the given number of empty rows that stretch the
// table down the page. The Total column shows the taxable value before tax; the tax appears only
// in the totals block.
FlowablePtr goods(const Prepared& pr, const Styles& y, int empty_rows) {
    const LayoutSpec& sp = pr.spec;
    std::vector<TableRow> rows;
    rows.reserve(sp.rows.size() + empty_rows + 1);
    rows.push_back({Cell(text("Item #", y.head_c)), Cell(text("Description", y.head)), Cell(text("HSN", y.head_c)),
                    Cell(text("Qty", y.head_r)), Cell(text("Unit", y.head_c)), Cell(text("Unit Price", y.head_r)),
                    Cell(text("Discount %", y.head_r)), Cell(text("Total", y.head_r))});
    int n = 0;
    for (const auto& r : sp.rows) {
        Story desc{text(r.description, y.cell)};
        if (!r.detail.empty()) desc.push_back(text(r.detail, y.detail));
        rows.push_back(
            {Cell(text(std::to_string(++n), y.cell_c)), Cell(desc), Cell(text(r.hsn, y.cell_c)),
             Cell(text(num(r.quantity), y.cell_r)), Cell(text(r.unit, y.cell_c)), Cell(text(money(r.rate), y.cell_r)),
             Cell(text(r.discount != 0 ? num(r.discount) : "", y.cell_r)), Cell(text(money(r.taxable), y.cell_r))});
    }
    // Heading and goods rows are given 0 rather than a fixed height, since a long description may
    // wrap. Only the empty rows appended below have a set height.
    std::vector<double> heights(rows.size(), 0);
    for (int i = 0; i < empty_rows; ++i) {
        rows.emplace_back(8);
        // empty_rows_guess divides by this same 15 points times the scale; change both together,
        // or its guess will miss and every fit will fall back to the slower search.
        heights.push_back(15 * y.s);
    }
    TableStyle ts;
    ts.background({0, 0}, {-1, 0}, pr.theme).line_before({1, 0}, {-1, 0}, 0.5, layout::kWhite);
    // Row 0 is the heading, so shading starts at the second goods line and carries on through the
    // empty rows.
    for (int r = 2; r < int(rows.size()); r += 2) ts.background({0, r}, {-1, r}, kZebra);
    ts.inner_grid({0, 1}, {-1, -1}, 0.4, kGrid)
        .box({0, 0}, {-1, -1}, 0.6, pr.theme)
        .valign({0, 0}, {-1, -1}, VAlign::Middle)
        // Narrower side padding than the toolkit's 6 points, so "Item #" keeps to one line.
        .left_padding({0, 0}, {-1, -1}, 4)
        .right_padding({0, 0}, {-1, -1}, 4)
        .top_padding({0, 0}, {-1, -1}, 2)
        .bottom_padding({0, 0}, {-1, -1}, 2.6);
    std::vector<double> widths;
    // The eight shares add up to 1, so the table spans exactly W. A new column needs its share
    // taken from the others, a cell in each row above and a wider empty row.
    for (double share : {0.07, 0.34, 0.09, 0.08, 0.07, 0.12, 0.11, 0.12}) widths.push_back(share * W);
    return std::make_shared<layout::Table>(std::move(rows), std::move(widths), ts, 1, std::move(heights));
}

// Returns the totals beside the comments and bank details, then the amount in words, the signatory
// box and the closing lines. make_story wraps the whole list so that it is kept together.
Story bottom_and_footer(const Prepared& pr, const Styles& y) {
    const LayoutSpec& sp = pr.spec;
    const records::Company* co = &sp.company;

    std::vector<TableRow> totals;
    auto line = [&](const std::string& l, double amount) {
        totals.push_back({Cell(text(l, y.cell)), Cell(text(money(amount), y.cell_r))});
    };
    line("Subtotal", pr.subtotal);
    for (const auto& t : pr.taxes) line(t.label, t.amount.to_double());
    // Charges of zero are not listed, while Round Off prints even when it is zero.
    for (const auto& [l, amount] : sp.charges)
        if (amount != 0) line(l, amount);
    line("Round Off", sp.round_off);
    // The total is printed as the spec gives it, not summed from the lines above. An extra line
    // added here also has to be added to the grand total in the spec functions.
    totals.push_back({Cell(text("TOTAL", y.total_l)), Cell(text(pr.sign + " " + money(sp.grand), y.total_r))});
    TableStyle tts;
    tts.line_below({0, 0}, {-1, -2}, 0.4, kGrid)
        .background({0, -1}, {-1, -1}, pr.theme)
        .box({0, 0}, {-1, -1}, 0.6, pr.theme)
        .valign({0, 0}, {-1, -1}, VAlign::Middle)
        .top_padding({0, 0}, {-1, -1}, 2)
        .bottom_padding({0, 0}, {-1, -1}, 2.6);
    auto totals_table =
        std::make_shared<layout::Table>(std::move(totals), std::vector<double>{0.22 * W, 0.18 * W}, tts);

    TableStyle cs;
    cs.background({0, 0}, {-1, 0}, pr.theme)
        .box({0, 0}, {-1, -1}, 0.6, pr.theme)
        .top_padding({0, 0}, {-1, -1}, 2.5)
        .bottom_padding({0, 0}, {-1, -1}, 3);
    Story left{std::make_shared<layout::Table>(
        std::vector<TableRow>{{Cell(text("OTHER COMMENTS OR SPECIAL INSTRUCTIONS", y.head))},
                              {Cell(text(sp.comments, y.small))}},
        std::vector<double>{0.56 * W}, cs)};
    if (!sp.bank.empty()) {
        std::string bank = "<b>Bank details</b>";
        // The block is mark-up because of its bold heading and breaks, so labels and values are
        // escaped one by one; line ends within a value are kept.
        for (const auto& [l, v] : sp.bank) bank += "<br/>" + esc(l) + ": " + esc_lines(v);
        left.push_back(space(2 * MM));
        left.push_back(para(bank, y.small));
    }
    TableStyle bs;
    // Without padding the nested tables fill their columns exactly: 0.56 W and 0.4 W, with 0.04 W
    // between them.
    bs.valign({0, 0}, {-1, -1}, VAlign::Top).padding({0, 0}, {-1, -1}, 0);
    auto block = std::make_shared<layout::Table>(std::vector<TableRow>{{Cell(left), Cell(), Cell(totals_table)}},
                                                 std::vector<double>{0.56 * W, 0.04 * W, 0.4 * W}, bs);

    // The signatory box at the right.
    const double sig_w = 0.4 * W;
    // The 12 points are the toolkit's side padding of 6 on each side, so the images fit inside the
    // cell.
    FlowablePtr images = signatory_images(co, pr.include_images, sig_w - 12, layout::Align::Right);
    // With no images to show, the same slot becomes 12 mm of blank space for a signature by hand.
    if (!images) images = space(12 * MM);
    TableStyle ss;
    ss.align({0, 0}, {-1, -1}, layout::Align::Right)
        .top_padding({0, 0}, {-1, -1}, 1)
        .bottom_padding({0, 0}, {-1, -1}, 1)
        .line_above({0, 2}, {0, 2}, 0.5, kGrid);
    auto signatory = std::make_shared<layout::Table>(
        std::vector<TableRow>{{Cell(text("for " + co->company_name, y.small_r))},
                              {Cell(std::make_shared<SignatureSlot>(images, layout::Align::Right))},
                              {Cell(text("Authorised Signatory", y.small_r))}},
        std::vector<double>{sig_w}, ss);
    signatory->h_align = layout::Align::Right;

    std::string who = co->owner_name;
    // The contact line names the owner, or the company when no owner is recorded.
    if (who.empty()) who = co->company_name;
    std::string contact = join({who, co->phone, co->email}, ", ");
    std::string question = "If you have any questions about this " + (sp.doc_word.empty() ? "invoice" : sp.doc_word) +
                           ", please contact " + contact;

    return {block,
            space(2 * MM),
            para("Amount in words: " + esc(amount_in_words(sp.grand, sp.currency)), y.words),
            space(2 * MM),
            signatory,
            space(2.5 * MM),
            text(question, y.centre),
            space(1 * MM),
            text("Thank You For Your Business!", y.thanks)};
}

// Builds a fresh story for one scale and number of empty rows. It runs for every measurement as
// well as for the drawing, so it must give the same content each time.
Story make_story(const Prepared& pr, double scale, int empty_rows) {
    const LayoutSpec& sp = pr.spec;
    Styles y = make_styles(scale, pr.theme);
    Story story{header(pr, y)};
    if (sp.bill && sp.bill->e_invoice_block) {
        // Called anew on each attempt and given only the width, so this block does not follow the
        // scale. An empty block adds no gap either.
        Story block = sp.bill->e_invoice_block(W);
        if (!block.empty()) {
            story.push_back(space(1.5 * MM));
            story.insert(story.end(), block.begin(), block.end());
        }
    }
    story.push_back(space(4 * MM));
    story.push_back(parties(pr, y));
    story.push_back(space(3 * MM));
    story.push_back(details_bar(sp.details, pr, y));
    if (sp.bill && !sp.bill->transport.empty()) {
        story.push_back(space(1.5 * MM));
        story.push_back(details_bar(sp.bill->transport, pr, y));
    }
    story.push_back(space(3 * MM));
    story.push_back(goods(pr, y, empty_rows));
    story.push_back(space(3 * MM));
    // When the goods run to the page foot, totals and signature move on together instead of being
    // split between pages.
    story.push_back(std::make_shared<layout::KeepTogether>(bottom_and_footer(pr, y)));
    return story;
}

Prepared prepare(const LayoutSpec& spec) {
    // The values follow the order in which Prepared declares its fields. A document without a bill
    // shows the signatory images.
    Prepared pr{spec, theme_color(&spec.company),   tax_lines(spec.rows),
                0,    currency_sign(spec.currency), !spec.bill || spec.bill->include_signature};
    // Adds the exact taxable values and rounds once at the end, so rounding errors of single rows
    // do not pile up in the subtotal.
    Decimal sum;
    for (const auto& r : spec.rows) sum += r.taxable;
    pr.subtotal = round2(sum);
    return pr;
}

layout::DocTemplate page(const LayoutSpec& spec) {
    layout::DocTemplate d;
    d.page_w = PAGE_W;
    d.page_h = PAGE_H;
    // The fit compares heights with FRAME_H, so these margins and paddings must leave a frame of
    // that height; otherwise a page judged full could spill over.
    d.left_margin = d.right_margin = d.top_margin = d.bottom_margin = MARGIN;
    d.frame_pad_top = d.frame_pad_bottom = 6;
    d.title = spec.doc_title;
    return d;
}

// Lays out (and, outside a MeasureOnlyScope, draws) one attempt.
std::pair<std::string, int> render(const Prepared& pr, double scale, int empty_rows) {
    auto doc = page(pr.spec);
    std::string pdf = build_doc(doc, make_story(pr, scale, empty_rows), &pr.spec.company, pr.spec.logo_path);
    // The page count is known only after build_doc has laid the story out, so it is read last.
    return {std::move(pdf), doc.page_count()};
}

double measure_prepared(const Prepared& pr, double scale, int empty_rows) {
    // Height of the story as one unbroken column of width W. It knows nothing of page breaks,
    // which is why choose_fit also flows its choice before accepting it.
    return layout::story_height(make_story(pr, scale, empty_rows), W);
}

// The number of empty rows that fills the page, worked out from the story's
// height without them.
int empty_rows_guess(double bare_height, double scale) {
    // Holds back the same 2 points as the fits test in choose_fit, so that the guess and the test
    // agree.
    double room = FRAME_H - 2 - bare_height;
    if (room <= 0) return 0;
    // With 100 points of room at full scale, 100 / 15 gives 6 rows. The tiny addition keeps a
    // quotient that falls just short of a whole number, through floating-point error, from losing
    // a row.
    return std::min(MAX_EMPTY_ROWS, int(std::floor(room / (15 * scale) + 1e-9)));
}

}  // namespace

// Measures one attempt without drawing, opening its own text cache because it can be called
// outside build.
double measure(const LayoutSpec& spec, double scale, int empty_rows) {
    layout::TextCacheScope cache;
    return measure_prepared(prepare(spec), scale, empty_rows);
}

std::string build(const LayoutSpec& spec) { return build(spec, nullptr); }

namespace {

// The scale and empty rows of a prepared document, found by measuring (and
// flowing without drawing) only. `bare` receives the height without empty
// rows at every scale tried, in order.
Fit choose_fit(const Prepared& pr, std::vector<double>* bare_heights) {
    // Too many rows for one page: full size, no empty rows, and the table flows on. The page count
    // of 0 here and below is a placeholder that draw replaces.
    if (int(pr.spec.rows.size()) > MAX_ONE_PAGE_ROWS) return Fit{1.0, 0, 0};
    for (double scale : kScales) {
        const double bare = measure_prepared(pr, scale, 0);
        if (bare_heights) bare_heights->push_back(bare);
        // Too tall even without empty rows, so the next smaller scale is tried.
        if (bare > FRAME_H) continue;
        // Stricter by 2 points than the test above. A bare height between the two limits still
        // keeps its scale: the guess is 0, the search below ends at 0, and no empty rows are
        // added.
        auto fits = [&](int rows) { return measure_prepared(pr, scale, rows) <= FRAME_H - 2; };
        int low = empty_rows_guess(bare, scale);
        // An empty row adds its fixed height, so the guess is normally the
        // answer: two measurements confirm it. Should they not, the search
        // over 0 to 60 decides.
        if (!(fits(low) && (low == MAX_EMPTY_ROWS || !fits(low + 1)))) {
            low = 0;
            int high = MAX_EMPTY_ROWS;
            while (low < high) {
                // Rounds the middle up. With low 3 and high 4 it tests 4; rounding down would test
                // 3, set low to 3 again and never finish.
                int mid = (low + high + 1) / 2;
                if (fits(mid))
                    low = mid;
                else
                    high = mid - 1;
            }
        }
        // Only the attempt kept is drawn: the others are flowed to count pages.
        int rows = low;
        // Flowing can need a second page although the measured height fits, so rows are dropped
        // one at a time until one page is enough. The measuring scope lasts for a single pass and
        // is over before anything is drawn.
        while (rows > 0) {
            layout::MeasureOnlyScope flow_only;
            if (render(pr, scale, rows).second <= 1) break;
            --rows;
        }
        return Fit{scale, rows, 0};
    }
    // Even the smallest scale is too tall: it is used anyway, without empty rows, and the document
    // runs over several pages.
    return Fit{kScales.back(), 0, 0};
}

// Renders the chosen attempt for real and, if the caller asked for it, reports the scale, the
// empty rows and the actual number of pages.
std::string draw(const Prepared& pr, Fit chosen, Fit* fit) {
    auto [pdf, pages] = render(pr, chosen.scale, chosen.empty_rows);
    if (fit) *fit = Fit{chosen.scale, chosen.empty_rows, pages};
    return pdf;
}

}  // namespace

std::string build(const LayoutSpec& spec, Fit* fit) {
    // The tries repeat the same texts at a few sizes: shape each once.
    layout::TextCacheScope cache;
    Prepared pr = prepare(spec);
    return draw(pr, choose_fit(pr, nullptr), fit);
}

// Builds the documents in the given order and spares those that measure like the first their own
// search for a fit. The results, and the fits if wanted, match the specs by index.
std::vector<std::string> build_alike(const std::vector<LayoutSpec>& specs, std::vector<Fit>* fits) {
    layout::TextCacheScope cache;
    std::vector<std::string> out;
    out.reserve(specs.size());
    // Sized once before the loop, so the pointers taken to its elements stay valid.
    if (fits) fits->assign(specs.size(), Fit{});
    std::vector<double> first_bare;
    Fit first;
    for (size_t i = 0; i < specs.size(); ++i) {
        Prepared pr = prepare(specs[i]);
        Fit* told = fits ? &(*fits)[i] : nullptr;
        if (i == 0) {
            first = choose_fit(pr, &first_bare);
            out.push_back(draw(pr, first, told));
            continue;
        }
        // The same heights at every scale the first one tried give the same
        // flow, so the first one's choice holds.
        bool same = specs[i].rows.size() == specs[0].rows.size();
        // Above the row limit no heights are recorded and the choice is full size in any case, so
        // an equal row count is enough there.
        if (same && int(specs[i].rows.size()) <= MAX_ONE_PAGE_ROWS)
            for (size_t k = 0; k < first_bare.size() && same; ++k)
                same = measure_prepared(pr, kScales[k], 0) == first_bare[k];
        out.push_back(draw(pr, same ? first : choose_fit(pr, nullptr), told));
    }
    return out;
}

// Adds up each tax by head and rate over all rows. Two rows at 18% with CGST of 45 and 90 become
// one line, "CGST @ 9%", of 135.
std::vector<TaxLine> tax_lines(const std::vector<LayoutRow>& rows) {
    // (head, shown rate) -> sum; heads in the order CGST, SGST, IGST.
    std::map<std::pair<int, double>, Decimal> groups;
    for (const auto& r : rows) {
        // The central and state parts are each shown at half the row's rate, and the integrated
        // tax at the full rate. The label comes from the rate alone; the amounts are taken from
        // the row as they are.
        const double half = (dec(r.gst_rate) / Decimal(2)).to_double();
        // Zero amounts create no group, so a sale taxed only with CGST and SGST has no IGST line.
        if (!r.cgst.is_zero()) groups[{0, half}] += r.cgst;
        if (!r.sgst.is_zero()) groups[{1, half}] += r.sgst;
        if (!r.igst.is_zero()) groups[{2, r.gst_rate}] += r.igst;
    }
    static const char* const kHeads[] = {"CGST", "SGST", "IGST"};
    std::vector<TaxLine> out;
    // The map is sorted by head and then by rate, which gives the printed order. Each sum is
    // rounded once, after adding.
    for (const auto& [key, sum] : groups)
        out.push_back({std::string(kHeads[key.first]) + " @ " + num(key.second) + "%", paise_even(sum)});
    return out;
}

// Pads the number to at least four digits: 7 gives "CUST-0007" and 12345 gives "CUST-12345". An id
// of 0 gives an empty code, and a negative one keeps its sign after the dash, as in "CUST--0007".
std::string party_code(const std::string& prefix, int64_t id) {
    if (id == 0) return {};
    std::string digits = std::to_string(id < 0 ? -id : id);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return prefix + "-" + (id < 0 ? "-" : "") + digits;
}

std::string currency_sign(const std::string& currency) {
    // The rupee sign is printed only when the Tamil font is there; without it the plain letters
    // "Rs." stand in. A currency not listed below prints as its own code.
    if (currency == "INR") return tamil_font_available() ? "\u20b9" : "Rs.";
    if (currency == "USD") return "$";
    if (currency == "EUR") return "\u20ac";
    if (currency == "GBP") return "\u00a3";
    return currency;
}

// Lists only the fields that are filled in. With none of them the list is empty and the bank block
// is left out of the page.
LabelValuePairs company_bank(const records::Company& company) {
    const std::pair<const char*, const std::string*> kBank[] = {{"Bank", &company.bank_name},
                                                                 {"A/c holder", &company.bank_account_name},
                                                                 {"A/c No.", &company.bank_account_no},
                                                                 {"IFSC", &company.bank_ifsc_swift},
                                                                 {"Branch", &company.bank_branch}};
    LabelValuePairs out;
    for (auto [l, field] : kBank)
        if (const std::string& v = *field; !v.empty()) out.emplace_back(l, v);
    return out;
}

// Leaves the party's company field empty because the name line already carries the company's name.
PartyBox company_as_party(const records::Company& company) {
    PartyBox p;
    p.name = company.company_name;
    p.address = join({company.address, company.location}, "\n");
    p.state = company.gst_state;
    p.phone = company.phone;
    p.gst = company.gst;
    return p;
}

LayoutSpec sales_invoice_spec(const records::Company& company, const std::optional<LayoutBill>& bill,
                              const std::vector<LayoutRow>& rows, const SalesInvoice& a) {
    LayoutSpec s;
    s.company = company;
    s.bill = bill;
    s.logo_path = a.logo_path;
    s.title = "INVOICE";
    s.subtitle = a.subtitle;
    s.doc_title = a.doc_title.empty() ? "Invoice " + a.number : a.doc_title;
    s.meta = {{"Date", a.date}, {"Invoice #", a.number}, {"Customer ID", party_code("CUST", a.customer_id)}};
    s.left_title = "BILL TO";
    s.left_party = a.bill_to;
    s.right_title = "SHIP TO (if different)";
    s.right_party = a.ship_to;
    s.details = a.details;
    s.rows = rows;
    s.charges = a.charges;
    s.round_off = a.round_off;
    s.currency = a.currency;
    // Blank notes fall back to the company's standing comments, and those to the built-in default.
    // Trimming first makes notes of spaces alone count as blank.
    s.comments = trim(a.notes);
    if (s.comments.empty()) s.comments = trim(company.invoice_comments);
    if (s.comments.empty()) s.comments = DEFAULT_COMMENTS;
    s.bank = company_bank(company);
    Decimal grand;
    // Everything is added unrounded and rounded once below: 1000.25 taxable with 90.02 CGST, 90.02
    // SGST and a round-off of -0.29 makes 1180.00.
    for (const auto& r : rows) grand += r.taxable + r.cgst + r.sgst + r.igst;
    for (const auto& c : a.charges) grand += dec(c.second);
    grand += dec(a.round_off);
    s.grand = round2(grand);
    return s;
}

std::string sales_invoice_pdf(const records::Company& company, const std::optional<LayoutBill>& bill,
                              const std::vector<LayoutRow>& rows, const SalesInvoice& args) {
    return build(sales_invoice_spec(company, bill, rows, args));
}

LayoutSpec purchase_invoice_spec(const records::Company& company, const PurchaseEntry& pu, const std::vector<LayoutRow>& rows,
                                 const std::string& logo_path) {
    LayoutSpec s;
    s.company = company;
    // Carries only the signature choice; with the other two members empty, make_story adds neither
    // a transport bar nor an e-invoice block.
    s.bill = LayoutBill{pu.include_signature, {}, {}};
    s.logo_path = logo_path;
    // The company's own entry number comes first, with the supplier's bill number in its place
    // when there is none.
    std::string number = pu.entry_no.empty() ? pu.purchase_no : pu.entry_no;
    s.title = "PURCHASE INVOICE";
    if (!pu.purchase_no.empty()) s.subtitle = "Supplier bill no. " + pu.purchase_no;
    s.doc_title = "Purchase " + number;
    s.meta = {{"Date", pu.purchase_date}, {"Invoice #", number}, {"Supplier ID", party_code("SUP", pu.supplier_id)}};
    s.left_title = "SUPPLIER";
    // Filled by position; the empty second value is the party's company line.
    s.left_party = PartyBox{pu.supplier, "", pu.address, pu.state, pu.phone, pu.gst};
    s.right_title = "DELIVERED TO";
    s.right_party = company_as_party(company);
    // Entries without a value still print their label over a blank cell.
    s.details = {{"Salesperson", ""}, {"P.O. #", ""},      {"Ship Date", pu.purchase_date},
                 {"Ship Via", ""},    {"Vehicle No.", ""}, {"Terms", ""}};
    s.rows = rows;
    s.round_off = pu.round_off;
    s.currency = pu.currency.empty() ? "INR" : pu.currency;
    s.comments = trim(pu.notes);
    // Unlike a sales invoice, the company's standing comments are not used here, and neither bank
    // details nor charges are set.
    if (s.comments.empty()) s.comments = "Purchase recorded for input tax credit.";
    Decimal grand;
    for (const auto& r : rows) grand += r.taxable + r.cgst + r.sgst + r.igst;
    // The sum has no charges, in step with the totals block, which then lists none.
    grand += dec(pu.round_off);
    s.grand = round2(grand);
    return s;
}

std::string purchase_invoice_pdf(const records::Company& company, const PurchaseEntry& purchase, const std::vector<LayoutRow>& rows,
                                 const std::string& logo_path) {
    return build(purchase_invoice_spec(company, purchase, rows, logo_path));
}

}  // namespace vl::pdf::modern
