// Pictures (PNG and JPEG) placed in boxes.
//
// PNG is decoded by Cairo; JPEG by gdk-pixbuf for its size and pixels, and the
// original JPEG bytes are what the PDF embeds. Decoded pictures are immutable
// and may be shared by several builds.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "pdf/layout/flowable.h"

typedef struct _cairo_surface cairo_surface_t;

namespace vl::layout {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ImageData {
public:
    ~ImageData();
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;

    // Decodes PNG or JPEG bytes (told apart by their first bytes).
    // Throws ImageError for anything else or for unreadable data.
    static std::shared_ptr<const ImageData> decode(std::string_view bytes);
    // Reads the whole file first, so no file stays open. Throws ImageError.
    static std::shared_ptr<const ImageData> load_file(const std::string& path);

    int pixel_width() const { return w_; }
    int pixel_height() const { return h_; }
    cairo_surface_t* surface() const { return surface_; }

private:
    ImageData() = default;
    cairo_surface_t* surface_ = nullptr;
    int w_ = 0, h_ = 0;
};

// Paints a picture into the box (x, y, w, h), stretched to it.
void paint_image(cairo_t* cr, const ImageData& img, double x, double y, double w, double h);

class Image : public Flowable {
public:
    // Drawn at exactly w x h points.
    Image(std::shared_ptr<const ImageData> img, double w, double h) : img_(std::move(img)), w_(w), h_(h) {}
    // Scaled to fit max_w x max_h, keeping its proportions (one pixel counts as
    // one point; small pictures are enlarged to fill the box).
    static std::shared_ptr<Image> fit(std::shared_ptr<const ImageData> img, double max_w, double max_h);

    Size wrap(double, double) override { return {w_, h_}; }
    void draw(Canvas& c, double x, double y) override;
    double width() const { return w_; }
    double height() const { return h_; }

private:
    std::shared_ptr<const ImageData> img_;
    double w_, h_;
};

}  // namespace vl::layout
