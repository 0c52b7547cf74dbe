// Colour conversion of decoded pictures to sRGB through Little CMS, as drawing into an sRGB bitmap
// does on other platforms: a picture described by an ICC profile or by coded primaries and a
// transfer curve (nclx) is converted in place; one without a description is taken as sRGB.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qz {

// How the RGB values of a decoded picture are meant. An ICC profile wins over coded values.
struct ColourDescription {
    std::vector<uint8_t> icc;
    // Coded colour (nclx): the primaries and transfer characteristics codes of ITU-T H.273 and
    // the CIE xy chromaticities of the red, green and blue primaries and of the white point.
    bool coded = false;
    uint16_t primariesCode = 2;
    uint16_t transferCode = 2;
    float red[2] = {}, green[2] = {}, blue[2] = {}, white[2] = {};
};

// Converts width x height pixels of 8-bit RGB (3 bytes a pixel, rows packed) in place to sRGB.
// Pictures already in sRGB (no description, or coded with sRGB primaries and an sRGB-like curve)
// are left untouched. False, with the pixels unchanged, when the description cannot be used
// (an unreadable or non-RGB profile, impossible chromaticities).
bool colourConvertToSrgb(std::span<uint8_t> rgb, uint32_t width, uint32_t height, const ColourDescription& colour);

}  // namespace qz
