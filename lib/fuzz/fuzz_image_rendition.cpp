// Fuzz target: the rendition worker's own calls on any bytes. A copy of each kind from an original
// (embedded pictures, HEIF and CR3 decodes with their tile assembly, the EXIF orientation), a JPEG
// decoded upright once and encoded at both sizes, and the turns and mirrors themselves. Every copy
// must decode at the size it states, keep within its bound and stand as the orientation says.
#include <algorithm>
#include <optional>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_orientation.h"
#include "camera/qzimage_render.h"
#include "fuzz_check.h"

namespace {

using qz::fuzz::check;

// A JPEG we encoded decodes at the size stated beside it; one kept as the file holds it at least
// states that size in its frame header.
void requireStatedSize(const qz::RenderedJpeg& rendered) {
    const std::optional<qz::ImageDimensions> stated = qz::jpegReadSize(rendered.jpeg.span());
    check(stated && stated->width == rendered.width && stated->height == rendered.height);
    if (rendered.source == qz::RenderSource::EmbeddedJpeg) return;
    const std::optional<qz::JpegPixels> decoded = qz::jpegDecodeRgb(rendered.jpeg.span());
    check(decoded && decoded->width == rendered.width && decoded->height == rendered.height);
}

// Whether width x height is a picture stored at `stored` turned by the orientation and then
// shrunk: its sides in the turned picture's proportion, within a shrink's rounding of each side.
bool standsAs(uint32_t width, uint32_t height, std::optional<qz::ImageDimensions> stored,
              qz::ImageOrientation orientation) {
    if (!stored) return false;
    const bool swaps = qz::imageOrientationSwapsSides(orientation);
    const uint64_t w = swaps ? stored->height : stored->width;
    const uint64_t h = swaps ? stored->width : stored->height;
    const uint64_t a = uint64_t(width) * h, b = uint64_t(height) * w;
    return std::max(a, b) - std::min(a, b) <= w + h;
}

std::optional<qz::ImageDimensions> statedSize(const std::optional<qz::RenderedJpeg>& picture) {
    if (!picture) return std::nullopt;
    return qz::jpegReadSize(picture->jpeg.span());
}

// A thumbnail or display copy as the worker makes it from an original.
void checkRendition(qz::ByteSpan bytes, qz::EmbeddedImageKind kind) {
    const std::optional<qz::RenderedJpeg> rendered = qz::imageRenderRendition(bytes, kind, 85);
    if (!rendered) return;
    requireStatedSize(*rendered);
    if (kind == qz::EmbeddedImageKind::Thumbnail)
        check(std::max(rendered->width, rendered->height) <= qz::kThumbnailLongestSide);
    const qz::ImageOrientation orientation = qz::imageReadOrientation(bytes);
    // A copy that must turn is never the file's own picture kept as it is.
    if (orientation != qz::kUpright) check(rendered->source == qz::RenderSource::DecodedAndReencoded);
    // It is the original's own picture decoded within the display bound, or else the file's picture
    // of that kind; either turned upright.
    if (std::max(rendered->width, rendered->height) <= qz::kDisplayLongestSide &&
        standsAs(rendered->width, rendered->height, qz::jpegReadSize(bytes), orientation))
        return;
    const std::optional<qz::RenderedJpeg> stored = qz::imageRenderJpeg(bytes, kind, 85);
    check(standsAs(rendered->width, rendered->height, statedSize(stored), orientation));
}

// A JPEG original's two copies from one decode, as the worker makes them when it has both to make.
void checkOneDecode(qz::ByteSpan bytes) {
    const std::optional<qz::DecodedRgb> upright = qz::imageDecodeUpright(bytes, qz::kDisplayLongestSide);
    if (!upright) return;
    check(upright->pixels.size() == size_t(upright->width) * upright->height * 3);
    check(std::max(upright->width, upright->height) <= qz::kDisplayLongestSide);
    check(standsAs(upright->width, upright->height, qz::jpegReadSize(bytes), qz::imageReadOrientation(bytes)));
    for (const uint32_t side : {qz::kThumbnailLongestSide, qz::kDisplayLongestSide}) {
        const std::optional<qz::RenderedJpeg> fitted = qz::imageEncodeFitted(*upright, side, 85);
        check(fitted.has_value());
        requireStatedSize(*fitted);
        check(std::max(fitted->width, fitted->height) <= side);
        check(standsAs(fitted->width, fitted->height, qz::ImageDimensions{upright->width, upright->height},
                       qz::kUpright));
    }
}

// The stored pixel that EXIF says shows at the upright picture's top left corner.
size_t topLeftSource(const qz::DecodedRgb& stored, qz::ImageOrientation orientation) {
    const size_t w = stored.width, h = stored.height;
    switch (orientation) {
    case 2: case 8: return w - 1;
    case 3: case 7: return (h - 1) * w + w - 1;
    case 4: case 6: return (h - 1) * w;
    default: return 0;
    }
}

// Every orientation on a small picture made of the input: the sides swap for 5 to 8, the right
// stored corner lands at the top left, and turning back gives the stored picture again.
void checkTurns(const uint8_t* data, size_t size) {
    if (size < 2) return;
    qz::DecodedRgb stored;
    stored.width = 1 + data[0] % 13;
    stored.height = 1 + data[1] % 11;
    std::vector<uint8_t> pixels(size_t(stored.width) * stored.height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = data[(i + 2) % size] ^ uint8_t(i);
    stored.pixels = qz::Bytes(std::move(pixels));
    for (qz::ImageOrientation orientation = 0; orientation <= 9; ++orientation) {
        const qz::DecodedRgb upright = qz::imageOrientRgb(stored, orientation);
        const bool swaps = qz::imageOrientationSwapsSides(orientation);
        check(upright.width == (swaps ? stored.height : stored.width));
        check(upright.height == (swaps ? stored.width : stored.height));
        check(upright.pixels.size() == stored.pixels.size());
        check(std::equal(upright.pixels.data(), upright.pixels.data() + 3,
                         stored.pixels.data() + topLeftSource(stored, orientation) * 3));
        const qz::ImageOrientation back = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
        const qz::DecodedRgb again = qz::imageOrientRgb(upright, back);
        check(again.width == stored.width && again.height == stored.height);
        check(std::equal(again.pixels.data(), again.pixels.data() + again.pixels.size(), stored.pixels.data()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const qz::ByteSpan bytes(data, size);
    for (const auto kind : {qz::EmbeddedImageKind::Thumbnail, qz::EmbeddedImageKind::Display,
                            qz::EmbeddedImageKind::FullSize})
        checkRendition(bytes, kind);
    checkOneDecode(bytes);
    checkTurns(data, size);
    return 0;
}
