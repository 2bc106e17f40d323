// The seam between the PDF reading of the file reader (exchange/pdf_text) and
// the PDF module (veldora-pdf-pages.so, exchange/pdf_text/poppler), which
// opens a PDF with poppler and gives its pages' words, text and grey
// renderings. poppler and the libraries it needs (NSS among them) are about
// fifteen of the shared libraries the program would otherwise map at every
// start, for files most runs never read; pdf_open.cpp loads the module on
// the first PDF a run opens. Only plain types cross; a document is a handle
// the module alone looks inside.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vl::filereader::pdf_kit {

// One word as poppler places it, in points from the page's top-left corner.
struct Word {
    std::string text;
    double x0 = 0, top = 0, x1 = 0, bottom = 0;
    double cx() const { return (x0 + x1) / 2; }
    double cy() const { return (top + bottom) / 2; }
};

enum class Opened { Ok, WillNotOpen, Locked };

struct Kit {
    int version;
    // The document read from `data` (which must outlive it), unlocked with
    // `password` as the user's and as the owner's password when it is
    // encrypted; nullptr with `opened` saying why when it will not open or
    // stays locked.
    void* (*open)(std::string_view data, const std::string& password, Opened& opened);
    void (*close)(void* doc);
    int (*pages)(void* doc);
    // The words of page `page` that are not only white space, in poppler's
    // order; false when the page cannot be made.
    bool (*words)(void* doc, int page, std::vector<Word>& out);
    // The page's text as the reader lays it out in the content's order.
    bool (*raw_text)(void* doc, int page, std::string& out);
    // The size of the page's crop box, in points.
    bool (*crop_box)(void* doc, int page, double& width, double& height);
    // The page rendered grey (anti-aliased, text too) at `dpi`: `width` x
    // `height` bytes, rows one after another; false when it cannot be.
    bool (*render_grey)(void* doc, int page, double dpi, std::vector<unsigned char>& pixels, int& width,
                        int& height);
};

inline constexpr int kVersion = 1;
inline constexpr const char* kModuleFile = "veldora-pdf-pages.so";
inline constexpr const char* kEntryPoint = "veldora_pdf_pages_kit";
using EntryPoint = const Kit* (*)();

}  // namespace vl::filereader::pdf_kit
