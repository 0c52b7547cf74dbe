#include "camera/qzimage_orientation.h"

#include <cstring>
#include <vector>

#include "camera/qzimage_cr3.h"
#include "camera/qzimage_exif.h"
#include "camera/qzimage_read.h"

namespace qz {

namespace {

constexpr uint16_t kOrientationTag = 274;

ImageOrientation orientationOf(ByteSpan tiffBytes) {
    const std::optional<TiffStream> tiff = tiffOpen(tiffBytes);
    if (!tiff) return kUpright;
    const std::optional<TiffEntry> entry = tiffFindTag(tiff->bytes, tiff->ifd0, tiff->littleEndian, kOrientationTag);
    if (!entry || entry->type != TIFF_SHORT || entry->count != 1) return kUpright;
    const uint16_t value = tiffReadU16(tiff->bytes, entry->valuePos, tiff->littleEndian);
    return value >= 1 && value <= 8 ? ImageOrientation(value) : kUpright;
}

}  // namespace

ImageOrientation imageReadOrientation(ByteSpan bytes) {
    if (isIsoMedia(bytes)) {
        // A HEIF's rotation is its own (applied when decoding); a CR3 keeps EXIF's IFD0 in CMT1.
        if (bytes.size() >= 12 && hasText(bytes, 8, "crx")) return orientationOf(cr3FindExif(bytes).cmt1);
        return kUpright;
    }
    return orientationOf(tiffFindExif(bytes));
}

DecodedRgb imageOrientRgb(const DecodedRgb& picture, ImageOrientation orientation) {
    if (orientation < 2 || orientation > 8) return picture;
    const uint32_t w = picture.width;
    const uint32_t h = picture.height;
    const bool swaps = imageOrientationSwapsSides(orientation);
    const uint32_t outWidth = swaps ? h : w;
    const uint32_t outHeight = swaps ? w : h;
    std::vector<uint8_t> out(size_t(outWidth) * outHeight * 3);
    const uint8_t* in = picture.pixels.data();
    for (uint32_t y = 0; y < outHeight; ++y) {
        uint8_t* row = out.data() + size_t(y) * outWidth * 3;
        for (uint32_t x = 0; x < outWidth; ++x) {
            // The stored pixel that lands at (x, y) of the upright picture.
            uint32_t sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;                  // mirrored left to right
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;  // half a turn
            case 4: sy = h - 1 - y; break;                  // mirrored top to bottom
            case 5: sx = y; sy = x; break;                  // mirrored along the main diagonal
            case 6: sx = y; sy = h - 1 - x; break;          // a quarter turn clockwise
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;  // mirrored along the other diagonal
            case 8: sx = w - 1 - y; sy = x; break;          // a quarter turn anticlockwise
            }
            std::memcpy(row + size_t(x) * 3, in + (size_t(sy) * w + sx) * 3, 3);
        }
    }
    return {Bytes(std::move(out)), outWidth, outHeight};
}

}  // namespace qz
