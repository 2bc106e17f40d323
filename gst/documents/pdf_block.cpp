/*
 * Turns a bill's GST document into a small right-aligned table for its PDF. Each entry point ends
 * in the pdf_block overload that takes a GstDocument, either directly or through a function that
 * calls it later with the page width. Two predicates decide whether the e-invoice and e-way bill
 * lines appear, and block_of uses the same two, so a function is made only when there is something
 * to draw.
 */
#include "gst/documents/pdf_block.h"

#include <memory>

#include "core/base/text_norm.h"
#include "gst/documents/portal_time.h"
#include "gst/documents/qr.h"
#include "pdf/layout/paragraph.h"
#include "pdf/layout/table.h"

namespace vl::gst {

namespace {

// The cell is 2 mm wider than the code, which keeps the code clear of the text beside it.
constexpr double kQrSize = 24 * layout::MM;
constexpr double kQrCell = 26 * layout::MM;
// Space between the two halves of one line.
constexpr const char* kGap = " &nbsp; ";

std::optional<GstDocument> document_of(Db& db, const Row& bill_row) {
    if (!bill_row.has("gst_details") || !bill_row.has("company_id") || !bill_row.has("id")) return std::nullopt;
    std::string kind = bill_row.has("invoice_no") ? "invoice" : "sales_bill";
    return record(db, bill_row.i("company_id"), kind, bill_row.i("id"));
}

// The two tests differ on an empty status: an IRN needs "active" to be printed, while an e-way
// bill number is printed unless its status is "cancelled".
bool irn_printed(const GstDocument& d) { return !d.irn.empty() && d.irn_status == "active"; }
bool ewb_printed(const GstDocument& d) { return !d.ewb_no.empty() && d.ewb_status != "cancelled"; }

}  // namespace

layout::Story pdf_block(const GstDocument* doc, double width, const pdf::FontName& font, const pdf::FontName& bold) {
    if (!doc) return {};
    const GstDocument& d = *doc;
    // Stored values go into paragraph markup, so they are escaped first; a bare "&" or "<" would
    // otherwise be read as markup.
    auto e = [](std::string_view s) { return pdf::esc(s); };
    // The label text itself is not escaped, so pass only fixed wording here.
    auto label = [&](const char* text) {
        return "<font name=\"" + e(bold.family) + "\">" + std::string(bold.bold ? "<b>" : "") + text +
               (bold.bold ? "</b>" : "") + "</font> ";
    };

    auto style = std::make_shared<layout::ParagraphStyle>();
    style->font_family = font.family;
    style->bold = font.bold;
    style->font_size = 6.6;
    style->leading = 8;

    layout::Story lines;
    auto line = [&](const std::string& markup) { lines.push_back(std::make_shared<layout::Paragraph>(markup, style)); };
    const bool irn = irn_printed(d);
    if (irn) {
        // The IRN is broken after 32 characters to fit the narrow column: the usual 64 give two
        // lines of 32. A shorter one leaves the second line empty.
        std::string_view head = std::string_view(d.irn).substr(0, 32);
        std::string_view rest = d.irn.size() > 32 ? std::string_view(d.irn).substr(32) : std::string_view();
        line(label("IRN:") + e(head) + "<br/>" + e(rest));
        line(label("Ack No.:") + e(d.ack_no) + kGap + label("Ack Date:") + e(nice_time(d.ack_date)));
    }
    if (ewb_printed(d)) {
        std::string text = label("E-way Bill No.:") + e(d.ewb_no) + kGap + label("Date:") + e(nice_time(d.ewb_date));
        if (!d.ewb_valid_till.empty()) text += kGap + label("Valid upto:") + e(nice_time(d.ewb_valid_till));
        line(text);
    }
    if (lines.empty()) return {};

    std::vector<layout::TableRow> rows;
    std::vector<double> widths;
    // The QR code belongs to the IRN, so it is left out when the IRN is not printed, even if a
    // signed QR is still stored. Both branches add up to 0.55 of the content width: a width of 500
    // gives 275, from which the QR cell is taken when there is one.
    if (irn && !d.signed_qr.empty()) {
        rows.push_back({layout::Cell(lines), layout::Cell(qr_drawing(d.signed_qr, kQrSize))});
        widths = {0.55 * width - kQrCell, kQrCell};
    } else {
        rows.push_back({layout::Cell(lines)});
        widths = {0.55 * width};
    }
    layout::TableStyle ts;
    const layout::CellRef all_from{0, 0}, all_to{-1, -1};
    ts.valign(all_from, all_to, layout::VAlign::Middle);
    ts.padding(all_from, all_to, 2, 0, 0, 0);
    auto table = std::make_shared<layout::Table>(std::move(rows), std::move(widths), std::move(ts));
    table->h_align = layout::Align::Right;
    return {table, std::make_shared<layout::Spacer>(0, 1.5 * layout::MM)};
}

layout::Story pdf_block(Db* db, const Row* bill_row, double width, const pdf::FontName& font,
                        const pdf::FontName& bold) {
    if (!db || !bill_row) return {};
    auto d = document_of(*db, *bill_row);
    return pdf_block(d ? &*d : nullptr, width, font, bold);
}

namespace {

// The function keeps its own copy of the document, so it can run after the caller's row and
// connection are gone.
pdf::EInvoiceBlock block_of(const std::optional<GstDocument>& d) {
    if (!d || (!irn_printed(*d) && !ewb_printed(*d))) return {};
    return [doc = *d](double width) { return pdf_block(&doc, width); };
}

}  // namespace

pdf::EInvoiceBlock block_for(Db& db, const Row& bill_row) { return block_of(document_of(db, bill_row)); }

pdf::EInvoiceBlock block_for(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id) {
    return block_of(record(db, company_id, kind, bill_id));
}

}  // namespace vl::gst
