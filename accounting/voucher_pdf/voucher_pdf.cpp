/*
 * Draws an accounting voucher as a PDF and returns the document's bytes. The content is gathered
 * as a story of tables, paragraphs and spacers in reading order: title band, details strip, debit
 * and credit lines, amount in words, narration and signature boxes. The layout kit then flows the
 * story onto pages, calling the footer for each one. Line amounts are signed, positive for a debit
 * and negative for a credit, and this sign decides the order, the column and the wording of a
 * line. Sums are kept in whole paise.
 */
#include "accounting/voucher_pdf/voucher_pdf.h"

#include <algorithm>
#include <cairo.h>

#include "accounting/chart/numbers.h"
#include "core/money/money.h"
#include "pdf/kit.h"
#include "pdf/layout/text.h"
#include "records/company/company_store.h"

namespace vl::accounting {

namespace {

using layout::Align;
using layout::Color;
using layout::ParagraphStyle;
using layout::TableRow;
using layout::TableStyle;
using layout::VAlign;
using pdf::MM;

const Color kBand = Color::hex("#1E4FD8");
const Color kStrip = Color::hex("#EAF1FF");
const Color kRule = Color::hex("#C5D3F5");
const Color kLabel = Color::hex("#3B5BA8");
const Color kSmall = Color::hex("#5A6482");
const Color kWhite = Color::hex("#FFFFFF");

// The footer is drawn inside the bottom margin, with its rule 10 mm and its sentence 6 mm from the
// page edge. The margin must stay larger than that, or the content would run into the rule.
constexpr double kSide = 14 * MM;
constexpr double kTop = 14 * MM;
constexpr double kBottom = 16 * MM;

// The line spacing follows the font size, so 9.5 point text gets 12.35 points. The bold choice
// sets both the font family and the flag, which have to agree.
ParagraphStyle style(double size, bool bold, Color color = layout::kBlack, Align align = Align::Left) {
    ParagraphStyle s;
    s.font_family = bold ? pdf::pdf_font_bold().family : pdf::pdf_font().family;
    s.bold = bold;
    s.font_size = size;
    s.leading = 1.3 * size;
    s.text_color = color;
    s.alignment = align;
    return s;
}

// Built anew for each voucher, so the fonts are asked for when a document is made and not while
// the program is still starting.
struct Styles {
    ParagraphStyle text = style(9.5, false);
    ParagraphStyle bold = style(9.5, true);
    ParagraphStyle label = style(7.5, true, kLabel);
    ParagraphStyle head = style(9, true, kWhite);
    ParagraphStyle head_right = style(9, true, kWhite, Align::Right);
    ParagraphStyle right = style(9.5, false, layout::kBlack, Align::Right);
    ParagraphStyle right_bold = style(9.5, true, layout::kBlack, Align::Right);
    ParagraphStyle small = style(8.5, false, kSmall);
    ParagraphStyle title = style(17, true, kWhite, Align::Right);
    ParagraphStyle name = style(15, true, kWhite);
};

pdf::FlowablePtr spacer(double h) { return std::make_shared<layout::Spacer>(0, h); }

// Turns fractions of the width into column widths; the parts should add up to 1 for the table to
// fill the frame.
std::vector<double> shares(double width, std::initializer_list<double> parts) {
    std::vector<double> out;
    for (double part : parts) out.push_back(part * width);
    return out;
}

std::string or_dash(const std::string& s) { return s.empty() ? "-" : s; }

// Allocations are found by ledger name, so two lines on the same ledger show the same references.
// Two allocations read "Agst Ref: 12; Agst Ref: 14", one without a reference shows its type alone,
// and a ledger with none gives empty text.
std::string bill_refs(const VoucherPdfAllocs& allocations, const std::string& ledger) {
    auto it = allocations.find(ledger);
    if (it == allocations.end()) return "";
    std::vector<std::string> parts;
    for (const auto& a : it->second) parts.push_back(a.bill_ref.empty() ? a.bill_type : a.bill_type + ": " + a.bill_ref);
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "; " : "") + parts[i];
    return out;
}

// The footer rule and sentence, drawn after each page's content.
layout::DocTemplate::PageCallback footer(double page_w, double page_h) {
    // The sizes are captured by value because the callback runs later, when footer has already
    // returned.
    return [page_w, page_h](layout::Canvas& c) {
        cairo_t* cr = c.cr;
        // Saving and restoring keeps the rule's colour and line width from carrying over into
        // whatever is drawn next.
        cairo_save(cr);
        cairo_set_source_rgb(cr, kBand.r, kBand.g, kBand.b);
        cairo_set_line_width(cr, 1);
        cairo_move_to(cr, kSide, page_h - 10 * MM);
        cairo_line_to(cr, page_w - kSide, page_h - 10 * MM);
        cairo_stroke(cr);
        cairo_restore(cr);
        layout::draw_text_line(cr, "This is a computer generated voucher", pdf::pdf_font().family, 7.5, false, kSmall,
                               page_w / 2, page_h - 6 * MM, Align::Center);
    };
}

}  // namespace

