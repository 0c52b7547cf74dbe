// Fuzz target: the JPEG decoder on any bytes, whole and shrunk through each DCT scale. A picture
// that comes out has the size asked for, and whether a stream decodes never depends on the scale:
// a damaged stream gives nothing at every scale.
#include <algorithm>
#include <cstdlib>

#include "camera/qzimage_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    const std::optional<qz::ImageDimensions> full = qz::jpegReadSize(bytes);
    // Small enough to decode whole in every run; larger stated sizes still go through the scaled
    // decodes below, which never hold the picture.
    const std::optional<qz::JpegPixels> whole = qz::jpegDecodeRgb(bytes, 1u << 22);
    if (whole && whole->pixels.size() != size_t(whole->width) * whole->height * 3) std::abort();
    if (!full) return 0;
    for (const uint32_t eighths : {1u, 2u, 3u, 5u, 8u}) {
        const qz::ImageDimensions scaled = qz::jpegScaledSize(*full, eighths);
        // One pixel under the scaled size in each side that allows it, so the shrink runs too.
        const qz::ImageDimensions wanted{std::max(1u, scaled.width - (scaled.width < full->width)),
                                         std::max(1u, scaled.height - (scaled.height < full->height))};
        const std::optional<qz::JpegPixels> shrunk = qz::jpegDecodeShrunk(bytes, wanted);
        if (shrunk && (shrunk->width != wanted.width || shrunk->height != wanted.height ||
                       shrunk->pixels.size() != size_t(wanted.width) * wanted.height * 3))
            std::abort();
        if (whole && whole->width == full->width && whole->height == full->height && !shrunk) std::abort();
        if (!whole && shrunk && uint64_t(full->width) * full->height <= (1u << 22)) std::abort();
    }
    return 0;
}
