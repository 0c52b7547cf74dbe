// Fuzz target: the JPEG decoder on any bytes, whole and shrunk through each DCT scale. A picture
// that comes out has the size asked for, and whether a stream decodes never depends on the scale:
// a damaged stream gives nothing at every scale. The decode at an eighth from DC coefficients
// gives exactly libjpeg's own picture at that scale whenever it gives one.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/qzimage_codecs.h"
#include "support/libjpeg_eighth.h"

namespace {

// What a stated size costs a decode (the picture asked for, libjpeg's rows, and for a progressive
// or multi-scan stream the coefficients of the whole picture at every scale) is time under
// AddressSanitizer: a few hundred bytes claiming 18000 x 18000 took seconds a run. So pictures
// are decoded whole, and at a scale, only up to this side; any stated size is still decoded to
// one pixel, as a downloaded copy is checked.
constexpr uint32_t kMaxDecodedSide = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // libjpeg refuses a stream whose whole-picture buffers would pass JPEGMEM (thousands of bytes,
    // read as each decoder is made). Half a megabyte holds them, and the rest of a decode, for any
    // picture within kMaxDecodedSide at every scale (a four-component one needs about 200 KB), so
    // there the bound never tells scales apart.
    [[maybe_unused]] static const bool bounded = setenv("JPEGMEM", "512", 1) == 0;
    const qz::ByteSpan bytes(data, size);
    const std::optional<qz::ImageDimensions> full = qz::jpegReadSize(bytes);
    const std::optional<qz::JpegPixels> whole = qz::jpegDecodeRgb(bytes, kMaxDecodedSide * kMaxDecodedSide);
    if (whole && whole->pixels.size() != size_t(whole->width) * whole->height * 3) std::abort();
    if (!full) return 0;
    const bool small = full->width <= kMaxDecodedSide && full->height <= kMaxDecodedSide;
    const auto decodeShrunk = [&](qz::ImageDimensions wanted) {
        const std::optional<qz::JpegPixels> shrunk = qz::jpegDecodeShrunk(bytes, wanted);
        if (shrunk && (shrunk->width != wanted.width || shrunk->height != wanted.height ||
                       shrunk->pixels.size() != size_t(wanted.width) * wanted.height * 3))
            std::abort();
        if (whole && whole->width == full->width && whole->height == full->height && !shrunk) std::abort();
        if (!whole && shrunk && small) std::abort();
    };
    decodeShrunk({1, 1});
    const qz::ImageDimensions eighth = qz::jpegScaledSize(*full, 1);
    if (eighth.width <= kMaxDecodedSide && eighth.height <= kMaxDecodedSide)
        if (const std::optional<qz::JpegPixels> ours = qz::jpegDecodeEighth(bytes)) {
            const std::optional<std::vector<uint8_t>> theirs = qz::test::libjpegEighth(bytes);
            if (!theirs || theirs->size() != ours->pixels.size() ||
                std::memcmp(theirs->data(), ours->pixels.data(), theirs->size()) != 0)
                std::abort();
        }
    for (const uint32_t eighths : {1u, 2u, 3u, 5u, 8u}) {
        const qz::ImageDimensions scaled = qz::jpegScaledSize(*full, eighths);
        if (scaled.width > kMaxDecodedSide || scaled.height > kMaxDecodedSide) continue;
        // One pixel under the scaled size in each side that allows it, so the shrink runs too.
        decodeShrunk({std::max(1u, scaled.width - (scaled.width < full->width)),
                      std::max(1u, scaled.height - (scaled.height < full->height))});
    }
    return 0;
}