std::string build_voucher_pdf(const Row& company, const VoucherPdfHead& voucher,
                              const std::vector<VoucherPdfLine>& lines, const VoucherPdfAllocs& allocations,
                              std::string_view type_name) {
    const records::Company co = company::from_row(company);
    const Styles st;
    layout::DocTemplate doc;
    doc.left_margin = doc.right_margin = kSide;
    doc.top_margin = kTop;
    doc.bottom_margin = kBottom;
    doc.frame_pad_top = doc.frame_pad_bottom = 0;
    doc.title = std::string(type_name) + " voucher " + voucher.number;
    doc.author = co.company_name;
    // Copies the page size as it stands now, so a change of size has to come before this line.
    doc.on_page_end = footer(doc.page_w, doc.page_h);
    const double width = doc.page_w - 2 * kSide;

    pdf::Story story;

    // The band: company on the left, the voucher type on the right.
    {
        std::vector<TableRow> rows{{pdf::p(pdf::upper(co.company_name), st.name),
                                    pdf::p(pdf::upper(std::string(type_name)) + " VOUCHER", st.title)}};
        TableStyle ts;
        // Cells are addressed as column, then row, and -1 means the last one, so this range covers
        // the whole table.
        ts.background({0, 0}, {-1, -1}, kBand)
            .valign({0, 0}, {-1, -1}, VAlign::Middle)
            .padding({0, 0}, {-1, -1}, 10, 10, 12, 12);
        story.push_back(std::make_shared<layout::Table>(std::move(rows), shares(width, {0.5, 0.5}), ts));
        story.push_back(spacer(4 * MM));
    }

    // The details strip.
    {
        std::vector<TableRow> rows{
            {pdf::p("VOUCHER NO.", st.label), pdf::p("DATE", st.label), pdf::p("MODE", st.label),
             pdf::p("REFERENCE", st.label)},
            {pdf::p(or_dash(voucher.number), st.bold), pdf::p(voucher.vdate, st.bold), pdf::p(or_dash(voucher.mode), st.bold),
             pdf::p(or_dash(voucher.reference), st.bold)}};
        TableStyle ts;
        ts.background({0, 0}, {-1, -1}, kStrip)
            .valign({0, 0}, {-1, -1}, VAlign::Top)
            .left_padding({0, 0}, {-1, -1}, 8)
            .top_padding({0, 0}, {-1, 0}, 6)
            .bottom_padding({0, 0}, {-1, 0}, 1)
            .top_padding({0, 1}, {-1, 1}, 1)
            .bottom_padding({0, 1}, {-1, 1}, 7);
        story.push_back(std::make_shared<layout::Table>(std::move(rows), shares(width, {0.28, 0.2, 0.2, 0.32}), ts));
        story.push_back(spacer(5 * MM));
    }

    // The lines, largest debit first down to the largest credit.
    std::vector<VoucherPdfLine> ordered = lines;
    // Compared in paise, so amounts that print alike count as equal, and the stable sort keeps
    // those in the order given. Lines of 500, -300, 200 and -400 come out as 500, 200, -300, -400.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const VoucherPdfLine& a, const VoucherPdfLine& b) { return paise(a.amount.to_double()) > paise(b.amount.to_double()); });
    int64_t total_paise = 0;
    {
        std::vector<TableRow> rows{{pdf::p("Particulars", st.head), pdf::p("Bill reference", st.head),
                                    pdf::p("Debit", st.head_right), pdf::p("Credit", st.head_right)}};
        for (const auto& l : ordered) {
            const double amount = l.amount.to_double();
            // The sign is judged after rounding to paise, so a line that rounds to zero leaves
            // both amount columns blank. Only debits enter the total.
            int64_t cents = paise(amount);
            if (cents > 0) total_paise += cents;
            std::string name = cents < 0 ? "To " + l.ledger : l.ledger;
            rows.push_back({pdf::p(name, st.text), pdf::p(bill_refs(allocations, l.ledger), st.small),
                            pdf::p(cents > 0 ? indian(amount) : "", st.right),
                            pdf::p(cents < 0 ? indian(-amount) : "", st.right)});
        }
        // The debit total is printed under both columns, which relies on the voucher's debits and
        // credits being equal; the credits are not summed here.
        std::string total = indian(double(total_paise) / 100);
        rows.push_back({pdf::p("Total", st.bold), pdf::p("", st.text), pdf::p(total, st.right_bold),
                        pdf::p(total, st.right_bold)});
        const int last = int(rows.size()) - 1;
        TableStyle ts;
        ts.background({0, 0}, {-1, 0}, kBand)
            .background({0, last}, {-1, last}, kStrip)
            .box({0, 0}, {-1, -1}, 0.6, kRule)
            .valign({0, 0}, {-1, -1}, VAlign::Middle)
            .top_padding({0, 0}, {-1, -1}, 5)
            .bottom_padding({0, 0}, {-1, -1}, 5);
        // Without any lines the table holds just the heading and the total, last is 1, and the
        // range would run backwards. With three lines, last is 4 and rows 1 to 3 get a thin rule.
        if (last > 1) ts.line_below({0, 1}, {-1, last - 1}, 0.25, kRule);
        story.push_back(
            std::make_shared<layout::Table>(std::move(rows), shares(width, {0.42, 0.28, 0.15, 0.15}), ts, 1));
    }

    story.push_back(spacer(4 * MM));
    char words_amount[64];
    // Written from the whole paise, so the words match the printed total exactly. The two-digit
    // padding matters: 123405 paise must read 1234.05, not 1234.5.
    std::snprintf(words_amount, sizeof words_amount, "%lld.%02lld", static_cast<long long>(total_paise / 100),
                  static_cast<long long>(total_paise % 100));
    story.push_back(pdf::p("Amount in words: " + amount_in_words(Number(std::string(words_amount)), "INR"), st.bold));
    if (!voucher.narration.empty()) {
        story.push_back(spacer(3 * MM));
        story.push_back(pdf::p("Narration: " + voucher.narration, st.text));
    }

    // The signature boxes.
    story.push_back(spacer(14 * MM));
    {
        const double box = width / 2 - 6 * MM;
        std::vector<TableRow> rows{{pdf::p("Prepared by", st.bold), layout::Cell(""),
                                    pdf::p("Authorised signatory / Received by", st.bold)},
                                   {layout::Cell(""), layout::Cell(""), layout::Cell("")}};
        TableStyle ts;
        // Columns 0 and 2 are framed over both rows, while the narrow column 1 stays bare as the
        // gap between them. The second row, 18 mm high, is the room for signing.
        ts.box({0, 0}, {0, 1}, 0.6, kBand)
            .box({2, 0}, {2, 1}, 0.6, kBand)
            .left_padding({0, 0}, {-1, -1}, 8)
            .top_padding({0, 0}, {-1, -1}, 5);
        story.push_back(std::make_shared<layout::Table>(std::move(rows), std::vector<double>{box, 6 * MM, box}, ts, 0,
                                                        std::vector<double>{0, 18 * MM}));
    }

    // The company record is passed by address and is a local of this function, so it must stay
    // alive until the build returns.
    return pdf::build_doc(doc, std::move(story), &co);
}

}  // namespace vl::accounting
