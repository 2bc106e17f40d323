/*
 * Turns PNG or JPEG bytes into a Cairo surface with its pixel size and paints it stretched into a
 * rectangle. A file is read into memory and then goes the same way as bytes given directly: the
 * leading bytes choose Cairo's PNG reader or gdk-pixbuf's JPEG loader. The finished ImageData owns
 * the surface; an Image shares that data and adds only the size it is drawn at.
 */
#include "pdf/layout/image.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace vl::layout {

namespace {

struct ReadState {
    std::string_view data;
    size_t pos = 0;
};

// Cairo wants exactly length bytes, so a shorter remainder is an error and not a partial read:
// with 10 bytes left, a request for 16 fails and leaves pos alone.
cairo_status_t read_bytes(void* closure, unsigned char* out, unsigned int length) {
    auto* st = static_cast<ReadState*>(closure);
    if (st->data.size() - st->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, st->data.data() + st->pos, length);
    st->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* decode_jpeg(std::string_view bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    if (!loader) throw ImageError("JPEG pictures cannot be read on this computer.");
    GError* err = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &err);
    if (err) g_error_free(err), err = nullptr;
    // The loader has to be closed before it is released, even after a failed write, so the close
    // stands left of && where it is not skipped.
    ok = gdk_pixbuf_loader_close(loader, &err) && ok;
    if (err) g_error_free(err);
    GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (!pb) {
        g_object_unref(loader);
        throw ImageError("The picture could not be read.");
    }
    // Turned upright the way cameras store it.
    GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(pb);
    const char* orient = gdk_pixbuf_get_option(pb, "orientation");
    bool rotated = orient && std::strcmp(orient, "1") != 0;
    GdkPixbuf* src = upright ? upright : pb;
    int w = gdk_pixbuf_get_width(src), h = gdk_pixbuf_get_height(src);
    int n = gdk_pixbuf_get_n_channels(src), stride = gdk_pixbuf_get_rowstride(src);
    const guchar* px = gdk_pixbuf_read_pixels(src);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    unsigned char* dst = cairo_image_surface_get_data(s);
    int dstride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        const guchar* row = px + size_t(y) * stride;
        uint32_t* out = reinterpret_cast<uint32_t*>(dst + size_t(y) * dstride);
        for (int x = 0; x < w; ++x) {
            const guchar* p = row + size_t(x) * n;
            // One native 32-bit word per pixel: red 0x12, green 0x34 and blue 0x56 become
            // 0xFF123456. An alpha channel, when n is 4, is stepped over.
            out[x] = (0xFFu << 24) | (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
        }
    }
    cairo_surface_mark_dirty(s);
    // A turned picture goes without its JPEG bytes, which still hold the pixels unturned.
    if (!rotated) {
        // The PDF can hold the JPEG itself: smaller and exact.
        auto* copy = static_cast<unsigned char*>(g_malloc(bytes.size()));
        std::memcpy(copy, bytes.data(), bytes.size());
        // Cairo keeps this pointer and calls g_free on the copy when it is done with it.
        cairo_surface_set_mime_data(s, CAIRO_MIME_TYPE_JPEG, copy, bytes.size(), g_free, copy);
    }
    if (upright) g_object_unref(upright);
    g_object_unref(loader);
    return s;
}

}  // namespace

ImageData::~ImageData() {
    if (surface_) cairo_surface_destroy(surface_);
}

std::shared_ptr<const ImageData> ImageData::decode(std::string_view bytes) {
    std::shared_ptr<ImageData> img(new ImageData());
    if (bytes.size() >= 8 && std::memcmp(bytes.data(), "\x89PNG\r\n\x1a\n", 8) == 0) {
        ReadState st{bytes, 0};
        cairo_surface_t* s = cairo_image_surface_create_from_png_stream(read_bytes, &st);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            throw ImageError("The picture could not be read.");
        }
        img->surface_ = s;
    } else if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
               static_cast<unsigned char>(bytes[1]) == 0xD8) {
        img->surface_ = decode_jpeg(bytes);
    } else {
        throw ImageError("Only PNG and JPEG pictures can be printed.");
    }
    img->w_ = cairo_image_surface_get_width(img->surface_);
    img->h_ = cairo_image_surface_get_height(img->surface_);
    // img already owns the surface here, so the throw frees it.
    if (img->w_ <= 0 || img->h_ <= 0) throw ImageError("The picture could not be read.");
    return img;
}

std::shared_ptr<const ImageData> ImageData::load_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ImageError("The picture could not be read.");
    std::ostringstream ss;
    ss << in.rdbuf();
    return decode(ss.str());
}

// The translation comes before the scale so that x and y stay in the caller's units. A 200 x 100
// picture in a 50 x 50 box is scaled by 0.25 and 0.5.
void paint_image(cairo_t* cr, const ImageData& img, double x, double y, double w, double h) {
    if (w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_rectangle(cr, x, y, w, h);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, w / img.pixel_width(), h / img.pixel_height());
    cairo_set_source_surface(cr, img.surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
}

// The smaller ratio wins: 400 x 200 pixels into 100 x 100 give k = min(0.25, 0.5) = 0.25 and a 100
// x 50 image.
std::shared_ptr<Image> Image::fit(std::shared_ptr<const ImageData> img, double max_w, double max_h) {
    double k = std::min(max_w / img->pixel_width(), max_h / img->pixel_height());
    double w = img->pixel_width() * k, h = img->pixel_height() * k;
    return std::make_shared<Image>(std::move(img), w, h);
}

void Image::draw(Canvas& c, double x, double y) { paint_image(c.cr, *img_, x, y, w_, h_); }

}  // namespace vl::layout
