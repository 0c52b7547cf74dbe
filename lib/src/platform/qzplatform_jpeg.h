// JPEG encoding through libjpeg-turbo (TurboJPEG), in place of the system image encoder: 8-bit
// RGB pixels in, a complete baseline JPEG stream out. Reads the pixels in place; no shared state.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qz {

// Encodes width x height x 3 bytes at a quality in 0.01..1.0; empty on any failure.
std::vector<uint8_t> platformJpegEncode(std::span<const uint8_t> pixels, uint32_t width, uint32_t height,
                                        double quality);

}  // namespace qz
