/*
 * Builds the delivery challan by rendering it repeatedly and keeping the layout with the most
 * blank item rows that adds no page. build_challan_pdf picks the copies, gathers figures and state
 * texts once in a Prepared, then lets render try filler counts by bisection before a last
 * rendering supplies the bytes. render calls copy_page for each copy, and copy_page assembles the
 * page from top to bottom with item_table in its middle. Prepared and the shared styles stay
 * constant between renderings, while the page content is made anew each time. The counts of the
 * last completed build stay in thread-local variables.
 */
#include "pdf/layouts/challan/challan_pdf.h"

#include <cairo.h>

#include <cmath>

#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "pdf/kit.h"
#include "pdf/layout/text.h"
#include "pdf/signature_slot.h"

namespace vl::pdf {

const char* const CHALLAN_DEFAULT_TERMS =
    "1. This is a delivery challan. It is not a tax invoice.\n"
    "2. The goods are sent for the reason stated above and remain the property of the consignor until billed.\n"
    "3. Please check the goods on receipt and report any shortage or damage within 24 hours.\n"
    "4. Subject to the jurisdiction of the courts of the consignor's city.";

namespace {

// Both counters are written after the last rendering has succeeded, so a build that throws leaves
// the values of the one before. Each thread has its own pair, and both read 0 until its first
// build.
thread_local int g_last_pages = 0;
thread_local int g_last_fillers = 0;

const Color kRed = Color::hex("#C62828");
const Color kHeadShade = Color::hex("#EEEEEE");
const Color kTotalShade = Color::hex("#F5F5F5");
constexpr double W = CONTENT_W;  // 190 mm between the margins
// COLS adds up to 178, so multiplying each share by MM and SCALE makes the 13 columns fill W. At
// 190 mm the factor is about 1.067, and the 36 of the description column becomes about 38.4 mm. If
// a share changes, 178 must follow the new sum.
constexpr double SCALE = W / (178 * MM);
constexpr double COLS[13] = {7, 36, 14, 10, 12, 16, 8, 13, 8, 13, 8, 13, 20};
// Upper end of the filler search: a challan with few lines still gets at most this many blank
// rows.
constexpr int kMaxFillers = 40;

// Starts from the kit's body style, so whatever is not set here is inherited from it. A leading of
// 0 means 1.25 times the size: size 8 gives 10 and size 8.5 gives 10.625. Space before and after
// is zeroed so that the distance between blocks comes from gap() and table padding.
ParagraphStyle style(double size, double leading, bool bold, layout::Align align = layout::Align::Left,
                     const std::string& family = "") {
    ParagraphStyle s = bold ? normal_styles().body_b : normal_styles().body;
    if (!family.empty()) s.font_family = family;
    s.font_size = size;
    s.leading = leading > 0 ? leading : size * 1.25;
    s.bold = bold;
    s.alignment = align;
    s.space_before = s.space_after = 0;
    return s;
}

struct Styles {
    ParagraphStyle company = style(20, 23, true, layout::Align::Center, "Times, Nimbus Roman, serif");
    ParagraphStyle address = style(8.5, 0, false, layout::Align::Center);
    ParagraphStyle gstin = style(9, 0, true, layout::Align::Center);
    ParagraphStyle title = style(14, 0, true, layout::Align::Center);
    ParagraphStyle label = style(8, 0, true);
    ParagraphStyle text = style(8, 0, false);
    ParagraphStyle bold = style(8, 0, true);
    ParagraphStyle head = style(7, 8.5, true, layout::Align::Center);
    ParagraphStyle cell_l = style(7.2, 8.6, false);
    ParagraphStyle cell_r = style(7.2, 8.6, false, layout::Align::Right);
    ParagraphStyle cell_c = style(7.2, 8.6, false, layout::Align::Center);
    ParagraphStyle total = style(7.4, 0, true, layout::Align::Right);
    ParagraphStyle small = style(7.5, 9.3, false);
    ParagraphStyle words = style(8, 0, true);
    ParagraphStyle signatory = style(8.5, 0, true, layout::Align::Right);
    ParagraphStyle eoe = style(7.5, 0, false, layout::Align::Right);
};

// The set is built on the first call rather than at program start, and C++ guarantees that this
// happens once even when threads race. It is const afterwards, so every rendering can share it.
const Styles& styles() {
    static const Styles s;
    return s;
}

FlowablePtr gap(double h) { return std::make_shared<layout::Spacer>(0, h); }

// One copy tick box: the red square, the tick when ticked, the label.
FlowablePtr tick_box(std::string_view label, bool ticked) {
    const double w = 46 * MM, h = 4.6 * MM;
    std::string text(label);
    // The drawing runs later than this call, so the lambda owns a string copy of the label and
    // takes the flag and height by value. A reference to a local here would dangle by then.
    return std::make_shared<layout::Drawing>(w, h, [text, ticked, h](layout::Canvas& c, double x, double y, double,
                                                                     double) {
        cairo_t* cr = c.cr;
        if (!cr) return;
        // Turns millimetres measured up from the bottom left corner of the box into canvas
        // coordinates, where y grows downwards. The square's top edge is therefore asked for at
        // 0.6 + 3.6 = 4.2 mm, and the rectangle then extends 3.6 mm down to 0.6 mm above the
        // bottom.
        auto at = [&](double px_mm, double py_mm) { return std::pair{x + px_mm * MM, y + h - py_mm * MM}; };
        cairo_save(cr);
        cairo_set_source_rgb(cr, kRed.r, kRed.g, kRed.b);
        cairo_set_line_width(cr, 0.9);
        auto [sx, sy] = at(0, 0.6 + 3.6);
        cairo_rectangle(cr, sx, sy, 3.6 * MM, 3.6 * MM);
        cairo_stroke(cr);
        if (ticked) {
            cairo_set_line_width(cr, 1.4);
            auto [ax, ay] = at(0.7, 2.3);
            auto [bx, by] = at(1.6, 1.1);
            auto [ex, ey] = at(3.2, 3.9);
            // The stroke of the square has already cleared cairo's path, so the tick starts a
            // fresh one: a short leg down to the right, then a long leg up past the middle of the
            // square.
            cairo_move_to(cr, ax, ay);
            cairo_line_to(cr, bx, by);
            cairo_line_to(cr, ex, ey);
            cairo_stroke(cr);
        }
        cairo_restore(cr);
        auto [tx, ty] = at(4.8, 1.3);
        layout::draw_text_line(cr, text, pdf_font_bold().family, 7.2, true, kRed, tx, ty);
    });
}

// What every copy and every probe shares, computed once. It refers to the company and the challan
// instead of copying them, so both must outlive it.
struct Prepared {
    const records::Company& company;
    const records::Challan& challan;
    records::ChallanFigures figures;
    std::string inr;
    std::string state, state_code_text;
};

Prepared prepare(const records::Company& company, const records::Challan& challan) {
    const std::string seller = text::casefold(text::trim(company.gst_state));
    const std::string buyer = text::casefold(text::trim(challan.consignee.state));
    // CGST and SGST need two known, equal states. Trimming and case folding make " Kerala" match
    // "KERALA", while a blank state on either side gives false, so two blanks do not count as a
    // match.
    const bool intra = !seller.empty() && !buyer.empty() && seller == buyer;
    Prepared pr{company, challan, records::challan_figures(challan, intra), {}, {}, {}};
    // One choice for the whole document: the column headings and the total amount both take their
    // currency text from here, so they cannot differ.
    pr.inr = tamil_font_available() ? "\u20B9" : "Rs.";
    pr.state = std::string(text::trim(challan.consignee.state));
    pr.state_code_text = pr.state.empty() ? std::string() : state_code(pr.state);
    return pr;
}

std::vector<double> widths(std::initializer_list<double> shares) {
    std::vector<double> out;
    for (double s : shares) out.push_back(s * W);
    return out;
}

// Label, colon and value rows of the details table.
FlowablePtr detail_rows(const std::vector<std::pair<std::string, std::string>>& rows, double width) {
    const Styles& st = styles();
    std::vector<layout::TableRow> out;
    for (const auto& [label, value] : rows) out.push_back({p(label, st.bold), p(":", st.bold), p(value, st.text)});
    layout::TableStyle ts;
    ts.valign({0, 0}, {-1, -1}, layout::VAlign::Top)
        .padding({0, 0}, {-1, -1}, 0, 2, 1.2, 1.2);
    // The value column gets what the 33 mm label and 3 mm colon columns leave of the width, less
    // 12 more, because this table sits inside a padded cell of the details table.
    return std::make_shared<layout::Table>(std::move(out),
                                           std::vector<double>{33 * MM, 3 * MM, width - 36 * MM - 12}, ts);
}

// Makes two heading rows, one row per challan line, the blank filler rows and a total row, in that
// order. The style below addresses rows by position, so the order and the 13 cells per row must
// hold. A challan without lines still gets its headings and total.
FlowablePtr item_table(const Prepared& pr, int fillers) {
    const Styles& st = styles();
    std::vector<double> w;
    for (double c : COLS) w.push_back(c * MM * SCALE);
    auto h = [&](const std::string& t) { return p(t, st.head); };
    std::vector<layout::TableRow> rows;
    rows.push_back({h("SN"), h("Description of Product"), h("HSN Code"), h("UoM"), h("Qty"), h("Rate " + pr.inr),
                    h("CGST"), "", h("SGST"), "", h("IGST"), "", h("Total " + pr.inr)});
    // Second heading row. The empty strings here and in the row above stand where a neighbouring
    // cell spans over them; the spans are set with the table style.
    rows.push_back({"", "", "", "", "", "", h("Rate"), h("Amt"), h("Rate"), h("Amt"), h("Rate"), h("Amt"), ""});
    int sn = 0;
    const records::ChallanFigures& fig = pr.figures;
    for (size_t i = 0; i < pr.challan.lines.size(); ++i) {
        const records::ChallanLine& l = pr.challan.lines[i];
        // Figures are matched to lines by index, so challan_figures must return them in the order
        // of the challan's lines.
        const records::ChallanLineFigures& f = fig.lines[i];
        layout::TableRow r{p(std::to_string(++sn), st.cell_c), p(l.description, st.cell_l), p(l.hsn_code, st.cell_c),
                           p(l.unit, st.cell_c), p(num(l.quantity), st.cell_r), p(money(f.rate), st.cell_r)};
        std::string cr, ca, sr, sa, ir, ia;
        // Either the CGST and SGST pair or the IGST pair is filled, and the other stays blank. A
        // rate of 18 prints as 9 and 9 with the split, or as 18 under IGST. A zero rate leaves all
        // six cells empty.
        if (l.gst_rate != 0) {
            if (fig.cgst_sgst) {
                cr = sr = num(l.gst_rate / 2);
                ca = money(f.cgst);
                sa = money(f.sgst);
            } else {
                ir = num(l.gst_rate);
                ia = money(f.igst);
            }
        }
        for (const auto& t : {cr, ca, sr, sa, ir, ia}) r.push_back(p(t, st.cell_r));
        r.push_back(p(money(f.total), st.cell_r));
        rows.push_back(std::move(r));
    }
    // heights must keep one entry per row, so each later push to rows has its own push here. With
    // 3 lines and 4 fillers that is 5 + 4 + 1 = 10 entries. Fillers get 6.2 mm because they have
    // no text to give them height; 0 leaves a row to its content.
    std::vector<double> heights(rows.size(), 0);
    for (int i = 0; i < fillers; ++i) {
        rows.push_back(layout::TableRow(13, layout::Cell()));
        heights.push_back(6.2 * MM);
    }
    layout::TableRow total(13, layout::Cell());
    total[1] = p("Total", st.total);
    total[4] = p(num(fig.quantity), st.total);
    total[7] = p(money(fig.cgst), st.total);
    total[9] = p(money(fig.sgst), st.total);
    total[11] = p(money(fig.igst), st.total);
    total[12] = p(money(fig.grand_total), st.total);
    rows.push_back(std::move(total));
    heights.push_back(0);
    // Taken after the total row is added, so that the shading below lands on it whatever the
    // number of lines and fillers.
    const int last = int(rows.size()) - 1;

    layout::TableStyle ts;
    ts.grid({0, 0}, {-1, -1}, 0.5)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
        .padding({0, 0}, {-1, -1}, 2)
        .background({0, 0}, {-1, 1}, kHeadShade)
        .background({0, last}, {-1, last}, kTotalShade);
    // Columns without a sub-heading join their two heading rows, and each tax name covers its Rate
    // and Amt columns. The column numbers follow the order of COLS.
    for (int c : {0, 1, 2, 3, 4, 5, 12}) ts.span({c, 0}, {c, 1});
    for (int c : {6, 8, 10}) ts.span({c, 0}, {c + 1, 0});
    return std::make_shared<layout::Table>(std::move(rows), std::move(w), ts, 2, std::move(heights));
}

// Returns new flowables on each call, in page order. Copies differ in the ticked box alone, so
// they take the same height and one filler count suits them all.
Story copy_page(const Prepared& pr, const ChallanCopy& copy, int fillers) {
    const Styles& st = styles();
    const records::Company& co = pr.company;
    const records::Challan& ch = pr.challan;
    Story s;
    s.push_back(p(upper(trim(co.company_name)), st.company));
    std::string address = join({trim(co.address), trim(co.location)}, ", ");
    if (!address.empty()) s.push_back(p(address, st.address));
    std::vector<std::string> contact;
    if (!co.phone.empty()) contact.push_back("Phone: " + co.phone);
    if (!co.email.empty()) contact.push_back("E-mail: " + co.email);
    std::string contact_line = join(contact, "  |  ");
    if (!contact_line.empty()) s.push_back(p(contact_line, st.address));
    if (!trim(co.gst).empty()) s.push_back(p("GSTIN: " + trim(co.gst), st.gstin));
    s.push_back(gap(2 * MM));

    // The heading row.
    Story boxes;
    // All three boxes are drawn on every copy, and comparing keys ticks the one that belongs to
    // this page.
    for (const auto& c : CHALLAN_COPIES) boxes.push_back(tick_box(c.label, c.key == copy.key));
    layout::TableStyle hs;
    hs.valign({0, 0}, {-1, -1}, layout::VAlign::Middle)
        .line_above({0, 0}, {-1, 0}, 1)
        .line_below({0, 0}, {-1, 0}, 1)
        .top_padding({0, 0}, {-1, -1}, 3)
        .bottom_padding({0, 0}, {-1, -1}, 3)
        .left_padding({2, 0}, {2, 0}, 14);
    s.push_back(std::make_shared<layout::Table>(
        std::vector<layout::TableRow>{{layout::Cell(), p("DELIVERY CHALLAN", st.title), layout::Cell(boxes)}},
        widths({0.22, 0.4, 0.38}), hs));

    // Consignee and challan details.
    std::string addr = ch.consignee.address;
    // A PIN the address already holds (a customer's address ends with it) is
    // not written twice.
    if (!ch.consignee.pin.empty() && addr.find(ch.consignee.pin) == std::string::npos) {
        // The dash is added without looking at the address, then spaces and dashes are cut from
        // both ends. An empty address with PIN 123456 gives " - 123456" and ends as "123456". If
        // nothing but spaces and dashes is present, the result is empty.
        addr += " - " + ch.consignee.pin;
        size_t a = addr.find_first_not_of(" -"), b = addr.find_last_not_of(" -");
        addr = a == std::string::npos ? std::string() : addr.substr(a, b - a + 1);
    }
    Story left{p("CONSIGNEE (DETAILS OF RECEIVER)", st.label), gap(1 * MM),
               detail_rows({{"Name", ch.consignee.name},
                            {"Address", addr},
                            {"GST / UIN No.", ch.consignee.gstin},
                            {"State", pr.state},
                            {"State Code", pr.state_code_text}},
                           0.5 * W)};
    Story right{detail_rows({{"Challan No.", ch.challan_no},
                             {"Challan Date", ch.challan_date},
                             {"Place of Supply", pr.state},
                             {"State", pr.state},
                             {"State Code", pr.state_code_text},
                             {"Transportation Mode", ch.transport_mode},
                             {"Vehicle No.", ch.vehicle_no}},
                            0.5 * W)};
    layout::TableStyle ds;
    ds.box({0, 0}, {-1, -1}, 0.8)
        .line_after({0, 0}, {0, 0}, 0.8)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
        .padding({0, 0}, {-1, -1}, 6, 2, 4, 4);
    s.push_back(std::make_shared<layout::Table>(
        std::vector<layout::TableRow>{{layout::Cell(left), layout::Cell(right)}}, widths({0.5, 0.5}), ds));

    s.push_back(gap(3 * MM));
    s.push_back(item_table(pr, fillers));
    s.push_back(gap(2 * MM));

    // Words, terms and the total.
    std::string terms = trim(co.challan_terms);
    if (terms.empty()) terms = CHALLAN_DEFAULT_TERMS;
    Story words{p("Amount in words: " + amount_in_words(pr.figures.grand_total, "INR"), st.words), gap(2 * MM),
                p("Terms & Conditions", st.bold), p(terms, st.small)};
    layout::TableStyle tot;
    tot.box({0, 0}, {-1, -1}, 0.8).top_padding({0, 0}, {-1, -1}, 2).bottom_padding({0, 0}, {-1, -1}, 2.4);
    // The box is 0.2 + 0.18 = 0.38 of the width and goes into a column of 0.42, so it fits and
    // right alignment has room to act.
    auto total_box = std::make_shared<layout::Table>(
        std::vector<layout::TableRow>{{p("Total Amount", st.bold), p(pr.inr + " " + money(pr.figures.grand_total), st.total)}},
        widths({0.2, 0.18}), tot);
    total_box->h_align = layout::Align::Right;
    layout::TableStyle bs;
    bs.valign({0, 0}, {-1, -1}, layout::VAlign::Top)
        .left_padding({0, 0}, {-1, -1}, 0)
        .right_padding({0, 0}, {-1, -1}, 0)
        .align({1, 0}, {1, 0}, layout::Align::Right);
    s.push_back(std::make_shared<layout::Table>(
        std::vector<layout::TableRow>{{layout::Cell(words), layout::Cell(FlowablePtr(total_box))}},
        widths({0.58, 0.42}), bs));

    // Certificate and signatory.
    s.push_back(gap(3 * MM));
    FlowablePtr images = signatory_images(&co, true, 40 * MM, layout::Align::Right);
    // Without pictures a 15 mm gap takes the slot's place, which leaves room to sign by hand and
    // keeps the three rows that the style below counts on: the rule is drawn above row 2, the
    // signatory's title.
    FlowablePtr slot = images ? FlowablePtr(std::make_shared<SignatureSlot>(images, layout::Align::Right)) : gap(15 * MM);
    layout::TableStyle ss;
    ss.align({0, 0}, {-1, -1}, layout::Align::Right)
        .top_padding({0, 0}, {-1, -1}, 1)
        .bottom_padding({0, 0}, {-1, -1}, 1)
        .line_above({0, 2}, {0, 2}, 0.5);
    auto sign_box = std::make_shared<layout::Table>(
        std::vector<layout::TableRow>{{p("For " + trim(co.company_name), st.signatory)},
                                      {layout::Cell(slot)},
                                      {p("Authorised Signatory", st.signatory)}},
        widths({0.4}), ss);
    sign_box->h_align = layout::Align::Right;
    layout::TableStyle cs;
    cs.valign({0, 0}, {-1, -1}, layout::VAlign::Bottom)
        .left_padding({0, 0}, {-1, -1}, 0)
        .align({1, 0}, {1, 0}, layout::Align::Right);
    s.push_back(std::make_shared<layout::Table>(
        std::vector<layout::TableRow>{
            {p("Certified that the particulars given above are true and correct.", st.text),
             layout::Cell(FlowablePtr(sign_box))}},
        widths({0.58, 0.42}), cs));
    s.push_back(gap(1.5 * MM));
    s.push_back(p("E & OE", st.eoe));
    return s;
}

// Lays out the whole document for one filler count and returns its bytes with the page count. The
// template and story are created afresh because build consumes the story, which is why the search
// can call this repeatedly.
std::pair<std::string, int> render(const Prepared& pr, const std::vector<const ChallanCopy*>& copies, int fillers) {
    layout::DocTemplate doc = plain_doc();
    doc.title = "Delivery Challan " + pr.challan.challan_no;
    auto mark = watermark_callback(&pr.company);
    if (mark) {
        doc.on_first_page = mark;
        doc.on_later_pages = mark;
    }
    Story story;
    for (size_t i = 0; i < copies.size(); ++i) {
        // The break goes before each copy but the first; one after the last copy could add an
        // empty page and upset the page count.
        if (i) story.push_back(std::make_shared<layout::PageBreak>());
        for (auto& f : copy_page(pr, *copies[i], fillers)) story.push_back(std::move(f));
    }
    std::string bytes = doc.build(std::move(story));
    return {std::move(bytes), doc.page_count()};
}

}  // namespace

std::string build_challan_pdf(const records::Company& company, const records::Challan& challan,
                              const std::vector<std::string>& copies) {
    std::vector<const ChallanCopy*> chosen;
    // Looping over the fixed list outside and the request inside gives the printing order and
    // drops repeats: a request for triplicate, original, original yields original, then
    // triplicate. The pointers stay valid because CHALLAN_COPIES has static storage.
    for (const auto& c : CHALLAN_COPIES)
        for (const auto& want : copies)
            if (want == c.key) {
                chosen.push_back(&c);
                break;
            }
    if (chosen.empty()) chosen.push_back(&CHALLAN_COPIES[0]);
    const Prepared pr = prepare(company, challan);
    const int wanted_pages = int(chosen.size());

    // The most filler rows that still keep one page per copy. The probes only
    // measure; the one kept rendering draws.
    int low = 0, high = kMaxFillers;
    while (low < high) {
        // Rounding up is needed for the loop to end: with low 0 and high 1, rounding down would
        // test 0 again and again. If everything fits, the probes are 20, 30, 35, 38, 39 and 40.
        // The search relies on more fillers never giving fewer pages.
        int middle = (low + high + 1) / 2;
        int pages = 0;
        {
            // The inner block ends this scope before the next statement after it, so measuring
            // mode cannot reach the final rendering, which has to draw.
            layout::MeasureOnlyScope measure;
            pages = render(pr, chosen, middle).second;
        }
        if (pages <= wanted_pages)
            low = middle;
        else
            high = middle - 1;
    }
    // low can be 0 without having been probed, when every tried count was too high. The challan
    // then simply runs over more pages than copies, and the real page count is stored.
    auto [bytes, pages] = render(pr, chosen, low);
    g_last_pages = pages;
    g_last_fillers = low;
    return bytes;
}

int last_challan_pages() { return g_last_pages; }
int last_challan_fillers() { return g_last_fillers; }

}  // namespace vl::pdf
