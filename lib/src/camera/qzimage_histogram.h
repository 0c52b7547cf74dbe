// Red, green, blue and luma histograms of a JPEG, as the library stores and shows them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "camera/qzimage_types.h"

namespace qz {

// counts[0..255] red, [256..511] green, [512..767] blue, [768..1023] luma, each indexed by the
// 8-bit value; total is the number of pixels, which every channel's counts add up to.
struct ImageHistogram {
    std::array<uint32_t, 1024> counts{};
    uint32_t total = 0;
};

// The histograms of a JPEG of at most 4096 x 4096 pixels (16,777,216); none for larger pictures,
// input outside 1..2^31 - 1 bytes, or a stream that does not decode. Luma uses BT.601 weights in
// 16-bit fixed point: (19595 R + 38470 G + 7471 B + 32768) >> 16.
std::optional<ImageHistogram> imageHistogram(ByteSpan jpegBytes);

}  // namespace qz
