// Shrinking 8-bit RGB pictures by area averaging, for any ratio (no integer factors needed).
#pragma once

#include <cstdint>
#include <vector>

#include "camera/qzimage_types.h"

namespace qz {

// Shrinks W x H RGB pixels (source holds W x H x 3 bytes) to w x h: every destination pixel is
// the mean of the source area it covers, partly covered source pixels weighted by the part
// covered, rounded to nearest. Expects 0 < w <= W and 0 < h <= H; w x h x 3 bytes result.
std::vector<uint8_t> shrinkRgb(ByteSpan source, uint32_t W, uint32_t H, uint32_t w, uint32_t h);

}  // namespace qz
