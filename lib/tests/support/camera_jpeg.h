// JPEG files as cameras write them, made in the tests: a main picture with an Exif thumbnail and a
// Multi-Picture preview, so the rendition worker takes its copies from the file as they are.
#pragma once

#include <cstdint>

#include "core/qzcore_string.h"

namespace qz::test {

// A JPEG with detail in it; the seed makes different bytes of the same size.
Bytes jpegOf(uint32_t width, uint32_t height, uint8_t seed = 0);
// Main picture 1600 x 1200, Exif thumbnail 160 x 120 in IFD1, Multi-Picture preview 1280 x 960.
Bytes cameraJpeg();

}  // namespace qz::test
