/*
 * Draws a sheet of product labels straight onto the page, each placed by its index in a fixed
 * grid. The builder splits the products into pages and gives each page one tiny drawing element,
 * whose callback paints all of that page's labels by absolute position. Each label is painted from
 * its outline, shortened name, optional barcode and price. The callbacks borrow the caller's
 * product list and symbol, so the document has to be built before the function returns.
 */
#include "pdf/layouts/labels/labels_pdf.h"

#include <cairo.h>
#include <glib.h>

#include <algorithm>

#include "core/base/config.h"
#include "pdf/kit.h"
#include "pdf/layout/text.h"

namespace vl::pdf {

namespace {

// The labels print in Helvetica's metrics; the Noto families behind it carry
// Tamil, Devanagari and "₹" in names and symbols.
const std::string kFamily = "Nimbus Sans, Noto Sans, Noto Sans Tamil, Noto Sans Devanagari";
constexpr double kTextSize = 8;
constexpr double kOutlineInset = 1.5 * MM;
const layout::Color kOutline = layout::Color::hex("#d4d7df");

// Counts characters, not bytes, so a Tamil or Hindi name is never cut inside a character. The text
// is made valid UTF-8 first because GLib's UTF-8 functions require it.
std::string first_chars(const std::string& text, long count) {
    std::string valid = layout::valid_utf8(text);
    if (g_utf8_strlen(valid.c_str(), -1) <= count) return valid;
    char* cut = g_utf8_substring(valid.c_str(), 0, count);
    std::string out = cut;
    g_free(cut);
    return out;
}

void draw_label(layout::Canvas& c, const LabelProduct& product, const std::string& symbol, double x, double top,
                double w, double h) {
    cairo_t* cr = c.cr;
    cairo_save(cr);
    cairo_set_source_rgb(cr, kOutline.r, kOutline.g, kOutline.b);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, x + kOutlineInset, top + kOutlineInset, w - 2 * kOutlineInset, h - 2 * kOutlineInset);
    cairo_stroke(cr);
    cairo_restore(cr);

    layout::draw_text_line(cr, first_chars(product.name, 38), kFamily, kTextSize, true, layout::kBlack, x + w / 2,
                           top + 7 * MM, layout::Align::Center);

    if (!product.barcode_code.empty()) {
        // The symbol's own units: its narrowest rectangle is one module.
        layout::SymbolShape shape = layout::encode_code128(product.barcode_code);
        // Starts at the full width, so the minimum below can only shrink it; the guard on the next
        // lines keeps a zero-width symbol from dividing by zero.
        double module = shape.width;
        for (const auto& r : shape.rects) module = std::min(module, r.w);
        const double modules = module > 0 ? shape.width / module : 0;
        // A scanner finds the symbol by the blank on both sides of it: the
        // bars and a quiet zone of ten modules each side stay inside the
        // label's outline, the bar narrowing as a long code needs.
        const double room = w - 2 * kOutlineInset - 2 * kLabelOutlineClear;
        // On A4 a cell is 64.67 mm wide, which leaves 60.67 mm of room. A symbol of 169 modules
        // plus 20 quiet ones still gets the full 0.32 mm bar, while one of 200 modules narrows to
        // 60.67 / 220, about 0.276 mm.
        const double bar = std::min(kLabelModule, room / (modules + 2 * kLabelQuietModules));
        const double bar_w = modules * bar;
        auto barcode = layout::Barcode::code128(product.barcode_code, bar_w, kLabelBarHeight, true, kFamily, kTextSize);
        layout::Size size = barcode->wrap(w, h);
        barcode->draw(c, x + (w - bar_w) / 2, top + h - 8 * MM - size.h);
    }

    layout::draw_text_line(cr, symbol + money(product.selling_price), kFamily, kTextSize, false, layout::kBlack,
                           x + w / 2, top + h - 4 * MM, layout::Align::Center);
}

}  // namespace

std::string build_barcode_labels_pdf(const std::vector<LabelProduct>& products, const std::string& currency_symbol) {
    layout::DocTemplate doc;
    doc.page_w = PAGE_W;
    doc.page_h = PAGE_H;
    doc.left_margin = doc.right_margin = doc.top_margin = doc.bottom_margin = 0;
    doc.frame_pad_top = doc.frame_pad_bottom = 0;
    doc.title = "Barcode Labels";

    const int per_page = kLabelColumns * kLabelRows;
    const double cell_w = (PAGE_W - 2 * kLabelMargin) / kLabelColumns;
    const double cell_h = (PAGE_H - 2 * kLabelMargin) / kLabelRows;
    // Rounds up: 24 products make one page and 25 make two. The minimum of 1 gives an empty list
    // its blank page.
    const size_t pages = std::max<size_t>(1, (products.size() + per_page - 1) / per_page);

    layout::TextCacheScope text_cache;
    Story story;
    for (size_t page = 0; page < pages; ++page) {
        if (page > 0) story.push_back(std::make_shared<layout::PageBreak>());
        size_t first = page * per_page, end = std::min(products.size(), first + per_page);
        // One small element a page that paints the page's labels where they belong.
        story.push_back(std::make_shared<layout::Drawing>(
            1, 1, [&products, &currency_symbol, first, end, cell_w, cell_h](layout::Canvas& c, double, double, double,
                                                                            double) {
                for (size_t i = first; i < end; ++i) {
                    int position = int(i - first);
                    // Fills row by row: with three columns, position 4 lands in column 1 of row 1,
                    // counting both from 0.
                    int column = position % kLabelColumns, row = position / kLabelColumns;
                    double x = kLabelMargin + column * cell_w;
                    double top = kLabelMargin + row * cell_h;
                    draw_label(c, products[i], currency_symbol, x, top, cell_w, cell_h);
                }
            }));
    }
    return doc.build(std::move(story));
}

std::string label_currency_symbol(std::string_view currency_code) {
    // An empty code is looked up as INR, so it too ends at the fallback below if the table has no
    // such entry.
    std::string_view code = currency_code.empty() ? std::string_view("INR") : currency_code;
    for (const auto& c : currencies())
        if (c.code == code) return c.symbol;
    return "Rs.";
}

}  // namespace vl::pdf
