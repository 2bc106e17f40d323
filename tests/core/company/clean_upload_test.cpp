// Cleaning an uploaded signature or seal: the paper found at the border turns
// transparent (strokes near its colour vanish, far ones stay, those between
// fade), a dark border means white paper, a picture's own transparency is
// kept, the margin is trimmed to 4 pixels, large pictures shrink to 1200, and
// a header claiming a huge picture is refused before any decoding.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <fstream>
#include <set>
#include <vips/vips8>

#include "core/company/images.h"
#include "tests/support/temp_dir.h"

using namespace vl;
namespace fs = std::filesystem;

namespace {

struct Rgba {
    int w, h;
    std::vector<unsigned char> px;  // 4 bytes a pixel
    Rgba(int w_, int h_, std::array<unsigned char, 4> fill) : w(w_), h(h_), px(size_t(w_) * h_ * 4) {
        for (size_t i = 0; i < px.size(); ++i) px[i] = fill[i % 4];
    }
    void box(int x0, int y0, int x1, int y1, std::array<unsigned char, 4> c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                for (int k = 0; k < 4; ++k) px[(size_t(y) * w + x) * 4 + k] = c[k];
    }
    unsigned char alpha(int x, int y) const { return px[(size_t(y) * w + x) * 4 + 3]; }
};

// Writes the pixels as a PNG (with or without its alpha channel) and cleans it.
Rgba clean(const Rgba& in, bool with_alpha) {
    images::read_header(fs::path("/dev/null"));  // starts the picture library
    vips::VImage im = vips::VImage::new_from_memory(const_cast<unsigned char*>(in.px.data()), in.px.size(),
                                                         in.w, in.h, 4, VIPS_FORMAT_UCHAR)
                          .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (!with_alpha) im = im.extract_band(0, vips::VImage::option()->set("n", 3));
    test::TempDir tmp;
    fs::path file = tmp / "in.png";
    im.write_to_file(file.c_str());
    std::string png = images::clean_upload(file);
    vips::VImage out = vips::VImage::new_from_buffer(png, "");
    EXPECT_EQ(out.bands(), 4);
    Rgba r(out.width(), out.height(), {0, 0, 0, 0});
    size_t n = 0;
    void* mem = out.write_to_memory(&n);
    std::memcpy(r.px.data(), mem, std::min(n, r.px.size()));
    g_free(mem);
    return r;
}

std::set<int> alphas(const Rgba& r) {
    std::set<int> out;
    for (size_t i = 3; i < r.px.size(); i += 4) out.insert(r.px[i]);
    return out;
}

TEST(CleanUpload, GreyPaperGoesStrokesStayOrFadeByDistance) {
    Rgba in(300, 100, {200, 200, 200, 255});
    in.box(20, 30, 60, 70, {180, 180, 180, 255});    // 20 from the paper: vanishes
    in.box(120, 30, 160, 70, {200, 146, 200, 255});  // 54 away: (54 - 28) * 255 / 52 = 127
    in.box(220, 30, 260, 70, {100, 100, 100, 255});  // 100 away: opaque
    Rgba out = clean(in, false);
    // Trimmed to the two strokes left, 4 pixels around them.
    EXPECT_EQ(out.w, 260 - 120 + 8);
    EXPECT_EQ(out.h, 70 - 30 + 8);
    EXPECT_EQ(alphas(out), (std::set<int>{0, 127, 255}));
    EXPECT_EQ(out.alpha(4 + 10, 4 + 10), 127);
    EXPECT_EQ(out.alpha(4 + 110, 4 + 10), 255);
    EXPECT_EQ(out.alpha(1, 1), 0);
}

TEST(CleanUpload, ADarkBorderIsCleanedAgainstWhite) {
    Rgba in(200, 200, {250, 250, 250, 255});
    in.box(0, 0, 200, 12, {30, 30, 30, 255});
    in.box(0, 188, 200, 200, {30, 30, 30, 255});
    in.box(0, 0, 12, 200, {30, 30, 30, 255});
    in.box(188, 0, 200, 200, {30, 30, 30, 255});
    Rgba out = clean(in, false);
    EXPECT_EQ(out.w, 200);  // the frame is ink against white: nothing trimmed
    EXPECT_EQ(out.h, 200);
    EXPECT_EQ(out.alpha(5, 100), 255);
    EXPECT_EQ(out.alpha(100, 100), 0);  // 5 from white
}

TEST(CleanUpload, OwnTransparencyIsKeptAndFaintAlphaCleared) {
    Rgba in(200, 100, {255, 255, 255, 0});
    in.box(10, 10, 30, 30, {255, 255, 255, 10});  // below 16: cleared
    in.box(100, 40, 150, 60, {255, 255, 255, 100});  // white but drawn: kept
    Rgba out = clean(in, true);
    EXPECT_EQ(out.w, 50 + 8);
    EXPECT_EQ(out.h, 20 + 8);
    EXPECT_EQ(alphas(out), (std::set<int>{0, 100}));
}

TEST(CleanUpload, AllPaperIsRefused) {
    try {
        clean(Rgba(120, 80, {255, 255, 255, 255}), false);
        FAIL() << "an all-white picture was accepted";
    } catch (const images::ImageRefused& e) {
        EXPECT_STREQ(e.what(), "The image looks empty after removing its white background.");
    }
}

TEST(CleanUpload, APhotographShrinksTo1200) {
    Rgba in(4000, 3000, {40, 60, 90, 255});  // dark all over: cleaned against white, all kept
    Rgba out = clean(in, false);
    EXPECT_EQ(out.w, 1200);
    EXPECT_EQ(out.h, 900);
}

// A PNG of a few dozen bytes whose header claims 100000 x 100000 pixels.
std::string huge_claim_png() {
    auto chunk = [](const char* type, const std::string& data) {
        std::string c;
        uint32_t n = uint32_t(data.size());
        for (int s = 24; s >= 0; s -= 8) c.push_back(char((n >> s) & 0xFF));
        std::string body = std::string(type, 4) + data;
        uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
        c += body;
        for (int s = 24; s >= 0; s -= 8) c.push_back(char((crc >> s) & 0xFF));
        return c;
    };
    std::string ihdr;
    for (uint32_t v : {100000u, 100000u})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(char((v >> s) & 0xFF));
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    std::string raw(64, '\0');
    uLongf len = compressBound(uLong(raw.size()));
    std::string z(len, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
    z.resize(len);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) + chunk("IEND", "");
}

TEST(CleanUpload, AHugeClaimIsRefusedBeforeDecoding) {
    test::TempDir tmp;
    fs::path file = tmp / "bomb.png";
    std::string png = huge_claim_png();
    ASSERT_LT(png.size(), 200u);
    std::ofstream(file, std::ios::binary) << png;
    auto h = images::read_header(file);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 100000);
    try {
        images::clean_upload(file);
        FAIL() << "a picture claiming 10^10 pixels was decoded";
    } catch (const images::ImageRefused& e) {
        EXPECT_STREQ(e.what(), "The image has too many pixels: it may be at most 6000 by 6000 pixels.");
    }
    // The upload path refuses it with its own sentence before cleaning.
    try {
        images::prepare_sign_image(file, "signature");
        FAIL();
    } catch (const images::ImageRefused& e) {
        EXPECT_STREQ(e.what(), "The signature image must be no larger than 6000 by 6000 pixels.");
    }
}

}  // namespace
