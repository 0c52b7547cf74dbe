// Shrinking 8-bit RGB pictures by area averaging, for any ratio (no integer factors needed), from
// a whole picture in memory or from rows handed over one at a time, top to bottom. Both give the
// same bytes for the same picture.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "camera/qzimage_types.h"

namespace qz {

// Shrinks W x H RGB pixels (source holds W x H x 3 bytes) to w x h: every destination pixel is
// the mean of the source area it covers, partly covered source pixels weighted by the part
// covered, rounded to nearest. Expects 0 < w <= W and 0 < h <= H; w x h x 3 bytes result.
std::vector<uint8_t> shrinkRgb(ByteSpan source, uint32_t W, uint32_t H, uint32_t w, uint32_t h);

// The same shrink over rows that sourceRow(j) answers (W x 3 bytes each, valid until the next
// call). Rows are asked for in non-decreasing order, the same row possibly twice in a row, so a
// caller needs to keep only the latest. A null row stops the shrink and the result is empty.
std::vector<uint8_t> shrinkRgbRows(const std::function<const uint8_t*(uint32_t j)>& sourceRow, uint32_t W,
                                   uint32_t H, uint32_t w, uint32_t h);

}  // namespace qz
