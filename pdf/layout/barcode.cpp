/*
 * Turns text into a list of dark rectangles through zint, then either writes them as an SVG path
 * or fills them on a cairo canvas. Both kinds of symbol go through one encoder, which throws
 * BarcodeError on failure, so a shape that is returned came from a successful encoding. Barcode
 * encodes when it is created and keeps the shape; drawing only scales it into the box.
 */
#include "pdf/layout/barcode.h"

#include <cairo.h>
#include <zint.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "pdf/layout/text.h"

namespace vl::layout {

namespace {

SymbolShape encode(int symbology, std::string_view text, int qr_level = 2) {
    if (text.empty()) throw BarcodeError("There is nothing to put in the barcode.");
    // The deleter frees the zint symbol on every way out, including the throws below.
    std::unique_ptr<zint_symbol, decltype(&ZBarcode_Delete)> sym(ZBarcode_Create(), ZBarcode_Delete);
    if (!sym) throw BarcodeError("The barcode could not be made.");
    sym->symbology = symbology;
    sym->input_mode = UNICODE_MODE;
    sym->show_hrt = 0;
    // Margins are turned off here and in the next lines so that the shape covers the symbol alone;
    // qr_svg adds its own quiet zone.
    sym->output_options = BARCODE_NO_QUIET_ZONES;
    sym->whitespace_width = 0;
    sym->whitespace_height = 0;
    sym->border_width = 0;
    sym->scale = 1;
    if (symbology == BARCODE_QRCODE) sym->option_1 = qr_level;
    int rc = ZBarcode_Encode_and_Buffer_Vector(sym.get(), reinterpret_cast<const unsigned char*>(text.data()),
                                               int(text.size()), 0);
    // Codes below ZINT_ERROR are warnings, and the symbol is still used. The message is copied
    // into the exception before the symbol is freed.
    if (rc >= ZINT_ERROR) throw BarcodeError(std::string("The barcode could not be made: ") + sym->errtxt);
    SymbolShape out;
    if (!sym->vector) throw BarcodeError("The barcode could not be made.");
    out.width = sym->vector->width;
    out.height = sym->vector->height;
    for (auto* r = sym->vector->rectangles; r; r = r->next) {
        if (r->colour > 0 && r->colour != 7) continue;  // only foreground (black) modules
        out.rects.push_back({r->x, r->y, r->width, r->height});
    }
    return out;
}

}  // namespace

SymbolShape encode_code128(std::string_view text) { return encode(BARCODE_CODE128, text); }
SymbolShape encode_qr(std::string_view text, QrLevel level) { return encode(BARCODE_QRCODE, text, int(level)); }

std::string qr_svg(std::string_view text, int size, QrLevel level) {
    SymbolShape s = encode_qr(text, level);
    // Module size: the smallest rectangle side is one module.
    double module = s.width;
    // The module size is measured because the shape's units need not be one per module. With a
    // width of 42 and a smallest side of 2, the quiet zone is 8 and the view box 58 wide.
    for (const auto& r : s.rects) module = std::min({module, r.w, r.h});
    if (module <= 0) module = 1;
    double quiet = 4 * module;
    double vw = s.width + 2 * quiet, vh = s.height + 2 * quiet;
    std::string out;
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %g %g\" "
                  "shape-rendering=\"crispEdges\">",
                  size, size, vw, vh);
    out += buf;
    std::snprintf(buf, sizeof buf, "<rect width=\"%g\" height=\"%g\" fill=\"#ffffff\"/><path fill=\"#000000\" d=\"", vw,
                  vh);
    out += buf;
    for (const auto& r : s.rects) {
        // Each rectangle is a closed subpath: right, down, back left, close. Adding quiet moves it
        // inside the white margin.
        std::snprintf(buf, sizeof buf, "M%g %gh%gv%gh%gz", r.x + quiet, r.y + quiet, r.w, r.h, -r.w);
        out += buf;
    }
    out += "\"/></svg>";
    return out;
}

void paint_symbol(cairo_t* cr, const SymbolShape& s, double x, double y, double w, double h, const Color& color) {
    // An empty shape would divide by zero in the scale factors.
    if (s.width <= 0 || s.height <= 0) return;
    // The two axes scale separately, so the bars of a Code 128 can take any height without
    // changing their widths.
    double kx = w / s.width, ky = h / s.height;
    cairo_save(cr);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    for (const auto& r : s.rects) cairo_rectangle(cr, x + r.x * kx, y + r.y * ky, r.w * kx, r.h * ky);
    cairo_fill(cr);
    cairo_restore(cr);
}

std::shared_ptr<Barcode> Barcode::code128(std::string_view text, double width, double bar_height, bool show_text,
                                          const std::string& font_family, double font_size) {
    auto b = std::make_shared<Barcode>();
    b->shape_ = encode_code128(text);
    b->w_ = width;
    b->h_ = bar_height;
    if (show_text) {
        b->text_ = std::string(text);
        b->family_ = font_family;
        b->font_size_ = font_size;
        // Room for the text line, which wrap adds to the height: 8 point text takes 10.4. Without
        // text it stays 0.
        b->text_h_ = font_size * 1.3;
    }
    return b;
}

std::shared_ptr<Barcode> Barcode::qr(std::string_view text, double size, QrLevel level) {
    auto b = std::make_shared<Barcode>();
    b->shape_ = encode_qr(text, level);
    b->w_ = b->h_ = size;
    return b;
}

void Barcode::draw(Canvas& c, double x, double y) {
    paint_symbol(c.cr, shape_, x, y, w_, h_);
    // text_ is empty for QR codes and when show_text was false.
    if (!text_.empty())
        draw_text_line(c.cr, text_, family_, font_size_, false, kBlack, x + w_ / 2, y + h_ + font_size_ * 1.1,
                       Align::Center);
}

}  // namespace vl::layout
