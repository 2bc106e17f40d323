// Uploaded pictures: the company logo and the signature and seal images.
//
// Every check that can be made without decoding pixels comes first: the byte
// size from the file system, then the format judged by the file's content (its
// magic bytes, never its name) and the width and height read from the header
// alone. Only a picture that passed those is decoded in full (which verifies
// it) and turned into the stored PNG. A hostile file therefore never gets to
// allocate a decoded bitmap larger than the limits allow.
//
// Refusals are ImageRefused carrying the sentence for the person. Nothing here
// writes files: callers get PNG bytes and store them themselves.
//
// Thread-safe: libvips is initialised once per process on first use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/user_error.h"

namespace vl::images {

class ImageRefused : public UserError {
public:
    using UserError::UserError;
};

inline constexpr uint64_t LOGO_MAX_BYTES = 2097152;
inline constexpr int LOGO_MAX_SIDE = 5000;
inline constexpr int LOGO_FIT = 600;
inline constexpr uint64_t SIGN_MAX_BYTES = 5242880;
inline constexpr int SIGN_MAX_SIDE = 6000;
inline constexpr int SIGN_FIT = 1200;
// Above this many pixels a picture counts as a decompression bomb, whatever its sides.
inline constexpr int64_t MAX_PIXELS = 89478485;
// The most pixels clean_upload decodes: a signature or seal of the largest sides accepted.
inline constexpr int64_t CLEAN_MAX_PIXELS = int64_t(SIGN_MAX_SIDE) * SIGN_MAX_SIDE;

// What the header says, read without decoding the pixels.
struct Header {
    std::string format;  // "png", "jpeg", "webp" or another loader's short name
    int width = 0;
    int height = 0;
    int bands = 0;
    bool alpha = false;
};
// The header of a picture file; none when no image loader recognises its
// content or the header cannot be read.
std::optional<Header> read_header(const std::filesystem::path& file);

// The company logo as optimised PNG bytes: PNG, JPEG or WebP; at most 2 MB and
// 5000 x 5000; shrunk to fit 600 x 600 keeping its proportions (never
// enlarged); RGBA when it has an alpha channel, else RGB. Throws ImageRefused
// with the logo sentences.
std::string prepare_logo(const std::filesystem::path& file);

// A signature or seal image (`label` "signature" or "company seal") as PNG
// bytes: PNG or JPEG, at most 5 MB and 6000 x 6000, then clean_upload. Throws
// ImageRefused with the sentences for that label (the "looks empty" sentence
// unchanged).
std::string prepare_sign_image(const std::filesystem::path& file, const std::string& label);

// A verified picture turned upright, shrunk to fit 1200 x 1200, its
// paper-coloured background made transparent and its empty margin trimmed to
// 4 pixels, as PNG bytes. The paper is the median colour of the picture's
// border (white when that is dark); pixels within 28 of it vanish, those 80 or
// more away stay opaque, those between fade; alpha below 16 is cleared.
// Throws ImageRefused "The image looks empty after removing its white
// background." when nothing is left, ImageRefused before decoding anything
// when the header claims more than CLEAN_MAX_PIXELS, and std::runtime_error
// when the picture cannot be decoded.
std::string clean_upload(const std::filesystem::path& file);

// Width and height of PNG bytes (tests and callers that check a stored file);
// throws std::runtime_error for bytes that are not a picture.
std::pair<int, int> png_size(const std::string& png_bytes);

}  // namespace vl::images
