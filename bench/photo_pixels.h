// Pictures with a photograph's detail for the benchmarks: light at every scale from broad shapes
// down to single pixels, a slow colour cast and sensor grain, so that they code to the sizes a
// camera's JPEGs have, and camera-like JPEG files made of them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/qzcore_string.h"

namespace qz::bench {

// width x height 8-bit RGB; the seed picks another picture of the same kind.
std::vector<uint8_t> photographLikePixels(uint32_t width, uint32_t height, uint32_t seed = 0);

// A JPEG of the pixels at quality 90 as a camera writes it: an Exif segment recording the
// orientation and, when asked, a 160 x 120 thumbnail of the picture in IFD1.
Bytes cameraLikeJpeg(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height, uint16_t orientation,
                     bool withThumbnail);

}  // namespace qz::bench
