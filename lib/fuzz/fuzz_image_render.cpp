// Fuzz target: the picture of each kind and the histogram of any bytes, which reach libjpeg-turbo,
// libheif and our own shrink and tile assembly. A rendered picture must state the size its JPEG
// decodes at. fuzz_image_rendition covers the copies the rendition worker makes of them.
#include <cstdlib>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_histogram.h"
#include "camera/qzimage_render.h"

namespace {

void requireStatedSize(const std::optional<qz::RenderedJpeg>& rendered) {
    if (!rendered || rendered->source == qz::RenderSource::EmbeddedJpeg) return;
    const auto decoded = qz::jpegDecodeRgb(rendered->jpeg.span());
    if (!decoded || decoded->width != rendered->width || decoded->height != rendered->height) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    // One kind per input, chosen by its length: a HEIF file is decoded once, not three times (the
    // HEVC decoder is most of the time an input takes), and mutations still reach every kind.
    constexpr qz::EmbeddedImageKind kinds[] = {qz::EmbeddedImageKind::Thumbnail, qz::EmbeddedImageKind::FullSize,
                                               qz::EmbeddedImageKind::Display};
    requireStatedSize(qz::imageRenderJpeg(bytes, kinds[size % 3], 85));
    if (const auto histogram = qz::imageHistogram(bytes)) {
        uint64_t red = 0;
        for (size_t i = 0; i < 256; ++i) red += histogram->counts[i];
        if (red != histogram->total) std::abort();
    }
    return 0;
}
