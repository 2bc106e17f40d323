// Code 128 barcodes and QR codes. libzint encodes the symbol; the engine draws
// its modules as filled rectangles, so the symbols are vector shapes in the PDF.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/layout/flowable.h"

namespace vl::layout {

class BarcodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A symbol's dark rectangles in its own units (no quiet zone, no text).
struct SymbolShape {
    struct Rect {
        double x, y, w, h;
    };
    double width = 0, height = 0;
    std::vector<Rect> rects;
};

// QR error-correction levels: the share of the symbol that may be damaged
// and still read (L about 7%, M 15%, Q 25%, H 30%). A lower level gives
// bigger modules for the same text.
enum class QrLevel { L = 1, M = 2, Q = 3, H = 4 };

// Throws BarcodeError with zint's reason when the text cannot be encoded.
// Thread-safe.
SymbolShape encode_code128(std::string_view text);
SymbolShape encode_qr(std::string_view text, QrLevel level = QrLevel::M);

// The QR code as an SVG document `size` pixels square, with a white quiet
// zone of four modules, for pages. Throws BarcodeError. Thread-safe.
std::string qr_svg(std::string_view text, int size, QrLevel level = QrLevel::M);

// Paints a shape stretched into the box (x, y, w, h), in the given colour.
void paint_symbol(cairo_t* cr, const SymbolShape& s, double x, double y, double w, double h,
                  const Color& color = kBlack);

class Barcode : public Flowable {
public:
    // Code 128 `width` x `bar_height` points; with `show_text` the text is
    // printed under the bars in `font_family` at `font_size`.
    static std::shared_ptr<Barcode> code128(std::string_view text, double width, double bar_height,
                                            bool show_text = true, const std::string& font_family = kDefaultFontFamily,
                                            double font_size = 8);
    // A QR code `size` points square.
    static std::shared_ptr<Barcode> qr(std::string_view text, double size, QrLevel level = QrLevel::M);

    Size wrap(double, double) override { return {w_, h_ + text_h_}; }
    void draw(Canvas& c, double x, double y) override;

private:
    SymbolShape shape_;
    double w_ = 0, h_ = 0, text_h_ = 0, font_size_ = 0;
    std::string text_, family_;
};

}  // namespace vl::layout
