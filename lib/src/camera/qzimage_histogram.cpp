// Histograms of a decoded JPEG. The pixel count is bounded before decoding, so the 32-bit counts
// and total cannot overflow.
#include "camera/qzimage_histogram.h"

#include "camera/qzimage_codecs.h"

namespace qz {

namespace {
constexpr uint64_t kMaxHistogramPixels = 4096 * 4096;
}

std::optional<ImageHistogram> imageHistogram(ByteSpan jpegBytes) {
    const std::optional<JpegPixels> decoded = jpegDecodeRgb(jpegBytes, kMaxHistogramPixels);
    if (!decoded) return std::nullopt;
    ImageHistogram histogram;
    uint32_t* counts = histogram.counts.data();
    const ByteSpan pixels = decoded->pixels.span();
    for (size_t i = 0; i < pixels.size(); i += 3) {
        const uint32_t red = pixels[i], green = pixels[i + 1], blue = pixels[i + 2];
        ++counts[red];
        ++counts[256 + green];
        ++counts[512 + blue];
        ++counts[768 + ((19595 * red + 38470 * green + 7471 * blue + 32768) >> 16)];
    }
    histogram.total = decoded->width * decoded->height;
    return histogram;
}

}  // namespace qz
