// JPEG rendering. An embedded JPEG is returned without re-encoding; decoding happens only when the
// file has no picture of the wanted kind. A CR3's tiled full-size picture is assembled tile by
// tile onto a canvas of the grid's size, cut at its right and bottom edges.
#include "camera/qzimage_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/qzimage_codecs.h"
#include "camera/qzimage_heif.h"
#include "camera/qzimage_hevc.h"
#include "camera/qzimage_orientation.h"
#include "camera/qzimage_container.h"
#include "camera/qzimage_read.h"
#include "camera/qzimage_scale.h"

namespace qz {

namespace {

std::optional<RenderedJpeg> encode(ByteSpan pixels, uint32_t width, uint32_t height, int quality,
                                   RenderSource source) {
    Bytes jpeg = jpegEncodeRgb(pixels, width, height, quality);
    if (jpeg.empty()) return std::nullopt;
    return RenderedJpeg{std::move(jpeg), width, height, source};
}

std::optional<DecodedRgb> decodeWrapped(ByteSpan config, ByteSpan data, uint32_t width, uint32_t height) {
    const Bytes wrap = hevcWrapAsHeif(config, data, width, height);
    if (wrap.empty()) return std::nullopt;
    return heifDecode(wrap.span(), HeifRendition::Smallest);
}

std::optional<RenderedJpeg> renderCr3FullFrame(ByteSpan bytes, int quality) {
    const std::optional<Cr3HevcGrid> grid = cr3FindFullFrameHevc(bytes);
    if (!grid || grid->width == 0 || grid->height == 0 || grid->columns == 0 ||
        imageTooLargeToDecode(grid->width, grid->height))
        return std::nullopt;
    const ImageDimensions tileSize = hevcCodedSize(grid->config).value_or(ImageDimensions{grid->width, grid->height});
    std::vector<uint8_t> canvas(size_t(grid->width) * grid->height * 3, 0);
    ImageDimensions decodedTile{};
    for (size_t i = 0; i < grid->tiles.size(); ++i) {
        const std::optional<DecodedRgb> tile = decodeWrapped(grid->config, grid->tiles[i], tileSize.width, tileSize.height);
        if (!tile) return std::nullopt;
        if (i == 0) decodedTile = {tile->width, tile->height};
        if (tile->width != decodedTile.width || tile->height != decodedTile.height) return std::nullopt;
        const uint64_t x = uint64_t(i % grid->columns) * tile->width;
        const uint64_t y = uint64_t(i / grid->columns) * tile->height;
        if (x >= grid->width || y >= grid->height) continue;
        const size_t rows = std::min<uint64_t>(tile->height, grid->height - y);
        const size_t rowBytes = std::min<uint64_t>(tile->width, grid->width - x) * 3;
        for (size_t row = 0; row < rows; ++row)
            std::memcpy(canvas.data() + ((y + row) * grid->width + x) * 3,
                        tile->pixels.data() + row * tile->width * 3, rowBytes);
    }
    return encode(canvas, grid->width, grid->height, quality, RenderSource::DecodedAndReencoded);
}

std::optional<RenderedJpeg> renderCr3(ByteSpan bytes, EmbeddedImageKind kind, int quality) {
    if (kind == EmbeddedImageKind::FullSize) return renderCr3FullFrame(bytes, quality);
    const std::optional<Cr3HevcImage> image = cr3FindHevcImage(bytes, kind);
    if (!image) return std::nullopt;
    const std::optional<DecodedRgb> decoded = decodeWrapped(image->config, image->data, image->width, image->height);
    if (!decoded) return std::nullopt;
    return encode(decoded->pixels.span(), decoded->width, decoded->height, quality, RenderSource::DecodedAndReencoded);
}

// The size with the longer side shrunk to maxSide, the other in proportion and at least 1.
ImageDimensions fitted(uint32_t width, uint32_t height, uint32_t maxSide) {
    const double e = double(maxSide) / std::max(width, height);
    return {std::max(1u, uint32_t(std::floor(width * e + 0.5))), std::max(1u, uint32_t(std::floor(height * e + 0.5)))};
}

// A JPEG decoded and, when its longer side exceeds maxSide, shrunk to it in the same pass.
std::optional<JpegPixels> decodeFitted(ByteSpan bytes, uint32_t maxSide) {
    if (maxSide == 0 || bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return std::nullopt;
    const std::optional<ImageDimensions> full = jpegReadSize(bytes);
    if (!full) return std::nullopt;
    const ImageDimensions size =
        std::max(full->width, full->height) > maxSide ? fitted(full->width, full->height, maxSide) : *full;
    return jpegDecodeShrunk(bytes, size);
}

HeifRendition renditionFor(EmbeddedImageKind kind) {
    switch (kind) {
    case EmbeddedImageKind::Thumbnail: return HeifRendition::Smallest;
    case EmbeddedImageKind::Display: return HeifRendition::LargestSecondary;
    default: return HeifRendition::Primary;
    }
}

}  // namespace

std::optional<RenderedJpeg> imageRenderJpeg(ByteSpan bytes, EmbeddedImageKind kind, int quality) {
    if (const std::optional<EmbeddedImage> embedded = imageExtractEmbedded(bytes, kind)) {
        if (embedded->rgb)
            return encode(embedded->data, embedded->width, embedded->height, quality, RenderSource::EncodedFromPixels);
        return RenderedJpeg{Bytes(embedded->data), embedded->width, embedded->height, RenderSource::EmbeddedJpeg};
    }
    if (!isIsoMedia(bytes) || !heifDecodeAvailable()) return std::nullopt;
    if (bytes.size() >= 12 && hasText(bytes, 8, "crx")) return renderCr3(bytes, kind, quality);
    const std::optional<DecodedRgb> decoded = heifDecode(bytes, renditionFor(kind));
    if (!decoded) return std::nullopt;
    // A display copy or thumbnail decoded from the whole primary is shrunk as a JPEG's is.
    const uint32_t bound = kind == EmbeddedImageKind::Display     ? kDisplayLongestSide
                           : kind == EmbeddedImageKind::Thumbnail ? kThumbnailLongestSide
                                                                  : 0;
    if (bound != 0 && std::max(decoded->width, decoded->height) > bound) {
        const ImageDimensions size = fitted(decoded->width, decoded->height, bound);
        const std::vector<uint8_t> shrunk =
            shrinkRgb(decoded->pixels.span(), decoded->width, decoded->height, size.width, size.height);
        return encode(shrunk, size.width, size.height, quality, RenderSource::DecodedAndReencoded);
    }
    return encode(decoded->pixels.span(), decoded->width, decoded->height, quality, RenderSource::DecodedAndReencoded);
}

std::optional<RenderedJpeg> imageRenderJpegScaled(ByteSpan bytes, uint32_t maxSide, int quality) {
    const std::optional<JpegPixels> pixels = decodeFitted(bytes, maxSide);
    if (!pixels) return std::nullopt;
    return encode(pixels->pixels.span(), pixels->width, pixels->height, quality, RenderSource::DecodedAndReencoded);
}

std::optional<RenderedJpeg> imageFitRendition(RenderedJpeg picture, ImageOrientation orientation, uint32_t maxSide,
                                              int quality) {
    const bool turns = orientation >= 2 && orientation <= 8;
    if (!turns && std::max(picture.width, picture.height) <= maxSide) return picture;
    const std::optional<JpegPixels> pixels = decodeFitted(picture.jpeg.span(), maxSide);
    if (!pixels) return std::nullopt;
    const DecodedRgb upright = imageOrientRgb(*pixels, orientation);
    return encode(upright.pixels.span(), upright.width, upright.height, quality, RenderSource::DecodedAndReencoded);
}

std::optional<DecodedRgb> imageDecodeUpright(ByteSpan jpeg, uint32_t maxSide) {
    const std::optional<JpegPixels> pixels = decodeFitted(jpeg, maxSide);
    if (!pixels) return std::nullopt;
    return imageOrientRgb(*pixels, imageReadOrientation(jpeg));
}

std::optional<RenderedJpeg> imageEncodeFitted(const DecodedRgb& picture, uint32_t maxSide, int quality) {
    if (std::max(picture.width, picture.height) <= maxSide)
        return encode(picture.pixels.span(), picture.width, picture.height, quality, RenderSource::DecodedAndReencoded);
    const ImageDimensions size = fitted(picture.width, picture.height, maxSide);
    const std::vector<uint8_t> shrunk =
        shrinkRgb(picture.pixels.span(), picture.width, picture.height, size.width, size.height);
    return encode(shrunk, size.width, size.height, quality, RenderSource::DecodedAndReencoded);
}

bool imageSidesWithin(uint32_t width, uint32_t height, uint32_t bound) {
    return width != 0 && height != 0 && std::max(width, height) <= bound;
}

namespace {

// Whether a JPEG stream decodes whole: read at an eighth of its size, which still walks every scan.
bool decodesWhole(ByteSpan jpeg, uint32_t width, uint32_t height) {
    return decodeFitted(jpeg, std::max(1u, std::max(width, height) / 8)).has_value();
}

// Whether a copy has sides within (0, bound] and, when it is a file's embedded JPEG taken as it is,
// its stream decodes whole; a copy encoded here decodes by its making.
bool usableCopy(const RenderedJpeg& copy, uint32_t bound) {
    return imageSidesWithin(copy.width, copy.height, bound) &&
           (copy.source != RenderSource::EmbeddedJpeg || decodesWhole(copy.jpeg.span(), copy.width, copy.height));
}

}  // namespace

uint32_t imageCopyBound(EmbeddedImageKind kind) {
    return kind == EmbeddedImageKind::Thumbnail ? kThumbnailLongestSide : kDisplayLongestSide;
}

bool imageEmbeddedServes(const EmbeddedImage& picture, uint32_t bound) {
    return imageSidesWithin(picture.width, picture.height, bound) &&
           (picture.rgb || decodesWhole(picture.data, picture.width, picture.height));
}

std::optional<RenderedJpeg> imageRenderRendition(ByteSpan original, EmbeddedImageKind kind, int quality) {
    const uint32_t bound = imageCopyBound(kind);
    const ImageOrientation orientation = imageReadOrientation(original);
    // The file's own picture of the kind, fitted to the kind's bound whatever its size; one that
    // does not decode, or comes out of its bound, gives way to the main picture.
    if (std::optional<RenderedJpeg> picture = imageRenderJpeg(original, kind, quality))
        if (std::optional<RenderedJpeg> fit = imageFitRendition(std::move(*picture), orientation, bound, quality);
            fit && usableCopy(*fit, bound))
            return fit;
    // A JPEG without a usable picture of that kind: its own picture, decoded at the size wanted.
    const std::optional<DecodedRgb> upright = imageDecodeUpright(original, bound);
    if (!upright) return std::nullopt;
    return encode(upright->pixels.span(), upright->width, upright->height, quality, RenderSource::DecodedAndReencoded);
}

}  // namespace qz
