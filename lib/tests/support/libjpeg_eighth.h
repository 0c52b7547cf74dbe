// libjpeg-turbo's own decode of a JPEG at an eighth of its size into RGB, which the decode from DC
// coefficients must equal byte for byte: the reference of its tests, its bench and its fuzz target.
// Header-only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camera/qzimage_jpeg_errors.h"

namespace qz::test {

namespace detail {

struct EighthReference {
    jpeg_decompress_struct info{};
    JpegErrorJump error{};  // errors and warnings jump back
    std::vector<uint8_t> pixels;
};

inline bool decodeEighthReference(EighthReference& reference, std::span<const uint8_t> jpeg) {
    if (setjmp(reference.error.jump)) return false;
    jpeg_decompress_struct& info = reference.info;
    jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&info, TRUE);
    info.scale_num = 1;
    info.scale_denom = 8;
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const size_t rowBytes = size_t(info.output_width) * 3;
    reference.pixels.assign(rowBytes * info.output_height, 0);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = reference.pixels.data() + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace detail

// The picture, rows of width x 3 bytes; none where libjpeg fails or warns.
inline std::optional<std::vector<uint8_t>> libjpegEighth(std::span<const uint8_t> jpeg) {
    detail::EighthReference reference;
    jpegJumpOnError(reference.info, reference.error);
    jpeg_create_decompress(&reference.info);
    const bool decoded = detail::decodeEighthReference(reference, jpeg);
    jpeg_destroy_decompress(&reference.info);
    if (!decoded) return std::nullopt;
    return std::move(reference.pixels);
}

}  // namespace qz::test
