/*
 * Builds the export invoice and its packing list as PDFs, each as a stack of full-width blocks:
 * letterhead, title, header table, item table, closing boxes. The two public build functions hand
 * fit_one_page a callback, which rebuilds the whole document for each filler and style set it is
 * given. Both single-pass builders end in finish, which returns the bytes, page count and content
 * height of that attempt. The invoice takes its wording through a translation table, while the
 * packing list passes an empty one. Record text must be escaped before it joins mark-up, a rule
 * the small helpers at the top serve.
 */
#include "pdf/layouts/invoice/export_invoice.h"

#include "core/base/user_error.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "pdf/layout/text.h"

namespace vl::pdf {

using layout::Cell;
using layout::TableRow;
using layout::TableStyle;

namespace {

const Color kGreyLine = Color::hex("#bbbbbb");
const Color kHeadBg = Color::hex("#f0f0f0");

// Takes mark-up, not plain text: tags in the string are meant to work, so callers pass record data
// through esc or esc_lines first.
FlowablePtr para(const std::string& markup, const ParagraphStyle& st) {
    return std::make_shared<layout::Paragraph>(markup, st);
}

// Data for mark-up: escaped, line ends as line breaks.
std::string esc_lines(const std::string& text) {
    // Escaping comes first, so the break tags added below are not escaped themselves. A CR
    // followed by LF is skipped and the LF makes the break, so "a\r\nb" gives one break, and a
    // lone CR also gives one.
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

FlowablePtr grey(const std::string& text, const StyleSet& st) {
    return para("<font color=\"#555555\">" + esc(text) + "</font>", st.c_small);
}

// The English words of an amount with every word that the table knows in
// lower case replaced by its translation; other words stay as they are.
std::string translate_words(const std::string& text, const Labels& tr) {
    std::string out;
    size_t i = 0;
    // ASCII letters alone form words. Hyphens, spaces, digits and the bytes of other scripts are
    // copied unchanged, so "Twenty-One" is looked up as "twenty" and "one" with the hyphen kept.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    while (i < text.size()) {
        if (!letter(text[i])) {
            out += text[i++];
            continue;
        }
        size_t j = i;
        while (j < text.size() && letter(text[j])) ++j;
        std::string word = text.substr(i, j - i), lower = word;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        auto it = tr.find(lower);
        // An entry with an empty translation counts as missing, so the English word, in its
        // original case, is kept rather than dropped from the amount.
        out += it != tr.end() && !it->second.empty() ? it->second : word;
        i = j;
    }
    return out;
}

// The box of the declaration and the signatory, kept on one page.
FlowablePtr declaration_box(const records::Company& company, bool include_signature, const Labels& tr, const StyleSet& st,
                            const TableStyle& box_style) {
    // The two shares add up to the full content width. The right one is also given to
    // signature_space, so both uses must change together.
    const double left_w = 0.55 * PDF_CONTENT_W, right_w = 0.45 * PDF_CONTENT_W;
    Story left{para("<b>" + esc(label(tr, "Declaration")) + "</b>", st.c_small_b),
               pc(label(tr,
                        "We declare that this invoice shows the actual price of goods described and that all "
                        "particulars are true and correct."),
                  st.c_small)};
    Story right{grey(label(tr, "Signature and Date"), st),
                para("for <b>" + esc(company.company_name) + "</b>", st.c_body),
                signature_space(&company, include_signature, right_w), pc(label(tr, "Proprietrix / Manager"), st.c_body)};
    auto table = std::make_shared<layout::Table>(std::vector<TableRow>{{Cell(left), Cell(right)}},
                                                 std::vector<double>{left_w, right_w}, box_style);
    return std::make_shared<layout::KeepTogether>(Story{table});
}

// Outer box, inner grid, top-aligned cells: the bank, notes and declaration boxes.
TableStyle boxed_style(double bottom_padding) {
    TableStyle ts;
    ts.box({0, 0}, {-1, -1}, 0.8)
        .inner_grid({0, 0}, {-1, -1}, 0.5)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
        .top_padding({0, 0}, {-1, -1}, 1.5)
        .bottom_padding({0, 0}, {-1, -1}, bottom_padding);
    return ts;
}

// The result is mark-up with a break tag and a non-breaking space, so it has to go through para.
std::string weight_lines(const records::InvoiceTotals& t) {
    return "Total net wt&nbsp;= " + esc(num(t.total_net)) + " kg<br/>Total gross wt = " + esc(num(t.total_gross)) +
           " kg";
}

BuildResult finish(layout::DocTemplate& doc, Story story, const records::Company& company) {
    // The height must be measured before the story is moved into build_doc, and the page count can
    // be read only after the build.
    double h = story_height(story);
    std::string pdf = build_doc(doc, std::move(story), &company);
    return BuildResult{std::move(pdf), doc.page_count(), h};
}

}  // namespace

// An empty result means the language can be printed. Tamil and Hindi each depend on an installed
// font; any other language code passes without a check.
std::string language_font_refusal(const std::string& language) {
    if (language == "ta" && !layout::font_family_installed("Noto Sans Tamil"))
        return "Tamil PDF output requires the Noto Sans Tamil font installed on this computer.";
    if (language == "hi" && !layout::font_family_installed("Noto Sans Devanagari"))
        return "Hindi PDF output requires the Noto Sans Devanagari font installed on this computer.";
    return {};
}

// One attempt at the invoice with a given filler and style set. It reads its arguments without
// changing them, so it can be repeated with other values and the same data.
BuildResult build_invoice_once(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                               const std::string& symbol, const std::string& language, const Labels& tr,
                               double filler, const StyleSet& st) {
    // Tested here as well as in build_invoice_pdf, because this function can be called directly.
    if (auto refusal = language_font_refusal(language); !refusal.empty()) throw UserError(refusal);
    auto L = [&](const char* text) { return label(tr, text); };
    const double W = PDF_CONTENT_W;
    const records::InvoiceTotals t = records::invoice_totals(inv);

    auto doc = compact_doc();
    doc.title = L("Invoice") + " " + inv.invoice_no;

    Story story = letterhead(&company, st);
    // The block is optional: an unset callback adds nothing, and a set one is told the full
    // content width. Its parts come between the letterhead and the title.
    if (print.e_invoice_block) {
        Story block = print.e_invoice_block(W);
        story.insert(story.end(), block.begin(), block.end());
    }
    story.push_back(para(esc(L("INVOICE")), st.c_title_style));
    story.push_back(std::make_shared<layout::Spacer>(0, 1 * MM));
    // Transport lines come first and export lines follow, in one list for the header table.
    LabelValuePairs pairs = print.transport_lines;
    pairs.insert(pairs.end(), print.export_lines.begin(), print.export_lines.end());
    story.push_back(header_table("INVOICE", &company, inv, true, tr, st, pairs));

    // Goods.
    std::string sym = trim(symbol);
    // Eight headings. Body rows, the row of dashes, the tail row and the width shares all assume
    // the same eight columns, so adding one means changing each of them.
    TableRow head;
    for (const std::string& h : {L("HSN"), L("Description of Goods"), L("Quantity"), L("Unit"),
                                 L("Rate") + "\n(" + sym + ")", std::string("GST %"), L("GST amount"), L("Amount")})
        head.push_back(Cell(pc(h, st.c_small_b)));
    std::vector<TableRow> body;
    body.reserve(inv.lines.size());
    const std::string cgst_w = esc(L("CGST")), sgst_w = esc(L("SGST")), igst_w = esc(L("IGST"));
    for (const auto& it : inv.lines) {
        // A non-zero CGST or SGST amount selects the two-line form, even if the other is zero.
        // Everything else shows IGST, so an untaxed line prints IGST with a zero amount. The
        // labels were escaped once before the loop, since this cell is mark-up.
        std::string gst = !it.cgst_amount.is_zero() || !it.sgst_amount.is_zero()
                              ? cgst_w + ": " + esc(money(it.cgst_amount)) + "<br/>" + sgst_w + ": " +
                                    esc(money(it.sgst_amount))
                              : igst_w + ": " + esc(money(it.igst_amount));
        body.push_back({Cell(pc(it.hsn_code, st.c_small)), Cell(pc(it.description, st.c_body)),
                        Cell(pc(num(it.quantity), st.c_right)),
                        Cell(pc(it.unit.empty() ? inv.unit_of_measure : it.unit, st.c_small)),
                        Cell(pc(money(it.unit_price), st.c_right)), Cell(pc(num(it.gst_rate) + "%", st.c_right)),
                        Cell(para(gst, st.c_right)), Cell(pc(money(it.amount()), st.c_right))});
    }
    // An invoice without lines gets one row of dashes, so the table still has a body.
    if (body.empty()) {
        TableRow dashes;
        for (int i = 0; i < 8; ++i) dashes.push_back(Cell(pc("-", st.c_body)));
        body.push_back(std::move(dashes));
    }
    // The goods table closes with a blank row and no total of its own, since the sums stand in a
    // separate table below it.
    std::vector<TableRow> tail{TableRow(8)};
    std::vector<double> widths;
    for (double share : {0.09, 0.27, 0.10, 0.08, 0.11, 0.08, 0.13, 0.14}) widths.push_back(share * W);
    // The flag is ignored because each piece of the goods table looks the same. The packing list's
    // style does use it, to set off its total row.
    auto goods_style = [](bool) {
        TableStyle ts;
        ts.background({0, 0}, {-1, 0}, kHeadBg)
            .box({0, 0}, {-1, -1}, 0.8)
            .line_below({0, 0}, {-1, 0}, 0.8)
            .line_before({1, 0}, {-1, -1}, 0.3, kGreyLine)
            .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
            .top_padding({0, 0}, {-1, -1}, 1.5)
            .bottom_padding({0, 0}, {-1, -1}, 1.5);
        return ts;
    };
    Story goods = paged_tables(head, body, tail, widths, goods_style, filler, 0);
    story.insert(story.end(), goods.begin(), goods.end());

    // Totals.
    std::vector<TableRow> totals;
    auto line = [&](const std::string& name, const std::string& amount) {
        totals.push_back({Cell(pc(name, st.c_body)), Cell(pc(amount, st.c_right))});
    };
    // Sub total, discount, freight, insurance and round off are printed even at zero, whereas each
    // tax gets a row only when its sum is not zero. With the final amount that makes six to nine
    // rows.
    line(L("Sub total"), money(t.subtotal));
    // The discount is held as a positive sum and negated for print. Zero is written out directly,
    // so it is never negated.
    line(L("Discount"), !t.discount_total.is_zero() ? money(-t.discount_total) : "0.00");
    if (!t.cgst_total.is_zero()) line(L("CGST"), money(t.cgst_total));
    if (!t.sgst_total.is_zero()) line(L("SGST"), money(t.sgst_total));
    if (!t.igst_total.is_zero()) line(L("IGST"), money(t.igst_total));
    line(L("Freight"), money(inv.freight));
    line(L("Insurance"), money(inv.insurance));
    line(L("Round off"), money(inv.round_off));
    totals.push_back({Cell(pc(L("Total Amount"), st.c_body_b)), Cell(pc(symbol + money(t.grand_total), st.c_right_b))});
    TableStyle totals_style;
    // Row -1 counts from the end, so the heavy rule stays above the total amount however many tax
    // rows were added. The total must therefore remain the last row pushed.
    totals_style.line_above({0, 0}, {-1, 0}, 0.5, kGreyLine)
        .line_above({0, -1}, {-1, -1}, 0.8)
        .align({1, 0}, {1, -1}, layout::Align::Right)
        .top_padding({0, 0}, {-1, -1}, 1.5)
        .bottom_padding({0, 0}, {-1, -1}, 1.5);
    auto totals_table =
        std::make_shared<layout::Table>(std::move(totals), std::vector<double>{0.72 * W, 0.28 * W}, totals_style);
    totals_table->h_align = layout::Align::Right;
    story.push_back(totals_table);

    // Amount in words.
    std::string words = amount_in_words(t.grand_total, inv.currency);
    // Word-by-word replacement is applied to Tamil alone. Under any other language, Hindi
    // included, the amount stays in the words that amount_in_words returns.
    if (language == "ta") words = translate_words(words, tr);
    TableStyle words_style;
    words_style.box({0, 0}, {-1, -1}, 0.8).top_padding({0, 0}, {-1, -1}, 1.5).bottom_padding({0, 0}, {-1, -1}, 2);
    story.push_back(std::make_shared<layout::Table>(
        std::vector<TableRow>{{Cell(Story{grey(L("Amount Chargeable in words"), st), pc(words, st.c_body_b)})}},
        std::vector<double>{W}, words_style));

    // Bank details and notes.
    std::vector<std::string> bank;
    // Pairs each label with a pointer to the company's own field, so no text is copied. The
    // English names double as lookup texts for the translation, and their order here is the
    // printed order.
    const std::pair<const char*, const std::string*> kBank[] = {{"Bank", &company.bank_name},
                                                                 {"Account Name", &company.bank_account_name},
                                                                 {"Account No.", &company.bank_account_no},
                                                                 {"IFSC / SWIFT", &company.bank_ifsc_swift},
                                                                 {"Branch", &company.bank_branch}};
    for (auto [name, field] : kBank) {
        const std::string& value = *field;
        if (!value.empty()) bank.push_back("<b>" + esc(L(name)) + ":</b> " + esc(value));
    }
    std::string bank_text;
    // The break goes before every entry except the first, so skipped empty fields leave no blank
    // lines. If all five are empty, the cell below shows a dash.
    for (const auto& b : bank) bank_text += (bank_text.empty() ? "" : "<br/>") + b;
    Story bank_cell{grey(L("Bank Details"), st), para(bank.empty() ? "-" : bank_text, st.c_body)};
    Story notes_cell{grey(L("Notes"), st)};
    // Notes may hold several lines, hence esc_lines. The weights follow in their own paragraph and
    // are printed even when there are no notes.
    if (!inv.notes.empty()) notes_cell.push_back(para(esc_lines(inv.notes), st.c_body));
    notes_cell.push_back(para(weight_lines(t), st.c_body));
    story.push_back(std::make_shared<layout::Table>(std::vector<TableRow>{{Cell(bank_cell), Cell(notes_cell)}},
                                                    std::vector<double>{0.45 * W, 0.55 * W}, boxed_style(2.5)));

    story.push_back(declaration_box(company, inv.include_signature, tr, st, boxed_style(2.5)));
    return finish(doc, std::move(story), company);
}

// One attempt at the packing list, built like the invoice but with six columns, no money and fixed
// English wording.
BuildResult build_packing_once(const records::Company& company, const records::Invoice& inv, double filler, const StyleSet& st) {
    const double W = PDF_CONTENT_W;
    // The empty table goes to header_table and declaration_box, which share their code with the
    // translated invoice.
    const Labels none;
    const auto& packing = inv.packing;
    const records::InvoiceTotals t = records::invoice_totals(inv);

    auto doc = compact_doc();
    doc.title = "Packing List " + inv.invoice_no;
    Story story = letterhead(&company, st);
    story.push_back(para("PACKING LIST", st.c_title_style));
    story.push_back(std::make_shared<layout::Spacer>(0, 1 * MM));
    story.push_back(header_table("PACKING LIST", &company, inv, false, none, st));

    TableRow head;
    for (const char* h : {"Marks & Nos. /\nContainer No.", "No. & Kind of\nPkgs.", "Description of Goods",
                          "Quantity\n(Bundle)", "Total Net wt\n(kg)", "Total Gross wt\n(kg)"})
        head.push_back(Cell(pc(h, st.c_small_b)));
    std::vector<TableRow> body;
    body.reserve(packing.size());
    // A bundle count of zero is left blank, while weights are printed even when they are zero.
    // Cells follow the order of the six headings.
    for (const auto& p : packing)
        body.push_back({Cell(pc(p.marks_nos, st.c_small)), Cell(pc(p.kind_of_pkgs, st.c_small)),
                        Cell(pc(p.description, st.c_body)), Cell(pc(p.bundles != 0 ? num(p.bundles) : "", st.c_right)),
                        Cell(pc(num(p.net_wt), st.c_right)), Cell(pc(num(p.gross_wt), st.c_right))});
    // A blank row, then the totals. packing_style finds the totals by position, as the last row,
    // so nothing may be added after them. Zero counts are blank here too.
    std::vector<TableRow> tail{
        TableRow(6),
        {Cell(), Cell(pc(t.total_packages != 0 ? num(t.total_packages) : "", st.c_body_b)),
         Cell(pc("TOTAL", st.c_body_b)), Cell(pc(t.total_bundles != 0 ? num(t.total_bundles) : "", st.c_right_b)),
         Cell(pc(num(t.total_net), st.c_right_b)), Cell(pc(num(t.total_gross), st.c_right_b))}};
    std::vector<double> widths;
    for (double share : {0.15, 0.14, 0.27, 0.14, 0.15, 0.15}) widths.push_back(share * W);
    auto packing_style = [](bool last) {
        TableStyle ts;
        ts.background({0, 0}, {-1, 0}, kHeadBg)
            .box({0, 0}, {-1, -1}, 0.8)
            .line_below({0, 0}, {-1, 0}, 0.8)
            .valign({0, 0}, {-1, -1}, layout::VAlign::Top)
            .top_padding({0, 0}, {-1, -1}, 1.5)
            .bottom_padding({0, 0}, {-1, -1}, 1.5);
        // On the last piece the grey column lines stop at row -2, leaving the total row undivided,
        // and a heavier rule is drawn above it. Earlier pieces have no total row, so their lines
        // run to the bottom.
        if (last)
            ts.line_before({1, 0}, {-1, -2}, 0.3, kGreyLine).line_above({0, -1}, {-1, -1}, 0.8);
        else
            ts.line_before({1, 0}, {-1, -1}, 0.3, kGreyLine);
        return ts;
    };
    Story table = paged_tables(head, body, tail, widths, packing_style, filler, 0);
    story.insert(story.end(), table.begin(), table.end());

    // The closing break is added only when there are notes; otherwise the box would open with an
    // empty line above the weights.
    std::string notes = inv.notes.empty() ? "" : esc_lines(inv.notes) + "<br/>";
    TableStyle notes_style;
    notes_style.box({0, 0}, {-1, -1}, 0.8).top_padding({0, 0}, {-1, -1}, 2).bottom_padding({0, 0}, {-1, -1}, 2.5);
    story.push_back(std::make_shared<layout::Table>(
        std::vector<TableRow>{{Cell(para(notes + weight_lines(t), st.c_body))}}, std::vector<double>{W}, notes_style));
    story.push_back(declaration_box(company, inv.include_signature, none, st, boxed_style(2.5)));
    return finish(doc, std::move(story), company);
}

std::string build_invoice_pdf(const records::Company& company, const records::Invoice& inv, const BillPrint& print,
                              const std::string& symbol, const std::string&, const std::string& language,
                              const Labels& translations) {
    // Refusing before fit_one_page starts means a missing font is reported at once, as a
    // UserError, with no layout work done.
    if (auto refusal = language_font_refusal(language); !refusal.empty()) throw UserError(refusal);
    // The callback captures by reference, which is enough because the result is a finished string
    // and the arguments live until this function returns. The number of goods lines is passed
    // along with it.
    return fit_one_page(
        [&](double filler, const StyleSet& st) {
            return build_invoice_once(company, inv, print, symbol, language, translations, filler, st);
        },
        int(inv.lines.size()));
}

// Takes no language and so needs no font check: the fixed texts are English. The count handed over
// is that of the packing rows, not of the invoice lines.
std::string build_packing_pdf(const records::Company& company, const records::Invoice& inv, const std::string&) {
    return fit_one_page([&](double filler, const StyleSet& st) { return build_packing_once(company, inv, filler, st); },
                        int(inv.packing.size()));
}

}  // namespace vl::pdf
