// JPEG files as cameras write them, made in the tests: a main picture with an Exif thumbnail and a
// Multi-Picture preview, so the rendition worker takes its copies from the file as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "core/qzcore_string.h"

namespace qz::test {

// A JPEG with detail in it; the seed makes different bytes of the same size.
Bytes jpegOf(uint32_t width, uint32_t height, uint8_t seed = 0);
// A shoot of `count` small JPEGs in `folder` (made), named IMG_00000.JPG on, each of bytes of its
// own (a comment after the start marker), so that each is a photo of its own.
void writeShoot(const std::filesystem::path& folder, size_t count);
// Main picture 1600 x 1200, Exif thumbnail 160 x 120 in IFD1, Multi-Picture preview 1280 x 960.
Bytes cameraJpeg();
// The same layout of these three JPEGs, with the orientation in IFD0 (none for 0).
Bytes cameraJpegOf(const Bytes& thumbnail, const Bytes& main, const Bytes& preview, uint16_t orientation);
// A JPEG of width x height RGB pixels behind an Exif segment whose IFD0 records the orientation
// (nothing for 0) and whose IFD1 holds the thumbnail (none when empty), both as the sensor wrote
// them.
Bytes exifJpeg(std::span<const uint8_t> rgb, uint32_t width, uint32_t height, uint16_t orientation,
               const Bytes& thumbnail);

// The JPEG with its frame header's height (or width) set to `side`, its data as it was.
Bytes withFrameSide(const Bytes& jpeg, bool height, uint16_t side);
// The JPEG with a run of one-bits, which no Huffman code is, in the middle of its coded data.
Bytes withDamagedData(const Bytes& jpeg);

// A camera JPEG's embedded thumbnail (else 160 x 120) and preview (else 1280 x 960), one of them
// unfit to be a copy: a side of 0, larger than its kind's bound, or damaged.
struct EmbeddedFault {
    const char* what;
    bool inThumbnail;  // else in the preview
    Bytes thumbnail;
    Bytes preview;
};
std::vector<EmbeddedFault> embeddedFaults();

}  // namespace qz::test
